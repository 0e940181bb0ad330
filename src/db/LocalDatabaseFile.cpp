/*
 * Opens a music database kept in one SQLite file and stores its two settings, the file name and
 * the synchronous mode. CreateBackend checks the file, opens it through CreateConnection, builds
 * the back end on that connection and then has the search index made on the same connection. The
 * kind of exception matters to the caller: EDBConnectRefused marks a failure that a retry cannot
 * cure, a plain EMessage one that it may.
 */
#include "db/LocalDatabaseFile.h"

#include <filesystem>

#include "app/InstanceHelpers.h"
#include "db/DBSchema.h"
#include "db/DBTypes.h"
#include "db/SQLDBBackend.h"
#include "framework/SQLConnection.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"

namespace tessaron {

std::string TDBConnectionLite::GetFilename() { return GetLocked(fFilename); }

void TDBConnectionLite::SetFilename(const std::string& iValue) {
  TUpdateScope update(*this);
  // An equal value returns before fChanged is touched, so setting the same name again reports no
  // change. A new name is used by the next CreateBackend; a connection already open keeps its
  // file.
  if (fFilename == iValue) return;
  fFilename = iValue;
  fChanged |= cdDBConnectionDetails;
}

std::string TDBConnectionLite::GetSynchronousMode() { return GetLocked(fSynchronousMode); }

void TDBConnectionLite::SetSynchronousMode(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fSynchronousMode == iValue) return;
  fSynchronousMode = iValue;
  fChanged |= cdDBConnectionDetails;
}

TRef<ISQLConnection> TDBConnectionLite::CreateConnection(const std::string& iFilename,
                                                         const std::string& iSynchronousMode) {
  // The mode is compared and passed on in upper case, so "normal" is accepted and reaches the
  // definition as "NORMAL".
  const std::string mode = UpperCase(iSynchronousMode);
  if (!mode.empty() && mode != "OFF" && mode != "NORMAL" && mode != "FULL")
    throw EMessage("Invalid synchronous mode: " + iSynchronousMode);
  std::vector<std::pair<std::string, std::string>> settings{{"DriverID", "SQLite"}, {"Database", iFilename}};
  // An empty mode leaves the SQL layer's default.
  if (!mode.empty()) settings.emplace_back("Synchronous", mode);
  settings.insert(settings.end(), {{"OpenMode", "CreateUTF8"},
                                   {"SharedCache", "False"},
                                   {"LockingMode", "Normal"},
                                   {"DateTimeFormat", "String"},
                                   // SQLite's 2 MiB hold a small part of a large
                                   // library (its search index above all):
                                   // imports and searches read the rest again.
                                   {"CacheSize", "-65536"}});
  return CreateSQLConnection(BuildSQLConnectionDefinition(settings));
}

TRef<IDBBackend> TDBConnectionLite::CreateBackend(const std::string&, const std::string&) {
  std::string filename, mode;
  {
    // Both settings are copied under one read lock, so they belong together, and the slow file
    // work below runs without the lock.
    TReadScope read(*this);
    filename = fFilename;
    mode = fSynchronousMode;
  }
  std::error_code error;
  // This test has to come before CreateConnection, whose open mode creates a missing file: a wrong
  // path would otherwise leave a new, empty database behind.
  if (filename.empty() || !std::filesystem::is_regular_file(filename, error))
    throw EMessage(Translate("File not found."));
  if (LowerCase(std::filesystem::path(filename).extension().string()) != ".qxdb")
    throw EDBConnectRefused(Translate(
        "This does not seem to be a Unicode database file. Please perform a Unicode conversion from the database "
        "connection properties dialog."));
  TRef<ISQLConnection> connection = CreateConnection(filename, mode);
  TRef<IDBBackend> backend;
  try {
    backend = TRef<IDBBackend>(CreateObject<TSQLiteDBBackend>(fInstance, connection, TDBBackendOptions{}).get());
  } catch (const ESQLError& e) {
    // A file that SQLite cannot read as a database.
    throw EDBConnectRefused(e.what());
  } catch (const EMessage& e) {
    // The schema version: no retry makes the file another version.
    throw EDBConnectRefused(e.what());
  }
  // Runs after the back end has accepted the schema, so a file that is refused gets no index.
  MakeSearchIndex(*connection);
  return backend;
}

void TDBConnectionLite::MakeSearchIndex(ISQLConnection& iConnection) {
  const std::string caption = GetCaption();
  try {
    bool announced = false;
    // The start is announced once, at the first call. Progress lines follow only above one batch:
    // 20000 items give just the announcement, 20001 also give lines with the count done.
    const bool made = EnsureSQLiteSearchIndex(iConnection, SearchIndexBatch, [&](int64_t iDone, int64_t iTotal) {
      // A large library takes a while: each batch is reported.
      if (!announced)
        Log(lcInfo, FormatMessageText(Translate("Building the search index of %s (%s items)"),
                                      {caption, std::to_string(iTotal)}));
      announced = true;
      if (iTotal > SearchIndexBatch)
        Log(lcInfo, FormatMessageText(Translate("Search index of %s: %s of %s items"),
                                      {caption, std::to_string(iDone), std::to_string(iTotal)}));
    });
    if (made) Log(lcInfo, FormatMessageText(Translate("The search index of %s is built."), {caption}));
  } catch (const std::exception& e) {
    // Everything but the artist and title search works without it (a
    // read-only file): the connection goes on, and the next one tries again.
    Log(lcError, FormatMessageText(Translate("The search index of %s could not be built: %s"),
                                   {caption, std::string(e.what())}));
  }
}

TRef<IConfigValues> TDBConnectionLite::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseDBConnection::SaveToConfigValues();
  values->WriteString("Filename", CollapseDataFolder(fInstance, fFilename));
  // An empty mode is not written, and a missing key loads as empty, so the default survives saving
  // and loading.
  if (!fSynchronousMode.empty()) values->WriteString("Synchronous", fSynchronousMode);
  return values;
}

void TDBConnectionLite::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseDBConnection::LoadFromConfigValues(iValues);
  // Unlike the base class, which keeps the current value when a key is missing, both settings here
  // fall back to empty.
  fFilename = ExpandDataFolder(fInstance, iValues->ReadString("Filename", ""));
  fSynchronousMode = iValues->ReadString("Synchronous", "");
}

}  // namespace tessaron
