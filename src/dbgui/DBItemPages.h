// The item dialog's pages for items of the own music database:
// - "Database": the folders the item belongs to (a tree with check marks;
//   the folders above a checked one show mixed), the dates before and after
//   which the playlist generator must not schedule it, and the hours of the
//   week it may be scheduled in (a grid of 24 hours by 7 days).
// - "History": when and in which studio the item was played, and a text
//   report of the plays of a chosen period (TSelectPeriodForm).
// Both work on the database directly through its requests, beside the
// item's own properties, and only for a connected database of the
// instance's list; below the manager level the database page changes
// nothing.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "editors/EditPlaylistItemPage.h"
#include "framework/TimeHelpers.h"
#include "interfaces/ConfigObjects.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QPushButton;
class QTableWidget;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessaron {

// The own database of an item when it is connected, else nil.
TRef<IDBConnection> ConnectedDatabaseOfItem(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem);

class TDBEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBEditPlaylistItemPageForm, .ID = "Database", .Description = "Database",
                            .Priority = 3);
  TDBEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata) override;

  // The hour grid: [day from Monday][hour], true = may be scheduled.
  const THourGrid& Hours() const noexcept { return fRestrictionHours; }
  bool CanEdit() const noexcept { return fCanEdit; }
  // The grid's clicks (also for tests): a day's hour, an hour on every day
  // (iShift: only this hour on every day), a whole day, the whole grid.
  void ToggleCell(int iDay, int iHour);
  void ToggleHour(int iHour, bool iShift);
  void ToggleDay(int iDay);
  void ToggleAll();
  // The folder node of a folder ID.
  QTreeWidgetItem* FolderNode(const std::string& iID) const;

  QGroupBox* gbFolders = nullptr;
  QTreeWidget* tvFolders = nullptr;
  QCheckBox* cbNotBefore = nullptr;
  QDateEdit* dtNotBeforeDate = nullptr;
  QTimeEdit* dtNotBeforeTime = nullptr;
  QCheckBox* cbNotAfter = nullptr;
  QDateEdit* dtNotAfterDate = nullptr;
  QTimeEdit* dtNotAfterTime = nullptr;
  QTableWidget* sgHours = nullptr;

 protected:
  void DoLoadItem() override;
  void DoSaveItem() override;
  void DoReleaseItem() override;
  // Remembers the modifiers of the grid's clicks (Shift on an hour).
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void CheckChanged(QTreeWidgetItem* iNode);
  Qt::KeyboardModifiers fClickModifiers;
  void PaintHours();
  void UpdateDateControls();

  TRef<IDBConnection> fDatabase;
  std::string fDatabaseID;
  bool fFoldersChanged = false;
  bool fCanEdit = false;
  bool fLoading = false;
  THourGrid fRestrictionHours{};
  bool fRestrictionsChanged = false;
};

class TDBHistoryEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBHistoryEditPlaylistItemPageForm, .ID = "DBHistory", .Description = "History",
                            .Priority = 4);
  TDBHistoryEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata) override;

  // The report of the plays between two days (both included; iAll: every
  // play), as "Export..." writes it.
  std::string Report(bool iAll, TDateTime iFirstDay, TDateTime iLastDay);
  // Asks the period and writes the report to "logexport.txt" in the
  // temporary folder, then opens it.
  void Export();
  // How the report is opened (tests replace the program's opener).
  static void SetReportOpener(std::function<void(const std::string&)> iOpener);

  QTreeWidget* lvHistory = nullptr;
  QPushButton* btnExport = nullptr;

 protected:
  void DoLoadItem() override;
  void DoReleaseItem() override;

 private:
  TRef<IDBConnection> fDatabase;
  std::string fDatabaseID;
  TRef<IPersistentArray> fHistory;
};

// The period of a report: "All", this or the last day, week, month,
// quarter or year, or two days chosen.  The last choice is offered again
// until the program ends.
class TSelectPeriodForm : public QDialog {
 public:
  enum TPeriod { spAll, spToday, spThisWeek, spThisMonth, spThisQuarter, spThisYear, spYesterday, spLastWeek,
                 spLastMonth, spLastQuarter, spLastYear, spCustom };
  // iToday: the day the periods count from (0: today).
  explicit TSelectPeriodForm(QWidget* iOwner, TDateTime iToday = 0);

  bool IsAll() const;
  TDateTime FirstDay() const;
  TDateTime LastDay() const;
  // The days of a period counted from iToday.
  static std::pair<TDateTime, TDateTime> PeriodDays(TPeriod iPeriod, TDateTime iToday);
  void accept() override;
  // Forgets the remembered choice (tests).
  static void ForgetChoice();

  QComboBox* cbPeriod = nullptr;
  QDateEdit* dtFirst = nullptr;
  QDateEdit* dtLast = nullptr;

 private:
  void PeriodChosen();
  TDateTime fToday;
  bool fSetting = false;
};

// Registers both pages with the item dialog.
void RegisterDBItemPages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
