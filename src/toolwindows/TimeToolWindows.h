// Tool windows that show a line of text changing with time: the text base
// (font, background colour and alignment of the text panel), the time base
// (a time value formatted with a date-time pattern inside a text format),
// the date-and-time display, the hour, event and player countdowns, the
// talk timer, and the LED studio clock with its control TLEDClock.
//
// Every clock here is driven by one shared 100 ms GUI timer (however many
// windows are open, one wake-up per tick), and a window touches its widgets
// only when what it shows changed: a clock showing seconds redraws once a
// second, one showing tenths ten times a second, a stopped timer never.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "gui/ToolWindow.h"
#include "interfaces/CommonEnums.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QImage;

namespace tessaron {

class IFactory;
class IPlayerControl;

// Calls iTick every 100 ms in the GUI thread while the returned handle
// lives; all subscribers share one timer.
class TClockTickSubscription {
 public:
  explicit TClockTickSubscription(std::function<void()> iTick);
  ~TClockTickSubscription();
  TClockTickSubscription(const TClockTickSubscription&) = delete;
  TClockTickSubscription& operator=(const TClockTickSubscription&) = delete;
  // How many ticks the shared timer ran (for tests and benchmarks).
  static uint64_t TickCount();

 private:
  uint64_t fID;
};

// The text of iFormat with its first "%s" replaced by iValue ("%%" is "%").
std::string FormatTextWithValue(const std::string& iFormat, const std::string& iValue);

// The "Adjust Internal Time" dialog is opened through this hook (the module
// that owns the dialog sets it); without one a double-click does nothing.
using TAdjustTimeDialogRunner = std::function<void(QWidget* iOwner, const TRef<IInstanceData>& iInstance)>;
void SetAdjustTimeDialogRunner(TAdjustTimeDialogRunner iRunner);

// ---------------------------------------------------------------------------
// Text base

class TBaseTextToolWindowForm : public TBaseToolWindowForm {
 public:
  TBaseTextToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  int GetPreferredHeight() override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;

  // The text panel's look: font, background colour, alignment (0 left,
  // 1 right, 2 centre).
  const TFont& GetTextFont() const noexcept { return fTextFont; }
  void SetTextFont(const TFont& iFont);
  TColor GetTextBackgroundColor() const noexcept { return fTextBackground; }
  void SetTextBackgroundColor(TColor iColor);
  int GetTextAlignment() const noexcept { return fTextAlignment; }
  void SetTextAlignment(int iAlignment);

  // What the window shows now.
  std::string GetText() const { return fText; }
  // Shown only when it differs from the text on screen.
  void SetText(const std::string& iText);
  // How often the text on screen changed.
  uint64_t GetTextChangeCount() const noexcept { return fTextChanges; }

  // Whether the window wants to be seen (applied while it is placed).
  bool WantsVisible() const noexcept { return fWantsVisible; }

  QLabel* lblText = nullptr;

  // Applies font, colour and alignment (0 left, 1 right, 2 centre) to
  // iLabel (the text panel or a preview).
  static void ApplyTextLook(QLabel* iLabel, const TFont& iFont, TColor iBackground, int iAlignment);

 protected:
  void SetWantsVisible(bool iValue);
  void PlacedChanged() override;

  std::string fConfigPrefix;
  TFont fTextFont;
  TColor fTextBackground;
  int fTextAlignment = 0;
  std::string fText;
  uint64_t fTextChanges = 0;
  bool fWantsVisible = true;
};

// ---------------------------------------------------------------------------
// Time base

class TBaseTimeToolWindowForm : public TBaseTextToolWindowForm {
 public:
  TBaseTimeToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseTimeToolWindowForm() override;

  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;

  // fTextFormat with "%s" replaced by GetTimeValue formatted with fTimeFormat.
  virtual std::string GetTimeText();
  // 0 in the base.
  virtual TDateTime GetTimeValue() { return 0; }
  // One tick of the timer: the text from GetTimeText, or an error's message.
  void UpdateDisplay();

  const std::string& GetTimeFormat() const noexcept { return fTimeFormat; }
  void SetTimeFormat(const std::string& iValue) { fTimeFormat = iValue; }
  const std::string& GetTextFormat() const noexcept { return fTextFormat; }
  void SetTextFormat(const std::string& iValue) { fTextFormat = iValue; }
  // The time formats the dialog offers.
  virtual std::vector<std::string> GetTimeFormatChoices() const;

 protected:
  void FormCreate() override;

  std::string fTextFormat = "%s";
  std::string fTimeFormat;

 private:
  std::unique_ptr<TClockTickSubscription> timUpdate;
};

// ---------------------------------------------------------------------------
// The windows

class TTimeToolWindowForm : public TBaseTimeToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTimeToolWindowForm, .ID = "Time", .Description = "Date or time");
  TTimeToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  std::string GetCaption() override;
  // The instance's corrected time.
  TDateTime GetTimeValue() override;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
};

class THourCountdownToolWindowForm : public TBaseTimeToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(THourCountdownToolWindowForm, .ID = "HourCountdown",
                            .Description = "Countdown to top of the hour");
  THourCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The whole seconds left to the next full hour (a full hour on the hour).
  TDateTime GetTimeValue() override;
};

class TEventCountdownToolWindowForm : public TBaseTimeToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEventCountdownToolWindowForm, .ID = "EventCountdown",
                            .Description = "Countdown to next event");
  TESSARON_TOOL_WINDOW_CAPABILITIES(twcAutoHide)
  TEventCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The time left to the earliest event of the engine's playback controls;
  // "----" without an engine or an event.
  std::string GetTimeText() override;
};

TESSARON_ENUM(TPlayerCountdownType, "pct", pctRemain, pctElapsed, pctDuration, pctRamp, pctEOF, pctOutro);
TESSARON_ENUM_CAPTIONS(TPlayerCountdownType, "Remaining time", "Elapsed time", "Duration", "Remaining ramp",
                       "EOF warning", "Remaining time to outro");
TESSARON_ENUM(TPlayerCountdownOption, "pco", pcoNearestRamp, pcoEOFWarningAfterEffectiveEnd);
TESSARON_ENUM_CAPTIONS(TPlayerCountdownOption, "Show only nearest ramp", "Show EOF warning after effective end");
using TPlayerCountdownOptions = TSet<TPlayerCountdownOption>;

class TPlayerCountdownToolWindowForm : public TBaseTimeToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlayerCountdownToolWindowForm, .ID = "PlayerCountdown",
                            .Description = "Player countdown");
  TESSARON_TOOL_WINDOW_CAPABILITIES(twcAutoHide)
  TPlayerCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  std::string GetCaption() override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  std::vector<std::string> GetTimeFormatChoices() const override;
  // Of the first player on air; empty without a cueable one.
  std::string GetTimeText() override;
  // The text for iPlayer (nil: empty).
  std::string CountdownText(const TRef<IPlayerControl>& iPlayer);

  TPlayerCountdownType GetCountdownType() const noexcept { return fCountdownType; }
  void SetCountdownType(TPlayerCountdownType iValue) { fCountdownType = iValue; }
  TPlayerCountdownOptions GetCountdownOptions() const noexcept { return fCountdownOptions; }
  void SetCountdownOptions(TPlayerCountdownOptions iValue) { fCountdownOptions = iValue; }

 protected:
  void FormCreate() override;

 private:
  TPlayerCountdownType fCountdownType = pctRemain;
  TPlayerCountdownOptions fCountdownOptions{pcoEOFWarningAfterEffectiveEnd};
  std::string fRampSeparator = "/";
};

class TTalkTimerToolWindowForm : public TBaseTimeToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTalkTimerToolWindowForm, .ID = "TalkTimer", .Description = "Talk timer");
  TESSARON_TOOL_WINDOW_CAPABILITIES(twcExecuteCommand)
  TTalkTimerToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // While running: the elapsed time; stopped, the last text stays.
  std::string GetTimeText() override;
  bool IsRunning() const noexcept { return fRunning; }
  // A click on the text: starts from zero or stops.
  void ToggleRunning();

 protected:
  void FormCreate() override;
  // "START", "STOP", "START/STOP", "RESET".
  void DoExecuteCommand(const std::string& iCommand) override;
  void mousePressEvent(QMouseEvent* iEvent) override;

 private:
  std::string ElapsedText();
  bool fRunning = false;
  uint64_t fStartTime = 0;
};

// ---------------------------------------------------------------------------
// LED clock

// The dots of the LED clock for a control of iWidth x iHeight at iTime: their
// top-left corners and the dot size.  Lit dots only.
struct TLEDClockDots {
  int DotSize = 0;
  std::vector<QPoint> Dots;
};
TLEDClockDots LEDClockDots(int iWidth, int iHeight, TDateTime iTime);

class TLEDClock : public QWidget {
 public:
  TLEDClock(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TLEDClock() override;

  TColor GetBackgroundColor() const noexcept { return fBackgroundColor; }
  void SetBackgroundColor(TColor iValue);
  TColor GetDotColor() const noexcept { return fDotColor; }
  void SetDotColor(TColor iValue);
  // One timer tick: repaints when the second of FakeNow changed.
  void Tick();
  // How often the clock face was drawn.
  uint64_t GetDrawCount() const noexcept { return fDrawCount; }

 protected:
  void paintEvent(QPaintEvent* iEvent) override;

 private:
  TRef<IInstanceData> fInstance;
  std::unique_ptr<TClockTickSubscription> fTimer;
  TColor fBackgroundColor = 0;
  TColor fDotColor = 255;
  int64_t fLastSecond = -1;
  TDateTime fShownTime = 0;
  uint64_t fDrawCount = 0;
  std::unique_ptr<QImage> fBitmap;
  bool fBitmapValid = false;
};

class TLEDClockToolWindowForm : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLEDClockToolWindowForm, .ID = "LEDClock", .Description = "LED Clock");
  TLEDClockToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  int GetPreferredHeight() override { return 150; }
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;

  TLEDClock* fClock = nullptr;
};

// ---------------------------------------------------------------------------
// Dialogs

// Page "Appearance", group "Text Properties": a preview, alignment, font and
// background colour of the window's text panel.
class TBaseTextToolWindowConfigForm : public TBaseToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseTextToolWindowConfigForm, .ID = "TextToolWindowConfig",
                            .Description = "Configure Screen Object");
  TBaseTextToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TBaseTextToolWindowForm>(iObject, 2);
  }

  QWidget* pgAppearance = nullptr;
  QWidget* gbTextProperties = nullptr;
  QLabel* pnlPreview = nullptr;
  QComboBox* cbAlignment = nullptr;
  QPushButton* btnChangeFont = nullptr;
  QPushButton* btnChangeBackground = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  void UpdatePreviewLook();
  // The layout of the text group (descendants add rows).
  QFormLayout* fTextLayout = nullptr;
  TFont fPreviewFont;
  TColor fPreviewBackground = 0;
};

class TBaseTimeToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseTimeToolWindowConfigForm, .ID = "TimeToolWindowConfig",
                            .Description = "Configure Screen Object");
  TBaseTimeToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseTimeToolWindowConfigForm() override;
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TBaseTimeToolWindowForm>(iObject, 3);
  }
  // The preview's text for the window's current value in the edited formats.
  void UpdatePreview();

  QComboBox* cbTimeFormat = nullptr;
  QLineEdit* edTextFormat = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  std::unique_ptr<TClockTickSubscription> fPreviewTimer;
};

class TPlayerCountdownToolWindowConfigForm : public TBaseTimeToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlayerCountdownToolWindowConfigForm, .ID = "PlayerCountdownToolWindowConfig",
                            .Description = "Configure Screen Object");
  TPlayerCountdownToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TPlayerCountdownToolWindowForm>(iObject, 4);
  }

  QComboBox* cbCountdownType = nullptr;
  QListWidget* clbOptions = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TLEDClockToolWindowConfigForm : public TBaseToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLEDClockToolWindowConfigForm, .ID = "LEDClockToolWindowConfig",
                            .Description = "Configure Screen Object");
  TLEDClockToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TLEDClockToolWindowForm>(iObject, 2);
  }

  TLEDClock* ledPreview = nullptr;
  QWidget* shDotColor = nullptr;
  QWidget* shBackgroundColor = nullptr;
  QPushButton* btnDotColor = nullptr;
  QPushButton* btnBackgroundColor = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Registers the window classes under IToolWindow and their dialogs under
// IConfigFormAdapter.
void RegisterTimeToolWindowClasses(const TRef<IFactory>& iFactory);

// Shared by the tool-window dialogs: a swatch showing iColor.
void SetToolWindowSwatch(QWidget* iSwatch, TColor iColor);
// A TFont of a Qt font.
TFont FontFromQFont(const QFont& iFont, TColor iColor);

}  // namespace tessaron
