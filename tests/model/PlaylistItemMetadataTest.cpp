// The metadata of a playlist entry: its saved values, the change rule of the
// calculated values and copies.
#include "model/PlaylistItemMetadata.h"

#include <gtest/gtest.h>

#include "framework/SXMLDocument.h"
#include "framework/TextHelpers.h"
#include "model/UniqueID.h"
#include "model/PlaylistTestSupport.h"

namespace tessaron {
namespace {

using namespace test;

class PlaylistItemMetadataTest : public ::testing::Test {
 protected:
  TRef<TPlaylistTestInstance> instance = NewPlaylistTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<TPlaylistItemMetadata> metadata = CreateObject<TPlaylistItemMetadata>(inst);
  TChangeObserver observer{inst};
  // Watching starts only once the object is built, so nothing reported during construction counts
  // as a change.
  void SetUp() override { observer.Watch(metadata.get()); }
  std::vector<uint32_t> Changes() { return observer.Bits("METADATA_CHANGE"); }
};

TEST_F(PlaylistItemMetadataTest, NewMetadata) {
  // -1 stands for no start time; 0 could not, as it is a valid date value.
  for (TStartTimeType type : {sttStarted, sttCalculated, sttReal, sttSinceLastBreak})
    EXPECT_EQ(metadata->GetStartTime(type), -1);
  EXPECT_EQ(metadata->GetState(), pisNormal);
  EXPECT_TRUE(metadata->GetFlags().IsEmpty());
  EXPECT_TRUE(metadata->GetStatusFlags().IsEmpty());
  EXPECT_EQ(metadata->GetUniqueID(), "");
  EXPECT_EQ(metadata->GetOffset(), 0);
  EXPECT_EQ(metadata->GetCalculatedDuration(cdtUnderrun), 0);
}

// Each case makes its change inside an update, closes a nested one, and checks that the message
// comes only with the outer end, once and with its bits joined.
TEST_F(PlaylistItemMetadataTest, TheTimesBitAtTheEndOfTheOutermostUpdate) {
  struct TCase {
    const char* Name;
    std::function<void(IPlaylistItemMetadata&)> Change;
    // The bits reported (0: none): the times, and the status flags or the
    // underrun beside them.
    uint32_t Reported;
  };
  constexpr uint32_t times = METADATA_CHANGE_TIMES, status = METADATA_CHANGE_TIMES | METADATA_CHANGE_STATUS;
  // The cases share one metadata object, so each starts from what the one before left. After the
  // first the offset is 112.5, and the second moves it by 112.5 * 1e-13 + 1e-13, about 1.1e-11.
  // Flags changed and put back report nothing, so the values at the two ends of the update are
  // what counts. pisfRealtime alone gives the times bit, pisfError the status bit as well.
  const std::vector<TCase> cases = {
      {"offset moved", [](IPlaylistItemMetadata& m) { m.SetOffset(m.GetOffset() + 12.5); }, times},
      {"offset moved less than the tolerance",
       [](IPlaylistItemMetadata& m) { m.SetOffset(m.GetOffset() * (1 + 1e-13) + 1e-13); }, 0},
      {"status flags set to what they were", [](IPlaylistItemMetadata& m) { m.SetStatusFlags(m.GetStatusFlags()); },
       0},
      {"status flags changed and back",
       [](IPlaylistItemMetadata& m) {
         const TPlaylistItemStatusFlags flags = m.GetStatusFlags();
         m.SetStatusFlags(flags + pisfError);
         m.SetStatusFlags(flags);
       },
       0},
      {"status flags changed", [](IPlaylistItemMetadata& m) { m.SetStatusFlags(m.GetStatusFlags() + pisfError); },
       status},
      {"only how the start time reads",
       [](IPlaylistItemMetadata& m) { m.SetStatusFlags(m.GetStatusFlags() + pisfRealtime); }, times},
      {"underrun moved",
       [](IPlaylistItemMetadata& m) { m.SetCalculatedDuration(cdtUnderrun, m.GetCalculatedDuration(cdtUnderrun) + 1); },
       status},
      {"remaining time moved",
       [](IPlaylistItemMetadata& m) {
         m.SetCalculatedDuration(cdtRemaining, m.GetCalculatedDuration(cdtRemaining) + 1);
       },
       times},
      {"a start time alone", [](IPlaylistItemMetadata& m) { m.SetStartTime(sttCalculated, 46000.5); }, 0},
  };
  metadata->SetOffset(100);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new observer per case, so that bits from earlier cases cannot count here.
    TChangeObserver local(inst);
    local.Watch(metadata.get());
    metadata->BeginUpdate();
    c.Change(*metadata);
    metadata->BeginUpdate();  // nested: the rule waits for the outermost end
    metadata->EndUpdate();
    // Nothing may have been sent yet, although the change is made and one EndUpdate has run.
    EXPECT_TRUE(local.Bits("METADATA_CHANGE").empty());
    metadata->EndUpdate();
    const std::vector<uint32_t> bits = local.Bits("METADATA_CHANGE");
    if (c.Reported) {
      ASSERT_EQ(bits.size(), 1u);
      EXPECT_EQ(bits[0], c.Reported);
    } else {
      EXPECT_TRUE(bits.empty());
    }
  }
}

TEST_F(PlaylistItemMetadataTest, SavedValuesReportTheirOwnBits) {
  // Setting the value it already has sends nothing. The repeated SetUniqueID below is held to the
  // same rule, so the four later calls give three messages.
  metadata->SetState(pisNormal);
  EXPECT_TRUE(Changes().empty());
  metadata->SetState(pisHistory);
  metadata->SetFlags({pifDummy});
  metadata->SetUniqueID("{X}");
  metadata->SetUniqueID("{X}");
  EXPECT_EQ(Changes(), (std::vector<uint32_t>{METADATA_CHANGE_STATE, METADATA_CHANGE_FLAGS, METADATA_CHANGE_UNIQUEID}));
}

TEST_F(PlaylistItemMetadataTest, AssignCopiesTheSavedValuesAndTheRealStart) {
  metadata->SetUniqueID("{1A2B}");
  metadata->SetState(pisHistory);
  metadata->SetFlags({pifDummy});
  // The two start times differ, so the checks can tell them apart: sttStarted is copied,
  // sttCalculated is not and stays at -1 in the copy. Offset, status flags and remaining time also
  // keep the values of a new object.
  metadata->SetStartTime(sttStarted, 46027.25);
  metadata->SetStartTime(sttCalculated, 46027.5);
  metadata->SetOffset(30);
  metadata->SetStatusFlags({pisfRealtime});
  metadata->SetCalculatedDuration(cdtRemaining, 90);
  TRef<TPlaylistItemMetadata> copy = CreateObject<TPlaylistItemMetadata>(inst);
  copy->Assign(TRef<ISerializable>(metadata.get()));
  EXPECT_EQ(copy->GetUniqueID(), "{1A2B}");
  EXPECT_EQ(copy->GetState(), pisHistory);
  EXPECT_EQ(copy->GetFlags(), TPlaylistItemFlags{pifDummy});
  EXPECT_EQ(copy->GetStartTime(sttStarted), 46027.25);
  EXPECT_EQ(copy->GetStartTime(sttCalculated), -1);
  EXPECT_EQ(copy->GetOffset(), 0);
  EXPECT_TRUE(copy->GetStatusFlags().IsEmpty());
  EXPECT_EQ(copy->GetCalculatedDuration(cdtRemaining), 0);
}

TEST_F(PlaylistItemMetadataTest, XMLForm) {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  TRef<ISXMLNode> element = document->CreateElement("PlaylistItem");
  metadata->SetUniqueID("{AB}");
  metadata->SetState(pisHistory);
  metadata->SetFlags({pifDummy});
  // SaveXMLData fills an element the caller made: ID and state become attributes, the flag a child
  // element. The same element then serves as input for the load.
  metadata->SaveXMLData(element, 0);
  EXPECT_EQ(element->GetXML(false), "<PlaylistItem ID=\"{AB}\" State=\"History\"><Flags><Flag Name=\"Dummy\" Value=\"on\"/></Flags></PlaylistItem>");
  TRef<TPlaylistItemMetadata> read = CreateObject<TPlaylistItemMetadata>(inst);
  read->LoadFromXML(element);
  EXPECT_EQ(read->GetUniqueID(), "{AB}");
  EXPECT_EQ(read->GetState(), pisHistory);
  EXPECT_EQ(read->GetFlags(), TPlaylistItemFlags{pifDummy});
}

// A unique ID goes back out as the text it came in as, packed or not: the
// files and the peers know the text only.
TEST(UniqueIDTest, KeepsItsTextAndTellsTextsApart) {
  const std::string made = CreateGUIDString();
  // A text may be packed only if unpacking gives back exactly the same characters, so most samples
  // sit one step beside the packed form. The 4 opening the third group is the version. The B
  // opening the fourth is 1011 in binary, whose leading 10 is the RFC variant, while 7 is 0111.
  const std::vector<std::string> texts = {
      "",
      made,
      "{6F9619FF-8B86-4011-B42D-00C04FC964FF}",  // packed: version 4, RFC variant
      "{6f9619ff-8b86-4011-b42d-00c04fc964ff}",  // lower case: kept as text
      "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",  // another version
      "{6F9619FF-8B86-4011-742D-00C04FC964FF}",  // another variant
      "6F9619FF-8B86-4011-B42D-00C04FC964FF",    // no braces
      "{6F9619FF-8B86-4011-B42D-00C04FC964FG}",  // no hexadecimal digit
      "{6F9619FF+8B86-4011-B42D-00C04FC964FF}",
      "{X}",
      "a peer's own ID",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const TUniqueID id(texts[i]);
    EXPECT_EQ(id.Text(), texts[i]);
    EXPECT_EQ(id.Empty(), texts[i].empty());
    TUniqueID copy(id);
    EXPECT_EQ(copy, id);
    // copy is moved from here; the assignment two lines down checks that it can be filled again.
    TUniqueID moved(std::move(copy));
    EXPECT_EQ(moved.Text(), texts[i]);
    copy = moved;
    EXPECT_EQ(copy.Text(), texts[i]);
    uint64_t a = 0, b = 0, a2 = 0, b2 = 0;
    id.Key(a, b);
    // A second object made from the same text must give the same two key halves, so the key
    // depends on the text and not on the object.
    TUniqueID(texts[i]).Key(a2, b2);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(b, b2);
    for (size_t j = 0; j < texts.size(); ++j) {
      if (j == i) continue;
      const TUniqueID other(texts[j]);
      EXPECT_FALSE(other == id) << texts[j];
      other.Key(a2, b2);
      // Two different texts may share one half of the key, but not both.
      EXPECT_FALSE(a == a2 && b == b2) << texts[j];
    }
  }
  const TUniqueID created = TUniqueID::Create();
  EXPECT_EQ(TUniqueID(created.Text()), created);
  EXPECT_EQ(created.Text().size(), made.size());
  EXPECT_FALSE(created == TUniqueID::Create());
}

}  // namespace
}  // namespace tessaron
