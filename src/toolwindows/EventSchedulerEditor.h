// The event scheduler: the window that edits a playback control's event
// list directly (TEditEventListForm, "Event Scheduler"), its list view
// (TEventListView) and the dialog of one event (TEditEventForm, "Event
// Editor"), which shows an event's range texts in operator terms (every
// day, some weekdays, once on a date; every hour, once at a time) and writes
// them back as range texts.
#pragma once

#include <string>
#include <vector>

#include "gui/BaseInstanceForm.h"
#include "gui/PersistentListTreeView.h"
#include "interfaces/Events.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QToolBar;

namespace tessaron {

class TEditActionListForm;

// The events of a list: next and last execution, description and actions,
// with a tick box per row for the event's enabled state.  Sorted by the
// next execution to begin with; it sorts again when events change.
class TEventListView : public TPersistentListTreeView {
 public:
  TEventListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The event of row iRow (nil for none).
  TRef<IEventListItem> EventOfNode(int iRow);

  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  bool SetNodeData(TListNode& iNode, int iColumn, const QVariant& iValue, int iRole) override;
  Qt::ItemFlags GetNodeFlags(const TListNode& iNode, int iColumn) override;
  // The time columns by value (none before any time), the others in
  // natural order.
  int CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) override;

 protected:
  void ListItemChanged(const TRef<IInterface>& iItem, int iRow) override;
  void Resort();
};

class TEditEventForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditEventForm, .ID = "EditEvent", .Description = "Event Editor");
  TEditEventForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // Fills the dialog from iItem; OK writes the dialog back into it.
  void SetItem(const TRef<IEventListItem>& iItem);
  const TRef<IEventListItem>& GetItem() const noexcept { return fItem; }
  // Writes the dialog into the event (in one update) and accepts.
  void OkClicked();
  bool ShowModal();

  // The range edits follow the chosen date and time controls.
  void UpdateDateControls();
  void UpdateTimeControls();

  QRadioButton* rbEachDay = nullptr;
  QRadioButton* rbEachWeekday = nullptr;
  QCheckBox* cbWeekday[7] = {};
  QRadioButton* rbOnceOnDate = nullptr;
  QDateEdit* dtpDate = nullptr;
  QRadioButton* rbUserDate = nullptr;
  QLineEdit* edDays = nullptr;
  QLineEdit* edMonths = nullptr;
  QLineEdit* edWeekdays = nullptr;

  QRadioButton* rbEachHour = nullptr;
  QLineEdit* edEachHourMinutes = nullptr;
  QLineEdit* edEachHourSeconds = nullptr;
  QRadioButton* rbOnceAtTime = nullptr;
  QTimeEdit* dtpTime = nullptr;
  QRadioButton* rbUserTime = nullptr;
  QLineEdit* edHours = nullptr;
  QLineEdit* edMinutes = nullptr;
  QLineEdit* edSeconds = nullptr;

  QLineEdit* edDescription = nullptr;
  QCheckBox* cbExpires = nullptr;
  QDateEdit* dtpExpiryDate = nullptr;
  QTimeEdit* dtpExpiryTime = nullptr;
  QCheckBox* cbAutomation = nullptr;
  QCheckBox* cbAssist = nullptr;
  TEditActionListForm* fActionListForm = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  // The copy of the event's actions the embedded editor works on.
  const TRef<IActionList>& GetEditedActions() const noexcept { return fActions; }

 private:
  void UpdateExpiration();

  TRef<IEventListItem> fItem;
  TRef<IActionList> fActions;
  bool fUpdating = false;
};

class TEditEventListForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditEventListForm, .ID = "EditEventList", .Description = "Event Scheduler");
  TEditEventListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The window for iEventList, whose actions run with the playback control
  // iDefaultPlaylist when an action names none.
  static TEditEventListForm* Create(QWidget* iOwner, int32_t iDefaultPlaylist, const TRef<IEventList>& iEventList,
                                    const TRef<IInstanceData>& iInstance);

  const TRef<IEventList>& GetEventList() const noexcept { return fEventList; }
  int32_t GetDefaultPlaylist() const noexcept { return fDefaultPlaylist; }
  TEventListView* GetView() const noexcept { return lvEvents; }
  bool ShowModal();

  // The toolbar's commands.
  void NewList();
  void OpenList();
  void SaveList();
  void AddEvent();
  void EditEvent();
  void DeleteEvents();
  void RunEvent();
  // Edit, Delete and Run follow the selection.
  void UpdateActions();

  QToolBar* tbToolbar = nullptr;
  QAction* acNew = nullptr;
  QAction* acOpen = nullptr;
  QAction* acSave = nullptr;
  QAction* acAdd = nullptr;
  QAction* acEdit = nullptr;
  QAction* acDelete = nullptr;
  QAction* acRun = nullptr;
  TEventListView* lvEvents = nullptr;

 protected:
  void FormCreate() override;
  // Centred on the screen unless placed.
  void showEvent(QShowEvent* iEvent) override;

 private:
  // The events of the selected rows, in row order.
  std::vector<TRef<IEventListItem>> SelectedEvents();
  // Runs the event editor on iItem; true on OK.
  bool EditWithDialog(const TRef<IEventListItem>& iItem);

  TRef<IEventList> fEventList;
  int32_t fDefaultPlaylist = -1;
};

// Shows the event scheduler for iEventList modally.
void ShowEventScheduler(QWidget* iOwner, int32_t iDefaultPlaylist, const TRef<IEventList>& iEventList,
                        const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
