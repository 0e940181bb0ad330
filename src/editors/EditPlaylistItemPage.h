// The base of the pages of the item properties dialog.  A page is a
// borderless form the dialog puts into a tab; it decides whether it applies
// to an item (SupportsItem), fills its controls from the item and metadata
// it is given (LoadItem), writes them back on request (SaveItem) and may use
// the dialog's pre-listen source control.  The dialog always hands pages its
// clones of the item and metadata, so a page may write into its item at any
// time without touching the playlist before the dialog saves.
//
// Modules register one adapter per page class under
// IEditPlaylistItemPageAdapter (RegisterFormClass<T>(factory,
// IEditPlaylistItemPageAdapter::IID)); the class ID is remembered as the
// active page, the description is the tab caption and the priority orders
// the tabs.
#pragma once

#include <functional>

#include "gui/BaseInstanceForm.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

class IEditPlaylistItemPageAdapter : public virtual IInstanceFormAdapter {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A749BB09-8EC7-4C7A-BAEA-A26A44185D74}");
};

class TBaseEditPlaylistItemPageAdapter : public TBaseInstanceFormAdapter, public virtual IEditPlaylistItemPageAdapter {
 public:
  using TBaseInstanceFormAdapter::TBaseInstanceFormAdapter;
};

class TBaseEditPlaylistItemPageForm : public TBaseInstanceForm {
 public:
  // The pre-listen source control of the dialog (the playout engine's
  // ISourceControl), held as its interface root here.
  using TSourceControlRef = TRef<IInterface>;
  using TNotifyEvent = std::function<void(TBaseEditPlaylistItemPageForm* iSender)>;
  using TGetSourceControlEvent = std::function<void(TBaseEditPlaylistItemPageForm* iSender, TSourceControlRef& oControl)>;

  TBaseEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  static TRef<IFactoryClass> CreateAdapter(const TInstanceFormClass& iClass);

  // Whether the page applies to the item; every page class answers.
  virtual bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata) = 0;
  // ReleaseItem, then the item and metadata stored, then DoLoadItem.
  void LoadItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata);
  // Drops the item and the source control (the metadata stays until the
  // next load), then DoReleaseItem.
  void ReleaseItem();
  void SaveItem() { DoSaveItem(); }
  virtual void SetSourceControl(const TSourceControlRef& iControl) { fSourceControl = iControl; }
  // Lets go of any open handle on the item's file.
  virtual void ReleaseFile() {}
  // The dialog's clone announced a change (bit 1: the duration changed).
  virtual void ItemChange(uint32_t iDetails) {}

  const TRef<IPlaylistItem>& GetItem() const noexcept { return fItem; }
  const TRef<IPlaylistItemMetadata>& GetMetadata() const noexcept { return fMetadata; }
  const TSourceControlRef& GetSourceControl() const noexcept { return fSourceControl; }
  void SetOnWantSourceControl(TNotifyEvent iEvent) { fOnWantSourceControl = std::move(iEvent); }
  void SetOnGetPFLSourceControl(TGetSourceControlEvent iEvent) { fOnGetPFLSourceControl = std::move(iEvent); }
  // The dialog's pre-listen control, made first when needed; "WantSourceControl
  // not set" when the dialog gave no way to get one.
  TSourceControlRef GetPFLSourceControl();

 protected:
  virtual void DoLoadItem() {}
  virtual void DoSaveItem() {}
  virtual void DoReleaseItem() {}

  TRef<IPlaylistItem> fItem;
  TRef<IPlaylistItemMetadata> fMetadata;
  TNotifyEvent fOnWantSourceControl;
  TGetSourceControlEvent fOnGetPFLSourceControl;
  TSourceControlRef fSourceControl;
};

}  // namespace tessaron
