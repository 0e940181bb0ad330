// The database server's window, offscreen against a real server on the
// loopback address: a new slot is disabled and serves nothing until "Enable
// server" is ticked; the port box refuses what is no port; the log shows the
// server's lines with their offset from UTC; the pages are kept as pictures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QtTest/QTest>
#include <QAction>
#include <QItemSelectionModel>

#include "gui/ListTreeView.h"

#include "db/DBNetworkTestSupport.h"
#include "db/DBServer.h"
#include "db/DBTestSupport.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBServerWindow.h"
#include "framework/Base64.h"

namespace tessaron::test {
namespace {

// Builds a chain in which each part uses the one before it: a SQLite database, a connection, a
// server slot with two accounts, and the window showing that slot. One test follows the slot from
// disabled to listening and back, and uses a real client to produce log lines. The other edits the
// first account through its own dialog and compares what the slot's user holds afterwards. Both
// rely on the order in which the accounts are added.
class DBServerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = NewGUITestInstance();
    std::string reason;
    fDatabase = TTestDatabase::Create(TDBKind::SQLite, reason);
    ASSERT_TRUE(fDatabase) << reason;
    fConnection = CreateObject<TServedTestConnection>(Inst(), fDatabase->Definition());
    fSlot = CreateObject<TDBServerSlot>(Inst(), TRef<IDBConnection>(fConnection));
    TDBServerSlotOptions options;
    options.BindAddress = "127.0.0.1";
    fSlot->SetServerOptions(options);
    // Port 0 leaves the choice of a free port to the system, so the tests read the real one from
    // GetListeningPort().
    fSlot->SetPort(0);
    // "studio" comes first and is item 0 of the list, "newsroom" is item 1. The tests address the
    // accounts by these positions.
    for (const char* login : {"studio", "newsroom"}) {
      TRef<TDBServerUser> user = CreateObject<TDBServerUser>(Inst());
      user->SetLogin(login);
      user->SetDescription(std::string(login) == "studio" ? "Studio A" : "");
      user->SetPassword("secret");
      user->SetUserLevel(std::string(login) == "studio" ? ulDJ : ulReadOnly);
      fSlot->GetUsers()->Add(TRef<IInterface>(user));
    }
    // Being active is not enough to open the port: the listening port stays 0 until the slot is
    // enabled as well.
    fSlot->SetActive(true);
  }
  void TearDown() override {
    // Everything is released in the reverse order of its creation: the window shows the slot, the
    // slot uses the connection, and the connection was made from the database.
    fForm.reset();
    // A failed ASSERT in the set-up still leads here, and then the slot may never have been
    // created.
    if (fSlot) fSlot->SetActive(false);
    fSlot = nullptr;
    fConnection = nullptr;
    fDatabase.reset();
    fInstance = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }
  // The returned pointer stays owned by fForm. Opening again destroys the earlier window.
  TDBServerMainForm* Open() {
    // The slot is handed over in the callback during creation, so the window has it before it is
    // shown.
    fForm.reset(static_cast<TDBServerMainForm*>(FormClassOf<TDBServerMainForm>().Create(
        nullptr, Inst(), [&](TBaseInstanceForm* iForm) { static_cast<TDBServerMainForm*>(iForm)->SetSlot(fSlot); })));
    fForm->show();
    ProcessEvents();
    return fForm.get();
  }

  TRef<TGUITestInstance> fInstance;
  std::unique_ptr<TTestDatabase> fDatabase;
  TRef<TServedTestConnection> fConnection;
  TRef<TDBServerSlot> fSlot;
  std::unique_ptr<TDBServerMainForm> fForm;
};

TEST_F(DBServerWindowTest, EnablingTheServerOpensThePortAndTheLogShowsItsLines) {
  TDBServerMainForm* form = Open();
  EXPECT_EQ(form->windowTitle().toStdString(), "PELLADO DB Server - " + fConnection->GetCaption());
  EXPECT_EQ(form->cbEnabled->text(), "Enable server");
  EXPECT_EQ(form->gbServerSettings->title(), "Server Settings");
  EXPECT_EQ(form->pcMain->tabText(0), "General");
  EXPECT_EQ(form->pcMain->tabText(1), "Users");
  EXPECT_EQ(form->pcMain->tabText(2), "Log");
  // A new slot serves nothing until the box is ticked.
  EXPECT_FALSE(form->cbEnabled->isChecked());
  EXPECT_EQ(fSlot->GetListeningPort(), 0);
  // The click goes 6 pixels from the left edge at half height, onto the box itself. The centre of
  // a wide check box can lie outside the area that reacts.
  QTest::mouseClick(form->cbEnabled, Qt::LeftButton, {}, QPoint(6, form->cbEnabled->height() / 2));
  ProcessEvents();
  ASSERT_TRUE(fSlot->GetEnabled());
  const uint16_t port = fSlot->GetListeningPort();
  ASSERT_NE(port, 0);
  // A request of an account reaches the log, which the memo shows.
  TRef<TDBClientBackend> client = CreateObject<TDBClientBackend>(
      Inst(), TDBBackendOptions{}, "http://127.0.0.1:" + std::to_string(port) + "/db", "studio", "secret");
  EXPECT_EQ(client->GetUserLevel(), ulDJ);
  const std::string started = "Server started on port " + std::to_string(port);
  // The log reaches the memo while events are processed, so the loop runs until the request's line
  // appears. It gives up after 200 rounds, and the expectations below then print the memo.
  for (int i = 0; i < 200 && form->mmLog->toPlainText().toStdString().find("/db/permissions/") == std::string::npos;
       ++i)
    ProcessEvents();
  const std::string memo = form->mmLog->toPlainText().toStdString();
  EXPECT_NE(memo.find(started), std::string::npos) << memo;
  EXPECT_NE(memo.find("\"studio\""), std::string::npos) << memo;
  // The accounts are listed; one removed on the page goes from the slot at once.
  TBaseListTreeView* accounts = form->fUsersPage->GetTreeView();
  ASSERT_EQ(accounts->model()->rowCount(), 2);
  // Row 1 is "newsroom". It is made both the current and the selected row before the page's
  // actions are updated.
  accounts->setCurrentIndex(accounts->model()->index(1, 0));
  accounts->selectionModel()->select(accounts->model()->index(1, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Triggering a disabled action does nothing, so the actions are brought in line with the new
  // selection first.
  form->fUsersPage->UpdateActions();
  {
    TMessageAnswers answers({0});
    form->fUsersPage->acRemove->trigger();
    ProcessEvents();
    EXPECT_EQ(answers.fMessages.size(), 1u);
  }
  EXPECT_EQ(fSlot->GetUsers()->GetCount(), 1);
  EXPECT_EQ(fSlot->GetUsers()->GetItem(0)->GetLogin(), "studio");
  // The port box keeps the port for what is no port.
  form->edSlotPort->setText("not a port");
  // Setting the text moves no focus, so the exit handler is called by hand. The box goes back to
  // 0, the configured port, not to the port the server is listening on.
  form->edSlotPortExit();
  EXPECT_EQ(form->edSlotPort->text().toStdString(), "0");
  // Each page is brought to the front before its picture is taken. The tab's text completes the
  // file name, as in "DBServerMainForm_General".
  for (int index = 0; index < form->pcMain->count(); ++index) {
    form->pcMain->setCurrentIndex(index);
    ProcessEvents();
    KeepReferenceImage(form->grab().toImage(), "DBServerMainForm_" + form->pcMain->tabText(index).toStdString());
  }
  // Unticked, the port closes again.
  QTest::mouseClick(form->cbEnabled, Qt::LeftButton, {}, QPoint(6, form->cbEnabled->height() / 2));
  ProcessEvents();
  EXPECT_EQ(fSlot->GetListeningPort(), 0);
}

TEST_F(DBServerWindowTest, TheAccountFormKeepsTheDigestUnlessANewPasswordIsTyped) {
  TRef<IDBServerUser> user = fSlot->GetUsers()->GetItem(0);
  // What the account returns is the stored digest, kept here to compare with after OK.
  const std::string digest = user->GetPassword();
  std::unique_ptr<TBaseConfigForm> form(TBaseConfigForm::CreateConfigForm(
      FormClassOf<TDBServerUserConfigForm>(), nullptr, nullptr, TRef<IInterface>(user), Inst()));
  auto* account = static_cast<TDBServerUserConfigForm*>(form.get());
  form->show();
  ProcessEvents();
  EXPECT_EQ(account->edLogin->text(), "studio");
  // The box starts empty instead of showing anything stored, and an empty box at OK means that the
  // password stays as it is.
  EXPECT_TRUE(account->edPassword->text().isEmpty());
  EXPECT_EQ(account->cbUserLevel->count(), 6);
  // The entries are in the order of the level values, so the index can be compared with the enum
  // directly.
  EXPECT_EQ(account->cbUserLevel->currentIndex(), int(ulDJ));
  KeepReferenceImage(form->grab().toImage(), "DBServerUserConfigForm");
  account->edDescription->setText("Studio B");
  account->OkClicked();
  // Only the description was edited, so the digest must be the same string as before.
  EXPECT_EQ(user->GetPassword(), digest);
  EXPECT_EQ(user->GetDescription(), "Studio B");
  // "Generate random" writes eight digits, stored as their digest.
  std::unique_ptr<TBaseConfigForm> again(TBaseConfigForm::CreateConfigForm(
      FormClassOf<TDBServerUserConfigForm>(), nullptr, nullptr, TRef<IInterface>(user), Inst()));
  auto* second = static_cast<TDBServerUserConfigForm*>(again.get());
  second->btnGenerateRandomClick();
  // The clear text has to be read before OK, since the account gives back only a digest
  // afterwards. Authenticate() then proves that the digest belongs to these eight digits.
  const std::string password = second->edPassword->text().toStdString();
  EXPECT_EQ(password.size(), 8u);
  second->OkClicked();
  EXPECT_TRUE(user->Authenticate("studio", password));
}

}  // namespace
}  // namespace tessaron::test
