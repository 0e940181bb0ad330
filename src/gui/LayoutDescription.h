// Layout descriptions: the XML by which skins and layouts arrange existing
// controls without code, read into plain values before any control is
// touched.  A description is a list of elements, each a "Container" (a new
// panel laying out its own child elements) or an "Object" (a control the
// caller names); elements of other names are skipped with their children.
// Attributes (all optional, decimal integers, names and values compared
// exactly):
//   "Name"                        the control of an "Object"
//   "Left" "Top" "Width" "Height" position and size within the parent
//   "Margin"                      all four margins
//   "MarginLeft" "MarginRight" "MarginTop" "MarginBottom"  one margin each,
//                                 overriding "Margin"
//   "Align"                       "Top", "Bottom", "Left", "Right", "Client"
//                                 or "Fill" (a synonym of "Client")
// A missing or non-numeric value keeps the control's current one.  A
// negative margin is an error: the whole description is refused, so that a
// caller never builds half of it.
//
// No Qt here: the readers are fuzzed on their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interfaces/XML.h"

namespace tessaron {

enum class TLayoutAlign { None, Top, Bottom, Left, Right, Client };

struct TLayoutElement {
  enum class TKind { Container, Object };
  TKind Kind = TKind::Object;
  std::string Name;
  std::optional<int> Left, Top, Width, Height;
  std::optional<int> MarginLeft, MarginTop, MarginRight, MarginBottom;
  TLayoutAlign Align = TLayoutAlign::None;
  // The elements a container lays out inside itself (empty for an object).
  std::vector<TLayoutElement> Children;

  bool GivesSize() const noexcept { return Width.has_value() || Height.has_value(); }
};

// The elements of iNodes in document order, "Object" elements without a
// "Name" left out.  EXMLDocError for a negative margin and for elements
// nested deeper than the program's XML allows.
std::vector<TLayoutElement> ReadLayoutElements(const TRef<ISXMLNodeList>& iNodes);

// A player deck's layout file: the document element's "Height" and the
// elements of its children.
struct TDeckLayout {
  std::optional<int> Height;
  std::vector<TLayoutElement> Elements;
};
// Reads the file iFilename; the wrapper's error when it cannot be read or
// parsed, EXMLDocError as ReadLayoutElements.
TDeckLayout ReadDeckLayoutFile(const std::string& iFilename);
// The same from the document's text.
TDeckLayout ReadDeckLayoutXML(const std::string& iXML);

// A layout attribute's number: nullopt when iText is not a decimal integer.
std::optional<int> LayoutInteger(const std::string& iText);

}  // namespace tessaron
