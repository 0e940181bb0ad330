/*
 * Checks a tree of JSON-like nodes from three sides: building and changing it through objects and
 * arrays, writing it as compact or indented text, and filling it from JSON text or an XML property
 * list. Objects keep their members in the order they were added, so results can be compared as
 * whole strings. Nodes are shared by reference: a child handed out by one call and changed later
 * shows in its parent's text. Strict access throws, while the Find calls for plain values fall
 * back to a given default when the member is missing or of an unsuitable type.
 */
#include "framework/PersistentStorage.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include "framework/SXMLDocument.h"
#include "interfaces/Strings.h"
#include "interfaces/Exceptions.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

TRef<IPersistentObject> NewObject() { return MakeRef<TPersistentObject>(); }

std::string Json(const TRef<IPersistentStorage>& iNode, bool iIndent = false, bool iEscape = true) {
  return iNode->AsJSon(iIndent, iEscape);
}

// At most 15 significant digits are written, in plain notation from 0.00001 up to just below 1E15
// and with an exponent outside that range. So 999999999999999 stays plain, while 1234567890123456
// has 16 digits and is rounded to 1.23456789012346E15. Minus zero loses its sign.
TEST(PersistentStorageTest, NumberFormat) {
  struct TCase {
    double value;
    const char* text;
  };
  const TCase cases[] = {
      {5, "5"},
      {0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {100, "100"},
      {1E20, "1E20"},
      {1.5E-7, "1.5E-7"},
      {-1.5E-7, "-1.5E-7"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {1E15, "1E15"},
      {1234567890123456, "1.23456789012346E15"},
      {90.5, "90.5"},
      {4294967295.0, "4294967295"},
      {1.7976931348623157E308, "1.79769313486232E308"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatGeneralFloat(c.value), c.text) << c.text;
  EXPECT_EQ(FormatGeneralFloat(std::nan("")), "NAN");
  EXPECT_EQ(FormatGeneralFloat(-INFINITY), "-INF");
}

TEST(PersistentStorageTest, ScalarsAsJSON) {
  EXPECT_EQ(Json(MakeRef<TPersistentNumber>(5)), "5");
  EXPECT_EQ(Json(MakeRef<TPersistentNumber>(1E20)), "1E20");
  // JSON has no notation for NaN, so the number writes null, and reading that text back gives a
  // null node.
  EXPECT_EQ(Json(MakeRef<TPersistentNumber>(NAN)), "null");
  EXPECT_EQ(Json(MakeRef<TPersistentNull>()), "null");
  EXPECT_EQ(Json(MakeRef<TPersistentBoolean>(true)), "true");
  EXPECT_EQ(Json(MakeRef<TPersistentBoolean>(false)), "false");
  EXPECT_EQ(Json(MakeRef<TPersistentObject>()), "{}");
  EXPECT_EQ(Json(MakeRef<TPersistentArray>()), "[]");
  EXPECT_EQ(Json(MakeRef<TPersistentObject>(), true), "{}");
  EXPECT_EQ(Json(MakeRef<TPersistentArray>(), true), "[]");
}

TEST(PersistentStorageTest, StringEscapes) {
  struct TCase {
    std::string value;
    const char* escaped;
    // The unescaped form still escapes the quote, the backslash and the zero byte; the other
    // characters in the table go out raw, even a line feed.
    std::string plain;
  };
  const TCase cases[] = {
      {"a\nb", "\"a\\nb\"", "\"a\nb\""},
      {"caf\xC3\xA9", "\"caf\\u00e9\"", "\"caf\xC3\xA9\""},
      {"a/b", "\"a\\/b\"", "\"a/b\""},
      {"q\"b\\", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
      {"\b\t\f\r", "\"\\b\\t\\f\\r\"", "\"\b\t\f\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", std::string("\"\\u0000\x01\x1f\"", 10)},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"\xE2\x82\xAC\x7F", "\"\\u20ac\x7F\"", "\"\xE2\x82\xAC\x7F\""},
      // Bytes that are not UTF-8 are read as Windows-1252.
      {"\x80\xE9", "\"\\u20ac\\u00e9\"", "\"\x80\xE9\""},
  };
  // A character above U+FFFF is escaped as a surrogate pair: U+1F600 less 0x10000 leaves 0xF600,
  // whose upper ten bits give D83D and whose lower ten give DE00.
  for (const TCase& c : cases) {
    TRef<IPersistentStorage> s = MakeRef<TPersistentString>(c.value);
    EXPECT_EQ(s->AsJSon(false, true), c.escaped);
    EXPECT_EQ(s->AsJSon(false, false), c.plain);
  }
  // Member names are escaped the same way.
  TRef<IPersistentObject> o = NewObject();
  o->SetNumber("n\xC3\xA9/", 1);
  EXPECT_EQ(Json(o), "{\"n\\u00e9\\/\":1}");
}

TEST(PersistentStorageTest, Layout) {
  TRef<IPersistentObject> o = NewObject();
  o->SetString("Title", "Morning")->SetNumber("Hours", 3)->SetBoolean("Enabled", false)->SetNull("Nothing");
  TRef<IPersistentArray> flags = o->CreateArray("Flags");
  flags->AddString("A");
  flags->AddString("B");
  TRef<IPersistentObject> sub = o->CreateObject("Sub");
  sub->SetNumber("X", 1.5);
  sub->CreateArray("Empty");
  TRef<IPersistentArray> rows = o->CreateArray("Rows");
  rows->AddObject()->SetNumber("A", 1);
  rows->AddObject();
  o->CreateObject("None");

  EXPECT_EQ(Json(o),
            "{\"Title\":\"Morning\",\"Hours\":3,\"Enabled\":false,\"Nothing\":null,\"Flags\":[\"A\",\"B\"],"
            "\"Sub\":{\"X\":1.5,\"Empty\":[]},\"Rows\":[{\"A\":1},{}],\"None\":{}}");
  // Each level indents by one blank and lines end in CR LF. An array itself breaks the line just
  // before its first item; later items follow the comma directly, and the closing bracket follows
  // the last item. A filled object puts each member and its closing brace on a line of their own.
  EXPECT_EQ(Json(o, true),
            "{\r\n"
            " \"Title\": \"Morning\",\r\n"
            " \"Hours\": 3,\r\n"
            " \"Enabled\": false,\r\n"
            " \"Nothing\": null,\r\n"
            " \"Flags\": [\r\n"
            "  \"A\",\"B\"],\r\n"
            " \"Sub\": {\r\n"
            "  \"X\": 1.5,\r\n"
            "  \"Empty\": []\r\n"
            " },\r\n"
            " \"Rows\": [\r\n"
            "  {\r\n"
            "   \"A\": 1\r\n"
            "  },{}],\r\n"
            " \"None\": {}\r\n"
            "}");
  // A replaced member keeps its place; a deleted one leaves.
  o->SetNumber("Title", 7);
  o->DeleteValue("Nothing");
  o->DeleteValue("NotThere");
  EXPECT_EQ(Json(o).substr(0, 32), "{\"Title\":7,\"Hours\":3,\"Enabled\":f");
  // Readers ignore the white space of the indented form.
  EXPECT_EQ(Json(PersistentStorageFromJSON(Json(o, true))), Json(o));
}

TEST(PersistentStorageTest, TypedLookups) {
  TRef<IPersistentObject> o = NewObject();
  o->SetNumber("Half", 2.5)->SetNumber("ThreeHalf", 3.5)->SetNumber("MinusHalf", -2.5)->SetString("Seven", "7");
  o->SetNumber("Point5", 0.5)->SetBoolean("Yes", true)->SetNull("Null");
  o->CreateArray("Arr");
  o->CreateObject("Obj");
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  EXPECT_EQ(o->FindInteger("Half", 9), 2);
  EXPECT_EQ(o->FindInteger("ThreeHalf", 9), 4);
  EXPECT_EQ(o->FindInteger("MinusHalf", 9), -2);
  // The string "7" is not converted to a number, so the default comes back.
  EXPECT_EQ(o->FindInteger("Seven", 9), 9);
  EXPECT_EQ(o->FindInteger("Missing", 9), 9);
  // The other way round, a number does serve as a string, but a boolean or a null gives the
  // default.
  EXPECT_EQ(o->FindString("Point5", "d"), "0.5");
  EXPECT_EQ(o->FindString("Seven", "d"), "7");
  EXPECT_EQ(o->FindString("Yes", "d"), "d");
  EXPECT_EQ(o->FindString("Null", "d"), "d");
  EXPECT_EQ(o->FindNumber("Point5", 1), 0.5);
  EXPECT_EQ(o->FindNumber("Seven", 1), 1);
  EXPECT_TRUE(o->FindBoolean("Yes", false));
  EXPECT_FALSE(o->FindBoolean("Half", false));
  TRef<IPersistentArray> a;
  TRef<IPersistentObject> sub;
  EXPECT_TRUE(o->FindArray("Arr", a));
  EXPECT_TRUE(a);
  // A failed lookup must also clear the output, which still holds the array from the call before.
  EXPECT_FALSE(o->FindArray("Obj", a));
  EXPECT_FALSE(a);
  EXPECT_TRUE(o->FindObject("Obj", sub));
  EXPECT_FALSE(o->FindObject("Arr", sub));
  EXPECT_FALSE(o->FindObject("Missing", sub));
  TRef<IPersistentStorage> v;
  // A member that holds null is not a missing one: the lookup succeeds and gives a node of type
  // ptNull.
  EXPECT_TRUE(o->TryGetValue("Null", v));
  EXPECT_EQ(v->GetType(), ptNull);
  EXPECT_FALSE(o->TryGetValue("null", v));  // names compare exactly
  EXPECT_FALSE(v);
  EXPECT_FALSE(o->FindValue("Missing"));
  o->SetNumber("Huge", 1E300);
  // A number too large for an integer throws; the default does not stand in for it.
  EXPECT_THROW(o->FindInteger("Huge", 0), ERangeError);
}

TEST(PersistentStorageTest, Errors) {
  TRef<IPersistentObject> o = NewObject();
  o->SetNumber("A", 1);
  try {
    o->GetValue("B");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No such item: B");
  }
  // Add and the Create calls refuse a name in use and leave its member untouched, unlike
  // SetNumber, which replaces the value.
  EXPECT_THROW(o->Add("A", MakeRef<TPersistentNull>()), EListError);
  EXPECT_THROW(o->CreateArray("A"), EListError);
  EXPECT_THROW(o->CreateObject("A"), EListError);
  EXPECT_EQ(o->GetCount(), 1);
  EXPECT_EQ(o->GetValue("A")->GetType(), ptNumber);

  TRef<IPersistentStorage> n = o->GetValue("A");
  // The As calls do not convert: a number node refuses every type but its own.
  EXPECT_THROW(n->AsString(), EInvalidCast);
  EXPECT_THROW(n->AsObject(), EInvalidCast);
  EXPECT_THROW(n->AsArray(), EInvalidCast);
  EXPECT_THROW(n->AsBoolean(), EInvalidCast);
  EXPECT_THROW(n->AsNull(), EInvalidCast);
  EXPECT_EQ(n->AsNumber()->GetValue(), 1);
  EXPECT_THROW(MakeRef<TPersistentNull>()->AsNumber(), EInvalidCast);

  TRef<IPersistentArray> a = MakeRef<TPersistentArray>();
  a->AddNumber(1);
  // Valid indexes run from 0 to the count minus one, so with one item both 1 and -1 are refused.
  EXPECT_THROW(a->GetItem(1), EListError);
  EXPECT_THROW(a->GetItem(-1), EListError);
  EXPECT_THROW(a->Delete(1), EListError);
  a->AddString("x");
  a->AddBoolean(true);
  a->Delete(0);
  EXPECT_EQ(Json(a), "[\"x\",true]");
  a->Clear();
  EXPECT_EQ(a->GetCount(), 0);
}

TEST(PersistentStorageTest, NamesAndValuesInMemberOrder) {
  TRef<IPersistentObject> o = NewObject();
  o->SetNumber("b", 1)->SetString("a", "x")->SetBoolean("c", true);
  TRef<IStrings> names = o->GetNames();
  ASSERT_EQ(names->GetCount(), 3);
  // The names come in the order they were added, not sorted, and each one ends in CR LF, the last
  // included.
  EXPECT_EQ(names->GetText(), "b\r\na\r\nc\r\n");
  TRef<IPersistentArray> values = o->GetValues();
  EXPECT_EQ(Json(values), "[1,\"x\",true]");
  // The array holds the member nodes themselves.
  values->GetItem(1)->AsString()->SetValue("y");
  EXPECT_EQ(o->FindString("a", ""), "y");
}

TEST(PersistentStorageTest, MergeStopsAtTheFirstSharedName) {
  TRef<IPersistentObject> target = NewObject();
  target->SetNumber("C", 0);
  TRef<IPersistentObject> source = NewObject();
  TRef<IPersistentObject> shared = NewObject();
  // Merge takes the members in this order: A and B go in, C is already in the target and throws,
  // and D is not reached. Nothing is undone, so a caller that catches the exception holds a partly
  // merged target, its own C still 0.
  source->SetNumber("A", 1)->SetObject("B", shared)->SetNumber("C", 3)->SetNumber("D", 4);
  EXPECT_THROW(target->Merge(source), EListError);
  EXPECT_EQ(Json(target), "{\"C\":0,\"A\":1,\"B\":{}}");
  // Nodes are shared, not copied.
  shared->SetBoolean("S", true);
  EXPECT_EQ(Json(target), "{\"C\":0,\"A\":1,\"B\":{\"S\":true}}");
  EXPECT_EQ(target->GetValues()->GetCount(), 3);
}

TEST(PersistentStorageTest, ManyMembers) {
  TRef<IPersistentObject> o = NewObject();
  for (int i = 0; i < 100; ++i) o->SetNumber("K" + std::to_string(i), i);
  for (int i = 0; i < 100; i += 2) o->DeleteValue("K" + std::to_string(i));
  EXPECT_EQ(o->GetCount(), 50);
  // Each value equals the number in its name, so a lookup that slipped to a neighbour after the
  // deletions would show. The even ones are gone and give -1, which no member holds.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(o->FindInteger("K" + std::to_string(i), -1), i % 2 ? i : -1);
  EXPECT_THROW(o->Add("K1", MakeRef<TPersistentNull>()), EListError);
  o->SetNumber("K0", 0);
  EXPECT_EQ(o->FindInteger("K0", -1), 0);
}

TEST(PersistentStorageTest, ReadingJSON) {
  TRef<IPersistentStorage> a = PersistentStorageFromJSON("[1, 2.5]");
  ASSERT_EQ(a->GetType(), ptArray);
  ASSERT_EQ(a->AsArray()->GetCount(), 2);
  EXPECT_EQ(a->AsArray()->GetItem(1)->AsNumber()->GetValue(), 2.5);

  // Reading stops after the first complete value, so whatever follows it is ignored.
  TRef<IPersistentStorage> o = PersistentStorageFromJSON(" {\"a\": {\"b\": [true, null, \"x\"]}} trailing text");
  EXPECT_EQ(Json(o), "{\"a\":{\"b\":[true,null,\"x\"]}}");

  EXPECT_EQ(PersistentStorageFromJSON("\"\\u00e9\\/\\n\\ud83d\\ude00\"")->AsString()->GetValue(),
            "\xC3\xA9/\n\xF0\x9F\x98\x80");
  // The expected string needs its explicit length of 3, since a plain literal would end at the
  // zero byte.
  EXPECT_EQ(PersistentStorageFromJSON("\"a\\u0000b\"")->AsString()->GetValue(), std::string("a\0b", 3));
  EXPECT_EQ(PersistentStorageFromJSON("12345678901234567890")->AsNumber()->GetValue(), 12345678901234567890.0);
  EXPECT_EQ(PersistentStorageFromJSON("-0.1e1")->AsNumber()->GetValue(), -1);
  EXPECT_EQ(PersistentStorageFromJSON("\xEF\xBB\xBF[]")->GetType(), ptArray);
  // A name given twice keeps its last value.
  EXPECT_EQ(Json(PersistentStorageFromJSON("{\"a\":1,\"b\":2,\"a\":3}")), "{\"a\":3,\"b\":2}");
}

TEST(PersistentStorageTest, MalformedJSONGivesAClearError) {
  // Empty and blank input are errors too, not a null node. A raw control byte in a string, a lone
  // surrogate and a number too large for a double are refused as well.
  const std::string inputs[] = {"",        " ",         "{",         "{\"a\":1",      "[1,",        "[1,]",
                                "tru",     "\"abc",     "{'a':1}",   "{\"a\" 1}",     "NaN",        "Infinity",
                                "[1e999]", "\"\\x\"",   "\"\\ud800\"", "\"a\x01b\"",  "{\"a\":}",   "]",
                                "01x",     std::string("[\0]", 3),
                                // Only a whole byte-order mark is skipped.
                                "\xEF\xBB{}", "\xEF{}", "\xEF\xBB\xBE{}", "\xBB\xBF{}", "\xEF\xBB\xBF\xEF\xBB\xBF{}"};
  for (const std::string& input : inputs) {
    if (input == "01x") continue;  // "0" is a complete value; the rest is ignored
    try {
      PersistentStorageFromJSON(input);
      ADD_FAILURE() << "accepted: " << input;
    } catch (const EJSONError& e) {
      EXPECT_STREQ(e.what(), "Not a valid JSON object");
    }
  }
}

TEST(PersistentStorageTest, NestingIsLimited) {
  // A hundred levels must pass and a hundred thousand must be refused. The refusal has to come as
  // an exception, because a reader that recursed that deep could use up its stack.
  std::string ok(100, '['), deep(100000, '[');
  ok += std::string(100, ']');
  EXPECT_EQ(PersistentStorageFromJSON(ok)->GetType(), ptArray);
  EXPECT_THROW(PersistentStorageFromJSON(deep), EJSONError);
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_THROW(PersistentStorageFromJSON(objects), EJSONError);
}

TEST(PersistentStorageTest, RoundTrip) {
  // The texts are already in the writer's own compact form, with 1E20 and an escaped slash, so
  // they must come back unchanged; 1e20 would not.
  const char* texts[] = {
      ("{\"s\":\"caf\\u00e9 \\/ \\\"q\\\" \\ud83d\\ude00\",\"n\":[0,-1,0.1,1E20,1.5E-7,123456789012345],"
       "\"b\":[true,false,null],\"o\":{\"x\":{}}}"),
      "[]", "\"\"", "[[[]],{}]"};
  for (const char* text : texts) {
    TRef<IPersistentStorage> node = PersistentStorageFromJSON(text);
    EXPECT_EQ(Json(node), text);
    for (bool indent : {false, true})
      EXPECT_EQ(Json(PersistentStorageFromJSON(node->AsJSon(indent, true))), text);
  }
}

// What is read is written escaped, read again and written again to the same
// text: names that differ only in the encoding of a character (raw bytes
// that are no UTF-8, read as Windows-1252) are one name from the start, and
// the largest numbers, written with 15 digits, read back.
TEST(PersistentStorageTest, EscapedTextReadsBackToItself) {
  // In the first row the byte FF is not UTF-8 and reads as U+00FF, the same character as C3 BF, so
  // both names are one and the later value 2 stays. In the third, ED A0 80 would encode a
  // surrogate, which UTF-8 forbids, so its bytes are read one by one.
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"{\"\xff\":1,\"\xc3\xbf\":2}", "{\"\\u00ff\":2}"},
      {"[\"a\x80" "b\xe2\x82\xac\"]", "[\"a\\u20acb\\u20ac\"]"},
      {"{\"\x81\":\"\xed\xa0\x80\"}", "{\"\\u0081\":\"\\u00ed\\u00a0\\u20ac\"}"},
      {"[1.7976931348623157E308,-1.7976931348623157E308]", "[1.79769313486232E308,-1.79769313486232E308]"},
  };
  for (const Case& c : cases) {
    TRef<IPersistentStorage> node = PersistentStorageFromJSON(c.text);
    const std::string escaped = node->AsJSon(false, true);
    EXPECT_EQ(escaped, c.escaped) << c.text;
    EXPECT_EQ(PersistentStorageFromJSON(escaped)->AsJSon(false, true), escaped) << c.text;
  }
  // Rounded to 15 digits, the largest double becomes a text about 4.3E293 above it, more than
  // normal rounding would bring back. It must still read as that double, or the writer's own
  // output could not be read again. One more in the last digit is refused.
  EXPECT_EQ(PersistentStorageFromJSON("[1.79769313486232E308]")->AsArray()->GetItem(0)->AsNumber()->GetValue(),
            std::numeric_limits<double>::max());
  EXPECT_THROW(PersistentStorageFromJSON("[1.79769313486233E308]"), EJSONError);
}

// Numbers are read correctly rounded; a zero with a large exponent is zero,
// a value too small for a double is zero, one too large is refused.
TEST(PersistentStorageTest, ReadingNumbers) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one, 2^53.
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"0E61", 0},          {"-0e5", 0},       {"0.0E300", 0},           {"1e-400", 0},
               {"-2.5E-3", -0.0025}, {"4.9e-324", 4.9e-324}, {"9007199254740993", 9007199254740992.0},
               {"0.1", 0.1},         {"123456789012345678901234567890", 1.2345678901234568e29}};
  for (const Case& c : cases) {
    TRef<IPersistentStorage> node = PersistentStorageFromJSON(std::string("[") + c.text + "]");
    EXPECT_EQ(node->AsArray()->GetItem(0)->AsNumber()->GetValue(), c.value) << c.text;
  }
  // The brackets matter: a bare "01" would read as 0 with the rest ignored, but in an array only a
  // comma or the closing bracket may follow the 0.
  for (const char* text : {"[1e400]", "[-1E309]", "[01]", "[1.]", "[.5]", "[+1]"})
    EXPECT_THROW(PersistentStorageFromJSON(text), EJSONError) << text;
}

TEST(PersistentStorageTest, SaveWritesIndentedEscapedASCII) {
  test::TTempDir dir;
  TRef<IPersistentObject> o = NewObject();
  o->SetString("T", "\xC3\xA9\n");
  o->CreateArray("A")->AddNumber(1);
  o->Save(dir / "o.json");
  std::string bytes = test::ReadFileBytes(dir / "o.json");
  // The file has no byte-order mark in front and no line end after the last brace.
  EXPECT_EQ(bytes, "{\r\n \"T\": \"\\u00e9\\n\",\r\n \"A\": [\r\n  1]\r\n}");
  // The cast is needed where char is signed: bytes from 128 up would be negative there and pass
  // the check.
  for (char c : bytes) EXPECT_LT(static_cast<unsigned char>(c), 128);
  EXPECT_THROW(o->Save((dir / "missing") + "/o.json"), EInOutError);
}

// Converts from the root element, which must itself be a value such as dict or array; a plist
// wrapper is refused.
TRef<IPersistentStorage> Plist(const std::string& iXML) {
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML(iXML);
  return PersistentStorageFromPropertyList(doc->GetDocumentElement());
}

TEST(PersistentStorageTest, PropertyLists) {
  EXPECT_EQ(Json(Plist("<dict><key>Name</key><string>Track 1</string></dict>")), "{\"Name\":\"Track 1\"}");
  EXPECT_EQ(Plist("<real>1.5</real>")->AsNumber()->GetValue(), 1.5);
  EXPECT_EQ(Plist("<integer>-42</integer>")->AsNumber()->GetValue(), -42);
  // Dates and data stay strings: the Base64 text is not decoded and keeps its line feed.
  EXPECT_EQ(Json(Plist("<array><true/><false/><date>2020-01-02T03:04:05Z</date><data>AAEC\n</data></array>")),
            "[true,false,\"2020-01-02T03:04:05Z\",\"AAEC\\n\"]");
  // With an odd number of children the last one is ignored.
  EXPECT_EQ(Json(Plist("<dict><key>A</key><integer>1</integer><key>B</key></dict>")), "{\"A\":1}");
  EXPECT_EQ(Json(Plist("<dict><key>A</key><dict><key>B</key><array/></dict></dict>")), "{\"A\":{\"B\":[]}}");

  auto message = [](const std::string& xml) -> std::string {
    try {
      Plist(xml);
    } catch (const Exception& e) {
      return e.what();
    }
    return "no error";
  };
  // The children of a dict are taken in pairs, and the first of each pair must be a key element.
  EXPECT_EQ(message("<dict><string>x</string><string>y</string></dict>"), "Invalid node name in dict: string");
  EXPECT_EQ(message("<plist/>"), "Invalid node name: plist");
  EXPECT_EQ(message("<array><String>x</String></array>"), "Invalid node name: String");
  EXPECT_THROW(Plist("<real>1,5</real>"), EConvertError);
  EXPECT_THROW(Plist("<integer>x</integer>"), EConvertError);
  EXPECT_THROW(Plist("<integer></integer>"), EConvertError);
  // A repeated key throws here, whereas the JSON reader keeps the last value.
  EXPECT_THROW(Plist("<dict><key>A</key><true/><key>A</key><false/></dict>"), EListError);
}

}  // namespace
}  // namespace tessaron
