/*
 * Drives the configuration dialogs and settings pages from the finding of a dialog to the stored
 * result, using a test remote as the object. The fixture registers the remote dialog with the
 * factory and puts one remote, "desk", into the live list, of which the list pages edit a copy.
 * Calls that open a modal dialog return when it ends, so a TModalDriver has to be in place
 * beforehand to type and click. gStationName and gLiveRemotes hold the running state; the tests
 * compare them with the page and with the store to tell what Apply, OK and Cancel each reach.
 */
#include "gui/ConfigForms.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "gui/PersistentListTreeView.h"

namespace tessaron {
namespace {

using test::TGUIRemote;
using test::TGUIRemoteForm;

// A derived dialog that adds one interface of its own: it outscores its base.
class TSpecialRemoteForm : public TGUIRemoteForm {
 public:
  // Adds one level to the ancestry that is scored: a remote matches here and again in
  // TGUIRemoteForm, which makes 2 against the base's 1.
  TESSARON_CONFIG_FORM_SUPPORTS(TSpecialRemoteForm, TGUIRemoteForm, IRemote)
  using TGUIRemoteForm::TGUIRemoteForm;
};

// A dialog binding a control LinkTo cannot handle.
class TBadLinkForm : public TBaseConfigForm {
 public:
  TBadLinkForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBaseConfigForm(iOwner, iInstance) {
    // LinkTo throws while the constructor is still running, so the caller of Create() gets the
    // exception and never a half-bound dialog.
    LinkTo(new QSpinBox(pnlMain), "Port");
  }
};

// The running value the settings page applies, and its key in the store.
std::string gStationName = "Radio";

class TStationPage : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TStationPage, .ID = "StationPage", .Description = "Station");
  TStationPage(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBaseConfigPageForm(iOwner, iInstance) {
    edName = new QLineEdit(pnlMain);
  }
  static std::string GetPath() { return "Station"; }
  // Loads the field from the running value. The edit is there already because the constructor made
  // it.
  void FormCreate() override {
    TBaseConfigPageForm::FormCreate();
    edName->setText(QString::fromStdString(gStationName));
  }
  void Save() override { gStationName = edName->text().toStdString(); }
  // Writes gStationName and not the text of the field, so Save has to run first for an edit to
  // reach the store.
  void SavePermanently() override { fInstance->GetConfig()->WriteString("main", "Station", "Name", gStationName); }
  QLineEdit* edName;
};

// The remotes page: a copy of the live remote list, stored as "remote"/"Remote<n>".
TRef<IConfigObjectList> gLiveRemotes;

class TRemotesPage : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRemotesPage, .ID = "RemotesPage", .Description = "Remotes");
  TRemotesPage(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
      : TConfigObjectListConfigPageForm(iOwner, iInstance) {
    // Reads the global while the page is being built, so the fixture's SetUp must have filled it
    // before a page is created.
    SetLiveList(gLiveRemotes);
    SetStore("remote", "Remote");
  }
  // Static, so the adapter can tell the path before a page exists; the list test asks the adapter
  // first and creates the form afterwards.
  static std::string GetPath() { return "Remote Control"; }
};

// Adds first and configures after: a cancelled dialog takes the object out again.
class TImmediateRemotesPage : public TRemotesPage {
 public:
  TESSARON_CLASS_ATTRIBUTES(TImmediateRemotesPage, .ID = "ImmediateRemotesPage");
  TImmediateRemotesPage(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TRemotesPage(iOwner, iInstance) {
    fAddImmediately = true;
  }
};

// The two globals outlive the fixture that GoogleTest builds for each test, so SetUp gives both a
// fresh value; a test that saved "Jazz FM" would otherwise change the start of the next one.
class ConfigFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gStationName = "Radio";
    RegisterFormClass<TGUIRemoteForm>(factory, IConfigFormAdapter::IID);
    // This is the instance's own list and not a copy, so what a page applies shows both here and
    // in instance->fRemotes.
    gLiveRemotes = TRef<IConfigObjectList>(instance->fRemotes.get());
    // The cast names IRemote as the base through which the object is turned into an IInterface
    // reference.
    gLiveRemotes->Add(TRef<IInterface>(static_cast<IRemote*>(test::NewRemote(inst, "desk", 1).get())));
  }
  // Runs before the members are destroyed, so the global doesn't hold the list beyond the life of
  // its instance.
  void TearDown() override { gLiveRemotes = nullptr; }

  // Must stay above inst and factory: members are initialised in the order of declaration, and
  // both of those read instance.
  TRef<test::TGUIConfigTestInstance> instance = test::NewGUIConfigTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<IFactory> factory = instance->GetFactory();

  // Answers the next remote dialog: name, port, then OK (or Cancel).
  static void AnswerRemoteDialog(QWidget* iWindow, const std::string& iName, int iPort, bool iOk) {
    // A window of another kind gives null here and is left open without an answer.
    auto* form = dynamic_cast<TGUIRemoteForm*>(iWindow);
    if (!form) return;
    form->edName->setText(QString::fromStdString(iName));
    // Index and port number are the same thing in this combo box: a remote with port 4 shows index
    // 4.
    form->cbPort->setCurrentIndex(iPort);
    QTest::mouseClick(iOk ? form->btnOk : form->btnCancel, Qt::LeftButton);
  }
  // Joins the captions in list order with one space between them. An entry without a caption still
  // adds its space, so it stays visible in the result.
  std::string Names(const TRef<IConfigObjectList>& iList) {
    std::string text;
    for (int32_t i = 0; i < iList->GetCount(); ++i)
      text += (i ? " " : "") + Supports<IConfigObject>(iList->GetListItem(i))->GetCaption();
    return text;
  }
};

TEST_F(ConfigFormsTest, ScoringCountsEachClassOfTheAncestryOnce) {
  TRef<IInterface> remote(static_cast<IRemote*>(test::NewRemote(inst, "r").get()));
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TGUIRemoteForm>(remote), 1);  // two matching interfaces: 1
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TSpecialRemoteForm>(remote), 2);
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TBaseConfigForm>(remote), 0);
  // A playlist item is no remote, so neither class of the ancestry counts and the derived dialog
  // scores 0 as well.
  TRef<IInterface> playlistItem(CreatePlaylistItemByClassID(inst, "Silence").get());
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TGUIRemoteForm>(playlistItem), 0);
  EXPECT_EQ(TBaseConfigForm::SupportsObjectOf<TSpecialRemoteForm>(playlistItem), 0);

  // The best adapter wins; of equal ones the first registered.
  EXPECT_EQ(FindConfigFormAdapter(inst, remote)->GetClassID(), "TGUIRemoteForm");
  // Registered after the base dialog, so it wins by its score of 2 against 1 and not by its place
  // in the order.
  RegisterFormClass<TSpecialRemoteForm>(factory, IConfigFormAdapter::IID);
  EXPECT_EQ(FindConfigFormAdapter(inst, remote)->GetClassID(), "TSpecialRemoteForm");
  // The instance itself matches no dialog, which gives an empty reference. ConfigureObjectWithForm
  // then returns true, so its caller can't tell "confirmed" from "there was no dialog".
  EXPECT_FALSE(FindConfigFormAdapter(inst, TRef<IInterface>(inst.get())));
  EXPECT_TRUE(ConfigureObjectWithForm(inst, TRef<IInterface>(inst.get())));  // nothing fits: nothing to ask
}

// The dialog is never shown. The button handlers are called directly, so the object and the modal
// result can be read between the steps.
TEST_F(ConfigFormsTest, BoundControlsLoadAndSaveAndApplyKeepsTheDialogOpen) {
  TRef<TGUIRemote> remote = test::NewRemote(inst, "studio", 4);
  TRef<IInterface> object(static_cast<IRemote*>(remote.get()));
  std::unique_ptr<TBaseConfigForm> form(
      TBaseConfigForm::CreateConfigForm(FormClassOf<TGUIRemoteForm>(), nullptr, nullptr, object, inst));
  auto* dialog = static_cast<TGUIRemoteForm*>(form.get());
  EXPECT_EQ(dialog->edName->text(), "studio");
  EXPECT_EQ(dialog->cbPort->currentIndex(), 4);
  EXPECT_TRUE(dialog->cbEnabled->isChecked());
  dialog->edName->setText("news");
  dialog->cbPort->setCurrentIndex(7);
  dialog->cbEnabled->setChecked(false);
  dialog->ApplyClicked();
  EXPECT_EQ(remote->fName, "news");
  EXPECT_EQ(remote->fPort, 7);
  EXPECT_FALSE(remote->GetEnabled());
  // mrNone means that no button has ended the dialog yet; OK and Cancel set another result.
  EXPECT_EQ(dialog->GetModalResult(), mrNone);
  // Cancel after Apply keeps what Apply wrote.
  dialog->edName->setText("other");
  dialog->CancelClicked();
  EXPECT_EQ(dialog->GetModalResult(), mrCancel);
  EXPECT_EQ(remote->fName, "news");

  // Embedded: no buttons; its host applies it through Save.
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(inst, object);
  // The caller owns the embedded form, as there is no parent widget; the unique_ptr deletes it.
  std::unique_ptr<TBaseConfigForm> embedded(adapter->CreateEmbeddedConfigForm(nullptr, inst, nullptr, object));
  EXPECT_TRUE(embedded->GetEmbedded());
  EXPECT_TRUE(embedded->pnlButtons->isHidden());

  try {
    std::unique_ptr<TBaseInstanceForm> bad(FormClassOf<TBadLinkForm>().Create(nullptr, inst));
    // Reached when the constructor did not throw. FAIL() records the failure and leaves the test
    // function.
    FAIL() << "LinkTo with a spin box was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot use LinkTo with QSpinBox");
  }
}

TEST_F(ConfigFormsTest, ModalDialogEndsWithOkOrCancel) {
  TRef<TGUIRemote> remote = test::NewRemote(inst, "a", 1);
  TRef<IInterface> object(static_cast<IRemote*>(remote.get()));
  {
    // The driver lives in this block alone, so the second dialog below is answered by its own
    // driver and not by this Cancel.
    test::TModalDriver driver([](QWidget* iWindow) { AnswerRemoteDialog(iWindow, "cancelled", 3, false); });
    EXPECT_FALSE(ConfigureObjectWithForm(inst, object));
  }
  // The dialog had "cancelled" and port 3 in its controls when it closed; none of that may be
  // written.
  EXPECT_EQ(remote->fName, "a");
  {
    test::TModalDriver driver([](QWidget* iWindow) { AnswerRemoteDialog(iWindow, "b", 2, true); });
    EXPECT_TRUE(ConfigureObjectWithForm(inst, object));
  }
  EXPECT_EQ(remote->fName, "b");
  EXPECT_EQ(remote->fPort, 2);
}

// The user edits the name field and ends the dialog with a key (or the
// window frame when iKey is 0).
void TypeAndEnd(QWidget* iWindow, QLineEdit* iEdit, const char* iText, int iKey) {
  iEdit->setFocus();
  // Selects the old text so that typing replaces it: "studio" becomes "news" and not "studionews".
  QTest::keyClick(iEdit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(iEdit, iText);
  if (iKey)
    QTest::keyClick(iEdit, Qt::Key(iKey));
  else
    iWindow->close();
}

TEST_F(ConfigFormsTest, EnterInAFieldIsOkAndEscapeOrTheFrameCancel) {
  struct TCase {
    int Key;
    bool Confirmed;
    const char* Name;  // the object's name afterwards
  };
  // Return and the keypad's Enter are two different key codes in Qt, so both are tried.
  const TCase cases[] = {{Qt::Key_Return, true, "news"}, {Qt::Key_Enter, true, "news"},
                         {Qt::Key_Escape, false, "studio"}, {0, false, "studio"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.Key));
    TRef<TGUIRemote> remote = test::NewRemote(inst, "studio", 4);
    TRef<IInterface> object(static_cast<IRemote*>(remote.get()));
    bool typed = false;
    test::TModalDriver driver([&](QWidget* iWindow) {
      auto* form = dynamic_cast<TGUIRemoteForm*>(iWindow);
      // The driver may call this again while the dialog is open. typed lets the keys in once, and
      // they wait until the window is active and can hold the keyboard focus.
      if (!form || typed || !form->isActiveWindow()) return;
      typed = true;
      // Taken before the typing, because the key pressed at the end closes the dialog.
      if (c.Key == Qt::Key_Return) test::KeepReferenceImage(form->grab().toImage(), "config_form");
      TypeAndEnd(form, form->edName, "news", c.Key);
    });
    EXPECT_EQ(ConfigureObjectWithForm(inst, object), c.Confirmed);
    EXPECT_TRUE(typed);
    EXPECT_EQ(remote->fName, c.Name);
    // Nobody touched the port, so OK writes back the 4 it loaded and Cancel leaves it.
    EXPECT_EQ(remote->fPort, 4);
  }
}

TEST_F(ConfigFormsTest, ThePageHostTakesEnterAsOkAndEscapeAsCancel) {
  RegisterConfigPage<TStationPage>(factory, false);
  auto storedStation = [&] { return instance->GetConfig()->ReadString("main", "Station", "Name", "<none>"); };
  // Return has to come last: it changes gStationName and the store, while the passes with Escape
  // and the frame expect both as SetUp left them.
  for (int key : {int(Qt::Key_Escape), 0, int(Qt::Key_Return)}) {
    SCOPED_TRACE("key " + std::to_string(key));
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    ASSERT_EQ(host.Pages().size(), 1u);
    auto* page = static_cast<TStationPage*>(host.Pages()[0]);
    bool typed = false;
    test::TModalDriver driver([&](QWidget* iWindow) {
      if (iWindow != &host || typed || !host.isActiveWindow()) return;
      typed = true;
      // The keys go to the page's edit, but it is the host that is closed when the key is 0.
      TypeAndEnd(&host, page->edName, "Jazz FM", key);
    });
    EXPECT_EQ(host.ShowModal(), key == Qt::Key_Return);
    EXPECT_TRUE(typed);
    EXPECT_EQ(gStationName, key == Qt::Key_Return ? "Jazz FM" : "Radio");
    EXPECT_EQ(storedStation(), key == Qt::Key_Return ? "Jazz FM" : "<none>");
    if (key == Qt::Key_Return) test::KeepReferenceImage(host.grab().toImage(), "config_page_host");
  }
}

TEST_F(ConfigFormsTest, AListPageAddsConfiguresAndRemovesOnACopyOfTheLiveList) {
  // With true the page is registered for the control panel as well as for the normal settings; the
  // two-page test finds such a page under IConfigPageAdapter.
  RegisterConfigPage<TRemotesPage>(factory, true);
  auto adapters = GetConfigPageAdapters(inst, IControlPanelPageAdapter::IID);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0]->GetPath(), "Remote Control");
  std::unique_ptr<TBaseConfigPageForm> form(adapters[0]->CreateForm(nullptr, inst, true));
  auto* page = dynamic_cast<TRemotesPage*>(form.get());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->GetRuntime());
  ASSERT_EQ(page->GetAddClasses().size(), 1u);
  EXPECT_TRUE(page->tbAdd->menu() == nullptr);  // one class: a plain button
  // The page keeps working on this one list object, so the reference shows each later change
  // without being fetched again.
  TRef<IConfigObjectList> copy = page->GetConfigObjectList();
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), gLiveRemotes.get());
  EXPECT_EQ(Names(copy), "desk");

  {  // Add: the dialog confirms, the new object joins the copy.
    test::TModalDriver driver([](QWidget* iWindow) { AnswerRemoteDialog(iWindow, "phone", 5, true); });
    page->Add();
  }
  EXPECT_EQ(Names(copy), "desk phone");
  {  // A cancelled dialog adds nothing.
    test::TModalDriver driver([](QWidget* iWindow) { AnswerRemoteDialog(iWindow, "never", 0, false); });
    page->Add();
  }
  EXPECT_EQ(Names(copy), "desk phone");

  // Configure the focused, selected entry.
  TBaseListTreeView* view = page->GetTreeView();
  // Sets both the current entry, which ConfigureFocusedItem uses, and the selected row, which
  // RemoveSelected uses.
  view->selectionModel()->setCurrentIndex(view->Model().index(0, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  page->UpdateActions();
  EXPECT_TRUE(page->acConfigure->isEnabled());
  {
    test::TModalDriver driver([](QWidget* iWindow) { AnswerRemoteDialog(iWindow, "desk 2", 6, true); });
    page->ConfigureFocusedItem();
  }
  // Two entries, not three: "desk 2" with a space in its name, then "phone".
  EXPECT_EQ(Names(copy), "desk 2 phone");
  {  // Remove asks first; "Yes" removes.
    test::TModalDriver driver([](QWidget* iWindow) {
      EXPECT_EQ(test::MessageOf(iWindow), "Remove selected items?");
      test::PressMessageButton(iWindow, 0);
    });
    // The row selected above is still selected, so "desk 2" goes and "phone" stays.
    page->RemoveSelected();
  }
  EXPECT_EQ(Names(copy), "phone");
  // The live list has not been touched by any of it.
  EXPECT_EQ(Names(gLiveRemotes), "desk");

  page->SetReadOnly(true);
  EXPECT_FALSE(page->acAdd->isEnabled());
  EXPECT_FALSE(page->acRemove->isEnabled());
}

TEST_F(ConfigFormsTest, AddingImmediatelyTakesACancelledObjectOutAgain) {
  std::unique_ptr<TBaseInstanceForm> form(FormClassOf<TImmediateRemotesPage>().Create(nullptr, inst));
  auto* page = static_cast<TImmediateRemotesPage*>(form.get());
  TRef<IConfigObjectList> copy = page->GetConfigObjectList();
  std::string during;
  {
    test::TModalDriver driver([&](QWidget* iWindow) {
      during = Names(copy);  // already in the list while its dialog is open
      AnswerRemoteDialog(iWindow, "gone", 0, false);
    });
    page->Add();
  }
  // The new remote has no name while its dialog is open, so the space after "desk" is the sign of
  // a second entry.
  EXPECT_EQ(during, "desk ");
  EXPECT_EQ(Names(copy), "desk");
}

TEST_F(ConfigFormsTest, TwoPagesApplyWritesOnOkAndCancelTouchesNothing) {
  RegisterConfigPage<TStationPage>(factory, false);
  RegisterConfigPage<TRemotesPage>(factory, true);
  auto storedRemotes = [&] { return instance->GetConfig()->ReadString("remote", "Remote0", "Name", "<none>"); };
  auto storedStation = [&] { return instance->GetConfig()->ReadString("main", "Station", "Name", "<none>"); };
  // An ASSERT in here leaves the lambda and not the test that calls it. Page 0 is the station and
  // page 1 the remotes, in the order of registration; the casts depend on that.
  auto edit = [&](TConfigPageHost& iHost) {
    ASSERT_EQ(iHost.Pages().size(), 2u);
    static_cast<TStationPage*>(iHost.Pages()[0])->edName->setText("Jazz FM");
    auto* remotes = static_cast<TRemotesPage*>(iHost.Pages()[1]);
    // Goes into the page's copy directly, so no dialog has to be answered.
    remotes->GetConfigObjectList()->Add(
        TRef<IInterface>(static_cast<IRemote*>(test::NewRemote(inst, "phone", 3).get())));
  };

  {  // Cancel: neither the running objects nor the store change.
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    edit(host);
    {
      test::TModalDriver driver([](QWidget* iWindow) {
        if (auto* h = dynamic_cast<TConfigPageHost*>(iWindow)) QTest::mouseClick(h->btnCancel, Qt::LeftButton);
      });
      EXPECT_FALSE(host.ShowModal());
    }
  }
  EXPECT_EQ(gStationName, "Radio");
  EXPECT_EQ(Names(gLiveRemotes), "desk");
  EXPECT_EQ(storedStation(), "<none>");
  EXPECT_EQ(storedRemotes(), "<none>");

  {  // Apply: the running objects change, the store does not; OK writes both pages.
    TConfigPageHost host(inst, IConfigPageAdapter::IID, false);
    edit(host);
    host.Apply();
    EXPECT_EQ(gStationName, "Jazz FM");
    EXPECT_EQ(Names(gLiveRemotes), "desk phone");
    // Entry 1 is the "phone" added on the page; it must be switched on once it is in the live
    // list.
    EXPECT_TRUE(instance->fRemotes->GetItem(1)->GetEnabled());
    EXPECT_EQ(storedStation(), "<none>");
    EXPECT_EQ(storedRemotes(), "<none>");
    host.Ok();
  }
  EXPECT_EQ(storedStation(), "Jazz FM");
  // Entries are numbered from 0, so this is the old "desk"; the added "phone" follows as Remote1.
  EXPECT_EQ(storedRemotes(), "desk");
  EXPECT_EQ(instance->GetConfig()->ReadString("remote", "Remote1", "Name", "<none>"), "phone");
  EXPECT_EQ(instance->GetConfig()->ReadString("remote", "Remote1", "Type", "<none>"), "GUIRemote");
}

TEST_F(ConfigFormsTest, TheAddMenuGroupsClassesByCategory) {
  // Classes of two categories and one without: two submenus, then the item.
  class TCategorised : public TInterfacedObject, public virtual IFactoryClass {
   public:
    TCategorised(std::string iDescription, std::string iCategory)
        : fDescription(std::move(iDescription)), fCategory(std::move(iCategory)) {}
    // The description serves as the ID too, so each of the two classes needs its own.
    std::string GetClassID() override { return fDescription; }
    std::string GetClassDescription() override { return fDescription; }
    std::string GetClassTypeDescription() override { return fDescription; }
    std::string GetClassCategory() override { return fCategory; }
    int32_t GetClassPriority() override { return 0; }
    void InitializeClass(const TRef<IInstanceData>&) override {}
    TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override {
      // Creates an ordinary test remote that carries the description as its name; that is why the
      // remote dialog fits it and can rename "Network" to "net".
      return TRef<IInterface>(static_cast<IRemote*>(test::NewRemote(iInstance, fDescription).get()));
    }
    TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance, const TVariantArray&) override {
      return CreateInstance(iInstance);
    }

   private:
    std::string fDescription, fCategory;
  };
  factory->RegisterClass(IRemote::IID, TRef<IFactoryClass>(new TCategorised("Serial", "Hardware & Ports")), 0);
  factory->RegisterClass(IRemote::IID, TRef<IFactoryClass>(new TCategorised("Network", "Software")), 0);
  RegisterConfigPage<TRemotesPage>(factory, false);
  std::unique_ptr<TBaseConfigPageForm> form(GetConfigPageAdapters(inst, IConfigPageAdapter::IID)[0]->CreateForm(nullptr, inst, false));
  auto* page = static_cast<TRemotesPage*>(form.get());
  // The two classes registered here and the test remote that the instance brings along.
  ASSERT_EQ(page->GetAddClasses().size(), 3u);
  ASSERT_EQ(page->tbAdd->menu(), page->mnuAdd);
  const QList<QAction*> top = page->mnuAdd->actions();
  ASSERT_EQ(top.size(), 3);
  ASSERT_TRUE(top[0]->menu());
  EXPECT_EQ(top[0]->text(), "Hardware && Ports");  // shown with a literal "&"
  EXPECT_EQ(top[1]->text(), "Software");
  // Has no category, so it stands after the submenus although it was registered before them.
  EXPECT_EQ(top[2]->text(), "Test remote");
  EXPECT_EQ(top[0]->menu()->actions().at(0)->text(), "Serial");
  // Choosing a class without a dialog of its own adds its object at once...
  // (the remote dialog fits, so it asks).
  {
    test::TModalDriver driver([](QWidget* iWindow) { AnswerRemoteDialog(iWindow, "net", 1, true); });
    top[1]->menu()->actions().at(0)->trigger();
  }
  EXPECT_EQ(Names(page->GetConfigObjectList()), "desk net");
}

}  // namespace
}  // namespace tessaron
