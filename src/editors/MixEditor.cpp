/*
 * Runs a dialog that edits a playlist in place, plays it as one mix and steps back and forth
 * through its edits. The waveform editor reports back through callbacks set in the constructor: a
 * finished edit goes to RecordEdit, a chosen position to PlayFrom, a reload request to
 * ReloadSource. Playback hangs on fSourceControl and fSource, which GetSourceControl builds on
 * first need and DropSourceControl clears together. Undo, Redo and Cancel all go through Restore,
 * which assigns a snapshot's items back into the live playlist. Playlist and remote controller
 * messages arrive through fMessageQueue, whose handle is registered with both as observer, and end
 * in ProcessMessage.
 */
#include "editors/MixEditor.h"

#include <QApplication>
#include <QDrag>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "editors/MixEditorModule.h"
#include "editors/MultiItemEditor.h"
#include "gui/PNGStore.h"
#include "gui/ViewSettings.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/AudioSource.h"
#include "interfaces/Messages.h"
#include "interfaces/Playout.h"
#include "model/ContainerPlaylistItem.h"
#include "model/MultiPlaylist.h"
#include "playout/SourceControl.h"

namespace tessaron {

std::string TMixEditorModule::GetDescription() { return Translate("Mix Editor"); }

namespace {

constexpr const char* MixEditorDeviceNode = "MixEditor";
// Tested against the second value of a PLAYLIST_ITEMCHANGE message. One of the two bits is enough
// to pass: 0x00020001 does, 0x00000001 does not and is ignored.
constexpr uint32_t MixEditorCueChangeBits = 0x00000002u | 0x00020000u;

// The playlist being edited, as one item whose source plays all entries on
// one time line: the audition's source control builds it from the entries
// as they are when playback starts.
class TMixEditorAuditionItem : public TAggregatedPlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMixEditorAuditionItem, .ID = "MixEditorAudition", .Description = "Mix Editor");
  TMixEditorAuditionItem(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist)
      : TAggregatedPlaylistItem(iInstance), fEdited(iPlaylist) {
    SetTitle(Translate("Mix Editor"));
  }
  TRef<IMultiPlaylist> BuildMultiPlaylist() override { return MixEditorMultiPlaylist(fInstance, fEdited); }

  // Static so that ProcessMessage can build the same kind of list for a running source without
  // making a new audition item. The result is built afresh on each call, from the playlist as it
  // is then.
  static TRef<IMultiPlaylist> MixEditorMultiPlaylist(const TRef<IInstanceData>& iInstance,
                                                     const TRef<IPlaylist>& iPlaylist) {
    TRef<IMultiPlaylist> multi = CreateMultiPlaylist(iInstance);
    multi->AddPlaylist(iPlaylist, 0, true, 0, 0, 0);
    return multi;
  }

 private:
  // The live playlist itself, not a snapshot, so BuildMultiPlaylist sees the edits made up to the
  // moment it is called.
  TRef<IPlaylist> fEdited;
};

// The toolbar glyphs, drawn once: pause, play, jump back, jump forward,
// zoom in, zoom out, zoom out full, undo, redo, OK, cancel.
void DrawMixEditorGlyph(QPainter& iPainter, int iIndex, const QColor& iColor) {
  iPainter.setRenderHint(QPainter::Antialiasing);
  iPainter.setPen(QPen(iColor, 2));
  iPainter.setBrush(iColor);
  // The tip lies at iRight, so swapping the two values turns the arrow round: (7, 17) points
  // right, (17, 7) points left.
  auto triangle = [&](int iLeft, int iRight) {
    QPolygon p;
    p << QPoint(iLeft, 5) << QPoint(iRight, 11) << QPoint(iLeft, 17);
    iPainter.drawPolygon(p);
  };
  auto magnifier = [&](const char* iSign) {
    // The brush was set to the glyph colour above. Without clearing it the lens would be filled
    // and the sign, drawn in the same colour, could not be seen.
    iPainter.setBrush(Qt::NoBrush);
    iPainter.drawEllipse(QPoint(9, 9), 6, 6);
    iPainter.drawLine(13, 13, 19, 19);
    iPainter.drawText(QRect(3, 3, 12, 12), Qt::AlignCenter, iSign);
  };
  switch (iIndex) {
    case 0: iPainter.drawRect(6, 5, 3, 12), iPainter.drawRect(13, 5, 3, 12); break;
    case 1: triangle(7, 17); break;
    case 2: iPainter.drawLine(5, 5, 5, 17), triangle(17, 7); break;
    case 3: triangle(5, 15), iPainter.drawLine(17, 5, 17, 17); break;
    case 4: magnifier("+"); break;
    case 5: magnifier("-"); break;
    case 6: magnifier("="); break;
    case 7:
    case 8: {
      QPainterPath path;
      // Both arrows share one path, with the x values chosen by direction. Undo runs from x 17 to
      // an arrow head at x 6, redo from x 5 to a head at x 16.
      const bool undo = iIndex == 7;
      path.moveTo(undo ? 17 : 5, 16);
      path.cubicTo(undo ? 17 : 5, 6, undo ? 9 : 13, 6, undo ? 6 : 16, 9);
      iPainter.setBrush(Qt::NoBrush);
      iPainter.drawPath(path);
      iPainter.drawLine(undo ? 6 : 16, 9, undo ? 6 : 16, 4);
      iPainter.drawLine(undo ? 6 : 16, 9, undo ? 11 : 11, 9);
      break;
    }
    case 9: iPainter.drawLine(5, 11, 9, 16), iPainter.drawLine(9, 16, 17, 6); break;
    case 10: iPainter.drawLine(6, 6, 16, 16), iPainter.drawLine(16, 6, 6, 16); break;
    default: break;
  }
}

}  // namespace

// Holds the glyphs in two lists, dark for enabled and grey for disabled buttons. Images are added
// in index order, so a button's ImageIndex is the case number in DrawMixEditorGlyph; a new glyph
// needs both a case there and a higher loop limit here.
struct TMixEditorForm::TGlyphs {
  TPngImageList Enabled{22};
  TPngImageList Disabled{22};
  TGlyphs() {
    for (int i = 0; i <= 10; ++i) {
      for (auto* list : {&Enabled, &Disabled}) {
        QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        DrawMixEditorGlyph(painter, i, list == &Enabled ? QColor(0x20, 0x20, 0x20) : QColor(0xA0, 0xA0, 0xA0));
        // The painter has to finish before the image is handed on, since it is still painting on
        // that image until then.
        painter.end();
        list->Add(image);
      }
    }
  }
};

// ---- cue buttons ----

void TALGraphicCueButton::mousePressEvent(QMouseEvent* iEvent) {
  // Remembered so that mouseMoveEvent can measure how far the pointer has gone since the press.
  fPressAt = iEvent->position().toPoint();
  TALGraphicButton::mousePressEvent(iEvent);
}

// Starts a drag once the left button is held and the pointer has moved Qt's drag distance, counted
// as horizontal plus vertical pixels: 6 across and 4 down make 10. Shorter moves, and buttons with
// AutoDrag off, keep the normal button behaviour.
void TALGraphicCueButton::mouseMoveEvent(QMouseEvent* iEvent) {
  if (AutoDrag && (iEvent->buttons() & Qt::LeftButton) &&
      (iEvent->position().toPoint() - fPressAt).manhattanLength() >= QApplication::startDragDistance()) {
    // The drag takes over the mouse and the button gets no release event, so it would stay drawn
    // as pressed without this.
    setDown(false);
    auto* drag = new QDrag(this);
    // The data is empty on purpose of form only: Qt wants a mime object for a drag, while the cue
    // type can be asked from the source widget through ICueMarkerDragSource.
    drag->setMimeData(new QMimeData());
    drag->exec(Qt::CopyAction);
    return;
  }
  TALGraphicButton::mouseMoveEvent(iEvent);
}

// ---- the window ----

TMixEditorForm::TMixEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance), fGlyphs(std::make_unique<TGlyphs>()) {
  setWindowTitle(QStr(Translate("Mix Editor")));
  QFont font("Tahoma");
  font.setPointSize(8);
  setFont(font);
  resize(839, 472);
  // Created before anything is observed, because its handle is what gets registered as observer.
  // For the same reason it is the last thing the destructor lets go.
  fMessageQueue = std::make_unique<TGUIMessageQueue>(iInstance, "TMixEditorForm");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });

  // Space plays and pauses wherever the focus is in the window: a shortcut
  // comes before the focused widget, so a clicked button is not pressed again.
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
  space->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(space, &QShortcut::activated, this, [this] {
    RunGUICommand([&] {
      if (fSourceControl && fSourceControl->GetState() == scsPlaying)
        Pause();
      else
        Play();
    });
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  fWaveformEditor = new TMultiWaveformEditor(this, iInstance);
  layout->addWidget(fWaveformEditor, 1);

  // The cue buttons: one per cue position type, in enum order.
  auto* cueRow = new QWidget(this);
  cueRow->setFixedHeight(27);
  auto* grid = new QGridLayout(cueRow);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(2);
  for (size_t t = 0; t < CUE_POSITION_COUNT; ++t) {
    const auto type = TCuePositionType(t);
    TALButtonSkin& skin = fCueButtonSkin[t];
    const QColor active = ToQColor(GetCueGroupColor(GetCuePositionGroup(type)));
    int h, s, l, a;
    active.getHsl(&h, &s, &l, &a);
    // Twenty steps of the 0..240 luminance scale.
    QColor inactive = QColor::fromHsl(h, s, std::max(0, l - 20 * 255 / 240), a);
    // Each cue type has its own skin, in the colour of its cue group. Active states get that
    // colour and a bold font, inactive ones the darker shade and grey text; the remaining state
    // only has its font size set.
    for (int st = 0; st < 5; ++st) {
      const auto state = TButtonState(st);
      skin.GetFont(state).Size = 10;
      if (state == bsActive || state == bsActiveHover) {
        skin.GetFont(state).Style.Include(fsBold);
        skin.SetColor(state, FromQColor(active));
      }
      if (state == bsInactive || state == bsInactiveHover) {
        skin.GetFont(state).Color = 0x808080;
        skin.SetColor(state, FromQColor(inactive));
      }
    }
    auto* button = new TALGraphicCueButton(cueRow, type);
    button->OnPaint = [this](TALGraphicButton* iButton) { PaintCueButton(static_cast<TALGraphicCueButton*>(iButton)); };
    QObject::connect(button, &QAbstractButton::clicked, this, [this, type] { RunGUICommand([&] { CueButtonClicked(type); }); });
    grid->addWidget(button, 0, int(t));
    grid->setColumnStretch(int(t), 1);
    fCueButton[t] = button;
  }
  layout->addWidget(cueRow);

  // The toolbar.
  auto* toolbar = new QWidget(this);
  toolbar->setFixedHeight(41);
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(0, 3, 0, 3);
  row->setSpacing(2);
  // Makes one toolbar button and enters it in fButtons under iName, where Button() finds it.
  // UpdateButtons looks buttons up by these names and uses the result unchecked, so a rename has
  // to be made in both places. An empty iClick leaves the button without an action.
  auto button = [&](const std::string& iName, int iWidth, const char* iHint, int iGlyph,
                    std::function<void()> iClick) {
    auto* b = new TALGraphicButton(toolbar);
    b->setFixedSize(iWidth, 35);
    b->setToolTip(QStr(Translate(iHint)));
    b->BorderColor = 0x808080;
    b->ImageIndex = iGlyph;
    b->OnPaint = [this](TALGraphicButton* iButton) {
      fButtonSkin.HandleGraphicButton(*iButton, false, &fGlyphs->Enabled, &fGlyphs->Disabled);
    };
    if (iClick) QObject::connect(b, &QAbstractButton::clicked, this, [iClick] { RunGUICommand(iClick); });
    fButtons.emplace_back(iName, b);
    return b;
  };
  row->addWidget(button("btnPause", 50, "Pause playback", 0, [this] { Pause(); }));
  row->addWidget(button("btnPlay", 50, "Start playback", 1, [this] { Play(); }));
  fElapsed = button("btnElapsed", 150, "Elapsed Time", -1, {});
  // Replaces the handler set by the helper, as this button shows text and has no glyph. The colour
  // and font are set after the skin has run, so they win over what it may have put there.
  fElapsed->OnPaint = [this](TALGraphicButton* iButton) {
    fButtonSkin.HandleGraphicButton(*iButton, false, nullptr, nullptr);
    iButton->Color = 0xFFFFFF;
    iButton->Font.Name = "Tahoma";
    iButton->Font.Size = 16;  // a 21-pixel font
  };
  row->addWidget(fElapsed);
  row->addWidget(button("btnJumpPrevious", 50, "Jump to previous mixpoint", 2, [this] { JumpPrevious(); }));
  row->addWidget(button("btnJumpNext", 50, "Jump to next mixpoint", 3, [this] { JumpNext(); }));
  row->addStretch(1);
  row->addWidget(button("btnZoomIn", 30, "Zoom in", 4, [this] { fWaveformEditor->ZoomIn(); }));
  row->addWidget(button("btnZoomOut", 30, "Zoom out", 5, [this] { fWaveformEditor->ZoomOut(); }));
  row->addWidget(button("btnZoomOutFull", 30, "Zoom out full", 6, [this] { fWaveformEditor->ZoomOutFull(); }));
  row->addWidget(button("btnUndo", 30, "Undo", 7, [this] { Undo(); }));
  row->addWidget(button("btnRedo", 30, "Redo", 8, [this] { Redo(); }));
  row->addWidget(button("btnOk", 50, "Close", 9, [this] { Ok(); }));
  row->addWidget(button("btnCancel", 50, "Discard Changes", 10, [this] { Cancel(); }));
  layout->addWidget(toolbar);

  fTimer = new QTimer(this);
  fTimer->setInterval(100);
  QObject::connect(fTimer, &QTimer::timeout, this, [this] { UpdateElapsed(); });
  fTimer->start();

  fWaveformEditor->SetOnChange([this](TMultiWaveformEditor*) { RefreshCueButtons(); });
  fWaveformEditor->SetOnOpenPlaylist(
      [this](TMultiWaveformEditor*, const TRef<IPlaylist>& iPlaylist) { SetPlaylist(iPlaylist); });
  // Without an audition the editor is told 0. Asking for the position does not build one.
  fWaveformEditor->SetOnGetPosition(
      [this](TMultiWaveformEditor*) { return fSourceControl ? fSourceControl->GetPosition() : 0.0; });
  fWaveformEditor->SetOnSetPosition([this](TMultiWaveformEditor*, double iValue) { PlayFrom(iValue); });
  fWaveformEditor->SetOnAfterOperation(
      [this](TMultiWaveformEditor*, const std::string&, int32_t iIndex) { RecordEdit(iIndex); });
  fWaveformEditor->SetOnReloadSource([this](TMultiWaveformEditor*) { ReloadSource(); });
  if (fInstance)
    if (TRef<IConfiguration> config = fInstance->GetConfig())
      fWaveformEditor->Skin().LoadSkin(config, "gui", {"MixEditor"}, "Waveform");
  fWaveformEditor->ZoomOutFull();
  RefreshCueButtons();
  UpdateButtons();
  if (fInstance)
    if (TRef<IRemoteController> remotes = fInstance->GetRemoteController()) {
      fObservedRemotes = Supports<IObservable>(remotes);
      if (fObservedRemotes) fObservedRemotes->AddObserver(fMessageQueue->GetHandle());
    }
}

// The order matters. Observers are removed while the queue handle still exists, and playback stops
// before the editor goes. The editor pointer is set to null because cue buttons may still be
// painted or refreshed afterwards, and those methods test it. The window position is saved only if
// the window was ever shown, so a form that never appeared does not overwrite the stored one.
TMixEditorForm::~TMixEditorForm() {
  if (!fFirstShow) SaveFormPosition(fInstance, "MixEditor", this);
  if (fObservedRemotes) fObservedRemotes->RemoveObserver(fMessageQueue->GetHandle());
  if (fPlaylist) fPlaylist->RemoveObserver(fMessageQueue->GetHandle());
  DropSourceControl();
  delete fWaveformEditor;
  fWaveformEditor = nullptr;
  fMessageQueue.reset();
}

TALGraphicButton* TMixEditorForm::Button(const std::string& iName) const {
  for (const auto& [name, button] : fButtons)
    if (name == iName) return button;
  return nullptr;
}

void TMixEditorForm::showEvent(QShowEvent* iEvent) {
  // The stored position is loaded on the first show only; later shows keep the place the window
  // has by then.
  if (fFirstShow) {
    fFirstShow = false;
    LoadFormPosition(fInstance, "MixEditor", this, false);
  }
  QDialog::showEvent(iEvent);
}

void TMixEditorForm::hideEvent(QHideEvent* iEvent) {
  // Closing through done() hides the dialog, so this also ends the audition after Ok and Cancel.
  DropSourceControl();
  QDialog::hideEvent(iEvent);
}

// Needs a playlist: fPlaylist is used without a test, so callers check it first.
TRef<IPlaylist> TMixEditorForm::Copy() const { return Supports<IPlaylist>(fPlaylist->Clone(true)); }

void TMixEditorForm::SetPlaylist(const TRef<IPlaylist>& iPlaylist) {
  // Handing over the same playlist again keeps the undo history, the audition and the copy for
  // Cancel; only the buttons are refreshed.
  if (iPlaylist.get() != fPlaylist.get()) {
    if (fPlaylist) fPlaylist->RemoveObserver(fMessageQueue->GetHandle());
    DropSourceControl();
    fPlaylist = iPlaylist;
    fUndoList.clear();
    fRedoList.clear();
    fOriginalPlaylist = fPlaylist ? Copy() : TRef<IPlaylist>();
    // A second copy, separate from fOriginalPlaylist: this one moves into the undo list at the
    // next edit and has a ReloadItem value written to it, while the original must stay as it was
    // for Cancel.
    fLastState = fPlaylist ? Copy() : TRef<IPlaylist>();
    try {
      fWaveformEditor->SetPlaylist(fPlaylist);
    } catch (...) {
      // The playlist and the emptied undo lists are already in place, so the buttons are matched
      // to them before the exception goes on to the caller.
      UpdateButtons();
      throw;
    }
    fWaveformEditor->ZoomOutFull();
    if (fPlaylist) fPlaylist->AddObserver(fMessageQueue->GetHandle());
  }
  UpdateButtons();
  RefreshCueButtons();
}

void TMixEditorForm::UpdateButtons() {
  const bool entries = fPlaylist && fPlaylist->GetCount() > 0;
  for (const char* name :
       {"btnPlay", "btnPause", "btnJumpPrevious", "btnJumpNext", "btnZoomIn", "btnZoomOut", "btnZoomOutFull"})
    Button(name)->setEnabled(entries);
  Button("btnUndo")->setEnabled(!fUndoList.empty());
  Button("btnRedo")->setEnabled(!fRedoList.empty());
}

// ---- audition ----

TRef<ISourceControl> TMixEditorForm::GetSourceControl() {
  // Returns the running audition if there is one, and null when there is no playlist. Otherwise
  // the rest builds one, so callers must be ready for both null and an exception.
  if (!fPlaylist || fSourceControl) return fSourceControl;
  try {
    TRef<IAudioDeviceConfig> config = fInstance ? fInstance->GetDeviceConfig() : TRef<IAudioDeviceConfig>();
    if (config) {
      bool known = false;
      // The device node is added only when the configuration does not list it yet, so later
      // auditions reuse the same node.
      for (int32_t i = 0; i < config->GetNodeCount() && !known; ++i) known = config->GetNode(i).ID == MixEditorDeviceNode;
      if (!known) {
        config->AddNode(adtPlayback, MixEditorDeviceNode, "PFL",
                        Translate("PFL") + "\\" + Translate("Mix Editor"), IPlaybackDevice::IID, true);
        config->UpdateDevices();
      }
    }
    TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(MixEditorDeviceNode) : TRef<IPlaybackDevice>();
    TRef<IPlaybackDeviceList> regions =
        config ? config->GetRegionDevices(MixEditorDeviceNode) : TRef<IPlaybackDeviceList>();
    TRef<TMixEditorAuditionItem> item = CreateObject<TMixEditorAuditionItem>(fInstance, fPlaylist);
    TRef<TExtPFLSourceControl> control =
        CreateObject<TExtPFLSourceControl>(fInstance, TRef<IPlaylistItem>(item.get()), device, regions);
    fSourceControl = TRef<ISourceControl>(control.get());
    fSource = Supports<IMultiAudioSource>(fSourceControl->GetSource());
    // The jumps and cue buttons need the multi-item interface. The handler below clears the
    // half-built audition, so the next call starts from nothing instead of returning a control
    // without fSource.
    if (!fSource) throw Exception(Translate("The audition of the mix is not available"));
  } catch (...) {
    DropSourceControl();
    throw;
  }
  return fSourceControl;
}

void TMixEditorForm::DropSourceControl() {
  // Both fields are emptied before Stop runs, so code reached from Stop finds no audition rather
  // than one on its way out. The local reference keeps the control alive until Stop returns.
  TRef<ISourceControl> control = std::move(fSourceControl);
  fSourceControl = nullptr;
  fSource = nullptr;
  if (control) control->Stop();
}

void TMixEditorForm::PlayFrom(double iPosition) {
  TRef<ISourceControl> control = GetSourceControl();
  if (!control) return;
  control->SetPosition(std::max(0.0, iPosition));
  control->Play();
}

void TMixEditorForm::Play() {
  if (TRef<ISourceControl> control = GetSourceControl()) control->Play();
}

void TMixEditorForm::Pause() {
  // Uses the field and not GetSourceControl, since there is no point in building an audition just
  // to pause it.
  if (fSourceControl) fSourceControl->Pause();
}

void TMixEditorForm::JumpPrevious() {
  // Must come before the test of fSource, because this call is what fills fSource when no audition
  // exists yet. JumpNext relies on the same order.
  TRef<ISourceControl> control = GetSourceControl();
  if (!control || !fSource) return;
  const double t = fSource->FindPreviousOffset(control->GetPosition(), fJumpBefore);
  control->SetPosition(t);
  control->Play();
}

void TMixEditorForm::JumpNext() {
  TRef<ISourceControl> control = GetSourceControl();
  if (!control || !fSource) return;
  const double t = fSource->FindNextOffset(control->GetPosition(), fJumpBefore);
  control->SetPosition(t);
  control->Play();
}

void TMixEditorForm::ReloadSource() {
  // Position and state are read before the drop, which loses both. An audition playing at 12.5
  // seconds is rebuilt and goes on from 12.5; a paused one is rebuilt there but not started. With
  // none before, one is built at 0 and left silent.
  const double position = fSourceControl ? fSourceControl->GetPosition() : 0;
  const bool playing = fSourceControl && fSourceControl->GetState() == scsPlaying;
  DropSourceControl();
  TRef<ISourceControl> control = GetSourceControl();
  if (!control) return;
  control->SetPosition(position);
  if (playing) control->Play();
}

void TMixEditorForm::UpdateElapsed() {
  const std::string text =
      fSourceControl ? FormatDuration("hh:nn:ss.zzz", false, fSourceControl->GetPosition()) : std::string();
  // The timer fires ten times a second; comparing first spares the label needless updates while
  // the position stands still.
  if (fElapsed->text() != QStr(text)) fElapsed->setText(QStr(text));
}


// ---- undo and redo ----

void TMixEditorForm::RecordEdit(int32_t iIndex) {
  // fLastState holds the playlist as it was before the edit just finished. It becomes the newest
  // undo entry, at the front, and a fresh copy takes its place. A new edit also empties the redo
  // list, whose states no longer follow from the present one.
  if (!fPlaylist || !fLastState) return;
  fRedoList.clear();
  // Notes on the snapshot which item's audio data has to be loaded again when this edit is undone.
  // Restore reads it; a negative index sets no value.
  if (iIndex >= 0) fLastState->GetTempData()->SetValue("ReloadItem", std::to_string(iIndex));
  fUndoList.insert(fUndoList.begin(), fLastState);
  fLastState = Copy();
  UpdateButtons();
}

void TMixEditorForm::Restore(const TRef<IPlaylist>& iSnapshot) {
  if (!fPlaylist || !iSnapshot) return;
  // Entries added or removed since the snapshot was taken are left alone:
  // only the entries both lists still hold take over the snapshot's state.
  const int32_t count = std::min(iSnapshot->GetCount(), fPlaylist->GetCount());
  for (int32_t k = 0; k < count; ++k) {
    TRef<ISerializable> target = Supports<ISerializable>(fPlaylist->GetItem(k));
    TRef<ISerializable> source = Supports<ISerializable>(iSnapshot->GetItem(k));
    if (target && source) target->Assign(source);
  }
  int32_t reload = -1;
  const std::string value = iSnapshot->GetTempData()->GetValue("ReloadItem");
  try {
    if (!value.empty()) reload = std::stoi(value);
  } catch (const std::exception&) {
    reload = -1;
  }
  // With the value "3" and five items, item 3 is invalidated and the audition rebuilt. An empty or
  // unreadable value, or an index past the end, leaves reload without effect.
  if (reload >= 0 && reload < fPlaylist->GetCount()) {
    fWaveformEditor->InvalidateItemData(reload);
    ReloadSource();
  }
}

void TMixEditorForm::Undo() {
  if (fUndoList.empty() || !fPlaylist) return;
  TRef<IPlaylist> snapshot = fUndoList.front();
  // The reload note belongs to the step between two states, so it is passed on to the state going
  // to the other list; redoing the step then reloads the same item. Example: with A in the undo
  // list and B current, B goes to the redo list, A is restored, and fLastState becomes a new copy
  // of A.
  fLastState->GetTempData()->SetValue("ReloadItem", snapshot->GetTempData()->GetValue("ReloadItem"));
  fRedoList.insert(fRedoList.begin(), fLastState);
  Restore(snapshot);
  fUndoList.erase(fUndoList.begin());
  fLastState = Copy();
  UpdateButtons();
}

void TMixEditorForm::Redo() {
  if (fRedoList.empty() || !fPlaylist) return;
  // Mirror image of Undo: the current state goes to the front of the undo list and the newest redo
  // entry is restored.
  TRef<IPlaylist> snapshot = fRedoList.front();
  fLastState->GetTempData()->SetValue("ReloadItem", snapshot->GetTempData()->GetValue("ReloadItem"));
  fUndoList.insert(fUndoList.begin(), fLastState);
  Restore(snapshot);
  fRedoList.erase(fRedoList.begin());
  fLastState = Copy();
  UpdateButtons();
}

void TMixEditorForm::Ok() {
  // A filled undo list stands for "something was changed". Edits that have all been undone again
  // therefore do not mark the items.
  if (fSetCustomizedFlag && !fUndoList.empty() && fPlaylist)
    for (int32_t i = 0; i < fPlaylist->GetCount(); ++i) fPlaylist->GetItem(i)->SetCustomized(true);
  done(QDialog::Accepted);
}

void TMixEditorForm::Cancel() {
  // With no playlist this returns without closing the window. Answering no to the question also
  // leaves the window open and the edits as they are.
  if (!fPlaylist) return;
  const std::string question = Translate("Discard all changes?");
  const bool yes = OnConfirm ? OnConfirm(question) : ConfirmDlg(question, false);
  if (!yes) return;
  Restore(fOriginalPlaylist);
  done(QDialog::Rejected);
}

// ---- cue buttons ----

void TMixEditorForm::RefreshCueButtons() {
  const int32_t index = fWaveformEditor ? fWaveformEditor->GetItemIndex() : -1;
  // An index outside the playlist counts as no selection, which disables all cue buttons below.
  TRef<IPlaylistItem> item =
      fPlaylist && index >= 0 && index < fPlaylist->GetCount() ? fPlaylist->GetItem(index) : TRef<IPlaylistItem>();
  for (size_t t = 0; t < CUE_POSITION_COUNT; ++t) {
    TALGraphicCueButton* button = fCueButton[t];
    const auto type = TCuePositionType(t);
    const std::string caption = Translate(TEnum<TCuePositionType>::ToCaption(type));
    if (!item) {
      button->setText({});
      button->setToolTip(QStr(Translate("No item selected")));
      button->setEnabled(false);
      button->AutoDrag = false;
      continue;
    }
    const double position = item->GetCuePosition(type);
    button->setEnabled(true);
    // A position of 0 or less counts as unset. A set button shows its time and cannot be dragged;
    // an unset one shows its caption and can be dragged onto the editor.
    if (position > 0) {
      button->setText(QStr(FormatDuration("hh:n!n:ss", true, position)));
      button->setToolTip(QStr(FormatMessageText("%s: %s", {caption, FormatDuration("hh:n!n:ss.zzz", true, position)})));
      button->AutoDrag = false;
    } else {
      button->setText(QStr(caption));
      button->setToolTip(QStr(FormatMessageText(Translate("%s: drag to set"), {caption})));
      button->AutoDrag = true;
    }
    button->update();
  }
}

void TMixEditorForm::PaintCueButton(TALGraphicCueButton* iButton) {
  // The editor goes first when the window is taken apart.
  const int32_t index = fWaveformEditor ? fWaveformEditor->GetItemIndex() : -1;
  bool active = false;
  if (fPlaylist && index >= 0 && index < fPlaylist->GetCount())
    active = fPlaylist->GetItem(index)->GetCuePosition(iButton->Type()) > 0;
  fCueButtonSkin[size_t(iButton->Type())].HandleGraphicButton(*iButton, active, nullptr, nullptr);
}

void TMixEditorForm::CueButtonClicked(TCuePositionType iType) {
  const int32_t index = fWaveformEditor->GetItemIndex();
  if (!fPlaylist || index < 0 || index >= fPlaylist->GetCount()) return;
  TRef<IPlaylistItem> item = fPlaylist->GetItem(index);
  const double position = item->GetCuePosition(iType);
  // Written as a negation so that a NaN is turned away too, along with unset positions.
  if (!(position > 0)) return;
  TRef<ISourceControl> control = GetSourceControl();
  if (!control || !fSource) return;
  // An item's place on the mix time line starts at its cue-in, while cue positions count from the
  // item's own start, so the cue-in is taken off. For an item at 180 with cue-in 2 and a cue at
  // 30, playback starts at 180 + 30 - 2 = 208.
  control->SetPosition(fSource->GetItemOffset(index) + position - item->GetCuePosition(ptCueIn));
  control->Play();
}

void TMixEditorForm::ZoomToFirstMixPoint() {
  if (!fPlaylist || fPlaylist->GetCount() < 2) return;
  double range = 20;
  if (fInstance)
    if (TRef<IConfiguration> config = fInstance->GetConfig())
      range = config->ReadFloat("gui", "MixEditor", "AutoZoomRange", 20);
  // A configured range of zero, below zero or NaN falls back to 20 seconds.
  if (!(range > 0)) range = 20;
  const double end = fPlaylist->GetItem(0)->GetEffectivePlaybackEnd();
  // Centres the view on the end of the first item and clips it to the mix. With end 200 and range
  // 20 it shows 190 to 210, or only 190 to 205 if the mix lasts 205 seconds. With end 5 the left
  // edge is held at 0.
  const double left = std::max(0.0, end - range / 2);
  const double width = std::min(range, fPlaylist->GetDuration() - left);
  if (width > 0) fWaveformEditor->ZoomTo(left, width);
}

// ---- commands and messages ----

bool TMixEditorForm::ExecuteCommand(const std::string& iCommand) {
  // Texts must match exactly, including case. Commands do not look at whether the matching button
  // is enabled, so the methods have their own tests, such as Undo returning on an empty list.
  if (iCommand == "MIXEDITOR ZOOM IN") fWaveformEditor->ZoomIn();
  else if (iCommand == "MIXEDITOR ZOOM OUT") fWaveformEditor->ZoomOut();
  else if (iCommand == "MIXEDITOR ZOOM OUT FULL") fWaveformEditor->ZoomOutFull();
  else if (iCommand == "MIXEDITOR PLAY") Play();
  else if (iCommand == "MIXEDITOR PAUSE") Pause();
  else if (iCommand == "MIXEDITOR PREVIOUS") JumpPrevious();
  else if (iCommand == "MIXEDITOR NEXT") JumpNext();
  else if (iCommand == "MIXEDITOR UNDO") Undo();
  else if (iCommand == "MIXEDITOR REDO") Redo();
  else if (iCommand == "MIXEDITOR CLOSE") Ok();
  else if (iCommand == "MIXEDITOR CANCEL") Cancel();
  else return false;
  return true;
}

void TMixEditorForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "EXECUTE") {
    if (iMessage->GetDataCount() > 0) {
      const std::string command = iMessage->GetData(0).AsString();
      RunGUICommand([&] { ExecuteCommand(command); });
    }
    return;
  }
  if (type == "PLAYLIST_ITEMCHANGE" && fPlaylist && iMessage->GetDataCount() > 1 &&
      (uint32_t(iMessage->GetData(1).AsInt64()) & MixEditorCueChangeBits)) {
    // The buttons are refreshed even without an audition. If one exists, its source is given a
    // newly built list of the current entries, which keeps the source control in place, unlike
    // ReloadSource.
    RefreshCueButtons();
    // The change is heard at once while the audition plays.
    if (fSource) RunGUICommand([&] { fSource->SyncPlaylist(TMixEditorAuditionItem::MixEditorMultiPlaylist(fInstance, fPlaylist)); });
  }
}

}  // namespace tessaron
