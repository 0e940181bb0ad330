// Encoding audio into files: the settings (format, bit rate, stereo mode,
// extra options of the encoder program) that the objects which encode keep
// in their configuration, and the encoder that converts a piece of file
// data completely.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/ConfigObjects.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/FileData.h"
#include "interfaces/Lists.h"

namespace tessaron {

TESSARON_ENUM(TEncoderFileFormat, "eff", effMP3, effOggVorbis, effWAV16, effWAV32, effWMA, effOpus);
TESSARON_ENUM(TEncoderStereoMode, "esm", esmMono, esmStereo, esmLRStereo, esmMSStereo, esmDualMono);
TESSARON_ENUM(TEncoderWMAOption, "ewo", ewoWMAPro, ewoVariableBitrate);
using TEncoderWMAOptions = TSet<TEncoderWMAOption>;

class IFileEncoderSettings : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F2F36A64-1692-4AC5-BF8E-122F901C75A6}");
  // The format's file extension, without the dot.
  virtual std::string GetExtension() = 0;
  // One line for the user ("MP3, 128 kbps, joint stereo").
  virtual std::string GetSummary() = 0;
  // Switches to 16-bit WAV.
  virtual void PreferLinear() = 0;
};

class IFileEncoder : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D26E3F91-F576-4B29-9AC4-D9B87A8DA4DC}");
  // Converts iData completely into ioFilename (which gains the format's
  // extension when it has none); iProgressIndicator may be nil.  A
  // cancelled or failed conversion leaves no file under that name.
  virtual void EncodeFileData(const TRef<IFileEncoderSettings>& iSettings, const TRef<IFileData>& iData,
                              std::string& ioFilename, const TRef<IProgressIndicator>& iProgressIndicator) = 0;
};

}  // namespace tessaron
