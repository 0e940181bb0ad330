// Making playlist items: by class ID through the instance's factory (the
// classes registered under IPlaylistItem), from XML and key/value documents,
// from ".txt" description files, the contents of a hook container, and the
// registration of this folder's item and cue data classes.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/XML.h"

namespace tessaron {

// The file item class IDs of older versions ("MP3File", "MP2File",
// "OggFile", "WAVFile", "FLACFile", "NetworkFile") give "File"; others stay.
std::string MapLegacyItemClassID(const std::string& iClassID);

// A new item of the first class registered under IPlaylistItem whose class
// ID equals iClassID exactly; nil when there is none.
TRef<IPlaylistItem> CreatePlaylistItemByClassID(const TRef<IInstanceData>& iInstance, const std::string& iClassID);

// The item an element describes: the class from the attribute "Class" of a
// "PlaylistItem" element, else from the element name (older documents),
// mapped by MapLegacyItemClassID; the item then loads itself from the
// element.  Exception "Invalid PlaylistItem Class: %s" for an unknown class.
TRef<IPlaylistItem> CreatePlaylistItemFromXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iNode);
// The same for the text of an item element.
TRef<IPlaylistItem> CreatePlaylistItemFromXMLString(const TRef<IInstanceData>& iInstance, const std::string& iXML);
// The item of a key/value object (class from its member "Class"); nil for an
// unknown class.
TRef<IPlaylistItem> CreatePlaylistItemFromPersistentObject(const TRef<IInstanceData>& iInstance,
                                                           const TRef<IPersistentObject>& iValue);

// A new silence item, made directly (not through the registry).
TRef<ISilencePlaylistItem> CreateSilencePlaylistItem(const TRef<IInstanceData>& iInstance);

// Whether a file is an item description file (extension ".txt" in any case).
bool IsItemDescriptionFile(const std::string& iFilename);
// A dummy item described by a text file: title from the file name, then the
// lines "#TITLE text", "#ARTIST text" and "#DURATION time"; the other lines,
// each followed by CR LF, become the comment.  EInOutError when the file
// cannot be read; "Invalid PlaylistItem Class: Dummy" without a dummy class.
TRef<IPlaylistItem> CreateItemFromDescriptionFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename);

// Artist and title taken from a file name without folder and extension, as
// the file import option fioArtistTitleFromFilename does.
struct TFilenameArtistTitle {
  std::string Artist;
  std::string Title;
  // The bracketed numbers "[a-b-c-d]" at the end of the name, when present:
  // cue-in and ramp 1 in tenths of a second, the length of the end in tenths
  // of a second before the end of the file, and the mode of that end.
  bool HasCueNumbers = false;
  std::array<int32_t, 4> CueNumbers{};
};
TFilenameArtistTitle ParseFilenameArtistTitle(const std::string& iName);

// The entries of a hook container made from iItems: the configured opener,
// a clone of each cueable item reduced to its hook (cue-in at Hook In,
// fade-out at Hook Fade, cue-out at Hook Out, other positions and cue data
// cleared, no database identity), the configured sweeper between hooks and
// the configured closer; the titles of the hooks joined by ", ".  The order
// is reversed with goReverseHookContainers.
struct THookContainerContent {
  std::vector<TRef<IPlaylistItem>> Items;
  std::string Title;
  // The container's artist: "Hook Container" (translated).
  std::string Artist;
};
THookContainerContent BuildHookContainerContent(const TRef<IInstanceData>& iInstance,
                                                const std::vector<TRef<IPlaylistItem>>& iItems);
// A new container titled and filled as above from the entries of iPlaylist
// (read under its read lock).  Nil when no container class is registered.
TRef<IContainerPlaylistItem> CreateHookContainer(const TRef<IInstanceData>& iInstance,
                                                 const TRef<IPlaylist>& iPlaylist);

// Registers the item classes (under IPlaylistItem and IAddablePlaylistItem)
// and the track marker (under ICueDataItem and IAddableCueDataItem).
void RegisterItemModelClasses(const TRef<IFactory>& iFactory);

}  // namespace tessaron
