/*
 * Moves peak chunks between callers and rows of a SQLite table, each chunk a zlib blob keyed by
 * url, level and idx. The operations work out the file path first, then enter the module's update,
 * take a prepared statement from Database, bind it and run it. A failure there drops fDatabase, so
 * the next operation opens a new connection. Reads and writes log the failure once the update has
 * ended, while DeletePeakData passes it on. The lastaccess column serves both the test against the
 * file date and the purge by age.
 */
#include "audio/PeakDataCache.h"

#include <zlib.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "framework/FileHelpers.h"
#include "framework/SQLConnection.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

constexpr size_t kChunkBytes = PEAK_CHUNK_SIZE * sizeof(float);

}  // namespace

std::string CompressPeakData(const TPeakData& iData) {
  std::string raw(kChunkBytes, '\0');
  // Stored little-endian, as the machines this runs on are.
  std::memcpy(raw.data(), iData.data(), kChunkBytes);
  // compressBound gives the worst-case length, so compress2 has room even for data that does not
  // shrink. size goes in as the capacity and comes back as the length used.
  uLongf size = compressBound(uLong(raw.size()));
  std::string blob(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(blob.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw Exception("Peak data could not be compressed");
  // Without this cut the unused tail of the buffer would be stored with the blob.
  blob.resize(size);
  return blob;
}

// oData is written after the size check, so a call that throws leaves it as it was.
void DecompressPeakData(const std::string& iBlob, TPeakData& oData) {
  // Zeroed fields tell zlib to use its own allocator and that no input is set yet.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw Exception("Peak data could not be decompressed");
  std::string out;
  char block[4096];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(iBlob.data()));
  stream.avail_in = uInt(iBlob.size());
  // A valid chunk fills four blocks, 4 * 4096 = 16384. The loop condition still holds at exactly
  // that size, so a stream that has not ended gets one more call; surplus output then takes the
  // size to 20480 at most, and the check below rejects it.
  int status = Z_OK;
  // Inflated in blocks, and never far beyond the one size that is valid.
  while (status == Z_OK && out.size() <= kChunkBytes) {
    stream.next_out = reinterpret_cast<Bytef*>(block);
    stream.avail_out = sizeof block;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(block, sizeof block - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  // Comes before the size check, so that zlib's state is freed when the check throws as well.
  inflateEnd(&stream);
  if (out.size() != kChunkBytes)
    throw Exception(FormatMessageText("Invalid peak data size: %d", {std::to_string(out.size())}));
  std::memcpy(oData.data(), out.data(), kChunkBytes);
}

// An open connection with its statements. The constructor creates the table before preparing the
// statements that name it, because SQLite compiles a statement against the existing schema.
struct TGraphicalCueingModule::TCacheDatabase {
  explicit TCacheDatabase(const std::string& iFile) : File(iFile) {
    // With Synchronous=off SQLite does not wait for the disk, so a power failure can cost recent
    // writes; the peaks can be computed again.
    Connection = CreateSQLConnection("Database=\"" + iFile +
                                     "\";Synchronous=off;SharedCache=False;LockingMode=Normal;"
                                     "DateTimeFormat=String;DriverID=SQLite");
    // Readers never wait for a writer, and a write appends to the log.
    Connection->PrepareStatement("PRAGMA journal_mode=WAL")->ExecuteQueryPrepared();
    Connection
        ->PrepareStatement(
            "CREATE TABLE IF NOT EXISTS peakdata (url VARCHAR NOT NULL, level INT NOT NULL, idx INT NOT NULL, "
            "lastaccess TIMESTAMP NOT NULL, data BLOB, PRIMARY KEY (url,level,idx))")
        ->ExecuteUpdatePrepared();
    // Prune filters by lastaccess alone, which the primary key, led by url, cannot serve.
    Connection->PrepareStatement("CREATE INDEX IF NOT EXISTS peakdata_lastaccess ON peakdata(lastaccess)")
        ->ExecuteUpdatePrepared();
    // A chunk last used at 9:00 is not found for a file modified at 10:00, which the caller sees
    // as a miss.
    Select = Connection->PrepareStatement(
        "SELECT data, lastaccess FROM peakdata WHERE url=:url AND level=:level AND idx=:idx AND "
        "lastaccess >= :lastaccess");
    // Names no level or idx: a hit on one chunk keeps the url's other chunks from the purge too.
    Touch = Connection->PrepareStatement("UPDATE peakdata SET lastaccess=:lastaccess WHERE url=:url");
    Insert = Connection->PrepareStatement(
        "INSERT OR REPLACE INTO peakdata (url,level,idx,lastaccess,data) VALUES (:url, :level, :idx, :lastaccess, "
        ":data)");
    // The age is a SQLite date modifier such as "-14 days". date() drops the time of day, so the
    // limit moves once a day.
    Prune = Connection->PrepareStatement("DELETE FROM peakdata WHERE lastaccess < date('now', :age)");
    Erase = Connection->PrepareStatement("DELETE FROM peakdata WHERE url=:url");
    Fill = Connection->PrepareStatement(
        "SELECT level, idx, data FROM peakdata WHERE url=:url AND lastaccess >= :lastaccess");
  }

  std::string File;
  // Declared before the statements, so it is destroyed after them.
  TRef<ISQLConnection> Connection;
  TRef<ISQLPreparedStatement> Select, Touch, Insert, Prune, Erase, Fill;
};

TGraphicalCueingModule::TGraphicalCueingModule(const TRef<IInstanceData>& iInstance) : TBaseModule(iInstance) {}

TGraphicalCueingModule::~TGraphicalCueingModule() = default;

// The returned reference holds until fDatabase is next reset, so take it anew in each operation.
// If opening throws, fDatabase stays empty and the next call tries again.
TGraphicalCueingModule::TCacheDatabase& TGraphicalCueingModule::Database(const std::string& iFile) {
  if (!fDatabase || fDatabase->File != iFile) {
    fDatabase.reset();
    fDatabase = std::make_unique<TCacheDatabase>(iFile);
  }
  return *fDatabase;
}

namespace {

std::mutex gFormLock;
// A function-local static is built on first use, so a registration made during static
// initialization finds it ready.
TGraphicalCueingModule::TFormRegistration& FormRegistration() {
  static TGraphicalCueingModule::TFormRegistration registration;
  return registration;
}

}  // namespace

void TGraphicalCueingModule::SetFormRegistration(TFormRegistration iRegistration) {
  std::lock_guard guard(gFormLock);
  FormRegistration() = std::move(iRegistration);
}

std::string TGraphicalCueingModule::GetDescription() { return Translate("Graphical Cueing"); }

// The registration is copied under the lock and called outside it, so it may call
// SetFormRegistration without a deadlock. One installed after this has run is not picked up.
void TGraphicalCueingModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  TFormRegistration forms;
  {
    std::lock_guard guard(gFormLock);
    forms = FormRegistration();
  }
  if (forms) forms(factory);
}

std::string TGraphicalCueingModule::GetDatabaseFile() {
  std::string file = LockedRead(*this, [&] { return fDatabaseFile; });
  if (!file.empty()) return file;
  const std::string root = fInstance ? fInstance->GetRootFolder() : std::string();
  return IncludeTrailingPathDelimiter(root.empty() ? GetTempDirectory() : root) + "peakdata.db";
}

// An open connection stays on the old file until the next operation, when Database compares the
// paths.
void TGraphicalCueingModule::SetDatabaseFile(const std::string& iValue) {
  LockedUpdate(*this, [&] { fDatabaseFile = iValue; });
}

double TGraphicalCueingModule::GetCacheThreshold() {
  return LockedRead(*this, [&] { return fCacheThreshold; });
}

void TGraphicalCueingModule::SetCacheThreshold(double iValue) {
  LockedUpdate(*this, [&] {
    if (fCacheThreshold == iValue) return;
    fCacheThreshold = iValue;
    fChanged |= 1;
  });
}

bool TGraphicalCueingModule::GetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex,
                                         TDateTime iFileDate, TPeakData& oData) {
  const std::string file = GetDatabaseFile();
  std::string failure;
  bool result = false;
  {
    TUpdateScope update(*this);
    try {
      TCacheDatabase& database = Database(file);
      ISQLPreparedStatement* select = database.Select.get();
      select->SetStringByName("url", iURL);
      select->SetIntByName("level", iLevel);
      select->SetIntByName("idx", iIndex);
      // Here the name binds the lower limit, the file's date, and not a new access time.
      select->SetTimestampByName("lastaccess", iFileDate);
      TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
      if (rows && rows->Next()) {
        // Inflated before the touch, so a damaged chunk throws without having its access time
        // renewed.
        DecompressPeakData(rows->GetBinaryStream(1), oData);
        ISQLPreparedStatement* touch = database.Touch.get();
        touch->SetTimestampByName("lastaccess", Now());
        touch->SetStringByName("url", iURL);
        touch->ExecuteUpdatePrepared();
        // Set last: when the touch fails the answer is false, although oData already holds the
        // chunk.
        result = true;
      }
    } catch (const std::exception& e) {
      failure = e.what();
      result = false;
      fDatabase.reset();
    }
  }
  if (!failure.empty())
    Log(lcWarning, FormatMessageText(Translate("Error reading peak data for %s: %s"), {iURL, failure}));
  return result;
}

void TGraphicalCueingModule::SetPeakData(const std::string& iURL, int32_t iLevel, int32_t iIndex,
                                         const TPeakData& iData) {
  const std::string file = GetDatabaseFile();
  std::string failure;
  {
    TUpdateScope update(*this);
    try {
      TCacheDatabase& database = Database(file);
      ISQLPreparedStatement* insert = database.Insert.get();
      insert->SetStringByName("url", iURL);
      insert->SetIntByName("level", iLevel);
      insert->SetIntByName("idx", iIndex);
      insert->SetTimestampByName("lastaccess", Now());
      insert->SetBinaryStreamByName("data", CompressPeakData(iData));
      insert->ExecuteUpdatePrepared();
      const TDateTime now = Now();
      // Times count in days, so 1.0 / 24 is an hour: after a check at 10:00, a write at 10:40
      // (0.028) skips the purge and one at 11:01 runs it. fLastPruneCheck starts at 0, so the
      // first write purges.
      if (now - fLastPruneCheck > 1.0 / 24) {
        database.Prune->SetStringByName("age", "-" + std::to_string(fCacheLifetime) + " days");
        database.Prune->ExecuteUpdatePrepared();
        // Set after the purge, so a purge that throws is tried again on the next write.
        fLastPruneCheck = now;
      }
    } catch (const std::exception& e) {
      failure = e.what();
      fDatabase.reset();
    }
  }
  if (!failure.empty())
    Log(lcWarning, FormatMessageText(Translate("Error writing peak data for %s: %s"), {iURL, failure}));
}

// Removes the url's chunks of every level. A failure is thrown on, so the caller learns that they
// may still be there.
void TGraphicalCueingModule::DeletePeakData(const std::string& iURL) {
  const std::string file = GetDatabaseFile();
  TUpdateScope update(*this);
  try {
    ISQLPreparedStatement* erase = Database(file).Erase.get();
    erase->SetStringByName("url", iURL);
    erase->ExecuteUpdatePrepared();
  } catch (...) {
    fDatabase.reset();
    throw;
  }
}

// Hands over the url's valid chunks in whatever order SQLite returns them, as the query sets none.
// Access times are not renewed here.
void TGraphicalCueingModule::FillCache(const std::string& iURL, TDateTime iFileDate,
                                       const TRef<IPeakAnalyzer>& iAnalyzer) {
  if (!iAnalyzer) return;
  const std::string file = GetDatabaseFile();
  std::vector<std::tuple<int32_t, int32_t, std::string>> rows;
  std::string failure;
  {
    TUpdateScope update(*this);
    try {
      ISQLPreparedStatement* select = Database(file).Fill.get();
      select->SetStringByName("url", iURL);
      select->SetTimestampByName("lastaccess", iFileDate);
      TRef<ISQLResultSet> result = select->ExecuteQueryPrepared();
      while (result && result->Next())
        rows.emplace_back(int32_t(result->GetInt(1)), int32_t(result->GetInt(2)), result->GetBinaryStream(3));
    } catch (const std::exception& e) {
      failure = e.what();
      // Rows read before the failure stay in the list and are still handed over below.
      fDatabase.reset();
    }
  }
  // The analyzer is called after the cache's update has ended.
  for (const auto& [level, index, blob] : rows) {
    try {
      TPeakData data;
      DecompressPeakData(blob, data);
      iAnalyzer->SetCacheData(level, index, data);
    } catch (const std::exception& e) {
      // The first chunk that fails ends the loop; those already given to the analyzer stay there.
      // The connection is kept, as it plays no part in this step.
      failure = e.what();
      break;
    }
  }
  if (!failure.empty())
    Log(lcWarning, FormatMessageText(Translate("Error reading peak data for %s: %s"), {iURL, failure}));
}

}  // namespace tessaron
