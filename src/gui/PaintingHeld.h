// Painting held back while a view changes: the widgets' own update requests
// are dropped, and whoever held them repaints what changed.  A view that
// lays out thousands of rows again asks its header and scroll bars to
// repaint although their pictures mostly stay as they were; TChromeHeld
// repaints each only when its picture changed.
#pragma once

#include <initializer_list>
#include <vector>

#include <QRect>

class QAbstractItemView;
class QHeaderView;
class QScrollBar;
class QTreeView;
class QWidget;

namespace tessaron {

class TPaintingHeld {
 public:
  explicit TPaintingHeld(std::initializer_list<QWidget*> iWidgets);
  ~TPaintingHeld() { Release(); }
  // Lets go before the end of the scope.
  void Release();
  TPaintingHeld(const TPaintingHeld&) = delete;
  TPaintingHeld& operator=(const TPaintingHeld&) = delete;

 private:
  std::vector<QWidget*> fHeld;
};

// What a scroll bar's picture depends on: a range of 10,000 rows less one
// mostly leaves the slider where it was.
struct TScrollBarLook {
  bool Visible = false, Enabled = false, AtMinimum = false, AtMaximum = false, Empty = false;
  QRect Slider;
  bool operator==(const TScrollBarLook& iOther) const {
    return Visible == iOther.Visible && Enabled == iOther.Enabled && AtMinimum == iOther.AtMinimum &&
           AtMaximum == iOther.AtMaximum && Empty == iOther.Empty && Slider == iOther.Slider;
  }
};
TScrollBarLook LookOf(QScrollBar& iBar);
// What a header's picture depends on besides its texts (which announce
// their own changes).
std::vector<int> LookOf(QHeaderView& iHeader);

// A tree view's header and scroll bars held while it lays out its rows.
class TChromeHeld {
 public:
  explicit TChromeHeld(QTreeView& iView);
  ~TChromeHeld();
  TChromeHeld(const TChromeHeld&) = delete;
  TChromeHeld& operator=(const TChromeHeld&) = delete;

 private:
  QTreeView& fView;
  TScrollBarLook fVertical, fHorizontal;
  std::vector<int> fHeader;
  TPaintingHeld fHeld;
};

}  // namespace tessaron
