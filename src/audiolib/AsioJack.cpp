// The multichannel interface layer on JACK.  See AudioLibASIO.h.
#include "audiolib/AsioJack.h"

#include <jack/jack.h>
#include <pthread.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "audiolib/Channel.h"
#include "audiolib/FFmpegLibrary.h"
#include "audiolib/Library.h"
#include "audiolib/PortAudioSystem.h"

namespace tessaron::alib {

namespace detail {

namespace {

// Size of one sample; a frame takes this times the group's channel count.
uint32_t BytesOf(uint32_t iFormat) {
  switch (iFormat) {
    case ASIO_FORMAT_16BIT: return 2;
    case ASIO_FORMAT_24BIT: return 3;
    default: return 4;
  }
}

// Samples of a format to float and back (interleaved, iCount samples).
void ToFloat(const uint8_t* iIn, uint32_t iFormat, float* oOut, size_t iCount) noexcept {
  // Integer samples are divided by their negative full scale, so -32768 becomes -1.0 and 32767
  // stays just below 1.0.
  switch (iFormat) {
    case ASIO_FORMAT_16BIT:
      for (size_t i = 0; i < iCount; ++i) {
        int16_t v;
        std::memcpy(&v, iIn + 2 * i, 2);
        oOut[i] = float(v) / 32768.0f;
      }
      break;
    case ASIO_FORMAT_24BIT:
      for (size_t i = 0; i < iCount; ++i) {
        const uint8_t* p = iIn + 3 * i;
        // The bytes, lowest first, go to the top of a 32-bit word so that shifting back by 8
        // carries the sign: 00 00 80 gives 0x80000000, then -8388608, which becomes -1.0.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        oOut[i] = float(v) / 8388608.0f;
      }
      break;
    case ASIO_FORMAT_32BIT:
      for (size_t i = 0; i < iCount; ++i) {
        int32_t v;
        std::memcpy(&v, iIn + 4 * i, 4);
        oOut[i] = float(double(v) / 2147483648.0);
      }
      break;
    default: std::memcpy(oOut, iIn, iCount * 4); break;
  }
}

// Scales by the positive full scale after clamping, so 1.0 gives 32767, -1.0 gives -32767, and
// louder input is held at these ends instead of wrapping round. The float format is copied without
// the clamp. iIn and oOut must not overlap, as that copy is a memcpy.
void FromFloat(const float* iIn, uint32_t iFormat, uint8_t* oOut, size_t iCount) noexcept {
  switch (iFormat) {
    case ASIO_FORMAT_16BIT:
      for (size_t i = 0; i < iCount; ++i) {
        const int16_t v = int16_t(std::lrint(std::clamp(iIn[i], -1.0f, 1.0f) * 32767.0f));
        std::memcpy(oOut + 2 * i, &v, 2);
      }
      break;
    case ASIO_FORMAT_24BIT:
      for (size_t i = 0; i < iCount; ++i) {
        const int32_t v = int32_t(std::lrint(std::clamp(iIn[i], -1.0f, 1.0f) * 8388607.0f));
        uint8_t* p = oOut + 3 * i;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
      }
      break;
    case ASIO_FORMAT_32BIT:
      for (size_t i = 0; i < iCount; ++i) {
        // Done in double because float cannot hold 2147483647: it would round up to 2147483648,
        // and a sample of 1.0 would no longer fit the int32_t.
        const int32_t v = int32_t(std::llrint(std::clamp(double(iIn[i]), -1.0, 1.0) * 2147483647.0));
        std::memcpy(oOut + 4 * i, &v, 4);
      }
      break;
    default: std::memcpy(oOut, iIn, iCount * 4); break;
  }
}

}  // namespace

// One group of the plan with everything its period needs, made on the API
// side.  Only the processing side touches the buffers and the converter.
struct TAsioEngine::TGroup {
  bool Input = false;
  uint32_t Master = 0;
  // The master first, then the joined channels in the order they joined. The index here is the
  // channel's position in the interleaved frame.
  std::vector<uint32_t> Channels;
  TASIOProc Proc = nullptr;
  void* User = nullptr;
  uint32_t Format = ASIO_FORMAT_FLOAT;
  uint32_t Bytes = 4;
  // Rate conversion (nullptr when the group runs at the driver's rate):
  // outputs convert the procedure's frames into a queue at the driver's
  // rate, inputs convert a period into the group's rate.
  SwrContext* Swr = nullptr;
  uint32_t GroupRate = 0;
  uint32_t MaxGroupFrames = 0;
  std::unique_ptr<uint8_t[]> Raw;     // the procedure's buffer
  std::unique_ptr<float[]> Frames;    // interleaved float at the group's rate
  std::unique_ptr<float[]> Queue;     // outputs with conversion: interleaved float at the driver's rate
  // Counted in frames, not samples. What a period leaves over stays at the front of Queue for the
  // next one.
  uint32_t Queued = 0;
  uint32_t QueueCap = 0;

  ~TGroup() {
    if (Swr) ff::swr_free(&Swr);
  }
};

// Built whole by BuildPlan and swapped in by Publish rather than edited, so a period works with
// one consistent set of groups.
struct TAsioEngine::TPlan {
  std::vector<std::unique_ptr<TGroup>> Groups;
};

// The plan's snapshot is tied to fReaders, the same object that RunPeriod enters and AwaitReaders
// watches.
TAsioEngine::TAsioEngine(uint32_t iOutputs, uint32_t iInputs, uint32_t iRate)
    : fRate(iRate), fOut(iOutputs), fIn(iInputs), fPlan(std::make_unique<TSnapshot<TPlan>>(fReaders)) {}

TAsioEngine::~TAsioEngine() { Stop(); }

// Finds the channel that serves iChannel: itself if it has a procedure, else the one it joined if
// that has a procedure, else -1. A join to a disabled master is thus kept but counts as no group.
// Takes no lock, so the caller must hold fLock.
int TAsioEngine::MasterOf(bool iInput, uint32_t iChannel) const {
  const auto& list = List(iInput);
  if (iChannel >= list.size()) return -1;
  if (list[iChannel].Proc) return int(iChannel);
  const int master = list[iChannel].Master;
  return master >= 0 && list[size_t(master)].Proc ? master : -1;
}

// A null iProc disables the channel. Channels joined to it keep their Master, so they are back in
// the group once a procedure is set again.
int TAsioEngine::Enable(bool iInput, uint32_t iChannel, TASIOProc iProc, void* iUser) {
  std::lock_guard g(fLock);
  auto& list = List(iInput);
  if (iChannel >= list.size()) return ERROR_ILLPARAM;
  list[iChannel].Proc = iProc;
  list[iChannel].User = iUser;
  if (iProc) list[iChannel].Master = -1;  // a master is in no other group
  Replan();
  return ERROR_OK;
}

// A negative iMaster takes the channel out of its group. Joining clears the channel's own
// procedure, since a group is served by its master's alone.
int TAsioEngine::Join(bool iInput, uint32_t iChannel, int iMaster) {
  std::lock_guard g(fLock);
  auto& list = List(iInput);
  if (iChannel >= list.size() || iMaster >= int(list.size()) || iMaster == int(iChannel)) return ERROR_ILLPARAM;
  if (iMaster >= 0) {
    // Joined to a joined channel: to its master.
    if (list[size_t(iMaster)].Master >= 0) iMaster = list[size_t(iMaster)].Master;
    // Checked again after the redirection: with 2 joined to 1, joining 1 to 2 leads back to 1
    // itself and is refused.
    if (iMaster == int(iChannel)) return ERROR_ILLPARAM;
    list[iChannel].Proc = nullptr;
    // BuildPlan sorts by this count to restore the order of joining: with master 0, joining 3 and
    // then 1 gives frames laid out 0, 3, 1. Joining again moves a channel to the end.
    list[iChannel].JoinOrder = ++fJoins;
  }
  list[iChannel].Master = iMaster;
  Replan();
  return ERROR_OK;
}

int TAsioEngine::SetFormat(bool iInput, uint32_t iChannel, uint32_t iFormat) {
  if (iFormat < ASIO_FORMAT_16BIT || iFormat > ASIO_FORMAT_FLOAT) return ERROR_FORMAT;
  std::lock_guard g(fLock);
  auto& list = List(iInput);
  if (iChannel >= list.size()) return ERROR_ILLPARAM;
  // Kept for a joined channel too, but BuildPlan takes format and rate from the master.
  list[iChannel].Format = iFormat;
  Replan();
  return ERROR_OK;
}

int TAsioEngine::SetRate(bool iInput, uint32_t iChannel, double iRate) {
  // 0 stands for the driver's rate. The test is negated so that NaN, which fails these
  // comparisons, is refused as well.
  if (!(iRate == 0 || (iRate >= 1000 && iRate <= 384000))) return ERROR_FORMAT;
  std::lock_guard g(fLock);
  auto& list = List(iInput);
  if (iChannel >= list.size()) return ERROR_ILLPARAM;
  list[iChannel].Rate = iRate;
  Replan();
  return ERROR_OK;
}

// iChannel -1 resets the whole direction. The plan is rebuilt once after the loop, so a running
// engine goes from the old set-up to the new one in a single step.
int TAsioEngine::Reset(bool iInput, int iChannel, uint32_t iFlags) {
  std::lock_guard g(fLock);
  auto& list = List(iInput);
  if (iChannel >= int(list.size()) || iChannel < -1) return ERROR_ILLPARAM;
  const size_t from = iChannel < 0 ? 0 : size_t(iChannel);
  const size_t to = iChannel < 0 ? list.size() : size_t(iChannel) + 1;
  for (size_t c = from; c < to; ++c) {
    TChannelConfig& config = list[c];
    if (iFlags & ASIO_RESET_ENABLE) config.Proc = nullptr, config.User = nullptr;
    if (iFlags & ASIO_RESET_JOIN) config.Master = -1;
    if (iFlags & ASIO_RESET_FORMAT) config.Format = ASIO_FORMAT_FLOAT;
    if (iFlags & ASIO_RESET_RATE) config.Rate = 0;
  }
  Replan();
  return ERROR_OK;
}

int TAsioEngine::GetInfo(bool iInput, uint32_t iChannel, TASIOChannelInfo& oInfo) const {
  std::lock_guard g(fLock);
  const auto& list = List(iInput);
  if (iChannel >= list.size()) return ERROR_ILLPARAM;
  // A joined channel reports its master and the master's format, since that is how its data is
  // exchanged; a channel in no group reports itself.
  const int master = MasterOf(iInput, iChannel);
  oInfo.Group = master < 0 ? iChannel : uint32_t(master);
  oInfo.Format = list[oInfo.Group].Format;
  return ERROR_OK;
}

// Makes one group for each channel with a procedure, outputs before inputs, which is also the
// order RunPeriod serves them in. Buffers and converters are set up here on the calling thread,
// under fLock, to keep that work out of the period. Groups are made new each time, so converters
// and queues start afresh with every plan.
std::unique_ptr<TAsioEngine::TPlan> TAsioEngine::BuildPlan() const {
  auto plan = std::make_unique<TPlan>();
  for (bool input : {false, true}) {
    const auto& list = List(input);
    for (uint32_t c = 0; c < list.size(); ++c) {
      if (!list[c].Proc) continue;
      auto group = std::make_unique<TGroup>();
      group->Input = input;
      group->Master = c;
      group->Channels.push_back(c);
      std::vector<std::pair<uint32_t, uint32_t>> joined;  // order, channel
      for (uint32_t j = 0; j < list.size(); ++j)
        if (list[j].Master == int(c) && !list[j].Proc) joined.emplace_back(list[j].JoinOrder, j);
      std::sort(joined.begin(), joined.end());
      for (auto [order, j] : joined) group->Channels.push_back(j);
      group->Proc = list[c].Proc;
      group->User = list[c].User;
      group->Format = list[c].Format;
      group->Bytes = BytesOf(group->Format);
      const size_t chans = group->Channels.size();
      // Rounded to whole hertz, as the converter is set up with integer rates.
      const uint32_t rate = list[c].Rate > 0 ? uint32_t(std::lround(list[c].Rate)) : fRate;
      group->GroupRate = rate;
      // Frames at the group's rate for one period, with room for the
      // converter's rounding.
      group->MaxGroupFrames =
          uint32_t((uint64_t(kMaxPeriod) * rate + fRate - 1) / fRate) + 64;
      // Four bytes a sample whatever the format, because for inputs with conversion the converter
      // first writes float here.
      group->Raw = std::make_unique<uint8_t[]>(size_t(group->MaxGroupFrames) * chans * 4);
      group->Frames = std::make_unique<float[]>(size_t(group->MaxGroupFrames) * chans);
      if (rate != fRate) {
        // The same layout goes in and out, so the converter changes the rate and does not mix
        // channels.
        AVChannelLayout layout;
        ff::av_channel_layout_default(&layout, int(chans));
        SwrContext* swr = nullptr;
        // The direction depends on the side: at a driver rate of 48000, an output group at 44100
        // converts 44100 to 48000, an input group 48000 to 44100.
        const int in = int(input ? fRate : rate), out = int(input ? rate : fRate);
        if (ff::swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, out, &layout, AV_SAMPLE_FMT_FLT, in, 0, nullptr) <
                0 ||
            ff::swr_init(swr) < 0) {
          if (swr) ff::swr_free(&swr);
          ff::av_channel_layout_uninit(&layout);
          continue;  // the group stays silent rather than play at the wrong speed
        }
        ff::av_channel_layout_uninit(&layout);
        group->Swr = swr;
        if (!input) {
          // Has to hold the frames left from the last period together with those converted for the
          // current one. RunPeriod offers the converter just the free part.
          group->QueueCap = 2 * kMaxPeriod + 64;
          group->Queue = std::make_unique<float[]>(size_t(group->QueueCap) * chans);
        }
        // One conversion of the largest block now, so the converter has all
        // its buffers before the first period (its own delay stays, as silence).
        std::fill(group->Frames.get(), group->Frames.get() + size_t(group->MaxGroupFrames) * chans, 0.0f);
        const uint32_t inFrames = input ? kMaxPeriod : group->MaxGroupFrames;
        auto scratch = std::make_unique<float[]>(size_t(4 * kMaxPeriod + 256) * chans);
        const uint8_t* inData = reinterpret_cast<const uint8_t*>(group->Frames.get());
        uint8_t* outData = reinterpret_cast<uint8_t*>(scratch.get());
        if (input) {
          auto silence = std::make_unique<float[]>(size_t(kMaxPeriod) * chans);
          inData = reinterpret_cast<const uint8_t*>(silence.get());
          ff::swr_convert(group->Swr, &outData, int(4 * kMaxPeriod + 256), &inData, int(inFrames));
        } else {
          ff::swr_convert(group->Swr, &outData, int(4 * kMaxPeriod + 256), &inData, int(inFrames));
        }
      }
      plan->Groups.push_back(std::move(group));
    }
  }
  return plan;
}

// Callers hold fLock. While stopped nothing is published; Start builds the plan from whatever has
// been configured by then.
void TAsioEngine::Replan() {
  if (fStarted) fPlan->Publish(BuildPlan());
}

void TAsioEngine::AwaitReaders() const {
  // A period is short; a driver that stopped calling mid-period (its server
  // went away) is not waited for longer than a second.
  const uint64_t seq = fReaders.Seq();
  if ((seq & 1) == 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (fReaders.Seq() == seq && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

int TAsioEngine::Start() {
  std::lock_guard g(fLock);
  if (fStarted) return ERROR_ALREADY;
  fStarted = true;
  fPlan->Publish(BuildPlan());
  return ERROR_OK;
}

// The order matters: the empty plan keeps new periods from calling procedures, the wait lets a
// running one finish, and only then are old plans collected. A second call returns at once.
void TAsioEngine::Stop() {
  std::lock_guard g(fLock);
  if (!fStarted) return;
  fStarted = false;
  fPlan->Publish(std::make_unique<TPlan>());
  AwaitReaders();
  fPlan->Collect();
}

bool TAsioEngine::Started() const {
  std::lock_guard g(fLock);
  return fStarted;
}

// Runs on the driver's thread and does not take fLock; it learns of configuration changes through
// the plan alone. For outputs the path is procedure, Raw, Frames, then Queue if the rate differs,
// then the port buffers; inputs go the other way.
void TAsioEngine::RunPeriod(float* const* oOutputs, const float* const* iInputs, uint32_t iFrames) noexcept {
  TReadSection section(fReaders);
  // Silence first, since channels outside the plan's groups are not written again below.
  for (uint32_t c = 0; c < fOut.size(); ++c)
    if (oOutputs[c]) std::fill(oOutputs[c], oOutputs[c] + iFrames, 0.0f);
  // The groups' buffers are sized from kMaxPeriod, so a longer period is left silent and no
  // procedure is called.
  if (iFrames > kMaxPeriod) return;
  const TPlan* plan = fPlan->Read();
  for (const std::unique_ptr<TGroup>& ptr : plan->Groups) {
    TGroup& g = *ptr;
    const size_t chans = g.Channels.size();
    if (!g.Input) {
      float* frames = nullptr;  // iFrames interleaved frames at the driver's rate
      if (!g.Swr) {
        const uint32_t bytes = uint32_t(iFrames * chans * g.Bytes);
        uint32_t got = g.Proc(false, g.Master, g.Raw.get(), bytes, g.User);
        // A procedure may deliver less than asked or return a number above the request. The result
        // is cut to the buffer and the remainder zeroed, which is silence in the integer formats
        // and in float alike.
        got = std::min(got, bytes);
        std::memset(g.Raw.get() + got, 0, bytes - got);
        ToFloat(g.Raw.get(), g.Format, g.Frames.get(), iFrames * chans);
        frames = g.Frames.get();
      } else {
        // One round may fall short because the converter holds frames back, so the missing part is
        // asked for again. The limit of four keeps a converter that yields nothing from holding up
        // the driver's thread.
        for (int round = 0; round < 4 && g.Queued < iFrames; ++round) {
          const uint32_t need = iFrames - g.Queued;
          // The need at the group's rate, rounded up, plus one. For 480 frames at 48000 from a
          // 44100 group, that is 441 + 1 = 442 frames.
          uint32_t in = uint32_t((uint64_t(need) * g.GroupRate + fRate - 1) / fRate) + 1;
          in = std::min(in, g.MaxGroupFrames);
          const uint32_t bytes = uint32_t(in * chans * g.Bytes);
          uint32_t got = g.Proc(false, g.Master, g.Raw.get(), bytes, g.User);
          got = std::min(got, bytes);
          std::memset(g.Raw.get() + got, 0, bytes - got);
          ToFloat(g.Raw.get(), g.Format, g.Frames.get(), in * chans);
          const uint8_t* inData = reinterpret_cast<const uint8_t*>(g.Frames.get());
          uint8_t* outData = reinterpret_cast<uint8_t*>(g.Queue.get() + size_t(g.Queued) * chans);
          const int out = ff::swr_convert(g.Swr, &outData, int(g.QueueCap - g.Queued), &inData, int(in));
          if (out > 0) g.Queued += uint32_t(out);
        }
        if (g.Queued < iFrames) {  // cannot happen with a working converter: pad
          std::fill(g.Queue.get() + size_t(g.Queued) * chans, g.Queue.get() + size_t(iFrames) * chans, 0.0f);
          g.Queued = iFrames;
        }
        frames = g.Queue.get();
      }
      for (size_t k = 0; k < chans; ++k) {
        float* out = oOutputs[g.Channels[k]];
        if (!out) continue;
        for (uint32_t f = 0; f < iFrames; ++f) out[f] = frames[f * chans + k];
      }
      if (g.Swr) {
        g.Queued -= iFrames;
        // Moves the surplus to the front: with 481 frames queued and a period of 480, one frame
        // stays for the next period. The two ranges can overlap, hence memmove.
        std::memmove(g.Queue.get(), g.Queue.get() + size_t(iFrames) * chans, size_t(g.Queued) * chans * 4);
      }
    } else {
      float* frames = g.Frames.get();
      for (size_t k = 0; k < chans; ++k) {
        const float* in = iInputs[g.Channels[k]];
        for (uint32_t f = 0; f < iFrames; ++f) frames[f * chans + k] = in ? in[f] : 0.0f;
      }
      uint32_t count = iFrames;
      const float* data = frames;
      if (g.Swr) {
        // Converted into the raw buffer (as float), then to the format in place.
        const uint8_t* inData = reinterpret_cast<const uint8_t*>(frames);
        uint8_t* outData = g.Raw.get();
        const int out = ff::swr_convert(g.Swr, &outData, int(g.MaxGroupFrames), &inData, int(iFrames));
        count = out > 0 ? uint32_t(out) : 0;
        // The converter may keep a short period to itself; the procedure is then not called this
        // time.
        if (count == 0) continue;
        // FromFloat writes to Raw, so the converted samples have to leave it first.
        std::memcpy(frames, g.Raw.get(), size_t(count) * chans * 4);
        data = frames;
      }
      FromFloat(data, g.Format, g.Raw.get(), size_t(count) * chans);
      // The return value is not used for inputs. With conversion the byte count can differ from
      // one period to the next.
      g.Proc(true, g.Master, g.Raw.get(), uint32_t(count * chans * g.Bytes), g.User);
    }
  }
}

// ---------------------------------------------------------------------------
// The JACK side.

namespace {

// Error code and chosen device are kept per thread. A thread that has neither opened nor selected
// a driver has device -1, and calls that need a driver fail with ERROR_INIT.
thread_local int tAsioError = ERROR_OK;
thread_local int tAsioDevice = -1;

// Records the thread's error and passes iResult through, so that a function can do both in its
// return statement.
template <class T>
T AsioFail(int iCode, T iResult) {
  tAsioError = iCode;
  return iResult;
}
template <class T>
T AsioOk(T iResult) {
  tAsioError = ERROR_OK;
  return iResult;
}


// Takes the place of JACK's own message output, which would otherwise report a missing server on
// the console.
void SilentJack(const char*) {}

class TAsioDriver {
 public:
  // Close runs before the members are destroyed, so the engine and the buffer lists are still
  // there for the last callback.
  ~TAsioDriver() { Close(); }

  bool Open(const std::string& iServer, uint32_t iFlags) {
    jack_set_error_function(&SilentJack);
    jack_set_info_function(&SilentJack);
    jack_status_t status;
    // JackNoStartServer makes this fail when no server runs, instead of launching one.
    // JackServerName is what makes JACK read the name passed as the last argument.
    fClient = jack_client_open(JackClientName("Tessaron ASIO").c_str(),
                               JackOptions(JackNoStartServer | JackServerName), &status, iServer.c_str());
    if (!fClient) return false;
    fServer = iServer;
    fFlags = iFlags;
    // JACK names directions from the port's side: the sound card's playback ports take data in, so
    // they are inputs, and its capture ports are outputs.
    const char** playback =
        jack_get_ports(fClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    const char** capture =
        jack_get_ports(fClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    for (int i = 0; playback && playback[i]; ++i) fPhysicalOut.emplace_back(playback[i]);
    for (int i = 0; capture && capture[i]; ++i) fPhysicalIn.emplace_back(capture[i]);
    if (playback) jack_free(playback);
    if (capture) jack_free(capture);
    // A server without physical ports (a network or dummy set-up without
    // them) still gets a stereo pair each way.
    const size_t outs = fPhysicalOut.empty() ? 2 : fPhysicalOut.size();
    const size_t ins = fPhysicalIn.empty() ? 2 : fPhysicalIn.size();
    for (size_t i = 0; i < outs; ++i) {
      jack_port_t* port = jack_port_register(fClient, ("out_" + std::to_string(i + 1)).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      // Closing the client in Fail also gives up the ports registered so far.
      if (!port) return Fail();
      fOutPorts.push_back(port);
    }
    for (size_t i = 0; i < ins; ++i) {
      jack_port_t* port = jack_port_register(fClient, ("in_" + std::to_string(i + 1)).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
      if (!port) return Fail();
      fInPorts.push_back(port);
    }
    fOutBuffers.assign(outs, nullptr);
    fInBuffers.assign(ins, nullptr);
    fEngine = std::make_unique<TAsioEngine>(uint32_t(outs), uint32_t(ins), jack_get_sample_rate(fClient));
    // The callback uses the port lists, the buffer lists and the engine without a check, so these
    // must be complete before the client is activated.
    jack_set_process_callback(fClient, &TAsioDriver::ProcessCallback, this);
    if (jack_activate(fClient) != 0) return Fail();
    fActive = true;
    // JACK connects ports of active clients only, hence after jack_activate. A refused connection
    // does not make Open fail.
    for (size_t i = 0; i < fPhysicalOut.size() && i < fOutPorts.size(); ++i)
      jack_connect(fClient, jack_port_name(fOutPorts[i]), fPhysicalOut[i].c_str());
    for (size_t i = 0; i < fPhysicalIn.size() && i < fInPorts.size(); ++i)
      jack_connect(fClient, fPhysicalIn[i].c_str(), jack_port_name(fInPorts[i]));
    return true;
  }

  // Stops the engine first so that procedures are no longer called, then ends JACK's callbacks,
  // then closes the client. It may run twice, as after an explicit ASIOFree and again from the
  // destructor: fClient is null by then and the engine's Stop returns at once.
  void Close() {
    if (fEngine) fEngine->Stop();
    if (fClient) {
      if (fActive) jack_deactivate(fClient);
      jack_client_close(fClient);
      fClient = nullptr;
    }
    fActive = false;
  }

  TAsioEngine& Engine() { return *fEngine; }
  uint32_t Flags() const { return fFlags; }
  const std::string& Server() const { return fServer; }

  void Info(TASIOInfo& oInfo) const {
    oInfo.Name = "JACK server " + fServer;
    // The JACK library's version, "1.9.21" as 0x01091500.
    int major = 0, minor = 0, micro = 0;
    const char* version = jack_get_version_string();
    if (version && std::sscanf(version, "%d.%d.%d", &major, &minor, &micro) >= 2)
      oInfo.Version = uint32_t(major) << 24 | uint32_t(minor) << 16 | uint32_t(micro) << 8;
    oInfo.Outputs = fEngine->Outputs();
    oInfo.Inputs = fEngine->Inputs();
    const uint32_t period = jack_get_buffer_size(fClient);
    // The period belongs to the server, so minimum, maximum and preferred size are the same value.
    oInfo.BufMin = oInfo.BufMax = oInfo.BufPref = period;
    oInfo.BufGran = 0;
    oInfo.InitFlags = fFlags;
    oInfo.Rate = fEngine->Rate();
    jack_latency_range_t range{0, 0};
    // The first output port stands for the whole driver.
    if (!fOutPorts.empty()) jack_port_get_latency_range(fOutPorts[0], JackPlaybackLatency, &range);
    oInfo.Latency = range.max;
  }

  // Gives the sound card's port name, or the client's own port name on a server without physical
  // ports. iChannel is not checked here; ASIOChannelGetInfo calls this after the engine has
  // accepted the number.
  std::string ChannelName(bool iInput, uint32_t iChannel) const {
    const auto& physical = iInput ? fPhysicalIn : fPhysicalOut;
    if (iChannel < physical.size()) return physical[iChannel];
    jack_port_t* port = iInput ? fInPorts[iChannel] : fOutPorts[iChannel];
    return jack_port_name(port);
  }

 private:
  bool Fail() {
    Close();
    return false;
  }
  static int ProcessCallback(jack_nframes_t iFrames, void* iArg) {
    // A client that closes while its process thread is late gets that
    // thread cancelled, at any instruction (JACK cancels asynchronously);
    // unwound through the engine's noexcept code, the cancellation would end
    // the program.  It is held off until the server's own code runs again.
    // The state is given back as the callback's last step, not by a
    // destructor, since a pending cancellation acts right there.
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    auto* self = static_cast<TAsioDriver*>(iArg);
    {
      TDriverCallbackScope driver;  // mixers pulled here never wait for a decoder
      // Fetched anew in each callback, as JACK does not promise the same buffer addresses for the
      // next one.
      for (size_t i = 0; i < self->fOutPorts.size(); ++i)
        self->fOutBuffers[i] = static_cast<float*>(jack_port_get_buffer(self->fOutPorts[i], iFrames));
      for (size_t i = 0; i < self->fInPorts.size(); ++i)
        self->fInBuffers[i] = static_cast<const float*>(jack_port_get_buffer(self->fInPorts[i], iFrames));
      self->fEngine->RunPeriod(self->fOutBuffers.data(), self->fInBuffers.data(), iFrames);
    }
    // The inner block has ended by now, so the destructor of TDriverCallbackScope ran while
    // cancellation was still held off.
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
  }

  jack_client_t* fClient = nullptr;
  bool fActive = false;
  std::string fServer;
  uint32_t fFlags = 0;
  // Names of the sound card's ports. These stay empty on a server without any, while the port
  // lists below then hold two entries each.
  std::vector<std::string> fPhysicalOut, fPhysicalIn;
  std::vector<jack_port_t*> fOutPorts, fInPorts;
  std::vector<float*> fOutBuffers;        // process thread only
  std::vector<const float*> fInBuffers;
  std::unique_ptr<TAsioEngine> fEngine;
};

// The drivers: the list of servers, and the open ones by index.
class TAsioDrivers {
 public:
  static TAsioDrivers& Get() {
    static TAsioDrivers* gDrivers = new TAsioDrivers;  // never freed: JACK threads may outlive static destruction
    return *gDrivers;
  }
  // Guards Servers and Open. Where an engine's fLock is needed as well, this one is taken first.
  std::mutex Lock;
  std::vector<std::string> Servers;  // by driver index
  std::map<int, std::unique_ptr<TAsioDriver>> Open;

  // The servers that answer (read again at the start of an enumeration
  // while no driver is open).
  void Refresh() {
    // Open drivers are known by their index in Servers, so the list must not change under them.
    if (!Open.empty() && !Servers.empty()) return;
    Servers.clear();
    // A program that leaves JACK alone does not even ask whether it runs.
    if (TLibrary::Get().Config(CONFIG_JACK) == 0) return;
    const std::string name = DefaultJackServer();
    jack_set_error_function(&SilentJack);
    jack_set_info_function(&SilentJack);
    jack_status_t status;
    // A client is opened just to learn whether the server answers, and closed at once. With one
    // name tried, the list has at most one entry, so index 0 is the only one that can be opened.
    if (jack_client_t* probe = jack_client_open(JackClientName("Tessaron probe").c_str(),
                                                JackOptions(JackNoStartServer | JackServerName), &status,
                                                name.c_str())) {
      jack_client_close(probe);
      Servers.push_back(name);
    }
  }
  // Null when the thread has chosen no driver, or when its driver has been freed since, possibly
  // by another thread. The caller holds Lock.
  TAsioDriver* Current() {
    auto it = Open.find(tAsioDevice);
    return it == Open.end() ? nullptr : it->second.get();
  }
};

}  // namespace
}  // namespace detail

using namespace detail;

uint32_t ASIOGetVersion() { return 0x01040000; }

// Reading does not clear the code; it stays until the thread's next call that records a result.
int ASIOErrorGetCode() { return tAsioError; }

bool ASIOGetDeviceInfo(uint32_t iDevice, TASIODeviceInfo* oInfo) {
  if (!oInfo) return AsioFail(ERROR_ILLPARAM, false);
  TAsioDrivers& drivers = TAsioDrivers::Get();
  std::lock_guard g(drivers.Lock);
  // Index 0 begins an enumeration, so the servers are asked again; higher indexes normally use the
  // list found then.
  if (iDevice == 0 || drivers.Servers.empty()) drivers.Refresh();
  if (iDevice >= drivers.Servers.size()) return AsioFail(ERROR_DEVICE, false);
  oInfo->Name = "JACK server " + drivers.Servers[iDevice];
  oInfo->Driver = "jack:" + drivers.Servers[iDevice];
  return AsioOk(true);
}

bool ASIOInit(int iDevice, uint32_t iFlags) {
  TAsioDrivers& drivers = TAsioDrivers::Get();
  std::lock_guard g(drivers.Lock);
  if (iDevice < 0) iDevice = 0;
  if (drivers.Open.count(iDevice)) {
    // Reported as a failure, yet the open driver becomes the calling thread's device, so the calls
    // that follow work on it.
    tAsioDevice = iDevice;
    return AsioFail(ERROR_ALREADY, false);
  }
  if (drivers.Servers.empty()) drivers.Refresh();
  if (size_t(iDevice) >= drivers.Servers.size()) return AsioFail(ERROR_DEVICE, false);
  auto driver = std::make_unique<TAsioDriver>();
  // On failure the unfinished driver is destroyed here, and the thread's device stays as it was.
  if (!driver->Open(drivers.Servers[size_t(iDevice)], iFlags)) return AsioFail(ERROR_DRIVER, false);
  drivers.Open[iDevice] = std::move(driver);
  tAsioDevice = iDevice;
  return AsioOk(true);
}

bool ASIOFree() {
  std::unique_ptr<TAsioDriver> driver;
  {
    TAsioDrivers& drivers = TAsioDrivers::Get();
    std::lock_guard g(drivers.Lock);
    auto it = drivers.Open.find(tAsioDevice);
    if (it == drivers.Open.end()) return AsioFail(ERROR_INIT, false);
    driver = std::move(it->second);
    drivers.Open.erase(it);
  }
  // Closed after the lock is released, because stopping can wait up to a second for a period. The
  // driver is already out of the list, so no other call can reach it.
  driver->Close();
  return AsioOk(true);
}

bool ASIOSetDevice(uint32_t iDevice) {
  TAsioDrivers& drivers = TAsioDrivers::Get();
  std::lock_guard g(drivers.Lock);
  // A listed server that is not open gives ERROR_INIT, an unknown index ERROR_DEVICE. In both
  // cases the earlier choice stays.
  if (!drivers.Open.count(int(iDevice)))
    return AsioFail(iDevice < drivers.Servers.size() ? ERROR_INIT : ERROR_DEVICE, false);
  tAsioDevice = int(iDevice);
  return AsioOk(true);
}

uint32_t ASIOGetDevice() {
  TAsioDrivers& drivers = TAsioDrivers::Get();
  std::lock_guard g(drivers.Lock);
  if (!drivers.Current()) return AsioFail(ERROR_INIT, NO_DATA);
  return AsioOk(uint32_t(tAsioDevice));
}

namespace {
// Runs iCall with the calling thread's driver; the driver list's lock is
// held, so a concurrent ASIOFree waits (procedures never take it).
template <class TResult, class TCall>
TResult WithDriver(TResult iFailure, TCall iCall) {
  TAsioDrivers& drivers = TAsioDrivers::Get();
  std::lock_guard g(drivers.Lock);
  TAsioDriver* driver = drivers.Current();
  // iFailure is what the public function returns without a driver, such as false, or 0.0 for the
  // rate.
  if (!driver) return AsioFail(ERROR_INIT, iFailure);
  return iCall(*driver);
}
// Turns the engine's error code into the true or false of the public calls and records it for
// ASIOErrorGetCode.
bool AsioResult(int iError) { return iError == ERROR_OK ? AsioOk(true) : AsioFail(iError, false); }
}  // namespace

bool ASIOGetInfo(TASIOInfo* oInfo) {
  if (!oInfo) return AsioFail(ERROR_ILLPARAM, false);
  return WithDriver(false, [&](TAsioDriver& d) {
    d.Info(*oInfo);
    return AsioOk(true);
  });
}

double ASIOGetRate() {
  // The rate read from the server when the driver was opened.
  return WithDriver(0.0, [&](TAsioDriver& d) { return AsioOk(double(d.Engine().Rate())); });
}

bool ASIOChannelGetInfo(bool iInput, uint32_t iChannel, TASIOChannelInfo* oInfo) {
  if (!oInfo) return AsioFail(ERROR_ILLPARAM, false);
  return WithDriver(false, [&](TAsioDriver& d) {
    const int error = d.Engine().GetInfo(iInput, iChannel, *oInfo);
    // The name comes from the driver, since the engine knows channels by number alone.
    if (error == ERROR_OK) oInfo->Name = d.ChannelName(iInput, iChannel);
    return AsioResult(error);
  });
}

bool ASIOChannelEnable(bool iInput, uint32_t iChannel, TASIOProc iProc, void* iUser) {
  return WithDriver(false, [&](TAsioDriver& d) { return AsioResult(d.Engine().Enable(iInput, iChannel, iProc, iUser)); });
}

bool ASIOChannelJoin(bool iInput, uint32_t iChannel, int iMaster) {
  return WithDriver(false, [&](TAsioDriver& d) { return AsioResult(d.Engine().Join(iInput, iChannel, iMaster)); });
}

bool ASIOChannelSetFormat(bool iInput, uint32_t iChannel, uint32_t iFormat) {
  return WithDriver(false, [&](TAsioDriver& d) { return AsioResult(d.Engine().SetFormat(iInput, iChannel, iFormat)); });
}

bool ASIOChannelSetRate(bool iInput, uint32_t iChannel, double iRate) {
  return WithDriver(false, [&](TAsioDriver& d) { return AsioResult(d.Engine().SetRate(iInput, iChannel, iRate)); });
}

bool ASIOChannelReset(bool iInput, int iChannel, uint32_t iFlags) {
  return WithDriver(false, [&](TAsioDriver& d) { return AsioResult(d.Engine().Reset(iInput, iChannel, iFlags)); });
}

// Both arguments are ignored, as the server sets the period. JACK has been calling the engine
// since ASIOInit; starting publishes the plan that brings the procedures in.
bool ASIOStart(uint32_t, uint32_t) {
  return WithDriver(false, [&](TAsioDriver& d) { return AsioResult(d.Engine().Start()); });
}

bool ASIOStop() {
  return WithDriver(false, [&](TAsioDriver& d) {
    // The engine's Stop accepts being called while stopped, so the error for that case has to be
    // raised here.
    if (!d.Engine().Started()) return AsioFail(ERROR_START, false);
    d.Engine().Stop();
    return AsioOk(true);
  });
}

bool ASIOIsStarted() {
  return WithDriver(false, [&](TAsioDriver& d) { return AsioOk(d.Engine().Started()); });
}

bool ASIOControlPanel() {
  // Fails either way: ERROR_INIT without a driver, ERROR_NOTAVAIL with one.
  return WithDriver(false, [&](TAsioDriver&) { return AsioFail(ERROR_NOTAVAIL, false); });
}

}  // namespace tessaron::alib
