#include "playoutwindow/AutoMainForm.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "framework/Enum.h"
#include "browsers/BrowserHost.h"
#include "playoutwindow/CartWallForm.h"
#include "playoutwindow/PlayerDeck.h"
#include "playoutwindow/PlaylistWindow.h"
#include "gui/ProgressPanel.h"
#include "gui/ToolWindow.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

constexpr int PanelMargin = 2;
constexpr int RightColumnWidth = 276;
constexpr int SplitterWidth = 2;
// However few carts it shows, the embedded wall may be squeezed to this, so
// it never holds the window taller than the screen.
constexpr int CartwallMinimumHeight = 40;

}  // namespace

TAutoMainForm::~TAutoMainForm() {
  // The wrappers own their windows; the right column must not free them too.
  ReleaseToolWindows();
}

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
  pnlPlaylists->setChildrenCollapsible(false);
  fLeftLayout->addWidget(pnlPlaylists, 1);
  fMainLayout->addWidget(pnlLeft, 1);

  pnlRight = new QWidget(spLeftRight);
  pnlRight->setObjectName("pnlRight");
  fRightLayout = new QVBoxLayout(pnlRight);
  fRightLayout->setContentsMargins(PanelMargin, PanelMargin, PanelMargin, PanelMargin);
  fRightLayout->setSpacing(PanelMargin);
  spLeftRight->addWidget(pnlMain);
  spLeftRight->addWidget(pnlRight);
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

  TMainForm::Create();
  LoadToolWindows();

  // The toolbar stands above the playlists only, not above the right column.
  fMainLayout->insertWidget(0, ToolBar());

  for (auto& decks : fPlayer)
    for (TBasePlayerForm* deck : decks) deck->OnAppearanceChanged = [this] { ArrangePlayers(); };
  // Decks side by side with equal widths.
  for (int c = 0; c < fPlayersLayout->count(); ++c) fPlayersLayout->setStretch(c, 1);
  if (fPlaybackForm.empty()) {
    pnlPlaylists->hide();
    gpPlayers->hide();
    // The cartwall alone: it fills the column when it is to stretch, else it
    // stands at the top at the height of its carts.
    if (spCartwall) {
      TRef<IConfiguration> config = fInstance->GetConfig();
      TCartwallEmbeddedOptions options = TCartwallEmbeddedOptions::FromBits(DefaultCartwallEmbeddedOptionBits);
      if (config) options = TEnumSet<TCartwallEmbeddedOptions>::FromConfig(config, "gui", "Cartwall", options);
      fCartwallStretch = options.Contains(cweoStandaloneStretch);
      if (!fCartwallStretch) {
        fLeftLayout->setStretchFactor(spCartwall, 0);
        fLeftLayout->insertStretch(fLeftLayout->indexOf(spCartwall) + 1, 1);
      }
    }
  }
  // Browser in its own window and no tool window configured at all: the
  // middle takes the whole width.
  if (fBrowserOptions.Contains(boSeparateWindow) && (!fToolWindows || fToolWindows->GetCount() == 0)) pnlRight->hide();
  ArrangePlayers();
}


TBaseToolWindowForm* TAutoMainForm::ToolWindow(int iIndex) const { return PlacedToolWindow(iIndex); }

void TAutoMainForm::PlaceToolWindow(TBaseToolWindowForm* iForm) {
  iForm->setParent(pnlRight);
  iForm->setFixedHeight(std::max(0, iForm->GetPreferredHeight()));
  // The browser (or the gap that stands for it) stays between the two groups.
  if (iForm->GetAlign() == TToolWindowAlign::Bottom) {
    fRightLayout->insertWidget(fTopToolWindowCount + 1, iForm, 0);
  } else {
    fRightLayout->insertWidget(0, iForm, 0);
    ++fTopToolWindowCount;
  }
}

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

// Below the playlists, in a splitter of its own: the operator can give it
// more height, and every resize gives it back its share.
void TAutoMainForm::PlaceCartwall() {
  TCartWallForm* wall = CartWall()->Form();
  spCartwall = new QSplitter(Qt::Vertical, pnlLeft);
  spCartwall->setObjectName("spCartwall");
  spCartwall->setHandleWidth(SplitterWidth);
  spCartwall->setChildrenCollapsible(false);
  // The layout hands back the item that held the playlists: it is ours.
  delete fLeftLayout->replaceWidget(pnlPlaylists, spCartwall);
  fLeftLayout->setStretchFactor(spCartwall, 1);
  spCartwall->addWidget(pnlPlaylists);
  spCartwall->addWidget(wall);
  spCartwall->setStretchFactor(0, 1);
  spCartwall->setStretchFactor(1, 0);
  // Its carts' own minimum heights would otherwise set the window's.
  wall->setMinimumHeight(CartwallMinimumHeight);
  wall->show();
}

void TAutoMainForm::PlaceProgressPanel() {
  fProgressPanel->setParent(pnlLeft);
  fLeftLayout->addWidget(fProgressPanel, 0);
}

void TAutoMainForm::PlaceBrowser() {
  if (fBrowserOptions.Contains(boSeparateWindow)) {
    fBrowserShowHideControl = fBrowserForm;
    // The gap between the tool windows at the top and those at the bottom.
    fRightLayout->addStretch(1);
    return;
  }
  fBrowserForm->setParent(pnlRight);
  fRightLayout->addWidget(fBrowserForm, 1);
  fBrowserShowHideControl = pnlRight;
}

void TAutoMainForm::resizeEvent(QResizeEvent* iEvent) {
  TMainForm::resizeEvent(iEvent);
  ArrangeCartwall();
  ArrangePlaylists();
  ArrangePlayers();
}

void TAutoMainForm::ArrangeCartwall() {
  if (!spCartwall || spCartwall->count() < 2) return;
  auto* wall = static_cast<TCartWallForm*>(spCartwall->widget(1));
  if (!wall->isVisibleTo(this)) return;
  // The height its carts ask for, at the wall's current width.
  wall->ResizeVertically();
  const int wanted = std::max(CartwallMinimumHeight, wall->height());
  if (fPlaybackForm.empty()) {
    // The wall alone: it fills the column or stands at the top.
    if (!fCartwallStretch) spCartwall->setFixedHeight(wanted);
    return;
  }
  const int total = spCartwall->height() - spCartwall->handleWidth();
  if (total <= 0) return;
  // One share more than there are playlist windows: the wall takes at most one.
  const int share = total / (int(fPlaybackForm.size()) + 1);
  const int height = std::min(wanted, std::max(CartwallMinimumHeight, share));
  spCartwall->setSizes({total - height, height});
}

void TAutoMainForm::ArrangePlaylists() {
  const int k = pnlPlaylists ? pnlPlaylists->count() : 0;
  if (k < 2) return;
  const int share = pnlPlaylists->height() / k - SplitterWidth;
  QList<int> sizes;
  for (int i = 0; i < k - 1; ++i) sizes << share;
  sizes << std::max(0, pnlPlaylists->height() - (k - 1) * (share + SplitterWidth));
  pnlPlaylists->setSizes(sizes);
}

void TAutoMainForm::ArrangePlayers() {
  if (!gpPlayers) return;
  int h = 0;
  for (auto& decks : fPlayer)
    for (TBasePlayerForm* deck : decks) h = std::max(h, deck->OptimalHeight());
  gpPlayers->setFixedHeight(h + 2 * PanelMargin);
}

}  // namespace tessaron
