/*
 * Loads and saves a playlist in its own XML form. Loading from a file and from text meet in
 * LoadFromDocument, which hands the root element to a new playlist. Saving takes one of two ways:
 * a TPersistentList is written entry by entry, while another IPlaylist implementation is built as
 * one document first.
 */
#include "model/QXPPlaylistStorage.h"

#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

TRef<IStrings> QXPFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(EditionFilterPrefix() + Translate("single playlist") + " (*.qxp)=*.qxp");
  return filter;
}

// iSource serves only the error message: a file name, or "text" when the XML came as a string.
TRef<IPlaylist> LoadFromDocument(const TRef<IInstanceData>& iInstance, const TRef<ISXMLDocument>& iDocument,
                                 const std::string& iSource) {
  TRef<ISXMLNode> root = iDocument->GetDocumentElement();
  if (!root) throw EXMLDocError("The file " + iSource + " holds no XML element");
  TRef<IPlaylist> playlist = CreateImportPlaylist(iInstance);
  playlist->LoadFromXML(root);
  return playlist;
}

}  // namespace

bool TQXPPlaylistImporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "QXP";
}

TRef<IStrings> TQXPPlaylistImporter::GetFileFilter() { return QXPFilter(); }

TRef<IPlaylist> TQXPPlaylistImporter::LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                   const TRef<IProgressIndicator>&) {
  return LoadFromDocument(fInstance, CreateXMLDocFromFile(iFilename), iFilename);
}

bool TQXPPlaylistExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "QXP";
}

TRef<IStrings> TQXPPlaylistExporter::GetFileFilter() { return QXPFilter(); }

void TQXPPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                        const TRef<IProgressIndicator>&) {
  if (!iPlaylist) throw EInvalidPointer("Invalid pointer operation: no playlist to save");
  // Writing in pieces needs SaveOwnFieldsAsXML and SaveEntryAsXML, which are called on
  // TPersistentList and not through IPlaylist.
  auto* list = dynamic_cast<TPersistentList*>(iPlaylist.get());
  if (!list) {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    document->SetDocumentElement(iPlaylist->SaveAsXML(document, 0));
    document->SaveToFile(iFilename, true);
    return;
  }
  // Entry by entry, each in a small document of its own that goes once it
  // is written: a long list is never held whole as a document or as text.
  // The read lock keeps the entries as they are until the file is complete.
  TReadScope read(*iPlaylist);
  // Taken under the read lock, so the indexes handed out below stay valid until the last entry is
  // written.
  const int32_t count = iPlaylist->GetCount();
  // Holds the playlist's own fields; the entries follow through the callback.
  TRef<ISXMLNode> root = list->SaveOwnFieldsAsXML(CreateXMLDoc(), 0);
  int32_t next = 0;
  SaveXMLFileInPieces(iFilename, root, true, [&]() -> TRef<ISXMLNode> {
    // A null node marks the end. With two entries the callback returns entry 0, entry 1, then
    // null; an empty playlist gives null at once.
    if (next >= count) return {};
    return list->SaveEntryAsXML(CreateXMLDoc(), next++, 0);
  });
}

TRef<IPlaylist> LoadQXPPlaylistFromXML(const TRef<IInstanceData>& iInstance, const std::string& iXML) {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  document->SetXMLUTF8(iXML);
  return LoadFromDocument(iInstance, document, "text");
}

void RegisterQXPPlaylistStorages(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TQXPPlaylistImporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IPlaylistExporter::IID, ClassOf<TQXPPlaylistExporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
