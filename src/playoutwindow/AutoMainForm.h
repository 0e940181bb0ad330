// The main window of run mode "playout": a fixed arrangement.  The
// playlist windows stand one above the other in the middle with splitters
// between them, the embedded cartwall and the progress panel below them, the
// player decks side by side in a row along the bottom, the browser host and
// the tool windows in a right column (tool windows aligned to the top above
// the browser, those aligned to the bottom below it, each in list order).
// Every resize gives the playlist windows equal heights again, the
// cartwall as much as its carts need but no more than one playlist's share,
// and the deck row stays as high as the tallest deck needs.
//
// A screen too short for that arrangement to show ten rows of every
// playlist with the decks and the cartwall (a laptop's 1366 x 768) gets a
// compact one: the decks of a single playlist stand in a column right of it,
// at their own heights, and where that is still not enough, playlists whose
// row style is not configured start with one-line rows, and a toolbar whose
// look is not configured shows its captions beside the pictures.  The cartwall stays below,
// across the playlists and the decks.  The choice follows the work area of
// the screen the window is on, not the window's size, so resizing the window
// does not move the decks about.
#pragma once

#include <utility>
#include <vector>

#include "app/ConfigObjectList.h"
#include "playoutwindow/MainForm.h"

class QSplitter;
class QGridLayout;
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
  // of one playlist window, so the playlists keep a usable height (with the
  // decks beside the playlists: what the decks and ten rows leave).
  void ArrangeCartwall();
  // Chooses between the arrangement for tall screens and the compact one
  // for the screen the window is on, and applies it when it changed.
  void ChooseArrangement();
  // The decks stand in a column right of the playlists (the compact arrangement).
  bool DecksBesidePlaylists() const noexcept { return fDecksBeside; }
  // Playlists without a configured row style show one-line rows.
  bool CompactRows() const noexcept { return fCompactRows; }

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
  void showEvent(QShowEvent* iEvent) override;
  bool CompactToolbarByDefault() const override { return fCompactRows; }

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
  QGridLayout* fPlayersLayout = nullptr;
  QVBoxLayout* fCentralLayout = nullptr;
  // The playlists, and the decks when they stand beside them.
  QWidget* pnlPlaylistRow = nullptr;
  QHBoxLayout* fPlaylistRowLayout = nullptr;
  bool fDecksBeside = false;
  bool fCompactRows = false;
  bool fScreenWatched = false;
  bool fRearrangePending = false;
  // Chooses and arranges again once the event loop is back.
  void RearrangeLater();
  // Rows of the deck column (decks beside the playlists).
  int fDeckColumnRows = 1;
  // The decks in placing order.
  std::vector<TBasePlayerForm*> Decks() const;
  // Puts the decks into the bottom row or into the column beside the playlists.
  void PlaceDecks(bool iBeside, int iRows);
  // Gives playlists without a configured row style one- or two-line rows.
  void ApplyRowStyle(bool iCompact);
  // Tool windows aligned to the top placed so far: they stand above the
  // browser (or the gap that stands for it).
  int fTopToolWindowCount = 0;
};

}  // namespace tessaron
