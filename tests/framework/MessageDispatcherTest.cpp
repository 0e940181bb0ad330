/*
 * Checks how messages posted to a queue handle reach that queue's handler, on which thread, in
 * which order and what happens when the handler throws. Default, thread, GUI and direct queues are
 * covered, then the signals of a simple thread and the text form of a message. Handlers mostly
 * append to a log that the test thread waits on, and a last "fence" message shows that anything
 * posted earlier to the same dispatcher has been dealt with. Tests about time run on a virtual
 * clock that they advance by hand. Queues are declared after the locals their handlers capture, so
 * they are destroyed before them.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "framework/BaseMessage.h"
#include "framework/GUIMessageQueue.h"
#include "framework/MessageDispatcher.h"
#include "framework/MessageQueue.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/VirtualClock.h"
#include "support/Gate.h"
#include "support/TestInstance.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Builds a message with the fixed first argument 42, which shows up in the expected traces as
// 000000000000002A.
TRef<IBaseMessage> Msg(const std::string& iType, TVariantArray iData = {}) {
  return NewMessage(42, iType, std::move(iData));
}

// Waits (real time, bounded) until iCount threads wait on the virtual clock
// and the rest have settled. A waiter may step out of its wait for a moment
// (a post wakes it), so both are checked together and retried.
void WaitForSettledWaiters(TVirtualClock& iClock, int iCount) {
  for (int i = 0; i < 10000; ++i) {
    // The count is read again after WaitIdle because a waiter may have stepped out between the
    // first check and the idle state.
    if (iClock.WaitingThreads() >= iCount && iClock.WaitIdle(100) && iClock.WaitingThreads() >= iCount) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // FAIL leaves this helper but not the test that called it, which goes on with its next statement
  // after the failure is recorded.
  FAIL() << "fewer than " << iCount << " threads settled on the virtual clock";
}

std::string OSThreadName() {
  // Linux needs room for 16 bytes here, terminator included. The array starts zeroed, so the
  // returned text is terminated however short the name is.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Captures the debug trace and the error log of the message system.
class TCapturedLogs {
 public:
  // Both hooks hold a pointer to this object, so it must outlive whatever still logs. The tests
  // declare it before the instance, which makes it the last of the two to be destroyed. The
  // instance argument of the error hook is dropped: errors of all instances end up in one list.
  TCapturedLogs() {
    SetMessageDebugTrace([this](const std::string& t) { Add(fTrace, t); });
    SetMessageErrorLog([this](IInstanceData*, const std::string& t) { Add(fErrors, t); });
  }
  ~TCapturedLogs() {
    SetMessageDebugTrace(nullptr);
    SetMessageErrorLog(nullptr);
  }
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // adding lines.
  std::vector<std::string> Trace() {
    std::lock_guard g(fLock);
    return fTrace;
  }
  std::vector<std::string> Errors() {
    std::lock_guard g(fLock);
    return fErrors;
  }

 private:
  // Runs on whichever thread reports, the dispatch thread or a queue's own, hence the lock around
  // both lists.
  void Add(std::vector<std::string>& iTo, const std::string& iText) {
    std::lock_guard g(fLock);
    iTo.push_back(iText);
  }
  std::mutex fLock;
  std::vector<std::string> fTrace, fErrors;
};

}  // namespace

TEST(MessageDispatcher, DefaultQueueDeliversInPostingOrderOnDispatchThread) {
  auto instance = NewTestInstance();
  TMessageLog log;
  std::string threadName, osName;
  TDefaultMessageQueue queue(instance, "TTestOwner");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    threadName = CurrentThreadName();
    osName = OSThreadName();
    // The message is logged after the names are stored, so that the test, released by the fiftieth
    // entry, finds both names set.
    log.Add(m);
  });
  for (int i = 0; i < 50; ++i) instance->GetMessageDispatcher()->PostMessage(queue.GetHandle(), Msg("M" + std::to_string(i)));
  ASSERT_TRUE(log.WaitFor(50));
  auto types = log.Types();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(types[size_t(i)], "M" + std::to_string(i));
  EXPECT_EQ(threadName, "DispatchThread");
  EXPECT_EQ(osName, "DispatchThread");
}

TEST(MessageDispatcher, PostsToUnknownOrDeletedHandlesDisappear) {
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TMessageLog log;
  auto queue = std::make_unique<TDefaultMessageQueue>(instance, "TTestOwner");
  queue->SetOnMessage([&](const TRef<IBaseMessage>& m) { log.Add(m); });
  const TMessageHandle handle = queue->GetHandle();
  // Flipping one bit gives a value that differs from the queue's handle, whatever that handle is.
  dispatcher->PostMessage(handle ^ 0x40000000u, Msg("NOWHERE"));
  queue.reset();
  dispatcher->PostMessage(handle, Msg("GONE"));
  dispatcher->PostMessageDelayed(handle, 0, Msg("GONE_LATER"));
  // A queue made afterwards sees only its own messages.
  TDefaultMessageQueue other(instance, "TTestOwner");
  // Both handlers write to the same log, so a stray delivery to either queue would show up next to
  // FENCE.
  other.SetOnMessage([&](const TRef<IBaseMessage>& m) { log.Add(m); });
  dispatcher->PostMessage(other.GetHandle(), Msg("FENCE"));
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Types(), std::vector<std::string>{"FENCE"});
}

TEST(MessageDispatcher, DeleteQueueWaitsForItsRunningHandler) {
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TGate entered, release;
  std::atomic<bool> handlerDone{false};
  std::atomic<int> handled{0};
  auto queue = std::make_unique<TDefaultMessageQueue>(instance, "TTestOwner");
  queue->SetOnMessage([&](const TRef<IBaseMessage>&) {
    // The first call alone blocks on the gate. If WAITING were delivered by mistake, it would pass
    // straight through and raise the count to 2, which the last check catches.
    if (handled++ == 0) {
      entered.Open();
      release.Wait();
      handlerDone = true;
    }
  });
  dispatcher->PostMessage(queue->GetHandle(), Msg("FIRST"));
  dispatcher->PostMessage(queue->GetHandle(), Msg("WAITING"));
  // The deletion may start only once the handler is running. Otherwise the queue could be gone
  // before FIRST is dispatched, and there would be no handler to wait for.
  entered.Wait();

  std::atomic<bool> deleted{false};
  // The deletion needs its own thread: it blocks until the handler returns, and the handler
  // returns only after this test opens the release gate. Done on the test thread, it would hang.
  std::thread deleter([&] {
    queue.reset();
    // The handler has returned by the time the queue is gone.
    EXPECT_TRUE(handlerDone.load());
    deleted = true;
  });
  // Give the deleter every chance to return early if it did not wait.
  ClockSleep(50);
  EXPECT_FALSE(deleted.load());
  release.Open();
  deleter.join();
  EXPECT_TRUE(deleted.load());

  // The message that waited for the deleted queue is not delivered.
  TMessageLog log;
  TDefaultMessageQueue fence(instance, "TTestOwner");
  fence.SetOnMessage([&](const TRef<IBaseMessage>& m) { log.Add(m); });
  // WAITING was posted before FENCE, so once FENCE has arrived the dispatch thread has already
  // passed over it.
  dispatcher->PostMessage(fence.GetHandle(), Msg("FENCE"));
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(handled.load(), 1);
}

// A default queue's handler runs on the dispatch thread. If deleting the queue waited for the
// running handler there, the thread would wait for itself and the test would hang.
TEST(MessageDispatcher, HandlerDeletingItsOwnQueueDoesNotWait) {
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TMessageLog log;
  // A raw pointer, because the handler itself ends the queue's life and nothing else here deletes
  // it.
  auto* queue = new TDefaultMessageQueue(instance, "TTestOwner");
  queue->SetOnMessage([&](const TRef<IBaseMessage>& m) {
    delete queue;
    log.Add(m);
  });
  dispatcher->PostMessage(queue->GetHandle(), Msg("SELF_DELETE"));
  ASSERT_TRUE(log.WaitFor(1));
}

TEST(MessageDispatcher, DelayedMessagesLeaveInDueOrderOnVirtualTime) {
  // Comes before the instance so that the virtual clock outlives it.
  TVirtualClockScope clock;
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  std::mutex lock;
  std::vector<std::pair<std::string, uint64_t>> arrivals;
  TDefaultMessageQueue queue(instance, "TTestOwner");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    std::lock_guard g(lock);
    arrivals.emplace_back(m->GetMessageType(), GetTickCount64());
  });
  // Virtual time moves only through Advance, so the arrival times can be compared exactly: 100 and
  // 300 after this start, with no tolerance.
  const uint64_t start = GetTickCount64();
  dispatcher->PostMessageDelayed(queue.GetHandle(), 300, Msg("FIRST"));
  dispatcher->PostMessageDelayed(queue.GetHandle(), 100, Msg("SECOND"));
  dispatcher->PostMessageDelayed(queue.GetHandle(), 100, Msg("THIRD"));
  WaitForSettledWaiters(*clock, 2);  // the dispatch and the delay thread
  // One tick short of the earliest due time. The list is read right after the call, so the test
  // relies on Advance returning only when the threads it woke have settled again.
  clock->Advance(99);
  {
    // The lock is released before the next Advance, because the handler takes it while time moves
    // and would otherwise block the dispatch thread.
    std::lock_guard g(lock);
    EXPECT_TRUE(arrivals.empty());
  }
  // Reaches 100, where two messages are due together. They arrive in posting order, while FIRST,
  // posted before them but due at 300, stays behind.
  clock->Advance(1);
  {
    std::lock_guard g(lock);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0], std::make_pair(std::string("SECOND"), start + 100));
    EXPECT_EQ(arrivals[1], std::make_pair(std::string("THIRD"), start + 100));
  }
  clock->Advance(200);
  std::lock_guard g(lock);
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_EQ(arrivals[2], std::make_pair(std::string("FIRST"), start + 300));
}

TEST(MessageDispatcher, DelayZeroGoesThroughTheDelayThreadAndNegativeIsRefused) {
  TVirtualClockScope clock;
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TMessageLog log;
  TDefaultMessageQueue queue(instance, "TTestOwner");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) { log.Add(m); });
  EXPECT_THROW(dispatcher->PostMessageDelayed(queue.GetHandle(), -1, Msg("NEGATIVE")), EIntOverflow);
  dispatcher->PostMessageDelayed(queue.GetHandle(), 0, Msg("NOW"));
  // The clock is not advanced in this test, so a delay of zero has to count as due at the current
  // time.
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Types(), std::vector<std::string>{"NOW"});
}

TEST(MessageDispatcher, HandlerErrorsNeverStopDelivery) {
  TCapturedLogs logs;
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TMessageLog log;
  TDefaultMessageQueue queue(instance, "TTestOwner");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    // Logged before the throws, so failing messages count towards the three the test waits for.
    log.Add(m);
    if (m->GetMessageType() == "FAIL") throw std::runtime_error("broken handler");
    if (m->GetMessageType() == "USER") throw EMessage("X");
  });
  dispatcher->PostMessage(queue.GetHandle(), Msg("FAIL", {int32_t(1)}));
  dispatcher->PostMessage(queue.GetHandle(), Msg("USER"));
  dispatcher->PostMessage(queue.GetHandle(), Msg("NEXT"));
  // NEXT is handled after the other two on the same thread, so its arrival means that their errors
  // have already been reported and both logs can be read.
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(log.Types(), (std::vector<std::string>{"FAIL", "USER", "NEXT"}));
  // The text of an EMessage goes to the error log, other exceptions to the debug trace. Comparing
  // the whole list also shows that "broken handler" did not end up here.
  EXPECT_EQ(logs.Errors(), std::vector<std::string>{"X"});
  bool traced = false;
  // Only the start and the end of the line are matched; what stands between "to " and the colon is
  // left open. The 00000001 is the message's single int32 value.
  for (const auto& t : logs.Trace())
    if (t.find("Exception in passing FAIL 000000000000002A 00000001 to ") == 0 &&
        t.find(": broken handler") != std::string::npos)
      traced = true;
  EXPECT_TRUE(traced);
}

TEST(MessageDispatcher, ThreadQueueRunsOnItsOwnThreadAndSurvivesErrors) {
  TCapturedLogs logs;
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TMessageLog log;
  std::string threadName, osName;
  TThreadMessageQueue queue(instance, "TLogger");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    threadName = CurrentThreadName();
    osName = OSThreadName();
    log.Add(m);
    if (m->GetMessageType() == "USER") throw EMessage("X");
    // An int is not derived from std::exception and has no text to offer, so the trace is expected
    // to say "unknown error".
    if (m->GetMessageType() == "FAIL") throw 17;
  });
  dispatcher->PostMessage(queue.GetHandle(), Msg("USER"));
  dispatcher->PostMessage(queue.GetHandle(), Msg("FAIL"));
  dispatcher->PostMessage(queue.GetHandle(), Msg("NEXT"));
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(log.Types(), (std::vector<std::string>{"USER", "FAIL", "NEXT"}));
  // This name has 21 characters. Cut to 15 bytes it would read "MessageThread T", which is why the
  // system gets the shorter form checked below.
  EXPECT_EQ(threadName, "MessageThread TLogger");
  EXPECT_EQ(osName, "MT TLogger");  // the system keeps 15 bytes: the owner shows
  EXPECT_EQ(logs.Errors(), std::vector<std::string>{"X"});
  bool traced = false;
  for (const auto& t : logs.Trace())
    if (t == "ThreadMessageQueue: Exception in FAIL 000000000000002A: unknown error") traced = true;
  EXPECT_TRUE(traced);
}

// An object released last on its own queue's thread may be freed after its
// instance, and the instance's dispatcher with it: its queue then unregisters
// from what is left, and posts to it are dropped.
TEST(MessageDispatcher, QueuesOutliveTheirInstancesDispatcher) {
  auto instance = NewTestInstance();
  auto threadQueue = std::make_unique<TThreadMessageQueue>(instance, "TLate");
  auto defaultQueue = std::make_unique<TDefaultMessageQueue>(instance, "TLate");
  TMessageLog log;
  threadQueue->SetOnMessage([&](const TRef<IBaseMessage>& m) { log.Add(m); });
  instance->GetMessageDispatcher()->PostMessage(threadQueue->GetHandle(), Msg("BEFORE"));
  // BEFORE has to arrive while the dispatcher still exists, since posts are dropped once it is
  // gone.
  ASSERT_TRUE(log.WaitFor(1));
  instance = nullptr;
  // Changing a setting is tried as well as destruction: both come after the test has let go of the
  // instance, and both must simply return.
  threadQueue->SetCatchAll(true);
  threadQueue.reset();
  defaultQueue.reset();
  EXPECT_EQ(log.Types(), std::vector<std::string>{"BEFORE"});
}

TEST(MessageDispatcher, CatchAllQueuesGetEachBroadcastOnce) {
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TMessageLog catchAll, plain;
  TDefaultMessageQueue a(instance, "TTestOwner"), b(instance, "TTestOwner");
  a.SetOnMessage([&](const TRef<IBaseMessage>& m) { catchAll.Add(m); });
  b.SetOnMessage([&](const TRef<IBaseMessage>& m) { plain.Add(m); });
  dispatcher->SetCatchAll(0x7FFFFFFFu, true);  // never a handle: ignored
  a.SetCatchAll(true);
  // The second call must not register the queue twice. If it did, BROADCAST would appear twice in
  // the log and the comparison below would fail.
  a.SetCatchAll(true);
  dispatcher->BroadcastMessage(Msg("BROADCAST"));
  // This may overtake the delivery of BROADCAST, which is expected all the same: what counts is
  // the setting at the time of the broadcast.
  a.SetCatchAll(false);
  dispatcher->BroadcastMessage(Msg("UNHEARD"));
  dispatcher->PostMessage(a.GetHandle(), Msg("FENCE"));
  dispatcher->PostMessage(b.GetHandle(), Msg("FENCE"));
  ASSERT_TRUE(catchAll.WaitFor(2));
  ASSERT_TRUE(plain.WaitFor(1));
  EXPECT_EQ(catchAll.Types(), (std::vector<std::string>{"BROADCAST", "FENCE"}));
  EXPECT_EQ(plain.Types(), std::vector<std::string>{"FENCE"});
}

TEST(MessageDispatcher, GUIQueueDeliversInThePumpingThread) {
  TCapturedLogs logs;
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  // The test thread plays the GUI thread: it creates the loop and pumps it.
  TGUIMessageLoop loop;
  TMessageLog log;
  std::thread::id handlerThread;
  TGUIMessageQueue queue(instance, "TTestForm");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    handlerThread = std::this_thread::get_id();
    log.Add(m);
    // EMessage is caught and logged, so pumping goes on. Other exceptions, like the one for FAIL,
    // leave the loop and reach whoever pumps it.
    if (m->GetMessageType() == "USER") throw EMessage("X");
    if (m->GetMessageType() == "FAIL") throw std::runtime_error("to the GUI's error handling");
  });
  std::thread poster([&] {
    dispatcher->PostMessage(queue.GetHandle(), Msg("ONE"));
    dispatcher->PostMessage(queue.GetHandle(), Msg("USER"));
  });
  poster.join();
  EXPECT_EQ(log.Count(), 0u);  // nothing until the GUI thread runs its loop
  while (log.Count() < 2) loop.WaitAndProcess(1000);
  EXPECT_EQ(log.Types(), (std::vector<std::string>{"ONE", "USER"}));
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  EXPECT_EQ(logs.Errors(), std::vector<std::string>{"X"});

  dispatcher->PostMessage(queue.GetHandle(), Msg("FAIL"));
  dispatcher->PostMessage(queue.GetHandle(), Msg("AFTER"));
  EXPECT_THROW(loop.ProcessMessages(), std::runtime_error);
  // The exception ended the first call. The second shows that AFTER, queued behind the failing
  // message, was not lost with it.
  loop.ProcessMessages();
  EXPECT_EQ(log.Types(), (std::vector<std::string>{"ONE", "USER", "FAIL", "AFTER"}));
}

TEST(MessageDispatcher, PostsIntoTheGUIThreadGoThroughTheInstalledExecutor) {
  std::thread::id ranOn;
  EXPECT_FALSE(PostToGUIThread([&] { ranOn = std::this_thread::get_id(); }));  // none installed: dropped
  // Creating the loop installs the executor: the same kind of post returned false above and
  // returns true below.
  TGUIMessageLoop loop;
  bool posted = false;
  std::thread poster([&] { posted = PostToGUIThread([&] { ranOn = std::this_thread::get_id(); }); });
  poster.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(ranOn, std::thread::id());  // not before the GUI thread pumps
  // The result counts what was run. It is 1 and not 2 because the post made before the loop
  // existed was dropped, not saved up.
  EXPECT_EQ(loop.ProcessMessages(), 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MessageDispatcher, AGUIQueuesLongBacklogTakesAFewWakeUpsNotOneEventPerMessage) {
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TGUIMessageLoop loop;
  std::vector<std::string> delivered;
  TGUIMessageQueue queue(instance, "TTestForm");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    // No lock is needed, as the handler runs on the pumping thread, which is the one that reads
    // the list.
    delivered.push_back(m->GetMessageType());
    if (m->GetMessageType() == "FAIL") throw std::runtime_error("to the GUI's error handling");
  });
  // A recalculation of a long playlist reports every entry at once.
  constexpr int Count = 5000;
  for (int i = 0; i < Count; ++i) dispatcher->PostMessage(queue.GetHandle(), Msg(i == 2500 ? "FAIL" : "TIMES"));
  // The dispatch thread hands messages on in posting order: when a later
  // one reaches another queue, the GUI queue holds them all.
  TMessageLog marker;
  TDefaultMessageQueue other(instance, "TTestOwner");
  other.SetOnMessage([&](const TRef<IBaseMessage>& m) { marker.Add(m); });
  dispatcher->PostMessage(other.GetHandle(), Msg("AFTER"));
  ASSERT_TRUE(marker.WaitFor(1));
  // With one event per message the loop would hold 5000 here; at most 65 are allowed.
  EXPECT_LE(loop.Pending(), 65);
  EXPECT_TRUE(delivered.empty());
  // Every message comes, in order, those behind the failure too.
  EXPECT_THROW(loop.ProcessMessages(), std::runtime_error);
  loop.ProcessMessages();
  // The failing message is stored before it throws, so it counts too: 2500 before it, itself, and
  // 2499 behind it make 5000.
  ASSERT_EQ(delivered.size(), size_t(Count));
  EXPECT_EQ(delivered[2500], "FAIL");
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "TIMES"), Count - 1);
}

TEST(MessageDispatcher, GUIQueueWithoutExecutorDeliversWhenPolled) {
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  TMessageLog log;
  TGUIMessageQueue queue(instance, "TTestForm");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) { log.Add(m); });
  dispatcher->PostMessage(queue.GetHandle(), Msg("A"));
  dispatcher->PostMessage(queue.GetHandle(), Msg("B"));
  EXPECT_EQ(log.Count(), 0u);
  // Without a loop no executor is installed, so nothing wakes the queue. The messages stay in it
  // until this call runs the handler on the calling thread.
  queue.DeliverPending();
  EXPECT_EQ(log.Types(), (std::vector<std::string>{"A", "B"}));
}

TEST(MessageDispatcher, DirectQueueRunsOnThePostingThread) {
  auto instance = NewTestInstance();
  auto dispatcher = instance->GetMessageDispatcher();
  std::thread::id ran;
  // The second argument, true, makes the queue direct: the handler runs inside PostMessage, so the
  // result can be read on the next line without waiting.
  const TMessageHandle h = dispatcher->CreateQueue([&](const TRef<IBaseMessage>&) { ran = std::this_thread::get_id(); },
                                                   true);
  dispatcher->PostMessage(h, Msg("DIRECT"));
  EXPECT_EQ(ran, std::this_thread::get_id());
  // This queue is a bare handle with no owning object, so it must be deleted by hand before the
  // captured local goes away.
  dispatcher->DeleteQueue(h);
}

TEST(SimpleThread, SignalsAreKeptUntilTheNextWaitAndCountAsOne) {
  TVirtualClockScope clock;
  std::atomic<int> passes{0};
  std::atomic<int> timeouts{0};
  TGate firstPassDone;
  TSimpleThread thread(
      true,
      [&](TThreadControl& c) {
        while (!c.Terminated()) {
          // The counter rises at the start of a pass, so a thread sitting in its second wait has
          // counted 2.
          if (passes++ == 0) firstPassDone.Open();
          if (!c.WaitForEvent(1000)) timeouts++;
        }
      },
      "TestWorker");
  // Two signals before the thread even waits: its first wait returns at
  // once, the second waits for the time-out.
  thread.SignalEvent();
  thread.SignalEvent();
  thread.Start();
  firstPassDone.Wait();
  WaitForSettledWaiters(*clock, 1);
  // Pass 1 uses up both signals in one wait and pass 2 is still waiting. If the signals were
  // counted singly, pass 2 would return at once and this would be 3.
  EXPECT_EQ(passes.load(), 2);
  EXPECT_EQ(timeouts.load(), 0);
  // Exactly the length of the wait: it times out once, and pass 3 begins and waits again.
  clock->Advance(1000);
  EXPECT_EQ(passes.load(), 3);
  EXPECT_EQ(timeouts.load(), 1);
  // Time stands still from here on, so the wait cannot run out by itself; Terminate has to end it,
  // or WaitFor would hang.
  thread.Terminate();
  thread.WaitFor();
}

// Control characters and bytes that are no UTF-8 character become one "_"
// each; every other character stays as it is.
TEST(BaseMessage, InfoKeepsCharactersBeyondASCII) {
  // One "_" stands for each bad byte, not for each bad sequence: the three-byte surrogate gives
  // three, and CR LF gives two. After a lone lead byte the "(" is kept. The byte 0x7F passes
  // unchanged.
  const struct {
    const char* Text;
    const char* Info;
  } cases[] = {
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},                     // two-byte character
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},               // three bytes
      {"\xF0\x9F\x8E\xB5!", "\xF0\x9F\x8E\xB5!"},         // four bytes
      {"line\r\nnext\x7F", "line__next\x7F"},            // control characters
      {"\xC3(", "_("},                                    // a lead byte without its follower
      {"\xE2\x82", "__"},                                 // cut off at the end
      {"\x80\xBF", "__"},                                 // stray continuation bytes
      {"\xC0\xAF", "__"},                                 // overlong form of "/"
      {"\xED\xA0\x80", "___"},                            // a UTF-16 surrogate
  };
  // The -1 is written as 64 bits in hexadecimal, hence the sixteen F before the text.
  for (const auto& c : cases)
    EXPECT_EQ(NewMessage(-1, "T", {std::string(c.Text)})->GetInfo(), std::string("T FFFFFFFFFFFFFFFF ") + c.Info)
        << c.Text;
}

TEST(BaseMessage, InfoWritesEveryValueByItsKind) {
  struct TCase {
    TVariant Value;
    const char* Text;
  };
  // Integers are written in hexadecimal, padded to the width of their type: 7 in one byte is 07,
  // -2 in two bytes is FFFE. A date is written day first and without its time, so the .75 of
  // 46027.75 disappears. Kinds with no form of their own, among them int8, uint64, empty and null,
  // become "?".
  const TCase cases[] = {
      {int16_t(-2), "FFFE"},
      {uint16_t(0xAB), "00AB"},
      {int32_t(-1), "FFFFFFFF"},
      {uint32_t(0x08000000), "08000000"},
      {uint8_t(7), "07"},
      {int64_t(0x1234), "0000000000001234"},
      {2.5, "2.5"},
      {float(0.25f), "0.25"},
      {TCurrency::FromDouble(1.75), "1.75"},
      {TVariant::FromDateTime(46027.75), "05/01/2026"},
      {true, "T"},
      {false, "F"},
      {"a\tb\xC3\xA4", "a_b\xC3\xA4"},
      {int8_t(3), "?"},
      {uint64_t(3), "?"},
      {TVariant(), "?"},
      {TVariant(VariantNull), "?"},
  };
  for (const TCase& c : cases) {
    auto m = NewMessage(-1, "TYPE", {c.Value});
    EXPECT_EQ(m->GetInfo(), std::string("TYPE FFFFFFFFFFFFFFFF ") + c.Text) << c.Text;
  }
  auto m = NewMessage(1, "Mixed_Case", {int32_t(5)});
  EXPECT_EQ(m->GetMessageType(), "Mixed_Case");
  EXPECT_EQ(m->GetDataCount(), 1);
  EXPECT_EQ(m->GetData(0).AsInteger(), 5);
  // With one value, index 0 is the only valid one; both neighbours must throw.
  EXPECT_THROW(m->GetData(1), ERangeError);
  EXPECT_THROW(m->GetData(-1), ERangeError);
}

TEST(BaseMessage, CreationTimeComesFromTheProgramClock) {
  // The second argument sets the date the clock reports, here noon of day 46027, and the message
  // must carry it instead of the real time.
  TVirtualClockScope clock(0, 46027.5);
  auto m = NewMessage(1, "T");
  EXPECT_DOUBLE_EQ(m->GetCreated(), 46027.5);
}
