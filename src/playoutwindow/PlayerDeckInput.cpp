// How the operator drives a deck: its buttons, clicks on the deck and its
// time, the volume slider, the context menu, the cue editor that opens with
// PFL, and items dragged onto and away from it.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <cmath>
#include <cstdio>

#include "app/InstanceHelpers.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/Clipboard.h"
#include "editors/CueEditor.h"
#include "editors/EditPlaylistItem.h"
#include "gui/GUIHelpers.h"
#include "gui/Peakmeter.h"
#include "playoutwindow/PlayerDeck.h"
#include "gui/PlaylistDropTarget.h"
#include "editors/WaveformDisplay.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {
// The slider's hint: the volume with one decimal, then " dB".
std::string DeckDecibelText(float iDecibel) {
  // Rounding is done on tenths, so -6.26 becomes -62.6, then -63, and shows as "-6.3 dB". A value
  // such as -0.04 rounds to negative zero, which compares equal to 0, and assigning a plain 0
  // drops its sign.
  double value = std::round(double(iDecibel) * 10) / 10;
  if (value == 0) value = 0;  // no "-0.0"
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return std::string(text) + " dB";
}
}  // namespace

// ---- buttons ----

void TBasePlayerForm::UpdateActiveButtons() {
  // Active means lit, not clickable: the lit button tells what the player is doing. A loaded
  // player lights btnStop, a playing one btnStart, a fading one only btnFadeOut of the transport
  // buttons.
  const TPlayerState state = fPlayerControl->GetState();
  const bool pfl = fPlayerControl->GetPFL();
  const TPlayerControlOptions options = fPlayerControl->GetOptions();
  // Without independent PFL, stop and pause go dark while PFL is on, so that btnPFL alone shows
  // the mode.
  const bool independent = options.Contains(poIndependentPFL);
  const bool usable = state != psEmpty && state != psError;
  TPlayerButtons active;
  auto set = [&](TPlayerButton b, bool on) {
    if (on) active.Include(b);
  };
  set(btnStart, state == psPlaying);
  set(btnStop, state == psLoaded && (independent || !pfl));
  set(btnPause, state == psPaused && (independent || !pfl));
  set(btnPFL, pfl);
  set(btnLoop, options.Contains(poLoopAudio) && usable);
  set(btnHook, options.Contains(poHookMode) && usable);
  set(btnFadeOut, state == psFading);
  fActiveButtons = active;
}

// Works out which buttons can be pressed from the player's state and PFL. In psError only btnClose
// stays enabled, so the operator can still clear the player. While playing without independent
// PFL, start, stop, pause and fade-out are enabled, but close, reset and PFL are not. btnPrevious
// and btnNext are never enabled here.
void TBasePlayerForm::UpdateEnabledButtons() {
  const TPlayerState state = fPlayerControl->GetState();
  const bool pfl = fPlayerControl->GetPFL();
  const bool independent = fPlayerControl->GetOptions().Contains(poIndependentPFL);
  const bool usable = state != psEmpty && state != psError;
  // False while PFL shares the player's single transport; the transport buttons then stay disabled
  // until PFL is off.
  const bool free = independent || !pfl;
  TPlayerButtons enabled;
  auto set = [&](TPlayerButton b, bool on) {
    if (on) enabled.Include(b);
  };
  set(btnStart, usable && free);
  set(btnStop, usable && free);
  set(btnPause, usable && free);
  set(btnClose, state != psEmpty && state != psPlaying && state != psFading);
  set(btnPFL, usable && (independent || state == psLoaded || state == psEOF || state == psPaused));
  set(btnLoop, usable);
  set(btnHook, usable);
  set(btnFadeOut, usable && free);
  set(btnReset, state != psEmpty && state != psPlaying && state != psFading && state != psError && free);
  fEnabledButtons = enabled;
}

// Turns a button into a player command, or into a flipped option for btnLoop and btnHook. It does
// not check fEnabledButtons; the mouse path tests the button's own enabled state first.
void TBasePlayerForm::ExecuteButton(TPlayerButton iButton) {
  if (!fPlayerControl) return;
  // Held to the end of the method, so that reading the options and writing them back in toggle
  // happens under one update lock and no other change is lost between the two.
  TUpdateScope update(*fPlayerControl);
  auto toggle = [&](TPlayerControlOption iOption) {
    TPlayerControlOptions options = fPlayerControl->GetOptions();
    if (options.Contains(iOption))
      options.Exclude(iOption);
    else
      options.Include(iOption);
    fPlayerControl->SetOptions(options);
  };
  switch (iButton) {
    case btnStart: fPlayerControl->ExecutePlayerCommand(pcStart); break;
    case btnStop: fPlayerControl->ExecutePlayerCommand(pcStop); break;
    case btnPause: fPlayerControl->ExecutePlayerCommand(pcPause); break;
    case btnClose: fPlayerControl->ExecutePlayerCommand(pcClose); break;
    case btnPFL: fPlayerControl->ExecutePlayerCommand(pcPFLOnOff); break;
    case btnLoop: toggle(poLoopAudio); break;
    case btnHook: toggle(poHookMode); break;
    case btnFadeOut: fPlayerControl->ExecutePlayerCommand(pcFadeOut); break;
    case btnPrevious: fPlayerControl->ExecutePlayerCommand(pcPrevious); break;
    case btnNext: fPlayerControl->ExecutePlayerCommand(pcNext); break;
    case btnReset: fPlayerControl->ExecutePlayerCommand(pcReset); break;
  }
}

void TBasePlayerForm::PaintButton(TALGraphicButton* iButton) {
  // The "tag" property holds the button's TPlayerButton number, which is also its index in
  // fButtonSkin; the 11 below is the size of that array.
  const int tag = iButton->property("tag").toInt();
  if (tag < 0 || tag >= 11) return;
  fButtonSkin[size_t(tag)]->HandleGraphicButton(*iButton, fActiveButtons.Contains(TPlayerButton(tag)),
                                                 fEnabledButtonImages, fDisabledButtonImages);
}

// ---- the mouse ----

void TBasePlayerForm::SurfaceMouseDown(const QPoint& iStatusPos, bool iOnStatus, Qt::KeyboardModifiers iModifiers,
                                       bool iDouble) {
  // Shift swaps the meaning of a click when the deck has a click command: a plain click runs the
  // command, while Shift+click on the time changes the time display.
  const bool shift = iModifiers.testFlag(Qt::ShiftModifier);
  if (iOnStatus) {
    // The unset rectangle is not empty: with both corners at (-1, -1) it is one pixel wide and
    // contains that very point. Without this test, a press carrying (-1, -1) would count as a
    // click on the time.
    const bool timePainted = fTimeRect != QRect(QPoint(-1, -1), QPoint(-1, -1));
    fTimeClicked =
        (fTimeLabelPress || (timePainted && fTimeRect.contains(iStatusPos))) && (fClickCommand == pcNone || shift);
    if (fTimeClicked) {
      // Qt delivers a double click after an ordinary first press, so the mode has already moved
      // one step. From dmRemain the first press gives dmElapsed and the double click then sets
      // dmBacktime. The next single click leaves dmBacktime through the default case, back to
      // dmRemain.
      if (iDouble) {
        fDisplayMode = dmBacktime;
      } else {
        switch (fDisplayMode) {
          case dmRemain: fDisplayMode = dmElapsed; break;
          case dmElapsed: fDisplayMode = dmBoth; break;
          default: fDisplayMode = dmRemain; break;
        }
      }
      UpdateDisplay();
      pbStatus->update();
      return;
    }
  }
  // Reached only when the press did not change the time display. A click that runs a command
  // returns before a drag can be prepared, so with a click command the item is dragged away with
  // Shift held.
  if (fClickCommand != pcNone && !shift) {
    TUpdateScope update(*fPlayerControl);
    fPlayerControl->ExecutePlayerCommand(fClickCommand);
    return;
  }
  // A drag of the deck's item starts once the mouse has moved far enough.
  if (fOptions.Contains(poDragging) && fPlayerControl->GetItem()) fDragStart = QCursor::pos();
}

// Returning true ends the event here; returning false lets the watched widget handle it as usual.
bool TBasePlayerForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  // The deck's displays paint many times a second through this filter: all
  // but the events handled below pass on at once.
  switch (iEvent->type()) {
    case QEvent::Resize:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: break;
    default: return false;
  }
  auto* widget = qobject_cast<QWidget*>(iObject);
  if (!widget) return false;
  // The inner displays follow the panels an XML layout sizes.
  if (iEvent->type() == QEvent::Resize) {
    if (widget == pnlPeakmeter && fPeakmeter) fPeakmeter->setGeometry(pnlPeakmeter->rect());
    if (widget == pnlWaveform && fWaveformDisplay) fWaveformDisplay->setGeometry(pnlWaveform->rect());
  }
  // The deck's buttons act on the mouse-down, before the release.
  if (auto* button = dynamic_cast<TALGraphicButton*>(widget)) {
    // Qt sends the second press of a quick pair as a double click, so both types must count or
    // every other fast click would be lost.
    if ((iEvent->type() == QEvent::MouseButtonPress || iEvent->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(iEvent)->button() == Qt::LeftButton) {
      // A disabled button does nothing, but its press is still consumed and never counts as a
      // click on the deck's surface.
      if (button->isEnabled()) ExecuteButton(TPlayerButton(button->property("tag").toInt()));
      return true;
    }
    return false;
  }
  if (widget == fWaveformDisplay && iEvent->type() == QEvent::MouseButtonPress) {
    // The waveform handles its own mouse unless it is read-only and not for navigation.
    if (!(fWaveformOptions.Contains(woReadOnly) && !fWaveformOptions.Contains(woMouseNavigation))) return false;
  }
  switch (iEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* event = static_cast<QMouseEvent*>(iEvent);
      // Other mouse buttons pass on untouched; the context menu has its own event.
      if (event->button() != Qt::LeftButton) return false;
      const bool onStatus = widget == pbStatus || widget == lblTime;
      // A press on the time label is given the centre of the painted time, so it hits fTimeRect
      // whenever there is one. Presses elsewhere on the deck get a point outside the status box.
      const QPoint statusPos = widget == pbStatus ? event->position().toPoint()
                                                  : (widget == lblTime ? fTimeRect.center() : QPoint(-1, -1));
      // The time label an XML layout placed is the time, wherever it stands.
      fTimeLabelPress = widget == lblTime && fHasXMLLayout;
      // fTimeLabelPress is an extra argument to this call in the form of a member. It must be
      // cleared right after, or the next press anywhere on the status box would count as one on
      // the time.
      SurfaceMouseDown(statusPos, onStatus, event->modifiers(), iEvent->type() == QEvent::MouseButtonDblClick);
      fTimeLabelPress = false;
      // SurfaceMouseDown prepared the drag with the cursor's present position; the event's own
      // position is where the press really happened, so the distance is measured from there.
      if (fDragStart.x() >= 0) fDragStart = event->globalPosition().toPoint();
      return true;
    }
    case QEvent::MouseMove: {
      auto* event = static_cast<QMouseEvent*>(iEvent);
      if (fDragStart.x() < 0 || !(event->buttons() & Qt::LeftButton)) return false;
      // The distance is the sum of both axes: with a drag distance of 10, moving 4 across and 5
      // down gives 9 and still waits, while 6 and 4 start the drag.
      if ((event->globalPosition().toPoint() - fDragStart).manhattanLength() < QApplication::startDragDistance())
        return true;
      // Cleared before exec(), which runs its own event loop: a further mouse move handled in
      // there must not start a second drag.
      fDragStart = QPoint(-1, -1);
      TRef<IPersistentList> data = fDragPanel->GetDragData(IPlaylist::IID);
      // The drag panel is the source, so a receiving deck can ask it for the playlist, and this
      // deck recognises its own item and refuses it.
      auto* drag = new QDrag(fDragPanel);
      drag->setMimeData(CreateListMimeData(data));
      drag->exec(Qt::CopyAction | Qt::LinkAction);
      drag->deleteLater();
      return true;
    }
    case QEvent::MouseButtonRelease: fDragStart = QPoint(-1, -1); return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      if (widget != pnlMain) return false;
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
      auto* event = static_cast<QDragMoveEvent*>(iEvent);
      // Only the program's own drags are taken here; the rest goes on to
      // the window's drop target.
      if (!dynamic_cast<IPersistentListDragSource*>(event->source())) {
        event->ignore();
        return false;
      }
      if (CanDropFrom(event->source()))
        event->acceptProposedAction();
      else
        event->ignore();
      return true;
    }
    case QEvent::Drop: {
      if (widget != pnlMain) return false;
      auto* event = static_cast<QDropEvent*>(iEvent);
      // For a drag from another program source() is null, and the cast then gives null too.
      if (!dynamic_cast<IPersistentListDragSource*>(event->source())) {
        event->ignore();
        return false;
      }
      if (DropFrom(event->source(), event->modifiers())) event->acceptProposedAction();
      return true;
    }
    default: return false;
  }
}

void TBasePlayerForm::contextMenuEvent(QContextMenuEvent* iEvent) {
  // popup() returns at once instead of waiting for a choice, so the deck goes on updating while
  // the menu is open.
  mnuPopup->popup(iEvent->globalPos());
  iEvent->accept();
}

// ---- the volume ----

void TBasePlayerForm::VolumeSliderChanged(int iPosition) {
  // The slider counts downwards and the fader upwards: position 0 is fader 1.0, position 25 is
  // 0.75 and position 100 is 0.0.
  const float decibel = FaderPositionToDecibel(0, 1.0f - float(iPosition) / 100.0f);
  if (fPlayerControl) fPlayerControl->SetVolume(decibel);
  tbVolume->setToolTip(QStr(DeckDecibelText(decibel)));
  ShowVolumeHint();
}

void TBasePlayerForm::SetVolumeDisplay(float iDecibel) {
  // The inverse of VolumeSliderChanged: fader 0.75 gives position 25. The product is rounded
  // rather than cut, so 74.6 counts as 75.
  const int position = 100 - int(std::lround(DecibelToFaderPosition(0, iDecibel) * 100));
  // setValue() emits its change signal before it returns. The flag is up for just that time and
  // marks the change as the program's own, not the operator's.
  fSettingVolume = true;
  tbVolume->setValue(position);
  fSettingVolume = false;
  // Uses the given volume, not the slider's whole step, so the hint stays exact.
  tbVolume->setToolTip(QStr(DeckDecibelText(iDecibel)));
}

void TBasePlayerForm::ShowVolumeHint() {
  if (tbVolume->isVisible()) QToolTip::showText(QCursor::pos(), tbVolume->toolTip(), tbVolume);
}

// ---- the context menu ----

void TBasePlayerForm::UpdatePopupMenu() {
  const bool hasItem = fPlayerControl && fPlayerControl->GetItem();
  miPFL->setEnabled(hasItem);
  miProperties->setEnabled(hasItem);
}

void TBasePlayerForm::OpenProperties() {
  TRef<IPlaylistItem> item = fPlayerControl ? fPlayerControl->GetItem() : TRef<IPlaylistItem>();
  if (!item) return;
  TEditPlaylistItemForm* dialog =
      TEditPlaylistItemForm::Create(nullptr, false, false, false, omDefault, {}, item, fInstance);
  // show() does not wait and no pointer is kept, so the dialog has to delete itself when closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

void TBasePlayerForm::OpenPFLDialog() {
  TRef<IPlaylistItem> item;
  bool playing = false;
  if (fPlayerControl) {
    // State and item are read under one lock so that they belong together; the lock is released
    // before the dialog opens.
    TReadScope read(*fPlayerControl);
    item = fPlayerControl->GetItem();
    playing = fPlayerControl->GetState() == psPlaying;
  }
  if (item) ExecuteEditPlaylistItemDialog(this, fInstance, item, playing, {});
}

// ---- the PFL cue editor ----

void TBasePlayerForm::PlayerPFLChanged(bool iOn) {
  // PFL going off closes the editor and keeps its height. PFL going on opens one only if the
  // option is set and none is open yet, so a repeated message does no harm.
  if (!iOn) {
    CloseCueEditor(true);
    return;
  }
  if (!fOptions.Contains(poCueEditor) || fCueEditor) return;
  TRef<IPlaylistItem> item;
  TRef<ISourceControl> control;
  {
    TReadScope read(*fPlayerControl);
    // PFL is asked again under the lock, since it may have gone off after the message was sent.
    // The item then stays null and no editor opens.
    if (fPlayerControl->GetPFL()) {
      TRef<IPlaylistItem> held = fPlayerControl->GetItem();
      if (held && held->IsCueable()) {
        item = held;
        control = fPlayerControl->GetPFLSourceControl();
      }
    }
  }
  if (!item) return;
  // The highest class priority wins; of equal ones the first stays, since only a greater value
  // replaces it. Priorities 5, 8, 8 pick the second adapter.
  TRef<IInstanceFormAdapter> best;
  for (const TRef<IInstanceFormAdapter>& adapter : GetFormAdapters(fInstance, ICueEditor::IID))
    if (!best || adapter->GetClassPriority() > best->GetClassPriority()) best = adapter;
  if (!best) return;
  auto* editor = dynamic_cast<TBaseCueEditorForm*>(best->CreateForm(this, fInstance));
  if (!editor) return;
  fCueEditor = editor;
  editor->SetBaseCaption(Translate("PFL") + " " + StdStr(editor->windowTitle()));
  editor->setWindowTitle(QStr("PFL " + StdStr(editor->windowTitle())));
  editor->SetItem(item);
  editor->SetExportButtons(fOptions.Contains(poPFLSaveButtons));
  editor->SetSourceControl(control);
  // Makes the editor a window of its own although the deck is its parent. Changing window flags
  // hides a widget, so show() has to come after this.
  editor->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    editor->resize(editor->width(), config->ReadInteger("preferences", "CueEditor", "Height", editor->height()));
  // Closing the editor switches PFL off.
  editor->installEventFilter(new TCueEditorCloseWatch(this, editor));
  editor->show();
}

void TBasePlayerForm::CloseCueEditor(bool iSaveHeight) {
  if (!fCueEditor) return;
  TBaseCueEditorForm* editor = fCueEditor;
  // Cleared before anything else, so that the close watch no longer finds an editor to act for and
  // a new PFL start can open a fresh one while this one waits for deletion.
  fCueEditor = nullptr;
  if (iSaveHeight && fInstance)
    if (TRef<IConfiguration> config = fInstance->GetConfig())
      config->WriteInteger("preferences", "CueEditor", "Height", editor->height());
  editor->hide();
  // Deletion waits for the event loop, so an event the editor is still handling can finish.
  editor->deleteLater();
}

bool TCueEditorCloseWatch::eventFilter(QObject*, QEvent* iEvent) {
  // Only switches PFL off; the deck lets go of the editor when that change comes back through
  // PlayerPFLChanged. An editor the deck has already let go of leaves PFL alone.
  if (iEvent->type() == QEvent::Close && fDeck && fDeck->GetPlayerControl() && fDeck->CueEditor())
    fDeck->GetPlayerControl()->SetPFL(false);
  return false;
}

// ---- drops ----

void TBasePlayerForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  // Qt sends a show event each time the deck reappears; a second pass would register another drop
  // target.
  if (!fFirstShow) return;
  fFirstShow = false;
  // Drops from other programs, registered once for the deck's life.
  fDropTarget = new TPlaylistDropTarget(fInstance, this);
  fDropTarget->OnCanDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylistItem>& iItem, bool& ioAccept) {
    ioAccept = false;
    if (fPlayerControl) fPlayerControl->CanOpen(iItem, ioAccept);
  };
  fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylistItem>& iItem) { LoadItem(iItem); };
}

bool TBasePlayerForm::CanDropFrom(QObject* iSource) {
  // A deck takes no drop from itself, so its own item cannot be reloaded by a short drag.
  if (!iSource || iSource == this || iSource == fDragPanel) return false;
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  if (!source || !source->HasDragData(IPlaylist::IID)) return false;
  TRef<IPlaylist> playlist = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
  // The drag panel of an empty deck offers an empty playlist, which ends here. Otherwise the first
  // item alone decides, and accept starts as false so that silence from the player means no.
  if (!playlist || playlist->GetCount() == 0) return false;
  bool accept = false;
  fPlayerControl->CanOpen(playlist->GetItem(0), accept);
  return accept;
}

// Repeats the checks on the source because it can be called without CanDropFrom. True means the
// items were handed to LoadDroppedItems, not that they were loaded.
bool TBasePlayerForm::DropFrom(QObject* iSource, Qt::KeyboardModifiers iModifiers) {
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  if (!source || iSource == fDragPanel || !source->HasDragData(IPlaylist::IID)) return false;
  TRef<IPlaylist> playlist = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
  if (!playlist || playlist->GetCount() == 0) return false;
  LoadDroppedItems(playlist, iModifiers);
  return true;
}

namespace {
// Why a file item, or a file in a container, cannot play; empty when all
// can.  Streams are left to the player: opening one here would hold the
// GUI thread while it connects.
std::string DeckFileCheck(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return {};
  if (iItem->IsFile()) return iItem->ErrorCheck();
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem);
  if (!container) return {};
  // The entries are copied under the playlist's read lock and checked after it is released,
  // because checking files can take time.
  std::vector<TRef<IPlaylistItem>> entries;
  if (TRef<IPlaylist> playlist = container->GetPlaylist()) {
    TReadScope<IBaseList> read(playlist.get());
    for (int32_t i = 0; i < playlist->GetCount(); ++i) entries.push_back(playlist->GetItem(i));
  }
  // Containers inside containers are followed by recursion, and the first error found ends the
  // search.
  for (const TRef<IPlaylistItem>& entry : entries)
    if (std::string error = DeckFileCheck(entry); !error.empty()) return error;
  return {};
}
}  // namespace

bool TBasePlayerForm::LoadItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem || !fPlayerControl) return false;
  // An item whose file is missing or holds no audio is refused before the
  // player or its playlist sees it: the player keeps what it had and stays
  // usable.
  std::string error = DeckFileCheck(iItem);
  if (error.empty()) {
    // The check above cannot foresee every failure; an exception from Open becomes the same kind
    // of error text as a refused file.
    try {
      fPlayerControl->Open(iItem, {});
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (error.empty()) return true;
  ShowLoadError(error);
  return false;
}

void TBasePlayerForm::ShowLoadError(const std::string& iError) {
  fLoadError = FormatMessageText(Translate("Error loading player: %s"), {iError});
  {
    // State and item are remembered together, so that a later change of either can be noticed and
    // the error dropped. The item is kept as a bare address for comparison and must not be used to
    // reach it.
    TReadScope read(*fPlayerControl);
    fLoadErrorState = fPlayerControl->GetState();
    fLoadErrorItem = fPlayerControl->GetItem().get();
  }
  if (fInstance)
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->SystemLog(lcError, fLoadError);
  // Called after the read lock is released, since UpdateDisplay takes it itself.
  UpdateDisplay();
}

}  // namespace tessaron
