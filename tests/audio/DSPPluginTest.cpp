// The built-in effects: the values each hands to the library's effect
// types, installation while attached and switched on, parameters and their
// saved forms, the downmix tables heard on a stream, and the normalize
// factor from a measured peak.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/BassFXDSPPlugins.h"
#include "audio/DSPTestSupport.h"
#include "audio/DownmixDSPPlugins.h"
#include "framework/ConfigStringList.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron::test {
namespace {

// The words of an installed effect's parameter record, as the library keeps them.
std::vector<uint32_t> Words(uint32_t iFX, size_t iCount) {
  // FXGetParameters is given no size, so the buffer must hold the longest record read here, which
  // has six words. Only afterwards is it cut to the count the caller wants.
  std::vector<uint32_t> words(8, 0);
  // An ASSERT cannot be used in a function that returns a value, so after a failed call the test
  // goes on with zeros.
  EXPECT_TRUE(alib::FXGetParameters(iFX, words.data()));
  words.resize(iCount);
  return words;
}
// Gives the bit pattern of a float, so that whole records can be compared as words; memcpy avoids
// reading the float through a pointer of another type.
uint32_t FloatWord(float iValue) {
  uint32_t w;
  std::memcpy(&w, &iValue, 4);
  return w;
}
// In the table below the amplification record has this word first, the other records have it last.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// Keeps the stored order, so comparing the result checks the order of the keys as well as their
// names.
std::vector<std::string> Keys(const TRef<IConfigValues>& iValues) {
  std::vector<std::string> keys;
  for (int32_t i = 0; i < iValues->GetCount(); ++i) keys.push_back(iValues->GetName(i));
  return keys;
}

// Counts the hand-overs of values to the library.
class TCountingAmplification : public TAmplificationDSPPlugin {
 public:
  using TAmplificationDSPPlugin::TAmplificationDSPPlugin;
  // Counts from construction on; the test compares it with the count taken right after Attach.
  int fCalls = 0;

 protected:
  // The base method still runs, so the values reach the library and can be read back.
  void ParametersChanged() override {
    ++fCalls;
    TAmplificationDSPPlugin::ParametersChanged();
  }
};

class DSPPluginTest : public DSPFixture {
 protected:
  // The effect is switched on but not attached, so nothing is installed until the test calls
  // Attach. Tests that need an inactive effect call CreateObject themselves.
  template <class T>
  TRef<T> Make() {
    TRef<T> effect = CreateObject<T>(Inst());
    effect->SetActive(true);
    return effect;
  }
};

TEST_F(DSPPluginTest, EachEffectHandsItsRecordToTheLibrary) {
  struct TCase {
    std::string Name;
    // A factory rather than an effect, so each effect is made only when its case runs.
    std::function<TRef<TBaseBassFXDSPPlugin>()> Make;
    std::vector<uint32_t> Expected;
  };
  // The two compressors differ in their unit: the plain one hands over its threshold of -15 dB as
  // the factor 10^(-15/20), about 0.178, the advanced one hands over -15 itself. Dynamic
  // amplification uses factors too: -0.5 dB gives about 0.944 and -30 dB about 0.032.
  const std::vector<TCase> cases = {
      {"Compressor at its defaults", [&] { return TRef<TBaseBassFXDSPPlugin>(Make<TCompressorDSPPlugin>().get()); },
       {FloatWord(std::pow(10.0f, -15.0f / 20.0f)), FloatWord(10), FloatWord(50), kAll}},
      {"Amplification at 0 dB", [&] { return TRef<TBaseBassFXDSPPlugin>(Make<TAmplificationDSPPlugin>().get()); },
       {kAll, FloatWord(1.0f)}},
      {"Advanced compressor in dB",
       [&] { return TRef<TBaseBassFXDSPPlugin>(Make<TAdvancedCompressorDSPPlugin>().get()); },
       {FloatWord(0), FloatWord(-15.0f), FloatWord(3), FloatWord(10), FloatWord(50), kAll}},
      {"Echo/Delay", [&] { return TRef<TBaseBassFXDSPPlugin>(Make<TEchoDelayDSPPlugin>().get()); },
       {FloatWord(0), FloatWord(1), FloatWord(2), kAll}},
      {"Dynamic amplification",
       [&] { return TRef<TBaseBassFXDSPPlugin>(Make<TDynamicAmplificationDSPPlugin>().get()); },
       {FloatWord(std::pow(10.0f, -0.5f / 20.0f)), FloatWord(std::pow(10.0f, -30.0f / 20.0f)), FloatWord(0.01f),
        FloatWord(1.0f), FloatWord(0.35f), kAll}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TBaseBassFXDSPPlugin> effect = c.Make();
    effect->Attach(fStream, 0);
    ASSERT_NE(effect->GetFX(), 0u);
    const std::vector<uint32_t> words = Words(effect->GetFX(), c.Expected.size());
    // Compared bit for bit, without tolerance, so the expected values have to be computed in
    // float, as the 10.0f and 20.0f in the table do.
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], c.Expected[i]) << "word " << i;
    effect->Detach();
    EXPECT_EQ(effect->GetFX(), 0u);
  }
}

TEST_F(DSPPluginTest, AmplificationGainsFromDecibels) {
  TRef<TAmplificationDSPPlugin> effect = Make<TAmplificationDSPPlugin>();
  effect->Attach(fStream, 0);
  // The factor is 10^(dB/20): 60 gives 10^3 and -200 gives 10^-10. Both ends arrive without being
  // limited.
  for (auto [db, factor] : std::vector<std::pair<double, float>>{{0, 1.0f}, {60, 1000.0f}, {-200, 1e-10f}}) {
    SCOPED_TRACE(db);
    // The effect is already installed, so the new value reaches the library at once, with no
    // Reattach.
    effect->SetParameter(0, TVariant(db));
    const std::vector<uint32_t> words = Words(effect->GetFX(), 2);
    EXPECT_EQ(words[0], kAll);
    float gain;
    std::memcpy(&gain, &words[1], 4);
    EXPECT_FLOAT_EQ(gain, factor);
  }
  // Heard: +6.0206 dB doubles the signal.
  effect->SetParameter(0, TVariant(6.0206));
  // 6.0206 / 20 is 0.30103, the decimal logarithm of 2 to five places; the tolerance covers the
  // rounding.
  const std::vector<float> in = Stereo(1000), out = Through(in);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], 2 * in[i], 1e-4) << i;
}

TEST_F(DSPPluginTest, InstalledExactlyWhileAttachedAndSwitchedOn) {
  // Made without Make(), because the test begins with an effect that is not active.
  TRef<TAmplificationDSPPlugin> effect = CreateObject<TAmplificationDSPPlugin>(Inst());
  // Not active: Attach only stores channel and priority.
  effect->Attach(fStream, -3);
  EXPECT_EQ(effect->GetFX(), 0u);
  EXPECT_EQ(effect->GetAttachedChannel(), fStream);
  // Switching on installs the effect on the channel stored by the earlier Attach; no second Attach
  // is needed.
  effect->SetActive(true);
  EXPECT_NE(effect->GetFX(), 0u);
  // Attaching again to the same channel installs it anew.
  const uint32_t first = effect->GetFX();
  effect->Attach(fStream, -3);
  EXPECT_NE(effect->GetFX(), 0u);
  EXPECT_NE(effect->GetFX(), first);
  // Bypassed: removed, channel and priority kept; Reattach installs nothing.
  effect->SetEnabled(false);
  EXPECT_EQ(effect->GetFX(), 0u);
  effect->Reattach();
  EXPECT_EQ(effect->GetFX(), 0u);
  EXPECT_EQ(effect->GetAttachedPriority(), -3);
  // The stored channel and priority are enough to bring the effect back.
  effect->SetEnabled(true);
  EXPECT_NE(effect->GetFX(), 0u);
  // Channel 0 removes it and leaves it detached.
  effect->Attach(0, 0);
  EXPECT_EQ(effect->GetFX(), 0u);
  EXPECT_EQ(effect->GetAttachedChannel(), 0u);
  // A channel the library does not know: Attach raises, nothing installed.
  EXPECT_THROW(effect->Attach(0x7FFFFFF0u, 0), EBassAudio);
  EXPECT_EQ(effect->GetFX(), 0u);
}

TEST_F(DSPPluginTest, ParameterChangesReachTheLibraryOncePerUpdate) {
  TRef<TCountingAmplification> effect = CreateObject<TCountingAmplification>(Inst());
  effect->SetActive(true);
  effect->Attach(fStream, 0);
  const int afterAttach = effect->fCalls;
  // Installing hands the values over exactly once.
  EXPECT_EQ(afterAttach, 1);
  // An integer 0 equals the stored 0 dB although the types differ, so it is no change and nothing
  // is handed over.
  effect->SetParameter(0, TVariant(0));  // the current value
  EXPECT_EQ(effect->fCalls, afterAttach);
  // Between BeginUpdate and EndUpdate changes are only collected. Three are made, one hand-over
  // follows, and it carries the last value: -3 dB, a factor of about 0.708.
  effect->BeginUpdate();
  effect->SetParameter(0, TVariant(-1.0));
  effect->SetParameter(0, TVariant(-2.0));
  effect->SetParameter(0, TVariant(-3.0));
  EXPECT_EQ(effect->fCalls, afterAttach);
  effect->EndUpdate();
  EXPECT_EQ(effect->fCalls, afterAttach + 1);
  float gain;
  // Word 0 is the kAll word, so the gain is word 1.
  uint32_t word = Words(effect->GetFX(), 2)[1];
  std::memcpy(&gain, &word, 4);
  EXPECT_FLOAT_EQ(gain, std::pow(10.0f, -3.0f / 20.0f));
  // Not installed: a value is only stored.
  effect->Detach();
  effect->SetParameter(0, TVariant(-6.0));
  EXPECT_DOUBLE_EQ(effect->GetParameter(0).AsDouble(), -6.0);
  // Amplification has a single parameter, so index 1 is already out of range, and a set of values
  // with the wrong count is refused as well.
  EXPECT_THROW(effect->GetParameter(1), ERangeError);
  EXPECT_THROW(effect->SetAllParameters({}), ERangeError);
}

TEST_F(DSPPluginTest, SavedFormsListEnabledThenTheParameters) {
  TRef<TAdvancedCompressorDSPPlugin> fresh = CreateObject<TAdvancedCompressorDSPPlugin>(Inst());
  const TDSPParameterValues values = fresh->GetAllParameters();
  ASSERT_EQ(values.size(), 5u);
  // Index 3 is Attack. The parameters do not count "Enabled", so the same value is the fifth key
  // in the saved form.
  EXPECT_DOUBLE_EQ(values[3].AsDouble(), 10);
  EXPECT_EQ(Keys(fresh->GetConfig()),
            (std::vector<std::string>{"Enabled", "Gain", "Threshold", "Ratio", "Attack", "Release"}));
  EXPECT_DOUBLE_EQ(fresh->GetParameterList()[3].MinValue.AsDouble(), 0.1);

  TRef<TAmplificationDSPPlugin> amp = CreateObject<TAmplificationDSPPlugin>(Inst());
  // "Enabled" is on although SetActive was never called: the two switches are separate, and this
  // one is on in a new effect.
  EXPECT_EQ(amp->GetXML(false),
            "<DSPPlugin Class=\"Amplification\"><Enabled>on</Enabled><Volume>0</Volume></DSPPlugin>");

  // Loading keeps what is missing, and leaves an installed effect as it runs.
  TRef<TCompressorDSPPlugin> compressor = Make<TCompressorDSPPlugin>();
  compressor->Attach(fStream, 0);
  const std::vector<uint32_t> before = Words(compressor->GetFX(), 4);
  TRef<TConfigStringList> config(new TConfigStringList());
  // The decimal comma is read like a point, so this gives 25.5.
  config->Add("Attack=25,5");
  config->Add("Enabled=on");
  compressor->SetConfig(TRef<IConfigValues>(config.get()));
  EXPECT_DOUBLE_EQ(compressor->GetParameter(1).AsDouble(), 25.5);
  EXPECT_DOUBLE_EQ(compressor->GetParameter(0).AsDouble(), -15);
  // SetConfig changes the stored values only; the running effect takes them over at the Reattach
  // below.
  EXPECT_EQ(Words(compressor->GetFX(), 4), before);
  compressor->Reattach();
  // In the record the attack follows the threshold, hence word 1.
  EXPECT_EQ(Words(compressor->GetFX(), 4)[1], FloatWord(25.5f));

  // The XML form loads back into a new effect.
  TRef<TCompressorDSPPlugin> copy = CreateObject<TCompressorDSPPlugin>(Inst());
  copy->LoadFromXML(compressor->GetXMLDoc()->GetDocumentElement());
  EXPECT_DOUBLE_EQ(copy->GetParameter(1).AsDouble(), 25.5);
}

std::string Upper(std::string_view iText) {
  std::string s(iText);
  // toupper is undefined for negative values, which a plain char can have for bytes above 127,
  // hence the cast.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(DSPPluginTest, EchoLabelsStayEnglishOthersAreTranslated) {
  // The translator has to be set before the effects are made. It is taken away again before the
  // labels are read, and "THRESHOLD" is still in capitals, so the labels are fixed at creation.
  // Resetting it also keeps it from affecting later tests.
  SetTranslator(&Upper);
  TRef<TEchoDelayDSPPlugin> echo = CreateObject<TEchoDelayDSPPlugin>(Inst());
  TRef<TCompressorDSPPlugin> compressor = CreateObject<TCompressorDSPPlugin>(Inst());
  SetTranslator(nullptr);
  EXPECT_EQ(echo->GetParameterList()[0].Description, "Dry Mix");
  EXPECT_EQ(compressor->GetParameterList()[0].Description, "THRESHOLD");
}

TEST_F(DSPPluginTest, CapabilitiesAndMeters) {
  EXPECT_EQ(CreateObject<TDynamicAmplificationDSPPlugin>(Inst())->GetCapabilities(),
            TBassDSPPluginCapabilities{pcHandleStream});
  EXPECT_EQ(CreateObject<TNormalizeDSPPlugin>(Inst())->GetCapabilities(),
            (TBassDSPPluginCapabilities{pcHandleFile, pcNeedsPreprocessing}));
  TRef<TEchoDelayDSPPlugin> echo = Make<TEchoDelayDSPPlugin>();
  EXPECT_EQ(echo->GetCapabilities(), (TBassDSPPluginCapabilities{pcHandleFile, pcHandleStream}));
  // The effect is active but not attached yet, and until then it has no meters.
  EXPECT_FALSE(echo->GetLevelBefore());
  EXPECT_FALSE(echo->GetLevelAfter());
  // Parameter 2 is the delay. With the default dry mix of 0 and wet mix of 1 the output then
  // equals the input, which makes the two meters comparable.
  echo->SetParameter(2, TVariant(0));  // no delay: the wet signal is the input
  echo->Attach(fStream, -3);
  // The meters sit at -2 (before) and -4 (after): a plain echo gives the same
  // level on both sides.
  TRef<ILevelInfo> before = echo->GetLevelBefore(), after = echo->GetLevelAfter();
  ASSERT_TRUE(before && after);
  // Audio has to run through the stream before the levels are read.
  Through(Stereo(4410));
  std::vector<float> levelsBefore, levelsAfter;
  ASSERT_TRUE(before->GetLevels(levelsBefore));
  ASSERT_TRUE(after->GetLevels(levelsAfter));
  ASSERT_EQ(levelsBefore.size(), 2u);
  EXPECT_NEAR(levelsBefore[0], 0.25f, 0.01f);
  EXPECT_NEAR(levelsAfter[0], 0.25f, 0.01f);
}

// ---- Downmix -------------------------------------------------------------

TEST_F(DSPPluginTest, DownmixTables) {
  const std::vector<float> in = Stereo(500);
  struct TCase {
    std::string Name;
    TRef<TBaseDownmixDSPPlugin> Effect;
    std::function<std::pair<float, float>(float, float)> Expected;
  };
  // All four effects exist from the start, but each is attached only for its own turn. The Detach
  // at the end of the loop matters: an effect left on the stream would change the next case's
  // output.
  const std::vector<TCase> cases = {
      {"left only", TRef<TBaseDownmixDSPPlugin>(Make<TLeftChannelOnlyDSPPlugin>().get()),
       [](float l, float) { return std::pair{l, l}; }},
      {"right only", TRef<TBaseDownmixDSPPlugin>(Make<TRightChannelOnlyDSPPlugin>().get()),
       [](float, float r) { return std::pair{r, r}; }},
      {"stereo to mono", TRef<TBaseDownmixDSPPlugin>(Make<TStereoToMonoDSPPlugin>().get()),
       // Half of each side: correlated stereo keeps its level instead of gaining 6 dB.
       [](float l, float r) { return std::pair{0.5f * (l + r), 0.5f * (l + r)}; }},
      {"custom, new", TRef<TBaseDownmixDSPPlugin>(Make<TCustomDownmixDSPPlugin>().get()),
       [](float l, float r) { return std::pair{l, r}; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Effect->Attach(fStream, 0);
    const std::vector<float> out = Through(in);
    for (size_t f = 0; f < 500; ++f) {
      // Samples are interleaved, so frame f has its left sample at 2f and its right one at 2f + 1.
      const auto [l, r] = c.Expected(in[2 * f], in[2 * f + 1]);
      ASSERT_FLOAT_EQ(out[2 * f], l) << f;
      ASSERT_FLOAT_EQ(out[2 * f + 1], r) << f;
    }
    c.Effect->Detach();
  }
}

TEST_F(DSPPluginTest, RightChannelOnlyOnSixChannels) {
  const alib::Handle six =
      alib::StreamCreate(44100, 6, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcDummy(), nullptr);
  ASSERT_NE(six, 0u);
  TRef<TRightChannelOnlyDSPPlugin> effect = Make<TRightChannelOnlyDSPPlugin>();
  effect->Attach(six, 0);
  // Ten frames of six samples.
  std::vector<float> frames(60);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = float(i % 6 + 1);  // source n carries n
  const std::vector<float> out = Through(six, frames);
  // Each pair of channels is treated as a stereo pair of its own: 1 2 3 4 5 6 becomes 2 2 4 4 6 6.
  for (size_t f = 0; f < 10; ++f)
    EXPECT_EQ(std::vector<float>(out.begin() + long(6 * f), out.begin() + long(6 * f + 6)),
              (std::vector<float>{2, 2, 4, 4, 6, 6}));
  // Detached while the stream still exists; the handle is invalid after StreamFree.
  effect->Detach();
  alib::StreamFree(six);
}

TEST_F(DSPPluginTest, CustomDownmixMatrixAndItsKeys) {
  TRef<TCustomDownmixDSPPlugin> effect = Make<TCustomDownmixDSPPlugin>();
  TRef<IConfigValues> config = effect->GetConfig();
  EXPECT_EQ(config->ReadString("Enabled", ""), "on");
  // Key k holds the sources of output k as a bit set, source n being bit n - 1. A new effect sends
  // each source to its own output, so Channel1 is 1, Channel2 is 2, and Channel30 is 1 << 29.
  for (int k = 1; k <= 30; ++k) EXPECT_EQ(config->ReadInteger("Channel" + std::to_string(k), -1), 1 << (k - 1));
  EXPECT_EQ(config->ReadString("Channel30", ""), "536870912");

  // Sources 1 and 2 on output 1; output 2 silent.
  effect->Attach(fStream, 0);
  // The first index is the output, the second the source.
  TDownmixMatrix matrix = effect->GetMatrix();
  EXPECT_TRUE(matrix[0][0]);
  EXPECT_FALSE(matrix[0][1]);
  matrix[0][1] = true;
  matrix[1][1] = false;
  effect->SetMatrix(matrix);
  // Sources 1 and 2 are the bits 1 and 2, together 3; an output without sources is stored as 0.
  EXPECT_EQ(effect->GetConfig()->ReadInteger("Channel1", 0), 3);
  EXPECT_EQ(effect->GetConfig()->ReadInteger("Channel2", -1), 0);
  const std::vector<float> in = Stereo(300), out = Through(in);
  for (size_t f = 0; f < 300; ++f) {
    // The sources are added at full level, not halved as in stereo to mono. SetMatrix acts on the
    // attached effect at once.
    ASSERT_FLOAT_EQ(out[2 * f], in[2 * f] + in[2 * f + 1]);
    ASSERT_FLOAT_EQ(out[2 * f + 1], 0.0f);
  }

  // Loaded into a new effect, the matrix comes back; a negative set is refused.
  TRef<TCustomDownmixDSPPlugin> loaded = CreateObject<TCustomDownmixDSPPlugin>(Inst());
  loaded->SetConfig(effect->GetConfig());
  EXPECT_EQ(loaded->GetMatrix(), matrix);
  TRef<TConfigStringList> bad(new TConfigStringList());
  bad->Add("Channel4=-8");
  EXPECT_THROW(loaded->SetConfig(TRef<IConfigValues>(bad.get())), ERangeError);
  // The refused load leaves the earlier matrix as it was.
  EXPECT_EQ(loaded->GetMatrix(), matrix);

  // The fixed members store only "Enabled".
  EXPECT_EQ(Keys(CreateObject<TStereoToMonoDSPPlugin>(Inst())->GetConfig()), std::vector<std::string>{"Enabled"});
}

// ---- Normalize -----------------------------------------------------------

class NormalizeTest : public DSPPluginTest {
 protected:
  // The factor the effect hands over after preprocessing a file of a
  // constant level (or none) with the given target.
  float FactorFor(float iLevel, double iTarget, bool iPreprocess = true) {
    // The full level occurs in one sample only, on the second channel at frame 20000; the rest is
    // a quarter of it. A pass that stopped early or looked at the first channel alone would find a
    // quarter of the peak and give a factor four times too large.
    const std::string file = WriteFloatWav(fDir / "level.wav", 44100, 2, 44100,
                                           [&](uint64_t f, uint32_t c) { return f == 20000 && c == 1 ? iLevel : iLevel / 4; });
    const alib::Handle channel =
        alib::StreamCreateFile(false, file.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    EXPECT_NE(channel, 0u);
    TRef<TNormalizeDSPPlugin> effect = Make<TNormalizeDSPPlugin>();
    effect->SetParameter(0, TVariant(iTarget));
    if (iPreprocess) {
      // The measuring comes before Attach, so that the factor is known when the effect is
      // installed. The pass reads through the file and has to leave the channel at its start
      // again, or playback would begin elsewhere.
      effect->Preprocess(channel, nullptr);
      EXPECT_EQ(alib::ChannelGetPosition(channel, alib::POS_BYTE), 0u);
    }
    effect->Attach(channel, 0);
    float factor = 0;
    // The record has the same layout as that of amplification, with the factor in word 1.
    uint32_t word = Words(effect->GetFX(), 2)[1];
    std::memcpy(&factor, &word, 4);
    effect->Detach();
    alib::StreamFree(channel);
    return factor;
  }
};

TEST_F(NormalizeTest, FactorBringsThePeakToTheTarget) {
  // The factor is the target divided by the peak: 10^(-1/20) is about 0.891, and 0.891 / 0.5 gives
  // about 1.78.
  EXPECT_NEAR(FactorFor(0.5f, -1), std::pow(10.0, -1.0 / 20) / 0.5, 1e-5);  // about 1.78
  EXPECT_NEAR(FactorFor(1.0f, 0), 1.0, 1e-6);
  // The factor can also lower the level: a peak of 1 with a target of -6 dB gives about 0.501.
  EXPECT_NEAR(FactorFor(1.0f, -6), std::pow(10.0, -0.3), 1e-5);
  // Above full scale (float data) counts as it is.
  EXPECT_NEAR(FactorFor(2.0f, 0), 0.5, 1e-6);
  // A silent file stays as it is; without a pass the peak is taken as 1.5.
  EXPECT_NEAR(FactorFor(0.0f, -1), 1.0, 1e-6);
  // The file's own 0.5 plays no part here: 0.501 / 1.5 is about 0.334.
  EXPECT_NEAR(FactorFor(0.5f, -6, false), std::pow(10.0, -0.3) / 1.5, 1e-5);
  // Saved: the target only.
  EXPECT_EQ(Keys(CreateObject<TNormalizeDSPPlugin>(Inst())->GetConfig()),
            (std::vector<std::string>{"Enabled", "TargetLevel"}));
}

}  // namespace
}  // namespace tessaron::test
