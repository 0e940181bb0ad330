/*
 * Implements small windows that show the time, a countdown, a talk timer or a clock face drawn
 * from dots, together with their settings dialogs. One shared 100 ms timer drives them through
 * TClockTickSubscription objects. On a tick a text window builds its string in GetTimeText and
 * hands it to SetText, while the dot clock redraws only when the second changes. Settings travel
 * as IConfigValues through GetConfig and SetConfig, and the dialogs copy them from the window in
 * DoLoad and back in DoSave. Overrides of these methods call their base class, and where a refresh
 * depends on subclass fields the order of that call matters.
 */
#include "toolwindows/TimeToolWindows.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QApplication>
#include <cmath>
#include <map>

#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "framework/TimeHelpers.h"
#include "app/InstanceHelpers.h"
#include "gui/GUIHelpers.h"
#include "interfaces/AudioSource.h"
#include "interfaces/Engine.h"
#include "interfaces/Events.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Playout.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// ---------------------------------------------------------------------------
// The shared clock tick

namespace {

// State behind the tick subscriptions. IDs only grow and are not reused, so the ordered map calls
// subscribers in the order they subscribed.
struct TClockTicker {
  // The timer is a child of the application object and dies with it. QPointer then turns null, so
  // this static object, which can live longer, holds no dangling pointer.
  QPointer<QTimer> Timer;
  std::map<uint64_t, std::function<void()>> Subscribers;
  uint64_t NextID = 1;
  // Counts timer firings, not elapsed time: it stands still while nobody is subscribed, because
  // the timer is stopped then.
  uint64_t Ticks = 0;

  void Fire() {
    ++Ticks;
    // A callback may create or destroy windows and so change the map. The loop therefore walks a
    // copy of the IDs and looks each one up again; a subscriber added during this tick is first
    // called on the next one.
    std::vector<uint64_t> ids;
    ids.reserve(Subscribers.size());
    for (const auto& entry : Subscribers) ids.push_back(entry.first);
    for (uint64_t id : ids) {
      auto found = Subscribers.find(id);
      if (found == Subscribers.end()) continue;  // went during an earlier call
      // The function is copied because a callback may end its own subscription, which would
      // destroy the stored function while it is still running.
      std::function<void()> tick = found->second;
      tick();
    }
  }
};

TClockTicker& Ticker() {
  static TClockTicker ticker;
  return ticker;
}

// Holds an empty function until SetAdjustTimeDialogRunner stores one, so callers test it before
// the call.
TAdjustTimeDialogRunner& AdjustTimeRunner() {
  static TAdjustTimeDialogRunner runner;
  return runner;
}

// Maps the alignment number used by the windows: 0 is left, 1 right, 2 centre. Any other value
// falls back to left.
Qt::Alignment QtAlignmentOf(int iAlignment) {
  switch (iAlignment) {
    case 1: return Qt::AlignRight | Qt::AlignVCenter;
    case 2: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Config values for the alignment, indexed by the same number that QtAlignmentOf takes. The order
// must match it: GetConfig indexes this table directly and SetConfig searches it.
const char* const kAlignmentKeys[] = {"Left", "Right", "Center"};

// Round half to even, as the clock face's geometry is defined with it.
int RoundEven(double iValue) { return int(std::nearbyint(iValue)); }

// Whole milliseconds of a date-time value.
int64_t MillisecondsOf(TDateTime iValue) { return int64_t(std::llround(iValue * 86400000.0)); }

}  // namespace

// Registers the callback first and then makes sure the timer exists and runs. The timer is created
// on the first subscription and kept for later ones.
TClockTickSubscription::TClockTickSubscription(std::function<void()> iTick) {
  TClockTicker& ticker = Ticker();
  fID = ticker.NextID++;
  ticker.Subscribers.emplace(fID, std::move(iTick));
  if (!ticker.Timer) {
    ticker.Timer = new QTimer(qApp);
    ticker.Timer->setInterval(100);
    QObject::connect(ticker.Timer.data(), &QTimer::timeout, [] { Ticker().Fire(); });
  }
  // Starting an active QTimer would restart its interval and delay the tick for the existing
  // subscribers, so only a stopped one is started.
  if (!ticker.Timer->isActive()) ticker.Timer->start();
}

// Ends the calls to this callback. The last subscriber to leave stops the timer but does not
// delete it, so the next subscription can start it again.
TClockTickSubscription::~TClockTickSubscription() {
  TClockTicker& ticker = Ticker();
  ticker.Subscribers.erase(fID);
  if (ticker.Subscribers.empty() && ticker.Timer) ticker.Timer->stop();
}

uint64_t TClockTickSubscription::TickCount() { return Ticker().Ticks; }

// Puts the value in place of the first %s and turns %% into a single percent sign. Later %s marks,
// other % sequences and a % at the end are copied as they are. For example "- %s" with "04:10"
// gives "- 04:10", and "%s %s" gives "04:10 %s". The inserted value is not scanned, so percent
// signs inside it survive.
std::string FormatTextWithValue(const std::string& iFormat, const std::string& iValue) {
  std::string result;
  result.reserve(iFormat.size() + iValue.size());
  bool replaced = false;
  for (size_t i = 0; i < iFormat.size(); ++i) {
    if (iFormat[i] == '%' && i + 1 < iFormat.size()) {
      if (iFormat[i + 1] == '%') {
        result += '%';
        ++i;
        continue;
      }
      if (iFormat[i + 1] == 's' && !replaced) {
        result += iValue;
        replaced = true;
        ++i;
        continue;
      }
    }
    result += iFormat[i];
  }
  return result;
}

void SetAdjustTimeDialogRunner(TAdjustTimeDialogRunner iRunner) { AdjustTimeRunner() = std::move(iRunner); }

void SetToolWindowSwatch(QWidget* iSwatch, TColor iColor) {
  QPalette p = iSwatch->palette();
  p.setColor(QPalette::Window, ToQColor(iColor));
  iSwatch->setPalette(p);
  // A plain child widget does not paint its palette's window colour by itself; without this flag
  // the swatch would show its parent's background.
  iSwatch->setAutoFillBackground(true);
}

// Builds a TFont from a QFont. The colour comes as a separate argument because a QFont carries
// none.
TFont FontFromQFont(const QFont& iFont, TColor iColor) {
  TFont font;
  font.Name = StdStr(iFont.family());
  // pointSize() is -1 when the font's size was given in pixels; 10 is used then.
  font.Size = iFont.pointSize() > 0 ? iFont.pointSize() : 10;
  TFontStyles style;
  if (iFont.bold()) style.Include(fsBold);
  if (iFont.italic()) style.Include(fsItalic);
  if (iFont.underline()) style.Include(fsUnderline);
  if (iFont.strikeOut()) style.Include(fsStrikeOut);
  font.Style = style;
  font.Color = iColor;
  return font;
}

// ---------------------------------------------------------------------------
// TBaseTextToolWindowForm

TBaseTextToolWindowForm::TBaseTextToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance), fTextBackground(clBtnFace) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  lblText = new QLabel(pnlMain);
  lblText->setAutoFillBackground(true);
  layout->addWidget(lblText);
  fTextFont = FontFromQFont(font(), 0);
  ApplyTextLook(lblText, fTextFont, fTextBackground, fTextAlignment);
  resize(width(), 32);
}

// Sets font, colours and alignment on a label. The window and the preview in its settings dialog
// both go through here, so the two look alike.
void TBaseTextToolWindowForm::ApplyTextLook(QLabel* iLabel, const TFont& iFont, TColor iBackground, int iAlignment) {
  iLabel->setFont(ToQFont(iFont));
  QPalette p = iLabel->palette();
  p.setColor(QPalette::Window, ToQColor(iBackground));
  p.setColor(QPalette::WindowText, ToQColor(iFont.Color));
  iLabel->setPalette(p);
  iLabel->setAlignment(QtAlignmentOf(iAlignment));
}

void TBaseTextToolWindowForm::SetTextFont(const TFont& iFont) {
  fTextFont = iFont;
  ApplyTextLook(lblText, fTextFont, fTextBackground, fTextAlignment);
}

void TBaseTextToolWindowForm::SetTextBackgroundColor(TColor iColor) {
  fTextBackground = iColor;
  ApplyTextLook(lblText, fTextFont, fTextBackground, fTextAlignment);
}

void TBaseTextToolWindowForm::SetTextAlignment(int iAlignment) {
  // Out-of-range values leave the old alignment in place. This keeps fTextAlignment a valid index
  // for kAlignmentKeys in GetConfig.
  if (iAlignment < 0 || iAlignment > 2) return;
  fTextAlignment = iAlignment;
  lblText->setAlignment(QtAlignmentOf(iAlignment));
}

// Called on each tick, mostly with the same text. The early return spares the label a needless
// update and makes fTextChanges count real changes only.
void TBaseTextToolWindowForm::SetText(const std::string& iText) {
  if (iText == fText) return;
  fText = iText;
  ++fTextChanges;
  lblText->setText(QStr(iText));
}

// Remembers whether the window wants to be seen, even while it is not placed; PlacedChanged
// applies a remembered "hidden" later.
void TBaseTextToolWindowForm::SetWantsVisible(bool iValue) {
  if (iValue == fWantsVisible) return;
  fWantsVisible = iValue;
  // Only a placed window shows or hides itself: copies being edited stay unseen.
  if (IsPlaced()) setVisible(iValue);
}

// Applies a wish to be hidden that was recorded before the window was placed. The opposite case
// needs nothing here, since this method only ever hides.
void TBaseTextToolWindowForm::PlacedChanged() {
  if (IsPlaced() && !fWantsVisible) setVisible(false);
}

// Height of one text line in the current font plus the layout's margins, so it follows a font
// change.
int TBaseTextToolWindowForm::GetPreferredHeight() {
  const QMargins margins = layout()->contentsMargins();
  return QFontMetrics(ToQFont(fTextFont)).height() + margins.top() + margins.bottom();
}

TRef<IConfigValues> TBaseTextToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteFont(fConfigPrefix, fTextFont);
  values->WriteColor(fConfigPrefix + "BackgroundColor", fTextBackground);
  values->WriteString(fConfigPrefix + "Alignment", kAlignmentKeys[fTextAlignment]);
  return values;
}

// The current settings serve as defaults for the reads. Null values end the method after the base
// call and leave the text settings untouched.
void TBaseTextToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  TFont font = fTextFont;
  iValues->ReadFont(fConfigPrefix, font);
  fTextFont = font;
  fTextBackground = iValues->ReadColor(fConfigPrefix + "BackgroundColor", fTextBackground);
  // The empty default matches none of the keys, so a missing or unknown alignment keeps the
  // current one.
  const std::string alignment = iValues->ReadString(fConfigPrefix + "Alignment", "");
  for (int i = 0; i < 3; ++i)
    if (alignment == kAlignmentKeys[i]) fTextAlignment = i;
  ApplyTextLook(lblText, fTextFont, fTextBackground, fTextAlignment);
}

TBaseConfigForm* TBaseTextToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TBaseTextToolWindowConfigForm>(), iOwner, this, fInstance);
}

// ---------------------------------------------------------------------------
// TBaseTimeToolWindowForm

TBaseTimeToolWindowForm::TBaseTimeToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowForm(iOwner, iInstance) {}

TBaseTimeToolWindowForm::~TBaseTimeToolWindowForm() = default;

// Starts the ticking. The callback captures this window, and the window owns the subscription, so
// the calls end when the window is destroyed.
void TBaseTimeToolWindowForm::FormCreate() {
  TBaseTextToolWindowForm::FormCreate();
  // Copies being edited (neither placed nor shown) do not tick; a placed
  // window that hid itself goes on, to show again when it has something.
  timUpdate = std::make_unique<TClockTickSubscription>([this] {
    if (IsPlaced() || isVisible()) UpdateDisplay();
  });
}

// Formats the value first and then places it in the surrounding text. Subclasses change the result
// either by supplying another GetTimeValue or by replacing this whole method.
std::string TBaseTimeToolWindowForm::GetTimeText() {
  return FormatTextWithValue(fTextFormat, FormatDateTimeEx(fTimeFormat, GetTimeValue()));
}

// An exception's message becomes the displayed text. Catching it here also keeps it from passing
// through the timer callback into Qt's event loop.
void TBaseTimeToolWindowForm::UpdateDisplay() {
  std::string text;
  try {
    text = GetTimeText();
  } catch (const std::exception& e) {
    text = e.what();
  }
  SetText(text);
}

TRef<IConfigValues> TBaseTimeToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseTextToolWindowForm::GetConfig();
  values->WriteString("TimeFormat", fTimeFormat);
  values->WriteString("TextFormat", fTextFormat);
  return values;
}

void TBaseTimeToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseTextToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  fTimeFormat = iValues->ReadString("TimeFormat", fTimeFormat);
  fTextFormat = iValues->ReadString("TextFormat", fTextFormat);
  // Shows the new formats at once instead of on the next tick. This runs virtual methods, so a
  // subclass whose GetTimeText depends on its own settings must read them before calling this
  // method.
  UpdateDisplay();
}

TBaseConfigForm* TBaseTimeToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TBaseTimeToolWindowConfigForm>(), iOwner, this, fInstance);
}

// Suggestions for the dialog's format box. The box is editable, so a window's format need not be
// among them.
std::vector<std::string> TBaseTimeToolWindowForm::GetTimeFormatChoices() const {
  return {"hh:nn:ss", "t", "tt", "dd.mm.yyyy", "ddd, dd.mm.yyyy", "dddd, dd.mm.yyyy", "ddddd", "dddddd", "ddddd, tt"};
}

// ---------------------------------------------------------------------------
// The windows

TTimeToolWindowForm::TTimeToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  fTimeFormat = LocaleFormatSettings().LongTimeFormat;
}

std::string TTimeToolWindowForm::GetCaption() {
  return GetFormClass().GetClassDescription() + " (" + fTimeFormat + ")";
}

// With an instance the time comes from its FakeNow, which may differ from the system clock; the
// system time is used only without one.
TDateTime TTimeToolWindowForm::GetTimeValue() { return fInstance ? fInstance->FakeNow() : Now(); }

// Runs the installed adjust-time dialog, if there is one, and then refreshes so that a changed
// time shows immediately.
void TTimeToolWindowForm::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  iEvent->accept();
  if (const TAdjustTimeDialogRunner& runner = AdjustTimeRunner()) runner(this, fInstance);
  UpdateDisplay();
}

THourCountdownToolWindowForm::THourCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  fTimeFormat = "nn:ss";
  fTextFormat = "- %s";
}

TDateTime THourCountdownToolWindowForm::GetTimeValue() {
  // Counted in whole milliseconds: a float fraction of the hour would turn
  // the exact full hour into one second.
  const int64_t now = MillisecondsOf(fInstance ? fInstance->FakeNow() : Now());
  const int64_t hour = 3600000;
  // The double remainder keeps the result between 0 and 3599999 even for a negative time, so the
  // rest of the hour lies between 1 and 3600000 ms.
  const int64_t left = hour - ((now % hour) + hour) % hour;
  // Rounds up to whole seconds. At 14:59:59.500, 500 ms are left and (500 + 999) / 1000 gives 1.
  // At exactly 15:00:00 the result is 3600 seconds, which "nn:ss" shows as 00:00 because it leaves
  // out the hour.
  const int64_t seconds = (left + 999) / 1000;
  return SecondsToDateTime(double(seconds));
}

TEventCountdownToolWindowForm::TEventCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  fTimeFormat = "nn:ss";
  fTextFormat = "- %s";
}

// Finds the earliest next execution among the event lists of all playback controls and shows the
// time until then. It also decides on the window's visibility, which is why it must keep being
// called while the window is hidden.
std::string TEventCountdownToolWindowForm::GetTimeText() {
  TRef<IEngine> engine = fInstance ? fInstance->GetEngine() : TRef<IEngine>();
  // A negative value means that no event has been found yet; negative results from
  // GetNextExecution are skipped in the same sense.
  TDateTime next = -1;
  if (engine) {
    const int32_t count = engine->GetPlaybackControlCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaybackControl> control = engine->GetPlaybackControl(i);
      TRef<IEventList> events = control ? control->GetEventList() : TRef<IEventList>();
      if (!events) continue;
      const TDateTime t = events->GetNextExecution();
      if (t >= 0 && (next < 0 || t < next)) next = t;
    }
  }
  if (next < 0) {
    SetWantsVisible(fActive && !fAutoHide);
    return "----";
  }
  SetWantsVisible(fActive);
  // fInstance cannot be null here: a non-negative next time was found through its engine.
  const TDateTime now = fInstance->FakeNow();
  // Converts days to seconds and rounds up, so 4.2 seconds left show as 5. The small subtraction
  // absorbs floating-point noise: without it, 5.0000003 would become 6.
  const double seconds = std::ceil((next - now) * 86400.0 - 1e-6);
  // An event whose time has already passed shows zero rather than a negative time.
  return FormatTextWithValue(fTextFormat, FormatDateTimeEx(fTimeFormat, SecondsToDateTime(std::max(0.0, seconds))));
}

TPlayerCountdownToolWindowForm::TPlayerCountdownToolWindowForm(QWidget* iOwner,
                                                               const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  fTimeFormat = "nn:ss";
}

void TPlayerCountdownToolWindowForm::FormCreate() {
  TBaseTimeToolWindowForm::FormCreate();
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>())
    fRampSeparator = config->ReadString("gui", "General", "RampSeparator", "/");
}

std::string TPlayerCountdownToolWindowForm::GetCaption() {
  return GetFormClass().GetClassDescription() + " (" + TEnum<TPlayerCountdownType>::ToCaption(fCountdownType) + ")";
}

std::vector<std::string> TPlayerCountdownToolWindowForm::GetTimeFormatChoices() const {
  return {"nn:ss", "nn:ss.zzz", "hh:nn:ss", "ss"};
}

TRef<IConfigValues> TPlayerCountdownToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseTimeToolWindowForm::GetConfig();
  values->WriteString("CountdownType", TEnum<TPlayerCountdownType>::ToKey(fCountdownType));
  values->WriteOnOff("NearestRamp", fCountdownOptions.Contains(pcoNearestRamp));
  values->WriteOnOff("EOFWarningAfterEffectiveEnd", fCountdownOptions.Contains(pcoEOFWarningAfterEffectiveEnd));
  return values;
}

// Reads its own settings before calling the base, because the base method ends with UpdateDisplay
// and that must already use the new type and options.
void TPlayerCountdownToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  if (iValues) {
    // The current type is the fallback for a key that is missing or unknown.
    fCountdownType = TEnum<TPlayerCountdownType>::FromKey(iValues->ReadString("CountdownType", ""), fCountdownType);
    // The set is rebuilt from nothing, so an option stored as off is dropped, while one that is
    // not stored keeps its present state.
    TPlayerCountdownOptions options;
    if (iValues->ReadOnOff("NearestRamp", fCountdownOptions.Contains(pcoNearestRamp))) options.Include(pcoNearestRamp);
    if (iValues->ReadOnOff("EOFWarningAfterEffectiveEnd", fCountdownOptions.Contains(pcoEOFWarningAfterEffectiveEnd)))
      options.Include(pcoEOFWarningAfterEffectiveEnd);
    fCountdownOptions = options;
  }
  TBaseTimeToolWindowForm::SetConfig(iValues);
}

TBaseConfigForm* TPlayerCountdownToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TPlayerCountdownToolWindowConfigForm>(), iOwner, this,
                                              fInstance);
}

// Follows the first of the engine's active players. No engine or no active player leads to an
// empty text, and with auto-hide an empty text hides the window until there is something to show
// again.
std::string TPlayerCountdownToolWindowForm::GetTimeText() {
  TRef<IEngine> engine = fInstance ? fInstance->GetEngine() : TRef<IEngine>();
  TRef<IPlayerControl> player;
  if (engine) {
    std::vector<TRef<IPlayerControl>> players = engine->GetActivePlayers();
    if (!players.empty()) player = players.front();
  }
  const std::string text = CountdownText(player);
  SetWantsVisible(fActive && !(fAutoHide && text.empty()));
  return text;
}

// Returns the text for the chosen countdown type, or an empty string when that type has nothing to
// say. Source and item must both exist and be usable before any position is read.
std::string TPlayerCountdownToolWindowForm::CountdownText(const TRef<IPlayerControl>& iPlayer) {
  if (!iPlayer) return {};
  TRef<IAudioSource> source = iPlayer->GetSource();
  TRef<IPlaylistItem> item = iPlayer->GetItem();
  if (!source || !source->IsCueable() || !item || !item->IsPlayable() || !item->IsCueable()) return {};
  const TTimeValue pos = source->GetPosition();
  auto format = [&](double iSeconds) { return FormatDateTimeEx(fTimeFormat, SecondsToDateTime(iSeconds)); };
  const TPlayerState state = iPlayer->GetState();
  // A fading player still counts as sounding. The ramp and EOF displays stay empty in other
  // states, such as a player that is only loaded.
  const bool sounding = state == psPlaying || state == psFading;
  switch (fCountdownType) {
    // Past the displayed end the remaining time stays at zero.
    case pctRemain: return format(std::max(0.0, item->GetEffectiveDisplayEnd() - pos));
    // Measured from the cue-in point: at position 12 with cue-in at 2 the display shows 10
    // seconds.
    case pctElapsed: return format(pos - item->GetCuePosition(ptCueIn));
    case pctDuration: return format(item->GetEffectiveDisplayDuration());
    case pctRamp:
      if (!sounding) return {};
      return FormatRampTimesAt(item, source, fCountdownOptions.Contains(pcoNearestRamp), fTimeFormat, fRampSeparator);
    // With an end at 180 and a warning of 10 seconds, nothing shows up to position 170, position
    // 175 shows 5 seconds, and from 180 on the text is "EOF" or empty, depending on the option. A
    // warning of zero or less turns the display off.
    case pctEOF: {
      const TTimeValue warning = iPlayer->GetEOFWarning();
      if (!sounding || warning <= 0) return {};
      const TTimeValue end = item->GetEffectiveDisplayEnd();
      if (pos <= end - warning) return {};
      if (pos < end) return format(end - pos);
      return fCountdownOptions.Contains(pcoEOFWarningAfterEffectiveEnd) ? "EOF" : "";
    }
    case pctOutro: {
      const TTimeValue outro = item->GetCuePosition(ptOutro);
      // Counts down to the outro point. An item without a positive outro position, or one already
      // past it, shows nothing.
      if (outro > 0 && pos < outro) return format(outro - pos);
      return {};
    }
  }
  return {};
}

TTalkTimerToolWindowForm::TTalkTimerToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  fTimeFormat = "hh:n!n:ss";
}

void TTalkTimerToolWindowForm::FormCreate() {
  TBaseTimeToolWindowForm::FormCreate();
  fRemoteID = "TALKTIMER";
  fRunning = false;
  fStartTime = GetTickCount64();
  // The timer starts out stopped, and a stopped timer shows its stored text. That text has to be
  // set once here, or the window would stay blank until the first start.
  SetText(ElapsedText());
}

// Measures with the tick counter instead of the instance's clock, so adjusting that clock does not
// alter a running talk time.
std::string TTalkTimerToolWindowForm::ElapsedText() {
  const double seconds = double(GetTickCount64() - fStartTime) / 1000.0;
  return FormatTextWithValue(fTextFormat, FormatDuration(fTimeFormat, true, seconds));
}

// While stopped it returns the text already shown, so the ticks go on without changing the frozen
// time.
std::string TTalkTimerToolWindowForm::GetTimeText() { return fRunning ? ElapsedText() : fText; }

// Stopping stores the final time as text before the refresh, since the refresh then only repeats
// what is stored. Starting begins at zero; a stopped time is not resumed.
void TTalkTimerToolWindowForm::ToggleRunning() {
  if (fRunning) {
    SetText(ElapsedText());
    fRunning = false;
  } else {
    fStartTime = GetTickCount64();
    fRunning = true;
  }
  UpdateDisplay();
}

// START while running begins again from zero, and STOP while stopped changes nothing. Unknown
// commands merely refresh the display.
void TTalkTimerToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  if (iCommand == "START") {
    fStartTime = GetTickCount64();
    fRunning = true;
  } else if (iCommand == "STOP") {
    // The time at the stop stays on screen.
    if (fRunning) SetText(ElapsedText());
    fRunning = false;
  } else if (iCommand == "START/STOP") {
    ToggleRunning();
    // ToggleRunning has refreshed the display itself.
    return;
  } else if (iCommand == "RESET") {
    // RESET leaves the running state alone: a running timer goes on from zero, a stopped one shows
    // zero and stays stopped. The explicit SetText is needed for the stopped case.
    fStartTime = GetTickCount64();
    SetText(ElapsedText());
  }
  UpdateDisplay();
}

void TTalkTimerToolWindowForm::mousePressEvent(QMouseEvent* iEvent) {
  // Only the left button toggles the timer; the others keep the base window's behaviour.
  if (iEvent->button() != Qt::LeftButton) return TBaseTimeToolWindowForm::mousePressEvent(iEvent);
  iEvent->accept();
  ToggleRunning();
}

// ---------------------------------------------------------------------------
// LED clock

namespace {

// The segments of a digit: top, upper left, upper right, middle, lower left,
// lower right, bottom.
constexpr uint8_t kDigitSegments[10] = {
    0b1110111,  // 0: all but the middle
    0b0100100,  // 1
    0b1011101,  // 2
    0b1101101,  // 3
    0b0101110,  // 4
    0b1101011,  // 5
    0b1111011,  // 6
    0b0100101,  // 7
    0b1111111,  // 8
    0b1101111,  // 9
};
// Bits: 0 top, 1 upper left, 2 upper right, 3 middle, 4 lower left, 5 lower right, 6 bottom.
constexpr bool SegmentLit(int iDigit, int iSegment) { return (kDigitSegments[iDigit] >> iSegment) & 1; }

// Appends the dots of one digit, four for each lit segment, so a 1 has 8 dots and an 8 has 28. iX0
// and iY0 are the top left of the digit's box and iG is the dot size. The digit must be 0 to 9, as
// it indexes the segment table unchecked.
void AddDigitDots(std::vector<QPoint>& ioDots, int iDigit, int iX0, int iY0, int iW, int iH, int iG) {
  // Takes room for the slant and for the dots' own size off the box before the dots are spread
  // over it.
  const int w = RoundEven(iW - 5.0 * iG / 8 - iG / 2.0);
  const int h = RoundEven(iH - iG / 2.0);
  // Makes the digits lean to the right by shifting higher rows further. With a dot size of 8, row
  // 0 moves 10 pixels, row 5 moves 5 and row 10 none.
  auto offset = [&](int iRow) { return iG / 8.0 * (10 - iRow); };
  auto horizontal = [&](int iRow) {
    for (int j = 0; j < 4; ++j)
      ioDots.emplace_back(RoundEven((j + 0.5) * w / 5.0 + iX0 + offset(iRow)), RoundEven(iY0 + iRow * h / 10.0));
  };
  auto vertical = [&](bool iUpper, bool iRight) {
    for (int i = iUpper ? 1 : 5; i <= (iUpper ? 4 : 8); ++i) {
      // Upper rows 1 to 4 and lower rows 5 to 8 lie mirrored around the middle. Row 4 falls at
      // about 0.42 of the height and row 5, with its extra half step, at about 0.58, which leaves
      // space for the middle bar.
      const int y = iUpper ? RoundEven(iY0 + i * h / 9.5) : RoundEven(iY0 + (i + 0.5) * h / 9.5);
      const int x = iRight ? RoundEven(iX0 + 4.0 * w / 5 + offset(i)) : RoundEven(iX0 + offset(i));
      ioDots.emplace_back(x, y);
    }
  };
  if (SegmentLit(iDigit, 0)) horizontal(0);
  if (SegmentLit(iDigit, 1)) vertical(true, false);
  if (SegmentLit(iDigit, 2)) vertical(true, true);
  if (SegmentLit(iDigit, 3)) horizontal(5);
  if (SegmentLit(iDigit, 4)) vertical(false, false);
  if (SegmentLit(iDigit, 5)) vertical(false, true);
  if (SegmentLit(iDigit, 6)) horizontal(10);
}

}  // namespace

// Computes the whole clock face without painting, as top-left corners of dots plus a common dot
// size. A 150 by 150 area gives radius 65, digits of 26 by 39 and dots of size 4.
TLEDClockDots LEDClockDots(int iWidth, int iHeight, TDateTime iTime) {
  TLEDClockDots result;
  const double w = iWidth, h = iHeight;
  const int d = std::min(iWidth, iHeight);
  const int r = d / 2 - 10;
  const int digitW = RoundEven(r / 2.5);
  const int digitH = RoundEven(r / 2.5 * 1.5);
  const int g = RoundEven(r / 2.5 * 1.5 / 10);
  result.DotSize = g;
  // Too small an area yields no dots. The dot size rounds to zero until the shorter side reaches
  // 38 pixels.
  if (r <= 0 || g <= 0) return result;
  const TDateTimeParts parts = DecodeDateTime(iTime);
  std::vector<QPoint>& dots = result.Dots;
  // Twelve fixed marks, 30 degrees apart. Subtracting half the dot size turns each centre into a
  // corner.
  for (int i = 0; i < 12; ++i) {
    const double a = i * M_PI / 6;
    dots.emplace_back(RoundEven(w / 2 + r * std::cos(a) - g / 2.0), RoundEven(h / 2 + r * std::sin(a) - g / 2.0));
  }
  const int ring = r - g;
  // One dot for each second so far, including second 0: one dot at :00 and a full ring of 60 at
  // :59. Angle 0 points right, so subtracting 15 steps of 6 degrees starts the ring at the top,
  // and it runs clockwise because y grows downwards.
  for (int i = 0; i <= parts.Second; ++i) {
    const double a = (i - 15) * M_PI / 30;
    dots.emplace_back(RoundEven(w / 2 + ring * std::cos(a) - g / 2.0),
                      RoundEven(h / 2 + ring * std::sin(a) - g / 2.0));
  }
  // The two dots of the colon. The upper one sits further right than the lower one, in keeping
  // with the slant of the digits.
  dots.emplace_back(RoundEven(w / 2 + g / 8.0), RoundEven(h / 2 - digitH / 5.0));
  dots.emplace_back(RoundEven(w / 2 - 5.0 * g / 8), RoundEven(h / 2 + digitH / 5.0));
  const int digits[4] = {parts.Hour / 10, parts.Hour % 10, parts.Minute / 10, parts.Minute % 10};
  // Left edges of the digit boxes, in digit widths from the centre. The hour digits end at -0.1
  // and the minute digits begin at 0.1, which leaves the gap for the colon.
  const double boxes[4] = {-2.1, -1.1, 0.1, 1.1};
  for (int k = 0; k < 4; ++k)
    AddDigitDots(dots, digits[k], RoundEven(w / 2 + boxes[k] * digitW), RoundEven(h / 2 - digitH / 2.0), digitW,
                 digitH, g);
  return result;
}

TLEDClock::TLEDClock(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fBitmap(std::make_unique<QImage>()) {
  // paintEvent covers the whole widget with the bitmap, so Qt need not erase the background first,
  // which avoids flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
  Tick();
  // A hidden clock skips its ticks; paintEvent catches up when it is shown again.
  fTimer = std::make_unique<TClockTickSubscription>([this] {
    if (isVisible()) Tick();
  });
}

TLEDClock::~TLEDClock() = default;

// The colour is part of the cached bitmap, so the bitmap has to be marked stale; a repaint alone
// would draw the old colour again.
void TLEDClock::SetBackgroundColor(TColor iValue) {
  fBackgroundColor = iValue;
  fBitmapValid = false;
  update();
}

void TLEDClock::SetDotColor(TColor iValue) {
  fDotColor = iValue;
  fBitmapValid = false;
  update();
}

void TLEDClock::Tick() {
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  const int64_t second = MillisecondsOf(now) / 1000;
  // Ticks come about ten times a second, but only a new second invalidates the face. The test is
  // for inequality, so a clock set back is followed too.
  if (second == fLastSecond) return;
  fLastSecond = second;
  fShownTime = now;
  fBitmapValid = false;
  update();
}

void TLEDClock::paintEvent(QPaintEvent*) {
  // Shown again after a while hidden: the face of now, not of then.
  Tick();
  // The face is drawn into a bitmap only when it is stale or the widget's size has changed. Other
  // repaints, for instance after being uncovered, just copy the bitmap.
  if (!fBitmapValid || fBitmap->size() != size()) {
    if (fBitmap->size() != size()) *fBitmap = QImage(size(), QImage::Format_RGB32);
    fBitmap->fill(ToQColor(fBackgroundColor));
    QPainter canvas(fBitmap.get());
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(ToQColor(fDotColor));
    const TLEDClockDots dots = LEDClockDots(width(), height(), fShownTime);
    // Dots are drawn one pixel smaller than their grid size, but never smaller than one pixel.
    const int extent = std::max(1, dots.DotSize - 1);
    for (const QPoint& dot : dots.Dots) canvas.drawEllipse(QRect(dot.x(), dot.y(), extent, extent));
    fBitmapValid = true;
    ++fDrawCount;
  }
  QPainter painter(this);
  painter.drawImage(0, 0, *fBitmap);
}

TLEDClockToolWindowForm::TLEDClockToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  fClock = new TLEDClock(pnlMain, iInstance);
  layout->addWidget(fClock);
  resize(width(), 150);
}

TRef<IConfigValues> TLEDClockToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteColor("DotColor", fClock->GetDotColor());
  values->WriteColor("BackgroundColor", fClock->GetBackgroundColor());
  return values;
}

void TLEDClockToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  // The clock widget itself holds the colours. A missing entry falls back to its present colour.
  fClock->SetDotColor(iValues->ReadColor("DotColor", fClock->GetDotColor()));
  fClock->SetBackgroundColor(iValues->ReadColor("BackgroundColor", fClock->GetBackgroundColor()));
}

TBaseConfigForm* TLEDClockToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TLEDClockToolWindowConfigForm>(), iOwner, this, fInstance);
}

// ---------------------------------------------------------------------------
// Dialogs

namespace {

// Inserts a page before "Advanced" and shows it first.
QWidget* AddFirstPage(QTabWidget* iPages, const char* iTitle) {
  auto* page = new QWidget(iPages);
  // Inserting at count - 1 relies on "Advanced" being the last tab. Pages added by successive
  // constructors therefore stand in the order of the calls: "Appearance" comes before "Countdown".
  iPages->insertTab(iPages->count() - 1, page, iTitle);
  iPages->setCurrentIndex(0);
  return page;
}

// A swatch and a "Select..." button in one row.
QHBoxLayout* SwatchRow(QWidget* iParent, QWidget*& oSwatch, QPushButton*& oButton) {
  // The layout has no parent yet; adding it to the form takes it over. The swatch and the button
  // belong to iParent and are handed back through the reference arguments.
  auto* row = new QHBoxLayout();
  oSwatch = new QWidget(iParent);
  oSwatch->setFixedSize(40, 20);
  oButton = new QPushButton("Select...", iParent);
  row->addWidget(oSwatch);
  row->addWidget(oButton);
  row->addStretch(1);
  return row;
}

}  // namespace

TBaseTextToolWindowConfigForm::TBaseTextToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iInstance) {
  pgAppearance = AddFirstPage(pcPages, "Appearance");
  auto* pageLayout = new QVBoxLayout(pgAppearance);
  auto* group = new QGroupBox("Text Properties", pgAppearance);
  gbTextProperties = group;
  // Kept as a member because the dialog for time windows appends its own rows to the same group.
  fTextLayout = new QFormLayout(group);
  pnlPreview = new QLabel(group);
  pnlPreview->setAutoFillBackground(true);
  pnlPreview->setMinimumHeight(40);
  fTextLayout->addRow(pnlPreview);
  cbAlignment = new QComboBox(group);
  cbAlignment->addItems({"Left", "Center", "Right"});
  fTextLayout->addRow("Alignment:", cbAlignment);
  auto* buttons = new QHBoxLayout();
  btnChangeFont = new QPushButton("Change Font...", group);
  btnChangeBackground = new QPushButton("Change Background Color...", group);
  buttons->addWidget(btnChangeFont);
  buttons->addWidget(btnChangeBackground);
  buttons->addStretch(1);
  fTextLayout->addRow(buttons);
  pageLayout->addWidget(group);
  pageLayout->addStretch(1);
  // Connected after the list was filled, so the automatic selection of the first entry does not
  // trigger a preview update.
  QObject::connect(cbAlignment, &QComboBox::currentIndexChanged, this, [this] { UpdatePreviewLook(); });
  QObject::connect(btnChangeFont, &QPushButton::clicked, this, [this] {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, ToQFont(fPreviewFont), this);
    if (!ok) return;
    // The font dialog returns no colour, so the previous one is carried over.
    fPreviewFont = FontFromQFont(chosen, fPreviewFont.Color);
    UpdatePreviewLook();
  });
  QObject::connect(btnChangeBackground, &QPushButton::clicked, this, [this] {
    const QColor chosen = QColorDialog::getColor(ToQColor(fPreviewBackground), this);
    // Cancelling the dialog returns an invalid colour, and the old one stays.
    if (!chosen.isValid()) return;
    fPreviewBackground = FromQColor(chosen);
    UpdatePreviewLook();
  });
}

namespace {
// The dialog's alignment list is Left, Center, Right; the windows count Left, Right, Center.
int AlignmentToIndex(int iAlignment) { return iAlignment == 1 ? 2 : iAlignment == 2 ? 1 : 0; }
// Swaps 1 and 2 back, so loading and then saving keeps the alignment: Right is 1 in the window and
// index 2 in the list. No selection, index -1, counts as Left.
int IndexToAlignment(int iIndex) { return iIndex == 1 ? 2 : iIndex == 2 ? 1 : 0; }
}  // namespace

void TBaseTextToolWindowConfigForm::UpdatePreviewLook() {
  TBaseTextToolWindowForm::ApplyTextLook(pnlPreview, fPreviewFont, fPreviewBackground,
                                         IndexToAlignment(cbAlignment->currentIndex()));
}

// Copies the window's look into the dialog's own fields; nothing reaches the window again before
// DoSave. If the edited form is of another type, only the base part is loaded.
void TBaseTextToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TBaseTextToolWindowForm*>(fForm);
  if (!window) return;
  fPreviewFont = window->GetTextFont();
  fPreviewBackground = window->GetTextBackgroundColor();
  // Font and background must be set before this line, as a changed index updates the preview at
  // once. An unchanged index sends no signal, which is why the preview is also updated explicitly
  // at the end.
  cbAlignment->setCurrentIndex(AlignmentToIndex(window->GetTextAlignment()));
  pnlPreview->setText(QStr(window->GetText()));
  UpdatePreviewLook();
}

void TBaseTextToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TBaseTextToolWindowForm*>(fForm);
  if (!window) return;
  window->SetTextFont(fPreviewFont);
  window->SetTextBackgroundColor(fPreviewBackground);
  window->SetTextAlignment(IndexToAlignment(cbAlignment->currentIndex()));
}

TBaseTimeToolWindowConfigForm::TBaseTimeToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iInstance) {
  cbTimeFormat = new QComboBox(gbTextProperties);
  cbTimeFormat->setEditable(true);
  fTextLayout->addRow("Time format:", cbTimeFormat);
  edTextFormat = new QLineEdit("%s", gbTextProperties);
  fTextLayout->addRow("Text format:", edTextFormat);
  fTextLayout->addRow(new QLabel("(%s represents the formatted time/date)", gbTextProperties));
  QObject::connect(cbTimeFormat, &QComboBox::editTextChanged, this, [this] { UpdatePreview(); });
  // textEdited reports only typing by the user, whereas editTextChanged above also reacts to
  // changes made by code.
  QObject::connect(edTextFormat, &QLineEdit::textEdited, this, [this] { UpdatePreview(); });
  // Keeps the time in the preview moving while the dialog is open.
  fPreviewTimer = std::make_unique<TClockTickSubscription>([this] { UpdatePreview(); });
}

TBaseTimeToolWindowConfigForm::~TBaseTimeToolWindowConfigForm() = default;

// Formats the window's current time with the formats as typed, before they are saved. While a
// format is incomplete an error may be thrown, and its message then appears in the preview.
void TBaseTimeToolWindowConfigForm::UpdatePreview() {
  auto* window = dynamic_cast<TBaseTimeToolWindowForm*>(fForm);
  if (!window) return;
  std::string text;
  try {
    text = FormatTextWithValue(StdStr(edTextFormat->text()),
                               FormatDateTimeEx(StdStr(cbTimeFormat->currentText()), window->GetTimeValue()));
  } catch (const std::exception& e) {
    text = e.what();
  }
  if (pnlPreview->text() != QStr(text)) pnlPreview->setText(QStr(text));
}

void TBaseTimeToolWindowConfigForm::DoLoad() {
  TBaseTextToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TBaseTimeToolWindowForm*>(fForm);
  if (!window) return;
  cbTimeFormat->clear();
  for (const std::string& choice : window->GetTimeFormatChoices()) cbTimeFormat->addItem(QStr(choice));
  // Set after the list has been filled, because filling an empty box selects its first entry and
  // would overwrite the window's format.
  cbTimeFormat->setEditText(QStr(window->GetTimeFormat()));
  edTextFormat->setText(QStr(window->GetTextFormat()));
  // Setting the text format from code sends no textEdited signal, so the preview has to be brought
  // up to date here.
  UpdatePreview();
}

void TBaseTimeToolWindowConfigForm::DoSave() {
  TBaseTextToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TBaseTimeToolWindowForm*>(fForm);
  if (!window) return;
  window->SetTimeFormat(StdStr(cbTimeFormat->currentText()));
  window->SetTextFormat(StdStr(edTextFormat->text()));
  // The new formats show on the window without waiting for a tick.
  window->UpdateDisplay();
}

TPlayerCountdownToolWindowConfigForm::TPlayerCountdownToolWindowConfigForm(QWidget* iOwner,
                                                                           const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowConfigForm(iOwner, iInstance) {
  auto* page = AddFirstPage(pcPages, "Countdown");
  auto* layout = new QVBoxLayout(page);
  auto* typeGroup = new QGroupBox("Countdown Type", page);
  auto* typeLayout = new QVBoxLayout(typeGroup);
  cbCountdownType = new QComboBox(typeGroup);
  // Entries are added in enum order, so the list index is the enum value. DoLoad and DoSave
  // convert between the two with a plain cast; the option list below works the same way.
  for (size_t i = 0; i < TEnumTraits<TPlayerCountdownType>::Count; ++i)
    cbCountdownType->addItem(QStr(TEnum<TPlayerCountdownType>::ToCaption(TPlayerCountdownType(i))));
  typeLayout->addWidget(cbCountdownType);
  layout->addWidget(typeGroup);
  auto* optionsGroup = new QGroupBox("Options", page);
  auto* optionsLayout = new QVBoxLayout(optionsGroup);
  clbOptions = new QListWidget(optionsGroup);
  for (size_t i = 0; i < TEnumTraits<TPlayerCountdownOption>::Count; ++i) {
    auto* entry =
        new QListWidgetItem(QStr(TEnum<TPlayerCountdownOption>::ToCaption(TPlayerCountdownOption(i))), clbOptions);
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
  }
  optionsLayout->addWidget(clbOptions);
  layout->addWidget(optionsGroup);
  layout->addStretch(1);
}

void TPlayerCountdownToolWindowConfigForm::DoLoad() {
  TBaseTimeToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TPlayerCountdownToolWindowForm*>(fForm);
  if (!window) return;
  cbCountdownType->setCurrentIndex(int(window->GetCountdownType()));
  const TPlayerCountdownOptions options = window->GetCountdownOptions();
  for (int i = 0; i < clbOptions->count(); ++i)
    clbOptions->item(i)->setCheckState(options.Contains(TPlayerCountdownOption(i)) ? Qt::Checked : Qt::Unchecked);
}

void TPlayerCountdownToolWindowConfigForm::DoSave() {
  TBaseTimeToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TPlayerCountdownToolWindowForm*>(fForm);
  if (!window) return;
  // An index of -1 means no selection and must not be cast to a countdown type; the window keeps
  // its type then.
  if (cbCountdownType->currentIndex() >= 0) window->SetCountdownType(TPlayerCountdownType(cbCountdownType->currentIndex()));
  // Starts from an empty set, so unchecking an entry removes the option.
  TPlayerCountdownOptions options;
  for (int i = 0; i < clbOptions->count(); ++i)
    if (clbOptions->item(i)->checkState() == Qt::Checked) options.Include(TPlayerCountdownOption(i));
  window->SetCountdownOptions(options);
  // The base DoSave has already refreshed the window, but with the old type and options.
  window->UpdateDisplay();
}

TLEDClockToolWindowConfigForm::TLEDClockToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iInstance) {
  auto* page = AddFirstPage(pcPages, "Appearance");
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox("LED Clock", page);
  auto* form = new QFormLayout(group);
  // The preview is a working clock that also stores the colours being edited, so the dialog needs
  // no fields of its own for them. The window's clock stays unchanged until DoSave.
  ledPreview = new TLEDClock(group, iInstance);
  ledPreview->setFixedSize(150, 150);
  form->addRow(ledPreview);
  form->addRow("Dot color:", SwatchRow(group, shDotColor, btnDotColor));
  form->addRow("Background color:", SwatchRow(group, shBackgroundColor, btnBackgroundColor));
  layout->addWidget(group);
  layout->addStretch(1);
  QObject::connect(btnDotColor, &QPushButton::clicked, this, [this] {
    const QColor chosen = QColorDialog::getColor(ToQColor(ledPreview->GetDotColor()), this);
    if (!chosen.isValid()) return;
    ledPreview->SetDotColor(FromQColor(chosen));
    // The swatch does not follow the clock by itself and is updated after each choice.
    SetToolWindowSwatch(shDotColor, ledPreview->GetDotColor());
  });
  QObject::connect(btnBackgroundColor, &QPushButton::clicked, this, [this] {
    const QColor chosen = QColorDialog::getColor(ToQColor(ledPreview->GetBackgroundColor()), this);
    if (!chosen.isValid()) return;
    ledPreview->SetBackgroundColor(FromQColor(chosen));
    SetToolWindowSwatch(shBackgroundColor, ledPreview->GetBackgroundColor());
  });
}

void TLEDClockToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TLEDClockToolWindowForm*>(fForm);
  if (!window) return;
  ledPreview->SetDotColor(window->fClock->GetDotColor());
  ledPreview->SetBackgroundColor(window->fClock->GetBackgroundColor());
  SetToolWindowSwatch(shDotColor, ledPreview->GetDotColor());
  SetToolWindowSwatch(shBackgroundColor, ledPreview->GetBackgroundColor());
}

void TLEDClockToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TLEDClockToolWindowForm*>(fForm);
  if (!window) return;
  // Each setter marks the clock's bitmap stale and requests a repaint, so no further refresh is
  // needed.
  window->fClock->SetDotColor(ledPreview->GetDotColor());
  window->fClock->SetBackgroundColor(ledPreview->GetBackgroundColor());
}

// ---------------------------------------------------------------------------

void RegisterTimeToolWindowClasses(const TRef<IFactory>& iFactory) {
  RegisterToolWindowClass<TTimeToolWindowForm>(iFactory);
  RegisterToolWindowClass<TLEDClockToolWindowForm>(iFactory);
  RegisterToolWindowClass<THourCountdownToolWindowForm>(iFactory);
  RegisterToolWindowClass<TEventCountdownToolWindowForm>(iFactory);
  RegisterToolWindowClass<TPlayerCountdownToolWindowForm>(iFactory);
  RegisterToolWindowClass<TTalkTimerToolWindowForm>(iFactory);
  // The dialogs are registered under the adapter interface, separately from the windows. They are
  // the same classes that the GetConfigForm methods name through FormClassOf.
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TBaseTextToolWindowConfigForm>().CreateAdapter(), 0);
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TBaseTimeToolWindowConfigForm>().CreateAdapter(), 0);
  iFactory->RegisterClass(IConfigFormAdapter::IID,
                          FormClassOf<TPlayerCountdownToolWindowConfigForm>().CreateAdapter(), 0);
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TLEDClockToolWindowConfigForm>().CreateAdapter(), 0);
}

}  // namespace tessaron
