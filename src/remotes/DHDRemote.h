// DHD mixing consoles (RM4200D/Series 52, and the RM3200D frames in a
// compatibility mode) on a shared serial port or over TCP: logic inputs
// become commands, fader levels of three input channels drive the
// voice-track volumes, and actions and scripts send console packets (PFL,
// fader on/off, logic outputs, monitor channel, any raw packet).
//
// Packets are built and cut apart by ConsoleFrames.h; the receive state has
// its own lock and the commands a packet asks for run after it is released.
// Every packet sent and received is announced ("RM4200D_SEND",
// "RM4200D_RECEIVE") for the dialog's monitor page.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editors/VoiceTrack.h"
#include "framework/UpdateScope.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/SerialPorts.h"
#include "remotes/SerialRemote.h"
#include "remotes/BaseRemote.h"
#include "remotes/ConsoleFrames.h"
#include "remotes/TcpLink.h"

namespace tessaron {

TESSARON_ENUM(TCommunicationMode, "cm", cmSerial, cmTCP);

constexpr int32_t MAX_RM4200D_ADDRESS = 4095;
constexpr uint32_t RM4200D_MONITOR = 0x11000000u;
constexpr uint32_t RM4200D_FADER_ON = 0x11020000u;
constexpr uint32_t RM4200D_VT = 0x11030000u;
constexpr uint32_t RM4200D_LOGIC = 0x110E0000u;
constexpr uint32_t RM4200D_PFL = 0x11160000u;

class IRM4200DRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3C1D5E7F-9A2B-4C6D-8E0F-1A3B5C7D9E21}");
  virtual TCommunicationMode GetCommunicationMode() = 0;
  virtual void SetCommunicationMode(TCommunicationMode iValue) = 0;
  virtual std::string GetSerialPort() = 0;
  virtual void SetSerialPort(const std::string& iValue) = 0;
  virtual std::string GetHostname() = 0;
  virtual void SetHostname(const std::string& iValue) = 0;
  virtual uint16_t GetTCPPort() = 0;
  virtual void SetTCPPort(uint16_t iValue) = 0;
  virtual int32_t GetVTPlayerAChannel() = 0;
  virtual void SetVTPlayerAChannel(int32_t iValue) = 0;
  virtual int32_t GetVTPlayerBChannel() = 0;
  virtual void SetVTPlayerBChannel(int32_t iValue) = 0;
  virtual int32_t GetVTMicChannel() = 0;
  virtual void SetVTMicChannel(int32_t iValue) = 0;
  virtual std::string GetLogicOnCommand(int32_t iIndex) = 0;
  virtual void SetLogicOnCommand(int32_t iIndex, const std::string& iValue) = 0;
  virtual std::string GetLogicOffCommand(int32_t iIndex) = 0;
  virtual void SetLogicOffCommand(int32_t iIndex, const std::string& iValue) = 0;
  virtual void SendPacket(uint32_t iID, const std::string& iData) = 0;
  virtual void SetMonitorChannel(uint8_t iNumber, uint16_t iLeft, uint16_t iRight) = 0;
  virtual void SetPFL(uint16_t iChannel, bool iValue, bool iAutoMute) = 0;
  virtual void SetAllPFLOff() = 0;
  virtual void SetFaderOn(uint16_t iChannel, bool iValue) = 0;
  virtual void SetLogic(uint16_t iAddress, bool iValue) = 0;
  virtual void RequestLogic(uint16_t iAddress) = 0;
};

// A 16-bit field read under the object's read lock.
template <class O>
uint16_t GetLockedWord(O& iObject, const uint16_t& iField) {
  TReadScope read(iObject);
  return iField;
}

class TBaseRM4200DRemote : public TBaseRemote, public virtual IRM4200DRemote {
 public:
  explicit TBaseRM4200DRemote(const TRef<IInstanceData>& iInstance);

  TCommunicationMode GetCommunicationMode() override;
  void SetCommunicationMode(TCommunicationMode iValue) override;
  std::string GetSerialPort() override;
  void SetSerialPort(const std::string& iValue) override;
  std::string GetHostname() override;
  void SetHostname(const std::string& iValue) override;
  uint16_t GetTCPPort() override;
  void SetTCPPort(uint16_t iValue) override;
  int32_t GetVTPlayerAChannel() override;
  void SetVTPlayerAChannel(int32_t iValue) override;
  int32_t GetVTPlayerBChannel() override;
  void SetVTPlayerBChannel(int32_t iValue) override;
  int32_t GetVTMicChannel() override;
  void SetVTMicChannel(int32_t iValue) override;
  std::string GetLogicOnCommand(int32_t iIndex) override;
  void SetLogicOnCommand(int32_t iIndex, const std::string& iValue) override;
  std::string GetLogicOffCommand(int32_t iIndex) override;
  void SetLogicOffCommand(int32_t iIndex, const std::string& iValue) override;
  void SendPacket(uint32_t iID, const std::string& iData) override;
  void SetMonitorChannel(uint8_t iNumber, uint16_t iLeft, uint16_t iRight) override;
  void SetPFL(uint16_t iChannel, bool iValue, bool iAutoMute) override;
  void SetAllPFLOff() override;
  void SetFaderOn(uint16_t iChannel, bool iValue) override;
  void SetLogic(uint16_t iAddress, bool iValue) override;
  void RequestLogic(uint16_t iAddress) override;

  bool GetRM3200DMode();
  void SetRM3200DMode(bool iValue);
  // Bytes from the console's serial line (the remote's queue; tests feed it).
  void SerialReceived(const std::string& iBytes);
  bool IsTCPConnected() const { return fLink && fLink->IsConnected(); }
  TTcpLink* Link() { return fLink.get(); }

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

 private:
  void ProcessPacket(const TDHDPacket& iPacket);
  void TCPReceived(const std::string& iBytes);
  void ExecuteDirect(const std::string& iCommand);
  template <class T>
  void SetValue(T& ioField, const T& iValue, uint32_t iBits);

  TCommunicationMode fCommunicationMode = cmSerial;
  std::string fSerialPort = "COM1";
  std::string fHostname;
  uint16_t fTCPPort = 2008;
  std::vector<std::string> fLogicOnCommand, fLogicOffCommand;
  int32_t fVTPlayerAChannel = 0, fVTPlayerBChannel = 0, fVTMicChannel = 0;
  bool fRM3200DMode = false;
  TRef<IVTModule> fVTModule;

  TRemoteSerialPort fSerial;

  std::mutex fReceiveLock;  // the readers
  TDHDSerialReader fSerialReader;
  TDHDTcpReader fTCPReader;
  std::unique_ptr<TTcpLink> fLink;
};

class TRM4200DRemote : public TBaseRM4200DRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRM4200DRemote, .ID = "RM4200D", .Description = "DHD RM4200D/Series 52");
  using TBaseRM4200DRemote::TBaseRM4200DRemote;
};

}  // namespace tessaron
