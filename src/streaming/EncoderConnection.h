// The outputs of the streaming encoder.
//
// TBaseEncoderConnection: one configured output.  While it works it takes
// the master mix from the encoder's feed, keeps the regions it carries
// (region r is the pair of channels 2r, 2r+1; several are summed, none is
// silence), runs that stereo downmix through its own sound-processing
// chain (a dummy stream of the audio library that the chain is attached
// to, processed on the feed's thread) and hands it to its kind as 16-bit
// stereo.
//
// TBaseBassEncEncoderConnection: outputs that run an external encoder
// program, with the command line of each format.
//
// TBaseShoutcastEncoderConnection (Icecast and Shoutcast): a source
// connection to a streaming server through libshout.  A connect thread
// ("EncoderConnectThread") connects, watches the connection and reconnects
// after losses; a listener thread ("EncoderFetchListenersThread") polls the
// server's listener count.  Their pauses run on the program's clock and are
// never shorter than a second.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ConfigObject.h"
#include "devices/DSPPluginList.h"
#include "framework/SimpleThread.h"
#include "streaming/EncoderProcess.h"
#include "streaming/StreamEncoder.h"
#include "streaming/PcmFeed.h"
#include "streaming/StreamingTypes.h"
#include "streaming/UltravoxSource.h"

struct shout;

namespace tessaron {

// Delays of the connections in seconds: anything below one second is one
// second, so a hand-edited configuration cannot make a thread loop without
// pause.
int32_t ClampDelaySeconds(int32_t iSeconds);

// The item types of title updates from their set text ("All", "-" or the
// keys joined by commas); a bare number (the bits an earlier version wrote)
// is taken as it was meant; iDefault for an empty text.
TPlaylistItemTypes ReadItemTypes(const std::string& iText, TPlaylistItemTypes iDefault);

// RFC 3986 percent-encoding of UTF-8 text (titles and mounts sent to servers).
std::string PercentEncodeText(const std::string& iText);

// The argument vector of an external encoder for a format (iOptions split
// like a command line, never through a shell).  sfCustom: iOptions is the
// whole command line.
std::vector<std::string> BuildEncoderArgs(TBassStreamingFormat iFormat, TAudioMode iMode, int32_t iRate,
                                          int32_t iBitrate, const std::string& iOptions);

class TBaseEncoderConnection : public TConfigObject, public virtual IEncoderConnection {
  TESSARON_XML_NODE_NAME("EncoderConnection");

 public:
  explicit TBaseEncoderConnection(const TRef<IInstanceData>& iInstance);
  static std::string GetClassTypeDescription(const TInstanceObjectClass&) { return ClassTypeDescription(); }
  static std::string ClassTypeDescription();

  // IEncoderConnection
  std::string GetCaption() override;
  std::string GetCustomCaption() override;
  void SetCustomCaption(const std::string& iValue) override;
  TByteSet GetRegions() override;
  void SetRegions(const TByteSet& iValue) override;
  TRef<IBassDSPPluginList> GetDSPPlugins() override;
  TEncoderConnectionState GetState() override;
  int32_t GetListeners() override;
  void SetStreamTitle(const std::string& iTitle, bool iImmediately) override {}
  void ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) override;

  // The feed the connection takes the master mix from (the list gives it).
  void SetFeed(const std::shared_ptr<TPcmFeed>& iFeed);
  uint32_t SampleRate();

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  std::string DoGetCaption() override;
  void BeforeDestruction() override;

  virtual std::string GetDefaultCaption();
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual void DoItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) {}
  // The carried regions as interleaved 16-bit stereo, on the feed's thread.
  virtual void PcmArrived(const int16_t* iSamples, size_t iFrames) {}

  // After the change message, "CHANGE" with the change bits (an integer).
  void PostChangeMessage() override;

  // Inside an update.
  void SetState(TEncoderConnectionState iValue);
  void SetListeners(int32_t iValue);
  void StartFeed();
  void StopFeed();

  TEncoderConnectionState fState = ecsDisconnected;
  int32_t fListeners = 0;
  std::string fCustomCaption;
  TByteSet fRegions{1};

 private:
  void FeedArrived(const float* iFrames, size_t iCount);

  std::shared_ptr<TPcmFeed> fFeed;
  int fSinkID = 0;
  TRef<TBassStreamDSPPluginList> fDSPPlugins;
  // The downmix the chain runs on while the feed is taken.
  std::atomic<uint32_t> fDownmix{0};
  std::vector<float> fMix;  // feed thread only
  // Read by the feed's thread without the object's lock.
  std::array<std::atomic<uint64_t>, 4> fRegionBits{};
  std::vector<int16_t> fScratch;  // feed thread only
};

class TBaseBassEncEncoderConnection : public TBaseEncoderConnection, public virtual IBassEncEncoderConnection {
 public:
  explicit TBaseBassEncEncoderConnection(const TRef<IInstanceData>& iInstance);

  std::string GetHostname() override;
  void SetHostname(const std::string& iValue) override;
  int32_t GetPort() override;
  void SetPort(int32_t iValue) override;
  TBassStreamingFormat GetAudioFormat() override;
  void SetAudioFormat(TBassStreamingFormat iValue) override;
  int32_t GetBitrate() override;
  void SetBitrate(int32_t iValue) override;
  TAudioMode GetMode() override;
  void SetMode(TAudioMode iValue) override;
  std::string GetMimeType() override;
  void SetMimeType(const std::string& iValue) override;
  std::string GetEncoderOptions() override;
  void SetEncoderOptions(const std::string& iValue) override;
  bool GetCountListeners() override;
  void SetCountListeners(bool iValue) override;
  TBassStreamingFormats GetAllowedAudioFormats() override;

  // The encoder's argument vector for the connection's settings.
  std::vector<std::string> BuildCommandArgs();

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void SetText(std::string& ioField, const std::string& iValue, uint32_t iBits);
  void SetInt(int32_t& ioField, int32_t iValue, uint32_t iBits);
  void SetBool(bool& ioField, bool iValue, uint32_t iBits);

  std::string fHostname;
  int32_t fPort = 8000;
  TBassStreamingFormat fAudioFormat = sfMP3;
  int32_t fBitrate = 128;
  TAudioMode fMode = amStereo;
  std::string fEncoderOptions;
  std::string fMimeType;
  std::string fTitle, fURL, fGenre, fAIM, fIRC, fICQ, fDescription;
  bool fCountListeners = true;
};

class TBaseShoutcastEncoderConnection : public TBaseBassEncEncoderConnection,
                                        public virtual IBaseShoutcastEncoderConnection {
 public:
  explicit TBaseShoutcastEncoderConnection(const TRef<IInstanceData>& iInstance);

  std::string GetUser() override;
  void SetUser(const std::string& iValue) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& iValue) override;
  std::string GetTitle() override;
  void SetTitle(const std::string& iValue) override;
  std::string GetURL() override;
  void SetURL(const std::string& iValue) override;
  std::string GetGenre() override;
  void SetGenre(const std::string& iValue) override;
  std::string GetDescription() override;
  void SetDescription(const std::string& iValue) override;
  std::string GetLogFormat() override;
  void SetLogFormat(const std::string& iValue) override;
  int32_t GetTitleUpdateDelay() override;
  void SetTitleUpdateDelay(int32_t iValue) override;
  TPlaylistItemTypes GetIncludeItemTypes() override;
  void SetIncludeItemTypes(TPlaylistItemTypes iValue) override;
  std::string GetIRC() override;
  void SetIRC(const std::string& iValue) override;
  std::string GetICQ() override;
  void SetICQ(const std::string& iValue) override;
  std::string GetAIM() override;
  void SetAIM(const std::string& iValue) override;
  bool GetPublic() override;
  void SetPublic(bool iValue) override;
  bool GetNoStreaming() override;
  void SetNoStreaming(bool iValue) override;
  int32_t GetConnectDelay() override;
  void SetConnectDelay(int32_t iValue) override;
  int32_t GetReconnectDelay() override;
  void SetReconnectDelay(int32_t iValue) override;
  int32_t GetFetchListenersInterval() override;
  void SetFetchListenersInterval(int32_t iValue) override;
  void SetStreamTitle(const std::string& iTitle, bool iImmediately) override;

  // The parser of the listener query's reply; raises EMessage when the
  // count is not there.
  virtual int32_t ParseListeners(const std::string& iReply) = 0;
  // The title last built from an item start.
  std::string GetMetadata();
  // How long a listener query may take (ms).
  int32_t ListenerQueryTimeout();

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void CreateMessageQueue() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  std::string GetDefaultCaption() override;
  void DoConnect() override;
  void DoDisconnect() override;
  void DoItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) override;
  void PcmArrived(const int16_t* iSamples, size_t iFrames) override;

  // The kind's server login: libshout's protocol and mount.
  virtual void ConfigureShout(shout* iShout) = 0;
  // Sends a title to the running server connection (no lock held).
  virtual void SendTitle(shout* iShout, const std::string& iTitle);
  // True for a server spoken to in Shoutcast v2's own protocol (with the
  // stream ID and the data type filled in); else libshout's.
  virtual bool UltravoxLogin(TUltravoxSource::TLogin& oLogin) { return false; }
  // Listener query credentials (user, password) for the HTTP request.
  virtual std::pair<std::string, std::string> ListenerCredentials() { return {}; }

  std::string fUser;
  std::string fPassword;
  std::string fLogFormat = "%a - %b";
  int32_t fTitleUpdateDelay = 0;
  TPlaylistItemTypes fIncludeItemTypes = TPlaylistItemTypes::FromBits(0xFFFFFFFFu);
  bool fPublic = true;
  int32_t fConnectDelay = 5;
  int32_t fReconnectDelay = 10;
  bool fNoStreaming = false;
  int32_t fFetchListenersInterval = 30;
  std::string fMetadata;

 private:
  // The running stream: the encoder program and the server connection.
  struct TCast;
  void ConnectThread(TThreadControl& iControl);
  void FetchListenersThread(TThreadControl& iControl);
  void ConnectOnce(TThreadControl& iControl);
  void TitleThread(TThreadControl& iControl);
  void StopCast(std::shared_ptr<TCast> iCast);
  void SendTitleNow(const std::string& iTitle);

  std::mutex fCastLock;  // guards fCast only; nothing is called under it
  std::shared_ptr<TCast> fCast;
  std::unique_ptr<TSimpleThread> fConnectThread;
  std::unique_ptr<TSimpleThread> fFetchListenersThread;
  std::unique_ptr<TSimpleThread> fTitleThread;
  std::mutex fTitleLock;
  std::vector<std::string> fPendingTitles;
  std::string fLastError;
  std::atomic<bool> fDeleting{false};
  std::atomic<bool> fOpusTitlesNoted{false};
};

class TIcecastEncoderConnection : public TBaseShoutcastEncoderConnection, public virtual IIcecastEncoderConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TIcecastEncoderConnection, .ID = "Icecast", .Description = "Icecast");
  explicit TIcecastEncoderConnection(const TRef<IInstanceData>& iInstance);

  std::string GetMount() override;
  void SetMount(const std::string& iValue) override;
  std::string GetServer() override;
  std::string GetListenersURL() override;
  int32_t ParseListeners(const std::string& iReply) override;
  // The mount with a leading "/" (an empty mount is "/").
  std::string GetNormalizedMount();

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void ConfigureShout(shout* iShout) override;
  std::pair<std::string, std::string> ListenerCredentials() override;

 private:
  std::string fMount;
};

class TShoutcastEncoderConnection : public TBaseShoutcastEncoderConnection,
                                    public virtual IShoutcastEncoderConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TShoutcastEncoderConnection, .ID = "Shoutcast", .Description = "Shoutcast");
  explicit TShoutcastEncoderConnection(const TRef<IInstanceData>& iInstance);

  std::string GetStreamID() override;
  void SetStreamID(const std::string& iValue) override;
  std::string GetServer() override;
  std::string GetListenersURL() override;
  int32_t ParseListeners(const std::string& iReply) override;
  TBassStreamingFormats GetAllowedAudioFormats() override;
  // The title update request (Shoutcast takes titles by its admin page).
  std::string GetTitleURL(const std::string& iTitle);

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void ConfigureShout(shout* iShout) override;
  void SendTitle(shout* iShout, const std::string& iTitle) override;
  bool UltravoxLogin(TUltravoxSource::TLogin& oLogin) override;

 private:
  std::string fStreamID;
};

// Applies an edited copy of the connection list to the running one, touching
// only what changed: an entry equal to a running one keeps it untouched (its
// listeners stay), a changed one reconfigures the running connection of its
// kind it was edited from (only that one restarts), an entry switched off or
// on is disabled or enabled, new ones are added and those gone are removed;
// the running list then has the edited order.
void ApplyEncoderConnections(const TRef<IConfigObjectList>& iLive, const TRef<IConfigObjectList>& iEdited);

// An HTTP GET on the loopback-friendly client of the streaming code: the
// reply body, or EMessage with the reason.  iTimeoutMs bounds the whole request.
std::string StreamingHTTPGet(const std::string& iURL, const std::string& iUser, const std::string& iPassword,
                             long iTimeoutMs);

}  // namespace tessaron
