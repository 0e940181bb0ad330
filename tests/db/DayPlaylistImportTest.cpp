// Day schedules of music schedulers as hour playlists: the day from the
// file name, hours and sub-playlists, references by ID and external ID,
// error items for missing items, and the "Invalid input" lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "db/ExchangeTestSupport.h"
#include "db/exchange/DayPlaylistImporters.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "interfaces/Playlist.h"

namespace tessaron::test {
namespace {

// Runs the day schedule importers on small files written by the tests and compares the playlists,
// error items and warnings that come back. Load writes the text, calls the importer and flattens
// the result to one string per playlist, so a whole schedule is checked with a single comparison.
// SetUp must run first, as it stores the two songs whose IDs and external IDs the schedule lines
// name. Two tests drive the importers directly, because they also switch the batch lookup of the
// connection off and count its calls through pointers the base fixture provides.
class DayPlaylistImportTest : public ExchangeDBTest {
 protected:
  // "<hour>/<sub>: title, title" per playlist; or the error.
  template <class T>
  std::vector<std::string> Load(const std::string& iName, const std::string& iText,
                                std::vector<std::string>* oWarnings = nullptr) {
    // The name matters as much as the text, since most of the importers take the day from it. A
    // later Load with the same name overwrites the file.
    const std::string file = Path(iName);
    WriteFileBytes(file, iText);
    TRef<IStrings> files(new TStringsAdapter());
    files->Add(file);
    TRef<IStrings> warnings(new TStringsAdapter());
    std::vector<std::string> result;
    try {
      for (const TRef<IPlaylist>& playlist : CreateObject<T>(Inst())->LoadPlaylists(files, fDB, warnings, nullptr)) {
        // The tag is the zero-based number of the sub-playlist within the hour, so the second
        // minute group of 06:00 reads "06/1:".
        std::string text = FormatDateTimeEx("yyyy-mm-dd hh", playlist->GetBaseTime()) + "/" +
                           std::to_string(playlist->GetTag()) + ":";
        for (int32_t i = 0; i < playlist->GetCount(); ++i) {
          TRef<IPlaylistItem> item = playlist->GetItem(i);
          // An error item is recognised by its artist "Error" and carries the message as its
          // title, which is why the tests can compare it with the text of a warning.
          text += " " + item->GetTitle() + (item->GetArtist() == "Error" ? "(Error)" : "");
        }
        result.push_back(text);
      }
    } catch (const std::exception& e) {
      // A failed load gives exactly one entry, the message, so a test can tell it from playlists
      // by comparing the whole vector.
      result = {e.what()};
    }
    // Warnings are appended after a failure too, and the caller's vector is not cleared first, so
    // a test that counts them passes a new one.
    if (oWarnings)
      for (int32_t i = 0; i < warnings->GetCount(); ++i) oWarnings->push_back(warnings->GetItem(i));
    return result;
  }
  void SetUp() override {
    ExchangeDBTest::SetUp();
    // GTEST_SKIP only returns from the base SetUp. Without this check the code below would go on
    // and use a connection that was never made.
    if (IsSkipped()) return;
    // AddSong answers the database ID as text, ready to be put into schedule lines. With no file
    // given it stores /srv/music/Alpha.mp3, the path that the lookup test names.
    fA = AddSong("A", "Alpha", {}, [](IPlaylistItem& i) { i.SetExternalID("EXT-A"); });
    fB = AddSong("B", "Beta", {}, [](IPlaylistItem& i) { i.SetExternalID("EXT-B"); });
    // Two sub-playlists of the hour, for two minute groups.
    fDB->ProcessRequest("PUT", "/subplaylists/",
                        PersistentStorageFromJSON(R"([{"TargetDuration":3600},{"Name":"Music","TargetDuration":3000},)"
                                                  R"({"Name":"News","TargetDuration":600}])"),
                        nullptr);
    // The tests expect playlists with tag 1, which needs a second sub-playlist.
    ASSERT_GE(fDB->GetSubPlaylists()->GetCount(), 2);
  }
  std::string fA, fB;
};

TEST_P(DayPlaylistImportTest, HoursAndMinutesMakeThePlaylists) {
  // This format is split by hour only: 06:00 and 06:30 share tag 0. Either a tab or a blank may
  // follow the time, and the trailing "x" has no effect on the result.
  const std::string mm = "06:00\t" + fA + "\tx\r\n06:30\t" + fB + "\r\n07:00 " + fA + "\r\n";
  EXPECT_EQ(Load<TMusicMasterDBPlaylistImporter>("20141231.txt", mm),
            (std::vector<std::string>{"2014-12-31 06/0: Alpha Beta", "2014-12-31 07/0: Alpha"}));
  // Here a new minute opens the next sub-playlist, so 06:00 gets tag 0 and 06:30 gets tag 1. An
  // empty second value makes the third one, the external ID, count. The six-digit file name also
  // covers years of two digits.
  const std::string csv = "06:00," + fA + "\r\n06:30," + fB + "\r\n06:30,,EXT-A\r\n07:00,,EXT-B\r\n";
  EXPECT_EQ(Load<TCSVDBPlaylistImporter>("141231.csv", csv),
            (std::vector<std::string>{"2014-12-31 06/0: Alpha", "2014-12-31 06/1: Beta Alpha",
                                      "2014-12-31 07/0: Beta"}));
  // An hour that comes back later goes on where it stopped (a playlist of
  // its own would replace the first when saved).
  EXPECT_EQ(Load<TMusicMasterDBPlaylistImporter>("150102.txt", "06:00\t" + fA + "\r\n06:05\t" + fB + "\r\n07:00\t" +
                                                                    fB + "\r\n06:10\t" + fA + "\r\n"),
            (std::vector<std::string>{"2015-01-02 06/0: Alpha Beta Alpha", "2015-01-02 07/0: Beta"}));
  // uki.dispo: the external ID is the third value; a blank shifts it.
  const std::string uki = "08:00|x|EXT-A|4|5|6\r\n08:00|x|EXT-B|4|5|6\r\n08:15|two words|EXT-A|4|5|6\r\n";
  std::vector<std::string> warnings;
  // Loaded in a statement of its own because the expected value below reads warnings[0], and the
  // order in which the arguments of one call are evaluated is not fixed.
  const std::vector<std::string> loaded = Load<TUkimediaDBPlaylistImporter>("20150102.txt", uki, &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(loaded, (std::vector<std::string>{"2015-01-02 08/0: Alpha Beta", "2015-01-02 08/1: " + warnings[0] + "(Error)"}));
}

// Minute groups beyond the database's sub-playlists stay in the last one,
// with a warning; a file that is not there is an error item and a warning,
// not an item of no length.
TEST_P(DayPlaylistImportTest, NothingOfTheFileIsLeftOutWithoutAWord) {
  const int32_t subPlaylists = std::max<int32_t>(1, fDB->GetSubPlaylists()->GetCount());
  std::string csv, uki;
  std::vector<std::string> expected;
  // The bound is inclusive to make one group too many. With two sub-playlists the minutes are 00,
  // 01 and 02, and they land in tags 0, 1 and 1.
  for (int32_t group = 0; group <= subPlaylists; ++group) {
    const std::string minute = (group < 10 ? "0" : "") + std::to_string(group);
    csv += "09:" + minute + "," + fA + "\r\n";
    uki += "09:" + minute + "|x|EXT-B|4|5|6\r\n";
  }
  // The first tuple spells out its type so that the loop can deduce it. The second, a plain braced
  // list, is then converted to the same type.
  for (const auto& [name, text, title] : {std::tuple<std::string, std::string, std::string>{"20150401.csv", csv, "Alpha"},
                                          {"20150401.txt", uki, "Beta"}}) {
    std::vector<std::string> warnings;
    // The last letter of the extension picks the importer: "v" for .csv, otherwise the one for
    // .txt.
    const std::vector<std::string> loaded = name.back() == 'v' ? Load<TCSVDBPlaylistImporter>(name, text, &warnings)
                                                               : Load<TUkimediaDBPlaylistImporter>(name, text, &warnings);
    ASSERT_EQ(loaded.size(), size_t(subPlaylists)) << name;
    // The last playlist holds its own group and the surplus one, hence the title twice.
    EXPECT_EQ(loaded.back(), "2015-04-01 09/" + std::to_string(subPlaylists - 1) + ": " + title + " " + title) << name;
    ASSERT_EQ(warnings.size(), 1u) << name;
    EXPECT_NE(warnings[0].find("the hour 09 has more minute groups than the database has sub-playlists"),
              std::string::npos)
        << warnings[0];
  }
  std::vector<std::string> warnings;
  const std::string missing = Path("not-there.mp3");
  // The fourth value is a file path. The error item keeps the place of its line, ahead of Alpha.
  EXPECT_EQ(Load<TCSVDBPlaylistImporter>("20150402.csv", "10:00,,," + missing + "\r\n10:00," + fA + "\r\n", &warnings),
            (std::vector<std::string>{"2015-04-02 10/0: File not found: " + missing + "(Error) Alpha"}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"File not found: " + missing}));
}

TEST_P(DayPlaylistImportTest, MissingItemsBecomeErrorItemsAndWarnings) {
  std::vector<std::string> warnings;
  const std::vector<std::string> loaded =
      Load<TCSVDBPlaylistImporter>("20150301.csv", "10:00,999999\r\n10:00," + fA + "\r\n10:00,\r\n", &warnings);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_FALSE(warnings[0].empty());
  EXPECT_EQ(warnings[1], "Line 2 has no value 2");
  EXPECT_EQ(loaded, (std::vector<std::string>{"2015-03-01 10/0: " + warnings[0] + "(Error) Alpha " + warnings[1] +
                                              "(Error)"}));
  // MusicGen/NexGen: fixed columns; number 0 takes title and duration.
  const auto line = [](const std::string& iNumber, const std::string& iTitle, const std::string& iDate) {
    // Each replace swaps as many characters as it inserts, so the line stays 60 long and the later
    // columns do not move.
    std::string text(60, ' ');
    text.replace(3, iNumber.size(), iNumber);
    text.replace(12, iTitle.size(), iTitle);
    text.replace(37, 3, "185");
    text.replace(44, iDate.size(), iDate);
    return text;
  };
  // Day and hour come from the line here, as "03 01 15 10" is 2015-03-01, 10 o'clock; the file
  // name holds no date. The title "ignored" must not show up, because a number other than 0 takes
  // the stored song.
  const std::vector<std::string> log =
      Load<TMusicGenDBPlaylistImporter>("day.log", line(fA, "ignored", "03 01 15 10") + "\r\n" +
                                                       line("0", "Station ID", "03 01 15 10") + "\r\n" +
                                                       line(fB, "", "03 01 15 11") + "\r\n");
  EXPECT_EQ(log, (std::vector<std::string>{"2015-03-01 10/0: Alpha Station ID", "2015-03-01 11/0: Beta"}));
}

// The items the lines name are found with one request per kind of key once
// the file is read; the playlists and warnings are those of references
// asked for one by one (a database without the batch request): the same
// items, the same error items in the same places, the warnings in order.
TEST_P(DayPlaylistImportTest, ReferencesFoundAtOnceGiveWhatReferencesFoundOneByOneGive) {
  // Mixes hits and misses for each kind of key: IDs, including one that is no number and one with
  // a leading zero, then external IDs, then file paths, and a line with no value at all.
  const std::string csv = "06:00," + fA + "\r\n06:00,999999\r\n06:00," + fB + "\r\n06:00,abc\r\n06:00,0" + fA +
                          "\r\n06:30,,EXT-A\r\n06:30,,NONE\r\n06:30,,two words\r\n06:30,,EXT-B\r\n07:00,,,/srv/music/"
                          "Alpha.mp3\r\n07:00,,,/srv/music/none.mp3\r\n07:00,\r\n07:00,,,/srv/music/Beta.mp3\r\n";
  const std::string uki = "08:00|x|EXT-A|4|5|6\r\n08:00|x|NONE|4|5|6\r\n08:15|x|EXT-B|4|5|6\r\n";
  // Loads with the batch lookup working or refused. The counter is reset at each call, so it
  // describes the latest load only.
  const auto load = [&](bool iAtOnce, const std::string& iName, const std::string& iText) {
    *fNoItemLookup = !iAtOnce;
    *fItemLookups = 0;
    WriteFileBytes(Path(iName), iText);
    TRef<IStrings> files(new TStringsAdapter());
    files->Add(Path(iName));
    TRef<IStrings> warnings(new TStringsAdapter());
    const auto playlists = iName.find(".csv") != std::string::npos
                               ? CreateObject<TCSVDBPlaylistImporter>(Inst())->LoadPlaylists(files, fDB, warnings, nullptr)
                               : CreateObject<TUkimediaDBPlaylistImporter>(Inst())->LoadPlaylists(files, fDB, warnings,
                                                                                                   nullptr);
    *fNoItemLookup = false;
    std::vector<std::string> result;
    for (const TRef<IPlaylist>& playlist : playlists) {
      result.push_back(FormatDateTimeEx("yyyy-mm-dd hh", playlist->GetBaseTime()) + "/" +
                       std::to_string(playlist->GetTag()));
      // Items are compared as their full JSON, which shows more than the titles. The braced IDs
      // are cut out so that the comparison does not depend on them.
      for (int32_t i = 0; i < playlist->GetCount(); ++i)
        result.push_back(std::regex_replace(playlist->GetItem(i)->Save(0)->AsJSon(false, false),
                                            std::regex(R"(,?"ID":"\{[0-9A-F-]+\}")"), ""));
    }
    // Warnings follow the items in the same vector, so one comparison covers both and their order.
    for (int32_t i = 0; i < warnings->GetCount(); ++i) result.push_back("warning: " + warnings->GetItem(i));
    return result;
  };
  for (const auto& [name, text, lookups] :
       {std::tuple{"20150301.csv", csv, 3}, std::tuple{"20150302.txt", uki, 1}}) {
    const std::vector<std::string> oneByOne = load(false, name, text);
    // Loaded second on purpose: the count checked next must be that of the batch run, and a
    // refused lookup is counted as well.
    const std::vector<std::string> atOnce = load(true, name, text);
    EXPECT_EQ(*fItemLookups, lookups) << name;
    EXPECT_EQ(atOnce, oneByOne) << name;
    // Equality would also hold if both runs gave nothing, so minimum counts follow. The value 3
    // for lookups stands for the CSV case.
    const auto count = [&](const std::string& iPart) {
      return std::count_if(atOnce.begin(), atOnce.end(),
                           [&](const std::string& iLine) { return iLine.find(iPart) != std::string::npos; });
    };
    // Found items and missing ones alike.
    EXPECT_GE(count("\"Title\":\"Alpha\""), lookups == 3 ? 3 : 1) << name;
    EXPECT_GE(count("\"Title\":\"Beta\""), 1) << name;
    EXPECT_GE(count("warning: "), lookups == 3 ? 3 : 1) << name;
  }
}

TEST_P(DayPlaylistImportTest, MalformedInputEndsTheLoadNamingTheLine) {
  const std::string file = Path("20150301.txt");
  // The entries of a braced list are evaluated in order, so each load is finished and its result
  // kept before the next one writes the same file again.
  struct TCase {
    const char* fName;
    std::vector<std::string> fResult;
  } cases[] = {
      {"MusicMaster: an empty line",
       Load<TMusicMasterDBPlaylistImporter>("20150301.txt", "06:00\t" + fA + "\r\n\r\n07:00\t" + fA + "\r\n")},
      {"uki.dispo: an empty line", Load<TUkimediaDBPlaylistImporter>("20150301.txt", "08:00|x|EXT-A|4|5|6\r\n\r\n")},
      {"MusicMaster: a line of a tab", Load<TMusicMasterDBPlaylistImporter>("20150301.txt", "\t\r\n")},
  };
  EXPECT_EQ(cases[0].fResult, (std::vector<std::string>{file + ", line 1: Invalid input: "}));
  EXPECT_EQ(cases[1].fResult, (std::vector<std::string>{file + ", line 1: Invalid input: "}));
  EXPECT_EQ(cases[2].fResult, (std::vector<std::string>{file + ", line 0: Invalid input: \t"}));
  EXPECT_EQ(Load<TCSVDBPlaylistImporter>("20150301.csv", "06:00," + fA + "\r\n\r\n"),
            (std::vector<std::string>{Path("20150301.csv") + ", line 1: Invalid input: "}));
  // Hour 24 is refused rather than carried over to the next day.
  EXPECT_EQ(Load<TMusicMasterDBPlaylistImporter>("20150301.txt", "24:00\t" + fA + "\r\n"),
            (std::vector<std::string>{file + ", line 0: Invalid input: 24:00\t" + fA}));
  EXPECT_EQ(Load<TMusicMasterDBPlaylistImporter>("schedule.txt", "06:00\t" + fA + "\r\n"),
            (std::vector<std::string>{"Cannot determine date from filename: " + Path("schedule.txt")}));
  // Eight digits are not enough; month 13 makes the name as useless as one without a date.
  EXPECT_EQ(Load<TMusicMasterDBPlaylistImporter>("20151301.txt", "06:00\t" + fA + "\r\n"),
            (std::vector<std::string>{"Cannot determine date from filename: " + Path("20151301.txt")}));
  EXPECT_EQ(Load<TMusicGenDBPlaylistImporter>("day.log", "short line\r\n"),
            (std::vector<std::string>{Path("day.log") + ", line 0: Invalid input: short line"}));
}

TEST_P(DayPlaylistImportTest, ThePlayoutImporterFixesTheFirstItemOfEachHour) {
  const std::string file = Path("playout.log");
  // Five lines give four items, as the one without a number and a time is passed over. Blanks
  // serve as well as colons between the parts of the time.
  WriteFileBytes(file, fA + "  06:00:00 first\r\nnot an item line\r\n" + fB + " 06 30 00\r\n999999 07:00:00\r\n" +
                           fA + " 07:10:00\r\n");
  TRef<IPlaylist> playlist =
      CreateObject<TMusicGenPlaylistImporter>(Inst())->LoadPlaylist(file, TRef<IDatabase>(fDB), nullptr);
  ASSERT_EQ(playlist->GetCount(), 4);
  const auto item = [&](int32_t i) { return playlist->GetItem(i); };
  EXPECT_EQ(item(0)->GetTitle(), "Alpha");
  EXPECT_EQ(item(0)->GetTiming(), timHard);
  // Fix times are fractions of a day, so 06:00 is 6 / 24 = 0.25.
  EXPECT_DOUBLE_EQ(item(0)->GetFixTime(), 6 / 24.0);
  EXPECT_EQ(item(1)->GetTiming(), timNormal);
  // A missing item still counts as the first of its hour: it takes the fixed 07:00, and Alpha at
  // 07:10 stays normal.
  EXPECT_EQ(item(2)->GetArtist(), "Error");
  EXPECT_EQ(item(2)->GetTiming(), timHard);
  EXPECT_DOUBLE_EQ(item(2)->GetFixTime(), 7 / 24.0);
  EXPECT_EQ(item(3)->GetTiming(), timNormal);
  EXPECT_THROW(CreateObject<TMusicGenPlaylistImporter>(Inst())->LoadPlaylist(file, nullptr, nullptr), EMessage);
  // The items were found with one request; asked one by one they are the same.
  const auto document = [&](bool iAtOnce) {
    *fNoItemLookup = !iAtOnce;
    *fItemLookups = 0;
    TRef<IPlaylist> loaded =
        CreateObject<TMusicGenPlaylistImporter>(Inst())->LoadPlaylist(file, TRef<IDatabase>(fDB), nullptr);
    *fNoItemLookup = false;
    return std::regex_replace(loaded->Save(0)->AsJSon(false, false), std::regex(R"(,?"ID":"\{[0-9A-F-]+\}")"), "");
  };
  const std::string atOnce = document(true);
  // Must be read before the next call of document, which sets the counter back to zero.
  EXPECT_EQ(*fItemLookups, 1);
  EXPECT_EQ(atOnce, document(false));
  EXPECT_NE(atOnce.find("Alpha"), std::string::npos);
}

// Supplies the parameter of the TEST_P cases, which makes each of them run once on SQLite and once
// on PostgreSQL.
TESSARON_EXCHANGE_TEST_SUITE(DayPlaylistImportTest);

}  // namespace
}  // namespace tessaron::test
