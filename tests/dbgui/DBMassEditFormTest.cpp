// Mass edit: the common values shown, each Apply on every item of the copy,
// OK written back and Cancel leaving the caller's items; from the database
// window against a library file and the loopback PostgreSQL server, with
// items another studio changed while the dialog was open.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest/QTest>

#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBMassEditForm.h"
#include "dbgui/DBToolsTestSupport.h"
#include "gui/GUIHelpers.h"
#include "gui/ProgressDialog.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

// Builds the playlists that the mass edit dialog is opened on. A test sets a field of the form,
// calls the matching Apply method and then reads the form's own copy through Playlist(). The
// caller's playlist is compared only after OK or Cancel. Where the database window opens the
// dialog itself, a modal driver has to be in place first, because the dialog is worked from inside
// that call.
class DBMassEditFormTest : public DBToolsFixture {
 protected:
  // Only composes the file name; no WAV file is written and nothing is saved to the database. An
  // empty genre leaves the attribute out altogether, which differs from storing an empty value.
  TRef<IPlaylistItem> Song(const std::string& iTitle, const std::string& iArtist, TPlaylistItemType iType,
                           const std::string& iGenre) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetTitle(iTitle);
    item->SetArtist(iArtist);
    item->SetItemType(iType);
    item->SetEndType("Fade");
    item->SetDuration(200);
    if (!iGenre.empty()) item->GetAttributes()->SetValue("Genre", iGenre);
    item->AsFile()->SetFilename((Storage() / (iArtist + " - " + iTitle + ".wav")).string());
    return item;
  }
  // Four items chosen so that each field has a known state: titles, artists and types differ, the
  // ending "Fade" is common, and Genre is Pop, Rock and twice absent. The command comes last, at
  // index 3, as the one item that is not playable.
  TRef<IPlaylist> Selection() {
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(Inst());
    playlist->Add(Song("Summer River", "Aurora Lane", pitMusic, "Pop"));
    playlist->Add(Song("Summer River", "Sienna Park", pitJingle, "Rock"));
    playlist->Add(Song("Golden Light", "Sienna Park", pitMusic, ""));
    TRef<IPlaylistItem> command = CreatePlaylistItemByClassID(Inst(), "Command");
    command->SetTitle("Automation Off");
    command->SetEndType("Fade");
    playlist->Add(command);
    return TRef<IPlaylist>(playlist.get());
  }
};

TEST_P(DBMassEditFormTest, CommonValuesApplyOKAndCancel) {
  TRef<IPlaylist> original = Selection();
  {
    TMassEditItemForm form(nullptr, true, original, Inst());
    form.show();
    // Titles and artists that differ show empty, a common ending shows;
    // differing types show the first entry.
    EXPECT_EQ(StdStr(form.edTitle->text()), "");
    EXPECT_EQ(StdStr(form.edArtist->text()), "");
    EXPECT_EQ(StdStr(form.edEndType->text()), "Fade");
    // The combo box is indexed by the numeric value of the item type, so an enum value serves as
    // the expected row.
    EXPECT_EQ(form.cbItemType->currentIndex(), int(pitUnknown));
    // Nothing has been applied yet, so there is nothing to write back; the same button is checked
    // again after the cases below.
    EXPECT_FALSE(form.btnOK->isEnabled());
    // The attribute's values: an item without it offers the empty value.
    form.cbAttributeName->setEditText("Genre");
    // Four items give three entries: Pop, Rock and one shared empty entry for the third song and
    // the command. It asserts because the entries are read by index next.
    ASSERT_EQ(form.cbAttributeValue->count(), 3);
    EXPECT_EQ(StdStr(form.cbAttributeValue->itemText(0)), "");
    EXPECT_EQ(StdStr(form.cbAttributeValue->itemText(1)), "Pop");
    EXPECT_TRUE(form.btnApplyAttribute->isEnabled());
    KeepReferenceImage(form.grab().toImage(), "MassEditItemForm");
    // The cases run in this order on one form and build on each other: the empty attribute value
    // has the "Soul" of the case before it to remove, and Reset has a colour to clear.
    struct TCase {
      const char* Name;
      std::function<void()> Apply;
      std::function<bool(const TRef<IPlaylistItem>&)> Check;
    } cases[] = {
        {"title",
         [&] {
           form.edTitle->setText("Summer River (Radio Edit)");
           form.ApplyTitle();
         },
         [](const TRef<IPlaylistItem>& i) { return i->GetTitle() == "Summer River (Radio Edit)"; }},
        {"type (the first entry too)",
         [&] {
           // This index is already the current one, as the types differed, so Qt signals no change
           // here. The case shows that Apply writes the shown entry even when the user did not
           // touch the box.
           form.cbItemType->setCurrentIndex(int(pitUnknown));
           form.ApplyItemType();
         },
         [](const TRef<IPlaylistItem>& i) { return i->GetItemType() == pitUnknown; }},
        {"comment",
         [&] {
           form.memComment->setPlainText("Checked by the music desk");
           form.ApplyComment();
         },
         [](const TRef<IPlaylistItem>& i) { return i->GetComment() == "Checked by the music desk"; }},
        {"attribute",
         [&] {
           form.cbAttributeName->setEditText("Genre");
           form.cbAttributeValue->setEditText("Soul");
           form.ApplyAttribute();
         },
         [](const TRef<IPlaylistItem>& i) { return i->GetAttributes()->GetValue("Genre") == "Soul"; }},
        {"an empty attribute value removes it",
         [&] {
           form.cbAttributeName->setEditText("Genre");
           form.cbAttributeValue->setEditText("");
           form.ApplyAttribute();
         },
         [](const TRef<IPlaylistItem>& i) { return i->GetAttributes()->IndexOfName("Genre") < 0; }},
        {"colour",
         [&] {
           form.SetSwatchColor(0x40C0FF);
           form.ApplyColor();
         },
         [](const TRef<IPlaylistItem>& i) { return i->GetColored() && i->GetColor() == 0x40C0FF; }},
        {"Reset clears the colour",
         [&] {
           form.ResetColor();
           form.ApplyColor();
         },
         [](const TRef<IPlaylistItem>& i) { return !i->GetColored(); }},
    };
    for (const TCase& c : cases) {
      c.Apply();
      // Goes over all four items, so the command must take these values as well as the songs.
      for (int32_t i = 0; i < form.Playlist()->GetCount(); ++i)
        EXPECT_TRUE(c.Check(form.Playlist()->GetItem(i))) << c.Name << " item " << i;
    }
    EXPECT_TRUE(form.btnOK->isEnabled());
    // A name the attribute list cannot hold is refused with a message.
    {
      TMessageAnswers answers;
      form.cbAttributeName->setEditText("Mood=Happy");
      // Clicks the real button instead of calling ApplyAttribute, so the connection from button to
      // message is covered too.
      QTest::mouseClick(form.btnApplyAttribute, Qt::LeftButton);
      EXPECT_EQ(answers.fMessages, std::vector<std::string>{"An attribute name cannot contain \"=\" or a line break."});
      // Looks for "Mood" because a list of name=value lines would take the part before the first
      // equals sign as the name.
      EXPECT_EQ(form.Playlist()->GetItem(0)->GetAttributes()->IndexOfName("Mood"), -1);
    }
    // Amplification: playable items only.
    form.udAmplification->setValue(-6);
    form.ApplyAmplification();
    EXPECT_EQ(form.Playlist()->GetItem(0)->GetAmplification(), -6.0f);
    // Confirms that the Apply above did meet an item without amplification and went past it.
    EXPECT_FALSE(form.Playlist()->GetItem(3)->IsPlayable());
    // Cancel: the caller's items are as they were.
    QTest::mouseClick(form.btnCancel, Qt::LeftButton);
  }
  // The copy now has another title, another type and no Genre. Each of the three is checked on the
  // original, the attribute because a copy sharing its attribute list with the original would have
  // lost "Pop" here.
  EXPECT_EQ(original->GetItem(0)->GetTitle(), "Summer River");
  EXPECT_EQ(original->GetItem(1)->GetItemType(), pitJingle);
  EXPECT_EQ(original->GetItem(0)->GetAttributes()->GetValue("Genre"), "Pop");
  // OK writes the copy back, position by position.
  {
    TMassEditItemForm form(nullptr, true, original, Inst());
    form.edArtist->setText("Various Artists");
    form.ApplyArtist();
    QTest::mouseClick(form.btnOK, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
  }
  for (int32_t i = 0; i < original->GetCount(); ++i) EXPECT_EQ(original->GetItem(i)->GetArtist(), "Various Artists");
  // The title box was empty in this form because the titles differ. If OK wrote every field
  // instead of the applied ones, the titles would be wiped.
  EXPECT_EQ(original->GetItem(0)->GetTitle(), "Summer River");
  // Two items of one title by two artists: the title shows, the artist not.
  TRef<TPlaylist> two = CreateObject<TPlaylist>(Inst());
  two->Add(Song("Summer River", "Aurora Lane", pitMusic, ""));
  two->Add(Song("Summer River", "Sienna Park", pitMusic, ""));
  TMassEditItemForm pair(nullptr, true, TRef<IPlaylist>(two.get()), Inst());
  EXPECT_EQ(StdStr(pair.edTitle->text()), "Summer River");
  EXPECT_EQ(StdStr(pair.edArtist->text()), "");
  EXPECT_EQ(pair.cbItemType->currentIndex(), int(pitMusic));
}

TEST_P(DBMassEditFormTest, ItemsChangedElsewhereMeanwhileAreNamedAndTheUserChooses) {
  std::vector<std::string> ids;
  // The order of the ids matters: ids[1], Stone Fever, is the item changed behind the dialog's
  // back, and the expected artists below follow the same order.
  for (const char* title : {"Highway", "Stone Fever", "Night Echo"}) ids.push_back(StoredItem(std::string(title) + ".wav", title));
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, false);
  window->show();
  ProcessEvents();
  TDBItemTreeView* list = window->ItemList();
  list->SetURL("/items/");
  // The list loads in the background, so selecting before it has finished would miss rows.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));
  list->selectAll();
  ASSERT_EQ(list->SelectedRows().size(), 3u);
  list->UpdatePopupMenu();
  // Emits the signal by hand so that the menu updates its actions without a popup opening.
  emit list->PopupMenu()->aboutToShow();
  EXPECT_TRUE(window->acMassEdit->isVisible());
  struct TCase {
    const char* Name;
    int Answer;  // 0 overwrite, 1 skip, 2 cancel
    std::string Artist[3];
  } cases[] = {
      {"skip keeps the other studio's change", 1, {"Northern Static", "Other Studio", "Northern Static"}},
      {"cancel saves nothing", 2, {"Archive Artist", "Other Studio", "Archive Artist"}},
      {"overwrite saves every item", 0, {"Northern Static", "Northern Static", "Northern Static"}},
  };
  for (const TCase& c : cases) {
    // Back to the start.
    for (const std::string& id : ids) {
      // Each case leaves its own artists behind, so all three items are read afresh and saved with
      // the starting value before the list is reloaded.
      TRef<IPlaylistItem> item = fDB->CreatePlaylistItem(id);
      item->SetArtist("Archive Artist");
      fDB->SavePlaylistItem(item);
    }
    list->Reload();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));
    list->selectAll();
    std::vector<std::string> messages;
    // Called for the modal windows that MassEditSelection opens: the edit form is filled in and
    // accepted, progress windows are left alone, and anything else counts as a message and gets
    // the case's answer.
    TModalDriver driver([&](QWidget* iModal) {
      if (auto* form = dynamic_cast<TMassEditItemForm*>(iModal)) {
        form->edArtist->setText("Northern Static");
        form->ApplyArtist();
        // Another studio edits the second item meanwhile.
        TRef<IPlaylistItem> other = fDB->CreatePlaylistItem(ids[1]);
        // The other studio is played by a second object of the same item, read and saved while the
        // form still holds the earlier state. It must be saved before accept(), or there would be
        // no conflict to find.
        other->SetArtist("Other Studio");
        fDB->SavePlaylistItem(other);
        form->accept();
        return;
      }
      // The reading and the saving show their progress meanwhile.
      if (dynamic_cast<TProgressForm*>(iModal)) return;
      messages.push_back(MessageOf(iModal));
      // If the message has no such button it is closed, so the modal loop ends and the test can
      // fail instead of hanging.
      if (!PressMessageButton(iModal, c.Answer)) iModal->close();
    });
    window->MassEditSelection();
    ASSERT_EQ(messages.size(), 1u) << c.Name;
    EXPECT_NE(messages[0].find("1 of the edited items were changed in the database since they were read"),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("Stone Fever"), std::string::npos) << messages[0];
    // Reads the items from the database again instead of trusting the list. With skip, Highway and
    // Night Echo get "Northern Static" while Stone Fever keeps "Other Studio"; with cancel even
    // the two items without a conflict stay at "Archive Artist".
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fDB->CreatePlaylistItem(ids[i])->GetArtist(), c.Artist[i]) << c.Name;
  }
  // Without a change elsewhere nothing is asked.
  list->Reload();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));
  list->selectAll();
  int asked = 0;
  TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TMassEditItemForm*>(iModal)) {
      form->edTitle->setText("Same Title");
      form->ApplyTitle();
      form->accept();
      return;
    }
    if (dynamic_cast<TProgressForm*>(iModal)) return;
    // Counts every modal window besides the edit form and the progress, so an unexpected error
    // message would fail the test as well.
    ++asked;
    iModal->close();
  });
  window->MassEditSelection();
  EXPECT_EQ(asked, 0);
  for (const std::string& id : ids) EXPECT_EQ(fDB->CreatePlaylistItem(id)->GetTitle(), "Same Title");
}

TEST_P(DBMassEditFormTest, ReReadingFromTheDatabaseLeavesItemsOfUnknownDatabases) {
  const std::string id = StoredItem("Paper Kites.wav", "Paper Kites");
  TRef<TPlaylist> playlist = CreateObject<TPlaylist>(Inst());
  TRef<IPlaylistItem> ours = fDB->CreatePlaylistItem(id);
  // Changed in memory only and never saved, so the database still holds "Paper Kites" for the
  // re-reading to bring back.
  ours->SetTitle("Edited here");
  playlist->Add(ours);
  TRef<IPlaylistItem> foreign = Song("Lumen", "Static Bloom", pitMusic, "");
  // An identifier that no database of this test has been given, so the item cannot be looked up.
  foreign->SetDatabase("0123456789abcdef0123456789abcdef");
  foreign->SetDatabaseID("12");
  playlist->Add(foreign);
  TMassEditItemForm form(nullptr, true, TRef<IPlaylist>(playlist.get()), Inst());
  form.RereadDatabase();
  EXPECT_EQ(form.Playlist()->GetItem(0)->GetTitle(), "Paper Kites");
  EXPECT_EQ(form.Playlist()->GetItem(1)->GetTitle(), "Lumen");
  // No Apply was called on this form; the re-reading alone counts as a change that OK can write
  // back.
  EXPECT_TRUE(form.btnOK->isEnabled());
  // Without database access the database buttons are off.
  TMassEditItemForm playout(nullptr, false, TRef<IPlaylist>(playlist.get()), Inst());
  EXPECT_FALSE(playout.btnRereadDatabase->isEnabled());
  EXPECT_FALSE(playout.btnExportDatabase->isEnabled());
  // Export to the database: each item's line.
  TMessageAnswers yes({0});
  const std::vector<std::string> lines = form.ExportDatabase();
  ASSERT_EQ(lines.size(), 2u);
  // Compares only the endings, 4 and 21 characters long, so the text in front of them is left
  // open. The foreign item gets a line of its own instead of being dropped.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), ": OK");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 21), ": not from a database");
}

// Runs the three tests once for each kind of database, six runs in all, with the kind in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Databases, DBMassEditFormTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
