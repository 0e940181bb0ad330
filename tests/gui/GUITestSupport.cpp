#include "GUITestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <cstdlib>
#include <memory>

#include "gui/GUIExecutor.h"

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

void KeepReferenceImage(const QImage& iImage, const std::string& iName) {
  const QString folder = QStringLiteral(TESSARON_GUI_TEST_OUTPUT);
  QDir().mkpath(folder);
  iImage.save(folder + "/" + QString::fromStdString(iName) + ".png");
}

}  // namespace tessaron::test
