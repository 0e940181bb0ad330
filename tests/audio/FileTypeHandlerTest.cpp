// The file type handlers on real files: FLAC and Ogg made by the encoders
// with their comments, WAV files with INFO and "bext" chunks, MP3 and MP2
// files whose ID3 tags TagLib writes, and DigAS files built around an MP2
// stream.
#include <gtest/gtest.h>

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <sys/resource.h>

#include <filesystem>

#include "audio/AudioFileTestSupport.h"
#include "audio/FileTypeTestFixture.h"
#include "audio/FileTypeHandlers.h"
#include "audio/ID3Tags.h"
#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "framework/TextHelpers.h"
#include "interfaces/Exceptions.h"
#include "model/FilePlaylistItem.h"
#include "model/ItemTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

// Makes a file for each case, imports it into a playlist item through the fixture, and compares
// the item's fields, cue positions and attributes with what was put into the file. The import
// options are shared state: SetUp clears them, and a test sets the ones it needs before it calls
// Import. Some tests call the item's handler directly to see return values and exceptions, which
// an import does not pass on for a missing file. The input comes from FFmpeg, flac and TagLib, or
// is put together byte by byte.
class FileTypeHandlerTest : public FileTypeFixture {
 protected:
  void SetUp() override {
    FileTypeFixture::SetUp();
    SetOptions({});
  }
  // Returns the path of the new file, or an empty string when FFmpeg fails; callers assert on that
  // before they go on. iArgs choose the codec, and the sound lasts two seconds unless a caller
  // says otherwise.
  std::string Sine(const std::string& iName, const std::vector<std::string>& iArgs, double iSeconds = 2) {
    const std::string path = fDir / iName;
    if (!FFmpegEncode("sine=frequency=440:duration=" + std::to_string(iSeconds), path, iArgs)) return {};
    return path;
  }
};

TEST_F(FileTypeHandlerTest, ExtensionsChooseTheHandler) {
  struct TCase {
    const char* Name;
    const char* Class;
  } cases[] = {{"a.mp3", "MP3FileTypeHandler"}, {"b.MP3", "MP3FileTypeHandler"}, {"c.flac", "BassFileTypeHandler"},
               {"d.mp2", "MP2FileTypeHandler"}, {"e.02", "MP2FileTypeHandler"},  {"f.MUS", "MP2FileTypeHandler"},
               {"g.wav", "BassFileTypeHandler"}};
  // None of these files is ever written, so the choice rests on the name alone, with upper and
  // lower case treated alike.
  for (const TCase& c : cases) {
    TRef<IFileTypeHandler> handler = NewItem(fDir / c.Name)->GetFileTypeHandler();
    // The class ID is asked of the object behind the interface, and the assertion stops the test
    // before a failed cast is used.
    auto* object = dynamic_cast<TInstanceObject*>(handler.get());
    ASSERT_NE(object, nullptr) << c.Name;
    EXPECT_EQ(object->GetObjectClassID(), c.Class) << c.Name;
  }
  // A file the library cannot open: no capabilities, and the base's errors.
  WriteFileBytes(fDir / "junk.flac", "not audio at all");
  TRef<IFileTypeHandler> handler = NewItem(fDir / "junk.flac")->GetFileTypeHandler();
  EXPECT_TRUE(handler->GetCapabilities().IsEmpty());
  EXPECT_THROW(handler->ReadTags(), Exception);
}

TEST_F(FileTypeHandlerTest, FlacVorbisCommentsAndReplayGain) {
  const std::string wav = fDir / "src.wav";
  ASSERT_TRUE(WritePCMWav(wav, 44100, 2, 44100 * 2, [](uint32_t f, uint16_t) { return 0.5 * std::sin(f * 0.05); }));
  const std::string path = fDir / "song.flac";
  ASSERT_EQ(RunProgram({"flac", "-s", "-f", "-o", path, "--tag=TITLE=The Song", "--tag=ARTIST=The Band",
                        "--tag=DATE=2004-05-12", "--tag=MOOD=calm", "--tag=DESCRIPTION=Nice",
                        "--tag=REPLAYGAIN_TRACK_GAIN=+6.00 dB", "--tag=REPLAYGAIN_TRACK_PEAK=0.8", wav}),
            0);
  // Import acts on the options in force when it is called, so they are set first.
  SetOptions({fioVorbisDateAsYear, fioImportComment, fioImportReplayGain, fioReplayGainPreventClipping});
  TRef<IFilePlaylistItem> item = Import(path);
  EXPECT_EQ(item->GetTitle(), "The Song");
  EXPECT_EQ(item->GetArtist(), "The Band");
  EXPECT_EQ(item->GetComment(), "Nice");
  EXPECT_NEAR(item->GetDuration(), 2.0, 1e-6);
  // The value is in decibels. The tag asks for +6 dB, but a peak of 0.8 leaves room for only 20 *
  // log10(1 / 0.8) = 1.94 dB before clipping, and the prevention option lowers the gain to that.
  EXPECT_NEAR(item->GetAmplification(), 1.94, 0.01);
  TRef<IStrings> attributes = item->GetAttributes();
  // fioVorbisDateAsYear takes the year out of DATE, while "Date" keeps the full text.
  EXPECT_EQ(attributes->GetValue("Year"), "2004");
  EXPECT_EQ(attributes->GetValue("Date"), "2004-05-12");
  // A comment without a field of its own in the item becomes an attribute under its own name.
  EXPECT_EQ(attributes->GetValue("MOOD"), "calm");
  // The raw tag is found although it was written as TITLE, so case does not matter here.
  EXPECT_EQ(item->GetFileTagData("title"), "The Song");
}

// The descriptors the process has open now.
size_t OpenDescriptorCount() {
  size_t count = 0;
  // The iterator has the directory itself open while it counts, so each result includes that one.
  // It cancels out when two counts are compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// More items than a default descriptor limit allows files: every item keeps
// its handler, and a handler holds no file once it has read what it needs.
TEST_F(FileTypeHandlerTest, ThousandsOfImportedItemsHoldNoFiles) {
  const std::string wav = fDir / "short.wav";
  ASSERT_TRUE(WritePCMWav(wav, 44100, 2, 4410, [](uint32_t f, uint16_t) { return 0.25 * std::sin(f * 0.07); }));
  const std::string flac = fDir / "short.flac";
  ASSERT_EQ(RunProgram({"flac", "-s", "-f", "-o", flac, wav}), 0);
  // Above the 1024 descriptors allowed below, so one file held per item would use them up before
  // the last import.
  constexpr int kItems = 1100;
  for (int i = 0; i < kItems; ++i)
    std::filesystem::copy_file(flac, fDir / ("item" + std::to_string(i) + ".flac"));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // Only the soft limit is lowered, and not above the hard one, which setrlimit would refuse. An
  // untouched hard limit lets the process raise the soft one again.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The limit belongs to the whole process, so a destructor puts it back however the test ends.
  struct TRestore {
    rlimit Limit;
    ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &Limit); }
  } restore{saved};

  // The first import settles what the library keeps for good (its format
  // list, the no-sound device).
  TRef<IFilePlaylistItem> first = Import(fDir / "item0.flac");
  const size_t before = OpenDescriptorCount();
  std::vector<TRef<IFilePlaylistItem>> items;
  // The vector keeps all items alive until the second count; items that were freed at once would
  // prove nothing about their handlers. Item 0 has been imported already, so the loop starts at 1.
  for (int i = 1; i < kItems; ++i) items.push_back(Import(fDir / ("item" + std::to_string(i) + ".flac")));
  const size_t after = OpenDescriptorCount();
  int withDuration = 0;
  for (const auto& item : items)
    if (std::fabs(item->GetDuration() - 0.1) < 1e-6) ++withDuration;
  // A file that could not be opened would give no duration of 0.1 s (4410 frames at 44100 Hz), so
  // this shows that each import really read its file.
  EXPECT_EQ(withDuration, kItems - 1);
  // The slack of 4 is far below the 1099 that one descriptor per item would add.
  EXPECT_LE(after, before + 4) << "descriptors before " << before << ", after " << after;
}

TEST_F(FileTypeHandlerTest, WavInfoBextAndSidecar) {
  // 602 bytes is the fixed part of a "bext" chunk: the description fills the first 256 bytes and
  // the originator follows. The zeros end both texts.
  std::string bext(602, '\0');
  std::memcpy(bext.data(), "Morning news", 12);
  std::memcpy(bext.data() + 256, "Studio 2", 8);
  const std::string path = fDir / "news.wav";
  ASSERT_TRUE(WritePCMWav(path, 8000, 1, 8000 * 10, [](uint32_t, uint16_t) { return 0.25; },
                          {{"bext", bext},
                           {"LIST", InfoList({{"IART", "Anna Caf\xE9"}, {"IMED", "2500"}, {"ISRF", "1500"},
                                              {"IGRE", "Speech"}})}}));
  // The sidecar's positions come last and win.
  WriteFileBytes(fDir / "news.wav.pfmd",
                 "<MediaEntry><cuePoints><cueIn>0.5</cueIn><cueOut>9.75</cueOut></cuePoints></MediaEntry>");
  SetOptions({fioImportTags});
  TRef<IFilePlaylistItem> item = Import(path);
  EXPECT_EQ(item->GetTitle(), "Morning news");
  // The INFO text holds \xE9, an e with acute accent in Latin-1, and arrives as the two bytes of
  // UTF-8.
  EXPECT_EQ(item->GetArtist(), "Anna Caf\xC3\xA9");
  EXPECT_NEAR(item->GetDuration(), 10.0, 1e-9);
  // IMED counts milliseconds back from the end: 10 s - 2.5 s = 7.5 s. ISRF counts from the start,
  // so 1500 is 1.5 s.
  EXPECT_NEAR(item->GetCuePosition(ptFadeOut), 7.5, 1e-9);
  EXPECT_NEAR(item->GetCuePosition(ptRamp1), 1.5, 1e-9);
  EXPECT_NEAR(item->GetCuePosition(ptCueIn), 0.5, 1e-9);
  EXPECT_NEAR(item->GetCuePosition(ptCueOut), 9.75, 1e-9);
  EXPECT_EQ(item->GetAttributes()->GetValue("Genre"), "Speech");
  bool found = false;
  item->GetFileTypeHandler()->ReadNativeTagsEx(found);
  EXPECT_TRUE(found);
  // Without the sidecar the flag goes back to false although the INFO positions are still in the
  // file, so they do not count as markers found.
  std::filesystem::remove(fDir / "news.wav.pfmd");
  item->GetFileTypeHandler()->ReadNativeTagsEx(found);
  EXPECT_FALSE(found);
}

// Tags written with TagLib into an MP3 file lame made.
void TagMP3(const std::string& iPath) {
  TagLib::MPEG::File file(iPath.c_str());
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  tag->setTitle("  Title  ");
  auto* performers = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF8);
  performers->setText(TagLib::StringList().append("A").append("B").append("C"));
  // addFrame hands the frame to the tag, which deletes it; the frames made with new here must not
  // be freed by the caller.
  tag->addFrame(performers);
  auto* legacy = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
  // The numbers are in units of 100 ns, so 15000000 is 1.5 s and 50000000 is 5 s. This comment has
  // no description, unlike the next one.
  legacy->setText("Tessaron cue=15000000,ramp=30000000,outro=40000000,fadeout=50000000,endtype=Fade");
  tag->addFrame(legacy);
  auto* own = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
  own->setDescription("iTunNORM");
  own->setText("player data");
  tag->addFrame(own);
  auto* genre = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::UTF8);
  // "(13)" refers to number 13 of the ID3v1 genre list, which is Pop. The ID3v1 tag below says
  // Jazz, so the result tells which tag was used.
  genre->setText("(13)");
  tag->addFrame(genre);
  auto* album = new TagLib::ID3v2::TextIdentificationFrame("TALB", TagLib::String::UTF8);
  album->setText("Album");
  tag->addFrame(album);
  file.ID3v1Tag(true)->setGenre("Jazz");
  // DoNotDuplicate keeps TagLib from filling gaps in one tag from the other, so each tag holds
  // just what was set here.
  file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate);
}

TEST_F(FileTypeHandlerTest, MP3NativeTags) {
  const std::string path = Sine("song.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 3);
  ASSERT_FALSE(path.empty());
  TagMP3(path);
  SetOptions({fioImportComment, fioImportTags, fioStripWhitespace});
  TRef<IFilePlaylistItem> item = Import(path);
  EXPECT_EQ(item->GetTitle(), "Title");
  // The three values of the one TPE1 frame are joined with a comma and a blank.
  EXPECT_EQ(item->GetArtist(), "A, B, C");
  EXPECT_NEAR(item->GetDuration(), 3.0, 0.1);
  EXPECT_NEAR(item->GetCuePosition(ptCueIn), 1.5, 1e-9);
  // 5 s lies behind the end of the 3 s file: the position is taken as the tag gives it.
  EXPECT_NEAR(item->GetCuePosition(ptFadeOut), 5.0, 1e-9);
  EXPECT_EQ(item->GetEndType(), "Fade");
  // The comment with a description is no comment of the item.
  EXPECT_EQ(item->GetComment(), "");
  EXPECT_EQ(item->GetAttributes()->GetValue("Album"), "Album");
  // TCON replaces the ID3v1 genre.
  EXPECT_EQ(item->GetAttributes()->GetValue("Genre"), "Pop");
  // The key is the frame ID, a comma and the description, which is empty here. The text is still
  // in the frame although the item's comment stays empty.
  EXPECT_EQ(item->GetFileTagData("COMM,"),
            "Tessaron cue=15000000,ramp=30000000,outro=40000000,fadeout=50000000,endtype=Fade");
  EXPECT_EQ(item->GetFileTagData("COMM,iTunNORM"), "player data");
  EXPECT_EQ(item->GetFileTagData("TALB"), "Album");
  // A frame that is not there gives an empty string and no error.
  EXPECT_EQ(item->GetFileTagData("TXYZ"), "");
}

TEST_F(FileTypeHandlerTest, OwnTagWrittenTwiceIsOneFrameAndWinsOnImport) {
  const std::string path = Sine("own.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  ASSERT_FALSE(path.empty());
  TRef<IFilePlaylistItem> item = NewItem(path);
  item->SetTitle("Own title");
  item->SetArtist("Own artist");
  item->SetComment("kept in the file");
  item->SetDatabaseID("42");
  // The sound lasts only 2 s, yet this position is expected back unchanged after the import.
  item->SetCuePosition(ptRamp1, 12.25);
  item->GetFileTypeHandler()->WriteTags();
  item->SetComment("second write");
  item->GetFileTypeHandler()->WriteTags();
  {
    TagLib::MPEG::File file(path.c_str());
    // The second write has to replace the own frame of the first, not add another one.
    EXPECT_EQ(ReadOwnTagValues(file).size(), 1u);
    // The title also goes into the ordinary ID3v2 title, where other programs look for it.
    EXPECT_EQ(file.ID3v2Tag()->title().to8Bit(true), "Own title");
  }
  // Another name for the same file: the item comes back from its own tag,
  // with its own file name and without the database identity.
  const std::string copy = fDir / "copy.mp3";
  std::filesystem::copy_file(path, copy);
  TRef<IFilePlaylistItem> imported = Import(copy);
  EXPECT_EQ(imported->GetFilename(), copy);
  EXPECT_EQ(imported->GetTitle(), "Own title");
  EXPECT_EQ(imported->GetComment(), "second write");
  EXPECT_EQ(imported->GetDatabaseID(), "");
  EXPECT_NEAR(imported->GetCuePosition(ptRamp1), 12.25, 1e-9);
}

TEST_F(FileTypeHandlerTest, OwnTagNeverBringsActions) {
  const std::string path = Sine("actions.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  ASSERT_FALSE(path.empty());
  {
    TagLib::MPEG::File file(path.c_str());
    WriteOwnTag(file, "T", "A",
                "<Item Class=\"File\"><Title>From tag</Title><StartActions><Action Class=\"TestAction\" "
                "Command=\"shutdown\"/></StartActions><StopActions><Action Class=\"TestAction\"/></StopActions>"
                "</Item>");
  }
  TRef<IFilePlaylistItem> item = Import(path);
  // The own tag was written with the title "T", but its XML says "From tag". Seeing the latter
  // proves that the XML was read; otherwise the empty action lists below would prove nothing.
  EXPECT_EQ(item->GetTitle(), "From tag");
  TRef<IActionList> start = item->GetStartActions();
  TRef<IActionList> stop = item->GetStopActions();
  // No list and an empty list are both accepted as "no actions".
  EXPECT_TRUE(!start || start->GetCount() == 0);
  EXPECT_TRUE(!stop || stop->GetCount() == 0);
}

TEST_F(FileTypeHandlerTest, DamagedFilesGiveClearErrors) {
  const std::string path = Sine("cut.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  ASSERT_FALSE(path.empty());
  TagMP3(path);
  std::string bytes = ReadFileBytes(path);
  WriteFileBytes(path, bytes.substr(0, 60));  // inside the ID3v2 tag
  TRef<IFilePlaylistItem> item = NewItem(path);
  TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();
  // Starts as true, so a call that leaves the flag untouched fails the check below.
  bool found = true;
  EXPECT_NO_THROW(handler->ReadNativeTagsEx(found));
  EXPECT_FALSE(found);
  // The same damaged file fails in two ways: asking for the duration throws, while reading the
  // tags just returns false.
  EXPECT_THROW(handler->ReadDuration(), EBassAudio);
  EXPECT_FALSE(handler->ReadTags());
  TRef<IFilePlaylistItem> missing = NewItem(fDir / "missing.mp3");
  EXPECT_THROW(missing->GetFileTypeHandler()->ReadNativeTags(), EInOutError);
  // The import keeps what it has and goes on.
  TRef<IFilePlaylistItem> imported = Import(fDir / "missing.mp3");
  // With no tag to read, the title is the file name without its extension.
  EXPECT_EQ(imported->GetTitle(), "missing");
}

// A DigAS file: the two headers, the MP2 stream, the trailer and markers.
std::string MakeDigas(const std::string& iMP2, const std::vector<std::pair<int32_t, uint16_t>>& iMarkers) {
  // Builds the file front to back: 36 and 90 bytes of headers, the MP2 data from byte 126, a
  // trailer of 98 bytes, a block that ends in the marker count, then 76 bytes for each marker. The
  // parts are linked by offsets from the start of the file, so an offset is filled in once the
  // size so far is known.
  std::string file(36 + 90, '\0');
  std::memcpy(file.data(), "MusiFile", 8);
  const char* id = "Digas Ver  1.00";
  // Each character takes two bytes with the second left zero, as in little-endian UTF-16.
  for (size_t i = 0; id[i]; ++i) file[36 + 2 * i] = id[i];
  // Both helpers write little-endian on any machine and into bytes that exist already, so the
  // string is extended before they are called.
  auto put16 = [&](size_t p, uint16_t v) {
    file[p] = char(v & 0xFF);
    file[p + 1] = char(v >> 8);
  };
  auto put32 = [&](size_t p, int32_t v) {
    for (int i = 0; i < 4; ++i) file[p + i] = char((uint32_t(v) >> (8 * i)) & 0xFF);
  };
  put16(36 + 32, 1);
  file += iMP2;
  const size_t trailer = file.size();
  put32(36 + 34, int32_t(trailer));
  file.append(98, '\0');
  const size_t block = file.size();
  put32(trailer + 90, int32_t(block));
  file.append(2 + 520 + 520 + 2 + 4 + 2 + 2, '\0');
  // The count is the last two bytes of the block, directly before the first marker.
  put16(file.size() - 2, uint16_t(iMarkers.size()));
  for (const auto& [frames, type] : iMarkers) {
    const size_t m = file.size();
    file.append(76, '\0');
    put32(m, frames);
    put16(m + 6, type);
  }
  return file;
}

TEST_F(FileTypeHandlerTest, DigasMarkersOfAnMP2File) {
  const std::string mp2 = Sine("plain.mp2", {"-c:a", "mp2", "-ar", "48000", "-b:a", "256k"}, 3);
  ASSERT_FALSE(mp2.empty());
  const std::string path = fDir / "digas.mp2";
  // Markers count MP2 frames of 1152 samples, which last 24 ms at 48 kHz: 9000 * 0.024 = 216 s and
  // 375 * 0.024 = 9 s. Type 4 gives the outro and type 1 the ramp.
  WriteFileBytes(path, MakeDigas(ReadFileBytes(mp2), {{9000, 4}, {375, 1}, {5, 0}, {10, 7}}));
  TRef<IFilePlaylistItem> item = Import(path);
  EXPECT_NEAR(item->GetCuePosition(ptOutro), 216.0, 1e-9);
  EXPECT_NEAR(item->GetCuePosition(ptRamp1), 9.0, 1e-9);
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), 0);
  // The same file is read again: with this option the marker of type 4 sets the fade-out position.
  SetOptions({fioMP2OutroAsFadeOut});
  TRef<IFilePlaylistItem> fade = Import(path);
  EXPECT_NEAR(fade->GetCuePosition(ptFadeOut), 216.0, 1e-9);
  bool found = true;
  fade->GetFileTypeHandler()->ReadNativeTagsEx(found);
  EXPECT_FALSE(found);  // DigAS markers are no cue markers found
  // A plain MP2 file is read like an MP3 file.
  TRef<IFilePlaylistItem> plain = Import(mp2);
  EXPECT_NEAR(plain->GetDuration(), 3.0, 0.05);
  EXPECT_EQ(plain->GetCuePosition(ptOutro), 0);
  // A truncated trailer keeps the complete markers and logs why it stopped.
  const std::string cut = fDir / "cut.mp2";
  const std::string whole = ReadFileBytes(path);
  // Cuts off the last two markers and 10 bytes of the second, which keeps 66 of its 76 bytes. The
  // count still says four, so reading runs into the end of the file: the marker at 216 s survives
  // and the ramp is dropped.
  WriteFileBytes(cut, whole.substr(0, whole.size() - 76 * 2 - 10));
  TRef<IFilePlaylistItem> damaged = Import(cut);
  // fioMP2OutroAsFadeOut is still set from above, so the surviving marker shows up as the
  // fade-out.
  EXPECT_NEAR(damaged->GetCuePosition(ptFadeOut), 216.0, 1e-9);
  EXPECT_EQ(damaged->GetCuePosition(ptRamp1), 0);
}

}  // namespace
}  // namespace tessaron::test
