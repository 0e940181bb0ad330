// The progress panel: a strip of the main window with the progress bar of
// the item on air (the first of the engine's active players, cart players
// passed over unless configured otherwise), drawn by the shared painter.
// It polls the engine on its own timer (100 ms by default) and needs no
// messages; a tick reads the players through their short read locks only.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "gui/ProgressBar.h"
#include "interfaces/Engine.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Playout.h"

class QTimer;

namespace tessaron {

class TProgressPanel : public QWidget {
 public:
  static constexpr int DefaultHeight = 32;

  TProgressPanel(QWidget* iOwner, const TRef<IEngine>& iEngine, const TRef<IInstanceData>& iInstance);
  ~TProgressPanel() override;

  // The ten colours from category "skin"; later sections win.
  void LoadSkin(const TRef<IConfiguration>& iConfig, const std::vector<std::string>& iSections);
  // What the timer does: finds the player to show and repaints.
  void Tick();

  const TProgressBarColors& GetColors() const noexcept { return fColors; }
  TProgressBarOptions GetOptions() const noexcept { return fOptions; }
  int GetInterval() const;
  // The player the last tick found (nil: the idle bar).
  const TRef<IPlayerControl>& GetShownPlayer() const noexcept { return fPlayer; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* iEvent) override;

 private:
  TRef<IEngine> fEngine;
  TRef<IInstanceData> fInstance;
  QTimer* fTimer = nullptr;
  // The configured interval of the ticks while a player is shown.
  int fInterval = 100;
  TProgressBarColors fColors;
  TProgressBarOptions fOptions;
  // What the last tick read from the player, painted until the next one.
  TRef<IPlayerControl> fPlayer;
  TRef<IPlaylistItem> fItem;
  TRef<IAudioSource> fSource;
  bool fHookMode = false;
};

}  // namespace tessaron
