// The built-in effect types of ChannelSetFX and their parameter records
// (FXSetParameters / FXGetParameters).
//
// Every record but the envelope's and the mix's is a block of 32-bit words:
// single-precision floats and one channel selection word.  A channel
// selection is BFX_CHANALL (every channel), or the BFX_CHANn flags of the
// channels the effect changes; the others pass unchanged.  New parameters
// take effect at the next block the channel processes.
#pragma once

#include <cstdint>

namespace tessaron::alib {

// Effect types
constexpr uint32_t FX_BFX_VOLUME = 0x10003;       // TBFXVolume
constexpr uint32_t FX_BFX_MIX = 0x10007;          // TBFXMix
constexpr uint32_t FX_BFX_DAMP = 0x10008;         // TBFXDamp (automatic gain control)
constexpr uint32_t FX_BFX_ECHO3 = 0x1000C;        // TBFXEcho3 (echo and delay)
constexpr uint32_t FX_BFX_COMPRESSOR = 0x1000F;   // TBFXCompressor
constexpr uint32_t FX_BFX_COMPRESSOR2 = 0x10011;  // TBFXCompressor2
constexpr uint32_t FX_BFX_VOLUME_ENV = 0x10012;   // TBFXVolumeEnv

// Channel selection
constexpr int32_t BFX_CHANALL = -1;
constexpr int32_t BFX_CHANNONE = 0;
// The flag of a 1-based channel number.
constexpr int32_t BfxChan(int iChannel) { return int32_t(uint32_t(1) << (iChannel - 1)); }
constexpr int32_t BFX_CHAN1 = BfxChan(1);
constexpr int32_t BFX_CHAN2 = BfxChan(2);
constexpr int32_t BFX_CHAN3 = BfxChan(3);
constexpr int32_t BFX_CHAN4 = BfxChan(4);
constexpr int32_t BFX_CHAN5 = BfxChan(5);
constexpr int32_t BFX_CHAN6 = BfxChan(6);
constexpr int32_t BFX_CHAN7 = BfxChan(7);
constexpr int32_t BFX_CHAN8 = BfxChan(8);

// A gain factor.  lChannel 0 also means every channel.
struct TBFXVolume {
  int32_t lChannel = 0;
  float fVolume = 1.0f;
};

// Automatic gain control.  The gain starts at fGain; a frame that the gain
// would take above fTarget lowers it at once to reach fTarget; after fDelay
// seconds without such a frame the gain moves toward the gain that brings
// the signal's peak to fTarget, by the fraction fRate of the way per 10 ms;
// while the signal's peak is below fQuiet the gain stays.  Levels are linear.
struct TBFXDamp {
  float fTarget = 0.944f;
  float fQuiet = 0.0316f;
  float fRate = 0.01f;
  float fGain = 1.0f;
  float fDelay = 0.35f;
  int32_t lChannel = BFX_CHANALL;
};

// Output = fDryMix * input + fWetMix * the input fDelay seconds (rounded to
// the frame) earlier.  fDelay 0 to 60 s.
struct TBFXEcho3 {
  float fDryMix = 0.0f;
  float fWetMix = 1.0f;
  float fDelay = 0.0f;
  int32_t lChannel = BFX_CHANALL;
};

// A peak compressor that holds the level at fThreshold (linear): the
// envelope of the selected channels' peak rises with fAttack and falls with
// fRelease (ms, the time constants of one-pole smoothing; 0: at once), and
// the gain is fThreshold / envelope while the envelope is above it.
struct TBFXCompressor {
  float fThreshold = 0.178f;
  float fAttack = 10.0f;
  float fRelease = 50.0f;
  int32_t lChannel = BFX_CHANALL;
};

// A compressor with a ratio: above fThreshold (dB) the level rises by
// 1 / fRatio of the input's rise; fGain (dB) is added after it.  Envelope as
// in TBFXCompressor (fAttack, fRelease in ms).
struct TBFXCompressor2 {
  float fGain = 0.0f;
  float fThreshold = -15.0f;
  float fRatio = 3.0f;
  float fAttack = 10.0f;
  float fRelease = 50.0f;
  int32_t lChannel = BFX_CHANALL;
};

// Channel mixing: lChannel points to one channel selection per output
// channel (as many as the channel has): the sum of the source channels it
// names becomes that output (BFX_CHANALL: all of them; BFX_CHANNONE:
// silence), times fGain (a sum of two correlated channels at 0.5 each keeps
// their level instead of gaining 6 dB).  The array is copied when the
// parameters are set; reading them back fills the array lChannel points to.
struct TBFXMix {
  int32_t* lChannel = nullptr;
  float fGain = 1.0f;
};

// A node of a volume envelope: a position in seconds and a linear gain.
struct TBFXEnvNode {
  double pos = 0;
  float val = 1.0f;
};

// A volume envelope: linear ramps between the nodes (in order of position),
// the first node's value before it and the last's after it.  bFollow: the
// envelope's time is the channel's position (it follows seeks); else it is
// the time processed since the parameters were set.  lNodeCount 0 removes
// the envelope (gain 1).  The nodes are copied when the parameters are set;
// reading them back gives the count and, when pNodes is not nil, copies up
// to lNodeCount nodes there.
struct TBFXVolumeEnv {
  int32_t lChannel = BFX_CHANALL;
  int32_t lNodeCount = 0;
  TBFXEnvNode* pNodes = nullptr;
  bool bFollow = true;
};

static_assert(sizeof(TBFXVolume) == 8 && sizeof(TBFXDamp) == 24 && sizeof(TBFXEcho3) == 16 &&
                  sizeof(TBFXCompressor) == 16 && sizeof(TBFXCompressor2) == 24,
              "the word records are consecutive 32-bit words");

}  // namespace tessaron::alib
