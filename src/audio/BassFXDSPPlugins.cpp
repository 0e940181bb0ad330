/*
 * Drives effect types of the audio library from parameter tables. InitParameters of each plug-in
 * sets the type, the table and the channel position; DoAttach installs the effect, and
 * ParametersChanged packs the current values into a record of words and sends it. Normalizing adds
 * an earlier step: Preprocess measures the peak of a decoding channel, and AdjustParameterValue
 * later divides the target level by it. Two free functions show the progress of such a pass and
 * accept a null indicator.
 */
#include "audio/BassFXDSPPlugins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "audiolib/SampleOps.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// Every word record of the effect types has at most six parameters.
constexpr size_t kMaxRecordWords = 8;

TVariant Fixed(double iValue) { return TVariant(TCurrency::FromDouble(iValue)); }

}  // namespace

// ---- TBaseBassFXDSPPlugin ----------------------------------------------------

void TBaseBassFXDSPPlugin::DoAttach() {
  fFX = alib::ChannelSetFX(fAttachedChannel, fFXType, fAttachedPriority);
  BassCheck("BASS_ChannelSetFX", fFX != 0);
  // Values changed before the effect existed were stored but not sent, so the whole record goes
  // out now.
  ParametersChanged();
}

void TBaseBassFXDSPPlugin::DoDetach() {
  alib::ChannelRemoveFX(fAttachedChannel, fFX);
  // With the handle at 0, later parameter changes are stored and ParametersChanged returns at
  // once.
  fFX = 0;
}

void TBaseBassFXDSPPlugin::ParametersChanged() {
  if (fFX == 0) return;
  const size_t n = fParameters.size();
  // The extra one is the channel word, so up to seven parameters fit. The test must come before
  // the loop, which writes into a fixed array without checking.
  if (n + 1 > kMaxRecordWords) throw ERangeError("Too many effect parameters");
  std::array<uint32_t, kMaxRecordWords> words{};
  std::vector<std::string> texts;
  size_t w = 0;
  // Runs one step past the last parameter so that the channel word can also stand at the end. With
  // three parameters and position 3 the record is three values, then -1; with position 0 the -1
  // comes first.
  for (size_t p = 0; p <= n; ++p) {
    if (int32_t(p) == fChannelParamPos) {
      const int32_t all = alib::BFX_CHANALL;
      std::memcpy(&words[w++], &all, 4);
      texts.emplace_back("-1");
    }
    if (p == n) break;
    // A copy, so the adjustment below changes what is sent and leaves the stored parameter alone.
    TVariant value = fParameters[p];
    AdjustParameterValue(int32_t(p), value);
    float word = float(value.AsDouble());
    if (fParameterList[p].ParamType == ptDBAsLinear) word = DecibelToLinear(word);
    // Copies the bits unchanged, because the record mixes floats with the integer channel word in
    // slots of the same size.
    std::memcpy(&words[w++], &word, 4);
    texts.push_back(FloatToStrInvariant(word, 7));
  }
  try {
    BassCheck("BASS_FXSetParameters", alib::FXSetParameters(fFX, words.data()));
  } catch (const Exception& e) {
    // The texts were gathered in the same order as the words, so the log line shows the record as
    // it was sent, channel word included.
    std::string joined;
    for (const std::string& t : texts) joined += (joined.empty() ? "" : " ") + t;
    Log(lcError, FormatMessageText("%s (%s). Parameters: %s", {e.what(), DoGetCaption(), joined}));
  }
}

// ---- The members -----------------------------------------------------------

void TAmplificationDSPPlugin::InitParameters() {
  fFXType = alib::FX_BFX_VOLUME;
  // The limits and the default are in dB, while the library receives a factor: the default of 0 dB
  // is sent as 1, which leaves the level as it is.
  fParameterList = {DSPParameter("Volume", "Volume", ptDBAsLinear, -200, 60, 0)};
  fChannelParamPos = 0;
}

void TDynamicAmplificationDSPPlugin::InitParameters() {
  fFXType = alib::FX_BFX_DAMP;
  // Words are written by position, so the table order must match the field order of the library's
  // record. Target, Quiet and Gain are sent as factors, Rate and Delay as they stand.
  fParameterList = {
      DSPParameter("Target", "Target level", ptDBAsLinear, -200, 0, Fixed(-0.5)),
      DSPParameter("Quiet", "Quiet level", ptDBAsLinear, -200, 0, -30),
      DSPParameter("Rate", "Adjustment rate", ptLinear, 0, 1, Fixed(0.01)),
      DSPParameter("Gain", "Amplification level", ptDBAsLinear, -200, 60, 0),
      DSPParameter("Delay", "Delay", ptLinear, 0, 10, Fixed(0.35)),
  };
  fChannelParamPos = 5;
}

void TCompressorDSPPlugin::InitParameters() {
  fFXType = alib::FX_BFX_COMPRESSOR;
  fParameterList = {
      DSPParameter("Threshold", "Threshold", ptDBAsLinear, -200, 0, -15),
      DSPParameter("Attack", "Attack", ptLinear, 0, 1000, 10),
      DSPParameter("Release", "Release", ptLinear, 0, 5000, 50),
  };
  fChannelParamPos = 3;
}

void TAdvancedCompressorDSPPlugin::InitParameters() {
  fFXType = alib::FX_BFX_COMPRESSOR2;
  // Unlike the simple compressor, this type takes its levels in dB: a threshold of -15 is sent as
  // -15, not as a factor.
  fParameterList = {
      DSPParameter("Gain", "Gain", ptDB, -60, 60, 0),
      DSPParameter("Threshold", "Threshold", ptDB, -200, 0, -15),
      DSPParameter("Ratio", "Ratio", ptLinear, 1, 100, 3),
      DSPParameter("Attack", "Attack", ptLinear, Fixed(0.1), 1000, 10),
      DSPParameter("Release", "Release", ptLinear, Fixed(0.1), 5000, 50),
  };
  fChannelParamPos = 5;
}

void TEchoDelayDSPPlugin::InitParameters() {
  fFXType = alib::FX_BFX_ECHO3;
  fParameterList = {
      DSPParameter("DryMix", "Dry Mix", ptLinear, -2, 2, 0, false),
      DSPParameter("WetMix", "Wet Mix", ptLinear, -2, 2, 1, false),
      DSPParameter("Delay", "Delay", ptLinear, 0, 60, 2, false),
  };
  fChannelParamPos = 3;
}

// ---- Progress of a pass over a decoding channel ------------------------------

void StartProcessingProgress(const TRef<IProgressIndicator>& iIndicator) {
  if (!iIndicator) return;
  iIndicator->SetTitle(Translate("Processing..."));
  // Steps of a tenth of a percent, matching the upper limit to which ShowProcessingProgress
  // clamps.
  iIndicator->SetMax(1000);
  iIndicator->StartProgress();
}

void ShowProcessingProgress(const TRef<IProgressIndicator>& iIndicator, uint64_t iPosition, uint64_t iLength) {
  if (!iIndicator) return;
  // An unknown or zero length, or an unknown position, shows as 0 percent and avoids a division by
  // zero. A position of 441000 in a length of 1323000 gives 333, shown as 33.3%.
  double permille = iLength > 0 && iLength != alib::NO_POSITION && iPosition != alib::NO_POSITION
                        ? double(iPosition) / double(iLength) * 1000.0
                        : 0.0;
  const int32_t position = int32_t(std::clamp(std::lround(permille), 0L, 1000L));
  iIndicator->SetPosition(position);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", position / 10.0);
  iIndicator->SetCurrentItem(text);
}

// ---- TNormalizeDSPPlugin -----------------------------------------------------

void TNormalizeDSPPlugin::InitParameters() {
  fFXType = alib::FX_BFX_VOLUME;
  // Declared as plain dB on purpose of the calculation: AdjustParameterValue converts the level
  // itself, and ptDBAsLinear would convert it a second time.
  fParameterList = {DSPParameter("TargetLevel", "Target level", ptDB, -200, 0, 0)};
  fChannelParamPos = 0;
  fPeakLevel = 1.5f;
}

void TNormalizeDSPPlugin::AdjustParameterValue(int32_t iIndex, TVariant& ioValue) {
  if (iIndex != 0) return;
  // A silent file has no peak to bring anywhere: it stays as it is.
  if (!(fPeakLevel > 0.0f)) {
    ioValue = TVariant(1.0);
    return;
  }
  // A target of 0 dB with a measured peak of 0.5 gives the factor 2; the assumed peak of 1.5 gives
  // about 0.67.
  ioValue = TVariant(double(DecibelToLinear(float(ioValue.AsDouble()))) / double(fPeakLevel));
}

float TNormalizeDSPPlugin::GetPeakLevel() {
  return LockedRead(*this, [&] { return fPeakLevel; });
}

// Reads and measures without holding the plug-in's lock, with the peak in a local variable, so a
// long file does not block other callers.
void TNormalizeDSPPlugin::Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) {
  float peak = 0.0f;
  const uint64_t length = alib::ChannelGetLength(iChannel, alib::POS_BYTE);
  StartProcessingProgress(iProgressIndicator);
  std::exception_ptr error;
  try {
    // Float samples of every channel: the decoding channel of a file chain
    // delivers float, and peaks above full scale must count too.
    std::vector<float> buffer(131072 / sizeof(float));
    for (;;) {
      if (iProgressIndicator && iProgressIndicator->WasCanceled()) throw EAbort(Translate("Processing was cancelled."));
      // The request is in bytes, 32768 floats of 4 bytes, combined with the flag for float data;
      // the result is in bytes too.
      const uint32_t got = alib::ChannelGetData(iChannel, buffer.data(),
                                                uint32_t(buffer.size() * sizeof(float)) | alib::DATA_FLOAT);
      if (got == alib::NO_DATA) {
        // The same return value reports the normal end and a failure; the error code tells them
        // apart.
        if (alib::ErrorGetCode() == alib::ERROR_ENDED) break;
        RaiseBassError("BASS_ChannelGetData");
      }
      if (got == 0) break;  // offline pulls of files wait for data: nothing more comes
      const size_t count = got / sizeof(float);
      peak = std::max(peak, alib::detail::Peak(buffer.data(), count));
      ShowProcessingProgress(iProgressIndicator, alib::ChannelGetPosition(iChannel, alib::POS_BYTE), length);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (iProgressIndicator) iProgressIndicator->StopProgress();
  // The pass has used up the channel, so it is rewound for the processing that follows. The error
  // is held back until here so that a cancelled or failed pass also stops the indicator and
  // rewinds.
  alib::ChannelSetPosition(iChannel, 0, alib::POS_BYTE);
  if (error) std::rethrow_exception(error);
  // Reached by a completed pass alone; after a cancel or an error the former peak stays in force.
  TUpdateScope update(*this);
  fPeakLevel = peak;
}

}  // namespace tessaron
