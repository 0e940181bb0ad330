/*
 * Shows the progress bar of one active player by polling: a timer runs Tick, which picks a player
 * and copies what it reads from it into members, and paintEvent draws from these members alone. A
 * repaint between two ticks therefore shows the state of the last tick and never asks the engine.
 * The timer slows down while there is no player to show and returns to the configured interval
 * once one is found.
 */
#include "gui/ProgressPanel.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "framework/Enum.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Cartwall.h"
#include "interfaces/Configuration.h"

namespace tessaron {

namespace {
// How often a panel without a player looks for one.
constexpr int IdleLookMs = 250;
}  // namespace

TProgressPanel::TProgressPanel(QWidget* iOwner, const TRef<IEngine>& iEngine, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fEngine(iEngine), fInstance(iInstance), fColors(DefaultProgressBarColors()),
      fOptions{pboEnabled, pboRamp, pboSplit} {
  setObjectName("ProgressPanel");
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  int interval = 100;
  if (config) {
    // A configured 0 or negative value becomes 1, as a QTimer with interval 0 fires whenever the
    // event loop is idle.
    interval = std::max(1, int(config->ReadInteger("gui", "ProgressBar", "UpdateInterval", 100)));
    fOptions = TEnumSet<TProgressBarOptions>::FromConfig(
        config, "gui", "ProgressBar", TProgressBarOptions::FromBits(DefaultGlobalProgressBarOptionBits));
  } else {
    fOptions = TProgressBarOptions::FromBits(DefaultGlobalProgressBarOptionBits);
  }
  resize(width(), DefaultHeight);
  LoadSkin(config, {"ProgressBar"});
  fInterval = interval;
  fTimer = new QTimer(this);
  fTimer->setInterval(interval);
  QObject::connect(fTimer, &QTimer::timeout, this, [this] { Tick(); });
  fTimer->start();
}

// The timer stops first so that no tick can fill the members again; what came from the player is
// released before the engine.
TProgressPanel::~TProgressPanel() {
  fTimer->stop();
  fPlayer = nullptr;
  fItem = nullptr;
  fSource = nullptr;
  fEngine = nullptr;
}

int TProgressPanel::GetInterval() const { return fInterval; }

QSize TProgressPanel::sizeHint() const { return QSize(QWidget::sizeHint().width(), DefaultHeight); }

void TProgressPanel::LoadSkin(const TRef<IConfiguration>& iConfig, const std::vector<std::string>& iSections) {
  if (iConfig) fColors = ReadProgressBarColorsFromGroups(iConfig, "skin", iSections, fColors);
  update();
}

void TProgressPanel::Tick() {
  std::vector<TRef<IPlayerControl>> players;
  if (fEngine) players = fEngine->GetActivePlayers();
  // Looks at the unfiltered list: a cart player that is passed over below still keeps the panel
  // visible, with the idle bar. The timer runs on while the panel is hidden, so a later tick can
  // show it again.
  if (fOptions.Contains(pboAutoHide)) setVisible(!players.empty());
  TRef<IPlayerControl> shown;
  for (const auto& player : players) {
    if (fOptions.Contains(pboIgnoreCartwall) && Supports<ICartPlayerControl>(player)) continue;
    shown = player;
    break;
  }
  // With nothing shown before and nothing now, the idle bar stands as it
  // was painted: no repaint.
  const bool idleBefore = !fPlayer;
  fPlayer = shown;
  if (shown) {
    fItem = shown->GetItem();
    fSource = shown->GetSource();
    fHookMode = shown->GetHookMode();
  } else {
    fItem = nullptr;
    fSource = nullptr;
    fHookMode = false;
  }
  // Without a player the panel only looks for one a few times a second.
  const int wanted = shown ? fInterval : std::max(fInterval, IdleLookMs);
  // Setting the interval of a running QTimer restarts it, so it is set only on a change.
  if (fTimer->interval() != wanted) fTimer->setInterval(wanted);
  // When a player has just gone, idleBefore is false and the idle bar gets its one repaint.
  if (idleBefore && !shown) return;
  // A shown player's bar moves: every tick repaints it; the backing store
  // keeps it flicker-free.
  update();
}

void TProgressPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect();
  if (fPlayer) {
    DrawProgressBar(fItem, fInstance, fSource, painter, area, fColors, fOptions, fHookMode, false);
    return;
  }
  painter.fillRect(area, ToQColor(fColors.Idle));
  painter.setPen(ToQColor(fColors.Border));
  // A one-pixel outline reaches one pixel past the rectangle's size: for 300 x 32 it is drawn as
  // 299 x 31 and ends on the last column and row.
  painter.drawRect(area.adjusted(0, 0, -1, -1));
}

}  // namespace tessaron
