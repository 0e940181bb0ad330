// Where windows were and how their list views were arranged: form bounds in
// category "position" (section = the window's name), header layouts under a
// caller's category, section and key prefix ("ColumnWidths", "ColumnOrder",
// "SortColumn", "SortDirection"), and the tree colours of the skin.  Every
// read passes the control's current value as the default, so a missing key
// leaves the control as it is.
#pragma once

#include <QFont>
#include <QStringList>
#include <string>
#include <vector>

#include "interfaces/Configuration.h"
#include "interfaces/Graphics.h"
#include "interfaces/InstanceData.h"

class QRect;
class QScreen;
class QWidget;
class QHeaderView;
class QTreeView;

namespace tessaron {

// The normal (restored) bounds and the maximized state; a widget that is no
// window writes nothing.
void SaveFormPosition(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm);
// Restores them, kept inside the visible screen area: a window saved on a
// screen that is gone, or larger than the screen now, comes back where the
// user can reach it.
void LoadFormPosition(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm,
                      bool iMaximizedDefault);

// From now on the window's bounds are saved (SaveFormPosition) a second
// after it was last moved, resized, maximised or restored, so a crash keeps
// where the operator put it; the configuration writes them to disk shortly
// after.  Ends with the window.
void KeepFormPositionSaved(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm);

// iRect moved (and shrunk when it must) into the available area of the
// screen it mostly lies on, or of the primary screen.
QRect KeepOnScreen(const QRect& iRect);

// A window that is neither maximised, full screen nor minimised moved (and
// shrunk when it must) so that its frame, title bar and all, lies in the
// available area of the screen it mostly lies on.
void KeepFrameOnScreen(QWidget* iWindow);
// A window brought back to the front as it was before it was minimised (a
// maximised one maximised again, a normal one where it was), its frame kept
// on the available area; it gets the focus.
void BringWindowBack(QWidget* iWindow);

// The screen of a monitor setting, counted from 1 (a number beyond the
// screens takes the last); nil for 0 (no monitor) or without screens.
QScreen* ScreenOfMonitorSetting(int iMonitor);
// iWindow maximised on iScreen.  It is first given the screen's work area,
// so a window system that leaves maximising to the program (or an X server
// without a window manager) keeps it that size, never larger than the screen.
void MaximizeOnScreen(QWidget* iWindow, QScreen* iScreen);

void SaveColumnSettings(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                        const std::string& iSection, const std::string& iPrefix, QHeaderView* iHeader);
// The narrowest width a kept column width is restored to (its title and
// the header's margins, or the least width FitColumnToTexts gave it);
// narrower kept widths leave the column as it is.
int RestorableColumnWidth(QHeaderView* iHeader, int iColumn);
// Sizes column iColumn to its title and iWidest (the widest texts its cells
// show, in iCellFont), with the margins of header and cells and iBeside
// pixels (a check box, a picture) beside the text, and keeps that as the
// least width a kept width is restored to.  The width set.
int FitColumnToTexts(QHeaderView* iHeader, int iColumn, const QStringList& iWidest, const QFont& iCellFont,
                     int iBeside = 0);
void LoadColumnSettings(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                        const std::string& iSection, const std::string& iPrefix, QHeaderView* iHeader);

// The colours of a list view, read from the skin by their keys.
struct TTreeColors {
  TColor BorderColor = TColor(0xFF00000F);
  TColor DisabledColor = TColor(0xFF000010);
  TColor DropMarkColor = TColor(0xFF00000D);
  TColor DropTargetBorderColor = TColor(0xFF00000D);
  TColor DropTargetColor = TColor(0xFF00000D);
  TColor FocusedSelectionBorderColor = TColor(0xFF00000D);
  TColor FocusedSelectionColor = TColor(0xFF00000D);
  TColor GridLineColor = TColor(0xFF00000F);
  TColor HeaderHotColor = TColor(0xFF000010);
  TColor HotColor = TColor(0xFF000008);
  TColor SelectionRectangleBlendColor = TColor(0xFF00000D);
  TColor SelectionRectangleBorderColor = TColor(0xFF00000D);
  TColor TreeLineColor = TColor(0xFF000010);
  TColor UnfocusedSelectionBorderColor = TColor(0xFF00000F);
  TColor UnfocusedSelectionColor = TColor(0xFF00000F);
};

// Overlays iColors key by key; the last of iSections holding a key wins.
void ReadVTColors(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                  const std::vector<std::string>& iSections, TTreeColors& ioColors);
// Shows the selection colours of iColors in a view.
void ApplyTreeColors(QTreeView* iView, const TTreeColors& iColors);

}  // namespace tessaron
