/*
 * Holds the configured databases and the registry of service objects. TDatabaseList adds typed
 * access, lookup by ID and connecting to the inherited list, and reads the entries inside Reading.
 * TClientList keeps two vectors, raw pointers and counted references, and shows them as one
 * sequence with the weak entries first.
 */
#include "app/DatabaseList.h"

#include <algorithm>
#include <vector>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

TDatabaseList::TDatabaseList(const TRef<IInstanceData>& iInstance) : TConfigObjectList(iInstance) {
  fReceivedItemChangeMessage = "DATABASE_CHANGE";
}

// The result is null when the entry does not offer IDatabase.
TRef<IDatabase> TDatabaseList::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IDatabase>(ItemAt(iIndex));
  });
}

void TDatabaseList::ConnectAllSync() {
  // Taken under the list's lock, connected after it: a connection may take
  // long, and the list is read meanwhile (the browsers of a window).
  std::vector<TRef<IDatabase>> databases;
  Reading([&] {
    for (const TRef<IInterface>& item : ItemList())
      if (TRef<IDatabase> database = Supports<IDatabase>(item)) databases.push_back(database);
  });
  // One after the other on the calling thread, so the connection times add up. A failure is logged
  // and does not keep the next databases from being tried.
  for (const TRef<IDatabase>& database : databases) {
    if (!database->GetEnabled()) continue;
    try {
      database->SetActiveSync();
    } catch (const std::exception& e) {
      std::string caption;
      // The caption serves the log text only; if it cannot be read, the error is logged with an
      // empty one.
      try {
        caption = database->GetCaption();
      } catch (...) {
      }
      LogError(FormatMessageText(Translate("Error connecting to database %s: %s"), {caption, e.what()}));
      // It goes on connecting in the background.
      database->SetActive(true);
    }
  }
}

// The first match in list order wins; without a match the result is null.
TRef<IDatabase> TDatabaseList::FindByUniqueID(const std::string& iUniqueID) {
  return Reading([&] {
    for (const TRef<IInterface>& item : ItemList()) {
      TRef<IDatabase> database = Supports<IDatabase>(item);
      // An empty ID (a kind of database without one) matches nothing.
      if (!database) continue;
      std::string id = database->GetUniqueID();
      if (!id.empty() && id == iUniqueID) return database;
    }
    return TRef<IDatabase>();
  });
}

// ---- Client list ---------------------------------------------------------------------

int32_t TClientList::GetCount() { return int32_t(fWeakList.size() + fStrongList.size()); }

// Indexes run through the weak entries first: with 3 weak and 2 strong ones, index 4 is strong
// entry 1. Adding a weak entry therefore shifts the index of each strong one.
TRef<IInterface> TClientList::GetItem(int32_t iIndex) {
  if (iIndex < 0 || iIndex >= GetCount())
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
  if (size_t(iIndex) < fWeakList.size()) return TRef<IInterface>(fWeakList[size_t(iIndex)]);
  return fStrongList[size_t(iIndex) - fWeakList.size()];
}

// Keeps the bare pointer, so the object has to be removed before it is destroyed.
void TClientList::Add(const TRef<IInterface>& iItem) { fWeakList.push_back(iItem.get()); }

// Places weak entries only; an index equal to their number appends after the last of them.
void TClientList::Insert(int32_t iIndex, const TRef<IInterface>& iItem) {
  if (iIndex < 0 || size_t(iIndex) > fWeakList.size())
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
  fWeakList.insert(fWeakList.begin() + iIndex, iItem.get());
}

void TClientList::AddStrong(const TRef<IInterface>& iItem) { fStrongList.push_back(iItem); }

// Takes out at most one entry from each vector, so an object added weakly twice needs two calls.
// The weak search compares pointers, so pass the same interface pointer as when adding. An unknown
// item is ignored.
void TClientList::Remove(const TRef<IInterface>& iItem) {
  auto weak = std::find(fWeakList.begin(), fWeakList.end(), iItem.get());
  if (weak != fWeakList.end()) fWeakList.erase(weak);
  auto strong = std::find(fStrongList.begin(), fStrongList.end(), iItem);
  if (strong != fStrongList.end()) fStrongList.erase(strong);
}

// The copy's weak entries are bare pointers again and do not keep their objects alive.
TRef<IClientList> TClientList::Clone() {
  TRef<TClientList> result = MakeRef<TClientList>();
  result->fWeakList = fWeakList;
  result->fStrongList = fStrongList;
  return TRef<IClientList>(result);
}

// Returns the entries in index order, each in a TRef, so the objects stay alive while the caller
// goes through them.
std::vector<TRef<IInterface>> TClientList::CloneStrong() {
  std::vector<TRef<IInterface>> result;
  for (IInterface* item : fWeakList) result.emplace_back(item);
  for (const TRef<IInterface>& item : fStrongList) result.push_back(item);
  return result;
}

}  // namespace tessaron
