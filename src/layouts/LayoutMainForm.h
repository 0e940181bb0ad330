// The main window of the run modes "layout" and "designer": every part of
// the playout desktop (progress panel, browser, toolbar, tool windows,
// playlist windows, decks) stands at a free position read from the layout
// file, the configuration category "layout" ("layout.ini" in the
// configuration folder): one section per object with "Left", "Top",
// "Width", "Height" and "ZOrder".  An object without a section cascades
// from the top-left corner (20 pixels a step, 200 x 100).  A skin's
// background picture (skin/MainWindow/Background) lies under everything.
//
// Sections that name no object of this window and lines that are no
// number are written to the system log as warnings; everything else is
// placed.  In run mode "designer" the layout designer opens with the window
// and offers every placed object for moving and sizing.  GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "app/ConfigObjectList.h"
#include "gui/LayoutPanel.h"
#include "playoutwindow/MainForm.h"

class QLabel;

namespace tessaron {

class TBaseToolWindowForm;
class TLayoutDesignerForm;

class TLayoutMainForm : public TMainForm {
 public:
  // iDesigner: run mode "designer".
  TLayoutMainForm(const TRef<IInstanceData>& iInstance, bool iDesigner);
  ~TLayoutMainForm() override;

  void Create() override;

  // The client area every object is placed in.
  QWidget* Desktop() const noexcept { return fDesktop; }
  // Nil without a background picture.
  QLabel* Background() const noexcept { return fBackground; }
  // Nil outside run mode "designer".
  TLayoutDesignerForm* Designer() const noexcept { return fDesigner; }
  // Every placed object with its z-order, in placing order.
  const TControlAndIntegerArray& ZOrders() const noexcept { return fZOrders; }
  // The section each placed object was read from, in placing order.
  const std::vector<std::string>& PlacedSections() const noexcept { return fSections; }
  // The placed tool window of list index iIndex; nil when there is none.
  TBaseToolWindowForm* ToolWindow(int iIndex) const;

 protected:
  void PlacePlaylist(int i) override;
  void PlacePlayer(int i, int j) override;
  void PlaceProgressPanel() override;
  void PlaceCartwall() override;
  void PlaceBrowser() override;
  void PlaceToolWindow(TBaseToolWindowForm* iForm) override;
  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;

  // Reads the five keys of iSection, applies them to iControl, counts the
  // object and records it with its z-order; offers it to the designer when
  // iOffer is set and the designer is open.
  void PlaceScreenObject(const std::string& iSection, QWidget* iControl, bool iOffer);

 private:
  void PlaceDesktop();
  void LoadBackground();
  // Warnings for sections of the layout file that no object took.
  void ReportUnusedSections();

  bool fShowLayoutDesigner = false;
  TControlAndIntegerArray fZOrders;
  std::vector<std::string> fSections;
  int fControlCount = 0;
  bool fDesktopPlaced = false;
  QWidget* fDesktop = nullptr;
  QLabel* fBackground = nullptr;
  TLayoutDesignerForm* fDesigner = nullptr;
};

}  // namespace tessaron
