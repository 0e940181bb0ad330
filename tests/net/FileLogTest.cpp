// The text-file play log: the filters every log interface has, the lines it
// writes (appended, overwritten, per-day files, UTF-8) and a file that
// cannot be written (a full disk): the lines wait whole, the failure is told
// once, and they follow in order when there is room again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "net/FileLogInterface.h"
#include "net/LogTestSupport.h"

namespace tessaron::test {
namespace {

class FileLogTest : public LogFixture {
 protected:
  TRef<TFileLogInterface> FileLog(const std::string& iFilename, const std::string& iStart,
                                  const std::string& iStop = "") {
    TRef<TFileLogInterface> log = Make<TFileLogInterface>();
    log->SetFilename(iFilename);
    log->SetStartFormat(iStart);
    log->SetStopFormat(iStop);
    log->SetActive(true);
    return log;
  }
};

TByteSet Regions(std::initializer_list<int> iRegions) {
  TByteSet set;
  for (int r : iRegions) set.set(size_t(r));
  return set;
}

TEST_F(FileLogTest, FiltersDecideWhichEventsAreLogged) {
  struct Case {
    const char* name;
    TPlaylistItemTypes types;
    TByteSet regions;
    bool active, enabled;
    TPlaylistItemType itemType;
    uint8_t region;
    bool logged;
  };
  const TPlaylistItemTypes all = TEnumSet<TPlaylistItemTypes>::AllValues();
  const std::vector<Case> cases = {
      {"defaults log region 0", all, Regions({0}), true, true, pitMusic, 0, true},
      {"defaults skip region 1", all, Regions({0}), true, true, pitMusic, 1, false},
      {"an excluded type", TPlaylistItemTypes{pitNews}, Regions({0}), true, true, pitMusic, 0, false},
      {"an included type", TPlaylistItemTypes{pitNews}, Regions({0}), true, true, pitNews, 0, true},
      {"no types at all", TPlaylistItemTypes{}, Regions({0}), true, true, pitMusic, 0, false},
      {"another region", all, Regions({2, 3}), true, true, pitMusic, 3, true},
      {"enabled but not active", all, Regions({0}), false, true, pitMusic, 0, false},
      {"active but disabled", all, Regions({0}), true, false, pitMusic, 0, false},
  };
  for (const Case& c : cases) {
    const std::string file = Temp(std::string("filter-") + std::to_string(&c - cases.data()) + ".log");
    TRef<TFileLogInterface> log = Make<TFileLogInterface>();
    log->SetFilename(file);
    log->SetStartFormat("%b");
    log->SetIncludeItemTypes(c.types);
    log->SetRegions(c.regions);
    log->SetEnabled(c.enabled);
    log->SetActive(c.active);
    log->StartLog(Song("Title", "Artist", c.itemType), c.region, "id");
    ASSERT_TRUE(WaitDelivered(*log)) << c.name;
    EXPECT_EQ(std::filesystem::exists(file), c.logged) << c.name;
  }
}

TEST_F(FileLogTest, TheFiltersAreStoredAsTheirKeys) {
  struct Case {
    const char* name;
    std::string includeText, regionsText;
    bool regionsWritten;
    TPlaylistItemTypes types;
    TByteSet regions;
  };
  const TPlaylistItemTypes all = TEnumSet<TPlaylistItemTypes>::AllValues();
  const std::vector<Case> cases = {
      {"defaults", "All", "", false, all, Regions({0})},
      {"none", "-", "", false, TPlaylistItemTypes{}, Regions({0})},
      {"some", "Music,News", "1, 3-5", true, TPlaylistItemTypes{pitMusic, pitNews}, Regions({1, 3, 4, 5})},
  };
  for (const Case& c : cases) {
    TRef<TFileLogInterface> log = Make<TFileLogInterface>();
    log->SetIncludeItemTypes(c.types);
    log->SetRegions(c.regions);
    TRef<IConfigValues> values = log->GetConfig();
    EXPECT_EQ(values->ReadString("IncludeItemTypes", "?"), c.includeText) << c.name;
    EXPECT_EQ(values->ReadString("Regions", ""), c.regionsText) << c.name;
    EXPECT_EQ(values->ReadString("Regions", "<none>") != "<none>", c.regionsWritten) << c.name;
    // And back.
    TRef<TFileLogInterface> copy = Make<TFileLogInterface>();
    copy->SetConfig(values);
    EXPECT_EQ(copy->GetIncludeItemTypes(), c.types) << c.name;
    EXPECT_EQ(copy->GetRegions(), c.regions) << c.name;
  }
}

TEST_F(FileLogTest, LinesAreAppendedOverwrittenOrLeftOutAsConfigured) {
  const std::string appended = Temp("appended.log"), overwritten = Temp("overwritten.log"), stops = Temp("stops.log");
  TRef<TFileLogInterface> append = FileLog(appended, "%a - %b", "");
  TRef<TFileLogInterface> overwrite = FileLog(overwritten, "%a - %b");
  overwrite->SetOverwrite(true);
  TRef<TFileLogInterface> stopOnly = FileLog(stops, "", "%b stopped after %e s");
  for (const char* title : {"One", "Two", "Three"}) {
    TRef<IPlaylistItem> song = Song(title, "Band");
    for (auto& log : {append, overwrite, stopOnly}) {
      log->StartLog(song, 0, "id");
      log->StopLog(song, 0, 12.5, "id");
    }
  }
  for (auto& log : {append, overwrite, stopOnly}) ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(ReadFileBytes(appended), "Band - One\r\nBand - Two\r\nBand - Three\r\n");
  EXPECT_EQ(ReadFileBytes(overwritten), "Band - Three\r\n");
  EXPECT_EQ(ReadFileBytes(stops), "One stopped after 12.5 s\r\nTwo stopped after 12.5 s\r\nThree stopped after 12.5 s\r\n");
  EXPECT_EQ(append->GetCaption(), "Log file (" + appended + ")");
}

TEST_F(FileLogTest, ADateInTheNameBeginsANewFileEachDayAndTextStaysUTF8) {
  TRef<TFileLogInterface> log = FileLog(Temp("plays-%Y%M%D.log"), "%h:%m%t%a%t%b");
  log->StartLog(Song("Café ☕", "Łódź Ensemble"), 0, "a");
  ASSERT_TRUE(WaitDelivered(*log));
  fClock->SetNow(fClock->Now() + 1.0);
  log->StartLog(Song("Next day", "Band"), 0, "b");
  ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(ReadFileBytes(Temp("plays-20260105.log")), "12:00\tŁódź Ensemble\tCafé ☕\r\n");
  EXPECT_EQ(ReadFileBytes(Temp("plays-20260106.log")), "12:00\tBand\tNext day\r\n");
}

// The process may write at most iBytes into any file while it lives.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t iBytes) {
    fOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &fOld);
    rlimit limit = fOld;
    limit.rlim_cur = iBytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() { Lift(); }
  void Lift() {
    if (fLifted) return;
    fLifted = true;
    ::setrlimit(RLIMIT_FSIZE, &fOld);
    ::signal(SIGXFSZ, fOldHandler);
  }

 private:
  rlimit fOld{};
  sighandler_t fOldHandler;
  bool fLifted = false;
};

TEST_F(FileLogTest, AFullDiskKeepsTheLinesWholeTellsItOnceAndWritesThemInOrderLater) {
  const std::string file = Temp("full.log");
  TRef<TFileLogInterface> log = FileLog(file, "%b");
  log->StartLog(Song("First", "A"), 0, "1");
  ASSERT_TRUE(WaitDelivered(*log));
  const std::string longTitle(400, 'x');
  {
    // Room for a part of the next line only, as on a disk that fills up.
    TFileSizeLimit limit(ReadFileBytes(file).size() + 100);
    for (const std::string& title : {longTitle, std::string("Third"), std::string("Fourth")})
      log->StartLog(Song(title, "A"), 0, title.substr(0, 8));
    ASSERT_TRUE(WaitForSystemLog("Logging error (Log file (" + file + "))"));
    // Nothing of the cut line is left in the file, and the next events wait
    // behind it.
    EXPECT_EQ(ReadFileBytes(file), "First\r\n");
    EXPECT_EQ(log->GetPendingCount(), 3u);
    Later(LogDeliveryFirstRetryWait);
    EXPECT_EQ(ReadFileBytes(file), "First\r\n");
    limit.Lift();
  }
  // The next try (the wait doubles) writes them all, in order.
  Later(2 * LogDeliveryFirstRetryWait);
  ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(ReadFileBytes(file), "First\r\n" + longTitle + "\r\nThird\r\nFourth\r\n");
  EXPECT_EQ(SystemLogCount("Logging error (Log file (" + file + "))"), 1);
  EXPECT_TRUE(WaitForSystemLog("Logging (Log file (" + file + ")) delivers again."));
}

TEST_F(FileLogTest, AMissingFolderIsNotMadeAndTheLinesWaitForIt) {
  const std::string folder = Temp("later");
  TRef<TFileLogInterface> log = FileLog(folder + "/plays.log", "%b");
  log->StartLog(Song("One", "A"), 0, "1");
  log->StartLog(Song("Two", "A"), 0, "2");
  ASSERT_TRUE(WaitForSystemLog("Logging error (Log file (" + folder + "/plays.log))"));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(log->GetPendingCount(), 2u);
  std::filesystem::create_directories(folder);
  Later(LogDeliveryFirstRetryWait);
  ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(ReadFileBytes(folder + "/plays.log"), "One\r\nTwo\r\n");
}

}  // namespace
}  // namespace tessaron::test
