// Three more consoles that turn their state into text commands:
// - TDMAXRemote ("DMAX"): a Barth D.MAX on a serial port.  It learns which
//   input channel each of its 12 faders carries and issues the commands
//   configured per input channel for GO (fader start), PFL, NEXT and level;
//   it can send the GO lights back.
// - TQuentaRemote ("Quenta"): a Quenta console's channel switches and
//   on-air signals, three-byte messages on a serial port.
// - TTCPAxiaRemote ("AxiaTCPClient"): the GPIO ports of an Axia node over
//   TCP; a pin going high or low issues the command of that port, pin and level.
// Receive state has a lock of its own (one per port); commands are issued
// after it is released.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/EnumTypes.h"
#include "remotes/BaseRemote.h"
#include "remotes/ConsoleFrames.h"
#include "remotes/SerialRemote.h"
#include "remotes/TcpLink.h"

namespace tessaron {

TESSARON_ENUM(TDMAXKey, "dk", dkFader, dkPFL, dkNext);
constexpr int32_t DMAX_INPUT_MIN = 1;
constexpr int32_t DMAX_INPUT_MAX = 32;

class IDMAXRemote : public virtual IBaseComPortRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8B3C5D7E-1F20-4A3B-9C4D-5E6F7A8B9C02}");
  virtual std::string GetCommand(TDMAXKey iKey, uint8_t iChannel, bool iStatus) = 0;
  virtual void SetCommand(TDMAXKey iKey, uint8_t iChannel, bool iStatus, const std::string& iValue) = 0;
  virtual std::string GetVolumeCommand(uint8_t iChannel) = 0;
  virtual void SetVolumeCommand(uint8_t iChannel, const std::string& iValue) = 0;
  virtual uint8_t GetChannelOfFader(uint8_t iFader) = 0;
  virtual void SetGoStatus(uint8_t iFader, bool iStatus) = 0;
};

// "$VALUE" and "$DB" of a level command filled in for iLevel.
std::string DMAXLevelCommand(const std::string& iCommand, uint16_t iLevel);

class TDMAXRemote : public TBaseComPortRemote, public virtual IDMAXRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDMAXRemote, .ID = "DMAX", .Description = "Barth D.MAX Serial Interface");
  explicit TDMAXRemote(const TRef<IInstanceData>& iInstance);
  std::string GetPort() override { return TBaseComPortRemote::GetPort(); }
  void SetPort(const std::string& iValue) override { TBaseComPortRemote::SetPort(iValue); }
  std::string GetCommand(TDMAXKey iKey, uint8_t iChannel, bool iStatus) override;
  void SetCommand(TDMAXKey iKey, uint8_t iChannel, bool iStatus, const std::string& iValue) override;
  std::string GetVolumeCommand(uint8_t iChannel) override;
  void SetVolumeCommand(uint8_t iChannel, const std::string& iValue) override;
  uint8_t GetChannelOfFader(uint8_t iFader) override;
  // Stores the GO state and sends the lights of all 12 faders, as one step
  // under the port's state lock, so two callers never lose each other's state.
  void SetGoStatus(uint8_t iFader, bool iStatus) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DataReceived(const std::string& iBytes) override;

 private:
  void ActOn(const std::string& iBody, std::vector<std::string>& ioCommands);
  std::string Command(TDMAXKey iKey, uint8_t iChannel, bool iStatus);
  uint16_t GoMask() const;

  std::vector<std::array<std::string, 2>> fCommands[3];
  std::vector<std::string> fVolumeCommands;
  std::mutex fStateLock;  // what the console reported, and the GO lights
  TDMAXFrameReader fReader;
  std::array<uint8_t, 12> fInputRouter{};
  std::array<uint16_t, 12> fVolume{};
  std::array<bool, 12> fGoStatus{}, fPFLStatus{}, fNextStatus{};
};

class IQuentaRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8B3C5D7E-1F20-4A3B-9C4D-5E6F7A8B9C03}");
  virtual std::string GetPort() = 0;
  virtual void SetPort(const std::string& iValue) = 0;
  virtual std::string GetChannelCommand(int32_t iChannel, bool iState) = 0;
  virtual void SetChannelCommand(int32_t iChannel, bool iState, const std::string& iValue) = 0;
  virtual std::string GetOnAirCommand(int32_t iSignal, bool iState) = 0;
  virtual void SetOnAirCommand(int32_t iSignal, bool iState, const std::string& iValue) = 0;
};

class TQuentaRemote : public TBaseRemote, public virtual IQuentaRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TQuentaRemote, .ID = "Quenta", .Description = "Vantor Quenta");
  using TBaseRemote::TBaseRemote;
  std::string GetPort() override;
  void SetPort(const std::string& iValue) override;
  std::string GetChannelCommand(int32_t iChannel, bool iState) override;
  void SetChannelCommand(int32_t iChannel, bool iState, const std::string& iValue) override;
  std::string GetOnAirCommand(int32_t iSignal, bool iState) override;
  void SetOnAirCommand(int32_t iSignal, bool iState, const std::string& iValue) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  std::string fPort = "COM1";
  std::string fChannelCommands[16][2];
  std::string fOnAirCommands[2][2];
  TRemoteSerialPort fSerial;
  std::mutex fReaderLock;
  TQuentaReader fReader;
};

// 24 ports of 5 pins (1 "ON", 2 "OFF", 3 "PREV", 4 "START", 5 "STOP"), a
// command for low and for high each: [port - 1][pin - 1][high].
using TAxiaEvents = std::array<std::array<std::array<std::string, 2>, 5>, 24>;
std::string GetAxiaPinName(int32_t iPin);

class IAxiaRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8B3C5D7E-1F20-4A3B-9C4D-5E6F7A8B9C04}");
  virtual TAxiaEvents GetEvents() = 0;
  virtual void SetEvents(const TAxiaEvents& iValue) = 0;
};

class ITCPAxiaRemote : public virtual IAxiaRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8B3C5D7E-1F20-4A3B-9C4D-5E6F7A8B9C05}");
  virtual std::string GetHost() = 0;
  virtual void SetHost(const std::string& iValue) = 0;
  virtual int32_t GetPort() = 0;
  virtual void SetPort(int32_t iValue) = 0;
};

class TTCPAxiaRemote : public TBaseRemote, public virtual ITCPAxiaRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTCPAxiaRemote, .ID = "AxiaTCPClient", .Description = "Axia GPIO TCP/IP Direct Interface");
  using TBaseRemote::TBaseRemote;
  TAxiaEvents GetEvents() override;
  void SetEvents(const TAxiaEvents& iValue) override;
  std::string GetHost() override;
  void SetHost(const std::string& iValue) override;
  int32_t GetPort() override;
  void SetPort(int32_t iValue) override;
  TTcpLink* Link() { return fLink.get(); }
  // Text from the node (the receive thread; tests feed it).
  void Received(const std::string& iBytes);

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void DoActivate() override;
  void DoDeactivate() override;

 private:
  TAxiaEvents fEvents;
  std::string fHost = "127.0.0.1";
  int32_t fPort = 93;
  std::mutex fLineLock;
  TAxiaLineReader fLines;
  std::unique_ptr<TTcpLink> fLink;
};

}  // namespace tessaron
