/*
 * Checks configuration values that are kept as Key=Value lines in a string list and read or
 * written as typed values. A test builds a list from text, calls a typed reader or writer, then
 * compares the value read back, the raw lines, or both, so the stored text format is pinned along
 * with the results. Readers take a default, which comes back when the key is missing and, for
 * numbers and colours, also when the text does not parse. Fonts, lists and sub-sections spread
 * over several keys whose names are built from a prefix, so their tests also check which lines
 * remain after a rewrite.
 */
#include "framework/ConfigStringList.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/Base64.h"
#include "interfaces/Exceptions.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

TRef<IConfigValues> Values(const std::string& iText = {}) {
  TRef<IConfigValues> v = MakeRef<TConfigStringList>();
  v->SetText(iText);
  return v;
}

using test::Lines;

TEST(ConfigStringListTest, StringsAndClearedValues) {
  TRef<IConfigValues> v = Values("Name=x\nEmpty=\n");
  // Keys are found whatever their case: "name" reads the line "Name=x".
  EXPECT_EQ(v->ReadString("name", "d"), "x");
  EXPECT_EQ(v->ReadString("Empty", "d"), "");  // a present empty value is taken
  EXPECT_EQ(v->ReadString("Missing", "d"), "d");

  // Clearing a value keeps the key, so it does not fall back to the default.
  v->WriteString("Name", "");
  EXPECT_EQ(v->ReadString("Name", "d"), "");
  EXPECT_EQ(Lines(v), (std::vector<std::string>{"Name=", "Empty="}));
  // Writing an empty value to an absent key adds the line "New=" at the end; the next write
  // changes that line in place, so the order of lines holds.
  v->WriteString("New", "");
  EXPECT_EQ(v->ReadString("New", "d"), "");
  v->WriteString("New", "set");
  EXPECT_EQ(Lines(v), (std::vector<std::string>{"Name=", "Empty=", "New=set"}));
}

// Clearing through the general list operations keeps "Key=" as WriteString
// does; a plain string list still deletes the line.
TEST(ConfigStringListTest, ClearingThroughTheListOperationsKeepsTheKey) {
  struct TCase {
    const char* Name;
    std::function<void(IStrings&)> Clear;
  };
  // The first two cases go through the general IStrings calls; only WriteString needs the cast to
  // IConfigValues.
  for (const TCase& c : std::vector<TCase>{
           {"SetValue", [](IStrings& s) { s.SetValue("Name", ""); }},
           {"AddValue", [](IStrings& s) { s.AddValue("Name", ""); }},
           {"WriteString", [](IStrings& s) { dynamic_cast<IConfigValues&>(s).WriteString("Name", ""); }},
       }) {
    TRef<IConfigValues> v = Values("Name=x\nOther=y\n");
    c.Clear(*v);
    EXPECT_EQ(Lines(v), (std::vector<std::string>{"Name=", "Other=y"})) << c.Name;
    EXPECT_EQ(v->ReadString("Name", "default"), "") << c.Name;
    // Clearing a value that is already empty must neither drop the line nor add a second one.
    c.Clear(*v);
    EXPECT_EQ(Lines(v), (std::vector<std::string>{"Name=", "Other=y"})) << c.Name;
  }
  TRef<IConfigValues> fresh = Values("");
  fresh->SetValue("New", "");
  EXPECT_EQ(Lines(fresh), std::vector<std::string>{"New="});
}

TEST(ConfigStringListTest, Integers) {
  // "$" marks hexadecimal, so $10 is 16. The whole text must parse: "12abc" gives the default, not
  // 12. 99999999999 is beyond the 32-bit maximum of 2147483647 and gives the default instead of a
  // wrapped number. An empty value also gives the default, unlike in ReadString.
  TRef<IConfigValues> v = Values("Hex=$10\nBad=12abc\nNeg=-7\nEmpty=\nBig=99999999999\n");
  EXPECT_EQ(v->ReadInteger("Hex", 5), 16);
  EXPECT_EQ(v->ReadInteger("Bad", 5), 5);
  EXPECT_EQ(v->ReadInteger("Neg", 5), -7);
  EXPECT_EQ(v->ReadInteger("Empty", 5), 5);
  EXPECT_EQ(v->ReadInteger("Big", 5), 5);
  EXPECT_EQ(v->ReadInteger("Missing", 5), 5);
  // The smallest int is written as a subtraction because 2147483648 on its own does not fit an
  // int.
  v->WriteInteger("Neg", -2147483647 - 1);
  EXPECT_EQ(v->GetValue("Neg"), "-2147483648");
}

TEST(ConfigStringListTest, FloatsAreWrittenWithAPointAndReadWithEitherSeparator) {
  TRef<IConfigValues> v = Values("Comma=0,5\nPoint=0.5\nBad=half\n");
  EXPECT_EQ(v->ReadFloat("Comma", 1), 0.5f);
  EXPECT_EQ(v->ReadFloat("Point", 1), 0.5f);
  EXPECT_EQ(v->ReadFloat("Bad", 1.25f), 1.25f);
  EXPECT_EQ(v->ReadFloat("Missing", 1.25f), 1.25f);
  // The expected texts are the float widened to double and written with 15 significant digits,
  // without trailing zeros: 0.1f is 0.10000000149011612 as a double, hence "0.100000001490116".
  // That is precise enough to read back exactly the same float.
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.5f, "0.5"}, {0.1f, "0.100000001490116"}, {2.2f, "2.20000004768372"}, {-3.0f, "-3"}, {0.0f, "0"}};
  for (const Case& c : cases) {
    v->WriteFloat("F", c.value);
    EXPECT_EQ(v->GetValue("F"), c.text);
    // 99 is none of the case values, so a read that fell back to the default would fail here.
    EXPECT_EQ(v->ReadFloat("F", 99), c.value);
  }
}

TEST(ConfigStringListTest, OnOff) {
  TRef<IConfigValues> v = Values("A=on\nB=true\nC=On\nD=TRUE\nE=1\nF=off\nG=\n");
  struct Case {
    const char* key;
    bool expected;
  } cases[] = {{"A", true}, {"B", true}, {"C", false}, {"D", false}, {"E", false}, {"F", false}, {"G", false}};
  // The default is true, so each false must come from the stored text: only lower-case "on" and
  // "true" count as on, and a present empty value is off. The default serves missing keys alone.
  for (const Case& c : cases) EXPECT_EQ(v->ReadOnOff(c.key, true), c.expected) << c.key;
  EXPECT_TRUE(v->ReadOnOff("Missing", true));
  EXPECT_FALSE(v->ReadOnOff("Missing", false));
  v->WriteOnOff("X", true);
  v->WriteOnOff("Y", false);
  EXPECT_EQ(v->GetValue("X"), "on");
  EXPECT_EQ(v->GetValue("Y"), "off");
}

TEST(ConfigStringListTest, Colours) {
  // The text is #RRGGBB while the number holds red in its lowest byte, so #FF0000 reads as
  // 0x0000FF. Text without "#" is read as a plain number.
  TRef<IConfigValues> v = Values("Red=#FF0000\nShort=#F\nNum=123\nBad=#GG0000\nBlue=#0000FF\n");
  EXPECT_EQ(v->ReadColor("Red", 7), 0x0000FF);
  EXPECT_EQ(v->ReadColor("Short", 7), 7);
  EXPECT_EQ(v->ReadColor("Num", 7), 123);
  EXPECT_EQ(v->ReadColor("Bad", 7), 7);
  EXPECT_EQ(v->ReadColor("Blue", 7), 0xFF0000);
  EXPECT_EQ(v->ReadColor("Missing", 7), 7);
  v->WriteColor("C", 0x0000FF);
  EXPECT_EQ(v->GetValue("C"), "#FF0000");
  // Blue 40, green 80 and red FF in the number come out in reverse order as FF, 80, 40.
  v->WriteColor("C", 0x4080FF);
  EXPECT_EQ(v->GetValue("C"), "#FF8040");
}

TEST(ConfigStringListTest, Fonts) {
  TRef<IConfigValues> v = Values();
  // Styles are stored as a sum of bits: bold and underline give 1 + 4 = 5.
  TFont font{"DejaVu Sans", 12, TFontStyles{fsBold, fsUnderline}, 0x00FF00};
  v->WriteFont("Title", font);
  EXPECT_EQ(Lines(v), (std::vector<std::string>{"TitleFontName=DejaVu Sans", "TitleFontSize=12", "TitleFontStyle=5",
                                                "TitleFontColor=#00FF00"}));
  TFont back;
  v->ReadFont("Title", back);
  EXPECT_EQ(back, font);
  // Missing keys keep the font's current properties.
  TFont other{"Mono", 9, TFontStyles{fsItalic}, 0x123456};
  TFont expected = other;
  v->ReadFont("Body", other);
  EXPECT_EQ(other, expected);
  // With only the size key present, only Size may change; the other three properties stay as they
  // were.
  v->SetValue("BodyFontSize", "14");
  v->ReadFont("Body", other);
  expected.Size = 14;
  EXPECT_EQ(other, expected);
}

TEST(ConfigStringListTest, NumberedLists) {
  // Reading counts up from 0 and stops at the first missing number, so the absent Folder2 hides
  // Folder3. Folder1 is present but empty and counts as an entry.
  TRef<IConfigValues> v = Values("Folder0=/a\nFolder1=\nFolder3=/d\n");
  EXPECT_EQ(Lines(v->ReadList("Folder")), (std::vector<std::string>{"/a", ""}));
  EXPECT_EQ(v->ReadList("Nothing")->GetCount(), 0);

  TRef<IStrings> list = MakeRef<TStringsAdapter>();
  list->Add("x")->Add("")->Add("z")->Add("w");
  v->WriteList("Folder", list);
  EXPECT_EQ(Lines(v->ReadList("Folder")), (std::vector<std::string>{"x", "", "z", "w"}));

  // A shorter list leaves no stale entries behind.
  list->Clear();
  list->Add("only");
  v->WriteList("Folder", list);
  EXPECT_EQ(Lines(v->ReadList("Folder")), (std::vector<std::string>{"only"}));
  // The keys are looked up directly because ReadList would stop at the missing Folder1 and never
  // show a leftover Folder3.
  EXPECT_EQ(v->IndexOfName("Folder1"), -1);
  EXPECT_EQ(v->IndexOfName("Folder3"), -1);
}

TEST(ConfigStringListTest, NameValueLists) {
  TRef<IConfigValues> v = Values();
  TRef<IStrings> list = MakeRef<TStringsAdapter>();
  list->Add("Genre=Rock")->Add("Mood=")->Add("Year=1999");
  v->WriteNameValueList("Name", "Value", list);
  // Each pair is split over two keys with the same number. "Mood=" still takes number 1, so Year
  // lands on 2.
  EXPECT_EQ(v->GetValue("Name2"), "Year");
  EXPECT_EQ(v->GetValue("Value2"), "1999");
  TRef<IStrings> back = v->ReadNameValueList("Name", "Value");
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"Genre=Rock", "Year=1999"}));  // an empty value sets nothing

  list->Clear();
  list->Add("Only=1");
  v->WriteNameValueList("Name", "Value", list);
  EXPECT_EQ(Lines(v), (std::vector<std::string>{"Name0=Only", "Value0=1"}));
}

TEST(ConfigStringListTest, SubSections) {
  // A key is the prefix, the entry number, "_" and the name within the entry. Lines of one entry
  // need not be adjacent: Type and Port of entry 0 are gathered around "Other=1".
  TRef<IConfigValues> v = Values("Remote0_Type=MIDI\nOther=1\nRemote0_Port=3\nRemote1_Type=Serial\nRemote10_X=y\n");
  TRef<IConfigValuesList> subs = v->ReadSubSection("Remote");
  ASSERT_EQ(subs->GetCount(), 2);
  EXPECT_EQ(Lines(subs->GetItem(0)), (std::vector<std::string>{"Type=MIDI", "Port=3"}));
  EXPECT_EQ(Lines(subs->GetItem(1)), (std::vector<std::string>{"Type=Serial"}));  // Remote10_X is not entry 1
  EXPECT_EQ(v->ReadSubSection("remote")->GetCount(), 0);                           // prefixes match case

  // Special characters of a prefix are taken literally.
  TRef<IConfigValues> w = Values("A.B0_K=1\nAxB0_K=2\nC+0_K=3\n");
  ASSERT_EQ(w->ReadSubSection("A.B")->GetCount(), 1);
  EXPECT_EQ(w->ReadSubSection("A.B")->GetItem(0)->GetValue("K"), "1");
  EXPECT_EQ(w->ReadSubSection("C+")->GetItem(0)->GetValue("K"), "3");
  EXPECT_EQ(w->ReadSubSection("(")->GetCount(), 0);

  // Writing replaces the whole sub-section: no stale keys or entries survive.
  TRef<TConfigStringListList> entries = MakeRef<TConfigStringListList>();
  TRef<IConfigValues> e0 = Values("Caption=A\n");
  entries->Add(TRef<IInterface>(static_cast<IConfigValues*>(e0.get())));
  v->WriteSubSection("Remote", TRef<IConfigValuesList>(entries));
  // The old entries 0 and 1 are gone, Remote10_X belongs to neither and stays, and the new entry
  // follows the remaining lines.
  EXPECT_EQ(Lines(v), (std::vector<std::string>{"Other=1", "Remote10_X=y", "Remote0_Caption=A"}));
  subs = v->ReadSubSection("Remote");
  ASSERT_EQ(subs->GetCount(), 1);
  EXPECT_EQ(Lines(subs->GetItem(0)), (std::vector<std::string>{"Caption=A"}));
}

TEST(ConfigStringListTest, ValueListRefusesEntriesOfAnotherKind) {
  TRef<TConfigStringListList> list = MakeRef<TConfigStringListList>();
  // Add accepts any interface; the kind is checked only when the entry is fetched, so the
  // exception comes from GetItem. An index past the end raises a different one.
  list->Add(TRef<IInterface>(static_cast<IStrings*>(MakeRef<TStringsAdapter>().get())));
  EXPECT_THROW(list->GetItem(0), EInvalidCast);
  EXPECT_THROW(list->GetItem(1), EListError);
}

TEST(ConfigStringListTest, Passwords) {
  // 57 bytes encode to 76 Base64 characters, the MIME line length, so the last case would show a
  // line break if the encoder's output were wrapped.
  struct Case {
    const char* plain;
  } cases[] = {{"secret"}, {""}, {"pässwörd € ✓"}, {"a very long password that is longer than fifty-seven bytes, surely"}};
  for (const Case& c : cases) {
    std::string encoded = EncodeConfigPassword(c.plain);
    EXPECT_EQ(encoded.rfind("base64:", 0), 0u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);  // one line, whatever the length
    EXPECT_EQ(DecodeConfigPassword(encoded), c.plain);
  }
  EXPECT_EQ(EncodeConfigPassword("secret"), "base64:c2VjcmV0");
  // Without the exact lower-case prefix the text is taken as a plain password and returned
  // unchanged.
  EXPECT_EQ(DecodeConfigPassword("plain"), "plain");
  EXPECT_EQ(DecodeConfigPassword("Base64:c2VjcmV0"), "Base64:c2VjcmV0");
  // Older files: MIME line breaks are skipped; Windows-1252 bytes are read as such.
  EXPECT_EQ(DecodeConfigPassword("base64:c2Vj\r\ncmV0"), "secret");
  // E4 is "ä" in Windows-1252. Followed by "s" it cannot be valid UTF-8, which tells such bytes
  // from the UTF-8 passwords above.
  EXPECT_EQ(DecodeConfigPassword("base64:" + EncodeBase64("p\xE4ss")), "päss");

  TRef<IConfigValues> v = Values();
  v->WritePassword("Password", "pässwörd");
  EXPECT_EQ(v->ReadPassword("Password", ""), "pässwörd");
  EXPECT_EQ(v->ReadPassword("Missing", "base64:c2VjcmV0"), "secret");  // an encoded default is decoded too
}

}  // namespace
}  // namespace tessaron
