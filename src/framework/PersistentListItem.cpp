#include "framework/PersistentListItem.h"

#include "framework/PersistentList.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"

namespace tessaron {

std::string TPersistentListItem::GetHash() {
  std::string hash = MD5OfText(GetXMLDoc()->GetXMLUTF8(false));
  for (char& c : hash)
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  return hash;
}

TPersistentListItemMetadata::TPersistentListItemMetadata(const TRef<IInstanceData>& iInstance,
                                                         TPersistentList* iOwner)
    : TPersistentListItem(iInstance), fOwner(iOwner) {
  // The list and the metadata of all its entries share one lock; the own
  // lock made a moment ago was never handed out.
  if (iOwner) ReplaceUnusedLock(iOwner->GetLock());
  fChangeMessage = "METADATA_CHANGE";
}

void TPersistentListItemMetadata::SetTag(int32_t iValue) {
  TUpdateScope update(*this);
  if (fTag != iValue) {
    fTag = iValue;
    fChanged = PERSISTENT_CHANGE_ALL;
  }
}

void TPersistentListItemMetadata::MoveToOwner(TPersistentList* iOwner) {
  ReplaceLock(iOwner ? iOwner->GetLock() : TRef<IMutex>());
  fOwner.store(iOwner, std::memory_order_release);
}

void TPersistentListItemMetadata::ReleaseOwner() {
  IMutex* lock = Lock();
  TWriteScope write(*lock);
  fOwner.store(nullptr, std::memory_order_release);
}

void TPersistentListItemMetadata::PostChangeMessage() {
  TPersistentListItem::PostChangeMessage();
  // Runs inside the metadata's update, which holds the lock it shares with
  // the list: the list cannot detach it meanwhile.
  TPersistentList* owner = GetOwner();
  if (owner && fChanged != 0)
    owner->MetadataChange(TRef<IPersistentListItemMetadata>(this), fChanged);
}

}  // namespace tessaron
