/*
 * Exercises how serializable objects are stored and restored, using small classes whose field
 * tables tie a member to a key and a default. Objects are filled in memory, written as XML or as
 * key/value storage shown as JSON, and compared with literal text; the text is then loaded into
 * new objects whose members are checked. Values equal to their default are mostly left out of the
 * output, so member initialisers and table defaults have to agree. Further tests cover filters,
 * access by key, change counting, assignment and cloning. Objects are created on an instance,
 * whose options can alter the text forms.
 */
#include "framework/SerializableObject.h"

#include <gtest/gtest.h>

#include "framework/ConfigStringList.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "interfaces/Exceptions.h"
#include "support/TestInstance.h"

namespace tessaron {

// The prefix given here is dropped in stored text: stfAlpha is written as "Alpha" and stmSlow as
// "Slow".
TESSARON_ENUM(TSerTestFlag, "stf", stfAlpha, stfBeta, stfGamma);
TESSARON_ENUM(TSerTestMode, "stm", stmOff, stmSlow, stmFast);

namespace {

// A nested object in the shape of cue data: empty while it holds nothing.
class TTestCues : public TSerializableObject {
 public:
  // This ID is what appears as "Class" in the output, in place of the C++ name. TTestAll sets none
  // and is written as "TTestAll".
  TESSARON_CLASS_ATTRIBUTES(TTestCues, .ID = "TestCues");
  // Position becomes a child element, while the attribute marker puts Label on the element's own
  // tag. The class thus covers both places where a nested object can hold data.
  TESSARON_PERSISTENT_FIELDS(TTestCues, TSerializableObject,
                             PersistentField(&TTestCues::fPosition, PersistentFloatAttribute("Position", 0)),
                             PersistentField(&TTestCues::fLabel, PersistentStringAttribute("Label", ""),
                                             PersistentXMLAttributeAttribute));

 public:
  using TSerializableObject::TSerializableObject;
  // Both fields count, so a label alone makes the object non-empty: position 0 with label "cue"
  // gives false.
  bool IsEmpty() override { return fPosition == 0 && fLabel.empty(); }
  double fPosition = 0;
  std::string fLabel;
};

// The worked example: Title, Hours, Enabled, Flags, CueData.
class TTestEntry : public TSerializableObject {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestEntry, .ID = "TestEntry");
  // Names the element when writing. Loading does not insist on it: a root called "Other" is
  // accepted too.
  TESSARON_XML_NODE_NAME("Entry")
  TESSARON_PERSISTENT_FIELDS(
      TTestEntry, TSerializableObject,
      PersistentField(&TTestEntry::fTitle, PersistentStringAttribute("Title", "")),
      PersistentField(&TTestEntry::fHours, PersistentIntegerAttribute("Hours", 1)),
      PersistentField(&TTestEntry::fEnabled, PersistentOnOffAttribute("Enabled", true)),
      PersistentField(&TTestEntry::fFlags, PersistentEnumSetAttribute("Flags", "Flag", "")),
      PersistentField(&TTestEntry::fCueData,
                      PersistentSerializableAttribute("CueData", 0, PERSISTENT_CHANGE_ALL, true)));

 public:
  // The nested object is made here on the same instance, so tests can write through fCueData at
  // once.
  explicit TTestEntry(const TRef<IInstanceData>& iInstance)
      : TSerializableObject(iInstance), fCueData(CreateObject<TTestCues>(iInstance)) {}
  std::string fTitle;
  // Has to equal the default 1 in the field table; with another start value an untouched entry
  // would no longer be written as a bare tag.
  int32_t fHours = 1;
  bool fEnabled = true;
  TSet<TSerTestFlag> fFlags;
  TRef<TTestCues> fCueData;
};

// One field of every kind, with defaults that are not the zero values.
class TTestAll : public TSerializableObject {
 public:
  // Only the element name is set; without a class ID the "Class" value stays the C++ name.
  TESSARON_XML_NODE_NAME("All")
  TESSARON_PERSISTENT_FIELDS(
      TTestAll, TSerializableObject,
      PersistentField(&TTestAll::fString, PersistentStringAttribute("String", "s")),
      PersistentField(&TTestAll::fInteger, PersistentIntegerAttribute("Integer", 7)),
      PersistentField(&TTestAll::fFloat, PersistentFloatAttribute("Float", 1.5)),
      PersistentField(&TTestAll::fBoolean, PersistentBooleanAttribute("Boolean", false)),
      PersistentField(&TTestAll::fOnOff, PersistentOnOffAttribute("OnOff", true)),
      PersistentField(&TTestAll::fMode, PersistentEnumAttribute("Mode", "Slow")),
      PersistentField(&TTestAll::fSet, PersistentEnumSetAttribute("Set", "", "Alpha/,/Beta")),
      PersistentField(&TTestAll::fSetList, PersistentEnumSetListAttribute("SetList", "Beta")),
      PersistentField(&TTestAll::fDateTime, PersistentDateTimeAttribute("DateTime", 0)),
      PersistentField(&TTestAll::fTime, PersistentTimeAttribute("Time", 0.5)),
      PersistentField(&TTestAll::fTimeValue, PersistentTimeValueAttribute("TimeValue", 2.5)),
      PersistentField(&TTestAll::fPassword, PersistentPasswordAttribute("Password", "")),
      PersistentField(&TTestAll::fList, PersistentStringsAttribute("List", "Line")),
      PersistentField(&TTestAll::fMap, PersistentStringsMapAttribute("Map", "Pair", "Name", "Value", true)),
      PersistentField(&TTestAll::fNested, PersistentSerializableAttribute("Nested")),
      PersistentField(&TTestAll::fID, PersistentIntegerAttribute("ID", 0), PersistentXMLAttributeAttribute),
      PersistentField(&TTestAll::fName, PersistentStringAttribute("Name", "n"), PersistentXMLAttributeAttribute),
      PersistentField(&TTestAll::fHidden, PersistentStringAttribute("Hidden", "", 0x1)),
      PersistentProperty<TTestAll>([](const TTestAll& o) { return o.fSpeed * 2; },
                                   [](TTestAll& o, double v) { o.fSpeed = v / 2; },
                                   PersistentFloatAttribute("Speed", 2)));

 public:
  // The two string lists and the nested object exist from the start, because tests add to them
  // without assigning them first.
  explicit TTestAll(const TRef<IInstanceData>& iInstance)
      : TSerializableObject(iInstance),
        fList(MakeRef<TStringsAdapter>()),
        fMap(MakeRef<TStringsAdapter>()),
        fNested(CreateObject<TTestCues>(iInstance)) {}
  // The initialisers from here on repeat the defaults of the field table. If fInteger began at 6
  // instead of 7, a new object would gain an Integer element and the bare-tag checks would fail.
  std::string fString = "s";
  int32_t fInteger = 7;
  double fFloat = 1.5;
  bool fBoolean = false;
  bool fOnOff = true;
  TSerTestMode fMode = stmSlow;
  // Matches the table default "Alpha/,/Beta". Being non-empty, it makes an empty set a value of
  // its own that has to be stored.
  TSet<TSerTestFlag> fSet{stfAlpha, stfBeta};
  TSet<TSerTestFlag> fSetList{stfBeta};
  TDateTime fDateTime = 0;
  TDateTime fTime = 0.5;
  // Counted in seconds: the text "1:30" reads as 90, and 90.5 is written to XML as "90.500".
  TTimeValue fTimeValue = 2.5;
  std::string fPassword;
  TRef<IStrings> fList;
  TRef<IStrings> fMap;
  TRef<TTestCues> fNested;
  int32_t fID = 0;
  std::string fName = "n";
  // Its table entry carries the bit 0x1, so saving with filter 0x1 leaves it out, while filters 0
  // and 0x2 keep it.
  std::string fHidden;
  // Stored through a property that doubles on reading and halves on writing. The start value 1 is
  // therefore seen as 2, the default of "Speed", and 3 is written as 6.
  double fSpeed = 1;
};

// Two classes below a common one, for copies between siblings.
class TTestBase : public TSerializableObject {
 public:
  TESSARON_PERSISTENT_FIELDS(TTestBase, TSerializableObject,
                             PersistentField(&TTestBase::fShared, PersistentStringAttribute("Shared", "")));

 public:
  using TSerializableObject::TSerializableObject;
  std::string fShared;
};
class TTestLeft : public TTestBase {
 public:
  // Lists only its own field and names TTestBase as parent, which is where "Shared" comes from.
  TESSARON_PERSISTENT_FIELDS(TTestLeft, TTestBase,
                             PersistentField(&TTestLeft::fLeft, PersistentIntegerAttribute("Left", 0)));

 public:
  using TTestBase::TTestBase;
  int32_t fLeft = 0;
};
class TTestRight : public TTestBase {
 public:
  TESSARON_PERSISTENT_FIELDS(TTestRight, TTestBase,
                             PersistentField(&TTestRight::fRight, PersistentIntegerAttribute("Right", 0)));

 public:
  using TTestBase::TTestBase;
  int32_t fRight = 0;
};

// GoogleTest builds a new fixture for each test, so every test gets an instance of its own.
class SerializableObjectTest : public ::testing::Test {
 protected:
  TRef<test::TTestInstance> fInstance = test::NewTestInstance();

  // Gives four fields values that differ from their defaults and leaves fCueData untouched, which
  // is why the expected texts below hold no CueData.
  TRef<TTestEntry> Example() {
    TRef<TTestEntry> e = CreateObject<TTestEntry>(fInstance);
    e->fTitle = "Morning";
    e->fHours = 3;
    e->fEnabled = false;
    e->fFlags = {stfAlpha, stfGamma};
    return e;
  }
  // Creates an object with its defaults and loads the document's root element over it. Exceptions
  // from parsing or loading pass through to the caller, which the EXPECT_THROW checks rely on.
  template <class T>
  TRef<T> FromXML(const std::string& iXML) {
    TRef<T> o = CreateObject<T>(fInstance);
    o->LoadFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement());
    return o;
  }
  // The JSON counterpart of FromXML: the text is first turned into key/value storage, then loaded.
  // Errors pass through here as well.
  template <class T>
  TRef<T> FromJSON(const std::string& iJSON) {
    TRef<T> o = CreateObject<T>(fInstance);
    o->Load(PersistentStorageFromJSON(iJSON));
    return o;
  }
};

// Fields follow the order of the field table after the "Class" attribute. The item tag "Flag" from
// the table yields one Name/Value element for each member; Beta is not in the set and gets none.
const char kExampleXML[] =
    "<Entry Class=\"TestEntry\"><Title>Morning</Title><Hours>3</Hours><Enabled>off</Enabled>"
    "<Flags><Flag Name=\"Alpha\" Value=\"on\"/><Flag Name=\"Gamma\" Value=\"on\"/></Flags></Entry>";
// The same content with CRLF line ends, two blanks per level and no line end after the last tag.
// The comparison is exact, so each of these matters.
const char kExampleXMLIndented[] =
    "<Entry Class=\"TestEntry\">\r\n"
    "  <Title>Morning</Title>\r\n"
    "  <Hours>3</Hours>\r\n"
    "  <Enabled>off</Enabled>\r\n"
    "  <Flags>\r\n"
    "    <Flag Name=\"Alpha\" Value=\"on\"/>\r\n"
    "    <Flag Name=\"Gamma\" Value=\"on\"/>\r\n"
    "  </Flags>\r\n"
    "</Entry>";
// Here "Class" comes last, not first as in XML, and Enabled is a real boolean where XML has "off".
const char kExampleJSON[] = "{\"Title\":\"Morning\",\"Hours\":3,\"Enabled\":false,\"Flags\":[\"Alpha\",\"Gamma\"],"
                            "\"Class\":\"TestEntry\"}";
// Indents by one blank per level, and the array's members share a line.
const char kExampleJSONIndented[] =
    "{\r\n"
    " \"Title\": \"Morning\",\r\n"
    " \"Hours\": 3,\r\n"
    " \"Enabled\": false,\r\n"
    " \"Flags\": [\r\n"
    "  \"Alpha\",\"Gamma\"],\r\n"
    " \"Class\": \"TestEntry\"\r\n"
    "}";

TEST_F(SerializableObjectTest, WorkedExampleWritesTheExactForms) {
  TRef<TTestEntry> e = Example();
  EXPECT_EQ(e->GetXML(false), kExampleXML);
  EXPECT_EQ(e->GetXML(true), kExampleXMLIndented);
  EXPECT_EQ(e->Save(0)->AsJSon(false, true), kExampleJSON);
  EXPECT_EQ(e->Save(0)->AsJSon(true, true), kExampleJSONIndented);

  // With every field at its default, only the class remains in either form.
  TRef<TTestEntry> plain = CreateObject<TTestEntry>(fInstance);
  EXPECT_EQ(plain->GetXML(false), "<Entry Class=\"TestEntry\"/>");
  // CueData is absent although TTestAll writes its empty Nested in this form; the two table
  // entries differ in the arguments that follow the key.
  EXPECT_EQ(plain->Save(0)->AsJSon(false, true), "{\"Class\":\"TestEntry\"}");
}

// Writing the loaded object again must give the compact text whichever layout was read, so blanks
// and line ends between elements leave no trace.
TEST_F(SerializableObjectTest, WorkedExampleReadsBack) {
  for (const char* xml : {kExampleXML, kExampleXMLIndented}) {
    TRef<TTestEntry> e = FromXML<TTestEntry>(xml);
    EXPECT_EQ(e->fTitle, "Morning");
    EXPECT_EQ(e->fHours, 3);
    EXPECT_FALSE(e->fEnabled);
    EXPECT_EQ(e->fFlags, (TSet<TSerTestFlag>{stfAlpha, stfGamma}));
    EXPECT_EQ(e->GetXML(false), kExampleXML);
  }
  for (const char* json : {kExampleJSON, kExampleJSONIndented}) {
    TRef<TTestEntry> e = FromJSON<TTestEntry>(json);
    EXPECT_EQ(e->GetXML(false), kExampleXML);
    EXPECT_EQ(e->Save(0)->AsJSon(false, true), kExampleJSON);
  }
}

// Starts from filled objects on purpose: on a new one the defaults would already be in place and a
// load that skipped missing fields would pass unnoticed.
TEST_F(SerializableObjectTest, MissingElementsReadAsDefaults) {
  TRef<TTestEntry> e = Example();
  e->fCueData->fPosition = 4;
  e->fCueData->fLabel = "x";
  e->LoadFromXML(CreateXMLDocFromXML("<Other Class=\"Whatever\"/>")->GetDocumentElement());
  EXPECT_EQ(e->fTitle, "");
  EXPECT_EQ(e->fHours, 1);
  EXPECT_TRUE(e->fEnabled);
  EXPECT_TRUE(e->fFlags.IsEmpty());
  // The absent nested object is cleared and its fields take their defaults.
  EXPECT_EQ(e->fCueData->fPosition, 0);
  EXPECT_EQ(e->fCueData->fLabel, "");

  TRef<TTestEntry> j = Example();
  // The key "Unknown" matches no field and is passed over without an error.
  j->Load(PersistentStorageFromJSON("{\"Class\":\"TestEntry\",\"Unknown\":1}"));
  EXPECT_EQ(j->GetXML(false), "<Entry Class=\"TestEntry\"/>");
}

TEST_F(SerializableObjectTest, EveryKindRoundTrips) {
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  EXPECT_EQ(a->GetXML(false), "<All Class=\"TTestAll\" Name=\"n\"/>");
  // A text field stored as XML attribute with a non-empty default is written
  // also at its default, since an absent attribute reads as the empty text.
  EXPECT_EQ(FromXML<TTestAll>(a->GetXML(false))->fName, "n");
  EXPECT_EQ(FromXML<TTestAll>("<All/>")->fName, "");
  // The key/value form writes a nested object even when it holds only "Class".
  EXPECT_EQ(a->Save(0)->AsJSon(false, true), "{\"Nested\":{\"Class\":\"TestCues\"},\"Class\":\"TTestAll\"}");

  // Has the characters that XML must treat with care. In element text <, > and & are escaped,
  // while the quotes stay as they are.
  a->fString = "a <b> & \"c\"";
  a->fInteger = -12;
  a->fFloat = 0.1;
  a->fBoolean = true;
  a->fOnOff = false;
  a->fMode = stmFast;
  a->fSet = {stfGamma};
  a->fSetList = {stfAlpha, stfGamma};
  a->fDateTime = EncodeDateTime(2024, 2, 29, 13, 14, 15, 0);
  // A time of day is a fraction of a day: 14:30:05 is 52205 seconds, about 0.604.
  a->fTime = (14 * 3600 + 30 * 60 + 5) / SecsPerDay;
  a->fTimeValue = 90.5;
  // A hundred letters plus one two-byte UTF-8 character make 102 bytes, or 136 characters of plain
  // Base64, long enough for wrapped lines to show up.
  a->fPassword = std::string(100, 'p') + "\xC3\xA9";
  a->fList->Add("one")->Add("two");
  a->fMap->AddValue("k1", "v1")->AddValue("k2", "v2");
  a->fNested->fPosition = 2.25;
  a->fID = 42;
  // The empty text differs from the default "n" but is still left out of the XML, because an
  // absent attribute already reads as empty.
  a->fName = "";
  a->fHidden = "secret";
  a->fSpeed = 3;

  std::string xml = a->GetXML(false);
  // The 10 is the length of "<Password>", so p points at the first character of the content.
  size_t p = xml.find("<Password>") + 10;
  std::string password = xml.substr(p, xml.find("</Password>") - p);
  // The password is one line of Base64.
  EXPECT_EQ(password, EncodeConfigPassword(a->fPassword));
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(password.rfind("base64:", 0), 0u);
  EXPECT_EQ(password.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(xml,
            "<All Class=\"TTestAll\" ID=\"42\"><String>a &lt;b&gt; &amp; \"c\"</String>"
            "<Integer>-12</Integer><Float>0.1</Float><Boolean>true</Boolean><OnOff>off</OnOff><Mode>Fast</Mode>"
            "<Set><Gamma/></Set><SetList>Alpha,Gamma</SetList><DateTime>2024-02-29T13:14:15</DateTime>"
            "<Time>14:30:05</Time><TimeValue>90.500</TimeValue><Password>" +
                password +
                "</Password><List><Line>one</Line><Line>two</Line></List>"
                "<Map><Pair Name=\"k1\" Value=\"v1\"/><Pair Name=\"k2\" Value=\"v2\"/></Map>"
                "<Nested Class=\"TestCues\"><Position>2.25</Position></Nested><Hidden>secret</Hidden>"
                "<Speed>6</Speed></All>");

  // Captures a and xml by reference, so a must stay unchanged until the last call below.
  auto check = [&](const TRef<TTestAll>& b) {
    EXPECT_EQ(b->fString, a->fString);
    EXPECT_EQ(b->fInteger, -12);
    EXPECT_EQ(b->fFloat, 0.1);
    EXPECT_TRUE(b->fBoolean);
    EXPECT_FALSE(b->fOnOff);
    EXPECT_EQ(b->fMode, stmFast);
    EXPECT_EQ(b->fSet, TSet<TSerTestFlag>{stfGamma});
    EXPECT_EQ(b->fSetList, (TSet<TSerTestFlag>{stfAlpha, stfGamma}));
    EXPECT_EQ(b->fDateTime, a->fDateTime);
    // The text holds whole seconds, so the fraction is computed anew and may differ in its last
    // bits. The tolerance of 1e-9 days is under a tenth of a millisecond.
    EXPECT_NEAR(b->fTime, a->fTime, 1e-9);
    EXPECT_EQ(b->fTimeValue, 90.5);
    EXPECT_EQ(b->fPassword, a->fPassword);
    // GetText ends every line with CRLF, the last one included.
    EXPECT_EQ(b->fList->GetText(), "one\r\ntwo\r\n");
    EXPECT_EQ(b->fMap->GetText(), "k1=v1\r\nk2=v2\r\n");
    EXPECT_EQ(b->fNested->fPosition, 2.25);
    EXPECT_EQ(b->fID, 42);
    EXPECT_EQ(b->fName, "");
    EXPECT_EQ(b->fHidden, "secret");
    EXPECT_EQ(b->fSpeed, 3);
    // Writing the copy again also catches differences that the single checks above would miss.
    EXPECT_EQ(b->GetXML(false), xml);
  };
  check(FromXML<TTestAll>(xml));
  check(FromXML<TTestAll>(a->GetXML(true)));
  check(FromJSON<TTestAll>(a->Save(0)->AsJSon(true, true)));
  check(FromJSON<TTestAll>(a->Save(0)->AsJSon(false, false)));
}

// Values keep their own kind in JSON: numbers and booleans stay such, sets and lists become
// arrays, and the map an object. The enumeration is stored by name, and the time value is the
// number 12.5, not text with three decimals.
TEST_F(SerializableObjectTest, KeyValueFormUsesTheMemberKinds) {
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  a->fInteger = 3;
  a->fBoolean = true;
  a->fTimeValue = 12.5;
  // The first enumeration value is still written, because what counts is the difference from the
  // default Slow, not from zero.
  a->fMode = stmOff;
  a->fSet = {stfBeta, stfGamma};
  a->fList->Add("x");
  a->fMap->AddValue("n", "v");
  EXPECT_EQ(a->Save(0)->AsJSon(false, true),
            "{\"Integer\":3,\"Boolean\":true,\"Mode\":\"Off\",\"Set\":[\"Beta\",\"Gamma\"],\"TimeValue\":12.5,"
            "\"List\":[\"x\"],\"Map\":{\"n\":\"v\"},\"Nested\":{\"Class\":\"TestCues\"},\"Class\":\"TTestAll\"}");
}

TEST_F(SerializableObjectTest, EmptySetWithNonEmptyDefaultIsKept) {
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  // Were the empty set left out, reading would bring back the default Alpha and Beta.
  a->fSet = {};
  EXPECT_EQ(a->GetXML(false), "<All Class=\"TTestAll\" Name=\"n\"><Set/></All>");
  EXPECT_TRUE(FromXML<TTestAll>(a->GetXML(false))->fSet.IsEmpty());
  EXPECT_EQ(a->Save(0)->AsJSon(false, true), "{\"Set\":[],\"Nested\":{\"Class\":\"TestCues\"},\"Class\":\"TTestAll\"}");
  EXPECT_TRUE(FromJSON<TTestAll>(a->Save(0)->AsJSon(false, true))->fSet.IsEmpty());
  // A missing element still gives the default.
  EXPECT_EQ(FromXML<TTestAll>("<All/>")->fSet, (TSet<TSerTestFlag>{stfAlpha, stfBeta}));
  // Without an item tag every child names a member; keys match without regard to case.
  EXPECT_EQ(FromXML<TTestAll>("<All><Set><gamma/><Unknown/></Set></All>")->fSet, TSet<TSerTestFlag>{stfGamma});
}

TEST_F(SerializableObjectTest, NestedObjectWithOnlyAttributeFieldsIsKept) {
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  // With the position still 0 the nested element has no children, so the label on its tag is the
  // only reason to keep it.
  a->fNested->fLabel = "cue";
  EXPECT_EQ(a->GetXML(false), "<All Class=\"TTestAll\" Name=\"n\"><Nested Class=\"TestCues\" Label=\"cue\"/></All>");
  EXPECT_EQ(FromXML<TTestAll>(a->GetXML(false))->fNested->fLabel, "cue");
  // All defaults: no element, also though the nested class writes "Class".
  a->fNested->fLabel = "";
  EXPECT_EQ(a->GetXML(false), "<All Class=\"TTestAll\" Name=\"n\"/>");
}

TEST_F(SerializableObjectTest, TimesOfDayAreWrittenInOneFormAndReadInBoth) {
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  // 9 * 3600 + 5 * 60 is 32700 seconds, written with a leading zero and with seconds as 09:05:00.
  a->fTime = (9 * 3600 + 5 * 60) / SecsPerDay;
  EXPECT_EQ(a->GetXML(false), "<All Class=\"TTestAll\" Name=\"n\"><Time>09:05:00</Time></All>");
  struct TCase {
    const char* text;
    double seconds;
  };
  // A one-digit hour and missing seconds are accepted. The hour 25 and plain words are not, and
  // give the default 0.5, which is 43200 seconds.
  const TCase cases[] = {{"09:05:00", 32700}, {"9:05", 32700}, {"9:05:30", 32730},
                         {"23:59:59", 86399}, {"25:00:00", 43200}, {"nonsense", 43200}};
  for (const TCase& c : cases)
    EXPECT_NEAR(FromXML<TTestAll>(std::string("<All><Time>") + c.text + "</Time></All>")->fTime * SecsPerDay,
                c.seconds, 1e-6)
        << c.text;
}

TEST_F(SerializableObjectTest, TextFormsOfTheKinds) {
  struct TCase {
    const char* xml;
    std::function<void(const TTestAll&)> check;
  };
  // Text that cannot be read gives the default, as "x" does for Integer with 7. A "$" marks
  // hexadecimal, so "$10" is 16, and a decimal comma is read like a point. An empty Boolean
  // element means true although the default is false. OnOff does not take "false" as off. For
  // SetList, "-" is the empty set, while an empty element gives the default.
  const TCase cases[] = {
      {"<All><Integer>$10</Integer></All>", [](const TTestAll& o) { EXPECT_EQ(o.fInteger, 16); }},
      {"<All><Integer>x</Integer></All>", [](const TTestAll& o) { EXPECT_EQ(o.fInteger, 7); }},
      {"<All><Float>0,5</Float></All>", [](const TTestAll& o) { EXPECT_EQ(o.fFloat, 0.5); }},
      {"<All><Float>0.5</Float></All>", [](const TTestAll& o) { EXPECT_EQ(o.fFloat, 0.5); }},
      {"<All><Float>1E20</Float></All>", [](const TTestAll& o) { EXPECT_EQ(o.fFloat, 1E20); }},
      {"<All><Boolean/></All>", [](const TTestAll& o) { EXPECT_TRUE(o.fBoolean); }},
      {"<All><Boolean>on</Boolean></All>", [](const TTestAll& o) { EXPECT_TRUE(o.fBoolean); }},
      {"<All><Boolean>maybe</Boolean></All>", [](const TTestAll& o) { EXPECT_FALSE(o.fBoolean); }},
      {"<All><OnOff/></All>", [](const TTestAll& o) { EXPECT_TRUE(o.fOnOff); }},
      {"<All><OnOff>off</OnOff></All>", [](const TTestAll& o) { EXPECT_FALSE(o.fOnOff); }},
      {"<All><OnOff>false</OnOff></All>", [](const TTestAll& o) { EXPECT_TRUE(o.fOnOff); }},
      {"<All><Mode>fast</Mode></All>", [](const TTestAll& o) { EXPECT_EQ(o.fMode, stmFast); }},
      {"<All><Mode>Warp</Mode></All>", [](const TTestAll& o) { EXPECT_EQ(o.fMode, stmSlow); }},
      {"<All><SetList>All</SetList></All>",
       [](const TTestAll& o) { EXPECT_EQ(o.fSetList, (TSet<TSerTestFlag>{stfAlpha, stfBeta, stfGamma})); }},
      {"<All><SetList>-</SetList></All>", [](const TTestAll& o) { EXPECT_TRUE(o.fSetList.IsEmpty()); }},
      {"<All><SetList/></All>", [](const TTestAll& o) { EXPECT_EQ(o.fSetList, TSet<TSerTestFlag>{stfBeta}); }},
      {"<All><DateTime>2023-02-30T00:00:00</DateTime></All>", [](const TTestAll& o) { EXPECT_EQ(o.fDateTime, 0); }},
      {"<All><TimeValue>1:30</TimeValue></All>", [](const TTestAll& o) { EXPECT_EQ(o.fTimeValue, 90); }},
      {"<All><TimeValue>x</TimeValue></All>", [](const TTestAll& o) { EXPECT_EQ(o.fTimeValue, 2.5); }},
      {"<All><TimeValue>99999999999:00</TimeValue></All>", [](const TTestAll& o) { EXPECT_EQ(o.fTimeValue, 2.5); }},
      {"<All><Password>plain</Password></All>", [](const TTestAll& o) { EXPECT_EQ(o.fPassword, "plain"); }},
      // XML attributes: absent reads as the empty text.
      {"<All/>", [](const TTestAll& o) {
         EXPECT_EQ(o.fName, "");
         EXPECT_EQ(o.fID, 0);
       }},
      // Unknown names are ignored, order does not matter, the first child counts.
      {"<All><X/><Integer>1</Integer><String>b</String><Integer>2</Integer></All>", [](const TTestAll& o) {
         // The second Integer element, with 2, is ignored.
         EXPECT_EQ(o.fInteger, 1);
         EXPECT_EQ(o.fString, "b");
       }},
  };
  for (const TCase& c : cases) {
    // Adds the document's text to any failure reported from inside the check function.
    SCOPED_TRACE(c.xml);
    c.check(*FromXML<TTestAll>(c.xml));
  }
}

// Differs from the usual test instance only in having goCompat3x switched on in its options.
class TCompatInstance : public test::TTestInstance {
 public:
  TGlobalOptions GetOptions() override { return DefaultGlobalOptions + goCompat3x; }
};

TEST_F(SerializableObjectTest, TimeValuesFollowTheCompatibilityOption) {
  TRef<IInstanceData> compat(new TCompatInstance());
  TRef<TTestAll> a = CreateObject<TTestAll>(compat);
  // Equals the default, so no TimeValue appears in this mode either.
  a->fTimeValue = 2.5;
  a->fInteger = 1;
  EXPECT_EQ(a->GetXML(false), "<All Class=\"TTestAll\" Name=\"n\"><Integer>1</Integer></All>");
  a->fTimeValue = 90.5;
  // In this mode a second is ten million units: 90.5 becomes 905000000.
  EXPECT_NE(a->GetXML(false).find("<TimeValue>905000000</TimeValue>"), std::string::npos);
  // FromXML would create the object on the fixture's instance, which lacks the option, so the
  // loading is spelled out here.
  TRef<TTestAll> b = CreateObject<TTestAll>(compat);
  b->LoadFromXML(CreateXMLDocFromXML(a->GetXML(false))->GetDocumentElement());
  EXPECT_EQ(b->fTimeValue, 90.5);
}

TEST_F(SerializableObjectTest, KeyValueReading) {
  // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  EXPECT_EQ(FromJSON<TTestAll>("{\"Integer\":2.5}")->fInteger, 2);
  EXPECT_EQ(FromJSON<TTestAll>("{\"Integer\":3.5}")->fInteger, 4);
  // Text is not converted for an integer field, which falls back to 7, whereas the String field
  // further down does take the number 12.
  EXPECT_EQ(FromJSON<TTestAll>("{\"Integer\":\"5\"}")->fInteger, 7);
  EXPECT_EQ(FromJSON<TTestAll>("{\"TimeValue\":90}")->fTimeValue, 90);
  EXPECT_EQ(FromJSON<TTestAll>("{\"TimeValue\":\"1:30\"}")->fTimeValue, 90);
  EXPECT_NEAR(FromJSON<TTestAll>("{\"Time\":\"10:00:00\"}")->fTime, 10 / 24.0, 1e-12);
  EXPECT_EQ(FromJSON<TTestAll>("{\"String\":12}")->fString, "12");
  // Above 2147483647, the largest 32-bit value; this raises an error and does not fall back to the
  // default.
  EXPECT_THROW(FromJSON<TTestAll>("{\"Integer\":3000000000}"), ERangeError);
  EXPECT_THROW(FromJSON<TTestAll>("[1]"), EInvalidCast);
  EXPECT_THROW(FromJSON<TTestAll>("{\"Set\":[1]}"), EInvalidCast);
  // A missing source only opens and closes the update.
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  a->fInteger = 1;
  // Unlike storage that merely lacks the key, which would reset the field to 7, a null source
  // leaves it at 1.
  a->Load(nullptr);
  EXPECT_EQ(a->fInteger, 1);
}

TEST_F(SerializableObjectTest, ElementWithElementsWhereTextBelongsIsAnError) {
  EXPECT_THROW(FromXML<TTestAll>("<All><String><x/></String></All>"), EXMLDocError);
}

TEST_F(SerializableObjectTest, FilterLeavesFieldsOut) {
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  a->fHidden = "secret";
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  // The filter is a set of bits: a field whose own bits meet it is left out. Hidden has 0x1 and so
  // is missing here, but present with 0x2 in the next check.
  EXPECT_EQ(a->SaveAsXML(doc, 0x1)->GetXML(false), "<All Class=\"TTestAll\" Name=\"n\"/>");
  EXPECT_EQ(a->SaveAsXMLRenamed(doc, "Renamed", 0x2)->GetXML(false), "<Renamed Class=\"TTestAll\" Name=\"n\"><Hidden>secret</Hidden></Renamed>");
  EXPECT_EQ(a->Save(0x1)->AsJSon(false, true), "{\"Nested\":{\"Class\":\"TestCues\"},\"Class\":\"TTestAll\"}");
  TRef<ISXMLNode> parent = doc->CreateElement("Parent");
  // Writes into an element the caller supplies, which keeps its name and gets no "Class"; the
  // attribute field Name is set on it directly.
  a->SaveXMLData(parent, 0);
  EXPECT_EQ(parent->GetXML(false), "<Parent Name=\"n\"><Hidden>secret</Hidden></Parent>");
}

TEST_F(SerializableObjectTest, FieldAccessByKey) {
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  EXPECT_EQ(a->GetField("Integer").AsInteger(), 7);
  EXPECT_EQ(a->GetField("OnOff"), TVariant(true));
  EXPECT_EQ(a->GetField("Mode").AsString(), "Slow");
  try {
    // Keys are case-sensitive here, unlike the member names of a set read from XML.
    a->GetField("integer");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown field: integer");
  }
  EXPECT_THROW(a->SetField("Nope", 1), Exception);

  // The update state serves as a change counter. Setting a field to the value it already has
  // leaves it alone, and a real change adds one.
  int32_t state = a->GetUpdateState();
  a->SetField("Integer", 7);
  a->SetField("Mode", "Slow");
  EXPECT_EQ(a->GetUpdateState(), state);
  a->SetField("Integer", 8);
  EXPECT_EQ(a->fInteger, 8);
  EXPECT_EQ(a->GetUpdateState(), state + 1);
  a->SetField("Mode", "Fast");
  EXPECT_EQ(a->fMode, stmFast);
  a->SetField("String", 12);
  EXPECT_EQ(a->fString, "12");
  // Stricter than loading, where bad text gives the default: setting by key throws, and the field
  // keeps its 8.
  EXPECT_THROW(a->SetField("Integer", "abc"), EConvertError);
  EXPECT_EQ(a->fInteger, 8);
  EXPECT_THROW(a->SetField("Mode", "Warp"), EConvertError);
  a->SetField("Set", "Gamma");
  EXPECT_EQ(a->fSet, TSet<TSerTestFlag>{stfGamma});
  // The property's setter halves the value, so 10 is kept as 5.
  a->SetField("Speed", 10.0);
  EXPECT_EQ(a->fSpeed, 5);
}

TEST_F(SerializableObjectTest, LoadsAndCopiesSendOneChange) {
  TRef<TTestEntry> e = CreateObject<TTestEntry>(fInstance);
  int32_t state = e->GetUpdateState();
  // Resets all fields but counts as one change, even though the values stay the same.
  e->LoadFromXML(CreateXMLDocFromXML("<Entry/>")->GetDocumentElement());
  EXPECT_EQ(e->GetUpdateState(), state + 1);
  e->Assign(Example());
  EXPECT_EQ(e->GetUpdateState(), state + 2);
  // Clear does not advance the counter, in contrast to loading and assigning.
  e->Clear();
  EXPECT_EQ(e->GetUpdateState(), state + 2);
}

TEST_F(SerializableObjectTest, AssignBetweenSiblingsCopiesTheCommonFields) {
  TRef<TTestLeft> left = CreateObject<TTestLeft>(fInstance);
  TRef<TTestRight> right = CreateObject<TTestRight>(fInstance);
  left->fShared = "shared";
  left->fLeft = 1;
  right->fRight = 2;
  // Only the fields of TTestBase exist on both sides, so Shared is copied and fRight keeps its 2.
  right->Assign(left);
  EXPECT_EQ(right->fShared, "shared");
  EXPECT_EQ(right->fRight, 2);
  // Between objects of one class the class's own field is copied along with the inherited one.
  TRef<TTestLeft> other = CreateObject<TTestLeft>(fInstance);
  other->AssignCopy(left);
  EXPECT_EQ(other->fLeft, 1);
  EXPECT_EQ(other->fShared, "shared");
  // Assigning an object to itself changes nothing.
  other->Assign(other);
  EXPECT_EQ(other->fLeft, 1);
}

TEST_F(SerializableObjectTest, CloneCopiesEverything) {
  TRef<TTestAll> a = CreateObject<TTestAll>(fInstance);
  a->fList->Add("line");
  a->fNested->fPosition = 3;
  // The default of this set is not empty, so a copy that dropped the empty set would come back
  // with Alpha and Beta.
  a->fSet = {};
  TRef<ISerializable> copy = a->Clone();
  // Clone returns an interface; the cast back to the class gives access to the members. The
  // assertion after it ends the test before a null pointer could be used.
  auto* clone = dynamic_cast<TTestAll*>(copy->GetImplementor());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(copy->GetXML(false), a->GetXML(false));
  // The list and the nested object must be copies of their own; with shared ones, a change to the
  // clone would also alter the original.
  EXPECT_FALSE(SameObject(TRef<IStrings>(clone->fList), a->fList));
  EXPECT_NE(clone->fNested.get(), a->fNested.get());
  EXPECT_NE(copy->GetObjectID(), a->GetObjectID());

  TRef<TTestEntry> e = Example();
  EXPECT_EQ(e->Clone()->GetXML(true), e->GetXML(true));
}

}  // namespace
}  // namespace tessaron
