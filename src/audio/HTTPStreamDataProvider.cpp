#include "audio/HTTPStreamDataProvider.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "audiolib/BassUtils.h"
#include "audiolib/StreamText.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

// The read time-out of a connection when neither its listeners nor the
// library's configuration give one: a stream that stalls is never silence
// for good.
constexpr uint32_t kDefaultReadTimeoutMs = 5000;

// Milliseconds of the machine's monotonic clock.  The read time-out is about
// the network, whose time is the real one: on a test's virtual clock, which
// may run far ahead of what a slow machine decodes meanwhile, a connection
// that delivers would be taken for one that stalled.
uint64_t NetworkTickMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// The providers by address.  An entry is either a living provider (a weak
// reference) or a connection being opened by one caller, which the others
// for the same address wait for.
struct TProviderTable {
  struct TEntry {
    TWeakRef<TBassHTTPStreamDataProvider> Provider;
    bool Opening = false;
  };
  std::mutex Lock;
  std::condition_variable Changed;
  std::map<std::string, TEntry> Entries;
};

TProviderTable& Providers() {
  static auto* table = new TProviderTable();  // lives as long as the program
  return *table;
}

}  // namespace

TRef<IBassHTTPStreamDataProvider> GetHTTPStreamDataProvider(const TRef<IInstanceData>& iInstance,
                                                            const std::string& iURL, int32_t iReadTimeout) {
  TProviderTable& table = Providers();
  {
    std::unique_lock lock(table.Lock);
    for (;;) {
      TProviderTable::TEntry& entry = table.Entries[iURL];
      if (!entry.Opening) {
        // A reference with a count, or none when the provider is going.
        if (TRef<TBassHTTPStreamDataProvider> living = entry.Provider.Lock()) {
          living->UseReadTimeout(iReadTimeout);
          return TRef<IBassHTTPStreamDataProvider>(living.get());
        }
        entry.Opening = true;
        break;
      }
      Clock().WaitUntil(lock, table.Changed, INFINITE_TICK, [&] { return !table.Entries[iURL].Opening; });
    }
  }
  // Connecting may take long: the table is free meanwhile.
  TRef<TBassHTTPStreamDataProvider> provider;
  try {
    provider = CreateObject<TBassHTTPStreamDataProvider>(iInstance, iURL);
  } catch (...) {
    {
      std::lock_guard g(table.Lock);
      table.Entries.erase(iURL);
    }
    NotifyAllWaiters(table.Changed);
    throw;
  }
  {
    std::lock_guard g(table.Lock);
    TProviderTable::TEntry& entry = table.Entries[iURL];
    entry.Provider = provider;
    entry.Opening = false;
  }
  NotifyAllWaiters(table.Changed);
  provider->UseReadTimeout(iReadTimeout);
  return TRef<IBassHTTPStreamDataProvider>(provider.get());
}

// ---- TBassHTTPStreamDataProvider ----

TBassHTTPStreamDataProvider::TBassHTTPStreamDataProvider(const TRef<IInstanceData>& iInstance, const std::string& iURL)
    : TUpdateObject(iInstance), fURL(iURL) {
  const alib::Handle download = alib::StreamCreateURL(fURL, 0, alib::STREAM_DECODE, nullptr, nullptr);
  BassCheck("BASS_StreamCreateURL", download != 0);
  if (!alib::ChannelGetInfo(download, &fChannelInfo)) {
    const int code = alib::ErrorGetCode();
    alib::StreamFree(download);
    throw EBassAudio("BASS_ChannelGetInfo: " + BassErrorText(code));
  }
  // Float all the way: the decoded stream is float, and so are the
  // consumers' streams.
  fMixerChannel = alib::MixerStreamCreate(fChannelInfo.Freq, fChannelInfo.Chans,
                                          alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  if (!fMixerChannel) {
    const int code = alib::ErrorGetCode();
    alib::StreamFree(download);
    throw EBassAudio("BASS_MixerStreamCreate: " + BassErrorText(code));
  }
  fDownloadChannel.store(download);
  try {
    ConnectDownloadChannel();
  } catch (...) {
    alib::StreamFree(download);
    alib::StreamFree(fMixerChannel);
    throw;
  }
  fBufSize = uint32_t(alib::ChannelSeconds2Bytes(fMixerChannel, 2.0));
}

TBassHTTPStreamDataProvider::~TBassHTTPStreamDataProvider() = default;

void TBassHTTPStreamDataProvider::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  fPullThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { DownloadThreadExecute(iControl); }, "HTTPStream " + fURL, tpLower);
  // Counted from its start: its rounds run on the program's clock, and a
  // test's clock must wait for a round in progress rather than run past it.
  // A thread counts otherwise only from its first wait that blocks, and
  // this one's may never block while it is young: GetClientStream wakes it
  // again and again, so each wait finds the event set and returns at once.
  // On a loaded machine (the thread runs at a lower priority) the clock
  // would then move on for seconds while the stream's buffer drains, and
  // the listener's stream would run dry where no network stalled.
  fPullThread->StartCounted();
}

void TBassHTTPStreamDataProvider::BeforeDestruction() {
  MarkDeleting();
  {
    // The address's entry goes with its provider (unless a new connection
    // of the address is being opened already).
    TProviderTable& table = Providers();
    std::lock_guard g(table.Lock);
    auto it = table.Entries.find(fURL);
    if (it != table.Entries.end() && !it->second.Opening && it->second.Provider.Expired()) table.Entries.erase(it);
  }
  // The thread first: it uses the channels.
  fPullThread.reset();
  // Freeing waits for a running sync procedure of the channel.
  if (const alib::Handle download = fDownloadChannel.exchange(0)) alib::StreamFree(download);
  if (fMixerChannel) alib::StreamFree(fMixerChannel);
  fMixerChannel = 0;
  // Consumers free their streams before they let the provider go; any left
  // over go with it.
  for (alib::Handle client : fClientStreams) alib::StreamFree(client);
  fClientStreams.clear();
  TUpdateObject::BeforeDestruction();
}

void TBassHTTPStreamDataProvider::ConnectDownloadChannel() {
  const alib::Handle download = fDownloadChannel.load();
  alib::ChannelSetSync(download, alib::SYNC_META, 0, MetaSyncProc, this);
  alib::ChannelSetSync(download, alib::SYNC_END, 0, EndSyncProc, this);
  alib::ChannelSetSync(download, alib::SYNC_DOWNLOAD, 0, EndSyncProc, this);
  UpdateMetaData();
  BassCheck("BASS_Mixer_StreamAddChannel",
            alib::MixerStreamAddChannel(fMixerChannel, download, alib::MIXER_CHAN_AUTOFREE));
  alib::ChannelPlay(download, false);
}

void TBassHTTPStreamDataProvider::MetaSyncProc(alib::Handle, alib::Handle, uint32_t, void* iUser) {
  static_cast<TBassHTTPStreamDataProvider*>(iUser)->UpdateMetaData();
}

void TBassHTTPStreamDataProvider::EndSyncProc(alib::Handle, alib::Handle, uint32_t, void* iUser) {
  static_cast<TBassHTTPStreamDataProvider*>(iUser)->fEnded.store(true, std::memory_order_release);
}

void TBassHTTPStreamDataProvider::UpdateMetaData() {
  if (IsDeleting()) return;
  const alib::Handle download = fDownloadChannel.load();
  const char* tags = download ? alib::ChannelGetTags(download, alib::TAG_META) : nullptr;
  if (!tags) return;
  std::string title;
  if (!alib::detail::ParseStreamTitle(tags, title)) return;
  TUpdateScope update(*this);
  fSongTitle = std::move(title);
}

std::string TBassHTTPStreamDataProvider::GetDynamicTitle() {
  TReadScope read(*this);
  return fErrorMessage.empty() ? fSongTitle : fErrorMessage;
}

bool TBassHTTPStreamDataProvider::GetConnected() { return fDownloadChannel.load() != 0; }

int32_t TBassHTTPStreamDataProvider::GetClientCount() {
  TReadScope read(*this);
  return int32_t(fClientStreams.size());
}

std::string TBassHTTPStreamDataProvider::GetConnectionError() {
  TReadScope read(*this);
  return fConnectionError;
}

void TBassHTTPStreamDataProvider::UseReadTimeout(int32_t iSeconds) {
  if (iSeconds <= 0) return;
  const uint32_t ms = uint32_t(std::min<int64_t>(int64_t(iSeconds) * 1000, INT32_MAX));
  uint32_t current = fOwnReadTimeout.load();
  while ((current == 0 || ms < current) && !fOwnReadTimeout.compare_exchange_weak(current, ms)) {
  }
}

uint32_t TBassHTTPStreamDataProvider::GetReadTimeout() {
  if (const uint32_t own = fOwnReadTimeout.load()) return own;
  if (const uint32_t library = alib::GetConfig(alib::CONFIG_NET_READTIMEOUT); library > 0 && library != alib::NO_DATA)
    return library;
  return kDefaultReadTimeoutMs;
}

void TBassHTTPStreamDataProvider::ReportConnectionError(const std::string& iError) {
  {
    TUpdateScope update(*this);
    if (fConnectionError == iError) return;
    fConnectionError = iError;
  }
  if (iError.empty()) return;
  if (TRef<ILogger> logger = Service<ILogger>())
    logger->SystemLog(lcWarning, FormatMessageText(Translate("Stream %s: %s"), {fURL, iError}));
}

void TBassHTTPStreamDataProvider::LoseConnection(const std::string& iCause) {
  const alib::Handle download = fDownloadChannel.exchange(0);
  // Freeing waits for its sync procedures, which may take the update.
  if (download) alib::StreamFree(download);
  const std::string error = FormatMessageText(Translate("connection lost (%s)"), {iCause});
  {
    TUpdateScope update(*this);
    // Noted before the message goes, so that its receivers can read it.
    fLossCause = iCause;
    fConnectionError = error;
    PostConnectionLost(0);
    fErrorMessage = Translate("Reconnecting...");
  }
  if (TRef<ILogger> logger = Service<ILogger>())
    logger->SystemLog(lcWarning, FormatMessageText(Translate("Stream %s: %s"), {fURL, error}));
}

std::string TBassHTTPStreamDataProvider::GetLossCause() {
  TReadScope read(*this);
  return fLossCause;
}

uint32_t TBassHTTPStreamDataProvider::GetClientStream() {
  const alib::Handle stream =
      alib::StreamCreate(fChannelInfo.Freq, fChannelInfo.Chans,
                         alib::STREAM_DECODE | alib::STREAM_RESTRATE | alib::SAMPLE_FLOAT, alib::StreamProcPush(),
                         nullptr);
  BassCheck("BASS_StreamCreate", stream != 0);
  {
    TUpdateScope update(*this);
    fClientStreams.push_back(stream);
  }
  TRef<IConfiguration> config = Service<IConfiguration>();
  const int32_t minBuffer = config ? config->ReadInteger("bass", "Options", "HTTPMinBuffer", 1000) : 1000;
  if (minBuffer > 0) {
    // Outside the lock: the download thread fills the stream meanwhile.  A
    // wait for the network, in its real time (as the read time-out): a
    // test's virtual clock must not run on while the data is on its way.
    // So the download thread is woken for each look rather than left to its
    // round on the program's clock (which a test holds still while this
    // thread is busy): what it pushed before this stream was added went to
    // the others only, and a stream that starts empty starts late.
    const uint64_t target = alib::ChannelSeconds2Bytes(stream, minBuffer / 1000.0);
    for (int32_t i = 0; i < minBuffer * 2 / 10; ++i) {
      const uint32_t queued = alib::StreamPutData(stream, nullptr, 0);
      if (queued != alib::NO_DATA && queued >= target) break;
      if (fPullThread) fPullThread->SignalEvent();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return stream;
}

void TBassHTTPStreamDataProvider::FreeClientStream(uint32_t iHandle) {
  {
    TUpdateScope update(*this);
    auto it = std::find(fClientStreams.begin(), fClientStreams.end(), iHandle);
    if (it == fClientStreams.end()) return;
    fClientStreams.erase(it);
  }
  alib::StreamFree(iHandle);
}

void TBassHTTPStreamDataProvider::PostConnectionLost(uint64_t iMilliseconds) {
  TVariantArray data;
  data.push_back(TVariant(iMilliseconds));
  NotifyObserversWithData("CONNECTION_LOST", std::move(data));
}

uint32_t TBassHTTPStreamDataProvider::ReadConnection(std::vector<char>& oBuffer, bool& oArrived) {
  // The mixer pads a source that has run dry, or that still fills its
  // pre-buffer, with silence, as much as it is asked for: taken as it
  // comes, a live stream would reach its listeners as bursts of sound in
  // long silences, many times faster than it is played.  So the read asks
  // for no more than the connection holds, and passes on no more than the
  // mixer really took from it.
  const alib::Handle download = fDownloadChannel.load();
  const uint32_t frameBytes = std::max<uint32_t>(fChannelInfo.Chans, 1) * sizeof(float);
  const uint32_t held = alib::ChannelGetData(download, nullptr, alib::DATA_AVAILABLE);
  if (held == alib::NO_DATA) return alib::NO_DATA;
  // What the connection holds beyond what the last read left has come since.
  oArrived = held > fHeldAfterRead;
  fHeldAfterRead = held;
  auto mixerBytes = [&](uint64_t iDownloadBytes) -> uint64_t {
    const double seconds = alib::ChannelBytes2Seconds(download, iDownloadBytes);
    if (!(seconds > 0)) return 0;
    return uint64_t(seconds * double(fChannelInfo.Freq)) * frameBytes;
  };
  const uint32_t want = uint32_t(std::min<uint64_t>(mixerBytes(held), oBuffer.size() / frameBytes * frameBytes));
  if (want == 0) return 0;
  const uint64_t before = alib::ChannelGetPosition(download, alib::POS_BYTE);
  const uint32_t n = alib::ChannelGetData(fMixerChannel, oBuffer.data(), want);
  if (n == alib::NO_DATA || before == alib::NO_POSITION) return n;
  const uint64_t after = alib::ChannelGetPosition(download, alib::POS_BYTE);
  if (after == alib::NO_POSITION) return n;
  fHeldAfterRead = uint32_t(held - std::min<uint64_t>(held, after > before ? after - before : 0));
  const uint64_t taken = after > before ? mixerBytes(after - before) : 0;
  return uint32_t(std::min<uint64_t>(n, taken));
}

void TBassHTTPStreamDataProvider::DownloadThreadExecute(TThreadControl& iControl) {
  std::vector<char> buffer(std::max<uint32_t>(fBufSize, 4096));
  uint64_t lossTime = 0;
  // When the connection last delivered audio, and how many bytes it had
  // delivered then: bytes that came since without audio are data that
  // cannot be played.
  uint64_t lastArrival = NetworkTickMs();
  uint64_t bytesAtArrival = 0;
  // When the connection's byte count last grew: a server that stalls stops
  // it too (its last bytes, a frame cut short, may come just after the last
  // audio), one that sends what cannot be played keeps it growing.
  uint64_t lastGrowth = lastArrival;
  uint64_t bytesSeen = 0;
  auto downloaded = [](alib::Handle iDownload) -> uint64_t {
    const uint64_t bytes = alib::StreamGetFilePosition(iDownload, alib::FILEPOS_DOWNLOAD);
    return bytes == alib::NO_POSITION ? 0 : bytes;
  };
  while (!iControl.Terminated() && !IsDeleting()) {
    if (fDownloadChannel.load() == 0) {
      const alib::Handle download = alib::StreamCreateURL(fURL, 0, alib::STREAM_DECODE, nullptr, nullptr);
      std::string failure;
      if (download) {
        bool connected = false;
        {
          TUpdateScope update(*this);
          fDownloadChannel.store(download);
          fEnded.store(false, std::memory_order_release);
          fErrorMessage.clear();
          fConnectionError.clear();
          try {
            ConnectDownloadChannel();
            connected = true;
            NotifyObservers("CONNECTION_ESTABLISHED");
          } catch (const std::exception& e) {
            fDownloadChannel.store(0);
            failure = e.what();
          }
        }
        if (!connected) alib::StreamFree(download);
        fHeldAfterRead = 0;
        lastArrival = lastGrowth = NetworkTickMs();
        bytesSeen = 0;
        bytesAtArrival = 0;
      } else {
        failure = "BASS_StreamCreateURL: " + BassErrorText(alib::ErrorGetCode());
        TUpdateScope update(*this);
        PostConnectionLost(GetTickCount64() - lossTime);
      }
      if (!failure.empty()) ReportConnectionError(failure);
      if (fDownloadChannel.load() == 0) iControl.WaitForEvent(1000);
      continue;
    }
    bool arrived = false;
    const uint32_t n = ReadConnection(buffer, arrived);
    const bool failed = n == alib::NO_DATA;
    // A connection the mixer let go of when it ended is lost as well.
    const int readError = failed ? alib::ErrorGetCode() : alib::ERROR_OK;
    const bool endedRead = readError == alib::ERROR_ENDED || readError == alib::ERROR_HANDLE;
    const uint64_t now = GetTickCount64();
    const uint64_t networkNow = NetworkTickMs();
    const alib::Handle current = fDownloadChannel.load();
    const uint64_t bytes = downloaded(current);
    if (bytes != bytesSeen) {
      bytesSeen = bytes;
      lastGrowth = networkNow;
    }
    if (arrived) {
      lastArrival = networkNow;
      bytesAtArrival = bytes;
    }
    const uint32_t readTimeout = GetReadTimeout();
    // A connection the server ended still holds the audio decoded before its
    // end: that goes to the listeners first.
    const bool drained = failed || n == 0;
    if ((fEnded.load(std::memory_order_acquire) && drained) || endedRead) {
      lossTime = now;
      LoseConnection(Translate("the server ended the stream"));
    } else if (networkNow - lastArrival >= readTimeout) {
      // The server keeps the connection open but no audio comes.
      lossTime = now;
      const std::string quiet = std::to_string(networkNow - lastArrival);
      const bool garbage = bytes > bytesAtArrival && networkNow - lastGrowth < readTimeout / 2;
      LoseConnection(garbage ? FormatMessageText(Translate("what the server sent for %d ms could not be played"), {quiet})
                             : FormatMessageText(Translate("no data for %d ms"), {quiet}));
    } else if (!failed && n > 0) {
      // A failed read carries no data: nothing reaches the consumers.
      TUpdateScope update(*this);
      for (alib::Handle client : fClientStreams) alib::StreamPutData(client, buffer.data(), n);
    }
    iControl.WaitForEvent(100);
  }
}

}  // namespace tessaron
