/*
 * Checks the variant in three steps: the kind it takes from the C++ type it is built from,
 * equality between variants of the same and of different kinds, and conversion to other types,
 * with the error raised where a conversion fails. The tests share no state.
 */
#include <gtest/gtest.h>

#include "interfaces/Variant.h"

using namespace tessaron;

namespace {

class TThing : public TInterfacedObject {};

}  // namespace

TEST(Variant, KeepsTheKindOfItsValue) {
  struct TCase {
    TVariant Value;
    TVariantKind Kind;
  };
  // Where int64_t is long, long long is a separate type, so 1LL has its own row and must still
  // give vkInt64. A date needs FromDateTime, because a plain double becomes vkDouble.
  const TCase cases[] = {
      {TVariant(), vkEmpty},
      {TVariant(VariantNull), vkNull},
      {true, vkBoolean},
      {int8_t(1), vkInt8},
      {uint8_t(1), vkUInt8},
      {int16_t(1), vkInt16},
      {uint16_t(1), vkUInt16},
      {int32_t(1), vkInt32},
      {uint32_t(1), vkUInt32},
      {int64_t(1), vkInt64},
      {1LL, vkInt64},
      {uint64_t(1), vkUInt64},
      {1.0f, vkSingle},
      {1.0, vkDouble},
      {TCurrency{10000}, vkCurrency},
      {TVariant::FromDateTime(1.0), vkDate},
      {"text", vkString},
      {TRef<TThing>(new TThing), vkInterface},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Value.Kind(), c.Kind) << TVariant::KindName(c.Kind);
}

TEST(Variant, ComparesNumbersByValue) {
  EXPECT_EQ(TVariant(int64_t(0x7FFFFFFFFFFFFFFF)), TVariant(int64_t(0x7FFFFFFFFFFFFFFF)));
  // Doubles cannot tell these apart; 64-bit integers compare exactly.
  EXPECT_FALSE(TVariant(int64_t(0x7FFFFFFFFFFFFFFF)) == TVariant(int64_t(0x7FFFFFFFFFFFFFFE)));
  EXPECT_EQ(TVariant(uint32_t(5)), TVariant(int64_t(5)));
  // Both sides hold the same 64 bits, so a comparison after a cast would call them equal.
  EXPECT_FALSE(TVariant(uint64_t(0xFFFFFFFFFFFFFFFF)) == TVariant(int64_t(-1)));
  EXPECT_EQ(TVariant(int32_t(2)), TVariant(2.0));
  EXPECT_FALSE(TVariant("2") == TVariant(int32_t(2)));
  EXPECT_EQ(TVariant("a"), TVariant(std::string("a")));
  EXPECT_EQ(TVariant(), TVariant());
  EXPECT_FALSE(TVariant() == TVariant(VariantNull));
  TRef<TThing> thing(new TThing);
  EXPECT_EQ(TVariant(thing), TVariant(thing));
  // Interfaces are equal by identity: two new objects of one class differ.
  EXPECT_FALSE(TVariant(thing) == TVariant(TRef<TThing>(new TThing)));
}

TEST(Variant, Converts) {
  EXPECT_EQ(TVariant("42").AsInteger(), 42);
  EXPECT_EQ(TVariant(" 7 ").AsInt64(), 7);
  EXPECT_EQ(TVariant("2,5").AsDouble(), 2.5);
  EXPECT_EQ(TVariant(2.5).AsInt64(), 2);  // halves to even
  EXPECT_EQ(TVariant(3.5).AsInt64(), 4);
  EXPECT_EQ(TVariant(2.5).AsString(), "2.5");
  EXPECT_EQ(TVariant(true).AsString(), "True");
  EXPECT_TRUE(TVariant("TRUE").AsBoolean());
  EXPECT_EQ(TVariant(uint32_t(0x80000000)).AsCardinal(), 0x80000000u);
  EXPECT_EQ(TVariant::FromDateTime(46027.5).AsString(), "2026-01-05 12:00:00");
  // Day 0 is 1899-12-30, so day 2 is 1900-01-01, and .75 of a day is 18:00.
  EXPECT_EQ(TVariant::FromDateTime(2.75).AsString(), "1900-01-01 18:00:00");
  EXPECT_EQ(TVariant(VariantNull).AsString(), "");
  // Unreadable text, a number outside the target's range and a kind without such a conversion
  // raise three different errors.
  EXPECT_THROW(TVariant("x1").AsInteger(), EConvertError);
  EXPECT_THROW(TVariant(int64_t(1) << 40).AsInteger(), ERangeError);
  EXPECT_THROW(TVariant(-1).AsCardinal(), ERangeError);
  EXPECT_THROW(TVariant(VariantNull).AsInteger(), EInvalidCast);
  EXPECT_THROW(TVariant(1).AsInterface(), EInvalidCast);
}
