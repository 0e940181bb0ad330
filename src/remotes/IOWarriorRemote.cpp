/*
 * Turns level changes on an IO-Warrior board into commands and writes pin levels back to it.
 * DoActivate opens the board and starts a thread, Run, which passes each input report to
 * TIOWarriorPins; that compares it with the last known levels and returns the commands to execute.
 * SetPort changes the same levels from the caller's thread. Levels and device pointer are shared
 * under fIOLock, and a null pointer makes Run look for the board again.
 */
#include "remotes/IOWarriorRemote.h"

#include "framework/SimpleThread.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "remotes/DeviceWatch.h"

namespace tessaron {

namespace {

constexpr int32_t MaxPins = 56;

// Checks against the widest board, not the one in use: on a 16-pin board pin 20 passes here, then
// Get gives false and Set ignores it.
void CheckPin(int32_t iPort) {
  if (iPort < 0 || iPort >= MaxPins) throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iPort)}));
}

}  // namespace

int32_t IOWarriorReportLength(const THidDeviceInfo& iDevice) {
  if (iDevice.Interface > 0) return 0;
  if (iDevice.Product == 0x1501 && iDevice.Vendor == 0x07C0) return 3;
  if (iDevice.Product == 0x1500) return 5;
  if (iDevice.Product == 0x1503) return 8;
  return 0;
}

// One byte of the length is the report ID, the rest hold eight pins each: 3 gives 16 pins, 5 gives
// 32 and 8 gives 56, which is MaxPins.
void TIOWarriorPins::Setup(int32_t iLength, const std::vector<std::string>& iOn, const std::vector<std::string>& iOff) {
  const size_t bytes = size_t(std::max(iLength - 1, 0));
  // Every pin starts as high, so one already at ground in the first report counts as a change and
  // runs its "On" command.
  fBits.assign(bytes, 0xFF);
  fMask.assign(bytes, 0);
  fOn = iOn;
  fOff = iOff;
  for (size_t pin = 0; pin < bytes * 8; ++pin)
    if ((pin < fOn.size() && !fOn[pin].empty()) || (pin < fOff.size() && !fOff[pin].empty()))
      fMask[pin / 8] |= uint8_t(1u << (pin % 8));
}

// A bit that falls to 0 takes its command from fOn, one that rises to 1 from fOff. When byte 1
// goes from 0xFF to 0xFB, bit 2 fell, so pin 1 * 8 + 2 = 10 yields fOn[10].
std::vector<std::string> TIOWarriorPins::Received(const uint8_t* iBytes, size_t iCount) {
  std::vector<std::string> commands;
  for (size_t i = 0; i < std::min(iCount, fBits.size()); ++i) {
    const uint8_t old = fBits[i], now = iBytes[i];
    if (old == now) continue;
    fBits[i] = now;
    for (size_t bit = 0; bit < 8; ++bit) {
      const uint8_t m = uint8_t(1u << bit);
      if ((old & m) == (now & m)) continue;
      const size_t pin = i * 8 + bit;
      const std::vector<std::string>& list = (now & m) ? fOff : fOn;
      if (pin < list.size() && !list[pin].empty()) commands.push_back(list[pin]);
    }
  }
  return commands;
}

std::vector<uint8_t> TIOWarriorPins::Report() const {
  std::vector<uint8_t> report(1, 0);
  // The mask goes into the copy sent, not into fBits, so Get still gives the level last received
  // or set.
  for (size_t i = 0; i < fBits.size(); ++i) report.push_back(uint8_t(fBits[i] | fMask[i]));
  return report;
}

// iPin must not be negative; the remote's methods call CheckPin first.
bool TIOWarriorPins::Get(int32_t iPin) const {
  const size_t byte = size_t(iPin) / 8;
  return byte < fBits.size() && !(fBits[byte] & (1u << (iPin % 8)));
}

void TIOWarriorPins::Set(int32_t iPin, bool iGround) {
  const size_t byte = size_t(iPin) / 8;
  if (byte >= fBits.size()) return;
  if (iGround)
    fBits[byte] = uint8_t(fBits[byte] & ~(1u << (iPin % 8)));
  else
    fBits[byte] = uint8_t(fBits[byte] | (1u << (iPin % 8)));
}

bool TIOWarriorRemote::GetPort(int32_t iPort) {
  CheckPin(iPort);
  std::lock_guard lock(fIOLock);
  return fPins.Get(iPort);
}

void TIOWarriorRemote::SetPort(int32_t iPort, bool iValue) {
  CheckPin(iPort);
  std::lock_guard write(fWriteLock);
  std::shared_ptr<IHidDevice> device;
  std::vector<uint8_t> report;
  {
    std::lock_guard lock(fIOLock);
    if (!fDevice) throw EMessage(Translate("The IO-Warrior remote is not active."));
    fPins.Set(iPort, iValue);
    // This second reference keeps the device alive during the write, even if Run clears or
    // replaces fDevice meanwhile.
    device = fDevice;
    report = fPins.Report();
  }
  // A board slow to take its report keeps neither its input nor a reader
  // of the pins waiting.
  device->Write(report);
}

std::string TIOWarriorRemote::GetSerial() { return GetLocked(fSerial); }

void TIOWarriorRemote::SetSerial(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fSerial == iValue) return;
  fSerial = iValue;
  ConfigValuesChanged();
}

std::vector<std::string> TIOWarriorRemote::GetPortOn() { return GetLocked(fPortOn); }
std::vector<std::string> TIOWarriorRemote::GetPortOff() { return GetLocked(fPortOff); }

void TIOWarriorRemote::SetPortCommands(const std::vector<std::string>& iOn, const std::vector<std::string>& iOff) {
  TUpdateScope update(*this);
  if (fPortOn == iOn && fPortOff == iOff) return;
  fPortOn = iOn;
  fPortOff = iOff;
  ConfigValuesChanged();
}

TRef<IConfigValues> TIOWarriorRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteString("Serial", fSerial);
  for (size_t i = 0; i < fPortOn.size(); ++i)
    if (!fPortOn[i].empty()) values->WriteString("On" + std::to_string(i), fPortOn[i]);
  for (size_t i = 0; i < fPortOff.size(); ++i)
    if (!fPortOff[i].empty()) values->WriteString("Off" + std::to_string(i), fPortOff[i]);
  return values;
}

void TIOWarriorRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  // A missing serial number keeps the present one, while both command lists are rebuilt, so no
  // earlier command survives a load.
  fSerial = iValues->ReadString("Serial", fSerial);
  fPortOn.assign(MaxPins, std::string());
  fPortOff.assign(MaxPins, std::string());
  for (int32_t i = 0; i < MaxPins; ++i) {
    fPortOn[size_t(i)] = iValues->ReadString("On" + std::to_string(i), "");
    fPortOff[size_t(i)] = iValues->ReadString("Off" + std::to_string(i), "");
  }
}

std::string TIOWarriorRemote::DoGetCaption() {
  return FormatMessageText("%s (%s)", {TBaseRemote::DoGetCaption(), fSerial});
}

THidDeviceInfo TIOWarriorRemote::FindBoard() {
  for (const THidDeviceInfo& device : HidSystem().Devices())
    if (IOWarriorReportLength(device) > 0 && device.Serial == fSerial) return device;
  return {};
}

void TIOWarriorRemote::DoActivate() {
  const THidDeviceInfo board = FindBoard();
  std::shared_ptr<IHidDevice> device = board.Path.empty() ? nullptr : std::shared_ptr<IHidDevice>(HidSystem().Open(board.Path));
  if (!device) throw EMessage(Translate("IOWarrior device not found."));
  {
    std::lock_guard lock(fIOLock);
    fPins.Setup(IOWarriorReportLength(board), fPortOn, fPortOff);
    fDevice = device;
  }
  // Run reads these members without a lock, so they must be set before the thread starts.
  fBoard = board;
  fCaption = DoGetCaption();
  fStop = false;
  fWatch = std::make_unique<TDeviceWatch>("/dev");
  fThread = std::thread([this] { Run(); });
}

void TIOWarriorRemote::DoDeactivate() {
  // The order matters: the flag is set before the wake-up so that the thread finds it, and the
  // thread is joined before the watch it may be waiting on is destroyed. fDevice is cleared last,
  // because Run takes a null device for an unplugged board.
  fStop = true;
  if (fWatch) fWatch->Wake();
  if (fThread.joinable()) fThread.join();
  fWatch.reset();
  std::lock_guard lock(fIOLock);
  fDevice = nullptr;
}

void TIOWarriorRemote::Run() {
  SetCurrentThreadName("IO-Warrior " + fBoard.Serial);
  uint8_t buffer[64];
  const size_t length = size_t(IOWarriorReportLength(fBoard) - 1);
  while (!fStop) {
    std::shared_ptr<IHidDevice> device;
    {
      std::lock_guard lock(fIOLock);
      device = fDevice;
    }
    if (!device) {
      // Gone: looked for again only when device nodes come or change.
      if (!fWatch->Wait()) break;
      // fPins is not set up again for a returning board, so pins that changed while it was away
      // run their commands with its first report.
      THidDeviceInfo board;
      for (const THidDeviceInfo& d : HidSystem().Devices())
        if (IOWarriorReportLength(d) > 0 && d.Serial == fBoard.Serial) board = d;
      std::shared_ptr<IHidDevice> again = board.Path.empty() ? nullptr : std::shared_ptr<IHidDevice>(HidSystem().Open(board.Path));
      if (again) {
        {
          std::lock_guard lock(fIOLock);
          fDevice = again;
        }
        // The system log is told after the lock: writing its file may take a while.
        LogTo(fInstance, lcInfo, fCaption + ": " + Translate("the board is back"));
      }
      continue;
    }
    // The time limit brings the loop back to fStop even when no pin changes.
    const int32_t got = device->Read(buffer, std::min(length, sizeof buffer), 250);
    if (got < 0) {
      {
        std::lock_guard lock(fIOLock);
        fDevice = nullptr;
      }
      LogTo(fInstance, lcWarning, fCaption + ": " + Translate("the board went away"));
      continue;
    }
    if (got == 0) continue;
    std::vector<std::string> commands;
    {
      std::lock_guard lock(fIOLock);
      commands = fPins.Received(buffer, size_t(got));
    }
    // Executed with fIOLock free: a command that led to GetPort or SetPort on this thread would
    // otherwise wait for a lock the thread itself holds.
    for (const std::string& command : commands) ExecuteCommand(command);
  }
}

}  // namespace tessaron
