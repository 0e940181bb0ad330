/*
 * Turns two date fields and a list of 24 check boxes into values a caller can loop over: whole day
 * numbers and a set of hours. The quick buttons compute a day number and pass it to the same
 * setters that callers use, so each change goes through the date fields' change signals, which
 * keep the range in order. No copy of the range or the hours is held; the getters read the widgets
 * each time. Stored hours pass through ReadFrom and Text as a string.
 */
#include "dbgui/DBDayRange.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "editors/TextPlaylistTreeView.h"
#include "framework/Enum.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"
#include "interfaces/Clock.h"

namespace tessaron {

namespace {
// Date-time values count days from 30 December 1899.
const qint64 kDayRangeEpoch = QDate(1899, 12, 30).toJulianDay();
}  // namespace

// The tiny addend, about 0.09 milliseconds, lifts a value that rounding left just under midnight
// into the day it was meant for: 1.9999999999 gives day 2, 1 January 1900. Floor rather than a
// plain cast keeps times before the epoch on their own day.
QDate DateOfDateTime(TDateTime iValue) {
  return QDate::fromJulianDay(kDayRangeEpoch + qint64(std::floor(iValue + 1e-9)));
}

TDateTime DateTimeOfDate(const QDate& iDate) { return double(iDate.toJulianDay() - kDayRangeEpoch); }

// ISO weekdays run from 1 for Monday to 7 for Sunday, so a Sunday adds 1 day and a Monday adds 7.
// The result is at least one day ahead and has no time part.
TDateTime NextMondayAfter(TDateTime iToday) {
  const TDateTime day = std::floor(iToday + 1e-9);
  return day + (8 - ISODayOfWeek(day));
}

// Rounds to the nearest hour, so it suits slots that start on the hour; 13:40 would give 14. A
// value slightly below midnight can round to 24, which the remainder turns into 0.
int SlotHour(TDateTime iSlot) {
  return int(std::lround((iSlot - std::floor(iSlot + 1e-9)) * 24)) % 24;
}

QIcon DBToolIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

QPushButton* DBToolButton(const std::string& iText, const char* iIcon, QWidget* iParent) {
  auto* button = new QPushButton(DBToolIcon(iIcon), QStr(Translate(iText)), iParent);
  // Inside a dialog Qt makes push buttons auto-default, and Enter in a field could then press one
  // of these instead of the dialog's own default button.
  button->setAutoDefault(false);
  return button;
}

void FitPlaylistViewColumns(TTextPlaylistTreeView* iView) {
  const QFontMetrics metrics(iView->font());
  QHeaderView* header = iView->header();
  // 23.99 / 24 is 23:59:24, a late time with two-digit hours, measured in the view's own font.
  const int time = metrics.horizontalAdvance(QStr(FormatDateTimeEx("tt", 23.99 / 24))) + 40;
  // Columns are only ever widened, so a larger width already set stays.
  if (header->sectionSize(TTextPlaylistTreeView::colTime) < time) header->resizeSection(TTextPlaylistTreeView::colTime, time);
  const int duration = metrics.horizontalAdvance(QStr(Translate("Duration"))) + 24;
  if (header->sectionSize(TTextPlaylistTreeView::colDuration) < duration)
    header->resizeSection(TTextPlaylistTreeView::colDuration, duration);
}

// The handlers capture this, but their connections end with the date fields and buttons, which
// belong to iParent. This object must therefore stay at its address for as long as those widgets
// can send signals.
TDayRangeControls::TDayRangeControls(QWidget* iParent, TDateTime iDay) {
  gbFirstDay = new QGroupBox(QStr(Translate("First Day")), iParent);
  gbFirstDay->setObjectName("gbFirstDay");
  auto* first = new QVBoxLayout(gbFirstDay);
  dtpFirstDay = new QDateEdit(gbFirstDay);
  dtpFirstDay->setObjectName("dtpFirstDay");
  dtpFirstDay->setCalendarPopup(true);
  first->addWidget(dtpFirstDay);
  auto* firstButtons = new QHBoxLayout();
  btnToday = DBToolButton("Today", "tessaron__16x16__button__reset", gbFirstDay);
  btnTomorrow = DBToolButton("Tomorrow", "tessaron__16x16__button__next", gbFirstDay);
  btnNextMonday = DBToolButton("Next Monday", "tessaron__16x16__automation__next", gbFirstDay);
  for (QPushButton* button : {btnToday, btnTomorrow, btnNextMonday}) firstButtons->addWidget(button);
  first->addLayout(firstButtons);

  gbLastDay = new QGroupBox(QStr(Translate("Last Day")), iParent);
  gbLastDay->setObjectName("gbLastDay");
  auto* last = new QVBoxLayout(gbLastDay);
  dtpLastDay = new QDateEdit(gbLastDay);
  dtpLastDay->setObjectName("dtpLastDay");
  dtpLastDay->setCalendarPopup(true);
  last->addWidget(dtpLastDay);
  auto* lastButtons = new QHBoxLayout();
  btnOneDay = DBToolButton("One Day", "tessaron__16x16__dbicon__playlist", gbLastDay);
  btnOneWeek = DBToolButton("One Week", "tessaron__16x16__icon__playlist", gbLastDay);
  lastButtons->addWidget(btnOneDay);
  lastButtons->addWidget(btnOneWeek);
  last->addLayout(lastButtons);

  // Both dates are set before the handlers are connected, so the initial values do not set off the
  // mutual adjustment.
  dtpFirstDay->setDate(DateOfDateTime(iDay));
  dtpLastDay->setDate(DateOfDateTime(iDay));
  // Each date pulls the other along so that the range never turns round.
  QObject::connect(dtpFirstDay, &QDateEdit::dateChanged, dtpFirstDay, [this](QDate iDate) {
    // With a range from the 3rd to the 5th, choosing the 9th as first day moves the last day to
    // the 9th too. That fires the other handler, which finds the dates equal and stops, so the two
    // cannot loop.
    if (iDate > dtpLastDay->date()) dtpLastDay->setDate(iDate);
  });
  QObject::connect(dtpLastDay, &QDateEdit::dateChanged, dtpLastDay, [this](QDate iDate) {
    if (iDate < dtpFirstDay->date()) dtpFirstDay->setDate(iDate);
  });
  QObject::connect(btnToday, &QPushButton::clicked, btnToday, [this] { SetFirstDay(std::floor(Now())); });
  QObject::connect(btnTomorrow, &QPushButton::clicked, btnTomorrow, [this] { SetFirstDay(std::floor(Now()) + 1); });
  QObject::connect(btnNextMonday, &QPushButton::clicked, btnNextMonday,
                   [this] { SetFirstDay(NextMondayAfter(Now())); });
  QObject::connect(btnOneDay, &QPushButton::clicked, btnOneDay, [this] { SetLastDay(FirstDay()); });
  // Both ends count, so adding 6 covers seven days.
  QObject::connect(btnOneWeek, &QPushButton::clicked, btnOneWeek, [this] { SetLastDay(FirstDay() + 6); });
}

TDateTime TDayRangeControls::FirstDay() const { return DateTimeOfDate(dtpFirstDay->date()); }
TDateTime TDayRangeControls::LastDay() const { return DateTimeOfDate(dtpLastDay->date()); }
void TDayRangeControls::SetFirstDay(TDateTime iDay) { dtpFirstDay->setDate(DateOfDateTime(iDay)); }
void TDayRangeControls::SetLastDay(TDateTime iDay) { dtpLastDay->setDate(DateOfDateTime(iDay)); }

THoursGroup::THoursGroup(QWidget* iParent, int iColumns) : QGroupBox(QStr(Translate("Hours")), iParent) {
  setObjectName("gbHours");
  auto* layout = new QVBoxLayout(this);
  clbHours = new QListWidget(this);
  clbHours->setObjectName("clbHours");
  // Rows of iColumns entries: hour h sits in column h % iColumns.
  clbHours->setFlow(QListView::LeftToRight);
  clbHours->setWrapping(true);
  clbHours->setResizeMode(QListView::Adjust);
  clbHours->setUniformItemSizes(true);
  const int cell = clbHours->fontMetrics().horizontalAdvance("00") + 40;
  clbHours->setGridSize(QSize(cell, clbHours->fontMetrics().height() + 6));
  clbHours->setFixedWidth(cell * iColumns + 2 * clbHours->frameWidth() + 4);
  // Rounds the row count up: 7 columns give (24 + 6) / 7 = 4 rows. The scroll bars are switched
  // off, so the height must hold every row, and iColumns must be above zero.
  clbHours->setFixedHeight((24 + iColumns - 1) / iColumns * (clbHours->fontMetrics().height() + 6) +
                           2 * clbHours->frameWidth() + 4);
  clbHours->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  clbHours->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (int hour = 0; hour < 24; ++hour) {
    auto* entry = new QListWidgetItem(QString::number(hour), clbHours);
    // Leaving out the selectable flag means a click can toggle the box but never highlights the
    // entry.
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Checked);
  }
  layout->addWidget(clbHours);
  auto* buttons = new QHBoxLayout();
  btnAll = DBToolButton("All", "tessaron__16x16__prebuffer__ok", this);
  btnNone = DBToolButton("None", "nuvola__16x16__actions__cancel", this);
  buttons->addWidget(btnAll);
  buttons->addWidget(btnNone);
  buttons->addStretch();
  layout->addLayout(buttons);
  // This sets bits beyond 23 as well, which is harmless because SetChecked reads one bit per row.
  connect(btnAll, &QPushButton::clicked, this, [this] { SetChecked(TByteSet().set()); });
  connect(btnNone, &QPushButton::clicked, this, [this] { SetChecked(TByteSet()); });
}

// The row number is the hour, so the entries must stay in their original order.
TByteSet THoursGroup::Checked() const {
  TByteSet result;
  for (int hour = 0; hour < clbHours->count(); ++hour)
    if (clbHours->item(hour)->checkState() == Qt::Checked) result.set(size_t(hour));
  return result;
}

void THoursGroup::SetChecked(const TByteSet& iHours) {
  for (int hour = 0; hour < clbHours->count(); ++hour)
    clbHours->item(hour)->setCheckState(iHours.test(size_t(hour)) ? Qt::Checked : Qt::Unchecked);
}

// Parsing finishes before SetChecked runs, so a text that throws leaves no half-applied state; the
// fallback then checks all 24 hours.
void THoursGroup::ReadFrom(const std::string& iText) {
  TByteSet allowed;
  for (size_t hour = 0; hour < 24; ++hour) allowed.set(hour);
  try {
    SetChecked(ByteSetFromString(iText, allowed));
  } catch (const std::exception&) {
    // A number beyond a byte: the stored text is not ours, start afresh.
    SetChecked(allowed);
  }
}

std::string THoursGroup::Text() const { return ByteSetToString(Checked()); }

}  // namespace tessaron
