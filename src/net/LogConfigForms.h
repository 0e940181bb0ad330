// The dialogs of the log interfaces ("Configure Logging"): the item types
// and regions every log interface filters by, and a "General" page per
// kind (file, SQL database, web address, stream title, Icecast).  Passwords
// are masked.
#pragma once

#include "gui/ConfigForms.h"
#include "interfaces/LogInterfaces.h"

// Forward declarations are enough because the forms hold only pointers; the Qt headers are needed
// just where the controls are made.
class QCheckBox;
class QLineEdit;
class QPushButton;
class QListWidget;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QVBoxLayout;

namespace tessaron {

// Common part of all log dialogs. A kind derives from it, overrides CreateGeneralPage for its
// controls and extends DoLoad and DoSave, calling the inherited versions so that the filters are
// still loaded and saved.
class TBaseLogInterfaceConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseLogInterfaceConfigForm, .ID = "TBaseLogInterfaceConfigForm",
                            .Description = "Configure Logging");
  using TBaseConfigForm::TBaseConfigForm;

  // This and the other control pointers are null until FormCreate has run. The widgets belong to
  // their Qt parents, so the form never deletes them itself.
  QTabWidget* pcMain = nullptr;
  QWidget* tsGeneral = nullptr;
  // One checkable row per item type, in the order of the enum's values.
  QListWidget* clbIncludeItemTypes = nullptr;
  QWidget* tsRegions = nullptr;
  // One checkable row per region of the instance, 256 at most; filled even when the Regions tab is
  // not shown.
  QListWidget* clbRegions = nullptr;

 protected:
  // The pages; kinds add their controls to tsGeneral's layout (General()).
  void FormCreate() override;
  // Copies the object's filters into the two lists; changes nothing in the object.
  void DoLoad() override;
  // Writes the type filter each time, the region filter only when more than one region is listed.
  void DoSave() override;
  QVBoxLayout* General();
  // A group with a line edit (masked for passwords).
  QLineEdit* AddEdit(const char* iGroup, const char* iLabel, bool iMasked = false);
  // Called once from FormCreate, when tsGeneral has its layout but before the closing stretch. The
  // default adds nothing.
  virtual void CreateGeneralPage() {}
};

// Dialog for logs written to a file: name, overwrite option and the two entry formats.
class TFileLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFileLogInterfaceConfigForm, .ID = "TFileLogInterfaceConfigForm",
                            .Description = "Configure Logging");
  TESSARON_CONFIG_FORM_SUPPORTS(TFileLogInterfaceConfigForm, TBaseConfigForm, IBaseFileLogInterface, IFileLogInterface)
  using TBaseLogInterfaceConfigForm::TBaseLogInterfaceConfigForm;
  QLineEdit* edFilename = nullptr;
  // Only fills in edFilename; the name can also be typed.
  QPushButton* btnSelectDir = nullptr;
  QCheckBox* cbOverwrite = nullptr;
  QLineEdit* edStartFormat = nullptr;
  QLineEdit* edStopFormat = nullptr;

 protected:
  void CreateGeneralPage() override;
  void DoLoad() override;
  void DoSave() override;
};

// Dialog for logs written by SQL statements, one for the start and one for the stop of an item.
class TDatabaseLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseLogInterfaceConfigForm, .ID = "TDatabaseLogInterfaceConfigForm",
                            .Description = "Configure Logging");
  TESSARON_CONFIG_FORM_SUPPORTS(TDatabaseLogInterfaceConfigForm, TBaseConfigForm, IDatabaseLogInterface, IDatabaseLogInterface)
  using TBaseLogInterfaceConfigForm::TBaseLogInterfaceConfigForm;
  // Shows the masked connection text, so read it back only together with fStoredURL.
  QLineEdit* edURL = nullptr;
  QLineEdit* edStartStatement = nullptr;
  QLineEdit* edStopStatement = nullptr;

 protected:
  void CreateGeneralPage() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  // The connection text as stored, passwords and all (shown masked).
  std::string fStoredURL;
};

// Dialog shared by the GET and POST logs, as it works only through IBaseHTTPLogInterface.
class THTTPLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(THTTPLogInterfaceConfigForm, .ID = "THTTPLogInterfaceConfigForm",
                            .Description = "Configure Logging");
  TESSARON_CONFIG_FORM_SUPPORTS(THTTPLogInterfaceConfigForm, TBaseConfigForm, IBaseHTTPLogInterface)
  using TBaseLogInterfaceConfigForm::TBaseLogInterfaceConfigForm;
  QLineEdit* edBaseURL = nullptr;
  // Name in column 0, value in column 1, with a blank row at the end after loading.
  QTableWidget* vleParameters = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  // Two checkable rows that map to OnStart and OnStop.
  QListWidget* clbScope = nullptr;

 protected:
  void CreateGeneralPage() override;
  void DoLoad() override;
  void DoSave() override;
};

// Dialog for stream title updates, used as it is and as the base of the Icecast dialog.
class TBaseStreamingLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseStreamingLogInterfaceConfigForm, .ID = "TBaseStreamingLogInterfaceConfigForm",
                            .Description = "Configure Logging");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseStreamingLogInterfaceConfigForm, TBaseConfigForm, IBaseStreamingLogInterface)
  using TBaseLogInterfaceConfigForm::TBaseLogInterfaceConfigForm;
  QLineEdit* edURL = nullptr;
  QLineEdit* edPassword = nullptr;
  QLineEdit* edLogFormat = nullptr;
  // Delay in seconds, limited to 0 to 3600.
  QSpinBox* udTitleUpdateDelay = nullptr;

 protected:
  void CreateGeneralPage() override;
  void DoLoad() override;
  void DoSave() override;
};

// Adds mount point and user name to the streaming dialog and inherits the rest, including the
// password edit.
class TIcecast2LogInterfaceConfigForm : public TBaseStreamingLogInterfaceConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TIcecast2LogInterfaceConfigForm, .ID = "TIcecast2LogInterfaceConfigForm",
                            .Description = "Configure Logging");
  TESSARON_CONFIG_FORM_SUPPORTS(TIcecast2LogInterfaceConfigForm, TBaseStreamingLogInterfaceConfigForm,
                                IIcecast2LogInterface)
  using TBaseStreamingLogInterfaceConfigForm::TBaseStreamingLogInterfaceConfigForm;
  QLineEdit* edMount = nullptr;
  QLineEdit* edUser = nullptr;

 protected:
  void CreateGeneralPage() override;
  void DoLoad() override;
  void DoSave() override;
};

// Registers the dialogs of the kinds (the modules call it).
void RegisterFileLogForm(const TRef<IFactory>& iFactory);
void RegisterDatabaseLogForm(const TRef<IFactory>& iFactory);
void RegisterWebLogForms(const TRef<IFactory>& iFactory);

}  // namespace tessaron
