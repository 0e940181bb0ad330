// The library's functions: argument checks, handle lookups and errors around
// the channel, device and stream classes.
#include "audiolib/AudioLib.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "audiolib/Channel.h"
#include "audiolib/DecodeChannel.h"
#include "audiolib/Device.h"
#include "audiolib/Library.h"
#include "audiolib/SyncDispatcher.h"
#include "audiolib/Mixer.h"
#include "audiolib/PortAudioSystem.h"
#include "audiolib/ProcChannel.h"
#include "audiolib/PushChannel.h"
#include "audiolib/RealTimeChecks.h"
#include "audiolib/RecordDevice.h"

namespace tessaron::alib {

using namespace detail;

namespace {

TLibrary& Lib() { return TLibrary::Get(); }

// The shared pointer keeps the channel alive for the whole API call, even when StreamFree takes
// the handle out of the table on another thread meanwhile. ERROR_HANDLE is set here, so callers
// just return their own failure value.
std::shared_ptr<TChannel> FindChannel(Handle iHandle) {
  // Every channel call of the API side comes through here.
  CheckApiSide("a channel function of the API");
  std::shared_ptr<TChannel> channel = Lib().Channels.Find(iHandle);
  if (!channel) SetError(ERROR_HANDLE);
  return channel;
}

// Registers a new channel on the calling thread's device.
Handle Register(const std::shared_ptr<TChannel>& iChannel, int iDevice) {
  // The table gives out the handle, so the channel can be told its number only after it was added.
  Handle handle = Lib().Channels.Add(iChannel);
  if (!handle) {
    // Without a handle StreamFree could never reach this channel, so it is closed here before the
    // call fails.
    iChannel->Close();
    return Fail<Handle>(ERROR_NOCHAN, 0);
  }
  iChannel->SetHandle(handle);
  iChannel->SetDeviceIndex(iDevice);
  return handle;
}

// Runs a creating call; memory and thread exhaustion become error codes.
template <class TCall>
Handle Guarded(TCall iCall) {
  // Keeps exceptions from leaving the API. A failed allocation throws bad_alloc and a thread that
  // cannot be started throws system_error; both end as ERROR_MEM, and whatever else is thrown as
  // ERROR_UNKNOWN. The handle returned is then 0.
  try {
    return iCall();
  } catch (const std::bad_alloc&) {
    return Fail<Handle>(ERROR_MEM, 0);
  } catch (const std::system_error&) {
    return Fail<Handle>(ERROR_MEM, 0);
  } catch (...) {
    return Fail<Handle>(ERROR_UNKNOWN, 0);
  }
}

// iPart: the part of a file the input reads (null for anything else);
// iScan: a pre-scan of that input by another stream.
Handle CreateDecodeStream(std::unique_ptr<TInputIO> iInput, const std::string& iURL, uint32_t iURLOffset,
                          uint32_t iFlags, const std::string& iName, int iDevice,
                          const TDecodeChannel::TFilePart* iPart = nullptr,
                          std::shared_ptr<const TScanResult> iScan = nullptr) {
  // Order matters here: create, then name and file part, then register, then start. Once
  // registered, the channel can be found by other threads, so what they read without a lock has to
  // be in place by then.
  return Guarded([&]() -> Handle {
    int error = ERROR_OK;
    // Create reports its reason through error, which counts only when no channel comes back. The
    // UNICODE bit is masked out, so the channel's flags do not carry it.
    std::shared_ptr<TDecodeChannel> channel =
        TDecodeChannel::Create(std::move(iInput), iURL, iURLOffset, iFlags & ~UNICODE, error, std::move(iScan));
    if (!channel) return Fail<Handle>(error, 0);
    channel->SetFileName(iName);
    // Set before Register, because StreamCreateFileAlike reads the part without any lock. Streams
    // from memory, a URL or user procedures get no part, and that is how they are told from files
    // later.
    if (iPart) channel->SetFilePart(*iPart);
    Handle handle = Register(channel, iDevice);
    // Register has already closed the channel and set the error.
    if (!handle) return 0;
    // Started last, when the channel knows its handle and its device. If that fails, StreamFree
    // undoes the registration, and Fail comes after it so that ERROR_MEM is the error the caller
    // finds.
    if (!channel->Start()) {
      StreamFree(handle);
      return Fail<Handle>(ERROR_MEM, 0);
    }
    return Ok(handle);
  });
}

// Each function that creates a stream calls this first, so no stream is made without a current
// device. oDevice receives the index that Register later stores in the channel.
bool CurrentDeviceReady(int& oDevice) {
  std::shared_ptr<TDevice> device = Lib().CurrentDevice(&oDevice);
  if (!device) return Fail(ERROR_INIT, false);
  return true;
}


// Versions as major * 100 + minor.
uint32_t AlsaVersion() {
  int major = 0, minor = 0;
  // Only the first two numbers count: "1.2.10" gives 1 * 100 + 2 = 102. Text that does not begin
  // with two such numbers gives 0.
  if (std::sscanf(snd_asoundlib_version(), "%d.%d", &major, &minor) != 2) return 0;
  return uint32_t(major * 100 + minor);
}
uint32_t JackVersion() {
  int major = 0, minor = 0;
  // The text is tested for null before it is parsed. "1.9.21" gives 109; 0 means that the version
  // could not be read.
  const char* text = jack_get_version_string();
  if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
  return uint32_t(major * 100 + minor);
}

}  // namespace

// This and the next function return marker values, null and all bits set, not procedures to call.
// StreamCreate compares its iProc with them to choose the channel class, so a null procedure
// creates a dummy channel.
TStreamProc StreamProcDummy() { return nullptr; }
TStreamProc StreamProcPush() { return reinterpret_cast<TStreamProc>(~uintptr_t(0)); }

// ---------------------------------------------------------------------------
// Library and devices

uint32_t GetVersion() { return VERSION; }

int ErrorGetCode() { return GetError(); }

std::string ErrorGetDriverText() { return GetDriverText(); }

bool Init(int iDevice, uint32_t iFreq, uint32_t iFlags) {
  // -1 selects device 0, the one GetDeviceInfo lists as "No sound", not the system's default sound
  // card.
  if (iDevice == -1) iDevice = 0;
  return Lib().InitDevice(iDevice, iFreq, iFlags);
}

// Frees the device that is current for the calling thread; a thread that wants to free another one
// calls SetDevice first.
bool Free() {
  int device = -1;
  if (!Lib().CurrentDevice(&device)) return Fail(ERROR_INIT, false);
  return Lib().FreeDevice(device);
}

bool SetDevice(uint32_t iDevice) {
  // A larger number would turn negative in the casts to int below.
  if (iDevice > 0x7FFFFFFF) return Fail(ERROR_DEVICE, false);
  // Tells a number beyond the list from a device that is listed but not initialised. With a
  // DeviceCount of 3, an unopened device 2 gives ERROR_INIT and device 3 gives ERROR_DEVICE.
  if (!Lib().FindDevice(int(iDevice)))
    return Fail(iDevice >= uint32_t(Lib().DeviceCount()) ? ERROR_DEVICE : ERROR_INIT, false);
  Lib().SetThreadDevice(int(iDevice));
  return Ok(true);
}

uint32_t GetDevice() {
  int device = -1;
  if (!Lib().CurrentDevice(&device)) return Fail(ERROR_INIT, NO_DATA);
  return Ok(uint32_t(device));
}

// Device 0 is the library's own and the sound cards follow it, so device n is entry n - 1 of the
// PortAudio list. A caller can count up from 0 until ERROR_DEVICE marks the end.
bool GetDeviceInfo(uint32_t iDevice, TDeviceInfo* oInfo) {
  if (!oInfo) return Fail(ERROR_ILLPARAM, false);
  if (iDevice == 0) {
    // The start of an enumeration: the sound-card list is read again when
    // none of its devices is open.
    TPortAudio::Get().Outputs(true);
    oInfo->Name = "No sound";
    oInfo->Driver = "";
    oInfo->Flags = DEVICE_ENABLED | (Lib().FindDevice(0) ? DEVICE_INIT : 0);
    return Ok(true);
  }
  TPaDevice paDevice;
  // The range test has to come first: it keeps the cast to int from giving a negative index.
  if (iDevice > 0x7FFFFFFF || !TPortAudio::Get().Output(int(iDevice) - 1, paDevice))
    return Fail(ERROR_DEVICE, false);
  oInfo->Name = paDevice.Name;
  oInfo->Driver = paDevice.Driver;
  // DEVICE_INIT tells whether this library has the device open at the moment, so it can change
  // between two enumerations, unlike the name and the driver.
  oInfo->Flags = DEVICE_ENABLED | (paDevice.IsDefault ? DEVICE_DEFAULT : 0) |
                 (Lib().FindDevice(int(iDevice)) ? DEVICE_INIT : 0);
  return Ok(true);
}

void ReadDevicesAhead(bool iJack) { TPortAudio::Get().ReadAhead(iJack); }

void FinishReadingDevicesAhead() { TPortAudio::Get().FinishReadAhead(); }

bool GetInfo(TInfo* oInfo) {
  if (!oInfo) return Fail(ERROR_ILLPARAM, false);
  std::shared_ptr<TDevice> device = Lib().CurrentDevice();
  if (!device) return Fail(ERROR_INIT, false);
  *oInfo = TInfo{};
  oInfo->Freq = device->Freq();
  oInfo->MinRate = 1000;
  oInfo->MaxRate = 384000;
  oInfo->Speakers = device->OutputChannels();
  oInfo->Latency = device->LatencyMs();
  oInfo->InitFlags = device->InitFlags();
  // The update period is the lower bound; a sound card with a higher latency raises it below.
  oInfo->MinBuf = Lib().Config(CONFIG_UPDATEPERIOD);
  // Channels of any rate are converted to the device's.
  oInfo->Flags = DSCAPS_CONTINUOUSRATE;
  TPaDevice paDevice;
  // Index 0 has no PortAudio entry and is sorted out before the subtraction. A card that the list
  // no longer holds takes the else branch too, and is then reported like the no-sound device.
  if (device->Index() > 0 && TPortAudio::Get().Output(device->Index() - 1, paDevice)) {
    // LowLatency is in seconds and is rounded up to whole milliseconds. A latency of 0.0087 s
    // gives 9: with an update period of 5 MinBuf becomes 9, with one of 10 it stays 10.
    oInfo->MinBuf = std::max(oInfo->MinBuf, uint32_t(std::ceil(paDevice.LowLatency * 1000.0)));
    // JACK and a card's own device ("... (hw:0,0)") are the hardware's
    // timing; ALSA's named PCMs are sound servers and plug-ins.
    const bool jack = paDevice.Driver.find("JACK") != std::string::npos;
    if (!jack && paDevice.Name.find("(hw:") == std::string::npos) oInfo->Flags |= DSCAPS_EMULDRIVER;
    oInfo->DSVer = jack ? JackVersion() : AlsaVersion();
  } else {
    oInfo->Flags |= DSCAPS_EMULDRIVER;  // the no-sound device
    oInfo->DSVer = 204;  // the library's own interface, 2.4
  }
  return Ok(true);
}

bool SetConfig(uint32_t iOption, uint32_t iValue) {
  uint32_t dummy;
  // Reading the option first shows whether it exists at all. An unknown option thus gives
  // ERROR_ILLTYPE, and a known one whose value is refused gives ERROR_ILLPARAM.
  if (!Lib().GetConfig(iOption, dummy)) return Fail(ERROR_ILLTYPE, false);
  if (!Lib().SetConfig(iOption, iValue)) return Fail(ERROR_ILLPARAM, false);
  return Ok(true);
}

uint32_t GetConfig(uint32_t iOption) {
  uint32_t value = 0;
  if (!Lib().GetConfig(iOption, value)) return Fail(ERROR_ILLTYPE, NO_DATA);
  return Ok(value);
}

void SetNoticeProc(TNoticeProc iProc) { Lib().SetNoticeProc(iProc); }

bool SetConfigText(uint32_t iOption, const std::string& iValue) {
  if (!Lib().SetConfigText(iOption, iValue)) return Fail(ERROR_ILLTYPE, false);
  return Ok(true);
}

std::string GetConfigText(uint32_t iOption) {
  std::string value;
  if (!Lib().GetConfigText(iOption, value)) return Fail(ERROR_ILLTYPE, std::string());
  return Ok(value);
}

// No plug-in is ever loaded: a file that cannot be read gives ERROR_FILEOPEN, a readable one
// ERROR_FILEFORM. As no plug-in handle is given out, PluginGetInfo and PluginFree reject every
// handle.
Handle PluginLoad(const std::string& iFile, uint32_t) {
  if (::access(iFile.c_str(), R_OK) != 0) return Fail<Handle>(ERROR_FILEOPEN, 0);
  return Fail<Handle>(ERROR_FILEFORM, 0);
}

const TPluginInfo* PluginGetInfo(Handle) { return Fail<const TPluginInfo*>(ERROR_HANDLE, nullptr); }

bool PluginFree(Handle) { return Fail(ERROR_HANDLE, false); }

// ---------------------------------------------------------------------------
// Streams

Handle StreamCreateFile(bool iMem, const void* iFile, uint64_t iOffset, uint64_t iLength, uint32_t iFlags) {
  int device;
  if (!CurrentDeviceReady(device)) return 0;
  // iFile is the address of the data when iMem is set, and otherwise a path as a zero-terminated
  // string. Null is refused for both.
  if (!iFile) return Fail<Handle>(ERROR_FILEOPEN, 0);
  if (iMem) {
    // The size of a memory block cannot be found out from its address, so the caller has to give
    // it. For a file a length of 0 is passed on to OpenFile.
    if (iLength == 0) return Fail<Handle>(ERROR_ILLPARAM, 0);
    return CreateDecodeStream(TInputIO::OpenMemory(iFile, iOffset, iLength), "", 0, iFlags, "", device);
  }
  // The path, offset and length stay with the channel, so that StreamCreateFileAlike can open the
  // same part again.
  const TDecodeChannel::TFilePart part{static_cast<const char*>(iFile), iOffset, iLength};
  int error = ERROR_OK;
  std::unique_ptr<TInputIO> input = TInputIO::OpenFile(part.Path, iOffset, iLength, error);
  if (!input) return Fail<Handle>(error, 0);
  return CreateDecodeStream(std::move(input), "", 0, iFlags, part.Path, device, &part);
}

// Opens the model's file a second time with an input of its own, so the two streams read
// independently. The model's scan result is handed on to the new stream.
Handle StreamCreateFileAlike(Handle iStream, uint32_t iFlags) {
  int device;
  if (!CurrentDeviceReady(device)) return 0;
  std::shared_ptr<TChannel> model = FindChannel(iStream);
  if (!model) return 0;
  auto* decoded = dynamic_cast<TDecodeChannel*>(model.get());
  // Only streams made from a file by path have a part with a path. Those from memory, a URL or
  // user procedures end here with ERROR_NOTFILE, as do channels that are not decoded streams.
  if (!decoded || decoded->FilePart().Path.empty()) return Fail<Handle>(ERROR_NOTFILE, 0);
  // Both fixed before the model was handed out: read without its reader.
  const TDecodeChannel::TFilePart part = decoded->FilePart();
  std::shared_ptr<const TScanResult> scan = decoded->ScanResult();
  // The part is a copy and the scan is shared, so the model is no longer needed. Letting go of it
  // here means that opening the file does not keep a freed model alive.
  model.reset();
  int error = ERROR_OK;
  std::unique_ptr<TInputIO> input = TInputIO::OpenFile(part.Path, part.Offset, part.Length, error);
  if (!input) return Fail<Handle>(error, 0);
  return CreateDecodeStream(std::move(input), "", 0, iFlags, part.Path, device, &part, std::move(scan));
}

// The download procedure and its user value are accepted but not used. No input is opened here:
// the channel gets a null input and the URL, which also serves as its file name.
Handle StreamCreateURL(const std::string& iURL, uint32_t iOffset, uint32_t iFlags, TDownloadProc, void*) {
  int device;
  if (!CurrentDeviceReady(device)) return 0;
  if (iURL.empty()) return Fail<Handle>(ERROR_FILEOPEN, 0);
  return CreateDecodeStream(nullptr, iURL, iOffset, iFlags, iURL, device);
}

Handle StreamCreateFileUser(uint32_t iSystem, uint32_t iFlags, const TFileProcs* iProcs, void* iUser) {
  int device;
  if (!CurrentDeviceReady(device)) return 0;
  if (iSystem > STREAMFILE_BUFFER) return Fail<Handle>(ERROR_ILLTYPE, 0);
  // Read is the only procedure demanded here; the others are passed on to OpenUser as they are.
  if (!iProcs || !iProcs->Read) return Fail<Handle>(ERROR_ILLPARAM, 0);
  std::unique_ptr<TInputIO> input = TInputIO::OpenUser(*iProcs, iUser);
  input->SetProgressive(iSystem == STREAMFILE_BUFFER);
  return CreateDecodeStream(std::move(input), "", 0, iFlags, "", device);
}

Handle StreamCreate(uint32_t iFreq, uint32_t iChans, uint32_t iFlags, TStreamProc iProc, void* iUser) {
  int device;
  if (!CurrentDeviceReady(device)) return 0;
  if (iFreq < 100 || iFreq > 1000000) return Fail<Handle>(ERROR_FREQ, 0);
  if (iChans < 1 || iChans > 32) return Fail<Handle>(ERROR_FORMAT, 0);
  iFlags &= ~UNICODE;
  // Bytes per sample, 16-bit being the default. SAMPLE_FLOAT is tested first and wins when both
  // flags are set. A stereo float stream thus has 2 * 4 = 8 bytes per frame.
  const uint32_t bytes = (iFlags & SAMPLE_FLOAT) ? 4 : (iFlags & SAMPLE_8BITS) ? 1 : 2;
  return Guarded([&]() -> Handle {
    // The class follows from iProc. The two marker values are sorted out first, so only a real
    // procedure reaches TProcChannel. The channels are made inside Guarded because make_shared can
    // throw.
    std::shared_ptr<TChannel> channel;
    if (iProc == StreamProcDummy())
      channel = std::make_shared<TDummyChannel>(iFreq, iChans, iFlags, bytes);
    else if (iProc == StreamProcPush())
      channel = std::make_shared<TPushChannel>(iFreq, iChans, iFlags, bytes);
    else
      channel = std::make_shared<TProcChannel>(iFreq, iChans, iFlags, bytes, iProc, iUser);
    Handle handle = Register(channel, device);
    return handle ? Ok(handle) : 0;
  });
}

uint32_t StreamPutData(Handle iHandle, const void* iBuffer, uint32_t iLength) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_DATA;
  auto* push = dynamic_cast<TPushChannel*>(channel.get());
  // Only streams created with StreamProcPush take data this way.
  if (!push) return Fail(ERROR_NOTAVAIL, NO_DATA);
  int error = ERROR_OK;
  uint32_t queued = push->Put(iBuffer, iLength, error);
  // The count returned by Put cannot carry an error, so Put reports it separately, and the count
  // is ignored when there is one.
  if (error != ERROR_OK) return Fail(error, NO_DATA);
  return Ok(queued);
}

uint64_t StreamGetFilePosition(Handle iHandle, uint32_t iMode) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_POSITION;
  auto* decoded = dynamic_cast<TDecodeChannel*>(channel.get());
  // Only the download count of a network stream is available. The null test has to stand before
  // IsNetwork, as the cast gives null for channels of other classes.
  if (iMode != FILEPOS_DOWNLOAD || !decoded || !decoded->IsNetwork()) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  return Ok(decoded->NetworkBytes());
}

bool StreamFree(Handle iHandle) {
  // Removing the handle comes first. When two threads free the same channel, only one of them gets
  // it here, and new calls no longer find it. Calls already under way keep it alive through their
  // own pointers.
  std::shared_ptr<TChannel> channel = Lib().Channels.Remove(iHandle);
  if (!channel) {
    // Freed with its device on another thread right now: the handle is no
    // more, but the caller may let go of what the channel reads only when
    // that close is done.
    if (std::shared_ptr<TChannel> closing = Lib().Closing(iHandle)) {
      // Both waits matter although the call then fails with ERROR_HANDLE: after the return the
      // caller may release memory or user data that the channel was reading.
      closing->Close();
      Lib().Syncs().WaitNotFiring(iHandle);
    }
    return Fail(ERROR_HANDLE, false);
  }
  // A device that has been freed already is not found, and the step is skipped.
  if (std::shared_ptr<TDevice> device = Lib().FindDevice(channel->DeviceIndex())) device->RemoveChannel(channel.get());
  MixerChannelFreed(*channel);  // ---- Mixers: a freed source leaves its mixer
  // Close waits for a processing pass of the channel; then a sync procedure
  // of it that the sync thread may be running.
  channel->Close();
  Lib().Syncs().WaitNotFiring(iHandle);
  return Ok(true);
}

// ---------------------------------------------------------------------------
// Channels

bool ChannelGetInfo(Handle iHandle, TChannelInfo* oInfo) {
  if (!oInfo) return Fail(ERROR_ILLPARAM, false);
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  *oInfo = channel->Info();
  return Ok(true);
}

uint64_t ChannelGetLength(Handle iHandle, uint32_t iMode) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_POSITION;
  if (iMode != POS_BYTE) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  int64_t frames = channel->LengthFrames();
  // A negative length means that the channel cannot tell its length.
  if (frames < 0) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  // Channels count in frames and the API in bytes: 44100 frames of 4 bytes give 176400.
  return Ok(uint64_t(frames) * channel->BytesPerFrame());
}

uint64_t ChannelGetPosition(Handle iHandle, uint32_t iMode) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_POSITION;
  if (iMode == (POS_BYTE | POS_DECODE)) return Ok(channel->DecidedPosition() * channel->BytesPerFrame());
  if (iMode != POS_BYTE) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  return Ok(channel->PositionFrames() * channel->BytesPerFrame());
}

bool ChannelSetPosition(Handle iHandle, uint64_t iPos, uint32_t iMode) {
  // A sync procedure moving its own channel inside the channel's Render (a
  // loop): no handle table, no lock, no wait where the source allows.
  if (TChannel* rendering = RenderingChannel();
      rendering && rendering->GetHandle() == iHandle && iMode == POS_BYTE && iPos != NO_POSITION) {
    int error = ERROR_OK;
    // False means that the source cannot take the request from inside Render; the call then goes
    // on along the ordinary path below. True means the request was handled, and error holds its
    // outcome.
    if (rendering->RenderRequestSeek(iPos / rendering->BytesPerFrame(), error)) return Result(error);
  }
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  if (iMode != POS_BYTE) return Fail(ERROR_NOTAVAIL, false);
  // Has to be refused before the division, which would turn the marker into an ordinary, very
  // large frame number.
  if (iPos == NO_POSITION) return Fail(ERROR_POSITION, false);
  // The division drops a partial frame: byte 10 of a channel with 4-byte frames moves it to frame
  // 2.
  return Result(channel->SetPositionFrames(iPos / channel->BytesPerFrame()));
}

double ChannelBytes2Seconds(Handle iHandle, uint64_t iPos) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return -1;
  if (iPos == NO_POSITION) return Fail(ERROR_ILLPARAM, -1.0);
  // The inner division is between integers, so the time is that of a whole frame. Byte 176402 at 4
  // bytes per frame and 44100 Hz is frame 44100, which gives 1.0 s.
  return Ok(double(iPos / channel->BytesPerFrame()) / double(channel->Rate()));
}

uint64_t ChannelSeconds2Bytes(Handle iHandle, double iSeconds) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_POSITION;
  // Negative, infinite and NaN values have no valid conversion to the unsigned integer below.
  if (!std::isfinite(iSeconds) || iSeconds < 0) return Fail(ERROR_ILLPARAM, NO_POSITION);
  // Whole frames; the small margin keeps decimal seconds such as 2.01 from
  // falling a frame short through binary rounding.
  const double frames = std::floor(iSeconds * double(channel->Rate()) + 1e-6);
  // 2.01 s at 44100 Hz is frame 88641, so byte 354564 with 4-byte frames.
  return Ok(uint64_t(frames) * channel->BytesPerFrame());
}

bool ChannelPlay(Handle iHandle, bool iRestart) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  return Result(channel->Play(iRestart));
}

// Unlike the byte positions of the other calls, iFrame is a frame number already and is passed on
// undivided.
bool ChannelPlayAt(Handle iHandle, uint64_t iFrame) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  return Result(channel->PlayAt(iFrame));
}

uint64_t ChannelGetOutputFrame(Handle iHandle, uint64_t iPos) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_POSITION;
  // A decoding channel is not played by a device, so none of its positions has an output frame.
  if (channel->IsDecoding()) return Fail(ERROR_DECODE, NO_POSITION);
  if (iPos == NO_POSITION) return Fail(ERROR_POSITION, NO_POSITION);
  uint64_t frame = 0;
  const int error = channel->OutputFrameAt(iPos / channel->BytesPerFrame(), frame);
  return error == ERROR_OK ? Ok(frame) : Fail(error, NO_POSITION);
}

uint64_t ChannelGetPlacedFrame(Handle iHandle) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_POSITION;
  // A short channel that a device rendered to its end ahead of its frame
  // counts as stopped, but its placement has not begun: nothing of it has
  // gone out yet.
  const uint64_t frame = channel->StartFrame();
  // Two markers share the variable with real frame numbers: one for a channel without a placement,
  // one for a placement that was withdrawn. Neither may reach the caller as a frame.
  if (frame == TChannel::kNoStart || frame == TChannel::kWithdrawn) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  return Ok(frame);
}

bool ChannelWithdrawPlacement(Handle iHandle) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  if (!channel->WithdrawPlacement()) return Fail(ERROR_ALREADY, false);
  return Ok(true);
}

uint64_t ChannelGetPlaceableFrame(Handle iHandle) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_POSITION;
  // Decoding channels and channels whose device is not open are treated alike: both end in
  // ERROR_NOTAVAIL.
  std::shared_ptr<TDevice> device = channel->IsDecoding() ? nullptr : Lib().FindDevice(channel->DeviceIndex());
  if (!device) return Fail(ERROR_NOTAVAIL, NO_POSITION);
  return Ok(device->PlaceableFrame());
}

bool ChannelPause(Handle iHandle) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  return Result(channel->Pause());
}

bool ChannelStop(Handle iHandle) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  // Stopping a recording also frees it.
  if (channel->StopFrees()) return StopRecording(iHandle);
  MixerChannelStopped(*channel);  // ---- Mixers: a stopped source is silent in its mixer
  return Result(channel->Stop());
}

// The length argument is ignored. The call blocks until the channel's WaitReady returns.
bool ChannelUpdate(Handle iHandle, uint32_t) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  channel->WaitReady();
  return Ok(true);
}

uint32_t ChannelIsActive(Handle iHandle) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  // An unknown handle looks like a stopped channel; only the error code tells the two apart.
  if (!channel) return ACTIVE_STOPPED;
  return Ok(channel->IsActive());
}

bool ChannelIsSliding(Handle iHandle, uint32_t iAttrib) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  return Ok(channel->IsSliding(iAttrib));
}

bool ChannelSetAttribute(Handle iHandle, uint32_t iAttrib, float iValue) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  return Result(channel->SetAttribute(iAttrib, iValue));
}

bool ChannelGetAttribute(Handle iHandle, uint32_t iAttrib, float* oValue) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  if (!oValue) return Fail(ERROR_ILLPARAM, false);
  return Result(channel->GetAttribute(iAttrib, *oValue));
}

bool ChannelSlideAttribute(Handle iHandle, uint32_t iAttrib, float iValue, uint32_t iTime) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  return Result(channel->SlideAttribute(iAttrib, iValue, iTime));
}

bool ChannelSlideAttributeAt(Handle iHandle, uint32_t iAttrib, float iValue, uint32_t iTime, uint64_t iPos) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  if (iPos == NO_POSITION) return Fail(ERROR_POSITION, false);
  // The position becomes a frame of the channel here, rounded down, while iTime is passed on
  // unchanged.
  return Result(channel->SlideAttributeAt(iAttrib, iValue, iTime, iPos / channel->BytesPerFrame()));
}

uint32_t ChannelFlags(Handle iHandle, uint32_t iFlags, uint32_t iMask) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_DATA;
  return Ok(channel->SetFlags(iFlags, iMask));
}

bool ChannelSetDevice(Handle iHandle, uint32_t iDevice) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  std::shared_ptr<TDevice> target = iDevice > 0x7FFFFFFF ? nullptr : Lib().FindDevice(int(iDevice));
  if (!target) return Fail(iDevice >= uint32_t(Lib().DeviceCount()) ? ERROR_DEVICE : ERROR_INIT, false);
  std::shared_ptr<TDevice> current = Lib().FindDevice(channel->DeviceIndex());
  // Moving a channel to the device it is on leaves it untouched, so its playback is not
  // interrupted.
  if (current == target) return Ok(true);
  // Read before the channel leaves its device, as it decides below whether the new device takes it
  // up at once.
  const bool playing = channel->PlayState() == TChannel::kPlaying;
  if (current) current->RemoveChannel(channel.get());
  // Set before AddChannel, so the channel already names the new device when that device gets it. A
  // channel that is not playing only takes over the number here.
  channel->SetDeviceIndex(int(iDevice));
  if (playing) target->AddChannel(channel);
  return Ok(true);
}

uint32_t ChannelGetDevice(Handle iHandle) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_DATA;
  return Ok(uint32_t(channel->DeviceIndex()));
}

uint32_t ChannelGetData(Handle iHandle, void* iBuffer, uint32_t iLength) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_DATA;
  int error = ERROR_OK;
  uint32_t result = channel->GetData(iBuffer, iLength, error);
  if (error != ERROR_OK) return Fail(error, NO_DATA);
  return Ok(result);
}

uint32_t ChannelGetLevel(Handle iHandle) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return NO_DATA;
  int error = ERROR_OK;
  uint32_t level = channel->GetLevel(error);
  if (error != ERROR_OK) return Fail(error, NO_DATA);
  return Ok(level);
}

const char* ChannelGetTags(Handle iHandle, uint32_t iTags) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return nullptr;
  const char* tags = channel->GetTags(iTags);
  if (!tags) return Fail<const char*>(ERROR_NOTAVAIL, nullptr);
  return Ok(tags);
}

Handle ChannelSetSync(Handle iHandle, uint32_t iType, uint64_t iParam, TSyncProc iProc, void* iUser) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return 0;
  Handle sync = 0;
  int error = channel->SetSync(iType, iParam, iProc, iUser, sync);
  if (error != ERROR_OK) return Fail<Handle>(error, 0);
  return Ok(sync);
}

bool ChannelRemoveSync(Handle iHandle, Handle iSync) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  return Result(channel->RemoveSync(iSync));
}

Handle ChannelSetDSP(Handle iHandle, TDSPProc iProc, void* iUser, int iPriority) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return 0;
  Handle dsp = 0;
  int error = channel->SetDSP(iProc, iUser, iPriority, dsp);
  if (error != ERROR_OK) return Fail<Handle>(error, 0);
  return Ok(dsp);
}

bool ChannelRemoveDSP(Handle iHandle, Handle iDSP) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  // DSP procedures and effects are both removed through RemoveDSP, so the kind is checked here.
  // Without the test this function would also remove effects; ChannelRemoveFX has the opposite
  // test.
  if ((iDSP & HANDLE_KIND_MASK) != HANDLE_DSP) return Fail(ERROR_HANDLE, false);
  return Result(channel->RemoveDSP(iDSP));
}

Handle ChannelSetFX(Handle iHandle, uint32_t iType, int iPriority) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return 0;
  Handle fx = 0;
  int error = channel->SetFX(iType, iPriority, fx);
  if (error != ERROR_OK) return Fail<Handle>(error, 0);
  return Ok(fx);
}

bool ChannelRemoveFX(Handle iHandle, Handle iFX) {
  std::shared_ptr<TChannel> channel = FindChannel(iHandle);
  if (!channel) return false;
  if ((iFX & HANDLE_KIND_MASK) != HANDLE_FX) return Fail(ERROR_HANDLE, false);
  return Result(channel->RemoveDSP(iFX));
}

namespace {
// Effect calls name only the effect, so its channel is looked up through Owner first. No error is
// set here: null stands for a wrong kind of handle, a freed channel or a removed effect, and the
// callers turn it into ERROR_HANDLE.
std::shared_ptr<IAudioEffect> FindEffect(Handle iFX) {
  if ((iFX & HANDLE_KIND_MASK) != HANDLE_FX) return nullptr;
  std::shared_ptr<TChannel> channel = Lib().Channels.Find(Lib().Owner(iFX));
  return channel ? channel->FindEffect(iFX) : nullptr;
}
}  // namespace

bool FXSetParameters(Handle iFX, const void* iParams) {
  std::shared_ptr<IAudioEffect> effect = FindEffect(iFX);
  if (!effect) return Fail(ERROR_HANDLE, false);
  // iParams carries no type, so the caller has to pass the structure that belongs to the effect's
  // type. Null is caught before the effect sees it and gives the same error as values the effect
  // refuses.
  if (!iParams || !effect->SetParameters(iParams)) return Fail(ERROR_ILLPARAM, false);
  return Ok(true);
}

bool FXGetParameters(Handle iFX, void* oParams) {
  std::shared_ptr<IAudioEffect> effect = FindEffect(iFX);
  if (!effect) return Fail(ERROR_HANDLE, false);
  if (!oParams || !effect->GetParameters(oParams)) return Fail(ERROR_ILLPARAM, false);
  return Ok(true);
}

}  // namespace tessaron::alib
