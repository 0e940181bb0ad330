/*
 * Keeps pages of playlist items on a grid, stores them in the configuration and plays an item on a
 * free cart. The parts form a tree under one shared lock: a change in a part goes through its
 * PostChangeMessage to the module's ContentChanged, and the module's own PostChangeMessage then
 * tells the observers and saves. Each part has a plain pointer to the module, which DetachOwner
 * clears before the part is dropped or the module goes. A player instead follows a cart's state
 * messages until its copy of the item can start.
 */
#include "playout/LiquidCartwall.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "framework/InstanceObject.h"
#include "framework/MessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateObject.h"
#include "framework/UpdateScope.h"
#include "interfaces/Cartwall.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

constexpr const char* LiquidCategory = "liquidcartwall";

// Plays one playlist item on the first empty cart of the cartwall, starting
// it once the cart has loaded it.  Holds no lock while it calls the cart.
class TLiquidCartwallPlayer : public TInstanceObject, public virtual ILiquidCartwallPlayer {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLiquidCartwallPlayer, .ID = "LiquidCartwallPlayer", .Description = "Liquid cart player");
  TLiquidCartwallPlayer(const TRef<IInstanceData>& iInstance, TRef<IPlaylistItem> iItem)
      : TInstanceObject(iInstance), fItem(std::move(iItem)) {}

  // True means that a free cart was told to open the copy, not that it plays already: the start
  // may come later from HandleMessage. A missing engine or wall ends like a full wall, with the
  // warning and false.
  bool Play() override {
    TRef<IEngine> engine = fInstance ? fInstance->GetEngine() : TRef<IEngine>();
    TRef<ICartWallControl> wall = engine ? engine->GetCartwallControl() : TRef<ICartWallControl>();
    TRef<ICartPlayerControl> cart;
    for (int32_t i = 0; wall && i < wall->GetPlayerCount() && !cart; ++i) {
      TRef<ICartPlayerControl> candidate = wall->GetPlayer(i);
      // State and stack are read in one scope so that they belong together. A cart in state
      // psEmpty whose stack still has entries does not count as free.
      TReadScope read(*candidate);
      if (candidate->GetState() == psEmpty && candidate->GetStack()->GetCount() == 0) cart = candidate;
    }
    const std::string title = fItem ? fItem->GetTitle() : std::string();
    if (!cart || !fItem) {
      Log(lcWarning, FormatMessageText(Translate("No free cart to play %s"), {title}));
      return false;
    }
    // Each play gets a copy of its own, whose address later tells this play's item from any other
    // the cart may hold.
    TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(fItem->Clone());
    TRef<IObservable> observed = Supports<IObservable>(cart);
    {
      std::lock_guard lock(fLock);
      if (fPending) fPending->RemoveObserver(GetMessageHandle());
      fPending = observed;
      fPendingItem = copy.get();
    }
    // Comes after the pending cart is noted and before Open, so that a state message caused by the
    // load is not missed and finds the cart to look at.
    observed->AddObserver(GetMessageHandle());
    {
      TUpdateScope update(*cart);
      cart->Open(copy, {});
    }
    // Covers a load that is already complete when Open returns. If the cart still loads the copy,
    // this call changes nothing and the next state message repeats the check.
    StartWhenLoaded(cart);
    return true;
  }

 protected:
  void CreateMessageQueue() override {
    fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
  }
  void BeforeDestruction() override {
    TRef<IObservable> pending;
    {
      std::lock_guard lock(fLock);
      // Taken out under the lock, while RemoveObserver is called after its release and before the
      // base class's step, as it needs the message handle.
      pending = std::move(fPending);
    }
    if (pending && GetMessageQueue()) pending->RemoveObserver(GetMessageHandle());
    TInstanceObject::BeforeDestruction();
  }
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override {
    if (iMessage->GetMessageType() != "PLAYERCONTROL_STATECHANGE") return;
    TRef<ICartPlayerControl> cart;
    {
      std::lock_guard lock(fLock);
      cart = Supports<ICartPlayerControl>(fPending);
    }
    if (cart) StartWhenLoaded(cart);
  }

 private:
  // Starts the cart once it holds the copy loaded; lets go of it once it
  // started, failed or took another item.
  void StartWhenLoaded(const TRef<ICartPlayerControl>& iCart) {
    TPlayerState state;
    bool same;
    {
      TReadScope read(*iCart);
      state = iCart->GetState();
      std::lock_guard lock(fLock);
      same = iCart->GetItem().get() == fPendingItem;
    }
    // Still loading the copy: stay subscribed and wait for the next message. Every other case goes
    // on to the release below, be it a copy just started, a load that failed or another item in
    // the cart.
    if (state == psLoading && same) return;
    if (state == psLoaded && same) {
      TUpdateScope update(*iCart);
      iCart->ExecutePlayerCommand(pcStart);
    }
    TRef<IObservable> pending;
    {
      std::lock_guard lock(fLock);
      // A newer Play may have put another cart in fPending; a late call for this one must not end
      // that wait.
      if (fPending.get() != Supports<IObservable>(iCart).get()) return;
      pending = std::move(fPending);
      fPendingItem = nullptr;
    }
    pending->RemoveObserver(GetMessageHandle());
  }

  const TRef<IPlaylistItem> fItem;
  std::mutex fLock;
  TRef<IObservable> fPending;
  // Only compared, never dereferenced: it keeps no reference to the copy.
  const void* fPendingItem = nullptr;
};

// One item's place on the grid. The setters store what they are given; the values are brought
// inside the grid as the update ends, and the module then hears of the change.
class TLiquidCartwallItem : public TUpdateObject, public virtual ILiquidCartwallItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLiquidCartwallItem, .ID = "LiquidCartwallItem", .Description = "Liquid cartwall item");
  TLiquidCartwallItem(const TRef<IInstanceData>& iInstance, TLiquidCartwallModule* iOwner,
                      TRef<IPlaylistItem> iItem)
      : TUpdateObject(iInstance), fOwner(iOwner), fItem(std::move(iItem)) {}

  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  int32_t GetLeft() override { return GetLocked(fLeft); }
  int32_t GetTop() override { return GetLocked(fTop); }
  int32_t GetWidth() override { return GetLocked(fWidth); }
  int32_t GetHeight() override { return GetLocked(fHeight); }
  void SetLeft(int32_t iValue) override { Set(fLeft, iValue); }
  void SetTop(int32_t iValue) override { Set(fTop, iValue); }
  void SetWidth(int32_t iValue) override { Set(fWidth, iValue); }
  void SetHeight(int32_t iValue) override { Set(fHeight, iValue); }
  TRef<IPlaylistItem> GetPlaylistItem() override { return fItem; }
  TRef<ILiquidCartwallPlayer> GetPlayer() override {
    std::lock_guard lock(fPlayerLock);
    if (!fPlayer) fPlayer = TRef<ILiquidCartwallPlayer>(CreateObject<TLiquidCartwallPlayer>(fInstance, fItem).get());
    return fPlayer;
  }

  void DetachOwner() { fOwner = nullptr; }
  // Within the grid: places outside it move to the last cell, sizes stay
  // between one cell and what remains.  Called inside an update.
  void Clamp(int32_t iColumns, int32_t iRows) {
    // Left and top have to be clamped before the sizes, whose upper bounds depend on them: once
    // they lie inside the grid at least one cell remains, so the bounds given to std::clamp stay
    // in order. With 10 columns, a left of 12 and a width of 4 become 9 and 1.
    fLeft = std::clamp(fLeft, 0, iColumns - 1);
    fTop = std::clamp(fTop, 0, iRows - 1);
    fWidth = std::clamp(fWidth, 1, iColumns - fLeft);
    fHeight = std::clamp(fHeight, 1, iRows - fTop);
  }

 protected:
  // Clamping waits for the end of the update so that place and size can be set in any order. On 10
  // columns an item at left 8 can get width 5 and then left 3; clamped at once, the width would be
  // cut to 2. A detached item has no grid to ask and is left as it is.
  void UpdateEnding() override {
    if (fChanged != 0 && fOwner) Clamp(fOwner->GetGridColumns(), fOwner->GetGridRows());
  }
  void PostChangeMessage() override {
    const bool changed = fChanged != 0;
    TUpdateObject::PostChangeMessage();
    if (changed && fOwner) fOwner->ContentChanged(LIQUIDCARTWALL_CHANGE_ITEMS);
  }

 private:
  void Set(int32_t& ioField, int32_t iValue) {
    TUpdateScope update(*this);
    SetLockedInteger(ioField, iValue, 1);
  }

  // A plain pointer, null once detached: a caller may keep an item after it left its page or after
  // the module ended, and its changes must then reach nobody.
  TLiquidCartwallModule* fOwner;
  const TRef<IPlaylistItem> fItem;
  int32_t fLeft = 0;
  int32_t fTop = 0;
  int32_t fWidth = 1;
  int32_t fHeight = 1;
  std::mutex fPlayerLock;
  TRef<ILiquidCartwallPlayer> fPlayer;
};

// The entries of an item list or of the page list: owned under the module's
// lock, each told when the module goes, the module told of every change.
template <class TInterface, class TEntry, uint32_t ChangeKind>
class TLiquidCartwallList : public TUpdateObject, public virtual TInterface {
 public:
  TLiquidCartwallList(const TRef<IInstanceData>& iInstance, TLiquidCartwallModule* iOwner)
      : TUpdateObject(iInstance), fOwner(iOwner) {}

  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  int32_t GetCount() override {
    TReadScope read(*this);
    return int32_t(fEntries.size());
  }
  // Under the lock.
  const std::vector<TRef<TEntry>>& Entries() const { return fEntries; }
  void DetachOwner() {
    fOwner = nullptr;
    for (auto& entry : fEntries) entry->DetachOwner();
  }

 protected:
  TRef<TEntry> EntryAt(int32_t iIndex) {
    TReadScope read(*this);
    CheckIndex(iIndex);
    return fEntries[size_t(iIndex)];
  }
  void DeleteEntry(int32_t iIndex) {
    TUpdateScope update(*this);
    CheckIndex(iIndex);
    // Detached before the list drops it, as a caller may still hold it. Later entries move down:
    // after deleting index 1 of 3, the former index 2 is 1.
    fEntries[size_t(iIndex)]->DetachOwner();
    fEntries.erase(fEntries.begin() + iIndex);
    fChanged |= 1;
  }
  // The new entry shares this list's lock, and the arguments follow instance and owner into its
  // constructor. If that throws, the list and its change bit stay as they were.
  template <class... TArgs>
  TRef<TEntry> AppendEntry(TArgs&&... iArgs) {
    TUpdateScope update(*this);
    TRef<TEntry> entry =
        CreateObjectWithSharedLock<TEntry>(GetLock(), fInstance, fOwner, std::forward<TArgs>(iArgs)...);
    fEntries.push_back(entry);
    fChanged |= 1;
    return entry;
  }
  void PostChangeMessage() override {
    // Noted before the base call, as fChanged is not relied on after it. In the parts bit 1 only
    // marks a change; the kind the module hears is ChangeKind, pages for the page list and items
    // for an item list.
    const bool changed = fChanged != 0;
    TUpdateObject::PostChangeMessage();
    if (changed && fOwner) fOwner->ContentChanged(ChangeKind);
  }

  TLiquidCartwallModule* fOwner;
  std::vector<TRef<TEntry>> fEntries;

 private:
  void CheckIndex(int32_t iIndex) const {
    if (iIndex < 0 || size_t(iIndex) >= fEntries.size())
      throw EListError(FormatMessageText("List index out of bounds (%d)", {std::to_string(iIndex)}));
  }
};

class TLiquidCartwallItemList
    : public TLiquidCartwallList<ILiquidCartwallItemList, TLiquidCartwallItem, LIQUIDCARTWALL_CHANGE_ITEMS> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLiquidCartwallItemList, .ID = "LiquidCartwallItemList", .Description = "Liquid cartwall items");
  using TLiquidCartwallList::TLiquidCartwallList;

  TRef<ILiquidCartwallItem> GetItem(int32_t iIndex) override {
    return TRef<ILiquidCartwallItem>(EntryAt(iIndex).get());
  }
  // Clones the item, so the caller's object and the one on the page are separate. Append takes its
  // argument as it is, which suits Load, whose items are freshly made.
  TRef<ILiquidCartwallItem> AddItem(const TRef<IPlaylistItem>& iItem) override {
    if (!iItem) throw Exception("No item");
    TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(iItem->Clone());
    return TRef<ILiquidCartwallItem>(Append(copy).get());
  }
  void DeleteItem(int32_t iIndex) override { DeleteEntry(iIndex); }

  TRef<TLiquidCartwallItem> Append(const TRef<IPlaylistItem>& iItem) { return AppendEntry(iItem); }
  // Under the lock.
  const std::vector<TRef<TLiquidCartwallItem>>& Items() const { return fEntries; }
};

class TLiquidCartwallPage : public TUpdateObject, public virtual ILiquidCartwallPage {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLiquidCartwallPage, .ID = "LiquidCartwallPage", .Description = "Liquid cartwall page");
  TLiquidCartwallPage(const TRef<IInstanceData>& iInstance, TLiquidCartwallModule* iOwner, std::string iCaption)
      : TUpdateObject(iInstance), fOwner(iOwner), fCaption(std::move(iCaption)) {}

  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  std::string GetCaption() override { return GetLocked(fCaption); }
  void SetCaption(const std::string& iValue) override {
    TUpdateScope update(*this);
    // An unchanged caption sets no change bit, so it causes neither messages nor a save.
    if (iValue == fCaption) return;
    fCaption = iValue;
    fChanged |= 1;
  }
  TRef<ILiquidCartwallItemList> GetItems() override { return TRef<ILiquidCartwallItemList>(Items().get()); }
  const TRef<TLiquidCartwallItemList>& Items() {
    if (!fItems) {
      TUpdateScope update(*this);
      // Tested again inside the update, as another thread may have made the list while this one
      // waited for the lock. On a detached page the list gets a null owner and reports to nobody.
      if (!fItems) fItems = CreateObjectWithSharedLock<TLiquidCartwallItemList>(GetLock(), fInstance, fOwner);
    }
    return fItems;
  }
  void DetachOwner() {
    fOwner = nullptr;
    if (fItems) fItems->DetachOwner();
  }

 protected:
  void PostChangeMessage() override {
    const bool changed = fChanged != 0;
    TUpdateObject::PostChangeMessage();
    if (changed && fOwner) fOwner->ContentChanged(LIQUIDCARTWALL_CHANGE_PAGES);
  }

 private:
  TLiquidCartwallModule* fOwner;
  std::string fCaption;
  TRef<TLiquidCartwallItemList> fItems;
};

}  // namespace

// Stands outside the unnamed namespace because the header declares it by name for the module's
// fPages.
class TLiquidCartwallPageList
    : public TLiquidCartwallList<ILiquidCartwallPageList, TLiquidCartwallPage, LIQUIDCARTWALL_CHANGE_PAGES> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLiquidCartwallPageList, .ID = "LiquidCartwallPageList", .Description = "Liquid cartwall pages");
  using TLiquidCartwallList::TLiquidCartwallList;

  TRef<ILiquidCartwallPage> GetPage(int32_t iIndex) override {
    return TRef<ILiquidCartwallPage>(EntryAt(iIndex).get());
  }
  TRef<ILiquidCartwallPage> AddPage(const std::string& iCaption) override {
    return TRef<ILiquidCartwallPage>(Append(iCaption).get());
  }
  void DeletePage(int32_t iIndex) override { DeleteEntry(iIndex); }

  TRef<TLiquidCartwallPage> Append(const std::string& iCaption) { return AppendEntry(iCaption); }
  void Clear() {
    TUpdateScope update(*this);
    for (auto& page : fEntries) page->DetachOwner();
    if (!fEntries.empty()) fChanged |= 1;
    fEntries.clear();
  }
  const std::vector<TRef<TLiquidCartwallPage>>& Pages() const { return fEntries; }
};

// ---- the module ----

TLiquidCartwallModule::TLiquidCartwallModule(const TRef<IInstanceData>& iInstance) : TBaseModule(iInstance) {}

TLiquidCartwallModule::~TLiquidCartwallModule() = default;

std::string TLiquidCartwallModule::GetDescription() { return Translate("Liquid Cartwall"); }

void TLiquidCartwallModule::AfterConstruction() {
  TBaseModule::AfterConstruction();
  // The shared lock starts here: the list passes it on to whatever is appended. Load uses fPages
  // without a test, so it must not run before this.
  fPages = CreateObjectWithSharedLock<TLiquidCartwallPageList>(GetLock(), fInstance, this);
}

void TLiquidCartwallModule::BeforeDestruction() {
  {
    TUpdateScope update(*this);
    // Others may hold parts beyond the module's life. Detaching them under the shared lock, before
    // the base class's step, leaves them no pointer to a module that is gone.
    if (fPages) fPages->DetachOwner();
  }
  TBaseModule::BeforeDestruction();
}

void TLiquidCartwallModule::Initialize() {
  TBaseModule::Initialize();
  Load();
}

TRef<ILiquidCartwallPageList> TLiquidCartwallModule::GetPages() { return TRef<ILiquidCartwallPageList>(fPages.get()); }
int32_t TLiquidCartwallModule::GetGridColumns() { return GetLocked(fGridColumns); }
int32_t TLiquidCartwallModule::GetGridRows() { return GetLocked(fGridRows); }

void TLiquidCartwallModule::ContentChanged(uint32_t iBits) {
  TUpdateScope update(*this);
  fChanged |= iBits;
}

void TLiquidCartwallModule::PostChangeMessage() {
  const uint32_t bits = fChanged;
  TBaseModule::PostChangeMessage();
  // While Load fills the pages, half-read content is neither announced nor written over the
  // configuration it comes from.
  if (bits == 0 || fLoading) return;
  if (bits & LIQUIDCARTWALL_CHANGE_PAGES) NotifyObservers(LIQUIDCARTWALL_PAGELIST_CHANGE);
  if (bits & (LIQUIDCARTWALL_CHANGE_PAGES | LIQUIDCARTWALL_CHANGE_ITEMS)) NotifyObservers(LIQUIDCARTWALL_PAGE_CHANGE);
  try {
    // This runs at the end of an update, where an error has no caller prepared for it, so a failed
    // save is logged and the content in memory stays.
    Save();
  } catch (const std::exception& e) {
    Log(lcError, e.what());
  }
}

void TLiquidCartwallModule::Load() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  TUpdateScope update(*this);
  fLoading = true;
  // Declared after update, so it is destroyed first: fLoading is false again when the update ends,
  // and the change bit set at the bottom then brings messages and a save. It also resets the flag
  // on the early return and on an exception.
  struct TLoadingEnd {
    bool& Flag;
    ~TLoadingEnd() { Flag = false; }
  } loadingEnd{fLoading};
  fPages->Clear();
  if (!config) return;
  // The grid has to be known before the items are placed, since they are clamped to it. The lower
  // limit of 1 keeps the bounds in Clamp valid: 0 becomes 1, and 250 becomes 100.
  fGridColumns = std::clamp(config->ReadInteger(LiquidCategory, "Grid", "Columns", 10), 1, 100);
  fGridRows = std::clamp(config->ReadInteger(LiquidCategory, "Grid", "Rows", 10), 1, 100);
  const int32_t pages = std::max(0, config->ReadInteger(LiquidCategory, "Pages", "Count", 0));
  for (int32_t p = 0; p < pages; ++p) {
    const std::string section = "Page" + std::to_string(p);
    TRef<TLiquidCartwallPage> page = fPages->Append(config->ReadString(LiquidCategory, section, "Caption", ""));
    const int32_t items = std::max(0, config->ReadInteger(LiquidCategory, section, "Count", 0));
    for (int32_t i = 0; i < items; ++i) {
      const std::string itemSection = section + "_Item" + std::to_string(i);
      TRef<IPlaylistItem> playlistItem;
      // One bad item must not stop the load. With three item sections of which the second does not
      // read, the page gets two items, at index 0 and 1.
      try {
        playlistItem = CreatePlaylistItemFromXMLString(fInstance, config->ReadString(LiquidCategory, itemSection, "Item", ""));
      } catch (const std::exception& e) {
        Log(lcError, FormatMessageText(Translate("Liquid cartwall item %s not loaded: %s"), {itemSection, e.what()}));
        continue;
      }
      if (!playlistItem) continue;
      TRef<TLiquidCartwallItem> item = page->Items()->Append(playlistItem);
      TUpdateScope itemUpdate(*item);
      item->SetLeft(config->ReadInteger(LiquidCategory, itemSection, "Left", 0));
      item->SetTop(config->ReadInteger(LiquidCategory, itemSection, "Top", 0));
      item->SetWidth(config->ReadInteger(LiquidCategory, itemSection, "Width", 1));
      item->SetHeight(config->ReadInteger(LiquidCategory, itemSection, "Height", 1));
    }
  }
  // Set even when no page was read, so observers learn that the old content has been replaced.
  fChanged |= LIQUIDCARTWALL_CHANGE_PAGES;
}

void TLiquidCartwallModule::Save() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return;
  // One read scope over the whole save keeps pages, items and counts consistent with each other,
  // as they all share this lock.
  TReadScope read(*this);
  // Sections of pages and items that went are erased first.
  const int32_t oldPages = std::max(0, config->ReadInteger(LiquidCategory, "Pages", "Count", 0));
  // The counts still stored tell which sections exist, so erasing has to come before the new
  // counts are written. With 3 stored pages and 1 left, Page0 to Page2 are erased and only Page0
  // is written again.
  for (int32_t p = 0; p < oldPages; ++p) {
    const std::string section = "Page" + std::to_string(p);
    const int32_t oldItems = std::max(0, config->ReadInteger(LiquidCategory, section, "Count", 0));
    for (int32_t i = 0; i < oldItems; ++i) config->EraseSection(LiquidCategory, section + "_Item" + std::to_string(i));
    config->EraseSection(LiquidCategory, section);
  }
  config->WriteInteger(LiquidCategory, "Grid", "Columns", fGridColumns);
  config->WriteInteger(LiquidCategory, "Grid", "Rows", fGridRows);
  const auto& pages = fPages->Pages();
  config->WriteInteger(LiquidCategory, "Pages", "Count", int32_t(pages.size()));
  for (size_t p = 0; p < pages.size(); ++p) {
    const std::string section = "Page" + std::to_string(p);
    config->WriteString(LiquidCategory, section, "Caption", pages[p]->GetCaption());
    const auto& items = pages[p]->Items()->Items();
    config->WriteInteger(LiquidCategory, section, "Count", int32_t(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string itemSection = section + "_Item" + std::to_string(i);
      TLiquidCartwallItem& item = *items[i];
      config->WriteInteger(LiquidCategory, itemSection, "Left", item.GetLeft());
      config->WriteInteger(LiquidCategory, itemSection, "Top", item.GetTop());
      config->WriteInteger(LiquidCategory, itemSection, "Width", item.GetWidth());
      config->WriteInteger(LiquidCategory, itemSection, "Height", item.GetHeight());
      config->WriteString(LiquidCategory, itemSection, "Item", item.GetPlaylistItem()->GetXML(false));
    }
  }
  config->Flush();
}

}  // namespace tessaron
