#include "playoutwindow/AutoMainForm.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <exception>

#include "framework/Enum.h"
#include "browsers/BrowserHost.h"
#include "playoutwindow/CartWallForm.h"
#include "playoutwindow/PlaybackTreeView.h"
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
// The wall gives up as much as this share of the height its carts ask for
// when the playlists' rows need it: a font with a larger line spacing must
// not turn a tall screen's arrangement into a laptop's.
constexpr int CartwallYieldDivisor = 3;
// The rows every playlist should show at once, and the deck column's share
// of the playlists' width at most.
constexpr int WantedPlaylistRows = 10;
constexpr double DeckColumnShare = 0.4;
// A deck in the column shows at least its transport buttons: start, stop,
// pause, next, pre-listen, fade out and eject.
constexpr int DeckColumnButtons = 7;
constexpr int AllDeckButtons = 11;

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
  fCentralLayout = centralLayout;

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
  // The playlists, with the decks right of them in the compact arrangement.
  pnlPlaylistRow = new QWidget(pnlLeft);
  pnlPlaylistRow->setObjectName("pnlPlaylistRow");
  fPlaylistRowLayout = new QHBoxLayout(pnlPlaylistRow);
  fPlaylistRowLayout->setContentsMargins(0, 0, 0, 0);
  fPlaylistRowLayout->setSpacing(PanelMargin);
  pnlPlaylists = new QSplitter(Qt::Vertical, pnlPlaylistRow);
  pnlPlaylists->setObjectName("pnlPlaylists");
  pnlPlaylists->setHandleWidth(SplitterWidth);
  pnlPlaylists->setChildrenCollapsible(false);
  fPlaylistRowLayout->addWidget(pnlPlaylists, 1);
  fLeftLayout->addWidget(pnlPlaylistRow, 1);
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
  fPlayersLayout = new QGridLayout(gpPlayers);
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
  PlaceDecks(false, 1);
  if (fPlaybackForm.empty()) {
    pnlPlaylistRow->hide();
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
  fPlayersLayout->addWidget(deck, 0, fPlayersLayout->count());
}

std::vector<TBasePlayerForm*> TAutoMainForm::Decks() const {
  std::vector<TBasePlayerForm*> decks;
  for (const auto& row : fPlayer)
    for (TBasePlayerForm* deck : row)
      if (deck) decks.push_back(deck);
  return decks;
}

void TAutoMainForm::PlaceDecks(bool iBeside, int iRows) {
  const std::vector<TBasePlayerForm*> decks = Decks();
  for (TBasePlayerForm* deck : decks) fPlayersLayout->removeWidget(deck);
  for (int c = 0; c < fPlayersLayout->columnCount(); ++c) fPlayersLayout->setColumnStretch(c, 0);
  for (int r = 0; r < fPlayersLayout->rowCount(); ++r) fPlayersLayout->setRowStretch(r, 0);
  const int rows = std::max(1, iRows);
  for (size_t k = 0; k < decks.size(); ++k) {
    // Beside the playlists: down the column first, then the next column.
    const int row = iBeside ? int(k) % rows : 0;
    const int column = iBeside ? int(k) / rows : int(k);
    fPlayersLayout->addWidget(decks[k], row, column);
    fPlayersLayout->setColumnStretch(column, 1);
    if (!iBeside) {
      decks[k]->setMinimumHeight(0);
      decks[k]->setMaximumHeight(QWIDGETSIZE_MAX);
    }
  }
  if (iBeside) {
    // What the decks leave below them stays empty.
    fPlayersLayout->setRowStretch(rows, 1);
    gpPlayers->setParent(pnlPlaylistRow);
    fPlaylistRowLayout->addWidget(gpPlayers, 0);
    gpPlayers->setMinimumHeight(0);
    gpPlayers->setMaximumHeight(QWIDGETSIZE_MAX);
  } else if (fCentralLayout->indexOf(gpPlayers) < 0) {
    fPlaylistRowLayout->removeWidget(gpPlayers);
    gpPlayers->setParent(centralWidget());
    fCentralLayout->addWidget(gpPlayers, 0);
    gpPlayers->setMinimumWidth(0);
    gpPlayers->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  fDecksBeside = iBeside;
  fDeckColumnRows = rows;
  if (!fPlaybackForm.empty() && !decks.empty()) gpPlayers->show();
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
  delete fLeftLayout->replaceWidget(pnlPlaylistRow, spCartwall);
  fLeftLayout->setStretchFactor(spCartwall, 1);
  spCartwall->addWidget(pnlPlaylistRow);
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
  ChooseArrangement();
  ArrangeCartwall();
  ArrangePlaylists();
  ArrangePlayers();
  RearrangeLater();
}

void TAutoMainForm::showEvent(QShowEvent* iEvent) {
  TMainForm::showEvent(iEvent);
  if (QWindow* window = windowHandle(); window && !fScreenWatched) {
    fScreenWatched = true;
    // Moved to another screen: the arrangement for that screen.
    QObject::connect(window, &QWindow::screenChanged, this, [this] { RearrangeLater(); });
  }
  RearrangeLater();
}

void TAutoMainForm::RearrangeLater() {
  if (fRearrangePending) return;
  fRearrangePending = true;
  // Once the layouts have given every part its place at the new size, what
  // the arrangement reckons with is measured.
  QTimer::singleShot(0, this, [this] {
    fRearrangePending = false;
    ChooseArrangement();
    ArrangeCartwall();
    ArrangePlaylists();
    ArrangePlayers();
  });
}

void TAutoMainForm::ChooseArrangement() {
  const std::vector<TBasePlayerForm*> decks = Decks();
  if (fPlaybackForm.empty() || !isVisible()) return;
  QScreen* here = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!here) return;
  // The client height the window has when it covers the screen's work area.
  const int frame = std::max(0, frameGeometry().height() - geometry().height());
  const int available = here->availableGeometry().height() - frame;
  // What the window needs besides the playlists, the cartwall and the decks.
  QWidget* area = spCartwall ? static_cast<QWidget*>(spCartwall) : pnlPlaylistRow;
  const int chrome = height() - area->height() - (fDecksBeside || gpPlayers->isHidden() ? 0 : gpPlayers->height());
  int wall = 0;
  if (spCartwall && spCartwall->count() > 1 && spCartwall->widget(1)->isVisibleTo(this)) {
    auto* form = static_cast<TCartWallForm*>(spCartwall->widget(1));
    form->ResizeVertically();
    wall = std::max(CartwallMinimumHeight, form->height()) + spCartwall->handleWidth();
  }
  int deckHeight = 0, deckWidth = 0, leastWidth = 0;
  for (TBasePlayerForm* deck : decks) {
    deckHeight = std::max(deckHeight, deck->OptimalHeight());
    deckWidth = std::max(deckWidth, deck->WidthShowingButtons(AllDeckButtons));
    leastWidth = std::max(leastWidth, deck->WidthShowingButtons(DeckColumnButtons));
  }
  // Ten rows of every playlist, one of them playing, in either row style.
  auto rowsNeed = [this](bool iExtended) {
    int need = 0;
    for (TPlaybackForm* window : fPlaybackForm) {
      TPlaybackTreeView* grid = window->TreeView();
      const int overhead = window->height() - grid->viewport()->height();
      need += overhead + (WantedPlaylistRows - 1) * grid->ItemRowHeight(iExtended, false) +
              grid->ItemRowHeight(iExtended, true) + SplitterWidth;
    }
    return need;
  };
  const int room = available - chrome - wall + wall / CartwallYieldDivisor;
  const int deckRow = decks.empty() ? 0 : deckHeight + 2 * PanelMargin;
  bool beside = false, compact = false;
  int rows = 1, columnWidth = 0;
  if (room - deckRow < rowsNeed(true) && !decks.empty() && deckHeight > 0) {
    // The column beside the playlists: as many decks down as the room takes
    // when the cartwall gives up as much as half its height.
    rows = std::clamp((available - chrome - wall / 2) / (deckHeight + 2 * PanelMargin), 1, int(decks.size()));
    const int columns = (int(decks.size()) + rows - 1) / rows;
    // As wide as every button needs, but no more than the column's share
    // of the width; too narrow for the transport buttons: no column.
    const int share = (int(DeckColumnShare * pnlLeft->width()) - 2 * PanelMargin) / columns - 2 * PanelMargin;
    // With several playlists the row along the bottom keeps each playlist's
    // decks together, in the playlists' order.
    beside = fPlaybackForm.size() == 1 && leastWidth <= share;
    columnWidth = columns * (std::min(deckWidth, share) + 2 * PanelMargin) + 2 * PanelMargin;
    compact = (beside ? room : room - deckRow) < rowsNeed(true);
  }
  if (beside != fDecksBeside || (beside && rows != fDeckColumnRows)) PlaceDecks(beside, rows);
  if (beside && gpPlayers->width() != columnWidth) gpPlayers->setFixedWidth(columnWidth);
  if (compact != fCompactRows) {
    ApplyRowStyle(compact);
    ApplyToolbarLook();
  }
}

void TAutoMainForm::ApplyRowStyle(bool iCompact) {
  fCompactRows = iCompact;
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (TPlaybackForm* window : fPlaybackForm) {
    TPlaybackTreeView* grid = window->TreeView();
    if (!grid->GetPlaybackControl()) continue;
    const std::string section = "Playlist" + std::to_string(grid->GetPlaybackControl()->GetIndex());
    // A row style the station configured is kept on every screen.
    const std::string key = TEnum<TPlaylistGUIOption>::ToKey(plgoExtended);
    if (config && config->ReadString("gui", section, key, "?") != "?") continue;
    TPlaylistGUIOptions options = grid->GetOptions();
    if (iCompact == !options.Contains(plgoExtended)) continue;
    if (iCompact)
      options.Exclude(plgoExtended);
    else
      options.Include(plgoExtended);
    grid->SetOptions(options);
  }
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
  int share = total / (int(fPlaybackForm.size()) + 1);
  // The playlists keep their rows.
  int need = 0;
  for (TPlaybackForm* window : fPlaybackForm) {
    TPlaybackTreeView* grid = window->TreeView();
    const bool extended = grid->GetOptions().Contains(plgoExtended);
    need += window->height() - grid->viewport()->height() + (WantedPlaylistRows - 1) * grid->ItemRowHeight(extended, false) +
            grid->ItemRowHeight(extended, true) + SplitterWidth;
  }
  if (fDecksBeside) {
    // The decks beside the playlists stand whole too; the wall takes what
    // is left, up to what its carts want.
    int decks = 0;
    for (int r = 0; r < fDeckColumnRows; ++r) {
      int tallest = 0;
      for (int c = 0; c < fPlayersLayout->columnCount(); ++c)
        if (QLayoutItem* item = fPlayersLayout->itemAtPosition(r, c))
          if (auto* deck = dynamic_cast<TBasePlayerForm*>(item->widget())) tallest = std::max(tallest, deck->OptimalHeight());
      decks += tallest + 2 * PanelMargin;
    }
    need = std::max(need, decks + 2 * PanelMargin);
    share = std::max(share, total - need);
  }
  int height = std::min(wanted, std::max(CartwallMinimumHeight, share));
  // Short of the rows, the wall gives up its share of its height.
  if (total - height < need)
    height = std::max({CartwallMinimumHeight, total - need, std::min(height, wanted - wanted / CartwallYieldDivisor)});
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
  if (fDecksBeside) {
    // Each deck at its own height, down the column (as many down as the
    // screen has room for).
    for (TBasePlayerForm* deck : Decks()) deck->setFixedHeight(deck->OptimalHeight());
    return;
  }
  int h = 0;
  for (auto& decks : fPlayer)
    for (TBasePlayerForm* deck : decks) h = std::max(h, deck->OptimalHeight());
  gpPlayers->setFixedHeight(h + 2 * PanelMargin);
}

}  // namespace tessaron
