// How a container item asks its devices for the source of its content: one
// multi-item source per region that has entries (on the region's device),
// one over every region on a device that plays them all, several joined
// under a source that plays them in step.
#include <gtest/gtest.h>

#include "app/AudioDeviceList.h"
#include "interfaces/Exceptions.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/MultiPlaylist.h"
#include "model/ContainerPlaylistItem.h"
#include "model/ItemTestSupport.h"
#include "model/PlaylistTestSupport.h"
#include "model/RegionContainerPlaylistItem.h"

namespace tessaron::test {
namespace {

// Checks which audio sources a container item asks its devices for, using fakes that write down
// each request. BuildSource reaches a TMultiDevice, which answers with a fake source carrying the
// device's ID, the regions asked for and the number of entries. If several sources result, the
// container passes them to the slave source class registered in the factory, and
// TJoiningSlaveClass keeps them with the duration. The tests then read the returned source or the
// kept slaves. Those slaves must be cleared at the end of a test, because they hold the instance.
class TFakeMultiSource : public TUpdateObject, public TFakeSourceOps, public virtual IMultiAudioSource {
 public:
  using TUpdateObject::TUpdateObject;
  uint8_t GetRegion() override { return fRegion; }
  void SetRegion(uint8_t iValue) override { fRegion = iValue; }
  TTimeValue GetMinCueIn() override { return 0; }
  TTimeValue FindPreviousOffset(TTimeValue, TTimeValue) override { return 0; }
  TTimeValue FindNextOffset(TTimeValue, TTimeValue) override { return 0; }
  TTimeValue GetItemOffset(int32_t) override { return 0; }
  void SyncPlaylist(const TRef<IMultiPlaylist>&) override {}
  std::string fDevice;
  std::vector<int> fRegions;  // the regions asked for; -1: all
  // The size of the whole playlist handed over, not of the part that belongs to the regions asked
  // for.
  int32_t fEntries = 0;
  // The fake device never sets this, so a value other than 0 comes from the code that asked for
  // the source.
  uint8_t fRegion = 0;
};

// Plays single items as the fake device does, and multi-item sources as fakes.
class TMultiDevice : public TFakePlaybackDevice {
 public:
  // The ID also serves as the display name and summary. The flag decides whether the device claims
  // to play all regions at once.
  TMultiDevice(const TRef<IInstanceData>& iInstance, std::string iID, bool iAllRegions)
      : TFakePlaybackDevice(iInstance), fID(std::move(iID)), fAllRegions(iAllRegions) {}
  std::string GetID() override { return fID; }
  std::string GetDisplayName() override { return fID; }
  std::string GetSummary() override { return fID; }
  TPlaybackDeviceCapabilities GetCapabilities() override {
    // The container chooses by this: with the capability it asks for one source over the whole
    // layout, without it for a source per region.
    return fAllRegions ? TPlaybackDeviceCapabilities{pdcMultiRegion} : TPlaybackDeviceCapabilities{};
  }
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>&, const TRef<IMultiPlaylist>& iItems,
                                           const TByteSet& iRegions, bool) override {
    TRef<TFakeMultiSource> source = CreateObject<TFakeMultiSource>(fInstance);
    source->fDevice = fID;
    // An int, because a uint8_t counter would wrap from 255 to 0 and never reach 256. The regions
    // come out in ascending order, so a set holding only 2 gives a list with just 2.
    for (int r = 0; r < 256; ++r)
      if (iRegions.test(size_t(r))) source->fRegions.push_back(r);
    source->fEntries = iItems->GetCount();
    return TRef<IMultiAudioSource>(source.get());
  }
  TRef<IMultiAudioSource> BuildMultiRegionSource(const TRef<IPlaylistItem>&, const TRef<IMultiPlaylist>& iItems,
                                                 bool) override {
    TRef<TFakeMultiSource> source = CreateObject<TFakeMultiSource>(fInstance);
    source->fDevice = fID;
    // No region set is passed on this path, so -1 marks that the whole layout was requested. A
    // test can tell by it which of the two build methods was called.
    source->fRegions = {-1};
    source->fEntries = iItems->GetCount();
    return TRef<IMultiAudioSource>(source.get());
  }

 private:
  std::string fID;
  bool fAllRegions;
};

// Joins the sources it is given: a fake source that keeps them.
class TJoiningSlaveClass : public TInterfacedObject, public virtual ISlaveAudioSourceClass {
 public:
  std::string GetClassID() override { return "Slave"; }
  std::string GetClassDescription() override { return "Slave"; }
  std::string GetClassTypeDescription() override { return "Audio source"; }
  std::string GetClassCategory() override { return {}; }
  int32_t GetClassPriority() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  // Joining goes through CreateSlaveSource, so the general ways of creating an instance return
  // null here.
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>&) override { return {}; }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) override {
    return {};
  }
  TRef<IAudioSource> CreateSlaveSource(const TRef<IInstanceData>& iInstance, const TAudioSourceArray& iSlaves,
                                       TTimeValue iDuration, const TRef<IPlaylistItem>&) override {
    // Kept in the order given, which the tests rely on when they look at slave 0 and slave 1.
    fSlaves = iSlaves;
    fDuration = iDuration;
    // The returned source gets the duration that was passed in and does not know the slaves; a
    // test finds those in fSlaves.
    return TRef<IAudioSource>(CreateObject<TFakeSource>(iInstance, iDuration, true).get());
  }
  TAudioSourceArray fSlaves;
  // Stays at -1 until something is joined, which no real length would be.
  TTimeValue fDuration = -1;
};

class ContainerSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstanceObject->fFileManager = TRef<IFileManager>(new TFakeFileManager());
    // Registered before a test builds a source, so that the container finds this class in the
    // factory when it has sources to join.
    fInstanceObject->fFactory->RegisterClass(ISlaveAudioSourceClass::IID, TRef<IFactoryClass>(fSlaveClass.get()), 0);
  }
  // The slaves the class keeps hold the instance whose factory holds the class.
  void TearDown() override { fSlaveClass->fSlaves.clear(); }
  TRef<IPlaybackDevice> Device(const std::string& iID, bool iAllRegions = false) {
    return TRef<IPlaybackDevice>(CreateObject<TMultiDevice>(fInstance, iID, iAllRegions).get());
  }
  static TFakeMultiSource* Multi(const TRef<IAudioSource>& iSource) {
    // Null for any other kind of source. A test that asserts on it therefore also shows that a
    // single device source came back and not a joined one.
    return dynamic_cast<TFakeMultiSource*>(iSource.get());
  }

  TRef<TPlaylistTestInstance> fInstanceObject = NewPlaylistTestInstance();
  // Made from the member above, which must stay declared first, since members are initialised in
  // the order of declaration.
  TRef<IInstanceData> fInstance{fInstanceObject.get()};
  TRef<TJoiningSlaveClass> fSlaveClass{new TJoiningSlaveClass()};
};

TEST_F(ContainerSourceTest, APlainContainerIsOneMultiItemSourceOnItsDevice) {
  TRef<TContainerPlaylistItem> container = CreateObject<TContainerPlaylistItem>(fInstance);
  container->GetPlaylist()->Add(TRef<IInterface>(NewItem(fInstance, "A", 10)));
  container->GetPlaylist()->Add(TRef<IInterface>(NewItem(fInstance, "B", 20)));
  // No list of region devices is given, so everything goes to the main device.
  TRef<IAudioSource> source = container->BuildSource(Device("main"), {});
  ASSERT_TRUE(Multi(source));
  EXPECT_EQ(Multi(source)->fDevice, "main");
  // A plain container has its entries in region 0, so this is the only region requested.
  EXPECT_EQ(Multi(source)->fRegions, std::vector<int>{0});
  // Both items are in the one source; the container does not build a source for each item.
  EXPECT_EQ(Multi(source)->fEntries, 2);
  EXPECT_EQ(source->GetRegion(), 0);
}

TEST_F(ContainerSourceTest, RegionsPlayOnTheirDevicesInStepAndRegionsWithoutADeviceAreLeftOut) {
  TRef<TRegionContainerPlaylistItem> container = CreateObject<TRegionContainerPlaylistItem>(fInstance);
  // One item of length 10 in each of three regions, and none in region 0, so the main device has
  // nothing to play.
  for (uint8_t region : {1, 2, 3}) container->GetContent(region)->Add(TRef<IInterface>(NewItem(fInstance, "R", 10)));
  TRef<TPlaybackDeviceList> regionDevices = CreateObject<TPlaybackDeviceList>(fInstance);
  // The position in the list decides: the first device serves region 1, the second region 2.
  for (const char* id : {"one", "two"})  // none for region 3
    regionDevices->Add(TRef<IInterface>(static_cast<IPlaybackDevice*>(Device(id).get())));
  TRef<IAudioSource> source = container->BuildSource(Device("main"), TRef<IPlaybackDeviceList>(regionDevices.get()));
  // Regions 1 and 2 only. Region 3 has an entry but no device, and it neither fails the build nor
  // falls back to the main device.
  ASSERT_EQ(fSlaveClass->fSlaves.size(), 2u);
  EXPECT_EQ(Multi(fSlaveClass->fSlaves[0])->fDevice, "one");
  EXPECT_EQ(Multi(fSlaveClass->fSlaves[0])->fRegions, std::vector<int>{1});
  // The joined sources must carry their region, as it tells them apart once they play together.
  EXPECT_EQ(fSlaveClass->fSlaves[0]->GetRegion(), 1);
  EXPECT_EQ(Multi(fSlaveClass->fSlaves[1])->fDevice, "two");
  EXPECT_EQ(fSlaveClass->fSlaves[1]->GetRegion(), 2);
  // The regions play side by side, so two items of 10 give 10 and not 20.
  EXPECT_DOUBLE_EQ(fSlaveClass->fDuration, 10.0);  // the length of the layout
  // A device that plays every region at once gets the whole layout.
  TRef<IAudioSource> all = container->BuildSource(Device("surround", true), {});
  ASSERT_TRUE(Multi(all));
  // The request came through BuildMultiRegionSource, with no joining of single regions.
  EXPECT_EQ(Multi(all)->fRegions, std::vector<int>{-1});
  // All three entries are handed over, including the one of region 3 that was left out above for
  // want of a device.
  EXPECT_EQ(Multi(all)->fEntries, 3);
}

}  // namespace
}  // namespace tessaron::test
