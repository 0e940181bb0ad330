// Actions aimed at one remote: the remote number counts only the remotes of
// the action's kind, in list order.
#include <gtest/gtest.h>

#include "remotes/BaseRemote.h"
#include "remotes/RemoteAction.h"
#include "remotes/RemoteTestSupport.h"

namespace tessaron::test {
namespace {

// Shows how an action finds its remote by number. This interface marks one kind of remote:
// TTestRouter has it, TTestConsole does not, and TTestRouterAction asks for the remote of that
// kind with its number and calls Hit on it. Run executes a fresh action and turns the outcome into
// text, so that a missing target and a hit can be compared in one table.
class ITestRouter : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0D6F3C41-3E0B-4E5B-9C55-7B9C8D6A0F11}");
  virtual void Hit() = 0;
};

class TTestRouter : public TBaseRemote, public virtual ITestRouter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestRouter, .ID = "TestRouter", .Description = "Router");
  using TBaseRemote::TBaseRemote;
  void Hit() override { ++fHits; }
  std::atomic<int> fHits{0};
};

class TTestConsole : public TBaseRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestConsole, .ID = "TestConsole", .Description = "Console");
  using TBaseRemote::TBaseRemote;
};

class TTestRouterAction : public TBaseRemoteAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestRouterAction, .ID = "TestRouterAction", .Description = "Router action");
  using TBaseRemoteAction::TBaseRemoteAction;

 protected:
  // When no remote has the number, TargetRemote throws, and the exception passes through Execute
  // to the caller.
  void DoExecute(int32_t, int32_t) override { TargetRemote<ITestRouter>()->Hit(); }
};

class RemoteActionTest : public ::testing::Test {
 protected:
  void SetUp() override { fRemotes.Start({}); }
  void TearDown() override { fRemotes.Stop(); }
  template <class T>
  TRef<T> Add() {
    TRef<T> remote = CreateObject<T>(fRemotes.Data());
    fRemotes.Remotes()->Add(TRef<IInterface>(static_cast<IRemote*>(remote.get())));
    return remote;
  }
  // Returns "done" or the text of the exception.
  std::string Run(int32_t iRemoteID) {
    TRef<TTestRouterAction> action = CreateObject<TTestRouterAction>(fRemotes.Data());
    action->SetRemoteID(iRemoteID);
    try {
      action->Execute(-1, 0);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "done";
  }
  TRemoteInstance fRemotes;
};

TEST_F(RemoteActionTest, TheRemoteNumberCountsOnlyRemotesOfTheKindInListOrder) {
  EXPECT_EQ(Run(0), "No such item");
  TRef<TTestRouter> first = Add<TTestRouter>();
  Add<TTestConsole>();
  TRef<TTestRouter> second = Add<TTestRouter>();
  // Disabled and inactive remotes are targets all the same.
  second->SetEnabled(false);
  // The hit counts are running totals, so the order of the cases matters. With the console between
  // them, the second router is at list position 2 but has number 1, and number 2 finds nothing. A
  // negative number is no shorthand for the first router.
  struct TCase {
    int32_t RemoteID;
    const char* Result;
    int FirstHits, SecondHits;
  } cases[] = {{0, "done", 1, 0}, {1, "done", 1, 1}, {2, "No such item", 1, 1}, {-1, "No such item", 1, 1}};
  for (const TCase& c : cases) {
    EXPECT_EQ(Run(c.RemoteID), c.Result) << c.RemoteID;
    EXPECT_EQ(first->fHits, c.FirstHits) << c.RemoteID;
    EXPECT_EQ(second->fHits, c.SecondHits) << c.RemoteID;
  }
  // Deleting the first router moves the second to number 0.
  fRemotes.Remotes()->Delete(0);
  // The second router is now at list position 1, after the console, yet its number is 0.
  EXPECT_EQ(Run(1), "No such item");
  EXPECT_EQ(Run(0), "done");
  EXPECT_EQ(second->fHits, 2);
}

TEST_F(RemoteActionTest, TheRemoteNumberIsStoredWithTheAction) {
  TRef<TTestRouterAction> action = CreateObject<TTestRouterAction>(fRemotes.Data());
  // There is no remote in the list: the number is stored without being checked against it.
  action->SetRemoteID(3);
  TRef<TTestRouterAction> copy = CreateObject<TTestRouterAction>(fRemotes.Data());
  copy->Load(action->Save(0));
  EXPECT_EQ(copy->GetRemoteID(), 3);
  EXPECT_NE(action->GetXML(false).find("<RemoteID>3</RemoteID>"), std::string::npos) << action->GetXML(false);
}

}  // namespace
}  // namespace tessaron::test
