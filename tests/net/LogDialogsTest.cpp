// The log interfaces' dialogs offscreen: each kind's dialog shows its
// object's settings, writes back what the user changed, and is the one the
// factory picks for the object; a picture of each is kept for review.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest/QTest>

#include "../gui/GUITestSupport.h"
#include "framework/StringsAdapter.h"
#include "net/DatabaseLogInterface.h"
#include "net/FileLogInterface.h"
#include "net/HTTPLogInterfaces.h"
#include "net/ActionConfigForms.h"
#include "net/LogConfigForms.h"
#include <QComboBox>
#include <QPlainTextEdit>
#include "net/RESTConfigForms.h"
#include "net/RESTPlugins.h"
#include "net/RESTRemote.h"
#include <QPushButton>
#include "net/LogTestSupport.h"
#include "net/StreamingLogInterfaces.h"

namespace tessaron::test {
namespace {

// Configures real log, remote and action objects through their dialogs and checks both directions:
// the object's settings in the controls, and the edited controls back in the object. A test sets
// up an object, passes it as an IInterface to NewForm, reads and edits the form's public controls,
// and calls OkClicked before it asks the object's getters again. Log objects come from Make and
// are also held by the fixture until TearDown. The forms belong to the tests' own pointers, so
// they are gone before the instance is released. Keep has to run while a form still shows the
// state its picture is meant to have.
class LogDialogsTest : public LogFixture {
 protected:
  template <class F>
  std::unique_ptr<F> NewForm(const TRef<IInterface>& iObject) {
    // The cast is unchecked: it relies on CreateConfigForm making the very class that FormClassOf
    // names. The caller owns the form.
    return std::unique_ptr<F>(
        static_cast<F*>(TBaseConfigForm::CreateConfigForm(FormClassOf<F>(), nullptr, nullptr, iObject, Inst())));
  }
  static void Keep(QWidget* iForm, const std::string& iName) {
    // The form is shown and its events handled before the grab, so that the picture and the sizes
    // checked below come from a finished layout.
    iForm->show();
    ProcessEvents();
    KeepReferenceImage(iForm->grab().toImage(), iName);
    // Fits a 1366x768 screen.
    EXPECT_LE(iForm->width(), 1366) << iName;
    EXPECT_LE(iForm->height(), 768) << iName;
  }
  template <class T>
  static TRef<IInterface> AsObject(const TRef<T>& iLog) {
    // Going through ILogInterface names one path to IInterface; a direct conversion would be
    // ambiguous for a class that inherits it through several interfaces.
    return TRef<IInterface>(static_cast<ILogInterface*>(iLog.get()));
  }
};

TEST_F(LogDialogsTest, TheFileDialogShowsAndStoresItsSettingsAndTheFilters) {
  TRef<TFileLogInterface> log = Make<TFileLogInterface>();
  log->SetFilename("/var/log/radio/plays-%Y%M%D.log");
  log->SetStartFormat("%h:%m%t%a - %b");
  log->SetIncludeItemTypes(TPlaylistItemTypes{pitMusic, pitNews});
  auto form = NewForm<TFileLogInterfaceConfigForm>(AsObject(log));
  EXPECT_EQ(form->windowTitle().toStdString(), "Configure Logging");
  EXPECT_EQ(form->edFilename->text().toStdString(), "/var/log/radio/plays-%Y%M%D.log");
  EXPECT_EQ(form->edStartFormat->text().toStdString(), "%h:%m%t%a - %b");
  // The rows of the list follow the item types' numeric values, so a type's number serves as its
  // row.
  EXPECT_EQ(form->clbIncludeItemTypes->item(int(pitMusic))->checkState(), Qt::Checked);
  EXPECT_EQ(form->clbIncludeItemTypes->item(int(pitVoice))->checkState(), Qt::Unchecked);
  // One region: no "Regions" page.
  EXPECT_EQ(form->pcMain->count(), 2);
  Keep(form.get(), "log-file-dialog");
  // "..." picks the file: the chosen name goes into the edit.
  ASSERT_NE(form->btnSelectDir, nullptr);
  EXPECT_FALSE(form->btnSelectDir->icon().isNull());
  const std::string chosen = Temp("plays.log");
  bool asked = false;
  {
    // The file dialog is modal and the click below returns only after it closes, so the driver
    // that answers it must exist beforehand. Other windows are passed over, and the flag proves
    // that the file dialog really came up.
    TModalDriver driver([&](QWidget* iWindow) {
      if (!iWindow->inherits("QFileDialog")) return;
      asked = true;
      EXPECT_TRUE(AnswerFileDialog(iWindow, chosen));
    });
    QTest::mouseClick(form->btnSelectDir, Qt::LeftButton);
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(form->edFilename->text().toStdString(), chosen);
  form->cbOverwrite->setChecked(true);
  form->edStopFormat->setText("%b stopped");
  form->clbIncludeItemTypes->item(int(pitVoice))->setCheckState(Qt::Checked);
  form->OkClicked();
  EXPECT_TRUE(log->GetOverwrite());
  EXPECT_EQ(log->GetFilename(), chosen);
  EXPECT_EQ(log->GetStopFormat(), "%b stopped");
  // Music and news were set before the dialog opened and voice was ticked in it: the result is all
  // three, so OK keeps the ticks the user left alone.
  EXPECT_EQ(log->GetIncludeItemTypes(), (TPlaylistItemTypes{pitMusic, pitVoice, pitNews}));
  // With no page for the regions, OK must leave them at their default rather than store an empty
  // set.
  EXPECT_EQ(log->GetRegions(), DefaultLogRegions());
}

TEST_F(LogDialogsTest, TheSQLDialogMasksNothingButStoresTheStatements) {
  TRef<TDatabaseLogInterface> log = Make<TDatabaseLogInterface>();
  log->SetURL("DriverID=SQLite;Database=/tmp/log.db");
  log->SetStartStatement("INSERT INTO plays VALUES (%b, %a)");
  auto form = NewForm<TDatabaseLogInterfaceConfigForm>(AsObject(log));
  EXPECT_EQ(form->edURL->text().toStdString(), "DriverID=SQLite;Database=/tmp/log.db");
  Keep(form.get(), "log-sql-dialog");
  form->edStopStatement->setText("UPDATE plays SET seconds = %e");
  form->OkClicked();
  EXPECT_EQ(log->GetStopStatement(), "UPDATE plays SET seconds = %e");
}

// The edit shows every password as "***". On OK a value still reading "***" is replaced by the
// stored password of the same key, and any other text is taken as typed.
TEST_F(LogDialogsTest, TheSQLDialogHidesTheConnectionsPasswordsAndKeepsThem) {
  // The second password is quoted because it holds a ";", which otherwise ends a setting. The mask
  // has to cover the whole quoted value; cutting at the first ";" would show its tail.
  const std::string stored = "DriverID=PG;Server=db;User_Name=log;Password=hunter2;PWD=\"a;b\"";
  struct TCase {
    const char* Name;
    std::string Typed;  // "" leaves the text as shown
    std::string Stored;
  };
  const TCase cases[] = {
      {"unchanged", "", stored},
      {"server changed", "DriverID=PG;Server=other;User_Name=log;Password=***;PWD=***",
       "DriverID=PG;Server=other;User_Name=log;Password=hunter2;PWD=\"a;b\""},
      {"password typed anew", "DriverID=PG;Server=db;User_Name=log;Password=new;PWD=***",
       "DriverID=PG;Server=db;User_Name=log;Password=new;PWD=\"a;b\""},
  };
  // Each case gets a fresh log and form, so no stored password carries over from the case before.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TDatabaseLogInterface> log = Make<TDatabaseLogInterface>();
    log->SetURL(stored);
    auto form = NewForm<TDatabaseLogInterfaceConfigForm>(AsObject(log));
    EXPECT_EQ(form->edURL->text().toStdString(), "DriverID=PG;Server=db;User_Name=log;Password=***;PWD=***");
    // In the first case nothing is typed, which shows that OK alone doesn't store the mask in
    // place of the passwords.
    if (!c.Typed.empty()) form->edURL->setText(QString::fromStdString(c.Typed));
    form->OkClicked();
    EXPECT_EQ(log->GetURL(), c.Stored);
  }
}

TEST_F(LogDialogsTest, TheWebDialogEditsParametersLoginAndScope) {
  TRef<THTTPPostLogInterface> log = Make<THTTPPostLogInterface>();
  log->SetBaseURL("https://stats.example/played");
  TRef<IStrings> parameters = MakeRef<TStringsAdapter>();
  parameters->Add("title=%b");
  log->SetParameters(parameters);
  log->SetPassword("secret");
  auto form = NewForm<THTTPLogInterfaceConfigForm>(AsObject(log));
  EXPECT_EQ(form->edPassword->echoMode(), QLineEdit::Password);
  // A parameter is kept as "name=value" and split at the "=" into two cells: "title=%b" has
  // "title" in column 0.
  EXPECT_EQ(form->vleParameters->item(0, 0)->text().toStdString(), "title");
  EXPECT_EQ(form->clbScope->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(form->clbScope->item(1)->checkState(), Qt::Unchecked);
  Keep(form.get(), "log-web-dialog");
  // Row 1 is the row after the only parameter. The table ignores setItem for a row it doesn't
  // have, so the dialog must offer a spare one. The table takes ownership of the new cells.
  form->vleParameters->setItem(1, 0, new QTableWidgetItem("artist"));
  form->vleParameters->setItem(1, 1, new QTableWidgetItem("%a"));
  form->clbScope->item(1)->setCheckState(Qt::Checked);
  form->edUser->setText("station");
  form->OkClicked();
  TRef<IStrings> stored = log->GetParameters();
  ASSERT_EQ(stored->GetCount(), 2);
  EXPECT_EQ(stored->GetItem(0), "title=%b");
  EXPECT_EQ(stored->GetItem(1), "artist=%a");
  // The second scope entry stands for logging on stop; ticking it is what turns this on.
  EXPECT_TRUE(log->GetOnStop());
  EXPECT_EQ(log->GetUser(), "station");
  // The password wasn't touched in the dialog and must survive OK.
  EXPECT_EQ(log->GetPassword(), "secret");
}

TEST_F(LogDialogsTest, StreamTitleDialogsAndWhichOneEachKindGets) {
  TRef<TIcecast2LogInterface> icecast = Make<TIcecast2LogInterface>();
  icecast->SetURL("http://stream.example:8000");
  icecast->SetMount("live");
  icecast->SetTitleUpdateDelay(12);
  TRef<TShoutcastLogInterface> shoutcast = Make<TShoutcastLogInterface>();
  // The answer is a rank: the Icecast2 form gives its own object 2 where the general streaming
  // form gives 1, so the special form stands above the general one. A Shoutcast log gets 1 from
  // the general form, and 0 means that a form doesn't fit the object at all.
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TIcecast2LogInterfaceConfigForm>(AsObject(icecast)), 2);
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TBaseStreamingLogInterfaceConfigForm>(AsObject(icecast)), 1);
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TBaseStreamingLogInterfaceConfigForm>(AsObject(shoutcast)), 1);
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TFileLogInterfaceConfigForm>(AsObject(shoutcast)), 0);
  auto form = NewForm<TIcecast2LogInterfaceConfigForm>(AsObject(icecast));
  EXPECT_EQ(form->edMount->text().toStdString(), "live");
  EXPECT_EQ(form->udTitleUpdateDelay->value(), 12);
  Keep(form.get(), "log-icecast-dialog");
  // Beyond the most the delay can be.
  form->udTitleUpdateDelay->setValue(5000);
  form->OkClicked();
  // The 5000 entered is cut to the limit of 3600 instead of being refused or stored as it is.
  EXPECT_EQ(icecast->GetTitleUpdateDelay(), 3600);
  auto plain = NewForm<TBaseStreamingLogInterfaceConfigForm>(AsObject(shoutcast));
  Keep(plain.get(), "log-shoutcast-dialog");
}

TEST_F(LogDialogsTest, TheRESTDialogKeepsDigestsOfPasswordsNeverThePasswords) {
  TRef<TRESTRemote> remote = CreateObject<TRESTRemote>(Inst());
  remote->SetEnabledPlugins({"GeneralRead"});
  // The digest is made from the name and the password together, so the expected values below must
  // be built with the matching name.
  remote->SetUserAccounts({{"studio", HashRESTPassword("studio", "old")}});
  remote->SetPort(9400);
  TRef<IInterface> object(static_cast<IRemote*>(remote.get()));
  auto form = NewForm<TRESTRemoteConfigForm>(object);
  EXPECT_EQ(form->windowTitle().toStdString(), "Configure REST Remote");
  EXPECT_EQ(form->edPort->text().toStdString(), "9400");
  ASSERT_EQ(form->vstUserAccounts->count(), 1);
  // An account is listed, but the test has selected none, so there is nothing to delete yet.
  EXPECT_FALSE(form->btnDelete->isEnabled());
  for (QPushButton* button : {form->btnAdd, form->btnPassword, form->btnDelete}) EXPECT_FALSE(button->icon().isNull());
  Keep(form.get(), "rest-remote-dialog");
  // An existing name keeps its digest.
  EXPECT_FALSE(form->AddAccount("studio", "other"));
  EXPECT_TRUE(form->AddAccount("news", "n3ws"));
  // Adding a name that exists is refused, so this is the way to give "studio" a new digest.
  form->ChangePassword("studio", "new");
  form->edPort->setText("9500");
  form->cbAnonymousAccess->setChecked(true);
  form->OkClicked();
  EXPECT_EQ(remote->GetPort(), 9500);
  EXPECT_TRUE(remote->GetAnonymousAccess());
  // The order counts too: the changed account stays in its place and the new one follows it.
  EXPECT_EQ(remote->GetUserAccounts(),
            (std::vector<std::pair<std::string, std::string>>{{"studio", HashRESTPassword("studio", "new")},
                                                              {"news", HashRESTPassword("news", "n3ws")}}));
  // The dialog for one account: OK only with a name.
  TRESTEditUserAccountForm account(nullptr, true);
  EXPECT_FALSE(account.btnOk->isEnabled());
  account.SetUser("x");
  EXPECT_TRUE(account.btnOk->isEnabled());
  EXPECT_EQ(account.edPassword1->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(account.btnOk->icon().isNull());
  EXPECT_FALSE(account.btnCancel->icon().isNull());
  account.show();
  ProcessEvents();
  KeepReferenceImage(account.grab().toImage(), "rest-user-dialog");
}

TEST_F(LogDialogsTest, TheEmailAndRESTActionDialogsStoreTheirSettings) {
  TRef<TSendEmailAction> mail = CreateObject<TSendEmailAction>(Inst());
  mail->SetRecipient("ops@example.org");
  auto mailForm = NewForm<TSendEmailActionConfigForm>(TRef<IInterface>(static_cast<IAction*>(mail.get())));
  EXPECT_EQ(mailForm->edRecipient->text().toStdString(), "ops@example.org");
  Keep(mailForm.get(), "email-action-dialog");
  mailForm->edSubject->setText("Silence");
  mailForm->memBody->setPlainText("Line one\nLine two");
  mailForm->OkClicked();
  EXPECT_EQ(mail->GetSubject(), "Silence");
  EXPECT_EQ(mail->GetBody(), "Line one\nLine two");
  TRef<TRESTExecuteCommandAction> rest = CreateObject<TRESTExecuteCommandAction>(Inst());
  auto restForm = NewForm<TRESTExecuteCommandActionConfigForm>(TRef<IInterface>(static_cast<IAction*>(rest.get())));
  // The test sets no port, so this is the action's default.
  EXPECT_EQ(restForm->edPort->text().toStdString(), "9300");
  EXPECT_EQ(restForm->edPassword->echoMode(), QLineEdit::Password);
  Keep(restForm.get(), "rest-action-dialog");
  restForm->edHostname->setText("studio2");
  // Text that is no number leaves the port at 9300, while the host name and the command from the
  // same OK are stored.
  restForm->edPort->setText("not a port");
  // The command is free text in an editable box and needn't be one of its entries.
  restForm->cbCommand->setEditText("PLAYER 1-1 START");
  restForm->OkClicked();
  EXPECT_EQ(rest->GetHostname(), "studio2");
  EXPECT_EQ(rest->GetPort(), 9300);
  EXPECT_EQ(rest->GetCommand(), "PLAYER 1-1 START");
}

}  // namespace
}  // namespace tessaron::test
