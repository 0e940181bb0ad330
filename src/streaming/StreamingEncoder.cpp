/*
 * Mixes the players, the line input and the microphone into one master, which goes to the stream
 * connections and to a local monitor. Setters change fields under the object's lock and only note
 * device work in fDeviceWork; the end of the outermost update carries it out with the lock
 * released, one thread at a time. Messages work likewise: HandleMessage notes connects and item
 * starts, and ProcessMessage performs them afterwards. Shutdown ends the messages and the
 * connections, then claims the device work for good before it frees the mixers.
 */
#include "streaming/StreamingEncoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/BassHelpers.h"
#include "audiolib/BassUtils.h"
#include "framework/Enum.h"
#include "framework/Mutex.h"
#include "model/BreakPlaylistItem.h"
#include "framework/Translation.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"

namespace tessaron {

namespace {

// Bits of fChanged. Of these, only EC_OUTPUT, EC_MIC and EC_LINE become device work, in
// IncUpdateState.
constexpr uint32_t EC_VALUES = 0x01;
constexpr uint32_t EC_OUTPUT = 0x02;
constexpr uint32_t EC_MIC = 0x04;
constexpr uint32_t EC_LINE = 0x08;
constexpr uint32_t EC_CONNECTIONS = 0x10;
constexpr uint32_t EC_STATE = 0x20;

// How long the end of the encoder waits for the device work of another
// thread (an input whose capture takes its time to stop).
constexpr int EncoderShutdownWait = 3000;

// 10^(dB/20); silence at -999 dB and below.
float DecibelToGain(int32_t iDecibel) { return iDecibel <= -999 ? 0.0f : float(std::pow(10.0, iDecibel / 20.0)); }

// The mixer only decodes, so it produces sound when something pulls it and never plays by itself.
// MIXER_NONSTOP keeps it delivering, as silence, while no source is active; otherwise the mixers
// and feeds behind it would run dry between items.
uint32_t MakeMixer(int32_t iRate, int32_t iChannels) {
  const uint32_t mixer = alib::MixerStreamCreate(uint32_t(iRate), uint32_t(iChannels),
                                                 alib::SAMPLE_FLOAT | alib::MIXER_NONSTOP | alib::STREAM_DECODE);
  if (!mixer)
    throw EBassAudio(FormatArgs("%s: %s", {"BASS_MixerStreamCreate", BassErrorText(alib::ErrorGetCode())}));
  return mixer;
}

}  // namespace

// ---- TEncoderConnectionList -------------------------------------------------------------------

TRef<IEncoderConnection> TEncoderConnectionList::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IEncoderConnection>(ItemAt(iIndex));
  });
}

// Returns references of its own, so callers can walk them after Reading has returned, and a
// connection removed meanwhile lives until the walk ends. An entry is null where the item is no
// IEncoderConnection, which is why callers test each one.
std::vector<TRef<IEncoderConnection>> TEncoderConnectionList::Items() {
  return Reading([&] {
    std::vector<TRef<IEncoderConnection>> items;
    for (int32_t i = 0; i < GetCount(); ++i) items.push_back(Supports<IEncoderConnection>(ItemAt(i)));
    return items;
  });
}

void TEncoderConnectionList::SetStreamTitle(const std::string& iTitle, bool iImmediately) {
  // Each connection is called outside the list's lock.
  for (const auto& item : Items())
    if (item) item->SetStreamTitle(iTitle, iImmediately);
}

void TEncoderConnectionList::ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) {
  for (const auto& item : Items())
    if (item) item->ItemStarted(iItem, iRegion);
}

// The feed is stored before it is handed round. A connection inserted in between then gets it from
// BeforeInsert, and at worst gets the same feed twice; the other way round it could be left
// without one.
void TEncoderConnectionList::SetFeed(const std::shared_ptr<TPcmFeed>& iFeed) {
  {
    TUpdateScope update(*this);
    fFeed = iFeed;
  }
  for (const auto& item : Items())
    if (auto* connection = dynamic_cast<TBaseEncoderConnection*>(item.get())) connection->SetFeed(iFeed);
}

void TEncoderConnectionList::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                          int32_t iIndex) {
  TConfigObjectList::BeforeInsert(iItem, iMetadata, iIndex);
  // A connection made from the configuration is wired at once.
  if (auto* connection = dynamic_cast<TBaseEncoderConnection*>(iItem.get())) connection->SetFeed(fFeed);
}

// ---- TBassStreamingMixDevice ------------------------------------------------------------------

TBassStreamingMixDevice::TBassStreamingMixDevice(const TRef<IInstanceData>& iInstance, std::string iID,
                                                 std::string iName, TRef<IBassMixer> iMixer, int32_t iSpeakers)
    : TBaseBassMixPlaybackDevice(iInstance),
      fID(std::move(iID)),
      fName(std::move(iName)),
      fMixer(std::move(iMixer)),
      fSpeakers(iSpeakers) {}

// ---- TBassStreamingEncoder --------------------------------------------------------------------

TBassStreamingEncoder::TBassStreamingEncoder(const TRef<IInstanceData>& iInstance)
    : TBaseBassMixPlaybackDevice(iInstance) {
  fChangeMessage = "ENCODER_CHANGE";
  // Has to come before the mixers and the feed are made, since they take fSamplerate.
  ReadConfig();
  TRef<IStrings> regions = iInstance ? iInstance->GetRegions() : TRef<IStrings>();
  // Without an instance there is one region. Each region is a stereo pair in every mixer, so 3
  // regions give 6 channels.
  fRegions = std::clamp<int32_t>(regions ? regions->GetCount() : 1, 1, 255);
  const int32_t channels = 2 * fRegions;
  fPlayerMixer = MakeMixer(fSamplerate, channels);
  fPlayerNoDSPMixer = MakeMixer(fSamplerate, channels);
  fPlayerLineMixer = MakeMixer(fSamplerate, channels);
  fMasterPreDSPMixer = MakeMixer(fSamplerate, channels);
  fMasterMixer = MakeMixer(fSamplerate, channels);
  // Both player mixers meet in the line mixer, which feeds the master before its chain, which
  // feeds the master. The line input joins at the first of these and the microphone at the second,
  // so the line mixer never carries the microphone. ApplyPlaybackOutput relies on this when it
  // chooses what the monitor hears.
  alib::MixerStreamAddChannel(fPlayerLineMixer, fPlayerMixer, 0);
  alib::MixerStreamAddChannel(fPlayerLineMixer, fPlayerNoDSPMixer, 0);
  alib::MixerStreamAddChannel(fMasterPreDSPMixer, fPlayerLineMixer, 0);
  alib::MixerStreamAddChannel(fMasterMixer, fMasterPreDSPMixer, 0);
  auto wrap = [&](uint32_t iMixer) {
    return TRef<IBassMixer>(new TBassStreamingEncoderMixer(iMixer, fSamplerate, channels));
  };
  fPlayerMixerInterface = wrap(fPlayerMixer);
  fPlayerNoDSPMixerInterface = wrap(fPlayerNoDSPMixer);
  fFeed = std::make_shared<TPcmFeed>(uint32_t(channels), uint32_t(fSamplerate));
  fFeed->Attach(fMasterMixer);
  // The chains: the master's and the players' run on their mixers; the
  // inputs' join their sources when those open.
  TRef<IConfiguration> config = Service<IConfiguration>();
  // The chains are active only in playout mode, or when there is no instance to ask.
  const bool playout = !iInstance || iInstance->GetRunMode() == rmPlayout;
  for (size_t h = 0; h < TEnumTraits<TEncoderDSPHook>::Count; ++h) {
    fDSPPlugins[h] = CreateObject<TBassStreamDSPPluginList>(iInstance);
    fDSPPlugins[h]->SetActive(playout);
    if (config)
      fDSPPlugins[h]->SetConfig(
          config->ReadMultiSectionValues("encoder", TEnum<TEncoderDSPHook>::ToKey(TEncoderDSPHook(h)) + "DSPPlugin"));
  }
  fDSPPlugins[dspMaster]->Attach(fMasterMixer);
  fDSPPlugins[dspPlayer]->Attach(fPlayerMixer);
  // Nothing runs until someone pulls: the no-audio device does, on the
  // program's clock.
  if (fManager) {
    if (TRef<IBassMixPlaybackDevice> noAudio = fManager->GetNoPlaybackDevice()) {
      fPullMixer = noAudio->GetMixer();
      if (fPullMixer) alib::MixerStreamAddChannel(fPullMixer->GetChannel(), fMasterMixer, 0);
    }
  }
  fConnections = CreateObject<TEncoderConnectionList>(iInstance);
  // The list needs the feed before AfterConstruction loads its configuration, because BeforeInsert
  // passes it on to each connection made there.
  fConnections->SetFeed(fFeed);
  // These devices decide where an input enters the mix: OpenInput builds the microphone's source
  // on the first and the line's on the second.
  fInputDevice[0] = CreateObject<TBassStreamingMixDevice>(iInstance, "Encoder_MicInput", "Encoder",
                                                          wrap(fMasterPreDSPMixer), 0);
  fInputDevice[1] = CreateObject<TBassStreamingMixDevice>(iInstance, "Encoder_LineInput", "Encoder",
                                                          wrap(fPlayerLineMixer), 0);
}

TBassStreamingEncoder::~TBassStreamingEncoder() = default;

// Without a configuration the fields keep the values they have. A sample rate outside 8000 to
// 192000 falls back to 44100, so the mixers are not created with it.
void TBassStreamingEncoder::ReadConfig() {
  TRef<IConfiguration> config = Service<IConfiguration>();
  if (!config) return;
  fSamplerate = config->ReadInteger("encoder", "General", "SampleRate", 44100);
  if (fSamplerate < 8000 || fSamplerate > 192000) fSamplerate = 44100;
  fDuckLevel = config->ReadInteger("encoder", "General", "DuckLevel", -12);
  fDuckSpeed = config->ReadInteger("encoder", "General", "DuckSpeed", 200);
  uint32_t bits = 0;
  // The key is the option's name without its first two letters, so eoLinkOnAir is read as
  // LinkOnAir. Option i sets bit i, which ties the order of the names to the bits that FromBits
  // takes.
  for (size_t i = 0; i < TEnumTraits<TEncoderOption>::Count; ++i)
    if (config->ReadOnOff("encoder", "Options", std::string(TEnumTraits<TEncoderOption>::Names[i]).substr(2), false))
      bits |= 1u << i;
  fOptions = TEncoderOptions::FromBits(bits);
}

void TBassStreamingEncoder::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TBassStreamingEncoder::AfterConstruction() {
  TBaseBassMixPlaybackDevice::AfterConstruction();
  if (TRef<IConfiguration> config = Service<IConfiguration>())
    fConnections->SetConfig(config->ReadMultiSectionValues("encoder", "Connection"));
  // dwForceOutput gets the monitor past the test for an unchanged device and tap. dwInputs has no
  // branch of its own in ApplyDeviceWork: it only makes a pass happen, and each pass that gets as
  // far as the inputs starts or stops them as the settings say.
  fDeviceWork.fetch_or(dwOutput | dwForceOutput | dwMic | dwLine | dwInputs);
  ApplyDeviceWork();
  if (!fMessageQueue || !fInstance) return;
  // Each object observed from here on has its EndObserve in Shutdown; a new one needs both.
  fMessageQueue->BeginObserve(Supports<IObservable>(fInstance));
  if (TRef<IRemoteController> remote = fInstance->GetRemoteController())
    fMessageQueue->BeginObserve(Supports<IObservable>(remote));
  if (TRef<ILogger> logger = fInstance->GetLogger()) fMessageQueue->BeginObserve(Supports<IObservable>(logger));
  if (TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig())
    fMessageQueue->BeginObserve(Supports<IObservable>(devices));
  fMessageQueue->BeginObserve(Supports<IObservable>(TRef<IInterface>(static_cast<IEncoderConnectionList*>(fConnections.get()))));
}

// The teardown runs here, while the object and its base are still whole, and not in the
// destructor.
void TBassStreamingEncoder::BeforeDestruction() {
  Shutdown();
  TBaseBassMixPlaybackDevice::BeforeDestruction();
}

void TBassStreamingEncoder::Shutdown() {
  // The exchange lets one caller through; later calls return at once. It also tells device work on
  // another thread to stop at its next look.
  if (fShutDown.exchange(true)) return;
  if (fMessageQueue && fInstance) {
    fMessageQueue->EndObserve(
        Supports<IObservable>(TRef<IInterface>(static_cast<IEncoderConnectionList*>(fConnections.get()))));
    if (TRef<ILogger> logger = fInstance->GetLogger()) fMessageQueue->EndObserve(Supports<IObservable>(logger));
    if (TRef<IRemoteController> remote = fInstance->GetRemoteController())
      fMessageQueue->EndObserve(Supports<IObservable>(remote));
    fMessageQueue->EndObserve(Supports<IObservable>(fInstance));
    if (TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig())
      fMessageQueue->EndObserve(Supports<IObservable>(devices));
  }
  // A message already being handled on the dispatcher would otherwise meet
  // the teardown below (the monitor, the inputs).
  ReleaseMessageQueue();
  // The connections go before the feed and the mixers, because their sound comes from there.
  fConnections->SetActive(false);
  fConnections->Clear();
  // Device work of another thread ends first (it finds the encoder shut
  // down when it looks again).  One that does not end in time keeps the
  // inputs, the monitor and the mixers it may still use: they are left.
  {
    std::unique_lock work(fDeviceWorkLock);
    // The wait releases fDeviceWorkLock, so the busy thread can clear the flag and notify. It
    // gives up after EncoderShutdownWait, 3000 ms.
    if (!fDeviceWorkDone.wait_for(work, std::chrono::milliseconds(EncoderShutdownWait),
                                  [&] { return !fDeviceWorkBusy; })) {
      // Released before logging, so the thread still at work can report its end meanwhile.
      work.unlock();
      Log(lcError, "The encoder's inputs did not stop in time; they are left open");
      return;
    }
    // For good: device work finds it busy from now on.
    fDeviceWorkBusy = true;
  }
  // The chain leaves the source's channel before the source is stopped and released, the same
  // order as in OpenInput.
  for (int i = 0; i < 2; ++i) {
    fDSPPlugins[i == 0 ? dspMic : dspLine]->Detach();
    if (fInputSource[i]) fInputSource[i]->Stop();
    fInputSource[i] = nullptr;
    fInputRunning[i] = false;
  }
  // What hangs on the mixers comes off before they are freed: first the monitor, whose sink may
  // sit on fFeed, then the feed itself, then the chains. The mixers then go from the master back
  // to the players, the reverse of the order they were made in.
  StopMonitor();
  fFeed->Attach(0);
  for (const auto& chain : fDSPPlugins) {
    chain->Detach();
    chain->Clear();
  }
  for (uint32_t mixer : {fMasterMixer, fMasterPreDSPMixer, fPlayerLineMixer, fPlayerNoDSPMixer, fPlayerMixer})
    alib::StreamFree(mixer);
  fPullMixer = nullptr;
}

std::string TBassStreamingEncoder::GetDisplayName() { return Translate("Encoder"); }

// The positions matter: HandleCommand uses entries 0 to 5 by index and HandleMessage 6 to 8.
// Inserting a command anywhere but at the end shifts their meaning.
const std::vector<std::string>& TBassStreamingEncoder::Commands() {
  static const std::vector<std::string> commands = {
      "ENCODER MIC ON",  "ENCODER MIC OFF",     "ENCODER MIC ON/OFF",    "ENCODER LINE ON",
      "ENCODER LINE OFF", "ENCODER LINE ON/OFF", "ENCODER CONNECT",       "ENCODER DISCONNECT",
      "ENCODER CONNECT/DISCONNECT"};
  return commands;
}

int32_t TBassStreamingEncoder::GetSamplerate() { return GetLocked(fSamplerate); }
void TBassStreamingEncoder::SetSamplerate(int32_t iValue) {
  TUpdateScope update(*this);
  if (fSamplerate == iValue) return;
  fSamplerate = iValue;  // used from the next start
  fChanged |= EC_VALUES;
}
int32_t TBassStreamingEncoder::GetDuckLevel() { return GetLocked(fDuckLevel); }
void TBassStreamingEncoder::SetDuckLevel(int32_t iValue) {
  TUpdateScope update(*this);
  if (fDuckLevel == iValue) return;
  fDuckLevel = iValue;
  // While the players are ducked the new level applies at once, without a slide. Otherwise it
  // waits for the next ApplyDucking.
  if (fMicInputEnabled && fOptions.Contains(eoDuckPlayerVolumeMic)) ApplyDucking(false);
  fChanged |= EC_VALUES;
}
int32_t TBassStreamingEncoder::GetDuckSpeed() { return GetLocked(fDuckSpeed); }
void TBassStreamingEncoder::SetDuckSpeed(int32_t iValue) {
  TUpdateScope update(*this);
  if (fDuckSpeed == iValue) return;
  // A slide already under way keeps its time; the new value counts from the next one.
  fDuckSpeed = iValue;
  fChanged |= EC_VALUES;
}

// Callers hold the update scope. Only the two player mixers are turned down, so the microphone and
// the line input keep their level. A duck level of -12 gives a gain of 10^(-12/20), about 0.25,
// reached over fDuckSpeed milliseconds when sliding; a speed of 0 or less sets it at once.
// fPlayerGain holds the target even while the slide is running.
void TBassStreamingEncoder::ApplyDucking(bool iSlide) {
  const bool duck = fMicInputEnabled && fOptions.Contains(eoDuckPlayerVolumeMic);
  fPlayerGain = duck ? DecibelToGain(fDuckLevel) : 1.0f;
  for (uint32_t mixer : {fPlayerMixer, fPlayerNoDSPMixer}) {
    if (iSlide && fDuckSpeed > 0)
      alib::ChannelSlideAttribute(mixer, alib::ATTRIB_VOL, fPlayerGain, uint32_t(fDuckSpeed));
    else
      alib::ChannelSetAttribute(mixer, alib::ATTRIB_VOL, fPlayerGain);
  }
}

float TBassStreamingEncoder::GetPlayerGain() { return GetLocked(fPlayerGain); }

bool TBassStreamingEncoder::GetMicInputEnabled() { return GetLocked(fMicInputEnabled); }
// The capture is not touched here, since starting or stopping it may take time and the lock is
// held. dwInputs is noted instead, and the end of the update runs the input. The ducking is only
// an attribute of the mixers, so it slides at once, down when the microphone opens and up when it
// closes.
void TBassStreamingEncoder::SetMicInputEnabled(bool iValue) {
  TUpdateScope update(*this);
  if (fMicInputEnabled == iValue) return;
  fMicInputEnabled = iValue;
  fDeviceWork.fetch_or(dwInputs);
  if (fOptions.Contains(eoDuckPlayerVolumeMic)) ApplyDucking(true);
  fChanged |= EC_VALUES;
}

bool TBassStreamingEncoder::GetLineInputEnabled() { return GetLocked(fLineInputEnabled); }
void TBassStreamingEncoder::SetLineInputEnabled(bool iValue) {
  TUpdateScope update(*this);
  if (fLineInputEnabled == iValue) return;
  fLineInputEnabled = iValue;
  fDeviceWork.fetch_or(dwInputs);
  fChanged |= EC_VALUES;
}

bool TBassStreamingEncoder::GetLocalOutputEnabled() { return GetLocked(fLocalOutputEnabled); }
void TBassStreamingEncoder::SetLocalOutputEnabled(bool iValue) {
  TUpdateScope update(*this);
  if (fLocalOutputEnabled == iValue) return;
  fLocalOutputEnabled = iValue;
  // Only the monitor goes quiet: the master mix the streams carry keeps
  // its level.  (A monitor stream made meanwhile gets its volume when it
  // is handed out, under this lock.)
  if (uint32_t stream = fMonitorStream.load()) alib::ChannelSetAttribute(stream, alib::ATTRIB_VOL, iValue ? 1.0f : 0.0f);
  fChanged |= EC_VALUES;
}

float TBassStreamingEncoder::GetMonitorGain() {
  TReadScope read(*this);
  return fLocalOutputEnabled ? 1.0f : 0.0f;
}

std::string TBassStreamingEncoder::GetMonitorDeviceID() { return GetLocked(fMonitorDeviceID); }

TEncoderOptions TBassStreamingEncoder::GetOptions() { return GetLocked(fOptions); }
void TBassStreamingEncoder::SetOptions(TEncoderOptions iValue) {
  TUpdateScope update(*this);
  if (fOptions == iValue) return;
  // Worked out before fOptions is overwritten, while ApplyDucking has to wait until after, because
  // it reads the new options. The XOR below keeps just the bits that differ, so switching only
  // eoLinkOnAir leaves the monitor alone.
  const bool duckChanged = fOptions.Contains(eoDuckPlayerVolumeMic) != iValue.Contains(eoDuckPlayerVolumeMic);
  // The monitor's tap follows at the end of the update.
  if ((fOptions.Bits() ^ iValue.Bits()) & (TEncoderOptions{eoNoMicPlayback, eoPreDSPPlayback}).Bits())
    fChanged |= EC_OUTPUT;
  fOptions = iValue;
  if (duckChanged && fMicInputEnabled) ApplyDucking(false);
  fChanged |= EC_VALUES;
}

TEncoderState TBassStreamingEncoder::GetState() { return GetLocked(fState); }

// The argument is not used. The state changes under the lock before anything is activated, so a
// second call, or an on-air message that SetOnAir may set off, finds the encoder connected and
// returns. That keeps eoLinkOnAir and eoLinkOnAirReverse from chasing each other when both are
// set.
void TBassStreamingEncoder::Connect(bool) {
  bool onAir = false;
  {
    TUpdateScope update(*this);
    if (fState != esDisconnected) return;
    fState = esConnected;
    fChanged |= EC_STATE;
    onAir = fOptions.Contains(eoLinkOnAirReverse);
  }
  // The connections and the instance are called outside our lock.
  fConnections->SetActive(true);
  if (onAir && fInstance) fInstance->SetOnAir(true);
}

// The mirror of Connect: the option is read under the lock together with the state, and used after
// the lock is released.
void TBassStreamingEncoder::Disconnect() {
  bool offAir = false;
  {
    TUpdateScope update(*this);
    if (fState != esConnected) return;
    fState = esDisconnected;
    fChanged |= EC_STATE;
    offAir = fOptions.Contains(eoLinkOnAirReverse);
  }
  fConnections->SetActive(false);
  if (offAir && fInstance) fInstance->SetOnAir(false);
}

TRef<IEncoderConnectionList> TBassStreamingEncoder::GetConnections() {
  return TRef<IEncoderConnectionList>(fConnections.get());
}

TRef<IBassDSPPluginList> TBassStreamingEncoder::GetDSPPlugins(TEncoderDSPHook iHook) {
  // The cast turns a negative value into a huge one, so one comparison covers both ends of the
  // range.
  if (size_t(iHook) >= TEnumTraits<TEncoderDSPHook>::Count) throw ERangeError("No such sound-processing chain");
  return TRef<IBassDSPPluginList>(fDSPPlugins[iHook].get());
}

uint32_t TBassStreamingEncoder::GetMonitorTap() { return GetLocked(fMonitorTap); }

int32_t TBassStreamingEncoder::GetListeners() {
  int32_t total = 0;
  for (int32_t i = 0; i < fConnections->GetCount(); ++i)
    if (TRef<IEncoderConnection> c = fConnections->GetItem(i)) total += c->GetListeners();
  return total;
}

int32_t TBassStreamingEncoder::GetLevelChannelCount() { return 2 * fRegions; }

bool TBassStreamingEncoder::GetLevels(TLevelArray& oLevels) {
  // The peaks come from the master's feed, so they show what the streams carry, whatever the
  // monitor's tap or volume.
  oLevels = fFeed->TakePeaks();
  return true;
}

void TBassStreamingEncoder::IncUpdateState() {
  TBaseBassMixPlaybackDevice::IncUpdateState();
  // Done by the end of the outermost update, after our lock.
  const uint32_t changed = fChanged;
  // A changed device configuration sets all three bits and so becomes dwOutput, dwMic and dwLine.
  // They are OR-ed in, so work still waiting is kept.
  uint32_t work = 0;
  if (changed & EC_OUTPUT) work |= dwOutput;
  if (changed & EC_MIC) work |= dwMic;
  if (changed & EC_LINE) work |= dwLine;
  if (work) fDeviceWork.fetch_or(work);
}

// This also runs for nested updates, but ApplyDeviceWork turns back while this thread holds the
// lock. The noted bits stay until the outermost update ends.
void TBassStreamingEncoder::EndUpdate() {
  TBaseBassMixPlaybackDevice::EndUpdate();
  if (fDeviceWork.load() != 0) ApplyDeviceWork();
}

// A lock that is not a TMutex counts as not held.
bool TBassStreamingEncoder::LockHeldHere() const {
  const auto* mutex = dynamic_cast<const TMutex*>(Lock());
  return mutex && mutex->HeldByThisThread();
}

// Any thread may call this, and one at a time does the work. A thread that finds it busy leaves
// its bits behind. They are not lost: the busy flag is cleared at the end of each pass, before the
// loop tests fDeviceWork again.
void TBassStreamingEncoder::ApplyDeviceWork() {
  if (LockHeldHere()) return;
  while (fDeviceWork.load() != 0) {
    {
      std::lock_guard work(fDeviceWorkLock);
      // The thread at it looks again once it is done.
      if (fDeviceWorkBusy) return;
      fDeviceWorkBusy = true;
    }
    // Clears the flag on every way out of the pass, an exception included. Without it later device
    // work would turn away for good and Shutdown would wait until its time ran out.
    struct TDone {
      TBassStreamingEncoder& Encoder;
      ~TDone() {
        std::lock_guard work(Encoder.fDeviceWorkLock);
        Encoder.fDeviceWorkBusy = false;
        Encoder.fDeviceWorkDone.notify_all();
      }
    } done{*this};
    // Takes all bits in one step; whatever is noted from here on gets a pass of its own.
    const uint32_t bits = fDeviceWork.exchange(0);
    // Tested only after the flag is taken. Either the shutdown is seen here, or Shutdown finds the
    // flag set and waits for this pass.
    if (fShutDown.load()) return;
    TDeviceSettings settings;
    {
      // A copy taken under the lock, so the slow device calls below run without it. An input
      // switched after this point has noted dwInputs, and the next pass puts it right.
      TReadScope read(*this);
      settings.Options = fOptions;
      settings.Samplerate = fSamplerate;
      settings.InputEnabled[0] = fMicInputEnabled;
      settings.InputEnabled[1] = fLineInputEnabled;
    }
    TRef<IAudioDeviceConfig> config = fInstance ? fInstance->GetDeviceConfig() : TRef<IAudioDeviceConfig>();
    if (bits & dwOutput) ApplyPlaybackOutput(config, settings, (bits & dwForceOutput) != 0);
    // Inputs are opened before RunInput, because a newly built source is started only there.
    if (bits & dwMic) OpenInput(config, true);
    if (bits & dwLine) OpenInput(config, false);
    // Each pass leaves the inputs running as the settings it read say.
    for (int i = 0; i < 2; ++i) RunInput(i, settings.InputEnabled[i]);
  }
}

void TBassStreamingEncoder::StopMonitor() {
  // The sink leaves the feed it was added to, the monitor's own if there is one, else the
  // master's. This has to come before fMonitorFeed is reset, which would lose that choice. With no
  // monitor running, the whole method does nothing harmful: sink and stream are 0.
  if (fMonitorSink) (fMonitorFeed ? fMonitorFeed : fFeed)->RemoveSink(fMonitorSink);
  fMonitorSink = 0;
  fMonitorFeed.reset();
  {
    TWriteScope write(Lock());
    fMonitorTap = 0;
  }
  // Swapped to 0 before it is freed, so SetLocalOutputEnabled and the sink no longer pick up the
  // handle.
  if (uint32_t stream = fMonitorStream.exchange(0)) alib::StreamFree(stream);
  fMonitorMixer = nullptr;
}

void TBassStreamingEncoder::ApplyPlaybackOutput(const TRef<IAudioDeviceConfig>& iConfig,
                                                const TDeviceSettings& iSettings, bool iForce) {
  // The monitor: a push stream on the device assigned to "Encoder", fed
  // from a feed's thread (never from the processing).  The tap: the
  // player/line mix without the microphone, the master before its chain,
  // or the master.
  TRef<IBassMixPlaybackDevice> device = iConfig ? Supports<IBassMixPlaybackDevice>(iConfig->GetPlaybackDevice("Encoder"))
                                                : TRef<IBassMixPlaybackDevice>();
  const std::string id = device ? device->GetID() : std::string();
  // eoNoMicPlayback wins when both options are set.
  const uint32_t tap = iSettings.Options.Contains(eoNoMicPlayback)    ? fPlayerLineMixer
                       : iSettings.Options.Contains(eoPreDSPPlayback) ? fMasterPreDSPMixer
                                                                      : fMasterMixer;
  // fMonitorTap and fMonitorDeviceID are written only by the device work.
  if (!iForce && id == fMonitorDeviceID && fMonitorMixer && tap == fMonitorTap) return;
  // From here the monitor is built anew, even if only the tap changed. After a failed start
  // fMonitorMixer is null, so the next dwOutput tries again although device and tap are the same.
  StopMonitor();
  {
    TWriteScope write(Lock());
    // Stored even when no monitor can run on the device, so the next pass compares with what is
    // assigned.
    fMonitorDeviceID = id;
  }
  // The encoder's own devices would feed the monitor back into the mix.
  if (!device || Supports<INoAudioDevice>(TRef<IInterface>(device.get())) ||
      Supports<IBassEncoderPlaybackDevice>(TRef<IInterface>(device.get())))
    return;
  try {
    fMonitorMixer = device->GetMixer();
    const uint32_t stream = alib::StreamCreate(uint32_t(iSettings.Samplerate), 2,
                                               alib::SAMPLE_FLOAT | alib::STREAM_DECODE, alib::StreamProcPush(), nullptr);
    if (!stream) throw EBassAudio(BassErrorText(alib::ErrorGetCode()));
    // Silent until it is handed out below; otherwise a switched-off local output could be heard in
    // between.
    alib::ChannelSetAttribute(stream, alib::ATTRIB_VOL, 0.0f);
    alib::MixerStreamAddChannel(fMonitorMixer->GetChannel(), stream,
                                SpeakerIndexToBassFlags(device->GetMixerSpeakers()));
    // The master already has fFeed. Another tap needs a feed of its own, with the same channels
    // and rate, because the sink steps through the frames by fFeed's channel count.
    if (tap != fMasterMixer) {
      fMonitorFeed = std::make_shared<TPcmFeed>(fFeed->Channels(), fFeed->Rate());
      fMonitorFeed->Attach(tap);
    }
    {
      // Handed out with the volume the local output has now: a switch of
      // it meanwhile sets the volume of the stream it finds, under this lock.
      TWriteScope write(Lock());
      alib::ChannelSetAttribute(stream, alib::ATTRIB_VOL, fLocalOutputEnabled ? 1.0f : 0.0f);
      fMonitorStream.store(stream);
      fMonitorTap = tap;
    }
    const uint32_t channels = fFeed->Channels();
    fMonitorSink = (fMonitorFeed ? fMonitorFeed : fFeed)
                       ->AddSink([this, channels, buffer = std::vector<float>()](const float* iFrames,
                                                                             size_t iCount) mutable {
                         // Read anew for each block, since the stream is withdrawn by setting this
                         // to 0.
                         const uint32_t target = fMonitorStream.load();
                         if (!target) return;
                         buffer.resize(iCount * 2);
                         // Only the first region's stereo pair is heard on the monitor. With 6
                         // channels, frame 2 starts at iFrames[12], and its samples 12 and 13 go
                         // to buffer[4] and buffer[5].
                         for (size_t f = 0; f < iCount; ++f) {
                           buffer[2 * f] = iFrames[f * channels];
                           buffer[2 * f + 1] = iFrames[f * channels + 1];
                         }
                         alib::StreamPutData(target, buffer.data(), uint32_t(buffer.size() * sizeof(float)));
                       },
                                /*iHold=*/false);
  } catch (const std::exception& e) {
    // The failure is logged and not passed on, so the same pass still opens and runs the inputs.
    Log(lcError, FormatArgs(Translate("Error starting encoder output on %s: %s"), {id, e.what()}));
    StopMonitor();
  }
}

void TBassStreamingEncoder::OpenInput(const TRef<IAudioDeviceConfig>& iConfig, bool iMic) {
  const int index = iMic ? 0 : 1;
  TRef<IRecordDevice> device = iConfig ? iConfig->GetRecordDevice(iMic ? "Encoder_Mic" : "Encoder_Line")
                                       : TRef<IRecordDevice>();
  // An unchanged device keeps its capture running. No device before and none now counts as
  // unchanged only if no source is left.
  if (device.get() == fLastInputDevice[index].get() && (device || !fInputSource[index])) return;
  TBassStreamDSPPluginList& chain = *fDSPPlugins[iMic ? dspMic : dspLine];
  // The chain has to leave the old source's channel before that source is stopped and released.
  chain.Detach();
  // Stopping the capture may take its time: nobody waits for it.
  if (TRef<IAudioSource> old = std::exchange(fInputSource[index], nullptr)) {
    old->Stop();
    old = nullptr;
  }
  // Nothing is started here. With the flag false, RunInput starts the new source at the end of the
  // pass if the input is enabled.
  fInputRunning[index] = false;
  fLastInputDevice[index] = device;
  if (!device || Supports<INoAudioDevice>(TRef<IInterface>(device.get()))) return;
  // Inputs are captured only in playout mode, or without an instance.
  if (fInstance && fInstance->GetRunMode() != rmPlayout) return;
  try {
    TRef<IPlaylistItem> item(CreateObject<TDummyPlaylistItem>(fInstance).get());
    fInputSource[index] = fInputDevice[index]->BuildRecordDeviceSource(item, device, 0);
    if (TRef<IBassAudioSource> source = Supports<IBassAudioSource>(TRef<IInterface>(fInputSource[index].get())))
      chain.Attach(source->GetChannel());
  } catch (const std::exception& e) {
    // The input then stays without a source, which RunInput passes over.
    Log(lcError, FormatArgs(Translate("Unable to start recording on %s: %s"), {device->GetID(), e.what()}));
    fInputSource[index] = nullptr;
  }
}

// Calls Start or Stop only when the state differs, so passes can repeat it freely. Without a
// source the flag stays as it is, and a source opened later is still started.
void TBassStreamingEncoder::RunInput(int iIndex, bool iOn) {
  const TRef<IAudioSource>& source = fInputSource[iIndex];
  if (!source || fInputRunning[iIndex] == iOn) return;
  fInputRunning[iIndex] = iOn;
  if (iOn) source->Start();
  else source->Stop();
}

// Deals with the input commands only. For the connection commands it returns false, and
// HandleMessage notes them as pending.
bool TBassStreamingEncoder::HandleCommand(const std::string& iCommand) {
  const auto& c = Commands();
  auto is = [&](size_t i) { return iCommand == c[i]; };
  if (is(0)) SetMicInputEnabled(true);
  else if (is(1)) SetMicInputEnabled(false);
  else if (is(2)) SetMicInputEnabled(!fMicInputEnabled);
  else if (is(3)) SetLineInputEnabled(true);
  else if (is(4)) SetLineInputEnabled(false);
  else if (is(5)) SetLineInputEnabled(!fLineInputEnabled);
  else return false;
  return true;
}

void TBassStreamingEncoder::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseBassMixPlaybackDevice::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == "INSTANCE_ONAIRCHANGE" && fOptions.Contains(eoLinkOnAir) && iMessage->GetDataCount() > 0) {
    const bool on = iMessage->GetData(0).AsBoolean();
    // 1 asks to connect, -1 to disconnect and 0 for nothing. It is only noted, as Connect and
    // Disconnect call the connections and the instance outside the lock. A later request replaces
    // an earlier one.
    fPendingConnect = on ? 1 : -1;
  } else if (type == "ITEM_START" && iMessage->GetDataCount() > 1) {
    fPendingStarts.push_back({Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface()),
                              uint8_t(iMessage->GetData(1).AsInteger())});
  } else if (iMessage->GetSender() == fConnections->GetObjectID()) {
    // Whatever the connection list sends, unless caught above, counts as a change of the
    // connections.
    fChanged |= EC_CONNECTIONS;
  } else if (type == "AUDIODEVICECONFIG_CHANGE") {
    // IncUpdateState turns these into device work, which compares the assigned devices with those
    // in use, so an unchanged monitor or input keeps running.
    fChanged |= EC_OUTPUT | EC_MIC | EC_LINE;
  } else if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
    const std::string command = iMessage->GetData(0).AsString();
    if (!HandleCommand(command)) {
      // The toggle is settled against the state at this moment, not when ProcessMessage acts on
      // it.
      if (command == Commands()[6]) fPendingConnect = 1;
      else if (command == Commands()[7]) fPendingConnect = -1;
      else if (command == Commands()[8]) fPendingConnect = fState == esDisconnected ? 1 : -1;
    }
  }
}

}  // namespace tessaron

namespace tessaron {

void TBassStreamingEncoder::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseBassMixPlaybackDevice::ProcessMessage(iMessage);
  int connect = 0;
  std::vector<std::pair<TRef<IPlaylistItem>, uint8_t>> starts;
  {
    TUpdateScope update(*this);
    // Taken and cleared in one locked step, so each request is carried out once even if messages
    // are processed on several threads.
    connect = std::exchange(fPendingConnect, 0);
    starts.swap(fPendingStarts);
  }
  // Connecting comes before the item starts, so connections activated by this message hear of the
  // item as well. All of it runs after the scope above has ended.
  if (connect > 0) Connect(true);
  if (connect < 0) Disconnect();
  for (const auto& [item, region] : starts) fConnections->ItemStarted(item, region);
}

}  // namespace tessaron
