// The main window of run mode "playout": a fixed arrangement.  The
// playlist windows stand one above the other in the middle with splitters
// between them, the embedded cartwall and the progress panel below them, the
// player decks side by side in a row along the bottom, the browser host and
// the tool windows in a right column (tool windows aligned to the top above
// the browser, those aligned to the bottom below it, each in list order).
// Every resize gives the playlist windows equal heights again, the
// cartwall as much as its carts need but no more than one playlist's share,
// and the deck row stays as high as the tallest deck needs.
#pragma once

#include <utility>
#include <vector>

#include "app/ConfigObjectList.h"
#include "playoutwindow/MainForm.h"

class QSplitter;
class QHBoxLayout;
class QVBoxLayout;

namespace tessaron {

class TBaseToolWindowForm;

class TAutoMainForm : public TMainForm {
 public:
  using TMainForm::TMainForm;
  ~TAutoMainForm() override;

  void Create() override;
  // Sets the height of the deck row to the tallest deck's optimal height.
  void ArrangePlayers();
  // Gives every playlist window the same share of the height.
  void ArrangePlaylists();
  // The embedded cartwall's height: what its carts need, at most the share
  // of one playlist window, so the playlists keep a usable height.
  void ArrangeCartwall();

  QSplitter* PlaylistsPanel() const noexcept { return pnlPlaylists; }
  QWidget* PlayersPanel() const noexcept { return gpPlayers; }
  QWidget* RightPanel() const noexcept { return pnlRight; }
  // The placed tool window of list index iIndex; nil when there is none.
  TBaseToolWindowForm* ToolWindow(int iIndex) const;

 protected:
  void PlacePlaylist(int i) override;
  void PlacePlayer(int i, int j) override;
  void PlaceProgressPanel() override;
  void PlaceBrowser() override;
  void PlaceCartwall() override;
  // Into the right column, as high as it prefers.
  void PlaceToolWindow(TBaseToolWindowForm* iForm) override;
  void resizeEvent(QResizeEvent* iEvent) override;

 private:
  QWidget* pnlMain = nullptr;
  QVBoxLayout* fMainLayout = nullptr;
  QWidget* pnlLeft = nullptr;
  QVBoxLayout* fLeftLayout = nullptr;
  // The playlists above, the embedded cartwall below; nil without one.
  QSplitter* spCartwall = nullptr;
  // Without playlists: the cartwall fills the column instead of standing at the top.
  bool fCartwallStretch = false;
  QSplitter* pnlPlaylists = nullptr;
  QWidget* pnlRight = nullptr;
  QVBoxLayout* fRightLayout = nullptr;
  QSplitter* spLeftRight = nullptr;
  QWidget* gpPlayers = nullptr;
  QHBoxLayout* fPlayersLayout = nullptr;
  // Tool windows aligned to the top placed so far: they stand above the
  // browser (or the gap that stands for it).
  int fTopToolWindowCount = 0;
};

}  // namespace tessaron
