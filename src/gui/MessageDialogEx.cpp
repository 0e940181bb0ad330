#include "gui/MessageDialogEx.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include "framework/Translation.h"
#include "gui/GUIHelpers.h"

namespace tessaron {

namespace {

// a * b / c to the nearest integer, as the layout arithmetic wants it.
int MulDiv(int a, int b, int c) { return int(std::lround(double(a) * b / c)); }

QString DoubleAmpersands(const std::string& iText) { return QStr(iText).replace("&", "&&"); }

// The window a message belongs to: the active one, but never a splash
// window, which goes by itself (and would take the message with it).
QWidget* MessageOwner() {
  QWidget* active = QApplication::activeWindow();
  return active && active->windowType() != Qt::SplashScreen ? active : nullptr;
}

}  // namespace

TMessageForm::TMessageForm(const std::string& iMessage, TMsgDlgType iType, const std::string& iCaption,
                           const std::vector<std::string>& iButtons, int iDefaultIndex, int iCancelIndex)
    : QDialog(MessageOwner()), fCaptions(iButtons), fCancelIndex(iCancelIndex) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(QApplication::font("QMessageBox"));
  fResultButton = fCancelIndex >= 0 && fCancelIndex < int(iButtons.size()) ? fCancelIndex : -1;

  const QFontMetrics fm(font());
  const int cx = std::max(1, MulDiv(fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), 1, 52));
  const int cy = fm.height();
  const int hMargin = MulDiv(8, cx, 4);
  const int vMargin = MulDiv(8, cy, 8);
  const int hSpacing = MulDiv(10, cx, 4);
  const int vSpacing = MulDiv(10, cy, 8);
  int buttonWidth = MulDiv(50, cx, 4);
  const int buttonHeight = MulDiv(14, cy, 8);
  const int buttonSpacing = MulDiv(4, cx, 4);
  const int maxTextWidth = ScreenAreaOf(this).width() / 2;

  for (const auto& caption : iButtons) {
    const int w = fm.horizontalAdvance(QStr(caption));
    if (w + 8 > buttonWidth) buttonWidth = w + 28;
  }
  // Messages break their lines with "\r", "\r\n" or "\n" (reports put
  // together by the core, texts of other systems): each is one line break.
  QString message = QStr(iMessage);
  message.replace("\r\n", "\n").replace('\r', '\n');
  while (message.endsWith('\n')) message.chop(1);
  const QRect textRect = fm.boundingRect(QRect(0, 0, maxTextWidth, 0), Qt::TextWordWrap | Qt::AlignLeft, message);
  const int tw = textRect.width(), th = textRect.height();

  QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
  switch (iType) {
    case mtWarning: icon = QStyle::SP_MessageBoxWarning; break;
    case mtError: icon = QStyle::SP_MessageBoxCritical; break;
    case mtInformation: icon = QStyle::SP_MessageBoxInformation; break;
    case mtConfirmation: icon = QStyle::SP_MessageBoxQuestion; break;
    case mtCustom: break;
  }
  const bool hasIcon = icon != QStyle::SP_CustomBase;
  int iconTextWidth = tw + (hasIcon ? 32 + hSpacing : 0);
  int iconTextHeight = hasIcon ? std::max(th, 32) : th;
  const int n = int(iButtons.size());
  const int groupWidth = n > 0 ? n * buttonWidth + (n - 1) * buttonSpacing : 0;
  const int clientWidth = std::max(iconTextWidth, groupWidth) + 2 * hMargin;
  const int clientHeight = iconTextHeight + buttonHeight + vSpacing + 2 * vMargin;
  setFixedSize(clientWidth, clientHeight);
  CentreOnScreen(this);

  setWindowTitle(iType == mtCustom ? QGuiApplication::applicationDisplayName() : QStr(iCaption));

  if (hasIcon) {
    auto* image = new QLabel(this);
    image->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(32, 32));
    image->setGeometry(hMargin, vMargin, 32, 32);
  }
  fMessage = new QLabel(message, this);
  fMessage->setObjectName("Message");
  fMessage->setWordWrap(true);
  fMessage->setTextFormat(Qt::PlainText);
  int left = iconTextWidth - tw + hMargin;
  if (layoutDirection() == Qt::RightToLeft) left = clientWidth - left - tw;
  fMessage->setGeometry(left, vMargin, tw, th);

  int x = (clientWidth - groupWidth) / 2;
  const int top = iconTextHeight + vMargin + vSpacing;
  for (int i = 0; i < n; ++i) {
    auto* button = new QPushButton(DoubleAmpersands(iButtons[size_t(i)]), this);
    button->setGeometry(x, top, buttonWidth, buttonHeight);
    // Enter presses the button that has the focus, as everywhere on the
    // desktop; while none has it, the default button answers.
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this, [this, i] {
      fResultButton = i;
      done(QDialog::Accepted);
    });
    fButtons.push_back(button);
    x += buttonWidth + buttonSpacing;
  }
  if (iDefaultIndex >= 0 && iDefaultIndex < n) {
    fButtons[size_t(iDefaultIndex)]->setDefault(true);
    fButtons[size_t(iDefaultIndex)]->setFocus();
  }
}

void TMessageForm::reject() {
  // Escape, or the window frame: the cancel answer.
  fResultButton = fCancelIndex >= 0 && fCancelIndex < int(fButtons.size()) ? fCancelIndex : -1;
  QDialog::reject();
}

QString TMessageForm::CopyText() const {
  const QString dashes(27, '-');
  QString text = dashes + "\n" + windowTitle() + "\n" + dashes + "\n" + fMessage->text() + "\n" + dashes + "\n";
  for (const auto& caption : fCaptions) text += QStr(caption).remove('&') + "   ";
  text += "\n" + dashes + "\n";
  return text;
}

void TMessageForm::keyPressEvent(QKeyEvent* iEvent) {
  if (iEvent->key() == Qt::Key_C && iEvent->modifiers() == Qt::ControlModifier) {
    QApplication::beep();
    QGuiApplication::clipboard()->setText(CopyText());
    iEvent->accept();
    return;
  }
  QDialog::keyPressEvent(iEvent);
}

TMessageForm* CreateMessageDialogEx(const std::string& iMessage, TMsgDlgType iType, const std::string& iCaption,
                                    const std::vector<std::string>& iButtons, int iDefaultIndex, int iCancelIndex) {
  return new TMessageForm(iMessage, iType, iCaption, iButtons, iDefaultIndex, iCancelIndex);
}

int MessageDlgEx(const std::string& iMessage, TMsgDlgType iType, const std::string& iCaption,
                 const std::vector<std::string>& iButtons, int iDefaultIndex, int iCancelIndex) {
  // The owner may go while the message waits, and take the message along:
  // then the answer is the cancel answer.
  QPointer<TMessageForm> form(CreateMessageDialogEx(iMessage, iType, iCaption, iButtons, iDefaultIndex, iCancelIndex));
  form->exec();
  if (!form) return iCancelIndex >= 0 && iCancelIndex < int(iButtons.size()) ? iCancelIndex : -1;
  const int answer = form->GetResultButton();
  delete form.data();
  return answer;
}

bool ConfirmDlg(const std::string& iMessage, bool iDefaultYes) {
  return MessageDlgEx(iMessage, mtConfirmation, Translate("Confirmation"), {Translate("Yes"), Translate("No")},
                      iDefaultYes ? 0 : 1, 1) == 0;
}

void ShowErrorMessage(const std::string& iMessage) {
  MessageDlgEx(iMessage, mtError, Translate("Error"), {Translate("OK")}, 0, 0);
}

void RunGUICommand(const std::function<void()>& iCommand) {
  try {
    iCommand();
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
  } catch (...) {
    ShowErrorMessage(Translate("Unknown error"));
  }
}

}  // namespace tessaron
