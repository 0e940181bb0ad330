/*
 * Builds the settings page for recorded voice tracks, with tabs for folder and format, options,
 * progress bar and default effects. The constructor only lays out widgets, and FormCreate fills
 * them from the running module. Edits stay in the widgets, a private copy of the encoder settings
 * and the embedded effects list until Save hands them to the module. SavePermanently then writes
 * the configuration from the module, not from the widgets, so edits reach it only when Save has
 * run first.
 */
#include "editors/VTConfigPage.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/InstanceHelpers.h"
#include "framework/Enum.h"
#include "framework/Translation.h"
#include "gui/GUIEnumSet.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Configuration.h"
#include "interfaces/Factory.h"

namespace tessaron {

namespace {

QString VTPageText(std::string_view iText) { return QString::fromStdString(Translate(iText)); }

// The recorder shows the first four progress-bar options only.
const TProgressBarOptions VTProgressBarShown{pboEnabled, pboRamp, pboSplit, pboNearestRamp};

}  // namespace

// The list of the default effects, embedded in the page's "Effects" tab.
class TVTEffectsConfigPageForm : public TConfigObjectListConfigPageForm {
 public:
  // Behaviour is inherited unchanged; the separate class exists to carry its own ID and
  // description and to be the type FormCreate asks FormClassOf for.
  TESSARON_CLASS_ATTRIBUTES(TVTEffectsConfigPageForm, .ID = "TVTEffectsConfigPageForm", .Description = "Effects");
  using TConfigObjectListConfigPageForm::TConfigObjectListConfigPageForm;
};

// No module is looked up here, so both check lists and the format label stay empty until
// FormCreate.
TVTConfigPageForm::TVTConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);

  auto* general = new QWidget(pcPages);
  auto* generalLayout = new QVBoxLayout(general);
  auto* tracks = new QGroupBox(VTPageText("Recorded Tracks"), general);
  auto* form = new QFormLayout(tracks);
  auto* folderRow = new QHBoxLayout();
  edFolder = new QLineEdit(tracks);
  edFolder->setObjectName("edFolder");
  btnFolder = new QPushButton("...", tracks);
  btnFolder->setObjectName("btnFolder");
  folderRow->addWidget(edFolder, 1);
  folderRow->addWidget(btnFolder);
  form->addRow(VTPageText("Save to folder:"), folderRow);
  auto* formatRow = new QHBoxLayout();
  lblFormat = new QLabel(tracks);
  lblFormat->setObjectName("lblFormat");
  btnFormat = new QPushButton("...", tracks);
  btnFormat->setObjectName("btnFormat");
  formatRow->addWidget(lblFormat, 1);
  formatRow->addWidget(btnFormat);
  form->addRow(VTPageText("Format:"), formatRow);
  generalLayout->addWidget(tracks);
  generalLayout->addStretch(1);
  pcPages->addTab(general, VTPageText("General"));

  auto* options = new QWidget(pcPages);
  auto* optionsLayout = new QVBoxLayout(options);
  clbOptions = new QListWidget(options);
  clbOptions->setObjectName("clbOptions");
  optionsLayout->addWidget(clbOptions);
  pcPages->addTab(options, VTPageText("Options"));

  auto* progress = new QWidget(pcPages);
  auto* progressLayout = new QVBoxLayout(progress);
  clbProgressBar = new QListWidget(progress);
  clbProgressBar->setObjectName("clbProgressBar");
  progressLayout->addWidget(clbProgressBar);
  pcPages->addTab(progress, VTPageText("Progress Bar"));

  auto* effects = new QWidget(pcPages);
  auto* effectsLayout = new QVBoxLayout(effects);
  auto* text = new QLabel(VTPageText("The following effects will be applied to any recorded voice track. Additional "
                                     "effects can be applied manually in the Mix Editor."),
                          effects);
  text->setWordWrap(true);
  effectsLayout->addWidget(text);
  // The tab's own widget is kept because FormCreate adds the embedded list to its layout, below
  // the explanatory text.
  pnlEffects = effects;
  pcPages->addTab(effects, VTPageText("Effects"));

  // Passing this as the context object ties both connections to the page's lifetime, as the
  // lambdas use its members.
  QObject::connect(btnFolder, &QPushButton::clicked, this, [this] { RunGUICommand([this] { BrowseFolder(); }); });
  QObject::connect(btnFormat, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ConfigureFormat(); }); });
}

std::string TVTConfigPageForm::GetPath() { return Translate("Voice Tracking"); }

void TVTConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // May come back null: the page then still opens with default values, and Save and
  // SavePermanently return without doing anything.
  fModule = FindModule<IVTModule>(fInstance, false);
  // The format is edited on a copy of the module's settings.
  if (TRef<IFactory> factory = ServiceOf<IFactory>(fInstance))
    fEncoderSettings = Supports<IFileEncoderSettings>(factory->CreateObject(IFileEncoderSettings::IID, 0));
  if (fModule) {
    // Copied by value through Assign, so that changes made in the format dialog don't touch the
    // running settings before Save.
    if (fEncoderSettings)
      if (TRef<IFileEncoderSettings> running = fModule->GetFileEncoderSettings())
        fEncoderSettings->Assign(TRef<ISerializable>(running.get()));
    edFolder->setText(QString::fromStdString(fModule->GetOutputFolder()));
    TGUIEnumSet<TVTOptions>::ToCheckListBox(clbOptions, fModule->GetOptions());
    TGUIEnumSet<TProgressBarOptions>::ToCheckListBoxFiltered(clbProgressBar, fModule->GetProgressBarOptions(),
                                                             VTProgressBarShown);
  } else {
    TGUIEnumSet<TVTOptions>::ToCheckListBox(clbOptions, TVTOptions());
    TGUIEnumSet<TProgressBarOptions>::ToCheckListBoxFiltered(clbProgressBar, TProgressBarOptions(),
                                                             VTProgressBarShown);
  }
  // The embedded list edits a copy of the module's chain; this page writes
  // it as the "DefaultEffect" sections, after its other keys.
  TRef<IConfigObjectList> chain(fModule ? fModule->GetDefaultEffects().get() : nullptr);
  // The callback captures chain by reference, so it must not be kept beyond this method. Without a
  // module chain is null, and the embedded form is handed that null list.
  fEffectsPage = static_cast<TConfigObjectListConfigPageForm*>(FormClassOf<TVTEffectsConfigPageForm>().Create(
      pnlEffects, fInstance, [&](TBaseInstanceForm* iForm) {
        static_cast<TConfigObjectListConfigPageForm*>(iForm)->SetLiveList(chain);
      }));
  // Relies on the layout the constructor gave this tab; without one, layout() would return null.
  pnlEffects->layout()->addWidget(fEffectsPage);
  // Without a settings object there is nothing to edit, so the button is disabled and the label
  // stays empty.
  btnFormat->setEnabled(bool(fEncoderSettings));
  UpdateFormat();
}

void TVTConfigPageForm::UpdateFormat() {
  lblFormat->setText(fEncoderSettings ? QString::fromStdString(fEncoderSettings->GetSummary()) : QString());
}

// Edits the page's copy in place. The label is refreshed only when the adapter reports success;
// with no adapter for this kind of settings the click has no effect.
void TVTConfigPageForm::ConfigureFormat() {
  if (!fEncoderSettings) return;
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance, TRef<IInterface>(fEncoderSettings.get()));
  if (!adapter) return;
  if (adapter->ConfigureObject(fInstance, TRef<IInterface>(fEncoderSettings.get()), nullptr)) UpdateFormat();
}

// Starts in the folder already entered, or on the desktop when the field is empty. A cancelled
// dialog returns an empty string, which leaves the field as it was.
void TVTConfigPageForm::BrowseFolder() {
  const QString start = edFolder->text().isEmpty()
                            ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                            : edFolder->text();
  const QString folder = QFileDialog::getExistingDirectory(this, VTPageText("Output folder"), start);
  if (!folder.isEmpty()) edFolder->setText(folder);
}

void TVTConfigPageForm::Save() {
  if (!fModule) return;
  fModule->SetOutputFolder(edFolder->text().toStdString());
  // Goes the opposite way to FormCreate: the edited copy is assigned into the module's existing
  // settings object, which is not replaced.
  if (fEncoderSettings)
    if (TRef<IFileEncoderSettings> running = fModule->GetFileEncoderSettings())
      running->Assign(TRef<ISerializable>(fEncoderSettings.get()));
  // Options the list doesn't show must survive, so they are taken from the module and added back.
  // With {pboEnabled, X} in the module, X being a hidden option, and only pboRamp ticked, the
  // result is {pboRamp} + {X}: pboEnabled goes, X stays.
  fModule->SetProgressBarOptions(
      TGUIEnumSet<TProgressBarOptions>::FromCheckListBoxFiltered(clbProgressBar, VTProgressBarShown) +
      (fModule->GetProgressBarOptions() - VTProgressBarShown));
  fModule->SetOptions(TGUIEnumSet<TVTOptions>::FromCheckListBox(clbOptions));
  // SavePermanently reads the effects from the module, so the embedded list has to be saved along
  // with the rest. It is null until FormCreate has run.
  if (fEffectsPage) fEffectsPage->Save();
}

void TVTConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config || !fModule) return;
  if (TRef<IFileEncoderSettings> settings = fModule->GetFileEncoderSettings())
    config->WriteSectionValues(VTConfigCategory, "Output", TRef<IStrings>(settings->GetConfig().get()));
  // The folder shares the "Output" section with the format's values and is written after them, so
  // writing that whole group cannot displace it.
  config->WriteString(VTConfigCategory, "Output", "Folder", CollapseDataFolder(fInstance, fModule->GetOutputFolder()));
  TEnumSet<TVTOptions>::ToConfig(config, VTConfigCategory, "Options", fModule->GetOptions());
  TEnumSet<TProgressBarOptions>::ToConfigFiltered(config, VTConfigCategory, "ProgressBar",
                                                  fModule->GetProgressBarOptions(), {}, {}, VTProgressBarShown);
  if (TRef<IBassFileDSPPluginList> effects = fModule->GetDefaultEffects())
    config->WriteMultiSectionValues(VTConfigCategory, "DefaultEffect", effects->GetConfig());
}

}  // namespace tessaron
