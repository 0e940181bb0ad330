// Library items as rows of the music database and back: the `items` row
// with its icon, attributes, cue markers, further cue data and container
// entries.  The item routes, the item lists (reverse lookup) and the hour
// playlists share them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/SQL.h"

namespace tessaron {

class TDBRequest;

// The item of one `items` row, by its ID (decimal text) or, with
// iExternalID, by its external ID.  EInvalidItem "Invalid item ID: %s" when
// there is no such row.
TRef<IPlaylistItem> ReadDBItem(const TDBRequest& iRequest, const std::string& iID, bool iExternalID);

// The items of many `items` rows by ID, as ReadDBItem reads each; IDs
// without a row are not in the answer.  On SQLite and PostgreSQL one
// statement per table reads them all, so a server is asked five times for
// a thousand items instead of some four thousand times; other databases
// read them one by one.
std::unordered_map<int64_t, TRef<IPlaylistItem>> ReadDBItems(const TDBRequest& iRequest,
                                                              const std::vector<int64_t>& iIDs);

// Whether the database takes a set of IDs as one parameter (SQLite,
// PostgreSQL).  The condition "iColumn is one of the IDs of parameter
// iParameter", and the parameter's text for a set of IDs.
bool DBReadsItemSets(const TDBRequest& iRequest);
std::string DBIDSetCondition(const TDBRequest& iRequest, const std::string& iColumn, const std::string& iParameter);
std::string DBIDSetText(const TDBRequest& iRequest, const std::vector<int64_t>& iIDs);

// Appends the items of rows (item ID, XML, timing key, fixed time, ...) to
// iPlaylist: library items from the library, customised ones from their XML
// with the library's current file name, others from their XML.
void ReadDBPlaylistRows(const TDBRequest& iRequest, ISQLResultSet& iRows, const TRef<IPlaylist>& iPlaylist);

// The item an upload document describes (its member "Class"); Exception
// "Invalid PlaylistItem Class: %s" for a class that is not registered.
TRef<IPlaylistItem> DBItemFromDocument(const TDBRequest& iRequest, const TRef<IPersistentObject>& iDocument);

// A value of a stored row as a statement takes it: NULL (of its field
// type), a text, a memo, a whole number or a float.  The row-by-row and the
// set-wise storing both start from these, so both store the same.
struct TDBValue {
  enum TKind { kNull, kString, kMemo, kInt, kFloat };
  TKind fKind = kNull;
  TFieldType fNullType = ftUnknown;
  std::string fText;
  int64_t fInt = 0;
  double fFloat = 0;

  static TDBValue Null(TFieldType iType);
  static TDBValue String(std::string iText);
  static TDBValue Memo(std::string iText);
  static TDBValue Int(int64_t iValue);
  static TDBValue Float(double iValue);
  void Bind(ISQLPreparedStatement& ioStatement, const std::string& iName) const;
};

// The `items` columns an item sets (title ... filename), in this order.
struct TDBItemColumn {
  const char* fName;
  TFieldType fType;  // ftWideString, ftWideMemo, ftFloat or ftInteger
};
extern const std::vector<TDBItemColumn> DBItemColumns;

// The item's values of DBItemColumns.  Exception "Invalid filename: %s"
// for a local name outside the storage form, "Invalid location type" for
// another kind of location.
std::vector<TDBValue> DBItemColumnValues(const TRef<IPlaylistItem>& iItem);

// Binds the item's DBItemColumns to a statement that names them all as
// parameters; the exceptions of DBItemColumnValues.
void BindDBItemColumns(ISQLPreparedStatement& ioStatement, const TRef<IPlaylistItem>& iItem);

// The rows of an item's details besides its `items` row: icon, attributes,
// cue markers, cue data and container entries.
struct TDBItemDetails {
  bool fHasIcon = false;
  std::string fIconFilename;
  TDBValue fIconData;  // memo or NULL
  std::vector<std::pair<std::string, std::string>> fAttributes;
  std::vector<std::pair<std::string, double>> fCueMarkers;
  // Class and XML of each cue data entry.
  std::vector<std::pair<std::string, std::string>> fCueData;
  struct TEntry {
    int64_t fPos = 0;
    TDBValue fSubItem;  // integer or NULL
    TDBValue fXML;      // memo or NULL
  };
  std::vector<TEntry> fEntries;
};
TDBItemDetails DBItemDetails(const TDBRequest& iRequest, const TRef<IPlaylistItem>& iItem);

// Writes the icon, attributes, cue markers, cue data and container entries
// of item iID (after its `items` row).
void SaveDBItemDetails(const TDBRequest& iRequest, int64_t iID, const TRef<IPlaylistItem>& iItem);

// The XML an entry of a container or an hour keeps beside its item ID when
// it is customised: without the fields the library holds.
constexpr uint32_t DBCustomizedEntryFilter = 0x90;

// Inserts iCount rows, 32 to a statement: a server then answers one round
// trip per group of rows instead of one per row.  iInsert is the statement
// up to its values; iRow(n) is the value list of a row whose own parameters
// end in n; iCommon binds the parameters every row shares, iBind(statement,
// index, n) those of row index.
void InsertRowGroups(const TDBRequest& iRequest, const std::string& iInsert, size_t iCount,
                     const std::function<std::string(const std::string& n)>& iRow,
                     const std::function<void(ISQLPreparedStatement&)>& iCommon,
                     const std::function<void(ISQLPreparedStatement&, size_t iIndex, const std::string& n)>& iBind);

// The class ID of an item ("File", "Container", ...).
std::string DBItemClassID(const TRef<IPlaylistItem>& iItem);

}  // namespace tessaron
