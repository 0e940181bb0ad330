// Desktop files (".qxd") and desktop templates (".qxt"): the working state
// of the playout in one XML document.
//
//   <Tessaron Version="5" ProgramVersion="1.2.3 Build 4">
//     <PlaybackControl>                one per playback control, in index order
//       <Playlist ...>...</Playlist>   the playlist as in a ".qxp" file, with
//                                      each entry's metadata
//       <EventList>...</EventList>     when the control saves its events
//     </PlaybackControl>
//     <CartWall>...</CartWall>         the cart set, when the wall's options
//                                      ask for it (desktop or template)
//     <Browsers>...</Browsers>         elements of the desktop plug-ins
//   </Tessaron>
//
// A template has the same form; only the cartwall's and the plug-ins' rules
// for what they write differ, and loading one leaves the desktop unnamed.
//
// Reading goes in two steps so that a desktop that does not read changes
// nothing: ReadDesktop reads every part the engine would load into staged
// objects (each playlist into a list of its own, each event list likewise,
// the cart set into slot values) and raises at the first fault; only then
// does the engine hand the elements to its playback controls and its wall,
// and each staged playlist's entries move into its control as they are.
// The reader needs only the item model and the cart set reader, so the
// fuzz target links it without the playout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/Events.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"
#include "interfaces/XML.h"
#include "playout/CartSetFile.h"

namespace tessaron {

inline constexpr const char* DesktopElementName = "Tessaron";
inline constexpr const char* DesktopFormatVersion = "5";

// What the engine that reads a desktop has.
struct TDesktopShape {
  int32_t PlaybackControlCount = 0;
  // Which playback controls keep an event list, by index (missing: none).
  std::vector<bool> EventLists;
  // The number of carts; -1 without a cartwall.
  int32_t CartCount = -1;
};

// One "PlaybackControl" element and what it was read into.
struct TDesktopPlaybackControlPart {
  TRef<ISXMLNode> Element;
  // The playlist the element's last "Playlist" child gives (nil: none).
  TRef<IPlaylist> Playlist;
  // The event list of its last "EventList" child, when the control keeps
  // one (nil: none).
  TRef<IEventList> EventList;
};

struct TDesktopContent {
  // The first PlaybackControlCount "PlaybackControl" elements, in order.
  std::vector<TDesktopPlaybackControlPart> PlaybackControls;
  // The last "CartWall" element when the engine has a wall (nil: none),
  // and the slots it reads into.
  TRef<ISXMLNode> CartWall;
  std::vector<TCartSlotContent> CartSlots;
};

// The name ends in ".qxt", in any case.
bool IsDesktopTemplateFile(const std::string& iFilename);
// The program's version as desktops note it: "1.2.3 Build 4".
std::string DesktopProgramVersion(const TRef<IInstanceData>& iInstance);
// A new desktop element of iDocument with its version attributes (not yet
// placed in the document).
TRef<ISXMLNode> CreateDesktopElement(const TRef<ISXMLDocument>& iDocument, const TRef<IInstanceData>& iInstance);
// Reads every part of the desktop element iRoot that an engine of iShape
// loads.  Raises EMessage when iRoot is not a desktop element, and the
// readers' errors (unknown item classes, values that do not convert, items
// a cart refuses, nesting beyond the limit) at the first fault.
TDesktopContent ReadDesktop(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iRoot,
                            const TDesktopShape& iShape);

}  // namespace tessaron
