/*
 * Checks the scope guards for update, read and write against a recorder that logs the Begin and
 * End calls in the order they come. The tests let the guarded block end normally, early or by an
 * exception, and most then compare the log with the exact expected sequence. The last test puts a
 * real mutex in the recorder's place, to show that the guards fit that interface too.
 */
#include "framework/UpdateScope.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/RWMutex.h"

namespace tessaron {
namespace {

// Records its Begin/End calls; EndUpdate may be told to raise.
struct TRecorder {
  // One log for all kinds of call, so a comparison also proves the order between different scopes.
  std::vector<std::string> Calls;
  bool FailEndUpdate = false;
  bool GrantWrite = true;

  void BeginUpdate() { Calls.push_back("BeginUpdate"); }
  void EndUpdate() {
    Calls.push_back("EndUpdate");
    if (FailEndUpdate) throw std::runtime_error("change message failed");
  }
  void BeginRead() { Calls.push_back("BeginRead"); }
  void EndRead() { Calls.push_back("EndRead"); }
  bool BeginWrite() {
    Calls.push_back("BeginWrite");
    return GrantWrite;
  }
  void EndWrite() { Calls.push_back("EndWrite"); }
};

using TCalls = std::vector<std::string>;

TEST(UpdateScopeTest, EachScopeEndsWhatItBegan) {
  TRecorder r;
  {
    TUpdateScope update(r);
    TReadScope read(r);
    TWriteScope write(r);
    EXPECT_TRUE(write.Granted());
  }
  EXPECT_EQ(r.Calls, (TCalls{"BeginUpdate", "BeginRead", "BeginWrite", "EndWrite", "EndRead", "EndUpdate"}));
}

TEST(UpdateScopeTest, ScopeEndsWhenTheBodyRaises) {
  TRecorder r;
  EXPECT_THROW(
      {
        TUpdateScope update(r);
        TReadScope read(r);
        throw std::logic_error("body");
      },
      std::logic_error);
  EXPECT_EQ(r.Calls, (TCalls{"BeginUpdate", "BeginRead", "EndRead", "EndUpdate"}));
}

TEST(UpdateScopeTest, ErrorOfEndUpdateGoesToTheCallerOnANormalExit) {
  TRecorder r;
  r.FailEndUpdate = true;
  // The guard dies inside the tested statement, so the error has to leave its destructor. A
  // noexcept destructor would end the program here instead.
  EXPECT_THROW({ TUpdateScope update(r); }, std::runtime_error);
  EXPECT_EQ(r.Calls, (TCalls{"BeginUpdate", "EndUpdate"}));
}

TEST(UpdateScopeTest, BodyErrorWinsOverAnEndUpdateThatRaisesWhileUnwinding) {
  TRecorder r;
  r.FailEndUpdate = true;
  try {
    TUpdateScope update(r);
    // The guard is destroyed while this error unwinds the stack. A second exception leaving its
    // destructor would call std::terminate, so the guard must keep EndUpdate's error to itself;
    // the log still shows the call.
    throw std::logic_error("body");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "body");
  }
  EXPECT_EQ(r.Calls, (TCalls{"BeginUpdate", "EndUpdate"}));
}

TEST(UpdateScopeTest, EndEndsEarlyOnceAndNilHoldsNothing) {
  TRecorder r;
  {
    TReadScope read(r);
    // The destructor must not end the scope again: a second EndRead would stand behind "after" in
    // the log.
    read.End();
    r.Calls.push_back("after");
  }
  TRecorder* none = nullptr;
  { TUpdateScope nothing(none); }
  EXPECT_EQ(r.Calls, (TCalls{"BeginRead", "EndRead", "after"}));
}

TEST(UpdateScopeTest, WriteScopeReportsAWriterThatCameFirst) {
  TRecorder r;
  r.GrantWrite = false;
  TWriteScope write(r);
  EXPECT_FALSE(write.Granted());
}

TEST(UpdateScopeTest, LockedUpdateAndLockedReadAnswerTheBodysValue) {
  TRecorder r;
  EXPECT_EQ(LockedUpdate(r, [] { return 7; }), 7);
  EXPECT_EQ(LockedRead(r, [] { return std::string("x"); }), "x");
  EXPECT_EQ(r.Calls, (TCalls{"BeginUpdate", "EndUpdate", "BeginRead", "EndRead"}));
}

TEST(UpdateScopeTest, WorksOnTheMutexInterface) {
  TRef<IMutex> mutex = MakeRef<TRWMutex>();
  {
    TWriteScope write(*mutex);
    EXPECT_TRUE(write.Granted());
    TReadScope read(*mutex);  // the writer may read on its own thread
  }
  TWriteScope again(*mutex);  // free again
  EXPECT_TRUE(again.Granted());
}

}  // namespace
}  // namespace tessaron
