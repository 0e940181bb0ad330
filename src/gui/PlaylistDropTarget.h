// Lets a window take one item dragged in from another program: a playlist
// dragged from another running copy of this program ("Tessaron Playlist",
// its first entry) or files from the file manager (the first file).  The
// owner decides whether the item may be dropped and takes it on drop.
#pragma once

#include <QObject>
#include <functional>

#include "interfaces/InstanceData.h"
#include "interfaces/PlaylistItem.h"

class QMimeData;
class QWidget;
class QDropEvent;

namespace tessaron {

class TPlaylistDropTarget final : public QObject {
 public:
  using TCanDropEvent = std::function<void(TPlaylistDropTarget* iSender, const TRef<IPlaylistItem>& iItem, bool& ioCanDrop)>;
  using TDropEvent = std::function<void(TPlaylistDropTarget* iSender, const TRef<IPlaylistItem>& iItem)>;

  // Makes iWindow accept drops while the target lives.
  TPlaylistDropTarget(const TRef<IInstanceData>& iInstance, QWidget* iWindow);
  ~TPlaylistDropTarget() override;

  TCanDropEvent OnCanDrop;
  TDropEvent OnDrop;
  // The item of the drag now over the window; nil outside a drag.
  const TRef<IPlaylistItem>& GetDragItem() const noexcept { return fDragItem; }

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void BuildDragItem(const QMimeData* iData);
  bool Answer(QDropEvent* iEvent);

  TRef<IInstanceData> fInstance;
  QWidget* fWindow;
  TRef<IPlaylistItem> fDragItem;
};

}  // namespace tessaron
