// The XML document wrapper: every XML the program reads or writes goes
// through these three reference-counted interfaces.  New documents are XML
// version "1.0"; saved documents are UTF-8 and may be indented.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "interfaces/Interface.h"

namespace tessaron {

class ISXMLNode;
class ISXMLNodeList;

class ISXMLDocument : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{337491F9-3B7B-47DB-915A-FF90EAEEF1D4}");

  // The root element; nil when the document has none.
  virtual TRef<ISXMLNode> GetDocumentElement() = 0;
  // Makes the element of iNode the root (replacing an existing one).
  virtual void SetDocumentElement(const TRef<ISXMLNode>& iNode) = 0;
  // A new element of this document, not attached anywhere yet.
  virtual TRef<ISXMLNode> CreateElement(const std::string& iTagName) = 0;
  // The root element as text, without the XML declaration.
  virtual std::string GetXML(bool iIndent) = 0;
  // Parses iValue (a UTF-8 string) as the new content.
  virtual void SetXML(const std::string& iValue) = 0;
  // Exactly the bytes SaveToStream writes.
  virtual std::string GetXMLUTF8(bool iIndent) = 0;
  // Parses the bytes; the encoding comes from the byte-order mark or the declaration.
  virtual void SetXMLUTF8(const std::string& iValue) = 0;
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  virtual void SaveToFile(const std::string& iFilename, bool iIndent) = 0;
  virtual void LoadFromStream(std::istream& iStream) = 0;
  virtual void SaveToStream(std::ostream& iStream, bool iIndent) = 0;
};

class ISXMLNode : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{58973479-CBA8-4838-BF5F-DE02BA1B7DA9}");

  // The wrapper document the node came from; nil once that document is gone.
  virtual TRef<ISXMLDocument> GetOwnerDocument() = 0;
  virtual std::string GetNodeName() = 0;
  // The element's text: empty without children, the text of a single text or
  // CDATA child; any other content is an error naming the element.
  virtual std::string GetNodeText() = 0;
  virtual void SetNodeText(const std::string& iValue) = 0;
  virtual bool HasAttribute(const std::string& iName) = 0;
  // The attribute's text; empty when there is no such attribute.
  virtual std::string GetAttribute(const std::string& iName) = 0;
  virtual void SetAttribute(const std::string& iName, const std::string& iValue) = 0;
  // The child elements in document order.
  virtual TRef<ISXMLNodeList> GetChildNodes() = 0;
  // Creates an element iName holding the text iValue and appends it; returns it.
  virtual TRef<ISXMLNode> AddChild(const std::string& iName, const std::string& iValue) = 0;
  // Appends the element of iNode (of the same document) as the last child.
  virtual void AppendChild(const TRef<ISXMLNode>& iNode) = 0;
  // XPath relative to this element: the first match, or nil.
  virtual TRef<ISXMLNode> SelectNode(const std::string& iPath) = 0;
  // XPath relative to this element: every match in document order.
  virtual TRef<ISXMLNodeList> SelectNodes(const std::string& iPath) = 0;
  // This element and its content as text.
  virtual std::string GetXML(bool iIndent) = 0;
};

class ISXMLNodeList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{05308D52-30C6-4230-9BA7-10E034B66F3C}");

  virtual int32_t GetCount() = 0;
  // Entry iIndex (from 0); outside the list an EListError.
  virtual TRef<ISXMLNode> GetItem(int32_t iIndex) = 0;
};

}  // namespace tessaron
