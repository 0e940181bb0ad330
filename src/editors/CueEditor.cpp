/*
 * Lets a user pre-listen to a playlist item and set its cue positions. A marker list shows one row
 * of buttons per position type and writes straight to the item; the base form holds two such lists
 * and gives them callbacks for the current position and for test playback. Changes of the item and
 * its source control come back through the form's message queue, while a timer refreshes the
 * times. The text form adds a slider and the graphical form a waveform, both seeking through the
 * same base methods. FormCreate has to run before SetItem, which uses the widgets built there.
 */
#include "editors/CueEditor.h"

#include <QApplication>
#include <QDrag>
#include <QGridLayout>
#include <QInputDialog>
#include <QMimeData>
#include <QWheelEvent>
#include <tuple>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <regex>

#include "app/InstanceHelpers.h"
#include "audio/PeakDataCache.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "editors/EditCueData.h"
#include "gui/GUIHelpers.h"
#include "editors/ItemPages.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "editors/WaveformDisplay.h"
#include "interfaces/Exceptions.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/InstanceData.h"

namespace tessaron {
namespace {

constexpr const char* TimePattern = "hh:nn:ss.zzz";
// Seconds by which TEST starts ahead of a cue-out, so that the audio leading up to the point is
// heard.
constexpr double TestLeadIn = 2.0;
// One bit per position type: the shift sets the bit above the last type and the subtraction fills
// all bits below it. Three types would give 8 - 1 = 7, binary 111.
constexpr TCuePositionTypes AllCuePositionTypes = TCuePositionTypes::FromBits((1u << CUE_POSITION_COUNT) - 1);

// Step in seconds for the plus and minus buttons and the wheel. Ctrl is tested first, so it wins
// over Shift when both are held.
double NudgeStep(Qt::KeyboardModifiers iShift) {
  if (iShift.testFlag(Qt::ControlModifier)) return 1.0;
  if (iShift.testFlag(Qt::ShiftModifier)) return 0.1;
  return 0.01;
}

QIcon CueIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName))); }

}  // namespace

// The text can be read back by StringToCuePositionTypes. The empty set is written as "-" and not
// as an empty text, because the reader answers an empty text with its default.
std::string CuePositionTypesToString(TCuePositionTypes iTypes) {
  if (iTypes.IsEmpty()) return "-";
  if (iTypes == AllCuePositionTypes) return "All";
  std::string text;
  for (size_t p = 0; p < CUE_POSITION_COUNT; ++p)
    if (iTypes.Contains(TCuePositionType(p))) text += (text.empty() ? "" : ",") + TEnum<TCuePositionType>::ToKey(TCuePositionType(p));
  return text;
}

// Blank text gives iDefault while "-" gives the empty set, so a missing setting differs from a
// deliberately empty one. A key that matches no type is dropped without an error; a text made up
// of such keys alone returns the empty set, not the default.
TCuePositionTypes StringToCuePositionTypes(const std::string& iText, TCuePositionTypes iDefault) {
  const std::string text = Trim(iText);
  if (text.empty()) return iDefault;
  if (SameText(text, "All")) return AllCuePositionTypes;
  if (text == "-") return {};
  TCuePositionTypes result;
  static const std::regex separator(",\\s*");
  // The -1 makes the iterator deliver the pieces between the separators instead of the separators
  // themselves.
  for (std::sregex_token_iterator it(text.begin(), text.end(), separator, -1), end; it != end; ++it) {
    const std::string key = Trim(it->str());
    for (size_t p = 0; p < CUE_POSITION_COUNT; ++p)
      if (SameText(TEnum<TCuePositionType>::ToKey(TCuePositionType(p)), key)) result.Include(TCuePositionType(p));
  }
  return result;
}

// Marker list

TCueMarkerTreeView::TCueMarkerTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, TCuePositionTypes iFilter)
    : QWidget(iOwner), fInstance(iInstance), fFilter(iFilter) {
  // Looked up once and kept, so Refresh needn't ask the factory each time; an engine registered
  // later is not noticed by this view.
  if (iInstance && iInstance->GetFactory())
    fHasAutoCueEngine = !iInstance->GetFactory()->GetClasses(IAutoCueEngine::IID).empty();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The loop index below is also cast to TCueButtonType, so the order of these captions has to
  // follow that enum.
  const char* captions[] = {"-", "+", "AUTO", "SET", "", "TEST"};
  for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) {
    const TCuePositionType type = TCuePositionType(p);
    auto* row = new QWidget(this);
    row->setFixedHeight(36);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(4, 2, 4, 2);
    auto* caption = new QLabel(QStr(TEnum<TCuePositionType>::ToCaption(type)), row);
    caption->setMinimumWidth(100);
    rowLayout->addWidget(caption);
    for (int b = 0; b < 6; ++b) {
      auto* button = new QPushButton(captions[b], row);
      button->setFixedHeight(30);
      button->setFocusPolicy(Qt::NoFocus);
      button->setFixedWidth(b == btAuto ? 100 : (b == btSet || b == btTest) ? 90 : 30);
      if (b == btClear) button->setText("X");
      fButtons[p][size_t(b)] = button;
      // The position label is added just before the plus button, which places it between minus and
      // plus.
      if (b == btPlus) {
        fPositions[p] = new QLabel(row);
        fPositions[p]->setMinimumWidth(130);
        fPositions[p]->setAlignment(Qt::AlignCenter);
        rowLayout->addWidget(fPositions[p]);
      }
      if (b == btSet) rowLayout->addStretch(1);
      rowLayout->addWidget(button);
      // AUTO is offered for cue-in, fade-out and cue-out. For the other types the button is hidden
      // rather than left out, so each slot of fButtons holds a valid pointer and Refresh can loop
      // over all of them.
      if (b == btAuto && type != ptCueIn && type != ptFadeOut && type != ptCueOut) button->hide();
      // During playback the position moves on between press and release, so SET can't wait for the
      // click as the other buttons do.
      QObject::connect(button, &QPushButton::pressed, this, [this, p, b] {
        // SET takes the position at the press.
        if (b != btSet) return;
        SelectPositionType(TCuePositionType(p));
        RunGUICommand([&] { ExecuteButton(btSet, QGuiApplication::keyboardModifiers()); });
      });
      QObject::connect(button, &QPushButton::clicked, this, [this, p, b] {
        // SET has already run on the press; running it again here would replace the stored
        // position with the later one at the release.
        if (b == btSet) return;
        SelectPositionType(TCuePositionType(p));
        RunGUICommand([&] { ExecuteButton(TCueButtonType(b), QGuiApplication::keyboardModifiers()); });
      });
    }
    // Rows outside the filter are built too and only hidden, so the arrays are complete and a type
    // can be selected without checking whether this view shows it.
    row->setVisible(fFilter.Contains(type));
    // This is how eventFilter tells which row an event belongs to.
    row->setProperty("cuePositionType", int(p));
    row->installEventFilter(this);
    fRows[p] = row;
    layout->addWidget(row);
  }
  layout->addStretch(1);
  // A click on a row focuses the list; with the focus the wheel scrolls.
  setFocusPolicy(Qt::ClickFocus);
  Refresh();
}

// Handles the mouse for the rows: a left press selects the row and arms a drag, a long enough move
// starts it, and a release or double-click disarms it. Only a started drag and a left double-click
// are consumed; other events go on to the row.
bool TCueMarkerTreeView::eventFilter(QObject* iObject, QEvent* iEvent) {
  const QVariant typeValue = iObject->property("cuePositionType");
  if (!typeValue.isValid()) return QWidget::eventFilter(iObject, iEvent);
  const auto type = TCuePositionType(typeValue.toInt());
  switch (iEvent->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(iEvent);
      if (mouse->button() == Qt::LeftButton) {
        SelectPositionType(type);
        fPressed = true;
        fPressPosition = mouse->globalPosition().toPoint();
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(iEvent);
      if (fPressed && fItem && mouse->buttons().testFlag(Qt::LeftButton) &&
          (mouse->globalPosition().toPoint() - fPressPosition).manhattanLength() >= QApplication::startDragDistance()) {
        // Disarmed before the drag starts, because QDrag::exec doesn't return until the drop and
        // the release that ends the drag may not come through this filter.
        fPressed = false;
        StartDrag();
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease: fPressed = false; break;
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(iEvent);
      if (mouse->button() == Qt::LeftButton) {
        fPressed = false;
        const Qt::KeyboardModifiers shift = mouse->modifiers();
        RunGUICommand([&] { RowDoubleClicked(type, shift); });
        return true;
      }
      break;
    }
    default: break;
  }
  return QWidget::eventFilter(iObject, iEvent);
}

// Without the focus, a vertical turn nudges the selected marker, up for later and down for
// earlier. With the focus, or on a purely horizontal turn, the wheel scrolls instead.
void TCueMarkerTreeView::wheelEvent(QWheelEvent* iEvent) {
  // With the focus the wheel scrolls whatever holds the list (handed to it
  // here and taken, so the scroll area does not get it a second time).
  if (hasFocus() || iEvent->angleDelta().y() == 0) {
    // Climbs to the nearest enclosing scroll area. If there is none, the event is ignored, and Qt
    // can offer it to the parent widget.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        QCoreApplication::sendEvent(area->verticalScrollBar(), iEvent);
        iEvent->accept();
        return;
      }
    iEvent->ignore();
    return;
  }
  const TCueButtonType button = iEvent->angleDelta().y() > 0 ? btPlus : btMinus;
  const Qt::KeyboardModifiers shift = iEvent->modifiers();
  RunGUICommand([&] { ExecuteButton(button, shift); });
  iEvent->accept();
}

// The data carries the key of the selected type, not its time, so whoever receives the drop has to
// read the position elsewhere. Returns null without an item or a selection; otherwise the caller
// owns the object.
QMimeData* TCueMarkerTreeView::CreateDragMimeData() const {
  TCuePositionType type;
  if (!fItem || !GetSelectedPositionType(type)) return nullptr;
  auto* data = new QMimeData();
  data->setData(MimeFormat, QByteArray::fromStdString(TEnum<TCuePositionType>::ToKey(type)));
  return data;
}

void TCueMarkerTreeView::StartDrag() {
  QMimeData* data = CreateDragMimeData();
  if (!data) return;
  auto* drag = new QDrag(this);
  // The drag takes ownership of the data here, and Qt deletes the drag object itself, so nothing
  // is freed in this method.
  drag->setMimeData(data);
  drag->exec(Qt::MoveAction);
}

// Plays from the marker like TEST, or with Shift asks for a new time. The type has to be selected
// first, since ExecuteButton works on the selected row.
void TCueMarkerTreeView::RowDoubleClicked(TCuePositionType iType, Qt::KeyboardModifiers iShiftState) {
  SelectPositionType(iType);
  if (!iShiftState.testFlag(Qt::ShiftModifier)) {
    ExecuteButton(btTest, Qt::NoModifier);
    return;
  }
  if (!fItem) return;
  const std::string caption = Translate(TEnum<TCuePositionType>::ToCaption(iType));
  QInputDialog dialog(this);
  dialog.setWindowTitle(QStr(caption));
  dialog.setLabelText(QStr(FormatMessageText(Translate("Enter new value for %s:"), {caption})));
  dialog.setTextValue(QStr(FormatDuration("hh:n!n:ss.zzz", true, fItem->GetCuePosition(iType))));
  if (dialog.exec() != QDialog::Accepted) return;
  // Text that is no time is refused with its reason; the position stays
  // (it is never read as 0, which would clear the marker).
  const std::string text = StdStr(dialog.textValue());
  const std::optional<double> seconds = TryParseDurationText(text);
  if (!seconds)
    throw Exception(FormatMessageText(Translate("\"%s\" is not a duration: type seconds, m:ss or h:mm:ss"), {text}));
  fItem->SetCuePosition(iType, *seconds);
  Refresh();
}

// The selection is left alone, so the same position type stays marked when the item changes.
void TCueMarkerTreeView::SetItem(const TRef<IPlaylistItem>& iItem) {
  fItem = iItem;
  Refresh();
}

// Marks the row in this view without touching the item. A hidden row can be selected as well,
// which lets the form keep both of its lists on the same type.
void TCueMarkerTreeView::SelectPositionType(TCuePositionType iType) {
  fSelected = int(iType);
  for (size_t p = 0; p < CUE_POSITION_COUNT; ++p)
    fRows[p]->setStyleSheet(int(p) == fSelected ? "background-color: #cce0ff;" : QString());
}

// A negative fSelected stands for no selection; oType is then left unwritten, so callers must
// check the result before they use it.
bool TCueMarkerTreeView::GetSelectedPositionType(TCuePositionType& oType) const {
  if (fSelected < 0) return false;
  oType = TCuePositionType(fSelected);
  return true;
}

// Brings buttons and times in line with the item. AUTO needs the item's capability as well as a
// registered engine. A position of 0 counts as not set and is shown as "-", which is why clearing
// a marker simply writes 0.
void TCueMarkerTreeView::Refresh() {
  const bool autoCue = fItem && fItem->GetCapabilities().Contains(picAutoCue) && fHasAutoCueEngine;
  for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) {
    for (size_t b = 0; b < 6; ++b) fButtons[p][b]->setEnabled(bool(fItem) && (b != btAuto || autoCue));
    const double position = fItem ? fItem->GetCuePosition(TCuePositionType(p)) : 0;
    fPositions[p]->setText(fItem && position > 0 ? QStr(FormatDuration(TimePattern, false, position)) : QString("-"));
  }
  // Has to follow the loop, which enables SET whenever there is an item; this call takes that back
  // if there is no position to set.
  UpdateSetButtons();
}

// Any negative value means that there is no position to take, as without an item or a callback.
// Zero is a valid position here, so callers compare with 0 and don't test for truth.
double TCueMarkerTreeView::PositionToSet() const { return fItem && OnGetPosition ? OnGetPosition() : -1; }

void TCueMarkerTreeView::UpdateSetButtons() {
  // Without a position (nothing pre-listened) SET would clear the marker.
  const bool enabled = PositionToSet() >= 0;
  for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) fButtons[p][btSet]->setEnabled(enabled);
}

// Common path for clicks, the wheel, double-clicks and remote commands, working on the selected
// type. Without an item or a selection nothing happens.
void TCueMarkerTreeView::ExecuteButton(TCueButtonType iButton, Qt::KeyboardModifiers iShiftState) {
  TCuePositionType type;
  if (!fItem || !GetSelectedPositionType(type)) return;
  const double position = fItem->GetCuePosition(type);
  switch (iButton) {
    case btMinus:
    case btPlus: {
      const double step = NudgeStep(iShiftState);
      const double value = iButton == btPlus ? position + step : position - step;
      // Keeps the marker between 0 and the duration: at 0.005 a minus step of 0.01 gives -0.005,
      // which is stored as 0 and so leaves the marker unset. The inner max guards against a
      // negative duration, since std::clamp requires an upper bound not below the lower one.
      fItem->SetCuePosition(type, std::clamp(value, 0.0, std::max(0.0, fItem->GetDuration())));
      if (OnCueModeOn) OnCueModeOn(value);
      break;
    }
    case btAuto: fItem->AutoSearchPosition(type); break;
    case btSet: {
      // Checked again here because a remote command gets this far without regard to whether the
      // SET button is enabled.
      const double at = PositionToSet();
      if (at < 0) return;
      fItem->SetCuePosition(type, at);
      break;
    }
    case btClear: fItem->SetCuePosition(type, 0); break;
    case btTest:
      // A cue-out at 30 s is tested from 28 s and one at 1.5 s from 0; the other types start
      // exactly on their position.
      if (OnPlayFromPosition) OnPlayFromPosition(type == ptCueOut ? std::max(0.0, position - TestLeadIn) : position);
      break;
  }
  Refresh();
}

// Base editor

TBaseCueEditorForm::TBaseCueEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

// Within a destructor this resolves to the base form's own FormDestroy, so an override in a
// derived form would not be run from here.
TBaseCueEditorForm::~TBaseCueEditorForm() { FormDestroy(); }

void TBaseCueEditorForm::FormCreate() {
  setMinimumHeight(481);
  auto* layout = new QVBoxLayout(this);
  pnlTop = new QWidget(this);
  auto* top = new QVBoxLayout(pnlTop);
  top->setContentsMargins(0, 0, 0, 0);
  // This stretch must remain the first item of the panel: the graphical form removes item 0 and
  // puts its waveform there, and the text form inserts its slider above it.
  top->addStretch(1);
  auto* toolbar = new QWidget(pnlTop);
  auto* tools = new QHBoxLayout(toolbar);
  tools->setContentsMargins(0, 0, 0, 0);
  btnPause = new QToolButton(toolbar);
  btnPause->setToolTip("Pause playback");
  btnPause->setIcon(CueIcon("nuvola__16x16__actions__player_pause"));
  btnPlay = new QToolButton(toolbar);
  btnPlay->setToolTip("Start playback");
  btnPlay->setIcon(CueIcon("nuvola__16x16__actions__player_play"));
  btnReset = new QToolButton(toolbar);
  btnReset->setToolTip("Play from beginning");
  btnReset->setIcon(CueIcon("nuvola__16x16__actions__player_start"));
  btnElapsed = new QLabel(toolbar);
  btnElapsed->setToolTip("Elapsed Time");
  btnElapsed->setFixedWidth(150);
  btnRemain = new QLabel(toolbar);
  btnRemain->setToolTip("Remaining Time");
  btnRemain->setFixedWidth(150);
  btnEndMon = new QToolButton(toolbar);
  btnEndMon->setToolTip("END MON");
  btnEndMon->setIcon(CueIcon("nuvola__16x16__actions__player_end"));
  btnRamp = new QLabel(toolbar);
  btnRamp->setToolTip("Ramp");
  btnRamp->setFixedWidth(70);
  for (QWidget* w : std::initializer_list<QWidget*>{btnPause, btnPlay, btnReset, btnElapsed, btnRemain, btnEndMon, btnRamp})
    tools->addWidget(w);
  tools->addStretch(1);
  top->addWidget(toolbar);
  layout->addWidget(pnlTop);

  pcMain = new QTabWidget(this);
  layout->addWidget(pcMain, 1);
  pnlExport = new QWidget(this);
  auto* exports = new QHBoxLayout(pnlExport);
  exports->addWidget(new QLabel("Export:", pnlExport));
  btnExportTag = new QPushButton("File Tag", pnlExport);
  btnExportQMD = new QPushButton("QMD", pnlExport);
  btnExportDatabase = new QPushButton("Database", pnlExport);
  exports->addWidget(btnExportTag);
  exports->addWidget(btnExportQMD);
  exports->addWidget(btnExportDatabase);
  exports->addStretch(1);
  pnlExport->hide();
  layout->addWidget(pnlExport);

  TBaseInstanceForm::FormCreate();

  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (config) {
    if (config->ReadOnOff("gui", "CueEditor", "Stutter", false)) fOptions.Include(ceoStutter);
    fFavoriteMarkers = StringToCuePositionTypes(config->ReadString("gui", "CueEditor", "FavoriteMarkers", ""), {});
    // A stored height below 141 is raised to 141. FormDestroy writes the current height back under
    // the same key, so the panel keeps its size from one use to the next.
    pnlTop->setFixedHeight(std::max(141, config->ReadInteger("preferences", "CueEditor", "TopPanelHeight", 191)));
  } else {
    pnlTop->setFixedHeight(191);
  }
  // Both lists get the same callbacks, so each reads its position from this form and plays through
  // it. A nudge reaches the source's cue mode only with the stutter option on and a source
  // present.
  auto bind = [this](TCueMarkerTreeView* iView) {
    iView->OnGetPosition = [this] { return GetCurrentPosition(); };
    iView->OnCueModeOn = [this](double iValue) {
      if (fOptions.Contains(ceoStutter) && fSource) fSource->CueModeOn(iValue);
    };
    iView->OnPlayFromPosition = [this](double iValue) { PlayFromPosition(iValue); };
  };
  fFavoritesCueMarkerTreeView = new TCueMarkerTreeView(pcMain, fInstance, fFavoriteMarkers);
  fAllCueMarkerTreeView = new TCueMarkerTreeView(pcMain, fInstance, AllCuePositionTypes);
  bind(fFavoritesCueMarkerTreeView);
  bind(fAllCueMarkerTreeView);
  // Thirteen rows do not fit every dialog: each list scrolls in its tab.
  auto scrolling = [this](TCueMarkerTreeView* iView) {
    auto* area = new QScrollArea(pcMain);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(iView);
    return area;
  };
  pcMain->addTab(scrolling(fFavoritesCueMarkerTreeView), QStr(Translate("Favorites")));
  pcMain->addTab(scrolling(fAllCueMarkerTreeView), QStr(Translate("All")));
  fEditCueDataForm = static_cast<TEditCueDataForm*>(FormClassOf<TEditCueDataForm>().Create(pcMain, fInstance));
  // Clears any window flags, so the form is embedded as a plain child instead of acting as a
  // window.
  fEditCueDataForm->setWindowFlags(Qt::Widget);
  pcMain->addTab(fEditCueDataForm, QStr(Translate("Other")));
  const TTessaronFeatures features = fInstance ? fInstance->GetFeatures() : TTessaronFeatures();
  btnExportTag->setVisible(features.Contains(mfSaveToTag));
  btnExportQMD->setVisible(features.Contains(mfSaveToQMD));
  btnExportDatabase->setVisible(features.Contains(mfSaveToDatabase));
  // Without favorites the first list would have no visible rows, so the full list takes its place.
  // The first tab is hidden and not removed, which keeps the indexes of the others and leaves the
  // favorites list valid for the code that still updates it.
  if (fFavoriteMarkers.IsEmpty()) {
    pcMain->setTabVisible(0, false);
    pcMain->setTabText(1, QStr(Translate("Markers")));
    pcMain->setCurrentIndex(1);
  }
  // There is nothing to play yet; SetItem enables these once an item is there.
  for (QToolButton* b : {btnPause, btnPlay, btnReset, btnEndMon}) b->setEnabled(false);

  QObject::connect(btnPlay, &QToolButton::clicked, this, [this] { RunGUICommand([this] { Play(); }); });
  QObject::connect(btnPause, &QToolButton::clicked, this, [this] { RunGUICommand([this] { Pause(); }); });
  QObject::connect(btnReset, &QToolButton::clicked, this, [this] { RunGUICommand([this] { Reset(); }); });
  QObject::connect(btnEndMon, &QToolButton::clicked, this, [this] { RunGUICommand([this] { EndMon(); }); });
  QObject::connect(btnExportTag, &QPushButton::clicked, this, [this] {
    RunGUICommand([this] {
      if (TRef<IFilePlaylistItem> file = fItem ? fItem->AsFile() : TRef<IFilePlaylistItem>())
        if (TRef<IFileTypeHandler> handler = file->GetFileTypeHandler()) handler->WriteTags();
    });
  });
  QObject::connect(btnExportQMD, &QPushButton::clicked, this, [this] {
    RunGUICommand([this] {
      if (TRef<IFilePlaylistItem> file = fItem ? fItem->AsFile() : TRef<IFilePlaylistItem>()) file->SaveQMD();
    });
  });
  QObject::connect(btnExportDatabase, &QPushButton::clicked, this, [this] {
    RunGUICommand([this] {
      if (fDatabase && fItem) fDatabase->SavePlaylistItem(fItem);
    });
  });
  timTimer = new QTimer(this);
  timTimer->setInterval(100);
  QObject::connect(timTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  // Ticks start before an item or a source control is set, so TimerTick and its overrides have to
  // cope with both being absent.
  timTimer->start();
  if (fInstance) fRemoteController = fInstance->GetRemoteController();
  if (fRemoteController) fRemoteController->AddObserver(fMessageQueue->GetHandle());
}

// Without a message queue there is nothing to undo and the call ends at once. The observers are
// removed before the base class does its part, because each removal needs the queue's handle.
void TBaseCueEditorForm::FormDestroy() {
  if (!fMessageQueue) return;
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>())
    config->WriteInteger("preferences", "CueEditor", "TopPanelHeight", pnlTop->height());
  if (fRemoteController) fRemoteController->RemoveObserver(fMessageQueue->GetHandle());
  if (fSourceControl) fSourceControl->RemoveObserver(fMessageQueue->GetHandle());
  if (fItem) fItem->RemoveObserver(fMessageQueue->GetHandle());
  if (timTimer) timTimer->stop();
  TBaseInstanceForm::FormDestroy();
}

// SetItem calls this with the unchanged base caption just to bring the artist and title behind it
// up to date.
void TBaseCueEditorForm::SetBaseCaption(const std::string& iValue) {
  fBaseCaption = iValue;
  setWindowTitle(QStr(fItem ? fBaseCaption + " - " + GetArtistTitle(fItem->GetArtist(), fItem->GetTitle()) : fBaseCaption));
}

void TBaseCueEditorForm::SetExportButtons(bool iValue) { pnlExport->setVisible(iValue); }

// Switches to another item, or to none with null. The observer comes off the old item before fItem
// is replaced; afterwards the old item could no longer be reached and would go on notifying this
// form.
void TBaseCueEditorForm::SetItem(const TRef<IPlaylistItem>& iItem) {
  if (fItem && fMessageQueue) fItem->RemoveObserver(fMessageQueue->GetHandle());
  fItem = iItem;
  if (fItem && fMessageQueue) fItem->AddObserver(fMessageQueue->GetHandle());
  fFavoritesCueMarkerTreeView->SetItem(fItem);
  fAllCueMarkerTreeView->SetItem(fItem);
  fEditCueDataForm->SetCueData(fItem ? fItem->GetCueData() : TRef<ICueData>());
  for (QToolButton* b : {btnPause, btnPlay, btnReset, btnEndMon}) b->setEnabled(bool(fItem));
  // The old control plays the previous item. Dropping it makes the next transport command fetch a
  // new one through GetPFLSourceControl.
  SetSourceControl(nullptr);
  SetBaseCaption(fBaseCaption);
  fDatabase = nullptr;
  bool tag = false, qmd = false;
  if (fItem) {
    if (TRef<IDatabaseList> databases = fInstance ? fInstance->GetDatabases() : TRef<IDatabaseList>())
      fDatabase = databases->FindByUniqueID(fItem->GetDatabase());
    // Any local file can have its QMD saved, but tags also need a handler that is able to write
    // them. Other kinds of URL get neither button.
    if (TRef<IFilePlaylistItem> file = fItem->AsFile(); file && GetURLKind(file->GetFilename()) == ukLocalFile) {
      qmd = true;
      if (TRef<IFileTypeHandler> handler = file->GetFileTypeHandler())
        tag = handler->GetCapabilities().Contains(fthcWriteTags);
    }
  }
  btnExportTag->setEnabled(tag);
  btnExportQMD->setEnabled(qmd);
  btnExportDatabase->setEnabled(fDatabase && fDatabase->GetCapabilities().Contains(dcUpdateItem));
}

// The source is fetched together with the control, so the two change as a pair. A null control
// clears both, and positions then come from fCurrentPosition.
void TBaseCueEditorForm::SetSourceControl(const TRef<ISourceControl>& iControl) {
  // Removing before adding keeps a single registration even if the same control is set again.
  if (fSourceControl && fMessageQueue) fSourceControl->RemoveObserver(fMessageQueue->GetHandle());
  fSourceControl = iControl;
  if (fSourceControl && fMessageQueue) fSourceControl->AddObserver(fMessageQueue->GetHandle());
  fSource = fSourceControl ? fSourceControl->GetSource() : TRef<IAudioSource>();
  UpdateButtons();
}

// Returns the control in use, or gets one from the host and passes it through SetSourceControl,
// which sets up observer, source and buttons. It throws rather than return null, so callers use
// the result unchecked.
TRef<ISourceControl> TBaseCueEditorForm::GetPFLSourceControl() {
  if (!fSourceControl) {
    if (!fOnGetPFLSourceControl) throw Exception(Translate("Unable to get PFL source control"));
    SetSourceControl(fOnGetPFLSourceControl());
  }
  if (!fSourceControl) throw Exception(Translate("Unable to get PFL source control"));
  return fSourceControl;
}

// The buttons show the state by being held down: play while playing or fading, pause when paused,
// at the end or without a control. A stopped control leaves both up.
void TBaseCueEditorForm::UpdateButtons() {
  btnPause->setEnabled(bool(fSourceControl));
  const TSourceControlState state = fSourceControl ? fSourceControl->GetState() : scsStopped;
  btnPlay->setDown(fSourceControl && (state == scsPlaying || state == scsFading));
  btnPause->setDown(!fSourceControl || state == scsPaused || state == scsEOF);
  // A pre-listen that starts or ends gives or takes the position SET takes.
  for (TCueMarkerTreeView* view : {fFavoritesCueMarkerTreeView, fAllCueMarkerTreeView})
    if (view) view->UpdateSetButtons();
}

// Without a source this is the remembered position, which lets the user choose a starting point
// before pre-listening begins.
double TBaseCueEditorForm::GetCurrentPosition() { return fSource ? fSource->GetPosition() : fCurrentPosition; }

void TBaseCueEditorForm::SetCurrentPosition(double iValue) {
  if (fSource)
    fSource->SetPosition(iValue);
  else
    fCurrentPosition = iValue;
  // Updates the displays at once instead of leaving them on the old time until the next tick.
  TimerTick();
}

void TBaseCueEditorForm::PlayFromPosition(double iValue) {
  // Fetched first because this also sets fSource. In the other order, a first pre-listen would
  // only store the value in fCurrentPosition and the new source would never be moved there.
  TRef<ISourceControl> control = GetPFLSourceControl();
  SetCurrentPosition(iValue);
  if (fSource) fSource->CueModeOff();
  control->Play();
  UpdateButtons();
}

void TBaseCueEditorForm::Play() {
  if (!fItem) return;
  // Has to be read before the control is fetched, since afterwards there always is one. The
  // remembered position applies only when this call begins the pre-listen; with an existing
  // control, -1 leaves its position alone and playback goes on from there.
  const double start = fSourceControl ? -1 : fCurrentPosition;
  TRef<ISourceControl> control = GetPFLSourceControl();
  {
    // The scope ends before UpdateButtons, so the state is read once the whole update is finished.
    TUpdateScope update(*control);
    if (fSource) fSource->CueModeOff();
    if (start >= 0) control->SetPosition(start);
    control->Play();
  }
  UpdateButtons();
}

void TBaseCueEditorForm::Pause() {
  GetPFLSourceControl()->Pause();
  UpdateButtons();
}

void TBaseCueEditorForm::Reset() {
  TRef<ISourceControl> control = GetPFLSourceControl();
  control->Stop();
  control->Play();
  UpdateButtons();
}

void TBaseCueEditorForm::EndMon() {
  TRef<ISourceControl> control = GetPFLSourceControl();
  if (fSource) fSource->CueModeOff();
  control->EndMon(-1);
  UpdateButtons();
}

// Runs on each timer tick and after each position change made through the form. Without an item
// the position is taken as -1, which leads to the branch that clears the displays.
void TBaseCueEditorForm::TimerTick() {
  const double position = fItem ? GetCurrentPosition() : -1;
  for (TCueMarkerTreeView* view : {fFavoritesCueMarkerTreeView, fAllCueMarkerTreeView})
    if (view) view->UpdateSetButtons();
  if (fItem && position >= 0) {
    btnElapsed->setText(QStr(FormatDuration(TimePattern, false, position)));
    // Stays at 0 if the source runs a little past the stated duration, instead of showing a
    // negative time.
    btnRemain->setText(QStr(FormatDuration(TimePattern, false, std::max(0.0, fItem->GetDuration() - position))));
    btnRamp->setText(QStr(FormatRampTimes(fItem, true, "ss", " ", position)));
  } else {
    btnElapsed->clear();
    btnRemain->clear();
    btnRamp->clear();
  }
}

// Takes the text behind "PFL ": the fixed words first, then a marker key with an action, then JUMP
// with milliseconds. Text that fits none of these only refreshes the buttons.
void TBaseCueEditorForm::ExecutePFLCommand(const std::string& iCommand) {
  if (iCommand == "PLAY") {
    GetPFLSourceControl()->Play();
  } else if (iCommand == "PAUSE") {
    GetPFLSourceControl()->Pause();
  } else if (iCommand == "0") {
    // Called for its side effect: it makes sure a control exists, and with it the source that is
    // reset next.
    GetPFLSourceControl();
    if (fSource) fSource->Reset(false);
  } else if (iCommand == "END MON") {
    EndMon();
  } else {
    static const std::regex jump(R"(JUMP ((-?)\d+))");
    std::smatch match;
    const size_t blank = iCommand.find(' ');
    // A jump contains a blank too; without this test it would be split into a marker key and an
    // action.
    if (blank != std::string::npos && !std::regex_match(iCommand, match, jump)) {
      const std::string key = iCommand.substr(0, blank), action = iCommand.substr(blank + 1);
      for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) {
        // Only the enum's key is converted to upper case, so the command has to arrive in upper
        // case to match.
        if (UpperCase(TEnum<TCuePositionType>::ToKey(TCuePositionType(p))) != key) continue;
        const std::pair<const char*, TCueButtonType> actions[] = {
            {"SET", btSet}, {"PLUS", btPlus}, {"MINUS", btMinus}, {"TEST", btTest}, {"DELETE", btClear}};
        for (const auto& [word, button] : actions)
          if (action == word) {
            // Both lists mark the type, but just one runs the action. Running it on each would
            // apply a nudge twice, moving the marker by 0.02 instead of 0.01.
            fFavoritesCueMarkerTreeView->SelectPositionType(TCuePositionType(p));
            fAllCueMarkerTreeView->SelectPositionType(TCuePositionType(p));
            fAllCueMarkerTreeView->ExecuteButton(button, Qt::NoModifier);
          }
        // A known marker key ends the command here, even when the action word is not one of the
        // five.
        return;
      }
    }
    if (std::regex_search(iCommand, match, jump)) {
      TRef<ISourceControl> control = GetPFLSourceControl();
      if (control->IsCueable()) {
        // The captured number includes its sign and is relative, in milliseconds: "JUMP -5000" at
        // 12 s gives 12 - 5 = 7 s.
        control->SetPosition(control->GetPosition() + std::stoll(match[1].str()) / 1000.0);
        control->Play();
      }
    }
  }
  UpdateButtons();
}

// Messages are sorted by sender. One from the control refreshes the buttons; one from the item
// makes both lists read it again, so a marker changed in one list shows in the other too. Only
// messages from elsewhere are examined as commands.
void TBaseCueEditorForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseInstanceForm::ProcessMessage(iMessage);
  if (fSourceControl && iMessage->GetSender() == fSourceControl->GetObjectID()) {
    UpdateButtons();
    return;
  }
  if (fItem && iMessage->GetSender() == fItem->GetObjectID()) {
    fFavoritesCueMarkerTreeView->Refresh();
    fAllCueMarkerTreeView->Refresh();
    return;
  }
  if (iMessage->GetMessageType() == "EXECUTE" && iMessage->GetDataCount() > 0) {
    const std::string text = iMessage->GetData(0).AsString();
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test; "PFL PLAY" is passed on as "PLAY".
    if (text.rfind("PFL ", 0) == 0) RunGUICommand([&] { ExecutePFLCommand(text.substr(4)); });
  }
}

// Text cue editor

void TTextCueEditorForm::FormCreate() {
  // Must come first, since it creates the top panel that the slider is placed in.
  TBaseCueEditorForm::FormCreate();
  tbPosition = new QSlider(Qt::Horizontal, TopPanel());
  // The slider counts in thousandths of the duration; the one step beyond 1000 is cut back to 1000
  // when seeking.
  tbPosition->setRange(0, 1001);
  tbPosition->setPageStep(10);
  tbPosition->setTickInterval(10);
  tbPosition->setTickPosition(QSlider::TicksBelow);
  tbPosition->setEnabled(false);
  static_cast<QVBoxLayout*>(TopPanel()->layout())->insertWidget(0, tbPosition);
  QObject::connect(tbPosition, &QSlider::valueChanged, this, [this](int iValue) {
    // fDontSeek is set while the code itself moves the slider. Without it, each timer tick would
    // seek the playing source to a rounded position.
    if (fDontSeek || !fItem) return;
    // Rounded down to whole seconds: slider value 250 in an item of 203 s gives 50.75, so the
    // position becomes 50.
    RunGUICommand([&] { SetCurrentPosition(std::floor(fItem->GetDuration() * std::min(iValue, 1000) / 1000)); });
  });
}

void TTextCueEditorForm::SetItem(const TRef<IPlaylistItem>& iItem) {
  TBaseCueEditorForm::SetItem(iItem);
  tbPosition->setEnabled(bool(iItem));
  if (!iItem) {
    fDontSeek = true;
    tbPosition->setValue(0);
    fDontSeek = false;
  }
}

void TTextCueEditorForm::TimerTick() {
  TBaseCueEditorForm::TimerTick();
  // Without a control the slider stays where the user left it, in keeping with the remembered
  // position.
  if (!tbPosition || !fSourceControl || !fSourceControl->IsCueable()) return;
  const double duration = fSourceControl->GetDuration();
  // An unknown or empty duration would make the division below meaningless.
  if (duration <= 0) return;
  fDontSeek = true;
  // Converted to thousandths and rounded up: 50.1 s of 200 s gives 250.5, so the slider moves to
  // 251.
  tbPosition->setValue(int(std::ceil(fSourceControl->GetPosition() / duration * 1000)));
  fDontSeek = false;
}

// Graphical cue editor

void TGraphicalCueEditorForm::FormCreate() {
  TBaseCueEditorForm::FormCreate();
  fWaveformDisplay = new TWaveformDisplay(TopPanel(), fInstance);
  auto* top = static_cast<QVBoxLayout*>(TopPanel()->layout());
  // The waveform takes the stretch above the toolbar.
  delete top->takeAt(0);
  top->insertWidget(0, fWaveformDisplay, 1);
  auto* zoom = new QHBoxLayout();
  const std::tuple<const char*, const char*, std::function<void()>> buttons[] = {
      {"Zoom In", "cueeditor_zoomin", [this] { fWaveformDisplay->ZoomIn(); }},
      {"Zoom Out", "cueeditor_zoomout", [this] { fWaveformDisplay->ZoomOut(); }},
      {"Zoom Out Full", "cueeditor_zoomoutfull", [this] { fWaveformDisplay->ZoomOutFull(); }},
      {"Reload Waveform", "cueeditor_reload", [this] { fWaveformDisplay->ReloadWaveform(); }}};
  for (const auto& [caption, picture, action] : buttons) {
    auto* button = new QToolButton(TopPanel());
    button->setText(caption);
    button->setIcon(StoreIcon(picture, 16));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The connection keeps its own copy of the action, so it remains valid after the local array
    // is gone.
    QObject::connect(button, &QToolButton::clicked, this, action);
    zoom->addWidget(button);
  }
  zoom->addStretch(1);
  top->addLayout(zoom);
  // A marker picked in the waveform is selected in both lists, so a wheel nudge then works on that
  // marker whichever tab is open.
  fWaveformDisplay->SetOnSelectCueMarker([this](TWaveformDisplay*, TCuePositionType iType) {
    fFavoritesCueMarkerTreeView->SelectPositionType(iType);
    fAllCueMarkerTreeView->SelectPositionType(iType);
  });
  // The waveform reads and seeks through the form, so it works on the source when there is one and
  // on the remembered position otherwise.
  fWaveformDisplay->SetOnGetPosition([this](TWaveformDisplay*) { return GetCurrentPosition(); });
  fWaveformDisplay->SetOnSetPosition([this](TWaveformDisplay*, double iValue) {
    RunGUICommand([&] { SetCurrentPosition(iValue); });
  });
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (config) {
    TWaveformOptions options;
    for (int o = 0; o < int(TEnumTraits<TWaveformOption>::Count); ++o) {
      const TWaveformOption option = TWaveformOption(o);
      // Each option has a setting of its own named after its key, and DefaultWaveformOptions
      // decides where none is stored. Without a configuration this block is skipped and the
      // display keeps the options it already has.
      if (config->ReadOnOff("gui", "CueEditor", "Waveform" + TEnum<TWaveformOption>::ToKey(option),
                            DefaultWaveformOptions.Contains(option)))
        options.Include(option);
    }
    fWaveformDisplay->SetOptions(options);
    fWaveformDisplay->Skin().LoadSkin(config, "gui", {"CueEditor"}, "Waveform");
  }
}

void TGraphicalCueEditorForm::SetItem(const TRef<IPlaylistItem>& iItem) {
  // The base form goes first, so the previous item's source control is dropped before the waveform
  // changes to the new item.
  TBaseCueEditorForm::SetItem(iItem);
  fWaveformDisplay->SetItem(iItem);
}

void TGraphicalCueEditorForm::ReleaseFile() {
  TBaseCueEditorForm::ReleaseFile();
  fWaveformDisplay->ReleasePeakAnalyzer();
}

void TGraphicalCueEditorForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseCueEditorForm::ProcessMessage(iMessage);
  // Zoom commands lack the "PFL " prefix, so the base form passes over them. The count is checked
  // before the first data value is read, and the texts must match exactly.
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  const std::string text = iMessage->GetData(0).AsString();
  if (text == "CUEEDITOR ZOOM IN")
    fWaveformDisplay->ZoomIn();
  else if (text == "CUEEDITOR ZOOM OUT")
    fWaveformDisplay->ZoomOut();
  else if (text == "CUEEDITOR ZOOM OUT FULL")
    fWaveformDisplay->ZoomOutFull();
}

// Cue editor page

TCueEditorEditPlaylistItemPageForm::TCueEditorEditPlaylistItemPageForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The best cue editor: the highest priority, the first registered on a tie.
  TRef<IInstanceFormAdapter> best;
  for (const TRef<IInstanceFormAdapter>& adapter : GetFormAdapters(iInstance, ICueEditor::IID))
    if (!best || adapter->GetClassPriority() > best->GetClassPriority()) best = adapter;
  // With no editor registered, or one that isn't a TBaseCueEditorForm, the page stays empty and
  // fCueEditor null, which is why the methods below test it before use.
  if (!best) return;
  fCueEditor = dynamic_cast<TBaseCueEditorForm*>(best->CreateForm(this, iInstance));
  if (!fCueEditor) return;
  fCueEditor->setWindowFlags(Qt::Widget);
  // Lifts the minimum of 481 pixels set in FormCreate, which would otherwise be forced on the
  // page.
  fCueEditor->setMinimumHeight(0);
  layout->addWidget(fCueEditor);
  // The host is asked only while the page has no control, and has to answer by setting one on the
  // page before its callback returns. If none results, the editor's GetPFLSourceControl raises the
  // error.
  fCueEditor->SetOnGetPFLSourceControl([this] {
    if (!fSourceControl) {
      if (!fOnWantSourceControl) throw Exception("WantSourceControl not set");
      fOnWantSourceControl(this);
    }
    return Supports<ISourceControl>(fSourceControl);
  });
  fCueEditor->show();
}

bool TCueEditorEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem,
                                                      const TRef<IPlaylistItemMetadata>&) {
  return iItem && iItem->IsCueable();
}

void TCueEditorEditPlaylistItemPageForm::SetSourceControl(const TSourceControlRef& iControl) {
  TBaseEditPlaylistItemPageForm::SetSourceControl(iControl);
  // The editor follows the page's control, so transport commands on the page use the same one.
  if (fCueEditor) fCueEditor->SetSourceControl(Supports<ISourceControl>(iControl));
}

void TCueEditorEditPlaylistItemPageForm::ReleaseFile() {
  if (fCueEditor) fCueEditor->ReleaseFile();
}

void TCueEditorEditPlaylistItemPageForm::DoLoadItem() {
  if (fCueEditor) fCueEditor->SetItem(fItem);
}

void TCueEditorEditPlaylistItemPageForm::DoReleaseItem() {
  // Setting null takes the editor's observers off the item and its control and clears the lists,
  // so the editor no longer follows the released item.
  if (fCueEditor) fCueEditor->SetItem(nullptr);
}

void RegisterCueEditors(const TRef<IFactory>& iFactory) {
  // The order matters: on equal class priority the page takes the editor registered first.
  RegisterFormClass<TTextCueEditorForm>(iFactory, ICueEditor::IID);
  RegisterFormClass<TGraphicalCueEditorForm>(iFactory, ICueEditor::IID);
}

// Registers nothing by itself: it hands the module a function that adds the graphical editor to
// whatever factory it is later called with.
void InstallGraphicalCueEditor() {
  TGraphicalCueingModule::SetFormRegistration(
      [](const TRef<IFactory>& iFactory) { RegisterFormClass<TGraphicalCueEditorForm>(iFactory, ICueEditor::IID); });
}

}  // namespace tessaron
