/*
 * Builds the playout window as nested panels and then fills them. Create makes the splitters,
 * panels and layouts, and the Place overrides move playlists, decks, cart wall, progress panel and
 * browser into them. The panels therefore have to exist before TMainForm::Create runs, and the
 * steps after that call work on the windows already placed. Later resizes and deck appearance
 * changes go through ArrangePlaylists and ArrangePlayers, which compute sizes from what the panels
 * then hold.
 */
#include "gui/AutoMainForm.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "gui/PlayerDeck.h"
#include "gui/PlaylistWindow.h"
#include "gui/ProgressPanel.h"
#include "gui/BrowserHost.h"
#include "gui/CartWallForm.h"

namespace tessaron {

namespace {

constexpr int PanelMargin = 2;
constexpr int RightColumnWidth = 276;
constexpr int SplitterWidth = 2;

}  // namespace

void TAutoMainForm::Create() {
  auto* central = new QWidget(this);
  central->setObjectName("pnlCentral");
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);
  centralLayout->setSpacing(0);

  spLeftRight = new QSplitter(Qt::Horizontal, central);
  spLeftRight->setObjectName("spLeftRight");
  spLeftRight->setHandleWidth(SplitterWidth + 1);
  pnlMain = new QWidget(spLeftRight);
  pnlMain->setObjectName("pnlMain");
  fMainLayout = new QVBoxLayout(pnlMain);
  fMainLayout->setContentsMargins(0, 0, 0, 0);
  fMainLayout->setSpacing(0);
  pnlLeft = new QWidget(pnlMain);
  pnlLeft->setObjectName("pnlLeft");
  fLeftLayout = new QVBoxLayout(pnlLeft);
  fLeftLayout->setContentsMargins(PanelMargin, PanelMargin, PanelMargin, PanelMargin);
  fLeftLayout->setSpacing(PanelMargin);
  pnlPlaylists = new QSplitter(Qt::Vertical, pnlLeft);
  pnlPlaylists->setObjectName("pnlPlaylists");
  pnlPlaylists->setHandleWidth(SplitterWidth);
  // Dragging a handle cannot shrink a playlist window to nothing.
  pnlPlaylists->setChildrenCollapsible(false);
  fLeftLayout->addWidget(pnlPlaylists, 1);
  fMainLayout->addWidget(pnlLeft, 1);

  pnlRight = new QWidget(spLeftRight);
  pnlRight->setObjectName("pnlRight");
  fRightLayout = new QVBoxLayout(pnlRight);
  fRightLayout->setContentsMargins(PanelMargin, PanelMargin, PanelMargin, PanelMargin);
  spLeftRight->addWidget(pnlMain);
  spLeftRight->addWidget(pnlRight);
  // Extra width goes to the playlist side; the right column keeps its width when the window grows.
  spLeftRight->setStretchFactor(0, 1);
  spLeftRight->setStretchFactor(1, 0);
  spLeftRight->setSizes({800, RightColumnWidth});
  centralLayout->addWidget(spLeftRight, 1);

  gpPlayers = new QWidget(central);
  gpPlayers->setObjectName("gpPlayers");
  fPlayersLayout = new QHBoxLayout(gpPlayers);
  fPlayersLayout->setContentsMargins(PanelMargin, PanelMargin, PanelMargin, PanelMargin);
  fPlayersLayout->setSpacing(2 * PanelMargin);
  centralLayout->addWidget(gpPlayers, 0);
  setCentralWidget(central);

  // The Place overrides dereference the panels and layouts made above, so this call cannot move
  // up. The toolbar, decks and playlist windows used below are expected to exist once it returns.
  TMainForm::Create();

  // The toolbar stands above the playlists only, not above the right column.
  fMainLayout->insertWidget(0, ToolBar());

  // A deck that changes its look may need another height, so the row is measured again each time.
  for (auto& decks : fPlayer)
    for (TBasePlayerForm* deck : decks) deck->OnAppearanceChanged = [this] { ArrangePlayers(); };
  // Decks side by side with equal widths.
  for (int c = 0; c < fPlayersLayout->count(); ++c) fPlayersLayout->setStretch(c, 1);
  if (fPlaybackForm.empty()) {
    pnlPlaylists->hide();
    gpPlayers->hide();
  }
  // Browser in its own window and no tool windows: the middle takes the whole width.
  if (fBrowserOptions.Contains(boSeparateWindow)) pnlRight->hide();
  ArrangePlayers();
}

// The stretch factor is set by splitter position, so windows have to be placed in ascending order
// from 0 for position i to be the window just added.
void TAutoMainForm::PlacePlaylist(int i) {
  TPlaybackForm* window = fPlaybackForm[size_t(i)];
  pnlPlaylists->addWidget(window);
  pnlPlaylists->setStretchFactor(i, 1);
}

void TAutoMainForm::PlacePlayer(int i, int j) {
  TBasePlayerForm* deck = fPlayer[size_t(i)][size_t(j)];
  deck->setParent(gpPlayers);
  fPlayersLayout->addWidget(deck, 1);
}

void TAutoMainForm::PlaceCartwall() {
  TCartWallForm* wall = CartWall()->Form();
  wall->setParent(pnlLeft);
  wall->setFixedHeight(300);
  fLeftLayout->addWidget(wall, 0);
  wall->show();
}

void TAutoMainForm::PlaceProgressPanel() {
  fProgressPanel->setParent(pnlLeft);
  fLeftLayout->addWidget(fProgressPanel, 0);
}

// Records which widget showing and hiding the browser acts on: the form itself when it has its own
// window, otherwise the whole right column, so that no empty column stays behind.
void TAutoMainForm::PlaceBrowser() {
  if (fBrowserOptions.Contains(boSeparateWindow)) {
    fBrowserShowHideControl = fBrowserForm;
    return;
  }
  fBrowserForm->setParent(pnlRight);
  fRightLayout->addWidget(fBrowserForm, 1);
  fBrowserShowHideControl = pnlRight;
}

// A resize can arrive before Create has built the panels; both Arrange methods return early while
// their panel is null.
void TAutoMainForm::resizeEvent(QResizeEvent* iEvent) {
  TMainForm::resizeEvent(iEvent);
  ArrangePlaylists();
  ArrangePlayers();
}

void TAutoMainForm::ArrangePlaylists() {
  const int k = pnlPlaylists ? pnlPlaylists->count() : 0;
  if (k < 2) return;
  const int share = pnlPlaylists->height() / k - SplitterWidth;
  QList<int> sizes;
  for (int i = 0; i < k - 1; ++i) sizes << share;
  // The last window takes what the integer division left over. With height 607 and three windows,
  // share is 607 / 3 - 2 = 200, so the sizes are 200, 200 and 607 - 2 * 202 = 203; with two
  // handles of 2 that is 607 again.
  sizes << std::max(0, pnlPlaylists->height() - (k - 1) * (share + SplitterWidth));
  pnlPlaylists->setSizes(sizes);
}

void TAutoMainForm::ArrangePlayers() {
  if (!gpPlayers) return;
  int h = 0;
  for (auto& decks : fPlayer)
    for (TBasePlayerForm* deck : decks) h = std::max(h, deck->OptimalHeight());
  // The layout's top and bottom margins come on top of the deck: a tallest deck of 120 gives a row
  // of 124.
  gpPlayers->setFixedHeight(h + 2 * PanelMargin);
}

}  // namespace tessaron
