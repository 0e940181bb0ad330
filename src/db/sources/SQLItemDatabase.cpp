/*
 * Serves items and tree nodes from an SQL database through prepared statements on one shared
 * connection. TConfigurableSQLItemDatabase turns its settings into a connection definition and
 * opens fConnection in DoConnect; TBaseSQLItemDatabase hands it out, pings it, drops it and turns
 * query rows into tree nodes; TSAM4Database adds the queries on the "songlist" table. The query
 * methods use fConnection without testing it, so they need a successful DoConnect before them.
 * Searches and lookups by file name fetch IDs only and leave the item to DoCreatePlaylistItem.
 */
#include "db/sources/SQLItemDatabase.h"

#include <cstdlib>

#include "framework/SQLConnection.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Playlist.h"
#include "model/Playlist.h"

namespace tessaron {

// ---- TBaseSQLItemDatabase ----

TRef<ISQLConnection> TBaseSQLItemDatabase::GetConnection() {
  // The check and the copy share one scope. The caller gets a reference of its own, which
  // DoDisconnect does not reset when it clears the member.
  TUpdateScope update(*this);
  CheckConnected();
  return fConnection;
}

// With fPingServer off the answer is true without a look at the connection. Otherwise the
// reference is copied first and the ping runs after LockedRead has returned, so waiting for the
// server does not happen inside it. No connection counts as not alive.
bool TBaseSQLItemDatabase::DoIsConnectionAlive() {
  if (!fPingServer) return true;
  TRef<ISQLConnection> connection = LockedRead(*this, [&] { return fConnection; });
  return connection && connection->PingServer();
}

void TBaseSQLItemDatabase::DoDisconnect() { fConnection = nullptr; }

// For statements without a result. No parameters are set, so iSQL must be complete.
void TBaseSQLItemDatabase::DoExecuteSQL(const std::string& iSQL) {
  fConnection->PrepareStatement(iSQL)->ExecuteUpdatePrepared();
}

// Adds one node per row. iCaptionColumns and iDataColumns count from 0, but iDurationColumn counts
// from 1, with 0 for no duration. For "SELECT ID, title, duration" the columns {1}, {0} and 3 give
// the title as caption, the ID as data and the third column as duration, divided by
// iDurationDivisor.
void TBaseSQLItemDatabase::AddTreeNodesFromQuery(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                                 const std::string& iSQL, const std::vector<std::string>& iParameters,
                                                 uint8_t iNodeType, const std::vector<int>& iCaptionColumns,
                                                 const std::vector<int>& iDataColumns, int iDurationColumn,
                                                 double iDurationDivisor, bool iExpectChildren) {
  TRef<ISQLPreparedStatement> statement = fConnection->PrepareStatement(iSQL);
  // Parameters are numbered from 1 in SQL statements, the vector from 0.
  for (size_t i = 0; i < iParameters.size(); ++i) statement->SetString(int(i) + 1, iParameters[i]);
  TRef<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
  // Reads the current row, so it may be called only after Next has returned true. Several columns
  // are joined with " - "; an empty list gives an empty text.
  const auto join = [&](const std::vector<int>& iColumns) {
    std::string text;
    for (size_t i = 0; i < iColumns.size(); ++i) text += (i ? " - " : "") + rows->GetString(iColumns[i] + 1);
    return text;
  };
  while (rows->Next()) {
    TDatabaseNodeData node;
    node.Database = TRef<IDatabase>(this);
    node.NodeType = iNodeType;
    node.Caption = join(iCaptionColumns);
    node.Data = join(iDataColumns);
    node.Duration = iDurationColumn >= 1 ? rows->GetFloat(iDurationColumn) / iDurationDivisor : 0;
    node.ExpectChildren = iExpectChildren;
    iTree->AddNode(iParent, node);
  }
}

// ---- TConfigurableSQLItemDatabase ----

std::string TConfigurableSQLItemDatabase::GetUniqueID() {
  return LockedRead(*this, [&] { return GetObjectClassID() + ":" + fHost + ":" + fDatabase; });
}

std::string TConfigurableSQLItemDatabase::DoGetCaption() {
  return FormatMessageText(std::string_view("%s (%s)"), {GetObjectClassDescription(), fHost});
}

std::string TConfigurableSQLItemDatabase::ConnectionDefinition() {
  std::vector<std::pair<std::string, std::string>> settings;
  TUpdateScope update(*this);
  settings.emplace_back("DriverID", fProtocol);
  // "name:port" (one colon, digits after it) names the port apart.
  const size_t colon = fHost.rfind(':');
  // "db1:3307" gives server "db1" and port "3307". A second colon, as in "::1", a colon at either
  // end or anything but digits after it leaves the host whole, and so does the protocol MSSQL in
  // any case.
  if (colon != std::string::npos && colon > 0 && colon + 1 < fHost.size() && fHost.find(':') == colon &&
      fHost.find_first_not_of("0123456789", colon + 1) == std::string::npos && !SameText(fProtocol, "MSSQL")) {
    settings.emplace_back("Server", fHost.substr(0, colon));
    settings.emplace_back("Port", fHost.substr(colon + 1));
  } else if (!fHost.empty()) {
    settings.emplace_back("Server", fHost);
  }
  // Written even when empty, unlike server, user and password, which are left out then.
  settings.emplace_back("Database", fDatabase);
  if (!fUser.empty()) settings.emplace_back("User_Name", fUser);
  if (!fPassword.empty()) settings.emplace_back("Password", fPassword);
  return BuildSQLConnectionDefinition(settings);
}

void TConfigurableSQLItemDatabase::DoConnect() {
  // The connection is opened into a local variable before the scope for the assignment begins; if
  // opening throws, fConnection stays as it was.
  TRef<ISQLConnection> connection = CreateSQLConnection(ConnectionDefinition());
  TUpdateScope update(*this);
  fConnection = connection;
}

TRef<IConfigValues> TConfigurableSQLItemDatabase::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseSQLItemDatabase::SaveToConfigValues();
  values->WriteString("Protocol", fProtocol);
  values->WriteString("Host", fHost);
  values->WriteString("Database", fDatabase);
  values->WriteString("User", fUser);
  // Has to go through WritePassword, as LoadFromConfigValues fetches it with ReadPassword.
  values->WritePassword("Password", fPassword);
  return values;
}

void TConfigurableSQLItemDatabase::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseSQLItemDatabase::LoadFromConfigValues(iValues);
  fProtocol = iValues->ReadString("Protocol", "");
  fHost = iValues->ReadString("Host", "");
  fDatabase = iValues->ReadString("Database", "");
  fUser = iValues->ReadString("User", "");
  fPassword = iValues->ReadPassword("Password", "");
}

// ---- TSAM4Database ----

TRef<IPlaylistItem> TSAM4Database::DoCreatePlaylistItem(const std::string& iID) {
  const std::string text = Trim(iID);
  char* end = nullptr;
  const long long id = std::strtoll(text.c_str(), &end, 10);
  // strtoll stops at the first character it cannot use, so anything but the end of the text there
  // means the ID is no number: "12a" is refused. This is EConvertError, while a number without a
  // row gives EInvalidItem below.
  if (text.empty() || *end != '\0')
    throw EConvertError(FormatMessageText(Translate("'%s' is not a valid integer value"), {iID}));
  TRef<ISQLPreparedStatement> statement =
      fConnection->PrepareStatement("SELECT artist, title, filename, duration, info, xfade FROM songlist WHERE ID=:ID");
  statement->SetIntByName("ID", id);
  TRef<ISQLResultSet> row = statement->ExecuteQueryPrepared();
  if (!row->First()) throw EInvalidItem(FormatMessageText(Translate("Invalid id: %s"), {iID}));
  // No import tasks are asked for; artist, title, duration, comment and cue positions are set from
  // the row below. Columns count from 1 in the order of the SELECT, so a change there must be
  // repeated in these numbers.
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(fInstance, row->GetString(3), TFileImportTasks{});
  if (!item) throw EInvalidItem(FormatMessageText(Translate("Invalid id: %s"), {iID}));
  TUpdateScope update(*item);
  item->SetArtist(row->GetString(1));
  item->SetTitle(row->GetString(2));
  item->SetDuration(double(row->GetInt(4)) / 1000.0);
  item->SetComment(row->GetString(5));
  const std::string xfade = row->GetString(6);
  const std::pair<const char*, TCuePositionType> cues[] = {
      {"c=(\\d+)", ptCueIn}, {"i=(\\d+)", ptRamp1}, {"f=(\\d+)", ptFadeOut}};
  // Each cue is searched for by itself, so their order in the text does not matter. "f=185000"
  // sets ptFadeOut to 185.0 seconds; a cue that is missing is not set.
  for (const auto& [pattern, type] : cues) {
    TTessaronRegExpr expression(pattern);
    if (expression.Exec(xfade)) item->SetCuePosition(type, double(StrToInt64OrZero(expression.Match(1))) / 1000.0);
  }
  item->SetDatabase(GetUniqueID());
  // Written from the number, so "007" is stored as "7".
  item->SetDatabaseID(std::to_string(id));
  return item;
}

TRef<IDatabaseSearchHandler> TSAM4Database::DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields,
                                                          const TRef<IPlaylist>& iResultPlaylist) {
  TRef<ISQLPreparedStatement> statement = fConnection->PrepareStatement(
      "SELECT ID FROM songlist WHERE artist LIKE :term OR title LIKE :term ORDER BY title, artist");
  statement->SetStringByName("term", "%" + iSearchString + "%");
  TRef<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
  // The IDs are read to the end before items are made, because DoCreatePlaylistItem runs a query
  // of its own on the same connection for each of them.
  std::vector<std::string> ids;
  while (rows->Next()) ids.push_back(rows->GetString(1));
  for (const std::string& id : ids)
    if (iResultPlaylist) iResultPlaylist->Add(DoCreatePlaylistItem(id));
  return TRef<IDatabaseSearchHandler>(CreateObject<TSyncDatabaseSearchHandler>(fInstance).get());
}

void TSAM4Database::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                       const TDatabaseNodeData& iParentData) {
  switch (iParentData.NodeType) {
    case 0: {
      TDatabaseNodeData node;
      node.Database = TRef<IDatabase>(this);
      node.NodeType = ntSAM4Artists;
      node.Caption = Translate("Artists");
      node.ExpectChildren = true;
      iTree->AddNode(iParent, node);
      break;
    }
    case ntSAM4Artists:
      // Artist nodes get no data columns, so their caption is the only key to their songs; the
      // next case passes it as the parameter and needs it exactly as the database returned it.
      AddTreeNodesFromQuery(iTree, iParent, "SELECT DISTINCT artist FROM songlist ORDER BY artist", {}, ntSAM4Artist,
                            {0}, {}, 0, 1, true);
      break;
    case ntSAM4Artist:
      // The leaves have type 1 and the song's ID as data, the form DoCreatePlaylistItem takes.
      AddTreeNodesFromQuery(iTree, iParent, "SELECT ID, title, duration FROM songlist WHERE artist=? ORDER BY title",
                            {iParentData.Caption}, 1, {1}, {0}, 3, 1000.0, false);
      break;
    default:
      break;
  }
}

// A file name without a row gives an empty reference, not an exception. If several rows match, the
// first one returned is taken.
TRef<IPlaylistItem> TSAM4Database::DoReverseLookup(const std::string& iFilename) {
  TRef<ISQLPreparedStatement> statement = fConnection->PrepareStatement("SELECT ID FROM songlist WHERE filename=:filename");
  statement->SetStringByName("filename", iFilename);
  TRef<ISQLResultSet> row = statement->ExecuteQueryPrepared();
  if (!row->First()) return {};
  return DoCreatePlaylistItem(row->GetString(1));
}

}  // namespace tessaron
