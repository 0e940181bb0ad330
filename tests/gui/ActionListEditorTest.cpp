/*
 * Drives the action list editor, the settings forms of the action kinds and the dialog that
 * adjusts the program's time with simulated clicks and keys, then checks the objects behind them.
 * The fixture supplies an instance whose factory knows the action classes and their forms, and
 * FormFor asks that registry for the form of an object. Triggering an entry that opens a modal
 * form returns only after the form has closed, so a driver that operates the form must exist
 * before the trigger. The settings forms run from a table whose rows make an object, check its
 * form, change it and check what was saved.
 */
#include "editors/EditActionList.h"

#include <QMimeData>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest/QTest>
#include <functional>
#include <memory>

#include "ActionEditorTestSupport.h"
#include "app/StandardAttributes.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "gui/GUIHelpers.h"
#include "configutility/ActionSettingsForms.h"
#include "toolwindows/AdjustTimeDialog.h"
#include "toolwindows/TimeToolWindows.h"
#include "interfaces/Factory.h"
#include "model/ActionList.h"
#include "model/CueData.h"

namespace tessaron {
namespace {

using test::FindAddEntry;
using test::NewAction;
using test::ReadWholeFile;

// The settings form the registry picks for iObject, built as a dialog.
std::unique_ptr<TBaseConfigForm> FormFor(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject) {
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(iInstance, iObject);
  // Only adapters of this base can name a form class. The cast also yields null when no adapter
  // was found, so both cases end in a null form, which the caller has to expect.
  auto* formAdapter = dynamic_cast<TBaseInstanceFormAdapter*>(adapter.get());
  if (!formAdapter) return nullptr;
  return std::unique_ptr<TBaseConfigForm>(
      TBaseConfigForm::CreateConfigForm(formAdapter->GetFormClass(), nullptr, nullptr, iObject, iInstance));
}

// GoogleTest builds the fixture anew for each test, so a time correction set or an action list
// made in one test is not seen by the next.
class ActionListEditorTest : public ::testing::Test {
 protected:
  TRef<test::TActionEditorTestInstance> instance = test::NewActionEditorTestInstance();
  // Must stay below instance, because members are initialised in the order of declaration and this
  // one takes its pointer. Both refer to the same object: instance reaches the methods of the test
  // class, such as Folder, while inst has the type that the factory and form functions take.
  TRef<IInstanceData> inst{instance.get()};

  std::unique_ptr<TEditActionListForm> NewEditor(const TRef<IActionList>& iList) {
    // The list is set before the form is shown, and events are processed afterwards, so that the
    // tree view has its rows laid out when SelectRow asks for their rectangles. The list may be
    // null; one test relies on that.
    std::unique_ptr<TEditActionListForm> editor(
        static_cast<TEditActionListForm*>(FormClassOf<TEditActionListForm>().Create(nullptr, inst)));
    editor->SetActionList(iList);
    editor->resize(460, 260);
    editor->show();
    test::ProcessEvents();
    return editor;
  }

  static QStringList Rows(TEditActionListForm& iEditor) {
    QStringList rows;
    // Reads the view's model and not the action list, so a comparison also notices a view that
    // missed a change of the list.
    QAbstractItemModel* model = iEditor.GetTreeView()->model();
    for (int row = 0; row < model->rowCount(); ++row) rows << model->index(row, 0).data().toString();
    return rows;
  }

  static void SelectRow(TEditActionListForm& iEditor, int iRow) {
    TBaseListTreeView* view = iEditor.GetTreeView();
    // The click goes to the centre of the row's rectangle, so the row must exist and lie in the
    // visible part of the view. Selecting with the mouse takes the same path as a user and updates
    // whatever depends on the selection.
    const QModelIndex index = view->model()->index(iRow, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    test::ProcessEvents();
  }
};

TEST_F(ActionListEditorTest, ActionsAreAddedConfiguredMovedRenamedRemovedAndTheSavedFileReadsBackTheSame) {
  // The steps below build on each other. After the adds the list holds command, Pause, stream; the
  // drag makes it stream, command, Pause; the removal of row 2 leaves stream, command, and those
  // two are saved and read back.
  TRef<IActionList> list = CreateActionList(inst);
  auto editor = NewEditor(list);
  EXPECT_TRUE(editor->acLoad->isEnabled());
  EXPECT_TRUE(editor->acSave->isEnabled());

  // Add: each class's settings form opens on the new action; OK adds it.
  auto addWith = [&](const char* iDescription, std::function<void(QWidget*)> iFill) {
    QAction* entry = FindAddEntry(editor->mnuAdd, iDescription);
    ASSERT_NE(entry, nullptr) << iDescription;
    // Created before the trigger, since trigger blocks in the form's modal loop and nothing after
    // it could press a button.
    test::TModalDriver driver([&](QWidget* iModal) {
      // A failed ASSERT inside iFill leaves only that lambda. OK is still pressed afterwards, so
      // the modal loop ends and the test cannot hang on an open form.
      iFill(iModal);
      QTest::mouseClick(static_cast<TBaseConfigForm*>(iModal)->btnOk, Qt::LeftButton);
    });
    entry->trigger();
    EXPECT_EQ(driver.Count(), 1);
  };
  addWith("Execute command", [](QWidget* iModal) {
    auto* form = dynamic_cast<TExecuteCommandActionConfigForm*>(iModal);
    ASSERT_NE(form, nullptr);
    form->cbCommand->setEditText("PLAYER1 START");
  });
  addWith("No action", [](QWidget* iModal) {
    auto* form = dynamic_cast<TBaseActionConfigForm*>(iModal);
    ASSERT_NE(form, nullptr);
    form->edTitle->setText("Pause");
  });
  addWith("Play stream", [](QWidget* iModal) {
    auto* form = dynamic_cast<TStreamActionConfigForm*>(iModal);
    ASSERT_NE(form, nullptr);
    form->edURL->setText("http://127.0.0.1:8000/live");
    form->edStreamTitle->setText("Live");
  });
  // Cancel adds nothing.
  {
    // The block ends the driver's life before the next modal form is opened. The count of three
    // below proves that the cancelled action was dropped.
    test::TModalDriver cancel([](QWidget* iModal) { QTest::keyClick(iModal, Qt::Key_Escape); });
    FindAddEntry(editor->mnuAdd, "Enable automation")->trigger();
  }
  ASSERT_EQ(list->GetCount(), 3);
  test::ProcessEvents();
  // Kept as a text because the index changes with the move; the stream is recognised by it at row
  // 0 later.
  const std::string streamCaption = list->GetItem(2)->GetCaption();
  EXPECT_EQ(Rows(*editor), QStringList({QStr(list->GetItem(0)->GetCaption()), "Pause", QStr(streamCaption)}));
  EXPECT_EQ(Supports<IBaseStringAction>(list->GetItem(0))->GetData(), "PLAYER1 START");

  // Move: the stream dragged above the first row.
  SelectRow(*editor, 2);
  auto* view = static_cast<TActionListTreeView*>(editor->GetTreeView());
  // The mime data goes straight to Drop, so no real drag loop has to be simulated. With the view
  // itself as the source the drop moves the row and does not copy it, which is why the count must
  // still be three.
  std::unique_ptr<QMimeData> drag(view->CreateDragMimeData());
  ASSERT_TRUE(view->Drop(drag.get(), view, 0, TDropMode::Above, {}));
  test::ProcessEvents();
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItem(0)->GetCaption(), streamCaption);
  // The command action was added without a title, so the empty text identifies it in the middle
  // row.
  EXPECT_EQ(list->GetItem(1)->GetTitle(), "");
  EXPECT_EQ(list->GetItem(2)->GetTitle(), "Pause");

  // Configure: the selected action's form, with its values.
  SelectRow(*editor, 0);
  {
    test::TModalDriver driver([](QWidget* iModal) {
      auto* form = dynamic_cast<TStreamActionConfigForm*>(iModal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->edURL->text(), "http://127.0.0.1:8000/live");
      form->edStreamTitle->setText("Live 2");
      // Return in an edit field presses the form's default button. The new item title checked
      // below shows that this accepts the form.
      QTest::keyClick(form->edStreamTitle, Qt::Key_Return);
    });
    editor->acConfigure->trigger();
    EXPECT_EQ(driver.Count(), 1);
  }
  EXPECT_EQ(Supports<IURLAction>(list->GetItem(0))->GetItemTitle(), "Live 2");

  // Rename in place (F2): the text becomes the title; an empty text shows
  // the caption again.
  SelectRow(*editor, 1);
  auto rename = [&](const QString& iText) {
    QTest::keyClick(view, Qt::Key_F2);
    test::ProcessEvents();
    // The in-place editor exists only while the row is being edited, as a child created by the
    // view, so it is looked up again for each rename.
    auto* edit = view->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    // Typed text replaces the selection. For an empty text keyClicks would send no key at all and
    // the old title would stay, so the selection is deleted instead.
    if (iText.isEmpty())
      QTest::keyClick(edit, Qt::Key_Delete);
    else
      QTest::keyClicks(edit, iText);
    // The view hears of the new title twice: from the edit it commits, and
    // from the action's change message, which may come a while later.  An
    // editor open by then would be set back to the title it reports, so the
    // next rename waits for it.
    int changes = 0;
    // Connected before Return is pressed, because the first signal comes while the edit is
    // committed and would otherwise be missed. The range test counts signals that cover row 1,
    // also when they span more rows, such as 0 to 1. The row is fixed here, so rename works for
    // row 1 only.
    const QMetaObject::Connection counting = QObject::connect(
        view->model(), &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& iFrom, const QModelIndex& iTo) { changes += iFrom.row() <= 1 && iTo.row() >= 1; });
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return changes >= 2; }));
    // The lambda holds a reference to changes, a local of this call. If the connection stayed, the
    // next dataChanged would write to a variable that no longer exists.
    QObject::disconnect(counting);
  };
  rename("Start the player");
  EXPECT_EQ(list->GetItem(1)->GetTitle(), "Start the player");
  EXPECT_EQ(Rows(*editor)[1], "Start the player");
  rename("");
  EXPECT_EQ(list->GetItem(1)->GetTitle(), "");
  EXPECT_EQ(Rows(*editor)[1], QStr(list->GetItem(1)->GetCaption()));
  // Set once more after the empty title, so that the picture and the file saved below contain a
  // title.
  rename("Start the player");
  test::KeepReferenceImage(editor->grab().toImage(), "ActionListEditor");

  // Remove, after the question.
  SelectRow(*editor, 2);
  {
    // Button 0 confirms the question, as the lower count below shows.
    test::TModalDriver yes([](QWidget* iModal) { test::PressMessageButton(iModal, 0); });
    editor->acRemove->trigger();
  }
  ASSERT_EQ(list->GetCount(), 2);

  // Save, then Load into a second editor: the same actions, and the same file.
  const std::filesystem::path file = instance->Folder() / "buttons.qxa";
  {
    test::TFileDialogAnswerScope answer(file.string());
    editor->acSave->trigger();
    ASSERT_EQ(answer.Requests.size(), 1u);
    EXPECT_EQ(answer.Requests[0].Title, "Save Action List");
    EXPECT_TRUE(answer.Requests[0].Save);
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  // A second, empty list, so that whatever it holds after the load can only come from the file.
  TRef<IActionList> reread = CreateActionList(inst);
  auto second = NewEditor(reread);
  {
    test::TFileDialogAnswerScope answer(file.string());
    second->acLoad->trigger();
    ASSERT_EQ(answer.Requests.size(), 1u);
    EXPECT_EQ(answer.Requests[0].Title, "Load Action List");
  }
  test::ProcessEvents();
  ASSERT_EQ(reread->GetCount(), 2);
  EXPECT_EQ(Rows(*second), Rows(*editor));
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(reread->GetItem(i)->GetCaption(), list->GetItem(i)->GetCaption());
    EXPECT_EQ(reread->GetItem(i)->GetTitle(), list->GetItem(i)->GetTitle());
  }
  const std::filesystem::path again = instance->Folder() / "again.qxa";
  reread->SaveToFile(again.string());
  // Compares byte by byte, which also covers values that neither caption nor title shows, such as
  // the stream's address.
  EXPECT_EQ(ReadWholeFile(again), ReadWholeFile(file));
}

TEST_F(ActionListEditorTest, LoadAndSaveNeedAListAndTheEditorHasNoPlaceInTheSettingsTree) {
  // The empty braces pass a null list.
  auto editor = NewEditor({});
  EXPECT_FALSE(editor->acLoad->isEnabled());
  EXPECT_FALSE(editor->acSave->isEnabled());
  EXPECT_FALSE(editor->acAdd->isEnabled());
  // Written with try and catch because the message is checked as well, and EXPECT_THROW would look
  // at the type only.
  try {
    TEditActionListForm::GetPath();
    ADD_FAILURE() << "GetPath answered";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid call");
  }
}

TEST_F(ActionListEditorTest, AFileThatIsNoActionListIsReportedAndTheListStays) {
  TRef<IActionList> list = CreateActionList(inst);
  // One action is enough to tell a list left alone from one that was cleared before the file was
  // parsed.
  list->Add(NewAction(inst, "DummyAction"));
  auto editor = NewEditor(list);
  const std::filesystem::path file = instance->Folder() / "broken.qxa";
  std::ofstream(file) << "no xml at all";
  std::string shown;
  {
    test::TFileDialogAnswerScope answer(file.string());
    test::TModalDriver error([&](QWidget* iModal) {
      shown = test::MessageOf(iModal);
      test::PressMessageButton(iModal, 0);
    });
    editor->acLoad->trigger();
  }
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(list->GetCount(), 1);
}

// ---- Each kind's settings form opens with the action's values ----------------------

struct TFormCase {
  // Used for the failure trace and as part of the picture's name, so it should be unique and fit
  // in a file name.
  const char* Name;
  // Makes the object and gives it its values.
  std::function<TRef<IInterface>(const TRef<IInstanceData>&)> Make;
  // The form's class name and what its controls must show.
  const char* FormClass;
  // Runs on the form as opened, before anything is changed.
  std::function<void(TBaseConfigForm&)> Check;
  // Optional: changes made in the form, then saved, then checked on the object.
  std::function<void(TBaseConfigForm&)> Change;
  // Called only if Change is set, so a row gives both or neither; calling an empty std::function
  // throws. A Change with an empty body is meaningful: OK is then pressed on an unedited form,
  // which shows what opening and confirming alone does to the object.
  std::function<void(const TRef<IInterface>&)> Saved;
};

template <class F>
F& AsForm(TBaseConfigForm& iForm) {
  // Throws on a mismatch because a function that returns a reference has no null to give back and
  // cannot use ASSERT. The cast also accepts forms derived from F.
  F* form = dynamic_cast<F*>(&iForm);
  if (!form) throw Exception("wrong form " + std::string(typeid(iForm).name()));
  return *form;
}

std::vector<TFormCase> FormCases() {
  // The rows hold functions that capture nothing, and the objects come into being when the test
  // calls Make. A row therefore does not depend on those before it.
  return {
      {"ExecuteCommand",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "ExecuteCommand");
         Supports<IBaseStringAction>(a)->SetData("PLAYER1 STOP");
         return TRef<IInterface>(a.get());
       },
       "TExecuteCommandActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TExecuteCommandActionConfigForm>(f);
         EXPECT_EQ(form.cbCommand->currentText(), "PLAYER1 STOP");
         EXPECT_TRUE(form.cbCommand->isEditable());
         // The three commands that the test instance returns from GetCommandList.
         EXPECT_EQ(form.cbCommand->count(), 3);
       },
       [](TBaseConfigForm& f) { AsForm<TExecuteCommandActionConfigForm>(f).cbCommand->setEditText("AUTOMATION ON"); },
       [](const TRef<IInterface>& o) { EXPECT_EQ(Supports<IBaseStringAction>(o)->GetData(), "AUTOMATION ON"); }},
      {"ComPortSend",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "ComPortSend");
         Supports<IComPortAction>(a)->SetPort("COM3");
         Supports<IComPortAction>(a)->SetData("ON");
         return TRef<IInterface>(a.get());
       },
       "TComPortActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TComPortActionConfigForm>(f);
         EXPECT_EQ(form.edData->text(), "ON");
         EXPECT_TRUE(form.lblData->text().endsWith(":"));
         EXPECT_EQ(form.cbPort->currentText(), "COM3");
       },
       nullptr, nullptr},
      {"ComPortSendToAPortThatIsGone",
       [](const TRef<IInstanceData>& i) {
         // The instance offers COM1 and COM3 only, so the form cannot show COM9 and selects the
         // first entry. Change is empty here, yet OK stores COM1: confirming the form replaces a
         // port that is gone.
         TRef<IAction> a = NewAction(i, "ComPortSend");
         Supports<IComPortAction>(a)->SetPort("COM9");
         return TRef<IInterface>(a.get());
       },
       "TComPortActionConfigForm",
       [](TBaseConfigForm& f) { EXPECT_EQ(AsForm<TComPortActionConfigForm>(f).cbPort->currentIndex(), 0); },
       [](TBaseConfigForm&) {},
       [](const TRef<IInterface>& o) { EXPECT_EQ(Supports<IComPortAction>(o)->GetPort(), "COM1"); }},
      {"PlayFile",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "PlayFile");
         Supports<IBaseStringAction>(a)->SetData("/audio/jingle.mp3");
         return TRef<IInterface>(a.get());
       },
       "TBaseFileActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TBaseFileActionConfigForm>(f);
         EXPECT_EQ(form.edData->text(), "/audio/jingle.mp3");
         ASSERT_NE(form.btnBrowse, nullptr);
         EXPECT_EQ(form.btnBrowse->text(), "...");
       },
       nullptr, nullptr},
      {"PlayStreamWithoutEnd",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "PlayStream");
         Supports<IURLAction>(a)->SetURL("http://127.0.0.1/a");
         Supports<IURLAction>(a)->SetItemTitle("A");
         // A duration of 0 means a stream without end: the form ticks rbUnlimited and disables the
         // duration field.
         Supports<IStreamAction>(a)->SetDuration(0);
         return TRef<IInterface>(a.get());
       },
       "TStreamActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TStreamActionConfigForm>(f);
         EXPECT_EQ(form.edURL->text(), "http://127.0.0.1/a");
         EXPECT_EQ(form.edStreamTitle->text(), "A");
         EXPECT_TRUE(form.rbUnlimited->isChecked());
         EXPECT_FALSE(form.edDuration->isEnabled());
       },
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TStreamActionConfigForm>(f);
         // A radio button reacts only on its indicator and label. The click therefore goes near
         // the left edge at half height, as the centre of a wide button may be empty space.
         QTest::mouseClick(form.rbDuration, Qt::LeftButton, {}, QPoint(4, form.rbDuration->height() / 2));
         EXPECT_TRUE(form.edDuration->isEnabled());
         // Read as minutes and seconds, so 1 * 60 + 30 gives the 90 seconds that Saved expects.
         form.edDuration->setText("1:30");
       },
       [](const TRef<IInterface>& o) { EXPECT_DOUBLE_EQ(Supports<IStreamAction>(o)->GetDuration(), 90.0); }},
      {"PlayStreamForAnHour",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "PlayStream");
         // 3723 seconds are 1 * 3600 + 2 * 60 + 3, shown as 01:02:03. Change is empty, so the row
         // also proves that the text is read back to the same number.
         Supports<IStreamAction>(a)->SetDuration(3723);
         return TRef<IInterface>(a.get());
       },
       "TStreamActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TStreamActionConfigForm>(f);
         EXPECT_TRUE(form.rbDuration->isChecked());
         EXPECT_TRUE(form.edDuration->isEnabled());
         EXPECT_EQ(form.edDuration->text(), "01:02:03");
       },
       [](TBaseConfigForm&) {},
       [](const TRef<IInterface>& o) { EXPECT_DOUBLE_EQ(Supports<IStreamAction>(o)->GetDuration(), 3723.0); }},
      {"DatabaseLoadPlaylist",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "DatabaseLoadPlaylist");
         auto action = Supports<IDatabasePlaylistAction>(a);
         action->SetDatabaseID("studio-db");
         action->SetSubPlaylist(2);
         action->SetPlaylistOptions(TPlaylistActionOptions({paoFixedTime, paoErrorIfEmpty}));
         return TRef<IInterface>(a.get());
       },
       "TDatabasePlaylistActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TDatabasePlaylistActionConfigForm>(f);
         // The ID is taken from the entry's data and not from its visible text, which may differ.
         EXPECT_EQ(form.cbDatabase->currentData().toString(), "studio-db");
         EXPECT_EQ(form.cbSubPlaylist->currentIndex(), 2);
         ASSERT_EQ(form.clbOptions->count(), 5);
         EXPECT_EQ(form.clbOptions->item(4)->text(), "Report an error if the playlist is empty");
         // Collected into one vector so that a failure prints the whole pattern. paoFixedTime is
         // row 1 and paoErrorIfEmpty row 4.
         std::vector<bool> ticked;
         for (int r = 0; r < 5; ++r) ticked.push_back(form.clbOptions->item(r)->checkState() == Qt::Checked);
         EXPECT_EQ(ticked, std::vector<bool>({false, true, false, false, true}));
       },
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TDatabasePlaylistActionConfigForm>(f);
         // Ticking row 0 adds paoNextPlaylist and clearing row 4 removes paoErrorIfEmpty.
         // paoFixedTime in row 1 is not touched and must survive the save.
         form.clbOptions->item(0)->setCheckState(Qt::Checked);
         form.clbOptions->item(4)->setCheckState(Qt::Unchecked);
       },
       [](const TRef<IInterface>& o) {
         EXPECT_EQ(Supports<IDatabasePlaylistAction>(o)->GetPlaylistOptions(),
                   TPlaylistActionOptions({paoNextPlaylist, paoFixedTime}));
         EXPECT_EQ(Supports<IDatabasePlaylistAction>(o)->GetDatabaseID(), "studio-db");
       }},
      {"DownloadFile",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "DownloadFile");
         auto action = Supports<IDownloadFileAction>(a);
         action->SetURL("http://127.0.0.1/news.mp3");
         action->SetUser("newsroom");
         action->SetPassword("secret");
         action->SetLocalFilename("/audio/news.mp3");
         return TRef<IInterface>(a.get());
       },
       "TDownloadFileActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TDownloadFileActionConfigForm>(f);
         EXPECT_EQ(form.edURL->text(), "http://127.0.0.1/news.mp3");
         EXPECT_EQ(form.edUser->text(), "newsroom");
         EXPECT_EQ(form.edPassword->text(), "secret");
         // The mode hides the characters on the screen only; text() still returns the password in
         // plain form, so both are checked.
         EXPECT_EQ(form.edPassword->echoMode(), QLineEdit::Password);
         EXPECT_EQ(form.edLocalFilename->text(), "/audio/news.mp3");
       },
       nullptr, nullptr},
      {"AutomationOnWithTheCommonOptions",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "AutomationOn");
         a->SetTitle("Night");
         a->SetUseVariables(true);
         a->SetTimeOffset(-30);
         a->SetPlaylist(1);
         return TRef<IInterface>(a.get());
       },
       "TBaseActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TBaseActionConfigForm>(f);
         EXPECT_EQ(form.windowTitle().toStdString(),
                   "Configure Action - " + Supports<IAction>(form.GetObject())->GetCaption());
         EXPECT_EQ(form.edTitle->text(), "Night");
         EXPECT_TRUE(form.cbUseVariables->isChecked());
         // A QTime cannot be negative, so the offset of -30 seconds is split: the picker shows 30
         // seconds and the Backward button carries the sign.
         EXPECT_EQ(form.dtkTimeOffset->time(), QTime(0, 0, 30));
         EXPECT_TRUE(form.rbTimeOffsetBackward->isChecked());
         // The index is the playlist number plus one, because the first entry stands for -1:
         // playlist 1 shows as index 2, and choosing index 0 below saves -1. The sub-playlist box
         // of the database form has no such shift.
         EXPECT_EQ(form.cbPlaylist->currentIndex(), 2);
       },
       [](TBaseConfigForm& f) { AsForm<TBaseActionConfigForm>(f).cbPlaylist->setCurrentIndex(0); },
       [](const TRef<IInterface>& o) {
         EXPECT_EQ(Supports<IAction>(o)->GetPlaylist(), -1);
         EXPECT_EQ(Supports<IAction>(o)->GetTitle(), "Night");
       }},
      {"ActionContainer",
       [](const TRef<IInstanceData>& i) {
         TRef<IAction> a = NewAction(i, "ActionContainer");
         TRef<IActionList> nested = Supports<IActionListAction>(a)->GetActionList();
         nested->Add(NewAction(i, "AutomationOn"));
         nested->Add(NewAction(i, "AutomationPlay"));
         return TRef<IInterface>(a.get());
       },
       "TActionListActionConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TActionListActionConfigForm>(f);
         TRef<IActionList> edited = form.GetEditedList();
         TRef<IActionList> nested = Supports<IActionListAction>(form.GetObject())->GetActionList();
         ASSERT_EQ(edited->GetCount(), 2);
         // Clones: the nested list's actions are not edited in place.
         EXPECT_NE(edited->GetItem(0).get(), nested->GetItem(0).get());
         EXPECT_EQ(edited->GetItem(1)->GetCaption(), nested->GetItem(1)->GetCaption());
         // The embedded editor works on the same list that GetEditedList returns, so edits made in
         // either place meet.
         EXPECT_EQ(form.fActionListForm->GetActionList().get(), edited.get());
         // This is also the edit that Saved looks for, as Change is empty. The nested list still
         // has two actions here; only OK brings it down to the remaining one, AutomationPlay.
         // Moving or removing this line breaks the check after the save.
         edited->Delete(0);
         EXPECT_EQ(nested->GetCount(), 2);
       },
       [](TBaseConfigForm&) {},
       [](const TRef<IInterface>& o) {
         TRef<IActionList> nested = Supports<IActionListAction>(o)->GetActionList();
         ASSERT_EQ(nested->GetCount(), 1);
         EXPECT_EQ(nested->GetItem(0)->GetCaption(), "Start automation playback");
       }},
      {"TrackMarker",
       [](const TRef<IInstanceData>& i) {
         TRef<TTrackCueDataItem> marker = CreateObject<TTrackCueDataItem>(i);
         // 1 hour, 2 minutes, 3 seconds and 4 milliseconds. The time picker takes the whole
         // seconds and a separate field the rest, padded to "004". Saving joins the two again,
         // hence the small tolerance in Saved.
         marker->SetPosition(3723.004);
         marker->SetTitle("Song");
         marker->SetArtist("Band");
         marker->SetFilename("/audio/song.mp3");
         marker->SetDatabaseID("42");
         return TRef<IInterface>(static_cast<ITrackCueDataItem*>(marker.get()));
       },
       "TTrackCueDataItemConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TTrackCueDataItemConfigForm>(f);
         EXPECT_EQ(form.windowTitle(), "Edit Cue Data");
         EXPECT_EQ(form.dtpTime->time(), QTime(1, 2, 3));
         EXPECT_EQ(form.edMilliseconds->text(), "004");
         EXPECT_EQ(form.edTitle->text(), "Song");
         EXPECT_EQ(form.edArtist->text(), "Band");
         EXPECT_EQ(form.edFilename->text(), "/audio/song.mp3");
         EXPECT_EQ(form.edDatabaseID->text(), "42");
       },
       [](TBaseConfigForm&) {},
       [](const TRef<IInterface>& o) { EXPECT_NEAR(Supports<ICueDataItem>(o)->GetPosition(), 3723.004, 1e-9); }},
      {"StandardAttribute",
       [](const TRef<IInstanceData>& i) {
         TRef<TStandardAttribute> attribute = CreateObject<TStandardAttribute>(i);
         attribute->SetName("Speed");
         attribute->SetKind(akDropDownList);
         attribute->GetValues()->Add("Slow");
         attribute->GetValues()->Add("Fast");
         return TRef<IInterface>(static_cast<IStandardAttribute*>(attribute.get()));
       },
       "TStandardAttributeConfigForm",
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TStandardAttributeConfigForm>(f);
         EXPECT_EQ(form.edName->text(), "Speed");
         EXPECT_EQ(form.cbKind->currentText(), "Option list");
         EXPECT_EQ(form.cbKind->count(), 8);
         EXPECT_EQ(form.mmValues->toPlainText(), "Slow\nFast");
       },
       [](TBaseConfigForm& f) {
         auto& form = AsForm<TStandardAttributeConfigForm>(f);
         // Relies on the entries standing in the order of the enum, so that the value serves as
         // the index.
         form.cbKind->setCurrentIndex(int(akDateTime));
         // The line break at the end must not add an empty fourth value.
         form.mmValues->setPlainText("Slow\nMedium\nFast\n");
       },
       [](const TRef<IInterface>& o) {
         auto attribute = Supports<IStandardAttribute>(o);
         EXPECT_EQ(attribute->GetKind(), akDateTime);
         ASSERT_EQ(attribute->GetValues()->GetCount(), 3);
         EXPECT_EQ(attribute->GetValues()->GetItem(1), "Medium");
       }},
  };
}

TEST_F(ActionListEditorTest, EachKindsSettingsFormOpensWithItsValuesAndSavesThem) {
  for (const TFormCase& c : FormCases()) {
    SCOPED_TRACE(c.Name);
    TRef<IInterface> object = c.Make(inst);
    std::unique_ptr<TBaseConfigForm> form = FormFor(inst, object);
    // ASSERT leaves the whole test, so the rows after a missing form are not run; the trace names
    // the row that failed.
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->GetFormClass().ClassName().c_str(), c.FormClass);
    form->show();
    test::ProcessEvents();
    c.Check(*form);
    // Taken before Change runs, so the picture shows the form with the values that Make gave the
    // object.
    test::KeepReferenceImage(form->grab().toImage(), std::string("ActionSettings_") + c.Name);
    if (c.Change) {
      c.Change(*form);
      // A real click on OK, so the form's own path of checking, saving and closing is tested. Rows
      // without Change are never confirmed, and their form is simply destroyed.
      QTest::mouseClick(form->btnOk, Qt::LeftButton);
      EXPECT_EQ(form->GetModalResult(), mrOk);
      c.Saved(object);
    }
  }
}

TEST_F(ActionListEditorTest, TheMoreSpecificFormOutscoresItsBaseAndTiesGoToTheFirstRegistered) {
  struct TScore {
    const char* ClassID;
    const char* FormClass;
  };
  // Only the adapter is looked up and no form is built. AutomationStop shows the fallback: its
  // adapter names the base form that the other action kinds share their common options with.
  for (const TScore& s : {TScore{"InsertFile", "TBaseFileActionConfigForm"},
                          TScore{"LoadPlaylist", "TBaseFileActionConfigForm"},
                          TScore{"ComPortSend", "TComPortActionConfigForm"},
                          TScore{"InsertStream", "TStreamActionConfigForm"},
                          TScore{"EmergencyActionContainer", "TActionListActionConfigForm"},
                          TScore{"DatabaseAppendPlaylist", "TDatabasePlaylistActionConfigForm"},
                          TScore{"AutomationStop", "TBaseActionConfigForm"}}) {
    SCOPED_TRACE(s.ClassID);
    TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(inst, NewAction(inst, s.ClassID));
    auto* formAdapter = dynamic_cast<TBaseInstanceFormAdapter*>(adapter.get());
    ASSERT_NE(formAdapter, nullptr);
    EXPECT_EQ(formAdapter->GetFormClass().ClassName(), s.FormClass);
  }
}

TEST_F(ActionListEditorTest, CancellingTheNestedListsFormLeavesTheNestedListUntouched) {
  TRef<IAction> action = NewAction(inst, "ActionContainer");
  TRef<IActionList> nested = Supports<IActionListAction>(action)->GetActionList();
  nested->Add(NewAction(inst, "AutomationOn"));
  std::unique_ptr<TBaseConfigForm> form = FormFor(inst, TRef<IInterface>(action.get()));
  auto& listForm = AsForm<TActionListActionConfigForm>(*form);
  // Two sorts of edit: a new action, and a change to one that was there before. The second would
  // reach the nested list if the form shared its actions instead of cloning them.
  listForm.GetEditedList()->Add(NewAction(inst, "AutomationOff"));
  listForm.GetEditedList()->GetItem(0)->SetTitle("changed");
  form->show();
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(form->GetModalResult(), mrCancel);
  ASSERT_EQ(nested->GetCount(), 1);
  EXPECT_EQ(nested->GetItem(0)->GetTitle(), "");
}

// ---- The internal clock ------------------------------------------------------------

TEST_F(ActionListEditorTest, AdjustInternalTimeSetsAndResetsTheProgramsTimeCorrection) {
  // 2026-01-05 12:00:00 on the virtual clock.
  TVirtualClockScope clock;
  // A form takes its time from the program when it is created, so each step opens a new one to see
  // the current correction.
  auto open = [&] {
    return std::unique_ptr<TAdjustTimeForm>(
        static_cast<TAdjustTimeForm*>(FormClassOf<TAdjustTimeForm>().Create(nullptr, inst)));
  };
  {
    auto form = open();
    EXPECT_EQ(form->windowTitle(), "Adjust Internal Time");
    EXPECT_EQ(form->dtpDate->date(), QDate(2026, 1, 5));
    EXPECT_EQ(form->dtpTime->time(), QTime(12, 0, 0));
    form->show();
    test::ProcessEvents();
    test::KeepReferenceImage(form->grab().toImage(), "AdjustInternalTime");
    form->dtpTime->setTime(QTime(14, 30, 0));
    form->dtpDate->setDate(QDate(2026, 1, 6));
    QTest::keyClick(form->dtpTime, Qt::Key_Return);  // Enter presses "Set"
    EXPECT_EQ(form->result(), QDialog::Accepted);
  }
  // The correction is a difference in days: from noon on the 5th to 14:30 on the 6th is one day
  // and 2.5 hours. The tolerance of 1e-9 days is below a tenth of a millisecond, which needs a
  // clock that stands still while the form is open.
  EXPECT_NEAR(instance->GetTimeCorrection(), 1.0 + 2.5 / 24.0, 1e-9);
  // One minute in milliseconds. The correction is an offset and not a fixed time, so the program's
  // time moves on with the clock, from 14:30 to 14:31 on the 6th.
  clock->Advance(60 * 1000);
  const TDateTimeParts shifted = DecodeDateTime(instance->FakeNow());
  EXPECT_EQ(std::vector<int>({shifted.Day, shifted.Hour, shifted.Minute}), std::vector<int>({6, 14, 31}));
  {
    // The pickers show the program's time; Cancel changes nothing.
    auto form = open();
    EXPECT_EQ(form->dtpDate->date(), QDate(2026, 1, 6));
    EXPECT_EQ(form->dtpTime->time(), QTime(14, 31, 0));
    form->show();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_EQ(form->result(), QDialog::Rejected);
  }
  EXPECT_NEAR(instance->GetTimeCorrection(), 1.0 + 2.5 / 24.0, 1e-9);
  {
    // Reset: no correction, whatever the pickers show.
    auto form = open();
    // A changed picker, to prove that Reset does not store it.
    form->dtpTime->setTime(QTime(3, 0, 0));
    form->show();
    QTest::mouseClick(form->btnReset, Qt::LeftButton);
    EXPECT_EQ(form->result(), QDialog::Accepted);
  }
  // Compared exactly, as Reset leaves a plain zero and not the result of a subtraction.
  EXPECT_EQ(instance->GetTimeCorrection(), 0.0);
  EXPECT_DOUBLE_EQ(instance->FakeNow(), Now());
}

TEST_F(ActionListEditorTest, ATimeWindowOpensTheDialogByADoubleClickAndShowsTheTimeSetThere) {
  TVirtualClockScope clock(1000000, EncodeDateTime(2026, 1, 5, 9, 15, 30, 0));
  std::unique_ptr<TTimeToolWindowForm> window(
      static_cast<TTimeToolWindowForm*>(FormClassOf<TTimeToolWindowForm>().Create(nullptr, inst)));
  window->SetTimeFormat("hh:nn:ss");
  window->resize(200, 40);
  window->show();
  // The window is refreshed by hand here and below, so the test need not wait for it to update
  // itself.
  window->UpdateDisplay();
  EXPECT_EQ(window->GetText(), "09:15:30");

  // The window opens the dialog through this runner, which is set by a free function and outlives
  // the window. It is cleared again below so that later tests do not inherit it.
  SetAdjustTimeDialogRunner(&ShowAdjustTimeDialog);
  {
    test::TModalDriver driver([](QWidget* iModal) {
      auto* form = dynamic_cast<TAdjustTimeForm*>(iModal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->dtpTime->time(), QTime(9, 15, 30));
      // Only the time is changed and the date stays, so the correction becomes 17:45:00 -
      // 09:15:30, which is 8:29:30.
      form->dtpTime->setTime(QTime(17, 45, 0));
      QTest::keyClick(form->dtpTime, Qt::Key_Return);
    });
    QTest::mouseDClick(window->lblText, Qt::LeftButton);
    EXPECT_EQ(driver.Count(), 1);
  }
  SetAdjustTimeDialogRunner({});
  window->UpdateDisplay();
  EXPECT_EQ(window->GetText(), "17:45:00");
  // 2000 milliseconds later the window must show two seconds more, so the time set in the dialog
  // keeps running.
  clock->Advance(2000);
  window->UpdateDisplay();
  EXPECT_EQ(window->GetText(), "17:45:02");
}

}  // namespace
}  // namespace tessaron
