// Small routines shared by the playlist and library exchange formats: time
// of day texts, character-based cuts of text lines, error items, and the
// wording of a malformed line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/InstanceData.h"
#include "interfaces/Lists.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Types.h"

namespace tessaron {

// The indicator, or one that shows nothing when none is given.
TRef<IProgressIndicator> ProgressOrSilent(const TRef<IProgressIndicator>& iProgressIndicator);

// A time of day "h", "h:n", "h:n:s" or "h:n:s.f" (":" between the parts, one
// or two digits each, f up to three digits of a fraction of the second) as
// the fraction of a day; false for
// any other text and for an impossible time (25:00, 12:60).
bool TryStrToTimeOfDay(std::string_view iText, TDateTime& oValue);
// The same; EConvertError "'%s' is not a valid time" on failure.
TDateTime StrToTimeOfDay(std::string_view iText);

// iCount characters (code points, not bytes) of UTF-8 text from character
// iStart (counted from 1); empty when iStart lies beyond the end, shorter
// when the text ends first.
std::string CopyChars(std::string_view iText, size_t iStart, size_t iCount);
// Everything from character iStart (from 1) on.
std::string CopyCharsToEnd(std::string_view iText, size_t iStart);

// The fields of a comma text: commas and unquoted blanks separate, double
// quotes group (doubled inside).  The text ends at a NUL character, as the
// files' own programs read it.
std::vector<std::string> SplitCommaFields(std::string_view iText);

// A dummy item titled iTitle with the artist iArtist.  EMessage "Invalid
// PlaylistItem Class: Dummy" when no dummy class is registered.
TRef<IPlaylistItem> CreateExchangeDummyItem(const TRef<IInstanceData>& iInstance, const std::string& iTitle,
                                            const std::string& iArtist);

// "<file>, line <n>: <reason>".
std::string InvalidLineMessage(const std::string& iFilename, int32_t iLineNumber, const std::string& iReason);

}  // namespace tessaron
