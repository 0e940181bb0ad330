#include "gui/PlaylistDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "GUIConfigTestSupport.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/StringsAdapter.h"
#include "gui/ProgressDialog.h"
#include "model/CorePlaylistStorages.h"

namespace tessaron {
namespace {

class PlaylistDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterCorePlaylistStorages(instance->GetFactory()); }
  void TearDown() override {
    SetFileDialogRunner(nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<TProgressForm*>(w)) delete w;
  }

  TRef<test::TGUIConfigTestInstance> instance = test::NewGUIConfigTestInstance();
  TRef<IInstanceData> inst{instance.get()};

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
  std::string Titles(const TRef<IPlaylist>& iList) {
    std::string text;
    for (int32_t i = 0; i < iList->GetCount(); ++i) text += (i ? " " : "") + iList->GetItem(i)->GetTitle();
    return text;
  }
  std::string Path(const std::string& iName) { return (instance->Folder() / iName).string(); }
  // Saves through the dialog, which answers with iFile and filter 1.
  void SaveAs(const TRef<IPlaylist>& iPlaylist, const std::string& iFile) {
    SetFileDialogRunner([&](const TFileDialogRequest&) { return TFileDialogAnswer{true, {iFile}, 1}; });
    std::string name;
    ASSERT_TRUE(SavePlaylistWithDialog(inst, iPlaylist, "Save", name, TRef<IProgressIndicator>()));
    EXPECT_EQ(name, iFile);
  }
};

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
  EXPECT_EQ(asked.Filter.rfind("All supported files|", 0), 0u) << asked.Filter;
  EXPECT_EQ(Titles(target), "a b c");
  EXPECT_EQ(names->GetCount(), 2);
  // A cancelled dialog leaves the target.
  SetFileDialogRunner([](const TFileDialogRequest&) { return TFileDialogAnswer{}; });
  EXPECT_FALSE(OpenPlaylistWithProgress(inst, target, "Open", true, {}, {}));
  EXPECT_EQ(Titles(target), "a b c");
}

// Cancels when the second file begins.
class TCancelAtSecond : public TDummyProgressIndicator {
 public:
  void SetCurrentItem(const std::string&) override {
    if (++fItems == 2) Cancel();
  }
  int fItems = 0;
};

TEST_F(PlaylistDialogsTest, CancellingDuringTheSecondOfThreeFilesLeavesTheTargetAlone) {
  for (const char* name : {"1.m3u", "2.m3u", "3.m3u"}) SaveAs(Playlist({name}), Path(name));
  SetFileDialogRunner([&](const TFileDialogRequest&) {
    return TFileDialogAnswer{true, {Path("1.m3u"), Path("2.m3u"), Path("3.m3u")}, 1};
  });
  TRef<IPlaylist> target = Playlist({"old"});
  TRef<TCancelAtSecond> progress = MakeRef<TCancelAtSecond>();
  EXPECT_FALSE(OpenPlaylistWithDialog(inst, target, "Open", true, TRef<IProgressIndicator>(progress.get()), {}, {}));
  EXPECT_EQ(progress->fItems, 2);
  EXPECT_EQ(Titles(target), "old");
  TPlaylistVector loaded;
  progress = MakeRef<TCancelAtSecond>();
  EXPECT_FALSE(LoadPlaylistFilesWithDialog(inst, loaded, "Open", true, TRef<IProgressIndicator>(progress.get()), {}, {}));
  EXPECT_TRUE(loaded.empty());
}

TEST_F(PlaylistDialogsTest, TheSaveDialogOpensOnTheLastFilterItCanOffer) {
  inst->GetConfig()->WriteInteger("preferences", "SavePlaylist", "FilterIndex", 9);
  TFileDialogRequest asked;
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    asked = iRequest;
    return TFileDialogAnswer{true, {Path("out.m3u")}, 1};
  });
  std::string name = "proposed";
  ASSERT_TRUE(SavePlaylistWithDialog(inst, Playlist({"x"}), "Save", name, TRef<IProgressIndicator>()));
  const int filters = int(std::count(asked.Filter.begin(), asked.Filter.end(), '|') / 2);
  EXPECT_EQ(asked.FilterIndex, filters);
  EXPECT_EQ(asked.FileName, "proposed");
  EXPECT_FALSE(asked.DefaultExtension.empty());
  EXPECT_TRUE(std::filesystem::exists(Path("out.m3u")));
  EXPECT_EQ(inst->GetConfig()->ReadInteger("preferences", "SavePlaylist", "FilterIndex", 0), 1);
}

TEST_F(PlaylistDialogsTest, TheErrorCheckLeavesItsSummaryOnScreen) {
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
  delete form;
  // This instance has no file manager: each item reports that, one line each.
  CheckPlaylistForErrors(inst, Playlist({"a", "b"}));
  test::ProcessEvents();
  form = lastDialog();
  ASSERT_NE(form, nullptr);
  const QStringList lines = form->memMessages->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("Silence (a): "));
  EXPECT_EQ(lines[2], "Error check completed, 2 errors found");
}

TEST_F(PlaylistDialogsTest, ClipboardAndStreamAddress) {
  TRef<IPlaylist> playlist = Playlist({"pause"});
  TRef<IPlaylistItem> file = CreatePlaylistItemByClassID(inst, "File");
  Supports<IFilePlaylistItem>(file)->SetFilename("/music/a.mp3");
  playlist->Insert(0, TRef<IInterface>(file.get()));
  CopyPlaylistToClipboard(playlist);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  EXPECT_TRUE(data->hasFormat("Tessaron Playlist"));
  EXPECT_EQ(data->text().toStdString(), playlist->GetXML(true));
  EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile("/music/a.mp3")});
  EXPECT_TRUE(EditItemURL(file));  // not a stream: nothing to ask
}

}  // namespace
}  // namespace tessaron
