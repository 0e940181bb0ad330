/*
 * Drives a K8055 board from one poll thread and turns its input changes into commands. Callers on
 * other threads do not touch the board: the output methods put entries in a queue under fQueueLock
 * and wake the thread, which carries them out before each reading of the inputs. PollThreadProc
 * works with a board object from CreateK8055Library, either the hidapi class here or one from an
 * installed maker. A board error ends the inner loop, and the outer loop starts afresh with a new
 * object after a delay.
 */
#include "remotes/K8055Remote.h"

#include <atomic>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "remotes/HidBoards.h"

namespace tessaron {

namespace {

// Atomic because poll threads load it while another thread may store a new maker; a change takes
// effect at the next attempt to open a board.
std::atomic<TK8055LibraryMaker> gK8055Maker{nullptr};

// Keeps iInput - 1 within the five rows of fCommands; callers check before they index.
void CheckInput(int32_t iInput) {
  if (iInput < 1 || iInput > 5) throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iInput)}));
}

// The board's reports: 8 bytes.  In: byte 0 the inputs (in the board's own
// bit order), out: command 5, the digital outputs, the two analogue outputs.
class THidK8055 : public IK8055Library {
 public:
  int32_t OpenDevice(int32_t iAddress) override {
    // A matching board that cannot be opened does not end the search; the next match is tried.
    for (const THidDeviceInfo& d : HidSystem().Devices())
      if (d.Vendor == 0x10CF && d.Product == 0x5500 + iAddress)
        if ((fDevice = HidSystem().Open(d.Path))) return iAddress;
    return -1;
  }
  void SetCurrentDevice(int32_t) override {}
  void CloseDevice() override { fDevice.reset(); }
  int32_t ReadAllDigital() override {
    if (!fDevice) throw EMessage(Translate("The board is not open"));
    uint8_t in[8] = {};
    // The board answers every few milliseconds; the newest report counts.
    int32_t got = fDevice->Read(in, sizeof in, 100);
    // Reads without waiting until the backlog is empty, so that in holds the newest report. A
    // failure here still returns the report already held.
    while (got > 0) {
      uint8_t next[8];
      const int32_t more = fDevice->Read(next, sizeof next, 0);
      if (more <= 0) break;
      std::copy(next, next + 8, in);
    }
    if (got < 0) throw EMessage(Translate("The board went away"));
    // No report within the time-out is no reading: the inputs are as they were.
    if (got == 0) return fInputs;
    // Bits 4 and 5 become inputs 1 and 2, bit 0 becomes input 3, bits 6 and 7 become inputs 4 and
    // 5. For 0x41 the three terms are 0, 0x04 and 0x08, so the result 0x0C means inputs 3 and 4
    // are on.
    fInputs = ((in[0] >> 4) & 0x03) | ((in[0] << 2) & 0x04) | ((in[0] >> 3) & 0x18);
    return fInputs;
  }
  // Channel 1 is bit 0 and channel 8 bit 7. The board takes all eight outputs at once, so the new
  // bit is merged into the remembered fOutputs: 0x01 with channel 3 gives 0x05.
  void SetDigitalChannel(int32_t iChannel) override { Write(uint8_t(fOutputs | (1u << ((iChannel - 1) & 7)))); }
  void ClearDigitalChannel(int32_t iChannel) override { Write(uint8_t(fOutputs & ~(1u << ((iChannel - 1) & 7)))); }
  void ClearAllDigital() override { Write(0); }

 private:
  void Write(uint8_t iOutputs) {
    if (!fDevice) throw EMessage(Translate("The board is not open"));
    fOutputs = iOutputs;
    // The leading 0 is the report ID, followed by the eight report bytes.
    if (!fDevice->Write({0, 5, fOutputs, 0, 0, 0, 0, 0, 0})) throw EMessage(Translate("The board went away"));
  }
  std::unique_ptr<IHidDevice> fDevice;
  uint8_t fOutputs = 0;
  int32_t fInputs = 0;
};

}  // namespace

std::unique_ptr<IK8055Library> CreateK8055Library() {
  if (TK8055LibraryMaker maker = gK8055Maker.load()) return maker();
  return std::make_unique<THidK8055>();
}

void SetK8055LibraryMaker(TK8055LibraryMaker iMaker) { gK8055Maker.store(iMaker); }

int32_t TK8055Remote::GetDeviceAddress() { return GetLocked(fDeviceAddress); }
void TK8055Remote::SetDeviceAddress(int32_t iValue) { SetLockedInteger(fDeviceAddress, iValue, 0xFFFFFFFFu); }
int32_t TK8055Remote::GetUpdateInterval() { return GetLocked(fUpdateInterval); }
void TK8055Remote::SetUpdateInterval(int32_t iValue) { SetLockedInteger(fUpdateInterval, iValue, 0xFFFFFFFFu); }

std::string TK8055Remote::GetCommand(int32_t iInput, bool iState) {
  CheckInput(iInput);
  TReadScope read(*this);
  return fCommands[iInput - 1][iState ? 1 : 0];
}

void TK8055Remote::SetCommand(int32_t iInput, bool iState, const std::string& iValue) {
  CheckInput(iInput);
  TUpdateScope update(*this);
  std::string& command = fCommands[iInput - 1][iState ? 1 : 0];
  if (command == iValue) return;
  command = iValue;
  fChanged |= 0xFFFFFFFFu;
}

void TK8055Remote::ClearDigitalChannel(int32_t iChannel) { EnqueueCommand(ctClearDigital, iChannel); }
void TK8055Remote::ClearAllDigital() { EnqueueCommand(ctClearAllDigital, 0); }
void TK8055Remote::SetDigitalChannel(int32_t iChannel) { EnqueueCommand(ctSetDigital, iChannel); }

// Entries stay queued while the remote is inactive or the board is missing, and are carried out
// once a board is open. The queue lock is released before the remote's lock is taken, so the two
// are not held together here.
void TK8055Remote::EnqueueCommand(TPendingCommandType iType, int32_t iChannel) {
  {
    std::lock_guard lock(fQueueLock);
    fPendingCommands.push_back({iType, iChannel});
  }
  // The thread lives as long as the remote is active; the queue waits otherwise.
  TReadScope read(*this);
  if (fPollThread) fPollThread->SignalEvent();
}

TRef<IConfigValues> TK8055Remote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteInteger("DeviceAddress", fDeviceAddress);
  values->WriteInteger("UpdateInterval", fUpdateInterval);
  // Unlike the numbers, which keep their present value when a key is missing, a missing command
  // loads as empty. State 1 of input 3 is "Port3on".
  for (int input = 1; input <= 5; ++input)
    for (int state = 0; state < 2; ++state)
      values->WriteString("Port" + std::to_string(input) + (state ? "on" : "off"), fCommands[input - 1][state]);
  return values;
}

void TK8055Remote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  fDeviceAddress = iValues->ReadInteger("DeviceAddress", fDeviceAddress);
  fUpdateInterval = iValues->ReadInteger("UpdateInterval", fUpdateInterval);
  for (int input = 1; input <= 5; ++input)
    for (int state = 0; state < 2; ++state)
      fCommands[input - 1][state] = iValues->ReadString("Port" + std::to_string(input) + (state ? "on" : "off"), "");
}

void TK8055Remote::DoActivate() {
  fPollThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { PollThreadProc(iControl); }, "K8055 poll");
  // Counted: the first look for the board is due now, and its retry delay is
  // measured from the clock's time when it has looked, not from a later one.
  fPollThread->StartCounted();
}

void TK8055Remote::DoDeactivate() {
  // Told to stop, woken and waited for; it reads nothing of the remote under its lock.
  fPollThread.reset();
}

void TK8055Remote::PollThreadProc(TThreadControl& iControl) {
  // What the thread needs, read once: a changed setting restarts it.
  int32_t address, interval;
  std::string commands[5][2];
  {
    TReadScope read(*this);
    address = fDeviceAddress;
    interval = fUpdateInterval;
    for (int i = 0; i < 5; ++i)
      for (int s = 0; s < 2; ++s) commands[i][s] = fCommands[i][s];
  }
  // Without an instance there is no controller: outputs still work, but input changes run nothing.
  TRef<IRemoteController> controller = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>();
  std::string lastError;
  while (!iControl.Terminated()) {
    std::unique_ptr<IK8055Library> board = CreateK8055Library();
    try {
      const int32_t opened = board->OpenDevice(address);
      if (opened != address)
        throw EMessage(FormatMessageText("OpenDevice(%d): %d", {std::to_string(address), std::to_string(opened)}));
      if (!lastError.empty()) Log(lcInfo, FormatMessageText(Translate("K8055 board %d is back"), {std::to_string(address)}));
      lastError.clear();
      // A newly opened board is compared with all inputs off, so inputs already on run their "on"
      // command at the first reading, after a reconnection too.
      int32_t previous = 0;
      try {
        while (!iControl.Terminated()) {
          for (;;) {
            TPendingCommand command;
            {
              std::lock_guard lock(fQueueLock);
              if (fPendingCommands.empty()) break;
              // The entry is copied out under the lock and carried out after it, so callers adding
              // commands do not wait for the board.
              command = fPendingCommands.front();
              fPendingCommands.pop_front();
            }
            if (command.CommandType == ctSetDigital)
              board->SetDigitalChannel(command.Channel);
            else if (command.CommandType == ctClearDigital)
              board->ClearDigitalChannel(command.Channel);
            else
              board->ClearAllDigital();
          }
          const int32_t inputs = board->ReadAllDigital();
          for (int input = 0; input < 5; ++input) {
            const bool now = inputs & (1 << input);
            // With previous 0x01 and inputs 0x02, input 1 runs commands[0][0] and input 2 runs
            // commands[1][1].
            if (now != bool(previous & (1 << input)) && controller) controller->ExecuteCommand(commands[input][now ? 1 : 0]);
          }
          previous = inputs;
          // A negative interval counts as 0; converted directly, -1 would become a wait of
          // 4294967295.
          iControl.WaitForEvent(uint32_t(std::max(interval, 0)));
        }
      } catch (...) {
        // Closes the board on an error as well, then passes the exception on to the outer handler,
        // which logs it and waits.
        board->SetCurrentDevice(address);
        board->CloseDevice();
        throw;
      }
      board->SetCurrentDevice(address);
      board->CloseDevice();
    } catch (const std::exception& e) {
      // Said once; then the board is looked for again after the delay.
      if (e.what() != lastError) Log(lcError, FormatMessageText("K8055 error: %s", {e.what()}));
      // Kept until a board opens again, which logs its return and clears the text; the same error
      // is then logged anew if it recurs.
      lastError = e.what();
      iControl.WaitForEvent(K8055RetryDelay);
    }
  }
}

}  // namespace tessaron
