// Arbitrary bytes as tags: the tag maps of every family, ReplayGain and the
// cue sidecar on a tag series, and the same bytes as an MPEG file whose ID3
// tags, own item tag and tag data are read.  Nothing may crash or hang.
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include <cstdint>
#include <string>

#include "audio/FileTypeTags.h"
#include "audio/ID3Tags.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the import options.
  const unsigned mask = unsigned(data[0]) | unsigned(data[1]) << 8;
  TFileImportOptions options;
  for (int bit = 0; bit <= int(fioFilenameAsExternalID); ++bit)
    if (mask & (1u << bit)) options.Include(TFileImportOption(bit));
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  // Lines become a series of zero-terminated strings.
  std::string series = bytes;
  for (char& c : series)
    if (c == '\n') c = '\0';
  series.push_back('\0');
  series.push_back('\0');
  const TTagPairs tags = SplitTagSeries(series.c_str());
  TTagImport import;
  MapVorbisComments(tags, options, import);
  MapMP4Tags(tags, options, import);
  MapWMATags(tags, import);
  MapRiffTags(bytes.substr(0, 600), bytes.substr(0, 40), tags, 180, options, import);
  ParseCueSidecar(bytes, import);
  for (const auto& [key, value] : tags) {
    TLegacyCueTag cue;
    ParseLegacyCueTag(value, cue);
    double gain;
    ParseGainValue(value, gain);
  }
  // The bytes as an MPEG file with ID3 tags, Latin-1 text by the text rule
  // as the program reads it.
  UseID3TextRule();
  TagLib::ByteVector vector(bytes.data(), static_cast<unsigned int>(bytes.size()));
  TagLib::ByteVectorStream stream(vector);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true);
  if (file.isValid()) {
    TTagImport id3;
    ReadID3Import(file, options, true, id3);
    ReadID3TagData(file, "COMM,");
    ReadID3TagData(file, "TXXX,Tessaron");
    ReadID3TagData(file, "APIC");
    ReadMPEGStreamInfo(file);
    for (const std::string& value : ReadOwnTagValues(file)) {
      try {
        FilterOwnTagXML(value);
      } catch (...) {
      }
    }
  }
  return 0;
}
