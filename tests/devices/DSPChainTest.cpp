// Effect chains: priorities that follow the list order, re-installation
// after changes, the saved forms, a chain put on a playing source, and the
// offline processing of files (passes, peaks, exact delays, cancelling).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "app/VirtualWAVFile.h"
#include "audio/BassFXDSPPlugins.h"
#include "audio/BassMixSource.h"
#include "audio/DSPTestSupport.h"
#include "audio/DownmixDSPPlugins.h"
#include "devices/BassVSTModule.h"
#include "devices/BassVSTPlugin.h"
#include "devices/DSPPluginList.h"
#include "framework/ConfigStringList.h"
#include "framework/DummyProgressIndicator.h"
#include "interfaces/Exceptions.h"

namespace tessaron::test {
namespace {

// Checks effect chains from two sides: live on a channel, and offline over a whole file. The live
// tests attach a chain to a stream, change it and read back the priorities and handles of its
// effects, or pull the sound from a decoding mixer. The offline tests generate a small WAV file,
// open it as file data, run it through a chain and compare the float samples or the peak of the
// result with computed values. Tests hold their own references to the effects they inspect, so
// these stay readable after the chain has dropped them.
TRef<IFileData> FileData(const std::string& iPath) {
  return TRef<IFileData>(new TStreamFileData(std::make_unique<TFileStream>(iPath, fomOpenRead)));
}

// The float samples of a processed result (after its header).
std::vector<float> Samples(const TRef<IFileData>& iFile) {
  // Sizes and offsets are bytes, with 4 bytes per float; the header must be left out of both, or
  // the samples would be shifted.
  const int64_t size = iFile->GetSize() - TBaseVirtualWAVFile::HeaderSize;
  std::vector<float> samples(size_t(size / 4));
  int64_t done = 0;
  while (done < size) {
    // Reads at most 1 MiB per call, which also keeps the requested length within int32_t.
    const int32_t n = iFile->Read(TBaseVirtualWAVFile::HeaderSize + done,
                                  reinterpret_cast<char*>(samples.data()) + done,
                                  int32_t(std::min<int64_t>(size - done, 1 << 20)));
    // A failed or early ended read would loop forever without this. The vector keeps its full size
    // then, with zeros in the unread part.
    if (n <= 0) break;
    done += n;
  }
  return samples;
}

// Takes both channels together and the absolute value, so a negative half-wave counts as much as a
// positive one. Empty input gives 0.
float Peak(const std::vector<float>& iSamples) {
  float peak = 0;
  for (float s : iSamples) peak = std::max(peak, std::fabs(s));
  return peak;
}

// Cancels at the iAt-th progress step.
class TCancellingIndicator : public TDummyProgressIndicator {
 public:
  explicit TCancellingIndicator(int iAt) : fAt(iAt) {}
  void SetPosition(int32_t) override {
    // The comparison is for equality, so Cancel is called once even if the processing reports
    // further steps, which are still counted.
    if (++fSteps == fAt) Cancel();
  }
  int fSteps = 0;

 private:
  int fAt;
};

class DSPChainTest : public DSPFixture {
 protected:
  void SetUp() override {
    DSPFixture::SetUp();
    // Has to follow the base SetUp, and adds the plugin host classes to the instance's factory
    // before a test creates or loads effects.
    RegisterPluginHostClasses(TRef<IFactory>(fInstance->fFactory.get()));
  }
  template <class T>
  TRef<T> Effect() {
    return CreateObject<T>(Inst());
  }
  // A template because the stream list and the file list are separate chain types and both are
  // filled through it.
  template <class L>
  static void Add(const TRef<L>& iChain, const TRef<TBaseBassDSPPlugin>& iEffect) {
    iChain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(iEffect.get())));
  }
  std::string Sine(const std::string& iName, double iSeconds, double iAmplitude) {
    // The channels carry different tones, 440 Hz left and 330 Hz right, so a mix-up of channels
    // would show in the samples. The test:: prefix is needed because this method hides the
    // generator of the same name.
    return WriteFloatWav(fDir / iName, 44100, 2, uint64_t(iSeconds * 44100),
                         [&](uint64_t f, uint32_t c) { return test::Sine(f, c ? 330 : 440, iAmplitude); });
  }
};

TEST_F(DSPChainTest, MembersFollowTheListOrderInPriority) {
  TRef<TBassStreamDSPPluginList> chain = CreateObject<TBassStreamDSPPluginList>(Inst());
  TRef<TAmplificationDSPPlugin> a = Effect<TAmplificationDSPPlugin>();
  TRef<TCompressorDSPPlugin> b = Effect<TCompressorDSPPlugin>();
  TRef<TEchoDelayDSPPlugin> c = Effect<TEchoDelayDSPPlugin>();
  // The effects have different types, so each is wrapped in a reference to the common base to fit
  // one initializer list. The order of this list is the order in the chain.
  for (const TRef<TBaseBassDSPPlugin>& e :
       {TRef<TBaseBassDSPPlugin>(a.get()), TRef<TBaseBassDSPPlugin>(b.get()), TRef<TBaseBassDSPPlugin>(c.get())})
    Add(chain, e);
  EXPECT_EQ(a->GetFX(), 0u);  // not attached yet
  // The two level meters exist only while the chain is attached: they are null here and set after
  // Attach.
  EXPECT_FALSE(chain->GetLevelBefore());
  EXPECT_FALSE(chain->GetLevelAfter());
  chain->Attach(fStream);
  // The priority falls by 3 per position in the list: index 0 gives 0, index 1 gives -3 and index
  // 2 gives -6.
  EXPECT_EQ(a->GetAttachedPriority(), 0);
  EXPECT_EQ(b->GetAttachedPriority(), -3);
  EXPECT_EQ(c->GetAttachedPriority(), -6);
  EXPECT_TRUE(a->GetFX() && b->GetFX() && c->GetFX());
  EXPECT_TRUE(chain->GetLevelBefore());
  EXPECT_TRUE(chain->GetLevelAfter());

  // The same channel again: nothing is installed anew.
  const uint32_t fxA = a->GetFX(), fxB = b->GetFX(), fxC = c->GetFX();
  chain->Attach(fStream);
  EXPECT_EQ(a->GetFX(), fxA);

  // The third to the top: all three are installed anew, it at 0.
  chain->Move(2, 0);
  // The order is now c, a, b. Handles are compared as well as priorities, because a new handle
  // shows that the effect was really installed again and did not just report another number.
  EXPECT_EQ(c->GetAttachedPriority(), 0);
  EXPECT_EQ(a->GetAttachedPriority(), -3);
  EXPECT_EQ(b->GetAttachedPriority(), -6);
  EXPECT_NE(a->GetFX(), fxA);
  EXPECT_NE(b->GetFX(), fxB);
  EXPECT_NE(c->GetFX(), fxC);

  // Removed: its processing goes at once, the others move up.
  chain->Delete(0);
  // The test's own reference keeps c alive after the chain has dropped it, so its detached state
  // can still be read.
  EXPECT_EQ(c->GetFX(), 0u);
  EXPECT_EQ(c->GetAttachedChannel(), 0u);
  EXPECT_FALSE(c->GetActive());
  EXPECT_EQ(a->GetAttachedPriority(), 0);
  EXPECT_EQ(b->GetAttachedPriority(), -3);
  // Two members remain, so b is the last one at index 1, and index 2 must throw.
  EXPECT_EQ(chain->GetItem(1).get(), static_cast<IBassStreamDSPPlugin*>(b.get()));
  EXPECT_THROW(chain->GetItem(2), std::exception);

  // Detached: nothing stays installed.
  chain->Detach();
  EXPECT_EQ(a->GetFX(), 0u);
  EXPECT_EQ(b->GetFX(), 0u);
}

TEST_F(DSPChainTest, AChainOnAPlayingSourceTakesEffectWithoutAGap) {
  const alib::Handle mixerChannel =
      alib::MixerStreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::MIXER_NONSTOP);
  ASSERT_NE(mixerChannel, 0u);
  TRef<IBassMixer> mixer(CreateObject<TBaseBassMixer>(Inst(), mixerChannel).get());
  const std::string file = Sine("sine.wav", 3, 0.25);
  TRef<TBassMixCueableSource> source =
      TBassMixCueableSource::CreateFromURL(Inst(), NewCueableItem(Inst(), 3), file, mixer, 0, alib::SAMPLE_FLOAT);
  source->Start();
  auto pull = [&](size_t iFrames) {
    std::vector<float> frames(iFrames * 2);
    size_t done = 0;
    while (done < frames.size()) {
      // The count is in floats and the request in bytes: at most 2048 floats are 1024 stereo
      // frames or 8192 bytes. Small blocks move the mix on step by step, as playback would.
      const uint32_t got = alib::ChannelGetData(mixerChannel, frames.data() + done,
                                                uint32_t(std::min<size_t>(frames.size() - done, 2048) * 4));
      if (got == alib::NO_DATA || got == 0) break;
      done += got / 4;
    }
    return frames;
  };
  // Half a second is heard before the chain exists, so the source is already playing when the
  // effect is put on it.
  std::vector<float> heard = pull(22050);
  TRef<TBassStreamDSPPluginList> chain = CreateObject<TBassStreamDSPPluginList>(Inst());
  TRef<TAmplificationDSPPlugin> amp = Effect<TAmplificationDSPPlugin>();
  amp->SetParameter(0, TVariant(6.0206));  // x 2
  Add(chain, TRef<TBaseBassDSPPlugin>(amp.get()));
  chain->Attach(source->GetChannel());
  const std::vector<float> more = pull(44100);
  heard.insert(heard.end(), more.begin(), more.end());
  // The chain leaves the channel while the source still owns it. The references to source and
  // mixer go next, and the mixer channel, which the test created itself, is freed last.
  chain->Detach();
  source->Stop();
  source = nullptr;
  mixer = nullptr;
  alib::StreamFree(mixerChannel);

  // Every frame is the file's frame, at gain 1 up to one point and at gain 2
  // from there on: no frame is lost, repeated or silent.
  ASSERT_EQ(heard.size(), size_t(66150 * 2));
  size_t switchAt = 0;
  for (size_t f = 0; f < heard.size() / 2; ++f) {
    const float expected = test::Sine(f, 440, 0.25);
    // Near a zero crossing the division below would turn tiny rounding errors into large gain
    // errors, so these frames are left out.
    if (std::fabs(expected) < 0.05f) continue;
    const float gain = heard[2 * f] / expected;
    // Zero stands for "not switched yet". Once the gain of 2 has been seen, every later frame that
    // is checked must have it too, so falling back to 1 fails the test.
    if (switchAt == 0 && std::fabs(gain - 2.0f) < 1e-3f) switchAt = f;
    ASSERT_NEAR(gain, switchAt ? 2.0f : 1.0f, 1e-3f) << "frame " << f;
  }
  // The first 22050 frames were pulled before Attach and can't carry the gain. A later start is
  // accepted, but no start at all fails here, as switchAt is still 0 then.
  EXPECT_GE(switchAt, 22050u);
}

TEST_F(DSPChainTest, SavedAndLoadedChainsKeepOrderAndParameters) {
  TRef<TBassStreamDSPPluginList> chain = CreateObject<TBassStreamDSPPluginList>(Inst());
  TRef<TCompressorDSPPlugin> compressor = Effect<TCompressorDSPPlugin>();
  compressor->SetParameter(0, TVariant(-20.5));
  TRef<TEchoDelayDSPPlugin> echo = Effect<TEchoDelayDSPPlugin>();
  echo->SetParameter(2, TVariant(0.25));
  echo->SetEnabled(false);
  TRef<TCustomDownmixDSPPlugin> downmix = Effect<TCustomDownmixDSPPlugin>();
  // Changes one cell of the effect's current matrix and keeps the rest. The same local copy is the
  // expected value for both loaded chains.
  TDownmixMatrix matrix = downmix->GetMatrix();
  matrix[1][0] = true;
  downmix->SetMatrix(matrix);
  TRef<TBassVSTPlugin> vst = Effect<TBassVSTPlugin>();
  vst->SetFilename("http://plugin.org.uk/swh-plugins/amp");
  for (const TRef<TBaseBassDSPPlugin>& e :
       {TRef<TBaseBassDSPPlugin>(compressor.get()), TRef<TBaseBassDSPPlugin>(echo.get()),
        TRef<TBaseBassDSPPlugin>(downmix.get()), TRef<TBaseBassDSPPlugin>(vst.get())})
    Add(chain, e);

  // Shared by both saved forms. A failed ASSERT leaves only this lambda, not the test, so the
  // other form is still checked.
  auto check = [&](const TRef<TBassStreamDSPPluginList>& iLoaded) {
    ASSERT_EQ(iLoaded->GetCount(), 4);
    EXPECT_EQ(iLoaded->GetItem(0)->GetObjectClassID(), "Compressor");
    EXPECT_DOUBLE_EQ(Supports<IParameterizedDSPPlugin>(iLoaded->GetItem(0))->GetParameter(0).AsDouble(), -20.5);
    EXPECT_EQ(iLoaded->GetItem(1)->GetObjectClassID(), "EchoDelay");
    EXPECT_FALSE(iLoaded->GetItem(1)->GetEnabled());
    EXPECT_DOUBLE_EQ(Supports<IParameterizedDSPPlugin>(iLoaded->GetItem(1))->GetParameter(2).AsDouble(), 0.25);
    EXPECT_EQ(Supports<ICustomDownmixDSPPlugin>(iLoaded->GetItem(2))->GetMatrix(), matrix);
    EXPECT_EQ(Supports<IBassVSTPlugin>(iLoaded->GetItem(3))->GetFilename(), "http://plugin.org.uk/swh-plugins/amp");
    // Loaded members are switched on with their chain.
    EXPECT_TRUE(iLoaded->GetItem(0)->GetActive());
  };

  // The configuration form: one value list per member, "Type" first.
  TRef<IConfigValuesList> config = chain->GetConfig();
  ASSERT_EQ(config->GetCount(), 4);
  EXPECT_EQ(config->GetItem(0)->GetName(0), "Type");
  EXPECT_EQ(config->GetItem(0)->ReadString("Type", ""), "Compressor");
  TRef<TBassStreamDSPPluginList> fromConfig = CreateObject<TBassStreamDSPPluginList>(Inst());
  // Loads into a fresh chain, so that what the check finds can only come from the configuration.
  fromConfig->SetConfig(config);
  check(fromConfig);

  // The XML form: "StreamDSPPlugins" with one "DSPPlugin" element per member.
  const std::string xml = chain->GetXML(true);
  EXPECT_NE(xml.find("<StreamDSPPlugins>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<DSPPlugin Class=\"EchoDelay\">"), std::string::npos) << xml;
  TRef<TBassStreamDSPPluginList> fromXML = CreateObject<TBassStreamDSPPluginList>(Inst());
  // Loading starts from the root element of the document object; the text form above is only
  // searched for its element names.
  fromXML->LoadFromXML(chain->GetXMLDoc()->GetDocumentElement());
  check(fromXML);

  // A section of an unknown class is logged and skipped; the rest loads.
  TRef<TConfigStringListList> broken = MakeRef<TConfigStringListList>();
  TRef<TConfigStringList> unknown(new TConfigStringList());
  unknown->Add("Type=NoSuchEffect");
  broken->Add(TRef<IInterface>(static_cast<IConfigValues*>(unknown.get())));
  // Reuses the saved compressor section behind the unknown one, so loading must go on after the
  // error: one member and one log entry result.
  broken->Add(TRef<IInterface>(static_cast<IConfigValues*>(config->GetItem(0).get())));
  TRef<TBassStreamDSPPluginList> partly = CreateObject<TBassStreamDSPPluginList>(Inst());
  partly->SetConfig(TRef<IConfigValuesList>(broken.get()));
  EXPECT_EQ(partly->GetCount(), 1);
  EXPECT_EQ(LogTexts(*fInstance, "Error creating object NoSuchEffect").size(), 1u);
}

// ---- ProcessFile ---------------------------------------------------------

TEST_F(DSPChainTest, AmplifiedCompressedAndNormalizedFilePeaksAtTheTarget) {
  const TRef<IFileData> input = FileData(Sine("in.wav", 3, 0.8));
  TRef<TBassFileDSPPluginList> chain = CreateObject<TBassFileDSPPluginList>(Inst());
  TRef<TAmplificationDSPPlugin> amp = Effect<TAmplificationDSPPlugin>();
  // +6 dB lifts the peak of 0.8 to about 1.6, above full scale. Normalizing to -1 dB must bring
  // the final peak to about 0.891, whatever the compressor does in between.
  amp->SetParameter(0, TVariant(6));
  TRef<TNormalizeDSPPlugin> normalize = Effect<TNormalizeDSPPlugin>();
  normalize->SetParameter(0, TVariant(-1));
  Add(chain, TRef<TBaseBassDSPPlugin>(amp.get()));
  Add(chain, TRef<TBaseBassDSPPlugin>(Effect<TCompressorDSPPlugin>().get()));
  Add(chain, TRef<TBaseBassDSPPlugin>(normalize.get()));

  TRef<IFileData> result = chain->ProcessFile(input, nullptr);
  auto* wav = dynamic_cast<TBaseVirtualWAVFile*>(result.get());
  // Has to come before Samples, which skips the header size of this class.
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->GetSampleRate(), 44100);
  EXPECT_EQ(wav->GetChannelCount(), 2);
  EXPECT_EQ(wav->GetSampleFormat(), sfFloat);
  const std::vector<float> samples = Samples(result);
  EXPECT_EQ(samples.size(), size_t(3 * 44100 * 2));
  EXPECT_NEAR(20 * std::log10(Peak(samples)), -1.0, 0.001);
  // The configured members were never touched: copies ran.
  EXPECT_EQ(amp->GetAttachedChannel(), 0u);
  EXPECT_FLOAT_EQ(normalize->GetPeakLevel(), 1.5f);
}

TEST_F(DSPChainTest, ProcessFileEdgeCases) {
  const std::string path = Sine("in.wav", 1, 0.5);
  const TRef<IFileData> input = FileData(path);
  TRef<TBassFileDSPPluginList> chain = CreateObject<TBassFileDSPPluginList>(Inst());
  // The same object comes back, not a copy, so a caller can't take the result for a new file.
  EXPECT_EQ(chain->ProcessFile(input, nullptr).get(), input.get());  // empty chain
  TRef<TAmplificationDSPPlugin> amp = Effect<TAmplificationDSPPlugin>();
  amp->SetEnabled(false);
  Add(chain, TRef<TBaseBassDSPPlugin>(amp.get()));
  EXPECT_EQ(chain->ProcessFile(input, nullptr).get(), input.get());  // nothing enabled

  // One amplification at 0 dB: the same samples, as float.
  amp->SetEnabled(true);
  const std::vector<float> samples = Samples(chain->ProcessFile(input, nullptr));
  ASSERT_EQ(samples.size(), size_t(44100 * 2));
  // Only the left channel is compared, since the generated right channel has another frequency.
  for (size_t f = 0; f < 44100; ++f) ASSERT_FLOAT_EQ(samples[2 * f], test::Sine(f, 440, 0.5)) << f;

  // A file that is no audio: a clear error, nothing returned.
  std::string text(100, 'x');
  {
    std::FILE* f = std::fopen((fDir / "junk.bin").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // The amplification is still enabled here, so the chain has work to do and must open the file,
  // unlike in the two cases that hand the input back.
  EXPECT_THROW(chain->ProcessFile(FileData(fDir / "junk.bin"), nullptr), EBassAudio);
}

TEST_F(DSPChainTest, EchoDelayIsExactToTheFrame) {
  // One impulse at frame 1000; a delay of 0.25 s is 11025 frames.
  const TRef<IFileData> input = FileData(WriteFloatWav(fDir / "click.wav", 44100, 2, 44100,
                                                       [](uint64_t f, uint32_t) { return f == 1000 ? 0.5f : 0.0f; }));
  TRef<TBassFileDSPPluginList> chain = CreateObject<TBassFileDSPPluginList>(Inst());
  TRef<TEchoDelayDSPPlugin> echo = Effect<TEchoDelayDSPPlugin>();
  // In order: the gain of the direct sound, the gain of the echo and the delay in seconds.
  echo->SetAllParameters({TVariant(0.5), TVariant(1.0), TVariant(0.25)});
  Add(chain, TRef<TBaseBassDSPPlugin>(echo.get()));
  const std::vector<float> samples = Samples(chain->ProcessFile(input, nullptr));
  ASSERT_EQ(samples.size(), size_t(44100 * 2));
  for (size_t f = 0; f < 44100; ++f) {
    // The impulse of 0.5 gives 0.5 x 0.5 = 0.25 at frame 1000 and 0.5 x 1.0 = 0.5 at frame 12025.
    // There is no second echo. These values are exact in float, so the comparison needs no
    // tolerance.
    const float expected = f == 1000 ? 0.25f : f == 1000 + 11025 ? 0.5f : 0.0f;
    ASSERT_EQ(samples[2 * f], expected) << "frame " << f;
    ASSERT_EQ(samples[2 * f + 1], expected) << "frame " << f;
  }
}

TEST_F(DSPChainTest, DisabledNormalizeStillStartsAPass) {
  // [Amplification +6 dB, Normalize (disabled), Amplification -6 dB,
  // Normalize -3 dB]: the last pass measures what the first two made.
  const TRef<IFileData> input = FileData(Sine("in.wav", 1, 0.25));
  TRef<TBassFileDSPPluginList> chain = CreateObject<TBassFileDSPPluginList>(Inst());
  TRef<TAmplificationDSPPlugin> up = Effect<TAmplificationDSPPlugin>(), down = Effect<TAmplificationDSPPlugin>();
  // The two amplifications take the peak from 0.25 to about 0.5 and then to about 0.125. The last
  // normalize must measure that 0.125 to reach -3 dB; with a peak taken before the second
  // amplification the result would be about 12 dB too low.
  up->SetParameter(0, TVariant(6));
  down->SetParameter(0, TVariant(-12));
  TRef<TNormalizeDSPPlugin> off = Effect<TNormalizeDSPPlugin>(), on = Effect<TNormalizeDSPPlugin>();
  off->SetEnabled(false);
  on->SetParameter(0, TVariant(-3));
  for (const TRef<TBaseBassDSPPlugin>& e :
       {TRef<TBaseBassDSPPlugin>(up.get()), TRef<TBaseBassDSPPlugin>(off.get()), TRef<TBaseBassDSPPlugin>(down.get()),
        TRef<TBaseBassDSPPlugin>(on.get())})
    Add(chain, e);
  const std::vector<float> samples = Samples(chain->ProcessFile(input, nullptr));
  EXPECT_NEAR(20 * std::log10(Peak(samples)), -3.0, 0.001);
}

TEST_F(DSPChainTest, ACancelledRunReportsItAndLeavesNoResult) {
  // Ten seconds of input give enough progress steps for the later of the two cancel points to be
  // reached.
  const TRef<IFileData> input = FileData(Sine("in.wav", 10, 0.5));
  TRef<TBassFileDSPPluginList> chain = CreateObject<TBassFileDSPPluginList>(Inst());
  Add(chain, TRef<TBaseBassDSPPlugin>(Effect<TAmplificationDSPPlugin>().get()));
  Add(chain, TRef<TBaseBassDSPPlugin>(Effect<TNormalizeDSPPlugin>().get()));
  for (int at : {3, 40}) {  // in the first pass; in the normalize scan of the second
    SCOPED_TRACE(at);
    // The step counter belongs to one run, so each run gets a new indicator, while input and chain
    // are used again after the first cancelled run.
    TRef<TCancellingIndicator> indicator(new TCancellingIndicator(at));
    TRef<IFileData> result;
    EXPECT_THROW(result = chain->ProcessFile(input, TRef<IProgressIndicator>(indicator.get())), EAbort);
    // The exception leaves ProcessFile before the assignment, so the reference is still null.
    EXPECT_FALSE(result);
    // Shows that the cancel step was really reached; more steps may be counted after it.
    EXPECT_GE(indicator->fSteps, at);
  }
}

}  // namespace
}  // namespace tessaron::test
