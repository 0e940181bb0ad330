// Whether a file holds audio, told by its content: real audio of every
// kind the fixtures make (also one whose length is not known yet) passes,
// text, noise and a container without audio do not, whatever their names
// say, and a file that cannot be opened is told apart from both.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "audiolib/AudioFixtures.h"
#include "audiolib/ContentProbe.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

std::string Noise(size_t iBytes) {
  std::mt19937 random(7);
  std::string bytes(iBytes, '\0');
  for (char& c : bytes) c = char(random() & 0xFF);
  return bytes;
}

std::string Lines(int iCount) {
  std::string text;
  for (int i = 0; i < iCount; ++i) text += "line " + std::to_string(i) + " of the lyrics, words and no audio\n";
  return text;
}

TEST(ContentProbe, TheContentNotTheNameTellsWhetherAFileHoldsAudio) {
  TTempDir dir;
  struct TCase {
    std::string Name;
    std::string Bytes;
    alib::TFileContent Expected;
  };
  const std::vector<TCase> cases = {
      {"short text.mp3", "hello, this is just text\n", alib::TFileContent::NoAudio},
      {"lyrics.mp3", Lines(3000), alib::TFileContent::NoAudio},
      {"noise.mp3", Noise(200000), alib::TFileContent::NoAudio},
      {"noise.wav", Noise(50000), alib::TFileContent::NoAudio},
      {"empty.mp3", std::string(), alib::TFileContent::NoAudio},
  };
  for (const TCase& c : cases) {
    WriteFileBytes(dir.Path() / c.Name, c.Bytes);
    EXPECT_EQ(alib::ProbeFileContent((dir.Path() / c.Name).string()), c.Expected) << c.Name;
  }
  const auto tone = [](uint64_t iFrame, uint32_t iChannel) { return Chirp(iFrame, iChannel, 8000); };
  // A tone, also named as something else, and a recording that has just
  // begun (no frame yet: audio whose length is not known).
  const std::vector<std::pair<std::string, uint64_t>> audio = {{"tone.wav", 16000}, {"tone.txt", 16000},
                                                               {"recording.wav", 0}};
  for (const auto& [name, frames] : audio) {
    WriteWav((dir.Path() / name).string(), 8000, 2, frames, tone);
    EXPECT_EQ(alib::ProbeFileContent((dir.Path() / name).string()), alib::TFileContent::Audio) << name;
  }
  for (const char* kind : {"wav", "flac", "mp3", "mp3vbr", "ogg", "opus"}) {
    const std::string path = Fixture(kind);
    if (path.empty()) continue;
    EXPECT_EQ(alib::ProbeFileContent(path), alib::TFileContent::Audio) << kind;
  }
  EXPECT_EQ(alib::ProbeFileContent((dir.Path() / "gone.mp3").string()), alib::TFileContent::Unreadable);
  EXPECT_EQ(alib::ProbeFileContent(dir.Path().string()), alib::TFileContent::Unreadable);
}

// An MP3 with a cover picture larger than the demuxer's first look still
// holds audio: the tag is skipped, not taken for the content.
TEST(ContentProbe, AnMP3BehindALargeTagHoldsAudio) {
  const std::string mp3 = Fixture("mp3");
  if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
  TTempDir dir;
  std::string tag = "ID3";
  tag += char(3);
  tag += char(0);
  tag += char(0);
  const uint32_t size = 3 * 1024 * 1024;
  for (int shift : {21, 14, 7, 0}) tag += char((size >> shift) & 0x7F);
  tag += std::string(size, '\0');
  WriteFileBytes(dir.Path() / "tagged.mp3", tag + ReadFileBytes(mp3));
  EXPECT_EQ(alib::ProbeFileContent((dir.Path() / "tagged.mp3").string()), alib::TFileContent::Audio);
}

}  // namespace
}  // namespace tessaron::test
