// Game controllers, USB I/O boards and mixer actions, each on a device
// layer the test plays: buttons, pins, inputs and mixer lines.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <future>
#include <mutex>

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "framework/VirtualClock.h"
#include "remotes/DeviceRemoteForms.h"
#include "remotes/MixerActions.h"
#include "remotes/RemoteTestSupport.h"

namespace tessaron::test {
namespace {

// Polls for up to 4000 times 5 ms, 20 seconds of real time, also when a test runs on a virtual
// clock. The condition is evaluated once more at the end and decides the result, so it must bear
// being called again after it was true.
bool WaitFor(const std::function<bool()>& iDone) {
  for (int i = 0; i < 4000 && !iDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return iDone();
}

// ---- game controllers ----------------------------------------------------------

class TFakeControllers : public IGameControllerSystem {
 public:
  // An open controller keeps the two handlers it was given and reports its own end to the fake.
  struct TOpen : IGameController {
    TOpen(TFakeControllers& iOwner, TButtonHandler iButton, TStateHandler iState)
        : Owner(iOwner), Button(std::move(iButton)), State(std::move(iState)) {}
    // Takes the fake's lock, so it waits for a handler that is running through Button or Present,
    // and after it no handler of this object is called.
    ~TOpen() override {
      std::lock_guard lock(Owner.fLock);
      Owner.fOpen = nullptr;
    }
    TFakeControllers& Owner;
    TButtonHandler Button;
    TStateHandler State;
  };
  std::vector<TGameControllerInfo> Controllers() override { return {{"{0001-PAD}", "Pad", 12}}; }
  // The caller owns the controller, while the fake keeps a plain pointer that the destructor
  // clears again. One controller is tracked at a time.
  std::unique_ptr<IGameController> Open(const std::string& iID, TButtonHandler iOnButton, TStateHandler iOnState) override {
    if (iID != "{0001-PAD}") throw EMessage("Game controller " + iID + " not found");
    auto open = std::make_unique<TOpen>(*this, std::move(iOnButton), std::move(iOnState));
    std::lock_guard lock(fLock);
    fOpen = open.get();
    return open;
  }
  // The handler runs with the lock held, which keeps the controller alive during the call. A
  // handler must not close the controller or call back into the fake, since the mutex is not
  // recursive. With no controller open the press is lost.
  void Button(int32_t iButton, bool iDown) {
    std::lock_guard lock(fLock);
    if (fOpen) fOpen->Button(iButton, iDown);
  }
  // Reports the pad as gone or back with the text that the remote is expected to log; the
  // controller stays open meanwhile.
  void Present(bool iPresent) {
    std::lock_guard lock(fLock);
    if (fOpen) fOpen->State(iPresent, iPresent ? "Game controller Pad is back" : "Game controller Pad went away");
  }

 private:
  std::mutex fLock;
  // Not owned, null while no controller is open, guarded by fLock.
  TOpen* fOpen = nullptr;
};

TEST(JoystickRemoteTest, ButtonsRunTheirPressedAndReleasedCommandsInOrder) {
  TFakeControllers pads;
  // Set before the instance starts. The fake is declared before the instance and so outlives it.
  SetGameControllerSystem(&pads);
  TRemoteInstance remotes;
  // The commands count buttons from 1 and the fake counts them from 0, so Button(0) runs Down1.
  // Down33 lies past the 32 buttons a remote keeps.
  remotes.WriteConfig("remote", "[Remote0]\r\nType=Joystick\r\nJoystickID={0001-PAD}\r\nProductName=Pad\r\n"
                                "Down1=PLAYER 0-0 START\r\nUp1=PLAYER 0-0 STOP\r\nDown2=NEXT\r\nDown33=IGNORED\r\n");
  remotes.Start({ModuleOf<TWindowsJoystickModule>()});
  TRef<IRemote> remote = remotes.Remotes()->GetItem(0);
  EXPECT_EQ(remote->GetCaption(), "Joystick/Gamepad (Pad {0001-PAD})");
  remotes.Remotes()->SetActive(true);
  ASSERT_TRUE(remote->GetActive());
  TExecuteLog executed(remotes.Data());
  pads.Button(0, true);
  pads.Button(1, true);
  pads.Button(0, false);
  pads.Button(1, false);  // no command for releasing button 2
  // Four changes give three commands, in the order of the presses and releases.
  EXPECT_EQ(executed.Wait(3), (std::vector<std::string>{"PLAYER 0-0 START", "NEXT", "PLAYER 0-0 STOP"}));
  pads.Present(false);
  pads.Present(true);
  EXPECT_EQ(remotes.CountLogged("Joystick/Gamepad (Pad {0001-PAD}): Game controller Pad went away"), 1u);
  EXPECT_EQ(remotes.CountLogged("Joystick/Gamepad (Pad {0001-PAD}): Game controller Pad is back"), 1u);
  TRef<IJoystickRemote> joystick = Supports<IJoystickRemote>(remote);
  // The list has a place for each of the 32 buttons, whether it has a command or not.
  EXPECT_EQ(joystick->GetButtonDown().size(), 32u);
  // The entry for button 33 is dropped on loading and does not come back when the configuration is
  // written.
  EXPECT_FALSE(joystick->GetConfig()->IndexOfName("Down33") >= 0);
  // Without a controller named the activation fails.
  remotes.Remotes()->SetActive(false);
  joystick->SetGUID("");
  remote->SetActive(true);
  // The failure shows in the state that is read back; SetActive itself does not throw.
  EXPECT_FALSE(remote->GetActive());
  remotes.Stop();
  // Taken out after Stop, when no remote is left that could call the fake.
  SetGameControllerSystem(nullptr);
}

// ---- IO-Warrior ----------------------------------------------------------------

TEST(IOWarriorPinsTest, PinsToGroundRunOnAndBackHighRunOffInPinOrder) {
  // One place for each of 56 pins; empty ones have no command.
  std::vector<std::string> on(56), off(56);
  on[9] = "NINE ON";
  off[9] = "NINE OFF";
  on[2] = "TWO ON";
  on[3] = "THREE ON";
  TIOWarriorPins pins;
  // The report has three bytes, a leading 00 and two bytes of pins, as the result of Report shows
  // below.
  pins.Setup(3, on, off);
  // A pin pulled to ground reads as 0. FD is 1111 1101, so bit 1 of the second byte is low: pin 8
  // + 1 = 9.
  const uint8_t ground9[2] = {0xFF, 0xFD};
  EXPECT_EQ(pins.Received(ground9, 2), (std::vector<std::string>{"NINE ON"}));
  EXPECT_TRUE(pins.Get(9));
  const uint8_t high9[2] = {0xFF, 0xFF};
  // The same pin is back at 1, which is the change that runs its off command.
  EXPECT_EQ(pins.Received(high9, 2), (std::vector<std::string>{"NINE OFF"}));
  // F3 is 1111 0011, so pins 2 and 3 go low in one report and their commands come in pin order.
  const uint8_t both[2] = {0xF3, 0xFF};
  EXPECT_EQ(pins.Received(both, 2), (std::vector<std::string>{"TWO ON", "THREE ON"}));
  // Pins with a command stay released when a script pulls others down.
  pins.Set(0, true);
  pins.Set(2, true);
  // Pin 0 has no command and is pulled down, which turns FF into FE. Pin 2 has one, so its bit
  // stays 1 and the board can still report it as an input.
  EXPECT_EQ(pins.Report(), (std::vector<uint8_t>{0x00, 0xFE, 0xFF}));
  EXPECT_EQ(IOWarriorReportLength({"", 0x07C0, 0x1501, 0, ""}), 3);
  // Interface 1 of the same board takes no pin reports, which the length 0 tells.
  EXPECT_EQ(IOWarriorReportLength({"", 0x07C0, 0x1501, 1, ""}), 0);
  // The length of five goes with product 1500, here even under another vendor number.
  EXPECT_EQ(IOWarriorReportLength({"", 0x1234, 0x1500, 0, ""}), 5);
}

class TFakeHid : public IHidSystem {
 public:
  // The device holds no state of its own; queues, counters and flags are in the fake, so the test
  // and the remote's thread work on the same data.
  struct TDevice : IHidDevice {
    explicit TDevice(TFakeHid& iOwner) : Owner(iOwner) {}
    // Waits at most 20 ms for a report, whatever time-out the caller passes. It returns the number
    // of bytes copied, 0 if no report came and -1 once the board is gone.
    int32_t Read(uint8_t* oBuffer, size_t iSize, int32_t) override {
      std::unique_lock lock(Owner.fLock);
      // Counted before the wait, so reads that end without a report count as well.
      ++Owner.fReads;
      Owner.fChanged.wait_for(lock, std::chrono::milliseconds(20), [&] { return !Owner.fReports.empty() || Owner.fGone; });
      // Checked before the queue: reports still waiting when the board goes away are not
      // delivered.
      if (Owner.fGone) return -1;
      if (Owner.fReports.empty()) return 0;
      std::vector<uint8_t> report = Owner.fReports.front();
      Owner.fReports.erase(Owner.fReports.begin());
      // A report longer than the caller's buffer is cut to the buffer, and the rest of it is lost.
      std::copy_n(report.begin(), std::min(report.size(), iSize), oBuffer);
      return int32_t(std::min(report.size(), iSize));
    }
    bool Write(const std::vector<uint8_t>& iReport) override {
      std::unique_lock lock(Owner.fLock);
      // Counted before the wait, so a test can tell a write that has begun from one that is
      // finished. The wait below gives up the lock, and Read and Send go on working during a held
      // write.
      ++Owner.fWritesBegun;
      Owner.fChanged.notify_all();
      // A held board takes its report when let go (bounded: a test that
      // fails still ends).
      Owner.fChanged.wait_for(lock, std::chrono::seconds(30), [&] { return !Owner.fWritesHeld; });
      // Recorded after the wait, so Written stays empty as long as the board holds the report.
      Owner.fWritten.push_back(iReport);
      return true;
    }
    TFakeHid& Owner;
  };
  std::vector<THidDeviceInfo> Devices() override { return fDevices; }
  // One board by default. A test that needs another one replaces the list before it starts its
  // instance, because the list is read without the lock.
  std::vector<THidDeviceInfo> fDevices = {{"/dev/hidraw7", 0x07C0, 0x1501, 0, "0000ABCD"}};
  size_t Reads() {
    std::lock_guard lock(fLock);
    return fReads;
  }
  // The path is not looked at; whichever device is opened, it shares the one queue of reports.
  std::unique_ptr<IHidDevice> Open(const std::string&) override { return std::make_unique<TDevice>(*this); }
  // Queues one input report and wakes a waiting Read. Reports are delivered in the order they were
  // sent.
  void Send(std::vector<uint8_t> iReport) {
    std::lock_guard lock(fLock);
    fReports.push_back(std::move(iReport));
    fChanged.notify_all();
  }
  // There is no way back: from here on each Read returns -1.
  void Unplug() {
    std::lock_guard lock(fLock);
    fGone = true;
    fChanged.notify_all();
  }
  std::vector<std::vector<uint8_t>> Written() {
    std::lock_guard lock(fLock);
    return fWritten;
  }
  // Output reports wait in Write until LetWritesGo.
  void HoldWrites() {
    std::lock_guard lock(fLock);
    fWritesHeld = true;
  }
  // Wakes the writes that are waiting; they then record their reports.
  void LetWritesGo() {
    std::lock_guard lock(fLock);
    fWritesHeld = false;
    fChanged.notify_all();
  }
  size_t WritesBegun() {
    std::lock_guard lock(fLock);
    return fWritesBegun;
  }

 private:
  std::mutex fLock;
  // Shared by reads and writes, so it is signalled with notify_all and each waiter checks its own
  // condition again.
  std::condition_variable fChanged;
  std::vector<std::vector<uint8_t>> fReports;
  std::vector<std::vector<uint8_t>> fWritten;
  bool fGone = false;
  size_t fReads = 0;
  bool fWritesHeld = false;
  size_t fWritesBegun = 0;
};

TEST(IOWarriorRemoteTest, TheBoardOfTheSerialNumberRunsPinCommandsAndTakesOutputs) {
  TFakeHid hid;
  SetHidSystem(&hid);
  TRemoteInstance remotes;
  // The second remote asks for a serial number that no board in the fake has.
  remotes.WriteConfig("remote", "[Remote0]\r\nType=IOWarrior\r\nSerial=0000ABCD\r\nOn9=PLAYER 0-0 START\r\n"
                                "Off9=PLAYER 0-0 STOP\r\n[Remote1]\r\nType=IOWarrior\r\nSerial=OTHER\r\n");
  remotes.Start({ModuleOf<TIOWarriorModule>()});
  remotes.Remotes()->SetActive(true);
  TRef<IIOWarriorRemote> board = Supports<IIOWarriorRemote>(remotes.Remotes()->GetItem(0));
  ASSERT_TRUE(board->GetActive());
  // The only board has another serial number: not taken.
  EXPECT_FALSE(remotes.Remotes()->GetItem(1)->GetActive());
  EXPECT_EQ(remotes.CountLogged("Error (de-)activating object \"IO-Warrior (OTHER)\": IOWarrior device not found."), 1u);
  TExecuteLog executed(remotes.Data());
  // Pin 9 goes to ground and back, as in the pin test above.
  hid.Send({0xFF, 0xFD});
  hid.Send({0xFF, 0xFF});
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"PLAYER 0-0 START", "PLAYER 0-0 STOP"}));
  board->SetPort(0, true);
  EXPECT_TRUE(board->GetPort(0));
  // Pin 0 is low in the report that reached the board, and pin 9, which has commands, stays at 1.
  EXPECT_EQ(hid.Written().back(), (std::vector<uint8_t>{0x00, 0xFE, 0xFF}));
  // Pins count from 0 to 55.
  EXPECT_THROW(board->GetPort(56), ERangeError);
  hid.Unplug();
  // The remote notices the loss in its next read, on its own thread, so the log line is waited for
  // before the next call is made.
  ASSERT_TRUE(WaitFor([&] { return remotes.CountLogged("IO-Warrior (0000ABCD): the board went away") == 1; }));
  // Without a board an output is an error for the caller.
  EXPECT_THROW(board->SetPort(0, false), EMessage);
  remotes.Stop();
  SetHidSystem(nullptr);
}

// The write to the board must not hold a lock that reading the pins or handling a report needs.
// The test keeps one write waiting and does both meanwhile.
TEST(IOWarriorRemoteTest, ABoardSlowToTakeAnOutputStillRunsItsPinCommandsAndAnswersReaders) {
  TFakeHid hid;
  SetHidSystem(&hid);
  TRemoteInstance remotes;
  remotes.WriteConfig("remote", "[Remote0]\r\nType=IOWarrior\r\nSerial=0000ABCD\r\nOn9=PLAYER 0-0 START\r\n");
  remotes.Start({ModuleOf<TIOWarriorModule>()});
  remotes.Remotes()->SetActive(true);
  TRef<IIOWarriorRemote> board = Supports<IIOWarriorRemote>(remotes.Remotes()->GetItem(0));
  ASSERT_TRUE(board->GetActive());
  TExecuteLog executed(remotes.Data());
  // Declared outside the block: a future from std::async waits for its task when it is destroyed,
  // and the task can finish only after the writes are let go at the end of the block.
  std::future<void> setting;
  std::future<bool> reading;
  {
    // Let go however the test leaves this block, before the futures wait.
    struct TLetGo {
      TFakeHid& Hid;
      ~TLetGo() { Hid.LetWritesGo(); }
    } letGo{hid};
    hid.HoldWrites();
    // On a thread of its own, since the call does not return while the board holds the report.
    setting = std::async(std::launch::async, [&] { board->SetPort(0, true); });
    // Goes on once the write has really reached the board; before that, the reads below would
    // prove nothing.
    ASSERT_TRUE(WaitFor([&] { return hid.WritesBegun() == 1; }));
    // While the board holds the report: a pin it reports runs its command,
    // and the pins read at once.
    hid.Send({0xFF, 0xFD});
    EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"PLAYER 0-0 START"}));
    reading = std::async(std::launch::async, [&] { return board->GetPort(9); });
    // A GetPort that waits for the write would show as a time-out here instead of blocking the
    // test's own thread.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(reading.get());
    // The report is still held at this point, so the command and the answer above did come during
    // the write.
    EXPECT_TRUE(hid.Written().empty());
  }
  ASSERT_EQ(setting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Passes on an exception that SetPort may have thrown on its thread.
  setting.get();
  EXPECT_EQ(hid.Written(), (std::vector<std::vector<uint8_t>>{{0x00, 0xFE, 0xFF}}));
  remotes.Stop();
  SetHidSystem(nullptr);
}

// ---- K8055 ---------------------------------------------------------------------

struct TFakeK8055State {
  // Guards the members below, which the test and the board's thread both use.
  std::mutex Lock;
  bool Present = false;
  int32_t Inputs = 0;
  int32_t Opens = 0;
  // The calls in the order they came; opening is counted in Opens and not listed here.
  std::vector<std::string> Calls;
};
// The maker creates the library without arguments, so the fake finds its state through this
// pointer. It has to be set before the remotes start and may be cleared only after they have
// stopped.
TFakeK8055State* gK8055 = nullptr;

class TFakeK8055 : public IK8055Library {
 public:
  // Returns the address if the board is there and -1 if not, and counts the attempt in both cases.
  int32_t OpenDevice(int32_t iAddress) override {
    std::lock_guard lock(gK8055->Lock);
    ++gK8055->Opens;
    return gK8055->Present ? iAddress : -1;
  }
  void SetCurrentDevice(int32_t) override {}
  void CloseDevice() override { Call("close"); }
  // Adds its entry without the helper Call, because it already holds the lock and the mutex is not
  // recursive.
  int32_t ReadAllDigital() override {
    std::lock_guard lock(gK8055->Lock);
    gK8055->Calls.push_back("read");
    return gK8055->Inputs;
  }
  void SetDigitalChannel(int32_t iChannel) override { Call("set " + std::to_string(iChannel)); }
  void ClearDigitalChannel(int32_t iChannel) override { Call("clear " + std::to_string(iChannel)); }
  void ClearAllDigital() override { Call("clear all"); }

 private:
  void Call(const std::string& iCall) {
    std::lock_guard lock(gK8055->Lock);
    gK8055->Calls.push_back(iCall);
  }
};

// The board on HID: a read that times out (no report) changes no input.
TEST(K8055RemoteTest, AReadTimeOutIsNoReading) {
  TFakeHid hid;
  // Another board than the fake's default, and no library maker, so the remote reads the inputs
  // from HID reports itself.
  hid.fDevices = {{"/dev/hidraw3", 0x10CF, 0x5500, 0, ""}};
  SetHidSystem(&hid);
  SetK8055LibraryMaker(nullptr);
  TRemoteInstance remotes;
  remotes.WriteConfig("remote", "[Remote0]\r\nType=K8055\r\nUpdateInterval=0\r\nPort3on=ON AIR\r\nPort3off=OFF AIR\r\n");
  remotes.Start({ModuleOf<TVellemanModule>()});
  TExecuteLog executed(remotes.Data());
  remotes.Remotes()->SetActive(true);
  hid.Send({0x01, 0, 0, 0, 0, 0, 0, 0});  // input 3 closed
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"ON AIR"}));
  // Several reads without a report follow; input 3 stays on.
  const size_t reads = hid.Reads();
  // No report is queued, so these reads end without one. Had the remote taken such a read for a
  // reading of 0, input 3 would have gone off and run OFF AIR.
  ASSERT_TRUE(WaitFor([&] { return hid.Reads() >= reads + 5; }));
  EXPECT_EQ(executed.Commands(), (std::vector<std::string>{"ON AIR"}));
  hid.Send({0x00, 0, 0, 0, 0, 0, 0, 0});
  // A report that really carries 0 does switch the input off.
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"ON AIR", "OFF AIR"}));
  remotes.Remotes()->SetActive(false);
  remotes.Stop();
  SetHidSystem(nullptr);
}

// The board's thread waits on the virtual clock, so the retry delay and the 50 ms between two
// readings pass only when the test moves the clock.
TEST(K8055RemoteTest, AMissingBoardIsReportedOnceAndLookedForAgainAfterItsDelay) {
  TFakeK8055State state;
  // The state is declared before the instance and outlives its thread.
  gK8055 = &state;
  SetK8055LibraryMaker([] { return std::unique_ptr<IK8055Library>(new TFakeK8055()); });
  TVirtualClockScope clock;
  TRemoteInstance remotes;
  remotes.WriteConfig("remote", "[Remote0]\r\nType=K8055\r\nUpdateInterval=50\r\nPort3on=ON AIR\r\nPort3off=OFF AIR\r\n");
  remotes.Start({ModuleOf<TVellemanModule>()});
  remotes.Remotes()->SetActive(true);
  TRef<IK8055Remote> board = Supports<IK8055Remote>(remotes.Remotes()->GetItem(0));
  // A missing board does not make the activation fail; the remote stays active and goes on looking
  // for it.
  ASSERT_TRUE(board->GetActive());
  // Opens is written on the board's thread, so it is read under the lock.
  auto opens = [&] {
    std::lock_guard lock(state.Lock);
    return state.Opens;
  };
  ASSERT_TRUE(WaitFor([&] { return opens() == 1; }));
  // The thread has to be waiting for its delay before the clock moves, or the delay would begin
  // after the step.
  clock->WaitIdle();
  // Refused: no second try before the delay, one report for all tries.
  clock->Advance(K8055RetryDelay - 1);
  EXPECT_EQ(opens(), 1);
  // Completes the delay, and the second try comes.
  clock->Advance(1);
  ASSERT_TRUE(WaitFor([&] { return opens() == 2; }));
  clock->Advance(K8055RetryDelay);
  ASSERT_TRUE(WaitFor([&] { return opens() == 3; }));
  // Three tries have failed by now, with one line in the log.
  EXPECT_EQ(remotes.CountLogged("K8055 error: OpenDevice(0): -1"), 1u);
  // The board is there: the inputs are read every interval.
  TExecuteLog executed(remotes.Data());
  {
    std::lock_guard lock(state.Lock);
    state.Present = true;
    // Bit 2 is input 3, so its on command is due at the first reading.
    state.Inputs = 0x04;
  }
  clock->Advance(K8055RetryDelay);
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"ON AIR"}));
  EXPECT_EQ(remotes.CountLogged("K8055 board 0 is back"), 1u);
  // Three outputs queued in a row go out in order (the board's thread may
  // read its inputs between them: it wakes for the first), and a reading
  // follows the last.
  clock->WaitIdle();
  {
    std::lock_guard lock(state.Lock);
    // Forgets the opening phase, so the list holds what happens from here on.
    state.Calls.clear();
    state.Inputs = 0;
  }
  // The calls return after queueing; the board's thread carries them out.
  board->SetDigitalChannel(1);
  board->ClearDigitalChannel(2);
  board->ClearAllDigital();
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"ON AIR", "OFF AIR"}));
  // True when the list holds a "read" somewhere behind the "clear all". If the last output has not
  // gone out yet, the first search reaches the end and the result is false.
  const auto readAfterLastOutput = [&] {
    std::lock_guard lock(state.Lock);
    const auto last = std::find(state.Calls.begin(), state.Calls.end(), "clear all");
    return last != state.Calls.end() && std::find(last, state.Calls.end(), "read") != state.Calls.end();
  };
  clock->WaitIdle();
  // One update interval, which makes a reading due after the outputs.
  clock->Advance(50);
  ASSERT_TRUE(WaitFor(readAfterLastOutput));
  {
    std::lock_guard lock(state.Lock);
    std::vector<std::string> outputs;
    // The readings are left out, because their place between the outputs depends on timing; the
    // order of the outputs does not.
    for (const std::string& call : state.Calls)
      if (call != "read") outputs.push_back(call);
    EXPECT_EQ(outputs, (std::vector<std::string>{"set 1", "clear 2", "clear all"}));
  }
  // The board has five inputs, numbered from 1.
  EXPECT_THROW(board->GetCommand(6, true), ERangeError);
  remotes.Stop();
  SetK8055LibraryMaker(nullptr);
  // After Stop no thread is left that could use the pointer.
  gK8055 = nullptr;
}

// ---- mixer actions -----------------------------------------------------------------

class TFakeMixers : public IMixerSystem {
 public:
  int32_t MixerCount() override { return 1; }
  std::string ProductName(int32_t) override { return "Studio Card"; }
  // Two destinations whose source lists differ in length; a mixer number other than 0 has none.
  std::vector<TMixerDestination> Destinations(int32_t iMixer) override {
    if (iMixer != 0) return {};
    return {{"Playback", {"PCM", "Line", "Mic"}}, {"Capture", {"Line"}}};
  }
  // Notes the call before it answers, so an attempt on a missing mixer can be seen as well. The
  // result is false for those mixers.
  bool SetMute(int32_t iMixer, int32_t iDestination, int32_t iSource, bool iMute) override {
    Calls.push_back(std::to_string(iMixer) + "/" + std::to_string(iDestination) + "/" + std::to_string(iSource) +
                    (iMute ? " mute" : " unmute"));
    return iMixer == 0;
  }
  bool IsMuted(int32_t, int32_t, int32_t) override { return false; }
  // Reports failure, with both volumes set to 0 so that the caller has defined values.
  bool GetVolume(int32_t, int32_t, int32_t, int32_t& oLeft, int32_t& oRight) override {
    oLeft = oRight = 0;
    return false;
  }
  bool SetVolume(int32_t, int32_t, int32_t, int32_t, int32_t) override { return false; }
  std::vector<std::string> Calls;
};

TEST(MixerActionTest, MuteAndUnmuteReachTheLineAndAMissingMixerIsNoError) {
  TFakeMixers mixers;
  SetMixerSystem(&mixers);
  TRemoteInstance remotes;
  remotes.Start({ModuleOf<TWindowsMixerModule>()});
  // Source -1 stands for the whole destination. The last case names mixer 3, which does not exist:
  // the call is made, is refused, and the action still ends without an exception.
  struct TCase {
    bool Mute;
    int32_t Device, Destination, Source;
    const char* Call;
  } cases[] = {{true, 0, 0, -1, "0/0/-1 mute"}, {false, 0, 0, -1, "0/0/-1 unmute"}, {true, 0, 1, 0, "0/1/0 mute"},
               {true, 3, 0, 0, "3/0/0 mute"}};
  for (const TCase& c : cases) {
    // Both action types share the base class with the three numbers, so one loop serves them.
    TRef<TBaseMixerAction> action = c.Mute ? TRef<TBaseMixerAction>(CreateObject<TMuteMixerAction>(remotes.Data()))
                                           : TRef<TBaseMixerAction>(CreateObject<TUnmuteMixerAction>(remotes.Data()));
    action->SetDevice(c.Device);
    action->SetDestination(c.Destination);
    action->SetSource(c.Source);
    EXPECT_NO_THROW(action->Execute(-1, 0)) << c.Call;
    EXPECT_EQ(mixers.Calls.back(), c.Call);
    // The three numbers are stored with the action.
    TRef<TBaseMixerAction> copy = CreateObject<TMuteMixerAction>(remotes.Data());
    // What Save returns is loaded into a mute action in each case, also when it came from an
    // unmute action: the numbers are stored in the same way by both.
    copy->Load(action->Save(0));
    EXPECT_EQ(copy->GetSource(), c.Source);
    EXPECT_EQ(copy->GetDestination(), c.Destination);
  }
  remotes.Stop();
  SetMixerSystem(nullptr);
}

}  // namespace
}  // namespace tessaron::test

#include "../gui/GUITestSupport.h"

namespace tessaron::test {
namespace {

// F cannot be deduced and is named by the caller. It selects both the class that is created and
// the type of the result, so the static_cast fits what the factory made. The caller owns the form.
template <class F>
std::unique_ptr<F> NewDeviceForm(TRemoteInstance& iRemotes, const TRef<IInterface>& iObject) {
  return std::unique_ptr<F>(static_cast<F*>(
      TBaseConfigForm::CreateConfigForm(FormClassOf<F>(), nullptr, nullptr, iObject, iRemotes.Data())));
}

TEST(DeviceRemoteDialogsTest, EachDialogShowsItsDeviceAndSavesItsCommands) {
  TFakeControllers pads;
  TFakeHid hid;
  TFakeMixers mixers;
  SetGameControllerSystem(&pads);
  SetHidSystem(&hid);
  SetMixerSystem(&mixers);
  TRemoteInstance remotes;
  // The four remotes are never activated: the dialogs work on the stored configuration and ask the
  // fakes which devices exist.
  remotes.WriteConfig("remote", "[Remote0]\r\nType=Joystick\r\nJoystickID={0001-PAD}\r\nDown1=GO\r\n"
                                "[Remote1]\r\nType=IOWarrior\r\nSerial=0000ABCD\r\nOn3=THREE\r\n"
                                "[Remote2]\r\nType=K8055\r\nDeviceAddress=2\r\nPort2on=TWO\r\n"
                                "[Remote3]\r\nType=WMClient\r\nWindowName=Studio Client\r\nInput1_2=ON AIR\r\n");
  // Each type of remote needs its module, and the mixer module brings the action used at the end.
  remotes.Start({ModuleOf<TWindowsJoystickModule>(), ModuleOf<TIOWarriorModule>(), ModuleOf<TVellemanModule>(),
                 ModuleOf<TWMClientModule>(), ModuleOf<TWindowsMixerModule>()});
  {  // A controller with 12 buttons: 12 rows, 12 entries saved.
    auto form = NewDeviceForm<TJoystickRemoteConfigForm>(remotes, TRef<IInterface>(remotes.Remotes()->GetItem(0)));
    EXPECT_EQ(form->cbDevice->currentText(), "Pad");
    // The row count comes from the controller, 12 buttons, and not from the 32 places a remote
    // keeps.
    ASSERT_EQ(form->lvDown->rowCount(), 12);
    EXPECT_EQ(form->lvDown->Command(0), "GO");
    KeepReferenceImage(form->grab().toImage(), "joystick_dialog");
    form->OkClicked();
    // OK stores the rows of the dialog, so the list now has 12 entries.
    EXPECT_EQ(Supports<IJoystickRemote>(remotes.Remotes()->GetItem(0))->GetButtonDown().size(), 12u);
  }
  {  // IO-Warrior 24: 24 rows.
    auto form = NewDeviceForm<TIOWarriorRemoteConfigForm>(remotes, TRef<IInterface>(remotes.Remotes()->GetItem(1)));
    EXPECT_EQ(form->cbDevice->currentText(), "IO-Warrior24 (0000ABCD)");
    ASSERT_EQ(form->lvOn->rowCount(), 24);
    // Pins count from 0, so On3 is in row 3. The buttons above and the K8055 inputs below count
    // from 1, so Down1 is in row 0 and Port2on in row 1.
    EXPECT_EQ(form->lvOn->Command(3), "THREE");
    KeepReferenceImage(form->grab().toImage(), "iowarrior_dialog");
  }
  {
    auto form = NewDeviceForm<TK8055RemoteConfigForm>(remotes, TRef<IInterface>(remotes.Remotes()->GetItem(2)));
    EXPECT_EQ(form->udAddress->value(), 2);
    EXPECT_EQ(form->lvOn->Command(1), "TWO");
    KeepReferenceImage(form->grab().toImage(), "k8055_dialog");
    // Selecting row 4, input 5, puts the editor into the cell, where the next line looks for it.
    form->lvOff->SelectRow(4);
    // The text is typed and not confirmed; OK has to take it over from the open editor.
    qobject_cast<QComboBox*>(form->lvOff->cellWidget(4, 1))->setEditText("FIVE OFF");
    form->OkClicked();
    EXPECT_EQ(Supports<IK8055Remote>(remotes.Remotes()->GetItem(2))->GetCommand(5, false), "FIVE OFF");
  }
  {
    auto form = NewDeviceForm<TWMClientRemoteConfigForm>(remotes, TRef<IInterface>(remotes.Remotes()->GetItem(3)));
    form->edInput->setText("1");
    // Input 1 with value 2 is already in the list as Input1_2, so adding it must not make a second
    // row.
    form->edValue->setText("2");
    form->AddClicked();  // exists: selected
    EXPECT_EQ(form->lvMessages->rowCount(), 1);
    form->edValue->setText("3");
    form->AddClicked();
    EXPECT_EQ(form->lvMessages->rowCount(), 2);
    KeepReferenceImage(form->grab().toImage(), "wmclient_dialog");
    form->OkClicked();
    // The old message and the new one, 1 with value 3, are both stored.
    EXPECT_EQ(Supports<IWMClientRemote>(remotes.Remotes()->GetItem(3))->GetMessages()->GetCount(), 2);
  }
  {  // "(All channels)" stores -1; source 2 shows the third real source.
    TRef<TMuteMixerAction> action = CreateObject<TMuteMixerAction>(remotes.Data());
    action->SetSource(2);
    auto form = NewDeviceForm<TMixerActionConfigForm>(remotes, TRef<IInterface>(static_cast<IAction*>(action.get())));
    // The entry for all channels comes first in the box, so source n is shown at index n + 1, here
    // 2 + 1 = 3.
    EXPECT_EQ(form->cbSource->currentIndex(), 3);
    EXPECT_EQ(form->cbSource->itemText(0), "(All channels)");
    KeepReferenceImage(form->grab().toImage(), "mixer_action_dialog");
    // Choosing the first entry goes the other way: 0 - 1 = -1.
    form->cbSource->setCurrentIndex(0);
    form->OkClicked();
    EXPECT_EQ(action->GetSource(), -1);
  }
  remotes.Stop();
  SetGameControllerSystem(nullptr);
  SetHidSystem(nullptr);
  SetMixerSystem(nullptr);
}

// Configure and OK while the remote's device is unplugged: the device and its commands stay.
TEST(DeviceRemoteDialogsTest, OkWithTheDeviceUnpluggedKeepsTheDeviceAndItsCommands) {
  TFakeControllers pads;
  TFakeHid hid;
  SetGameControllerSystem(&pads);
  SetHidSystem(&hid);
  TRemoteInstance remotes;
  // Neither identifier is known to the fakes, so both devices count as unplugged.
  remotes.WriteConfig("remote", "[Remote0]\r\nType=Joystick\r\nJoystickID={0009-GONE}\r\nProductName=Old Pad\r\n"
                                "Down1=GO\r\nUp2=STOP\r\n"
                                "[Remote1]\r\nType=IOWarrior\r\nSerial=0000GONE\r\nOn3=THREE\r\nOff4=FOUR\r\n");
  remotes.Start({ModuleOf<TWindowsJoystickModule>(), ModuleOf<TIOWarriorModule>()});
  TRef<IJoystickRemote> joystick = Supports<IJoystickRemote>(remotes.Remotes()->GetItem(0));
  TRef<IIOWarriorRemote> board = Supports<IIOWarriorRemote>(remotes.Remotes()->GetItem(1));
  // Taken before the dialogs open, to be compared with the lists after OK.
  const std::vector<std::string> down = joystick->GetButtonDown(), up = joystick->GetButtonUp();
  const std::vector<std::string> on = board->GetPortOn(), off = board->GetPortOff();
  // With empty lists the comparisons below would hold even if OK had lost the commands.
  ASSERT_FALSE(down.empty());
  ASSERT_FALSE(on.empty());
  {
    auto form = NewDeviceForm<TJoystickRemoteConfigForm>(remotes, TRef<IInterface>(remotes.Remotes()->GetItem(0)));
    // Nothing is selected for the missing device. OK must not take that for a choice of no device.
    EXPECT_EQ(form->cbDevice->currentIndex(), -1);
    form->OkClicked();
  }
  // The identifier and the name are checked beside the commands, because the dialog stores them
  // from the same box.
  EXPECT_EQ(joystick->GetGUID(), "{0009-GONE}");
  EXPECT_EQ(joystick->GetProductName(), "Old Pad");
  EXPECT_EQ(joystick->GetButtonDown(), down);
  EXPECT_EQ(joystick->GetButtonUp(), up);
  {
    auto form = NewDeviceForm<TIOWarriorRemoteConfigForm>(remotes, TRef<IInterface>(remotes.Remotes()->GetItem(1)));
    EXPECT_EQ(form->cbDevice->currentIndex(), -1);
    form->OkClicked();
  }
  EXPECT_EQ(board->GetSerial(), "0000GONE");
  // Both lists are compared whole, so a list cut to the rows of an empty dialog would show here.
  EXPECT_EQ(board->GetPortOn(), on);
  EXPECT_EQ(board->GetPortOff(), off);
  remotes.Stop();
  SetGameControllerSystem(nullptr);
  SetHidSystem(nullptr);
}

}  // namespace
}  // namespace tessaron::test

#include <fcntl.h>
#include <linux/uinput.h>
#include <unistd.h>

namespace tessaron::test {
namespace {

// A game controller of the test's own through uinput, read by evdev.
TEST(EvdevGameControllerTest, AUinputGamepadsButtonsBecomeCommands) {
  const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // The device is often absent or closed to ordinary users, so the test is skipped and does not
  // fail.
  if (fd < 0) GTEST_SKIP() << "no /dev/uinput on this machine";
  ioctl(fd, UI_SET_EVBIT, EV_KEY);
  // The kernel takes the event type and the keys only before the device is created.
  for (int code : {BTN_SOUTH, BTN_EAST}) ioctl(fd, UI_SET_KEYBIT, code);
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = 0x1234;
  setup.id.product = 0x5678;
  // The process number keeps two runs at the same time apart, since the pad is found by its name
  // below.
  std::snprintf(setup.name, sizeof setup.name, "Remote test pad %d", int(getpid()));
  ASSERT_EQ(ioctl(fd, UI_DEV_SETUP, &setup), 0);
  ASSERT_EQ(ioctl(fd, UI_DEV_CREATE), 0);
  std::string id;
  // The input device appears some time after its creation, so the list is read again until it
  // holds the name. The lambda also stores the identifier that the configuration needs.
  ASSERT_TRUE(WaitFor([&] {
    for (const TGameControllerInfo& c : GameControllerSystem().Controllers())
      if (c.Name == setup.name) id = c.ID;
    return !id.empty();
  }));
  TRemoteInstance remotes;
  remotes.WriteConfig("remote", "[Remote0]\r\nType=Joystick\r\nJoystickID=" + id + "\r\nDown1=SOUTH\r\nUp2=EAST UP\r\n");
  remotes.Start({ModuleOf<TWindowsJoystickModule>()});
  remotes.Remotes()->SetActive(true);
  ASSERT_TRUE(remotes.Remotes()->GetItem(0)->GetActive());
  TExecuteLog executed(remotes.Data());
  auto send = [&](int iCode, int iValue) {
    // A key change and the SYN_REPORT that closes the packet go out in one write; evdev readers
    // take the events as complete at the SYN_REPORT.
    input_event events[2] = {};
    events[0].type = EV_KEY;
    events[0].code = uint16_t(iCode);
    events[0].value = iValue;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    [[maybe_unused]] ssize_t w = write(fd, events, sizeof events);
  };
  send(BTN_SOUTH, 1);
  send(BTN_SOUTH, 0);
  send(BTN_EAST, 1);
  send(BTN_EAST, 0);
  // Four changes give two commands: button 1 has one for pressing and button 2 one for releasing.
  // The other two changes have none.
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"SOUTH", "EAST UP"}));
  // The remote lets go of the pad before the device is removed, so the removal is not met as a
  // lost controller.
  remotes.Stop();
  ioctl(fd, UI_DEV_DESTROY);
  close(fd);
}

}  // namespace
}  // namespace tessaron::test
