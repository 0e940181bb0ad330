/*
 * Implements four configuration pages that edit settings of the user interface. Each constructor
 * only builds the widgets, FormCreate then fills them from the configuration, and SavePermanently
 * writes the widgets' contents back. The widgets are the only place where edits are held in
 * between. Loading and saving must name the same category, section and key, as nothing else ties
 * the two together. RegisterProgramGUIPages makes the pages known to the factory.
 */
#include "configutility/GUIPages.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "configutility/PageHelpers.h"
#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "browsers/Browser.h"
#include "editors/CueEditor.h"
#include "gui/GUIEnumSet.h"
#include "configutility/ProgramPageRegistration.h"
#include "interfaces/Configuration.h"
#include "interfaces/GUITypes.h"
#include "interfaces/InstanceData.h"

namespace tessaron {
namespace {

}  // namespace

// Sets up empty controls; the limits set here also apply to the values that FormCreate loads
// later.
TGUIConfigPageForm::TGUIConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* settings = new QGroupBox("Settings", pnlMain);
  auto* form = new QFormLayout(settings);
  cbMonitor = new QComboBox(settings);
  form->addRow("Window position:", cbMonitor);
  cbLocale = new QComboBox(settings);
  // Editable, so a language code that is not in the list can be typed, and a stored one can be
  // shown.
  cbLocale->setEditable(true);
  form->addRow("Show GUI in language:", cbLocale);
  edProgressBarUpdateInterval = new QSpinBox(settings);
  // The spin box forces loaded values into this range: a stored 0 shows as 1 and is written back
  // as 1 on saving.
  edProgressBarUpdateInterval->setRange(1, 32000);
  edProgressBarUpdateInterval->setSuffix(" ms");
  form->addRow("Global progress bar update interval:", edProgressBarUpdateInterval);
  edClockFormat = new QLineEdit(settings);
  form->addRow("Clock time format:", edClockFormat);
  layout->addWidget(settings);
  auto* options = new QGroupBox("Options", pnlMain);
  auto* optionsLayout = new QVBoxLayout(options);
  clbMainFormOptions = new QListWidget(options);
  optionsLayout->addWidget(clbMainFormOptions);
  layout->addWidget(options);
}

// The backslash separates the levels of the path. The pages here share the same first level, so
// its text must stay the same in all four.
std::string TGUIConfigPageForm::GetPath() { return (PageTr("GUI") + "\\" + PageTr("General")).toStdString(); }

void TGUIConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // The box has to be filled before the stored index is applied, since the limit below comes from
  // its count.
  FillMonitorBox(cbMonitor);
  // The program ships its texts in English only; translations would add
  // their language codes here.
  cbLocale->addItem("en");
  TRef<IConfiguration> config = fInstance->GetConfig();
  // A monitor may have gone since the last save: with two entries a stored 5 becomes 1. std::clamp
  // needs an upper bound of at least 0, so the box must hold at least one entry.
  cbMonitor->setCurrentIndex(std::clamp(config->ReadInteger("gui", "MainWindow", "Monitor", 0), 0, cbMonitor->count() - 1));
  // Adding the first item has already selected "en". Setting the text even when it is empty keeps
  // an unset locale from being shown, and later saved, as "en".
  cbLocale->setEditText(QString::fromStdString(config->ReadString("gui", "General", "Locale", "")));
  edProgressBarUpdateInterval->setValue(config->ReadInteger("gui", "ProgressBar", "UpdateInterval", 100));
  edClockFormat->setText(QString::fromStdString(config->ReadString("gui", "General", "ClockFormat", "tt")));
  // The default bits are handed over as the set to use where the configuration has none.
  TGUIEnumSet<TMainFormOptions>::ToCheckListBox(
      clbMainFormOptions, TEnumSet<TMainFormOptions>::FromConfig(config, "gui", "MainWindow",
                                                                 TMainFormOptions::FromBits(DefaultMainFormOptionBits)));
}

// The monitor is stored as its position in the box, so it depends on the order in which
// FillMonitorBox adds the entries. The locale is stored as the visible text, whether it was typed
// or picked.
void TGUIConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  config->WriteInteger("gui", "MainWindow", "Monitor", cbMonitor->currentIndex());
  config->WriteString("gui", "General", "Locale", cbLocale->currentText().toStdString());
  config->WriteInteger("gui", "ProgressBar", "UpdateInterval", edProgressBarUpdateInterval->value());
  config->WriteString("gui", "General", "ClockFormat", edClockFormat->text().toStdString());
  TEnumSet<TMainFormOptions>::ToConfig(config, "gui", "MainWindow",
                                       TGUIEnumSet<TMainFormOptions>::FromCheckListBox(clbMainFormOptions));
}

TGlobalProgressBarConfigPageForm::TGlobalProgressBarConfigPageForm(QWidget* iOwner,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* group = new QGroupBox("Global Progress Bar", pnlMain);
  auto* inner = new QVBoxLayout(group);
  clbProgressBarOptions = new QListWidget(group);
  inner->addWidget(clbProgressBarOptions);
  layout->addWidget(group);
}

std::string TGlobalProgressBarConfigPageForm::GetPath() {
  return (PageTr("GUI") + "\\" + PageTr("Progress Bar")).toStdString();
}

// These options share the section "ProgressBar" with the update interval of the general page.
void TGlobalProgressBarConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TGUIEnumSet<TProgressBarOptions>::ToCheckListBox(
      clbProgressBarOptions,
      TEnumSet<TProgressBarOptions>::FromConfig(fInstance->GetConfig(), "gui", "ProgressBar",
                                                TProgressBarOptions::FromBits(DefaultGlobalProgressBarOptionBits)));
}

void TGlobalProgressBarConfigPageForm::SavePermanently() {
  // Only the options are written. Erasing the whole section first, as is done for the quick
  // folders, would also drop the update interval.
  TEnumSet<TProgressBarOptions>::ToConfig(fInstance->GetConfig(), "gui", "ProgressBar",
                                          TGUIEnumSet<TProgressBarOptions>::FromCheckListBox(clbProgressBarOptions));
}

// The two button handlers change only the list; the configuration is untouched until
// SavePermanently.
TBrowserConfigPageForm::TBrowserConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* options = new QGroupBox("Browser Options", pnlMain);
  auto* optionsLayout = new QVBoxLayout(options);
  clbBrowserOptions = new QListWidget(options);
  optionsLayout->addWidget(clbBrowserOptions);
  layout->addWidget(options);
  auto* extensions = new QGroupBox("Additional File Extensions", pnlMain);
  auto* extensionsLayout = new QVBoxLayout(extensions);
  edExtraFileExtensions = new QLineEdit(extensions);
  extensionsLayout->addWidget(edExtraFileExtensions);
  layout->addWidget(extensions);
  auto* folders = new QGroupBox("Quick Folders", pnlMain);
  auto* foldersLayout = new QHBoxLayout(folders);
  lbHotDirs = new QListWidget(folders);
  // Allows several folders to be selected, which RemoveSelected then takes out in one go.
  lbHotDirs->setSelectionMode(QAbstractItemView::ExtendedSelection);
  foldersLayout->addWidget(lbHotDirs);
  auto* buttons = new QVBoxLayout();
  btnAddHotDir = new QPushButton("Add...", folders);
  btnRemoveHotDir = new QPushButton("Remove", folders);
  buttons->addWidget(btnAddHotDir);
  buttons->addWidget(btnRemoveHotDir);
  buttons->addStretch(1);
  foldersLayout->addLayout(buttons);
  layout->addWidget(folders);
  QObject::connect(btnAddHotDir, &QPushButton::clicked, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, PageTr("Add folder"));
    // The dialog returns an empty string when it is cancelled. An empty entry would also end the
    // list early at the next load.
    if (!folder.isEmpty()) lbHotDirs->addItem(folder);
  });
  QObject::connect(btnRemoveHotDir, &QPushButton::clicked, [this] { RemoveSelected(); });
}

std::string TBrowserConfigPageForm::GetPath() { return (PageTr("GUI") + "\\" + PageTr("Browser")).toStdString(); }

void TBrowserConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TRef<IConfiguration> config = fInstance->GetConfig();
  TGUIEnumSet<TBrowserOptions>::ToCheckListBox(
      clbBrowserOptions, TEnumSet<TBrowserOptions>::FromConfig(config, "gui", "Browser", DefaultBrowserOptions));
  // Unlike the rest of the page, this value belongs to the main category and not to "gui";
  // SavePermanently has to write it to the same place.
  edExtraFileExtensions->setText(
      QString::fromStdString(config->ReadString(MainConfigCategory, "Options", "ExtraFileExtensions", "")));
  // The number of folders is not stored. Reading stops at the first empty item, so with Item0,
  // Item1 and Item3 present only two folders are loaded.
  for (int i = 0;; ++i) {
    const std::string value = config->ReadString("gui", "HotDirs", "Item" + std::to_string(i), "");
    if (value.empty()) break;
    lbHotDirs->addItem(QString::fromStdString(value));
  }
}

void TBrowserConfigPageForm::RemoveSelected() {
  // Goes from the last row to the first because taking a row moves the later ones up. With rows 1
  // and 2 selected, a forward loop would take row 1 and then step over the old row 2. takeItem
  // hands over ownership, hence the delete.
  for (int i = lbHotDirs->count() - 1; i >= 0; --i)
    if (lbHotDirs->item(i)->isSelected()) delete lbHotDirs->takeItem(i);
}

void TBrowserConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  TEnumSet<TBrowserOptions>::ToConfig(config, "gui", "Browser",
                                      TGUIEnumSet<TBrowserOptions>::FromCheckListBox(clbBrowserOptions));
  config->WriteString(MainConfigCategory, "Options", "ExtraFileExtensions", edExtraFileExtensions->text().toStdString());
  // Removed folders disappear from the store.
  config->EraseSection("gui", "HotDirs");
  // Numbers the rows from 0 without gaps, as loading requires. The section was emptied first:
  // after going from three folders to two, an old Item2 would otherwise be loaded again.
  for (int i = 0; i < lbHotDirs->count(); ++i)
    config->WriteString("gui", "HotDirs", "Item" + std::to_string(i), lbHotDirs->item(i)->text().toStdString());
}

// Each tab is a check list of its own; FormCreate supplies the rows.
TCueEditorConfigPageForm::TCueEditorConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* tabs = new QTabWidget(pnlMain);
  clbFavoriteMarkers = new QListWidget(tabs);
  clbOptions = new QListWidget(tabs);
  clbWaveform = new QListWidget(tabs);
  tabs->addTab(clbFavoriteMarkers, "Favorite Markers");
  tabs->addTab(clbOptions, "Options");
  tabs->addTab(clbWaveform, "Waveform");
  layout->addWidget(tabs);
}

std::string TCueEditorConfigPageForm::GetPath() {
  return (PageTr("GUI") + "\\" + PageTr("Cue Editor")).toStdString();
}

void TCueEditorConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TRef<IConfiguration> config = fInstance->GetConfig();
  // The favorite markers are kept as one string, converted by a pair of functions, while the other
  // two lists use the option set helpers. With nothing stored no marker is checked.
  TGUIEnumSet<TCuePositionTypes>::ToCheckListBox(
      clbFavoriteMarkers,
      StringToCuePositionTypes(config->ReadString("gui", "CueEditor", "FavoriteMarkers", ""), TCuePositionTypes()));
  TGUIEnumSet<TCueEditorOptions>::ToCheckListBox(
      clbOptions, TEnumSet<TCueEditorOptions>::FromConfig(config, "gui", "CueEditor", TCueEditorOptions()));
  // Restricts the waveform options to those meant for the cue editor. The same filter goes to the
  // configuration and to the list, so that both deal with the same options.
  const auto filter = TWaveformOptions::FromBits(CueEditorWaveformOptionFilterBits);
  TGUIEnumSet<TWaveformOptions>::ToCheckListBoxFiltered(
      clbWaveform,
      TEnumSet<TWaveformOptions>::FromConfigFiltered(config, "gui", "CueEditor",
                                                     TWaveformOptions::FromBits(DefaultCueEditorWaveformOptionBits),
                                                     "Waveform", "", filter),
      filter);
}

void TCueEditorConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // The counterpart of StringToCuePositionTypes in FormCreate; both conversions have to understand
  // the same text.
  config->WriteString("gui", "CueEditor", "FavoriteMarkers",
                      CuePositionTypesToString(TGUIEnumSet<TCuePositionTypes>::FromCheckListBox(clbFavoriteMarkers)));
  TEnumSet<TCueEditorOptions>::ToConfig(config, "gui", "CueEditor",
                                        TGUIEnumSet<TCueEditorOptions>::FromCheckListBox(clbOptions));
  // Has to be the filter the list was filled with, so that each row is read back as the option it
  // stood for.
  const auto filter = TWaveformOptions::FromBits(CueEditorWaveformOptionFilterBits);
  // Both option sets of this page live in the section "CueEditor". The additional "Waveform"
  // argument must be the same here as when loading.
  TEnumSet<TWaveformOptions>::ToConfigFiltered(config, "gui", "CueEditor",
                                               TGUIEnumSet<TWaveformOptions>::FromCheckListBoxFiltered(clbWaveform, filter),
                                               "Waveform", "", filter);
}

// Each page class defined above has its line here; a new page needs one as well to become known to
// the factory.
void RegisterProgramGUIPages(const TRef<IFactory>& iFactory) {
  RegisterConfigPage<TGUIConfigPageForm>(iFactory, false);
  RegisterConfigPage<TGlobalProgressBarConfigPageForm>(iFactory, false);
  RegisterConfigPage<TBrowserConfigPageForm>(iFactory, false);
  RegisterConfigPage<TCueEditorConfigPageForm>(iFactory, false);
}

}  // namespace tessaron
