// The generate-playlists action on a real library (SQLite file and
// PostgreSQL), run at Monday 14:20 on the virtual clock: which hours it
// fills, skips and replaces, across midnight, with offsets, and what a
// broken template leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/DBGeneratePlaylistsAction.h"
#include "framework/DummyProgressIndicator.h"
#include "db/GeneratorTestSupport.h"
#include "framework/TimeHelpers.h"

namespace tessaron::test {
namespace {

// The library holds thirty songs by thirty artists, a template "Hourly" of three random picks and
// a template "Tuesday" of a fixed jingle and one random song. Tests set up an action with
// NewAction, run it with Execute and then compare the stored hours, read back through Count or
// HourIDs, and the lines added to the system log.
class DBGeneratePlaylistsActionTest : public GeneratorTestBase {
 protected:
  void SetUp() override {
    GeneratorTestBase::SetUp();
    // A skip or a fatal failure in the base class only leaves the base's SetUp, so it has to be
    // checked here before the library is used.
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> songs;
    // With an artist of its own for each song, three picks an hour leave plenty of choice. The
    // test of broken separations needs a much smaller folder.
    for (int i = 0; i < 30; ++i) songs.push_back(AddSong("Artist " + std::to_string(i), "Song " + std::to_string(i)));
    fSongs = AddFolder("Songs", songs);
    fSongIDs = songs;
    TRef<TDBTemplate> hourly = NewTemplate("Hourly");
    for (int i = 0; i < 3; ++i) AddRandom(hourly, fSongs, i == 0);
    fHourly = AddTemplate(hourly);
    fTuesdayJingle = AddSong("Station", "Tuesday", 10, pitJingle);
    TRef<TDBTemplate> tuesday = NewTemplate("Tuesday");
    AddSpecific(tuesday, fTuesdayJingle);
    AddRandom(tuesday, fSongs, true);
    fTuesday = AddTemplate(tuesday);
    // Monday every hour "Hourly", Tuesday 0:00 "Tuesday".
    std::vector<TAssignment> plan;
    // Day 1 is Monday and day 2 Tuesday. Tuesday has a template for 0:00 alone, so a run that
    // reaches Tuesday 1:00 meets an hour without one.
    for (int h = 0; h < 24; ++h) plan.push_back({1, h, fHourly});
    plan.push_back({2, 0, fTuesday});
    Assign(0, plan);
    // Three songs of three minutes fill an hour of the master sub-playlist.
    Send("PUT", "/subplaylists/", R"([{"Name":"Master","TargetDuration":540}])");
  }

  struct TAssignment {
    int Day;
    int Hour;
    std::string Template;
  };
  // Writes the plan as a JSON array, with a comma before each entry but the first: {1, 15, id}
  // becomes an object with "Day":1, "Hour":15 and the quoted template ID. iSubPlaylist is the
  // index of the sub-playlist the plan belongs to.
  void Assign(int32_t iSubPlaylist, const std::vector<TAssignment>& iPlan) {
    std::string array;
    for (const TAssignment& a : iPlan)
      array += std::string(array.empty() ? "" : ",") + "{\"Day\":" + std::to_string(a.Day) +
               ",\"Hour\":" + std::to_string(a.Hour) + ",\"Template\":" + Quoted(a.Template) + "}";
    Send("PUT", "/hourtemplateassignments/" + std::to_string(iSubPlaylist), "[" + array + "]");
  }
  // Sets up an action without running it, so a test can still change the offset, the seed or the
  // overwriting. The database is given by its ID and looked up when the action runs.
  TRef<TDBGeneratePlaylistsAction> NewAction(int32_t iHours, bool iIncludeCurrent = false) {
    TRef<TDBGeneratePlaylistsAction> action = CreateObject<TDBGeneratePlaylistsAction>(Inst());
    action->SetDatabaseID(fConnection->GetUniqueID());
    action->SetHours(iHours);
    action->SetIncludeCurrent(iIncludeCurrent);
    return action;
  }
  // Entries of the stored hour (Monday at iHour; 24 and on are the next days).
  int32_t Count(int iHour, int32_t iSubPlaylist = 0) {
    // Going through a date lets iHour run past 23: 25 is decoded as Tuesday 1:00 and the path gets
    // Tuesday's date. The path needs leading zeros, which the precision in "%.2d" gives.
    const TDateTimeParts p = DecodeDateTime(Monday(iHour));
    char path[96];
    std::snprintf(path, sizeof path, "/playlists/%.4d/%.2d/%.2d/%.2d/%d/count", p.Year, p.Month, p.Day, p.Hour,
                  iSubPlaylist);
    TRef<IPersistentStorage> answer = Send("GET", path);
    // The count is accepted as a JSON number or as a string of digits.
    return answer->GetType() == ptNumber ? int32_t(answer->AsNumber()->GetValue())
                                         : std::atoi(answer->AsString()->GetValue().c_str());
  }
  // Both ends are included: Counts(13, 18) gives six numbers, the first for 13:00 and the last for
  // 18:00.
  std::vector<int32_t> Counts(int iFrom, int iTo, int32_t iSubPlaylist = 0) {
    std::vector<int32_t> result;
    for (int h = iFrom; h <= iTo; ++h) result.push_back(Count(h, iSubPlaylist));
    return result;
  }
  // The hour as the action writes it in its log messages, so that expected lines can be put
  // together from it.
  std::string Slot(int iHour) { return FormatDateTimeEx("ddddd t", Monday(iHour)); }
  std::string Caption() { return fDB->GetCaption(); }
  // The system log's lines of a category since line iFrom: without the
  // lines of the hours' seeds, or only those.
  std::vector<std::string> LogLines(TLogCategory iCategory, size_t iFrom = 0, bool iSeeds = false) {
    // iFrom is a LogSize taken before the run, which keeps the lines of the setup and of earlier
    // runs out. Seed lines are told by their text and kept apart because their numbers are not
    // known beforehand, which would spoil an exact comparison of the other lines.
    std::vector<std::string> result;
    TRef<ILogEntryList> entries = fInstance->fLogger->GetEntries();
    for (int32_t i = int32_t(iFrom); i < entries->GetCount(); ++i) {
      const std::string text = entries->GetItem(i)->GetMessage();
      const bool seed = text.find(": Random seed for ") != std::string::npos;
      if (entries->GetItem(i)->GetCategory() == iCategory && seed == iSeeds) result.push_back(text);
    }
    return result;
  }
  size_t LogSize() { return size_t(fInstance->fLogger->GetEntries()->GetCount()); }
  // The database IDs of the stored entries in playing order, for tests that care which items an
  // hour holds and not just how many.
  std::vector<std::string> HourIDs(int iHour, int32_t iSubPlaylist = 0) {
    return IDs(fDB->GetPlaylistEx(Monday(iHour), fDB->GetStation(), iSubPlaylist));
  }

  std::string fSongs, fHourly, fTuesday, fTuesdayJingle;
  std::vector<std::string> fSongIDs;
};

TEST_P(DBGeneratePlaylistsActionTest, ZeroHoursDoNothingNegativeHoursOnlyPrepare) {
  TRef<TDBGeneratePlaylistsAction> none = NewAction(0);
  // The database does not exist, yet the run with zero hours neither throws nor logs: it ends
  // before the lookup. The same ID with one hour throws further down.
  none->SetDatabaseID("TessaronDB:nowhere");
  const size_t before = LogSize();
  none->Execute(-1, 0);
  EXPECT_EQ(LogSize(), before);

  // A negative number gets as far as the preparation, which logs its one line, and then fills no
  // hour.
  NewAction(-2)->Execute(-1, 0);
  EXPECT_EQ(LogLines(lcInfo, before), (std::vector<std::string>{Caption() + ": Initializing Mini Scheduler"}));
  EXPECT_EQ(Counts(13, 17), (std::vector<int32_t>{0, 0, 0, 0, 0}));

  TRef<TDBGeneratePlaylistsAction> unknown = NewAction(1);
  unknown->SetDatabaseID("TessaronDB:nowhere");
  try {
    unknown->Execute(-1, 0);
    ADD_FAILURE() << "ran without a database";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unknown database: TessaronDB:nowhere");
  }
}

TEST_P(DBGeneratePlaylistsActionTest, ThreeHoursAtTwentyPastTwoStartNextHourOrThisOne) {
  const size_t before = LogSize();
  NewAction(3)->Execute(-1, 0);
  // At 14:20 the hour of 14:00 is already running, so three hours are 15, 16 and 17.
  EXPECT_EQ(Counts(13, 18), (std::vector<int32_t>{0, 0, 3, 3, 3, 0}));
  const std::string c = Caption();
  EXPECT_EQ(LogLines(lcInfo, before),
            (std::vector<std::string>{c + ": Initializing Mini Scheduler",
                                      c + ": Generating playlist for " + Slot(15) + " with template \"Hourly\"",
                                      c + ": Generating playlist for " + Slot(16) + " with template \"Hourly\"",
                                      c + ": Generating playlist for " + Slot(17) + " with template \"Hourly\""}));
  // Each hour's seed is logged, so that the hour can be drawn again.
  const std::vector<std::string> seeds = LogLines(lcInfo, before, true);
  ASSERT_EQ(seeds.size(), 3u);
  // Compares the start of the line alone, since the seed that follows differs between runs.
  EXPECT_EQ(seeds[2].rfind(c + ": Random seed for " + Slot(17) + ": ", 0), 0u) << seeds[2];

  const size_t second = LogSize();
  NewAction(3, true)->Execute(-1, 0);
  // With the current hour included the run covers 14, 15 and 16. The entries at 17 come from the
  // first run, and 18 stays empty because hours that are skipped still count towards the three.
  EXPECT_EQ(Counts(13, 18), (std::vector<int32_t>{0, 3, 3, 3, 3, 0}));
  std::vector<std::string> lines = LogLines(lcInfo, second);
  // One line for the preparation and one for each of the three hours.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], c + ": Generating playlist for " + Slot(14) + " with template \"Hourly\"");
  EXPECT_EQ(lines[2], c + ": Playlist for " + Slot(15) + " already exists, skipping");
  EXPECT_EQ(lines[3], c + ": Playlist for " + Slot(16) + " already exists, skipping");
}

// A window's indicator hears of each hour and the count at the end, and its
// Cancel stops the run between two hours: the hours before stay saved.
TEST_P(DBGeneratePlaylistsActionTest, TheWindowsIndicatorFollowsTheRunAndCancelsBetweenHours) {
  // Cancels once the run reached its second hour.
  class TIndicator final : public TDummyProgressIndicator {
   public:
    std::vector<std::string> Lines;
    // Position 1 is reported once the first hour is done. Cancelling there leaves 15:00 saved,
    // while 16:00 and 17:00 are not begun.
    void SetPosition(int32_t iValue) override {
      if (iValue == 1) Cancel();
    }
    void AddMessage(const std::string& iValue) override { Lines.push_back(iValue); }
  };
  TRef<TIndicator> indicator = MakeRef<TIndicator>();
  TRef<TDBGeneratePlaylistsAction> action = NewAction(3);
  action->SetProgress(TRef<IProgressIndicator>(indicator.get()));
  action->Execute(-1, 0);
  EXPECT_EQ(Counts(14, 17), (std::vector<int32_t>{0, 3, 0, 0}));
  EXPECT_EQ(action->GetSavedCount(), 1);
  ASSERT_FALSE(indicator->Lines.empty());
  // The cancellation is the last message but one, as the closing count is still written after a
  // cancelled run.
  EXPECT_EQ(indicator->Lines[indicator->Lines.size() - 2], Caption() + ": Canceled before " + Slot(16));
  EXPECT_EQ(indicator->Lines.back(), Caption() + ": 1 playlists saved, 0 warnings");
}

// The clock is moved to 22:30, as 30/1440 is half an hour in days. Four hours including the
// current one are then Monday 22:00 and 23:00 and Tuesday 0:00 and 1:00.
TEST_P(DBGeneratePlaylistsActionTest, ARunAcrossMidnightUsesTheNextWeekdaysRow) {
  (*fClock)->SetNow(Monday(22) + 30 / 1440.0);
  const size_t before = LogSize();
  NewAction(4, true)->Execute(-1, 0);
  // The two Monday hours get the three picks of "Hourly", Tuesday 0:00 the jingle and one song,
  // and Tuesday 1:00 nothing because it has no template.
  EXPECT_EQ(Counts(22, 25), (std::vector<int32_t>{3, 3, 2, 0}));
  // The jingle is the first item of the template, so it must also open the hour.
  EXPECT_EQ(HourIDs(24).front(), fTuesdayJingle);
  const std::vector<std::string> lines = LogLines(lcInfo, before);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      Caption() + ": Generating playlist for " + Slot(24) + " with template \"Tuesday\""),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), Caption() + ": No template set for " + Slot(25) + ", skipping"),
            lines.end());
}

TEST_P(DBGeneratePlaylistsActionTest, ASubPlaylistBeyondTheLastUsesTheLast) {
  Send("PUT", "/subplaylists/", R"([{"Name":"Master","TargetDuration":3600},{"Name":"Ads","TargetDuration":600}])");
  // Index 1 is the last of the two sub-playlists, and this is the hour the run will fill at 14:20.
  Assign(1, {{1, 15, fTuesday}});
  TRef<TDBGeneratePlaylistsAction> action = NewAction(1);
  // Index 7 does not exist and is taken as 1. The master playlist has a template for 15:00 too, so
  // its count of 0 shows that the run did not fall back to index 0.
  action->SetSubPlaylist(7);
  action->Execute(-1, 0);
  EXPECT_EQ(Count(15, 1), 2);
  EXPECT_EQ(Count(15, 0), 0);
}

TEST_P(DBGeneratePlaylistsActionTest, AnExistingHourIsKeptUnlessOverwriteIsSet) {
  // One jingle tells the stored hour apart from a generated one, which would hold three songs.
  SaveHour(Monday(15), {fTuesdayJingle});
  NewAction(1)->Execute(-1, 0);
  EXPECT_EQ(HourIDs(15), (std::vector<std::string>{fTuesdayJingle}));
  TRef<TDBGeneratePlaylistsAction> action = NewAction(1);
  action->SetOverwrite(true);
  action->Execute(-1, 0);
  // Three entries, not four: the new hour replaces the jingle and is not added to it.
  EXPECT_EQ(Count(15), 3);
}

TEST_P(DBGeneratePlaylistsActionTest, ATimeOffsetMovesTheFirstHour) {
  TRef<TDBGeneratePlaylistsAction> action = NewAction(1);
  // The offset is in seconds. It takes 14:20 back to 13:20, and the next full hour after that is
  // 14:00.
  action->SetTimeOffset(-3600);
  action->Execute(-1, 0);
  EXPECT_EQ(Counts(13, 15), (std::vector<int32_t>{0, 3, 0}));
  // The caller's offset adds to it.
  NewAction(1)->Execute(-1, -7200);
  // An offset of -7200 given to Execute means 12:20, so this run fills 13:00. The entries at 14:00
  // are those of the run before.
  EXPECT_EQ(Counts(12, 15), (std::vector<int32_t>{0, 3, 3, 0}));
}

TEST_P(DBGeneratePlaylistsActionTest, TheSameSeedGivesTheSameHoursAndBrokenSeparationsAreLogged) {
  // Three songs for three picks an hour: from the second hour on the
  // separations cannot all be kept.
  const std::string few = AddFolder("Few", {AddSong("One", "A"), AddSong("Two", "B"), AddSong("Three", "C")});
  TRef<TDBTemplate> tight = NewTemplate("Tight");
  for (int i = 0; i < 3; ++i) AddRandom(tight, few, true);
  const std::string id = AddTemplate(tight);
  std::vector<TAssignment> plan;
  for (int h = 0; h < 24; ++h) plan.push_back({1, h, id});
  Assign(0, plan);
  const auto run = [&] {
    TRef<TDBGeneratePlaylistsAction> action = NewAction(4);
    // Needed for the comparison at the end: without it the second run would skip the four stored
    // hours, and the first result would be compared with itself.
    action->SetOverwrite(true);
    // A fixed seed makes the draws repeatable. Left unset, the second run could pick other songs
    // or another order.
    action->SetSeed(4711);
    action->Execute(-1, 0);
    std::vector<std::string> ids;
    for (int h = 15; h <= 18; ++h)
      for (const std::string& item : HourIDs(h)) ids.push_back(item);
    return ids;
  };
  const size_t before = LogSize();
  const std::vector<std::string> first = run();
  // Four hours of three picks each: a separation that cannot be kept gives a warning but does not
  // leave a slot empty.
  EXPECT_EQ(first.size(), 12u);
  const std::vector<std::string> warnings = LogLines(lcWarning, before);
  ASSERT_FALSE(warnings.empty());
  // Which item is named depends on the draw, so the checks cover the start of the message and the
  // part that names the template.
  EXPECT_EQ(warnings[0].rfind("Separation not kept for \"", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("(template \"Tight\", slot \""), std::string::npos) << warnings[0];
  EXPECT_EQ(run(), first);
}

// An hour that stays well short of its sub-playlist's target is saved and
// logged as a warning, which the window's count includes.
TEST_P(DBGeneratePlaylistsActionTest, AnHourShortOfItsTargetIsSavedAndWarnedAbout) {
  TRef<TDBTemplate> one = NewTemplate("One song");
  AddRandom(one, fSongs, true);
  // The hour at 16:00 is the counterpart: its three songs last 9:00 and meet the target, so the
  // run is expected to warn once and not twice.
  Assign(0, {{1, 15, AddTemplate(one)}, {1, 16, fHourly}});
  class TLines final : public TDummyProgressIndicator {
   public:
    std::vector<std::string> Lines;
    void AddMessage(const std::string& iValue) override { Lines.push_back(iValue); }
  };
  TRef<TLines> lines = MakeRef<TLines>();
  const size_t before = LogSize();
  TRef<TDBGeneratePlaylistsAction> action = NewAction(2);
  action->SetProgress(TRef<IProgressIndicator>(lines.get()));
  action->Execute(-1, 0);
  EXPECT_EQ(Counts(15, 16), (std::vector<int32_t>{1, 3}));
  // The target is 540 seconds, which is 9:00. One song of 3:00 leaves 6:00 missing.
  EXPECT_EQ(LogLines(lcWarning, before),
            (std::vector<std::string>{Caption() + ": " + Slot(15) +
                                      ": The hour of template \"One song\" lasts 3:00, 6:00 short of its target of 9:00"}));
  ASSERT_FALSE(lines->Lines.empty());
  EXPECT_EQ(lines->Lines.back(), Caption() + ": 2 playlists saved, 1 warnings");
}

TEST_P(DBGeneratePlaylistsActionTest, ATemplateThatGivesNothingLeavesTheHourAlone) {
  // A deleted folder and a library without any item in the folder.
  const std::string gone = AddFolder("Gone", {});
  // The template is built after this and refers to the deleted folder by its old ID. Together with
  // the empty folder that gives two different reasons for finding no item.
  Send("DELETE", "/folders/" + gone);
  const std::string empty = AddFolder("Empty", {});
  TRef<TDBTemplate> stale = NewTemplate("Stale");
  AddRandom(stale, gone, true);
  AddRandom(stale, empty, true);
  const std::string id = AddTemplate(stale);
  Assign(0, {{1, 15, id}, {1, 16, id}});
  // Stored so that the run has something to lose at 16:00.
  SaveHour(Monday(16), {fTuesdayJingle});
  const size_t before = LogSize();
  TRef<TDBGeneratePlaylistsAction> action = NewAction(2);
  action->SetOverwrite(true);
  action->Execute(-1, 0);
  EXPECT_EQ(Count(15), 0);
  // Even with overwriting on, the stored hour is kept when the template gives no entry. An hour
  // may be replaced only once there is something to put in its place.
  EXPECT_EQ(HourIDs(16), (std::vector<std::string>{fTuesdayJingle}));
  const std::string c = Caption();
  EXPECT_EQ(LogLines(lcError, before),
            (std::vector<std::string>{c + ": Playlist for " + Slot(15) + " not saved: template \"Stale\" gave no entry",
                                      c + ": Playlist for " + Slot(16) +
                                          " not saved: template \"Stale\" gave no entry"}));
  const std::vector<std::string> warnings = LogLines(lcWarning, before);
  // Two slots in each of two hours. The first two lines belong to 15:00, one for the deleted
  // folder and one for the empty one.
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], "Cannot find an item for template \"Stale\", slot \"1\": The referenced folder " + gone +
                             " does not exist.");
  EXPECT_EQ(warnings[1], "Cannot find an item for template \"Stale\", slot \"2\": The referenced folder is empty.");
}

TEST_P(DBGeneratePlaylistsActionTest, AnEmptiedLibraryWritesNoHourAndNamesTheTemplate) {
  // Every item of the library deleted: the folder the template draws from
  // is left empty, and so is every hour of the run.
  std::string array;
  // The IDs are joined into one JSON array, and the jingle is added last, so a single request
  // deletes the thirty songs and the jingle.
  for (const std::string& id : fSongIDs) array += (array.empty() ? "" : ",") + Quoted(id);
  Send("DELETE", "/items/", "[" + array + "," + Quoted(fTuesdayJingle) + "]");
  const size_t before = LogSize();
  TRef<TDBGeneratePlaylistsAction> action = NewAction(2);
  action->SetOverwrite(true);
  action->Execute(-1, 0);
  EXPECT_EQ(Counts(14, 17), (std::vector<int32_t>{0, 0, 0, 0}));
  const std::string c = Caption();
  EXPECT_EQ(LogLines(lcError, before),
            (std::vector<std::string>{c + ": Playlist for " + Slot(15) + " not saved: template \"Hourly\" gave no entry",
                                      c + ": Playlist for " + Slot(16) +
                                          " not saved: template \"Hourly\" gave no entry"}));
  // Each of the template's three items, in each hour, says why.
  const std::vector<std::string> warnings = LogLines(lcWarning, before);
  ASSERT_EQ(warnings.size(), 6u);
  // The slots are numbered from 1 and start over with each hour: i from 0 to 5 gives slots 1, 2,
  // 3, 1, 2, 3.
  for (size_t i = 0; i < warnings.size(); ++i)
    EXPECT_EQ(warnings[i], "Cannot find an item for template \"Hourly\", slot \"" + std::to_string(i % 3 + 1) +
                               "\": The referenced folder is empty.");
}

TEST_P(DBGeneratePlaylistsActionTest, ATemplateCutOffEndsTheRunNamingIt) {
  TRef<TDBTemplate> broken = NewTemplate("Broken");
  AddRandom(broken, fSongs, true);
  const std::string id = AddTemplate(broken);
  // Written straight into the table, because the text breaks off inside a tag and is no
  // well-formed XML. The template keeps its ID and name, which the error message needs.
  fDatabase->Exec("UPDATE templates SET xmldata='<DBTemplate><DBTemplateItem Cla' WHERE idx=" + id);
  // The broken template sits between two good ones, so the counts show both that the earlier hour
  // is kept and that the later one is not reached.
  Assign(0, {{1, 15, fHourly}, {1, 16, id}, {1, 17, fHourly}});
  try {
    // Unlike a template that gives no entry, which is logged and passed over, one that cannot be
    // loaded throws out of Execute and ends the run.
    NewAction(3)->Execute(-1, 0);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // What follows the colon is the reason for the failed load, so the check covers the start of
    // the message with the template's name and ID.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot load hour template \"Broken\" (ID " + id + "): ", 0), 0u)
        << e.what();
  }
  // The hour before it is saved, nothing after it.
  EXPECT_EQ(Counts(15, 17), (std::vector<int32_t>{3, 0, 0}));
}

TEST_P(DBGeneratePlaylistsActionTest, SettingsTravelInTheActionsXML) {
  TRef<TDBGeneratePlaylistsAction> action = NewAction(5, true);
  action->SetOverwrite(true);
  action->SetSubPlaylist(2);
  const std::string xml = action->GetXML(false);
  EXPECT_NE(xml.find("<Hours>5</Hours>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<IncludeCurrent>true</IncludeCurrent>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Overwrite>true</Overwrite>"), std::string::npos) << xml;
  // No seed was set on this action, and the XML must not mention one.
  EXPECT_EQ(xml.find("Seed"), std::string::npos) << xml;
  TRef<TDBGeneratePlaylistsAction> loaded = CreateObject<TDBGeneratePlaylistsAction>(Inst());
  // Loads the settings into a fresh action, whose own values differ: it would start with one hour,
  // as the check of a new action below shows.
  loaded->LoadFromXML(action->GetXMLDoc()->GetDocumentElement());
  EXPECT_EQ(loaded->GetHours(), 5);
  EXPECT_TRUE(loaded->GetIncludeCurrent());
  EXPECT_TRUE(loaded->GetOverwrite());
  EXPECT_EQ(loaded->GetSubPlaylist(), 2);
  EXPECT_EQ(CreateObject<TDBGeneratePlaylistsAction>(Inst())->GetHours(), 1);
  EXPECT_EQ(action->GetCaption(), "Generate playlists");
}

// A TEST_P body runs only for a suite that has been instantiated with parameters, so the tests
// above depend on this line.
TESSARON_DB_TEST_SUITE(DBGeneratePlaylistsActionTest);

}  // namespace
}  // namespace tessaron::test
