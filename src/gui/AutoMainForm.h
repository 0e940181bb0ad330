// The main window of run mode "playout": a fixed arrangement.  The
// playlist windows stand one above the other in the middle with splitters
// between them, the progress panel below them, the player decks side by
// side in a row along the bottom, the browser host in a right column.  Every
// resize gives the playlist windows equal heights again, and the deck row
// stays as high as the tallest deck needs.
#pragma once

#include "gui/MainForm.h"

class QSplitter;
class QHBoxLayout;
class QVBoxLayout;

namespace tessaron {

class TAutoMainForm : public TMainForm {
 public:
  using TMainForm::TMainForm;

  void Create() override;
  // Sets the height of the deck row to the tallest deck's optimal height.
  void ArrangePlayers();
  // Gives every playlist window the same share of the height.
  void ArrangePlaylists();

  QSplitter* PlaylistsPanel() const noexcept { return pnlPlaylists; }
  QWidget* PlayersPanel() const noexcept { return gpPlayers; }
  QWidget* RightPanel() const noexcept { return pnlRight; }

 protected:
  void PlacePlaylist(int i) override;
  void PlacePlayer(int i, int j) override;
  void PlaceProgressPanel() override;
  void PlaceBrowser() override;
  void PlaceCartwall() override;
  void resizeEvent(QResizeEvent* iEvent) override;

 private:
  QWidget* pnlMain = nullptr;
  QVBoxLayout* fMainLayout = nullptr;
  QWidget* pnlLeft = nullptr;
  QVBoxLayout* fLeftLayout = nullptr;
  QSplitter* pnlPlaylists = nullptr;
  QWidget* pnlRight = nullptr;
  QVBoxLayout* fRightLayout = nullptr;
  QSplitter* spLeftRight = nullptr;
  QWidget* gpPlayers = nullptr;
  QHBoxLayout* fPlayersLayout = nullptr;
};

}  // namespace tessaron
