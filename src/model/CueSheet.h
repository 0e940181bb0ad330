// CD cue sheets (".cue"): reading the tracks of a sheet, and the quoting of
// texts for writers of sheets.
//
// Reading follows the indented lines of the sheet: "TRACK nn AUDIO" opens a
// track; "INDEX 01 mm:ss:ff" (75 frames per second) sets its position;
// TITLE, PERFORMER, REM FILENAME and REM ID set its title, artist, file name
// and database ID.  Lines before the first track, other INDEX numbers and
// unindented lines are ignored.  Quoted values take everything between the
// first and the last quote of the line; an unquoted value or one without its
// closing quote takes the rest of the line.
#pragma once

#include <string>
#include <vector>

#include "interfaces/Exceptions.h"
#include "interfaces/Types.h"

namespace tessaron {

// A cue sheet that cannot be read into track markers.
TESSARON_DECLARE_EXCEPTION(ECueSheetError, Exception);

struct TCueSheetTrack {
  TTimeValue Position = 0;
  std::string Title;
  std::string Artist;
  std::string Filename;
  std::string DatabaseID;
  friend bool operator==(const TCueSheetTrack&, const TCueSheetTrack&) = default;
};

// The tracks of the sheet's lines, in order.  A sheet whose FILE lines name
// more than one audio file raises ECueSheetError: its positions do not lie
// on one file's time line.
std::vector<TCueSheetTrack> ParseCueSheet(const std::vector<std::string>& iLines);
// The same for the text of a sheet (CR LF, LF or CR end a line).
std::vector<TCueSheetTrack> ParseCueSheetText(const std::string& iText);
// The lines of a cue sheet file (byte-order mark, else UTF-8, else
// Windows-1252); EInOutError when it cannot be read.
std::vector<std::string> ReadCueSheetLines(const std::string& iFilename);

// iText in double quotes for a TITLE or PERFORMER line: inner double quotes
// become apostrophes and line breaks blanks, so the line reads back as
// written by any reader of cue sheets.
std::string CueSheetQuote(const std::string& iText);
// "mm:ss:ff" of a position in seconds (minutes not limited to 59; negative: 0).
std::string CueSheetIndexTime(TTimeValue iPosition);

}  // namespace tessaron
