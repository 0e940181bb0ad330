// The playlist generator on a real library (SQLite file and PostgreSQL):
// penalties, artist keys, the candidate scan and choice, filters,
// restrictions, optional and sub-playlist items, openers, errors, an hour
// worked out by hand and a week that a seed repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/GeneratorTestSupport.h"
#include "framework/Enum.h"
#include "framework/TextFormat.h"

namespace tessaron::test {
namespace {

using TSep = TDBPlaylistGenerator::TSeparation;

TEST(GeneratorRandomTest, DrawsFollowTheLinearCongruentialGenerator) {
  // seed = seed * 134775813 + 1 (mod 2^32); the draw is the upper half of seed * range.
  TGeneratorRandom random(0);
  const std::vector<std::pair<int32_t, int32_t>> draws = {{2, 0}, {2, 0}, {2, 1}, {100, 20}, {1000, 272}, {7, 4}};
  for (const auto& [range, expected] : draws) EXPECT_EQ(random.Next(range), expected) << range;
  EXPECT_EQ(random.GetSeed(), 2884733762u);
  EXPECT_EQ(random.Next(0), 0);
}

TEST(GeneratorPenaltyTest, TrackArtistAndTitlePartsByHoursSinceLastUse) {
  const TDateTime slot = 46000 + 10 / 24.0;
  const auto before = [&](int iHours) { return slot - iHours / 24.0; };
  const TSep track{3, 2}, artist{2, 1}, title{3, 1};
  struct TCase {
    int TrackHours;  // -1: never used
    std::vector<int> ArtistHours;
    int TitleHours;
    int64_t Track;
    int64_t Total;
  };
  const std::vector<TCase> cases = {
      {3, {}, -1, 0, 0},    {2, {}, -1, 2, 2},       {1, {}, -1, 4, 4},          {0, {}, -1, 6, 6},
      {-1, {2}, -1, 0, 0},  {-1, {1}, -1, 0, 1},     {-1, {0}, -1, 0, 2},        {-1, {0, 0}, -1, 0, 4},
      {-1, {}, 3, 0, 0},    {-1, {}, 2, 0, 1},       {-1, {}, 0, 0, 3},          {0, {0}, 0, 6, 11},
      {4, {3}, 4, 0, 0},    {-2, {}, -1, 10, 10},
  };
  for (const TCase& c : cases) {
    std::vector<TDateTime> artists;
    for (int h : c.ArtistHours) artists.push_back(before(h));
    const TDateTime itemUse = c.TrackHours == -1 ? 0 : before(c.TrackHours);
    const TDateTime titleUse = c.TitleHours == -1 ? 0 : before(c.TitleHours);
    const auto p = TDBPlaylistGenerator::ComputePenalty(track, artist, title, slot, itemUse, artists, titleUse);
    EXPECT_EQ(p.Track, c.Track) << c.TrackHours;
    EXPECT_EQ(p.Total, c.Total) << c.TrackHours << " " << c.TitleHours;
  }
  // Half hours round to even.
  EXPECT_EQ(TDBPlaylistGenerator::HoursSince(slot, slot - 2.5 / 24.0), 2);
  EXPECT_EQ(TDBPlaylistGenerator::HoursSince(slot, slot - 3.5 / 24.0), 4);
}

class DBPlaylistGeneratorTest : public GeneratorTestBase {
 protected:
  std::unique_ptr<TDBPlaylistGenerator> NewGenerator(TDateTime iReference, uint32_t iSeed = 1) {
    auto generator = std::make_unique<TDBPlaylistGenerator>(Inst(), fDB, iReference);
    generator->SetSeed(iSeed);
    return generator;
  }
  TRef<IPlaylist> Generate(TDBPlaylistGenerator& ioGenerator, const std::string& iTemplate, TDateTime iSlot,
                           double iTarget = 3600) {
    return ioGenerator.GenerateSinglePlaylist(iTemplate, iSlot, iTarget, fWarnings);
  }
  // A folder of n songs by different artists with different titles.
  std::string FolderOf(int iCount, const std::string& iName = "Songs") {
    std::vector<std::string> ids;
    for (int i = 0; i < iCount; ++i) ids.push_back(AddSong(iName + " Artist " + std::to_string(i), iName + " " + std::to_string(i)));
    return AddFolder(iName, ids);
  }
  TRef<IStrings> fWarnings;
};

TEST_P(DBPlaylistGeneratorTest, ArtistKeysSplitAtTheSeparatorsAndExpandGroups) {
  Send("PUT", "/artistgroups/", R"([["The Twins","Twin A & Twin B"],["Solo"]])");
  auto generator = NewGenerator(Monday(10));
  struct TCase {
    std::string Artist;
    std::vector<std::string> Keys;
  };
  const std::vector<TCase> cases = {
      {"Anna feat. Bert & Carl", {"ANNA", "BERT", "CARL"}},
      {"Anna and Bert", {"ANNA", "BERT"}},
      {"Anna AND Bert", {"ANNA", "BERT"}},
      {"Anna/Bert", {"ANNA", "BERT"}},
      {"Anna;Bert", {"ANNA", "BERT"}},
      {"Anna&Bert", {"ANNA&BERT"}},
      {"Anna Featuring Bert", {"ANNA FEATURING BERT"}},
      {"Brandy", {"BRANDY"}},
      {"élan", {"éLAN"}},
      {"the twins", {"THE TWINS", "TWIN A", "TWIN B"}},
      {"Twin B / Solo", {"THE TWINS", "TWIN A", "TWIN B", "SOLO"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(generator->GetArtistKeys(c.Artist, true), c.Keys) << c.Artist;
  EXPECT_EQ(generator->GetArtistKeys("Twin B / Solo", false), (std::vector<std::string>{"TWIN B", "SOLO"}));
}

TEST_P(DBPlaylistGeneratorTest, SeparationSettingsAndOptionsComeFromTheDatabase) {
  fDB->SetConfigValue("ArtistSeparation", "5");
  fDB->SetConfigValue("TitleSeparationPenalty", "x");
  fDB->SetConfigValue("dbsoErrorWhenMissing", "on");
  auto generator = NewGenerator(Monday(10));
  EXPECT_EQ(generator->GetArtistSeparation().Hours, 5);
  EXPECT_EQ(generator->GetArtistSeparation().Penalty, 1);
  EXPECT_EQ(generator->GetTitleSeparation().Hours, 3);
  EXPECT_EQ(generator->GetTitleSeparation().Penalty, 1);
  EXPECT_EQ(generator->GetTrackSeparation().Hours, 3);
  EXPECT_EQ(generator->GetTrackSeparation().Penalty, 2);
  EXPECT_EQ(generator->GetOptions(), TDBSchedulerOptions{dbsoErrorWhenMissing});
}

TEST_P(DBPlaylistGeneratorTest, CandidateScanStopsAndChoosesAsTheFolderSizeSays) {
  struct TCase {
    int FolderSize;
    int32_t Candidates;
    int32_t ChoiceRange;
  };
  for (const TCase& c : {TCase{10, 4, 2}, TCase{200, 34, 9}, TCase{3, 2, 1}}) {
    const std::string folder = FolderOf(c.FolderSize, "F" + std::to_string(c.FolderSize));
    TRef<TDBTemplate> t = NewTemplate("Scan");
    AddRandom(t, folder, true);
    const std::string id = AddTemplate(t);
    auto generator = NewGenerator(Monday(10));
    TRef<IPlaylist> hour = Generate(*generator, id, Monday(10));
    ASSERT_EQ(generator->GetScanTraces().size(), 1u);
    const TScanTrace& trace = generator->GetScanTraces()[0];
    EXPECT_EQ(trace.Candidates, c.Candidates) << c.FolderSize;
    EXPECT_EQ(trace.Scanned, c.Candidates) << c.FolderSize;
    EXPECT_EQ(trace.ChoiceRange, c.ChoiceRange) << c.FolderSize;
    EXPECT_LT(trace.Chosen, c.ChoiceRange);
    EXPECT_EQ(trace.Penalty, 0);
    ASSERT_EQ(hour->GetCount(), 1);
    EXPECT_EQ(hour->GetItem(0)->GetDatabaseID(), trace.ItemID);
    EXPECT_EQ(hour->GetItem(0)->GetAttributes()->GetValue("$$$FROMFOLDER$$$"), folder);
  }
}

TEST_P(DBPlaylistGeneratorTest, AttributeFiltersWithContainsNegationAndPlaceholders) {
  struct TCase {
    std::string Filter;
    std::vector<std::string> Passing;  // titles
  };
  const std::vector<std::string> titles = {"hardrock", "Rock", "rock", "none"};
  std::vector<std::string> ids;
  ids.push_back(AddSong("A", "hardrock", 180, pitMusic, {"Genre=hardrock", "Hour=10"}));
  ids.push_back(AddSong("B", "Rock", 180, pitMusic, {"Genre=Rock", "Hour=11"}));
  ids.push_back(AddSong("C", "rock", 180, pitMusic, {"genre=rock"}));
  ids.push_back(AddSong("D", "none", 180, pitMusic, {}));
  const std::string folder = AddFolder("Filtered", ids);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Genre=~rock", {"hardrock", "rock"}},
      {"Genre=!~rock", {"Rock", "none"}},
      {"Genre=~", {}},
      {"Genre=!~", {"hardrock", "Rock", "rock", "none"}},
      {"Genre=!", {"hardrock", "Rock", "rock"}},
      {"Genre=Rock", {"Rock"}},
      {"GENRE=rock", {"rock"}},
      {"Hour=%h", {"hardrock"}},
      {"Hour=!%h", {"Rock", "rock", "none"}},
  };
  for (const auto& [filter, passing] : cases) {
    TRef<TDBTemplate> t = NewTemplate("Filter " + filter);
    // One random item per title the filter could pass: the hour shows every item that passes.
    for (size_t i = 0; i < titles.size(); ++i) AddRandom(t, folder, true)->GetAttributes()->Add(filter);
    const std::string id = AddTemplate(t);
    auto generator = NewGenerator(Monday(10));
    TRef<IPlaylist> hour = Generate(*generator, id, Monday(10));
    std::vector<std::string> found;
    for (int32_t i = 0; i < hour->GetCount(); ++i) found.push_back(hour->GetItem(i)->GetTitle());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = passing;
    std::sort(expected.begin(), expected.end());
    // Every passing item once (each pick makes the next one penalised); a
    // filter nobody passes leaves the hour empty with one warning per item.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    EXPECT_EQ(found, expected) << filter;
    if (passing.empty()) {
      ASSERT_EQ(fWarnings->GetCount(), int32_t(titles.size())) << filter;
      EXPECT_EQ(fWarnings->GetItem(0),
                "Cannot find an item for template \"Filter " + filter +
                    "\", slot \"1\": Did not find any item that matches all filters.");
    }
  }
}

TEST_P(DBPlaylistGeneratorTest, TypeAndRestrictionsKeepItemsOut) {
  const std::string news = AddSong("Desk", "News", 120, pitNews);
  const std::string otherHours = AddSong("Night", "Owl");
  const std::string expired = AddSong("Old", "Gone");
  const std::string notYet = AddSong("New", "Soon");
  const std::string fine = AddSong("Good", "Song");
  // Monday 10:00 is character 10; only it is forbidden for "Owl".
  std::string hours(168, '1');
  hours[10] = '0';
  Send("PUT", "/items/" + otherHours + "/restrictions", "{\"Hours\":\"" + hours + "\"}");
  Send("PUT", "/items/" + expired + "/restrictions", "{\"NotAfter\":\"2026-12-14T10:00:00\"}");
  Send("PUT", "/items/" + notYet + "/restrictions", "{\"NotBefore\":\"2026-12-14T10:00:01\"}");
  const std::string folder = AddFolder("Mixed", {news, otherHours, expired, notYet, fine});
  TRef<TDBTemplate> t = NewTemplate("Restricted");
  AddRandom(t, folder, true)->SetItemType(pitMusic);
  AddRandom(t, folder, true)->SetItemType(pitNews);
  const std::string id = AddTemplate(t);
  for (int round = 0; round < 5; ++round) {
    auto generator = NewGenerator(Monday(10), uint32_t(round + 1));
    TRef<IPlaylist> hour = Generate(*generator, id, Monday(10));
    EXPECT_EQ(IDs(hour), (std::vector<std::string>{fine, news}));
  }
  // At 11:00 the owl and the new one may play, "Gone" still not: three
  // picks take the three that may.
  TRef<TDBTemplate> three = NewTemplate("Three");
  for (int i = 0; i < 3; ++i) AddRandom(three, folder, true)->SetItemType(pitMusic);
  const std::string threeID = AddTemplate(three);
  auto generator = NewGenerator(Monday(11), 3);
  std::vector<std::string> picked = IDs(Generate(*generator, threeID, Monday(11)));
  std::sort(picked.begin(), picked.end());
  std::vector<std::string> allowed = {otherHours, notYet, fine};
  std::sort(allowed.begin(), allowed.end());
  EXPECT_EQ(picked, allowed);
}

TEST_P(DBPlaylistGeneratorTest, OptionalItemsOnlyWhileShorterThanTheTarget) {
  const std::string songs = FolderOf(12);
  TRef<TDBTemplate> t = NewTemplate("Optional");
  AddRandom(t, songs, false, true);  // optional non-fixed, first in the template
  AddRandom(t, songs, true);
  AddRandom(t, songs, true);
  AddRandom(t, songs, true, true);  // optional fixed, last
  const std::string id = AddTemplate(t);
  auto generator = NewGenerator(Monday(10));
  // Two mandatory songs of 180 s reach a target of 300 s: no optional one.
  EXPECT_EQ(Generate(*generator, id, Monday(10), 300)->GetCount(), 2);
  // 450 s: the optional fixed one is tried first and reaches it.
  TRef<IPlaylist> hour = Generate(*generator, id, Monday(11), 450);
  ASSERT_EQ(hour->GetCount(), 3);
  // 700 s: both.
  EXPECT_EQ(Generate(*generator, id, Monday(12), 700)->GetCount(), 4);
  EXPECT_TRUE(fWarnings->GetCount() == 0);
}

TEST_P(DBPlaylistGeneratorTest, SubPlaylistItemsTakeTheHoursContent) {
  Send("PUT", "/subplaylists/",
       R"([{"Name":"Master","TargetDuration":3600},{"Name":"News","TargetDuration":600},{"Name":"Ads","TargetDuration":600}])");
  const std::string n1 = AddSong("Desk", "News 1"), n2 = AddSong("Desk", "News 2"), n3 = AddSong("Desk", "News 3");
  SaveHour(Monday(10), {n1, n2, n3}, 1);
  TRef<TDBTemplate> t = NewTemplate("Subs");
  AddItemOf<TNextFromSubPlaylistDBTemplateItem>(t)->SetSubPlaylist(1);
  AddItemOf<TNextFromSubPlaylistDBTemplateItem>(t)->SetSubPlaylist(1);
  AddItemOf<TAllFromSubPlaylistDBTemplateItem>(t)->SetSubPlaylist(1);
  auto container = AddItemOf<TSubPlaylistContainerDBTemplateItem>(t);
  container->SetSubPlaylist(1);
  const std::string id = AddTemplate(t);
  auto generator = NewGenerator(Monday(10));
  TRef<IPlaylist> hour = Generate(*generator, id, Monday(10));
  // Next, next, all (the one left), and a container of nothing left.
  ASSERT_EQ(hour->GetCount(), 4);
  EXPECT_EQ(hour->GetItem(0)->GetDatabaseID(), n1);
  EXPECT_EQ(hour->GetItem(1)->GetDatabaseID(), n2);
  EXPECT_EQ(hour->GetItem(2)->GetDatabaseID(), n3);
  TRef<IContainerPlaylistItem> box = Supports<IContainerPlaylistItem>(hour->GetItem(3));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetTitle(), "News");
  EXPECT_EQ(box->GetPlaylist()->GetCount(), 0);

  // A next-from item after an all-from one on the same sub-playlist.
  TRef<TDBTemplate> empty = NewTemplate("Drained");
  AddItemOf<TAllFromSubPlaylistDBTemplateItem>(empty)->SetSubPlaylist(1);
  AddItemOf<TNextFromSubPlaylistDBTemplateItem>(empty)->SetSubPlaylist(1);
  const std::string drained = AddTemplate(empty);
  try {
    Generate(*generator, drained, Monday(10));
    ADD_FAILURE() << "generated from an empty sub-playlist";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Sub-playlist 1 is empty.");
  }
}

TEST_P(DBPlaylistGeneratorTest, AnOpenerTakesTheFixedTimeOfAHardTimedItem) {
  const std::string opener = AddSong("Station", "Opener", 5, pitJingle);
  const std::string closer = AddSong("Station", "Closer", 4, pitJingle);
  const std::string song = AddSong("Artist", "Song");
  TRef<TDBTemplate> t = NewTemplate("Timed");
  TRef<ISpecificDBTemplateItem> item = AddSpecific(t, song);
  item->SetTiming(timHard);
  item->SetFixTime(15 / 1440.0);  // :15
  item->SetFixTimeFrame(30);
  item->SetOpener(std::stoi(opener));
  item->SetCloser(std::stoi(closer));
  TRef<ISpecificDBTemplateItem> back = AddSpecific(t, song);
  back->SetTiming(timBackTimed);
  back->SetCloser(std::stoi(closer));
  const std::string id = AddTemplate(t);
  auto generator = NewGenerator(Monday(10));
  TRef<IPlaylist> hour = Generate(*generator, id, Monday(10));
  ASSERT_EQ(Entries(hour), (std::vector<std::string>{"Station - Opener", "Artist - Song", "Station - Closer",
                                                      "Artist - Song", "Station - Closer"}));
  EXPECT_EQ(hour->GetItem(0)->GetTiming(), timHard);
  EXPECT_NEAR(hour->GetItem(0)->GetFixTime(), (10 * 60 + 15) / 1440.0, 1e-9);
  EXPECT_EQ(hour->GetItem(0)->GetFixTimeFrame(), 30);
  EXPECT_EQ(hour->GetItem(1)->GetTiming(), timNormal);
  EXPECT_EQ(hour->GetItem(2)->GetTiming(), timNormal);
  EXPECT_EQ(hour->GetItem(3)->GetTiming(), timBackTimed);
  EXPECT_EQ(hour->GetItem(4)->GetTiming(), timBackTimed);

  // In a container: opener, entry and closer inside one item.
  TRef<TDBTemplate> boxed = NewTemplate("Boxed");
  TRef<ISpecificDBTemplateItem> boxedItem = AddSpecific(boxed, song);
  boxedItem->SetOpener(std::stoi(opener));
  boxedItem->SetOpenerCloserContainer(true);
  const std::string boxedID = AddTemplate(boxed);
  TRef<IPlaylist> boxedHour = Generate(*generator, boxedID, Monday(11));
  ASSERT_EQ(boxedHour->GetCount(), 1);
  TRef<IContainerPlaylistItem> box = Supports<IContainerPlaylistItem>(boxedHour->GetItem(0));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetTitle(), "Song");
  EXPECT_EQ(Entries(box->GetPlaylist()), (std::vector<std::string>{"Station - Opener", "Artist - Song"}));
}

TEST_P(DBPlaylistGeneratorTest, MissingCandidatesWarnOrEndTheHourAsTheOptionSays) {
  const std::string songs = FolderOf(3);
  const std::string emptyFolder = AddFolder("Empty", {});
  TRef<TDBTemplate> t = NewTemplate("Gaps");
  AddRandom(t, songs, true);
  AddRandom(t, emptyFolder, true);
  AddRandom(t, songs, true)->SetItemType(pitNews);
  AddRandom(t, emptyFolder, true, true);  // optional: no report with the option
  const std::string id = AddTemplate(t);
  {
    auto generator = NewGenerator(Monday(10));
    TRef<IPlaylist> hour = Generate(*generator, id, Monday(10), 3600);
    EXPECT_EQ(hour->GetCount(), 1);
    EXPECT_EQ(Lines(fWarnings),
              (std::vector<std::string>{
                  "Cannot find an item for template \"Gaps\", slot \"2\": The referenced folder is empty.",
                  "Cannot find an item for template \"Gaps\", slot \"3\": Did not find any item that matches all "
                  "filters.",
                  "Cannot find an item for template \"Gaps\", slot \"4\": The referenced folder is empty."}));
  }
  fDB->SetConfigValue("dbsoNoErrorsIfOptional", "on");
  {
    auto generator = NewGenerator(Monday(10));
    Generate(*generator, id, Monday(10), 3600);
    EXPECT_EQ(fWarnings->GetCount(), 2);
  }
  fDB->SetConfigValue("dbsoErrorWhenMissing", "on");
  {
    auto generator = NewGenerator(Monday(10));
    try {
      Generate(*generator, id, Monday(10), 3600);
      ADD_FAILURE() << "no error";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), "Cannot find an item for template \"Gaps\", slot \"2\": The referenced folder is empty.");
    }
  }
}

TEST_P(DBPlaylistGeneratorTest, ADeletedFolderOrItemIsNamedInTheReport) {
  const std::string songs = FolderOf(3);
  const std::string gone = AddFolder("Gone", {});
  Send("DELETE", "/folders/" + gone);
  TRef<TDBTemplate> t = NewTemplate("Stale");
  AddRandom(t, songs, true);
  AddRandom(t, gone, true);
  AddSpecific(t, "999999");
  const std::string id = AddTemplate(t);
  auto generator = NewGenerator(Monday(10));
  TRef<IPlaylist> hour = Generate(*generator, id, Monday(10));
  EXPECT_EQ(hour->GetCount(), 1);
  ASSERT_EQ(fWarnings->GetCount(), 2);
  EXPECT_EQ(fWarnings->GetItem(0), "Cannot find an item for template \"Stale\", slot \"2\": The referenced folder " +
                                       gone + " does not exist.");
  EXPECT_EQ(fWarnings->GetItem(1).rfind("Cannot find an item for template \"Stale\", slot \"3\": ", 0), 0u)
      << fWarnings->GetItem(1);
}

TEST_P(DBPlaylistGeneratorTest, ATemplateCutOffGivesAnErrorNamingIt) {
  const std::string songs = FolderOf(3);
  TRef<TDBTemplate> t = NewTemplate("Broken Hour");
  AddRandom(t, songs, true);
  const std::string id = AddTemplate(t);
  fDatabase->Exec("UPDATE templates SET xmldata='<DBTemplate><DBTemplateItem Class=\"Random\" Fol' WHERE idx=" + id);
  auto generator = NewGenerator(Monday(10));
  try {
    Generate(*generator, id, Monday(10));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot load hour template \"Broken Hour\" (ID " + id + "): ", 0), 0u)
        << e.what();
  }
}

// The hour worked out by hand.  Slot: Monday 10:00; defaults: track 3 h
// (penalty 2 per hour short), artist 2 h (1), title 3 h (1).
//   Rock: r1 "Alpha - Stone" last 05:00, r3 "Gamma & Alpha - Fire" 06:00,
//         r2 "Beta - River" 08:00 (sorted by last use: r1, r3, r2).
//   Pop:  p2 "Alpha - Moon" 01:00, p3 "Epsilon - Stone" 02:00,
//         p1 "Delta - Sun" 09:00 (sorted: p2, p3, p1).
// Template: 1 the jingle (fixed, hard at :00), 2 Rock, 3 Pop (both not
// fixed), 4 Rock (fixed).  Seed 12345 gives the draws 1 0 0 | 1 | 1 0 0 |
// 0 | 0 | 1 (Rock's shuffle, item 2's choice, Pop's shuffle, items 3 and
// 4's choices, the place of the first non-fixed entry).
//   Item 2: r1 penalty 0, r3 penalty 0: two candidates of at most
//           min(3 div 4, 32) + 1 = 1 end the scan; the choice range is 1:
//           r1.  ALPHA and "Stone" are now used at 10:00.
//   Item 3: p2 ALPHA 0 h ago: 2; p3 "Stone" 0 h ago: 3; p1 track part
//           (3-1)*2 = 4 > 2 ends the scan: p2, 2 hours short on ALPHA.
//   Item 4: r3 ALPHA 0 h ago: 2; r2 track 2 h ago: part 2, total 2 + title
//           "River" 2 h ago 1 = 3; r1 track part 6 > 2 ends: r3.
//   Places: jingle, then B = [r1, p2] with Random(2) = 1: p2, then r1, then r3.
TEST_P(DBPlaylistGeneratorTest, ASeededHourIsTheOneWorkedOutByHand) {
  const std::string r1 = AddSong("Alpha", "Stone"), r2 = AddSong("Beta", "River"), r3 = AddSong("Gamma & Alpha", "Fire");
  const std::string p1 = AddSong("Delta", "Sun"), p2 = AddSong("Alpha", "Moon"), p3 = AddSong("Epsilon", "Stone");
  const std::string jingle = AddSong("Station", "ID", 8, pitJingle);
  const std::string rock = AddFolder("Rock", {r1, r2, r3});
  const std::string pop = AddFolder("Pop", {p1, p2, p3});
  SaveHour(Monday(1), {p2});
  SaveHour(Monday(2), {p3});
  SaveHour(Monday(5), {r1});
  SaveHour(Monday(6), {r3});
  SaveHour(Monday(8), {r2});
  SaveHour(Monday(9), {p1});
  TRef<TDBTemplate> t = NewTemplate("Morning");
  AddSpecific(t, jingle)->SetTiming(timHard);
  AddRandom(t, rock, false);
  AddRandom(t, pop, false);
  AddRandom(t, rock, true);
  const std::string id = AddTemplate(t);

  auto generator = NewGenerator(Monday(10), 12345);
  TRef<IPlaylist> hour = Generate(*generator, id, Monday(10));
  EXPECT_EQ(IDs(hour), (std::vector<std::string>{jingle, p2, r1, r3}));
  EXPECT_EQ(hour->GetItem(0)->GetTiming(), timHard);
  EXPECT_NEAR(hour->GetItem(0)->GetFixTime(), 10 / 24.0, 1e-9);
  const std::vector<TScanTrace>& traces = generator->GetScanTraces();
  ASSERT_EQ(traces.size(), 3u);
  EXPECT_EQ(traces[0].Scanned, 2);
  EXPECT_EQ(traces[0].Candidates, 2);
  EXPECT_EQ(traces[0].ChoiceRange, 1);
  EXPECT_EQ(traces[1].Scanned, 3);
  EXPECT_EQ(traces[1].Penalty, 2);
  EXPECT_EQ(traces[2].Scanned, 3);
  EXPECT_EQ(traces[2].Penalty, 2);
  // Both separations that could not be kept are reported, after no missing item.
  EXPECT_EQ(Lines(fWarnings),
            (std::vector<std::string>{
                "Separation not kept for \"Alpha - Moon\" (template \"Morning\", slot \"3\"): artist \"ALPHA\" 2 h "
                "short (last used 0 h before)",
                "Separation not kept for \"Gamma & Alpha - Fire\" (template \"Morning\", slot \"4\"): artist "
                "\"ALPHA\" 2 h short (last used 0 h before)"}));

  // Another seed places the non-fixed entries the other way round.
  auto other = NewGenerator(Monday(10), 7);
  EXPECT_EQ(IDs(Generate(*other, id, Monday(10))), (std::vector<std::string>{jingle, r1, p2, r3}));
}

TEST_P(DBPlaylistGeneratorTest, TheSameSeedGivesTheSameWeek) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(AddSong("Artist " + std::to_string(i % 25), "Title " + std::to_string(i)));
  const std::string folder = AddFolder("All", ids);
  TRef<TDBTemplate> t = NewTemplate("Any");
  AddRandom(t, folder, true);
  AddRandom(t, folder, false);
  AddRandom(t, folder, false);
  AddRandom(t, folder, true, true);
  const std::string id = AddTemplate(t);
  const auto week = [&](uint32_t iSeed) {
    auto generator = NewGenerator(Monday(0), iSeed);
    std::vector<std::string> picks;
    for (int h = 0; h < 168; ++h) {
      TRef<IPlaylist> hour = Generate(*generator, id, Monday(h), 600);
      for (const std::string& item : IDs(hour)) picks.push_back(item);
      picks.push_back("|");
    }
    return picks;
  };
  const std::vector<std::string> first = week(99);
  EXPECT_EQ(first.size(), 168u * 5);
  EXPECT_EQ(week(99), first);
  EXPECT_NE(week(100), first);
}

// A seeded day, hour by hour: four songs an hour from four folders in
// places drawn anew each hour.  The draws of one hour go on into the next,
// so the hours do not all repeat the first one's running order, and each
// hour reports the seed it began with.
TEST_P(DBPlaylistGeneratorTest, ASeededDayDrawsEachHoursRunningOrderAnew) {
  TRef<TDBTemplate> t = NewTemplate("Four");
  for (const char* name : {"A", "B", "C", "D"}) AddRandom(t, FolderOf(12, name), false);
  const std::string id = AddTemplate(t);
  struct THour {
    std::string Order;  // the folders in playing order, as "BDAC"
    uint32_t Seed = 0;
  };
  const auto day = [&](uint32_t iSeed) {
    auto generator = NewGenerator(Monday(0), iSeed);
    std::vector<THour> hours;
    for (int h = 0; h < 24; ++h) {
      TRef<IPlaylist> hour = Generate(*generator, id, Monday(h));
      THour entry;
      for (int32_t i = 0; i < hour->GetCount(); ++i) entry.Order += hour->GetItem(i)->GetTitle().substr(0, 1);
      entry.Seed = generator->GetLastSeed();
      EXPECT_EQ(entry.Order.size(), 4u) << "hour " << h;
      hours.push_back(entry);
    }
    return hours;
  };
  const std::vector<THour> hours = day(4711);
  ASSERT_EQ(hours.size(), 24u);
  EXPECT_EQ(hours[0].Seed, 4711u);
  std::set<std::string> orders;
  std::set<uint32_t> seeds;
  int sameAsBefore = 0;
  for (size_t h = 0; h < hours.size(); ++h) {
    orders.insert(hours[h].Order);
    seeds.insert(hours[h].Seed);
    if (h > 0 && hours[h].Order == hours[h - 1].Order) ++sameAsBefore;
  }
  // 24 orders are possible; a day of them draws many.
  EXPECT_GE(orders.size(), 10u);
  EXPECT_LE(sameAsBefore, 4);
  EXPECT_EQ(seeds.size(), 24u);
  // The same seed gives the same day again, hour by hour.
  const std::vector<THour> again = day(4711);
  for (size_t h = 0; h < hours.size(); ++h) {
    EXPECT_EQ(again[h].Order, hours[h].Order) << "hour " << h;
    EXPECT_EQ(again[h].Seed, hours[h].Seed) << "hour " << h;
  }
}

// Songs are kept apart and a song that cannot be is reported; station
// jingles (one artist for all) repeat by design: their penalties still
// spread them, but they are not reported.
TEST_P(DBPlaylistGeneratorTest, SeparationsAreReportedForMusicNotForStationElements) {
  const std::string songs = FolderOf(30);
  struct TCase {
    TPlaylistItemType Type;
    bool Reported;
  };
  for (const TCase& c : std::vector<TCase>{{pitJingle, false}, {pitStationID, false}, {pitMusic, true}}) {
    const std::string name = std::string(TEnum<TPlaylistItemType>::ToKey(c.Type));
    const std::string elements =
        AddFolder("Elements " + name, {AddSong("Station", name + " 1", 8, c.Type), AddSong("Station", name + " 2", 8, c.Type)});
    TRef<TDBTemplate> t = NewTemplate("Hour " + name);
    AddRandom(t, elements, true);
    AddRandom(t, songs, true);
    AddRandom(t, elements, true);
    AddRandom(t, songs, true);
    const std::string id = AddTemplate(t);
    auto generator = NewGenerator(Monday(10));
    int stationLines = 0;
    for (int h = 10; h < 13; ++h) {
      TRef<IPlaylist> hour = Generate(*generator, id, Monday(h));
      EXPECT_EQ(hour->GetCount(), 4);
      for (const std::string& line : Lines(fWarnings)) {
        EXPECT_EQ(line.rfind("Separation not kept for \"Station - ", 0), 0u) << line;
        ++stationLines;
      }
    }
    EXPECT_EQ(stationLines > 0, c.Reported) << name << ": " << stationLines;
  }
}

// An hour well short of its target says so, with its length, the missing
// time and the target; an hour near its target says nothing.
TEST_P(DBPlaylistGeneratorTest, AnHourShortOfItsTargetIsWarnedAbout) {
  TRef<TDBTemplate> t = NewTemplate("Small");
  AddRandom(t, AddFolder("Two", {AddSong("Solo", "Short", 145)}), true);
  const std::string id = AddTemplate(t);
  auto generator = NewGenerator(Monday(10));
  struct TCase {
    double Target;
    std::string Warning;
  };
  const std::vector<TCase> cases = {
      {3600, "The hour of template \"Small\" lasts 2:25, 57:35 short of its target of 1:00:00"},
      {600, "The hour of template \"Small\" lasts 2:25, 7:35 short of its target of 10:00"},
      {160, ""},
      {145, ""},
      {0, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Generate(*generator, id, Monday(10 + 4 * int(i)), cases[i].Target)->GetCount(), 1);
    EXPECT_DOUBLE_EQ(generator->GetLastDuration(), 145);
    EXPECT_EQ(generator->ShortHourWarning(cases[i].Target), cases[i].Warning) << cases[i].Target;
  }
}

TESSARON_DB_TEST_SUITE(DBPlaylistGeneratorTest);

}  // namespace
}  // namespace tessaron::test
