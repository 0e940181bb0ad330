/*
 * Turns pieces of text from exchange files into times, substrings and fields, and makes
 * placeholder items. Times are read by a small number reader that moves a cursor along the text.
 * The character cuts share one routine that converts a character count into a byte offset by
 * stepping over UTF-8 lead bytes. No state is kept here between calls.
 */
#include "model/ExchangeHelpers.h"

#include "framework/DummyProgressIndicator.h"
#include "framework/StringList.h"
#include "framework/TimeHelpers.h"
#include "interfaces/Exceptions.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

// Lets callers report progress without testing for nil first.
TRef<IProgressIndicator> ProgressOrSilent(const TRef<IProgressIndicator>& iProgressIndicator) {
  return iProgressIndicator ? iProgressIndicator : TRef<IProgressIndicator>(new TDummyProgressIndicator());
}

namespace {

// One or two digits at ioPos; false when there is none.
bool ReadNumber(std::string_view iText, size_t& ioPos, int& oValue, size_t iMaxDigits) {
  size_t digits = 0;
  int value = 0;
  // The digit limit also keeps the value small enough for an int. A digit beyond it stays unread,
  // so "123:00" stops before the 3, which the caller rejects as no separator.
  while (ioPos < iText.size() && digits < iMaxDigits && iText[ioPos] >= '0' && iText[ioPos] <= '9') {
    value = value * 10 + (iText[ioPos] - '0');
    ++ioPos;
    ++digits;
  }
  oValue = value;
  return digits > 0;
}

// Bytes of the UTF-8 sequence starting with iLead (1 for a stray byte).
size_t SequenceLength(unsigned char iLead) {
  if (iLead >= 0xF0 && iLead < 0xF8) return 4;
  if (iLead >= 0xE0) return 3;
  if (iLead >= 0xC0) return 2;
  return 1;
}

// The byte offset of character iIndex (from 0); the text's size when it has fewer.
size_t CharOffset(std::string_view iText, size_t iIndex) {
  size_t pos = 0;
  while (iIndex > 0 && pos < iText.size()) {
    pos += SequenceLength((unsigned char)iText[pos]);
    --iIndex;
  }
  // A sequence cut off at the end can carry pos past the text: a lone byte 0xE2 moves it to 3 in a
  // text of size 1. The cap keeps the callers' substr from throwing.
  return pos < iText.size() ? pos : iText.size();
}

}  // namespace

// Parts that are not given stay 0, so "7" is 07:00:00. oValue is written only on success.
bool TryStrToTimeOfDay(std::string_view iText, TDateTime& oValue) {
  std::string_view text = iText;
  while (!text.empty() && (unsigned char)text.front() <= ' ') text.remove_prefix(1);
  while (!text.empty() && (unsigned char)text.back() <= ' ') text.remove_suffix(1);
  size_t pos = 0;
  int parts[3] = {0, 0, 0};
  int count = 0;
  int milliSeconds = 0;
  while (true) {
    // A number must follow each separator, so an empty text and "12:" both fail here.
    if (!ReadNumber(text, pos, parts[count], 2)) return false;
    ++count;
    if (pos == text.size()) break;
    // The limit on count also keeps parts[count] inside its three elements.
    if (text[pos] == ':' && count < 3) {
      ++pos;
      continue;
    }
    if (text[pos] == '.' && count == 3) {
      // A decimal fraction of the second: ".5" is 500 ms.
      const size_t start = ++pos;
      if (!ReadNumber(text, pos, milliSeconds, 3) || pos != text.size()) return false;
      // Scales by the digits read, leading zeros included: ".05" reads 5 from two digits and
      // becomes 50 ms.
      for (size_t digits = pos - start; digits < 3; ++digits) milliSeconds *= 10;
      break;
    }
    return false;
  }
  TDateTime value = 0;
  if (!TryEncodeTime(parts[0], parts[1], parts[2], milliSeconds, value)) return false;
  oValue = value;
  return true;
}

TDateTime StrToTimeOfDay(std::string_view iText) {
  TDateTime value = 0;
  if (!TryStrToTimeOfDay(iText, value)) throw EConvertError("'" + std::string(iText) + "' is not a valid time");
  return value;
}

std::string CopyChars(std::string_view iText, size_t iStart, size_t iCount) {
  // Without this a start of 0 would wrap around to a huge offset in iStart - 1.
  if (iStart < 1) iStart = 1;
  const size_t begin = CharOffset(iText, iStart - 1);
  // Counts on from begin. For a one-byte letter, a two-byte letter and another one-byte letter,
  // start 2 and count 1 give begin 1 and end 3.
  const size_t end = begin + CharOffset(iText.substr(begin), iCount);
  return std::string(iText.substr(begin, end - begin));
}

std::string CopyCharsToEnd(std::string_view iText, size_t iStart) {
  if (iStart < 1) iStart = 1;
  return std::string(iText.substr(CharOffset(iText, iStart - 1)));
}

std::vector<std::string> SplitCommaFields(std::string_view iText) {
  // The list's reader would stand still at a NUL.
  const size_t end = iText.find('\0');
  TStringList fields;
  fields.SetCommaText(iText.substr(0, end));
  std::vector<std::string> result;
  result.reserve(size_t(fields.Count()));
  for (int32_t i = 0; i < fields.Count(); ++i) result.push_back(fields.Get(i));
  return result;
}

TRef<IPlaylistItem> CreateExchangeDummyItem(const TRef<IInstanceData>& iInstance, const std::string& iTitle,
                                            const std::string& iArtist) {
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "Dummy");
  if (!item) throw EMessage("Invalid PlaylistItem Class: Dummy");
  item->SetTitle(iTitle);
  item->SetArtist(iArtist);
  return item;
}

std::string InvalidLineMessage(const std::string& iFilename, int32_t iLineNumber, const std::string& iReason) {
  return iFilename + ", line " + std::to_string(iLineNumber) + ": " + iReason;
}

}  // namespace tessaron
