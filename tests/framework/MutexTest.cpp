#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/LockOrder.h"
#include "framework/Mutex.h"
#include "framework/RWMutex.h"
#include "interfaces/Clock.h"
#include "support/Gate.h"

using namespace tessaron;
using tessaron::test::TGate;

namespace {

// Gives another thread every chance to get in where it must not.  Only the
// sensitivity of a check depends on it, never its outcome.
void GiveTime() { ClockSleep(30); }

// A thread that takes the read lock, reports it and keeps it until released.
class TReader {
 public:
  explicit TReader(IMutex& iMutex)
      : fThread([this, &iMutex] {
          iMutex.BeginRead();
          fIn.Open();
          fRelease.Wait();
          iMutex.EndRead();
        }) {}
  ~TReader() {
    fRelease.Open();
    fThread.join();
  }
  void WaitIn() { fIn.Wait(); }
  void Release() { fRelease.Open(); }

 private:
  TGate fIn, fRelease;
  std::thread fThread;
};

}  // namespace

TEST(Mutex, HolderTakesItAgainAndOthersWaitForTheLastRelease) {
  TRef<IMutex> mutex(new TMutex());
  EXPECT_TRUE(mutex->BeginWrite());
  mutex->BeginRead();
  EXPECT_TRUE(mutex->BeginWrite());

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    mutex->BeginRead();
    acquired = true;
    mutex->EndRead();
  });
  mutex->EndWrite();
  GiveTime();
  EXPECT_FALSE(acquired.load());
  mutex->EndRead();
  GiveTime();
  EXPECT_FALSE(acquired.load());
  mutex->EndWrite();
  other.join();
  EXPECT_TRUE(acquired.load());
}

TEST(RWMutex, ReadersShareAndAWriterWaitsForBoth) {
  TRef<TRWMutex> mutex(new TRWMutex());
  TReader first(*mutex);
  first.WaitIn();
  TReader second(*mutex);
  second.WaitIn();  // both hold the read lock at once

  std::atomic<bool> writing{false};
  std::thread writer([&] {
    EXPECT_TRUE(mutex->BeginWrite());
    writing = true;
    mutex->EndWrite();
  });
  GiveTime();
  EXPECT_FALSE(writing.load());
  first.Release();
  GiveTime();
  EXPECT_FALSE(writing.load());
  second.Release();
  writer.join();
  EXPECT_TRUE(writing.load());
}

TEST(RWMutex, WriterNestsReadsAndWritesOnItsThread) {
  TRef<TRWMutex> mutex(new TRWMutex());
  EXPECT_TRUE(mutex->BeginWrite());
  mutex->BeginRead();
  EXPECT_TRUE(mutex->BeginWrite());
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    mutex->BeginRead();
    reading = true;
    mutex->EndRead();
  });
  mutex->EndWrite();
  mutex->EndRead();
  GiveTime();
  EXPECT_FALSE(reading.load());
  mutex->EndWrite();
  reader.join();
  EXPECT_TRUE(reading.load());
}

TEST(RWMutex, ReaderMayReadAgainWhileAWriterWaits) {
  TRef<TRWMutex> mutex(new TRWMutex());
  mutex->BeginRead();
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    mutex->BeginWrite();
    writing = true;
    mutex->EndWrite();
  });
  GiveTime();
  mutex->BeginRead();  // must not wait behind the waiting writer
  mutex->EndRead();
  EXPECT_FALSE(writing.load());
  mutex->EndRead();
  writer.join();
  EXPECT_TRUE(writing.load());
}

TEST(RWMutex, BeginWriteTellsWhetherAnotherWriterCameFirst) {
  TRef<TRWMutex> mutex(new TRWMutex());
  EXPECT_TRUE(mutex->BeginWrite());
  mutex->EndWrite();

  // A reader asks to write while another writer waits: whoever wins, the
  // result says whether the other one wrote in between.
  for (int round = 0; round < 20; ++round) {
    int writes = 0;
    mutex->BeginRead();
    std::thread writer([&] {
      mutex->BeginWrite();
      ++writes;
      mutex->EndWrite();
    });
    GiveTime();
    const int before = writes;
    const bool result = mutex->BeginWrite();
    const int after = writes;
    mutex->EndWrite();
    mutex->EndRead();
    writer.join();
    EXPECT_EQ(result, before == after) << "round " << round;
  }
}

TEST(LockOrder, TakingALowerLockWhileHoldingAHigherOneIsReported) {
  if (!LockOrderChecksEnabled) GTEST_SKIP() << "lock order checks are on in debug builds";
  std::vector<std::string> reports;
  auto previous = SetLockOrderViolationHandler([&](const std::string& t) { reports.push_back(t); });

  TRef<TMutex> objectLock(new TMutex(TLockLevel::Object));
  TRef<TMutex> otherObjectLock(new TMutex(TLockLevel::Object));
  TRef<TMutex> dispatcherLock(new TMutex(TLockLevel::Dispatcher));
  TCheckedMutex observers(TLockLevel::ObserverList);
  TCheckedMutex queue(TLockLevel::Queue);

  // The right order, nested object locks and re-entry are fine.
  objectLock->Enter();
  otherObjectLock->Enter();
  {
    std::lock_guard g(observers);
    dispatcherLock->Enter();
    objectLock->Enter();  // held already: re-entry
    objectLock->Leave();
    {
      std::lock_guard q(queue);
    }
    dispatcherLock->Leave();
  }
  otherObjectLock->Leave();
  objectLock->Leave();
  EXPECT_TRUE(reports.empty());

  // A queue lock, then an object lock: reported.
  {
    std::lock_guard q(queue);
    objectLock->Enter();
    objectLock->Leave();
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "taking object lock while holding queue lock");
  SetLockOrderViolationHandler(std::move(previous));
}
