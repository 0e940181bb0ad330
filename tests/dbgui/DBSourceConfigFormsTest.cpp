// The item sources' dialogs, offscreen with typed text and clicks: the
// dialog the score picks for each source, what it loads, what OK writes
// back, the name pattern shown resolved as it is typed, and the modules
// registering the dialogs once the GUI installed them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QtTest/QTest>
#include <memory>

#include "db/DBModules.h"
#include "db/sources/FolderDatabase.h"
#include "db/sources/MediaLibraryDatabase.h"
#include "db/sources/SQLItemDatabase.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBSourceConfigForms.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"

namespace tessaron::test {
namespace {

// Checks the dialogs by a common path: fill a source object, ask for the dialog's score, open it
// on the object, retype some fields, press OK and read the source again. Fields left alone are
// compared too in some tests, so a dialog that overwrites them would be noticed. The last test
// opens no dialog and looks at which form classes the factory knows before and after the modules
// are initialised.
class DBSourceConfigFormsTest : public ::testing::Test {
 protected:
  void SetUp() override { fInstance = NewGUITestInstance(); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }
  // The form class is named by the template argument, but the result is the base type. Callers
  // cast it back to the class they asked for.
  template <class Form>
  std::unique_ptr<TBaseConfigForm> Open(const TRef<IInterface>& iObject) {
    std::unique_ptr<TBaseConfigForm> form(
        TBaseConfigForm::CreateConfigForm(FormClassOf<Form>(), nullptr, nullptr, iObject, Inst()));
    form->show();
    ProcessEvents();
    return form;
  }
  static void Retype(QLineEdit* iEdit, const std::string& iText) {
    // With everything selected, the first key replaces the old text. Typing key by key also lets
    // the dialog react as it would to a user.
    iEdit->selectAll();
    QTest::keyClicks(iEdit, QString::fromStdString(iText));
  }

  TRef<TGUITestInstance> fInstance;
};

TEST_F(DBSourceConfigFormsTest, TheFolderSourceEditsItsFolderAndOptions) {
  TRef<TOnTheFlyDatabase> source = CreateObject<TOnTheFlyDatabase>(Inst());
  source->SetDirectory("/srv/music");
  // The two options start with opposite values and both are clicked below, so each must end up
  // reversed: cached off, re-scan on.
  source->SetCached(true);
  source->SetAutoRescan(false);
  TRef<IInterface> object(static_cast<IOnTheFlyDatabase*>(source.get()));
  // A score above 0 means that the dialog can edit the object and 0 that it cannot, so the second
  // line makes sure the media library's dialog turns a folder down.
  EXPECT_GT(TBaseConfigForm::SupportsObjectOf<TOnTheFlyDatabaseConfigForm>(object), 0);
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TiTunesDatabaseConfigForm>(object), 0);
  std::unique_ptr<TBaseConfigForm> form = Open<TOnTheFlyDatabaseConfigForm>(object);
  auto* dialog = static_cast<TOnTheFlyDatabaseConfigForm*>(form.get());
  EXPECT_EQ(dialog->pcMain->tabText(0), "Settings");
  EXPECT_EQ(dialog->gbFolder->title(), "Folder");
  EXPECT_EQ(dialog->edDirectory->text(), "/srv/music");
  EXPECT_TRUE(dialog->cbCached->isChecked());
  EXPECT_FALSE(dialog->cbAutoRescan->isChecked());
  EXPECT_EQ(dialog->cbAutoRescan->text(), "Automatically re-scan at startup");
  KeepReferenceImage(form->grab().toImage(), "OnTheFlyDatabaseConfigForm");
  Retype(dialog->edDirectory, "/srv/jingles");
  QTest::mouseClick(dialog->cbCached, Qt::LeftButton, {}, QPoint(6, dialog->cbCached->height() / 2));
  QTest::mouseClick(dialog->cbAutoRescan, Qt::LeftButton, {}, QPoint(6, dialog->cbAutoRescan->height() / 2));
  // The handler is called directly. The source is read only after it, as this is the step that
  // writes the fields back.
  dialog->OkClicked();
  EXPECT_EQ(source->GetDirectory(), "/srv/jingles");
  EXPECT_FALSE(source->GetCached());
  EXPECT_TRUE(source->GetAutoRescan());
}

TEST_F(DBSourceConfigFormsTest, TheMediaLibraryShowsItsPatternResolvedWhileTyped) {
  // The clock is fixed at 17 May 2024, 07:30, before the dialog opens, so the resolved pattern and
  // the picture do not change from run to run.
  TVirtualClockScope clock(1000000, EncodeDateTime(2024, 5, 17, 7, 30, 0, 0));
  TRef<TiTunesDatabase> source = CreateObject<TiTunesDatabase>(Inst());
  source->SetFilename("/home/m/library.xml");
  source->SetSubstPathFrom("D:\\Music");
  source->SetSubstPathTo("/srv/music");
  source->SetPlaylistPattern("Hour-%Y-%M-%D-%h");
  TRef<IInterface> object(static_cast<IiTunesDatabase*>(source.get()));
  EXPECT_GT(TBaseConfigForm::SupportsObjectOf<TiTunesDatabaseConfigForm>(object), 0);
  std::unique_ptr<TBaseConfigForm> form = Open<TiTunesDatabaseConfigForm>(object);
  auto* dialog = static_cast<TiTunesDatabaseConfigForm*>(form.get());
  EXPECT_EQ(dialog->gbFile->title(), "iTunes Music Library.xml File");
  EXPECT_EQ(dialog->edFilename->text(), "/home/m/library.xml");
  EXPECT_EQ(dialog->edSubstPathFrom->text(), "D:\\Music");
  EXPECT_EQ(dialog->edSubstPathTo->text(), "/srv/music");
  EXPECT_EQ(dialog->edPlaylistPattern->text(), "Hour-%Y-%M-%D-%h");
  const QString first = dialog->lblResolved->text();
  EXPECT_FALSE(first.isEmpty());
  // No percent sign may be left, which shows that all four placeholders were replaced without
  // tying the test to the exact format.
  EXPECT_FALSE(first.contains('%')) << first.toStdString();
  KeepReferenceImage(form->grab().toImage(), "iTunesDatabaseConfigForm");
  Retype(dialog->edPlaylistPattern, "Fixed name");
  // The label has already followed the typing before OK. A pattern without placeholders resolves
  // to itself.
  EXPECT_EQ(dialog->lblResolved->text(), "Fixed name");
  Retype(dialog->edSubstPathTo, "/mnt/nas");
  dialog->OkClicked();
  EXPECT_EQ(source->GetPlaylistPattern(), "Fixed name");
  EXPECT_EQ(source->GetSubstPathTo(), "/mnt/nas");
  // The file name was not touched and must come through OK unchanged.
  EXPECT_EQ(source->GetFilename(), "/home/m/library.xml");
}

TEST_F(DBSourceConfigFormsTest, TheSQLSourceKeepsEachConnectionValueApart) {
  TRef<TSAM4Database> source = CreateObject<TSAM4Database>(Inst());
  // The five values all differ, so a field loaded from or written to the wrong place would show
  // up.
  source->fProtocol = "PG";
  source->fHost = "db.example";
  source->fDatabase = "songs";
  source->fUser = "sam";
  source->fPassword = "pw";
  TRef<IInterface> object(static_cast<IConfigurableSQLDatabase*>(source.get()));
  EXPECT_GT(TBaseConfigForm::SupportsObjectOf<TSQLItemDatabaseConfigForm>(object), 0);
  std::unique_ptr<TBaseConfigForm> form = Open<TSQLItemDatabaseConfigForm>(object);
  auto* dialog = static_cast<TSQLItemDatabaseConfigForm*>(form.get());
  EXPECT_EQ(dialog->pcMain->tabText(0), "Database Connection");
  // findText() returns -1 for a missing entry, so this proves that the protocol is one of the
  // offered choices and not just text in the box.
  EXPECT_GE(dialog->cbProtocol->findText("PG"), 0);
  EXPECT_EQ(dialog->cbProtocol->currentText(), "PG");
  EXPECT_EQ(dialog->edHost->text(), "db.example");
  EXPECT_EQ(dialog->edPassword->echoMode(), QLineEdit::Password);
  KeepReferenceImage(form->grab().toImage(), "SQLItemDatabaseConfigForm");
  // Text that would break a pasted connection text stays one value.
  Retype(dialog->edPassword, "a\";Database=\"other");
  // The database gets a value of its own. If the password were taken apart at its quotes and
  // semicolon, "other" could turn up here instead of "music".
  Retype(dialog->edDatabase, "music");
  dialog->OkClicked();
  EXPECT_EQ(source->fPassword, "a\";Database=\"other");
  EXPECT_EQ(source->fDatabase, "music");
  EXPECT_EQ(source->fHost, "db.example");
}

TEST_F(DBSourceConfigFormsTest, TheSourceModulesRegisterTheDialogsOnceInstalled) {
  // The SQL module keeps what was installed (installing again replaces it).
  struct TRemove {
    // The registration is static and would outlast this test. The destructor clears it however the
    // test body is left.
    ~TRemove() { TMiscDatabasesModule::SetFormRegistration({}); }
  } remove;
  // Installing must come before the modules are initialised, since they register the dialogs from
  // what was installed.
  InstallDBSourceConfigForms();
  TRef<IFactory> factory = fInstance->GetFactory();
  const auto registered = [&] {
    std::vector<std::string> ids;
    // Only the three dialogs in question are kept, so other config forms known to the factory do
    // not disturb the comparison. The order is the factory's own.
    for (auto& c : factory->GetClasses(IConfigFormAdapter::IID))
      if (c->GetClassID() == "TOnTheFlyDatabaseConfigForm" || c->GetClassID() == "TiTunesDatabaseConfigForm" ||
          c->GetClassID() == "TBaseConfigurableZeosDatabaseConfigForm")
        ids.push_back(c->GetClassID());
    return ids;
  };
  // Installing alone puts none of these dialogs into the factory; they appear once the modules
  // below are initialised.
  EXPECT_EQ(registered(), std::vector<std::string>{});
  CreateObject<TMiscDatabasesModule>(Inst())->Initialize();
  CreateObject<TSQLDatabasesModule>(Inst())->Initialize();
  EXPECT_EQ(registered(), (std::vector<std::string>{"TOnTheFlyDatabaseConfigForm", "TiTunesDatabaseConfigForm",
                                                    "TBaseConfigurableZeosDatabaseConfigForm"}));
}

}  // namespace
}  // namespace tessaron::test
