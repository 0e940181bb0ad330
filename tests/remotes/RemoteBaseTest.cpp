// The remote base: commands through the remote controller, the restart on a
// changed setting, failed activations, and the pre-listen state.
#include <gtest/gtest.h>

#include "remotes/BaseRemote.h"
#include "remotes/RemoteTestSupport.h"

namespace tessaron::test {
namespace {

// A remote with one setting that counts its activations.
class TProbeRemote : public TBaseRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TProbeRemote, .ID = "Probe", .Description = "Probe");
  using TBaseRemote::TBaseRemote;
  // An equal value returns before ConfigValuesChanged, so nothing restarts. The scope lets a
  // caller's own TUpdateScope hold several changes together, with one restart when the outer scope
  // ends.
  void SetChannel(int32_t iValue) {
    TUpdateScope update(*this);
    if (fChannel == iValue) return;
    fChannel = iValue;
    ConfigValuesChanged();
  }
  bool PFL() const { return GetPFLActive(); }
  std::atomic<int> fActivations{0}, fDeactivations{0};
  bool fFailing = false;

 protected:
  void DoActivate() override {
    // Thrown before the count, so fActivations holds successful activations alone.
    if (fFailing) throw EMessage("no device");
    ++fActivations;
  }
  void DoDeactivate() override { ++fDeactivations; }

 private:
  int32_t fChannel = 0;
};

class RemoteBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { fRemotes.Start({}); }
  void TearDown() override { fRemotes.Stop(); }
  TRef<TProbeRemote> AddProbe() {
    TRef<TProbeRemote> probe = CreateObject<TProbeRemote>(fRemotes.Data());
    fRemotes.Remotes()->Add(TRef<IInterface>(static_cast<IRemote*>(probe.get())));
    return probe;
  }
  TRemoteInstance fRemotes;
};

TEST_F(RemoteBaseTest, ACommandTextLeavesTheControllerPartByPartAndAnEmptyOneNotAtAll) {
  TRef<TProbeRemote> probe = AddProbe();
  TCollector remoteMessages(fRemotes.Data(), TRef<IObservable>(static_cast<IRemote*>(probe.get())));
  TExecuteLog executed(fRemotes.Data());
  probe->ExecuteCommand("");
  // The text is split at the semicolon and the blank after it is dropped. This makes two commands
  // for the controller, but the remote announces the text once, as a whole.
  probe->ExecuteCommand("PLAYER 0-0 START; AUTOMATION 0 ON");
  probe->ExecuteCommand("CARTWALL 1 START");
  EXPECT_EQ(executed.Wait(3), (std::vector<std::string>{"PLAYER 0-0 START", "AUTOMATION 0 ON", "CARTWALL 1 START"}));
  ASSERT_TRUE(remoteMessages.WaitForType("REMOTE_COMMAND"));
  size_t commands = 0;
  for (const std::string& type : remoteMessages.Types())
    if (type == "REMOTE_COMMAND") ++commands;
  // One for each text that is not empty: three commands ran, two texts were announced.
  EXPECT_EQ(commands, 2u);
}

TEST_F(RemoteBaseTest, AChangedSettingRestartsAnActiveRemoteOnceAndTheSameValueNothing) {
  TRef<TProbeRemote> probe = AddProbe();
  fRemotes.Remotes()->SetActive(true);
  ASSERT_EQ(probe->fActivations, 1);
  {
    // Both changes fall into this scope, so the remote goes down and up once, after the closing
    // brace, and not between channels 3 and 4. The counts are valid only after that brace.
    TUpdateScope update(*probe);
    probe->SetChannel(3);
    probe->SetChannel(4);
  }
  EXPECT_EQ(probe->fDeactivations, 1);
  EXPECT_EQ(probe->fActivations, 2);
  probe->SetChannel(4);
  EXPECT_EQ(probe->fActivations, 2);
  // Loading a configuration restarts nothing.
  probe->SetConfig(probe->GetConfig());
  EXPECT_EQ(probe->fActivations, 2);
}

TEST_F(RemoteBaseTest, ADeviceThatCannotBeOpenedIsLoggedAndTriedAgainAtTheNextActivation) {
  TRef<TProbeRemote> probe = AddProbe();
  probe->fFailing = true;
  // The failure does not reach the caller: SetActive returns normally, and the inactive state and
  // the log entry tell of it.
  probe->SetActive(true);
  EXPECT_FALSE(probe->GetActive());
  EXPECT_EQ(fRemotes.CountLogged("Error (de-)activating object \"Probe\": no device"), 1u);
  probe->fFailing = false;
  probe->SetActive(true);
  EXPECT_TRUE(probe->GetActive());
  EXPECT_EQ(probe->fActivations, 1);
}

TEST_F(RemoteBaseTest, ThePreListenStateFollowsTheInstanceFromItsNextAnnouncement) {
  TRef<TProbeRemote> before = AddProbe();
  // Announcements arrive with a delay, so the state is polled for up to 20 seconds and asked once
  // more at the end.
  auto waitFor = [](const std::function<bool()>& iDone) {
    for (int i = 0; i < 4000 && !iDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return iDone();
  };
  fRemotes.Instance()->IncPFLCount();
  ASSERT_TRUE(waitFor([&] { return before->PFL(); }));
  // Made while pre-listen is on: off until the next announcement.
  TRef<TProbeRemote> after = AddProbe();
  // The count returns to 0, and the older probe going off shows that the announcement has arrived.
  // The younger one was off before and must stay so.
  fRemotes.Instance()->DecPFLCount();
  ASSERT_TRUE(waitFor([&] { return !before->PFL(); }));
  EXPECT_FALSE(after->PFL());
  fRemotes.Instance()->IncPFLCount();
  ASSERT_TRUE(waitFor([&] { return before->PFL() && after->PFL(); }));
  fRemotes.Instance()->DecPFLCount();
  ASSERT_TRUE(waitFor([&] { return !before->PFL() && !after->PFL(); }));
}

}  // namespace
}  // namespace tessaron::test
