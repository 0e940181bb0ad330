/*
 * Numbers log entries and keeps a tally per category beside the list. Append and TrimTo leave the
 * tally alone: the base list's insert and delete hooks adjust it through Count, by +1 or -1.
 */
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
  // Increment and read share one lock, so two threads cannot draw the same number.
  return ++gSerial;
}

TLogEntryList::TLogEntryList(const TRef<IInstanceData>& iInstance) : TBaseList(iInstance) {}

TRef<ILogEntry> TLogEntryList::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<ILogEntry>(ItemAt(iIndex));
  });
}

int32_t TLogEntryList::GetEntryCount(TLogCategory iCategory) {
  // A category outside the array reads as 0 instead of indexing past its end.
  if (size_t(iCategory) >= fEntryCount.size()) return 0;
  return Reading([&] { return fEntryCount[size_t(iCategory)]; });
}

void TLogEntryList::Append(const TRef<ILogEntry>& iEntry) { Add(TRef<IInterface>(iEntry)); }

void TLogEntryList::TrimTo(int32_t iLimit) {
  if (iLimit < 0) iLimit = 0;
  // With 5 entries and a limit of 3, index 0 is deleted twice; a refused Delete ends the loop,
  // which could otherwise spin on an unchanged count.
  Updating([&] {
    // The oldest first, one at a time.
    while (EntryCount() > iLimit)
      if (!Delete(0)) break;
  });
}

// Items that are not log entries are skipped on insertion and deletion alike, so the steps still
// cancel out.
void TLogEntryList::Count(const TRef<IInterface>& iItem, int32_t iStep) {
  if (auto* entry = dynamic_cast<ILogEntry*>(iItem.get())) {
    size_t c = size_t(entry->GetCategory());
    if (c < fEntryCount.size()) fEntryCount[c] += iStep;
  }
}

void TLogEntryList::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {
  TBaseList::AfterInsert(iItem, iMetadata, iIndex);
  Count(iItem, 1);
}

void TLogEntryList::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                                int32_t iIndex) {
  TBaseList::AfterDelete(iItem, iMetadata, iClearing, iIndex);
  Count(iItem, -1);
}

}  // namespace tessaron
