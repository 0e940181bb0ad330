// TIOWarriorRemote ("IOWarrior"): an IO-Warrior USB I/O board (HID, through
// hidapi).  A pin pulled to ground runs its "On%d" command, a pin going high
// again its "Off%d" command (pins from 0, in ascending order within one
// report); scripts pull pins to ground or release them with SetPort.  Pins
// with a command stay released on every write.  The board is chosen by its
// serial number; an unplugged board is reported once and taken again when
// it is back.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remotes/BaseRemote.h"
#include "remotes/DeviceWatch.h"
#include "remotes/HidBoards.h"

namespace tessaron {

class IIOWarriorRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0665D9F3-5D6E-4397-B399-883954B0EB16}");
  // True when pin iPort (0 to 55) is at ground.
  virtual bool GetPort(int32_t iPort) = 0;
  // iValue true pulls the pin to ground, false releases it; then writes the
  // pins to the board.  Fails on an inactive remote.
  virtual void SetPort(int32_t iPort, bool iValue) = 0;
  virtual std::string GetSerial() = 0;
  virtual void SetSerial(const std::string& iValue) = 0;
  virtual std::vector<std::string> GetPortOn() = 0;
  virtual std::vector<std::string> GetPortOff() = 0;
  virtual void SetPortCommands(const std::vector<std::string>& iOn, const std::vector<std::string>& iOff) = 0;
};

// The input report length (report ID included) of a supported board's I/O
// interface, 0 for other devices.
int32_t IOWarriorReportLength(const THidDeviceInfo& iDevice);

// The pins of a board: last known levels and the commands their changes run.
class TIOWarriorPins {
 public:
  // iLength: the input report length; the lists: commands per pin.
  void Setup(int32_t iLength, const std::vector<std::string>& iOn, const std::vector<std::string>& iOff);
  // One input report's I/O bytes: the commands of the pins that changed, in pin order.
  std::vector<std::string> Received(const uint8_t* iBytes, size_t iCount);
  // The output report: report ID 0, then the levels with every commanded pin released.
  std::vector<uint8_t> Report() const;
  bool Get(int32_t iPin) const;
  void Set(int32_t iPin, bool iGround);

 private:
  std::vector<uint8_t> fBits;
  std::vector<uint8_t> fMask;
  std::vector<std::string> fOn, fOff;
};

class TIOWarriorRemote : public TBaseRemote, public virtual IIOWarriorRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TIOWarriorRemote, .ID = "IOWarrior", .Description = "IO-Warrior");
  using TBaseRemote::TBaseRemote;

  bool GetPort(int32_t iPort) override;
  void SetPort(int32_t iPort, bool iValue) override;
  std::string GetSerial() override;
  void SetSerial(const std::string& iValue) override;
  std::vector<std::string> GetPortOn() override;
  std::vector<std::string> GetPortOff() override;
  void SetPortCommands(const std::vector<std::string>& iOn, const std::vector<std::string>& iOff) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  std::string DoGetCaption() override;
  void DoActivate() override;
  void DoDeactivate() override;

 private:
  // The board of the serial number, or an empty path.
  THidDeviceInfo FindBoard();
  void Run();

  std::string fSerial;
  std::vector<std::string> fPortOn, fPortOff;
  // Shared by the board's thread and SetPort; held only to read or change
  // the pins and the device, never while the board is written to or read.
  std::mutex fIOLock;
  // Taken by SetPort alone, around taking its report and writing it: the
  // reports reach the board in the order the pins changed, while the
  // board's thread and GetPort never wait for a write.
  std::mutex fWriteLock;
  TIOWarriorPins fPins;
  std::shared_ptr<IHidDevice> fDevice;
  THidDeviceInfo fBoard;
  std::string fCaption;
  std::unique_ptr<TDeviceWatch> fWatch;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

}  // namespace tessaron
