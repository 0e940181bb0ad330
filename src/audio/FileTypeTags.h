// What a file's tags say about its item, as plain data: the tag families
// (Vorbis comments, MP4, WMA, RIFF INFO with "bext" and "DISP"), ReplayGain,
// the ".pfmd" cue-point sidecar and the DigAS marker trailer are read into a
// TTagImport without touching the item, and ApplyTagImport then sets the
// item in one update.  So a handler never calls the item while it holds its
// own lock, and the readers can be driven directly by tests and fuzz
// targets.
//
// Text rule for every tag value: valid UTF-8 is taken as it is, anything
// else as Windows-1252 (the 8-bit code page older files were written in).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/CommonEnums.h"
#include "interfaces/Interface.h"
#include "interfaces/Types.h"

namespace tessaron {

class IPlaylistItem;

using TTagPairs = std::vector<std::pair<std::string, std::string>>;

struct TTagImport {
  std::optional<std::string> Title;
  std::optional<std::string> Artist;
  std::optional<std::string> Comment;
  std::optional<std::string> EndType;
  // Lines "name=value" added to the item's attributes, in order.
  TTagPairs AddedAttributes;
  // Attributes set (replacing one of the same name), after the added ones.
  TTagPairs SetAttributes;
  // Cue positions in seconds, in order (a later one of a type wins).
  std::vector<std::pair<TCuePositionType, TTimeValue>> CuePositions;
  std::optional<float> Amplification;
  // A cover picture: the icon's file name and bytes.
  std::string IconFilename;
  std::string IconBytes;

  bool HasCue(TCuePositionType iType) const;
  TTimeValue Cue(TCuePositionType iType) const;  // the last one set, else 0
  // The value of the last added attribute of that name ("" when none).
  std::string Attribute(const std::string& iName) const;
  size_t AttributeCount(const std::string& iName) const;
};

// Valid UTF-8 as it is, else the bytes as Windows-1252.
std::string TagText(std::string_view iBytes);

// With fioStripWhitespace all leading and trailing white space goes;
// otherwise the text is returned unchanged.
std::string TrimTagValue(const std::string& iText, TFileImportOptions iOptions);

// A block of zero-terminated "key=value" strings ended by an empty one (as
// the audio library hands tags over; nullptr gives none).  A string without
// "=" is a key with an empty value.  Every key and value goes through TagText.
TTagPairs SplitTagSeries(const char* iSeries);
// The value of the first pair whose key equals iKey without regard to case.
std::string TagValue(const TTagPairs& iTags, const std::string& iKey);

// "+6.5 dB", "-3,2", "1.5dB": the number; false when there is none.
bool ParseGainValue(const std::string& iText, double& oValue);
// Sets the amplification from the track or album gain in iTags; a peak of
// 0 or below sets no clipping limit.
void ApplyReplayGain(const TTagPairs& iTags, TFileImportOptions iOptions, TTagImport& ioImport);

// The tag families of the general handler.
void MapVorbisComments(const TTagPairs& iTags, TFileImportOptions iOptions, TTagImport& ioImport);
void MapMP4Tags(const TTagPairs& iTags, TFileImportOptions iOptions, TTagImport& ioImport);
void MapWMATags(const TTagPairs& iTags, TTagImport& ioImport);
// Broadcast wave and RIFF INFO: iBext the raw "bext" chunk (empty: none),
// iDisp the "DISP" text, iInfo the INFO items; iDuration the item's length
// in seconds (IMED counts back from it; 0 or less: unknown, IMED skipped).
void MapRiffTags(const std::string& iBext, const std::string& iDisp, const TTagPairs& iInfo, TTimeValue iDuration,
                 TFileImportOptions iOptions, TTagImport& ioImport);

// The ".pfmd" sidecar of a file: the file name with ".pfmd" appended.
std::string CueSidecarName(const std::string& iFilename);
// Reads the positions of a sidecar's XML text; false when it is not one
// (no "MediaEntry" root, not XML, unreadable).
bool ParseCueSidecar(const std::string& iXML, TTagImport& ioImport);
// The sidecar of iFilename, when there is one and it reads.
bool ReadCueSidecar(const std::string& iFilename, TTagImport& ioImport);

// The DigAS header and marker trailer of an MPEG Layer II file.  iRead reads
// up to iLength bytes at a file offset into the buffer and answers how many
// it read.  Every offset and count is checked against iSize; a short read
// ends the reading, and only complete marker records count.
struct TDigasMarker {
  int32_t Frames = 0;
  uint16_t Type = 0;
};
struct TDigasResult {
  bool MusiFileHeader = false;
  bool DigasHeader = false;
  bool MarkerData = false;
  bool Trailer = false;
  std::vector<TDigasMarker> Markers;
  // Why the reading ended early; empty when it read to its end.
  std::string Error;
};
using TReadAtFunction = std::function<int64_t(uint64_t iOffset, void* oBuffer, uint32_t iLength)>;
TDigasResult ReadDigasMarkers(const TReadAtFunction& iRead, uint64_t iSize);
// Frames of iFrameBytes bytes at iBitrateKbps as seconds (64-bit product);
// raises EConvertError for a bit rate of 0.
TTimeValue DigasFramesToSeconds(int64_t iFrames, int64_t iFrameBytes, int64_t iBitrateKbps);
// The cue positions of the markers: 1-3 ramps, 4 the outro (or fade-out
// with fioMP2OutroAsFadeOut); other types change nothing.
void MapDigasMarkers(const std::vector<TDigasMarker>& iMarkers, int64_t iFrameBytes, int64_t iBitrateKbps,
                     TFileImportOptions iOptions, TTagImport& ioImport);

// Sets everything iImport holds on the item inside one update of it.
void ApplyTagImport(const TRef<IPlaylistItem>& iItem, const TTagImport& iImport);

}  // namespace tessaron
