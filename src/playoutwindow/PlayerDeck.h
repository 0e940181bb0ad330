// The player deck: the on-screen face of one player control.  It shows what
// the player holds (title, artist, name, state text, time, progress bar,
// waveform, level meter) and lets the operator drive it (skinned buttons, a
// click on the deck or on its time, the volume slider, the context menu,
// items dropped on it).  The deck never changes playback by itself: every
// action is a call on the player control, and everything it shows comes
// from the player's change messages and from its 100 ms tick, so several
// views of one player agree.
//
// The tick only reads: it takes the player's read lock for as long as it
// takes to fetch the source and its position, computes colour, time and
// state text only while something moves (a playing source, PFL, or the
// backtime display), and touches the widgets after the lock is released.
// A deck that shows nothing moving costs one lock and one comparison.
//
// TBasePlayerForm is never shown by itself: TOrdinaryPlayerForm (the deck
// of a playlist's player) sets its defaults and skin sections.  GUI thread
// only.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/BaseInstanceForm.h"
#include "gui/ButtonSkin.h"
#include "gui/PersistentListTreeView.h"
#include "gui/ProgressBar.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Playlist.h"
#include "interfaces/Playout.h"

class QLabel;
class QMenu;
class QAction;
class QSlider;
class QTimer;

namespace tessaron {

class TALGraphicButton;
class TBaseCueEditorForm;
class TPeakmeter;
class TPlaylistDropTarget;
class TPngImageList;
class TWaveformDisplay;

TESSARON_ENUM(TPlayerFontCategory, "pfc", pfcName, pfcTime, pfcTitle, pfcArtist, pfcState);

// The glyph lists of the deck buttons of one height, shared by every deck
// whose buttons have that height; they live until the program ends.
struct TPlayerButtonImageLists {
  std::unique_ptr<TPngImageList> EnabledImages;
  std::unique_ptr<TPngImageList> DisabledImages;
};
const TPlayerButtonImageLists& PlayerButtonImageLists(int iHeight);
void FreePlayerButtonImageLists();

// The hidden drag source of a deck: what dragging the deck's item away offers.
class TPlayerDragPanel : public QWidget, public IPersistentListDragSource {
 public:
  TPlayerDragPanel(QWidget* iOwner, const TRef<IPlayerControl>& iPlayerControl, const TRef<IInstanceData>& iInstance);
  bool HasDragData(const TGUID& iGUID) override;
  // A one-item playlist (empty when the player holds nothing); "Invalid data
  // type" for any kind other than a playlist.
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>&) override { return -1; }

 private:
  TRef<IInstanceData> fInstance;
  TRef<IPlayerControl> fPlayerControl;
};

// A box the deck paints itself (status box, progress bar).
class TDeckPaintBox : public QWidget {
 public:
  explicit TDeckPaintBox(QWidget* iParent) : QWidget(iParent) {}
  // iRect: the part to paint.
  std::function<void(QPainter&, const QRect& iRect)> OnPaint;
  // Repaints since the box was made (benchmarks, tests).
  int64_t PaintCount() const noexcept { return fPaints; }

 protected:
  void paintEvent(QPaintEvent* iEvent) override;

 private:
  int64_t fPaints = 0;
};

class TBasePlayerForm;

// The buttons of a deck's bar, the most important first: a bar too narrow
// for all of them shows the first that fit.
const std::vector<TPlayerButton>& DeckButtonImportance();

// Switches PFL off when the PFL cue editor is closed by the operator.
class TCueEditorCloseWatch : public QObject {
 public:
  TCueEditorCloseWatch(TBasePlayerForm* iDeck, QObject* iEditor) : QObject(iEditor), fDeck(iDeck) {}
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  TBasePlayerForm* fDeck;
};

class TBasePlayerForm : public TBaseInstanceForm {
 public:
  TBasePlayerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBasePlayerForm() override;

  const TRef<IPlayerControl>& GetPlayerControl() const noexcept { return fPlayerControl; }
  const std::string& GetConfigSection() const noexcept { return fConfigSection; }

  // The height the automatic arrangement gives the deck (an XML layout's
  // own height when the deck has one).
  int OptimalHeight() const;
  // The narrowest width at which the iButtons most important buttons of its
  // bar show (all it has when it has fewer); its present width with an XML
  // layout, which places the buttons itself.
  int WidthShowingButtons(int iButtons) const;
  // Whether the deck's controls stand where a skin's XML layout put them.
  bool HasXMLLayout() const noexcept { return fHasXMLLayout; }
  // The panels the XML layout made, outer ones first.
  const std::vector<QWidget*>& LayoutContainers() const noexcept { return fLayoutContainers; }
  // The layout file a skin's "XMLLayout" names: a relative name lies in the
  // configuration folder of the root folder.
  std::string ResolveXMLLayoutFile(const std::string& iName) const;
  std::function<void()> OnAppearanceChanged;

  TPlayerOptions GetOptions() const noexcept { return fOptions; }
  void SetOptions(TPlayerOptions iValue);
  TProgressBarOptions GetProgressBarOptions() const noexcept { return fProgressBarOptions; }
  void SetProgressBarOptions(TProgressBarOptions iValue);
  TWaveformOptions GetWaveformOptions() const noexcept { return fWaveformOptions; }
  void SetWaveformOptions(TWaveformOptions iValue);
  TPeakmeterOptions GetPeakmeterOptions() const noexcept { return fPeakmeterOptions; }
  void SetPeakmeterOptions(TPeakmeterOptions iValue);
  TPlayerButtons GetUsedButtons() const noexcept { return fUsedButtons; }
  TPlayerDisplayMode GetDisplayMode() const noexcept { return fDisplayMode; }
  TPlayerCommand GetClickCommand() const noexcept { return fClickCommand; }

  // Everything from the player again (under its read lock), then the widgets.
  void UpdateDisplay();
  // One pass of the 100 ms timer.
  void TimerTick();

  // What the deck shows now (computed under the player's read lock).
  std::string GetStatusText();
  std::string GetTimeText();
  std::string GetTitleText();
  TColor GetPanelColor();
  TColor GetShownPanelColor() const noexcept { return fShownPanelColor; }
  // The error of the last item that could not be loaded (empty when none),
  // shown in the title until the player's state or item changes.
  const std::string& GetLoadError() const noexcept { return fLoadError; }

  // Input (the widgets' handlers call these; tests too).
  void ExecuteButton(TPlayerButton iButton);
  // A left mouse-down on the deck's surface at iPos of the status box
  // (a point outside it when the press was elsewhere).
  void SurfaceMouseDown(const QPoint& iStatusPos, bool iOnStatus, Qt::KeyboardModifiers iModifiers, bool iDouble);
  // The slider moved to iPosition (0 top ... 100 bottom).
  void VolumeSliderChanged(int iPosition);
  void SetVolumeDisplay(float iDecibel);
  // Whether a drag of the program's own from iSource may be dropped, and the drop.
  virtual bool CanDropFrom(QObject* iSource);
  bool DropFrom(QObject* iSource, Qt::KeyboardModifiers iModifiers);
  // Opens iItem in the player; an item that cannot play or be loaded leaves
  // the player as it was, and its error is shown on the deck and logged.
  bool LoadItem(const TRef<IPlaylistItem>& iItem);
  // The context menu's states, as just before it shows.
  virtual void UpdatePopupMenu();
  // "Properties": the item's properties dialog; "PFL": the dialog for pre-listening.
  void OpenProperties();
  void OpenPFLDialog();

  // The controls.
  QWidget* MainPanel() const noexcept { return pnlMain; }
  QLabel* TitleLabel() const noexcept { return lblTitle; }
  QLabel* ArtistLabel() const noexcept { return lblArtist; }
  QLabel* TimeLabel() const noexcept { return lblTime; }
  QLabel* StateLabel() const noexcept { return lblState; }
  TDeckPaintBox* StatusBox() const noexcept { return pbStatus; }
  TDeckPaintBox* ProgressBar() const noexcept { return pbProgressBar; }
  QWidget* ButtonPanel() const noexcept { return pnlButtons; }
  QWidget* WaveformPanel() const noexcept { return pnlWaveform; }
  QWidget* PeakmeterPanel() const noexcept { return pnlPeakmeter; }
  QSlider* VolumeSlider() const noexcept { return tbVolume; }
  TALGraphicButton* Button(TPlayerButton iButton) const { return fButtons[size_t(iButton)]; }
  TPlayerButtons GetActiveButtons() const noexcept { return fActiveButtons; }
  TPlayerButtons GetEnabledButtons() const noexcept { return fEnabledButtons; }
  QMenu* PopupMenu() const noexcept { return mnuPopup; }
  QAction* PFLMenuItem() const noexcept { return miPFL; }
  QAction* PropertiesMenuItem() const noexcept { return miProperties; }
  TWaveformDisplay* WaveformDisplay() const noexcept { return fWaveformDisplay; }
  TPeakmeter* Peakmeter() const noexcept { return fPeakmeter; }
  TPlayerDragPanel* DragPanel() const noexcept { return fDragPanel; }
  TBaseCueEditorForm* CueEditor() const noexcept { return fCueEditor; }
  TPlaylistDropTarget* DropTarget() const noexcept { return fDropTarget; }
  QTimer* UpdateTimer() const noexcept { return timUpdate; }
  const QRect& TimeRect() const noexcept { return fTimeRect; }
  TColor GetStateColor(TPlayerState iState) const { return fColors[size_t(iState)]; }
  const TFont& GetFont(TPlayerFontCategory iCategory, TPlayerState iState) const {
    return fFonts[size_t(iCategory)][size_t(iState)];
  }

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 protected:
  // Set before the base builds the deck (through the factory's prepare step).
  void SetPlayerControl(const TRef<IPlayerControl>& iValue) { fPlayerControl = iValue; }

  void FormCreate() override;
  void FormDestroy() override;
  void showEvent(QShowEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

  // The descendant's fonts and colours, then LoadSkin with its sections.
  virtual void ApplySkin() = 0;
  virtual void LoadSkin(const std::vector<std::string>& iSections);
  virtual void UpdateActiveButtons();
  virtual void UpdateEnabledButtons();
  // Why a button is disabled, shown in its tooltip; empty when the state
  // alone says it.
  virtual std::string DisabledReason(TPlayerButton iButton) const { return {}; }
  // The items of a drop of the program's own; empty in the base.
  virtual void LoadDroppedItems(const TRef<IPlaylist>& iPlaylist, Qt::KeyboardModifiers iModifiers) {}
  // Shows iError on the deck and in the system log.
  void ShowLoadError(const std::string& iError);
  // Places the deck's controls as the layout file iFilename says; any error
  // is logged as a warning and leaves the deck as it was.
  void LoadXMLLayout(const std::string& iFilename);
  // The panel colour and the status text of a state, called under the
  // player's read lock (a descendant may read more of its player there).
  virtual TColor ComputePanelColor(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem);
  virtual std::string ComputeStatusText(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem);
  void AppearanceChanged() {
    if (OnAppearanceChanged) OnAppearanceChanged();
  }
  void RepaintAll();

  TRef<IPlayerControl> fPlayerControl;
  std::string fConfigSection;
  TPlayerOptions fOptions;
  TProgressBarOptions fProgressBarOptions;
  TProgressBarColors fProgressBarColors;
  TWaveformOptions fWaveformOptions;
  TPlayerButtons fUsedButtons;
  TPeakmeterOptions fPeakmeterOptions;
  std::array<TColor, 16> fColors{};
  std::array<std::array<TFont, 16>, 5> fFonts;
  // fFonts as Qt's, made again whenever the skin is read.
  std::array<std::array<QFont, 16>, 5> fQFonts;
  TPlayerDisplayMode fDisplayMode = dmRemain;
  std::string fRampPrefix = "R ";
  std::string fRampSeparator = "/";
  std::string fTimeFormatRemain = "nn:ss";
  std::string fTimeFormatElapsed = "nn:ss";
  std::string fTimeFormatRamp = "ss";
  TPlayerCommand fClickCommand = pcNone;
  std::array<TALGraphicButton*, 11> fButtons{};
  std::array<std::unique_ptr<TALButtonSkin>, 11> fButtonSkin;
  const TPngImageList* fEnabledButtonImages = nullptr;
  const TPngImageList* fDisabledButtonImages = nullptr;
  TPlayerButtons fActiveButtons;
  TPlayerButtons fEnabledButtons;
  bool fTimeClicked = false;
  QRect fTimeRect{QPoint(-1, -1), QPoint(-1, -1)};
  std::string fLastDynamicTitle;
  std::string fCustomLayoutFile;
  bool fHasXMLLayout = false;
  int fXMLLayoutHeight = 0;
  std::vector<QWidget*> fLayoutContainers;
  // The controls the XML layout placed; the others stay hidden whatever
  // the options say.
  std::vector<QWidget*> fXMLPlaced;
  TPlayerDragPanel* fDragPanel = nullptr;
  TPlaylistDropTarget* fDropTarget = nullptr;
  TBaseCueEditorForm* fCueEditor = nullptr;
  TWaveformDisplay* fWaveformDisplay = nullptr;
  TPeakmeter* fPeakmeter = nullptr;
  bool fFirstShow = true;

  QWidget* pnlMain = nullptr;
  QWidget* pnlInner = nullptr;
  QLabel* lblTitle = nullptr;
  QLabel* lblArtist = nullptr;
  TDeckPaintBox* pbStatus = nullptr;
  QWidget* pnlWaveform = nullptr;
  TDeckPaintBox* pbProgressBar = nullptr;
  QWidget* pnlButtons = nullptr;
  QLabel* lblName = nullptr;
  QLabel* lblState = nullptr;
  QLabel* lblTime = nullptr;
  QWidget* pnlPeakmeter = nullptr;
  QSlider* tbVolume = nullptr;
  QTimer* timUpdate = nullptr;
  QMenu* mnuPopup = nullptr;
  QAction* miPFL = nullptr;
  QAction* miSeparator1 = nullptr;
  QAction* miSeparator2 = nullptr;
  QAction* miProperties = nullptr;

 private:
  TPlayerState DisplayState(TPlayerState iState, bool iPFL, bool iIsNext) const;
  std::string ComputeTimeText(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem,
                              const TRef<IAudioSource>& iSource);
  std::string ComputeTitleText(TPlayerState iState, const TRef<IPlaylistItem>& iItem);
  void SetPanelColor(TColor iColor);
  void ApplyLabelFonts(TPlayerState iDisplayState);
  void DoLayout();
  // Places the buttons of the bar, leaving out what does not fit.
  void LayoutButtonBar();
  void RestoreControlOrder() { DoLayout(); }
  // Shows or hides one optional part of the deck (progress bar, waveform,
  // level meter); under an XML layout only the parts it placed show.
  void ShowDeckPart(QWidget* iPart, bool iShow);
  void FitAutoSizeLabels();
  // The main bar's elapsed part in half pixels, which a tick compares with
  // the last one to leave an unchanged bar unpainted; -1 when the bar is
  // painted on every tick (a ramp still ahead, hook mode).
  int64_t ProgressBarKey(const TRef<IPlaylistItem>& iItem, TTimeValue iPosition, bool iHook) const;
  void CreateButtons();
  void PaintButton(TALGraphicButton* iButton);
  void PaintStatus(QPainter& iPainter, const QRect& iRect);
  // A status text's font in state iState, made smaller where the status box
  // is too low for the texts at their own sizes.
  QFont StatusFont(TPlayerFontCategory iCategory, TPlayerState iState) const;
  // The pixel size of the largest status text font over every state.
  int LargestStatusPixels() const;
  void PaintProgressBar(QPainter& iPainter);
  double GetWaveformPosition();
  void PlayerPFLChanged(bool iOn);
  void CloseCueEditor(bool iSaveHeight);
  void ShowVolumeHint();

  TRef<IObservable> fObservedPlayer;
  TRef<IObservable> fObservedRemoteController;
  TColor fShownPanelColor = TColor(0x7FFFFFFF);
  std::string fLoadError;
  TPlayerState fLoadErrorState = psEmpty;
  const void* fLoadErrorItem = nullptr;
  bool fMovingLastTick = false;
  // What the tick applied last: a tick that changes only the time repaints
  // only the time.
  std::string fLastTickStatus;
  TPlayerState fLastTickFontState = psEmpty;
  std::string fLastTickTime;
  // The texts the time and state labels hold, so that a tick that would
  // show the same again neither converts nor sets them.
  std::string fShownTimeText;
  std::string fShownStateText;
  // What the progress bar showed at the last tick (ProgressBarKey).
  int64_t fLastBarKey = -1;
  const void* fLastBarItem = nullptr;
  QPoint fDragStart{-1, -1};
  bool fSettingVolume = false;
  // The press came from the time label of an XML layout.
  bool fTimeLabelPress = false;
};

}  // namespace tessaron
