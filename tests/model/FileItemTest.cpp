// File items: handler choice, tilde positions, sidecars, creation from a
// file and the stored forms.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "framework/SXMLDocument.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/Logger.h"
#include "model/FilePlaylistItem.h"
#include "model/ItemTestSupport.h"
#include "model/M3UPlaylistStorage.h"
#include "model/Playlist.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

// Reads a fixed duration and an artist, and answers tag data.
class TFakeHandler : public TInterfacedObject, public virtual IFileTypeHandler {
 public:
  explicit TFakeHandler(TFileTypeHandlerCapabilities iCaps, TTimeValue iDuration) : fCaps(iCaps), fDuration(iDuration) {}
  // Has to be called before ReadDuration or ReadTags, as both write through the stored pointer
  // without testing it for null.
  void SetItem(const TRef<IFilePlaylistItem>& iItem) override { fItem = iItem.get(); }
  TFileTypeHandlerCapabilities GetCapabilities() override { return fCaps; }
  void ReadDuration() override { fItem->SetDuration(fDuration); }
  // Leaves a mark in the comment and nothing else. Tests tell from "from tags" or an empty comment
  // whether the tag step reached the handler.
  bool ReadTags() override {
    fItem->SetComment("from tags");
    return false;
  }
  void WriteTags() override {}
  void ReadNativeTags() override {}
  void ReadNativeTagsEx(bool& oFound) override { oFound = false; }
  // Echoes the requested name, so "TITLE" gives "tag:TITLE". A test then sees both that the
  // handler was asked and what it was asked for.
  std::string GetTagData(const std::string& iTag) override { return "tag:" + iTag; }
  // Not owned: the item owns its handler.
  IFilePlaylistItem* fItem = nullptr;

 private:
  TFileTypeHandlerCapabilities fCaps;
  TTimeValue fDuration;
};

// Scores files by extension.
class TFakeHandlerClass : public TInterfacedObject, public virtual IFileTypeHandlerClass {
 public:
  TFakeHandlerClass(std::string iExtension, int32_t iScore, TFileTypeHandlerCapabilities iCaps, TTimeValue iDuration)
      : fExtension(std::move(iExtension)), fScore(iScore), fCaps(iCaps), fDuration(iDuration) {}
  // Built from extension and score: ".mp3" with 5 gives "Fake.mp35". Two classes with the same
  // extension and score share an ID.
  std::string GetClassID() override { return "Fake" + fExtension + std::to_string(fScore); }
  std::string GetClassDescription() override { return GetClassID(); }
  std::string GetClassTypeDescription() override { return "File type handler"; }
  std::string GetClassCategory() override { return {}; }
  int32_t GetClassPriority() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  // Makes a new handler on each call and counts it. The count is how the tests tell a kept handler
  // from a newly made one, and which of several classes was chosen.
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>&) override {
    ++fCreated;
    return TRef<IInterface>(new TFakeHandler(fCaps, fDuration));
  }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& i, const TVariantArray&) override {
    return CreateInstance(i);
  }
  // Compares the end of the name with the extension, case included. The length test comes first
  // because both sizes are unsigned: for a name shorter than the extension the subtraction would
  // wrap round to a huge offset and compare would throw.
  int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) override {
    const std::string name = iItem->GetFilename();
    return name.size() >= fExtension.size() && name.compare(name.size() - fExtension.size(), fExtension.size(),
                                                            fExtension) == 0
               ? fScore
               : 0;
  }
  // Counted on the threads that read a playlist's files ahead.
  std::atomic<int> fCreated{0};

 private:
  std::string fExtension;
  int32_t fScore;
  TFileTypeHandlerCapabilities fCaps;
  TTimeValue fDuration;
};

// Keeps the system log lines.
class TLinesLogger : public TUpdateObject, public virtual ILogger {
 public:
  using TUpdateObject::TUpdateObject;
  TRef<ILogInterfaceList> GetLogInterfaces() override { return {}; }
  TRef<ILogEntryList> GetEntries() override { return {}; }
  void LoadConfig() override {}
  void StartLog(const TRef<IPlaylistItem>&, uint8_t, const std::string&) override {}
  void StopLog(const TRef<IPlaylistItem>&, uint8_t, double, const std::string&) override {}
  // Takes the lock because files can be read, and so fail, on worker threads. The tests read
  // fLines directly without it, so the call that logs must have returned before they look.
  void SystemLog(TLogCategory iCategory, const std::string& iMessage) override {
    std::lock_guard g(fLock);
    fLines.emplace_back(iCategory, iMessage);
  }
  std::mutex fLock;
  std::vector<std::pair<TLogCategory, std::string>> fLines;
};

// Puts its own factory and logger in place of those of the base instance. Both references are
// empty until the fixture's SetUp fills them, so nothing may ask for the factory before SetupFiles
// has run.
class TFileTestInstance : public TItemTestInstance {
 public:
  TRef<ILogger> GetLogger() override { return TRef<ILogger>(fLogger.get()); }
  TRef<TLinesLogger> fLogger;
  // Creates the factory first, then sets its import defaults, then registers the item and action
  // classes with it. A test that wants import options sets them afterwards and replaces the empty
  // set chosen here.
  void SetupFiles() {
    fImportFactory = MakeRef<TFactory>(this);
    // No import option unless a test asks for it; new file items are music.
    fImportFactory->SetFileImportOptions({});
    fImportFactory->SetDefaultItemType(pitMusic);
    RegisterItemModelClasses(TRef<IFactory>(fImportFactory.get()));
    fImportFactory->RegisterClass(IActionList::IID, ClassOf<TTestActionList>().CreateAdapter(), 0);
    fImportFactory->RegisterClass(IAction::IID, ClassOf<TTestAction>().CreateAdapter(), 0);
  }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fImportFactory.get()); }
  TRef<TFactory> fImportFactory;
};

// The full set for the fake handler. A test that needs a handler lacking one ability passes a
// smaller set to AddHandler.
const TFileTypeHandlerCapabilities AllCaps = TFileTypeHandlerCapabilities() + fthcReadDuration + fthcReadTags +
                                             fthcGetTagData;

// Gives each test a fresh instance, factory, logger and temporary folder, so handler classes and
// import options set by one test do not reach the next.
class FileItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TFileTestInstance>(new TFileTestInstance());
    fInstance->SetupFiles();
    // Comes last because the logger is created with the instance, which must already exist and
    // have its factory.
    fInstance->fLogger = CreateObject<TLinesLogger>(Instance());
  }
  void TearDown() override {
    // The instance holds the logger, and the logger was created with the instance. Letting go here
    // keeps the two from holding each other after the test.
    fInstance->fLogger = {};
  }
  // Creates the item by class ID and sets its name, without going through the import steps of
  // CreatePlaylistItemFromFile. The name therefore need not belong to a file on disk.
  TRef<IFilePlaylistItem> NewItem(const std::string& iFilename) {
    TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(CreatePlaylistItemByClassID(Instance(), "File"));
    item->SetFilename(iFilename);
    return item;
  }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }
  // Registers a fake class and returns it, so that a test can read fCreated later. The default
  // duration of 200 is the base for the positions that the creation tests count back from the end.
  TRef<TFakeHandlerClass> AddHandler(const std::string& iExtension, int32_t iScore,
                                     TFileTypeHandlerCapabilities iCaps = AllCaps, TTimeValue iDuration = 200) {
    TRef<TFakeHandlerClass> c(new TFakeHandlerClass(iExtension, iScore, iCaps, iDuration));
    fInstance->fImportFactory->RegisterClass(IFileTypeHandler::IID, TRef<IFactoryClass>(c.get()), 0);
    return c;
  }

  TRef<TFileTestInstance> fInstance;
  TTempDir fDir;
};

// Three classes claim ".mp3" with scores 5, 10 and 10. The second must win: it beats the first by
// score, and the third does not displace it with an equal one.
TEST_F(FileItemTest, HighestScoreWinsAndIsKeptUntilTheNameChanges) {
  TRef<TFakeHandlerClass> low = AddHandler(".mp3", 5);
  TRef<TFakeHandlerClass> high = AddHandler(".mp3", 10);
  TRef<TFakeHandlerClass> same = AddHandler(".mp3", 10);  // equal score: the earlier one stays
  TRef<IFilePlaylistItem> item = NewItem("/music/a.mp3");
  TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
  EXPECT_EQ(high->fCreated.load(), 1);
  // Scoring alone must not create handlers: the losing classes are asked for their score but make
  // no instance.
  EXPECT_EQ(low->fCreated.load() + same->fCreated.load(), 0);
  EXPECT_EQ(item->GetFileTypeHandler().get(), handler.get());
  item->SetFilename("/music/a.mp3");  // same name: the handler stays
  EXPECT_EQ(item->GetFileTypeHandler().get(), handler.get());
  item->SetFilename("/music/b.mp3");
  // The new name has the same extension and the same best class, yet the handler is made anew. The
  // variable still holds the first handler, so the second cannot reuse its address and comparing
  // the pointers is meaningful.
  EXPECT_NE(item->GetFileTypeHandler().get(), handler.get());
  EXPECT_EQ(high->fCreated.load(), 2);
}

// The one registered class scores 0 for ".wav", so the item falls back to a plain handler with no
// capabilities. Callers thus get an object and need no null test.
TEST_F(FileItemTest, WithoutAHandlerThePlainOneReadsNothingAndIsNotCached) {
  AddHandler(".mp3", 10);
  TRef<IFilePlaylistItem> item = NewItem("/music/a.wav");
  TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
  ASSERT_TRUE(handler);
  EXPECT_TRUE(handler->GetCapabilities().IsEmpty());
  // The first plain handler is still held here, so a different pointer proves that a second one
  // was made.
  EXPECT_NE(item->GetFileTypeHandler().get(), handler.get());
  EXPECT_EQ(item->GetFileTagData("TITLE"), "");
}

// One thread renames the item while three ask for its handler, which makes dropping and refilling
// the kept handler overlap. A request must yield a handler whichever name it meets.
TEST_F(FileItemTest, HandlerCacheAndNameChangesFromManyThreads) {
  AddHandler(".mp3", 1);
  AddHandler(".ogg", 1);
  TRef<IFilePlaylistItem> item = NewItem("a.mp3");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Even rounds set "a.mp3" and odd ones "a.ogg", and both names have a registered class.
        // The last round, 199, leaves "a.ogg".
        if (t == 0)
          item->SetFilename(i % 2 ? "a.ogg" : "a.mp3");
        else
          EXPECT_TRUE(item->GetFileTypeHandler());
      }
    });
  for (std::thread& thread : threads) thread.join();
  // With the threads joined, the name moves from "a.ogg" to "b.mp3", a real change. The tag
  // request then shows that the item still finds a working handler after the contention.
  item->SetFilename("b.mp3");
  EXPECT_EQ(item->GetFileTagData("X"), "tag:X");
}

// Finds the class object registered under "File" and asks it for its file-specific interface, so
// the questions about extensions go to the class and need no item.
TEST_F(FileItemTest, ClassFaceTakesEveryExtension) {
  TRef<IFilePlaylistItemClass> fileClass;
  for (const TRef<IFactoryClass>& c : fInstance->fImportFactory->GetClasses(IPlaylistItem::IID))
    if (c->GetClassID() == "File") fileClass = Supports<IFilePlaylistItemClass>(c);
  ASSERT_TRUE(fileClass);
  EXPECT_TRUE(fileClass->SupportsExtension("mp3"));
  EXPECT_TRUE(fileClass->SupportsExtension(""));
  EXPECT_TRUE(Supports<IFilePlaylistItem>(fileClass->CreateInstance(Instance())));
}

// Both fake handlers would answer a tag request in the same way; they differ in their
// capabilities. The empty answer for ".ogg" shows that the item looks for fthcGetTagData before it
// asks.
TEST_F(FileItemTest, TagDataOnlyWithTheCapability) {
  AddHandler(".mp3", 1, AllCaps);
  AddHandler(".ogg", 1, TFileTypeHandlerCapabilities() + fthcReadTags);
  EXPECT_EQ(NewItem("a.mp3")->GetFileTagData("TITLE"), "tag:TITLE");
  EXPECT_EQ(NewItem("a.ogg")->GetFileTagData("TITLE"), "");
}

TEST_F(FileItemTest, SameNameSendsNoChange) {
  TRef<IFilePlaylistItem> item = NewItem("a.mp3");
  TChangeObserver observer(Instance());
  // Watching starts after NewItem has set the first name, so that change is not among the recorded
  // ones.
  observer.Watch(item.get());
  item->SetFilename("a.mp3");
  EXPECT_TRUE(observer.Bits("PLAYLISTITEM_CHANGE").empty());
  item->SetFilename("b.mp3");
  // Stops the test if the count is wrong, since the next line reads element 0.
  ASSERT_EQ(observer.Bits("PLAYLISTITEM_CHANGE").size(), 1u);
  EXPECT_TRUE(observer.Bits("PLAYLISTITEM_CHANGE")[0] & ITEM_CHANGE_PROPERTIES);
}

// One file name with the import options in force, whether its suffix should be recognised, and the
// position expected for a duration of 200.
struct TTildeCase {
  const char* Name;
  TFileImportOptions Options;
  bool Matches;
  TTimeValue Expected;
};

TEST_F(FileItemTest, TildeSuffix) {
  const TFileImportOptions startNext = TFileImportOptions() + fioTildeAsStartNext;
  // The number after the tilde is seconds before the end: 200 - 12.5 = 187.5 and 200 - 12 = 188.
  // The extension is optional, as "song~12" shows. A second point, as in "12.5.6", or a letter
  // makes the whole suffix invalid; no leading part of it is used.
  const TTildeCase cases[] = {
      {"/m/song~12.5.mp3", startNext, true, 187.5},   {"/m/song~12.mp3", startNext, true, 188},
      {"/m/song~12.5.6.mp3", startNext, false, 0},    {"/m/song~x.mp3", startNext, false, 0},
      {"/m/song~12", startNext, true, 188},           {"/m/song.mp3", startNext, false, 0},
  };
  for (const TTildeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fInstance->fImportFactory->SetFileImportOptions(c.Options);
    TRef<IFilePlaylistItem> item = NewItem(c.Name);
    // The duration must be known before UpdateTilde, because the position is counted back from the
    // end.
    item->SetDuration(200);
    const TCuePositionTypes set = item->UpdateTilde();
    if (c.Matches) {
      EXPECT_EQ(set, TCuePositionTypes() + ptStartNext);
      EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), c.Expected);
    } else {
      // A name without a valid suffix reports an empty set and leaves the position at 0.
      EXPECT_TRUE(set.IsEmpty());
      EXPECT_EQ(item->GetCuePosition(ptStartNext), 0);
    }
  }
}

// One suffix can serve several positions: with a duration of 100, "~10" puts both outro and
// fade-out at 90. Start next was not among the options and stays 0.
TEST_F(FileItemTest, TildeSetsEveryChosenPosition) {
  fInstance->fImportFactory->SetFileImportOptions(TFileImportOptions() + fioTildeAsOutro + fioTildeAsFadeOut);
  TRef<IFilePlaylistItem> item = NewItem("/m/x~10.mp3");
  item->SetDuration(100);
  EXPECT_EQ(item->UpdateTilde(), TCuePositionTypes() + ptOutro + ptFadeOut);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptOutro), 90);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 90);
  EXPECT_EQ(item->GetCuePosition(ptStartNext), 0);
}

TEST_F(FileItemTest, QMDOfRemoteFilesIsNeverRead) {
  // The .invalid domain is reserved and does not resolve, so the name can never lead to a real
  // host.
  TRef<IFilePlaylistItem> item = NewItem("http://example.invalid/a.mp3");
  EXPECT_FALSE(item->LoadQMD());
}

// Writes a sidecar for the audio name from an item that has another name, then loads it into an
// item that has database values. Title and duration must come from the sidecar, the file name must
// stay, and database and ID must end up empty.
TEST_F(FileItemTest, QMDKeepsTheFileAndDropsTheDatabaseIdentity) {
  const std::string audio = fDir / "a.mp3";
  TRef<IFilePlaylistItem> source = NewItem("/elsewhere/other.mp3");
  source->SetTitle("Sidecar title");
  source->SetDuration(123.5);
  SaveItemQMD(source, Instance(), audio);

  TRef<IFilePlaylistItem> item = NewItem(audio);
  // Set before loading, so that the load has something to clear.
  item->SetDatabase("db");
  item->SetDatabaseID("42");
  ASSERT_TRUE(item->LoadQMD());
  EXPECT_EQ(item->GetFilename(), audio);
  EXPECT_EQ(item->GetTitle(), "Sidecar title");
  EXPECT_DOUBLE_EQ(item->GetDuration(), 123.5);
  EXPECT_EQ(item->GetDatabase(), "");
  EXPECT_EQ(item->GetDatabaseID(), "");
}

// With a QMD folder configured, loading looks beyond it: the sidecar here lies beside the audio
// file and is still found. Saving goes to the folder instead, under the full file name plus
// ".qmd", so "b.mp3" becomes "b.mp3.qmd".
TEST_F(FileItemTest, QMDFolderFallsBackToTheFileAndSavesIntoTheFolder) {
  std::filesystem::create_directory(fDir.Path() / "qmd");
  fInstance->fQMDFolder = (fDir.Path() / "qmd").string() + "/";
  const std::string audio = fDir / "b.mp3";
  {
    // The enclosing block closes the stream, which puts the text on disk before LoadQMD reads it.
    std::ofstream out(audio + ".qmd");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PlaylistItem Class=\"File\"><Title>Beside</Title>"
           "</PlaylistItem>";
  }
  TRef<IFilePlaylistItem> item = NewItem(audio);
  ASSERT_TRUE(item->LoadQMD());
  EXPECT_EQ(item->GetTitle(), "Beside");
  item->SaveQMD();
  EXPECT_TRUE(std::filesystem::exists(fDir.Path() / "qmd" / "b.mp3.qmd"));
}

// A sidecar that is not well-formed XML makes LoadQMD return false and log one warning, without
// throwing. The title set beforehand must survive, so a failed load may not leave the item half
// changed.
TEST_F(FileItemTest, BrokenQMDIsIgnored) {
  const std::string audio = fDir / "c.mp3";
  {
    std::ofstream out(audio + ".qmd");
    out << "<PlaylistItem><Title>unterminated";
  }
  TRef<IFilePlaylistItem> item = NewItem(audio);
  item->SetTitle("Kept");
  EXPECT_FALSE(item->LoadQMD());
  EXPECT_EQ(item->GetFilename(), audio);
  EXPECT_EQ(item->GetTitle(), "Kept");
  ASSERT_EQ(fInstance->fLogger->fLines.size(), 1u);
  EXPECT_EQ(fInstance->fLogger->fLines[0].first, lcWarning);
  // rfind with position 0 can match at the start alone, so this is a prefix test. The text after
  // the prefix comes from the XML error and is left open.
  EXPECT_EQ(fInstance->fLogger->fLines[0].second.rfind("Error loading QMD file " + audio + ".qmd: ", 0), 0u)
      << fInstance->fLogger->fLines[0].second;
}

// Runs the import steps together. The name "Artist -- Song~12.5" gives artist and title, with the
// tilde part cut from the title; the handler gives duration and comment; the suffix then gives
// start next at 200 - 12.5 = 187.5. That last value depends on the duration having been read
// before the tilde is applied.
TEST_F(FileItemTest, CreationFromAFile) {
  AddHandler(".mp3", 1, AllCaps, 200);
  fInstance->fImportFactory->SetFileImportOptions(TFileImportOptions() + fioArtistTitleFromFilename + fioTildeAsStartNext);
  const std::string audio = fDir / "Artist -- Song~12.5.mp3";
  // One byte is enough, because the fake handler does not open the file. It has to exist, though,
  // or the tag step fails.
  WriteFileBytes(audio, "x");
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Instance(), audio, AllFileImportTasks);
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetFilename(), audio);
  EXPECT_EQ(item->GetArtist(), "Artist");
  EXPECT_EQ(item->GetTitle(), "Song");
  EXPECT_EQ(item->GetComment(), "from tags");
  EXPECT_EQ(item->GetItemType(), pitMusic);
  EXPECT_DOUBLE_EQ(item->GetDuration(), 200);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), 187.5);
}

// The sheet beside the audio file has FILE lines for two different files. Creation must still
// return the item and report the sheet as a warning; an exception here would lose the whole item.
TEST_F(FileItemTest, CreationLogsACueSheetItCannotRead) {
  AddHandler(".mp3", 1, AllCaps, 200);
  const std::string audio = fDir / "e.mp3";
  WriteFileBytes(audio, "x");
  {
    std::ofstream out(audio + ".cue");
    out << "FILE \"e.mp3\" MP3\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
        << "FILE \"other.mp3\" MP3\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";
  }
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Instance(), audio, AllFileImportTasks);
  ASSERT_TRUE(Supports<IFilePlaylistItem>(item));
  EXPECT_DOUBLE_EQ(item->GetDuration(), 200);  // the item keeps what the steps before found
  ASSERT_EQ(fInstance->fLogger->fLines.size(), 1u);
  EXPECT_EQ(fInstance->fLogger->fLines[0].first, lcWarning);
  EXPECT_EQ(fInstance->fLogger->fLines[0].second.rfind("Error loading cue sheet " + audio + ".cue: ", 0), 0u)
      << fInstance->fLogger->fLines[0].second;
}

// A file that is not there has no tags: the step fails without asking the
// handler, and the item keeps what its name gave it.
TEST_F(FileItemTest, CreationOfAFileThatIsNotThereFailsAtTheTags) {
  AddHandler(".mp3", 1, AllCaps, 200);
  fInstance->fImportFactory->SetFileImportOptions(TFileImportOptions() + fioArtistTitleFromFilename);
  const std::string audio = fDir / "Artist - Gone.mp3";
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Instance(), audio, AllFileImportTasks);
  ASSERT_TRUE(Supports<IFilePlaylistItem>(item));
  EXPECT_EQ(item->GetArtist(), "Artist");
  EXPECT_EQ(item->GetTitle(), "Gone");
  EXPECT_EQ(item->GetComment(), "");
  // The handler would have set 200, so 0 shows that it was not asked for the duration either.
  EXPECT_DOUBLE_EQ(item->GetDuration(), 0);
  ASSERT_EQ(fInstance->fLogger->fLines.size(), 1u);
  EXPECT_EQ(fInstance->fLogger->fLines[0].first, lcWarning);
  EXPECT_EQ(fInstance->fLogger->fLines[0].second, "Error importing file " + audio + ": Cannot open file " + audio);
}

// The warnings of a list's files come at the end of its import: a few each
// on its line, many as one line with their count and the first names.
TEST_F(FileItemTest, AListsMissingFilesAreToldTogether) {
  AddHandler(".mp3", 1, AllCaps, 200);
  WriteFileBytes(fDir / "here.mp3", "x");
  // The full path, which the warnings use even for files that the list names relative to its
  // folder.
  const auto gone = [&](int i) { return (fDir.Path() / ("gone" + std::to_string(i) + ".mp3")).string(); };
  const auto warning = [&](int i) { return "Error importing file " + gone(i) + ": Cannot open file " + gone(i); };
  // Names the first three files and counts the others: for 6000 that is "and 5997 more", for 400
  // "and 397 more". The error quoted at the end belongs to the first file.
  const auto many = [&](int iCount) {
    return std::vector<std::string>{"Error importing " + std::to_string(iCount) + " files (" + gone(0) + ", " +
                                    gone(1) + ", " + gone(2) + " and " + std::to_string(iCount - 3) +
                                    " more), the first: Cannot open file " + gone(0)};
  };
  // Slow: the first reads take long, so the rest are read ahead on workers.
  const struct {
    int Missing;
    bool Slow;
    // The expected log in list order. The order must hold in the slow cases too, where files are
    // read on several threads and may finish in another order.
    std::vector<std::string> Lines;
  } cases[] = {
      {0, false, {}},
      {1, false, {warning(0)}},
      {3, false, {warning(0), warning(1), warning(2)}},
      {6000, false, many(6000)},
      {3, true, {warning(0), warning(1), warning(2)}},
      {400, true, many(400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Missing) + (c.Slow ? " slow" : ""));
    fInstance->fLogger->fLines.clear();
    std::atomic<int> reads{0};
    // Replaces the factory's creator with one that can delay and then does the normal file
    // creation. The lambda refers to c and reads of this round, so it must not be called after the
    // round ends.
    SetItemFromFileCreator(Instance()->GetFactory(), [&](const TRef<IInstanceData>& i, const std::string& iName,
                                                         TFileImportTasks iTasks) -> TRef<IPlaylistItem> {
      // In a slow case the first four reads sleep for a millisecond each. The counter is atomic
      // because the creator may run on several threads at once.
      if (c.Slow && reads++ < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return TRef<IPlaylistItem>(CreateFilePlaylistItem(i, iName, iTasks).get());
    });
    std::vector<std::string> lines = {"here.mp3"};
    // Odd numbers go in as full paths and even ones as bare names, to be resolved against the
    // folder passed to LoadFromM3UData. Both kinds must give the same form of warning.
    for (int i = 0; i < c.Missing; ++i) lines.push_back(i % 2 ? gone(i) : "gone" + std::to_string(i) + ".mp3");
    TRef<IPlaylist> playlist = CreatePlaylist(Instance());
    LoadFromM3UData(Instance(), playlist, lines, fDir.Path().string(), {});
    // A missing file still becomes an item, so the playlist has one for each line, including
    // "here.mp3" at the front.
    ASSERT_EQ(playlist->GetCount(), c.Missing + 1);
    EXPECT_EQ(playlist->GetItem(0)->GetComment(), "from tags");
    std::vector<std::string> logged;
    for (const auto& [category, text] : fInstance->fLogger->fLines) {
      EXPECT_EQ(category, lcWarning);
      logged.push_back(text);
    }
    EXPECT_EQ(logged, c.Lines);
  }
  // Puts the normal creator back, since the factory would otherwise keep a lambda whose references
  // to the loop's variables are no longer valid.
  InstallFileItemCreator(Instance()->GetFactory());
}

// The handler would give a duration of 200 and the comment "from tags". Getting 50 and an empty
// comment shows that a sidecar takes the place of both reads. No audio file is written, so
// creation here does not need one either.
TEST_F(FileItemTest, CreationReadsTheSidecarInsteadOfTheTags) {
  AddHandler(".mp3", 1, AllCaps, 200);
  const std::string audio = fDir / "d.mp3";
  TRef<IFilePlaylistItem> source = NewItem(audio);
  source->SetTitle("From sidecar");
  source->SetDuration(50);
  source->SaveQMD();
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Instance(), audio, AllFileImportTasks);
  EXPECT_EQ(item->GetTitle(), "From sidecar");
  EXPECT_DOUBLE_EQ(item->GetDuration(), 50);
  EXPECT_EQ(item->GetComment(), "");
}

TEST_F(FileItemTest, CreationFollowsAShortcut) {
  const std::string target = fDir / "target.mp3";
  WriteFileBytes(target, "x");
  std::filesystem::create_symlink(target, fDir.Path() / "link.LNK");
  // The task set is empty, so following the link does not depend on an import task. Name and title
  // both come from the target, not from "link.LNK".
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(Instance(), fDir / "link.LNK", TFileImportTasks());
  EXPECT_EQ(Supports<IFilePlaylistItem>(item)->GetFilename(), target);
  EXPECT_EQ(item->GetTitle(), "target");
}

// The bracket numbers are tenths of a second. 15 gives cue in at 1.5 and 30 gives the ramp at 3.0,
// both from the start; 40 counts from the end, so start next is 200 - 4 = 196. The brackets are
// cut from the title.
TEST_F(FileItemTest, CreationWithBracketNumbers) {
  AddHandler(".mp3", 1, AllCaps, 200);
  fInstance->fImportFactory->SetFileImportOptions(TFileImportOptions() + fioArtistTitleFromFilename);
  WriteFileBytes(fDir / "A - B [15-30-40-0].mp3", "x");
  TRef<IPlaylistItem> item =
      CreatePlaylistItemFromFile(Instance(), fDir / "A - B [15-30-40-0].mp3", AllFileImportTasks - fitQMD);
  EXPECT_EQ(item->GetTitle(), "B");
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 1.5);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 3.0);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), 196);
}

// The item offers the capability even though no engine is present, so callers have to expect the
// exception from the search itself. FAIL marks the case in which the call returns normally.
TEST_F(FileItemTest, AutoCueWithoutEngine) {
  TRef<IFilePlaylistItem> item = NewItem("a.mp3");
  EXPECT_TRUE(item->GetCapabilities().Contains(picAutoCue));
  try {
    item->AutoSearchPosition(ptCueIn);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Auto Cue is not available.");
  }
}

// Comparing the XML of the copy with that of the original covers the stored fields beyond the two
// checked one by one.
TEST_F(FileItemTest, XMLRoundTripAndOlderURLElement) {
  TRef<IFilePlaylistItem> item = NewItem("/m/a.mp3");
  item->SetDuration(12.5);
  item->SetCuePosition(ptCueIn, 1.25);
  TRef<IPlaylistItem> copy = CreatePlaylistItemFromXMLString(Instance(), item->GetFilteredXML(0));
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(copy);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetFilename(), "/m/a.mp3");
  EXPECT_DOUBLE_EQ(copy->GetCuePosition(ptCueIn), 1.25);
  EXPECT_EQ(copy->GetFilteredXML(0), item->GetFilteredXML(0));

  // An older document names the class by its element, "MP3File", and still gives a file item. When
  // URL occurs twice, the last one wins.
  TRef<IPlaylistItem> older = CreatePlaylistItemFromXMLString(
      Instance(), "<MP3File><URL>/old/first.mp3</URL><URL>/old/last.mp3</URL></MP3File>");
  ASSERT_TRUE(Supports<IFilePlaylistItem>(older));
  EXPECT_EQ(Supports<IFilePlaylistItem>(older)->GetFilename(), "/old/last.mp3");
}

// An empty name yields exactly one message; with a name set, the name itself serves as the
// summary.
TEST_F(FileItemTest, ConsistencyWantsAName) {
  TRef<IFilePlaylistItem> item = NewItem("");
  TRef<IStrings> list = item->ConsistencyCheck();
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(list->GetItem(0), "Filename/URL must not be empty.");
  EXPECT_EQ(NewItem("a.mp3")->GetSummary(), "a.mp3");
}

// Before data is attached, an item with a "ram:" name has no file data to offer. Afterwards a
// clone refers to the same data object, not to a duplicate. The source's duration of 7 comes from
// that data, as the item was given no duration.
TEST_F(FileItemTest, RAMDataIsSharedWithCopiesAndPlayed) {
  TRef<IFilePlaylistItem> item = NewItem("ram:one");
  EXPECT_FALSE(item->CreateFileData());
  TRef<IFileData> data(new TFakeFileData(7));
  item->SetRAMFileData(data);
  TRef<IFilePlaylistItem> copy = Supports<IFilePlaylistItem>(item->Clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetRAMFileData().get(), data.get());
  TRef<TFakePlaybackDevice> device = CreateObject<TFakePlaybackDevice>(Instance());
  TRef<IAudioSource> source = item->BuildSource(TRef<IPlaybackDevice>(device.get()), {});
  EXPECT_DOUBLE_EQ(source->GetDuration(), 7);
}

}  // namespace
}  // namespace tessaron::test
