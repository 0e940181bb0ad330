// PortAudio beneath the library's sound-card devices: one initialisation for
// the process, the lists of output and input devices in PortAudio's
// enumeration order, and one lock that serialises the calls PortAudio does
// not allow concurrently (opening, starting, stopping and closing streams,
// enumeration).  Never used on a callback or render path.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::alib::detail {

struct TPaDevice {
  int PaIndex = -1;          // PortAudio's device index
  std::string Name;
  std::string Driver;        // the host API's name ("ALSA", "JACK Audio Connection Kit", ...)
  int Channels = 0;          // output (or input) channels
  double DefaultRate = 0;
  double LowLatency = 0;     // PortAudio's default low output (input) latency, seconds
  bool IsDefault = false;    // PortAudio's default output (input) device
  // A device of PortAudio's JACK host API.
  bool IsJack() const { return Driver == "JACK Audio Connection Kit"; }
};

// The order in which the library numbers its devices: by host API, then by
// the device's name with an ALSA card's number ("hw:1,0") replaced by the
// card's ID ("hw:CARD=USB,0"), which does not depend on the order the
// system found the cards in.  iCardID gives a card number's ID ("" when
// unknown; the number is kept then).
std::string StableDeviceKey(const std::string& iDriver, const std::string& iName,
                            const std::function<std::string(int)>& iCardID);
// Sorts by StableDeviceKey; devices with equal keys keep their order.
void SortDevicesStably(std::vector<TPaDevice>& ioDevices, const std::function<std::string(int)>& iCardID);
// The ID of ALSA card iCard (/proc/asound/card<n>/id); "" when none.
std::string AlsaCardID(int iCard);

// The JACK server the program talks to: JACK_DEFAULT_SERVER, else "default".
std::string DefaultJackServer();
// The name of one of our JACK clients.  JACK names a client's socket after
// the client alone, so two clients of one name on two servers of one user
// (two studios' instances on one machine) throw each other out: on a server
// other than the default one the name carries the server's.
std::string JackClientName(const std::string& iBase);

class TPortAudio {
 public:
  static TPortAudio& Get();

  // The lock for PortAudio calls that change streams.
  std::mutex& Lock() { return fLock; }

  // The devices as enumerated at the last refresh; a refresh happens at the
  // first use and, while no stream is open, when iRefresh asks for it (the
  // first device of an enumeration is queried).  Empty when PortAudio cannot
  // be initialised.
  // A refresh reads the list with JACK's devices when the library's
  // CONFIG_JACK says so.
  std::vector<TPaDevice> Outputs(bool iRefresh);
  std::vector<TPaDevice> Inputs(bool iRefresh);
  // A device by its list index; false when there is none.
  int OutputCount();
  bool Output(int iIndex, TPaDevice& oDevice);
  bool Input(int iIndex, TPaDevice& oDevice);

  // Reads the list again on a worker of its own ("SoundCardRead"), with
  // JACK's devices or without them (iJack), so that the caller goes on while
  // PortAudio opens every PCM of ALSA's configuration.  Whoever uses the
  // list meanwhile waits for it under Lock(); the next refresh asked for
  // takes that read instead of reading again when CONFIG_JACK is then what
  // iJack said, and reads again as before otherwise.  Nothing happens while
  // a stream is open or an earlier read ahead has not been taken yet.
  void ReadAhead(bool iJack);
  // Waits for the worker of ReadAhead to end; nothing without one.
  void FinishReadAhead();
  // How many times the list was read (tests).
  uint64_t Reads();

  // Opens a stream through iOpen (Pa_OpenStream, under Lock()) and counts
  // it open when iOpen returns paNoError, which it returns.  Closes an
  // opened stream (Pa_CloseStream, under Lock()).  iJack: a stream of a
  // device of the JACK host API.  No refresh while a stream is open.  No
  // port is removed from PortAudio's active JACK client: when the stream is
  // the only one on JACK the client is inactive while PortAudio removes
  // its ports, else they are kept as spares for the next stream (see the
  // .cpp for the race in libjack this avoids).
  int OpenStream(const std::function<int()>& iOpen, bool iJack);
  void CloseStream(void* iStream, bool iJack);
  // How many ports PortAudio's JACK client keeps as spares (tests).
  size_t SparePorts();

  // PortAudio's text for an error code.
  static std::string ErrorText(int iError);
  // Whether a started stream's callback still runs (iCallbacks moves within
  // a second of real time, whatever the program's clock: the driver runs by
  // the sound card's).  PortAudio cannot stop a stream whose driver went away (a
  // JACK server that quit): such a stream is left as it is, counted as
  // open, so the device list is not read again either, and the object its
  // callback uses is kept for the process's life (KeepForever), since a
  // callback may still be on its way.
  static bool CallbacksRun(const std::atomic<uint64_t>& iCallbacks);
  static void KeepForever(std::shared_ptr<void> iObject);

 private:
  TPortAudio() = default;
  void RefreshLocked(bool iForce);
  void ReadLocked(bool iForce, bool iJack);
  void StreamOpened(bool iJack);
  void StreamClosed(bool iJack);
  // Lets go of the spare ports before PortAudio's client is closed.
  static void ForgetSpares();
  // The read ahead: asked for (the worker has not taken the lock yet), read
  // (not used yet), or none.
  enum class TAhead { None, Asked, Read };
  std::mutex fLock;
  TAhead fAhead = TAhead::None;
  bool fAheadJack = false;
  std::mutex fWorkerLock;    // starting and joining fAheadWorker
  std::thread fAheadWorker;
  uint64_t fReads = 0;
  bool fInitialized = false;
  std::optional<std::string> fJackServer;  // the server of PortAudio's JACK client, when it has one
  std::string fJackClient;                 // that client's name on the server
  int fOpenStreams = 0;
  int fOpenJackStreams = 0;  // of them on JACK
  std::vector<TPaDevice> fOutputs;
  std::vector<TPaDevice> fInputs;
};

}  // namespace tessaron::alib::detail
