// Cue data: the open list of cue data items of a cueable item, its entry
// base class, the track marker, and the list embedded in an item.
//
// TEmbeddedCueData is built on its item's lock and tells the item of its
// changes at once (ICueDataOwner); copies of it (CreateEmpty) are plain
// TCueData lists that belong to no item.
#pragma once

#include <atomic>
#include <string>

#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "interfaces/CueData.h"

namespace tessaron {

class TBaseCueDataItem : public TPersistentListItem, public virtual ICueDataItem {
  TESSARON_PERSISTENT_FIELDS(TBaseCueDataItem, TPersistentListItem,
                             PersistentField(&TBaseCueDataItem::fPosition, PersistentTimeValueAttribute("Position", 0),
                                             PersistentXMLAttributeAttribute));
  TESSARON_XML_NODE_NAME("CueDataItem");

 public:
  explicit TBaseCueDataItem(const TRef<IInstanceData>& iInstance, TTimeValue iPosition = 0)
      : TPersistentListItem(iInstance), fPosition(iPosition) {}

  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);

  std::string GetDescription() override;
  TTimeValue GetPosition() override;
  void SetPosition(TTimeValue iValue) override;
  // Under the read lock: DoGetParameters.
  std::string GetParameters() override;

 protected:
  // The parameter text of the class (base: empty), under the read lock.
  virtual std::string DoGetParameters() { return {}; }
  bool UseCompat3xDurations() const override;
  // Inside one update: stores iValue and marks every change bit when it differs.
  void SetText(std::string& ioField, const std::string& iValue);
  std::string GetText(const std::string& iField);

 private:
  TTimeValue fPosition;
};

class TTrackCueDataItem : public TBaseCueDataItem, public virtual ITrackCueDataItem {
  TESSARON_PERSISTENT_FIELDS(TTrackCueDataItem, TBaseCueDataItem,
                             PersistentField(&TTrackCueDataItem::fTitle, PersistentStringAttribute("Title", "")),
                             PersistentField(&TTrackCueDataItem::fArtist, PersistentStringAttribute("Artist", "")),
                             PersistentField(&TTrackCueDataItem::fFilename, PersistentStringAttribute("Filename", "")),
                             PersistentField(&TTrackCueDataItem::fDatabaseID,
                                             PersistentStringAttribute("DatabaseID", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TTrackCueDataItem, .ID = "Track", .Description = "Track Marker");
  using TBaseCueDataItem::TBaseCueDataItem;

  std::string GetTitle() override { return GetText(fTitle); }
  void SetTitle(const std::string& iValue) override { SetText(fTitle, iValue); }
  std::string GetArtist() override { return GetText(fArtist); }
  void SetArtist(const std::string& iValue) override { SetText(fArtist, iValue); }
  std::string GetFilename() override { return GetText(fFilename); }
  void SetFilename(const std::string& iValue) override { SetText(fFilename, iValue); }
  std::string GetDatabaseID() override { return GetText(fDatabaseID); }
  void SetDatabaseID(const std::string& iValue) override { SetText(fDatabaseID, iValue); }

 protected:
  // Artist and title joined by " - ", or either alone.
  std::string DoGetParameters() override;

 private:
  std::string fTitle;
  std::string fArtist;
  std::string fFilename;
  std::string fDatabaseID;
};

class TCueData : public TPersistentList, public virtual ICueData {
  TESSARON_PERSISTENT_LIST_GUIDS(ICueData, ICueDataItem)
  TESSARON_XML_NODE_NAME("CueData");

 public:
  explicit TCueData(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance) {}

  TRef<ICueDataItem> GetItem(int32_t iIndex) override;
  void LoadFromCueSheet(const std::string& iFilename) override;

 protected:
  // Entries of class "Marker" (the older form of the fixed cue positions) and
  // of classes nobody registered are skipped.
  TRef<IPersistentListItem> CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) override;
};

// The item side of an embedded cue data list.
class ICueDataOwner {
 public:
  // The cue data changed (called inside the list's update, under the shared lock).
  virtual void CueDataChange() = 0;

 protected:
  ~ICueDataOwner() = default;
};

class TEmbeddedCueData : public TCueData {
 public:
  explicit TEmbeddedCueData(const TRef<IInstanceData>& iInstance, ICueDataOwner* iOwner = nullptr)
      : TCueData(iInstance), fOwner(iOwner) {}

  // A plain list: copies belong to no item.
  TRef<IBaseList> CreateEmpty() override;
  // The owner is going: from now on the list reports to nobody.
  void ReleaseOwner();

 protected:
  // An entry's change is queued as usual and also changes the list itself.
  void QueueItemChange(uint32_t iDetails, TObjectID iID) override;
  // After the list's own message, the owner learns of the change.
  void PostChangeMessage() override;

 private:
  std::atomic<ICueDataOwner*> fOwner;
};

}  // namespace tessaron
