/*
 * Lets the user view, change, load, save and run the events of a schedule. The list window works
 * straight on the event list it is given, so its commands and ticks take effect at once and have
 * no cancel. Editing one event opens a second dialog that turns the event's range texts into radio
 * buttons and pickers. While that dialog is open, its range edits are kept in step with the chosen
 * controls, and OK writes those edits back. A Cancel there leaves the event untouched, since its
 * actions are edited in a separate list.
 */
#include "toolwindows/EventSchedulerEditor.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <memory>

#include "app/InstanceHelpers.h"
#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "editors/EditActionList.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ViewSettings.h"
#include "interfaces/Actions.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "model/ActionList.h"
#include "model/EventList.h"

namespace tessaron {

namespace {

// Caption and pattern alternate between the bars. OpenList and SaveList share it, and their
// default extension matches the first pattern.
constexpr const char* kEventListFilter = "Event List (*.qxe)|*.qxe|All files|*.*";

// Both ends belong to the set: RangeSet(1, 7) holds seven members, 1 to 7. If iFirst is above
// iLast the loop never runs and the set stays empty.
TByteSet RangeSet(int iFirst, int iLast) {
  TByteSet set;
  for (int i = iFirst; i <= iLast; ++i) set.set(size_t(i));
  return set;
}

// The single member of a set with exactly one, else -1.
int SingleMember(const TByteSet& iSet) {
  // An empty set and one with several members both give -1. 0 can't serve as the "no single value"
  // answer because it is a valid hour, minute and second.
  if (iSet.count() != 1) return -1;
  for (size_t i = 0; i < iSet.size(); ++i)
    if (iSet.test(i)) return int(i);
  return -1;
}

QString RangeText(const TByteSet& iSet) { return QStr(ByteSetToString(iSet)); }

// Writes the plain decimal number without padding, so 5 becomes "5" and 14 becomes "14".
QString TwoDigits(int iValue) { return QString::number(iValue); }

// The folder of a chosen file, remembered for the next dialog of its kind.
void RememberFolder(const TRef<IInstanceData>& iInstance, TDefaultDirectory iKind, const std::string& iFile) {
  // Only the part before the last forward slash is kept: "C:/lists/day.qxe" stores "C:/lists". A
  // name without a slash, or an instance without a configuration, stores nothing.
  const size_t slash = iFile.find_last_of('/');
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  if (config && slash != std::string::npos) SetDefaultDirectory(config, iKind, iFile.substr(0, slash));
}

// Counterpart of RememberFolder. Without an instance or a configuration the result is an empty
// string, so callers need no check of their own.
std::string StartFolder(const TRef<IInstanceData>& iInstance, TDefaultDirectory iKind) {
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  return config ? GetDefaultDirectory(config, iKind, "") : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// TEventListView

TEventListView::TEventListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  setRootIsDecorated(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Switches off in-place text editing only. The tick box in the first column still reacts to
  // clicks, because Qt passes those to the item delegate whatever the edit triggers are.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  SetColumns({QStr(Translate("Next Execution")), QStr(Translate("Last Execution")), QStr(Translate("Description")),
              QStr(Translate("Actions"))});
  header()->setVisible(true);
  header()->setStretchLastSection(true);
  // The times as wide as the widest date and time they show (two-digit
  // days and months, afternoon hours), no kept width below that.
  QStringList times;
  for (const TDateTime sample : {EncodeDateTime(2026, 12, 28, 22, 58, 58, 0), EncodeDateTime(2026, 10, 20, 10, 58, 58, 0)})
    times << QStr(FormatDateTimeEx("ddddd, tt", sample));
  // The first column holds the event's check box beside its time.
  const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                  2 * style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  // The extra width is one indicator plus a label gap on either side: with an indicator of 13
  // pixels and a spacing of 6, the column gets 13 + 2 * 6 = 25 pixels more than its text. Without
  // it the box would cut into the time.
  FitColumnToTexts(header(), 0, times, font(), box);
  FitColumnToTexts(header(), 1, times, font());
  header()->resizeSection(2, 150);
  SetSorting(true);
  // Ascending order puts events without a next execution (-1) above the soonest one, as
  // CompareNodes ranks them lowest.
  sortByColumn(0, Qt::AscendingOrder);
}

// Any row outside the model gives a nil reference, including the -1 of an invalid index, and so
// does a row whose item is not an event.
TRef<IEventListItem> TEventListView::EventOfNode(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return {};
  return Supports<IEventListItem>(fModel->Node(iRow)->Item);
}

QString TEventListView::GetNodeText(const TListNode& iNode, int iColumn) {
  TRef<IEventListItem> event = Supports<IEventListItem>(iNode.Item);
  if (!event) return {};
  // The case numbers follow the order of the captions given to SetColumns in the constructor; a
  // column moved there must be moved here, in GetNodeData, SetNodeData, GetNodeFlags and
  // CompareNodes too.
  switch (iColumn) {
    case 0: {
      // "Never" is marked differently in the two time columns: a negative value here, exactly 0
      // for the last execution below. Either one shows as a blank cell.
      const TDateTime next = event->GetNextExecution();
      return next < 0 ? QString() : QStr(FormatDateTimeEx("ddddd, tt", next));
    }
    case 1: {
      const TDateTime last = event->GetLastExecution();
      return last == 0 ? QString() : QStr(FormatDateTimeEx("ddddd, tt", last));
    }
    case 2:
      return QStr(event->GetDescription());
    case 3: {
      std::string text;
      if (TRef<IActionList> actions = event->GetActions()) {
        // The read scope covers the count as well as the items taken by index, so keep the whole
        // loop inside it.
        TReadScope<IActionList> read(actions.get());
        for (int32_t i = 0; i < actions->GetCount(); ++i) {
          // Testing the text instead of the index puts separators between texts only: two actions
          // shown as "Play" and "Stop" give "Play, Stop", with no comma in front.
          if (!text.empty()) text += ", ";
          text += ActionDisplayText(actions->GetItem(i));
        }
      }
      return QStr(text);
    }
    default:
      return {};
  }
}

QVariant TEventListView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  // Only the check state of the first column is answered here; any other role or column gets an
  // invalid QVariant.
  if (iRole != Qt::CheckStateRole || iColumn != 0) return {};
  TRef<IEventListItem> event = Supports<IEventListItem>(iNode.Item);
  if (!event) return {};
  return event->GetEnabled() ? Qt::Checked : Qt::Unchecked;
}

bool TEventListView::SetNodeData(TListNode& iNode, int iColumn, const QVariant& iValue, int iRole) {
  // Repeats the conditions under which GetNodeFlags offers the box, so a change that arrives by
  // another way than a click is refused in a read-only view as well.
  if (iRole != Qt::CheckStateRole || iColumn != 0 || fReadOnly) return false;
  TRef<IEventListItem> event = Supports<IEventListItem>(iNode.Item);
  if (!event) return false;
  // The tick goes directly into the event; there is no OK step in the list window to confirm it.
  event->SetEnabled(iValue.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags TEventListView::GetNodeFlags(const TListNode& iNode, int iColumn) {
  Qt::ItemFlags flags = TPersistentListTreeView::GetNodeFlags(iNode, iColumn);
  // Added to the base class's flags, so selecting and the rest behave as in other lists. Rows that
  // aren't events get no tickable box.
  if (iColumn == 0 && !fReadOnly && Supports<IEventListItem>(iNode.Item)) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

int TEventListView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  // The times are compared as numbers because their formatted text would not sort by date.
  if (iColumn == 0 || iColumn == 1) {
    TRef<IEventListItem> a = Supports<IEventListItem>(iA.Item);
    TRef<IEventListItem> b = Supports<IEventListItem>(iB.Item);
    // A row that isn't an event ranks below one that is: a missing and b present gives 0 - 1 = -1.
    // Two such rows count as equal, which keeps the order consistent for the sort.
    if (!a || !b) return int(bool(a)) - int(bool(b));
    // No time (-1 next, 0 last) is below every time.
    const double x = iColumn == 0 ? a->GetNextExecution() : a->GetLastExecution();
    const double y = iColumn == 0 ? b->GetNextExecution() : b->GetLastExecution();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return TPersistentListTreeView::CompareNodes(iA, iB, iColumn);
}

void TEventListView::ListItemChanged(const TRef<IInterface>& iItem, int iRow) {
  // The base class deals with the changed row first, under the row number it was told; sorting
  // before that could move the item to another row.
  TPersistentListTreeView::ListItemChanged(iItem, iRow);
  Resort();
}

void TEventListView::Resort() {
  // Sorts by the column and direction the header shows now, so the user's own choice survives a
  // change to an event. Does nothing when sorting is off.
  if (IsSorted()) fModel->sort(header()->sortIndicatorSection(), header()->sortIndicatorOrder());
}

// ---------------------------------------------------------------------------
// TEditEventForm

TEditEventForm::TEditEventForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  SetActsAsDialog(true);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle("Event Editor");
  auto* layout = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout();
  auto* left = new QVBoxLayout();
  columns->addLayout(left);
  layout->addLayout(columns, 1);

  // Date
  auto* date = new QGroupBox("Date", this);
  auto* dateGrid = new QGridLayout(date);
  // The four date radio buttons must all have the group box as their direct parent. Qt makes radio
  // buttons exclusive among siblings, so one moved into a nested widget such as weekdays would no
  // longer switch the others off.
  rbEachDay = new QRadioButton("each day", date);
  dateGrid->addWidget(rbEachDay, 0, 0, 1, 2);
  rbEachWeekday = new QRadioButton("each", date);
  dateGrid->addWidget(rbEachWeekday, 1, 0);
  auto* weekdays = new QWidget(date);
  auto* weekdaysLayout = new QGridLayout(weekdays);
  weekdaysLayout->setContentsMargins(0, 0, 0, 0);
  const char* dayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (int i = 0; i < 7; ++i) {
    cbWeekday[i] = new QCheckBox(dayNames[i], weekdays);
    // Four boxes to a row: Monday to Thursday (0 to 3) fill the first, and Friday (4) starts the
    // second at column 0. The array index is one less than the weekday number in the range texts,
    // where Monday is 1.
    weekdaysLayout->addWidget(cbWeekday[i], i / 4, i % 4);
  }
  dateGrid->addWidget(weekdays, 1, 1);
  rbOnceOnDate = new QRadioButton("only once, on", date);
  dtpDate = new QDateEdit(date);
  dtpDate->setCalendarPopup(true);
  dtpDate->setDisplayFormat("yyyy-MM-dd");
  dateGrid->addWidget(rbOnceOnDate, 2, 0);
  dateGrid->addWidget(dtpDate, 2, 1);
  rbUserDate = new QRadioButton("user defined:", date);
  dateGrid->addWidget(rbUserDate, 3, 0);
  auto* userDate = new QWidget(date);
  auto* userDateLayout = new QFormLayout(userDate);
  userDateLayout->setContentsMargins(0, 0, 0, 0);
  edDays = new QLineEdit(userDate);
  edMonths = new QLineEdit(userDate);
  edWeekdays = new QLineEdit(userDate);
  userDateLayout->addRow("days:", edDays);
  userDateLayout->addRow("months:", edMonths);
  userDateLayout->addRow("weekdays:", edWeekdays);
  dateGrid->addWidget(userDate, 3, 1);
  left->addWidget(date);

  // Time
  auto* time = new QGroupBox("Time", this);
  auto* timeGrid = new QGridLayout(time);
  // As with the date, the three time choices are direct children of their group box so that they
  // exclude each other; only the edits beside them sit in nested widgets.
  rbEachHour = new QRadioButton("each hour, at", time);
  timeGrid->addWidget(rbEachHour, 0, 0);
  auto* eachHour = new QWidget(time);
  auto* eachHourLayout = new QHBoxLayout(eachHour);
  eachHourLayout->setContentsMargins(0, 0, 0, 0);
  edEachHourMinutes = new QLineEdit(eachHour);
  edEachHourSeconds = new QLineEdit(eachHour);
  eachHourLayout->addWidget(edEachHourMinutes);
  eachHourLayout->addWidget(new QLabel("minutes and", eachHour));
  eachHourLayout->addWidget(edEachHourSeconds);
  eachHourLayout->addWidget(new QLabel("seconds", eachHour));
  timeGrid->addWidget(eachHour, 0, 1);
  rbOnceAtTime = new QRadioButton("only once, at", time);
  dtpTime = new QTimeEdit(time);
  dtpTime->setDisplayFormat("HH:mm:ss");
  timeGrid->addWidget(rbOnceAtTime, 1, 0);
  timeGrid->addWidget(dtpTime, 1, 1);
  rbUserTime = new QRadioButton("user defined:", time);
  timeGrid->addWidget(rbUserTime, 2, 0);
  auto* userTime = new QWidget(time);
  auto* userTimeLayout = new QFormLayout(userTime);
  userTimeLayout->setContentsMargins(0, 0, 0, 0);
  edHours = new QLineEdit(userTime);
  edMinutes = new QLineEdit(userTime);
  edSeconds = new QLineEdit(userTime);
  userTimeLayout->addRow("hours:", edHours);
  userTimeLayout->addRow("minutes:", edMinutes);
  userTimeLayout->addRow("seconds:", edSeconds);
  timeGrid->addWidget(userTime, 2, 1);
  left->addWidget(time);

  auto* description = new QGroupBox("Description", this);
  auto* descriptionLayout = new QVBoxLayout(description);
  edDescription = new QLineEdit(description);
  descriptionLayout->addWidget(edDescription);
  left->addWidget(description);

  auto* expiration = new QGroupBox("Expiration", this);
  auto* expirationLayout = new QHBoxLayout(expiration);
  cbExpires = new QCheckBox("Event expires at", expiration);
  dtpExpiryDate = new QDateEdit(expiration);
  dtpExpiryDate->setCalendarPopup(true);
  dtpExpiryDate->setDisplayFormat("yyyy-MM-dd");
  dtpExpiryTime = new QTimeEdit(expiration);
  dtpExpiryTime->setDisplayFormat("HH:mm:ss");
  expirationLayout->addWidget(cbExpires);
  expirationLayout->addWidget(dtpExpiryDate);
  expirationLayout->addWidget(dtpExpiryTime);
  expirationLayout->addStretch(1);
  left->addWidget(expiration);

  auto* scope = new QGroupBox("Scope", this);
  auto* scopeLayout = new QHBoxLayout(scope);
  cbAutomation = new QCheckBox("Automation", scope);
  cbAssist = new QCheckBox("Assist", scope);
  scopeLayout->addWidget(cbAutomation);
  scopeLayout->addWidget(cbAssist);
  scopeLayout->addStretch(1);
  left->addWidget(scope);

  auto* actions = new QGroupBox("Actions", this);
  auto* actionsLayout = new QVBoxLayout(actions);
  // The embedded editor gets this list once and keeps it for the dialog's life. SetItem later
  // copies an event's actions into the same object instead of handing over another, so the editor
  // needs no second SetActionList.
  fActions = CreateActionList(iInstance);
  fActionListForm =
      static_cast<TEditActionListForm*>(FormClassOf<TEditActionListForm>().Create(actions, iInstance));
  actionsLayout->addWidget(fActionListForm);
  fActionListForm->show();
  fActionListForm->SetActionList(fActions);
  actions->setMinimumWidth(300);
  columns->addWidget(actions, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnCancel = new QPushButton("Cancel", this);
  btnOk->setDefault(true);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  // Ties the dialog to its layout's size hint, so the user can't resize it and it adapts when the
  // contents need more room.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  QObject::connect(btnOk, &QPushButton::clicked, this, [this] { RunGUICommand([this] { OkClicked(); }); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // One handler serves signals with different arguments: Qt lets a lambda take fewer parameters
  // than the signal sends.
  auto dateChanged = [this] { UpdateDateControls(); };
  auto timeChanged = [this] { UpdateTimeControls(); };
  for (QRadioButton* radio : {rbEachDay, rbEachWeekday, rbOnceOnDate, rbUserDate})
    QObject::connect(radio, &QRadioButton::toggled, this, dateChanged);
  for (QCheckBox* box : cbWeekday) QObject::connect(box, &QCheckBox::toggled, this, dateChanged);
  // Unlike textEdited, this signal also fires when code sets the date, which is one reason SetItem
  // needs fUpdating.
  QObject::connect(dtpDate, &QDateEdit::dateChanged, this, dateChanged);
  for (QRadioButton* radio : {rbEachHour, rbOnceAtTime, rbUserTime})
    QObject::connect(radio, &QRadioButton::toggled, this, timeChanged);
  // textEdited fires for typing only, not for setText, so the copying in UpdateTimeControls
  // doesn't call itself again. The hours edit is left out because "each hour" has no matching
  // field to keep in step.
  for (QLineEdit* edit : {edEachHourMinutes, edEachHourSeconds, edMinutes, edSeconds})
    QObject::connect(edit, &QLineEdit::textEdited, this, timeChanged);
  QObject::connect(dtpTime, &QTimeEdit::timeChanged, this, timeChanged);
  QObject::connect(cbExpires, &QCheckBox::toggled, this, [this] { UpdateExpiration(); });

  // Gives each radio group a choice before any event is set, so one branch of the update methods
  // applies from the start.
  rbUserDate->setChecked(true);
  rbUserTime->setChecked(true);
  UpdateDateControls();
  UpdateTimeControls();
  // Needed here because the expiry box starts unticked and so sends no toggled signal; without the
  // call its pickers would be enabled.
  UpdateExpiration();
}

// Sorts the event's range texts into the simplest choice that fits, from the broadest to the
// narrowest, with "user defined" for what is left. With a nil item the controls stay as they are,
// and a later OK only closes the dialog.
void TEditEventForm::SetItem(const TRef<IEventListItem>& iItem) {
  fItem = iItem;
  if (!iItem) return;
  // The setChecked, setDate and setTime calls below fire the connected handlers. With the flag set
  // those return at once, so they can't overwrite range edits from a half-filled dialog.
  fUpdating = true;
  const int32_t year = iItem->GetYear();
  const std::string monthText = iItem->GetMonth(), dayText = iItem->GetDay(), weekdayText = iItem->GetWeekday();
  const std::string hourText = iItem->GetHour(), minuteText = iItem->GetMinute(), secondText = iItem->GetSecond();
  // A text the event cannot read stays as typed, under "user defined:".
  bool dateReadable = true, timeReadable = true;
  TByteSet months, days, weekdays, hours, minutes, seconds;
  // Date and time are read in separate try blocks, so one bad text sends only its own group to
  // "user defined". An exception skips the remaining reads of that group and leaves their sets
  // empty, which is why the readable flag is tested before any set is trusted.
  try {
    months = ByteSetFromString(monthText, RangeSet(1, 12));
    days = ByteSetFromString(dayText, RangeSet(1, 31));
    weekdays = ByteSetFromString(weekdayText, RangeSet(1, 12));
  } catch (const std::exception&) {
    dateReadable = false;
  }
  try {
    hours = ByteSetFromString(hourText, RangeSet(0, 23));
    minutes = ByteSetFromString(minuteText, RangeSet(0, 59));
    seconds = ByteSetFromString(secondText, RangeSet(0, 59));
  } catch (const std::exception&) {
    timeReadable = false;
  }
  edDescription->setText(QStr(iItem->GetDescription()));

  // Where the days or months don't have exactly one member, -1 goes into the QDate, which is then
  // simply invalid.
  const int day = SingleMember(days), month = SingleMember(months);
  const QDate once(year, month, day);
  if (!dateReadable) {
    rbUserDate->setChecked(true);
    edDays->setText(QStr(dayText));
    edMonths->setText(QStr(monthText));
    edWeekdays->setText(QStr(weekdayText));
  } else if (days == RangeSet(1, 31) && months == RangeSet(1, 12) && weekdays == RangeSet(1, 7)) {
    // The three range edits aren't filled here; UpdateDateControls writes them at the end of this
    // method. The same holds for the next two choices.
    rbEachDay->setChecked(true);
  } else if (days == RangeSet(1, 31) && months == RangeSet(1, 12)) {
    rbEachWeekday->setChecked(true);
    // Weekday numbers start at 1 and the boxes at 0: a set of 1 and 3 ticks boxes 0 and 2, Monday
    // and Wednesday.
    for (int i = 0; i < 7; ++i) cbWeekday[i]->setChecked(weekdays.test(size_t(i + 1)));
  } else if (day > 0 && month > 0 && year > 0 && once.isValid()) {
    // Reached only with one day, one month, a positive year and a date that exists. Day 31 in
    // month 4 fails isValid and falls through to "user defined", which can show it, while the date
    // picker can't.
    rbOnceOnDate->setChecked(true);
    dtpDate->setDate(once);
  } else {
    rbUserDate->setChecked(true);
    // Written from the parsed sets, not from the event's own text, so the notation may differ from
    // what was typed while the members stay the same.
    edDays->setText(RangeText(days));
    edMonths->setText(RangeText(months));
    edWeekdays->setText(RangeText(weekdays));
  }

  const int hour = SingleMember(hours), minute = SingleMember(minutes), second = SingleMember(seconds);
  if (!timeReadable) {
    rbUserTime->setChecked(true);
    edHours->setText(QStr(hourText));
    edMinutes->setText(QStr(minuteText));
    edSeconds->setText(QStr(secondText));
  } else if (hours == RangeSet(0, 23)) {
    // Minutes and seconds may hold several values here, since this choice has free edits for both.
    // All hours with minute 30 and second 0 reads "each hour, at 30 minutes and 0 seconds".
    rbEachHour->setChecked(true);
    edEachHourMinutes->setText(RangeText(minutes));
    edEachHourSeconds->setText(RangeText(seconds));
  } else if (hour >= 0 && minute >= 0 && second >= 0) {
    // All three must be single values. Hour 8, minute 0, second 0 gives 08:00:00; hours 8 and 9
    // with the same minute give -1 for the hour and end up under "user defined".
    rbOnceAtTime->setChecked(true);
    dtpTime->setTime(QTime(hour, minute, second));
  } else {
    rbUserTime->setChecked(true);
    edHours->setText(RangeText(hours));
    edMinutes->setText(RangeText(minutes));
    edSeconds->setText(RangeText(seconds));
  }

  if (TRef<IActionList> actions = iItem->GetActions())
    fActions->Copy(TRef<IPersistentList>(actions.get()), true);

  const TDateTime expiration = iItem->GetExpiration();
  // Only a value above 0 is an expiry. For an event without one the pickers are preset to the
  // current time, so ticking the box starts from a sensible date.
  cbExpires->setChecked(expiration > 0);
  const TDateTimeParts parts = DecodeDateTime(expiration > 0 ? expiration : Now());
  dtpExpiryDate->setDate(QDate(parts.Year, parts.Month, parts.Day));
  dtpExpiryTime->setTime(QTime(parts.Hour, parts.Minute, parts.Second));
  cbAutomation->setChecked(iItem->GetRunInAutomation());
  cbAssist->setChecked(iItem->GetRunInAssist());
  // Must be cleared before the calls below, which return at once while it is set. They then bring
  // the enabled states and range edits in line with the finished dialog in one pass.
  fUpdating = false;
  UpdateDateControls();
  UpdateTimeControls();
  UpdateExpiration();
}

// Enables only the controls of the chosen option and translates that option into the three range
// edits, which OkClicked reads. Call it after any change to a date control, or OK would write the
// ranges of the earlier choice.
void TEditEventForm::UpdateDateControls() {
  if (fUpdating) return;
  fUpdating = true;
  for (QCheckBox* box : cbWeekday) box->setEnabled(rbEachWeekday->isChecked());
  dtpDate->setEnabled(rbOnceOnDate->isChecked());
  for (QLineEdit* edit : {edDays, edMonths, edWeekdays}) edit->setEnabled(rbUserDate->isChecked());
  if (rbEachDay->isChecked()) {
    edDays->setText("1-31");
    edMonths->setText("1-12");
    edWeekdays->setText("1-7");
  } else if (rbEachWeekday->isChecked()) {
    // Ticks on Monday and Friday, boxes 0 and 4, give the set 1 and 5, while days and months stay
    // unrestricted.
    TByteSet ticked;
    for (int i = 0; i < 7; ++i)
      if (cbWeekday[i]->isChecked()) ticked.set(size_t(i + 1));
    edDays->setText("1-31");
    edMonths->setText("1-12");
    edWeekdays->setText(RangeText(ticked));
  } else if (rbOnceOnDate->isChecked()) {
    const QDate date = dtpDate->date();
    // 9 March becomes day "9" and month "3". The weekdays are opened to "1-7" so that they don't
    // restrict the date further. The year has no range edit; OkClicked takes it from the picker.
    // Under "user defined" nothing is written, so the ranges of the previous choice remain as a
    // starting point.
    edDays->setText(TwoDigits(date.day()));
    edMonths->setText(TwoDigits(date.month()));
    edWeekdays->setText("1-7");
  }
  fUpdating = false;
}

// Time counterpart of UpdateDateControls, but it copies in both directions: the minutes and
// seconds exist twice, under "each hour" and under "user defined", and the pair not in use follows
// the one that is.
void TEditEventForm::UpdateTimeControls() {
  if (fUpdating) return;
  fUpdating = true;
  for (QLineEdit* edit : {edEachHourMinutes, edEachHourSeconds}) edit->setEnabled(rbEachHour->isChecked());
  dtpTime->setEnabled(rbOnceAtTime->isChecked());
  for (QLineEdit* edit : {edHours, edMinutes, edSeconds}) edit->setEnabled(rbUserTime->isChecked());
  if (rbEachHour->isChecked()) {
    edHours->setText("0-23");
    // Here the "each hour" edits lead and the user-defined ones follow.
    edMinutes->setText(edEachHourMinutes->text());
    edSeconds->setText(edEachHourSeconds->text());
  } else if (rbOnceAtTime->isChecked()) {
    const QTime time = dtpTime->time();
    // 14:05:00 becomes "14", "5" and "0". The "each hour" edits get the same minute and second, so
    // switching to that choice afterwards keeps "5" and "0".
    edHours->setText(TwoDigits(time.hour()));
    edMinutes->setText(TwoDigits(time.minute()));
    edSeconds->setText(TwoDigits(time.second()));
    edEachHourMinutes->setText(edMinutes->text());
    edEachHourSeconds->setText(edSeconds->text());
  } else {
    // Under "user defined" the copying runs the other way, so a later switch to "each hour" starts
    // from the minutes and seconds typed here.
    edEachHourMinutes->setText(edMinutes->text());
    edEachHourSeconds->setText(edSeconds->text());
  }
  fUpdating = false;
}

void TEditEventForm::UpdateExpiration() {
  // Changes enabled states only and writes no text, so it needs no fUpdating guard.
  dtpExpiryDate->setEnabled(cbExpires->isChecked());
  dtpExpiryTime->setEnabled(cbExpires->isChecked());
}

void TEditEventForm::OkClicked() {
  if (fItem) {
    TUpdateScope<IEventListItem> update(fItem.get());
    // Only "only once, on" carries a year. The other choices store 0, and SetItem doesn't take 0
    // for a single date.
    fItem->SetYear(rbOnceOnDate->isChecked() ? dtpDate->date().year() : 0);
    // The update methods have already put the chosen option into the range edits, so these are
    // read whichever radio button is set, even while they are disabled.
    fItem->SetMonth(StdStr(edMonths->text()));
    fItem->SetDay(StdStr(edDays->text()));
    fItem->SetWeekday(StdStr(edWeekdays->text()));
    fItem->SetHour(StdStr(edHours->text()));
    fItem->SetMinute(StdStr(edMinutes->text()));
    fItem->SetSecond(StdStr(edSeconds->text()));
    fItem->SetDescription(StdStr(edDescription->text()));
    if (TRef<IActionList> actions = fItem->GetActions())
      actions->Copy(TRef<IPersistentList>(fActions.get()), true);
    // 0 stands for "no expiry" and matches the test for a value above 0 in SetItem. The
    // milliseconds are always 0, as the picker shows whole seconds.
    TDateTime expiration = 0;
    if (cbExpires->isChecked()) {
      const QDate date = dtpExpiryDate->date();
      const QTime time = dtpExpiryTime->time();
      expiration = EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), 0);
    }
    fItem->SetExpiration(expiration);
    fItem->SetRunInAutomation(cbAutomation->isChecked());
    fItem->SetRunInAssist(cbAssist->isChecked());
    // The next execution is computed again even when no field changed.
    if (TRef<IUpdateObject> object = Supports<IUpdateObject>(fItem)) object->Invalidate();
  }
  // The update scope has ended by now, so the event is completely written before ShowModal returns
  // true to the caller.
  accept();
}

bool TEditEventForm::ShowModal() { return exec() == QDialog::Accepted; }

// ---------------------------------------------------------------------------
// TEditEventListForm

TEditEventListForm::TEditEventListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  SetActsAsDialog(true);
  setWindowFlags(Qt::Dialog);
  setWindowTitle("Event Scheduler");
  resize(700, 420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tbToolbar = new QToolBar(this);
  tbToolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  acNew = tbToolbar->addAction("New");
  acOpen = tbToolbar->addAction("Open");
  acSave = tbToolbar->addAction("Save");
  tbToolbar->addSeparator();
  acAdd = tbToolbar->addAction("Add");
  acEdit = tbToolbar->addAction("Edit");
  acDelete = tbToolbar->addAction("Delete");
  acRun = tbToolbar->addAction("Run");
  layout->addWidget(tbToolbar);
  lvEvents = new TEventListView(this, iInstance);
  layout->addWidget(lvEvents, 1);
  // Ties an action to a member function. The pointer is captured by value because the inner lambda
  // runs long after this constructor has returned.
  auto connect = [this](QAction* iAction, void (TEditEventListForm::*iCommand)()) {
    QObject::connect(iAction, &QAction::triggered, this, [this, iCommand] {
      RunGUICommand([this, iCommand] { (this->*iCommand)(); });
    });
  };
  connect(acNew, &TEditEventListForm::NewList);
  connect(acOpen, &TEditEventListForm::OpenList);
  connect(acSave, &TEditEventListForm::SaveList);
  connect(acAdd, &TEditEventListForm::AddEvent);
  connect(acEdit, &TEditEventListForm::EditEvent);
  connect(acDelete, &TEditEventListForm::DeleteEvents);
  // Del in the list deletes scheduled events: it asks as the toolbar's Delete does.
  QObject::disconnect(lvEvents->DeleteAction(), &QAction::triggered, lvEvents, nullptr);
  // The view's own handler is disconnected first; otherwise it would still answer the key beside
  // DeleteEvents, without waiting for the question.
  connect(lvEvents->DeleteAction(), &TEditEventListForm::DeleteEvents);
  connect(acRun, &TEditEventListForm::RunEvent);
  QObject::connect(lvEvents, &QAbstractItemView::doubleClicked, this,
                   [this] { RunGUICommand([this] { EditEvent(); }); });
  // Attached to the selection model that exists now; if the view were given another one, the
  // connection would have to be made again.
  QObject::connect(lvEvents->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { UpdateActions(); });
}

TEditEventListForm* TEditEventListForm::Create(QWidget* iOwner, int32_t iDefaultPlaylist,
                                               const TRef<IEventList>& iEventList,
                                               const TRef<IInstanceData>& iInstance) {
  // The list and playlist are set in the callback, not after Create returns, because FormCreate
  // already reads fEventList.
  return static_cast<TEditEventListForm*>(
      FormClassOf<TEditEventListForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        auto* form = static_cast<TEditEventListForm*>(iForm);
        form->fEventList = iEventList;
        form->fDefaultPlaylist = iDefaultPlaylist;
      }));
}

void TEditEventListForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  // Done here and not in the constructor, where fEventList is still nil.
  lvEvents->SetList(TRef<IBaseList>(fEventList.get()));
  UpdateActions();
}

void TEditEventListForm::showEvent(QShowEvent* iEvent) {
  // Qt sets WA_Moved once a window has been given a position, so a window that was moved or placed
  // earlier isn't pulled back to the centre.
  if (!testAttribute(Qt::WA_Moved)) CentreOnScreen(this);
  TBaseInstanceForm::showEvent(iEvent);
}

bool TEditEventListForm::ShowModal() { return exec() == QDialog::Accepted; }

std::vector<TRef<IEventListItem>> TEditEventListForm::SelectedEvents() {
  std::vector<TRef<IEventListItem>> result;
  QModelIndexList rows = lvEvents->selectionModel()->selectedRows();
  // Qt doesn't promise selected rows in any order. Sorting them makes the first entry the topmost
  // selected event, which EditEvent and RunEvent rely on.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& row : rows)
    if (TRef<IEventListItem> event = lvEvents->EventOfNode(row.row())) result.push_back(event);
  return result;
}

void TEditEventListForm::UpdateActions() {
  // Any selection enables all three, even one of several rows; Edit and Run then act on the
  // topmost event and Delete on the whole selection.
  const bool selected = lvEvents->selectionModel()->hasSelection();
  acEdit->setEnabled(selected);
  acDelete->setEnabled(selected);
  acRun->setEnabled(selected);
}

bool TEditEventListForm::EditWithDialog(const TRef<IEventListItem>& iItem) {
  // The list window is the editor's parent, yet the editor is freed as soon as this method
  // returns. Qt removes a deleted child from its parent, so it isn't deleted twice.
  std::unique_ptr<TEditEventForm> editor(
      static_cast<TEditEventForm*>(FormClassOf<TEditEventForm>().Create(this, fInstance)));
  editor->SetItem(iItem);
  return editor->ShowModal();
}

void TEditEventListForm::NewList() {
  // The question comes last in the condition, so an empty list is left alone without asking.
  if (fEventList && fEventList->GetCount() > 0 && ConfirmDlg(Translate("Clear event list?"), false))
    fEventList->Clear();
  UpdateActions();
}

void TEditEventListForm::OpenList() {
  if (!fEventList) return;
  TFileDialogRequest request;
  request.Title = Translate("Load Event List");
  request.Filter = kEventListFilter;
  request.DefaultExtension = ".qxe";
  // Loading and saving use separate directory kinds, so each dialog comes back to its own last
  // folder.
  request.Directory = StartFolder(fInstance, ddSchedulerLoadList);
  TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return;
  try {
    fEventList->LoadFromFile(answer.Files.front());
    // Runs only after a successful load: if LoadFromFile throws, the remembered folder stays as it
    // was and the user sees the message below.
    RememberFolder(fInstance, ddSchedulerLoadList, answer.Files.front());
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error loading event list: %s"), {std::string(e.what())}));
  }
  setWindowTitle(QStr(Translate("Event Scheduler")));
  UpdateActions();
}

void TEditEventListForm::SaveList() {
  if (!fEventList) return;
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Translate("Save Event List");
  request.Filter = kEventListFilter;
  request.DefaultExtension = ".qxe";
  request.Directory = StartFolder(fInstance, ddSchedulerSaveList);
  TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return;
  try {
    // As with loading, the folder is remembered only when the write didn't throw.
    fEventList->SaveToFile(answer.Files.front());
    RememberFolder(fInstance, ddSchedulerSaveList, answer.Files.front());
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error writing event list: %s"), {std::string(e.what())}));
  }
  setWindowTitle(QStr(Translate("Event Scheduler")));
}

void TEditEventListForm::AddEvent() {
  if (!fEventList) return;
  TRef<IEventListItem> event = CreateEventListItem(fInstance);
  // The new event is edited before it joins the list, so the list never holds a blank one, and
  // after a Cancel the event is simply released with its last reference.
  if (EditWithDialog(event)) fEventList->Add(event);
  UpdateActions();
}

void TEditEventListForm::EditEvent() {
  std::vector<TRef<IEventListItem>> events = SelectedEvents();
  // The result isn't needed: on OK the editor has already written into the event, which is the
  // same object the list holds.
  if (!events.empty()) EditWithDialog(events.front());
}

void TEditEventListForm::DeleteEvents() {
  std::vector<TRef<IEventListItem>> events = SelectedEvents();
  if (events.empty() || !fEventList) return;
  // The events collected above only tell whether there is anything to delete; the view removes the
  // rows by its own selection.
  if (ConfirmDlg(Translate("Delete selected events?"), false)) lvEvents->DeleteSelected();
  UpdateActions();
}

void TEditEventListForm::RunEvent() {
  std::vector<TRef<IEventListItem>> events = SelectedEvents();
  if (events.empty()) return;
  TRef<IEventListItem> event = events.front();
  if (!ConfirmDlg(FormatMessageText(Translate("Run event '%s'?"), {event->GetDescription()}), true)) return;
  try {
    // Runs the actions directly, without looking at the event's enabled tick, expiry or scope, so
    // a disabled event can be tried out too.
    if (TRef<IActionList> actions = event->GetActions()) actions->Execute(fDefaultPlaylist, 0);
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error executing event: %s"), {std::string(e.what())}));
  }
}

void ShowEventScheduler(QWidget* iOwner, int32_t iDefaultPlaylist, const TRef<IEventList>& iEventList,
                        const TRef<IInstanceData>& iInstance) {
  std::unique_ptr<TEditEventListForm> form(
      TEditEventListForm::Create(iOwner, iDefaultPlaylist, iEventList, iInstance));
  // The result is dropped because changes were made in the list itself while the window was open;
  // however it closes, they stay.
  form->ShowModal();
}

}  // namespace tessaron
