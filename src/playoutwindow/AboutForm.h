// The About box: a fixed-size dialog with a banner, the credits and the
// localisation notes in two tabs, the product and version line, and Close.
#pragma once

#include <QDialog>

#include "interfaces/InstanceData.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace tessaron {

class TAboutForm : public QDialog {
 public:
  TAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QTabWidget* PageControl() const noexcept { return pcMain; }
  QListWidget* CreditsList() const noexcept { return lbCredits; }
  QListWidget* LocalizationList() const noexcept { return lbLocalization; }
  QLabel* VersionLabel() const noexcept { return lblVersion; }
  QPushButton* CloseButton() const noexcept { return btnClose; }

 private:
  TRef<IInstanceData> fInstance;
  QTabWidget* pcMain = nullptr;
  QListWidget* lbCredits = nullptr;
  QListWidget* lbLocalization = nullptr;
  QLabel* lblVersion = nullptr;
  QPushButton* btnClose = nullptr;
};

// Shows the About box modally, owned by iOwner.
void ShowAboutBox(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
