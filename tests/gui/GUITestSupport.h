// GUI tests: one QApplication for the test program (offscreen platform,
// DejaVu Sans for stable text metrics, the Qt event loop as GUI executor),
// an instance with a configuration store on a temporary folder and a
// factory, and helpers that pump the event loop and keep images.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QTreeView>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/IniFileConfiguration.h"
#include "framework/VirtualClock.h"
#include "model/Factory.h"
#include "support/EventLoopWait.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::test {

class TGUITestInstance : public TTestInstance {
 public:
  TGUITestInstance() : fConfig(new TIniFileConfiguration(fFolder.Path().string())), fFactory(new TFactory(this)) {}
  ~TGUITestInstance() override { fFactory = nullptr; }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IFactory> GetFactory() override { return fFactory; }
  TGlobalOptions GetOptions() override { return fOptions; }
  const std::filesystem::path& Folder() const { return fFolder.Path(); }

  TGlobalOptions fOptions = DefaultGlobalOptions;

 private:
  TTempDir fFolder;
  TRef<IConfiguration> fConfig;
  TRef<IFactory> fFactory;
};

// Runs iCall in the GUI thread while another thread moves virtual time on
// (10 ms every 2 ms): a call into the engine may wait on the program's clock.
// With iSettleMs, time moves on without waiting long for the threads the
// GUI thread holds up; the clock's usual settle time comes back after.
template <class F>
void RunWithTimeMoving(TVirtualClock& iClock, F&& iCall, uint32_t iSettleMs = 0) {
  std::atomic<bool> done{false};
  if (iSettleMs > 0) iClock.SetSettleTimeout(iSettleMs);
  std::thread ticker([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      iClock.Advance(10);
    }
  });
  iCall();
  done = true;
  ticker.join();
  if (iSettleMs > 0) iClock.SetSettleTimeout(10000);
}

inline TRef<TGUITestInstance> NewGUITestInstance() { return TRef<TGUITestInstance>(new TGUITestInstance()); }

// Runs what is queued in the Qt event loop now.
void ProcessEvents();
// Whether a 5 ms timer fires ten times within 5 s of real time while the
// event loop runs: the GUI thread goes on (while a request hangs, say).
bool EventLoopKeepsTurning();
// Acts on modal windows while it lives: a GUI timer (whose ticks also run
// inside the modal loops of dialogs) calls iAct with the visible modal
// window each time there is one.  iAct must close it or change what it
// looks for, or it is called again on the next tick.  Modal windows that
// iAct itself opens are acted on too, inside their own loops.  A modal
// window that keeps a loop waiting for 30 s (with or without a driver)
// fails the test and is dismissed: a test never hangs on one.
class TModalDriver {
 public:
  explicit TModalDriver(std::function<void(QWidget* iModal)> iAct);
  ~TModalDriver();
  // How many times iAct ran.
  int Count() const noexcept { return fCount; }

 private:
  std::unique_ptr<QTimer> fTimer;
  std::function<void(QWidget*)> fAct;
  int fCount = 0;
  QList<QPointer<QWidget>> fActingOn;
};

// The message of a message dialog (TMessageForm), empty for other windows.
std::string MessageOf(QWidget* iWindow);
// Presses button iIndex of a message dialog; false for other windows.  A
// message whose button cannot be pressed (disabled with the window it
// belongs to) fails the test and is dismissed, and the answer is false.
bool PressMessageButton(QWidget* iWindow, int iIndex);
// Answers the file dialog iWindow with iPath as if typed into its name field
// and accepted; false for other windows.  The dialog's own selectFile() does
// not do: it leaves the name field alone while the field has the focus, and
// its folder list fills on a thread of its own, so the answer would depend on
// timing.
bool AnswerFileDialog(QWidget* iWindow, const std::string& iPath);

// Writes iImage as <name>.png into the test output folder (for a reviewer).
void KeepReferenceImage(const QImage& iImage, const std::string& iName);

// The texts iView's shown columns (those of iColumns, all when empty) cut
// off: each title and each cell text (in the cell's own font, with its
// picture) wider than its column, as "column 2 row 0: 12/28/2026 (121 > 96)";
// empty when all fit.
std::vector<std::string> CutOffTexts(QTreeView* iView, const std::vector<int>& iColumns = {});
// The entries of iBox wider than the field that shows them.
std::vector<std::string> CutOffTexts(QComboBox* iBox);

}  // namespace tessaron::test
