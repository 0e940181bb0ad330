// The operator of the voice-track recorder for the end-to-end test of the
// "vt" run mode: loaded into the built program (LD_PRELOAD), it waits for
// the recorder window and presses its buttons as a presenter would.  The
// test and this driver meet through files in the folder named by
// TESSARON_VT_DRIVER_DIR:
//   - the driver presses RECORD and writes "recording";
//   - the test feeds the program's capture ports and writes "speaking";
//   - the driver lets the voice run for a second and a half, presses STOP,
//     then SAVE.
// Any other window that asks something (a message box) is written to the
// standard error with its texts and closed, so the test reads why.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::filesystem::path DriverFolder() {
  const char* folder = std::getenv("TESSARON_VT_DRIVER_DIR");
  return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

void Mark(const char* iName) { std::ofstream(DriverFolder() / iName) << "1"; }

bool Marked(const char* iName) { return std::filesystem::exists(DriverFolder() / iName); }

QPushButton* Button(QWidget* iWindow, const char* iName) { return iWindow->findChild<QPushButton*>(iName); }

class TRecorderDriver {
 public:
  void Start() {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [this] { Tick(); });
    timer->start();
  }

 private:
  void Tick() {
    QWidget* recorder = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (Button(w, "btnRecordStart")) {
        recorder = w;
      } else if (qobject_cast<QDialog*>(w)) {
        std::string texts;
        for (QLabel* label : w->findChildren<QLabel*>()) texts += " [" + label->text().toStdString() + "]";
        std::fprintf(stderr, "vt driver: closed a window:%s\n", texts.c_str());
        w->close();
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
      }
    }
    if (!recorder) return;
    switch (fStep) {
      case 0:
        if (Button(recorder, "btnRecordStart")->isEnabled()) {
          Button(recorder, "btnRecordStart")->click();
          Mark("recording");
          fStep = 1;
        }
        break;
      case 1:
        if (Marked("speaking")) {
          fSpeaking.start();
          fStep = 2;
        }
        break;
      case 2:
        if (fSpeaking.elapsed() >= 1500) {
          Button(recorder, "btnRecordStop")->click();
          fStep = 3;
        }
        break;
      case 3:
        if (Button(recorder, "btnSave")->isEnabled()) {
          fStep = 4;
          Button(recorder, "btnSave")->click();
        }
        break;
      default:
        break;
    }
  }

  int fStep = 0;
  QElapsedTimer fSpeaking;
};

// Waits on a thread of its own for the program's application object, then
// starts the driver in its event loop.
struct TDriverStart {
  TDriverStart() {
    if (DriverFolder().empty()) return;
    std::thread([] {
      for (int i = 0; i < 6000 && !QCoreApplication::instance(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { (new TRecorderDriver())->Start(); }, Qt::QueuedConnection);
    }).detach();
  }
} gDriverStart;

}  // namespace
