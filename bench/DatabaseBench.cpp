// The music database with a library of 100,000 items, on a SQLite file and
// on the loopback PostgreSQL server side by side.  The library is made
// through the item route ("POST /items/"), one request per item as a
// connection sends them; the other benchmarks run on it:
// - BM_DBImportLibrary: making the library (one iteration; seconds);
// - BM_DBSearchSubstring: "GET /search" by an artist or title substring
//   with at most 100 hits, whose hits are checked against a plain scan;
// - BM_DBSearchFirstPage / BM_DBSearchCount: the first page of 100 hits of
//   rare and common terms, over artist and title or over all fields, and
//   the total of the same searches asked apart;
// - BM_DBStoreHourPlaylist: "PUT /playlists/..." of an hour of 20 items;
// - BM_DBReadItem: "GET /items/<id>" of an item with cue positions, a cue
//   marker and attributes.
// The SQLite file runs in write-ahead mode with synchronous NORMAL: each
// request is its own transaction, and a full sync per commit would measure
// the disk, not the database.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DatabaseBenchLibrary.h"
#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/SQLDBBackend.h"
#include "framework/FastCast.h"
#include "framework/PersistentStorage.h"
#include "framework/SQLConnection.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "support/SQLTestServer.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

using namespace dbbench;


void BM_DBImportLibrary(benchmark::State& state) {
  std::string error;
  for (auto _ : state) {
    TBenchLibrary* library = Library(int(state.range(0)), error);
    if (!library) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(library->fImportSeconds);
  }
  state.SetLabel(KindName(int(state.range(0))));
  state.counters["items"] = LibrarySize();
}
BENCHMARK(BM_DBImportLibrary)->Arg(kBenchSQLite)->Arg(kBenchPostgreSQL)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kSecond);

// The IDs of a plain scan by the matching rule: LIKE with the term between
// "%" (ILIKE on PostgreSQL) on artist or title.
std::set<std::string> ScanIDs(TBenchLibrary& iLibrary, const std::string& iTerm) {
  TRef<ISQLPreparedStatement> scan = iLibrary.fConnection->PrepareStatement(
      "SELECT idx FROM items WHERE artist {IIF (PG, ILIKE, LIKE)} :term OR title {IIF (PG, ILIKE, LIKE)} :term");
  scan->SetStringByName("term", "%" + iTerm + "%");
  TRef<ISQLResultSet> rows = scan->ExecuteQueryPrepared();
  std::set<std::string> ids;
  while (rows->Next()) ids.insert(rows->GetString(1));
  return ids;
}

std::set<std::string> ListIDs(const TRef<IPersistentStorage>& iList) {
  std::set<std::string> ids;
  TRef<IPersistentArray> array = iList->AsArray();
  for (int32_t i = 0; i < array->GetCount(); ++i) ids.insert(array->GetItem(i)->AsObject()->FindString("_id", ""));
  return ids;
}

void RunDBSearchSubstring(benchmark::State& state) {
  std::string error;
  TBenchLibrary* library = Library(int(state.range(0)), error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Title substrings of 100 items each and artist substrings of 100 items.
  std::vector<std::string> terms;
  // Parts of words, in other case than stored: the match ignores case.
  for (int i = 0; i < 8; ++i) terms.push_back(" " + LowerCase(SyllableWord(5000 + 100 + i * 37)) + " ");
  for (int i = 0; i < 8; ++i) terms.push_back(UpperCase(SyllableWord(1000 + 100 + i * 111)) + " ");
  size_t hits = 0;
  for (const std::string& term : terms) {
    const std::set<std::string> found =
        ListIDs(Send(*library, "GET", "/search", nullptr, {"term=" + term, "fields=Artist,Title"}));
    if (found != ScanIDs(*library, term) || found.empty() || found.size() > 100) {
      state.SkipWithError(("search for " + term + " differs from the matching rule or is no first page").c_str());
      return;
    }
    hits += found.size();
  }
  size_t next = 0;
  for (auto _ : state) {
    TRef<IPersistentStorage> list =
        Send(*library, "GET", "/search", nullptr, {"term=" + terms[next++ % terms.size()], "fields=Artist,Title"});
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel(KindName(int(state.range(0))));
  state.counters["hits"] = double(hits) / double(terms.size());
}
void BM_DBSearchSubstring(benchmark::State& state) {
  try {
    RunDBSearchSubstring(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBSearchSubstring)->Arg(kBenchSQLite)->Arg(kBenchPostgreSQL)->Unit(benchmark::kMillisecond);

// The search terms of a mode: 0 rare artist or title words (about 100
// items each), 1 a common word (every title holds "Song"), 2 the same rare
// words over all fields (the window's default: artist, title, comment, IDs,
// duration, attributes), 3 the common word over all fields; 4 and 5 single
// letters no item holds (no trigram: without an index of letters every
// row is read), over artist and title and over all fields; 6 and 7 one and
// two letters that most items hold.
std::vector<std::string> SearchTerms(int iMode) {
  if (iMode == 1 || iMode == 3) return {"song", "SONG OF", "of "};
  if (iMode == 4 || iMode == 5) return {"é", "ß", "Ж"};
  if (iMode == 6 || iMode == 7) return {"e", "SO", "ka"};
  std::vector<std::string> terms;
  for (int i = 0; i < 8; ++i) terms.push_back(" " + LowerCase(SyllableWord(5000 + 100 + i * 37)) + " ");
  for (int i = 0; i < 8; ++i) terms.push_back(UpperCase(SyllableWord(1000 + 100 + i * 111)) + " ");
  return terms;
}

bool SearchAllFields(int iMode) { return iMode == 2 || iMode == 3 || iMode == 5 || iMode == 7; }

const char* SearchFields(int iMode) { return SearchAllFields(iMode) ? "fields=All" : "fields=Artist,Title"; }

const char* SearchModeName(int iMode) {
  static const char* names[] = {" rare",         " common",         " all fields",         " all fields common",
                                " short absent", " short absent all fields", " short common", " short common all fields"};
  return names[iMode];
}

// The IDs of the matching rule's plain scan over the fields of a mode, in
// the page's order (title in natural order, then ID).
std::vector<std::string> ScanPage(TBenchLibrary& iLibrary, const std::string& iTerm, int iMode, size_t iLimit) {
  const bool pg = iLibrary.fFilename.empty();
  const std::string like = pg ? " ILIKE :term ESCAPE ''" : " LIKE :term";
  std::string match = "artist" + like + " OR title" + like;
  if (SearchAllFields(iMode))
    match += " OR comment" + like + " OR externalid" + like +
             " OR EXISTS (SELECT 1 FROM item_attributes a WHERE a.item = items.idx AND a.value" + like + ")";
  TRef<ISQLPreparedStatement> scan = iLibrary.fConnection->PrepareStatement(
      "SELECT idx FROM items WHERE " + match + " ORDER BY title COLLATE \"TessaronNatural\", idx LIMIT " +
      std::to_string(iLimit));
  scan->SetStringByName("term", "%" + iTerm + "%");
  std::vector<std::string> ids;
  for (TRef<ISQLResultSet> rows = scan->ExecuteQueryPrepared(); rows->Next();) ids.push_back(rows->GetString(1));
  return ids;
}

std::vector<std::string> PageIDs(const TRef<IPersistentStorage>& iPage) {
  std::vector<std::string> ids;
  TRef<IPersistentArray> items;
  if (iPage->AsObject()->FindArray("Items", items))
    for (int32_t i = 0; i < items->GetCount(); ++i) ids.push_back(items->GetItem(i)->AsObject()->FindString("_id", ""));
  return ids;
}

// The first page (100 items) of a search as the database window asks for
// it, without the total (counted apart, BM_DBSearchCount), by mode (see
// SearchTerms).  Each term's page is first checked against the plain scan.
void RunDBSearchFirstPage(benchmark::State& state) {
  std::string error;
  TBenchLibrary* library = Library(int(state.range(0)), error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int mode = int(state.range(1));
  const std::vector<std::string> terms = SearchTerms(mode);
  const std::string fields = SearchFields(mode);
  for (const std::string& term : terms) {
    TRef<IPersistentStorage> page =
        Send(*library, "GET", "/search", nullptr, {"term=" + term, fields, "limit=100", "count=0"});
    if (PageIDs(page) != ScanPage(*library, term, mode, 100) || (PageIDs(page).empty() != (mode == 4 || mode == 5)))
      return state.SkipWithError(("the page of " + term + " differs from the matching rule's").c_str());
  }
  size_t next = 0;
  for (auto _ : state) {
    TRef<IPersistentStorage> page = Send(*library, "GET", "/search", nullptr,
                                         {"term=" + terms[next++ % terms.size()], fields, "limit=100", "count=0"});
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel(std::string(KindName(int(state.range(0)))) + SearchModeName(mode));
}
void BM_DBSearchFirstPage(benchmark::State& state) {
  try {
    RunDBSearchFirstPage(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBSearchFirstPage)
    ->ArgsProduct({{kBenchSQLite, kBenchPostgreSQL}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond);

// A text as one argument of the shell.
std::string ShellQuoted(const std::string& iText) {
  std::string quoted = "'";
  for (char c : iText) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The peer's time of the matching rule's plain count of a term: the psql
// or sqlite3 program's own timing of the statement (its start and the
// opening of the database not counted), the best of three, in ms; -1 when
// the program did not run.  The sqlite3 program's like() folds only ASCII
// letters, and it reads the file without the program's collation, so the
// scan is the same work but not always the same answer.
double PeerCountMilliseconds(TBenchLibrary& iLibrary, const std::string& iTerm, int iMode) {
  const bool pg = iLibrary.fFilename.empty();
  std::string quotedTerm;
  for (char c : "%" + iTerm + "%") quotedTerm += c == '\'' ? std::string("''") : std::string(1, c);
  const std::string like = pg ? " ILIKE '" + quotedTerm + "' ESCAPE ''" : " LIKE '" + quotedTerm + "'";
  std::string match = "artist" + like + " OR title" + like;
  if (SearchAllFields(iMode))
    match += " OR comment" + like + " OR externalid" + like +
             " OR EXISTS (SELECT 1 FROM item_attributes a WHERE a.item = items.idx AND a.value" + like + ")";
  const std::string count = "SELECT COUNT(*) FROM items WHERE " + match + ";";
  std::string command;
  if (pg) {
    test::TPostgresTestServer* server = test::TPostgresTestServer::Get();
    if (!server) return -1;
    command = "psql -X -q -h 127.0.0.1 -p " + std::to_string(server->Port()) + " -U postgres -d " +
              iLibrary.fDatabaseName + " -c '\\timing on'";
    for (int i = 0; i < 3; ++i) command += " -c " + ShellQuoted(count);
    command += " 2>&1";
  } else {
    // The program times statements read from its input only.
    command = "printf '%s\\n' " + ShellQuoted(".timer on") + " " + ShellQuoted(count) + " " + ShellQuoted(count) + " " +
              ShellQuoted(count) + " | sqlite3 " + ShellQuoted(iLibrary.fFilename) + " 2>&1";
  }
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (pclose(pipe) != 0) return -1;
  // psql: "Time: 12.345 ms"; sqlite3: "Run Time: real 0.012 user ... sys ...".
  double best = -1;
  const std::string mark = pg ? "Time: " : "Run Time: real ";
  for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
    const double value = std::atof(output.c_str() + at + mark.size()) * (pg ? 1.0 : 1000.0);
    if (best < 0 || value < best) best = value;
  }
  return best;
}

// The total of a search, asked apart from its page ("limit" = "0"), with
// the peer program's time of the plain count of the same terms in the same
// run ("peer_ms", their mean).
void RunDBSearchCount(benchmark::State& state) {
  std::string error;
  TBenchLibrary* library = Library(int(state.range(0)), error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int mode = int(state.range(1));
  const std::vector<std::string> terms = SearchTerms(mode);
  size_t next = 0;
  double total = 0;
  for (auto _ : state) {
    TRef<IPersistentStorage> answer = Send(*library, "GET", "/search", nullptr,
                                           {"term=" + terms[next++ % terms.size()], SearchFields(mode), "limit=0"});
    total += answer->AsObject()->FindNumber("Count", -1);
  }
  state.SetLabel(std::string(KindName(int(state.range(0)))) + SearchModeName(mode));
  state.counters["hits"] = total / double(std::max<int64_t>(state.iterations(), 1));
  double peer = 0;
  for (const std::string& term : terms) {
    const double milliseconds = PeerCountMilliseconds(*library, term, mode);
    if (milliseconds < 0) return;
    peer += milliseconds;
  }
  state.counters["peer_ms"] = peer / double(terms.size());
}
void BM_DBSearchCount(benchmark::State& state) {
  try {
    RunDBSearchCount(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBSearchCount)
    ->ArgsProduct({{kBenchSQLite, kBenchPostgreSQL}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond);

void RunDBStoreHourPlaylist(benchmark::State& state) {
  std::string error;
  TBenchLibrary* library = Library(int(state.range(0)), error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  TRef<IPlaylist> hour = CreatePlaylist(DatabaseBenchInstance());
  for (int i = 0; i < 20; ++i) {
    const size_t index = size_t(i) * library->fIDs.size() / 20;
    TRef<IPersistentStorage> document = Send(*library, "GET", "/items/" + library->fIDs[index]);
    hour->Add(CreatePlaylistItemFromPersistentObject(DatabaseBenchInstance(), document->AsObject()));
  }
  hour->GetItem(0)->SetTiming(timHard);
  hour->GetItem(0)->SetFixTime(10.0 / 24.0);
  TRef<IPersistentStorage> upload = FastSupports<ISerializable>(hour)->Save(0);
  int slot = 0;
  for (auto _ : state) {
    const int day = 1 + (slot / 24) % 28, hourOfDay = slot % 24;
    ++slot;
    Send(*library, "PUT", "/playlists/2025/3/" + std::to_string(day) + "/" + std::to_string(hourOfDay), upload);
  }
  state.SetLabel(KindName(int(state.range(0))));
}
void BM_DBStoreHourPlaylist(benchmark::State& state) {
  try {
    RunDBStoreHourPlaylist(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBStoreHourPlaylist)->Arg(kBenchSQLite)->Arg(kBenchPostgreSQL)->Unit(benchmark::kMillisecond);

void RunDBReadItem(benchmark::State& state) {
  std::string error;
  TBenchLibrary* library = Library(int(state.range(0)), error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  // One item gets a track marker besides its cue positions and attributes.
  const std::string id = library->fIDs[LibrarySize() / 2];
  TRef<ISQLPreparedStatement> marker = library->fConnection->PrepareStatement(
      "INSERT INTO item_cuedata (item, class, xmldata) VALUES (:item, 'Track', "
      "'<CueDataItem Class=\"Track\" Position=\"60\"><Title>Part two</Title></CueDataItem>')");
  marker->SetIntByName("item", std::stoi(id));
  marker->ExecuteUpdatePrepared();
  size_t members = 0;
  for (auto _ : state) {
    TRef<IPersistentStorage> read = Send(*library, "GET", "/items/" + id);
    members = size_t(read->AsObject()->GetCount());
  }
  state.SetLabel(KindName(int(state.range(0))));
  state.counters["members"] = double(members);
}
void BM_DBReadItem(benchmark::State& state) {
  try {
    RunDBReadItem(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBReadItem)->Arg(kBenchSQLite)->Arg(kBenchPostgreSQL)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaron
