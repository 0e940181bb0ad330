// LV2 plug-ins on channels (the amplifier of the swh-lv2 package), and the
// Winamp DSP calls that only answer "not available".
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/AudioLibPlugins.h"
#include "audiolib/BassUtils.h"
#include "support/Gate.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

constexpr const char* kAmpURI = "http://plugin.org.uk/swh-plugins/amp";
constexpr const char* kAmpBundle = "/usr/lib/lv2/amp-swh.lv2";

// Stereo test signal: a 1 kHz sine at 0.25 on the left, a 300 Hz sine at
// 0.1 on the right.
std::vector<float> Signal(int iFrames) {
  std::vector<float> s(size_t(iFrames) * 2);
  for (int f = 0; f < iFrames; ++f) {
    s[size_t(f) * 2] = 0.25f * float(std::sin(2 * M_PI * 1000.0 * f / 48000.0));
    s[size_t(f) * 2 + 1] = 0.1f * float(std::sin(2 * M_PI * 300.0 * f / 48000.0));
  }
  return s;
}

class PluginHost : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kAmpBundle)) GTEST_SKIP() << "swh-lv2 is not installed";
    fStream = alib::StreamCreate(48000, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcDummy(), nullptr);
    ASSERT_NE(fStream, 0u);
  }
  void TearDown() override {
    if (fStream) alib::StreamFree(fStream);
  }
  // The signal through the stream's chain (3000 frames: more than one block of the plug-in).
  std::vector<float> Through() {
    std::vector<float> data = Signal(3000);
    EXPECT_EQ(alib::ChannelGetData(fStream, data.data(), uint32_t(data.size() * 4)), uint32_t(data.size() * 4));
    return data;
  }
  static void ExpectGain(const std::vector<float>& iOut, double iGain) {
    const std::vector<float> in = Signal(3000);
    ASSERT_EQ(in.size(), iOut.size());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(iOut[i], in[i] * iGain, 1e-5) << "sample " << i;
  }
  TAudioLibScope fLibrary;
  alib::Handle fStream = 0;
};

TEST_F(PluginHost, AmplifierByURIListsItsParameterAndAmplifies) {
  const alib::Handle vst = alib::VSTChannelSetDSP(fStream, kAmpURI, 0, 0);
  ASSERT_NE(vst, 0u) << alib::ErrorGetCode() << " " << alib::VSTGetErrorText();

  alib::TVSTInfo info;
  ASSERT_TRUE(alib::VSTGetInfo(vst, &info));
  EXPECT_EQ(info.ProductName, "Simple amplifier");
  EXPECT_EQ(info.URI, kAmpURI);
  EXPECT_EQ(info.ChansIn, 1u);
  EXPECT_EQ(info.ChansOut, 1u);
  EXPECT_EQ(info.ChannelHandle, fStream);
  EXPECT_EQ(info.DspHandle, vst);
  EXPECT_TRUE(info.HasEditor);
  EXPECT_GT(info.EditorWidth, 0u);
  EXPECT_GT(info.EditorHeight, 0u);

  ASSERT_EQ(alib::VSTGetParamCount(vst), 1);
  alib::TVSTParamInfo param;
  ASSERT_TRUE(alib::VSTGetParamInfo(vst, 0, &param));
  EXPECT_EQ(param.Name, "Amps gain (dB)");
  EXPECT_EQ(param.Symbol, "gain");
  EXPECT_FLOAT_EQ(param.Min, -70);
  EXPECT_FLOAT_EQ(param.Max, 70);
  EXPECT_FLOAT_EQ(param.DefaultValue, 0.5f);  // 0 dB in the middle of -70..+70
  EXPECT_FLOAT_EQ(alib::VSTGetParam(vst, 0), 0.5f);

  // At its default the amplifier leaves the signal as it is, on both
  // channels (a mono plug-in runs once per channel).
  ExpectGain(Through(), 1.0);

  // +6 dB: 76/140 of the way from -70 to +70.
  const float sixDb = 76.0f / 140.0f;
  ASSERT_TRUE(alib::VSTSetParam(vst, 0, sixDb));
  EXPECT_NEAR(alib::VSTGetParam(vst, 0), sixDb, 1e-6);
  ASSERT_TRUE(alib::VSTGetParamInfo(vst, 0, &param));
  EXPECT_EQ(param.Display, "6.00");
  ExpectGain(Through(), std::pow(10.0, 6.0 / 20.0));

  // Values outside 0..1 end at the range's ends; bad indexes are refused.
  ASSERT_TRUE(alib::VSTSetParam(vst, 0, 7.0f));
  EXPECT_FLOAT_EQ(alib::VSTGetParam(vst, 0), 1.0f);
  EXPECT_FALSE(alib::VSTSetParam(vst, 1, 0.5f));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLPARAM);
  EXPECT_FALSE(alib::VSTSetParam(vst, 0, NAN));
  EXPECT_FALSE(alib::VSTGetParamInfo(vst, -1, &param));

  // The generic editor and the callback are accepted.
  int window = 0;
  EXPECT_TRUE(alib::VSTEmbedEditor(vst, &window));
  EXPECT_TRUE(alib::VSTEmbedEditor(vst, nullptr));
  EXPECT_TRUE(alib::VSTSetCallback(vst, nullptr, nullptr));

  // Removed: the audio passes unchanged and the handle is gone.
  ASSERT_TRUE(alib::VSTChannelRemoveDSP(fStream, vst));
  ExpectGain(Through(), 1.0);
  EXPECT_EQ(alib::VSTGetParamCount(vst), -1);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
  EXPECT_FALSE(alib::VSTChannelRemoveDSP(fStream, vst));
}

TEST_F(PluginHost, AmplifierByBundlePathAndTwoInAChain) {
  // By the bundle's folder, with and without the closing slash; two
  // amplifiers at -6 dB and +12 dB make +6 dB.
  const alib::Handle a = alib::VSTChannelSetDSP(fStream, kAmpBundle, 0, 2);
  const alib::Handle b = alib::VSTChannelSetDSP(fStream, std::string(kAmpBundle) + "/", 0, 1);
  ASSERT_NE(a, 0u) << alib::VSTGetErrorText();
  ASSERT_NE(b, 0u) << alib::VSTGetErrorText();
  ASSERT_TRUE(alib::VSTSetParam(a, 0, 64.0f / 140.0f));
  ASSERT_TRUE(alib::VSTSetParam(b, 0, 82.0f / 140.0f));
  ExpectGain(Through(), std::pow(10.0, 6.0 / 20.0));
  // Effects and plug-ins share the chain: ChannelRemoveFX takes one away.
  ASSERT_TRUE(alib::ChannelRemoveFX(fStream, a));
  ExpectGain(Through(), std::pow(10.0, 12.0 / 20.0));
}

TEST_F(PluginHost, MissingPluginsFailWithAClearError) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "empty.lv2");
  struct TCase {
    std::string Name;
    int Error;
    std::string TextPart;
  } cases[] = {
      {"http://example.invalid/no-such-plugin", alib::ERROR_FILEOPEN, "no LV2 plug-in with the URI"},
      {"/nonexistent/folder/x.lv2", alib::ERROR_FILEOPEN, "does not exist"},
      {dir / "empty.lv2", alib::ERROR_FILEFORM, "holds no LV2 plug-in"},
      {"", alib::ERROR_FILEOPEN, "no LV2 plug-in"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(alib::VSTChannelSetDSP(fStream, c.Name, 0, 0), 0u) << c.Name;
    EXPECT_EQ(alib::ErrorGetCode(), c.Error) << c.Name;
    EXPECT_NE(alib::VSTGetErrorText().find(c.TextPart), std::string::npos) << alib::VSTGetErrorText();
  }
  // No channel.
  EXPECT_EQ(alib::VSTChannelSetDSP(0x10001234, kAmpURI, 0, 0), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
  // Nothing was installed: the signal is untouched.
  ExpectGain(Through(), 1.0);
}

// A tone on both channels of the stream through its chain; the RMS of the
// left channel after the first 4800 frames (the filters have settled), in dB
// against the tone's own.
double GainOfTone(alib::Handle iStream, double iHz, float iAmplitude = 0.5f, int iFrames = 48000) {
  std::vector<float> data(size_t(iFrames) * 2);
  for (int f = 0; f < iFrames; ++f)
    data[size_t(f) * 2] = data[size_t(f) * 2 + 1] = iAmplitude * float(std::sin(2 * M_PI * iHz * f / 48000.0));
  const std::vector<float> in = data;
  EXPECT_EQ(alib::ChannelGetData(iStream, data.data(), uint32_t(data.size() * 4)), uint32_t(data.size() * 4));
  double out = 0, ref = 0;
  for (int f = 4800; f < iFrames; ++f) {
    out += double(data[size_t(f) * 2]) * data[size_t(f) * 2];
    ref += double(in[size_t(f) * 2]) * in[size_t(f) * 2];
  }
  return 10 * std::log10(out / ref);
}

int ParamBySymbol(alib::Handle iVST, const std::string& iSymbol) {
  for (int i = 0; i < alib::VSTGetParamCount(iVST); ++i) {
    alib::TVSTParamInfo info;
    if (alib::VSTGetParamInfo(iVST, i, &info) && info.Symbol == iSymbol) return i;
  }
  return -1;
}

TEST_F(PluginHost, ARangeInFractionsOfTheRateIsScaledSoTheLowpassFiltersAtItsDefault) {
  constexpr const char* kLowpass = "http://plugin.org.uk/swh-plugins/buttlow_iir";
  const alib::Handle vst = alib::VSTChannelSetDSP(fStream, kLowpass, 0, 0);
  ASSERT_NE(vst, 0u) << alib::VSTGetErrorText();
  const int cutoff = ParamBySymbol(vst, "cutoff");
  ASSERT_GE(cutoff, 0);
  alib::TVSTParamInfo info;
  ASSERT_TRUE(alib::VSTGetParamInfo(vst, cutoff, &info));
  EXPECT_NEAR(info.Max, 0.45 * 48000, 1);  // Hz, not a fraction
  EXPECT_NEAR(info.Min, 0.0001 * 48000, 0.01);
  EXPECT_NEAR(GainOfTone(fStream, 1000), 0.0, 1.0);
  EXPECT_LT(GainOfTone(fStream, 10000), -6.0);
}

// The ZaM compressors need the options feature (rate, block lengths) and
// bounded blocks; their side-chain input is not a channel of the stream.
TEST_F(PluginHost, AZamCompressorLoadsAndCompresses) {
  constexpr const char* kZamComp = "urn:zamaudio:ZamComp";
  if (!std::filesystem::exists("/usr/lib/lv2/ZamComp.lv2")) GTEST_SKIP() << "zam-plugins is not installed";
  const alib::Handle vst = alib::VSTChannelSetDSP(fStream, kZamComp, 0, 0);
  ASSERT_NE(vst, 0u) << alib::VSTGetErrorText();
  alib::TVSTInfo info;
  ASSERT_TRUE(alib::VSTGetInfo(vst, &info));
  EXPECT_EQ(info.ChansIn, 1u);  // the side chain is not counted
  const int threshold = ParamBySymbol(vst, "thr");
  ASSERT_GE(threshold, 0);
  // At its default (0 dBFS) a -6 dBFS tone passes as it is.
  EXPECT_NEAR(GainOfTone(fStream, 1000), 0.0, 1.0);
  // At -40 dBFS, 4:1, the same tone comes out far lower.
  ASSERT_TRUE(alib::VSTSetParam(vst, threshold, 0.5f));  // -80..0 dB
  EXPECT_LT(GainOfTone(fStream, 1000), -10.0);
}

// The other ZaM dynamics and EQs of the package load as well, and a tone
// through each comes out as audio.
TEST_F(PluginHost, TheZamDynamicsAndEqualizersLoad) {
  if (!std::filesystem::exists("/usr/lib/lv2/ZamComp.lv2")) GTEST_SKIP() << "zam-plugins is not installed";
  for (const char* uri : {"urn:zamaudio:ZamCompX2", "urn:zamaudio:ZaMultiComp", "urn:zamaudio:ZaMaximX2",
                          "urn:zamaudio:ZamGate", "urn:zamaudio:ZamEQ2", "urn:zamaudio:ZamGEQ31"}) {
    SCOPED_TRACE(uri);
    const alib::Handle vst = alib::VSTChannelSetDSP(fStream, uri, 0, 0);
    ASSERT_NE(vst, 0u) << alib::VSTGetErrorText();
    const double gain = GainOfTone(fStream, 1000, 0.25f, 9600);
    EXPECT_TRUE(std::isfinite(gain));
    EXPECT_LT(gain, 24.0);
    ASSERT_TRUE(alib::VSTChannelRemoveDSP(fStream, vst));
  }
}

#ifdef TESSARON_NAN_LV2_BUNDLE
// A plug-in that puts out not-a-number is bypassed from the block where it
// did, the host hears of it once, and the channel's audio goes on unharmed.
TEST_F(PluginHost, APluginThatPutsOutNoNumbersIsBypassed) {
  const alib::Handle vst = alib::VSTChannelSetDSP(fStream, TESSARON_NAN_LV2_BUNDLE, 0, 0);
  ASSERT_NE(vst, 0u) << alib::VSTGetErrorText();
  struct TSeen {
    std::atomic<int> Calls{0};
    std::atomic<alib::Handle> Handle{0};
    TGate Gate;
  } seen;
  ASSERT_TRUE(alib::VSTSetCallback(
      vst,
      [](alib::Handle iVST, uint32_t iAction, uint32_t, uint32_t, void* iUser) -> uint32_t {
        auto& s = *static_cast<TSeen*>(iUser);
        if (iAction != alib::VST_BYPASSED) return 0;
        s.Handle = iVST;
        s.Calls++;
        s.Gate.Open();
        return 0;
      },
      &seen));
  // Doubled for 1500 frames, then no numbers: the plug-in runs in blocks of
  // 1024, so the first block is doubled and the rest is the input itself.
  ASSERT_TRUE(alib::VSTSetParam(vst, 0, 1500.0f / 100000.0f));
  const std::vector<float> in = Signal(3000);
  const std::vector<float> out = Through();
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i])) << i;
    ASSERT_FLOAT_EQ(out[i], i < 2 * 1024 ? 2 * in[i] : in[i]) << i;
  }
  const std::vector<float> later = Through();
  for (size_t i = 0; i < later.size(); ++i) ASSERT_FLOAT_EQ(later[i], in[i]) << i;
  ASSERT_TRUE(seen.Gate.Wait(10));
  EXPECT_EQ(seen.Handle.load(), vst);
  EXPECT_EQ(seen.Calls.load(), 1);
}
#endif

TEST_F(PluginHost, WinampDSPCallsAnswerNotAvailableAndLeaveTheAudio) {
  int window = 0;
  EXPECT_FALSE(alib::WADSPInit(&window));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_WADSP_NOTAVAIL);
  EXPECT_EQ(alib::WADSPLoad("/opt/dsp_stereo.dll", 5, 5, 100, 100, nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_WADSP_NOTAVAIL);
  EXPECT_FALSE(alib::WADSPStart(1, 0, fStream));
  EXPECT_EQ(alib::WADSPChannelSetDSP(1, fStream, 0), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_WADSP_NOTAVAIL);
  EXPECT_FALSE(alib::WADSPConfig(1));
  EXPECT_FALSE(alib::WADSPFreeDSP(1));
  EXPECT_FALSE(alib::WADSPFree());
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_WADSP_NOTAVAIL);
  EXPECT_EQ(BassErrorText(alib::ERROR_WADSP_NOTAVAIL),
            "Winamp DSP plug-ins are not available on this system (audio library error 5000)");
  ExpectGain(Through(), 1.0);
}

}  // namespace
