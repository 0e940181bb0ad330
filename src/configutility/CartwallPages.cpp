/*
 * Provides four configuration pages for the cartwall, which fill their controls from the
 * configuration in FormCreate and write them back in SavePermanently. The general page also acts
 * on running objects: a changed player count or enable box goes at once to the engine info and
 * rebuilds the cartwall's playback nodes in the device configuration. The options page is driven
 * by a table with one entry for each tab, while the favourites page works with a list box that
 * reports presses and drops back to it. RegisterProgramCartwallPages makes the pages known to the
 * factory.
 */
#include "configutility/CartwallPages.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "configutility/PageHelpers.h"
#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIEnumSet.h"
#include "interfaces/Cartwall.h"
#include "configutility/ProgramPageRegistration.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/GUITypes.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Product.h"

namespace tessaron {
namespace {

// These are suggestions only. The boxes are editable, and the defaults the general page reads,
// "nn:ss" and "ss", are not among them.
const char* const CartTimeFormatPresets[] = {"hh:n!n:ss", "hh:n!n:ss.u", "hh:n!n:ss.zzz",
                                             "hh:nn:ss",  "nn:s!s",      "nn:s!s.u"};

QComboBox* NewCartTimeFormatBox(QWidget* iParent) {
  auto* box = new QComboBox(iParent);
  box->setEditable(true);
  for (const char* preset : CartTimeFormatPresets) box->addItem(preset);
  return box;
}

// One tab of the options page: a set, where it is stored, its default and
// the members shown.
struct TCartwallSetTab {
  const char* Caption;
  // A function instead of a reference, so the type information is fetched when a page uses the
  // entry and not while this static table is being set up.
  const TTypeInfo& (*Type)();
  const char* Category;  // nullptr: the main category
  // Prefix and Postfix go unchanged to both the reading and the writing call, so changing one here
  // also changes where values already stored are looked for.
  const char* Prefix;
  const char* Postfix;
  uint32_t Default;
  // Bit mask of the members the tab covers: 0xF takes the four lowest bits, 0x3FF the ten lowest.
  // Loading, listing and saving all use the same mask, which keeps them in step.
  uint32_t Filter;
};

// Gives every enum type a function of the same signature, so that the table can hold different
// types in one plain column.
template <class T>
const TTypeInfo& CartSetType() {
  return TypeInfoOf<T>();
}

// The order here is the order of the tabs, and the options page uses the position as index into
// fLists. The "gui" entries all share section "Cartwall".
const TCartwallSetTab CartwallSetTabs[] = {
    {"Options", &CartSetType<TCartwallControlOption>, nullptr, "", "", DefaultCartwallControlOptionBits, 0x3FF},
    {"GUI Options", &CartSetType<TCartwallOption>, "gui", "", "", DefaultCartwallOptionBits, 0xF},
    {"Player GUI Options", &CartSetType<TPlayerOption>, "gui", "", "", DefaultCartwallPlayerOptionBits,
     CartwallPlayerOptionFilterBits},
    {"Buttons", &CartSetType<TPlayerButton>, "gui", "Show", "Button", DefaultCartwallPlayerButtonBits,
     CartwallPlayerButtonFilterBits},
    {"Progress Bar", &CartSetType<TProgressBarOption>, "gui", "ProgressBar", "", DefaultProgressBarOptionBits,
     ProgressBarOptionFilterBits},
    {"Waveform", &CartSetType<TWaveformOption>, "gui", "Waveform", "", DefaultPlayerWaveformOptionBits,
     PlayerWaveformOptionFilterBits},
    {"Peakmeter", &CartSetType<TPeakmeterOption>, "gui", "Peakmeter", "", DefaultPeakmeterOptionBits,
     PeakmeterOptionFilterBits},
};

// The favourites list: takes drops from itself only, and swaps.
class TFavoritesListBox : public QListWidget {
 public:
  TFavoritesListBox(QWidget* iParent, TCartwallFavoritesConfigPageForm* iPage) : QListWidget(iParent), fPage(iPage) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
  }

 protected:
  // Notes the pressed row before the base class handles the press, because DropOn needs to know
  // later where the drag began. A press on empty space gives -1, which DropOn turns down.
  void mousePressEvent(QMouseEvent* iEvent) override {
    fPage->DragIndex = indexAt(iEvent->position().toPoint()).row();
    QListWidget::mousePressEvent(iEvent);
  }
  // Decides while the mouse moves whether a drop is possible here; dropEvent repeats the source
  // test for the drop itself.
  void dragMoveEvent(QDragMoveEvent* iEvent) override {
    if (iEvent->source() == this) iEvent->acceptProposedAction();
    else iEvent->ignore();
  }
  // Leaves the base class out, since its own handling would insert or move items where the page
  // wants two entries to change places.
  void dropEvent(QDropEvent* iEvent) override {
    if (iEvent->source() != this) return iEvent->ignore();
    fPage->DropOn(indexAt(iEvent->position().toPoint()).row());
    // The swap is already complete at this point. Reporting a move would make Qt's item view
    // remove the dragged rows once the drag ends, so the action is set to ignore while the event
    // itself is accepted.
    iEvent->setDropAction(Qt::IgnoreAction);
    iEvent->accept();
  }

 private:
  TCartwallFavoritesConfigPageForm* fPage;
};

}  // namespace

TCartwallGeneralConfigPageForm::TCartwallGeneralConfigPageForm(QWidget* iOwner,
                                                               const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  cbCartWallEnabled = new QCheckBox("Enable Cartwall", pnlMain);
  layout->addWidget(cbCartWallEnabled);

  auto* settings = new QGroupBox("Settings", pnlMain);
  auto* form = new QFormLayout(settings);
  auto* counts = new QHBoxLayout();
  // With 100 as the top of both ranges the product can reach 10000 players, and each player gets
  // two device nodes in UpdateCartPlayerNodes.
  edCartwallPlayerCountX = NewPageSpin(settings, 1, 100, 1);
  edCartwallPlayerCountY = NewPageSpin(settings, 1, 100, 1);
  counts->addWidget(edCartwallPlayerCountX);
  counts->addWidget(new QLabel("(across) by", settings));
  counts->addWidget(edCartwallPlayerCountY);
  counts->addWidget(new QLabel("(down)", settings));
  form->addRow("Player count:", counts);
  edCartwallEOFWarning = NewPageSpin(settings, 0, 1000, 1);
  form->addRow("EOF warning:", edCartwallEOFWarning);
  edCartwallFadeDuration = NewPageSpin(settings, 0, 20000, 100);
  form->addRow("Fade duration:", edCartwallFadeDuration);
  auto* defaultSet = new QHBoxLayout();
  edCartwallDefaultSet = new QLineEdit(settings);
  btnCartwallDefaultSet = new QToolButton(settings);
  btnCartwallDefaultSet->setText("...");
  defaultSet->addWidget(edCartwallDefaultSet);
  defaultSet->addWidget(btnCartwallDefaultSet);
  form->addRow("Default cart set:", defaultSet);
  cbCartwallDisplayMode = new QComboBox(settings);
  form->addRow("Default time mode:", cbCartwallDisplayMode);
  cbCartwallClickCommand = new QComboBox(settings);
  form->addRow("Command when clicked:", cbCartwallClickCommand);
  layout->addWidget(settings);

  auto* formats = new QGroupBox("Time Formats", pnlMain);
  auto* formatForm = new QFormLayout(formats);
  cbCartwallTimeFormatRemain = NewCartTimeFormatBox(formats);
  cbCartwallTimeFormatElapsed = NewCartTimeFormatBox(formats);
  cbCartwallTimeFormatRamp = NewCartTimeFormatBox(formats);
  formatForm->addRow("Remaining time:", cbCartwallTimeFormatRemain);
  formatForm->addRow("Elapsed time:", cbCartwallTimeFormatElapsed);
  formatForm->addRow("Ramp:", cbCartwallTimeFormatRamp);
  layout->addWidget(formats);
  layout->addStretch(1);

  // Filling the controls in FormCreate sends the same signals as a user's edit. Without the
  // fLoaded test a stored 4 by 3 would first rebuild the nodes for 4 players, while the second box
  // still holds 1, and then again for 12.
  auto update = [this] {
    if (fLoaded) UpdateCartPlayerNodes();
  };
  QObject::connect(edCartwallPlayerCountX, &QSpinBox::valueChanged, update);
  QObject::connect(edCartwallPlayerCountY, &QSpinBox::valueChanged, update);
  QObject::connect(cbCartWallEnabled, &QCheckBox::toggled, update);
  QObject::connect(btnCartwallDefaultSet, &QToolButton::clicked, [this] { SelectDefaultSet(); });
}

std::string TCartwallGeneralConfigPageForm::GetPath() {
  return (PageTr("Cartwall") + "\\" + PageTr("General")).toStdString();
}

void TCartwallGeneralConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // Both boxes are filled in enum order starting at 0, so an entry's index equals its enum value.
  // The setCurrentIndex calls below and the casts in SavePermanently depend on this; sorting the
  // entries or leaving one out would break them.
  for (int i = 0; i < static_cast<int>(TEnumTraits<TPlayerDisplayMode>::Count); ++i)
    cbCartwallDisplayMode->addItem(
        QString::fromStdString(TEnum<TPlayerDisplayMode>::ToCaption(static_cast<TPlayerDisplayMode>(i))));
  for (int i = 0; i < static_cast<int>(TEnumTraits<TPlayerCommand>::Count); ++i)
    cbCartwallClickCommand->addItem(
        QString::fromStdString(PlayerCommandToCaption(static_cast<TPlayerCommand>(i))));

  TRef<IConfiguration> config = fInstance->GetConfig();
  cbCartWallEnabled->setChecked(config->ReadOnOff(MainConfigCategory, "Cartwall", "Enabled", true));
  edCartwallPlayerCountX->setValue(config->ReadInteger(MainConfigCategory, "Cartwall", "PlayerCountX", 3));
  edCartwallPlayerCountY->setValue(config->ReadInteger(MainConfigCategory, "Cartwall", "PlayerCountY", 1));
  edCartwallEOFWarning->setValue(config->ReadInteger(MainConfigCategory, "Cartwall", "EOFWarning", 10));
  edCartwallFadeDuration->setValue(config->ReadInteger(MainConfigCategory, "Cartwall", "FadeDuration", 0));
  edCartwallDefaultSet->setText(
      QString::fromStdString(config->ReadString(MainConfigCategory, "Cartwall", "DefaultSet", "")));
  cbCartwallDisplayMode->setCurrentIndex(TEnum<TPlayerDisplayMode>::FromKey(
      config->ReadString("gui", "Cartwall", "DisplayMode", ""), dmRemain));
  cbCartwallClickCommand->setCurrentIndex(
      TEnum<TPlayerCommand>::FromKey(config->ReadString("gui", "Cartwall", "ClickCommand", ""), pcNone));
  // The formats are set as edit text and not looked up among the entries, so a format that is no
  // preset is shown as it was stored.
  cbCartwallTimeFormatRemain->setEditText(
      QString::fromStdString(config->ReadString("gui", "Cartwall", "TimeFormatRemain", "nn:ss")));
  cbCartwallTimeFormatElapsed->setEditText(
      QString::fromStdString(config->ReadString("gui", "Cartwall", "TimeFormatElapsed", "nn:ss")));
  cbCartwallTimeFormatRamp->setEditText(
      QString::fromStdString(config->ReadString("gui", "Cartwall", "TimeFormatRamp", "ss")));
  // Set only after every control has its stored value; the one call that follows then does the
  // work of all the signals held back during loading.
  fLoaded = true;
  UpdateCartPlayerNodes();
}

// Brings the engine's player count and the playback nodes in line with the controls, without
// waiting for a save. The enable box affects only the count given to the engine, which is 0 when
// unticked; the nodes follow the two count boxes either way.
void TCartwallGeneralConfigPageForm::UpdateCartPlayerNodes() {
  const int32_t players = edCartwallPlayerCountX->value() * edCartwallPlayerCountY->value();
  if (TRef<IEngineInfo> info = fInstance->GetEngineInfo())
    info->SetCartPlayerCount(cbCartWallEnabled->isChecked() ? players : 0);
  // The engine info and the device configuration are handled separately: lacking the first skips
  // only the count, lacking the second ends the method before any node is touched.
  TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig();
  if (!devices) return;
  const std::string cartwall = Translate("Cartwall");
  const std::string playback = Translate("Playback");
  const std::string pfl = Translate("PFL");
  // Lives until the method returns, so all deletions and additions below fall within one update.
  TUpdateScope update(*devices);
  // Every playback node of the cartwall, the players' too ("Cartwall0"
  // is no sub-node of "Cartwall", so each one is deleted by its own ID).
  std::vector<std::string> ids;
  // The IDs are gathered first and deleted in a second loop, because deleting here would change
  // the node list while it is being walked by index.
  for (int32_t i = 0; i < devices->GetNodeCount(); ++i) {
    const TDeviceConfigNodeInfo node = devices->GetNode(i);
    // rfind with start 0 can match only at the beginning, which makes this a prefix test:
    // "Cartwall", "Cartwall_PFL" and "Cartwall2_PFL" all pass, but an ID with the word further in
    // does not.
    if (node.DeviceType == adtPlayback && node.ID.rfind("Cartwall", 0) == 0) ids.push_back(node.ID);
  }
  for (const std::string& id : ids) devices->DeleteNodesByPrefix(adtPlayback, id);
  // These two general nodes are added ahead of the players' nodes, which name them in their third
  // argument.
  devices->AddNode(adtPlayback, "Cartwall", "Default", cartwall + "\\" + playback, IPlaybackDevice::IID, true);
  devices->AddNode(adtPlayback, "Cartwall_PFL", "Default", cartwall + "\\" + pfl, IPlaybackDevice::IID, true);
  // IDs count from 0 but captions from 1: a 3 by 1 cartwall gets "Cartwall0" to "Cartwall2", shown
  // as "Player 1" to "Player 3". The IDs must keep the "Cartwall" prefix, or the next rebuild
  // would not find them to delete.
  for (int32_t i = 0; i < players; ++i) {
    const std::string id = "Cartwall" + std::to_string(i);
    const std::string path = cartwall + "\\" + FormatMessageText("Player %s", {std::to_string(i + 1)}) + "\\";
    devices->AddNode(adtPlayback, id, "Cartwall", path + playback, IPlaybackDevice::IID, true);
    devices->AddNode(adtPlayback, id + "_PFL", "Cartwall_PFL", path + pfl, IPlaybackDevice::IID, true);
  }
}

void TCartwallGeneralConfigPageForm::SelectDefaultSet() {
  // The dialog starts from the path now in the edit. Qt separates filters with ";;", so the "|" of
  // the translated text is turned into that and only the first section is kept, which is "Cart Set
  // (*.qxc)" when the text is untranslated.
  const QString file = QFileDialog::getOpenFileName(
      this, PageTr("Load cart set"), edCartwallDefaultSet->text(),
      QString(ProductName) + " " + PageTr("Cart Set (*.qxc)|*.qxc").replace("|", ";;").section(";;", 0, 0) + " (*.qxc)");
  // A cancelled dialog returns an empty name, and the current entry then stays as it is.
  if (!file.isEmpty()) edCartwallDefaultSet->setText(file);
}

void TCartwallGeneralConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  config->WriteOnOff(MainConfigCategory, "Cartwall", "Enabled", cbCartWallEnabled->isChecked());
  config->WriteInteger(MainConfigCategory, "Cartwall", "PlayerCountX", edCartwallPlayerCountX->value());
  config->WriteInteger(MainConfigCategory, "Cartwall", "PlayerCountY", edCartwallPlayerCountY->value());
  config->WriteInteger(MainConfigCategory, "Cartwall", "EOFWarning", edCartwallEOFWarning->value());
  config->WriteInteger(MainConfigCategory, "Cartwall", "FadeDuration", edCartwallFadeDuration->value());
  config->WriteString(MainConfigCategory, "Cartwall", "DefaultSet", edCartwallDefaultSet->text().toStdString());
  // currentIndex is -1 when no entry is chosen; max turns that into 0, so the first enum member is
  // stored and no value outside the enum is cast.
  config->WriteString("gui", "Cartwall", "DisplayMode",
                      TEnum<TPlayerDisplayMode>::ToKey(
                          static_cast<TPlayerDisplayMode>(std::max(0, cbCartwallDisplayMode->currentIndex()))));
  config->WriteString("gui", "Cartwall", "ClickCommand",
                      TEnum<TPlayerCommand>::ToKey(
                          static_cast<TPlayerCommand>(std::max(0, cbCartwallClickCommand->currentIndex()))));
  config->WriteString("gui", "Cartwall", "TimeFormatRemain", cbCartwallTimeFormatRemain->currentText().toStdString());
  config->WriteString("gui", "Cartwall", "TimeFormatElapsed",
                      cbCartwallTimeFormatElapsed->currentText().toStdString());
  config->WriteString("gui", "Cartwall", "TimeFormatRamp", cbCartwallTimeFormatRamp->currentText().toStdString());
}

// ---- Options -------------------------------------------------------------------

TCartwallOptionsConfigPageForm::TCartwallOptionsConfigPageForm(QWidget* iOwner,
                                                               const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  pcOptions = new QTabWidget(pnlMain);
  // Adds one list for each table entry, in table order, so fLists[i] belongs to CartwallSetTabs[i]
  // in the two methods below.
  for (const TCartwallSetTab& tab : CartwallSetTabs) {
    auto* list = new QListWidget(pcOptions);
    pcOptions->addTab(list, tab.Caption);
    fLists.push_back(list);
  }
  layout->addWidget(pcOptions);
}

std::string TCartwallOptionsConfigPageForm::GetPath() {
  return (PageTr("Cartwall") + "\\" + PageTr("Options")).toStdString();
}

void TCartwallOptionsConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (size_t i = 0; i < fLists.size(); ++i) {
    const TCartwallSetTab& tab = CartwallSetTabs[i];
    // A null category in the table stands for the main category and is replaced here;
    // SavePermanently makes the same replacement, so both use the same place.
    const uint32_t value = detail::EnumBitsFromConfig(tab.Type(), config, tab.Category ? tab.Category : MainConfigCategory,
                                                      "Cartwall", tab.Default, tab.Prefix, tab.Postfix, tab.Filter);
    detail::CheckListFromBits(fLists[i], tab.Type(), value, tab.Filter);
  }
}

void TCartwallOptionsConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (size_t i = 0; i < fLists.size(); ++i) {
    const TCartwallSetTab& tab = CartwallSetTabs[i];
    // The check marks are first gathered into bits, then written with the prefix, postfix and
    // filter used for loading, so FormCreate finds the values again.
    detail::EnumBitsToConfig(tab.Type(), config, tab.Category ? tab.Category : MainConfigCategory, "Cartwall",
                             detail::CheckListToBits(fLists[i], tab.Type(), tab.Filter), tab.Prefix, tab.Postfix,
                             tab.Filter);
  }
}

// ---- Window --------------------------------------------------------------------

TCartwallWindowConfigPageForm::TCartwallWindowConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* type = new QGroupBox("Cartwall Window Type", pnlMain);
  auto* typeLayout = new QVBoxLayout(type);
  // The two buttons share a parent, so Qt keeps them exclusive: checking one unchecks the other,
  // and saving needs to look at rbOwnWindow only.
  rbEmbedded = new QRadioButton("embedded in main window", type);
  rbOwnWindow = new QRadioButton("separate Cartwall window", type);
  typeLayout->addWidget(rbEmbedded);
  typeLayout->addWidget(rbOwnWindow);
  layout->addWidget(type);
  auto* embedded = new QGroupBox("Embedded Cartwall Options", pnlMain);
  auto* embeddedLayout = new QVBoxLayout(embedded);
  clbEmbeddedOptions = new QListWidget(embedded);
  embeddedLayout->addWidget(clbEmbeddedOptions);
  layout->addWidget(embedded);
  auto* window = new QGroupBox("Cartwall Window Options", pnlMain);
  auto* windowLayout = new QFormLayout(window);
  clbWindowOptions = new QListWidget(window);
  windowLayout->addRow(clbWindowOptions);
  cbCartwallMonitor = new QComboBox(window);
  windowLayout->addRow("Window position:", cbCartwallMonitor);
  layout->addWidget(window);
}

std::string TCartwallWindowConfigPageForm::GetPath() {
  return (PageTr("Cartwall") + "\\" + PageTr("Window")).toStdString();
}

void TCartwallWindowConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // Must come before the stored monitor is selected below, because that index is limited by the
  // number of entries. std::clamp also requires the box to hold at least one entry by then.
  FillMonitorBox(cbCartwallMonitor);
  TRef<IConfiguration> config = fInstance->GetConfig();
  TGUIEnumSet<TCartwallEmbeddedOptions>::ToCheckListBox(
      clbEmbeddedOptions, TEnumSet<TCartwallEmbeddedOptions>::FromConfig(
                              config, "gui", "Cartwall", TCartwallEmbeddedOptions::FromBits(DefaultCartwallEmbeddedOptionBits)));
  TGUIEnumSet<TCartwallWindowOptions>::ToCheckListBox(
      clbWindowOptions, TEnumSet<TCartwallWindowOptions>::FromConfig(
                            config, "gui", "Cartwall", TCartwallWindowOptions::FromBits(DefaultCartwallWindowOptionBits)));
  const bool own = config->ReadOnOff("gui", "Cartwall", "OwnWindow", false);
  (own ? rbOwnWindow : rbEmbedded)->setChecked(true);
  // The stored index may come from a time with more monitors. A stored 2 with only two entries in
  // the box selects index 1, and the next SavePermanently then stores that 1.
  const int monitor = config->ReadInteger("gui", "Cartwall", "Monitor", 0);
  cbCartwallMonitor->setCurrentIndex(std::clamp(monitor, 0, cbCartwallMonitor->count() - 1));
}

void TCartwallWindowConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  TEnumSet<TCartwallEmbeddedOptions>::ToConfig(config, "gui", "Cartwall",
                                               TGUIEnumSet<TCartwallEmbeddedOptions>::FromCheckListBox(clbEmbeddedOptions));
  TEnumSet<TCartwallWindowOptions>::ToConfig(config, "gui", "Cartwall",
                                             TGUIEnumSet<TCartwallWindowOptions>::FromCheckListBox(clbWindowOptions));
  config->WriteOnOff("gui", "Cartwall", "OwnWindow", rbOwnWindow->isChecked());
  config->WriteInteger("gui", "Cartwall", "Monitor", cbCartwallMonitor->currentIndex());
}

// ---- Favorites ------------------------------------------------------------------

TCartwallFavoritesConfigPageForm::TCartwallFavoritesConfigPageForm(QWidget* iOwner,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* group = new QGroupBox("Favorite Cart Sets", pnlMain);
  auto* inner = new QHBoxLayout(group);
  // The list gets the page as well as its parent widget, because it writes DragIndex and calls
  // DropOn there.
  lbFavorites = new TFavoritesListBox(group, this);
  inner->addWidget(lbFavorites);
  auto* buttons = new QVBoxLayout();
  btnAddSet = new QPushButton("Add set...", group);
  btnAddFolder = new QPushButton("Add folder...", group);
  btnRemove = new QPushButton("Remove", group);
  buttons->addWidget(btnAddSet);
  buttons->addWidget(btnAddFolder);
  buttons->addWidget(btnRemove);
  buttons->addStretch(1);
  inner->addLayout(buttons);
  layout->addWidget(group);
  // Sets and folders go into the same list as plain paths, at its end, without a check for entries
  // already present. A cancelled dialog gives an empty path and adds nothing.
  QObject::connect(btnAddSet, &QPushButton::clicked, [this] {
    const QString file = QFileDialog::getOpenFileName(this, PageTr("Load cart set"), {},
                                                      QString(ProductName) + " " + PageTr("Cart Set") + " (*.qxc)");
    if (!file.isEmpty()) lbFavorites->addItem(file);
  });
  QObject::connect(btnAddFolder, &QPushButton::clicked, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, PageTr("Add folder"));
    if (!folder.isEmpty()) lbFavorites->addItem(folder);
  });
  QObject::connect(btnRemove, &QPushButton::clicked, [this] { RemoveSelected(); });
}

std::string TCartwallFavoritesConfigPageForm::GetPath() {
  return (PageTr("Cartwall") + "\\" + PageTr("Favorites")).toStdString();
}

void TCartwallFavoritesConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TRef<IConfiguration> config = fInstance->GetConfig();
  // Items are numbered from 0 without gaps, and the first missing or empty one ends the list: with
  // Item0, Item1 and Item3 stored, only the first two are loaded.
  for (int i = 0;; ++i) {
    const std::string value = config->ReadString("gui", "Cartwall Favorites", "Item" + std::to_string(i), "");
    if (value.empty()) break;
    lbFavorites->addItem(QString::fromStdString(value));
  }
}

void TCartwallFavoritesConfigPageForm::RemoveSelected() {
  // Runs from the last row to the first because takeItem moves the later rows up. Going forwards
  // with rows 1 and 2 selected, removing 1 would put the other at row 1 and the loop would step
  // past it. takeItem also hands over ownership of the item, hence the delete.
  for (int i = lbFavorites->count() - 1; i >= 0; --i)
    if (lbFavorites->item(i)->isSelected()) delete lbFavorites->takeItem(i);
}

// Swaps the texts of the pressed row and the target row while the items stay in place: dragging
// row 0 of A, B, C onto row 2 gives C, B, A. Only the pressed row takes part, even if several are
// selected.
void TCartwallFavoritesConfigPageForm::DropOn(int iTarget) {
  const int count = lbFavorites->count();
  // Turns down a press or drop on empty space, which arrives as -1, a drop on the row where the
  // drag began, and a DragIndex beyond the end, which can remain after rows were removed.
  if (iTarget < 0 || iTarget >= count || DragIndex < 0 || DragIndex >= count || iTarget == DragIndex) return;
  const QString dragged = lbFavorites->item(DragIndex)->text();
  lbFavorites->item(DragIndex)->setText(lbFavorites->item(iTarget)->text());
  lbFavorites->item(iTarget)->setText(dragged);
  lbFavorites->clearSelection();
  lbFavorites->setCurrentRow(iTarget);
  // The dragged text now stands in the target row, so the index follows it.
  DragIndex = iTarget;
}

void TCartwallFavoritesConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // Clears the old items first. After a cut from five entries to three, Item3 and Item4 would
  // otherwise remain, and the next FormCreate would load them again.
  config->EraseSection("gui", "Cartwall Favorites");
  for (int i = 0; i < lbFavorites->count(); ++i)
    config->WriteString("gui", "Cartwall Favorites", "Item" + std::to_string(i),
                        lbFavorites->item(i)->text().toStdString());
}

// A page class added to this group needs its own line here to be registered along with the others.
void RegisterProgramCartwallPages(const TRef<IFactory>& iFactory) {
  RegisterConfigPage<TCartwallGeneralConfigPageForm>(iFactory, false);
  RegisterConfigPage<TCartwallOptionsConfigPageForm>(iFactory, false);
  RegisterConfigPage<TCartwallWindowConfigPageForm>(iFactory, false);
  RegisterConfigPage<TCartwallFavoritesConfigPageForm>(iFactory, false);
}

}  // namespace tessaron
