/*
 * Turns tag lists, WAV chunks, cue sidecars and DigAS trailers into one TTagImport and applies
 * that to a playlist item. The mapping and parsing functions only fill the import; ApplyTagImport
 * is the step that touches the item. Cue positions and attributes are kept as lists in order of
 * arrival, so for a cue type that comes twice the later source wins, and callers set the
 * precedence by the order of their calls. Most text passes through TagText on its way in, so later
 * steps can work on UTF-8.
 */
#include "audio/FileTypeTags.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "framework/GuardedFile.h"
#include "framework/FileHelpers.h"
#include "framework/SXMLDocument.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// ---- TTagImport ----

bool TTagImport::HasCue(TCuePositionType iType) const {
  return std::any_of(CuePositions.begin(), CuePositions.end(), [&](const auto& p) { return p.first == iType; });
}

// The last entry of the type wins, as it does when ApplyTagImport sets the positions in order. A
// missing type gives 0, which is also a valid position, so ask HasCue to tell the two apart.
TTimeValue TTagImport::Cue(TCuePositionType iType) const {
  TTimeValue value = 0;
  for (const auto& [type, position] : CuePositions)
    if (type == iType) value = position;
  return value;
}

// SetAttributes is searched second and so overrides AddedAttributes, the same order in which
// ApplyTagImport writes them. Names are compared exactly, and AddAttribute stores them translated.
std::string TTagImport::Attribute(const std::string& iName) const {
  std::string value;
  for (const auto& [name, v] : AddedAttributes)
    if (name == iName) value = v;
  for (const auto& [name, v] : SetAttributes)
    if (name == iName) value = v;
  return value;
}

// Counts entries of AddedAttributes only, where a name may occur several times; each comparison
// adds 0 or 1.
size_t TTagImport::AttributeCount(const std::string& iName) const {
  size_t n = 0;
  for (const auto& [name, v] : AddedAttributes) n += name == iName;
  return n;
}

// ---- text ----

std::string TagText(std::string_view iBytes) {
  // Bytes that are valid UTF-8, plain ASCII included, are kept as they are. Anything else is read
  // as Windows code page 1252, where a lone byte E9 becomes an e with an acute accent.
  if (IsValidUtf8(iBytes)) return std::string(iBytes);
  return CodePageToUnicode(iBytes, 1252);
}

namespace {

bool IsSpaceByte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White space as the tag writers leave it: ASCII blanks and controls, and
// the no-break space.
std::string StripWhitespace(const std::string& iText) {
  // begin and end move towards each other and never cross, so a text of blanks only ends as "".
  // The no-break space is two bytes in UTF-8, C2 A0, and is removed only as a pair; cutting one
  // byte would leave broken UTF-8.
  size_t begin = 0;
  size_t end = iText.size();
  for (;;) {
    if (begin < end && (IsSpaceByte(iText[begin]) || static_cast<unsigned char>(iText[begin]) < 0x20)) {
      ++begin;
    } else if (begin + 1 < end && static_cast<unsigned char>(iText[begin]) == 0xC2 &&
               static_cast<unsigned char>(iText[begin + 1]) == 0xA0) {
      begin += 2;
    } else {
      break;
    }
  }
  for (;;) {
    if (end > begin && (IsSpaceByte(iText[end - 1]) || static_cast<unsigned char>(iText[end - 1]) < 0x20)) {
      --end;
    } else if (end >= begin + 2 && static_cast<unsigned char>(iText[end - 2]) == 0xC2 &&
               static_cast<unsigned char>(iText[end - 1]) == 0xA0) {
      end -= 2;
    } else {
      break;
    }
  }
  return iText.substr(begin, end - begin);
}

std::string Upper(std::string iText) {
  // The lambda takes an unsigned char because std::toupper is undefined for negative values, which
  // bytes above 7F would be where char is signed.
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return iText;
}

// False for an empty text, so callers need no check of their own before they treat the text as a
// number.
bool AllDigits(std::string_view iText) {
  return !iText.empty() && std::all_of(iText.begin(), iText.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

void AddAttribute(TTagImport& ioImport, const std::string& iName, const std::string& iValue) {
  // Empty values are dropped here, which lets the mappers pass on the result of a lookup without
  // testing it. The name is translated, so the stored attribute name depends on the program's
  // language.
  if (iValue.empty()) return;
  ioImport.AddedAttributes.emplace_back(Translate(iName), iValue);
}

// A value of exactly four digits is a year; one containing four digits in a
// row gives the year and keeps the whole as the date; anything else is a date.
void ApplyDateRule(TTagImport& ioImport, const std::string& iValue) {
  if (iValue.size() == 4 && AllDigits(iValue)) {
    AddAttribute(ioImport, "Year", iValue);
    return;
  }
  // The first run of four digits counts: "2004-05-01" gives Year 2004 and "1.5.2004" finds it at
  // index 4; both keep the whole text as Date. The bound is written as i + 4 because size() - 4
  // would wrap around for texts shorter than four bytes.
  for (size_t i = 0; i + 4 <= iValue.size(); ++i) {
    if (AllDigits(std::string_view(iValue).substr(i, 4))) {
      AddAttribute(ioImport, "Year", iValue.substr(i, 4));
      AddAttribute(ioImport, "Date", iValue);
      return;
    }
  }
  AddAttribute(ioImport, "Date", iValue);
}

}  // namespace

std::string TrimTagValue(const std::string& iText, TFileImportOptions iOptions) {
  if (!iOptions.Contains(fioStripWhitespace)) return iText;
  return StripWhitespace(iText);
}

TTagPairs SplitTagSeries(const char* iSeries) {
  TTagPairs result;
  if (!iSeries) return result;
  // The series is a row of zero-terminated texts closed by an empty one. Each is split at its
  // first "=", so "URL=a?b=c" gives the key "URL" and the value "a?b=c"; a text without "="
  // becomes a key with an empty value.
  while (*iSeries) {
    const std::string_view item(iSeries);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      result.emplace_back(TagText(item), std::string());
    else
      result.emplace_back(TagText(item.substr(0, eq)), TagText(item.substr(eq + 1)));
    iSeries += item.size() + 1;
  }
  return result;
}

// The first match wins, and a missing key looks the same as an empty value: both give "".
std::string TagValue(const TTagPairs& iTags, const std::string& iKey) {
  for (const auto& [key, value] : iTags)
    if (SameText(key, iKey)) return value;
  return {};
}

// ---- ReplayGain ----

bool ParseGainValue(const std::string& iText, double& oValue) {
  // "(.*\d)(\s*dB)?": the text up to its last digit, whatever follows.
  std::string number = iText;
  // For "-6.48 dB" the last digit is at index 4, which leaves "-6.48". A text without digits is
  // tried whole and fails in the conversion.
  const size_t lastDigit = iText.find_last_of("0123456789");
  if (lastDigit != std::string::npos) number = iText.substr(0, lastDigit + 1);
  try {
    // Infinity and NaN are refused, because they would pass through the arithmetic in
    // ApplyReplayGain. oValue is written only on success.
    const double value = StrToFloatAnySep(Trim(number));
    if (!std::isfinite(value)) return false;
    oValue = value;
    return true;
  } catch (...) {
    return false;
  }
}

void ApplyReplayGain(const TTagPairs& iTags, TFileImportOptions iOptions, TTagImport& ioImport) {
  // The values are collected first because the tags may come in any order. An unreadable value
  // leaves its optional as it was, so an earlier good one of the same name stays.
  std::optional<double> trackGain, albumGain, trackPeak;
  for (const auto& [key, value] : iTags) {
    const std::string name = Upper(key);
    std::optional<double>* target = nullptr;
    if (name == "REPLAYGAIN_TRACK_GAIN")
      target = &trackGain;
    else if (name == "REPLAYGAIN_ALBUM_GAIN")
      target = &albumGain;
    else if (name == "REPLAYGAIN_TRACK_PEAK")
      target = &trackPeak;
    if (!target) continue;
    double parsed = 0;
    if (ParseGainValue(value, parsed)) *target = parsed;
  }
  // There is no fallback from album to track gain or back: if the chosen one is missing, the
  // amplification is left alone.
  std::optional<double> gain = iOptions.Contains(fioReplayGainAlbum) ? albumGain : trackGain;
  if (!gain) return;
  // A peak of 0 or below gives no limit (its logarithm is undefined).
  if (iOptions.Contains(fioReplayGainPreventClipping) && trackPeak && *trackPeak > 0) {
    // The limit is the gain that brings the peak to exactly full scale. A peak of 1.25 gives about
    // -1.94 dB, so a gain of +3 dB is cut to that; a peak of 0.5 gives about +6.02 dB and the +3
    // dB stay.
    const double limit = 20.0 * std::log10(1.0 / *trackPeak);
    gain = std::min(*gain, limit);
  }
  // Far beyond any real gain: kept within what the item stores.
  ioImport.Amplification = float(std::clamp(*gain, -999.0, 999.0));
}

// ---- the tag families ----

void MapVorbisComments(const TTagPairs& iTags, TFileImportOptions iOptions, TTagImport& ioImport) {
  static const std::pair<const char*, const char*> kAttributes[] = {
      {"ALBUM", "Album"},         {"TRACKNUMBER", "Track"}, {"PERFORMER", "Performer"},
      {"COPYRIGHT", "Copyright"}, {"LICENSE", "License"},   {"ORGANIZATION", "Organization"},
      {"GENRE", "Genre"},         {"LOCATION", "Location"}, {"CONTACT", "Contact"},
      {"ISRC", "ISRC"}};
  // Repeated keys behave in two ways: for title, artist and comment the last value wins, while
  // attributes pile up, so two PERFORMER entries give two attributes.
  for (const auto& [key, value] : iTags) {
    const std::string name = Upper(key);
    if (name == "TITLE") {
      ioImport.Title = value;
    } else if (name == "ARTIST") {
      ioImport.Artist = value;
    } else if (name == "DESCRIPTION" && iOptions.Contains(fioImportComment)) {
      ioImport.Comment = value;
    } else if (name == "DATE") {
      if (iOptions.Contains(fioVorbisDateAsYear))
        ApplyDateRule(ioImport, value);
      else
        AddAttribute(ioImport, "Date", value);
    } else {
      // Keys outside the table are kept under their own untranslated name. This also takes in
      // DESCRIPTION when comments are not imported, and the ReplayGain keys, which ApplyReplayGain
      // reads separately below.
      const char* attribute = nullptr;
      for (const auto& [k, a] : kAttributes)
        if (name == k) attribute = a;
      if (attribute)
        AddAttribute(ioImport, attribute, value);
      else if (!value.empty())
        ioImport.AddedAttributes.emplace_back(key, value);
    }
  }
  if (iOptions.Contains(fioImportReplayGain)) ApplyReplayGain(iTags, iOptions, ioImport);
}

void MapMP4Tags(const TTagPairs& iTags, TFileImportOptions iOptions, TTagImport& ioImport) {
  // Unlike the Vorbis mapping, keys that are not listed here are dropped, and so is a comment when
  // its option is off.
  for (const auto& [key, value] : iTags) {
    const std::string name = Upper(key);
    if (name == "TITLE")
      ioImport.Title = value;
    else if (name == "ARTIST")
      ioImport.Artist = value;
    else if (name == "ALBUM")
      AddAttribute(ioImport, "Album", value);
    else if (name == "TRACK")
      AddAttribute(ioImport, "Track", value);
    else if (name == "COMMENT") {
      if (iOptions.Contains(fioImportComment)) ioImport.Comment = value;
    } else if (name == "GENRE")
      AddAttribute(ioImport, "Genre", value);
    else if (name == "COPYRIGHT")
      AddAttribute(ioImport, "Copyright", value);
    else if (name == "YEAR" || name == "DATE")
      ApplyDateRule(ioImport, value);
  }
  if (iOptions.Contains(fioImportReplayGain)) ApplyReplayGain(iTags, iOptions, ioImport);
}

void MapWMATags(const TTagPairs& iTags, TTagImport& ioImport) {
  ioImport.Title = TagValue(iTags, "Title");
  ioImport.Artist = TagValue(iTags, "Author");
  // Each attribute is looked up by its key, so the first entry of a repeated key counts and the
  // order of the list does not matter. Missing ones come back empty and are dropped by
  // AddAttribute.
  AddAttribute(ioImport, "Genre", TagValue(iTags, "WM/Genre"));
  AddAttribute(ioImport, "Album", TagValue(iTags, "WM/AlbumTitle"));
  AddAttribute(ioImport, "Track", TagValue(iTags, "WM/TrackNumber"));
  AddAttribute(ioImport, "Year", TagValue(iTags, "WM/Year"));
  AddAttribute(ioImport, "Composer", TagValue(iTags, "WM/Composer"));
  AddAttribute(ioImport, "Publisher", TagValue(iTags, "WM/Publisher"));
}

namespace {

// A whole number of milliseconds as seconds; 0 when unreadable.
TTimeValue MillisecondsValue(const std::string& iText) {
  const std::string text = Trim(iText);
  if (text.empty()) return 0;
  size_t p = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // With at most 12 digits the number fits 64 bits, so stoll cannot throw. "12345" gives 12.345
  // and "-1500" gives -1.5, while a lone sign or "12.5" counts as unreadable.
  if (!AllDigits(std::string_view(text).substr(p)) || text.size() - p > 12) return 0;
  const int64_t value = std::stoll(text);
  return TTimeValue(value) / 1000.0;
}

// Single-byte text of a fixed field, up to its first zero.
std::string FixedField(const std::string& iBlock, size_t iOffset, size_t iLength) {
  // Tolerates a block shorter than the field: an offset past the end gives "", and a field that is
  // cut off gives what there is of it.
  if (iOffset >= iBlock.size()) return {};
  std::string field = iBlock.substr(iOffset, std::min(iLength, iBlock.size() - iOffset));
  const size_t zero = field.find('\0');
  if (zero != std::string::npos) field.resize(zero);
  return TagText(field);
}

}  // namespace

void MapRiffTags(const std::string& iBext, const std::string& iDisp, const TTagPairs& iInfo, TTimeValue iDuration,
                 TFileImportOptions iOptions, TTagImport& ioImport) {
  // The sources are taken from weakest to strongest: "bext", then "DISP", then the INFO list, each
  // overwriting the title or artist before it. Empty fields are skipped so that they do not erase
  // a value from a weaker source.
  if (!iBext.empty()) {
    const std::string description = FixedField(iBext, 0, 256);
    const std::string originator = FixedField(iBext, 256, 32);
    if (!description.empty()) ioImport.Title = description;
    if (!originator.empty()) ioImport.Artist = originator;
  }
  if (!iDisp.empty()) ioImport.Title = TagText(iDisp);
  auto value = [&](const char* iKey) { return TagValue(iInfo, iKey); };
  if (std::string v = value("INAM"); !v.empty()) ioImport.Title = v;
  if (std::string v = value("IART"); !v.empty()) ioImport.Artist = v;
  if (std::string v = value("ICMT"); !v.empty()) ioImport.Comment = v;
  if (std::string v = value("BEND"); !v.empty()) ioImport.EndType = v;
  if (std::string v = value("ISRF"); !v.empty()) ioImport.CuePositions.emplace_back(ptRamp1, MillisecondsValue(v));
  if (std::string v = value("IMED"); !v.empty()) {
    // Counted back from the end: without a known length, or beyond it, the
    // position would lie before the start.
    const TTimeValue back = MillisecondsValue(v);
    // With a duration of 180 s, "5000" gives a position of 175 s. It is the start of the next item
    // when "BFAD" is "-1", else the fade-out.
    if (iDuration > 0 && back >= 0 && back <= iDuration) {
      const TCuePositionType type = Trim(value("BFAD")) == "-1" ? ptStartNext : ptFadeOut;
      ioImport.CuePositions.emplace_back(type, iDuration - back);
    }
  }
  if (std::string v = value("HKST"); !v.empty()) ioImport.CuePositions.emplace_back(ptHookIn, MillisecondsValue(v));
  if (std::string v = value("HKEN"); !v.empty()) ioImport.CuePositions.emplace_back(ptHookFade, MillisecondsValue(v));
  // Title, artist, comment, end type and cue positions have been taken by now; the option governs
  // only the attributes below.
  if (!iOptions.Contains(fioImportTags)) return;
  static const std::pair<const char*, const char*> kAttributes[] = {
      {"IALB", "Album"},    {"IBPM", "BPM"},       {"ICOM", "Composer"},  {"IENG", "Engineer"},
      {"IGRE", "Genre"},    {"IPUB", "Publisher"}, {"ISRC", "ISRC"},      {"ITCH", "Technician"},
      {"ITRK", "Track"},    {"IYER", "Year"},      {"ICRD", nullptr},     {"BCPR", "Copyright"},
      {"BERG", "Energy"},   {"BKEY", "Key"},       {"BTPO", "Tempo"},     {"BTXR", "Texture"},
      {"ICOP", "Copy"},     {"ISFT", "Account"},   {"IURL", "URL"},       {"IPRD", "Album"}};
  for (const auto& [key, attribute] : kAttributes) {
    // The null entry in the table is "ICRD", whose attribute name depends on an option. "IALB" and
    // "IPRD" both map to Album, so a file with both gets two such attributes.
    const char* name = attribute ? attribute : (iOptions.Contains(fioVorbisDateAsYear) ? "Year" : "Date");
    AddAttribute(ioImport, name, value(key));
  }
}

// ---- the cue-point sidecar ----

std::string CueSidecarName(const std::string& iFilename) { return iFilename + ".pfmd"; }

// Returns true for any readable document with the root "MediaEntry", even one without positions,
// and ReadNativeTagsEx passes that on as cue markers found. Other documents and errors give false.
bool ParseCueSidecar(const std::string& iXML, TTagImport& ioImport) {
  try {
    TRef<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
    TRef<ISXMLNode> root = document ? document->GetDocumentElement() : TRef<ISXMLNode>();
    if (!root || root->GetNodeName() != "MediaEntry") return false;
    // Positions are gathered here and copied to ioImport only after the whole document was walked,
    // so a failure halfway leaves the caller's import as it was.
    TTagImport found;
    auto position = [](const TRef<ISXMLNode>& iNode) {
      return TTimeValue(StrToFloatAnySepDef(Trim(iNode->GetNodeText()), 0));
    };
    static const std::pair<const char*, TCuePositionType> kCuePoints[] = {
        {"cueIn", ptCueIn},  {"fullLevel", ptFadeIn}, {"ramp", ptRamp1},   {"outro", ptOutro},
        {"next", ptStartNext}, {"fadeOut", ptFadeOut}, {"cueOut", ptCueOut}};
    TRef<ISXMLNodeList> sections = root->GetChildNodes();
    for (int32_t s = 0; sections && s < sections->GetCount(); ++s) {
      TRef<ISXMLNode> section = sections->GetItem(s);
      if (!section) continue;
      const std::string sectionName = section->GetNodeName();
      TRef<ISXMLNodeList> children = section->GetChildNodes();
      if (sectionName == "cuePoints") {
        for (int32_t i = 0; children && i < children->GetCount(); ++i) {
          TRef<ISXMLNode> child = children->GetItem(i);
          if (!child) continue;
          const std::string name = child->GetNodeName();
          for (const auto& [element, type] : kCuePoints)
            if (name == element) found.CuePositions.emplace_back(type, position(child));
        }
      } else if (sectionName == "otherCuePoints") {
        // A "name" element applies to the siblings after it until the next name. After "HOOK", a
        // cueIn of 12.5 becomes the hook start; positions before any name, or after a different
        // one, are ignored.
        std::string remembered;
        for (int32_t i = 0; children && i < children->GetCount(); ++i) {
          TRef<ISXMLNode> child = children->GetItem(i);
          if (!child) continue;
          const std::string name = child->GetNodeName();
          if (name == "name") remembered = child->GetNodeText();
          if (remembered != "HOOK") continue;
          if (name == "cueIn")
            found.CuePositions.emplace_back(ptHookIn, position(child));
          else if (name == "fadeOut")
            found.CuePositions.emplace_back(ptHookFade, position(child));
          else if (name == "cueOut")
            found.CuePositions.emplace_back(ptHookOut, position(child));
        }
      }
    }
    for (auto& p : found.CuePositions) {
      // Text that is no number has already become 0 in position(); this does the same for infinity
      // and NaN, which may come out of the conversion as numbers.
      if (!std::isfinite(p.second)) p.second = 0;
      ioImport.CuePositions.push_back(p);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool ReadCueSidecar(const std::string& iFilename, TTagImport& ioImport) {
  // Only local files can have a sidecar, so nothing is looked up for a URL. For "song.mp3" the
  // name is "song.mp3.pfmd".
  if (GetURLKind(iFilename) != ukLocalFile) return false;
  const std::string sidecar = CueSidecarName(iFilename);
  // Through the guard, like the audio file: a share that stopped answering
  // costs the time-out, not the thread.
  int error = 0;
  std::unique_ptr<TGuardedFile> file = TGuardedFile::Open(sidecar, GuardedFileTimeout(), error);
  // A cue sidecar is a few hundred bytes: anything far larger is no sidecar.
  if (!file || file->Size() > (uint64_t(4) << 20)) return false;
  std::string text(size_t(file->Size()), '\0');
  size_t done = 0;
  // One read may deliver less than asked for, so reading goes on until the buffer is full. An
  // error, or a file that has become shorter since its size was taken, ends it with false and
  // nothing is parsed.
  while (done < text.size()) {
    const int64_t read = file->ReadAt(done, text.data() + done, text.size() - done, error);
    if (read <= 0) return false;
    done += size_t(read);
  }
  try {
    return ParseCueSidecar(text, ioImport);
  } catch (...) {
    return false;
  }
}

// ---- DigAS ----

namespace {

// Both readers put the number together byte by byte, so they work at any alignment and on any byte
// order. LE32 shifts unsigned values because the top byte could otherwise run into the sign bit.
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
int32_t LE32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

constexpr uint64_t kMusiFileHeaderSize = 36;
constexpr uint64_t kDigasHeaderSize = 90;
constexpr uint64_t kTrailerSize = 98;
constexpr uint64_t kMarkerSize = 76;

}  // namespace

// Follows the chain of file header, DigAS header, trailer and marker block. The flags in the
// result tell how far it got. A file that simply is not of this kind returns without an Error;
// damage sets Error and keeps the markers read up to there.
TDigasResult ReadDigasMarkers(const TReadAtFunction& iRead, uint64_t iSize) {
  TDigasResult result;
  auto read = [&](uint64_t iOffset, void* oBuffer, uint64_t iLength) {
    // Offsets come from the file and may be anything. The test subtracts instead of adding, so a
    // huge offset plus length cannot wrap around and pass. A short read counts as a failure too.
    if (iOffset > iSize || iLength > iSize - iOffset) return false;
    return iRead(iOffset, oBuffer, uint32_t(iLength)) == int64_t(iLength);
  };
  uint8_t musi[kMusiFileHeaderSize];
  if (!read(0, musi, sizeof musi)) return result;
  if (std::memcmp(musi, "MusiFile", 8) != 0) return result;
  result.MusiFileHeader = true;
  uint8_t digas[kDigasHeaderSize];
  if (!read(kMusiFileHeaderSize, digas, sizeof digas)) {
    result.Error = "The DigAS header is incomplete";
    return result;
  }
  // UTF-16LE identification up to a zero character.
  static const char kIdentification[] = "Digas Ver  1.00";
  std::string identification;
  // Looks at 16 characters at most, the first 32 bytes; the flags follow right behind them.
  // Characters beyond ASCII become "?", which does not occur in the expected text, so they cannot
  // match by accident.
  for (size_t i = 0; i + 1 < 32; i += 2) {
    const uint16_t c = LE16(digas + i);
    if (c == 0) break;
    identification.push_back(c < 0x80 ? char(c) : '?');
  }
  if (identification != kIdentification) return result;
  result.DigasHeader = true;
  if ((LE16(digas + 32) & 1) == 0) return result;
  result.MarkerData = true;
  const int32_t trailerOffset = LE32(digas + 34);
  // The offset is signed in the file and counts from its start. A negative one has to be caught
  // before the cast to uint64_t, which would turn it into a huge number and a misleading message.
  if (trailerOffset < 0) {
    result.Error = "Negative trailer offset";
    return result;
  }
  uint8_t trailer[kTrailerSize];
  if (!read(uint64_t(trailerOffset), trailer, sizeof trailer)) {
    result.Error = "The DigAS trailer lies beyond the end of the file";
    return result;
  }
  if (LE16(trailer) != 0) return result;
  result.Trailer = true;
  const int32_t blockOffset = LE32(trailer + 90);
  if (blockOffset < 0) {
    result.Error = "Negative marker block offset";
    return result;
  }
  uint64_t pos = uint64_t(blockOffset);
  uint8_t count1[2];
  if (!read(pos, count1, 2)) {
    result.Error = "The marker block lies beyond the end of the file";
    return result;
  }
  // Skipped: N1 words, two 520-byte blocks, 2 + 4 + 2 bytes.
  pos += 2 + 2 * uint64_t(LE16(count1)) + 520 + 520 + 2 + 4 + 2;
  // With the block at offset 1000 and N1 = 3, pos is now 1000 + 2 + 6 + 1040 + 8 = 2056. The
  // marker count is read there and the first marker starts at 2058.
  uint8_t count2[2];
  if (!read(pos, count2, 2)) {
    result.Error = "The marker count lies beyond the end of the file";
    return result;
  }
  pos += 2;
  const uint16_t markers = LE16(count2);
  // The count comes from the file and is not checked beforehand; a count that is too large ends at
  // the first marker that no longer fits.
  for (uint16_t i = 0; i < markers; ++i) {
    uint8_t marker[kMarkerSize];
    if (!read(pos, marker, sizeof marker)) {
      result.Error = "The file ends inside the markers";
      return result;
    }
    pos += kMarkerSize;
    TDigasMarker m;
    // Of the 76 bytes only two fields are used: the position in frames at the start and the type
    // at byte 6.
    m.Frames = LE32(marker);
    m.Type = LE16(marker + 6);
    if (m.Frames < 0) {
      result.Error = "Negative marker position";
      return result;
    }
    result.Markers.push_back(m);
  }
  return result;
}

TTimeValue DigasFramesToSeconds(int64_t iFrames, int64_t iFrameBytes, int64_t iBitrateKbps) {
  // A rate of 0 would divide by zero and give an infinite position. As an example, 1000 frames of
  // 576 bytes at 192 kbit/s are 576000 bytes at 24 bytes per millisecond, that is 24 seconds.
  if (iBitrateKbps <= 0) throw EConvertError("The MPEG stream has no bit rate");
  // frames x frame length / (kbit/s / 8) / 1000, in 64 bits and floating point.
  return TTimeValue(iFrames) * TTimeValue(iFrameBytes) / (TTimeValue(iBitrateKbps) / 8.0) / 1000.0;
}

void MapDigasMarkers(const std::vector<TDigasMarker>& iMarkers, int64_t iFrameBytes, int64_t iBitrateKbps,
                     TFileImportOptions iOptions, TTagImport& ioImport) {
  // Marker types other than 1 to 4 are skipped before any conversion, so a file with only such
  // markers does not fail for a missing bit rate.
  for (const TDigasMarker& m : iMarkers) {
    TCuePositionType type;
    switch (m.Type) {
      case 1:
        type = ptRamp1;
        break;
      case 2:
        type = ptRamp2;
        break;
      case 3:
        type = ptRamp3;
        break;
      case 4:
        type = iOptions.Contains(fioMP2OutroAsFadeOut) ? ptFadeOut : ptOutro;
        break;
      default:
        continue;
    }
    ioImport.CuePositions.emplace_back(type, DigasFramesToSeconds(m.Frames, iFrameBytes, iBitrateKbps));
  }
}

// ---- applying ----

void ApplyTagImport(const TRef<IPlaylistItem>& iItem, const TTagImport& iImport) {
  if (!iItem) return;
  // The scope spans all the setters below, so the whole import counts as one update of the item.
  // An optional without a value leaves the item's own value untouched, whereas an empty text that
  // was set overwrites it.
  TUpdateScope update(*iItem);
  if (iImport.Title) iItem->SetTitle(*iImport.Title);
  if (iImport.Artist) iItem->SetArtist(*iImport.Artist);
  if (iImport.Comment) iItem->SetComment(*iImport.Comment);
  if (iImport.EndType) iItem->SetEndType(*iImport.EndType);
  if (!iImport.AddedAttributes.empty() || !iImport.SetAttributes.empty()) {
    if (TRef<IStrings> attributes = iItem->GetAttributes()) {
      // Add appends a "name=value" line, which allows several entries of one name, while SetValue
      // goes by the name. The set values come second so that they have the last word.
      for (const auto& [name, value] : iImport.AddedAttributes) attributes->Add(name + "=" + value);
      for (const auto& [name, value] : iImport.SetAttributes) attributes->SetValue(name, value);
    }
  }
  if (iImport.Amplification) iItem->SetAmplification(*iImport.Amplification);
  // Applied in list order, so the last position of a type stays; this is what lets a sidecar
  // override the tags.
  for (const auto& [type, position] : iImport.CuePositions) iItem->SetCuePosition(type, position);
  if (!iImport.IconFilename.empty()) {
    // The picture's bytes are stored before its name is set, so the name does not appear on the
    // item ahead of its data.
    if (TRef<IInlineData> icon = iItem->GetIconData()) icon->SetBytes(iImport.IconBytes);
    iItem->SetIconFilename(iImport.IconFilename);
  }
}

}  // namespace tessaron
