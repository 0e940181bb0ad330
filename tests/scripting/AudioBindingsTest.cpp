// Scripts reach the audio objects: the device a player plays on, cast to
// the audio library's interfaces, its mixer, and the library's types and
// constants, on the no-audio device and the virtual clock.
#include "scripting/ScriptProgramSupport.h"

namespace tessaron::test {
namespace {

using AudioBindingsTest = ScriptProgramFixture;

// Engine() is called in the tests whose scripts use a playback device; the one on types and
// constants does without it.
TEST_F(AudioBindingsTest, AScriptCastsTheNoAudioDeviceToTheMixDeviceAndReadsItsMixer) {
  Engine();
  // Run returns the error text of the program, so an empty string means that it compiled and ran
  // to its end. What the script found out comes back through the log.
  ASSERT_EQ(Run("device.qxs",
                "var d: IPlaybackDevice; m: IBassMixPlaybackDevice; mixer: IBassMixer;\n"
                "begin\n"
                "  d := Instance.GetPlaybackDevices.GetItem(0);\n"
                "  SystemLog('native ' + BoolToStr(d is IBassNativeDirectPlaybackDevice, True) + ' mix ' +\n"
                "            BoolToStr(d is IBassMixPlaybackDevice, True));\n"
                "  m := d as IBassMixPlaybackDevice;\n"
                "  mixer := m.GetMixer;\n"
                "  SystemLog('mixer ' + IntToStr(mixer.GetSamplerate) + ' Hz, ' + IntToStr(mixer.GetChannelCount) +\n"
                "            ' channels, speakers ' + IntToStr(m.GetMixerSpeakers));\n"
                "end."),
            "");
  EXPECT_TRUE(Logged("native False mix True")) << testing::PrintToString(SystemLogLines());
  // The expected numbers are read from the device on the C++ side and not written down, so the
  // test holds for whatever format the mixer has. It also shows that the script's item 0 reports
  // the same values as fDevice.
  TRef<IBassMixer> mixer = fDevice->GetMixer();
  EXPECT_TRUE(Logged("mixer " + std::to_string(mixer->GetSamplerate()) + " Hz, " +
                     std::to_string(mixer->GetChannelCount()) + " channels, speakers " +
                     std::to_string(fDevice->GetMixerSpeakers())))
      << testing::PrintToString(SystemLogLines());
}

// The default option sets are plain numbers for scripts; the enumerations
// keep the library's ordinals, and sets of them are sets.
TEST_F(AudioBindingsTest, TheLibrarysTypesAndConstantsKeepTheirValues) {
  // Option sets and enumerations are tried side by side: o is filled with a set literal and asked
  // with "in", while the default options go straight into IntToStr as numbers.
  ASSERT_EQ(Run("types.qxs",
                "var o: TBassNativePlaybackDeviceOptions; f: TEncoderFileFormat;\n"
                "begin\n"
                "  o := [bnpdoForceMultichannel, bnpdoKeepOpen];\n"
                "  f := effOpus;\n"
                "  SystemLog('defaults ' + IntToStr(DefaultBassOptions) + ' ' +\n"
                "            IntToStr(DefaultBassNativePlaybackDeviceOptions + 1) + ' ' +\n"
                "            IntToStr(DefaultBassNativeRecordDeviceOptions));\n"
                "  SystemLog('ordinals ' + IntToStr(Ord(f)) + ' ' + IntToStr(Ord(bndmMultichannelSoftwareMixing)) + ' ' +\n"
                "            IntToStr(Ord(pcNeedsPreprocessing)) + ' ' + IntToStr(Ord(ptDBAsLinear)));\n"
                "  SystemLog('keep open ' + BoolToStr(bnpdoKeepOpen in o, True) + ', float ' +\n"
                "            BoolToStr(bnpdoSampleFloat in o, True));\n"
                "  SystemLog('file ops ' + IntToStr(BASS_FILE_LEN) + ' ' + IntToStr(cdDSPParameter) + ' ' +\n"
                "            BASS_NATIVE_AUDIO_NAME);\n"
                "end."),
            "");
  // The script adds 1 to the second constant, so the logged 4 means a value of 3 and proves that
  // it takes part in arithmetic.
  EXPECT_TRUE(Logged("defaults 0 4 0")) << testing::PrintToString(SystemLogLines());
  // Ordinals depend on the order of the declaration, so a member inserted before one of these four
  // would shift its number and fail here.
  EXPECT_TRUE(Logged("ordinals 5 2 2 2")) << testing::PrintToString(SystemLogLines());
  // One member that was put into the set and one that was not, so a test that answers the same for
  // everything cannot pass.
  EXPECT_TRUE(Logged("keep open True, float False")) << testing::PrintToString(SystemLogLines());
  EXPECT_TRUE(Logged("file ops 3 4096 DirectSound")) << testing::PrintToString(SystemLogLines());
}

// An operation whose object is nil, and a cast the object does not
// support: run-time errors with their place, the program goes on.
TEST_F(AudioBindingsTest, NilDevicesAndWrongCastsAreRunTimeErrors) {
  Engine();
  // m is never assigned and therefore nil. The call stands on the third line of the source, which
  // the error must name; the column is left open by searching for "(3," only.
  const std::string nilCall = Run("nil.qxs",
                                  "var m: IBassMixPlaybackDevice;\n"
                                  "begin\n"
                                  "  m.GetMixer;\n"
                                  "end.");
  EXPECT_NE(nilCall.find("(3,"), std::string::npos) << nilCall;
  const std::string wrongCast = Run("cast.qxs",
                                    "var d: IPlaybackDevice; n: IBassNativeDirectPlaybackDevice;\n"
                                    "begin\n"
                                    "  d := Instance.GetPlaybackDevices.GetItem(0);\n"
                                    "  n := d as IBassNativeDirectPlaybackDevice;\n"
                                    "  SystemLog('speakers ' + IntToStr(n.GetSpeakers));\n"
                                    "end.");
  EXPECT_NE(wrongCast.find("(4,"), std::string::npos) << wrongCast;
  EXPECT_FALSE(Logged("speakers "));
  // Run once more after two failed programs, to show that neither left the engine unable to
  // execute the next.
  EXPECT_EQ(Run("after.qxs", "begin SystemLog('still running'); end."), "");
  EXPECT_TRUE(Logged("still running"));
}

}  // namespace
}  // namespace tessaron::test
