/*
 * Builds the configuration dialogs of the log interfaces and moves values between their controls
 * and the configured object. FormCreate makes the shared pages once and calls CreateGeneralPage,
 * where each kind adds its own controls. DoLoad then copies from the object to the controls and
 * DoSave copies back; every override runs its base class first, so the shared filters are handled
 * before the kind's own settings. Both need the controls to exist, so FormCreate has to come
 * before them. An object that lacks the expected interface or class is left alone by that step.
 */
#include "net/LogConfigForms.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "framework/Enum.h"
#include "framework/StringsAdapter.h"
#include "framework/Translation.h"
#include "gui/BaseInstanceForm.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "net/FileLogInterface.h"
#include "net/LogStatement.h"

namespace tessaron {

namespace {

// The log interfaces use std::string and the widgets QString; Qt treats the std::string as UTF-8
// in both directions.
QString Q(const std::string& iText) { return QString::fromStdString(iText); }
std::string S(const QString& iText) { return iText.toStdString(); }

void SetChecked(QListWidgetItem* iItem, bool iValue) { iItem->setCheckState(iValue ? Qt::Checked : Qt::Unchecked); }
// The row must exist, as item() returns null outside the list. A partly checked box counts as
// unchecked.
bool IsChecked(QListWidget* iList, int iRow) { return iList->item(iRow)->checkState() == Qt::Checked; }

}  // namespace

// The order matters: the General page and its layout must exist before CreateGeneralPage fills it,
// the stretch must follow the last control, and the base class's FormCreate runs once all controls
// are there.
void TBaseLogInterfaceConfigForm::FormCreate() {
  setWindowTitle(Q(Translate("Configure Logging")));
  auto* layout = new QVBoxLayout(pnlMain);
  pcMain = new QTabWidget(pnlMain);
  layout->addWidget(pcMain);
  tsGeneral = new QWidget(pcMain);
  // A layout constructed with a widget installs itself on that widget, which is how General()
  // finds it again.
  new QVBoxLayout(tsGeneral);
  pcMain->addTab(tsGeneral, Q(Translate("General")));
  auto* types = new QWidget(pcMain);
  auto* typesLayout = new QVBoxLayout(types);
  typesLayout->addWidget(new QLabel(Q(Translate("Only log items of the following types:")), types));
  clbIncludeItemTypes = new QListWidget(types);
  // Row t stands for the item type with the ordinal t, from 0 to 30. DoLoad and DoSave cast the
  // row back to the type, so the list must not be sorted, and no row may be left out or inserted.
  for (int t = 0; t < 31; ++t) {
    auto* item = new QListWidgetItem(Q(TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t))), clbIncludeItemTypes);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Besides clearing the box, setting a state is what makes it appear: an item that is merely
    // checkable but has no check state shows no box.
    SetChecked(item, false);
  }
  typesLayout->addWidget(clbIncludeItemTypes);
  pcMain->addTab(types, Q(Translate("Item Types")));
  // Page and list are made however many regions there are, because DoLoad and DoSave read
  // clbRegions in any case. Only the tab depends on the number. A page that gets no tab is hidden,
  // or it would show as a loose child of the tab widget.
  tsRegions = new QWidget(pcMain);
  auto* regionsLayout = new QVBoxLayout(tsRegions);
  regionsLayout->addWidget(new QLabel(Q(Translate("Only log items for the following regions:")), tsRegions));
  clbRegions = new QListWidget(tsRegions);
  regionsLayout->addWidget(clbRegions);
  // Without an instance, or without a region list, the count is 0 and the list stays empty.
  TRef<IStrings> regions = fInstance ? fInstance->GetRegions() : TRef<IStrings>();
  const int32_t regionCount = regions ? regions->GetCount() : 0;
  // Row i is region i. Log interfaces receive the region as a uint8_t, so 255 is the last number
  // that can occur and further rows would have no meaning.
  for (int32_t i = 0; i < regionCount && i < 256; ++i) {
    auto* item = new QListWidgetItem(Q(regions->GetItem(i)), clbRegions);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    SetChecked(item, false);
  }
  // One region needs no choice.
  if (regionCount > 1) pcMain->addTab(tsRegions, Q(Translate("Regions")));
  else tsRegions->hide();
  CreateGeneralPage();
  // The stretch takes up the free height, so the controls stay together at the top of the page.
  General()->addStretch(1);
  resize(560, 520);
  TBaseConfigForm::FormCreate();
}

// The cast holds because FormCreate gives tsGeneral a QVBoxLayout; call this only after that.
QVBoxLayout* TBaseLogInterfaceConfigForm::General() { return static_cast<QVBoxLayout*>(tsGeneral->layout()); }

// Takes untranslated texts and translates them itself. With a group name, each call makes a new
// group box at the end of the page; with null, the edit goes straight onto the page. A null label
// is left out, which makes the edit the first widget in its group instead of the second. Callers
// that need more controls in the same box reach it through the edit's parentWidget(). Qt's parent
// widgets own everything made here.
QLineEdit* TBaseLogInterfaceConfigForm::AddEdit(const char* iGroup, const char* iLabel, bool iMasked) {
  QWidget* parent = tsGeneral;
  QVBoxLayout* layout = General();
  if (iGroup) {
    auto* group = new QGroupBox(Q(Translate(iGroup)), tsGeneral);
    layout->addWidget(group);
    layout = new QVBoxLayout(group);
    parent = group;
  }
  if (iLabel) layout->addWidget(new QLabel(Q(Translate(iLabel)), parent));
  auto* edit = new QLineEdit(parent);
  if (iMasked) edit->setEchoMode(QLineEdit::Password);
  layout->addWidget(edit);
  return edit;
}

// If the object does not offer the filters, all boxes keep the unchecked state from FormCreate.
void TBaseLogInterfaceConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<ILogInterfaceFilters> log = Supports<ILogInterfaceFilters>(fObject);
  if (!log) return;
  const TPlaylistItemTypes types = log->GetIncludeItemTypes();
  for (int t = 0; t < clbIncludeItemTypes->count(); ++t)
    SetChecked(clbIncludeItemTypes->item(t), types.Contains(TPlaylistItemType(t)));
  const TByteSet regions = log->GetRegions();
  // The row number is the bit number: region 2 is in the filter when bit 2 is set.
  for (int i = 0; i < clbRegions->count(); ++i) SetChecked(clbRegions->item(i), regions.test(size_t(i)));
}

void TBaseLogInterfaceConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<ILogInterfaceFilters> log = Supports<ILogInterfaceFilters>(fObject);
  if (!log) return;
  // Starts empty and takes in the checked rows, so clearing a box removes its type from the
  // object's filter.
  TPlaylistItemTypes types;
  for (int t = 0; t < clbIncludeItemTypes->count(); ++t)
    if (IsChecked(clbIncludeItemTypes, t)) types.Include(TPlaylistItemType(t));
  log->SetIncludeItemTypes(types);
  // Only with a choice of regions: one region keeps what was loaded.
  if (clbRegions->count() > 1) {
    // Built from the listed rows alone: with three regions listed, a stored filter of 0 and 5 is
    // saved as 0.
    TByteSet regions;
    for (int i = 0; i < clbRegions->count(); ++i)
      if (IsChecked(clbRegions, i)) regions.set(size_t(i));
    log->SetRegions(regions);
  }
}

void TFileLogInterfaceConfigForm::CreateGeneralPage() {
  // AddEdit places the edit directly in the group's vertical layout; the steps below move it into
  // a row with the button.
  edFilename = AddEdit("Filename", nullptr);
  // "..." beside the name picks the file (a log file need not exist yet).
  auto* group = edFilename->parentWidget();
  auto* groupLayout = static_cast<QVBoxLayout*>(group->layout());
  auto* row = new QHBoxLayout();
  // removeWidget takes the edit out of the layout without deleting it or changing its parent, so
  // the row can take it over. Leaving this out would have two layouts claim one widget.
  groupLayout->removeWidget(edFilename);
  row->addWidget(edFilename, 1);
  btnSelectDir = new QPushButton(group->style()->standardIcon(QStyle::SP_DirOpenIcon), "...", group);
  btnSelectDir->setToolTip(Q(Translate("Select File")));
  row->addWidget(btnSelectDir);
  // The row was made without a parent; adding it here hands it to the group's layout.
  groupLayout->addLayout(row);
  // With the form as context object, Qt drops the connection when the form is destroyed, so the
  // captured pointer is not used after that.
  QObject::connect(btnSelectDir, &QPushButton::clicked, this, [this] {
    // A save dialog accepts a name that does not exist yet. Its overwrite question is turned off
    // because only the name is taken here and nothing is written. Cancelling returns an empty
    // string, which leaves the edit as it was.
    const QString file =
        QFileDialog::getSaveFileName(this, Q(Translate("Select File")), edFilename->text(),
                                     Q(Translate("All Files")) + " (*)", nullptr, QFileDialog::DontConfirmOverwrite);
    if (!file.isEmpty()) edFilename->setText(file);
  });
  cbOverwrite = new QCheckBox(Q(Translate("Overwrite this file each time a log entry is written")), tsGeneral);
  General()->addWidget(cbOverwrite);
  edStartFormat = AddEdit("Start Entry Format", nullptr);
  edStopFormat = AddEdit("Stop Entry Format", nullptr);
}

void TFileLogInterfaceConfigForm::DoLoad() {
  TBaseLogInterfaceConfigForm::DoLoad();
  // Asks for the concrete class, not an interface as the other forms do; a null or different
  // object gives null and the controls stay as they are.
  if (auto* log = dynamic_cast<TFileLogInterface*>(fObject.get())) {
    edFilename->setText(Q(log->GetFilename()));
    cbOverwrite->setChecked(log->GetOverwrite());
    edStartFormat->setText(Q(log->GetStartFormat()));
    edStopFormat->setText(Q(log->GetStopFormat()));
  }
}

void TFileLogInterfaceConfigForm::DoSave() {
  TBaseLogInterfaceConfigForm::DoSave();
  if (auto* log = dynamic_cast<TFileLogInterface*>(fObject.get())) {
    log->SetFilename(S(edFilename->text()));
    log->SetOverwrite(cbOverwrite->isChecked());
    log->SetStartFormat(S(edStartFormat->text()));
    log->SetStopFormat(S(edStopFormat->text()));
  }
}

// AddEdit leaves the label at position 0 and the edit at 1. Inserting the examples at 1 and 2
// pushes the edit down to 3, so the order is label, two examples, edit. The examples are syntax,
// so they are not translated.
void TDatabaseLogInterfaceConfigForm::CreateGeneralPage() {
  edURL = AddEdit("Database Connection String", "Examples:");
  auto* group = edURL->parentWidget();
  auto* layout = static_cast<QVBoxLayout*>(group->layout());
  layout->insertWidget(1, new QLabel("DriverID=SQLite;Database=/var/lib/radio/logging.db", group));
  layout->insertWidget(2, new QLabel("DriverID=PG;Server=db.example;Database=radio;User_Name=log;Password=...", group));
  edStartStatement = AddEdit("SQL Statement on Item Start", nullptr);
  edStopStatement = AddEdit("SQL Statement on Item Stop", nullptr);
}

void TDatabaseLogInterfaceConfigForm::DoLoad() {
  TBaseLogInterfaceConfigForm::DoLoad();
  if (TRef<IDatabaseLogInterface> log = Supports<IDatabaseLogInterface>(fObject)) {
    // The passwords stay hidden; what is left as "***" keeps its value.
    fStoredURL = log->GetURL();
    // The edit only ever receives the masked text; the full one stays in fStoredURL, where DoSave
    // needs it.
    edURL->setText(Q(MaskConnectionPasswords(fStoredURL)));
    edStartStatement->setText(Q(log->GetStartStatement()));
    edStopStatement->setText(Q(log->GetStopStatement()));
  }
}

void TDatabaseLogInterfaceConfigForm::DoSave() {
  TBaseLogInterfaceConfigForm::DoSave();
  if (TRef<IDatabaseLogInterface> log = Supports<IDatabaseLogInterface>(fObject)) {
    // Puts the passwords from the loaded text back where the mask was left standing. This relies
    // on DoLoad having filled fStoredURL before.
    log->SetURL(RestoreConnectionPasswords(S(edURL->text()), fStoredURL));
    log->SetStartStatement(S(edStartStatement->text()));
    log->SetStopStatement(S(edStopStatement->text()));
  }
}

void THTTPLogInterfaceConfigForm::CreateGeneralPage() {
  edBaseURL = AddEdit("Base URL", nullptr);
  auto* parameters = new QGroupBox(Q(Translate("Parameters")), tsGeneral);
  auto* parametersLayout = new QVBoxLayout(parameters);
  vleParameters = new QTableWidget(0, 2, parameters);
  vleParameters->setHorizontalHeaderLabels({Q(Translate("Parameter")), Q(Translate("Value"))});
  vleParameters->horizontalHeader()->setStretchLastSection(true);
  vleParameters->setMinimumHeight(110);
  parametersLayout->addWidget(vleParameters);
  General()->addWidget(parameters);
  // User and password share one box, so it is built by hand: AddEdit would open a new group for
  // each of them.
  auto* authentication = new QGroupBox(Q(Translate("Authentication")), tsGeneral);
  auto* authLayout = new QVBoxLayout(authentication);
  authLayout->addWidget(new QLabel(Q(Translate("User:")), authentication));
  edUser = new QLineEdit(authentication);
  authLayout->addWidget(edUser);
  authLayout->addWidget(new QLabel(Q(Translate("Password:")), authentication));
  edPassword = new QLineEdit(authentication);
  edPassword->setEchoMode(QLineEdit::Password);
  authLayout->addWidget(edPassword);
  General()->addWidget(authentication);
  auto* scope = new QGroupBox(Q(Translate("Scope")), tsGeneral);
  auto* scopeLayout = new QVBoxLayout(scope);
  clbScope = new QListWidget(scope);
  // The order of the captions fixes the rows: 0 is the start of an item and 1 the stop. DoLoad and
  // DoSave address them by these numbers.
  for (const char* caption : {"Execute when starting an item", "Execute when stopping an item"}) {
    auto* item = new QListWidgetItem(Q(Translate(caption)), clbScope);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    SetChecked(item, false);
  }
  clbScope->setMaximumHeight(52);
  scopeLayout->addWidget(clbScope);
  General()->addWidget(scope);
}

void THTTPLogInterfaceConfigForm::DoLoad() {
  TBaseLogInterfaceConfigForm::DoLoad();
  TRef<IBaseHTTPLogInterface> log = Supports<IBaseHTTPLogInterface>(fObject);
  if (!log) return;
  edBaseURL->setText(Q(log->GetBaseURL()));
  edUser->setText(Q(log->GetUser()));
  edPassword->setText(Q(log->GetPassword()));
  SetChecked(clbScope->item(0), log->GetOnStart());
  SetChecked(clbScope->item(1), log->GetOnStop());
  TRef<IStrings> parameters = log->GetParameters();
  // Clears the rows of an earlier load, including its blank last one, so that loading again does
  // not append to them.
  vleParameters->setRowCount(0);
  for (int32_t i = 0; i < parameters->GetCount(); ++i) {
    vleParameters->insertRow(i);
    vleParameters->setItem(i, 0, new QTableWidgetItem(Q(parameters->GetName(i))));
    vleParameters->setItem(i, 1, new QTableWidgetItem(Q(parameters->GetValueFromIndex(i))));
  }
  // A row to add a parameter.
  vleParameters->insertRow(vleParameters->rowCount());
}

void THTTPLogInterfaceConfigForm::DoSave() {
  TBaseLogInterfaceConfigForm::DoSave();
  TRef<IBaseHTTPLogInterface> log = Supports<IBaseHTTPLogInterface>(fObject);
  if (!log) return;
  log->SetBaseURL(S(edBaseURL->text()));
  log->SetUser(S(edUser->text()));
  log->SetPassword(S(edPassword->text()));
  log->SetOnStart(IsChecked(clbScope, 0));
  log->SetOnStop(IsChecked(clbScope, 1));
  TRef<IStrings> parameters = MakeRef<TStringsAdapter>();
  for (int row = 0; row < vleParameters->rowCount(); ++row) {
    // item() returns null for a cell that was never filled, as in the blank row at the end.
    QTableWidgetItem* name = vleParameters->item(row, 0);
    QTableWidgetItem* value = vleParameters->item(row, 1);
    // A row without a name is dropped, even if it has a value.
    if (!name || name->text().trimmed().isEmpty()) continue;
    // The name is trimmed but the value is kept as typed: " id " with " 7" becomes "id= 7". A
    // missing value cell gives "id=".
    parameters->Add(S(name->text().trimmed()) + "=" + (value ? S(value->text()) : std::string()));
  }
  log->SetParameters(parameters);
}

// The password edit joins the URL's group through parentWidget(), while the format gets a group of
// its own.
void TBaseStreamingLogInterfaceConfigForm::CreateGeneralPage() {
  edURL = AddEdit("Stream Parameters", "Server URL:");
  auto* group = edURL->parentWidget();
  auto* layout = static_cast<QVBoxLayout*>(group->layout());
  layout->addWidget(new QLabel(Q(Translate("for example http://stream.example:8000")), group));
  layout->addWidget(new QLabel(Q(Translate("Password:")), group));
  edPassword = new QLineEdit(group);
  edPassword->setEchoMode(QLineEdit::Password);
  layout->addWidget(edPassword);
  edLogFormat = AddEdit("Log Format", nullptr);
  auto* options = new QGroupBox(Q(Translate("Options")), tsGeneral);
  auto* optionsLayout = new QVBoxLayout(options);
  optionsLayout->addWidget(new QLabel(Q(Translate("Delay (seconds):")), options));
  udTitleUpdateDelay = new QSpinBox(options);
  // The limits also apply to loading, since setValue clamps to them: a stored delay of 5000 shows
  // as 3600, and that is what the next save writes.
  udTitleUpdateDelay->setRange(0, 3600);
  optionsLayout->addWidget(udTitleUpdateDelay);
  General()->addWidget(options);
}

void TBaseStreamingLogInterfaceConfigForm::DoLoad() {
  TBaseLogInterfaceConfigForm::DoLoad();
  TRef<IBaseStreamingLogInterface> log = Supports<IBaseStreamingLogInterface>(fObject);
  if (!log) return;
  edURL->setText(Q(log->GetURL()));
  edPassword->setText(Q(log->GetPassword()));
  edLogFormat->setText(Q(log->GetLogFormat()));
  udTitleUpdateDelay->setValue(log->GetTitleUpdateDelay());
}

void TBaseStreamingLogInterfaceConfigForm::DoSave() {
  TBaseLogInterfaceConfigForm::DoSave();
  TRef<IBaseStreamingLogInterface> log = Supports<IBaseStreamingLogInterface>(fObject);
  if (!log) return;
  log->SetURL(S(edURL->text()));
  log->SetPassword(S(edPassword->text()));
  log->SetLogFormat(S(edLogFormat->text()));
  log->SetTitleUpdateDelay(udTitleUpdateDelay->value());
}

// The base page must come first: it makes edURL and the group to which mount point and user name
// are added, below the password.
void TIcecast2LogInterfaceConfigForm::CreateGeneralPage() {
  TBaseStreamingLogInterfaceConfigForm::CreateGeneralPage();
  auto* group = edURL->parentWidget();
  auto* layout = static_cast<QVBoxLayout*>(group->layout());
  layout->addWidget(new QLabel(Q(Translate("Mount point:")), group));
  edMount = new QLineEdit(group);
  layout->addWidget(edMount);
  layout->addWidget(new QLabel(Q(Translate("User name:")), group));
  edUser = new QLineEdit(group);
  layout->addWidget(edUser);
}

void TIcecast2LogInterfaceConfigForm::DoLoad() {
  TBaseStreamingLogInterfaceConfigForm::DoLoad();
  if (TRef<IIcecast2LogInterface> log = Supports<IIcecast2LogInterface>(fObject)) {
    edMount->setText(Q(log->GetMount()));
    edUser->setText(Q(log->GetUser()));
  }
}

void TIcecast2LogInterfaceConfigForm::DoSave() {
  TBaseStreamingLogInterfaceConfigForm::DoSave();
  // The URL, password, format and delay were already stored by the base call; only the two
  // additional fields are left.
  if (TRef<IIcecast2LogInterface> log = Supports<IIcecast2LogInterface>(fObject)) {
    log->SetMount(S(edMount->text()));
    log->SetUser(S(edUser->text()));
  }
}

void RegisterFileLogForm(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TFileLogInterfaceConfigForm>(iFactory, IConfigFormAdapter::IID);
}

void RegisterDatabaseLogForm(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TDatabaseLogInterfaceConfigForm>(iFactory, IConfigFormAdapter::IID);
}

// One call registers three dialogs; each Icecast or plain stream form is a class of its own,
// although the first derives from the second.
void RegisterWebLogForms(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TBaseStreamingLogInterfaceConfigForm>(iFactory, IConfigFormAdapter::IID);
  RegisterFormClass<TIcecast2LogInterfaceConfigForm>(iFactory, IConfigFormAdapter::IID);
  RegisterFormClass<THTTPLogInterfaceConfigForm>(iFactory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
