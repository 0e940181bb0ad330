// The audio module's start-up on a machine without a sound card or sound
// server: version check, library options, module options, the class
// registration order, the manager, the playable extensions and the devices.
#include <gtest/gtest.h>

#include <algorithm>

#include "audiolib/PortAudioSystem.h"
#include "devices/AudioModuleClasses.h"
#include "devices/AudioModuleSupport.h"
#include "devices/DeviceSettings.h"

namespace tessaron::test {
namespace {

// Starts the audio modules on an isolated machine and compares the device lists, log, library
// options and class registrations with what the configuration should give; the plain tests call
// the version, settings, channel group and device key functions directly, without an instance. A
// fixture test writes its configuration before Start, because the modules take it up while
// starting. The member order matters: destruction runs backwards, so the instance stops while the
// temporary HOME and server names still hold, and the library options are put back last.
class AudioModuleTest : public ::testing::Test {
 protected:
  TLibraryOptionsScope fOptions;
  TAudioModuleEnvironment fEnvironment;
  TAudioModuleInstance fAudio;
};

TEST_F(AudioModuleTest, WithoutSoundCardsOnlyTheNoAudioDevicesExistAndNothingIsAnError) {
  fAudio.Start();
  TRef<TBassAudioModule> module = fAudio.Module();
  ASSERT_TRUE(module);
  EXPECT_EQ(fAudio.PlaybackIDs(), std::vector<std::string>{"NOAUDIO"});
  EXPECT_EQ(fAudio.RecordIDs(), std::vector<std::string>{"NOAUDIO"});
  // The module counts real cards only, so it reports 0 although each list above holds the NOAUDIO
  // entry.
  EXPECT_EQ(module->GetPlaybackDeviceCount(), 0);
  EXPECT_EQ(module->GetRecordDeviceCount(), 0);
  EXPECT_EQ(fAudio.ASIOModule()->GetDeviceCount(), 0);
  // The streamed front() is evaluated only when the expectation fails, so it never runs on an
  // empty list.
  EXPECT_TRUE(fAudio.Log(lcError).empty()) << fAudio.Log(lcError).front();

  // The module is the manager devices and sources find.
  TRef<IBassManager> manager = FindBassManager(TRef<IInstanceData>(fAudio.Instance().get()));
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager.get(), static_cast<IBassManager*>(module.get()));
  TRef<IBassMixPlaybackDevice> noAudio = manager->GetNoPlaybackDevice();
  ASSERT_TRUE(noAudio);
  // The list hands out a different interface of the device, hence the cast. A failed cast gives
  // null and fails here, since noAudio was just found to be set.
  EXPECT_EQ(noAudio.get(), dynamic_cast<IBassMixPlaybackDevice*>(fAudio.Playback("NOAUDIO").get()));
  EXPECT_EQ(module->GetDescription(), "Sound Card Audio");
  EXPECT_EQ(module->GetID(), "BassAudio");
}

TEST_F(AudioModuleTest, AConfiguredCardThatIsNotThereIsReportedAndFindsNoDevice) {
  fAudio.WriteConfig("bass", "[Device 7]\nMode=SoftwareMixing\nBufferSize=0\n");
  fAudio.Start();
  const std::vector<std::string> warnings = fAudio.Log(lcWarning);
  const auto it = std::find_if(warnings.begin(), warnings.end(), [](const std::string& w) {
    // rfind with position 0 is a prefix test; the library's own error text after the colon is left
    // open.
    return w.rfind("Error initializing native audio device 7: BASS_GetDeviceInfo(): ", 0) == 0;
  });
  EXPECT_NE(it, warnings.end()) << "no report of the missing card";
  // A missing card must stay a warning: the module still starts, and asking for the card's number
  // gives null instead of raising.
  EXPECT_TRUE(fAudio.Log(lcError).empty());
  // Its assignment finds nothing, so the node falls back to its default.
  EXPECT_EQ(fAudio.Instance()->GetPlaybackDevices()->IndexOfID("BASS:7:1"), -1);
  EXPECT_EQ(fAudio.Module()->GetPlaybackDevice(7), nullptr);
}

TEST(AudioModuleVersion, OnlyLibraryTwoFourStarts) {
  struct TCase {
    uint32_t Version;
    const char* Message;  // nullptr: starts
  };
  // The upper 16 bits decide: 0x02040A0B passes with any lower half, while 0x12040000 fails
  // because its upper half is 0x1204. The messages show hexadecimal padded with blanks to a width
  // of 8, so 2030000 has two blanks before it and 12040000 only one.
  const TCase cases[] = {
      {alib::VERSION, nullptr},
      {0x02040A0B, nullptr},
      {0x02030000, "Invalid BASS version: expected  204, got  2030000"},
      {0x02050100, "Invalid BASS version: expected  204, got  2050100"},
      {0x12040000, "Invalid BASS version: expected  204, got 12040000"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    if (!c.Message) {
      EXPECT_NO_THROW(CheckBassVersion(c.Version));
      continue;
    }
    try {
      CheckBassVersion(c.Version);
      ADD_FAILURE() << "started";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

TEST_F(AudioModuleTest, LibraryOptionsComeFromGeneralWhereTheyAreNumbers) {
  // Recognisable values set before the start tell an option the module left alone (4321, 1234)
  // from one it wrote (30 becomes 10).
  alib::SetConfig(alib::CONFIG_NET_BUFFER, 4321);
  alib::SetConfig(alib::CONFIG_NET_TIMEOUT, 1234);
  alib::SetConfig(alib::CONFIG_UPDATEPERIOD, 30);
  fAudio.WriteConfig("bass",
                     "[General]\nNetworkBuffer=abc\nNetworkConnectionTimeout=-5\nNetworkReadTimeout=7000\n"
                     "UpdatePeriod=0\n[Options]\nPitching=on\nAsyncFileReading=on\n");
  fAudio.Start();
  EXPECT_EQ(alib::GetConfig(alib::CONFIG_NET_BUFFER), 4321u);   // not a number
  EXPECT_EQ(alib::GetConfig(alib::CONFIG_NET_TIMEOUT), 1234u);  // negative
  EXPECT_EQ(alib::GetConfig(alib::CONFIG_NET_READTIMEOUT), 7000u);
  // An update period of 0 would stop playback: the module's 10 stays.
  EXPECT_EQ(alib::GetConfig(alib::CONFIG_UPDATEPERIOD), 10u);
  // Neither this option nor the next is named in the configuration text, so both must be on
  // without it.
  EXPECT_EQ(alib::GetConfig(alib::CONFIG_NET_PLAYLIST), 1u);
  EXPECT_EQ(alib::GetConfig(alib::CONFIG_FLOATDSP), 1u);
  EXPECT_EQ(alib::GetConfigText(alib::CONFIG_NET_AGENT).rfind("Tessaron/", 0), 0u);
  // Equality also proves that no option beyond the two configured ones is on.
  EXPECT_EQ(fAudio.Module()->GetOptions(), (TBassOptions{boPitching, boAsyncFileReading}));
  fAudio.Stop();

  // A second start shows that a usable period replaces the module's 10, and that the module
  // options do not carry over from the earlier instance.
  fAudio.WriteConfig("bass", "[General]\nUpdatePeriod=20\n");
  fAudio.Start();
  EXPECT_EQ(alib::GetConfig(alib::CONFIG_UPDATEPERIOD), 20u);
  EXPECT_TRUE(fAudio.Module()->GetOptions().IsEmpty());
}

TEST_F(AudioModuleTest, ClassGroupsRegisterInTheirOrder) {
  std::vector<std::string> calls;
  // Added as forms, file types, dsp but expected as file types, dsp, forms: the group decides the
  // order, not the order of the calls.
  AddAudioClassRegistration(TAudioClassGroup::ConfigForms, [&](const TRef<IFactory>&) { calls.push_back("forms"); });
  AddAudioClassRegistration(TAudioClassGroup::FileTypeHandlers, [&](const TRef<IFactory>& f) {
    EXPECT_TRUE(f);
    calls.push_back("file types");
  });
  AddAudioClassRegistration(TAudioClassGroup::StreamDSPPlugins, [&](const TRef<IFactory>&) { calls.push_back("dsp"); });
  fAudio.Start();
  // The registrations are held outside the fixture and capture the local vector by reference, so
  // they must go before this test returns; a later start would otherwise call into a dead vector.
  ClearAudioClassRegistrations();
  EXPECT_EQ(calls, (std::vector<std::string>{"file types", "dsp", "forms"}));
}

TEST_F(AudioModuleTest, PlayableExtensionsIncludeTheProgramsAndTheLibrarysFormats) {
  fAudio.Start();
  TRef<IStrings> extensions = fAudio.Instance()->GetSupportedFileExtensions();
  for (const char* extension : {".mp3", ".mp2", ".mus", ".00", ".03", ".mpa", ".ogg", ".wav", ".aif", ".m4a", ".3gp",
                                ".flac"})
    EXPECT_GE(extensions->IndexOf(extension), 0) << extension;
  // Entries are stored with a leading dot and no wildcard; a negative index means not found.
  EXPECT_LT(extensions->IndexOf("*.flac"), 0);
  EXPECT_EQ(fAudio.Module()->GetPlugins()->GetCount(), 0);
}

TEST_F(AudioModuleTest, RecordDeviceNumbersBeyondTheInputsAreRefused) {
  fAudio.Start();
  TRef<TBassAudioModule> module = fAudio.Module();
  // Devices count from 0, so the count itself is the first number out of range.
  const int32_t count = module->GetRecordDeviceCount();
  try {
    module->AcquireRecordDevice(count);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid BASS record device: " + std::to_string(count));
  }
  EXPECT_THROW(module->ReleaseRecordDevice(count + 3), Exception);
  // -1 lies outside the range too, yet both calls accept it.
  EXPECT_NO_THROW(module->AcquireRecordDevice(-1));
  EXPECT_NO_THROW(module->ReleaseRecordDevice(-1));
}

TEST(DeviceSettings, StoredValuesThatCannotWorkGiveTheDefaults) {
  struct TCase {
    int32_t Stored;
    int32_t Rate;
    int32_t Buffer;
  };
  // Each stored number is tried both as a sample rate and as a buffer length. 0 and -1 give both
  // defaults; 5 is no usable rate and is raised to a 10 ms buffer; 48000 is a good rate but is cut
  // to 5000 ms; 100 works only as a buffer.
  const TCase cases[] = {{0, 44100, 500}, {-1, 44100, 500}, {5, 44100, 10}, {48000, 48000, 5000}, {100, 44100, 100}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    EXPECT_EQ(WorkingSampleRate(c.Stored, 44100), c.Rate);
    EXPECT_EQ(WorkingBufferMs(c.Stored, 500), c.Buffer);
  }
  // An empty set is written as a dash and the full set as All; anything between lists its names.
  EXPECT_EQ(OptionSetText(TBassNativePlaybackDeviceOptions{}), "-");
  EXPECT_EQ(OptionSetText(TBassNativePlaybackDeviceOptions{bnpdoSampleFloat, bnpdoKeepOpen}), "SampleFloat,KeepOpen");
  EXPECT_EQ(OptionSetText(TBassNativePlaybackDeviceOptions{bnpdoForceMultichannel, bnpdoIgnoreSpeakers,
                                                           bnpdoSampleSoftware, bnpdoSampleFloat, bnpdoKeepOpen}),
            "All");
}

TEST(ASIOChannelGroups, GroupsFollowTheConfiguredSizesFromTheLastChannelDown) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Configured;
    std::vector<int32_t> Effective;
  };
  // Working down from the last channel, a positive size is cut to the channels left and clears the
  // entries it covers. With {2, 2, 2, 0}, channel 1 clears channel 2, then channel 0 clears
  // channel 1, leaving {2, 0, 0, 0}; going upwards would have kept the group at channel 2. In {2,
  // 0, 2} the last group has one channel left and becomes 1.
  const TCase cases[] = {
      {"eight outputs, stereo pairs", {2, 0, 2, 0, 2, 0, 2, 0}, {2, 0, 2, 0, 2, 0, 2, 0}},
      {"three outputs", {2, 0, 2}, {2, 0, 1}},
      {"a lower group overrides those inside it", {2, 2, 2, 0}, {2, 0, 0, 0}},
      {"cut at the last channel", {2, 0, 2, 0, 2, 0, 8, 0}, {2, 0, 2, 0, 2, 0, 2, 0}},
      {"one group of all", {4, 2, 2, 2}, {4, 0, 0, 0}},
      {"negative sizes make no group", {-1, 1, 0}, {0, 1, 0}},
      {"no channels", {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ResolveChannelGroups(c.Configured), c.Effective);
  }
}

TEST(StableDeviceNumbers, CardsKeepTheirOrderWhateverNumbersTheSystemGaveThem) {
  using alib::detail::TPaDevice;
  auto device = [](const std::string& iName, const std::string& iDriver) {
    TPaDevice d;
    d.Name = iName;
    d.Driver = iDriver;
    return d;
  };
  // The same two cards found in the other order: the USB card was card 0
  // on the first start and card 1 on the second.
  const std::vector<TPaDevice> first = {device("USB Audio: - (hw:0,0)", "ALSA"), device("HDA Intel: ALC (hw:1,0)", "ALSA"),
                                        device("system", "JACK Audio Connection Kit"), device("default", "ALSA")};
  const std::vector<TPaDevice> second = {device("HDA Intel: ALC (hw:0,0)", "ALSA"), device("default", "ALSA"),
                                         device("USB Audio: - (hw:1,0)", "ALSA"),
                                         device("system", "JACK Audio Connection Kit")};
  // Each start needs its own lookup from card number to card ID: card 0 is USB in the first and
  // PCH in the second.
  auto ids1 = [](int n) { return n == 0 ? std::string("USB") : std::string("PCH"); };
  auto ids2 = [](int n) { return n == 0 ? std::string("PCH") : std::string("USB"); };
  std::vector<TPaDevice> a = first, b = second;
  alib::detail::SortDevicesStably(a, ids1);
  alib::detail::SortDevicesStably(b, ids2);
  // Fatal, because the loop below indexes both lists by the size of the first.
  ASSERT_EQ(a.size(), b.size());
  std::vector<std::string> keysA, keysB;
  for (size_t i = 0; i < a.size(); ++i) {
    keysA.push_back(alib::detail::StableDeviceKey(a[i].Driver, a[i].Name, ids1));
    keysB.push_back(alib::detail::StableDeviceKey(b[i].Driver, b[i].Name, ids2));
  }
  EXPECT_EQ(keysA, keysB);
  // The key joins driver and name with a line break and puts the card's ID in place of its number,
  // so hw:1,0 and hw:0,0 both become hw:CARD=PCH,0. The device number after the comma stays.
  EXPECT_EQ(keysA[0], "ALSA\nHDA Intel: ALC (hw:CARD=PCH,0)");
  EXPECT_EQ(a.back().Driver, "JACK Audio Connection Kit");
  // Without the card's ID the number is kept.
  EXPECT_EQ(alib::detail::StableDeviceKey("ALSA", "X (hw:3,1)", {}), "ALSA\nX (hw:3,1)");
}

}  // namespace
}  // namespace tessaron::test
