// The tool windows that show state or act with one click, on the program's
// own instance: a button runs its action list once per press and once per
// remote command, the extended button's commands, the on-air status and
// switch, the static text, and a picture that keeps its aspect.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QSlider>
#include <QToolButton>
#include <thread>
#include <QtTest/QTest>

#include "GUITestSupport.h"
#include "framework/BaseMessage.h"
#include "framework/ConfigStringList.h"
#include "framework/MessageQueue.h"
#include "framework/TimeHelpers.h"
#include "gui/Clipboard.h"
#include "editors/EditActionList.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Playlist.h"
#include "model/Playlist.h"
#include "toolwindows/StatusToolWindows.h"
#include "interfaces/Actions.h"
#include "model/ActionList.h"
#include "model/CoreActions.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "model/StringActions.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

// These tests run the small status, button, text, picture and preview windows on the program's own
// instance and check what they display, store and send. A test gets its window from Window,
// configures it through SetConfig or a dialog, then drives it with Qt mouse and key events or with
// Command, which goes through the remote controller. Commands beginning with MARK are the
// measurable result: an observer queue collects them in fMarks and Marks returns them. That log is
// not emptied within a test, so the expected lists are cumulative. Window changes that arrive
// through messages are awaited with ProcessEventsUntil.
class StatusToolWindowsTest : public PlayoutFixture {
 protected:
  // The factory has to know the item and action classes, because the tests create playlist items
  // by class ID, such as "Silence", and build action lists that travel through the settings as
  // text.
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      RegisterItemModelClasses(TRef<IFactory>(factory.get()));
      RegisterCoreActionClasses(TRef<IFactory>(factory.get()));
      return TRef<IFactory>(factory.get());
    };
  }
  void SetUp() override {
    // The base fixture goes first: the queue and the observer below both need the instance that
    // Inst() returns.
    PlayoutFixture::SetUp();
    // Every command the remote controller hands out that begins with MARK.
    fCommands = std::make_unique<TDefaultMessageQueue>(Inst(), "Marks");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: "MARK click" is kept and "BUTTON1 PRESS" is not. The data count is checked first
    // because GetData(0) needs an entry to read.
    fCommands->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) {
      if (iMessage->GetMessageType() == "EXECUTE" && iMessage->GetDataCount() > 0 &&
          iMessage->GetData(0).AsString().rfind("MARK", 0) == 0)
        fMarks.Add(iMessage);
    });
    Inst()->GetRemoteController()->AddObserver(fCommands->GetHandle());
  }
  void TearDown() override {
    // The order matters: the observer is taken off while the queue behind its handle still exists,
    // then the queue goes, whose callback captures this fixture. The windows follow while the
    // instance they were created with is still up, and pending events are handled before the base
    // fixture is torn down.
    Inst()->GetRemoteController()->RemoveObserver(fCommands->GetHandle());
    fCommands.reset();
    fWindows.clear();
    ProcessEvents();
    PlayoutFixture::TearDown();
  }
  // Creates a window through its form class and returns a reference that stays valid until
  // TearDown, since fWindows holds pointers and growing the vector does not move the windows. The
  // form class must really create a T, because the cast is not checked at run time.
  template <class T>
  T& Window(int iWidth = 200, int iHeight = 40) {
    fWindows.emplace_back(FormClassOf<T>().Create(nullptr, Inst()));
    auto& window = static_cast<T&>(*fWindows.back());
    // Changing the parent hides a Qt widget, so show() has to come after this call. The window is
    // then both a child of fDesktop and owned by fWindows; deleting it through fWindows also
    // removes it from its parent, so it is not deleted twice.
    window.setParent(&fDesktop);
    window.setGeometry(0, 0, iWidth, iHeight);
    window.show();
    fDesktop.show();
    ProcessEvents();
    return window;
  }
  // An action list of one command action sending iCommand.
  std::string ActionsSending(const std::string& iCommand) {
    TRef<IActionList> list = CreateActionList(Inst());
    TRef<TExecuteCommandAction> action = CreateObject<TExecuteCommandAction>(Inst());
    action->SetData(iCommand);
    list->Add(TRef<IInterface>(static_cast<IAction*>(action.get())));
    return ActionListToText(list);
  }
  // The MARK commands seen, after the asynchronous worker and the
  // dispatcher had time to hand on what they were given.
  std::vector<std::string> Marks(size_t iAtLeast) {
    // The result of the wait is not looked at, since a missing command shows up in the caller's
    // comparison. Settling afterwards gives surplus commands time to arrive too; without it, an
    // action list that ran twice could pass as having run once.
    fMarks.WaitFor(iAtLeast);
    Settle();
    ProcessEvents();
    std::vector<std::string> result;
    for (const auto& message : fMarks.Messages()) result.push_back(message->GetData(0).AsString());
    return result;
  }
  // Sends a command as a remote user would and gives it time to be handed on. This also makes
  // checks that nothing happened meaningful, as they follow after the command had its chance to
  // act.
  void Command(const std::string& iCommand) {
    Inst()->GetRemoteController()->ExecuteCommand(iCommand);
    Settle();
    ProcessEvents();
  }

  // Declared before fWindows, so it is destroyed after it should a test end with windows still in
  // the list.
  QWidget fDesktop;
  std::vector<std::unique_ptr<TBaseInstanceForm>> fWindows;
  std::unique_ptr<TDefaultMessageQueue> fCommands;
  TMessageLog fMarks;
};

using TMarks = std::vector<std::string>;

// Covers the simple button from click to saved settings. The window reacts to commands whose first
// word is its RemoteID, here BUTTON1.
TEST_F(StatusToolWindowsTest, AButtonRunsItsActionsOncePerPressAndPerCommand) {
  auto& button = Window<TButtonToolWindowForm>();
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteString("RemoteID", "BUTTON1");
  values->WriteString("Caption", "Jingle");
  values->WriteString("Actions", ActionsSending("MARK click"));
  button.SetConfig(values);
  EXPECT_EQ(button.GetCaption(), "Simple Button (Jingle)");
  ASSERT_EQ(button.GetActions()->GetCount(), 1);
  KeepReferenceImage(button.grab().toImage(), "Button");

  QTest::mouseClick(button.btnButton, Qt::LeftButton);
  // One click gives one mark. The PRESS command below adds the second, and the list then holds
  // both because the log keeps the first.
  EXPECT_EQ(Marks(1), (TMarks{"MARK click"}));
  Command("BUTTON1 PRESS");
  EXPECT_EQ(Marks(2), (TMarks{"MARK click", "MARK click"}));
  // Disabled, a click does nothing; a command still presses.
  Command("BUTTON1 DISABLE");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !button.btnButton->isEnabled(); }));
  // Qt does not deliver mouse clicks to a disabled widget. The proof comes further down, where the
  // number of marks is still two.
  QTest::mouseClick(button.btnButton, Qt::LeftButton);
  // A quoted empty string is the way to send an empty caption.
  Command("BUTTON1 TEXT \"\"");
  ASSERT_TRUE(ProcessEventsUntil([&] { return button.GetButtonCaption().empty(); }));
  Command("BUTTON1 FONTSIZE 20");
  ASSERT_TRUE(ProcessEventsUntil([&] { return button.GetButtonFont().Size == 20; }));
  // A size beyond any number is cut, not a failure.
  Command("BUTTON1 FONTSIZE 99999999999999999999999");
  ASSERT_TRUE(ProcessEventsUntil([&] { return button.GetButtonFont().Size == 1000; }));
  // Set back from the cut value of 1000, because the saved settings are compared with "20" below.
  Command("BUTTON1 FONTSIZE 20");
  Command("BUTTON1 FONTCOLOR #FF0000");
  // The command gives the colour as red, green, blue, whereas TColor keeps red in the lowest byte,
  // so #FF0000 becomes 0x0000FF.
  ASSERT_TRUE(ProcessEventsUntil([&] { return button.GetButtonFont().Color == TColor(0x0000FF); }));
  // Two marks already exist, so the wait adds nothing. The count shows that neither the click on
  // the disabled button nor the text and font commands ran the actions.
  EXPECT_EQ(Marks(2).size(), 2u);

  // The settings carry the list as its text; an unreadable text empties it.
  TRef<IConfigValues> saved = button.GetConfig();
  // ActionsSending builds a new list here, so the comparison relies on equal lists giving exactly
  // the same text.
  EXPECT_EQ(saved->ReadString("Actions", ""), ActionsSending("MARK click"));
  EXPECT_EQ(saved->ReadString("FontSize", ""), "20");
  values->WriteString("Actions", "<ActionList><broken");
  button.SetConfig(values);
  EXPECT_EQ(button.GetActions()->GetCount(), 0);
  // The default "x" tells a stored empty value from a missing key: an empty result means that the
  // key was written.
  EXPECT_EQ(button.GetConfig()->ReadString("Actions", "x"), "");
}

// Goes through the dialog twice with the same edits, first left with Escape and then confirmed.
// Only the second round may reach the button.
TEST_F(StatusToolWindowsTest, TheButtonDialogEditsACopyOfTheActions) {
  auto& button = Window<TButtonToolWindowForm>();
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteString("Actions", ActionsSending("MARK one"));
  button.SetConfig(values);
  std::unique_ptr<TBaseConfigForm> form(button.GetConfigForm(nullptr));
  auto* dialog = dynamic_cast<TButtonToolWindowConfigForm*>(form.get());
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(dialog->fActions->GetCount(), 1);
  // The pointers are compared, not the contents: a shared list would let Clear() below empty the
  // button's own list before anything is confirmed.
  EXPECT_NE(dialog->fActions.get(), button.GetActions().get());
  dialog->fActions->Clear();
  dialog->edText->setText("News");
  dialog->show();
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_EQ(button.GetActions()->GetCount(), 1);
  // The new dialog is created before reset() deletes the old one, so it starts from the button's
  // state after Escape, with its one action still there.
  form.reset(button.GetConfigForm(nullptr));
  dialog = dynamic_cast<TButtonToolWindowConfigForm*>(form.get());
  dialog->fActions->Clear();
  dialog->edText->setText("News");
  dialog->OkClicked();
  EXPECT_EQ(button.GetActions()->GetCount(), 0);
  EXPECT_EQ(button.GetButtonCaption(), "News");
}

// Follows one toggle button through clicks and commands. The final list of marks settles which of
// the state changes ran actions.
TEST_F(StatusToolWindowsTest, TheExtendedButtonTogglesByClickAndCommand) {
  auto& button = Window<TALButtonToolWindowForm>();
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteString("RemoteID", "MIC");
  values->WriteString("Style", "Toggle");
  values->WriteString("ActivateActions", ActionsSending("MARK on"));
  values->WriteString("DeactivateActions", ActionsSending("MARK off"));
  values->WriteString("ActiveCaption", "Mic live");
  button.SetConfig(values);
  EXPECT_FALSE(button.fButtonActive);
  QTest::mouseClick(button.btnButton, Qt::LeftButton);
  EXPECT_TRUE(button.fButtonActive);
  EXPECT_EQ(Marks(1), (TMarks{"MARK on"}));
  EXPECT_EQ(button.CaptionOf(bsActive), "Mic live");
  // No caption was configured for the inactive state, so it falls back to the default caption
  // "Button". The hover states behave alike further down.
  EXPECT_EQ(button.CaptionOf(bsInactive), "Button");
  // Remotely toggled, actions run only when asked to.
  Command("MIC OFF");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !button.fButtonActive; }));
  // A toggle button does not press; the command changes nothing.
  Command("MIC PRESS");
  Command("MIC ACTIVEHOVERTEXT Hover on");
  ASSERT_TRUE(ProcessEventsUntil([&] { return button.CaptionOf(bsActiveHover) == "Hover on"; }));
  EXPECT_EQ(button.CaptionOf(bsActive), "Mic live");
  EXPECT_EQ(button.CaptionOf(bsInactiveHover), "Button");
  // From here on, remote state changes run the actions as well. The earlier OFF ran none, which is
  // why "MARK off" is absent from the final list.
  button.fExecuteActions = true;
  Command("MIC DISABLE");
  // Sent while the button is disabled, so it must neither switch the state nor add a mark, even
  // with fExecuteActions set.
  Command("MIC ON");
  EXPECT_FALSE(button.fButtonActive);
  Command("MIC ENABLE");
  Command("MIC ON/OFF");
  ASSERT_TRUE(ProcessEventsUntil([&] { return button.fButtonActive; }));
  Command("MIC TEXT \"\"");
  ASSERT_TRUE(ProcessEventsUntil([&] { return button.fDefaultCaption.empty(); }));
  // The first mark comes from the click, the second from ON/OFF after the button was enabled
  // again. A third would mean that ON had acted on the disabled button, and a "MARK off" that OFF
  // had run its actions.
  EXPECT_EQ(Marks(2), (TMarks{"MARK on", "MARK on"}));
  KeepReferenceImage(button.grab().toImage(), "ExtendedButton");
}

TEST_F(StatusToolWindowsTest, TheStatusWindowShowsTheOnAirStateAndTheSwitchSetsIt) {
  // Set before the windows are created, so that they have to pick up the current state on their
  // own rather than wait for a change.
  Inst()->SetOnAir(false);
  auto& status = Window<TOnAirStatusToolWindowForm>(200, 50);
  auto& toggle = Window<TOnAirSwitchToolWindowForm>(200, 50);
  EXPECT_FALSE(status.ShowsOnAir());
  // isHidden() asks whether the panel itself was hidden, whatever the state of its parents.
  EXPECT_FALSE(toggle.pnlOffAir->isHidden());
  KeepReferenceImage(status.grab().toImage(), "OffAir");
  Inst()->SetOnAir(true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return status.ShowsOnAir() && toggle.ShowsOnAir(); }));
  EXPECT_TRUE(status.pnlOffAir->isHidden());
  const QImage onAir = status.grab().toImage();
  KeepReferenceImage(onAir, "OnAir");
  // Red with the white caption.
  EXPECT_EQ(onAir.pixelColor(3, 3), QColor(255, 0, 0));
  EXPECT_EQ(status.GetText(), "ON AIR");
  // A click on "ON AIR" takes the station off air, one on "OFF AIR" on again.
  QTest::mouseClick(toggle.lblText, Qt::LeftButton);
  // The instance changes during the click itself, so it is checked at once. The windows learn of
  // it through events and are therefore polled.
  EXPECT_FALSE(Inst()->GetOnAir());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !status.ShowsOnAir() && !toggle.ShowsOnAir(); }));
  QTest::mouseClick(toggle.pnlOffAir, Qt::LeftButton);
  EXPECT_TRUE(Inst()->GetOnAir());
  ASSERT_TRUE(ProcessEventsUntil([&] { return toggle.ShowsOnAir(); }));

  TRef<IConfigValues> values = status.GetConfig();
  // Only the presence of the keys is checked, not their values.
  for (const char* key : {"OnAirFontName", "OnAirBackgroundColor", "OnAirAlignment", "OnAirCaption", "OffAirCaption",
                          "OffAirFontName", "OffAirBackgroundColor", "OffAirAlignment"})
    EXPECT_GE(values->IndexOfName(key), 0) << key;
}

TEST_F(StatusToolWindowsTest, TheStaticTextTakesCommandsAndRunsItsOwnOnAClick) {
  auto& text = Window<TStaticTextToolWindowForm>();
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteString("RemoteID", "INFO");
  values->WriteString("Text", "Traffic");
  values->WriteString("ClickCommand", "MARK clicked");
  text.SetConfig(values);
  EXPECT_EQ(text.GetCaption(), "Static Text (Traffic)");
  // The extra blanks between command and text are dropped, so the text is exactly "Weather".
  Command("INFO TEXT   Weather");
  ASSERT_TRUE(ProcessEventsUntil([&] { return text.GetText() == "Weather"; }));
  Command("INFO BACKGROUNDCOLOR #00ff00");
  ASSERT_TRUE(ProcessEventsUntil([&] { return text.GetTextBackgroundColor() == TColor(0x00FF00); }));
  KeepReferenceImage(text.grab().toImage(), "StaticText");
  // The click command goes out through the remote controller, which is how it reaches the MARK
  // log.
  QTest::mouseClick(text.lblText, Qt::LeftButton);
  EXPECT_EQ(Marks(1), (TMarks{"MARK clicked"}));
  EXPECT_EQ(text.GetConfig()->ReadString("ClickCommand", ""), "MARK clicked");
}

TEST_F(StatusToolWindowsTest, TheImageShowsItsPictureWithItsAspectKept) {
  // 200 x 100: red left half, blue right half.
  QImage picture(200, 100, QImage::Format_RGB32);
  // All blue first; the loop then paints columns 0 to 99 red. Two colours reveal a shifted or
  // mirrored picture, which a single colour would not.
  picture.fill(Qt::blue);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) picture.setPixelColor(x, y, Qt::red);
  const std::string path = (fDir.Path() / "logo.png").string();
  ASSERT_TRUE(picture.save(QString::fromStdString(path)));

  // The window is larger than the picture in both directions, which shows that the picture is not
  // enlarged: (300 - 200) / 2 = 50 columns and (300 - 100) / 2 = 100 rows stay free on each side.
  auto& image = Window<TImageToolWindowForm>(300, 300);
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteString("Filename", path);
  image.SetConfig(values);
  EXPECT_EQ(image.GetCaption(), "Image (logo.png)");
  // The preferred height is that of the picture, not the 300 of the window.
  EXPECT_EQ(image.GetPreferredHeight(), 100);
  ProcessEvents();
  const QImage shown = image.grab().toImage();
  KeepReferenceImage(shown, "Image");
  // At its own size in the middle: columns 50 to 249, rows 100 to 199.
  EXPECT_EQ(shown.pixelColor(60, 150), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(240, 150), QColor(Qt::blue));
  // Each point lies about ten pixels beyond one edge: left, right, above and below.
  for (QPoint outside : {QPoint(40, 150), QPoint(260, 150), QPoint(60, 90), QPoint(240, 210)}) {
    EXPECT_NE(shown.pixelColor(outside), QColor(Qt::red));
    EXPECT_NE(shown.pixelColor(outside), QColor(Qt::blue));
  }
  // Around it the normal background, inside a frame of the border colour.
  image.SetBorderWidth(4);
  ProcessEvents();
  const QImage framed = image.grab().toImage();
  // Pixel 1 lies within the frame of 4 pixels. Pixel 10 is past the frame but still outside the
  // picture, so the window background shows there.
  EXPECT_EQ(framed.pixelColor(1, 1), QColor(Qt::black));
  EXPECT_EQ(framed.pixelColor(10, 10), QApplication::palette().color(QPalette::Window));
  // Without the frame the full 100 pixels of the small window are available, which the sizes below
  // assume.
  image.SetBorderWidth(0);
  // In a smaller window it shrinks with its aspect kept: 100 x 50, rows 25 to 74.
  image.resize(100, 100);
  ProcessEvents();
  const QImage small = image.grab().toImage();
  KeepReferenceImage(small, "ImageSmall");
  EXPECT_EQ(small.pixelColor(20, 50), QColor(Qt::red));
  EXPECT_EQ(small.pixelColor(80, 50), QColor(Qt::blue));
  // The picture shrinks by 100 / 200 = 0.5 to 50 rows, leaving (100 - 50) / 2 = 25 free above and
  // below. Rows 15 and 85 fall into these strips and would be coloured if the picture were
  // stretched to fill the window.
  for (int y : {15, 85}) {
    EXPECT_NE(small.pixelColor(20, y), QColor(Qt::red)) << y;
    EXPECT_NE(small.pixelColor(80, y), QColor(Qt::blue)) << y;
  }
  // A file that does not load leaves the picture.
  image.SetFilename((fDir.Path() / "none.png").string());
  EXPECT_EQ(image.GetPicture().size(), QSize(200, 100));
}

// Two items with different comments are dragged, so that showing the last one or both would be
// noticed.
TEST_F(StatusToolWindowsTest, TheCommentViewerShowsTheCommentOfTheFirstDraggedItem) {
  auto& viewer = Window<TCommentViewerToolWindowForm>(300, 200);
  TRef<IPlaylist> dragged = CreatePlaylist(Inst());
  for (const char* comment : {"Fade early, talk over the intro", "Second"}) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "Silence");
    item->SetComment(comment);
    dragged->Add(TRef<IInterface>(item.get()));
  }
  viewer.ShowCommentOfPlaylistXML(dragged->GetXML(false));
  EXPECT_EQ(viewer.memComment->toPlainText(), "Fade early, talk over the intro");
  // A drag that does not read changes nothing.
  viewer.ShowCommentOfPlaylistXML("<Playlist><broken");
  EXPECT_EQ(viewer.memComment->toPlainText(), "Fade early, talk over the intro");
  KeepReferenceImage(viewer.grab().toImage(), "CommentViewer");
  TRef<IConfigValues> values = viewer.GetConfig();
  for (const char* key : {"FontName", "FontSize", "BackgroundColor", "Alignment"})
    EXPECT_GE(values->IndexOfName(key), 0) << key;
}

// Creates one window of each kind from settings, checks which dialog belongs to it, then works
// through several dialogs. The later GetListItem calls use fixed positions in kinds, so a new kind
// belongs at its end.
TEST_F(StatusToolWindowsTest, EachWindowHasItsOwnDialog) {
  RegisterStatusToolWindowClasses(Inst()->GetFactory());
  TRef<IConfiguration> config = Inst()->GetConfig();
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"CommentViewer", "CommentViewerToolWindowConfig"}, {"OnAirStatus", "OnAirStatusToolWindowConfig"},
      {"OnAirSwitch", "OnAirStatusToolWindowConfig"},     {"Button", "ButtonToolWindowConfig"},
      {"ExtendedButton", "ExtendedButtonToolWindowConfig"}, {"StaticText", "StaticTextToolWindowConfig"},
      {"Image", "ImageToolWindowConfig"},
      // The PFL player has the common dialog only, registered with the tool-window base.
      {"PFLPlayer", ""}};
  // Each kind gets a numbered section, ScreenObject0 onwards, and the list creates its windows
  // from these sections, in the same order.
  for (size_t i = 0; i < kinds.size(); ++i)
    config->WriteString("screenobjects", "ScreenObject" + std::to_string(i), "Type", kinds[i].first);
  TRef<TToolWindowList> list = CreatePassiveList<TToolWindowList>(Inst());
  list->SetConfig(config->ReadMultiSectionValues("screenobjects", "ScreenObject"));
  ASSERT_EQ(list->GetCount(), int32_t(kinds.size()));
  for (size_t i = 0; i < kinds.size(); ++i) {
    TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(Inst(), list->GetListItem(int32_t(i)));
    // A kind without an adapter of its own counts as an empty string, which is what the PFL player
    // expects. The on-air switch shares the dialog of the status window.
    EXPECT_EQ(adapter ? adapter->GetClassID() : std::string(), kinds[i].second) << kinds[i].first;
  }

  // The on-air dialog: both captions and looks, applied on Enter.
  auto* status = dynamic_cast<TOnAirStatusToolWindowForm*>(Supports<IToolWindow>(list->GetListItem(1))->GetForm());
  ASSERT_NE(status, nullptr);
  std::unique_ptr<TBaseConfigForm> form(status->GetConfigForm(nullptr));
  auto* onAir = dynamic_cast<TOnAirStatusToolWindowConfigForm*>(form.get());
  ASSERT_NE(onAir, nullptr);
  EXPECT_EQ(onAir->edOnAirText->text(), "ON AIR");
  EXPECT_EQ(onAir->edOffAirText->text(), "OFF AIR");
  onAir->edOnAirText->setText("MIC LIVE");
  // The preview follows the typing at once, before anything is confirmed.
  EXPECT_EQ(onAir->pnlPreview->text(), "MIC LIVE");
  onAir->edOffAirText->setText("MIC OFF");
  // The position in the drop-down is not the stored value: entry 2 is saved as alignment 1, as
  // checked below.
  onAir->cbOffAirAlignment->setCurrentIndex(2);
  onAir->show();
  QTest::keyClick(onAir, Qt::Key_Return);
  EXPECT_EQ(onAir->GetModalResult(), mrOk);
  EXPECT_EQ(status->GetOnAirCaption(), "MIC LIVE");
  EXPECT_EQ(status->GetOffAirCaption(), "MIC OFF");
  EXPECT_EQ(status->GetOffAirAlignment(), 1);
  KeepReferenceImage(onAir->grab().toImage(), "OnAirStatusDialog");

  // The static text's dialog: text and the command a click runs.
  auto* text = dynamic_cast<TStaticTextToolWindowForm*>(Supports<IToolWindow>(list->GetListItem(5))->GetForm());
  form.reset(text->GetConfigForm(nullptr));
  auto* textDialog = dynamic_cast<TStaticTextToolWindowConfigForm*>(form.get());
  ASSERT_NE(textDialog, nullptr);
  textDialog->edText->setText("Studio 2");
  textDialog->cbClickCommand->setEditText("MARK studio");
  textDialog->OkClicked();
  EXPECT_EQ(text->GetText(), "Studio 2");
  EXPECT_EQ(text->fClickCommand, "MARK studio");

  // The extended button's dialog works on copies: Escape leaves the button.
  auto* extended = dynamic_cast<TALButtonToolWindowForm*>(Supports<IToolWindow>(list->GetListItem(4))->GetForm());
  form.reset(extended->GetConfigForm(nullptr));
  auto* extendedDialog = dynamic_cast<TALButtonToolWindowConfigForm*>(form.get());
  ASSERT_NE(extendedDialog, nullptr);
  // Starting active makes sense only for a toggle button, so the box is enabled only once entry 1,
  // the toggle style, is chosen.
  EXPECT_FALSE(extendedDialog->cbActiveAtStartup->isEnabled());
  extendedDialog->cbStyle->setCurrentIndex(1);
  EXPECT_TRUE(extendedDialog->cbActiveAtStartup->isEnabled());
  extendedDialog->edStateCaption[size_t(bsActive)]->setText("On");
  extendedDialog->show();
  QTest::keyClick(extendedDialog, Qt::Key_Escape);
  EXPECT_EQ(extended->fStyle, bsButton);
  // A fresh dialog starts from the unchanged button, so the same choices are made again, this time
  // to be confirmed.
  form.reset(extended->GetConfigForm(nullptr));
  extendedDialog = dynamic_cast<TALButtonToolWindowConfigForm*>(form.get());
  extendedDialog->cbStyle->setCurrentIndex(1);
  extendedDialog->cbActiveAtStartup->setChecked(true);
  extendedDialog->edStateCaption[size_t(bsActive)]->setText("On");
  extendedDialog->OkClicked();
  EXPECT_EQ(extended->fStyle, bsToggle);
  EXPECT_TRUE(extended->fDefaultActive);
  EXPECT_EQ(extended->GetConfig()->ReadString("ActiveCaption", ""), "On");

  // The image dialog takes a picture only when it loads.
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::green);
  const std::string path = (fDir.Path() / "green.png").string();
  ASSERT_TRUE(picture.save(QString::fromStdString(path)));
  auto* image = dynamic_cast<TImageToolWindowForm*>(Supports<IToolWindow>(list->GetListItem(6))->GetForm());
  form.reset(image->GetConfigForm(nullptr));
  auto* imageDialog = dynamic_cast<TImageToolWindowConfigForm*>(form.get());
  ASSERT_NE(imageDialog, nullptr);
  imageDialog->ChooseFile((fDir.Path() / "none.png").string());
  // The failed choice leaves the name empty, so confirming could not hand a broken path to the
  // window. The next choice loads and is taken over.
  EXPECT_EQ(imageDialog->fFilename, "");
  imageDialog->ChooseFile(path);
  imageDialog->OkClicked();
  EXPECT_EQ(image->GetFilename(), path);
  EXPECT_EQ(image->GetPicture().size(), QSize(40, 20));
  // The dialog goes first, then the list with the windows it was editing.
  form.reset();
  list = nullptr;
}

// Adds what the PFL window needs on top of the status window tests: playback on the fixture's
// clock, which stands still unless a test moves it, and playlists that stand for dragged items.
class PFLToolWindowTest : public StatusToolWindowsTest {
 protected:
  // Runs iCall in the GUI thread while time moves on in another (starting
  // and stopping a source may wait on the program's clock).
  template <class F>
  void WithClockRunning(F&& iCall) {
    RunWithTimeMoving(*fClock, iCall, 20);
  }
  // Builds the playlist that a drag would deliver, with the items in the given order.
  TRef<IPlaylist> PlaylistOf(std::vector<TRef<IPlaylistItem>> iItems) {
    TRef<IPlaylist> playlist = CreatePlaylist(Inst());
    for (auto& item : iItems) playlist->Add(TRef<IInterface>(item.get()));
    return playlist;
  }
};

// Takes one item of ten seconds through loading, playing, seeking, pausing and closing, and
// compares buttons, time text and position bar at each stage.
TEST_F(PFLToolWindowTest, TheWindowPlaysADroppedItemAndSeeks) {
  auto& pfl = Window<TPFLToolWindowForm>(300, 80);
  EXPECT_EQ(pfl.pnlPFLTime->text(), "Drag item here");
  EXPECT_FALSE(pfl.btnPFLStart->isEnabled());
  EXPECT_FALSE(pfl.tbPFLPosition->isEnabled());
  KeepReferenceImage(pfl.grab().toImage(), "PFLEmpty");

  // What a drag of one item gives plays at once.
  TRef<IPlaylist> dragged = PlaylistOf({Item("Song", 10.0)});
  ASSERT_TRUE(pfl.CanDropPlaylist(dragged, &fDesktop));
  // Loading starts playback, which may wait for the clock, so time has to move during the call or
  // it might not return.
  WithClockRunning([&] { pfl.LoadItem(pfl.ItemToPlay(dragged, false)); });
  ASSERT_TRUE(pfl.GetSourceControl());
  EXPECT_EQ(pfl.GetSourceControl()->GetItem()->GetTitle(), "Song");
  // Without a module that declares it, the window declared its device node.
  TRef<IAudioDeviceConfig> config = Inst()->GetDeviceConfig();
  bool declared = false;
  for (int32_t i = 0; i < config->GetNodeCount(); ++i) declared |= config->GetNode(i).ID == "PFLScreenObject";
  EXPECT_TRUE(declared);
  // Moves time on by 40 x 50 ms = 2 s in small steps. The limit of 1.5 s below leaves room for the
  // start of playback.
  for (int i = 0; i < 40; ++i) fClock->Advance(50);
  Settle();
  // The display is refreshed by hand, and the clock is not moved before the position is read, so
  // both refer to the same moment.
  pfl.UpdateDisplay();
  const double position = pfl.GetSourceControl()->GetPosition();
  EXPECT_GT(position, 1.5);
  EXPECT_TRUE(pfl.btnPFLStart->isChecked());
  EXPECT_FALSE(pfl.btnPFLPause->isChecked());
  EXPECT_TRUE(pfl.btnPFLEndMon->isEnabled());
  // Elapsed and remaining time: at position 2.0 of 10 seconds the text is "00:00:02 / 00:00:08".
  EXPECT_EQ(pfl.pnlPFLTime->text().toStdString(),
            FormatDateTimeEx("hh:nn:ss", SecondsToDateTime(position)) + " / " +
                FormatDateTimeEx("hh:nn:ss", SecondsToDateTime(10.0 - position)));
  // The bar counts in thousandths of the length, rounded up: position 2.0 of 10 seconds gives 200.
  EXPECT_EQ(pfl.tbPFLPosition->value(), int(std::ceil(position / 10.0 * 1000)));
  KeepReferenceImage(pfl.grab().toImage(), "PFLPlaying");

  // The bar moved by hand seeks to whole seconds and plays.
  WithClockRunning([&] { pfl.tbPFLPosition->setValue(700); });
  // 700 thousandths of 10 seconds are 7.0. The tolerance is needed because the item plays on while
  // time moves during the call.
  EXPECT_NEAR(pfl.GetSourceControl()->GetPosition(), 7.0, 0.2);
  WithClockRunning([&] { QTest::mouseClick(pfl.btnPFLPause, Qt::LeftButton); });
  EXPECT_FALSE(pfl.GetSourceControl()->IsPlaying());
  EXPECT_TRUE(pfl.btnPFLPause->isChecked());
  WithClockRunning([&] { QTest::mouseClick(pfl.btnPFLClose, Qt::LeftButton); });
  // Closing drops the source altogether, unlike pausing, and the window returns to its empty
  // state.
  EXPECT_FALSE(pfl.GetSourceControl());
  EXPECT_EQ(pfl.pnlPFLTime->text(), "Drag item here");
  EXPECT_FALSE(pfl.btnPFLClose->isEnabled());
}

// Checks which drags the window accepts and what it makes of them: several items become a
// container, a single one stays a plain item.
TEST_F(PFLToolWindowTest, DragsOfTheProgramMakeOneItemOrAContainer) {
  auto& pfl = Window<TPFLToolWindowForm>(300, 80);
  QWidget elsewhere;
  TRef<IPlaylist> three = PlaylistOf({Item("One", 2.0), Item("Two", 2.0), Item("Three", 2.0)});
  EXPECT_TRUE(pfl.CanDropPlaylist(three, &elsewhere));
  // A drag that started in the window itself or in one of its child widgets is refused, while the
  // same playlist from elsewhere is accepted.
  EXPECT_FALSE(pfl.CanDropPlaylist(three, &pfl));
  EXPECT_FALSE(pfl.CanDropPlaylist(three, pfl.tbPFLPosition));
  TRef<IPlaylistItem> container = pfl.ItemToPlay(three, false);
  auto asContainer = Supports<IContainerPlaylistItem>(container);
  ASSERT_TRUE(asContainer);
  EXPECT_EQ(asContainer->GetPlaylist()->GetCount(), 3);
  // The second argument asks for a hook container, which is told apart by its artist.
  TRef<IPlaylistItem> hook = pfl.ItemToPlay(three, true);
  ASSERT_TRUE(Supports<IContainerPlaylistItem>(hook));
  EXPECT_EQ(hook->GetArtist(), "Hook Container");
  TRef<IPlaylistItem> one = pfl.ItemToPlay(PlaylistOf({three->GetItem(1)}), false);
  EXPECT_EQ(one->GetTitle(), "Two");
  // The window plays a copy, so the item in the playlist it was dragged from is a different
  // object.
  EXPECT_NE(one.get(), three->GetItem(1).get());
  // A command first is refused.
  TRef<IPlaylistItem> command = CreatePlaylistItemByClassID(Inst(), "Command");
  // The playable item behind the command does not help: the first item decides.
  EXPECT_FALSE(pfl.CanDropPlaylist(PlaylistOf({command, three->GetItem(0)}), &elsewhere));
}

}  // namespace
}  // namespace tessaron::test
