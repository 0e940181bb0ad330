/*
 * Two pages of the item editor for items of a connected library database, and the dialog that
 * picks a period for a report. Both pages look up the item's database when an item is loaded, read
 * their data from it by request, and drop the connection when the item is released. The first page
 * edits folder membership and scheduling restrictions: its controls raise change flags, and saving
 * sends just the parts whose flag is set. The second page lists past plays and writes them as a
 * text report for the period chosen in the dialog. The last period and the function that opens a
 * report are shared by the whole process and guarded by mutexes.
 */
#include "dbgui/DBItemPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "browsers/DatabaseTreeView.h"
#include "framework/FileHelpers.h"
#include "framework/PersistentStorage.h"
#include "framework/SafeFile.h"
#include "framework/StringsAdapter.h"
#include "framework/SystemHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/InstanceData.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// TDateTime counts days from 30 December 1899.
const qint64 kDateTimeEpoch = QDate(1899, 12, 30).toJulianDay();

// The whole part of a TDateTime is the day: 2.25 gives day 2 after the epoch, 1 January 1900. The
// time of day is left to PageQTime.
QDate PageQDate(TDateTime iValue) { return QDate::fromJulianDay(kDateTimeEpoch + qint64(std::floor(iValue))); }
TDateTime PageDateTime(const QDate& iDate) { return double(iDate.toJulianDay() - kDateTimeEpoch); }
// The fraction is the part of the day that has passed: 0.75 gives 64800000 ms, which is 18:00.
// Rounding a fraction just below 1 can give 86400000; the modulo turns that into 0, so the offset
// stays within one day.
QTime PageQTime(TDateTime iValue) {
  const double fraction = iValue - std::floor(iValue);
  return QTime(0, 0).addMSecs(int(std::lround(fraction * 86400000.0)) % 86400000);
}
// The reverse of PageQTime: 18:00 gives 0.75. Added to PageDateTime of a date it makes a full
// TDateTime.
double PageTimeOfDay(const QTime& iTime) { return iTime.msecsSinceStartOfDay() / 86400000.0; }

QIcon PageIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

TRef<IStrings> PageParameters(const std::string& iName, const std::string& iValue) {
  TRef<IStrings> result(new TStringsAdapter());
  result->SetValue(iName, iValue);
  return result;
}

// Text as long as the width or longer comes back whole, not cut, so a long value pushes the rest
// of its report line to the right.
std::string PadRight(const std::string& iText, size_t iWidth) {
  return iText.size() >= iWidth ? iText : iText + std::string(iWidth - iText.size(), ' ');
}

}  // namespace

// Nil covers each way this can fail: no instance, no item, no database list, a database that is
// not in the list or one that is not connected. The pages ask this in SupportsItem and again when
// they load, as the connection may have gone in between.
TRef<IDBConnection> ConnectedDatabaseOfItem(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem) {
  if (!iInstance || !iItem) return nullptr;
  TRef<IDatabaseList> databases = iInstance->GetDatabases();
  if (!databases) return nullptr;
  TRef<IDBConnection> database = Supports<IDBConnection>(databases->FindByUniqueID(iItem->GetDatabase()));
  return database && database->GetState() == dsConnected ? database : nullptr;
}

// ---- the database page ------------------------------------------------------------

TDBEditPlaylistItemPageForm::TDBEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  setObjectName("DBEditPlaylistItemPageForm");
  // Every hour counts as allowed until an item is loaded; PaintHours at the end of this
  // constructor already reads the grid.
  for (auto& day : fRestrictionHours) day.fill(true);
  auto* layout = new QHBoxLayout(this);
  gbFolders = new QGroupBox(QStr(Translate("Folder Assignment")), this);
  auto* folders = new QVBoxLayout(gbFolders);
  tvFolders = new QTreeWidget(gbFolders);
  tvFolders->setObjectName("tvFolders");
  tvFolders->setHeaderHidden(true);
  folders->addWidget(tvFolders);
  layout->addWidget(gbFolders, 1);
  // itemChanged also comes for texts, icons and check states set by code, not just for the user's
  // clicks, so CheckChanged has to tell them apart by fLoading.
  connect(tvFolders, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* iNode, int) { CheckChanged(iNode); });

  auto* right = new QVBoxLayout();
  auto* settings = new QGroupBox(QStr(Translate("Settings")), this);
  auto* grid = new QGridLayout(settings);
  cbNotBefore = new QCheckBox(QStr(Translate("Don't schedule before")), settings);
  dtNotBeforeDate = new QDateEdit(settings);
  dtNotBeforeTime = new QTimeEdit(settings);
  cbNotAfter = new QCheckBox(QStr(Translate("Don't schedule after")), settings);
  dtNotAfterDate = new QDateEdit(settings);
  dtNotAfterTime = new QTimeEdit(settings);
  for (QDateEdit* date : {dtNotBeforeDate, dtNotAfterDate}) date->setCalendarPopup(true);
  for (QTimeEdit* time : {dtNotBeforeTime, dtNotAfterTime}) time->setDisplayFormat("HH:mm:ss");
  grid->addWidget(cbNotBefore, 0, 0);
  grid->addWidget(dtNotBeforeDate, 0, 1);
  grid->addWidget(dtNotBeforeTime, 0, 2);
  grid->addWidget(cbNotAfter, 1, 0);
  grid->addWidget(dtNotAfterDate, 1, 1);
  grid->addWidget(dtNotAfterTime, 1, 2);
  right->addWidget(settings);
  // DoLoadItem fills these controls too, and their signals arrive here just as the user's edits
  // do. Without the test of fLoading, showing an item would already mark its restrictions as
  // changed and the next save would write them.
  const auto changed = [this] {
    if (fLoading) return;
    fRestrictionsChanged = true;
    UpdateDateControls();
  };
  for (QCheckBox* box : {cbNotBefore, cbNotAfter}) connect(box, &QCheckBox::toggled, this, changed);
  for (QDateEdit* date : {dtNotBeforeDate, dtNotAfterDate}) connect(date, &QDateEdit::dateChanged, this, changed);
  for (QTimeEdit* time : {dtNotBeforeTime, dtNotAfterTime}) connect(time, &QTimeEdit::timeChanged, this, changed);

  auto* restrictions = new QGroupBox(QStr(Translate("Hour Restrictions")), this);
  auto* hours = new QVBoxLayout(restrictions);
  // One row per hour. Column 0 holds the hour and columns 1 to 7 the days from Monday to Sunday,
  // so a day's index in fRestrictionHours is its column less one.
  sgHours = new QTableWidget(24, 8, restrictions);
  sgHours->setObjectName("sgHours");
  sgHours->verticalHeader()->hide();
  sgHours->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgHours->setSelectionMode(QAbstractItemView::NoSelection);
  sgHours->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  sgHours->verticalHeader()->setDefaultSectionSize(18);
  sgHours->verticalHeader()->setMinimumSectionSize(14);
  QStringList headings{QString()};
  const QLocale locale;
  for (int day = 1; day <= 7; ++day) headings << locale.dayName(day, QLocale::ShortFormat).left(1);
  sgHours->setHorizontalHeaderLabels(headings);
  for (int hour = 0; hour < 24; ++hour) {
    auto* cell = new QTableWidgetItem(QString::number(hour));
    cell->setTextAlignment(Qt::AlignCenter);
    sgHours->setItem(hour, 0, cell);
    for (int day = 1; day <= 7; ++day) sgHours->setItem(hour, day, new QTableWidgetItem());
  }
  hours->addWidget(sgHours);
  right->addWidget(restrictions, 1);
  layout->addLayout(right, 1);
  // A click on an hour's number switches that hour for all days, a click elsewhere a single cell.
  // cellClicked does not tell which keys were down, so the shift key is taken from
  // fClickModifiers, which eventFilter keeps. The header's handler below works the same way for
  // whole days, with its first section for the whole grid.
  connect(sgHours, &QTableWidget::cellClicked, this, [this](int iRow, int iColumn) {
    if (iColumn == 0)
      ToggleHour(iRow, fClickModifiers & Qt::ShiftModifier);
    else
      ToggleCell(iColumn - 1, iRow);
  });
  connect(sgHours->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int iColumn) {
    if (iColumn == 0)
      ToggleAll();
    else
      ToggleDay(iColumn - 1);
  });
  // The mouse events of a table go to its viewport, so the filter has to sit there and not on the
  // table itself.
  sgHours->viewport()->installEventFilter(this);
  PaintHours();
}

// Notes the keys held at the mouse press, which comes before the click signal that uses them. The
// event is passed on, so the table still handles it.
bool TDBEditPlaylistItemPageForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iObject == sgHours->viewport() && iEvent->type() == QEvent::MouseButtonPress)
    fClickModifiers = static_cast<QMouseEvent*>(iEvent)->modifiers();
  return TBaseEditPlaylistItemPageForm::eventFilter(iObject, iEvent);
}

bool TDBEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>&) {
  return bool(ConnectedDatabaseOfItem(fInstance, iItem));
}

// Walks the whole tree and compares the folder ID kept with each node, not its caption; nullptr
// when no node has the ID.
QTreeWidgetItem* TDBEditPlaylistItemPageForm::FolderNode(const std::string& iID) const {
  for (QTreeWidgetItemIterator it(tvFolders); *it; ++it)
    if (StdStr((*it)->data(0, Qt::UserRole).toString()) == iID) return *it;
  return nullptr;
}

// Reads the item's folders, the folder tree and the restrictions, in that order, and waits for
// each answer. The membership has to be known before the tree is built, since the check marks are
// set while the nodes are made. Without a connected database the tree stays empty and nothing is
// read.
void TDBEditPlaylistItemPageForm::DoLoadItem() {
  fLoading = true;
  // Clears fLoading on each way out, the early return and an exception from a request included. If
  // the flag stayed set, the page would ignore all later edits of folders and dates.
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{fLoading};
  fDatabase = ConnectedDatabaseOfItem(fInstance, fItem);
  tvFolders->clear();
  if (!fDatabase) return;
  fDatabaseID = fItem->GetDatabaseID();
  // Users below manager level see the settings but cannot change them: the folder nodes, the date
  // controls, the toggles of the hour grid and DoSaveItem all go by this flag.
  fCanEdit = fDatabase->GetUserLevel() >= ulManager;
  std::vector<std::string> member;
  if (TRef<IPersistentArray> list =
          fDatabase->ProcessRequest("GET", "/items/" + fDatabaseID + "/folders", nullptr, nullptr)->AsArray())
    for (int32_t i = 0; i < list->GetCount(); ++i) member.push_back(list->GetItem(i)->AsString()->GetValue());
  TRef<IStrings> folders = fDatabase->GetFolders(false);
  const TPngImageList& icons = DatabaseIcons();
  const QIcon folderIcon = icons.Count() > 0 ? QIcon(QPixmap::fromImage(icons.Image(0))) : QIcon();
  // Entries come depth first; each goes below the last node of the depth
  // above it.
  std::vector<QTreeWidgetItem*> path;
  for (int32_t i = 0; folders && i < folders->GetCount(); ++i) {
    // The path holds the nodes from the root to the last one added, so its size is the depth at
    // which a child of that node would lie. With depths 0, 1, 2, 1 the path has three nodes when
    // the fourth entry comes; it is cut to one, and the entry goes below the first. An entry that
    // skips a depth goes below the node before it.
    const int depth = int(folders->GetData(i));
    while (int(path.size()) > depth) path.pop_back();
    QTreeWidgetItem* node =
        path.empty() ? new QTreeWidgetItem(tvFolders) : new QTreeWidgetItem(path.back());
    // The folder's ID is the name of the entry and its caption the value. The ID is kept in the
    // node, as captions need not be unique.
    const std::string id = folders->GetName(i);
    node->setText(0, QStr(folders->GetValueFromIndex(i)));
    node->setIcon(0, folderIcon);
    node->setData(0, Qt::UserRole, QStr(id));
    // Without the enabled flag the check mark is shown but cannot be clicked.
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    if (fCanEdit) flags |= Qt::ItemIsEnabled;
    node->setFlags(flags);
    node->setCheckState(0, Qt::Unchecked);
    path.push_back(node);
    if (std::find(member.begin(), member.end(), id) != member.end()) {
      node->setCheckState(0, Qt::Checked);
      // Opens the way down to a folder that holds the item and marks the folders above it as
      // mixed. Parents come before their children, so one that holds the item itself is already
      // checked here and keeps its mark.
      for (QTreeWidgetItem* p = node->parent(); p; p = p->parent()) {
        p->setExpanded(true);
        if (p->checkState(0) != Qt::Checked) p->setCheckState(0, Qt::PartiallyChecked);
      }
    }
  }
  // A change left over from the item shown before must not be saved to this one.
  fFoldersChanged = false;

  TRef<IPersistentObject> restrictions =
      fDatabase->ProcessRequest("GET", "/items/" + fDatabaseID + "/restrictions", nullptr, nullptr)->AsObject();
  fRestrictionHours = StringToHourGrid(restrictions ? restrictions->FindString("Hours", "") : std::string(), true);
  // A missing date parses to 0, which stands for no limit: the box is cleared and the controls
  // offer today at 00:00 as a starting value. DoSaveItem sends null for a cleared box, whatever
  // the controls show.
  const auto loadDate = [&](const char* iName, QCheckBox* iBox, QDateEdit* iDate, QTimeEdit* iTime) {
    const TDateTime value = ParseISODateTime(restrictions ? restrictions->FindString(iName, "") : std::string(), 0);
    iBox->setChecked(value > 0);
    iDate->setDate(value > 0 ? PageQDate(value) : QDate::currentDate());
    iTime->setTime(value > 0 ? PageQTime(value) : QTime(0, 0));
  };
  loadDate("NotBefore", cbNotBefore, dtNotBeforeDate, dtNotBeforeTime);
  loadDate("NotAfter", cbNotAfter, dtNotAfterDate, dtNotAfterTime);
  fRestrictionsChanged = false;
  // fLoading is still set, so the signals of the controls did not do this while they were filled.
  UpdateDateControls();
  PaintHours();
}

// A date and its time can be edited just while their box is ticked. Disabled controls keep their
// values, so ticking the box again brings them back.
void TDBEditPlaylistItemPageForm::UpdateDateControls() {
  cbNotBefore->setEnabled(fCanEdit);
  cbNotAfter->setEnabled(fCanEdit);
  dtNotBeforeDate->setEnabled(fCanEdit && cbNotBefore->isChecked());
  dtNotBeforeTime->setEnabled(fCanEdit && cbNotBefore->isChecked());
  dtNotAfterDate->setEnabled(fCanEdit && cbNotAfter->isChecked());
  dtNotAfterTime->setEnabled(fCanEdit && cbNotAfter->isChecked());
}

// Keeps the marks above a clicked node in step with it. Checked means that the item lies in that
// very folder, mixed that some folder below is marked; checking a folder therefore never checks
// its parents.
void TDBEditPlaylistItemPageForm::CheckChanged(QTreeWidgetItem* iNode) {
  if (fLoading || !iNode) return;
  // Each setCheckState below sends itemChanged and so calls this method again; the flag makes
  // those inner calls return at once.
  fLoading = true;
  if (iNode->checkState(0) == Qt::Checked) {
    for (QTreeWidgetItem* p = iNode->parent(); p; p = p->parent())
      if (p->checkState(0) == Qt::Unchecked) p->setCheckState(0, Qt::PartiallyChecked);
  } else {
    // Upwards: a node with a checked or mixed child stays mixed and ends
    // the walk; one without becomes unchecked.
    if (iNode->checkState(0) == Qt::PartiallyChecked) iNode->setCheckState(0, Qt::Unchecked);
    // The walk must go from the bottom up, because each parent is judged by the state its child
    // has just been given. Take A over B over C with C alone checked: clearing C leaves B without
    // a marked child, so B is cleared, and then A for the same reason. A checked parent ends the
    // walk, since it still counts as marked for the nodes above it.
    for (QTreeWidgetItem* p = iNode->parent(); p && p->checkState(0) != Qt::Checked; p = p->parent()) {
      bool marked = false;
      for (int i = 0; i < p->childCount() && !marked; ++i) marked = p->child(i)->checkState(0) != Qt::Unchecked;
      if (marked) {
        p->setCheckState(0, Qt::PartiallyChecked);
        break;
      }
      p->setCheckState(0, Qt::Unchecked);
    }
  }
  fLoading = false;
  fFoldersChanged = true;
}

// Redraws the whole grid from fRestrictionHours, which is the state that counts; the icons are
// never read back. The array goes by day and then hour, the table by hour and then day.
void TDBEditPlaylistItemPageForm::PaintHours() {
  const QIcon allowed = PageIcon("tessaron__16x16__prebuffer__ok");
  const QIcon forbidden = PageIcon("tessaron__16x16__prebuffer__error");
  for (int hour = 0; hour < 24; ++hour)
    for (int day = 0; day < 7; ++day)
      if (QTableWidgetItem* cell = sgHours->item(hour, day + 1))
        cell->setIcon(fRestrictionHours[size_t(day)][size_t(hour)] ? allowed : forbidden);
}

// Out of range positions are ignored, as are clicks of users who may not edit.
void TDBEditPlaylistItemPageForm::ToggleCell(int iDay, int iHour) {
  if (!fCanEdit || iDay < 0 || iDay > 6 || iHour < 0 || iHour > 23) return;
  bool& cell = fRestrictionHours[size_t(iDay)][size_t(iHour)];
  cell = !cell;
  fRestrictionsChanged = true;
  PaintHours();
}

// With shift the hour becomes the only one allowed, on all seven days, and what was set for other
// hours is lost. Without it the hour is forbidden everywhere if all days allow it, and otherwise
// allowed everywhere. An hour allowed on five days is thus allowed on seven after one click and on
// none after two.
void TDBEditPlaylistItemPageForm::ToggleHour(int iHour, bool iShift) {
  if (!fCanEdit || iHour < 0 || iHour > 23) return;
  if (iShift) {
    for (auto& day : fRestrictionHours)
      for (size_t h = 0; h < 24; ++h) day[h] = int(h) == iHour;
  } else {
    bool all = true;
    for (const auto& day : fRestrictionHours) all = all && day[size_t(iHour)];
    for (auto& day : fRestrictionHours) day[size_t(iHour)] = !all;
  }
  fRestrictionsChanged = true;
  PaintHours();
}

// Follows the same rule as an hour without shift: a day that is allowed in part is first allowed
// in full, and the next click forbids it.
void TDBEditPlaylistItemPageForm::ToggleDay(int iDay) {
  if (!fCanEdit || iDay < 0 || iDay > 6) return;
  auto& day = fRestrictionHours[size_t(iDay)];
  const bool all = std::all_of(day.begin(), day.end(), [](bool b) { return b; });
  day.fill(!all);
  fRestrictionsChanged = true;
  PaintHours();
}

// A single forbidden hour among the 168 is enough for the click to allow everything; just a fully
// allowed grid becomes fully forbidden.
void TDBEditPlaylistItemPageForm::ToggleAll() {
  if (!fCanEdit) return;
  bool all = true;
  for (const auto& day : fRestrictionHours) all = all && std::all_of(day.begin(), day.end(), [](bool b) { return b; });
  for (auto& day : fRestrictionHours) day.fill(!all);
  fRestrictionsChanged = true;
  PaintHours();
}

// Sends folders and restrictions as two requests, each just when its part was changed. A flag is
// cleared after its request has returned, so if that throws, the part still counts as changed and
// the next save sends it again.
void TDBEditPlaylistItemPageForm::DoSaveItem() {
  if (!fDatabase || !fCanEdit) return;
  if (fFoldersChanged) {
    // The request carries the full list of the item's folders, not the differences. Mixed folders
    // are left out: they merely show that a folder below them is checked.
    TRef<IPersistentArray> checked(new TPersistentArray());
    for (QTreeWidgetItemIterator it(tvFolders); *it; ++it)
      if ((*it)->checkState(0) == Qt::Checked) checked->AddString(StdStr((*it)->data(0, Qt::UserRole).toString()));
    fDatabase->ProcessRequest("PUT", "/items/" + fDatabaseID + "/folders", checked, nullptr);
    fFoldersChanged = false;
  }
  if (fRestrictionsChanged) {
    TRef<IPersistentObject> document(new TPersistentObject());
    bool every = true;
    for (const auto& day : fRestrictionHours)
      every = every && std::all_of(day.begin(), day.end(), [](bool b) { return b; });
    // Every hour allowed is no restriction at all.
    if (every)
      document->SetNull("Hours");
    else
      document->SetString("Hours", HourGridToString(fRestrictionHours));
    // Date and time are added to one TDateTime, the reverse of loadDate: day 2 and 18:00 give
    // 2.75. A cleared box is written as null and not left out of the document.
    const auto saveDate = [&](const char* iName, QCheckBox* iBox, QDateEdit* iDate, QTimeEdit* iTime) {
      if (iBox->isChecked())
        document->SetString(iName,
                            FormatISODateTime(false, PageDateTime(iDate->date()) + PageTimeOfDay(iTime->time())));
      else
        document->SetNull(iName);
    };
    saveDate("NotBefore", cbNotBefore, dtNotBeforeDate, dtNotBeforeTime);
    saveDate("NotAfter", cbNotAfter, dtNotAfterDate, dtNotAfterTime);
    fDatabase->ProcessRequest("PUT", "/items/" + fDatabaseID + "/restrictions", document, nullptr);
    fRestrictionsChanged = false;
  }
}

// Without a database DoSaveItem does nothing, so no change can be written until the next item is
// loaded.
void TDBEditPlaylistItemPageForm::DoReleaseItem() { fDatabase = nullptr; }

// ---- the history page -----------------------------------------------------------

namespace {

// Guards gReportOpener, which SetReportOpener writes and Export reads.
std::mutex gReportOpenerLock;
std::function<void(const std::string&)> gReportOpener;

// A row of the play history, sorted by its column's kind.
class THistoryRow : public QTreeWidgetItem {
 public:
  // The sort keys are kept as numbers, because the formatted texts of the columns need not sort in
  // the order of time or length.
  TDateTime Time = 0;
  double Duration = 0;
  bool operator<(const QTreeWidgetItem& iOther) const override {
    // The cast relies on the history list holding rows of this class alone; a plain
    // QTreeWidgetItem added to it would break the sorting.
    const auto& other = static_cast<const THistoryRow&>(iOther);
    // A row that is not in a tree has no sort column and compares by time.
    switch (treeWidget() ? treeWidget()->sortColumn() : 0) {
      case 0: return Time < other.Time;
      case 1: return Duration < other.Duration;
      default: return text(2).toStdString() < other.text(2).toStdString();
    }
  }
};

}  // namespace

// The function replaces the default way of opening an exported report for all history pages; an
// empty one brings back ShellOpen.
void TDBHistoryEditPlaylistItemPageForm::SetReportOpener(std::function<void(const std::string&)> iOpener) {
  std::lock_guard guard(gReportOpenerLock);
  gReportOpener = std::move(iOpener);
}

TDBHistoryEditPlaylistItemPageForm::TDBHistoryEditPlaylistItemPageForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  setObjectName("DBHistoryEditPlaylistItemPageForm");
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStr(Translate("Playback History")), this);
  auto* inner = new QVBoxLayout(group);
  lvHistory = new QTreeWidget(group);
  lvHistory->setObjectName("lvHistory");
  lvHistory->setRootIsDecorated(false);
  lvHistory->setHeaderLabels({QStr(Translate("Date/Time")), QStr(Translate("Duration")), QStr(Translate("Studio"))});
  lvHistory->header()->resizeSection(0, 160);
  lvHistory->header()->resizeSection(1, 100);
  lvHistory->setSortingEnabled(true);
  lvHistory->sortByColumn(0, Qt::AscendingOrder);
  inner->addWidget(lvHistory);
  btnExport = new QPushButton(PageIcon("nuvola__22x22__actions__up"), QStr(Translate("Export...")), group);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(btnExport);
  inner->addLayout(buttons);
  layout->addWidget(group);
  connect(btnExport, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Export(); }); });
}

bool TDBHistoryEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem,
                                                      const TRef<IPlaylistItemMetadata>&) {
  return bool(ConnectedDatabaseOfItem(fInstance, iItem));
}

// The answer is kept in fHistory as well as shown, because Report works on the entries and not on
// the rows of the list.
void TDBHistoryEditPlaylistItemPageForm::DoLoadItem() {
  lvHistory->clear();
  fDatabase = ConnectedDatabaseOfItem(fInstance, fItem);
  if (!fDatabase) return;
  fDatabaseID = fItem->GetDatabaseID();
  fHistory = fDatabase->ProcessRequest("GET", "/playlistlog/", nullptr, PageParameters("item", fDatabaseID))->AsArray();
  // With sorting on, each row added would be sorted into place at once; this way the list is
  // sorted one time, after the last row.
  lvHistory->setSortingEnabled(false);
  for (int32_t i = 0; fHistory && i < fHistory->GetCount(); ++i) {
    TRef<IPersistentObject> entry = fHistory->GetItem(i)->AsObject();
    auto* row = new THistoryRow();
    row->Time = ParseISODateTime(entry->FindString("Time", ""), 0);
    row->Duration = entry->FindNumber("Duration", 0);
    row->setText(0, QStr(FormatDateTimeEx("ddddd tt", row->Time)));
    // An entry without a duration gets an empty cell here, while the report shows a question mark
    // for it.
    row->setText(1, row->Duration > 0 ? QStr(FormatDuration("hh:n!n:ss.zzz", true, row->Duration)) : QString());
    row->setText(2, QStr(entry->FindString("Studio", "")));
    lvHistory->addTopLevelItem(row);
  }
  lvHistory->setSortingEnabled(true);
  // The header still has the column and direction the user last clicked, so that order carries
  // over to the next item.
  lvHistory->sortByColumn(lvHistory->header()->sortIndicatorSection(), lvHistory->header()->sortIndicatorOrder());
}

void TDBHistoryEditPlaylistItemPageForm::DoReleaseItem() {
  fDatabase = nullptr;
  lvHistory->clear();
}

// Builds the report as plain text in columns of fixed width, from the entries DoLoadItem read.
// They come in the order of the database's answer, whatever order the list is sorted in. The two
// days are not used when iAll is set.
std::string TDBHistoryEditPlaylistItemPageForm::Report(bool iAll, TDateTime iFirstDay, TDateTime iLastDay) {
  const std::string crlf = "\r\n";
  const auto label = [](const char* iText) { return Translate(iText) + ":"; };
  std::string text;
  text += PadRight(label("ID"), 15) + " " + fDatabaseID + crlf;
  text += PadRight(label("Artist"), 15) + " " + (fItem ? fItem->GetArtist() : std::string()) + crlf;
  text += PadRight(label("Title"), 15) + " " + (fItem ? fItem->GetTitle() : std::string()) + crlf;
  text += crlf;
  text += PadRight(label("Period"), 15) + " " +
          (iAll ? Translate("Entire period")
                : FormatMessageText(Translate("%s to %s"),
                                    {FormatDateTimeEx("ddddd", iFirstDay), FormatDateTimeEx("ddddd", iLastDay)})) +
          crlf;
  text += crlf + crlf;
  text += PadRight(Translate("Day"), 30) + " " + PadRight(Translate("Start Time"), 15) + " " +
          PadRight(Translate("On Air Duration"), 20) + " " + Translate("Studio") + crlf;
  text += crlf;
  int plays = 0;
  double total = 0;
  for (int32_t i = 0; fHistory && i < fHistory->GetCount(); ++i) {
    TRef<IPersistentObject> entry = fHistory->GetItem(i)->AsObject();
    const TDateTime time = ParseISODateTime(entry->FindString("Time", ""), 0);
    // Comparing whole days makes both ends of the period count in full: with a last day of 10, a
    // play at 10.9 is still listed and one at 11.0 is not.
    const double day = std::floor(time);
    if (!iAll && (day < std::floor(iFirstDay) || day > std::floor(iLastDay))) continue;
    const double duration = entry->FindNumber("Duration", 0);
    // A play of unknown length is listed and counted among the plays but adds nothing to the total
    // duration.
    std::string durationText = "?";
    if (duration > 0) {
      durationText = FormatDuration("hh:n!n:ss", true, duration);
      total += duration;
    }
    text += PadRight(FormatDateTimeEx("ddddd (dddd)", time), 30) + " " + PadRight(FormatDateTimeEx("tt", time), 15) +
            " " + PadRight(durationText, 20) + " " + entry->FindString("Studio", "") + crlf;
    ++plays;
  }
  text += crlf + crlf;
  text += PadRight(label("Total plays"), 15) + " " + std::to_string(plays) + crlf;
  std::string totalText;
  // Totals over a day are split into days and a rest: 90061 seconds give 1 day and 3661 seconds,
  // which is one hour, one minute and one second. Exactly 86400 seconds still take the other
  // branch.
  if (total > 86400) {
    const int days = int(total / 86400);
    totalText = FormatMessageText("%d %s, %s", {std::to_string(days), Translate("days"),
                                                FormatDuration("hh:nn:ss", false, total - days * 86400.0)});
  } else {
    totalText = FormatDuration("hh:nn:ss", false, total);
  }
  text += PadRight(label("Total duration"), 15) + " " + totalText + crlf;
  return text;
}

void TDBHistoryEditPlaylistItemPageForm::Export() {
  TSelectPeriodForm period(this);
  if (period.exec() != QDialog::Accepted) return;
  // The name is fixed, so each export replaces the one before.
  const std::string file = IncludeTrailingPathDelimiter(GetTempDirectory()) + "logexport.txt";
  WriteFileSafely(file, Report(period.IsAll(), period.FirstDay(), period.LastDay()));
  // The opener is copied under the lock and called after it is released. Called under the lock, an
  // opener that sets another one would wait for itself forever, as the mutex is not recursive.
  std::function<void(const std::string&)> opener;
  {
    std::lock_guard guard(gReportOpenerLock);
    opener = gReportOpener;
  }
  if (opener)
    opener(file);
  else
    ShellOpen(file);
}

// ---- the period -----------------------------------------------------------------

namespace {

struct TPeriodChoice {
  // -1 means that no period was confirmed yet, and the dialog then starts with today.
  int Index = -1;
  TDateTime First = 0;
  TDateTime Last = 0;
};
std::mutex gPeriodLock;
TPeriodChoice gPeriodChoice;

// The integer division finds the quarter: for August (8 - 1) / 3 is 2, and 2 * 3 + 1 gives July.
QDate QuarterStart(QDate iDay) { return QDate(iDay.year(), ((iDay.month() - 1) / 3) * 3 + 1, 1); }

}  // namespace

// The next dialog starts with today again, as if none had been confirmed before.
void TSelectPeriodForm::ForgetChoice() {
  std::lock_guard guard(gPeriodLock);
  gPeriodChoice = TPeriodChoice();
}

// Gives the first and last day of a period, both included, as seen from iToday. For all and
// custom, which have no days of their own, both are iToday.
std::pair<TDateTime, TDateTime> TSelectPeriodForm::PeriodDays(TPeriod iPeriod, TDateTime iToday) {
  const QDate today = PageQDate(iToday);
  QDate first = today, last = today;
  const auto weekOf = [&](QDate iDay) {
    // Weeks run from Monday to Sunday. Qt counts Monday as 1, so a Wednesday (3) goes back two
    // days.
    first = iDay.addDays(1 - iDay.dayOfWeek());
    last = first.addDays(6);
  };
  const auto monthOf = [&](QDate iDay) {
    first = QDate(iDay.year(), iDay.month(), 1);
    // The day before the first of the next month is the last of this one, whatever its length.
    last = first.addMonths(1).addDays(-1);
  };
  const auto quarterOf = [&](QDate iDay) {
    first = QuarterStart(iDay);
    last = first.addMonths(3).addDays(-1);
  };
  const auto yearOf = [&](QDate iDay) {
    first = QDate(iDay.year(), 1, 1);
    last = QDate(iDay.year(), 12, 31);
  };
  switch (iPeriod) {
    case spToday: break;
    case spThisWeek: weekOf(today); break;
    case spThisMonth: monthOf(today); break;
    case spThisQuarter: quarterOf(today); break;
    case spThisYear: yearOf(today); break;
    case spYesterday: first = last = today.addDays(-1); break;
    case spLastWeek: weekOf(today.addDays(-7)); break;
    // addMonths shortens a day the target month does not have: 31 March less one month is the last
    // day of February. The result thus stays in the month wanted, and the quarter and year below
    // rely on the same.
    case spLastMonth: monthOf(today.addMonths(-1)); break;
    case spLastQuarter: quarterOf(today.addMonths(-3)); break;
    case spLastYear: yearOf(today.addMonths(-12)); break;
    default: break;
  }
  return {PageDateTime(first), PageDateTime(last)};
}

// A iToday of 0 or less stands for the current date. The day is fixed here, so a dialog left open
// past midnight still counts from the day it was opened.
TSelectPeriodForm::TSelectPeriodForm(QWidget* iOwner, TDateTime iToday)
    : QDialog(iOwner), fToday(iToday > 0 ? std::floor(iToday) : std::floor(PageDateTime(QDate::currentDate()))) {
  setObjectName("SelectPeriodForm");
  setWindowTitle(QStr(Translate("Select Period")));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  cbPeriod = new QComboBox(this);
  // The entries must stay in the order of TPeriod, because the index of the box is used as its
  // value.
  for (const char* choice : {"All", "Today", "This week", "This month", "This quarter", "This year", "Yesterday",
                             "Last week", "Last month", "Last quarter", "Last year", "Custom"})
    cbPeriod->addItem(QStr(Translate(choice)));
  dtFirst = new QDateEdit(this);
  dtLast = new QDateEdit(this);
  dtFirst->setCalendarPopup(true);
  dtLast->setCalendarPopup(true);
  form->addRow(QStr(Translate("Period:")), cbPeriod);
  form->addRow(QStr(Translate("From:")), dtFirst);
  form->addRow(QStr(Translate("To:")), dtLast);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStr(Translate("OK")));
  buttons->button(QDialogButtonBox::Ok)->setIcon(PageIcon("tessaron__16x16__prebuffer__ok"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStr(Translate("Cancel")));
  buttons->button(QDialogButtonBox::Cancel)->setIcon(PageIcon("nuvola__16x16__actions__cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  TPeriodChoice last;
  {
    std::lock_guard guard(gPeriodLock);
    last = gPeriodChoice;
  }
  fSetting = true;
  if (last.Index >= 0) {
    cbPeriod->setCurrentIndex(last.Index);
    dtFirst->setDate(PageQDate(last.First));
    dtLast->setDate(PageQDate(last.Last));
  } else {
    cbPeriod->setCurrentIndex(spToday);
    dtFirst->setDate(PageQDate(fToday));
    dtLast->setDate(PageQDate(fToday));
  }
  fSetting = false;
  // Connected after the controls were filled, so putting back the last choice neither works out
  // its days anew nor turns it into a custom one.
  connect(cbPeriod, &QComboBox::currentIndexChanged, this, [this] { PeriodChosen(); });
  // Changing a date by hand turns the choice to custom. That calls PeriodChosen, which leaves the
  // dates alone for this entry, so the edit stands.
  const auto custom = [this] {
    if (!fSetting) cbPeriod->setCurrentIndex(spCustom);
  };
  connect(dtFirst, &QDateEdit::dateChanged, this, custom);
  connect(dtLast, &QDateEdit::dateChanged, this, custom);
}

void TSelectPeriodForm::PeriodChosen() {
  const auto period = TPeriod(cbPeriod->currentIndex());
  // The dates shown stay as they are, so custom starts from the days of the period chosen before.
  if (period == spAll || period == spCustom) return;
  const auto [first, last] = PeriodDays(period, fToday);
  // Without the flag the first setDate would count as an edit by hand and switch the box to
  // custom.
  fSetting = true;
  dtFirst->setDate(PageQDate(first));
  dtLast->setDate(PageQDate(last));
  fSetting = false;
}

// To be asked before FirstDay and LastDay, which give the dates in the controls even when the
// entire period is chosen.
bool TSelectPeriodForm::IsAll() const { return cbPeriod->currentIndex() == spAll; }
TDateTime TSelectPeriodForm::FirstDay() const { return PageDateTime(dtFirst->date()); }
TDateTime TSelectPeriodForm::LastDay() const { return PageDateTime(dtLast->date()); }

// The choice is remembered just when the dialog is confirmed; after Cancel the earlier one still
// holds. The lock is released before the base class closes the dialog and sends its signals.
void TSelectPeriodForm::accept() {
  {
    std::lock_guard guard(gPeriodLock);
    gPeriodChoice = TPeriodChoice{cbPeriod->currentIndex(), FirstDay(), LastDay()};
  }
  QDialog::accept();
}

// Both pages are registered under the same interface ID, that of an item editor page; SupportsItem
// then decides whether a page fits an item.
void RegisterDBItemPages(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TDBEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
  RegisterFormClass<TDBHistoryEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
}

}  // namespace tessaron
