// One connection per internet stream address for all its listeners.
//
// TBassHTTPStreamDataProvider downloads and decodes a stream once, however
// many players play it: every consumer gets its own push stream of the
// library (GetClientStream), fed every 100 ms by the provider's download
// thread ("HTTPStream <address>"), and at once while a new one fills its
// buffer, from a decoding mixer whose format never changes, so that
// consumers keep their streams across reconnects.  A lost
// connection is reported ("CONNECTION_LOST" with 0, then with the
// milliseconds since the loss after each failed attempt), the dynamic title
// reads "Reconnecting..." meanwhile, and a new connection is tried at once
// and then every second ("CONNECTION_ESTABLISHED" when it succeeds).  The
// song title comes from the stream's ICY meta data ("StreamTitle='...';").
//
// GetHTTPStreamDataProvider hands out the living provider of an address or
// makes one.  Its program-wide table holds weak references: a provider
// whose last reference is going is never handed out again, and a new
// connection is opened without the table's lock, while other callers for
// the same address wait for it and share the result.
//
// A connection that delivers no audio for the read time-out is lost as
// well, whether the server went quiet or sends what cannot be played while
// it keeps the connection open: the smallest "Timeout" of the stream items
// that use the address (seconds), else the library's network read time-out,
// else five seconds.  Every loss and every failed new connection is written
// to the system log once with its cause.
//
// Threads: the download thread pushes and reconnects; the library's sync
// thread reports meta data and the end of a connection (it only takes the
// provider's update briefly, or sets a flag); consumers call from any
// thread.  Nothing here ever waits for the network on a consumer's
// processing thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/BassInterfaces.h"
#include "audiolib/AudioLib.h"
#include "framework/SimpleThread.h"
#include "framework/UpdateObject.h"

namespace tessaron {

class IBassHTTPStreamDataProvider : public virtual IBassStreamDataProvider {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{523BE8AA-7C0D-43D9-88BA-1E64B345F2B4}");
  virtual std::string GetURL() = 0;
};

class TBassHTTPStreamDataProvider : public TUpdateObject, public virtual IBassHTTPStreamDataProvider {
 public:
  // Connects; raises EBassAudio ("BASS_StreamCreateURL: ...",
  // "BASS_ChannelGetInfo: ...", "BASS_MixerStreamCreate: ...") when the
  // address cannot be played.  Use GetHTTPStreamDataProvider.
  TBassHTTPStreamDataProvider(const TRef<IInstanceData>& iInstance, const std::string& iURL);
  ~TBassHTTPStreamDataProvider() override;

  // IObservable, one implementation for every base.
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  std::string GetDescription() override { return fURL; }
  std::string GetURL() override { return fURL; }
  // A new push stream for one consumer, holding "HTTPMinBuffer" ms of audio
  // (category "bass", section "Options"; 1000 by default, 0 or less: at
  // once) or what came within twice that time.
  uint32_t GetClientStream() override;
  void FreeClientStream(uint32_t iHandle) override;
  bool HasDynamicTitle() override { return true; }
  std::string GetDynamicTitle() override;

  // For tests and the streaming encoder: whether a connection is open now.
  bool GetConnected();
  int32_t GetClientCount();
  // What ended the last connection or failed the last attempt to connect
  // (empty while connected).
  std::string GetConnectionError();
  // What ended the last connection that was lost (empty before any loss).
  std::string GetLossCause();
  // A listener's own read time-out in seconds (0 or less: none of its own):
  // the provider keeps the smallest it was given.
  void UseReadTimeout(int32_t iSeconds);
  // The read time-out in force, in milliseconds.
  uint32_t GetReadTimeout();

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override;

 private:
  // The syncs' user value is the provider: its download channel is freed
  // (which waits for a running sync procedure) before it goes.
  static void MetaSyncProc(alib::Handle, alib::Handle, uint32_t, void* iUser);
  static void EndSyncProc(alib::Handle, alib::Handle, uint32_t, void* iUser);
  void ConnectDownloadChannel();
  void UpdateMetaData();
  void DownloadThreadExecute(TThreadControl& iControl);
  // Reads what the connection has delivered through the mixer into
  // oBuffer: the bytes read (0 when nothing came), NO_DATA on failure.
  // oArrived: whether the connection delivered audio since the last read.
  uint32_t ReadConnection(std::vector<char>& oBuffer, bool& oArrived);
  void PostConnectionLost(uint64_t iMilliseconds);
  // Lets the current connection go for iCause (download thread).
  void LoseConnection(const std::string& iCause);
  // Notes iError as the cause and writes it to the system log unless it is
  // the one noted last (called without the provider's lock).
  void ReportConnectionError(const std::string& iError);

  const std::string fURL;
  alib::Handle fMixerChannel = 0;
  std::atomic<alib::Handle> fDownloadChannel{0};
  std::unique_ptr<TSimpleThread> fPullThread;
  std::string fSongTitle;
  std::string fErrorMessage;
  std::atomic<bool> fEnded{false};
  std::atomic<uint32_t> fOwnReadTimeout{0};  // ms, 0: none given by a listener
  std::string fConnectionError;               // under the provider's lock
  std::string fLossCause;                     // under the provider's lock
  uint32_t fHeldAfterRead = 0;                // download thread: what the last read left
  std::vector<alib::Handle> fClientStreams;
  alib::TChannelInfo fChannelInfo;
  uint32_t fBufSize = 0;
};

// The living provider of iURL (addresses compare exactly, case included), or
// a new one.  Raises what the new provider's connection raised.
// iReadTimeout: the listener's own read time-out in seconds (the stream
// item's "Timeout"; 0: none of its own).
TRef<IBassHTTPStreamDataProvider> GetHTTPStreamDataProvider(const TRef<IInstanceData>& iInstance,
                                                            const std::string& iURL, int32_t iReadTimeout = 0);

}  // namespace tessaron
