// Placeholder expansion: texts with %-codes that users write for log file
// names and lines, web log calls, streaming titles, recording file names,
// e-mails, exports and item sources.
//
// A placeholder is "%", (extended form only) any number of "+", one code
// character that is not white space, and optionally a parameter in braces:
// "{" and the shortest text up to the next "}".  A "%" before white space or
// at the end stays; "%%" is the unknown code "%" and gives nothing.  Values
// are inserted as they are: a value holding "%" is not expanded again.
//
// Codes (case matters): Y year, y two-digit year, M month, D day, h hour,
// m minute, s second (two digits each), w ISO week, W ISO week year,
// T{pattern} the date-time pattern language (without u and v), t tab, r CR,
// n LF, g the caller's extra text, R{name} the instance's runtime data; with
// an item: a artist, b title, d the duration argument in 100-nanosecond
// units, e the duration argument, l the item's duration, L the item's
// duration as hh:nn:ss, c{key} a cue position (case of the key matters), E end
// type, I type key, J type caption, u{name} attribute, C comment, U database
// ID, V external ID, k icon file name, K icon data as Base64; with a file
// item: 1 the absolute file name, 2 without folder, 3 without folder and
// extension, 4 its first character, i{tag} the named tag of its file.  Floats are written with "." and up to 15
// significant digits.  Any other code gives nothing.
#pragma once

#include <string>
#include <vector>

#include "interfaces/InstanceData.h"
#include "interfaces/Lists.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// iItem may be nil; iDuration in seconds.
std::string ExpandPlaceholders(const std::string& iText, const TRef<IInstanceData>& iInstance,
                               const TRef<IPlaylistItem>& iItem, const std::string& iExtraText, TDateTime iTime,
                               TTimeValue iDuration);
// "%" followed by k "+" signs takes entry k of iItems (0 is the first); past
// the end of the list the code is evaluated without an item.
std::string ExpandPlaceholdersEx(const std::string& iText, const TRef<IInstanceData>& iInstance,
                                 const TRef<IBaseList>& iItems, const std::string& iExtraText, TDateTime iTime,
                                 TTimeValue iDuration);
// The same over a plain sequence of items.
std::string ExpandPlaceholdersEx(const std::string& iText, const TRef<IInstanceData>& iInstance,
                                 const std::vector<TRef<IPlaylistItem>>& iItems, const std::string& iExtraText,
                                 TDateTime iTime, TTimeValue iDuration);
// The value of one code (iCode: one character, UTF-8).
std::string ExpandPlaceholderCode(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                                  const std::string& iCode, const std::string& iParameter,
                                  const std::string& iExtraText, TDateTime iTime, TTimeValue iDuration);

// Makes the instance's system log expand its file name pattern with the date
// codes (registers the expander service; for TInstanceServiceCreators::RegisterServices).
void RegisterPlaceholderLogFileNameExpander(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
