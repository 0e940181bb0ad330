// The file encoder: audio of the audio library into MP3 ("lame"), Ogg
// Vorbis ("oggenc"), Opus ("opusenc") or WAV (16-bit, or the channel's
// float samples, written by the library itself), and its settings object.
//
// The encoder programs are started from an argument vector, never through
// a shell: a file name or an option text is one argument whatever it
// holds.  The programs are looked up in PATH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ConfigObject.h"
#include "audiolib/AudioLib.h"
#include "framework/UpdateObject.h"
#include "interfaces/Factory.h"
#include "interfaces/FileEncoder.h"

namespace tessaron {

class IBassFileEncoderSettings : public virtual IFileEncoderSettings {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F064CF5D-6F24-4112-BFC9-4CE7ECEEEDCB}");
  // The configuration values with "Enabled" written empty, for embedding
  // the settings in another object's configuration.
  virtual TRef<IConfigValues> GetEmbeddedConfig() = 0;
  virtual TEncoderFileFormat GetAudioFormat() = 0;
  virtual void SetAudioFormat(TEncoderFileFormat iValue) = 0;
  virtual int32_t GetBitrate() = 0;
  virtual void SetBitrate(int32_t iValue) = 0;
  virtual TEncoderStereoMode GetMode() = 0;
  virtual void SetMode(TEncoderStereoMode iValue) = 0;
  virtual std::string GetEncoderOptions() = 0;
  virtual void SetEncoderOptions(const std::string& iValue) = 0;
  virtual TEncoderWMAOptions GetWMAOptions() = 0;
  virtual void SetWMAOptions(TEncoderWMAOptions iValue) = 0;
};

class IBassFileEncoder : public virtual IFileEncoder {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F4754E7D-48CE-4ACA-A1C2-D6C0456FCBCD}");
  // Attaches an encoder to iStream for ioFilename (which gains the format's
  // extension when it has none); the caller then pulls the channel.
  // iLimitMinutes: the file ends after that many minutes (0: no limit).
  // Returns the library's encoder handle.
  virtual alib::Handle SetupEncoder(const TRef<IFileEncoderSettings>& iSettings, alib::Handle iStream,
                                    std::string& ioFilename, double iLimitMinutes) = 0;
};

class TBassFileEncoderSettings : public TConfigObject, public virtual IBassFileEncoderSettings {
  TESSARON_XML_NODE_NAME("EncoderSettings");

 public:
  TESSARON_CLASS_ATTRIBUTES(TBassFileEncoderSettings, .ID = "BassFileEncoderSettings",
                            .Description = "Encoder settings");
  explicit TBassFileEncoderSettings(const TRef<IInstanceData>& iInstance) : TConfigObject(iInstance) {}

  // IFileEncoderSettings
  std::string GetExtension() override;
  std::string GetSummary() override;
  void PreferLinear() override { SetAudioFormat(effWAV16); }

  // IBassFileEncoderSettings
  TRef<IConfigValues> GetEmbeddedConfig() override;
  TEncoderFileFormat GetAudioFormat() override;
  void SetAudioFormat(TEncoderFileFormat iValue) override;
  int32_t GetBitrate() override;
  void SetBitrate(int32_t iValue) override;
  TEncoderStereoMode GetMode() override;
  void SetMode(TEncoderStereoMode iValue) override;
  std::string GetEncoderOptions() override;
  void SetEncoderOptions(const std::string& iValue) override;
  TEncoderWMAOptions GetWMAOptions() override;
  void SetWMAOptions(TEncoderWMAOptions iValue) override;

  // The "Format" value of a format and back (anything else is MP3).
  static std::string FormatKey(TEncoderFileFormat iFormat);
  static TEncoderFileFormat FormatFromKey(const std::string& iKey);
  static std::string FormatExtension(TEncoderFileFormat iFormat);

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;

 private:
  TEncoderFileFormat fAudioFormat = effMP3;
  int32_t fBitrate = 128;
  TEncoderStereoMode fMode = esmStereo;
  std::string fEncoderOptions;
  TEncoderWMAOptions fWMAOptions;
};

// What SetupEncoder starts for a format: the program's argument vector (empty
// for WAV, written by the library) and the library's encoder flags.
struct TEncoderCommand {
  std::vector<std::string> Args;
  uint32_t Flags = 0;
  // The command line as the user sees it (messages).
  std::string Text() const;
};

// The command for iFormat etc. on a channel of iRate Hz and iChans
// channels writing iFilename.  Raises "Unhandled format" and "Invalid
// channel count %d for LAME".
TEncoderCommand BuildEncoderCommand(TEncoderFileFormat iFormat, int32_t iBitrate, TEncoderStereoMode iMode,
                                    const std::string& iOptions, uint32_t iRate, uint32_t iChans,
                                    const std::string& iFilename);

class TBassFileEncoder : public TUpdateObject, public virtual IBassFileEncoder {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassFileEncoder, .ID = "BassFileEncoder", .Description = "File encoder");
  using TUpdateObject::TUpdateObject;

  void EncodeFileData(const TRef<IFileEncoderSettings>& iSettings, const TRef<IFileData>& iData,
                      std::string& ioFilename, const TRef<IProgressIndicator>& iProgressIndicator) override;
  alib::Handle SetupEncoder(const TRef<IFileEncoderSettings>& iSettings, alib::Handle iStream,
                            std::string& ioFilename, double iLimitMinutes) override;
};

// Register the encoder and its settings with the factory as the classes of
// IFileEncoder and IFileEncoderSettings (called by the audio module).
void RegisterBassFileEncoder(const TRef<IFactory>& iFactory);
void RegisterBassFileEncoderSettings(const TRef<IFactory>& iFactory);

}  // namespace tessaron
