/*
 * Reads name=value attributes from XML and turns nested changes to a string list into one begin
 * and one end event. LoadFromXML and BeginWrite both open a batch on the list, and only the
 * outermost batch fires the events.
 */
#include "model/UserDataStringList.h"

#include "framework/UpdateScope.h"

namespace tessaron {

void TStringListEx::BeginUpdate() {
  if (fUpdateCount++ == 0 && fOnBeginUpdate) fOnBeginUpdate(*this);
}

void TStringListEx::EndUpdate() {
  // An unmatched call is ignored, so the count never drops below 0.
  if (fUpdateCount <= 0) return;
  if (--fUpdateCount == 0 && fOnEndUpdate) fOnEndUpdate(*this);
}

void TUserDataStringList::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  TUpdateScope update(*this);
  // Clearing comes before the null test, so a null node leaves an empty list.
  Clear();
  if (iXML) {
    TRef<ISXMLNodeList> items = iXML->GetChildNodes();
    const int32_t count = items->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<ISXMLNode> item = items->GetItem(i);
      if (item->GetNodeName() != "Item") continue;
      TRef<ISXMLNode> name, value;
      TRef<ISXMLNodeList> parts = item->GetChildNodes();
      const int32_t partCount = parts->GetCount();
      for (int32_t k = 0; k < partCount; ++k) {
        TRef<ISXMLNode> part = parts->GetItem(k);
        const std::string partName = part->GetNodeName();
        if (partName == "Name")
          name = part;
        else if (partName == "Value")
          value = part;
      }
      if (!name || !value) continue;
      const std::string nameText = name->GetNodeText();
      if (nameText.empty()) continue;
      Add(nameText + "=" + value->GetNodeText());
    }
  }
}

bool TBatchedStringsAdapter::BeginWrite() {
  const bool result = TStringsAdapter::BeginWrite();
  TUndoOnError undo([this] { TStringsAdapter::EndWrite(); });
  fList.BeginUpdate();
  return result;
}

void TBatchedStringsAdapter::EndWrite() {
  try {
    // The list's batch closes first, so its end event still runs inside the base write.
    fList.EndUpdate();
  } catch (...) {
    // EndWrite runs in scope guards; the object keeps its change bits for its
    // next update.
  }
  TStringsAdapter::EndWrite();
}

}  // namespace tessaron
