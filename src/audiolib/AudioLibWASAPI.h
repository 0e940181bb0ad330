// The endpoint calls (named as the program's WASAPI calls: WASAPIInit,
// WASAPIStart, ...) on ALSA.
//
// Endpoints are ALSA PCMs, their ID the PCM's name: the PCMs the ALSA
// configuration describes by a plain name ("default", "pipewire", "pulse",
// "null", a user's own from ~/.asoundrc) and the cards' devices
// ("hw:CARD=PCH,DEV=0"); a PCM that plays and records is an output endpoint
// and an input endpoint.  An endpoint that cannot be opened now is listed
// without DEVICE_ENABLED.  The inputs of the ALSA loopback card
// ("hw:CARD=Loopback,...") are flagged DEVICE_LOOPBACK.
//
// Shared mode opens the PCM with ALSA's conversions (rate, channels,
// format), at the endpoint's mix format when asked for no rate or channel
// count: the sound server's PCMs share the card.  Exclusive mode
// (WASAPI_EXCLUSIVE) opens the PCM directly, without conversions; a "hw:"
// endpoint is then the card itself.  The format asked for is taken exactly
// (ERROR_FORMAT when refused); with WASAPI_AUTOFORMAT the nearest one the
// PCM takes (WASAPIGetInfo tells which).
//
// Data is 32-bit float.  After WASAPIStart a thread of the endpoint
// ("WASAPIOutput" / "WASAPIInput") calls the procedure: with WASAPI_EVENT
// once per ALSA period, for exactly one period; otherwise every update
// period for what the buffer has room for (output) or holds (input).  The
// thread never runs ahead of real time, also on a PCM that does not wait
// (the "null" and "file" plug-ins).  Errors are read with ErrorGetCode.
#pragma once

#include <cstdint>
#include <string>

#include "audiolib/AudioLib.h"

namespace tessaron::alib {

// WASAPIInit flags
constexpr uint32_t WASAPI_EXCLUSIVE = 1;
constexpr uint32_t WASAPI_AUTOFORMAT = 2;
constexpr uint32_t WASAPI_EVENT = 0x10;

// TWASAPIDeviceInfo::Flags (DEVICE_ENABLED, DEVICE_DEFAULT, DEVICE_INIT of
// the core, and:)
constexpr uint32_t DEVICE_LOOPBACK = 8;
constexpr uint32_t DEVICE_INPUT = 0x10;

// TWASAPIInfo::Format
constexpr uint32_t WASAPI_FORMAT_FLOAT = 0;
constexpr uint32_t WASAPI_FORMAT_16BIT = 2;
constexpr uint32_t WASAPI_FORMAT_32BIT = 4;

struct TWASAPIDeviceInfo {
  std::string Name;      // the PCM's description (first line), else its name
  std::string ID;        // the PCM's name
  uint32_t Flags = 0;
  float MinPeriod = 0;   // seconds
  float DefPeriod = 0;
  uint32_t MixFreq = 0;  // the shared mix format
  uint32_t MixChans = 0;
};

struct TWASAPIInfo {
  uint32_t InitFlags = 0;
  uint32_t Freq = 0;
  uint32_t Chans = 0;
  uint32_t Format = WASAPI_FORMAT_FLOAT;  // the format ALSA takes (the procedure always sees float)
  uint32_t BufLen = 0;                    // bytes of float frames
  uint32_t Period = 0;                    // frames of an ALSA period
};

// Output: fill up to iLength bytes, return the bytes written (the rest is
// silence).  Input: iLength bytes were captured; the result is not used.
using TWASAPIProc = uint32_t (*)(void* iBuffer, uint32_t iLength, void* iUser);

bool WASAPIGetDeviceInfo(uint32_t iDevice, TWASAPIDeviceInfo* oInfo);
// iFreq, iChans 0: the mix format (shared mode).  iBuffer and iPeriod in
// seconds (0: 50 ms and 10 ms).  ERROR_ALREADY when open already (then it is
// selected); ERROR_DEVICE, ERROR_DRIVER (ALSA would not open it),
// ERROR_FORMAT (the format is refused).
bool WASAPIInit(int iDevice, uint32_t iFreq, uint32_t iChans, uint32_t iFlags, float iBuffer, float iPeriod,
                TWASAPIProc iProc, void* iUser);
bool WASAPIFree();
bool WASAPISetDevice(uint32_t iDevice);
uint32_t WASAPIGetDevice();  // NO_DATA on failure
bool WASAPIGetInfo(TWASAPIInfo* oInfo);
bool WASAPIStart();
// The procedure is not called after it returns.  iReset drops what ALSA
// still buffers.
bool WASAPIStop(bool iReset);
bool WASAPIIsStarted();

}  // namespace tessaron::alib
