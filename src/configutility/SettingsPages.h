// The program-wide configuration pages: general settings, global options,
// runtime features, the loaded modules and the two passwords.
//
// Each page reads the running instance (or the store) when it is created
// and keeps its values in its own controls; nothing reaches the running
// program before the host calls Save, nor the store before SavePermanently.
#pragma once

#include "gui/ConfigForms.h"

class QLineEdit;
class QListWidget;
class QComboBox;
class QSpinBox;
class QTreeWidget;

namespace tessaron {

class TSettingsConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSettingsConfigPageForm, .ID = "TSettingsConfigPageForm", .Description = "Settings");
  TSettingsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  QSpinBox* edFadeOutDuration = nullptr;  // milliseconds
  QSpinBox* edEndMonDuration = nullptr;   // seconds
  QComboBox* cbPriorityClass = nullptr;
  QSpinBox* edRecycleBinSize = nullptr;
  QLineEdit* edCustomTextPlaylistExportFormat = nullptr;

 protected:
  void FormCreate() override;
};

class TOptionsConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOptionsConfigPageForm, .ID = "TOptionsConfigPageForm", .Description = "Options");
  TOptionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  QListWidget* clbGlobalOptions = nullptr;

 protected:
  void FormCreate() override;
};

class TFeaturesConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFeaturesConfigPageForm, .ID = "TFeaturesConfigPageForm",
                            .Description = "Runtime Features");
  TFeaturesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  QListWidget* clbFeatures = nullptr;

 protected:
  void FormCreate() override;
};

class TModulesConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TModulesConfigPageForm, .ID = "TModulesConfigPageForm", .Description = "Modules");
  TModulesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();

  QTreeWidget* lvEnabledModules = nullptr;

 protected:
  void FormCreate() override;
};

class TPasswordsConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPasswordsConfigPageForm, .ID = "TPasswordsConfigPageForm", .Description = "Passwords");
  TPasswordsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  // The passwords are written as soon as the host saves.
  void Save() override;

  QLineEdit* edConfigPassword = nullptr;
  QLineEdit* edShutdownPassword = nullptr;

 protected:
  void FormCreate() override;
};

// Registers the program's own settings, file, GUI and cartwall pages with
// the configuration utility (and those the control panel shows with it).
void RegisterProgramPages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
