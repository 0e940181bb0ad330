// The layout designer of run mode "designer": a small stay-on-top tool
// window beside the designed-layout main window that lists every placed
// object by its section in the layout file, shows and edits its position,
// size and z-order, and writes them back into the layout file (category
// "layout").  Each object gets nine handles on the main window (corners,
// edge middles, centre) with which the mouse moves and sizes it.
//
// Dragging an edge across the opposite one stops it there: an object is
// never narrower or lower than nothing.  GUI thread only.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/InstanceData.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tessaron {

class TControlPosition;

// One handle of an object.
class TResizeNode : public QWidget {
 public:
  TResizeNode(QWidget* iParent, TControlPosition& iOwner, int iIndex);
  int Index() const noexcept { return fIndex; }

 protected:
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseMoveEvent(QMouseEvent* iEvent) override;
  void mouseReleaseEvent(QMouseEvent* iEvent) override;

 private:
  TControlPosition& fOwner;
  int fIndex;
};

// An object registered with the designer and its nine handles.
class TControlPosition {
 public:
  static constexpr int NodeCount = 9;
  // iParent: the widget the handles are drawn on.
  TControlPosition(const std::string& iSection, QWidget* iParent, QWidget* iControl);
  ~TControlPosition();
  TControlPosition(const TControlPosition&) = delete;
  TControlPosition& operator=(const TControlPosition&) = delete;

  QWidget* Control() const noexcept { return fControl; }
  const std::string& Section() const noexcept { return fSection; }
  int ZOrder() const noexcept { return fZOrder; }
  void SetZOrder(int iValue) { fZOrder = iValue; }
  // Puts the handles around the object.
  void PositionNodes();
  TResizeNode* GetResizeNode(int iIndex) const { return fResizeNodes[size_t(iIndex)]; }
  void SetVisible(bool iOn);
  // Red handles for the selected object, black for the others.
  void SetActive(bool iOn);
  bool IsDragging() const noexcept { return fNodePositioning; }

  std::function<void()> OnResize;
  std::function<void()> OnSelect;

  // The handles' mouse (global cursor positions).
  void NodeDown(TResizeNode* iNode, const QPoint& iGlobal);
  void NodeMove(TResizeNode* iNode, const QPoint& iGlobal);
  void NodeUp(TResizeNode* iNode);

 private:
  QWidget* fControl;
  std::string fSection;
  int fZOrder = 0;
  std::array<TResizeNode*, NodeCount> fResizeNodes{};
  bool fNodePositioning = false;
  QPoint oldPos;
};

class TLayoutDesignerForm : public QWidget {
 public:
  // iDesktop: the main window's area the objects stand in (their handles
  // are drawn there); iOwner: the main window, which the designer goes with.
  TLayoutDesignerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, QWidget* iDesktop);
  ~TLayoutDesignerForm() override;

  // Registers an object (kept sorted by section name).
  void AddControl(const std::string& iSection, QWidget* iControl, int iZOrder);
  // Stacks the objects by z-order, each with its handles above it.
  void ZOrderChanged();
  // Asks to save unsaved changes; whether closing may go on.
  bool SaveConfirmation();
  // Writes every object's bounds and z-order into the layout file.
  void SaveLayout();
  // Reads every object back from the layout file.
  void DiscardLayout();
  // Writes (reads) every object's five keys into (from) the ini file iFilename.
  void ExportLayout(const std::string& iFilename);
  void ImportLayout(const std::string& iFilename);

  bool IsChanged() const noexcept { return fChanged; }
  int PositionCount() const noexcept { return int(fPositions.size()); }
  TControlPosition& Position(int iIndex) const { return *fPositions[size_t(iIndex)]; }
  // The position of the object iControl; nil when it is not registered.
  TControlPosition* PositionOf(const QWidget* iControl) const;

  QListWidget* lbObjects = nullptr;
  QSpinBox* udLeft = nullptr;
  QSpinBox* udTop = nullptr;
  QSpinBox* udWidth = nullptr;
  QSpinBox* udHeight = nullptr;
  QSpinBox* udZOrder = nullptr;
  QCheckBox* cbMouseResizing = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnDiscard = nullptr;
  QPushButton* btnAutomatic = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnImport = nullptr;

 protected:
  void closeEvent(QCloseEvent* iEvent) override;

 private:
  void ObjectsClick();
  void BoundsEdited();
  void ZOrderEdited();
  void AutomaticLayout();
  void ReadPositions(const std::function<int(const std::string& iSection, const char* iKey, int iDefault)>& iRead);
  TControlPosition* Selected() const;

  TRef<IInstanceData> fInstance;
  QWidget* fDesktop;
  std::vector<std::unique_ptr<TControlPosition>> fPositions;
  bool fChanged = false;
  bool fRefreshing = false;
};

}  // namespace tessaron
