/*
 * Updates items that a music database already holds with artist, title, cue points and attributes
 * from SAM4 CSV exports and Carmen Access tables. Each record is matched to an item by its file
 * name, and a record without a match is counted as skipped. Changes are gathered in a
 * TDBImportPlan and applied once, after the last record, so a bad record or a cancel ends the
 * import beforehand. Access files are read by mdbtools in a child process, which sends the rows
 * through a pipe; the parent rebuilds them as a table in memory and imports from that.
 */
#include "db/exchange/OtherSystemsImport.h"

#include <fcntl.h>
#include <mdbtools.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <cmath>
#include <vector>

#include "db/exchange/CSVText.h"
#include "db/exchange/DBImportFrame.h"
#include "framework/FileHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "model/ExchangeHelpers.h"

namespace tessaron {

namespace {

// The number after the first match of the pattern ("c=(\d+)"), or false.
bool CueNumber(const std::string& iText, const char* iPattern, double& oSeconds) {
  // The captured digits are taken as milliseconds and given back as seconds: "c=1500" with the
  // pattern "c=(\d+)" sets oSeconds to 1.5. Without a match oSeconds keeps its old value, so
  // callers test the result first.
  TTessaronRegExpr expression(iPattern);
  if (!expression.Exec(iText)) return false;
  oSeconds = double(StrToInt64OrZero(expression.Match(1))) / 1000.0;
  return true;
}

}  // namespace

// ---- SAM4 ----

bool TBaseSAM4DBImporter::SupportsExtension(const std::string& iExtension) { return UpperCase(iExtension) == "CSV"; }
TRef<IStrings> TSAM4DBImporter::GetFileFilter() { return ExchangeFileFilter(Translate("SAM4 Export Files (*.csv)"), "*.csv"); }
// Both SAM4 formats share the extension, so the user's choice of filter decides the layout.
// ImportFile does not detect the format itself.
TRef<IStrings> TSAM4NewDBImporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("SAM4 Export Files - New Format (*.csv)"), "*.csv");
}

const TBaseSAM4DBImporter::TLayout& TSAM4DBImporter::Layout() const {
  // Column numbers count from 0, as they index the record's values directly. The two -1 entries
  // stand for columns this format lacks, the song type and the picture; ImportFile tests for them
  // before indexing.
  static const TLayout layout{45, "ID", 1, 14, 15, 29, -1, 16, 21, 25, 26, -1, 36};
  return layout;
}

const TBaseSAM4DBImporter::TLayout& TSAM4NewDBImporter::Layout() const {
  static const TLayout layout{50, "songID", 6, 1, 2, 34, 9, 21, 26, 30, 31, 36, 41};
  return layout;
}

// Reads and parses the whole file, then walks its records, looking up items in batches, and
// applies the plan at the end. Lines with a wrong column count or an unknown file are skipped and
// counted; any other failure in a line ends the import.
void TBaseSAM4DBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                     const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iDatabase) throw EMessage(Translate("Database not available."));
  if (TRef<IConfiguration> config = Service<IConfiguration>()) {
    // A switch missing from the configuration counts as on. Without a configuration service the
    // members keep the values they had.
    auto read = [&](const char* iKey) { return config->ReadOnOff(MainConfigCategory, "SAM4Import", iKey, true); };
    fImportArtist = read("ImportArtist");
    fImportTitle = read("ImportTitle");
    fImportComment = read("ImportComment");
    fImportCueIn = read("ImportCueIn");
    fImportRamp = read("ImportRamp");
    fImportFadeOut = read("ImportFadeOut");
    fImportAttributes = read("ImportAttributes");
    fImportSongType = read("ImportSongtype");
  }
  // The counters start again with each file, so one importer object can import several files in
  // turn.
  fImported = fSkipped = 0;
  const TLayout& layout = Layout();
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  progress->SetTitle(Translate("Importing..."));
  progress->StartProgress();
  try {
    std::vector<TCSVRecord> records;
    try {
      // All records are parsed before the first lookup, so a syntax error near the end of the file
      // still stops the import before an item is planned.
      records = ReadCSVRecords(ReadImportText(iFilename, CSVMaxRecordLength));
    } catch (const ECSVSyntax& e) {
      throw EInvalidLine(InvalidLineMessage(iFilename, e.GetLine(), e.Message()), e.GetLine());
    }
    TDBImportPlan plan(TRef<IDatabase>(iDatabase), iFilename, fBatchRows);
    progress->SetMax(int32_t(records.size()));
    // The lines' items are found a batch of lines at a time with one
    // request where the database takes it (else line by line).
    const auto itemLine = [&](const TCSVRecord& iRecord) {
      // This test must agree with the two checks that skip a line in the loop below. batchIndex
      // advances only for lines that pass those checks, and a difference would pair lines with the
      // items of other lines.
      return iRecord.fValues.size() == layout.fColumns && iRecord.fValues[0] != layout.fHeader;
    };
    std::vector<TRef<IPlaylistItem>> foundAtOnce;
    size_t batchEnd = 0, batchIndex = 0;
    for (size_t r = 0; r < records.size(); ++r) {
      const TCSVRecord& record = records[r];
      if (r == batchEnd) {
        std::vector<std::string> names;
        for (batchEnd = r; batchEnd < records.size() && names.size() < fBatchRows; ++batchEnd)
          if (itemLine(records[batchEnd])) names.push_back(records[batchEnd].fValues[size_t(layout.fFilename)]);
        LookupItemsAtOnce(iDatabase, TDBItemKey::Filename, names, foundAtOnce);
        batchIndex = 0;
      }
      progress->StepIt();
      // Thrown outside the inner try, so a cancel reaches the caller as EAbort and is not turned
      // into an invalid line.
      if (progress->WasCanceled()) throw EAbort(ImportCancelledMessage());
      const std::vector<std::string>& v = record.fValues;
      // Checked before any value is indexed, since the layout's column numbers hold only for a
      // record of exactly this width. A file in the other SAM4 format therefore ends with all its
      // 45- or 50-column lines counted as skipped.
      if (v.size() != layout.fColumns) {
        ++fSkipped;
        progress->SetCurrentItem(Translate("[wrong column count]"));
        continue;
      }
      // The header line is recognised by its first value wherever it stands, and counts neither as
      // imported nor as skipped.
      if (v[0] == layout.fHeader) {
        if (layout.fColumns == 50) progress->SetCurrentItem(Translate("(skipped)"));
        continue;
      }
      // Taken before the lookup and advanced even when no item is found, so that the next item
      // line still reads its own place in foundAtOnce.
      const size_t inBatch = batchIndex++;
      try {
        TRef<IPlaylistItem> found = inBatch < foundAtOnce.size() ? foundAtOnce[inBatch]
                                                                 : iDatabase->ReverseLookup(v[size_t(layout.fFilename)]);
        if (!found) {
          ++fSkipped;
          continue;
        }
        // The setters below work on the item the plan returns, not on the one found. The line
        // number goes along so that the plan can be tied to its place in the file.
        TRef<IPlaylistItem> item = plan.Plan(found, record.fLine);
        TUpdateScope update(*item);
        if (fImportArtist) item->SetArtist(v[size_t(layout.fArtist)]);
        if (fImportTitle) item->SetTitle(v[size_t(layout.fTitle)]);
        if (fImportComment) item->SetComment(v[size_t(layout.fComment)]);
        TRef<IStrings> attributes = item->GetAttributes();
        if (layout.fSongType >= 0 && fImportSongType)
          attributes->SetValue("SAM4 Songtype", v[size_t(layout.fSongType)]);
        // One column holds all cue points as "letter=milliseconds" pairs. A pair that is absent
        // leaves the item's present cue point alone.
        const std::string& cues = v[size_t(layout.fCueText)];
        double seconds = 0;
        if (item->IsCueable()) {
          if (fImportCueIn && CueNumber(cues, "c=(\\d+)", seconds)) item->SetCuePosition(ptCueIn, seconds);
          if (fImportRamp && CueNumber(cues, "i=(\\d+)", seconds)) item->SetCuePosition(ptRamp1, seconds);
          if (fImportFadeOut && CueNumber(cues, "f=(\\d+)", seconds)) item->SetCuePosition(ptFadeOut, seconds);
          // The start of the next item has no switch of its own; it follows the one for the
          // fade-out.
          if (fImportFadeOut && CueNumber(cues, "x=(\\d+)", seconds)) item->SetCuePosition(ptStartNext, seconds);
        }
        if (fImportAttributes) {
          attributes->SetValue(Translate("Album"), v[size_t(layout.fAlbum)]);
          attributes->SetValue(Translate("ISRC"), v[size_t(layout.fISRC)]);
          attributes->SetValue(Translate("Year"), v[size_t(layout.fYear)]);
          attributes->SetValue(Translate("Genre"), v[size_t(layout.fGenre)]);
          if (layout.fPicture >= 0) attributes->SetValue(Translate("Picture"), v[size_t(layout.fPicture)]);
        }
        ++fImported;
        progress->SetCurrentItem(v[1]);
      } catch (const std::exception& e) {
        // The promise that nothing was imported depends on plan.Apply standing after the loop.
        // Applying inside the loop would make this message false.
        throw EInvalidLine(InvalidLineMessage(iFilename, record.fLine, e.what()) + " " +
                               Translate("Nothing was imported."),
                           record.fLine);
      }
    }
    plan.Apply(progress);
  } catch (...) {
    // Progress must be stopped on every way out, including a cancel and a failure in Apply; the
    // exception then goes on unchanged.
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
}

// ---- Access tables through mdbtools ----

namespace {

// A table read directly through mdbtools. Each column is bound to a buffer of its own, which
// mdb_fetch_row overwrites, so Field and FieldAt give the values of the row fetched last.
// OpenAccessTable creates it only in the child process.
class TMDBTable : public IAccessTable {
 public:
  TMDBTable(const std::string& iFilename, const std::string& iTable) {
    // The library reads what it is given trustingly: only files that begin
    // as Access databases (Jet 3/4 or ACE) reach it.
    std::string head;
    try {
      head = ReadFileOrRaise(iFilename).substr(0, 32);
    } catch (const std::exception& e) {
      throw EMessage(FormatMessageText(Translate("Cannot open the Access file %s: %s"), {iFilename, e.what()}));
    }
    // The signature is 15 characters long and starts at byte 4. The length is tested first because
    // compare throws when its start lies beyond the end of the text.
    if (head.size() < 20 || (head.compare(4, 15, "Standard Jet DB") != 0 && head.compare(4, 15, "Standard ACE DB") != 0))
      throw EMessage(FormatMessageText(Translate("%s is no Access database"), {iFilename}));
    fHandle = mdb_open(iFilename.c_str(), MDB_NOFLAGS);
    if (!fHandle) throw EMessage(FormatMessageText(Translate("Cannot open the Access file %s"), {iFilename}));
    if (!mdb_read_catalog(fHandle, MDB_TABLE)) {
      // The destructor does not run when a constructor throws, so the handle has to be closed here
      // before each throw.
      Close();
      throw EMessage(FormatMessageText(Translate("%s is no Access database"), {iFilename}));
    }
    // The library takes the table name as a writable char pointer, hence the copy.
    std::string name = iTable;
    fTable = mdb_read_table_by_name(fHandle, name.data(), MDB_TABLE);
    if (!fTable) {
      Close();
      throw EMessage(FormatMessageText(Translate("The Access file %s has no table \"%s\""), {iFilename, iTable}));
    }
    mdb_read_columns(fTable);
    mdb_rewind_table(fTable);
    // Both vectors get their full size before binding, because the library keeps the addresses of
    // the buffers and lengths. Resizing either one later would leave it writing to freed memory.
    fBuffers.resize(fTable->num_cols);
    fLengths.resize(fTable->num_cols);
    for (unsigned int i = 0; i < fTable->num_cols; ++i) {
      fBuffers[i].assign(MDB_BIND_SIZE, '\0');
      auto* column = static_cast<MdbColumn*>(g_ptr_array_index(fTable->columns, i));
      fNames.emplace_back(column->name);
      // mdbtools counts bound columns from 1, while the vectors count from 0.
      mdb_bind_column(fTable, int(i) + 1, fBuffers[i].data(), &fLengths[i]);
    }
  }
  ~TMDBTable() override { Close(); }

  int64_t RowCount() override { return fTable ? int64_t(fTable->num_rows) : 0; }
  bool Next() override { return fTable && mdb_fetch_row(fTable); }
  void Rewind() override {
    if (fTable) mdb_rewind_table(fTable);
  }
  std::string Field(const std::string& iName) override {
    for (size_t i = 0; i < fNames.size(); ++i)
      if (SameText(fNames[i], iName)) return FieldAt(i).value_or("");
    throw EMessage(FormatMessageText(Translate("The table has no field \"%s\""), {iName}));
  }
  const std::vector<std::string>& Names() const { return fNames; }
  std::optional<std::string> FieldAt(size_t iIndex) const {
    const int length = fLengths[iIndex];
    // A length of 0 is treated as no value, so an empty text and a missing one look alike to the
    // reader.
    if (length <= 0) return std::nullopt;
    // The text ends at the first zero byte or at the reported length, whichever comes first.
    return std::string(fBuffers[iIndex].data(), strnlen(fBuffers[iIndex].data(), size_t(length)));
  }

 private:
  void Close() {
    // The table definition is freed before the handle it was read from. Setting both pointers to
    // null lets Close run again without freeing twice.
    if (fTable) mdb_free_tabledef(fTable);
    fTable = nullptr;
    if (fHandle) mdb_close(fHandle);
    fHandle = nullptr;
  }
  MdbHandle* fHandle = nullptr;
  MdbTableDef* fTable = nullptr;
  std::vector<std::string> fNames;
  std::vector<std::vector<char>> fBuffers;
  std::vector<int> fLengths;
};

// The rows a child process read, served from memory.
class TReadAccessTable : public IAccessTable {
 public:
  std::vector<std::string> fNames;
  std::vector<std::vector<std::optional<std::string>>> fRows;

  int64_t RowCount() override { return int64_t(fRows.size()); }
  // fCurrent is the row Field reads and fNext the one to come. After the last row fCurrent stays
  // where it is, and after Rewind it moves only with the next call of Next.
  bool Next() override {
    if (fNext >= fRows.size()) return false;
    fCurrent = fNext++;
    return true;
  }
  void Rewind() override { fNext = 0; }
  std::string Field(const std::string& iName) override {
    // A missing value comes back as an empty text, which the Carmen cue helpers take as "leave the
    // cue point alone". An unknown column throws instead, so a wrong table layout is noticed.
    for (size_t i = 0; i < fNames.size(); ++i)
      if (SameText(fNames[i], iName)) return fCurrent < fRows.size() ? fRows[fCurrent][i].value_or("") : "";
    throw EMessage(FormatMessageText(Translate("The table has no field \"%s\""), {iName}));
  }

 private:
  size_t fNext = 0;
  size_t fCurrent = 0;
};

// What the child writes: "E" and a message, or "T", the column names and
// the rows ("R", each field as its length, -1 for no value, and its bytes),
// and "Z" at the end.
void PutNumber(std::string& ioOut, int32_t iValue) { ioOut.append(reinterpret_cast<const char*>(&iValue), 4); }
void PutText(std::string& ioOut, const std::string& iText) {
  // The length goes first, so the text may contain any byte, including the letters that mark rows.
  // The number is in the machine's own byte order, which is enough between a process and its fork.
  PutNumber(ioOut, int32_t(iText.size()));
  ioOut += iText;
}

void WriteAll(int iFD, const std::string& iData) {
  for (size_t at = 0; at < iData.size();) {
    // A pipe may take only part of the data, so the loop goes on from where the last write ended.
    // Other errors than an interrupted call end it quietly; a reply cut short in this way lacks
    // its "Z" and is refused by OpenAccessTable.
    const ssize_t n = ::write(iFD, iData.data() + at, iData.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += size_t(n);
  }
}

// Reads the child's reply piece by piece and checks every length against the data left, since a
// child that died may have sent half a record. It only refers to the data, which must outlive it.
class TChildReply {
 public:
  explicit TChildReply(const std::string& iData) : fData(iData) {}
  // The end of the data gives a zero character, which is no valid mark, so callers see a missing
  // "Z" as an error and need no separate test.
  char Kind() { return fAt < fData.size() ? fData[fAt++] : '\0'; }
  int32_t Number() {
    if (fAt + 4 > fData.size()) throw std::runtime_error("short");
    int32_t value;
    std::memcpy(&value, fData.data() + fAt, 4);
    fAt += 4;
    return value;
  }
  std::string Text(int32_t iLength) {
    if (iLength < 0 || fAt + size_t(iLength) > fData.size()) throw std::runtime_error("short");
    std::string text = fData.substr(fAt, size_t(iLength));
    fAt += size_t(iLength);
    return text;
  }

 private:
  const std::string& fData;
  size_t fAt = 0;
};

}  // namespace

// Forks, lets the child run iRead with the pipe's write end, and collects in the parent what it
// writes until the pipe closes or the deadline passes. It returns the data only if the child ended
// by itself with code 0; otherwise it throws EMessage.
std::string RunReaderInChild(const std::function<void(int iOutput)>& iRead, double iDeadlineSeconds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw EMessage(Translate("Cannot start the reader: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw EMessage(Translate("Cannot start the reader: ") + std::strerror(errno));
  }
  if (pid == 0) {
    ::close(fds[0]);
    // A crash ends the child at once: the program's crash handling (bug
    // report, waiting for threads that the child does not have) is not for it.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, SIG_DFL);
    // And it never outlives the program.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // An exception must not leave this block, or the child would carry on as a second copy of the
    // program. It becomes exit code 3, and _exit skips the exit handlers and buffered output
    // inherited from the parent.
    int code = 0;
    try {
      iRead(fds[1]);
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  // The parent has just closed its own copy of the write end. While that stayed open, read would
  // never report the end of the data, and each call would last until the deadline.
  std::string data;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(iDeadlineSeconds);
  bool late = false;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waits for at most one second at a time and never beyond the deadline: with 90 seconds left
    // it waits 1000 ms, with 250 ms left it waits 250. A timeout leads back to the deadline check.
    const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  // A late child is killed before waitpid, which would otherwise block for as long as the child
  // hangs. waitpid is needed in every case, so that no zombie process remains.
  if (late) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the signal, because a child killed for being late also ends by a signal and
  // would be reported as a crash. The limit is rounded up for the message, so 2.5 seconds reads as
  // 3.
  if (late)
    throw EMessage(FormatMessageText(Translate("the reader took longer than %s seconds"),
                                     {std::to_string(int64_t(std::ceil(iDeadlineSeconds)))}));
  if (WIFSIGNALED(status))
    throw EMessage(FormatMessageText(Translate("the reader crashed (signal %s); the file is damaged"),
                                     {std::to_string(WTERMSIG(status))}));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw EMessage(Translate("the reader failed"));
  return data;
}

// The function passed on runs in the child and writes the table as bytes; the rest runs in the
// parent and decodes them. A table with the column "path" and the rows "a.mp3" and no value
// travels as T, 1, 4 "path", R, 5 "a.mp3", R, -1, Z.
std::unique_ptr<IAccessTable> OpenAccessTable(const std::string& iFilename, const std::string& iTable) {
  // The library reads what it is given trustingly, and a damaged file can
  // crash it: it runs in a child process, whose end by a signal or past its
  // deadline is an error of this file alone.
  std::string reply;
  try {
    reply = RunReaderInChild(
        [&](int iOutput) {
          std::string out;
          try {
            TMDBTable table(iFilename, iTable);
            out += 'T';
            PutNumber(out, int32_t(table.Names().size()));
            for (const std::string& name : table.Names()) PutText(out, name);
            while (table.Next()) {
              out += 'R';
              for (size_t i = 0; i < table.Names().size(); ++i) {
                const std::optional<std::string> value = table.FieldAt(i);
                if (!value)
                  PutNumber(out, -1);
                else
                  PutText(out, *value);
              }
              // Sends the rows in portions of at least 65536 bytes, so the child need not hold the
              // whole table as text.
              if (out.size() >= 1 << 16) {
                WriteAll(iOutput, out);
                out.clear();
              }
            }
            out += 'Z';
          } catch (const std::exception& e) {
            // Unsent rows are dropped so that "E" comes first if nothing has been sent yet. After
            // an earlier portion it arrives where a row mark is expected, and the parent reports
            // an incomplete answer.
            out.clear();
            out += 'E';
            PutText(out, e.what());
          }
          WriteAll(iOutput, out);
        },
        AccessReadDeadlineSeconds);
  } catch (const EMessage& e) {
    // Messages from RunReaderInChild do not know the file, so its name is added here.
    throw EMessage(FormatMessageText(Translate("Cannot read the Access file %s: %s"), {iFilename, e.what()}));
  }
  auto table = std::make_unique<TReadAccessTable>();
  try {
    TChildReply r(reply);
    const char kind = r.Kind();
    // Errors from opening the table already name the file and are passed on as they are.
    if (kind == 'E') throw EMessage(r.Text(r.Number()));
    if (kind != 'T') throw std::runtime_error("no table");
    const int32_t columns = r.Number();
    if (columns < 0 || columns > 4096) throw std::runtime_error("columns");
    for (int32_t c = 0; c < columns; ++c) table->fNames.push_back(r.Text(r.Number()));
    for (char next = r.Kind(); next != 'Z'; next = r.Kind()) {
      if (next != 'R') throw std::runtime_error("row");
      std::vector<std::optional<std::string>> row;
      // Each row gets exactly one entry per column name; TReadAccessTable::Field relies on this
      // when it indexes a row by the position of the name.
      for (int32_t c = 0; c < columns; ++c) {
        const int32_t length = r.Number();
        row.push_back(length < 0 ? std::nullopt : std::optional<std::string>(r.Text(length)));
      }
      table->fRows.push_back(std::move(row));
    }
  } catch (const EMessage&) {
    // This handler has to stand before the general one, which would replace the child's own
    // message by the one about an incomplete answer.
    throw;
  } catch (const std::exception&) {
    throw EMessage(FormatMessageText(Translate("Cannot read the Access file %s: the reader's answer is incomplete"),
                                     {iFilename}));
  }
  return table;
}

// ---- Carmen ----

bool TBaseMDBDBImporter::SupportsExtension(const std::string& iExtension) { return UpperCase(iExtension) == "MDB"; }
TRef<IStrings> TCarmenDigitalDBImporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("Carmen digital.mdb") + " (*.mdb)", "*.mdb");
}
TRef<IStrings> TCarmenJinglesDBImporter::GetFileFilter() {
  return ExchangeFileFilter(Translate("Carmen jingles.mdb") + " (*.mdb)", "*.mdb");
}

void TBaseMDBDBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                    const TRef<IProgressIndicator>& iProgressIndicator) {
  if (!iDatabase) throw EMessage(Translate("Database not available."));
  std::unique_ptr<IAccessTable> table = OpenAccessTable(iFilename, GetTableName());
  ImportTable(iDatabase, *table, iFilename, iProgressIndicator);
}

// Goes through the table twice: first to collect the file names and look up the items in batches,
// then, after Rewind, to plan the changes row by row. Both passes must see the rows in the same
// order, as the items are kept by row position.
void TBaseMDBDBImporter::ImportTable(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable,
                                     const std::string& iFilename, const TRef<IProgressIndicator>& iProgressIndicator) {
  fImported = fSkipped = 0;
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  progress->SetMax(int32_t(iTable.RowCount()));
  progress->StartProgress();
  try {
    // The rows' items first, with one request per batch of rows where the
    // database takes it; a row whose file name cannot be read is asked
    // alone below, where its failure names the row.
    fFoundAtOnce.clear();
    // Tells a row that was asked for and has no item from one that was not asked at all; the found
    // item is null in both cases.
    fFoundKnown.clear();
    {
      std::vector<std::string> names;
      std::vector<size_t> rows;
      const auto ask = [&] {
        std::vector<TRef<IPlaylistItem>> found;
        // When the database does not take the request, the rows stay marked as unknown and
        // FindRowItem asks for each of them alone.
        if (LookupItemsAtOnce(iDatabase, TDBItemKey::Filename, names, found))
          for (size_t k = 0; k < rows.size(); ++k) {
            fFoundAtOnce[rows[k]] = found[k];
            fFoundKnown[rows[k]] = true;
          }
        names.clear();
        rows.clear();
      };
      while (iTable.Next()) {
        if (progress->WasCanceled()) throw EAbort(ImportCancelledMessage());
        fFoundAtOnce.emplace_back();
        fFoundKnown.push_back(false);
        try {
          // If Field throws, neither list grows, so names and rows keep matching positions.
          names.push_back(iTable.Field("path"));
          rows.push_back(fFoundAtOnce.size() - 1);
        } catch (const std::exception&) {
        }
        if (names.size() == fBatchRows) ask();
      }
      // Asks for the remainder: with fBatchRows 2 and five rows, the loop has asked for rows 0 and
      // 1, then 2 and 3, and this call asks for row 4.
      ask();
      iTable.Rewind();
    }
    TDBImportPlan plan(TRef<IDatabase>(iDatabase), iFilename, fBatchRows);
    int32_t row = 0;
    while (iTable.Next()) {
      // Rows count from 1 for the messages; FindRowItem subtracts 1 to reach the lists of the
      // first pass.
      ++row;
      if (progress->WasCanceled()) throw EAbort(ImportCancelledMessage());
      std::string text;
      try {
        text = ImportRecord(iDatabase, iTable, plan, row);
      } catch (const EAbort&) {
        // Keeps a cancel from being reported as an error of this row by the handler below.
        throw;
      } catch (const std::exception& e) {
        throw EInvalidLine(FormatMessageText(Translate("%s, row %s: %s"), {iFilename, std::to_string(row), e.what()}) +
                               " " + Translate("Nothing was imported."),
                           row);
      }
      // ImportRecord returns an empty text for a row whose file the database does not know.
      if (text.empty()) ++fSkipped;
      else {
        ++fImported;
        progress->SetCurrentItem(text);
      }
      progress->StepIt();
    }
    // Reached only when every row was planned without an error or a cancel.
    plan.Apply(progress);
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
}

TRef<IPlaylistItem> TBaseMDBDBImporter::FindRowItem(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable,
                                                    int32_t iRow) {
  const size_t index = size_t(iRow - 1);
  // A known row returns its result even when that is null, which saves a second request for a file
  // already found to be missing.
  if (iRow >= 1 && index < fFoundKnown.size() && fFoundKnown[index]) return fFoundAtOnce[index];
  return iDatabase->ReverseLookup(iTable.Field("path"));
}

// Milliseconds from the start of the item: "1500" sets the cue point to 1.5 seconds. A blank field
// keeps the present cue point, whereas "0" does set it to the start.
void TBaseCarmenDBImporter::SetFromStart(IPlaylistItem& ioItem, TCuePositionType iType,
                                         const std::string& iMilliseconds) {
  if (Trim(iMilliseconds).empty()) return;
  ioItem.SetCuePosition(iType, StrToFloatAnySep(iMilliseconds) / 1000.0);
}

// Milliseconds counted back from the end: for an item of 200 seconds, "5000" gives 195. A distance
// as long as the item or longer is ignored, as the point would fall at or before the start.
void TBaseCarmenDBImporter::SetFromEnd(IPlaylistItem& ioItem, TCuePositionType iType,
                                       const std::string& iMilliseconds) {
  if (Trim(iMilliseconds).empty()) return;
  const double back = StrToFloatAnySep(iMilliseconds) / 1000.0;
  const double position = ioItem.GetDuration() - back;
  // No value counted back from the end is no point at the very end.
  if (back <= 0 || position <= 0) return;
  ioItem.SetCuePosition(iType, position);
}

// Works on one row and returns the item's summary for the progress display. Any exception, such as
// one for a missing column, is given the row number by ImportTable and ends the import.
std::string TCarmenDigitalDBImporter::ImportRecord(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable,
                                                   TDBImportPlan& ioPlan, int32_t iRow) {
  TRef<IPlaylistItem> found = FindRowItem(iDatabase, iTable, iRow);
  if (!found) return {};
  TRef<IPlaylistItem> item = ioPlan.Plan(found, iRow);
  TUpdateScope update(*item);
  item->SetArtist(iTable.Field("Artiest"));
  item->SetTitle(iTable.Field("Titel"));
  if (item->IsCueable()) {
    SetFromStart(*item, ptRamp1, iTable.Field("Intro"));
    SetFromStart(*item, ptCueIn, iTable.Field("Cue"));
    SetFromEnd(*item, ptOutro, iTable.Field("Outtro"));
    SetFromEnd(*item, ptFadeOut, iTable.Field("OuttroMix"));
  }
  item->SetExternalID(iTable.Field("TrackID"));
  TRef<IStrings> attributes = item->GetAttributes();
  attributes->SetValue(Translate("Composer"), iTable.Field("Componist"));
  attributes->SetValue(Translate("Year"), iTable.Field("Jaartal"));
  attributes->SetValue(Translate("Language"), iTable.Field("Taal"));
  attributes->SetValue(Translate("Tempo"), iTable.Field("Tempo"));
  attributes->SetValue(Translate("Genre"), iTable.Field("Genre"));
  return item->GetSummary();
}

// Follows the same steps as the import of the digital table, but with other columns: the artist
// comes from "Titel" and the title from "Omschrijving", and no cue-in is set.
std::string TCarmenJinglesDBImporter::ImportRecord(const TRef<IDBConnection>& iDatabase, IAccessTable& iTable,
                                                   TDBImportPlan& ioPlan, int32_t iRow) {
  TRef<IPlaylistItem> found = FindRowItem(iDatabase, iTable, iRow);
  if (!found) return {};
  TRef<IPlaylistItem> item = ioPlan.Plan(found, iRow);
  TUpdateScope update(*item);
  item->SetArtist(iTable.Field("Titel"));
  item->SetTitle(iTable.Field("Omschrijving"));
  if (item->IsCueable()) {
    SetFromStart(*item, ptRamp1, iTable.Field("Intro"));
    SetFromEnd(*item, ptOutro, iTable.Field("Outtro"));
    SetFromEnd(*item, ptFadeOut, iTable.Field("Mix"));
  }
  item->SetExternalID(iTable.Field("IDtext"));
  TRef<IStrings> attributes = item->GetAttributes();
  attributes->SetValue(Translate("Tempo"), iTable.Field("Tempo"));
  // This attribute name is not translated, unlike "Tempo" above, so it is the same in every
  // program language.
  attributes->SetValue("Carmen Jingle Category", iTable.Field("Categorie"));
  return item->GetSummary();
}

// Makes the four importers available under IDBImporter with priority 0. Without a factory it does
// nothing.
void RegisterOtherSystemsImporters(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  for (const TInstanceObjectClass* c : {&ClassOf<TSAM4DBImporter>(), &ClassOf<TSAM4NewDBImporter>(),
                                        &ClassOf<TCarmenDigitalDBImporter>(), &ClassOf<TCarmenJinglesDBImporter>()})
    iFactory->RegisterClass(IDBImporter::IID, c->CreateAdapter(), 0);
}

}  // namespace tessaron
