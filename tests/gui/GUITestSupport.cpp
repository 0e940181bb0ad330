#include "GUITestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <cstdlib>
#include <memory>

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "gui/GUIExecutor.h"
#include "gui/MessageDialogEx.h"

namespace tessaron::test {

namespace {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    fApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationDisplayName("Tessaron");
    QApplication::setFont(QFont("DejaVu Sans", 9));
    InstallGUIExecutor();
  }
  void TearDown() override {
    UninstallGUIExecutor();
    fApp.reset();
  }

 private:
  std::unique_ptr<QApplication> fApp;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

bool ProcessEventsUntil(const std::function<bool()>& iDone, int iTimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!iDone()) {
    if (timer.elapsed() > iTimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void ProcessEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TModalDriver::TModalDriver(std::function<void(QWidget*)> iAct) : fTimer(std::make_unique<QTimer>()), fAct(std::move(iAct)) {
  QObject::connect(fTimer.get(), &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    // An act may open a modal loop of its own (a message about what it
    // did): the new window is acted on, the one being acted on is not.
    if (!modal || !modal->isVisible() || fActingOn.contains(modal)) return;
    fActingOn.append(modal);
    ++fCount;
    fAct(modal);
    fActingOn.removeAll(modal);
  });
  fTimer->start(5);
}

TModalDriver::~TModalDriver() { fTimer->stop(); }

std::string MessageOf(QWidget* iWindow) {
  auto* form = dynamic_cast<TMessageForm*>(iWindow);
  return form ? form->MessageLabel()->text().toStdString() : std::string();
}

bool PressMessageButton(QWidget* iWindow, int iIndex) {
  auto* form = dynamic_cast<TMessageForm*>(iWindow);
  if (!form || iIndex < 0 || iIndex >= int(form->Buttons().size())) return false;
  QTest::mouseClick(form->Buttons()[size_t(iIndex)], Qt::LeftButton);
  return true;
}

void KeepReferenceImage(const QImage& iImage, const std::string& iName) {
  const QString folder = QStringLiteral(TESSARON_GUI_TEST_OUTPUT);
  QDir().mkpath(folder);
  iImage.save(folder + "/" + QString::fromStdString(iName) + ".png");
}

}  // namespace tessaron::test
