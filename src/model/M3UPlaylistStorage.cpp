#include "model/M3UPlaylistStorage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "framework/Enum.h"
#include "framework/FastCast.h"
#include "framework/FileHelpers.h"
#include "framework/GuardedFile.h"
#include "framework/SafeFile.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/MultiPlaylist.h"
#include "model/FilePlaylistItem.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/SidecarFiles.h"

namespace tessaron {

namespace {

// Containers inside containers, and playlists including playlists, go no
// deeper than this: a file can be written to nest without end.
constexpr int kMaxContainerDepth = 32;
constexpr int kMaxIncludeDepth = 16;

// The M3U files being read on this thread, outermost first: an include of
// one of them would read it again without end.  Includes go through the
// playlist's own file loading, so the chain is kept here rather than passed.
thread_local std::vector<std::string> tLoadingFiles;

class TLoadingFileScope {
 public:
  explicit TLoadingFileScope(const std::string& iFile) : fActive(!iFile.empty()) {
    if (fActive) tLoadingFiles.push_back(iFile);
  }
  ~TLoadingFileScope() {
    if (fActive) tLoadingFiles.pop_back();
  }
  TLoadingFileScope(const TLoadingFileScope&) = delete;
  TLoadingFileScope& operator=(const TLoadingFileScope&) = delete;

 private:
  bool fActive;
};

// One name for one file, however it was written.
std::string CanonicalName(const std::string& iFilename) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(iFilename, error);
  if (error) path = std::filesystem::path(iFilename).lexically_normal();
  return path.string();
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\0'; }

// A written line never breaks into two: a line break in a title would
// otherwise read back as a file name or a directive.
std::string OneLine(const std::string& iText) {
  std::string text = iText;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

bool IsPatternBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The bracketed title of a COMMAND or STREAM line.  A "]" inside the title is
// written twice, so that a command or address that holds brackets of its own
// ("SEND [A] ON", "http://[::1]/") reads back whole.
std::string BracketedTitle(const std::string& iTitle) {
  std::string text = "[";
  for (char c : iTitle) {
    text += c;
    if (c == ']') text += ']';
  }
  return text + "]";
}

// Splits "[title] rest" as BracketedTitle writes it: the title ends at the
// first single "]", which a blank or the end of the line follows.  A line of
// the older form, where a "]" of the title stood single, reads as it always
// did: the title runs to the last "]" that a blank follows.  Without a
// bracket in front there is no title and the whole text is the rest.
void SplitBracketedTitle(const std::string& iText, bool& oTitled, std::string& oTitle, std::string& oRest) {
  oTitled = false;
  oTitle.clear();
  oRest = iText;
  if (iText.empty() || iText[0] != '[') return;
  std::string title;
  for (size_t i = 1; i < iText.size(); ++i) {
    if (iText[i] != ']') {
      title += iText[i];
      continue;
    }
    if (i + 1 < iText.size() && iText[i + 1] == ']') {
      title += ']';
      ++i;
      continue;
    }
    size_t rest = i + 1;
    if (rest < iText.size() && !IsPatternBlank(iText[rest])) break;
    while (rest < iText.size() && IsPatternBlank(iText[rest])) ++rest;
    oTitled = true;
    oTitle = std::move(title);
    oRest = iText.substr(rest);
    return;
  }
  // The older form: the last "]" followed by blanks closes the title.
  for (size_t i = iText.size(); i-- > 1;) {
    if (iText[i] != ']' || i + 1 >= iText.size() || !IsPatternBlank(iText[i + 1])) continue;
    size_t rest = i + 1;
    while (rest < iText.size() && IsPatternBlank(iText[rest])) ++rest;
    oTitled = true;
    oTitle = iText.substr(1, i - 1);
    oRest = iText.substr(rest);
    return;
  }
}

TRef<IStrings> M3UFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(Translate("M3U playlist") + " (*.m3u)=*.m3u");
  return filter;
}

// Fields of "#EXTINF:SPL:": "|" separates, so do blanks outside double
// quotes; a quoted field may hold both ("" inside stands for one quote).
std::vector<std::string> SplitExtendedInfo(const std::string& iText) {
  std::vector<std::string> fields;
  const char* p = iText.c_str();
  const char* const end = p + iText.size();
  auto skipBlanks = [&] {
    while (p < end && IsBlank(*p)) ++p;
  };
  skipBlanks();
  while (p < end) {
    std::string field;
    if (*p == '"') {
      ++p;
      while (p < end) {
        if (*p == '"') {
          if (p + 1 < end && p[1] == '"') {
            field += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        field += *p++;
      }
    } else {
      const char* start = p;
      while (p < end && !IsBlank(*p) && *p != '|') ++p;
      field.assign(start, p);
    }
    fields.push_back(field);
    skipBlanks();
    if (p < end && *p == '|') {
      if (p + 1 == end) fields.emplace_back();
      ++p;
      skipBlanks();
    }
  }
  return fields;
}

// The files of a list, read ahead on a few workers while the lines are
// handled in order: reading a file (its tags, length, cue points) takes
// milliseconds, opening it on a network share longer, and the files of a
// list do not depend on each other.  The reader takes each file's item in
// its turn; one no worker has begun yet it reads itself, so it never waits
// for a worker that has not started on it.  An item is the same whoever read
// it: made from the file name and the tasks alone, added only by the reader.
class TFileReadAhead {
 public:
  TFileReadAhead(const TRef<IInstanceData>& iInstance, const TRef<IProgressIndicator>& iProgress)
      : fInstance(iInstance), fProgress(iProgress) {}
  ~TFileReadAhead() {
    {
      std::lock_guard g(fLock);
      fStopping = true;
    }
    // A worker ends after the file it is reading (a file read ends within
    // the guarded files' time-out).
    for (std::thread& worker : fWorkers) worker.join();
  }
  TFileReadAhead(const TFileReadAhead&) = delete;
  TFileReadAhead& operator=(const TFileReadAhead&) = delete;

  // Plans a file, in the order of the lines (before Start).
  void Plan(const std::string& iFilename, TFileImportTasks iTasks) {
    fQueues[Key(iFilename, iTasks)].push_back(fJobs.size());
    TJob& job = fJobs.emplace_back();
    job.Filename = iFilename;
    job.Tasks = iTasks;
  }

  // Starts the workers, when there are enough files left to share.
  void Start() {
    constexpr unsigned kMaxWorkers = 8;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = unsigned(std::min<size_t>({kMaxWorkers, cores, fJobs.size() / 2}));
    for (unsigned i = 0; i < workers; ++i) fWorkers.emplace_back([this] { Work(); });
  }

  // The item of the next planned file of that name and tasks (nil: none was
  // planned, the caller reads the file); a failure of the read is raised.
  TRef<IPlaylistItem> Take(const std::string& iFilename, TFileImportTasks iTasks) {
    if (fJobs.empty()) return {};
    auto queue = fQueues.find(Key(iFilename, iTasks));
    if (queue == fQueues.end() || queue->second.empty()) return {};
    const size_t index = queue->second.front();
    queue->second.pop_front();
    TJob& job = fJobs[index];
    {
      std::unique_lock g(fLock);
      if (job.State == TState::Planned) {
        job.State = TState::Running;
        g.unlock();
        return Read(job);
      }
      // A worker's read of one file is bounded as the reader's own would be.
      fDone.wait(g, [&] { return job.State == TState::Done; });
    }
    TRef<IPlaylistItem> item = std::move(job.Item);
    // The worker's warnings are told with the reader's, in the list's order.
    TFileImportFailureScope::Add(fInstance, std::move(job.Failures));
    if (job.Error) std::rethrow_exception(std::exchange(job.Error, nullptr));
    return item;
  }

 private:
  enum class TState { Planned, Running, Done };
  struct TJob {
    std::string Filename;
    TFileImportTasks Tasks;
    TState State = TState::Planned;
    TRef<IPlaylistItem> Item;
    std::exception_ptr Error;
    // Those of a read whose item is never taken are not told.
    std::vector<TFileImportFailure> Failures;
  };

  static std::string Key(const std::string& iFilename, TFileImportTasks iTasks) {
    return std::to_string(iTasks.Bits()) + "|" + iFilename;
  }

  TRef<IPlaylistItem> Read(const TJob& iJob) {
    return CreatePlaylistItemFromFile(fInstance, iJob.Filename, iJob.Tasks);
  }

  void Work() {
    // Sidecar files are looked up in one listing per folder on this thread
    // too, and files that are not there once per folder.
    TSidecarListingScope sidecars;
    TLocalLookupScope lookups;
    for (;;) {
      TJob* job = nullptr;
      {
        std::lock_guard g(fLock);
        while (fNextJob < fJobs.size() && fJobs[fNextJob].State != TState::Planned) ++fNextJob;
        if (fStopping || fNextJob >= fJobs.size()) return;
        job = &fJobs[fNextJob++];
        job->State = TState::Running;
      }
      if (fProgress && fProgress->WasCanceled()) {
        // The reader stops too: what is left is never taken.
        std::lock_guard g(fLock);
        job->State = TState::Done;
        fStopping = true;
        fDone.notify_all();
        return;
      }
      TRef<IPlaylistItem> item;
      std::exception_ptr error;
      std::vector<TFileImportFailure> failures;
      {
        TFileImportFailureScope scope;
        try {
          item = Read(*job);
        } catch (...) {
          error = std::current_exception();
        }
        failures = scope.Take();
      }
      std::lock_guard g(fLock);
      job->Item = std::move(item);
      job->Error = error;
      job->Failures = std::move(failures);
      job->State = TState::Done;
      fDone.notify_all();
    }
  }

  TRef<IInstanceData> fInstance;
  TRef<IProgressIndicator> fProgress;
  // Planned before the workers start and never resized after: the workers
  // and the reader share the jobs, each job's fields guarded by fLock while
  // its state is not Running (the one who set Running owns them).
  std::vector<TJob> fJobs;
  std::unordered_map<std::string, std::deque<size_t>> fQueues;  // the reader's alone
  std::mutex fLock;
  std::condition_variable fDone;
  size_t fNextJob = 0;
  bool fStopping = false;
  std::vector<std::thread> fWorkers;
};

// What the directives before an item set for it.
struct TPending {
  bool HasColor = false;
  TColor Color = 0;
  TPlaylistItemType Type = pitUnknown;
  TDateTime FixTime = -1;
  std::string ExtendedInfo;
  bool ReadTags = true;
  // A plain "#EXTINF:" line: the length (seconds, <= 0 unknown) and the
  // text ("Artist - Title" or a title) the list gives the next file.
  double ListedDuration = 0;
  std::string ListedText;
};

class TM3UReader {
 public:
  TM3UReader(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iRoot,
             const std::vector<std::string_view>& iLines,
             const std::string& iFolder, const TRef<IDatabase>& iReferenceDatabase,
             const TRef<IProgressIndicator>& iProgress = {})
      : fInstance(iInstance),
        fRoot(iRoot),
        fLines(iLines),
        fFolder(iFolder),
        fReferenceDatabase(iReferenceDatabase),
        fProgress(iProgress),
        fReadAhead(iInstance, iProgress) {}

  void Read() {
    if (fProgress) fProgress->SetMax(int32_t(std::min<size_t>(fLines.size(), INT32_MAX)));
    ReadLevel(fRoot, 0);
    if (fProgress) fProgress->SetPosition(int32_t(std::min<size_t>(fLines.size(), INT32_MAX)));
  }

 private:
  enum class TLineResult { Continue, EndLevel };

  TRef<IInstanceData> fInstance;
  TRef<IPlaylist> fRoot;
  // Views into the text, which outlives the reader.
  const std::vector<std::string_view>& fLines;
  size_t fNext = 0;
  std::string fFolder;
  TRef<IDatabase> fReferenceDatabase;
  TRef<IProgressIndicator> fProgress;
  TFileReadAhead fReadAhead;
  // The patterns, each compiled once per import; fLast is the one that matched.
  // "[^\s]" stands for "\S" throughout: the expression engine's "\S" does not
  // match characters beyond ASCII (a title "€ news" would be lost).
  std::map<const char*, TTessaronRegExpr> fPatterns;
  TTessaronRegExpr* fLast = nullptr;

  bool Matches(const char* iPattern, const std::string& iLine) {
    auto it = fPatterns.find(iPattern);
    if (it == fPatterns.end()) it = fPatterns.emplace(iPattern, TTessaronRegExpr(iPattern)).first;
    fLast = &it->second;
    return fLast->Exec(iLine);
  }
  bool Has(int iGroup) const { return fLast->MatchPos(iGroup) >= 0; }
  std::string Group(int iGroup) const { return fLast->Match(iGroup); }

  void ReadLevel(const TRef<IPlaylist>& iPlaylist, int iDepth) {
    TPending pending;
    {
      TUpdateScope update(*iPlaylist);
      while (fNext < fLines.size()) {
        if (fProgress && fProgress->WasCanceled()) {
          // Every level ends here.
          fNext = fLines.size();
          break;
        }
        const std::string_view raw = fLines[fNext++];
        const std::string_view line = TrimView(raw);
        if (line.empty()) continue;
        try {
          if (HandleLine(iPlaylist, iDepth, raw, line, pending) == TLineResult::EndLevel) break;
        } catch (const Exception& e) {
          TRef<IPlaylistItem> error = CreateItem("Dummy");
          error->SetTitle("M3U IMPORT ERROR: " + std::string(raw));
          error->GetAttributes()->SetValue("Error Message", e.Message());
          FinishError(iPlaylist, error, pending);
        }
      }
    }
  }

  // The first few files are read one by one; when most of them took long
  // (audio files whose tags and cue points are read, a slow share), the
  // file lines after them are read ahead, as the levels will take them.
  // Files that are quick to read (file names only, files that are not
  // there) are not worth the workers.  The decision goes by the middle one
  // of the reads' times: the first read of a process also pays for what is
  // set up once (the mount table, the handlers' classes), which says
  // nothing about the files.  Lines the levels take otherwise (those a
  // region container drops) cost a read that is not used; a file whose
  // tasks turn out otherwise is read again.  Files a reference database may
  // know are looked up in order instead.
  static constexpr int kTimedReads = 5;
  int fTimedReads = 0;
  std::chrono::steady_clock::duration fReadTimes[kTimedReads]{};

  TRef<IPlaylistItem> ReadFile(const std::string& iFilename, TFileImportTasks iTasks) {
    if (fTimedReads == kTimedReads) {
      // Decided once, before the next file is read.
      ++fTimedReads;
      ReadAheadIfSlow();
    }
    if (fTimedReads > kTimedReads) {
      if (TRef<IPlaylistItem> item = fReadAhead.Take(iFilename, iTasks)) return item;
      return CreatePlaylistItemFromFile(fInstance, iFilename, iTasks);
    }
    // A read that fails counts with its time too.
    struct TTimer {
      TM3UReader& Reader;
      std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
      ~TTimer() {
        Reader.fReadTimes[Reader.fTimedReads] = std::chrono::steady_clock::now() - Start;
        ++Reader.fTimedReads;
      }
    } timer{*this};
    return CreatePlaylistItemFromFile(fInstance, iFilename, iTasks);
  }

  void ReadAheadIfSlow() {
    if (!M3UFirstReadsAreSlow(std::vector<std::chrono::steady_clock::duration>(std::begin(fReadTimes),
                                                                              std::end(fReadTimes))))
      return;
    if (fReferenceDatabase && fReferenceDatabase->GetCapabilities().Contains(dcReverseLookup)) return;
    bool readTags = true;
    for (size_t i = fNext; i < fLines.size(); ++i) {
      const std::string_view raw = fLines[i];
      if (raw.empty()) continue;
      if (raw[0] != '#') {
        if (TrimView(raw).empty()) continue;
        TFileImportTasks tasks = AllFileImportTasks;
        if (!readTags) tasks.Exclude(fitAutoCue);
        fReadAhead.Plan(Resolve(raw), tasks);
        readTags = true;
      } else if (TrimView(raw).substr(0, 12) == "#EXTINF:SPL:") {
        readTags = false;
      }
    }
    fReadAhead.Start();
  }

  TRef<IPlaylistItem> CreateItem(const std::string& iClassID) {
    // The factory's class of each class ID, looked up once per file.
    auto found = fItemClasses.find(iClassID);
    if (found == fItemClasses.end()) {
      TRef<IFactoryClass> itemClass;
      if (TRef<IFactory> factory = ServiceOf<IFactory>(fInstance))
        for (const TRef<IFactoryClass>& c : factory->GetClasses(IPlaylistItem::IID))
          if (c && c->GetClassID() == iClassID) {
            itemClass = c;
            break;
          }
      found = fItemClasses.emplace(iClassID, itemClass).first;
    }
    // The cast of each class is looked up once: the items are many.
    TRef<IPlaylistItem> item =
        found->second ? FastSupports<IPlaylistItem>(found->second->CreateInstance(fInstance)) : TRef<IPlaylistItem>();
    if (!item) throw EMessage("Invalid PlaylistItem Class: " + iClassID);
    return item;
  }
  std::unordered_map<std::string, TRef<IFactoryClass>> fItemClasses;

  TLineResult HandleLine(const TRef<IPlaylist>& iPlaylist, int iDepth, std::string_view iRaw,
                         std::string_view iTrimmed, TPending& ioPending) {
    // Every directive begins with "#"; most lines of a playlist are file names.
    if (iTrimmed[0] != '#') {
      if (!iRaw.empty() && iRaw[0] != '#') AddFile(iPlaylist, iRaw, ioPending);
      return TLineResult::Continue;
    }
    const std::string line(iTrimmed);
    // Each pattern begins with one of two words, and a directive's with
    // "#Tessaron", blanks and its keyword: a line is matched only against
    // the patterns of its own word and keyword.
    const bool directive = line.compare(0, 9, "#Tessaron") == 0;
    const bool extinf = !directive && line.compare(0, 8, "#EXTINF:") == 0;
    std::string_view keyword;
    if (directive) {
      size_t start = 9;
      while (start < line.size() && IsPatternBlank(line[start])) ++start;
      // "\s+": at least one blank before the keyword.
      if (start > 9) keyword = std::string_view(line).substr(start);
    }
    auto is = [&](std::string_view iKeyword) { return keyword.substr(0, iKeyword.size()) == iKeyword; };
    if (is("ENDCONTAINER") && Matches(R"(^#Tessaron\s+ENDCONTAINER)", line)) return TLineResult::EndLevel;
    if (is("BEGINCONTAINER") && Matches(R"(^#Tessaron\s+BEGINCONTAINER(\s+(.*))?)", line)) {
      if (iDepth >= kMaxContainerDepth) throw EMessage(Translate("Containers are nested too deeply"));
      const bool titled = Has(2);
      const std::string title = Group(2);
      TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(CreateItem("Container"));
      if (!container) throw EMessage("Invalid PlaylistItem Class: Container");
      if (titled) container->SetTitle(title);
      ReadLevel(container->GetPlaylist(), iDepth + 1);
      Finish(iPlaylist, TRef<IPlaylistItem>(container), ioPending);
      return TLineResult::Continue;
    }
    if (is("ENDREGIONCONTAINER") && Matches(R"(^#Tessaron\s+ENDREGIONCONTAINER$)", line)) return TLineResult::EndLevel;
    if (is("ENDREGION") && Matches(R"(^#Tessaron\s+ENDREGION$)", line)) return TLineResult::EndLevel;
    if (is("BEGINREGIONCONTAINER") && Matches(R"(^#Tessaron\s+BEGINREGIONCONTAINER(\s+(.*))?)", line)) {
      if (iDepth >= kMaxContainerDepth) throw EMessage(Translate("Containers are nested too deeply"));
      ReadRegionContainer(iPlaylist, iDepth, Has(2), Group(2));
      return TLineResult::Continue;
    }
    const bool dummy = is("DUMMY") && Matches(R"(^#Tessaron\s+DUMMY(\s+([^\s]+)(\s+([^\s]+.*))?)?)", line);
    if (dummy || (is("SILENCE") && Matches(R"(^#Tessaron\s+SILENCE(\s+([^\s]+)(\s+([^\s]+.*))?)?)", line))) {
      const bool silence = !dummy;
      const bool hasDuration = Has(2);
      const bool titled = Has(3);
      const std::string duration = Group(2);
      const std::string title = Group(4);
      TRef<IPlaylistItem> item = CreateItem(silence ? "Silence" : "Dummy");
      if (hasDuration) item->SetDuration(ParseDuration(duration));
      if (titled) item->SetTitle(title);
      Finish(iPlaylist, item, ioPending);
      return TLineResult::Continue;
    }
    if (is("BREAK") && Matches(R"(^#Tessaron\s+BREAK(\s+([^\s]+.*))?)", line)) {
      const bool titled = Has(2);
      const std::string title = Group(2);
      TRef<IPlaylistItem> item = CreateItem("Break");
      if (titled) item->SetTitle(title);
      Finish(iPlaylist, item, ioPending);
      return TLineResult::Continue;
    }
    if (is("COMMAND") && Matches(R"(^#Tessaron\s+COMMAND\s+(.*))", line)) {
      bool titled = false;
      std::string title;
      std::string command;
      SplitBracketedTitle(Group(1), titled, title, command);
      TRef<ICommandPlaylistItem> item = Supports<ICommandPlaylistItem>(CreateItem("Command"));
      if (!item) throw EMessage("Invalid PlaylistItem Class: Command");
      item->SetCommand(command);
      if (titled) item->SetTitle(title);
      Finish(iPlaylist, TRef<IPlaylistItem>(item), ioPending);
      return TLineResult::Continue;
    }
    if (is("STREAM") && Matches(R"(^#Tessaron\s+STREAM\s+([^\s]+)\s+(.*))", line)) {
      const std::string duration = Group(1);
      bool titled = false;
      std::string title;
      std::string url;
      SplitBracketedTitle(Group(2), titled, title, url);
      TRef<IStreamPlaylistItem> item = Supports<IStreamPlaylistItem>(CreateItem("Stream"));
      if (!item) throw EMessage("Invalid PlaylistItem Class: Stream");
      if (duration != "-") item->SetDuration(ParseDuration(duration));
      item->SetURL(url);
      item->SetTitle(titled ? title : url);
      Finish(iPlaylist, TRef<IPlaylistItem>(item), ioPending);
      return TLineResult::Continue;
    }
    if (is("ID") && Matches(R"(^#Tessaron\s+ID\s+([^\s]+)(\s+(.*))?)", line)) {
      const std::string id = Group(1);
      const bool hasDatabase = Has(3);
      const std::string database = Group(3);
      AddDatabaseItem(iPlaylist, id, hasDatabase, database, ioPending);
      return TLineResult::Continue;
    }
    if (is("INCLUDE") && Matches(R"(^#Tessaron\s+INCLUDE\s+(.*))", line)) {
      Include(iPlaylist, Group(1));
      return TLineResult::Continue;
    }
    if (is("FIXTIME") && Matches(R"(^#Tessaron\s+FIXTIME\s+(\d\d):(\d\d):(\d\d)(\s+(.*))?)", line)) {
      TDateTime time = 0;
      if (!TryEncodeTime(std::stoi(Group(1)), std::stoi(Group(2)), std::stoi(Group(3)), 0, time))
        throw EConvertError(Translate("Invalid argument to time encode"));
      ioPending.FixTime = time;
      return TLineResult::Continue;
    }
    if (is("COLOR") && Matches(R"(^#Tessaron\s+COLOR\s+(#([0-9a-fA-F]){6})$)", line)) {
      ioPending.HasColor = true;
      ioPending.Color = HTMLToColor(Group(1), 0);
      return TLineResult::Continue;
    }
    if (is("TYPE") && Matches(R"(^#Tessaron\s+TYPE\s+([^\s]+))", line)) {
      ioPending.Type = TEnum<TPlaylistItemType>::FromKey(Group(1), pitUnknown);
      return TLineResult::Continue;
    }
    if (extinf && line.compare(0, 12, "#EXTINF:SPL:") == 0 && Matches(R"(^#EXTINF:SPL:(.*))", line)) {
      // A length that is a number but no length is refused with its line.
      const std::vector<std::string> fields = SplitExtendedInfo(Group(1));
      if (fields.size() >= 7) {
        const double duration = StrToFloatAnySepDef(fields[2], 0);
        if (!std::isnan(duration)) CheckStoredTimeValue("#EXTINF:SPL:", duration, fields[2], true);
      }
      ioPending.ExtendedInfo = Group(1);
      ioPending.ReadTags = false;
      return TLineResult::Continue;
    }
    if (extinf && Matches(R"(^#EXTINF:\s*(-?[0-9]+(\.[0-9]+)?)\s*,(.*))", line)) {
      ioPending.ListedDuration = StrToFloatAnySepDef(Group(1), 0);
      ioPending.ListedText = Trim(Group(3));
      return TLineResult::Continue;
    }
    if (!iRaw.empty() && iRaw[0] != '#') AddFile(iPlaylist, iRaw, ioPending);
    return TLineResult::Continue;
  }

  // Lines are taken as they stand until the end of the region container;
  // "#Tessaron BEGINREGION n" fills region n from the lines that follow.
  void ReadRegionContainer(const TRef<IPlaylist>& iPlaylist, int iDepth, bool iTitled, const std::string& iTitle) {
    TRef<IRegionContainerPlaylistItem> container =
        Supports<IRegionContainerPlaylistItem>(CreateItem("RegionContainer"));
    if (!container) throw EMessage("Invalid PlaylistItem Class: RegionContainer");
    if (iTitled) container->SetTitle(iTitle);
    std::vector<std::pair<std::string, std::string>> errors;
    while (fNext < fLines.size()) {
      const std::string_view raw = fLines[fNext++];
      if (raw == "#Tessaron ENDREGIONCONTAINER") break;
      // The pattern's fixed beginning, told before the line is copied for it.
      if (raw.substr(0, 22) != "#Tessaron BEGINREGION ") continue;
      if (!Matches(R"(^#Tessaron BEGINREGION (\d+))", std::string(raw))) continue;
      const std::string digits = Group(1);
      const int region = digits.size() <= 3 ? std::stoi(digits) : 256;
      if (region >= 1 && region <= 255) {
        ReadLevel(container->GetContent(uint8_t(region)), iDepth + 1);
      } else {
        // Region 0 is no region: its lines are read (so that they do not
        // land in the outer playlist) and reported, not kept.
        ReadLevel(CreateTemporaryPlaylist(fInstance), iDepth + 1);
        errors.emplace_back(std::string(raw), FormatMessageText(Translate("Invalid region: %s"), {digits}));
      }
    }
    AddDirect(iPlaylist, TRef<IPlaylistItem>(container));
    for (const auto& [line, message] : errors) {
      TRef<IPlaylistItem> error = CreateItem("Dummy");
      error->SetTitle("M3U IMPORT ERROR: " + line);
      error->GetAttributes()->SetValue("Error Message", message);
      AddDirect(iPlaylist, error);
    }
  }

  void AddDatabaseItem(const TRef<IPlaylist>& iPlaylist, const std::string& iID, bool iHasDatabase,
                       const std::string& iDatabase, TPending& ioPending) {
    TRef<IDatabase> database;
    if (iHasDatabase) {
      if (TRef<IDatabaseList> databases = ServiceOf<IDatabaseList>(fInstance)) {
        TReadScope read(*databases);
        database = databases->FindByUniqueID(iDatabase);
      }
    } else if (fReferenceDatabase) {
      database = fReferenceDatabase;
    } else if (TRef<IDatabaseList> databases = ServiceOf<IDatabaseList>(fInstance)) {
      TReadScope read(*databases);
      if (databases->GetCount() > 0) database = databases->GetItem(0);
    }
    if (!database) {
      AddErrorItem(iPlaylist, Translate("Invalid database"));
      return;
    }
    TRef<IPlaylistItem> item;
    try {
      TRef<IDBConnection> connection = Supports<IDBConnection>(database);
      if (connection && connection->GetOptions().Contains(dboUseExternalIDs))
        item = connection->CreatePlaylistItemEx(iID, true);
      else
        item = database->CreatePlaylistItem(iID);
    } catch (const std::exception& e) {
      AddErrorItem(iPlaylist, e.what());
      return;
    }
    if (!item) {
      AddErrorItem(iPlaylist, Translate("Invalid database"));
      return;
    }
    Finish(iPlaylist, item, ioPending);
  }

  // A dummy titled with the text, artist "Error"; the pending directives stay.
  void AddErrorItem(const TRef<IPlaylist>& iPlaylist, const std::string& iText) {
    TRef<IPlaylistItem> item = CreateItem("Dummy");
    item->SetTitle(iText);
    item->SetArtist(Translate("Error"));
    AddDirect(iPlaylist, item);
  }

  // Adds to the level's playlist; what a container's playlist refuses (it
  // takes only cueable items) goes to the outermost playlist, so that no
  // report of an error is lost.
  void AddDirect(const TRef<IPlaylist>& iPlaylist, const TRef<IPlaylistItem>& iItem) {
    try {
      iPlaylist->Add(TRef<IInterface>(iItem));
    } catch (const Exception&) {
      if (iPlaylist.get() == fRoot.get()) throw;
      fRoot->Add(TRef<IInterface>(iItem));
    }
  }

  // "scheme://..." of any scheme (rtsp, mms, file, ...) names no path below the folder.
  static bool HasScheme(std::string_view iName) {
    const size_t colon = iName.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(iName[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(iName[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
  }

  std::string Resolve(std::string_view iName) const {
    if (GetURLKind(iName) != ukLocalFile || HasScheme(iName)) return std::string(iName);
    std::string name;
    if ((iName.empty() || (iName[0] != '/' && iName[0] != '\\')) && !fFolder.empty()) {
      // Joined at once: the name is made once.
      name.reserve(fFolder.size() + 1 + iName.size());
      name = fFolder;
      if (name.back() != '/') name += '/';
    }
    const size_t own = name.size();
    name += iName;
    // Playlists written on other systems separate folders with "\".
    for (size_t i = own; i < name.size(); ++i)
      if (name[i] == '\\') name[i] = '/';
    // Most names are normal already: they are kept as lexically_normal
    // would keep them, without taking them apart.
    if (IsLexicallyNormal(name)) return name;
    return std::filesystem::path(name).lexically_normal().string();
  }

  // Whether lexically_normal leaves the path as it is: no empty step (but
  // the root's and a trailing slash's), no "." and no ".." step.
  static bool IsLexicallyNormal(std::string_view iPath) {
    if (iPath.empty()) return false;
    size_t start = iPath[0] == '/' ? 1 : 0;
    while (start < iPath.size()) {
      const size_t slash = std::min(iPath.find('/', start), iPath.size());
      const std::string_view step = iPath.substr(start, slash - start);
      if (step.empty() || step == "." || step == "..") return false;
      start = slash + 1;
    }
    return true;
  }

  void Include(const TRef<IPlaylist>& iPlaylist, const std::string& iName) {
    const std::string filename = Resolve(iName);
    const std::string canonical = CanonicalName(filename);
    for (const std::string& loading : tLoadingFiles)
      if (loading == canonical)
        throw EMessage(FormatMessageText(Translate("The playlist includes itself: %s"), {filename}));
    if (tLoadingFiles.size() >= size_t(kMaxIncludeDepth))
      throw EMessage(FormatMessageText(Translate("Playlists are included too deeply: %s"), {filename}));
    // Read into a list of its own (a failing include adds nothing), whose
    // entries then move over: its times are never calculated, nothing is copied.
    TRef<IPlaylist> included = CreateTemporaryPlaylist(fInstance);
    included->LoadFromFile(filename);
    AppendPlaylistEntries(iPlaylist, included);
  }

  void AddFile(const TRef<IPlaylist>& iPlaylist, std::string_view iLine, TPending& ioPending) {
    const std::string filename = Resolve(iLine);
    if (fProgress) {
      fProgress->SetCurrentItem(filename);
      fProgress->SetPosition(int32_t(std::min<size_t>(fNext, INT32_MAX)));
    }
    if (fReferenceDatabase && fReferenceDatabase->GetCapabilities().Contains(dcReverseLookup)) {
      if (TRef<IPlaylistItem> item = fReferenceDatabase->ReverseLookup(filename)) {
        Finish(iPlaylist, item, ioPending);
        return;
      }
    }
    TFileImportTasks tasks = AllFileImportTasks;
    if (!ioPending.ReadTags) tasks.Exclude(fitAutoCue);
    TRef<IPlaylistItem> item = ReadFile(filename, tasks);
    ApplyListedLength(item, ioPending);
    Finish(iPlaylist, item, ioPending);
  }

  // A file that could not be read now (a share that does not answer, a file
  // still being copied) has no length of its own: it keeps the one the list
  // gave it, and the list's artist and title, so that the playlist's times
  // hold until the file is read.
  static void ApplyListedLength(const TRef<IPlaylistItem>& iItem, const TPending& iPending) {
    if (!iItem || !(iPending.ListedDuration > 0) || iItem->GetDuration() > 0) return;
    iItem->SetDuration(iPending.ListedDuration);
    if (iPending.ListedText.empty()) return;
    const size_t dash = iPending.ListedText.find(" - ");
    if (dash == std::string::npos) {
      iItem->SetTitle(iPending.ListedText);
    } else {
      iItem->SetArtist(Trim(iPending.ListedText.substr(0, dash)));
      iItem->SetTitle(Trim(iPending.ListedText.substr(dash + 3)));
    }
  }

  void Finish(const TRef<IPlaylist>& iPlaylist, const TRef<IPlaylistItem>& iItem, TPending& ioPending) {
    if (!iItem) throw EMessage(Translate("No item was made"));
    if (ioPending.HasColor) {
      iItem->SetColored(true);
      iItem->SetColor(ioPending.Color);
    }
    if (ioPending.Type != pitUnknown) iItem->SetItemType(ioPending.Type);
    iPlaylist->Add(TRef<IInterface>(iItem));
    ApplyAfterAdd(iItem, ioPending);
    ioPending = TPending();
  }

  // The error item of a line: finished as any item, but one the level's
  // playlist refuses goes to the outermost playlist.
  void FinishError(const TRef<IPlaylist>& iPlaylist, const TRef<IPlaylistItem>& iItem, TPending& ioPending) {
    if (ioPending.HasColor) {
      iItem->SetColored(true);
      iItem->SetColor(ioPending.Color);
    }
    if (ioPending.Type != pitUnknown) iItem->SetItemType(ioPending.Type);
    try {
      AddDirect(iPlaylist, iItem);
      ApplyAfterAdd(iItem, ioPending);
    } catch (const Exception&) {
      // Nowhere to put it; the line is dropped rather than the import.
    }
    ioPending = TPending();
  }

  static void ApplyAfterAdd(const TRef<IPlaylistItem>& iItem, const TPending& iPending) {
    if (iPending.FixTime >= 0) {
      iItem->SetTiming(timHard);
      iItem->SetFixTime(iPending.FixTime);
    }
    if (iPending.ExtendedInfo.empty()) return;
    const std::vector<std::string> fields = SplitExtendedInfo(iPending.ExtendedInfo);
    if (fields.size() < 7) return;
    iItem->SetArtist(fields[0]);
    iItem->SetTitle(fields[1]);
    const double duration = StrToFloatAnySepDef(fields[2], std::numeric_limits<double>::quiet_NaN());
    if (std::isfinite(duration)) iItem->SetDuration(duration);
    if (iItem->IsCueable()) {
      const TCuePositionType positions[] = {ptCueIn, ptRamp1, ptFadeOut};
      for (int i = 0; i < 3; ++i) {
        const double seconds = StrToIntOrDefault(fields[4 + i], 0) / 1000.0;
        iItem->SetCuePosition(positions[i], seconds < 0 ? 0 : seconds);
      }
    }
  }
};

void WriteLines(const std::string& iFilename, const std::vector<std::string>& iLines) {
  std::string text;
  for (const std::string& line : iLines) text += line + "\r\n";
  WriteFileSafely(iFilename, text);
}

void ExportLevel(const TRef<IPlaylist>& iPlaylist, std::vector<std::string>& ioLines, int iDepth);

void ExportItem(const TRef<IPlaylistItem>& iItem, std::vector<std::string>& ioLines, int iDepth) {
  auto seconds = [&] { return std::to_string(static_cast<long long>(std::trunc(iItem->GetDuration()))); };
  const std::string title = OneLine(iItem->GetTitle());
  if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem)) {
    ioLines.push_back(OneLine(file->GetFilename()));
  } else if (Supports<IBreakPlaylistItem>(iItem)) {
    ioLines.push_back("#Tessaron BREAK " + title);
  } else if (Supports<IDummyPlaylistItem>(iItem)) {
    ioLines.push_back("#Tessaron DUMMY " + seconds() + " " + title);
  } else if (TRef<ICommandPlaylistItem> command = Supports<ICommandPlaylistItem>(iItem)) {
    ioLines.push_back("#Tessaron COMMAND " + BracketedTitle(title) + " " + OneLine(command->GetCommand()));
  } else if (Supports<ISilencePlaylistItem>(iItem)) {
    ioLines.push_back("#Tessaron SILENCE " + seconds() + " " + title);
  } else if (TRef<IStreamPlaylistItem> stream = Supports<IStreamPlaylistItem>(iItem)) {
    ioLines.push_back("#Tessaron STREAM " + seconds() + " " + BracketedTitle(title) + " " + OneLine(stream->GetURL()));
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    ioLines.push_back("#Tessaron BEGINREGIONCONTAINER " + title);
    for (int region = 1; region <= 255; ++region) {
      if (!regions->HasContent(uint8_t(region))) continue;
      ioLines.push_back("#Tessaron BEGINREGION " + std::to_string(region));
      ExportLevel(regions->GetContent(uint8_t(region)), ioLines, iDepth + 1);
      ioLines.push_back("#Tessaron ENDREGION");
    }
    ioLines.push_back("#Tessaron ENDREGIONCONTAINER");
  } else if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    ioLines.push_back("#Tessaron BEGINCONTAINER " + title);
    ExportLevel(container->GetPlaylist(), ioLines, iDepth + 1);
    ioLines.push_back("#Tessaron ENDCONTAINER");
  }
}

void ExportLevel(const TRef<IPlaylist>& iPlaylist, std::vector<std::string>& ioLines, int iDepth) {
  // A container never holds itself, so the depth is bounded by what was built.
  TReadScope read(*iPlaylist);
  const int32_t count = iPlaylist->GetCount();
  for (int32_t i = 0; i < count; ++i) ExportItem(iPlaylist->GetItem(i), ioLines, iDepth);
}

}  // namespace

// ---- import ----

bool M3UFirstReadsAreSlow(std::vector<std::chrono::steady_clock::duration> iTimes) {
  if (iTimes.empty()) return false;
  constexpr auto kSlowRead = std::chrono::microseconds(200);
  const auto middle = iTimes.begin() + ptrdiff_t(iTimes.size() / 2);
  std::nth_element(iTimes.begin(), middle, iTimes.end());
  return *middle >= kSlowRead;
}

std::vector<std::string> SplitM3UText(const std::string& iBytes) {
  const std::string text = DecodeText(iBytes);
  const std::vector<std::string_view> views = SplitLineViews(text);
  return std::vector<std::string>(views.begin(), views.end());
}

namespace {

void LoadFromM3ULines(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                      const std::vector<std::string_view>& iLines, const std::string& iFolder,
                      const TRef<IDatabase>& iReferenceDatabase, const std::string& iSourceFile,
                      const TRef<IProgressIndicator>& iProgress) {
  if (!iPlaylist) throw EInvalidPointer("Invalid pointer operation: no playlist to fill");
  TLoadingFileScope scope(iSourceFile.empty() ? std::string() : CanonicalName(iSourceFile));
  // The files' warnings are told together once the list is read (after its
  // update): thousands of missing files give one line, not one each.
  TFileImportFailureScope failures(iInstance);
  // Sidecar files are looked up in one listing per folder, and files that
  // are not there once per folder.
  TSidecarListingScope sidecars;
  TLocalLookupScope lookups;
  TM3UReader reader(iInstance, iPlaylist, iLines, iFolder, iReferenceDatabase, iProgress);
  // One update for the whole file: the times are calculated once at its
  // end, not after every line.
  TUpdateScope<IPlaylist> update(*iPlaylist);
  // A line makes one entry at most.
  if (auto* list = dynamic_cast<TBaseList*>(iPlaylist.get()))
    list->ReserveEntries(size_t(iPlaylist->GetCount()) + iLines.size());
  reader.Read();
}

}  // namespace

void LoadFromM3UData(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                     const std::vector<std::string>& iLines, const std::string& iFolder,
                     const TRef<IDatabase>& iReferenceDatabase, const std::string& iSourceFile,
                     const TRef<IProgressIndicator>& iProgress) {
  const std::vector<std::string_view> lines(iLines.begin(), iLines.end());
  LoadFromM3ULines(iInstance, iPlaylist, lines, iFolder, iReferenceDatabase, iSourceFile, iProgress);
}

bool TM3UPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "M3U";
}

TRef<IStrings> TM3UPlaylistImporter::GetFileFilter() { return M3UFilter(); }

TRef<IPlaylist> TM3UPlaylistImporter::LoadPlaylist(const std::string& iFilename,
                                                   const TRef<IDatabase>& iReferenceDatabase,
                                                   const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IPlaylist> playlist = CreateImportPlaylist(fInstance);
  try {
    std::filesystem::path path(iFilename);
    std::error_code error;
    if (path.is_relative()) path = std::filesystem::absolute(path, error);
    const std::string folder = path.parent_path().string();
    // The lines are views into the one decoded text, not a string each.
    const std::string text = DecodeText(ReadBoundedTextFile(iFilename));
    LoadFromM3ULines(fInstance, playlist, SplitLineViews(text), folder, iReferenceDatabase, path.string(),
                     iProgressIndicator);
  } catch (const std::exception& e) {
    throw EMessage("Error loading " + iFilename + ": " + e.what());
  }
  return playlist;
}

// ---- export ----

std::vector<std::string> SaveAsM3UData(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> lines;
  if (iPlaylist) ExportLevel(iPlaylist, lines, 0);
  return lines;
}

bool TM3UPlaylistExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "M3U";
}

TRef<IStrings> TM3UPlaylistExporter::GetFileFilter() { return M3UFilter(); }

void TM3UPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                        const TRef<IProgressIndicator>&) {
  if (!iPlaylist) throw EInvalidPointer("Invalid pointer operation: no playlist to save");
  WriteLines(iFilename, SaveAsM3UData(iPlaylist));
}

}  // namespace tessaron
