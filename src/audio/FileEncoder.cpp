/*
 * Turns settings into an encoder attached to a channel, and drives whole-file conversions with it.
 * SetupEncoder copies the settings, completes the file name, has BuildEncoderCommand choose
 * arguments and flags, and starts either a program or the library's own writer. EncodeFileData
 * opens a float decoding channel on the file data, calls SetupEncoder with a partial name and
 * pulls the channel to its end, which is what feeds the encoder. The encoder must be stopped
 * before the result is measured and before the channel is freed.
 */
#include "audio/FileEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/FileDataStream.h"
#include "audio/BassHelpers.h"
#include "audiolib/BassUtils.h"
#include "audiolib/CommandLine.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// The wording follows BuildEncoderCommand: esmStereo becomes "-m j" for LAME, hence joint stereo
// for MP3 and plain stereo elsewhere.
std::string ModeText(TEncoderStereoMode iMode, TEncoderFileFormat iFormat) {
  switch (iMode) {
    case esmMono: return "mono";
    case esmStereo: return iFormat == effMP3 ? "joint stereo" : "stereo";
    case esmLRStereo: return "LR stereo";
    case esmMSStereo: return "MS stereo";
    case esmDualMono: return "dual mono";
  }
  return {};
}

bool HasExtension(const std::string& iFilename) {
  return std::filesystem::path(iFilename).filename().has_extension();
}

std::string WithExtension(const std::string& iFilename, const std::string& iExtension) {
  // An extension already there is kept, even one of another format: song.v2 stays as it is, while
  // song becomes song.mp3 for MP3.
  if (HasExtension(iFilename) || iExtension.empty()) return iFilename;
  return iFilename + "." + iExtension;
}

// The sample rate in kilohertz as the encoder programs take it: "44.1", "48".
std::string KilohertzText(uint32_t iRate) {
  char text[32];
  // %g drops trailing zeros, so 48000 gives 48 and 22050 gives 22.05.
  std::snprintf(text, sizeof text, "%g", double(iRate) / 1000.0);
  std::string result = text;
  // The C locale may set a comma as the decimal sign; the programs need a point.
  if (size_t comma = result.find(','); comma != std::string::npos) result[comma] = '.';
  return result;
}

void AppendOptions(std::vector<std::string>& ioArgs, const std::string& iOptions) {
  for (std::string& word : alib::detail::SplitCommandLine(iOptions)) ioArgs.push_back(std::move(word));
}

}  // namespace

// ---- TBassFileEncoderSettings ----

std::string TBassFileEncoderSettings::FormatKey(TEncoderFileFormat iFormat) {
  switch (iFormat) {
    case effMP3: return "mp3";
    case effOggVorbis: return "ogg";
    case effWAV16: return "wav16";
    case effWAV32: return "wav32";
    case effWMA: return "wma";
    case effOpus: return "opus";
  }
  return "mp3";
}

TEncoderFileFormat TBassFileEncoderSettings::FormatFromKey(const std::string& iKey) {
  // Searching through FormatKey keeps both directions in step; a format added to the enum must
  // join this list too, or its key loads as MP3.
  for (TEncoderFileFormat f : {effMP3, effOggVorbis, effWAV16, effWAV32, effWMA, effOpus})
    if (FormatKey(f) == iKey) return f;
  return effMP3;
}

std::string TBassFileEncoderSettings::FormatExtension(TEncoderFileFormat iFormat) {
  switch (iFormat) {
    case effMP3: return "mp3";
    case effOggVorbis: return "ogg";
    case effWAV16:
    case effWAV32: return "wav";
    case effWMA: return "wma";
    case effOpus: return "opus";
  }
  return "mp3";
}

std::string TBassFileEncoderSettings::GetExtension() {
  TReadScope read(*this);
  return FormatExtension(fAudioFormat);
}

std::string TBassFileEncoderSettings::GetSummary() {
  TReadScope read(*this);
  const std::string bitrate = std::to_string(fBitrate);
  const std::string mode = Translate(ModeText(fMode, fAudioFormat));
  switch (fAudioFormat) {
    case effMP3: return FormatMessageText(Translate("MP3, %d kbps, %s"), {bitrate, mode});
    case effOggVorbis: return FormatMessageText(Translate("Ogg Vorbis, %d kbps, %s"), {bitrate, mode});
    case effOpus: return FormatMessageText(Translate("Opus, %d kbps, %s"), {bitrate, mode});
    case effWAV16: return Translate("WAV (linear PCM, 16 bit)");
    case effWAV32: return Translate("WAV (linear PCM, 32 bit)");
    case effWMA: return {};
  }
  return {};
}

TRef<IConfigValues> TBassFileEncoderSettings::SaveToConfigValues() {
  TRef<IConfigValues> values = TConfigObject::SaveToConfigValues();
  values->WriteString("Format", FormatKey(fAudioFormat));
  values->WriteInteger("Bitrate", fBitrate);
  if (fMode == esmMono) values->WriteString("Mode", "mono");
  if (fMode == esmStereo) values->WriteString("Mode", "stereo");
  values->WriteString("EncoderOptions", fEncoderOptions);
  return values;
}

void TBassFileEncoderSettings::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TConfigObject::LoadFromConfigValues(iValues);
  // An empty or unknown key gives MP3 through FormatFromKey, whereas a missing bitrate or mode
  // keeps the current one.
  fAudioFormat = FormatFromKey(iValues->ReadString("Format", ""));
  fBitrate = iValues->ReadInteger("Bitrate", fBitrate);
  const std::string mode = iValues->ReadString("Mode", "");
  if (mode == "mono") fMode = esmMono;
  if (mode == "stereo") fMode = esmStereo;
  fEncoderOptions = iValues->ReadString("EncoderOptions", "");
  fChanged |= CONFIG_CHANGE_VALUES;
}

TRef<IConfigValues> TBassFileEncoderSettings::GetEmbeddedConfig() {
  TRef<IConfigValues> values = GetConfig();
  values->WriteString("Enabled", "");
  return values;
}

TEncoderFileFormat TBassFileEncoderSettings::GetAudioFormat() {
  TReadScope read(*this);
  return fAudioFormat;
}

void TBassFileEncoderSettings::SetAudioFormat(TEncoderFileFormat iValue) {
  // The setters share this order: open the update, compare, then report a change if the value
  // differs, so writing the same value again does not reach ConfigValuesChanged.
  TUpdateScope update(*this);
  if (fAudioFormat == iValue) return;
  fAudioFormat = iValue;
  ConfigValuesChanged();
}

int32_t TBassFileEncoderSettings::GetBitrate() {
  TReadScope read(*this);
  return fBitrate;
}

void TBassFileEncoderSettings::SetBitrate(int32_t iValue) {
  TUpdateScope update(*this);
  if (fBitrate == iValue) return;
  fBitrate = iValue;
  ConfigValuesChanged();
}

TEncoderStereoMode TBassFileEncoderSettings::GetMode() {
  TReadScope read(*this);
  return fMode;
}

void TBassFileEncoderSettings::SetMode(TEncoderStereoMode iValue) {
  TUpdateScope update(*this);
  if (fMode == iValue) return;
  fMode = iValue;
  ConfigValuesChanged();
}

std::string TBassFileEncoderSettings::GetEncoderOptions() {
  TReadScope read(*this);
  return fEncoderOptions;
}

void TBassFileEncoderSettings::SetEncoderOptions(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fEncoderOptions == iValue) return;
  fEncoderOptions = iValue;
  ConfigValuesChanged();
}

TEncoderWMAOptions TBassFileEncoderSettings::GetWMAOptions() {
  TReadScope read(*this);
  return fWMAOptions;
}

void TBassFileEncoderSettings::SetWMAOptions(TEncoderWMAOptions iValue) {
  TUpdateScope update(*this);
  if (fWMAOptions == iValue) return;
  fWMAOptions = iValue;
  ConfigValuesChanged();
}

// ---- commands ----

std::string TEncoderCommand::Text() const {
  std::string text;
  for (const std::string& arg : Args) {
    if (!text.empty()) text += ' ';
    // Without quotes an empty argument would vanish from the message, and one with blanks would
    // look like several: my song.mp3 is shown as "my song.mp3".
    const bool quote = arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
    text += quote ? "\"" + arg + "\"" : arg;
  }
  return text;
}

// The programs get headerless 16-bit samples on standard input, so what a header would say about
// them has to come from arguments that agree with the flags. User options go in after the built-in
// switches and before the input and output names. Empty Args tell SetupEncoder that the library
// writes the file itself.
TEncoderCommand BuildEncoderCommand(TEncoderFileFormat iFormat, int32_t iBitrate, TEncoderStereoMode iMode,
                                    const std::string& iOptions, uint32_t iRate, uint32_t iChans,
                                    const std::string& iFilename) {
  TEncoderCommand command;
  const std::string bitrate = std::to_string(iBitrate);
  switch (iFormat) {
    case effMP3: {
      std::vector<std::string> mode;
      // One channel is encoded as mono whatever iMode asks for.
      if (iChans == 1) {
        mode = {"m"};
      } else if (iChans == 2) {
        switch (iMode) {
          // The input stays stereo and -a has LAME mix it down, giving "lame -m s -a".
          case esmMono: mode = {"s", "-a"}; break;
          case esmStereo: mode = {"j"}; break;
          case esmLRStereo: mode = {"s"}; break;
          case esmMSStereo: mode = {"f"}; break;
          case esmDualMono: mode = {"d"}; break;
        }
      } else {
        throw Exception(FormatMessageText("Invalid channel count %d for LAME", {std::to_string(iChans)}));
      }
      command.Args = {"lame", "-m"};
      command.Args.insert(command.Args.end(), mode.begin(), mode.end());
      for (const char* a : {"-r", "--bitwidth", "16", "-s"}) command.Args.push_back(a);
      // LAME takes the rate in kilohertz, oggenc and opusenc below in hertz: 44100 is passed as
      // 44.1 here.
      command.Args.push_back(KilohertzText(iRate));
      command.Args.push_back("-b");
      command.Args.push_back(bitrate);
      AppendOptions(command.Args, iOptions);
      command.Args.push_back("-");
      command.Args.push_back(iFilename);
      command.Flags = alib::ENCODE_NOHEAD | alib::ENCODE_FP_16BIT;
      break;
    }
    case effOggVorbis:
      command.Args = {"oggenc"};
      if (iMode == esmMono) command.Args.push_back("--downmix");
      command.Args.insert(command.Args.end(), {"-r", "-C", std::to_string(iChans), "-R", std::to_string(iRate), "-b",
                                               bitrate});
      AppendOptions(command.Args, iOptions);
      // oggenc names its output with -o, while the other two take it as the last argument.
      command.Args.insert(command.Args.end(), {"-o", iFilename, "-"});
      command.Flags = alib::ENCODE_NOHEAD | alib::ENCODE_FP_16BIT;
      break;
    case effOpus:
      command.Args = {"opusenc", "--raw",      "--raw-bits", "16", "--raw-rate", std::to_string(iRate), "--raw-chan",
                      std::to_string(iChans), "--bitrate", bitrate};
      if (iMode == esmMono) command.Args.push_back("--downmix-mono");
      AppendOptions(command.Args, iOptions);
      command.Args.insert(command.Args.end(), {"-", iFilename});
      command.Flags = alib::ENCODE_NOHEAD | alib::ENCODE_FP_16BIT;
      break;
    case effWAV16:
      command.Flags = alib::ENCODE_PCM | alib::ENCODE_FP_16BIT;
      break;
    case effWAV32:
      // Without a conversion flag the samples keep the channel's own format, so a float channel
      // gives 32-bit float.
      command.Flags = alib::ENCODE_PCM;
      break;
    // WMA ends up here, as does a value outside the enum.
    default:
      throw Exception("Unhandled format");
  }
  return command;
}

// ---- TBassFileEncoder ----

alib::Handle TBassFileEncoder::SetupEncoder(const TRef<IFileEncoderSettings>& iSettings, alib::Handle iStream,
                                            std::string& ioFilename, double iLimitMinutes) {
  TRef<IBassFileEncoderSettings> settings = Supports<IBassFileEncoderSettings>(iSettings);
  if (!settings) throw Exception("Invalid encoder settings class");
  TEncoderFileFormat format;
  int32_t bitrate;
  TEncoderStereoMode mode;
  std::string options;
  {
    TReadScope read(*settings);
    format = settings->GetAudioFormat();
    bitrate = settings->GetBitrate();
    mode = settings->GetMode();
    options = settings->GetEncoderOptions();
  }
  // Done before the command is built, since the name becomes an argument; the caller gets the
  // completed name back even when starting fails later.
  ioFilename = WithExtension(ioFilename, TBassFileEncoderSettings::FormatExtension(format));
  alib::TChannelInfo info;
  if (!alib::ChannelGetInfo(iStream, &info))
    throw Exception(FormatMessageText("Error determining stream samplerate for %s", {ioFilename}));
  const TEncoderCommand command = BuildEncoderCommand(format, bitrate, mode, options, info.Freq, info.Chans, ioFilename);
  uint64_t limit = 0;
  if (iLimitMinutes > 0) {
    // Counted in bytes of the channel's data. A ten-minute limit on 44100 Hz float stereo is 600 *
    // 44100 * 8 = 211680000 bytes; 16-bit samples take half the room, so it becomes 105840000. The
    // halving counts on a float channel.
    limit = alib::ChannelSeconds2Bytes(iStream, iLimitMinutes * 60);
    if ((command.Flags & alib::ENCODE_FP_MASK) == alib::ENCODE_FP_16BIT) limit /= 2;
    // The library takes the limit as 32 bits; a larger one would wrap to a shorter file, so it is
    // refused.
    if (limit > std::numeric_limits<uint32_t>::max()) throw ERangeError("Encoding limit out of range");
  }
  const uint32_t flags = command.Flags | alib::UNICODE | alib::ENCODE_AUTOFREE;
  const alib::Handle encoder = command.Args.empty()
                                   ? alib::EncodeStart(iStream, ioFilename, flags, uint32_t(limit))
                                   : alib::EncodeStartArgs(iStream, command.Args, flags, uint32_t(limit));
  if (encoder) return encoder;
  // Fetched before anything else calls the library, since the next call may replace the code.
  const int code = alib::ErrorGetCode();
  // For these programs a file-open error is taken to mean that the executable was not found, so
  // the message names it; with MP3 the remote controller, if there is one, is told too.
  if (code == alib::ERROR_FILEOPEN && (format == effMP3 || format == effOggVorbis) && !command.Args.empty()) {
    if (format == effMP3)
      if (TRef<IRemoteController> remote = Service<IRemoteController>())
        remote->ExecuteCommand("LAME_MISSING_NOTIFY");
    throw Exception(FormatMessageText(Translate("Error starting encoder process %s: %s"),
                               {command.Text(), FormatMessageText(Translate("%s missing?"), {command.Args.front()})}));
  }
  throw Exception(FormatMessageText(Translate("Error starting encoder for %s: %s"), {ioFilename, BassErrorText(code)}));
}

void TBassFileEncoder::EncodeFileData(const TRef<IFileEncoderSettings>& iSettings, const TRef<IFileData>& iData,
                                      std::string& ioFilename, const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IBassFileEncoderSettings> settings = Supports<IBassFileEncoderSettings>(iSettings);
  if (!settings) throw Exception("Invalid encoder settings class");
  if (!iData) throw Exception("No audio data to convert");
  // The channel's callbacks read from this object, so it is declared before freeChannel: locals go
  // in reverse order, and the channel is freed first.
  TRef<IStream> stream(new TFileDataStream(iData));
  // Float samples are what makes effWAV32 come out as 32 bits; the other formats convert them to
  // 16.
  const alib::Handle channel =
      alib::StreamCreateFileUser(alib::STREAMFILE_NOBUFFER, alib::STREAM_DECODE | alib::SAMPLE_FLOAT,
                                 &StreamFileProcs, stream.get());
  BassCheck("BASS_StreamCreateFileUser", channel != 0);
  const uint64_t length = alib::ChannelGetLength(channel, alib::POS_BYTE);
  if (length == alib::NO_POSITION) {
    // freeChannel does not exist yet, so the channel is freed by hand, after saving the code that
    // StreamFree could overwrite.
    const int code = alib::ErrorGetCode();
    alib::StreamFree(channel);
    throw EBassAudio("BASS_ChannelGetLength: " + BassErrorText(code));
  }
  // The file appears under its name only when it is complete.
  const std::string target = WithExtension(ioFilename, settings->GetExtension());
  const TRef<IProgressIndicator>& progress = iProgressIndicator;
  struct TChannelFree {
    alib::Handle Channel;
    ~TChannelFree() { alib::StreamFree(Channel); }
  } freeChannel{channel};
  WriteFileByName(target, [&](const std::string& iPartial) {
    std::string partial = iPartial;
    const alib::Handle encoder = SetupEncoder(iSettings, channel, partial, 0);
    // Finishes the file (or waits for the encoder program) however the
    // conversion ends.
    struct TEncoderStop {
      alib::Handle Encoder;
      const TRef<IProgressIndicator>& Progress;
      // Zeroing the handle lets this run twice: by the explicit call after the loop, and from the
      // destructor, which covers exceptions and cancelling.
      void Stop() {
        if (Encoder) alib::EncodeStop(Encoder);
        Encoder = 0;
      }
      // Runs when the lambda is left, hence before freeChannel frees the channel the encoder hangs
      // on.
      ~TEncoderStop() {
        Stop();
        if (Progress) Progress->StopProgress();
      }
    } stop{encoder, progress};
    if (progress) {
      progress->SetTitle(FormatMessageText(Translate("Converting into %s"), {target}));
      progress->SetMax(1000);
      progress->StartProgress();
    }
    bool complete = false;
    std::vector<char> buffer(131072);
    for (;;) {
      if (progress && progress->WasCanceled()) throw EAbort(Translate("Conversion was canceled."));
      // The buffer's content is not used: pulling data through the channel is what passes it to
      // the encoder attached there.
      const uint32_t got = alib::ChannelGetData(channel, buffer.data(), uint32_t(buffer.size()));
      if (got == alib::NO_DATA) {
        // Running out of data counts as success when the library reports the regular end; a
        // decoding error leaves complete false.
        complete = alib::ErrorGetCode() == alib::ERROR_ENDED;
        break;
      }
      if (alib::EncodeIsActive(encoder) != alib::ACTIVE_PLAYING) break;  // the program gave up
      if (progress) {
        const uint64_t position = alib::ChannelGetPosition(channel, alib::POS_BYTE);
        // A length of 0 or an unknown position counts as finished. Position 250000 of 1000000
        // gives 0.25, 250 thousandths and the text 25.0%; the clamp keeps an underestimated length
        // from running past 1000.
        const double ratio = length > 0 && position != alib::NO_POSITION ? double(position) / double(length) : 1.0;
        const int32_t permille = int32_t(std::clamp(std::lround(ratio * 1000), 0L, 1000L));
        progress->SetPosition(permille);
        char text[32];
        std::snprintf(text, sizeof text, "%.1f%%", permille / 10.0);
        progress->SetCurrentItem(text);
      }
    }
    // The encoder must have finished writing before the size is taken; a program may still hold
    // data until EncodeStop.
    stop.Stop();
    std::error_code error;
    // file_size with an error code does not throw: on failure it returns a huge value and sets
    // error, which the last operand then tests.
    if (!complete || std::filesystem::file_size(iPartial, error) == 0 || error)
      throw EInOutError(FormatMessageText(Translate("Cannot write file \"%s\": %s"),
                                          {target, Translate("the encoder ended early")}));
  });
  // Reached on success alone, so a failed conversion leaves the caller's name untouched.
  ioFilename = target;
}

// A null factory is ignored, here and in the registration of the settings.
void RegisterBassFileEncoder(const TRef<IFactory>& iFactory) {
  if (iFactory) iFactory->RegisterClass(IFileEncoder::IID, ClassOf<TBassFileEncoder>().CreateAdapter(), 0);
}

void RegisterBassFileEncoderSettings(const TRef<IFactory>& iFactory) {
  if (iFactory)
    iFactory->RegisterClass(IFileEncoderSettings::IID, ClassOf<TBassFileEncoderSettings>().CreateAdapter(), 0);
}

}  // namespace tessaron
