// The cartwall configuration pages.
#pragma once

#include "gui/ConfigForms.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTabWidget;
class QSpinBox;
class QPushButton;
class QToolButton;

namespace tessaron {

// Size, timing, default cart set, click command and time formats of the
// cartwall.  While the user changes the number of players, the cart
// players' device nodes follow at once, so that the audio devices page
// offers a node per cart player; the settings themselves are written by
// SavePermanently only and take effect at the next start of the playout
// window.
class TCartwallGeneralConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCartwallGeneralConfigPageForm, .ID = "TCartwallGeneralConfigPageForm",
                            .Description = "Cartwall General");
  TCartwallGeneralConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  // Sets the cart player count and rebuilds the cart player nodes for the
  // controls' values now.
  void UpdateCartPlayerNodes();

  QCheckBox* cbCartWallEnabled = nullptr;
  QSpinBox* edCartwallPlayerCountX = nullptr;
  QSpinBox* edCartwallPlayerCountY = nullptr;
  QSpinBox* edCartwallEOFWarning = nullptr;
  QSpinBox* edCartwallFadeDuration = nullptr;
  QLineEdit* edCartwallDefaultSet = nullptr;
  QToolButton* btnCartwallDefaultSet = nullptr;
  QComboBox* cbCartwallDisplayMode = nullptr;
  QComboBox* cbCartwallClickCommand = nullptr;
  QComboBox* cbCartwallTimeFormatRemain = nullptr;
  QComboBox* cbCartwallTimeFormatElapsed = nullptr;
  QComboBox* cbCartwallTimeFormatRamp = nullptr;

 protected:
  void FormCreate() override;

 private:
  void SelectDefaultSet();
  bool fLoaded = false;
};

// The engine and display option sets of the cartwall, one tab per set.
class TCartwallOptionsConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCartwallOptionsConfigPageForm, .ID = "TCartwallOptionsConfigPageForm",
                            .Description = "Cartwall Options");
  TCartwallOptionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  QTabWidget* pcOptions = nullptr;
  // The check list of each tab, in tab order.
  std::vector<QListWidget*> fLists;

 protected:
  void FormCreate() override;
};

// Embedded in the main window or a window of its own.
class TCartwallWindowConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCartwallWindowConfigPageForm, .ID = "TCartwallWindowConfigPageForm",
                            .Description = "Cartwall Window");
  TCartwallWindowConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  QRadioButton* rbEmbedded = nullptr;
  QRadioButton* rbOwnWindow = nullptr;
  QListWidget* clbEmbeddedOptions = nullptr;
  QListWidget* clbWindowOptions = nullptr;
  QComboBox* cbCartwallMonitor = nullptr;

 protected:
  void FormCreate() override;
};

// The favourite cart sets and folders of cart sets.
class TCartwallFavoritesConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCartwallFavoritesConfigPageForm, .ID = "TCartwallFavoritesConfigPageForm",
                            .Description = "Cartwall Favorites");
  TCartwallFavoritesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void SavePermanently() override;

  // Deletes the selected entries.
  void RemoveSelected();
  // Dropping the entry DragIndex on entry iTarget swaps the two and
  // selects the drop position, which becomes DragIndex.
  void DropOn(int iTarget);

  QListWidget* lbFavorites = nullptr;
  QPushButton* btnAddSet = nullptr;
  QPushButton* btnAddFolder = nullptr;
  QPushButton* btnRemove = nullptr;
  int DragIndex = -1;

 protected:
  void FormCreate() override;
};

}  // namespace tessaron
