// Layout panels and z-order: arranging existing controls from a layout
// description (gui/LayoutDescription.h) without code.
//
// Alignment: a control aligned at the top, bottom, left or right of its
// parent takes the whole remaining width (height) there and keeps its own
// height (width); controls aligned to fill ("Client") take what is left.
// The parent lays out its aligned children in the order top, bottom, left,
// right, fill; within one alignment in the order the controls were aligned,
// so that top and left ones stand in that order from the top (left) edge
// and bottom and right ones so that the last aligned is at the bottom
// (right) edge.  Margins keep space around an aligned control.  Hidden
// controls take no space.  The parent lays its children out again whenever
// it is resized, and on ArrangeAlignedControls.
//
// BuildLayoutPanels turns the elements into nested panels inside a parent
// and places the caller's named controls in them; ApplyZOrder stacks
// controls by a stored z-order.  GUI thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gui/LayoutDescription.h"

class QWidget;

namespace tessaron {

struct TLayoutMargins {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TLayoutMargins&) const = default;
};

// iAlign for iControl within its parent; the control joins the end of the
// order of its alignment.  None takes it out of the parent's alignment.
void SetControlAlign(QWidget* iControl, TLayoutAlign iAlign);
TLayoutAlign GetControlAlign(const QWidget* iControl);
void SetControlMargins(QWidget* iControl, const TLayoutMargins& iMargins);
TLayoutMargins GetControlMargins(const QWidget* iControl);
// Whether a label sizes itself to its text (set by BuildLayoutPanels).
bool IsAutoSizeLabel(const QWidget* iControl);
// Lays out the aligned children of iParent now, and those of every panel
// inside it that has aligned children.
void ArrangeAlignedControls(QWidget* iParent);

using TNamedControls = std::map<std::string, QWidget*>;

// Lays the elements out inside iParent: a "Container" becomes a new panel
// (no frame) owned by iParent, laid out first and added to *oCreated when
// given (outer panels before inner ones); an "Object" places the control of
// iNamed by its name and is skipped when there is none.  Every placed
// control is made a child of its parent and shown; its bounds, margins and
// alignment come from the element.  A label given neither width nor height
// sizes itself to its text.
void BuildLayoutPanels(QWidget* iParent, const TNamedControls& iNamed, const std::vector<TLayoutElement>& iElements,
                       std::vector<QWidget*>* oCreated = nullptr);
// The same from the child elements of a layout description.
void BuildLayoutPanels(QWidget* iParent, const TNamedControls& iNamed, const TRef<ISXMLNodeList>& iElements,
                       std::vector<QWidget*>* oCreated = nullptr);

struct TControlAndInteger {
  QWidget* Control = nullptr;
  int Value = 0;
};
using TControlAndIntegerArray = std::vector<TControlAndInteger>;

// Brings the controls to the front in ascending Value, so that the highest
// ends on top; equal values in array order (the later one above).
void ApplyZOrder(const TControlAndIntegerArray& iItems);

}  // namespace tessaron
