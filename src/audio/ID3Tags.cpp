/*
 * Opens MPEG audio files for TagLib, turns their ID3v1 and ID3v2 tags into import data, and reads
 * and writes the program's own item XML kept in a user text frame. TMPEGTagFile holds the stream
 * and the TagLib file built on it; the reading and writing functions work on such a TagLib file
 * and keep no state of their own. The text rule must be installed before TagLib parses anything,
 * so the constructor does that first. Frame pointers that the helpers pass around belong to the
 * tag and live no longer than it.
 */
#include "audio/ID3Tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/tfilestream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>

#include "audiolib/TagLibReadStream.h"
#include "framework/FileHelpers.h"
#include "framework/GuardedFile.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// The argument true asks TagLib for UTF-8 bytes; TagText then gets them just as it gets the raw
// Latin-1 bytes in TextRuleString.
std::string Utf8(const TagLib::String& iText) { return TagText(iText.to8Bit(true)); }

// Works byte by byte. The lambda takes unsigned char because toupper is undefined for negative
// values, which UTF-8 bytes above 127 would be as a signed char.
std::string ID3Upper(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return iText;
}

// An empty text counts as no number, so a caller may convert the text after a true result. The
// length is not checked here: callers limit it themselves to keep std::stoi and std::stoll from
// throwing on overflow.
bool ID3AllDigits(std::string_view iText) {
  return !iText.empty() && std::all_of(iText.begin(), iText.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// A null tag or an unknown frame ID gives an empty list, so callers need not test for either. The
// list is a copy, but the frames in it still belong to the tag.
TagLib::ID3v2::FrameList Frames(TagLib::ID3v2::Tag* iTag, const char* iID) {
  if (!iTag) return {};
  const auto& map = iTag->frameListMap();
  auto it = map.find(TagLib::ByteVector(iID));
  return it == map.end() ? TagLib::ID3v2::FrameList() : it->second;
}

// The fields of a text frame (the entries of a list frame).
std::vector<std::string> TextFields(TagLib::ID3v2::Tag* iTag, const char* iID) {
  std::vector<std::string> result;
  for (TagLib::ID3v2::Frame* frame : Frames(iTag, iID)) {
    if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
      for (const auto& field : text->fieldList()) result.push_back(Utf8(field));
    } else {
      result.push_back(Utf8(frame->toString()));
    }
  }
  return result;
}

// A missing frame and an empty first field look the same to the caller: both give an empty text.
std::string FirstText(TagLib::ID3v2::Tag* iTag, const char* iID) {
  std::vector<std::string> fields = TextFields(iTag, iID);
  return fields.empty() ? std::string() : fields.front();
}

// The leading number of a text ("2004-05-12": 2004; "120.5": 120); 0 when none.
int64_t LeadingNumber(const std::string& iText) {
  const std::string text = Trim(iText);
  // At most 12 digits are taken, which keeps std::stoll in range. A sign is not a digit, so "-5"
  // gives 0, which ReadID3Import treats as no value.
  size_t n = 0;
  while (n < text.size() && n < 12 && text[n] >= '0' && text[n] <= '9') ++n;
  return n == 0 ? 0 : std::stoll(text.substr(0, n));
}

// The user text frames: description and the first value.
std::vector<std::pair<std::string, std::string>> UserTexts(TagLib::ID3v2::Tag* iTag) {
  std::vector<std::pair<std::string, std::string>> result;
  for (TagLib::ID3v2::Frame* frame : Frames(iTag, "TXXX")) {
    auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (!user) continue;
    const TagLib::StringList fields = user->fieldList();
    // The first field is the description.
    std::string value;
    // A frame with a description but no value is still listed, with an empty value. Values after
    // the first are ignored.
    if (fields.size() > 1) value = Utf8(fields[1]);
    result.emplace_back(Utf8(user->description()), value);
  }
  return result;
}

// Resolves a genre entry to a name: "(13)" becomes "13" and then "Pop". What is no plain reference
// stays as trimmed: "(13)Pop" does not end in a bracket, and "(RX)" keeps its brackets because its
// inside is not a number.
std::string GenreName(const std::string& iEntry) {
  std::string entry = Trim(iEntry);
  // "(13)" and "13" are references to the ID3v1 table.
  if (entry.size() > 2 && entry.front() == '(' && entry.back() == ')') {
    const std::string inner = entry.substr(1, entry.size() - 2);
    if (ID3AllDigits(inner)) entry = inner;
  }
  // Three digits at most keep std::stoi in range. A number without a name in the table, such as
  // "999", falls through and is returned as the number itself.
  if (ID3AllDigits(entry) && entry.size() <= 3) {
    const std::string name = Utf8(TagLib::ID3v1::genre(std::stoi(entry)));
    if (!name.empty()) return name;
  }
  return entry;
}

}  // namespace

namespace {

// The text rule on the raw bytes of a Latin-1 field, up to its first zero.
TagLib::String TextRuleString(const TagLib::ByteVector& iData) {
  // Without a zero byte, find gives npos and substr keeps the whole field. The result of TagText
  // is handed back to TagLib as UTF-8.
  std::string_view bytes(iData.data(), iData.size());
  bytes = bytes.substr(0, bytes.find('\0'));
  return TagLib::String(TagText(bytes), TagLib::String::UTF8);
}

// Decodes and encodes the fields of ID3v1 tags for TagLib once UseID3TextRule has installed it.
class TID3v1TextRule : public TagLib::ID3v1::StringHandler {
 public:
  TagLib::String parse(const TagLib::ByteVector& iData) const override {
    // ID3v1 fields have a fixed width and are padded with zeros or spaces: the cut at the first
    // zero removes the one, stripWhiteSpace the other.
    return TextRuleString(iData).stripWhiteSpace();
  }
  // Written back as Windows-1252, the code page the reading falls back on.
  TagLib::ByteVector render(const TagLib::String& iText) const override {
    const std::string bytes = UnicodeToCodePage(iText.to8Bit(true), 1252);
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
  }
};

// Applies to ID3v2 fields marked as Latin-1; TagLib decodes UTF-16 and UTF-8 fields itself. White
// space stays, since these fields have no fixed width to pad.
class TID3v2TextRule : public TagLib::ID3v2::Latin1StringHandler {
 public:
  TagLib::String parse(const TagLib::ByteVector& iData) const override { return TextRuleString(iData); }
};

}  // namespace

// The handlers are process-wide state in TagLib. call_once lets several threads open tag files at
// the same time, and a second call does nothing.
void UseID3TextRule() {
  static std::once_flag once;
  std::call_once(once, [] {
    // TagLib keeps the handlers for the process; they are never freed.
    static const TID3v1TextRule v1;
    static const TID3v2TextRule v2;
    TagLib::ID3v1::Tag::setStringHandler(&v1);
    TagLib::ID3v2::Tag::setLatin1StringHandler(&v2);
  });
}

namespace {

// TagLib's reads of a file through the file guard: a file whose
// share stopped answering makes TagLib see its end after the time-out
// instead of holding the reading thread for ever.
class TGuardedTagStream : public TTagLibReadStream {
 public:
  // The base class is initialised before fFile, so Size() is read while iFile still holds the
  // file; the move comes after it.
  TGuardedTagStream(std::unique_ptr<TGuardedFile> iFile, const std::string& iName)
      : TTagLibReadStream(iName, int64_t(iFile->Size())), fFile(std::move(iFile)) {}
  bool Hung() const { return fFile->Hung(); }

 protected:
  // The error code is not passed on. Whether the share stopped answering is kept by the guarded
  // file, and TMPEGTagFile asks for it through Hung().
  int64_t ReadAt(uint64_t iPosition, void* oBuffer, size_t iCount) override {
    int error = 0;
    return fFile->ReadAt(iPosition, oBuffer, iCount, error);
  }

 private:
  std::unique_ptr<TGuardedFile> fFile;
};

std::string FileNotAnswering(const std::string& iFilename, uint32_t iTimeoutMs) {
  // Rounds up to whole seconds, so that a short time-out is never shown as 0: 1500 ms gives (1500
  // + 999) / 1000 = 2, and 5000 ms gives 5.
  return FormatMessageText(Translate("The file %s did not answer within %d seconds"),
                           {iFilename, std::to_string((iTimeoutMs + 999) / 1000)});
}

}  // namespace

// Writing goes through a plain descriptor, reading through the file guard with its time-out. Each
// failure to open raises EInOutError, so an object that was constructed has an open file.
TMPEGTagFile::TMPEGTagFile(const std::string& iFilename, bool iReadProperties, bool iWrite) {
  UseID3TextRule();
  if (GetURLKind(iFilename) != ukLocalFile)
    throw EInOutError(FormatMessageText(Translate("ID3 tags can only be read from local files: %s"), {iFilename}));
  const auto cannotOpen = [&] { return EInOutError(FormatMessageText(Translate("Cannot open file %s"), {iFilename})); };
  TGuardedTagStream* guarded = nullptr;
  if (iWrite) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = ::open(iFilename.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw cannotOpen();
    struct stat status {};
    // The check is made on the open descriptor, not on the name, so it holds for the very file
    // that will be written. Nothing owns the descriptor yet, which is why the failure path closes
    // it by hand.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      throw cannotOpen();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The stream owns the descriptor from here on.
    auto stream = std::make_unique<TagLib::FileStream>(fd, false);
    if (!stream->isOpen()) throw cannotOpen();
    fStream = std::move(stream);
  } else {
    int error = 0;
    const uint32_t timeout = GuardedFileTimeout();
    std::unique_ptr<TGuardedFile> file = TGuardedFile::Open(iFilename, timeout, error);
    // A time-out gets its own message, so that a share that does not answer is not mistaken for a
    // missing file.
    if (!file && error == ETIMEDOUT) throw EInOutError(FileNotAnswering(iFilename, timeout));
    if (!file) throw cannotOpen();
    auto stream = std::make_unique<TGuardedTagStream>(std::move(file), iFilename);
    // Kept beside fStream, which owns the object, because Hung() is needed after the stream has
    // been moved away.
    guarded = stream.get();
    fStream = std::move(stream);
  }
  // TagLib reads the tags, and the audio properties if asked for, inside this constructor, which
  // is why Hung() is tested directly after it. The stream is only borrowed and must outlive fFile.
  fFile = std::make_unique<TagLib::MPEG::File>(fStream.get(), TagLib::ID3v2::FrameFactory::instance(),
                                               iReadProperties);
  // TagLib takes a read that failed for the end of the file: a file whose
  // share stopped answering is an error, not a file without tags.
  if (guarded && guarded->Hung()) {
    // The destructor does not run when a constructor throws, so the file is released here, ahead
    // of the stream it refers to.
    fFile.reset();
    throw EInOutError(FileNotAnswering(iFilename, GuardedFileTimeout()));
  }
  if (!fFile->isOpen()) throw cannotOpen();
}

TMPEGTagFile::~TMPEGTagFile() {
  // The file refers to the stream: it goes first.
  fFile.reset();
  fStream.reset();
}

// Gives the values in frame order, with duplicates and empty ones included. Descriptions are
// compared without regard to case.
std::vector<std::string> ReadOwnTagValues(TagLib::MPEG::File& iFile) {
  std::vector<std::string> result;
  // The argument false keeps TagLib from creating a tag in a file that has none; the null pointer
  // then simply yields an empty list.
  TagLib::ID3v2::Tag* tag = iFile.hasID3v2Tag() ? iFile.ID3v2Tag(false) : nullptr;
  for (const auto& [description, value] : UserTexts(tag))
    if (ID3Upper(description) == ID3Upper(kOwnTagDescription)) result.push_back(value);
  return result;
}

// The keys must follow each other in this order from the first character on. For example "Tessaron
// cue=5000000,ramp=120000000,outro=1800000000,fadeout=2000000000,endtype=x" gives 0.5, 12, 180 and
// 200 seconds and the end type "x". oTag is filled only after all keys have matched, so it is
// untouched when the result is false.
bool ParseLegacyCueTag(const std::string& iText, TLegacyCueTag& oTag) {
  // "^Tessaron cue=(\d+),ramp=(\d+),outro=(\d+),fadeout=(\d+),endtype=(.*)"
  static const char* const kKeys[] = {"Tessaron cue=", ",ramp=", ",outro=", ",fadeout="};
  size_t pos = 0;
  TTimeValue values[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::string key = kKeys[i];
    if (iText.compare(pos, key.size(), key) != 0) return false;
    pos += key.size();
    const size_t start = pos;
    while (pos < iText.size() && iText[pos] >= '0' && iText[pos] <= '9') ++pos;
    // A number needs at least one digit, and 18 digits are the most that surely fit into the 64
    // bits of std::stoll.
    if (pos == start || pos - start > 18) return false;
    // Units of 100 ns.
    values[i] = TTimeValue(std::stoll(iText.substr(start, pos - start))) / 10000000.0;
  }
  // The key is required, but the text after it may be empty.
  const std::string endKey = ",endtype=";
  if (iText.compare(pos, endKey.size(), endKey) != 0) return false;
  pos += endKey.size();
  oTag.CueIn = values[0];
  oTag.Ramp = values[1];
  oTag.Outro = values[2];
  oTag.FadeOut = values[3];
  // "(.*)" stops at a line break.
  oTag.EndType = iText.substr(pos, iText.find_first_of("\r\n", pos) - pos);
  return true;
}

// ID3v1 is read first and ID3v2 second, so that the longer ID3v2 values replace the truncated
// ID3v1 ones. A field that neither tag fills keeps what ioImport already held, while positions and
// added attributes are appended.
void ReadID3Import(TagLib::MPEG::File& iFile, TFileImportOptions iOptions, bool iCueable, TTagImport& ioImport) {
  std::vector<std::string> genres;
  if (iFile.hasID3v1Tag()) {
    if (TagLib::ID3v1::Tag* v1 = iFile.ID3v1Tag(false)) {
      const std::string artist = Utf8(v1->artist());
      if (!artist.empty()) ioImport.Artist = TrimTagValue(artist, iOptions);
      const std::string title = Utf8(v1->title());
      if (!title.empty()) ioImport.Title = TrimTagValue(title, iOptions);
      const std::string comment = Utf8(v1->comment());
      if (iOptions.Contains(fioImportComment) && !comment.empty()) {
        // "^(-|\d+)/(-|\d+)$": a cue note, never taken as the comment.
        const size_t slash = comment.find('/');
        // Without a slash both halves stay empty and the text is an ordinary comment. "-/125" is a
        // note that adds ptRamp1 at 125, taken without the scaling of ParseLegacyCueTag; "12/-" is
        // a note that adds nothing. Ten digits or more make it a comment again, which keeps
        // std::stoll in range.
        const std::string a = slash == std::string::npos ? std::string() : comment.substr(0, slash);
        const std::string b = slash == std::string::npos ? std::string() : comment.substr(slash + 1);
        const bool note = slash != std::string::npos && (a == "-" || (ID3AllDigits(a) && a.size() <= 9)) &&
                          (b == "-" || (ID3AllDigits(b) && b.size() <= 9));
        if (note) {
          if (b != "-") ioImport.CuePositions.emplace_back(ptRamp1, TTimeValue(std::stoll(b)));
        } else {
          ioImport.Comment = TrimTagValue(comment, iOptions);
        }
      }
      const std::string genre = Utf8(v1->genre());
      if (!genre.empty()) genres.push_back(genre);
    }
  }
  TagLib::ID3v2::Tag* tag = iFile.hasID3v2Tag() ? iFile.ID3v2Tag(false) : nullptr;
  if (tag) {
    // Several performers become one artist, each trimmed by itself: "A" and "B" give "A, B". This
    // replaces the ID3v1 artist as a whole.
    const std::vector<std::string> performers = TextFields(tag, "TPE1");
    if (!performers.empty()) {
      std::string artist = TrimTagValue(performers[0], iOptions);
      for (size_t i = 1; i < performers.size(); ++i) artist += ", " + TrimTagValue(performers[i], iOptions);
      ioImport.Artist = artist;
    }
    const std::string title = FirstText(tag, "TIT2");
    if (!title.empty()) ioImport.Title = TrimTagValue(title, iOptions);
    if (iOptions.Contains(fioImportComment)) {
      for (TagLib::ID3v2::Frame* frame : Frames(tag, "COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        // Only comments without a description count, as described ones often carry technical data
        // of other programs. If several remain, the last ordinary text becomes the comment.
        if (!comment || !comment->description().isEmpty()) continue;
        const std::string text = Utf8(comment->text());
        TLegacyCueTag cue;
        // A cue text never becomes the comment, even when iCueable is false. In that case its
        // positions are dropped, but its end type is still taken.
        if (ParseLegacyCueTag(text, cue)) {
          if (iCueable) {
            ioImport.CuePositions.emplace_back(ptCueIn, cue.CueIn);
            ioImport.CuePositions.emplace_back(ptRamp1, cue.Ramp);
            ioImport.CuePositions.emplace_back(ptOutro, cue.Outro);
            ioImport.CuePositions.emplace_back(ptFadeOut, cue.FadeOut);
          }
          ioImport.EndType = cue.EndType;
        } else {
          ioImport.Comment = TrimTagValue(text, iOptions);
        }
      }
    }
    if (iOptions.Contains(fioImportTags)) {
      auto addText = [&](const char* iName, const std::string& iValue) {
        if (!iValue.empty())
          ioImport.AddedAttributes.emplace_back(Translate(iName), TrimTagValue(iValue, iOptions));
      };
      // Zero stands for "no number" in LeadingNumber, so a BPM or year of 0 is left out.
      auto addNumber = [&](const char* iName, int64_t iValue) {
        if (iValue > 0) ioImport.AddedAttributes.emplace_back(Translate(iName), std::to_string(iValue));
      };
      // Joins the entries of a list frame with slashes, "A" and "B" to "A/B", and puts them into
      // SetAttributes, whereas single values go to AddedAttributes. An absent frame sets nothing.
      auto setList = [&](const char* iName, const std::vector<std::string>& iList) {
        if (iList.empty()) return;
        std::string joined;
        for (size_t i = 0; i < iList.size(); ++i) joined += (i ? "/" : "") + iList[i];
        ioImport.SetAttributes.emplace_back(Translate(iName), joined);
      };
      addText("Album", FirstText(tag, "TALB"));
      addNumber("BPM", LeadingNumber(FirstText(tag, "TBPM")));
      setList("Composer", TextFields(tag, "TCOM"));
      addText("Copyright", FirstText(tag, "TCOP"));
      setList("Language", TextFields(tag, "TLAN"));
      addText("Publisher", FirstText(tag, "TPUB"));
      // TagLib reads an ID3v2.3 year (TYER) as the recording time TDRC.
      std::string year = FirstText(tag, "TYER");
      if (year.empty()) year = FirstText(tag, "TDRC");
      addNumber("Year", LeadingNumber(year));
      addText("Track", FirstText(tag, "TRCK"));
      if (std::string isrc = FirstText(tag, "TSRC"); !isrc.empty())
        ioImport.AddedAttributes.emplace_back("ISRC", TrimTagValue(isrc, iOptions));
      const std::vector<std::string> contentTypes = TextFields(tag, "TCON");
      if (!contentTypes.empty()) {
        // The content type replaces the ID3v1 genre instead of adding to it, so the same genre is
        // not listed twice.
        genres.clear();
        for (const std::string& entry : contentTypes) genres.push_back(GenreName(entry));
      }
    }
    if (iOptions.Contains(fioImportArtwork)) {
      for (TagLib::ID3v2::Frame* frame : Frames(tag, "APIC")) {
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        // Pictures of other types are passed over, as are front covers that are neither PNG nor
        // JPEG. If several fit, the last one stands.
        if (!picture || picture->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover) continue;
        const std::string mime = LowerCase(Utf8(picture->mimeType()));
        std::string name;
        if (mime == "image/png")
          name = "coverfront.png";
        else if (mime == "image/jpeg" || mime == "jpeg")
          name = "coverfront.jpg";
        if (name.empty()) continue;
        ioImport.IconFilename = name;
        // picture() returns a temporary vector whose data ends with this statement, so the bytes
        // are copied here.
        ioImport.IconBytes.assign(picture->picture().data(), picture->picture().size());
      }
    }
    if (iOptions.Contains(fioImportReplayGain)) ApplyReplayGain(UserTexts(tag), iOptions, ioImport);
  }
  // Runs after both tags, when the list is final. It does not depend on fioImportTags: without
  // that option the ID3v1 genre is the one added.
  for (const std::string& genre : genres)
    if (!genre.empty()) ioImport.AddedAttributes.emplace_back(Translate("Genre"), genre);
}

// iTag is a frame ID, optionally followed by a comma and a description: "COMM,note" finds the
// comment described as "note". The last comma divides the two. If several frames match, the last
// one gives the result; if none does, the result is empty.
std::string ReadID3TagData(TagLib::MPEG::File& iFile, const std::string& iTag) {
  std::string id = iTag;
  std::string description;
  if (const size_t comma = iTag.rfind(','); comma != std::string::npos) {
    id = iTag.substr(0, comma);
    description = iTag.substr(comma + 1);
  }
  TagLib::ID3v2::Tag* tag = iFile.hasID3v2Tag() ? iFile.ID3v2Tag(false) : nullptr;
  if (!tag || id.size() < 3 || id.size() > 4) return {};
  std::string result;
  for (TagLib::ID3v2::Frame* frame : Frames(tag, id.c_str())) {
    // The order of these casts matters: a user text frame is also a TextIdentificationFrame, so it
    // must be tested before the general text frame, or its description would be ignored.
    if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
      if (Utf8(comment->description()) == description) result = Utf8(comment->text());
    } else if (auto* lyrics = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
      if (Utf8(lyrics->description()) == description) result = Utf8(lyrics->text());
    } else if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
      // Without a description in iTag any user text frame matches, whereas comments and lyrics
      // then match only if their own description is empty.
      if (description.empty() || Utf8(user->description()) == description) {
        const TagLib::StringList fields = user->fieldList();
        result = fields.size() > 1 ? Utf8(fields[1]) : std::string();
      }
    } else if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
      result = Utf8(text->toString());
    } else if (auto* url = dynamic_cast<TagLib::ID3v2::UrlLinkFrame*>(frame)) {
      result = Utf8(url->url());
    } else {
      // An unsupported frame is reported in the returned text, not by an exception.
      result = FormatMessageText("Unsupported ID3v2 frame type: %s, %s", {iTag, std::string(frame->frameID().data(),
                                                                                            frame->frameID().size())});
    }
  }
  return result;
}

// Without audio properties, as when the file was opened without reading them, the result keeps its
// defaults.
TMPEGStreamInfo ReadMPEGStreamInfo(TagLib::MPEG::File& iFile) {
  TMPEGStreamInfo info;
  const TagLib::MPEG::Properties* properties = iFile.audioProperties();
  if (!properties) return info;
  info.BitrateKbps = properties->bitrate();
  info.LengthMs = properties->lengthInMilliseconds();
  const int64_t rate = properties->sampleRate();
  // Prevents a division by zero below. Bit rate and length are already filled in at this point and
  // are returned as they are.
  if (rate <= 0 || info.BitrateKbps <= 0) return info;
  const int layer = properties->layer();
  // The factor is the number of samples in a frame divided by the 8 bits of a byte: 1152 / 8 =
  // 144, 384 / 8 = 48 for layer I, and 576 / 8 = 72 for layer III of the lower MPEG versions.
  int64_t factor = 144;
  if (layer == 1)
    factor = 48;
  else if (layer == 3 && properties->version() != TagLib::MPEG::Header::Version1)
    factor = 72;
  // The division rounds down and leaves out the padding byte: 144 * 128 * 1000 / 44100 = 417 for
  // layer III at 128 kbit/s and 44.1 kHz.
  info.FrameBytes = factor * info.BitrateKbps * 1000 / rate;
  return info;
}

// Returns the item XML without the elements listed in kDropped, at whatever depth they stand.
// Names are compared exactly, case included. Raises EXMLDocError when the text is no XML or has no
// element.
std::string FilterOwnTagXML(const std::string& iValue) {
  std::string text = iValue;
  // A leading declaration is cut off, as the text is parsed as UTF-8 in any case. If "?>" is
  // missing, the whole text goes and the parser's error is raised below.
  if (text.compare(0, 2, "<?") == 0) {
    const size_t end = text.find("?>");
    text.erase(0, end == std::string::npos ? text.size() : end + 2);
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default,
                                                             pugi::encoding_utf8);
  if (!parsed) throw EXMLDocError(std::string("Invalid item XML in the file's tag: ") + parsed.description());
  pugi::xml_node root = document.document_element();
  if (!root) throw EXMLDocError("Invalid item XML in the file's tag: no element");
  // Fields the writer leaves out (file name and database identity), and
  // anything that would run on air.
  static const char* const kDropped[] = {"Filename", "URL",        "Database", "DatabaseID",
                                         "StartActions", "StopActions", "ActionList", "Action",
                                         "Actions", "Command"};
  std::vector<pugi::xml_node> doomed;
  // An explicit stack instead of recursion, so that deeply nested XML does not use up the thread's
  // call stack.
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    pugi::xml_node node = stack.back();
    stack.pop_back();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const std::string name = child.name();
      const bool dropped = std::any_of(std::begin(kDropped), std::end(kDropped),
                                       [&](const char* d) { return name == d; }) ||
                           (node == root && (name == "Filename" || name == "URL"));
      if (dropped)
        doomed.push_back(child);
      else
        stack.push_back(child);
    }
  }
  // Removal waits until the walk is over, because next_sibling() needs the child still in place.
  // The children of a dropped element were never pushed, so no node in the list lies inside
  // another one that has already been removed.
  for (pugi::xml_node node : doomed) node.parent().remove_child(node);
  for (const char* attribute : {"Filename", "Database", "DatabaseID"}) root.remove_attribute(attribute);
  std::ostringstream out;
  // Raw format adds no indentation or line breaks.
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Replaces title, artist and the own user text frame; other ID3v2 frames stay in the tag. The file
// has to be opened for writing, and nothing reaches it before save().
void WriteOwnTag(TagLib::MPEG::File& iFile, const std::string& iTitle, const std::string& iArtist,
                 const std::string& iXML) {
  if (iFile.readOnly()) throw EInOutError("The file cannot be written: " + std::string(iFile.name()));
  // The version is noted before the tag may be created, so that a 2.3 tag is saved as 2.3 again. A
  // file with another version or without a tag gets 2.4.
  const bool hadV3 = iFile.hasID3v2Tag() && iFile.ID3v2Tag(false) && iFile.ID3v2Tag(false)->header() &&
                     iFile.ID3v2Tag(false)->header()->majorVersion() == 3;
  TagLib::ID3v2::Tag* tag = iFile.ID3v2Tag(true);
  std::vector<TagLib::ID3v2::Frame*> own;
  for (TagLib::ID3v2::Frame* frame : Frames(tag, "TXXX")) {
    auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (user && user->description() == TagLib::String(kOwnTagDescription, TagLib::String::UTF8)) own.push_back(frame);
  }
  // The argument true also deletes the frame, so the pointers in own must not be used after this
  // loop.
  for (TagLib::ID3v2::Frame* frame : own) tag->removeFrame(frame, true);
  tag->setTitle(TagLib::String(iTitle, TagLib::String::UTF8));
  // Removing the frames first turns several performers into the one text given. With an empty
  // iArtist the tag is left without a performer frame.
  tag->removeFrames("TPE1");
  if (!iArtist.empty()) {
    auto* artist = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF8);
    artist->setText(TagLib::String(iArtist, TagLib::String::UTF8));
    tag->addFrame(artist);
  }
  auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
  frame->setDescription(TagLib::String(kOwnTagDescription, TagLib::String::UTF8));
  frame->setText(TagLib::String(iXML, TagLib::String::UTF8));
  // addFrame hands the frame over to the tag, which deletes it later; hence the plain new above.
  tag->addFrame(frame);
  // Only the ID3v2 tag is written. StripNone leaves an existing ID3v1 tag in the file, and
  // DoNotDuplicate keeps TagLib from copying values between the two tags.
  if (!iFile.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, hadV3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                  TagLib::File::DoNotDuplicate))
    throw EInOutError("The tags could not be written to " + std::string(iFile.name()));
}

}  // namespace tessaron
