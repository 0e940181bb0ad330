/*
 * Turns audio library error codes into messages and exceptions, turns option sets and indexes into
 * flag bits, and lets the library read from a program stream. Failure checks run from BassCheck
 * through RaiseBassError to BassErrorText, which supplies the wording. The stream callbacks hold
 * no state of their own: each works on the IStream passed as user value, and answers 0 or false
 * when that stream throws. StreamFileProcs bundles them into one table.
 */
#include "audiolib/BassUtils.h"

#include <algorithm>
#include <cstdio>

#include "interfaces/FileData.h"

namespace tessaron {

// A listed code gives its wording plus the number: 5 becomes "invalid handle (audio library error
// 5)". A code without a case leaves text null and gives the number alone: 12 becomes "audio
// library error 12".
std::string BassErrorText(int64_t iCode) {
  const char* text = nullptr;
  switch (iCode) {
    case 1: text = "memory error"; break;
    case 2: text = "can't open the file"; break;
    case 3: text = "can't find a free sound driver"; break;
    case 4: text = "the sample buffer was lost"; break;
    case 5: text = "invalid handle"; break;
    case 6: text = "unsupported sample format"; break;
    case 7: text = "invalid position"; break;
    case 8: text = "Init has not been successfully called"; break;
    case 9: text = "Start has not been successfully called"; break;
    case 14: text = "already initialized/paused/whatever"; break;
    case 18: text = "can't get a free channel"; break;
    case 19: text = "an illegal type was specified"; break;
    case 20: text = "an illegal parameter was specified"; break;
    case 21: text = "no 3D support"; break;
    case 22: text = "no EAX support"; break;
    case 23: text = "illegal device number"; break;
    case 24: text = "not playing"; break;
    case 25: text = "illegal sample rate"; break;
    case 27: text = "the stream is not a file stream"; break;
    case 29: text = "no hardware voices available"; break;
    case 31: text = "the MOD music has no sequence data"; break;
    case 32: text = "no internet connection could be opened"; break;
    case 33: text = "couldn't create the file"; break;
    case 34: text = "effects are not enabled"; break;
    case 37: text = "requested data is not available"; break;
    case 38: text = "the channel is a \"decoding channel\""; break;
    case 39: text = "a sufficient DirectX version is not installed"; break;
    case 40: text = "connection timedout"; break;
    case 41: text = "unsupported file format"; break;
    case 42: text = "unavailable speaker"; break;
    case 43: text = "invalid audio library version (used by add-ons)"; break;
    case 44: text = "codec is not available/supported"; break;
    case 45: text = "the channel/file has ended"; break;
    case 46: text = "the server's answer is not HTTP"; break;
    case 47: text = "the file system did not answer in time"; break;
    case 2000: text = "ACM codec selection cancelled"; break;
    case 2100: text = "access denied (invalid password)"; break;
    case 4000: text = "Not a decoding channel"; break;
    case 4001: text = "BPM/Beat detection is in use"; break;
    case 5000: text = "Winamp DSP plug-ins are not available on this system"; break;
    default: break;
  }
  // 64 bytes hold either format even with the longest 64-bit number, 20 characters including its
  // sign.
  char buf[64];
  if (!text) {
    std::snprintf(buf, sizeof buf, "audio library error %lld", static_cast<long long>(iCode));
    return buf;
  }
  std::snprintf(buf, sizeof buf, " (audio library error %lld)", static_cast<long long>(iCode));
  return std::string(text) + buf;
}

// The code is fetched here, not at the failure, so call this on the thread that failed, before
// another library call there can change the code.
void RaiseBassError(const std::string& iContext) {
  throw EBassAudio(iContext + ": " + BassErrorText(alib::ErrorGetCode()));
}

void BassCheck(const std::string& iContext, bool iSuccess) {
  if (!iSuccess) RaiseBassError(iContext);
}

// Only these two options become stream flags; boPitching and boCacheRemoteFiles add no bit here.
uint32_t BassOptionsToStreamFlags(TBassOptions iOptions) {
  uint32_t flags = 0;
  if (iOptions.Contains(boStreamPrescan)) flags |= alib::STREAM_PRESCAN;
  if (iOptions.Contains(boAsyncFileReading)) flags |= alib::ASYNCFILE;
  return flags;
}

uint32_t PlaybackDeviceOptionsToBassFlags(TBassNativePlaybackDeviceOptions iOptions) {
  uint32_t flags = 0;
  if (iOptions.Contains(bnpdoSampleSoftware)) flags |= alib::SAMPLE_SOFTWARE;
  if (iOptions.Contains(bnpdoSampleFloat)) flags |= alib::SAMPLE_FLOAT;
  return flags;
}

std::string SpeakerPairName(int iIndex) {
  switch (iIndex) {
    case 0: return "default";
    case 1: return "front (1/2)";
    case 2: return "rear (3/4)";
    case 3: return "sub/center (5/6)";
    default: break;
  }
  char buf[32];
  // From index 4 on, the pair's channel numbers are computed: 4 gives 2*4-1 and 2*4, so "7/8".
  std::snprintf(buf, sizeof buf, "%d/%d", 2 * iIndex - 1, 2 * iIndex);
  return buf;
}

uint32_t SpeakerIndexToBassFlags(int iIndex) {
  if (iIndex < 0 || iIndex >= 128) throw ERangeError("Range check error");
  // The pair number sits in the bits from 24 up: 3 gives 0x03000000. The limit of 127 keeps bit 31
  // clear.
  return uint32_t(iIndex) << 24;
}

uint32_t BassFXChannelFlag(int iChannel) {
  // Checked before the shift, because shifting a 32-bit value by a negative count or by 32 and
  // more is undefined. Channel 1 gives bit 0, channel 32 bit 31.
  if (iChannel < 1 || iChannel > 32) throw ERangeError("Range check error");
  return 1u << (iChannel - 1);
}

void StreamFileClose(void*) {}

uint64_t StreamFileLength(void* iUser) {
  try {
    int64_t size = static_cast<IStream*>(iUser)->GetSize();
    // A negative size would turn into a huge unsigned length, so it is reported as 0.
    return size > 0 ? uint64_t(size) : 0;
  } catch (...) {
    return 0;
  }
}

uint32_t StreamFileRead(void* iBuffer, uint32_t iLength, void* iUser) {
  try {
    // Read takes a signed 32-bit count, so a larger request is capped to keep it from turning
    // negative. The cast from void* adjusts nothing: the user value must have been stored as an
    // IStream pointer, not as one to a derived class.
    int32_t n = static_cast<IStream*>(iUser)->Read(iBuffer, int32_t(std::min<uint32_t>(iLength, 0x7FFFFFFF)));
    return n > 0 ? uint32_t(n) : 0;
  } catch (...) {
    // A read that timed out waiting for data: the stream ends here.
    return 0;
  }
}

bool StreamFileSeek(uint64_t iOffset, void* iUser) {
  try {
    return static_cast<IStream*>(iUser)->Seek(int64_t(iOffset), soFromBeginning) == int64_t(iOffset);
  } catch (...) {
    return false;
  }
}

// The entries are matched by position, so their order must follow the members of TFileProcs.
const alib::TFileProcs StreamFileProcs{&StreamFileClose, &StreamFileLength, &StreamFileRead, &StreamFileSeek};

}  // namespace tessaron
