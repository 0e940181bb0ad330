// The hour template windows offscreen against a real library file: a
// realistic template in the item view (texts, colours, "?" for a deleted
// folder), the configuration dialog a double click on each column opens,
// the template list's New, and the week's assignment grid saved, read back,
// exported and imported.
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
#include <QtTest/QTest>
#include <fstream>
#include <memory>

#include "db/DBModules.h"
#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBTemplateWindows.h"
#include "framework/PersistentStorage.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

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
  // The point of a cell of a tree view.
  static QPoint CellCenter(QTreeView* iView, int iRow, int iColumn) {
    return iView->visualRect(iView->model()->index(iRow, iColumn)).center();
  }

  TTempDir fDir;
  TRef<TGUITestInstance> fInstance;
  TRef<TDBConnectionLite> fDB;
  std::string fHits, fOldies, fMorning, fEvening;
  std::unique_ptr<QWidget> fWindow;
};

TEST_F(DBTemplateWindowsTest, TheItemViewShowsARealisticTemplate) {
  TRef<IDBTemplate> morning = Load(fMorning);
  auto* form = new TDBAdminTemplateEditForm(nullptr, Inst(), DB(), morning);
  fWindow.reset(form);
  form->show();
  ProcessEvents();
  EXPECT_EQ(form->windowTitle().toStdString(), "Edit Hour Template - Morning Drive");
  EXPECT_EQ(form->pcMain->currentWidget(), form->tsItems);
  TDBTemplateTreeView* view = form->fItems->tvItems;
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
  auto* form = new TEditDBTemplateForm(nullptr, Inst(), DB());
  fWindow.reset(form);
  form->resize(1000, 300);
  form->SetTemplate(morning);
  form->show();
  ProcessEvents();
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
  TEditDBTemplateData data{DB(), fDB->GetFolders(true), fDB->GetSubPlaylists(), colFilters};
  std::unique_ptr<TBaseConfigForm> config(TBaseConfigForm::CreateConfigForm(
      FormClassOf<TRandomDBTemplateItemConfigForm>(), nullptr, &data, TRef<IInterface>(item), Inst()));
  auto* form = dynamic_cast<TRandomDBTemplateItemConfigForm*>(config.get());
  ASSERT_TRUE(form);
  form->show();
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
  ProcessEvents();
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
    EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"You must enter a name."}));
  }
  std::vector<std::string> names;
  for (int i = 0; i < list->lbTemplates->count(); ++i) names.push_back(list->lbTemplates->item(i)->text().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"Evening", "Morning Drive", "Night"}));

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
    view->CellClicked(2, colFixed);
    EXPECT_FALSE(view->ItemOfRow(2)->GetFixed());
    EXPECT_FALSE(edit.fItems->ConfigureRow(1, colType));
    EXPECT_EQ(view->GetNodeFlags(*view->Model().Node(1), colType), Qt::NoItemFlags);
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

}  // namespace
}  // namespace tessaron::test
