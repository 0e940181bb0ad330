// The cartwall configuration pages.
#pragma once

#include "gui/ConfigForms.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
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

}  // namespace tessaron
