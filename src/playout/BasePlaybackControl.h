// TBasePlaybackControl: a playlist that plays, with a prebuffer thread that
// builds the source controls of the next unplayed entries ahead of time.
//
// A deck that opens such an entry takes over its ready source control
// instead of opening the file itself, so the start of the next item never
// waits for files, network shares or decoders.  Every entry carries a
// TBasePlaybackControlItemMetadata, which holds that source control (never
// saved, never copied).
//
// Threads: the prebuffer thread (one per list, unnamed) walks the entries
// under the list's read lock, builds one source control outside every lock,
// and stores it inside an update of the list after checking again that the
// entry still wants it; a cycle that built something is followed at once by
// the next, one that found nothing waits until Wake (a change of the list
// or of the count), at most 2 s on the program's clock.  It stops before
// the list is taken apart, without waiting for a file: the open or read the
// thread waits for (a file on a share that hangs) is cancelled first, so
// the build fails at once and the thread ends.  The control's other threads
// that build sources run in the same cancellation (fFileCancel) and are
// stopped the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/GuardedFile.h"
#include "framework/SimpleThread.h"
#include "interfaces/Playout.h"
#include "model/Playlist.h"
#include "model/PlaylistItemMetadata.h"

namespace tessaron {

class TBasePlaybackControlItemMetadata : public TPlaylistItemMetadata, public virtual IActivePlaylistItemMetadata {
 public:
  using TPlaylistItemMetadata::TPlaylistItemMetadata;

  // IActivePlaylistItemMetadata
  TRef<ISourceControl> GetSourceControl() override;
  // Inside one update; a different value marks change bit 1.
  void SetSourceControl(const TRef<ISourceControl>& iValue) override;

 protected:
  TRef<ISourceControl> fSourceControl;
};

class TBasePlaybackControl : public TPlaylist, public virtual IActivePlaylist {
 public:
  explicit TBasePlaybackControl(const TRef<IInstanceData>& iInstance);
  ~TBasePlaybackControl() override;

  // IActivePlaylist (the rest belongs to the descendant)
  TRef<ISourceControl> GetSourceControl(int32_t iIndex) override;
  TRef<IActivePlaylistItemMetadata> GetActivePlaylistItemMetadata(int32_t iIndex) override;

  // How many ready source controls the prebuffer thread keeps ahead (0: none).
  int32_t GetPreBufferCount() const noexcept { return fPreBufferCount.load(std::memory_order_acquire); }
  void SetPreBufferCount(int32_t iValue);
  // Asks the prebuffer thread for a cycle now instead of after its wait.
  void WakePrebuffer();
  // One cycle of the prebuffer thread on the calling thread: true when it
  // built a source control (stored or dropped).  For tests and benchmarks
  // that drive the thread's work themselves.
  bool PrebufferCycle();

 protected:
  void CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) override;
  // Starts the prebuffer thread.
  void AfterConstruction() override;
  // Stops the prebuffer thread before the list is taken apart.
  void BeforeDestruction() override;

  // Builds a source control for the item, not started (raises when it cannot).
  virtual void CreatePrebufferSourceControl(const TRef<IPlaylistItem>& iItem,
                                            const TRef<IActivePlaylistItemMetadata>& iMetadata,
                                            TRef<ISourceControl>& oSourceControl) = 0;
  // Under the update that hands a build's result (its control or its
  // error) to the entry, whether the entry is still there or not: the
  // build of the item has ended.
  virtual void PrebufferBuildEnded(const TRef<IPlaylistItem>&) {}
  // Ends the prebuffer thread and waits for it (a no-op the second time);
  // the thread's file calls are cancelled first, so nothing waits for a file.
  void StopPrebufferThread();

  std::atomic<int32_t> fPreBufferCount{5};
  std::unique_ptr<TSimpleThread> fPrebufferThread;
  // The file calls of the threads that build sources for the list; cancelled
  // when the list ends.
  TGuardedCancel fFileCancel;

 private:
  void PrebufferThreadExecute(TThreadControl& iControl);
  // iControl: the thread's control (nil when a test runs the cycle).
  bool RunPrebufferCycle(TThreadControl* iControl);
};

}  // namespace tessaron
