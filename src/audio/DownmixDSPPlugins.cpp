/*
 * Keeps a matrix of channel bit words and hands it to a mixing effect installed on the attached
 * channel. The constructors and LoadFromConfigValues just fill fMatrix; the words reach the
 * library through ApplyMatrix, called on attaching and, while the effect is installed, on an
 * update that carries the parameter change flag. SetMatrix raises that flag within its update
 * scope.
 */
#include "audio/DownmixDSPPlugins.h"

#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "framework/TextFormat.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

int32_t Bit(int iChannel) { return alib::BfxChan(iChannel); }  // 1-based

// Outputs 2k-1 and 2k both get iWord(k) for every pair k = 1..15.
template <class F>
void FillPairs(std::array<int32_t, 32>& ioMatrix, F&& iWord) {
  // With k = 1 this writes indexes 0 and 1, with k = 15 indexes 28 and 29; 30 and 31 keep what the
  // base constructor gave them.
  for (int k = 1; k <= kDownmixChannels / 2; ++k) ioMatrix[size_t(2 * k - 2)] = ioMatrix[size_t(2 * k - 1)] = iWord(k);
}

}  // namespace

TBaseDownmixDSPPlugin::TBaseDownmixDSPPlugin(const TRef<IInstanceData>& iInstance)
    : TStreamAndFileDSPPlugin(iInstance) {
  for (int k = 1; k <= 32; ++k) fMatrix[size_t(k - 1)] = Bit(k);
}

void TBaseDownmixDSPPlugin::DoAttach() {
  fFX = alib::ChannelSetFX(fAttachedChannel, alib::FX_BFX_MIX, fAttachedPriority);
  BassCheck("BASS_ChannelSetFX", fFX != 0);
  ApplyMatrix();
}

void TBaseDownmixDSPPlugin::DoDetach() {
  alib::ChannelRemoveFX(fAttachedChannel, fFX);
  // Zero marks the effect as not installed, which IncUpdateState tests.
  fFX = 0;
}

void TBaseDownmixDSPPlugin::ApplyMatrix() {
  alib::TBFXMix params;
  params.lChannel = fMatrix.data();
  params.fGain = fGain;
  // A refusal ends here as a log entry, so attaching goes on with the effect installed.
  try {
    BassCheck("BASS_FXSetParameters", alib::FXSetParameters(fFX, &params));
  } catch (const Exception& e) {
    Log(lcError, FormatMessageText("%s (%s)", {e.what(), DoGetCaption()}));
  }
}

void TBaseDownmixDSPPlugin::IncUpdateState() {
  // Read before the base call, so the decision does not depend on what the base class leaves in
  // fChanged.
  const bool matrixChanged = (fChanged & DSP_CHANGE_PARAMETERS) != 0;
  TStreamAndFileDSPPlugin::IncUpdateState();
  if (matrixChanged && fFX != 0) ApplyMatrix();
}

TLeftChannelOnlyDSPPlugin::TLeftChannelOnlyDSPPlugin(const TRef<IInstanceData>& iInstance)
    : TBaseDownmixDSPPlugin(iInstance) {
  FillPairs(fMatrix, [](int k) { return Bit(2 * k - 1); });
}

TRightChannelOnlyDSPPlugin::TRightChannelOnlyDSPPlugin(const TRef<IInstanceData>& iInstance)
    : TBaseDownmixDSPPlugin(iInstance) {
  FillPairs(fMatrix, [](int k) { return Bit(2 * k); });
}

TStereoToMonoDSPPlugin::TStereoToMonoDSPPlugin(const TRef<IInstanceData>& iInstance)
    : TBaseDownmixDSPPlugin(iInstance) {
  // For k = 1 the word is 1 | 2 = 3: outputs 1 and 2 both sum sources 1 and 2.
  FillPairs(fMatrix, [](int k) { return Bit(2 * k - 1) | Bit(2 * k); });
  fGain = 0.5f;
}

TDownmixMatrix TCustomDownmixDSPPlugin::GetMatrix() {
  return LockedRead(*this, [&] {
    TDownmixMatrix result{};
    // Both indexes count from 0 here: a word of 5 (binary 101) sets n = 0 and n = 2.
    for (size_t k = 0; k < kDownmixChannels; ++k)
      for (size_t n = 0; n < kDownmixChannels; ++n) result[k][n] = (uint32_t(fMatrix[k]) >> n) & 1u;
    return result;
  });
}

void TCustomDownmixDSPPlugin::SetMatrix(const TDownmixMatrix& iValue) {
  TUpdateScope update(*this);
  for (size_t k = 0; k < kDownmixChannels; ++k) {
    uint32_t word = 0;
    for (size_t n = 0; n < kDownmixChannels; ++n)
      if (iValue[k][n]) word |= 1u << n;
    fMatrix[k] = int32_t(word);
  }
  // Sent again even when nothing differs.
  fChanged |= DSP_CHANGE_PARAMETERS;
}

TRef<IConfigValues> TCustomDownmixDSPPlugin::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseDownmixDSPPlugin::SaveToConfigValues();
  for (int k = 1; k <= kDownmixChannels; ++k) values->WriteInteger("Channel" + std::to_string(k), fMatrix[size_t(k - 1)]);
  return values;
}

void TCustomDownmixDSPPlugin::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseDownmixDSPPlugin::LoadFromConfigValues(iValues);
  // Words are checked in a copy, so a refused one leaves fMatrix as it was; a missing key keeps
  // the current word.
  std::array<int32_t, 32> loaded = fMatrix;
  for (int k = 1; k <= kDownmixChannels; ++k) {
    const std::string key = "Channel" + std::to_string(k);
    const int32_t word = iValues->ReadInteger(key, loaded[size_t(k - 1)]);
    if (word < 0) throw ERangeError(FormatMessageText("Invalid channel set %s under %s", {std::to_string(word), key}));
    loaded[size_t(k - 1)] = word;
  }
  fMatrix = loaded;
}

}  // namespace tessaron
