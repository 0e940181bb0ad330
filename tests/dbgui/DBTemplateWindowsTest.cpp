// The hour template windows offscreen against a real library file: a
// realistic template in the item view (texts, colours, "?" for a deleted
// folder), the in-place editors of its folder and sub-playlist cells, the
// configuration dialog a double click on each column opens with the known
// values of each attribute filter, the template list's New, and the week's
// assignment grid loaded and saved on a worker under a progress window
// (cancelled too), read back, exported and imported.
#include <gtest/gtest.h>

#include <QBrush>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>
#include <QTimer>
#include <QtTest/QTest>
#include <QApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "db/DBModules.h"
#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBTemplateWindows.h"
#include "framework/PersistentStorage.h"
#include "gui/ProgressDialog.h"
#include "gui/TerminationRequests.h"
#include "model/PlaylistItemFactory.h"
#include "support/FakeDatabase.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

// The requests of a server that does not answer: while closed they wait
// (at most 30 s, the deadline of a request), opened they go on.
class THold {
 public:
  void Close() {
    std::lock_guard guard(fLock);
    fClosed = true;
  }
  void Open() {
    std::lock_guard guard(fLock);
    fClosed = false;
    fChanged.notify_all();
  }
  void Pass() {
    std::unique_lock guard(fLock);
    ++fWaiting;
    fChanged.wait_for(guard, std::chrono::seconds(30), [this] { return !fClosed; });
    --fWaiting;
  }
  // How many requests wait now.
  int Waiting() {
    std::lock_guard guard(fLock);
    return fWaiting;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fClosed = false;
  int fWaiting = 0;
};

// The library reached through a server: each request and template load
// passes the hold, fails while Failing is set, and is then answered by the
// library file (the lists of the names go there at once).
// Gone is set when the last reference went (the last worker ended).
class THeldConnection : public TFakeDBConnectionBase {
 public:
  TESSARON_CLASS_ATTRIBUTES(THeldConnection, .ID = "HeldConnection");
  THeldConnection(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iLibrary,
                  std::shared_ptr<THold> iHold, std::shared_ptr<std::atomic<bool>> iGone)
      : TFakeDBConnectionBase(iInstance), fLibrary(iLibrary), fHold(std::move(iHold)), fGone(std::move(iGone)) {}
  ~THeldConnection() override { fGone->store(true); }

  TRef<IStrings> GetSubPlaylists() override { return fLibrary->GetSubPlaylists(); }
  TRef<IDBTemplate> LoadTemplate(const std::string& iID) override {
    Pass();
    return fLibrary->LoadTemplate(iID);
  }
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>& iUpload,
                                          const TRef<IStrings>& iParameters) override {
    Pass();
    return fLibrary->ProcessRequest(iMethod, iURL, iUpload, iParameters);
  }

  std::atomic<bool> Failing{false};
  std::atomic<int> Requests{0};

 private:
  void Pass() {
    ++Requests;
    fHold->Pass();
    if (Failing) throw EMessage("The server does not answer.");
  }
  TRef<IDBConnection> fLibrary;
  std::shared_ptr<THold> fHold;
  std::shared_ptr<std::atomic<bool>> fGone;
};

// A window mode's end after a termination request: the application's loop
// ends, which clears Qt's request to leave every loop (later loops run).
void EndTerminationRequest() {
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
}

class DBTemplateWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = NewGUITestInstance();
    TRef<IFactory> factory = fInstance->GetFactory();
    RegisterItemModelClasses(factory);
    RegisterDBTemplateClasses(factory);
    RegisterLocalDBTemplateItemConfigForms(factory);
    RegisterNetworkDBTemplateItemConfigForms(factory);
    const std::string file = (fDir.Path() / "library.qxdb").string();
    const std::string id = CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(file, "FULL"), TSQLDialect::SQLite);
    fDB = CreateObject<TDBConnectionLite>(Inst());
    fDB->SetFilename(file);
    fDB->SetDatabaseID(id);
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
    Send("PUT", "/subplaylists/",
         R"([{"Name":"Master Playlist","TargetDuration":3600},{"Name":"News","TargetDuration":300}])");
    fHits = Folder("Current Hits");
    fOldies = Folder("Oldies");
    const std::string gone = Folder("Old Jingles");
    Send("DELETE", "/folders/" + gone);
    fMorning = NewTemplate("Morning Drive", gone);
    fEvening = Save(CreateObject<TDBTemplate>(Inst()), "Evening");
  }
  void TearDown() override {
    fWindow.reset();
    fItemData = {};
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
    fInstance = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }
  TRef<IDBConnection> DB() { return TRef<IDBConnection>(fDB); }
  TRef<IPersistentStorage> Send(const std::string& iMethod, const std::string& iURL, const std::string& iJSON = {}) {
    return fDB->ProcessRequest(iMethod, iURL, iJSON.empty() ? nullptr : PersistentStorageFromJSON(iJSON), nullptr);
  }
  std::string Folder(const std::string& iName) {
    return Send("POST", "/folders/", "{\"Name\":\"" + iName + "\"}")->AsObject()->FindString("_id", "");
  }
  std::string Save(const TRef<TDBTemplate>& iTemplate, const std::string& iName) {
    iTemplate->SetName(iName);
    Send("POST", "/hourtemplates/", iTemplate->Save(0)->AsJSon(false, false));
    TRef<IPersistentArray> list = Send("GET", "/hourtemplates/")->AsArray();
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (list->GetItem(i)->AsObject()->FindString("Name", "") == iName)
        return list->GetItem(i)->AsObject()->FindString("_id", "");
    return {};
  }
  // A station's hour: the news at :00, hits and oldies, a jingle from a
  // deleted folder, an optional last song.
  std::string NewTemplate(const std::string& iName, const std::string& iGoneFolder) {
    TRef<TDBTemplate> t = CreateObject<TDBTemplate>(Inst());
    auto news = CreateObject<TNextFromSubPlaylistDBTemplateItem>(Inst());
    news->SetSubPlaylist(1);
    news->SetTiming(timHard);
    t->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(news.get())));
    auto hit = CreateObject<TRandomDBTemplateItem>(Inst());
    hit->SetFolder(fHits);
    hit->SetItemType(pitMusic);
    hit->GetAttributes()->Add("Genre=Pop");
    hit->GetAttributes()->Add("Mood=~Up");
    t->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(hit.get())));
    auto oldie = CreateObject<TRandomDBTemplateItem>(Inst());
    oldie->SetFolder(fOldies);
    oldie->SetFixed(false);
    t->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(oldie.get())));
    auto jingle = CreateObject<TRandomDBTemplateItem>(Inst());
    jingle->SetFolder(iGoneFolder);
    jingle->SetFixed(false);
    t->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(jingle.get())));
    auto id = CreateObject<TSpecificDBTemplateItem>(Inst());
    id->SetItem("17");
    id->SetTiming(timSoft);
    id->SetFixTime(30 / 1440.0);
    t->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(id.get())));
    auto last = CreateObject<TRandomDBTemplateItem>(Inst());
    last->SetFolder(fHits);
    last->SetFixed(false);
    last->SetOptional(true);
    t->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(last.get())));
    return Save(t, iName);
  }
  TRef<IDBTemplate> Load(const std::string& iID) {
    TRef<IDBTemplate> t = fDB->LoadTemplate(iID);
    t->SetID(iID);
    return t;
  }
  // The dialog of a random item opened from iColumn, shown (owned by the
  // fixture).
  TRandomDBTemplateItemConfigForm* ShowRandomItemForm(const TRef<IRandomDBTemplateItem>& iItem,
                                                       TDBTemplateTreeViewColumn iColumn) {
    fItemData = {DB(), fDB->GetFolders(true), fDB->GetSubPlaylists(), iColumn};
    fWindow.reset(TBaseConfigForm::CreateConfigForm(FormClassOf<TRandomDBTemplateItemConfigForm>(), nullptr,
                                                    &fItemData, TRef<IInterface>(iItem), Inst()));
    auto* form = dynamic_cast<TRandomDBTemplateItemConfigForm*>(fWindow.get());
    if (form) form->show();
    return form;
  }
  // The item editor of iTemplate, shown (owned by the fixture).
  TEditDBTemplateForm* ShowItemEditor(const TRef<IDBTemplate>& iTemplate) {
    auto* form = new TEditDBTemplateForm(nullptr, Inst(), DB());
    fWindow.reset(form);
    form->resize(1000, 300);
    form->SetTemplate(iTemplate);
    form->show();
    // The folders and sub-playlists come on a thread of their own.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !form->tvItems->ListsLoading(); }));
    ProcessEvents();
    return form;
  }
  // The point of a cell of a tree view.
  static QPoint CellCenter(QTreeView* iView, int iRow, int iColumn) {
    return iView->visualRect(iView->model()->index(iRow, iColumn)).center();
  }
  // Moves the focus into a cell of the item view and waits for the editor
  // it opens by itself (nullptr when none opens).
  static QComboBox* FocusCell(TDBTemplateTreeView* iView, int iRow, int iColumn) {
    const QModelIndex index = iView->model()->index(iRow, iColumn);
    iView->setFocus();
    iView->setCurrentIndex(index);
    ProcessEventsUntil([&] { return iView->indexWidget(index) != nullptr; }, iView->EditsInPlace(iRow, iColumn) ? 5000 : 300);
    return qobject_cast<QComboBox*>(iView->indexWidget(index));
  }
  // Moves the editor's choice with the arrow keys to the entry with iText
  // (its indentation aside).
  static void ChooseByKeys(QComboBox* iCombo, const std::string& iText) {
    const int target = iCombo->findText(QString::fromStdString(iText), Qt::MatchEndsWith);
    ASSERT_GE(target, 0) << iText;
    while (iCombo->currentIndex() < target) QTest::keyClick(iCombo, Qt::Key_Down);
    while (iCombo->currentIndex() > target) QTest::keyClick(iCombo, Qt::Key_Up);
  }
  std::string CellText(TDBTemplateTreeView* iView, int iRow, TDBTemplateTreeViewColumn iColumn) {
    return iView->GetNodeText(*iView->Model().Node(iRow), iColumn).toStdString();
  }
  // A new library item with the attribute values (name, value).
  void AddSongWith(const std::vector<std::pair<std::string, std::string>>& iAttributes) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetTitle("Song " + std::to_string(++fSongs));
    for (const auto& [name, value] : iAttributes) item->GetAttributes()->SetValue(name, value);
    item->AsFile()->SetFilename("http://radio.example/" + std::to_string(fSongs) + ".mp3");
    Send("POST", "/items/", item->Save(0)->AsJSon(false, true));
  }
  int fSongs = 0;
  // The library through a server whose requests can be held.
  TRef<THeldConnection> HeldServer() {
    fHold = std::make_shared<THold>();
    fServerGone = std::make_shared<std::atomic<bool>>(false);
    return CreateObject<THeldConnection>(Inst(), DB(), fHold, fServerGone);
  }
  // Once the server's last reference went (the test's dropped): every
  // worker that used it ended.
  bool ServerGone() {
    fHold->Open();
    return ProcessEventsUntil([&] { return fServerGone->load(); }, 60000);
  }
  static std::vector<std::string> Names(TDBAdminTemplatesForm* iList) {
    std::vector<std::string> names;
    for (int i = 0; i < iList->lbTemplates->count(); ++i) names.push_back(iList->lbTemplates->item(i)->text().toStdString());
    return names;
  }
  // New, Edit and Delete enabled.
  static std::vector<bool> Buttons(TDBAdminTemplatesForm* iList) {
    return {iList->btnNew->isEnabled(), iList->btnEdit->isEnabled(), iList->btnDelete->isEnabled()};
  }
  static bool Idle(TDBAdminTemplatesForm* iList) { return ProcessEventsUntil([&] { return !iList->Busy(); }); }

  std::shared_ptr<THold> fHold;
  std::shared_ptr<std::atomic<bool>> fServerGone;
  TTempDir fDir;
  TRef<TGUITestInstance> fInstance;
  TRef<TDBConnectionLite> fDB;
  std::string fHits, fOldies, fMorning, fEvening;
  TEditDBTemplateData fItemData;
  std::unique_ptr<QWidget> fWindow;
};

TEST_F(DBTemplateWindowsTest, TheItemViewShowsARealisticTemplate) {
  TRef<IDBTemplate> morning = Load(fMorning);
  auto* form = new TDBAdminTemplateEditForm(nullptr, Inst(), DB(), morning);
  fWindow.reset(form);
  form->show();
  TDBTemplateTreeView* view = form->fItems->tvItems;
  ASSERT_TRUE(ProcessEventsUntil([&] { return !view->ListsLoading(); }));
  ProcessEvents();
  EXPECT_EQ(form->windowTitle().toStdString(), "Edit Hour Template - Morning Drive");
  EXPECT_EQ(form->pcMain->currentWidget(), form->tsItems);
  ASSERT_EQ(view->Model().NodeCount(), 6);
  const auto text = [&](int iRow, TDBTemplateTreeViewColumn iColumn) {
    return view->GetNodeText(*view->Model().Node(iRow), iColumn).toStdString();
  };
  EXPECT_EQ(text(0, colNumber), "1");
  EXPECT_EQ(text(0, colType), "Next from sub-playlist");
  EXPECT_EQ(text(0, colFolderCategory), "News");
  EXPECT_EQ(text(1, colType), "Random item from folder");
  EXPECT_EQ(text(1, colFolderCategory), "Current Hits");
  EXPECT_EQ(text(1, colFilters), "Type=Music, Genre=Pop, Mood=~Up");
  EXPECT_EQ(text(1, colFixed), "fixed");
  EXPECT_EQ(text(2, colFixed), "");
  EXPECT_EQ(text(3, colFolderCategory), "?");
  EXPECT_EQ(text(4, colFolderCategory), "17");
  EXPECT_FALSE(text(4, colTime).empty());
  EXPECT_EQ(text(2, colTime), "");
  EXPECT_EQ(text(5, colOptional), "optional");
  const auto background = [&](int iRow) {
    return view->GetNodeData(*view->Model().Node(iRow), colType, Qt::BackgroundRole).value<QBrush>().color();
  };
  EXPECT_EQ(background(1), QColor(0xF5, 0xA8, 0xA9));
  EXPECT_EQ(background(2), QColor(0xD0, 0xF5, 0xA9));
  EXPECT_FALSE(view->GetNodeData(*view->Model().Node(5), colType, Qt::BackgroundRole).isValid());
  KeepReferenceImage(form->grab().toImage(), "DBAdminTemplateEditForm_Items");
  form->pcMain->setCurrentWidget(form->tsGeneral);
  ProcessEvents();
  KeepReferenceImage(form->grab().toImage(), "DBAdminTemplateEditForm_General");

  // A click into "fixed?" toggles the option.
  form->pcMain->setCurrentWidget(form->tsItems);
  ProcessEvents();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CellCenter(view, 2, colFixed));
  EXPECT_TRUE(view->ItemOfRow(2)->GetFixed());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CellCenter(view, 5, colOptional));
  EXPECT_FALSE(view->ItemOfRow(5)->GetOptional());
}

TEST_F(DBTemplateWindowsTest, ADoubleClickOnEachColumnOpensTheItemsForm) {
  TRef<IDBTemplate> morning = Load(fMorning);
  TEditDBTemplateForm* form = ShowItemEditor(morning);
  TDBTemplateTreeView* view = form->tvItems;
  struct TOpened {
    std::string Form;
    std::string Page;
  };
  std::vector<TOpened> opened;
  bool keepImage = true;
  TModalDriver driver([&](QWidget* iModal) {
    auto* config = dynamic_cast<TBaseDBTemplateItemConfigForm*>(iModal);
    if (!config) return;
    opened.push_back({typeid(*config).name(), config->pcPages->tabText(config->pcPages->currentIndex()).toStdString()});
    if (keepImage && dynamic_cast<TRandomDBTemplateItemConfigForm*>(config)) {
      KeepReferenceImage(config->grab().toImage(), "RandomDBTemplateItemConfigForm_" + opened.back().Page);
    }
    config->CancelClicked();
  });
  const std::vector<std::pair<int, std::string>> rows = {
      {0, typeid(TBaseSubPlaylistDBTemplateItemConfigForm).name()},
      {1, typeid(TRandomDBTemplateItemConfigForm).name()},
      {4, typeid(TSpecificDBTemplateItemConfigForm).name()}};
  for (const auto& [row, expected] : rows)
    for (int column = 0; column < 7; ++column) {
      opened.clear();
      // A double click follows the click of its first press.
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CellCenter(view, row, column));
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, CellCenter(view, row, column));
      ProcessEventsUntil([&] { return !opened.empty(); }, 5000);
      ASSERT_EQ(opened.size(), 1u) << row << " " << column;
      EXPECT_EQ(opened[0].Form, expected) << row << " " << column;
      const bool filters = row == 1 && column == colFilters;
      EXPECT_EQ(opened[0].Page, filters ? "Filters" : "General") << row << " " << column;
    }
}

TEST_F(DBTemplateWindowsTest, TheRandomItemsFormWritesFolderTypeAndFilters) {
  TRef<IDBTemplate> morning = Load(fMorning);
  TRef<IRandomDBTemplateItem> item = Supports<IRandomDBTemplateItem>(morning->GetItem(2));
  TRandomDBTemplateItemConfigForm* form = ShowRandomItemForm(item, colFilters);
  ASSERT_TRUE(form);
  ProcessEvents();
  EXPECT_EQ(form->pcPages->currentWidget(), form->tsFilters);
  form->cbFolder->setCurrentIndex(form->cbFolder->findData(QString::fromStdString(fHits)));
  form->lbTypeFilter->setCurrentRow(int(pitJingle));
  form->sgAttributeFilter->setRowCount(1);
  form->sgAttributeFilter->setItem(0, 0, new QTableWidgetItem("Year"));
  form->sgAttributeFilter->setItem(0, 1, new QTableWidgetItem("!19%Y"));
  form->OkClicked();
  EXPECT_EQ(item->GetFolder(), fHits);
  EXPECT_EQ(item->GetItemType(), pitJingle);
  ASSERT_EQ(item->GetAttributes()->GetCount(), 1);
  EXPECT_EQ(item->GetAttributes()->GetItem(0), "Year=!19%Y");
}

TEST_F(DBTemplateWindowsTest, NewTemplatesAreNamedInTheirDialogAndListed) {
  auto* list = new TDBAdminTemplatesForm(nullptr, Inst(), DB());
  fWindow.reset(list);
  list->show();
  ASSERT_TRUE(Idle(list));
  ASSERT_EQ(list->lbTemplates->count(), 2);
  KeepReferenceImage(list->grab().toImage(), "DBAdminTemplatesForm");
  {
    TMessageAnswers answers({}, [&](QWidget* iModal) {
      auto* edit = dynamic_cast<TDBAdminTemplateEditForm*>(iModal);
      if (!edit) return;
      if (edit->edName->text() == "New template") {
        edit->edName->clear();
        edit->OkClicked();  // refused: the name is empty
        if (!edit->isVisible()) return;
        edit->edName->setText("Night");
        edit->OkClicked();
      } else {
        edit->reject();
      }
    });
    list->NewClicked();
    ASSERT_TRUE(Idle(list));
    EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"You must enter a name."}));
  }
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Evening", "Morning Drive", "Night"}));

  // Delete asks first; "No" keeps the template, "Yes" removes it.
  list->lbTemplates->setCurrentRow(0);
  {
    TMessageAnswers no({1});
    list->DeleteClicked();
    EXPECT_EQ(no.fMessages, (std::vector<std::string>{"Delete template? This cannot be undone."}));
  }
  EXPECT_EQ(list->lbTemplates->count(), 3);
  {
    TMessageAnswers yes({0});
    list->DeleteClicked();
    ASSERT_TRUE(Idle(list));
  }
  EXPECT_EQ(list->lbTemplates->count(), 2);
  EXPECT_EQ(Send("GET", "/hourtemplates/")->AsArray()->GetCount(), 2);
}

TEST_F(DBTemplateWindowsTest, TheWeekGridIsSavedReadBackExportedAndImported) {
  auto* grid = new TDBAdminTemplateGridForm(nullptr, Inst(), DB());
  fWindow.reset(grid);
  grid->show();
  ProcessEvents();
  EXPECT_FALSE(grid->tcSubPlaylists->isHidden());
  EXPECT_EQ(grid->tcSubPlaylists->count(), 2);
  // Monday to Friday 6:00 to 9:00 "Morning Drive", Saturday 20:00 "Evening".
  grid->sgAssignments->setRangeSelected(QTableWidgetSelectionRange(6, 1, 9, 5), true);
  grid->AssignSelection(fMorning);
  grid->sgAssignments->clearSelection();
  grid->sgAssignments->setRangeSelected(QTableWidgetSelectionRange(20, 6, 20, 6), true);
  grid->AssignSelection(fEvening);
  EXPECT_EQ(grid->sgAssignments->item(7, 3)->text().toStdString(), "Morning Drive");
  EXPECT_EQ(grid->sgAssignments->item(7, 3)->foreground().color(), grid->ColorOf(fMorning));
  EXPECT_NE(grid->ColorOf(fMorning), grid->ColorOf(fEvening));
  // The news sub-playlist gets one hour of its own.
  grid->tcSubPlaylists->setCurrentIndex(1);
  grid->sgAssignments->clearSelection();
  grid->sgAssignments->setRangeSelected(QTableWidgetSelectionRange(12, 7, 12, 7), true);
  grid->AssignSelection(fEvening);
  grid->tcSubPlaylists->setCurrentIndex(0);
  ProcessEvents();
  KeepReferenceImage(grid->grab().toImage(), "DBAdminTemplateGridForm");
  ASSERT_TRUE(grid->SaveAll());
  const TTemplateAssignments saved0 = grid->Grid(0);
  const TTemplateAssignments saved1 = grid->Grid(1);

  // Read back by a new window and by the route.
  auto* again = new TDBAdminTemplateGridForm(nullptr, Inst(), DB());
  fWindow.reset(again);
  EXPECT_EQ(again->Grid(0), saved0);
  EXPECT_EQ(again->Grid(1), saved1);
  EXPECT_EQ(again->Grid(0)[0][6], fMorning);
  EXPECT_EQ(again->Grid(0)[5][20], fEvening);
  EXPECT_EQ(again->Grid(1)[6][12], fEvening);
  EXPECT_EQ(again->Grid(0)[6][12], "");

  // Export and import give the same grid.
  const std::string file = (fDir.Path() / "week.xml").string();
  again->ExportTo(file);
  again->sgAssignments->selectAll();
  again->AssignSelection("");
  EXPECT_EQ(again->Grid(0)[0][6], "");
  again->ImportFrom(file);
  EXPECT_EQ(again->Grid(0), saved0);

  // Another root changes nothing; an unknown template leaves its cell empty.
  {
    std::ofstream(fDir.Path() / "wrong.xml") << "<Assignments><TemplateAssignment Day=\"1\" Hour=\"1\" Template=\""
                                             << fMorning << "\"/></Assignments>";
    TMessageAnswers answers;
    again->ImportFrom((fDir.Path() / "wrong.xml").string());
    EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"Invalid input file."}));
    EXPECT_EQ(again->Grid(0), saved0);
  }
  {
    std::ofstream(fDir.Path() / "stale.xml")
        << "<TemplateAssignments><TemplateAssignment Day=\"1\" Hour=\"1\" Template=\"" << fMorning
        << "\"/><TemplateAssignment Day=\"2\" Hour=\"2\" Template=\"999\"/>"
        << "<TemplateAssignment Day=\"x\" Hour=\"3\" Template=\"" << fMorning << "\"/></TemplateAssignments>";
    TMessageAnswers answers;
    again->ImportFrom((fDir.Path() / "stale.xml").string());
    EXPECT_EQ(answers.fMessages,
              (std::vector<std::string>{
                  "The import file contained one or more references to templates that don't exist anymore."}));
    TTemplateAssignments expected;
    expected[0][1] = fMorning;
    EXPECT_EQ(again->Grid(0), expected);
  }
}

TEST_F(DBTemplateWindowsTest, TheFolderAndSubPlaylistCellsAreEditedInPlace) {
  TRef<IDBTemplate> morning = Load(fMorning);
  TEditDBTemplateForm* form = ShowItemEditor(morning);
  TDBTemplateTreeView* view = form->tvItems;
  struct TCase {
    int Row;
    std::string Choice;
    int Key;  // what ends the edit: Enter, Escape, or 0 for leaving the cell
    std::string Shown;
  };
  const std::vector<TCase> cases = {
      {1, "Oldies", Qt::Key_Return, "Oldies"},          // random item: Enter stores the folder
      {2, "Current Hits", Qt::Key_Escape, "Oldies"},    // Escape keeps it
      {3, "Current Hits", 0, "Current Hits"},           // moving to another cell stores it ("?" before)
      {0, "Master Playlist", Qt::Key_Enter, "Master Playlist"}};  // sub-playlist item
  for (const TCase& c : cases) {
    QComboBox* editor = FocusCell(view, c.Row, colFolderCategory);
    ASSERT_TRUE(editor) << c.Row;
    EXPECT_FALSE(editor->isEditable()) << c.Row;
    KeepReferenceImage(view->grab().toImage(), "DBTemplateTreeView_InPlace_" + std::to_string(c.Row));
    ChooseByKeys(editor, c.Choice);
    if (c.Key)
      QTest::keyClick(editor, Qt::Key(c.Key));
    else
      view->setCurrentIndex(view->model()->index(5, colType));
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return !view->indexWidget(view->model()->index(c.Row, colFolderCategory)); }, 5000))
        << "the editor of row " << c.Row << " stays open";
    ProcessEventsUntil([&] { return CellText(view, c.Row, colFolderCategory) == c.Shown; }, 5000);
    EXPECT_EQ(CellText(view, c.Row, colFolderCategory), c.Shown) << c.Row;
  }
  auto folder = [&](int iRow) { return Supports<IRandomDBTemplateItem>(morning->GetItem(iRow))->GetFolder(); };
  EXPECT_EQ(folder(1), fOldies);
  EXPECT_EQ(folder(2), fOldies);
  EXPECT_EQ(folder(3), fHits);
  EXPECT_EQ(Supports<ISubPlaylistDBTemplateItem>(morning->GetItem(0))->GetSubPlaylist(), 0);
  // A specific item's cell and the other columns open nothing.
  EXPECT_EQ(FocusCell(view, 4, colFolderCategory), nullptr);
  EXPECT_EQ(FocusCell(view, 1, colType), nullptr);
}

// The library held by another program while the item editor opens: the
// editor is there at once and keeps going (its timer fires), its folder
// cells wait for the folders and take no choice yet; freed, the folders
// come and the cells name them.  A view that goes while the lists hang
// waits for nothing.
TEST_F(DBTemplateWindowsTest, AHeldLibraryLeavesTheItemEditorGoingUntilItsListsCome) {
  TRef<IDBTemplate> morning = Load(fMorning);
  TRef<ISQLConnection> other = TDBConnectionLite::CreateConnection(fDB->GetFilename(), "");
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  const auto before = std::chrono::steady_clock::now();
  auto* form = new TEditDBTemplateForm(nullptr, Inst(), DB());
  fWindow.reset(form);
  form->resize(1000, 300);
  form->SetTemplate(morning);
  form->show();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  TDBTemplateTreeView* view = form->tvItems;
  ASSERT_TRUE(EventLoopKeepsTurning());
  EXPECT_TRUE(view->ListsLoading());
  EXPECT_EQ(CellText(view, 1, colFolderCategory), "...");
  EXPECT_FALSE(view->EditsInPlace(1, colFolderCategory));
  EXPECT_EQ(FocusCell(view, 1, colFolderCategory), nullptr);
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !view->ListsLoading(); }, 30000));
  EXPECT_EQ(view->ListsError(), "");
  EXPECT_EQ(CellText(view, 1, colFolderCategory), "Current Hits");
  EXPECT_EQ(CellText(view, 0, colFolderCategory), "News");
  EXPECT_TRUE(view->EditsInPlace(1, colFolderCategory));

  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  auto* again = new TEditDBTemplateForm(nullptr, Inst(), DB());
  fWindow.reset(again);
  again->show();
  ProcessEvents();
  ASSERT_TRUE(again->tvItems->ListsLoading());
  const auto closing = std::chrono::steady_clock::now();
  fWindow.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ProcessEventsUntil([] { return false; }, 300);
}

// The library held while a random item's dialog opens: the item's filters
// are there at once; freed, the library's attributes join them and what
// was typed meanwhile stays.
TEST_F(DBTemplateWindowsTest, ARandomItemsFiltersShowAtOnceAndTheLibrarysAttributesJoinThem) {
  AddSongWith({{"Genre", "Pop"}, {"Tempo", "Fast"}});
  TRef<IDBTemplate> morning = Load(fMorning);
  TRef<IRandomDBTemplateItem> item = Supports<IRandomDBTemplateItem>(morning->GetItem(1));
  fItemData = {DB(), fDB->GetFolders(true), fDB->GetSubPlaylists(), colFilters};
  TRef<ISQLConnection> other = TDBConnectionLite::CreateConnection(fDB->GetFilename(), "");
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  const auto before = std::chrono::steady_clock::now();
  fWindow.reset(TBaseConfigForm::CreateConfigForm(FormClassOf<TRandomDBTemplateItemConfigForm>(), nullptr,
                                                  &fItemData, TRef<IInterface>(item), Inst()));
  auto* form = dynamic_cast<TRandomDBTemplateItemConfigForm*>(fWindow.get());
  ASSERT_TRUE(form);
  form->show();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  QTableWidget* grid = form->sgAttributeFilter;
  const auto rows = [&] {
    std::vector<std::pair<std::string, std::string>> shown;
    for (int r = 0; r < grid->rowCount(); ++r)
      shown.emplace_back(grid->item(r, 0)->text().toStdString(), grid->item(r, 1)->text().toStdString());
    return shown;
  };
  ProcessEventsUntil([] { return false; }, 200);
  EXPECT_FALSE(form->AttributeValuesLoaded());
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"Genre", "Pop"}, {"Mood", "~Up"}}));
  grid->item(1, 1)->setText("Calm");
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->AttributeValuesLoaded(); }, 30000));
  const auto shown = rows();
  const auto at = [&](const std::string& iName) {
    for (size_t r = 0; r < shown.size(); ++r)
      if (shown[r].first == iName) return int(r);
    return -1;
  };
  ASSERT_GE(at("Tempo"), 0) << ::testing::PrintToString(shown);
  ASSERT_GE(at("Genre"), 0);
  ASSERT_GE(at("Mood"), 0);
  EXPECT_EQ(shown[size_t(at("Genre"))].second, "Pop");
  EXPECT_EQ(shown[size_t(at("Mood"))].second, "Calm");
  EXPECT_EQ(shown[size_t(at("Tempo"))].second, "");
  // The library's attributes come first, each once.
  EXPECT_LT(at("Tempo"), at("Mood"));
  EXPECT_EQ(form->AttributeValues().at("Tempo"), QStringList{"Fast"});
}

TEST_F(DBTemplateWindowsTest, AnInPlaceChoiceIsStoredWithTheTemplate) {
  auto* list = new TDBAdminTemplatesForm(nullptr, Inst(), DB());
  fWindow.reset(list);
  list->show();
  ASSERT_TRUE(Idle(list));
  list->lbTemplates->setCurrentRow(1);
  ASSERT_EQ(list->lbTemplates->currentItem()->text().toStdString(), "Morning Drive");
  bool edited = false;
  TModalDriver driver([&](QWidget* iModal) {
    auto* edit = dynamic_cast<TDBAdminTemplateEditForm*>(iModal);
    if (!edit) return;
    TDBTemplateTreeView* view = edit->fItems->tvItems;
    ProcessEventsUntil([&] { return !view->ListsLoading(); });
    QComboBox* editor = FocusCell(view, 2, colFolderCategory);
    if (editor) {
      ChooseByKeys(editor, "Current Hits");
      // OK ends the edit that is still open and keeps its choice.
      edited = true;
    }
    edit->OkClicked();
  });
  list->EditClicked();
  ASSERT_TRUE(ProcessEventsUntil([&] { return edited && !list->Busy(); }));
  TRef<IDBTemplate> stored = Load(fMorning);
  EXPECT_EQ(Supports<IRandomDBTemplateItem>(stored->GetItem(2))->GetFolder(), fHits);
  EXPECT_EQ(Supports<IRandomDBTemplateItem>(stored->GetItem(1))->GetFolder(), fHits);
}

TEST_F(DBTemplateWindowsTest, TheFilterCellOffersTheValuesTheLibraryKnows) {
  AddSongWith({{"Genre", "Pop"}, {"Mood", "Calm"}});
  AddSongWith({{"Genre", "Rock"}});
  AddSongWith({{"Genre", "Pop"}, {"Year", "1984"}});
  TRef<IDBTemplate> morning = Load(fMorning);
  TRef<IRandomDBTemplateItem> item = Supports<IRandomDBTemplateItem>(morning->GetItem(1));
  TRandomDBTemplateItemConfigForm* form = ShowRandomItemForm(item, colFilters);
  ASSERT_TRUE(form);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->AttributeValuesLoaded(); }, 10000));
  QTableWidget* grid = form->sgAttributeFilter;
  auto rowOf = [&](const std::string& iName) {
    for (int r = 0; r < grid->rowCount(); ++r)
      if (grid->item(r, 0)->text().toStdString() == iName) return r;
    return -1;
  };
  const int genre = rowOf("Genre"), mood = rowOf("Mood"), year = rowOf("Year");
  ASSERT_GE(genre, 0);
  ASSERT_GE(mood, 0);
  ASSERT_GE(year, 0);
  // Choosing a "Filter" cell opens the combo of that attribute's values.
  auto open = [&](int iRow) {
    grid->setFocus();
    grid->setCurrentCell(iRow, 1);
    ProcessEventsUntil([&] { return grid->indexWidget(grid->model()->index(iRow, 1)) != nullptr; }, 5000);
    return qobject_cast<QComboBox*>(grid->indexWidget(grid->model()->index(iRow, 1)));
  };
  QComboBox* editor = open(genre);
  ASSERT_TRUE(editor);
  std::vector<std::string> offered;
  for (int i = 0; i < editor->count(); ++i) offered.push_back(editor->itemText(i).toStdString());
  EXPECT_EQ(offered, (std::vector<std::string>{"Pop", "Rock"}));
  EXPECT_TRUE(editor->isEditable());
  EXPECT_EQ(editor->currentText().toStdString(), "Pop");  // the item's filter "Genre=Pop"
  KeepReferenceImage(form->grab().toImage(), "RandomDBTemplateItemConfigForm_FilterCombo");
  ChooseByKeys(editor, "Rock");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(grid->item(genre, 1)->text().toStdString(), "Rock");
  // Free text is taken; Escape leaves the cell as it was.
  editor = open(year);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->itemText(0).toStdString(), "1984");
  editor->lineEdit()->selectAll();
  QTest::keyClicks(editor->lineEdit(), "19%");
  QTest::keyClick(editor->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(grid->item(year, 1)->text().toStdString(), "19%");
  editor = open(mood);
  ASSERT_TRUE(editor);
  QTest::keyClicks(editor->lineEdit(), "Calm");
  QTest::keyClick(editor->lineEdit(), Qt::Key_Escape);
  EXPECT_EQ(grid->item(mood, 1)->text().toStdString(), "~Up");
  form->OkClicked();
  TRef<IStrings> filters = item->GetAttributes();
  EXPECT_EQ(filters->GetValue("Genre"), "Rock");
  EXPECT_EQ(filters->GetValue("Year"), "19%");
  EXPECT_EQ(filters->GetValue("Mood"), "~Up");
}

TEST_F(DBTemplateWindowsTest, AssignmentsAreLoadedAndSavedOnAWorkerUnderAProgressWindow) {
  const std::thread::id gui = std::this_thread::get_id();
  // Saved with a week: Monday 6:00 "Morning Drive" in both sub-playlists.
  {
    auto* grid = new TDBAdminTemplateGridForm(nullptr, Inst(), DB());
    fWindow.reset(grid);
    ASSERT_TRUE(grid->Loaded());
    for (int n = 0; n < 2; ++n) {
      grid->ShowSubPlaylist(n);
      grid->sgAssignments->clearSelection();
      grid->sgAssignments->setRangeSelected(QTableWidgetSelectionRange(6, 1, 6, 1), true);
      grid->AssignSelection(fMorning);
    }
    ASSERT_TRUE(grid->SaveAll());
  }
  auto* grid = new TDBAdminTemplateGridForm(nullptr, Inst(), DB());
  fWindow.reset(grid);
  grid->show();
  ProcessEvents();
  ASSERT_TRUE(grid->Loaded());
  EXPECT_EQ(grid->Grid(1)[0][6], fMorning);
  // Evening instead, saved on a worker; the progress window is cancelled
  // while the first sub-playlist is saved: the second keeps the stored
  // week and the dialog stays open.
  for (int n = 0; n < 2; ++n) {
    grid->ShowSubPlaylist(n);
    grid->sgAssignments->clearSelection();
    grid->sgAssignments->setRangeSelected(QTableWidgetSelectionRange(6, 1, 6, 1), true);
    grid->AssignSelection(fEvening);
  }
  std::vector<int> done;
  std::atomic<bool> offGUI{true};
  grid->OnSubPlaylistDone = [&](int iNumber, const TRef<IProgressIndicator>& iProgress) {
    done.push_back(iNumber);
    if (std::this_thread::get_id() == gui) offGUI = false;
    if (iNumber == 0) iProgress->Cancel();
  };
  QTest::mouseClick(grid->btnOk, Qt::LeftButton);
  ProcessEvents();
  EXPECT_EQ(done, (std::vector<int>{0}));
  EXPECT_TRUE(offGUI);
  EXPECT_TRUE(grid->isVisible());
  EXPECT_NE(grid->result(), QDialog::Accepted);
  TTemplateAssignments stored0, stored1;
  LoadTemplateAssignments(Send("GET", "/hourtemplateassignments/0")->AsArray(), stored0);
  LoadTemplateAssignments(Send("GET", "/hourtemplateassignments/1")->AsArray(), stored1);
  EXPECT_EQ(stored0[0][6], fEvening);
  EXPECT_EQ(stored1[0][6], fMorning);
  // Uncancelled, OK saves both and closes.
  done.clear();
  grid->OnSubPlaylistDone = [&](int iNumber, const TRef<IProgressIndicator>&) {
    done.push_back(iNumber);
    if (std::this_thread::get_id() == gui) offGUI = false;
  };
  QTest::mouseClick(grid->btnOk, Qt::LeftButton);
  ProcessEvents();
  EXPECT_EQ(done, (std::vector<int>{0, 1}));
  EXPECT_TRUE(offGUI);
  EXPECT_EQ(grid->result(), QDialog::Accepted);
  LoadTemplateAssignments(Send("GET", "/hourtemplateassignments/1")->AsArray(), stored1);
  EXPECT_EQ(stored1[0][6], fEvening);

  // A load cancelled after the first sub-playlist shows what came and
  // changes nothing: a half-read week is never saved over the stored one.
  grid->OnSubPlaylistDone = [&](int iNumber, const TRef<IProgressIndicator>& iProgress) {
    if (std::this_thread::get_id() == gui) offGUI = false;
    if (iNumber == 0) iProgress->Cancel();
  };
  grid->LoadAssignments();
  EXPECT_TRUE(offGUI);
  EXPECT_FALSE(grid->Loaded());
  EXPECT_EQ(grid->Grid(0)[0][6], fEvening);
  EXPECT_EQ(grid->Grid(1)[0][6], "");
  EXPECT_FALSE(grid->btnOk->isEnabled());
  EXPECT_FALSE(grid->btnImport->isEnabled());
  grid->sgAssignments->setRangeSelected(QTableWidgetSelectionRange(0, 1, 0, 1), true);
  grid->AssignSelection(fMorning);
  EXPECT_EQ(grid->Grid(0)[0][0], "");
  EXPECT_FALSE(grid->SaveAll());
  LoadTemplateAssignments(Send("GET", "/hourtemplateassignments/1")->AsArray(), stored1);
  EXPECT_EQ(stored1[0][6], fEvening);
}

TEST_F(DBTemplateWindowsTest, AFolderManagerSeesEverythingAndChangesNothing) {
  TRef<IConfigValues> values = fDB->GetConfig();
  values->WriteString("LimitUserLevel", "FolderManager");
  TRef<TDBConnectionLite> limited = CreateObject<TDBConnectionLite>(Inst());
  limited->SetConfig(values);
  limited->SetActiveSync();
  ASSERT_EQ(limited->GetUserLevel(), ulFolderManager);
  TRef<IDBConnection> db(limited);
  {
    TDBAdminTemplatesForm list(nullptr, Inst(), db);
    ASSERT_TRUE(Idle(&list));
    list.lbTemplates->setCurrentRow(0);
    EXPECT_FALSE(list.btnNew->isEnabled());
    EXPECT_TRUE(list.btnEdit->isEnabled());
    EXPECT_FALSE(list.btnDelete->isEnabled());
  }
  {
    TRef<IDBTemplate> morning = Load(fMorning);
    TDBAdminTemplateEditForm edit(nullptr, Inst(), db, morning);
    edit.show();
    ProcessEvents();
    EXPECT_FALSE(edit.btnOk->isEnabled());
    EXPECT_FALSE(edit.edName->isEnabled());
    EXPECT_FALSE(edit.fItems->acAdd->isEnabled());
    EXPECT_FALSE(edit.fItems->acRemove->isEnabled());
    EXPECT_FALSE(edit.fItems->acImport->isEnabled());
    EXPECT_TRUE(edit.fItems->acExport->isEnabled());
    TDBTemplateTreeView* view = edit.fItems->tvItems;
    ASSERT_TRUE(ProcessEventsUntil([&] { return !view->ListsLoading(); }));
    view->CellClicked(2, colFixed);
    EXPECT_FALSE(view->ItemOfRow(2)->GetFixed());
    EXPECT_FALSE(edit.fItems->ConfigureRow(1, colType));
    EXPECT_EQ(view->GetNodeFlags(*view->Model().Node(1), colType), Qt::NoItemFlags);
    // Nor is a folder chosen in place.
    EXPECT_FALSE(view->EditsInPlace(1, colFolderCategory));
    EXPECT_EQ(FocusCell(view, 1, colFolderCategory), nullptr);
  }
  {
    TDBAdminTemplateGridForm grid(nullptr, Inst(), db);
    EXPECT_FALSE(grid.btnOk->isEnabled());
    EXPECT_FALSE(grid.btnImport->isEnabled());
    grid.sgAssignments->setRangeSelected(QTableWidgetSelectionRange(0, 1, 0, 1), true);
    grid.AssignSelection(fMorning);
    EXPECT_EQ(grid.Grid(0)[0][0], "");
    EXPECT_FALSE(grid.SaveAll());
  }
  limited->SetActive(false);
}

// The library behind a server that does not answer: the template list goes
// on while each of its requests waits (the list's read, a template's load,
// its store), New, Edit and Delete wait for the request, and each answer
// arrives where it belongs.
TEST_F(DBTemplateWindowsTest, TheTemplateListGoesOnWhileItsRequestsWait) {
  TRef<THeldConnection> server = HeldServer();
  const std::vector<bool> none{false, false, false}, all{true, true, true};
  fHold->Close();
  auto* list = new TDBAdminTemplatesForm(nullptr, Inst(), TRef<IDBConnection>(server));
  fWindow.reset(list);
  list->show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return fHold->Waiting() == 1; }));
  ASSERT_TRUE(EventLoopKeepsTurning());
  EXPECT_TRUE(list->Busy());
  EXPECT_EQ(list->lbTemplates->count(), 0);
  EXPECT_EQ(Buttons(list), none);
  fHold->Open();
  ASSERT_TRUE(Idle(list));
  ASSERT_EQ(Names(list), (std::vector<std::string>{"Evening", "Morning Drive"}));
  list->lbTemplates->setCurrentRow(1);
  EXPECT_EQ(Buttons(list), all);

  // Edit: the template is loaded while the window goes on, and nothing
  // starts a second request meanwhile.  Its dialog opens once it came; the
  // store after OK waits in turn.
  std::vector<std::string> opened;
  TMessageAnswers answers({}, [&](QWidget* iModal) {
    auto* edit = dynamic_cast<TDBAdminTemplateEditForm*>(iModal);
    if (!edit) return iModal->close(), void();
    opened.push_back(edit->edName->text().toStdString());
    fHold->Close();
    edit->edName->setText("Morning Show");
    edit->OkClicked();
  });
  fHold->Close();
  const int before = server->Requests;
  list->EditClicked();
  ASSERT_TRUE(ProcessEventsUntil([&] { return fHold->Waiting() == 1; }));
  list->EditClicked();
  list->NewClicked();
  list->DeleteClicked();
  ASSERT_TRUE(EventLoopKeepsTurning());
  EXPECT_EQ(server->Requests, before + 1);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(Buttons(list), none);
  fHold->Open();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !opened.empty() && fHold->Waiting() == 1; }));
  EXPECT_EQ(opened, (std::vector<std::string>{"Morning Drive"}));
  ASSERT_TRUE(EventLoopKeepsTurning());
  EXPECT_TRUE(list->Busy());
  EXPECT_EQ(Buttons(list), none);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Evening", "Morning Drive"}));
  fHold->Open();
  ASSERT_TRUE(Idle(list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Evening", "Morning Show"}));
  EXPECT_EQ(Buttons(list), all);
  EXPECT_TRUE(answers.fMessages.empty());
  TRef<IDBTemplate> stored = Load(fMorning);
  EXPECT_EQ(stored->GetName(), "Morning Show");
  EXPECT_EQ(stored->GetCount(), 6);

  fWindow.reset();
  server = nullptr;
  EXPECT_TRUE(ServerGone());
}

// Requests that fail: each error is shown as the window shows it, and
// nothing is lost: the list keeps its entries, a template that could not
// be loaded opens nothing, one that could not be stored comes back in its
// dialog as it was edited (OK then stores it), and an entry that could not
// be deleted stays.
TEST_F(DBTemplateWindowsTest, AFailedRequestOfTheTemplateListIsShownAndLosesNothing) {
  TRef<THeldConnection> server = HeldServer();
  auto* list = new TDBAdminTemplatesForm(nullptr, Inst(), TRef<IDBConnection>(server));
  fWindow.reset(list);
  list->show();
  ASSERT_TRUE(Idle(list));
  const std::vector<std::string> shown{"Evening", "Morning Drive"};
  ASSERT_EQ(Names(list), shown);
  std::vector<std::string> opened;
  TMessageAnswers answers({0}, [&](QWidget* iModal) {
    auto* edit = dynamic_cast<TDBAdminTemplateEditForm*>(iModal);
    if (!edit) return iModal->close(), void();
    opened.push_back(edit->edName->text().toStdString());
    // The first OK fails, the second stores.
    if (opened.size() == 1) edit->edName->setText("Morning Show");
    server->Failing = opened.size() == 1;
    edit->OkClicked();
  });
  const std::string error = "The server does not answer.";
  struct TCase {
    std::string Name;
    std::function<void()> Run;
    std::vector<std::string> Messages;
  };
  const std::vector<TCase> cases = {
      {"reload", [&] { list->Reload(); }, {error}},
      {"load", [&] { list->EditClicked(); }, {"Error loading template: " + error}},
      {"delete", [&] { list->DeleteClicked(); }, {"Delete template? This cannot be undone.", error}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    answers.fMessages.clear();
    list->lbTemplates->setCurrentRow(1);
    server->Failing = true;
    c.Run();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Busy() && answers.fMessages.size() == c.Messages.size(); }));
    server->Failing = false;
    EXPECT_EQ(answers.fMessages, c.Messages);
    EXPECT_EQ(Names(list), shown);
    EXPECT_TRUE(opened.empty());
  }
  EXPECT_EQ(Send("GET", "/hourtemplates/")->AsArray()->GetCount(), 2);

  answers.fMessages.clear();
  list->lbTemplates->setCurrentRow(1);
  list->EditClicked();
  ASSERT_TRUE(ProcessEventsUntil([&] { return opened.size() == 2 && !list->Busy(); }));
  EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"Error saving template: " + error}));
  EXPECT_EQ(opened, (std::vector<std::string>{"Morning Drive", "Morning Show"}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Evening", "Morning Show"}));
  EXPECT_EQ(Load(fMorning)->GetName(), "Morning Show");

  fWindow.reset();
  server = nullptr;
  EXPECT_TRUE(ServerGone());
}

// The week's grid while its requests hang: neither the program's end
// (SIGTERM, while the grid loads or saves) nor Cancel of the load waits
// for them.  The call returns at once with the request still waiting,
// the grid changes nothing, the dialog closes without waiting, and the
// worker left behind ends by itself once its request returns.
TEST_F(DBTemplateWindowsTest, AHeldGridKeepsNeitherTheProgramsEndNorItsDialogWaiting) {
  enum TEnd { endSignal, endCancel };
  enum TWork { workLoad, workSave };
  struct TCase {
    std::string Name;
    TEnd End;
    TWork Work;
  };
  const std::vector<TCase> cases = {{"SIGTERM while loading", endSignal, workLoad},
                                    {"SIGTERM while saving", endSignal, workSave},
                                    {"Cancel while loading", endCancel, workLoad}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<THeldConnection> server = HeldServer();
    TDBAdminTemplateGridForm* grid = nullptr;
    if (c.Work == workSave) {
      grid = new TDBAdminTemplateGridForm(nullptr, Inst(), TRef<IDBConnection>(server));
      fWindow.reset(grid);
      ASSERT_TRUE(grid->Loaded());
      grid->sgAssignments->setRangeSelected(QTableWidgetSelectionRange(6, 1, 6, 1), true);
      grid->AssignSelection(fMorning);
    }
    std::optional<TTerminationRequests> termination;
    if (c.End == endSignal) termination.emplace();
    // Once a request waits: the signal, or Cancel in the progress window.
    bool ended = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (ended || fHold->Waiting() == 0) return;
      if (c.End == endSignal) {
        ended = true;
        std::raise(SIGTERM);
        return;
      }
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* progress = dynamic_cast<TProgressForm*>(window); progress && progress->isVisible()) {
          ended = true;
          progress->btnCancel->click();
        }
    });
    poll.start(5);
    fHold->Close();
    const auto before = std::chrono::steady_clock::now();
    bool saved = false;
    if (c.Work == workLoad) {
      grid = new TDBAdminTemplateGridForm(nullptr, Inst(), TRef<IDBConnection>(server));
      fWindow.reset(grid);
    } else {
      saved = grid->SaveAll();
    }
    const auto took = std::chrono::steady_clock::now() - before;
    poll.stop();
    EXPECT_TRUE(ended);
    EXPECT_EQ(fHold->Waiting(), 1);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(TerminationRequested(), c.End == endSignal);
    EXPECT_FALSE(saved);
    if (c.Work == workLoad) {
      EXPECT_FALSE(grid->Loaded());
      EXPECT_FALSE(grid->btnOk->isEnabled());
    }
    const auto closing = std::chrono::steady_clock::now();
    fWindow.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
    if (termination) {
      termination.reset();
      EndTerminationRequest();
    }
    server = nullptr;
    EXPECT_TRUE(ServerGone());
  }
  // The windows work as before afterwards.
  auto* grid = new TDBAdminTemplateGridForm(nullptr, Inst(), DB());
  fWindow.reset(grid);
  EXPECT_TRUE(grid->Loaded());
}

}  // namespace
}  // namespace tessaron::test
