// The About box both main windows open from their Help menus: a fixed-size
// white dialog with a picture across the top, the credits and the
// localisation notes in two tabs, a centred line at the bottom and Close.
// What it shows is the window's own (TAboutContent): the playout window and
// the database window each name their product, picture and libraries.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/InstanceData.h"

class QLabel;
class QListWidget;
class QPainter;
class QPushButton;
class QTabWidget;

namespace tessaron {

struct TAboutContent {
  // In the caption ("About %s...").
  std::string Product;
  // Across the top (AboutWidth x AboutBannerHeight).
  QPixmap Picture;
  std::vector<std::string> Credits;
  std::vector<std::string> Localization;
  // The centred line at the bottom.
  std::string Footer;
};

inline constexpr int AboutWidth = 505;
inline constexpr int AboutHeight = 414;
inline constexpr int AboutBannerHeight = 93;

// A banner of the About box: iTitle on a blue ramp, with iEmblem drawn in
// white in the square at the left (93 pixels high, from x 0 to 93).
QPixmap PaintAboutBanner(const std::string& iTitle, const std::function<void(QPainter&)>& iEmblem);

// The version line of the instance's product under iProduct ("%s version %s").
std::string AboutVersionLine(const TRef<IInstanceData>& iInstance, const std::string& iProduct);

class TAboutForm : public QDialog {
 public:
  TAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TAboutContent& iContent);

  QTabWidget* PageControl() const noexcept { return pcMain; }
  QLabel* Picture() const noexcept { return imgBanner; }
  QListWidget* CreditsList() const noexcept { return lbCredits; }
  QListWidget* LocalizationList() const noexcept { return lbLocalization; }
  QLabel* VersionLabel() const noexcept { return lblVersion; }
  QPushButton* CloseButton() const noexcept { return btnClose; }

 private:
  TRef<IInstanceData> fInstance;
  QLabel* imgBanner = nullptr;
  QTabWidget* pcMain = nullptr;
  QListWidget* lbCredits = nullptr;
  QListWidget* lbLocalization = nullptr;
  QLabel* lblVersion = nullptr;
  QPushButton* btnClose = nullptr;
};

// Shows iContent's About box modally, centred on the screen, owned by iOwner.
void ShowAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TAboutContent& iContent);

}  // namespace tessaron
