// The dialogs of the remote controls and of the remote actions.
#pragma once

#include <QKeySequenceEdit>
#include <QTableWidget>
#include <memory>
#include <string>
#include <vector>

#include "configutility/ActionSettingsForms.h"
#include "gui/ConfigForms.h"
#include "remotes/BaseRemote.h"
#include "remotes/MidiDevices.h"
#include "remotes/RemoteInterfaces.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tessaron {

// A two-column list of keys and commands: the key column is fixed, the
// command column an editable drop-down list offering the instance's
// command list.  Each row carries a number (a shortcut, a packed event).
class TCommandTableView : public QTableWidget {
 public:
  TCommandTableView(QWidget* iParent, const TRef<IInstanceData>& iInstance, const char* iKeyTitle);
  // Appends a row and answers its index.
  int AddRow(const std::string& iKey, const std::string& iCommand, uint32_t iData);
  // The first row carrying iData, or -1.
  int FindData(uint32_t iData) const;
  void Clear();
  std::string Command(int iRow) const;
  uint32_t Data(int iRow) const;
  // Selects and focuses iRow.
  void SelectRow(int iRow);
  void DeleteSelectedRow();
  // Every row as (command, data), in order.
  TCommandTable Table() const;

 private:
  QStringList fCommands;
};

// A button with the icon store's picture iPicture.
QPushButton* NewPictureButton(const char* iCaption, const char* iPicture, QWidget* iParent);

// The key entry of the hotkey dialog: a key sequence editor that also keeps
// the shortcut value of the key typed into it (ShortcutOfKeyEvent), which
// knows the key of a shifted character on any layout; a sequence set
// otherwise counts as Qt names it.
class THotkeyEdit : public QKeySequenceEdit {
 public:
  using QKeySequenceEdit::QKeySequenceEdit;
  // The first key's shortcut value (0: no key, or one without a value).
  uint16_t Shortcut() const;

 protected:
  void keyPressEvent(QKeyEvent* iEvent) override;

 private:
  QKeySequence fTyped;
  uint16_t fTypedShortcut = 0;
};

// "Hotkey Configuration": the table of a hotkey remote, a key entry and
// "Add" ("Select a key first." without a key; an existing shortcut's row is
// selected instead of a second one).
class TBaseHotkeyRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseHotkeyRemoteConfigForm, .ID = "TBaseHotkeyRemoteConfigForm",
                            .Description = "Hotkey Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseHotkeyRemoteConfigForm, TBaseConfigForm, IBaseHotkeyRemote)
  using TBaseConfigForm::TBaseConfigForm;

  void AddClicked();
  // The entry's shortcut value (0: no key).
  uint16_t EnteredShortcut() const;

  TCommandTableView* lvHotkeys = nullptr;
  QPushButton* btnDelete = nullptr;
  THotkeyEdit* hkHotkey = nullptr;
  QPushButton* btnAdd = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

// "MIDI Configuration": the input device, the event table, the entry of a
// new pattern in hexadecimal and the capture of one from the device.
class TMidiRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMidiRemoteConfigForm, .ID = "TMidiRemoteConfigForm", .Description = "MIDI Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TMidiRemoteConfigForm, TBaseConfigForm, IMidiRemote)
  using TBaseConfigForm::TBaseConfigForm;
  ~TMidiRemoteConfigForm() override;

  void AddClicked();
  void UpdateControls();
  // Opens or closes the capture on the chosen device.
  void CaptureChanged();
  // A captured message fills the three fields (GUI thread).
  void Captured(uint8_t iStatus, uint8_t iData1, uint8_t iData2);

  QComboBox* cbDevice = nullptr;
  TCommandTableView* lvMessages = nullptr;
  QPushButton* btnDelete = nullptr;
  QLineEdit* edStatus = nullptr;
  QLineEdit* edData1 = nullptr;
  QLineEdit* edData2 = nullptr;
  QComboBox* cbModifier = nullptr;
  QPushButton* btnAdd = nullptr;
  QCheckBox* cbCapture = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  void StopCapture();
  std::unique_ptr<IMidiInput> fCapture;
};

// "Serial Port Configuration": the port of any serial-port remote, chosen
// from the serial port manager's list (a port not in the list shows the
// first one, which saving then stores).
class TBaseComPortRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseComPortRemoteConfigForm, .ID = "TBaseComPortRemoteConfigForm",
                            .Description = "Serial Port Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseComPortRemoteConfigForm, TBaseConfigForm, IBaseComPortRemote)
  using TBaseConfigForm::TBaseConfigForm;

  QTabWidget* pcPages = nullptr;
  QWidget* tsSetup = nullptr;
  QComboBox* cbPort = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

// The base of the dialogs of remote actions: the action dialog with the
// group "Remote" at the top of its options page, offering "Remote 1",
// "Remote 2", ... for the remotes of the kind fRemoteGUID (set by the
// family's dialog before FormCreate), or "Default remote" when there is
// none.  Never registered itself.
class TBaseRemoteActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseRemoteActionConfigForm, TBaseActionConfigForm, IRemoteAction)
  using TBaseActionConfigForm::TBaseActionConfigForm;

  QGroupBox* gbRemote = nullptr;
  QComboBox* cbRemote = nullptr;
  // The remotes offered, parallel to cbRemote's entries.
  const std::vector<TRef<IRemote>>& Remotes() const noexcept { return fRemotes; }

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

  TGUID fRemoteGUID{};
  std::vector<TRef<IRemote>> fRemotes;
};

}  // namespace tessaron
