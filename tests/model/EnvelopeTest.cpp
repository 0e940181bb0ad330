/*
 * Checks the volume envelope, along with the inline data and user data lists that items also
 * carry. An envelope keeps its points in list order and offers a second view sorted by position;
 * levels between points are worked out from that view. Levels are given in decibels but blended as
 * linear gains, so the tests compute their expected values through the gain. Points report their
 * changes to the envelope, which updates the sorted view and tells its observers. The later tests
 * cover the digest and file loading of inline data and the name and value pairs read from XML.
 */
#include "model/Envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/SXMLDocument.h"
#include "framework/TextHelpers.h"
#include "model/InlineData.h"
#include "model/ItemTestSupport.h"
#include "model/UserDataStringList.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

class EnvelopeTest : public ::testing::Test {
 protected:
  TRef<test::TItemTestInstance> instance = test::NewItemTestInstance();
  // The two levels matter as long as the envelope has no points: it then runs from the first to
  // the second over the duration.
  TRef<TEnvelope> NewEnvelope(float iBegin = 0, float iEnd = 0) {
    return CreateObject<TEnvelope>(TRef<IInstanceData>(instance.get()), iBegin, iEnd);
  }
};

// Turns a linear gain into decibels: 1 gives 0, 0.5 gives about -6.02. The gain must be above 0.
float GainDB(double iGain) { return float(20.0 * std::log10(iGain)); }

TEST_F(EnvelopeTest, ValuesBetweenPointsAreInterpolatedAsGains) {
  TRef<TEnvelope> envelope = NewEnvelope();
  envelope->AddPoint(10, -6, "");
  envelope->AddPoint(20, 0, "");
  EXPECT_FLOAT_EQ(envelope->GetValueAtPosition(10, 100), -6.0f);
  // -6 dB is a gain of about 0.501, so halfway to 1 the gain is 0.751, or about -2.49 dB. Blending
  // the decibels would give -3, which the looser check below also rules out.
  const double a = std::pow(10.0, -6.0 / 20.0), b = 1.0;
  EXPECT_NEAR(envelope->GetValueAtPosition(15, 100), GainDB((a + b) / 2), 1e-4);
  EXPECT_NEAR(envelope->GetValueAtPosition(15, 100), -2.5, 0.1);
}

// Points closer than a second are interpolated over their real span: the
// level moves smoothly from one to the other and never jumps.
TEST_F(EnvelopeTest, ClosePointsUseTheirRealSpan) {
  TRef<TEnvelope> envelope = NewEnvelope();
  envelope->AddPoint(10.0, 0, "");
  // -999 dB is a gain of practically 0, so the expected gain is simply the part of the half second
  // still left: 0.5 at 10.25 and 0.2 at 10.4.
  envelope->AddPoint(10.5, -999, "");
  EXPECT_NEAR(envelope->GetValueAtPosition(10.25, 100), GainDB(0.5), 1e-4);
  EXPECT_NEAR(envelope->GetValueAtPosition(10.4, 100), GainDB(0.2), 1e-3);
  EXPECT_FLOAT_EQ(envelope->GetValueAtPosition(10.5, 100), -999.0f);
  // Just before the second point the gain is close to 0, as it should be.
  EXPECT_LT(envelope->GetValueAtPosition(10.499, 100), -50.0f);

  // The same rule over a hundredth of a second: halfway, the gain is (0.251 + 1) / 2, about 0.626
  // or -4.1 dB.
  TRef<TEnvelope> tiny = NewEnvelope();
  tiny->AddPoint(1.0, -12, "");
  tiny->AddPoint(1.01, 0, "");
  const double a = std::pow(10.0, -12.0 / 20.0);
  EXPECT_NEAR(tiny->GetValueAtPosition(1.005, 100), GainDB((a + 1.0) / 2), 1e-3);
}

TEST_F(EnvelopeTest, EmptyEnvelopeRunsFromBeginToEnd) {
  // With both levels left at 0 an envelope without points changes nothing.
  EXPECT_FLOAT_EQ(NewEnvelope()->GetValueAtPosition(50, 100), 0.0f);
  TRef<TEnvelope> envelope = NewEnvelope(-6, 0);
  const double a = std::pow(10.0, -6.0 / 20.0);
  EXPECT_NEAR(envelope->GetValueAtPosition(0, 100), -6.0, 1e-4);
  EXPECT_NEAR(envelope->GetValueAtPosition(50, 100), GainDB((a + 1) / 2), 1e-4);
  // A position beyond the duration counts as the duration.
  EXPECT_NEAR(envelope->GetValueAtPosition(500, 100), 0.0, 1e-4);
  // Zero duration and negative positions stay between the two levels.
  EXPECT_NEAR(envelope->GetValueAtPosition(-5, 0), -6.0, 1e-4);
  EXPECT_NEAR(envelope->GetValueAtPosition(-5, 100), -6.0, 1e-4);
}

TEST_F(EnvelopeTest, SortedViewIsStableAndFollowsPointChanges) {
  TRef<TEnvelope> envelope = NewEnvelope();
  TRef<IEnvelopePoint> late = envelope->AddPoint(30, -1, "late");
  // A and B share a position; they must come out in the order they were added, -2 before -3.
  envelope->AddPoint(10, -2, "A");
  envelope->AddPoint(10, -3, "B");
  TTimeValueArray positions;
  TSingleArray values;
  envelope->GetSortedPoints(positions, values);
  EXPECT_EQ(positions, (TTimeValueArray{10, 10, 30}));
  EXPECT_EQ(values, (TSingleArray{-2, -3, -1}));
  // Position and value lookups by index use the sorted view, where the point added first is now
  // last. Valid indexes here are 0 to 2.
  EXPECT_FLOAT_EQ(envelope->GetValue(2), -1.0f);
  EXPECT_THROW(envelope->GetPosition(3), ERangeError);
  EXPECT_THROW(envelope->GetValue(-1), ERangeError);

  // A point's change reaches the sorted view at once.
  late->SetPosition(5);
  EXPECT_DOUBLE_EQ(envelope->GetPosition(0), 5.0);
  EXPECT_FLOAT_EQ(envelope->GetValueAtPosition(5, 100), -1.0f);
  EXPECT_EQ(envelope->GetItem(0)->GetTag(), "late");  // list order unchanged
}

TEST_F(EnvelopeTest, PointChangeSendsOneEnvelopeChange) {
  TRef<TEnvelope> envelope = NewEnvelope();
  TRef<IEnvelopePoint> point = envelope->AddPoint(1, 0, "");
  // The observer starts after the point was added, so its log holds nothing but the change of
  // value. It watches the envelope and not the point.
  test::TChangeObserver observer(TRef<IInstanceData>(instance.get()));
  observer.Watch(envelope.get());
  point->SetValue(-3);
  ASSERT_TRUE(observer.Log().WaitFor(1));
  EXPECT_EQ(observer.Log().Types(), (std::vector<std::string>{"ENVELOPE_CHANGE"}));
}

TEST_F(EnvelopeTest, RemoveByTagDeletesOnlyThatGroup) {
  TRef<TEnvelope> envelope = NewEnvelope();
  envelope->AddPoint(1, 0, "duck");
  envelope->AddPoint(2, 0, "keep");
  envelope->AddPoint(3, 0, "duck");
  test::TChangeObserver observer(TRef<IInstanceData>(instance.get()));
  observer.Watch(envelope.get());
  // A tag that differs only in case matches nothing, and then no message may be sent.
  envelope->RemoveByTag("Duck");  // tags compare exactly
  EXPECT_EQ(envelope->GetCount(), 3);
  EXPECT_EQ(observer.Log().Count(), 0u);
  envelope->RemoveByTag("duck");
  ASSERT_EQ(envelope->GetCount(), 1);
  EXPECT_EQ(envelope->GetItem(0)->GetTag(), "keep");
  // Two points went, but the removal is announced once.
  EXPECT_EQ(observer.Log().Count(), 1u);
}

TEST_F(EnvelopeTest, MergeAddsTheLevelsOfBoth) {
  TRef<TEnvelope> a = NewEnvelope();
  a->AddPoint(10, -6, "a");
  TRef<TEnvelope> b = NewEnvelope();
  b->AddPoint(10, -3, "b");
  b->AddPoint(20, 0, "c");
  // Each point of either envelope is kept, with the other's level at that position added in
  // decibels. At 10 both sources have a point, so two points of -6 + -3 = -9 result; they are not
  // joined into one.
  TRef<IEnvelope> merged = a->Merge(TRef<IEnvelope>(b.get()), 100);
  ASSERT_EQ(merged->GetCount(), 3);
  EXPECT_FLOAT_EQ(merged->GetItem(0)->GetValue(), -9.0f);
  EXPECT_FLOAT_EQ(merged->GetItem(1)->GetValue(), -9.0f);
  EXPECT_EQ(merged->GetItem(2)->GetTag(), "c");

  // With an empty envelope: a copy of the points.
  TRef<IEnvelope> copy = a->Merge(TRef<IEnvelope>(NewEnvelope().get()), 100);
  ASSERT_EQ(copy->GetCount(), 1);
  EXPECT_DOUBLE_EQ(copy->GetItem(0)->GetPosition(), 10.0);
  EXPECT_FLOAT_EQ(copy->GetItem(0)->GetValue(), -6.0f);
}

TEST_F(EnvelopeTest, XMLFormHoldsPointsAsAttributes) {
  TRef<TEnvelope> envelope = NewEnvelope();
  envelope->AddPoint(1.5, -6, "duck");
  envelope->AddPoint(0.25, 0, "");
  const std::string xml = envelope->GetXML(false);
  // Points are saved in list order, not by position. A value of 0 and an empty tag are left out.
  EXPECT_EQ(xml,
            "<VolumeEnvelope><EnvelopePoint Position=\"1.500\" Value=\"-6\" Tag=\"duck\"/>"
            "<EnvelopePoint Position=\"0.250\"/></VolumeEnvelope>");
  TRef<TEnvelope> loaded = NewEnvelope();
  loaded->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
  ASSERT_EQ(loaded->GetCount(), 2);
  // The point at 0.25 was saved second but comes first in the sorted view.
  EXPECT_DOUBLE_EQ(loaded->GetPosition(0), 0.25);
  EXPECT_FLOAT_EQ(loaded->GetValueAtPosition(1.5, 10), -6.0f);
  // Loaded points share the envelope's lock and report to it.
  TRef<IEnvelopePoint> point = loaded->GetItem(0);
  point->SetPosition(3);
  EXPECT_DOUBLE_EQ(loaded->GetPosition(1), 3.0);
}

// ---- inline data ----

TEST_F(EnvelopeTest, InlineDataDigestFollowsTheBytes) {
  TRef<TInlineData> data = CreateObject<TInlineData>(TRef<IInstanceData>(instance.get()));
  // New data has no digest at all. Clear counts as setting zero bytes, so from then on there is
  // the digest of empty content.
  EXPECT_EQ(data->GetHash(), "");
  EXPECT_FALSE(data->HasData());
  data->Clear();
  EXPECT_EQ(data->GetHash(), "D41D8CD98F00B204E9800998ECF8427E");
  data->SetBase64String("aGVs\r\nbG8=");  // line breaks are skipped
  EXPECT_EQ(data->GetBytes(), "hello");
  EXPECT_EQ(data->GetSize(), 5);
  EXPECT_EQ(data->GetBase64String(), "aGVsbG8=");
  EXPECT_EQ(data->GetHash(), "5D41402ABC4B2A76B9719D911017C592");

  TRef<TInlineData> copy = CreateObject<TInlineData>(TRef<IInstanceData>(instance.get()));
  copy->Assign(TRef<IInlineData>(data.get()));
  EXPECT_EQ(copy->GetBytes(), "hello");
  // The stream already holds a character, to show that the bytes are added after it and replace
  // nothing.
  std::ostringstream out;
  out << "x";
  copy->WriteToStream(out);
  EXPECT_EQ(out.str(), "xhello");
}

TEST_F(EnvelopeTest, InlineDataFromMissingFileStaysUnchanged) {
  test::TTempDir dir;
  TRef<TInlineData> data = CreateObject<TInlineData>(TRef<IInstanceData>(instance.get()));
  data->SetBytes("keep");
  // A failed load must leave the update state alone too, or the unchanged data would look
  // modified.
  const int32_t state = data->GetUpdateState();
  EXPECT_THROW(data->LoadFromFile(dir / "missing.png"), EInOutError);
  EXPECT_EQ(data->GetBytes(), "keep");
  EXPECT_EQ(data->GetUpdateState(), state);
  // The length is passed because the bytes contain a zero; without it the string would end after
  // four bytes.
  test::WriteFileBytes(dir.Path() / "icon.png", std::string("\x89PNG\0\1", 6));
  data->LoadFromFile(dir / "icon.png");
  EXPECT_EQ(data->GetSize(), 6);
}

// ---- user data ----

TEST_F(EnvelopeTest, UserDataReadsItemsWithNameAndValue) {
  TRef<ISXMLDocument> document = CreateXMLDocFromXML(
      "<UserData>"
      "<Item><Name>Mood</Name><Value>calm</Value></Item>"
      "<Item><Name>Only</Name></Item>"
      "<Item><Name></Name><Value>x</Value></Item>"
      "<Item><Name>A</Name><Name>B</Name><Value>1</Value><Value>2</Value></Item>"
      "<Other><Name>X</Name><Value>y</Value></Other>"
      "</UserData>");
  // The loaded pairs replace "Old=1". Items without a value or with an empty name are dropped,
  // other elements are ignored, and of repeated names or values the last one counts.
  TUserDataStringList list;
  list.Add("Old=1");
  int begins = 0, ends = 0;
  // The counters are attached after the first Add, so they see just the load, which must be one
  // update however many pairs it brings.
  list.SetOnBeginUpdate([&](TStringListEx&) { ++begins; });
  list.SetOnEndUpdate([&](TStringListEx&) { ++ends; });
  list.LoadFromXML(document->GetDocumentElement());
  EXPECT_EQ(list.Text(), "Mood=calm\r\nB=2\r\n");
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace tessaron
