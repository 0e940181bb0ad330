/*
 * Puts lists of configured objects, action lists and standard attributes on configuration pages
 * and writes the edits back. Each page over configured objects names its source in the
 * constructor: SetLiveList hands over the list to edit, SetStore the category and section it is
 * stored under, and the editing itself is left to the base class. The action and attribute pages
 * load in FormCreate and keep the XML of what they loaded; saving compares against that text to
 * see whether the user changed anything. For the attributes, Save has to run before
 * SavePermanently, because the file is written from the live list that Save updates.
 */
#include "configutility/ObjectListPages.h"

#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QLayout>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/ConfigObjectList.h"
#include "app/InstanceHelpers.h"
#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/ListTreeView.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/ToolWindow.h"
#include "interfaces/Actions.h"
#include "interfaces/Configuration.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Logger.h"
#include "interfaces/XML.h"

namespace tessaron {

namespace {

TRef<IConfigObjectList> AsConfigObjectList(const TRef<IInterface>& iList) { return Supports<IConfigObjectList>(iList); }

// The root folder is joined on without a separator, so it has to end in one.
std::string StandardAttributesFile(const TRef<IInstanceData>& iInstance) {
  return iInstance->GetRootFolder() + "config/StandardAttributes.xml";
}

}  // namespace

// ---- Databases ----

TDatabasesConfigPageForm::TDatabasesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iInstance) {
  SetLiveList(AsConfigObjectList(iInstance->GetDatabases()));
  SetStore("database", "Database");
  tbToolbar->addSeparator();
  acTest = new QAction(QIcon(QPixmap::fromImage(PNGStore().GetPNG("nuvola__16x16__actions__misc", 16))), "Test", this);
  tbToolbar->addAction(acTest);
  QObject::connect(acTest, &QAction::triggered, this, [this] { RunGUICommand([this] { TestFocusedDatabase(); }); });
}

std::string TDatabasesConfigPageForm::GetPath() { return Translate("Databases"); }

// The base runs first, so that a tree view, its bound list and its selection model can exist
// before they are looked at here.
void TDatabasesConfigPageForm::FormCreate() {
  TConfigObjectListConfigPageForm::FormCreate();
  auto update = [this] {
    acTest->setEnabled(fTreeView && fTreeView->GetBoundList() && fTreeView->currentIndex().isValid());
  };
  // Sets the button's first state by hand, since currentChanged reports just later moves. The
  // connection below belongs to the selection model the view has now: giving the view another
  // model later means connecting again.
  update();
  if (fTreeView)
    QObject::connect(fTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this, update);
}

void TDatabasesConfigPageForm::TestFocusedDatabase() {
  if (!fTreeView || !fTreeView->currentIndex().isValid()) return;
  // The entry belongs to the page's passive copy: it connects on its own,
  // so a running database that is connected stays connected.
  TRef<IDatabase> database = Supports<IDatabase>(fTreeView->FocusedListItem());
  if (!database) return;
  // Disconnects on each way out of the method, also when SetActiveSync throws. It is set up before
  // the connection is attempted, so that an attempt that fails halfway is undone too, and it holds
  // its own reference to the database until then.
  struct TDeactivate {
    TRef<IDatabase> Database;
    ~TDeactivate() { Database->SetActive(false); }
  } deactivate{database};
  // No result is checked: the OK message follows whenever this call returns, so a failed
  // connection has to show itself as an exception.
  database->SetActiveSync();
  MessageDlgEx(Translate("Database connection OK!"), mtInformation, "", {Translate("OK")}, 0, 0);
}

// ---- Remotes, log interfaces ----

TRemotesConfigPageForm::TRemotesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iInstance) {
  SetLiveList(AsConfigObjectList(iInstance->GetRemoteController()));
  SetStore("remote", "Remote");
}

std::string TRemotesConfigPageForm::GetPath() { return Translate("Remote Control"); }

TLogInterfacesConfigPageForm::TLogInterfacesConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iInstance) {
  TRef<ILogger> logger = iInstance->GetLogger();
  // Without a logger the page is given an empty reference instead of calling through null.
  SetLiveList(logger ? AsConfigObjectList(logger->GetLogInterfaces()) : TRef<IConfigObjectList>());
  SetStore("logging", "LogInterface");
}

std::string TLogInterfacesConfigPageForm::GetPath() { return Translate("Logging"); }

// ---- Screen objects ----

TScreenObjectsConfigPageForm::TScreenObjectsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iInstance) {
  // Passive: the windows it makes from the store are not started.
  TRef<TToolWindowList> own = CreatePassiveList<TToolWindowList>(iInstance);
  // Category and section must match the SetStore call below, so that the page reads from the place
  // it is stored to. Without a configuration the list is handed on without stored entries.
  if (TRef<IConfiguration> config = iInstance->GetConfig())
    own->SetConfig(config->ReadMultiSectionValues("screenobjects", "ScreenObject"));
  SetLiveList(TRef<IConfigObjectList>(own.get()));
  SetStore("screenobjects", "ScreenObject");
}

std::string TScreenObjectsConfigPageForm::GetPath() {
  return Translate("GUI") + "\\" + Translate("Custom Screen Objects");
}

// ---- Standard action lists ----

TStandardActionsConfigPageForm::TStandardActionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TEditActionListForm(iOwner, iInstance) {
  cbActionList = new QComboBox(pnlMain);
  cbActionList->setEditable(false);
  // Row 0 puts the choice above the editor that the base class has already laid out in pnlMain.
  if (auto* layout = qobject_cast<QVBoxLayout*>(pnlMain->layout())) layout->insertWidget(0, cbActionList);
  QObject::connect(cbActionList, &QComboBox::currentIndexChanged, this, [this](int iIndex) { SelectActionList(iIndex); });
}

std::string TStandardActionsConfigPageForm::GetPath() { return Translate("Actions"); }

void TStandardActionsConfigPageForm::FormCreate() {
  TEditActionListForm::FormCreate();
  // Adding the first item to an empty combo box makes it current and sends currentIndexChanged,
  // which would switch the editor while the lists are still loading. The blocker lasts to the end
  // of the method.
  const QSignalBlocker block(cbActionList);
  for (size_t i = 0; i < fActionLists.size(); ++i) {
    const auto kind = TStandardActionList(i);
    bool complete = true;
    fActionLists[i] = LoadDefaultActionList(fInstance, kind, &complete);
    fLoadedComplete[i] = complete;
    // The comparison text for Save. A list that is null gets an empty text, and Save skips it
    // before comparing.
    fLoadedXML[i] = fActionLists[i] ? fActionLists[i]->GetXML(false) : std::string();
    cbActionList->addItem(QString::fromStdString(Translate(TEnum<TStandardActionList>::ToCaption(kind))));
  }
  cbActionList->setCurrentIndex(0);
  // The signals are still blocked, so setCurrentIndex did not bring the first list into the
  // editor; this call does.
  SelectActionList(0);
}

// Rows were added in the order of TStandardActionList, so the row is also the index into
// fActionLists. The combo box reports -1 when nothing is selected, which leaves the editor as it
// is. Save looks at fActionLists alone and so relies on the editor changing the very object passed
// here.
void TStandardActionsConfigPageForm::SelectActionList(int iIndex) {
  if (iIndex < 0 || size_t(iIndex) >= fActionLists.size()) return;
  SetActionList(fActionLists[size_t(iIndex)]);
}

void TStandardActionsConfigPageForm::Save() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (size_t i = 0; i < fActionLists.size(); ++i) {
    const TRef<IActionList>& list = fActionLists[i];
    // A list the user left alone stays as its file is: written back, a list
    // that did not load whole would lose the actions that could not be read.
    if (!list || list->GetXML(false) == fLoadedXML[i]) continue;
    const std::string file = GetDefaultActionListFile(fInstance, TStandardActionList(i));
    // A changed list that loaded in part is logged and skipped; its file stays as it is, and the
    // loop goes on, so one such list does not keep the others from being saved.
    if (!fLoadedComplete[i]) {
      if (TRef<ILogger> logger = fInstance->GetLogger())
        logger->SystemLog(lcWarning, FormatMessageText(Translate("The action list %s was not saved: it could not be "
                                                                 "loaded completely, and saving it would lose the "
                                                                 "actions that could not be loaded."),
                                                       {file}));
      continue;
    }
    // The running program reads the files as it needs them: there Save
    // applies at once.  The configuration utility writes them with its
    // other files, all or none.
    if (config && !fRuntime)
      config->StageFile(file, list->GetXMLDoc()->GetXMLUTF8(true));
    else
      SaveDefaultActionList(fInstance, TStandardActionList(i), list);
  }
}

// ---- Standard attributes ----

std::string TStandardAttributesConfigPageForm::GetPath() {
  return Translate("Miscellaneous") + "\\" + Translate("Standard Attributes");
}

void TStandardAttributesConfigPageForm::FormCreate() {
  TEditStandardAttributesForm::FormCreate();
  if (TRef<IStandardAttributeList> live = fInstance->GetStandardAttributes())
    fClonedList = Supports<IStandardAttributeList>(live->Clone(true));
  // Taken from the clone, not from the live list, so that both sides of the later comparison come
  // from the same object.
  fLoadedXML = fClonedList ? fClonedList->GetXML(false) : std::string();
  // The editor works on the clone itself, which is what Save and SavePermanently read.
  SetList(TRef<IBaseList>(fClonedList.get()));
}

void TStandardAttributesConfigPageForm::Save() {
  TRef<IStandardAttributeList> live = fInstance->GetStandardAttributes();
  // Brings the running list up to date from the clone; the file is not touched here.
  if (live && fClonedList) live->Copy(TRef<IPersistentList>(fClonedList.get()), true);
}

void TStandardAttributesConfigPageForm::SavePermanently() {
  TRef<IStandardAttributeList> live = fInstance->GetStandardAttributes();
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!live) return;
  // Written when the user changed the list, or to move the attributes of
  // an older installation out of "gui.ini" into their file.
  const bool legacy = config && config->SectionExists("gui", "Attributes");
  // With the old section present the file is written even if the list is unchanged. Without it, an
  // unchanged clone ends the call here, while a missing clone does not count as unchanged.
  if (!legacy && fClonedList && fClonedList->GetXML(false) == fLoadedXML) return;
  // There is no old section to erase on this path, as legacy is false without a configuration.
  if (!config) {
    live->SaveToFile(StandardAttributesFile(fInstance));
    return;
  }
  // With the configuration's files, all or none.
  config->StageFile(StandardAttributesFile(fInstance), live->GetXMLDoc()->GetXMLUTF8(true));
  // Follows the staging of the new file, which now holds the attributes. Once the section is gone,
  // legacy is false at the next save and the XML comparison alone decides.
  config->EraseSection("gui", "Attributes");
}

}  // namespace tessaron
