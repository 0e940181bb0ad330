// The ID3 tags of MPEG audio files through TagLib: what the MP3 and MP2
// handlers read into a TTagImport, the program's own item tag (a TXXX frame
// "Tessaron" holding the item's XML) and the older one-line cue comment
// ("Tessaron cue=...,ramp=...,outro=...,fadeout=...,endtype=...").
//
// TagLib stays in this header's users' .cpp files only through the forward
// declaration below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/FileTypeTags.h"

namespace TagLib {
class FileStream;
class IOStream;
namespace MPEG {
class File;
}
}  // namespace TagLib

namespace tessaron {

// The description of the own tag's frame as written; reading compares it
// without regard to case.
inline constexpr const char* kOwnTagDescription = "Tessaron";

// An MPEG file's tags through TagLib.  Reading opens the file for reading
// only (a file that is on air is never opened for writing); a path that is
// not a regular file (a FIFO, a device) is refused at once instead of
// waiting for a writer.  Latin-1 text of ID3v1 and ID3v2 frames follows the
// program's text rule (UTF-8 when valid, else Windows-1252).
class TMPEGTagFile {
 public:
  // Raises EInOutError when the path is no local regular file or cannot be
  // opened (iWrite: for reading and writing), or when its file system does
  // not answer a read within the audio library's file time-out (a read only
  // file is read on a thread nobody waits for beyond that).
  TMPEGTagFile(const std::string& iFilename, bool iReadProperties, bool iWrite = false);
  ~TMPEGTagFile();
  TMPEGTagFile(const TMPEGTagFile&) = delete;
  TMPEGTagFile& operator=(const TMPEGTagFile&) = delete;
  TagLib::MPEG::File& File() { return *fFile; }

 private:
  std::unique_ptr<TagLib::IOStream> fStream;
  std::unique_ptr<TagLib::MPEG::File> fFile;
};

// Makes TagLib decode Latin-1 ID3 text by the program's text rule; done once
// for the process (the MPEG file above does it itself).
void UseID3TextRule();

// The values of every own-tag frame of the file, in frame order.
std::vector<std::string> ReadOwnTagValues(TagLib::MPEG::File& iFile);

// The older cue comment: true when iText is one; positions in seconds.
struct TLegacyCueTag {
  TTimeValue CueIn = 0;
  TTimeValue Ramp = 0;
  TTimeValue Outro = 0;
  TTimeValue FadeOut = 0;
  std::string EndType;
};
bool ParseLegacyCueTag(const std::string& iText, TLegacyCueTag& oTag);

// ID3v1 then ID3v2 as the MP3 handler imports them (iCueable: the item takes
// cue positions).
void ReadID3Import(TagLib::MPEG::File& iFile, TFileImportOptions iOptions, bool iCueable, TTagImport& ioImport);

// The value of a tag for GetTagData: "ID" or "ID,description".
std::string ReadID3TagData(TagLib::MPEG::File& iFile, const std::string& iTag);

// The MPEG stream's frame length in bytes and bit rate in kbit/s (0 when the
// file has no MPEG stream TagLib can read).
struct TMPEGStreamInfo {
  int64_t FrameBytes = 0;
  int64_t BitrateKbps = 0;
  int64_t LengthMs = 0;
};
TMPEGStreamInfo ReadMPEGStreamInfo(TagLib::MPEG::File& iFile);

// The item XML stored in the own tag, made safe to load into a file item:
// a leading XML declaration cut, the fields the writer leaves out (file name,
// database identity) and every action list or command dropped, so a file
// cannot carry commands into the playout.  Raises EXMLDocError for text
// that is not XML.
std::string FilterOwnTagXML(const std::string& iValue);

// Writes the own tag: removes every own-tag frame, sets the title and the
// lead performer, adds one frame with iXML and saves the file.  Other frames
// stay.  Raises EInOutError when the file cannot be written.
void WriteOwnTag(TagLib::MPEG::File& iFile, const std::string& iTitle, const std::string& iArtist,
                 const std::string& iXML);

}  // namespace tessaron
