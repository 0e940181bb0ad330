#include "playoutwindow/AboutForm.h"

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
#include "playoutwindow/MainForm.h"
#include "interfaces/Product.h"

namespace tessaron {

namespace {

constexpr int AboutWidth = 505;
constexpr int AboutHeight = 414;
constexpr int BannerHeight = 93;

// The banner across the top: the product title on a blue ramp.
QPixmap AboutBanner() {
  QPixmap banner(AboutWidth, BannerHeight);
  QPainter p(&banner);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ramp(0, 0, AboutWidth, BannerHeight);
  ramp.setColorAt(0, QColor(24, 52, 104));
  ramp.setColorAt(1, QColor(70, 130, 200));
  p.fillRect(banner.rect(), ramp);
  // Rings to the left, as waves leaving a transmitter.
  p.setBrush(Qt::NoBrush);
  for (int r = 12; r <= 60; r += 16) {
    p.setPen(QPen(QColor(255, 255, 255, 200 - 2 * r), 3));
    p.drawEllipse(QPoint(46, BannerHeight / 2), r, r);
  }
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(30);
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRect(110, 0, AboutWidth - 120, BannerHeight), Qt::AlignVCenter | Qt::AlignLeft, ProductName);
  return banner;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance) {
  setObjectName("AboutForm");
  setWindowTitle(QStr(FormatMessageText(Translate("About %s..."), {ProductName})));
  setFixedSize(AboutWidth, AboutHeight);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* banner = new QLabel(this);
  banner->setObjectName("imgBanner");
  banner->setPixmap(AboutBanner());
  banner->setFixedHeight(BannerHeight);
  layout->addWidget(banner);

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  lbCredits = new QListWidget(pcMain);
  lbCredits->setObjectName("lbCredits");
  for (const char* line : {"Qt (LGPL 3): windows and dialogs", "FFmpeg (LGPL 2.1): audio decoding",
                           "PortAudio (MIT): sound card output", "JACK (LGPL 2.1): professional audio connections",
                           "SQLite (public domain): the local database", "libpq (PostgreSQL licence): the database server",
                           "TagLib (LGPL 2.1): tags of audio files", "zlib (zlib licence): checksums and compression"})
    lbCredits->addItem(QStr(line));
  lbLocalization = new QListWidget(pcMain);
  lbLocalization->setObjectName("lbLocalization");
  lbLocalization->addItem(QStr(Translate("English (built in)")));
  pcMain->addTab(lbCredits, QStr(Translate("Credits")));
  pcMain->addTab(lbLocalization, QStr(Translate("Localization")));
  auto* pages = new QVBoxLayout();
  pages->setContentsMargins(8, 8, 8, 0);
  pages->addWidget(pcMain, 1);
  layout->addLayout(pages, 1);

  std::string version;
  if (fInstance) {
    int32_t major = 0, minor = 0, release = 0, build = 0;
    std::string beta;
    fInstance->GetProductVersion(major, minor, release, build, beta);
    version = FormatMessageText(Translate("%s version %s"),
                                {fInstance->GetProductName().empty() ? ProductName : fInstance->GetProductName(),
                                 std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
                                     "." + std::to_string(build)});
  }
  lblVersion = new QLabel(QStr(version), this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setAlignment(Qt::AlignCenter);
  layout->addWidget(lblVersion);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(8, 4, 8, 8);
  buttons->addStretch(1);
  btnClose = new QPushButton(QStr(Translate("Close")), this);
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);
  QObject::connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
}

void ShowAboutBox(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  TAboutForm form(iOwner, iInstance);
  CentreOnScreen(&form);
  form.exec();
}

}  // namespace tessaron
