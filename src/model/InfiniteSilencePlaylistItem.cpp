/*
 * Provides a playlist item that is silent without end, and the source that stands for its
 * playback. With no audio to measure time by, the source gets along with a playing flag and the ID
 * of the latest fade, both changed inside LockedUpdate. FadeOut posts a delayed message carrying
 * the ID, HandleMessage compares it on arrival, and EndOfFade finishes.
 */
#include "model/InfiniteSilencePlaylistItem.h"

#include <cmath>
#include <limits>
#include <random>

#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Messages.h"
#include "model/ModelHelpers.h"

namespace tessaron {

namespace {

// Each thread has its own generator, so no lock is needed around it. The results run from 0 to
// 0x7FFFFFFE and are never negative.
int32_t NewFadeID() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, 0x7FFFFFFE)(generator);
}

}  // namespace

TInfiniteSilencePlaylistItem::TInfiniteSilencePlaylistItem(const TRef<IInstanceData>& iInstance)
    : TPlayablePlaylistItem(iInstance) {
  fItemType = pitSilence;
}

TRef<IAudioSource> TInfiniteSilencePlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                              const TRef<IPlaybackDeviceList>& iRegionDevices) {
  return TRef<IAudioSource>(CreateObject<TInfiniteSilenceAudioSource>(fInstance, TRef<IPlaylistItem>(this)));
}

TInfiniteSilenceAudioSource::TInfiniteSilenceAudioSource(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylistItem>& iItem)
    : TUpdateObject(iInstance), fItem(iItem) {}

void TInfiniteSilenceAudioSource::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TInfiniteSilenceAudioSource::Play() {
  LockedUpdate(*this, [&] { fIsPlaying = true; });
}

void TInfiniteSilenceAudioSource::Stop() {
  LockedUpdate(*this, [&] { fIsPlaying = false; });
}

void TInfiniteSilenceAudioSource::FadeOut(TTimeValue iDuration) {
  const double ms = std::trunc(iDuration * 1000);
  // The negated range test also refuses NaN, for which both comparisons are false; the cast to
  // int32_t below would be undefined for it. 2.5 seconds give 2500 ms. A bad time raises even when
  // the source is stopped, as fIsPlaying is looked at later.
  if (!(ms >= std::numeric_limits<int32_t>::min() && ms <= std::numeric_limits<int32_t>::max()))
    throw ERangeError("Fade time out of range");
  LockedUpdate(*this, [&] {
    if (!fIsPlaying) return;
    fFadeID = NewFadeID();
    TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>();
    if (!dispatcher) return;
    TVariantArray data;
    data.push_back(TVariant(fFadeID));
    dispatcher->PostMessageDelayed(GetMessageHandle(), int32_t(ms),
                                   TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), "ENDOFFADE", std::move(data))));
  });
}

void TInfiniteSilenceAudioSource::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::HandleMessage(iMessage);
  if (iMessage->GetMessageType() != "ENDOFFADE" || iMessage->GetDataCount() < 1) return;
  // Messages are handled inside an update: the fields are ours.
  if (fIsPlaying && iMessage->GetData(0).AsInteger() == fFadeID) EndOfFade();
}

void TInfiniteSilenceAudioSource::EndOfFade() {
  // Cleared before the observers are told, so the source already counts as stopped when the
  // message goes out.
  LockedUpdate(*this, [&] { fIsPlaying = false; });
  PostToObservers(TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), "AUDIOSOURCE_ENDOFFADE")));
}

}  // namespace tessaron
