#include "playoutwindow/DesktopStartLoad.h"

#include <QTimer>
#include <exception>
#include <system_error>

#include "framework/SimpleThread.h"
#include "framework/Translation.h"
#include "playout/PlaybackEngine.h"

namespace tessaron {

TDesktopStartLoad::TDesktopStartLoad(const TRef<IEngine>& iEngine, std::string iFilename,
                                     std::function<void(const std::string& iError)> iDone)
    : fEngine(iEngine),
      fPlaybackEngine(dynamic_cast<TPlaybackEngine*>(iEngine.get())),
      fFilename(std::move(iFilename)),
      fDone(std::move(iDone)) {
  if (fPlaybackEngine) {
    try {
      fReader = std::thread([this] { Read(); });
      return;
    } catch (const std::system_error&) {
      // Without a thread the desktop loads at once, as it always could.
    }
  }
  QTimer::singleShot(0, this, [this] {
    try {
      if (fEngine) fEngine->LoadDesktop(fFilename);
      Finish({});
    } catch (const std::exception& e) {
      Finish(e.what());
    }
  });
}

TDesktopStartLoad::~TDesktopStartLoad() {
  // The reader's answer, posted to this object, goes with it.
  if (fReader.joinable()) fReader.join();
}

void TDesktopStartLoad::Read() {
  SetCurrentThreadName("DesktopRead");
  std::shared_ptr<TStagedDesktop> staged;
  std::string error;
  try {
    staged = fPlaybackEngine->ReadStagedDesktop(fFilename, DesktopPieceEntries);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = Translate("Unknown error");
  }
  // Delivered in the GUI thread unless this object went first (its
  // destructor waits for this thread, so it is still here now).
  QMetaObject::invokeMethod(
      this,
      [this, staged, error] {
        if (!error.empty()) {
          Finish(error);
          return;
        }
        fStaged = staged;
        TakeNextPiece();
      },
      Qt::QueuedConnection);
}

void TDesktopStartLoad::TakeNextPiece() {
  if (!fRunning || !fStaged) return;
  try {
    if (fPlaybackEngine->TakeOverDesktopPiece(*fStaged)) {
      fStaged.reset();
      Finish({});
      return;
    }
  } catch (const std::exception& e) {
    fStaged.reset();
    Finish(e.what());
    return;
  }
  // The grids follow the piece, and the window answers, before the next.
  QTimer::singleShot(0, this, [this] { TakeNextPiece(); });
}

void TDesktopStartLoad::Finish(const std::string& iError) {
  if (!fRunning) return;
  fRunning = false;
  // The window may let this load go while it is told.
  if (auto done = std::move(fDone)) done(iError);
}

}  // namespace tessaron
