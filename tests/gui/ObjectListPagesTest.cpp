/*
 * Edits lists of objects through the configuration pages, answers their modal dialogs from code,
 * and compares three places: the page's own list, the list of the running program and the files of
 * the store. Each test gets a fresh instance, registers the classes it needs, makes a page or a
 * whole TConfigPageHost, changes something and then drops or saves it. For the object lists, Save
 * brings the change to the running list, SavePermanently hands it to the store, and Flush puts it
 * on disk. Text or folder snapshots taken before and after show that a cancelled, unchanged or
 * failed save leaves no trace.
 */
#include "configutility/ObjectListPages.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest/QTest>
#include <functional>
#include <map>

#include "GUIConfigTestSupport.h"
#include "app/DatabaseList.h"
#include "app/InstanceHelpers.h"
#include "app/StandardAttributes.h"
#include "support/FakeDatabase.h"
#include "configutility/DevicePages.h"
#include "gui/ListTreeView.h"
#include "configutility/SerialPortPage.h"
#include "gui/ToolWindow.h"
#include "model/CoreActions.h"
#include "interfaces/Actions.h"
#include "interfaces/Logger.h"
#include "interfaces/XML.h"

namespace tessaron {
namespace {

// A log interface with a name (the list page's second kind of object).
class TListPageLogInterface : public TConfigObject, public virtual ILogInterface {
  // "Name" has to match in three places: this field, the edit box linked in TListPageLogForm, and
  // the key the test reads back from section LogInterface0.
  TESSARON_PERSISTENT_FIELDS(TListPageLogInterface, TConfigObject,
                             PersistentField(&TListPageLogInterface::fName, PersistentStringAttribute("Name", "")));

 public:
  // The ID is what the store keeps under "Type"; the list page test expects "ListPageLog" there.
  TESSARON_CLASS_ATTRIBUTES(TListPageLogInterface, .ID = "ListPageLog", .Description = "Test log");
  using TConfigObject::TConfigObject;
  void StartLog(const TRef<IPlaylistItem>&, uint8_t, const std::string&) override {}
  void StopLog(const TRef<IPlaylistItem>&, uint8_t, double, const std::string&) override {}
  std::string fName;

 protected:
  std::string DoGetCaption() override { return fName; }
};

// Its dialog: the name only.
class TListPageLogForm : public TBaseConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TListPageLogForm, TBaseConfigForm, ILogInterface)
  TListPageLogForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBaseConfigForm(iOwner, iInstance) {
    // The panel is its Qt parent and deletes it. AnswerListPageDialog finds the box with
    // findChild, which searches the whole tree below the form, so no name or accessor is needed.
    edName = new QLineEdit(pnlMain);
    LinkTo(edName, "Name");
  }
  QLineEdit* edName;
};

// A remote's dialog that fits remotes alone.
class TListPageRemoteForm : public TBaseConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TListPageRemoteForm, TBaseConfigForm, IRemote)
  TListPageRemoteForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBaseConfigForm(iOwner, iInstance) {
    edName = new QLineEdit(pnlMain);
    LinkTo(edName, "Name");
  }
  QLineEdit* edName;
};

// A tool window that does nothing, so that the screen objects page has a class to add. Its dialog
// is the stock TBaseToolWindowConfigForm registered in SetUp, which is why that test case looks
// for the key "RemoteID" and not "Name".
class TListPageClockWindow : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TListPageClockWindow, .ID = "ListPageClock", .Description = "Clock");
  TESSARON_TOOL_WINDOW_CAPABILITIES(twcExecuteCommand)
  using TBaseToolWindowForm::TBaseToolWindowForm;

 protected:
  void DoExecuteCommand(const std::string&) override {}
};

// A database that connects unless its settings say "Fail=on".
class TListPageDatabase : public test::TFakeDatabaseBase {
  // Both fields travel through the store: the database test writes the running list's settings
  // there, so the page's own entry for "off" fails to connect just like the running one.
  TESSARON_PERSISTENT_FIELDS(TListPageDatabase, test::TFakeDatabaseBase,
                             PersistentField(&TListPageDatabase::fName, PersistentStringAttribute("Name", "")),
                             PersistentField(&TListPageDatabase::fFail, PersistentOnOffAttribute("Fail", false)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TListPageDatabase, .ID = "ListPageDatabase", .Description = "Test database");
  using TFakeDatabaseBase::TFakeDatabaseBase;
  // Throws before SetActive is reached, so a database that fails stays inactive. The exception is
  // what TestFocusedDatabase is expected to pass on.
  void SetActiveSync() override {
    if (fFail) throw EMessage("Cannot connect to database because connection is disabled.");
    SetActive(true);
  }
  std::string fName;
  bool fFail = false;

 protected:
  std::string DoGetCaption() override { return fName; }
};

// The class is looked up by its ID among those registered for IAction, so a test calls
// RegisterCoreActionClasses before it uses this.
TRef<IInterface> NewDummyAction(const TRef<IInstanceData>& iInstance) {
  return CreateFactoryObject(iInstance, iInstance->GetFactory()->GetClasses(IAction::IID), "DummyAction");
}

// Answers every dialog of the list pages: a configuration dialog gets the
// text iName in its first edit box and OK; a question gets "Yes".
void AnswerListPageDialog(QWidget* iWindow, const std::string& iName) {
  if (auto* form = dynamic_cast<TBaseConfigForm*>(iWindow)) {
    // For a tool window the box is taken by member instead of by search, because the text must end
    // up under "RemoteID"; findChild would return whichever line edit it meets first.
    auto* toolWindow = dynamic_cast<TBaseToolWindowConfigForm*>(form);
    QLineEdit* edit = toolWindow ? toolWindow->edRemoteID : form->findChild<QLineEdit*>();
    if (edit) edit->setText(QString::fromStdString(iName));
    form->OkClicked();
  } else {
    test::PressMessageButton(iWindow, 0);
  }
}

// Googletest builds a new fixture for each test, so the instance, its folder and the classes
// registered in its factory are not carried over from one test to the next.
class ObjectListPagesTest : public ::testing::Test {
 public:
  // Runs after the member initialisers below, so the factory is already there. Database and action
  // classes are left out here; the tests that need them register them first thing.
  void SetUp() override {
    RegisterFormClass<TListPageRemoteForm>(factory, IConfigFormAdapter::IID);
    RegisterFormClass<TListPageLogForm>(factory, IConfigFormAdapter::IID);
    factory->RegisterClass(ILogInterface::IID, ClassOf<TListPageLogInterface>().CreateAdapter(), 0);
    RegisterToolWindowClass<TListPageClockWindow>(factory);
    RegisterFormClass<TBaseToolWindowConfigForm>(factory, IConfigFormAdapter::IID);
  }
  // Flushes first, since values written to the configuration may not be in the file yet. Carriage
  // returns are dropped so that the comparison does not depend on line endings.
  // StoreText("remote") gives the text of remote.ini.
  std::string StoreText(const std::string& iCategory) {
    instance->GetConfig()->Flush();
    std::string text = test::ReadFileBytes(instance->Folder() / (iCategory + ".ini"));
    std::erase(text, '\r');
    return text;
  }
  // The page gets no parent widget, so the unique_ptr is its only owner. With a parent, Qt would
  // delete the page as well.
  template <class T>
  std::unique_ptr<T> NewPage() {
    return std::unique_ptr<T>(static_cast<T*>(FormClassOf<T>().Create(nullptr, inst)));
  }
  // Makes the row both current and the only selected one, so that the calls for the focused item
  // and for the selected items act on the same object. The row must already be in the model, hence
  // WaitForRows after a change. UpdateActions is called by hand so the actions' enabled state can
  // be checked at once.
  static void FocusRow(TBaseListConfigPageForm& iPage, int iRow) {
    TBaseListTreeView* view = iPage.GetTreeView();
    view->selectionModel()->setCurrentIndex(view->Model().index(iRow, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    iPage.UpdateActions();
  }
  // The view follows its list through the list's messages.
  static void WaitForRows(TBaseListConfigPageForm& iPage, int iRows) {
    // ASSERT_TRUE leaves only this helper, not the test that called it. A timeout is recorded as a
    // failure, and the test then runs on.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return iPage.GetTreeView()->Model().rowCount() == iRows; }));
  }

  // The root folder is the store's temporary folder: action files go to its "config" folder.
  class TListPageInstance : public test::TGUIConfigTestInstance {
   public:
    // The attribute list was created with this instance, so it is released before the base class
    // ends the instance.
    void EndOfTest() override {
      fAttributes = nullptr;
      test::TGUIConfigTestInstance::EndOfTest();
    }
    std::string GetRootFolder() override { return Folder().string() + "/"; }
    // Created on the first call and kept, so that a test and the page it opens get the same
    // running list. With a new list per call, a test could not see what Save did to it.
    TRef<IStandardAttributeList> GetStandardAttributes() override {
      if (!fAttributes) fAttributes = TRef<IStandardAttributeList>(CreateObject<TStandardAttributeList>(TRef<IInstanceData>(this)).get());
      return fAttributes;
    }
    ~TListPageInstance() override { fAttributes = nullptr; }
    TRef<IStandardAttributeList> fAttributes;
  };
  // Start is called on the finished object, so virtual calls made from it reach the overrides
  // above. From a base class constructor they would not.
  static TRef<test::TGUIConfigTestInstance> NewListPageInstance() {
    TRef<test::TGUIConfigTestInstance> result(new TListPageInstance());
    result->Start();
    return result;
  }
  // The order of these three matters: members are initialised in the order they are declared, and
  // both inst and factory are taken from instance.
  TRef<test::TGUIConfigTestInstance> instance = NewListPageInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<IFactory> factory = instance->GetFactory();
};

// One list page: how it is made, the running list it applies to (nil: none),
// where it writes, and what its added object is called in the store.
struct TListPageCase {
  const char* Name;
  std::function<std::unique_ptr<TConfigObjectListConfigPageForm>(ObjectListPagesTest&)> Make;
  std::function<TRef<IConfigObjectList>(test::TGUIConfigTestInstance&)> Live;
  const char* Path;
  // The store's file without its extension: "remote" stands for remote.ini.
  const char* Category;
  // The prefix of the list's sections; the object's index follows it, so the first remote is in
  // "Remote0".
  const char* Section;
  const char* Type;
  const char* ConfiguredKey;  // the key the dialog's edit box writes
};

// Takes each page through three rounds: add and drop the page, add, configure and save, then
// remove and save. For the remotes the store goes from no Remote0 to one with Type=GUIRemote and
// Name=CONFIGURED, and back to exactly the text it began with.
TEST_F(ObjectListPagesTest, ListPagesAddConfigureAndRemoveAndWriteOnlyWhenSaved) {
  const TListPageCase cases[] = {
      {"remotes", [](ObjectListPagesTest& t) { return std::unique_ptr<TConfigObjectListConfigPageForm>(
                                                   t.NewPage<TRemotesConfigPageForm>()); },
       [](test::TGUIConfigTestInstance& i) { return TRef<IConfigObjectList>(i.fRemotes.get()); }, "Remote Control",
       "remote", "Remote", "GUIRemote", "Name"},
      {"log interfaces", [](ObjectListPagesTest& t) { return std::unique_ptr<TConfigObjectListConfigPageForm>(
                                                          t.NewPage<TLogInterfacesConfigPageForm>()); },
       [](test::TGUIConfigTestInstance& i) { return Supports<IConfigObjectList>(i.fLogger->GetLogInterfaces()); },
       "Logging", "logging", "LogInterface", "ListPageLog", "Name"},
      {"screen objects", [](ObjectListPagesTest& t) { return std::unique_ptr<TConfigObjectListConfigPageForm>(
                                                          t.NewPage<TScreenObjectsConfigPageForm>()); },
       [](test::TGUIConfigTestInstance&) { return TRef<IConfigObjectList>(); }, "GUI\\Custom Screen Objects",
       "screenobjects", "ScreenObject", "ListPageClock", "RemoteID"},
  };
  for (const TListPageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A section whose name continues the prefix with letters is not one of the list's.
    instance->GetConfig()->WriteString(c.Category, std::string(c.Section) + "Extra", "Keep", "1");
    // Taken after the extra section was written, so the comparison at the end proves two things at
    // once: "Remote0" is gone and "RemoteExtra" is still there.
    const std::string before = StoreText(c.Category);
    TRef<IConfigObjectList> live = c.Live(*instance);
    // The running list is measured against its own count at the start, so the checks hold whether
    // or not it was empty.
    const int32_t liveCount = live ? live->GetCount() : 0;
    {  // Cancel: the page goes without a save.
      auto page = c.Make(*this);
      // The driver has to exist before Add is called: Add opens a modal dialog and does not return
      // until that dialog is closed.
      test::TModalDriver driver([](QWidget* w) { AnswerListPageDialog(w, "never"); });
      page->Add();
      EXPECT_EQ(page->GetConfigObjectList()->GetCount(), 1);
    }
    EXPECT_EQ(StoreText(c.Category), before);
    if (live) { EXPECT_EQ(live->GetCount(), liveCount); }

    auto page = c.Make(*this);
    {
      test::TModalDriver driver([](QWidget* w) { AnswerListPageDialog(w, "first"); });
      page->Add();
    }
    ASSERT_EQ(page->GetConfigObjectList()->GetCount(), 1);
    WaitForRows(*page, 1);
    FocusRow(*page, 0);
    {
      // Replaces the name "first" given in Add. Finding "CONFIGURED" in the store later shows that
      // the second dialog's text was taken over, which the first name alone would not prove.
      test::TModalDriver driver([](QWidget* w) { AnswerListPageDialog(w, "CONFIGURED"); });
      page->ConfigureFocusedItem();
    }
    // Save alone must be enough for the running list, so its count is checked before
    // SavePermanently is called.
    page->Save();
    if (live) { EXPECT_EQ(live->GetCount(), liveCount + 1); }
    page->SavePermanently();
    const std::string section = std::string(c.Section) + "0";
    EXPECT_EQ(instance->GetConfig()->ReadString(c.Category, section, "Type", ""), c.Type);
    EXPECT_EQ(instance->GetConfig()->ReadString(c.Category, section, c.ConfiguredKey, ""), "CONFIGURED");
    if (std::string(c.Category) == "remote") test::KeepReferenceImage(page->grab().toImage(), "remotes_page");

    // Remove: the list's sections go, the other one stays.
    FocusRow(*page, 0);
    {
      // The name is empty because it is not used: removal asks a question, and
      // AnswerListPageDialog presses the first button for it.
      test::TModalDriver driver([](QWidget* w) { AnswerListPageDialog(w, ""); });
      page->RemoveSelected();
    }
    EXPECT_EQ(page->GetConfigObjectList()->GetCount(), 0);
    page->Save();
    page->SavePermanently();
    EXPECT_EQ(StoreText(c.Category), before);
  }
}

// The page tests its own copy of a database. The connection the running program holds must survive
// that, and the copy must not stay connected afterwards.
TEST_F(ObjectListPagesTest, TestingADatabaseLeavesTheRunningOneConnected) {
  factory->RegisterClass(IDatabase::IID, ClassOf<TListPageDatabase>().CreateAdapter(), 0);
  TRef<TDatabaseList> live = CreateObject<TDatabaseList>(inst);
  // The order fixes the indexes used below: entry 0 is "music", which connects, and entry 1 is
  // "off", which throws.
  for (bool fail : {false, true}) {
    TRef<TListPageDatabase> database = CreateObject<TListPageDatabase>(inst);
    database->fName = fail ? "off" : "music";
    database->fFail = fail;
    live->Add(TRef<IInterface>(static_cast<IDatabase*>(database.get())));
  }
  live->GetItem(0)->SetActive(true);  // connected in the running program
  instance->fDatabases = TRef<IDatabaseList>(live.get());
  // The running list is what the store holds, as at a start.
  instance->GetConfig()->WriteMultiSectionValues("database", "Database", live->GetConfig());

  auto page = NewPage<TDatabasesConfigPageForm>();
  EXPECT_EQ(TDatabasesConfigPageForm::GetPath(), "Databases");
  // No row has the focus yet, so there is nothing to test. FocusRow then enables the action by way
  // of UpdateActions.
  EXPECT_FALSE(page->acTest->isEnabled());
  WaitForRows(*page, 2);
  FocusRow(*page, 0);
  EXPECT_TRUE(page->acTest->isEnabled());
  // Filled by the driver while TestFocusedDatabase is still running, because the message is closed
  // by the time that call returns.
  std::string shown;
  {
    test::TModalDriver driver([&](QWidget* w) {
      shown = test::MessageOf(w);
      test::PressMessageButton(w, 0);
    });
    page->TestFocusedDatabase();
  }
  EXPECT_EQ(shown, "Database connection OK!");
  // The running "music" was active before and still is, while the page's entry of the same name is
  // inactive again. Were both the same object, these two checks could not hold together.
  EXPECT_TRUE(live->GetItem(0)->GetActive());
  EXPECT_FALSE(Supports<IDatabase>(page->GetConfigObjectList()->GetListItem(0))->GetActive());

  // A failing connection reaches the caller and leaves the entry inactive.
  FocusRow(*page, 1);
  // No driver is set up here, as the failure comes as an exception and not as a message.
  // EXPECT_THROW also accepts types derived from Exception.
  EXPECT_THROW(page->TestFocusedDatabase(), Exception);
  EXPECT_FALSE(Supports<IDatabase>(page->GetConfigObjectList()->GetListItem(1))->GetActive());
  page->SavePermanently();
  // The position in the list becomes the section number, so "music" is stored in Database0 and
  // "off" in Database1.
  EXPECT_EQ(instance->GetConfig()->ReadString("database", "Database1", "Name", ""), "off");
  EXPECT_EQ(instance->GetConfig()->ReadString("database", "Database0", "Type", ""), "ListPageDatabase");
  // The entries were created with this instance, so it lets go of the list before the fixture is
  // torn down.
  instance->fDatabases = nullptr;
}

TEST_F(ObjectListPagesTest, StandardAttributesAreEditedOnACopy) {
  TRef<IStandardAttributeList> live = instance->GetStandardAttributes();
  TRef<TStandardAttribute> genre = CreateObject<TStandardAttribute>(inst);
  genre->SetName("Genre");
  live->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(genre.get())));
  // A key that the permanent save is expected to remove. The last check reads it with the default
  // "<gone>", which comes back only if the key no longer exists.
  instance->GetConfig()->WriteString("gui", "Attributes", "Old", "1");
  auto page = NewPage<TStandardAttributesConfigPageForm>();
  EXPECT_EQ(TStandardAttributesConfigPageForm::GetPath(), "Miscellaneous\\Standard Attributes");
  TRef<IStandardAttributeList> copy = page->GetClonedList();
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), live.get());
  ASSERT_EQ(copy->GetCount(), 1);
  TRef<TStandardAttribute> mood = CreateObject<TStandardAttribute>(inst);
  mood->SetName("Mood");
  copy->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(mood.get())));
  EXPECT_EQ(live->GetCount(), 1);  // the copy only
  const std::string file = (instance->Folder() / "config" / "StandardAttributes.xml").string();
  std::filesystem::create_directories(instance->Folder() / "config");
  // The three stages seen one by one: Save takes the running list from 1 to 2 entries without a
  // file, SavePermanently still leaves no file, and Flush creates it.
  page->Save();
  EXPECT_EQ(live->GetCount(), 2);
  EXPECT_FALSE(std::filesystem::exists(file));
  page->SavePermanently();
  // Written with the store's files.
  EXPECT_FALSE(std::filesystem::exists(file));
  instance->GetConfig()->Flush();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(instance->GetConfig()->ReadString("gui", "Attributes", "Old", "<gone>"), "<gone>");
}

TEST_F(ObjectListPagesTest, TheStandardActionListsOpenInTheActionListEditor) {
  RegisterCoreActionClasses(factory);
  std::filesystem::create_directories(std::filesystem::path(GetDefaultActionListFile(inst, salMenu)).parent_path());
  auto page = NewPage<TStandardActionsConfigPageForm>();
  EXPECT_EQ(TStandardActionsConfigPageForm::GetPath(), "Actions");
  // The rows follow the values of TStandardActionList from 0 to 7, which the loop further down
  // relies on when it casts its index: row 0 is salMenu and row 1 is salStartup.
  ASSERT_EQ(page->cbActionList->count(), 8);
  EXPECT_EQ(page->cbActionList->itemText(0), "Action Menu");
  EXPECT_EQ(page->cbActionList->itemText(7), "When PFL output is stopped");
  // Compares pointers: the editor works on the page's list itself and not on another copy, so what
  // is added to GetStandardList counts as an edit.
  EXPECT_EQ(page->GetActionList().get(), page->GetStandardList(salMenu).get());
  page->cbActionList->setCurrentIndex(1);
  EXPECT_EQ(page->GetActionList().get(), page->GetStandardList(salStartup).get());
  test::KeepReferenceImage(page->grab().toImage(), "standard_actions_page");
  // Nothing is written before Save; Save stages the lists the user changed
  // for the store's next write, and no other.
  const std::string file = GetDefaultActionListFile(inst, salStartup);
  EXPECT_FALSE(std::filesystem::exists(file));
  page->GetStandardList(salStartup)->Add(NewDummyAction(inst));
  page->Save();
  EXPECT_FALSE(std::filesystem::exists(file));
  instance->GetConfig()->Flush();
  EXPECT_TRUE(std::filesystem::exists(file));
  for (int i = 0; i < 8; ++i) {
    if (TStandardActionList(i) != salStartup) {
      EXPECT_FALSE(std::filesystem::exists(GetDefaultActionListFile(inst, TStandardActionList(i)))) << i;
    }
  }
  // Read back, the list holds the action.
  bool complete = false;
  // The flag starts as false, so a true afterwards can only come from the load, and it means that
  // no action in the file was left out.
  TRef<IActionList> again = LoadDefaultActionList(inst, salStartup, &complete);
  EXPECT_TRUE(complete);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetCount(), 1);
}

// Every file of the store's folder with its contents.
std::map<std::string, std::string> ListPageFolderSnapshot(test::TGUIConfigTestInstance& iInstance) {
  // The flush makes the snapshot cover the store's memory too: a value that was only waiting to be
  // written reaches its file here and shows up as a difference.
  iInstance.GetConfig()->Flush();
  std::map<std::string, std::string> files;
  // Folders are skipped, and so is a link whose target does not exist, since is_regular_file
  // follows links. The test of a failed save puts such a link into the folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(iInstance.Folder()))
    if (entry.is_regular_file()) files[entry.path().string()] = test::ReadFileBytes(entry.path());
  return files;
}

TEST_F(ObjectListPagesTest, EveryPageInAHostLeavesTheFilesAloneOnCancelAndWritesOnOk) {
  RegisterDevicePages(factory);
  RegisterCoreActionClasses(factory);
  std::filesystem::create_directories(instance->Folder() / "config");
  // This remote is in the store but is never loaded into the running list, which tells the two
  // apart: a page filled from the store would end up with two remotes.
  instance->GetConfig()->WriteString("remote", "Remote0", "Type", "GUIRemote");
  instance->GetConfig()->WriteString("remote", "Remote0", "Name", "stored only");
  const auto before = ListPageFolderSnapshot(*instance);
  // Each page edits something; Cancel keeps it from the files and the running lists.
  auto edit = [&](TConfigPageHost& iHost) {
    // ASSERT_EQ leaves only this lambda, which therefore must return nothing. The eight pages are
    // those listed by path in the registration test.
    ASSERT_EQ(iHost.Pages().size(), 8u);
    for (TBaseConfigPageForm* page : iHost.Pages()) {
      if (auto* list = dynamic_cast<TConfigObjectListConfigPageForm*>(page)) {
        if (dynamic_cast<TRemotesConfigPageForm*>(page))
          list->GetConfigObjectList()->Add(
              TRef<IInterface>(static_cast<IRemote*>(test::NewRemote(inst, "phone", 3).get())));
      }
    }
  };
  {
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    edit(host);
    host.Cancel();
  }
  EXPECT_EQ(ListPageFolderSnapshot(*instance), before);
  EXPECT_EQ(instance->fRemotes->GetCount(), 0);
  {
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    edit(host);
    host.Ok();
  }
  // The running remotes held none: the stored one is replaced by what was edited.
  EXPECT_EQ(instance->fRemotes->GetCount(), 1);
  // Section Remote0 held "stored only" until now. The new list has one entry, so "phone" takes the
  // same section.
  EXPECT_EQ(instance->GetConfig()->ReadString("remote", "Remote0", "Name", ""), "phone");
  // Action lists and attributes nobody changed are not written.
  EXPECT_FALSE(std::filesystem::exists(GetDefaultActionListFile(inst, salPFLOff)));
  EXPECT_FALSE(std::filesystem::exists(instance->Folder() / "config" / "StandardAttributes.xml"));
}

// A station's files: remotes of a loaded and of a missing module, a
// start-up action list with an action of a missing module after one that
// loads.
void WriteStationWithMissingModules(test::TGUIConfigTestInstance& iInstance, const TRef<IInstanceData>& iInst) {
  std::filesystem::create_directories(iInstance.Folder() / "config");
  // Remote1 has a type that cannot be created here and a key of its own, "Port", so the tests can
  // check that the settings of an object that was not loaded are kept whole and not just its type
  // and name.
  test::WriteFileBytes(iInstance.Folder() / "remote.ini",
                       "[Remote0]\r\nType=GUIRemote\r\nName=desk\r\n\r\n"
                       "[Remote1]\r\nType=MidiRemoteOfAMissingModule\r\nName=fader\r\nPort=7\r\n\r\n");
  TRef<IActionList> list = LoadDefaultActionList(iInst, salStartup);
  ASSERT_TRUE(list);
  list->Add(NewDummyAction(iInst));
  list->Add(NewDummyAction(iInst));
  std::string xml = list->GetXMLDoc()->GetXMLUTF8(true);
  // The second action's class is one no module of this run registers.
  const size_t second = xml.find("DummyAction", xml.find("DummyAction") + 1);
  // The second search starts one character after the first hit, or it would find the same place
  // again. Without this check, a position of npos would make replace throw.
  ASSERT_NE(second, std::string::npos);
  // 11 is the length of "DummyAction", so just the class name is exchanged and the rest of the XML
  // stays valid.
  xml.replace(second, 11, "AudioRouterActionOfAMissingModule");
  test::WriteFileBytes(GetDefaultActionListFile(iInst, salStartup), xml);
  // The running program loads what it can.
  iInstance.fRemotes->SetConfig(iInstance.GetConfig()->ReadMultiSectionValues("remote", "Remote"));
}

TEST_F(ObjectListPagesTest, OkKeepsWhatCouldNotBeLoadedAndWritesOnlyWhatTheUserChanged) {
  RegisterDevicePages(factory);
  RegisterCoreActionClasses(factory);
  WriteStationWithMissingModules(*instance, inst);
  // Two sections are in the file and one could be loaded. The page has to remember the other one
  // when it saves.
  ASSERT_EQ(instance->fRemotes->GetCount(), 1);
  const auto before = ListPageFolderSnapshot(*instance);
  {  // OK without an edit: every file stays as it is.
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    host.Ok();
  }
  EXPECT_EQ(ListPageFolderSnapshot(*instance), before);

  {  // An edited list keeps the objects it could not load.
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    for (TBaseConfigPageForm* page : host.Pages())
      if (auto* remotes = dynamic_cast<TRemotesConfigPageForm*>(page))
        remotes->GetConfigObjectList()->Add(
            TRef<IInterface>(static_cast<IRemote*>(test::NewRemote(inst, "phone", 3).get())));
    host.Ok();
  }
  const TRef<IConfiguration> config = instance->GetConfig();
  // The sections are numbered anew: "desk" stays Remote0, the added "phone" becomes Remote1, and
  // the remote that could not be loaded moves from Remote1 to Remote2 with its type, name and
  // port.
  EXPECT_EQ(config->ReadString("remote", "Remote0", "Name", ""), "desk");
  EXPECT_EQ(config->ReadString("remote", "Remote1", "Name", ""), "phone");
  EXPECT_EQ(config->ReadString("remote", "Remote2", "Type", ""), "MidiRemoteOfAMissingModule");
  EXPECT_EQ(config->ReadString("remote", "Remote2", "Name", ""), "fader");
  EXPECT_EQ(config->ReadString("remote", "Remote2", "Port", ""), "7");
  const std::string actions = GetDefaultActionListFile(inst, salStartup);
  // Only the remotes were edited, so the action file must be the same byte for byte. If it were
  // missing, at would throw.
  EXPECT_EQ(ListPageFolderSnapshot(*instance).at(actions), before.at(actions));

  {  // A change to the list that did not load whole is not saved over it.
    // The page's list lacks the action of the missing module. Writing it after the deletion would
    // lose that action for good, so the file must stay untouched although the user did change the
    // list.
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    for (TBaseConfigPageForm* page : host.Pages())
      if (auto* lists = dynamic_cast<TStandardActionsConfigPageForm*>(page))
        lists->GetStandardList(salStartup)->Delete(0);
    host.Ok();
  }
  EXPECT_EQ(ListPageFolderSnapshot(*instance).at(actions), before.at(actions));
}

// Three pages are changed: remotes, log interfaces and the shutdown actions. Only the log file
// cannot be written, yet none of the three may reach the disk.
TEST_F(ObjectListPagesTest, AFailedOkWritesNoFileAndLeavesNothingPendingInTheStore) {
  RegisterDevicePages(factory);
  RegisterCoreActionClasses(factory);
  WriteStationWithMissingModules(*instance, inst);
  // The log interfaces' file cannot be written: it links into a folder that is not there.
  std::filesystem::create_symlink(instance->Folder() / "missing" / "logging.ini", instance->Folder() / "logging.ini");
  const auto before = ListPageFolderSnapshot(*instance);
  std::vector<std::string> errors;
  {
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    for (TBaseConfigPageForm* page : host.Pages()) {
      if (auto* remotes = dynamic_cast<TRemotesConfigPageForm*>(page))
        remotes->GetConfigObjectList()->Add(
            TRef<IInterface>(static_cast<IRemote*>(test::NewRemote(inst, "phone", 3).get())));
      if (dynamic_cast<TLogInterfacesConfigPageForm*>(page)) {
        // This driver lives just for the one Add. The driver for the error message is made after
        // the loop, so the two never compete for a window.
        test::TModalDriver driver([](QWidget* w) { AnswerListPageDialog(w, "first"); });
        static_cast<TConfigObjectListConfigPageForm*>(page)->Add();
      }
      if (auto* lists = dynamic_cast<TStandardActionsConfigPageForm*>(page))
        lists->GetStandardList(salShutdown)->Add(NewDummyAction(inst));
    }
    test::TModalDriver driver([&](QWidget* w) {
      errors.push_back(test::MessageOf(w));
      test::PressMessageButton(w, 0);
    });
    // The host is shown and its button clicked, as a user would do it, so the failure arrives as a
    // message that the driver records. The window must have been shown for the check that it stays
    // open to mean anything.
    host.show();
    QTest::mouseClick(host.btnOk, Qt::LeftButton);
    EXPECT_TRUE(host.isVisible());
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("logging.ini"), std::string::npos) << errors[0];
  // Nothing of the save is on disk, nor waits in the store for a later write.
  EXPECT_EQ(ListPageFolderSnapshot(*instance), before);
  // Deletes the link itself and with it the obstacle. The snapshot after it flushes again, so a
  // value still waiting in the store would now succeed in creating logging.ini and be noticed.
  std::filesystem::remove(instance->Folder() / "logging.ini");
  EXPECT_EQ(ListPageFolderSnapshot(*instance), before);
  EXPECT_FALSE(std::filesystem::exists(instance->Folder() / "logging.ini"));
  EXPECT_FALSE(std::filesystem::exists(GetDefaultActionListFile(inst, salShutdown)));
}

// The vectors are compared in order, so the sequence of registration counts as well as the paths.
// The control panel has six of the eight pages, without the custom screen objects and the serial
// ports.
TEST_F(ObjectListPagesTest, RegistrationPutsThePagesInTheirTrees) {
  RegisterDevicePages(factory);
  std::vector<std::string> config, panel;
  for (auto& a : GetConfigPageAdapters(inst, IConfigPageAdapter::IID)) config.push_back(a->GetPath());
  for (auto& a : GetConfigPageAdapters(inst, IControlPanelPageAdapter::IID)) panel.push_back(a->GetPath());
  EXPECT_EQ(config, (std::vector<std::string>{"Audio Devices", "Databases", "Remote Control", "Logging",
                                               "GUI\\Custom Screen Objects", "Actions",
                                               "Miscellaneous\\Standard Attributes", "Miscellaneous\\Serial Ports"}));
  EXPECT_EQ(panel, (std::vector<std::string>{"Audio Devices", "Databases", "Remote Control", "Logging", "Actions",
                                              "Miscellaneous\\Standard Attributes"}));
}

}  // namespace
}  // namespace tessaron
