/*
 * Turns layout XML into plain element values. The file and the text reader both parse to a
 * document and pass it to ReadDeckLayoutDocument, which checks the nesting, takes the root's
 * height and has ReadLayoutLevel walk the children, calling itself for each container. An
 * exception on the way leaves the caller without a partial result, as the elements are returned
 * only at the end.
 */
#include "gui/LayoutDescription.h"

#include <charconv>

#include "framework/SXMLDocument.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// A missing attribute and one that is not a number both give nullopt, so callers treat them alike.
std::optional<int> LayoutAttribute(const TRef<ISXMLNode>& iNode, const char* iName) {
  if (!iNode->HasAttribute(iName)) return std::nullopt;
  return LayoutInteger(iNode->GetAttribute(iName));
}

// Falls back to iAll when the side has no usable number of its own: with Margin="4" and
// MarginTop="0", the top gets 0 and the other sides 4.
std::optional<int> LayoutMargin(const TRef<ISXMLNode>& iNode, const char* iName, std::optional<int> iAll) {
  std::optional<int> value = LayoutAttribute(iNode, iName);
  if (!value) value = iAll;
  if (value && *value < 0)
    throw EXMLDocError(FormatMessageText(Translate("Negative margin %d in element \"%s\""),
                                         {std::to_string(*value), iNode->GetNodeName()}));
  return value;
}

// The comparison is exact, so "top" or a missing attribute gives None.
TLayoutAlign LayoutAlignOf(const std::string& iText) {
  if (iText == "Top") return TLayoutAlign::Top;
  if (iText == "Bottom") return TLayoutAlign::Bottom;
  if (iText == "Left") return TLayoutAlign::Left;
  if (iText == "Right") return TLayoutAlign::Right;
  if (iText == "Client" || iText == "Fill") return TLayoutAlign::Client;
  return TLayoutAlign::None;
}

void ReadLayoutLevel(const TRef<ISXMLNodeList>& iNodes, std::vector<TLayoutElement>& oElements) {
  const int32_t count = iNodes ? iNodes->GetCount() : 0;
  for (int32_t k = 0; k < count; ++k) {
    TRef<ISXMLNode> node = iNodes->GetItem(k);
    if (!node) continue;
    const std::string kind = node->GetNodeName();
    TLayoutElement element;
    if (kind == "Container") {
      element.Kind = TLayoutElement::TKind::Container;
    } else if (kind == "Object") {
      if (!node->HasAttribute("Name")) continue;
      element.Name = node->GetAttribute("Name");
    } else {
      // The children of an unknown element are not looked at, so a negative margin among them
      // raises nothing.
      continue;
    }
    element.Left = LayoutAttribute(node, "Left");
    element.Top = LayoutAttribute(node, "Top");
    element.Width = LayoutAttribute(node, "Width");
    element.Height = LayoutAttribute(node, "Height");
    // Read before the four sides, so a negative "Margin" is refused even when each side has its
    // own value.
    const std::optional<int> all = LayoutMargin(node, "Margin", std::nullopt);
    element.MarginLeft = LayoutMargin(node, "MarginLeft", all);
    element.MarginTop = LayoutMargin(node, "MarginTop", all);
    element.MarginRight = LayoutMargin(node, "MarginRight", all);
    element.MarginBottom = LayoutMargin(node, "MarginBottom", all);
    element.Align = LayoutAlignOf(node->GetAttribute("Align"));
    if (element.Kind == TLayoutElement::TKind::Container) ReadLayoutLevel(node->GetChildNodes(), element.Children);
    oElements.push_back(std::move(element));
  }
}

TDeckLayout ReadDeckLayoutDocument(const TRef<ISXMLDocument>& iDocument) {
  TRef<ISXMLNode> root = iDocument->GetDocumentElement();
  if (!root) throw EXMLDocError(Translate("The layout has no document element"));
  // The readers recurse once per container: the depth is checked first.
  CheckXMLNesting(root);
  TDeckLayout layout;
  layout.Height = LayoutAttribute(root, "Height");
  layout.Elements = ReadLayoutElements(root->GetChildNodes());
  return layout;
}

}  // namespace

std::optional<int> LayoutInteger(const std::string& iText) {
  int value = 0;
  const char* first = iText.data();
  const char* last = first + iText.size();
  // from_chars accepts a leading minus but no plus, so one plus is skipped here: "+12" gives 12.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole text has to be used up: "12px" stops at the "p" and gives nullopt, as do an empty
  // text, a leading space and a number too large for int.
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

std::vector<TLayoutElement> ReadLayoutElements(const TRef<ISXMLNodeList>& iNodes) {
  std::vector<TLayoutElement> elements;
  ReadLayoutLevel(iNodes, elements);
  return elements;
}

TDeckLayout ReadDeckLayoutFile(const std::string& iFilename) {
  return ReadDeckLayoutDocument(CreateXMLDocFromFile(iFilename));
}

TDeckLayout ReadDeckLayoutXML(const std::string& iXML) { return ReadDeckLayoutDocument(CreateXMLDocFromXML(iXML)); }

}  // namespace tessaron
