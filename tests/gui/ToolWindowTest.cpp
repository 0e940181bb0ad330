/*
 * Tests what the base class gives to tool windows: commands by remote ID, common settings, storage
 * and the settings dialog. Two small window classes, one with capabilities and one without, record
 * the commands they run, so a test can tell which window acted. A command passes from the remote
 * controller through the event queue to the windows, and one acts on it if it has the capability,
 * a matching remote ID and a parent widget. The last test combines these rules: it keeps several
 * copies of one stored window alive and expects one of them to act.
 */
#include "gui/ToolWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "framework/BaseMessage.h"
#include "framework/ConfigStringList.h"

namespace tessaron {
namespace {

// Every command any clock window ran, in order.
std::vector<std::string> gClockRuns;

// A window that takes commands and hides itself; it records the commands.
class TClockWindow : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TClockWindow, .ID = "TestClock", .Description = "Clock");
  // These two capabilities let the window take commands and add AutoHide and RemoteID to its
  // stored settings.
  TESSARON_TOOL_WINDOW_CAPABILITIES(twcAutoHide, twcExecuteCommand)
  using TBaseToolWindowForm::TBaseToolWindowForm;
  std::vector<std::string> fCommands;

 protected:
  // Recorded twice: fCommands tells what this window ran, while gClockRuns also catches runs by
  // copies that a test holds no pointer to.
  void DoExecuteCommand(const std::string& iCommand) override {
    fCommands.push_back(iCommand);
    gClockRuns.push_back(iCommand);
  }
};

// The screen objects page: edits a copy of the running program's tool windows.
TRef<IConfigObjectList> gLiveToolWindows;

// The form is created with an owner and an instance alone, so it takes the live list from
// gLiveToolWindows, which has to be set before the page is made.
class TScreenObjectsPage : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TScreenObjectsPage, .ID = "TestScreenObjectsPage", .Description = "Screen objects");
  TScreenObjectsPage(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
      : TConfigObjectListConfigPageForm(iOwner, iInstance) {
    SetLiveList(gLiveToolWindows);
    // The same section and prefix that the tests write, so the page's store is the entries
    // ScreenObject0 and on.
    SetStore("screenobjects", "ScreenObject");
  }
  static std::string GetPath() { return "GUI\\Custom Screen Objects"; }
};

// A window without capabilities.
class TPlainWindow : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlainWindow, .ID = "TestPlain", .Description = "Plain");
  using TBaseToolWindowForm::TBaseToolWindowForm;
  std::vector<std::string> fCommands;

 protected:
  void DoExecuteCommand(const std::string& iCommand) override { fCommands.push_back(iCommand); }
};

class ToolWindowTest : public ::testing::Test {
 protected:
  // The list is global and outlives a test, so runs of an earlier test would otherwise be counted.
  void SetUp() override { gClockRuns.clear(); }
  // Releases the global reference before the fixture's instance goes, as the windows in the list
  // were made on it.
  void TearDown() override { gLiveToolWindows = nullptr; }
  // Windows act only where they are placed.
  QWidget desktop;
  TRef<test::TGUIConfigTestInstance> instance = test::NewGUIConfigTestInstance();
  TRef<IInstanceData> inst{instance.get()};

  template <class T>
  std::unique_ptr<T> NewWindow() {
    // The caller owns the window. It has no parent yet and so does not count as placed; a test
    // that expects commands to run must give it one.
    return std::unique_ptr<T>(static_cast<T*>(FormClassOf<T>().Create(nullptr, inst)));
  }
  // Keeps the order of the values, so comparing the result checks the order of the keys as well as
  // their names.
  std::vector<std::string> Keys(const TRef<IConfigValues>& iValues) {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < iValues->GetCount(); ++i) keys.push_back(iValues->GetName(i));
    return keys;
  }
};

TEST_F(ToolWindowTest, CommandsWithTheRemoteIDReachTheWindow) {
  auto clock = NewWindow<TClockWindow>();
  auto plain = NewWindow<TPlainWindow>();
  clock->SetRemoteID("CLOCK1");
  // Both windows share the ID, so what keeps the plain one silent is its missing capability.
  plain->SetRemoteID("CLOCK1");
  auto clockID = NewWindow<TClockWindow>();  // no remote ID: takes nothing
  for (TBaseToolWindowForm* window : {(TBaseToolWindowForm*)clock.get(), (TBaseToolWindowForm*)plain.get(),
                                      (TBaseToolWindowForm*)clockID.get()})
    window->setParent(&desktop);
  EXPECT_TRUE(clock->IsPlaced());
  TRef<IRemoteController> remotes = inst->GetRemoteController();
  // The first two reach the window: the ID is matched without regard to case, and extra blanks
  // after it are dropped. The others do not: a longer ID that merely begins the same, an ID with
  // no command, and an ID that is not the first word.
  for (const char* command : {"CLOCK1 TEXT Hello", "clock1   PRESS", "CLOCK12 PRESS", "CLOCK1", "OTHER CLOCK1 X"})
    remotes->ExecuteCommand(command);
  // Serves as an end mark: commands arrive in order, so once LAST is recorded the earlier ones
  // have been dealt with, and a missing one was really refused.
  remotes->ExecuteCommand("CLOCK1 LAST");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !clock->fCommands.empty() && clock->fCommands.back() == "LAST"; }));
  EXPECT_EQ(clock->fCommands, (std::vector<std::string>{"TEXT Hello", "PRESS", "LAST"}));
  EXPECT_TRUE(plain->fCommands.empty());
  EXPECT_TRUE(clockID->fCommands.empty());
  // The remote ID and one blank alone deliver an empty command.
  TRef<TBaseMessage> message = MakeRef<TBaseMessage>(TObjectID(0), "EXECUTE", TVariantArray{TVariant("CLOCK1 ")});
  // Handed over directly, so the result can be checked without processing events.
  clock->ProcessMessage(TRef<IBaseMessage>(message.get()));
  EXPECT_EQ(clock->fCommands.back(), "");
}

TEST_F(ToolWindowTest, CommonSettingsFollowTheCapabilities) {
  auto plain = NewWindow<TPlainWindow>();
  EXPECT_EQ(Keys(plain->GetConfig()), (std::vector<std::string>{"Align", "BorderWidth", "BorderColor"}));
  auto clock = NewWindow<TClockWindow>();
  clock->SetRemoteID("C");
  clock->SetAutoHide(true);
  clock->SetBorderWidth(3);
  clock->SetAlign(TToolWindowAlign::Bottom);
  TRef<IConfigValues> values = clock->GetConfig();
  // The settings that depend on capabilities come after the three common ones; the plain window
  // above has just those three.
  EXPECT_EQ(Keys(values), (std::vector<std::string>{"Align", "BorderWidth", "BorderColor", "AutoHide", "RemoteID"}));
  EXPECT_EQ(values->ReadString("Align", ""), "Bottom");

  auto other = NewWindow<TClockWindow>();
  other->SetConfig(values);
  EXPECT_EQ(other->GetAlign(), TToolWindowAlign::Bottom);
  EXPECT_EQ(other->GetBorderWidth(), 3);
  EXPECT_TRUE(other->GetAutoHide());
  EXPECT_EQ(other->GetRemoteID(), "C");
  // An unknown alignment leaves the window where it is; missing keys keep values.
  TRef<IConfigValues> odd(new TConfigStringList());
  // "Left" is not an alignment the window knows, and BorderWidth is absent, so both must stay as
  // the previous SetConfig left them.
  odd->WriteString("Align", "Left");
  other->SetConfig(odd);
  EXPECT_EQ(other->GetAlign(), TToolWindowAlign::Bottom);
  EXPECT_EQ(other->GetBorderWidth(), 3);
  // A border of 0 leaves no frame.
  other->SetBorderWidth(0);
  other->resize(100, 40);
  other->show();
  // Lets the layout run, so that pnlMain has its final geometry when it is compared with the whole
  // window.
  test::ProcessEvents();
  EXPECT_EQ(other->pnlMain->geometry(), other->rect());
}

TEST_F(ToolWindowTest, WrappersAreMadeByClassIDAndStoredWithTheWindowsValues) {
  RegisterToolWindowClass<TClockWindow>(instance->GetFactory());
  TFactoryClassList classes = instance->GetFactory()->GetClasses(IToolWindow::IID);
  ASSERT_EQ(classes.size(), 1u);
  // The class makes windows through CreateInstance alone; the call with parameters throws even
  // when the parameter list is empty.
  EXPECT_THROW(classes[0]->CreateInstanceWithParameters(inst, {}), Exception);
  TRef<IToolWindow> window = Supports<IToolWindow>(classes[0]->CreateInstance(inst));
  ASSERT_TRUE(window);
  ASSERT_NE(dynamic_cast<TClockWindow*>(window->GetForm()), nullptr);
  window->GetForm()->SetRemoteID("CLOCK9");
  EXPECT_EQ(window->GetCaption(), "Clock");

  TRef<TToolWindowList> list = CreatePassiveList<TToolWindowList>(inst);
  list->Add(TRef<IInterface>(window.get()));
  TRef<IConfigValuesList> config = list->GetConfig();
  instance->GetConfig()->WriteMultiSectionValues("screenobjects", "ScreenObject", config);
  // Type holds the class ID, which is what lets the second list create the right window when it
  // reads the entry back.
  EXPECT_EQ(instance->GetConfig()->ReadString("screenobjects", "ScreenObject0", "Type", ""), "TestClock");
  EXPECT_EQ(instance->GetConfig()->ReadString("screenobjects", "ScreenObject0", "RemoteID", ""), "CLOCK9");

  TRef<TToolWindowList> loaded = CreatePassiveList<TToolWindowList>(inst);
  loaded->SetConfig(instance->GetConfig()->ReadMultiSectionValues("screenobjects", "ScreenObject"));
  ASSERT_EQ(loaded->GetCount(), 1);
  TRef<IToolWindow> again = Supports<IToolWindow>(loaded->GetListItem(0));
  EXPECT_EQ(again->GetForm()->GetRemoteID(), "CLOCK9");
}

TEST_F(ToolWindowTest, TheDialogShowsAndWritesTheCommonSettings) {
  auto plain = NewWindow<TPlainWindow>();
  std::unique_ptr<TBaseConfigForm> form(plain->GetConfigForm(nullptr));
  auto* dialog = static_cast<TBaseToolWindowConfigForm*>(form.get());
  EXPECT_EQ(dialog->windowTitle(), "Plain");
  // isHidden is asked because the dialog is never shown: isVisible would be false for every
  // control, while isHidden tells that this one was hidden on purpose.
  EXPECT_TRUE(dialog->gbRemoteControl->isHidden());
  EXPECT_FALSE(dialog->cbAutoHide->isEnabled());
  // Index 1 is the bottom position, as the check of GetAlign after OK shows.
  dialog->cbPosition->setCurrentIndex(1);
  dialog->udBorderWidth->setValue(5);
  dialog->OkClicked();
  EXPECT_EQ(dialog->GetModalResult(), mrOk);
  EXPECT_EQ(plain->GetAlign(), TToolWindowAlign::Bottom);
  EXPECT_EQ(plain->GetBorderWidth(), 5);

  auto clock = NewWindow<TClockWindow>();
  std::unique_ptr<TBaseConfigForm> clockForm(clock->GetConfigForm(nullptr));
  auto* clockDialog = static_cast<TBaseToolWindowConfigForm*>(clockForm.get());
  EXPECT_FALSE(clockDialog->gbRemoteControl->isHidden());
  clockDialog->edRemoteID->setText("CLK");
  clockDialog->OkClicked();
  EXPECT_EQ(clock->GetRemoteID(), "CLK");
}

TEST_F(ToolWindowTest, ACommandRunsOnceWhileTheScreenObjectsPageEditsCopies) {
  RegisterToolWindowClass<TClockWindow>(instance->GetFactory());
  instance->GetConfig()->WriteString("screenobjects", "ScreenObject0", "Type", "TestClock");
  instance->GetConfig()->WriteString("screenobjects", "ScreenObject0", "RemoteID", "BUTTON1");
  // The running program's windows, from the store, placed on the desktop.
  TRef<TToolWindowList> live = CreatePassiveList<TToolWindowList>(inst);
  live->SetConfig(instance->GetConfig()->ReadMultiSectionValues("screenobjects", "ScreenObject"));
  ASSERT_EQ(live->GetCount(), 1);
  auto* button = dynamic_cast<TClockWindow*>(Supports<IToolWindow>(live->GetListItem(0))->GetForm());
  ASSERT_NE(button, nullptr);
  // Windows loaded from the store have no parent, so they stay inactive until they are put on the
  // desktop.
  EXPECT_FALSE(button->IsPlaced());
  button->setParent(&desktop);
  EXPECT_TRUE(button->IsPlaced());
  gLiveToolWindows = TRef<IConfigObjectList>(live.get());

  // The page open: a copy of the list, and one more straight from the store.
  std::unique_ptr<TBaseInstanceForm> page(FormClassOf<TScreenObjectsPage>().Create(nullptr, inst));
  auto* screenObjects = static_cast<TScreenObjectsPage*>(page.get());
  ASSERT_EQ(screenObjects->GetConfigObjectList()->GetCount(), 1);
  auto* copy = dynamic_cast<TClockWindow*>(
      Supports<IToolWindow>(screenObjects->GetConfigObjectList()->GetListItem(0))->GetForm());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, button);
  EXPECT_EQ(copy->GetRemoteID(), "BUTTON1");
  EXPECT_FALSE(copy->IsPlaced());
  // Never placed, this list holds a third window with the ID BUTTON1, next to the live one and the
  // page's copy. The test keeps no pointer to it, so a run would show in gClockRuns alone.
  TRef<TToolWindowList> stored = CreatePassiveList<TToolWindowList>(inst);
  stored->SetConfig(instance->GetConfig()->ReadMultiSectionValues("screenobjects", "ScreenObject"));

  TRef<IRemoteController> remotes = inst->GetRemoteController();
  remotes->ExecuteCommand("BUTTON1 PRESS");
  remotes->ExecuteCommand("BUTTON1 LAST");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !button->fCommands.empty() && button->fCommands.back() == "LAST"; }));
  // A further round of events gives the other copies a chance to act before the runs are counted.
  test::ProcessEvents();
  EXPECT_EQ(gClockRuns, (std::vector<std::string>{"PRESS", "LAST"}));
  EXPECT_TRUE(copy->fCommands.empty());

  // Taken off the desktop, the window stops acting too.
  button->setParent(nullptr);
  EXPECT_FALSE(button->IsPlaced());
  remotes->ExecuteCommand("BUTTON1 PRESS");
  test::ProcessEvents();
  // Still the two runs from before: without a parent the window ignored the second PRESS.
  EXPECT_EQ(gClockRuns.size(), 2u);
  page.reset();
}

}  // namespace
}  // namespace tessaron
