/*
 * Exercises the functions that open, save, check and copy playlists together with the dialogs they
 * show. Most tests install a runner that answers the file dialog request at once and records what
 * was asked; others let Qt's own dialog open and operate it with key presses. The runner is global
 * and is reset after each test, while the instance's configuration carries the last filter and
 * folder from one call to the next. Long operations are observed through a progress indicator or
 * through the progress form found among the top level widgets.
 */
#include "gui/PlaylistDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <map>

#include "GUIConfigTestSupport.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/StringsAdapter.h"
#include "app/InstanceHelpers.h"
#include "framework/FileHelpers.h"
#include "gui/ProgressDialog.h"
#include "model/CorePlaylistStorages.h"
#include "model/FilePlaylistItem.h"
#include "support/Gate.h"

namespace tessaron {
namespace {

class PlaylistDialogsTest : public ::testing::Test {
 protected:
  // Supplies the M3U and HTML formats that the dialogs offer as filters.
  void SetUp() override { RegisterCorePlaylistStorages(instance->GetFactory()); }
  // The runners refer to local variables of a finished test, so none may stay installed. Progress
  // forms can remain open after their work is done and would otherwise be found by the next test's
  // search.
  void TearDown() override {
    SetFileDialogRunner(nullptr);
    // The list of widgets is a copy, so deleting a form does not disturb the loop.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<TProgressForm*>(w)) delete w;
  }

  TRef<test::TGUIConfigTestInstance> instance = test::NewGUIConfigTestInstance();
  TRef<IInstanceData> inst{instance.get()};

  // Silence items need no file on disk, so these playlists can be built from titles alone.
  TRef<IPlaylist> Playlist(std::initializer_list<const char*> iTitles) {
    TRef<IPlaylist> playlist = CreatePlaylist(inst);
    for (const char* title : iTitles) {
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(inst, "Silence");
      item->SetTitle(title);
      item->SetDuration(3);
      playlist->Add(TRef<IInterface>(item.get()));
    }
    return playlist;
  }
  // Joins the titles with single blanks, such as "a b c", so that contents and order are compared
  // in one string.
  std::string Titles(const TRef<IPlaylist>& iList) {
    std::string text;
    for (int32_t i = 0; i < iList->GetCount(); ++i) text += (i ? " " : "") + iList->GetItem(i)->GetTitle();
    return text;
  }
  std::string Path(const std::string& iName) { return (instance->Folder() / iName).string(); }
  // Saves through the dialog, which answers with iFile and filter 1.
  void SaveAs(const TRef<IPlaylist>& iPlaylist, const std::string& iFile) {
    // Filter numbers start at 1, and 1 is M3U here. The answer is used as if the user had picked
    // the file and pressed Save.
    SetFileDialogRunner([&](const TFileDialogRequest&) { return TFileDialogAnswer{true, {iFile}, 1}; });
    std::string name;
    ASSERT_TRUE(SavePlaylistWithDialog(inst, iPlaylist, "Save", name, TRef<IProgressIndicator>()));
    EXPECT_EQ(name, iFile);
  }
};

// The target starts with an item of its own, which shows that opening replaces the contents
// instead of appending to them.
TEST_F(PlaylistDialogsTest, TwoFilesOpenedWithAllSupportedFilesFollowEachOther) {
  SaveAs(Playlist({"a", "b"}), Path("one.m3u"));
  SaveAs(Playlist({"c"}), Path("two.m3u"));
  TFileDialogRequest asked;
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    asked = iRequest;
    return TFileDialogAnswer{true, {Path("one.m3u"), Path("two.m3u")}, 1};
  });
  TRef<IPlaylist> target = Playlist({"old"});
  TRef<IStrings> names(new TStringsAdapter());
  ASSERT_TRUE(OpenPlaylistWithProgress(inst, target, "Open", true, {}, names));
  EXPECT_TRUE(asked.Multiple);
  EXPECT_FALSE(asked.Save);
  // Searching backwards from position 0 can match at the start alone, so this asks whether the
  // filter begins with that text.
  EXPECT_EQ(asked.Filter.rfind("All supported files|", 0), 0u) << asked.Filter;
  EXPECT_EQ(Titles(target), "a b c");
  EXPECT_EQ(names->GetCount(), 2);
  // A cancelled dialog leaves the target.
  SetFileDialogRunner([](const TFileDialogRequest&) { return TFileDialogAnswer{}; });
  EXPECT_FALSE(OpenPlaylistWithProgress(inst, target, "Open", true, {}, {}));
  EXPECT_EQ(Titles(target), "a b c");
}

// The dialog opens in the folder kept for its kind; only an answer with a
// file keeps a new one.
TEST_F(PlaylistDialogsTest, AFileDialogOpensInTheKeptFolderAndAChosenFileKeepsItsFolder) {
  TRef<IConfiguration> config = inst->GetConfig();
  struct TCase {
    TFileDialogAnswer Answer;
    bool Accepted;
    std::string Opened;  // the folder the dialog opened in
    std::string Kept;    // the folder kept afterwards
  };
  // The cases build on each other, as the configuration is shared: the third keeps "/music/a", the
  // folder of the first of its two files, and the fourth and fifth open there. An answer that is
  // accepted without a file counts as cancelled, and so does one with a file that was not
  // accepted.
  const TCase cases[] = {
      {{false, {}, 1}, false, "/fallback", ""},
      {{true, {}, 1}, false, "/fallback", ""},
      {{true, {"/music/a/one.mp3", "/music/b/two.mp3"}, 1}, true, "/fallback", "/music/a"},
      {{false, {"/other/three.mp3"}, 1}, false, "/music/a", "/music/a"},
      {{true, {"/four.mp3"}, 1}, true, "/music/a", "/"},
  };
  for (const TCase& c : cases) {
    std::string opened;
    SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
      opened = iRequest.Directory;
      return c.Answer;
    });
    const TFileDialogAnswer answer = RunFileDialogInKeptFolder(config, ddInsertFiles, {}, "/fallback");
    EXPECT_EQ(answer.Accepted, c.Accepted) << c.Kept;
    EXPECT_EQ(opened, c.Opened) << c.Kept;
    // Read back with an empty fallback, so an empty result means that no folder has been kept yet.
    EXPECT_EQ(GetDefaultDirectory(config, ddInsertFiles, ""), c.Kept);
  }
}

// Cancels when the second file begins.
class TCancelAtSecond : public TDummyProgressIndicator {
 public:
  // Called as each file begins. The counter also tells the test how far the loading got.
  void SetCurrentItem(const std::string&) override {
    if (++fItems == 2) Cancel();
  }
  int fItems = 0;
};

// The first file has been read by the time of the cancel, yet nothing of it may reach the target.
// The same is checked for the function that fills a vector of playlists.
TEST_F(PlaylistDialogsTest, CancellingDuringTheSecondOfThreeFilesLeavesTheTargetAlone) {
  for (const char* name : {"1.m3u", "2.m3u", "3.m3u"}) SaveAs(Playlist({name}), Path(name));
  SetFileDialogRunner([&](const TFileDialogRequest&) {
    return TFileDialogAnswer{true, {Path("1.m3u"), Path("2.m3u"), Path("3.m3u")}, 1};
  });
  TRef<IPlaylist> target = Playlist({"old"});
  TRef<TCancelAtSecond> progress = MakeRef<TCancelAtSecond>();
  EXPECT_FALSE(OpenPlaylistWithDialog(inst, target, "Open", true, TRef<IProgressIndicator>(progress.get()), {}, {}));
  // A count of 2 shows that the third file was not begun after the cancel.
  EXPECT_EQ(progress->fItems, 2);
  EXPECT_EQ(Titles(target), "old");
  TPlaylistVector loaded;
  // A fresh indicator is needed, as the first one is already cancelled and its counter stands at
  // 2.
  progress = MakeRef<TCancelAtSecond>();
  EXPECT_FALSE(LoadPlaylistFilesWithDialog(inst, loaded, "Open", true, TRef<IProgressIndicator>(progress.get()), {}, {}));
  EXPECT_TRUE(loaded.empty());
}

// One long list named on the command line: its dialog's bar moves with the
// entries read, not only when the whole file is in.
TEST_F(PlaylistDialogsTest, ALongListGivenByNameMovesTheBarAsItsEntriesAreRead) {
  constexpr int kEntries = 10;
  std::string text;
  for (int i = 0; i < kEntries; ++i) text += "song" + std::to_string(i) + ".wav\r\n";
  test::WriteFileBytes(Path("long.m3u"), text);
  // The sixth file's read waits until the test has seen the bar.
  test::TGate seen;
  // Replaces the creation of items from file names, so the named songs need not exist. At "song5"
  // it blocks until the gate opens, which holds the load at a point where five of ten entries are
  // done. The wait has a limit, so a bar that stands still cannot hang the test.
  SetItemFromFileCreator(inst->GetFactory(), [&seen](const TRef<IInstanceData>& i, const std::string& iName,
                                                     TFileImportTasks) -> TRef<IPlaylistItem> {
    const std::string stem = std::filesystem::path(iName).stem().string();
    if (stem == "song5") seen.Wait(30);
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(i, "Silence");
    item->SetTitle(stem);
    return item;
  });
  // Puts the normal creator back on every way out of the test. It is declared after the gate and
  // before the load, so the load is destroyed first, then the creator that refers to the gate, and
  // the gate last.
  struct TRestore {
    TRef<IFactory> Factory;
    ~TRestore() { InstallFileItemCreator(Factory); }
  } restore{inst->GetFactory()};
  TRef<IPlaylist> target = Playlist({"old"});
  bool done = false, all = false;
  // The object is kept in a variable for the length of the test, since the load goes on while
  // events are processed. The callback reports the end and whether everything was loaded.
  auto load = std::make_unique<TNamedPlaylistLoad>(inst, target, std::vector<std::string>{Path("long.m3u")}, "Open",
                                                   [&](bool iAll) {
                                                     done = true;
                                                     all = iAll;
                                                   });
  // Searches again at each poll, because the form may not exist yet; a null pointer then means to
  // keep waiting.
  auto bar = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TProgressForm*>(w)) return form->pbProgress;
    return static_cast<QProgressBar*>(nullptr);
  };
  const bool moved = test::ProcessEventsUntil([&] {
    QProgressBar* progress = bar();
    // Strictly between 0 and the maximum: a bar that jumps from empty to full at the end does not
    // count as moving.
    return progress && progress->value() > 0 && progress->value() < progress->maximum();
  });
  // Opened whether or not the bar moved, so the reading can finish before the result is judged.
  seen.Open();
  EXPECT_TRUE(moved) << "the bar stood still while the list was read";
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return done; }, 60000));
  EXPECT_TRUE(all);
  EXPECT_EQ(Titles(target), "song0 song1 song2 song3 song4 song5 song6 song7 song8 song9");
}

TEST_F(PlaylistDialogsTest, TheSaveDialogOpensOnTheLastFilterItCanOffer) {
  // More than the number of filters, as might be left from a time when more formats were offered.
  inst->GetConfig()->WriteInteger("preferences", "SavePlaylist", "FilterIndex", 9);
  TFileDialogRequest asked;
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    asked = iRequest;
    return TFileDialogAnswer{true, {Path("out.m3u")}, 1};
  });
  std::string name = "proposed";
  ASSERT_TRUE(SavePlaylistWithDialog(inst, Playlist({"x"}), "Save", name, TRef<IProgressIndicator>()));
  // Counts two bars for each filter, one after its name and one after its mask, so four bars make
  // two filters. The stored 9 has to be brought down to that number.
  const int filters = int(std::count(asked.Filter.begin(), asked.Filter.end(), '|') / 2);
  EXPECT_EQ(asked.FilterIndex, filters);
  EXPECT_EQ(asked.FileName, "proposed");
  EXPECT_FALSE(asked.DefaultExtension.empty());
  EXPECT_TRUE(std::filesystem::exists(Path("out.m3u")));
  // The filter from the answer replaces the stored one, so the next dialog would open with filter
  // 1.
  EXPECT_EQ(inst->GetConfig()->ReadInteger("preferences", "SavePlaylist", "FilterIndex", 0), 1);
}

// The user at Qt's own save dialog: chooses a filter with the keyboard and
// types a name, in either order, then presses Enter.
struct TSaveDialogCase {
  int StoredFilter;      // the filter the dialog opens with (1: M3U, 2: HTML)
  // Same numbering as the stored filter. The difference between the two is the number of arrow key
  // presses.
  int ChosenFilter;
  const char* Typed;
  bool TypeFirst;        // the name is typed before the filter is chosen
  const char* Written;   // the file that must appear
  const char* Format;    // "M3U" or "HTML"
};

// Each case runs the real dialog with a different mix of filter, name and order. What counts is
// that the format follows the chosen filter even where the typed suffix says otherwise:
// "night.m3u" under the HTML filter contains HTML.
TEST_F(PlaylistDialogsTest, TheSaveDialogWritesTheChosenFormatUnderTheNameItShows) {
  const TSaveDialogCase cases[] = {
      {1, 2, "morning", false, "morning.html", "HTML"},
      {2, 1, "evening", false, "evening.m3u", "M3U"},
      {1, 1, "noon", false, "noon.m3u", "M3U"},
      {1, 2, "night.m3u", false, "night.m3u", "HTML"},  // a typed suffix stays as typed
      {1, 2, "dawn", true, "dawn.html", "HTML"},
      {1, 2, "dusk.m3u", true, "dusk.html", "HTML"},    // a suffix shown follows the filter
  };
  TRef<IPlaylist> playlist = Playlist({"a", "b"});
  // What each exporter writes for this playlist, to tell the formats apart.
  std::map<std::string, std::string> formats;
  // Saves the playlist once in each format through the runner and uses the complete file contents
  // as the key. A file written later is recognised by looking up its contents; unknown contents
  // give an empty name and fail the comparison.
  for (const auto& [index, format] : {std::pair{1, "M3U"}, std::pair{2, "HTML"}}) {
    const std::string reference = Path(std::string("reference.") + format);
    // A plain copy: clang 14 captures no structured binding in a lambda.
    const int filterIndex = index;
    SetFileDialogRunner([&](const TFileDialogRequest&) { return TFileDialogAnswer{true, {reference}, filterIndex}; });
    std::string name;
    ASSERT_TRUE(SavePlaylistWithDialog(inst, playlist, "Save", name, TRef<IProgressIndicator>()));
    formats[ReadFileOrRaise(reference)] = format;
  }
  // Without a runner the real dialog appears, which the cases below need.
  SetFileDialogRunner(nullptr);
  // A folder of its own keeps the reference files out of the count of written files.
  const std::filesystem::path folder = instance->Folder() / "saved";
  std::filesystem::create_directories(folder);
  SetDefaultDirectory(inst->GetConfig(), ddSavePlaylist, folder.string());

  for (const TSaveDialogCase& c : cases) {
    SCOPED_TRACE(std::string(c.Typed) + " under filter " + std::to_string(c.ChosenFilter));
    inst->GetConfig()->WriteInteger("preferences", "SavePlaylist", "FilterIndex", c.StoredFilter);
    QStringList shownFilters;
    bool acted = false;
    // Has to exist before the save call, which does not return until the dialog is closed. The
    // driver may report the dialog more than once, so acted lets the keys be sent a single time.
    test::TModalDriver driver([&](QWidget* iModal) {
      auto* dialog = qobject_cast<QFileDialog*>(iModal);
      if (!dialog || acted) return;
      acted = true;
      shownFilters = dialog->nameFilters();
      // These are the object names Qt gives to the name field and the filter box in its own file
      // dialog.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      ASSERT_TRUE(name && types);
      auto typeName = [&] {
        name->setFocus();
        // Selects whatever name is already there, so the typed text replaces it instead of being
        // added to it.
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, c.Typed);
      };
      if (c.TypeFirst) typeName();
      types->setFocus();
      // At most one of the two loops runs: from 1 to 2 it is one press of Down, from 2 to 1 one
      // press of Up, and with equal numbers none.
      for (int i = c.StoredFilter; i < c.ChosenFilter; ++i) QTest::keyClick(types, Qt::Key_Down);
      for (int i = c.StoredFilter; i > c.ChosenFilter; --i) QTest::keyClick(types, Qt::Key_Up);
      if (!c.TypeFirst) typeName();
      if (&c == &cases[0]) test::KeepReferenceImage(dialog->grab().toImage(), "save_playlist_dialog");
      QTest::keyClick(name, Qt::Key_Return);
    });
    std::string chosen;
    ASSERT_TRUE(SavePlaylistWithDialog(inst, playlist, "Save", chosen, TRef<IProgressIndicator>()));
    EXPECT_TRUE(acted);
    const std::string expected = (folder / c.Written).string();
    EXPECT_EQ(chosen, expected);
    ASSERT_TRUE(std::filesystem::exists(expected));
    EXPECT_EQ(formats[ReadFileOrRaise(expected)], c.Format);
    // Exactly one file means that no second one was written under another suffix.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    // Leaves the folder empty for the next case, whose count would otherwise be wrong.
    std::filesystem::remove(expected);
    EXPECT_EQ(inst->GetConfig()->ReadInteger("preferences", "SavePlaylist", "FilterIndex", 0), c.ChosenFilter);
    // Each filter shows its masks once.
    ASSERT_GE(shownFilters.size(), 2);
    EXPECT_EQ(shownFilters[0], "M3U playlist (*.m3u)");
    EXPECT_EQ(shownFilters[1], "Printable HTML File (*.html)");
  }
}

TEST_F(PlaylistDialogsTest, TheOpenDialogShowsEachFilterWithItsMasksOnce) {
  QStringList shown;
  test::TModalDriver driver([&](QWidget* iModal) {
    auto* dialog = qobject_cast<QFileDialog*>(iModal);
    // Waits for a later call until the dialog is active, because the key goes to the widget that
    // has the focus.
    if (!dialog || !dialog->isActiveWindow()) return;
    shown = dialog->nameFilters();
    // Escape cancels the dialog, so the call below returns false and the target keeps its item.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  });
  TRef<IPlaylist> target = Playlist({"old"});
  EXPECT_FALSE(OpenPlaylistWithDialog(inst, target, "Open", true, {}, {}, {}));
  EXPECT_EQ(Titles(target), "old");
  ASSERT_GE(shown.size(), 3);
  EXPECT_TRUE(shown.front().startsWith("All supported files (*.")) << shown.front().toStdString();
  // Qt separates the masks of a filter with blanks; a semicolon would mean that the list was
  // passed on unconverted.
  EXPECT_FALSE(shown.front().contains(';'));
  EXPECT_TRUE(shown.contains("M3U playlist (*.m3u)")) << shown.join(" | ").toStdString();
  EXPECT_EQ(shown.back(), "All files (*)");
  // One opening bracket per filter shows that the masks were not added to a name that already
  // lists them.
  for (const QString& filter : shown) EXPECT_EQ(filter.count('('), 1) << filter.toStdString();
}

TEST_F(PlaylistDialogsTest, TheErrorCheckLeavesItsSummaryOnScreen) {
  // Finds the visible progress form, or null if there is none. Should several be visible, the last
  // in the list is returned.
  auto lastDialog = [] {
    TProgressForm* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = dynamic_cast<TProgressForm*>(w); f && f->isVisible()) form = f;
    return form;
  };
  CheckPlaylistForErrors(inst, CreatePlaylist(inst));
  test::ProcessEvents();
  TProgressForm* form = lastDialog();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Check playlist for errors");
  EXPECT_EQ(form->memMessages->toPlainText(), "Error check completed, no errors found");
  EXPECT_EQ(form->btnCancel->text(), "Close");
  // Removed so that the next search can find nothing but the form of the second check.
  delete form;
  // This instance has no file manager: each item reports that, one line each.
  CheckPlaylistForErrors(inst, Playlist({"a", "b"}));
  test::ProcessEvents();
  form = lastDialog();
  ASSERT_NE(form, nullptr);
  const QStringList lines = form->memMessages->toPlainText().split('\n');
  // Two items with one line each and the summary make three lines. An item's line starts with its
  // kind and its title in brackets.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("Silence (a): "));
  EXPECT_EQ(lines[2], "Error check completed, 2 errors found");
}

TEST_F(PlaylistDialogsTest, ClipboardAndStreamAddress) {
  TRef<IPlaylist> playlist = Playlist({"pause"});
  TRef<IPlaylistItem> file = CreatePlaylistItemByClassID(inst, "File");
  Supports<IFilePlaylistItem>(file)->SetFilename("/music/a.mp3");
  // Inserted in front of the silence, so the playlist has one entry with a file and one without.
  playlist->Insert(0, TRef<IInterface>(file.get()));
  CopyPlaylistToClipboard(playlist);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  EXPECT_TRUE(data->hasFormat("Tessaron Playlist"));
  EXPECT_EQ(data->text().toStdString(), playlist->GetXML(true));
  // The silence has no file and adds no address, so the list holds the one local file.
  EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile("/music/a.mp3")});
  EXPECT_TRUE(EditItemURL(file));  // not a stream: nothing to ask
}

}  // namespace
}  // namespace tessaron
