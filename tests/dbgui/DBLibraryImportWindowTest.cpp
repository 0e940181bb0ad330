// The database window's library import offscreen, on a library file and on
// the loopback PostgreSQL server: the import runs on a worker under a
// progress dialog, whose Cancel leaves the library as it was and which keeps
// the import's summary (items stored, rows that changed them, rows refused).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <fstream>

#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBToolsTestSupport.h"
#include "db/exchange/CSVLibrary.h"
#include "gui/GUIHelpers.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ProgressDialog.h"

namespace tessaron::test {
namespace {

class DBLibraryImportWindowTest : public DBToolsFixture {
 protected:
  void SetUp() override {
    DBToolsFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterCSVLibraryStorages(Inst()->GetFactory());
    fWindow = std::make_unique<TDBMainForm>(Inst(), fDB, false);
    fWindow->show();
    ProcessEvents();
  }
  void CloseWindows() override {
    SetFileDialogRunner(nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TProgressForm*>(w)) form->close();
    fWindow.reset();
  }
  // Imports iText through the window's Import command; the progress dialog
  // left open afterwards (with its summary), or nullptr.
  TProgressForm* ImportThroughWindow(const std::string& iText) {
    const std::string file = (fFiles.Path() / "library.csv").string();
    std::ofstream(file, std::ios::binary) << iText;
    SetFileDialogRunner([file](const TFileDialogRequest&) { return TFileDialogAnswer{true, {file}, 1}; });
    // The command returns when the import's worker has ended.
    fWindow->acImport->trigger();
    ProcessEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TProgressForm*>(w); form && form->isVisible()) return form;
    return nullptr;
  }
  std::string Title(const std::string& iID) { return fDB->CreatePlaylistItem(iID)->GetTitle(); }

  std::unique_ptr<TDBMainForm> fWindow;
  TTempDir fFiles;
};

TEST_P(DBLibraryImportWindowTest, TheImportRunsUnderAProgressDialogThatKeepsItsSummary) {
  const std::string a = StoredItem("a.mp3", "Song A"), b = StoredItem("b.mp3", "Song B");
  TProgressForm* dialog =
      ImportThroughWindow("ID,Title\r\n" + a + ",New A\r\n" + b + ",New B\r\n" + a + ",Newer A\r\n999999,Nobody\r\n");
  ASSERT_NE(dialog, nullptr);
  const std::string messages = StdStr(dialog->memMessages->toPlainText());
  EXPECT_NE(messages.find("2 items stored: 3 rows changed them; 1 rows refused (no item in the database)"),
            std::string::npos)
      << messages;
  EXPECT_EQ(Title(a), "Newer A");
  EXPECT_EQ(Title(b), "New B");
}

TEST_P(DBLibraryImportWindowTest, CancelInTheDialogLeavesTheLibraryAsItWas) {
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(StoredItem("s" + std::to_string(i) + ".mp3", "Song"));
  std::string text = "ID,Title\r\n";
  for (int row = 0; row < 40000; ++row) text += ids[size_t(row % 30)] + ",Changed " + std::to_string(row) + "\r\n";
  // Cancel as soon as the dialog shows, from the GUI's event loop.
  bool cancelled = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TProgressForm*>(w); form && form->isVisible() && !cancelled) {
        form->btnCancel->click();
        cancelled = true;
      }
  });
  timer.start(1);
  TProgressForm* dialog = ImportThroughWindow(text);
  timer.stop();
  ASSERT_TRUE(cancelled);
  // A cancelled dialog closes.
  EXPECT_EQ(dialog, nullptr);
  for (const std::string& id : ids) EXPECT_EQ(Title(id), "Song");
}

// What the import changes is shown: IDs of up to ten characters whole in the
// item list's ID and Ext. ID columns.
TEST_P(DBLibraryImportWindowTest, TheIDColumnsShowLongIDsWhole) {
  TDBItemTreeView* list = fWindow->ItemList();
  const QFontMetrics metrics(list->font());
  EXPECT_GT(list->header()->sectionSize(TDBItemListModel::colID),
            metrics.horizontalAdvance(QStringLiteral("2147483647")));
  EXPECT_GT(list->header()->sectionSize(TDBItemListModel::colExternalID),
            metrics.horizontalAdvance(QStringLiteral("ABC-12345678")));
}

INSTANTIATE_TEST_SUITE_P(Databases, DBLibraryImportWindowTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
