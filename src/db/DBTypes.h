// Constants and small routines of the music database shared by its
// connections, back ends, windows and scripts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "interfaces/ConfigObjects.h"
#include "interfaces/DBBackend.h"
#include "interfaces/GUITypes.h"

namespace tessaron {

class IPersistentArray;

// The schema version a database must have to be opened.
constexpr int32_t DBSchemaVersion = 20;
// The version of the database server protocol.
constexpr int32_t DBProtocolVersion = 6;
// The highest sub-playlist number; 0 is the master playlist.
constexpr int32_t DB_MAX_SUBPLAYLIST = 64;

// Playlist generator defaults (separations in hours).
constexpr int32_t DefaultArtistSeparation = 2;
constexpr int32_t DefaultArtistSeparationPenalty = 1;
constexpr int32_t DefaultTitleSeparation = 3;
constexpr int32_t DefaultTitleSeparationPenalty = 1;
constexpr int32_t DefaultTrackSeparation = 3;
constexpr int32_t DefaultTrackSeparationPenalty = 2;

// The device-configuration name of the database windows' pre-listen output.
inline constexpr const char* ccDB = "TessaronDB";

// Change bits of "DATABASE_CHANGE".
constexpr uint32_t cdDBStation = 1;
constexpr uint32_t cdDBStorages = 2;
constexpr uint32_t cdDBConnectionDetails = 0x10004;
constexpr uint32_t cdDBState = 0x20000;
constexpr uint32_t cdDBOther = 0x40000;

// The option sets as scripts see them; the engine's own defaults differ
// (a new connection, the generator's readers).
inline const TDBOptions DefaultDBOptions{dboManagementLogin, dboDBServerLogin, dboDatabaseButtonInPlayoutWindow};
inline const TDBBackendOptions ConfigDBBackendOptions{};
inline const TDBSchedulerOptions DefaultDBSchedulerOptions{dbsoErrorWhenMissing};

// The empty set every back end is made with.
inline TDBBackendOptions DefaultDBBackendOptions() { return {}; }

// The lower of two levels.
inline TDBUserLevel MinUserLevel(TDBUserLevel a, TDBUserLevel b) { return a < b ? a : b; }

// The database-server role of a level: "tessaron_" and the level's key in
// lower case ("tessaron_foldermanager").
std::string DBUserLevelRoleName(TDBUserLevel iLevel);

// The "fields" parameter of a search: "-" for none, "All" for every field,
// else the keys joined by "," without blanks.  Reading also takes keys
// separated by "," and white space; the empty text gives iDefault.
std::string DatabaseSearchFieldsToString(TDatabaseSearchFields iFields);
TDatabaseSearchFields DatabaseSearchFieldsFromString(const std::string& iText, TDatabaseSearchFields iDefault);

// The hour templates assigned to the hours of a week: [day 1..7 at 0..6][hour 0..23].
using TTemplateAssignments = std::array<std::array<std::string, 24>, 7>;
// Fills the grid from the result of "/hourtemplateassignments/<n>": every
// element with 1 <= "Day" <= 7 and 0 <= "Hour" <= 23 sets its cell to its
// "Template" (later elements win); others are skipped.  A "Day" or "Hour"
// outside the 32-bit range raises ERangeError.
void LoadTemplateAssignments(const TRef<IPersistentArray>& iAssignments, TTemplateAssignments& oGrid);

// The generator's switches from the config table (entries named after the
// options, "on" sets one; the text is compared exactly).  iDefault answers
// for an entry the back end does not answer as a text.
TDBSchedulerOptions GetDBSchedulerOptions(const TRef<IDBConnection>& iConnection, TDBSchedulerOptions iDefault);

}  // namespace tessaron
