/*
 * Implements the base behaviour of a playlist item: locked properties, parts made on demand,
 * checks, and the stored forms in XML, in storage objects and in a metadata file beside or apart
 * from the audio. Setters and part callbacks add bits to fChanged inside an update, and the
 * outermost end of that update reports them. Icon data calls back through a plain owner pointer
 * and the envelope reports through the message queue, so both links are cut before the item goes.
 * Colour, fixed time and icon are handled by hand in the save, load and assign methods, which have
 * to stay in step.
 */
#include "model/PlaylistItem.h"

#include <cstdio>
#include <filesystem>

#include "framework/FileHelpers.h"
#include "framework/MessageQueue.h"
#include "framework/SXMLDocument.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/Envelope.h"
#include "model/ModelHelpers.h"
#include "model/Playlist.h"
#include "model/SidecarFiles.h"

namespace tessaron {

namespace {

// A time of day: "hh:nn[:ss[.zzz]]" with an optional AM/PM; false for other text.
bool ParseTimeOfDay(const std::string& iText, TDateTime& oValue) {
  // Works on a trimmed copy, takes off an AM/PM suffix, then reads two or three numbers.
  // "2:05:07.25 PM" gives the parts 2, 5 and 7 with 250 ms, and the hour becomes 14.
  std::string text = iText;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text.erase(0, start);
  // -1 means no suffix, 0 AM and 1 PM; the hour is held to 1 to 12 only when a suffix was found.
  int pm = -1;
  if (text.size() > 2) {
    std::string suffix = UpperCase(text.substr(text.size() - 2));
    if (suffix == "AM" || suffix == "PM") {
      pm = suffix == "PM";
      text.erase(text.size() - 2);
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
  }
  int parts[3] = {0, 0, 0};
  int ms = 0;
  int count = 0;
  size_t i = 0;
  while (count < 3) {
    if (i >= text.size() || !(text[i] >= '0' && text[i] <= '9')) return false;
    // At most three digits go into one number, which keeps the value small; a fourth digit is then
    // met where a separator is expected, and the text is refused.
    int value = 0, digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) value = value * 10 + (text[i++] - '0'), ++digits;
    parts[count++] = value;
    if (i == text.size()) break;
    // Only after the third number does a dot begin a fraction. Earlier it separates like a colon,
    // so "14.30" is half past two in the afternoon.
    if (count == 3 && text[i] == '.') {
      ++i;
      // The first digit counts hundreds of milliseconds, so ".5" is 500 and ".25" is 250. From the
      // fourth digit on the scale is 0 and the digits are read but add nothing.
      int scale = 100;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ms += (text[i++] - '0') * scale;
        scale /= 10;
      }
      break;
    }
    if (text[i] != ':' && text[i] != '.') return false;
    ++i;
  }
  // A single number such as "14" is no time of day, and neither is text with something left over.
  if (i != text.size() || count < 2) return false;
  int hour = parts[0];
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return false;
    // The remainder turns 12 into 0 first, so 12 AM becomes 0 and 12 PM becomes 12.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(hour, parts[1], parts[2], ms, oValue);
}

std::string Hex2(int iValue) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", iValue & 0xFF);
  return buf;
}

}  // namespace

// ---- colours, action lists ----

std::string ItemColorToText(TColor iColor) {
  // The lowest byte of the colour is written first: 0x332211 becomes "#112233". ItemColorFromText
  // reads the bytes back in the same order.
  return "#" + Hex2(iColor & 0xFF) + Hex2((iColor >> 8) & 0xFF) + Hex2((iColor >> 16) & 0xFF);
}

bool ItemColorFromText(const std::string& iText, TColor& oColor) {
  // Characters after the seventh are ignored. oColor is written only when all six digits are
  // valid, so a caller's value survives a refusal.
  if (iText.size() < 7 || iText[0] != '#') return false;
  int bytes[3];
  for (int k = 0; k < 3; ++k) {
    int hi = HexDigit(iText[size_t(1 + 2 * k)]), lo = HexDigit(iText[size_t(2 + 2 * k)]);
    if (hi < 0 || lo < 0) return false;
    bytes[k] = hi * 16 + lo;
  }
  oColor = TColor(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16));
  return true;
}

TRef<IActionList> CreateItemActionList(const TRef<IInstanceData>& iInstance) {
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (!factory) return {};
  // The first class that the factory lists for IActionList is used. The result is nil without a
  // factory or such a class, so callers of StartActions and StopActions can get nil.
  for (const TRef<IFactoryClass>& c : factory->GetClasses(IActionList::IID))
    if (c) return Supports<IActionList>(c->CreateInstance(iInstance));
  return {};
}

// ---- icon data ----

void TPlaylistItemIconData::ReleaseOwner() {
  // Once this returns, PostChangeMessage finds no owner. Both BeforeDestruction and the destructor
  // call it; the second call only stores nullptr again.
  IMutex* lock = Lock();
  TWriteScope write(*lock);
  fOwner.store(nullptr, std::memory_order_release);
}

void TPlaylistItemIconData::PostChangeMessage() {
  TInlineData::PostChangeMessage();
  // An update that changed nothing does not reach the item, so it causes no ITEM_CHANGE_ICON.
  if (fChanged == 0) return;
  if (TPlaylistItem* owner = fOwner.load(std::memory_order_acquire)) owner->IconDataChange();
}

// ---- attributes ----

void TPlaylistItem::AttributesBeginUpdate() {
  BeginUpdate();
  // The text from before the update is kept so that AttributesEndUpdate can compare: an update
  // that ends with the same text, for example after adding and removing a line, sets no change
  // bit.
  fAttributesBefore = std::make_unique<std::string>(fAttributes.Text());
}

void TPlaylistItem::AttributesEndUpdate() {
  // The bit has to be set before EndUpdate, which may close the outermost update and report what
  // fChanged holds by then.
  if (!fAttributesBefore || fAttributes.Text() != *fAttributesBefore) fChanged |= ITEM_CHANGE_PROPERTIES;
  fAttributesBefore.reset();
  EndUpdate();
}

// ---- construction ----

TPlaylistItem::TPlaylistItem(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) {
  fChangeMessage = "PLAYLISTITEM_CHANGE";
  // Both callbacks capture this, which is why the destructor takes them off again.
  fAttributes.SetOnBeginUpdate([this](TStringListEx&) { AttributesBeginUpdate(); });
  fAttributes.SetOnEndUpdate([this](TStringListEx&) { AttributesEndUpdate(); });
  // This adapter belongs to the item itself and gets no owner reference; a counted one would make
  // the item keep itself alive.
  fAttributesAdapter = TRef<IStrings>(new TBatchedStringsAdapter(fAttributes, GetLock(), {}));
  // The envelope, the icon data, the action lists and the queue are made when
  // first used: most items of a long list never need them.
  SetLazyMessageQueue();
}

// Returns the part in ioField, making it on first use. When two threads make it at once, the later
// one drops its own object and returns the stored one. oMade is set only for the thread whose
// object was stored, so work that must follow the making happens once. If iMake gives nil the
// field stays empty and the next call tries again.
template <class T, class F>
TRef<T> TPlaylistItem::LazyPart(TRef<T>& ioField, F&& iMake, bool* oMade) {
  {
    TWriteScope<IMutex> lock(Lock());
    if (ioField) return ioField;
  }
  // Made without the item's lock (an action list comes from the factory);
  // the first one stored wins.
  TRef<T> made = iMake();
  TWriteScope<IMutex> lock(Lock());
  if (!ioField) {
    ioField = made;
    if (oMade) *oMade = true;
  }
  return ioField;
}

TRef<IEnvelope> TPlaylistItem::VolumeEnvelope() {
  // Only the call whose envelope was stored starts observing; without the flag each call would
  // register the envelope again.
  bool made = false;
  TRef<IEnvelope> envelope =
      LazyPart(fVolumeEnvelope, [&] { return TRef<IEnvelope>(CreateObject<TEnvelope>(fInstance, 0.0f, 0.0f)); }, &made);
  // The item reports the envelope's changes as its own.
  if (made && envelope)
    if (TMessageQueue* queue = EnsureMessageQueue()) queue->BeginObserve(Supports<IObservable>(envelope));
  return envelope;
}

TRef<IActionList> TPlaylistItem::StartActions() {
  return LazyPart(fStartActions, [&] { return CreateItemActionList(fInstance); });
}

TRef<IActionList> TPlaylistItem::StopActions() {
  return LazyPart(fStopActions, [&] { return CreateItemActionList(fInstance); });
}

TRef<TPlaylistItemIconData> TPlaylistItem::IconData() {
  // The icon data shares the item's lock and gets the item as a plain pointer, which ReleaseOwner
  // clears before the item is gone.
  return LazyPart(fIconData,
                  [&] { return CreateObjectWithSharedLock<TPlaylistItemIconData>(GetLock(), fInstance, this); });
}

TRef<ISerializable> TPlaylistItem::CreateNestedObject(const TFieldInfo& iField) {
  // The nested parts come from the same getters that other callers use, so an envelope made during
  // a load is observed like any other and no second object is made beside an existing one.
  const std::string& key = iField.Attribute.Key;
  if (key == "VolumeEnvelope") return Supports<ISerializable>(VolumeEnvelope());
  if (key == "StartActions") return Supports<ISerializable>(StartActions());
  if (key == "StopActions") return Supports<ISerializable>(StopActions());
  return TPersistentListItem::CreateNestedObject(iField);
}

TPlaylistItem::~TPlaylistItem() {
  // fAttributes is destroyed after this body, so its callbacks are removed here, before they could
  // run on an item that is half gone.
  if (fIconData) fIconData->ReleaseOwner();
  fAttributes.SetOnBeginUpdate(nullptr);
  fAttributes.SetOnEndUpdate(nullptr);
}

std::string TPlaylistItem::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("Playlist item type");
}

void TPlaylistItem::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TPlaylistItem::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  // The description of the concrete class is known only now; a subclass's
  // constructor may have set a title of its own.
  if (fTitle.empty()) fTitle = GetClass().GetClassDescription();
}

void TPlaylistItem::BeforeDestruction() {
  // GetMessageQueue is asked rather than EnsureMessageQueue, so an item that never needed a queue
  // does not get one just to be destroyed.
  if (TMessageQueue* queue = GetMessageQueue())
    if (fVolumeEnvelope) queue->EndObserve(Supports<IObservable>(fVolumeEnvelope));
  if (fIconData) fIconData->ReleaseOwner();
  TPersistentListItem::BeforeDestruction();
}

void TPlaylistItem::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TPersistentListItem::HandleMessage(iMessage);
  // The sender's ID is compared so that only this item's own envelope sets the bit, not another
  // object sending the same message type.
  if (iMessage->GetMessageType() == "ENVELOPE_CHANGE" && fVolumeEnvelope &&
      iMessage->GetSender() == fVolumeEnvelope->GetObjectID())
    fChanged |= ITEM_CHANGE_ENVELOPE;
}

void TPlaylistItem::IconDataChange() {
  // An item being deleted starts no new update for a late change of its icon data.
  if (IsDeleting()) return;
  LockedUpdate(*this, [&] { fChanged |= ITEM_CHANGE_ICON; });
}

bool TPlaylistItem::UseCompat3xDurations() const { return UseCompat3x(fInstance); }

// ---- fields ----

std::string TPlaylistItem::GetTitle() { return GetLocked(fTitle); }
// The setters hand SetLocked the new value together with the change bit that tells observers which
// group of values moved; a new setter has to choose its bit with them in mind.
void TPlaylistItem::SetTitle(const std::string& iValue) { SetLocked(fTitle, iValue, ITEM_CHANGE_PROPERTIES); }
std::string TPlaylistItem::GetArtist() { return GetLocked(fArtist); }
void TPlaylistItem::SetArtist(const std::string& iValue) { SetLocked(fArtist, iValue, ITEM_CHANGE_PROPERTIES); }
std::string TPlaylistItem::GetComment() { return GetLocked(fComment); }
void TPlaylistItem::SetComment(const std::string& iValue) { SetLocked(fComment, iValue, ITEM_CHANGE_COMMENT); }
TPlaylistItemType TPlaylistItem::GetItemType() { return GetLocked(fItemType); }
void TPlaylistItem::SetItemType(TPlaylistItemType iValue) { SetLocked(fItemType, iValue, ITEM_CHANGE_PROPERTIES); }
TTimeValue TPlaylistItem::GetDuration() { return GetLocked(fDuration); }
void TPlaylistItem::SetDuration(TTimeValue iValue) { SetLocked(fDuration, iValue, ITEM_CHANGE_DURATION); }
std::string TPlaylistItem::GetEndType() { return GetLocked(fEndType); }
void TPlaylistItem::SetEndType(const std::string& iValue) { SetLocked(fEndType, iValue, ITEM_CHANGE_PROPERTIES); }
TColor TPlaylistItem::GetColor() { return GetLocked(fColor); }
void TPlaylistItem::SetColor(TColor iValue) { SetLocked(fColor, iValue, ITEM_CHANGE_COLOR); }
bool TPlaylistItem::GetColored() { return GetLocked(fColored); }
void TPlaylistItem::SetColored(bool iValue) { SetLocked(fColored, iValue, ITEM_CHANGE_COLOR); }
std::string TPlaylistItem::GetDatabase() { return GetLocked(fDatabase); }
void TPlaylistItem::SetDatabase(const std::string& iValue) { SetLocked(fDatabase, iValue, ITEM_CHANGE_PROPERTIES); }
std::string TPlaylistItem::GetDatabaseID() { return GetLocked(fDatabaseID); }
void TPlaylistItem::SetDatabaseID(const std::string& iValue) {
  SetLocked(fDatabaseID, iValue, ITEM_CHANGE_PROPERTIES);
}
std::string TPlaylistItem::GetExternalID() { return GetLocked(fExternalID); }
void TPlaylistItem::SetExternalID(const std::string& iValue) {
  SetLocked(fExternalID, iValue, ITEM_CHANGE_PROPERTIES);
}
TPlaylistItemOptions TPlaylistItem::GetOptions() { return GetLocked(fOptions); }
void TPlaylistItem::SetOptions(TPlaylistItemOptions iValue) { SetLocked(fOptions, iValue, ITEM_CHANGE_PROPERTIES); }
bool TPlaylistItem::GetCustomized() { return GetLocked(fCustomized); }
void TPlaylistItem::SetCustomized(bool iValue) { SetLocked(fCustomized, iValue, ITEM_CHANGE_CUSTOMIZED); }
TTiming TPlaylistItem::GetTiming() { return GetLocked(fTiming); }
void TPlaylistItem::SetTiming(TTiming iValue) { SetLocked(fTiming, iValue, ITEM_CHANGE_PROPERTIES); }
TDateTime TPlaylistItem::GetFixTime() { return GetLocked(fFixTime); }
// The fixed time and its frame report ITEM_CHANGE_ALL, while SetTiming reports
// ITEM_CHANGE_PROPERTIES.
void TPlaylistItem::SetFixTime(TDateTime iValue) { SetLocked(fFixTime, iValue, ITEM_CHANGE_ALL); }
int32_t TPlaylistItem::GetFixTimeFrame() { return GetLocked(fFixTimeFrame); }
void TPlaylistItem::SetFixTimeFrame(int32_t iValue) { SetLocked(fFixTimeFrame, iValue, ITEM_CHANGE_ALL); }
std::string TPlaylistItem::GetIconFilename() { return GetLocked(fIconFilename); }
void TPlaylistItem::SetIconFilename(const std::string& iValue) {
  SetLocked(fIconFilename, iValue, ITEM_CHANGE_ICON);
}
TRef<IInlineData> TPlaylistItem::GetIconData() { return TRef<IInlineData>(IconData()); }

TRef<IStrings> TPlaylistItem::GetAttributes() {
  // Each call makes a new adapter that holds a reference to the item, because the adapter works on
  // the item's own list and lock and may be kept longer than the caller's reference to the item.
  return LockedRead(*this, [&] {
    return TRef<IStrings>(new TBatchedStringsAdapter(fAttributes, GetLock(), TRef<IInterface>(static_cast<IPlaylistItem*>(this))));
  });
}

int32_t TPlaylistItem::GetTimeout() {
  // The text is copied under the lock and converted outside it. A missing or non-numeric
  // "$TIMEOUT" gives 10.
  const std::string text = LockedRead(*this, [&] { return fAttributes.Value("$TIMEOUT"); });
  return StrToIntOrDefault(text, 10);
}

std::string TPlaylistItem::GetSummary() { return GetObjectClassDescription() + " (" + GetTitle() + ")"; }

bool TPlaylistItem::IsFile() { return bool(AsFile()); }

TRef<IFilePlaylistItem> TPlaylistItem::AsFile() { return Supports<IFilePlaylistItem>(static_cast<IPlaylistItem*>(this)); }

bool TPlaylistItem::ContainsItem(const TRef<IPlaylistItem>& iItem) {
  // Keeps the references taken during the walk until it is over. The answer is also true when
  // iItem is this item itself.
  std::vector<TRef<IInterface>> held;
  return TPlaylist::ItemHolds(this, iItem.get(), held);
}

// ---- what only playable and cueable items answer ----

namespace {
// These defaults stand until a subclass overrides them. As they never return, the functions below
// that have a result need no return statement.
[[noreturn]] void NotPlayable() { throw Exception("Item is not playable"); }
[[noreturn]] void NotCueable() { throw Exception("Item is not cueable"); }
}  // namespace

TTimeValue TPlaylistItem::GetFadeDuration() { NotPlayable(); }
void TPlaylistItem::SetFadeDuration(TTimeValue) { NotPlayable(); }
float TPlaylistItem::GetAmplification() { NotPlayable(); }
void TPlaylistItem::SetAmplification(float) { NotPlayable(); }
TRef<IAudioSource> TPlaylistItem::BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) {
  NotPlayable();
}
TTimeValue TPlaylistItem::GetCuePosition(TCuePositionType) { NotCueable(); }
void TPlaylistItem::SetCuePosition(TCuePositionType, TTimeValue) { NotCueable(); }
TRef<ICueData> TPlaylistItem::GetCueData() { NotCueable(); }
float TPlaylistItem::GetPitch() { NotCueable(); }
void TPlaylistItem::SetPitch(float) { NotCueable(); }
float TPlaylistItem::GetTempo() { NotCueable(); }
void TPlaylistItem::SetTempo(float) { NotCueable(); }
void TPlaylistItem::SetVolumeEnvelope(const TRef<IEnvelope>&) { NotCueable(); }
TTimeValue TPlaylistItem::GetFadeEnd() { NotCueable(); }
void TPlaylistItem::AutoSearchPosition(TCuePositionType) { throw Exception("Item does not support auto cue"); }

// ---- checks ----

std::string TPlaylistItem::GetFilteredXML(uint32_t iFilter) {
  return LockedRead(*this, [&] {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    document->SetDocumentElement(SaveAsXML(document, iFilter));
    return document->GetXML(false);
  });
}

std::string TPlaylistItem::ErrorCheck() {
  // The options are read under the lock; the check itself runs without it,
  // so that a slow file or stream never blocks the item's other users.
  const TPlaylistItemOptions options = GetOptions();
  // Ignore is tested first and so wins when both options are set. An empty result means that no
  // error was found.
  if (options.Contains(pioErrorCheckIgnore)) return {};
  if (options.Contains(pioErrorCheckError)) return Translate("Item marked as erroneous in options");
  std::string text;
  DoErrorCheck(text);
  return text;
}

void TPlaylistItem::DoErrorCheck(std::string& ioText) {
  // The check consists of building the audio source: an Exception thrown on the way becomes the
  // error text. A source that opens also brings the stored duration up to date.
  if (!IsPlayable()) return;
  try {
    TRef<IPlaybackDevice> device;
    TRef<IPlaybackDeviceList> regionDevices;
    // Without the configuration service both device references stay nil and the source is built
    // with them as they are.
    if (TRef<IAudioDeviceConfig> config = Service<IAudioDeviceConfig>()) {
      device = config->GetPlaybackDevice("ErrorCheck");
      regionDevices = config->GetRegionDevices("ErrorCheck");
    }
    TRef<IAudioSource> source = BuildSource(device, regionDevices);
    if (!source || !source->IsCueable()) return;
    const TTimeValue duration = source->GetDuration();
    source = nullptr;  // closed before the item is locked
    LockedUpdate(*this, [&] {
      // Option and duration are read inside the update, since either may have changed while the
      // source was being opened without the lock.
      if (fOptions.Contains(pioDontUpdateDuration) || GetDuration() == duration) return;
      SetDuration(duration);
      fChanged |= ITEM_CHANGE_ALL;
    });
  } catch (const Exception& e) {
    ioText = e.Message();
  }
}

TRef<IStrings> TPlaylistItem::ConsistencyCheck() {
  // Unlike ErrorCheck, this holds the item's lock while DoConsistencyCheck runs, so an override
  // should not do slow work there.
  return LockedRead(*this, [&] {
    TRef<IStrings> list(new TStringsAdapter());
    DoConsistencyCheck(list);
    return list;
  });
}

// ---- stored forms ----

void TPlaylistItem::SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) {
  TPersistentListItem::SaveFieldsToXML(iNode, iFilter);
  if (!(iFilter & ITEM_FILTER_COLOR) && fColored) iNode->AddChild("Color", ItemColorToText(fColor));
  if (!(iFilter & ITEM_FILTER_ICON) && fIconData && fIconData->HasData())
    iNode->AddChild("IconData", fIconData->GetBase64String());
  // The time is written only for hard and soft timing. LoadFieldsFromXML relies on this: it takes
  // a FixTime element on a timNormal item as a sign of hard timing.
  if (!(iFilter & ITEM_FILTER_TIMING) && (fTiming == timHard || fTiming == timSoft))
    iNode->AddChild("FixTime", FormatISOTime(false, fFixTime));
}

void TPlaylistItem::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  // A load is complete even when the XML lacks elements.
  fColored = false;
  // The clearing has to come before the inherited load, which would otherwise have its freshly
  // read values wiped. Envelope and icon data are cleared only where they exist, so a load does
  // not create them needlessly.
  TUpdateScope update(fAttributes);
  fAttributes.Clear();
  update.End();
  fOptions = {};
  if (fVolumeEnvelope) fVolumeEnvelope->Clear();
  fIconFilename.clear();
  if (fIconData) fIconData->Clear();

  TPersistentListItem::LoadFieldsFromXML(iNode);

  // The older forms, in document order.
  bool firstArtist = true;
  TRef<ISXMLNodeList> children = iNode->GetChildNodes();
  const int32_t count = children->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    if (name == "Artist") {
      // One element per artist: the first was read with the fields.
      if (!firstArtist) fArtist += ", " + child->GetNodeText();
      firstArtist = false;
    } else if (name == "Color") {
      const std::string text = child->GetNodeText();
      TColor color;
      // Text of another shape leaves the item uncoloured and the load goes on.
      if (text != "0" && ItemColorFromText(text, color)) {
        fColor = color;
        fColored = true;
      }
    } else if (name == "IconData") {
      IconData()->SetBase64String(child->GetNodeText());
    } else if (name == "Options") {
      TRef<ISXMLNodeList> options = child->GetChildNodes();
      for (int32_t k = 0; k < options->GetCount(); ++k) {
        const std::string option = options->GetItem(k)->GetNodeName();
        // Option and FixTime elements may come in either order: SoftFixedTime replaces the timHard
        // that an earlier FixTime set, and a later FixTime leaves timSoft alone.
        if (option == "NoBacktiming")
          fTiming = timExcluded;
        else if (option == "SoftFixedTime")
          fTiming = timSoft;
      }
    } else if (name == "FixTime") {
      TDateTime time = 0;
      // Text that is no time of day gives 0, not the time the item had before the load.
      if (!ParseTimeOfDay(child->GetNodeText(), time)) time = 0;
      fFixTime = time;
      if (fTiming == timNormal) fTiming = timHard;
    } else if (name == "UserData") {
      fAttributes.LoadFromXML(child);
    } else if (name == "Picture") {
      std::string filename, extension, data;
      // The parts are collected first and judged after the loop, so their order does not matter. A
      // file name that is not empty wins over embedded data, and data counts only together with an
      // extension.
      bool haveFilename = false, haveExtension = false, haveData = false;
      TRef<ISXMLNodeList> parts = child->GetChildNodes();
      for (int32_t k = 0; k < parts->GetCount(); ++k) {
        TRef<ISXMLNode> part = parts->GetItem(k);
        const std::string partName = part->GetNodeName();
        if (partName == "Filename") {
          filename = part->GetNodeText();
          haveFilename = true;
        } else if (partName == "Extension") {
          extension = part->GetNodeText();
          // Extensions are accepted with or without the dot: ".png" and "png" both lead to
          // "unknown.png".
          if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
          haveExtension = true;
        } else if (partName == "Data") {
          data = part->GetNodeText();
          haveData = true;
        }
      }
      if (haveFilename && !filename.empty()) {
        fIconFilename = filename;
      } else if (haveData && haveExtension) {
        IconData()->SetBase64String(data);
        fIconFilename = "unknown." + extension;
      }
    }
  }
}

TRef<IPersistentObject> TPlaylistItem::SaveFieldsToStorage(uint32_t iFilter) {
  TRef<IPersistentObject> node = TPersistentListItem::SaveFieldsToStorage(iFilter);
  if (!(iFilter & ITEM_FILTER_COLOR) && fColored) node->SetString("Color", ItemColorToText(fColor));
  if (!(iFilter & ITEM_FILTER_ICON) && fIconData && fIconData->HasData())
    node->SetString("IconData", fIconData->GetBase64String());
  if (!(iFilter & ITEM_FILTER_TIMING) && (fTiming == timHard || fTiming == timSoft)) {
    node->SetString("FixTime", FormatISOTime(false, fFixTime));
    // The frame is written only for soft timing and only when positive.
    if (fTiming == timSoft && fFixTimeFrame > 0) node->SetNumber("FixTimeFrame", fFixTimeFrame);
  }
  return node;
}

void TPlaylistItem::LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) {
  TPersistentListItem::LoadFieldsFromStorage(iNode);
  const std::string iconData = iNode->FindString("IconData", "");
  // An item without icon data is spared the object when the storage has none. An existing object
  // is set even then, so that it does not simply keep its earlier picture.
  if (!iconData.empty() || fIconData) IconData()->SetBase64String(iconData);
  TDateTime time = 0;
  // A missing or unreadable time becomes 0. fTiming is not derived from it here, unlike in the XML
  // load.
  if (!ParseTimeOfDay(iNode->FindString("FixTime", ""), time)) time = 0;
  fFixTime = time;
  const std::string color = iNode->FindString("Color", "");
  if (color.empty()) {
    fColored = false;
  } else {
    fColor = HTMLToColor(color, fColor);
    fColored = true;
  }
}

void TPlaylistItem::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TPersistentListItem::AssignData(iSource, iCopy);
  if (!iSource) return;
  // A source that is not a TPlaylistItem has passed through the inherited assignment only; the
  // members below then keep their values.
  auto* source = dynamic_cast<TPlaylistItem*>(iSource->GetImplementor());
  if (!source || source == this) return;
  fColored = source->fColored;
  fColor = source->fColor;
  fFixTime = source->fFixTime;
  // The content is assigned to this item's own icon data, so the two items do not share one
  // object. When the source has none, an existing picture is cleared.
  if (source->fIconData)
    IconData()->Assign(TRef<IInlineData>(source->fIconData));
  else if (fIconData)
    fIconData->Clear();
}

// ---- metadata sidecar ----

std::string GetQMDFilenameForWriting(const TRef<IInstanceData>& iInstance, const std::string& iAudioFilename) {
  std::string folder = iInstance ? iInstance->GetQMDFolder() : std::string();
  // Without a metadata folder "audio/song.wav" gives "audio/song.wav.qmd"; with the folder "meta"
  // it gives "meta/song.wav.qmd".
  if (folder.empty()) return iAudioFilename + ".qmd";
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + ExtractFileName(iAudioFilename) + ".qmd";
}

std::string GetQMDFilenameForReading(const TRef<IInstanceData>& iInstance, const std::string& iAudioFilename) {
  std::string folder = iInstance ? iInstance->GetQMDFolder() : std::string();
  if (!folder.empty()) {
    std::string inFolder = GetQMDFilenameForWriting(iInstance, iAudioFilename);
    // A file in the metadata folder has precedence, with the one beside the audio file as the
    // fallback. The fallback name is returned without a test, so the caller has to check that it
    // exists.
    if (SidecarFileExists(inFolder)) return inFolder;
  }
  return iAudioFilename + ".qmd";
}

void SaveItemQMD(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                 const std::string& iAudioFilename) {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  document->SetDocumentElement(iItem->SaveAsXML(document, ITEM_FILTER_QMD));
  document->SaveToFile(GetQMDFilenameForWriting(iInstance, iAudioFilename), true);
}

bool LoadItemQMD(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                 const std::string& iAudioFilename) {
  const std::string filename = GetQMDFilenameForReading(iInstance, iAudioFilename);
  // No metadata file is an ordinary case and answers false with the item untouched, while a
  // document without a root element raises an error.
  if (!SidecarFileExists(filename)) return false;
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(filename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  if (!root) throw EXMLDocError("The metadata file " + filename + " holds no item");
  TSerializableObject* implementor = iItem->GetImplementor();
  // Not every item class has a "Filename" field, so the field is read and restored only where the
  // class declares it.
  const bool hasFilename = implementor && implementor->GetPersistentFieldList().Find("Filename");
  LockedUpdate(*iItem, [&] {
    // The item keeps its own file name, since loading the document would replace it with whatever
    // the metadata file holds. Loading and restoring form one update, so observers are not told of
    // the name in between.
    const TVariant ownFilename = hasFilename ? iItem->GetField("Filename") : TVariant();
    iItem->LoadFromXML(root);
    if (hasFilename) iItem->SetField("Filename", ownFilename);
  });
  return true;
}

}  // namespace tessaron
