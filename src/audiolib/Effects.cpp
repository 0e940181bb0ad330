// The built-in effect types.  Each takes its parameters on the API side
// (checked, converted, and anything that needs memory allocated there) and
// hands them to the processing side through a mailbox; ProcessBlock only
// computes.
#include "audiolib/Effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "audiolib/AudioEffect.h"
#include "audiolib/SampleOps.h"

namespace tessaron::alib::detail {

namespace {

bool Finite(float iValue) { return std::isfinite(iValue); }

// The factor of one-pole smoothing with a time constant of iMs at iRate
// (0: follow at once).
double SmoothingFactor(double iMs, uint32_t iRate) { return iMs <= 0 ? 0.0 : std::exp(-1000.0 / (iMs * iRate)); }

// The peak of a frame's selected channels.
float SelectedPeak(const float* iFrame, uint32_t iChans, int32_t iSelection) {
  // Starting from 0 means that a selection naming none of the frame's channels yields 0, so the
  // followers see silence and the gain stages built on them have a level to work with.
  float p = 0;
  for (uint32_t c = 0; c < iChans; ++c)
    if (ChannelSelected(iSelection, c)) p = std::max(p, std::fabs(iFrame[c]));
  return p;
}

void GainSelected(float* ioFrame, uint32_t iChans, int32_t iSelection, float iGain) {
  for (uint32_t c = 0; c < iChans; ++c)
    if (ChannelSelected(iSelection, c)) ioFrame[c] *= iGain;
}

// Plain word records: copied in and out through the mailbox.
template <class TParams>
class TWordRecordEffect : public IAudioEffect {
 public:
  TWordRecordEffect(uint32_t iRate, uint32_t iChans) : fRate(iRate), fChans(iChans) {}
  // Copies the record before testing it, so what Accept approved is exactly what gets stored, even
  // if the caller's memory changes meanwhile. A rejected record leaves the previous parameters in
  // force.
  bool SetParameters(const void* iParams) override {
    TParams p = *static_cast<const TParams*>(iParams);
    if (!Accept(p)) return false;
    fMailbox.Store(p);
    return true;
  }
  // Reads the mailbox and not fParams, which belongs to the processing side. The answer is
  // therefore the last accepted record, possibly before any block has used it.
  bool GetParameters(void* oParams) const override {
    *static_cast<TParams*>(oParams) = fMailbox.Latest();
    return true;
  }

 protected:
  // Must reject every value that ProcessBlock could not compute with, since nothing is checked
  // again on the processing side. The record is passed by reference to a mutable copy, not to the
  // caller's memory.
  virtual bool Accept(TParams& ioParams) const = 0;
  // Processing side: true when new parameters arrived.
  bool FetchParameters() noexcept { return fMailbox.Fetch(fParams); }

  const uint32_t fRate;
  const uint32_t fChans;
  // The processing side's own copy, replaced between blocks by FetchParameters, so the values stay
  // constant through a whole block.
  TParams fParams{};

 private:
  TParameterMailbox<TParams> fMailbox;
};

// ---------------------------------------------------------------------------

class TVolumeEffect : public TWordRecordEffect<TBFXVolume> {
 public:
  using TWordRecordEffect::TWordRecordEffect;

  // Works in two stages: the frames still inside a ramp get a gain that moves per frame, then the
  // rest of the block gets the constant final gain in one go. A ramp longer than the block
  // continues in the next one through fRampLeft.
  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock&) override {
    if (FetchParameters()) {
      // A change is ramped over a few milliseconds so that it does not click;
      // the first value applies at once.
      const float target = fParams.fVolume;
      // fRampFrames is 0 for rates below 200 Hz. Taking this branch then also avoids dividing by
      // zero in the step below.
      if (!fStarted || fRampFrames == 0) {
        fGain = target;
        fRampLeft = 0;
      } else if (target != fGain) {
        // Starts from the current gain, not from the previous target, so a change arriving in the
        // middle of a ramp causes no jump. At 44100 Hz a ramp has 220 frames; going from 1.0 to
        // 0.5 gives a step of about -0.00227.
        fStep = (double(target) - fGain) / double(fRampFrames);
        fRampLeft = fRampFrames;
      }
    }
    // Set by the first block whether or not parameters had arrived. Parameters stored before
    // processing begins apply at once, while those coming after a first block are ramped from the
    // initial gain of 1.
    fStarted = true;
    // 0 is BFX_CHANNONE elsewhere, so it has to be translated here before ChannelSelected sees it.
    const int32_t selection = fParams.lChannel == 0 ? BFX_CHANALL : fParams.lChannel;
    float* frame = ioSamples;
    int i = 0;
    for (; i < iFrames && fRampLeft > 0; ++i, frame += fChans, --fRampLeft) {
      fGain += fStep;
      GainSelected(frame, fChans, selection, float(fGain));
    }
    // Replaces the accumulated sum of steps with the exact value. Without this, rounding could
    // leave the gain a hair off 1.0, and the test below would miss the case where nothing needs
    // doing.
    if (fRampLeft == 0) fGain = fParams.fVolume;
    if (i == iFrames || fGain == 1.0) return;
    if (selection == BFX_CHANALL) {
      ApplyGain(frame, size_t(iFrames - i) * fChans, float(fGain));
      return;
    }
    for (; i < iFrames; ++i, frame += fChans) GainSelected(frame, fChans, selection, float(fGain));
  }
  // Ends a ramp in progress by jumping to its target: after a reset the signal is not continuous,
  // so there is nothing to smooth.
  void Reset() override {
    fRampLeft = 0;
    fGain = fParams.fVolume;
  }

 protected:
  bool Accept(TBFXVolume& ioParams) const override { return Finite(ioParams.fVolume); }

 private:
  // Initialised from fRate, which is ready because the base class is constructed first.
  const int fRampFrames = int(fRate / 200);  // 5 ms
  bool fStarted = false;
  double fGain = 1.0;
  double fStep = 0;
  int fRampLeft = 0;
};

// ---------------------------------------------------------------------------

class TDampEffect : public TWordRecordEffect<TBFXDamp> {
 public:
  using TWordRecordEffect::TWordRecordEffect;

  // Per frame: update the peak envelope, pick the gain, apply it. The gain drops at once when the
  // output would exceed the target, then is held for fHoldFrames, and then creeps toward target /
  // envelope.
  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock&) override {
    if (FetchParameters()) {
      // The adapted gain is overwritten just when the caller's start gain differs from the last
      // one. Changing another field, such as the target, keeps the gain the control has reached.
      if (!fStarted || fParams.fGain != fStartGain) fGain = fParams.fGain;
      fStartGain = fParams.fGain;
      // fRate is the part of the way covered per 10 ms.
      const double per10ms = std::max(1.0, double(fRate) / 100.0);
      // Turns the fraction per 10 ms into a fraction per frame that compounds to the same amount.
      // With fRate 0.01 at 48000 Hz there are 480 frames per 10 ms, so the factor is 1 -
      // 0.99^(1/480), about 0.000021; 480 such steps cover 1% of the way.
      fStepFactor = 1.0 - std::pow(1.0 - double(fParams.fRate), 1.0 / per10ms);
      fHoldFrames = int64_t(std::llround(double(fParams.fDelay) * fRate));
    }
    fStarted = true;
    const double target = fParams.fTarget;
    const double quiet = fParams.fQuiet;
    float* frame = ioSamples;
    for (int i = 0; i < iFrames; ++i, frame += fChans) {
      const double level = SelectedPeak(frame, fChans, fParams.lChannel);
      // Rises instantly and falls exponentially, so the gain does not follow the single cycles of
      // a waveform.
      fEnvelope = std::max(level, fEnvelope * fEnvelopeFall);
      // The target is above 0, so passing this test implies a nonzero envelope and the division is
      // defined. Each such frame restarts the hold from its full length.
      if (fEnvelope * fGain > target) {
        fGain = target / fEnvelope;
        fHold = fHoldFrames;
      } else if (fHold > 0) {
        --fHold;
      } else if (fEnvelope > quiet) {
        // fQuiet is at least 0, so the envelope is nonzero here too. The step goes either way: the
        // gain can also sink toward a lower target / envelope.
        fGain += (target / fEnvelope - fGain) * fStepFactor;
      }
      // Bounds the gain for very quiet input that still exceeds fQuiet, and for a large start
      // gain. With a target of 0.944, the limit matters for envelopes below 0.000944.
      fGain = std::min(fGain, kMaxGain);
      GainSelected(frame, fChans, fParams.lChannel, float(fGain));
    }
  }
  // Forgets the signal's history but keeps fGain, so the control resumes from the gain it had
  // found.
  void Reset() override {
    fEnvelope = 0;
    fHold = 0;
  }

 protected:
  bool Accept(TBFXDamp& p) const override {
    return Finite(p.fTarget) && Finite(p.fQuiet) && Finite(p.fRate) && Finite(p.fGain) && Finite(p.fDelay) &&
           p.fTarget > 0 && p.fQuiet >= 0 && p.fRate >= 0 && p.fRate <= 1 && p.fGain >= 0 && p.fDelay >= 0 &&
           p.fDelay <= 3600;
  }

 private:
  static constexpr double kMaxGain = 1000.0;  // +60 dB
  // The peak envelope falls with a time constant of 200 ms.
  const double fEnvelopeFall = SmoothingFactor(200, fRate);
  bool fStarted = false;
  float fStartGain = 1;
  double fGain = 1;
  double fEnvelope = 0;
  double fStepFactor = 0;
  int64_t fHoldFrames = 0;
  int64_t fHold = 0;
};

// ---------------------------------------------------------------------------

// The echo's delay line is allocated on the API side when its length
// changes and travels with the parameters.
struct TEchoParams {
  TBFXEcho3 Record;
  uint32_t DelayFrames = 0;
  std::shared_ptr<std::vector<float>> Line;
};

// An echo built on a ring buffer exactly as long as the delay: the slot about to be overwritten
// holds the input from that many frames ago. The API side allocates the buffer and shares
// ownership of it; the samples inside are touched by ProcessBlock alone.
class TEchoEffect : public IAudioEffect {
 public:
  TEchoEffect(uint32_t iRate, uint32_t iChans) : fRate(iRate), fChans(iChans) {}

  bool SetParameters(const void* iParams) override {
    const auto& p = *static_cast<const TBFXEcho3*>(iParams);
    if (!Finite(p.fDryMix) || !Finite(p.fWetMix) || !Finite(p.fDelay) || p.fDelay < 0 || p.fDelay > 60) return false;
    // Serialises API callers, because comparing with fApiParams, reusing its line and storing the
    // result must be one step.
    std::lock_guard g(fApiLock);
    TEchoParams next;
    next.Record = p;
    next.DelayFrames = uint32_t(std::llround(double(p.fDelay) * fRate));
    // fApiParams remembers the last line handed over, so a change of mix or selection can pass the
    // same buffer on without reading processing-side state.
    if (next.DelayFrames == fApiParams.DelayFrames && fApiParams.Line) {
      next.Line = fApiParams.Line;  // same length: the echo goes on
    } else if (next.DelayFrames > 0) {
      try {
        // Holds every channel, selected or not. If the allocation fails, neither fApiParams nor
        // the mailbox has been changed yet, so the old echo goes on.
        next.Line = std::make_shared<std::vector<float>>(size_t(next.DelayFrames) * fChans);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    fApiParams = next;
    fMailbox.Store(next);
    return true;
  }
  bool GetParameters(void* oParams) const override {
    *static_cast<TBFXEcho3*>(oParams) = fMailbox.Latest().Record;
    return true;
  }

  // Detects a new delay line by comparing buffer addresses around the fetch. fParams owns the old
  // line until the fetch, so a newly allocated one cannot have the same address.
  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock&) override {
    const float* oldLine = fParams.Line ? fParams.Line->data() : nullptr;
    if (fMailbox.Fetch(fParams)) {
      if ((fParams.Line ? fParams.Line->data() : nullptr) != oldLine) Reset();
    }
    const float dry = fParams.Record.fDryMix;
    const float wet = fParams.Record.fWetMix;
    const int32_t selection = fParams.Record.lChannel;
    const uint32_t delay = fParams.DelayFrames;
    float* frame = ioSamples;
    // A delay that rounds to 0 frames has no line. The delayed input is then the input itself, so
    // both mix factors add up.
    if (delay == 0 || !fParams.Line) {
      for (int i = 0; i < iFrames; ++i, frame += fChans)
        for (uint32_t c = 0; c < fChans; ++c)
          if (ChannelSelected(selection, c)) frame[c] *= dry + wet;
      return;
    }
    float* line = fParams.Line->data();
    for (int i = 0; i < iFrames; ++i, frame += fChans) {
      float* slot = line + size_t(fWrite) * fChans;
      // Until the ring has been filled once since the last reset, its slots hold no valid past
      // input and the wet part is left out. This lets Reset get by with two counters instead of
      // clearing the buffer on the processing side.
      const bool full = fFilled >= delay;
      for (uint32_t c = 0; c < fChans; ++c) {
        const float in = frame[c];
        if (ChannelSelected(selection, c)) frame[c] = dry * in + (full ? wet * slot[c] : 0.0f);
        // Stored after the slot has been read, and for unselected channels as well, so a later
        // change of selection finds their history in place. With a delay of 3, frames 0 to 2 fill
        // slots 0 to 2, and frame 3 reads frame 0 from slot 0 before replacing it.
        slot[c] = in;
      }
      if (++fWrite == delay) fWrite = 0;
      if (!full) ++fFilled;
    }
  }
  // The delay line's old content is not heard again.
  void Reset() override {
    fWrite = 0;
    fFilled = 0;
  }

 private:
  const uint32_t fRate;
  const uint32_t fChans;
  std::mutex fApiLock;
  TEchoParams fApiParams;
  TParameterMailbox<TEchoParams> fMailbox{TEchoParams{}};
  TEchoParams fParams;
  uint32_t fWrite = 0;
  uint32_t fFilled = 0;
};

// ---------------------------------------------------------------------------

// The envelope of the selected channels' peak, shared by both compressors.
class TPeakFollower {
 public:
  // Changes the speeds but not the envelope, so new times cause no jump in the gain.
  void SetTimes(double iAttackMs, double iReleaseMs, uint32_t iRate) {
    fAttack = SmoothingFactor(iAttackMs, iRate);
    fRelease = SmoothingFactor(iReleaseMs, iRate);
  }
  double Next(double iLevel) {
    const double factor = iLevel > fEnvelope ? fAttack : fRelease;
    // Keeps the given factor of the distance to the new level. A factor of 0 lands on the level at
    // once; with a 10 ms attack at 48000 Hz, a step from 0 to 1 reaches about 0.63 after 480
    // frames.
    fEnvelope = iLevel + (fEnvelope - iLevel) * factor;
    return fEnvelope;
  }
  void Reset() { fEnvelope = 0; }

 private:
  double fAttack = 0, fRelease = 0;
  double fEnvelope = 0;
};

class TCompressorEffect : public TWordRecordEffect<TBFXCompressor> {
 public:
  using TWordRecordEffect::TWordRecordEffect;

  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock&) override {
    if (FetchParameters()) fFollower.SetTimes(fParams.fAttack, fParams.fRelease, fRate);
    const double threshold = fParams.fThreshold;
    float* frame = ioSamples;
    for (int i = 0; i < iFrames; ++i, frame += fChans) {
      const double envelope = fFollower.Next(SelectedPeak(frame, fChans, fParams.lChannel));
      // The threshold is above 0, so the envelope is too. With a threshold of 0.25 and an envelope
      // of 0.5 the gain is 0.5, bringing the level back to 0.25.
      if (envelope > threshold) GainSelected(frame, fChans, fParams.lChannel, float(threshold / envelope));
    }
  }
  void Reset() override { fFollower.Reset(); }

 protected:
  bool Accept(TBFXCompressor& p) const override {
    return Finite(p.fThreshold) && Finite(p.fAttack) && Finite(p.fRelease) && p.fThreshold > 0 && p.fAttack >= 0 &&
           p.fRelease >= 0;
  }

 private:
  TPeakFollower fFollower;
};

class TCompressor2Effect : public TWordRecordEffect<TBFXCompressor2> {
 public:
  using TWordRecordEffect::TWordRecordEffect;

  // Converts the dB values to linear factors once per parameter change, leaving one power per
  // frame above the threshold.
  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock&) override {
    if (FetchParameters()) {
      fFollower.SetTimes(fParams.fAttack, fParams.fRelease, fRate);
      fThreshold = std::pow(10.0, double(fParams.fThreshold) / 20.0);
      fMakeUp = std::pow(10.0, double(fParams.fGain) / 20.0);
      // The share of the excess that is removed. With a ratio of 3 it is 2/3: a level 12 dB over
      // the threshold is reduced by 8 dB and comes out 4 dB over. A ratio of 1 gives 0, so no
      // compression.
      fSlope = 1.0 - 1.0 / double(fParams.fRatio);
    }
    float* frame = ioSamples;
    for (int i = 0; i < iFrames; ++i, frame += fChans) {
      const double envelope = fFollower.Next(SelectedPeak(frame, fChans, fParams.lChannel));
      double gain = fMakeUp;
      // (threshold / envelope) ^ slope is the reduction in dB times the slope.
      if (envelope > fThreshold) gain *= std::pow(fThreshold / envelope, fSlope);
      if (gain != 1.0) GainSelected(frame, fChans, fParams.lChannel, float(gain));
    }
  }
  void Reset() override { fFollower.Reset(); }

 protected:
  bool Accept(TBFXCompressor2& p) const override {
    return Finite(p.fGain) && Finite(p.fThreshold) && Finite(p.fRatio) && Finite(p.fAttack) && Finite(p.fRelease) &&
           p.fRatio >= 1 && p.fAttack >= 0 && p.fRelease >= 0 && p.fGain <= 200 && p.fThreshold <= 200;
  }

 private:
  TPeakFollower fFollower;
  double fThreshold = 1, fMakeUp = 1, fSlope = 0;
};

// ---------------------------------------------------------------------------

constexpr uint32_t kMaxMixChannels = 32;
// Held by value at a fixed size, so passing it through the mailbox needs no allocation. Zeroed
// outputs select no source, which is why the initial matrix comes from Identity.
struct TEffectsMixMatrix {
  std::array<int32_t, kMaxMixChannels> Outputs{};
  float Gain = 1.0f;
};

class TMixEffect : public IAudioEffect {
 public:
  TMixEffect(uint32_t iChans) : fChans(iChans), fMailbox(Identity(iChans)), fMatrix(Identity(iChans)) {}

  bool SetParameters(const void* iParams) override {
    const auto& p = *static_cast<const TBFXMix*>(iParams);
    if (!p.lChannel || !std::isfinite(p.fGain)) return false;
    TEffectsMixMatrix m{};
    // Reads one entry per channel, so the caller's array must have at least fChans of them.
    // CreateBuiltInEffect keeps fChans within the size of Outputs.
    std::copy_n(p.lChannel, fChans, m.Outputs.begin());
    m.Gain = p.fGain;
    fMailbox.Store(m);
    return true;
  }
  bool GetParameters(void* oParams) const override {
    auto& p = *static_cast<TBFXMix*>(oParams);
    // The caller supplies the array to fill, with room for fChans entries; without one there is
    // nowhere to put the result.
    if (!p.lChannel) return false;
    const TEffectsMixMatrix m = fMailbox.Latest();
    std::copy_n(m.Outputs.begin(), fChans, p.lChannel);
    p.fGain = m.Gain;
    return true;
  }
  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock&) override {
    fMailbox.Fetch(fMatrix);
    std::array<float, kMaxMixChannels> in;
    float* frame = ioSamples;
    const float gain = fMatrix.Gain;
    for (int i = 0; i < iFrames; ++i, frame += fChans) {
      // Outputs are written over the frame in place, so the sums need an untouched copy. Swapping
      // left and right would otherwise read a left channel already replaced by the right one.
      std::copy_n(frame, fChans, in.begin());
      for (uint32_t o = 0; o < fChans; ++o) {
        float sum = 0;
        for (uint32_t c = 0; c < fChans; ++c)
          if (ChannelSelected(fMatrix.Outputs[o], c)) sum += in[c];
        frame[o] = sum * gain;
      }
    }
  }

 private:
  // Each output takes the source of the same number, so the effect passes audio unchanged until a
  // matrix is set.
  static TEffectsMixMatrix Identity(uint32_t iChans) {
    TEffectsMixMatrix m{};
    for (uint32_t c = 0; c < iChans; ++c) m.Outputs[c] = BfxChan(int(c) + 1);
    return m;
  }
  const uint32_t fChans;
  TParameterMailbox<TEffectsMixMatrix> fMailbox;
  TEffectsMixMatrix fMatrix;
};

// ---------------------------------------------------------------------------

struct TEnvelope {
  int32_t Channel = BFX_CHANALL;
  bool Follow = true;
  std::vector<TBFXEnvNode> Nodes;
};

class TVolumeEnvEffect : public IAudioEffect {
 public:
  static constexpr int32_t kMaxNodes = 1 << 20;
  TVolumeEnvEffect(uint32_t iRate, uint32_t iChans) : fRate(iRate), fChans(iChans) {}

  bool SetParameters(const void* iParams) override {
    const auto& p = *static_cast<const TBFXVolumeEnv*>(iParams);
    if (p.lNodeCount < 0 || p.lNodeCount > kMaxNodes || (p.lNodeCount > 0 && !p.pNodes)) return false;
    TEnvelope e;
    e.Channel = p.lChannel;
    e.Follow = p.bFollow;
    try {
      // Copies the nodes so the caller may free its array after the call. An empty list is
      // accepted and switches the envelope off.
      e.Nodes.assign(p.pNodes, p.pNodes + p.lNodeCount);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Checked before sorting: a NaN position would break the ordering that the sort relies on.
    for (const TBFXEnvNode& n : e.Nodes)
      if (!std::isfinite(n.pos) || !Finite(n.val)) return false;
    // Stability keeps nodes at equal positions in the caller's order, which makes an immediate
    // step possible: the earlier one ends the ramp before it, the later one begins the next.
    std::stable_sort(e.Nodes.begin(), e.Nodes.end(),
                     [](const TBFXEnvNode& a, const TBFXEnvNode& b) { return a.pos < b.pos; });
    fMailbox.Store(e);
    return true;
  }
  bool GetParameters(void* oParams) const override {
    auto& p = *static_cast<TBFXVolumeEnv*>(oParams);
    const TEnvelope e = fMailbox.Latest();
    // Saved first because lNodeCount is both input (room in pNodes) and output (nodes in the
    // envelope). A caller can ask with a null pNodes for the count, then again with an array of
    // that size.
    const int32_t capacity = p.lNodeCount;
    p.lChannel = e.Channel;
    p.bFollow = e.Follow;
    p.lNodeCount = int32_t(e.Nodes.size());
    if (p.pNodes) std::copy_n(e.Nodes.begin(), std::clamp<int32_t>(capacity, 0, p.lNodeCount), p.pNodes);
    return true;
  }

  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock& iBlock) override {
    // The cursor indexes the old node list, so it must be reset together with it.
    if (fMailbox.Fetch(fEnvelope)) {
      fOwnTime = 0;
      fCursor = 0;
    }
    const std::vector<TBFXEnvNode>& nodes = fEnvelope.Nodes;
    if (nodes.empty()) return;
    const double rate = iBlock.Rate ? double(iBlock.Rate) : double(fRate);
    const double start = fEnvelope.Follow ? double(iBlock.Position) : double(fOwnTime);
    const double speed = fEnvelope.Follow ? iBlock.Speed : 1.0;
    float* frame = ioSamples;
    for (int i = 0; i < iFrames; ++i, frame += fChans) {
      // Time advances by the speed per frame. At position 48000, speed 2 and rate 48000, frame 480
      // of the block is at (48000 + 960) / 48000 = 1.02 s.
      const float g = GainAt((start + speed * double(i)) / rate);
      GainSelected(frame, fChans, fEnvelope.Channel, g);
    }
    fOwnTime += uint64_t(iFrames);
  }
  // Leaves fOwnTime running, since that clock counts from the moment the parameters were set, not
  // from a reset.
  void Reset() override { fCursor = 0; }

 private:
  // The envelope's value at iTime seconds; the cursor remembers the segment,
  // so a block costs a step per frame, not a search.
  float GainAt(double iTime) {
    const std::vector<TBFXEnvNode>& n = fEnvelope.Nodes;
    // This test and the next catch all times outside the nodes, and every time when there is one
    // node. Past them there are at least two nodes and iTime lies strictly between the first and
    // the last, so the scan below stops before the end.
    if (iTime <= n.front().pos) return n.front().val;
    if (iTime >= n.back().pos) return n.back().val;
    // Time may also move backwards, after a seek or at negative speed; the search then restarts
    // from the first segment.
    if (fCursor >= n.size() - 1 || n[fCursor].pos > iTime) fCursor = 0;
    while (n[fCursor + 1].pos <= iTime) ++fCursor;
    const TBFXEnvNode& a = n[fCursor];
    const TBFXEnvNode& b = n[fCursor + 1];
    // The scan passes every node at or before iTime, so b.pos is greater than iTime and a.pos is
    // not. The divisor is positive even with nodes at equal positions.
    return float(double(a.val) + (double(b.val) - double(a.val)) * (iTime - a.pos) / (b.pos - a.pos));
  }

  const uint32_t fRate;
  const uint32_t fChans;
  TParameterMailbox<TEnvelope> fMailbox{TEnvelope{}};
  TEnvelope fEnvelope;
  uint64_t fOwnTime = 0;
  size_t fCursor = 0;
};

}  // namespace

// Must list the same types as CreateBuiltInEffect. True says that the type is known, not that
// creating it will succeed for a given rate and channel count.
bool IsBuiltInEffect(uint32_t iType) {
  switch (iType) {
    case FX_BFX_VOLUME:
    case FX_BFX_MIX:
    case FX_BFX_DAMP:
    case FX_BFX_ECHO3:
    case FX_BFX_COMPRESSOR:
    case FX_BFX_COMPRESSOR2:
    case FX_BFX_VOLUME_ENV:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<IAudioEffect> CreateBuiltInEffect(uint32_t iType, uint32_t iRate, uint32_t iChans) {
  if (iRate == 0 || iChans == 0) return nullptr;
  switch (iType) {
    case FX_BFX_VOLUME:
      return std::make_unique<TVolumeEffect>(iRate, iChans);
    case FX_BFX_MIX:
      // Each output's selection is a 32-bit word with one flag per source, and the matrix and the
      // frame copy have 32 entries.
      if (iChans > kMaxMixChannels) return nullptr;
      return std::make_unique<TMixEffect>(iChans);
    case FX_BFX_DAMP:
      return std::make_unique<TDampEffect>(iRate, iChans);
    case FX_BFX_ECHO3:
      return std::make_unique<TEchoEffect>(iRate, iChans);
    case FX_BFX_COMPRESSOR:
      return std::make_unique<TCompressorEffect>(iRate, iChans);
    case FX_BFX_COMPRESSOR2:
      return std::make_unique<TCompressor2Effect>(iRate, iChans);
    case FX_BFX_VOLUME_ENV:
      return std::make_unique<TVolumeEnvEffect>(iRate, iChans);
    default:
      return nullptr;
  }
}

}  // namespace tessaron::alib::detail
