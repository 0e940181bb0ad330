// The item properties dialog on real items: pages by item kind, clones that
// only Save copies back, the consistency check, the duration field, previous
// and next, and the attribute editor.
#include "editors/EditPlaylistItem.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "app/StandardAttributes.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "editors/CueEditor.h"
#include "editors/EditAttributes.h"
#include "editors/ItemPages.h"
#include "interfaces/ItemKinds.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {
namespace {

// Opens the dialog on items built in the test and drives it with simulated keys and clicks. SetUp
// makes a new instance for each test and registers the item pages in its factory, which has to
// happen before the first Open.
class EditPlaylistItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = test::NewGUIConfigTestInstance();
    RegisterItemPages(Inst()->GetFactory());
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  // The fixed artist makes the caption "Band - " and the title. The duration has a fraction on
  // purpose: the dialog shows whole seconds, so a careless write-back would be noticed.
  TRef<IPlaylistItem> FileItem(const std::string& iTitle, const std::string& iFile = "/music/song.wav") {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    Supports<IFilePlaylistItem>(item)->SetFilename(iFile);
    item->SetTitle(iTitle);
    item->SetArtist("Band");
    item->SetDuration(185.4);
    return item;
  }
  TEditPlaylistItemForm* Open(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata = {},
                              bool iPrevNext = false) {
    TEditPlaylistItemForm* form =
        TEditPlaylistItemForm::Create(nullptr, iPrevNext, false, false, omFirst, iMetadata, iItem, Inst());
    // The callers hold the form in a unique_ptr and look at it after it was closed. With
    // delete-on-close the form would be gone by then, and the unique_ptr would delete it a second
    // time.
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    test::ProcessEvents();
    return form;
  }
  // Pages that do not take the item stay in the tab control and are only hidden, so the number of
  // tabs says nothing about the item.
  static std::vector<std::string> VisibleTabs(TEditPlaylistItemForm* iForm) {
    std::vector<std::string> tabs;
    QTabWidget* pages = iForm->PageControl();
    for (int i = 0; i < pages->count(); ++i)
      if (pages->isTabVisible(i)) tabs.push_back(pages->tabText(i).toStdString());
    return tabs;
  }
  // Gives null when the page is missing or has another type, which is why several tests assert the
  // pointer before they use it.
  template <class T>
  static T* PageOf(TEditPlaylistItemForm* iForm, const std::string& iID) {
    return dynamic_cast<T*>(iForm->FindPage(iID));
  }
  // Replaces the text of an edit the way a user does: select all, type.
  static void TypeInto(QLineEdit* iEdit, const QString& iText) {
    // Key events make the edit report the change as user input, which setText would not. If iText
    // has no characters, nothing is typed and the old text merely stays selected, so callers clear
    // the edit themselves in that case.
    iEdit->setFocus();
    QTest::keyClick(iEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(iEdit, iText);
  }

  TRef<test::TGUIConfigTestInstance> fInstance;
};

TEST_F(EditPlaylistItemTest, PagesFollowTheItemKindInPriorityOrder) {
  struct TCase {
    std::string ClassID;
    std::vector<std::string> Tabs;
  };
  // The lists keep one fixed order and leave out the pages that do not take the kind: a silence
  // item has no file, stream or container page, and a break lacks the cue editor as well.
  const std::vector<TCase> cases = {
      {"File", {"General", "Audio File", "Playback", "Attributes", "Cue Editor"}},
      {"Stream", {"General", "Stream", "Playback", "Attributes", "Cue Editor"}},
      {"Container", {"General", "Container Content", "Playback", "Attributes", "Cue Editor"}},
      {"Silence", {"General", "Playback", "Attributes", "Cue Editor"}},
      {"Break", {"General", "Playback", "Attributes"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ClassID);
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), c.ClassID);
    ASSERT_TRUE(item);
    std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
    EXPECT_EQ(VisibleTabs(form.get()), c.Tabs);
    // All pages exist in the tab order the priorities give.
    std::vector<std::string> all;
    // The dialog has the same seven pages for each of the five kinds. Only the visibility of their
    // tabs depends on the item.
    for (TBaseEditPlaylistItemPageForm* page : form->Pages()) all.push_back(page->GetFormClass().GetClassID());
    EXPECT_EQ(all, (std::vector<std::string>{"General", "Stream", "Container", "File", "Playback", "Attributes", "CueEditor"}));
    EXPECT_EQ(form->ActivePage(), form->FindPage("General"));
  }
}

TEST_F(EditPlaylistItemTest, CancelLeavesTheItemAndMetadataUntouchedOKCopiesTheCloneBack) {
  TRef<IPlaylist> playlist = CreatePlaylist(Inst());
  TRef<IPlaylistItem> item = FileItem("Song");
  playlist->Add(TRef<IInterface>(item.get()));
  TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(0);
  // Taken before the dialog opens and compared after Cancel, as a wider check than the title
  // alone.
  const std::string before = item->GetHash();

  std::unique_ptr<TEditPlaylistItemForm> form(Open(item, metadata));
  EXPECT_EQ(form->windowTitle().toStdString(), "Band - Song");
  auto* general = PageOf<TGeneralEditPlaylistItemPageForm>(form.get(), "General");
  ASSERT_TRUE(general);
  TypeInto(general->edTitle, "Other title");
  // The clone has the new title as soon as it is typed, but the caption follows through the event
  // loop, so the test waits for it.
  test::ProcessEventsUntil([&] { return form->windowTitle() == "Band - Other title"; });
  EXPECT_EQ(form->GetClonedItem()->GetTitle(), "Other title");  // the clone at once
  EXPECT_EQ(item->GetTitle(), "Song");
  QTest::mouseClick(form->CancelButton(), Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(item->GetTitle(), "Song");
  EXPECT_EQ(item->GetHash(), before);

  // The new form is made before reset deletes the old one. Page pointers belong to the form they
  // came from, so general has to be fetched again.
  form.reset(Open(item, metadata));
  general = PageOf<TGeneralEditPlaylistItemPageForm>(form.get(), "General");
  TypeInto(general->edTitle, "Saved title");
  auto* playback = PageOf<TPlaybackEditPlaylistItemPageForm>(form.get(), "Playback");
  // The control counts milliseconds and the item seconds, so 2500 is saved as 2.5.
  playback->udFadeDuration->setValue(2500);
  int broadcasts = 0;
  // Adds ioAllowed to the count, so the expected 1 needs a call in which saving is still allowed,
  // and a second such call would give 2.
  form->SetOnSave([&](TEditPlaylistItemForm*, bool& ioAllowed) { broadcasts += ioAllowed; });
  QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(broadcasts, 1);
  EXPECT_EQ(item->GetTitle(), "Saved title");
  EXPECT_DOUBLE_EQ(item->GetFadeDuration(), 2.5);
  EXPECT_EQ(playlist->GetItem(0).get(), item.get());  // the same object, assigned
}

TEST_F(EditPlaylistItemTest, AFailingConsistencyCheckKeepsTheDialogOpenWithItsMessage) {
  TRef<IPlaylistItem> item = FileItem("Song");
  std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
  auto* file = PageOf<TFileEditPlaylistItemPageForm>(form.get(), "File");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->edFilename->text(), "/music/song.wav");
  TypeInto(file->edFilename, "");
  file->edFilename->clear();

  std::vector<std::string> messages;
  {
    // "Cancel" on the warnings: nothing copied, the dialog stays.
    test::TModalDriver driver([&](QWidget* iModal) {
      messages.push_back(test::MessageOf(iModal));
      test::PressMessageButton(iModal, 1);
    });
    // The message box is answered while this click is still being handled, so the driver has to be
    // in place before it. The scope then removes the driver, and the next click gets one with
    // another answer.
    QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Filename/URL must not be empty.");
  EXPECT_TRUE(form->isVisible());
  // The edited name is in the clone only. The item is written when the check passes or its warning
  // is ignored.
  EXPECT_EQ(Supports<IFilePlaylistItem>(item)->GetFilename(), "/music/song.wav");
  {
    // "Ignore": saved as it is.
    test::TModalDriver driver([&](QWidget* iModal) { test::PressMessageButton(iModal, 0); });
    QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  }
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(Supports<IFilePlaylistItem>(item)->GetFilename(), "");
}

TEST_F(EditPlaylistItemTest, DurationTextIsReadAsATimeAndTextThatIsNoTimeIsRefused) {
  // A silence item may have its duration edited.
  struct TCase {
    QString Typed;
    std::string Shown;  // after leaving the field
    double Saved;       // -1: refused
  };
  // Parts between colons count from the right as seconds, minutes and hours: 1:00:05 is 3600 + 5 =
  // 3605. A plain number is seconds, so 190 is the same as 3:10. A fraction is accepted but
  // dropped: 2:30.5 saves 150.
  const std::vector<TCase> cases = {
      {"3:10", "00:03:10", 190},   {"190", "00:03:10", 190},  {"1:00:05", "01:00:05", 3605},
      {"2:30.5", "00:02:30", 150}, {"abc", "abc", -1},        {"3:1x", "3:1x", -1},
      {"", "", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed.toStdString());
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "Silence");
    item->SetDuration(185.4);
    std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
    auto* general = PageOf<TGeneralEditPlaylistItemPageForm>(form.get(), "General");
    ASSERT_TRUE(general->edDuration->isEnabled());
    EXPECT_EQ(general->edDuration->text(), "00:03:05");
    TypeInto(general->edDuration, c.Typed);
    if (c.Typed.isEmpty()) general->edDuration->clear();
    // The field rewrites its text in full form when it loses the focus, so the Tab comes before
    // the comparison. Text that cannot be read stays as typed, for the user to correct.
    QTest::keyClick(general->edDuration, Qt::Key_Tab);  // leaves the field
    EXPECT_EQ(general->edDuration->text().toStdString(), c.Shown);
    std::vector<std::string> errors;
    {
      test::TModalDriver driver([&](QWidget* iModal) {
        errors.push_back(test::MessageOf(iModal));
        test::PressMessageButton(iModal, 0);
      });
      QTest::mouseClick(form->OKButton(), Qt::LeftButton);
    }
    // A refusal shows twice: in the label on the page and in a message at OK. The dialog then
    // stays open, and the item keeps 185.4 with its fraction.
    if (c.Saved < 0) {
      EXPECT_TRUE(general->lblDurationError->isVisible());
      EXPECT_NE(general->lblDurationError->text().toStdString().find("is not a duration"), std::string::npos);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("is not a duration"), std::string::npos);
      EXPECT_TRUE(form->isVisible());
      EXPECT_DOUBLE_EQ(item->GetDuration(), 185.4);  // never 0
    } else {
      EXPECT_TRUE(errors.empty());
      EXPECT_FALSE(general->lblDurationError->isVisible());
      EXPECT_DOUBLE_EQ(item->GetDuration(), c.Saved);
    }
  }
}

TEST_F(EditPlaylistItemTest, UntouchedDurationKeepsItsFractionAndAFileDurationIsNotEditable) {
  TRef<IPlaylistItem> silence = CreatePlaylistItemByClassID(Inst(), "Silence");
  silence->SetDuration(185.4);
  std::unique_ptr<TEditPlaylistItemForm> form(Open(silence));
  // The field shows 00:03:05, which would read back as 185. OK must write the duration only if its
  // text was changed, or each visit to the dialog would cut off the 0.4 seconds.
  QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(silence->GetDuration(), 185.4);

  TRef<IPlaylistItem> file = FileItem("Song");
  form.reset(Open(file));
  auto* general = PageOf<TGeneralEditPlaylistItemPageForm>(form.get(), "General");
  // Whether the field can be edited follows the item's picEditDuration capability, so the expected
  // value is taken from the item itself.
  EXPECT_EQ(general->edDuration->isEnabled(), file->GetCapabilities().Contains(picEditDuration));
}

// OK on an item nobody touched changes nothing the controls show coarser
// than the item holds; an edited comment keeps its CR LF line breaks.
TEST_F(EditPlaylistItemTest, OKOnAnUntouchedItemChangesNothing) {
  TRef<IPlaylistItem> item = FileItem("Song");
  ASSERT_TRUE(item->IsCueable());
  // These values are finer than the controls: 1.2345 s is 1234.5 ms in a control of whole
  // milliseconds, and the fixed time below is 0.4 s after 12:00:00. Writing back what a control
  // shows would round them.
  item->SetFadeDuration(1.2345);
  item->SetTempo(2.4f);
  item->SetPitch(-1.6f);
  item->SetComment("line 1\r\nline 2");
  item->SetTiming(timSoft);
  item->SetFixTime(SecondsToDateTime(43200.4));
  item->SetFixTimeFrame(90);
  std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
  QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(item->GetFadeDuration(), 1.2345);
  EXPECT_FLOAT_EQ(item->GetTempo(), 2.4f);
  EXPECT_FLOAT_EQ(item->GetPitch(), -1.6f);
  EXPECT_EQ(item->GetComment(), "line 1\r\nline 2");
  EXPECT_DOUBLE_EQ(item->GetFixTime(), SecondsToDateTime(43200.4));
  EXPECT_EQ(item->GetFixTimeFrame(), 90);
  EXPECT_EQ(item->GetTiming(), timSoft);

  form.reset(Open(item));
  auto* general = PageOf<TGeneralEditPlaylistItemPageForm>(form.get(), "General");
  // A Qt text edit breaks lines with a single line feed, so saving has to turn the breaks into CR
  // LF again, the old one and the one typed here.
  general->mmComment->setFocus();
  QTest::keyClick(general->mmComment, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(general->mmComment, Qt::Key_Return);
  QTest::keyClicks(general->mmComment, "line 3");
  QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  EXPECT_EQ(item->GetComment(), "line 1\r\nline 2\r\nline 3");
  // An edited comment is no reason to write the other controls: the fade time still has its fourth
  // decimal.
  EXPECT_DOUBLE_EQ(item->GetFadeDuration(), 1.2345);
}

// A soft fixed time's frame is whole seconds, typed as a count or as a
// time; a frame the item cannot hold is refused with a message, the dialog
// stays open and the item keeps its frame.
TEST_F(EditPlaylistItemTest, ATimeFrameTheItemCannotHoldIsRefused) {
  struct TCase {
    QString Typed;
    int32_t Saved;  // -1: refused
  };
  // A plain number is seconds and 1:30 is 60 + 30 = 90. 99999999 hours are about 360 thousand
  // million seconds, far above the 2147483647 that an int32_t holds, and must be refused instead
  // of wrapping around.
  const std::vector<TCase> cases = {
      {"99999999:00:00", -1}, {"-1:00", -1}, {"-5", -1}, {"1.5", -1}, {"abc", -1},
      {"1:30", 90},          {"45", 45},    {"1:00:00", 3600}, {"", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed.toStdString());
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "Silence");
    item->SetDuration(10);
    item->SetTiming(timSoft);
    // Starts at 30, which is none of the saved values expected above, so an item left alone can be
    // told from one that was written.
    item->SetFixTimeFrame(30);
    std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
    auto* playback = PageOf<TPlaybackEditPlaylistItemPageForm>(form.get(), "Playback");
    // The dialog opens on General, so the playback page is brought to the front before the test
    // types into one of its edits.
    form->ActivatePage(playback);
    test::ProcessEvents();
    ASSERT_TRUE(playback->edTimeFrame->isEnabled());
    EXPECT_EQ(playback->edTimeFrame->text(), "30");
    TypeInto(playback->edTimeFrame, c.Typed);
    if (c.Typed.isEmpty()) playback->edTimeFrame->clear();
    std::vector<std::string> errors;
    {
      test::TModalDriver driver([&](QWidget* iModal) {
        errors.push_back(test::MessageOf(iModal));
        test::PressMessageButton(iModal, 0);
      });
      QTest::mouseClick(form->OKButton(), Qt::LeftButton);
    }
    if (c.Saved < 0) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("is not a time frame"), std::string::npos) << errors[0];
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(item->GetFixTimeFrame(), 30);
    } else {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(item->GetFixTimeFrame(), c.Saved);
    }
  }
}

TEST_F(EditPlaylistItemTest, IconsAreEmbeddedOrLinkedAndColoursCleared) {
  const std::string picture = (fInstance->Folder() / "jingle.png").string();
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  TRef<IPlaylistItem> item = FileItem("Song");
  item->SetColored(true);
  item->SetColor(0x0000FF);
  std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
  auto* general = PageOf<TGeneralEditPlaylistItemPageForm>(form.get(), "General");
  EXPECT_TRUE(general->btnColorClear->isEnabled());
  EXPECT_EQ(general->imgIcon->text(), "(not set)");
  // Embedded (Shift held): the bytes in the item, only the file's name.
  general->SetIconFile(picture, true);
  // The clone holds the icon either as bytes with a bare file name or as a full path without
  // bytes. Linking after embedding therefore has to drop the bytes again, which the second HasData
  // check covers.
  EXPECT_EQ(form->GetClonedItem()->GetIconFilename(), "jingle.png");
  EXPECT_TRUE(form->GetClonedItem()->GetIconData()->HasData());
  EXPECT_FALSE(general->imgIcon->pixmap().isNull());
  // Linked: the full path and no bytes.
  general->SetIconFile(picture, false);
  EXPECT_EQ(form->GetClonedItem()->GetIconFilename(), picture);
  EXPECT_FALSE(form->GetClonedItem()->GetIconData()->HasData());
  QTest::mouseClick(general->btnColorClear, Qt::LeftButton);
  EXPECT_EQ(general->pnlColor->text(), "(not set)");
  EXPECT_FALSE(general->btnColorClear->isEnabled());
  QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  // Clearing the colour switches off this flag only; the colour value itself stays in the item.
  EXPECT_FALSE(item->GetColored());
  EXPECT_EQ(item->GetColor(), 0x0000FF);  // the panel's last colour
  EXPECT_EQ(item->GetIconFilename(), picture);
  form.reset(Open(item));
  general = PageOf<TGeneralEditPlaylistItemPageForm>(form.get(), "General");
  // The dialog was opened again on the saved item. The result is checked on the clone, since OK is
  // not pressed this time.
  QTest::mouseClick(general->btnIconClear, Qt::LeftButton);
  EXPECT_EQ(form->GetClonedItem()->GetIconFilename(), "");
  EXPECT_EQ(general->imgIcon->text(), "(not set)");
}

TEST_F(EditPlaylistItemTest, PreviousAndNextSaveAndStepThroughTheHostsItems) {
  TRef<IPlaylist> playlist = CreatePlaylist(Inst());
  for (const char* title : {"One", "Two", "Three"}) playlist->Add(TRef<IInterface>(FileItem(title).get()));
  int index = 1;
  std::unique_ptr<TEditPlaylistItemForm> form(Open(playlist->GetItem(index), playlist->GetMetadata(index), true));
  EXPECT_TRUE(form->NextButton()->isVisible());
  // Makes the handler for one direction. iDelta is copied, because it is gone when step returns.
  // The index and the playlist are taken by reference; they are declared before the form and so
  // outlive the handlers it keeps.
  auto step = [&](int iDelta) {
    return [&, iDelta](TEditPlaylistItemForm* iForm) {
      index += iDelta;
      iForm->LoadItem(playlist->GetItem(index), playlist->GetMetadata(index));
    };
  };
  form->SetOnLoadNext(step(+1));
  form->SetOnLoadPrevious(step(-1));
  auto* general = PageOf<TGeneralEditPlaylistItemPageForm>(form.get(), "General");
  EXPECT_EQ(general->edTitle->text(), "Two");
  TypeInto(general->edTitle, "Two edited");
  // Next saves the edited item first and then calls the handler, which loads the following item
  // into the same form. The page objects stay, so general is still valid and now shows the third
  // title.
  QTest::mouseClick(form->NextButton(), Qt::LeftButton);
  EXPECT_EQ(playlist->GetItem(1)->GetTitle(), "Two edited");
  EXPECT_EQ(general->edTitle->text(), "Three");
  EXPECT_EQ(form->GetItem().get(), playlist->GetItem(2).get());
  EXPECT_EQ(form->PreviousButton()->shortcut(), QKeySequence("Ctrl+P"));
  EXPECT_EQ(form->NextButton()->shortcut(), QKeySequence("Ctrl+N"));
  // Two steps back lead from index 2 over the edited item to index 0. The third item was shown
  // without an edit and keeps its title.
  QTest::mouseClick(form->PreviousButton(), Qt::LeftButton);
  QTest::mouseClick(form->PreviousButton(), Qt::LeftButton);
  EXPECT_EQ(general->edTitle->text(), "One");
  EXPECT_EQ(index, 0);
  EXPECT_EQ(playlist->GetItem(2)->GetTitle(), "Three");
}

TEST_F(EditPlaylistItemTest, SeveralOpenDialogsEditTheirOwnItems) {
  TRef<IPlaylistItem> a = FileItem("A"), b = FileItem("B");
  std::unique_ptr<TEditPlaylistItemForm> formA(Open(a)), formB(Open(b));
  // The list counts forms that exist, not forms that are visible. OK hides both below, yet the
  // second one is still listed until it is destroyed.
  EXPECT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 2u);
  TypeInto(PageOf<TGeneralEditPlaylistItemPageForm>(formA.get(), "General")->edTitle, "A2");
  TypeInto(PageOf<TGeneralEditPlaylistItemPageForm>(formB.get(), "General")->edTitle, "B2");
  QTest::mouseClick(formB->OKButton(), Qt::LeftButton);
  EXPECT_EQ(b->GetTitle(), "B2");
  EXPECT_EQ(a->GetTitle(), "A");
  QTest::mouseClick(formA->OKButton(), Qt::LeftButton);
  EXPECT_EQ(a->GetTitle(), "A2");
  formA.reset();
  EXPECT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1u);
  formB.reset();
  EXPECT_TRUE(TEditPlaylistItemForm::OpenDialogs().empty());
}

TEST_F(EditPlaylistItemTest, ADefaultDialogReopensOnItsLastPageOthersNeverStoreIt) {
  TRef<IPlaylistItem> item = FileItem("Song");
  auto open = [&](TEditPlaylistItemOpenMode iMode) {
    TEditPlaylistItemForm* form = TEditPlaylistItemForm::Create(nullptr, false, false, false, iMode, {}, item, Inst());
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    test::ProcessEvents();
    return std::unique_ptr<TEditPlaylistItemForm>(form);
  };
  auto form = open(omDefault);
  form->ActivatePage(form->FindPage("Playback"));
  // An omDefault dialog has stored its active page by the time it is destroyed, so the form goes
  // before the preferences are read.
  form.reset();
  EXPECT_EQ(Inst()->GetConfig()->ReadString("preferences", "EditPlaylistItemDialog", "ActivePage", ""), "Playback");
  form = open(omDefault);
  EXPECT_EQ(form->ActivePage(), form->FindPage("Playback"));
  form.reset();
  form = open(omFirst);
  EXPECT_EQ(form->ActivePage(), form->FindPage("General"));
  // An omFirst dialog ignores the stored page when it opens and does not replace it either: after
  // this change of page the preferences still say Playback.
  form->ActivatePage(form->FindPage("Attributes"));
  form.reset();
  EXPECT_EQ(Inst()->GetConfig()->ReadString("preferences", "EditPlaylistItemDialog", "ActivePage", ""), "Playback");
  // A stored page that does not take the item: the first page.
  Inst()->GetConfig()->WriteString("preferences", "EditPlaylistItemDialog", "ActivePage", "Stream");
  // The tab of the stored page is hidden for a file item, so the dialog falls back to the first
  // page.
  form = open(omDefault);
  EXPECT_EQ(form->ActivePage(), form->FindPage("General"));
}

TEST_F(EditPlaylistItemTest, RemoteSaveAndCloseCommandsReachEveryOpenDialog) {
  TRef<IPlaylistItem> a = FileItem("A"), b = FileItem("B");
  std::unique_ptr<TEditPlaylistItemForm> formA(Open(a));
  // Created directly, because Open passes false for the read-only argument. Previous and next are
  // asked for as well, and must be disabled along with OK, as stepping to another item saves the
  // current one.
  TEditPlaylistItemForm* readOnly =
      TEditPlaylistItemForm::Create(nullptr, true, true, false, omFirst, {}, b, Inst());
  readOnly->setAttribute(Qt::WA_DeleteOnClose, false);
  std::unique_ptr<TEditPlaylistItemForm> formB(readOnly);
  formB->show();
  EXPECT_FALSE(formB->OKButton()->isEnabled());
  EXPECT_FALSE(formB->NextButton()->isEnabled());
  TypeInto(PageOf<TGeneralEditPlaylistItemPageForm>(formA.get(), "General")->edTitle, "A2");
  TypeInto(PageOf<TGeneralEditPlaylistItemPageForm>(formB.get(), "General")->edTitle, "B2");
  Inst()->GetRemoteController()->ExecuteCommand("EXTRAPFL SAVE");
  // The remote command takes effect through the event loop, so the test lets events run until the
  // dialog is hidden or the limit is reached.
  test::ProcessEventsUntil([&] { return !formA->isVisible(); }, 3000);
  EXPECT_FALSE(formA->isVisible());
  EXPECT_EQ(a->GetTitle(), "A2");
  EXPECT_TRUE(formB->isVisible());  // read-only: refused
  EXPECT_EQ(b->GetTitle(), "B");
  // Closing by command drops the typed text: B2 stays in the clone and the item is still called B.
  Inst()->GetRemoteController()->ExecuteCommand("EXTRAPFL CLOSE");
  test::ProcessEventsUntil([&] { return !formB->isVisible(); }, 3000);
  EXPECT_FALSE(formB->isVisible());
  EXPECT_EQ(b->GetTitle(), "B");
}

TEST_F(EditPlaylistItemTest, TheGridsOpenerKeepsToOneDialogWhenAskedAndTogglesPerItem) {
  TRef<IPlaylistItem> a = FileItem("A"), b = FileItem("B");
  // No playback device here: starting pre-listen reports its error and the dialog stays.
  std::vector<std::string> errors;
  // Set up before the first dialog opens and alive until the end of the test, because the calls
  // below that open a dialog may bring up the error message.
  test::TModalDriver driver([&](QWidget* iModal) {
    errors.push_back(test::MessageOf(iModal));
    test::PressMessageButton(iModal, 0);
  });
  fInstance->fOptions.Include(goSinglePropertiesDialog);
  ExecuteEditPlaylistItemDialog(nullptr, Inst(), a, false, {});
  ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1u);
  // With the option set the dialog of a stays and none is opened for b. The lines below show it:
  // the toggle for b adds a second dialog instead of closing one, and closing the dialog of a
  // leaves the list empty.
  ExecuteEditPlaylistItemDialog(nullptr, Inst(), b, false, {});
  EXPECT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1u);
  fInstance->fOptions.Exclude(goSinglePropertiesDialog);
  // The toggle opens a dialog when the item has none and closes the one it has, so two calls in a
  // row leave the list as it was.
  ToggleEditPlaylistItemDialog(nullptr, Inst(), b, false, {});
  ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 2u);
  EXPECT_EQ(TEditPlaylistItemForm::OpenDialogs()[1]->GetItem().get(), b.get());
  ToggleEditPlaylistItemDialog(nullptr, Inst(), b, false, {});
  ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1u);
  CloseEditPlaylistItemDialog(a);
  EXPECT_TRUE(TEditPlaylistItemForm::OpenDialogs().empty());
  // rfind with position 0 can match only at the very beginning, so this checks the prefix and
  // leaves the rest of the message free.
  for (const std::string& e : errors) EXPECT_EQ(e.rfind("Error starting playback: ", 0), 0u) << e;
}

TEST_F(EditPlaylistItemTest, PlaybackPageFollowsTheTimingRuleAndWritesTheOptions) {
  TRef<IPlaylistItem> item = FileItem("Song");
  item->SetTiming(timSoft);
  item->SetFixTimeFrame(0);
  std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
  auto* playback = PageOf<TPlaybackEditPlaylistItemPageForm>(form.get(), "Playback");
  EXPECT_TRUE(playback->edTimeFrame->isEnabled());
  EXPECT_EQ(playback->edTimeFrame->text(), "");
  playback->dtpFixTime->setTime(QTime(14, 30, 0));
  playback->cbHourly->setChecked(true);
  // The combo box lists the timings in the order of the enum, so the enum value serves as the
  // index. Normal timing disables the fixed-time controls, but what was entered before is still
  // saved, as the checks after OK show.
  playback->cbTiming->setCurrentIndex(int(timNormal));
  EXPECT_FALSE(playback->dtpFixTime->isEnabled());
  EXPECT_FALSE(playback->cbHourly->isEnabled());
  EXPECT_FALSE(playback->edTimeFrame->isEnabled());
  playback->clbOptions->item(0)->setCheckState(Qt::Checked);  // "Exclude from logging"
  QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  EXPECT_EQ(item->GetTiming(), timNormal);
  // 14:30 is 52200 seconds. The tolerance allows for rounding in the conversion between date-time
  // values and seconds.
  EXPECT_NEAR(DateTimeToSeconds(item->GetFixTime()), 14 * 3600 + 30 * 60, 0.01);
  EXPECT_TRUE(item->GetOptions().Contains(pioHourlyFixTime));
  EXPECT_TRUE(item->GetOptions().Contains(pioNoLogging));
}

// The standard attributes of the attribute editor tests: one of every kind.
TRef<IStandardAttributeList> AllAttributeKinds(const TRef<IInstanceData>& iInstance) {
  TRef<TStandardAttributeList> list = CreateObject<TStandardAttributeList>(iInstance);
  // The order matters: the editor test addresses the controls by index, from 0 for Album to 7 for
  // Recorded.
  const std::vector<std::pair<std::string, TAttributeKind>> kinds = {
      {"Album", akSingleLine}, {"Genre", akDropDown}, {"Speed", akDropDownList}, {"Notes", akMultiLine},
      {"Explicit", akCheck},   {"Released", akDate},  {"Intro", akTime},         {"Recorded", akDateTime}};
  for (const auto& [name, kind] : kinds) {
    TRef<TStandardAttribute> attribute = CreateObject<TStandardAttribute>(iInstance);
    attribute->SetName(name);
    attribute->SetKind(kind);
    // Only the two drop-down kinds get values to choose from. The editor test expects three
    // entries in Speed.
    if (kind == akDropDown || kind == akDropDownList)
      for (const char* v : {"Slow", "Medium", "Fast"}) attribute->GetValues()->Add(v);
    list->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(attribute.get())));
  }
  return TRef<IStandardAttributeList>(list.get());
}

TRef<IStrings> AttributeLines(const std::string& iText) {
  TRef<IStrings> s(new TStringsAdapter());
  s->SetText(iText);
  return s;
}

// The lines of a list, each ended by a line feed.
std::string AttributeText(const TRef<IStrings>& iLines) {
  std::string text;
  for (int32_t i = 0; i < iLines->GetCount(); ++i) text += iLines->GetItem(i) + "\n";
  return text;
}

TEST_F(EditPlaylistItemTest, AttributeEditorGivesStandardAttributesTheirControlsAndRoundTripsValues) {
  std::unique_ptr<TEditAttributesForm> editor(TEditAttributesForm::CreateEditor(nullptr, AllAttributeKinds(Inst()), Inst()));
  editor->show();
  test::ProcessEvents();
  const auto& attributes = editor->Attributes();
  // The controls follow the order of the standard list: 1 is Genre, whose drop-down also takes
  // typed text, 2 is Speed, which is limited to its entries, and 7 is Recorded, which needs a
  // second control.
  ASSERT_EQ(attributes.size(), 8u);
  EXPECT_TRUE(dynamic_cast<QLineEdit*>(attributes[0].Edit));
  ASSERT_TRUE(dynamic_cast<QComboBox*>(attributes[1].Edit));
  EXPECT_TRUE(static_cast<QComboBox*>(attributes[1].Edit)->isEditable());
  ASSERT_TRUE(dynamic_cast<QComboBox*>(attributes[2].Edit));
  EXPECT_FALSE(static_cast<QComboBox*>(attributes[2].Edit)->isEditable());
  EXPECT_EQ(static_cast<QComboBox*>(attributes[2].Edit)->count(), 3);
  EXPECT_TRUE(dynamic_cast<QPlainTextEdit*>(attributes[3].Edit));
  EXPECT_EQ(attributes[3].Edit->height(), 100);
  EXPECT_TRUE(dynamic_cast<QCheckBox*>(attributes[4].Edit));
  EXPECT_TRUE(attributes[7].Edit2);  // date and time part
  EXPECT_EQ(attributes[0].Label->text(), "Album:");
  // Every control starts at the widest label (at most 120) + 24.
  for (const auto& a : attributes) EXPECT_EQ(a.Edit->x(), attributes[0].Edit->x());

  struct TCase {
    std::string In;
    std::string Out;
  };
  // One editor takes the cases in turn, so SetValues has to remove what the case before left in
  // the controls and in the grid. Names outside the standard list, such as Mood and Label, come
  // after the standard ones in the result.
  const std::vector<TCase> cases = {
      {"Album=Blue\nGenre=Jazz\nSpeed=Fast\nExplicit=1\nReleased=2021-05-04\nIntro=00:00:12\n"
       "Recorded=2020-01-02T03:04:05\nMood=calm\n",
       "Album=Blue\nGenre=Jazz\nSpeed=Fast\nExplicit=1\nReleased=2021-05-04\nIntro=00:00:12\n"
       "Recorded=2020-01-02T03:04:05\nMood=calm\n"},
      // Untouched controls write back what was stored, also what they cannot show.
      {"Explicit=no\nLabel=Own\n", "Explicit=no\nLabel=Own\n"},
      {"", ""},
      {"Speed=Glacial\nReleased=someday\nIntro=later\nRecorded=never\n",
       "Speed=Glacial\nReleased=someday\nIntro=later\nRecorded=never\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.In);
    editor->SetValues(AttributeLines(c.In));
    EXPECT_EQ(AttributeText(editor->GetValues()), c.Out);
  }
  // What the user changes is written.
  editor->SetValues(AttributeLines("Speed=Glacial\nAlbum=Blue\n"));
  auto* speed = static_cast<QComboBox*>(attributes[2].Edit);
  speed->setFocus();
  // Glacial is not an entry of the fixed list. The test accepts whichever entry the Down key
  // reaches from there and asserts only that there is one.
  QTest::keyClick(speed, Qt::Key_Down);
  ASSERT_FALSE(speed->currentText().isEmpty());
  auto* album = static_cast<QLineEdit*>(attributes[0].Edit);
  album->setFocus();
  album->selectAll();
  QTest::keyClicks(album, "Red");
  // The result follows the order of the standard list, Album before Speed, though the input had
  // them the other way round.
  EXPECT_EQ(AttributeText(editor->GetValues()), "Album=Red\nSpeed=" + speed->currentText().toStdString() + "\n");
  // An empty date leaves the picker unchecked.
  editor->SetValues(AttributeLines("Released=\n"));
  EXPECT_EQ(editor->GetValues()->GetValue("Released"), "");
  // A value typed into the grid by hand survives.
  editor->SetValues(AttributeLines("Mood=calm\n"));
  QTableWidget* grid = editor->OtherAttributes();
  ASSERT_EQ(grid->rowCount(), 1);
  // Column 0 holds the name and column 1 the value, so this changes the value of Mood and keeps
  // its name.
  grid->item(0, 1)->setText("wild");
  EXPECT_EQ(editor->GetValues()->GetValue("Mood"), "wild");
  test::KeepReferenceImage(editor->grab().toImage(), "EditAttributes");
}

TEST_F(EditPlaylistItemTest, AttributeEditorWithoutStandardAttributesSaysSo) {
  std::unique_ptr<TEditAttributesForm> editor(TEditAttributesForm::CreateEditor(nullptr, nullptr, Inst()));
  EXPECT_TRUE(editor->Attributes().empty());
  // Without a standard list the values go to the grid and come back unchanged and in the same
  // order.
  editor->SetValues(AttributeLines("A=1\nB=2\n"));
  EXPECT_EQ(editor->OtherAttributes()->rowCount(), 2);
  EXPECT_EQ(AttributeText(editor->GetValues()), "A=1\nB=2\n");
  bool found = false;
  // The label is looked for by its text at any depth of the panel, so its place in the layout does
  // not matter.
  for (QLabel* label : editor->AttributesPanel()->findChildren<QLabel*>())
    found |= label->text() == "No standard attributes have been defined in the configuration.";
  EXPECT_TRUE(found);
}

TEST_F(EditPlaylistItemTest, StandardAttributeListPageAddsTheCommonAttributesOnlyWhenConfirmed) {
  TRef<IStandardAttributeList> list = AllAttributeKinds(Inst());
  std::unique_ptr<TEditStandardAttributesForm> page(
      static_cast<TEditStandardAttributesForm*>(FormClassOf<TEditStandardAttributesForm>().Create(nullptr, Inst())));
  page->SetList(TRef<IBaseList>(list.get()));
  page->show();
  test::ProcessEvents();
  QAbstractItemModel* model = page->GetTreeView()->model();
  ASSERT_EQ(model->rowCount(), 8);
  // Rows follow the list and column 1 describes the kind in words: row 1 is Genre, a drop-down
  // with free text, and row 7 is Recorded.
  EXPECT_EQ(model->index(1, 0).data().toString(), "Genre");
  EXPECT_EQ(model->index(1, 1).data().toString(), "Text field with drop-down option list");
  EXPECT_EQ(model->index(7, 1).data().toString(), "Date and time");
  std::vector<std::string> questions;
  {
    test::TModalDriver driver([&](QWidget* iModal) {
      questions.push_back(test::MessageOf(iModal));
      test::PressMessageButton(iModal, 1);  // No
    });
    QTest::mouseClick(page->tbAutoSetup, Qt::LeftButton);
  }
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0],
            "The following commonly used fields will be added to the attribute list:\n\nYear, Album, Track, Genre, "
            "Composer, Label, Labelcode, ISRC, Language, Speed\n\nYou can delete or rearrange the fields at any "
            "time.");
  // After No the list still has only the eight attributes it was built with.
  EXPECT_EQ(list->GetCount(), 8);
  {
    test::TModalDriver driver([&](QWidget* iModal) { test::PressMessageButton(iModal, 0); });
    QTest::mouseClick(page->tbAutoSetup, Qt::LeftButton);
  }
  // Year and Labelcode are not among the eight starting attributes, so finding them shows that the
  // confirmed run added to the list.
  EXPECT_TRUE(list->FindByName("Year"));
  EXPECT_TRUE(list->FindByName("Labelcode"));
  ASSERT_TRUE(list->FindByName("Speed"));
  test::KeepReferenceImage(page->grab().toImage(), "EditStandardAttributes");
}

TEST_F(EditPlaylistItemTest, AttributesPageWritesExactlyTheEditorsValues) {
  TRef<IPlaylistItem> item = FileItem("Song");
  item->GetAttributes()->SetText("Mood=calm\nYear=1999\n");
  std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
  auto* page = PageOf<TAttributesEditPlaylistItemPageForm>(form.get(), "Attributes");
  ASSERT_TRUE(page);
  // Both attributes land in the grid, so row 1 is Year and its column 1 the value that the next
  // line changes.
  EXPECT_EQ(page->Editor()->OtherAttributes()->rowCount(), 2);
  page->Editor()->OtherAttributes()->item(1, 1)->setText("2001");
  QTest::mouseClick(form->OKButton(), Qt::LeftButton);
  EXPECT_EQ(AttributeText(item->GetAttributes()), "Mood=calm\nYear=2001\n");
}

TEST_F(EditPlaylistItemTest, TextCueEditorPageSeeksByItsPositionBar) {
  // The cue editor page gets its editor from the factory through the ICueEditor interface, so the
  // text editor has to be registered before the form opens.
  RegisterFormClass<TTextCueEditorForm>(Inst()->GetFactory(), ICueEditor::IID);
  TRef<IPlaylistItem> item = FileItem("Song");
  item->SetDuration(200.7);
  std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
  auto* page = PageOf<TCueEditorEditPlaylistItemPageForm>(form.get(), "CueEditor");
  ASSERT_TRUE(page);
  auto* editor = dynamic_cast<TTextCueEditorForm*>(page->CueEditor());
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->PositionBar()->isEnabled());
  struct TCase {
    int Bar;
    double Seconds;
  };
  // The bar has 1000 steps and the position is cut to whole seconds: 500 steps of 200.7 s are
  // 100.35, so 100, and 3 steps are 0.6, so 0. 1001 ends at the same place as 1000. The 0 between
  // them makes the bar really move for the second one.
  for (const TCase& c : {TCase{500, 100}, TCase{1001, 200}, TCase{0, 0}, TCase{1000, 200}, TCase{3, 0}}) {
    SCOPED_TRACE(c.Bar);
    editor->PositionBar()->setValue(c.Bar);
    EXPECT_DOUBLE_EQ(editor->GetCurrentPosition(), c.Seconds);
  }
  // Without a source the SET button takes the kept position.
  editor->PositionBar()->setValue(500);
  editor->Pages()->setCurrentWidget(editor->AllMarkers());
  QTest::mouseClick(editor->AllMarkers()->Button(ptFadeOut, btSet), Qt::LeftButton);
  // The marker lands in the clone. OK is not pressed, so the item itself still has 0.
  EXPECT_DOUBLE_EQ(form->GetClonedItem()->GetCuePosition(ptFadeOut), 100);
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), 0);
}

TEST_F(EditPlaylistItemTest, CuePositionSetsAsText) {
  struct TCase {
    std::string Text;
    TCuePositionTypes Types;
  };
  // A dash is the explicit empty set, and All stands for the 13 low bits, 0x1FFF. The loop passes
  // ptAnchor as the fallback, and none of these texts may end up with it, the dash included.
  const std::vector<TCase> cases = {{"-", {}},
                                    {"All", TCuePositionTypes::FromBits(0x1FFF)},
                                    {"CueIn,FadeOut", {ptCueIn, ptFadeOut}},
                                    {"StartNext", {ptStartNext}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(CuePositionTypesToString(c.Types), c.Text);
    EXPECT_EQ(StringToCuePositionTypes(c.Text, {ptAnchor}), c.Types);
  }
  // Reading is more generous than writing: spaces after a comma are skipped, and an unknown name
  // is dropped without losing the others.
  EXPECT_EQ(StringToCuePositionTypes("CueIn,  Outro, Bogus", {}), (TCuePositionTypes{ptCueIn, ptOutro}));
  EXPECT_EQ(StringToCuePositionTypes("", {ptAnchor}), TCuePositionTypes{ptAnchor});
}

TEST_F(EditPlaylistItemTest, ReferencePicturesOfTheDialogPages) {
  TRef<IPlaylistItem> item = FileItem("Song");
  std::unique_ptr<TEditPlaylistItemForm> form(Open(item));
  for (TBaseEditPlaylistItemPageForm* page : form->Pages()) {
    // Hidden pages do not take the file item and get no picture. The others are activated first,
    // because a tab control draws only its current page.
    if (!form->IsPageVisible(page)) continue;
    form->ActivatePage(page);
    test::ProcessEvents();
    test::KeepReferenceImage(form->grab().toImage(), "EditPlaylistItem_" + page->GetFormClass().GetClassID());
  }
}

}  // namespace
}  // namespace tessaron
