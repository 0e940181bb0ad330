/*
 * Builds and runs one player's panel: title and artist, a painted status box, progress bar,
 * waveform, level meter, volume slider and buttons. FormCreate makes the parts, reads options and
 * skin, and registers the form's message queue with the player. From then on, change messages lead
 * to UpdateDisplay, which refreshes the whole deck, while TimerTick repaints just what moved. Both
 * take state from the player under a read scope and pass it to the Compute functions, which turn
 * it into colour and texts. The painting code works the same way, and the fLastTick and fShown
 * fields remember what is on screen so unchanged parts stay untouched.
 */
#include "playoutwindow/PlayerDeck.h"

#include <QAction>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <cmath>
#include <map>

#include "app/InstanceHelpers.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "editors/CueEditor.h"
#include "gui/GUIHelpers.h"
#include "gui/LayoutPanel.h"
#include "gui/Menus.h"
#include "gui/PNGStore.h"
#include "gui/Peakmeter.h"
#include "gui/PlaylistDropTarget.h"
#include "editors/WaveformDisplay.h"
#include "interfaces/AudioTools.h"
#include "interfaces/Configuration.h"
#include "interfaces/Modules.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {
// A deck's ticks while its time moves, and while it stands.
constexpr int DeckMovingTickMs = 100;
constexpr int DeckStandingTickMs = 250;
}  // namespace

namespace {

// The deck's behaviour comes from the first category, under the deck's own section. Its looks come
// from the second, under a list of sections.
constexpr const char* DeckGUICategory = "gui";
constexpr const char* DeckSkinCategory = "skin";

// The glyph lists, by glyph height.
std::map<int, TPlayerButtonImageLists>& DeckImageListCache() {
  // Adding a height to a std::map leaves the existing entries where they are, so references and
  // pointers handed out for other heights stay good.
  static std::map<int, TPlayerButtonImageLists> cache;
  return cache;
}

// A font description with a size below 1 means the text is not painted, so it counts as zero
// height. QFontInfo gives the pixel size really in use, also for a font that was set in points.
int DeckFontPixels(const QFont& iFont, const TFont& iDescription) {
  if (iDescription.Size < 1) return 0;
  return QFontInfo(iFont).pixelSize();
}

}  // namespace

// Loads the glyphs for a height on first request and returns the stored entry afterwards.
const TPlayerButtonImageLists& PlayerButtonImageLists(int iHeight) {
  auto& cache = DeckImageListCache();
  auto it = cache.find(iHeight);
  if (it != cache.end()) return it->second;
  // The names go in by button number, so a glyph's index in the lists equals its TPlayerButton
  // value. CreateButtons relies on that for ImageIndex.
  std::vector<std::string> names;
  for (int b = 0; b < int(TEnumTraits<TPlayerButton>::Count); ++b)
    names.push_back("button_" + PlayerButtonImageName(TPlayerButton(b)));
  auto lists = CreatePngImageLists(iHeight, nullptr, names);
  TPlayerButtonImageLists& entry = cache[iHeight];
  entry.EnabledImages = std::move(lists.first);
  entry.DisabledImages = std::move(lists.second);
  return entry;
}

// Decks keep plain pointers into these lists, so call this when no deck button will paint any
// more.
void FreePlayerButtonImageLists() { DeckImageListCache().clear(); }

// ---- the drag source ----

TPlayerDragPanel::TPlayerDragPanel(QWidget* iOwner, const TRef<IPlayerControl>& iPlayerControl,
                                   const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fPlayerControl(iPlayerControl) {
  hide();
}

// Offers one kind of data, a playlist, and only while the player holds an item.
bool TPlayerDragPanel::HasDragData(const TGUID& iGUID) {
  return iGUID == IPlaylist::IID && fPlayerControl && fPlayerControl->GetItem();
}

// Wraps the loaded item in a temporary playlist. Any other data type throws, so ask HasDragData
// first. If the player was emptied in between, the result is a playlist without items, not null.
TRef<IPersistentList> TPlayerDragPanel::GetDragData(const TGUID& iGUID) {
  if (iGUID != IPlaylist::IID) throw Exception("Invalid data type");
  TRef<IPlaylist> playlist = CreateTemporaryPlaylist(fInstance);
  TRef<IPlaylistItem> item;
  if (fPlayerControl) {
    // The scope covers just the fetch. The local reference carries the item out of it, and the
    // playlist is filled without holding up the player.
    TReadScope read(*fPlayerControl);
    item = fPlayerControl->GetItem();
  }
  if (item) playlist->Add(TRef<IInterface>(item.get()));
  return Supports<IPersistentList>(playlist);
}

void TDeckPaintBox::paintEvent(QPaintEvent* iEvent) {
  ++fPaints;
  if (!OnPaint) return;
  QPainter painter(this);
  // The handler also gets the exposed rectangle, from which PaintStatus can tell that the time
  // alone needs drawing.
  OnPaint(painter, iEvent->rect());
}

// ---- building ----

TBasePlayerForm::TBasePlayerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  // These stand unless the configuration says otherwise: FormCreate passes them as the default
  // when it reads the options.
  fProgressBarOptions = TProgressBarOptions{pboEnabled, pboRamp, pboSplit};
}

TBasePlayerForm::~TBasePlayerForm() { FormDestroy(); }

// The order of the steps matters. Widgets come first because the later steps fill them, default
// colours and fonts come before the skin that overrides them, and the buttons follow the skin
// because their glyph size depends on the bar's height.
void TBasePlayerForm::FormCreate() {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(319, 168);
  setAutoFillBackground(true);
  SetPanelColor(clBtnFace);
  {
    QPalette palette = this->palette();
    // The form's own background shows as a one-pixel frame, since DoLayout insets pnlMain by 1 on
    // each side. LoadSkin may replace this grey with the skin's BorderColor.
    palette.setColor(QPalette::Window, ToQColor(0x808080));
    setPalette(palette);
  }
  pnlMain = new QWidget(this);
  pnlMain->setAutoFillBackground(true);
  pnlMain->setAcceptDrops(true);
  pnlInner = new QWidget(pnlMain);
  lblTitle = new QLabel(pnlInner);
  lblArtist = new QLabel(pnlInner);
  // Titles and artists come from the items. Without this, QLabel could take a text that looks like
  // markup for rich text.
  for (QLabel* label : {lblTitle, lblArtist}) label->setTextFormat(Qt::PlainText);
  pbStatus = new TDeckPaintBox(pnlInner);
  pbStatus->OnPaint = [this](QPainter& p, const QRect& r) { PaintStatus(p, r); };
  pnlWaveform = new QWidget(pnlInner);
  pbProgressBar = new TDeckPaintBox(pnlInner);
  // Qt does not clear the background of an opaque widget before painting, which avoids flicker. In
  // return the painting has to cover the whole rectangle.
  pbProgressBar->setAttribute(Qt::WA_OpaquePaintEvent);
  pbProgressBar->OnPaint = [this](QPainter& p, const QRect&) { PaintProgressBar(p); };
  pnlButtons = new QWidget(pnlInner);
  // Of these sizes the heights count: DoLayout keeps them and LoadSkin uses them as defaults. The
  // width of 10 is replaced at the first layout.
  pnlButtons->resize(10, 38);
  pbProgressBar->resize(10, 26);
  pnlWaveform->resize(10, 40);
  lblName = new QLabel(pnlButtons);
  lblState = new QLabel(pnlButtons);
  lblTime = new QLabel(pnlButtons);
  for (QLabel* label : {lblName, lblState, lblTime}) {
    label->setTextFormat(Qt::PlainText);
    // PaintStatus normally draws these three texts, so the labels start hidden. Their texts are
    // kept current all the same, and a visible lblName makes PaintStatus leave out the caption.
    label->hide();
  }
  pnlPeakmeter = new QWidget(pnlMain);
  pnlPeakmeter->resize(26, 10);
  tbVolume = new QSlider(Qt::Vertical, pnlMain);
  tbVolume->setRange(0, 100);
  // 0 at the top: the top of the travel is full volume.
  tbVolume->setInvertedAppearance(true);
  tbVolume->setInvertedControls(true);
  tbVolume->setTickPosition(QSlider::TicksLeft);
  tbVolume->setTickInterval(6);
  tbVolume->resize(35, 10);
  // QSlider emits valueChanged for values set by code as well as by hand. While fSettingVolume is
  // set, the change is not passed on as a volume command.
  QObject::connect(tbVolume, &QSlider::valueChanged, this, [this](int iValue) {
    if (!fSettingVolume) VolumeSliderChanged(iValue);
  });
  timUpdate = new QTimer(this);
  timUpdate->setInterval(DeckMovingTickMs);
  QObject::connect(timUpdate, &QTimer::timeout, this, [this] { TimerTick(); });
  mnuPopup = new QMenu(this);
  miPFL = mnuPopup->addAction(QStr(Translate("PFL")));
  miSeparator1 = mnuPopup->addSeparator();
  miSeparator2 = mnuPopup->addSeparator();
  miProperties = mnuPopup->addAction(QStr(Translate("Properties")));
  // The entries are brought up to date just before the menu opens, so nothing has to follow the
  // player's state while it is closed.
  QObject::connect(mnuPopup, &QMenu::aboutToShow, this, [this] { UpdatePopupMenu(); });
  QObject::connect(miPFL, &QAction::triggered, this, [this] { OpenPFLDialog(); });
  QObject::connect(miProperties, &QAction::triggered, this, [this] { OpenProperties(); });

  // 1. The form's own work: translation and the message queue.
  TBaseInstanceForm::FormCreate();

  // 2. Configuration.
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  TPeakmeterOptions meterOptions = TPeakmeterOptions::FromBits(DefaultPeakmeterOptionBits);
  if (config) {
    const std::string& section = fConfigSection;
    // This and the option sets below pass their current value as the default, so a missing key
    // keeps what was set before FormCreate.
    fOptions = TEnumSet<TPlayerOptions>::FromConfig(config, DeckGUICategory, section, fOptions);
    fProgressBarOptions =
        TEnumSet<TProgressBarOptions>::FromConfig(config, DeckGUICategory, section, fProgressBarOptions, "ProgressBar");
    fWaveformOptions =
        TEnumSet<TWaveformOptions>::FromConfig(config, DeckGUICategory, section, fWaveformOptions, "Waveform");
    fUsedButtons =
        TEnumSet<TPlayerButtons>::FromConfig(config, DeckGUICategory, section, fUsedButtons, "Show", "Button");
    fDisplayMode = TEnum<TPlayerDisplayMode>::FromKey(
        config->ReadString(DeckGUICategory, section, "DisplayMode", TEnum<TPlayerDisplayMode>::ToKey(dmRemain)),
        dmRemain);
    fTimeFormatRemain = config->ReadString(DeckGUICategory, section, "TimeFormatRemain", "nn:ss");
    fTimeFormatElapsed = config->ReadString(DeckGUICategory, section, "TimeFormatElapsed", "nn:ss");
    fTimeFormatRamp = config->ReadString(DeckGUICategory, section, "TimeFormatRamp", "ss");
    fClickCommand = TEnum<TPlayerCommand>::FromKey(config->ReadString(DeckGUICategory, section, "ClickCommand", ""),
                                                   pcNone);
    meterOptions = TEnumSet<TPeakmeterOptions>::FromConfig(config, DeckGUICategory, section, meterOptions, "Peakmeter");
    // Read from the General section instead of the deck's own, so decks with different sections
    // share one separator.
    fRampSeparator = config->ReadString(DeckGUICategory, "General", "RampSeparator", "/");
  }

  // 3. Colours, fonts and button skins.
  fProgressBarColors = DefaultProgressBarColors();
  // The deck takes the player's colour while something plays, fades or is pre-listened to. These
  // are defaults that LoadSkin passes on when the skin has no colour for a state.
  const TColor playerColor = fPlayerControl ? fPlayerControl->GetColor() : clBtnFace;
  for (int s = 0; s < 16; ++s) {
    switch (TPlayerState(s)) {
      case psPlaying:
      case psPFL:
      case psFading:
      case psEOF: fColors[size_t(s)] = playerColor; break;
      case psHistory:
      case psOverflow:
      case psUnderrun:
      case psRegion: fColors[size_t(s)] = clBlack; break;
      default: fColors[size_t(s)] = clBtnFace; break;
    }
  }
  for (int s = 0; s < 16; ++s) {
    fFonts[pfcName][size_t(s)] = TFont{"Arial", 48, {}, 0};
    fFonts[pfcTime][size_t(s)] = TFont{"Arial", 32, {}, 0};
    fFonts[pfcTitle][size_t(s)] = TFont{"Arial", 12, TFontStyles{fsBold}, 0};
    fFonts[pfcArtist][size_t(s)] = TFont{"Arial", 12, TFontStyles{fsBold}, 0};
    fFonts[pfcState][size_t(s)] = TFont{"Arial Narrow", 20, {}, 0};
  }
  // LoadSkin uses these objects without testing them, so there must be one for each button, shown
  // or not, before the skin is read.
  for (auto& skin : fButtonSkin) skin = std::make_unique<TALButtonSkin>();

  // 4. The waveform, when the graphical cueing module is there.
  if (fInstance && FindModule<IGraphicalCueingModule>(fInstance, false)) {
    // Without the module fWaveformDisplay stays null, which is why the rest of the deck tests it
    // before use.
    fWaveformDisplay = new TWaveformDisplay(pnlWaveform, fInstance);
    fWaveformDisplay->SetOptions(fWaveformOptions);
    fWaveformDisplay->SetOnGetPosition([this](TWaveformDisplay*) { return GetWaveformPosition(); });
    fWaveformDisplay->installEventFilter(this);
    pnlWaveform->setVisible(fWaveformOptions.Contains(woVisible));
  } else {
    pnlWaveform->hide();
  }

  // 5. The level meter.
  fPeakmeter = new TPeakmeter(pnlPeakmeter, fInstance);
  fPeakmeter->SetOrientation(poVertical);
  fPeakmeterOptions = meterOptions;
  fPeakmeter->SetOptions(meterOptions);
  fPeakmeter->SetLevelInfo(Supports<ILevelInfo>(fPlayerControl));
  // When the level info has yielded no channel count, the meter is drawn with two channels.
  if (fPeakmeter->GetChannelCount() == 0) fPeakmeter->SetChannelCount(2);
  pnlPeakmeter->setVisible(meterOptions.Contains(pmoVisible));

  // 6. The skin.
  ApplySkin();

  // 7.-9. The buttons.
  pnlButtons->setVisible(!fUsedButtons.IsEmpty());
  CreateButtons();

  // 10. The drag source and the progress bar.
  fDragPanel = new TPlayerDragPanel(this, fPlayerControl, fInstance);
  pbProgressBar->setVisible(fProgressBarOptions.Contains(pboEnabled));

  // 11. A skin's own arrangement, once the buttons exist.
  if (!fCustomLayoutFile.empty()) LoadXMLLayout(ResolveXMLLayoutFile(fCustomLayoutFile));

  // Every visible part but the volume slider acts as one surface.
  for (QWidget* widget : std::initializer_list<QWidget*>{pnlMain, pnlInner, lblTitle, lblArtist, pbStatus,
                                                         pbProgressBar, pnlButtons, pnlWaveform, pnlPeakmeter,
                                                         lblName, lblState, lblTime})
    widget->installEventFilter(this);
  fPeakmeter->installEventFilter(this);

  // 12. Observation.
  if (fPlayerControl) {
    fObservedPlayer = Supports<IObservable>(fPlayerControl);
    // Changes are reported to the queue's handle and reach the deck through ProcessMessage.
    // FormDestroy has to remove the same handle.
    if (fObservedPlayer) fObservedPlayer->AddObserver(fMessageQueue->GetHandle());
  }
  if (fInstance)
    if (TRef<IRemoteController> remotes = fInstance->GetRemoteController()) {
      fObservedRemoteController = Supports<IObservable>(remotes);
      if (fObservedRemoteController) fObservedRemoteController->AddObserver(fMessageQueue->GetHandle());
    }

  // 13.
  SetOptions(fOptions);
  DoLayout();
  UpdateDisplay();
  // Started last, when everything TimerTick touches exists.
  timUpdate->start();
}

// Undoes FormCreate in an order that keeps callbacks from reaching deleted parts. The message
// queue serves as the mark of a living form: without one there is nothing to undo, and the call
// returns at once.
void TBasePlayerForm::FormDestroy() {
  if (!fMessageQueue) return;
  // Stopped first, because a tick works on the parts deleted below.
  timUpdate->stop();
  CloseCueEditor(false);
  // Removing an observer needs the queue's handle, so it has to happen before the base class's
  // FormDestroy.
  if (fObservedPlayer) fObservedPlayer->RemoveObserver(fMessageQueue->GetHandle());
  if (fObservedRemoteController) fObservedRemoteController->RemoveObserver(fMessageQueue->GetHandle());
  fObservedPlayer = nullptr;
  fObservedRemoteController = nullptr;
  delete fPeakmeter;
  fPeakmeter = nullptr;
  delete fDropTarget;
  fDropTarget = nullptr;
  delete fWaveformDisplay;
  fWaveformDisplay = nullptr;
  delete fDragPanel;
  fDragPanel = nullptr;
  for (auto& button : fButtons) {
    // A deleted child leaves its Qt parent, so pnlButtons will not delete it again. The null slot
    // tells the loops over fButtons that there is no button.
    delete button;
    button = nullptr;
  }
  TBaseInstanceForm::FormDestroy();
}

// Makes the buttons that are wanted and not there yet. Calling it again adds missing ones but
// neither replaces nor removes the others.
void TBasePlayerForm::CreateButtons() {
  const int barHeight = pnlButtons->height();
  // Glyphs take four fifths of the bar's height: 38 pixels give 30.4, rounded to 30. A bar without
  // height gets no lists and leaves the image pointers as they were.
  const int glyph = int(std::nearbyint(barHeight * 0.8));
  if (glyph > 0) {
    const TPlayerButtonImageLists& lists = PlayerButtonImageLists(glyph);
    fEnabledButtonImages = lists.EnabledImages.get();
    fDisabledButtonImages = lists.DisabledImages.get();
  }
  for (int b = 0; b < 11; ++b) {
    const auto button = TPlayerButton(b);
    if (!fUsedButtons.Contains(button) || fButtons[size_t(b)]) continue;
    auto* control = new TALGraphicButton(pnlButtons);
    // Carries the TPlayerButton number on the widget, so code that is handed just the widget can
    // tell which button it is.
    control->setProperty("tag", b);
    control->Images = fEnabledButtonImages;
    control->ImageIndex = b;
    control->OnPaint = [this](TALGraphicButton* iButton) { PaintButton(iButton); };
    control->setToolTip(QStr(TEnum<TPlayerButton>::ToKey(button)));
    // A click on a deck button leaves the keyboard focus where it was.
    control->setFocusPolicy(Qt::NoFocus);
    control->installEventFilter(this);
    fButtons[size_t(b)] = control;
  }
}

// Lays the skin over the values already set. Most reads name the present value as the default, so
// a skin with a few keys changes those few. Without a configuration the fonts are still converted
// and applied.
void TBasePlayerForm::LoadSkin(const std::vector<std::string>& iSections) {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (config) {
    const char* cat = DeckSkinCategory;
    // Of the hundreds of keys a deck's skin may set, only those of the
    // sections the skin has are looked for.
    const std::vector<std::string> sections = ExistingSections(*config, cat, iSections);
    for (int s = 0; s < 16; ++s)
      fColors[size_t(s)] = config->ReadColorEx(cat, sections, TEnum<TPlayerState>::ToKey(TPlayerState(s)) + "Color",
                                               fColors[size_t(s)]);
    for (int b = 0; b < 11; ++b) {
      // The keys common to all buttons are read first and the button's own after them, so the
      // specific ones win.
      fButtonSkin[size_t(b)]->LoadSkin(config, cat, sections, "Button");
      fButtonSkin[size_t(b)]->LoadSkin(config, cat, sections, TEnum<TPlayerButton>::ToKey(TPlayerButton(b)) + "Button");
    }
    fProgressBarColors = ReadProgressBarColorsFromGroups(config, cat, sections, fProgressBarColors);
    const TColor border = config->ReadColorEx(cat, sections, "BorderColor", FromQColor(palette().color(QPalette::Window)));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(border));
    setPalette(palette);
    // The default here is fixed and not the previous value: loading a skin without this key brings
    // back "R ". ComputeTimeText puts it before the ramp times.
    fRampPrefix = config->ReadStringEx(cat, sections, "RampPrefix", "R ");
    for (int c = 0; c < 5; ++c) {
      const std::string category = TEnum<TPlayerFontCategory>::ToKey(TPlayerFontCategory(c));
      for (int s = 0; s < 16; ++s) {
        TFont& font = fFonts[size_t(c)][size_t(s)];
        // Two passes again: the category's font applies to every state, then a key that starts
        // with the state's name overrides it for that state.
        config->ReadFontEx(cat, sections, category, font);
        config->ReadFontEx(cat, sections, TEnum<TPlayerState>::ToKey(TPlayerState(s)) + category, font);
      }
    }
    // Margins are never negative.
    pnlButtons->resize(pnlButtons->width(), std::max(0, config->ReadIntegerEx(cat, sections, "ButtonSize", pnlButtons->height())));
    pbProgressBar->resize(pbProgressBar->width(),
                          std::max(0, config->ReadIntegerEx(cat, sections, "ProgressBarHeight", pbProgressBar->height())));
    // Stored as a dynamic property on the widget itself, where DeckTopMargin finds it for both
    // DoLayout and OptimalHeight.
    pbProgressBar->setProperty("topMargin", std::max(0, config->ReadIntegerEx(cat, sections, "ProgressBarMargin", 1)));
    pnlWaveform->resize(pnlWaveform->width(),
                        std::max(0, config->ReadIntegerEx(cat, sections, "WaveformHeight", pnlWaveform->height())));
    pnlWaveform->setProperty("topMargin", std::max(0, config->ReadIntegerEx(cat, sections, "WaveformMargin", 1)));
    const int sliderWidth = std::max(0, config->ReadIntegerEx(cat, sections, "VolumeSliderWidth", tbVolume->width()));
    tbVolume->resize(sliderWidth, tbVolume->height());
    // Unless the skin sets it, the thumb is 15 pixels narrower than the slider: a width of 35
    // gives 20, and anything below 15 gives 0.
    tbVolume->setProperty("thumbLength",
                          config->ReadIntegerEx(cat, sections, "VolumeSliderThumbWidth", std::max(0, sliderWidth - 15)));
    // Only noted here. FormCreate loads the layout later, because it arranges buttons that must
    // exist by then.
    fCustomLayoutFile = config->ReadStringEx(cat, sections, "XMLLayout", "");
    if (fWaveformDisplay) fWaveformDisplay->Skin().LoadSkin(config, cat, sections, "Waveform");
  }
  // The Qt fonts are made once per category and state, since measuring and painting need them
  // constantly. Whoever changes fFonts has to refill this table.
  for (size_t c = 0; c < 5; ++c)
    for (size_t st = 0; st < 16; ++st) fQFonts[c][st] = ToQFont(fFonts[c][st]);
  // Has to come before DoLayout, which takes the height of the text lines from the labels' fonts.
  ApplyLabelFonts(psEmpty);
  DoLayout();
  AppearanceChanged();
}

// ---- layout ----

namespace {
// The property is absent until a skin has been read. The default then applies.
int DeckTopMargin(const QWidget* iWidget, int iDefault) {
  const QVariant v = iWidget->property("topMargin");
  return v.isValid() ? v.toInt() : iDefault;
}
// Measured from the font and not from the text, so an empty title keeps its line and the layout
// does not jump.
int DeckLabelHeight(const QLabel* iLabel) { return QFontMetrics(iLabel->font()).height(); }
}  // namespace

// Takes the slider and the meter off the right edge, gives the rest to pnlInner, then stacks the
// text lines from the top and the other parts from the bottom. What remains in the middle is the
// status box.
void TBasePlayerForm::DoLayout() {
  // FormCreate sizes the form before it makes pnlMain, so a layout can be asked for too early.
  if (!pnlMain) return;
  const QRect client = rect();
  pnlMain->setGeometry(client.adjusted(1, 1, -1, -1));
  // With an XML layout the alignment of the controls decides. The meter and the waveform are just
  // fitted to their panels.
  if (fHasXMLLayout) {
    ArrangeAlignedControls(pnlMain);
    if (fPeakmeter) fPeakmeter->setGeometry(pnlPeakmeter->rect());
    if (fWaveformDisplay) fWaveformDisplay->setGeometry(pnlWaveform->rect());
    return;
  }
  // The right edge of the space still free. For a deck 319 wide pnlMain has 317: the slider of 35
  // leaves 282, the meter stands at 253 with 3 pixels on either side, and pnlInner gets 250.
  int right = pnlMain->width();
  // isVisibleTo tells whether the part would show if pnlMain did. isVisible would be false for
  // everything until the deck is on screen.
  if (tbVolume->isVisibleTo(pnlMain)) {
    right -= tbVolume->width();
    tbVolume->setGeometry(right, 0, tbVolume->width(), pnlMain->height());
  }
  if (pnlPeakmeter->isVisibleTo(pnlMain)) {
    right -= 3 + pnlPeakmeter->width();
    pnlPeakmeter->setGeometry(right, 3, pnlPeakmeter->width(), std::max(0, pnlMain->height() - 6));
    right -= 3;
    if (fPeakmeter) fPeakmeter->setGeometry(pnlPeakmeter->rect());
  }
  pnlInner->setGeometry(0, 0, std::max(0, right), pnlMain->height());
  const int w = pnlInner->width();
  QLabel* first = fOptions.Contains(poSwapArtistTitle) ? lblArtist : lblTitle;
  QLabel* second = first == lblTitle ? lblArtist : lblTitle;
  // Short of height (a squeezed cartwall), the second text line and then
  // the progress bar and the waveform give way to the status box, so the
  // number, the state and the time stay readable (made smaller by
  // StatusFont). A part that gives way keeps its size above the deck's top,
  // out of sight.
  int top = 0, bottom = 0;
  // Returns the height left for the status box. With iApply false it only calculates, so the loop
  // below can try out levels without moving a widget. Level 0 shows everything, 1 drops the second
  // text line, 2 also the progress bar and the waveform.
  auto place = [&](int iGiveWay, bool iApply) {
    auto put = [&](QWidget* iPart, int iX, int iY, int iWidth, int iHeight, bool iShown) {
      // A hidden part must not be shrunk: the next layout reads its height back as the size it
      // should have.
      if (iApply) iPart->setGeometry(iX, iShown ? iY : -iHeight - 10, iWidth, iHeight);
    };
    top = 0;
    for (QLabel* label : {first, second}) {
      const int h = DeckLabelHeight(label);
      const bool shown = label == first || iGiveWay < 1;
      put(label, 3, top + 1, std::max(0, w - 6), h, shown);
      if (shown) top += 1 + h + 1;
    }
    bottom = pnlInner->height();
    if (pnlButtons->isVisibleTo(pnlInner)) {
      const int h = pnlButtons->height();
      bottom -= 1 + h;
      put(pnlButtons, 1, bottom, std::max(0, w - 2), h, true);
    }
    // The progress bar lies directly above the buttons, the waveform above that. With an inner
    // height of 166 and default sizes, the buttons leave 127, the bar (26 plus 2) leaves 99 and
    // the waveform (40 plus 2) leaves 57. Two text lines of 15 pixels end at 34, so the status box
    // gets 57 - 1 - 34 = 22.
    for (QWidget* part : std::initializer_list<QWidget*>{pbProgressBar, pnlWaveform}) {
      if (!part->isVisibleTo(pnlInner)) continue;
      const int h = part->height();
      const bool shown = iGiveWay < 2;
      put(part, 1, bottom - 1 - h, std::max(0, w - 2), h, shown);
      if (shown) bottom -= 1 + h + DeckTopMargin(part, 1);
    }
    if (iApply && fWaveformDisplay) fWaveformDisplay->setGeometry(pnlWaveform->rect());
    return bottom - 1 - top;
  };
  // The box should hold at least half the largest font plus 4 pixels below the baseline: a font of
  // 64 pixels asks for 36. If that cannot be had even at level 2, the box takes what there is.
  const int statusLeast = LargestStatusPixels() / 2 + 4;
  int giveWay = 0;
  while (giveWay < 2 && place(giveWay, false) < statusLeast) ++giveWay;
  // This call also sets top and bottom for the level chosen, which the next line needs. Level 2 is
  // never tried in the loop, so they could still be those of level 1.
  place(giveWay, true);
  pbStatus->setGeometry(1, top, std::max(0, w - 2), std::max(0, bottom - 1 - top));
  LayoutButtonBar();
}

// Chooses first and places afterwards: the importance list decides which buttons fit, the two
// loops then set them out in their fixed order from either end.
void TBasePlayerForm::LayoutButtonBar() {
  // The bar: PFL, Loop, Hook, Previous, Next from the left; Start, Pause,
  // FadeOut, Stop, Reset, Close from the right; missing buttons close ranks.
  // Each button stays whole: where the bar is too narrow for all of them
  // the least important ones are left out, the transport buttons last.
  const int size = pnlButtons->height();
  // Buttons are squares of the bar's height. A bar of 248 by 38 has room for six; with all buttons
  // present these are Start, Stop, Pause, Next, PFL and FadeOut. PFL and Next stand at 0 and 38,
  // Start at 210, Pause at 172, FadeOut at 134 and Stop at 96.
  int room = size > 0 ? pnlButtons->width() / size : 0;
  TPlayerButtons shown;
  for (TPlayerButton b : DeckButtonImportance())
    if (fButtons[size_t(b)] && room > 0) {
      shown += b;
      --room;
    }
  int x = 0;
  for (TPlayerButton b : {btnPFL, btnLoop, btnHook, btnPrevious, btnNext})
    if (TALGraphicButton* button = fButtons[size_t(b)]) {
      button->setVisible(shown.Contains(b));
      if (!shown.Contains(b)) continue;
      button->setGeometry(x, 0, size, size);
      x += size;
    }
  x = pnlButtons->width();
  for (TPlayerButton b : {btnStart, btnPause, btnFadeOut, btnStop, btnReset, btnClose})
    if (TALGraphicButton* button = fButtons[size_t(b)]) {
      button->setVisible(shown.Contains(b));
      if (!shown.Contains(b)) continue;
      x -= size;
      button->setGeometry(x, 0, size, size);
    }
}

// LayoutButtonBar shows only buttons found in this list, so a new kind of button must be added
// here or it stays hidden.
const std::vector<TPlayerButton>& DeckButtonImportance() {
  // What an operator on air needs first: start and stop, then pause, the
  // next item, pre-listening and fading out; unloading, rewinding, looping,
  // the previous item and the hook last.
  static const std::vector<TPlayerButton> order = {btnStart, btnStop,  btnPause,    btnNext, btnPFL, btnFadeOut,
                                                   btnClose, btnReset, btnPrevious, btnLoop, btnHook};
  return order;
}

void TBasePlayerForm::resizeEvent(QResizeEvent* iEvent) {
  TBaseInstanceForm::resizeEvent(iEvent);
  DoLayout();
}

// Looks at the fonts of every state and not just the present one, so the layout does not change
// when the player's state does.
int TBasePlayerForm::LargestStatusPixels() const {
  int largest = 0;
  for (TPlayerFontCategory c : {pfcName, pfcState, pfcTime})
    for (int s = 0; s < 16; ++s) largest = std::max(largest, DeckFontPixels(fQFonts[size_t(c)][size_t(s)], fFonts[size_t(c)][size_t(s)]));
  return largest;
}

// The height at which nothing has to give way and the status fonts keep their full size. It adds
// up the margins DoLayout uses, so change both together. With text lines of 15 pixels, default
// part sizes and a largest font of 64, the result is 212.
int TBasePlayerForm::OptimalHeight() const {
  if (fHasXMLLayout) return fXMLLayoutHeight;
  int result = 1 + 1;
  for (QLabel* label : {lblTitle, lblArtist}) result += 1 + DeckLabelHeight(label) + 1;
  if (pbProgressBar->isVisibleTo(pnlInner)) result += DeckTopMargin(pbProgressBar, 1) + pbProgressBar->height() + 1;
  if (pnlWaveform->isVisibleTo(pnlInner)) result += DeckTopMargin(pnlWaveform, 1) + pnlWaveform->height() + 1;
  if (pnlButtons->isVisibleTo(pnlInner)) result += pnlButtons->height() + 1;
  result += 0 + 1;
  return result + LargestStatusPixels() + 2;
}

// Gives the deck width at which the bar has exactly room for iButtons, or for the buttons there
// are if these are fewer. A deck of 319 with a bar of 248 by 38 needs 319 - 248 + 228 = 299 for
// six. With an XML layout or a hidden bar the width stays as it is.
int TBasePlayerForm::WidthShowingButtons(int iButtons) const {
  if (fHasXMLLayout || !pnlButtons->isVisibleTo(pnlInner)) return width();
  int buttons = 0;
  for (TALGraphicButton* button : fButtons)
    if (button) ++buttons;
  // What is not the button bar keeps its width; the bar is as wide as its buttons.
  return width() - pnlButtons->width() + std::min(iButtons, buttons) * pnlButtons->height();
}

// ---- options ----

void TBasePlayerForm::SetOptions(TPlayerOptions iValue) {
  // Unlike the other option setters this one does not return for an unchanged value: FormCreate
  // passes fOptions to itself to have the options applied to the new widgets.
  fOptions = iValue;
  const bool transparent = fOptions.Contains(poTransparentButtons);
  for (TALGraphicButton* button : fButtons) {
    if (!button) continue;
    // A transparent button fills no background of its own, so the panel's colour shows behind the
    // glyph.
    button->setAttribute(Qt::WA_NoSystemBackground, transparent);
    button->setAutoFillBackground(!transparent);
  }
  // An XML layout decides about the slider itself.
  if (!fHasXMLLayout) tbVolume->setVisible(fOptions.Contains(poVolumeSlider));
  DoLayout();
}

void TBasePlayerForm::SetProgressBarOptions(TProgressBarOptions iValue) {
  if (iValue == fProgressBarOptions) return;
  // Stored before anything is shown or repainted, since PaintProgressBar and ProgressBarKey read
  // the field.
  fProgressBarOptions = iValue;
  ShowDeckPart(pbProgressBar, fProgressBarOptions.Contains(pboEnabled));
  RestoreControlOrder();
  UpdateDisplay();
  pbProgressBar->update();
  AppearanceChanged();
}

void TBasePlayerForm::SetWaveformOptions(TWaveformOptions iValue) {
  if (iValue == fWaveformOptions) return;
  fWaveformOptions = iValue;
  // Without a waveform display the options are remembered, but nothing on the deck changes.
  if (!fWaveformDisplay) return;
  fWaveformDisplay->SetOptions(fWaveformOptions);
  ShowDeckPart(pnlWaveform, fWaveformOptions.Contains(woVisible));
  RestoreControlOrder();
  // Also hands the item to a waveform that has just become visible, or takes it away from one that
  // was hidden.
  UpdateDisplay();
  AppearanceChanged();
}

void TBasePlayerForm::SetPeakmeterOptions(TPeakmeterOptions iValue) {
  if (iValue == fPeakmeterOptions) return;
  fPeakmeterOptions = iValue;
  fPeakmeter->SetOptions(iValue);
  ShowDeckPart(pnlPeakmeter, iValue.Contains(pmoVisible));
  RestoreControlOrder();
  UpdateDisplay();
  AppearanceChanged();
}

// ---- what the deck shows ----

TPlayerState TBasePlayerForm::DisplayState(TPlayerState iState, bool iPFL, bool iIsNext) const {
  // Pre-listening outranks every state, and "next" counts only for a loaded player. The result
  // selects the fonts; the texts are made from the unchanged state.
  if (iPFL) return psPFL;
  if (iState == psLoaded && iIsNext) return psNext;
  return iState;
}

// Later rules override earlier ones: the state's colour, then the item's own or the "next" colour,
// then PFL, and last the flashing end warning. Like the other Compute functions it reads the
// player several times, so the caller holds the read scope.
TColor TBasePlayerForm::ComputePanelColor(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem) {
  TColor color = fColors[size_t(iState)];
  // An item's own colour comes before the "next" colour. It counts only while the item waits, so a
  // playing deck keeps the colour of its state.
  if (fOptions.Contains(poItemColor) && (iState == psLoaded || iState == psPaused) && iItem && iItem->GetColored())
    color = iItem->GetColor();
  else if (iState == psLoaded && fPlayerControl->GetIsNext())
    color = fColors[psNext];
  if (iPFL) color = fColors[psPFL];
  if (fOptions.Contains(poFlashEOFWarning)) {
    TRef<ISourceControl> control;
    if (iState == psPlaying || iState == psFading)
      control = fPlayerControl->GetOnAirSourceControl();
    else if (iPFL)
      control = fPlayerControl->GetPFLSourceControl();
    if (control && control->IsCueable() && iItem && iItem->IsCueable()) {
      const bool outroWarning = fInstance && fInstance->GetOptions().Contains(goOutroEOFWarning);
      // With the outro option on, the warning leads up to the outro marker. A marker that is not
      // above 0 counts as unset, and the playback end is used.
      const TTimeValue outro = iItem->GetCuePosition(ptOutro);
      const TTimeValue end = outroWarning && outro > 0 ? outro : iItem->GetEffectivePlaybackEnd();
      const TTimeValue position = control->GetPosition();
      // The flash changes every half second of play position. With the end at 180 and a warning of
      // 10 seconds it begins after 170: at 170.2 the doubled position is 340, even, so the flash
      // colour shows; at 170.6 it is 341 and the normal colour returns. It follows the position
      // and not the clock, so it stands still when the player does.
      if (position > end - control->GetEOFWarning() && int64_t(std::trunc(position * 2)) % 2 == 0)
        color = fColors[psFlashEOF];
    }
  }
  return color;
}

std::string TBasePlayerForm::ComputeStatusText(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem) {
  std::string text;
  switch (iState) {
    case psLoading: text = "LOADING"; break;
    case psLoaded:
      // The parts end in a space so that they can be joined: a next item with a cue-in above 0
      // gives "NEXT CUE ". In hook mode HOOK takes the place of CUE.
      if (fPlayerControl->GetIsNext()) text = "NEXT ";
      if (fPlayerControl->GetOptions().Contains(poHookMode))
        text += "HOOK ";
      else if (iItem && iItem->IsCueable() && iItem->GetCuePosition(ptCueIn) > 0)
        text += "CUE ";
      break;
    case psPlaying: text = fPlayerControl->GetHookMode() ? "HOOK ON AIR" : "ON AIR"; break;
    case psFading: text = "FADE"; break;
    case psEOF: text = "EOF"; break;
    case psError: text = "ERROR"; break;
    case psPaused: text = "PAUSE"; break;
    default: break;
  }
  if (iPFL) text = "PFL " + text;
  return text;
}

std::string TBasePlayerForm::ComputeTimeText(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem,
                                             const TRef<IAudioSource>& iSource) {
  // An empty text means there is no time to show. PaintStatus then draws none and clears
  // fTimeRect.
  if (!iItem || !iItem->IsCueable() || !iSource || !iSource->IsCueable()) return {};
  const bool strip = fOptions.Contains(poTruncateTime);
  // Ramp times, when there are any, take precedence over the chosen display mode. An empty result
  // falls through to the normal time.
  if (iPFL || fOptions.Contains(poShowRampWhenIdle) || iState == psPlaying || iState == psFading) {
    const std::string ramps = FormatRampDurations(iItem, iSource, fTimeFormatRamp, fRampSeparator, false, strip,
                                                  fOptions.Contains(poNearestRamp));
    if (!ramps.empty()) return fRampPrefix + ramps;
  }
  const TTimeValue position = iSource->GetPosition();
  TTimeValue end;
  TPlayerDisplayMode mode = fDisplayMode;
  if (iPFL) {
    // Pre-listening counts to the end of its own source, not to the item's markers. A backtime
    // display turns into the remaining time here.
    end = iSource->GetDuration();
    if (mode == dmBacktime) mode = dmRemain;
  } else if (fPlayerControl->GetHookMode()) {
    // A hook ends at the earliest of item end, hook out and hook fade, with markers of 0 left out.
    // A duration of 200 with hook out at 45 and hook fade at 43 gives 43.
    end = iItem->GetDuration();
    const TTimeValue hookOut = iItem->GetCuePosition(ptHookOut);
    const TTimeValue hookFade = iItem->GetCuePosition(ptHookFade);
    if (hookOut > 0) end = std::min(end, hookOut);
    if (hookFade > 0) end = std::min(end, hookFade);
  } else {
    end = iItem->GetEffectiveDisplayEnd();
  }
  const TTimeValue remain = end - position;
  switch (mode) {
    case dmElapsed: return "+" + FormatDuration(fTimeFormatElapsed, strip, position);
    case dmRemain: return "-" + FormatDuration(fTimeFormatRemain, strip, remain);
    case dmBoth:
      return FormatDuration(fTimeFormatElapsed, strip, position) + " / " +
             FormatDuration(fTimeFormatRemain, strip, remain);
    case dmBacktime: {
      // Backtime is the clock time at which the item will end: with 90 seconds left at 14:00:00 it
      // reads 14:01:30.
      const TDateTime now = fInstance ? fInstance->FakeNow() : TDateTime(0);
      return FormatDateTimeEx("hh:nn:ss", now + SecondsToDateTime(remain));
    }
  }
  return {};
}

std::string TBasePlayerForm::ComputeTitleText(TPlayerState iState, const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return {};
  // In the error state the message takes the title's place, but only with an item present, since
  // the test above comes first.
  if (iState == psError) return fPlayerControl->GetErrorMessage();
  // TimerTick keeps fLastDynamicTitle. A source reporting "Song" within an item called "Stream"
  // shows as "Song [Stream]".
  if (!fLastDynamicTitle.empty()) return FormatMessageText("%s [%s]", {fLastDynamicTitle, iItem->GetTitle()});
  return iItem->GetTitle();
}

// This and the three getters below open their own read scope, so state, PFL and item belong to the
// same moment. They need a player to be set.
std::string TBasePlayerForm::GetStatusText() {
  TReadScope read(*fPlayerControl);
  return ComputeStatusText(fPlayerControl->GetState(), fPlayerControl->GetPFL(), fPlayerControl->GetItem());
}

std::string TBasePlayerForm::GetTimeText() {
  TReadScope read(*fPlayerControl);
  const bool pfl = fPlayerControl->GetPFL();
  return ComputeTimeText(fPlayerControl->GetState(), pfl, fPlayerControl->GetItem(),
                         pfl ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource());
}

std::string TBasePlayerForm::GetTitleText() {
  TReadScope read(*fPlayerControl);
  return ComputeTitleText(fPlayerControl->GetState(), fPlayerControl->GetItem());
}

TColor TBasePlayerForm::GetPanelColor() {
  TReadScope read(*fPlayerControl);
  return ComputePanelColor(fPlayerControl->GetState(), fPlayerControl->GetPFL(), fPlayerControl->GetItem());
}

void TBasePlayerForm::SetPanelColor(TColor iColor) {
  // Called on every moving tick. Setting a palette repaints the panel and its children, so an
  // unchanged colour must stop here.
  if (iColor == fShownPanelColor) return;
  fShownPanelColor = iColor;
  if (!pnlMain) return;
  QPalette palette = pnlMain->palette();
  palette.setColor(QPalette::Window, ToQColor(iColor));
  pnlMain->setPalette(palette);
  if (tbVolume) tbVolume->update();
}

// Sets a font or colour only where it differs, because either one makes Qt lay out or repaint the
// label again.
void TBasePlayerForm::ApplyLabelFonts(TPlayerState iDisplayState) {
  auto apply = [&](QLabel* iLabel, TPlayerFontCategory iCategory) {
    const TFont& font = fFonts[size_t(iCategory)][size_t(iDisplayState)];
    const QFont& qfont = fQFonts[size_t(iCategory)][size_t(iDisplayState)];
    if (iLabel->font() != qfont) iLabel->setFont(qfont);
    QPalette palette = iLabel->palette();
    if (palette.color(QPalette::WindowText) != ToQColor(font.Color)) {
      palette.setColor(QPalette::WindowText, ToQColor(font.Color));
      iLabel->setPalette(palette);
    }
  };
  apply(lblTitle, pfcTitle);
  apply(lblArtist, pfcArtist);
  apply(lblName, pfcName);
  apply(lblState, pfcState);
  apply(lblTime, pfcTime);
}

// Brings the whole deck up to date after a change of the player. Everything is first copied out
// under one read scope, then the widgets are set with the player released.
void TBasePlayerForm::UpdateDisplay() {
  if (!fPlayerControl || !pnlMain) return;
  // The player changed: it may be moving from now on.
  if (timUpdate && timUpdate->interval() != DeckMovingTickMs) timUpdate->setInterval(DeckMovingTickMs);
  TPlayerState state, displayState;
  std::string caption, artist, title, time, status;
  float volume;
  TColor color;
  TRef<IPlaylistItem> item;
  {
    TReadScope read(*fPlayerControl);
    state = fPlayerControl->GetState();
    const bool pfl = fPlayerControl->GetPFL();
    displayState = DisplayState(state, pfl, fPlayerControl->GetIsNext());
    caption = fPlayerControl->GetCaption();
    item = fPlayerControl->GetItem();
    artist = item ? item->GetArtist() : std::string();
    volume = fPlayerControl->GetVolume();
    title = ComputeTitleText(state, item);
    time = ComputeTimeText(state, pfl, item, pfl ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource());
    status = ComputeStatusText(state, pfl, item);
    color = ComputePanelColor(state, pfl, item);
    UpdateActiveButtons();
    UpdateEnabledButtons();
  }
  // A load error stays until the player moves on.
  if (!fLoadError.empty() && (state != fLoadErrorState || item.get() != fLoadErrorItem)) fLoadError.clear();
  if (!fLoadError.empty()) title = fLoadError;
  SetPanelColor(color);
  ApplyLabelFonts(displayState);
  const QString titleText = QStr(title);
  if (lblTitle->text() != titleText) {
    lblTitle->setText(titleText);
    lblTitle->setToolTip(titleText);
  }
  lblArtist->setText(QStr(artist));
  lblName->setText(QStr(caption));
  lblState->setText(QStr(status));
  lblTime->setText(QStr(time));
  // TimerTick compares with these two to decide whether the labels need new texts, so they have to
  // follow whatever the labels are given.
  fShownStateText = status;
  fShownTimeText = time;
  FitAutoSizeLabels();
  for (int b = 0; b < 11; ++b)
    if (TALGraphicButton* button = fButtons[size_t(b)]) {
      const bool enabled = fEnabledButtons.Contains(TPlayerButton(b));
      button->setEnabled(enabled);
      // A disabled button explains itself: the reason, if there is one, becomes a second line of
      // its tooltip.
      const std::string reason = enabled ? std::string() : DisabledReason(TPlayerButton(b));
      QString tip = QStr(TEnum<TPlayerButton>::ToKey(TPlayerButton(b)));
      if (!reason.empty()) tip += "\n" + QStr(reason);
      if (button->toolTip() != tip) button->setToolTip(tip);
      button->update();
    }
  if (fWaveformDisplay) {
    // A hidden waveform gets no item, nor does one whose player is still loading. The update that
    // follows the end of loading supplies it.
    TRef<IPlaylistItem> shown = (!fWaveformOptions.Contains(woVisible) || state == psLoading) ? nullptr : item;
    // Compared by identity, so the many updates during play do not hand over the same item again.
    if (shown.get() != fWaveformDisplay->GetItem().get()) fWaveformDisplay->SetItem(shown);
  }
  pbProgressBar->update();
  pbStatus->update();
  SetVolumeDisplay(volume);
}

// Collects what may have changed under the read scope, then repaints as little as possible. The
// dynamic title is checked on a standing player too, since a source can change it at any time.
void TBasePlayerForm::TimerTick() {
  if (!fPlayerControl) return;
  bool moving = false;
  bool titleChanged = false;
  TColor color = 0;
  TPlayerState fontState = psEmpty;
  std::string time, status, title;
  int64_t barKey = -1;
  const void* barItem = nullptr;
  {
    TReadScope read(*fPlayerControl);
    const bool pfl = fPlayerControl->GetPFL();
    TRef<IAudioSource> source = pfl ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource();
    // Backtime counts as moving even when nothing plays, because the end time it shows advances
    // with the clock.
    if (source && (pfl || source->GetIsPlaying() || fDisplayMode == dmBacktime)) {
      moving = true;
      const TPlayerState state = fPlayerControl->GetState();
      TRef<IPlaylistItem> item = fPlayerControl->GetItem();
      color = ComputePanelColor(state, pfl, item);
      time = ComputeTimeText(state, pfl, item, source);
      status = ComputeStatusText(state, pfl, item);
      fontState = state == psLoaded && pfl ? psPFL : state;
      barKey = ProgressBarKey(item, source->GetPosition(), fPlayerControl->GetHookMode());
      barItem = item.get();
    }
    std::string dynamic;
    if (source && source->GetCapabilities().Contains(ascDynamicTitle)) dynamic = source->GetDynamicTitle();
    if (dynamic != fLastDynamicTitle) {
      // Stored before the title is computed, because ComputeTitleText reads this field. A dynamic
      // title that has become empty also lands here and brings back the item's plain title.
      fLastDynamicTitle = dynamic;
      titleChanged = true;
      title = ComputeTitleText(fPlayerControl->GetState(), fPlayerControl->GetItem());
    }
  }
  if (moving) {
    // Must be worked out before SetPanelColor, which overwrites fShownPanelColor and would make
    // the colour look unchanged.
    const bool sameFrame = color == fShownPanelColor && status == fLastTickStatus && fontState == fLastTickFontState;
    SetPanelColor(color);
    // Most ticks show the same texts as the last one (the time moves once a
    // second): those leave the labels, and their sizes, alone.
    const bool timeShown = time == fShownTimeText;
    const bool stateShown = status == fShownStateText;
    if (!timeShown) {
      lblTime->setText(QStr(time));
      fShownTimeText = time;
    }
    if (!stateShown) {
      lblState->setText(QStr(status));
      fShownStateText = status;
    }
    if (!timeShown || !stateShown) FitAutoSizeLabels();
    // The fLastTick fields stand for the painted status box. The fShown fields above stand for the
    // labels, which UpdateDisplay writes as well, so the two sets can differ.
    const bool sameTime = time == fLastTickTime;
    fLastTickStatus = status;
    fLastTickFontState = fontState;
    fLastTickTime = time;
    if (sameFrame && sameTime) {
      // Nothing in the status box changed: the time shows whole seconds.
    } else if (sameFrame && fTimeRect != QRect(QPoint(-1, -1), QPoint(-1, -1))) {
      // Only the time moved: its old place and the width the new text needs.
      const int width = QFontMetrics(StatusFont(pfcTime, fontState)).horizontalAdvance(QStr(time));
      // Takes the further left of old and new text, with 2 pixels to spare. In a box of 248 a new
      // text of 100 starts at 144; if the old one began at 150, the update starts at 142.
      // PaintStatus recognises this as a repaint of the time alone.
      const int left = std::min(fTimeRect.left(), pbStatus->width() - 4 - width) - 2;
      pbStatus->update(QRect(left, 0, pbStatus->width() - left, pbStatus->height()));
    } else {
      pbStatus->update();
    }
    // A negative key means the bar has to be drawn on every tick. The item is compared too, since
    // two items can give the same key.
    if (barKey < 0 || barKey != fLastBarKey || barItem != fLastBarItem) pbProgressBar->update();
    fLastBarKey = barKey;
    fLastBarItem = barItem;
  } else if (fMovingLastTick) {
    // One more repaint when the movement stops shows where it stopped.
    pbProgressBar->update();
    pbStatus->update();
    // Forgotten so that the next movement is not measured against texts from before the stop.
    fLastTickStatus.clear();
    fLastTickTime.clear();
    fLastBarKey = -1;
  }
  fMovingLastTick = moving;
  // A load error on display keeps its place. UpdateDisplay puts the title back once the error is
  // cleared.
  if (titleChanged && fLoadError.empty()) lblTitle->setText(QStr(title));
  // Ten ticks a second while the time moves; a standing player only looks
  // now and then (a change of the player brings its own display at once).
  // A deck of a cartwall has its timer stopped: that stays.
  const int wanted = moving ? DeckMovingTickMs : DeckStandingTickMs;
  if (timUpdate->interval() != wanted) timUpdate->setInterval(wanted);
}

// Turns the position into a number that changes once per half pixel of the bar, so TimerTick can
// skip repaints nobody would see. It returns -1 where this does not hold: no cueable item, hook
// mode, a ramp still ahead, or a bar without length or width.
int64_t TBasePlayerForm::ProgressBarKey(const TRef<IPlaylistItem>& iItem, TTimeValue iPosition, bool iHook) const {
  if (!iItem || iHook || !iItem->IsCueable()) return -1;
  if (fProgressBarOptions.Contains(pboRamp))
    for (TCuePositionType ramp : {ptRamp1, ptRamp2, ptRamp3}) {
      const TTimeValue v = iItem->GetCuePosition(ramp);
      if (v > 0 && v > iPosition) return -1;
    }
  const TTimeValue start = iItem->GetCuePosition(ptCueIn);
  const TTimeValue whole = iItem->GetEffectiveDisplayEnd() - start;
  const int inner = pbProgressBar->width() - 2;
  if (!(whole > 0) || inner <= 0) return -1;
  // Before the cue-in the part is 0, past the end it is the whole.
  const TTimeValue part = std::clamp<TTimeValue>(iPosition - start, 0, whole);
  // For 50 of 200 seconds on an inner width of 246 the key is 0.25 * 246 * 2 = 123. It then
  // changes about every 0.4 seconds, or every fourth tick.
  return int64_t(std::trunc(part / whole * inner * 2));
}

// ---- painting ----

QFont TBasePlayerForm::StatusFont(TPlayerFontCategory iCategory, TPlayerState iState) const {
  // The texts stand on a baseline 4 pixels above the box's bottom; a box
  // lower than the tallest of them (a squeezed cart) gets all three
  // smaller by the same factor, so they show whole, never their lower half.
  int ascent = 0;
  // Fonts with a size below 1 are not painted and must not make the others smaller.
  for (TPlayerFontCategory c : {pfcName, pfcState, pfcTime})
    if (fFonts[size_t(c)][size_t(iState)].Size >= 1)
      ascent = std::max(ascent, QFontMetrics(fQFonts[size_t(c)][size_t(iState)]).ascent());
  QFont font = fQFonts[size_t(iCategory)][size_t(iState)];
  const int room = pbStatus->height() - 4;
  if (ascent <= room || ascent <= 0) return font;
  // QFont itself reports -1 as pixel size when it was set in points, so the size is taken from
  // QFontInfo.
  const int pixels = QFontInfo(font).pixelSize();
  // In a box 34 high there is room for 30: with a largest ascent of 60, a font of 48 pixels
  // becomes 24. Multiplying before dividing keeps the integer result exact, and the lower limit of
  // 1 is there because Qt accepts no pixel size of 0.
  font.setPixelSize(std::max(1, pixels * std::max(0, room) / ascent));
  return font;
}

// Works the texts out afresh from the player, so a repaint asked for by the window system is
// current as well. It leaves the time's place in fTimeRect, from which TimerTick derives its next
// partial update.
void TBasePlayerForm::PaintStatus(QPainter& iPainter, const QRect& iRect) {
  std::string caption, status, time;
  TPlayerState fontState;
  {
    TReadScope read(*fPlayerControl);
    const TPlayerState state = fPlayerControl->GetState();
    const bool pfl = fPlayerControl->GetPFL();
    TRef<IPlaylistItem> item = fPlayerControl->GetItem();
    caption = fPlayerControl->GetCaption();
    status = ComputeStatusText(state, pfl, item);
    time = ComputeTimeText(state, pfl, item, pfl ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource());
    fontState = state;
    if (state == psLoaded) {
      if (pfl)
        fontState = psPFL;
      else if (fPlayerControl->GetIsNext())
        fontState = psNext;
    }
  }
  const TFont& nameFont = fFonts[pfcName][size_t(fontState)];
  const TFont& stateFont = fFonts[pfcState][size_t(fontState)];
  const TFont& timeFont = fFonts[pfcTime][size_t(fontState)];
  const int baseline = pbStatus->height() - 4;
  const int right = pbStatus->width() - 4;
  int timeLeft = right;
  int timeWidth = 0;
  const bool hasTime = !time.empty() && timeFont.Size >= 1;
  const QFont qtimeFont = StatusFont(pfcTime, fontState);
  if (hasTime) {
    timeWidth = QFontMetrics(qtimeFont).horizontalAdvance(QStr(time));
    timeLeft = right - timeWidth;
  }
  // A repaint of the time alone leaves the name and the state text as they are.
  const bool timeOnly = iRect.left() > 0 && hasTime && iRect.left() <= timeLeft;
  if (!timeOnly) {
    int x = 2;
    // A visible lblName shows the caption itself, so it is not painted a second time.
    if (!caption.empty() && !lblName->isVisible() && nameFont.Size >= 1) {
      const QFont font = StatusFont(pfcName, fontState);
      iPainter.setFont(font);
      iPainter.setPen(ToQColor(nameFont.Color));
      iPainter.drawText(QPoint(2, baseline), QStr(caption));
      // The state text follows the caption at a distance: a caption 30 pixels wide puts it at 46.
      // Without a caption it starts at 2.
      x = QFontMetrics(font).horizontalAdvance(QStr(caption)) + 16;
    }
    if (!status.empty() && stateFont.Size > 0) {
      iPainter.setFont(StatusFont(pfcState, fontState));
      iPainter.setPen(ToQColor(stateFont.Color));
      iPainter.drawText(QPoint(x, baseline), QStr(status));
    }
  }
  if (!hasTime) {
    // This rectangle stands for "no time painted" and makes TimerTick update the whole box.
    fTimeRect = QRect(QPoint(-1, -1), QPoint(-1, -1));
    return;
  }
  const QFontMetrics metrics(qtimeFont);
  iPainter.setFont(qtimeFont);
  iPainter.setPen(ToQColor(timeFont.Color));
  iPainter.drawText(QPoint(timeLeft, baseline), QStr(time));
  // A QRect made from two points includes both, hence the 1 taken off at the right and the 5 at
  // the bottom, the last row above the baseline.
  fTimeRect = QRect(QPoint(timeLeft, baseline - metrics.ascent()), QPoint(right - 1, pbStatus->height() - 5));
}

void TBasePlayerForm::PaintProgressBar(QPainter& iPainter) {
  TRef<IPlaylistItem> item;
  TRef<IAudioSource> source;
  bool hook = false;
  {
    // Only the references are fetched under the scope. The drawing takes longer and runs after it.
    TReadScope read(*fPlayerControl);
    item = fPlayerControl->GetItem();
    source = fPlayerControl->GetPFL() ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource();
    hook = fPlayerControl->GetHookMode();
  }
  DrawProgressBar(item, fInstance, source, iPainter, pbProgressBar->rect(), fProgressBarColors, fProgressBarOptions,
                  hook, true);
}

double TBasePlayerForm::GetWaveformPosition() {
  TReadScope read(*fPlayerControl);
  TRef<IAudioSource> source = fPlayerControl->GetPFL() ? fPlayerControl->GetPFLSource() : fPlayerControl->GetSource();
  // Reports -1 when there is no position to mark, because 0 is a valid one.
  return source && source->IsCueable() ? source->GetPosition() : -1.0;
}

void TBasePlayerForm::RepaintAll() {
  pbStatus->update();
  pbProgressBar->update();
  update();
}

// ---- messages ----

void TBasePlayerForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // The base class sees each message first; the deck then acts on those of the player.
  TBaseInstanceForm::ProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYERCONTROL_CHANGE") {
    // A change reported for the PFL player affects only the volume shown here. A message without
    // data counts as a change of the deck's own player and refreshes everything.
    if (iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsInt64() == int64_t(ptPFLPlayer)) {
      SetVolumeDisplay(fPlayerControl->GetVolume());
      return;
    }
    UpdateDisplay();
    pbStatus->update();
  } else if (type == "PLAYERCONTROL_ITEMCHANGE") {
    UpdateDisplay();
    pbStatus->update();
  } else if (type == "PLAYERCONTROL_PFLON") {
    PlayerPFLChanged(true);
  } else if (type == "PLAYERCONTROL_PFLOFF") {
    PlayerPFLChanged(false);
  }
}

}  // namespace tessaron
