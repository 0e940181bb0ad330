// The desktop the playout window opens at its start, loaded without
// stalling the window: a thread of its own ("DesktopRead") reads the file
// and makes its items; the GUI thread then hands the playlists to the
// engine a piece at a time, one piece per turn of the event loop, so that
// the grids follow in short steps and the window answers throughout.
// iDone runs once at the end, in the GUI thread, with the error text (empty
// when the desktop loaded).  Let go early, the load stops: the reading
// thread is waited for (it only reads and makes items, so not for long) and
// the pieces not yet taken are dropped, iDone is not called.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "interfaces/Engine.h"

namespace tessaron {

class TPlaybackEngine;
class TStagedDesktop;

// Entries a playlist takes in one piece.
inline constexpr size_t DesktopPieceEntries = 1000;

class TDesktopStartLoad : public QObject {
 public:
  TDesktopStartLoad(const TRef<IEngine>& iEngine, std::string iFilename,
                    std::function<void(const std::string& iError)> iDone);
  ~TDesktopStartLoad() override;
  TDesktopStartLoad(const TDesktopStartLoad&) = delete;
  TDesktopStartLoad& operator=(const TDesktopStartLoad&) = delete;

  bool Running() const noexcept { return fRunning; }

 private:
  void Read();
  void TakeNextPiece();
  void Finish(const std::string& iError);

  TRef<IEngine> fEngine;
  TPlaybackEngine* fPlaybackEngine = nullptr;
  std::string fFilename;
  std::function<void(const std::string&)> fDone;
  std::shared_ptr<TStagedDesktop> fStaged;
  std::thread fReader;
  bool fRunning = true;
};

}  // namespace tessaron
