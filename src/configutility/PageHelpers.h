// Small builders the configuration pages share: their texts in the
// program's language, number fields and the monitor choice.
#pragma once

#include <string_view>

#include <QString>

class QComboBox;
class QSpinBox;
class QWidget;

namespace tessaron {

// iText in the program's language, for a widget.
QString PageTr(std::string_view iText);

// A number field from iMin to iMax in steps of iStep.
QSpinBox* NewPageSpin(QWidget* iParent, int iMin, int iMax, int iStep);

// "Default" and one "Maximize on monitor n" per screen, counted from 1, so
// the row is the value stored as the window's monitor.
void FillMonitorBox(QComboBox* iBox);

}  // namespace tessaron
