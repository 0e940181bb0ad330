// The editors of the database window's Playlist page: the mix editor over
// entries of the shown hour, and the voice-track recorder between two of
// them, whose new voice track goes into the library through a file import
// window when the connection says so.
#include <QAction>
#include <QToolBar>
#include <vector>

#include "app/InstanceHelpers.h"
#include "browsers/DBTextPlaylistTreeView.h"
#include "dbgui/DBImportFilesForm.h"
#include "dbgui/DBMainForm.h"
#include "editors/MixEditor.h"
#include "editors/VoiceTrack.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Modules.h"
#include "model/Playlist.h"
#include "playoutwindow/ToolbarIcons.h"

namespace tessaron {

void TDBMainForm::BuildEditorActions(QToolBar* iBar) {
  fMixEditorModule = TRef<IInterface>(FindModule<IMixEditorModule>(fInstance, false).get());
  fVTModule = TRef<IInterface>(FindModule<IVTModule>(fInstance, false).get());
  acMixEditor = iBar->addAction(ToolbarIcon(TToolbarImage::MixEditor, 16), QStr(Translate("Mix Editor")), this,
                                [this] { RunGUICommand([this] { MixEditorSelection(); }); });
  acMixEditor->setObjectName("acMixEditor");
  acMixEditor->setVisible(bool(fMixEditorModule));
  acVoiceTrack = iBar->addAction(ToolbarIcon(TToolbarImage::VoiceTracking, 16), QStr(Translate("VT")), this,
                                 [this] { RunGUICommand([this] { RecordVoiceTrack(); }); });
  acVoiceTrack->setObjectName("acVoiceTrack");
  acVoiceTrack->setToolTip(QStr(Translate("Record a voice track")));
  acVoiceTrack->setVisible(bool(fVTModule));
  fPlaylistTreeView->OnMixEditor = [this](const TRef<IPlaylist>& iItems, bool iZoom) { ShowMixEditor(iItems, iZoom); };
}

void TDBMainForm::ShowMixEditor(const TRef<IPlaylist>& iItems, bool iZoom) {
  if (!fMixEditorModule) return;
  if (!fMixEditor) {
    fMixEditor = new TMixEditorForm(this, fInstance);
    fMixEditor->setObjectName("MixEditor");
    // What the editor changes is this database's hour, no longer the
    // library's original: such entries are customized.
    fMixEditor->SetSetCustomizedFlag(true);
  }
  fMixEditor->show();
  fMixEditor->raise();
  if (iItems && iItems->GetCount() > 0) {
    fMixEditor->SetPlaylist(iItems);
    if (iZoom) fMixEditor->ZoomToFirstMixPoint();
  }
}

void TDBMainForm::MixEditorSelection() {
  TRef<IPlaylist> selection;
  if (fPlaylistTreeView->GetBoundList()) selection = Supports<IPlaylist>(fPlaylistTreeView->GetSelection());
  ShowMixEditor(selection, false);
}

void TDBMainForm::ReleaseMixEditorEntries() {
  // The entries the editor shows are about to leave the page (another hour,
  // a generated or imported content): edits there would change nothing.
  if (!fMixEditor || !fMixEditor->GetPlaylist()) return;
  fMixEditor->hide();
  fMixEditor->SetPlaylist(nullptr);
}

bool TDBMainForm::RecordVoiceTrack() {
  if (!fVTModule || fSubPlaylist >= int(fPlaylistContent.size())) return false;
  TRef<IPlaylist> list;
  TRef<IPlaylistItem> itemA, itemB;
  TRef<IPlaylist> selection =
      fPlaylistTreeView->GetBoundList() ? Supports<IPlaylist>(fPlaylistTreeView->GetSelection()) : TRef<IPlaylist>();
  if (selection && selection->GetCount() > 0) {
    list = Supports<IPlaylist>(fPlaylistTreeView->GetSelectionParent());
    TRef<IPlaylistItem> first = selection->GetItem(0);
    if (list && first && first->IsCueable()) {
      itemA = first;
      if (selection->GetCount() == 1) {
        TReadScope<IBaseList> read(list.get());
        const int32_t at = list->IndexOf(TRef<IInterface>(first.get()));
        if (at >= 0 && at + 1 < list->GetCount()) itemB = list->GetItem(at + 1);
      } else {
        itemB = selection->GetItem(1);
      }
      if (itemB && !itemB->IsCueable()) itemB = nullptr;
    }
  }
  // No selection: the voice track goes to the top of the shown hour.
  if (!list) list = TRef<IPlaylist>(fPlaylistContent[size_t(fSubPlaylist)].get());
  TRef<IPlaylistItem> voice;
  if (!RunVoiceTracking(fInstance, list, itemA, voice, itemB) || !voice) return false;
  // The hour now differs from what the library's items say about their
  // transitions: the voice track and this database's entries around it are
  // customized.
  std::vector<TRef<IPlaylistItem>> around;
  {
    TReadScope<IBaseList> read(list.get());
    const int32_t at = list->IndexOf(TRef<IInterface>(voice.get()));
    for (int32_t neighbour : {at - 1, at + 1})
      if (at >= 0 && neighbour >= 0 && neighbour < list->GetCount()) around.push_back(list->GetItem(neighbour));
  }
  voice->SetCustomized(true);
  for (const TRef<IPlaylistItem>& item : around)
    if (item && item->GetDatabase() == fDatabase->GetUniqueID()) item->SetCustomized(true);
  UpdateStatus();
  if (fDatabase->GetOptions().Contains(dboImportVoiceTracks)) {
    // The import window copies the take into a storage and stores it as an
    // item; the entry of the hour is the same item, so it takes over the
    // stored file and its place in the library.
    TRef<TPlaylist> take = CreateObject<TPlaylist>(fInstance);
    take->Add(TRef<IInterface>(voice.get()));
    OpenImportFilesForm("VT", "", TRef<IPlaylist>(take.get()), {});
  }
  return true;
}

}  // namespace tessaron
