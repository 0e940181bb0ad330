/*
 * Turns console frames into remote-control commands and sends packets to the console, by serial
 * port or TCP link as the communication mode says. Serial bytes come through HandleMessage and
 * SerialReceived, TCP bytes through the link's handler and TCPReceived. Both let a reader cut out
 * the packets under fReceiveLock, release it, and pass them to ProcessPacket, which picks a
 * command for the remote controller. The outgoing methods lay out their data bytes and go through
 * SendPacket, which frames them for the mode. The settings have the object's own lock, which must
 * not be taken while fReceiveLock is held.
 */
#include "remotes/DHDRemote.h"

#include "app/InstanceHelpers.h"
#include "framework/Enum.h"
#include "framework/MessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"

namespace tessaron {

namespace {

[[noreturn]] void DHDRangeError(int64_t iValue) {
  throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iValue)}));
}

// Guards the indexing of the two command lists, which hold 4096 entries: 0 and 4095 pass, -1 and
// 4096 throw.
void CheckAddress(int32_t iIndex) {
  if (iIndex < 0 || iIndex > MAX_RM4200D_ADDRESS) DHDRangeError(iIndex);
}

// Keeps the low eight bits of each number, so callers split 16-bit values themselves, high byte
// first: 300 is passed as 300 >> 8 and 300 & 0xFF and becomes 01 2C.
std::string DHDBytes(std::initializer_list<int> iBytes) {
  std::string s;
  for (int b : iBytes) s.push_back(char(uint8_t(b)));
  return s;
}

std::string HexPairs(const std::string& iBytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (char c : iBytes) {
    if (!text.empty()) text += ' ';
    text += digits[uint8_t(c) >> 4];
    text += digits[uint8_t(c) & 15];
  }
  return text;
}

}  // namespace

TBaseRM4200DRemote::TBaseRM4200DRemote(const TRef<IInstanceData>& iInstance)
    : TBaseRemote(iInstance), fLogicOnCommand(4096), fLogicOffCommand(4096) {
  fVTModule = FindModule<IVTModule>(iInstance, false);
}

void TBaseRM4200DRemote::AfterConstruction() {
  TBaseRemote::AfterConstruction();
  if (fVTModule && GetMessageQueue())
    GetMessageQueue()->BeginObserve(TRef<IObservable>(Supports<IObservable>(fVTModule)));
  TTcpLinkHandlers h;
  // The frames count from the start of a connection: what a dropped one left
  // behind goes with it (cleared before the next connection is there, so
  // nothing of the new one is lost).
  h.Disconnected = [this] {
    std::lock_guard lock(fReceiveLock);
    fTCPReader.Clear();
  };
  h.Received = [this](const std::string& iBytes) { TCPReceived(iBytes); };
  // The link asks for its target through this callback, so host and port come from the settings at
  // that moment; the result tells it whether TCP is in use.
  fLink = StartTcpLink("TRM4200DRemote", "DHD", [this](std::string& oHost, uint16_t& oPort) {
    oHost = fHostname;
    oPort = fTCPPort;
    return fCommunicationMode == cmTCP;
  }, std::move(h), true);
}

void TBaseRM4200DRemote::BeforeDestruction() {
  TBaseRemote::BeforeDestruction();
  if (fVTModule && GetMessageQueue())
    GetMessageQueue()->EndObserve(TRef<IObservable>(Supports<IObservable>(fVTModule)));
  // The link's handlers hold a bare this, so the link is destroyed while the readers, the lock and
  // the rest of the object still exist.
  fLink.reset();
}

// Compares and assigns inside one update scope. An equal value returns early and leaves fChanged
// alone; a real change ors in the caller's bits, which keeps those already set.
template <class T>
void TBaseRM4200DRemote::SetValue(T& ioField, const T& iValue, uint32_t iBits) {
  TUpdateScope update(*this);
  if (ioField == iValue) return;
  ioField = iValue;
  fChanged |= iBits;
}

TCommunicationMode TBaseRM4200DRemote::GetCommunicationMode() { return GetLocked(fCommunicationMode); }
void TBaseRM4200DRemote::SetCommunicationMode(TCommunicationMode iValue) { SetValue(fCommunicationMode, iValue, 0x1004u); }
std::string TBaseRM4200DRemote::GetSerialPort() { return GetLocked(fSerialPort); }
void TBaseRM4200DRemote::SetSerialPort(const std::string& iValue) { SetValue(fSerialPort, iValue, 0x1004u); }
std::string TBaseRM4200DRemote::GetHostname() { return GetLocked(fHostname); }
void TBaseRM4200DRemote::SetHostname(const std::string& iValue) { SetValue(fHostname, iValue, 0x1004u); }
uint16_t TBaseRM4200DRemote::GetTCPPort() { return GetLockedWord(*this, fTCPPort); }
void TBaseRM4200DRemote::SetTCPPort(uint16_t iValue) { SetValue(fTCPPort, iValue, 0x1004u); }
int32_t TBaseRM4200DRemote::GetVTPlayerAChannel() { return GetLocked(fVTPlayerAChannel); }
void TBaseRM4200DRemote::SetVTPlayerAChannel(int32_t iValue) { SetValue(fVTPlayerAChannel, iValue, 0xFFFFFFFFu); }
int32_t TBaseRM4200DRemote::GetVTPlayerBChannel() { return GetLocked(fVTPlayerBChannel); }
void TBaseRM4200DRemote::SetVTPlayerBChannel(int32_t iValue) { SetValue(fVTPlayerBChannel, iValue, 0xFFFFFFFFu); }
int32_t TBaseRM4200DRemote::GetVTMicChannel() { return GetLocked(fVTMicChannel); }
void TBaseRM4200DRemote::SetVTMicChannel(int32_t iValue) { SetValue(fVTMicChannel, iValue, 0xFFFFFFFFu); }
bool TBaseRM4200DRemote::GetRM3200DMode() { return GetLocked(fRM3200DMode); }
void TBaseRM4200DRemote::SetRM3200DMode(bool iValue) { SetValue(fRM3200DMode, iValue, 0x1004u); }

std::string TBaseRM4200DRemote::GetLogicOnCommand(int32_t iIndex) {
  CheckAddress(iIndex);
  return GetLocked(fLogicOnCommand[size_t(iIndex)]);
}
void TBaseRM4200DRemote::SetLogicOnCommand(int32_t iIndex, const std::string& iValue) {
  CheckAddress(iIndex);
  SetValue(fLogicOnCommand[size_t(iIndex)], iValue, 0x1u);
}
std::string TBaseRM4200DRemote::GetLogicOffCommand(int32_t iIndex) {
  CheckAddress(iIndex);
  return GetLocked(fLogicOffCommand[size_t(iIndex)]);
}
void TBaseRM4200DRemote::SetLogicOffCommand(int32_t iIndex, const std::string& iValue) {
  CheckAddress(iIndex);
  SetValue(fLogicOffCommand[size_t(iIndex)], iValue, 0x1u);
}

// ---- sending ----------------------------------------------------------------------

void TBaseRM4200DRemote::SendPacket(uint32_t iID, const std::string& iData) {
  // Announced before the checks below, so a packet that is then refused still shows up with the
  // observers.
  NotifyObserversWithData("RM4200D_SEND", {TVariant(int64_t(iID)), TVariant(iData)});
  try {
    if (iData.size() > 8) throw EMessage("Data is too long.");
    TCommunicationMode mode;
    {
      // The lock covers just the state test and the copy of the mode, so no write to a port or
      // socket happens under it.
      TReadScope read(*this);
      if (!fActive || !fEnabled) throw EMessage(Translate("Remote is not active."));
      mode = fCommunicationMode;
    }
    if (mode == cmTCP) {
      try {
        if (!fLink) throw ETcpNotConnected("Not connected");
        fLink->Write(DHDTcpFrame(iID, iData));
      } catch (const ETcpNotConnected&) {
        throw EMessage(Translate("TCP connection is not open."));
      }
    } else {
      TRef<IComPort> port = fSerial.Port();
      if (!port) throw EMessage(Translate("Serial port is not open."));
      port->SendStr(DHDSerialFrame(iID, iData));
    }
  } catch (const std::exception& e) {
    throw EMessage(FormatMessageText(Translate("RM4200D: Cannot send packet: %s"), {e.what()}));
  }
}

void TBaseRM4200DRemote::SetMonitorChannel(uint8_t iNumber, uint16_t iLeft, uint16_t iRight) {
  // Left channel, number, a zero byte, right channel: number 1 with left 5 and right 258 gives 00
  // 05 01 00 01 02.
  SendPacket(RM4200D_MONITOR, DHDBytes({iLeft >> 8, iLeft & 0xFF, iNumber, 0, iRight >> 8, iRight & 0xFF}));
}

void TBaseRM4200DRemote::SetPFL(uint16_t iChannel, bool iValue, bool iAutoMute) {
  SendPacket(RM4200D_PFL, DHDBytes({iChannel >> 8, iChannel & 0xFF, iValue ? 1 : 0, iAutoMute ? 1 : 0}));
}

// Uses the same ID as SetPFL; the empty data is what sets it apart from a packet for one channel.
void TBaseRM4200DRemote::SetAllPFLOff() { SendPacket(RM4200D_PFL, {}); }

void TBaseRM4200DRemote::SetFaderOn(uint16_t iChannel, bool iValue) {
  SendPacket(RM4200D_FADER_ON, DHDBytes({iChannel >> 8, iChannel & 0xFF, iValue ? 1 : 0}));
}

void TBaseRM4200DRemote::SetLogic(uint16_t iAddress, bool iValue) {
  SendPacket(RM4200D_LOGIC, DHDBytes({iAddress >> 8, iAddress & 0xFF, iValue ? 1 : 0}));
}

// Sends SetLogic's packet without the state byte: address 258 goes out as 01 02 alone.
void TBaseRM4200DRemote::RequestLogic(uint16_t iAddress) {
  SendPacket(RM4200D_LOGIC, DHDBytes({iAddress >> 8, iAddress & 0xFF}));
}

// ---- receiving --------------------------------------------------------------------

void TBaseRM4200DRemote::ExecuteDirect(const std::string& iCommand) {
  if (TRef<IRemoteController> controller = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>())
    controller->ExecuteCommand(iCommand);
}

void TBaseRM4200DRemote::ProcessPacket(const TDHDPacket& iPacket) {
  NotifyObserversWithData("RM4200D_RECEIVE", {TVariant(int64_t(iPacket.ID)), TVariant(iPacket.Data)});
  // Must stay ahead of the copy, as b has room for 8 bytes. Bytes a shorter packet lacks stay 0.
  if (iPacket.Data.size() > 8) DHDRangeError(int64_t(iPacket.Data.size()));
  uint8_t b[8] = {};
  for (size_t i = 0; i < iPacket.Data.size(); ++i) b[i] = uint8_t(iPacket.Data[i]);
  bool rm3200;
  int32_t a, bChannel, mic;
  {
    TReadScope read(*this);
    rm3200 = fRM3200DMode;
    a = fVTPlayerAChannel;
    bChannel = fVTPlayerBChannel;
    mic = fVTMicChannel;
  }
  // The two modes exclude each other: with RM3200D mode on, RM4200D_LOGIC is ignored and the two
  // short IDs count, provided the data is exactly 3 bytes long.
  const bool logic = (iPacket.ID == RM4200D_LOGIC && !rm3200) ||
                     ((iPacket.ID == 0x10Eu || iPacket.ID == 0x50Eu) && rm3200 && iPacket.Data.size() == 3);
  if (logic) {
    // High byte first: 01 02 is address 258. Address 0 is not served, nor is one above 4095.
    const int32_t address = b[0] * 256 + b[1];
    if (address < 1 || address > MAX_RM4200D_ADDRESS) return;
    const std::string command = b[2] == 1 ? GetLogicOnCommand(address) : GetLogicOffCommand(address);
    if (!command.empty()) ExecuteDirect(command);
  } else if (iPacket.ID == RM4200D_VT && iPacket.Data.size() == 4 && b[0] == 0x10) {
    const int32_t channel = b[1];
    // The level is a signed 16-bit number in hundredths: F8 30 is 63536, read as -2000, which
    // gives -20. The division drops the fraction towards zero, so -150 gives -1.
    const int32_t level = int32_t(int16_t(uint16_t(b[2] * 256 + b[3]))) / 100;
    // Tested in order, so when two settings name the same channel the earlier one gets the
    // command.
    const char* format = channel == a          ? "VT PLAYER A VOLUME %d"
                         : channel == bChannel ? "VT PLAYER B VOLUME %d"
                         : channel == mic      ? "VT MIC VOLUME %d"
                                               : nullptr;
    if (format) ExecuteDirect(FormatMessageText(format, {std::to_string(level)}));
  }
}

void TBaseRM4200DRemote::SerialReceived(const std::string& iBytes) {
  std::vector<TDHDPacket> packets;
  std::string answers;
  std::string error;
  // The settings' lock is never taken inside the receive lock (activation
  // takes them the other way round).
  const bool rm3200 = GetRM3200DMode();
  {
    std::lock_guard lock(fReceiveLock);
    fSerialReader.SetRM3200D(rm3200);
    fSerialReader.Add(
        iBytes, [&](const TDHDPacket& p) { packets.push_back(p); }, [&](char a) { answers.push_back(a); });
  }
  TRef<IComPort> port = fSerial.Port();
  // Each frame is answered before anything it asks for runs.
  if (port && !answers.empty()) port->SendStr(answers);
  // One try spans the whole block: the first packet that throws ends the loop, and the log line
  // shows all bytes of the block rather than that packet's.
  try {
    for (const TDHDPacket& p : packets) ProcessPacket(p);
  } catch (const std::exception& e) {
    Log(lcError, FormatMessageText("RM4200D Error: %s, Data: %s", {e.what(), HexPairs(iBytes)}));
  }
}

void TBaseRM4200DRemote::TCPReceived(const std::string& iBytes) {
  std::vector<TDHDPacket> packets;
  {
    std::lock_guard lock(fReceiveLock);
    fTCPReader.Add(iBytes, [&](const TDHDPacket& p) { packets.push_back(p); });
  }
  // Here each packet has its own try, so one that fails is logged and the following ones are still
  // processed.
  for (const TDHDPacket& p : packets) {
    try {
      ProcessPacket(p);
    } catch (const std::exception& e) {
      Log(lcError, FormatMessageText("DHD: TCP Receive Error: %s", {e.what()}));
    }
  }
}

void TBaseRM4200DRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseRemote::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  try {
    std::string bytes;
    if (fSerial.Received(iMessage, bytes)) {
      SerialReceived(bytes);
    } else if (type == "VT_START") {
      // Sent only when at least one of the three channels is set. SendPacket throws when the
      // remote is inactive; the catch below turns that into a log entry.
      if (GetVTPlayerAChannel() != 0 || GetVTPlayerBChannel() != 0 || GetVTMicChannel() != 0)
        SendPacket(RM4200D_VT, std::string(1, '\x02'));
    } else if (type == "VT_STOP") {
      // The length is given because a string made from a plain literal would stop at the zero and
      // be empty.
      SendPacket(RM4200D_VT, std::string(1, '\0'));
    }
  } catch (const std::exception& e) {
    Log(lcError, e.what());
  }
}

// ---- activation, settings ------------------------------------------------------------

void TBaseRM4200DRemote::DoActivate() {
  TBaseRemote::DoActivate();
  if (fCommunicationMode == cmTCP) {
    if (fLink) fLink->Wake();
    return;
  }
  {
    // Half a frame left from an earlier activation would otherwise be joined to the first bytes of
    // this one.
    std::lock_guard lock(fReceiveLock);
    fSerialReader.Clear();
  }
  try {
    fSerial.Open(fInstance, fSerialPort, GetMessageQueue());
    SetDeviceFailure({});
  } catch (const std::exception& e) {
    // The remote stays active without its port; sending and its page say so.
    Log(lcError, FormatMessageText("Error opening serial port for %s: %s", {DoGetCaption(), e.what()}));
    SetDeviceFailure(e.what());
  }
}

void TBaseRM4200DRemote::DoDeactivate() {
  // Link and port are both handled whatever the mode, since it may have changed since activation.
  if (fLink) fLink->Wake();
  fSerial.Close(GetMessageQueue());
  TBaseRemote::DoDeactivate();
}

TRef<IConfigValues> TBaseRM4200DRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteString("CommunicationMode", fCommunicationMode == cmTCP ? "TCP" : "Serial");
  values->WriteString("SerialPort", fSerialPort);
  values->WriteString("Hostname", fHostname);
  values->WriteInteger("TCPPort", fTCPPort);
  values->WriteOnOff("RM3200DMode", fRM3200DMode);
  // Zero channels and empty commands are left out, which keeps the saved values short;
  // LoadFromConfigValues reads a missing channel as 0.
  if (fVTPlayerAChannel != 0) values->WriteInteger("VTPlayerAChannel", fVTPlayerAChannel);
  if (fVTPlayerBChannel != 0) values->WriteInteger("VTPlayerBChannel", fVTPlayerBChannel);
  if (fVTMicChannel != 0) values->WriteInteger("VTMicChannel", fVTMicChannel);
  for (size_t i = 0; i < 4096; ++i) {
    if (!fLogicOnCommand[i].empty()) values->WriteString("LogicOn" + std::to_string(i), fLogicOnCommand[i]);
    if (!fLogicOffCommand[i].empty()) values->WriteString("LogicOff" + std::to_string(i), fLogicOffCommand[i]);
  }
  return values;
}

void TBaseRM4200DRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  const std::string mode = iValues->ReadString("CommunicationMode", "");
  if (mode == "Serial") fCommunicationMode = cmSerial;
  else if (mode == "TCP") fCommunicationMode = cmTCP;
  fSerialPort = iValues->ReadString("SerialPort", fSerialPort);
  fHostname = iValues->ReadString("Hostname", fHostname);
  // Read as 32 bits and checked before it is narrowed: 70000 would otherwise turn into port 4464.
  // The error is thrown with mode, serial port and hostname already taken over.
  const int32_t port = iValues->ReadInteger("TCPPort", fTCPPort);
  if (port < 0 || port > 65535) DHDRangeError(port);
  fTCPPort = uint16_t(port);
  // A missing key resets this flag and the three channels, whereas the connection settings above
  // and the commands below keep their present value.
  fRM3200DMode = iValues->ReadOnOff("RM3200DMode", false);
  fVTPlayerAChannel = iValues->ReadInteger("VTPlayerAChannel", 0);
  fVTPlayerBChannel = iValues->ReadInteger("VTPlayerBChannel", 0);
  fVTMicChannel = iValues->ReadInteger("VTMicChannel", 0);
  for (size_t i = 0; i < 4096; ++i) {
    fLogicOnCommand[i] = iValues->ReadString("LogicOn" + std::to_string(i), fLogicOnCommand[i]);
    fLogicOffCommand[i] = iValues->ReadString("LogicOff" + std::to_string(i), fLogicOffCommand[i]);
  }
}

}  // namespace tessaron
