/*
 * Fills two browser forms with a playlist and chooses the columns their tree views show. The file
 * browser owns a playlist created in FormCreate, and Reload replaces its contents from the stored
 * filename, which travels through the XML attribute "Filename" between sessions. The recycle bin
 * browser shows the instance's own list and supplies the Time column through a callback. In both,
 * fPlaylist must be set before the base FormCreate, and the columns can be set only after it, when
 * fTreeView exists.
 */
#include "browsers/PlaylistFileBrowser.h"

#include <QHeaderView>

#include <cmath>

#include "app/InstanceHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/PlaylistDialogs.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/Configuration.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Logger.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/XML.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// Columns: #, Time, ID, Ext. ID, Title, Artist, Duration (bit n = column n).
constexpr uint32_t PlaylistFileBrowserColumns = 0x71;  // #, Title, Artist, Duration
// 0x12 has bits 1 and 4 set, so columns 1 and 4 are shown.
constexpr uint32_t RecycleBinBrowserColumns = 0x12;    // Time, Title
// What the view shows as an empty Time cell.
constexpr double NoTimeShown = -3;

// Keeps the ID columns as the layout stored them; sets the others.
void ShowBrowserColumns(TTextPlaylistTreeView* iView, uint32_t iMask) {
  // A column is hidden when its bit is missing: with 0x12, Artist (bit 5, 0x20) gives 0 and
  // disappears. The ID columns 2 and 3 are not in this list, so their bits have no effect.
  for (int column : {TTextPlaylistTreeView::colNumber, TTextPlaylistTreeView::colTime, TTextPlaylistTreeView::colTitle,
                     TTextPlaylistTreeView::colArtist, TTextPlaylistTreeView::colDuration})
    iView->setColumnHidden(column, (iMask & (1u << column)) == 0);
  // The texts share what the narrow columns leave: in the browser's column
  // every shown column stays on screen.
  for (int column : {TTextPlaylistTreeView::colTitle, TTextPlaylistTreeView::colArtist})
    iView->header()->setSectionResizeMode(column, QHeaderView::Stretch);
}

}  // namespace

// ---------------------------------------------------------------------------
// TPlaylistFileBrowserForm

TBaseBrowserForm* TPlaylistFileBrowserForm::CreateInstanceFile(const TInstanceFormClass& iClass,
                                                               const TRef<IInstanceData>& iInstance,
                                                               const std::string& iFilename,
                                                               const std::string& iCustomCaption) {
  // The class passed in must create a TPlaylistFileBrowserForm or a descendant, as the cast in the
  // callback is not checked. The filename has to be there before FormCreate, which loads it.
  return static_cast<TBaseBrowserForm*>(iClass.Create(nullptr, iInstance, [&](TBaseInstanceForm* iForm) {
    auto* form = static_cast<TPlaylistFileBrowserForm*>(iForm);
    form->fFilename = iFilename;
    form->fCustomCaption = iCustomCaption;
  }));
}

TBaseBrowserForm* TPlaylistFileBrowserForm::CreateInstanceInteractive(const TInstanceFormClass& iClass,
                                                                      const TRef<IInstanceData>& iInstance) {
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  TFileDialogRequest request;
  request.Title = Translate("Add Playlist");
  request.Filter = GetPlaylistFileFilter(iInstance);
  // Without a configuration there is no remembered folder, and the request carries an empty
  // directory.
  request.Directory = config ? GetDefaultDirectory(config, ddAddPlaylistBrowser, "") : std::string();
  const TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return nullptr;
  // Only the first chosen file is opened, even if the answer holds several.
  return CreateInstanceFile(iClass, iInstance, answer.Files.front());
}

void TPlaylistFileBrowserForm::ReadXML(const TRef<ISXMLNode>& iXML) {
  // The counterpart of SaveAsXML; both must use the same attribute name.
  fFilename = iXML->GetAttribute("Filename");
  TBasePlaylistBrowserForm::ReadXML(iXML);
}

void TPlaylistFileBrowserForm::FormCreate() {
  // Starts with an empty list of its own, so the view has something to show even when loading
  // fails below.
  fPlaylist = CreatePlaylist(fInstance);
  TBasePlaylistBrowserForm::FormCreate();
  ShowBrowserColumns(fTreeView, PlaylistFileBrowserColumns);
  try {
    Reload();
  } catch (const std::exception& e) {
    // The browser stays, empty, under its caption (a desktop may name a
    // file that is gone).
    if (TRef<ILogger> logger = fInstance ? fInstance->GetLogger() : TRef<ILogger>())
      logger->SystemLog(lcError, e.what());
  }
}

void TPlaylistFileBrowserForm::Reload() {
  if (fFilename.empty()) return;
  // Loading goes into a separate playlist first. If that throws, Assign is never reached and
  // fPlaylist is untouched; if it succeeds, the contents change while the playlist object, to
  // which the view is attached, stays the same.
  TRef<IPlaylist> loaded = CreatePlaylistFromFile(fInstance, fFilename);
  fPlaylist->Assign(TRef<ISerializable>(loaded.get()));
}

TRef<ISXMLNode> TPlaylistFileBrowserForm::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  TRef<ISXMLNode> node = TBasePlaylistBrowserForm::SaveAsXML(iDocument);
  node->SetAttribute("Filename", fFilename);
  return node;
}

// ---------------------------------------------------------------------------
// TRecycleBinBrowserForm

void TRecycleBinBrowserForm::FormCreate() {
  fPlaylist = Supports<IPlaylist>(fInstance ? fInstance->GetRecycleBin() : TRef<IRecycleBinPlaylist>());
  // Without an instance or a recycle bin an empty stand-by list takes its place, so that
  // TimeOfItem can use fPlaylist without a check.
  if (!fPlaylist) fPlaylist = CreateTemporaryPlaylist(fInstance);
  TBasePlaylistBrowserForm::FormCreate();
  ShowBrowserColumns(fTreeView, RecycleBinBrowserColumns);
  // The callback captures this form, so the view must not ask for times once the form is gone.
  fTreeView->OnGetTimeValue = [this](const TRef<IPlaylistItem>& iItem) { return TimeOfItem(iItem); };
}

double TRecycleBinBrowserForm::TimeOfItem(const TRef<IPlaylistItem>& iItem) {
  TRef<IPlaylistItemMetadata> metadata = iItem ? fPlaylist->GetMetadataOfItem(iItem) : TRef<IPlaylistItemMetadata>();
  if (!metadata) return NoTimeShown;
  const TDateTime started = metadata->GetStartTime(sttStarted);
  // A start time of zero or less means that no start is recorded.
  if (started <= 0) return NoTimeShown;
  // Only the fraction, the time of day, counts: a start of 45000.75 leaves 0.75 of a day, which is
  // 64800 seconds or 18:00:00.
  return DateTimeToSeconds(started - std::floor(started));
}

}  // namespace tessaron
