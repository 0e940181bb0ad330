#include "audiolib/PortAudioSystem.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "audiolib/AlsaJackPcms.h"
#include "audiolib/Library.h"

namespace tessaron::alib::detail {

namespace {

// ALSA and JACK report every device they cannot open (no sound card, no JACK
// server) on stderr while PortAudio enumerates; those are expected here and
// become the library's error codes instead.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}
void SilentJackMessage(const char*) {}

void SilenceDriverMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&SilentAlsaError);
    jack_set_error_function(&SilentJackMessage);
    jack_set_info_function(&SilentJackMessage);
  });
}

// Whether PortAudio's JACK client is still a client of the server of that
// name.  A server that went away and came back under the same name is a new
// server that does not know the old client: libjack cannot close that
// client any more (it crashes on it), so it is left alone.
bool JackClientAlive(const std::string& iServer, const std::string& iClient) {
  // A busy server may refuse one client: a server that is gone refuses all.
  jack_client_t* probe = nullptr;
  for (int attempt = 0; attempt < 3 && !probe; ++attempt) {
    jack_status_t status;
    probe = jack_client_open(JackClientName("tessaron-probe").c_str(),
                             jack_options_t(JackNoStartServer | JackServerName), &status, iServer.c_str());
  }
  if (!probe) return false;
  char* uuid = iClient.empty() ? nullptr : jack_get_uuid_for_client_name(probe, iClient.c_str());
  const bool alive = uuid != nullptr;
  if (uuid) jack_free(uuid);
  jack_client_close(probe);
  return alive;
}

}  // namespace

std::string DefaultJackServer() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  return name && *name ? name : "default";
}

std::string JackClientName(const std::string& iBase) {
  const std::string server = DefaultJackServer();
  if (server == "default") return iBase;
  // JACK's limit counts the terminating zero.
  return (iBase + " (" + server + ")").substr(0, size_t(jack_client_name_size() - 1));
}

std::string AlsaCardID(int iCard) {
  std::ifstream file("/proc/asound/card" + std::to_string(iCard) + "/id");
  std::string id;
  std::getline(file, id);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  return id;
}

std::string StableDeviceKey(const std::string& iDriver, const std::string& iName,
                            const std::function<std::string(int)>& iCardID) {
  // PortAudio names a card's device "<card>: <device> (hw:<card number>,<device>)";
  // the card number follows the order the system found the cards in, the
  // card's ID ("PCH", "USB", ...) does not.
  std::string name = iName;
  const size_t open = name.rfind("(hw:");
  if (open != std::string::npos) {
    const size_t comma = name.find(',', open);
    const std::string number = comma == std::string::npos ? std::string() : name.substr(open + 4, comma - open - 4);
    if (!number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const std::string id = iCardID ? iCardID(std::stoi(number)) : std::string();
      if (!id.empty()) name = name.substr(0, open) + "(hw:CARD=" + id + name.substr(comma);
    }
  }
  return iDriver + "\n" + name;
}

void SortDevicesStably(std::vector<TPaDevice>& ioDevices, const std::function<std::string(int)>& iCardID) {
  std::vector<std::pair<std::string, TPaDevice>> keyed;
  keyed.reserve(ioDevices.size());
  for (TPaDevice& device : ioDevices) keyed.emplace_back(StableDeviceKey(device.Driver, device.Name, iCardID), device);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ioDevices.clear();
  for (auto& [key, device] : keyed) ioDevices.push_back(std::move(device));
}

TPortAudio& TPortAudio::Get() {
  // Never destroyed: PortAudio stays initialised for the process.
  static TPortAudio* gSystem = new TPortAudio;
  return *gSystem;
}

std::string TPortAudio::ErrorText(int iError) {
  const char* text = Pa_GetErrorText(PaError(iError));
  return text ? text : "unknown error";
}

void TPortAudio::RefreshLocked(bool iForce) {
  const bool jack = TLibrary::Get().Config(CONFIG_JACK) != 0;
  switch (fAhead) {
    case TAhead::Read:
      // The list read ahead is the newest: it stands for the next refresh
      // asked for when it was read with the JACK setting asked for then.
      if (!iForce) return;
      fAhead = TAhead::None;
      if (fAheadJack == jack) return;
      break;
    case TAhead::Asked:
      // Its worker has not begun: a use that may keep the list as it is
      // leaves the read to it, any other reads here instead (the worker
      // then finds nothing to do).
      if (!iForce && fInitialized) return;
      fAhead = TAhead::None;
      break;
    case TAhead::None:
      break;
  }
  ReadLocked(iForce, jack);
}

void TPortAudio::ReadAhead(bool iJack) {
  // One caller at a time starts or ends the worker; the worker itself takes
  // only fLock.
  std::lock_guard workers(fWorkerLock);
  {
    std::lock_guard g(fLock);
    if (fAhead != TAhead::None || fOpenStreams > 0) return;
    fAhead = TAhead::Asked;
    fAheadJack = iJack;
  }
  // A worker of an earlier read ahead has done its work.
  if (fAheadWorker.joinable()) fAheadWorker.join();
  try {
    fAheadWorker = std::thread([this] {
      pthread_setname_np(pthread_self(), "SoundCardRead");
      std::lock_guard g(fLock);
      if (fAhead != TAhead::Asked) return;  // the list was read meanwhile
      ReadLocked(true, fAheadJack);
      fAhead = TAhead::Read;
    });
  } catch (const std::system_error&) {
    // Without a thread the list is read when it is first used.
    std::lock_guard g(fLock);
    if (fAhead == TAhead::Asked) fAhead = TAhead::None;
  }
}

void TPortAudio::FinishReadAhead() {
  std::lock_guard workers(fWorkerLock);
  if (fAheadWorker.joinable()) fAheadWorker.join();
}

uint64_t TPortAudio::Reads() {
  std::lock_guard g(fLock);
  return fReads;
}

void TPortAudio::ReadLocked(bool iForce, bool iJack) {
  if (fInitialized && (!iForce || fOpenStreams > 0)) return;
  SilenceDriverMessages();
  if (fInitialized) {
    // PortAudio cannot close its JACK client once that client's server has
    // gone (libjack aborts or crashes): then the list stays as it is.
    if (fJackServer && !JackClientAlive(*fJackServer, fJackClient)) return;
    ForgetSpares();
    Pa_Terminate();
    fInitialized = false;
  }
  ++fReads;
  fJackServer.reset();
  fJackClient.clear();
  fOutputs.clear();
  fInputs.clear();
  // Our ports appear in JACK as "Tessaron:out_0", ... (read at each start).
  // PortAudio keeps the pointer: the name must outlive its client.
  static std::string clientName;
  clientName = JackClientName("Tessaron");
  // Without JACK, PortAudio's JACK host API is given a name that JACK
  // refuses (one character longer than a client's name may be; PortAudio
  // takes it): it opens no client and offers no devices, and the other host
  // APIs are as they were.
  if (!iJack) clientName.assign(size_t(jack_client_name_size()), 'T');
  PaJack_SetClientName(clientName.c_str());
  // PortAudio's ALSA host API opens every PCM of ALSA's configuration to
  // look at it, JACK's too.
  FollowJackChoiceInAlsa(iJack);
  if (Pa_Initialize() != paNoError) {
    Pa_Terminate();  // Pa_Initialize counts even a failed start
    return;
  }
  fInitialized = true;
  const PaHostApiIndex jack = Pa_HostApiTypeIdToHostApiIndex(paJACK);
  if (jack >= 0 && Pa_GetHostApiInfo(jack)) {
    // PortAudio's JACK client is connected to the server this names (also
    // when it found no ports there yet: a server still starting).
    fJackServer = DefaultJackServer();
    // Read now, while the client surely lives: its name tells later whether
    // the server still knows it.
    const char* name = nullptr;
    if (PaJack_GetClientName(&name) == paNoError && name) fJackClient = name;
  }
  const PaDeviceIndex defaultOut = Pa_GetDefaultOutputDevice();
  const PaDeviceIndex defaultIn = Pa_GetDefaultInputDevice();
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    TPaDevice device;
    device.PaIndex = i;
    device.Name = info->name ? info->name : "";
    device.Driver = api && api->name ? api->name : "";
    device.DefaultRate = info->defaultSampleRate;
    if (info->maxOutputChannels > 0) {
      device.Channels = info->maxOutputChannels;
      device.LowLatency = info->defaultLowOutputLatency;
      device.IsDefault = i == defaultOut;
      fOutputs.push_back(device);
    }
    if (info->maxInputChannels > 0) {
      device.Channels = info->maxInputChannels;
      device.LowLatency = info->defaultLowInputLatency;
      device.IsDefault = i == defaultIn;
      fInputs.push_back(device);
    }
  }
  // The library's device numbers follow this order: the same cards get the
  // same numbers whatever order the system found them in.
  SortDevicesStably(fOutputs, AlsaCardID);
  SortDevicesStably(fInputs, AlsaCardID);
}

std::vector<TPaDevice> TPortAudio::Outputs(bool iRefresh) {
  std::lock_guard g(fLock);
  RefreshLocked(iRefresh);
  return fOutputs;
}

std::vector<TPaDevice> TPortAudio::Inputs(bool iRefresh) {
  std::lock_guard g(fLock);
  RefreshLocked(iRefresh);
  return fInputs;
}

int TPortAudio::OutputCount() {
  std::lock_guard g(fLock);
  RefreshLocked(false);
  return int(fOutputs.size());
}

bool TPortAudio::Output(int iIndex, TPaDevice& oDevice) {
  std::lock_guard g(fLock);
  RefreshLocked(false);
  if (iIndex < 0 || size_t(iIndex) >= fOutputs.size()) return false;
  oDevice = fOutputs[size_t(iIndex)];
  return true;
}

bool TPortAudio::Input(int iIndex, TPaDevice& oDevice) {
  std::lock_guard g(fLock);
  RefreshLocked(false);
  if (iIndex < 0 || size_t(iIndex) >= fInputs.size()) return false;
  oDevice = fInputs[size_t(iIndex)];
  return true;
}

bool TPortAudio::CallbacksRun(const std::atomic<uint64_t>& iCallbacks) {
  const uint64_t start = iCallbacks.load();
  for (int i = 0; i < 200; ++i) {
    if (iCallbacks.load() != start) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return iCallbacks.load() != start;
}

void TPortAudio::KeepForever(std::shared_ptr<void> iObject) {
  static std::mutex* gLock = new std::mutex;
  static auto* gKept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard g(*gLock);
  gKept->push_back(std::move(iObject));
}

void TPortAudio::StreamOpened(bool iJack) {
  ++fOpenStreams;
  if (iJack) ++fOpenJackStreams;
}

void TPortAudio::StreamClosed(bool iJack) {
  if (fOpenStreams > 0) --fOpenStreams;
  if (iJack && fOpenJackStreams > 0) --fOpenJackStreams;
}

// Removing the ports of PortAudio's JACK client.
//
// libjack (jackd2 1.9) keeps a client's own ports in a list that two of its
// threads use without a lock: jack_port_unregister erases the port from it
// on the calling thread, and the client's notification thread walks it
// whenever the server has the latencies worked out again, which the server
// does after every change of its graph (the removal of a port is one).  A
// port removed from an active client can thus be freed under that walk, and
// the notification thread crashes on it.  PortAudio's JACK host API removes
// a stream's ports one after the other when it closes the stream (or fails
// to open it), from a client that stays active as long as the host API, so
// each removal races with the notifications that the one before brought.
// Nothing in libjack's protocol orders those notifications after the
// request that caused them, so no port is removed from the active client:
//
// - An inactive client gets no latency notifications, and jack_deactivate
//   returns only once one under way has been answered: the server handles
//   the clients' requests and sends these notifications (which wait for
//   their answer) on one thread.  So when the stream is the only one on
//   JACK, the client is deactivated before PortAudio removes the first port
//   and activated again once the stream is closed.
// - With another stream open on JACK, deactivating the client would cut
//   that stream off its connections (the output on air).  The ports are
//   kept instead: disconnected and set aside as the client's spare ports,
//   which the next stream that opens takes (renamed to the names PortAudio
//   gives them) before new ones are made.  So there are never more spares
//   than ports of streams that were open at once; they go with the last
//   stream on JACK, while the client is inactive for its removals, or with
//   the client.
//
// PortAudio does not hand out its client, so it is met where PortAudio
// makes and removes ports: this program's jack_port_register and
// jack_port_unregister (below) take the place of libjack's and pass every
// call they do not handle on to it.
namespace {

using TLibjackRegister = jack_port_t* (*)(jack_client_t*, const char*, const char*, unsigned long, unsigned long);
using TLibjackUnregister = int (*)(jack_client_t*, jack_port_t*);

TLibjackRegister LibjackRegister() {
  static const auto libjack = reinterpret_cast<TLibjackRegister>(dlsym(RTLD_NEXT, "jack_port_register"));
  return libjack;
}

TLibjackUnregister LibjackUnregister() {
  static const auto libjack = reinterpret_cast<TLibjackUnregister>(dlsym(RTLD_NEXT, "jack_port_unregister"));
  return libjack;
}

// A PortAudio call on this thread that opens or closes a stream on JACK:
// what becomes of the ports PortAudio removes.  None outside such a call.
struct TPortChange {
  bool Keep = false;                     // another stream on JACK stays open
  jack_client_t* Deactivated = nullptr;  // the client, deactivated for the removals
};
thread_local TPortChange* tChange = nullptr;

// The spare ports of PortAudio's client.  Used only under TPortAudio's
// lock: within a TPortChange (a PortAudio call made under it), by
// ForgetSpares and by SparePorts.
struct TSpare {
  jack_client_t* Client;
  jack_port_t* Port;
};
std::vector<TSpare>& Spares() {
  static auto* spares = new std::vector<TSpare>;
  return *spares;
}

// Removes the spares of iClient, which is inactive.
void RemoveSpares(jack_client_t* iClient) {
  std::vector<TSpare>& spares = Spares();
  const TLibjackUnregister libjack = LibjackUnregister();
  for (const TSpare& spare : spares)
    if (spare.Client == iClient && libjack) libjack(iClient, spare.Port);
  std::erase_if(spares, [&](const TSpare& s) { return s.Client == iClient; });
}

// The scope of a PortAudio call that opens or closes a stream (iJack: on
// JACK) while iOthers other streams stay open on JACK.
class TPortChangeScope {
 public:
  TPortChangeScope(bool iJack, int iOthers) {
    if (!iJack) return;
    fChange.Keep = iOthers > 0;
    tChange = &fChange;
  }
  ~TPortChangeScope() {
    if (tChange != &fChange) return;
    tChange = nullptr;
    if (!fChange.Deactivated) return;
    RemoveSpares(fChange.Deactivated);
    jack_activate(fChange.Deactivated);
  }
  TPortChangeScope(const TPortChangeScope&) = delete;
  TPortChangeScope& operator=(const TPortChangeScope&) = delete;

 private:
  TPortChange fChange;
};

// Sets a port that PortAudio removes aside as a spare; false when it is to
// be removed.
bool KeepAsSpare(jack_client_t* iClient, jack_port_t* iPort) {
  if (!tChange || !tChange->Keep || !iClient || !iPort) return false;
  std::vector<TSpare>& spares = Spares();
  if (spares.size() == spares.capacity()) {
    try {
      spares.reserve(spares.size() * 2 + 8);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  jack_port_disconnect(iClient, iPort);
  spares.push_back({iClient, iPort});
  return true;
}

// A spare of iClient that serves as a new port of that name, type and
// flags; null when there is none.
jack_port_t* TakeSpare(jack_client_t* iClient, const char* iName, const char* iType, unsigned long iFlags) {
  if (!tChange || !iClient || !iName || !iType) return nullptr;
  std::vector<TSpare>& spares = Spares();
  for (auto it = spares.begin(); it != spares.end(); ++it) {
    if (it->Client != iClient || (unsigned long)(jack_port_flags(it->Port)) != iFlags) continue;
    const char* type = jack_port_type(it->Port);
    if (!type || std::strcmp(type, iType) != 0) continue;
    if (jack_port_rename(iClient, it->Port, iName) != 0) return nullptr;
    jack_port_t* port = it->Port;
    spares.erase(it);
    return port;
  }
  return nullptr;
}

void BeforePortRemoval(jack_client_t* iClient) {
  if (!tChange || tChange->Keep || tChange->Deactivated || !iClient) return;
  if (jack_deactivate(iClient) == 0) tChange->Deactivated = iClient;
}

}  // namespace

void TPortAudio::ForgetSpares() { Spares().clear(); }

int TPortAudio::OpenStream(const std::function<int()>& iOpen, bool iJack) {
  int error;
  {
    TPortChangeScope change(iJack, fOpenJackStreams);
    error = iOpen();
  }
  if (error == paNoError) StreamOpened(iJack);
  return error;
}

void TPortAudio::CloseStream(void* iStream, bool iJack) {
  {
    TPortChangeScope change(iJack, fOpenJackStreams - 1);
    Pa_CloseStream(iStream);
  }
  StreamClosed(iJack);
}

size_t TPortAudio::SparePorts() {
  std::lock_guard g(fLock);
  return Spares().size();
}

}  // namespace tessaron::alib::detail

extern "C" jack_port_t* jack_port_register(jack_client_t* iClient, const char* iName, const char* iType,
                                           unsigned long iFlags, unsigned long iBufferSize) {
  if (jack_port_t* spare = tessaron::alib::detail::TakeSpare(iClient, iName, iType, iFlags)) return spare;
  const auto libjack = tessaron::alib::detail::LibjackRegister();
  return libjack ? libjack(iClient, iName, iType, iFlags, iBufferSize) : nullptr;
}

extern "C" int jack_port_unregister(jack_client_t* iClient, jack_port_t* iPort) {
  const auto libjack = tessaron::alib::detail::LibjackUnregister();
  if (!libjack) return -1;
  if (tessaron::alib::detail::KeepAsSpare(iClient, iPort)) return 0;
  tessaron::alib::detail::BeforePortRemoval(iClient);
  return libjack(iClient, iPort);
}
