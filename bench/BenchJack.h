// The tests' private JACK server for the benchmarks that play through a
// sound card: one server (dummy driver, 48 kHz, 256-frame periods, two ports
// each way) for the whole benchmark process, found by the library's devices
// by its name; stopped at exit.
#pragma once

#include <jack/jack.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "audiolib/AudioLib.h"
#include "audiolib/JackTestServer.h"

namespace tessaron::bench {

struct TBenchJack {
  test::TJackServer Server{2};
  test::TEnvScope ServerName{"JACK_DEFAULT_SERVER", Server.Name()};
  test::TEnvScope NoStart{"JACK_NO_START_SERVER", "1"};
  bool Ready() const { return Server.WaitReady(); }
};

inline TBenchJack& Jack() {
  static TBenchJack jack;
  return jack;
}

// The library's JACK output and input device numbers (0 / -1: none).  The
// library reads its device list again at each enumeration, and PortAudio may
// miss a server that answers slowly, so it asks a few times.
inline void FindJackDevices(uint32_t& oOutput, int& oInput) {
  oOutput = 0;
  oInput = -1;
  for (int attempt = 0; attempt < 40 && (oOutput == 0 || oInput < 0); ++attempt) {
    alib::TDeviceInfo info;
    for (uint32_t i = 0; alib::GetDeviceInfo(i, &info); ++i)
      if (info.Driver == "JACK Audio Connection Kit") oOutput = i;
    for (uint32_t i = 0; alib::RecordGetDeviceInfo(i, &info); ++i)
      if (info.Driver == "JACK Audio Connection Kit") oInput = int(i);
    if (oOutput == 0 || oInput < 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The server's period in frames and its rate (0 when it does not answer).
inline void JackPeriod(uint32_t& oFrames, uint32_t& oRate) {
  oFrames = oRate = 0;
  jack_status_t status;
  jack_client_t* client = jack_client_open("tessaron-period", JackNoStartServer, &status);
  if (!client) return;
  oFrames = jack_get_buffer_size(client);
  oRate = jack_get_sample_rate(client);
  jack_client_close(client);
}

}  // namespace tessaron::bench
