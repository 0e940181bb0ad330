// The hour template windows of the database management GUI:
// - TDBTemplateTreeView: the items of one template (position, fixed time
//   with the timing's icon, kind, folder or sub-playlist, filters, fixed,
//   optional), fixed rows light red, mandatory non-fixed ones light green;
//   a click into "fixed?" or "optional?" toggles the option, a double click
//   configures the item in the dialog the factory picks, told which column
//   was clicked.
// - TEditDBTemplateForm: that view with Add (the registered item kinds),
//   Remove, Configure, Import and Export of the template XML.
// - TDBAdminTemplateEditForm ("Edit Hour Template"): name, description and
//   the items of one template.
// - TDBAdminTemplatesForm ("Manage Hour Templates"): the templates of the
//   database, with New, Edit and Delete.
// - TDBAdminTemplateGridForm ("Hour Template Assignments"): the template of
//   each hour of the week per sub-playlist, set by right-clicking a
//   selection, exported and imported as XML and saved on OK.
// - The configuration dialogs of the template items (the general options of
//   every item; the folder and filters of a random item; the ID of a
//   specific item; the sub-playlist and the container's properties).
// Every window reads and writes the library only through IDBConnection; a
// user below the manager level sees everything and changes nothing.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/DBTypes.h"
#include "dbgui/DBComboEditors.h"
#include "gui/BackgroundCall.h"
#include "gui/ConfigForms.h"
#include "gui/PersistentListTreeView.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/DBTemplate.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTabBar;
class QTabWidget;
class QTableWidget;
class QTimeEdit;
class QToolBar;

namespace tessaron {

TESSARON_ENUM(TDBTemplateTreeViewColumn, "col", colNumber, colTime, colType, colFolderCategory, colFilters, colFixed,
              colOptional);

// What the template editor hands an item's configuration dialog.
struct TEditDBTemplateData {
  TRef<IDBConnection> Database;
  // Folder ID = name, depth as object value, in tree order.
  TRef<IStrings> Folders;
  TRef<IStrings> SubPlaylists;
  TDBTemplateTreeViewColumn ClickedColumn = colNumber;
};

// Whether the connection's user may change templates and assignments.
bool CanEditTemplates(const TRef<IDBConnection>& iDatabase);

class TDBTemplateTreeView;

// The in-place editors of the "Folder/Category" cell: a pick list over the
// cell, 300 pixels wide when dropped down, with the item's present choice
// selected; Enter or leaving the cell writes the chosen entry into the item,
// Escape leaves it as it was, and without a chosen entry nothing changes.
// The lists come from the view, which reads them from the database once, on
// a thread of its own when it opens; the cells are not edited before.
class TBaseDBTemplateItemEditLink : public TComboListBoxEditLink {
 public:
  explicit TBaseDBTemplateItemEditLink(TDBTemplateTreeView* iView);

  void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override;
  void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override;

 protected:
  // Fills the list and selects the item's entry.
  virtual void Fill(QComboBox* ioCombo, const TRef<IDBTemplateItem>& iItem) const = 0;
  // Writes the selected entry (index >= 0) into the item.
  virtual void Store(const QComboBox* iCombo, const TRef<IDBTemplateItem>& iItem) const = 0;
  TDBTemplateTreeView* fView;
};

// The folder of a random item: the folder tree, names indented by depth.
class TDBTemplateItemFolderEditLink : public TBaseDBTemplateItemEditLink {
 public:
  using TBaseDBTemplateItemEditLink::TBaseDBTemplateItemEditLink;

 protected:
  void Fill(QComboBox* ioCombo, const TRef<IDBTemplateItem>& iItem) const override;
  void Store(const QComboBox* iCombo, const TRef<IDBTemplateItem>& iItem) const override;
};

// The sub-playlist of a sub-playlist item: the names, index = number.
class TDBTemplateItemSubPlaylistEditLink : public TBaseDBTemplateItemEditLink {
 public:
  using TBaseDBTemplateItemEditLink::TBaseDBTemplateItemEditLink;

 protected:
  void Fill(QComboBox* ioCombo, const TRef<IDBTemplateItem>& iItem) const override;
  void Store(const QComboBox* iCombo, const TRef<IDBTemplateItem>& iItem) const override;
};

// The folder combo box of the database windows: every folder of iFolders
// (ID = name, depth as number) in list order, names indented by depth, the
// ID as the entry's data; iSelected's entry chosen (none when absent).
void FillFolderCombo(QComboBox* ioCombo, const TRef<IStrings>& iFolders, const std::string& iSelected);

class TDBTemplateTreeView : public TPersistentListTreeView {
 public:
  TDBTemplateTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);

  void SetTemplate(const TRef<IDBTemplate>& iTemplate);
  TRef<IDBTemplateItem> ItemOfRow(int iRow);
  // Called with the row and column of a double click.
  void SetOnConfigure(std::function<void(int, TDBTemplateTreeViewColumn)> iHandler) {
    fOnConfigure = std::move(iHandler);
  }
  // The click into a cell: toggles fixed or optional in their columns.
  void CellClicked(int iRow, int iColumn);

  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  Qt::ItemFlags GetNodeFlags(const TListNode& iNode, int iColumn) override;

  // The folders and sub-playlists, read on a thread of their own when the
  // view opens (empty until they came, and after an error).
  const TRef<IStrings>& Folders() const noexcept { return fFolders; }
  const TRef<IStrings>& SubPlaylists() const noexcept { return fSubPlaylists; }
  bool ListsLoading() const noexcept { return fListsLoading; }
  const std::string& ListsError() const noexcept { return fListsError; }
  // Runs when the lists came (or their read failed).
  std::function<void()> OnListsLoaded;
  // Whether the cell of iRow and iColumn is edited in place (a random or
  // sub-playlist item's "Folder/Category", for a user who may change it).
  bool EditsInPlace(int iRow, int iColumn);
  // The in-place editor of a cell (Folder/Category of a random or a
  // sub-playlist item); the view's own otherwise.
  QAbstractItemDelegate* itemDelegateForIndex(const QModelIndex& iIndex) const override;

 private:
  // The focus moved into a cell: an in-place cell starts its editor once
  // the focus settled.
  void FocusedCellChanged(const QModelIndex& iCurrent);
  void LoadLists();
  TDBTemplateItemFolderEditLink* fFolderLink = nullptr;
  TDBTemplateItemSubPlaylistEditLink* fSubPlaylistLink = nullptr;
  TRef<IDBConnection> fDatabase;
  TRef<IStrings> fFolders;
  TRef<IStrings> fSubPlaylists;
  bool fListsLoading = true;
  std::string fListsError;
  bool fEditable = false;
  std::function<void(int, TDBTemplateTreeViewColumn)> fOnConfigure;
};

class TEditDBTemplateForm : public QWidget {
 public:
  TEditDBTemplateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);

  void SetTemplate(const TRef<IDBTemplate>& iTemplate);
  // The commands (also for tests).  Add makes an item of the class ID.
  void AddItem(const std::string& iClassID);
  void RemoveSelected();
  // Opens the configuration dialog of the row's item; false when none fits
  // or the user may not change it.
  bool ConfigureRow(int iRow, TDBTemplateTreeViewColumn iColumn);
  void ImportFrom(const std::string& iFilename);
  void ExportTo(const std::string& iFilename);

  TDBTemplateTreeView* tvItems = nullptr;
  QToolBar* tbMain = nullptr;
  QAction* acAdd = nullptr;
  QAction* acRemove = nullptr;
  QAction* acConfigure = nullptr;
  QAction* acImport = nullptr;
  QAction* acExport = nullptr;
  QMenu* mnuAdd = nullptr;

 private:
  void UpdateActions();
  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  TRef<IDBTemplate> fTemplate;
};

class TDBAdminTemplateEditForm : public QDialog {
 public:
  TDBAdminTemplateEditForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                           const TRef<IDBConnection>& iDatabase, const TRef<IDBTemplate>& iTemplate);
  // OK: "You must enter a name." keeps the dialog open; else name and
  // description go into the template.
  void OkClicked();

  QTabWidget* pcMain = nullptr;
  QWidget* tsGeneral = nullptr;
  QWidget* tsItems = nullptr;
  QLineEdit* edName = nullptr;
  QLineEdit* edDescription = nullptr;
  TEditDBTemplateForm* fItems = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TRef<IDBTemplate> fTemplate;
};

// Every request of the template list runs on a worker; the window goes on
// meanwhile, New, Edit and Delete wait for it, and the window may close
// without waiting.
class TDBAdminTemplatesForm : public QDialog {
 public:
  TDBAdminTemplatesForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
  // Reads the list again; the entries shown stay until it came, and after
  // an error, which is shown.
  void Reload();
  // The commands.  Edit opens the edit dialog once the template came; the
  // edit dialog is shown modally (tests answer it).  A template that could
  // not be stored is offered in its dialog again, as it was edited.
  void NewClicked();
  void EditClicked();
  void DeleteClicked();
  // Whether a request of the window runs.
  bool Busy() const noexcept { return fRunning > 0; }

  QListWidget* lbTemplates = nullptr;
  QPushButton* btnNew = nullptr;
  QPushButton* btnEdit = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnClose = nullptr;

 private:
  void UpdateButtons();
  // Runs iWork on a worker as a request of the window; iDone gets its
  // result (or error) in the GUI thread unless the window went first.
  template <class T>
  void Request(const std::string& iThreadName, std::function<T()> iWork,
               std::function<void(T iResult, const std::string& iError)> iDone);
  // Edits iTemplate in its dialog and stores it on OK (iID empty: a new
  // template).
  void EditAndStore(const TRef<IDBTemplate>& iTemplate, const std::string& iID);
  int RowOf(const std::string& iID) const;
  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  std::vector<std::string> fIDs;
  int fRunning = 0;
  TLatestRequest fList;
};

class TDBAdminTemplateGridForm : public QDialog {
 public:
  TDBAdminTemplateGridForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                           const TRef<IDBConnection>& iDatabase);

  // Sets every selected cell of the shown sub-playlist ("" clears).
  void AssignSelection(const std::string& iTemplateID);
  void ShowSubPlaylist(int iNumber);
  int CurrentSubPlaylist() const noexcept { return fCurrent; }
  // The grid of a sub-playlist: [weekday from Monday][hour].
  const TTemplateAssignments& Grid(int iNumber) const { return fGrids[size_t(iNumber)]; }
  void ExportTo(const std::string& iFilename);
  // "Invalid input file." or the notice of unknown templates is shown.
  void ImportFrom(const std::string& iFilename);
  // Reads the sub-playlists, the templates and every sub-playlist's grid on
  // a worker under the progress window "Loading assignments..." (one step
  // per sub-playlist, with Cancel).  A load that was cancelled or failed
  // leaves the grids unknown: nothing can be changed or saved then, so a
  // half-read week never overwrites the stored one.  Cancel, or the
  // program's end, leaves a worker that waits for its request behind: the
  // dialog goes on at once with what came.
  void LoadAssignments();
  bool Loaded() const noexcept { return fLoaded; }
  // Saves every sub-playlist on a worker under the progress window "Saving
  // assignments..."; false (dialog stays) when cancelled, which stops after
  // the sub-playlist being saved, or on the first error, which is shown.
  // The program's end does not wait for the worker (false too).
  bool SaveAll();
  // Called on the worker after each sub-playlist was loaded or saved (tests);
  // each run takes a copy when it starts.
  std::function<void(int iNumber, const TRef<IProgressIndicator>& iProgress)> OnSubPlaylistDone;
  // Template ID and name, in the order of the list.
  const std::vector<std::pair<std::string, std::string>>& Templates() const noexcept { return fTemplates; }
  // The colour of a template's name (red, green, purple, olive, black in turn).
  QColor ColorOf(const std::string& iTemplateID) const;

  QTabBar* tcSubPlaylists = nullptr;
  QTableWidget* sgAssignments = nullptr;
  QLabel* lblHint = nullptr;
  QMenu* pmAssign = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnImport = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void resizeEvent(QResizeEvent* iEvent) override;

 private:
  void FillCells();
  void FitColumns();
  void UpdateControls();
  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  std::vector<std::pair<std::string, std::string>> fTemplates;
  std::vector<TTemplateAssignments> fGrids;
  int fCurrent = 0;
  bool fEditable = false;
  bool fLoaded = false;
};

// ---- item configuration dialogs ----------------------------------------------------

class TBaseDBTemplateItemConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseDBTemplateItemConfigForm, .ID = "BaseDBTemplateItemConfigForm",
                            .Description = "Edit Template Item");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseDBTemplateItemConfigForm, TBaseConfigForm, IDBTemplateItem)
  TBaseDBTemplateItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QTabWidget* pcPages = nullptr;
  QWidget* tsGeneral = nullptr;
  QCheckBox* cbFixed = nullptr;
  QCheckBox* cbOptional = nullptr;
  QComboBox* cbTiming = nullptr;
  QTimeEdit* dtpFixTime = nullptr;
  QLineEdit* edFixTimeFrame = nullptr;
  QLineEdit* edOpener = nullptr;
  QLineEdit* edCloser = nullptr;
  QCheckBox* cbOpenerCloserContainer = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
  void UpdateTimeControls();
  TEditDBTemplateData* Data() const { return static_cast<TEditDBTemplateData*>(fData); }
};

class TRandomDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRandomDBTemplateItemConfigForm, .ID = "RandomDBTemplateItemConfigForm",
                            .Description = "Edit Template Item");
  TESSARON_CONFIG_FORM_SUPPORTS(TRandomDBTemplateItemConfigForm, TBaseDBTemplateItemConfigForm,
                                IRandomDBTemplateItem)
  TRandomDBTemplateItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QComboBox* cbFolder = nullptr;
  QWidget* tsFilters = nullptr;
  QListWidget* lbTypeFilter = nullptr;
  QTableWidget* sgAttributeFilter = nullptr;
  // The "Filter" cells' editor: the values the library knows of the row's
  // attribute, free text allowed.
  TComboBoxEditLink* fFilterLink = nullptr;
  // The known values of each attribute (name -> values), read on a thread
  // of their own when the dialog loads with the library's attributes, whose
  // rows then join the item's filters; empty until they came.
  const std::map<std::string, QStringList>& AttributeValues() const noexcept { return fAttributeValues; }
  bool AttributeValuesLoaded() const noexcept { return fAttributeValuesLoaded; }

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  void LoadAttributeValues();
  void ShowFilterRows(const std::vector<std::pair<std::string, std::string>>& iRows);
  std::map<std::string, QStringList> fAttributeValues;
  bool fAttributeValuesLoaded = false;
};

class TSpecificDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSpecificDBTemplateItemConfigForm, .ID = "SpecificDBTemplateItemConfigForm",
                            .Description = "Edit Template Item", .Priority = 2);
  TESSARON_CONFIG_FORM_SUPPORTS(TSpecificDBTemplateItemConfigForm, TBaseDBTemplateItemConfigForm,
                                ISpecificDBTemplateItem)
  TSpecificDBTemplateItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QLineEdit* edItem = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TBaseSubPlaylistDBTemplateItemConfigForm : public TBaseDBTemplateItemConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseSubPlaylistDBTemplateItemConfigForm, .ID = "SubPlaylistDBTemplateItemConfigForm",
                            .Description = "Edit Template Item");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseSubPlaylistDBTemplateItemConfigForm, TBaseDBTemplateItemConfigForm,
                                ISubPlaylistDBTemplateItem)
  TBaseSubPlaylistDBTemplateItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QComboBox* cbSubPlaylist = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

class TSubPlaylistContainerDBTemplateItemConfigForm : public TBaseSubPlaylistDBTemplateItemConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSubPlaylistContainerDBTemplateItemConfigForm,
                            .ID = "SubPlaylistContainerDBTemplateItemConfigForm",
                            .Description = "Edit Template Item", .Priority = 2);
  TESSARON_CONFIG_FORM_SUPPORTS(TSubPlaylistContainerDBTemplateItemConfigForm,
                                TBaseSubPlaylistDBTemplateItemConfigForm, ISubPlaylistContainerDBTemplateItem)
  TSubPlaylistContainerDBTemplateItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QLineEdit* edTitle = nullptr;
  QLineEdit* edArtist = nullptr;
  QComboBox* cbType = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// The item dialogs of the local database (random, specific) and of the
// network mode (sub-playlist, container).
void RegisterLocalDBTemplateItemConfigForms(const TRef<IFactory>& iFactory);
void RegisterNetworkDBTemplateItemConfigForms(const TRef<IFactory>& iFactory);

}  // namespace tessaron
