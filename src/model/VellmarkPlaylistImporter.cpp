/*
 * Turns the lines of a playlist text file into playlist items, then places the spot blocks of an
 * optional second file among them by start time. LoadPlaylist reads both files and passes their
 * lines to ImportVellmarkPlaylist, which adds one item for each playlist line inside a locked
 * update. The blocks follow only after that update, because PlaceBlock compares their times with
 * calculated start times. A line that fails to convert ends the import with an error naming its
 * file and number.
 */
#include "model/VellmarkPlaylistImporter.h"

#include <cmath>
#include <filesystem>

#include "framework/FileHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PlaylistItem.h"
#include "model/ExchangeHelpers.h"
#include "model/FilePlaylistItem.h"
#include "model/LineBasedDBStorage.h"
#include "model/ModelHelpers.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

constexpr const char* kTopOfHourPattern = R"(^(\d\d:\d\d:\d\d)M---)";
// Ten groups: folder, file number, length, ramp, cue-in and its hundredths, fade-out and its
// hundredths, artist, title. ItemOfLine reads them by number and ParseVellmarkLine passes the
// count, so a new group means changing both. The first open text group is greedy, so with extra
// tabs the last one divides artist from title.
constexpr const char* kMusicPattern =
    R"(^\d\d:\d\d:\d\dD-M-(\d\d\d\d)-(\d\d)\t<(\d\d:\d\d)>\t+(\d\d)\t\((\d\d:\d\d):(\d\d)\s-\s(\d\d:\d\d):(\d\d)\)\t(.*)\t(.*))";
constexpr const char* kPathPattern =
    R"(^\d\d:\d\d:\d\dD-B\t+<(\d\d:\d\d)>\t+(\d\d)\t\((\d\d:\d\d):(\d\d)\s-\s(\d\d:\d\d):(\d\d)\)\t(.*))";
// The greedy title group runs up to the last time in the line, so 10:15 News 11:00 spots 10:18
// gives the title News 11:00 spots.
constexpr const char* kBlockPattern = R"(^(\d\d:\d\d)\s(.*)\s+\d\d:\d\d)";

constexpr TColor kTopOfHourColor = 0x00FF00;
constexpr TColor kPathColor = 0x00FFFF;
constexpr TColor kBlockColor = 0x0000FF;

// The groups of a match (entry 0 the whole match), each as text.
bool MatchGroups(TTessaronRegExpr& ioExpression, const std::string& iLine, int iGroups,
                 std::vector<std::string>& oGroups) {
  // Exec leaves its match in the expression, where Match reads it, so an expression must not be
  // shared between threads. On a failed match oGroups stays as it was.
  if (!ioExpression.Exec(iLine)) return false;
  oGroups.clear();
  for (int i = 0; i <= iGroups; ++i) oGroups.push_back(ioExpression.Match(i));
  return true;
}

struct TVellmarkSettings {
  std::string MusicFolder;
  int32_t TOHDuration = 210;
  bool Compat3x = false;
};

// Without a configuration service the struct's defaults apply, so its 210 and the fallback in
// ReadInteger belong together.
TVellmarkSettings ReadSettings(const TRef<IInstanceData>& iInstance) {
  TVellmarkSettings settings;
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  if (config) {
    settings.MusicFolder = config->ReadString(MainConfigCategory, "Vellmark", "MusicFolder", "");
    settings.TOHDuration = config->ReadInteger(MainConfigCategory, "Vellmark", "TOHDuration", 210);
  }
  settings.MusicFolder = IncludeTrailingPathDelimiter(settings.MusicFolder);
  settings.Compat3x = UseCompat3x(iInstance);
  return settings;
}

// A stored duration ("mm:ss", or seconds).
TTimeValue Duration(const TVellmarkSettings& iSettings, const std::string& iText) {
  return ParseSerializedDuration(iSettings.Compat3x, iText, 0);
}

// "mm:ss" plus hundredths.
TTimeValue Position(const TVellmarkSettings& iSettings, const std::string& iTime, const std::string& iHundredths) {
  // 03:25 with 50 hundredths gives 205 + 0.5 = 205.5 seconds.
  return Duration(iSettings, iTime) + StrToIntOrDefault(iHundredths, 0) / 100.0;
}

void SetCues(const TRef<IPlaylistItem>& iItem, const TVellmarkSettings& iSettings, const std::string& iDuration,
             const std::string& iRamp, const std::string& iCueIn, const std::string& iCueInHundredths,
             const std::string& iFadeOut, const std::string& iFadeOutHundredths) {
  iItem->SetDuration(Duration(iSettings, iDuration));
  iItem->SetCuePosition(ptRamp1, Duration(iSettings, iRamp));
  iItem->SetCuePosition(ptCueIn, Position(iSettings, iCueIn, iCueInHundredths));
  iItem->SetCuePosition(ptFadeOut, Position(iSettings, iFadeOut, iFadeOutHundredths));
}

TRef<IPlaylistItem> ItemOfLine(const TRef<IInstanceData>& iInstance, const TVellmarkSettings& iSettings,
                               const std::string& iLine) {
  const TVellmarkLine line = ParseVellmarkLine(iLine);
  const std::vector<std::string>& g = line.Groups;
  switch (line.Kind) {
    case TVellmarkLineKind::TopOfHour: {
      TRef<IPlaylistItem> item = CreateExchangeDummyItem(iInstance, Translate("Top of the hour"), g[1]);
      item->SetDuration(iSettings.TOHDuration);
      item->SetTiming(timHard);
      // The pattern accepts any digits, so an impossible time such as 25:00:00 is only caught
      // here, and the caller turns the error into EInvalidLine.
      item->SetFixTime(StrToTimeOfDay(g[1]));
      item->SetColor(kTopOfHourColor);
      item->SetColored(true);
      return item;
    }
    case TVellmarkLineKind::Music: {
      // The groups stay text to keep their leading zeros: folder /music/ with 0012 and 07 gives
      // /music/0012/07.mp3.
      const std::string filename = iSettings.MusicFolder + g[1] + "/" + g[2] + ".mp3";
      TRef<IPlaylistItem> item(CreateFilePlaylistItem(iInstance, filename, TFileImportTasks()).get());
      SetCues(item, iSettings, g[3], g[4], g[5], g[6], g[7], g[8]);
      item->SetArtist(g[9]);
      item->SetTitle(g[10]);
      return item;
    }
    case TVellmarkLineKind::Path: {
      TRef<IPlaylistItem> item(CreateFilePlaylistItem(iInstance, g[7], TFileImportTasks()).get());
      SetCues(item, iSettings, g[1], g[2], g[3], g[4], g[5], g[6]);
      item->SetColor(kPathColor);
      item->SetColored(true);
      return item;
    }
    case TVellmarkLineKind::Other:
      break;
  }
  // An unknown line, even an empty one, becomes a dummy holding its text, so each line of the file
  // has its entry in the playlist.
  return CreateExchangeDummyItem(iInstance, iLine, "?");
}

struct TSpotBlock {
  TRef<IContainerPlaylistItem> Container;
  // A fraction of a day, 0.25 for 06:00, kept beside the container for the comparison in
  // PlaceBlock.
  TDateTime FixTime = 0;
};

// Walks the lines with current as its state: null outside a block, where lines other than headers
// are skipped, otherwise the block that receives the spots. A header opens a block even when no
// empty line ended the one before.
std::vector<TSpotBlock> ReadSpotBlocks(const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iLines,
                                       const std::string& iSource) {
  std::vector<TSpotBlock> blocks;
  TSpotBlock* current = nullptr;
  TFileImportTasks spotTasks = AllFileImportTasks;
  spotTasks -= fitAutoCue;
  int32_t number = 0;
  for (const std::string& line : iLines) {
    ++number;
    try {
      if (line.empty()) {
        current = nullptr;
        continue;
      }
      std::string time, title;
      if (ParseSpotBlockHeader(line, time, title)) {
        TSpotBlock block;
        block.Container = Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(iInstance, "Container"));
        if (!block.Container) throw EMessage("Invalid PlaylistItem Class: Container");
        block.FixTime = StrToTimeOfDay(time);
        block.Container->SetColor(kBlockColor);
        block.Container->SetColored(true);
        block.Container->SetTitle(title);
        block.Container->SetTiming(timSoft);
        block.Container->SetFixTime(block.FixTime);
        blocks.push_back(block);
        // Taken anew after each push_back, which may move the elements and leave older pointers
        // dangling.
        current = &blocks.back();
        continue;
      }
      if (!current) continue;
      TRef<IFilePlaylistItem> spot = CreateFilePlaylistItem(iInstance, CopyCharsToEnd(line, 37), spotTasks);
      spot->SetTitle(Trim(CopyChars(line, 11, 15)));
      current->Container->GetPlaylist()->Add(TRef<IInterface>(spot.get()));
    } catch (const EAbort&) {
      throw;
    } catch (const EInvalidLine&) {
      // Already carries its file and line, so it is not wrapped a second time.
      throw;
    } catch (const Exception& e) {
      throw EInvalidLine(InvalidLineMessage(iSource, number, e.Message()), number);
    }
  }
  return blocks;
}

// The time of day of a calculated start; -1 when the start is not known.
TDateTime StartTimeOfDay(TDateTime iStart) {
  // The test must come before fabs, which would turn -1 into 1 and so into midnight. A start of
  // 45000.75 gives 0.75, which is 18:00.
  if (iStart == -1) return -1;
  const double value = std::fabs(iStart);
  return value - std::floor(value);
}

// Before the first entry that did not overflow and starts after the block's
// time; at the end when none does.
void PlaceBlock(const TRef<IPlaylist>& iPlaylist, const TSpotBlock& iBlock) {
  const int32_t count = iPlaylist->GetCount();
  int32_t index = count;
  for (int32_t i = 0; i < count; ++i) {
    if (iPlaylist->GetMetadata(i)->GetStatusFlags().Contains(pisfOverflow)) continue;
    const TDateTime start = StartTimeOfDay(iPlaylist->GetStartTime(i, sttCalculated));
    // Strictly later, so an entry starting exactly at the block's time stays in front of it: with
    // starts of 10:00, 10:15 and 10:18, a 10:15 block goes to index 2.
    if (start >= 0 && start > iBlock.FixTime) {
      index = i;
      break;
    }
  }
  iPlaylist->Insert(index, TRef<IInterface>(static_cast<IPlaylistItem*>(iBlock.Container.get())));
}

// The ".sa1" file beside a ".pl1" file; the files come from systems whose
// file names ignore case, so "SHOW.SA1" serves "show.pl1" too.  Empty when
// there is none.
std::string FindSpotFile(const std::string& iFilename) {
  namespace fs = std::filesystem;
  fs::path spotFile(iFilename);
  spotFile.replace_extension(".sa1");
  std::error_code error;
  // The exact name is tried first, which saves the folder scan. The error_code overloads make an
  // unreadable folder end as no spot file instead of an exception.
  if (fs::is_regular_file(spotFile, error)) return spotFile.string();
  const std::string wanted = spotFile.filename().string();
  // A bare file name has no parent path, so the current folder is searched.
  const fs::path folder = spotFile.has_parent_path() ? spotFile.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (SameText(it->path().filename().string(), wanted) && it->is_regular_file(error)) return it->path().string();
  return {};
}

}  // namespace

// At most one pattern can match, since they differ right after the time (M---, D-M, D-B), so their
// order does not matter. For Other only entry 0 exists.
TVellmarkLine ParseVellmarkLine(const std::string& iLine) {
  // The expressions are compiled once per thread.
  thread_local TTessaronRegExpr topOfHour(kTopOfHourPattern);
  thread_local TTessaronRegExpr music(kMusicPattern);
  thread_local TTessaronRegExpr path(kPathPattern);
  TVellmarkLine line;
  if (MatchGroups(topOfHour, iLine, 1, line.Groups))
    line.Kind = TVellmarkLineKind::TopOfHour;
  else if (MatchGroups(music, iLine, 10, line.Groups))
    line.Kind = TVellmarkLineKind::Music;
  else if (MatchGroups(path, iLine, 7, line.Groups))
    line.Kind = TVellmarkLineKind::Path;
  else
    line.Groups = {iLine};
  return line;
}

bool ParseSpotBlockHeader(const std::string& iLine, std::string& oTime, std::string& oTitle) {
  thread_local TTessaronRegExpr block(kBlockPattern);
  std::vector<std::string> groups;
  if (!MatchGroups(block, iLine, 2, groups)) return false;
  oTime = groups[1];
  oTitle = groups[2];
  return true;
}

TRef<IPlaylist> ImportVellmarkPlaylist(const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iLines,
                                       const std::vector<std::string>* iSpotLines, const std::string& iSource,
                                       const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress = ProgressOrSilent(iProgressIndicator);
  const TVellmarkSettings settings = ReadSettings(iInstance);
  TRef<IPlaylist> playlist = CreatePlaylist(iInstance);
  progress->SetMax(int32_t(iLines.size()));
  progress->StartProgress();
  try {
    // The entries go in inside one update, so the times are calculated once at its end.
    LockedUpdate(*playlist, [&] {
      int32_t number = 0;
      for (const std::string& line : iLines) {
        ++number;
        TRef<IPlaylistItem> item;
        try {
          item = ItemOfLine(iInstance, settings, line);
        } catch (const EAbort&) {
          throw;
        } catch (const Exception& e) {
          throw EInvalidLine(InvalidLineMessage(iSource, number, e.Message()), number);
        }
        // Outside the inner try, so a failing Add is not reported as a bad line.
        playlist->Add(TRef<IInterface>(item.get()));
        progress->StepIt();
      }
    });
    if (iSpotLines) {
      std::string spotSource = iSource;
      const size_t dot = spotSource.find_last_of('.');
      const size_t slash = spotSource.find_last_of('/');
      // Only a dot after the last slash starts an extension: /lists/show.pl1 becomes
      // /lists/show.sa1, while /lists.d/show stays as it is.
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        spotSource = spotSource.substr(0, dot) + ".sa1";
      // Each insertion recalculates the start times before the next block is placed.
      for (const TSpotBlock& block : ReadSpotBlocks(iInstance, *iSpotLines, spotSource)) PlaceBlock(playlist, block);
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return playlist;
}

bool TVellmarkPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  // The extension comes without its dot: pl1 matches, .pl1 does not.
  return UpperCase(iExtension) == "PL1";
}

TRef<IStrings> TVellmarkPlaylistImporter::GetFileFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(Translate("Vellmark playlist") + " (*.pl1)=*.pl1");
  return filter;
}

TRef<IPlaylist> TVellmarkPlaylistImporter::LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                        const TRef<IProgressIndicator>& iProgressIndicator) {
  const std::vector<std::string> lines = ReadTextFileLines(iFilename);
  const std::string spotFile = FindSpotFile(iFilename);
  std::vector<std::string> spotLines;
  const bool haveSpots = !spotFile.empty();
  if (haveSpots) spotLines = ReadTextFileLines(spotFile);
  return ImportVellmarkPlaylist(fInstance, lines, haveSpots ? &spotLines : nullptr, iFilename, iProgressIndicator);
}

void RegisterVellmarkPlaylistImporter(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TVellmarkPlaylistImporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
