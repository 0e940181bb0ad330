// The GUI configuration pages: general GUI settings and the global
// progress bar.  They have no Save: what they store takes effect when the
// playout window next starts.
#pragma once

#include "gui/ConfigForms.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tessaron {

class TGUIConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TGUIConfigPageForm, .ID = "TGUIConfigPageForm", .Description = "GUI");
  TGUIConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  QComboBox* cbMonitor = nullptr;
  QComboBox* cbLocale = nullptr;
  QSpinBox* edProgressBarUpdateInterval = nullptr;
  QLineEdit* edClockFormat = nullptr;
  QListWidget* clbMainFormOptions = nullptr;

 protected:
  void FormCreate() override;
};

class TGlobalProgressBarConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TGlobalProgressBarConfigPageForm, .ID = "TGlobalProgressBarConfigPageForm",
                            .Description = "Progress Bar");
  TGlobalProgressBarConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  QListWidget* clbProgressBarOptions = nullptr;

 protected:
  void FormCreate() override;
};

// The browser options, extra file extensions and quick folders.
class TBrowserConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBrowserConfigPageForm, .ID = "TBrowserConfigPageForm", .Description = "Browser");
  TBrowserConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;
  // Deletes the selected quick folders.
  void RemoveSelected();

  QListWidget* clbBrowserOptions = nullptr;
  QLineEdit* edExtraFileExtensions = nullptr;
  QListWidget* lbHotDirs = nullptr;
  QPushButton* btnAddHotDir = nullptr;
  QPushButton* btnRemoveHotDir = nullptr;

 protected:
  void FormCreate() override;
};

// The cue editor's favourite markers, options and waveform options.
class TCueEditorConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCueEditorConfigPageForm, .ID = "TCueEditorConfigPageForm", .Description = "Cue Editor");
  TCueEditorConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  QListWidget* clbFavoriteMarkers = nullptr;
  QListWidget* clbOptions = nullptr;
  QListWidget* clbWaveform = nullptr;

 protected:
  void FormCreate() override;
};

}  // namespace tessaron
