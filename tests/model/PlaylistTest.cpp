// Playlists: entries and their unique IDs, inserting files and folders,
// change messages, the error check, skipping to a time, cueable-only and
// container contents.
#include "model/Playlist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "framework/DummyProgressIndicator.h"
#include "framework/StringsAdapter.h"
#include "framework/VirtualClock.h"
#include "model/PlaylistTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

using namespace test;

// Every test starts with an empty playlist in an instance of its own. The members are built in the
// order they are declared, so the clock scope stands before anything that could read the time and
// is taken down last. The playlist is held twice: as TPlaylist for calls such as
// InsertWithMetadata or GetTotalHistoryCount, and as IPlaylist for what goes through the
// interface.
class PlaylistTest : public ::testing::Test {
 protected:
  TVirtualClockScope clock{1000000, At(11, 58, 0)};
  TRef<TPlaylistTestInstance> instance = NewPlaylistTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<TPlaylist> playlist = NewPlaylist(inst);
  TRef<IPlaylist> pl{playlist.get()};

  void Add(const TRef<IPlaylistItem>& iItem) { playlist->Add(TRef<IInterface>(iItem.get())); }
  // One update around the whole loop, so the playlist handles the entries as a single change. Each
  // item is 60 s long, which the start times expected in the tests build on: the entry at index i
  // starts i minutes after the first.
  void AddItems(const std::vector<std::string>& iTitles) {
    playlist->BeginUpdate();
    for (const std::string& title : iTitles) Add(NewItem(inst, title, 60));
    playlist->EndUpdate();
  }
};

// Accepts the braced form only, with upper-case digits; lower-case ones fail. The length is
// checked first, so front() and back() are never called on an empty text.
bool IsGUIDText(const std::string& iText) {
  if (iText.size() != 38 || iText.front() != '{' || iText.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const char c = iText[i];
    // Index 0 is the opening brace, so eight digits fill 1 to 8 and the first hyphen is at 9.
    // Three groups of four digits put the others at 14, 19 and 24, and twelve digits fill 25 to
    // 36.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

TEST_F(PlaylistTest, TheSameItemTwiceMakesTwoEntries) {
  TRef<IPlaylistItem> item = NewItem(inst, "Twice", 60);
  Add(item);
  Add(item);
  ASSERT_EQ(pl->GetCount(), 2);
  TRef<IPlaylistItemMetadata> first = pl->GetMetadata(0), second = pl->GetMetadata(1);
  EXPECT_NE(first.get(), second.get());
  EXPECT_TRUE(IsGUIDText(first->GetUniqueID())) << first->GetUniqueID();
  EXPECT_TRUE(IsGUIDText(second->GetUniqueID()));
  EXPECT_NE(first->GetUniqueID(), second->GetUniqueID());
  // A lookup by item finds the first entry that holds it. GetNext starts from that entry too, so
  // here it returns the same item again: code that steps through a list by item cannot get past a
  // repeated one and has to go by index.
  EXPECT_EQ(pl->GetMetadataOfItem(item).get(), first.get());
  EXPECT_EQ(pl->GetNext(item).get(), item.get());
  // An item that is not in the list gives an empty reference, not an exception.
  EXPECT_FALSE(pl->GetNext(NewItem(inst, "Absent", 1)));
}

TEST_F(PlaylistTest, AnEntryGivenAnotherEntrysIDGetsANewOne) {
  AddItems({"A", "B"});
  const std::string idOfA = pl->GetMetadata(0)->GetUniqueID();
  // Inserted with a copy of A's metadata: the ID is taken.
  playlist->InsertWithMetadata(2, TRef<IInterface>(NewItem(inst, "C", 60).get()),
                               TRef<IInterface>(pl->GetMetadata(0).get()));
  EXPECT_EQ(pl->GetMetadata(0)->GetUniqueID(), idOfA);
  // The entry at index 2 came in with A's metadata and so with A's ID. The newcomer has to change
  // its ID, while the entry already in the list keeps the one others may know it by.
  EXPECT_NE(pl->GetMetadata(2)->GetUniqueID(), idOfA);
  // Once A is gone its ID is free again.
  const std::string idOfB = pl->GetMetadata(1)->GetUniqueID();
  playlist->Delete(0);
  playlist->InsertWithMetadata(0, TRef<IInterface>(NewItem(inst, "D", 60).get()),
                               TRef<IInterface>(CreateObject<TPlaylistItemMetadata>(inst).get()));
  // D comes in with fresh metadata and is given the old ID only afterwards, so this covers the
  // setter, whereas the insertion above covers metadata that brings an ID along.
  pl->GetMetadata(0)->SetUniqueID(idOfA);
  EXPECT_EQ(pl->GetMetadata(0)->GetUniqueID(), idOfA);
  EXPECT_EQ(pl->GetMetadata(1)->GetUniqueID(), idOfB);
}

TEST_F(PlaylistTest, HistoryCounts) {
  AddItems({"H1", "N", "H2"});
  pl->GetMetadata(0)->SetState(pisHistory);
  pl->GetMetadata(2)->SetState(pisHistory);
  // GetHistoryCount covers the unbroken run of history entries at the top: H1 counts, N ends the
  // run, and H2 below it is left out. The total counts both, which leaves one of the three entries
  // as remaining.
  EXPECT_EQ(pl->GetHistoryCount(), 1);
  EXPECT_EQ(playlist->GetTotalHistoryCount(), 2);
  EXPECT_EQ(pl->GetRemainingCount(), 1);
  // Valid indexes are 0 to 2 here, so 3 is the first one past the end. Both ends of the range
  // raise instead of returning an empty reference.
  EXPECT_THROW(pl->GetItem(3), EListError);
  EXPECT_THROW(pl->GetMetadata(-1), EListError);
}

TEST_F(PlaylistTest, OnePlaylistChangeForEveryOutermostChangeAfterTheTimes) {
  TChangeObserver observer(inst);
  observer.Watch(playlist.get());
  // What the handler sees of the times when the message arrives (on the
  // changing thread, still inside the update).
  std::vector<TDateTime> seen;
  TRef<IMessageDispatcher> dispatcher = inst->GetMessageDispatcher();
  const TMessageHandle handle = dispatcher->CreateQueue(
      [&](const TRef<IBaseMessage>& m) {
        // With two or more entries the last start time depends on the lengths above it, so it
        // shows whether the calculation ran before the message went out.
        if (m->GetMessageType() == "PLAYLIST_CHANGE" && pl->GetCount() > 1)
          seen.push_back(pl->GetStartTime(pl->GetCount() - 1, sttCalculated));
      },
      true);
  playlist->AddObserver(handle);

  playlist->BeginUpdate();
  Add(NewItem(inst, "A", 60));
  Add(NewItem(inst, "B", 30));
  playlist->BeginUpdate();
  Add(NewItem(inst, "C", 10));
  playlist->EndUpdate();
  // This EndUpdate closed only the inner update. The outer one is still open, so the change must
  // not be announced yet.
  EXPECT_TRUE(observer.Bits("PLAYLIST_CHANGE").empty());
  playlist->EndUpdate();

  const std::vector<std::string> types = observer.Log().Types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "PLAYLIST_CHANGE");
  EXPECT_EQ(std::count(types.begin(), types.end(), "PLAYLIST_CHANGE"), 1);
  const uint32_t bits = observer.Bits("PLAYLIST_CHANGE")[0];
  EXPECT_TRUE(bits & LIST_CHANGE_ENTRIES);
  EXPECT_TRUE(bits & PLAYLIST_CHANGE_TIMES);
  ASSERT_EQ(seen.size(), 1u);
  // C starts after A and B, 60 + 30 = 90 s. Times are fractions of a day, and without a base time
  // they count from the start of the list, hence 90 / SecsPerDay.
  EXPECT_NEAR(seen[0], 90.0 / SecsPerDay, 1e-12);

  // Setters of the playlist's own fields: one message each, all bits.
  pl->SetTitle("Morning");
  // The same title again is no change and sends nothing. The three messages counted below are the
  // one from the update, one for the first SetTitle and one for SetTag.
  pl->SetTitle("Morning");
  pl->SetTag(7);
  EXPECT_EQ(observer.Bits("PLAYLIST_CHANGE").size(), 3u);
  EXPECT_EQ(observer.Bits("PLAYLIST_CHANGE").back(), PERSISTENT_CHANGE_ALL);

  // A state change of an entry recalculates: the history entry's time is its start.
  pl->GetMetadata(0)->SetState(pisHistory);
  EXPECT_EQ(observer.Bits("PLAYLIST_CHANGE").size(), 4u);
  // A history entry has no calculated start any more; -1 stands for that.
  EXPECT_EQ(pl->GetStartTime(0, sttCalculated), -1);
  // The handler refers to local variables of this test, so it must be gone before they are. The
  // playlist lets go of the handle first, so that it does not post to a queue that has been
  // deleted.
  playlist->RemoveObserver(handle);
  dispatcher->DeleteQueue(handle);
}

TEST_F(PlaylistTest, AnItemChangeRecalculatesOnTheDispatchThread) {
  AddItems({"A", "B"});
  TChangeObserver observer(inst);
  observer.Watch(playlist.get());
  pl->GetItem(0)->SetDuration(90);
  // The item's change reaches the playlist through the dispatch thread, so the new times may not
  // be there when SetDuration returns. Waiting for both messages makes the checks below
  // independent of thread timing.
  ASSERT_TRUE(observer.Log().WaitFor(2));
  const std::vector<std::string> types = observer.Log().Types();
  EXPECT_EQ(types[0], "PLAYLIST_CHANGE");
  EXPECT_EQ(types[1], "PLAYLIST_ITEMCHANGE");
  EXPECT_NEAR(pl->GetStartTime(1, sttCalculated), 90.0 / SecsPerDay, 1e-12);
}

TEST_F(PlaylistTest, InsertFileOfAPlaylistAndOfAnItem) {
  TTempDir dir;
  TRef<IPlaylist> source = CreatePlaylist(inst);
  for (const char* title : {"1", "2", "3", "4", "5"})
    source->Add(TRef<IInterface>(NewItem(inst, title, 10).get()));
  source->SaveToFile(dir / "five.qxp");
  WriteFileBytes(dir / "note.TXT", "#TITLE Station note\r\n#DURATION 0:30\r\nRead slowly\r\n");
  AddItems({"A", "B"});
  // The result counts the entries made, not the files read: one playlist file gives five. They go
  // in as a block at index 1, in their own order, and push B down.
  EXPECT_EQ(pl->InsertFile(1, dir / "five.qxp", AllFileImportTasks), 5);
  EXPECT_EQ(Titles(pl), "A 1 2 3 4 5 B");
  // The text file becomes a single item that takes its title and its length, 0:30 = 30 s, from the
  // header lines. The upper-case extension is recognized as well.
  EXPECT_EQ(pl->InsertFile(0, dir / "note.TXT", AllFileImportTasks), 1);
  EXPECT_EQ(pl->GetItem(0)->GetTitle(), "Station note");
  EXPECT_EQ(pl->GetItem(0)->GetDuration(), 30);
}

TEST_F(PlaylistTest, InsertFileWithoutAnItemCreatorRaises) {
  TTempDir dir;
  WriteFileBytes(dir / "song.mp3", "not audio");
  // Without the file items' creator (registrations may have installed it).
  SetItemFromFileCreator(instance->GetFactory(), nullptr);
  EXPECT_THROW(pl->InsertFile(0, dir / "song.mp3", AllFileImportTasks), EMessage);
  // The failed insertion must leave no half-made entry behind.
  EXPECT_EQ(pl->GetCount(), 0);
  SetItemFromFileCreator(instance->GetFactory(),
                         [](const TRef<IInstanceData>& i, const std::string& name, TFileImportTasks) {
                           return NewItem(i, std::filesystem::path(name).filename().string(), 1);
                         });
  EXPECT_EQ(pl->InsertFile(0, dir / "song.mp3", AllFileImportTasks), 1);
  SetItemFromFileCreator(instance->GetFactory(), nullptr);
  EXPECT_EQ(pl->GetItem(0)->GetTitle(), "song.mp3");
}

TEST_F(PlaylistTest, EachInstanceKeepsItsOwnItemCreator) {
  TTempDir dir;
  WriteFileBytes(dir / "song.mp3", "not audio");
  TRef<TPlaylistTestInstance> other = NewPlaylistTestInstance();
  TRef<IPlaylist> otherPlaylist(NewPlaylist(TRef<IInstanceData>(other.get())).get());
  // The creator belongs to the factory of one instance. This one is emptied explicitly, so the
  // exception below shows that the creator set on the first instance does not reach the second.
  SetItemFromFileCreator(other->GetFactory(), nullptr);
  SetItemFromFileCreator(instance->GetFactory(),
                         [](const TRef<IInstanceData>& i, const std::string& name, TFileImportTasks) {
                           return NewItem(i, std::filesystem::path(name).filename().string(), 1);
                         });
  EXPECT_EQ(pl->InsertFile(0, dir / "song.mp3", AllFileImportTasks), 1);
  EXPECT_THROW(otherPlaylist->InsertFile(0, dir / "song.mp3", AllFileImportTasks), EMessage);
  EXPECT_EQ(otherPlaylist->GetCount(), 0);
}

// Counts the names it was told of and cancels after the first.
class TCancelAfterFirst : public TDummyProgressIndicator {
 public:
  // The very first step asks for the cancel, so the insertion has to notice it before it turns to
  // the second name.
  void StepIt() override { Cancel(); }
};

TEST_F(PlaylistTest, InsertFilesStopsAtACancel) {
  TTempDir dir;
  TRef<IPlaylist> two = CreatePlaylist(inst);
  two->Add(TRef<IInterface>(NewItem(inst, "x", 1).get()));
  two->Add(TRef<IInterface>(NewItem(inst, "y", 1).get()));
  two->SaveToFile(dir / "two.qxp");
  TRef<IStrings> names(new TStringsAdapter());
  names->Add(dir / "two.qxp");
  names->Add(dir / "two.qxp");
  // Without the cancel the two names would bring four entries. A cancel neither raises nor takes
  // anything back: the entries of the first file stay and are the ones counted.
  EXPECT_EQ(pl->InsertFilesEx(0, names, AllFileImportTasks, TRef<IProgressIndicator>(new TCancelAfterFirst())), 2);
  EXPECT_EQ(Titles(pl), "x y");
}

TEST_F(PlaylistTest, InsertDirectoryInSortedOrderWithSubfolders) {
  TTempDir dir;
  std::filesystem::create_directories(dir.Path() / "b-folder");
  WriteFileBytes(dir / "C.txt", "#TITLE C\r\n");
  WriteFileBytes(dir / "a.txt", "#TITLE a\r\n");
  WriteFileBytes(dir / ".hidden.txt", "#TITLE hidden\r\n");
  WriteFileBytes((dir.Path() / "b-folder" / "inner.txt").string(), "#TITLE inner\r\n");
  TRef<IStrings> names(new TStringsAdapter());
  names->Add(dir.Path().string());
  EXPECT_EQ(pl->InsertFiles(0, names, AllFileImportTasks), 4);
  // The order ignores case, since by character code C would come before a. The dot sorts first and
  // hidden files are taken too. The folder has its place among the files by its own name, and its
  // contents go in there, between a and C; the folder itself adds no entry to the count of 4.
  EXPECT_EQ(Titles(pl), "hidden a inner C");
}

TEST_F(PlaylistTest, InsertDirectoryDoesNotFollowALinkLoop) {
  TTempDir dir;
  std::filesystem::create_directories(dir.Path() / "sub");
  WriteFileBytes((dir.Path() / "sub" / "inner.txt").string(), "#TITLE inner\r\n");
  // sub/back -> the top folder: a loop through a symbolic link.
  std::filesystem::create_directory_symlink(dir.Path(), dir.Path() / "sub" / "back");
  TRef<IStrings> names(new TStringsAdapter());
  names->Add(dir.Path().string());
  // Following the link would reach inner.txt again through sub/back/sub, and so on without end. A
  // count of 1 shows that the link was not entered.
  EXPECT_EQ(pl->InsertFiles(0, names, AllFileImportTasks), 1);
  EXPECT_EQ(Titles(pl), "inner");
}

TEST_F(PlaylistTest, ErrorCheckMarksEntriesAndReportsMessages) {
  TRef<TTestCheckItem> good = CreateObject<TTestCheckItem>(inst), bad = CreateObject<TTestCheckItem>(inst);
  good->SetTitle("Good");
  bad->SetTitle("Bad");
  bad->fError = "File not found";
  Add(TRef<IPlaylistItem>(good.get()));
  Add(TRef<IPlaylistItem>(bad.get()));
  // The good entry is marked as faulty beforehand, so the check has to clear an outdated flag and
  // not only set new ones.
  pl->GetMetadata(0)->SetStatusFlags({pisfError});
  TRef<IStrings> messages(new TStringsAdapter());
  // The result is the number of entries with an error. Both arguments may be null: here there is
  // no progress indicator, and further down no list for the messages.
  EXPECT_EQ(pl->ErrorCheck(messages, nullptr), 1);
  EXPECT_EQ(messages->GetText(), "Test check (Bad): File not found\r\n");
  EXPECT_FALSE(Flags(pl, 0).Contains(pisfError));
  EXPECT_TRUE(Flags(pl, 1).Contains(pisfError));

  // A canceled check stops with "Aborted"; what was marked stays.
  TRef<IProgressIndicator> canceled(new TDummyProgressIndicator());
  canceled->Cancel();
  try {
    pl->ErrorCheck(nullptr, canceled);
    FAIL() << "no abort";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Aborted");
  }
  EXPECT_TRUE(Flags(pl, 1).Contains(pisfError));
}

TEST_F(PlaylistTest, ErrorCheckDoesNotHoldThePlaylistWhileAnItemIsChecked) {
  TRef<TTestCheckItem> item = CreateObject<TTestCheckItem>(inst);
  bool writerGotIn = false;
  // While the item is checked, another thread (the engine, say) changes the playlist.
  item->fProbe = [&] {
    auto writer = std::async(std::launch::async, [&] { playlist->SetTitle("Changed meanwhile"); });
    // The writer can finish only if the playlist is not locked during the item's check. The future
    // made by std::async also waits in its destructor, so the probe returns only after SetTitle is
    // done and the title can be compared afterwards.
    writerGotIn = writer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  Add(TRef<IPlaylistItem>(item.get()));
  pl->ErrorCheck(nullptr, nullptr);
  EXPECT_TRUE(writerGotIn);
  EXPECT_EQ(pl->GetTitle(), "Changed meanwhile");
}

TEST_F(PlaylistTest, SkipToTime) {
  pl->SetBaseTime(TimeOfDay(11, 0, 0));
  AddItems({"A", "B", "C"});
  // Before the first start: nothing changes.
  pl->SkipToTime(At(10, 59, 0));
  EXPECT_EQ(Titles(pl), "A B C");
  EXPECT_EQ(pl->GetItem(0)->GetCuePosition(ptCueIn), 0);
  // 25 s into B: A goes, B starts 25 s later in its audio.
  pl->SkipToTime(At(11, 1, 25));
  // A runs from 11:00:00 to 11:01:00, so 11:01:25 lies 25 s into B. A is removed and B's cue-in
  // moves from 0 to 25.
  EXPECT_EQ(Titles(pl), "B C");
  EXPECT_NEAR(pl->GetItem(0)->GetCuePosition(ptCueIn), 25, 1e-6);
  // The base time stays as it was: B is now the first entry and therefore starts at 11:00:00, not
  // at the time skipped to.
  EXPECT_NEAR(pl->GetStartTime(0, sttCalculated), At(11, 0, 0), 1e-9);
}

TEST_F(PlaylistTest, SkipToTimeNeverMovesACueInPastTheEnd) {
  pl->SetBaseTime(TimeOfDay(11, 0, 0));
  AddItems({"A", "B"});
  TRef<IPlaylistItem> b = pl->GetItem(1);
  b->SetCuePosition(ptCueIn, 5);
  b->SetCuePosition(ptStartNext, 50);
  // Long after B's end: B is what remains, and it ends where it starts.
  pl->SkipToTime(At(11, 30, 0));
  EXPECT_EQ(Titles(pl), "B");
  EXPECT_NEAR(b->GetCuePosition(ptCueIn), 50, 1e-6);
  EXPECT_EQ(b->GetEffectivePlaybackDuration(), 0);
}

TEST_F(PlaylistTest, SkipToTimeKeepsEntriesWhoseStartIsNotOnTheClock) {
  struct TCase {
    const char* Name;
    TDateTime BaseTime;
    bool WithStream;
    TDateTime SkipTo;
    std::string Titles;
  };
  // An entry can be skipped only when its start is a time of day. Nothing tells when the stream
  // ends, so B after it has no known start, while the hard 12:00 of News puts the list back on the
  // clock. In the last case only News and C have clock times: at 12:01:30 News is over and C is
  // running, and A and B stay above it.
  const TCase cases[] = {
      // A 11:00, Stream 11:01, B unknown, News 12:00, C 12:01.
      {"past the news: the entries on the clock before it go, the unknown one stays", TimeOfDay(11, 0, 0), true,
       At(12, 0, 30), "B News C"},
      {"into the stream: A goes, the entries after the stream stay", TimeOfDay(11, 0, 0), true, At(11, 5, 0),
       "Stream B News C"},
      // Without a base time: A +0, B +60 (relative), News 12:00, C 12:01.
      {"relative starts are never compared with the clock", 0, false, At(12, 1, 30), "A B C"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    playlist->Clear();
    playlist->BeginUpdate();
    // Set in every case, also when it is 0, because the playlist is shared by the cases and would
    // otherwise keep the base time of the one before.
    playlist->SetBaseTime(c.BaseTime);
    Add(NewItem(inst, "A", 60));
    if (c.WithStream) Add(NewStream(inst, "Stream", 600));
    Add(NewItem(inst, "B", 60));
    Add(NewItem(inst, "News", 60, timHard, TimeOfDay(12, 0, 0)));
    Add(NewItem(inst, "C", 60));
    playlist->EndUpdate();
    pl->SkipToTime(c.SkipTo);
    EXPECT_EQ(Titles(pl), c.Titles);
  }
}

TEST_F(PlaylistTest, SkipToTimeWithoutClockTimesChangesNothingAndSaysSo) {
  AddItems({"A", "B", "C"});
  try {
    // With neither a base time nor a fixed entry all starts are relative, so no entry can be
    // matched to 11:59. The call raises instead of returning quietly, and both the entries and the
    // cue-in stay untouched.
    pl->SkipToTime(At(11, 59, 0));
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "The playlist has no start times on the clock: nothing was skipped.");
  }
  EXPECT_EQ(Titles(pl), "A B C");
  EXPECT_EQ(pl->GetItem(0)->GetCuePosition(ptCueIn), 0);
}

TEST_F(PlaylistTest, OnlyCueableContents) {
  TRef<TOnlyCueablePlaylist> cueable = CreateObject<TOnlyCueablePlaylist>(inst);
  cueable->Add(TRef<IInterface>(NewItem(inst, "Song", 60).get()));
  TRef<TTestBreakItem> brk = CreateObject<TTestBreakItem>(inst);
  brk->SetTitle("News");
  try {
    cueable->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(brk.get())));
    FAIL() << "a break entered";
  } catch (const EMessage& e) {
    EXPECT_EQ(e.Message(), "The item 'Test break (News)' has an invalid type and cannot be added to this playlist.");
  }
  EXPECT_EQ(cueable->GetCount(), 1);
  // An empty copy is a plain playlist.
  TRef<IBaseList> empty = cueable->CreateEmpty();
  // The restriction does not pass to the list made by CreateEmpty: the break refused above is
  // accepted here.
  EXPECT_NO_THROW(empty->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(brk.get()))));
  EXPECT_EQ(empty->GetCount(), 1);
}

// A break that may say it is cueable; whenever it is asked whether it is,
// or for its summary, it runs a probe first.
class TProbedBreakItem : public TTestBreakItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TProbedBreakItem, .ID = "ProbedBreak", .Description = "Probed break");
  using TTestBreakItem::TTestBreakItem;
  bool IsCueable() override {
    // The probe is optional, and calling an empty std::function would throw, hence the test. It
    // runs before the answer is given, at the moment the caller may still be holding a lock.
    if (fProbe) fProbe();
    return fCueable;
  }
  // The refusal names the item by its summary, so building that message calls into the item as
  // well and must also happen outside the lock.
  std::string GetSummary() override {
    if (fProbe) fProbe();
    return TTestBreakItem::GetSummary();
  }
  bool fCueable = false;
  std::function<void()> fProbe;
};

// Whichever way an item comes into a cueable-only playlist, it is asked
// (and named in the refusal) before the playlist's update: another thread
// reads the playlist meanwhile.  A refused operation changes nothing.
TEST_F(PlaylistTest, OnlyCueableContentsAskTheItemOutsideThePlaylistsLock) {
  using TList = TOnlyCueablePlaylist;
  using TSource = TRef<TPlaylist>;
  // Each row is one route into the list. The first two take the item itself, the others a source
  // playlist that holds it, and each lambda ignores the argument it does not need. A new way of
  // adding entries belongs in this table.
  const struct {
    const char* Name;
    std::function<void(TList&, const TRef<IInterface>&, const TSource&)> Run;
  } ways[] = {
      {"Add", [](TList& l, const TRef<IInterface>& i, const TSource&) { l.Add(i); }},
      {"Insert", [](TList& l, const TRef<IInterface>& i, const TSource&) { l.Insert(0, i); }},
      {"Append", [](TList& l, const TRef<IInterface>&, const TSource& s) { l.Append(TRef<IBaseList>(s.get()), true); }},
      {"InsertList",
       [](TList& l, const TRef<IInterface>&, const TSource& s) { l.InsertList(0, TRef<IBaseList>(s.get()), true); }},
      {"Sync", [](TList& l, const TRef<IInterface>&, const TSource& s) { l.Sync(TRef<IBaseList>(s.get()), true); }},
      {"Copy",
       [](TList& l, const TRef<IInterface>&, const TSource& s) { l.Copy(TRef<IPersistentList>(s.get()), false); }},
      {"taken entries",
       [](TList& l, const TRef<IInterface>&, const TSource& s) {
         AppendPlaylistEntries(TRef<IPlaylist>(&l), TRef<IPlaylist>(s.get()));
       }},
  };
  for (const auto& way : ways) {
    for (const bool cueable : {true, false}) {
      SCOPED_TRACE(std::string(way.Name) + (cueable ? ", cueable" : ", not cueable"));
      TRef<TList> list = CreateObject<TList>(inst);
      TRef<TProbedBreakItem> item = CreateObject<TProbedBreakItem>(inst);
      item->SetTitle("News");
      item->fCueable = cueable;
      const TRef<IInterface> entry(static_cast<IPlaylistItem*>(item.get()));
      TSource source = NewPlaylist(inst);
      // The source is a plain playlist, so it takes the item whether or not it is cueable. It is
      // filled before the probe is set, so the probe counts only what the tested operation asks.
      source->Add(entry);
      // Each probe has another thread read the list, and waits for it at
      // most 5 s: it never gets in while this thread holds the list's lock.
      int probes = 0;
      bool readable = true;
      // The futures are kept out here because one made by std::async waits in its destructor.
      // Inside the probe that would block this thread on a reader that may itself be waiting for a
      // lock this thread holds.
      std::vector<std::future<int32_t>> readers;
      item->fProbe = [&] {
        ++probes;
        readers.push_back(std::async(std::launch::async, [&list] { return list->GetCount(); }));
        // Once a reader has failed to get in, the && skips the wait for later ones, so a failing
        // run loses 5 s once and not at every probe.
        readable = readable && readers.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      };
      std::string refusal;
      try {
        way.Run(*list, entry, source);
      } catch (const EMessage& e) {
        refusal = e.Message();
      }
      // The operation has returned by now and no longer holds the list, so even a reader that was
      // held up can finish. All must be done before the list they refer to goes away.
      for (std::future<int32_t>& reader : readers) reader.wait();
      // The probe refers to variables of this round, so it is taken off the item before they end.
      item->fProbe = nullptr;
      // Without this the test would pass for a route that never asks the item, as readable starts
      // out true.
      EXPECT_GT(probes, 0);
      EXPECT_TRUE(readable);
      EXPECT_EQ(refusal,
                cueable ? "" : "The item 'Probed break (News)' has an invalid type and cannot be added to this playlist.");
      EXPECT_EQ(list->GetCount(), cueable ? 1 : 0);
    }
  }
}

TEST_F(PlaylistTest, AContainerNeverContainsItself) {
  TRef<TTestContainerItem> outer = CreateObject<TTestContainerItem>(inst);
  TRef<TTestContainerItem> inner = CreateObject<TTestContainerItem>(inst);
  TRef<IInterface> outerEntry(static_cast<IPlaylistItem*>(outer.get()));
  TRef<IInterface> innerEntry(static_cast<IPlaylistItem*>(inner.get()));
  // Directly.
  EXPECT_THROW(outer->fContent->Add(outerEntry), EMessage);
  EXPECT_EQ(outer->fContent->GetCount(), 0);
  // Deeper: inner sits in outer; outer may not go into inner.
  outer->fContent->Add(innerEntry);
  try {
    // Accepting this would close a circle, outer holding inner holding outer, and a recursive walk
    // through the contents, such as DescribePlaylist in the storage tests, would not end. The
    // check therefore has to look through all levels and not just at the container itself.
    inner->fContent->Add(outerEntry);
    FAIL() << "the outer container entered its own content";
  } catch (const EMessage& e) {
    EXPECT_EQ(e.Message(), "The item 'Test container' contains this container and cannot be added to it.");
  }
  EXPECT_EQ(inner->fContent->GetCount(), 0);
  // Other playlists take either.
  Add(TRef<IPlaylistItem>(outer.get()));
  // Inner is now both an entry here and part of outer's content. That is no circle, so it is
  // allowed.
  Add(TRef<IPlaylistItem>(inner.get()));
  EXPECT_EQ(pl->GetCount(), 2);
}

TEST_F(PlaylistTest, RegionsOfTheItems) {
  Add(NewItem(inst, "A", 1));
  Add(TRef<IPlaylistItem>(CreateObject<TTestBreakItem>(inst).get()));
  TByteSet expected;
  expected.set(3);
  // Neither entry was given a region, and the result holds just the 3 passed in, once for both of
  // them.
  EXPECT_EQ(pl->GetRegions(3), expected);
}

TEST_F(PlaylistTest, LoadAndSaveErrors) {
  TTempDir dir;
  AddItems({"Kept"});
  WriteFileBytes(dir / "list.xyz", "whatever");
  try {
    pl->LoadFromFile(dir / "list.xyz");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error loading playlist: Unknown file extension: .xyz");
  }
  try {
    pl->SaveToFile(dir / "list.xyz");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error saving playlist: Unknown file extension.");
  }
  // The load has to find out that it cannot read the file before it clears the list; otherwise a
  // wrong file name would cost the user the entries already there.
  EXPECT_EQ(Titles(pl), "Kept");
}

}  // namespace
}  // namespace tessaron
