// The bases of the own-database dialogs on a real library file: what a
// kind of connection has no use for is hidden, a running connection keeps
// its station, the settings go back to the connection, and the login and
// schema tools work on the typed settings.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest/QTest>
#include <filesystem>
#include <memory>

#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "db/SQLDBBackend.h"
#include "dbgui/DBConfigForms.h"
#include "dbgui/DBGUITestSupport.h"
#include "framework/StringsAdapter.h"

namespace tessaron::test {
namespace {

// A dialog of the library file for these tests: its back end and
// connection open the file the test names.
class TLibraryFileTestForm : public TBaseLocalDBConfigForm {
 public:
  // The dialog is created by its class with only an owner and an instance, so the path of the file
  // cannot come in here; it travels in the static gFile instead.
  TLibraryFileTestForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
      : TBaseLocalDBConfigForm(iOwner, iInstance) {
    fDBType = "lite";
  }
  static inline std::string gFile;

  // Lets the tests start the setup that the base runs on the form's own connection. The tests that
  // need a finished file before the dialog opens call the free function with a connection and a
  // dialect instead.
  void Setup() { CreateDatabaseSchema(); }

 protected:
  // The flag for a setup login is ignored: this form has a single way to open its file. gFile is
  // read on each call, so it must be set before a dialog tool connects.
  TRef<ISQLConnection> CreateFormConnection(bool) override {
    return TDBConnectionLite::CreateConnection(gFile, "FULL");
  }
  TRef<IDBBackend> CreateFormBackend(bool iSetupLogin) override {
    return TRef<IDBBackend>(CreateSQLDBBackend(fInstance, CreateFormConnection(iSetupLogin), {}).get());
  }
};

// Each test gets a folder, an instance and a connection of its own. SetUp only names the library
// file; a test that needs a schema in it creates it itself.
class DBConfigFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = NewGUITestInstance();
    TLibraryFileTestForm::gFile = (fDir.Path() / "library.qxdb").string();
    fConnection = CreateObject<TDBConnectionLite>(TRef<IInstanceData>(fInstance));
    fConnection->SetFilename(TLibraryFileTestForm::gFile);
  }
  void TearDown() override {
    // The dialog goes first, while the connection it edits and the instance still exist. The
    // connection is stopped before it is released, and fDir removes the folder only after all
    // that, when the fixture itself is destroyed.
    fForm.reset();
    fConnection->SetActive(false);
    fConnection = nullptr;
    fInstance = nullptr;
  }
  // Shows a new dialog on fConnection. The one before is deleted by the reset, so a pointer from
  // an earlier call must not be used afterwards.
  TLibraryFileTestForm* Open() {
    fForm.reset(TBaseConfigForm::CreateConfigForm(FormClassOf<TLibraryFileTestForm>(), nullptr, nullptr,
                                                  TRef<IInterface>(static_cast<IDBConnection*>(fConnection.get())),
                                                  TRef<IInstanceData>(fInstance)));
    fForm->show();
    ProcessEvents();
    return dynamic_cast<TLibraryFileTestForm*>(fForm.get());
  }
  // A click goes through the button's event handling, so a disabled button does not react as it
  // would to a direct call of its handler. The tests turn to the button's tab first where it sits
  // on one.
  static void Press(QPushButton* iButton) { QTest::mouseClick(iButton, Qt::LeftButton); }

  TTempDir fDir;
  TRef<TGUITestInstance> fInstance;
  TRef<TDBConnectionLite> fConnection;
  std::unique_ptr<TBaseConfigForm> fForm;
};

TEST_F(DBConfigFormsTest, ALibraryFileShowsNeitherLoginNorCacheButItsStorageRedirection) {
  TLibraryFileTestForm* form = Open();
  // isHidden asks for the widget's own flag. isVisible would also be false for a group that is
  // merely on a tab not in front, and so would prove nothing here.
  EXPECT_TRUE(form->gbDefaultLogin->isHidden());
  EXPECT_TRUE(form->gbPlaylistCache->isHidden());
  EXPECT_TRUE(form->pcMain->isTabVisible(form->pcMain->indexOf(form->tsStorageRedirection)));
  EXPECT_EQ(form->windowTitle().toStdString(), "PELLADO DB (local mode) Configuration");
  // The cache values keep to their ranges.
  EXPECT_EQ(form->edPlaylistCacheHours->minimum(), 0);
  EXPECT_EQ(form->edPlaylistCacheInterval->minimum(), 1);
  EXPECT_EQ(form->edPlaylistCacheInterval->maximum(), 32767);
  // The options as a check list of their captions.
  ASSERT_EQ(form->clbOptions->count(), 7);
  EXPECT_EQ(form->clbOptions->item(2)->checkState(), Qt::Checked);  // the database button in the playout window
  form->pcMain->setCurrentWidget(form->tsSettings);
  ProcessEvents();
  KeepReferenceImage(form->grab().toImage(), "LibraryFileConfigForm_Settings");
}

TEST_F(DBConfigFormsTest, ANewLibraryIsSetUpTestedAndItsSettingsSaved) {
  TLibraryFileTestForm* form = Open();
  // With no answers listed, the first button of each message is pressed, and the texts are
  // collected in the order of the steps below.
  TMessageAnswers answers;
  // Setup has to come first: it creates the schema that the login test and the upgrade check then
  // find, and fills in the database ID.
  form->Setup();
  const std::string id = form->edDatabaseID->text().toStdString();
  EXPECT_EQ(id.size(), 32u);
  form->pcMain->setCurrentWidget(form->tsConnection);
  Press(form->btnTestLogin);
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  Press(form->btnUpgradeCheck);
  EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"Setup completed successfully.", "Login OK.",
                                                         "Your database schema is up to date."}));
  form->pcMain->setCurrentWidget(form->tsAdvanced);
  form->edCustomCaption->setText("Library");
  form->edStation->setText("1");
  form->clbOptions->item(3)->setCheckState(Qt::Checked);
  Press(form->btnOk);
  EXPECT_EQ(fConnection->GetDatabaseID(), id);
  EXPECT_EQ(fConnection->GetCustomCaption(), "Library");
  EXPECT_TRUE(fConnection->GetOptions().Contains(dboUseExternalIDs));

  // A running connection keeps its station.
  fConnection->SetActiveSync();
  // The locked station fields below depend on a running connection, so the test ends here with the
  // connection's own message if it did not open.
  ASSERT_EQ(fConnection->GetState(), dsConnected) << fConnection->GetErrorMessage();
  form = Open();
  EXPECT_FALSE(form->edStation->isEnabled());
  EXPECT_FALSE(form->btnSelectStation->isEnabled());
}

TEST_F(DBConfigFormsTest, ASaveWithoutDatabaseIDFetchesItOrStaysOpen) {
  // The schema is created past the dialog, so the file has an ID while fConnection still has none.
  CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(TLibraryFileTestForm::gFile, "FULL"), TSQLDialect::SQLite);
  TLibraryFileTestForm* form = Open();
  {
    // Answers count from 0, so this presses the third button: the save is given up and the same
    // dialog can be used again below.
    TMessageAnswers answers({2});
    Press(form->btnOk);
    EXPECT_EQ(answers.fMessages.size(), 1u);
    EXPECT_TRUE(form->isVisible());
  }
  {
    TMessageAnswers answers({0});
    Press(form->btnOk);
    EXPECT_EQ(form->GetModalResult(), mrOk);
    EXPECT_EQ(fConnection->GetDatabaseID().size(), 32u);
  }
  // "No" saves the empty ID.
  fConnection->SetDatabaseID("");
  // The dialog is opened anew so that it loads the ID just emptied, not the one fetched before.
  form = Open();
  TMessageAnswers answers({1});
  Press(form->btnOk);
  EXPECT_EQ(form->GetModalResult(), mrOk);
  EXPECT_EQ(fConnection->GetDatabaseID(), "");
}

TEST_F(DBConfigFormsTest, ADatabaseWithoutStationsOffersToCreateTheDefaultOne) {
  CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(TLibraryFileTestForm::gFile, "FULL"), TSQLDialect::SQLite);
  // A new schema brings a station with it; it is deleted to reach the empty case.
  TDBConnectionLite::CreateConnection(TLibraryFileTestForm::gFile, "FULL")
      ->PrepareStatement("DELETE FROM stations")
      ->ExecuteUpdatePrepared();
  TLibraryFileTestForm* form = Open();
  std::vector<std::string> offered;
  // The one object serves both dialogs: the question gets answer 0, and the selection that follows
  // goes to the callback, which must close it or the click below would not return.
  TMessageAnswers answers({0}, [&](QWidget* iModal) {
    auto* select = dynamic_cast<TSelectSingleItemForm*>(iModal);
    ASSERT_TRUE(select);
    EXPECT_EQ(select->windowTitle().toStdString(), "Select Station");
    for (int i = 0; i < select->lbItems->count(); ++i)
      offered.push_back(select->lbItems->item(i)->text().toStdString());
    EXPECT_TRUE(select->btnOk->isEnabled());
    KeepReferenceImage(select->grab().toImage(), "SelectSingleItemForm_Station");
    QTest::mouseClick(select->btnOk, Qt::LeftButton);
  });
  form->pcMain->setCurrentWidget(form->tsSettings);
  Press(form->btnSelectStation);
  EXPECT_EQ(answers.fMessages,
            (std::vector<std::string>{"There are currently no stations defined. Do you want to create one?"}));
  ASSERT_EQ(offered.size(), 1u);
  // An entry reads "id=name": from "1=Default" the part before the sign, "1", is what the station
  // field must receive.
  const std::string id = offered[0].substr(0, offered[0].find('='));
  EXPECT_EQ(offered[0], id + "=Default");
  EXPECT_EQ(form->edStation->text().toStdString(), id);
}

TEST_F(DBConfigFormsTest, RedirectionsAreEditedBeforeAndAfterTheStoragesAreRetrieved) {
  TRef<ISQLConnection> connection = TDBConnectionLite::CreateConnection(TLibraryFileTestForm::gFile, "FULL");
  const std::string id = CreateDatabaseSchema(*connection, TSQLDialect::SQLite);
  connection = nullptr;
  // With the ID set, OK at the end saves without asking for one; no message answers are prepared
  // in this test.
  fConnection->SetDatabaseID(id);
  TRef<IStrings> overrides(new TStringsAdapter());
  overrides->Add("3=/mnt/mirror/music");
  overrides->Add("7=/mnt/mirror/jingles");
  fConnection->SetOverrideLocations(overrides);
  TLibraryFileTestForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsStorageRedirection);
  ASSERT_EQ(form->vstStorages->topLevelItemCount(), 2);
  EXPECT_EQ(form->vstStorages->topLevelItem(1)->text(1).toStdString(), "/mnt/mirror/jingles");
  // Without the storages only the redirections there are can be edited:
  // the second gets a new folder, the first none (it ends).
  const auto redirect = [&](int iRow, const std::string& iFolder) {
    // The driver must exist before the edit dialog opens, because the call below returns only once
    // that dialog is closed.
    TModalDriver driver([&](QWidget* iModal) {
      auto* edit = dynamic_cast<TDBDBStorageOverrideEditForm*>(iModal);
      ASSERT_TRUE(edit);
      edit->SetOverrideLocation(iFolder);
      QTest::mouseClick(edit->btnOk, Qt::LeftButton);
    });
    form->vstStorages->setCurrentItem(form->vstStorages->topLevelItem(iRow));
    form->vstStoragesColumnDblClick();
  };
  // The lower row goes first: ending the redirection in row 0 removes that row and would move this
  // one up.
  redirect(1, "/mnt/local/jingles");
  redirect(0, "");
  ASSERT_EQ(form->vstStorages->topLevelItemCount(), 1);
  EXPECT_EQ(form->vstStorages->topLevelItem(0)->text(0).toStdString(), "7");
  // Retrieved, the rows are the database's storages by name.
  TDBConnectionLite::CreateConnection(TLibraryFileTestForm::gFile, "FULL")
      ->PrepareStatement("INSERT INTO storages (name, defaultLocation) VALUES ('Music', '/srv/music/')")
      ->ExecuteUpdatePrepared();
  Press(form->btnStorageRetrieve);
  ASSERT_EQ(form->vstStorages->topLevelItemCount(), 1);
  // The first column held the ID "7" before; now it holds the storage's name. The redirection of 7
  // has no storage in this database and so no row.
  EXPECT_EQ(form->vstStorages->topLevelItem(0)->text(0).toStdString(), "Music");
  KeepReferenceImage(form->grab().toImage(), "LibraryFileConfigForm_StorageRedirection");
  // Cancel leaves the connection's redirections; OK writes the edited ones.
  form->CancelClicked();
  EXPECT_EQ(fConnection->GetOverrideLocations()->GetCount(), 2);
  form = Open();
  // The new dialog starts again from the two saved redirections, so this ends that of storage 3,
  // and 7 keeps its mirror folder, not the local one cancelled above.
  redirect(0, "");
  form->OkClicked();
  TRef<IStrings> saved = fConnection->GetOverrideLocations();
  ASSERT_EQ(saved->GetCount(), 1);
  EXPECT_EQ(saved->GetValue("7"), "/mnt/mirror/jingles");
}

}  // namespace
}  // namespace tessaron::test
