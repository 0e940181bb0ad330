/*
 * Builds the root element of a desktop document and reads such a document back into staged
 * objects, so that a caller can check a whole file before anything live changes. ReadDesktop
 * checks the root's name and the nesting depth first, then walks the root's children; the caller's
 * TDesktopShape decides which playback controls, event lists and cart slots are read. Other
 * elements are skipped, and an error on the way drops the partly filled result.
 */
#include "playout/DesktopFile.h"

#include <filesystem>

#include "framework/SXMLDocument.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "model/EventList.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// An event list that is only read to see that it reads: it never runs its
// execute thread, so none of its events can fire while it lives.
class TStagedEventList : public TEventList {
 public:
  using TEventList::TEventList;

 protected:
  // Naming TPersistentList's version bypasses TEventList::AfterConstruction, which a staged list
  // must not run.
  void AfterConstruction() override { TPersistentList::AfterConstruction(); }
};

}  // namespace

bool IsDesktopTemplateFile(const std::string& iFilename) {
  return UpperCase(std::filesystem::path(iFilename).extension().string()) == ".QXT";
}

std::string DesktopProgramVersion(const TRef<IInstanceData>& iInstance) {
  int32_t major = 0, minor = 0, release = 0, build = 0;
  std::string beta;
  // Without an instance the zeros stay and the text is "0.0.0 Build 0". The beta text the call
  // also takes is left out of the result.
  if (iInstance) iInstance->GetProductVersion(major, minor, release, build, beta);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + " Build " +
         std::to_string(build);
}

TRef<ISXMLNode> CreateDesktopElement(const TRef<ISXMLDocument>& iDocument, const TRef<IInstanceData>& iInstance) {
  TRef<ISXMLNode> root = iDocument->CreateElement(DesktopElementName);
  root->SetAttribute("Version", DesktopFormatVersion);
  root->SetAttribute("ProgramVersion", DesktopProgramVersion(iInstance));
  return root;
}

TDesktopContent ReadDesktop(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iRoot,
                            const TDesktopShape& iShape) {
  if (!iRoot) throw EMessage(Translate("The file holds no desktop."));
  if (iRoot->GetNodeName() != DesktopElementName)
    throw EMessage(FormatMessageText(Translate("The file holds no desktop (its document element is \"%s\")."),
                                     {iRoot->GetNodeName()}));
  // Playlists, containers and cart stacks nest: a document of any depth
  // gives an error here, not a reader that recurses out of its stack.
  CheckXMLNesting(iRoot);
  TDesktopContent content;
  TRef<ISXMLNodeList> children = iRoot->GetChildNodes();
  const int32_t count = children ? children->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (!child) continue;
    const std::string name = child->GetNodeName();
    if (name == "PlaybackControl") {
      const size_t index = content.PlaybackControls.size();
      // The index counts the controls kept so far, not the child's position, so other elements may
      // stand between them. With a PlaybackControlCount of 2 the third such element has index 2
      // and is skipped unread, so a fault inside it raises nothing here.
      if (int64_t(index) >= int64_t(iShape.PlaybackControlCount)) continue;
      const bool keepsEvents = index < iShape.EventLists.size() && iShape.EventLists[index];
      TDesktopPlaybackControlPart part;
      part.Element = child;
      TRef<ISXMLNodeList> parts = child->GetChildNodes();
      const int32_t partCount = parts ? parts->GetCount() : 0;
      for (int32_t j = 0; j < partCount; ++j) {
        TRef<ISXMLNode> node = parts->GetItem(j);
        if (!node) continue;
        const std::string partName = node->GetNodeName();
        if (partName == "Playlist") {
          TRef<TTemporaryPlaylist> playlist = CreateObject<TTemporaryPlaylist>(iInstance);
          // A later "Playlist" replaces an earlier one, but each is loaded, so a fault in the
          // earlier one still ends the read.
          playlist->LoadFromXML(node);
          part.Playlist = TRef<IPlaylist>(playlist.get());
        } else if (partName == "EventList" && keepsEvents) {
          TRef<TStagedEventList> events = CreateObject<TStagedEventList>(iInstance);
          events->LoadFromXML(node);
          part.EventList = TRef<IEventList>(events.get());
        }
      }
      content.PlaybackControls.push_back(std::move(part));
    } else if (name == "CartWall" && iShape.CartCount >= 0) {
      // A wall with 0 carts still gets here; only a negative CartCount passes the element over.
      content.CartSlots = ReadCartWall(iInstance, child, iShape.CartCount);
      content.CartWall = child;
    }
  }
  return content;
}

}  // namespace tessaron
