/*
 * Turns a DigAS show document into a playlist. LoadPlaylist has the file parsed and passes the
 * document to ImportDigASShow, which checks the root element and adds one item per ITEM child in
 * document order. The playlist is returned only after the whole walk, so an exception at one entry
 * ends the import without a partial result.
 */
#include "model/DigASPlaylistImporter.h"

#include "framework/TextFormat.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "model/ExchangeHelpers.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

// The text of the first element of the path; false when there is none.
bool FirstText(const TRef<ISXMLNode>& iNode, const std::string& iPath, std::string& oText) {
  // Without a match oText keeps its former content, so callers may use it only after a true
  // result.
  TRef<ISXMLNode> node = iNode->SelectNode(iPath);
  if (!node) return false;
  oText = node->GetNodeText();
  return true;
}

}  // namespace

TRef<IPlaylist> ImportDigASShow(const TRef<IInstanceData>& iInstance, const TRef<ISXMLDocument>& iDocument) {
  TRef<ISXMLNode> root = iDocument ? iDocument->GetDocumentElement() : nullptr;
  // A null document or a missing root gives an empty name and so ends in the same start tag error.
  const std::string rootName = root ? root->GetNodeName() : std::string();
  if (rootName != "SHOW")
    throw EMessage(FormatMessageText(Translate("Not a valid DigAS Show file. Invalid start tag \"%s\""), {rootName}));
  TRef<IPlaylist> playlist = CreatePlaylist(iInstance);
  TRef<ISXMLNodeList> children = root->GetChildNodes();
  const int32_t count = children->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> node = children->GetItem(i);
    if (node->GetNodeName() != "ITEM") continue;
    TRef<IPlaylistItem> item;
    std::string text;
    // The presence of the element decides, not its text: an empty FILENAME also takes the file
    // branch.
    if (FirstText(node, "AUDIO/FILENAME", text)) {
      item = CreatePlaylistItemFromFile(iInstance, text, AllFileImportTasks);
    } else {
      item = CreatePlaylistItemByClassID(iInstance, "Container");
      if (!item) throw EMessage("Invalid PlaylistItem Class: Container");
    }
    // Set after the item is created, so the show's title and author replace those the item already
    // has; without these elements it keeps its own.
    if (FirstText(node, "TITLE", text)) item->SetTitle(text);
    if (FirstText(node, "AUTHOR", text)) item->SetArtist(text);
    // text is shared by all lookups; the && keeps a value left from an earlier element from being
    // compared with "0".
    if (FirstText(node, "FLAGS/STARTTYPE", text) && text == "0") {
      // Read, extended and written back, so that the item's other options survive.
      TPlaylistItemOptions options = item->GetOptions();
      options += pioLinked;
      item->SetOptions(options);
    }
    playlist->Add(TRef<IInterface>(item.get()));
  }
  return playlist;
}

bool TDigASPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "XML";
}

TRef<IStrings> TDigASPlaylistImporter::GetFileFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(Translate("DigAS Show") + " (*.xml)=*.xml");
  return filter;
}

TRef<IPlaylist> TDigASPlaylistImporter::LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                     const TRef<IProgressIndicator>&) {
  return ImportDigASShow(fInstance, CreateXMLDocFromFile(iFilename));
}

void RegisterDigASPlaylistImporter(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TDigASPlaylistImporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
