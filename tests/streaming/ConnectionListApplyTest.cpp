// Applying the edited connection list of the control panel to the running
// encoder: only the connections that changed restart, the others keep
// their listeners; each connection tells its observers "CHANGE" with its
// change bits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/InstanceFixture.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingTestSupport.h"

namespace tessaron::test {
namespace {

class ConnectionListApplyTest : public ::testing::Test {
 protected:
  void SetUp() override { fStreaming.Start(); }
  TRef<TInternalServerEncoderConnection> NewServer(const TRef<IConfigObjectList>& iList) {
    TRef<TInternalServerEncoderConnection> c = CreateObject<TInternalServerEncoderConnection>(fStreaming.Inst());
    c->SetHostname("127.0.0.1");
    c->SetPort(FreeLoopbackPort());
    iList->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
    return c;
  }
  TRef<IConfigObjectList> Live() { return TRef<IConfigObjectList>(fStreaming.Encoder()->GetConnections().get()); }
  TRef<IConfigObjectList> EditedCopy() { return Supports<IConfigObjectList>(Live()->Clone(true)); }
  TRef<IEncoderConnection> At(int32_t iIndex) { return fStreaming.Encoder()->GetConnections()->GetItem(iIndex); }
  // The "CHANGE" messages of a connection that carried a state change.
  static int StateChanges(TCollector& iCollector) {
    int n = 0;
    for (const auto& m : iCollector.Log().Messages())
      if (m->GetMessageType() == "CHANGE" && (uint32_t(m->GetData(0).AsInteger()) & ECC_STATE) != 0) ++n;
    return n;
  }
  static std::string URL(const TRef<IEncoderConnection>& iConnection) {
    return "http://127.0.0.1:" +
           std::to_string(Supports<IInternalServerEncoderConnection>(iConnection)->GetListeningPort()) + "/";
  }

  TStreamingInstance fStreaming;
};

TEST_F(ConnectionListApplyTest, ApplyRestartsExactlyTheConnectionsThatChanged) {
  const std::string tone = fStreaming.Tone("tone.wav", 60, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 60);
  NewServer(Live());
  NewServer(Live());
  fStreaming.Encoder()->Connect(false);
  const TRef<IEncoderConnection> first = At(0), second = At(1);
  ASSERT_EQ(first->GetState(), ecsConnected);
  ASSERT_EQ(second->GetState(), ecsConnected);
  TCollector firstChanges(fStreaming.Inst(), TRef<IObservable>(first.get()));
  TCollector secondChanges(fStreaming.Inst(), TRef<IObservable>(second.get()));

  // A listener of the first stream hears it through every Apply below.
  std::atomic<bool> listening{true};
  std::atomic<size_t> heard{0};
  std::thread listener([&] {
    TIcecastServer::Fetch(URL(first), "", "", 0, 60000, nullptr, [&] {
      heard += 1;
      return listening.load();
    });
  });
  ASSERT_TRUE(WaitFor([&] { return first->GetListeners() == 1; }));

  // One connection added: the running ones stay as they are.
  TRef<IConfigObjectList> edited = EditedCopy();
  TRef<TInternalServerEncoderConnection> added = NewServer(edited);
  ApplyEncoderConnections(Live(), edited);
  ASSERT_EQ(Live()->GetCount(), 3);
  EXPECT_TRUE(SameObject(At(0), first));
  EXPECT_TRUE(SameObject(At(1), second));
  EXPECT_FALSE(SameObject(At(2), TRef<IEncoderConnection>(added.get())));  // the running list has its own
  EXPECT_EQ(At(2)->GetState(), ecsConnected);
  EXPECT_EQ(Supports<IBassEncEncoderConnection>(At(2))->GetPort(), added->GetPort());

  // The second one's bit rate changed: only it restarts, and says so.
  edited = EditedCopy();
  Supports<IBassEncEncoderConnection>(edited->GetListItem(1))->SetBitrate(96);
  ApplyEncoderConnections(Live(), edited);
  EXPECT_TRUE(SameObject(At(1), second));
  EXPECT_EQ(Supports<IBassEncEncoderConnection>(second)->GetBitrate(), 96);
  EXPECT_EQ(second->GetState(), ecsConnected);
  ASSERT_TRUE(WaitFor([&] { return StateChanges(secondChanges) >= 2; }));

  // The third one removed, the first and second switched in order: the
  // first still plays, the second is switched off.
  edited = EditedCopy();
  edited->Delete(2);
  Supports<IConfigObject>(edited->GetListItem(1))->SetEnabled(false);
  edited->Move(1, 0);
  ApplyEncoderConnections(Live(), edited);
  ASSERT_EQ(Live()->GetCount(), 2);
  EXPECT_TRUE(SameObject(At(0), second));
  EXPECT_TRUE(SameObject(At(1), first));
  EXPECT_EQ(second->GetState(), ecsDisconnected);
  EXPECT_EQ(first->GetState(), ecsConnected);

  // Nothing of that touched the first connection: its listener is there.
  const size_t before = heard.load();
  ASSERT_TRUE(WaitFor([&] { return heard.load() > before + 5; }));
  EXPECT_EQ(first->GetListeners(), 1);
  EXPECT_EQ(StateChanges(firstChanges), 0);
  listening = false;
  listener.join();
  fStreaming.Encoder()->Disconnect();
}

}  // namespace
}  // namespace tessaron::test
