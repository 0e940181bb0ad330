// The dialogs of the remotes, offscreen: the serial port choice, the remote
// list of remote actions, and a remote configured in the configuration
// utility's page that works at the next start.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTabWidget>

#include "../gui/GUITestSupport.h"
#include "configutility/ObjectListPages.h"
#include "gui/ListTreeView.h"
#include "remotes/BaseRemote.h"
#include "remotes/CoreRemoteModule.h"
#include "remotes/RemoteAction.h"
#include "remotes/RemoteConfigForms.h"
#include "remotes/RemoteTestSupport.h"
#include "remotes/SerialRemote.h"
#include "support/PseudoTerminal.h"

namespace tessaron::test {
namespace {

class IDialogRouter : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5B0A3E19-58C4-4F0C-A4E6-1E2C9B3F7D22}");
};

class TDialogRouter : public TBaseRemote, public virtual IDialogRouter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDialogRouter, .ID = "DialogRouter", .Description = "Router");
  using TBaseRemote::TBaseRemote;
};

class TDialogConsole : public TBaseRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDialogConsole, .ID = "DialogConsole", .Description = "Console");
  using TBaseRemote::TBaseRemote;
};

class TDialogRouterAction : public TBaseRemoteAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDialogRouterAction, .ID = "DialogRouterAction", .Description = "Router action");
  using TBaseRemoteAction::TBaseRemoteAction;

 protected:
  void DoExecute(int32_t, int32_t) override {}
};

// The family's dialog names its kind of remote before the common set-up.
class TDialogRouterActionForm : public TBaseRemoteActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDialogRouterActionForm, .ID = "TDialogRouterActionForm", .Description = "Router action");
  using TBaseRemoteActionConfigForm::TBaseRemoteActionConfigForm;

 protected:
  void FormCreate() override {
    RegisterInterfaceGUID<IDialogRouter>();
    fRemoteGUID = IDialogRouter::IID;
    TBaseRemoteActionConfigForm::FormCreate();
  }
};

class RemoteDialogsTest : public ::testing::Test {
 protected:
  void TearDown() override { fRemotes.Stop(); }
  template <class F>
  std::unique_ptr<F> NewForm(const TRef<IInterface>& iObject) {
    return std::unique_ptr<F>(static_cast<F*>(
        TBaseConfigForm::CreateConfigForm(FormClassOf<F>(), nullptr, nullptr, iObject, fRemotes.Data())));
  }
  template <class T>
  void Add() {
    fRemotes.Remotes()->Add(TRef<IInterface>(static_cast<IRemote*>(CreateObject<T>(fRemotes.Data()).get())));
  }
  static std::vector<std::string> Entries(QComboBox* iCombo) {
    std::vector<std::string> result;
    for (int i = 0; i < iCombo->count(); ++i) result.push_back(iCombo->itemText(i).toStdString());
    return result;
  }
  TRemoteInstance fRemotes;
};

TEST_F(RemoteDialogsTest, ARemoteActionOffersTheRemotesOfItsKindAndStoresTheirNumber) {
  fRemotes.Start({});
  TRef<TDialogRouterAction> action = CreateObject<TDialogRouterAction>(fRemotes.Data());
  TRef<IInterface> object(static_cast<IAction*>(action.get()));
  {  // No router: one entry, which stores 0.
    action->SetRemoteID(4);
    auto form = NewForm<TDialogRouterActionForm>(object);
    EXPECT_EQ(Entries(form->cbRemote), (std::vector<std::string>{"Default remote"}));
    form->OkClicked();
    EXPECT_EQ(action->GetRemoteID(), 0);
  }
  Add<TDialogRouter>();
  Add<TDialogConsole>();
  Add<TDialogRouter>();
  struct TCase {
    int32_t Stored;
    int Shown;
  } cases[] = {{0, 0}, {1, 1}, {5, 1}, {-3, 0}};
  for (const TCase& c : cases) {
    action->SetRemoteID(c.Stored);
    auto form = NewForm<TDialogRouterActionForm>(object);
    EXPECT_EQ(Entries(form->cbRemote), (std::vector<std::string>{"Remote 1", "Remote 2"}));
    EXPECT_EQ(form->cbRemote->currentIndex(), c.Shown) << c.Stored;
    if (c.Stored == 5) KeepReferenceImage(form->grab().toImage(), "remote_action_dialog");
  }
  auto form = NewForm<TDialogRouterActionForm>(object);
  form->cbRemote->setCurrentIndex(1);
  form->OkClicked();
  EXPECT_EQ(action->GetRemoteID(), 1);
}

TEST_F(RemoteDialogsTest, ASerialRemoteConfiguredInThePageIsStoredAndWorksAtTheNextStart) {
  TPseudoTerminal line3, line5;
  fRemotes.WriteConfig("serial", "[COM3]\r\nDevice=" + line3.Path() + "\r\n[COM5]\r\nDevice=" + line5.Path() + "\r\n");
  fRemotes.Start({ModuleOf<TCoreRemoteModule>()});
  {
    std::unique_ptr<TRemotesConfigPageForm> page(
        static_cast<TRemotesConfigPageForm*>(FormClassOf<TRemotesConfigPageForm>().Create(nullptr, fRemotes.Data())));
    std::vector<std::string> offered;
    int shown = -1;
    TModalDriver driver([&](QWidget* iModal) {
      auto* form = dynamic_cast<TBaseComPortRemoteConfigForm*>(iModal);
      ASSERT_NE(form, nullptr);
      offered = Entries(form->cbPort);
      shown = form->cbPort->currentIndex();
      form->cbPort->setCurrentIndex(form->cbPort->findText("COM5"));
      KeepReferenceImage(form->grab().toImage(), "serial_remote_dialog");
      form->OkClicked();
    });
    page->Add();
    EXPECT_EQ(driver.Count(), 1);
    // The configured lines (and any the machine has) are offered.
    EXPECT_NE(std::find(offered.begin(), offered.end(), "COM3"), offered.end());
    EXPECT_NE(std::find(offered.begin(), offered.end(), "COM5"), offered.end());
    // A new remote names no port: the first listed one is shown.
    EXPECT_EQ(shown, 0);
    ASSERT_EQ(page->GetConfigObjectList()->GetCount(), 1);
    // The view follows its list through the list's messages.
    ASSERT_TRUE(ProcessEventsUntil([&] { return page->GetTreeView()->Model().rowCount() == 1; }));
    KeepReferenceImage(page->grab().toImage(), "serial_remote_page");
    page->Save();
    page->SavePermanently();
  }
  TRef<IConfiguration> config = fRemotes.Data()->GetConfig();
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Type", ""), "Serial");
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Port", ""), "COM5");
  fRemotes.Stop();

  // The next start: the remote is loaded, activated with the list, and works.
  fRemotes.Start({ModuleOf<TCoreRemoteModule>()});
  ASSERT_EQ(fRemotes.Remotes()->GetCount(), 1);
  fRemotes.Remotes()->SetActive(true);
  EXPECT_TRUE(fRemotes.Remotes()->GetItem(0)->GetActive());
  TExecuteLog executed(fRemotes.Data());
  line5.Write("ON AIR\r");
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"ON AIR"}));
}

}  // namespace
}  // namespace tessaron::test
