// The network client connection's dialog, offscreen: it is the dialog of
// such a connection, loads and saves host and port, keeps the port for text
// that is no number and refuses a number that is no port; its checks ask a
// real server on the loopback address.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>

#include "db/DBClient.h"
#include "db/DBNetworkTestSupport.h"
#include "dbgui/DBClientConfigForm.h"
#include "dbgui/DBGUITestSupport.h"
#include "model/Factory.h"

namespace tessaron::test {
namespace {

TEST(DBClientConfigFormTest, HostAndPortAreEditedBesideTheLogin) {
  TRef<TGUITestInstance> instance = NewGUITestInstance();
  TRef<IInstanceData> inst(instance);
  std::string reason;
  std::unique_ptr<TTestDatabase> database = TTestDatabase::Create(TDBKind::SQLite, reason);
  ASSERT_TRUE(database) << reason;
  TDBNetworkAccess server(inst, *database);
  TRef<TDBClientDatabase> client = CreateObject<TDBClientDatabase>(inst);
  client->SetHost("127.0.0.1");
  client->SetPort(server.Port());
  client->SetUser("level5");
  client->SetPassword("secret");
  TRef<IInterface> object(static_cast<IDBClientDatabase*>(client.get()));
  // The client's dialog wins over the general one of its base.
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TDBClientDatabaseConfigForm>(object), 2);
  const auto open = [&] {
    std::unique_ptr<TBaseConfigForm> form(TBaseConfigForm::CreateConfigForm(
        FormClassOf<TDBClientDatabaseConfigForm>(), nullptr, nullptr, object, inst));
    form->show();
    ProcessEvents();
    return form;
  };
  {
    std::unique_ptr<TBaseConfigForm> form = open();
    auto* dialog = static_cast<TDBClientDatabaseConfigForm*>(form.get());
    EXPECT_EQ(dialog->gbDatabaseServer->title(), "Database Server");
    EXPECT_EQ(dialog->edHost->text(), "127.0.0.1");
    EXPECT_EQ(dialog->edPort->text().toStdString(), std::to_string(server.Port()));
    dialog->pcMain->setCurrentWidget(dialog->tsConnection);
    ProcessEvents();
    KeepReferenceImage(form->grab().toImage(), "DBClientDatabaseConfigForm");
    // Saving without a database ID fetches it from the server ("Yes").
    TMessageAnswers answers({0});
    dialog->OkClicked();
    ProcessEvents();
    EXPECT_EQ(answers.fMessages.size(), 1u);
  }
  EXPECT_EQ(client->GetDatabaseID(), database->Scalar("SELECT value FROM config WHERE name = 'dbid'"));
  EXPECT_FALSE(client->GetDatabaseID().empty());
  {
    // Text that is no number keeps the port.
    std::unique_ptr<TBaseConfigForm> form = open();
    auto* dialog = static_cast<TDBClientDatabaseConfigForm*>(form.get());
    dialog->edHost->setText("studio-server");
    dialog->edPort->setText("no number");
    dialog->OkClicked();
  }
  EXPECT_EQ(client->GetHost(), "studio-server");
  EXPECT_EQ(client->GetPort(), server.Port());
  {
    // A number that is no port is refused; the dialog stays open.
    std::unique_ptr<TBaseConfigForm> form = open();
    auto* dialog = static_cast<TDBClientDatabaseConfigForm*>(form.get());
    dialog->edPort->setText("70000");
    {
      TMessageAnswers answers;
      dialog->OkClicked();
      ProcessEvents();
      EXPECT_EQ(answers.fMessages.size(), 1u);
    }
    EXPECT_EQ(client->GetPort(), server.Port());
    dialog->edPort->setText("9000");
    dialog->OkClicked();
  }
  EXPECT_EQ(client->GetPort(), 9000);
}

}  // namespace
}  // namespace tessaron::test
