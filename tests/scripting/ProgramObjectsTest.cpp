// Program objects scripts reach through the instance: the record devices'
// default, a module's instance, the automatic cue point detector and the
// mixdown engine, each called by a script through the engine, with the
// failures a script sees as run-time errors while the program goes on.
#include "app/BaseModule.h"
#include "app/FileManager.h"
#include "audio/AudioFileTestSupport.h"
#include "devices/AutoCue.h"
#include "devices/Mixdown.h"
#include "devices/NoAudioDevice.h"
#include "scripting/ScriptProgramSupport.h"

namespace tessaron::test {
namespace {

namespace fs = std::filesystem;

// The program's instance with a module list and the file manager, as the
// start-up gives it.
class ProgramObjectsTest : public ScriptProgramFixture {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ScriptProgramFixture::AddCreators(ioCreators);
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(new TModuleList()); };
    AddFileManagerServiceCreator(ioCreators);
  }
};

TEST_F(ProgramObjectsTest, TheRecordDeviceListNamesItsDefaultDevice) {
  const std::string script =
      "var d: IRecordDevice;\n"
      "begin\n"
      "  d := Instance.GetRecordDevices.GetDefaultDevice;\n"
      "  if d = nil then SystemLog('default none') else SystemLog('default ' + d.GetID);\n"
      "end.";
  // An empty list has none; the no-audio device is the default when it is
  // the only one.
  ASSERT_EQ(Run("none.qxs", script), "");
  EXPECT_TRUE(Logged("default none"));
  TRef<TBassNoRecordDevice> silence = CreateObject<TBassNoRecordDevice>(Inst());
  fInstance->GetRecordDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(silence.get())));
  ASSERT_EQ(Run("silence.qxs", script), "");
  EXPECT_TRUE(Logged("default NOAUDIO"));
}

TEST_F(ProgramObjectsTest, AModuleAnswersWithItsInstance) {
  ASSERT_EQ(Run("module.qxs",
                "var m: IModule;\n"
                "begin\n"
                "  m := Instance.GetModules.GetItem(0);\n"
                "  SystemLog('module ' + m.GetID + ' of ' + m.GetInstance.GetName);\n"
                "  SystemLog('same ' + BoolToStr(m.GetInstance.GetModules.GetItem(0).GetID = m.GetID, True));\n"
                "end."),
            "");
  EXPECT_TRUE(Logged("module Scripting of " + fInstance->GetName())) << fInstance->GetName();
  EXPECT_TRUE(Logged("same True"));
}

// Scripts on a WAV file: the auto cue engine and the mixdown engine.
class AudioFileScriptTest : public ProgramObjectsTest {
 protected:
  static constexpr uint32_t kRate = 8000;
  // 2 s of silence, 6 s of music, 2 s of silence.
  void SetUp() override {
    ProgramObjectsTest::SetUp();
    fSong = (fDir.Path() / "song.wav").string();
    ASSERT_TRUE(WritePCMWav(fSong, kRate, 1, kRate * 10, [](uint32_t f, uint16_t) {
      const double t = double(f) / kRate;
      return (t >= 2 && t < 8) ? ((f % 2) ? 0.5 : -0.5) : 0.0;
    }));
  }
  void StartAutoCue() {
    fAutoCue = CreateObject<TAutoCueModule>(Inst());
    fInstance->AddModule(TRef<IModule>(fAutoCue.get()));
    fAutoCue->Initialize();
  }
  void TearDown() override {
    if (fAutoCue) fAutoCue->Finalize();
    fAutoCue = nullptr;
    ProgramObjectsTest::TearDown();
  }
  std::string Script(const std::string& iFile) {
    return "var e: IAutoCueEngine; item: IFilePlaylistItem;\n"
           "begin\n"
           "  item := Factory.CreateFilePlaylistItem('" + iFile + "', []);\n"
           "  try\n"
           "    e := Factory.CreateObject('{35BC17F8-6AD8-412C-A55C-6D65ECD67647}', 0) as IAutoCueEngine;\n"
           "    e.PerformAutoCue(item);\n"
           "    SystemLog('cue ' + FloatToStr(item.GetCuePosition(ptCueIn)) + ' ' +\n"
           "      FloatToStr(item.GetCuePosition(ptCueOut)));\n"
           "  except\n"
           "    SystemLog('failed ' + ExceptionMessage);\n"
           "  end;\n"
           "end.";
  }
  TRef<TAutoCueModule> fAutoCue;
  std::string fSong;
};

TEST_F(AudioFileScriptTest, AScriptCuesAFileAndSeesWhyItCannot) {
  // Without the auto cue module there is no engine to create.
  ASSERT_EQ(Run("none.qxs", Script(fSong)), "");
  EXPECT_EQ(LinesWith("failed ").size(), 1u);
  StartAutoCue();
  ASSERT_EQ(Run("cue.qxs", Script(fSong)), "");
  EXPECT_TRUE(Logged("cue 2 8")) << ::testing::PrintToString(LinesWith("cue "));
  // A file that cannot be read: the script gets the error and goes on.
  ASSERT_EQ(Run("missing.qxs", Script((fDir.Path() / "missing.wav").string())), "");
  EXPECT_EQ(LinesWith("failed ").size(), 2u) << ::testing::PrintToString(LinesWith("failed "));
  EXPECT_EQ(Run("after.qxs", "begin SystemLog('still here'); end."), "");
  EXPECT_TRUE(Logged("still here"));
}

TEST_F(AudioFileScriptTest, AScriptMixesAPlaylistDownWithTheStoredSettings) {
  fInstance->GetConfig()->WriteString("preferences", "Mixdown", "Format", "wav16");
  fInstance->GetFactory()->RegisterClass(IMixdownEngine::IID, ClassOf<TMixdownEngine>().CreateAdapter(), 0);
  const std::string mix = (fDir.Path() / "mix.wav").string();
  const std::string nowhere = (fDir.Path() / "no such folder" / "mix.wav").string();
  ASSERT_EQ(Run("mixdown.qxs",
                "var e: IMixdownEngine; p: IPlaylist;\n"
                "begin\n"
                "  p := Factory.CreatePlaylist;\n"
                "  p.InsertFile(0, '" + fSong + "', []);\n"
                "  e := Factory.CreateObject('{FCE10939-25CB-4A92-8173-8941CE9A0FBA}', 0) as IMixdownEngine;\n"
                "  e.Cancel;\n"
                "  SystemLog('progress before ' + IntToStr(e.GetProgress));\n"
                "  e.Mixdown(p, '" + mix + "');\n"
                "  SystemLog('progress after ' + IntToStr(e.GetProgress));\n"
                "  try e.Mixdown(p, '" + nowhere + "'); except SystemLog('mixdown failed ' + ExceptionMessage); end;\n"
                "  try e.Mixdown(nil, '" + mix + "'); except SystemLog('mixdown failed ' + ExceptionMessage); end;\n"
                "end."),
            "");
  EXPECT_TRUE(Logged("progress before 0"));
  EXPECT_TRUE(Logged("progress after 100")) << ::testing::PrintToString(LinesWith("progress"));
  // 10 s of 16-bit mono at 8000 Hz, rendered at 44100 Hz in stereo.
  ASSERT_TRUE(fs::exists(mix));
  EXPECT_NEAR(double(fs::file_size(mix) - 44) / (44100.0 * 4), 10.0, 0.05);
  const std::vector<std::string> failed = LinesWith("mixdown failed ");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_NE(failed[1].find("Mixdown needs a playlist"), std::string::npos) << failed[1];
  EXPECT_FALSE(fs::exists(nowhere));
}

// The mixdown module as the playlist windows' builds have it (its dialog is
// no business of scripts).
class TScriptsMixdownModule : public TBaseModule, public virtual IMixdownModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override { return "Mixdown"; }
  void MixdownPlaylistInteractive(const TRef<IPlaylist>&) override {}
};

// The two mixdown procedures exist where the program has its mixdown
// module; each renders the playlist's cueable items on the script's thread
// (MixdownPlaylist every region at 44100 Hz, MixdownPlaylistEx as it is
// told) and a failure reaches the script.
TEST_F(AudioFileScriptTest, TheMixdownProceduresRenderAPlaylistWhereTheModuleIs) {
  const std::string mix = (fDir.Path() / "mix.wav").string();
  const std::string mono = (fDir.Path() / "mono.wav").string();
  const std::string nowhere = (fDir.Path() / "no such folder" / "mix.wav").string();
  const std::string script =
      "var p: IPlaylist;\n"
      "begin\n"
      "  p := Factory.CreatePlaylist;\n"
      "  p.InsertFile(0, '" + fSong + "', []);\n"
      "  MixdownPlaylist(p, '" + mix + "', effWAV16, 128, esmStereo);\n"
      "  MixdownPlaylistEx(p, '" + mono + "', effWAV16, 128, esmMono, 22050, '', [0]);\n"
      "  try MixdownPlaylist(p, '" + nowhere + "', effWAV16, 128, esmStereo);\n"
      "  except SystemLog('mixdown failed ' + ExceptionMessage); end;\n"
      "  SystemLog('mixed');\n"
      "end.";
  // A program without the module offers no such procedure.
  EXPECT_NE(Run("without.qxs", script), "");
  EXPECT_FALSE(fs::exists(mix));

  TRef<TScriptsMixdownModule> module = CreateObject<TScriptsMixdownModule>(Inst());
  fInstance->AddModule(TRef<IModule>(module.get()));
  ASSERT_EQ(Run("with.qxs", script), "");
  EXPECT_TRUE(Logged("mixed"));
  // 10 s of 16-bit audio: stereo at 44100 Hz, mono at 22050 Hz.
  ASSERT_TRUE(fs::exists(mix));
  EXPECT_NEAR(double(fs::file_size(mix) - 44) / (44100.0 * 4), 10.0, 0.05);
  ASSERT_TRUE(fs::exists(mono));
  EXPECT_NEAR(double(fs::file_size(mono) - 44) / (22050.0 * 2), 10.0, 0.05);
  EXPECT_EQ(LinesWith("mixdown failed ").size(), 1u);
  EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
}  // namespace tessaron::test
