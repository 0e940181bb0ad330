/*
 * Draws a wall of cart buttons, loads and saves the sets that fill it, and ties it to the main
 * window or to a window of its own. The host makes the form, the form builds one button per cart
 * and ticks them all from a single timer. Favourites chosen by tab, drop-down, button or command
 * all pass through the tab strip's index, whose change loads the set. Messages from the wall and
 * the remote controller come back through ProcessMessage. FirstShow loads the default set before
 * it decides whether the form is seen.
 */
#include "playoutwindow/CartWallForm.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/InstanceHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "playoutwindow/CartStackEditor.h"
#include "gui/GUIHelpers.h"
#include "playoutwindow/LiquidCartWall.h"
#include "gui/MessageDialogEx.h"
#include "gui/Peakmeter.h"
#include "gui/PNGStore.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ViewSettings.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/LiquidCartwall.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"
#include "interfaces/Product.h"
#include "model/FilePlaylistItem.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "playout/CartSetFile.h"

namespace tessaron {

namespace {
// The wall's ticks while a cart sounds, and once nothing has sounded for
// CartQuietAfterMs.
constexpr int CartTickMs = 50;
constexpr int CartQuietTickMs = 250;
// Compared with the count of quiet ticks times CartTickMs: 60 ticks of 50 ms reach 3000 ms.
constexpr int CartQuietAfterMs = 3000;
}  // namespace

namespace {

constexpr const char* CartWallGUICategory = "gui";
constexpr const char* CartWallSkinCategory = "skin";
constexpr int CartColumnWidth = 250;
constexpr int FavoritesButtonsWidth = 173;
constexpr int CartWallTopHeight = 24;
constexpr TColor CartWallRed = 0x0000FF;
constexpr TColor CartWallYellow = 0x00FFFF;

// The grid of cart buttons: equal shares of the width and height, one pixel
// of margin on every side that faces a neighbour.
class TCartGridPanel : public QWidget {
 public:
  // Both counts are divisors in Arrange and must be at least 1; BuildGrid clamps them.
  TCartGridPanel(QWidget* iParent, int iColumns, int iRows) : QWidget(iParent), fColumns(iColumns), fRows(iRows) {}
  void SetCells(std::vector<QWidget*> iCells) {
    fCells = std::move(iCells);
    Arrange();
  }
  // Cells are filled row by row. Each edge is computed from the full size, so the rounding
  // remainder spreads over the cells and the last one ends exactly at the border. With a width of
  // 100 and three columns the edges are 0, 33, 66 and 100; the middle cell loses a pixel on both
  // sides and gets x 34 and width 31, the outer ones lose a pixel on one side only.
  void Arrange() {
    const int w = width();
    const int h = height();
    for (size_t i = 0; i < fCells.size(); ++i) {
      const int column = int(i) % fColumns;
      const int row = int(i) / fColumns;
      const int left = column * w / fColumns;
      const int right = (column + 1) * w / fColumns;
      const int top = row * h / fRows;
      const int bottom = (row + 1) * h / fRows;
      const int ml = column > 0 ? 1 : 0;
      const int mr = column < fColumns - 1 ? 1 : 0;
      const int mt = row > 0 ? 1 : 0;
      const int mb = row < fRows - 1 ? 1 : 0;
      // A grid smaller than its margins would give negative sizes, hence the lower limit of 0.
      fCells[i]->setGeometry(left + ml, top + mt, std::max(0, right - left - ml - mr),
                             std::max(0, bottom - top - mt - mb));
    }
  }

 protected:
  void resizeEvent(QResizeEvent* iEvent) override {
    QWidget::resizeEvent(iEvent);
    Arrange();
  }

 private:
  int fColumns;
  int fRows;
  std::vector<QWidget*> fCells;
};

// The name without directory and last extension: "sets/morning.qxc" becomes "morning".
std::string CartWallFileTitle(const std::string& iFile) { return std::filesystem::path(iFile).stem().string(); }

// Without an instance or a logger the text is dropped; callers need not check for either.
void CartWallLogError(const TRef<IInstanceData>& iInstance, const std::string& iText) {
  if (iInstance)
    if (TRef<ILogger> logger = iInstance->GetLogger()) logger->SystemLog(lcError, iText);
}

}  // namespace

// ---- a cart button ----

TCartPlayerForm::TCartPlayerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBasePlayerForm(iOwner, iInstance) {}

// FormDestroy is called here because a call from the base destructor would no longer reach this
// class's override, and the stack editor would be left out of the clean-up.
TCartPlayerForm::~TCartPlayerForm() { FormDestroy(); }

TCartPlayerForm* TCartPlayerForm::Create(QWidget* iOwner, const TRef<ICartPlayerControl>& iCart, int32_t iCartCount,
                                         const TRef<IInstanceData>& iInstance) {
  return static_cast<TCartPlayerForm*>(
      FormClassOf<TCartPlayerForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        auto* deck = static_cast<TCartPlayerForm*>(iForm);
        // Cart, count and player control are filled in here because FormCreate already works with
        // them: it ends with a display update, and ApplySkin takes the cart's index for its
        // section name.
        deck->fCartPlayerControl = iCart;
        deck->fCartPlayerCount = iCartCount;
        deck->SetPlayerControl(TRef<IPlayerControl>(iCart.get()));
      }));
}

void TCartPlayerForm::FormCreate() {
  // Set ahead of the base FormCreate, so that the base starts from the cart's section, options and
  // buttons and not from its own.
  fConfigSection = "Cartwall";
  fOptions = TPlayerOptions{poTruncateTime, poFlashEOFWarning, poItemColor, poCueMode, poDragging, poVolumeSlider};
  fUsedButtons = TPlayerButtons::FromBits(DefaultCartwallPlayerButtonBits);
  fWaveformOptions =
      TWaveformOptions{woVisible, woCurrentPositionLine, woCurrentPositionColor, woCueData, woMouseNavigation};
  TBasePlayerForm::FormCreate();
  miOpenFiles = new QAction(QStr(Translate("Open Files...")), mnuPopup);
  miClose = new QAction(QStr(Translate("Close")), mnuPopup);
  miEditStack = new QAction(QStr(Translate("Edit Stack...")), mnuPopup);
  miEditStack->setCheckable(true);
  miTriggers = new QMenu(QStr(Translate("Trigger")), mnuPopup);
  miTriggers->menuAction()->setCheckable(true);
  miStartTrigger = miTriggers->addMenu("START");
  miStopTrigger = miTriggers->addMenu("STOP");
  miFadeTrigger = miTriggers->addMenu("FADE");
  for (QMenu* menu : {miStartTrigger, miStopTrigger, miFadeTrigger}) menu->menuAction()->setCheckable(true);
  // The cart's entries go in front of whatever the base class put into the menu. Each is inserted
  // before the same action, so they keep the order of these calls. With an empty menu first is
  // null, and Qt then appends.
  QAction* first = mnuPopup->actions().isEmpty() ? nullptr : mnuPopup->actions().front();
  mnuPopup->insertAction(first, miOpenFiles);
  mnuPopup->insertAction(first, miClose);
  mnuPopup->insertAction(first, miEditStack);
  mnuPopup->insertMenu(first, miTriggers);
  miCartSeparator = mnuPopup->insertSeparator(first);
  QObject::connect(miOpenFiles, &QAction::triggered, this, [this] { RunGUICommand([this] { OpenFiles(); }); });
  QObject::connect(miClose, &QAction::triggered, this, [this] {
    RunGUICommand([this] {
      TUpdateScope update(*fPlayerControl);
      fPlayerControl->Close();
    });
  });
  QObject::connect(miEditStack, &QAction::triggered, this, [this] { ToggleStackEditor(); });
  // The stack editor is made the first time it is asked for.
  UpdateDisplay();
}

void TCartPlayerForm::FormDestroy() {
  // The editor goes before the base is torn down, since its list observes this cart. The pointer
  // is cleared so that a repeated call finds nothing to delete.
  delete fEditForm;
  fEditForm = nullptr;
  TBasePlayerForm::FormDestroy();
}

void TCartPlayerForm::ApplySkin() {
  // Defaults for every one of the 16 font slots of each text, written before LoadSkin so that a
  // skin without an entry still leaves a usable font.
  for (size_t s = 0; s < 16; ++s) {
    fFonts[pfcName][s] = TFont{"Arial", 24, {}, 0};
    fFonts[pfcTime][s] = TFont{"Arial", 16, {}, 0};
    fFonts[pfcTitle][s] = TFont{"Arial", 8, {}, 0};
    fFonts[pfcArtist][s] = TFont{"Arial", 8, {}, 0};
    fFonts[pfcState][s] = TFont{"Arial Narrow", 16, {}, 0};
  }
  fPFLModeColor = CartWallYellow;
  const int32_t index = fCartPlayerControl ? fCartPlayerControl->GetIndex() : 0;
  // The sections run from the general one to the one for this single cart: for index 3 they are
  // Player, Cartwall and Cartwall_3. The colour and the rest of the skin use the same list.
  const std::vector<std::string> sections = {"Player", "Cartwall", "Cartwall_" + std::to_string(index)};
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>())
    fPFLModeColor = config->ReadColorEx(CartWallSkinCategory, sections, "PFLModeColor", fPFLModeColor);
  LoadSkin(sections);
}

TColor TCartPlayerForm::ComputePanelColor(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem) {
  // A cart waiting in the wall's PFL mode shows that START will pre-listen.
  if ((iState == psLoaded || iState == psPaused) && !iPFL && fCartPlayerControl && fCartPlayerControl->GetPFLMode())
    return fPFLModeColor;
  return TBasePlayerForm::ComputePanelColor(iState, iPFL, iItem);
}

// Extends the base text in two steps. A loaded cart that has at least one trigger set gets the
// word TRIGGER; after that, a stack of more than one item puts its position in front. The stack
// index counts from 0 and is shown from 1, so a loaded cart with a trigger, index 1 of 5 and no
// base text reads "[2/5] TRIGGER".
std::string TCartPlayerForm::ComputeStatusText(TPlayerState iState, bool iPFL, const TRef<IPlaylistItem>& iItem) {
  std::string text = TBasePlayerForm::ComputeStatusText(iState, iPFL, iItem);
  if (!fCartPlayerControl) return text;
  if (iState == psLoaded) {
    bool trigger = false;
    // The search ends at the first trigger found, as the text only tells whether there is one.
    for (int32_t i = 0; i < fCartPlayerCount && !trigger; ++i)
      trigger = fCartPlayerControl->GetStartTrigger(i) || fCartPlayerControl->GetStopTrigger(i) ||
                fCartPlayerControl->GetFadeTrigger(i);
    if (trigger) text = text.empty() ? "TRIGGER" : text + " TRIGGER";
  }
  TRef<IPlaylist> stack = fCartPlayerControl->GetStack();
  const int32_t count = stack ? stack->GetCount() : 0;
  if (count > 1)
    text = FormatMessageText("[%d/%d] %s",
                             {std::to_string(fCartPlayerControl->GetStackIndex() + 1), std::to_string(count), text});
  return text;
}

void TCartPlayerForm::UpdateEnabledButtons() {
  TBasePlayerForm::UpdateEnabledButtons();
  if (!fCartPlayerControl) return;
  TRef<IPlaylist> stack = fCartPlayerControl->GetStack();
  const TPlayerState state = fCartPlayerControl->GetState();
  // Only adds to the set the base computed. Stepping through the stack is offered when there is
  // something to step to and the cart is neither empty, playing nor fading.
  if (stack && stack->GetCount() > 1 && state != psEmpty && state != psPlaying && state != psFading) {
    fEnabledButtons.Include(btnPrevious);
    fEnabledButtons.Include(btnNext);
  }
}

// Rebuilds one of the three trigger submenus. The getter and setter come in as member pointers, so
// START, STOP and FADE share this code. Carts are counted from 0 in the calls and from 1 in the
// captions: i = 0 shows as "START 1". The submenu's own check mark tells whether one of its
// entries is set.
void TCartPlayerForm::FillTriggerMenu(QMenu* iMenu, const char* iWord, bool (ICartPlayerControl::*iGet)(int32_t),
                                      void (ICartPlayerControl::*iSet)(int32_t, bool)) {
  iMenu->clear();
  bool any = false;
  for (int32_t i = 0; i < fCartPlayerCount; ++i) {
    QAction* action = iMenu->addAction(QStr(std::string(iWord) + " " + std::to_string(i + 1)));
    action->setCheckable(true);
    bool on = false;
    {
      TReadScope read(*fCartPlayerControl);
      on = (fCartPlayerControl.get()->*iGet)(i);
    }
    action->setChecked(on);
    any = any || on;
    // The index and the setter are captured by value because the click comes long after this
    // method has returned; the inner lambda may use references, as it serves the click itself.
    QObject::connect(action, &QAction::triggered, this, [this, i, iSet](bool iChecked) {
      RunGUICommand([&] {
        TUpdateScope update(*fCartPlayerControl);
        (fCartPlayerControl.get()->*iSet)(i, iChecked);
      });
      UpdateDisplay();
    });
  }
  iMenu->menuAction()->setChecked(any);
  // Only ever sets the mark of the common menu, since another submenu may have set it already;
  // UpdatePopupMenu clears it before the three calls.
  if (any) miTriggers->menuAction()->setChecked(true);
}

void TCartPlayerForm::UpdatePopupMenu() {
  TBasePlayerForm::UpdatePopupMenu();
  // The cart's own entries are made after the base FormCreate, so a call that comes earlier finds
  // them null and stops here.
  if (!fCartPlayerControl || !miOpenFiles) return;
  const TPlayerState state = fCartPlayerControl->GetState();
  miOpenFiles->setEnabled(state == psEmpty || state == psEOF || state == psError || state == psPaused);
  // Must come before the three FillTriggerMenu calls, which can set this mark but do not clear it.
  miTriggers->menuAction()->setChecked(false);
  FillTriggerMenu(miStartTrigger, "START", &ICartPlayerControl::GetStartTrigger, &ICartPlayerControl::SetStartTrigger);
  FillTriggerMenu(miStopTrigger, "STOP", &ICartPlayerControl::GetStopTrigger, &ICartPlayerControl::SetStopTrigger);
  FillTriggerMenu(miFadeTrigger, "FADE", &ICartPlayerControl::GetFadeTrigger, &ICartPlayerControl::SetFadeTrigger);
  miEditStack->setChecked(fEditForm && fEditForm->isVisible());
}

void TCartPlayerForm::ToggleStackEditor() {
  if (!fEditForm) {
    if (!fCartPlayerControl) return;
    // Created hidden, so that the toggle below sees an invisible window and shows it on the first
    // call too.
    fEditForm = TEditCartStackForm::Create(this, fCartPlayerControl, fInstance);
    fEditForm->hide();
  }
  fEditForm->setVisible(!fEditForm->isVisible());
  miEditStack->setChecked(fEditForm->isVisible());
}

// Replaces the cart's content with the first file chosen. The dialog runs before an update scope
// is opened, so the player is not held while the user is choosing.
void TCartPlayerForm::OpenFiles() {
  TFileDialogRequest request;
  request.Title = Translate("Open files");
  request.Filter = GetAudioFileFilter(fInstance);
  const TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return;
  {
    TUpdateScope update(*fPlayerControl);
    fPlayerControl->Close();
  }
  // Close may leave the player in another state than psEmpty; then nothing is loaded and the
  // chosen file is dropped.
  if (fPlayerControl->GetState() != psEmpty) return;
  TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(fInstance, answer.Files.front(), AllFileImportTasks);
  if (item) LoadItem(TRef<IPlaylistItem>(item.get()));
}

// Builds a temporary list first and replaces the stack only at the end. Shift wraps the dropped
// items in one hook container, Control in one ordinary container, and no modifier copies them one
// by one; with both keys held Shift wins. If a container cannot be made, the stack keeps its
// items.
void TCartPlayerForm::LoadDroppedItems(const TRef<IPlaylist>& iPlaylist, Qt::KeyboardModifiers iModifiers) {
  if (!iPlaylist || iPlaylist->GetCount() == 0 || !fCartPlayerControl) return;
  try {
    TRef<IPlaylist> list = CreateTemporaryPlaylist(fInstance);
    if (iModifiers.testFlag(Qt::ShiftModifier)) {
      TRef<IContainerPlaylistItem> hook = CreateHookContainer(fInstance, iPlaylist);
      if (!hook) return;
      list->Add(TRef<IInterface>(hook.get()));
    } else if (iModifiers.testFlag(Qt::ControlModifier)) {
      TRef<IContainerPlaylistItem> container = CreateContainerFromPlaylist(fInstance, iPlaylist, true);
      if (!container) return;
      list->Add(TRef<IInterface>(container.get()));
    } else {
      Supports<IPersistentList>(list)->Copy(Supports<IPersistentList>(iPlaylist), true);
    }
    // The whole drop is checked first, so that a refused item leaves the
    // stack as it was.
    {
      TReadScope<IBaseList> read(list.get());
      // After Shift or Control the list holds only the container, so it is the container itself
      // that must be playable.
      for (int32_t i = 0; i < list->GetCount(); ++i)
        if (!list->GetItem(i)->IsPlayable()) throw Exception(Translate("Item is not playable."));
    }
    TRef<IPlaylist> stack = fCartPlayerControl->GetStack();
    // Clearing and appending share one pair of scopes, the cart's outside and the stack's inside,
    // so that the replacement is a single update.
    TUpdateScope update(*fCartPlayerControl);
    TUpdateScope stackUpdate(*stack);
    stack->Clear();
    stack->Append(TRef<IBaseList>(list.get()), true);
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error loading player: %s"), {e.what()}));
  }
}

// ---- the favourite tabs ----

TCartFavoriteTabs::TCartFavoriteTabs(QWidget* iParent) : QWidget(iParent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch(1);
}

// Replaces all tabs and leaves none selected, without calling OnChange. It deletes the buttons, so
// it must not be called from within a tab's click.
void TCartFavoriteTabs::SetTabs(const std::vector<std::string>& iCaptions) {
  for (QToolButton* tab : fTabs) delete tab;
  fTabs.clear();
  fIndex = -1;
  auto* box = static_cast<QHBoxLayout*>(layout());
  for (size_t i = 0; i < iCaptions.size(); ++i) {
    auto* tab = new QToolButton(this);
    tab->setText(QStr(iCaptions[i]));
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    QObject::connect(tab, &QToolButton::clicked, this, [this, i] {
      // A click on the selected tab keeps it selected.
      fTabs[i]->setChecked(true);
      SetTabIndex(int(i));
    });
    // Inserted by position, which keeps the stretch added in the constructor behind the last tab
    // and the tabs at the left.
    box->insertWidget(int(i), tab);
    fTabs.push_back(tab);
  }
}

// The single point where the selected favourite changes. An index out of range becomes -1, meaning
// none. The check marks are written every time, but OnChange is called only for a different index,
// so choosing the selected favourite again does not load its set again.
void TCartFavoriteTabs::SetTabIndex(int iIndex) {
  if (iIndex < -1 || iIndex >= Count()) iIndex = -1;
  for (int i = 0; i < Count(); ++i) fTabs[size_t(i)]->setChecked(i == iIndex);
  if (iIndex == fIndex) return;
  // Stored before the callback, so that code called from OnChange already reads the new index.
  fIndex = iIndex;
  if (OnChange) OnChange(iIndex);
}

// ---- the window ----

TCartWallForm::TCartWallForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

TCartWallForm::~TCartWallForm() { FormDestroy(); }

TCartWallForm* TCartWallForm::Create(QWidget* iOwner, bool iStandalone, const TRef<ICartWallControl>& iCartwallControl,
                                     const TRef<IInstanceData>& iInstance) {
  return static_cast<TCartWallForm*>(
      FormClassOf<TCartWallForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        auto* form = static_cast<TCartWallForm*>(iForm);
        // FormCreate takes the window flags from the first field and the size of the grid from the
        // second, so both must be set here.
        form->fStandalone = iStandalone;
        form->fCartWallControl = iCartwallControl;
      }));
}

void TCartWallForm::FormCreate() {
  // A window of its own has its own task-bar button; embedded, the wall is
  // a plain part of its host.
  setWindowFlags(fStandalone ? Qt::Window : Qt::Widget);
  // Closing only hides the form; TCartWallHost keeps the pointer and deletes it itself.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle("Cartwall");

  // 1.
  TBaseInstanceForm::FormCreate();
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  fOptions = TCartwallOptions::FromBits(DefaultCartwallOptionBits);
  if (config) fOptions = TEnumSet<TCartwallOptions>::FromConfig(config, CartWallGUICategory, "Cartwall", fOptions);
  // Stays in force when there is no configuration; with one, the value is read further down, where
  // a missing entry counts as 2.
  fSpacing = 1;
  fPFLModeColor = CartWallRed;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlTop = new QWidget(this);
  pnlTop->setFixedHeight(CartWallTopHeight);
  auto* topLayout = new QHBoxLayout(pnlTop);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(0);
  cbFavorites = new QComboBox(pnlTop);
  cbFavorites->setFixedWidth(250);
  cbFavorites->setEditable(false);
  Splitter1 = new QWidget(pnlTop);
  Splitter1->setFixedWidth(3);
  tbMain = new QToolBar(pnlTop);
  tbMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tbMain->setIconSize(QSize(16, 16));
  tbLoad = tbMain->addAction(StoreIcon("cartwall_loadset", 16), QStr(Translate("Load set")));
  tbSave = tbMain->addAction(StoreIcon("cartwall_saveset", 16), QStr(Translate("Save set")));
  tbClear = tbMain->addAction(StoreIcon("cartwall_closeall", 16), QStr(Translate("Close all")));
  tbMain->addSeparator();
  tbPFL = tbMain->addAction(StoreIcon("cartwall_pflmode", 16), QStr(Translate("PFL mode")));
  tbPFL->setCheckable(true);
  topLayout->addWidget(cbFavorites);
  topLayout->addWidget(Splitter1);
  topLayout->addWidget(tbMain, 1);
  pnlTop->setVisible(fOptions.Contains(cwoToolbar));
  layout->addWidget(pnlTop);

  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  bgFavorites = new QWidget(this);
  bgFavorites->setFixedWidth(FavoritesButtonsWidth);
  auto* buttons = new QVBoxLayout(bgFavorites);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  Panel1 = new QWidget(this);
  auto* panelLayout = new QVBoxLayout(Panel1);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  middle->addWidget(bgFavorites);
  middle->addWidget(Panel1, 1);
  layout->addLayout(middle, 1);
  tsFavorites = new TCartFavoriteTabs(this);
  layout->addWidget(tsFavorites);

  QObject::connect(tbLoad, &QAction::triggered, this, [this] { RunGUICommand([this] { LoadSetWithDialog(); }); });
  QObject::connect(tbSave, &QAction::triggered, this, [this] { RunGUICommand([this] { SaveSetWithDialog(); }); });
  QObject::connect(tbClear, &QAction::triggered, this, [this] { RunGUICommand([this] { CloseAll(); }); });
  // Connected to triggered, which Qt sends for a user's action but not for setChecked.
  // ProcessMessage can therefore copy the wall's mode to the button without sending it back to the
  // wall.
  QObject::connect(tbPFL, &QAction::triggered, this, [this](bool iChecked) {
    if (fCartWallControl) fCartWallControl->SetPFLMode(iChecked);
  });
  // The activated signal comes from the user's choice only, so the setCurrentIndex in
  // FavoriteTabChanged does not lead back here.
  QObject::connect(cbFavorites, &QComboBox::activated, this, [this](int iIndex) { SelectFavorite(iIndex); });
  tsFavorites->OnChange = [this](int iIndex) { FavoriteTabChanged(iIndex); };

  // 2.-4.
  BuildGrid();
  // The panel exists only once BuildGrid has run, so these two steps cannot change places.
  panelLayout->addWidget(gpPlayers);
  // 5.-6.
  ReadFavorites();
  // 7.
  if (config) {
    fSpacing = config->ReadInteger(CartWallSkinCategory, "Cartwall", "Spacing", 2);
    TFont tabFont{"Arial", 8, {}, 0};
    config->ReadFont(CartWallSkinCategory, "Cartwall", "Tab", tabFont);
    tsFavorites->setFont(ToQFont(tabFont));
  }
  // Follows the font set just above, so it has to come after it: a font 14 pixels high gives a
  // strip of 22.
  tsFavorites->setFixedHeight(QFontMetrics(tsFavorites->font()).height() + 8);
  // 8.
  if (fCartWallControl) {
    fObservedWall = Supports<IObservable>(fCartWallControl);
    if (fObservedWall) fObservedWall->AddObserver(fMessageQueue->GetHandle());
    // Messages report only later changes, so the mode the wall already has is fetched once here.
    tbPFL->setChecked(fCartWallControl->GetPFLMode());
  }
  if (fInstance)
    if (TRef<IRemoteController> remotes = fInstance->GetRemoteController()) {
      // Observed for the EXECUTE messages that ProcessMessage hands to ExecuteCommand.
      fObservedRemoteController = Supports<IObservable>(remotes);
      if (fObservedRemoteController) fObservedRemoteController->AddObserver(fMessageQueue->GetHandle());
    }
}

// The order matters: the timer stops first so that no tick meets a deleted button, the observers
// are removed while the message queue's handle still exists, and the buttons go before the base
// class is torn down.
void TCartWallForm::FormDestroy() {
  if (timTick) timTick->stop();
  if (fMessageQueue) {
    if (fObservedWall) fObservedWall->RemoveObserver(fMessageQueue->GetHandle());
    if (fObservedRemoteController) fObservedRemoteController->RemoveObserver(fMessageQueue->GetHandle());
  }
  fObservedWall = nullptr;
  fObservedRemoteController = nullptr;
  for (TCartPlayerForm* player : fPlayer) delete player;
  fPlayer.clear();
  TBaseInstanceForm::FormDestroy();
}

void TCartWallForm::BuildGrid() {
  // At least one column and row, even without a wall, because the grid divides by both.
  const int columns = fCartWallControl ? std::max(1, int(fCartWallControl->GetPlayerCountX())) : 1;
  const int rows = fCartWallControl ? std::max(1, int(fCartWallControl->GetPlayerCountY())) : 1;
  auto* grid = new TCartGridPanel(Panel1, columns, rows);
  gpPlayers = grid;
  std::vector<QWidget*> cells;
  const int32_t count = fCartWallControl ? fCartWallControl->GetPlayerCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    // Each button also gets the number of all carts, since its triggers can refer to any of them.
    TCartPlayerForm* player = TCartPlayerForm::Create(grid, fCartWallControl->GetPlayer(i), count, fInstance);
    // A part of the grid, not a window of its own.
    player->setParent(grid, Qt::Widget);
    // Needed because Qt hides a widget when its parent is set.
    player->show();
    fPlayer.push_back(player);
    cells.push_back(player);
  }
  grid->SetCells(std::move(cells));
  // Dozens of buttons, each with its own timers for its time and its
  // meter, would wake the GUI thread and repaint the window apart from one
  // another many times in every tenth of a second; one timer of the wall
  // ticks them all in one pass, so that their changes are painted together.
  for (TCartPlayerForm* player : fPlayer) {
    if (QTimer* timer = player->UpdateTimer()) timer->stop();
    if (TPeakmeter* meter = player->Peakmeter()) meter->SetOwnTimer(false);
  }
  timTick = new QTimer(this);
  timTick->setInterval(CartTickMs);
  QObject::connect(timTick, &QTimer::timeout, this, [this] { TickCarts(); });
  timTick->start();
}

// One pass of the wall's timer. Meters move on every tick, but only while visible; times on every
// second one. The last part counts ticks without sound and sets the timer's pace: after 60 of
// them, 3 seconds at 50 ms, it slows to 250 ms. The first tick that finds a sounding cart puts the
// count back to 0 and restores 50 ms, so the wall notices a start after about a quarter of a
// second at the latest.
void TCartWallForm::TickCarts() {
  for (TCartPlayerForm* player : fPlayer)
    if (TPeakmeter* meter = player->Peakmeter(); meter && meter->isVisible()) meter->Tick();
  // The buttons' time and progress move every 100 ms, as a deck's own.
  if (++fTickCount % 2 == 0)
    for (TCartPlayerForm* player : fPlayer) player->TimerTick();
  // A wall where nothing has sounded for a while (the meters have fallen)
  // only looks for a start a few times a second.
  bool sounding = false;
  for (TCartPlayerForm* player : fPlayer)
    if (const TRef<IPlayerControl>& control = player->GetPlayerControl()) {
      TReadScope read(*control);
      const TPlayerState state = control->GetState();
      // Pre-listening and a cart at psEOF count as sounding too and keep the quick pace.
      if (state == psPlaying || state == psFading || state == psEOF || control->GetPFL()) sounding = true;
    }
  fQuietTicks = sounding ? 0 : fQuietTicks + 1;
  const int wanted = fQuietTicks * CartTickMs >= CartQuietAfterMs ? CartQuietTickMs : CartTickMs;
  if (timTick->interval() != wanted) timTick->setInterval(wanted);
}

// Fills the list of favourites and everything that displays it. Entries are read as Item0, Item1
// and so on until the first empty one, so a gap in the numbering hides what follows. With Item0 a
// file a.qxc and Item1 a directory holding d.qxc and c.qxc, the list becomes a, c, d. Drop-down,
// tabs and buttons are filled in that same order, because one index serves them all.
void TCartWallForm::ReadFavorites() {
  fFavorites.clear();
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>()) {
    for (int i = 0;; ++i) {
      const std::string entry = config->ReadString(CartWallGUICategory, "Cartwall Favorites", "Item" + std::to_string(i), "");
      if (entry.empty()) break;
      std::error_code error;
      // A directory stands for the .qxc files directly inside it, not for those in its
      // subdirectories. The extension is compared exactly, so .QXC is passed over. The error code
      // keeps a directory that cannot be opened from throwing; it then adds no files.
      if (std::filesystem::is_directory(entry, error)) {
        std::vector<std::string> files;
        for (const auto& file : std::filesystem::directory_iterator(entry, error))
          if (file.is_regular_file(error) && file.path().extension() == ".qxc") files.push_back(file.path().string());
        // The order in which a directory is listed is unspecified, so sorting by file name gives
        // stable positions.
        std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
          return std::filesystem::path(a).filename() < std::filesystem::path(b).filename();
        });
        fFavorites.insert(fFavorites.end(), files.begin(), files.end());
      } else {
        // Taken as it stands, without a check that the file exists; a missing one shows up only
        // when the set is loaded.
        fFavorites.push_back(entry);
      }
    }
  }
  std::vector<std::string> captions;
  for (const std::string& file : fFavorites) captions.push_back(CartWallFileTitle(file));
  cbFavorites->clear();
  for (const std::string& caption : captions) cbFavorites->addItem(QStr(caption));
  // Qt selects the first item added to an empty box; this takes that back, as no set has been
  // loaded.
  cbFavorites->setCurrentIndex(-1);
  tsFavorites->SetTabs(captions);
  for (QPushButton* button : fFavoriteButtons) delete button;
  fFavoriteButtons.clear();
  auto* buttons = static_cast<QVBoxLayout*>(bgFavorites->layout());
  for (size_t i = 0; i < captions.size(); ++i) {
    auto* button = new QPushButton(QStr(captions[i]), bgFavorites);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(button, &QPushButton::clicked, this, [this, i] { SelectFavorite(int(i)); });
    buttons->addWidget(button);
    fFavoriteButtons.push_back(button);
  }
  buttons->addStretch(1);
  const bool any = !fFavorites.empty();
  cbFavorites->setVisible(any && fOptions.Contains(cwoFavoritesDropDown));
  // Asks isVisibleTo and not isVisible, which would be false for everything while the form itself
  // is still hidden.
  Splitter1->setVisible(cbFavorites->isVisibleTo(pnlTop));
  tsFavorites->setVisible(any && fOptions.Contains(cwoFavoritesTabs));
  bgFavorites->setVisible(any && fOptions.Contains(cwoFavoritesButtons));
}

int TCartWallForm::FavoriteIndex() const { return tsFavorites->TabIndex(); }

// Drop-down, buttons and commands all come through here, and the tab strip keeps the index even
// when it is not displayed. With -1 the selection is cleared.
void TCartWallForm::SelectFavorite(int iIndex) {
  if (fFavorites.empty()) return;
  tsFavorites->SetTabIndex(iIndex);
}

void TCartWallForm::FavoriteTabChanged(int iIndex) {
  // Keeps the drop-down in step, also for -1, which empties it. Nothing is loaded for -1, so
  // clearing the selection leaves the carts as they are.
  cbFavorites->setCurrentIndex(iIndex);
  if (iIndex < 0 || size_t(iIndex) >= fFavorites.size()) return;
  RunGUICommand([&] { LoadSet(fFavorites[size_t(iIndex)]); });
}

// Errors from the loader pass through to the caller; LoadDefaultSet and ExecuteCommand catch them
// and log them.
void TCartWallForm::LoadSet(const std::string& iFilename) {
  if (!fCartWallControl) return;
  LoadCartSetFile(fCartWallControl, iFilename);
}

void TCartWallForm::LoadDefaultSet() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  const std::string file = config ? config->ReadString(MainConfigCategory, "Cartwall", "DefaultSet", "") : "";
  if (file.empty()) return;
  // A default set that fails to load is only logged, so that FirstShow goes on and the wall still
  // appears.
  try {
    LoadSet(file);
  } catch (const std::exception& e) {
    CartWallLogError(fInstance, FormatMessageText(Translate("Error loading cart set %s: %s"), {file, e.what()}));
  }
}

// Four columns make 4 * 250 = 1000 pixels, and 1173 with the favourite buttons beside them. The
// height is kept.
void TCartWallForm::ResizeHorizontally() {
  const int columns = fCartWallControl ? int(fCartWallControl->GetPlayerCountX()) : 1;
  int width = columns * CartColumnWidth;
  if (bgFavorites->isVisibleTo(this)) width += FavoritesButtonsWidth;
  resize(width, height());
}

// The first button stands for all rows. With an optimal height of 60, three rows and a spacing of
// 2 this gives 180 + 4 = 184, to which the toolbar adds 24 and the tab strip its own height.
// Without buttons only these two bars count.
void TCartWallForm::ResizeVertically() {
  const int rows = fCartWallControl ? int(fCartWallControl->GetPlayerCountY()) : 1;
  int height = fPlayer.empty() ? 0 : fPlayer.front()->OptimalHeight() * rows + (rows - 1) * fSpacing;
  if (pnlTop->isVisibleTo(this)) height += pnlTop->height();
  if (tsFavorites->isVisibleTo(this)) height += tsFavorites->height();
  resize(width(), height);
}

void TCartWallForm::LoadSetWithDialog() {
  TFileDialogRequest request;
  request.Title = Translate("Load cart set");
  request.Filter = std::string(ProductName) + " " + Translate("Cart Set (*.qxc)|*.qxc");
  request.Directory = GetDefaultDirectory(fInstance ? fInstance->GetConfig() : nullptr, ddCartwallLoad, "");
  const TFileDialogAnswer answer = RunFileDialog(request);
  // The set that follows comes from a file, so no favourite stays marked; it also lets the same
  // favourite count as a change when it is chosen later. This happens before the answer is looked
  // at, thus after a cancelled dialog as well.
  SelectFavorite(-1);
  if (!answer.Accepted || answer.Files.empty()) return;
  LoadSet(answer.Files.front());
}

void TCartWallForm::SaveSetWithDialog() {
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Translate("Save cart set");
  request.Filter = std::string(ProductName) + " " + Translate("Cart Set (*.qxc)|*.qxc");
  request.DefaultExtension = ".qxc";
  request.Directory = GetDefaultDirectory(fInstance ? fInstance->GetConfig() : nullptr, ddCartwallSave, "");
  const TFileDialogAnswer answer = RunFileDialog(request);
  // Saving leaves the selected favourite alone, unlike loading and closing.
  if (!answer.Accepted || answer.Files.empty() || !fCartWallControl) return;
  SaveCartSetFile(fCartWallControl, answer.Files.front());
}

void TCartWallForm::CloseAll() {
  // Without this the tab would stay selected over emptied carts, and choosing it again would not
  // reload its set.
  SelectFavorite(-1);
  if (fCartWallControl) fCartWallControl->CloseAll();
}

// Commands must match in full and in upper case; those not known here end at the regular
// expression and are ignored. What follows "CARTWALL LOAD SET " is taken whole as the file name.
void TCartWallForm::ExecuteCommand(const std::string& iCommand) {
  if (iCommand == "CARTWALL SHOW") {
    SetVisibility(true);
  } else if (iCommand == "CARTWALL HIDE") {
    SetVisibility(false);
  } else if (iCommand == "CARTWALL SHOW/HIDE") {
    SetVisibility(!isVisible());
  } else if (iCommand == "CARTWALL NEXT SET") {
    if (fFavorites.empty()) return;
    const int index = FavoriteIndex();
    // Wraps round at the end and starts at the first when none is selected: with three favourites,
    // both 2 and -1 lead to 0.
    SelectFavorite(index < 0 || index + 1 >= int(fFavorites.size()) ? 0 : index + 1);
  } else if (iCommand == "CARTWALL PREVIOUS SET") {
    if (fFavorites.empty()) return;
    const int index = FavoriteIndex();
    // The mirror image: with three favourites, both 0 and -1 lead to 2.
    SelectFavorite(index <= 0 ? int(fFavorites.size()) - 1 : index - 1);
  } else if (iCommand == "CARTWALL CLOSE ALL") {
    SelectFavorite(-1);
  } else {
    TTessaronRegExpr expression;
    if (!expression.Matches("^CARTWALL LOAD SET (.+)", iCommand)) return;
    const std::string file = expression.Match(1);
    try {
      LoadSet(file);
    } catch (const std::exception& e) {
      // The message ends here, as any handler's error does: logged.
      CartWallLogError(fInstance, e.what());
    }
    // Reached after a failed load as well, so no favourite stays marked once a file has been asked
    // for by name.
    SelectFavorite(-1);
  }
}

void TCartWallForm::SetVisibility(bool iVisible) {
  setVisible(iVisible);
  // An embedded wall is part of its host, so only a window of its own is brought to the front.
  if (iVisible && fStandalone) raise();
}

void TCartWallForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseInstanceForm::ProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == CARTWALLCONTROL_CHANGE) {
    // Changes the mark only; setChecked does not send triggered, so the wall is not called again.
    if (fCartWallControl) tbPFL->setChecked(fCartWallControl->GetPFLMode());
    // The wall's PFL mode colours the waiting carts.
    for (TCartPlayerForm* player : fPlayer) player->UpdateDisplay();
  } else if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
    ExecuteCommand(iMessage->GetData(0).AsString());
  }
}

void TCartWallForm::Broadcast(const char* iMessage) {
  if (!fInstance) return;
  if (TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher()) {
    // The message names the wall as its sender; without an observable wall the ID is 0.
    TRef<IObservable> wall = Supports<IObservable>(fCartWallControl);
    dispatcher->BroadcastMessage(TRef<IBaseMessage>(new TBaseMessage(wall ? wall->GetObjectID() : 0, iMessage)));
  }
}

void TCartWallForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored. They are not announced, as nobody in the program has switched the cartwall on or
  // off.
  if (!iEvent->spontaneous()) Broadcast("CARTWALL_SHOW");
}

void TCartWallForm::hideEvent(QHideEvent* iEvent) {
  TBaseInstanceForm::hideEvent(iEvent);
  if (!iEvent->spontaneous()) Broadcast("CARTWALL_HIDE");
}

// ---- the main window's cartwall ----

TCartWallHost::TCartWallHost(QWidget* iMainWindow, const TRef<IEngine>& iEngine, const TRef<IInstanceData>& iInstance)
    : fInstance(iInstance), fEngine(iEngine) {
  TRef<ICartWallControl> wall = fEngine ? fEngine->GetCartwallControl() : TRef<ICartWallControl>();
  // An engine without a cartwall leaves fForm null, which the other methods of the host check
  // before they use it.
  if (!wall) return;
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  fWindowOptions = TCartwallWindowOptions::FromBits(DefaultCartwallWindowOptionBits);
  fEmbeddedOptions = TCartwallEmbeddedOptions::FromBits(DefaultCartwallEmbeddedOptionBits);
  if (config) {
    fStandalone = config->ReadOnOff(CartWallGUICategory, "Cartwall", "OwnWindow", false);
    fWindowOptions = TEnumSet<TCartwallWindowOptions>::FromConfig(config, CartWallGUICategory, "Cartwall", fWindowOptions);
    fEmbeddedOptions =
        TEnumSet<TCartwallEmbeddedOptions>::FromConfig(config, CartWallGUICategory, "Cartwall", fEmbeddedOptions);
  }
  // A window of its own gets no owner and so stands independently of the main window; an embedded
  // wall becomes its child.
  fForm = TCartWallForm::Create(fStandalone ? nullptr : iMainWindow, fStandalone, wall, fInstance);
  // Qt hides a window when its flags are changed, so this belongs here, before FirstShow decides
  // on visibility.
  if (fStandalone && fWindowOptions.Contains(cwwoAlwaysOnTop))
    fForm->setWindowFlags(fForm->windowFlags() | Qt::WindowStaysOnTopHint);
}

TCartWallHost::~TCartWallHost() {
  // Must come first, because it reads the position from the form that is deleted below.
  SavePosition();
  delete fLiquidMenu;
  delete fLiquidForm;
  delete fForm;
}

void TCartWallHost::SavePosition() {
  if (fForm && fStandalone && fWindowOptions.Contains(cwwoRememberPosition))
    SaveFormPosition(fInstance, "Cartwall", fForm);
}

bool TCartWallHost::ShowsToolbarButton() const noexcept {
  // A wall in its own window can be closed by the user and needs the button to come back; an
  // embedded one has it only by option.
  return fForm && (fStandalone || fEmbeddedOptions.Contains(cweoAlwaysShowButton));
}

void TCartWallHost::AddLiquidCartwallEntry(QAction* iCartwallAction) {
  // Adds the menu once, and only when the module is there. The menu has no parent, so the host's
  // destructor deletes it.
  if (!iCartwallAction || fLiquidMenu || !FindModule<ILiquidCartwallModule>(fInstance, false)) return;
  fLiquidMenu = new QMenu();
  fLiquidMenu->setObjectName("mnuCartwall");
  QAction* entry = fLiquidMenu->addAction(QStr(Translate("Liquid Cartwall")));
  entry->setObjectName("acLiquidCartwall");
  entry->setCheckable(true);
  // The window can also be closed by its own means, so the mark is set anew each time the menu
  // opens. Both connections end with the menu, which does not outlive the host they capture.
  QObject::connect(fLiquidMenu, &QMenu::aboutToShow, fLiquidMenu,
                   [this, entry] { entry->setChecked(fLiquidForm && fLiquidForm->isVisible()); });
  QObject::connect(entry, &QAction::triggered, fLiquidMenu, [this] { ToggleLiquidCartwall(); });
  iCartwallAction->setMenu(fLiquidMenu);
}

void TCartWallHost::FirstShow() {
  if (!fForm) return;
  // Loaded while the form is still hidden, so that the wall appears with its carts filled.
  fForm->LoadDefaultSet();
  if (fStandalone) {
    int monitor = 0;
    if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>())
      monitor = config->ReadInteger(CartWallGUICategory, "Cartwall", "Monitor", 0);
    // With a screen for the configured monitor the window fills it; otherwise the size computed
    // from the carts is set first, and the stored position is loaded after it.
    if (QScreen* screen = ScreenOfMonitorSetting(monitor)) {
      MaximizeOnScreen(fForm, screen);
    } else {
      fForm->ResizeHorizontally();
      fForm->ResizeVertically();
      LoadFormPosition(fInstance, "Cartwall", fForm, false);
    }
    if (fWindowOptions.Contains(cwwoRememberPosition)) KeepFormPositionSaved(fInstance, "Cartwall", fForm);
    fForm->setVisible(fWindowOptions.Contains(cwwoOpenAtStartup));
  } else {
    fForm->setVisible(fEmbeddedOptions.Contains(cweoVisibleAtStartup));
  }
}

void TCartWallHost::ToggleVisible() {
  if (fForm) fForm->setVisible(!fForm->isVisible());
}

// The first call creates the window and shows it, later ones only switch it on and off. The result
// is false only when the module is missing.
bool TCartWallHost::ToggleLiquidCartwall() {
  if (fLiquidForm) {
    fLiquidForm->setVisible(!fLiquidForm->isVisible());
    return true;
  }
  TRef<ILiquidCartwallModule> module = FindModule<ILiquidCartwallModule>(fInstance, false);
  if (!module) return false;
  fLiquidForm = TLiquidCartwallForm::Create(nullptr, fInstance);
  TRef<ICartWallControl> wall = fEngine ? fEngine->GetCartwallControl() : TRef<ICartWallControl>();
  TRef<IPlaylistItem> item;
  if (wall && wall->GetPlayerCount() > 0) item = wall->GetPlayer(0)->GetItem();
  // The item in the first cart, if there is one, starts a page of its own. This happens only when
  // the window is created, so later changes of that cart do not add to it.
  if (item) {
    TRef<ILiquidCartwallPage> page = module->GetPages()->AddPage(Translate("Cartwall"));
    page->GetItems()->AddItem(item);
  }
  fLiquidForm->show();
  return true;
}

}  // namespace tessaron
