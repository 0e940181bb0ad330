/*
 * Builds audio sources that play into a device's mixer stream, and feeds the live ones among them.
 * The build operations get a mixer object and the speakers from TakeMixer and hand them to the
 * source they create. Network and record sources first wrap their provider in a TBassStreamData,
 * whose GetData runs on the library's processing thread and fills gaps with silence. A stall
 * travels from there as a message to the object's own queue, where HandleMessage tells the
 * observers and ProcessMessage writes the log line. TSharedMixerUse stands apart from this path
 * and decides when a shared mixer stream is opened and closed.
 */
#include "devices/BassMixPlaybackDevice.h"

#include "audio/BassHelpers.h"
#include "audio/BassMixSource.h"
#include "audio/BassMultiAudio.h"
#include "audio/HTTPStreamDataProvider.h"
#include "devices/RecordDevice.h"
#include "framework/UpdateScope.h"
#include "audiolib/BassUtils.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/Translation.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// ---- TBaseBassMixPlaybackDevice ----

TBaseBassMixPlaybackDevice::TBaseBassMixPlaybackDevice(const TRef<IInstanceData>& iInstance)
    : TBasePlaybackDevice(iInstance), fManager(FindBassManager(iInstance)) {}

TRef<IBassMixer> TBaseBassMixPlaybackDevice::GetMixer() {
  TUpdateScope<TBaseBassMixPlaybackDevice> update(*this);
  return DoGetMixer();
}

int32_t TBaseBassMixPlaybackDevice::GetMixerSpeakers() {
  TUpdateScope<TBaseBassMixPlaybackDevice> update(*this);
  return DoGetMixerSpeakers();
}

// Starts from the manager's options and adds float samples in every case. The pre-scan is added
// only for an item marked VBR; a null item gets the common flags alone.
uint32_t TBaseBassMixPlaybackDevice::GetStreamFlags(const TRef<IPlaylistItem>& iItem) {
  uint32_t flags = BassOptionsToStreamFlags(fManager->GetOptions()) | alib::SAMPLE_FLOAT;
  if (iItem && iItem->GetOptions().Contains(pioVBR)) flags |= alib::STREAM_PRESCAN;
  return flags;
}

void TBaseBassMixPlaybackDevice::TakeMixer(const TRef<IPlaylistItem>& iItem, TRef<IBassMixer>& oMixer,
                                           int32_t& oSpeakers, uint32_t& oFlags) {
  // The item's options are read before the device's lock is taken.
  const uint32_t flags = GetStreamFlags(iItem);
  TUpdateScope<TBaseBassMixPlaybackDevice> update(*this);
  // Mixer and speakers are read inside the same update, so they belong to the same state of the
  // device. Two separate calls of GetMixer and GetMixerSpeakers could have a change between them.
  oMixer = DoGetMixer();
  oSpeakers = DoGetMixerSpeakers();
  oFlags = flags;
}

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildFileSource(const TRef<IPlaylistItem>& iItem,
                                                               const std::string& iURL) {
  TRef<IBassMixer> mixer;
  int32_t speakers = 0;
  uint32_t flags = 0;
  TakeMixer(iItem, mixer, speakers, flags);
  // The pitching option picks the class of the source; both classes take the same arguments, so a
  // change to one call belongs in the other and in BuildFileDataSource too.
  if (fManager->GetOptions().Contains(boPitching))
    return TRef<IAudioSource>(TBassFxMixCueableSource::CreateFromURL(fInstance, iItem, iURL, mixer, speakers, flags));
  return TRef<IAudioSource>(TBassMixCueableSource::CreateFromURL(fInstance, iItem, iURL, mixer, speakers, flags));
}

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildFileDataSource(const TRef<IPlaylistItem>& iItem,
                                                                   const TRef<IFileData>& iData) {
  TRef<IBassMixer> mixer;
  int32_t speakers = 0;
  uint32_t flags = 0;
  TakeMixer(iItem, mixer, speakers, flags);
  if (fManager->GetOptions().Contains(boPitching))
    return TRef<IAudioSource>(
        TBassFxMixCueableSource::CreateFromFileData(fInstance, iItem, iData, mixer, speakers, flags));
  return TRef<IAudioSource>(TBassMixCueableSource::CreateFromFileData(fInstance, iItem, iData, mixer, speakers, flags));
}

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildStreamDataSource(const TRef<IPlaylistItem>& iItem,
                                                                     const TRef<IBassStreamData>& iStreamData,
                                                                     TTimeValue iDelay) {
  TRef<IBassMixer> mixer;
  int32_t speakers = 0;
  uint32_t flags = 0;
  // The flags are meant for opening file streams and go unused here, because the stream data
  // already brings its own stream.
  TakeMixer(iItem, mixer, speakers, flags);
  return TRef<IAudioSource>(TBassMixStreamDataSource::Create(fInstance, iItem, iStreamData, iDelay, mixer, speakers));
}

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem,
                                                                        const std::string& iURL, TTimeValue iDelay,
                                                                        int32_t iTimeout) {
  // One connection per address, shared by every player of the stream; the
  // item's own time-out is the connection's read time-out, and the stream
  // data takes the item's timeout.
  TRef<IBassHTTPStreamDataProvider> provider = GetHTTPStreamDataProvider(fInstance, iURL, iTimeout);
  // The timeout is in seconds, as GetData multiplies it by 1000: without an item, a stall is
  // reported after 10 * 1000 = 10000 ms.
  const int32_t timeout = iItem ? iItem->GetTimeout() : 10;
  TRef<TBassStreamData> data =
      CreateObject<TBassStreamData>(fInstance, TRef<IBassStreamDataProvider>(provider.get()), 0u, timeout);
  return BuildStreamDataSource(iItem, TRef<IBassStreamData>(data.get()), iDelay);
}

TRef<IAudioSource> TBaseBassMixPlaybackDevice::BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem,
                                                                       const TRef<IRecordDevice>& iDevice,
                                                                       TTimeValue iDelay) {
  // Only record devices that also offer the IBassRecordDevice interface can feed a mixer; others
  // are refused before a provider is created.
  TRef<IBassRecordDevice> record = Supports<IBassRecordDevice>(iDevice);
  if (!record) throw Exception(Translate("The record device is not compatible with this output device"));
  TRef<IBassStreamDataProvider> provider(CreateObject<TBassRecordStreamDataProvider>(fInstance, record).get());
  // Without an item the timeout is 0, which switches the stall report off, since GetData reports
  // only when fTimeout > 0.
  TRef<IBassStreamData> data(
      CreateObject<TBassStreamData>(fInstance, provider, 0u, iItem ? iItem->GetTimeout() : 0).get());
  return BuildStreamDataSource(iItem, data, iDelay);
}

TRef<IMultiAudioSource> TBaseBassMixPlaybackDevice::BuildMultiSource(const TRef<IPlaylistItem>& iItem,
                                                                     const TRef<IMultiPlaylist>& iItems,
                                                                     const TByteSet& iRegions, bool iFailsafe) {
  TRef<IBassMixer> mixer;
  int32_t speakers = 0;
  uint32_t flags = 0;
  TakeMixer(iItem, mixer, speakers, flags);
  // The multi source is given SAMPLE_FLOAT alone; the flags that TakeMixer worked out for the item
  // are not passed on.
  return TRef<IMultiAudioSource>(TBassMultiAudioSource::CreateWithMixer(
      fInstance, iItem, iItems, iRegions, mixer, speakers, alib::SAMPLE_FLOAT, false, iFailsafe));
}

// ---- TSharedMixerUse ----

TSharedMixerUse::~TSharedMixerUse() {
  // A stream that still has users is closed here as well. No lock is taken, so no other thread may
  // be using the object by now.
  if (fChannel && fClose) fClose(fChannel);
}

// The first user opens the stream and later ones get the same channel: two calls open it once and
// leave the count at 2. fOpen runs with fLock held, so it must not call back into this object, and
// a second caller waits until the opening has succeeded or failed.
alib::Handle TSharedMixerUse::Acquire() {
  std::lock_guard g(fLock);
  ++fUseCount;
  if (fUseCount == 1) {
    alib::Handle channel = 0;
    try {
      channel = fOpen ? fOpen() : 0;
    } catch (...) {
      // The count was raised before the opening, so both ways of failing, an exception and a zero
      // channel, must lower it again. Otherwise the next call would count 2, skip the opening and
      // return channel 0.
      --fUseCount;
      throw;
    }
    if (channel == 0) {
      --fUseCount;
      RaiseBassError("BASS_Mixer_StreamCreate");
    }
    fChannel = channel;
  }
  return fChannel;
}

void TSharedMixerUse::Release() {
  alib::Handle closing = 0;
  {
    std::lock_guard g(fLock);
    // A release without a matching acquisition is ignored, so the count never drops below 0.
    if (fUseCount <= 0) return;
    if (--fUseCount == 0) {
      closing = fChannel;
      fChannel = 0;
    }
  }
  // The channel was taken out under the lock and is closed after it, so a close function that asks
  // for the use count does not deadlock.
  if (closing && fClose) fClose(closing);
}

int32_t TSharedMixerUse::GetUseCount() {
  std::lock_guard g(fLock);
  return fUseCount;
}

alib::Handle TSharedMixerUse::GetChannel() {
  std::lock_guard g(fLock);
  return fChannel;
}

// ---- TBassStreamData ----

TBassStreamData::TBassStreamData(const TRef<IInstanceData>& iInstance, const TRef<IBassStreamDataProvider>& iProvider,
                                 uint32_t iTargetBufferLevel, int32_t iTimeout)
    : TUpdateObject(iInstance), fProvider(iProvider), fTargetBufferLevel(iTargetBufferLevel), fTimeout(iTimeout) {
  // Kept as a copy for the text of the stall warning.
  fProviderDescription = fProvider->GetDescription();
  fSourceStream = fProvider->GetClientStream();
  fLastGoodBuffer.store(GetTickCount64());
  if (!alib::ChannelGetInfo(fSourceStream, &fChannelInfo)) {
    // The error code is read before the stream is given back, because another library call could
    // replace it. The stream must be freed here: when a constructor throws, BeforeDestruction does
    // not run for the object.
    const std::string text = "BASS_ChannelGetInfo: " + BassErrorText(alib::ErrorGetCode());
    fProvider->FreeClientStream(fSourceStream);
    throw EBassAudio(text);
  }
  // GetSampleFormat can only answer float or 16-bit, so 8-bit data would be passed off as 16-bit.
  if (fChannelInfo.Flags & alib::SAMPLE_8BITS) {
    fProvider->FreeClientStream(fSourceStream);
    throw Exception("Cannot handle 8-bit streams");
  }
}

TBassStreamData::~TBassStreamData() = default;

void TBassStreamData::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TBassStreamData::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  if (!fMessageQueue) return;
  // Until the handle is published here, GetData finds 0 and posts nothing.
  fOwnHandle.store(GetMessageHandle(), std::memory_order_release);
  fMessageQueue->BeginObserve(Supports<IObservable>(fProvider));
}

void TBassStreamData::BeforeDestruction() {
  // The handle is cleared first, so that reads from now on post no stall to a queue that is being
  // taken down. The client stream goes back last, after the observing has ended.
  fOwnHandle.store(0, std::memory_order_release);
  if (fMessageQueue) fMessageQueue->EndObserve(Supports<IObservable>(fProvider));
  TUpdateObject::BeforeDestruction();
  if (fProvider && fSourceStream) fProvider->FreeClientStream(fSourceStream);
  fSourceStream = 0;
}

TSampleFormat TBassStreamData::GetSampleFormat() {
  return (fChannelInfo.Flags & alib::SAMPLE_FLOAT) ? sfFloat : sf16bit;
}

// The answer is in milliseconds. Putting no data makes the library return the bytes it has queued:
// at 48000 Hz, stereo, float, 76800 bytes are 0.2 s, so the result is 200. A failed query counts
// as 0.
uint32_t TBassStreamData::GetDataAvailable() {
  const uint32_t bytes = alib::StreamPutData(fSourceStream, nullptr, 0);
  if (bytes == alib::NO_DATA) return 0;
  const double seconds = alib::ChannelBytes2Seconds(fSourceStream, bytes);
  return seconds > 0 ? uint32_t(seconds * 1000) : 0;
}

// The caller is always told that it got iCount bytes. If 4096 are asked for and 1000 arrive, bytes
// 1000 to 4095 become zero, which is silence in both sample formats, and 4096 is returned.
uint32_t TBassStreamData::GetData(void* iBuffer, uint32_t iCount) {
  const uint32_t n = alib::ChannelGetData(fSourceStream, iBuffer, iCount);
  const uint64_t now = GetTickCount64();
  if (n == iCount) {
    fLastGoodBuffer.store(now, std::memory_order_release);
    fTimeoutSent.store(false, std::memory_order_release);
    return n;
  }
  // The time runs from the last complete read; a partial read does not restart it. The exchange
  // stands last in the condition, so the flag is set only once the timeout has really passed, and
  // further short reads then stay quiet until a full read or ResetTimeout clears it.
  const uint64_t elapsed = now - fLastGoodBuffer.load(std::memory_order_acquire);
  if (fTimeout > 0 && elapsed >= uint64_t(fTimeout) * 1000 && !fTimeoutSent.exchange(true)) {
    // The report is made on the object's own queue: this is the audio
    // library's processing thread.
    const TMessageHandle handle = fOwnHandle.load(std::memory_order_acquire);
    if (handle && fInstance) {
      try {
        TVariantArray data;
        data.push_back(TVariant(uint64_t(elapsed)));
        fInstance->GetMessageDispatcher()->PostMessage(
            handle, TRef<IBaseMessage>(new TBaseMessage(0, "STREAMDATA_STALLED", std::move(data))));
      } catch (...) {
        // Nothing may leave the processing thread.
      }
    }
  }
  auto* bytes = static_cast<uint8_t*>(iBuffer);
  // NO_DATA is an error value and not a byte count, so nothing in the buffer is kept then.
  const uint32_t kept = (n == alib::NO_DATA) ? 0 : std::min(n, iCount);
  std::fill(bytes + kept, bytes + iCount, uint8_t(0));
  return iCount;
}

void TBassStreamData::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::HandleMessage(iMessage);
  // GetData posts with sender 0; a message of this type from any other sender is not this object's
  // own stall.
  if (iMessage->GetMessageType() != "STREAMDATA_STALLED" || iMessage->GetSender() != 0) return;
  const std::string elapsed = iMessage->GetDataCount() > 0 ? std::to_string(iMessage->GetData(0).AsInteger()) : "0";
  const std::string text =
      FormatArgs(Translate("%s: timeout waiting for data after %d milliseconds"), {fProviderDescription, elapsed});
  NotifyObservers("STREAMDATA_TIMEOUT");
  fPendingWarning = text;  // logged once the update has ended
}

void TBassStreamData::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::ProcessMessage(iMessage);
  std::string warning;
  // The swap empties the field, so a later message does not log the same warning again.
  warning.swap(fPendingWarning);
  if (warning.empty()) return;
  Log(lcWarning, warning);
}

}  // namespace tessaron
