// Layout panels: elements of a layout description become nested panels and
// placed controls, aligned in element order with their margins; z-order
// stacks controls by value.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <memory>

#include "framework/SXMLDocument.h"
#include "gui/LayoutPanel.h"
#include "interfaces/Exceptions.h"
#include "GUITestSupport.h"

namespace tessaron {
namespace {

// Reads the children of the root element, so the root's own name plays no part. A refused
// description throws from here, before any panel is built.
std::vector<TLayoutElement> ElementsOf(const std::string& iXML) {
  return ReadLayoutElements(CreateXMLDocFromXML(iXML)->GetDocumentElement()->GetChildNodes());
}

// Controls wait in spare until a description places them. A control whose parent is still spare
// was therefore not placed.
class LayoutPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(300, 200);
    for (const char* name : {"A", "B", "C", "D"}) {
      auto* control = new QWidget(&spare);
      control->setObjectName(name);
      // These values show through wherever a description leaves out an attribute, for example a
      // width of 30 for a control without Width.
      control->setGeometry(5, 6, 30, 20);
      named[name] = control;
    }
    label = new QLabel("A rather long title", &spare);
    label->setGeometry(0, 0, 10, 10);
    named["Label"] = label;
  }
  // The geometry is relative to the control's current parent, which may be a nested panel. The
  // name must be one from SetUp(), as the entry is used unchecked.
  QRect Bounds(const char* iName) { return named[iName]->geometry(); }

  QWidget host;
  QWidget spare;
  TNamedControls named;
  QLabel* label = nullptr;
};

TEST_F(LayoutPanelTest, UnknownNamesAndOtherElementsAreSkippedAndTheRestIsPlaced) {
  std::vector<QWidget*> created;
  BuildLayoutPanels(&host, named,
                    ElementsOf("<L><Object Name='Nobody' Left='1'/><Panel><Object Name='B'/></Panel>"
                               "<Object Left='9'/><Object Name='A' Left='10' Top='11' Width='12' Height='13'/>"
                               "<Object Name='C' Left='x' Width='' Top='7'/></L>"),
                    &created);
  // Only containers create panels, and this description has none.
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(named["A"]->parentWidget(), &host);
  EXPECT_EQ(Bounds("A"), QRect(10, 11, 12, 13));
  // B sits inside an element of an unknown kind, which is skipped together with its content.
  EXPECT_EQ(named["B"]->parentWidget(), &spare);
  // What is no number keeps the control's own value.
  EXPECT_EQ(Bounds("C"), QRect(5, 7, 30, 20));
  // Qt hides a widget when its parent changes, so placing must show it again. The host is never
  // shown, so isVisible() would be false either way; isHidden() tells whether the control itself
  // was shown.
  EXPECT_FALSE(named["A"]->isHidden());
}

TEST_F(LayoutPanelTest, AlignedControlsStackInElementOrder) {
  BuildLayoutPanels(&host, named,
                    ElementsOf("<L><Object Name='A' Align='Left'/><Object Name='B' Align='Left' Width='40'/>"
                               "<Object Name='C' Align='Right' Width='15'/><Object Name='D' Align='Right' Width='25'/></L>"));
  // A has no Width and keeps its own 30, so B starts at x 30.
  EXPECT_EQ(Bounds("A"), QRect(0, 0, 30, 200));
  EXPECT_EQ(Bounds("B"), QRect(30, 0, 40, 200));
  // The last right-aligned element is at the right edge.
  EXPECT_EQ(Bounds("D"), QRect(275, 0, 25, 200));
  // D takes 300 - 25 = 275 first, then C ends there and starts at 275 - 15 = 260.
  EXPECT_EQ(Bounds("C"), QRect(260, 0, 15, 200));

  QWidget other;
  other.resize(100, 100);
  // Placing the controls again moves them from host to other, which then owns them.
  BuildLayoutPanels(&other, named,
                    ElementsOf("<L><Object Name='A' Align='Bottom' Height='10'/><Object Name='B' Align='Bottom' Height='20'/>"
                               "<Object Name='C' Align='Bottom' Height='30'/><Object Name='D' Align='Fill'/></L>"));
  // The last bottom element lies lowest: C starts at 100 - 30 = 70, B at 70 - 20 = 50, A at 50 -
  // 10 = 40. D fills the 40 that remain.
  EXPECT_EQ(Bounds("C"), QRect(0, 70, 100, 30));
  EXPECT_EQ(Bounds("B"), QRect(0, 50, 100, 20));
  EXPECT_EQ(Bounds("A"), QRect(0, 40, 100, 10));
  EXPECT_EQ(Bounds("D"), QRect(0, 0, 100, 40));
  // A resize lays them out again.
  other.resize(100, 200);
  // The stack moves with the bottom edge, 200 - 30 = 170, and D grows to 200 - 60 = 140.
  ArrangeAlignedControls(&other);
  EXPECT_EQ(Bounds("C"), QRect(0, 170, 100, 30));
  EXPECT_EQ(Bounds("D"), QRect(0, 0, 100, 140));
}

// The elements are listed in the reverse of the order they are placed in, which shows that the
// kind of alignment counts before the element order.
TEST_F(LayoutPanelTest, TopThenBottomThenLeftThenRightThenFillWithMargins) {
  BuildLayoutPanels(&host, named,
                    ElementsOf("<L><Object Name='D' Align='Client'/><Object Name='C' Align='Left' Width='50'/>"
                               "<Object Name='B' Align='Bottom' Height='20'/>"
                               "<Object Name='A' Align='Top' Height='30' Margin='4' MarginTop='0'/></L>"));
  // Margin sets all four sides and MarginTop then overrides its own side, whichever value Margin
  // gave.
  const TLayoutMargins m = GetControlMargins(named["A"]);
  EXPECT_EQ((std::array<int, 4>{m.Left, m.Right, m.Top, m.Bottom}), (std::array<int, 4>{4, 4, 0, 4}));
  // The side margins leave 300 - 4 - 4 = 292. Below A come its height of 30 and a bottom margin of
  // 4, so C and D start at y 34 and end at B's top, 180, which makes them 146 high.
  EXPECT_EQ(Bounds("A"), QRect(4, 0, 292, 30));
  EXPECT_EQ(Bounds("B"), QRect(0, 180, 300, 20));
  EXPECT_EQ(Bounds("C"), QRect(0, 34, 50, 146));
  EXPECT_EQ(Bounds("D"), QRect(50, 34, 250, 146));
}

TEST_F(LayoutPanelTest, ALabelSizesItselfOnlyWithoutWidthAndHeight) {
  BuildLayoutPanels(&host, named, ElementsOf("<L><Object Name='Label' Width='20'/></L>"));
  // One given size is enough to turn self-sizing off; the missing height stays at the label's own
  // 10.
  EXPECT_EQ(label->size(), QSize(20, 10));
  EXPECT_FALSE(IsAutoSizeLabel(label));
  BuildLayoutPanels(&host, named, ElementsOf("<L><Object Name='Label'/></L>"));
  EXPECT_EQ(label->size(), label->sizeHint());
  EXPECT_TRUE(IsAutoSizeLabel(label));
}

TEST_F(LayoutPanelTest, ContainersNestAndAreListedOuterFirst) {
  std::vector<QWidget*> created;
  BuildLayoutPanels(&host, named,
                    ElementsOf("<L><Container Align='Top' Height='50'><Container Align='Right' Width='60'>"
                               "<Object Name='A' Align='Client' Margin='2'/></Container></Container></L>"),
                    &created);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]->parentWidget(), &host);
  EXPECT_EQ(created[1]->parentWidget(), created[0]);
  EXPECT_EQ(named["A"]->parentWidget(), created[1]);
  EXPECT_EQ(created[0]->geometry(), QRect(0, 0, 300, 50));
  // Positions count from the outer panel, 300 wide: 300 - 60 = 240. A then loses 2 on each side of
  // the inner 60 by 50 and measures 56 by 46.
  EXPECT_EQ(created[1]->geometry(), QRect(240, 0, 60, 50));
  EXPECT_EQ(Bounds("A"), QRect(2, 2, 56, 46));
}

TEST_F(LayoutPanelTest, ANegativeMarginRefusesTheWholeDescription) {
  EXPECT_THROW(ElementsOf("<L><Object Name='A'/><Container><Object Name='B' MarginLeft='-1'/></Container></L>"),
               EXMLDocError);
  // MarginLeft corrects only the left side; the other three still take -3 from Margin, so the
  // description is refused.
  EXPECT_THROW(ElementsOf("<L><Object Name='A' Margin='-3' MarginLeft='0'/></L>"), EXMLDocError);
  EXPECT_EQ(named["A"]->parentWidget(), &spare);
}

TEST_F(LayoutPanelTest, ZOrderPutsTheHighestValueOnTop) {
  QWidget* a = named["A"];
  QWidget* b = named["B"];
  QWidget* c = named["C"];
  ApplyZOrder({{a, 3}, {b, 1}, {c, 2}});
  // Qt keeps child widgets in stacking order, the last one on top, so a greater index means higher
  // up.
  auto position = [&](QWidget* w) { return spare.children().indexOf(w); };
  EXPECT_LT(position(b), position(c));
  EXPECT_LT(position(c), position(a));
  // Equal values stack in array order, the later one above.
  ApplyZOrder({{c, 5}, {a, 5}, {b, 0}});
  EXPECT_LT(position(b), position(c));
  EXPECT_LT(position(c), position(a));
}

TEST(LayoutIntegerTest, OnlyDecimalIntegersAreNumbers) {
  struct TCase {
    const char* Text;
    std::optional<int> Value;
  };
  // The whole text must be a decimal number with an optional sign: a leading space, a fraction or
  // a hex prefix gives no value, and neither does a number too large for int.
  for (const TCase& c : std::initializer_list<TCase>{
           {"12", 12}, {"-3", -3}, {"+4", 4}, {"", {}}, {"1.5", {}}, {" 7", {}}, {"0x10", {}}, {"99999999999", {}}})
    EXPECT_EQ(LayoutInteger(c.Text), c.Value) << c.Text;
}

}  // namespace
}  // namespace tessaron
