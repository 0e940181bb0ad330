// The scripting module's dialogs: one notification script (its file), the
// page that lists the notification scripts (in the configuration utility
// and in the control panel), and a script database (its file beside the
// settings every database has).
#pragma once

#include "dbgui/DBConfigForms.h"
#include "gui/ConfigForms.h"
#include "interfaces/Scripting.h"
#include "scripting/ScriptDatabase.h"

class QLineEdit;
class QPushButton;

namespace tessaron {

// "Configure Notification Script": the script file and a "..." button for
// the file dialog.
class TNotificationScriptConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TNotificationScriptConfigForm, .ID = "TNotificationScriptConfigForm",
                            .Description = "Notification Script");
  TESSARON_CONFIG_FORM_SUPPORTS(TNotificationScriptConfigForm, TBaseConfigForm, INotificationScript)
  TNotificationScriptConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // A new entry starts with its file: the user picks an existing script
  // file, or the entry is dropped (false).
  static bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData);
  // The file dialog for script files, starting at the typed name.
  void btnSelectFileClick();

  QGroupBox* gbFilename = nullptr;
  QLineEdit* edFilename = nullptr;
  QPushButton* btnSelectFile = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// "Notification Scripts": the scripting module's list, edited as a copy
// and written to "scripting", "NotificationScript<n>".
class TNotificationScriptsConfigPageForm : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TNotificationScriptsConfigPageForm, .ID = "TNotificationScriptsConfigPageForm",
                            .Description = "Notification Scripts");
  // Raises when the scripting module is not loaded.
  TNotificationScriptsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
};

// The database dialog with a page "Script": the script file and a "..."
// button for the file dialog "Select File".
class TScriptDatabaseConfigForm : public TBaseDatabaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TScriptDatabaseConfigForm, .ID = "TScriptDatabaseConfigForm", .Description = "Script");
  TESSARON_CONFIG_FORM_SUPPORTS(TScriptDatabaseConfigForm, TBaseDatabaseConfigForm, IScriptDatabase)
  TScriptDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  void btnSelectFileClick();

  QWidget* tsScript = nullptr;
  QGroupBox* gbFilename = nullptr;
  QLineEdit* edFilename = nullptr;
  QPushButton* btnSelectFile = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Makes the scripting module register these dialogs and the page (the
// program's start-up calls it on the GUI thread, as for the database
// dialogs), and keeps scripts off the calling thread.
void InstallScriptingConfigForms();

}  // namespace tessaron
