// The plug-in hosts as chain members: an LV2 plug-in of a Debian package
// (the amplifier of swh-lv2) with its values kept as "Param%d", a missing
// plug-in that its chain reports and runs on without, and the Winamp DSP
// member that keeps its setting and lets the audio pass.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "audio/BassFXDSPPlugins.h"
#include "audio/DSPTestSupport.h"
#include "devices/BassVSTModule.h"
#include "devices/BassVSTPlugin.h"
#include "devices/BassWADSPPlugin.h"
#include "devices/DSPPluginList.h"
#include "framework/ConfigStringList.h"
#include "interfaces/Exceptions.h"

namespace tessaron::test {
namespace {

constexpr const char* kAmpURI = "http://plugin.org.uk/swh-plugins/amp";
constexpr const char* kAmpBundle = "/usr/lib/lv2/amp-swh.lv2";
// +6 dB on the amplifier's -70..+70 dB range.
constexpr float kSixDb = 76.0f / 140.0f;

class PluginHostMemberTest : public DSPFixture {
 protected:
  void SetUp() override {
    DSPFixture::SetUp();
    RegisterPluginHostClasses(TRef<IFactory>(fInstance->fFactory.get()));
    fChain = CreateObject<TBassStreamDSPPluginList>(Inst());
  }
  void TearDown() override {
    fChain = nullptr;
    DSPFixture::TearDown();
  }
  void Add(const TRef<TBaseBassDSPPlugin>& iEffect) {
    fChain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(iEffect.get())));
  }
  // The gain the chain applies now (the left channel's peak ratio).
  double Gain() {
    const std::vector<float> in = Stereo(3000), out = Through(in);
    double ratio = 0;
    for (size_t i = 0; i < in.size(); i += 2)
      if (std::fabs(in[i]) > 0.1) ratio = std::max(ratio, double(out[i] / in[i]));
    return ratio;
  }
  TRef<TBassStreamDSPPluginList> fChain;
};

TEST_F(PluginHostMemberTest, LV2PluginRunsInAChainWithItsValuesStoredAsParams) {
  if (!std::filesystem::exists(kAmpBundle)) GTEST_SKIP() << "swh-lv2 is not installed";
  TRef<TBassVSTPlugin> amp = CreateObject<TBassVSTPlugin>(Inst());
  amp->SetFilename(kAmpURI);
  Add(TRef<TBaseBassDSPPlugin>(amp.get()));
  fChain->Attach(fStream);
  ASSERT_NE(amp->GetHandle(), 0u);
  EXPECT_EQ(amp->GetCaption(), "Simple amplifier");
  EXPECT_NEAR(Gain(), 1.0, 1e-4);

  // A value set in the plug-in (its editor) is heard, saved as Param0 and
  // kept across removal and installation.
  ASSERT_TRUE(alib::VSTSetParam(amp->GetHandle(), 0, kSixDb));
  EXPECT_NEAR(Gain(), std::pow(10.0, 6.0 / 20.0), 1e-4);
  TRef<IConfigValues> config = amp->GetConfig();
  EXPECT_EQ(config->ReadString("Filename", ""), kAmpURI);
  EXPECT_NEAR(config->ReadFloat("Param0", 0), kSixDb, 1e-6);
  EXPECT_EQ(config->ReadString("Param1", "none"), "none");
  fChain->Detach();
  EXPECT_EQ(amp->GetHandle(), 0u);
  ASSERT_EQ(amp->GetStoredParameters().size(), 1u);
  EXPECT_EQ(amp->GetCaption(), kAmpURI);
  amp->SetEnabled(false);
  fChain->Attach(fStream);
  EXPECT_NEAR(Gain(), 1.0, 1e-6);  // bypassed
  amp->SetEnabled(true);
  EXPECT_NEAR(Gain(), std::pow(10.0, 6.0 / 20.0), 1e-4);

  // A chain loaded from that configuration (by bundle path, with a stored
  // value beyond the plug-in's count) starts with the stored value.
  TRef<TConfigStringList> values(new TConfigStringList());
  values->Add(std::string("Type=VST"));
  values->Add(std::string("Filename=") + kAmpBundle);
  values->Add("Param0=" + config->ReadString("Param0", ""));
  values->Add("Param1=0,25");
  TRef<TConfigStringListList> list = MakeRef<TConfigStringListList>();
  list->Add(TRef<IInterface>(static_cast<IConfigValues*>(values.get())));
  fChain->SetConfig(TRef<IConfigValuesList>(list.get()));
  ASSERT_EQ(fChain->GetCount(), 1);
  TRef<IBassVSTPlugin> loaded = Supports<IBassVSTPlugin>(fChain->GetItem(0));
  ASSERT_TRUE(loaded);
  ASSERT_NE(loaded->GetHandle(), 0u);
  EXPECT_NEAR(alib::VSTGetParam(loaded->GetHandle(), 0), kSixDb, 1e-6);
  EXPECT_NEAR(Gain(), std::pow(10.0, 6.0 / 20.0), 1e-4);
  // Saved again: the plug-in's one parameter.
  TRef<IConfigValues> saved = loaded->GetConfig();
  EXPECT_FALSE(saved->ReadString("Param0", "").empty());
  EXPECT_EQ(saved->ReadString("Param1", "none"), "none");

  // Another plug-in name: installed anew with its own defaults.
  loaded->SetFilename(kAmpURI);
  ASSERT_NE(loaded->GetHandle(), 0u);
  EXPECT_FLOAT_EQ(alib::VSTGetParam(loaded->GetHandle(), 0), 0.5f);
  EXPECT_NEAR(Gain(), 1.0, 1e-4);
}

TEST_F(PluginHostMemberTest, StoredValuesCoverTheFirstParametersTheRestKeepDefaults) {
  constexpr const char* kCompressor = "http://plugin.org.uk/swh-plugins/sc4";
  if (!std::filesystem::exists("/usr/lib/lv2/sc4-swh.lv2")) GTEST_SKIP() << "swh-lv2 is not installed";
  // A compressor with seven parameters; values stored for the first three.
  TRef<TConfigStringList> values(new TConfigStringList());
  values->Add(std::string("Filename=") + kCompressor);
  for (const char* line : {"Param0=1", "Param1=0.25", "Param2=0,75"}) values->Add(std::string(line));
  TRef<TBassVSTPlugin> member = CreateObject<TBassVSTPlugin>(Inst());
  member->SetConfig(TRef<IConfigValues>(values.get()));
  Add(TRef<TBaseBassDSPPlugin>(member.get()));
  fChain->Attach(fStream);
  const alib::Handle handle = member->GetHandle();
  ASSERT_NE(handle, 0u) << LogTexts(*fInstance, "Error").size();
  ASSERT_EQ(alib::VSTGetParamCount(handle), 7);
  EXPECT_FLOAT_EQ(alib::VSTGetParam(handle, 0), 1.0f);
  EXPECT_FLOAT_EQ(alib::VSTGetParam(handle, 1), 0.25f);
  EXPECT_FLOAT_EQ(alib::VSTGetParam(handle, 2), 0.75f);
  alib::TVSTParamInfo info;
  for (int i = 3; i < 7; ++i) {
    ASSERT_TRUE(alib::VSTGetParamInfo(handle, i, &info));
    EXPECT_FLOAT_EQ(alib::VSTGetParam(handle, i), info.DefaultValue) << i;
  }
  // Saved: all seven.
  TRef<IConfigValues> saved = member->GetConfig();
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(saved->ReadString("Param" + std::to_string(i), "").empty()) << i;
  EXPECT_TRUE(saved->ReadString("Param7", "").empty());
  EXPECT_FLOAT_EQ(saved->ReadFloat("Param2", 0), 0.75f);
}

TEST_F(PluginHostMemberTest, AMissingPluginIsReportedAndTheChainGoesOn) {
  TRef<TBassVSTPlugin> missing = CreateObject<TBassVSTPlugin>(Inst());
  missing->SetFilename("/nonexistent/folder/gone.lv2");
  TRef<TAmplificationDSPPlugin> amp = CreateObject<TAmplificationDSPPlugin>(Inst());
  amp->SetParameter(0, TVariant(6.0206));
  Add(TRef<TBaseBassDSPPlugin>(missing.get()));
  Add(TRef<TBaseBassDSPPlugin>(amp.get()));
  fChain->Attach(fStream);
  EXPECT_EQ(missing->GetHandle(), 0u);
  EXPECT_NEAR(Gain(), 2.0, 1e-3);
  std::vector<std::string> errors = LogTexts(*fInstance, "Error initializing sound processing plugin");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("/nonexistent/folder/gone.lv2"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("does not exist"), std::string::npos) << errors[0];
  // One entry per re-attachment pass.
  fChain->Move(1, 0);
  EXPECT_EQ(LogTexts(*fInstance, "Error initializing sound processing plugin").size(), 2u);
  EXPECT_NEAR(Gain(), 2.0, 1e-3);
}

TEST_F(PluginHostMemberTest, WinampDSPMemberKeepsItsSettingAndPassesTheAudio) {
  TRef<TBassWADSPPlugin> wadsp = CreateObject<TBassWADSPPlugin>(Inst());
  wadsp->SetFilename("C:\\Program Files\\Winamp\\Plugins\\dsp_stereo.dll");
  EXPECT_EQ(wadsp->GetCaption(), "Winamp DSP Plugin (dsp_stereo.dll)");
  wadsp->SetFilename("/opt/plugins/dsp_stereo.dll");
  EXPECT_EQ(wadsp->GetCaption(), "Winamp DSP Plugin (dsp_stereo.dll)");
  TRef<IConfigValues> config = wadsp->GetConfig();
  EXPECT_EQ(config->ReadString("Filename", ""), "/opt/plugins/dsp_stereo.dll");
  TRef<TBassWADSPPlugin> loaded = CreateObject<TBassWADSPPlugin>(Inst());
  loaded->SetConfig(config);
  EXPECT_EQ(loaded->GetFilename(), "/opt/plugins/dsp_stereo.dll");

  // In a running chain: the audio passes, the log says so once.
  Add(TRef<TBaseBassDSPPlugin>(wadsp.get()));
  fChain->Attach(fStream);
  EXPECT_EQ(wadsp->GetHandle(), 0u);
  const std::vector<float> in = Stereo(1000);
  EXPECT_EQ(Through(in), in);
  Add(TRef<TBaseBassDSPPlugin>(CreateObject<TCompressorDSPPlugin>(Inst()).get()));  // another pass
  const std::vector<std::string> notes = LogTexts(*fInstance, "not available");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("Winamp DSP plug-ins are not available on this system"), std::string::npos) << notes[0];
  EXPECT_TRUE(LogTexts(*fInstance, "Error initializing").empty());

  // The registry answers as the library does.
  EXPECT_THROW(AcquireWADSPPlugin("/opt/plugins/dsp_stereo.dll"), EBassAudio);
  try {
    ReleaseWADSPPlugin(1234);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "ReleaseWADSPPlugin: Invalid handle");
  }
}

#ifdef TESSARON_NAN_LV2_BUNDLE
// A member whose plug-in puts out not-a-number: the library bypasses the
// plug-in, the chain's audio goes on unharmed, and the member writes one
// error line naming it.
TEST_F(PluginHostMemberTest, APluginThatPutsOutNoNumbersIsBypassedAndLoggedOnce) {
  TRef<TBassVSTPlugin> nan = CreateObject<TBassVSTPlugin>(Inst());
  nan->SetFilename(TESSARON_NAN_LV2_BUNDLE);
  Add(TRef<TBaseBassDSPPlugin>(nan.get()));
  fChain->Attach(fStream);
  ASSERT_NE(nan->GetHandle(), 0u);
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<float> in = Stereo(3000), out = Through(in);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], in[i]) << pass << " " << i;
  }
  EXPECT_EQ(fInstance->fLogger->WaitCount("log", 1), 1u);
  const std::vector<std::string> lines = LogTexts(*fInstance, "invalid audio");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Sound processing plugin Not a number put out invalid audio and is bypassed");
  fChain->Detach();
}
#endif

}  // namespace
}  // namespace tessaron::test
