// What every library import shares: reading the file as text, and applying
// its changes all together.
//
// An import first reads every line and works out every change without
// storing anything; a line it cannot read, a value it cannot take or a
// cancel ends it there with the library untouched.  Only then are the
// changed items stored, a thousand per request and transaction where the
// database takes batches (IDBItemBatch), else one after the other; a failed
// batch is stored again item by item to find the failing item.  Where the
// database holds a transaction over many requests (IDBItemTransaction) all
// of it runs in one, so that a failure (the database refuses an item, the
// disk is full) or a cancel leaves the library as it was; elsewhere the
// items stored so far get their former values back.  The error names the
// line the failing item came from.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/DBStorage.h"
#include "interfaces/Lists.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// The text of a file to import, as UTF-8.  A byte-order mark selects UTF-8
// or UTF-16; else valid UTF-8 is taken as it is and other text is read as
// Windows-1252.  Refused with an EInvalidLine that names the file and the
// line: a file with binary content (NUL or other control bytes), text in
// another character set (UTF-16 without byte-order mark, a Cyrillic or East
// Asian code page), a line longer than iMaxLineBytes.  EInOutError when the
// file cannot be read.
std::string ReadImportText(const std::string& iFilename, uint64_t iMaxLineBytes);

// Rows an import looks up with one request (LookupItemsAtOnce), and items it
// stores with one: few enough that progress and cancel stay responsive, many
// enough that round trips and commits no longer count.  An importer's own
// setting (fBatchRows) may differ.
constexpr size_t DBImportLookupRows = 1000;

// The changes of one import, stored together by Apply.
class TDBImportPlan {
 public:
  // iItemsPerBatch: items stored with one request where the database takes
  // many at once.
  TDBImportPlan(const TRef<IDatabase>& iDatabase, const std::string& iFilename,
                size_t iItemsPerBatch = DBImportLookupRows)
      : fDatabase(iDatabase), fFilename(iFilename), fItemsPerBatch(iItemsPerBatch > 0 ? iItemsPerBatch : 1) {}

  // The item to change for a line: iFound itself the first time its
  // database ID comes up (a copy of it is kept to undo the change), the item
  // already planned when an earlier line found the same one, so a later line
  // builds on the earlier line's values.
  TRef<IPlaylistItem> Plan(const TRef<IPlaylistItem>& iFound, int32_t iLine);
  size_t Count() const { return fEntries.size(); }

  // Stores every planned item in the order they were first found.  A
  // failure or a cancel undoes what was stored: EInvalidLine naming the
  // line of the failing item, EAbort for a cancel.
  void Apply(const TRef<IProgressIndicator>& iProgress);

 private:
  struct TEntry {
    TRef<IPlaylistItem> fOriginal;
    TRef<IPlaylistItem> fChanged;
    int32_t fLine = 0;
  };
  // Stores the planned items; iInTransaction: inside the database's one
  // transaction, whose rollback undoes a failure or a cancel.
  void Store(IProgressIndicator& ioProgress, bool iInTransaction);
  // Stores the originals of the first iCount entries again; answers how
  // many could not be restored.
  size_t Undo(size_t iCount);
  // Stores entries [iFrom, iTo) (their originals or their changes) in one
  // request; false when the database takes no batch or the batch failed,
  // which leaves all of them as they were.
  bool SaveBatch(size_t iFrom, size_t iTo, bool iOriginals);

  TRef<IDatabase> fDatabase;
  // The database's batch store while it works (nil: item by item).
  TRef<IDBItemBatch> fBatch;
  std::string fFilename;
  size_t fItemsPerBatch;
  std::vector<TEntry> fEntries;
  std::unordered_map<std::string, size_t> fByID;
};

// The kinds of key an import finds its items by.
enum class TDBItemKey { ID, Filename, ExternalID };

// The items of many keys of one kind, as CreatePlaylistItem, ReverseLookup
// and CreatePlaylistItemEx(key, true) find each of them, with one request
// where the database takes many keys at once (IDBItemLookup); nil where
// there is no item.  False, with oFound empty, for one key, a database
// without the request, or a request that failed: the caller then asks key
// by key, so that a failure is named with its line.
bool LookupItemsAtOnce(const TRef<IDBConnection>& iDatabase, TDBItemKey iKind, const std::vector<std::string>& iKeys,
                       std::vector<TRef<IPlaylistItem>>& oFound);

// Raised for a cancelled import; the library is as it was.
std::string ImportCancelledMessage();

// The file-dialog filter of an exchange class: one line "caption=pattern".
TRef<IStrings> ExchangeFileFilter(const std::string& iCaption, const std::string& iPattern);

// True for the errors with which a database says it has no such item.
bool IsNoSuchItemError(const std::exception& iError);

}  // namespace tessaron
