/*
 * Checks the helpers for text and values: flags, numbers, hex, percent encoding, colours, MD5,
 * GUIDs, decibels, the longest common subsequence, encodings, line splitting and case. Tables of
 * input and expected result cover the normal forms and the limits, and conversions with an inverse
 * are often run both ways. The common subsequence is also compared with a slow reference on random
 * lists. Fallback values such as 99 or -7 are chosen to differ from the valid results in the same
 * table, so a silent fallback cannot pass for a parsed value.
 */
#include "framework/TextHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/TessaronRegExpr.h"
#include "interfaces/Exceptions.h"

using namespace tessaron;

namespace {

TEST(Flags, OnOffAndTrueFalse) {
  EXPECT_EQ(OnOffToStr(true), "on");
  EXPECT_EQ(OnOffToStr(false), "off");
  EXPECT_EQ(TrueFalseToStr(true), "true");
  EXPECT_EQ(TrueFalseToStr(false), "false");
  // Accepted are "on", "1" and "true" for true and "off" for false, in lower case. Anything else,
  // "0" and "false" included, gives the default, so those two return true here.
  struct {
    const char* Text;
    bool Default;
    bool Expected;
  } cases[] = {{"on", false, true},  {"1", false, true},   {"true", false, true}, {"off", true, false},
               {"0", true, true},    {"false", true, true}, {"On", false, false}, {"TRUE", false, false},
               {"", true, true},     {"", false, false}};
  for (auto& c : cases) EXPECT_EQ(ParseOnOff(c.Text, c.Default), c.Expected) << c.Text << c.Default;
  EXPECT_TRUE(NormalizeBoolean(2));
  EXPECT_FALSE(NormalizeBoolean(0));
}

TEST(Numbers, FloatsWithEitherSeparator) {
  // Either a dot or a comma may separate the decimals, but a text with both is refused, so a
  // thousands separator cannot be mistaken for a decimal one. Blanks around the number are fine,
  // inside it they are not.
  struct {
    const char* Text;
    double Expected;
  } good[] = {{"0,5", 0.5},   {"0.5", 0.5}, {" 2.5 ", 2.5}, {"-1,25", -1.25}, {"+3", 3},
              {"1e3", 1000},  {"5.", 5},    {".5", 0.5},    {"1,5E-1", 0.15}};
  for (auto& c : good) {
    EXPECT_DOUBLE_EQ(StrToFloatAnySep(c.Text), c.Expected) << c.Text;
    EXPECT_DOUBLE_EQ(StrToFloatAnySepDef(c.Text, -7), c.Expected) << c.Text;
  }
  // "nan", "inf" and "0x10" are in the list because strtod would accept them.
  for (const char* bad : {"", "abc", "1.234,5", "1,234.5", "1 000", "e5", "1e", "nan", "inf", "--1", "0x10"}) {
    EXPECT_THROW(StrToFloatAnySep(bad), EConvertError) << bad;
    EXPECT_DOUBLE_EQ(StrToFloatAnySepDef(bad, -7), -7) << bad;
  }
}

TEST(Numbers, FloatToStrInvariant) {
  EXPECT_EQ(FloatToStrInvariant(0.5), "0.5");
  // The float 0.1 widened to double is 0.10000000149011612; the text is rounded to 15 significant
  // digits.
  EXPECT_EQ(FloatToStrInvariant(double(0.1f)), "0.100000001490116");
  EXPECT_EQ(FloatToStrInvariant(-12.0), "-12");
  EXPECT_DOUBLE_EQ(StrToFloatAnySep(FloatToStrInvariant(1e-7)), 1e-7);
}

TEST(Numbers, Integers) {
  // "$" and "0x" introduce hex. Hex digits fill the 32 bits, so $FFFFFFFF is -1, while nine digits
  // do not fit and give the default. A blank is allowed before the number but not after it.
  struct {
    const char* Text;
    int32_t Expected;
  } cases[] = {{"$10", 16},        {"0x1F", 31},         {"-12", -12},           {" 7", 7},
               {"+5", 5},          {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
               {"$FFFFFFFF", -1},  {"2147483648", 99},   {"12a", 99},           {"", 99},
               {"7 ", 99},         {"$", 99},            {"$123456789", 99},    {"1.5", 99}};
  for (auto& c : cases) EXPECT_EQ(StrToIntOrDefault(c.Text, 99), c.Expected) << c.Text;
  EXPECT_EQ(StrToInt64OrZero("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64OrZero("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64OrZero("9223372036854775808"), 0);
  EXPECT_EQ(StrToInt64OrZero("x"), 0);
  // Ten hex digits fit into 64 bits with the sign bit clear, so the result is positive, unlike the
  // 32-bit case above.
  EXPECT_EQ(StrToInt64OrZero("$FFFFFFFFFF"), 0xFFFFFFFFFFll);
}

TEST(Numbers, PaddingAndHex) {
  EXPECT_EQ(IntToStrZeroPad(8, 42), "00000042");
  EXPECT_EQ(IntToStrZeroPad(2, 12345), "12345");
  // The sign counts towards the width: four places for -5 are "-005". A number longer than the
  // width is never cut.
  EXPECT_EQ(IntToStrZeroPad(4, -5), "-005");
  EXPECT_EQ(IntToStrZeroPad(0, 0), "0");
  EXPECT_EQ(IntToHex64(255), "00000000000000FF");
  EXPECT_EQ(IntToHex64(-1), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(AnsiToHexText(std::string("AB\x01\xFF", 4)), "41 42 01 FF");
  EXPECT_EQ(AnsiToHexText(""), "");
  EXPECT_EQ(BytesToHexText({0x00, 0xAB}), "00 AB");
  // The explicit length keeps the NUL in the text; both conversions must carry it through.
  EXPECT_EQ(BytesToAnsi(AnsiToBytes(std::string("a\0b", 3))), std::string("a\0b", 3));
}

// Letters, digits and "-_.~" stay as they are; other characters are encoded byte by byte from
// their UTF-8 form, so "€" becomes three groups.
TEST(PercentEncode, Utf8BytesAsRfc3986Says) {
  struct {
    const char* Text;
    const char* Expected;
  } cases[] = {{"abc-_.~XYZ019", "abc-_.~XYZ019"},
               {" ", "%20"},
               {"é", "%C3%A9"},
               {"€", "%E2%82%AC"},
               {"\xF0\x9D\x84\x9E", "%F0%9D%84%9E"},
               {"a/b?c=d&e#f+g%", "a%2Fb%3Fc%3Dd%26e%23f%2Bg%25"},
               {"\x7F", "%7F"},
               {"", ""}};
  for (auto& c : cases) EXPECT_EQ(PercentEncode(c.Text), c.Expected) << c.Text;
}

TEST(Colors, HtmlForm) {
  // A TColor keeps red in the low byte and blue in the third, the reverse of HTML. 0x4080FF is red
  // FF, green 80, blue 40, hence #FF8040.
  EXPECT_EQ(ColorToHTML(0x0000FF), "#FF0000");  // red in the low byte
  EXPECT_EQ(ColorToHTML(0x4080FF), "#FF8040");
  EXPECT_EQ(ColorToHTML(int32_t(0xFF000005)), "#FFFFFF");  // the system's window colour
  EXPECT_EQ(ColorToHTML(int32_t(0xFF00000F)), "#F0F0F0");  // button face
  // After "#" the first six hex digits count and further ones are ignored; fewer digits or wrong
  // ones give the default. Without "#" the text is read as an integer, decimal or with "$".
  struct {
    const char* Text;
    TColor Expected;
  } cases[] = {{"#0000FF", 0xFF0000}, {"#FF8040", 0x4080FF}, {"#ff8040", 0x4080FF}, {"#FF804012", 0x4080FF},
               {"", 7},               {"#F", 7},             {"#GG0000", 7},         {"123", 123},
               {"$10", 16},           {"red", 7}};
  for (auto& c : cases) EXPECT_EQ(HTMLToColor(c.Text, 7), c.Expected) << c.Text;
  // The default -1 is none of the colours tried, so a failed parse would show.
  for (TColor c : {0, 0x123456, 0xFFFFFF}) EXPECT_EQ(HTMLToColor(ColorToHTML(c), -1), c);
}

TEST(MD5OfText, KnownDigests) {
  EXPECT_EQ(MD5OfText(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5OfText("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5OfText("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  // These 80 characters exceed MD5's block of 64 bytes, so this case runs the step from one block
  // to the next.
  EXPECT_EQ(MD5OfText("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(GUIDs, NewGuidTexts) {
  const std::string a = CreateGUIDString(), b = CreateGUIDString();
  // Matching is case-sensitive, so this also demands upper-case hex digits, and the anchors demand
  // the braces.
  EXPECT_TRUE(IsRegExprMatch("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$", a)) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(GUIDsEqual(TGUID::Parse(a.c_str()), TGUID::Parse(a.c_str())));
  EXPECT_FALSE(GUIDsEqual(TGUID::Parse(a.c_str()), TGUID::Parse(b.c_str())));
}

TEST(Decibels, LinearAndBack) {
  // -999 stands for silence: it and anything lower give exactly 0, and levels of zero or below
  // give -999, so no logarithm of zero is taken.
  EXPECT_EQ(DecibelToLinear(-999), 0.0f);
  EXPECT_EQ(DecibelToLinear(-1500), 0.0f);
  EXPECT_EQ(LinearToDecibel(0), -999.0f);
  EXPECT_EQ(LinearToDecibel(-1), -999.0f);
  EXPECT_NEAR(DecibelToLinear(-6), 0.501f, 0.001f);
  EXPECT_NEAR(DecibelToLinear(0), 1.0f, 1e-6f);
  EXPECT_NEAR(LinearToDecibel(1), 0.0f, 1e-6f);
  EXPECT_NEAR(LinearToDecibel(DecibelToLinear(-12.5f)), -12.5f, 1e-4f);
}

// A fader position and the decibel value it stands for, under a given maximum gain.
struct FaderCase {
  float MaxGain;
  float Position;
  float Decibel;
};

class FaderScaleTest : public ::testing::TestWithParam<FaderCase> {};

// Runs each case in both directions, so the two functions must stay exact inverses when the curve
// is changed.
TEST_P(FaderScaleTest, BothWays) {
  const FaderCase& c = GetParam();
  EXPECT_NEAR(FaderPositionToDecibel(c.MaxGain, c.Position), c.Decibel, 1e-4f);
  EXPECT_NEAR(DecibelToFaderPosition(c.MaxGain, c.Decibel), c.Position, 1e-5f);
}

// The values lie on straight pieces: between -20 dB at 0.5 and -30 dB at 0.3, position 0.4 gives
// -25. Likewise 0.015, halfway from 0 (-200) to 0.03 (-60), gives -130. From 0.5 to 1 the slope is
// 40 dB per unit and goes on beyond 1, so 1.2 gives 8. With a gain of 10, position 0.8 is 0 dB and
// 1 is 10 dB.
INSTANTIATE_TEST_SUITE_P(Cases, FaderScaleTest,
                         ::testing::Values(FaderCase{0, 0.4f, -25}, FaderCase{10, 0.8f, 0}, FaderCase{0, 1, 0},
                                           FaderCase{0, 0.5f, -20}, FaderCase{0, 0.3f, -30},
                                           FaderCase{0, 0.15f, -40}, FaderCase{0, 0.03f, -60},
                                           FaderCase{0, 0, -200}, FaderCase{0, 0.015f, -130},
                                           FaderCase{0, 0.09f, -50}, FaderCase{0, 0.225f, -35},
                                           FaderCase{10, 1, 10}, FaderCase{0, 1.2f, 8}));

TEST(LongestCommonSubsequence, HeadMiddleAndTail) {
  std::vector<int> r;
  LongestCommonSubsequence(std::vector<int>{1, 2, 3, 4, 5}, std::vector<int>{1, 3, 5}, r);
  EXPECT_EQ(r, (std::vector<int>{1, 3, 5}));
  // The lists share the head 1, 2 and the tail 3; between them 9, 7 and 8, 7, 6 have the 7 in
  // common.
  LongestCommonSubsequence(std::vector<int>{1, 2, 9, 7, 3}, std::vector<int>{1, 2, 8, 7, 6, 3}, r);
  EXPECT_EQ(r, (std::vector<int>{1, 2, 7, 3}));
  // The same result vector is used throughout, so leftovers from the call before must be cleared
  // even when nothing is in common.
  LongestCommonSubsequence(std::vector<int>{1, 2, 3}, std::vector<int>{4, 5}, r);
  EXPECT_TRUE(r.empty());
  LongestCommonSubsequence(std::vector<int>{}, std::vector<int>{4, 5}, r);
  EXPECT_TRUE(r.empty());
  LongestCommonSubsequence(std::vector<int>{7, 1, 2, 3}, std::vector<int>{1, 2, 3, 7}, r);
  EXPECT_EQ(r, (std::vector<int>{1, 2, 3}));
  // The single 1 must not be counted twice, once as common head and again as common tail.
  LongestCommonSubsequence(std::vector<int>{1, 1}, std::vector<int>{1}, r);
  EXPECT_EQ(r, (std::vector<int>{1}));
}

// Against the length from the full table, on random lists of few values
// (many equal entries, many ties), and whether the result is a subsequence
// of both.
TEST(LongestCommonSubsequence, LongestOnRandomLists) {
  // Walks the longer list once and takes each wanted value at its first chance, which suffices to
  // decide whether it is a subsequence.
  auto isSubsequence = [](const std::vector<int>& iSub, const std::vector<int>& iOf) {
    size_t p = 0;
    for (int v : iOf)
      if (p < iSub.size() && iSub[p] == v) ++p;
    return p == iSub.size();
  };
  // The textbook table: t[i][j] is the best length for the first i and j entries. It needs time
  // and memory for the product of the lengths, which is fine for lists below 40 entries.
  auto tableLength = [](const std::vector<int>& iA, const std::vector<int>& iB) {
    std::vector<std::vector<uint32_t>> t(iA.size() + 1, std::vector<uint32_t>(iB.size() + 1, 0));
    for (size_t i = 1; i <= iA.size(); ++i)
      for (size_t j = 1; j <= iB.size(); ++j)
        t[i][j] = iA[i - 1] == iB[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    return t[iA.size()][iB.size()];
  };
  // A fixed seed makes each run produce the same lists, so the round number in a failure message
  // is enough to reproduce it.
  uint32_t seed = 12345;
  auto next = [&](uint32_t iRange) {
    seed = seed * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after short cycles, so they are shifted out
    // before the remainder is taken.
    return int((seed >> 8) % iRange);
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<int> a(size_t(next(40))), b(size_t(next(40)));
    const uint32_t values = 2 + uint32_t(next(6));
    for (int& v : a) v = next(values);
    for (int& v : b) v = next(values);
    std::vector<int> r;
    LongestCommonSubsequence(a, b, r);
    // Several longest answers may exist, so the content is not compared. The right length plus
    // being a subsequence of both lists is enough.
    ASSERT_EQ(r.size(), tableLength(a, b)) << round;
    ASSERT_TRUE(isSubsequence(r, a) && isSubsequence(r, b)) << round;
  }
}

// Two long lists with nothing in common need no table of their lengths'
// product (it would be 1.6 GB here).
TEST(LongestCommonSubsequence, LongListsSharingLittle) {
#if defined(__SANITIZE_THREAD__)
  // Some 10^9 steps of one thread: the thread sanitizer (whose build leaves
  // the test code unoptimized) makes them take minutes and has no race to
  // find in them; the plain and the address sanitizer passes run them.
  GTEST_SKIP() << "single-threaded and minutes long under the thread sanitizer";
#endif
  // The first list holds even numbers rising, the second odd numbers falling, except at i = 7000,
  // where 2 * (19999 - 7000) = 25998 is even. That is the one common entry.
  std::vector<int> a(20000), b(20000);
  for (int i = 0; i < 20000; ++i) {
    a[size_t(i)] = 2 * i;
    b[size_t(i)] = 2 * (19999 - i) + (i == 7000 ? 0 : 1);
  }
  std::vector<int> r;
  LongestCommonSubsequence(a, b, r);
  EXPECT_EQ(r, (std::vector<int>{2 * 12999}));
}

TEST(LongestCommonSubsequence, ReferencesCompareByIdentity) {
  // "a" and "twin" hold equal numbers in different objects, so they must not match; only the
  // shared pointer b is in both lists.
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2), twin = std::make_shared<int>(1);
  std::vector<std::shared_ptr<int>> r;
  LongestCommonSubsequence(std::vector{a, b}, std::vector{twin, b}, r);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], b);
}

// The bytes are a std::string, so UTF-16 data with NUL bytes keeps its full length.
struct DecodeCase {
  std::string Bytes;
  std::string Text;
  TTextEncoding Encoding;
};

class DecodeTextTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTextTest, BomThenUtf8ThenWindows1252) {
  const DecodeCase& c = GetParam();
  TTextEncoding encoding;
  EXPECT_EQ(DecodeText(c.Bytes, &encoding), c.Text);
  EXPECT_EQ(encoding, c.Encoding);
}

// A mark settles the encoding: after a UTF-8 mark a bad byte becomes the replacement character,
// with no fallback. Without a mark one invalid sequence turns the whole text into Windows-1252;
// overlong forms, encoded surrogates and a lead byte cut off at the end count as invalid. The long
// ASCII runs put the first other byte at differing offsets, so a decoder that handles several
// bytes at once is tested at its edges.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTextTest,
    ::testing::Values(DecodeCase{"abc", "abc", TTextEncoding::Utf8},
                      DecodeCase{"", "", TTextEncoding::Utf8},
                      DecodeCase{"caf\xC3\xA9", "café", TTextEncoding::Utf8},
                      DecodeCase{"\xEF\xBB\xBF" "abc", "abc", TTextEncoding::Utf8Bom},
                      DecodeCase{"\xEF\xBB\xBF" "a\xE9", "a\xEF\xBF\xBD", TTextEncoding::Utf8Bom},
                      DecodeCase{"caf\xE9", "café", TTextEncoding::Windows1252},
                      DecodeCase{"\x80 \x93x\x94", "€ “x”", TTextEncoding::Windows1252},
                      DecodeCase{"\x81", "\xC2\x81", TTextEncoding::Windows1252},  // undefined byte kept
                      DecodeCase{"\xC0\xAF", "\xC3\x80\xC2\xAF", TTextEncoding::Windows1252},  // overlong form
                      DecodeCase{"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", TTextEncoding::Windows1252},
                      DecodeCase{std::string("\xFF\xFEh\0i\0", 6), "hi", TTextEncoding::Utf16LE},
                      DecodeCase{std::string("\xFE\xFF\0h\0i", 6), "hi", TTextEncoding::Utf16BE},
                      DecodeCase{std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80",
                                 TTextEncoding::Utf16LE},
                      // Long runs of ASCII before, between and after the other bytes.
                      DecodeCase{"0123456789abcdef caf\xC3\xA9 0123456789abcdef", "0123456789abcdef café 0123456789abcdef",
                                 TTextEncoding::Utf8},
                      DecodeCase{"0123456789abcdefg caf\xE9", "0123456789abcdefg café", TTextEncoding::Windows1252},
                      DecodeCase{"0123456789abcde\xC3", "0123456789abcde\xC3\x83", TTextEncoding::Windows1252}));

// Lines end at CR LF, CR or LF, wherever they fall among the bytes.
TEST(Lines, SplitAtEveryKindOfBreak) {
  // Only CR followed by LF counts as one break; LF then CR are two and give two empty lines. A
  // break at the very end adds no further line.
  const struct {
    std::string Text;
    std::vector<std::string> Lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\n", {"a", ""}},
      {"\r\n\r\n", {"", ""}},
      {"\n\r", {"", ""}},
      {"0123456789abcdef0123456789\r\nxyz", {"0123456789abcdef0123456789", "xyz"}},
      {"0123456\n89abcdef\r", {"0123456", "89abcdef"}},
      {"01234567\r\n", {"01234567"}},
      {std::string(100, 'x') + "\r" + std::string(9, 'y'), {std::string(100, 'x'), std::string(9, 'y')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // The views point into c.Text, so the text must outlive them; they are copied into strings
    // just for the comparison.
    const std::vector<std::string_view> lines = SplitLineViews(c.Text);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.Lines);
    // The first break, from every position.
    for (size_t from = 0; from <= c.Text.size(); ++from) {
      // When no break follows, find_first_of returns npos and the minimum turns it into the text's
      // length, which is what FindLineBreak reports. Starting right at the end is allowed too.
      const size_t expected = std::min(c.Text.find_first_of("\r\n", from), c.Text.size());
      EXPECT_EQ(FindLineBreak(c.Text, from), expected) << from;
    }
  }
}

TEST(EncodeText, RoundTripsThroughEveryEncoding) {
  // The emoji lies outside the first 65536 code points, so UTF-16 needs a surrogate pair for it.
  // Windows-1252 cannot hold it and is checked on its own below.
  const std::string text = "Grüße € \xF0\x9F\x98\x80";
  for (auto e : {TTextEncoding::Utf8, TTextEncoding::Utf8Bom, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE}) {
    TTextEncoding detected;
    EXPECT_EQ(DecodeText(EncodeText(text, e), &detected), text);
    EXPECT_EQ(detected, e);
  }
  EXPECT_EQ(EncodeText("Grüße €", TTextEncoding::Windows1252), "Gr\xFC\xDF" "e \x80");
  // The counterpart of decoding: byte 81, undefined in that code page, survives a load and a save.
  EXPECT_EQ(EncodeText("\xC2\x81", TTextEncoding::Windows1252), "\x81");
}

TEST(CodePages, ConvertWithQuestionMarksForMissingCharacters) {
  EXPECT_EQ(UnicodeToCodePage("café €", 1252), "caf\xE9 \x80");
  // One question mark per missing character, not per UTF-8 byte: this letter has two bytes, the
  // snowman below three.
  EXPECT_EQ(UnicodeToCodePage("ĉ", 1252), "?");
  EXPECT_EQ(UnicodeToCodePage("Привет", 1251), "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(UnicodeToCodePage("Привет ☃", 1251), "\xCF\xF0\xE8\xE2\xE5\xF2 ?");
  EXPECT_EQ(CodePageToUnicode("\xCF\xF0\xE8\xE2\xE5\xF2", 1251), "Привет");
  EXPECT_EQ(UnicodeToCodePage("é", 850), "\x82");
  EXPECT_EQ(UnicodeToCodePage("é", 28591), "\xE9");
  EXPECT_EQ(UnicodeToCodePage("é", 65001), "é");
  // An unknown code page raises even for plain ASCII, which would need no table.
  EXPECT_THROW(UnicodeToCodePage("x", 99999), EConvertError);
}

TEST(Case, FoldingAndComparison) {
  EXPECT_TRUE(SameText("abc", "ABC"));
  // Folding may change the length: "ß" counts as "ss", and UpperCase turns six characters into
  // seven. Code must not assume that the result fits the size of the input.
  EXPECT_TRUE(SameText("Straße", "STRASSE"));
  EXPECT_TRUE(SameText("ÄÖÜ", "äöü"));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("é", "e"));
  // By bytes "B" (0x42) would come before "a" (0x61); the comparison orders by letter instead.
  // Accents still count, so "é" and "e" differ.
  EXPECT_LT(CompareText("apple", "Banana"), 0);
  EXPECT_GT(CompareText("B", "a"), 0);
  EXPECT_EQ(CompareText("ÄBC", "äbc"), 0);
  EXPECT_NE(CompareText("é", "e"), 0);
  EXPECT_EQ(CompareText("x", "x"), 0);
  EXPECT_EQ(UpperCase("straße"), "STRASSE");
  EXPECT_EQ(LowerCase("ÄÖÜ I"), "äöü i");
  // Plain ASCII cases its letters alone, as the full conversion does.
  EXPECT_EQ(UpperCase("song 7.mp3 @[`{~"), "SONG 7.MP3 @[`{~");
  EXPECT_EQ(LowerCase("SONG 7.MP3 @[`{~"), "song 7.mp3 @[`{~");
  EXPECT_EQ(UpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
  EXPECT_EQ(UpperCase(""), "");
  EXPECT_EQ(FoldCase("ABC"), "abc");
}

// Sorting relies on this: swapping the arguments must flip the sign, and equality must hold both
// ways. The list mixes case, accents, "ß" with "ss", signs and the empty text.
TEST(Case, CompareTextIsAntisymmetric) {
  const char* words[] = {"a", "A", "b", "é", "e", "E", "ß", "ss", "Z", "1", "-", ""};
  for (const char* x : words)
    for (const char* y : words) {
      const int xy = CompareText(x, y), yx = CompareText(y, x);
      EXPECT_EQ(xy > 0, yx < 0) << x << " " << y;
      EXPECT_EQ(xy == 0, yx == 0) << x << " " << y;
    }
}

// The separator appears only when there is an artist, so a title alone gets no leading " - ".
TEST(GetArtistTitle, JoinsWhenThereIsAnArtist) {
  EXPECT_EQ(GetArtistTitle("Artist", "Title"), "Artist - Title");
  EXPECT_EQ(GetArtistTitle("", "Title"), "Title");
}

}  // namespace
