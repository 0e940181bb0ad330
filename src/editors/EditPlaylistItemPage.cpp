/*
 * Carries an item through a page's load and release hooks and obtains the pre-listen control
 * through callbacks set from outside the page.
 */
#include "editors/EditPlaylistItemPage.h"

#include "interfaces/Exceptions.h"

namespace tessaron {

TBaseEditPlaylistItemPageForm::TBaseEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  // A tab's content: no border, the background of its parent.
  setWindowFlags(Qt::Widget);
  setAutoFillBackground(false);
}

TRef<IFactoryClass> TBaseEditPlaylistItemPageForm::CreateAdapter(const TInstanceFormClass& iClass) {
  return TRef<IFactoryClass>(new TBaseEditPlaylistItemPageAdapter(iClass));
}

void TBaseEditPlaylistItemPageForm::LoadItem(const TRef<IPlaylistItem>& iItem,
                                             const TRef<IPlaylistItemMetadata>& iMetadata) {
  ReleaseItem();
  fItem = iItem;
  fMetadata = iMetadata;
  DoLoadItem();
}

void TBaseEditPlaylistItemPageForm::ReleaseItem() {
  // Cleared before the hook runs, so DoReleaseItem sees a null fItem, while fMetadata still holds
  // what the previous load stored.
  fItem = nullptr;
  fSourceControl = nullptr;
  DoReleaseItem();
}

TBaseEditPlaylistItemPageForm::TSourceControlRef TBaseEditPlaylistItemPageForm::GetPFLSourceControl() {
  // This callback takes precedence; its result is returned without being stored in fSourceControl,
  // and is null if the callback sets nothing.
  if (fOnGetPFLSourceControl) {
    TSourceControlRef control;
    fOnGetPFLSourceControl(this, control);
    return control;
  }
  if (!fOnWantSourceControl) throw Exception("WantSourceControl not set");
  // The callback has no result, so it must call SetSourceControl before returning; otherwise the
  // caller gets the old fSourceControl, possibly null.
  fOnWantSourceControl(this);
  return fSourceControl;
}

}  // namespace tessaron
