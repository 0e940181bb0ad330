// MPEG files as stations have them: durations of CBR, VBR and cut files
// against what the decoder plays, ID3 text in Latin-1 frames and ID3v1
// written by other programs, and tag reading that never writes to a file
// or waits on a FIFO.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audio/AudioFileTestSupport.h"
#include "audio/FileTypeTestFixture.h"
#include "audio/DecodeStreams.h"
#include "audio/FileTypeHandlers.h"
#include "audiolib/AudioLib.h"
#include "interfaces/Exceptions.h"
#include "model/FilePlaylistItem.h"
#include "model/ItemTestSupport.h"
#include "support/HungFiles.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

using MPEGFileTest = FileTypeFixture;

// The frames the library's decoder delivers for the file, and its rate.
int64_t DecodedFrames(const std::string& iPath, uint32_t& oRate) {
  UseDecodingDevice();
  const uint32_t channel = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  if (!channel) return -1;
  alib::TChannelInfo info;
  alib::ChannelGetInfo(channel, &info);
  oRate = info.Freq;
  std::vector<float> buffer(8192);
  int64_t bytes = 0;
  for (;;) {
    const uint32_t got = alib::ChannelGetData(channel, buffer.data(), uint32_t(buffer.size() * 4));
    if (got == alib::NO_DATA || got == 0) break;
    bytes += got;
  }
  alib::StreamFree(channel);
  return bytes / (4 * int64_t(info.Chans));
}

TEST_F(MPEGFileTest, DurationsAreThoseOfTheDecodedAudio) {
  const std::string wav = fDir / "source.wav";
  // 7.3 s of a sweep with a little noise: VBR encoders vary their frames.
  ASSERT_TRUE(FFmpegEncode("aevalsrc='0.4*sin(2*PI*(200+300*t)*t)+0.05*random(0)':s=44100:d=7.3", wav,
                           {"-ac", "2", "-c:a", "pcm_s16le"}));
  struct TCase {
    const char* Name;
    std::vector<std::string> Command;  // "IN" and "OUT" stand for the files
    double SourceSeconds;              // the audio's own length, 0 when cut
  } cases[] = {
      {"cbr.mp3", {"lame", "--quiet", "-b", "128", "IN", "OUT"}, 7.3},
      {"cbr-ffmpeg.mp3", {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", "IN", "-c:a", "libmp3lame", "-b:a",
                          "192k", "OUT"}, 7.3},
      {"vbr-xing.mp3", {"lame", "--quiet", "-V", "2", "IN", "OUT"}, 7.3},
      {"vbr-no-xing.mp3", {"lame", "--quiet", "-V", "2", "-t", "IN", "OUT"}, 0},
      {"mono-22k.mp3", {"lame", "--quiet", "-m", "m", "--resample", "22.05", "-V", "5", "IN", "OUT"}, 7.3},
  };
  std::vector<std::string> files;
  for (const TCase& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.Command) args.push_back(a == "IN" ? wav : a == "OUT" ? std::string(fDir / c.Name) : a);
    ASSERT_EQ(RunProgram(args), 0) << c.Name;
    files.push_back(fDir / c.Name);
  }
  // A file cut off in the middle of its transfer: its VBR header still
  // claims the whole length.
  const std::string whole = ReadFileBytes(fDir / "vbr-xing.mp3");
  WriteFileBytes(fDir / "truncated.mp3", whole.substr(0, whole.size() * 45 / 100 + 17));
  files.push_back(fDir / "truncated.mp3");

  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    uint32_t rate = 0;
    const int64_t frames = DecodedFrames(files[i], rate);
    ASSERT_GT(frames, 0);
    TRef<IFilePlaylistItem> item = NewItem(files[i]);
    item->GetFileTypeHandler()->ReadDuration();
    const double decoded = double(frames) / rate;
    const double mpegFrame = (rate >= 32000 ? 1152.0 : 576.0) / rate;
    EXPECT_NEAR(item->GetDuration(), decoded, mpegFrame);
    if (i < std::size(cases) && cases[i].SourceSeconds > 0) {
      EXPECT_NEAR(item->GetDuration(), cases[i].SourceSeconds, mpegFrame);
    }
  }
}

// An MP3 file with the given ID3v2.3 tag bytes before and ID3v1 bytes after
// its audio.
std::string TaggedMP3(const std::string& iAudio, const std::string& iV2, const std::string& iV1) {
  std::string file = iV2 + iAudio + iV1;
  return file;
}

// An ID3v2.3 tag with one Latin-1 (encoding 0) TIT2 frame.
std::string ID3v2Title(const std::string& iLatin1) {
  std::string frame = "TIT2";
  const uint32_t size = uint32_t(iLatin1.size() + 1);
  for (int shift : {24, 16, 8, 0}) frame.push_back(char((size >> shift) & 0xFF));
  frame += std::string("\0\0\0", 3) + iLatin1;
  std::string tag = "ID3";
  tag += std::string("\x03\x00\x00", 3);
  const uint32_t body = uint32_t(frame.size());
  for (int shift : {21, 14, 7, 0}) tag.push_back(char((body >> shift) & 0x7F));
  return tag + frame;
}

// An ID3v1 tag whose title (30 bytes) and artist are iLatin1.
std::string ID3v1Title(const std::string& iLatin1) {
  std::string tag = "TAG";
  std::string field = iLatin1.substr(0, 30);
  field.resize(30, '\0');
  tag += field + field + std::string(30, '\0') + "2001" + std::string(30, '\0') + char(255);
  return tag;
}

TEST_F(MPEGFileTest, Latin1TagTextFollowsTheTextRule) {
  const std::string plain = fDir / "plain.mp3";
  ASSERT_TRUE(FFmpegEncode("sine=frequency=440:duration=1", plain,
                           {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", "-map_metadata", "-1"}));
  const std::string audio = ReadFileBytes(plain);
  struct TCase {
    const char* Bytes;
    const char* Expected;
  } cases[] = {
      {"Caf\xE9", "Caf\xC3\xA9"},                                      // Latin-1
      {"\x80 5 Menu", "\xE2\x82\xAC 5 Menu"},                          // Windows-1252: euro sign
      {"\x93Hi\x94 \x96 it\x92s", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x80\x93 it\xE2\x80\x99s"},  // quotes, dash
      {"Wait\x85", "Wait\xE2\x80\xA6"},                                // ellipsis
      {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},        // valid UTF-8 stays as it is
      {"Plain text", "Plain text"},
  };
  SetOptions({});
  int n = 0;
  for (const TCase& c : cases) {
    for (const bool v2 : {false, true}) {
      SCOPED_TRACE(std::string(v2 ? "ID3v2 " : "ID3v1 ") + c.Bytes);
      const std::string path = fDir / ("text" + std::to_string(n++) + ".mp3");
      WriteFileBytes(path, TaggedMP3(audio, v2 ? ID3v2Title(c.Bytes) : std::string(),
                                 v2 ? std::string() : ID3v1Title(c.Bytes)));
      TRef<IFilePlaylistItem> item = NewItem(path);
      item->GetFileTypeHandler()->ReadNativeTags();
      EXPECT_EQ(item->GetTitle(), c.Expected);
      if (!v2) {
        EXPECT_EQ(item->GetArtist(), c.Expected);
      } else {
        EXPECT_EQ(item->GetFileTagData("TIT2"), c.Expected);
      }
    }
  }
}

TEST_F(MPEGFileTest, ReadingTagsNeverOpensTheFileForWriting) {
  const std::string path = fDir / "on-air.mp3";
  ASSERT_TRUE(FFmpegEncode("sine=frequency=440:duration=1", path, {"-c:a", "libmp3lame", "-b:a", "64k",
                                                                    "-metadata", "title=On air"}));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY), 0);
  TRef<IFilePlaylistItem> item = Import(path);
  EXPECT_EQ(item->GetTitle(), "On air");
  EXPECT_EQ(item->GetFileTagData("TIT2"), "On air");
  EXPECT_TRUE(item->GetFileTypeHandler()->ReadTags() == false);
  int writes = 0, reads = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + got;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->mask & (IN_CLOSE_WRITE | IN_MODIFY)) ++writes;
      if (event->mask & IN_CLOSE_NOWRITE) ++reads;
      p += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  EXPECT_EQ(writes, 0);
  EXPECT_GT(reads, 0);
}

TEST_F(MPEGFileTest, AFifoIsRefusedAtOnce) {
  // Nobody ever writes into these: a reader that waited would wait for ever.
  for (const char* name : {"pipe.mp3", "pipe.mp2", "pipe.flac"}) {
    SCOPED_TRACE(name);
    const std::string path = fDir / name;
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    TRef<IFilePlaylistItem> item = NewItem(path);
    TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
    if (std::string(name) == "pipe.flac") {
      EXPECT_TRUE(handler->GetCapabilities().IsEmpty());
      continue;
    }
    EXPECT_THROW(handler->ReadDuration(), Exception);
    EXPECT_THROW(handler->ReadNativeTags(), Exception);
    EXPECT_THROW(handler->ReadTags(), Exception);
    EXPECT_EQ(handler->GetTagData("TIT2"), "");
    // The import goes on without the file's data.
    TRef<IFilePlaylistItem> imported = Import(path);
    EXPECT_EQ(imported->GetDuration(), 0);
  }
}

// A file on a share that stopped answering (a pipe whose open waits): every
// read gives up after the file time-out and names the cause.
TEST_F(MPEGFileTest, AFileOnAShareThatHangsFailsAfterTheTimeOutWithItsCause) {
  THungFiles hung(300);
  for (const char* name : {"hung.mp3", "hung.mp2", "hung.flac"}) {
    SCOPED_TRACE(name);
    const std::string path = hung.Add(fDir / name);
    TRef<IFilePlaylistItem> item = NewItem(path);
    TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
    if (std::string(name) == "hung.flac") {
      EXPECT_TRUE(handler->GetCapabilities().IsEmpty());
      continue;
    }
    std::string error;
    try {
      handler->ReadTags();
    } catch (const Exception& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(path + " did not answer within 1 seconds"), std::string::npos) << error;
    error.clear();
    try {
      handler->ReadDuration();
    } catch (const Exception& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("did not answer"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tessaron::test
