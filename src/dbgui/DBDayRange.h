// Pieces shared by the windows that work on many hour playlists at once
// (the mini scheduler run, the batch export): the first and last day with
// their quick buttons, the check list of the 24 hours, and the conversions
// between the program's date-time values and Qt's dates.
//
// GUI thread only.
#pragma once

#include <QDate>
#include <QGroupBox>
#include <QIcon>
#include <string>

#include "interfaces/EnumTypes.h"
#include "interfaces/Types.h"

class QDateEdit;
class QListWidget;
class QPushButton;

namespace tessaron {

// A date-time value's day, and a day as a date-time value at midnight.
QDate DateOfDateTime(TDateTime iValue);
TDateTime DateTimeOfDate(const QDate& iDate);
// The first Monday after iToday (a week ahead when iToday is a Monday).
TDateTime NextMondayAfter(TDateTime iToday);
// The hour of day (0-23) of a slot, robust against rounding.
int SlotHour(TDateTime iSlot);

// An icon of the program's picture store (16 pixels).
QIcon DBToolIcon(const char* iName);
// A push button with its text (translated) and picture.
QPushButton* DBToolButton(const std::string& iText, const char* iIcon, QWidget* iParent);

class TTextPlaylistTreeView;
// Widens a playlist view's time and duration columns to fit their texts
// whatever the locale's clock.
void FitPlaylistViewColumns(TTextPlaylistTreeView* iView);

// "First Day" (date, "Today", "Tomorrow", "Next Monday") and "Last Day"
// (date, "One Day", "One Week"): the first day never lies after the last.
class TDayRangeControls {
 public:
  TDayRangeControls(QWidget* iParent, TDateTime iDay);

  QGroupBox* gbFirstDay = nullptr;
  QGroupBox* gbLastDay = nullptr;
  QDateEdit* dtpFirstDay = nullptr;
  QDateEdit* dtpLastDay = nullptr;
  QPushButton* btnToday = nullptr;
  QPushButton* btnTomorrow = nullptr;
  QPushButton* btnNextMonday = nullptr;
  QPushButton* btnOneDay = nullptr;
  QPushButton* btnOneWeek = nullptr;

  TDateTime FirstDay() const;
  TDateTime LastDay() const;
  void SetFirstDay(TDateTime iDay);
  void SetLastDay(TDateTime iDay);
};

// "Hours": the entries "0" to "23" checked or not, in iColumns columns,
// with "All" and "None".
class THoursGroup : public QGroupBox {
 public:
  THoursGroup(QWidget* iParent, int iColumns);

  QListWidget* clbHours = nullptr;
  QPushButton* btnAll = nullptr;
  QPushButton* btnNone = nullptr;

  TByteSet Checked() const;
  void SetChecked(const TByteSet& iHours);
  bool IsChecked(int iHour) const { return Checked().test(size_t(iHour)); }
  // The stored text ("0-5, 22-23"); a text that cannot be read checks all.
  void ReadFrom(const std::string& iText);
  std::string Text() const;
};

}  // namespace tessaron
