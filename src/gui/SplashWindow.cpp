#include "gui/SplashWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "framework/BaseMessage.h"
#include "framework/GUIMessageQueue.h"
#include "framework/SystemHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"
#include "interfaces/Clock.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

TSplashForm* gCurrentSplash = nullptr;

// How often the close timer looks at the program's clock.
constexpr int SplashClosePollMs = 50;
// The longest the splash waits for the window system to show it.
constexpr int SplashExposeWaitMs = 500;

}  // namespace

TSplashForm* TSplashForm::Splash(const TRef<IInstanceData>& iInstance, bool, TColor) {
  auto* form = new TSplashForm(iInstance);
  gCurrentSplash = form;
  form->lblVersion->setText(QStr("Version " + GetVersionString(true, true)));
  form->ShowStatus(Translate("Initializing..."));
  // The newest status line already logged replaces the designed text.
  if (TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : TRef<ILogger>())
    if (TRef<ILogEntryList> entries = logger->GetEntries()) {
      TUpdateScope<ILogEntryList> update(*entries);
      for (int32_t i = entries->GetCount() - 1; i >= 0; --i) {
        TRef<ILogEntry> entry = entries->GetItem(i);
        if (entry && entry->GetCategory() == lcStatus) {
          form->ShowStatus(entry->GetMessage());
          break;
        }
      }
    }
  form->DoSplash();
  return form;
}

void TSplashForm::SetStatus(const std::string& iText) {
  if (gCurrentSplash) gCurrentSplash->ShowStatus(iText);
}

TSplashForm* TSplashForm::Current() { return gCurrentSplash; }

TSplashForm::TSplashForm(const TRef<IInstanceData>& iInstance)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen),
      fInstance(iInstance), fCreatedTick(GetTickCount64()) {
  setObjectName("SplashForm");
  setFixedSize(ClientWidth, ClientHeight);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  colours.setColor(QPalette::WindowText, Qt::black);
  setPalette(colours);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  imgJPG = new QLabel(this);
  imgJPG->setObjectName("imgJPG");
  imgJPG->setAlignment(Qt::AlignCenter);
  imgJPG->setAttribute(Qt::WA_TranslucentBackground);
  const QImage& picture = PNGStore().GetPNG("oem__splash");
  if (!picture.isNull()) {
    imgJPG->setPixmap(QPixmap::fromImage(picture));
    imgJPG->setFixedHeight(picture.height());
  }
  lblVersion = new QLabel(this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setAlignment(Qt::AlignCenter);
  lblStatus = new QLabel(QStr(Translate("Initializing...")), this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setAlignment(Qt::AlignCenter);
  layout->addWidget(imgJPG);
  layout->addWidget(lblVersion);
  layout->addWidget(lblStatus);
  layout->addStretch(1);
  CentreOnScreen(this);

  fMessageQueue = std::make_unique<TGUIMessageQueue>(fInstance, "TSplashForm");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  fMessageQueue->SetCatchAll(true);

  // The three seconds count on the program's clock from now; the timer
  // only looks at it, so the window closes at the first event processing
  // after that time however long the main window takes to build.
  tim_Close = new QTimer(this);
  tim_Close->setInterval(SplashClosePollMs);
  QObject::connect(tim_Close, &QTimer::timeout, this, [this] { CheckClose(); });
  tim_Close->start();
}

TSplashForm::~TSplashForm() {
  if (gCurrentSplash == this) gCurrentSplash = nullptr;
  if (fMessageQueue) fMessageQueue->SetCatchAll(false);
  fMessageQueue.reset();
}

void TSplashForm::DoSplash() {
  // Events are processed here (Qt's show of a splash window does so too):
  // its close timer may fire meanwhile.  The window stays until the show is
  // over, and closes at the first event processing after it.
  fShowing = true;
  struct TShowingEnd {
    bool& Showing;
    ~TShowingEnd() { Showing = false; }
  } showingEnd{fShowing};
  show();
  // A window the window system has not exposed yet takes no paint, and the
  // main window's build that follows holds the GUI thread: the splash would
  // stand as an empty (black) box until the window is up.  A short, bounded
  // wait for the exposure, then the paint.
  QElapsedTimer waited;
  waited.start();
  while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < SplashExposeWaitMs)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
  repaint();
}

void TSplashForm::CheckClose() {
  if (fClosing || fShowing || GetTickCount64() - fCreatedTick < CloseAfterMs) return;
  fClosing = true;
  tim_Close->stop();
  if (gCurrentSplash == this) gCurrentSplash = nullptr;
  hide();
  deleteLater();
}

void TSplashForm::ShowStatus(const std::string& iText) {
  lblStatus->setText(QStr(iText));
  lblStatus->repaint();
}

void TSplashForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "LOGGER_SYSTEMLOG" || iMessage->GetDataCount() < 2) return;
  if (iMessage->GetData(0).AsInteger() != int32_t(lcStatus)) return;
  ShowStatus(iMessage->GetData(1).AsString());
}

void TSplashForm::paintEvent(QPaintEvent*) {
  // The frame round the whole client area.
  QPainter painter(this);
  painter.setPen(Qt::black);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tessaron
