/*
 * Builds and drives a playlist window: a control bar, an edit bar for one selected item, a
 * waveform panel and the grid. Changes in the playback control and its event list arrive as
 * messages in ProcessMessage, which refreshes captions, buttons and fields, while a timer covers
 * what changes with the clock alone. Clicks run through ButtonClicked to the playback control. A
 * grid selection runs through UpdateSelection, which sets the item the move buttons act on and,
 * while the edit bar is open, the item it shows and writes back. The commit methods return while
 * fLoadingEditBar is set, so values the code puts into the fields are not taken for user input.
 */
#include "playoutwindow/PlaylistWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "app/InstanceHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/Menus.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "editors/WaveformDisplay.h"
#include "interfaces/AudioTools.h"
#include "interfaces/Configuration.h"
#include "interfaces/Events.h"

namespace tessaron {

namespace {

// Glyphs of the window's icon lists.
enum {
  // The values index the image lists built in PlaylistWindowIcons, so both orders must stay the
  // same: pwStopGlyph is 0 and draws "automation_stop", pwHidePlayedItemsGlyph is 7 and draws
  // "playlist_hideplayed".
  pwStopGlyph,
  pwPlayGlyph,
  pwNextGlyph,
  pwEditBarGlyph,
  pwHourlyFixTimeGlyph,
  pwUpGlyph,
  pwDownGlyph,
  pwHidePlayedItemsGlyph
};

// Red sits in the lowest byte and blue in the third, so 0x0000FF is pure red. The light blue
// 0xF0CAA6 splits into F0 = 240 blue, CA = 202 green and A6 = 166 red.
constexpr TColor PlaylistWindowRed = 0x0000FF;
constexpr TColor PlaylistWindowLime = 0x00FF00;
constexpr TColor PlaylistWindowYellow = 0x00FFFF;
constexpr TColor PlaylistWindowLightBlue = 0xF0CAA6;  // RGB 166, 202, 240
// The end-time box: its width at least where the window has the room, the
// least it shrinks to on a narrow screen, and the room either side of its
// caption.
constexpr int EndTimeBoxWidth = 170;
constexpr int EndTimeBoxLeastWidth = 110;
// Counted twice in BuildControls, once for each side: a caption measuring 180 pixels asks for 180
// + 2 * 12 = 204, while one of 100 gives 124 and the box stays at 170.
constexpr int EndTimeBoxPadding = 12;

// The window's 22-pixel icons, normal and disabled, made once for every
// playlist window of the program.
struct TPlaylistWindowIcons {
  // Owned here; the buttons hold plain pointers to the lists.
  std::unique_ptr<TPngImageList> Normal, Disabled;
};
// The static is filled on the first call and lives until the program ends, so the plain pointers
// handed to the buttons stay valid for as long as any window exists.
const TPlaylistWindowIcons& PlaylistWindowIcons() {
  static const TPlaylistWindowIcons icons = [] {
    auto [normal, disabled] = CreatePngImageLists(
        22, nullptr,
        {"automation_stop", "automation_play", "automation_next", "nuvola__22x22__actions__pencil",
         "nuvola__22x22__actions__reload", "nuvola__22x22__actions__up", "nuvola__22x22__actions__down",
         "playlist_hideplayed"});
    return TPlaylistWindowIcons{std::move(normal), std::move(disabled)};
  }();
  return icons;
}

// Drops the whole days of a date serial and rounds the rest to milliseconds: 2.75 leaves 0.75,
// which is 64800000 ms or 18:00:00. Using floor keeps the fraction positive for negative serials
// too, so -0.25 also gives 18:00:00.
QTime PlaylistTimeOfDay(TDateTime iValue) {
  double fraction = iValue - std::floor(iValue);
  int ms = int(std::lround(fraction * 86400000.0));
  // Rounding can reach a full day, which QTime cannot hold and would turn into an invalid time;
  // the last millisecond of the day stands in for it.
  if (ms >= 86400000) ms = 86399999;
  return QTime::fromMSecsSinceStartOfDay(std::max(ms, 0));
}

QTime PlaylistSecondsAsTime(double iSeconds) {
  // Written as a negated comparison so that a NaN ends here as midnight along with zero and
  // negative lengths.
  if (!(iSeconds > 0)) return QTime(0, 0);
  return PlaylistTimeOfDay(SecondsToDateTime(iSeconds));
}

// Keeps the milliseconds as a fraction: 00:01:30.500 gives 90.5.
double PlaylistTimeSeconds(const QTime& iTime) { return iTime.msecsSinceStartOfDay() / 1000.0; }

// The entry of a selected grid row with its metadata and the list holding it.
struct TPlaylistSelectedEntry {
  TRef<IPlaylistItem> Item;
  // May be null: UpdateSelection insists on the item and the parent alone, so an entry without
  // metadata can still be moved.
  TRef<IPlaylistItemMetadata> Metadata;
  TRef<IBaseList> Parent;
};

}  // namespace

// The controls are built first, because the update calls that follow write to them. The message
// queue comes before the observers are added, because its handle is what they are registered with.
// A null playback control is accepted: the window is then built without observers, and the update
// methods return early.
TPlaybackForm::TPlaybackForm(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                             const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner, Qt::FramelessWindowHint), fInstance(iInstance), fPlaybackControl(iPlaybackControl) {
  setObjectName("PlaybackForm");
  resize(829, 374);
  BuildControls();
  fMessageQueue = std::make_unique<TGUIMessageQueue>(fInstance, "TPlaybackForm");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  if (fPlaybackControl) {
    fPlaybackControl->AddObserver(fMessageQueue->GetHandle());
    fEventList = fPlaybackControl->GetEventList();
    if (fEventList) fEventList->AddObserver(fMessageQueue->GetHandle());
  }
  UpdateControlBar();
  UpdateDurationButton();
  UpdateEventButton();
  // Nothing is selected yet. fEditBarSet lets the first such call through although all three
  // references are already null, and the fields get their disabled state.
  SetEditItem({}, {}, {});
  timTimer = new QTimer(this);
  // Half a second is also the length of one phase of the AUTO button's flash, so the ticks keep
  // pace with it.
  timTimer->setInterval(500);
  QObject::connect(timTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  timTimer->start();
}

// Takes the window apart in the reverse order of its dependencies: first the timer, then the
// observers, then the queue, and last the children that show playlist items.
TPlaybackForm::~TPlaybackForm() {
  timTimer->stop();
  // The handle belongs to the queue, so both removals must come before the queue is destroyed.
  if (fEventList) fEventList->RemoveObserver(fMessageQueue->GetHandle());
  if (fPlaybackControl) fPlaybackControl->RemoveObserver(fMessageQueue->GetHandle());
  fMessageQueue.reset();
  // Nothing is edited or moved any more: signals of controls going away
  // write nothing back.
  fEditItem = nullptr;
  fMoveItem = nullptr;
  // The grid and the waveform go before the items they show; the grid is
  // let go first, so that its selection changes during its destruction find
  // no grid.
  delete std::exchange(fTreeView, nullptr);
  // The exchange empties the member before the delete starts, so the test in SetEditItem cannot
  // find a display that is half destroyed.
  delete std::exchange(fWaveformDisplay, nullptr);
}

// Runs once, and its order matters: the buttons exist before the layouts take them, their skins
// before LoadSkin fills them, and the end-time box is measured last because its width depends on
// the loaded fonts.
void TPlaybackForm::BuildControls() {
  // Picks the settings of this window: index 1 reads "ControlBar1" and the skin section
  // "Playlist1". Without a playback control, the settings of index 0 are used.
  const int32_t index = fPlaybackControl ? fPlaybackControl->GetIndex() : 0;
  const TPlaylistWindowIcons& icons = PlaylistWindowIcons();
  fTimingImages = CreateTimingImageList(22);
  QFont fieldFont = font();
  fieldFont.setPixelSize(19);

  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);
  pnlControlBar = new QWidget(this);
  pnlControlBar->setObjectName("pnlControlBar");
  pnlControlBar->setFixedHeight(36);
  pnlMain = new QWidget(this);
  pnlMain->setObjectName("pnlMain");
  auto* mainLayout = new QVBoxLayout(pnlMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  pnlEditBar = new QWidget(pnlMain);
  pnlEditBar->setObjectName("pnlEditBar");
  pnlEditBar->setFixedHeight(36);
  // The edit bar and the waveform start hidden and are shown or hidden together by cbbEditBar.
  pnlEditBar->hide();
  pnlWaveform = new QWidget(pnlMain);
  pnlWaveform->setObjectName("pnlWaveform");
  pnlWaveform->setFixedHeight(100);
  pnlWaveform->hide();
  mainLayout->addWidget(pnlEditBar);
  mainLayout->addWidget(pnlWaveform);

  // The sixteen buttons, each with its own skin and glyph list.
  for (int b = 0; b < ButtonCount; ++b) {
    // The window is just the first parent: adding a button to a bar's layout later makes that bar
    // its parent. Qt's parent ownership deletes the buttons, so fButtons holds plain pointers.
    auto* button = new TALGraphicButton(this);
    button->setObjectName(QStr("btn" + TEnum<TControlBarButton>::ToKey(TControlBarButton(b))));
    button->setFixedHeight(30);
    // The timing button draws from a list of its own, in which the image number is the value of
    // the timing itself.
    button->Images = b == cbbEditTiming ? fTimingImages.get() : icons.Normal.get();
    fButtons[size_t(b)] = button;
    auto skin = std::make_unique<TALButtonSkin>();
    // Default colours, which LoadSkin may replace further down. cbbAssistAuto serves both modes
    // with one button: lit means automation and is red, unlit means assist and is lime.
    const TColor active = b == cbbAssistAuto || b == cbbAuto ? PlaylistWindowRed
                          : b == cbbAssist                   ? PlaylistWindowLime
                                                             : PlaylistWindowLightBlue;
    skin->SetColor(bsActive, active);
    skin->SetColor(bsActiveHover, active);
    skin->SetColor(bsInactive, b == cbbAssistAuto ? PlaylistWindowLime
                               : b == cbbEvent    ? PlaylistWindowYellow
                                                  : clBtnFace);
    fButtonSkin[size_t(b)] = std::move(skin);
    const bool movers = b == cbbMoveUp || b == cbbMoveDown || b == cbbEditMoveUp || b == cbbEditMoveDown;
    // The light is worked out at the moment of painting and stored nowhere else, so code that
    // changes a state just has to call update() on the button.
    button->OnPaint = [this, b, movers](TALGraphicButton* iButton) {
      const TPlaylistWindowIcons& lists = PlaylistWindowIcons();
      const bool lit = IsButtonLit(TControlBarButton(b));
      // Remembers what is on screen, so that TimerTick can tell whether the flash has moved on and
      // repaint when it has.
      if (b == cbbAuto) fAutoButtonPaintedLit = lit;
      fButtonSkin[size_t(b)]->HandleGraphicButton(*iButton, lit,
                                                  movers ? lists.Normal.get() : nullptr,
                                                  movers ? lists.Disabled.get() : nullptr);
    };
    QObject::connect(button, &QAbstractButton::clicked, this, [this, b] { ButtonClicked(TControlBarButton(b)); });
  }
  auto glyph = [this](TControlBarButton b, int i) { fButtons[b]->ImageIndex = i; };
  // cbbEditTiming gets no glyph here, since LoadEditBar sets it from the item's timing. The mode,
  // event and end-time buttons show text.
  glyph(cbbStop, pwStopGlyph);
  glyph(cbbPlay, pwPlayGlyph);
  glyph(cbbNext, pwNextGlyph);
  glyph(cbbEditBar, pwEditBarGlyph);
  glyph(cbbEditHourlyFixTime, pwHourlyFixTimeGlyph);
  glyph(cbbMoveUp, pwUpGlyph);
  glyph(cbbEditMoveUp, pwUpGlyph);
  glyph(cbbMoveDown, pwDownGlyph);
  glyph(cbbEditMoveDown, pwDownGlyph);
  glyph(cbbHidePlayedItems, pwHidePlayedItemsGlyph);
  // The clicked signal carries no modifier keys, so the filter notes them at the mouse press that
  // comes before it.
  fButtons[cbbNext]->installEventFilter(this);

  auto width = [this](TControlBarButton b, int w) { fButtons[b]->setFixedWidth(w); };
  width(cbbAssistAuto, 100);
  width(cbbAssist, 100);
  width(cbbAuto, 100);
  width(cbbStop, 50);
  width(cbbPlay, 50);
  width(cbbNext, 50);
  width(cbbEvent, 120);
  // A starting value: the minimum and maximum set at the end of this method replace the fixed
  // width.
  width(cbbEndTime, EndTimeBoxWidth);
  width(cbbHidePlayedItems, 50);
  width(cbbEditBar, 50);
  width(cbbMoveUp, 50);
  width(cbbMoveDown, 50);
  width(cbbEditTiming, 50);
  width(cbbEditHourlyFixTime, 36);
  width(cbbEditMoveUp, 50);
  width(cbbEditMoveDown, 50);
  fButtons[cbbAssistAuto]->setText(QStr(Translate("ASSIST")));
  fButtons[cbbAssist]->setText(QStr(Translate("ASSIST")));
  fButtons[cbbAuto]->setText(QStr(Translate("AUTO")));
  // Stays off until UpdateSelection finds exactly one entry that can move.
  fButtons[cbbMoveUp]->setEnabled(false);
  fButtons[cbbMoveDown]->setEnabled(false);

  // The control bar: the automation group on the left, the footer group on the right.
  auto* barLayout = new QHBoxLayout(pnlControlBar);
  barLayout->setContentsMargins(3, 3, 3, 3);
  barLayout->setSpacing(0);
  for (TControlBarButton b : {cbbAssistAuto, cbbAssist, cbbAuto, cbbStop, cbbPlay, cbbNext})
    barLayout->addWidget(fButtons[b]);
  barLayout->addStretch(1);
  barLayout->addWidget(fButtons[cbbEvent]);
  barLayout->addWidget(fButtons[cbbEndTime]);
  barLayout->addWidget(fButtons[cbbHidePlayedItems]);
  barLayout->addWidget(fButtons[cbbEditBar]);
  pnlMoveUpDown = new QWidget(pnlControlBar);
  pnlMoveUpDown->setObjectName("pnlMoveUpDown");
  // Two buttons of 50 pixels and margins of 2 on either side: 2 + 50 + 50 + 2 = 104.
  pnlMoveUpDown->setFixedWidth(104);
  auto* moveLayout = new QHBoxLayout(pnlMoveUpDown);
  moveLayout->setContentsMargins(2, 0, 2, 0);
  moveLayout->setSpacing(0);
  moveLayout->addWidget(fButtons[cbbMoveUp]);
  moveLayout->addWidget(fButtons[cbbMoveDown]);
  barLayout->addWidget(pnlMoveUpDown);

  // The edit bar.
  dtpEditFixTime = new QTimeEdit(pnlEditBar);
  dtpEditFixTime->setObjectName("dtpEditFixTime");
  dtpEditFixTime->setDisplayFormat("HH:mm:ss");
  dtpEditFixTime->setFixedWidth(140);
  dtpEditDuration = new QTimeEdit(pnlEditBar);
  dtpEditDuration->setObjectName("dtpEditDuration");
  dtpEditDuration->setDisplayFormat("HH:mm:ss");
  dtpEditDuration->setFixedWidth(106);
  edEditEndType = new QLineEdit(pnlEditBar);
  edEditEndType->setObjectName("edEditEndType");
  edEditEndType->setFixedWidth(56);
  memEditComment = new QPlainTextEdit(pnlEditBar);
  memEditComment->setObjectName("memEditComment");
  // The casts give the braced list a single element type; with four different widget classes the
  // compiler could not deduce one.
  for (QWidget* field : {static_cast<QWidget*>(dtpEditFixTime), static_cast<QWidget*>(dtpEditDuration),
                         static_cast<QWidget*>(edEditEndType), static_cast<QWidget*>(memEditComment)}) {
    field->setFont(fieldFont);
    field->setFixedHeight(30);
  }
  auto* editLayout = new QHBoxLayout(pnlEditBar);
  editLayout->setContentsMargins(3, 3, 3, 3);
  editLayout->setSpacing(2);
  editLayout->addWidget(fButtons[cbbEditTiming]);
  editLayout->addWidget(dtpEditFixTime);
  editLayout->addWidget(fButtons[cbbEditHourlyFixTime]);
  editLayout->addWidget(memEditComment, 1);
  editLayout->addWidget(dtpEditDuration);
  editLayout->addWidget(edEditEndType);
  editLayout->addWidget(fButtons[cbbEditMoveUp]);
  editLayout->addWidget(fButtons[cbbEditMoveDown]);

  // The fields write when the user is done with them (Enter or leaving the
  // field), never at each keystroke: a half-typed hour of a hard-timed item
  // would otherwise take effect on air at once.
  QObject::connect(dtpEditFixTime, &QTimeEdit::editingFinished, this, [this] { CommitFixTime(); });
  QObject::connect(dtpEditDuration, &QTimeEdit::editingFinished, this, [this] { CommitDuration(); });
  QObject::connect(edEditEndType, &QLineEdit::editingFinished, this, [this] { CommitEndType(); });
  // QPlainTextEdit has no editingFinished signal, so eventFilter watches for the loss of focus
  // instead.
  memEditComment->installEventFilter(this);
  // Tab moves on to the next field, which also commits the comment, instead of putting a tab
  // character into the text.
  memEditComment->setTabChangesFocus(true);

  // Hints.
  auto hint = [](QWidget* iControl, const char* iText) { iControl->setToolTip(QStr(Translate(iText))); };
  hint(fButtons[cbbAssist], "Switch to Live Assist mode");
  hint(fButtons[cbbAssistAuto], "Switch to Live Assist mode");
  hint(fButtons[cbbAuto], "Switch to Automation mode");
  hint(fButtons[cbbStop], "Stop playback");
  hint(fButtons[cbbPlay], "Start playback");
  hint(fButtons[cbbNext], "Skip to next item");
  hint(fButtons[cbbHidePlayedItems], "Show/hide Played Items");
  hint(fButtons[cbbEditBar], "Show/hide Edit Bar");
  hint(fButtons[cbbMoveUp], "Move item up");
  hint(fButtons[cbbEditMoveUp], "Move item up");
  hint(fButtons[cbbMoveDown], "Move item down");
  hint(fButtons[cbbEditMoveDown], "Move item down");
  hint(fButtons[cbbEditTiming], "Timing");
  hint(fButtons[cbbEditHourlyFixTime], "Hourly fixed time");
  hint(dtpEditFixTime, "Fixed time");
  hint(edEditEndType, "End Type");
  hint(memEditComment, "Comment/Description");

  // Null when there is no such module; the waveform display is then not created and its panel
  // stays hidden.
  fGCModule = TRef<IInterface>(FindModule<IGraphicalCueingModule>(fInstance, false).get());

  // The grid fills the rest of the main panel.
  fTreeView = new TPlaybackTreeView(pnlMain, fPlaybackControl, fInstance);
  mainLayout->addWidget(fTreeView, 1);
  // Bound to the selection model the grid has now. Calling setModel on the grid later would give
  // it a new one, and this connection would not follow.
  QObject::connect(fTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { UpdateSelection(); });
  // The button's light is read from the grid's options, so it must be repainted when they change
  // by another way than the button.
  fTreeView->OnOptionsChange = [this] { fButtons[cbbHidePlayedItems]->update(); };
  // The window's own OnMixEditor is tested at the time of the call, so it may be assigned after
  // construction or left empty.
  fTreeView->OnMixEditor = [this](const TRef<IPlaylist>& iItems, bool iZoom) {
    if (OnMixEditor) OnMixEditor(iItems, iZoom);
  };

  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  // The defaults apply as they are without a configuration, and otherwise serve as the fallback
  // handed to FromConfig.
  fControlBarOptions = TControlBarOptions::FromBits(DefaultControlBarOptionBits);
  if (config)
    fControlBarOptions = TEnumSet<TControlBarOptions>::FromConfig(config, "gui", "ControlBar" + std::to_string(index),
                                                                   fControlBarOptions);
  fDurationButtonType = dbtEndTime;
  // The move buttons appear in one place, in the control bar with this option and in the edit bar
  // without it. Both pairs end in MoveItem.
  const bool upDown = fControlBarOptions.Contains(cboUpDownButtons);
  pnlMoveUpDown->setVisible(upDown);
  fButtons[cbbEditMoveUp]->setVisible(!upDown);
  fButtons[cbbEditMoveDown]->setVisible(!upDown);
  pnlControlBar->setVisible(fControlBarOptions.Contains(cboVisible));
  fButtons[cbbEditBar]->setVisible(fControlBarOptions.Contains(cboShowEditButton));
  fButtons[cbbHidePlayedItems]->setVisible(fControlBarOptions.Contains(cboShowPlayedItemsButton));
  // The order in which the two panels are added decides which one is on top. The stretch of 1
  // gives the main panel all spare height in both cases.
  if (fControlBarOptions.Contains(cboBottom)) {
    formLayout->addWidget(pnlMain, 1);
    formLayout->addWidget(pnlControlBar);
  } else {
    formLayout->addWidget(pnlControlBar);
    formLayout->addWidget(pnlMain, 1);
  }

  if (fGCModule) {
    auto* waveLayout = new QVBoxLayout(pnlWaveform);
    waveLayout->setContentsMargins(3, 3, 3, 3);
    fWaveformDisplay = new TWaveformDisplay(pnlWaveform, fInstance);
    waveLayout->addWidget(fWaveformDisplay);
  }

  // The timing menu: one item per timing, in enum order.
  mnuEditTiming = new QMenu(this);
  auto* group = new QActionGroup(mnuEditTiming);
  // The loop counter is timing, image number and action data in one, so the image list must follow
  // the order of the enum.
  for (int t = 0; t < int(TEnumTraits<TTiming>::Count); ++t) {
    QAction* action = mnuEditTiming->addAction(QStr(Translate(TEnum<TTiming>::ToCaption(TTiming(t)))));
    action->setData(t);
    action->setCheckable(true);
    // Action groups are exclusive by default, so at most one timing carries the check mark.
    action->setActionGroup(group);
    // A timing beyond the end of the image list, or with an empty image, gets a menu entry with
    // text alone.
    if (t < fTimingImages->Count() && !fTimingImages->Image(t).isNull())
      action->setIcon(QIcon(QPixmap::fromImage(fTimingImages->Image(t))));
    QObject::connect(action, &QAction::triggered, this, [this, t] { SetEditTiming(TTiming(t)); });
  }
  QObject::connect(mnuEditTiming, &QMenu::aboutToShow, this, [this] {
    // Read each time the menu opens, so a timing changed elsewhere is ticked correctly. Without an
    // edited item, -1 matches no action and nothing is ticked.
    const int current = fEditItem ? int(fEditItem->GetTiming()) : -1;
    for (QAction* action : mnuEditTiming->actions()) action->setChecked(action->data().toInt() == current);
  });

  // The skin: "Playlist", then "Playlist<index>".
  const std::vector<std::string> sections{"Playlist", "Playlist" + std::to_string(index)};
  // The system's window colour is the fallback when the skin names none or there is no
  // configuration.
  TColor background = FromQColor(palette().color(QPalette::Window));
  if (config) {
    background = config->ReadColorEx("skin", sections, "ToolbarBackgroundColor", background);
    // Each skin is loaded twice, first from the "Button" settings that all sixteen share and then
    // from those under the button's own key.
    for (int b = 0; b < ButtonCount; ++b) {
      fButtonSkin[size_t(b)]->LoadSkin(config, "skin", sections, "Button");
      fButtonSkin[size_t(b)]->LoadSkin(config, "skin", sections,
                                       TEnum<TControlBarButton>::ToKey(TControlBarButton(b)) + "Button");
    }
  }
  QPalette colours = palette();
  colours.setColor(QPalette::Window, ToQColor(background));
  setPalette(colours);
  // Without this, Qt leaves the background of a child widget to its parent and the colour set
  // above would not show.
  setAutoFillBackground(true);
  // The end-time box is as wide as its widest caption in the skin's fonts
  // (a long playlist's count and a time of day with its AM/PM), with room
  // on both sides, where the window has the room; on a narrow screen it
  // gives way first and its caption ends in an ellipsis, so that it never
  // sets the window's least width.
  const QString widest = QStr("99999 / " + FormatDateTimeEx("tt", (22 * 3600 + 58 * 60 + 58) / 86400.0));
  TALGraphicButton* endTime = fButtons[cbbEndTime];
  endTime->HintWidth = std::max(EndTimeBoxWidth, fButtonSkin[cbbEndTime]->GetMaxTextWidth(widest) + 2 * EndTimeBoxPadding);
  endTime->ElideText = true;
  endTime->setMinimumWidth(EndTimeBoxLeastWidth);
  endTime->setMaximumWidth(endTime->HintWidth);
  // Preferred lets the layout squeeze the box below its hint as far as the minimum of 110, while
  // the maximum keeps it from growing beyond the hint.
  endTime->setSizePolicy(QSizePolicy::Preferred, endTime->sizePolicy().verticalPolicy());
  // HintWidth is a plain member, so the layout has to be told that the size hint is a new one.
  endTime->updateGeometry();
}

// Both tests merely observe. The base class returns false, so the event still reaches the widget
// and the button or text field works as usual.
bool TPlaybackForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == memEditComment && iEvent->type() == QEvent::FocusOut) CommitComment();
  if (iWatched == fButtons[cbbNext] && iEvent->type() == QEvent::MouseButtonPress)
    fLastShiftState = static_cast<QMouseEvent*>(iEvent)->modifiers();
  return QWidget::eventFilter(iWatched, iEvent);
}

// Derives the light from the current state of the playback control, the grid and the edit bar.
// Painting and TimerTick both ask here, so they cannot disagree on the rule. Buttons that fall to
// the default, such as cbbNext and cbbEndTime, are never lit.
bool TPlaybackForm::IsButtonLit(TControlBarButton iButton) {
  if (!fPlaybackControl) return false;
  switch (iButton) {
    case cbbAssistAuto: return fPlaybackControl->GetAutomation();
    case cbbAssist: return !fPlaybackControl->GetAutomation();
    case cbbAuto: {
      if (!fPlaybackControl->GetAutomation()) return false;
      // The light is steady unless flashing is switched on and automation is actually playing.
      if (!fControlBarOptions.Contains(cboAutomationFlash) || !fPlaybackControl->GetAutomationPlaying()) return true;
      // Lit in the first half of every second.
      const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
      const double secondsOfDay = (now - std::floor(now)) * 86400.0;
      // Counts half seconds and lights the even ones: at 12:00:00.3, 43200.3 * 2 floors to 86400
      // and is lit; at 12:00:00.7, 86401.4 floors to 86401 and is dark.
      return int64_t(std::floor(secondsOfDay * 2)) % 2 == 0;
    }
    case cbbStop: return !fPlaybackControl->GetAutomationPlaying();
    case cbbPlay: return fPlaybackControl->GetAutomationPlaying();
    // The option hides the played items, so the button is lit when they are shown.
    case cbbHidePlayedItems: return fTreeView && !fTreeView->GetOptions().Contains(plgoHidePlayedItems);
    // isHidden asks whether the bar itself was hidden; isVisible would also be false while the
    // whole window is not on screen.
    case cbbEditBar: return pnlEditBar && !pnlEditBar->isHidden();
    case cbbEditHourlyFixTime: return fEditItem && fEditItem->GetOptions().Contains(pioHourlyFixTime);
    default: return false;
  }
}

// Applies the mode and the options to the visibility of the buttons. The combined ASSIST/AUTO
// button and the separate pair exclude each other, and neither is shown when the playback control
// does not allow automation.
void TPlaybackForm::UpdateControlBar() {
  if (!fPlaybackControl) return;
  const bool allowed = fPlaybackControl->GetOptions().Contains(plcoAllowAutomation);
  const bool automation = fPlaybackControl->GetAutomation();
  const bool separate = fControlBarOptions.Contains(cboSeparateAutomationButtons);
  fButtons[cbbAssistAuto]->setVisible(allowed && !separate);
  fButtons[cbbAssist]->setVisible(allowed && separate);
  fButtons[cbbAuto]->setVisible(allowed && separate);
  fButtons[cbbStop]->setVisible(automation);
  fButtons[cbbPlay]->setVisible(automation);
  // In assist mode, the button needs its own option; in automation it is there regardless.
  fButtons[cbbNext]->setVisible(automation || fControlBarOptions.Contains(cboAssistNextButton));
  fButtons[cbbEvent]->setVisible(fEventList && fControlBarOptions.Contains(cboShowEvents));
  fButtons[cbbEndTime]->setVisible(fControlBarOptions.Contains(cboShowDuration));
  fButtons[cbbAssistAuto]->setText(QStr(Translate(automation ? "AUTO" : "ASSIST")));
}

namespace {
// End times below this date serial (ten years after the calendar's origin)
// are lengths counted from a playlist's start, not dates.
constexpr double RelativeEndLimit = 3653;
}  // namespace

// Builds the caption and hint for the display chosen by fDurationButtonType: total time, end time
// or remaining time. It runs at each timer tick as well as on playlist changes and clicks.
void TPlaybackForm::UpdateDurationButton() {
  if (!fPlaybackControl) return;
  std::string caption, tip;
  const std::string remaining = std::to_string(fPlaybackControl->GetRemainingCount());
  if (fDurationButtonType == dbtTotalTime) {
    const double seconds = std::max(0.0, double(fPlaybackControl->GetEffectiveDuration()));
    const std::string total = FormatDuration("hh:nn:ss", false, seconds);
    const std::string count = std::to_string(fPlaybackControl->GetCount());
    caption = FormatMessageText("%d / %s", {count, total});
    tip = FormatMessageText(Translate("%d items, total duration %s"), {count, total});
  } else {
    // A serial in days. Below zero it is unknown. In the end-time display, 0.125 lies under
    // RelativeEndLimit and is shown as a length, 0.125 * 86400 = 10800 seconds or 03:00:00; from
    // 3653 on it is shown as a time of day.
    const TDateTime end = fPlaybackControl->GetEndTime();
    const bool known = end >= 0;
    if (!known) {
      caption = FormatMessageText("%d / --:--:--", {remaining});
      tip = FormatMessageText(Translate(fDurationButtonType == dbtEndTime
                                            ? "%d items remaining, end of playback unknown"
                                            : "%d items remaining, remaining duration unknown"),
                              {remaining});
    } else if (fDurationButtonType == dbtEndTime && end < RelativeEndLimit) {
      // Not anchored to the clock (nothing plays, no live backtiming): the
      // end counts from the playlist's start and is a length, never a time
      // of day ("12:00:00 AM" for an empty playlist).
      const std::string text = FormatDuration("hh:nn:ss", false, end * 86400.0);
      caption = FormatMessageText("%d / %s", {remaining, text});
      tip = FormatMessageText(Translate("%d items remaining, playing for %s"), {remaining, text});
    } else if (fDurationButtonType == dbtEndTime) {
      const std::string text = FormatDateTimeEx("tt", end);
      caption = FormatMessageText("%d / %s", {remaining, text});
      tip = FormatMessageText(Translate("%d items remaining, playing until %s"), {remaining, text});
    } else {
      // The end is a time of day while something plays; before anything
      // plays it counts from the playlist's base time, and the playlist's own
      // remaining duration is the right figure.  An end just passed reads as
      // nothing left rather than as a wrapped day.
      const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
      // An end 0.01 days ahead leaves 864 seconds, shown as 00:14:24. A relative end such as 0.125
      // is far below today's serial, so it takes the second branch and the playlist's own figure
      // is used, never below zero.
      const double seconds = end >= now ? (end - now) * 86400.0
                                        : std::max(0.0, double(fPlaybackControl->GetRemainingDuration()));
      const std::string text = FormatDuration("hh:nn:ss", false, seconds);
      caption = FormatMessageText("%d / %s", {remaining, text});
      tip = FormatMessageText(Translate("%d items remaining, remaining duration %s"), {remaining, text});
    }
  }
  TALGraphicButton* button = fButtons[cbbEndTime];
  // Unchanged texts are not set again, so a tick without news causes no change events or
  // repainting.
  if (button->text() != QStr(caption)) button->setText(QStr(caption));
  if (button->toolTip() != QStr(tip)) button->setToolTip(QStr(tip));
}

// An event list exists only if the playback control supplied it in the constructor, so testing the
// list also covers the control. The next event depends on the mode, which is why PLAYLIST_CHANGE
// refreshes this button too.
void TPlaybackForm::UpdateEventButton() {
  if (!fEventList) return;
  const TRef<IEventListItem> next =
      fPlaybackControl->GetAutomation() ? fEventList->GetNextItemAutomation() : fEventList->GetNextItemAssist();
  TALGraphicButton* button = fButtons[cbbEvent];
  if (next) {
    const std::string time = FormatDateTimeEx("h:nn:ss", next->GetNextExecution());
    button->setText(QStr("E  " + time));
    button->setToolTip(QStr(FormatMessageText(Translate("Next event: %s"), {time})));
  } else {
    button->setText("E  --:--:--");
    button->setToolTip(QStr(Translate("No event")));
  }
}

void TPlaybackForm::TimerTick() {
  // The automation button flashes while automation plays: it is painted
  // again when its light is not the one it shows.
  if (fButtons[cbbAuto]->isVisible() && IsButtonLit(cbbAuto) != fAutoButtonPaintedLit) fButtons[cbbAuto]->update();
  // The remaining time shrinks with the clock even when no message arrives.
  UpdateDurationButton();
}

// update() just schedules painting, and Qt merges repeated requests; each button looks up its
// light when it is painted.
void TPlaybackForm::RepaintButtons() {
  for (TALGraphicButton* button : fButtons) button->update();
}

// Handles what the queue receives from both observed objects. A change of the playlist refreshes
// everything; a change of one item matters only if it is the item in the edit bar.
void TPlaybackForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYLIST_CHANGE") {
    RepaintButtons();
    UpdateControlBar();
    UpdateDurationButton();
    UpdateEventButton();
    UpdateSelection();
  } else if (type == "LIST_CHANGE") {
    // The queue also observes the playback control, so the sender is compared to make sure that
    // the event list is the one that changed.
    if (fEventList && iMessage->GetSender() == fEventList->GetObjectID()) UpdateEventButton();
  } else if (type == "PLAYLIST_ITEMCHANGE" || type == "PLAYLIST_METADATACHANGE") {
    // The first data value is the ID of the changed item. The count is tested before it is read,
    // so a message without data is ignored.
    if (fEditItem && iMessage->GetDataCount() > 0 &&
        TObjectID(iMessage->GetData(0).AsInt64()) == fEditItem->GetObjectID())
      LoadEditBar();
  }
}

// Carries out a click. Without a playback control, no button does anything, not even those that
// merely change the view.
void TPlaybackForm::ButtonClicked(TControlBarButton iButton) {
  if (!fPlaybackControl) return;
  switch (iButton) {
    case cbbAssistAuto: fPlaybackControl->SetAutomation(!fPlaybackControl->GetAutomation()); break;
    case cbbAssist: fPlaybackControl->SetAutomation(false); break;
    case cbbAuto: fPlaybackControl->SetAutomation(true); break;
    case cbbStop: fPlaybackControl->AutomationStop(); break;
    case cbbPlay: fPlaybackControl->AutomationPlay(); break;
    case cbbNext: {
      // One update: the playlist changes once.
      TUpdateScope<IPlaybackControl> update(*fPlaybackControl);
      if (!fPlaybackControl->GetAutomation())
        fPlaybackControl->AssistNext();
      else if (fLastShiftState & Qt::ShiftModifier)
        fPlaybackControl->AutomationForceNext();
      else
        fPlaybackControl->AutomationNext();
      break;
    }
    case cbbEvent:
      // The dialog is opened through a replaceable function; when none is set, the click has no
      // effect.
      if (fEventList && PlaylistGridDialogs().EventList)
        PlaylistGridDialogs().EventList(this, fPlaybackControl->GetIndex(), fEventList, fInstance);
      break;
    case cbbEndTime:
      // Steps through the three displays and wraps around: (2 + 1) % 3 is 0 again.
      fDurationButtonType = TDurationButtonType((int(fDurationButtonType) + 1) % 3);
      UpdateDurationButton();
      break;
    case cbbHidePlayedItems: {
      TPlaylistGUIOptions options = fTreeView->GetOptions();
      if (options.Contains(plgoHidePlayedItems))
        options -= plgoHidePlayedItems;
      else
        options += plgoHidePlayedItems;
      fTreeView->SetOptions(options);
      fButtons[cbbHidePlayedItems]->update();
      break;
    }
    case cbbEditBar: {
      // isHidden matches the test in IsButtonLit, so the light and the bar stay in step.
      const bool show = pnlEditBar->isHidden();
      pnlEditBar->setVisible(show);
      if (fGCModule) pnlWaveform->setVisible(show);
      fButtons[cbbEditBar]->update();
      // The edit bar holds an item only while it is open. Opening it loads the selected entry;
      // closing it clears the item, and SetEditItem first writes back a typed comment and end
      // type.
      UpdateSelection();
      break;
    }
    case cbbMoveUp:
    case cbbEditMoveUp: MoveItem(-1); break;
    case cbbMoveDown:
    case cbbEditMoveDown: MoveItem(1); break;
    case cbbEditTiming: {
      TALGraphicButton* button = fButtons[cbbEditTiming];
      // popup returns at once and the choice arrives later through the triggered signals. The
      // point is the button's lower left corner, so the menu opens right below it.
      mnuEditTiming->popup(button->mapToGlobal(QPoint(0, button->height())));
      break;
    }
    case cbbEditHourlyFixTime:
      if (fEditItem) {
        TPlaylistItemOptions options = fEditItem->GetOptions();
        if (options.Contains(pioHourlyFixTime))
          options -= pioHourlyFixTime;
        else
          options += pioHourlyFixTime;
        // The options were copied and one flag was flipped, so the item's other options go back as
        // they were.
        fEditItem->SetOptions(options);
        fButtons[cbbEditHourlyFixTime]->update();
      }
      break;
  }
}

// Compares identity, not content. Both sides are brought to IInterface by way of IBaseList,
// because pointers to different bases of one object can differ in address. A null parent or a
// missing playback control gives false.
bool TPlaybackForm::InThisPlaylist(const TRef<IBaseList>& iParent) const {
  return iParent && fPlaybackControl &&
         static_cast<IInterface*>(iParent.get()) ==
             static_cast<IInterface*>(static_cast<IBaseList*>(fPlaybackControl.get()));
}

// Turns the grid's selection into the item to move and the item to edit. Both need exactly one
// selected entry: with none or with several, the buttons go off and the references are cleared, so
// no stale item can be moved.
void TPlaybackForm::UpdateSelection() {
  if (!fTreeView) return;
  std::vector<TPlaylistSelectedEntry> selected;
  // Asking for column 0 gives one index per selected row instead of one per cell.
  const QModelIndexList rows = fTreeView->selectionModel()->selectedRows(0);
  for (const QModelIndex& index : rows) {
    const int row = index.row();
    // The selection may name a row the model no longer has, so the range is tested before the node
    // is fetched.
    if (row < 0 || row >= fTreeView->Model().NodeCount()) continue;
    const auto& node = fTreeView->Model().Node(row);
    if (!node || !fTreeView->IsEntryNode(*node)) continue;
    TPlaylistSelectedEntry entry{Supports<IPlaylistItem>(node->Item), Supports<IPlaylistItemMetadata>(node->Metadata),
                         fTreeView->ParentListOfRow(row)};
    // EnableMoveButtons and MoveItem work on the parent list, so an entry without one is left out.
    if (entry.Item && entry.Parent) selected.push_back(std::move(entry));
  }
  if (selected.size() == 1) {
    fMoveItem = selected[0].Item;
    fMoveItemParent = selected[0].Parent;
    EnableMoveButtons(fButtons[cbbMoveUp], fButtons[cbbMoveDown], fMoveItem, fMoveItemParent);
  } else {
    fButtons[cbbMoveUp]->setEnabled(false);
    fButtons[cbbMoveDown]->setEnabled(false);
    fMoveItem = nullptr;
    fMoveItemParent = nullptr;
  }
  fButtons[cbbMoveUp]->update();
  fButtons[cbbMoveDown]->update();
  if (!pnlEditBar->isHidden() && selected.size() == 1) {
    SetEditItem(selected[0].Item, selected[0].Metadata, selected[0].Parent);
    // SetEditItem merely switches the item and the enabled states, and returns early for the same
    // item; the values are filled in here.
    LoadEditBar();
  } else {
    SetEditItem({}, {}, {});
  }
}

// In a list of three, index 0 enables only down, 1 enables both and 2 only up. An item that is not
// in the list has a negative index and disables both, as does a list of one. The parent must not
// be null.
void TPlaybackForm::EnableMoveButtons(TALGraphicButton* iUp, TALGraphicButton* iDown,
                                      const TRef<IPlaylistItem>& iItem, const TRef<IBaseList>& iParent) {
  const int32_t index = iParent->IndexOf(TRef<IInterface>(iItem.get()));
  const int32_t count = iParent->GetCount();
  iUp->setEnabled(index > 0);
  iDown->setEnabled(index >= 0 && index < count - 1);
}

// Writes the time from the field to the item, after a question when the change would cut into
// running playback.
void TPlaybackForm::CommitFixTime() {
  // The question takes the focus from the field, which finishes its editing again.
  if (fLoadingEditBar || fAskingFixTime || !fEditItem || !dtpEditFixTime->isEnabled()) return;
  // The field counts in seconds and the item in days. A difference under half a second counts as
  // unchanged, so leaving the field without an edit writes nothing.
  const double seconds = PlaylistTimeSeconds(dtpEditFixTime->time());
  if (std::abs(seconds - fEditItem->GetFixTime() * 86400.0) < 0.5) return;
  // A hard time already past starts the item at once and cuts what is on air.
  if (fEditItem->GetTiming() == timHard && fPlaybackControl && fPlaybackControl->GetAutomationPlaying()) {
    const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
    // Resets the flag on every way out of this block, including the return after a refusal.
    const QScopedValueRollback<bool> asking(fAskingFixTime, true);
    // At 14:30:00, or 52200 seconds, a new time of 14:00:00 gives 50400 and brings up the
    // question; 15:00:00 gives 54000 and is written without asking.
    if (seconds <= (now - std::floor(now)) * 86400.0 &&
        !ConfirmDlg(Translate("The new fixed time has passed: the item will start at once and cut the item on "
                              "air. Continue?"),
                    false)) {
      // After a refusal, the field goes back to the item's time, with the commits held off
      // meanwhile.
      fLoadingEditBar = true;
      dtpEditFixTime->setTime(PlaylistTimeOfDay(fEditItem->GetFixTime()));
      fLoadingEditBar = false;
      return;
    }
  }
  // Back to a fraction of a day: 54000 / 86400 = 0.625.
  RunGUICommand([&] { fEditItem->SetFixTime(seconds / 86400.0); });
}

// Works in seconds on both sides, so 00:01:30 is stored as 90. The field counts in milliseconds,
// and a difference below half of one is no change. The field is disabled for items whose duration
// may not be edited.
void TPlaybackForm::CommitDuration() {
  if (fLoadingEditBar || !fEditItem || !dtpEditDuration->isEnabled()) return;
  const double seconds = PlaylistTimeSeconds(dtpEditDuration->time());
  if (std::abs(seconds - fEditItem->GetDuration()) < 0.0005) return;
  RunGUICommand([&] { fEditItem->SetDuration(seconds); });
}

// Runs when the field is finished and again from SetEditItem before the item is replaced.
// Comparing the texts keeps the second call from writing the same value twice.
void TPlaybackForm::CommitEndType() {
  if (fLoadingEditBar || !fEditItem) return;
  const std::string text = StdStr(edEditEndType->text());
  if (text != fEditItem->GetEndType()) RunGUICommand([&] { fEditItem->SetEndType(text); });
}

// Called when the comment field loses the focus and from SetEditItem; an unchanged text is not
// written.
void TPlaybackForm::CommitComment() {
  if (fLoadingEditBar || !fEditItem) return;
  const std::string text = StdStr(memEditComment->toPlainText());
  if (text != fEditItem->GetComment()) RunGUICommand([&] { fEditItem->SetComment(text); });
}

// Makes another item, or none, the one being edited. It sets which controls are usable, but for a
// present item the values come from LoadEditBar, which callers run afterwards.
void TPlaybackForm::SetEditItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata,
                                const TRef<IBaseList>& iParent) {
  if (fEditBarSet && iItem == fEditItem && iMetadata == fEditMetadata && iParent == fEditItemParent) return;
  // What was typed belongs to the item it was typed for.
  if (fEditItem && iItem != fEditItem) {
    // Must run while fEditItem still names the old item, because the commit methods write to that
    // member.
    CommitComment();
    CommitEndType();
  }
  fEditBarSet = true;
  fEditItem = iItem;
  fEditMetadata = iMetadata;
  fEditItemParent = iParent;
  // Also called with a null item, so the display does not keep an item that is no longer selected.
  if (fWaveformDisplay) fWaveformDisplay->SetItem(iItem);
  const bool with = fEditItem && fEditMetadata;
  if (with) {
    // The timing can be changed only for an item that stands directly in this window's playlist,
    // not for one held by another list.
    fButtons[cbbEditTiming]->setEnabled(InThisPlaylist(fEditItemParent));
    memEditComment->setEnabled(true);
    edEditEndType->setEnabled(true);
    dtpEditDuration->setEnabled(fEditItem->GetCapabilities().Contains(picEditDuration));
    EnableMoveButtons(fButtons[cbbEditMoveUp], fButtons[cbbEditMoveDown], fEditItem, fEditItemParent);
  } else {
    // Disabling a field that has the focus takes the focus away and triggers its commit; the flag
    // makes that commit return.
    fLoadingEditBar = true;
    fButtons[cbbEditTiming]->setEnabled(false);
    // No image has the index -1, so the glyph of the previous item's timing is dropped.
    fButtons[cbbEditTiming]->ImageIndex = -1;
    dtpEditFixTime->setEnabled(false);
    dtpEditFixTime->setTime(QTime(0, 0));
    fButtons[cbbEditHourlyFixTime]->setEnabled(false);
    memEditComment->setEnabled(false);
    edEditEndType->setEnabled(false);
    dtpEditDuration->setEnabled(false);
    fButtons[cbbEditMoveUp]->setEnabled(false);
    fButtons[cbbEditMoveDown]->setEnabled(false);
    fLoadingEditBar = false;
  }
  for (TControlBarButton b : {cbbEditTiming, cbbEditHourlyFixTime, cbbEditMoveUp, cbbEditMoveDown, cbbMoveUp,
                              cbbMoveDown})
    fButtons[b]->update();
}

// Fills the edit bar from the current item. It follows SetEditItem on a new selection and also
// runs when a message reports a change to this item, which is how changes made elsewhere reach the
// fields.
void TPlaybackForm::LoadEditBar() {
  if (!fEditItem) return;
  // Set before anything below can change a field or take its focus, and cleared once all values
  // are in.
  fLoadingEditBar = true;
  const TTiming timing = fEditItem->GetTiming();
  fButtons[cbbEditTiming]->ImageIndex = int(timing);
  // A fixed time can be edited only with hard or soft timing, and only for an item directly in
  // this playlist. The hourly button follows the same rule.
  const bool fixed = InThisPlaylist(fEditItemParent) && (timing == timHard || timing == timSoft);
  dtpEditFixTime->setEnabled(fixed);
  fButtons[cbbEditHourlyFixTime]->setEnabled(fixed);
  const QTime fixTime = PlaylistTimeOfDay(fEditItem->GetFixTime());
  // A field being edited keeps what the user typed until it is written.
  if (dtpEditFixTime->time() != fixTime && !dtpEditFixTime->hasFocus()) dtpEditFixTime->setTime(fixTime);
  // Only a changed text is put back, so the caret stays where the user types.
  const QString comment = QStr(fEditItem->GetComment());
  if (memEditComment->toPlainText() != comment && !memEditComment->hasFocus()) memEditComment->setPlainText(comment);
  const QTime duration = PlaylistSecondsAsTime(fEditItem->GetDuration());
  if (dtpEditDuration->time() != duration && !dtpEditDuration->hasFocus()) dtpEditDuration->setTime(duration);
  const QString endType = QStr(fEditItem->GetEndType());
  if (edEditEndType->text() != endType && !edEditEndType->hasFocus()) edEditEndType->setText(endType);
  fLoadingEditBar = false;
  // The item may have moved since it was set: its place decides again.
  if (fEditItemParent)
    EnableMoveButtons(fButtons[cbbEditMoveUp], fButtons[cbbEditMoveDown], fEditItem, fEditItemParent);
  for (TControlBarButton b : {cbbEditTiming, cbbEditHourlyFixTime, cbbEditMoveUp, cbbEditMoveDown, cbbMoveUp,
                              cbbMoveDown})
    fButtons[b]->update();
}

// The item is tested because the selection may have gone while the menu was open. The button's
// glyph is not touched here; LoadEditBar sets it.
void TPlaybackForm::SetEditTiming(TTiming iTiming) {
  if (fEditItem) fEditItem->SetTiming(iTiming);
}

// Moves the selected item one place up for -1 or down for 1, then brings the grid and the buttons
// into line. The references are copied first, because a selection change during the move can
// replace or clear the members.
void TPlaybackForm::MoveItem(int iDelta) {
  TRef<IPlaylistItem> item = fMoveItem;
  TRef<IBaseList> parent = fMoveItemParent;
  if (!item || !parent) return;
  {
    // The inner block ends the update before the grid is refreshed, so the grid reads a list that
    // has finished changing.
    TUpdateScope<IBaseList> update(*parent);
    // Looked up anew, as the list may have changed since the selection. With index 2, a delta of
    // -1 calls Move(2, 1); at either end of the list, or for an item no longer in it, the method
    // returns without a change.
    const int32_t index = parent->IndexOf(TRef<IInterface>(item.get()));
    if (iDelta < 0 && index > 0)
      parent->Move(index, index - 1);
    else if (iDelta > 0 && index >= 0 && index < parent->GetCount() - 1)
      parent->Move(index, index + 1);
    else
      return;
  }
  fTreeView->ForceUpdate();
  // Two ways to find the row again: by the item, and if that gives a negative row, by the list
  // entry. If both fail, the grid is not scrolled.
  int row = fTreeView->NodeOfItem(item);
  if (row < 0) row = fTreeView->GetNodeOfListItem(TRef<IInterface>(item.get()));
  if (row >= 0) fTreeView->scrollTo(fTreeView->Model().index(row, 0));
  // The item's place has changed, so the buttons need new states: an item that has just reached
  // index 0 can no longer move up.
  UpdateSelection();
}

}  // namespace tessaron
