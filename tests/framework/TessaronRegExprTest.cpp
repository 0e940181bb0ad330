/*
 * Checks the regular expression class and the free functions IsRegExprMatch, MatchRegExpr and
 * SplitByRegEx. The table of flag cases fixes the default options, so a change of engine or option
 * shows up as one named case. The other tests follow the object's state: an expression and an
 * input are set, Exec, ExecPos or Matches runs them, and Match, MatchPos and MatchLen then
 * describe the latest run, with ExecNext moving on from there. Positions are zero-based byte
 * offsets.
 */
#include "framework/TessaronRegExpr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaron;

namespace {

// A pattern, a text and whether the pattern is found anywhere in it.
struct FlagCase {
  const char* Pattern;
  std::string Text;
  bool Matches;
};

class RegExprFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(RegExprFlagsTest, FixedBehaviour) {
  const FlagCase& c = GetParam();
  EXPECT_EQ(IsRegExprMatch(c.Pattern, c.Text), c.Matches) << c.Pattern << " on \"" << c.Text << "\"";
}

// Cases come mostly in pairs that differ in one detail, so a failure points to one option. In the
// case with \xFF the literal is split because a following b would be read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegExprFlagsTest,
    ::testing::Values(FlagCase{"abc", "xABCx", false},        // case-sensitive
                      FlagCase{"abc", "xabcx", true},
                      FlagCase{"a.c", "a\nc", true},          // "." matches line breaks
                      FlagCase{"a.c", "a\r\nc", false},       // ... one character each
                      FlagCase{"^b", "a\nb", false},          // "^" only at the start of the text
                      FlagCase{"a$", "a\nb", false},          // "$" only at its end
                      FlagCase{"b$", "a\nb", true},
                      FlagCase{"a$", "a\n", false},           // not before a final line break
                      FlagCase{"^\\d+$", "0123", true},
                      FlagCase{"\\d", "\xD9\xA3", false},     // an Arabic-Indic digit is no \d
                      FlagCase{"\\d", "\xEF\xBC\x91", false}, // nor a full-width one
                      FlagCase{"a b", "ab", false},           // extended syntax off: the blank counts
                      FlagCase{"a b", "a b", true},
                      FlagCase{"a#b", "a#b", true},
                      FlagCase{"(?i)abc", "ABC", true},       // inline modifiers still work
                      FlagCase{"^PLAYLIST 1 ", "PLAYLIST 1 START", true},
                      FlagCase{"^PLAYLIST 1 ", "PLAYLIST 12 START", false},
                      FlagCase{"b", "a\xFF" "b", true},       // invalid UTF-8 in the text is no error
                      FlagCase{"", "", true}));

TEST(TTessaronRegExpr, GreedyByDefaultLazyOnRequest) {
  std::vector<std::string> m;
  // The third argument is the greediness of plain quantifiers. Greedy ".+" runs to the last ">",
  // lazy ".+" stops at the first, so the group holds "a><b" or "a".
  ASSERT_TRUE(MatchRegExpr("<(.+)>", "<a><b>", true, m));
  EXPECT_EQ(m, (std::vector<std::string>{"<a><b>", "a><b"}));
  ASSERT_TRUE(MatchRegExpr("<(.+)>", "<a><b>", false, m));
  EXPECT_EQ(m, (std::vector<std::string>{"<a>", "a"}));
  EXPECT_FALSE(MatchRegExpr("x(y)", "abc", true, m));
  // A failed match empties the list, so groups from the call before cannot be taken for new ones.
  EXPECT_TRUE(m.empty());
}

TEST(TTessaronRegExpr, MatchRegExprListsEveryGroup) {
  std::vector<std::string> m;
  ASSERT_TRUE(MatchRegExpr("^Remote0_(.*)", "Remote0_Type", true, m));
  EXPECT_EQ(m, (std::vector<std::string>{"Remote0_Type", "Type"}));
  // The list has one entry per group plus the whole match at index 0, even for groups that took no
  // part. Callers can therefore index by group number after a success.
  ASSERT_TRUE(MatchRegExpr("(a)|(b)", "b", true, m));
  EXPECT_EQ(m, (std::vector<std::string>{"b", "", "b"}));
  ASSERT_TRUE(MatchRegExpr("(a)(x)?", "a", true, m));
  EXPECT_EQ(m, (std::vector<std::string>{"a", "a", ""}));  // a group that took no part is empty
}

TEST(TTessaronRegExpr, MatchesOnTheCurrentInputAndPositions) {
  TTessaronRegExpr r;
  r.SetInputString("hello world");
  ASSERT_TRUE(r.Matches("wor"));
  EXPECT_EQ(r.MatchPos(0), 6);
  EXPECT_EQ(r.MatchLen(0), 3);
  // 0 means a match without groups and -1 no match at all, so the two must not be confused when
  // testing for success.
  EXPECT_EQ(r.SubExprMatchCount(), 0);
  EXPECT_FALSE(r.Matches("xyz"));
  EXPECT_EQ(r.SubExprMatchCount(), -1);
  EXPECT_EQ(r.MatchPos(0), -1);

  // Passing a text also stores it as the current input. On "12-x" the second group finds no
  // digits: the match count is 1 while SubExprCount, which belongs to the pattern, is 2. Its text
  // is empty and its position -1, which tells it from a group that matched nothing at a real
  // position.
  ASSERT_TRUE(r.Matches("(\\d+)-(\\d+)?x", "12-x"));
  EXPECT_EQ(r.GetInputString(), "12-x");
  EXPECT_EQ(r.SubExprMatchCount(), 1);
  EXPECT_EQ(r.Match(1), "12");
  EXPECT_EQ(r.Match(2), "");
  EXPECT_EQ(r.MatchPos(2), -1);
  EXPECT_EQ(r.MatchLen(2), -1);
  EXPECT_EQ(r.Match(7), "");
  EXPECT_EQ(r.SubExprCount(), 2);
}

// "é" takes two bytes and "€" three, so a dot that worked on bytes would cut them apart.
TEST(TTessaronRegExpr, DotTakesAWholeCharacter) {
  std::vector<std::string> m;
  ASSERT_TRUE(MatchRegExpr("^(.)(.)", "é€x", true, m));
  EXPECT_EQ(m[1], "é");
  EXPECT_EQ(m[2], "€");
  // Character classes take characters beyond ASCII too.
  ASSERT_TRUE(MatchRegExpr("^(\\S+) (\\S+)$", "Ärger über", true, m));
  EXPECT_EQ(m[1], "Ärger");
  ASSERT_TRUE(MatchRegExpr("^(\\D+)", "été1", true, m));
  EXPECT_EQ(m[1], "été");
}

TEST(TTessaronRegExpr, ExecNextFindsEveryMatch) {
  TTessaronRegExpr r("\\d+");
  std::vector<std::string> found;
  // The usual loop over all matches: Exec finds the first, ExecNext continues behind it until it
  // returns false.
  for (bool ok = r.Exec("a1b22c333"); ok; ok = r.ExecNext()) found.push_back(r.Match(0));
  EXPECT_EQ(found, (std::vector<std::string>{"1", "22", "333"}));

  TTessaronRegExpr empty("x*");
  std::vector<std::ptrdiff_t> positions;
  // "x*" matches nothing before "a" (0), then "xx" (1), then nothing before "b" (3) and at the end
  // (4). After an empty match the search must step forward, or this loop would never end.
  for (bool ok = empty.Exec("axxb"); ok; ok = empty.ExecNext()) positions.push_back(empty.MatchPos(0));
  EXPECT_EQ(positions, (std::vector<std::ptrdiff_t>{0, 1, 3, 4}));

  TTessaronRegExpr from("a");
  from.SetInputString("abca");
  // Starts the search at offset 1, so the "a" at 0 is passed over and the one at 3 found. A start
  // beyond the text, such as 10, is no match and no error.
  ASSERT_TRUE(from.ExecPos(1));
  EXPECT_EQ(from.MatchPos(0), 3);
  EXPECT_FALSE(from.ExecPos(10));
}

// n separators give n + 1 pieces, so an empty text yields one empty piece, not none, and
// separators at either end leave an empty piece there.
TEST(TTessaronRegExpr, SplitKeepsEmptyPieces) {
  EXPECT_EQ(SplitByRegEx(",\\s*", "a, b,c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitByRegEx(",", ""), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitByRegEx(",", "a,"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(SplitByRegEx(",", ",a"), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(SplitByRegEx(";", "abc"), (std::vector<std::string>{"abc"}));
}

TEST(TTessaronRegExpr, Replace) {
  TTessaronRegExpr r("\\d+");
  EXPECT_EQ(r.Replace("a1b22", "#"), "a#b#");
  EXPECT_EQ(r.Replace("a1b22", "$0"), "a$0b$0");  // literal without substitution
  TTessaronRegExpr swap("(\\w)(\\d)");
  EXPECT_EQ(swap.Replace("x1y2", "$2$1", true), "1x2y");
  // With substitution on, ${1} is group 1, $& the whole match, and a backslash before $ keeps it
  // literal: "[x|x1|$1]".
  EXPECT_EQ(swap.Replace("x1", "[${1}|$&|\\$1]", true), "[x|x1|$1]");
  // An empty match inserts the text once and copies the rest unchanged.
  EXPECT_EQ(TTessaronRegExpr("^").Replace("abc", ">"), ">abc");
}

TEST(TTessaronRegExpr, MalformedPatternsRaise) {
  EXPECT_THROW(IsRegExprMatch("(", "x"), ERegExpr);
  EXPECT_THROW(IsRegExprMatch("a{2,1}", "x"), ERegExpr);
  TTessaronRegExpr r;
  // Setting a malformed expression does not raise; the error comes at the first run, which is why
  // just Exec stands inside the check.
  r.SetExpression("[");
  EXPECT_THROW(r.Exec("x"), ERegExpr);
  // The object stays usable with another expression.
  EXPECT_TRUE(r.Matches("x", "x"));
}

TEST(TTessaronRegExpr, ModifierGCanChangeBetweenRuns) {
  TTessaronRegExpr r("a+");
  ASSERT_TRUE(r.Exec("aaa"));
  EXPECT_EQ(r.Match(0), "aaa");
  // The changed modifier must take effect on the next run although the expression is the same, so
  // anything prepared for the earlier run has to be redone. Lazy "a+" then takes one letter.
  r.SetModifierG(false);
  ASSERT_TRUE(r.Exec("aaa"));
  EXPECT_EQ(r.Match(0), "a");
  EXPECT_FALSE(r.GetModifierG());
}

}  // namespace
