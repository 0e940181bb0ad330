#include "gui/MessageDialogEx.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "GUITestSupport.h"

namespace tessaron {
namespace {

std::unique_ptr<TMessageForm> ShowDialog(const std::vector<std::string>& iButtons, int iDefault, int iCancel,
                                         TMsgDlgType iType = mtConfirmation) {
  std::unique_ptr<TMessageForm> form(CreateMessageDialogEx("File not found.", iType, "Error", iButtons, iDefault, iCancel));
  form->show();
  test::ProcessEvents();
  return form;
}

TEST(MessageDialogTest, EscapeAndTheWindowFrameGiveTheCancelAnswer) {
  auto escaped = ShowDialog({"Skip", "Retry", "Abort"}, 1, 2);
  QTest::keyClick(escaped.get(), Qt::Key_Escape);
  EXPECT_FALSE(escaped->isVisible());
  EXPECT_EQ(escaped->GetResultButton(), 2);

  auto closed = ShowDialog({"Yes", "No"}, 0, 1);
  EXPECT_TRUE(closed->close());
  EXPECT_EQ(closed->GetResultButton(), 1);  // "No", never the first button

  // Without a cancel button, dismissing answers no button at all.
  auto noCancel = ShowDialog({"OK"}, 0, -1);
  noCancel->close();
  EXPECT_EQ(noCancel->GetResultButton(), -1);
}

TEST(MessageDialogTest, EnterPressesTheDefaultButtonAndClicksAnswerTheirIndex) {
  auto entered = ShowDialog({"Skip", "Retry", "Abort"}, 1, 2);
  QTest::keyClick(entered.get(), Qt::Key_Return);
  EXPECT_EQ(entered->GetResultButton(), 1);
  auto clicked = ShowDialog({"Skip", "Retry", "Abort"}, 1, 2);
  QTest::mouseClick(clicked->Buttons()[0], Qt::LeftButton);
  EXPECT_EQ(clicked->GetResultButton(), 0);
}

// Keys go where the user's keyboard sends them: to the focused widget.
void PressKey(TMessageForm* iForm, Qt::Key iKey, Qt::KeyboardModifiers iModifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : iForm;
  QTest::keyClick(target, iKey, iModifiers);
}

TEST(MessageDialogTest, EnterPressesTheFocusedButton) {
  struct TCase {
    int Default;
    int Tabs;        // negative: Shift+Tab
    Qt::Key Press;
    int Answer;
  };
  const TCase cases[] = {
      {0, 0, Qt::Key_Return, 0}, {0, 1, Qt::Key_Return, 1}, {0, 1, Qt::Key_Enter, 1},
      {1, 1, Qt::Key_Return, 2}, {1, -1, Qt::Key_Return, 0}, {1, 2, Qt::Key_Return, 0},
      {1, 1, Qt::Key_Space, 2},  {2, 1, Qt::Key_Escape, 2},  {0, 2, Qt::Key_Escape, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("default " + std::to_string(c.Default) + ", tabs " + std::to_string(c.Tabs));
    auto form = ShowDialog({"Skip", "Retry", "Abort"}, c.Default, 2);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->Buttons()[size_t(c.Default)]);
    for (int i = 0; i < std::abs(c.Tabs); ++i) PressKey(form.get(), c.Tabs > 0 ? Qt::Key_Tab : Qt::Key_Backtab);
    PressKey(form.get(), c.Press);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->GetResultButton(), c.Answer);
  }
  // "No" of a yes-default confirmation, reached with Tab, in the modal run.
  test::TModalDriver driver([](QWidget* iModal) {
    auto* form = dynamic_cast<TMessageForm*>(iModal);
    if (!form || !form->isActiveWindow()) return;  // the keyboard reaches it once it is active
    PressKey(form, Qt::Key_Tab);
    PressKey(form, Qt::Key_Return);
  });
  EXPECT_FALSE(ConfirmDlg("Overwrite?", true));
}

TEST(MessageDialogTest, ModalRunAnswersTheFrameCloseWithCancel) {
  // The modal loop runs; a queued call closes the dialog through its frame.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TMessageForm*>(w); form && form->isVisible()) form->close();
  });
  EXPECT_EQ(MessageDlgEx("Delete?", mtConfirmation, "Confirmation", {"Yes", "No"}, 0, 1), 1);
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TMessageForm*>(w); form && form->isVisible()) QTest::keyClick(form, Qt::Key_Return);
  });
  EXPECT_FALSE(ConfirmDlg("Overwrite?", false));  // Enter answers "No"
}

TEST(MessageDialogTest, CaptionsLayoutAndCopy) {
  auto form = ShowDialog({"Save & Close", "A much longer caption than the others"}, 0, 1);
  EXPECT_EQ(form->Buttons()[0]->text(), "Save && Close");  // shown as typed, no shortcut
  const QFontMetrics fm(form->font());
  const int longWidth = fm.horizontalAdvance("A much longer caption than the others") + 28;
  EXPECT_EQ(form->Buttons()[0]->width(), longWidth);
  EXPECT_EQ(form->Buttons()[1]->width(), longWidth);
  EXPECT_EQ(form->windowTitle(), "Error");
  auto custom = ShowDialog({"OK"}, 0, 0, mtCustom);
  EXPECT_EQ(custom->windowTitle(), "Tessaron");
  // A long message wraps at half the screen: the dialog grows in height.
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "word" + std::to_string(i) + " ";
  std::unique_ptr<TMessageForm> wrapped(CreateMessageDialogEx(longText, mtWarning, "W", {"OK"}, 0, 0));
  EXPECT_LE(wrapped->MessageLabel()->width(), QApplication::primaryScreen()->geometry().width() / 2);
  EXPECT_GT(wrapped->MessageLabel()->height(), fm.height() * 2);
  // Ctrl+C copies caption, message and buttons.
  QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier);
  const std::string dashes(27, '-');
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            dashes + "\nError\n" + dashes + "\nFile not found.\n" + dashes +
                "\nSave  Close   A much longer caption than the others   \n" + dashes + "\n");
  test::KeepReferenceImage(form->grab().toImage(), "message_dialog");
}

// Lines broken by "\r", "\r\n" or "\n" show as lines: the box grows a line
// for each, and a break at the end adds none.
TEST(MessageDialogTest, EveryKindOfLineBreakBreaksTheLine) {
  const QFontMetrics fm(QApplication::font("QMessageBox"));
  for (const char* breakText : {"\r", "\r\n", "\n"}) {
    const std::string text = std::string("one") + breakText + "two" + breakText + breakText + "three" + breakText;
    std::unique_ptr<TMessageForm> form(CreateMessageDialogEx(text, mtInformation, "Information", {"OK"}, 0, 0));
    EXPECT_EQ(form->MessageLabel()->text().toStdString(), "one\ntwo\n\nthree");
    EXPECT_GE(form->MessageLabel()->height(), fm.height() * 4) << ::testing::PrintToString(text);
    EXPECT_LT(form->MessageLabel()->height(), fm.height() * 5) << ::testing::PrintToString(text);
  }
}

// The tests' modal driver: a message that its own answer to a message opens
// is answered by the same driver (its act runs inside that message's loop).
TEST(MessageDialogTest, AModalDriverAnswersTheMessageItsOwnAnswerOpens) {
  std::vector<std::string> seen;
  int inner = -2;
  test::TModalDriver driver([&](QWidget* iModal) {
    seen.push_back(test::MessageOf(iModal));
    if (seen.size() == 1) inner = MessageDlgEx("Really delete?", mtConfirmation, "", {"Yes", "No"}, 0, 1);
    test::PressMessageButton(iModal, 1);
  });
  const int outer = MessageDlgEx("Delete the item?", mtConfirmation, "", {"Yes", "No"}, 0, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"Delete the item?", "Really delete?"}));
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(driver.Count(), 2);
}

}  // namespace
}  // namespace tessaron
