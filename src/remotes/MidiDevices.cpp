/*
 * Lists, opens and runs MIDI ports through the ALSA sequencer. Listing and opening both number
 * devices through ListPorts, so an index holds only while the set of ports stays the same. An open
 * input owns a sequencer client and a thread: Run waits for events, Handle passes announcements to
 * Announcement and the rest through the parser to the message handler. An output has no thread and
 * sends within the caller's call. MidiSystem hands out the installed system or, without one, an
 * ALSA system made on first use.
 */
#include "remotes/MidiDevices.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "framework/SimpleThread.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// Not owned: whoever installs a system must keep it alive while it can be used through MidiSystem.
std::atomic<IMidiSystem*> gInstalledMidi{nullptr};

struct TSeqPort {
  int Client = 0;
  int Port = 0;
  std::string ClientName;
  std::string PortName;
  std::string Name() const { return PortName.empty() || PortName == ClientName ? ClientName : ClientName + ": " + PortName; }
};

// The ports of other clients with every capability of iCaps, in the
// sequencer's order.
std::vector<TSeqPort> ListPorts(snd_seq_t* iSeq, unsigned iCaps) {
  std::vector<TSeqPort> ports;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(iSeq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    if (id == SND_SEQ_CLIENT_SYSTEM || id == snd_seq_client_id(iSeq)) continue;
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(iSeq, port) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(port);
      if ((caps & iCaps) != iCaps || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      ports.push_back({id, snd_seq_port_info_get_port(port), snd_seq_client_info_get_name(client),
                       snd_seq_port_info_get_name(port)});
    }
  }
  return ports;
}

// Capabilities tell what others may do with a port: an input device must be readable, while the
// port this program opens to receive from it is writable.
constexpr unsigned InputCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned OutputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

snd_seq_t* OpenSequencer(int iMode, int& oError) {
  snd_seq_t* seq = nullptr;
  oError = snd_seq_open(&seq, "default", iMode, 0);
  if (oError < 0) return nullptr;
  snd_seq_set_client_name(seq, "Tessaron");
  return seq;
}

std::string SequencerError(int iError) {
  return FormatMessageText(Translate("The ALSA sequencer cannot be opened: %s"), {snd_strerror(iError)});
}

class TAlsaMidiInput : public IMidiInput {
 public:
  TAlsaMidiInput(int32_t iDevice, IMidiSystem::TMessageHandler iOnMessage, IMidiSystem::TStateHandler iOnState)
      : fOnMessage(std::move(iOnMessage)), fOnState(std::move(iOnState)) {
    int error = 0;
    // Without blocking, reading an empty queue returns an error code, which ends the inner loop of
    // Run and lets it poll again.
    fSeq = OpenSequencer(SND_SEQ_OPEN_INPUT | SND_SEQ_NONBLOCK, error);
    if (!fSeq) throw EMessage(SequencerError(error));
    try {
      const std::vector<TSeqPort> ports = ListPorts(fSeq, InputCaps);
      if (iDevice < 0 || size_t(iDevice) >= ports.size())
        throw EMessage(FormatMessageText(Translate("MIDI input device %d does not exist"), {std::to_string(iDevice)}));
      fSource = ports[size_t(iDevice)];
      fPort = snd_seq_create_simple_port(fSeq, "Remote input", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
      if (fPort < 0) throw EMessage(SequencerError(fPort));
      if (int e = snd_seq_connect_from(fSeq, fPort, fSource.Client, fSource.Port); e < 0)
        throw EMessage(FormatMessageText(Translate("MIDI input %s cannot be connected: %s"), {fSource.Name(), snd_strerror(e)}));
      // Ports coming and going are announced by the system client.
      snd_seq_connect_from(fSeq, fPort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
      if (snd_midi_event_new(16, &fDecoder) < 0) throw EMessage(SequencerError(-ENOMEM));
      // Has the decoder write the status byte in every message, so none depends on one decoded
      // before, even after the parser is replaced on reconnection.
      snd_midi_event_no_status(fDecoder, 1);
      if (pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0) throw EMessage(SequencerError(-errno));
    } catch (...) {
      // The destructor does not run when a constructor throws, so what has been opened is closed
      // here.
      Release();
      throw;
    }
    // Started last, as Run uses the source, port, decoder and pipe set up above.
    fThread = std::thread([this] { Run(); });
  }
  // poll waits without a time limit, so the byte in the pipe wakes the thread, and fStop is set
  // first for it to see. The join must come before Release, which frees what the thread uses.
  // Handlers run on that thread, so they must not destroy the input.
  ~TAlsaMidiInput() override {
    fStop = true;
    [[maybe_unused]] ssize_t w = ::write(fWake[1], "x", 1);
    if (fThread.joinable()) fThread.join();
    Release();
  }

 private:
  void Release() {
    if (fDecoder) snd_midi_event_free(fDecoder);
    fDecoder = nullptr;
    if (fSeq) snd_seq_close(fSeq);
    fSeq = nullptr;
    for (int& fd : fWake)
      if (fd >= 0) ::close(fd), fd = -1;
  }

  void Run() {
    SetCurrentThreadName("MIDI input " + fSource.Name());
    std::vector<pollfd> fds(size_t(snd_seq_poll_descriptors_count(fSeq, POLLIN)) + 1);
    snd_seq_poll_descriptors(fSeq, fds.data(), unsigned(fds.size() - 1), POLLIN);
    fds.back() = pollfd{fWake[0], POLLIN, 0};
    while (!fStop) {
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      // One wake-up can bring many events, and those already in the library's buffer no longer
      // show in poll, so the queue is emptied before waiting again.
      snd_seq_event_t* ev = nullptr;
      while (!fStop && snd_seq_event_input(fSeq, &ev) >= 0 && ev) Handle(*ev);
    }
  }

  void Handle(const snd_seq_event_t& iEvent) {
    // Handled before the check of fPresent, or the return of a lost port would never be noticed.
    if (iEvent.source.client == SND_SEQ_CLIENT_SYSTEM) {
      Announcement(iEvent);
      return;
    }
    if (!fPresent) return;
    auto deliver = [this](const TMidiMessage& m) { fOnMessage(m); };
    // A long system-exclusive message may come in several events; the parser holds the pieces
    // until the message ends.
    if (iEvent.type == SND_SEQ_EVENT_SYSEX) {
      fParser.Add(static_cast<const uint8_t*>(iEvent.data.ext.ptr), iEvent.data.ext.len, deliver);
      return;
    }
    unsigned char bytes[16];
    const long count = snd_midi_event_decode(fDecoder, bytes, sizeof bytes, &iEvent);
    if (count > 0) fParser.Add(bytes, size_t(count), deliver);
  }

  void Announcement(const snd_seq_event_t& iEvent) {
    const snd_seq_addr_t& addr = iEvent.data.addr;
    if (iEvent.type == SND_SEQ_EVENT_PORT_EXIT || iEvent.type == SND_SEQ_EVENT_CLIENT_EXIT) {
      const bool ours = addr.client == fSource.Client && (iEvent.type == SND_SEQ_EVENT_CLIENT_EXIT || addr.port == fSource.Port);
      // A port's exit may be followed by its client's; fPresent lets only the first be reported.
      if (!ours || !fPresent) return;
      fPresent = false;
      fOnState(false, FormatMessageText(Translate("MIDI input %s went away"), {fSource.Name()}));
    } else if (iEvent.type == SND_SEQ_EVENT_PORT_START && !fPresent) {
      // The same device again: a port of the same client and port name.
      for (const TSeqPort& port : ListPorts(fSeq, InputCaps)) {
        if (port.Client != addr.client || port.Port != addr.port) continue;
        if (port.ClientName != fSource.ClientName || port.PortName != fSource.PortName) continue;
        if (snd_seq_connect_from(fSeq, fPort, port.Client, port.Port) < 0) return;
        // The returned port may have a new client number, and later exits are compared with this
        // address.
        fSource = port;
        fPresent = true;
        // Drops a half-received system-exclusive message and the running status from before the
        // break.
        fParser = TMidiParser();
        fOnState(true, FormatMessageText(Translate("MIDI input %s is back"), {fSource.Name()}));
      }
    }
  }

  IMidiSystem::TMessageHandler fOnMessage;
  IMidiSystem::TStateHandler fOnState;
  snd_seq_t* fSeq = nullptr;
  snd_midi_event_t* fDecoder = nullptr;
  int fPort = -1;
  int fWake[2] = {-1, -1};
  TSeqPort fSource;
  // After the thread has started, only it uses this and fParser; fStop is atomic because the
  // destructor sets it from another thread.
  bool fPresent = true;
  TMidiParser fParser;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

class TAlsaMidiOutput : public IMidiOutput {
 public:
  // Takes over iSeq, which the destructor closes.
  TAlsaMidiOutput(snd_seq_t* iSeq, int iPort) : fSeq(iSeq), fPort(iPort) { snd_midi_event_new(16, &fEncoder); }
  ~TAlsaMidiOutput() override {
    if (fEncoder) snd_midi_event_free(fEncoder);
    snd_seq_close(fSeq);
  }
  void SendShort(uint32_t iMessage) override {
    const uint8_t status = uint8_t(iMessage & 0xFF);
    // 0x7F3C90 becomes the bytes 90 3C 7F.
    unsigned char bytes[3] = {status, uint8_t((iMessage >> 8) & 0x7F), uint8_t((iMessage >> 16) & 0x7F)};
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // Clears what an unfinished earlier message left behind. The encoder stops once an event is
    // complete, so the spare third byte of a two-byte message is not used.
    snd_midi_event_reset_encode(fEncoder);
    if (snd_midi_event_encode(fEncoder, bytes, 3, &ev) <= 0 || ev.type == SND_SEQ_EVENT_NONE) return;
    Send(ev);
  }
  void SendSysEx(const std::string& iBytes) override {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // The event only points into iBytes; that suffices because Send writes it out before it
    // returns.
    snd_seq_ev_set_sysex(&ev, unsigned(iBytes.size()), const_cast<char*>(iBytes.data()));
    Send(ev);
  }

 private:
  void Send(snd_seq_event_t& ioEvent) {
    snd_seq_ev_set_source(&ioEvent, fPort);
    // Addresses the ports subscribed to fPort, among them the one OpenOutput connected; the direct
    // setting below delivers at once instead of through a queue.
    snd_seq_ev_set_subs(&ioEvent);
    snd_seq_ev_set_direct(&ioEvent);
    snd_seq_event_output_direct(fSeq, &ioEvent);
    snd_seq_drain_output(fSeq);
  }
  snd_seq_t* fSeq;
  int fPort;
  snd_midi_event_t* fEncoder = nullptr;
};

class TAlsaMidiSystem : public IMidiSystem {
 public:
  std::vector<std::string> InputDevices() override { return Names(InputCaps); }
  std::vector<std::string> OutputDevices() override { return Names(OutputCaps); }
  std::unique_ptr<IMidiInput> OpenInput(int32_t iDevice, TMessageHandler iOnMessage, TStateHandler iOnState) override {
    return std::make_unique<TAlsaMidiInput>(iDevice, std::move(iOnMessage), std::move(iOnState));
  }
  std::unique_ptr<IMidiOutput> OpenOutput(int32_t iDevice, int32_t& oError) override {
    int error = 0;
    snd_seq_t* seq = OpenSequencer(SND_SEQ_OPEN_OUTPUT, error);
    if (!seq) {
      // ALSA returns negative error numbers; oError takes the positive one, such as ENODEV for an
      // index out of range.
      oError = -error;
      return nullptr;
    }
    const std::vector<TSeqPort> ports = ListPorts(seq, OutputCaps);
    int port = -1;
    if (iDevice < 0 || size_t(iDevice) >= ports.size()) {
      error = -ENODEV;
    } else {
      port = snd_seq_create_simple_port(seq, "Script output", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
      error = port < 0 ? port : snd_seq_connect_to(seq, port, ports[size_t(iDevice)].Client, ports[size_t(iDevice)].Port);
    }
    if (error < 0) {
      snd_seq_close(seq);
      oError = -error;
      return nullptr;
    }
    oError = 0;
    return std::make_unique<TAlsaMidiOutput>(seq, port);
  }

 private:
  static std::vector<std::string> Names(unsigned iCaps) {
    int error = 0;
    snd_seq_t* seq = OpenSequencer(SND_SEQ_OPEN_DUPLEX | SND_SEQ_NONBLOCK, error);
    // An unavailable sequencer shows as an empty list, not as an error.
    if (!seq) return {};
    std::vector<std::string> names;
    for (const TSeqPort& port : ListPorts(seq, iCaps)) names.push_back(port.Name());
    snd_seq_close(seq);
    return names;
  }
};

}  // namespace

std::unique_ptr<IMidiSystem> CreateAlsaMidiSystem() { return std::make_unique<TAlsaMidiSystem>(); }

IMidiSystem& MidiSystem() {
  if (IMidiSystem* installed = gInstalledMidi.load(std::memory_order_acquire)) return *installed;
  static const std::unique_ptr<IMidiSystem> alsa = CreateAlsaMidiSystem();
  return *alsa;
}

void SetMidiSystem(IMidiSystem* iSystem) { gInstalledMidi.store(iSystem, std::memory_order_release); }

}  // namespace tessaron
