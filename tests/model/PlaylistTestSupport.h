// Fixtures of the playlist tests: an instance whose factory knows the item
// classes, the ".qxp" storages and a few test items (a stream-like item of
// unknown length, a break, a container, an item with a fixed error check
// result), and helpers that build items and read entry values.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "framework/BaseMessage.h"
#include "framework/FactoryClassAdapter.h"
#include "framework/TimeHelpers.h"
#include "model/ItemTestSupport.h"
#include "model/Playlist.h"
#include "model/PlayablePlaylistItem.h"
#include "model/QXPPlaylistStorage.h"
#include "model/SilencePlaylistItem.h"

namespace tessaron::test {

// A playable item whose length cannot be told (as a stream).
class TTestStreamItem : public TPlayablePlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestStreamItem, .ID = "TestStream", .Description = "Test stream");
  using TPlayablePlaylistItem::TPlayablePlaylistItem;
};

class TTestBreakItem : public TPlaylistItem, public virtual IBreakPlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestBreakItem, .ID = "TestBreak", .Description = "Test break");
  using TPlaylistItem::TPlaylistItem;
};

// A cueable item with a fixed error check result; it can run a probe while
// it is checked.
class TTestCheckItem : public TSilencePlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestCheckItem, .ID = "TestCheck", .Description = "Test check");
  using TSilencePlaylistItem::TSilencePlaylistItem;
  std::string fError;
  std::function<void()> fProbe;

 protected:
  void DoErrorCheck(std::string& ioText) override {
    if (fProbe) fProbe();
    ioText = fError;
  }
};

// A cueable item holding a content playlist: it contains itself and
// whatever its content's items contain.
class TTestContainerItem : public TSilencePlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestContainerItem, .ID = "TestContainer", .Description = "Test container");
  explicit TTestContainerItem(const TRef<IInstanceData>& iInstance) : TSilencePlaylistItem(iInstance) {
    fContent = CreateObject<TOnlyCueablePlaylist>(iInstance);
    fContent->SetOwnerItem(this);
  }
  ~TTestContainerItem() override { fContent->SetOwnerItem(nullptr); }
  void ContentLists(std::vector<TRef<IInterface>>& ioLists) override {
    ioLists.push_back(TRef<IInterface>(static_cast<IPlaylist*>(fContent.get())));
  }
  TRef<TOnlyCueablePlaylist> fContent;
};

// Stand-ins for the dummy and file item classes, registered only while the
// real ones are not.
class TTestDummyItem : public TPlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestDummyItem, .ID = "Dummy", .Description = "Dummy");
  using TPlaylistItem::TPlaylistItem;
};
class TTestFileItem : public TSilencePlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestFileItem, .ID = "File", .Description = "File");
  using TSilencePlaylistItem::TSilencePlaylistItem;
};

class TPlaylistTestInstance : public TItemTestInstance {
 public:
  void Setup() {
    TItemTestInstance::Setup();
    const TRef<IFactory> factory(fFactory.get());
    if (!FindFactoryClass(factory, IPlaylistItem::IID, "Dummy"))
      factory->RegisterClass(IPlaylistItem::IID, ClassOf<TTestDummyItem>().CreateAdapter(), 0);
    if (!FindFactoryClass(factory, IPlaylistItem::IID, "File"))
      factory->RegisterClass(IPlaylistItem::IID, ClassOf<TTestFileItem>().CreateAdapter(), 0);
    for (const TInstanceObjectClass* c : {&ClassOf<TTestStreamItem>(), &ClassOf<TTestBreakItem>(),
                                          &ClassOf<TTestCheckItem>(), &ClassOf<TTestContainerItem>()})
      factory->RegisterClass(IPlaylistItem::IID, c->CreateAdapter(), 0);
    RegisterQXPPlaylistStorages(factory);
  }
};

inline TRef<TPlaylistTestInstance> NewPlaylistTestInstance() {
  TRef<TPlaylistTestInstance> instance(new TPlaylistTestInstance());
  instance->Setup();
  return instance;
}

// 2026-01-05 (the virtual clock's default day) at h:m:s.
inline TDateTime At(int iHour, int iMinute, int iSecond) {
  return 46027 + (iHour * 3600 + iMinute * 60 + iSecond) / SecsPerDay;
}
inline TDateTime TimeOfDay(int iHour, int iMinute, int iSecond) {
  return (iHour * 3600 + iMinute * 60 + iSecond) / SecsPerDay;
}

// A silence item: cueable, of a set length.
inline TRef<IPlaylistItem> NewItem(const TRef<IInstanceData>& iInstance, const std::string& iTitle,
                                   TTimeValue iDuration, TTiming iTiming = timNormal, TDateTime iFixTime = 0) {
  TRef<TSilencePlaylistItem> item = CreateObject<TSilencePlaylistItem>(iInstance);
  item->SetTitle(iTitle);
  item->SetDuration(iDuration);
  item->SetTiming(iTiming);
  item->SetFixTime(iFixTime);
  return TRef<IPlaylistItem>(item.get());
}

inline TRef<IPlaylistItem> NewStream(const TRef<IInstanceData>& iInstance, const std::string& iTitle,
                                     TTimeValue iDuration) {
  TRef<TTestStreamItem> item = CreateObject<TTestStreamItem>(iInstance);
  item->SetTitle(iTitle);
  item->SetDuration(iDuration);
  return TRef<IPlaylistItem>(item.get());
}

inline TRef<TPlaylist> NewPlaylist(const TRef<IInstanceData>& iInstance) { return CreateObject<TPlaylist>(iInstance); }

// The titles of the entries, joined by blanks.
inline std::string Titles(const TRef<IPlaylist>& iPlaylist) {
  std::string text;
  for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) {
    if (i) text += ' ';
    text += iPlaylist->GetItem(i)->GetTitle();
  }
  return text;
}

// A time of day as "hh:nn:ss" (for readable failures), "-1" for none.
inline std::string Clock(TDateTime iValue) {
  if (iValue == -1) return "-1";
  return FormatDateTimeEx("hh:nn:ss", iValue);
}

// Waits until the dispatch thread has handled what was posted so far, and
// what those handlers posted in turn (items pass on their parts' changes
// through it, and playlists their items').
inline void SettleDispatcher(const TRef<IInstanceData>& iInstance, int iRounds = 3) {
  TRef<IMessageDispatcher> dispatcher = iInstance->GetMessageDispatcher();
  TMessageLog log;
  const TMessageHandle handle = dispatcher->CreateQueue([&](const TRef<IBaseMessage>& m) { log.Add(m); }, false);
  for (int i = 1; i <= iRounds; ++i) {
    dispatcher->PostMessage(handle, NewMessage(0, "SETTLE"));
    EXPECT_TRUE(log.WaitFor(size_t(i)));
  }
  dispatcher->DeleteQueue(handle);
}

// The bits of the forwarded entry changes of that type ([item ID, bits]), in order.
inline std::vector<uint32_t> EntryBits(TChangeObserver& iObserver, const std::string& iType) {
  std::vector<uint32_t> bits;
  for (auto& m : iObserver.Log().Messages())
    if (m->GetMessageType() == iType && m->GetDataCount() > 1) bits.push_back(m->GetData(1).AsCardinal());
  return bits;
}

inline TPlaylistItemStatusFlags Flags(const TRef<IPlaylist>& iPlaylist, int32_t iIndex) {
  return iPlaylist->GetMetadata(iIndex)->GetStatusFlags();
}

}  // namespace tessaron::test
