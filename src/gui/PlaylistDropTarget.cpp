/*
 * Turns a drag over a window into one playlist item and leaves the decision and the taking to the
 * owner's callbacks. An event filter on the window sees the drag events: entering builds the item,
 * moving asks OnCanDrop again, leaving forgets it, and a drop asks once more before OnDrop
 * receives it. fDragItem carries the item from one event to the next and stays null when the drag
 * offers nothing usable.
 */
#include "gui/PlaylistDropTarget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <filesystem>

#include "framework/SXMLDocument.h"
#include "gui/Clipboard.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Playlist.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {
// The longest file name taken from a drop.
constexpr int DropTargetMaxFileName = 512;
}  // namespace

TPlaylistDropTarget::TPlaylistDropTarget(const TRef<IInstanceData>& iInstance, QWidget* iWindow)
    : QObject(iWindow), fInstance(iInstance), fWindow(iWindow) {
  fWindow->setAcceptDrops(true);
  fWindow->installEventFilter(this);
}

TPlaylistDropTarget::~TPlaylistDropTarget() {
  if (fWindow) fWindow->removeEventFilter(this);
}

void TPlaylistDropTarget::BuildDragItem(const QMimeData* iData) {
  fDragItem = nullptr;
  if (!iData) return;
  // A bad drag (unreadable XML, a file that makes no item) offers nothing.
  try {
    const QString format = QStr(RegisterClipboardFormatName("Tessaron Playlist"));
    if (iData->hasFormat(format)) {
      QByteArray bytes = iData->data(format);
      // Whatever follows a NUL byte is cut off, so the XML parser gets only the text before it.
      const int nul = bytes.indexOf('\0');
      if (nul >= 0) bytes.truncate(nul);
      TRef<ISXMLDocument> document = CreateXMLDocFromXML(bytes.toStdString());
      TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
      if (TRef<ISXMLNode> root = document->GetDocumentElement()) playlist->LoadFromXML(root);
      if (playlist->GetCount() > 0) fDragItem = playlist->GetItem(0);
      // A drag in the program's own format ends here even when its playlist is empty; its URLs are
      // not tried.
      return;
    }
    if (iData->hasUrls()) {
      const QList<QUrl> urls = iData->urls();
      if (urls.isEmpty() || !urls.first().isLocalFile()) return;
      const QString name = urls.first().toLocalFile();
      if (name.size() > DropTargetMaxFileName) return;
      // A file that is not there makes no item to drop.
      std::error_code error;
      if (!std::filesystem::exists(StdStr(name), error)) return;
      fDragItem = CreatePlaylistItemFromFile(fInstance, StdStr(name), TFileImportTasks::FromBits(0x7F));
    }
  } catch (const std::exception&) {
    fDragItem = nullptr;
  }
}

// canDrop starts false, so a drag without an item, without a handler or with a handler that throws
// is refused.
bool TPlaylistDropTarget::Answer(QDropEvent* iEvent) {
  bool canDrop = false;
  if (fDragItem && OnCanDrop) {
    try {
      OnCanDrop(this, fDragItem, canDrop);
    } catch (const std::exception&) {
      canDrop = false;
    }
  }
  if (canDrop) {
    iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
  return canDrop;
}

bool TPlaylistDropTarget::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iObject != fWindow) return false;
  switch (iEvent->type()) {
    case QEvent::DragEnter: {
      auto* event = static_cast<QDragEnterEvent*>(iEvent);
      BuildDragItem(event->mimeData());
      Answer(event);
      // True keeps the event from the window's own drag handlers.
      return true;
    }
    case QEvent::DragMove:
      Answer(static_cast<QDragMoveEvent*>(iEvent));
      return true;
    case QEvent::DragLeave:
      fDragItem = nullptr;
      return true;
    case QEvent::Drop: {
      auto* event = static_cast<QDropEvent*>(iEvent);
      // A drop without a drag entering first (another program's) builds its item now.
      if (!fDragItem) BuildDragItem(event->mimeData());
      // The item is cleared only after OnDrop, so GetDragItem still answers inside the handler.
      if (Answer(event) && OnDrop) OnDrop(this, fDragItem);
      fDragItem = nullptr;
      return true;
    }
    default: return false;
  }
}

}  // namespace tessaron
