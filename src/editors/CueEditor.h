// The cue editors: the operator sets the thirteen cue positions of one item
// while hearing it on the pre-listen output.  TBaseCueEditorForm holds the
// marker lists (favourites and all), the cue data list, the transport and
// the remote "PFL ..." commands; TTextCueEditorForm adds a position bar,
// TGraphicalCueEditorForm a waveform display.  The item page "Cue Editor"
// embeds the best class registered under ICueEditor.  GUI thread only.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "editors/EditPlaylistItem.h"
#include "editors/EditPlaylistItemPage.h"
#include "editors/WaveformDisplay.h"
#include "interfaces/Playout.h"

class QLabel;
class QMimeData;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QToolButton;

namespace tessaron {

class TCueDataTreeView;
class TEditCueDataForm;

// The key under which cue editor form classes are registered.
class ICueEditor : public virtual IInstanceFormAdapter {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0B4D5C36-9C0A-4E55-B7D4-3E2F8A1D6C21}");
};

TESSARON_ENUM(TCueEditorOption, "ceo", ceoStutter);
using TCueEditorOptions = TSet<TCueEditorOption>;
TESSARON_ENUM(TCueButtonType, "bt", btMinus, btPlus, btAuto, btSet, btClear, btTest);

// "-" for none, "All" for all thirteen, else the keys joined by ",".
std::string CuePositionTypesToString(TCuePositionTypes iTypes);
// "All" and "-" first; else keys split at "," and blanks; empty: iDefault.
TCuePositionTypes StringToCuePositionTypes(const std::string& iText, TCuePositionTypes iDefault);

// The rows of the cue positions with their nudge, set, auto, clear and
// test buttons.  A row dragged onto a waveform sets its position there; the
// wheel nudges the selected row while the list lacks the focus; a double
// click tests the row, with Shift asks for its time.
class TCueMarkerTreeView : public QWidget, public ICueMarkerDragSource {
 public:
  // The drag data of a row: the key of its position type.
  static constexpr const char* MimeFormat = "application/x-tessaron-cuemarker";

  using TGetTimeValueEvent = std::function<double()>;
  using TSetTimeValueEvent = std::function<void(double iValue)>;

  TCueMarkerTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, TCuePositionTypes iFilter);
  void SetItem(const TRef<IPlaylistItem>& iItem);
  const TRef<IPlaylistItem>& GetItem() const noexcept { return fItem; }
  void SelectPositionType(TCuePositionType iType);
  bool GetSelectedPositionType(TCuePositionType& oType) const override;
  // On the selected row, only with an item.
  void ExecuteButton(TCueButtonType iButton, Qt::KeyboardModifiers iShiftState);
  QPushButton* Button(TCuePositionType iType, TCueButtonType iButton) const {
    return fButtons[size_t(iType)][size_t(iButton)];
  }
  // The position text of a row.
  QLabel* PositionLabel(TCuePositionType iType) const { return fPositions[size_t(iType)]; }
  QWidget* Row(TCuePositionType iType) const { return fRows[size_t(iType)]; }
  void Refresh();
  // SET is enabled only while there is a position to take.
  void UpdateSetButtons();
  // The data a drag of the selected row carries (caller owns it); nil
  // without an item or a selected row.
  QMimeData* CreateDragMimeData() const;
  // Shift: asks for the row's time ("Enter new value for %s:"); else tests it.
  void RowDoubleClicked(TCuePositionType iType, Qt::KeyboardModifiers iShiftState);

  TGetTimeValueEvent OnGetPosition;
  TSetTimeValueEvent OnCueModeOn;
  TSetTimeValueEvent OnPlayFromPosition;

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;
  void wheelEvent(QWheelEvent* iEvent) override;

 private:
  void StartDrag();
  // The position SET would take; negative when there is none.
  double PositionToSet() const;

  TRef<IInstanceData> fInstance;
  QPoint fPressPosition;
  bool fPressed = false;
  TRef<IPlaylistItem> fItem;
  TCuePositionTypes fFilter;
  bool fHasAutoCueEngine = false;
  std::array<QWidget*, CUE_POSITION_COUNT> fRows{};
  std::array<QLabel*, CUE_POSITION_COUNT> fPositions{};
  std::array<std::array<QPushButton*, 6>, CUE_POSITION_COUNT> fButtons{};
  int fSelected = -1;
};

class TBaseCueEditorForm : public TBaseInstanceForm {
 public:
  using TGetSourceControlEvent = std::function<TRef<ISourceControl>()>;

  TBaseCueEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseCueEditorForm() override;

  virtual void SetItem(const TRef<IPlaylistItem>& iItem);
  const TRef<IPlaylistItem>& GetItem() const noexcept { return fItem; }
  void SetSourceControl(const TRef<ISourceControl>& iControl);
  const TRef<ISourceControl>& GetSourceControl() const noexcept { return fSourceControl; }
  void SetOnGetPFLSourceControl(TGetSourceControlEvent iEvent) { fOnGetPFLSourceControl = std::move(iEvent); }
  void SetBaseCaption(const std::string& iValue);
  void SetExportButtons(bool iValue);
  // Forgets the kept position.
  virtual void ReleaseFile() { fCurrentPosition = -1; }

  // The source's position, or the kept one while there is no source.
  double GetCurrentPosition();
  void SetCurrentPosition(double iValue);
  void PlayFromPosition(double iValue);
  void Play();
  void Pause();
  void Reset();
  void EndMon();
  // One "PFL ..." text (without the leading "PFL ").
  void ExecutePFLCommand(const std::string& iCommand);

  TCueMarkerTreeView* AllMarkers() const noexcept { return fAllCueMarkerTreeView; }
  TCueMarkerTreeView* FavoriteMarkers() const noexcept { return fFavoritesCueMarkerTreeView; }
  QTabWidget* Pages() const noexcept { return pcMain; }
  TEditCueDataForm* CueDataPage() const noexcept { return fEditCueDataForm; }
  QToolButton* PlayButton() const noexcept { return btnPlay; }
  QToolButton* PauseButton() const noexcept { return btnPause; }
  QToolButton* ResetButton() const noexcept { return btnReset; }
  QToolButton* EndMonButton() const noexcept { return btnEndMon; }
  QLabel* ElapsedDisplay() const noexcept { return btnElapsed; }
  QLabel* RemainDisplay() const noexcept { return btnRemain; }
  QPushButton* ExportDatabaseButton() const noexcept { return btnExportDatabase; }
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The 100 ms tick: the time displays.
  virtual void TimerTick();

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  // Fetches the control from the host when none is attached.
  TRef<ISourceControl> GetPFLSourceControl();
  void UpdateButtons();
  QWidget* TopPanel() const noexcept { return pnlTop; }

  TRef<IPlaylistItem> fItem;
  TRef<IDatabase> fDatabase;
  double fCurrentPosition = -1;
  TGetSourceControlEvent fOnGetPFLSourceControl;
  TRef<ISourceControl> fSourceControl;
  TRef<IAudioSource> fSource;
  TCueEditorOptions fOptions;
  TCuePositionTypes fFavoriteMarkers;
  std::string fBaseCaption;
  TCueMarkerTreeView* fFavoritesCueMarkerTreeView = nullptr;
  TCueMarkerTreeView* fAllCueMarkerTreeView = nullptr;
  TEditCueDataForm* fEditCueDataForm = nullptr;

 private:
  QWidget* pnlTop = nullptr;
  QTabWidget* pcMain = nullptr;
  QWidget* pnlExport = nullptr;
  QPushButton* btnExportTag = nullptr;
  QPushButton* btnExportQMD = nullptr;
  QPushButton* btnExportDatabase = nullptr;
  QToolButton* btnPause = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnReset = nullptr;
  QLabel* btnElapsed = nullptr;
  QLabel* btnRemain = nullptr;
  QToolButton* btnEndMon = nullptr;
  QLabel* btnRamp = nullptr;
  QTimer* timTimer = nullptr;
  TRef<IRemoteController> fRemoteController;
};

class TTextCueEditorForm : public TBaseCueEditorForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTextCueEditorForm, .ID = "TextCueEditor", .Description = "Cue Editor", .Priority = 0);
  using TBaseCueEditorForm::TBaseCueEditorForm;
  void SetItem(const TRef<IPlaylistItem>& iItem) override;
  void TimerTick() override;
  QSlider* PositionBar() const noexcept { return tbPosition; }

 protected:
  void FormCreate() override;

 private:
  QSlider* tbPosition = nullptr;
  bool fDontSeek = false;
};

class TGraphicalCueEditorForm : public TBaseCueEditorForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TGraphicalCueEditorForm, .ID = "GraphicalCueEditor", .Description = "Cue Editor",
                            .Priority = 1);
  using TBaseCueEditorForm::TBaseCueEditorForm;
  void SetItem(const TRef<IPlaylistItem>& iItem) override;
  void ReleaseFile() override;
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  TWaveformDisplay* WaveformDisplay() const noexcept { return fWaveformDisplay; }

 protected:
  void FormCreate() override;

 private:
  TWaveformDisplay* fWaveformDisplay = nullptr;
};

class TCueEditorEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm,
                                           public IDefaultPlaybackEditPlaylistItemPage {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCueEditorEditPlaylistItemPageForm, .ID = "CueEditor", .Description = "Cue Editor",
                            .Priority = 100);
  TCueEditorEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>&) override;
  void SetSourceControl(const TSourceControlRef& iControl) override;
  void ReleaseFile() override;
  TBaseCueEditorForm* CueEditor() const noexcept { return fCueEditor; }

 protected:
  void DoLoadItem() override;
  void DoReleaseItem() override;

 private:
  TBaseCueEditorForm* fCueEditor = nullptr;
};

// The text and graphical cue editors under ICueEditor (the page itself is
// registered with the other item pages).
void RegisterCueEditors(const TRef<IFactory>& iFactory);

// The graphical cueing module registers the waveform cue editor when it
// initializes (the better of the registered editors wins, so it replaces the
// text editor of the core GUI).
void InstallGraphicalCueEditor();

}  // namespace tessaron
