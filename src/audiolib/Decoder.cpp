#include "audiolib/Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "audiolib/FFmpegLibrary.h"
#include "audiolib/HttpProbe.h"
#include "audiolib/Library.h"
#include "audiolib/StreamText.h"
#include "interfaces/Clock.h"

namespace tessaron::alib::detail {

struct TScanResult {
  std::vector<AVIndexEntry> Entries;  // the audio stream's, in time order
  int64_t InputSize = -1;
  int64_t Length = -1;
  bool LengthExact = false;
  int64_t ClampEnd = -1;
};

namespace {

constexpr int kIOBufferSize = 64 * 1024;
// A stream read through from end to end (a tool's inline stream, a
// pre-scan) reads in larger blocks: each read is a hand-over to the file's
// reading thread.
constexpr int kIOThroughBufferSize = 256 * 1024;
// The largest single allocation FFmpeg may make.  Its demuxers size some
// buffers from a file's own chunk lengths before reading them, so a damaged
// 1 KB WAV file could make it take gigabytes at once; nothing an audio file
// legitimately needs (packets, probe data, a cover picture) comes near this.
constexpr size_t kFFmpegMaxAllocation = 128u * 1024 * 1024;
// The seek index of a pre-scanned stream keeps an entry per packet up to
// this size (a day of MP3 at 44.1 kHz): the demuxer thins a fuller index by
// halves, and every packet read again afterwards is then inserted in the
// middle of it, moving the rest of the index each time.
constexpr int kPrescanIndexBytes = 96 * 1024 * 1024;
// The data of a WAV file's 16-bit PCM stream that is probed for other formats.
constexpr int64_t kPCMProbeBytes = 16 * 1024;

// Interleaved float samples from a decoder's output format without the
// resampler: the same conversions it makes (integers scaled by a power of
// two, so every value is exact).  False for a format it has to handle.
bool ConvertSamples(int iFormat, const uint8_t* const* iPlanes, int iFrames, int iChans, float* oOut) {
  const size_t count = size_t(iFrames) * size_t(iChans);
  switch (iFormat) {
    case AV_SAMPLE_FMT_FLT:
      std::memcpy(oOut, iPlanes[0], count * sizeof(float));
      return true;
    case AV_SAMPLE_FMT_S16: {
      const auto* in = reinterpret_cast<const int16_t*>(iPlanes[0]);
      for (size_t i = 0; i < count; ++i) oOut[i] = float(in[i]) * (1.0f / float(1 << 15));
      return true;
    }
    case AV_SAMPLE_FMT_S32: {
      const auto* in = reinterpret_cast<const int32_t*>(iPlanes[0]);
      for (size_t i = 0; i < count; ++i) oOut[i] = float(in[i]) * (1.0f / float(1u << 31));
      return true;
    }
    case AV_SAMPLE_FMT_FLTP:
      for (int c = 0; c < iChans; ++c) {
        const auto* in = reinterpret_cast<const float*>(iPlanes[c]);
        for (int i = 0; i < iFrames; ++i) oOut[size_t(i) * size_t(iChans) + size_t(c)] = in[i];
      }
      return true;
    case AV_SAMPLE_FMT_S16P:
      for (int c = 0; c < iChans; ++c) {
        const auto* in = reinterpret_cast<const int16_t*>(iPlanes[c]);
        for (int i = 0; i < iFrames; ++i)
          oOut[size_t(i) * size_t(iChans) + size_t(c)] = float(in[i]) * (1.0f / float(1 << 15));
      }
      return true;
    case AV_SAMPLE_FMT_S32P:
      for (int c = 0; c < iChans; ++c) {
        const auto* in = reinterpret_cast<const int32_t*>(iPlanes[c]);
        for (int i = 0; i < iFrames; ++i)
          oOut[size_t(i) * size_t(iChans) + size_t(c)] = float(in[i]) * (1.0f / float(1u << 31));
      }
      return true;
    default:
      return false;
  }
}

// The sample format of the raw little-endian PCM a container holds, which
// is read without the decoder; AV_SAMPLE_FMT_NONE for anything else.
AVSampleFormat RawPCMFormat(AVCodecID iCodec) {
  switch (iCodec) {
    case AV_CODEC_ID_PCM_S16LE:
      return AV_SAMPLE_FMT_S16;
    case AV_CODEC_ID_PCM_S32LE:
      return AV_SAMPLE_FMT_S32;
    case AV_CODEC_ID_PCM_F32LE:
      return AV_SAMPLE_FMT_FLT;
    default:
      return AV_SAMPLE_FMT_NONE;
  }
}

std::once_flag gInitOnce;
void InitFFmpeg() {
  std::call_once(gInitOnce, [] {
    ff::av_log_set_level(AV_LOG_QUIET);
    ff::av_max_alloc(kFFmpegMaxAllocation);
    ff::avformat_network_init();
  });
}

bool StartsWithNoCase(const std::string& iText, const char* iPrefix) {
  size_t n = std::strlen(iPrefix);
  if (iText.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(iText[i])) != iPrefix[i]) return false;
  return true;
}

// The encoder delay and padding that LAME (and FFmpeg's MP3 encoder) store
// in the Info/Xing frame of an MP3 file.
bool ReadLameTag(TInputIO& iInput, int& oEndPad) {
  // Skip ID3v2 tags, reading no more than the headers (the demuxer has read
  // this far already, so nothing here waits for data still arriving).
  uint64_t at = 0;
  for (int tags = 0; tags < 8; ++tags) {
    uint8_t header[10];
    if (iInput.ReadAt(at, header, 10) != 10) return false;
    if (std::memcmp(header, "ID3", 3) != 0) break;
    uint64_t size = (uint64_t(header[6] & 0x7F) << 21) | (uint64_t(header[7] & 0x7F) << 14) |
                    (uint64_t(header[8] & 0x7F) << 7) | uint64_t(header[9] & 0x7F);
    at += 10 + size + ((header[5] & 0x10) ? 10 : 0);
  }
  std::vector<uint8_t> buf(4096);
  int n = iInput.ReadAt(at, buf.data(), int(buf.size()));
  if (n < 64) return false;
  size_t pos = 0;
  // The first frame header.
  for (; pos + 4 <= size_t(n); ++pos)
    if (buf[pos] == 0xFF && (buf[pos + 1] & 0xE0) == 0xE0) break;
  if (pos + 4 > size_t(n)) return false;
  const uint8_t b1 = buf[pos + 1], b3 = buf[pos + 3];
  const int version = (b1 >> 3) & 3;  // 3: MPEG-1
  const int layer = (b1 >> 1) & 3;    // 1: layer III
  if (layer != 1) return false;
  const bool mono = (b3 >> 6) == 3;
  size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  size_t xing = pos + 4 + side;
  if (xing + 8 > size_t(n)) return false;
  if (std::memcmp(&buf[xing], "Xing", 4) != 0 && std::memcmp(&buf[xing], "Info", 4) != 0) return false;
  uint32_t flags = AV_RB32(&buf[xing + 4]);
  size_t p = xing + 8;
  if (flags & 1) p += 4;
  if (flags & 2) p += 4;
  if (flags & 4) p += 100;
  if (flags & 8) p += 4;
  if (p + 24 > size_t(n)) return false;
  if (std::memcmp(&buf[p], "LAME", 4) != 0 && std::memcmp(&buf[p], "Lavf", 4) != 0 &&
      std::memcmp(&buf[p], "Lavc", 4) != 0)
    return false;
  uint32_t v = AV_RB24(&buf[p + 21]);
  oEndPad = int(v & 0xFFF);
  return true;
}

bool EndsWithNoCase(const std::string& iText, const char* iSuffix) {
  size_t n = std::strlen(iSuffix);
  if (iText.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(iText[iText.size() - n + i])) != iSuffix[i]) return false;
  return true;
}

int MapOpenError(int iAVError, bool iNetwork) {
  if (iAVError == AVERROR(ENOMEM)) return ERROR_MEM;
  if (iNetwork) {
    if (iAVError == AVERROR(ETIMEDOUT) || iAVError == AVERROR_EXIT) return ERROR_TIMEOUT;
    if (iAVError == AVERROR_HTTP_NOT_FOUND || iAVError == AVERROR_HTTP_FORBIDDEN ||
        iAVError == AVERROR_HTTP_UNAUTHORIZED || iAVError == AVERROR_HTTP_BAD_REQUEST ||
        iAVError == AVERROR_HTTP_OTHER_4XX || iAVError == AVERROR_HTTP_SERVER_ERROR)
      return ERROR_FILEOPEN;
    // A server that answered but refused the file (FTP reports it this way).
    if (iAVError == AVERROR(EIO) || iAVError == AVERROR(ENOENT) || iAVError == AVERROR(EACCES))
      return ERROR_FILEOPEN;
    if (iAVError == AVERROR_INVALIDDATA || iAVError == AVERROR_STREAM_NOT_FOUND ||
        iAVError == AVERROR_DEMUXER_NOT_FOUND)
      return ERROR_FILEFORM;
    return ERROR_NONET;
  }
  return ERROR_FILEFORM;
}

}  // namespace

namespace {

bool IsStreamTextBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first sample of a FLAC frame as its header tells it: a frame number
// (times the stream's fixed block size) or, in a stream of varying block
// sizes, the sample number itself, coded as UTF-8 codes characters.  -1 when
// the packet does not start with a frame header.
int64_t FlacFrameFirstSample(const uint8_t* iData, int iSize, int iFixedBlockSize) {
  if (!iData || iSize < 5 || iData[0] != 0xFF || (iData[1] & 0xFE) != 0xF8) return -1;
  const bool variable = (iData[1] & 1) != 0;
  const uint8_t lead = iData[4];
  int extra = 0;
  uint64_t value = 0;
  if (lead < 0x80) {
    value = lead;
  } else if (lead == 0xFE) {
    extra = 6;
  } else {
    int ones = 0;
    while (ones < 7 && (lead & (0x80 >> ones))) ++ones;
    if (ones < 2 || ones > 6) return -1;
    extra = ones - 1;
    value = lead & (0x7F >> ones);
  }
  if (iSize < 5 + extra) return -1;
  for (int i = 1; i <= extra; ++i) {
    const uint8_t b = iData[4 + i];
    if ((b & 0xC0) != 0x80) return -1;
    value = (value << 6) | (b & 0x3F);
  }
  if (variable) return int64_t(value);
  if (iFixedBlockSize <= 0) return -1;
  return int64_t(value) * iFixedBlockSize;
}

// The stream's fixed block size from its STREAMINFO (the codec's extra data,
// with or without the file's "fLaC" and block header before it); 0 when it
// is not known or the block sizes vary.
int FlacFixedBlockSize(const uint8_t* iExtra, int iSize) {
  if (iExtra && iSize >= 8 && std::memcmp(iExtra, "fLaC", 4) == 0) {
    iExtra += 8;
    iSize -= 8;
  }
  if (!iExtra || iSize < 34) return 0;
  const int minimum = (iExtra[0] << 8) | iExtra[1], maximum = (iExtra[2] << 8) | iExtra[3];
  return minimum == maximum ? minimum : 0;
}

void TrimStreamTextBlanks(std::string& ioText) {
  while (!ioText.empty() && IsStreamTextBlank(ioText.back())) ioText.pop_back();
  size_t first = 0;
  while (first < ioText.size() && IsStreamTextBlank(ioText[first])) ++first;
  ioText.erase(0, first);
}

}  // namespace

std::string FirstPlaylistEntry(const std::string& iText) {
  size_t start = 0;
  while (start < iText.size()) {
    size_t end = iText.find_first_of("\r\n", start);
    if (end == std::string::npos) end = iText.size();
    std::string line = iText.substr(start, end - start);
    start = end + 1;
    TrimStreamTextBlanks(line);
    // .pls: "File1=http://..."; .m3u: the address on its own line.
    if (StartsWithNoCase(line, "file")) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) {
        line.erase(0, eq + 1);
        TrimStreamTextBlanks(line);
      }
    }
    if (StartsWithNoCase(line, "http://") || StartsWithNoCase(line, "https://") || StartsWithNoCase(line, "ftp://"))
      return line;
  }
  return {};
}

std::vector<std::string> SplitIcyHeaders(const std::string& iText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < iText.size()) {
    size_t end = iText.find_first_of("\r\n", start);
    if (end == std::string::npos) end = iText.size();
    if (end > start) lines.push_back(iText.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool ParseStreamTitle(const std::string& iMeta, std::string& oTitle) {
  static const std::string kOpen = "StreamTitle='";
  const size_t at = iMeta.find(kOpen);
  if (at == std::string::npos) return false;
  const size_t from = at + kOpen.size();
  const size_t to = iMeta.find("';", from);
  if (to == std::string::npos) return false;
  oTitle = iMeta.substr(from, to - from);
  return true;
}

struct TDecoder::TImpl {
  std::unique_ptr<TInputIO> Input;
  std::string URL;
  std::atomic<bool> AbortFlag{false};
  std::atomic<uint64_t> DeadlineTick{0};  // network operations give up after it (0: none)
  // Network streams: the bytes the connection has delivered so far (the
  // body of the answer), noted whenever FFmpeg looks at the interrupt
  // callback, so also while it reads on without finding audio.  Shared with
  // the channel, which outlives the decoder's use of it.
  std::shared_ptr<std::atomic<uint64_t>> NetworkBytes = std::make_shared<std::atomic<uint64_t>>(0);

  AVIOContext* IO = nullptr;
  uint64_t IOPosition = 0;  // where the AVIO layer believes the input to be
  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  SwrContext* Resampler = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  int StreamIndex = -1;
  AVStream* Stream = nullptr;

  uint32_t Rate = 0;
  uint32_t Chans = 0;
  uint32_t CType = CTYPE_STREAM_OTHER;
  uint32_t OrigRes = 0;
  int64_t Length = -1;
  bool LengthExact = false;
  int64_t ClampEnd = -1;  // frames at and after this index are dropped (container-signalled end)
  bool Seekable = false;
  bool Network = false;
  int64_t Preroll = 0;

  int64_t FirstPts = AV_NOPTS_VALUE;        // pts of the first real frame (index 0)
  int64_t FirstPacketPts = AV_NOPTS_VALUE;  // pts of the stream's first packet
  bool NeedPts = true;                      // the next frame's pts fixes its index
  int64_t NextIndex = 0;                    // index of the frame after the last decoded one
  int64_t DiscardUntil = 0;                 // frames before this index are dropped
  uint64_t Position = 0;                    // next frame Read delivers
  std::shared_ptr<const TScanResult> Scan;  // the pre-scan, made or taken over
  bool InputEnd = false;                    // demuxer exhausted, decoder flushed
  bool IndexComplete = false;               // the seek index reaches the end of the stream
  // FLAC in Ogg: frames are placed by the positions their headers carry,
  // since after a seek the demuxer stamps the packets of a page with the
  // time of another packet of it, or not at all.
  bool FlacTimesItsFrames = false;
  int FlacBlockSize = 0;
  int64_t FlacFirstSample = -1;  // the header's position of frame 0
  bool End = false;                         // no more frames
  int Errors = 0;

  // Converted frames waiting to be read.
  std::vector<float> Pending;
  size_t PendingFrames = 0;
  size_t PendingOffset = 0;
  // Raw PCM packets converted without the decoder (AV_SAMPLE_FMT_NONE: the
  // decoder decodes).
  AVSampleFormat RawFormat = AV_SAMPLE_FMT_NONE;
  int RawFrameBytes = 0;
  // The resampler's input format.
  int InFormat = -1;
  int InRate = 0;
  AVChannelLayout InLayout{};
  AVChannelLayout OutLayout{};

  // ICY meta data.
  int PacketsSinceMeta = 0;
  std::string LastMeta;
  std::string NewMeta;
  bool MetaChanged = false;

  ~TImpl() {
    if (Resampler) ff::swr_free(&Resampler);
    if (Codec) ff::avcodec_free_context(&Codec);
    if (Format) ff::avformat_close_input(&Format);
    if (IO) {
      ff::av_freep(&IO->buffer);
      ff::avio_context_free(&IO);
    }
    if (Packet) ff::av_packet_free(&Packet);
    if (Frame) ff::av_frame_free(&Frame);
    ff::av_channel_layout_uninit(&InLayout);
    ff::av_channel_layout_uninit(&OutLayout);
  }

  static int ReadPacket(void* iOpaque, uint8_t* oBuffer, int iSize) {
    auto* self = static_cast<TImpl*>(iOpaque);
    if (self->Input->Tell() != self->IOPosition && !self->Input->Seek(self->IOPosition)) return AVERROR(EIO);
    int r = self->Input->Read(oBuffer, iSize);
    if (r < 0) return AVERROR(EIO);
    if (r == 0) return AVERROR_EOF;
    self->IOPosition += uint64_t(r);
    return r;
  }
  static int64_t SeekIO(void* iOpaque, int64_t iOffset, int iWhence) {
    auto* self = static_cast<TImpl*>(iOpaque);
    int64_t size = self->Input->Size();
    if (iWhence & AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
    int64_t target;
    switch (iWhence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        target = iOffset;
        break;
      case SEEK_CUR:
        target = int64_t(self->IOPosition) + iOffset;
        break;
      case SEEK_END:
        if (size < 0) return AVERROR(ENOSYS);
        target = size + iOffset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    if (!self->Input->Seek(uint64_t(target))) return AVERROR(EIO);
    self->IOPosition = uint64_t(target);
    return target;
  }
  static int Interrupt(void* iOpaque) {
    auto* self = static_cast<TImpl*>(iOpaque);
    // Called on the thread that reads, which alone touches the context.
    if (self->Network && self->Format && self->Format->pb)
      self->NetworkBytes->store(uint64_t(std::max<int64_t>(self->Format->pb->bytes_read, 0)),
                                std::memory_order_relaxed);
    if (self->AbortFlag.load(std::memory_order_relaxed)) return 1;
    uint64_t deadline = self->DeadlineTick.load(std::memory_order_relaxed);
    return deadline != 0 && GetTickCount64() > deadline ? 1 : 0;
  }

  void ArmDeadline(uint32_t iMs) { DeadlineTick.store(iMs ? GetTickCount64() + iMs : 0); }

  int64_t ToFrames(int64_t iTs) const { return ff::av_rescale_q(iTs, Stream->time_base, AVRational{1, int(Rate)}); }
  int64_t ToTs(int64_t iFrames) const { return ff::av_rescale_q(iFrames, AVRational{1, int(Rate)}, Stream->time_base); }

  bool SetupResampler(const AVFrame* iFrame) {
    if (Resampler && iFrame->format == InFormat && iFrame->sample_rate == InRate &&
        ff::av_channel_layout_compare(&iFrame->ch_layout, &InLayout) == 0)
      return true;
    if (Resampler) ff::swr_free(&Resampler);
    ff::av_channel_layout_uninit(&InLayout);
    if (ff::av_channel_layout_copy(&InLayout, &iFrame->ch_layout) < 0) return false;
    InFormat = iFrame->format;
    InRate = iFrame->sample_rate;
    if (ff::swr_alloc_set_opts2(&Resampler, &OutLayout, AV_SAMPLE_FMT_FLT, int(Rate), &InLayout,
                            AVSampleFormat(InFormat), InRate, 0, nullptr) < 0)
      return false;
    if (ff::swr_init(Resampler) < 0) {
      ff::swr_free(&Resampler);
      return false;
    }
    return true;
  }

  // A frame at the output rate with the output's channels in their order
  // (or in the file's own order) is converted without the resampler; once
  // the resampler was needed it stays, since it may hold samples.
  bool NeedsResampler(const AVFrame* iFrame) const {
    if (Resampler || iFrame->sample_rate != int(Rate) || iFrame->ch_layout.nb_channels != int(Chans)) return true;
    if (iFrame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && ff::av_channel_layout_compare(&iFrame->ch_layout, &OutLayout) != 0)
      return true;
    switch (iFrame->format) {
      case AV_SAMPLE_FMT_FLT:
      case AV_SAMPLE_FMT_FLTP:
      case AV_SAMPLE_FMT_S16:
      case AV_SAMPLE_FMT_S16P:
      case AV_SAMPLE_FMT_S32:
      case AV_SAMPLE_FMT_S32P:
        return false;
      default:
        return true;
    }
  }

  // Converts the decoded frame into Pending, dropping what lies before
  // DiscardUntil or after ClampEnd.  False on a conversion failure.
  bool TakeFrame() {
    const int nb = Frame->nb_samples;
    const int64_t pts = Frame->best_effort_timestamp != AV_NOPTS_VALUE ? Frame->best_effort_timestamp : Frame->pts;
    if (!NeedsResampler(Frame))
      return TakeSamples(nb, pts, [&](float* oOut, int) {
        return ConvertSamples(Frame->format, Frame->extended_data, nb, int(Chans), oOut) ? nb : -1;
      });
    if (!SetupResampler(Frame)) return false;
    const int capacity = ff::swr_get_out_samples(Resampler, nb);
    return TakeSamples(capacity, pts, [&](float* oOut, int iCapacity) {
      auto* out = reinterpret_cast<uint8_t*>(oOut);
      return ff::swr_convert(Resampler, &out, iCapacity, const_cast<const uint8_t**>(Frame->extended_data), nb);
    });
  }

  // A packet of raw PCM converted straight from the container's bytes.
  bool TakeRawPacket() {
    const int nb = Packet->size / RawFrameBytes;
    const uint8_t* planes[1] = {Packet->data};
    return TakeSamples(nb, Packet->pts, [&](float* oOut, int) {
      return ConvertSamples(RawFormat, planes, nb, int(Chans), oOut) ? nb : -1;
    });
  }

  // Places up to iCapacity frames that iConvert writes (returning how many,
  // negative on failure) at their index: into the reader's destination when
  // all of them are kept and fit, else into Pending, keeping only what lies
  // at or after DiscardUntil and before ClampEnd.
  template <class TConvert>
  bool TakeSamples(int iCapacity, int64_t iPts, TConvert&& iConvert) {
    int64_t index = NextIndex;
    if (NeedPts) {
      if (iPts != AV_NOPTS_VALUE && FirstPts != AV_NOPTS_VALUE) index = ToFrames(iPts - FirstPts);
      NeedPts = false;
    }
    if (iCapacity < 0) return false;
    const bool direct = Direct && iCapacity <= DirectRoom && DiscardUntil <= index &&
                        (ClampEnd < 0 || ClampEnd >= index + iCapacity);
    if (!direct && Pending.size() < size_t(iCapacity) * Chans) Pending.resize(size_t(iCapacity) * Chans);
    const int produced = iConvert(direct ? Direct : Pending.data(), iCapacity);
    if (produced < 0) return false;
    NextIndex = index + produced;
    LastFrameStart = index;
    if (direct) {
      DirectWritten = produced;
      PendingOffset = PendingFrames = 0;
      return true;
    }
    int64_t keepFrom = std::clamp<int64_t>(DiscardUntil - index, 0, produced);
    int64_t keepTo = produced;
    if (ClampEnd >= 0) keepTo = std::clamp<int64_t>(ClampEnd - index, 0, produced);
    PendingOffset = size_t(keepFrom);
    PendingFrames = size_t(std::max(keepFrom, keepTo));
    return true;
  }

  // Decodes the next frame into Pending.  False at the end.
  bool DecodeNext() {
    for (;;) {
      int r = RawFormat != AV_SAMPLE_FMT_NONE ? AVERROR(EAGAIN) : ff::avcodec_receive_frame(Codec, Frame);
      if (r == 0) {
        Errors = 0;
        bool ok = TakeFrame();
        ff::av_frame_unref(Frame);
        if (ok) return true;
        if (++Errors > 100) return false;
        continue;
      }
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) {
        if (++Errors > 100) return false;
        continue;
      }
      if (InputEnd) return false;
      if (Network) ArmDeadline(TLibrary::Get().Config(CONFIG_NET_READTIMEOUT));
      r = ff::av_read_frame(Format, Packet);
      if (Network) ArmDeadline(0);
      if (r < 0) {
        if (r == AVERROR(EAGAIN)) continue;
        InputEnd = true;
        if (r == AVERROR_EOF) IndexComplete = true;
        if (RawFormat != AV_SAMPLE_FMT_NONE) return false;
        ff::avcodec_send_packet(Codec, nullptr);
        continue;
      }
      if (Packet->stream_index != StreamIndex) {
        ff::av_packet_unref(Packet);
        continue;
      }
      if (FirstPacketPts == AV_NOPTS_VALUE) FirstPacketPts = Packet->pts;
      if (NeedPts && FlacTimesItsFrames) StampFlacPacket();
      if (Network && ++PacketsSinceMeta >= 16) {
        PacketsSinceMeta = 0;
        PollMeta();
      }
      if (RawFormat != AV_SAMPLE_FMT_NONE) {
        const bool ok = TakeRawPacket();
        ff::av_packet_unref(Packet);
        if (ok) return true;
        if (++Errors > 100) return false;
        continue;
      }
      r = ff::avcodec_send_packet(Codec, Packet);
      ff::av_packet_unref(Packet);
      if (r < 0 && r != AVERROR(EAGAIN) && ++Errors > 100) return false;
    }
  }

  // Gives the packet the time stamp of its frame's position.
  void StampFlacPacket() {
    const int64_t sample = FlacFrameFirstSample(Packet->data, Packet->size, FlacBlockSize);
    if (sample < 0 || FlacFirstSample < 0 || sample < FlacFirstSample) return;
    Packet->pts = FirstPts + ToTs(sample - FlacFirstSample);
    Packet->dts = AV_NOPTS_VALUE;
  }

  void PollMeta() {
    if (!Format || !Format->pb) return;
    uint8_t* value = nullptr;
    if (ff::av_opt_get(Format->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value) return;
    std::string meta(reinterpret_cast<char*>(value));
    ff::av_free(value);
    if (!meta.empty() && meta != LastMeta) {
      LastMeta = meta;
      NewMeta = meta;
      MetaChanged = true;
    }
  }

  void ResetDecoding() {
    ff::avcodec_flush_buffers(Codec);
    PendingFrames = PendingOffset = 0;
    InputEnd = End = false;
    NeedPts = true;
    Errors = 0;
  }

  // The time stamp to seek to for iTs, so that the demuxer's time stamps
  // after the seek are those of what it reads.  The seek index holds every
  // packet read (all of them after a pre-scan), and a container of pages
  // (Ogg) gives all packets of a page the page's position: a seek through a
  // later packet's entry reads from the page's start while taking that
  // packet's time stamp for it.  The demuxer sets the time stamps right from
  // the page's granule position, except on the last page, whose granule
  // position is cut to the end of the audio: there the page's start would be
  // delivered as the audio further on, and the end would not be trimmed.
  // So a seek into a page goes to its first packet, and one into the last
  // page (or what may be the last) to the page before it, whose end tells
  // the demuxer the time stamps and the length of the rest.  Containers with
  // a position per packet, and points beyond the index, are left as asked;
  // so is FLAC in Ogg, whose frames are placed by their own headers.
  int64_t PageStartTs(int64_t iTs) const {
    if (CType != CTYPE_STREAM_VORBIS && CType != CTYPE_STREAM_OPUS) return iTs;
    const int count = ff::avformat_index_get_entries_count(Stream);
    auto pos = [&](int iIndex) { return ff::avformat_index_get_entry(Stream, iIndex)->pos; };
    auto ts = [&](int iIndex) { return ff::avformat_index_get_entry(Stream, iIndex)->timestamp; };
    // The last entry at or before iTs (the index is in time order).
    int low = 0, high = count;
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (ts(middle) <= iTs)
        low = middle + 1;
      else
        high = middle;
    }
    int at = low - 1;
    if (at < 0) return iTs;
    const bool paged = (at + 1 < count && pos(at + 1) == pos(at)) || (at > 0 && pos(at - 1) == pos(at));
    const bool inIndex = at + 1 < count || IndexComplete;
    if (!paged || !inIndex) return iTs;
    while (at > 0 && pos(at - 1) == pos(at)) --at;
    // The last packet of the page before: any point of a page but the last
    // one gives the demuxer a page end to count from.
    if (pos(at) == pos(count - 1) && at > 0) --at;
    return std::min(iTs, ts(at));
  }

  // Seeks the demuxer to a point at or before frame iStart.
  bool SeekDemuxer(int64_t iStart) {
    int64_t ts;
    if (iStart <= 0 && FirstPacketPts != AV_NOPTS_VALUE)
      ts = FirstPacketPts;
    else
      ts = PageStartTs(FirstPts + ToTs(iStart));
    int r = ff::avformat_seek_file(Format, StreamIndex, INT64_MIN, ts, ts, 0);
    if (r < 0) r = ff::av_seek_frame(Format, StreamIndex, ts, AVSEEK_FLAG_BACKWARD);
    return r >= 0;
  }

  bool SeekExact(uint64_t iFrame) {
    const int64_t target = int64_t(iFrame);
    int64_t preroll = Preroll;
    for (int attempt = 0; attempt < 3; ++attempt, preroll = preroll * 4 + Rate / 10) {
      const int64_t start = std::max<int64_t>(0, target - preroll);
      if (!SeekDemuxer(start)) break;
      ResetDecoding();
      DiscardUntil = target;
      NextIndex = start;
      if (!DecodeNext()) {
        End = true;  // the target lies at or after the end
        Position = iFrame;
        return true;
      }
      // The first frame must not start after the target; else back further.
      if (LastFrameStart <= target) {
        Position = iFrame;
        return true;
      }
    }
    // Last resort: from the beginning, decoding everything up to the frame.
    if (!SeekDemuxer(0)) return false;
    ResetDecoding();
    NeedPts = false;
    NextIndex = 0;
    DiscardUntil = target;
    Position = iFrame;
    return true;
  }

  // ---- The phases of TDecoder::Open -------------------------------------

  // Opens the container: on the caller's input through our AVIO layer, or
  // on a network address (an address of a playlist leads to the first stream
  // it names).  Finds the audio stream.
  int OpenInput(std::unique_ptr<TInputIO> iInput, const std::string& iURL, uint32_t iURLOffset,
                int iBufferSize = kIOBufferSize) {
    Format = ff::avformat_alloc_context();
    if (!Format) return ERROR_MEM;
    Format->interrupt_callback.callback = &TImpl::Interrupt;
    Format->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    std::string url;
    if (iInput) {
      if (int error = AttachInput(std::move(iInput), iBufferSize); error != ERROR_OK) return error;
      // The name's extension helps to tell formats apart.
      url = Input->Name();
    } else {
      if (!StartsWithNoCase(iURL, "http://") && !StartsWithNoCase(iURL, "https://") &&
          !StartsWithNoCase(iURL, "ftp://"))
        return ERROR_FILEOPEN;
      Network = true;
      URL = iURL;
      if (int error = ResolveNetworkPlaylist(iURL, url); error != ERROR_OK) return error;
      std::string agent;
      TLibrary::Get().GetConfigText(CONFIG_NET_AGENT, agent);
      ff::av_dict_set(&options, "user_agent", agent.c_str(), 0);
      ff::av_dict_set(&options, "icy", "1", 0);
      if (iURLOffset) ff::av_dict_set_int(&options, "offset", iURLOffset, 0);
      ArmDeadline(TLibrary::Get().Config(CONFIG_NET_TIMEOUT));
    }
    // The headers of audio formats describe their streams; reading a long
    // stretch of data to analyse it would only wait for data still arriving.
    Format->max_analyze_duration = Input && Input->IsProgressive() ? AV_TIME_BASE / 10 : AV_TIME_BASE / 2;
    // avformat_open_input frees the context on failure.
    int r = ff::avformat_open_input(&Format, url.c_str(), nullptr, &options);
    ff::av_dict_free(&options);
    if (r < 0) {
      Format = nullptr;
      return MapNetworkOpenError(r, url);
    }
    // A WAV file of 16-bit samples has the demuxer look for another format
    // behind its PCM header (an S/PDIF burst, MP3): by default it probes
    // every format it knows on the first 128 KB of data at each doubling,
    // which takes longer than decoding a minute of the file.  The first
    // 16 KB hold many frames of any such stream.
    const std::string demuxer = DemuxerName();
    if (demuxer == "wav" || demuxer == "w64") Format->probesize = std::min<int64_t>(Format->probesize, kPCMProbeBytes);
    r = ff::avformat_find_stream_info(Format, nullptr);
    ArmDeadline(0);
    if (r < 0) return Network ? MapNetworkOpenError(r, url) : ERROR_FILEFORM;
    StreamIndex = ff::av_find_best_stream(Format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (StreamIndex < 0) return ERROR_FILEFORM;
    for (unsigned i = 0; i < Format->nb_streams; ++i)
      if (int(i) != StreamIndex) Format->streams[i]->discard = AVDISCARD_ALL;
    Stream = Format->streams[StreamIndex];
    return ERROR_OK;
  }

  // A server that answered and sent data that never made audio within the
  // time-out has sent something else than a stream: that is the cause, not
  // the time-out.  Without a byte of body the server is asked once more
  // (briefly): one that answers with something else than HTTP never ends
  // the header FFmpeg waits for, or fails it as a header.
  int MapNetworkOpenError(int iAVError, const std::string& iURL) const {
    const int error = MapOpenError(iAVError, Network);
    if (!Network || (error != ERROR_TIMEOUT && error != ERROR_FILEFORM)) return error;
    if (NetworkBytes->load(std::memory_order_relaxed) > 0) return ERROR_FILEFORM;
    if (AbortFlag.load(std::memory_order_relaxed)) return error;
    std::string agent;
    TLibrary::Get().GetConfigText(CONFIG_NET_AGENT, agent);
    const uint32_t bound = std::clamp<uint32_t>(TLibrary::Get().Config(CONFIG_NET_TIMEOUT) / 3, 200, 1000);
    if (ProbeHttpAnswer(iURL, agent, bound) == THttpAnswer::NotHttp) return ERROR_NOTHTTP;
    return error;
  }

  // The caller's input behind an AVIO context of our own.
  int AttachInput(std::unique_ptr<TInputIO> iInput, int iBufferSize) {
    Input = std::move(iInput);
    auto* buffer = static_cast<uint8_t*>(ff::av_malloc(size_t(iBufferSize)));
    IO = ff::avio_alloc_context(buffer, iBufferSize, 0, this, &TImpl::ReadPacket, nullptr, &TImpl::SeekIO);
    if (!IO) {
      ff::av_free(buffer);
      return ERROR_MEM;
    }
    // A progressive input looks unseekable while the demuxer opens it, so
    // that it reads no trailing tags or chunks of a file still arriving.
    IO->seekable = Input->Size() >= 0 && !Input->IsProgressive() ? AVIO_SEEKABLE_NORMAL : 0;
    Format->pb = IO;
    Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return ERROR_OK;
  }

  // oURL: the address to open; the first entry of a ".pls" or ".m3u"
  // playlist address (when the library's configuration allows), else iURL.
  int ResolveNetworkPlaylist(const std::string& iURL, std::string& oURL) {
    oURL = iURL;
    const std::string path = iURL.substr(0, iURL.find('?'));
    if (TLibrary::Get().Config(CONFIG_NET_PLAYLIST) == 0 ||
        !(EndsWithNoCase(path, ".pls") || EndsWithNoCase(path, ".m3u")))
      return ERROR_OK;
    AVIOContext* io = nullptr;
    AVIOInterruptCB interrupt{&TImpl::Interrupt, this};
    ArmDeadline(TLibrary::Get().Config(CONFIG_NET_TIMEOUT));
    std::string text;
    if (ff::avio_open2(&io, iURL.c_str(), AVIO_FLAG_READ, &interrupt, nullptr) >= 0) {
      std::vector<char> buffer(64 * 1024);
      int n = ff::avio_read(io, reinterpret_cast<unsigned char*>(buffer.data()), int(buffer.size()));
      if (n > 0) text.assign(buffer.data(), size_t(n));
      ff::avio_closep(&io);
    }
    ArmDeadline(0);
    std::string entry = FirstPlaylistEntry(text);
    if (entry.empty()) return text.empty() ? ERROR_FILEOPEN : ERROR_FILEFORM;
    oURL = entry;
    return ERROR_OK;
  }

  // The decoder of the audio stream, asked for float samples, with the
  // packets' time base so that it trims encoder delay and padding.
  int OpenCodec() {
    AVCodecParameters* par = Stream->codecpar;
    const AVCodec* codec = ff::avcodec_find_decoder(par->codec_id);
    if (!codec) return ERROR_CODEC;
    Codec = ff::avcodec_alloc_context3(codec);
    if (!Codec || ff::avcodec_parameters_to_context(Codec, par) < 0) return ERROR_MEM;
    Codec->pkt_timebase = Stream->time_base;
    Codec->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    if (ff::avcodec_open2(Codec, codec, nullptr) < 0) return ERROR_CODEC;
    Packet = ff::av_packet_alloc();
    Frame = ff::av_frame_alloc();
    if (!Packet || !Frame) return ERROR_MEM;
    return ERROR_OK;
  }

  // Decodes the first frame: it proves the data and fixes the format and the
  // time stamp of frame 0.  The frame's samples wait in Pending.
  int DecodeFirstFrame() {
    const AVCodecParameters* par = Stream->codecpar;
    if (par->codec_id == AV_CODEC_ID_FLAC && DemuxerName() == "ogg") {
      FlacTimesItsFrames = true;
      FlacBlockSize = FlacFixedBlockSize(par->extradata, par->extradata_size);
    }
    Rate = uint32_t(par->sample_rate > 0 ? par->sample_rate : 0);
    Chans = uint32_t(par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 0);
    bool gotFrame = false;
    for (int packets = 0; packets < 5000 && !gotFrame;) {
      int r = ff::avcodec_receive_frame(Codec, Frame);
      if (r == 0) {
        gotFrame = true;
        break;
      }
      if (r == AVERROR_EOF) break;
      if (r != AVERROR(EAGAIN)) continue;
      if (Network) ArmDeadline(TLibrary::Get().Config(CONFIG_NET_TIMEOUT));
      r = ff::av_read_frame(Format, Packet);
      ArmDeadline(0);
      if (r < 0) {
        if (InputEnd) break;
        InputEnd = true;
        if (r == AVERROR_EOF) IndexComplete = true;
        ff::avcodec_send_packet(Codec, nullptr);
        continue;
      }
      if (Packet->stream_index == StreamIndex) {
        ++packets;
        if (FirstPacketPts == AV_NOPTS_VALUE) FirstPacketPts = Packet->pts;
        if (FlacTimesItsFrames && FlacFirstSample < 0)
          FlacFirstSample = FlacFrameFirstSample(Packet->data, Packet->size, FlacBlockSize);
        ff::avcodec_send_packet(Codec, Packet);
      }
      ff::av_packet_unref(Packet);
    }
    if (!gotFrame || Frame->nb_samples <= 0 || Frame->sample_rate <= 0 || Frame->ch_layout.nb_channels <= 0)
      return ERROR_FILEFORM;
    Rate = uint32_t(Frame->sample_rate);
    Chans = uint32_t(Frame->ch_layout.nb_channels);
    // Beyond these the data is damaged, and buffers sized by it would be huge.
    if (Chans > 32 || Rate < 100 || Rate > 768000) return ERROR_FORMAT;
    ff::av_channel_layout_default(&OutLayout, int(Chans));
    FirstPts = Frame->best_effort_timestamp != AV_NOPTS_VALUE ? Frame->best_effort_timestamp : Frame->pts;
    if (FirstPts == AV_NOPTS_VALUE) FirstPts = 0;
    if (FirstPacketPts == AV_NOPTS_VALUE) FirstPacketPts = FirstPts;
    NeedPts = false;
    NextIndex = 0;
    if (!TakeFrame()) return ERROR_FORMAT;
    ff::av_frame_unref(Frame);
    return ERROR_OK;
  }

  std::string DemuxerName() const { return Format->iformat->name ? Format->iformat->name : ""; }

  // The kind of stream (CType) and the resolution of its source (OrigRes).
  void ClassifyStream() {
    const AVCodecParameters* par = Stream->codecpar;
    const std::string demuxer = DemuxerName();
    switch (par->codec_id) {
      case AV_CODEC_ID_VORBIS:
        CType = CTYPE_STREAM_VORBIS;
        break;
      case AV_CODEC_ID_OPUS:
        CType = CTYPE_STREAM_OPUS;
        break;
      case AV_CODEC_ID_FLAC:
        CType = demuxer == "ogg" ? CTYPE_STREAM_FLAC_OGG : CTYPE_STREAM_FLAC;
        break;
      case AV_CODEC_ID_MP3:
        CType = CTYPE_STREAM_MP3;
        break;
      case AV_CODEC_ID_MP2:
        CType = CTYPE_STREAM_MP2;
        break;
      case AV_CODEC_ID_MP1:
        CType = CTYPE_STREAM_MP1;
        break;
      case AV_CODEC_ID_AAC:
      case AV_CODEC_ID_ALAC:
        CType = demuxer.rfind("mov", 0) == 0 ? CTYPE_STREAM_MP4 : CTYPE_STREAM_AAC;
        break;
      case AV_CODEC_ID_WMAV1:
      case AV_CODEC_ID_WMAV2:
      case AV_CODEC_ID_WMAPRO:
      case AV_CODEC_ID_WMALOSSLESS:
        CType = CTYPE_STREAM_WMA;
        break;
      default:
        CType = demuxer == "aiff" ? CTYPE_STREAM_AIFF : CTYPE_STREAM_OTHER;
        break;
    }
    if (demuxer == "wav" || demuxer == "w64") {
      const AVCodecDescriptor* desc = ff::avcodec_descriptor_get(par->codec_id);
      bool pcm = desc && desc->name && std::strncmp(desc->name, "pcm_", 4) == 0;
      if (pcm)
        CType = (par->codec_id == AV_CODEC_ID_PCM_F32LE || par->codec_id == AV_CODEC_ID_PCM_F64LE)
                    ? CTYPE_STREAM_WAV_FLOAT
                    : CTYPE_STREAM_WAV_PCM;
      else
        CType = CTYPE_STREAM_WAV | (CType & 0xFFFF);
    }
    if (par->bits_per_raw_sample > 0)
      OrigRes = uint32_t(par->bits_per_raw_sample);
    else if (const AVCodecDescriptor* desc = ff::avcodec_descriptor_get(par->codec_id);
             desc && (desc->props & AV_CODEC_PROP_LOSSLESS) && par->bits_per_coded_sample > 0)
      OrigRes = uint32_t(par->bits_per_coded_sample);
  }

  // A WAV file of plain PCM that the decoder turned into the same format is
  // read from its packets directly from the second frame on.
  void ChooseRawPCM() {
    const AVCodecParameters* par = Stream->codecpar;
    const std::string demuxer = DemuxerName();
    if (demuxer != "wav" && demuxer != "w64") return;
    const AVSampleFormat format = RawPCMFormat(par->codec_id);
    if (format == AV_SAMPLE_FMT_NONE || Codec->sample_fmt != format) return;
    const int frameBytes = ff::av_get_bytes_per_sample(format) * int(Chans);
    if (par->block_align != frameBytes || par->ch_layout.nb_channels != int(Chans) || par->sample_rate != int(Rate))
      return;
    RawFormat = format;
    RawFrameBytes = frameBytes;
  }

  // Seeking: an input that can seek, and the frames to decode before the
  // target so that the decoder's state is settled there (the preroll).
  void SetupSeeking() {
    const AVCodecParameters* par = Stream->codecpar;
    if (Input && Input->IsProgressive() && Input->Size() >= 0) IO->seekable = AVIO_SEEKABLE_NORMAL;
    Seekable = Format->pb && (Format->pb->seekable & AVIO_SEEKABLE_NORMAL);
    switch (par->codec_id) {
      case AV_CODEC_ID_MP1:
      case AV_CODEC_ID_MP2:
      case AV_CODEC_ID_MP3:
        Preroll = 10 * 1152;  // the bit reservoir reaches back several frames
        break;
      case AV_CODEC_ID_AAC:
        Preroll = 4096;
        break;
      default:
        Preroll = std::max<int64_t>(par->seek_preroll, par->frame_size > 0 ? par->frame_size : 0);
        break;
    }
  }

  // The length: from the container, without the encoder delay and padding;
  // a live network stream has none and cannot seek.
  void ReadLength() {
    const AVCodecParameters* par = Stream->codecpar;
    const bool mov = DemuxerName().rfind("mov", 0) == 0;
    if (Stream->duration != AV_NOPTS_VALUE && Stream->duration > 0) {
      int64_t start =
          Stream->start_time != AV_NOPTS_VALUE && Stream->start_time > 0 ? ToFrames(Stream->start_time) : 0;
      Length = ToFrames(Stream->duration) - start - par->initial_padding;
      LengthExact = Format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
      if (CType == CTYPE_STREAM_MP3 && Input) {
        int endPad = 0;
        if (ReadLameTag(*Input, endPad)) Length -= std::max(0, endPad - 529);
      }
      if (mov && LengthExact) ClampEnd = Length;
    } else if (Format->duration != AV_NOPTS_VALUE && Format->duration > 0) {
      Length = ff::av_rescale(Format->duration, Rate, AV_TIME_BASE);
      LengthExact = false;
    }
    if (Network && !(Format->pb && ff::avio_size(Format->pb) > 0)) {
      Length = -1;
      Seekable = false;
    }
  }

  // Pre-scan: reads every packet now, for the exact length and a complete
  // seek index, then goes back to the start.
  int Prescan() {
    const std::string demuxer = DemuxerName();
    Format->max_index_size = std::max<unsigned>(Format->max_index_size, kPrescanIndexBytes);
    int64_t lastEnd = AV_NOPTS_VALUE;
    int64_t endSkip = 0;
    AVPacket* pkt = ff::av_packet_alloc();
    while (pkt && ff::av_read_frame(Format, pkt) >= 0) {
      if (pkt->stream_index == StreamIndex && pkt->pts != AV_NOPTS_VALUE) {
        int64_t end = pkt->pts + pkt->duration;
        if (lastEnd == AV_NOPTS_VALUE || end > lastEnd) lastEnd = end;
        size_t size = 0;
        if (const uint8_t* side = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size); side && size >= 8)
          endSkip += AV_RL32(side + 4);
      }
      ff::av_packet_unref(pkt);
    }
    ff::av_packet_free(&pkt);
    IndexComplete = true;
    if (lastEnd != AV_NOPTS_VALUE) {
      // MPEG audio packets carry their padding as side data only.
      int64_t skip = demuxer == "mp3" ? endSkip : 0;
      Length = ToFrames(lastEnd - FirstPts) - skip;
      LengthExact = true;
      if (demuxer.rfind("mov", 0) == 0) ClampEnd = Length;
    }
    KeepScan();
    return SeekExact(0) ? ERROR_OK : ERROR_FILEFORM;
  }

  // Keeps what the pre-scan found for further decoders of the input.
  void KeepScan() {
    if (!Input) return;
    auto scan = std::make_shared<TScanResult>();
    const int count = ff::avformat_index_get_entries_count(Stream);
    scan->Entries.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
      if (const AVIndexEntry* entry = ff::avformat_index_get_entry(Stream, i)) scan->Entries.push_back(*entry);
    scan->InputSize = Input->Size();
    scan->Length = Length;
    scan->LengthExact = LengthExact;
    scan->ClampEnd = ClampEnd;
    Scan = std::move(scan);
  }

  // Takes over another decoder's pre-scan of the same input; false when the
  // input is not the one scanned (its size differs).
  bool AdoptScan(const std::shared_ptr<const TScanResult>& iScan) {
    if (!Input || Input->Size() != iScan->InputSize) return false;
    Format->max_index_size = std::max<unsigned>(Format->max_index_size, kPrescanIndexBytes);
    for (const AVIndexEntry& e : iScan->Entries)
      ff::av_add_index_entry(Stream, e.pos, e.timestamp, e.size, e.min_distance, e.flags);
    Length = iScan->Length;
    LengthExact = iScan->LengthExact;
    ClampEnd = iScan->ClampEnd;
    IndexComplete = true;
    Scan = iScan;
    return true;
  }

  // Index of the first frame of the data now in Pending.
  int64_t LastFrameStart = 0;
  // Read's destination while it decodes (frames that fit go there directly).
  float* Direct = nullptr;
  int DirectRoom = 0;
  int DirectWritten = 0;
};

TDecoder::TDecoder() : f(std::make_unique<TImpl>()) {}

TDecoder::~TDecoder() = default;

TDecoder::TContent TDecoder::ProbeFile(const std::string& iPath) {
  InitFFmpeg();
  int error = ERROR_OK;
  std::unique_ptr<TInputIO> input = TInputIO::OpenFile(iPath, 0, 0, error);
  if (!input) return TContent::Unreadable;
  std::unique_ptr<TDecoder> decoder(new TDecoder);
  TImpl& d = *decoder->f;
  error = d.OpenInput(std::move(input), "", 0);
  if (error == ERROR_FILEOPEN || error == ERROR_FILETIMEOUT || error == ERROR_MEM) return TContent::Unreadable;
  if (error != ERROR_OK || !d.Stream) return TContent::NoAudio;
  // A demuxer chosen by the name's extension takes any bytes and makes an
  // audio stream of them; only frames it could parse give it a format.
  const AVCodecParameters* par = d.Stream->codecpar;
  return par->sample_rate > 0 && par->ch_layout.nb_channels > 0 ? TContent::Audio : TContent::NoAudio;
}

std::unique_ptr<TDecoder> TDecoder::Open(std::unique_ptr<TInputIO> iInput, const std::string& iURL,
                                         uint32_t iURLOffset, uint32_t iFlags, int& oError,
                                         std::shared_ptr<const TScanResult> iScan) {
  InitFFmpeg();
  std::unique_ptr<TDecoder> decoder(new TDecoder);
  TImpl& d = *decoder->f;
  // Each phase answers ERROR_OK or the library error that ends the opening;
  // what it made so far is freed with the decoder.
  const bool through = (iFlags & (STREAM_INLINE | STREAM_PRESCAN)) != 0;
  int error = d.OpenInput(std::move(iInput), iURL, iURLOffset, through ? kIOThroughBufferSize : kIOBufferSize);
  if (error == ERROR_OK) error = d.OpenCodec();
  if (error == ERROR_OK) error = d.DecodeFirstFrame();
  if (error == ERROR_OK) {
    d.ClassifyStream();
    d.ChooseRawPCM();
    d.SetupSeeking();
    d.ReadLength();
    if (d.Seekable && !d.Network && !(iScan && d.AdoptScan(iScan)) && (iFlags & STREAM_PRESCAN))
      error = d.Prescan();
  }
  if (error != ERROR_OK) {
    oError = error;
    return nullptr;
  }
  if (d.Length < 0 && !d.Network) d.Length = -1;
  if (d.Network) d.PollMeta();
  oError = ERROR_OK;
  return decoder;
}

uint32_t TDecoder::Rate() const { return f->Rate; }
uint32_t TDecoder::Chans() const { return f->Chans; }
uint32_t TDecoder::CType() const { return f->CType; }
uint32_t TDecoder::OrigRes() const { return f->OrigRes; }
int64_t TDecoder::Length() const { return f->Length; }
bool TDecoder::LengthExact() const { return f->LengthExact; }
bool TDecoder::Seekable() const { return f->Seekable; }
bool TDecoder::IsNetwork() const { return f->Network; }
std::shared_ptr<const TScanResult> TDecoder::ScanResult() const { return f->Scan; }
std::string TDecoder::FormatName() const { return f->Format && f->Format->iformat ? f->Format->iformat->name : ""; }
bool TDecoder::AtEnd() const { return f->End && f->PendingOffset >= f->PendingFrames; }
uint64_t TDecoder::Position() const { return f->Position; }
TInputIO* TDecoder::Input() const { return f->Input.get(); }
void TDecoder::Abort() {
  f->AbortFlag.store(true);
  // A file read stuck on a share that stopped answering lets the reader go.
  if (f->Input) f->Input->Abort();
}
std::shared_ptr<std::atomic<uint64_t>> TDecoder::NetworkBytes() const { return f->NetworkBytes; }

int TDecoder::Read(float* oBuffer, int iFrames) {
  TImpl& d = *f;
  int written = 0;
  while (written < iFrames) {
    if (d.PendingOffset < d.PendingFrames) {
      size_t n = std::min<size_t>(size_t(iFrames - written), d.PendingFrames - d.PendingOffset);
      std::memcpy(oBuffer + size_t(written) * d.Chans, d.Pending.data() + d.PendingOffset * d.Chans,
                  n * d.Chans * sizeof(float));
      d.PendingOffset += n;
      written += int(n);
      continue;
    }
    if (d.End) break;
    if (d.ClampEnd >= 0 && d.NextIndex >= d.ClampEnd && !d.NeedPts) {
      d.End = true;
      break;
    }
    d.Direct = oBuffer + size_t(written) * d.Chans;
    d.DirectRoom = iFrames - written;
    d.DirectWritten = 0;
    const bool ok = d.DecodeNext();
    d.Direct = nullptr;
    written += d.DirectWritten;
    if (!ok) {
      d.End = true;
      break;
    }
  }
  d.Position += uint64_t(written);
  return written;
}

bool TDecoder::Seek(uint64_t iFrame) {
  TImpl& d = *f;
  if (!d.Seekable) {
    // Forward only, by decoding and dropping.
    if (iFrame < d.Position) return false;
    uint64_t skip = iFrame - d.Position;
    size_t pending = d.PendingFrames - d.PendingOffset;
    if (skip <= pending) {
      d.PendingOffset += size_t(skip);
    } else {
      d.PendingOffset = d.PendingFrames;
      d.DiscardUntil = d.NextIndex + int64_t(skip - pending);
    }
    d.Position = iFrame;
    return true;
  }
  return d.SeekExact(iFrame);
}

bool TDecoder::TakeMeta(std::string& oMeta) {
  if (!f->MetaChanged) return false;
  f->MetaChanged = false;
  oMeta = f->NewMeta;
  return true;
}

std::string TDecoder::IcyHeaders() const {
  if (!f->Format || !f->Format->pb) return {};
  uint8_t* value = nullptr;
  if (ff::av_opt_get(f->Format->pb, "icy_metadata_headers", AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value) return {};
  std::string headers(reinterpret_cast<char*>(value));
  ff::av_free(value);
  return headers;
}

}  // namespace tessaron::alib::detail
