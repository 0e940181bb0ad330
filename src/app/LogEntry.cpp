#include "app/LogEntry.h"

#include <mutex>

#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {
std::mutex gSerialLock;
uint32_t gSerial = 0;
}  // namespace

uint32_t NextLogSerial() {
  std::lock_guard g(gSerialLock);
  return ++gSerial;
}

TLogEntryList::TLogEntryList(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fChangeMessage = "LIST_CHANGE";
}

int32_t TLogEntryList::GetCount() {
  BeginRead();
  int32_t result = int32_t(fEntries.size());
  EndRead();
  return result;
}

TRef<ILogEntry> TLogEntryList::GetItem(int32_t iIndex) {
  BeginRead();
  if (iIndex < 0 || size_t(iIndex) >= fEntries.size()) {
    EndRead();
    throw ERangeError("List index out of bounds (" + std::to_string(iIndex) + ")");
  }
  TRef<ILogEntry> result = fEntries[size_t(iIndex)];
  EndRead();
  return result;
}

int32_t TLogEntryList::GetEntryCount(TLogCategory iCategory) {
  if (size_t(iCategory) >= fEntryCount.size()) return 0;
  BeginRead();
  int32_t result = fEntryCount[size_t(iCategory)];
  EndRead();
  return result;
}

void TLogEntryList::Append(const TRef<ILogEntry>& iEntry) {
  BeginUpdate();
  fEntries.push_back(iEntry);
  fChanged |= 1;
  EndUpdate();
}

void TLogEntryList::TrimTo(int32_t iLimit) {
  if (iLimit < 0) iLimit = 0;
  BeginUpdate();
  if (fEntries.size() > size_t(iLimit)) {
    // One block erase instead of one deletion per entry: the same result.
    fEntries.erase(fEntries.begin(), fEntries.begin() + std::ptrdiff_t(fEntries.size() - size_t(iLimit)));
    fChanged |= 1;
  }
  EndUpdate();
}

void TLogEntryList::IncUpdateState() {
  TUpdateObject::IncUpdateState();
  fEntryCount.fill(0);
  for (auto& entry : fEntries) {
    size_t c = size_t(entry->GetCategory());
    if (c < fEntryCount.size()) fEntryCount[c]++;
  }
}

}  // namespace tessaron
