// "Adjust Internal Time": shifts the program's time (the instance's time
// correction) against the computer's clock.  Opened by a double click on a
// time window or on the main window's status bar.
#pragma once

#include "gui/BaseInstanceForm.h"

class QDateEdit;
class QPushButton;
class QTimeEdit;

namespace tessaron {

class TAdjustTimeForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAdjustTimeForm, .ID = "AdjustTime", .Description = "Adjust Internal Time");
  TAdjustTimeForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The correction becomes the picked date and time minus the clock's
  // local time now; the dialog closes with OK.
  void SetClicked();
  // No correction; the dialog closes with OK.
  void ResetClicked();
  // Shows the dialog modally; true when it closed with Set or Reset.
  bool ShowModal();

  QTimeEdit* dtpTime = nullptr;
  QDateEdit* dtpDate = nullptr;
  QPushButton* btnSet = nullptr;
  QPushButton* btnReset = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  // Both pickers show the program's time.
  void FormCreate() override;
};

// Creates the dialog for iInstance, shows it modally and frees it.
bool ShowAdjustTimeDialog(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
