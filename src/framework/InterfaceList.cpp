/*
 * Holds interface references in a vector and reports an index or size outside the allowed range by
 * throwing EListError. The public methods take fLock, directly or, for First, through Get; the
 * index check runs under it, so no other thread can shrink the list between the check and the
 * access. Items are compared by pointer, and a missing item gives -1 instead of an exception.
 */
#include "framework/InterfaceList.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {
// A list that grows past this is a script's runaway, not a program's list.
constexpr int32_t kMaxInterfaceListCount = 1 << 22;
}  // namespace

void TInterfaceList::CheckIndex(int32_t iIndex) const {
  if (iIndex < 0 || size_t(iIndex) >= fItems.size())
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
}

TRef<IInterface> TInterfaceList::Get(int32_t iIndex) {
  std::lock_guard lock(fLock);
  CheckIndex(iIndex);
  return fItems[size_t(iIndex)];
}

int32_t TInterfaceList::GetCapacity() {
  std::lock_guard lock(fLock);
  return int32_t(std::min<size_t>(fItems.capacity(), INT32_MAX));
}

void TInterfaceList::SetCapacity(int32_t iNewCapacity) {
  std::lock_guard lock(fLock);
  // The capacity may not go below the count, so this call does not drop items.
  if (iNewCapacity < 0 || size_t(iNewCapacity) < fItems.size() || iNewCapacity > kMaxInterfaceListCount)
    throw EListError("List capacity out of bounds (" + std::to_string(iNewCapacity) + ")");
  // Shrinking aims at the count, not at the value asked for: with 3 items, capacity 10 and a
  // request for 5, the vector is asked to fit 3, which the library may ignore.
  if (size_t(iNewCapacity) > fItems.capacity())
    fItems.reserve(size_t(iNewCapacity));
  else
    fItems.shrink_to_fit();
}

void TInterfaceList::SetCount(int32_t iNewCount) {
  // Declared before the guard so that it is destroyed after it: the references cut off, items 3
  // and 4 when 5 shrink to 3, are let go once this method's hold on fLock ends.
  std::vector<TRef<IInterface>> dropped;
  std::lock_guard lock(fLock);
  if (iNewCount < 0 || iNewCount > kMaxInterfaceListCount)
    throw EListError("List count out of bounds (" + std::to_string(iNewCount) + ")");
  if (size_t(iNewCount) < fItems.size())
    dropped.assign(fItems.begin() + iNewCount, fItems.end());
  fItems.resize(size_t(iNewCount));
}

int32_t TInterfaceList::GetCount() {
  std::lock_guard lock(fLock);
  return int32_t(fItems.size());
}

void TInterfaceList::Put(int32_t iIndex, const TRef<IInterface>& iItem) {
  std::lock_guard lock(fLock);
  CheckIndex(iIndex);
  fItems[size_t(iIndex)] = iItem;
}

void TInterfaceList::Clear() {
  // Destroyed after the guard, as in SetCount; the old buffer goes with it.
  std::vector<TRef<IInterface>> old;
  std::lock_guard lock(fLock);
  old.swap(fItems);
}

void TInterfaceList::Delete(int32_t iIndex) {
  std::lock_guard lock(fLock);
  CheckIndex(iIndex);
  fItems.erase(fItems.begin() + iIndex);
}

void TInterfaceList::Exchange(int32_t iIndex1, int32_t iIndex2) {
  std::lock_guard lock(fLock);
  CheckIndex(iIndex1);
  CheckIndex(iIndex2);
  std::swap(fItems[size_t(iIndex1)], fItems[size_t(iIndex2)]);
}

TRef<IInterface> TInterfaceList::First() { return Get(0); }

int32_t TInterfaceList::IndexOf(const TRef<IInterface>& iItem) {
  std::lock_guard lock(fLock);
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].get() == iItem.get()) return int32_t(i);
  return -1;
}

int32_t TInterfaceList::Add(const TRef<IInterface>& iItem) {
  std::lock_guard lock(fLock);
  if (fItems.size() >= size_t(kMaxInterfaceListCount)) throw EListError("List count out of bounds (" + std::to_string(fItems.size() + 1) + ")");
  fItems.push_back(iItem);
  return int32_t(fItems.size()) - 1;
}

void TInterfaceList::Insert(int32_t iIndex, const TRef<IInterface>& iItem) {
  std::lock_guard lock(fLock);
  // An index equal to the count is allowed and appends.
  if (iIndex < 0 || size_t(iIndex) > fItems.size())
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
  fItems.insert(fItems.begin() + iIndex, iItem);
}

TRef<IInterface> TInterfaceList::Last() {
  std::lock_guard lock(fLock);
  // An empty list reports -1, the count minus one, while First reports 0.
  if (fItems.empty()) throw EListError("List index out of bounds (-1)");
  return fItems.back();
}

// Takes out just the first match; a duplicate further on stays and moves down one place.
int32_t TInterfaceList::Remove(const TRef<IInterface>& iItem) {
  std::lock_guard lock(fLock);
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (fItems[i].get() == iItem.get()) {
      fItems.erase(fItems.begin() + std::ptrdiff_t(i));
      return int32_t(i);
    }
  }
  return -1;
}

}  // namespace tessaron
