// Hour templates: their XML, the older forms they still read, and the
// live attribute filters of a random item.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "db/DBTemplate.h"
#include "framework/FastCast.h"
#include "framework/TimeHelpers.h"
#include "model/Factory.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

// Checks how hour templates are read from XML and written back, mostly by loading small documents
// and asserting on the items' getters and on the text written again. SetUp builds a new instance
// and factory for each test, and the template classes must be registered with that factory before
// templates are loaded or created. Load parses a document on the instance, and ClassIDs reduces
// the result to its item kinds in order. Tests that build items by hand create them on the same
// instance, then look at their XML, key/value or copied form.
class DBTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = test::NewTestInstance();
    // The instance has to exist first, since the factory is made on it and then handed back to it.
    // The region container has a registration call of its own, apart from the other template
    // classes.
    fFactory = MakeRef<TFactory>(fInstance.get());
    fInstance->SetFactory(TRef<IFactory>(fFactory.get()));
    RegisterDBTemplateClasses(TRef<IFactory>(fFactory.get()));
    RegisterRegionDBTemplateClass(TRef<IFactory>(fFactory.get()));
  }

  TRef<IDBTemplate> Load(const std::string& iXML) {
    return LoadDBTemplateFromXML(TRef<IInstanceData>(fInstance), iXML);
  }
  std::vector<std::string> ClassIDs(const TRef<IDBTemplate>& iTemplate) {
    std::vector<std::string> ids;
    for (int32_t i = 0; i < iTemplate->GetCount(); ++i) ids.push_back(iTemplate->GetItem(i)->GetObjectClassID());
    return ids;
  }

  TRef<test::TTestInstance> fInstance;
  TRef<TFactory> fFactory;
};

TEST_F(DBTemplateTest, OlderClassNamesAndAMissingClassReadAsTheirPresentKinds) {
  // The first item has no Class and must read as Random. The three names with Category in them are
  // the older spellings, and Specific is a name that reads as itself.
  TRef<IDBTemplate> t = Load(
      "<DBTemplate Name=\"Morning\" Description=\"Drive time\">"
      "<DBTemplateItem Folder=\"12\"/>"
      "<DBTemplateItem Class=\"AllFromCategory\" SubPlaylist=\"2\"/>"
      "<DBTemplateItem Class=\"NextFromCategory\" SubPlaylist=\"3\"/>"
      "<DBTemplateItem Class=\"CategoryContainer\" SubPlaylist=\"4\" Title=\"News\"/>"
      "<DBTemplateItem Class=\"Specific\" Item=\"77\"/>"
      "</DBTemplate>");
  EXPECT_EQ(t->GetName(), "Morning");
  EXPECT_EQ(t->GetDescription(), "Drive time");
  EXPECT_EQ(ClassIDs(t), (std::vector<std::string>{"Random", "AllFromSubPlaylist", "NextFromSubPlaylist",
                                                   "SubPlaylistContainer", "Specific"}));
  EXPECT_EQ(FastSupports<IRandomDBTemplateItem>(t->GetItem(0))->GetFolder(), "12");
  EXPECT_EQ(FastSupports<ISubPlaylistDBTemplateItem>(t->GetItem(2))->GetSubPlaylist(), 3);
  EXPECT_EQ(FastSupports<ISubPlaylistContainerDBTemplateItem>(t->GetItem(3))->GetTitle(), "News");

  // Older names are accepted on reading but must not be written: saving a loaded template turns
  // them into the present ones. None of the three is part of its replacement's name, so a plain
  // substring search is enough.
  const std::string xml = GetDBTemplateXML(t);
  for (const char* old : {"AllFromCategory", "NextFromCategory", "CategoryContainer"})
    EXPECT_EQ(xml.find(old), std::string::npos) << xml;
  EXPECT_NE(xml.find("Class=\"AllFromSubPlaylist\""), std::string::npos) << xml;
}

TEST_F(DBTemplateTest, UnknownClassIsDroppedAndTheRestKeepsItsOrder) {
  TRef<IDBTemplate> t = Load(
      "<DBTemplate><DBTemplateItem Class=\"Specific\" Item=\"1\"/><DBTemplateItem Class=\"Nonsense\"/>"
      "<DBTemplateItem Class=\"Specific\" Item=\"2\"/></DBTemplate>");
  ASSERT_EQ(t->GetCount(), 2);
  EXPECT_EQ(FastSupports<ISpecificDBTemplateItem>(t->GetItem(0))->GetItem(), "1");
  EXPECT_EQ(FastSupports<ISpecificDBTemplateItem>(t->GetItem(1))->GetItem(), "2");
}

struct TFixedCase {
  const char* fElement;
  bool fFixed;
  bool fOptional;
};

TEST_F(DBTemplateTest, OptionsReadFromAttributesAndFromTheOlderChildElements) {
  // As attributes, on, true and 1 switch an option on, and off or a missing attribute leaves it
  // off. The child elements are stricter: 1 and on count, but a Fixed child holding true reads as
  // not fixed. In the last case both forms are present and the child wins, so an attribute of on
  // with a child of 0 gives false.
  const TFixedCase cases[] = {
      {"<DBTemplateItem Class=\"Random\"/>", false, false},
      {"<DBTemplateItem Class=\"Random\" Fixed=\"on\" Optional=\"true\"/>", true, true},
      {"<DBTemplateItem Class=\"Random\" Fixed=\"1\" Optional=\"off\"/>", true, false},
      {"<DBTemplateItem Class=\"Random\"><Fixed>1</Fixed><Optional>on</Optional></DBTemplateItem>", true, true},
      {"<DBTemplateItem Class=\"Random\"><Fixed>true</Fixed></DBTemplateItem>", false, false},
      {"<DBTemplateItem Class=\"Random\" Fixed=\"on\"><Fixed>0</Fixed></DBTemplateItem>", false, false},
  };
  for (const TFixedCase& c : cases) {
    TRef<IDBTemplate> t = Load(std::string("<DBTemplate>") + c.fElement + "</DBTemplate>");
    ASSERT_EQ(t->GetCount(), 1) << c.fElement;
    EXPECT_EQ(t->GetItem(0)->GetFixed(), c.fFixed) << c.fElement;
    EXPECT_EQ(t->GetItem(0)->GetOptional(), c.fOptional) << c.fElement;
  }
}

TEST_F(DBTemplateTest, OlderFolderAndTypeElementsOfARandomItem) {
  TRef<IDBTemplate> t = Load(
      "<DBTemplate><DBTemplateItem Folder=\"3\" ItemType=\"Music\"><Folder>9</Folder><Type>Jingle</Type>"
      "</DBTemplateItem><DBTemplateItem><Type>NoSuchType</Type></DBTemplateItem></DBTemplate>");
  ASSERT_EQ(t->GetCount(), 2);
  // Both forms are given with different values, and the child elements win: folder 9 over the
  // attribute's 3, Jingle over Music. The second item has no Class, so it is random too, and its
  // unknown type name reads as pitUnknown without the item being dropped.
  TRef<IRandomDBTemplateItem> first = FastSupports<IRandomDBTemplateItem>(t->GetItem(0));
  EXPECT_EQ(first->GetFolder(), "9");
  EXPECT_EQ(first->GetItemType(), pitJingle);
  EXPECT_EQ(FastSupports<IRandomDBTemplateItem>(t->GetItem(1))->GetItemType(), pitUnknown);
}

TEST_F(DBTemplateTest, NewItemIsFixedAndANonFixedOneWritesNoFixed) {
  TRef<TRandomDBTemplateItem> item = CreateObject<TRandomDBTemplateItem>(TRef<IInstanceData>(fInstance));
  // A new item starts out fixed, whereas an element without Fixed reads as not fixed. The on state
  // therefore has to be written, while the off state can be left out and still read back right.
  EXPECT_TRUE(item->GetFixed());
  EXPECT_NE(item->GetXML(false).find("Fixed=\"on\""), std::string::npos);
  item->SetFixed(false);
  const std::string xml = item->GetXML(false);
  EXPECT_EQ(xml.find("Fixed"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("Attributes"), std::string::npos) << xml;
}

TEST_F(DBTemplateTest, FixTimeIsWrittenAsHoursMinutesSeconds) {
  TRef<IDBTemplate> t = Load("<DBTemplate><DBTemplateItem Class=\"Specific\" Timing=\"Hard\" "
                             "FixTime=\"00:15:30\" FixTimeFrame=\"20\"/></DBTemplate>");
  ASSERT_EQ(t->GetCount(), 1);
  // Times are fractions of a day, so multiplying by 86400 gives seconds: 00:15:30 is 15 * 60 + 30
  // = 930. The tolerance of a millisecond absorbs the rounding of the fraction.
  EXPECT_NEAR(t->GetItem(0)->GetFixTime() * 86400.0, 930.0, 1e-3);
  EXPECT_EQ(t->GetItem(0)->GetTiming(), timHard);
  const std::string xml = GetDBTemplateXML(t);
  EXPECT_NE(xml.find("FixTime=\"00:15:30\""), std::string::npos) << xml;
}

TEST_F(DBTemplateTest, FixTimeInTheMachinesTimeFormatAndUnreadableText) {
  const TDateTime time = 3725.0 / 86400.0;  // 01:02:05
  const std::string local = FormatDateTimeEx(LocaleFormatSettings().LongTimeFormat, time, LocaleFormatSettings());
  struct TCase {
    std::string fText;
    double fSeconds;
  };
  // All three texts must leave the item in place. The local form and the colon form both give 3725
  // seconds, and text that is no time reads as 0 instead of failing the load.
  for (const TCase& c : {TCase{local, 3725.0}, TCase{"01:02:05", 3725.0}, TCase{"quarter past", 0.0}}) {
    TRef<IDBTemplate> t =
        Load("<DBTemplate><DBTemplateItem Class=\"Specific\" Timing=\"Soft\" FixTime=\"" + c.fText + "\"/></DBTemplate>");
    ASSERT_EQ(t->GetCount(), 1);
    EXPECT_NEAR(t->GetItem(0)->GetFixTime() * 86400.0, c.fSeconds, 1e-3) << c.fText;
  }
}

TEST_F(DBTemplateTest, SaveAndReadGiveTheSameTemplate) {
  TRef<TDBTemplate> original = CreateObject<TDBTemplate>(TRef<IInstanceData>(fInstance));
  // The name holds characters that XML reserves, so the round trip also shows that they are
  // escaped on writing and restored on reading.
  original->SetName("Evening <rock> & \"roll\"");
  original->SetDescription("Two hours");
  TRef<TRandomDBTemplateItem> random = CreateObject<TRandomDBTemplateItem>(TRef<IInstanceData>(fInstance));
  random->SetFolder("5");
  random->SetItemType(pitMusic);
  random->SetOptional(true);
  random->SetOpener(11);
  random->SetCloser(12);
  random->SetOpenerCloserContainer(true);
  random->GetAttributes()->SetValue("Tempo", "fast");
  random->GetAttributes()->SetValue("Mood", "happy");
  original->Add(TRef<IInterface>(random));
  TRef<TSpecificDBTemplateItem> specific = CreateObject<TSpecificDBTemplateItem>(TRef<IInstanceData>(fInstance));
  specific->SetItem("42");
  specific->SetFixed(false);
  specific->SetTiming(timSoft);
  // A whole number of seconds, 30 * 60 + 5, which the hours, minutes and seconds form can hold
  // exactly.
  specific->SetFixTime(1805.0 / 86400.0);
  specific->SetFixTimeFrame(30);
  original->Add(TRef<IInterface>(specific));
  TRef<TSubPlaylistContainerDBTemplateItem> container =
      CreateObject<TSubPlaylistContainerDBTemplateItem>(TRef<IInstanceData>(fInstance));
  container->SetSubPlaylist(7);
  container->SetTitle("Top of the hour");
  container->SetArtist("Station");
  container->SetItemType(pitNews);
  original->Add(TRef<IInterface>(container));

  const std::string xml = GetDBTemplateXML(TRef<IDBTemplate>(original));
  TRef<IDBTemplate> copy = Load(xml);
  // Equal texts cover fields that have no check of their own below, such as the closer and the
  // time frame. They cannot reveal a field the writer leaves out, since both texts would lack it,
  // so the getters below check a selection directly.
  EXPECT_EQ(GetDBTemplateXML(copy), xml);
  ASSERT_EQ(copy->GetCount(), 3);
  EXPECT_EQ(copy->GetName(), "Evening <rock> & \"roll\"");
  TRef<IRandomDBTemplateItem> r = FastSupports<IRandomDBTemplateItem>(copy->GetItem(0));
  EXPECT_EQ(r->GetAttributes()->GetValue("Mood"), "happy");
  EXPECT_EQ(r->GetAttributes()->GetCount(), 2);
  EXPECT_TRUE(r->GetOptional());
  EXPECT_TRUE(r->GetFixed());
  EXPECT_EQ(r->GetOpener(), 11);
  EXPECT_FALSE(copy->GetItem(1)->GetFixed());
  EXPECT_NEAR(copy->GetItem(1)->GetFixTime() * 86400.0, 1805.0, 1e-3);
  EXPECT_EQ(FastSupports<ISubPlaylistContainerDBTemplateItem>(copy->GetItem(2))->GetItemType(), pitNews);
}

// Documents no writer of ours makes: whatever they read as is written so
// that reading the writing gives the same template again.
struct TMalformedCase {
  const char* fWhat;
  std::string fXML;
  // The writing of what the document reads as; not checked when empty.
  std::string fWritten;
  // The filters of the first item, a random one; not checked when nil.
  std::optional<std::vector<std::string>> fFilters;
};

TEST_F(DBTemplateTest, MalformedDocumentsWriteWhatReadsBackAsTheSameTemplate) {
  const std::string attributes = "<DBTemplate><DBTemplateItem Fixed=\"on\"><Attributes>";
  const std::string end = "</Attributes></DBTemplateItem></DBTemplate>";
  // Builds one filter entry. The texts go in unescaped, so they must not hold characters that XML
  // reserves; an equals sign is fine.
  const auto filter = [](const char* iName, const char* iValue) {
    return std::string("<Item><Name>") + iName + "</Name><Value>" + iValue + "</Value></Item>";
  };
  // In the first case SubPlaylist 0i reads as 0 and is left out, the time with a short second and
  // a blank becomes 00:15:00, and attribute names that match nothing are ignored, as are the stray
  // text and the Folder and Type children of a Specific item. The filter named =enre goes, and
  // with it the whole Attributes element. The hex escape in that document ends before the letter
  // i, which is no hex digit.
  const TMalformedCase cases[] = {
      {"fuzzing's input",
       "<DBTemplate Name=\"Morning\" Description=\"Drive\"><DBTemplateItem Folder=\"12\" Fixed=\"on\"><Attributes>"
       "<Item><Name>=enre</Name><Value>Rock</Value></Item></Attributes></DBTemplateItem>"
       "<DBTemplateItem Class=\"CategoryContainer\" SubPlaylist=\"0i\" tTle=\"News\" Tim\xD4inj=\"Hard\" "
       "FixTime=\"00:15:0 \"/><DBTemplateItem Class=\"Specific\" Item=\"7\"><Fixed>1</Fixed>lateIItem>"
       "<Folder>3</Folder><Type>Jingle</Type></DBTemplateItem></DBTemplate>",
       "<DBTemplate Name=\"Morning\" Description=\"Drive\"><DBTemplateItem Class=\"Random\" Folder=\"12\" "
       "Fixed=\"on\"/><DBTemplateItem Class=\"SubPlaylistContainer\" FixTime=\"00:15:00\"/>"
       "<DBTemplateItem Class=\"Specific\" Item=\"7\" Fixed=\"on\"/></DBTemplate>",
       std::vector<std::string>{}},
      {"stray text in an item",
       "<DBTemplate><DBTemplateItem Class=\"Specific\" Item=\"7\"><Fixed>1</Fixed>late<Folder>3</Folder>"
       "</DBTemplateItem></DBTemplate>",
       "<DBTemplate><DBTemplateItem Class=\"Specific\" Item=\"7\" Fixed=\"on\"/></DBTemplate>", std::nullopt},
      {"stray text between items",
       "<DBTemplate>stray<DBTemplateItem Class=\"Specific\" Item=\"1\"/>text</DBTemplate>",
       "<DBTemplate><DBTemplateItem Class=\"Specific\" Item=\"1\"/></DBTemplate>", std::nullopt},
      {"misspelt attribute names",
       "<DBTemplate><DBTemplateItem Class=\"CategoryContainer\" SubPlaylst=\"4\" tTle=\"News\" Timnig=\"Hard\"/>"
       "</DBTemplate>",
       "<DBTemplate><DBTemplateItem Class=\"SubPlaylistContainer\"/></DBTemplate>", std::nullopt},
      {"a number with a letter", "<DBTemplate><DBTemplateItem Class=\"NextFromCategory\" SubPlaylist=\"0i\"/></DBTemplate>",
       "<DBTemplate><DBTemplateItem Class=\"NextFromSubPlaylist\"/></DBTemplate>", std::nullopt},
      {"a fixed time with a short second and a blank",
       "<DBTemplate><DBTemplateItem Class=\"Specific\" FixTime=\"00:15:0 \"/></DBTemplate>",
       "<DBTemplate><DBTemplateItem Class=\"Specific\" FixTime=\"00:15:00\"/></DBTemplate>", std::nullopt},
      {"a fixed time a millisecond before midnight",
       "<DBTemplate><DBTemplateItem Class=\"Specific\" FixTime=\"23:59:59.999\"/></DBTemplate>", "", std::nullopt},
      {"a filter name starting with =", attributes + filter("=enre", "Rock") + end, "",
       std::vector<std::string>{}},
      {"a filter name holding = after the same name", attributes + filter("a", "x") + filter("a=b", "c") + end, "",
       std::vector<std::string>{"a=b=c"}},
      {"a filter without a name among good ones",
       attributes + filter("Genre", "Rock") + filter("", "x") + filter("Mood", "calm") + end, "",
       std::vector<std::string>{"Genre=Rock", "Mood=calm"}},
  };
  for (const TMalformedCase& c : cases) {
    TRef<IDBTemplate> first = Load(c.fXML);
    const std::string xml = GetDBTemplateXML(first);
    if (!c.fWritten.empty()) {
      EXPECT_EQ(xml, c.fWritten) << c.fWhat;
    }
    TRef<IDBTemplate> second = Load(xml);
    // The first writing may differ from the input, but from there on it must be stable: reading it
    // and writing again gives the same text.
    EXPECT_EQ(GetDBTemplateXML(second), xml) << c.fWhat;
    EXPECT_EQ(ClassIDs(second), ClassIDs(first)) << c.fWhat;
    // No value here means the filters are not looked at, whereas an empty list demands that there
    // are none.
    if (!c.fFilters) continue;
    // Both readings are checked because the texts alone cannot show a filter that is held in
    // memory but left out on writing.
    for (const TRef<IDBTemplate>& t : {first, second}) {
      ASSERT_GT(t->GetCount(), 0) << c.fWhat;
      TRef<IRandomDBTemplateItem> random = FastSupports<IRandomDBTemplateItem>(t->GetItem(0));
      ASSERT_TRUE(random) << c.fWhat;
      TRef<IStrings> filters = random->GetAttributes();
      // Each line is a filter as name=value. Because the name ends at the first equals sign,
      // setting a to x and then a=b to c leaves one line, a=b=c: the second entry counts as a with
      // the value b=c and replaces x.
      std::vector<std::string> lines;
      for (int32_t i = 0; i < filters->GetCount(); ++i) lines.push_back(filters->GetItem(i));
      EXPECT_EQ(lines, *c.fFilters) << c.fWhat;
    }
  }
}

TEST_F(DBTemplateTest, ChangingTheFiltersThroughTheirViewChangesTheItem) {
  TRef<TRandomDBTemplateItem> item = CreateObject<TRandomDBTemplateItem>(TRef<IInstanceData>(fInstance));
  const uint32_t before = item->GetChangeCount();
  // GetAttributes gives a live view, not a copy, so a value set through it must both reach the
  // item's XML and raise its change count; otherwise code that watches the count would miss the
  // edit.
  TRef<IStrings> filters = item->GetAttributes();
  filters->SetValue("Genre", "Jazz");
  EXPECT_GT(item->GetChangeCount(), before);
  EXPECT_NE(item->GetXML(false).find("<Attributes><Item><Name>Genre</Name><Value>Jazz</Value></Item></Attributes>"),
            std::string::npos)
      << item->GetXML(false);
}

TEST_F(DBTemplateTest, RegionContainerKeepsItsMappingTitleAndAutoFillThroughXMLAndKeyValueForm) {
  TRef<TDBTemplate> original = CreateObject<TDBTemplate>(TRef<IInstanceData>(fInstance));
  TRef<TRegionContainerDBTemplateItem> item =
      CreateObject<TRegionContainerDBTemplateItem>(TRef<IInstanceData>(fInstance));
  item->SetTitle("Regional news");
  item->SetArtist("Newsroom");
  item->SetItemType(pitNews);
  item->SetAutoFillMethod(afmFillerFadeOut);
  // Region 2 is skipped between 1 and 3, so the checks below can show that an unset region reads
  // as 0 and writes no element. Region 255 is the highest an eight-bit number can hold.
  item->SetSubPlaylist(1, 2);
  item->SetSubPlaylist(3, 5);
  item->SetSubPlaylist(255, 1);
  original->Add(TRef<IInterface>(item));

  const std::string xml = GetDBTemplateXML(TRef<IDBTemplate>(original));
  for (const char* part : {"Class=\"RegionContainer\"", "Title=\"Regional news\"", "ItemType=\"News\"",
                           "<AutoFill>FillerFadeOut</AutoFill>", "<Mapping Region=\"1\" SubPlaylist=\"2\"/>",
                           "<Mapping Region=\"3\" SubPlaylist=\"5\"/>", "<Mapping Region=\"255\" SubPlaylist=\"1\"/>"})
    EXPECT_NE(xml.find(part), std::string::npos) << part << " in " << xml;
  EXPECT_EQ(xml.find("Region=\"2\""), std::string::npos) << xml;

  // Shared by the three forms below. The lambda returns nothing, which ASSERT needs, and a failed
  // ASSERT leaves only the lambda, so the remaining forms are still checked.
  const auto check = [](const TRef<IDBTemplate>& iTemplate, const char* iForm) {
    ASSERT_EQ(iTemplate->GetCount(), 1) << iForm;
    TRef<IRegionContainerDBTemplateItem> copy = FastSupports<IRegionContainerDBTemplateItem>(iTemplate->GetItem(0));
    ASSERT_TRUE(copy) << iForm;
    EXPECT_EQ(copy->GetTitle(), "Regional news") << iForm;
    EXPECT_EQ(copy->GetArtist(), "Newsroom") << iForm;
    EXPECT_EQ(copy->GetItemType(), pitNews) << iForm;
    EXPECT_EQ(copy->GetAutoFillMethod(), afmFillerFadeOut) << iForm;
    EXPECT_EQ(copy->GetSubPlaylist(1), 2) << iForm;
    EXPECT_EQ(copy->GetSubPlaylist(2), 0) << iForm;
    EXPECT_EQ(copy->GetSubPlaylist(3), 5) << iForm;
    EXPECT_EQ(copy->GetSubPlaylist(255), 1) << iForm;
  };
  TRef<IDBTemplate> fromXML = Load(xml);
  check(fromXML, "XML");
  EXPECT_EQ(GetDBTemplateXML(fromXML), xml);

  TRef<TDBTemplate> fromDocument = CreateObject<TDBTemplate>(TRef<IInstanceData>(fInstance));
  fromDocument->Load(TRef<IPersistentStorage>(original->Save(0)));
  check(TRef<IDBTemplate>(fromDocument), "key/value");
  TRef<TDBTemplate> assigned = CreateObject<TDBTemplate>(TRef<IInstanceData>(fInstance));
  assigned->Assign(TRef<ISerializable>(static_cast<ISerializable*>(original.get())));
  check(TRef<IDBTemplate>(assigned), "copy");
}

TEST_F(DBTemplateTest, RegionContainerReadsTheOlderMappingAndBadNumbersAsThePartSays) {
  struct TCase {
    const char* fChildren;
    std::vector<std::pair<uint8_t, int32_t>> fExpected;  // every other region 0
  };
  // Entries apply in document order and a later one replaces an earlier one. In the third case x
  // gives region 1 the value 7, 300 is clamped to 255, and -4 is clamped to 1, where its 3
  // replaces the 7; hence 3 for region 1 and 8 for region 255.
  const TCase cases[] = {
      {"<CategoryMapping Region=\"2\" Category=\"4\"/>", {{2, 4}}},
      // The present form wins; the older one is ignored beside it.
      {"<Mapping Region=\"2\" SubPlaylist=\"6\"/><CategoryMapping Region=\"3\" Category=\"4\"/>", {{2, 6}}},
      // A region that is no number is region 1; one out of range is clamped.
      {"<Mapping Region=\"x\" SubPlaylist=\"7\"/><Mapping Region=\"300\" SubPlaylist=\"8\"/>"
       "<Mapping Region=\"-4\" SubPlaylist=\"3\"/>",
       {{1, 3}, {255, 8}}},
      // A sub-playlist that is no number is 0.
      {"<Mapping Region=\"9\" SubPlaylist=\"nine\"/>", {}},
  };
  for (const TCase& c : cases) {
    TRef<IDBTemplate> t = Load(std::string("<DBTemplate><DBTemplateItem Class=\"RegionContainer\">") + c.fChildren +
                               "</DBTemplateItem></DBTemplate>");
    ASSERT_EQ(t->GetCount(), 1) << c.fChildren;
    TRef<IRegionContainerDBTemplateItem> item = FastSupports<IRegionContainerDBTemplateItem>(t->GetItem(0));
    EXPECT_EQ(item->GetAutoFillMethod(), afmSilence) << c.fChildren;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and could keep the loop
    // from ending. Every region is visited, so a value landing in the wrong one fails too.
    for (int r = 1; r <= MAX_REGIONS; ++r) {
      int32_t expected = 0;
      for (const auto& [region, value] : c.fExpected)
        if (region == r) expected = value;
      EXPECT_EQ(item->GetSubPlaylist(uint8_t(r)), expected) << c.fChildren << " region " << r;
    }
  }
}

TEST_F(DBTemplateTest, RegionContainerRefusesRegionZeroAndMarksAChangedMapping) {
  TRef<TRegionContainerDBTemplateItem> item =
      CreateObject<TRegionContainerDBTemplateItem>(TRef<IInstanceData>(fInstance));
  // Regions count from 1. Zero is refused with an exception here, unlike in XML, where a region
  // below the range is clamped to 1.
  EXPECT_THROW(item->GetSubPlaylist(0), ERangeError);
  EXPECT_THROW(item->SetSubPlaylist(0, 1), ERangeError);
  const uint32_t before = item->GetChangeCount();
  // Region 4 already holds 0, so setting it to 0 again changes nothing and must not raise the
  // count; the 2 after it must.
  item->SetSubPlaylist(4, 0);
  EXPECT_EQ(item->GetChangeCount(), before);
  item->SetSubPlaylist(4, 2);
  EXPECT_GT(item->GetChangeCount(), before);
  // The default method is not written; an empty mapping writes no element.
  item->SetSubPlaylist(4, 0);
  const std::string xml = item->GetXML(false);
  EXPECT_EQ(xml.find("AutoFill"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("Mapping"), std::string::npos) << xml;
}

}  // namespace
}  // namespace tessaron
