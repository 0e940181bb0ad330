/*
 * Specialises the base player form for one player of a playlist. Create stores the two controls in
 * the form, and FormCreate derives the configuration section from their indexes, sets the default
 * options and starts observing the playlist. What the playlist reports comes back through
 * ProcessMessage, which refreshes the deck or passes a remote command on to ExecuteCommand. The
 * context menu and the remote commands change the same option sets, so the menu's ticks are read
 * from those sets each time it is updated.
 */
#include "playoutwindow/OrdinaryPlayerDeck.h"

#include <QAction>
#include <QMenu>

#include "app/InstanceHelpers.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/OptionSwitch.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "editors/EditPlaylistItem.h"
#include "gui/GUIHelpers.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

// Checkable entries, one per member of iFilter, in member order; the tag
// (the action's data) is the ordinal.
template <class T>
QMenu* OrdinaryDeckSubMenu(QMenu* iParent, const std::string& iCaption, std::initializer_list<T> iSkip,
                           const std::function<void(T)>& iOnClick) {
  auto* menu = new QMenu(QStr(Translate(iCaption)), iParent);
  for (int i = 0; i < int(TEnumTraits<T>::Count); ++i) {
    const T value = T(i);
    // A skipped member leaves a gap, so from there on an action's position in the menu is no
    // longer its ordinal; this is why the ordinal is stored with the action.
    if (std::find(iSkip.begin(), iSkip.end(), value) != iSkip.end()) continue;
    QAction* action = menu->addAction(QStr(TEnum<T>::ToCaption(value)));
    action->setCheckable(true);
    action->setData(i);
    // The callback and the value are captured by copy because the connection outlives this call.
    // With the menu as context object, the connection ends when the menu is destroyed.
    QObject::connect(action, &QAction::triggered, menu, [iOnClick, value] { iOnClick(value); });
  }
  return menu;
}

template <class S>
void OrdinaryDeckCheckMenu(QMenu* iMenu, S iSet) {
  using T = typename S::ElementType;
  // setChecked emits toggled but not triggered, so bringing the ticks up to date never runs the
  // click handlers.
  for (QAction* action : iMenu->actions()) action->setChecked(iSet.Contains(T(action->data().toInt())));
}

// Works on a copy: the caller's set stays as it is until the result is handed to a setter.
// Toggling B in {A, B} gives {A}, and toggling it again gives {A, B}.
template <class S, class T>
S OrdinaryDeckToggled(S iSet, T iValue) {
  if (iSet.Contains(iValue))
    iSet.Exclude(iValue);
  else
    iSet.Include(iValue);
  return iSet;
}

}  // namespace

TOrdinaryPlayerForm::TOrdinaryPlayerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBasePlayerForm(iOwner, iInstance) {}

// The observer has to be removed while this class's members still exist, so the teardown is called
// here and not left to the base destructor.
TOrdinaryPlayerForm::~TOrdinaryPlayerForm() { FormDestroy(); }

TOrdinaryPlayerForm* TOrdinaryPlayerForm::Create(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                                                 const TRef<IPlayerControl>& iPlayerControl,
                                                 const TRef<IInstanceData>& iInstance) {
  return static_cast<TOrdinaryPlayerForm*>(
      FormClassOf<TOrdinaryPlayerForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        auto* deck = static_cast<TOrdinaryPlayerForm*>(iForm);
        deck->fPlaybackControl = iPlaybackControl;
        deck->SetPlayerControl(iPlayerControl);
      }));
}

void TOrdinaryPlayerForm::FormCreate() {
  // A missing control counts as index 0. Playlist index 1 with player index 2 gives "Player1_2",
  // the deck's own section in ApplySkin.
  const int32_t playlist = fPlaybackControl ? fPlaybackControl->GetIndex() : 0;
  const int32_t player = fPlayerControl ? fPlayerControl->GetIndex() : 0;
  fConfigSection = "Player" + std::to_string(playlist) + "_" + std::to_string(player);
  // These defaults are assigned ahead of the base FormCreate so that they are in place while it
  // runs.
  fOptions = TPlayerOptions{poTruncateTime, poCueEditor, poFlashEOFWarning, poCueMode, poVolumeSlider};
  fUsedButtons =
      TPlayerButtons{btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut, btnReset};
  fWaveformOptions =
      TWaveformOptions{woVisible, woCurrentPositionLine, woCurrentPositionColor, woCueData, woMouseNavigation};
  TBasePlayerForm::FormCreate();
  // The option menus are made when the deck's menu is first about to show.
  if (fPlaybackControl) {
    fObservedPlaylist = Supports<IObservable>(fPlaybackControl);
    if (fObservedPlaylist) fObservedPlaylist->AddObserver(fMessageQueue->GetHandle());
  }
  UpdateDisplay();
}

void TOrdinaryPlayerForm::FormDestroy() {
  // Clearing the reference afterwards makes a second call skip the removal, which matters because
  // the destructor calls this method as well.
  if (fObservedPlaylist && fMessageQueue) fObservedPlaylist->RemoveObserver(fMessageQueue->GetHandle());
  fObservedPlaylist = nullptr;
  TBasePlayerForm::FormDestroy();
}

void TOrdinaryPlayerForm::ApplySkin() { LoadSkin({"Player", "PlaylistPlayer", fConfigSection}); }

void TOrdinaryPlayerForm::FillMenus() {
  // miItemTypes is the last of the six menus to be assigned, so once it is set the others exist
  // too.
  if (miItemTypes) return;
  miPlayerControlOptions = OrdinaryDeckSubMenu<TPlayerControlOption>(
      mnuPopup, "Options", {}, [this](TPlayerControlOption iOption) {
        {
          // The inner block closes the update bracket before the deck is refreshed, so the display
          // and repaint calls run outside it.
          TUpdateScope update(*fPlayerControl);
          fPlayerControl->SetOptions(OrdinaryDeckToggled(fPlayerControl->GetOptions(), iOption));
        }
        UpdateDisplay();
        RepaintAll();
      });
  miPlayerOptions =
      OrdinaryDeckSubMenu<TPlayerOption>(mnuPopup, "GUI Options", {poDragging}, [this](TPlayerOption iOption) {
        SetOptions(OrdinaryDeckToggled(fOptions, iOption));
        UpdateDisplay();
        AppearanceChanged();
        RepaintAll();
      });
  // Filled by hand to offer just these options in this order; the helper would walk the whole enum
  // by ordinal.
  miProgressBarOptions = new QMenu(QStr(Translate("Progress Bar")), mnuPopup);
  for (TProgressBarOption option : {pboEnabled, pboRamp, pboSplit, pboNearestRamp}) {
    QAction* action = miProgressBarOptions->addAction(QStr(TEnum<TProgressBarOption>::ToCaption(option)));
    action->setCheckable(true);
    action->setData(int(option));
    QObject::connect(action, &QAction::triggered, this,
                     [this, option] { SetProgressBarOptions(OrdinaryDeckToggled(fProgressBarOptions, option)); });
  }
  miWaveformOptions = OrdinaryDeckSubMenu<TWaveformOption>(
      mnuPopup, "Waveform", {woCueDataTest, woTitles},
      [this](TWaveformOption iOption) { SetWaveformOptions(OrdinaryDeckToggled(fWaveformOptions, iOption)); });
  miPeakmeterOptions = OrdinaryDeckSubMenu<TPeakmeterOption>(
      mnuPopup, "Peakmeter", {},
      [this](TPeakmeterOption iOption) { SetPeakmeterOptions(OrdinaryDeckToggled(GetPeakmeterOptions(), iOption)); });
  miItemTypes =
      OrdinaryDeckSubMenu<TPlaylistItemType>(mnuPopup, "Item Types", {}, [this](TPlaylistItemType iType) {
        // If the player does not support this interface, a click changes nothing.
        if (TRef<IPlaylistPlayerControl> player = Supports<IPlaylistPlayerControl>(fPlayerControl))
          player->SetAutoLoadItemTypes(OrdinaryDeckToggled(player->GetAutoLoadItemTypes(), iType));
      });
  // After "PFL" and its separator, before the second separator and "Properties".
  for (QMenu* menu : {miPlayerControlOptions, miPlayerOptions, miProgressBarOptions, miWaveformOptions,
                      miPeakmeterOptions})
    mnuPopup->insertMenu(miSeparator2, menu);
  // Each insertion lands directly before miSeparator2, so successive calls keep their order: the
  // five option menus, this separator, the item types, then miSeparator2.
  miSeparator3 = mnuPopup->insertSeparator(miSeparator2);
  mnuPopup->insertMenu(miSeparator2, miItemTypes);
}

void TOrdinaryPlayerForm::UpdatePopupMenu() {
  TBasePlayerForm::UpdatePopupMenu();
  // Has to come before the lines below, which dereference the menus.
  FillMenus();
  miPlayerControlOptions->menuAction()->setEnabled(true);
  // The ticks are set anew on each update because options also change by remote command, without a
  // click in these menus.
  OrdinaryDeckCheckMenu(miPlayerControlOptions, fPlayerControl->GetOptions());
  OrdinaryDeckCheckMenu(miPlayerOptions, fOptions);
  OrdinaryDeckCheckMenu(miProgressBarOptions, fProgressBarOptions);
  OrdinaryDeckCheckMenu(miWaveformOptions, fWaveformOptions);
  OrdinaryDeckCheckMenu(miPeakmeterOptions, GetPeakmeterOptions());
  if (TRef<IPlaylistPlayerControl> player = Supports<IPlaylistPlayerControl>(fPlayerControl))
    OrdinaryDeckCheckMenu(miItemTypes, player->GetAutoLoadItemTypes());
  // Without this feature four of the menus are hidden, while the peakmeter and item type menus
  // stay. The waveform menu also needs a waveform display.
  const bool runtime = fInstance && fInstance->GetFeatures().Contains(mfRuntimePlayerOptions);
  miPlayerControlOptions->menuAction()->setVisible(runtime);
  miPlayerOptions->menuAction()->setVisible(runtime);
  miProgressBarOptions->menuAction()->setVisible(runtime);
  miWaveformOptions->menuAction()->setVisible(runtime && WaveformDisplay());
  miPeakmeterOptions->menuAction()->setVisible(true);
  miItemTypes->menuAction()->setVisible(true);
}

void TOrdinaryPlayerForm::UpdateEnabledButtons() {
  // While the playlist runs by itself the operator's buttons rest.
  if (fPlaybackControl && fPlaybackControl->GetAutomation()) {
    // Returning here skips the base rules, so no button stays enabled. DisabledReason tests the
    // same condition to explain it; keep the two tests alike.
    fEnabledButtons = TPlayerButtons();
    return;
  }
  TBasePlayerForm::UpdateEnabledButtons();
}

std::string TOrdinaryPlayerForm::DisabledReason(TPlayerButton iButton) const {
  if (fPlaybackControl && fPlaybackControl->GetAutomation())
    return "The playlist is in automation: it starts, pauses and stops its decks itself.";
  return {};
}

// The level counts the steps from the dragged entry's list up to this playlist. In the playlist
// grid a top-level entry gives 0 and may be dropped, an entry directly inside a top-level
// container gives 1 and is refused, and an entry of another playlist gives -1 and goes on to the
// base check.
bool TOrdinaryPlayerForm::CanDropFrom(QObject* iSource) {
  // An item from inside a container of the deck's own playlist stays there.
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource))
    if (source->HasDragData(IPlaylist::IID) && fPlaybackControl &&
        source->GetDragDataLevel(TRef<IBaseList>(fPlaybackControl.get())) > 0)
      return false;
  return TBasePlayerForm::CanDropFrom(iSource);
}

// The player takes a single item, so the drop is reduced to one. With Shift even a single entry
// goes through the hook container, and nothing is loaded if none could be made. Without Shift, one
// entry is loaded itself, while three entries become one container.
void TOrdinaryPlayerForm::LoadDroppedItems(const TRef<IPlaylist>& iPlaylist, Qt::KeyboardModifiers iModifiers) {
  if (!iPlaylist || iPlaylist->GetCount() == 0) return;
  TRef<IPlaylistItem> item;
  if (iModifiers.testFlag(Qt::ShiftModifier)) {
    TRef<IContainerPlaylistItem> hook = CreateHookContainer(fInstance, iPlaylist);
    if (!hook) return;
    item = TRef<IPlaylistItem>(hook.get());
  } else if (iPlaylist->GetCount() == 1) {
    item = iPlaylist->GetItem(0);
  } else {
    item = TRef<IPlaylistItem>(CreateContainerFromPlaylist(fInstance, iPlaylist, false).get());
  }
  if (item) LoadItem(item);
}

void TOrdinaryPlayerForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBasePlayerForm::ProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  // The sender is compared so that a "CHANGE" from another object does not refresh the deck here.
  if (type == "CHANGE" && fPlaybackControl && iMessage->GetSender() == fPlaybackControl->GetObjectID()) {
    UpdateDisplay();
  } else if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
    ExecuteCommand(iMessage->GetData(0).AsString());
  }
}

// Words are compared exactly, as every command word of the program; only
// option keys are read without regard to case.
void TOrdinaryPlayerForm::ExecuteCommand(const std::string& iCommand) {
  if (!fPlayerControl) return;
  const std::string prefix = fPlayerControl->GetCommandID();
  // The added space keeps similar numbers apart: the prefix "PLAYER 1-1" must not accept "PLAYER
  // 1-10 EXTRAPFL". Searching backwards from position 0 tests the start of the text only.
  if (iCommand.rfind(prefix + " ", 0) != 0) return;
  if (const std::optional<TOptionSwitch> pfl = ParseSwitch(prefix + " EXTRAPFL", iCommand)) {
    const bool extraPFL = fInstance && fInstance->GetFeatures().Contains(mfExtraPFL);
    TRef<IPlaylistItem> item;
    bool playing = false;
    {
      // Item and state are read under one lock so that they belong together, and the lock is
      // released before the dialog is switched.
      TReadScope read(*fPlayerControl);
      item = fPlayerControl->GetItem();
      playing = fPlayerControl->GetState() == psPlaying;
    }
    // The command was recognised but cannot act without the feature or with an empty player, so it
    // ends here.
    if (!extraPFL || !item) return;
    TRef<IPlaylistItemMetadata> metadata = fPlaybackControl ? fPlaybackControl->GetMetadataOfItem(item) : nullptr;
    SwitchEditPlaylistItemDialog(*pfl, this, fInstance, item, playing, metadata);
    return;
  }
  if (const std::optional<TOptionSwitchCommand> command = ParseOptionSwitch(prefix + " GUIOPTION", iCommand)) {
    // The switch is applied to a copy, so SetOptions receives the finished set; if the switch is
    // not applied, nothing is set or refreshed.
    TPlayerOptions options = fOptions;
    if (!ApplyOptionSwitch(options, *command)) return;
    SetOptions(options);
    UpdateDisplay();
    AppearanceChanged();
    return;
  }
  if (const std::optional<TOptionSwitchCommand> command = ParseOptionSwitch(prefix + " PROGRESSBAR", iCommand)) {
    // Unlike GUIOPTION above, this changes the member in place, with no setter call, so the
    // refresh has to follow here.
    if (!ApplyOptionSwitch(fProgressBarOptions, *command)) return;
    UpdateDisplay();
    AppearanceChanged();
  }
}

}  // namespace tessaron
