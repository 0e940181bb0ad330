// The professional multichannel interface calls (named as the program's
// ASIO calls: ASIOInit, ASIOChannelEnable, ...) on JACK.
//
// A "driver" is a JACK server: driver 0 is the default server (the one
// JACK_DEFAULT_SERVER names, else "default"), listed while it answers.
// ASIOInit opens a JACK client "Tessaron ASIO" on it with as many output
// and input ports ("out_1", ..., "in_1", ...) as the server has physical
// playback and capture ports, and connects port n to physical port n.
// The driver runs at the server's rate and period.
//
// Channels are the client's ports, numbered from 0.  A channel enabled
// with a procedure is the master of a group; joined channels follow it, in
// the order they were joined.  In every JACK period the process callback
// calls each group's procedure once: an output group's procedure fills one
// period of interleaved frames of the group's format, an input group's
// procedure receives one.  A group whose rate differs from the server's is
// converted with libswresample (then a call may bring a frame more or less
// than a period).  Procedures run on JACK's process thread (ASIO_THREAD
// asks for nothing more: that thread is already the driver's own) under the
// real-time rules: they must only copy data.
//
// The current driver is per thread (ASIOSetDevice, or ASIOInit).  Errors are
// read with ASIOErrorGetCode (the library's error codes).
#pragma once

#include <cstdint>
#include <string>

#include "audiolib/AudioLib.h"

namespace tessaron::alib {

constexpr uint32_t ASIO_THREAD = 1;  // accepted: procedures always run on JACK's process thread

// Channel formats
constexpr uint32_t ASIO_FORMAT_16BIT = 16;
constexpr uint32_t ASIO_FORMAT_24BIT = 17;  // packed, 3 bytes
constexpr uint32_t ASIO_FORMAT_32BIT = 18;
constexpr uint32_t ASIO_FORMAT_FLOAT = 19;

// ASIOChannelReset flags
constexpr uint32_t ASIO_RESET_ENABLE = 1;  // disable the channel
constexpr uint32_t ASIO_RESET_JOIN = 2;    // leave its group
constexpr uint32_t ASIO_RESET_PAUSE = 4;   // unpause (channels never pause here)
constexpr uint32_t ASIO_RESET_FORMAT = 8;  // back to float
constexpr uint32_t ASIO_RESET_RATE = 16;   // back to the driver's rate

struct TASIODeviceInfo {
  std::string Name;    // "JACK server <name>"
  std::string Driver;  // "jack:<name>"
};

struct TASIOInfo {
  std::string Name;
  uint32_t Version = 0;
  uint32_t Inputs = 0;
  uint32_t Outputs = 0;
  uint32_t BufMin = 0;   // the server's period, in frames
  uint32_t BufMax = 0;
  uint32_t BufPref = 0;
  int BufGran = 0;       // 0: the period is fixed by the server
  uint32_t InitFlags = 0;
  uint32_t Rate = 0;     // the server's rate
  uint32_t Latency = 0;  // output latency, frames
};

struct TASIOChannelInfo {
  uint32_t Group = 0;
  uint32_t Format = ASIO_FORMAT_FLOAT;
  std::string Name;  // the physical port it is connected to ("system:playback_1"), else our own port
};

// iLength: bytes of the group's format; returns the bytes written (output)
// or taken (input).
using TASIOProc = uint32_t (*)(bool iInput, uint32_t iChannel, void* iBuffer, uint32_t iLength, void* iUser);

uint32_t ASIOGetVersion();
int ASIOErrorGetCode();
bool ASIOGetDeviceInfo(uint32_t iDevice, TASIODeviceInfo* oInfo);
// ERROR_ALREADY when the driver is open already (counts as success), then
// it is selected.  ERROR_DEVICE for no such driver, ERROR_DRIVER when the
// server does not take the client.
bool ASIOInit(int iDevice, uint32_t iFlags);
// Closes the calling thread's driver: no procedure is called after it returns.
bool ASIOFree();
bool ASIOSetDevice(uint32_t iDevice);
uint32_t ASIOGetDevice();  // NO_DATA on failure
bool ASIOGetInfo(TASIOInfo* oInfo);
double ASIOGetRate();      // the server's rate; 0 on failure
bool ASIOChannelGetInfo(bool iInput, uint32_t iChannel, TASIOChannelInfo* oInfo);
// A procedure enables the channel as a group master; nullptr disables it.
bool ASIOChannelEnable(bool iInput, uint32_t iChannel, TASIOProc iProc, void* iUser);
// Joins iChannel to iMaster's group; iMaster -1 takes it out again.
bool ASIOChannelJoin(bool iInput, uint32_t iChannel, int iMaster);
bool ASIOChannelSetFormat(bool iInput, uint32_t iChannel, uint32_t iFormat);
// The group's rate (0: the driver's).
bool ASIOChannelSetRate(bool iInput, uint32_t iChannel, double iRate);
// iChannel -1: every channel of that direction.
bool ASIOChannelReset(bool iInput, int iChannel, uint32_t iFlags);
// The period is the server's: iBufLen and iThreads are accepted.
bool ASIOStart(uint32_t iBufLen, uint32_t iThreads);
// No procedure is called after it returns (unless called from one).
bool ASIOStop();
bool ASIOIsStarted();
// JACK has no control panel of its driver here: ERROR_NOTAVAIL.
bool ASIOControlPanel();

}  // namespace tessaron::alib
