// Views of persistent lists (playlists, action and event lists, configured
// objects, ...) with copy, cut, paste and drag and drop.
//
// The clipboard and drags carry the list's XML under the list's own format
// ("Tessaron " + its XML element name), the same XML as Unicode text, and
// the file names of file items as "text/uri-list", so entries travel between
// views of this program (also of another running copy) and files to and
// from file managers.  A view accepts a drag from another view whose list
// supports the interface of its own list (IPersistentListDragSource), the
// list's own format from anywhere, and, for playlists, dropped files.
//
// Cut writes the clipboard first and removes the entries only after the
// clipboard holds them: a failed write loses nothing.
#pragma once

#include <functional>

#include "gui/ListTreeView.h"
#include "interfaces/Lists.h"

class QMimeData;

namespace tessaron {

// What a view offers to another view it is dragged onto.
class IPersistentListDragSource {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{28A1028A-A7CE-4E9A-8E4C-0879B38E5952}");
  virtual ~IPersistentListDragSource() = default;
  // Whether the bound list supports the interface iGUID.
  virtual bool HasDragData(const TGUID& iGUID) = 0;
  // The selection as a list; "Invalid drag data requested" for an
  // interface the bound list does not support.
  virtual TRef<IPersistentList> GetDragData(const TGUID& iGUID) = 0;
  // How many levels above the first selected node iParent is found (0: the
  // node belongs to it); -1 when nothing is selected or it is not found.
  virtual int GetDragDataLevel(const TRef<IBaseList>& iParent) = 0;
};

class TPersistentListTreeView : public TObservableListTreeView, public IPersistentListDragSource {
 public:
  TPersistentListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TPersistentListTreeView() override;

  // The list's clipboard format; empty for a list that is not persistent.
  const std::string& GetClipboardFormat() const noexcept { return fClipboardFormat; }
  QAction* CopyAction() const noexcept { return fMICopy; }
  QAction* CutAction() const noexcept { return fMICut; }
  QAction* PasteAction() const noexcept { return fMIPaste; }
  void UpdatePopupMenu() override;

  // The menu commands.  Failures to open the clipboard are shown as
  // "Cannot open clipboard: error %d".
  void CopySelection();
  void CutSelection();
  virtual void PasteFromClipboard();

  // Puts iList on the clipboard the caller opened and emptied.
  virtual void CopyToClipboard(const TRef<IPersistentList>& iList);
  // A new list of the bound list's kind from the clipboard's data in the
  // list's format (empty when there is none).
  virtual TRef<IPersistentList> CreateListFromClipboard();
  // Inserts a copy of iData (items cloned, with metadata) at iIndex.
  virtual void InsertDragData(const TRef<IBaseList>& iTarget, int32_t iIndex, const TRef<IPersistentList>& iData,
                              Qt::KeyboardModifiers iShift);

  // The data a drag of the selection carries (caller owns it).
  QMimeData* CreateDragMimeData();
  // What a drag of the selection offers: copy or link.  Other programs may
  // take copies of the entries' files but never move them; drops within
  // the program move entries by their own rules.
  static constexpr Qt::DropActions DragActions() { return Qt::CopyAction | Qt::LinkAction; }
  // Whether a drop of iData from iSource over iRow (-1: empty space) is
  // taken; iSource is the dragging widget, nullptr for other programs.
  virtual bool CanDrop(const QMimeData* iData, QObject* iSource, int iRow);
  // Drops iData over iRow (above or below it); false when refused.
  virtual bool Drop(const QMimeData* iData, QObject* iSource, int iRow, TDropMode iMode,
                    Qt::KeyboardModifiers iShift);

  // Rows of a persistent list can be dragged.
  Qt::ItemFlags GetNodeFlags(const TListNode& iNode, int iColumn) override;

  // IPersistentListDragSource
  bool HasDragData(const TGUID& iGUID) override;
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>& iParent) override;

 protected:
  void AssignList(const TRef<IBaseList>& iList) override;
  // Whether the clipboard holds what Paste takes, as last found: asked of
  // the clipboard once after each change of it or of the list, not at every
  // menu update (a foreign owner answers through the display server).
  bool PasteOffered();
  // Asks the clipboard: by default, whether it holds the list's format.
  virtual bool ClipboardOffersPaste();
  void startDrag(Qt::DropActions iActions) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
  // The rows, then the drop mark while a drag is over the view.
  void paintEvent(QPaintEvent* iEvent) override;
  void SetDropMark(int iRow, TDropMode iMode, bool iShown);
  // Moves the selection to the insertion point of iRow within this view.
  virtual void MoveSelection(int iRow, TDropMode iMode);
  // The drop action a drag over this view is answered with.
  Qt::DropAction DropActionFor(const QDropEvent& iEvent) const;
  // The row and drop mode at a point of the viewport.
  virtual std::pair<int, TDropMode> DropTargetAt(const QPoint& iPos);

  TRef<IPersistentList> fPersistentList;
  std::string fClipboardFormat;
  // Where a drop would insert: above or below a row (-1: after the last).
  struct {
    bool Shown = false;
    int Row = -1;
    TDropMode Mode = TDropMode::Above;
  } fDropMark;
  QAction* fMICopy = nullptr;
  QAction* fMICut = nullptr;
  QAction* fMIPaste = nullptr;

 private:
  bool fPasteKnown = false;
  bool fPasteOffered = false;
};

// A view of a list of configured objects: the caption of each object with a
// tick box for its enabled state; no header; one object at a time is moved
// by dragging it within the view.  An enabled object that failed to start,
// or whose device failed while it runs (as SetFailureSource tells), says why
// beside its caption, with a warning sign and the reason as its tip; the
// shown view looks again every second.
class TConfigObjectListTreeView : public TPersistentListTreeView {
 public:
  TConfigObjectListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, bool iRuntime);

  bool GetRuntime() const noexcept { return fRuntime; }
  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  bool SetNodeData(TListNode& iNode, int iColumn, const QVariant& iValue, int iRole) override;
  Qt::ItemFlags GetNodeFlags(const TListNode& iNode, int iColumn) override;
  bool CanDrop(const QMimeData* iData, QObject* iSource, int iRow) override;
  // Where the view learns why an object of its list failed to start (a page
  // over a copy asks the running object); by default the object itself.
  void SetFailureSource(std::function<std::string(const TRef<IInterface>&)> iSource) {
    fFailureSource = std::move(iSource);
  }
  std::string FailureOf(const TRef<IInterface>& iItem);

 protected:
  virtual void InitHeader();
  void MoveSelection(int iRow, TDropMode iMode) override;
  void startDrag(Qt::DropActions iActions) override;

  bool fRuntime;
  std::function<std::string(const TRef<IInterface>&)> fFailureSource;
};

}  // namespace tessaron
