// Lock-free building blocks of the audio library's real-time paths.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaron::alib::detail {

// A read-side section counter: odd while a reader is inside.  Snapshots
// published by writers are freed only once the section that could still see
// them has been left.
class TReadSide {
 public:
  void Enter() noexcept {
    fSeq.fetch_add(1, std::memory_order_seq_cst);
    if (tDepth < kMaxDepth) tInside[tDepth] = this;
    ++tDepth;
  }
  void Leave() noexcept {
    --tDepth;
    fSeq.fetch_add(1, std::memory_order_seq_cst);
  }
  uint64_t Seq() const noexcept { return fSeq.load(std::memory_order_seq_cst); }
  // API side: waits until a reader that is inside now has left, so that
  // whatever the caller published or flagged before is all a reader can see
  // from then on.  On a thread that is itself inside this read side (a
  // procedure called by the processing) it returns at once.
  void WaitForReader() const noexcept {
    for (int i = 0; i < std::min(tDepth, kMaxDepth); ++i)
      if (tInside[i] == this) return;
    const uint64_t seq = Seq();
    if ((seq & 1) == 0) return;
    while (Seq() == seq) std::this_thread::yield();
  }

 private:
  std::atomic<uint64_t> fSeq{0};
  // The read sides the calling thread is inside (processing nests: a device
  // renders a mixer that renders its sources).
  static constexpr int kMaxDepth = 8;
  static inline thread_local const TReadSide* tInside[kMaxDepth] = {};
  static inline thread_local int tDepth = 0;
};

// Enters a read-side section for a scope.
class TReadSection {
 public:
  explicit TReadSection(TReadSide& iSide) noexcept : fSide(iSide) { fSide.Enter(); }
  ~TReadSection() { fSide.Leave(); }
  TReadSection(const TReadSection&) = delete;
  TReadSection& operator=(const TReadSection&) = delete;

 private:
  TReadSide& fSide;
};

// An immutable value swapped atomically: readers (one read side, such as a
// channel's processing) take the current pointer without locking; writers
// (serialised by their owner's lock) publish a new value and free the old
// one once no reader can hold it.  Never frees in the reader.
template <class T>
class TSnapshot {
 public:
  explicit TSnapshot(TReadSide& iReaders) : fReaders(iReaders), fCurrent(new T()) {}
  ~TSnapshot() { delete fCurrent.load(); }
  TSnapshot(const TSnapshot&) = delete;
  TSnapshot& operator=(const TSnapshot&) = delete;

  // Reader side, inside a read-side section.
  const T* Read() const noexcept { return fCurrent.load(std::memory_order_seq_cst); }
  // Writer side.
  const T& Current() const noexcept { return *fCurrent.load(std::memory_order_relaxed); }
  void Publish(std::unique_ptr<T> iValue) {
    T* old = fCurrent.exchange(iValue.release(), std::memory_order_seq_cst);
    fRetired.push_back({fReaders.Seq(), std::unique_ptr<T>(old)});
    Collect();
  }
  // Frees retired values that no reader can see any more.
  void Collect() {
    const uint64_t now = fReaders.Seq();
    std::erase_if(fRetired, [now](const TRetired& r) { return (r.Seq & 1) == 0 || r.Seq != now; });
  }

 private:
  struct TRetired {
    uint64_t Seq;
    std::unique_ptr<T> Value;
  };
  TReadSide& fReaders;
  std::atomic<T*> fCurrent;
  std::vector<TRetired> fRetired;
};

// Single-producer single-consumer queue of fixed capacity for small values.
template <class T, size_t N>
class TSpscQueue {
  static_assert((N & (N - 1)) == 0, "capacity must be a power of two");
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  bool Push(const T& iValue) noexcept {
    const uint64_t w = fWrite.load(std::memory_order_relaxed);
    if (w - fRead.load(std::memory_order_acquire) >= N) return false;
    fItems[w & (N - 1)] = iValue;
    fWrite.store(w + 1, std::memory_order_release);
    return true;
  }
  const T* Peek() const noexcept {
    const uint64_t r = fRead.load(std::memory_order_relaxed);
    if (r == fWrite.load(std::memory_order_acquire)) return nullptr;
    return &fItems[r & (N - 1)];
  }
  void Pop() noexcept { fRead.store(fRead.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  bool Full() const noexcept {
    return fWrite.load(std::memory_order_relaxed) - fRead.load(std::memory_order_acquire) >= N;
  }
  void Clear() noexcept { fRead.store(fWrite.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  T fItems[N];
  alignas(64) std::atomic<uint64_t> fWrite{0};
  alignas(64) std::atomic<uint64_t> fRead{0};
};

// Bounded multi-producer multi-consumer queue (sequence-numbered cells):
// pushes from any number of processing threads never block; a full queue
// refuses the value.
template <class T>
class TMpmcQueue {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit TMpmcQueue(size_t iCapacity) {
    size_t n = 1;
    while (n < iCapacity) n <<= 1;
    fMask = n - 1;
    fCells = std::make_unique<TCell[]>(n);
    for (size_t i = 0; i < n; ++i) fCells[i].Seq.store(i, std::memory_order_relaxed);
  }
  bool Push(const T& iValue) noexcept {
    size_t pos = fEnqueue.load(std::memory_order_relaxed);
    for (;;) {
      TCell& cell = fCells[pos & fMask];
      const size_t seq = cell.Seq.load(std::memory_order_acquire);
      const intptr_t diff = intptr_t(seq) - intptr_t(pos);
      if (diff == 0) {
        if (fEnqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.Value = iValue;
          cell.Seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = fEnqueue.load(std::memory_order_relaxed);
      }
    }
  }
  bool Pop(T& oValue) noexcept {
    size_t pos = fDequeue.load(std::memory_order_relaxed);
    for (;;) {
      TCell& cell = fCells[pos & fMask];
      const size_t seq = cell.Seq.load(std::memory_order_acquire);
      const intptr_t diff = intptr_t(seq) - intptr_t(pos + 1);
      if (diff == 0) {
        if (fDequeue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          oValue = cell.Value;
          cell.Seq.store(pos + fMask + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = fDequeue.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct TCell {
    std::atomic<size_t> Seq;
    T Value;
  };
  std::unique_ptr<TCell[]> fCells;
  size_t fMask = 0;
  alignas(64) std::atomic<size_t> fEnqueue{0};
  alignas(64) std::atomic<size_t> fDequeue{0};
};

// Single-producer single-consumer ring of interleaved float frames, indexed
// by ever-growing frame counters so that a consumer can jump forward.
class TSampleRing {
 public:
  TSampleRing(size_t iMinFrames, uint32_t iChannels) : fChannels(iChannels) {
    size_t n = 1024;
    while (n < iMinFrames) n <<= 1;
    fCapacity = n;
    fData.reset(new float[n * iChannels]);
  }
  size_t Capacity() const noexcept { return fCapacity; }
  uint32_t Channels() const noexcept { return fChannels; }

  // Producer side.
  uint64_t WriteIndex() const noexcept { return fWrite.load(std::memory_order_relaxed); }
  size_t FreeFrames() const noexcept {
    return fCapacity - size_t(fWrite.load(std::memory_order_relaxed) - fRead.load(std::memory_order_acquire));
  }
  // Where the next frames go, and how many fit there without wrapping.
  float* WriteRegion(size_t& oFrames) noexcept {
    const uint64_t w = fWrite.load(std::memory_order_relaxed);
    const size_t at = size_t(w & (fCapacity - 1));
    oFrames = std::min(FreeFrames(), fCapacity - at);
    return fData.get() + at * fChannels;
  }
  void Commit(size_t iFrames) noexcept {
    fWrite.store(fWrite.load(std::memory_order_relaxed) + iFrames, std::memory_order_release);
  }

  // Consumer side.
  uint64_t PublishedWriteIndex() const noexcept { return fWrite.load(std::memory_order_acquire); }
  uint64_t ReadIndex() const noexcept { return fRead.load(std::memory_order_relaxed); }
  uint64_t ReadIndexAcquire() const noexcept { return fRead.load(std::memory_order_acquire); }
  void CopyOut(uint64_t iFrom, float* oDest, size_t iFrames) const noexcept {
    size_t at = size_t(iFrom & (fCapacity - 1));
    size_t first = std::min(iFrames, fCapacity - at);
    std::memcpy(oDest, fData.get() + at * fChannels, first * fChannels * sizeof(float));
    if (first < iFrames)
      std::memcpy(oDest + first * fChannels, fData.get(), (iFrames - first) * fChannels * sizeof(float));
  }
  void SetReadIndex(uint64_t iIndex) noexcept { fRead.store(iIndex, std::memory_order_release); }

 private:
  std::unique_ptr<float[]> fData;
  size_t fCapacity;
  uint32_t fChannels;
  alignas(64) std::atomic<uint64_t> fWrite{0};
  alignas(64) std::atomic<uint64_t> fRead{0};
};

// A ring of the latest entries of one writer (the processing side), read
// by other threads without locks: each slot carries a sequence number that
// is odd while the slot is written.
template <size_t N>
class THistoryRing {
 public:
  static constexpr size_t kFields = 6;
  using TEntry = std::array<uint64_t, kFields>;

  void Push(const TEntry& iEntry) noexcept {
    const uint64_t index = fCount.load(std::memory_order_relaxed);
    TSlot& slot = fSlots[index % N];
    slot.Seq.store(index * 2 + 1, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < kFields; ++i) slot.Fields[i].store(iEntry[i], std::memory_order_relaxed);
    slot.Seq.store(index * 2 + 2, std::memory_order_release);
    fCount.store(index + 1, std::memory_order_release);
  }
  // Entries written so far.
  uint64_t Count() const noexcept { return fCount.load(std::memory_order_acquire); }
  // Entry iIndex (counting from the first ever written); false when it was
  // overwritten or is being written.
  bool Read(uint64_t iIndex, TEntry& oEntry) const noexcept {
    const TSlot& slot = fSlots[iIndex % N];
    const uint64_t before = slot.Seq.load(std::memory_order_acquire);
    if (before != iIndex * 2 + 2) return false;
    for (size_t i = 0; i < kFields; ++i) oEntry[i] = slot.Fields[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.Seq.load(std::memory_order_relaxed) == before;
  }
  static constexpr size_t Size() { return N; }

 private:
  struct TSlot {
    std::atomic<uint64_t> Seq{0};
    std::array<std::atomic<uint64_t>, kFields> Fields{};
  };
  std::array<TSlot, N> fSlots;
  std::atomic<uint64_t> fCount{0};
};

}  // namespace tessaron::alib::detail
