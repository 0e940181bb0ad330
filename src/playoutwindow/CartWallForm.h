// The cartwall window: the carts of the cartwall control as a grid of cart
// buttons (player decks, one per cart), a toolbar for cart sets and the
// wall's PFL mode, and the favourite cart sets as a drop-down, tabs or
// buttons.  It lives either as a window of its own or embedded in the main
// window, which sizes it with ResizeHorizontally and ResizeVertically and
// loads the default set at start.
//
// Everything runs in the GUI thread; the wall's, the carts' and the remote
// controller's messages arrive through the forms' GUI-thread queues.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "playoutwindow/PlayerDeck.h"
#include "interfaces/Cartwall.h"
#include "interfaces/GUITypes.h"

class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QTimer;
class QToolBar;
class QToolButton;

namespace tessaron {

class TEditCartStackForm;

// One cart: the deck base with the cart's defaults and skin sections, its
// PFL-mode colour, the stack position and trigger mark in the status text,
// Previous/Next while the stack holds more than one entry, the trigger and
// stack entries of the context menu, and drops that replace the stack.
class TCartPlayerForm : public TBasePlayerForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCartPlayerForm, .ID = "CartPlayer", .Description = "Cart player");
  TCartPlayerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TCartPlayerForm() override;

  // The button of cart iCart, built; iCartCount: the wall's cart count.
  static TCartPlayerForm* Create(QWidget* iOwner, const TRef<ICartPlayerControl>& iCart, int32_t iCartCount,
                                 const TRef<IInstanceData>& iInstance);

  const TRef<ICartPlayerControl>& GetCartPlayerControl() const noexcept { return fCartPlayerControl; }
  TColor GetPFLModeColor() const noexcept { return fPFLModeColor; }
  TEditCartStackForm* EditForm() const noexcept { return fEditForm; }
  void UpdatePopupMenu() override;
  // Shows or hides the stack editor.
  void ToggleStackEditor();
  // "Open Files...": the chosen file replaces the stack.
  void OpenFiles();

  QAction* OpenFilesMenuItem() const noexcept { return miOpenFiles; }
  QAction* CloseMenuItem() const noexcept { return miClose; }
  QAction* EditStackMenuItem() const noexcept { return miEditStack; }
  QMenu* TriggerMenu() const noexcept { return miTriggers; }
  QMenu* StartTriggerMenu() const noexcept { return miStartTrigger; }
  QMenu* StopTriggerMenu() const noexcept { return miStopTrigger; }
  QMenu* FadeTriggerMenu() const noexcept { return miFadeTrigger; }

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  void ApplySkin() override;
  void UpdateEnabledButtons() override;
  void LoadDroppedItems(const TRef<IPlaylist>& iPlaylist, Qt::KeyboardModifiers iModifiers) override;
  TColor ComputePanelColor(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem) override;
  std::string ComputeStatusText(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem) override;

 private:
  void FillTriggerMenu(QMenu* iMenu, const char* iWord, bool (ICartPlayerControl::*iGet)(int32_t),
                       void (ICartPlayerControl::*iSet)(int32_t, bool));

  TRef<ICartPlayerControl> fCartPlayerControl;
  TColor fPFLModeColor = 0x00FFFF;
  TEditCartStackForm* fEditForm = nullptr;
  int32_t fCartPlayerCount = 0;
  QAction* miOpenFiles = nullptr;
  QAction* miClose = nullptr;
  QAction* miEditStack = nullptr;
  QAction* miCartSeparator = nullptr;
  QMenu* miTriggers = nullptr;
  QMenu* miStartTrigger = nullptr;
  QMenu* miStopTrigger = nullptr;
  QMenu* miFadeTrigger = nullptr;
};

// The favourites as a row of tabs: one or none selected.
class TCartFavoriteTabs : public QWidget {
 public:
  explicit TCartFavoriteTabs(QWidget* iParent);
  void SetTabs(const std::vector<std::string>& iCaptions);
  int Count() const noexcept { return int(fTabs.size()); }
  int TabIndex() const noexcept { return fIndex; }
  // -1: none selected.  Calls OnChange when the selection changes.
  void SetTabIndex(int iIndex);
  QToolButton* Tab(int i) const { return fTabs[size_t(i)]; }
  std::function<void(int)> OnChange;

 private:
  std::vector<QToolButton*> fTabs;
  int fIndex = -1;
};

class TCartWallForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCartWallForm, .ID = "CartWall", .Description = "Cartwall");
  TCartWallForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TCartWallForm() override;

  // The window of iCartwallControl: top-level with iStandalone, else a
  // widget for the main window to embed.
  static TCartWallForm* Create(QWidget* iOwner, bool iStandalone, const TRef<ICartWallControl>& iCartwallControl,
                               const TRef<IInstanceData>& iInstance);

  // Reads a cart set file into the wall; the error of a set that does not
  // read reaches the caller, and the wall keeps what it had.
  void LoadSet(const std::string& iFilename);
  // The set named by "DefaultSet" (main category, section "Cartwall"), at
  // start: a set that does not read is written to the system log, and the
  // wall stays as it is.
  void LoadDefaultSet();
  // Client width: 250 pixels per column, plus the favourites buttons.
  void ResizeHorizontally();
  // Client height: the carts' rows at the first button's optimal height,
  // the gaps between them, plus the toolbar and the tabs when shown.
  void ResizeVertically();

  // "Load set", "Save set" (file dialogs) and "Close all".
  void LoadSetWithDialog();
  void SaveSetWithDialog();
  void CloseAll();
  // One text command of an "EXECUTE" message.
  void ExecuteCommand(const std::string& iCommand);
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

  bool GetStandalone() const noexcept { return fStandalone; }
  const TRef<ICartWallControl>& GetCartWallControl() const noexcept { return fCartWallControl; }
  TCartwallOptions GetOptions() const noexcept { return fOptions; }
  int PlayerCount() const noexcept { return int(fPlayer.size()); }
  TCartPlayerForm* Player(int i) const { return fPlayer[size_t(i)]; }
  int GetSpacing() const noexcept { return fSpacing; }
  const std::vector<std::string>& Favorites() const noexcept { return fFavorites; }
  // The selected favourite (-1: none).
  int FavoriteIndex() const;
  void SelectFavorite(int iIndex);

  QWidget* TopPanel() const noexcept { return pnlTop; }
  QComboBox* FavoritesDropDown() const noexcept { return cbFavorites; }
  QWidget* FavoritesButtons() const noexcept { return bgFavorites; }
  TCartFavoriteTabs* FavoritesTabs() const noexcept { return tsFavorites; }
  QWidget* PlayersPanel() const noexcept { return gpPlayers; }
  QToolBar* ToolBar() const noexcept { return tbMain; }
  QAction* LoadAction() const noexcept { return tbLoad; }
  QAction* SaveAction() const noexcept { return tbSave; }
  QAction* ClearAction() const noexcept { return tbClear; }
  QAction* PFLAction() const noexcept { return tbPFL; }

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  void showEvent(QShowEvent* iEvent) override;
  void hideEvent(QHideEvent* iEvent) override;

 private:
  void BuildGrid();
  // One pass of the wall's timer: every shown meter, and every other pass
  // every cart button.
  void TickCarts();
  void ReadFavorites();
  void FavoriteTabChanged(int iIndex);
  void Broadcast(const char* iMessage);
  void SetVisibility(bool iVisible);

  bool fStandalone = false;
  TRef<ICartWallControl> fCartWallControl;
  std::vector<TCartPlayerForm*> fPlayer;
  int fSpacing = 1;
  TColor fPFLModeColor = 0x0000FF;
  std::vector<std::string> fFavorites;
  TCartwallOptions fOptions;
  TRef<IObservable> fObservedWall;
  TRef<IObservable> fObservedRemoteController;

  QWidget* pnlTop = nullptr;
  QComboBox* cbFavorites = nullptr;
  QWidget* Splitter1 = nullptr;
  QToolBar* tbMain = nullptr;
  QAction* tbLoad = nullptr;
  QAction* tbSave = nullptr;
  QAction* tbClear = nullptr;
  QAction* tbPFL = nullptr;
  QWidget* bgFavorites = nullptr;
  std::vector<QPushButton*> fFavoriteButtons;
  QWidget* Panel1 = nullptr;
  QWidget* gpPlayers = nullptr;
  TCartFavoriteTabs* tsFavorites = nullptr;
  QTimer* timTick = nullptr;
  uint32_t fTickCount = 0;
  // The ticks since a cart last sounded.
  int fQuietTicks = 0;
};

class IEngine;
class TLiquidCartwallForm;

// What the main window does with the cartwall: the wall's window when the
// engine has a cartwall (a window of its own when "OwnWindow" of "gui" /
// "Cartwall" is on, then on top with cwwoAlwaysOnTop; else a borderless
// part for the host to place), the default set and the first visibility at
// the first show, the toolbar's show/hide, and the liquid cartwall window,
// made on the first request when a liquid cartwall module is loaded.
class TCartWallHost {
 public:
  TCartWallHost(QWidget* iMainWindow, const TRef<IEngine>& iEngine, const TRef<IInstanceData>& iInstance);
  ~TCartWallHost();

  // Nil when the engine has no cartwall.
  TCartWallForm* Form() const noexcept { return fForm; }
  bool Standalone() const noexcept { return fStandalone; }
  // The default set; an own window maximised on its monitor ("Monitor",
  // counted from 1, one beyond the monitors there are takes the last), else
  // sized to its carts and put where it was left; the visibility the
  // options give at start.
  void FirstShow();
  void ToggleVisible();
  // Whether the main window's Cartwall button shows: a window of its own
  // always has one, an embedded wall with cweoAlwaysShowButton.
  bool ShowsToolbarButton() const noexcept;
  // With a liquid cartwall module loaded, iCartwallAction gets a menu whose
  // "Liquid Cartwall" entry toggles the liquid cartwall window.
  void AddLiquidCartwallEntry(QAction* iCartwallAction);
  // The own window's bounds, kept for the next start with
  // cwwoRememberPosition; called when the host goes.
  void SavePosition();
  // Creates the liquid cartwall window on the first call (with a page
  // holding cart 1's item) and toggles it on every further one; false when
  // no liquid cartwall module is loaded.
  bool ToggleLiquidCartwall();
  TLiquidCartwallForm* LiquidCartwall() const noexcept { return fLiquidForm; }

 private:
  TRef<IInstanceData> fInstance;
  TRef<IEngine> fEngine;
  TCartWallForm* fForm = nullptr;
  TLiquidCartwallForm* fLiquidForm = nullptr;
  QMenu* fLiquidMenu = nullptr;
  bool fStandalone = false;
  TCartwallWindowOptions fWindowOptions;
  TCartwallEmbeddedOptions fEmbeddedOptions;
};

}  // namespace tessaron
