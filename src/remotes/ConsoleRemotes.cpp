/*
 * Turns what three consoles report over serial ports or TCP into configured text commands.
 * Incoming bytes go to a reader that may be in the middle of a message, so it is used under a
 * lock; finished messages are gathered in a local list, and the commands run after that lock is
 * released. Settings are changed inside a TUpdateScope and read back through GetLocked. The names
 * under which commands are saved are put together from key, pin, number and state, so the save and
 * load methods must build them identically.
 */
#include "remotes/ConsoleRemotes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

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

// Takes int64_t so that bytes, 32-bit numbers and keys can all be reported through one function.
// It never returns, so callers may index right after their check.
[[noreturn]] void ConsoleRemoteRangeError(int64_t iValue) {
  throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iValue)}));
}

// The search goes on behind the inserted text, so a replacement that contains iWhat is not
// replaced again and the loop ends. iWhat must not be empty, since an empty text is found at each
// position without end.
std::string ReplaceAll(std::string iText, const std::string& iWhat, const std::string& iWith) {
  for (size_t at = 0; (at = iText.find(iWhat, at)) != std::string::npos; at += iWith.size())
    iText.replace(at, iWhat.size(), iWith);
  return iText;
}

// These words are part of the saved setting names, so changing one would leave existing commands
// unread.
const char* DMAXKeyName(int iKey) { return iKey == dkFader ? "Fader" : iKey == dkPFL ? "PFL" : "Next"; }

}  // namespace

// ---- D.MAX ---------------------------------------------------------------------------

std::string DMAXLevelCommand(const std::string& iCommand, uint16_t iLevel) {
  char db[32];
  // Level 12288 is 0.00 dB, and 6144 gives 20 * log10(0.5) = -6.02. Level 0 has no finite
  // logarithm and is written as -999.00. "$VALUE" is replaced first; it brings in digits only, so
  // it cannot create a new "$DB".
  std::snprintf(db, sizeof db, "%.2f", iLevel == 0 ? -999.0 : 20.0 * std::log10(double(iLevel) / 12288.0));
  return ReplaceAll(ReplaceAll(iCommand, "$VALUE", std::to_string(iLevel)), "$DB", db);
}

TDMAXRemote::TDMAXRemote(const TRef<IInstanceData>& iInstance) : TBaseComPortRemote(iInstance), fVolumeCommands(256) {
  // With 256 entries, any uint8_t channel is a valid index and needs no check. That matters
  // because channel numbers also arrive from the console. A fader whose channel has not been
  // reported carries 0, which is a valid entry too.
  for (auto& table : fCommands) table.resize(256);
}

std::string TDMAXRemote::GetCommand(TDMAXKey iKey, uint8_t iChannel, bool iStatus) {
  // There are just three tables, so a key beyond dkNext is refused before it is used as an index.
  if (iKey > dkNext) ConsoleRemoteRangeError(iKey);
  return GetLocked(fCommands[iKey][iChannel][iStatus ? 1 : 0]);
}

void TDMAXRemote::SetCommand(TDMAXKey iKey, uint8_t iChannel, bool iStatus, const std::string& iValue) {
  if (iKey > dkNext) ConsoleRemoteRangeError(iKey);
  // The comparison and the write share one update scope, so no other change can come between them.
  // An equal value returns before fChanged is touched and so does not count as a change.
  TUpdateScope update(*this);
  std::string& field = fCommands[iKey][iChannel][iStatus ? 1 : 0];
  if (field == iValue) return;
  field = iValue;
  fChanged |= 0xFFFFFFFFu;
}

std::string TDMAXRemote::GetVolumeCommand(uint8_t iChannel) { return GetLocked(fVolumeCommands[iChannel]); }

void TDMAXRemote::SetVolumeCommand(uint8_t iChannel, const std::string& iValue) {
  TUpdateScope update(*this);
  if (fVolumeCommands[iChannel] == iValue) return;
  fVolumeCommands[iChannel] = iValue;
  fChanged |= 0xFFFFFFFFu;
}

uint8_t TDMAXRemote::GetChannelOfFader(uint8_t iFader) {
  // Faders are numbered from 1, the array from 0. The result is 0 until the console has reported a
  // channel for this fader.
  if (iFader < 1 || iFader > 12) ConsoleRemoteRangeError(iFader);
  std::lock_guard lock(fStateLock);
  return fInputRouter[iFader - 1];
}

// Bit 0 stands for fader 1: with faders 1 and 3 on, the mask is 1 + 4 = 5. The caller must hold
// fStateLock.
uint16_t TDMAXRemote::GoMask() const {
  uint16_t mask = 0;
  for (int k = 0; k < 12; ++k)
    if (fGoStatus[size_t(k)]) mask = uint16_t(mask | (1u << k));
  return mask;
}

void TDMAXRemote::SetGoStatus(uint8_t iFader, bool iStatus) {
  if (iFader < 1 || iFader > 12) ConsoleRemoteRangeError(iFader);
  // The port is fetched before the state lock is taken. Without a port the state is still stored,
  // and it goes out with the next mask that is sent.
  TRef<IComPort> port = ComPort();
  std::lock_guard lock(fStateLock);
  fGoStatus[iFader - 1] = iStatus;
  if (port) port->SendStr(DMAXGoFrame(GoMask()));
}

std::string TDMAXRemote::Command(TDMAXKey iKey, uint8_t iChannel, bool iStatus) {
  return GetCommand(iKey, iChannel, iStatus);
}

void TDMAXRemote::DoActivate() {
  TBaseComPortRemote::DoActivate();
  TRef<IComPort> port = ComPort();
  // Two requests per fader, each followed by a pause, so activation blocks for at least 12 * 2 *
  // 10 = 240 ms.
  for (int fader = 1; fader <= 12; ++fader) {
    // The console takes its requests one at a time.
    port->SendStr(std::string("\x02N") + char(fader) + "\x03");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The length 3 is needed because the text contains a zero byte; without it the string would
    // end after the second byte.
    port->SendStr(std::string("\x02\x02\x00", 3) + char(fader) + "\x03");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Commands are collected under the lock and executed after it. A command that led back to
// SetGoStatus or GetChannelOfFader on this thread would otherwise lock the same std::mutex twice.
void TDMAXRemote::DataReceived(const std::string& iBytes) {
  std::vector<std::string> commands;
  {
    std::lock_guard lock(fStateLock);
    fReader.Add(iBytes, [&](const std::string& iBody) { ActOn(iBody, commands); });
  }
  for (const std::string& c : commands) ExecuteCommand(c);
}

// Updates the stored console state from one frame and appends the resulting commands. The caller
// holds fStateLock. The configured commands are read through GetLocked meanwhile, so the lock
// order is state first, then settings. Frames that are too short or of another type are ignored.
void TDMAXRemote::ActOn(const std::string& iBody, std::vector<std::string>& ioCommands) {
  auto b = [&](size_t i) { return uint8_t(iBody[i - 1]); };  // from 1
  // High byte first: the bytes 1 and 2 give 1 * 256 + 2 = 258.
  auto word = [&](size_t i) { return uint16_t(b(i) * 256 + b(i + 1)); };
  if (iBody.empty()) return;
  const uint8_t type = b(1);
  // Issues commands for changed bits only. If all states are off, mask 5 gives On for faders 1 and
  // 3; the same mask again gives nothing, and mask 4 then gives Off for fader 1.
  auto masks = [&](std::array<bool, 12>& ioStates, TDMAXKey iKey, uint16_t iMask) {
    for (int k = 0; k < 12; ++k) {
      const bool on = (iMask >> k) & 1;
      if (on == ioStates[size_t(k)]) continue;
      ioStates[size_t(k)] = on;
      ioCommands.push_back(Command(iKey, fInputRouter[size_t(k)], on));
    }
  };
  if (type == 'M' && iBody.size() >= 3 && b(2) >= 1 && b(2) <= 12) {
    // A new channel is only recorded. Commands issued later for this fader use it.
    fInputRouter[b(2) - 1] = b(3);
  } else if (type == 'K' && iBody.size() >= 4) {
    const uint16_t mask = word(3);
    for (int k = 0; k < 12; ++k) {
      const bool on = (mask >> k) & 1;
      if (on == fGoStatus[size_t(k)]) continue;
      fGoStatus[size_t(k)] = on;
      // A fader counts as started when GO is on and its level is above 0. With the fader closed
      // the GO change is stored without a command, and the level branch below issues it once the
      // fader opens.
      if (fVolume[size_t(k)] > 0) ioCommands.push_back(Command(dkFader, fInputRouter[size_t(k)], on));
    }
  } else if (type == 0x01 && iBody.size() >= 7) {
    const uint8_t fader = b(3);
    if (fader < 1 || fader > 12) return;
    // The frame carries two levels and the higher one counts, so the fader is closed only when
    // both are 0.
    const uint16_t level = std::max(word(4), word(6));
    const size_t k = fader - 1;
    if (level != fVolume[k]) {
      // With GO on, a level going from 0 to 100 issues On and from 100 to 0 issues Off, while 100
      // to 200 issues neither. The old level is needed here, so it is overwritten afterwards.
      if (fGoStatus[k] && fVolume[k] == 0) ioCommands.push_back(Command(dkFader, fInputRouter[k], true));
      else if (fGoStatus[k] && level == 0) ioCommands.push_back(Command(dkFader, fInputRouter[k], false));
      fVolume[k] = level;
    }
    // This runs for each level report, even one that repeats the level. It comes after the start
    // or stop command, so that one is executed first.
    const std::string command = GetVolumeCommand(fInputRouter[k]);
    if (!command.empty()) ioCommands.push_back(DMAXLevelCommand(command, level));
  } else if (type == '3' && iBody.size() >= 4 && b(2) == 0x01) {
    masks(fPFLStatus, dkPFL, word(3));
  } else if (type == 'I' && iBody.size() >= 4) {
    masks(fNextStatus, dkNext, word(3));
  }
}

TRef<IConfigValues> TDMAXRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseComPortRemote::SaveToConfigValues();
  // Names look like "FaderOn1" or "PFLOff12". Empty commands are not written, nor are those of
  // channels outside 1 to 32, which the setters do accept.
  for (int key = 0; key < 3; ++key)
    for (int state = 1; state >= 0; --state)
      for (int ch = DMAX_INPUT_MIN; ch <= DMAX_INPUT_MAX; ++ch)
        if (!fCommands[key][size_t(ch)][size_t(state)].empty())
          values->WriteString(std::string(DMAXKeyName(key)) + (state ? "On" : "Off") + std::to_string(ch),
                              fCommands[key][size_t(ch)][size_t(state)]);
  for (int ch = DMAX_INPUT_MIN; ch <= DMAX_INPUT_MAX; ++ch)
    if (!fVolumeCommands[size_t(ch)].empty()) values->WriteString("Volume" + std::to_string(ch), fVolumeCommands[size_t(ch)]);
  return values;
}

void TDMAXRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseComPortRemote::LoadFromConfigValues(iValues);
  for (int key = 0; key < 3; ++key)
    for (int state = 0; state < 2; ++state)
      for (int ch = DMAX_INPUT_MIN; ch <= DMAX_INPUT_MAX; ++ch) {
        std::string& c = fCommands[key][size_t(ch)][size_t(state)];
        // The name must be built exactly as in SaveToConfigValues.
        c = iValues->ReadString(std::string(DMAXKeyName(key)) + (state ? "On" : "Off") + std::to_string(ch), c);
      }
  for (int ch = DMAX_INPUT_MIN; ch <= DMAX_INPUT_MAX; ++ch)
    fVolumeCommands[size_t(ch)] = iValues->ReadString("Volume" + std::to_string(ch), fVolumeCommands[size_t(ch)]);
}

// ---- Quenta -------------------------------------------------------------------------------

std::string TQuentaRemote::GetPort() { return GetLocked(fPort); }
void TQuentaRemote::SetPort(const std::string& iValue) {
  TUpdateScope update(*this);
  // Selecting the same port again is not a change, so fChanged stays as it is.
  if (fPort == iValue) return;
  fPort = iValue;
  fChanged |= 0xFFFFFFFFu;
}

std::string TQuentaRemote::GetChannelCommand(int32_t iChannel, bool iState) {
  if (iChannel < 1 || iChannel > 16) ConsoleRemoteRangeError(iChannel);
  return GetLocked(fChannelCommands[iChannel - 1][iState ? 1 : 0]);
}
void TQuentaRemote::SetChannelCommand(int32_t iChannel, bool iState, const std::string& iValue) {
  // The range is checked before the update scope opens, so a refused call leaves the settings
  // untouched.
  if (iChannel < 1 || iChannel > 16) ConsoleRemoteRangeError(iChannel);
  TUpdateScope update(*this);
  std::string& field = fChannelCommands[iChannel - 1][iState ? 1 : 0];
  if (field == iValue) return;
  field = iValue;
  fChanged |= 0xFFFFFFFFu;
}
std::string TQuentaRemote::GetOnAirCommand(int32_t iSignal, bool iState) {
  if (iSignal < 1 || iSignal > 2) ConsoleRemoteRangeError(iSignal);
  return GetLocked(fOnAirCommands[iSignal - 1][iState ? 1 : 0]);
}
void TQuentaRemote::SetOnAirCommand(int32_t iSignal, bool iState, const std::string& iValue) {
  if (iSignal < 1 || iSignal > 2) ConsoleRemoteRangeError(iSignal);
  TUpdateScope update(*this);
  std::string& field = fOnAirCommands[iSignal - 1][iState ? 1 : 0];
  if (field == iValue) return;
  field = iValue;
  fChanged |= 0xFFFFFFFFu;
}

TRef<IConfigValues> TQuentaRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteString("Port", fPort);
  // Names look like "Channel3On" and, below, "OnAir2Off". Empty commands are left out.
  for (int ch = 1; ch <= 16; ++ch)
    for (int s = 1; s >= 0; --s)
      if (!fChannelCommands[ch - 1][s].empty())
        values->WriteString("Channel" + std::to_string(ch) + (s ? "On" : "Off"), fChannelCommands[ch - 1][s]);
  for (int sig = 1; sig <= 2; ++sig)
    for (int s = 1; s >= 0; --s)
      if (!fOnAirCommands[sig - 1][s].empty())
        values->WriteString("OnAir" + std::to_string(sig) + (s ? "On" : "Off"), fOnAirCommands[sig - 1][s]);
  return values;
}

void TQuentaRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  fPort = iValues->ReadString("Port", fPort);
  // A missing name is read as an empty command. This undoes the omission on saving and clears
  // commands from earlier settings.
  for (int ch = 1; ch <= 16; ++ch)
    for (int s = 0; s < 2; ++s)
      fChannelCommands[ch - 1][s] = iValues->ReadString("Channel" + std::to_string(ch) + (s ? "On" : "Off"), "");
  for (int sig = 1; sig <= 2; ++sig)
    for (int s = 0; s < 2; ++s)
      fOnAirCommands[sig - 1][s] = iValues->ReadString("OnAir" + std::to_string(sig) + (s ? "On" : "Off"), "");
}

void TQuentaRemote::DoActivate() {
  {
    std::lock_guard lock(fReaderLock);
    // Drops a message left unfinished by the last connection, so that its bytes are not joined to
    // the first ones of the new connection. This has to happen before the port opens.
    fReader.Clear();
  }
  fSerial.Open(fInstance, fPort, GetMessageQueue());
}

void TQuentaRemote::DoDeactivate() { fSerial.Close(GetMessageQueue()); }

void TQuentaRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseRemote::HandleMessage(iMessage);
  std::string bytes;
  // False means that the message carries no bytes from this serial port. The base class has
  // handled it by then.
  if (!fSerial.Received(iMessage, bytes)) return;
  std::vector<std::array<uint8_t, 3>> messages;
  {
    std::lock_guard lock(fReaderLock);
    fReader.Add(bytes,
                [&](uint8_t iType, uint8_t iSecond, uint8_t iThird) { messages.push_back({iType, iSecond, iThird}); });
  }
  // The settings are read after the reader's lock is released (activation
  // holds the settings' lock and then takes the reader's).
  std::vector<std::string> commands;
  for (const auto& [type, second, third] : messages) {
    if (type == 0x82 || type == 0x83) {
      // The console counts channels from 0: type 0x82 with second byte 4 is channel 5 going on,
      // and 0x83 is the same channel going off. Second bytes from 16 up are dropped, as
      // GetChannelCommand would throw for them.
      const int channel = second + 1;
      if (channel >= 1 && channel <= 16) commands.push_back(GetChannelCommand(channel, type == 0x82));
    } else if (third == 0 || third == 1) {
      commands.push_back(GetOnAirCommand(type == 0x84 ? 1 : 2, third == 1));
    }
  }
  // Fetched once for the whole batch. It may be null, in which case the commands are dropped.
  TRef<IRemoteController> controller = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>();
  for (const std::string& c : commands)
    if (!c.empty() && controller) controller->ExecuteCommand(c);
}

// ---- Axia -------------------------------------------------------------------------------

std::string GetAxiaPinName(int32_t iPin) {
  // The names are also part of the saved setting names, so changing one would leave existing
  // commands unread. A pin outside 1 to 5 gives an empty name.
  static const char* names[] = {"ON", "OFF", "PREV", "START", "STOP"};
  return iPin >= 1 && iPin <= 5 ? names[iPin - 1] : "";
}

TAxiaEvents TTCPAxiaRemote::GetEvents() { return GetLocked(fEvents); }

void TTCPAxiaRemote::SetEvents(const TAxiaEvents& iValue) {
  TUpdateScope update(*this);
  // Unlike the other command setters this one does not compare, so setting an equal table still
  // counts as a change.
  fEvents = iValue;
  fChanged |= 0xFFFFFFFFu;
}

std::string TTCPAxiaRemote::GetHost() { return GetLocked(fHost); }
void TTCPAxiaRemote::SetHost(const std::string& iValue) {
  TUpdateScope update(*this);
  fHost = iValue;
}
int32_t TTCPAxiaRemote::GetPort() { return GetLocked(fPort); }
void TTCPAxiaRemote::SetPort(int32_t iValue) {
  // This range lets the link's callback cast the port to uint16_t without loss.
  if (iValue < 0 || iValue > 65535) ConsoleRemoteRangeError(iValue);
  TUpdateScope update(*this);
  fPort = iValue;
}

TRef<IConfigValues> TTCPAxiaRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  // The pin name comes before the port number: the high command of pin 1 on port 3 is saved as
  // "ON3High". Empty commands are left out and read back as empty.
  for (int port = 1; port <= 24; ++port)
    for (int pin = 1; pin <= 5; ++pin)
      for (int high = 1; high >= 0; --high)
        if (!fEvents[size_t(port - 1)][size_t(pin - 1)][size_t(high)].empty())
          values->WriteString(GetAxiaPinName(pin) + std::to_string(port) + (high ? "High" : "Low"),
                              fEvents[size_t(port - 1)][size_t(pin - 1)][size_t(high)]);
  values->WriteString("Host", fHost);
  values->WriteInteger("Port", fPort);
  return values;
}

void TTCPAxiaRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  for (int port = 1; port <= 24; ++port)
    for (int pin = 1; pin <= 5; ++pin)
      for (int high = 0; high < 2; ++high)
        fEvents[size_t(port - 1)][size_t(pin - 1)][size_t(high)] =
            iValues->ReadString(GetAxiaPinName(pin) + std::to_string(port) + (high ? "High" : "Low"), "");
  fHost = iValues->ReadString("Host", fHost);
  const int32_t port = iValues->ReadInteger("Port", fPort);
  // The value is checked in a local variable first, so a bad one throws and leaves fPort as it
  // was. Commands and host have been loaded by then.
  if (port < 0 || port > 65535) ConsoleRemoteRangeError(port);
  fPort = port;
}

void TTCPAxiaRemote::AfterConstruction() {
  TBaseRemote::AfterConstruction();
  TTcpLinkHandlers h;
  // Subscribe to the GPO reports of each new connection.
  h.Connected = [this] { fLink->Write("ADD GPO\r\n"); };
  // A line the dropped connection left unfinished goes with it.
  h.Disconnected = [this] {
    std::lock_guard lock(fLineLock);
    fLines = TAxiaLineReader();
  };
  h.Received = [this](const std::string& iBytes) { Received(iBytes); };
  // The callback reads host and port when the link asks for them, so later settings are picked up
  // without building a new link.
  fLink = StartTcpLink("TTCPAxiaRemote", "Axia", [this](std::string& oHost, uint16_t& oPort) {
    oHost = fHost;
    oPort = uint16_t(fPort);
    return true;
  }, std::move(h));
}

void TTCPAxiaRemote::BeforeDestruction() {
  TBaseRemote::BeforeDestruction();
  // The link's handlers capture this, so the link has to go while the object is still whole.
  fLink.reset();
}

void TTCPAxiaRemote::DoActivate() {
  TBaseRemote::DoActivate();
  // The link exists from construction on, so activation just wakes it, after the base class has
  // done its part. Deactivation does the same.
  if (fLink) fLink->Wake();
}

void TTCPAxiaRemote::DoDeactivate() {
  TBaseRemote::DoDeactivate();
  if (fLink) fLink->Wake();
}

void TTCPAxiaRemote::Received(const std::string& iBytes) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(fLineLock);
    // Windows-1252 uses one byte per character, so a block may be cut at any point and still be
    // converted before the lines are put together.
    fLines.Add(CodePageToUnicode(iBytes, 1252), [&](const std::string& iLine) { lines.push_back(iLine); });
  }
  // One copy serves the whole batch, so a command that changes the table takes effect with the
  // next bytes received.
  const TAxiaEvents events = GetEvents();
  for (const std::string& line : lines) {
    int32_t port = 0;
    std::string pins;
    // Lines that are not GPO reports, and ports outside the table, are skipped.
    if (!ParseAxiaGPO(line, port, pins) || port < 1 || port > 24) continue;
    for (size_t pin = 0; pin < 5; ++pin) {
      // Just capital H and L count; other characters leave the pin alone. Port 2 with "hhLhh" runs
      // events[1][2][0], the low command of "PREV".
      if (pins[pin] == 'H') ExecuteCommand(events[size_t(port - 1)][pin][1]);
      else if (pins[pin] == 'L') ExecuteCommand(events[size_t(port - 1)][pin][0]);
    }
  }
}

}  // namespace tessaron
