/*
 * Carries a channel's float samples from its effect chain to a WAV file or to the input of an
 * encoder program. Starting an encoder creates a tap, enters it in a registry under a new handle
 * and adds it to the channel as an effect. From then on Take, on the processing side, fills the
 * ring, while Execute, on the tap's own thread, drains, converts and writes. They share the ring,
 * atomic flags and two condition variables under one lock. Finish stops intake, lets the writer
 * empty the ring and joins it; stopping an encoder and closing its channel both end there.
 */
#include "audiolib/EncoderTap.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "audiolib/AudioEffect.h"
#include "audiolib/Channel.h"
#include "audiolib/CommandLine.h"
#include "audiolib/Library.h"
#include "interfaces/Clock.h"

extern char** environ;

namespace tessaron::alib::detail {

namespace {

// Frames converted and written per step of the writer.
constexpr size_t kChunkFrames = 8192;
// The writer looks for data this often (the processing side never wakes it).
constexpr uint32_t kPollMs = 20;

// Read afresh at each wait, so a new value also applies to encoders already running, from their
// next wait on.
std::atomic<uint32_t> gHangTimeoutMs{20000};

// Gives -1 on failure. Output then polls the pipe alone, and CloseOutput goes straight to waitpid.
int PidFdOpen(pid_t iPid) noexcept { return int(::syscall(SYS_pidfd_open, iPid, 0)); }

// iSamples counts single values over all channels, not frames. Each integer case clamps before the
// cast, because full scale has no positive counterpart: 1.0 at 16 bits scales to 32768 and is held
// at 32767.
void Convert(const float* iSrc, size_t iSamples, const TWavFormat& iFormat, uint8_t* oDest) noexcept {
  if (iFormat.Float) {
    std::memcpy(oDest, iSrc, iSamples * sizeof(float));
    return;
  }
  switch (iFormat.Bits) {
    // 8-bit samples are unsigned around 128: -1.0 gives 0, 0.0 gives 128, and 1.0 gives 256, which
    // is clamped to 255.
    case 8:
      for (size_t i = 0; i < iSamples; ++i)
        oDest[i] = uint8_t(std::lrint(std::clamp(iSrc[i] * 128.0f + 128.0f, 0.0f, 255.0f)));
      break;
    case 16:
      for (size_t i = 0; i < iSamples; ++i) {
        const auto v = int16_t(std::lrint(std::clamp(iSrc[i] * 32768.0f, -32768.0f, 32767.0f)));
        std::memcpy(oDest + 2 * i, &v, 2);
      }
      break;
    case 24:
      for (size_t i = 0; i < iSamples; ++i) {
        const auto v = int32_t(std::lrint(std::clamp(double(iSrc[i]) * 8388608.0, -8388608.0, 8388607.0)));
        // Low byte first: 0.5 becomes 4194304, or 0x400000, and is stored as 00 00 40.
        oDest[3 * i] = uint8_t(v & 0xFF);
        oDest[3 * i + 1] = uint8_t((v >> 8) & 0xFF);
        oDest[3 * i + 2] = uint8_t((v >> 16) & 0xFF);
      }
      break;
    default:
      for (size_t i = 0; i < iSamples; ++i) {
        // The scaling is done in double because float cannot hold 2147483647; it would round up to
        // 2147483648 and overflow the cast.
        const auto v =
            int32_t(std::llrint(std::clamp(double(iSrc[i]) * 2147483648.0, -2147483648.0, 2147483647.0)));
        std::memcpy(oDest + 4 * i, &v, 4);
      }
      break;
  }
}

}  // namespace

void SetEncoderHangTimeout(uint32_t iMs) noexcept { gHangTimeoutMs.store(iMs); }

// A depth asked for in the flags wins over the channel's own. Without one, 4-byte samples go out
// as 32-bit float and 2-byte samples as 16-bit integers.
TWavFormat TEncoderTap::EncoderFormat(uint32_t iRate, uint32_t iChans, uint32_t iBytesPerSample, uint32_t iFlags) {
  TWavFormat format;
  format.Rate = iRate;
  format.Chans = iChans;
  switch (iFlags & ENCODE_FP_MASK) {
    case ENCODE_FP_8BIT:
      format.Bits = 8;
      break;
    case ENCODE_FP_16BIT:
      format.Bits = 16;
      break;
    case ENCODE_FP_24BIT:
      format.Bits = 24;
      break;
    case ENCODE_FP_32BIT:
      format.Bits = 32;
      break;
    default:
      // The channel's own format.
      format.Bits = iBytesPerSample * 8;
      format.Float = iBytesPerSample == 4;
      break;
  }
  return format;
}

// The limit comes in bytes of encoder format and is kept in whole frames. With 4-byte frames a
// limit of 10 allows 2 frames; a limit of 3 is raised to one frame, since 0 would mean no limit.
TEncoderTap::TEncoderTap(const TWavFormat& iFormat, uint32_t iFlags, uint32_t iLimit, size_t iRingFrames)
    : fFormat(iFormat),
      fFlags(iFlags),
      fBytesPerFrame(iFormat.BlockAlign()),
      fLimitFrames(iLimit ? std::max<uint64_t>(1, iLimit / iFormat.BlockAlign()) : 0),
      fToFile((iFlags & ENCODE_PCM) != 0),
      fRing(iRingFrames, iFormat.Chans) {}

// Finish joins the writer, which uses this object through a plain pointer, before the members go
// away.
TEncoderTap::~TEncoderTap() {
  Finish();
  if (fPipe >= 0) ::close(fPipe);
}

// The output is opened before the thread starts, since the writer uses the file or the pipe
// without a lock. Each failure sets oError and returns nullptr.
std::shared_ptr<TEncoderTap> TEncoderTap::Create(const TChannel& iChannel, const std::vector<std::string>& iArgs,
                                                 uint32_t iFlags, uint32_t iLimit, int& oError) {
  if (iArgs.empty() || iArgs[0].empty()) {
    oError = ERROR_ILLPARAM;
    return nullptr;
  }
  const TWavFormat format = EncoderFormat(iChannel.Rate(), iChannel.Chans(), iChannel.BytesPerSample(), iFlags);
  // About two seconds, so that a writer held up by the disk or a slow
  // program does not cost data at once.
  const size_t ringFrames = std::max<size_t>(size_t(iChannel.Rate()) * 2, 16384);
  std::shared_ptr<TEncoderTap> tap(new TEncoderTap(format, iFlags, iLimit, ringFrames));
  if (tap->fToFile) {
    if (!tap->fWav.Open(iArgs[0], format)) {
      oError = ERROR_CREATE;
      return nullptr;
    }
  } else if (!tap->StartProgram(iArgs, oError)) {
    return nullptr;
  }
  try {
    // The thread gets a plain pointer. A shared one would keep the tap alive by itself and could
    // let the destructor run on the writer, which would then join itself.
    tap->fThread = std::thread([raw = tap.get()] { raw->Execute(); });
  } catch (...) {
    // No writer exists to close the output, so it is done here; for a program this also ends its
    // input and waits for its exit.
    tap->fDone.store(true);
    tap->CloseOutput();
    oError = ERROR_MEM;
    return nullptr;
  }
  oError = ERROR_OK;
  return tap;
}

bool TEncoderTap::StartProgram(const std::vector<std::string>& iArgs, int& oError) {
  int fds[2];
  // Close-on-exec keeps the write end out of the program. If it held a copy, its own input would
  // never reach the end. The dup2 below gives it the read end as descriptor 0, without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    oError = ERROR_MEM;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Must follow the open above: it copies descriptor 1, so errors go to /dev/null as well.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The program starts with default signal handling and nothing blocked,
  // whatever the starting thread had.
  sigset_t none, pipeSignal;
  sigemptyset(&none);
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  // The mask and the default signals set above take effect only with these flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  argv.reserve(iArgs.size() + 1);
  for (const std::string& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  // A name without a slash is looked up in PATH. The error number is the return value, not errno.
  // The argv pointers refer to the strings in iArgs, which outlive the call.
  const int result = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (result != 0) {
    ::close(fds[1]);
    // The program is missing or cannot be run.
    oError = ERROR_FILEOPEN;
    return false;
  }
  // Writes never block for good: a program that stops reading is noticed.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // From here on the tap owns the pipe and the child; CloseOutput releases both.
  fPipe = fds[1];
  fChild = child;
  fChildFd = PidFdOpen(child);
  return true;
}

// Copies one block into the ring, in pieces where the free region is shorter than the block. In
// real time a full ring drops the rest; offline the call wakes the writer and waits for room.
void TEncoderTap::Take(const float* iSamples, int iFrames) noexcept {
  if (iFrames <= 0 || !fAccepting.load(std::memory_order_acquire)) return;
  uint64_t frames = uint64_t(iFrames);
  bool last = false;
  if (fLimitFrames) {
    const uint64_t left = fLimitFrames - fTaken;
    // With a limit of 1000 frames and 900 taken, a block of 480 is cut to 100 and marked as the
    // last.
    if (frames >= left) {
      frames = left;
      last = true;
    }
  }
  const bool offline = !RenderingRealTime();
  const uint32_t chans = fFormat.Chans;
  const float* src = iSamples;
  uint64_t left = frames;
  while (left > 0) {
    size_t room = 0;
    float* dest = fRing.WriteRegion(room);
    if (room == 0) {
      if (!offline) {
        // A real-time consumer never waits: the rest is lost.
        fDropped.fetch_add(left * fBytesPerFrame, std::memory_order_relaxed);
        // Dropped frames do not count towards the limit, so the tap stays open for later blocks to
        // fill it.
        last = false;
        break;
      }
      {
        // Set under the lock, so that a writer between testing fWake and going to sleep cannot
        // miss it.
        std::lock_guard g(fLock);
        fWake = true;
      }
      NotifyAllWaiters(fWriterWake);
      std::unique_lock lock(fLock);
      // Waits at most 100 ms at a time, then looks at the ring again. The flags are part of the
      // condition because a writer that has failed or ended makes no more room.
      Clock().WaitUntil(lock, fRoomWake, DeadlineAfter(100), [&] {
        return fRing.FreeFrames() > 0 || fDone.load() || !fAccepting.load();
      });
      if (fDone.load() || !fAccepting.load()) break;
      continue;
    }
    const size_t n = size_t(std::min<uint64_t>(room, left));
    std::memcpy(dest, src, n * chans * sizeof(float));
    fRing.Commit(n);
    src += n * chans;
    left -= n;
    fTaken += n;
  }
  // fTaken belongs to the processing side alone; Count reads this published copy from other
  // threads.
  fTakenPub.store(fTaken, std::memory_order_relaxed);
  // The second test matters when the loop was left early with last still set. The release store
  // comes after the last Commit, so a writer that sees the flag also finds those frames in the
  // ring.
  if (last && fTaken >= fLimitFrames) {
    fLimitReached.store(true, std::memory_order_release);
    fAccepting.store(false, std::memory_order_release);
  }
  if (offline) {
    // Only an offline consumer may wake the writer; it also does so at the limit.
    {
      std::lock_guard g(fLock);
      fWake = true;
    }
    NotifyAllWaiters(fWriterWake);
  }
}

// A pipe may accept only part of the data, so the loop goes on from where the last write ended.
bool TEncoderTap::Output(const void* iData, size_t iLength) {
  if (fToFile) return fWav.Write(iData, iLength);
  const auto* p = static_cast<const uint8_t*>(iData);
  while (iLength > 0) {
    ssize_t n = ::write(fPipe, p, iLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;  // EPIPE: the program has gone
      // The pipe is full: wait for room, or for the program to end.
      pollfd fds[2] = {{fPipe, POLLOUT, 0}, {fChildFd, POLLIN, 0}};
      // Whichever descriptor becomes ready, the write is tried again and its result decides. The
      // timeout starts anew with each wait, so a slow program that keeps making room is not taken
      // for hung.
      const int ready = ::poll(fds, fChildFd >= 0 ? 2 : 1, int(gHangTimeoutMs.load()));
      if (ready == 0) return false;  // hung: it takes no input
      if (ready < 0 && errno != EINTR) return false;
      continue;
    }
    p += n;
    iLength -= size_t(n);
  }
  return true;
}

// Runs on the writer until the ring is empty. Both buffers must hold kChunkFrames frames: 20000
// waiting frames go out as 8192, 8192 and 3616.
void TEncoderTap::Drain(std::vector<float>& ioScratch, std::vector<uint8_t>& ioBytes) {
  const uint32_t chans = fFormat.Chans;
  for (;;) {
    const uint64_t read = fRing.ReadIndex();
    const uint64_t write = fRing.PublishedWriteIndex();
    if (write <= read) return;
    const size_t n = size_t(std::min<uint64_t>(write - read, kChunkFrames));
    fRing.CopyOut(read, ioScratch.data(), n);
    // The frames are already copied, so their room is given back before the output, which may be
    // slow.
    fRing.SetReadIndex(read + n);
    if (fFailed.load(std::memory_order_relaxed)) continue;  // nowhere to go: discard
    Convert(ioScratch.data(), n * chans, fFormat, ioBytes.data());
    if (Output(ioBytes.data(), n * fBytesPerFrame)) {
      fWritten.fetch_add(n * fBytesPerFrame, std::memory_order_relaxed);
    } else {
      fFailed.store(true);
      fAccepting.store(false);
    }
  }
}

// Each round drains the ring, announces the room and sleeps until woken or until the poll time is
// over. After a stop, the limit or a failure it drains once more, closes the output and reports
// itself done.
void TEncoderTap::Execute() {
  pthread_setname_np(pthread_self(), "AudioEncoder");
  // A program that exits makes writes to its pipe fail with EPIPE; the
  // signal must not end the process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  if (!fToFile && !(fFlags & ENCODE_NOHEAD)) {
    // A program reading WAV from a pipe gets a header whose sizes say "unknown".
    const std::string header = WavHeader(fFormat, 0, true);
    if (!Output(header.data(), header.size())) {
      fFailed.store(true);
      fAccepting.store(false);
    }
  }
  std::vector<float> scratch(kChunkFrames * fFormat.Chans);
  std::vector<uint8_t> bytes(kChunkFrames * fBytesPerFrame);
  for (;;) {
    // Read before draining: frames committed before the flag was set are then written by this last
    // round. Read afterwards, the flag could end the loop with data still in the ring.
    const bool finishing = fStop.load() || fLimitReached.load() || fFailed.load();
    Drain(scratch, bytes);
    {
      // Taking the lock, though nothing is changed under it, closes a gap: an offline Take that
      // found no room is either asleep by now, and gets the notification, or has yet to test and
      // sees the room.
      std::lock_guard g(fLock);
    }
    NotifyAllWaiters(fRoomWake);
    if (finishing) break;
    std::unique_lock lock(fLock);
    // In real time nothing sets fWake, so the timeout is what finds new data.
    Clock().WaitUntil(lock, fWriterWake, DeadlineAfter(kPollMs), [&] { return fWake || fStop.load(); });
    fWake = false;
  }
  // Comes before fDone, so an encoder that no longer counts as active has had its file finished or
  // its program waited for.
  CloseOutput();
  // Swallow a pending SIGPIPE of this thread before it ends.
  timespec zero{0, 0};
  while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
  }
  fAccepting.store(false);
  {
    std::lock_guard g(fLock);
    fDone.store(true, std::memory_order_release);
  }
  NotifyAllWaiters(fRoomWake);
}

// Called by the writer at its end, or by Create when no writer could be started. The pipe is
// closed first, because the end of input is what tells the program to finish.
void TEncoderTap::CloseOutput() {
  if (fToFile) {
    if (fWav.IsOpen() && !fWav.Finish()) fFailed.store(true);
    return;
  }
  if (fPipe >= 0) {
    ::close(fPipe);
    fPipe = -1;
  }
  if (fChild > 0) {
    // The program finishes its file once its input ends; one that neither
    // exits nor reads would otherwise hold the channel's release for ever.
    if (fChildFd >= 0) {
      pollfd exited{fChildFd, POLLIN, 0};
      int ready;
      while ((ready = ::poll(&exited, 1, int(gHangTimeoutMs.load()))) < 0 && errno == EINTR) {
      }
      if (ready == 0) ::syscall(SYS_pidfd_send_signal, fChildFd, SIGKILL, nullptr, 0);
    }
    int status = 0;
    // Collects the exit status, so that no zombie stays behind, also after a kill.
    while (::waitpid(fChild, &status, 0) < 0 && errno == EINTR) {
    }
    fChild = -1;
    if (fChildFd >= 0) ::close(fChildFd);
    fChildFd = -1;
  }
}

// fFinishLock lets one caller at a time join. A second one waits, finds the thread no longer
// joinable and returns with the writer already gone.
void TEncoderTap::Finish() {
  std::lock_guard finish(fFinishLock);
  fAccepting.store(false);
  {
    std::lock_guard g(fLock);
    fStop.store(true);
    fWake = true;
  }
  NotifyAllWaiters(fWriterWake);
  if (fThread.joinable()) fThread.join();
}

// Counts are in bytes of encoder format; the WAV header and dropped data are not part of the
// written count. NO_POSITION marks an unknown kind for EncodeGetCount.
uint64_t TEncoderTap::Count(uint32_t iCount) const noexcept {
  switch (iCount) {
    case ENCODE_COUNT_IN:
      return fTakenPub.load(std::memory_order_relaxed) * fBytesPerFrame;
    case ENCODE_COUNT_OUT:
      return fWritten.load(std::memory_order_relaxed);
    case ENCODE_COUNT_QUEUE: {
      const uint64_t write = fRing.PublishedWriteIndex();
      const uint64_t read = fRing.ReadIndexAcquire();
      // The writer may pass the older write index between the two loads; the comparison keeps the
      // unsigned difference from wrapping.
      return write > read ? (write - read) * fBytesPerFrame : 0;
    }
    case ENCODE_COUNT_DROPPED:
      return fDropped.load(std::memory_order_relaxed);
    default:
      return NO_POSITION;
  }
}

// ---------------------------------------------------------------------------
// Handles

namespace {

constexpr uint32_t HANDLE_ENCODER = 0xE0000000u;

// The tap as an effect at the end of the channel's chain: the chain holds it
// for as long as the processing side can see it.
class TTapEffect : public IAudioEffect {
 public:
  explicit TTapEffect(std::shared_ptr<TEncoderTap> iTap) : fTap(std::move(iTap)) {}
  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock&) override { fTap->Take(ioSamples, iFrames); }
  bool SetParameters(const void*) override { return false; }
  bool GetParameters(void*) const override { return false; }

 private:
  std::shared_ptr<TEncoderTap> fTap;
};

// Fx stays 0 until the effect is in the chain. A copy of the entry keeps the tap alive after the
// handle is removed.
struct TEncoderEntry {
  std::shared_ptr<TEncoderTap> Tap;
  Handle Channel = 0;
  Handle Fx = 0;
};

struct TEncoderRegistry {
  std::mutex Lock;
  std::map<Handle, TEncoderEntry> Entries;
};

TEncoderRegistry& EncoderRegistry() {
  // Never destroyed: channels freed late may still remove their encoders.
  static auto* gRegistry = new TEncoderRegistry;
  return *gRegistry;
}

bool FindEncoder(Handle iEncoder, TEncoderEntry& oEntry) {
  std::lock_guard g(EncoderRegistry().Lock);
  auto it = EncoderRegistry().Entries.find(iEncoder);
  if (it == EncoderRegistry().Entries.end()) return false;
  oEntry = it->second;
  return true;
}

// Dropping the last reference joins the writer, which may wait for a program to exit; under the
// lock that would hold up the other encoder calls. An unknown handle is ignored, so the close
// handler may come after EncodeStop.
void RemoveEncoder(Handle iEncoder) {
  std::shared_ptr<TEncoderTap> tap;  // released outside the lock
  std::lock_guard g(EncoderRegistry().Lock);
  auto it = EncoderRegistry().Entries.find(iEncoder);
  if (it == EncoderRegistry().Entries.end()) return;
  tap = std::move(it->second.Tap);
  EncoderRegistry().Entries.erase(it);
}

// The encoder's priority in the chain: after the effects callers set.
constexpr int kTapPriority = -1000;

}  // namespace

}  // namespace tessaron::alib::detail

namespace tessaron::alib {

using namespace detail;

uint32_t EncodeGetVersion() { return VERSION; }

Handle EncodeStartArgs(Handle iChannel, const std::vector<std::string>& iArgs, uint32_t iFlags, uint32_t iLimit) {
  std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Find(iChannel);
  if (!channel) return Fail<Handle>(ERROR_HANDLE, 0);
  try {
    int error = ERROR_OK;
    std::shared_ptr<TEncoderTap> tap = TEncoderTap::Create(*channel, iArgs, iFlags & ~UNICODE, iLimit, error);
    if (!tap) return Fail<Handle>(error, 0);
    const Handle handle = TLibrary::Get().NewHandle(HANDLE_ENCODER);
    {
      std::lock_guard g(EncoderRegistry().Lock);
      EncoderRegistry().Entries[handle] = TEncoderEntry{tap, iChannel, 0};
    }
    const bool autoFree = (iFlags & ENCODE_AUTOFREE) != 0;
    std::weak_ptr<TEncoderTap> weak = tap;
    // The handler may outlive the encoder, hence the weak pointer. Without ENCODE_AUTOFREE the
    // handle remains after the channel closes, and its counts can still be read.
    channel->AddCloseHandler([weak, handle, autoFree] {
      if (auto t = weak.lock()) t->Finish();
      if (autoFree) RemoveEncoder(handle);
    });
    Handle fx = 0;
    const int added = channel->AddEffect(std::make_shared<TTapEffect>(tap), kTapPriority, fx);
    if (added != ERROR_OK) {
      // The channel was freed meanwhile.
      tap->Finish();
      RemoveEncoder(handle);
      return Fail<Handle>(added, 0);
    }
    {
      std::lock_guard g(EncoderRegistry().Lock);
      // Looked up again, because the entry may have been removed while the lock was free; indexing
      // the map would bring it back without a tap.
      auto it = EncoderRegistry().Entries.find(handle);
      if (it != EncoderRegistry().Entries.end()) it->second.Fx = fx;
    }
    return Ok(handle);
  } catch (const std::bad_alloc&) {
    return Fail<Handle>(ERROR_MEM, 0);
  } catch (...) {
    return Fail<Handle>(ERROR_UNKNOWN, 0);
  }
}

Handle EncodeStart(Handle iChannel, const std::string& iCommand, uint32_t iFlags, uint32_t iLimit) {
  // For a file the whole string is the name, spaces included, so it is not split into arguments.
  if (iFlags & ENCODE_PCM) return EncodeStartArgs(iChannel, {iCommand}, iFlags, iLimit);
  return EncodeStartArgs(iChannel, SplitCommandLine(iCommand), iFlags, iLimit);
}

// The effect leaves the chain before Finish, so no new data arrives while the ring is emptied. If
// the channel is already gone, only Finish remains to be done.
bool EncodeStop(Handle iEncoder) {
  TEncoderEntry entry;
  if (!FindEncoder(iEncoder, entry)) return Fail(ERROR_HANDLE, false);
  RemoveEncoder(iEncoder);
  if (std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Find(entry.Channel))
    if (entry.Fx) channel->RemoveDSP(entry.Fx);
  entry.Tap->Finish();
  return Ok(true);
}

// An encoder that has reached its limit still counts as playing until the writer has closed the
// output.
uint32_t EncodeIsActive(Handle iEncoder) {
  TEncoderEntry entry;
  if (!FindEncoder(iEncoder, entry)) return Fail(ERROR_HANDLE, ACTIVE_STOPPED);
  return Ok(entry.Tap->Active() ? ACTIVE_PLAYING : ACTIVE_STOPPED);
}

uint64_t EncodeGetCount(Handle iEncoder, uint32_t iCount) {
  TEncoderEntry entry;
  if (!FindEncoder(iEncoder, entry)) return Fail(ERROR_HANDLE, NO_POSITION);
  const uint64_t count = entry.Tap->Count(iCount);
  if (count == NO_POSITION) return Fail(ERROR_ILLTYPE, NO_POSITION);
  return Ok(count);
}

// Returns the handle stored at the start, without checking that the channel still exists.
Handle EncodeGetChannel(Handle iEncoder) {
  TEncoderEntry entry;
  if (!FindEncoder(iEncoder, entry)) return Fail<Handle>(ERROR_HANDLE, 0);
  return Ok(entry.Channel);
}

}  // namespace tessaron::alib
