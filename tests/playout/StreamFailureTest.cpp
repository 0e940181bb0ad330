// Internet streams that fail in automation on the no-audio device: a stream
// played for a set time whose station went off the air ends after the
// item's time-out and the next item follows (on the virtual clock); a
// stream whose server never answers, after a 3 s jingle, costs no more than
// a pass of silence (on the real clock: the connection's time-out runs in a
// network call that the virtual clock cannot see waiting).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "audio/SilenceAudioSource.h"
#include "model/Factory.h"
#include "model/StreamPlaylistItem.h"
#include "playout/LevelRadio.h"
#include "playout/PlaybackTestSupport.h"
#include "support/LoopbackServers.h"

namespace tessaron::test {
namespace {

constexpr uint64_t kStreamTestRate = 44100;
constexpr int64_t kStreamTestPass = kStreamTestRate / 10;
constexpr float kStreamLevel = 0.1f;
constexpr float kNextLevel = 0.4f;

// The onset of the item at level kNextLevel (alone or after the stream).
std::optional<TOnsetListener::TOnset> NextOnset(const std::vector<TOnsetListener::TOnset>& iOnsets) {
  std::optional<TOnsetListener::TOnset> found;
  for (const auto& o : iOnsets)
    if (std::fabs(o.Rise - kNextLevel) < 0.05f || std::fabs(o.Rise - (kNextLevel - kStreamLevel)) < 0.05f)
      found = o;
  return found;
}

class StreamFailureFixture : public PlaybackFixture {
 protected:
  explicit StreamFailureFixture(bool iRealTime) : PlaybackFixture(iRealTime) {}
  // Stream items play for a set time through the slave source class.
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    UseSlaveSourceFactory(ioCreators);
  }
  TRef<IPlaylistItem> StreamItem(const std::string& iURL, double iSeconds, int32_t iTimeout) {
    TRef<TStreamPlaylistItem> stream = CreateObject<TStreamPlaylistItem>(Inst());
    stream->SetURL(iURL);
    stream->SetDuration(iSeconds);
    stream->SetStreamTimeout(iTimeout);
    return TRef<IPlaylistItem>(stream.get());
  }
  void StartAutomation() {
    InUpdate([&] {
      Control().SetAutomation(true);
      Control().AutomationPlay();
    });
  }
};

class StreamDataStopTest : public StreamFailureFixture {
 protected:
  StreamDataStopTest() : StreamFailureFixture(false) {}
};

TEST_F(StreamDataStopTest, ASetTimeStreamWhoseDataStoppedEndsAndTheNextItemPlays) {
  TLevelRadio radio(kStreamLevel, kStreamTestRate);
  // The station goes off the air after three seconds of audio (sent at
  // once: on the virtual clock the network is endlessly fast), and every
  // new connection is refused from then on.
  radio.OffAirAfter(3.0);
  constexpr double kSetTime = 60.0;
  constexpr int32_t kTimeout = 2;
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TOnsetListener onsets(Mixer());
  TLevelTrace trace(Mixer(), size_t(40 * kStreamTestRate));
  Add(StreamItem(radio.Url(), kSetTime, kTimeout));
  Add(LevelItem("Next", 3.0, kNextLevel));
  StartAutomation();
  for (int i = 0; i < 50 && onsets.Onsets().empty(); ++i) Run(100, 50);
  ASSERT_FALSE(onsets.Onsets().empty());
  EXPECT_NEAR(onsets.Onsets()[0].Rise, kStreamLevel, 0.01f);
  // (A stream that automation starts with is waited for: its connection
  // began no earlier than its start.)
  if (std::fabs(onsets.Onsets()[0].Rise - kStreamLevel) > 0.01f)
    for (const std::string& line : LogLines(log)) ADD_FAILURE() << line;
  std::optional<TOnsetListener::TOnset> next;
  for (int i = 0; i < 300 && !next; ++i) {
    Run(100, 50);
    next = NextOnset(onsets.Onsets());
  }
  if (!next) {
    for (const std::string& line : LogLines(log)) ADD_FAILURE() << line;
    for (const auto& o : onsets.Onsets()) ADD_FAILURE() << o.Frame << " " << o.Rise;
    ADD_FAILURE() << onsets.Frames() << " frames";
  }
  ASSERT_TRUE(next.has_value()) << "the next item never played";
  // Long before the stream's set time was over, and after no more silence
  // than the item's time-out and a pass.
  const size_t streamStart = size_t(onsets.Onsets()[0].Frame);
  EXPECT_LT(next->Frame - streamStart, uint64_t(kSetTime * kStreamTestRate) / 2);
  EXPECT_LE(trace.LongestSilence(streamStart, size_t(next->Frame)),
            size_t(kTimeout * kStreamTestRate + 3 * kStreamTestPass));
  const auto titles = Titles();
  EXPECT_EQ(titles.back(), "Next");
  EXPECT_EQ(States().back(), pisPlaying);
  // The stall is in the log (the lost connection's cause is the provider
  // tests' matter: the item may be over before the connection's end is met).
  bool timeout = false;
  for (const std::string& line : LogLines(log))
    if (line.find("timeout waiting for data") != std::string::npos) timeout = true;
  EXPECT_TRUE(timeout);
  if (!timeout)
    for (const std::string& line : LogLines(log)) ADD_FAILURE() << line;
}

class StreamConnectTest : public StreamFailureFixture {
 protected:
  StreamConnectTest() : StreamFailureFixture(true) {}
  // The playlist keeps its next items ready, as it does by default.
  std::string ConfigText() override {
    return "[Player0_0]\nEOFWarning=1\n" + DeckConfig() + "[Player0_1]\nEOFWarning=1\n" + DeckConfig() +
           "[Playlist0]\nPrebufferCount=5\nMaxHistoryCount=100\n";
  }
};

TEST_F(StreamConnectTest, AStreamThatCannotConnectCostsNoMoreThanAPassAfterAShortItem) {
  // Accepts the connection and never answers: the attempt runs into the
  // library's connection time-out (5 s), longer than the jingle.
  TLoopbackHttpServer server;
  server.Route("/silent", [](THttpConnection& c) {
    while (!c.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TOnsetListener onsets(Mixer());
  Add(LevelItem("Jingle", 3.0, kStreamLevel));
  Add(StreamItem(server.Url("/silent"), 30.0, 0));
  Add(LevelItem("After", 2.0, kNextLevel));
  StartAutomation();
  std::optional<TOnsetListener::TOnset> after;
  for (int i = 0; i < 80 && !after; ++i) {
    Run(100, 50);
    after = NextOnset(onsets.Onsets());
  }
  ASSERT_TRUE(after.has_value()) << "the item after the stream never played";
  const auto found = onsets.Onsets();
  ASSERT_FALSE(found.empty());
  EXPECT_NEAR(found[0].Rise, kStreamLevel, 0.01f);
  // The jingle's end to the next sound: a pass, with room for the
  // scheduling of a busy machine or a sanitizer build (the real clock) but
  // far below the two seconds the rest of the connection time-out would cost.
  const int64_t gap = int64_t(after->Frame) - int64_t(found[0].Frame) - int64_t(3 * kStreamTestRate);
  EXPECT_LE(gap, 10 * kStreamTestPass) << gap * 1000 / int64_t(kStreamTestRate) << " ms of silence";
  const auto titles = Titles();
  const auto states = States();
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_EQ(states[1], pisHistory);
  EXPECT_EQ(states[2], pisPlaying);
  // The skip is logged with its reason.
  bool skipped = false;
  for (const std::string& line : LogLines(log))
    if (line.find("not connected at its start") != std::string::npos) skipped = true;
  EXPECT_TRUE(skipped);
}

}  // namespace
}  // namespace tessaron::test
