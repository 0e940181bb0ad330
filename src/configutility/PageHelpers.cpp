/*
 * Builds the translated texts, number fields and monitor choice that configuration pages put into
 * their forms.
 */
#include "configutility/PageHelpers.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>

#include "framework/TextFormat.h"
#include "framework/Translation.h"

namespace tessaron {

QString PageTr(std::string_view iText) { return QString::fromStdString(Translate(iText)); }

QSpinBox* NewPageSpin(QWidget* iParent, int iMin, int iMax, int iStep) {
  auto* box = new QSpinBox(iParent);
  // Also moves the starting value into the range: a box from 5 to 60 starts at 5, not 0.
  box->setRange(iMin, iMax);
  box->setSingleStep(iStep);
  return box;
}

void FillMonitorBox(QComboBox* iBox) {
  // Row 0. Two screens give three rows, the last being monitor 2.
  iBox->addItem(PageTr("Default"));
  const int monitors = static_cast<int>(QGuiApplication::screens().size());
  for (int i = 1; i <= monitors; ++i)
    iBox->addItem(QString::fromStdString(FormatMessageText(Translate("Maximize on monitor %s"), {std::to_string(i)})));
}

}  // namespace tessaron
