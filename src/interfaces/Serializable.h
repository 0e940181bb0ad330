// Objects that save themselves as XML and as key/value trees from the
// persistent fields their classes declare (framework/SerializableObject.h).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Objects.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/Variant.h"
#include "interfaces/XML.h"

namespace tessaron {

class TSerializableObject;

class ISerializable : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{DF9B1F9D-09D1-4790-BC9E-D299A578B71A}");

  virtual bool IsEmpty() = 0;
  // Inside one update: the fields from the object node iSource (another kind
  // of node is an EInvalidCast), then all change bits set.
  virtual void Load(const TRef<IPersistentStorage>& iSource) = 0;
  // The fields as an object node, with the member "Class" when the class writes it.
  virtual TRef<IPersistentStorage> Save(uint32_t iFilter) = 0;
  // The fields into the existing element iParent (no "Class").
  virtual void SaveXMLData(const TRef<ISXMLNode>& iParent, uint32_t iFilter) = 0;
  // A new element of the class's element name (not attached anywhere).
  virtual TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter) = 0;
  virtual TRef<ISXMLNode> SaveAsXMLRenamed(const TRef<ISXMLDocument>& iDocument, const std::string& iTagName,
                                           uint32_t iFilter) = 0;
  // Inside one update: the fields from the element, then all change bits set.
  virtual void LoadFromXML(const TRef<ISXMLNode>& iXML) = 0;
  // A new document whose root is SaveAsXML with filter 0.
  virtual TRef<ISXMLDocument> GetXMLDoc() = 0;
  virtual std::string GetXML(bool iIndent) = 0;
  // A field by its persistent key; "Unknown field: %s" for another key.
  virtual TVariant GetField(const std::string& iName) = 0;
  // Stores the value when it differs from the field's and marks the field's change bits.
  virtual void SetField(const std::string& iName, const TVariant& iValue) = 0;
  virtual void Clear() = 0;
  virtual void Assign(const TRef<ISerializable>& iItem) = 0;
  virtual void AssignCopy(const TRef<ISerializable>& iSource) = 0;
  // A new object of the same class and instance holding a copy of this one.
  virtual TRef<ISerializable> Clone() = 0;
  // The object behind the interface.
  virtual TSerializableObject* GetImplementor() = 0;
};

}  // namespace tessaron
