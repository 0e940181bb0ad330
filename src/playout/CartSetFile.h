// Cart sets: the content of the whole cartwall (every cart's stack and its
// trigger flags) as XML, in a file of its own (".qxc") or embedded in a
// desktop.
//
//   <TessaronCartwall Version="2">
//     <CartWall>
//       <CartSlot>                       one per cart, in cart index order
//         <Stack Title="...">...</Stack> the stack as a playlist element
//         <Triggers><Trigger type="START" player="2"/>...</Triggers>
//       </CartSlot>
//     </CartWall>
//   </TessaronCartwall>
//
// Older sets are read too: "EmptySlot" is an empty cart; a "CartSlot"
// holding "Content" has the one item that is the first child of "Content";
// any other element name is itself one item (named by its class ID, or a
// "PlaylistItem" with "Class"), whose "Trigger" children carry the target
// cart as their text and the kind in "type".
//
// Reading is done in two steps so that a bad set changes nothing: the
// whole element is read into TCartSlotContent values first (items made,
// every trigger index converted, every item checked for being playable);
// only a set that reads without error is given to the carts.  Trigger
// indexes outside the wall and trigger types other than "START", "STOP" and
// "FADE" are ignored.  Needs only the item model (the fuzz target links it
// without the playout).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"
#include "interfaces/XML.h"

namespace tessaron {

class ICartWallControl;

enum class TCartTriggerKind { Start, Stop, Fade };

// What one slot element asks of a cart.
struct TCartSlotContent {
  // The stack's content: a playlist holding the entries (with their
  // metadata) and the stack's own fields; nil for a slot without stack.
  TRef<IPlaylist> Stack;
  // Trigger flags the slot sets, in document order (target index checked).
  std::vector<std::pair<TCartTriggerKind, int32_t>> Triggers;
};

// The "Trigger" type text of a kind ("START", "STOP", "FADE").
const char* CartTriggerKindText(TCartTriggerKind iKind);

// One slot element (any of the forms above) for a wall of iCartCount carts.
// Raises the item factory's error for an unknown class, EConvertError for a
// trigger index that is not an integer, and "Item is not playable." for an
// item a stack refuses.
TCartSlotContent ReadCartSlot(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iSlot,
                              int32_t iCartCount);
// Every child of a "CartWall" element, in order, as above; the first fault
// raises and nothing is returned.
std::vector<TCartSlotContent> ReadCartWall(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iCartWall,
                                           int32_t iCartCount);
// The first child of the document element named "CartWall" or "Cartwall"
// (the document element's own name and version are not checked); nil when
// there is none.
TRef<ISXMLNode> FindCartWallElement(const TRef<ISXMLDocument>& iDocument);

// A new document holding the wall's set under "TessaronCartwall" "Version" "2".
TRef<ISXMLDocument> CreateCartSetDocument(const TRef<ICartWallControl>& iWall);
// Writes the wall's set to iFilename (indented UTF-8, through the safe
// writer: the old file stays whole when writing fails).
void SaveCartSetFile(const TRef<ICartWallControl>& iWall, const std::string& iFilename);
// Reads a set file into the wall.  A file that cannot be read or parsed, or
// whose set does not read, raises the reader's error and leaves the wall as
// it was; a file without a "CartWall" element loads nothing and raises
// nothing.
void LoadCartSetFile(const TRef<ICartWallControl>& iWall, const std::string& iFilename);

}  // namespace tessaron
