/*
 * Exercises the update bracket of TUpdateObject and the messages that come out of it. Code between
 * BeginUpdate and EndUpdate collects change bits; the outermost end raises the state counter and
 * posts one CHANGE message with those bits to the observers. It travels through the instance's
 * dispatcher to a queue, whose callback writes it to a log that the tests read. Handling runs on
 * another thread, so the tests post a marker message and wait on the log before they look, and
 * leave the markers out of the result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/UpdateObject.h"
#include "support/TestInstance.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Gives the tests a handle on the inherited update state: which bits are set, the state counter
// and the type of the message sent.
class TCounter : public TUpdateObject {
 public:
  explicit TCounter(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}
  ~TCounter() override {
    // A change made while the object is taken apart goes nowhere.
    BeginUpdate();
    fChanged |= 0x10;
    EndUpdate();
  }
  // The bits are added with "or", so marks made inside an enclosing update join those already
  // collected and do not replace them. Called alone, its own EndUpdate is the outermost one and
  // sends.
  void Mark(uint32_t iBits) {
    BeginUpdate();
    fChanged |= iBits;
    EndUpdate();
  }
  // The last argument is the bit to set if the value differs from the stored one. An equal value
  // sets no bit and therefore causes no message.
  void SetValue(int32_t iValue) { SetLockedInteger(fValue, iValue, 0x4); }
  int32_t GetValue() { return GetLocked(fValue); }
  // Sets no change bit, so the closing EndUpdate leaves the counter at exactly the given value.
  void SetUpdateState(int32_t iValue) {
    BeginUpdate();
    fUpdateState = iValue;
    EndUpdate();
  }
  void SetChangeMessage(const std::string& iValue) { fChangeMessage = iValue; }
  uint32_t PendingBits() {
    BeginRead();
    uint32_t bits = fChanged;
    EndRead();
    return bits;
  }

 private:
  int32_t fValue = 0;
};

// An observer with its own default queue; handles messages inside updates.
class TWatcher : public TUpdateObject {
 public:
  // The log is only pointed to and must outlive the watcher. The tests declare it first for that
  // reason, as locals are destroyed in reverse order.
  TWatcher(const TRef<IInstanceData>& iInstance, TMessageLog* iLog) : TUpdateObject(iInstance), fLog(iLog) {}
  // May stay null when a test has no second thread. It has to be set before messages are posted,
  // because the handler reads the pointer on the dispatch thread.
  std::atomic<bool>* fOtherInUpdate = nullptr;
  bool fSawOtherInUpdate = false;

 protected:
  // A queue of its own gives the watcher a message handle, so tests can post to it directly.
  void CreateMessageQueue() override {
    fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
  }
  // The flag is set before the message is logged, so a test that has seen the message in the log
  // also finds the flag up to date.
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override {
    if (fOtherInUpdate && fOtherInUpdate->load()) fSawOtherInUpdate = true;
    fLog->Add(iMessage);
  }

 private:
  TMessageLog* fLog;
};

// Everything posted before the fence has arrived once the fence has.
void Fence(const TRef<TTestInstance>& iInstance, TMessageHandle iHandle, TMessageLog& iLog) {
  const size_t before = iLog.Count();
  iInstance->GetMessageDispatcher()->PostMessage(iHandle, NewMessage(0, "FENCE"));
  ASSERT_TRUE(iLog.WaitFor(before + 1));
}

// Removes the markers, so that a test counts just the messages it caused.
std::vector<TRef<IBaseMessage>> WithoutFences(TMessageLog& iLog) {
  std::vector<TRef<IBaseMessage>> result;
  for (auto& m : iLog.Messages())
    if (m->GetMessageType() != "FENCE") result.push_back(m);
  return result;
}

class UpdateObject : public ::testing::Test {
 protected:
  // The order of the members matters: they are destroyed from the last to the first, so the queue
  // goes before the log its callback writes to and before the instance it was built with.
  TRef<TTestInstance> fInstance = NewTestInstance();
  TMessageLog fLog;
  TDefaultMessageQueue fQueue{fInstance, "TTest"};
  void SetUp() override {
    fQueue.SetOnMessage([this](const TRef<IBaseMessage>& m) { fLog.Add(m); });
  }
  // The log is never emptied, so a second call in the same test returns the earlier messages again
  // along with new ones.
  std::vector<TRef<IBaseMessage>> Received() {
    Fence(fInstance, fQueue.GetHandle(), fLog);
    return WithoutFences(fLog);
  }
};

}  // namespace

// Three marks in nested brackets must arrive as 0x1 | 0x2 | 0x100 = 0x103 in a single message, and
// the state counter must move by one, not by three.
TEST_F(UpdateObject, NestedUpdatesSendOneMessageWithAllBits) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  fQueue.BeginObserve(TRef<IObservable>(counter.get()));
  const int32_t state = counter->GetUpdateState();
  counter->BeginUpdate();
  counter->Mark(0x1);
  counter->BeginUpdate();
  counter->Mark(0x2);
  counter->EndUpdate();
  counter->Mark(0x100);
  EXPECT_EQ(WithoutFences(fLog).size(), 0u);  // nothing before the outermost end
  counter->EndUpdate();
  auto messages = Received();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetMessageType(), "CHANGE");
  EXPECT_EQ(messages[0]->GetSender(), counter->GetObjectID());
  ASSERT_EQ(messages[0]->GetDataCount(), 1);
  EXPECT_EQ(messages[0]->GetData(0).Kind(), vkUInt32);
  EXPECT_EQ(messages[0]->GetData(0).AsInt64(), 0x103);
  EXPECT_EQ(counter->GetUpdateState(), state + 1);
}

TEST_F(UpdateObject, UpdateWithoutChangeSendsNothing) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  counter->AddObserver(fQueue.GetHandle());
  counter->BeginUpdate();
  counter->EndUpdate();
  counter->SetValue(0);  // equal value: no change
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(counter->GetUpdateState(), 0);
  counter->SetValue(3);
  auto messages = Received();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetData(0).AsInt64(), 0x4);
  EXPECT_EQ(counter->GetValue(), 3);
  EXPECT_EQ(counter->GetUpdateState(), 1);
}

TEST_F(UpdateObject, InvalidateSendsTheInvalidatedBit) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  counter->AddObserver(fQueue.GetHandle());
  counter->Invalidate();
  auto messages = Received();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetMessageType(), "CHANGE");
  // 134217728 is 0x8000000, a single bit far above those the test class uses.
  EXPECT_EQ(messages[0]->GetData(0).AsInt64(), 134217728);
  EXPECT_EQ(counter->GetUpdateState(), 1);
}

// The counter starts at the largest 32-bit value, where a plain increment would overflow a signed
// number. It has to continue at 0 and not turn negative.
TEST_F(UpdateObject, UpdateCounterWrapsToZero) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  counter->SetUpdateState(std::numeric_limits<int32_t>::max());
  counter->Mark(0x1);
  EXPECT_EQ(counter->GetUpdateState(), 0);
}

TEST_F(UpdateObject, ObserverAddedTwiceGetsEachMessageOnce) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  counter->AddObserver(fQueue.GetHandle());
  counter->AddObserver(fQueue.GetHandle());
  counter->Mark(0x1);
  EXPECT_EQ(Received().size(), 1u);
}

TEST_F(UpdateObject, EmptyChangeMessageAdvancesCounterOnly) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  counter->AddObserver(fQueue.GetHandle());
  counter->SetChangeMessage("");
  counter->Mark(0x1);
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(counter->GetUpdateState(), 1);
}

// The list of observers that counts is the one at the outermost end, not the one at the time the
// bit was set.
TEST_F(UpdateObject, ObserverRemovedBeforeTheEndGetsNothing) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  counter->AddObserver(fQueue.GetHandle());
  counter->BeginUpdate();
  counter->Mark(0x1);
  counter->RemoveObserver(fQueue.GetHandle());
  counter->EndUpdate();
  EXPECT_TRUE(Received().empty());
}

// The queue is never added as an observer here; the catch-all setting alone brings it the message.
TEST_F(UpdateObject, CatchAllQueuesGetChangeMessages) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  fQueue.SetCatchAll(true);
  counter->Mark(0x2);
  auto messages = Received();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetSender(), counter->GetObjectID());
}

TEST_F(UpdateObject, NoMessageOnceTheObjectIsBeingDestroyed) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  counter->AddObserver(fQueue.GetHandle());
  counter->Mark(0x1);
  counter.reset();  // its destructor changes a bit: nothing is sent
  auto messages = Received();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetData(0).AsInt64(), 0x1);

  // The second half separates marking from destruction. The object still lives and accepts the
  // bit, but its update end neither raises the counter nor sends, so the one message received is
  // still that of the first counter.
  TRef<TCounter> marked = CreateObject<TCounter>(fInstance);
  marked->AddObserver(fQueue.GetHandle());
  marked->MarkDeleting();
  marked->Mark(0x8);
  EXPECT_EQ(marked->GetUpdateState(), 0);
  EXPECT_EQ(marked->PendingBits(), 0x8u);  // the bits stay
  EXPECT_EQ(Received().size(), 1u);
}

TEST_F(UpdateObject, MessagesAreNotHandledOnceDeleting) {
  TMessageLog watcherLog;
  TRef<TWatcher> watcher = CreateObject<TWatcher>(fInstance, &watcherLog);
  auto dispatcher = fInstance->GetMessageDispatcher();
  dispatcher->PostMessage(watcher->GetMessageHandle(), NewMessage(1, "BEFORE"));
  ASSERT_TRUE(watcherLog.WaitFor(1));
  watcher->MarkDeleting();
  // Both ways to the handler are tried, the direct call and the queue, since the check for a
  // deleting object has to cover each of them.
  watcher->ProcessMessage(NewMessage(1, "DIRECT"));
  dispatcher->PostMessage(watcher->GetMessageHandle(), NewMessage(1, "QUEUED"));
  Fence(fInstance, fQueue.GetHandle(), fLog);  // the dispatch thread went past QUEUED
  EXPECT_EQ(watcherLog.Types(), std::vector<std::string>{"BEFORE"});
}

// An ID is made of two 32-bit halves, each at most 0x7FFFFFFE. The top bit of the upper half is
// therefore clear and the 64-bit ID is not negative.
TEST_F(UpdateObject, ObjectIDsAreRandomAndInRange) {
  TRef<TCounter> a = CreateObject<TCounter>(fInstance);
  TRef<TCounter> b = CreateObject<TCounter>(fInstance);
  EXPECT_NE(a->GetObjectID(), b->GetObjectID());
  for (TObjectID id : {a->GetObjectID(), b->GetObjectID()}) {
    EXPECT_GE(id, 0);
    EXPECT_LE(uint64_t(id) >> 32, 0x7FFFFFFEu);
    EXPECT_LE(uint64_t(id) & 0xFFFFFFFFu, 0x7FFFFFFEu);
  }
}

TEST_F(UpdateObject, HandlerWaitsForAnotherThreadsUpdate) {
  TMessageLog watcherLog;
  TRef<TWatcher> watcher = CreateObject<TWatcher>(fInstance, &watcherLog);
  std::atomic<bool> inUpdate{false};
  watcher->fOtherInUpdate = &inUpdate;
  std::thread writer([&] {
    watcher->BeginUpdate();
    inUpdate = true;
    fInstance->GetMessageDispatcher()->PostMessage(watcher->GetMessageHandle(), NewMessage(1, "PING"));
    // The dispatch thread would handle PING now if the lock did not hold it.
    ClockSleep(50);
    // The flag must fall before EndUpdate. Once the lock is released the handler may run at once,
    // and a flag still set would make it report an overlap that did not happen.
    inUpdate = false;
    watcher->EndUpdate();
  });
  writer.join();
  ASSERT_TRUE(watcherLog.WaitFor(1));
  // The handler logs from inside its own update, so it may still be finishing when the wait
  // returns. The read lock orders this plain bool after it.
  watcher->BeginRead();
  EXPECT_FALSE(watcher->fSawOtherInUpdate);
  watcher->EndRead();
}

// The storage is created on the first request and the same object is returned afterwards. Writing
// to it is no change of the owner, so neither the counter nor the observers notice.
TEST_F(UpdateObject, TempDataIsMadeOnceAndSendsNothing) {
  TRef<TCounter> counter = CreateObject<TCounter>(fInstance);
  counter->AddObserver(fQueue.GetHandle());
  TRef<IStrings> data = counter->GetTempData();
  ASSERT_TRUE(data);
  data->SetValue("Key", "Value");
  EXPECT_EQ(counter->GetTempData().get(), data.get());
  EXPECT_EQ(counter->GetTempData()->GetValue("Key"), "Value");
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(counter->GetUpdateState(), 0);
}

// The adapter passes the message on with the sender it already has, 99, and does not put its own
// ID there.
TEST_F(UpdateObject, ObserveAdapterBroadcastsMessagesOfItsOwner) {
  TRef<TObserveAdapter> adapter = CreateObject<TObserveAdapter>(fInstance);
  TRef<IObserveAdapter> face(adapter.get());
  face->AddObserver(fQueue.GetHandle());
  face->BroadcastMessage(NewMessage(99, "INSTANCE_STARTUP", {int32_t(1)}));
  auto messages = Received();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetMessageType(), "INSTANCE_STARTUP");
  EXPECT_EQ(messages[0]->GetSender(), 99);
}
