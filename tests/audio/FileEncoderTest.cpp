// The file encoder: its settings (summaries, configuration values), the
// encoder programs' argument vectors, every format written and decoded back
// with our library, the length limit, a missing program, and a cancelled
// conversion that leaves no file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "framework/ConfigStringList.h"
#include "app/RemoteController.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "audio/FileEncoder.h"
#include "audio/SourceTestSupport.h"
#include "framework/MessageQueue.h"

namespace tessaron::test {
namespace {

// Runs the encoder on an audio instance of its own with the no-sound device and a temporary
// folder, and judges most conversions by decoding the written file again. A test builds settings
// with Settings and input with SineData, then hands both to an encoder together with a name that
// the encoder may extend. The instance's remote controller is empty unless a test fills it to
// observe announcements. Two helpers bend the surroundings: one replaces the PATH of the whole
// process, the other counts position reports and turns them into a cancel. FilesIn then shows what
// a failed run left in the folder.
class TEncoderTestInstance : public TAudioTestInstance {
 public:
  TRef<IRemoteController> GetRemoteController() override { return fRemote; }
  TRef<IRemoteController> fRemote;
};

// Sets PATH for one test.
class TPathScope {
 public:
  explicit TPathScope(const std::string& iPath) {
    // getenv points into the environment, which setenv changes, so the old value is copied before
    // PATH is replaced.
    if (const char* old = std::getenv("PATH")) fOld = old;
    ::setenv("PATH", iPath.c_str(), 1);
  }
  // As a destructor this also runs when an assertion or an exception ends the test early, so later
  // tests in the process find the encoder programs again.
  ~TPathScope() { ::setenv("PATH", fOld.c_str(), 1); }

 private:
  std::string fOld;
};

// Cancels after a number of progress steps.
class TCancelAfter : public TInterfacedObject, public virtual IProgressIndicator {
 public:
  // With iSteps 2 the first SetPosition lowers the count to 1, the second lowers it to 0 and
  // cancels. StartProgress resets nothing, so one object serves one conversion.
  explicit TCancelAfter(int iSteps) : fSteps(iSteps) {}
  void StartProgress() override {}
  void StopProgress() override {}
  void SetMax(int32_t) override {}
  void SetPosition(int32_t iValue) override {
    fLast = iValue;
    if (--fSteps <= 0) fCanceled = true;
  }
  void StepIt() override {}
  void SetTitle(const std::string& iValue) override { fTitle = iValue; }
  void SetCurrentItem(const std::string& iValue) override { fItem = iValue; }
  void AddMessage(const std::string&) override {}
  TSkipRetryAbort SkipRetryAbort(const std::string&) override { return srtAbort; }
  void Cancel() override { fCanceled = true; }
  // The indicator itself throws nothing; a cancel shows only in the answer given here, and nothing
  // clears it again.
  bool WasCanceled() override { return fCanceled; }
  TRef<IProgressIndicator> CreateSubIndicator() override { return {}; }
  int fSteps;
  bool fCanceled = false;
  // -1 tells "no position was ever reported" from a reported 0.
  int32_t fLast = -1;
  std::string fTitle, fItem;
};

class FileEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance->Init();
    alib::Init(0, 44100, 0);
  }
  void TearDown() override {
    alib::Free();
    // The field may hold a controller that was created on this same instance, so the reference
    // goes before Done.
    fInstance->fRemote = nullptr;
    fInstance->Done();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  TRef<TBassFileEncoderSettings> Settings(TEncoderFileFormat iFormat, TEncoderStereoMode iMode = esmStereo) {
    TRef<TBassFileEncoderSettings> settings = CreateObject<TBassFileEncoderSettings>(Inst());
    settings->SetAudioFormat(iFormat);
    settings->SetMode(iMode);
    return settings;
  }
  // Writes a 440 Hz stereo sine to sine.wav in the test folder; a second call writes to the same
  // name. The file stays there, which is why the tests of leftovers expect exactly this one name.
  TRef<IFileData> SineData(double iSeconds, uint32_t iRate = 44100) {
    const std::string path = WriteFloatWav(fDir / "sine.wav", iRate, 2, uint64_t(iSeconds * iRate),
                                           [&](uint64_t f, uint32_t) { return Sine(f, 440, 0.4, iRate); });
    // The file data takes over the open stream through the unique_ptr, so the caller has nothing
    // to close.
    return TRef<IFileData>(new TStreamFileData(std::make_unique<TFileStream>(path, fomOpenRead)));
  }
  // The decoded length in seconds of a file our library reads.
  static double DecodedSeconds(const std::string& iPath) {
    const alib::Handle h = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE);
    // -1 lies outside the tolerance of each caller, so a file that cannot be opened fails the
    // length check.
    if (!h) return -1;
    const double seconds = alib::ChannelBytes2Seconds(h, alib::ChannelGetLength(h, alib::POS_BYTE));
    alib::StreamFree(h);
    return seconds;
  }
  static std::vector<std::string> FilesIn(const std::filesystem::path& iFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(iFolder)) names.push_back(entry.path().filename());
    // directory_iterator promises no order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  TTempDir fDir;
  TRef<TEncoderTestInstance> fInstance{new TEncoderTestInstance()};
};

// The same mode reads differently by format: esmStereo is "joint stereo" for MP3 but "stereo" for
// Ogg Vorbis, and the WAV summaries show neither mode nor bit rate. No row sets a bit rate, so 128
// is what fresh settings hold. WMA has an extension but an empty summary.
TEST_F(FileEncoderTest, SummariesAndExtensionsFollowTheFormat) {
  struct TCase {
    TEncoderFileFormat Format;
    TEncoderStereoMode Mode;
    const char* Summary;
    const char* Extension;
  } cases[] = {
      {effMP3, esmStereo, "MP3, 128 kbps, joint stereo", "mp3"},
      {effMP3, esmMSStereo, "MP3, 128 kbps, MS stereo", "mp3"},
      {effOggVorbis, esmStereo, "Ogg Vorbis, 128 kbps, stereo", "ogg"},
      {effOpus, esmMono, "Opus, 128 kbps, mono", "opus"},
      {effWAV16, esmDualMono, "WAV (linear PCM, 16 bit)", "wav"},
      {effWAV32, esmLRStereo, "WAV (linear PCM, 32 bit)", "wav"},
      {effWMA, esmStereo, "", "wma"},
  };
  for (const TCase& c : cases) {
    TRef<TBassFileEncoderSettings> settings = Settings(c.Format, c.Mode);
    EXPECT_EQ(settings->GetSummary(), c.Summary);
    EXPECT_EQ(settings->GetExtension(), c.Extension);
  }
  TRef<TBassFileEncoderSettings> settings = Settings(effMP3);
  settings->PreferLinear();
  EXPECT_EQ(settings->GetAudioFormat(), effWAV16);
}

TEST_F(FileEncoderTest, ConfigurationValuesRoundTripWithTheirOwnRules) {
  TRef<TBassFileEncoderSettings> written = Settings(effOpus, esmMSStereo);
  written->SetBitrate(96);
  written->SetEncoderOptions("--vbr");
  TRef<IConfigValues> values = written->GetConfig();
  EXPECT_EQ(values->ReadString("Format", ""), "opus");
  EXPECT_EQ(values->ReadString("Mode", "none"), "none");  // written only for mono and stereo
  // Format, mode and bit rate start out different from the written ones, so a loaded value can be
  // told from a kept one.
  TRef<TBassFileEncoderSettings> read = Settings(effMP3, esmMono);
  read->SetConfig(values);
  EXPECT_EQ(read->GetAudioFormat(), effOpus);
  EXPECT_EQ(read->GetBitrate(), 96);
  EXPECT_EQ(read->GetMode(), esmMono);  // no "Mode": unchanged
  EXPECT_EQ(read->GetEncoderOptions(), "--vbr");
  // A format nobody knows is MP3; a mode nobody knows leaves the mode.
  TRef<IConfigValues> odd(new TConfigStringList());
  odd->WriteString("Format", "flac");
  odd->WriteString("Mode", "joint");
  read->SetConfig(odd);
  EXPECT_EQ(read->GetAudioFormat(), effMP3);
  EXPECT_EQ(read->GetMode(), esmMono);
  EXPECT_EQ(read->GetBitrate(), 96);  // absent: kept
  // Unlike the bit rate, absent options are not kept: the "--vbr" read before is gone.
  EXPECT_EQ(read->GetEncoderOptions(), "");
  EXPECT_EQ(written->GetEmbeddedConfig()->ReadString("Enabled", "x"), "");
}

TEST_F(FileEncoderTest, EncoderProgramsGetArgumentVectorsThatNoShellSees) {
  // In a shell command the quote would end a quoted word and the semicolon start a second command.
  // The name must come out unchanged as one single argument.
  const std::string name = "/tmp/my \"show\"; rm -rf x.mp3";
  // The option string is split at blanks outside quotes, so "A Title" arrives as one argument
  // without its quotes. lame takes its rate in kHz, hence 44100 becomes "44.1".
  TEncoderCommand mp3 = BuildEncoderCommand(effMP3, 192, esmMono, "-q 2 --tt \"A Title\"", 44100, 2, name);
  EXPECT_EQ(mp3.Args, (std::vector<std::string>{"lame", "-m", "s", "-a", "-r", "--bitwidth", "16", "-s", "44.1", "-b",
                                                 "192", "-q", "2", "--tt", "A Title", "-", name}));
  // The flags must agree with the arguments: -r announces raw samples without a header, and
  // --bitwidth 16 their size.
  EXPECT_EQ(mp3.Flags, alib::ENCODE_NOHEAD | alib::ENCODE_FP_16BIT);
  EXPECT_EQ(BuildEncoderCommand(effMP3, 128, esmDualMono, "", 48000, 1, "x").Args[2], "m");  // mono source
  // Without the "-a" of the downmix above, the rate moves from index 8 to index 7.
  EXPECT_EQ(BuildEncoderCommand(effMP3, 128, esmStereo, "", 48000, 2, "x").Args[7], "48");
  // The channel arguments of oggenc and opusenc describe the input, so they stay 2 although the
  // result is mono.
  EXPECT_EQ(BuildEncoderCommand(effOggVorbis, 128, esmMono, "", 44100, 2, "o.ogg").Args,
            (std::vector<std::string>{"oggenc", "--downmix", "-r", "-C", "2", "-R", "44100", "-b", "128", "-o", "o.ogg",
                                      "-"}));
  EXPECT_EQ(BuildEncoderCommand(effOpus, 64, esmMono, "", 48000, 2, "o.opus").Args,
            (std::vector<std::string>{"opusenc", "--raw", "--raw-bits", "16", "--raw-rate", "48000", "--raw-chan", "2",
                                      "--bitrate", "64", "--downmix-mono", "-", "o.opus"}));
  EXPECT_EQ(BuildEncoderCommand(effWAV16, 0, esmStereo, "", 44100, 2, "w").Flags, 68u);
  EXPECT_EQ(BuildEncoderCommand(effWAV32, 0, esmStereo, "", 44100, 2, "w").Flags, 64u);
  // EXPECT_THROW would check only the type; catching by hand also checks the text with the channel
  // count in it.
  try {
    BuildEncoderCommand(effMP3, 128, esmStereo, "", 44100, 3, "x");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid channel count 3 for LAME");
  }
  EXPECT_THROW(BuildEncoderCommand(effWMA, 128, esmStereo, "", 44100, 2, "x"), Exception);
}

TEST_F(FileEncoderTest, EveryFormatIsWrittenWithTheExpectedLength) {
  // The WAV lengths must be exact, apart from the 1e-9 added below for rounding. The lossy formats
  // work in blocks of samples and get 0.03 s, which is 1323 frames at 44100 Hz.
  struct TCase {
    TEncoderFileFormat Format;
    double Tolerance;
  } cases[] = {{effWAV16, 0}, {effWAV32, 0}, {effMP3, 0.03}, {effOggVorbis, 0.03}, {effOpus, 0.03}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(TBassFileEncoderSettings::FormatKey(c.Format));
    TRef<TBassFileEncoder> encoder = CreateObject<TBassFileEncoder>(Inst());
    std::string name = fDir / ("out-" + TBassFileEncoderSettings::FormatKey(c.Format));  // no extension
    TRef<TCancelAfter> progress(new TCancelAfter(1 << 30));
    // The name is passed to be changed: the encoder appends the extension, and the checks below
    // open the file under the completed name.
    encoder->EncodeFileData(TRef<IFileEncoderSettings>(Settings(c.Format).get()), SineData(2.0), name,
                            TRef<IProgressIndicator>(progress.get()));
    EXPECT_EQ(std::filesystem::path(name).extension(), "." + TBassFileEncoderSettings::FormatExtension(c.Format));
    EXPECT_NEAR(DecodedSeconds(name), 2.0, c.Tolerance + 1e-9);
    // Positions are thousandths, so 1000 is the end and one step is 0.1 percent, the same grain as
    // the text "100.0%".
    EXPECT_EQ(progress->fLast, 1000);
    EXPECT_EQ(progress->fItem, "100.0%");
    EXPECT_NE(progress->fTitle.find("Converting into"), std::string::npos);
  }
}

TEST_F(FileEncoderTest, TheLimitEndsTheFileAfterItsMinutes) {
  const std::string path = WriteFloatWav(fDir / "long.wav", 44100, 2, 44100 * 2, [](uint64_t, uint32_t) { return 0.1f; });
  const alib::Handle channel = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(channel, 0u);
  TRef<TBassFileEncoder> encoder = CreateObject<TBassFileEncoder>(Inst());
  std::string name = fDir / "limited";
  // The limit is in minutes: 0.01 * 60 = 0.6 s, or 26460 of the 88200 frames in the source.
  encoder->SetupEncoder(TRef<IFileEncoderSettings>(Settings(effWAV16).get()), channel, name, 0.01);  // 0.6 s
  std::vector<char> buffer(65536);
  // The encoder hangs on the channel, so pulling the decoded data is what feeds it; the buffer
  // itself is thrown away. The loop does not stop at the limit by itself but reads on until the
  // channel has no more data.
  while (alib::ChannelGetData(channel, buffer.data(), uint32_t(buffer.size())) != alib::NO_DATA) {
  }
  alib::StreamFree(channel);  // finishes the file
  EXPECT_EQ(name, fDir / "limited.wav");
  EXPECT_NEAR(DecodedSeconds(name), 0.6, 1e-6);
}

TEST_F(FileEncoderTest, AMissingLameIsNamedAndAnnounced) {
  TRef<TRemoteController> remote = CreateObject<TRemoteController>(Inst());
  fInstance->fRemote = TRef<IRemoteController>(remote.get());
  TMessageLog log;
  TDefaultMessageQueue queue(Inst(), "EncoderTestWatcher");
  // Other message types are filtered out, so the first entry of the log is the announcement.
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    if (m->GetMessageType() == "EXECUTE") log.Add(m);
  });
  // Observing has to begin before the conversion, or the message would be sent with nobody
  // listening.
  queue.BeginObserve(TRef<IObservable>(static_cast<IObservable*>(remote.get())));
  // The folder does not exist, so no encoder program is found. The scope lasts to the end of the
  // test and covers the opusenc case too.
  TPathScope path((fDir / "nothing-here"));
  TRef<TBassFileEncoder> encoder = CreateObject<TBassFileEncoder>(Inst());
  std::string name = fDir / "show.mp3";
  try {
    encoder->EncodeFileData(TRef<IFileEncoderSettings>(Settings(effMP3).get()), SineData(0.5), name, {});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // rfind with position 0 tests for a prefix. The "j" comes from the default mode esmStereo with
    // a two-channel source.
    EXPECT_EQ(text.rfind("Error starting encoder process lame -m j ", 0), 0u) << text;
    EXPECT_NE(text.find(": lame missing?"), std::string::npos) << text;
  }
  // The message comes through a queue, so the test waits for it; the assertion also keeps front()
  // from running on an empty log.
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Messages().front()->GetData(0).AsString(), "LAME_MISSING_NOTIFY");
  // A missing opusenc is an ordinary start failure.
  std::string opus = fDir / "show.opus";
  try {
    encoder->EncodeFileData(TRef<IFileEncoderSettings>(Settings(effOpus).get()), SineData(0.5), opus, {});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error starting encoder for ", 0), 0u) << e.what();
  }
  queue.EndObserve(TRef<IObservable>(static_cast<IObservable*>(remote.get())));
  EXPECT_EQ(FilesIn(fDir.Path()), std::vector<std::string>{"sine.wav"});  // nothing left behind
}

TEST_F(FileEncoderTest, ACancelledConversionLeavesNoFile) {
  // The second position report sets the flag, so the five seconds of sound must produce at least
  // two reports for EAbort to come.
  TRef<TCancelAfter> progress(new TCancelAfter(2));
  TRef<TBassFileEncoder> encoder = CreateObject<TBassFileEncoder>(Inst());
  std::string name = fDir / "cut.wav";
  EXPECT_THROW(encoder->EncodeFileData(TRef<IFileEncoderSettings>(Settings(effWAV16).get()), SineData(5.0), name,
                                       TRef<IProgressIndicator>(progress.get())),
               EAbort);
  // Only the input remains; not even a partial cut.wav may be left.
  EXPECT_EQ(FilesIn(fDir.Path()), std::vector<std::string>{"sine.wav"});
}

}  // namespace
}  // namespace tessaron::test
