// The file and folder configuration pages.
#pragma once

#include "gui/ConfigForms.h"

class QPushButton;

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

}  // namespace tessaron
