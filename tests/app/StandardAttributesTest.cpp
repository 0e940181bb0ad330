// Standard attributes: the file "StandardAttributes.xml", the older form in
// "gui"/"Attributes", look-up by name and merging.
#include "app/StandardAttributes.h"

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/InstanceFixture.h"

namespace tessaron {
namespace {

// Each test puts its config files in place first, then calls Load(), which starts an instance on
// them and hands out its attribute list. That order matters, because the expectations rest on what
// the instance finds when it starts. Attribute() builds objects on the fixture's current instance,
// so it is called after Load().
class StandardAttributesTest : public ::testing::Test {
 protected:
  // GoogleTest runs this even when an ASSERT has left the test body early, so the instance is
  // released in either case.
  void TearDown() override { fixture.Release(); }
  // Can be called twice in one test: the second call makes a new instance on the same fixture,
  // which stands for a restart of the program.
  TRef<IStandardAttributeList> Load() {
    TInstanceServiceCreators creators;
    AddAppServiceCreators(creators);
    auto& instance = fixture.New(creators);
    instance->Initialize();
    return instance->GetStandardAttributes();
  }
  TRef<TStandardAttribute> Attribute(const std::string& iName, TAttributeKind iKind = akSingleLine) {
    auto attribute = CreateObject<TStandardAttribute>(TRef<IInstanceData>(fixture.Instance()));
    attribute->SetName(iName);
    attribute->SetKind(iKind);
    return attribute;
  }
  test::TInstanceFixture fixture;
};

TEST_F(StandardAttributesTest, TheOlderFormGivesKindAndValues) {
  struct TCase {
    const char* Value;
    TAttributeKind Kind;
    std::vector<std::string> Values;
  };
  // The prefix "select:" is cut off before the values are split at the semicolons. "check:" counts
  // only when nothing follows it, so "check:yes" is a plain list with one value.
  for (const TCase& c : {TCase{"select:Pop;Rock;Jazz", akDropDownList, {"Pop", "Rock", "Jazz"}},
                         TCase{"Slow;Fast", akDropDown, {"Slow", "Fast"}}, TCase{"check:", akCheck, {}},
                         TCase{"check:yes", akDropDown, {"check:yes"}}, TCase{"", akSingleLine, {}}}) {
    SCOPED_TRACE(c.Value);
    // No case expects akDate, so a parser that leaves the kind unset fails in every case.
    TAttributeKind kind = akDate;
    std::vector<std::string> values;
    ParseLegacyStandardAttribute(c.Value, kind, values);
    EXPECT_EQ(kind, c.Kind);
    EXPECT_EQ(values, c.Values);
  }
}

TEST_F(StandardAttributesTest, WithoutTheFileTheOlderFormIsRead) {
  // "Notes=" has an empty value but still counts as an attribute, of the kind akSingleLine.
  fixture.WriteConfig("gui", "[Attributes]\nGenre=select:Pop;Rock\nLive=check:\nNotes=\n");
  TRef<IStandardAttributeList> list = Load();
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItem(0)->GetName(), "Genre");
  EXPECT_EQ(list->GetItem(0)->GetKind(), akDropDownList);
  // The text ends every value with CR LF, the last one too.
  EXPECT_EQ(list->GetItem(0)->GetValues()->GetText(), "Pop\r\nRock\r\n");
  EXPECT_EQ(list->GetItem(1)->GetKind(), akCheck);
  EXPECT_EQ(list->GetItem(2)->GetKind(), akSingleLine);
}

TEST_F(StandardAttributesTest, SavingWritesTheFileAndErasesTheOlderForm) {
  fixture.WriteConfig("gui", "[Attributes]\nGenre=select:Pop;Rock\n");
  TRef<IStandardAttributeList> list = Load();
  TRef<IInstanceData> instance(fixture.Instance());
  SaveStandardAttributes(instance, list);
  // Saving removes the older section itself; this is checked before Flush().
  EXPECT_FALSE(instance->GetConfig()->SectionExists("gui", "Attributes"));
  std::string xml = test::ReadFileBytes(fixture.Path("config/StandardAttributes.xml"));
  EXPECT_NE(xml.find("<StandardAttributes>"), std::string::npos);
  EXPECT_NE(xml.find("<StandardAttribute Name=\"Genre\" Kind=\"DropDownList\">"), std::string::npos);
  EXPECT_NE(xml.find("<Value>Rock</Value>"), std::string::npos);
  EXPECT_EQ(xml.find("Class="), std::string::npos);
  instance->GetConfig()->Flush();

  // Read back at the next start from the file.
  TRef<IStandardAttributeList> again = Load();
  // Genre comes back once, from the XML alone.
  ASSERT_EQ(again->GetCount(), 1);
  EXPECT_EQ(again->GetItem(0)->GetKind(), akDropDownList);
  EXPECT_EQ(again->GetItem(0)->GetValues()->GetCount(), 2);
}

TEST_F(StandardAttributesTest, EveryElementOfTheFileIsAStandardAttribute) {
  // The first element has no Kind and falls back to akSingleLine; the second shows that the
  // element's name does not matter.
  test::WriteFileBytes(fixture.Path("config/StandardAttributes.xml"),
                       "<?xml version=\"1.0\"?>\n<StandardAttributes>"
                       "<StandardAttribute Name=\"Mood\"/><Other Name=\"Tempo\" Kind=\"Check\"/>"
                       "</StandardAttributes>");
  TRef<IStandardAttributeList> list = Load();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->GetKind(), akSingleLine);
  EXPECT_EQ(list->GetItem(1)->GetName(), "Tempo");
  EXPECT_EQ(list->GetItem(1)->GetKind(), akCheck);
}

TEST_F(StandardAttributesTest, ADamagedFileIsIgnored) {
  test::WriteFileBytes(fixture.Path("config/StandardAttributes.xml"), "<StandardAttributes><Standard");
  fixture.WriteConfig("gui", "[Attributes]\nGenre=\n");
  // The older form does not step in for a file that is there but cannot be parsed: Genre is in
  // "gui", and the count is still 0.
  EXPECT_EQ(Load()->GetCount(), 0);
}

TEST_F(StandardAttributesTest, FindByNameRegardsCaseAndMergeDoesNot) {
  // No config files are written here, so the list starts empty and the counts below come from this
  // test's own calls.
  TRef<IStandardAttributeList> list = Load();
  list->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(Attribute("genre").get())));
  EXPECT_TRUE(list->FindByName("genre"));
  EXPECT_FALSE(list->FindByName("Genre"));

  TRef<TStandardAttributeList> other = CreateObject<TStandardAttributeList>(TRef<IInstanceData>(fixture.Instance()));
  // "Genre" meets the "genre" already in the list and is dropped, "Mood" is added, and "MOOD" then
  // meets that new "Mood". Three are offered and one is taken, so the count goes from 1 to 2, and
  // the kinds that were there first stay.
  for (auto a : {Attribute("Genre", akDropDown), Attribute("Mood", akCheck), Attribute("MOOD", akDate)})
    other->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(a.get())));
  list->Merge(TRef<IStandardAttributeList>(other));
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->GetKind(), akSingleLine);
  EXPECT_EQ(list->GetItem(1)->GetName(), "Mood");
  EXPECT_EQ(list->GetItem(1)->GetKind(), akCheck);
  // A clone, not the other list's attribute.
  EXPECT_FALSE(SameObject(list->GetItem(1), other->GetItem(1)));
}

}  // namespace
}  // namespace tessaron
