// TPlaylistItem: the base class of every playlist entry, with its XML form
// (and the readers of its older forms), its key/value form, its metadata
// sidecar (".qmd") and its error check.
//
// An item keeps its own lock for its whole life, also when it sits in lists
// (one item may be an entry of several lists); its attribute adapter, icon
// data and cue data share that lock.  The volume envelope has its own lock
// and reports through "ENVELOPE_CHANGE" on the item's queue.
//
// Element "PlaylistItem" with the class ID as "Class"; the class itself has
// no class ID and is never made directly.
#pragma once

#include <memory>
#include <atomic>
#include <string>
#include <vector>

#include "framework/PersistentListItem.h"
#include "framework/StringsAdapter.h"
#include "framework/UpdateScope.h"
#include "interfaces/PlaylistItem.h"
#include "model/InlineData.h"
#include "model/UserDataStringList.h"

namespace tessaron {

class TPlaylistItem;

// The icon picture of an item: inline data on the item's lock that tells the
// item of its changes.
class TPlaylistItemIconData : public TInlineData {
 public:
  explicit TPlaylistItemIconData(const TRef<IInstanceData>& iInstance, TPlaylistItem* iOwner = nullptr)
      : TInlineData(iInstance), fOwner(iOwner) {}
  // The owner is going: waits for a change being reported to it, then
  // reports to nobody.
  void ReleaseOwner();

 protected:
  void PostChangeMessage() override;

 private:
  std::atomic<TPlaylistItem*> fOwner;
};

class TPlaylistItem : public TPersistentListItem, public virtual IPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(
      TPlaylistItem, TPersistentListItem,
      PersistentField(&TPlaylistItem::fTitle, PersistentStringAttribute("Title", "", ITEM_FILTER_TITLE)),
      PersistentField(&TPlaylistItem::fArtist, PersistentStringAttribute("Artist", "", ITEM_FILTER_ARTIST)),
      PersistentField(&TPlaylistItem::fItemType, PersistentEnumAttribute("Type", "Unknown", ITEM_FILTER_TYPE)),
      PersistentField(&TPlaylistItem::fDuration,
                      NonNegativeAttribute(PersistentTimeValueAttribute("Duration", 0, ITEM_FILTER_DURATION))),
      PersistentField(&TPlaylistItem::fEndType, PersistentStringAttribute("EndType", "", ITEM_FILTER_ENDTYPE)),
      PersistentField(&TPlaylistItem::fComment, PersistentStringAttribute("Comment", "", ITEM_FILTER_COMMENT)),
      PersistentField(&TPlaylistItem::fDatabase, PersistentStringAttribute("Database", "", ITEM_FILTER_DATABASE)),
      PersistentField(&TPlaylistItem::fDatabaseID, PersistentStringAttribute("DatabaseID", "", ITEM_FILTER_DATABASE)),
      PersistentField(&TPlaylistItem::fExternalID,
                      PersistentStringAttribute("ExternalID", "", ITEM_FILTER_EXTERNALID)),
      PersistentField(&TPlaylistItem::fTiming, PersistentEnumAttribute("Timing", "Normal", ITEM_FILTER_TIMING)),
      PersistentField(&TPlaylistItem::fIconFilename, PersistentStringAttribute("IconFilename", "", ITEM_FILTER_ICON)),
      PersistentField(&TPlaylistItem::fAttributesAdapter,
                      PersistentStringsMapAttribute("Attributes", "Item", "Name", "Value", false,
                                                    ITEM_FILTER_ATTRIBUTES)),
      PersistentField(&TPlaylistItem::fVolumeEnvelope,
                      PersistentSerializableAttribute("VolumeEnvelope", 0, PERSISTENT_CHANGE_ALL, true)),
      PersistentField(&TPlaylistItem::fStartActions,
                      PersistentSerializableAttribute("StartActions", 0, PERSISTENT_CHANGE_ALL, true)),
      PersistentField(&TPlaylistItem::fStopActions,
                      PersistentSerializableAttribute("StopActions", 0, PERSISTENT_CHANGE_ALL, true)),
      PersistentField(&TPlaylistItem::fOptions, PersistentEnumSetAttribute("Options", "", "")),
      PersistentField(&TPlaylistItem::fCustomized,
                      PersistentBooleanAttribute("Customized", false, ITEM_FILTER_CUSTOMIZED)),
      PersistentField(&TPlaylistItem::fFixTimeFrame, PersistentIntegerAttribute("FixTimeFrame", 0)));
  TESSARON_XML_NODE_NAME("PlaylistItem");

 public:
  explicit TPlaylistItem(const TRef<IInstanceData>& iInstance);
  ~TPlaylistItem() override;

  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);

  // Items keep their own lock whatever list they enter.
  void SetSharedLock(const TRef<IMutex>& iValue) override {}

  // IPlaylistItem
  std::string GetTitle() override;
  void SetTitle(const std::string& iValue) override;
  std::string GetArtist() override;
  void SetArtist(const std::string& iValue) override;
  std::string GetComment() override;
  void SetComment(const std::string& iValue) override;
  TPlaylistItemType GetItemType() override;
  void SetItemType(TPlaylistItemType iValue) override;
  TTimeValue GetDuration() override;
  void SetDuration(TTimeValue iValue) override;
  TTimeValue GetEffectivePlaybackDuration() override { return GetDuration(); }
  TTimeValue GetEffectivePlaybackEnd() override { return GetDuration(); }
  TTimeValue GetEffectiveDisplayDuration() override { return GetDuration(); }
  TTimeValue GetEffectiveDisplayEnd() override { return GetDuration(); }
  TTimeValue GetHearableDuration() override { return GetDuration(); }
  std::string GetEndType() override;
  void SetEndType(const std::string& iValue) override;
  TColor GetColor() override;
  void SetColor(TColor iValue) override;
  bool GetColored() override;
  void SetColored(bool iValue) override;
  std::string GetDatabase() override;
  void SetDatabase(const std::string& iValue) override;
  std::string GetDatabaseID() override;
  void SetDatabaseID(const std::string& iValue) override;
  std::string GetExternalID() override;
  void SetExternalID(const std::string& iValue) override;
  TRef<IStrings> GetAttributes() override;
  TPlaylistItemCapabilities GetCapabilities() override { return {}; }
  TPlaylistItemOptions GetOptions() override;
  void SetOptions(TPlaylistItemOptions iValue) override;
  bool GetCustomized() override;
  void SetCustomized(bool iValue) override;
  TTiming GetTiming() override;
  void SetTiming(TTiming iValue) override;
  TDateTime GetFixTime() override;
  void SetFixTime(TDateTime iValue) override;
  int32_t GetFixTimeFrame() override;
  void SetFixTimeFrame(int32_t iValue) override;
  std::string GetFilteredXML(uint32_t iFilter) override;
  std::string ErrorCheck() override;
  TRef<IStrings> ConsistencyCheck() override;
  TRef<IEnvelope> GetVolumeEnvelope() override { return VolumeEnvelope(); }
  std::string GetIconFilename() override;
  void SetIconFilename(const std::string& iValue) override;
  TRef<IInlineData> GetIconData() override;
  int32_t GetTimeout() override;
  std::string GetSummary() override;
  bool IsPlayable() override { return GetCapabilities().Contains(picPlayable); }
  bool IsCueable() override { return GetCapabilities().Contains(picCueable); }
  bool IsFile() override;
  TRef<IFilePlaylistItem> AsFile() override;
  TByteSet GetRegions(uint8_t iDefault) override { return {}; }
  TRef<IActionList> GetStartActions() override { return StartActions(); }
  TRef<IActionList> GetStopActions() override { return StopActions(); }
  TTimeValue GetFadeDuration() override;
  void SetFadeDuration(TTimeValue iValue) override;
  float GetAmplification() override;
  void SetAmplification(float iValue) override;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  TTimeValue GetCuePosition(TCuePositionType iType) override;
  void SetCuePosition(TCuePositionType iType, TTimeValue iValue) override;
  TRef<ICueData> GetCueData() override;
  float GetPitch() override;
  void SetPitch(float iValue) override;
  float GetTempo() override;
  void SetTempo(float iValue) override;
  void SetVolumeEnvelope(const TRef<IEnvelope>& iValue) override;
  TTimeValue GetFadeEnd() override;
  void AutoSearchPosition(TCuePositionType iType) override;
  // Walks the content playlists (ContentLists) without any object's lock.
  bool ContainsItem(const TRef<IPlaylistItem>& iItem) override;
  // Appends the content playlists this item holds (containers: one or more;
  // others none).  Read without the item's lock: the nesting check calls it
  // under a lock of its own, beneath which no object's lock is taken.
  virtual void ContentLists(std::vector<TRef<IInterface>>& ioLists) {}

  // The icon data changed (called by the icon data under the shared lock).
  void IconDataChange();

 protected:
  // Adds the item's findings to ioList (under the read lock); base: nothing.
  virtual void DoConsistencyCheck(TRef<IStrings>& ioList) {}
  // Sets ioText to the reason the item cannot play; base: a playable item
  // builds its source for the "ErrorCheck" device node.  Runs WITHOUT the
  // item's lock: overrides take the lock only to read or store fields, never
  // while they open files or streams.
  virtual void DoErrorCheck(std::string& ioText);

  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) override;
  void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) override;
  TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter) override;
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;
  bool UseCompat3xDurations() const override;
  // The envelope and the action lists are made when a load or an assignment
  // brings content for them.
  TRef<ISerializable> CreateNestedObject(const TFieldInfo& iField) override;

  // The parts made when first used (any thread; none is made twice).
  TRef<IEnvelope> VolumeEnvelope();
  TRef<IActionList> StartActions();
  TRef<IActionList> StopActions();
  TRef<TPlaylistItemIconData> IconData();

  // Inside one update: stores iValue and ORs iBits when it differs.
  template <class T>
  void SetLocked(T& ioField, const T& iValue, uint32_t iBits) {
    TUpdateScope update(*this);
    if (!(ioField == iValue)) {
      ioField = iValue;
      fChanged |= iBits;
    }
  }

  // fVolumeEnvelope, fStartActions, fStopActions and fIconData are nil until
  // first used (VolumeEnvelope() and the others make them).
  std::string fTitle;
  std::string fArtist;
  TPlaylistItemType fItemType = pitUnknown;
  TTimeValue fDuration = 0;
  std::string fEndType;
  std::string fComment;
  std::string fDatabase;
  std::string fDatabaseID;
  std::string fExternalID;
  TTiming fTiming = timNormal;
  std::string fIconFilename;
  TRef<IStrings> fAttributesAdapter;
  TRef<IEnvelope> fVolumeEnvelope;
  TRef<IActionList> fStartActions;
  TRef<IActionList> fStopActions;
  TPlaylistItemOptions fOptions;
  bool fCustomized = false;
  TColor fColor = 0;
  bool fColored = false;
  TUserDataStringList fAttributes;
  TDateTime fFixTime = 0;
  int32_t fFixTimeFrame = 0;
  TRef<TPlaylistItemIconData> fIconData;

 private:
  // The part in ioField, made by iMake when nil; oMade: this call made it.
  template <class T, class F>
  TRef<T> LazyPart(TRef<T>& ioField, F&& iMake, bool* oMade = nullptr);

  void AttributesBeginUpdate();
  void AttributesEndUpdate();
  // The text of the attributes when their outermost batch of changes began.
  // The attributes' text while they are being updated (nil otherwise).
  std::unique_ptr<std::string> fAttributesBefore;
};

// "#RRGGBB" of a colour held with red in the low byte.
std::string ItemColorToText(TColor iColor);
// The colour of "#RRGGBB" (characters 2-3 red, 4-5 green, 6-7 blue);
// false for text of another shape.
bool ItemColorFromText(const std::string& iText, TColor& oColor);

// A new action list for an item: made by the first class registered with the
// instance's factory under IActionList; nil when there is none.
TRef<IActionList> CreateItemActionList(const TRef<IInstanceData>& iInstance);

// ---- metadata sidecar (".qmd") ----

// Where the sidecar of iAudioFilename is written: the instance's QMD folder
// followed by the audio file's name and ".qmd" when a folder is set, else
// the audio file's full path followed by ".qmd".
std::string GetQMDFilenameForWriting(const TRef<IInstanceData>& iInstance, const std::string& iAudioFilename);
// Where it is read: the folder form when a folder is set and that file
// exists, else the path form.
std::string GetQMDFilenameForReading(const TRef<IInstanceData>& iInstance, const std::string& iAudioFilename);
// Writes the item without file name and database identity, indented.
void SaveItemQMD(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                 const std::string& iAudioFilename);
// Loads the sidecar into the item inside one update and puts the item's own
// file name (the persistent field "Filename", when the class has one) back;
// false when there is no sidecar.  A sidecar that cannot be read raises.
bool LoadItemQMD(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                 const std::string& iAudioFilename);

}  // namespace tessaron
