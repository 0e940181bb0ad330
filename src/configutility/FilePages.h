// The file and folder configuration pages.
#pragma once

#include "gui/ConfigForms.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;

namespace tessaron {

// Registers and unregisters the program's file types with the desktop
// (FileTypeRegistration.h); Save and SavePermanently write nothing.
class TFileExtensionsConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFileExtensionsConfigPageForm, .ID = "TFileExtensionsConfigPageForm",
                            .Description = "File Extensions");
  TFileExtensionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();

  // The buttons' actions.
  void RegisterClicked();
  void UnregisterClicked();

  QPushButton* btnRegister = nullptr;
  QPushButton* btnUnregister = nullptr;
};

// How audio files are imported: the factory's import options, default
// item type and central metadata folder.
class TFileImportConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFileImportConfigPageForm, .ID = "TFileImportConfigPageForm",
                            .Description = "File Import");
  TFileImportConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void Save() override;
  // Writes what Save has put into the factory.
  void SavePermanently() override;

  QListWidget* clbFileImportOptions = nullptr;
  QLineEdit* edQMDFolder = nullptr;
  QToolButton* btnQMDFolder = nullptr;  // picks the folder
  QComboBox* cbDefaultItemType = nullptr;

 protected:
  void FormCreate() override;
};

// The root and configuration folders, to look at and open.
class TDataFoldersConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDataFoldersConfigPageForm, .ID = "TDataFoldersConfigPageForm",
                            .Description = "Data Folders");
  TDataFoldersConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();

  QLineEdit* edRootFolder = nullptr;
  QLineEdit* edConfigFolder = nullptr;

 protected:
  void FormCreate() override;
};

// The file manager's switch, memory limit and caching options.
class TFileManagementConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFileManagementConfigPageForm, .ID = "TFileManagementConfigPageForm",
                            .Description = "File Management");
  TFileManagementConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  QCheckBox* cbEnabled = nullptr;
  QGroupBox* gbSettings = nullptr;
  QGroupBox* gbOptions = nullptr;
  QSpinBox* edMemoryFileLimit = nullptr;  // kilobytes
  QListWidget* clbOptions = nullptr;

 protected:
  void FormCreate() override;

 private:
  void UpdateEnabling();
};

// The starting folder of each kind of file dialog.
class TDefaultDirectoriesConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDefaultDirectoriesConfigPageForm, .ID = "TDefaultDirectoriesConfigPageForm",
                            .Description = "Default Directories");
  TDefaultDirectoriesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  // One row per kind: "Action" (the key), "Directory" (editable).
  QTreeWidget* tvDirectories = nullptr;

 protected:
  void FormCreate() override;
};

// The hook opener, sweeper and closer files.
class TRepositoryConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRepositoryConfigPageForm, .ID = "TRepositoryConfigPageForm",
                            .Description = "File Repository");
  TRepositoryConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  // One row per item: name (fixed), value (editable).
  QTreeWidget* vleRepository = nullptr;

 protected:
  void FormCreate() override;
};

// The system log file and the categories copied to it.
class TSystemLogConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSystemLogConfigPageForm, .ID = "TSystemLogConfigPageForm", .Description = "System Log");
  TSystemLogConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  QLineEdit* edFilename = nullptr;
  QToolButton* btnFilename = nullptr;  // picks the file
  QListWidget* clbCategories = nullptr;

 protected:
  void FormCreate() override;
};

}  // namespace tessaron
