// The item properties dialog: a tabbed window that edits one playlist item
// (and its playlist entry's metadata) through pages contributed by modules
// (IEditPlaylistItemPageAdapter).  The pages edit clones; only Save copies
// the clones back into the opened item and metadata, after the item's
// consistency check.  The dialog pre-listens the clone on the "CueEditor"
// device role, so changed cue points are heard at once, steps to the
// previous or next item of its host, and exports the clone to the file's
// tag, its metadata sidecar or its database (and re-reads from them).
//
// GUI thread only; the clone's and the pre-listen control's messages come
// through the form's own queue.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "editors/EditPlaylistItemPage.h"
#include "framework/OptionSwitch.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Playout.h"

class QTabWidget;
class QPushButton;
class QToolButton;
class QSlider;
class QMenu;
class QAction;
class QTimer;
class QWidget;

namespace tessaron {

TESSARON_ENUM(TEditPlaylistItemOpenMode, "om", omDefault, omFirst, omPlayback);

// Marks the page the dialog activates when it opens to pre-listen.
// (A page class derives from it; the dialog asks with dynamic_cast.)
class IDefaultPlaybackEditPlaylistItemPage {
 public:
  virtual ~IDefaultPlaybackEditPlaylistItemPage() = default;
};

class TEditPlaylistItemForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditPlaylistItemForm, .ID = "EditPlaylistItem", .Description = "Edit Playlist Item");
  using TCloseQueryEvent = std::function<void(TEditPlaylistItemForm* iSender, bool& ioAllowed)>;
  using TNotifyEvent = std::function<void(TEditPlaylistItemForm* iSender)>;

  TEditPlaylistItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TEditPlaylistItemForm() override;

  // Builds a dialog (hidden) for iItem and iMetadata (may be nil).
  static TEditPlaylistItemForm* Create(QWidget* iOwner, bool iAllowPrevNext, bool iReadOnly, bool iEndMon,
                                       TEditPlaylistItemOpenMode iOpenMode,
                                       const TRef<IPlaylistItemMetadata>& iMetadata,
                                       const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance);

  // Puts another item into the open dialog.
  void LoadItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata);
  // The pages into the clone, the consistency check, the clone into the
  // opened item; false when the user went back or a page refused its input.
  bool Save();

  void SetOnSave(TCloseQueryEvent iEvent) { fOnSave = std::move(iEvent); }
  void SetOnRelease(TNotifyEvent iEvent) { fOnRelease = std::move(iEvent); }
  void SetOnLoadPrevious(TNotifyEvent iEvent) { fOnLoadPrevious = std::move(iEvent); }
  void SetOnLoadNext(TNotifyEvent iEvent) { fOnLoadNext = std::move(iEvent); }
  void SetExtData(void* iData) { fExtData = iData; }
  void* GetExtData() const noexcept { return fExtData; }

  const TRef<IPlaylistItem>& GetItem() const noexcept { return fItem; }
  const TRef<IPlaylistItemMetadata>& GetMetadata() const noexcept { return fMetadata; }
  const TRef<IPlaylistItem>& GetClonedItem() const noexcept { return fClonedItem; }
  const TRef<IPlaylistItemMetadata>& GetClonedMetadata() const noexcept { return fClonedMetadata; }
  const TRef<ISourceControl>& GetSourceControl() const noexcept { return fSourceControl; }
  const std::vector<TBaseEditPlaylistItemPageForm*>& Pages() const noexcept { return fPages; }
  // The page of that class ID, or nullptr.
  TBaseEditPlaylistItemPageForm* FindPage(const std::string& iClassID) const;
  QTabWidget* PageControl() const noexcept { return pcPages; }
  bool IsPageVisible(const TBaseEditPlaylistItemPageForm* iPage) const;
  TBaseEditPlaylistItemPageForm* ActivePage() const;
  void ActivatePage(TBaseEditPlaylistItemPageForm* iPage);

  QPushButton* OKButton() const noexcept { return btnOK; }
  QPushButton* CancelButton() const noexcept { return btnCancel; }
  QToolButton* PreviousButton() const noexcept { return btnPrevious; }
  QToolButton* NextButton() const noexcept { return btnNext; }
  QToolButton* PlayPauseButton() const noexcept { return btnPlayPause; }
  QToolButton* EndMonButton() const noexcept { return btnEndMon; }
  QSlider* PositionBar() const noexcept { return tbPosition; }
  QPushButton* ExportButton() const noexcept { return btnExport; }
  QWidget* PrelistenPanel() const noexcept { return pnlPrelisten; }
  QAction* ExportAction(int iIndex) const { return fExportActions[iIndex]; }

  // Makes the pre-listen source control when there is none and hands it to
  // every page.
  void WantSourceControl();
  // Stops and drops the pre-listen control; the pages let go of the file.
  void ReleaseSourceControl();
  void PlayPause();
  void EndMon();
  // The 100 ms tick: the position bar follows the pre-listen position.
  void UpdatePosition();
  void UpdatePlaybackControls();

  // Every open dialog, in creation order.
  static const std::vector<TEditPlaylistItemForm*>& OpenDialogs();

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;

 private:
  void UpdatePages();
  void UpdateCaption();
  void UpdateMenuStates();
  void ExecuteCommand(const std::string& iCommand);
  void OK();
  void Cancel();
  void Previous();
  void Next();
  void ExportToFileTag();
  void ExportToQMD();
  void ExportToDatabase();
  void ReReadFileTag();
  void ReReadQMD();
  void ReReadDatabase();
  void ShowDone();
  void PositionBarMoved(int iValue);

  TRef<IPlaylistItem> fInitialItem;
  TRef<IPlaylistItemMetadata> fInitialMetadata;
  TRef<IPlaylistItem> fItem;
  TRef<IPlaylistItemMetadata> fMetadata;
  TRef<ISourceControl> fSourceControl;
  TRef<IPlaylistItem> fClonedItem;
  TRef<IPlaylistItemMetadata> fClonedMetadata;
  std::vector<TBaseEditPlaylistItemPageForm*> fPages;
  TRef<IDatabase> fDatabase;
  bool fDontSeek = false;
  TEditPlaylistItemOpenMode fOpenMode = omDefault;
  bool fEndMon = false;
  bool fReadOnly = false;
  bool fAllowPrevNext = false;
  TCloseQueryEvent fOnSave;
  TNotifyEvent fOnRelease;
  TNotifyEvent fOnLoadPrevious;
  TNotifyEvent fOnLoadNext;
  void* fExtData = nullptr;
  int fActivePage = 0;
  bool fFirstShow = false;
  bool fReleased = false;

  QTabWidget* pcPages = nullptr;
  QWidget* pnlPrelisten = nullptr;
  QToolButton* btnPlayPause = nullptr;
  QSlider* tbPosition = nullptr;
  QToolButton* btnEndMon = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnExport = nullptr;
  QMenu* fExportMenu = nullptr;
  QAction* fExportActions[6] = {};
  QWidget* pnlPrevNext = nullptr;
  QToolButton* btnPrevious = nullptr;
  QToolButton* btnNext = nullptr;
  QTimer* fPositionTimer = nullptr;
  TRef<IRemoteController> fRemoteController;
};

// The shared opener of the playlist grid and the player decks: a non-modal
// dialog in the playback mode, unless the instance wants a single dialog and
// one is open.
void ExecuteEditPlaylistItemDialog(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                   const TRef<IPlaylistItem>& iItem, bool iEndMon,
                                   const TRef<IPlaylistItemMetadata>& iMetadata);
// Frees the first open dialog of that item (the same object), if any.
void CloseEditPlaylistItemDialog(const TRef<IPlaylistItem>& iItem);
void ToggleEditPlaylistItemDialog(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                  const TRef<IPlaylistItem>& iItem, bool iEndMon,
                                  const TRef<IPlaylistItemMetadata>& iMetadata);
// The EXTRAPFL commands of the grid and the decks: On opens the item's
// dialog as ExecuteEditPlaylistItemDialog, Off closes it, Toggle toggles it.
void SwitchEditPlaylistItemDialog(TOptionSwitch iSwitch, QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                  const TRef<IPlaylistItem>& iItem, bool iEndMon,
                                  const TRef<IPlaylistItemMetadata>& iMetadata);

}  // namespace tessaron
