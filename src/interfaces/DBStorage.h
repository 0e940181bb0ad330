// Exchange of the music library with other systems: importers read a file
// into the program's own music database, exporters write its items to a
// file.  Both are registered with the factory (under IDBImporter or
// IDBExporter) with an IFileStorageClass adapter, which tells by file
// extension which class serves a file and gives the file-dialog filter lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/Lists.h"
#include "interfaces/Strings.h"

namespace tessaron {

// The common ancestor of the library importers and exporters.
class IDBStorage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5343B272-BD7B-4403-A1D3-349DA6A7D72E}");
};

class IDBImporter : public virtual IDBStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{739C2C59-0585-44AA-A6D3-5F3CBDC37294}");
  // Reads the file into the database; iProgressIndicator may be nil.
  virtual void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                          const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

class IDBExporter : public virtual IDBStorage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C961AA37-0D69-4FE4-813F-C9265FDE6AED}");
  // Every item of the database, in the database's order.
  virtual void ExportAll(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                         const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // The items of these IDs, in list order.
  virtual void ExportIDs(const TRef<IDBConnection>& iDatabase, const TRef<IStrings>& iIDs,
                         const std::string& iFilename, const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

class IPlaylist;
class IPlaylistItem;

// Stores many changed items of the program's own database together: all of
// them, or none when one fails (the error is the failing item's).  Items
// must be ones the database gave (with their database ID).  The own
// database's connections offer it; a library import uses it where it can,
// since one commit per item makes a large import slow.
class IDBItemBatch : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C57F8F41-0281-4E33-8B2D-5E6E28089093}");
  virtual void SavePlaylistItems(const std::vector<TRef<IPlaylistItem>>& iItems) = 0;
};

// Stores the changes of one large job (a library import) all together:
// every request iWork sends through this connection runs inside one
// transaction of the database, committed when iWork returns and rolled back
// when it raises, so that a failure anywhere (a full disk too) or a cancel
// leaves the library as it was.  Other requests of the connection wait
// until it ends.  False, without running iWork, where the database cannot
// hold a transaction over many requests (the network client).
class IDBItemTransaction : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8B3F1E6D-2A47-4C95-B0D8-7E1F3A5C9D62}");
  virtual bool RunInOneTransaction(const std::function<void()>& iWork) = 0;
};

// Reads many items of the program's own database together: the items of
// iIDs in their order, as CreatePlaylistItem gives each.  It fails as
// CreatePlaylistItem fails for the first ID without an item, and then
// answers none of them: a caller that must keep the items before a failing
// one builds that stretch again one by one.  The own database's
// connections offer it; a search loads its hits with it.
class IDBItemReader : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4825822D-01EB-4911-8AEE-B705A7207FE4}");
  virtual std::vector<TRef<IPlaylistItem>> CreatePlaylistItems(const std::vector<std::string>& iIDs) = 0;
};

// Finds the items of many keys with one request, as CreatePlaylistItem,
// ReverseLookup and CreatePlaylistItemEx(id, true) find them one by one:
// each answer lists the item of every key in its order, nil where there is
// none.  A failure (a store error, an ID that is no number, a server that
// does not know the request) fails the whole lookup.
class IDBItemLookup : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0E3C5A7B-6A52-4F0B-9C1D-2B7E8F4A1C63}");
  virtual void LookupPlaylistItems(const std::vector<std::string>& iIDs, const std::vector<std::string>& iFilenames,
                                   const std::vector<std::string>& iExternalIDs,
                                   std::vector<TRef<IPlaylistItem>>& oByID,
                                   std::vector<TRef<IPlaylistItem>>& oByFilename,
                                   std::vector<TRef<IPlaylistItem>>& oByExternalID) = 0;
};

// Reads the day schedules an outside scheduler wrote into one playlist per
// hour (and sub-playlist), filled with the items of the reference database
// that the files name.
class IDBPlaylistImporter : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{73D6A4AB-30A4-4DA5-93BF-4179654252E0}");
  // The playlists in the order they were started: base time = the start of
  // their hour, tag = their sub-playlist.  An item the database cannot give
  // becomes an error item (a dummy titled with the error, artist "Error")
  // and a line of oWarnings (may be nil).  A malformed line or a file
  // without date ends the load with an error; nothing is returned then.
  virtual std::vector<TRef<IPlaylist>> LoadPlaylists(const TRef<IStrings>& iFilenames,
                                                     const TRef<IDBConnection>& iReferenceDatabase,
                                                     const TRef<IStrings>& oWarnings,
                                                     const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

}  // namespace tessaron
