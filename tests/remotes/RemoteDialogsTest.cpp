// The dialogs of the remotes, offscreen: the serial port choice, the remote
// list of remote actions, and a remote configured in the configuration
// utility's page that works at the next start.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "../gui/GUITestSupport.h"
#include "configutility/ObjectListPages.h"
#include "gui/ListTreeView.h"
#include "remotes/BaseRemote.h"
#include "remotes/CoreRemoteModule.h"
#include "remotes/HotkeyRemote.h"
#include "remotes/MidiRemote.h"
#include "remotes/RemoteAction.h"
#include "remotes/RemoteConfigForms.h"
#include "remotes/RemoteTestSupport.h"
#include "remotes/SerialRemote.h"
#include "support/PseudoTerminal.h"

namespace tessaron::test {
namespace {

// Drives the configuration dialogs without a user: a test builds a form around an object or opens
// it through the page, sets its widgets, calls OkClicked and then reads the object or the stored
// configuration. This interface and the classes after it form a small family of remote, action and
// dialog for the remote number choice. Forms that open modally are handled by a TModalDriver,
// which has to exist before the call that opens them. The later tests edit the command tables of
// the hotkey and MIDI remotes.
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
    // The base set-up fills cbRemote with the remotes of the kind in fRemoteGUID, so both lines
    // have to precede it.
    RegisterInterfaceGUID<IDialogRouter>();
    fRemoteGUID = IDialogRouter::IID;
    TBaseRemoteActionConfigForm::FormCreate();
  }
};

class RemoteDialogsTest : public ::testing::Test {
 protected:
  void TearDown() override { fRemotes.Stop(); }
  // Creates the form through its registered class, as the program does. It gets no parent, so the
  // returned pointer is its sole owner.
  template <class F>
  std::unique_ptr<F> NewForm(const TRef<IInterface>& iObject) {
    return std::unique_ptr<F>(static_cast<F*>(
        TBaseConfigForm::CreateConfigForm(FormClassOf<F>(), nullptr, nullptr, iObject, fRemotes.Data())));
  }
  template <class T>
  void Add() {
    // The new object's reference is a temporary. From the end of this line on, the list keeps the
    // remote alive.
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
    // A number that no remote has is not kept: OK replaces the 4 by the index of the one entry, 0.
    action->SetRemoteID(4);
    auto form = NewForm<TDialogRouterActionForm>(object);
    EXPECT_EQ(Entries(form->cbRemote), (std::vector<std::string>{"Default remote"}));
    form->OkClicked();
    EXPECT_EQ(action->GetRemoteID(), 0);
  }
  Add<TDialogRouter>();
  Add<TDialogConsole>();
  Add<TDialogRouter>();
  // A stored number outside the list is drawn to its nearest end: 5 shows the second of two
  // routers, -3 the first. The console between them is neither offered nor counted.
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
  // Two pseudo terminals stand in for serial lines, so the test can write to the far end of the
  // port that the remote opens.
  fRemotes.WriteConfig("serial", "[COM3]\r\nDevice=" + line3.Path() + "\r\n[COM5]\r\nDevice=" + line5.Path() + "\r\n");
  fRemotes.Start({ModuleOf<TCoreRemoteModule>()});
  {
    std::unique_ptr<TRemotesConfigPageForm> page(
        static_cast<TRemotesConfigPageForm*>(FormClassOf<TRemotesConfigPageForm>().Create(nullptr, fRemotes.Data())));
    std::vector<std::string> offered;
    int shown = -1;
    // Runs while AddItem below is waiting in the modal dialog. What it sees is copied out and
    // checked after the dialog has closed.
    TModalDriver driver([&](QWidget* iModal) {
      auto* form = dynamic_cast<TBaseComPortRemoteConfigForm*>(iModal);
      ASSERT_NE(form, nullptr);
      offered = Entries(form->cbPort);
      shown = form->cbPort->currentIndex();
      // Found by its text, because the machine's own ports may be in the list too and shift the
      // index.
      form->cbPort->setCurrentIndex(form->cbPort->findText("COM5"));
      KeepReferenceImage(form->grab().toImage(), "serial_remote_dialog");
      form->OkClicked();
    });
    // The page's add menu offers every remote class; the serial one is taken.
    const TFactoryClassList& classes = page->GetAddClasses();
    auto serial = std::find_if(classes.begin(), classes.end(), [](const auto& c) { return c->GetClassID() == "Serial"; });
    ASSERT_NE(serial, classes.end());
    page->AddItem((*serial)->CreateInstance(fRemotes.Data()));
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
    // The list is written into the configuration first and the configuration is made permanent
    // after it. The page is gone before the restart below, which has to rely on what was stored.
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
  // The carriage return ends the command and is not part of it.
  line5.Write("ON AIR\r");
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"ON AIR"}));
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

class RemoteTableDialogsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    fRemotes.Stop();
    SetMidiSystem(nullptr);
  }
  template <class F>
  std::unique_ptr<F> NewForm(const TRef<IInterface>& iObject) {
    return std::unique_ptr<F>(static_cast<F*>(
        TBaseConfigForm::CreateConfigForm(FormClassOf<F>(), nullptr, nullptr, iObject, fRemotes.Data())));
  }
  // The first column, top to bottom. The command is in column 1, in an editable combo box set as
  // the cell's widget.
  static std::vector<std::string> Keys(const TCommandTableView* iView) {
    std::vector<std::string> keys;
    for (int row = 0; row < iView->rowCount(); ++row) keys.push_back(iView->item(row, 0)->text().toStdString());
    return keys;
  }
  TRemoteInstance fRemotes;
};

TEST_F(RemoteTableDialogsTest, TheHotkeyDialogAddsAShortcutOnceAndSavesTheTable) {
  // 16500 is 4074 hexadecimal: the Ctrl flag 4000 plus key code 74, F5.
  fRemotes.WriteConfig("remote", "[Remote0]\r\nType=Hotkeys\r\nKey0=16500\r\nAction0=PLAYER 0-0 START\r\n");
  fRemotes.Start({ModuleOf<TCoreRemoteModule>()});
  TRef<IRemote> remote = fRemotes.Remotes()->GetItem(0);
  auto form = NewForm<TBaseHotkeyRemoteConfigForm>(TRef<IInterface>(remote));
  EXPECT_EQ(Keys(form->lvHotkeys), (std::vector<std::string>{"Ctrl+F5"}));
  {  // No key entered: said so.
    std::string said;
    // AddClicked opens a message box and does not return until it is closed, so the driver that
    // reads and closes it is made first.
    TModalDriver driver([&](QWidget* iModal) {
      said = MessageOf(iModal);
      PressMessageButton(iModal, 0);
    });
    form->AddClicked();
    EXPECT_EQ(said, "Select a key first.");
  }
  // This shortcut is in the table already, so no row is added and the existing one becomes
  // current.
  form->hkHotkey->setKeySequence(QKeySequence(Qt::CTRL | Qt::Key_F5));
  form->AddClicked();
  EXPECT_EQ(form->lvHotkeys->rowCount(), 1);
  EXPECT_EQ(form->lvHotkeys->currentRow(), 0);
  form->hkHotkey->setKeySequence(QKeySequence(Qt::SHIFT | Qt::ALT | Qt::Key_A));
  form->AddClicked();
  EXPECT_EQ(Keys(form->lvHotkeys), (std::vector<std::string>{"Ctrl+F5", "Shift+Alt+A"}));
  qobject_cast<QComboBox*>(form->lvHotkeys->cellWidget(1, 1))->setEditText("PFL PLAY");
  // Shift with a digit or punctuation key, typed into the editor: Qt names
  // the character ("!", "?"), the table keeps Shift and the key.
  for (const auto& [key, text] : {std::pair{Qt::Key_Exclam, "Shift+1"}, std::pair{Qt::Key_Question, "Shift+/"}}) {
    // The editor collects successive keys into one sequence, so the shortcut of the previous round
    // has to be cleared first.
    form->hkHotkey->clear();
    form->hkHotkey->setFocus();
    QTest::keyClick(form->hkHotkey, key, Qt::ShiftModifier);
    ASSERT_FALSE(form->hkHotkey->keySequence().isEmpty()) << text;
    form->AddClicked();
    EXPECT_EQ(Keys(form->lvHotkeys).back(), text);
  }
  EXPECT_EQ(form->lvHotkeys->rowCount(), 4);
  KeepReferenceImage(form->grab().toImage(), "hotkey_dialog");
  form->OkClicked();
  // Saved in row order. The two rows without a command are kept with an empty one, and their keys
  // are stored as 31 for "1" and BF for "/", not as the typed characters.
  EXPECT_EQ(CommandTableOf(Supports<IBaseHotkeyRemote>(remote)->GetShortcuts()),
            (TCommandTable{{"PLAYER 0-0 START", scCtrl | 0x74},
                           {"PFL PLAY", scShift | scAlt | 0x41},
                           {"", scShift | 0x31},
                           {"", scShift | 0xBF}}));
}

// A MIDI system with a changeable list of inputs that opens whatever device number it is given. It
// keeps the message handler of the latest OpenInput, through which a test plays messages, and
// drops the state handler. The input it returns does nothing.
class TListedMidiSystem : public IMidiSystem {
 public:
  std::vector<std::string> InputDevices() override { return fInputs; }
  std::vector<std::string> OutputDevices() override { return {}; }
  std::unique_ptr<IMidiInput> OpenInput(int32_t, TMessageHandler iOnMessage, TStateHandler) override {
    fOnMessage = std::move(iOnMessage);
    return std::make_unique<IMidiInput>();
  }
  std::unique_ptr<IMidiOutput> OpenOutput(int32_t, int32_t& oError) override {
    oError = 2;
    return nullptr;
  }
  TMessageHandler fOnMessage;
  std::vector<std::string> fInputs = {"Desk", "Pads"};
};

TEST_F(RemoteTableDialogsTest, TheMidiDialogOnAMachineWithoutPortsKeepsTheStoredPort) {
  TListedMidiSystem midi;
  midi.fInputs.clear();
  SetMidiSystem(&midi);
  fRemotes.WriteConfig("remote", "[Remote0]\r\nType=MIDI\r\nDevice=5\r\nMessage0=0090BC80\r\nAction0=GO\r\n");
  fRemotes.Start({ModuleOf<TWindowsMidiModule>()});
  TRef<IRemote> remote = fRemotes.Remotes()->GetItem(0);
  auto form = NewForm<TMidiRemoteConfigForm>(TRef<IInterface>(remote));
  // With an empty list nothing can be selected. OK must then leave the stored 5 alone and not
  // write the index -1.
  EXPECT_EQ(form->cbDevice->currentIndex(), -1);
  EXPECT_FALSE(form->cbCapture->isEnabled());
  form->OkClicked();
  TRef<IMidiRemote> midiRemote = Supports<IMidiRemote>(remote);
  EXPECT_EQ(midiRemote->GetDevice(), 5);
  EXPECT_EQ(CommandTableOf(midiRemote->GetEvents()), (TCommandTable{{"GO", 0x0090BC80u}}));
}

TEST_F(RemoteTableDialogsTest, TheMidiDialogShowsPatternsCapturesAndAddsThem) {
  TListedMidiSystem midi;
  SetMidiSystem(&midi);
  fRemotes.WriteConfig("remote", "[Remote0]\r\nType=MIDI\r\nDevice=5\r\nMessage0=0090BC80\r\nAction0=GO\r\n"
                                 "Message1=00B00590\r\nAction1=FADE $DATA2\r\n");
  fRemotes.Start({ModuleOf<TWindowsMidiModule>()});
  TRef<IRemote> remote = fRemotes.Remotes()->GetItem(0);
  auto form = NewForm<TMidiRemoteConfigForm>(TRef<IInterface>(remote));
  // A device beyond the list shows the last one.
  EXPECT_EQ(form->cbDevice->currentIndex(), 1);
  EXPECT_EQ(Keys(form->lvMessages), (std::vector<std::string>{"90, 3C, *", "B0,  5, >10"}));
  // Status and data fields are still empty, so there is no pattern to add.
  EXPECT_FALSE(form->btnAdd->isEnabled());
  // Capturing makes the dialog open an input of its own. The remote has not been activated in this
  // test, so the handler checked next is the dialog's.
  form->cbCapture->setChecked(true);
  ASSERT_TRUE(midi.fOnMessage);
  midi.fOnMessage(TMidiMessage{0x90, 0x3C, 0x7F, {}});
  // The captured values reach the fields through the event loop, so events have to be processed
  // before they can be read.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->edData2->text() == "7F"; }));
  EXPECT_EQ(form->edStatus->text(), "90");
  EXPECT_EQ(form->edData1->text(), "3C");
  EXPECT_TRUE(form->btnAdd->isEnabled());
  // With '*' the second data byte plays no part, so its field is locked. The 7F stays in it and is
  // used again once '<' is chosen below.
  form->cbModifier->setCurrentText("*");
  EXPECT_FALSE(form->edData2->isEnabled());
  form->AddClicked();  // the same pattern: its row is selected
  EXPECT_EQ(form->lvMessages->rowCount(), 2);
  EXPECT_EQ(form->lvMessages->currentRow(), 0);
  form->cbModifier->setCurrentText("<");
  form->AddClicked();
  EXPECT_EQ(Keys(form->lvMessages).back(), "90, 3C, <7F");
  KeepReferenceImage(form->grab().toImage(), "midi_dialog");
  // Row 1 is the FADE entry. Its deletion moves the new pattern up behind GO.
  form->lvMessages->SelectRow(1);
  form->lvMessages->DeleteSelectedRow();
  form->OkClicked();
  TRef<IMidiRemote> midiRemote = Supports<IMidiRemote>(remote);
  // Unlike with an empty list, OK stores the shown device here: the 5 becomes 1.
  EXPECT_EQ(midiRemote->GetDevice(), 1);
  // "3C, <7F" is stored as BC7F: the flag for '<' is on the first data byte, the second holds the
  // plain limit. No command was entered for it, so its text is empty.
  EXPECT_EQ(CommandTableOf(midiRemote->GetEvents()), (TCommandTable{{"GO", 0x0090BC80u}, {"", 0x0090BC7Fu}}));
}

}  // namespace
}  // namespace tessaron::test
