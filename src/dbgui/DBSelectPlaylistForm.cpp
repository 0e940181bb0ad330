/*
 * Builds the week grid, fills it from the database and turns clicks into a chosen slot, an error
 * check or a deletion. LoadWeek is the one place that fills fData; CellText and CellIcon only read
 * it, and Repaint copies their answers into the table items, so a change of view costs no request.
 * Every jump to another week or sub-playlist and every deletion goes back through LoadWeek, while
 * CheckRange adds its error lists to the cells already loaded. The grid's focus drives
 * fSelectedSlot, which the caller reads after the dialog was accepted.
 */
#include "dbgui/DBSelectPlaylistForm.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "dbgui/DBDayRange.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/ProgressDialog.h"
#include "interfaces/Configuration.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/Playlist.h"

namespace tessaron {

namespace {

// Indexed by the result of CellIcon, so the order here has to match the numbers it returns: 0 full
// or OK, 1 short or errors, 2 empty, 3 not checked.
const char* const kGridCellIcons[] = {"tessaron__16x16__prebuffer__ok", "tessaron__16x16__timing__warning",
                                  "tessaron__16x16__dbicon__empty", "tessaron__16x16__logicon__unknown"};

TRef<IStrings> NewGridStrings() { return TRef<IStrings>(new TStringsAdapter()); }

std::string GridTimeText(TDateTime iFrom) { return FormatISODateTime(false, iFrom); }

}  // namespace

// Creates all widgets and connections first and reads the data afterwards. The order of the reads
// matters: the attribute tabs must exist before the stored view is chosen, and the week comes last
// because LoadWeek ends in Repaint, which needs the sub-playlist, the view and the attributes.
TDBSelectPlaylistForm::TDBSelectPlaylistForm(QWidget* iOwner, TDateTime iSlot, int iSubPlaylist,
                                             const TRef<IDBConnection>& iDatabase,
                                             const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance), fDatabase(iDatabase), fSubPlaylist(iSubPlaylist), fSelectedSlot(iSlot) {
  setObjectName("DBSelectPlaylistForm");
  setWindowTitle(QStr(Translate("Select Playlist")));
  resize(980, 700);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  btnPrevious = DBToolButton("", "tessaron__16x16__button__previous", this);
  btnPrevious->setObjectName("btnPrevious");
  btnPrevious->setToolTip(QStr(Translate("Previous")));
  lblWeek = new QLabel(this);
  lblWeek->setObjectName("lblWeek");
  lblWeek->setAlignment(Qt::AlignCenter);
  QFont bold = lblWeek->font();
  bold.setBold(true);
  lblWeek->setFont(bold);
  btnNext = DBToolButton("", "tessaron__16x16__button__next", this);
  btnNext->setObjectName("btnNext");
  btnNext->setToolTip(QStr(Translate("Next")));
  top->addWidget(btnPrevious);
  top->addWidget(lblWeek, 1);
  top->addWidget(btnNext);
  layout->addLayout(top);
  tcSubPlaylist = new QTabBar(this);
  tcSubPlaylist->setObjectName("tcSubPlaylist");
  layout->addWidget(tcSubPlaylist);
  vstGrid = new QTableWidget(24, 8, this);
  vstGrid->setObjectName("vstGrid");
  vstGrid->verticalHeader()->setVisible(false);
  vstGrid->verticalHeader()->setDefaultSectionSize(22);
  vstGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  vstGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  vstGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  vstGrid->setIconSize(QSize(16, 16));
  // Each of the 192 cells gets its item here, once. Repaint uses the result of item() unchecked
  // and would fail on a cell without one.
  for (int row = 0; row < 24; ++row)
    for (int column = 0; column < 8; ++column) {
      auto* cell = new QTableWidgetItem();
      // The hour column only labels the rows.
      cell->setFlags(column == 0 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      vstGrid->setItem(row, column, cell);
    }
  // The filter sits on the viewport, not the table, because the column widths follow the
  // viewport's width, which also shrinks when a vertical scroll bar appears.
  vstGrid->viewport()->installEventFilter(this);
  layout->addWidget(vstGrid, 1);
  tsViewMode = new QTabBar(this);
  tsViewMode->setObjectName("tsViewMode");
  tsViewMode->setShape(QTabBar::RoundedSouth);
  tsViewMode->addTab(QStr(Translate("Duration")));
  tsViewMode->addTab(QStr(Translate("Error Check")));
  layout->addWidget(tsViewMode);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btnOk = DBToolButton("OK", "tessaron__16x16__prebuffer__ok", this);
  btnOk->setDefault(true);
  btnCancel = DBToolButton("Cancel", "nuvola__16x16__actions__cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  pmGrid = new QMenu(this);
  acCheck[0] = pmGrid->addAction(DBToolIcon("tessaron__16x16__prebuffer__ok"),
                                 QStr(Translate("Check this playlist for errors")));
  acCheck[1] = pmGrid->addAction(QStr(Translate("Check whole day for errors")));
  acCheck[2] = pmGrid->addAction(QStr(Translate("Check whole week for errors")));
  QAction* separator = pmGrid->addSeparator();
  acDelete[0] = pmGrid->addAction(DBToolIcon("nuvola__16x16__actions__editdelete"),
                                  QStr(Translate("Delete this playlist")));
  acDelete[1] = pmGrid->addAction(QStr(Translate("Delete whole day")));
  acDelete[2] = pmGrid->addAction(QStr(Translate("Delete whole week")));
  // The index is the range handed to both commands: 0 the hour, 1 its day, 2 the week. The outer
  // lambdas copy it, since the loop variable is long gone when an action is triggered.
  for (int i = 0; i < 3; ++i) {
    connect(acCheck[size_t(i)], &QAction::triggered, this, [this, i] { RunGUICommand([&] { CheckForErrors(i); }); });
    connect(acDelete[size_t(i)], &QAction::triggered, this,
            [this, i] { RunGUICommand([&] { DeletePlaylists(i); }); });
  }

  connect(btnPrevious, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Previous(); }); });
  connect(btnNext, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Next(); }); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // QTabBar reports a change as soon as its first tab is added. Without the fLoading test that
  // would replace the requested sub-playlist by 0 and load a week before fWeek is set.
  connect(tcSubPlaylist, &QTabBar::currentChanged, this, [this](int iIndex) {
    if (!fLoading) RunGUICommand([&] { SelectSubPlaylist(iIndex); });
  });
  connect(tsViewMode, &QTabBar::currentChanged, this, [this] { Repaint(); });
  connect(vstGrid, &QTableWidget::currentCellChanged, this,
          [this](int iRow, int iColumn) { FocusChanged(iRow, iColumn); });
  connect(vstGrid, &QTableWidget::cellDoubleClicked, this,
          [this](int iRow, int iColumn) { RunGUICommand([&] { CellDoubleClicked(iRow, iColumn); }); });
  connect(vstGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& iPos) {
    const QModelIndex index = vstGrid->indexAt(iPos);
    // The menu commands work on the current cell, so a right click moves it under the mouse first.
    // A click on the hour column or beside the cells leaves the current cell as it was, and the
    // menu then acts on that one.
    if (index.isValid() && index.column() > 0) vstGrid->setCurrentCell(index.row(), index.column());
    pmGrid->popup(vstGrid->viewport()->mapToGlobal(iPos));
  });

  // 1. The sub-playlists, as tabs when there are two or more.
  fSubPlaylists = fDatabase->GetSubPlaylists();
  const int count = fSubPlaylists ? fSubPlaylists->GetCount() : 0;
  // The inner max keeps the upper bound at 0 for an empty list; with -1 the bounds would be
  // reversed, which std::clamp does not allow.
  fSubPlaylist = std::clamp(fSubPlaylist, 0, std::max(0, count - 1));
  fLoading = true;
  if (count >= 2) {
    for (int i = 0; i < count; ++i) tcSubPlaylist->addTab(QStr(fSubPlaylists->GetItem(i)));
    tcSubPlaylist->setCurrentIndex(fSubPlaylist);
  }
  tcSubPlaylist->setVisible(count >= 2);
  fLoading = false;
  // 3. One view per playlist attribute; the stored view, limited to them.
  fStandardAttributes = fDatabase->GetPlaylistStandardAttributes();
  // These tabs follow the two fixed ones, so attribute i has tab i + 2; CellText and CellIcon
  // subtract the 2 again.
  for (int32_t i = 0; fStandardAttributes && i < fStandardAttributes->GetCount(); ++i)
    tsViewMode->addTab(QStr(fStandardAttributes->GetItem(i)->GetName()));
  int view = 0;
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    view = config->ReadInteger("preferences", "DBSelectPlaylist " + fDatabase->GetUniqueID(), "ViewMode", 0);
  // The number of attributes may have changed since the view was stored: a stored 5 with four tabs
  // becomes 3, the last one.
  tsViewMode->setCurrentIndex(std::clamp(view, 0, tsViewMode->count() - 1));
  // 4. Only DJs and above delete.
  const bool mayDelete = fDatabase->GetUserLevel() >= ulDJ;
  // This only hides the commands; DeletePlaylists tests the level again for itself.
  separator->setVisible(mayDelete);
  for (QAction* action : acDelete) action->setVisible(mayDelete);
  // 2. The week of the slot, its cell focused.
  const TDateTime slot = fSelectedSlot;
  // The small addend (under a tenth of a millisecond) keeps a midnight that rounding left a hair
  // too low from falling to the day before.
  const TDateTime day = std::floor(slot + 1e-9);
  // Steps back to Monday: a Wednesday is ISO day 3, so two days are taken off.
  LoadWeek(day - (ISODayOfWeek(day) - 1));
  vstGrid->setCurrentCell(SlotHour(slot), ISODayOfWeek(day));
  // Setting the current cell has run FocusChanged, which replaced the slot by the computed start
  // of the hour. This puts back the exact value the caller passed in.
  fSelectedSlot = slot;
  vstGrid->setFocus();
}

// Stores the view however the dialog ended, with Cancel too. The tab bar can still be read here,
// as Qt deletes child widgets only in the base class destructor.
TDBSelectPlaylistForm::~TDBSelectPlaylistForm() {
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    config->WriteInteger("preferences", "DBSelectPlaylist " + fDatabase->GetUniqueID(), "ViewMode",
                         tsViewMode->currentIndex());
}

// Replaces the whole content of the grid by the week that starts at iWeek, which has to be a
// Monday: the rest of the code takes day 1 of fWeek for ISO day 1. The selected slot is not
// touched, so paging through the weeks alone leaves it where it was.
void TDBSelectPlaylistForm::LoadWeek(TDateTime iWeek) {
  // Whole days only, so that rounding errors of the caller's date do not carry over into each slot
  // computed from fWeek.
  fWeek = std::round(iWeek);
  // Clears the error lists as well: after any load every hour counts as not checked. Hours the
  // answer does not name stay at zero items and show as empty.
  for (auto& day : fData) day.fill(TCell());
  TRef<IStrings> parameters = NewGridStrings();
  parameters->SetValue("subplaylist", std::to_string(fSubPlaylist));
  parameters->SetValue("from", GridTimeText(fWeek));
  parameters->SetValue("to", GridTimeText(fWeek + 7));
  TRef<IPersistentStorage> answer = fDatabase->ProcessRequest("GET", "/playlists/", nullptr, parameters);
  if (answer && answer->GetType() == ptArray) {
    TRef<IPersistentArray> hours = answer->AsArray();
    for (int32_t i = 0; i < hours->GetCount(); ++i) {
      TRef<IPersistentObject> o = hours->GetItem(i)->AsObject();
      if (!o) continue;
      const TDateTime time = ParseISODateTime(o->FindString("Time", ""), 0);
      // The cell is found by weekday and hour alone, so an hour of another week would land in this
      // week's cell. The range is half open with a small tolerance: Monday 00:00 of the next week
      // is left out.
      if (time < fWeek - 1e-9 || time >= fWeek + 7 - 1e-9) continue;
      TCell& cell = fData[size_t(ISODayOfWeek(time) - 1)][size_t(SlotHour(time))];
      cell.ItemCount = int(o->FindNumber("ItemCount", 0));
      cell.Duration = o->FindNumber("Duration", 0);
    }
  }
  // Asks for the attributes of all 168 hours whichever view is shown, so that switching to an
  // attribute view needs nothing but a repaint.
  for (int day = 1; day <= 7; ++day)
    for (int hour = 0; hour < 24; ++hour)
      fData[size_t(day - 1)][size_t(hour)].Attributes = fDatabase->GetPlaylistAttributes(SlotOf(day, hour));
  QStringList headers{QStr(Translate("Hour"))};
  for (int day = 1; day <= 7; ++day) headers << QStr(FormatDateTimeEx("ddd ddddd", fWeek + day - 1));
  vstGrid->setHorizontalHeaderLabels(headers);
  // Takes the year the ISO week belongs to, which can differ from the calendar year of its Monday:
  // the week from 30 December 2024 is 1/2025.
  lblWeek->setText(QStr(FormatMessageText(Translate("Week %d/%d"),
                                          {std::to_string(ISOWeek(fWeek)), std::to_string(ISOWeekYear(fWeek))})));
  Repaint();
}

void TDBSelectPlaylistForm::SelectSubPlaylist(int iIndex) {
  fSubPlaylist = iIndex;
  LoadWeek(fWeek);
}

// Picks the text by the view's tab: 0 the duration, 1 the error check, from 2 on an attribute. In
// the error view an empty hour and an unchecked one both give no text; only CellIcon tells them
// apart.
std::string TDBSelectPlaylistForm::CellText(int iRow, int iColumn) const {
  if (iColumn == 0) return FormatMessageText("%d:00", {std::to_string(iRow)});
  const TCell& cell = Cell(iColumn, iRow);
  const int view = tsViewMode->currentIndex();
  if (view == vmDuration) {
    // Said in words too, so that no state is told by colour alone.
    if (cell.ItemCount == 0) return Translate("empty");
    const std::string duration = FormatDuration("hh:nn:ss", false, cell.Duration);
    // With a target of 3600 seconds an hour of exactly 3600 is full and one of 3540 gets the
    // "(short)" text.
    return cell.Duration >= TargetDuration() ? duration : FormatMessageText(Translate("%s (short)"), {duration});
  }
  if (view == vmErrorCheck) {
    if (cell.ItemCount == 0 || !cell.Errors) return {};
    return cell.Errors->GetCount() > 0
               ? FormatMessageText(Translate("%d errors"), {std::to_string(cell.Errors->GetCount())})
               : Translate("OK");
  }
  TRef<IStandardAttribute> attribute =
      fStandardAttributes ? fStandardAttributes->GetItem(view - 2) : TRef<IStandardAttribute>();
  if (!attribute || !cell.Attributes) return {};
  const std::string value = cell.Attributes->GetValue(attribute->GetName());
  // For a check attribute any non-empty value counts as set, and the cell shows the attribute's
  // name instead of the value.
  if (attribute->GetKind() == akCheck) return value.empty() ? std::string() : attribute->GetName();
  return FormatDateByType(int(attribute->GetKind()), value);
}

double TDBSelectPlaylistForm::TargetDuration() const {
  // The list keeps the seconds as the data beside each name. Without a list, or with an empty one,
  // an hour is assumed.
  return fSubPlaylists && fSubPlaylist < fSubPlaylists->GetCount() ? double(fSubPlaylists->GetData(fSubPlaylist))
                                                                   : 3600.0;
}

// Follows the same branches as CellText, and the two have to be changed together or the sign and
// the words of a cell disagree.
int TDBSelectPlaylistForm::CellIcon(int iRow, int iColumn) const {
  if (iColumn == 0) return -1;
  const TCell& cell = Cell(iColumn, iRow);
  const int view = tsViewMode->currentIndex();
  if (view == vmDuration) {
    if (cell.ItemCount == 0) return 2;
    return cell.Duration >= TargetDuration() ? 0 : 1;
  }
  if (view == vmErrorCheck) {
    if (cell.ItemCount == 0) return 2;
    if (!cell.Errors) return 3;
    return cell.Errors->GetCount() > 0 ? 1 : 0;
  }
  TRef<IStandardAttribute> attribute =
      fStandardAttributes ? fStandardAttributes->GetItem(view - 2) : TRef<IStandardAttribute>();
  // Only check attributes have a sign: 0 when set, 2 when not. Other kinds are told by their text
  // alone.
  if (!attribute || attribute->GetKind() != akCheck) return -1;
  return cell.Attributes && !cell.Attributes->GetValue(attribute->GetName()).empty() ? 0 : 2;
}

// Rewrites text, icon and colours of every item from the current state. The items outlive each
// call, so both the highlighted and the plain case must set their colours, or the hour label of
// the row that lost the focus would stay highlighted. Day cells are coloured by whether they have
// items, in every view.
void TDBSelectPlaylistForm::Repaint() {
  const int selectedRow = vstGrid->currentRow();
  for (int row = 0; row < 24; ++row)
    for (int column = 0; column < 8; ++column) {
      QTableWidgetItem* cell = vstGrid->item(row, column);
      cell->setText(QStr(CellText(row, column)));
      const int icon = CellIcon(row, column);
      cell->setIcon(icon >= 0 ? DBToolIcon(kGridCellIcons[icon]) : QIcon());
      if (column == 0)
        cell->setBackground(row == selectedRow ? palette().highlight() : palette().button());
      else
        cell->setBackground(Cell(column, row).ItemCount > 0 ? QColor(208, 245, 169) : QColor(245, 169, 169));
      if (column == 0 && row == selectedRow) cell->setForeground(palette().highlightedText());
      else cell->setForeground(palette().text());
    }
}

void TDBSelectPlaylistForm::FitColumns() {
  vstGrid->setColumnWidth(0, 50);
  // At least 7, so that each day keeps a pixel when the viewport is tiny or not laid out yet.
  const int rest = std::max(7, vstGrid->viewport()->width() - 50);
  const int each = rest / 7;
  const int remainder = rest % 7;
  // The pixels left by the division go to the first days, one each, so the columns fill the width
  // exactly. A viewport of 900 leaves 850: each day gets 121, and the first three get 122.
  for (int column = 1; column < 8; ++column) vstGrid->setColumnWidth(column, each + (column - 1 < remainder ? 1 : 0));
}

bool TDBSelectPlaylistForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  // The grid's own size is known only once the layout placed it.
  if (iObject == vstGrid->viewport() && iEvent->type() == QEvent::Resize) FitColumns();
  return QDialog::eventFilter(iObject, iEvent);
}

// Turns the grid's current cell into the selected slot. The jump out of the hour column calls this
// method again through the signal, with column 1, and that inner call sets the slot and repaints;
// a grid without a current cell (row -1) changes nothing.
void TDBSelectPlaylistForm::FocusChanged(int iRow, int iColumn) {
  if (iRow < 0) return;
  if (iColumn <= 0) {
    // The hour column never holds the focus.
    vstGrid->setCurrentCell(iRow, 1);
    return;
  }
  fSelectedSlot = SlotOf(iColumn, iRow);
  Repaint();
}

// Picks the hour and closes the dialog in every view but the error check. There the first double
// click checks the hour and a later one shows what was found.
void TDBSelectPlaylistForm::CellDoubleClicked(int iRow, int iColumn) {
  if (iColumn <= 0 || iRow < 0) return;
  fSelectedSlot = SlotOf(iColumn, iRow);
  if (tsViewMode->currentIndex() != vmErrorCheck) {
    accept();
    return;
  }
  TCell& cell = fData[size_t(iColumn - 1)][size_t(iRow)];
  if (cell.ItemCount == 0) {
    ShowErrorMessage(Translate("The selected playlist is empty."));
  } else if (!cell.Errors) {
    CheckRange(iColumn, iColumn, iRow, iRow);
  } else if (cell.Errors->GetCount() > 0) {
    ShowErrorMessage(cell.Errors->GetText());
  } else {
    ShowErrorMessage(Translate("There are no errors in this playlist."));
  }
}

// Without a current cell Qt reports -1 for both; the limits then make it Monday, 00:00.
void TDBSelectPlaylistForm::CheckForErrors(int iRange) {
  const int row = std::max(0, vstGrid->currentRow());
  const int column = std::max(1, vstGrid->currentColumn());
  if (iRange == 0) CheckRange(column, column, row, row);
  else if (iRange == 1) CheckRange(column, column, 0, 23);
  else CheckRange(1, 7, 0, 23);
}

// Checks the hours of a block of days and hours one after the other. Cancelling takes effect
// between two hours: the results so far stay, and the remaining cells keep the state they had.
void TDBSelectPlaylistForm::CheckRange(int iFirstDay, int iLastDay, int iFirstHour, int iLastHour) {
  // Shows the error view first, so that each result appears in the grid as it comes in.
  tsViewMode->setCurrentIndex(vmErrorCheck);
  // Empty hours count as steps too, as StepIt runs for each hour: a day has 24 steps, the week 7 *
  // 24 = 168.
  const int steps = (iLastDay - iFirstDay + 1) * (iLastHour - iFirstHour + 1);
  TRef<IProgressIndicator> progress(
      new TProgressFormWrapper(fInstance, Translate("Check playlist for errors"), steps, true));
  const std::string station = fDatabase->GetStation();
  for (int day = iFirstDay; day <= iLastDay; ++day)
    for (int hour = iFirstHour; hour <= iLastHour; ++hour) {
      if (progress->WasCanceled()) {
        progress->StopProgress();
        return;
      }
      TCell& cell = fData[size_t(day - 1)][size_t(hour)];
      if (cell.ItemCount > 0) {
        // A new list each time, so a second check does not add to the errors of the first.
        cell.Errors = NewGridStrings();
        const TDateTime slot = SlotOf(day, hour);
        progress->SetCurrentItem(FormatDateTimeEx("dddddd t", slot));
        TRef<IPlaylist> playlist = fDatabase->GetPlaylistEx(slot, station, fSubPlaylist);
        if (playlist) playlist->ErrorCheck(cell.Errors, progress->CreateSubIndicator());
      }
      progress->StepIt();
      Repaint();
    }
  progress->StopProgress();
}

void TDBSelectPlaylistForm::DeletePlaylists(int iRange) {
  if (fDatabase->GetUserLevel() < ulDJ) return;
  const int row = std::max(0, vstGrid->currentRow());
  const int column = std::max(1, vstGrid->currentColumn());
  // The week is the default, and the branches below narrow it. The end is the start of what
  // follows: for Tuesday 14:00 (column 2, row 14) the range runs from fWeek + 1 + 14/24 to one
  // hour later.
  TDateTime from = fWeek, to = fWeek + 7;
  std::string question = Translate("Delete all playlists for the current week?");
  if (iRange == 0) {
    from = SlotOf(column, row);
    to = from + 1.0 / 24;
    question = FormatMessageText(Translate("Delete playlist for %s?"), {FormatDateTimeEx("dddd ddddd hh:00", from)});
  } else if (iRange == 1) {
    from = SlotOf(column, 0);
    to = from + 1;
    question = FormatMessageText(Translate("Delete all playlists for %s?"), {FormatDateTimeEx("dddd ddddd", from)});
  }
  // The answer is the index of the button, so only 0 ("Yes") goes on to the deletion.
  if (MessageDlgEx(question, mtConfirmation, Translate("Confirmation"), {Translate("Yes"), Translate("No")}, 1, 1) != 0)
    return;
  TRef<IStrings> parameters = NewGridStrings();
  parameters->SetValue("subplaylist", std::to_string(fSubPlaylist));
  parameters->SetValue("from", GridTimeText(from));
  parameters->SetValue("to", GridTimeText(to));
  fDatabase->ProcessRequest("DELETE", "/playlists/", nullptr, parameters);
  // Reads the week again rather than clearing cells, so the grid shows what the database holds
  // now. The error results of the whole week go with it.
  LoadWeek(fWeek);
}

}  // namespace tessaron
