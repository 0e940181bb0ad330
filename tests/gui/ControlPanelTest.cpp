// The control panel: its page tree of the pages registered for it, the page
// it opens at, and what Apply, OK, "Save Configuration" and Cancel do to the
// running objects and the configuration files, all through clicks.
#include "playoutwindow/ControlPanel.h"

#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "ProgramPagesTestSupport.h"
#include "gui/ConfigForms.h"
#include "gui/PasswordCheck.h"
#include "configutility/SettingsPages.h"

namespace tessaron {
namespace {

using test::TPagesTestInstance;

// TPanelProbePage answers to this ID, so the tests can ask for a page by its interface and see
// which one the panel opens.
constexpr TGUID kProbePageIID = TESSARON_GUID("{5B0C7F0E-2D43-4C8B-9E51-7A0A3C6E1D22}");

// A page of another module with an interface of its own, deep in the tree.
class TPanelProbePage : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPanelProbePage, .ID = "PanelProbePage");
  using TBaseConfigPageForm::TBaseConfigPageForm;
  // The backslash separates tree levels and the last part is the page's own node, so this gives a
  // folder "Streaming" with the page "Encoders" under it.
  static std::string GetPath() { return "Streaming\\Encoders"; }
  // Adds one ID to those of the base class; without the fallback the page would stop answering to
  // the IDs that the base class knows.
  bool ImplementsPage(const TGUID& iIID) const override {
    return iIID == kProbePageIID || TBaseConfigPageForm::ImplementsPage(iIID);
  }
};

class ControlPanelTest : public ::testing::Test {
 protected:
  // The flag decides whether the control panel takes the page: the one registered with false is
  // left out. Registration order is also the order of Pages(), with settings at 0, options at 1
  // and the probe page at 2, and the tests index by it.
  void SetUp() override {
    TRef<IFactory> factory = instance->GetFactory();
    RegisterConfigPage<TSettingsConfigPageForm>(factory, true);
    RegisterConfigPage<TFeaturesConfigPageForm>(factory, false);
    RegisterConfigPage<TOptionsConfigPageForm>(factory, true);
    RegisterConfigPage<TPanelProbePage>(factory, true);
    instance->GetConfig()->WriteString(MainConfigCategory, "CustomTextExport", "Format", "%artist%");
  }
  // Runs before the fixture's members are destroyed, so the devices are released while instance
  // and inst still hold their references.
  void TearDown() override { instance->ReleaseDevices(); }

  // A test takes this map before and after an action; equal maps mean that the action changed
  // nothing in the configuration.
  std::map<std::string, std::string> Files() { return test::ConfigSnapshot(inst, instance->Folder()); }
  // Relies on the settings page being registered first; with another page at index 0 the cast
  // gives null and the callers would dereference it.
  static TSettingsConfigPageForm* SettingsOf(TControlPanelForm& iPanel) {
    return dynamic_cast<TSettingsConfigPageForm*>(iPanel.Pages().at(0));
  }
  // Clicks iButton; a confirmation it raises is answered with button iAnswer.
  static void ClickAnswering(QPushButton* iButton, int iAnswer, std::string* oAsked = nullptr) {
    // The driver has to exist before the click, because the click does not return until the modal
    // question is closed. Answers count from 0, the confirming button; 1 declines.
    test::TModalDriver driver([&](QWidget* iWindow) {
      if (oAsked) *oAsked = test::MessageOf(iWindow);
      test::PressMessageButton(iWindow, iAnswer);
    });
    QTest::mouseClick(iButton, Qt::LeftButton);
  }

  // Must stay declared before inst, which is initialised from it.
  TRef<TPagesTestInstance> instance{new TPagesTestInstance()};
  TRef<IInstanceData> inst{instance.get()};
};

// Lists the tree depth first, each parent before its children, with full paths. A folder ends in
// "/", but its children get the prefix without it: "Streaming/" is followed by
// "Streaming\Encoders".
std::vector<std::string> TreeTexts(QTreeWidget* iTree) {
  std::vector<std::string> texts;
  // A std::function rather than auto, since the lambda calls itself by name.
  std::function<void(QTreeWidgetItem*, const std::string&)> walk = [&](QTreeWidgetItem* iNode,
                                                                        const std::string& iPrefix) {
    const std::string text = iPrefix + iNode->text(0).toStdString();
    texts.push_back(text + (ConfigPageIndexOf(iNode) > 0 ? "" : "/"));
    for (int c = 0; c < iNode->childCount(); ++c) walk(iNode->child(c), text + "\\");
  };
  for (int t = 0; t < iTree->topLevelItemCount(); ++t) walk(iTree->topLevelItem(t), "");
  return texts;
}

TEST_F(ControlPanelTest, ShowsOnlyItsPagesInTheTreeWithTheRuntimeFlag) {
  TControlPanelForm panel(nullptr, inst);
  EXPECT_EQ(panel.windowTitle(), "Vantor PELLADO Control Panel");
  // Asserted, not just expected, because Pages() is indexed further down.
  ASSERT_EQ(panel.Pages().size(), 3u);
  for (TBaseConfigPageForm* page : panel.Pages()) EXPECT_TRUE(page->GetRuntime());
  // The features page is the utility's only.
  EXPECT_EQ(TreeTexts(panel.tvMenu), (std::vector<std::string>{"Miscellaneous/", "Miscellaneous\\Settings",
                                                               "Miscellaneous\\Options", "Streaming/",
                                                               "Streaming\\Encoders"}));
  // Opened without a page: nothing is selected or shown until the user picks one.
  panel.show();
  test::ProcessEvents();
  EXPECT_EQ(panel.tvMenu->currentItem(), nullptr);
  EXPECT_EQ(panel.CurrentPage(), nullptr);
  // A folder node opens and closes; a page node shows its page.
  QTreeWidgetItem* misc = panel.tvMenu->topLevelItem(0);
  panel.tvMenu->setCurrentItem(misc);
  EXPECT_TRUE(misc->isExpanded());
  // The folder has to be expanded by now, as a child of a collapsed node has no visible rectangle
  // to click. The rectangle is in viewport coordinates, so the click goes to the viewport and not
  // to the tree widget.
  const QRect rect = panel.tvMenu->visualItemRect(misc->child(1));
  QTest::mouseClick(panel.tvMenu->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(panel.CurrentPage(), panel.Pages()[1]);
  test::KeepReferenceImage(panel.grab().toImage(), "control_panel");
}

TEST_F(ControlPanelTest, OpensAtThePageThatImplementsTheAskedInterface) {
  TControlPanelForm panel(nullptr, inst);
  panel.SetDefaultPage(kProbePageIID);
  panel.show();
  test::ProcessEvents();
  // Stops the test here if nothing is selected, since the next lines dereference the current item.
  ASSERT_NE(panel.tvMenu->currentItem(), nullptr);
  EXPECT_EQ(panel.tvMenu->currentItem()->text(0), "Encoders");
  EXPECT_TRUE(panel.tvMenu->currentItem()->parent()->isExpanded());
  EXPECT_EQ(panel.CurrentPage(), panel.Pages()[2]);
}

TEST_F(ControlPanelTest, ApplyChangesTheRunningObjectsAndCancelAsksAndWritesNothing) {
  const auto before = Files();
  TControlPanelForm panel(nullptr, inst);
  panel.show();
  test::ProcessEvents();
  // The box counts in thousandths of the unit of fFade, so 400 arrives there as 0.4.
  SettingsOf(panel)->edFadeOutDuration->setValue(400);
  QTest::mouseClick(panel.btnApply, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(instance->fFade, 0.4);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(Files(), before);
  // Cancel answered No keeps the panel open with the edits.
  SettingsOf(panel)->edFadeOutDuration->setValue(900);
  std::string asked;
  ClickAnswering(panel.btnCancel, 1, &asked);
  EXPECT_EQ(asked, "Discard all changes and close?");
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(SettingsOf(panel)->edFadeOutDuration->value(), 900);
  // Yes closes: what Apply applied stays, the rest goes, nothing is written.
  ClickAnswering(panel.btnCancel, 0);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(panel.result(), QDialog::Rejected);
  // The discarded 900 would have shown up as 0.9.
  EXPECT_DOUBLE_EQ(instance->fFade, 0.4);
  EXPECT_EQ(Files(), before);
}

TEST_F(ControlPanelTest, OkWritesEveryPageOnlyWithAutomaticSaving) {
  // Both passes share one instance, so each takes its own snapshot and enters its own number: with
  // 9 in both, the second pass could succeed on the value left by the first.
  for (bool autoSave : {true, false}) {
    SCOPED_TRACE(autoSave ? "auto-save" : "no auto-save");
    instance->fOptions = autoSave ? TGlobalOptions{goControlPanelAutoSave} : TGlobalOptions{};
    const auto before = Files();
    TControlPanelForm panel(nullptr, inst);
    panel.show();
    test::ProcessEvents();
    EXPECT_EQ(panel.btnSaveConfig->isVisible(), !autoSave);
    SettingsOf(panel)->edEndMonDuration->setValue(autoSave ? 9 : 11);
    QTest::mouseClick(panel.btnOk, Qt::LeftButton);
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(instance->fEndMon, autoSave ? 9 : 11);
    const std::string written = test::NewConfigLines(before, Files());
    if (autoSave) {
      // The newline closes the searched text, so that a value such as 95 does not match.
      EXPECT_NE(written.find("Tessaron.ini:[Options]EndMonDuration=9\n"), std::string::npos) << written;
      // The options page wrote its keys too.
      EXPECT_NE(written.find("Tessaron.ini:[Options]ControlPanelAutoSave=on\n"), std::string::npos) << written;
    } else {
      EXPECT_EQ(written, "");
    }
  }
}

TEST_F(ControlPanelTest, SaveConfigurationWritesAfterItsConfirmationAndStaysOpen) {
  instance->fOptions = TGlobalOptions{};
  const auto before = Files();
  TControlPanelForm panel(nullptr, inst);
  panel.show();
  test::ProcessEvents();
  SettingsOf(panel)->edRecycleBinSize->setValue(7);
  std::string asked;
  ClickAnswering(panel.btnSaveConfig, 1, &asked);  // Cancel
  EXPECT_EQ(asked, "Permanently save the current configuration?");
  EXPECT_EQ(Files(), before);
  // Declining leaves the running object alone as well as the files; the 7 is still only in the
  // edit box and is used by the next click.
  EXPECT_EQ(instance->fBin->fMaxSize, 1000);
  ClickAnswering(panel.btnSaveConfig, 0);  // OK
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(instance->fBin->fMaxSize, 7);
  EXPECT_NE(test::NewConfigLines(before, Files()).find("Tessaron.ini:[Options]RecycleBinSize=7\n"), std::string::npos);
}

TEST_F(ControlPanelTest, ShownModallyItOpensAtThePageAskedFor) {
  std::vector<std::string> seen;
  // Clicking OK is what lets the blocking ShowControlPanel return. Windows other than the panel
  // are ignored, and the current item is read only when a page is shown, as it may be null
  // otherwise.
  auto drive = [&](QWidget* iWindow) {
    if (auto* panel = dynamic_cast<TControlPanelForm*>(iWindow)) {
      seen.push_back(panel->CurrentPage() ? "panel at " + panel->tvMenu->currentItem()->text(0).toStdString()
                                          : "panel");
      QTest::mouseClick(panel->btnOk, Qt::LeftButton);
    }
  };
  {
    // Each call gets a driver in its own scope, so the first is gone before the second starts.
    test::TModalDriver driver(drive);
    ShowControlPanel(nullptr, inst);
  }
  {
    test::TModalDriver driver(drive);
    ShowControlPanel(nullptr, inst, kProbePageIID);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"panel", "panel at Encoders"}));
}

}  // namespace
}  // namespace tessaron
