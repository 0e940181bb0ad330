/*
 * Converts and compares text for the rest of the program: numbers, code pages, letter case, hex,
 * digests, colours and fader levels. UTF-8 is the working form in between, and the small helpers
 * (one code point in, one code point out) carry the hand-written conversions, while ICU handles
 * other code pages, case mapping beyond ASCII and locale-aware ordering. Bytes read from outside
 * go through DecodeText, which picks an encoding that EncodeText can later write back. Parsers
 * report failure through a bool, and their public wrappers turn that into a default, a zero or an
 * EConvertError. The collator and the GUID generator are kept per thread and built on first use.
 */
#include "framework/TextHelpers.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "framework/Utf8Append.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only, so a line break at either end remains and makes the number parser
// refuse the text. The result points into the caller's memory.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Integer text: leading blanks, optional sign, "$"/"0x" hexadecimal or decimal.
// Hexadecimal takes up to iHexDigits digits and wraps into the signed type, as
// colour values written as $FFFFFFFF expect.
bool ParseInteger(std::string_view iText, int iHexDigits, int64_t iMin, int64_t iMax, int64_t& oValue) {
  std::string_view s = iText;
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  // The sign is taken before the prefix, so "-$10" gives -16 while "$-10" fails at the hex digits.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  bool hex = false;
  if (s.front() == '$') {
    hex = true;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    s.remove_prefix(2);
  }
  // A bare "$" or "0x" has no digits and is refused, just like a bare sign above.
  if (s.empty()) return false;
  if (hex) {
    uint64_t v = 0;
    int digits = 0;
    for (char c : s) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      v = (v << 4) | uint64_t(d);
      // Leading zeros do not count towards the limit, because counting starts once v is non-zero:
      // with a limit of 8, "$00000000FF" is still 255. The limit also keeps the shift above from
      // pushing significant bits out of v.
      if (v != 0 && ++digits > iHexDigits) return false;
    }
    int64_t signedValue;
    // With up to 8 digits the value is read as a 32-bit pattern and sign-extended, so "$FFFFFFFF"
    // gives -1; with 16 digits allowed the same text gives 4294967295. iMin and iMax apply to
    // decimal text only.
    if (iHexDigits <= 8)
      signedValue = int64_t(int32_t(uint32_t(v)));
    else
      signedValue = int64_t(v);
    // The negation is done on unsigned values because negating the smallest int64_t directly would
    // be undefined.
    oValue = negative ? int64_t(0 - uint64_t(signedValue)) : signedValue;
    return true;
  }
  // Decimal: accumulate as a negative number so that the minimum fits.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    // Tests for overflow before multiplying. The division rounds towards zero, so at v =
    // -922337203685477580 a next digit of 8 still fits and lands exactly on the minimum, while a 9
    // is refused.
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so "9223372036854775808" without a minus sign is
    // refused before the negation can overflow.
    if (v == std::numeric_limits<int64_t>::min()) return false;
    v = -v;
  }
  if (v < iMin || v > iMax) return false;
  oValue = v;
  return true;
}

// Checks the whole shape of the number by hand and leaves only the conversion to from_chars, which
// by itself would also accept words such as "inf" and "nan". oValue is written only on success.
bool TryFloatAnySep(std::string_view iText, double& oValue) {
  std::string_view t = TrimBlanks(iText);
  std::string s;
  s.reserve(t.size());
  // A comma counts as the decimal point, not as a thousands separator: "1,5" is 1.5, but "1,234.5"
  // becomes "1.234.5" and fails at the second point.
  for (char c : t) s += c == ',' ? '.' : c;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // The number proper starts after the sign, since from_chars does not accept a leading "+"; the
  // sign is applied to the result at the end.
  const size_t start = i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point are enough, so "5." and ".5" pass while "." and an empty
  // text do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  double v = 0;
  auto r = std::from_chars(s.data() + start, s.data() + s.size(), v);
  // Also catches values outside the range of a double, such as "1e999", which have a valid shape.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    // from_chars refuses a lone "." before the digits end ("5." is fine, ".5" too).
    return false;
  }
  oValue = negative ? -v : v;
  return true;
}

// Windows-1252 bytes 0x80-0x9F; the five undefined ones map to the C1
// control of the same number, so that no byte is lost.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Appends one code point as one to four bytes: the lead byte tells the length and each following
// byte carries six bits. U+20AC becomes E2 82 AC. The value is not checked, so callers must
// replace surrogates and keep to U+10FFFF or below beforehand.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

namespace {

// Length of the valid UTF-8 sequence at iPos and its code point; 0 when invalid.
size_t Utf8SequenceAt(std::string_view s, size_t iPos, uint32_t& oCodePoint) {
  const unsigned char c = (unsigned char)s[iPos];
  if (c < 0x80) {
    oCodePoint = c;
    return 1;
  }
  size_t len;
  uint32_t cp;
  uint32_t min;
  // The lead byte fixes the length and the smallest code point that needs this length; min serves
  // to refuse overlong forms, for example C0 80, which would decode to 0.
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this test must come before the loop that
  // reads the following bytes.
  if (iPos + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char d = (unsigned char)s[iPos + k];
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses overlong forms, values beyond Unicode and the surrogate range, which belongs to UTF-16
  // only.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  oCodePoint = cp;
  return len;
}

// Cannot fail: bytes outside 0x80-0x9F have the same number as their code point, and the table
// covers the rest. Byte 0x80 gives U+20AC, byte 0xE9 gives U+00E9.
std::string Cp1252ToUtf8(std::string_view iBytes) {
  std::string out;
  out.reserve(iBytes.size() + iBytes.size() / 4);
  for (char ch : iBytes) {
    const unsigned char c = (unsigned char)ch;
    if (c >= 0x80 && c <= 0x9F)
      AppendUtf8(out, kCp1252High[c - 0x80]);
    else
      AppendUtf8(out, c);
  }
  return out;
}

// Lossy where the code page has no counterpart: such a character becomes a single "?", and so does
// each byte that does not belong to a valid sequence.
std::string Utf8ToCp1252(std::string_view iText) {
  std::string out;
  out.reserve(iText.size());
  for (size_t i = 0; i < iText.size();) {
    uint32_t cp;
    size_t len = Utf8SequenceAt(iText, i, cp);
    if (len == 0) {
      out += '?';
      ++i;
      continue;
    }
    i += len;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += char(cp);
      continue;
    }
    char mapped = '?';
    // A search from the table's code point back to its byte: U+20AC is found at index 0 and gives
    // 0x80. The "?" stays when nothing matches.
    for (int k = 0; k < 32; ++k)
      if (kCp1252High[k] == cp) {
        mapped = char(0x80 + k);
        break;
      }
    out += mapped;
  }
  return out;
}

// Invalid sequences become U+FFFD.
std::string SanitizeUtf8(std::string_view iText) {
  std::string out;
  out.reserve(iText.size());
  for (size_t i = 0; i < iText.size();) {
    uint32_t cp;
    const size_t len = Utf8SequenceAt(iText, i, cp);
    if (len == 0) {
      // One replacement for each bad byte, not for each broken sequence: E2 82 at the end of a
      // text gives two U+FFFD.
      AppendUtf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(iText.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Expects the bytes without a byte order mark; DecodeText removes it and passes the byte order.
std::string Utf16ToUtf8(std::string_view iBytes, bool iBigEndian) {
  std::string out;
  out.reserve(iBytes.size());
  const size_t units = iBytes.size() / 2;
  auto unit = [&](size_t k) -> uint32_t {
    const unsigned char a = (unsigned char)iBytes[2 * k], b = (unsigned char)iBytes[2 * k + 1];
    return iBigEndian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const uint32_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
        // extra ++k skips the low half, which would otherwise be read again as a lone surrogate.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    // A surrogate without its partner must not reach AppendUtf8, which would write it as invalid
    // UTF-8.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  // An odd last byte is half a unit; it is shown as U+FFFD rather than dropped silently.
  if (iBytes.size() % 2) AppendUtf8(out, 0xFFFD);
  return out;
}

// Writes no byte order mark; EncodeText puts it in front. Invalid input bytes become U+FFFD one by
// one.
std::string Utf8ToUtf16(std::string_view iText, bool iBigEndian) {
  std::string out;
  out.reserve(iText.size() * 2);
  auto put = [&](uint32_t u) {
    const char hi = char(u >> 8), lo = char(u & 0xFF);
    if (iBigEndian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  };
  for (size_t i = 0; i < iText.size();) {
    uint32_t cp;
    size_t len = Utf8SequenceAt(iText, i, cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      // Splits the code point into 10 + 10 bits: U+1F600 leaves 0xF600, whose upper part 0x3D
      // gives D83D and whose lower part 0x200 gives DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// ICU converter names for a Windows code page, best first.
std::vector<std::string> ConverterNames(int iCodePage) {
  std::vector<std::string> names;
  char buf[32];
  // The last digit is the part number: 28592 gives "ISO-8859-2".
  if (iCodePage >= 28591 && iCodePage <= 28599) {
    std::snprintf(buf, sizeof buf, "ISO-8859-%d", iCodePage - 28590);
    names.push_back(buf);
  }
  switch (iCodePage) {
    case 20127: names.push_back("US-ASCII"); break;
    case 28603: names.push_back("ISO-8859-13"); break;
    case 28605: names.push_back("ISO-8859-15"); break;
    case 20866: names.push_back("KOI8-R"); break;
    case 21866: names.push_back("KOI8-U"); break;
    case 1200: names.push_back("UTF-16LE"); break;
    case 1201: names.push_back("UTF-16BE"); break;
    case 932: names.push_back("Shift_JIS"); break;
    default: break;
  }
  // These general spellings are added for each page, after any specific name, so page 1250 is
  // tried as "windows-1250", "cp1250" and "ibm-1250".
  std::snprintf(buf, sizeof buf, "windows-%d", iCodePage);
  names.push_back(buf);
  std::snprintf(buf, sizeof buf, "cp%d", iCodePage);
  names.push_back(buf);
  std::snprintf(buf, sizeof buf, "ibm-%d", iCodePage);
  names.push_back(buf);
  return names;
}

// Lets unique_ptr close the converter on each way out, including when a conversion throws.
struct TConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using TConverter = std::unique_ptr<UConverter, TConverterCloser>;

// Takes the first name that ICU knows. Never returns an empty pointer: a page of 0 or less, or one
// with no known name, ends in EConvertError.
TConverter OpenConverter(int iCodePage) {
  if (iCodePage > 0)
    for (const std::string& name : ConverterNames(iCodePage)) {
      // A fresh status for each name, because ICU functions do nothing when they are handed a
      // status that already holds a failure.
      UErrorCode status = U_ZERO_ERROR;
      UConverter* c = ucnv_open(name.c_str(), &status);
      if (U_SUCCESS(status) && c) return TConverter(c);
    }
  throw EConvertError("Unknown code page " + std::to_string(iCodePage));
}

// Invalid UTF-8 becomes U+FFFD here, so the ICU paths below do not fail on malformed text.
icu::UnicodeString ToUnicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

std::string ToUtf8(const icu::UnicodeString& s) {
  std::string r;
  s.toUTF8String(r);
  return r;
}

// The collator of the user's locale, one per thread; case differences are
// ignored (secondary strength), accents are not.
icu::Collator* ThreadCollator() {
  // Runs once per thread, so a default locale changed later has no effect on threads that have
  // already compared something. A failed creation is kept as null, which CompareText handles.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale (no LANG set) collates in code-point order, upper case
    // first; the root order is the sensible one there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getVariant(), "POSIX") == 0) locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) c.reset();
    if (c) c->setStrength(icu::Collator::SECONDARY);
    return c;
  }();
  return collator.get();
}

// System colours: the classic Windows defaults, $00BBGGRR, by index.
constexpr TColor kSystemColors[31] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xD77800, 0xF0F0F0};

// --- MD5 (RFC 1321) -----------------------------------------------------------

class TMD5 {
 public:
  // Gathers bytes into blocks of 64 and hashes each as soon as it is full, so the text may come in
  // pieces of any length. Between calls fBufferLength stays below 64.
  void Update(const uint8_t* iData, size_t iLength) {
    for (size_t i = 0; i < iLength; ++i) {
      fBuffer[fBufferLength++] = iData[i];
      if (fBufferLength == 64) {
        Transform(fBuffer);
        fBufferLength = 0;
      }
    }
    fTotal += iLength;
  }
  // May be called only once per object, as the padding goes through Update and changes the state
  // for good.
  std::array<uint8_t, 16> Final() {
    // Must be read before padding, since Update counts the padding bytes into fTotal as well.
    const uint64_t bits = fTotal * 8;
    const uint8_t pad = 0x80;
    // Padding is one 0x80 and then zeros up to byte 56, leaving 8 bytes for the length. A 3-byte
    // text takes 52 zeros and stays in one block; with 60 bytes pending the zeros run through into
    // a second block.
    Update(&pad, 1);
    const uint8_t zero = 0;
    while (fBufferLength != 56) Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
    // Fills the block to exactly 64 bytes, which triggers the last Transform; the digest can only
    // be read after this.
    Update(length, 8);
    std::array<uint8_t, 16> digest;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) digest[i * 4 + k] = uint8_t(fState[i] >> (8 * k));
    return digest;
  }

 private:
  // c must lie between 1 and 31, because a shift by 32 is undefined; the shifts in the table run
  // from 4 to 23.
  static uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
  void Transform(const uint8_t* iBlock) {
    static constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // The 64 constants are computed on first use as the whole part of |sin(i + 1)| * 2^32, with
    // the angle in radians.
    static const std::array<uint32_t, 64> kSine = [] {
      std::array<uint32_t, 64> t{};
      for (int i = 0; i < 64; ++i) t[i] = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
      return t;
    }();
    uint32_t m[16];
    // Puts the words together byte by byte, lowest first, so the result does not depend on the
    // byte order of the machine.
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(iBlock[i * 4]) | uint32_t(iBlock[i * 4 + 1]) << 8 | uint32_t(iBlock[i * 4 + 2]) << 16 |
             uint32_t(iBlock[i * 4 + 3]) << 24;
    uint32_t a = fState[0], b = fState[1], c = fState[2], d = fState[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      // g picks the message word of the step. The four formulas visit the 16 words in a different
      // order in each round: step 16 takes word 1, step 17 word 6.
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const uint32_t temp = d;
      d = c;
      c = b;
      // b is still the old value here, already copied into c; moving this line up would lose it.
      // The sums are meant to wrap at 32 bits.
      b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
      a = temp;
    }
    // Adds the block's result to the state instead of replacing it, which chains each block to
    // those before it.
    fState[0] += a;
    fState[1] += b;
    fState[2] += c;
    fState[3] += d;
  }

  uint32_t fState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint8_t fBuffer[64];
  size_t fBufferLength = 0;
  uint64_t fTotal = 0;
};

}  // namespace

// Gives -1 for a character that is no hex digit, so callers must test the sign before using the
// value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Removes bytes up to and including the space, so tabs, line breaks and NULs go too. The cast
// matters: as plain signed chars, the bytes of non-ASCII letters would be negative and get cut
// off. The result points into the caller's memory.
std::string_view TrimView(std::string_view iText) {
  while (!iText.empty() && static_cast<unsigned char>(iText.front()) <= ' ') iText.remove_prefix(1);
  while (!iText.empty() && static_cast<unsigned char>(iText.back()) <= ' ') iText.remove_suffix(1);
  return iText;
}

std::string Trim(std::string_view iText) { return std::string(TrimView(iText)); }

namespace {

// Multiplying a byte by this repeats it in all eight places: 0x0A becomes 0x0A0A0A0A0A0A0A0A.
constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Reads through memcpy because the address need not be aligned. Eight bytes must be available at
// iBytes.
uint64_t LoadWord(const char* iBytes) noexcept {
  uint64_t word;
  std::memcpy(&word, iBytes, sizeof word);
  return word;
}

// The high bit of each byte of iWord that is zero (and maybe of bytes above
// such a one: only the lowest marked byte is exact).
uint64_t ZeroBytes(uint64_t iWord) noexcept { return (iWord - kEveryByte) & ~iWord & kHighBits; }

}  // namespace

// Returns the size of the text when there is no line break from iFrom on; an iFrom at or past the
// end gives the same, so callers can pass i + 1 freely.
size_t FindLineBreak(std::string_view iText, size_t iFrom) {
  const char* const data = iText.data();
  const size_t size = iText.size();
  size_t i = iFrom;
  for (; i + 8 <= size; i += 8) {
    const uint64_t word = LoadWord(data + i);
    // The XOR turns a matching byte into zero. The word test only tells that a break is somewhere
    // in these eight bytes; the loop below finds the exact place, so neither byte order nor
    // inexact marks matter.
    if (ZeroBytes(word ^ ('\n' * kEveryByte)) | ZeroBytes(word ^ ('\r' * kEveryByte))) break;
  }
  for (; i < size; ++i)
    if (data[i] == '\n' || data[i] == '\r') return i;
  return size;
}

// A break ends a line rather than separating two: "a\n\nb\n" gives "a", "" and "b", with no empty
// line at the end, and an empty text gives no lines. The views stay valid only as long as the
// memory behind iText.
std::vector<std::string_view> SplitLineViews(std::string_view iText) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = FindLineBreak(iText); i < iText.size(); i = FindLineBreak(iText, i + 1)) {
    lines.push_back(iText.substr(start, i - start));
    // Takes "\r\n" as one break; without the step the "\n" would add an empty line.
    if (iText[i] == '\r' && i + 1 < iText.size() && iText[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < iText.size()) lines.push_back(iText.substr(start));
  return lines;
}

// --- flags -------------------------------------------------------------------

std::string OnOffToStr(bool iValue) { return iValue ? "on" : "off"; }
std::string TrueFalseToStr(bool iValue) { return iValue ? "true" : "false"; }

// The comparison is exact, including case and blanks; a text that is not listed here, an empty one
// too, gives iDefault.
bool ParseOnOff(std::string_view iText, bool iDefault) {
  if (iText == "on" || iText == "1" || iText == "true") return true;
  if (iText == "off") return false;
  return iDefault;
}

// --- numbers -----------------------------------------------------------------

int32_t StrToIntOrDefault(std::string_view iText, int32_t iDefault) {
  int64_t v;
  if (!ParseInteger(iText, 8, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
    return iDefault;
  // The cast keeps the 32-bit pattern: decimal text was held to the int32_t range, and "$FFFFFFFF"
  // arrives as -1.
  return int32_t(v);
}

int64_t StrToInt64OrZero(std::string_view iText) {
  int64_t v;
  if (!ParseInteger(iText, 16, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), v))
    return 0;
  return v;
}

double StrToFloatAnySep(std::string_view iText) {
  double v;
  if (!TryFloatAnySep(iText, v)) throw EConvertError("'" + std::string(iText) + "' is not a valid floating point value");
  return v;
}

double StrToFloatAnySepDef(std::string_view iText, double iDefault) {
  double v;
  return TryFloatAnySep(iText, v) ? v : iDefault;
}

// iPrecision counts significant digits, not decimals: 1234567 with 3 gives "1.23e+06". The decimal
// point is "." whatever the locale. A result too long for the buffer gives "0".
std::string FloatToStrInvariant(double iValue, int iPrecision) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::general, iPrecision);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string IntToStrZeroPad(int iWidth, int64_t iValue) {
  char buf[64];
  // The width is capped at 40 to stay within the buffer. It includes the sign, so -42 at width 5
  // gives "-0042"; longer numbers are not cut.
  std::snprintf(buf, sizeof buf, "%0*lld", std::clamp(iWidth, 0, 40), static_cast<long long>(iValue));
  return buf;
}

// Negative values appear as their two's complement pattern: -1 gives sixteen F.
std::string IntToHex64(int64_t iValue) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(iValue));
  return buf;
}

// Two digits per byte with a space between bytes and none at the ends: "AB" gives "41 42".
std::string AnsiToHexText(std::string_view iText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(iText.size() * 3);
  for (size_t i = 0; i < iText.size(); ++i) {
    if (i) out += ' ';
    const unsigned char c = (unsigned char)iText[i];
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string BytesToHexText(const std::vector<uint8_t>& iBytes) {
  return AnsiToHexText(std::string_view(reinterpret_cast<const char*>(iBytes.data()), iBytes.size()));
}

std::vector<uint8_t> AnsiToBytes(std::string_view iText) { return std::vector<uint8_t>(iText.begin(), iText.end()); }

std::string BytesToAnsi(const std::vector<uint8_t>& iBytes) { return std::string(iBytes.begin(), iBytes.end()); }

// --- code pages ----------------------------------------------------------------

std::string UnicodeToCodePage(std::string_view iText, int iCodePage) {
  if (iCodePage == 65001) return SanitizeUtf8(iText);
  if (iCodePage == 1252) return Utf8ToCp1252(iText);
  TConverter conv = OpenConverter(iCodePage);
  UErrorCode status = U_ZERO_ERROR;
  // Characters the page lacks should come out as "?". A converter may refuse a one-byte
  // substitute; the status is reset afterwards so that this does not block the conversion itself.
  ucnv_setSubstChars(conv.get(), "?", 1, &status);
  status = U_ZERO_ERROR;
  const icu::UnicodeString u = ToUnicode(iText);
  // Four bytes for each UTF-16 unit plus some room for short texts. Should that not be enough, ICU
  // reports an overflow and the call throws instead of returning cut text.
  std::string out(size_t(u.length()) * 4 + 16, '\0');
  const int32_t n =
      ucnv_fromUChars(conv.get(), out.data(), int32_t(out.size()), u.getBuffer(), u.length(), &status);
  if (U_FAILURE(status)) throw EConvertError("Text cannot be converted to code page " + std::to_string(iCodePage));
  out.resize(size_t(n));
  return out;
}

// The counterpart of UnicodeToCodePage, with the same two pages handled without ICU. The result is
// valid UTF-8 on each path.
std::string CodePageToUnicode(std::string_view iBytes, int iCodePage) {
  if (iCodePage == 65001) return SanitizeUtf8(iBytes);
  if (iCodePage == 1252) return Cp1252ToUtf8(iBytes);
  TConverter conv = OpenConverter(iCodePage);
  UErrorCode status = U_ZERO_ERROR;
  std::u16string buf(iBytes.size() * 2 + 16, u'\0');
  const int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(buf.data()), int32_t(buf.size()),
                                  iBytes.data(), int32_t(iBytes.size()), &status);
  if (U_FAILURE(status)) throw EConvertError("Text cannot be converted from code page " + std::to_string(iCodePage));
  return ToUtf8(icu::UnicodeString(reinterpret_cast<const UChar*>(buf.data()), n));
}

bool IsValidUtf8(std::string_view iText) {
  for (size_t i = 0; i < iText.size();) {
    // Runs of ASCII, the most of most texts, eight bytes at a time.
    while (i + 8 <= iText.size() && (LoadWord(iText.data() + i) & kHighBits) == 0) i += 8;
    // The run above may end exactly at the end of the text, where Utf8SequenceAt must not be
    // called.
    if (i >= iText.size()) break;
    uint32_t cp;
    const size_t len = Utf8SequenceAt(iText, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The order of the tests decides: a byte order mark wins, then valid UTF-8, and Windows-1252 takes
// what is left because it accepts any bytes. Plain ASCII and empty input therefore count as Utf8,
// while a lone E9 byte is read as Windows-1252. The mark is not part of the returned text, and
// oEncoding may be null.
std::string DecodeText(std::string_view iBytes, TTextEncoding* oEncoding) {
  TTextEncoding encoding;
  std::string text;
  if (iBytes.size() >= 3 && iBytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = TTextEncoding::Utf8Bom;
    text = SanitizeUtf8(iBytes.substr(3));
  } else if (iBytes.size() >= 2 && iBytes.substr(0, 2) == "\xFF\xFE") {
    encoding = TTextEncoding::Utf16LE;
    text = Utf16ToUtf8(iBytes.substr(2), false);
  } else if (iBytes.size() >= 2 && iBytes.substr(0, 2) == "\xFE\xFF") {
    encoding = TTextEncoding::Utf16BE;
    text = Utf16ToUtf8(iBytes.substr(2), true);
  } else if (IsValidUtf8(iBytes)) {
    encoding = TTextEncoding::Utf8;
    text = std::string(iBytes);
  } else {
    encoding = TTextEncoding::Windows1252;
    text = Cp1252ToUtf8(iBytes);
  }
  if (oEncoding) *oEncoding = encoding;
  return text;
}

// Puts back the mark that DecodeText removed. The UTF-8 forms copy the text unchanged, the UTF-16
// forms replace invalid bytes, and Windows-1252 loses characters it does not have.
std::string EncodeText(std::string_view iText, TTextEncoding iEncoding) {
  switch (iEncoding) {
    case TTextEncoding::Utf8: return std::string(iText);
    case TTextEncoding::Utf8Bom: return "\xEF\xBB\xBF" + std::string(iText);
    case TTextEncoding::Utf16LE: return "\xFF\xFE" + Utf8ToUtf16(iText, false);
    case TTextEncoding::Utf16BE: return "\xFE\xFF" + Utf8ToUtf16(iText, true);
    case TTextEncoding::Windows1252: return Utf8ToCp1252(iText);
  }
  return std::string(iText);
}

// --- case --------------------------------------------------------------------------

std::string FoldCase(std::string_view iText) { return ToUtf8(ToUnicode(iText).foldCase()); }

namespace {

bool IsAscii(std::string_view iText) {
  for (unsigned char c : iText)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

// Most texts cased are extensions, keys and names of plain ASCII, whose
// letters the root locale maps one to one: they need no conversion.
std::string UpperCase(std::string_view iText) {
  if (IsAscii(iText)) {
    std::string text(iText);
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    return text;
  }
  // The root locale keeps results the same on each machine; under a Turkish locale "i" would not
  // become "I".
  return ToUtf8(ToUnicode(iText).toUpper(icu::Locale::getRoot()));
}

std::string LowerCase(std::string_view iText) {
  if (IsAscii(iText)) {
    std::string text(iText);
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return text;
  }
  return ToUtf8(ToUnicode(iText).toLower(icu::Locale::getRoot()));
}

bool SameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto ascii = [](std::string_view s) {
    for (unsigned char c : s)
      if (c >= 0x80) return false;
    return true;
  };
  // Comparing sizes first is valid for ASCII only, since full folding can change the length: "ß"
  // folds to "ss".
  if (ascii(a) && ascii(b)) {
    // Folding ASCII is lowering its letters.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = char(x + 32);
      if (y >= 'A' && y <= 'Z') y = char(y + 32);
      if (x != y) return false;
    }
    return true;
  }
  return ToUnicode(a).caseCompare(ToUnicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

// Returns -1, 0 or 1 for sorting. The result is 0 exactly when the two texts fold to the same
// thing, whatever the collator thinks of them.
int CompareText(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const icu::UnicodeString ua = ToUnicode(a), ub = ToUnicode(b);
  if (ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0) return 0;
  if (icu::Collator* collator = ThreadCollator()) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compare(ua, ub, status);
    // A collator result of "equal" is not taken as the answer, because different texts would then
    // count as duplicates in a sorted list; these go on to the code unit comparison.
    if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
  }
  // Equal to the collator but not by folding: order by the folded code
  // units, so that the order stays total.
  const int r = ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
  // r cannot be 0 here, as texts that fold alike have already returned.
  return r < 0 ? -1 : 1;
}

// --- encodings and digests --------------------------------------------------------

std::string PercentEncode(std::string_view iText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(iText.size() * 3);
  for (char ch : iText) {
    const unsigned char c = (unsigned char)ch;
    // Only these characters stay as they are; other bytes are escaped one by one, so a space gives
    // "%20" and "é" gives "%C3%A9".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool TextsEqualInConstantTime(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at, whatever the shorter holds.
  const size_t length = a.size() > b.size() ? a.size() : b.size();
  // The difference in length has to be noted separately: the shorter text is filled with zeros
  // below, so "a" and "a" followed by a NUL would otherwise be equal.
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < length; ++i) {
    const unsigned x = i < a.size() ? (unsigned char)a[i] : 0u;
    const unsigned y = i < b.size() ? (unsigned char)b[i] : 0u;
    // Differences are only collected, never acted on inside the loop, so the running time does not
    // show where the texts first differ.
    difference |= x ^ y;
  }
  // Keeps the compiler from ending the loop early.
  volatile unsigned result = difference;
  return result == 0;
}

TColor ColorToRGB(TColor iColor) {
  const uint32_t u = uint32_t(iColor);
  // A top byte of FF marks a system colour with its index in the lowest byte: $FF000005 gives
  // entry 5, $FFFFFF. An index past the table gives black; other colours pass unchanged.
  if ((u & 0xFF000000u) == 0xFF000000u) {
    const uint32_t index = u & 0xFFu;
    return index < std::size(kSystemColors) ? kSystemColors[index] : 0;
  }
  return iColor;
}

std::string ColorToHTML(TColor iColor) {
  const uint32_t rgb = uint32_t(ColorToRGB(iColor));
  char buf[8];
  // Red sits in the lowest byte of a TColor but comes first in HTML: $D77800 gives "#0078D7".
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
  return buf;
}

// The reverse of ColorToHTML; text without "#" is read as an integer, such as "$00D77800". Short
// forms like "#FFF" give iDefault, and characters after the sixth digit are ignored.
TColor HTMLToColor(std::string_view iText, TColor iDefault) {
  if (iText.empty() || iText[0] != '#') return StrToIntOrDefault(iText, iDefault);
  if (iText.size() < 7) return iDefault;
  int rgb[3];
  for (int k = 0; k < 3; ++k) {
    const int hi = HexDigit(iText[1 + 2 * k]), lo = HexDigit(iText[2 + 2 * k]);
    if (hi < 0 || lo < 0) return iDefault;
    rgb[k] = hi * 16 + lo;
  }
  return rgb[0] + rgb[1] * 256 + rgb[2] * 65536;
}

// Hashes the bytes as they are and gives 32 lower-case hex digits.
std::string MD5OfText(std::string_view iText) {
  TMD5 md5;
  md5.Update(reinterpret_cast<const uint8_t*>(iText.data()), iText.size());
  const auto digest = md5.Final();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string CreateGUIDString() {
  // Seeded once per thread from the system's random source, so threads need no lock and draw from
  // separate sequences.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  uint64_t hi = generator(), lo = generator();
  // A random (version 4, RFC 4122 variant) GUID.
  hi = (hi & ~0xF000ull) | 0x4000ull;
  // Sets the top two bits to 10, so the fourth group begins with 8, 9, A or B; the line above
  // makes the third group begin with 4.
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(hi >> 32), unsigned((hi >> 16) & 0xFFFF),
                unsigned(hi & 0xFFFF), unsigned(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

std::string GetArtistTitle(const std::string& iArtist, const std::string& iTitle) {
  return iArtist.empty() ? iTitle : iArtist + " - " + iTitle;
}

// --- decibels and the fader scale ---------------------------------------------------

float DecibelToLinear(float iDecibel) {
  // -999 stands for silence and gives exactly 0, matching what LinearToDecibel returns for a
  // factor of 0. Otherwise 20 dB is a factor of 10.
  if (iDecibel <= -999.0f) return 0.0f;
  return std::pow(10.0f, iDecibel / 20.0f);
}

float LinearToDecibel(float iFactor) {
  // Written as a negated test so that NaN gives -999 too, along with zero and negative factors.
  if (!(iFactor > 0.0f)) return -999.0f;
  return 20.0f * std::log10(iFactor);
}

float FaderPositionToDecibel(float iMaxGain, float iPosition) {
  float p = iPosition;
  // Stretches the position so that the top of the fader gives iMaxGain: with 10 the factor is
  // 1.25, and position 1 gives -20 + 0.75 / 0.5 * 20 = 10 dB. Without gain the top is 0 dB.
  if (iMaxGain > 0) p *= (iMaxGain + 20.0f) / 40.0f + 0.5f;
  if (p >= 0.5f) return -20.0f + (p - 0.5f) / 0.5f * 20.0f;
  if (p >= 0.3f) return -30.0f + (p - 0.3f) / 0.2f * 10.0f;
  if (p >= 0.15f) return -40.0f + (p - 0.15f) / 0.15f * 10.0f;
  if (p >= 0.03f) return -60.0f + (p - 0.03f) / 0.12f * 20.0f;
  return -200.0f + p / 0.03f * 140.0f;
}

// Inverts FaderPositionToDecibel piece by piece. Levels at or below -200 dB, the -999 for silence
// included, go to position 0; a level above the maximum gives a position above 1.
float DecibelToFaderPosition(float iMaxGain, float iDecibel) {
  const float db = iDecibel;
  float p;
  if (db <= -200.0f)
    p = 0.0f;
  else if (db <= -60.0f)
    p = (db + 200.0f) * 0.03f / 140.0f;
  else if (db <= -40.0f)
    p = 0.03f + (db + 60.0f) * 0.12f / 20.0f;
  else if (db <= -30.0f)
    p = 0.15f + (db + 40.0f) * 0.15f / 10.0f;
  else if (db <= -20.0f)
    p = 0.3f + (db + 30.0f) * 0.2f / 10.0f;
  else
    p = 0.5f + (db + 20.0f) * 0.5f / 20.0f;
  // Undoes the stretch last, after the pieces: at a maximum gain of 10, 0 dB gives 1 / 1.25 = 0.8.
  if (iMaxGain > 0) p /= (iMaxGain + 20.0f) / 40.0f + 0.5f;
  return p;
}

}  // namespace tessaron
