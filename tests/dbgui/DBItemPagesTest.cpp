// The item dialog's database pages against a real library file: the
// folders an item belongs to, its scheduling dates and hours written back
// as the database expects them, the play history with its report and the
// period dialog, and the combo-box cell editors.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/DatabaseList.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBComboEditors.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBItemPages.h"
#include "editors/EditPlaylistItem.h"
#include "editors/ItemPages.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "gui/GUIConfigTestSupport.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

// Each test gets its own SQLite library in a temporary folder, with the folders Rock > Classics
// and Pop and one Silence item filed under Classics. The tests work the dialog's pages and then
// ask the database itself, through Send, what was stored.
class DBItemPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = NewGUIConfigTestInstance();
    RegisterItemPages(Inst()->GetFactory());
    RegisterDBItemPages(Inst()->GetFactory());
    const std::string file = (fDir.Path() / "library.qxdb").string();
    // The schema call returns the new library's ID, which the connection is given together with
    // the file name before it is activated.
    const std::string id = CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(file, "OFF"), TSQLDialect::SQLite);
    fDB = CreateObject<TDBConnectionLite>(Inst());
    fDB->SetFilename(file);
    fDB->SetDatabaseID(id);
    TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(Inst());
    databases->Add(TRef<IInterface>(static_cast<IDatabase*>(fDB.get())));
    fInstance->fDatabases = TRef<IDatabaseList>(databases.get());
    // The synchronous call lets the next line check the state at once. If that check fails, the
    // test body is skipped but TearDown still runs.
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
    // Rock comes first because its ID is the parent of Classics.
    fRock = Folder("Rock", "root");
    fClassics = Folder("Classics", fRock);
    fPop = Folder("Pop", "root");
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "Silence");
    item->SetArtist("Old Town Brass");
    item->SetTitle("Harbour Lights");
    item->SetDuration(200);
    // The reply to the POST is a bare JSON string, the new item's ID. The later requests and
    // OpenPage rely on it.
    fID = Send("POST", "/items/", item->Save(0)->AsJSon(false, true))->AsString()->GetValue();
    // The body is a JSON array of folder IDs. Only Classics is named, so Rock is merely the parent
    // of a folder in use.
    Send("PUT", "/items/" + fID + "/folders", "[\"" + fClassics + "\"]");
    // The period dialog remembers its last accepted choice beyond its own lifetime, so it is
    // cleared here to keep the tests independent of their order.
    TSelectPeriodForm::ForgetChoice();
  }
  void TearDown() override {
    // The form goes first, while the item and the connection it was opened on still exist. The
    // database list is dropped next, then the connection is closed and released.
    fForm.reset();
    fInstance->fDatabases = nullptr;
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
    // The opener is static and the history test installs a lambda holding a reference to a local
    // string, so it must not outlive that test.
    TDBHistoryEditPlaylistItemPageForm::SetReportOpener(nullptr);
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  // An empty iJSON is sent as a null body, which is what the GET requests use. The reply is
  // returned directly, so callers can read it in the same expression.
  TRef<IPersistentStorage> Send(const std::string& iMethod, const std::string& iURL, const std::string& iJSON = {}) {
    return fDB->ProcessRequest(iMethod, iURL, iJSON.empty() ? nullptr : PersistentStorageFromJSON(iJSON), nullptr);
  }
  // Returns the "_id" of the reply, or an empty string when there is none. The names go into the
  // JSON unescaped, so they must not contain quotes or backslashes.
  std::string Folder(const std::string& iName, const std::string& iParent) {
    return Send("POST", "/folders/", "{\"Name\":\"" + iName + "\",\"Parent\":\"" + iParent + "\"}")
        ->AsObject()
        ->FindString("_id", "");
  }
  // Opens the dialog on a freshly loaded copy of the item, so a second call shows what was really
  // stored. Returns null when the page is absent or of another type. The pointer is valid only
  // until the next OpenPage or TearDown, as both delete the form.
  template <class T>
  T* OpenPage(const char* iPage) {
    fForm.reset(TEditPlaylistItemForm::Create(nullptr, false, false, false, omDefault, {},
                                              fDB->CreatePlaylistItem(fID), Inst()));
    // fForm owns the dialog. If closing it with OK deleted it too, the unique_ptr would delete it
    // a second time.
    fForm->setAttribute(Qt::WA_DeleteOnClose, false);
    fForm->show();
    ProcessEvents();
    auto* page = dynamic_cast<T*>(fForm->FindPage(iPage));
    if (page) fForm->ActivatePage(page);
    ProcessEvents();
    return page;
  }
  std::string Restrictions() { return Send("GET", "/items/" + fID + "/restrictions")->AsJSon(false, true); }
  // Logs one play as a start and a stop joined by the same PlaybackID. The static counter keeps
  // these IDs distinct across all tests of the process. A duration of 0 stands for a play whose
  // length the history leaves blank.
  void Play(const std::string& iTime, double iDuration, const std::string& iStudio) {
    static int playback = 0;
    const std::string id = "P" + std::to_string(++playback);
    Send("POST", "/playlistlog/start",
         "{\"Item\":\"" + fID + "\",\"Time\":\"" + iTime + "\",\"Studio\":\"" + iStudio + "\",\"PlaybackID\":\"" + id +
             "\",\"Station\":\"1\"}");
    Send("POST", "/playlistlog/stop",
         "{\"Item\":\"" + fID + "\",\"Duration\":" + std::to_string(iDuration) + ",\"PlaybackID\":\"" + id + "\"}");
  }

  // Declared first and so destroyed last, after the connection whose file lies in this folder.
  TTempDir fDir;
  TRef<TGUIConfigTestInstance> fInstance;
  TRef<TDBConnectionLite> fDB;
  std::string fRock, fClassics, fPop, fID;
  std::unique_ptr<TEditPlaylistItemForm> fForm;
};

TEST_F(DBItemPagesTest, TheFoldersShowCheckedAndMixedAndGoBackAsChecked) {
  auto* page = OpenPage<TDBEditPlaylistItemPageForm>("Database");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->CanEdit());
  QTreeWidgetItem* rock = page->FolderNode(fRock);
  QTreeWidgetItem* classics = page->FolderNode(fClassics);
  QTreeWidgetItem* pop = page->FolderNode(fPop);
  ASSERT_TRUE(rock && classics && pop);
  EXPECT_EQ(classics->parent(), rock);
  EXPECT_EQ(classics->checkState(0), Qt::Checked);
  // Mixed, not checked: the item is in the subfolder Classics, not in Rock itself.
  EXPECT_EQ(rock->checkState(0), Qt::PartiallyChecked);
  EXPECT_TRUE(rock->isExpanded());
  KeepReferenceImage(fForm->grab().toImage(), "DBItemPage-Database");
  // Unchecking the subfolder clears its parent; checking Pop marks it.
  classics->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(rock->checkState(0), Qt::Unchecked);
  pop->setCheckState(0, Qt::Checked);
  fForm->OKButton()->click();
  ProcessEvents();
  // The whole text is compared, so a Classics or Rock left in the list would fail here: the stored
  // list is replaced, not extended.
  EXPECT_EQ(Send("GET", "/items/" + fID + "/folders")->AsJSon(false, true), "[\"" + fPop + "\"]");
}

TEST_F(DBItemPagesTest, TheHoursGoBackAsTheDatabaseKeepsThem) {
  // 7:00-8:00 only (Shift on the hour), then every hour: no restriction.
  auto* page = OpenPage<TDBEditPlaylistItemPageForm>("Database");
  ASSERT_TRUE(page);
  // Rows are hours. Column 0 acts on the hour for all days, and the days follow from column 1, so
  // grid column 1 is Hours()[0], Monday.
  QTableWidget* grid = page->sgHours;
  const QRect hour7 = grid->visualItemRect(grid->item(7, 0));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, hour7.center());
  ProcessEvents();
  for (int day = 0; day < 7; ++day)
    for (int hour = 0; hour < 24; ++hour) ASSERT_EQ(page->Hours()[size_t(day)][size_t(hour)], hour == 7);
  // Monday 7:00 off again by a click on its cell.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(7, 1)).center());
  EXPECT_FALSE(page->Hours()[0][7]);
  KeepReferenceImage(fForm->grab().toImage(), "DBItemPage-Hours");
  fForm->OKButton()->click();
  ProcessEvents();
  // One character per hour, day after day from Monday: position day * 24 + hour, 168 in all.
  // Tuesday 7:00 is 1 * 24 + 7 = 31, the first '1', while Monday's position 7 is '0'.
  std::string expected;
  for (int day = 0; day < 7; ++day)
    for (int hour = 0; hour < 24; ++hour) expected += hour == 7 && day > 0 ? '1' : '0';
  EXPECT_EQ(Restrictions(), "{\"Hours\":\"" + expected + "\"}");
  // Every hour allowed again (the corner toggles the grid): "Hours" is null.
  page = OpenPage<TDBEditPlaylistItemPageForm>("Database");
  // Makes sure the grid read back is a mixed one, since the toggle is expected to switch every
  // hour on from there.
  ASSERT_FALSE(page->Hours()[0][7]);
  page->ToggleAll();
  page->cbNotBefore->setChecked(true);
  page->dtNotBeforeDate->setDate(QDate(2027, 3, 1));
  page->dtNotBeforeTime->setTime(QTime(6, 30));
  fForm->OKButton()->click();
  ProcessEvents();
  // Day and time are joined into one value with zero seconds. A grid with every hour on leaves no
  // "Hours" entry at all in the reply.
  EXPECT_EQ(Restrictions(), "{\"NotBefore\":\"2027-03-01T06:30:00\"}");
  // Read back: the box ticked with its day and time.
  page = OpenPage<TDBEditPlaylistItemPageForm>("Database");
  EXPECT_TRUE(page->cbNotBefore->isChecked());
  EXPECT_TRUE(page->dtNotBeforeDate->isEnabled());
  EXPECT_FALSE(page->cbNotAfter->isChecked());
  EXPECT_FALSE(page->dtNotAfterDate->isEnabled());
  EXPECT_EQ(page->dtNotBeforeDate->date(), QDate(2027, 3, 1));
  EXPECT_EQ(page->dtNotBeforeTime->time(), QTime(6, 30));
}

TEST_F(DBItemPagesTest, BelowTheManagerLevelNothingChangesAndNothingIsSent) {
  TRef<IConfigValues> config = fDB->GetConfig();
  // The limit is written to the connection's config, which is handed back while the connection is
  // closed. The level is then checked after reopening, as the rest of the test means nothing
  // without it.
  config->WriteString("LimitUserLevel", TEnum<TDBUserLevel>::ToKey(ulDJ));
  fDB->SetActive(false);
  fDB->SetConfig(config);
  fDB->SetActiveSync();
  ASSERT_EQ(fDB->GetUserLevel(), ulDJ);
  const std::string before = Restrictions();
  auto* page = OpenPage<TDBEditPlaylistItemPageForm>("Database");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->CanEdit());
  EXPECT_FALSE(page->FolderNode(fPop)->flags() & Qt::ItemIsEnabled);
  EXPECT_FALSE(page->cbNotBefore->isEnabled());
  // Called directly, past the disabled widgets, so the method itself has to refuse. The item has
  // no restriction, so every hour starts as allowed and must stay so.
  page->ToggleAll();
  EXPECT_TRUE(page->Hours()[0][0]);
  fForm->OKButton()->click();
  ProcessEvents();
  EXPECT_EQ(Restrictions(), before);
  EXPECT_EQ(Send("GET", "/items/" + fID + "/folders")->AsJSon(false, true), "[\"" + fClassics + "\"]");
}

TEST_F(DBItemPagesTest, TheHistoryListsThePlaysAndReportsAPeriod) {
  // The first and last durations add up to 212.5 + 89787.5 = 90000 seconds, which is 86400 + 3600,
  // or one day and one hour. The middle play has none.
  Play("2026-05-04T08:15:00", 212.5, "Studio 2");
  Play("2026-05-12T17:40:00", 0, "Studio 1");
  Play("2026-05-20T09:05:00", 89787.5, "Studio 1");
  auto* page = OpenPage<TDBHistoryEditPlaylistItemPageForm>("DBHistory");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->lvHistory->topLevelItemCount(), 3);
  // The play of May 12 is the middle one by time, so it is row 1 whether the list runs forwards or
  // backwards. Column 1 is the duration, column 2 the studio.
  EXPECT_EQ(page->lvHistory->topLevelItem(1)->text(1), "");
  EXPECT_EQ(page->lvHistory->topLevelItem(1)->text(2), "Studio 1");
  KeepReferenceImage(fForm->grab().toImage(), "DBItemPage-History");
  // Sorted by duration when its heading is clicked.
  QHeaderView* header = page->lvHistory->header();
  // The click lands 10 pixels inside the heading, clear of the edge where a drag would resize the
  // column.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
  EXPECT_EQ(page->lvHistory->topLevelItem(0)->text(1), "");
  // The whole period: three plays; the two with durations make more than a day.
  const std::string all = page->Report(true, 0, 0);
  EXPECT_NE(all.find("Entire period"), std::string::npos);
  EXPECT_NE(all.find("Total plays:    3"), std::string::npos) << all;
  EXPECT_NE(all.find("Total duration: 1 days, 01:00:00"), std::string::npos) << all;
  EXPECT_NE(all.find("Studio 2"), std::string::npos);
  // Only May 10-15: one play without a duration.
  const auto [first, last] = std::pair<TDateTime, TDateTime>(EncodeDateTime(2026, 5, 10, 0, 0, 0, 0),
                                                             EncodeDateTime(2026, 5, 15, 0, 0, 0, 0));
  // Of the three plays only May 12, 17:40 lies in this range. Its missing duration is reported as
  // a question mark, not as zero.
  const std::string part = page->Report(false, first, last);
  EXPECT_NE(part.find("Total plays:    1"), std::string::npos) << part;
  EXPECT_NE(part.find(" ? "), std::string::npos) << part;
  // Export asks the period and opens the written report.
  std::string opened;
  // Takes the place of opening the report, and only notes the path so the file can be read below.
  TDBHistoryEditPlaylistItemPageForm::SetReportOpener([&](const std::string& iFile) { opened = iFile; });
  {
    // The driver must exist before the click, because the click does not return until the modal
    // period dialog is closed.
    TModalDriver driver([](QWidget* iModal) {
      if (auto* period = dynamic_cast<TSelectPeriodForm*>(iModal)) {
        period->cbPeriod->setCurrentIndex(TSelectPeriodForm::spAll);
        period->accept();
      }
    });
    page->btnExport->click();
    ProcessEvents();
  }
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(std::filesystem::path(opened).filename(), "logexport.txt");
  std::ifstream in(opened);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, all);
}

TEST_F(DBItemPagesTest, AnItemNeverPlayedShowsNothingAndReportsNoPlays) {
  auto* page = OpenPage<TDBHistoryEditPlaylistItemPageForm>("DBHistory");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->lvHistory->topLevelItemCount(), 0);
  const std::string report = page->Report(true, 0, 0);
  EXPECT_NE(report.find("Total plays:    0"), std::string::npos) << report;
  // With no plays the total is plain zero time, without the days part that the longer total above
  // carries.
  EXPECT_NE(report.find("Total duration: 00:00:00"), std::string::npos) << report;
  EXPECT_NE(report.find("Harbour Lights"), std::string::npos);
}

TEST_F(DBItemPagesTest, ThePeriodsCountFromTheDayAndTheChoiceIsOfferedAgain) {
  const TDateTime may15 = EncodeDateTime(2026, 5, 15, 0, 0, 0, 0);
  struct TCase {
    TSelectPeriodForm::TPeriod Period;
    int FirstMonth, FirstDay, LastMonth, LastDay;
  };
  // May 15, 2026 is a Friday, so its week runs from Monday 11 to Sunday 17. Periods are whole
  // calendar units and may end after the given day, as this quarter does on June 30. The table has
  // no year, so a case must stay within 2026.
  for (const TCase& c : {TCase{TSelectPeriodForm::spThisQuarter, 4, 1, 6, 30},
                         TCase{TSelectPeriodForm::spLastQuarter, 1, 1, 3, 31},
                         TCase{TSelectPeriodForm::spThisWeek, 5, 11, 5, 17},
                         TCase{TSelectPeriodForm::spLastWeek, 5, 4, 5, 10},
                         TCase{TSelectPeriodForm::spLastMonth, 4, 1, 4, 30},
                         TCase{TSelectPeriodForm::spYesterday, 5, 14, 5, 14}}) {
    // The day is passed in, so the result does not hang on the clock. Both ends are midnights of
    // days that belong to the period: yesterday gives May 14 twice.
    const auto [first, last] = TSelectPeriodForm::PeriodDays(c.Period, may15);
    EXPECT_EQ(first, EncodeDateTime(2026, c.FirstMonth, c.FirstDay, 0, 0, 0, 0)) << int(c.Period);
    EXPECT_EQ(last, EncodeDateTime(2026, c.LastMonth, c.LastDay, 0, 0, 0, 0)) << int(c.Period);
  }
  {
    TSelectPeriodForm form(nullptr, may15);
    EXPECT_EQ(form.cbPeriod->currentIndex(), TSelectPeriodForm::spToday);
    form.cbPeriod->setCurrentIndex(TSelectPeriodForm::spThisMonth);
    EXPECT_EQ(form.FirstDay(), EncodeDateTime(2026, 5, 1, 0, 0, 0, 0));
    // Changing a date by hand no longer matches the chosen month, so the box moves to the custom
    // entry by itself.
    form.dtLast->setDate(QDate(2026, 5, 20));
    EXPECT_EQ(form.cbPeriod->currentIndex(), TSelectPeriodForm::spCustom);
    // Accepting is what the second form builds on: it starts with the custom entry and the last
    // day of May 20 instead of today.
    form.accept();
  }
  TSelectPeriodForm again(nullptr, may15);
  EXPECT_EQ(again.cbPeriod->currentIndex(), TSelectPeriodForm::spCustom);
  EXPECT_EQ(again.LastDay(), EncodeDateTime(2026, 5, 20, 0, 0, 0, 0));
}

TEST(DBComboEditorsTest, TheCellTakesTheTextOnEnterAndKeepsItsOwnOnEscape) {
  QStandardItemModel model(2, 1);
  model.setItem(0, 0, new QStandardItem("Jazz"));
  model.setItem(1, 0, new QStandardItem("Polka"));
  QTableView view;
  view.setModel(&model);
  view.resize(400, 200);
  // The view does not take ownership of a delegate set on it, so the delegate is given the view as
  // its parent.
  auto* editable = new TComboBoxEditLink(&view, {"Pop", "Rock", "Jazz"});
  view.setItemDelegate(editable);
  view.show();
  ProcessEvents();
  // Opens the editor of a row and finds it by object name. A view disposes of a closed editor with
  // a deferred delete, so without flushing those first the search could return the previous combo
  // box.
  const auto edit = [&](int iRow) -> QComboBox* {
    // The editor closed before is gone first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view.setCurrentIndex(model.index(iRow, 0));
    view.edit(model.index(iRow, 0));
    ProcessEvents();
    return view.findChild<QComboBox*>("CellComboBox");
  };
  // Free text, Enter: the cell takes it.
  QComboBox* combo = edit(0);
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->maxVisibleItems(), 24);
  EXPECT_EQ(combo->currentText(), "Jazz");
  // Selecting everything makes the typed text replace "Jazz" instead of being added to it.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "Funk");
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  ProcessEvents();
  EXPECT_EQ(model.item(0, 0)->text(), "Funk");
  // Escape: unchanged.
  combo = edit(0);
  ASSERT_TRUE(combo);
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), "Blues");
  QTest::keyClick(combo->lineEdit(), Qt::Key_Escape);
  ProcessEvents();
  // "Funk" is the value left by the Enter step above, so this check depends on that one having
  // run.
  EXPECT_EQ(model.item(0, 0)->text(), "Funk");
  // The pick list: a text not offered shows no choice and stays.
  view.setItemDelegate(new TComboListBoxEditLink(&view, {"Pop", "Rock", "Jazz"}));
  combo = edit(1);
  ASSERT_TRUE(combo);
  EXPECT_FALSE(combo->isEditable());
  // "Polka" is not among the three choices, hence index -1. Enter must then leave the cell alone
  // and not write an empty text over it.
  EXPECT_EQ(combo->currentIndex(), -1);
  QTest::keyClick(combo, Qt::Key_Return);
  ProcessEvents();
  EXPECT_EQ(model.item(1, 0)->text(), "Polka");
  combo = edit(1);
  ASSERT_TRUE(combo);
  // Index 1 is "Rock" in the list given to the delegate.
  combo->setCurrentIndex(1);
  QTest::keyClick(combo, Qt::Key_Return);
  ProcessEvents();
  EXPECT_EQ(model.item(1, 0)->text(), "Rock");
}

}  // namespace
}  // namespace tessaron::test
