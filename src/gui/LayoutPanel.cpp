/*
 * Arranges child controls along the edges of their parent and builds such arrangements from layout
 * elements. Alignment, order and margins are kept as dynamic properties on the controls
 * themselves, where ArrangeLevel reads them. SetControlAlign gives the parent an event filter that
 * runs ArrangeLevel again after a resize or layout request. BuildLevel moves the controls to their
 * parent, sets bounds and margins, and then aligns them, because the filter goes to the parent a
 * control has at that moment.
 */
#include "gui/LayoutPanel.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QWidget>
#include <algorithm>

namespace tessaron {

namespace {

constexpr const char* AlignProperty = "tessaronLayoutAlign";
constexpr const char* AlignOrderProperty = "tessaronLayoutAlignOrder";
constexpr const char* MarginsProperty = "tessaronLayoutMargins";
constexpr const char* AutoSizeProperty = "tessaronLayoutAutoSize";
constexpr const char* ArrangerName = "tessaronLayoutArranger";

void ArrangeLevel(QWidget* iParent);

// Lays the aligned children of its parent out again when the parent is
// resized or asks for a new layout.
class TAlignArranger : public QObject {
 public:
  // The parent owns the arranger, which therefore ends with it.
  explicit TAlignArranger(QWidget* iParent) : QObject(iParent) {
    setObjectName(ArrangerName);
    iParent->installEventFilter(this);
  }
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    if ((iEvent->type() == QEvent::Resize || iEvent->type() == QEvent::LayoutRequest) && iWatched == parent())
      ArrangeLevel(static_cast<QWidget*>(iWatched));
    // The event is only observed: false lets it go on to the widget.
    return false;
  }
};

bool HasArranger(const QWidget* iParent) {
  // Direct children only: the arranger of a nested panel would otherwise pass for this parent's
  // own.
  return iParent->findChild<QObject*>(ArrangerName, Qt::FindDirectChildrenOnly) != nullptr;
}

void EnsureArranger(QWidget* iParent) {
  if (iParent && !HasArranger(iParent)) new TAlignArranger(iParent);
}

// Hidden on purpose: such a control takes no space.
bool IsExplicitlyHidden(const QWidget* iControl) {
  // Qt marks a widget that was never shown as hidden too. Asking for both attributes keeps space
  // for controls that merely wait for their first show.
  return iControl->testAttribute(Qt::WA_WState_ExplicitShowHide) && iControl->testAttribute(Qt::WA_WState_Hidden);
}

// One counter serves all parents, since only the order of the numbers among siblings matters.
int AlignOrderCounter() {
  static int counter = 0;
  return ++counter;
}

// Each alignment cuts strips off the rectangle the earlier ones left, in the order Top, Bottom,
// Left, Right, Client. In a 200 by 100 parent without margins, a Top control 20 high and a Left
// one 50 wide leave the Client control 150 by 80 at (50, 20).
void ArrangeLevel(QWidget* iParent) {
  std::vector<QWidget*> aligned;
  for (QObject* child : iParent->children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (!control || control->isWindow() || IsExplicitlyHidden(control)) continue;
    if (GetControlAlign(control) != TLayoutAlign::None) aligned.push_back(control);
  }
  // The order of children() changes when a control is raised, so the stored number decides
  // instead.
  std::stable_sort(aligned.begin(), aligned.end(), [](const QWidget* a, const QWidget* b) {
    return a->property(AlignOrderProperty).toInt() < b->property(AlignOrderProperty).toInt();
  });
  const QRect client = iParent->contentsRect();
  int left = client.x(), top = client.y();
  // Computed as position plus size because QRect::right() and bottom() lie one pixel less far.
  int right = client.x() + client.width(), bottom = client.y() + client.height();
  auto group = [&](TLayoutAlign iAlign) {
    std::vector<QWidget*> result;
    for (QWidget* control : aligned)
      if (GetControlAlign(control) == iAlign) result.push_back(control);
    return result;
  };
  auto place = [](QWidget* iControl, int x, int y, int w, int h) {
    const QSize before = iControl->size();
    // When margins and strips use up more than the parent has, the size stops at 0 instead of
    // turning negative.
    iControl->setGeometry(x, y, std::max(0, w), std::max(0, h));
    // A hidden panel hears of its new size only when it shows: its own
    // aligned children follow now.
    if (iControl->size() != before && HasArranger(iControl)) ArrangeLevel(iControl);
  };
  for (QWidget* control : group(TLayoutAlign::Top)) {
    const TLayoutMargins m = GetControlMargins(control);
    const int h = control->height();
    place(control, left + m.Left, top + m.Top, right - left - m.Left - m.Right, h);
    top += m.Top + h + m.Bottom;
  }
  {
    std::vector<QWidget*> controls = group(TLayoutAlign::Bottom);
    // Placed from the last to the first, so that element order reads downwards: with the bottom at
    // 100, A 10 high and B 20 high, B goes to 80 and A to 70.
    for (auto c = controls.rbegin(); c != controls.rend(); ++c) {
      const TLayoutMargins m = GetControlMargins(*c);
      const int h = (*c)->height();
      place(*c, left + m.Left, bottom - m.Bottom - h, right - left - m.Left - m.Right, h);
      bottom -= m.Top + h + m.Bottom;
    }
  }
  for (QWidget* control : group(TLayoutAlign::Left)) {
    const TLayoutMargins m = GetControlMargins(control);
    const int w = control->width();
    place(control, left + m.Left, top + m.Top, w, bottom - top - m.Top - m.Bottom);
    left += m.Left + w + m.Right;
  }
  {
    std::vector<QWidget*> controls = group(TLayoutAlign::Right);
    // Backwards as for Bottom: the last control touches the right edge, and the order reads from
    // left to right.
    for (auto c = controls.rbegin(); c != controls.rend(); ++c) {
      const TLayoutMargins m = GetControlMargins(*c);
      const int w = (*c)->width();
      place(*c, right - m.Right - w, top + m.Top, w, bottom - top - m.Top - m.Bottom);
      right -= m.Left + w + m.Right;
    }
  }
  // Client controls take nothing off the rectangle: several of them share it and overlap, the
  // topmost covering the others.
  for (QWidget* control : group(TLayoutAlign::Client)) {
    const TLayoutMargins m = GetControlMargins(control);
    place(control, left + m.Left, top + m.Top, right - left - m.Left - m.Right, bottom - top - m.Top - m.Bottom);
  }
}

void BuildLevel(QWidget* iParent, const TNamedControls& iNamed, const std::vector<TLayoutElement>& iElements,
                std::vector<QWidget*>* oCreated) {
  std::vector<std::pair<QWidget*, TLayoutAlign>> placed;
  for (const TLayoutElement& element : iElements) {
    QWidget* control = nullptr;
    if (element.Kind == TLayoutElement::TKind::Container) {
      auto* panel = new QFrame(iParent);
      panel->setFrameShape(QFrame::NoFrame);
      panel->setObjectName("LayoutContainer");
      // Outer panels are listed before the panels inside them. The list only refers to them, as
      // iParent owns each panel.
      if (oCreated) oCreated->push_back(panel);
      // The inner level is first arranged at the panel's initial size, and again once the panel
      // gets another one.
      BuildLevel(panel, iNamed, element.Children, oCreated);
      control = panel;
    } else {
      const auto found = iNamed.find(element.Name);
      // A name without a control drops only that element; the rest of the level is still built.
      if (found == iNamed.end() || !found->second) continue;
      control = found->second;
    }
    // setParent hides the control, so show() has to follow it.
    if (control->parentWidget() != iParent) control->setParent(iParent);
    control->show();
    // Later elements lie above earlier ones.
    control->raise();
    // Starts from the present geometry, so an attribute that is missing changes nothing; moving
    // keeps the size, and resizing keeps the corner.
    QRect bounds = control->geometry();
    if (element.Left) bounds.moveLeft(*element.Left);
    if (element.Top) bounds.moveTop(*element.Top);
    if (element.Width) bounds.setWidth(std::max(0, *element.Width));
    if (element.Height) bounds.setHeight(std::max(0, *element.Height));
    control->setGeometry(bounds);
    if (auto* label = qobject_cast<QLabel*>(control)) {
      // A label given neither width nor height fits its text and is marked so for IsAutoSizeLabel.
      const bool autoSize = !element.GivesSize();
      label->setProperty(AutoSizeProperty, autoSize);
      if (autoSize) label->adjustSize();
    }
    TLayoutMargins margins = GetControlMargins(control);
    if (element.MarginLeft) margins.Left = *element.MarginLeft;
    if (element.MarginTop) margins.Top = *element.MarginTop;
    if (element.MarginRight) margins.Right = *element.MarginRight;
    if (element.MarginBottom) margins.Bottom = *element.MarginBottom;
    SetControlMargins(control, margins);
    // Drops an alignment from before, so that the control takes no strip until the loop below
    // hands out new order numbers.
    SetControlAlign(control, TLayoutAlign::None);
    placed.emplace_back(control, element.Align);
  }
  // The order of aligning is the order in the parent: element order within
  // each alignment.
  for (TLayoutAlign align : {TLayoutAlign::Top, TLayoutAlign::Bottom, TLayoutAlign::Left, TLayoutAlign::Right,
                             TLayoutAlign::Client})
    for (const auto& [control, a] : placed)
      if (a == align) SetControlAlign(control, align);
  ArrangeLevel(iParent);
}

}  // namespace

void SetControlAlign(QWidget* iControl, TLayoutAlign iAlign) {
  if (!iControl) return;
  iControl->setProperty(AlignProperty, int(iAlign));
  // Each call draws a new number, so setting the same alignment again moves the control behind its
  // siblings of that alignment.
  iControl->setProperty(AlignOrderProperty, iAlign == TLayoutAlign::None ? 0 : AlignOrderCounter());
  if (iAlign != TLayoutAlign::None) EnsureArranger(iControl->parentWidget());
}

TLayoutAlign GetControlAlign(const QWidget* iControl) {
  const QVariant v = iControl ? iControl->property(AlignProperty) : QVariant();
  return v.isValid() ? TLayoutAlign(v.toInt()) : TLayoutAlign::None;
}

void SetControlMargins(QWidget* iControl, const TLayoutMargins& iMargins) {
  if (!iControl) return;
  // The QRect is only a carrier for four integers, with the right margin as its width and the
  // bottom one as its height. GetControlMargins unpacks it the same way.
  iControl->setProperty(MarginsProperty, QRect(iMargins.Left, iMargins.Top, iMargins.Right, iMargins.Bottom));
}

TLayoutMargins GetControlMargins(const QWidget* iControl) {
  const QVariant v = iControl ? iControl->property(MarginsProperty) : QVariant();
  if (!v.isValid()) return {};
  const QRect r = v.toRect();
  return {r.x(), r.y(), r.width(), r.height()};
}

bool IsAutoSizeLabel(const QWidget* iControl) {
  return iControl && iControl->property(AutoSizeProperty).toBool();
}

void ArrangeAlignedControls(QWidget* iParent) {
  if (!iParent) return;
  // The parent comes first, so that its children are arranged at the sizes they have just been
  // given.
  ArrangeLevel(iParent);
  for (QObject* child : iParent->children())
    if (auto* control = qobject_cast<QWidget*>(child); control && !control->isWindow()) ArrangeAlignedControls(control);
}

void BuildLayoutPanels(QWidget* iParent, const TNamedControls& iNamed, const std::vector<TLayoutElement>& iElements,
                       std::vector<QWidget*>* oCreated) {
  if (iParent) BuildLevel(iParent, iNamed, iElements, oCreated);
}

void BuildLayoutPanels(QWidget* iParent, const TNamedControls& iNamed, const TRef<ISXMLNodeList>& iElements,
                       std::vector<QWidget*>* oCreated) {
  // The whole list is read before the first panel is made, so a negative margin throws while the
  // controls are still untouched.
  BuildLayoutPanels(iParent, iNamed, ReadLayoutElements(iElements), oCreated);
}

// Raising from the lowest value to the highest leaves the highest on top. Among equal values the
// later item ends above the earlier one.
void ApplyZOrder(const TControlAndIntegerArray& iItems) {
  std::vector<TControlAndInteger> items(iItems.begin(), iItems.end());
  std::stable_sort(items.begin(), items.end(),
                   [](const TControlAndInteger& a, const TControlAndInteger& b) { return a.Value < b.Value; });
  for (const TControlAndInteger& item : items)
    if (item.Control) item.Control->raise();
}

}  // namespace tessaron
