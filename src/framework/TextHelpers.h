// Text and number helpers: flags, numbers from text, hexadecimal and percent
// encodings, colours, decibels and the fader scale, MD5 and GUID texts,
// case-insensitive comparison, code pages and the reading of 8-bit text.
//
// Floats are written with "." whatever the locale; readers accept "." and ",".
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/Graphics.h"
#include "interfaces/Interface.h"

namespace tessaron {

// --- flags -----------------------------------------------------------------

std::string OnOffToStr(bool iValue);      // "on" / "off"
std::string TrueFalseToStr(bool iValue);  // "true" / "false"
// True for "on", "1", "true"; false for "off"; iDefault otherwise (case-sensitive).
bool ParseOnOff(std::string_view iText, bool iDefault);
inline bool NormalizeBoolean(uint8_t iValue) { return iValue != 0; }

// --- numbers ---------------------------------------------------------------

// Decimal with optional sign, or hexadecimal after "$" or "0x"; leading blanks
// are skipped.  iDefault (0) on anything that is not such a number in range.
int32_t StrToIntOrDefault(std::string_view iText, int32_t iDefault);
int64_t StrToInt64OrZero(std::string_view iText);
// A float with "." or "," as the decimal separator (no thousands separators);
// surrounding blanks, a sign and an exponent are allowed.  EConvertError on failure.
double StrToFloatAnySep(std::string_view iText);
double StrToFloatAnySepDef(std::string_view iText, double iDefault);
// General format with up to iPrecision significant digits and ".": 0.5 gives
// "0.5", 0.1f widened gives "0.100000001490116".
std::string FloatToStrInvariant(double iValue, int iPrecision = 15);

// The decimal digits put behind "0"s until iWidth is reached; a negative
// value keeps its sign in front ("-005" for -5 and width 4).
std::string IntToStrZeroPad(int iWidth, int64_t iValue);
// 16 upper-case hexadecimal digits.
std::string IntToHex64(int64_t iValue);
// The bytes as two upper-case hexadecimal digits each, separated by blanks.
std::string AnsiToHexText(std::string_view iText);
std::string BytesToHexText(const std::vector<uint8_t>& iBytes);
std::vector<uint8_t> AnsiToBytes(std::string_view iText);
std::string BytesToAnsi(const std::vector<uint8_t>& iBytes);

// --- code pages and text reading --------------------------------------------

// UTF-8 text in the 8-bit (or multi-byte) Windows code page iCodePage (1252,
// 1251, 437, 850, 65001, ...); characters the code page lacks become "?".
// An unknown code page raises EConvertError.
std::string UnicodeToCodePage(std::string_view iText, int iCodePage);
// The reverse: bytes in iCodePage as UTF-8 text.
std::string CodePageToUnicode(std::string_view iBytes, int iCodePage);

// How a text file was encoded.
enum class TTextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows1252 };
// Reads "8-bit" text: a byte-order mark (UTF-8, UTF-16) decides; else valid
// UTF-8 is taken as it is; else the bytes are Windows-1252.  The BOM is not
// part of the result.
std::string DecodeText(std::string_view iBytes, TTextEncoding* oEncoding = nullptr);
// UTF-8 text in iEncoding (with its byte-order mark where it has one).
std::string EncodeText(std::string_view iText, TTextEncoding iEncoding);
bool IsValidUtf8(std::string_view iText);

// --- case ------------------------------------------------------------------

// Locale-aware order without regard to case: <0, 0, >0.  Texts equal by case
// folding compare 0.
int CompareText(std::string_view a, std::string_view b);
// Equal without regard to case (full Unicode case folding).
bool SameText(std::string_view a, std::string_view b);
std::string FoldCase(std::string_view iText);
std::string UpperCase(std::string_view iText);
std::string LowerCase(std::string_view iText);

// --- encodings and digests ---------------------------------------------------

// RFC 3986: the UTF-8 bytes of the text, letters, digits and "-", ".", "_",
// "~" unchanged, every other byte as "%" and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view iText);

// "#RRGGBB"; a system colour (negative) is replaced by its RGB value first.
std::string ColorToHTML(TColor iColor);
// "#RRGGBB" (characters after the seventh ignored), else an integer ("$"
// marks hexadecimal); iDefault on any failure.
TColor HTMLToColor(std::string_view iText, TColor iDefault);
// The RGB value of a system colour (0x80000000 + index), a plain colour unchanged.
TColor ColorToRGB(TColor iColor);

// Lower-case hexadecimal MD5 of the UTF-8 bytes (32 characters).
std::string MD5OfText(std::string_view iText);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a new random GUID.
std::string CreateGUIDString();
inline bool GUIDsEqual(const TGUID& a, const TGUID& b) { return a == b; }

// artist + " - " + title, or the title alone when the artist is empty.
std::string GetArtistTitle(const std::string& iArtist, const std::string& iTitle);

// --- decibels and the fader scale (32-bit floats) ---------------------------

// 10^(dB/20); 0 for -999 dB and below.
float DecibelToLinear(float iDecibel);
// 20 log10(factor); -999 for 0 (and for negative factors).
float LinearToDecibel(float iFactor);
// The fader travel 0..1 (above 1 not cut) and its dB scale; with iMaxGain > 0
// the top of the travel reads +iMaxGain dB.
float FaderPositionToDecibel(float iMaxGain, float iPosition);
float DecibelToFaderPosition(float iMaxGain, float iDecibel);

// --- longest common subsequence ----------------------------------------------

// oResult = the longest common subsequence of iA and iB (entries compared
// with ==, for references that is identity): the common head, the common
// tail, and between them the classic dynamic programme on the middle parts.
template <class T>
void LongestCommonSubsequence(const std::vector<T>& iA, const std::vector<T>& iB, std::vector<T>& oResult) {
  oResult.clear();
  if (iA.empty() || iB.empty()) return;
  size_t head = 0;
  while (head < iA.size() && head < iB.size() && iA[head] == iB[head]) ++head;
  size_t tail = 0;
  while (tail < iA.size() - head && tail < iB.size() - head &&
         iA[iA.size() - 1 - tail] == iB[iB.size() - 1 - tail])
    ++tail;
  const size_t n = iA.size() - head - tail;
  const size_t m = iB.size() - head - tail;
  // table[i][j]: length for the first i middle entries of A and j of B.
  std::vector<uint32_t> table((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return table[i * (m + 1) + j]; };
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j)
      at(i, j) = iA[head + i - 1] == iB[head + j - 1] ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
  std::vector<T> middle;
  middle.reserve(at(n, m));
  for (size_t i = n, j = m; i > 0 && j > 0;) {
    if (iA[head + i - 1] == iB[head + j - 1]) {
      middle.push_back(iA[head + i - 1]);
      --i;
      --j;
    } else if (at(i - 1, j) > at(i, j - 1)) {
      --i;
    } else {
      --j;
    }
  }
  oResult.reserve(head + middle.size() + tail);
  oResult.insert(oResult.end(), iA.begin(), iA.begin() + head);
  oResult.insert(oResult.end(), middle.rbegin(), middle.rend());
  oResult.insert(oResult.end(), iA.end() - tail, iA.end());
}

}  // namespace tessaron
