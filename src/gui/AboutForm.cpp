/*
 * Builds the About box and the two pieces of content that need computing: a painted banner and a
 * version line. The dialog calls neither helper; it takes a finished picture, footer and lists of
 * lines through TAboutContent, so these must be filled in before it is constructed. ShowAboutForm
 * then runs the dialog modally.
 */
#include "gui/AboutForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"

namespace tessaron {

QPixmap PaintAboutBanner(const std::string& iTitle, const std::function<void(QPainter&)>& iEmblem) {
  QPixmap banner(AboutWidth, AboutBannerHeight);
  QPainter p(&banner);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ramp(0, 0, AboutWidth, AboutBannerHeight);
  ramp.setColorAt(0, QColor(24, 52, 104));
  ramp.setColorAt(1, QColor(70, 130, 200));
  // A new QPixmap holds undefined pixels, so this fill has to cover the whole banner before
  // anything is drawn on it.
  p.fillRect(banner.rect(), ramp);
  // An empty function would throw when called, so the emblem is optional. Save and restore keep
  // its pen, transform or clipping from affecting the title.
  if (iEmblem) {
    p.save();
    iEmblem(p);
    p.restore();
  }
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(30);
  font.setBold(true);
  p.setFont(font);
  // The title starts at x = 110 and, being AboutWidth - 120 wide, ends 10 pixels short of the
  // right edge.
  p.drawText(QRect(110, 0, AboutWidth - 120, AboutBannerHeight), Qt::AlignVCenter | Qt::AlignLeft, QStr(iTitle));
  return banner;
}

std::string AboutVersionLine(const TRef<IInstanceData>& iInstance, const std::string& iProduct) {
  if (!iInstance) return iProduct;
  int32_t major = 0, minor = 0, release = 0, build = 0;
  std::string beta;
  iInstance->GetProductVersion(major, minor, release, build, beta);
  return FormatMessageText(Translate("%s version %s"),
                           {iProduct, std::to_string(major) + "." + std::to_string(minor) + "." +
                                          std::to_string(release) + "." + std::to_string(build)});
}

TAboutForm::TAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TAboutContent& iContent)
    : QDialog(iOwner), fInstance(iInstance) {
  setObjectName("AboutForm");
  setWindowTitle(QStr(FormatMessageText(Translate("About %s..."), {iContent.Product})));
  setFixedSize(AboutWidth, AboutHeight);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  imgBanner = new QLabel(this);
  imgBanner->setObjectName("imgBanner");
  imgBanner->setPixmap(iContent.Picture);
  imgBanner->setFixedHeight(AboutBannerHeight);
  layout->addWidget(imgBanner);

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  lbCredits = new QListWidget(pcMain);
  lbCredits->setObjectName("lbCredits");
  for (const std::string& line : iContent.Credits) lbCredits->addItem(QStr(line));
  lbLocalization = new QListWidget(pcMain);
  lbLocalization->setObjectName("lbLocalization");
  for (const std::string& line : iContent.Localization) lbLocalization->addItem(QStr(line));
  pcMain->addTab(lbCredits, QStr(Translate("Credits")));
  pcMain->addTab(lbLocalization, QStr(Translate("Localization")));
  auto* pages = new QVBoxLayout();
  pages->setContentsMargins(8, 8, 8, 0);
  pages->addWidget(pcMain, 1);
  // The stretch of 1 gives the tabs the height that banner, footer and button row leave over in
  // the fixed-size window.
  layout->addLayout(pages, 1);

  lblVersion = new QLabel(QStr(iContent.Footer), this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setAlignment(Qt::AlignCenter);
  lblVersion->setWordWrap(true);
  layout->addWidget(lblVersion);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(8, 4, 8, 8);
  buttons->addStretch(1);
  btnClose = new QPushButton(QIcon(QPixmap::fromImage(PNGStore().GetPNG("tessaron__16x16__button__close", 16))),
                             QStr(Translate("Close")), this);
  btnClose->setObjectName("btnClose");
  // Enter and Escape both close the box.
  btnClose->setDefault(true);
  // Escape reaches reject() through QDialog itself, so either way exec() ends with the same
  // result.
  QObject::connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
}

// The form can live on the stack because exec() returns only once it is closed.
void ShowAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TAboutContent& iContent) {
  TAboutForm form(iOwner, iInstance, iContent);
  CentreOnScreen(&form);
  form.exec();
}

}  // namespace tessaron
