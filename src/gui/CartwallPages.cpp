/*
 * Builds the cartwall settings page, loads it from the configuration, writes it back, and keeps
 * the playback device nodes in step with the grid size during editing. The constructor makes and
 * connects the controls; FormCreate then fills the combo boxes, loads the values and sets fLoaded,
 * before which the change handlers do nothing. From then on a change of either count or of the
 * enable box runs UpdateCartPlayerNodes, which informs the engine and rebuilds the nodes.
 * SavePermanently writes configuration values only and, like FormCreate, relies on combo indexes
 * being enum values.
 */
#include "gui/CartwallPages.h"

#include <QCheckBox>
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

#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/ProgramPageRegistration.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/GUITypes.h"
#include "interfaces/InstanceData.h"

namespace tessaron {
namespace {

QString CartTr(std::string_view iText) { return QString::fromStdString(Translate(iText)); }

// The range also limits what is loaded, because setValue clamps: a stored player count of 0 shows
// as 1, and the next save writes 1.
QSpinBox* NewCartSpin(QWidget* iParent, int iMin, int iMax, int iStep) {
  auto* box = new QSpinBox(iParent);
  box->setRange(iMin, iMax);
  box->setSingleStep(iStep);
  return box;
}

const char* const CartTimeFormatPresets[] = {"hh:n!n:ss", "hh:n!n:ss.u", "hh:n!n:ss.zzz",
                                             "hh:nn:ss",  "nn:s!s",      "nn:s!s.u"};

// The box is editable because a format need not be one of the presets: "nn:ss" and "ss", which
// FormCreate falls back to, are not among them.
QComboBox* NewTimeFormatBox(QWidget* iParent) {
  auto* box = new QComboBox(iParent);
  box->setEditable(true);
  for (const char* preset : CartTimeFormatPresets) box->addItem(preset);
  return box;
}

}  // namespace

TCartwallGeneralConfigPageForm::TCartwallGeneralConfigPageForm(QWidget* iOwner,
                                                               const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  // The widgets belong to their Qt parents, so the member pointers own nothing. The two row
  // layouts below start without a parent and are taken over by addRow.
  auto* layout = new QVBoxLayout(pnlMain);
  cbCartWallEnabled = new QCheckBox("Enable Cartwall", pnlMain);
  layout->addWidget(cbCartWallEnabled);

  auto* settings = new QGroupBox("Settings", pnlMain);
  auto* form = new QFormLayout(settings);
  auto* counts = new QHBoxLayout();
  edCartwallPlayerCountX = NewCartSpin(settings, 1, 100, 1);
  edCartwallPlayerCountY = NewCartSpin(settings, 1, 100, 1);
  counts->addWidget(edCartwallPlayerCountX);
  counts->addWidget(new QLabel("(across) by", settings));
  counts->addWidget(edCartwallPlayerCountY);
  counts->addWidget(new QLabel("(down)", settings));
  form->addRow("Player count:", counts);
  edCartwallEOFWarning = NewCartSpin(settings, 0, 1000, 1);
  form->addRow("EOF warning:", edCartwallEOFWarning);
  edCartwallFadeDuration = NewCartSpin(settings, 0, 20000, 100);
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
  cbCartwallTimeFormatRemain = NewTimeFormatBox(formats);
  cbCartwallTimeFormatElapsed = NewTimeFormatBox(formats);
  cbCartwallTimeFormatRamp = NewTimeFormatBox(formats);
  formatForm->addRow("Remaining time:", cbCartwallTimeFormatRemain);
  formatForm->addRow("Elapsed time:", cbCartwallTimeFormatElapsed);
  formatForm->addRow("Ramp:", cbCartwallTimeFormatRamp);
  layout->addWidget(formats);
  layout->addStretch(1);

  // Loading changes the same controls. Without the fLoaded test the nodes would be rebuilt in the
  // middle of it, for instance with the stored width and a height not loaded yet.
  auto update = [this] {
    if (fLoaded) UpdateCartPlayerNodes();
  };
  QObject::connect(edCartwallPlayerCountX, &QSpinBox::valueChanged, update);
  QObject::connect(edCartwallPlayerCountY, &QSpinBox::valueChanged, update);
  QObject::connect(cbCartWallEnabled, &QCheckBox::toggled, update);
  QObject::connect(btnCartwallDefaultSet, &QToolButton::clicked, [this] { SelectDefaultSet(); });
}

std::string TCartwallGeneralConfigPageForm::GetPath() {
  return (CartTr("Cartwall") + "\\" + CartTr("General")).toStdString();
}

void TCartwallGeneralConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // Entries go in from 0 to Count - 1, so a combo's index is the enum's value and loading and
  // saving need no lookup table. They must be there before setCurrentIndex below can select one.
  for (int i = 0; i < static_cast<int>(TEnumTraits<TPlayerDisplayMode>::Count); ++i)
    cbCartwallDisplayMode->addItem(
        QString::fromStdString(TEnum<TPlayerDisplayMode>::ToCaption(static_cast<TPlayerDisplayMode>(i))));
  for (int i = 0; i < static_cast<int>(TEnumTraits<TPlayerCommand>::Count); ++i)
    cbCartwallClickCommand->addItem(
        QString::fromStdString(PlayerCommandToCaption(static_cast<TPlayerCommand>(i))));

  TRef<IConfiguration> config = fInstance->GetConfig();
  // With nothing stored the page shows an enabled cartwall of 3 by 1 players. The grid, timing and
  // default set use MainConfigCategory, while the display mode, click command and time formats use
  // "gui"; SavePermanently keeps the same split.
  cbCartWallEnabled->setChecked(config->ReadOnOff(MainConfigCategory, "Cartwall", "Enabled", true));
  edCartwallPlayerCountX->setValue(config->ReadInteger(MainConfigCategory, "Cartwall", "PlayerCountX", 3));
  edCartwallPlayerCountY->setValue(config->ReadInteger(MainConfigCategory, "Cartwall", "PlayerCountY", 1));
  edCartwallEOFWarning->setValue(config->ReadInteger(MainConfigCategory, "Cartwall", "EOFWarning", 10));
  edCartwallFadeDuration->setValue(config->ReadInteger(MainConfigCategory, "Cartwall", "FadeDuration", 0));
  edCartwallDefaultSet->setText(
      QString::fromStdString(config->ReadString(MainConfigCategory, "Cartwall", "DefaultSet", "")));
  // An empty or unknown key selects dmRemain; the click command falls back to pcNone in the same
  // way.
  cbCartwallDisplayMode->setCurrentIndex(TEnum<TPlayerDisplayMode>::FromKey(
      config->ReadString("gui", "Cartwall", "DisplayMode", ""), dmRemain));
  cbCartwallClickCommand->setCurrentIndex(
      TEnum<TPlayerCommand>::FromKey(config->ReadString("gui", "Cartwall", "ClickCommand", ""), pcNone));
  // setEditText shows the stored format whether or not it matches a preset, and adds no entry to
  // the list.
  cbCartwallTimeFormatRemain->setEditText(
      QString::fromStdString(config->ReadString("gui", "Cartwall", "TimeFormatRemain", "nn:ss")));
  cbCartwallTimeFormatElapsed->setEditText(
      QString::fromStdString(config->ReadString("gui", "Cartwall", "TimeFormatElapsed", "nn:ss")));
  cbCartwallTimeFormatRamp->setEditText(
      QString::fromStdString(config->ReadString("gui", "Cartwall", "TimeFormatRamp", "ss")));
  // Set once all controls hold their values. The call after it does the single rebuild that the
  // held-back handlers left out, so opening the page already renews the nodes without any edit.
  fLoaded = true;
  UpdateCartPlayerNodes();
}

// Deletes and adds all nodes instead of comparing old and new. A grid of 4 by 2 gives 8 players
// and 18 nodes: "Cartwall", "Cartwall_PFL", and "Cartwall0" to "Cartwall7", each with its "_PFL"
// partner.
void TCartwallGeneralConfigPageForm::UpdateCartPlayerNodes() {
  // The spin boxes stop at 100, so the product is at most 10000. The enable box only turns the
  // engine's count to 0; the nodes are made for the whole grid either way.
  const int32_t players = edCartwallPlayerCountX->value() * edCartwallPlayerCountY->value();
  if (TRef<IEngineInfo> info = fInstance->GetEngineInfo())
    info->SetCartPlayerCount(cbCartWallEnabled->isChecked() ? players : 0);
  TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig();
  // The engine has its count by now; without a device configuration only the nodes are left out.
  if (!devices) return;
  const std::string cartwall = Translate("Cartwall");
  const std::string playback = Translate("Playback");
  const std::string pfl = Translate("PFL");
  TUpdateScope update(*devices);
  // Every playback node of the cartwall, the players' too ("Cartwall0"
  // is no sub-node of "Cartwall", so each one is deleted by its own ID).
  std::vector<std::string> ids;
  // The IDs are collected first and deleted afterwards, since deleting inside this loop would
  // change the count and the indexes it runs over.
  for (int32_t i = 0; i < devices->GetNodeCount(); ++i) {
    const TDeviceConfigNodeInfo node = devices->GetNode(i);
    // rfind with position 0 can match only at the start, which makes it a prefix test:
    // "Cartwall_PFL" and "Cartwall12" pass, "MyCartwall" does not.
    if (node.DeviceType == adtPlayback && node.ID.rfind("Cartwall", 0) == 0) ids.push_back(node.ID);
  }
  for (const std::string& id : ids) devices->DeleteNodesByPrefix(adtPlayback, id);
  // The player nodes below name these two by ID, so a renamed ID has to change there as well.
  devices->AddNode(adtPlayback, "Cartwall", "Default", cartwall + "\\" + playback, IPlaybackDevice::IID, true);
  devices->AddNode(adtPlayback, "Cartwall_PFL", "Default", cartwall + "\\" + pfl, IPlaybackDevice::IID, true);
  for (int32_t i = 0; i < players; ++i) {
    // IDs count from 0 and captions from 1: "Cartwall0" is shown as "Player 1".
    const std::string id = "Cartwall" + std::to_string(i);
    const std::string path = cartwall + "\\" + FormatMessageText("Player %s", {std::to_string(i + 1)}) + "\\";
    devices->AddNode(adtPlayback, id, "Cartwall", path + playback, IPlaybackDevice::IID, true);
    devices->AddNode(adtPlayback, id + "_PFL", "Cartwall_PFL", path + pfl, IPlaybackDevice::IID, true);
  }
}

void TCartwallGeneralConfigPageForm::SelectDefaultSet() {
  // The translated filter text has its description before the bar and its pattern after it; only
  // the description is kept and the pattern is appended.
  const QString file = QFileDialog::getOpenFileName(
      this, CartTr("Load cart set"), edCartwallDefaultSet->text(),
      "Vantor PELLADO " + CartTr("Cart Set (*.qxc)|*.qxc").replace("|", ";;").section(";;", 0, 0) + " (*.qxc)");
  // A cancelled dialog returns an empty name and leaves the field alone. A chosen file goes into
  // the field only, and is stored by SavePermanently.
  if (!file.isEmpty()) edCartwallDefaultSet->setText(file);
}

// Category, section and key of each value must match those in FormCreate, or a saved setting is
// not found at the next load.
void TCartwallGeneralConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  config->WriteOnOff(MainConfigCategory, "Cartwall", "Enabled", cbCartWallEnabled->isChecked());
  config->WriteInteger(MainConfigCategory, "Cartwall", "PlayerCountX", edCartwallPlayerCountX->value());
  config->WriteInteger(MainConfigCategory, "Cartwall", "PlayerCountY", edCartwallPlayerCountY->value());
  config->WriteInteger(MainConfigCategory, "Cartwall", "EOFWarning", edCartwallEOFWarning->value());
  config->WriteInteger(MainConfigCategory, "Cartwall", "FadeDuration", edCartwallFadeDuration->value());
  config->WriteString(MainConfigCategory, "Cartwall", "DefaultSet", edCartwallDefaultSet->text().toStdString());
  // A combo without a selection has index -1; max turns that into 0, so the cast yields the first
  // enum value. The click command is treated alike.
  config->WriteString("gui", "Cartwall", "DisplayMode",
                      TEnum<TPlayerDisplayMode>::ToKey(
                          static_cast<TPlayerDisplayMode>(std::max(0, cbCartwallDisplayMode->currentIndex()))));
  config->WriteString("gui", "Cartwall", "ClickCommand",
                      TEnum<TPlayerCommand>::ToKey(
                          static_cast<TPlayerCommand>(std::max(0, cbCartwallClickCommand->currentIndex()))));
  // currentText is whatever was typed or picked; the format is stored without a check.
  config->WriteString("gui", "Cartwall", "TimeFormatRemain", cbCartwallTimeFormatRemain->currentText().toStdString());
  config->WriteString("gui", "Cartwall", "TimeFormatElapsed",
                      cbCartwallTimeFormatElapsed->currentText().toStdString());
  config->WriteString("gui", "Cartwall", "TimeFormatRamp", cbCartwallTimeFormatRamp->currentText().toStdString());
}

void RegisterProgramCartwallPages(const TRef<IFactory>& iFactory) {
  RegisterConfigPage<TCartwallGeneralConfigPageForm>(iFactory, false);
}

}  // namespace tessaron
