// What the library tells about itself: the formats it plays (in place of
// the plug-ins' format lists) and the device information of the audio
// configuration page.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

TEST(LibraryInfo, FormatsNameTheExtensionsFFmpegPlays) {
  const alib::TPluginInfo* info = alib::LibraryGetFormats();
  // This must be an ASSERT: the lines below dereference info, so a null result has to end the test
  // here.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Version, alib::VERSION);
  ASSERT_GT(info->FormatCount, 10u);
  std::set<std::string> extensions;
  for (uint32_t i = 0; i < info->FormatCount; ++i) {
    const alib::TPluginForm& form = info->Formats[i];
    EXPECT_FALSE(form.Name.empty());
    std::stringstream patterns(form.Exts);
    std::string pattern;
    // "*.mp3;*.mp2" splits into "*.mp3" and "*.mp2". A trailing semicolon adds no piece, but a
    // doubled one gives an empty pattern, which fails the check below.
    while (std::getline(patterns, pattern, ';')) {
      // With start position 0, rfind can match only at the beginning, so this is a prefix test.
      // substr(1) then drops just the star, and "*.mp3" is stored as ".mp3", dot included, as the
      // lookups below spell it.
      ASSERT_EQ(pattern.rfind("*.", 0), 0u) << form.Exts;
      extensions.insert(pattern.substr(1));
    }
  }
  for (const char* ext : {".mp3", ".mp2", ".ogg", ".opus", ".flac", ".wav", ".aif", ".m4a", ".aac", ".wma", ".wv",
                          ".ac3", ".mka"})
    EXPECT_TRUE(extensions.count(ext)) << ext;
  // No picture or video-only format.
  for (const char* ext : {".jpg", ".png", ".avi", ".txt"}) EXPECT_FALSE(extensions.count(ext)) << ext;
  // The same list every time.
  EXPECT_EQ(alib::LibraryGetFormats(), info);
}

TEST(LibraryInfo, APluginFileThatIsNotOursIsRefused) {
  TTempDir dir;
  WriteFileBytes(dir / "basswma.dll", "MZ\x90\x00 not a library of ours");
  EXPECT_EQ(alib::PluginLoad(dir / "basswma.dll", alib::UNICODE), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FILEFORM);
  // Nothing creates this file, so the expected code differs from the one for a file that exists
  // but has the wrong content.
  EXPECT_EQ(alib::PluginLoad(dir / "missing.dll", alib::UNICODE), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FILEOPEN);
}

TEST(LibraryInfo, NoSoundDeviceInformation) {
  TAudioLibScope library;
  ASSERT_TRUE(alib::SetDevice(0));
  alib::TInfo info;
  ASSERT_TRUE(alib::GetInfo(&info));
  EXPECT_EQ(info.Flags, alib::DSCAPS_CONTINUOUSRATE | alib::DSCAPS_EMULDRIVER);
  EXPECT_EQ(info.Speakers, 2u);
  EXPECT_EQ(info.Freq, 44100u);
  EXPECT_EQ(info.DSVer, 204u);
  EXPECT_EQ(info.InitFlags, 0u);
  // Compared with the configured period instead of a fixed number, so a changed default does not
  // break the test.
  EXPECT_GE(info.MinBuf, alib::GetConfig(alib::CONFIG_UPDATEPERIOD));
  EXPECT_LT(info.MinRate, info.MaxRate);
}

}  // namespace
