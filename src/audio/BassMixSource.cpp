/*
 * Plays decoding channels through a mixer, so that a source is heard only while its channel is
 * plugged in there. A cueable source can also be placed: plugged in ahead of time at an exact
 * mixer frame, then either adopted by the regular start or taken back with its old position
 * restored. Being plugged in and being placed are separate states, and many operations decide by
 * the pair. Positions are source bytes on one side and mixer frames on the other. The tempo
 * variant swaps its channel before preparation; the live-stream variant stays plugged in from
 * creation on.
 */
#include "audio/BassMixSource.h"

#include <algorithm>
#include <cmath>

#include "app/FileDataStream.h"
#include "framework/UpdateScope.h"
#include "audiolib/BassUtils.h"
#include "framework/FileHelpers.h"
#include "framework/TextHelpers.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// Builds a matrix with one row per mixer channel and one column per source channel. A mixer of 4
// and a stereo source on pair 1 give left = 2 and right = 3, so entries 2 * 2 + 0 = 4 and 3 * 2 +
// 1 = 7 are set. False means that no matrix is wanted and the source is added without one. True
// with all zeros is a silent source: a negative pair, a pair the mixer lacks, or more than two
// source channels on a pair other than 0.
bool SpeakerMatrix(uint32_t iMixerChans, uint32_t iSourceChans, int iPair, std::vector<float>& oMatrix) {
  const uint32_t sc = iSourceChans, mc = iMixerChans;
  if (iPair == 0 && sc > 1) return false;
  oMatrix.assign(size_t(mc) * sc, 0.0f);
  if (iPair < 0 || sc == 0) return true;
  if (mc == 1) {
    // A one-channel mixer (a mono mixdown): its only channel is pair 0.
    if (iPair == 0 && sc == 1) oMatrix[0] = 1.0f;
    return true;
  }
  if (uint32_t(iPair) >= mc / 2) return true;
  const size_t left = size_t(2 * iPair);
  const size_t right = left + 1;
  if (sc == 2) {
    oMatrix[left * sc + 0] = 1.0f;
    oMatrix[right * sc + 1] = 1.0f;
  } else if (sc == 1) {
    // A mono source feeds both speakers of the pair at full level.
    oMatrix[left * sc] = 1.0f;
    oMatrix[right * sc] = 1.0f;
  }
  return true;
}

bool BuildSpeakerMatrix(uint32_t iMixerChannel, uint32_t iSourceChannel, int iSpeakers, std::vector<float>& oMatrix) {
  alib::TChannelInfo source;
  alib::ChannelGetInfo(iSourceChannel, &source);
  alib::TChannelInfo mixer;
  alib::ChannelGetInfo(iMixerChannel, &mixer);
  return SpeakerMatrix(mixer.Chans, source.Chans, iSpeakers, oMatrix);
}

// With a matrix the channel is added paused and let go only once the matrix is set; otherwise a
// mix could run in between and send sound to the wrong speakers.
void PlugChannel(alib::Handle iMixer, alib::Handle iChannel, bool iUseMatrix, const std::vector<float>& iMatrix) {
  if (iUseMatrix) {
    alib::MixerStreamAddChannelEx(iMixer, iChannel,
                                  alib::MIXER_CHAN_BUFFER | alib::MIXER_CHAN_MATRIX | alib::MIXER_CHAN_PAUSE, 0, 0);
    alib::MixerChannelSetMatrix(iChannel, iMatrix.data());
    alib::MixerChannelFlags(iChannel, 0, alib::MIXER_CHAN_PAUSE);
  } else {
    alib::MixerStreamAddChannelEx(iMixer, iChannel, alib::MIXER_CHAN_BUFFER, 0, 0);
  }
}

// Adds the channel so that it begins at mixer frame iAtFrame. The library wants that point in
// bytes of mixer output: frame 48000 of a stereo float mixer is 48000 * 2 * 4 = 384000. A
// successful add is not enough, because the mixer may have moved on meanwhile, so the result is
// the confirmation asked for at the end.
bool PlugChannelAt(alib::Handle iMixer, alib::Handle iChannel, bool iUseMatrix, const std::vector<float>& iMatrix,
                   uint64_t iAtFrame, alib::Handle iRival, bool iHeld) {
  alib::TChannelInfo mixer;
  if (!alib::ChannelGetInfo(iMixer, &mixer)) return false;
  const uint64_t start = iAtFrame * mixer.Chans * ((mixer.Flags & alib::SAMPLE_FLOAT) ? 4 : 2);
  // Added paused: the matrix and the rival are in place before a mix can
  // begin it.
  const uint32_t flags = alib::MIXER_CHAN_BUFFER | alib::MIXER_CHAN_PAUSE | alib::MIXER_CHAN_ATPOS |
                         alib::MIXER_CHAN_EXACT | (iUseMatrix ? alib::MIXER_CHAN_MATRIX : 0) |
                         (iHeld ? alib::MIXER_CHAN_HELD : 0);
  if (!alib::MixerStreamAddChannelEx(iMixer, iChannel, flags, start, 0)) return false;
  if (iUseMatrix) alib::MixerChannelSetMatrix(iChannel, iMatrix.data());
  // A rival taken out of the mixer meanwhile no longer competes.
  if (iRival) alib::MixerChannelSetRival(iChannel, iRival);
  alib::MixerChannelFlags(iChannel, 0, alib::MIXER_CHAN_PAUSE);
  return alib::MixerChannelConfirmPlacement(iChannel);
}

// ---- TBassMixCueableSource ----

TBassMixCueableSource::TBassMixCueableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                             const TOpen& iOpen, const TRef<IBassMixer>& iMixer, int iSpeakers,
                                             uint32_t iFlags)
    : TBaseBassCueableSource(iInstance, iItem), fMixer(iMixer), fSpeakers(iSpeakers), fFlags(iFlags) {
  fMixed = true;
  // A decoding channel makes no sound by itself; the mixer pulls its data. fFlags keeps the
  // caller's flags without this addition.
  OpenFileChannel(iOpen, iFlags | alib::STREAM_DECODE);
}

template <class T>
TRef<T> TBassMixCueableSource::Make(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                    const TOpen& iOpen, const TRef<IBassMixer>& iMixer, int iSpeakers,
                                    uint32_t iFlags) {
  // Preparation waits until the object is complete: called from the base constructor, it would not
  // reach the version of a derived class, and the tempo channel would never be made.
  TRef<T> source = CreateObject<T>(iInstance, iItem, iOpen, iMixer, iSpeakers, iFlags);
  source->PrepareChannel();
  return source;
}

TRef<TBassMixCueableSource> TBassMixCueableSource::CreateFromURL(const TRef<IInstanceData>& iInstance,
                                                                 const TRef<IPlaylistItem>& iItem,
                                                                 const std::string& iURL,
                                                                 const TRef<IBassMixer>& iMixer, int iSpeakers,
                                                                 uint32_t iFlags) {
  TOpen open;
  open.Location = iURL;
  return Make<TBassMixCueableSource>(iInstance, iItem, open, iMixer, iSpeakers, iFlags);
}

TRef<TBassMixCueableSource> TBassMixCueableSource::CreateFromFileData(const TRef<IInstanceData>& iInstance,
                                                                      const TRef<IPlaylistItem>& iItem,
                                                                      const TRef<IFileData>& iData,
                                                                      const TRef<IBassMixer>& iMixer, int iSpeakers,
                                                                      uint32_t iFlags) {
  TOpen open;
  open.Kind = TOpen::okFileData;
  open.Data = iData;
  return Make<TBassMixCueableSource>(iInstance, iItem, open, iMixer, iSpeakers, iFlags);
}

void TBassMixCueableSource::PrepareChannel() {
  TBaseBassCueableSource::PrepareChannel();
  // Comes after the base preparation and works on fChannel as it is by then, since the matrix
  // depends on the channel count of the channel that is really plugged in.
  fUseMatrix = fMixer && BuildSpeakerMatrix(fMixer->GetChannel(), fChannel, fSpeakers, fMatrix);
}

// A placed source is already in the mixer but does not count as playing until DoStart adopts the
// placement and clears fPlacedAt.
bool TBassMixCueableSource::GetIsPlaying() {
  TReadScope<TBassMixCueableSource> read(*this);
  return fPluggedIn && fPlacedAt == kNotPlaced;
}

namespace {

// Bytes of one frame of a mixer's output.
uint64_t MixerFrameBytes(alib::Handle iMixer) {
  alib::TChannelInfo info;
  // Zero stands for a failed query; callers that divide by the result test for it first.
  if (!alib::ChannelGetInfo(iMixer, &info)) return 0;
  return uint64_t(info.Chans) * ((info.Flags & alib::SAMPLE_FLOAT) ? 4 : 2);
}

}  // namespace

// The mixer's handle names the time line: frames of two sources can be compared only when both
// answer the same value. Zero means there is no mixer.
uint64_t TBassMixCueableSource::GetTimeLine() {
  TReadScope<TBassMixCueableSource> read(*this);
  return fMixer ? fMixer->GetChannel() : 0;
}

bool TBassMixCueableSource::GetFrameAt(TTimeValue iPosition, uint64_t& oFrame) {
  TReadScope<TBassMixCueableSource> read(*this);
  if (!fMixer || !fPluggedIn || fCueMode) return false;
  const uint64_t frameBytes = MixerFrameBytes(fMixer->GetChannel());
  const uint64_t at = alib::MixerChannelGetMixPosition(fChannel, SecondsToBytes(std::max<TTimeValue>(iPosition, 0)));
  if (frameBytes == 0 || at == alib::NO_POSITION) return false;
  oFrame = at / frameBytes;
  return true;
}

// The mixer is not asked here; the frame is worked out from the placement. Placed at frame 96000
// from position 2.0 s on a 48000 Hz mixer, position 3.5 s falls on 96000 + 1.5 * 48000 = 168000.
// Positions before the placed one have no frame, and once the placement has begun the answer is
// false.
bool TBassMixCueableSource::GetPlacedFrameAt(TTimeValue iPosition, uint64_t& oFrame) {
  TReadScope<TBassMixCueableSource> read(*this);
  if (!fMixer || fPlacedAt == kNotPlaced || fPlacedFrom == alib::NO_POSITION || PlacementBegun()) return false;
  alib::TChannelInfo mix;
  if (!alib::ChannelGetInfo(fMixer->GetChannel(), &mix) || mix.Freq == 0) return false;
  const double seconds = iPosition - BytesToSeconds(fPlacedFrom);
  if (seconds < 0) return false;
  oFrame = fPlacedAt + uint64_t(std::llround(seconds * double(mix.Freq)));
  return true;
}

bool TBassMixCueableSource::PlacementBegun() const {
  if (fPlacedAt == kNotPlaced || !fMixer) return false;
  const uint64_t frameBytes = MixerFrameBytes(fMixer->GetChannel());
  const uint64_t mixing = alib::MixerStreamGetMixPosition(fMixer->GetChannel());
  // Strictly greater: a mixer standing exactly at the placed frame has not mixed it yet. PlaceAt
  // uses the same limit and still accepts that frame.
  return frameBytes > 0 && mixing != alib::NO_POSITION && mixing / frameBytes > fPlacedAt;
}

bool TBassMixCueableSource::PlaceStart(uint64_t iFrame) {
  TUpdateScope<TBassMixCueableSource> update(*this);
  return PlaceAt(iFrame, 0, false);
}

// Shared core of the placing methods, which hold the update lock around it. Asking again for the
// frame already placed succeeds without touching the mixer, while another frame first takes the
// old placement back. Only on success are fPluggedIn and fPlacedAt set, so after a refusal the
// source counts as neither plugged in nor placed.
bool TBassMixCueableSource::PlaceAt(uint64_t iFrame, alib::Handle iRival, bool iHeld) {
  if (!fMixer || fIsPlaying || fCueMode) return false;
  if (fPlacedAt == iFrame) return true;
  if (fPlacedAt != kNotPlaced) {
    if (PlacementBegun()) return false;  // sounding already: not moved under the listener
    CancelPlacement();
  }
  // Plugged in without a placement means that the source is already running in the mixer.
  if (fPluggedIn) return false;
  const alib::Handle mixer = fMixer->GetChannel();
  const uint64_t frameBytes = MixerFrameBytes(mixer);
  const uint64_t mixing = alib::MixerStreamGetMixPosition(mixer);
  if (frameBytes == 0 || mixing == alib::NO_POSITION || mixing / frameBytes > iFrame) return false;
  // The mixer may read from the channel before the start is certain, so CancelPlacement needs this
  // position to rewind to.
  fPlacedFrom = alib::ChannelGetPosition(fChannel, alib::POS_BYTE);
  // Set now and not left to DoStart, because the mixer can reach the frame before DoStart runs.
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
  // What the library reports once the source sounds belongs to the
  // playback that Start is about to number.
  fCallbackInfo.Generation.store(GetGeneration() + 1, std::memory_order_release);
  // Refused when the mixer began the block that holds the frame as it was
  // added: it would begin late.
  if (!PlugChannelAt(mixer, fChannel, fUseMatrix, fMatrix, iFrame, iRival, iHeld)) {
    // No playback follows from a refused placement, so the number announced above is withdrawn.
    fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
    return false;
  }
  fPluggedIn = true;
  fPlacedAt = iFrame;
  return true;
}

bool TBassMixCueableSource::PlaceCut(uint64_t iFrame) {
  TUpdateScope<TBassMixCueableSource> update(*this);
  if (!PlaceAt(iFrame, 0, true)) return false;
  // Tells DoStart to adopt this placement even if the mixer has not reached the frame yet.
  fPlacedForCut = true;
  return true;
}

// True means that the mixer accepted the release. When the frame has passed, only fPluggedIn is
// cleared and the placement stays on record; a DoStart that follows a cut placement then finds the
// channel unplugged and plugs it in at once.
bool TBassMixCueableSource::ReleaseCut() {
  TUpdateScope<TBassMixCueableSource> update(*this);
  if (fPlacedAt == kNotPlaced || !fPluggedIn) return false;
  if (alib::MixerChannelRelease(fChannel)) return true;
  // Passed while held: the mixer has let it go.
  if (alib::ErrorGetCode() == alib::ERROR_POSITION) fPluggedIn = false;
  return false;
}

alib::Handle TBassMixCueableSource::PlacedChannel() {
  TReadScope<TBassMixCueableSource> read(*this);
  return fPlacedAt != kNotPlaced && fPluggedIn ? fChannel : 0;
}

// PlacedChannel takes the other source's lock. Holding both locks at once could deadlock two
// sources that name each other, hence the order below. Without a usable rival this works like
// PlaceCut.
bool TBassMixCueableSource::PlaceCutInsteadOf(uint64_t iFrame, const TRef<IPlacedStartSource>& iPlaced) {
  // Read before this source's lock is taken.
  auto* other = dynamic_cast<TBassMixCueableSource*>(iPlaced.get());
  const alib::Handle rival = other && other != this ? other->PlacedChannel() : 0;
  TUpdateScope<TBassMixCueableSource> update(*this);
  if (!PlaceAt(iFrame, rival, true)) return false;
  fPlacedForCut = true;
  return true;
}

// Finds the earliest point, at least iMarginMs past what has been decoded, where a change can
// still take effect, and gives it both as a source position in bytes and as a mixer frame. It
// applies to a source that runs normally, not to one that is only placed.
bool TBassMixCueableSource::GetCutPoint(uint32_t iMarginMs, TCutPoint& oPoint) {
  TReadScope<TBassMixCueableSource> read(*this);
  if (!fMixer || !fPluggedIn || fCueMode || fPlacedAt != kNotPlaced) return false;
  const uint64_t decided = alib::ChannelGetPosition(fChannel, alib::POS_BYTE | alib::POS_DECODE);
  const uint64_t frameBytes = MixerFrameBytes(fMixer->GetChannel());
  if (decided == alib::NO_POSITION || frameBytes == 0) return false;
  const alib::Handle mixer = fMixer->GetChannel();
  uint64_t position = decided + alib::ChannelSeconds2Bytes(fChannel, double(iMarginMs) / 1000.0);
  uint64_t at = alib::MixerChannelGetMixPosition(fChannel, position);
  const uint64_t mixing = alib::MixerStreamGetMixPosition(mixer);
  if (at == alib::NO_POSITION || mixing == alib::NO_POSITION) return false;
  // The mixer decides a whole block at once, its sources in pieces: a point
  // inside the block it mixes now moves past that block, at the rates' ratio.
  if (at < mixing) {
    alib::TChannelInfo source, mix;
    if (!alib::ChannelGetInfo(fChannel, &source) || !alib::ChannelGetInfo(mixer, &mix) || mix.Freq == 0) return false;
    // Turns the mixer frames still missing into source frames, rounded up so as not to fall short.
    // If the point lies 480 frames behind on a 48000 Hz mixer and the source runs at 44100 Hz,
    // that is 480 * 44100 / 48000 = 441 source frames.
    const double frames = std::ceil(double((mixing - at) / frameBytes) * double(source.Freq) / double(mix.Freq));
    position += uint64_t(frames) * MixerFrameBytes(fChannel);
    // Asked again, because the frame returned must belong to the moved position.
    at = alib::MixerChannelGetMixPosition(fChannel, position);
    if (at == alib::NO_POSITION) return false;
  }
  oPoint.Position = position;
  oPoint.Frame = at / frameBytes;
  return true;
}

bool TBassMixCueableSource::FadeOutAt(const TCutPoint& iPoint, TTimeValue iDuration,
                                      const TRef<IPlacedStartSource>& iCutFor) {
  // The start the fade goes with, read before this source's lock is taken:
  // a channel of the same mixer, which decides the two as one.
  alib::Handle start = 0;
  if (iCutFor) {
    auto* other = dynamic_cast<TBassMixCueableSource*>(iCutFor.get());
    start = other && other != this ? other->PlacedChannel() : 0;
    // The fade is meant to happen together with that start, so without a placed channel there is
    // no fade at all. A null iCutFor, by contrast, asks for a fade on its own.
    if (start == 0) return false;
  }
  TUpdateScope<TBassMixCueableSource> update(*this);
  if (!fIsPlaying || !fPluggedIn) return false;
  return DoFadeOutAt(iPoint.Position, iDuration, start);
}

void TBassMixCueableSource::DoTakeBackPlacement() { CancelPlacement(); }

// Undoes PlaceAt step by step. The cut mark and the early reports are cleared even when nothing is
// placed. The channel leaves the mixer before it is rewound, so that the mixer cannot read from it
// during the seek, and the seek is skipped if the position never moved. It does not check whether
// the source is sounding already; callers that care must do so first.
void TBassMixCueableSource::CancelPlacement() {
  fPlacedForCut = false;
  DropEarlyReports();
  if (fPlacedAt == kNotPlaced) return;
  fPlacedAt = kNotPlaced;
  Unplug();
  fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
  if (fPlacedFrom != alib::NO_POSITION && alib::ChannelGetPosition(fChannel, alib::POS_BYTE) != fPlacedFrom)
    alib::ChannelSetPosition(fChannel, fPlacedFrom, alib::POS_BYTE);
}

// Takes the placement back in any case, even when it is sounding; TakeBackStart is the variant
// that spares a begun one.
void TBassMixCueableSource::CancelStart() {
  TUpdateScope<TBassMixCueableSource> update(*this);
  CancelPlacement();
}

// Leaves the decision to the mixer's withdrawal instead of PlacementBegun, whose answer could be
// out of date by the time the channel is removed. False means either that nothing was placed or
// that the start has begun and stays.
bool TBassMixCueableSource::TakeBackStart() {
  TUpdateScope<TBassMixCueableSource> update(*this);
  if (fPlacedAt == kNotPlaced) return false;
  // Withdrawn from the mixer, which then never mixes it; or begun already.
  // Only a begun one stays: any other failure takes it back as before.
  if (fPluggedIn) {
    if (alib::MixerChannelWithdraw(fChannel))
      fPluggedIn = false;
    else if (alib::ErrorGetCode() == alib::ERROR_ALREADY)
      return false;
  }
  CancelPlacement();
  return true;
}

// On false the outputs are not written. Once DoStart has adopted the placement, this answers false
// as well.
bool TBassMixCueableSource::GetPlacedStart(uint64_t& oFrame, bool& oBegun) {
  TReadScope<TBassMixCueableSource> read(*this);
  if (fPlacedAt == kNotPlaced) return false;
  oFrame = fPlacedAt;
  oBegun = PlacementBegun();
  return true;
}

// Without a mixer fPluggedIn stays false, so the source does not count as playing.
void TBassMixCueableSource::PlugIn() {
  if (!fMixer) return;
  PlugChannel(fMixer->GetChannel(), fChannel, fUseMatrix, fMatrix);
  fPluggedIn = true;
}

// May be called at any time: an unplugged source is left alone.
void TBassMixCueableSource::Unplug() {
  if (!fPluggedIn) return;
  alib::MixerChannelRemove(fChannel);
  fPluggedIn = false;
}

void TBassMixCueableSource::DoStart() {
  // A placed start whose frame the mixer has reached plays on as placed;
  // one still ahead (the start comes from elsewhere) is taken back, and the
  // source starts now.
  if (fPlacedAt != kNotPlaced) {
    // Clearing fPlacedAt alone turns the placement into ordinary playback: the channel stays in
    // the mixer and nothing is interrupted.
    if (PlacementBegun() || fPlacedForCut) {
      fPlacedAt = kNotPlaced;
      HandOnEarlyReports();
    } else {
      CancelPlacement();
    }
    fPlacedForCut = false;
  }
  fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
  // An adopted placement is normally still plugged in and must not be added twice; one taken back
  // above, or dropped by the mixer, is added here.
  if (!fPluggedIn) PlugIn();
}

// Only leaves the mixer; unlike DoStop it neither rewinds nor ends a fade.
void TBassMixCueableSource::DoPause() { Unplug(); }

void TBassMixCueableSource::DoStop() {
  Unplug();
  // A stop ends a running fade for good: no end-of-fade after it, and the
  // volume is back for the next start.
  CancelFade();
  // Rewound only after the removal, otherwise the mixer could go on with the beginning of the
  // item.
  alib::ChannelSetPosition(fChannel, 0, alib::POS_BYTE);
  alib::ChannelUpdate(fChannel, 0);
}

// While plugged in, the mixer is asked, since the channel's own position tells how far it has been
// read and not what is heard. An unknown position counts as 0.
TTimeValue TBassMixCueableSource::DoGetPosition() {
  if (fCueMode) return BytesToSeconds(CueModeLoopPosition());
  const uint64_t position = fPluggedIn ? alib::MixerChannelGetPosition(fChannel, alib::POS_BYTE)
                                       : alib::ChannelGetPosition(fChannel, alib::POS_BYTE);
  if (position == alib::NO_POSITION) return 0;
  return BytesToSeconds(position);
}

void TBassMixCueableSource::DoSetPosition(TTimeValue iValue) {
  // Must come first: the placed frame was chosen for the old position, and a later cancel would
  // seek back to fPlacedFrom and undo this one. It also unplugs a placed source, which then takes
  // the direct seek below.
  CancelPlacement();
  if (fCueMode) return;
  if (fPluggedIn)
    alib::MixerChannelSetPosition(fChannel, SecondsToBytes(iValue), alib::POS_BYTE);
  else
    alib::ChannelSetPosition(fChannel, SecondsToBytes(iValue), alib::POS_BYTE);
}

void TBassMixCueableSource::EndOfFadeCallback() {
  TUpdateScope<TBassMixCueableSource> update(*this);
  // Out of the mixer before the volume returns, or the faded source would be heard again at full
  // level.
  Unplug();
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
  DoEndOfFade();
}

bool TBassMixCueableSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  return bool(Supports<IBassMixPlaybackDevice>(iDevice));
}

void TBassMixCueableSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  TRef<IBassMixPlaybackDevice> device = Supports<IBassMixPlaybackDevice>(iDevice);
  if (!device) throw Exception("ChangeDevice: not supported");
  // The device is asked before the source's lock is taken.
  TRef<IBassMixer> mixer = device->GetMixer();
  const int speakers = device->GetMixerSpeakers();
  TUpdateScope<TBassMixCueableSource> update(*this);
  // The same mixer on the same speakers (a deck taking over a prebuffered
  // source): a placed start stays as it is, sounding or not.
  if (fPlacedAt != kNotPlaced && mixer && fMixer && mixer->GetChannel() == fMixer->GetChannel() &&
      speakers == fSpeakers) {
    fMixer = mixer;
    return;
  }
  CancelPlacement();
  // Read after the cancel on purpose: a source that was merely placed is unplugged by now and must
  // not start sounding on the new mixer, while a running one moves over.
  const bool wasPlugged = fPluggedIn;
  Unplug();
  fMixer = mixer;
  fSpeakers = speakers;
  // The new mixer may have another number of channels, so the old matrix cannot be kept.
  fUseMatrix = fMixer && BuildSpeakerMatrix(fMixer->GetChannel(), fChannel, fSpeakers, fMatrix);
  if (wasPlugged) PlugIn();
}

void TBassMixCueableSource::BeforeDestruction() {
  MarkDeleting();
  // The channel leaves the mixer before the base class goes on with the destruction, so that the
  // mixer no longer pulls from it.
  if (fPluggedIn && fChannel) alib::MixerChannelRemove(fChannel);
  fPluggedIn = false;
  TBaseBassCueableSource::BeforeDestruction();
}

// ---- TBassFxMixCueableSource ----

TRef<TBassFxMixCueableSource> TBassFxMixCueableSource::CreateFromURL(const TRef<IInstanceData>& iInstance,
                                                                     const TRef<IPlaylistItem>& iItem,
                                                                     const std::string& iURL,
                                                                     const TRef<IBassMixer>& iMixer, int iSpeakers,
                                                                     uint32_t iFlags) {
  TOpen open;
  open.Location = iURL;
  return Make<TBassFxMixCueableSource>(iInstance, iItem, open, iMixer, iSpeakers, iFlags);
}

TRef<TBassFxMixCueableSource> TBassFxMixCueableSource::CreateFromFileData(const TRef<IInstanceData>& iInstance,
                                                                          const TRef<IPlaylistItem>& iItem,
                                                                          const TRef<IFileData>& iData,
                                                                          const TRef<IBassMixer>& iMixer,
                                                                          int iSpeakers, uint32_t iFlags) {
  TOpen open;
  open.Kind = TOpen::okFileData;
  open.Data = iData;
  return Make<TBassFxMixCueableSource>(iInstance, iItem, open, iMixer, iSpeakers, iFlags);
}

// Wraps the channel in a tempo stream, which takes its place in fChannel; this has to precede the
// inherited preparation so that the latter works on the new channel. FX_FREESOURCE hands the
// original channel to the tempo stream, which frees it along with itself. Sources with more than
// two channels keep their plain channel.
void TBassFxMixCueableSource::PrepareChannel() {
  if (fChannel == 0) throw EBassAudio(BassErrorText(alib::ErrorGetCode()));
  alib::TChannelInfo info;
  alib::ChannelGetInfo(fChannel, &info);
  if (info.Chans <= 2) {
    const alib::Handle tempo = alib::TempoCreate(fChannel, fFlags | alib::STREAM_DECODE | alib::FX_FREESOURCE);
    if (tempo == 0) throw EBassAudio(BassErrorText(alib::ErrorGetCode()));
    fChannel = tempo;
  }
  TBassMixCueableSource::PrepareChannel();
}

void TBassFxMixCueableSource::ApplyTempo(float iValue) {
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_TEMPO, iValue);
}

void TBassFxMixCueableSource::ApplyPitch(float iValue) {
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_TEMPO_PITCH, iValue);
}

// ---- TBassMixStreamDataSource ----

TBassMixStreamDataSource::TBassMixStreamDataSource(const TRef<IInstanceData>& iInstance,
                                                   const TRef<IPlaylistItem>& iItem,
                                                   const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay,
                                                   const TRef<IBassMixer>& iMixer, int iSpeakers)
    : TBaseBassStreamDataSource(iInstance, iItem, iStreamData, iDelay), fMixer(iMixer) {
  fMixed = true;
  uint32_t flags = alib::STREAM_DECODE;
  if (iStreamData->GetSampleFormat() == sfFloat) flags |= alib::SAMPLE_FLOAT;
  // The user pointer must be exactly an IBassStreamData*, because StreamDataProc casts the void*
  // straight back to that type. It holds no reference, so the stream data must outlive the
  // channel.
  fChannel = alib::StreamCreate(uint32_t(iStreamData->GetSamplerate()), uint32_t(iStreamData->GetChannelCount()), flags,
                                StreamDataProc, static_cast<IBassStreamData*>(iStreamData.get()));
}

TRef<TBassMixStreamDataSource> TBassMixStreamDataSource::Create(const TRef<IInstanceData>& iInstance,
                                                                const TRef<IPlaylistItem>& iItem,
                                                                const TRef<IBassStreamData>& iStreamData,
                                                                TTimeValue iDelay, const TRef<IBassMixer>& iMixer,
                                                                int iSpeakers) {
  TRef<TBassMixStreamDataSource> source =
      CreateObject<TBassMixStreamDataSource>(iInstance, iItem, iStreamData, iDelay, iMixer, iSpeakers);
  source->PrepareChannel();
  // From here on the stream runs in the mixer; start, pause and stop only
  // change its volume.
  source->PlugIn(iSpeakers);
  return source;
}

// The matrix is not stored, as the library is given it at once; each new mixer therefore needs the
// speakers again.
void TBassMixStreamDataSource::PlugIn(int iSpeakers) {
  if (!fMixer) return;
  std::vector<float> matrix;
  const bool useMatrix = BuildSpeakerMatrix(fMixer->GetChannel(), fChannel, iSpeakers, matrix);
  PlugChannel(fMixer->GetChannel(), fChannel, useMatrix, matrix);
}

bool TBassMixStreamDataSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                               const TRef<IPlaybackDeviceList>&) {
  return bool(Supports<IBassMixPlaybackDevice>(iDevice));
}

void TBassMixStreamDataSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  TRef<IBassMixPlaybackDevice> device = Supports<IBassMixPlaybackDevice>(iDevice);
  if (!device) throw Exception("ChangeDevice: not supported");
  TRef<IBassMixer> mixer = device->GetMixer();
  const int speakers = device->GetMixerSpeakers();
  TUpdateScope<TBassMixStreamDataSource> update(*this);
  // The stream goes into the new mixer whatever the playing state, unlike a cueable source,
  // because it is meant to run there even while stopped. It leaves the old mixer first.
  alib::MixerChannelRemove(fChannel);
  fMixer = mixer;
  PlugIn(speakers);
}

}  // namespace tessaron
