// The database window's Playlist page saves its hour over the database's:
// a playlist another studio changed since the window loaded it is named
// first, and the user overwrites it or keeps it; on a library file and the
// loopback PostgreSQL server.
#include <gtest/gtest.h>

#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBToolsTestSupport.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

class DBPlaylistSaveConflictTest : public DBToolsFixture {
 protected:
  // Builds an hour in memory only; nothing reaches the database until a test passes it to
  // SavePlaylist. The titles double as file names and are what Stored compares.
  TRef<IPlaylist> Hour(const std::vector<std::string>& iTitles) {
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(Inst());
    for (const std::string& title : iTitles) {
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
      item->SetTitle(title);
      item->SetDuration(180);
      item->AsFile()->SetFilename((Storage() / (title + ".wav")).string());
      playlist->Add(item);
    }
    return TRef<IPlaylist>(playlist.get());
  }
  // Reads the titles back from the database in playlist order, not from the window, so an edit
  // that was never saved cannot pass for a stored one.
  std::vector<std::string> Stored(TDateTime iSlot) {
    TRef<IPlaylist> playlist = fDB->GetPlaylistEx(iSlot, fDB->GetStation(), 0);
    std::vector<std::string> titles;
    for (int32_t i = 0; i < playlist->GetCount(); ++i) titles.push_back(playlist->GetItem(i)->GetTitle());
    return titles;
  }
};

TEST_P(DBPlaylistSaveConflictTest, AnHourChangedElsewhereIsNamedBeforeItIsOverwritten) {
  // 08:00 as a fraction of a day. The 8.0 matters: 8 / 24 in integers would be 0 and give
  // midnight.
  const TDateTime slot = 46000 + 8.0 / 24;
  fDB->SavePlaylist(slot, 0, Hour({"Morning News", "Highway"}));
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, false);
  window->show();
  ProcessEvents();
  struct TCase {
    const char* Name;
    bool ChangedElsewhere;
    // -1 marks a case in which no message may appear.
    int Answer;  // 0 overwrite, 1 cancel
    bool Saved;
    std::vector<std::string> Expected;
  } cases[] = {
      {"nothing changed elsewhere: saved without a question", false, -1, true, {"Morning News", "Highway", "Jingle"}},
      {"changed elsewhere, cancelled: the other studio's hour stays", true, 1, false, {"Other Studio"}},
      {"changed elsewhere, overwritten", true, 0, true, {"Morning News", "Highway", "Jingle"}},
  };
  for (const TCase& c : cases) {
    // The cases share one window and one hour, so each starts by storing the same two titles and
    // loading them again. This also discards the edit left in the window by the cancelled case.
    fDB->SavePlaylist(slot, 0, Hour({"Morning News", "Highway"}));
    ASSERT_TRUE(window->LoadSlot(true, slot));
    ASSERT_TRUE(WaitForHour(*window));
    window->PlaylistOf(0)->Add(Hour({"Jingle"})->GetItem(0));
    // Written behind the window's back, after it has loaded the hour and before it saves.
    if (c.ChangedElsewhere) fDB->SavePlaylist(slot, 0, Hour({"Other Studio"}));
    // The -1 becomes a harmless 0, so an unexpected message is still answered and then caught by
    // the count below.
    TMessageAnswers answers({c.Answer < 0 ? 0 : c.Answer});
    EXPECT_EQ(window->SavePlaylists(), c.Saved) << c.Name;
    EXPECT_EQ(answers.fMessages.size(), c.ChangedElsewhere ? 1u : 0u) << c.Name;
    if (c.ChangedElsewhere && !answers.fMessages.empty()) {
      EXPECT_EQ(answers.fMessages[0].rfind("These playlists of the hour were changed in the database since they were "
                                           "loaded (by another studio or window):",
                                           0),
                0u)
          << answers.fMessages[0];
    }
    // Cancelling has to leave "Other Studio" untouched, and overwriting has to replace it entirely
    // rather than merge the two.
    EXPECT_EQ(Stored(slot), c.Expected) << c.Name;
  }
  // Saved twice from the window: its own save is no change elsewhere.
  window->PlaylistOf(0)->Add(Hour({"Outro"})->GetItem(0));
  TMessageAnswers none;
  // The hour is not loaded again after the overwrite of the last case, so that save itself has to
  // become the state the window compares with.
  EXPECT_TRUE(window->SavePlaylists());
  EXPECT_TRUE(none.fMessages.empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, DBPlaylistSaveConflictTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
