/*
 * Converts between cart-set XML and the values a wall can apply. On loading, LoadCartSetFile
 * parses the document, FindCartWallElement picks the set out of it, and the wall's LoadFromXML
 * takes that element. ReadCartWall then calls ReadCartSlot for the slots, and each call gathers a
 * stack and a list of trigger flags without touching a cart. Saving runs the other way: the wall
 * produces its element, CreateCartSetDocument wraps it, and SaveCartSetFile writes the result.
 */
#include "playout/CartSetFile.h"

#include <charconv>

#include "framework/SXMLDocument.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Cartwall.h"
#include "interfaces/Exceptions.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

// A whole decimal number (blanks around it allowed) that fits 32 bits.
int32_t ToTriggerIndex(const std::string& iText) {
  // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first: "
  // +2 " gives 2.
  const std::string text = Trim(iText);
  int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  // Testing end against last rejects trailing characters, so "2x" raises instead of giving 2. A
  // number too large for 32 bits sets error and raises as well.
  if (text.empty() || error != std::errc() || end != last)
    throw EConvertError("'" + iText + "' is not a valid integer value");
  return value;
}

// The match is exact and case-sensitive. On false oKind is not assigned, so a caller must test the
// result before reading it.
bool TriggerKindFromText(const std::string& iText, TCartTriggerKind& oKind) {
  if (iText == "START") oKind = TCartTriggerKind::Start;
  else if (iText == "STOP") oKind = TCartTriggerKind::Stop;
  else if (iText == "FADE") oKind = TCartTriggerKind::Fade;
  else return false;
  return true;
}

void AddTrigger(TCartSlotContent& ioSlot, const std::string& iType, const std::string& iPlayer, int32_t iCartCount) {
  // Converted before the kind is looked at, so a malformed number raises even when the trigger's
  // type would be ignored.
  const int32_t index = ToTriggerIndex(iPlayer);
  TCartTriggerKind kind;
  if (!TriggerKindFromText(iType, kind)) return;
  // For a wall of 3 carts the indexes 0 to 2 are kept; -1 and 3 are dropped silently.
  if (index < 0 || index >= iCartCount) return;
  ioSlot.Triggers.emplace_back(kind, index);
}

// Makes the stack on first use. A slot that never asks for one keeps a nil Stack, which differs
// from a stack that is present but empty.
TRef<IPlaylist> StackOf(const TRef<IInstanceData>& iInstance, TCartSlotContent& ioSlot) {
  if (!ioSlot.Stack) ioSlot.Stack = CreateTemporaryPlaylist(iInstance);
  return ioSlot.Stack;
}

template <class F>
void ForEachChild(const TRef<ISXMLNode>& iNode, F&& iVisit) {
  // A node without a child list is treated as having no children.
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children ? children->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) iVisit(children->GetItem(i));
}

}  // namespace

const char* CartTriggerKindText(TCartTriggerKind iKind) {
  switch (iKind) {
    case TCartTriggerKind::Start: return "START";
    case TCartTriggerKind::Stop: return "STOP";
    case TCartTriggerKind::Fade: return "FADE";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

TCartSlotContent ReadCartSlot(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iSlot,
                              int32_t iCartCount) {
  TCartSlotContent slot;
  if (!iSlot) return slot;
  const std::string name = iSlot->GetNodeName();
  if (name == "CartSlot") {
    ForEachChild(iSlot, [&](const TRef<ISXMLNode>& iChild) {
      const std::string childName = iChild->GetNodeName();
      if (childName == "Content") {
        // Later children of "Content" are ignored, and an empty "Content" creates no stack.
        TRef<ISXMLNodeList> items = iChild->GetChildNodes();
        if (items && items->GetCount() > 0)
          StackOf(iInstance, slot)->Add(TRef<IInterface>(CreatePlaylistItemFromXML(iInstance, items->GetItem(0))));
      } else if (childName == "Stack") {
        // Creates a stack even when the element holds no entries.
        StackOf(iInstance, slot)->LoadFromXML(iChild);
      } else if (childName == "Triggers") {
        ForEachChild(iChild, [&](const TRef<ISXMLNode>& iTrigger) {
          AddTrigger(slot, iTrigger->GetAttribute("type"), iTrigger->GetAttribute("player"), iCartCount);
        });
      }
    });
  } else if (name != "EmptySlot") {
    // The oldest form: the slot is the item itself.
    ForEachChild(iSlot, [&](const TRef<ISXMLNode>& iChild) {
      // In this form the target index is the element's text, not a "player" attribute.
      if (iChild->GetNodeName() == "Trigger")
        AddTrigger(slot, iChild->GetAttribute("type"), iChild->GetNodeText(), iCartCount);
    });
    StackOf(iInstance, slot)->Add(TRef<IInterface>(CreatePlaylistItemFromXML(iInstance, iSlot)));
  }
  // What a stack would refuse is refused here, before any cart changes.
  if (slot.Stack) {
    // One unplayable or nil entry rejects the whole slot.
    const int32_t count = slot.Stack->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = slot.Stack->GetItem(i);
      if (!item || !item->IsPlayable()) throw EMessage(Translate("Item is not playable."));
    }
  }
  return slot;
}

std::vector<TCartSlotContent> ReadCartWall(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iCartWall,
                                           int32_t iCartCount) {
  std::vector<TCartSlotContent> result;
  if (!iCartWall) return result;
  // Items and their lists nest: a document of any depth gives an error, not
  // a reader that recurses out of its stack.
  CheckXMLNesting(iCartWall);
  TRef<ISXMLNodeList> children = iCartWall->GetChildNodes();
  // Slots beyond the wall's size are not read, so errors inside them do not surface: 5 slots for 3
  // carts give 3 results, 2 slots give 2. The lower limit of 0 keeps a negative cart count from
  // becoming a huge size in reserve.
  const int32_t count = children ? std::min(children->GetCount(), std::max(iCartCount, 0)) : 0;
  result.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) result.push_back(ReadCartSlot(iInstance, children->GetItem(i), iCartCount));
  return result;
}

TRef<ISXMLNode> FindCartWallElement(const TRef<ISXMLDocument>& iDocument) {
  if (!iDocument) return {};
  TRef<ISXMLNode> root = iDocument->GetDocumentElement();
  if (!root) return {};
  TRef<ISXMLNodeList> children = root->GetChildNodes();
  const int32_t count = children ? children->GetCount() : 0;
  // Only direct children of the root are searched, and the first match wins.
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    if (name == "CartWall" || name == "Cartwall") return child;
  }
  return {};
}

TRef<ISXMLDocument> CreateCartSetDocument(const TRef<ICartWallControl>& iWall) {
  if (!iWall) throw EInvalidPointer("Invalid pointer operation: no cartwall");
  TRef<ISXMLDocument> document = CreateXMLDoc();
  TRef<ISXMLNode> root = document->CreateElement("TessaronCartwall");
  document->SetDocumentElement(root);
  root = document->GetDocumentElement();
  root->SetAttribute("Version", "2");
  // The wall builds its nodes with this same document, so they can be appended to its root.
  root->AppendChild(iWall->SaveAsXML(document));
  return document;
}

void SaveCartSetFile(const TRef<ICartWallControl>& iWall, const std::string& iFilename) {
  // The document is complete before writing starts, so an error while the wall is being saved
  // leaves the file untouched.
  CreateCartSetDocument(iWall)->SaveToFile(iFilename, true);
}

void LoadCartSetFile(const TRef<ICartWallControl>& iWall, const std::string& iFilename) {
  if (!iWall) throw EInvalidPointer("Invalid pointer operation: no cartwall");
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> cartWall = FindCartWallElement(document);
  if (!cartWall) return;
  iWall->LoadFromXML(cartWall);
}

}  // namespace tessaron
