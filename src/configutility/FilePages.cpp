/*
 * Implements configuration pages for file-related settings and registers them with the factory. A
 * page's constructor builds its widgets, GetPath gives its translated place in the page tree with
 * a backslash between the levels, and FormCreate loads the current values. The file import and
 * file management pages save in two steps: Save copies the widgets into live objects, and
 * SavePermanently writes those objects to the configuration. The default directories, repository
 * and system log pages go from widgets to configuration in SavePermanently alone. Several pages
 * use the row number of a list as the enum value, so rows must stay in enum order.
 */
#include "configutility/FilePages.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "configutility/PageHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/Enum.h"
#include "configutility/FileTypeRegistration.h"
#include "gui/GUIEnumSet.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/Configuration.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/LogCategory.h"
#include "interfaces/Product.h"
#include "gui/MessageDialogEx.h"
#include "configutility/ProgramPageRegistration.h"

namespace tessaron {

namespace {

// A column whose texts are names the program looks up (keys, captions of
// fixed entries): shown, never edited, whatever trigger starts an edit.
class TReadOnlyColumnDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // ItemIsEditable applies to a whole row, so a single column is locked here instead: without an
  // editor widget the view has nothing to open.
  QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }
};

}  // namespace
namespace {

// Linux keeps a link to the running executable at this path. The error_code overload does not
// throw for a failed read; the result is then an empty string.
std::string RunningProgramFile() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

}  // namespace

// This page has no values to load or save. Its buttons act at once, through RunGUICommand.
TFileExtensionsConfigPageForm::TFileExtensionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* group = new QGroupBox("File Extensions", pnlMain);
  auto* buttons = new QHBoxLayout(group);
  btnRegister = new QPushButton("Register", group);
  btnUnregister = new QPushButton("Unregister", group);
  buttons->addWidget(btnRegister);
  buttons->addWidget(btnUnregister);
  buttons->addStretch(1);
  layout->addWidget(group);
  layout->addStretch(1);
  QObject::connect(btnRegister, &QPushButton::clicked, [this] { RunGUICommand([this] { RegisterClicked(); }); });
  QObject::connect(btnUnregister, &QPushButton::clicked, [this] { RunGUICommand([this] { UnregisterClicked(); }); });
}

std::string TFileExtensionsConfigPageForm::GetPath() {
  return (PageTr("Miscellaneous") + "\\" + PageTr("File Extensions")).toStdString();
}

// Register gets two callbacks: one asks the user about an extension that is already registered,
// the other supplies the description of a file type, made of the product name and the translated
// type name. The outcome has three cases: complete reports success, incomplete with a StoppedAt
// extension warns and names it, and incomplete without one shows no message.
void TFileExtensionsConfigPageForm::RegisterClicked() {
  TFileTypeRegistration registration(TFileTypeRegistration::DefaultDataFolder());
  const bool complete = registration.Register(
      RunningProgramFile(),
      [](const std::string& iExtension) {
        return ConfirmDlg(FormatMessageText(Translate("The file extension %s is already registered on this computer. "
                                           "Continue anyway?"),
                                 {iExtension}),
                          false);
      },
      [](const TProgramFileType& iType) { return std::string(ProductName) + " " + Translate(iType.TypeName); });
  if (complete)
    MessageDlgEx(Translate("File extensions registered successfully."), mtInformation, "", {Translate("OK")}, 0, 0);
  else if (!registration.StoppedAt().empty())
    MessageDlgEx(FormatMessageText(Translate("The file extension %s and the ones after it that were not registered "
                                             "before have not been registered."),
                                   {registration.StoppedAt()}),
                 mtWarning, "", {Translate("OK")}, 0, 0);
}

void TFileExtensionsConfigPageForm::UnregisterClicked() {
  // Uses the same data folder as RegisterClicked, so both work on the same registrations.
  TFileTypeRegistration(TFileTypeRegistration::DefaultDataFolder()).Unregister();
  MessageDlgEx(Translate("File extensions unregistered successfully."), mtInformation, "", {Translate("OK")}, 0, 0);
}

// ---- File import --------------------------------------------------------------------

TFileImportConfigPageForm::TFileImportConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* options = new QGroupBox("File Import Options", pnlMain);
  auto* optionsLayout = new QVBoxLayout(options);
  clbFileImportOptions = new QListWidget(options);
  optionsLayout->addWidget(clbFileImportOptions);
  layout->addWidget(options);
  auto* folder = new QGroupBox("Central Folder for QMD Files", pnlMain);
  auto* folderLayout = new QHBoxLayout(folder);
  edQMDFolder = new QLineEdit(folder);
  btnQMDFolder = new QToolButton(folder);
  btnQMDFolder->setText("...");
  folderLayout->addWidget(edQMDFolder);
  folderLayout->addWidget(btnQMDFolder);
  layout->addWidget(folder);
  auto* type = new QGroupBox("Default Item Type for Imported Files", pnlMain);
  auto* typeLayout = new QVBoxLayout(type);
  cbDefaultItemType = new QComboBox(type);
  typeLayout->addWidget(cbDefaultItemType);
  layout->addWidget(type);
  QObject::connect(btnQMDFolder, &QToolButton::clicked, [this] {
    // The dialog returns an empty string when it is cancelled, and the folder in the edit box then
    // stays as it was.
    const QString chosen = QFileDialog::getExistingDirectory(this, PageTr("Central QMD folder"), edQMDFolder->text());
    if (!chosen.isEmpty()) edQMDFolder->setText(chosen);
  });
}

std::string TFileImportConfigPageForm::GetPath() {
  return (PageTr("Miscellaneous") + "\\" + PageTr("File Import")).toStdString();
}

// The item type list is filled before the settings are looked up, so it has its entries even when
// the factory offers no IFileImportSettings. Entries are added in enum order from 0, which lets
// the stored type be used directly as the row.
void TFileImportConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  for (size_t i = 0; i < TEnumTraits<TPlaylistItemType>::Count; ++i)
    cbDefaultItemType->addItem(QString::fromStdString(
        Translate(TEnum<TPlaylistItemType>::ToCaption(static_cast<TPlaylistItemType>(i)))));
  TRef<IFileImportSettings> settings = Supports<IFileImportSettings>(fInstance->GetFactory());
  if (!settings) return;
  TGUIEnumSet<TFileImportOptions>::ToCheckListBox(clbFileImportOptions, settings->GetFileImportOptions());
  edQMDFolder->setText(QString::fromStdString(settings->GetQMDFolder()));
  cbDefaultItemType->setCurrentIndex(static_cast<int>(settings->GetDefaultItemType()));
}

// Copies the widgets into the live settings only; the configuration is written by SavePermanently.
void TFileImportConfigPageForm::Save() {
  TRef<IFileImportSettings> settings = Supports<IFileImportSettings>(fInstance->GetFactory());
  if (!settings) return;
  settings->SetFileImportOptions(TGUIEnumSet<TFileImportOptions>::FromCheckListBox(clbFileImportOptions));
  // currentIndex is -1 when no row is selected. The lower bound of 0 turns that into the first
  // item type, where a plain cast would give a value outside the enum.
  settings->SetDefaultItemType(static_cast<TPlaylistItemType>(std::max(0, cbDefaultItemType->currentIndex())));
  settings->SetQMDFolder(edQMDFolder->text().toStdString());
}

// Reads the settings object and not the widgets, so Save has to run first for the user's edits to
// reach the configuration.
void TFileImportConfigPageForm::SavePermanently() {
  TRef<IFileImportSettings> settings = Supports<IFileImportSettings>(fInstance->GetFactory());
  if (!settings) return;
  TRef<IConfiguration> config = fInstance->GetConfig();
  TEnumSet<TFileImportOptions>::ToConfig(config, MainConfigCategory, "FileImport", settings->GetFileImportOptions());
  config->WriteString(MainConfigCategory, "FileImport", "DefaultItemType",
                      TEnum<TPlaylistItemType>::ToKey(settings->GetDefaultItemType()));
  // The folder is stored in the "Options" section, apart from the other two values, which are in
  // "FileImport".
  config->WriteString(MainConfigCategory, "Options", "QMDFolder", settings->GetQMDFolder());
}

// ---- Data folders ---------------------------------------------------------------------

TDataFoldersConfigPageForm::TDataFoldersConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QFormLayout(pnlMain);
  // Looping over the addresses of the two members lets one body create both rows and assign each
  // pointer; comparing the address picks the caption.
  for (QLineEdit** edit : {&edRootFolder, &edConfigFolder}) {
    *edit = new QLineEdit(pnlMain);
    (*edit)->setReadOnly(true);
    auto* row = new QHBoxLayout();
    auto* explore = new QPushButton("Explore Folder...", pnlMain);
    row->addWidget(*edit);
    row->addWidget(explore);
    layout->addRow(edit == &edRootFolder ? "Root folder:" : "Config folder:", row);
    // The handler keeps a copy of the widget pointer, because edit is gone once the loop ends. It
    // reads the text at the click, which matters since FormCreate fills the boxes only after this
    // constructor.
    QLineEdit* box = *edit;
    QObject::connect(explore, &QPushButton::clicked,
                     [box] { QDesktopServices::openUrl(QUrl::fromLocalFile(box->text())); });
  }
}

std::string TDataFoldersConfigPageForm::GetPath() {
  return (PageTr("Advanced") + "\\" + PageTr("Data Folders")).toStdString();
}

void TDataFoldersConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  const std::string root = fInstance->GetRootFolder();
  edRootFolder->setText(QString::fromStdString(root));
  // The subfolder is appended without a separator, so the root has to end in a slash: "/data/"
  // gives "/data/config/".
  edConfigFolder->setText(QString::fromStdString(root + "config/"));
}

// ---- File management -------------------------------------------------------------

TFileManagementConfigPageForm::TFileManagementConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  cbEnabled = new QCheckBox("Enable File Management", pnlMain);
  layout->addWidget(cbEnabled);
  gbSettings = new QGroupBox("Settings", pnlMain);
  auto* form = new QFormLayout(gbSettings);
  edMemoryFileLimit = new QSpinBox(gbSettings);
  // The range has to be set before FormCreate loads the limit, since a spin box starts with a
  // maximum of 99 and setValue clamps to the range. With these bounds a loaded 40000 would show as
  // 32767.
  edMemoryFileLimit->setRange(0, 32767);
  edMemoryFileLimit->setSingleStep(128);
  edMemoryFileLimit->setSuffix(" KB");
  form->addRow("Load entire file into RAM if smaller than (0 = disable)", edMemoryFileLimit);
  layout->addWidget(gbSettings);
  gbOptions = new QGroupBox("Options", pnlMain);
  auto* options = new QVBoxLayout(gbOptions);
  clbOptions = new QListWidget(gbOptions);
  options->addWidget(clbOptions);
  layout->addWidget(gbOptions);
  // Keeps both groups in step with the check box when the user clicks it and when FormCreate sets
  // it.
  QObject::connect(cbEnabled, &QCheckBox::toggled, [this] { UpdateEnabling(); });
}

std::string TFileManagementConfigPageForm::GetPath() {
  return (PageTr("Miscellaneous") + "\\" + PageTr("File Management")).toStdString();
}

// Without a file manager the check box stays unchecked and the option list is still filled, with
// nothing ticked.
void TFileManagementConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TRef<IFileManager> manager = fInstance->GetFileManager();
  if (manager) {
    cbEnabled->setChecked(manager->GetEnabled());
    edMemoryFileLimit->setValue(manager->GetMemoryFileLimit());
  }
  TGUIEnumSet<TFileManagementOptions>::ToCheckListBox(clbOptions,
                                                      manager ? manager->GetOptions() : TFileManagementOptions());
  // toggled fires only on a change. The box starts unchecked, so a disabled manager causes no
  // signal, and without this call the groups would stay enabled.
  UpdateEnabling();
}

// Disabling a group box also disables the widgets inside it. The text colour is set explicitly as
// well, black or grey, in place of the one from the style.
void TFileManagementConfigPageForm::UpdateEnabling() {
  const bool enabled = cbEnabled->isChecked();
  for (QGroupBox* group : {gbSettings, gbOptions}) {
    group->setEnabled(enabled);
    QPalette palette = group->palette();
    palette.setColor(QPalette::WindowText, enabled ? QColor(0, 0, 0) : QColor(128, 128, 128));
    group->setPalette(palette);
  }
}

// Applies the page to the running file manager. Without a manager there is nothing to apply, and
// SavePermanently returns early in the same way.
void TFileManagementConfigPageForm::Save() {
  TRef<IFileManager> manager = fInstance->GetFileManager();
  if (!manager) return;
  manager->SetEnabled(cbEnabled->isChecked());
  manager->SetOptions(TGUIEnumSet<TFileManagementOptions>::FromCheckListBox(clbOptions));
  manager->SetMemoryFileLimit(edMemoryFileLimit->value());
}

// Stores what the manager reports, not what the widgets show, so it relies on Save having run
// before it.
void TFileManagementConfigPageForm::SavePermanently() {
  TRef<IFileManager> manager = fInstance->GetFileManager();
  if (!manager) return;
  TRef<IConfiguration> config = fInstance->GetConfig();
  config->WriteOnOff(MainConfigCategory, "FileManagement", "Enabled", manager->GetEnabled());
  config->WriteInteger(MainConfigCategory, "FileManagement", "MemoryFileLimit", manager->GetMemoryFileLimit());
  TEnumSet<TFileManagementOptions>::ToConfig(config, MainConfigCategory, "FileManagement", manager->GetOptions());
}

// ---- Default directories --------------------------------------------------------------

TDefaultDirectoriesConfigPageForm::TDefaultDirectoriesConfigPageForm(QWidget* iOwner,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  tvDirectories = new QTreeWidget(pnlMain);
  // The rows have no children, so the space for expand arrows is dropped.
  tvDirectories->setRootIsDecorated(false);
  tvDirectories->setHeaderLabels({"Action", "Directory"});
  tvDirectories->setColumnWidth(0, 120);
  tvDirectories->setColumnWidth(1, 441);
  // Only the "Directory" column is edited.
  tvDirectories->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                 QAbstractItemView::EditKeyPressed);
  tvDirectories->setItemDelegateForColumn(0, new TReadOnlyColumnDelegate(tvDirectories));
  // A double click on the "Action" column opens no editor there because of the delegate, so the
  // handler starts the edit in column 1 of the same row.
  QObject::connect(tvDirectories, &QTreeWidget::itemDoubleClicked, [this](QTreeWidgetItem* iItem, int) {
    tvDirectories->editItem(iItem, 1);
  });
  layout->addWidget(tvDirectories);
}

std::string TDefaultDirectoriesConfigPageForm::GetPath() {
  return (PageTr("Miscellaneous") + "\\" + PageTr("Default Directories")).toStdString();
}

// Adds one row per directory kind in enum order, which SavePermanently depends on. Column 0 shows
// the configuration key itself, untranslated, and a kind with no stored entry gets an empty
// directory.
void TDefaultDirectoriesConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  tvDirectories->setHeaderLabels({PageTr("Action"), PageTr("Directory")});
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (size_t i = 0; i < TEnumTraits<TDefaultDirectory>::Count; ++i) {
    const std::string key = TEnum<TDefaultDirectory>::ToKey(static_cast<TDefaultDirectory>(i));
    auto* item = new QTreeWidgetItem(tvDirectories,
                                     {QString::fromStdString(key), QString::fromStdString(config->ReadString(
                                                                       "defaultdirectories", "DefaultDirectories", key, ""))});
    // Items of a tree widget are not editable by default, so without this flag neither the edit
    // triggers nor editItem would open an editor.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
}

void TDefaultDirectoriesConfigPageForm::SavePermanently() {
  // A running edit ends first, so that what the user typed counts.
  if (QWidget* editor = tvDirectories->focusWidget(); editor && editor != tvDirectories) editor->clearFocus();
  TRef<IConfiguration> config = fInstance->GetConfig();
  // The keys are the kinds' own, whatever a row shows.
  const int count = std::min<int>(tvDirectories->topLevelItemCount(), int(TEnumTraits<TDefaultDirectory>::Count));
  for (int i = 0; i < count; ++i)
    config->WriteString("defaultdirectories", "DefaultDirectories",
                        TEnum<TDefaultDirectory>::ToKey(static_cast<TDefaultDirectory>(i)),
                        tvDirectories->topLevelItem(i)->text(1).toStdString());
}

// ---- File repository ------------------------------------------------------------------

TRepositoryConfigPageForm::TRepositoryConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* group = new QGroupBox("File Repository", pnlMain);
  auto* inner = new QVBoxLayout(group);
  vleRepository = new QTreeWidget(group);
  vleRepository->setRootIsDecorated(false);
  vleRepository->setHeaderLabels({"Name", "Value"});
  vleRepository->setItemDelegateForColumn(0, new TReadOnlyColumnDelegate(vleRepository));
  // The name column refuses an editor, so a double click anywhere in a row leads to its value.
  QObject::connect(vleRepository, &QTreeWidget::itemDoubleClicked, [this](QTreeWidgetItem* iItem, int) {
    vleRepository->editItem(iItem, 1);
  });
  inner->addWidget(vleRepository);
  layout->addWidget(group);
}

std::string TRepositoryConfigPageForm::GetPath() {
  return (PageTr("Miscellaneous") + "\\" + PageTr("File Repository")).toStdString();
}

// Column 0 shows a translated caption here, so it cannot serve as a key when saving. Only the
// row's position ties it to its TRepositoryItem, and sorting the tree would break that tie.
void TRepositoryConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (size_t i = 0; i < TEnumTraits<TRepositoryItem>::Count; ++i) {
    const auto value = static_cast<TRepositoryItem>(i);
    auto* item = new QTreeWidgetItem(
        vleRepository,
        {QString::fromStdString(Translate(TEnum<TRepositoryItem>::ToCaption(value))),
         QString::fromStdString(
             config->ReadString(MainConfigCategory, "Repository", TEnum<TRepositoryItem>::ToKey(value), ""))});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
}

// The section is erased and then rebuilt from the rows, which also drops entries that match no
// TRepositoryItem. FormCreate must have run before: with no rows, the section would be left empty.
// A blank value is written as an empty string, not left out.
void TRepositoryConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  config->EraseSection(MainConfigCategory, "Repository");
  for (int i = 0; i < vleRepository->topLevelItemCount(); ++i)
    config->WriteString(MainConfigCategory, "Repository",
                        TEnum<TRepositoryItem>::ToKey(static_cast<TRepositoryItem>(i)),
                        vleRepository->topLevelItem(i)->text(1).toStdString());
}

// ---- System log -------------------------------------------------------------------------

TSystemLogConfigPageForm::TSystemLogConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* tabs = new QTabWidget(pnlMain);
  auto* tab = new QWidget(tabs);
  auto* tabLayout = new QVBoxLayout(tab);
  auto* fileGroup = new QGroupBox("Filename", tab);
  auto* fileLayout = new QHBoxLayout(fileGroup);
  edFilename = new QLineEdit(fileGroup);
  btnFilename = new QToolButton(fileGroup);
  btnFilename->setText("...");
  fileLayout->addWidget(edFilename);
  fileLayout->addWidget(btnFilename);
  tabLayout->addWidget(fileGroup);
  auto* categories = new QGroupBox("Message Categories (check to include in System Log file)", tab);
  auto* categoriesLayout = new QVBoxLayout(categories);
  clbCategories = new QListWidget(categories);
  categoriesLayout->addWidget(clbCategories);
  tabLayout->addWidget(categories);
  tabs->addTab(tab, "System Log File");
  layout->addWidget(tabs);
  QObject::connect(btnFilename, &QToolButton::clicked, [this] {
    // An empty result means the user cancelled, so the old file name is kept.
    const QString file = QFileDialog::getSaveFileName(this, PageTr("Select File"), edFilename->text(),
                                                      PageTr("All Files") + " (*)");
    if (!file.isEmpty()) edFilename->setText(file);
  });
}

std::string TSystemLogConfigPageForm::GetPath() {
  return (PageTr("Miscellaneous") + "\\" + PageTr("System Log")).toStdString();
}

// AllValues is passed as the fallback for the categories, so without a stored set the list comes
// up with each category ticked. The file name falls back to an empty text.
void TSystemLogConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  TRef<IConfiguration> config = fInstance->GetConfig();
  TGUIEnumSet<TLogCategories>::ToCheckListBox(
      clbCategories, TEnumSet<TLogCategories>::FromConfig(config, MainConfigCategory, "SystemLogFile",
                                                          TEnumSet<TLogCategories>::AllValues()));
  edFilename->setText(QString::fromStdString(config->ReadString(MainConfigCategory, "SystemLogFile", "Filename", "")));
}

// Takes both values straight from the widgets. The section and key names have to match those in
// FormCreate, or the page would not find its own values again.
void TSystemLogConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  TEnumSet<TLogCategories>::ToConfig(config, MainConfigCategory, "SystemLogFile",
                                     TGUIEnumSet<TLogCategories>::FromCheckListBox(clbCategories));
  config->WriteString(MainConfigCategory, "SystemLogFile", "Filename", edFilename->text().toStdString());
}

// The three pages registered with false are the ones whose edits go from the widgets to the
// configuration in SavePermanently, without a Save step on a live object. A new page in this group
// needs its own line here as well as its class.
void RegisterProgramFilePages(const TRef<IFactory>& iFactory) {
  RegisterConfigPage<TFileImportConfigPageForm>(iFactory, true);
  RegisterConfigPage<TFileManagementConfigPageForm>(iFactory, true);
  RegisterConfigPage<TFileExtensionsConfigPageForm>(iFactory, true);
  RegisterConfigPage<TDataFoldersConfigPageForm>(iFactory, true);
  RegisterConfigPage<TDefaultDirectoriesConfigPageForm>(iFactory, false);
  RegisterConfigPage<TRepositoryConfigPageForm>(iFactory, false);
  RegisterConfigPage<TSystemLogConfigPageForm>(iFactory, false);
}

}  // namespace tessaron
