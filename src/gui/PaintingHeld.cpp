#include "gui/PaintingHeld.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTreeView>

namespace tessaron {

TPaintingHeld::TPaintingHeld(std::initializer_list<QWidget*> iWidgets) {
  // The attribute itself, not setUpdatesEnabled: letting go of that asks
  // for a repaint of the whole widget.
  for (QWidget* widget : iWidgets)
    if (widget && !widget->testAttribute(Qt::WA_UpdatesDisabled)) {
      widget->setAttribute(Qt::WA_UpdatesDisabled, true);
      fHeld.push_back(widget);
    }
}

void TPaintingHeld::Release() {
  for (QWidget* widget : fHeld) widget->setAttribute(Qt::WA_UpdatesDisabled, false);
  fHeld.clear();
}

TScrollBarLook LookOf(QScrollBar& iBar) {
  TScrollBarLook look;
  look.Visible = iBar.isVisible();
  // A bar not shown has no picture to keep (one shown again paints whole).
  if (!look.Visible) return look;
  QStyleOptionSlider option;
  option.initFrom(&iBar);
  option.orientation = iBar.orientation();
  option.minimum = iBar.minimum();
  option.maximum = iBar.maximum();
  option.sliderPosition = iBar.sliderPosition();
  option.sliderValue = iBar.value();
  option.singleStep = iBar.singleStep();
  option.pageStep = iBar.pageStep();
  option.upsideDown = iBar.invertedAppearance();
  if (iBar.orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
  look.Enabled = iBar.isEnabled();
  look.AtMinimum = iBar.value() == iBar.minimum();
  look.AtMaximum = iBar.value() == iBar.maximum();
  look.Empty = iBar.minimum() == iBar.maximum();
  look.Slider = iBar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &iBar);
  return look;
}

std::vector<int> LookOf(QHeaderView& iHeader) {
  std::vector<int> look{iHeader.isVisible(), iHeader.count(), iHeader.offset(), iHeader.sortIndicatorSection(),
                        int(iHeader.sortIndicatorOrder()), iHeader.width(), iHeader.height()};
  for (int visual = 0; visual < iHeader.count(); ++visual) {
    const int logical = iHeader.logicalIndex(visual);
    look.insert(look.end(), {logical, iHeader.sectionSize(logical), iHeader.isSectionHidden(logical)});
  }
  return look;
}

TChromeHeld::TChromeHeld(QTreeView& iView)
    : fView(iView),
      fVertical(LookOf(*iView.verticalScrollBar())),
      fHorizontal(LookOf(*iView.horizontalScrollBar())),
      fHeader(LookOf(*iView.header())),
      fHeld({iView.header(), iView.header()->viewport(), iView.verticalScrollBar(), iView.horizontalScrollBar()}) {}

TChromeHeld::~TChromeHeld() {
  // Painted again only where the picture changed (after letting go).
  const bool vertical = LookOf(*fView.verticalScrollBar()) == fVertical;
  const bool horizontal = LookOf(*fView.horizontalScrollBar()) == fHorizontal;
  const bool header = LookOf(*fView.header()) == fHeader;
  fHeld.Release();
  if (!vertical) fView.verticalScrollBar()->update();
  if (!horizontal) fView.horizontalScrollBar()->update();
  if (!header) fView.header()->viewport()->update();
}

}  // namespace tessaron
