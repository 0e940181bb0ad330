// The playlist window: the grid of one playback control with a control bar
// above (or below) it and an edit bar for the one selected entry.
//
// The control bar switches between assist and automation mode (one
// toggling button or two separate ones), starts, stops and skips the
// automation, shows the next scheduled event and the playlist's end (end
// time, remaining time or total duration in turns), hides played entries,
// shows the edit bar and moves the selected entry.  The edit bar writes
// each change of timing, fixed time, comment, end type and duration back
// to the entry at once; the entry's own change message reloads it.
//
// The window follows the playlist through its GUI-thread queue; a 500 ms
// timer repaints only the flashing Auto button and the footer's duration
// button, so the remaining time counts down.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "gui/ButtonSkin.h"
#include "interfaces/Engine.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Playout.h"

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTimeEdit;
class QTimer;

namespace tessaron {

class TGUIMessageQueue;
class TPlaybackTreeView;
class TPngImageList;
class TWaveformDisplay;
class IBaseMessage;

TESSARON_ENUM(TControlBarButton, "cbb", cbbAssistAuto, cbbAssist, cbbAuto, cbbStop, cbbPlay, cbbNext, cbbEvent,
              cbbEndTime, cbbHidePlayedItems, cbbEditBar, cbbMoveUp, cbbMoveDown, cbbEditTiming,
              cbbEditHourlyFixTime, cbbEditMoveUp, cbbEditMoveDown);

enum TDurationButtonType { dbtEndTime, dbtRemainingTime, dbtTotalTime };

class TPlaybackForm : public QWidget {
 public:
  static constexpr int ButtonCount = 16;

  TPlaybackForm(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                const TRef<IInstanceData>& iInstance);
  ~TPlaybackForm() override;

  TPlaybackTreeView* TreeView() const noexcept { return fTreeView; }
  const TRef<IPlaybackControl>& GetPlaybackControl() const noexcept { return fPlaybackControl; }
  // Raised when the grid asks for the mix editor (passed on unchanged).
  std::function<void(const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint)> OnMixEditor;

  // The window's parts, for the main window and tests.
  TALGraphicButton* Button(TControlBarButton iButton) const { return fButtons[iButton]; }
  TALButtonSkin& ButtonSkin(TControlBarButton iButton) { return *fButtonSkin[iButton]; }
  QWidget* ControlBar() const noexcept { return pnlControlBar; }
  QWidget* EditBar() const noexcept { return pnlEditBar; }
  QWidget* WaveformPanel() const noexcept { return pnlWaveform; }
  TWaveformDisplay* WaveformDisplay() const noexcept { return fWaveformDisplay; }
  QTimeEdit* FixTimeEdit() const noexcept { return dtpEditFixTime; }
  QTimeEdit* DurationEdit() const noexcept { return dtpEditDuration; }
  QPlainTextEdit* CommentEdit() const noexcept { return memEditComment; }
  QLineEdit* EndTypeEdit() const noexcept { return edEditEndType; }
  QMenu* TimingMenu() const noexcept { return mnuEditTiming; }
  TControlBarOptions GetControlBarOptions() const noexcept { return fControlBarOptions; }
  TDurationButtonType GetDurationButtonType() const noexcept { return fDurationButtonType; }
  const TRef<IPlaylistItem>& GetEditItem() const noexcept { return fEditItem; }
  const TRef<IPlaylistItem>& GetMoveItem() const noexcept { return fMoveItem; }
  // Whether a button is painted in its skin's active state now.
  bool IsButtonLit(TControlBarButton iButton);

  void UpdateControlBar();
  void UpdateDurationButton();
  void UpdateEventButton();
  void UpdateSelection();
  // What the 500 ms timer does.
  void TimerTick();

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void BuildControls();
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  void ButtonClicked(TControlBarButton iButton);
  void RepaintButtons();
  void SetEditItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata,
                   const TRef<IBaseList>& iParent);
  void LoadEditBar();
  // Each writes its field to the edit item when it differs.
  void CommitFixTime();
  void CommitDuration();
  void CommitEndType();
  void CommitComment();
  void EnableMoveButtons(TALGraphicButton* iUp, TALGraphicButton* iDown, const TRef<IPlaylistItem>& iItem,
                         const TRef<IBaseList>& iParent);
  void MoveItem(int iDelta);
  bool InThisPlaylist(const TRef<IBaseList>& iParent) const;
  void SetEditTiming(TTiming iTiming);

  TRef<IInstanceData> fInstance;
  TRef<IPlaybackControl> fPlaybackControl;
  TRef<IEventList> fEventList;
  TPlaybackTreeView* fTreeView = nullptr;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  std::array<TALGraphicButton*, ButtonCount> fButtons{};
  std::array<std::unique_ptr<TALButtonSkin>, ButtonCount> fButtonSkin;
  TControlBarOptions fControlBarOptions;
  TRef<IPlaylistItem> fEditItem;
  TRef<IPlaylistItemMetadata> fEditMetadata;
  TRef<IBaseList> fEditItemParent;
  TRef<IPlaylistItem> fMoveItem;
  TRef<IBaseList> fMoveItemParent;
  TRef<IInterface> fGCModule;
  TWaveformDisplay* fWaveformDisplay = nullptr;
  Qt::KeyboardModifiers fLastShiftState;
  TDurationButtonType fDurationButtonType = dbtEndTime;
  // Set while the edit bar is filled from the item (no write-back then).
  bool fLoadingEditBar = false;
  bool fAskingFixTime = false;
  // The edit bar was set once (the first, empty setting disables its fields).
  bool fEditBarSet = false;
  std::unique_ptr<TPngImageList> fTimingImages;

  QWidget* pnlControlBar = nullptr;
  QWidget* pnlMain = nullptr;
  QWidget* pnlEditBar = nullptr;
  QWidget* pnlWaveform = nullptr;
  QWidget* pnlMoveUpDown = nullptr;
  QTimeEdit* dtpEditFixTime = nullptr;
  QTimeEdit* dtpEditDuration = nullptr;
  QLineEdit* edEditEndType = nullptr;
  QPlainTextEdit* memEditComment = nullptr;
  QMenu* mnuEditTiming = nullptr;
  QTimer* timTimer = nullptr;
  // The light the automation button was last painted with.
  bool fAutoButtonPaintedLit = false;
};

}  // namespace tessaron
