/*
 * Shows the running database server in a window with its settings, its accounts and its log, and
 * edits single accounts in a dialog. The window works directly on the slot it is given: the
 * controls are filled from it once in FormCreate and write each change straight back, while new
 * log lines arrive as messages of the slot. RunDBServerWindow ties the window to an event loop
 * that ends when a close is accepted, by the user or by the stop descriptor. InstallDBServerWindow
 * hands the entry points to the server module and has to run before the module needs them.
 */
#include "dbgui/DBServerWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>
#include <random>

#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIApplication.h"
#include "gui/GUIExecutor.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"

namespace tessaron {

namespace {

QString Q(const std::string& iText) { return QString::fromStdString(iText); }

QIcon Picture(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName))); }

}  // namespace

// ---- one account -------------------------------------------------------------

void TDBServerUserConfigForm::FormCreate() {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* authentication = new QGroupBox("Authentication", pnlMain);
  auto* form = new QFormLayout(authentication);
  edLogin = new QLineEdit(authentication);
  form->addRow("Username:", edLogin);
  edPassword = new QLineEdit(authentication);
  btnGenerateRandom = new QPushButton("Generate random", authentication);
  btnGenerateRandom->setIcon(Picture("nuvola__22x22__actions__reload"));
  auto* passwordRow = new QWidget(authentication);
  auto* passwordLayout = new QHBoxLayout(passwordRow);
  passwordLayout->setContentsMargins(0, 0, 0, 0);
  passwordLayout->addWidget(edPassword, 1);
  passwordLayout->addWidget(btnGenerateRandom);
  form->addRow("New Password:", passwordRow);
  layout->addWidget(authentication);
  auto* description = new QGroupBox("Description", pnlMain);
  edDescription = new QLineEdit(description);
  (new QVBoxLayout(description))->addWidget(edDescription);
  layout->addWidget(description);
  auto* permissions = new QGroupBox("Permissions", pnlMain);
  cbUserLevel = new QComboBox(permissions);
  // The levels go in by their order, and DoLoad and DoSave cast between level and index. That
  // holds only while ulReadOnly is 0 and the levels up to ulAdmin have no gaps.
  for (int level = int(ulReadOnly); level <= int(ulAdmin); ++level)
    cbUserLevel->addItem(Q(TEnum<TDBUserLevel>::ToCaption(TDBUserLevel(level))));
  (new QFormLayout(permissions))->addRow("User Level:", cbUserLevel);
  layout->addWidget(permissions);
  layout->addStretch(1);
  QObject::connect(btnGenerateRandom, &QPushButton::clicked, [this] { btnGenerateRandomClick(); });
  setWindowTitle("Configure Database User");
  // The base runs last here, once the fields exist, unlike in the main window and the accounts
  // page, which call theirs first.
  TBaseConfigForm::FormCreate();
}

// Puts a number of exactly eight digits into the box; the lower bound rules out a leading zero.
// The account gets it only when DoSave runs.
void TDBServerUserConfigForm::btnGenerateRandomClick() {
  std::random_device seed;
  std::uniform_int_distribution<int> digits(10000000, 99999999);
  edPassword->setText(QString::number(digits(seed)));
}

void TDBServerUserConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  if (TRef<IDBServerUser> user = Supports<IDBServerUser>(fObject)) {
    edLogin->setText(Q(user->GetLogin()));
    // The box starts empty because DoSave takes an empty box for "unchanged"; any text left in it
    // would be set as the new password.
    edPassword->clear();
    edDescription->setText(Q(user->GetDescription()));
    cbUserLevel->setCurrentIndex(int(user->GetUserLevel()));
  }
}

void TDBServerUserConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  if (TRef<IDBServerUser> user = Supports<IDBServerUser>(fObject)) {
    user->SetLogin(edLogin->text().toStdString());
    // An empty box keeps the stored digest.
    if (!edPassword->text().isEmpty()) user->SetPassword(edPassword->text().toStdString());
    user->SetDescription(edDescription->text().toStdString());
    // The index is -1 when nothing is selected, for instance after loading a level the box has no
    // entry for; the account then keeps its level.
    if (cbUserLevel->currentIndex() >= 0) user->SetUserLevel(TDBUserLevel(cbUserLevel->currentIndex()));
  }
}

// ---- the window ----------------------------------------------------------------

namespace {

// The accounts page: every change reaches the slot's accounts at once.
class TDBServerUsersPage : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBServerUsersPage, .ID = "TDBServerUsersPage", .Description = "Users");
  using TConfigObjectListConfigPageForm::TConfigObjectListConfigPageForm;

  void AddItem(const TRef<IInterface>& iObject) override {
    TConfigObjectListConfigPageForm::AddItem(iObject);
    Save();
  }
  // Saves whatever came of the configuring, as the base call gives no result to go by.
  void ConfigureFocusedItem() override {
    TConfigObjectListConfigPageForm::ConfigureFocusedItem();
    Save();
  }

 protected:
  void FormCreate() override {
    // Must come first, so that the page's own removal handler is connected before the one below:
    // Qt calls handlers in the order they were connected.
    TConfigObjectListConfigPageForm::FormCreate();
    // After the page's own handler (connected first) has removed them.
    QObject::connect(acRemove, &QAction::triggered, [this] { Save(); });
  }
};

}  // namespace

TDBServerMainForm::TDBServerMainForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

TDBServerMainForm::~TDBServerMainForm() = default;

// Builds the three pages and fills them from fSlot, which therefore has to be set before this
// runs. Without a slot the window still opens, with empty settings, users and log.
void TDBServerMainForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  std::string caption = "PELLADO DB Server";
  if (fSlot && fSlot->GetDatabase()) caption += " - " + fSlot->GetDatabase()->GetCaption();
  setWindowTitle(Q(caption));
  setMinimumSize(480, 320);
  resize(560, 400);
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  layout->addWidget(pcMain);

  tsGeneral = new QWidget(pcMain);
  auto* general = new QVBoxLayout(tsGeneral);
  cbEnabled = new QCheckBox("Enable server", tsGeneral);
  general->addWidget(cbEnabled);
  gbServerSettings = new QGroupBox("Server Settings", tsGeneral);
  edSlotPort = new QLineEdit(gbServerSettings);
  (new QFormLayout(gbServerSettings))->addRow("TCP Port:", edSlotPort);
  general->addWidget(gbServerSettings);
  general->addStretch(1);
  pcMain->addTab(tsGeneral, "General");

  tsUsers = new QWidget(pcMain);
  auto* users = new QVBoxLayout(tsUsers);
  users->setContentsMargins(0, 0, 0, 0);
  // The page gets the slot's own list of users while it is being created, so its Save reaches the
  // running server without a detour through this window. The casts hold because this form class
  // creates nothing but TDBServerUsersPage.
  fUsersPage = static_cast<TBaseListConfigPageForm*>(
      FormClassOf<TDBServerUsersPage>().Create(tsUsers, fInstance, [this](TBaseInstanceForm* iPage) {
        if (fSlot) static_cast<TDBServerUsersPage*>(iPage)->SetLiveList(TRef<IConfigObjectList>(fSlot->GetUsers()));
      }));
  users->addWidget(fUsersPage);
  pcMain->addTab(tsUsers, "Users");

  tsLog = new QWidget(pcMain);
  mmLog = new QPlainTextEdit(tsLog);
  mmLog->setReadOnly(true);
  mmLog->setMaximumBlockCount(DBServerLogLines);
  (new QVBoxLayout(tsLog))->addWidget(mmLog);
  pcMain->addTab(tsLog, "Log");

  if (fSlot) {
    cbEnabled->setChecked(fSlot->GetEnabled());
    edSlotPort->setText(QString::number(fSlot->GetPort()));
    TRef<IStrings> log = fSlot->GetLog();
    // Copies the lines logged before the window existed; later ones come through ProcessMessage.
    // Without a message queue the page stays at this copy.
    for (int32_t i = 0; i < log->GetCount(); ++i) AppendLogLine(log->GetItem(i));
    if (fMessageQueue) fSlot->AddObserver(fMessageQueue->GetHandle());
  }
  // Uses clicked, which setChecked does not emit, so filling the box from the slot above cannot
  // switch the server.
  QObject::connect(cbEnabled, &QCheckBox::clicked, [this] { cbEnabledClick(); });
  QObject::connect(edSlotPort, &QLineEdit::editingFinished, [this] { edSlotPortExit(); });

  // On a desktop without a notification area no icon is made, and changeEvent then leaves the
  // minimised window where it is.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    fTrayIcon = new QSystemTrayIcon(QApplication::windowIcon(), this);
    auto* menu = new QMenu(this);
    QAction* restore = menu->addAction(Picture("tessaron__16x16__dbicon__database"), "Restore");
    QAction* exit = menu->addAction(Picture("tessaron__16x16__button__close"), "Exit");
    menu->setDefaultAction(restore);
    fTrayIcon->setContextMenu(menu);
    // Captures only the form, so the handlers below can keep copies of it after this method has
    // returned.
    const auto bringBack = [this] {
      fTrayIcon->hide();
      showNormal();
      raise();
      activateWindow();
    };
    QObject::connect(restore, &QAction::triggered, bringBack);
    // Goes through closeEvent like the window's own close button, so the question is asked here
    // too; a "no" leaves the icon in place.
    QObject::connect(exit, &QAction::triggered, [this] { close(); });
    QObject::connect(fTrayIcon, &QSystemTrayIcon::activated, [bringBack](QSystemTrayIcon::ActivationReason iReason) {
      // A right click has another reason and is left to the context menu.
      if (iReason == QSystemTrayIcon::Trigger || iReason == QSystemTrayIcon::DoubleClick) bringBack();
    });
  }
}

// Signs off first, while the queue's handle is still valid: the slot belongs to the caller and
// goes on logging after the window is gone.
void TDBServerMainForm::FormDestroy() {
  if (fSlot && fMessageQueue) fSlot->RemoveObserver(fMessageQueue->GetHandle());
  TBaseInstanceForm::FormDestroy();
}

void TDBServerMainForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (!iMessage || iMessage->GetMessageType() != "DBSERVERSLOT_LOG") return;
  if (iMessage->GetDataCount() > 0) AppendLogLine(iMessage->GetData(0).AsString());
}

void TDBServerMainForm::AppendLogLine(const std::string& iLine) {
  // The memo keeps the last lines (its block limit) and shows the newest.
  mmLog->appendPlainText(Q(iLine));
  // Jumps to the end with each new line, even when the user has scrolled up.
  mmLog->verticalScrollBar()->setValue(mmLog->verticalScrollBar()->maximum());
}

void TDBServerMainForm::cbEnabledClick() {
  if (fSlot) fSlot->SetEnabled(cbEnabled->isChecked());
}

// Takes the port when the edit is finished. " 8080 " is trimmed and set, "70000" brings the
// message, and text that is no number is replaced by the slot's port without one.
void TDBServerMainForm::edSlotPortExit() {
  if (!fSlot) return;
  bool number = false;
  const long port = edSlotPort->text().trimmed().toLong(&number);
  // The range has to be tested before the cast to 16 bits, which would quietly turn 70000 into
  // 4464.
  if (number && (port < 0 || port > 65535)) {
    // Put back before the message shows: the message takes the focus, which can end the edit a
    // second time, and that pass then finds a valid port.
    edSlotPort->setText(QString::number(fSlot->GetPort()));
    ShowErrorMessage(FormatMessageText(Translate("%d is not a valid port (0 to 65535)."), {std::to_string(port)}));
    return;
  }
  if (number) fSlot->SetPort(uint16_t(port));
  // Shows the port as the slot has it, so "080" turns into 80.
  edSlotPort->setText(QString::number(fSlot->GetPort()));
}

void TDBServerMainForm::CloseWithoutAsking() {
  fAsked = true;
  close();
}

// Asks once at most: after a "yes", or after CloseWithoutAsking, fAsked stays set. The callback
// comes only for an accepted close, as it ends the event loop of RunDBServerWindow.
void TDBServerMainForm::closeEvent(QCloseEvent* iEvent) {
  if (!fAsked && !ConfirmDlg(Translate("Exit database server?"), false)) {
    iEvent->ignore();
    return;
  }
  fAsked = true;
  TBaseInstanceForm::closeEvent(iEvent);
  if (iEvent->isAccepted() && fOnClosed) fOnClosed();
}

void TDBServerMainForm::changeEvent(QEvent* iEvent) {
  TBaseInstanceForm::changeEvent(iEvent);
  // Minimised, the window lives in the notification area.
  if (iEvent->type() == QEvent::WindowStateChange && isMinimized() && fTrayIcon) {
    // The icon comes before the window goes, since it is the user's only way back to a hidden
    // window.
    fTrayIcon->show();
    hide();
  }
}

namespace {

void RegisterDBServerForms(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TDBServerUserConfigForm>().CreateAdapter(), 0);
}

// Shows the window over the running slot until it closes or iStopFd
// becomes readable (the program is asked to end). The form is a window,
// not a dialog, so its own event loop ends when it closes.
void RunDBServerWindow(const TRef<IInstanceData>& iInstance, const TRef<TDBServerSlot>& iSlot, int iStopFd) {
  RunGUIMode("PELLADO DB Server", [&] {
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("mainicon_05"))));
    std::unique_ptr<TDBServerMainForm> form(static_cast<TDBServerMainForm*>(FormClassOf<TDBServerMainForm>().Create(
        nullptr, iInstance, [&](TBaseInstanceForm* iForm) { static_cast<TDBServerMainForm*>(iForm)->SetSlot(iSlot); })));
    QEventLoop loop;
    form->SetOnClosed([&loop] { loop.quit(); });
    // Declared after the form and so destroyed before it, which keeps the handler from reaching a
    // deleted form. Nothing here reads from iStopFd, so it stays readable and would trigger the
    // notifier over and over if it were not switched off.
    QSocketNotifier stop(iStopFd, QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
      // Only the first request counts; the notifier stays quiet after it.
      stop.setEnabled(false);
      form->CloseWithoutAsking();
    });
    form->show();
    loop.exec();
  });
}

}  // namespace

void InstallDBServerWindow() {
  TDBServerModule::SetFormRegistration(&RegisterDBServerForms);
  TDBServerModule::SetWindow(&RunDBServerWindow);
}

}  // namespace tessaron
