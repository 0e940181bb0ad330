// Two playlists compared entry by entry: what stayed, what was added, what
// was deleted and what moved, keyed by the CRC-32 of each item's summary;
// the merge window shows the result with a status icon and changes nothing.
#include <gtest/gtest.h>

#include <zlib.h>

#include <QHeaderView>

#include "GUIConfigTestSupport.h"
#include "GUITestSupport.h"
#include "browsers/PlaylistComparison.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {
namespace {

class PlaylistComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override { fInstance = test::NewGUIConfigTestInstance(); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  // A playlist of file items, one per letter, whose summary is its file name.
  TRef<IPlaylist> Letters(const std::string& iLetters) {
    TRef<IPlaylist> playlist = CreatePlaylist(Inst());
    for (char letter : iLetters) {
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
      item->SetTitle(std::string(1, letter));
      Supports<IFilePlaylistItem>(item)->SetFilename(std::string("/m/") + letter + ".mp3");
      playlist->Add(TRef<IInterface>(item.get()));
    }
    return playlist;
  }
  static char StatusMark(TCompareStatus iStatus) {
    switch (iStatus) {
      case csNormal: return '=';
      case csAdded: return '+';
      case csDeleted: return '-';
      case csMoved: return '~';
    }
    return '?';
  }
  // "A= B- C+": the entries' titles and statuses.
  static std::string Describe(TPlaylistComparer& iComparer) {
    std::string text;
    for (int32_t i = 0; i < iComparer.GetCount(); ++i) {
      if (!text.empty()) text += ' ';
      text += iComparer.GetItem(i)->GetTitle();
      text += StatusMark(iComparer.GetCompareMetadata(i)->GetCompareStatus());
    }
    return text;
  }

  TRef<test::TGUIConfigTestInstance> fInstance;
};

TEST_F(PlaylistComparisonTest, EntriesAreNormalAddedDeletedOrMoved) {
  struct TCase {
    const char* Old;
    const char* New;
    const char* Expected;
  };
  const TCase cases[] = {
      {"", "", ""},
      {"", "AB", "A+ B+"},
      {"AB", "", "A- B-"},
      {"ABC", "ABC", "A= B= C="},
      {"ABC", "ACB", "A= C= B~"},
      {"ABCD", "ABXD", "A= B= C- X+ D="},
      {"ABC", "AXBC", "A= X+ B= C="},
      {"ABC", "AC", "A= B- C="},
      {"ABCDE", "EBCDA", "E~ B= C= D= A~"},
      // Only added or only deleted entries: nothing is a move.
      {"AB", "AXYB", "A= X+ Y+ B="},
      {"AXYB", "AB", "A= X- Y- B="},
      // Equal summaries are the same item wherever they stand.
      {"AA", "A", "A= A-"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Old) + " -> " + c.New);
    TRef<TPlaylistComparer> comparer = CreateObject<TPlaylistComparer>(Inst());
    TRef<IPlaylist> oldList = Letters(c.Old), newList = Letters(c.New);
    comparer->Compare(oldList, newList);
    EXPECT_EQ(Describe(*comparer), c.Expected);
    // Each entry carries the sides it was found on: the list item is the new
    // side's (the old side's for deleted entries), a moved one has both.
    for (int32_t i = 0; i < comparer->GetCount(); ++i) {
      TRef<IPlaylistComparerItemMetadata> entry = comparer->GetCompareMetadata(i);
      const TCompareStatus status = entry->GetCompareStatus();
      const TRef<IPlaylistItem> item = comparer->GetItem(i);
      EXPECT_EQ(bool(entry->GetLeftItem()), status != csAdded);
      EXPECT_EQ(bool(entry->GetRightItem()), status != csDeleted);
      EXPECT_EQ(entry->GetLeftItem() ? oldList->IndexOf(TRef<IInterface>(entry->GetLeftItem().get())) >= 0 : true,
                true);
      EXPECT_EQ((status == csDeleted ? entry->GetLeftItem() : entry->GetRightItem()).get(), item.get());
      EXPECT_EQ(entry->GetCompareHash(), CompareHashOf(item));
    }
    // Neither side changed.
    EXPECT_EQ(oldList->GetCount(), int32_t(std::string(c.Old).size()));
    EXPECT_EQ(newList->GetCount(), int32_t(std::string(c.New).size()));
  }
}

TEST_F(PlaylistComparisonTest, TheKeyIsTheCRC32OfTheSummaryAsUTF16) {
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
  Supports<IFilePlaylistItem>(item)->SetFilename("/m/\xC3\x84" "b.mp3");
  ASSERT_EQ(item->GetSummary(), "/m/\xC3\x84" "b.mp3");
  // zlib's CRC-32 of the summary's UTF-16LE bytes (not of its UTF-8 bytes).
  EXPECT_EQ(CompareHashOf(item), 0x26ab4e8bu);
  const std::u16string text = u"/m/\u00C4b.mp3";
  EXPECT_EQ(CompareHashOf(item), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                uInt(text.size() * 2))));
}

TEST_F(PlaylistComparisonTest, AComparisonIsAnnouncedOnceAndCopiedEntriesKeepBothSides) {
  TRef<TPlaylistComparer> comparer = CreateObject<TPlaylistComparer>(Inst());
  const int32_t before = comparer->GetUpdateState();
  comparer->Compare(Letters("ABC"), Letters("CAB"));
  EXPECT_EQ(comparer->GetUpdateState(), before + 1);
  // A copy of an entry's metadata takes over both sides and the status.
  TRef<IPlaylistComparerItemMetadata> moved = comparer->GetCompareMetadata(0);
  ASSERT_EQ(moved->GetCompareStatus(), csMoved);
  TRef<TPlaylistComparer> other = CreateObject<TPlaylistComparer>(Inst());
  other->AddWithMetadata(TRef<IInterface>(comparer->GetItem(0).get()), TRef<IInterface>(moved.get()));
  TRef<IPlaylistComparerItemMetadata> copied = other->GetCompareMetadata(0);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->GetCompareStatus(), csMoved);
  EXPECT_EQ(copied->GetLeftItem().get(), moved->GetLeftItem().get());
  EXPECT_EQ(copied->GetRightItem().get(), moved->GetRightItem().get());
}

TEST_F(PlaylistComparisonTest, TheMergeWindowShowsTheComparisonWithStatusIcons) {
  TRef<IPlaylist> oldList = Letters("ABCD"), newList = Letters("ADXB");
  std::unique_ptr<TMergePlaylistForm> form(TMergePlaylistForm::Create(nullptr, newList, oldList, Inst()));
  form->show();
  test::ProcessEvents();
  EXPECT_EQ(form->windowTitle().toStdString(), "Merge Playlist");
  EXPECT_EQ(form->size(), QSize(659, 435));
  TPlaylistComparerTreeView* view = form->TreeView();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isColumnHidden(TTextPlaylistTreeView::colNumber));
  EXPECT_TRUE(view->isColumnHidden(TTextPlaylistTreeView::colTime));
  ASSERT_EQ(view->Model().NodeCount(), 5);  // A= C- D= X+ B~
  std::vector<std::string> titles;
  for (int row = 0; row < view->Model().NodeCount(); ++row) {
    const TListNode& node = *view->Model().Node(row);
    titles.push_back(view->GetNodeText(node, TTextPlaylistTreeView::colTitle).toStdString() +
                     char('0' + int(view->CompareStatusOf(node))));
    // Every row but the unchanged ones has its icon in the Title column.
    const QVariant icon = view->GetNodeData(node, TTextPlaylistTreeView::colTitle, Qt::DecorationRole);
    if (view->CompareStatusOf(node) == csAdded || view->CompareStatusOf(node) == csDeleted) {
      EXPECT_TRUE(icon.isValid()) << row;
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"A0", "C2", "D0", "X1", "B3"}));
  test::KeepReferenceImage(form->grab().toImage(), "merge_playlist");
  EXPECT_EQ(oldList->GetCount(), 4);
  EXPECT_EQ(newList->GetCount(), 4);
}

}  // namespace
}  // namespace tessaron
