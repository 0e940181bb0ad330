// An hour as a music station runs it: a library in an SQLite file whose
// songs are real WAV files, an hour template of two songs drawn from a
// folder and the news hard-fixed at six seconds past the hour, the
// generate-playlists action filling the next hour, and the load-and-play
// action putting that hour into the engine's first playlist in automation
// on the output without audio, on the virtual clock.  The songs play in
// the generated order, each from its start, and the news cuts the second
// song on the frame of its fixed time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/DatabaseList.h"
#include "db/DBGeneratePlaylistsAction.h"
#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/LocalDatabaseFile.h"
#include "framework/PersistentStorage.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Actions.h"
#include "model/CoreActions.h"
#include "model/DatabaseActions.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "model/RecycleBinPlaylist.h"
#include "playout/LevelRadio.h"
#include "playout/PlaybackEngine.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

constexpr uint64_t kRate = 44100;
// A fixed item starts with the pull pass that follows its time.
constexpr int64_t kPass = kRate / 10;
constexpr double kMsPerDay = 86400000.0;
constexpr double kSongSeconds = 9.0;
constexpr double kNewsSeconds = 4.0;
constexpr float kNewsLevel = 0.4f;
// The news at 13:00:06, six seconds into the generated hour.
constexpr double kNewsPastTheHour = 6.0;

struct TSong {
  std::string Title;
  float Level;
};

class GeneratedHourPlaysTest : public PlayoutFixture {
 protected:
  // Decks that load only when automation asks, and a cut that fades in
  // 200 ms so that the test sees it go.
  std::string ConfigText() override {
    std::string decks;
    for (const char* deck : {"Player0_0", "Player0_1"})
      decks += std::string("[") + deck + "]\nAutoLoad=off\nFadeDuration=200\nEOFWarning=1\n";
    return "[General]\nPlaylistCount=1\n[Playlist0]\nMaxHistoryCount=100\n" + decks;
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    AddRecycleBinServiceCreator(ioCreators);
    ioCreators.DatabaseList = [](const TRef<IInstanceData>& iInstance) {
      return TRef<IDatabaseList>(CreateObject<TDatabaseList>(iInstance));
    };
    // What the database module and the item model register at start.
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterItemModelClasses(factory);
      RegisterQXPPlaylistStorages(factory);
      RegisterCoreActionClasses(factory);
      RegisterLocalDBTemplateClasses(factory);
      factory->RegisterClass(IDatabase::IID, ClassOf<TDBConnectionLite>().CreateAdapter(), 99);
      factory->RegisterClass(IAction::IID, ClassOf<TDBGeneratePlaylistsAction>().CreateAdapter(), 0);
      return factory;
    };
  }
  void SetUp() override {
    PlayoutFixture::SetUp();
    std::filesystem::create_directories(fDir.Path() / "music");
    const std::string library = (fDir.Path() / "library.qxdb").string();
    std::string id;
    {
      TRef<ISQLConnection> file = TDBConnectionLite::CreateConnection(library, "FULL");
      id = CreateDatabaseSchema(*file, TSQLDialect::SQLite);
      file->PrepareStatement("INSERT INTO storages (name, defaultlocation) VALUES ('Music', '" +
                             (fDir.Path() / "music").string() + "')")
          ->ExecuteUpdatePrepared();
    }
    fConnection = CreateObject<TDBConnectionLite>(Inst());
    fConnection->SetFilename(library);
    fConnection->SetDatabaseID(id);
    // Listed before it connects: the list takes its entries' activity over.
    fInstance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(fConnection.get())));
    Timed([&] { fConnection->SetActiveSync(); });
    ASSERT_EQ(fConnection->GetState(), dsConnected) << fConnection->GetErrorMessage();
    fDB = TRef<IDBConnection>(fConnection.get());
  }
  void TearDown() override {
    if (fEngine)
      Timed([&] {
        fEngine->Finalize();
        fEngine = nullptr;
      });
    fDB = nullptr;
    if (fConnection) Timed([&] { fConnection->SetActive(false); });
    fConnection = nullptr;
    PlayoutFixture::TearDown();
  }

  TPlaybackEngine& Engine() {
    if (!fEngine)
      Timed([&] {
        fEngine = CreateObject<TPlaybackEngine>(Inst());
        fEngine->Initialize();
      });
    return *fEngine;
  }
  IPlaybackControl& Control() { return *Engine().GetPlaybackControl(0); }

  TRef<IPersistentStorage> Send(const std::string& iMethod, const std::string& iURL, const std::string& iJSON = {}) {
    TRef<IPersistentStorage> answer;
    Timed([&] {
      answer = fDB->ProcessRequest(iMethod, iURL, iJSON.empty() ? nullptr : PersistentStorageFromJSON(iJSON), nullptr);
    });
    return answer;
  }
  // A song of the library: a WAV file of the storage at a constant level.
  std::string AddSong(const std::string& iArtist, const std::string& iTitle, double iSeconds, float iLevel,
                      TPlaylistItemType iType = pitMusic) {
    const std::string path = (fDir.Path() / "music" / (iTitle + ".wav")).string();
    WriteFloatWav(path, kRate, 2, uint64_t(iSeconds * kRate), [iLevel](uint64_t, uint32_t) { return iLevel; });
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(iSeconds);
    item->SetItemType(iType);
    item->AsFile()->SetFilename(path);
    std::string id;
    Timed([&] { id = fDB->SavePlaylistItemEx(item, {soAddItem}, "")->GetDatabaseID(); });
    return id;
  }
  template <class T = IAction>
  TRef<T> NewAction(const std::string& iClassID) {
    for (auto& c : fInstance->GetFactory()->GetClasses(IAction::IID))
      if (c->GetClassID() == iClassID) return Supports<T>(c->CreateInstance(Inst()));
    ADD_FAILURE() << "no class " << iClassID;
    return {};
  }
  void Execute(const TRef<IAction>& iAction) {
    Timed([&] { iAction->Execute(0, 0); });
    Settle();
  }

  // The mixer frame (counted from the mixer's start) that sounds at wall time iTime.
  int64_t FrameAt(TDateTime iTime) {
    const double ms = double(fClock->GetTickCount64() - fDevice->Mixer()->GetMixerStartTime()) +
                      (iTime - fInstance->FakeNow()) * kMsPerDay;
    return int64_t(std::llround(ms * double(kRate) / 1000.0));
  }
  uint32_t Mixer() { return fDevice->Mixer()->GetChannel(); }

  TRef<TDBConnectionLite> fConnection;
  TRef<IDBConnection> fDB;
  TRef<TPlaybackEngine> fEngine;
};

TEST_F(GeneratedHourPlaysTest, TheGeneratedHourPlaysInOrderAndTheNewsKeepsItsFixedTime) {
  const std::vector<TSong> songs = {{"Morning Light", 0.1f}, {"Harbour Lights", 0.2f}};
  std::vector<std::string> ids;
  for (size_t i = 0; i < songs.size(); ++i)
    ids.push_back(AddSong("Band " + std::to_string(i), songs[i].Title, kSongSeconds, songs[i].Level));
  const std::string news = AddSong("Newsroom", "News", kNewsSeconds, kNewsLevel, pitNews);
  const std::string folder =
      Send("POST", "/folders/", "{\"Name\":\"Current\"}")->AsObject()->FindString("_id", "");
  Send("POST", "/folders/" + folder + "/items/", "[\"" + ids[0] + "\",\"" + ids[1] + "\"]");

  // Two songs from the folder, then the news hard-fixed at :00:06.
  TRef<TDBTemplate> hour = CreateObject<TDBTemplate>(Inst());
  hour->SetName("Music and news");
  for (int i = 0; i < 2; ++i) {
    TRef<TRandomDBTemplateItem> song = CreateObject<TRandomDBTemplateItem>(Inst());
    song->SetFolder(folder);
    song->SetFixed(true);
    hour->Add(TRef<IInterface>(static_cast<IRandomDBTemplateItem*>(song.get())));
  }
  TRef<TSpecificDBTemplateItem> fixed = CreateObject<TSpecificDBTemplateItem>(Inst());
  fixed->SetItem(news);
  fixed->SetFixed(true);
  fixed->SetTiming(timHard);
  fixed->SetFixTime(kNewsPastTheHour / 86400.0);
  hour->Add(TRef<IInterface>(static_cast<ISpecificDBTemplateItem*>(fixed.get())));
  Send("POST", "/hourtemplates/", hour->Save(0)->AsJSon(false, false));
  const std::string templateID =
      Send("GET", "/hourtemplates/")->AsArray()->GetItem(0)->AsObject()->FindString("_id", "");
  ASSERT_FALSE(templateID.empty());
  std::string plan;
  for (int day = 1; day <= 7; ++day)
    for (int h = 0; h < 24; ++h)
      plan += std::string(plan.empty() ? "" : ",") + "{\"Day\":" + std::to_string(day) +
              ",\"Hour\":" + std::to_string(h) + ",\"Template\":\"" + templateID + "\"}";
  Send("PUT", "/hourtemplateassignments/0", "[" + plan + "]");

  // At 12:59:50 the scheduler fills the next hour; the station loads it and plays.
  const TDateTime today = std::floor(fInstance->FakeNow());
  fClock->SetNow(today + (12 * 3600 + 59 * 60 + 50) / 86400.0);
  const TDateTime slot = today + 13 / 24.0;
  TRef<TDBGeneratePlaylistsAction> generate = NewAction<TDBGeneratePlaylistsAction>("DatabaseGeneratePlaylists");
  generate->SetDatabaseID(fConnection->GetUniqueID());
  generate->SetHours(1);
  generate->SetSeed(62);
  Execute(TRef<IAction>(static_cast<IAction*>(generate.get())));

  TRef<IPlaylist> stored;
  Timed([&] { stored = fDB->GetPlaylist(slot, 0); });
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->GetCount(), 3);
  std::vector<std::string> order;
  for (int32_t i = 0; i < stored->GetCount(); ++i) order.push_back(stored->GetItem(i)->GetTitle());
  EXPECT_NE(order[0], order[1]);
  EXPECT_EQ(order[2], "News");
  EXPECT_EQ(stored->GetItem(2)->GetTiming(), timHard);
  const TDateTime due = slot + kNewsPastTheHour / 86400.0;
  EXPECT_NEAR(stored->GetItem(2)->GetFixTime() * 86400.0, (due - today) * 86400.0, 0.01);
  auto levelOf = [&](const std::string& iTitle) {
    for (const TSong& s : songs)
      if (s.Title == iTitle) return s.Level;
    return -1.0f;
  };
  const float first = levelOf(order[0]), second = levelOf(order[1]);
  ASSERT_GT(first, 0.0f);
  ASSERT_GT(second, 0.0f);

  Engine();
  // The listeners count frames from when they are attached, the mixer from
  // its start: the virtual time the set-up took lies between (more the
  // slower the machine, as the set-up's calls advance the clock while they
  // run).  Taken while the pull thread waits for the clock, so that no
  // block falls between the count and the attachment.
  WaitIdle();
  const int64_t listenedFrom = int64_t(fDevice->Mixer()->PulledFrames());
  TOnsetListener onsets(Mixer());
  TLevelTrace trace(Mixer(), size_t(30 * kRate));
  Execute(NewAction("AutomationOn"));
  TRef<IDatabasePlaylistAction> play = NewAction<IDatabasePlaylistAction>("DatabaseLoadAndPlayPlaylist");
  play->SetDatabaseID(fConnection->GetUniqueID());
  play->SetPlaylistOptions({paoNextPlaylist});
  Execute(TRef<IAction>(play.get()));
  // Until the news has played for two seconds.
  while (fInstance->FakeNow() < due + 2.0 / 86400.0) Advance(50);
  // Taken after the run: the mix rested until the hour was loaded (nothing
  // played in it), and its frames follow the clock from where the rest ended,
  // however long the loading took.
  const int64_t dueFrame = FrameAt(due) - listenedFrom;

  // The engine's playlist is the generated hour, played from the top.
  {
    TReadScope read(Control());
    ASSERT_EQ(Control().GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Control().GetItem(i)->GetTitle(), order[size_t(i)]) << i;
    EXPECT_EQ(Control().GetMetadata(0)->GetState(), pisHistory);
    EXPECT_EQ(Control().GetMetadata(1)->GetState(), pisHistory);
    EXPECT_EQ(Control().GetMetadata(2)->GetState(), pisPlaying);
  }

  // The first song, the second after it without a gap, then the news.
  const auto found = onsets.Onsets();
  ASSERT_FALSE(found.empty()) << trace.Runs();
  const size_t start = size_t(found[0].Frame);
  EXPECT_NEAR(found[0].Rise, first, 0.01f) << trace.Runs();
  EXPECT_TRUE(trace.Steady(start, start + size_t(kSongSeconds * kRate) - kPass, first)) << trace.Runs();
  const size_t secondFrom = start + size_t(kSongSeconds * kRate) + kPass;
  const TOnsetListener::TOnset* cut = nullptr;
  for (const auto& o : found)
    if (std::fabs(o.Rise - kNewsLevel) < 0.01f) cut = &o;
  ASSERT_NE(cut, nullptr) << trace.Runs();
  const size_t at = size_t(cut->Frame);
  ASSERT_GT(at, secondFrom);
  EXPECT_TRUE(trace.Steady(secondFrom, at, second)) << trace.Runs();
  EXPECT_EQ(trace.LongestSilence(start, at + kRate), 0u) << trace.Runs();
  // The news on its time (the pass after it), over the second song's fade,
  // then alone.
  EXPECT_LE(std::llabs(int64_t(at) - dueFrame), kPass) << at << " " << dueFrame;
  EXPECT_NEAR(trace.At(at), kNewsLevel + second, 1e-3f);
  EXPECT_TRUE(trace.Steady(at + kRate / 2, at + kRate * 3 / 2, kNewsLevel)) << trace.Runs();
}

}  // namespace
}  // namespace tessaron::test
