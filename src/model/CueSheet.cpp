/*
 * Turns cue sheet lines into track records and formats texts and times for writing sheets. File
 * and text input are both split into lines by TStringList and end in ParseCueSheet, which walks
 * them once and holds one open track that later lines fill. The next TRACK line or the end of
 * input moves that track to the result.
 */
#include "model/CueSheet.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>

#include "framework/StringList.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"

namespace tessaron {

namespace {

// A text field of a track: the quoted form first, then the lenient one.
class TTextField {
 public:
  explicit TTextField(const std::string& iKeyword)
      : fQuoted("^\\s+" + iKeyword + "\\s+\"(.*)\""), fLenient("^\\s+" + iKeyword + "\\s+(.*)") {}

  // The quoted form must be tried first, because the lenient pattern matches quoted lines too and
  // would keep the closing quote and whatever follows it.
  std::optional<std::string> Match(const std::string& iLine) {
    if (fQuoted.Exec(iLine)) return fQuoted.Match(1);
    if (fLenient.Exec(iLine)) {
      std::string value = Trim(fLenient.Match(1));
      // An opening quote without its closing one.
      if (!value.empty() && value.front() == '"') value.erase(0, 1);
      return value;
    }
    return std::nullopt;
  }

 private:
  TTessaronRegExpr fQuoted;
  TTessaronRegExpr fLenient;
};

// The file name of a FILE line: the quoted name, else the text before the
// type word.
std::string FileLineName(const std::string& iRest) {
  // For example, "a.wav" WAVE with its quotes gives a.wav, and my song.wav WAVE without quotes
  // gives my song.wav, since only the last word is cut off.
  std::string rest = Trim(iRest);
  if (!rest.empty() && rest.front() == '"') {
    size_t close = rest.find_last_of('"');
    if (close > 0) return rest.substr(1, close - 1);
    return rest.substr(1);
  }
  size_t blank = rest.find_last_of(" \t");
  return blank == std::string::npos ? rest : Trim(rest.substr(0, blank));
}

}  // namespace

std::vector<TCueSheetTrack> ParseCueSheet(const std::vector<std::string>& iLines) {
  TTessaronRegExpr file("^\\s*FILE\\s+(.*)");
  TTessaronRegExpr track("^\\s+TRACK\\s\\d+\\sAUDIO");
  TTessaronRegExpr index("^\\s+INDEX\\s+01\\s+(\\d+):(\\d\\d):(\\d\\d)");
  TTextField title("TITLE"), performer("PERFORMER"), filename("REM FILENAME"), id("REM ID");

  // A set, so several FILE lines naming the same file count as one.
  std::set<std::string> files;
  std::vector<TCueSheetTrack> result;
  std::optional<TCueSheetTrack> open;
  int lineNumber = 0;
  for (const std::string& line : iLines) {
    ++lineNumber;
    if (file.Exec(line)) {
      files.insert(FileLineName(file.Match(1)));
      if (files.size() > 1)
        throw ECueSheetError("The cue sheet refers to more than one audio file (line " + std::to_string(lineNumber) +
                             ")");
      continue;
    }
    if (track.Exec(line)) {
      if (open) result.push_back(std::move(*open));
      open.emplace();
      continue;
    }
    // FILE lines are handled above this test, so they count even before the first track.
    if (!open) continue;
    if (index.Exec(line)) {
      const std::string minutes = index.Match(1);
      // Limits the digits before std::stod sees them, as it throws std::out_of_range for a number
      // too large for a double.
      if (minutes.size() > 9)
        throw ECueSheetError("Invalid INDEX time in line " + std::to_string(lineNumber) + " of the cue sheet");
      // INDEX 01 03:15:30 gives 180 + 15 + 30/75 = 195.4 seconds. A track without this line keeps
      // position 0.
      open->Position = std::stod(minutes) * 60 + std::stod(index.Match(2)) + std::stod(index.Match(3)) / 75.0;
    } else if (auto value = title.Match(line)) {
      open->Title = *value;
    } else if (auto value = performer.Match(line)) {
      open->Artist = *value;
    } else if (auto value = filename.Match(line)) {
      open->Filename = *value;
    } else if (auto value = id.Match(line)) {
      open->DatabaseID = *value;
    }
  }
  if (open) result.push_back(std::move(*open));
  return result;
}

std::vector<TCueSheetTrack> ParseCueSheetText(const std::string& iText) {
  TStringList lines;
  lines.SetText(iText);
  std::vector<std::string> list;
  list.reserve(size_t(lines.Count()));
  for (int32_t i = 0; i < lines.Count(); ++i) list.push_back(lines.Get(i));
  return ParseCueSheet(list);
}

std::vector<std::string> ReadCueSheetLines(const std::string& iFilename) {
  TStringList lines;
  lines.LoadFromFile(iFilename);
  std::vector<std::string> result;
  result.reserve(size_t(lines.Count()));
  for (int32_t i = 0; i < lines.Count(); ++i) result.push_back(lines.Get(i));
  return result;
}

std::string CueSheetQuote(const std::string& iText) {
  std::string out = "\"";
  // Each character is replaced one for one: 12" Mix becomes 12' Mix, and a CR LF pair becomes two
  // blanks.
  for (char c : iText) {
    if (c == '"')
      out += '\'';
    else if (c == '\r' || c == '\n')
      out += ' ';
    else
      out += c;
  }
  out += '"';
  return out;
}

std::string CueSheetIndexTime(TTimeValue iPosition) {
  // Written as a negated test so that NaN also becomes 0.
  if (!(iPosition > 0)) iPosition = 0;
  // Keeps the millisecond count within the range of long long.
  if (iPosition > 1e12) iPosition = 1e12;
  // Rounding to whole milliseconds comes first so that a carry reaches the minutes: 59.9996 gives
  // 60000 ms and 01:00:00. For 75.4 the parts are 1, 15 and 400 * 75 / 1000 = 30, so 01:15:30; the
  // frames never exceed 74.
  const long long totalMs = (long long)std::floor(iPosition * 1000.0 + 0.5);
  const long long minutes = totalMs / 60000;
  const long long seconds = (totalMs / 1000) % 60;
  const long long frames = (totalMs % 1000) * 75 / 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", minutes, seconds, frames);
  return buf;
}

}  // namespace tessaron
