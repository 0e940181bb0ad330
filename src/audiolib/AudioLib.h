// Our audio library: decoding, channels, attributes, syncs, DSP and effect
// chains, push and procedure streams, output devices.
//
// A C-style interface of handles: every object (stream, sync, DSP, effect,
// plug-in) is a 32-bit handle, 0 meaning failure.  After a failure the error
// code of the calling thread (ErrorGetCode) says why; a successful call sets
// it to ERROR_OK.  Lengths and positions are 64-bit byte counts of the
// channel's sample data (NO_POSITION on failure); data reads and level words
// return NO_DATA on failure.  A stale or foreign handle is ERROR_HANDLE.
//
// Decoded streams always carry 32-bit float samples (their flags report
// SAMPLE_FLOAT); streams fed by the caller (push and procedure streams) carry
// the format their flags name: float, 16-bit signed (no format flag) or
// 8-bit unsigned.
//
// Threads: every function may be called from any thread.  Sync procedures,
// DSP procedures, stream procedures and effects run on the library's threads
// and must only copy data or post messages; they may call back into the
// library for the channel they serve (a mixtime sync may set its channel's
// position).  See docs/audio.md, "Real-time rules".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audiolib/Effects.h"  // the effect types of ChannelSetFX and their parameter records

namespace tessaron::alib {

using Handle = uint32_t;

// Version of the interface; callers check the upper 16 bits (0x0204).
constexpr uint32_t VERSION = 0x02040100;

constexpr uint64_t NO_POSITION = ~uint64_t(0);
constexpr uint32_t NO_DATA = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Error codes (ErrorGetCode)
constexpr int ERROR_OK = 0;
constexpr int ERROR_MEM = 1;        // memory error
constexpr int ERROR_FILEOPEN = 2;   // the file could not be opened
constexpr int ERROR_DRIVER = 3;     // no free sound driver
constexpr int ERROR_BUFLOST = 4;
constexpr int ERROR_HANDLE = 5;     // invalid handle
constexpr int ERROR_FORMAT = 6;     // unsupported sample format
constexpr int ERROR_POSITION = 7;   // invalid position
constexpr int ERROR_INIT = 8;       // Init has not been called for the device
constexpr int ERROR_START = 9;
constexpr int ERROR_ALREADY = 14;   // already initialised / paused / ...
constexpr int ERROR_NOCHAN = 18;
constexpr int ERROR_ILLTYPE = 19;   // an illegal type (attribute, effect, tag, ...)
constexpr int ERROR_ILLPARAM = 20;  // an illegal parameter
constexpr int ERROR_NO3D = 21;
constexpr int ERROR_NOEAX = 22;
constexpr int ERROR_DEVICE = 23;    // illegal device number
constexpr int ERROR_NOPLAY = 24;    // not playing
constexpr int ERROR_FREQ = 25;      // illegal sample rate
constexpr int ERROR_NOTFILE = 27;
constexpr int ERROR_NOHW = 29;
constexpr int ERROR_EMPTY = 31;
constexpr int ERROR_NONET = 32;     // no internet connection could be opened
constexpr int ERROR_CREATE = 33;
constexpr int ERROR_NOFX = 34;
constexpr int ERROR_NOTAVAIL = 37;  // requested data is not available
constexpr int ERROR_DECODE = 38;    // the channel is a decoding channel
constexpr int ERROR_DX = 39;
constexpr int ERROR_TIMEOUT = 40;   // connection timed out
constexpr int ERROR_FILEFORM = 41;  // unsupported file format
constexpr int ERROR_SPEAKER = 42;
constexpr int ERROR_VERSION = 43;
constexpr int ERROR_CODEC = 44;     // codec not available
constexpr int ERROR_ENDED = 45;     // the channel has ended
constexpr int ERROR_NOTHTTP = 46;   // the server's answer to an address is not HTTP
constexpr int ERROR_FILETIMEOUT = 47;  // the file system did not answer in time
constexpr int ERROR_UNKNOWN = -1;

// ---------------------------------------------------------------------------
// Flags of Init and the device information
constexpr uint32_t DEVICE_8BITS = 1;
constexpr uint32_t DEVICE_MONO = 2;
constexpr uint32_t DEVICE_16BITS = 8;
constexpr uint32_t DEVICE_LATENCY = 0x100;
constexpr uint32_t DEVICE_SPEAKERS = 0x800;
constexpr uint32_t DEVICE_NOSPEAKER = 0x1000;
// Our own: the device mixes in its driver's callback instead of rendering
// ahead into buffers (for JACK: what is rendered is heard one period later).
constexpr uint32_t DEVICE_DIRECT = 0x1000000;
// TDeviceInfo::Flags
constexpr uint32_t DEVICE_ENABLED = 1;
constexpr uint32_t DEVICE_DEFAULT = 2;
constexpr uint32_t DEVICE_INIT = 4;

// Sample and stream flags
constexpr uint32_t SAMPLE_8BITS = 1;
constexpr uint32_t SAMPLE_MONO = 2;
constexpr uint32_t SAMPLE_SOFTWARE = 0x10;
constexpr uint32_t SAMPLE_FLOAT = 0x100;
constexpr uint32_t STREAM_PRESCAN = 0x20000;    // scan the whole file at creation: exact length, fast exact seeks
constexpr uint32_t STREAM_AUTOFREE = 0x40000;   // free the stream when it stops or ends
constexpr uint32_t STREAM_RESTRATE = 0x80000;
constexpr uint32_t STREAM_BLOCK = 0x100000;
constexpr uint32_t STREAM_DECODE = 0x200000;    // decoding channel: pulled with ChannelGetData or by a mixer
// Our own: a decoding stream of a file that decodes in the thread calling
// ChannelGetData instead of on a reader thread of its own (for tools that
// read a file through as fast as they can: no hand-over, no waking).  A
// real-time consumer (a mixer, a device) gets no data from it.
constexpr uint32_t STREAM_INLINE = 0x400000;
constexpr uint32_t ASYNCFILE = 0x40000000;
constexpr uint32_t UNICODE = 0x80000000;        // accepted; paths are UTF-8 anyway

// Speaker assignment (ChannelFlags): pair n in bits 24-27
constexpr uint32_t SPEAKER_FRONT = 0x1000000;
constexpr uint32_t SPEAKER_REAR = 0x2000000;
constexpr uint32_t SPEAKER_CENLFE = 0x3000000;
constexpr uint32_t SPEAKER_MASK = 0x3F000000;
constexpr uint32_t SpeakerN(uint32_t n) { return n << 24; }

// Channel types (TChannelInfo::CType)
constexpr uint32_t CTYPE_RECORD = 2;
constexpr uint32_t CTYPE_STREAM = 0x10000;
constexpr uint32_t CTYPE_STREAM_VORBIS = 0x10002;
constexpr uint32_t CTYPE_STREAM_MP1 = 0x10003;
constexpr uint32_t CTYPE_STREAM_MP2 = 0x10004;
constexpr uint32_t CTYPE_STREAM_MP3 = 0x10005;
constexpr uint32_t CTYPE_STREAM_AIFF = 0x10006;
constexpr uint32_t CTYPE_STREAM_WMA = 0x10300;
constexpr uint32_t CTYPE_STREAM_FLAC = 0x10900;
constexpr uint32_t CTYPE_STREAM_FLAC_OGG = 0x10901;
constexpr uint32_t CTYPE_STREAM_AAC = 0x10B00;
constexpr uint32_t CTYPE_STREAM_MP4 = 0x10B01;
constexpr uint32_t CTYPE_STREAM_OPUS = 0x11200;
constexpr uint32_t CTYPE_STREAM_OTHER = 0x1F000;  // any other format FFmpeg decodes
constexpr uint32_t CTYPE_STREAM_DUMMY = 0x18000;
constexpr uint32_t CTYPE_STREAM_WAV = 0x40000;
constexpr uint32_t CTYPE_STREAM_WAV_PCM = 0x50001;
constexpr uint32_t CTYPE_STREAM_WAV_FLOAT = 0x50003;

// StreamCreateFileUser systems
constexpr uint32_t STREAMFILE_NOBUFFER = 0;
constexpr uint32_t STREAMFILE_BUFFER = 1;

// Stream procedures: the return value's end flag, and the special procedures
constexpr uint32_t STREAMPROC_END = 0x80000000;

// Position modes
constexpr uint32_t POS_BYTE = 0;
// With POS_BYTE in ChannelGetPosition: the first position the channel's
// processing has not decided yet (rendered, or held by its device unheard),
// where a slide can still be placed (ChannelSlideAttributeAt).
constexpr uint32_t POS_DECODE = 0x10000000;

// ChannelIsActive
constexpr uint32_t ACTIVE_STOPPED = 0;
constexpr uint32_t ACTIVE_PLAYING = 1;
constexpr uint32_t ACTIVE_STALLED = 2;  // playing, but its data is not there yet
constexpr uint32_t ACTIVE_PAUSED = 3;

// Attributes
constexpr uint32_t ATTRIB_VOL = 2;
constexpr uint32_t ATTRIB_TEMPO = 0x10000;        // tempo change in percent (tempo streams only)
constexpr uint32_t ATTRIB_TEMPO_PITCH = 0x10001;  // pitch change in semitones (tempo streams only)

// Syncs
constexpr uint32_t SYNC_POS = 0;
constexpr uint32_t SYNC_END = 2;
constexpr uint32_t SYNC_META = 4;
constexpr uint32_t SYNC_SLIDE = 5;
constexpr uint32_t SYNC_DOWNLOAD = 7;
constexpr uint32_t SYNC_MIXTIME = 0x40000000;  // fire in the processing thread at the exact frame
// With SYNC_MIXTIME: met in the processing at its exact frame (as the mix
// takes the data, not when it is heard), its procedure runs on the sync
// thread at once.  The processing only queues a plain record: for
// procedures that may not run there (they allocate, lock or post).
constexpr uint32_t SYNC_THREAD = 0x20000000;
constexpr uint32_t SYNC_ONETIME = 0x80000000;  // remove after the first firing

// ChannelGetData length flags
constexpr uint32_t DATA_AVAILABLE = 0;          // length 0: the bytes buffered now
constexpr uint32_t DATA_FLOAT = 0x40000000;     // deliver 32-bit float whatever the channel's format
constexpr uint32_t DATA_FLAGS = 0xC0000000;

// Tags (ChannelGetTags); every text block is a series of zero-terminated
// UTF-8 strings "key=value" ended by an empty one, except where noted.
constexpr uint32_t TAG_OGG = 2;          // Vorbis comments (Ogg Vorbis, Opus, FLAC)
constexpr uint32_t TAG_ICY = 4;          // ICY headers of a network stream ("icy-name:...")
constexpr uint32_t TAG_META = 5;         // the latest ICY meta data: one string "StreamTitle='...';..."
constexpr uint32_t TAG_MP4 = 7;          // MP4/M4A/AAC tags
constexpr uint32_t TAG_WMA = 8;
constexpr uint32_t TAG_RIFF_INFO = 0x100;  // RIFF LIST/INFO items ("INAM=...")
constexpr uint32_t TAG_RIFF_BEXT = 0x101;  // the raw "bext" chunk (broadcast wave), at least 602 bytes
constexpr uint32_t TAG_RIFF_DISP = 0x103;  // the text of a "DISP" chunk of text type: one string

// Configuration options (SetConfig / GetConfig)
constexpr uint32_t CONFIG_BUFFER = 0;             // playback buffer length, ms
constexpr uint32_t CONFIG_UPDATEPERIOD = 1;       // processing period, ms
constexpr uint32_t CONFIG_FLOATDSP = 9;           // DSP and effects always get float data here
constexpr uint32_t CONFIG_NET_TIMEOUT = 11;       // connection time-out, ms
constexpr uint32_t CONFIG_NET_BUFFER = 12;        // network stream buffer, ms
constexpr uint32_t CONFIG_NET_PREBUF = 15;        // percent of the network buffer filled before playing
constexpr uint32_t CONFIG_NET_AGENT = 16;         // user agent text (SetConfigText)
constexpr uint32_t CONFIG_NET_PLAYLIST = 21;      // follow playlist addresses
constexpr uint32_t CONFIG_UPDATETHREADS = 24;
constexpr uint32_t CONFIG_DEV_BUFFER = 27;        // a sound card's own output buffer (the driver's), ms; 0: its lowest
constexpr uint32_t CONFIG_NET_READTIMEOUT = 37;   // read time-out of network streams, ms
constexpr uint32_t CONFIG_ASYNCFILE_BUFFER = 45;
// Our own: how long a file's open or read may take before the file counts
// as hung (a network share that stopped answering), ms.
constexpr uint32_t CONFIG_FILE_TIMEOUT = 0x10001;
// Our own: whether the sound cards include the JACK server's (1, the
// default) or not (0: PortAudio's JACK host API is not started, ALSA's PCMs
// of the JACK plug-in are not listed and the JACK groups (ASIO functions)
// list no server, so the program is no client of a JACK server that other
// programs use).  Takes
// effect at the next enumeration (device 0 asked for) while no stream is
// open; the devices of the other host APIs keep their numbers, which come
// before JACK's.
constexpr uint32_t CONFIG_JACK = 0x10002;

// ---------------------------------------------------------------------------
// Structures

struct TDeviceInfo {
  std::string Name;
  std::string Driver;
  uint32_t Flags = 0;
};

struct TInfo {
  uint32_t Flags = 0;     // DSCAPS_... capabilities
  uint32_t MinRate = 0;
  uint32_t MaxRate = 0;
  uint32_t Latency = 0;   // ms
  uint32_t MinBuf = 0;    // ms: the driver's lowest output latency, at least the update period
  uint32_t Speakers = 0;  // output channels
  uint32_t Freq = 0;      // current output rate
  uint32_t DSVer = 0;     // the driver interface's version: major * 100 + minor (ALSA 1.2: 102; our own for no sound)
  uint32_t InitFlags = 0; // the flags the device was initialised with
};
// TInfo::Flags
constexpr uint32_t DSCAPS_CONTINUOUSRATE = 0x10;  // any rate from MinRate to MaxRate: channels are converted
constexpr uint32_t DSCAPS_EMULDRIVER = 0x20;      // a software layer (a sound server, ALSA plug-ins), not the card

struct TChannelInfo {
  uint32_t Freq = 0;
  uint32_t Chans = 0;
  uint32_t Flags = 0;
  uint32_t CType = 0;
  uint32_t OrigRes = 0;   // bits of the source material, 0 when unknown
  Handle Plugin = 0;
  std::string FileName;
};

struct TPluginForm {
  uint32_t CType = 0;
  std::string Name;
  std::string Exts;  // "*.ext1;*.ext2"
};

struct TPluginInfo {
  uint32_t Version = 0;
  const TPluginForm* Formats = nullptr;
  uint32_t FormatCount = 0;
};

// Procedures
using TSyncProc = void (*)(Handle iSync, Handle iChannel, uint32_t iData, void* iUser);
// iBuffer holds interleaved 32-bit float samples; iLength is in bytes.
using TDSPProc = void (*)(Handle iDSP, Handle iChannel, void* iBuffer, uint32_t iLength, void* iUser);
// Fills up to iLength bytes; returns the bytes written, with STREAMPROC_END
// added when the stream ends after them.
using TStreamProc = uint32_t (*)(Handle iHandle, void* iBuffer, uint32_t iLength, void* iUser);
using TDownloadProc = void (*)(const void* iBuffer, uint32_t iLength, void* iUser);

struct TFileProcs {
  void (*Close)(void* iUser) = nullptr;
  uint64_t (*Length)(void* iUser) = nullptr;
  uint32_t (*Read)(void* iBuffer, uint32_t iLength, void* iUser) = nullptr;  // 0: end of file
  bool (*Seek)(uint64_t iOffset, void* iUser) = nullptr;
};

// The special stream procedures of StreamCreate.
TStreamProc StreamProcDummy();  // a stream without data of its own: DSPs and effects on data handed to ChannelGetData
TStreamProc StreamProcPush();   // a push stream fed with StreamPutData

// ---------------------------------------------------------------------------
// Library and devices

uint32_t GetVersion();
int ErrorGetCode();
// The sound driver's own words on the calling thread's last failed Init or
// RecordStart of a sound-card device ("Device unavailable", ...); empty when
// the driver gave none.
std::string ErrorGetDriverText();
// Device 0 is the no-sound device: its channels advance in real time without
// output.  ERROR_ALREADY when the device is initialised already.
bool Init(int iDevice, uint32_t iFreq, uint32_t iFlags);
// Frees the calling thread's device with all its channels.
bool Free();
bool SetDevice(uint32_t iDevice);
uint32_t GetDevice();  // NO_DATA on failure
bool GetDeviceInfo(uint32_t iDevice, TDeviceInfo* oInfo);
// Our own: reads the sound cards on a worker while the caller goes on
// (PortAudio opens every PCM of ALSA's configuration, a good part of a
// start), with JACK's devices or without them (iJack).  The next start of
// an enumeration (GetDeviceInfo(0)) with CONFIG_JACK set as iJack says
// takes that list instead of reading again; any use of the list meanwhile
// waits for it.  FinishReadingDevicesAhead waits for the worker's end.
void ReadDevicesAhead(bool iJack);
void FinishReadingDevicesAhead();
bool GetInfo(TInfo* oInfo);
bool SetConfig(uint32_t iOption, uint32_t iValue);
uint32_t GetConfig(uint32_t iOption);  // NO_DATA on failure
bool SetConfigText(uint32_t iOption, const std::string& iValue);
std::string GetConfigText(uint32_t iOption);
// Our own: the procedure that takes what the library has to tell the
// program's log (a text, and whether it is a warning).  Called once per
// such event, never on a real-time thread; nullptr: none.
using TNoticeProc = void (*)(const std::string& iText, bool iWarning);
void SetNoticeProc(TNoticeProc iProc);
// No plug-ins exist here (FFmpeg decodes every format): loading one fails
// with ERROR_FILEOPEN for a missing file and ERROR_FILEFORM otherwise.
Handle PluginLoad(const std::string& iFile, uint32_t iFlags);
// The formats the library itself plays, in the form of a plug-in's
// information (patterns "*.ext1;*.ext2"): those of FFmpeg's audio demuxers
// in this build.  Valid for the process's life.
const TPluginInfo* LibraryGetFormats();
const TPluginInfo* PluginGetInfo(Handle iPlugin);
bool PluginFree(Handle iPlugin);

// ---------------------------------------------------------------------------
// Recording
//
// Record devices are the sound-card inputs, numbered from 0 in the driver's
// enumeration order (RecordGetDeviceInfo until it fails).  A recording
// delivers every captured buffer to its record procedure on the library's
// capture thread ("AudioCapture <n>"), never on the driver's callback; the
// procedure returns false to stop the recording.  The recording handle is a
// channel: ChannelGetLevel (the peaks of the last 20 ms captured),
// ChannelGetInfo, ChannelIsActive, ChannelPause and ChannelPlay (resume),
// ChannelSetDSP (DSPs see the data before the procedure), and ChannelStop,
// which stops and frees the recording.

// iLength is in bytes of the recording's format.
using TRecordProc = bool (*)(Handle iHandle, const void* iBuffer, uint32_t iLength, void* iUser);
constexpr uint32_t RECORD_PAUSE = 0x8000;  // start paused
// RecordStart flags: the period in ms in the high word (default 100, 5 to 1000).
constexpr uint32_t RecordPeriod(uint32_t iMs) { return iMs << 16; }

bool RecordGetDeviceInfo(uint32_t iDevice, TDeviceInfo* oInfo);
// iDevice -1: the default input.  ERROR_ALREADY when it is initialised already.
bool RecordInit(int iDevice);
// Frees the calling thread's record device with its recordings.
bool RecordFree();
bool RecordSetDevice(uint32_t iDevice);
uint32_t RecordGetDevice();  // NO_DATA on failure
// Starts recording on the calling thread's record device: iFreq and iChans
// as asked (0: the input's own), 16-bit samples, or SAMPLE_FLOAT or
// SAMPLE_8BITS; RECORD_PAUSE and RecordPeriod(ms) in iFlags.  Without a
// procedure the captured data only feeds the level and the DSPs.
Handle RecordStart(uint32_t iFreq, uint32_t iChans, uint32_t iFlags, TRecordProc iProc, void* iUser);

// ---------------------------------------------------------------------------
// Streams

// From a file (iMem false; iFile is a UTF-8 path) or from memory (iMem true;
// the memory must live as long as the stream).  iOffset and iLength select a
// part of the file (iLength 0: to its end).
Handle StreamCreateFile(bool iMem, const void* iFile, uint64_t iOffset, uint64_t iLength, uint32_t iFlags);
// A further stream of what iStream reads, which StreamCreateFile made from a
// path: the same part of the file, opened again.  A pre-scanned iStream
// hands on its exact length and seek index, so the new stream seeks
// anywhere at once without a scan of its own (unless the file's size has
// changed since).  ERROR_NOTFILE when iStream reads memory, the caller's
// procedures or an address.
Handle StreamCreateFileAlike(Handle iStream, uint32_t iFlags);
// From an http, https or ftp address.  iOffset is the byte offset to start
// at; the download procedure is accepted and not called.  A file whose
// server allows byte ranges can seek; a live stream has no length.  With
// CONFIG_NET_PLAYLIST set, a .pls or .m3u address leads to its first entry.
Handle StreamCreateURL(const std::string& iURL, uint32_t iOffset, uint32_t iFlags, TDownloadProc iProc,
                       void* iUser);
// Through the caller's file procedures (STREAMFILE_NOBUFFER or STREAMFILE_BUFFER).
Handle StreamCreateFileUser(uint32_t iSystem, uint32_t iFlags, const TFileProcs* iProcs, void* iUser);
// A procedure stream (iProc called for data), a push stream (StreamProcPush)
// or a dummy stream (StreamProcDummy).
Handle StreamCreate(uint32_t iFreq, uint32_t iChans, uint32_t iFlags, TStreamProc iProc, void* iUser);
// Queues data on a push stream; returns the bytes queued (NO_DATA on
// failure).  iLength 0 only reads the amount queued; STREAMPROC_END added to
// iLength ends the stream after the data.
uint32_t StreamPutData(Handle iHandle, const void* iBuffer, uint32_t iLength);
// Frees the stream with its syncs, DSPs and effects.
bool StreamFree(Handle iHandle);
// FILEPOS_DOWNLOAD of a network stream: the bytes its connection has
// delivered so far, whether or not they made audio.  NO_POSITION with
// ERROR_NOTAVAIL for other streams and modes.
constexpr uint32_t FILEPOS_DOWNLOAD = 1;
uint64_t StreamGetFilePosition(Handle iHandle, uint32_t iMode);

// ---------------------------------------------------------------------------
// Channels

bool ChannelGetInfo(Handle iHandle, TChannelInfo* oInfo);
// Length in bytes; NO_POSITION with ERROR_NOTAVAIL when it is not known.
// A decoded stream's length is exact to the sample (encoder delay and padding
// removed) and becomes exact at the end of files whose header misstated it.
uint64_t ChannelGetLength(Handle iHandle, uint32_t iMode);
uint64_t ChannelGetPosition(Handle iHandle, uint32_t iMode);
// Seeks to the exact frame.
bool ChannelSetPosition(Handle iHandle, uint64_t iPos, uint32_t iMode);
double ChannelBytes2Seconds(Handle iHandle, uint64_t iPos);  // negative on failure
uint64_t ChannelSeconds2Bytes(Handle iHandle, double iSeconds);
bool ChannelPlay(Handle iHandle, bool iRestart);
// Placed starts (our own): plays the channel from its position so that it
// begins at frame iFrame of its device's output (the device's frames since
// it started, counted as ChannelGetOutputFrame counts them), whenever the
// call is made before that frame; on a channel placed that has not begun
// yet, moves the placement.  ERROR_POSITION when the device's output is
// decided past iFrame already, ERROR_ALREADY when the channel plays (or its
// placement has begun), ERROR_DECODE for decoding channels.
bool ChannelPlayAt(Handle iHandle, uint64_t iFrame);
// The frame of its device's output at which byte position iPos of the
// playing channel goes out: from the newest block the device rendered, at
// the rates' ratio, or from its placement while nothing of it was rendered.
// NO_POSITION (ERROR_NOTAVAIL) while neither is known, and while the channel
// is stalled, unless a sound card holds frames of it rendered ahead and
// unheard (they go out as mapped).
uint64_t ChannelGetOutputFrame(Handle iHandle, uint64_t iPos);
// The frame a channel played with ChannelPlayAt is placed at, while its
// device has not begun it there (NO_POSITION, ERROR_NOTAVAIL, otherwise).
uint64_t ChannelGetPlacedFrame(Handle iHandle);
// Takes a placement (ChannelPlayAt) its device has not begun back, so that
// no frame of it goes out; the caller then stops the channel.  Fails with
// ERROR_ALREADY when the device has begun it (it plays on unchanged).
bool ChannelWithdrawPlacement(Handle iHandle);
// The first frame of the channel's device output at which a channel placed
// now (ChannelPlayAt) is sure to have its data ready: the decided frame, and
// on a device that renders ahead, its render lead past it.  NO_POSITION
// (ERROR_NOTAVAIL) when the channel has no playback device.
uint64_t ChannelGetPlaceableFrame(Handle iHandle);
bool ChannelPause(Handle iHandle);
bool ChannelStop(Handle iHandle);
// Makes the channel's buffered data ready for playback (waits, bounded, for
// a file's decoder after a seek).
bool ChannelUpdate(Handle iHandle, uint32_t iLength);
uint32_t ChannelIsActive(Handle iHandle);
// iAttrib 0: any attribute.
bool ChannelIsSliding(Handle iHandle, uint32_t iAttrib);
// The volume applies where the channel is heard (its device, or a mixer
// that mixes a decoding channel); ChannelGetData delivers data without it.
bool ChannelSetAttribute(Handle iHandle, uint32_t iAttrib, float iValue);
bool ChannelGetAttribute(Handle iHandle, uint32_t iAttrib, float* oValue);
// A linear slide from the current value to iValue over iTime ms of the
// channel's data, ending with the channel's slide syncs (data: the
// attribute).  Setting the attribute, or a new slide of it, cancels a running
// one without a slide sync.
bool ChannelSlideAttribute(Handle iHandle, uint32_t iAttrib, float iValue, uint32_t iTime);
// The slide of ChannelSlideAttribute, beginning when the channel's processing
// reaches position iPos (bytes) rather than at once, whatever blocks it is
// rendered in: a fade that begins on the frame where another channel is
// placed to start.  ERROR_POSITION, with nothing armed, when that position
// is decided already (ChannelGetPosition with POS_DECODE), except for a fade
// of the volume to 0 on a sound card that holds the position rendered ahead
// and unheard: what it plays of the channel then fades from that
// position's output frame (from the first one still to go out, when that
// is past) and is silent after, the volume is 0 at once (what the channel
// renders from then on is unheard), and the slide syncs fire when the fade
// ends at the listener.  One at a time; a
// set or slide of the attribute takes back one not begun, and a new
// position of the channel begins it at once.
bool ChannelSlideAttributeAt(Handle iHandle, uint32_t iAttrib, float iValue, uint32_t iTime, uint64_t iPos);
// Changes the flags in iMask to those in iFlags (speaker assignment,
// STREAM_AUTOFREE); returns the new flags (NO_DATA on failure).  The speaker
// bits are one field: a mask with any of them replaces the whole assignment
// by the speaker bits of iFlags.
uint32_t ChannelFlags(Handle iHandle, uint32_t iFlags, uint32_t iMask);
bool ChannelSetDevice(Handle iHandle, uint32_t iDevice);
uint32_t ChannelGetDevice(Handle iHandle);
// Pulls data from a decoding channel (iLength in bytes, with DATA_FLOAT
// optionally added); returns the bytes delivered, NO_DATA with ERROR_ENDED
// at the end.  File streams wait for their decoder; network, push and
// procedure streams deliver what is there.  A dummy stream runs its DSPs and
// effects over the data in iBuffer.
uint32_t ChannelGetData(Handle iHandle, void* iBuffer, uint32_t iLength);
// Left level in the low word, right in the high word, 0 to 32768: the peaks
// of the last 20 ms heard.  On a decoding channel it decodes the next 20 ms
// and returns their peaks (NO_DATA with ERROR_ENDED at the end).
uint32_t ChannelGetLevel(Handle iHandle);
// The tag block of the given type, valid as long as the channel; nullptr with
// ERROR_NOTAVAIL when the channel has none.
const char* ChannelGetTags(Handle iHandle, uint32_t iTags);
// iParam: the byte position of a position sync, else 0.
Handle ChannelSetSync(Handle iHandle, uint32_t iType, uint64_t iParam, TSyncProc iProc, void* iUser);
bool ChannelRemoveSync(Handle iHandle, Handle iSync);
// DSPs and effects form one chain per channel, higher priority first, equal
// priorities in the order they were set.
Handle ChannelSetDSP(Handle iHandle, TDSPProc iProc, void* iUser, int iPriority);
bool ChannelRemoveDSP(Handle iHandle, Handle iDSP);
Handle ChannelSetFX(Handle iHandle, uint32_t iType, int iPriority);
bool ChannelRemoveFX(Handle iHandle, Handle iFX);
bool FXSetParameters(Handle iFX, const void* iParams);
bool FXGetParameters(Handle iFX, void* oParams);

// ---- Mixers
//
// A mixer is a stream whose data is the sum of its sources: decoding
// channels (files, push and procedure streams, other decoding mixers), each
// converted to the mixer's rate, placed on its output channels (in order, a
// mono source on the first two, or through a matrix), shaped by its volume
// attribute and volume envelope, started after a delay and cut after a
// length.  A decoding mixer (STREAM_DECODE) is pulled with ChannelGetData;
// any other plays on its device like any stream.  Positions, delays,
// lengths and envelope positions of the mixer functions are bytes of the
// mixer's format (float with SAMPLE_FLOAT, else 16-bit); positions of a
// source are bytes of the source's own format.
//
// A mixer without sources, or with only paused or ended ones, stalls (no
// data); with MIXER_NONSTOP it delivers silence instead, with MIXER_END it
// ends.  Syncs set on a source fire in the source's own time: mixtime syncs
// when the mixer takes that frame, the others when it is heard.  Freeing a
// source takes it out of its mixer; freeing a mixer releases its sources.

// The channel type of a mixer (TChannelInfo::CType)
constexpr uint32_t CTYPE_STREAM_MIXER = 0x10800;
// MixerStreamCreate flags
constexpr uint32_t MIXER_END = 0x10000;      // end when every source has ended
constexpr uint32_t MIXER_NONSTOP = 0x20000;  // silence while no source plays
// Source flags (MixerStreamAddChannel(Ex), MixerChannelFlags)
constexpr uint32_t MIXER_CHAN_BUFFER = 0x2000;      // keep what is heard (always kept here)
constexpr uint32_t MIXER_CHAN_MATRIX = 0x10000;     // mixed through a matrix
constexpr uint32_t MIXER_CHAN_PAUSE = 0x20000;      // paused in the mixer
constexpr uint32_t MIXER_CHAN_AUTOFREE = 0x40000;   // freed when it ends in the mixer
constexpr uint32_t MIXER_CHAN_NORAMPIN = 0x800000;  // accepted: sources are never ramped here
// MixerStreamAddChannelEx only: iStart is the mixer position at which the
// source begins (a position already mixed: at once), not a delay from the
// position the mix has reached when the call is made.
constexpr uint32_t MIXER_CHAN_ATPOS = 0x1000000;
// With MIXER_CHAN_ATPOS: the source begins exactly at iStart or never.  A
// mix that first meets it past that frame (it was added as the mix began
// the block that holds the frame) withdraws it instead of beginning it late;
// MixerChannelConfirmPlacement tells the caller.
constexpr uint32_t MIXER_CHAN_EXACT = 0x2000000;
// With MIXER_CHAN_EXACT: added held.  No mix begins it until
// MixerChannelRelease lets it go; a mix that meets its frame while it is
// held withdraws it (as does a slide on its condition that meets its
// position, MixerChannelSlideAttributeAt), and the release then fails.
constexpr uint32_t MIXER_CHAN_HELD = 0x4000000;
// Envelope types
constexpr uint32_t MIXER_ENV_VOL = 2;

struct TMixerNode {
  uint64_t Pos = 0;  // bytes of the mixer's format, in the source's envelope time
  float Value = 0;   // linear gain
};

uint32_t MixerGetVersion();
// iChans 1 to 32; SAMPLE_FLOAT, STREAM_DECODE, MIXER_END, MIXER_NONSTOP.
Handle MixerStreamCreate(uint32_t iFreq, uint32_t iChans, uint32_t iFlags);
// Adds a decoding channel; a channel in another mixer moves.  iStart: bytes
// of mixer output before the source starts; iLength: bytes of mixer output
// after which it ends (0: until its own end).
bool MixerStreamAddChannel(Handle iMixer, Handle iChannel, uint32_t iFlags);
bool MixerStreamAddChannelEx(Handle iMixer, Handle iChannel, uint32_t iFlags, uint64_t iStart, uint64_t iLength);
// The mixer position up to which the mix is made or being made: a source
// that begins before it can no longer be placed there.
uint64_t MixerStreamGetMixPosition(Handle iMixer);
// A consumer that needs a mixer's output on time even while nothing plays
// in it (a stream that goes on sending silence) holds it; each hold is let
// go once.  A mixer that nobody holds and in which nothing plays is idle:
// the no-audio facility then stops advancing it until something is added.
bool MixerStreamHold(Handle iMixer, bool iOn);
bool MixerChannelRemove(Handle iChannel);
// Removes a source placed at a mixer position (MIXER_CHAN_ATPOS) unless the
// mix has begun it: then nothing changes and it fails with ERROR_ALREADY.
// A mix never mixes a frame of a withdrawn source, and a begun one is never
// withdrawn, however the two threads meet.
bool MixerChannelWithdraw(Handle iChannel);
// For a source placed with MIXER_CHAN_EXACT, once it is added and not
// paused: whether it begins on its frame.  A mix may have begun the block
// that holds the frame without seeing it; then it is withdrawn and removed,
// and this fails with ERROR_POSITION.  True when a mix will begin it on its
// frame or has.
bool MixerChannelConfirmPlacement(Handle iChannel);
// Lets a source added with MIXER_CHAN_HELD go: true when a mix will begin
// it on its frame (as any exact placement), or has; true at once for one
// not held.  A mix that met its frame while it was held, or a slide on its
// condition that met its position, has withdrawn it: then it never sounds,
// it is removed, the slide armed on its condition last is taken back
// (nothing of it happens), and this fails with ERROR_POSITION.
bool MixerChannelRelease(Handle iChannel);
// The slide of ChannelSlideAttributeAt on iChannel, on the condition of
// iStart, a source of the same mixer placed with MIXER_CHAN_ATPOS (held,
// as a rule): it begins at iPos if and only if iStart begins on its frame.
// The mix decides both at once, at whichever of the two it renders first
// (iStart's frame, or iChannel reaching iPos, which begins iStart or, held
// still, withdraws it), so that no block it renders has one without the
// other.  ERROR_POSITION, with nothing armed, when iPos is decided already
// or iStart is withdrawn; ERROR_ILLPARAM when iStart is not placed in
// iChannel's mixer.  A caller that cuts iChannel places iStart held, arms
// this, then lets iStart go (MixerChannelRelease): should the mix pass
// either point before that, neither happens.
bool MixerChannelSlideAttributeAt(Handle iChannel, uint32_t iAttrib, float iValue, uint32_t iTime, uint64_t iPos,
                                  Handle iStart);
// For a source placed with MIXER_CHAN_ATPOS and still paused: it begins only
// instead of iRival, a source placed on the same frame that must not sound
// with it (a cut that replaces a start placed before).  The mix that begins
// it withdraws iRival first, and a mix that finds iRival begun withdraws it
// instead: exactly one of the two sounds there, whatever the caller does
// with iRival meanwhile.  A mix that meets iRival first (it was added
// first) begins it while it is placed, so the caller that wants this one
// withdraws iRival next, and this one if that fails.
bool MixerChannelSetRival(Handle iChannel, Handle iRival);
// The mixer position at which the source's position iPos (bytes of the
// source) is mixed: from the last piece mixed at its rate then, or from
// where it was placed (MIXER_CHAN_ATPOS) while nothing of it was mixed yet.
// NO_POSITION (ERROR_NOTAVAIL) while neither is known.
uint64_t MixerChannelGetMixPosition(Handle iChannel, uint64_t iPos);
// The mixer position at which the source was placed with MIXER_CHAN_ATPOS
// (NO_POSITION, ERROR_NOTAVAIL, when it was added without).
uint64_t MixerChannelGetStart(Handle iChannel);
// Changes the source flags in iMask (MIXER_CHAN_PAUSE, MIXER_CHAN_AUTOFREE,
// ...); returns the new flags (NO_DATA on failure).
uint32_t MixerChannelFlags(Handle iChannel, uint32_t iFlags, uint32_t iMask);
// The mixer a channel is a source of (0 with ERROR_HANDLE when none).
Handle MixerChannelGetMixer(Handle iChannel);
// Mixer channels x source channels; entry (out o, source channel i) at
// o * sourceChannels + i.
bool MixerChannelSetMatrix(Handle iChannel, const float* iMatrix);
bool MixerChannelGetMatrix(Handle iChannel, float* oMatrix);
// The source position being heard now (behind the data the mixer took).
uint64_t MixerChannelGetPosition(Handle iChannel, uint32_t iMode);
bool MixerChannelSetPosition(Handle iChannel, uint64_t iPos, uint32_t iMode);
// The source's level as heard (after its volume and envelope), as
// ChannelGetLevel.
uint32_t MixerChannelGetLevel(Handle iChannel);
// Syncs in the source's own time (ChannelSetSync on the source).
Handle MixerChannelSetSync(Handle iChannel, uint32_t iType, uint64_t iParam, TSyncProc iProc, void* iUser);
bool MixerChannelRemoveSync(Handle iChannel, Handle iSync);
// A volume envelope: linear ramps between the nodes, the first value before
// the first node, the last after the last; no nodes remove it.  Its time
// runs while the source is mixed.
bool MixerChannelSetEnvelope(Handle iChannel, uint32_t iType, const TMixerNode* iNodes, uint32_t iCount);
bool MixerChannelSetEnvelopePos(Handle iChannel, uint32_t iType, uint64_t iPos);
// The envelope position (bytes of the mixer's format) and its value now.
uint64_t MixerChannelGetEnvelopePos(Handle iChannel, uint32_t iType, float* oValue);

// ---- Tempo streams
//
// A tempo stream plays a decoding channel (its source) at another tempo
// and pitch (SoundTouch): ATTRIB_TEMPO in percent (-95 to +5000, 0 =
// unchanged), ATTRIB_TEMPO_PITCH in semitones (-60 to +60), both settable
// and slidable.  Its positions, length and sync positions are the source's
// (bytes of the source's data; a seek empties the tempo buffers), so an item
// keeps its cue points whatever its tempo.  The stream is decoding when
// iFlags has STREAM_DECODE, else it plays on the device.  With
// FX_FREESOURCE the source is freed with the tempo stream; the source must
// not be used by itself while the tempo stream exists.

constexpr uint32_t FX_FREESOURCE = 0x10000;
constexpr uint32_t CTYPE_STREAM_TEMPO = 0x1F200;

uint32_t FXGetVersion();
// iChannel: a decoding channel of 1 to 16 channels (ERROR_DECODE when it is
// not decoding).  iFlags: STREAM_DECODE, STREAM_AUTOFREE, speaker flags,
// FX_FREESOURCE.
Handle TempoCreate(Handle iChannel, uint32_t iFlags);
// The source of a tempo stream (0 with ERROR_HANDLE for any other handle).
Handle TempoGetSource(Handle iChannel);

// ---- Encoding
//
// An encoder taps a channel's data as it passes (after the channel's DSPs
// and effects, before its volume; on a decoding channel, the data pulled
// with ChannelGetData) and writes it to a PCM WAV file (ENCODE_PCM) or to
// an external encoder program's standard input.  The processing side only
// copies into a ring; a writer thread does the conversion and the I/O.  A
// real-time consumer never waits: when the ring is full the data is dropped
// and counted (ENCODE_COUNT_DROPPED); an offline consumer (ChannelGetData)
// waits for room instead.  Freeing the channel stops its encoders (the file
// is complete when StreamFree returns).
//
// The encoder program is started without a shell: its command line is split
// into words at blanks, double quotes group (inside them \" is a quote and
// \\ a backslash), and the first word is looked up in PATH.  Its standard
// output and error go to /dev/null.  A program that cannot be started fails
// the start with ERROR_FILEOPEN.  A WAV file larger than 4 GB becomes RF64
// (with a ds64 chunk) when the encoder stops.

constexpr uint32_t ENCODE_NOHEAD = 1;       // raw PCM to the program, no WAV header
constexpr uint32_t ENCODE_FP_8BIT = 2;      // float data converted to 8-bit
constexpr uint32_t ENCODE_FP_16BIT = 4;     // ... to 16-bit
constexpr uint32_t ENCODE_FP_24BIT = 6;     // ... to 24-bit
constexpr uint32_t ENCODE_FP_32BIT = 8;     // ... to 32-bit integers
constexpr uint32_t ENCODE_FP_MASK = 0xE;
constexpr uint32_t ENCODE_PCM = 64;         // iCommand is a WAV file written directly
constexpr uint32_t ENCODE_AUTOFREE = 0x40000;  // the handle goes with the channel
// EncodeGetCount
constexpr uint32_t ENCODE_COUNT_IN = 0;       // bytes taken from the channel (encoder format)
constexpr uint32_t ENCODE_COUNT_OUT = 1;      // bytes written to the file or the program
constexpr uint32_t ENCODE_COUNT_QUEUE = 2;    // bytes waiting in the ring
constexpr uint32_t ENCODE_COUNT_DROPPED = 3;  // bytes lost because the ring was full

uint32_t EncodeGetVersion();
// Without ENCODE_FP_... the samples keep the channel's format (float for
// decoded streams).  iLimit: stop after that many bytes of the encoder's
// format (0: no limit); the encoder then finishes its file.
Handle EncodeStart(Handle iChannel, const std::string& iCommand, uint32_t iFlags, uint32_t iLimit = 0);
// The same with the program's argument vector (iArgs[0] the program).
Handle EncodeStartArgs(Handle iChannel, const std::vector<std::string>& iArgs, uint32_t iFlags, uint32_t iLimit = 0);
// Writes what the ring holds, finishes the file (or closes the program's
// input and waits for it to exit) and frees the handle.
bool EncodeStop(Handle iEncoder);
// ACTIVE_PLAYING while it takes data; ACTIVE_STOPPED after its limit, its
// channel's end of life or its program's exit (and for a freed handle).
uint32_t EncodeIsActive(Handle iEncoder);
uint64_t EncodeGetCount(Handle iEncoder, uint32_t iCount);  // NO_POSITION on failure
Handle EncodeGetChannel(Handle iEncoder);

}  // namespace tessaron::alib
