// The desktop on air kept for a run that does not end cleanly (killed, a
// power cut): the playlists with their played entries, the cartwall and the
// browsers as the desktop file would hold them, and per playlist whether
// automation was on and running and which entry was on air.
//
// The copy is the file "DesktopRecovery.qxd" in the configuration folder,
// written through the safe writer a moment after the playlists change
// (at most every few seconds); the desktop file itself is never touched.
// The next start on the same desktop ("" unnamed) loads the copy in its
// place, marks the desktop changed, puts the entry that was on air next
// and switches automation back on (and running where it ran).  A clean end
// deletes the copy.
//
// Threads: everything in the GUI thread; the file is written on a worker,
// one write at a time, which the end waits for a few seconds at most.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "interfaces/Engine.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

class IBaseMessage;
class TGUIMessageQueue;

class TDesktopRecovery : public QObject {
 public:
  TDesktopRecovery(const TRef<IInstanceData>& iInstance, const TRef<IEngine>& iEngine);
  ~TDesktopRecovery() override;
  TDesktopRecovery(const TDesktopRecovery&) = delete;
  TDesktopRecovery& operator=(const TDesktopRecovery&) = delete;

  // The file of the copy.
  std::string FileName() const;
  // At the start, after the desktop was loaded: a copy left for the same
  // desktop replaces it, and the log says so.  True when it did.
  bool Restore();
  // From now on a change of the desktop on air is kept.
  void Start();
  // Writes the copy now (when something changed since the last one) and
  // waits for the write.
  void WriteNow();
  // A clean end: no more copies, and the copy goes.
  void Drop();

 private:
  void Changed();
  void Write();
  // Waits for the write under way, a few seconds at most; false when it
  // did not end.
  bool WaitForWrite();
  void Observe(bool iObserve);

  TRef<IInstanceData> fInstance;
  TRef<IEngine> fEngine;
  std::unique_ptr<TGUIMessageQueue> fQueue;
  std::vector<TRef<IInterface>> fObserved;
  QTimer fTimer;
  bool fKeeping = false;
  bool fDue = false;
  std::string fLastWritten;
  // Set by the write under way when it ended.
  std::shared_ptr<std::atomic<bool>> fWriting;
};

}  // namespace tessaron
