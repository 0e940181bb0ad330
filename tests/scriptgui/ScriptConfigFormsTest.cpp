// The scripting module's dialogs and its page, offscreen with clicks and
// typed text in a real instance with the scripting module: the page of
// notification scripts (a new entry starts with its file; cancelling the
// file drops it; Save hands the list to the module, which loads a script at
// once while the playout runs; the store gets "NotificationScript<n>"), the
// notification script's own dialog and the script database's.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/AppServices.h"
#include "app/InstanceHelpers.h"
#include "app/TessaronInstance.h"
#include "configutility/ConfigUtility.h"
#include "framework/UpdateScope.h"
#include "support/TestSupport.h"
#include "gui/GUITestSupport.h"
#include "gui/ListTreeView.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Configuration.h"
#include "interfaces/Logger.h"
#include "model/Factory.h"
#include "scriptgui/ScriptConfigForms.h"
#include "scripting/NotificationScripts.h"
#include "scripting/ScriptDatabase.h"
#include "scripting/ScriptingModule.h"
#include "scripting/TessaronScript.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Drives the scripting dialogs and the notification script page in a real instance built over a
// temporary directory. SetUp writes the scripts and settings, then starts the instance and keeps
// its scripting module; the tests open pages through the registered adapters and act on them with
// clicks and keys. File dialogs are answered from a queue, and modal dialogs by a driver that must
// exist before the click that opens them. Results are then compared in the page's list, the
// module's list, the configuration store and the log, since an edit reaches these at different
// moments.
class ScriptConfigFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the instance is made, because the tests look up the dialogs and the page
    // through adapters that the module registers.
    InstallScriptingConfigForms();
    // Both directories must exist before the files are written: an ofstream does not create
    // missing directories.
    fs::create_directories(fRoot.Path() / "config");
    fs::create_directories(fRoot.Path() / "scripts");
    fFirst = Write("scripts/first.qxs", "procedure OnLoad; begin end;");
    fSecond = Write("scripts/second.qxs", "procedure OnLoad; begin end;");
    fThird = Write("scripts/third.qxs", "procedure OnLoad; begin end;");
    test::WriteFileBytes(fRoot.Path() / "config/Tessaron.ini", "[General]\nPlaylistCount=1\n");
    // One script configured before the start.
    test::WriteFileBytes(fRoot.Path() / "config/scripting.ini",
                         "[NotificationScript0]\nType=NotificationScript\nFilename=" + fFirst + "\n");
    // The model and application services come from the usual helpers; only the module list is the
    // test's own, with the scripting module as its single entry.
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    creators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(CreateObject<TScriptingModule>(iInstance));
    };
    // The second argument names the directory under the root that received the two ini files
    // above. They have to be there before Initialize, so that the configured script is in the list
    // when a test begins.
    fInstance = TTessaronInstance::New(fRoot.Path().string() + "/", "config", creators);
    fInstance->Initialize();
    fModule = FindModule<IScriptingModule>(Inst(), true);
  }
  // The file dialog runner holds this fixture's pointer, so it goes first. The module reference is
  // dropped before Finalize, so the fixture no longer holds the module while the instance shuts
  // down. The null check covers a SetUp that stopped early. The form registration belongs to the
  // class and not to an instance, so it is cleared for the next test.
  void TearDown() override {
    SetFileDialogRunner(nullptr);
    fModule = nullptr;
    if (fInstance) fInstance->Finalize();
    TScriptingModule::SetFormRegistration({});
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }

  // Returns the full path, the form in which the tests put a file into dialogs and later compare
  // it. The directory must exist already, and a file of the same name is overwritten.
  std::string Write(const std::string& iRelative, const std::string& iText) {
    const fs::path p = fRoot.Path() / iRelative;
    std::ofstream(p, std::ios::binary) << iText;
    return p.string();
  }
  // The page as the control panel (iRuntime) or the configuration utility
  // makes it: through the adapter the module registered.
  std::unique_ptr<TConfigObjectListConfigPageForm> NewPage(const TGUID& iKey, bool iRuntime) {
    // The key decides the host: IConfigPageAdapter::IID finds the configuration utility's page,
    // IControlPanelPageAdapter::IID the control panel's. The result is null if no adapter has this
    // path, so callers check it first.
    for (const TRef<IConfigPageAdapter>& adapter : GetConfigPageAdapters(Inst(), iKey))
      if (adapter->GetPath() == "Notification Scripts") {
        auto* page = dynamic_cast<TConfigObjectListConfigPageForm*>(adapter->CreateForm(nullptr, Inst(), iRuntime));
        // A size, show and a round of events give the page its layout; FocusRow and the tests
        // click at positions computed from it.
        page->resize(560, 360);
        page->show();
        test::ProcessEvents();
        // The form was made without a parent, so no other widget deletes it and the caller owns
        // it.
        return std::unique_ptr<TConfigObjectListConfigPageForm>(page);
      }
    return nullptr;
  }
  // The rows follow the list through the event loop, so they are awaited and not read at once. A
  // failed ASSERT leaves only this helper: the test is marked as failed but its next line still
  // runs.
  static void WaitForRows(TBaseListConfigPageForm& iPage, int iRows) {
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return iPage.GetTreeView()->Model().rowCount() == iRows; }));
  }
  // Clicks the middle of the row's first cell as a user would, then updates the page's actions at
  // once to match the new focus. The row must be there already, so call WaitForRows first.
  static void FocusRow(TBaseListConfigPageForm& iPage, int iRow) {
    TBaseListTreeView* view = iPage.GetTreeView();
    const QRect cell = view->visualRect(view->Model().index(iRow, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    iPage.UpdateActions();
  }
  // The file dialogs answer with the next of fAnswers (empty: cancelled)
  // and keep what they were asked. The program's own file dialog, not Qt's:
  // answering Qt's from a timer could close it before its loop ran.
  void AnswerFileDialogs(std::vector<std::string> iAnswers) {
    // Replaces answers left from an earlier call. The requests in fAsked are kept, so its count
    // runs over the whole test.
    fAnswers = std::move(iAnswers);
    SetFileDialogRunner([this](const TFileDialogRequest& iRequest) {
      // Recorded before the answer is chosen, so cancelled dialogs are counted and can be checked
      // as well.
      fAsked.push_back(iRequest);
      TFileDialogAnswer answer;
      // With the queue used up, the answer goes back as constructed, without a file.
      if (fAnswers.empty()) return answer;
      const std::string file = fAnswers.front();
      fAnswers.erase(fAnswers.begin());
      answer.Accepted = !file.empty();
      if (answer.Accepted) answer.Files = {file};
      return answer;
    });
  }
  std::vector<std::string> SystemLogLines() {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    // The read scope spans both the count and the items, so the loop's bound belongs to the same
    // state of the list as the messages copied out.
    TReadScope read(*entries);
    for (int32_t i = 0; i < entries->GetCount(); ++i) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  // Counts lines that contain the text anywhere. Tests compare with exactly 1, so a script loaded
  // twice fails as surely as one not loaded.
  size_t LinesWith(const std::string& iText) {
    size_t n = 0;
    for (const std::string& line : SystemLogLines()) n += line.find(iText) != std::string::npos;
    return n;
  }

  // Declared first and therefore destroyed last, after the references to the instance that works
  // with its files.
  test::TTempDir fRoot;
  TRef<TTessaronInstance> fInstance;
  TRef<IScriptingModule> fModule;
  // Full paths as returned by Write. The first is in scripting.ini from the start; the other two
  // are brought in by the tests.
  std::string fFirst, fSecond, fThird;
  std::vector<std::string> fAnswers;
  std::vector<TFileDialogRequest> fAsked;
};

TEST_F(ScriptConfigFormsTest, TheModuleRegistersTheDialogsAndThePageForBothHosts) {
  // Item 0 is the entry that scripting.ini configured before the start.
  TRef<IInterface> script = fModule->GetNotificationScripts()->GetListItem(0);
  TRef<IConfigFormAdapter> scriptForm = FindConfigFormAdapter(Inst(), script);
  ASSERT_TRUE(scriptForm);
  EXPECT_EQ(scriptForm->GetClassID(), "TNotificationScriptConfigForm");
  // The database is created here and not taken from the module: finding its dialog needs only an
  // object that supports the interface.
  TRef<TScriptDatabase> database = CreateObject<TScriptDatabase>(Inst());
  TRef<IConfigFormAdapter> databaseForm =
      FindConfigFormAdapter(Inst(), TRef<IInterface>(static_cast<IScriptDatabase*>(database.get())));
  ASSERT_TRUE(databaseForm);
  EXPECT_EQ(databaseForm->GetClassID(), "TScriptDatabaseConfigForm");
  EXPECT_TRUE(NewPage(IConfigPageAdapter::IID, false));
  EXPECT_TRUE(NewPage(IControlPanelPageAdapter::IID, true));
}

TEST_F(ScriptConfigFormsTest, TheConfigurationUtilityShowsThePageUnderItsOwnNode) {
  TConfigForm form(Inst());
  QTreeWidgetItem* node = nullptr;
  // Only top-level nodes are searched, so the page must have a node of its own and not sit below
  // another.
  for (int i = 0; i < form.tvMenu->topLevelItemCount(); ++i)
    if (form.tvMenu->topLevelItem(i)->text(0) == "Notification Scripts") node = form.tvMenu->topLevelItem(i);
  ASSERT_NE(node, nullptr);
  form.resize(900, 540);
  form.show();
  // The item's rectangle is asked for after show, when the tree has its final size; otherwise the
  // click could miss the node.
  const QRect place = form.tvMenu->visualItemRect(node);
  QTest::mouseClick(form.tvMenu->viewport(), Qt::LeftButton, {}, place.center());
  test::ProcessEvents();
  // findChild looks only at descendants. If the page itself is the current widget it finds
  // nothing, and the cast below covers that case.
  auto* page = form.pcConfig->currentWidget()->findChild<TNotificationScriptsConfigPageForm*>();
  if (!page) page = dynamic_cast<TNotificationScriptsConfigPageForm*>(form.pcConfig->currentWidget());
  ASSERT_NE(page, nullptr);
  WaitForRows(*page, 1);
  test::KeepReferenceImage(form.grab().toImage(), "ConfigUtility_NotificationScripts");
}

TEST_F(ScriptConfigFormsTest, ANewScriptStartsWithItsFileAndTheStoreGetsTheListOnSave) {
  auto page = NewPage(IConfigPageAdapter::IID, false);
  ASSERT_TRUE(page);
  WaitForRows(*page, 1);
  // Cancelling the file drops the new entry; no dialog follows.
  int dialogs = 0;
  // One queue serves both clicks on Add: the first takes the empty answer and is cancelled, the
  // second gets the second script.
  AnswerFileDialogs({"", fSecond});
  {
    // Closes whatever dialog appears, so an unwanted one is counted instead of holding up the test
    // in its modal loop. The block ends the driver before the next one is set up.
    test::TModalDriver driver([&](QWidget* w) {
      ++dialogs;
      w->close();
    });
    QTest::mouseClick(page->tbAdd, Qt::LeftButton);
  }
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(fAsked.size(), 1u);
  EXPECT_FALSE(fAsked[0].Save);
  EXPECT_EQ(fAsked[0].Filter, GetScriptFileFilter());
  // Back to the one configured entry, so the cancelled one did not stay in the page's list.
  EXPECT_EQ(page->GetConfigObjectList()->GetCount(), 1);

  // A file chosen: the dialog shows it, OK adds the entry.
  std::string shown;
  {
    // The click on Add does not return while the dialog is open, so the dialog is inspected and
    // confirmed from here and its text copied out for the check afterwards. Another kind of dialog
    // is closed and leaves shown empty, which then fails the comparison.
    test::TModalDriver driver([&](QWidget* w) {
      auto* form = dynamic_cast<TNotificationScriptConfigForm*>(w);
      if (!form) {
        w->close();
        return;
      }
      shown = form->edFilename->text().toStdString();
      EXPECT_EQ(form->windowTitle(), "Configure Notification Script");
      EXPECT_FALSE(form->btnSelectFile->icon().isNull());
      test::KeepReferenceImage(form->grab().toImage(), "NotificationScriptConfigForm");
      QTest::mouseClick(form->btnOk, Qt::LeftButton);
    });
    QTest::mouseClick(page->tbAdd, Qt::LeftButton);
  }
  EXPECT_EQ(shown, fSecond);
  ASSERT_EQ(page->GetConfigObjectList()->GetCount(), 2);
  WaitForRows(*page, 2);
  test::KeepReferenceImage(page->grab().toImage(), "NotificationScriptsPage");

  // The first entry's file retyped in its dialog.
  FocusRow(*page, 0);
  {
    test::TModalDriver driver([&](QWidget* w) {
      auto* form = dynamic_cast<TNotificationScriptConfigForm*>(w);
      if (!form) {
        w->close();
        return;
      }
      // The old path is selected first so that the typed one replaces it and is not added to it.
      form->edFilename->selectAll();
      QTest::keyClicks(form->edFilename, QString::fromStdString(fThird));
      QTest::mouseClick(form->btnOk, Qt::LeftButton);
    });
    QTest::mouseClick(page->GetTreeView()->viewport(), Qt::LeftButton, {},
                      page->GetTreeView()->visualRect(page->GetTreeView()->Model().index(0, 0)).center());
    // Opens the dialog for the row just clicked; the driver above types the new path and presses
    // OK before this call returns.
    page->ConfigureFocusedItem();
  }
  // Nothing reaches the module or the store before the host saves.
  EXPECT_EQ(Supports<INotificationScript>(fModule->GetNotificationScripts()->GetListItem(0))->GetFilename(), fFirst);
  // The page's list has two entries by now and the module's still one, so the page edits a list of
  // its own.
  EXPECT_EQ(fModule->GetNotificationScripts()->GetCount(), 1);
  // Two separate steps: Save is for the module's live list, SavePermanently for the store. The
  // checks below cover both.
  page->Save();
  page->SavePermanently();
  TRef<INotificationScriptList> live = fModule->GetNotificationScripts();
  ASSERT_EQ(live->GetCount(), 2);
  EXPECT_EQ(Supports<INotificationScript>(live->GetListItem(0))->GetFilename(), fThird);
  EXPECT_EQ(Supports<INotificationScript>(live->GetListItem(1))->GetFilename(), fSecond);
  TRef<IConfiguration> config = fInstance->GetConfig();
  // Section numbers follow the position in the list: the retyped first entry is written as 0, the
  // added one as 1.
  EXPECT_EQ(config->ReadString("scripting", "NotificationScript0", "Filename", ""), fThird);
  EXPECT_EQ(config->ReadString("scripting", "NotificationScript1", "Type", ""), "NotificationScript");
  EXPECT_EQ(config->ReadString("scripting", "NotificationScript1", "Filename", ""), fSecond);
  // In the configuration run mode nothing was started.
  EXPECT_EQ(LinesWith("Loaded notification script"), 0u);
}

TEST_F(ScriptConfigFormsTest, InTheRunningProgramTheControlPanelLoadsANewScriptOnSave) {
  // The playout runs: the module's list is active, its script loaded.
  fModule->GetNotificationScripts()->SetActive(true);
  // The configured script must be loaded before the page is opened, so that a later load message
  // can only come from the save.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return LinesWith("Loaded notification script " + fFirst) == 1; }));
  auto page = NewPage(IControlPanelPageAdapter::IID, true);
  ASSERT_TRUE(page);
  WaitForRows(*page, 1);
  AnswerFileDialogs({fSecond});
  {
    test::TModalDriver driver([&](QWidget* w) {
      if (auto* form = dynamic_cast<TNotificationScriptConfigForm*>(w))
        QTest::mouseClick(form->btnOk, Qt::LeftButton);
      else
        w->close();
    });
    QTest::mouseClick(page->tbAdd, Qt::LeftButton);
  }
  ASSERT_EQ(page->GetConfigObjectList()->GetCount(), 2);
  // Confirming the dialog changes the page's list only; the running module has not loaded the
  // script yet.
  EXPECT_EQ(LinesWith("Loaded notification script " + fSecond), 0u);
  // SavePermanently is not called here: Save alone is enough to have the script loaded.
  page->Save();
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return LinesWith("Loaded notification script " + fSecond) == 1; }));
  // The test needs the implementing class for IsLoaded. The added script is item 1, behind the
  // configured one.
  auto* second = dynamic_cast<TNotificationScript*>(fModule->GetNotificationScripts()->GetListItem(1).get());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->IsLoaded());
}

TEST_F(ScriptConfigFormsTest, TheScriptDatabaseDialogEditsTheScriptFile) {
  TRef<TScriptDatabase> database = CreateObject<TScriptDatabase>(Inst());
  database->SetFilename(fFirst);
  // The cast goes through IScriptDatabase to choose which of the object's interfaces becomes the
  // IInterface handed to the form.
  TRef<IInterface> object(static_cast<IScriptDatabase*>(database.get()));
  std::unique_ptr<TBaseConfigForm> form(
      TBaseConfigForm::CreateConfigForm(FormClassOf<TScriptDatabaseConfigForm>(), nullptr, nullptr, object, Inst()));
  form->show();
  test::ProcessEvents();
  // The static_cast is right because the form was created from this very class two statements
  // earlier. The pointer only borrows; form keeps the ownership.
  auto* dialog = static_cast<TScriptDatabaseConfigForm*>(form.get());
  EXPECT_EQ(dialog->pcMain->tabText(0), "Script");
  EXPECT_EQ(dialog->pcMain->currentWidget(), dialog->tsScript);
  EXPECT_EQ(dialog->edFilename->text().toStdString(), fFirst);
  EXPECT_FALSE(dialog->btnSelectFile->icon().isNull());
  test::KeepReferenceImage(form->grab().toImage(), "ScriptDatabaseConfigForm");
  // The file dialog opens at the current file; a cancelled one changes nothing.
  AnswerFileDialogs({"", fSecond});
  QTest::mouseClick(dialog->btnSelectFile, Qt::LeftButton);
  ASSERT_EQ(fAsked.size(), 1u);
  EXPECT_EQ(fAsked[0].Title, "Select File");
  // Directory carries the full path of the current file and not just its folder.
  EXPECT_EQ(fAsked[0].Directory, fFirst);
  EXPECT_EQ(dialog->edFilename->text().toStdString(), fFirst);
  // Takes the second answer, and the edit field now shows the chosen file. The database itself is
  // checked only after OK.
  QTest::mouseClick(dialog->btnSelectFile, Qt::LeftButton);
  EXPECT_EQ(dialog->edFilename->text().toStdString(), fSecond);
  QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  EXPECT_EQ(database->GetFilename(), fSecond);
  // The ID is built from the file name, so choosing another file also changes the database's
  // identity.
  EXPECT_EQ(database->GetUniqueID(), "script:" + fSecond);
}

}  // namespace
}  // namespace tessaron
