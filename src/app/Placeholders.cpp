/*
 * Replaces %-codes in a text with values taken from a time, an instance and playlist items. Expand
 * is the shared scanner: it copies plain text, lets ParsePlaceholder cut out each placeholder and
 * asks a callback for the value. The ExpandPlaceholders functions supply that callback and choose
 * the item for it; ExpandPlaceholderCode then answers the time, instance and extra text codes
 * itself and passes the rest to ItemCode, which hands the file codes to FileCode. No state is kept
 * between calls, and a code without a value becomes empty text.
 */
#include "app/Placeholders.h"

#include <cmath>
#include <filesystem>

#include "app/Logger.h"
#include "framework/Enum.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// White space as "\S" of the expansion's regular expression sees it (ASCII).
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The length of the UTF-8 sequence that starts at iText[iPos] (1 for a stray byte).
size_t CodePointLength(const std::string& iText, size_t iPos) {
  // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. A sequence that is
  // cut off by the end of the text or lacks a continuation byte counts as 1, so the result is
  // never 0 or past the end and the scan moves on.
  unsigned char c = static_cast<unsigned char>(iText[iPos]);
  size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (iPos + length > iText.size()) return 1;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(iText[iPos + i]) & 0xC0) != 0x80) return 1;
  return length;
}

std::string TwoDigits(int iValue) { return IntToStrZeroPad(2, iValue); }

std::string FloatText(double iValue) { return FloatToStrInvariant(iValue, 15); }

// The codes u and v (tenths and hundredths of a second) are not part of %T:
// they stand for themselves.  Control characters pass the pattern language
// unchanged, so they hold the letters' places through the formatting.
std::string FormatTimeCode(const std::string& iPattern, TDateTime iTime) {
  std::string pattern = iPattern;
  for (char& c : pattern)
    if (c == 'u')
      c = '\x01';
    else if (c == 'v')
      c = '\x02';
  std::string result = FormatDateTimeEx(pattern, iTime);
  for (char& c : result)
    if (c == '\x01')
      c = 'u';
    else if (c == '\x02')
      c = 'v';
  return result;
}

std::string FileCode(const TRef<IPlaylistItem>& iItem, char iCode, const std::string& iParameter) {
  TRef<IFilePlaylistItem> file = iItem ? iItem->AsFile() : TRef<IFilePlaylistItem>();
  // A missing item and an item that is not a file both end here with empty text.
  if (!file) return {};
  if (iCode == 'i') return file->GetFileTagData(iParameter);
  const std::string name = file->GetFilename();
  namespace fs = std::filesystem;
  switch (iCode) {
    case '1': {
      // An empty name stays empty instead of being resolved against the current folder.
      if (name.empty()) return {};
      std::error_code ec;
      fs::path absolute = fs::absolute(name, ec);
      // The path is normalized as text, without following links on disk: "/a/b/../c.mp3" becomes
      // "/a/c.mp3". If no absolute path can be formed, the name is returned as the item gave it.
      return ec ? name : absolute.lexically_normal().string();
    }
    case '2': return fs::path(name).filename().string();
    // stem drops the last extension only: "a.tar.gz" gives "a.tar".
    case '3': return fs::path(name).stem().string();
    case '4': {
      std::string base = fs::path(name).filename().string();
      // Cuts a whole UTF-8 character, not a byte, so a name that begins with "Ä" gives both of its
      // bytes.
      return base.empty() ? base : base.substr(0, CodePointLength(base, 0));
    }
    default: return {};
  }
}

std::string ItemCode(const TRef<IPlaylistItem>& iItem, char iCode, const std::string& iParameter,
                     TTimeValue iDuration) {
  // iItem must not be null here; ExpandPlaceholderCode checks that before the call.
  switch (iCode) {
    case 'a': return iItem->GetArtist();
    case 'b': return iItem->GetTitle();
    // Fractions of a unit are cut off, not rounded; 1.5 seconds give 15000000.
    case 'd': return std::to_string(static_cast<int64_t>(std::trunc(iDuration * 10000000.0)));
    case 'e': return FloatText(iDuration);
    case 'l': return FloatText(iItem->GetDuration());
    case 'L': return FormatDuration("hh:nn:ss", false, iItem->GetDuration());
    case 'c': {
      if (!iItem->IsCueable()) return {};
      // The loop casts each number below CUE_POSITION_COUNT to the enum, so the cue position types
      // have to be numbered from 0 without gaps.
      for (size_t t = 0; t < CUE_POSITION_COUNT; ++t)
        if (TEnum<TCuePositionType>::ToKey(TCuePositionType(t)) == iParameter) {
          TTimeValue position = iItem->GetCuePosition(TCuePositionType(t));
          // A position that is negative or not a number is written as 0, whereas an unknown key or
          // an item that is not cueable gives empty text.
          return FloatText(position > 0 ? position : 0);
        }
      return {};
    }
    case 'E': return iItem->GetEndType();
    case 'I': return TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType());
    case 'J': return TEnum<TPlaylistItemType>::ToCaption(iItem->GetItemType());
    case 'u': {
      TRef<IStrings> attributes = iItem->GetAttributes();
      return attributes ? attributes->GetValue(iParameter) : std::string();
    }
    case 'C': return iItem->GetComment();
    case 'U': return iItem->GetDatabaseID();
    case 'V': return iItem->GetExternalID();
    case 'k': return iItem->GetIconFilename();
    case 'K': {
      TRef<IInlineData> icon = iItem->GetIconData();
      return icon && icon->HasData() ? icon->GetBase64String() : std::string();
    }
    case '1':
    case '2':
    case '3':
    case '4':
    case 'i': return FileCode(iItem, iCode, iParameter);
    default: return {};
  }
}

// One placeholder found at iPos (the "%"): the code, its parameter, the
// number of "+" signs, and where the text after it begins.
struct TPlaceholder {
  std::string Code;
  std::string Parameter;
  size_t Pluses = 0;
  size_t End = 0;
};

// Fills oPlaceholder and returns true when a code follows the "%". For "%++a{x}b" in the extended
// form, two signs are counted, the code "a" is at 3, the parameter is "x" and End is 7, the
// position of "b". In the simple form a "+" is itself the code.
bool ParsePlaceholder(const std::string& iText, size_t iPos, bool iExtended, TPlaceholder& oPlaceholder) {
  size_t p = iPos + 1;
  size_t pluses = 0;
  if (iExtended)
    while (p + pluses < iText.size() && iText[p + pluses] == '+') ++pluses;
  size_t codeAt = p + pluses;
  if (codeAt >= iText.size() || IsSpace(iText[codeAt])) {
    // The last "+" then serves as the code, as the pattern backtracks.
    if (pluses == 0) return false;
    --pluses;
    // For "%++ " the code position moves back from 3 to 2: the code is "+" with one sign before
    // it, and the space stays in the text.
    codeAt = p + pluses;
  }
  oPlaceholder.Pluses = pluses;
  size_t codeLength = CodePointLength(iText, codeAt);
  oPlaceholder.Code = iText.substr(codeAt, codeLength);
  oPlaceholder.End = codeAt + codeLength;
  oPlaceholder.Parameter.clear();
  if (oPlaceholder.End < iText.size() && iText[oPlaceholder.End] == '{') {
    // Braces do not nest, as the first "}" closes. Without one the parameter is empty and the "{"
    // stays as plain text: "%T{hh" is the code T followed by "{hh".
    size_t close = iText.find('}', oPlaceholder.End + 1);
    if (close != std::string::npos) {
      oPlaceholder.Parameter = iText.substr(oPlaceholder.End + 1, close - oPlaceholder.End - 1);
      oPlaceholder.End = close + 1;
    }
  }
  return true;
}

// iValue is called once for each placeholder, from left to right. Its result goes straight to the
// output, and the scan continues behind the placeholder in iText, which is why inserted values are
// not expanded again.
template <class F>
std::string Expand(const std::string& iText, bool iExtended, F&& iValue) {
  std::string result;
  size_t pos = 0;
  while (pos < iText.size()) {
    size_t percent = iText.find('%', pos);
    while (percent != std::string::npos) {
      TPlaceholder placeholder;
      if (ParsePlaceholder(iText, percent, iExtended, placeholder)) {
        result.append(iText, pos, percent - pos);
        result += iValue(placeholder);
        pos = placeholder.End;
        break;
      }
      // Only percent moves on here, not pos, so the rejected "%" is copied with the text around
      // it. In "5 % of %a" the sign at 2 is rejected, the one at 7 is accepted, and "5 % of " is
      // copied before the value.
      percent = iText.find('%', percent + 1);
    }
    if (percent == std::string::npos) {
      result.append(iText, pos, std::string::npos);
      break;
    }
  }
  return result;
}

}  // namespace

std::string ExpandPlaceholderCode(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                                  const std::string& iCode, const std::string& iParameter,
                                  const std::string& iExtraText, TDateTime iTime, TTimeValue iDuration) {
  // Every code is a single ASCII character, so a longer UTF-8 sequence cannot match.
  if (iCode.size() != 1) return {};
  const char code = iCode[0];
  // These codes are matched before those of ItemCode and work without an item. A letter used here
  // would hide the same letter there.
  switch (code) {
    case 'Y': return IntToStrZeroPad(4, DecodeDateTime(iTime).Year);
    case 'y': return TwoDigits(DecodeDateTime(iTime).Year % 100);
    case 'M': return TwoDigits(DecodeDateTime(iTime).Month);
    case 'D': return TwoDigits(DecodeDateTime(iTime).Day);
    case 'h': return TwoDigits(DecodeDateTime(iTime).Hour);
    case 'm': return TwoDigits(DecodeDateTime(iTime).Minute);
    case 's': return TwoDigits(DecodeDateTime(iTime).Second);
    case 'w': return std::to_string(ISOWeek(iTime));
    // Belongs with %w, not %Y: 1 January 2021 lies in ISO week 53 of 2020. Neither ISO code is
    // padded with zeros.
    case 'W': return std::to_string(ISOWeekYear(iTime));
    case 'T': return FormatTimeCode(iParameter, iTime);
    case 't': return "\t";
    case 'r': return "\r";
    case 'n': return "\n";
    case 'g': return iExtraText;
    case 'R': return iInstance ? iInstance->GetRuntimeData(iParameter) : std::string();
    default: break;
  }
  if (!iItem) return {};
  return ItemCode(iItem, code, iParameter, iDuration);
}

std::string ExpandPlaceholders(const std::string& iText, const TRef<IInstanceData>& iInstance,
                               const TRef<IPlaylistItem>& iItem, const std::string& iExtraText, TDateTime iTime,
                               TTimeValue iDuration) {
  return Expand(iText, false, [&](const TPlaceholder& p) {
    return ExpandPlaceholderCode(iItem, iInstance, p.Code, p.Parameter, iExtraText, iTime, iDuration);
  });
}

std::string ExpandPlaceholdersEx(const std::string& iText, const TRef<IInstanceData>& iInstance,
                                 const std::vector<TRef<IPlaylistItem>>& iItems, const std::string& iExtraText,
                                 TDateTime iTime, TTimeValue iDuration) {
  return Expand(iText, true, [&](const TPlaceholder& p) {
    // The number of signs is the index: "%a" reads entry 0 and "%+a" entry 1. Codes that need no
    // item give the same value with or without signs.
    TRef<IPlaylistItem> item = p.Pluses < iItems.size() ? iItems[p.Pluses] : TRef<IPlaylistItem>();
    return ExpandPlaceholderCode(item, iInstance, p.Code, p.Parameter, iExtraText, iTime, iDuration);
  });
}

std::string ExpandPlaceholdersEx(const std::string& iText, const TRef<IInstanceData>& iInstance,
                                 const TRef<IBaseList>& iItems, const std::string& iExtraText, TDateTime iTime,
                                 TTimeValue iDuration) {
  std::vector<TRef<IPlaylistItem>> items;
  if (iItems) {
    // The read scope covers only the copying of the references; the values are worked out after it
    // has ended. Each entry is pushed, whatever Supports returns for it, so that positions still
    // match the number of "+" signs. A null list leaves items empty.
    TReadScope read(*iItems);
    const int32_t count = iItems->GetCount();
    for (int32_t i = 0; i < count; ++i) items.push_back(Supports<IPlaylistItem>(iItems->GetListItem(i)));
  }
  return ExpandPlaceholdersEx(iText, iInstance, items, iExtraText, iTime, iDuration);
}

void RegisterPlaceholderLogFileNameExpander(const TRef<IInstanceData>& iInstance) {
  // Without an item and an instance, the time codes are what fills the name: "%Y-%M-%D.log" on 5
  // March 2024 gives "2024-03-05.log". The lambda captures nothing, so it holds no reference to
  // the instance it is registered with.
  RegisterServiceOf(iInstance.get(), MakeLogFileNameExpander([](const std::string& iPattern, TDateTime iTime) {
                      return ExpandPlaceholders(iPattern, nullptr, nullptr, "", iTime, 0);
                    }));
}

}  // namespace tessaron
