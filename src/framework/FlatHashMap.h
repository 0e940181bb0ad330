// TFlatHashMap: a hash map whose keys and values live in one array (open
// addressing, linear probing, deletion by moving the following keys back).
//
// For the tables a list keeps per entry (object IDs, unique IDs): one
// allocation per table instead of one node per entry, a lookup reads one or
// two neighbouring slots instead of a bucket and a chain of nodes spread
// over the heap, and growing reads the old array in order.  Long lists stay
// linear where node-based maps miss the cache on every step.
//
// At most five slots in six are used: a table of 100,000 keys takes
// 131,072 slots, and a search still reads only a few neighbouring slots.
// References to values stay valid only until the next insertion or erasure.
// Keys are compared with ==; the hash must spread its bits (TMixedHash does
// it for integers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace tessaron {

// Integers (object IDs are mostly consecutive) spread over the whole word.
// Every bit of the key moves every bit of the slot: a hash that kept runs
// of consecutive keys together would fill runs of neighbouring slots, which
// linear probing merges into long clusters that every later key must walk.
struct TMixedHash {
  size_t operator()(uint64_t iKey) const noexcept {
    iKey ^= iKey >> 33;
    iKey *= 0xff51afd7ed558ccdull;
    iKey ^= iKey >> 33;
    return size_t(iKey);
  }
};

template <class K, class V, class Hash = TMixedHash>
class TFlatHashMap {
 public:
  TFlatHashMap() = default;
  TFlatHashMap(const TFlatHashMap&) = delete;
  TFlatHashMap& operator=(const TFlatHashMap&) = delete;
  TFlatHashMap(TFlatHashMap&& ioOther) noexcept { Swap(ioOther); }
  TFlatHashMap& operator=(TFlatHashMap&& ioOther) noexcept {
    TFlatHashMap moved(std::move(ioOther));
    Swap(moved);
    return *this;
  }

  size_t Size() const noexcept { return fSize; }
  bool Empty() const noexcept { return fSize == 0; }

  // The value of iKey, or nil.
  V* Find(const K& iKey) noexcept {
    if (fSize == 0) return nullptr;
    for (size_t i = Home(iKey);; i = (i + 1) & fMask) {
      TSlot& slot = fSlots[i];
      if (!slot.Used) return nullptr;
      if (slot.Key == iKey) return &slot.Value;
    }
  }
  const V* Find(const K& iKey) const noexcept { return const_cast<TFlatHashMap*>(this)->Find(iKey); }
  bool Contains(const K& iKey) const noexcept { return Find(iKey) != nullptr; }

  // The value of iKey, made (value-initialised) when missing; second: it was made.
  std::pair<V*, bool> TryEmplace(const K& iKey) {
    if ((fSize + 1) * 6 > fCapacity * 5) Grow();
    for (size_t i = Home(iKey);; i = (i + 1) & fMask) {
      TSlot& slot = fSlots[i];
      if (!slot.Used) {
        slot.Key = iKey;
        slot.Value = V{};
        slot.Used = true;
        ++fSize;
        return {&slot.Value, true};
      }
      if (slot.Key == iKey) return {&slot.Value, false};
    }
  }
  V& operator[](const K& iKey) { return *TryEmplace(iKey).first; }

  // True when iKey was there.
  bool Erase(const K& iKey) noexcept {
    if (fSize == 0) return false;
    size_t i = Home(iKey);
    for (;; i = (i + 1) & fMask) {
      if (!fSlots[i].Used) return false;
      if (fSlots[i].Key == iKey) break;
    }
    // The keys after the hole that could live in it move back, so that no
    // search stops early at the hole.
    for (size_t j = (i + 1) & fMask;; j = (j + 1) & fMask) {
      TSlot& next = fSlots[j];
      if (!next.Used) break;
      const size_t home = Home(next.Key);
      // next may move to i when i lies cyclically in [home, j).
      if (((j - home) & fMask) >= ((j - i) & fMask)) {
        fSlots[i].Key = std::move(next.Key);
        fSlots[i].Value = std::move(next.Value);
        i = j;
      }
    }
    fSlots[i].Used = false;
    fSlots[i].Value = V{};
    --fSize;
    return true;
  }

  void Clear() noexcept {
    fSlots.reset();
    fCapacity = fSize = 0;
    fMask = 0;
  }
  // Empties the map and keeps its table for the keys to come.
  void ClearKeepingRoom() noexcept {
    for (size_t i = 0; i < fCapacity && fSize > 0; ++i)
      if (fSlots[i].Used) {
        fSlots[i] = TSlot{};
        --fSize;
      }
    fSize = 0;
  }
  size_t Capacity() const noexcept { return fCapacity; }

  // Room for iCount keys without growing.
  void Reserve(size_t iCount) {
    if (iCount * 6 <= fCapacity * 5) return;
    size_t capacity = fCapacity == 0 ? 16 : fCapacity * 2;
    while (iCount * 6 > capacity * 5) capacity *= 2;
    // One table of the final size, not each size on the way.
    Rehash(capacity);
  }

  // iVisit(key, value) for every key, in no particular order.
  template <class F>
  void ForEach(F&& iVisit) const {
    for (size_t i = 0; i < fCapacity; ++i)
      if (fSlots[i].Used) iVisit(fSlots[i].Key, fSlots[i].Value);
  }
  // The same with the values to change (the keys stay).
  template <class F>
  void ForEach(F&& iVisit) {
    for (size_t i = 0; i < fCapacity; ++i)
      if (fSlots[i].Used) iVisit(std::as_const(fSlots[i].Key), fSlots[i].Value);
  }

  void Swap(TFlatHashMap& ioOther) noexcept {
    std::swap(fSlots, ioOther.fSlots);
    std::swap(fCapacity, ioOther.fCapacity);
    std::swap(fMask, ioOther.fMask);
    std::swap(fSize, ioOther.fSize);
  }

 private:
  struct TSlot {
    K Key{};
    V Value{};
    bool Used = false;
  };

  size_t Home(const K& iKey) const noexcept { return Hash()(iKey) & fMask; }

  void Grow() { Rehash(fCapacity == 0 ? 16 : fCapacity * 2); }

  void Rehash(size_t capacity) {
    std::unique_ptr<TSlot[]> old = std::move(fSlots);
    const size_t oldCapacity = fCapacity;
    fSlots = std::make_unique<TSlot[]>(capacity);
    fCapacity = capacity;
    fMask = capacity - 1;
    for (size_t k = 0; k < oldCapacity; ++k) {
      TSlot& from = old[k];
      if (!from.Used) continue;
      size_t i = Home(from.Key);
      while (fSlots[i].Used) i = (i + 1) & fMask;
      fSlots[i].Key = std::move(from.Key);
      fSlots[i].Value = std::move(from.Value);
      fSlots[i].Used = true;
    }
  }

  std::unique_ptr<TSlot[]> fSlots;
  size_t fCapacity = 0;
  size_t fMask = 0;
  size_t fSize = 0;
};

}  // namespace tessaron
