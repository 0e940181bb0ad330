/*
 * Reads a playlist out of a saved desktop or desktop template. LoadPlaylist parses the whole file,
 * picks the playlist node by its path and lets a new playlist load itself from that node; the rest
 * of the desktop is ignored.
 */
#include "model/QXDPlaylistImporter.h"

#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/XML.h"
#include "model/Playlist.h"

namespace tessaron {

bool TQXDPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  const std::string extension = UpperCase(iExtension);
  return extension == "QXD" || extension == "QXT";
}

TRef<IStrings> TQXDPlaylistImporter::GetFileFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(EditionFilterPrefix() + Translate("desktop") + " (*.qxd)=*.qxd");
  filter->Add(EditionFilterPrefix() + Translate("desktop template") + " (*.qxt)=*.qxt");
  return filter;
}

TRef<IPlaylist> TQXDPlaylistImporter::LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                   const TRef<IProgressIndicator>&) {
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  // A document without a root element gives a null list, so it ends in the same error as a path
  // without a match.
  TRef<ISXMLNodeList> nodes = root ? root->SelectNodes("/Tessaron/PlaybackControl/Playlist") : TRef<ISXMLNodeList>();
  if (!nodes || nodes->GetCount() == 0) throw EMessage(Translate("Cannot find playlist in desktop file."));
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  // Further matching nodes are ignored.
  playlist->LoadFromXML(nodes->GetItem(0));
  return playlist;
}

}  // namespace tessaron
