// The database server's window: the "dbserver" run mode shows it while the
// server runs.  Page "General": "Enable server" and the TCP port; page
// "Users": the accounts (added, configured and removed at once, taking
// effect for the next request); page "Log": the last 1000 log lines.
// Minimised it lives in the notification area (where the desktop has one);
// closing asks first.
#pragma once

#include <functional>
#include <string>

#include "db/DBServer.h"
#include "gui/BaseInstanceForm.h"
#include "gui/ConfigForms.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTabWidget;

namespace tessaron {

// The form of one account: login, a new password (empty keeps the stored
// digest; "Generate random" writes eight random digits), description and
// level.
class TDBServerUserConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBServerUserConfigForm, .ID = "TDBServerUserConfigForm",
                            .Description = "Configure Database User");
  TESSARON_CONFIG_FORM_SUPPORTS(TDBServerUserConfigForm, TBaseConfigForm, IDBServerUser)
  using TBaseConfigForm::TBaseConfigForm;

  void btnGenerateRandomClick();

  QLineEdit* edLogin = nullptr;
  QLineEdit* edPassword = nullptr;
  QPushButton* btnGenerateRandom = nullptr;
  QLineEdit* edDescription = nullptr;
  QComboBox* cbUserLevel = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

class TDBServerMainForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBServerMainForm, .ID = "TDBServerMainForm", .Description = "PELLADO DB Server");
  TDBServerMainForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TDBServerMainForm() override;

  // The slot shown (before FormCreate, through the class's Create).
  void SetSlot(const TRef<TDBServerSlot>& iSlot) { fSlot = iSlot; }
  TDBServerSlot* GetSlot() const { return fSlot.get(); }

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The controls' handlers (also for tests).
  void cbEnabledClick();
  void edSlotPortExit();
  // Closing without asking (the program is asked to end).
  void CloseWithoutAsking();
  // Called once the window has closed (not when it hides in the
  // notification area): the run mode ends its event loop there.
  void SetOnClosed(std::function<void()> iOnClosed) { fOnClosed = std::move(iOnClosed); }

  QTabWidget* pcMain = nullptr;
  QWidget* tsGeneral = nullptr;
  QCheckBox* cbEnabled = nullptr;
  QGroupBox* gbServerSettings = nullptr;
  QLineEdit* edSlotPort = nullptr;
  QWidget* tsUsers = nullptr;
  TBaseListConfigPageForm* fUsersPage = nullptr;
  QWidget* tsLog = nullptr;
  QPlainTextEdit* mmLog = nullptr;
  QSystemTrayIcon* fTrayIcon = nullptr;

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  void closeEvent(QCloseEvent* iEvent) override;
  void changeEvent(QEvent* iEvent) override;

 private:
  void AppendLogLine(const std::string& iLine);

  TRef<TDBServerSlot> fSlot;
  bool fAsked = false;
  std::function<void()> fOnClosed;
};

// Makes the "dbserver" run mode show the window (the program's start-up
// calls it, as the database module's forms join it).
void InstallDBServerWindow();

}  // namespace tessaron
