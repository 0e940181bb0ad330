// The voice tracking configuration page ("Voice Tracking"): where saved
// voice tracks go and in which format, the recorder's options and progress
// bar, and the effects every recorded take runs through.  It edits copies:
// Save hands them to the running voice-tracking module, SavePermanently
// writes the module's settings to the configuration.
#pragma once

#include "gui/ConfigForms.h"
#include "editors/VoiceTrack.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace tessaron {

class TVTConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TVTConfigPageForm, .ID = "TVTConfigPageForm", .Description = "Voice Tracking");
  TVTConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  // The format button's work: the dialog of the settings copy; the summary
  // follows after OK.
  void ConfigureFormat();
  // The folder button's work.
  void BrowseFolder();
  const TRef<IFileEncoderSettings>& EncoderSettings() const noexcept { return fEncoderSettings; }

  QTabWidget* pcPages = nullptr;
  QLineEdit* edFolder = nullptr;
  QPushButton* btnFolder = nullptr;
  QLabel* lblFormat = nullptr;
  QPushButton* btnFormat = nullptr;
  QListWidget* clbOptions = nullptr;
  QListWidget* clbProgressBar = nullptr;
  QWidget* pnlEffects = nullptr;
  TConfigObjectListConfigPageForm* fEffectsPage = nullptr;

 protected:
  void FormCreate() override;

 private:
  void UpdateFormat();

  TRef<IVTModule> fModule;
  TRef<IFileEncoderSettings> fEncoderSettings;
};

}  // namespace tessaron
