#include "net/RESTConfigForms.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/BaseInstanceForm.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Factory.h"
#include "net/RESTRemote.h"
#include "remotes/RemoteConfigForms.h"

namespace tessaron {

namespace {

QString RESTQText(const std::string& iText) { return QString::fromStdString(iText); }

}  // namespace

TRESTEditUserAccountForm::TRESTEditUserAccountForm(QWidget* iOwner, bool iNewUser) : QDialog(iOwner) {
  setWindowTitle(RESTQText(Translate(iNewUser ? "Add REST User" : "Edit REST User")));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(RESTQText(Translate("User name:")), this));
  edUser = new QLineEdit(this);
  edUser->setEnabled(iNewUser);
  layout->addWidget(edUser);
  layout->addWidget(new QLabel(RESTQText(Translate("Password:")), this));
  edPassword1 = new QLineEdit(this);
  edPassword1->setEchoMode(QLineEdit::Password);
  layout->addWidget(edPassword1);
  layout->addWidget(new QLabel(RESTQText(Translate("Confirm password:")), this));
  edPassword2 = new QLineEdit(this);
  edPassword2->setEchoMode(QLineEdit::Password);
  layout->addWidget(edPassword2);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = NewPictureButton("OK", "nuvola__16x16__actions__ok", this);
  btnOk->setDefault(true);
  btnCancel = NewPictureButton("Cancel", "nuvola__16x16__actions__fileclose", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  QObject::connect(btnOk, &QPushButton::clicked, this, [this] { OkClicked(); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(edUser, &QLineEdit::textChanged, this, [this] { UserChanged(); });
  UserChanged();
}

std::string TRESTEditUserAccountForm::GetUser() const { return edUser->text().toStdString(); }

void TRESTEditUserAccountForm::SetUser(const std::string& iValue) {
  edUser->setText(RESTQText(iValue));
  UserChanged();
}

std::string TRESTEditUserAccountForm::GetPassword() const { return edPassword1->text().toStdString(); }

void TRESTEditUserAccountForm::UserChanged() { btnOk->setEnabled(!edUser->text().isEmpty()); }

void TRESTEditUserAccountForm::OkClicked() {
  if (edPassword1->text() != edPassword2->text()) {
    MessageDlgEx(Translate("Passwords do not match."), mtError, "", {Translate("OK")}, 0, 0);
    return;
  }
  accept();
}

void TRESTRemoteConfigForm::FormCreate() {
  setWindowTitle(RESTQText(Translate("Configure REST Remote")));
  auto* layout = new QVBoxLayout(pnlMain);
  auto* general = new QGroupBox(RESTQText(Translate("General")), pnlMain);
  auto* generalLayout = new QHBoxLayout(general);
  generalLayout->addWidget(new QLabel(RESTQText(Translate("TCP Port:")), general));
  edPort = new QLineEdit(general);
  generalLayout->addWidget(edPort, 1);
  layout->addWidget(general);
  auto* accounts = new QGroupBox(RESTQText(Translate("User Accounts")), pnlMain);
  auto* accountsLayout = new QVBoxLayout(accounts);
  vstUserAccounts = new QListWidget(accounts);
  accountsLayout->addWidget(vstUserAccounts);
  auto* buttons = new QHBoxLayout();
  btnAdd = NewPictureButton("Add User...", "nuvola__16x16__actions__edit_add", accounts);
  btnPassword = NewPictureButton("Change Password...", "nuvola__16x16__actions__pencil", accounts);
  btnDelete = NewPictureButton("Delete User", "nuvola__16x16__actions__editdelete", accounts);
  for (QPushButton* b : {btnAdd, btnPassword, btnDelete}) buttons->addWidget(b);
  buttons->addStretch(1);
  accountsLayout->addLayout(buttons);
  cbAnonymousAccess = new QCheckBox(RESTQText(Translate("Allow anonymous access (not recommended)")), accounts);
  accountsLayout->addWidget(cbAnonymousAccess);
  layout->addWidget(accounts, 1);
  auto* plugins = new QGroupBox(RESTQText(Translate("Enabled Plugins")), pnlMain);
  auto* pluginsLayout = new QVBoxLayout(plugins);
  clbPlugins = new QListWidget(plugins);
  if (TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>())
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IRESTPlugin::IID)) {
      fPluginIDs.push_back(c->GetClassID());
      auto* item = new QListWidgetItem(
          RESTQText(FormatMessageText("%s (%s)", {c->GetClassID(), c->GetClassDescription()})), clbPlugins);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
  pluginsLayout->addWidget(clbPlugins);
  layout->addWidget(plugins, 1);
  QObject::connect(vstUserAccounts, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  QObject::connect(btnAdd, &QPushButton::clicked, this, [this] {
    TRESTEditUserAccountForm dialog(this, true);
    if (dialog.exec() != QDialog::Accepted) return;
    if (!AddAccount(dialog.GetUser(), dialog.GetPassword()))
      MessageDlgEx(FormatMessageText(Translate("The user %s already exists."), {dialog.GetUser()}), mtError, "",
                   {Translate("OK")}, 0, 0);
  });
  auto changePassword = [this] {
    const std::string user = FocusedUser();
    if (user.empty()) return;
    TRESTEditUserAccountForm dialog(this, false);
    dialog.SetUser(user);
    if (dialog.exec() == QDialog::Accepted) ChangePassword(user, dialog.GetPassword());
  };
  QObject::connect(btnPassword, &QPushButton::clicked, this, changePassword);
  QObject::connect(vstUserAccounts, &QListWidget::itemDoubleClicked, this, changePassword);
  QObject::connect(btnDelete, &QPushButton::clicked, this, [this] {
    const std::string user = FocusedUser();
    if (!user.empty() && ConfirmDlg(FormatMessageText(Translate("Delete user %s?"), {user}), false)) DeleteAccount(user);
  });
  resize(520, 560);
  TBaseConfigForm::FormCreate();
}

bool TRESTRemoteConfigForm::AddAccount(const std::string& iUser, const std::string& iPassword) {
  for (const auto& account : fUserAccounts)
    if (account.first == iUser && !account.second.empty()) return false;
  std::erase_if(fUserAccounts, [&](const auto& a) { return a.first == iUser; });
  fUserAccounts.emplace_back(iUser, HashRESTPassword(iUser, iPassword));
  ShowAccounts();
  return true;
}

void TRESTRemoteConfigForm::ChangePassword(const std::string& iUser, const std::string& iPassword) {
  for (auto& account : fUserAccounts)
    if (account.first == iUser) account.second = HashRESTPassword(iUser, iPassword);
}

void TRESTRemoteConfigForm::DeleteAccount(const std::string& iUser) {
  std::erase_if(fUserAccounts, [&](const auto& a) { return a.first == iUser; });
  ShowAccounts();
}

std::string TRESTRemoteConfigForm::FocusedUser() const {
  const int row = vstUserAccounts->currentRow();
  return row >= 0 && size_t(row) < fUserAccounts.size() ? fUserAccounts[size_t(row)].first : std::string();
}

void TRESTRemoteConfigForm::ShowAccounts() {
  vstUserAccounts->clear();
  for (const auto& account : fUserAccounts) vstUserAccounts->addItem(RESTQText(account.first));
  // No row is focused until the user picks one.
  vstUserAccounts->setCurrentRow(-1);
  UpdateButtons();
}

void TRESTRemoteConfigForm::UpdateButtons() {
  const bool focused = vstUserAccounts->currentRow() >= 0;
  btnPassword->setEnabled(focused);
  btnDelete->setEnabled(focused);
}

void TRESTRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IRESTRemote> remote = Supports<IRESTRemote>(fObject);
  if (!remote) return;
  edPort->setText(QString::number(remote->GetPort()));
  const std::vector<std::string> enabled = remote->GetEnabledPlugins();
  for (size_t i = 0; i < fPluginIDs.size(); ++i)
    clbPlugins->item(int(i))->setCheckState(
        std::find(enabled.begin(), enabled.end(), fPluginIDs[i]) != enabled.end() ? Qt::Checked : Qt::Unchecked);
  fUserAccounts = remote->GetUserAccounts();
  cbAnonymousAccess->setChecked(remote->GetAnonymousAccess());
  ShowAccounts();
}

void TRESTRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IRESTRemote> remote = Supports<IRESTRemote>(fObject);
  if (!remote) return;
  bool number = false;
  const uint port = edPort->text().trimmed().toUInt(&number);
  if (number) {
    if (port > 65535) throw ERangeError(FormatMessageText(Translate("Port %s is out of range"), {std::to_string(port)}));
    remote->SetPort(uint16_t(port));
  }
  std::vector<std::string> enabled;
  for (size_t i = 0; i < fPluginIDs.size(); ++i)
    if (clbPlugins->item(int(i))->checkState() == Qt::Checked) enabled.push_back(fPluginIDs[i]);
  remote->SetEnabledPlugins(enabled);
  remote->SetUserAccounts(fUserAccounts);
  remote->SetAnonymousAccess(cbAnonymousAccess->isChecked());
}

void RegisterRESTForms(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TRESTRemoteConfigForm>(iFactory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
