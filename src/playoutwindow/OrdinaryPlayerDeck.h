// The deck of one player of a playlist: the base deck with the defaults and
// skin sections of playlist decks ("Player", "PlaylistPlayer",
// "Player<p>_<n>"), buttons that rest while its playlist runs in
// automation, dropped items loaded into the player (several as one
// container), the context menu's run-time option menus, and the player's
// "PLAYER <p>-<n> ..." words of the window (EXTRAPFL, GUIOPTION,
// PROGRESSBAR).  GUI thread only.
#pragma once

#include "playoutwindow/PlayerDeck.h"
#include "interfaces/Engine.h"

namespace tessaron {

class TOrdinaryPlayerForm : public TBasePlayerForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOrdinaryPlayerForm, .ID = "OrdinaryPlayer", .Description = "Player");
  TOrdinaryPlayerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TOrdinaryPlayerForm() override;

  // The deck of player iPlayerControl of playlist iPlaybackControl, built.
  static TOrdinaryPlayerForm* Create(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                                     const TRef<IPlayerControl>& iPlayerControl, const TRef<IInstanceData>& iInstance);

  const TRef<IPlaybackControl>& GetPlaybackControl() const noexcept { return fPlaybackControl; }
  bool CanDropFrom(QObject* iSource) override;
  void UpdatePopupMenu() override;
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // One remote command (the text of an "EXECUTE" message).
  void ExecuteCommand(const std::string& iCommand);

  // The option menus of the deck's menu (made when first asked for).
  QMenu* PlayerControlOptionsMenu() { FillMenus(); return miPlayerControlOptions; }
  QMenu* PlayerOptionsMenu() { FillMenus(); return miPlayerOptions; }
  QMenu* ProgressBarOptionsMenu() { FillMenus(); return miProgressBarOptions; }
  QMenu* WaveformOptionsMenu() { FillMenus(); return miWaveformOptions; }
  QMenu* PeakmeterOptionsMenu() { FillMenus(); return miPeakmeterOptions; }
  QMenu* ItemTypesMenu() { FillMenus(); return miItemTypes; }

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  void ApplySkin() override;
  void UpdateEnabledButtons() override;
  std::string DisabledReason(TPlayerButton iButton) const override;
  void LoadDroppedItems(const TRef<IPlaylist>& iPlaylist, Qt::KeyboardModifiers iModifiers) override;

 private:
  // Makes the option menus, once.
  void FillMenus();

  TRef<IPlaybackControl> fPlaybackControl;
  TRef<IObservable> fObservedPlaylist;
  QMenu* miPlayerControlOptions = nullptr;
  QMenu* miPlayerOptions = nullptr;
  QMenu* miProgressBarOptions = nullptr;
  QMenu* miWaveformOptions = nullptr;
  QMenu* miPeakmeterOptions = nullptr;
  QMenu* miItemTypes = nullptr;
  QAction* miSeparator3 = nullptr;
};

}  // namespace tessaron
