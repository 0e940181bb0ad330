// FastCast answers what dynamic_cast answers: for every class, whatever the
// pointer is cast from, also for a class cast while a subclass of it is
// being constructed (its layout then is the subclass's).
#include "framework/FastCast.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

struct IShape : public virtual IInterface {};
struct IColored : public virtual IInterface {};
struct IMissing : public virtual IInterface {};

struct TCounted : public virtual IInterface {
  int32_t _AddRef() noexcept override { return 1; }
  int32_t _Release() noexcept override { return 1; }
};

IInterface* gSeenInConstruction = nullptr;
IShape* gCastInConstruction = nullptr;
IColored* gColoredInConstruction = nullptr;

struct TShape : public TCounted, public virtual IShape {
  TShape() {
    // Cast while a subclass is still being made: the object answers TShape.
    IInterface* self = static_cast<IShape*>(this);
    gSeenInConstruction = self;
    gCastInConstruction = FastCast<IShape>(self);
    gColoredInConstruction = FastCast<IColored>(self);
  }
  double Padding[3] = {};
};

struct TColoredShape : public TShape, public virtual IColored {
  char Extra[40] = {};
};

struct TOther : public TCounted, public virtual IColored {
  int Value = 0;
};

TEST(FastCastTest, AnswersWhatDynamicCastAnswers) {
  TShape shape;
  EXPECT_EQ(gCastInConstruction, dynamic_cast<IShape*>(gSeenInConstruction));
  TColoredShape colored;
  // Made as part of TColoredShape, the TShape part was cast with the
  // subclass's layout; a plain TShape has another.
  EXPECT_EQ(gCastInConstruction, dynamic_cast<IShape*>(static_cast<IShape*>(&colored)));
  EXPECT_EQ(gColoredInConstruction, nullptr);
  TOther other;
  std::vector<IInterface*> objects = {static_cast<IShape*>(&shape), static_cast<IShape*>(&colored),
                                      static_cast<IColored*>(&other)};
  for (int round = 0; round < 3; ++round)
    for (IInterface* object : objects) {
      EXPECT_EQ(FastCast<IShape>(object), dynamic_cast<IShape*>(object));
      EXPECT_EQ(FastCast<IColored>(object), dynamic_cast<IColored*>(object));
      EXPECT_EQ(FastCast<IMissing>(object), nullptr);
      EXPECT_EQ(FastCast<TShape>(object), dynamic_cast<TShape*>(object));
      // From another interface of the same object.
      if (IShape* s = dynamic_cast<IShape*>(object)) {
        EXPECT_EQ(FastCast<IColored>(s), dynamic_cast<IColored*>(s));
        EXPECT_EQ(FastCast<TColoredShape>(s), dynamic_cast<TColoredShape*>(s));
      }
    }
  EXPECT_EQ(FastCast<IShape>(static_cast<IInterface*>(nullptr)), nullptr);
}

}  // namespace
}  // namespace tessaron
