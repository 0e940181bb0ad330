/*
 * Builds a playlist that shows how an old playlist became a new one, and the window that displays
 * it. Compare reduces both sides to lists of CRC-32 keys, finds a longest common subsequence and
 * walks the lists together, so that entries come out as kept, deleted or added; a second pass
 * joins a deleted and an added entry with equal keys into one moved entry. Sides, status and key
 * of an entry live in its metadata, from which the tree view picks the row's icon.
 * TMergePlaylistForm needs both playlists set before FormCreate runs the comparison.
 */
#include "browsers/PlaylistComparison.h"

#include <zlib.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

uint32_t CompareHashOf(const TRef<IPlaylistItem>& iItem) {
  // A missing item gets key 0, which is also the CRC-32 of no bytes, so it compares equal to an
  // item with an empty summary.
  if (!iItem) return 0;
  // UTF-16LE without its byte-order mark, two bytes per code unit.
  std::string bytes = EncodeText(iItem->GetSummary(), TTextEncoding::Utf16LE);
  // The encoder may put the mark FF FE in front; left in, it would enter the CRC and change the
  // key.
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) bytes.erase(0, 2);
  return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

void TPlaylistComparerItemMetadata::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TPlaylistItemMetadata::AssignData(iSource, iCopy);
  if (!iSource) return;
  // Metadata of another class has no comparison fields, so after the base copy this entry keeps
  // the sides, status and flags it had.
  if (auto* source = dynamic_cast<TPlaylistComparerItemMetadata*>(iSource->GetImplementor())) {
    fLeftItem = source->fLeftItem;
    fRightItem = source->fRightItem;
    fLeftMetadata = source->fLeftMetadata;
    fRightMetadata = source->fRightMetadata;
    fCompareStatus = source->fCompareStatus;
    fCompareFlags = source->fCompareFlags;
  }
}

namespace {

// The longest common subsequence of two key lists: equal leading and
// trailing runs first, the middle by a table of lengths, walking back
// through it towards the start of R when both ways keep the length.
// Middles too large for a table go to the shared linear-memory routine.
std::vector<uint32_t> CompareKeySubsequence(const std::vector<uint32_t>& iL, const std::vector<uint32_t>& iR) {
  size_t head = 0;
  while (head < iL.size() && head < iR.size() && iL[head] == iR[head]) ++head;
  size_t tail = 0;
  // Counting only what the head left over keeps the two runs from overlapping: for L = 1 1 and R =
  // 1 the head takes one key, R has none left, and the tail stays 0.
  while (tail < iL.size() - head && tail < iR.size() - head && iL[iL.size() - 1 - tail] == iR[iR.size() - 1 - tail])
    ++tail;
  const std::vector<uint32_t> l(iL.begin() + long(head), iL.end() - long(tail));
  const std::vector<uint32_t> r(iR.begin() + long(head), iR.end() - long(tail));
  std::vector<uint32_t> middle;
  // The limit counts cells of four bytes: 16,777,216 of them take 64 MiB. Two middles of 4095 keys
  // just fit (4096 * 4096); two of 4096 keys do not.
  constexpr size_t kMaxTable = size_t(16) << 20;
  if (!l.empty() && !r.empty() && (l.size() + 1) * (r.size() + 1) > kMaxTable) {
    LongestCommonSubsequence(l, r, middle);
  } else if (!l.empty() && !r.empty()) {
    const size_t n = l.size(), m = r.size();
    std::vector<uint32_t> table((n + 1) * (m + 1), 0);
    // Row i, column j holds the length for the first i keys of l and the first j of r. Row 0 and
    // column 0 stay 0, which lets the fill below look back without a bounds check.
    auto at = [&](size_t i, size_t j) -> uint32_t& { return table[i * (m + 1) + j]; };
    for (size_t i = 1; i <= n; ++i)
      for (size_t j = 1; j <= m; ++j)
        at(i, j) = l[i - 1] == r[j - 1] ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    size_t i = n, j = m;
    while (i > 0 && j > 0) {
      if (l[i - 1] == r[j - 1]) {
        middle.push_back(l[i - 1]);
        --i;
        --j;
      } else if (at(i, j - 1) >= at(i - 1, j)) {
        // Ties go this way. For l = A B and r = B A both neighbours of the last cell hold 1, so A
        // at the end of r is passed over and B is the key kept.
        --j;
      } else {
        --i;
      }
    }
    // The walk ran from the end to the start, so the keys were collected backwards.
    std::reverse(middle.begin(), middle.end());
  }
  std::vector<uint32_t> result(iL.begin(), iL.begin() + long(head));
  result.insert(result.end(), middle.begin(), middle.end());
  result.insert(result.end(), iL.end() - long(tail), iL.end());
  return result;
}

}  // namespace

void TPlaylistComparer::CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) {
  // Entries of this list carry comparison metadata under the list's own lock. GetCompareMetadata
  // and Compare depend on this type.
  oMetadata = TRef<IInterface>(CreateObjectWithSharedLock<TPlaylistComparerItemMetadata>(GetLock(), fInstance, this));
}

TRef<IPlaylistComparerItemMetadata> TPlaylistComparer::GetCompareMetadata(int32_t iIndex) {
  return Supports<IPlaylistComparerItemMetadata>(GetMetadata(iIndex));
}

// Fills this list in two passes: first kept, deleted and added entries in playing order, then the
// search for moves. Neither argument may be this list itself, because it is emptied before the
// sides are read.
void TPlaylistComparer::Compare(const TRef<IPlaylist>& iLeft, const TRef<IPlaylist>& iRight) {
  TUpdateScope update(*this);
  Clear();
  struct TSide {
    TRef<IPlaylistItem> Item;
    TRef<IPlaylistItemMetadata> Metadata;
  };
  std::vector<TSide> left, right;
  std::vector<uint32_t> l, r;
  {
    // Both playlists are held for reading together, so the items, metadata and keys belong to one
    // state of each. The scopes end before the result is built from the collected references.
    TReadScope readLeft(*iLeft);
    TReadScope readRight(*iRight);
    for (int32_t i = 0; i < iLeft->GetCount(); ++i) {
      left.push_back({iLeft->GetItem(i), iLeft->GetMetadata(i)});
      l.push_back(CompareHashOf(left.back().Item));
    }
    for (int32_t i = 0; i < iRight->GetCount(); ++i) {
      right.push_back({iRight->GetItem(i), iRight->GetMetadata(i)});
      r.push_back(CompareHashOf(right.back().Item));
    }
  }
  const std::vector<uint32_t> s = CompareKeySubsequence(l, r);

  auto append = [this](const TSide& iEntry, const TSide& iLeftSide, const TSide& iRightSide, TCompareStatus iStatus,
                       uint32_t iHash) {
    // The entry shows the item and metadata of one side. Sides, status and key are then set one by
    // one, including the empty side of an added or deleted entry.
    const int32_t index =
        AddWithMetadata(TRef<IInterface>(iEntry.Item.get()), TRef<IInterface>(iEntry.Metadata.get()));
    TRef<IPlaylistComparerItemMetadata> metadata = GetCompareMetadata(index);
    metadata->SetLeftItem(iLeftSide.Item);
    metadata->SetLeftMetadata(iLeftSide.Metadata);
    metadata->SetRightItem(iRightSide.Item);
    metadata->SetRightMetadata(iRightSide.Metadata);
    metadata->SetCompareStatus(iStatus);
    metadata->SetCompareHash(iHash);
  };
  size_t li = 0, ri = 0;
  int added = 0, deleted = 0;
  // One round more than there are common keys: in the last, k equals s.size() and the two inner
  // loops empty what is left of both sides. For old A B and new B A, s is B, giving A deleted, B
  // normal, A added.
  for (size_t k = 0; k <= s.size(); ++k) {
    while (li < l.size() && (k == s.size() || l[li] != s[k])) {
      append(left[li], left[li], {}, csDeleted, l[li]);
      ++li;
      ++deleted;
    }
    while (ri < r.size() && (k == s.size() || r[ri] != s[k])) {
      append(right[ri], {}, right[ri], csAdded, r[ri]);
      ++ri;
      ++added;
    }
    if (k < s.size()) {
      // Here l[li] and r[ri] both equal s[k], since s is a subsequence of both lists. The entry
      // shows the new side's item and keeps the old one as its left side.
      append(right[ri], left[li], right[ri], csNormal, s[k]);
    }
    // In the last round this steps past both ends, which does no harm as neither index is read
    // again.
    ++li;
    ++ri;
  }

  // An added entry whose key was also deleted was moved: it keeps its new
  // place and takes the old side of the deleted one, which goes.
  int32_t i = 0;
  // The counters hold the added entries still to be examined and the deleted ones still unmatched;
  // once either is 0 no further move can be found.
  while (i < GetCount() && added > 0 && deleted > 0) {
    TRef<IPlaylistComparerItemMetadata> entry = GetCompareMetadata(i);
    if (entry->GetCompareStatus() != csAdded) {
      ++i;
      continue;
    }
    // The first deleted entry with the same key is taken. With two added entries and one deleted
    // entry of equal key, the first added one becomes moved and the second stays added.
    int32_t found = -1;
    for (int32_t j = 0; j < GetCount() && found < 0; ++j) {
      if (j == i) continue;
      TRef<IPlaylistComparerItemMetadata> other = GetCompareMetadata(j);
      if (other->GetCompareHash() == entry->GetCompareHash() && other->GetCompareStatus() == csDeleted) found = j;
    }
    if (found >= 0) {
      TRef<IPlaylistComparerItemMetadata> other = GetCompareMetadata(found);
      // The old side must be taken over before Delete removes the entry that holds it.
      entry->SetLeftItem(other->GetLeftItem());
      entry->SetLeftMetadata(other->GetLeftMetadata());
      entry->SetCompareStatus(csMoved);
      Delete(found);
      --deleted;
    }
    --added;
    // Deleting an entry before i shifts the rest down, so the next entry already stands at i. In A
    // deleted, B normal, A added, the match for index 2 is index 0, and i stays 2 in a list now
    // two long.
    if (!(found >= 0 && found < i)) ++i;
  }
}

// ---------------------------------------------------------------------------

namespace {

// The icon store's image, or the style's standard icon where it has none
// (an empty image for no icon).
QImage CompareStatusImage(const char* iName, int iStandard) {
  const QImage& stored = PNGStore().GetPNG(iName, 16);
  if (!stored.isNull()) return stored;
  if (iStandard < 0) {
    // A new QImage has undefined pixels, so it has to be filled before use.
    QImage transparent(16, 16, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    return transparent;
  }
  return QApplication::style()->standardIcon(QStyle::StandardPixmap(iStandard)).pixmap(16, 16).toImage();
}

const TPngImageList& CompareStatusIcons() {
  // The images stand in the order of TCompareStatus, because GetNodeData uses the status as index;
  // a new status needs its image at the same place. The list is built on first use and shared by
  // all views, and needs a running QApplication for the style's icons.
  static const std::unique_ptr<TPngImageList> icons = [] {
    auto list = std::make_unique<TPngImageList>(16);
    list->Add(CompareStatusImage("other__transparent16", -1));
    list->Add(CompareStatusImage("nuvola__16x16__actions__edit_add", QStyle::SP_FileDialogNewFolder));
    list->Add(CompareStatusImage("nuvola__16x16__actions__cancel", QStyle::SP_DialogCancelButton));
    list->Add(CompareStatusImage("nuvola__16x16__actions__reload", QStyle::SP_BrowserReload));
    return list;
  }();
  return *icons;
}

}  // namespace

TPlaylistComparerTreeView::TPlaylistComparerTreeView(QWidget* iOwner, const std::string& iColumnConfigSection,
                                                     const TRef<IInstanceData>& iInstance)
    : TTextPlaylistTreeView(iOwner, iColumnConfigSection, iInstance) {
  setIconSize(QSize(16, 16));
  setColumnHidden(colNumber, true);
  setColumnHidden(colTime, true);
}

TCompareStatus TPlaylistComparerTreeView::CompareStatusOf(const TListNode& iNode) {
  TRef<IPlaylistComparerItemMetadata> metadata = Supports<IPlaylistComparerItemMetadata>(iNode.Metadata);
  return metadata ? metadata->GetCompareStatus() : csNormal;
}

QVariant TPlaylistComparerTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iRole == Qt::DecorationRole && iColumn == colTitle) {
    const int status = int(CompareStatusOf(iNode));
    const TPngImageList& icons = CompareStatusIcons();
    if (status < icons.Count() && !icons.Image(status).isNull()) return QPixmap::fromImage(icons.Image(status));
    // A status without an image gives an empty value, so the cell has no icon; the base is not
    // asked for one.
    return {};
  }
  return TTextPlaylistTreeView::GetNodeData(iNode, iColumn, iRole);
}

// ---------------------------------------------------------------------------

TMergePlaylistForm::TMergePlaylistForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  // A window of its own, closed by its frame or Escape.
  SetActsAsDialog(true);
  setWindowTitle("Merge Playlist");
  resize(659, 435);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlMain = new QWidget(this);
  pnlMain->setObjectName("pnlMain");
  auto* mainLayout = new QHBoxLayout(pnlMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setFixedHeight(73);
  layout->addWidget(pnlMain, 1);
  layout->addWidget(pnlBottom);
}

// Within a destructor this runs the FormDestroy of this class. Its own part may run twice, since
// it leaves null pointers behind.
TMergePlaylistForm::~TMergePlaylistForm() { FormDestroy(); }

TMergePlaylistForm* TMergePlaylistForm::Create(QWidget* iOwner, const TRef<IPlaylist>& iNewPlaylist,
                                               const TRef<IPlaylist>& iOldPlaylist,
                                               const TRef<IInstanceData>& iInstance) {
  // The playlists are handed over in the set-up callback because FormCreate compares only when
  // both are present. Note the order of the parameters: new first, then old.
  return static_cast<TMergePlaylistForm*>(
      FormClassOf<TMergePlaylistForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        auto* form = static_cast<TMergePlaylistForm*>(iForm);
        form->fNewPlaylist = iNewPlaylist;
        form->fOldPlaylist = iOldPlaylist;
      }));
}

void TMergePlaylistForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  fComparer = TRef<IPlaylistComparer>(CreateObject<TPlaylistComparer>(fInstance).get());
  // The old playlist is the left side, so entries found only in it count as deleted. With either
  // one missing the view shows an empty comparison.
  if (fOldPlaylist && fNewPlaylist) fComparer->Compare(fOldPlaylist, fNewPlaylist);
  fTreeView = new TPlaylistComparerTreeView(pnlMain, "MergePlaylist", fInstance);
  fTreeView->SetReadOnly(true);
  fTreeView->SetList(TRef<IBaseList>(fComparer.get()));
  pnlMain->layout()->addWidget(fTreeView);
  CentreOnScreen(this);
}

void TMergePlaylistForm::FormDestroy() {
  // The view goes before the comparer it displays. Deleting it also takes it out of pnlMain, so Qt
  // does not delete it a second time.
  delete fTreeView;
  fTreeView = nullptr;
  fComparer = nullptr;
  TBaseInstanceForm::FormDestroy();
}

}  // namespace tessaron
