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

// iText without the blanks and control characters (up to " ") at both ends.
std::string Trim(std::string_view iText);
// The same as a view into iText.
std::string_view TrimView(std::string_view iText);
// The lines of a text as views into it: CR LF, CR and LF each end a line;
// a last line without a break counts, nothing after the last break adds none.
std::vector<std::string_view> SplitLineViews(std::string_view iText);
// The position of the first CR or LF of iText from iFrom on (iText.size()
// when there is none).  Eight bytes at a time: files of many lines are
// scanned for their breaks as they are read.
size_t FindLineBreak(std::string_view iText, size_t iFrom = 0);
// The value of a hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"); -1 for any other character.
int HexDigit(char c);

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
// Appends code point iCode as UTF-8 (one to four bytes).
void AppendUtf8(std::string& ioText, uint32_t iCode);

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

// Whether two texts are equal, in a time that depends on their lengths only,
// never on where they differ (passwords and their digests).
bool TextsEqualInConstantTime(std::string_view a, std::string_view b);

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

namespace detail {

// Hirschberg's divide and conquer: the longest common subsequence in linear
// memory (two rows of lengths), so two long lists that share little never
// need a table of their lengths' product.
template <class T>
class TLongestCommonSubsequence {
 public:
  TLongestCommonSubsequence(const std::vector<T>& iA, const std::vector<T>& iB, std::vector<T>& oResult)
      : fA(iA), fB(iB), fResult(oResult) {}

  // Appends the subsequence of iA[a0, a1) and iB[b0, b1) to the result.
  void Solve(size_t a0, size_t a1, size_t b0, size_t b1) {
    while (a0 < a1 && b0 < b1) {
      if (a1 - a0 == 1) {
        for (size_t j = b0; j < b1; ++j)
          if (fA[a0] == fB[j]) {
            fResult.push_back(fA[a0]);
            break;
          }
        return;
      }
      const size_t mid = a0 + (a1 - a0) / 2;
      Forward(a0, mid, b0, b1);
      Backward(mid, a1, b0, b1);
      const size_t m = b1 - b0;
      size_t split = 0;
      uint32_t best = 0;
      for (size_t k = 0; k <= m; ++k)
        if (fForward[k] + fBackward[m - k] > best || k == 0) {
          best = fForward[k] + fBackward[m - k];
          split = k;
        }
      Solve(a0, mid, b0, b0 + split);
      // The second half iteratively: the recursion depth stays logarithmic.
      a0 = mid;
      b0 += split;
    }
  }

 private:
  // fForward[k]: length for iA[a0, a1) and the first k entries of iB[b0, b1).
  void Forward(size_t a0, size_t a1, size_t b0, size_t b1) {
    const size_t m = b1 - b0;
    fForward.assign(m + 1, 0);
    for (size_t i = a0; i < a1; ++i) {
      uint32_t diagonal = 0;
      for (size_t k = 1; k <= m; ++k) {
        const uint32_t above = fForward[k];
        fForward[k] = fA[i] == fB[b0 + k - 1] ? diagonal + 1 : std::max(above, fForward[k - 1]);
        diagonal = above;
      }
    }
  }
  // fBackward[k]: length for iA[a0, a1) and the last k entries of iB[b0, b1).
  void Backward(size_t a0, size_t a1, size_t b0, size_t b1) {
    const size_t m = b1 - b0;
    fBackward.assign(m + 1, 0);
    for (size_t i = a1; i-- > a0;) {
      uint32_t diagonal = 0;
      for (size_t k = 1; k <= m; ++k) {
        const uint32_t above = fBackward[k];
        fBackward[k] = fA[i] == fB[b1 - k] ? diagonal + 1 : std::max(above, fBackward[k - 1]);
        diagonal = above;
      }
    }
  }

  const std::vector<T>& fA;
  const std::vector<T>& fB;
  std::vector<T>& fResult;
  std::vector<uint32_t> fForward, fBackward;
};

}  // namespace detail

// oResult = the longest common subsequence of iA and iB (entries compared
// with ==, for references that is identity): the common head, the common
// tail, and between them Hirschberg's algorithm on the middle parts (time
// of the middles' product, memory of their sum).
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
  oResult.insert(oResult.end(), iA.begin(), iA.begin() + head);
  detail::TLongestCommonSubsequence<T>(iA, iB, oResult).Solve(head, iA.size() - tail, head, iB.size() - tail);
  oResult.insert(oResult.end(), iA.end() - tail, iA.end());
}

}  // namespace tessaron
