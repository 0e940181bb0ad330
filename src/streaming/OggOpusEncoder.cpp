/*
 * Turns an opusenc command line into settings and encodes 16-bit stereo samples to an Ogg Opus
 * stream inside this process, using the FFmpeg libraries. Write queues bytes; one thread pops them
 * and passes them through the resampler, a FIFO that cuts them into codec frames, the Opus encoder
 * and the Ogg muxer, whose bytes reach the owner's output callback. Setup happens in the
 * constructor, so its errors are thrown to the creator, while later errors travel as texts (empty
 * means success) and end up in Failure(). Finish ends the queue and joins the thread, which first
 * encodes what is still waiting.
 */
#include "streaming/OggOpusEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "audiolib/FFmpegLibrary.h"
#include "framework/SimpleThread.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// Opus runs at 48 kHz whatever the input's rate (the encoder resamples to it,
// as the program did).
constexpr int kOpusRate = 48000;
// The sound a page holds at most when the command allows more.
constexpr double kPageMs = 100;

// Accepts a text only when strtod consumes all of it: "64" and "2.5" pass, while "64k", an empty
// text, an out-of-range value, "inf" and "nan" give nullopt.
std::optional<double> Number(const std::string& iText) {
  if (iText.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(iText.c_str(), &end);
  if (errno != 0 || end != iText.c_str() + iText.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Goes through Number, so "16.0" counts as 16 and "16.5" is refused. The range check comes before
// the cast, which keeps the conversion to int32_t defined.
std::optional<int32_t> Integer(const std::string& iText, int32_t iLowest, int32_t iHighest) {
  const std::optional<double> value = Number(iText);
  if (!value || *value != std::floor(*value) || *value < iLowest || *value > iHighest) return std::nullopt;
  return int32_t(*value);
}

std::string AVErrorText(int iError) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(iError, text, sizeof text);
  return text;
}

}  // namespace

// A page holds at least one frame, even when the allowed delay is shorter. With 20 ms frames a
// delay of 1000 gives 100, a delay of 50 gives 50 and a delay of 0 gives 20.
double TOpusEncoderSettings::PageMs() const { return std::max(FrameMs, std::min<double>(kPageMs, MaxDelayMs)); }

// Returns settings only if every argument is understood; nullopt means this encoder cannot stand
// in for the command. Only the file name of the program counts, so a full path to opusenc is
// accepted too.
std::optional<TOpusEncoderSettings> OpusSettingsFromCommand(const std::vector<std::string>& iArgs) {
  if (iArgs.empty() || std::filesystem::path(iArgs[0]).filename() != "opusenc") return std::nullopt;
  TOpusEncoderSettings settings;
  bool raw = false;
  // Kept apart until all options are read, because the upper limit depends on the channel count
  // and --downmix-mono may follow --bitrate. A bitrate of 400 becomes 400000 for stereo but 256000
  // for mono.
  std::optional<double> kilobits;
  std::vector<std::string> files;
  bool optionsEnded = false;
  // Each option as opusenc reads it ("--name value" or "--name=value"); one
  // it does not know, or a value it would refuse, leaves the command to it.
  for (size_t i = 1; i < iArgs.size(); ++i) {
    const std::string& arg = iArgs[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) return std::nullopt;
    std::string name = arg;
    std::optional<std::string> attached;
    // Splits at the first '=' only: "--comment=TITLE=A=B" gives the value "TITLE=A=B", which is
    // split again below into the tag TITLE with the text "A=B".
    if (const size_t equals = arg.find('='); equals != std::string::npos) {
      name = arg.substr(0, equals);
      attached = arg.substr(equals + 1);
    }
    static const char* const kFlags[] = {"--raw",          "--vbr",          "--cvbr",         "--hard-cbr",
                                         "--downmix-mono", "--downmix-stereo", "--no-phase-inv", "--quiet",
                                         "--ignorelength", "--discard-comments", "--discard-pictures"};
    if (std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags)) {
      if (attached) return std::nullopt;
      if (name == "--raw") raw = true;
      else if (name == "--vbr") settings.RateControl = TOpusEncoderSettings::rcVBR;
      else if (name == "--cvbr") settings.RateControl = TOpusEncoderSettings::rcConstrainedVBR;
      else if (name == "--hard-cbr") settings.RateControl = TOpusEncoderSettings::rcCBR;
      else if (name == "--downmix-mono") settings.Channels = 1;
      else if (name == "--no-phase-inv") settings.PhaseInversion = false;
      // The input is stereo already, and messages and comments of input
      // files do not arise.
      continue;
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else {
      if (i + 1 >= iArgs.size()) return std::nullopt;
      // Takes the next argument whatever it looks like, even one that starts with a dash, and
      // moves the loop past it.
      value = iArgs[++i];
    }
    // The raw format options change no setting. They are only checked, since Run reads each piece
    // as 16-bit samples in two channels.
    if (name == "--raw-bits") {
      if (Integer(value, 16, 16) != 16) return std::nullopt;
    } else if (name == "--raw-chan") {
      if (Integer(value, 2, 2) != 2) return std::nullopt;
    } else if (name == "--raw-endianness") {
      if (Integer(value, 0, 0) != 0) return std::nullopt;
    } else if (name == "--raw-rate") {
      const std::optional<int32_t> rate = Integer(value, 8000, 192000);
      if (!rate) return std::nullopt;
      settings.InputRate = uint32_t(*rate);
    } else if (name == "--bitrate") {
      kilobits = Number(value);
      if (!kilobits || *kilobits <= 0) return std::nullopt;
    } else if (name == "--comp") {
      const std::optional<int32_t> complexity = Integer(value, 0, 10);
      if (!complexity) return std::nullopt;
      settings.Complexity = *complexity;
    } else if (name == "--framesize") {
      const std::optional<double> ms = Number(value);
      static const double kSizes[] = {2.5, 5, 10, 20, 40, 60};
      // Comparing doubles exactly works here because each listed size has an exact binary form.
      if (!ms || std::find(std::begin(kSizes), std::end(kSizes), *ms) == std::end(kSizes)) return std::nullopt;
      settings.FrameMs = *ms;
    } else if (name == "--expect-loss") {
      const std::optional<int32_t> loss = Integer(value, 0, 100);
      if (!loss) return std::nullopt;
      settings.ExpectedLoss = *loss;
    } else if (name == "--max-delay") {
      const std::optional<double> ms = Number(value);
      if (!ms || *ms < 0 || *ms > 1000) return std::nullopt;
      settings.MaxDelayMs = int32_t(*ms);
    } else if (name == "--comment") {
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      settings.Tags.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else {
      static const std::pair<const char*, const char*> kTags[] = {
          {"--title", "TITLE"}, {"--artist", "ARTIST"}, {"--album", "ALBUM"},
          {"--genre", "GENRE"}, {"--date", "DATE"},     {"--tracknumber", "TRACKNUMBER"}};
      const auto tag = std::find_if(std::begin(kTags), std::end(kTags), [&](const auto& t) { return name == t.first; });
      if (tag == std::end(kTags)) return std::nullopt;
      settings.Tags.emplace_back(tag->second, value);
    }
  }
  // Raw samples from standard input, the stream to standard output.
  if (!raw || files != std::vector<std::string>{"-", "-"}) return std::nullopt;
  // opusenc takes 6 to 256 kbit/s per channel.
  if (kilobits) settings.Bitrate = int32_t(std::clamp(*kilobits, 6.0, 256.0 * settings.Channels) * 1000);
  return settings;
}

// ---- the encoder ------------------------------------------------------------------------------

struct TOggOpusEncoder::TCodec {
  TOpusEncoderSettings Settings;
  // Points at the owner's callback and must be set before any byte is muxed, as WriteOut
  // dereferences it.
  const TOutput* Output = nullptr;
  AVCodecContext* Codec = nullptr;
  AVFormatContext* Format = nullptr;
  AVStream* Stream = nullptr;
  AVIOContext* IO = nullptr;
  SwrContext* Resampler = nullptr;
  AVAudioFifo* Fifo = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  // Scratch space for interleaved float samples, reused by each Convert call.
  std::vector<float> Converted;
  // Timestamp of the next frame, counted in samples per channel at 48 kHz, which is the codec's
  // time base.
  int64_t NextPts = 0;
  int64_t PageSamples = 0;  // sound in the page being filled, in the stream's time base
  int64_t PageLimit = 0;

  // Also runs when Open threw halfway, so each member may still be null here.
  ~TCodec() {
    // Our own output context (AVFMT_FLAG_CUSTOM_IO) is freed here, not by
    // the format's context.
    ff::avformat_free_context(Format);
    // The buffer is taken from the context, not from the pointer Open allocated, because FFmpeg
    // may have replaced it. avio_context_free does not release it.
    if (IO) ff::av_freep(&IO->buffer);
    ff::avio_context_free(&IO);
    ff::avcodec_free_context(&Codec);
    ff::swr_free(&Resampler);
    if (Fifo) ff::av_audio_fifo_free(Fifo);
    ff::av_frame_free(&Frame);
    ff::av_packet_free(&Packet);
  }

  // Reports the full length even without a callback, so the muxer sees a successful write.
  static int WriteOut(void* iOpaque, uint8_t* iData, int iLength) {
    const TOutput& output = *static_cast<TCodec*>(iOpaque)->Output;
    if (output && iLength > 0) output(iData, size_t(iLength));
    return iLength;
  }

  // Raises EMessage with what failed.
  void Open() {
    auto check = [](int iResult, const char* iWhat) {
      if (iResult < 0) throw EMessage(std::string(iWhat) + ": " + AVErrorText(iResult));
    };
    // Asked for by name because the options set below, such as "vbr" and "packet_loss", are
    // private options of the libopus wrapper.
    const AVCodec* codec = ff::avcodec_find_encoder_by_name("libopus");
    if (!codec) throw EMessage("the Opus encoder is not available");
    Codec = ff::avcodec_alloc_context3(codec);
    Frame = ff::av_frame_alloc();
    Packet = ff::av_packet_alloc();
    if (!Codec || !Frame || !Packet) throw std::bad_alloc();
    Codec->sample_rate = kOpusRate;
    Codec->sample_fmt = AV_SAMPLE_FMT_FLT;
    ff::av_channel_layout_default(&Codec->ch_layout, int(Settings.Channels));
    Codec->bit_rate = Settings.Bitrate;
    Codec->compression_level = Settings.Complexity;
    Codec->time_base = AVRational{1, kOpusRate};
    AVDictionary* options = nullptr;
    ff::av_dict_set(&options, "frame_duration", std::to_string(Settings.FrameMs).c_str(), 0);
    // Indexed by the RateControl value, so the order here must follow that enum.
    static const char* const kRateControl[] = {"on", "constrained", "off"};
    ff::av_dict_set(&options, "vbr", kRateControl[Settings.RateControl], 0);
    ff::av_dict_set_int(&options, "packet_loss", Settings.ExpectedLoss, 0);
    ff::av_dict_set_int(&options, "apply_phase_inv", Settings.PhaseInversion ? 1 : 0, 0);
    const int opened = ff::avcodec_open2(Codec, codec, &options);
    // Freed before the check, which may throw; options the encoder did not take would otherwise
    // leak.
    ff::av_dict_free(&options);
    check(opened, "opening the Opus encoder");

    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(ff::swr_alloc_set_opts2(&Resampler, &Codec->ch_layout, AV_SAMPLE_FMT_FLT, kOpusRate, &stereo, AV_SAMPLE_FMT_S16,
                              int(Settings.InputRate), 0, nullptr),
          "setting up the resampler");
    // A mono stream takes the mean of the two channels (never louder than they are).
    ff::av_opt_set_double(Resampler, "rematrix_maxval", 1.0, 0);
    // Options must be set before this call, which builds the mixing matrix from them.
    check(ff::swr_init(Resampler), "setting up the resampler");
    // The codec's frame size is known only once it is open: 20 ms at 48 kHz is 960 samples per
    // channel. The capacity is just a start, as the FIFO grows when written to.
    Fifo = ff::av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, int(Settings.Channels), Codec->frame_size * 4);
    if (!Fifo) throw std::bad_alloc();
    Frame->nb_samples = Codec->frame_size;
    Frame->format = AV_SAMPLE_FMT_FLT;
    Frame->sample_rate = kOpusRate;
    check(ff::av_channel_layout_copy(&Frame->ch_layout, &Codec->ch_layout), "setting up the frame");
    check(ff::av_frame_get_buffer(Frame, 0), "setting up the frame");

    check(ff::avformat_alloc_output_context2(&Format, nullptr, "ogg", nullptr), "setting up the Ogg stream");
    Stream = ff::avformat_new_stream(Format, nullptr);
    if (!Stream) throw std::bad_alloc();
    // Has to follow avcodec_open2, since opening fills in the Opus header that is copied here for
    // the muxer.
    check(ff::avcodec_parameters_from_context(Stream->codecpar, Codec), "setting up the Ogg stream");
    Stream->time_base = Codec->time_base;
    for (const auto& [name, value] : Settings.Tags) ff::av_dict_set(&Stream->metadata, name.c_str(), value.c_str(), 0);
    constexpr int kBuffer = 4096;
    auto* buffer = static_cast<unsigned char*>(ff::av_malloc(kBuffer));
    // The context keeps this object's address for WriteOut, so a TCodec must not move while it
    // exists.
    IO = buffer ? ff::avio_alloc_context(buffer, kBuffer, 1, this, nullptr, &TCodec::WriteOut, nullptr) : nullptr;
    if (!IO) {
      ff::av_free(buffer);
      throw std::bad_alloc();
    }
    Format->pb = IO;
    Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  }

  // The header pages; an error text or empty.
  std::string Start() {
    const int written = ff::avformat_write_header(Format, nullptr);
    if (written < 0) return "writing the Ogg header: " + AVErrorText(written);
    // Computed after the header is written because the muxer may change the stream's time base
    // there. In a 1/48000 time base, 100 ms gives 4800.
    PageLimit = ff::av_rescale_q(int64_t(Settings.PageMs() * kOpusRate / 1000), AVRational{1, kOpusRate},
                             Stream->time_base);
    ff::avio_flush(IO);
    return {};
  }

  // Encodes what the encoder gives back; every page's worth of sound goes
  // out as a page at once.
  std::string Drain() {
    int received;
    while ((received = ff::avcodec_receive_packet(Codec, Packet)) == 0) {
      Packet->stream_index = Stream->index;
      ff::av_packet_rescale_ts(Packet, Codec->time_base, Stream->time_base);
      // Saved in the stream's time base before the unref below resets the packet.
      const int64_t duration = Packet->duration;
      const int muxed = ff::av_write_frame(Format, Packet);
      ff::av_packet_unref(Packet);
      if (muxed < 0) return "writing an Ogg page: " + AVErrorText(muxed);
      PageSamples += duration;
      if (PageSamples >= PageLimit) {
        // A null packet makes the muxer close the page it is filling, and the flush then pushes it
        // to WriteOut. With 20 ms packets and a limit of 4800, that happens after five packets of
        // 960; with 60 ms packets after two, so a page can exceed the limit by part of a packet.
        ff::av_write_frame(Format, nullptr);
        ff::avio_flush(IO);
        PageSamples = 0;
      }
    }
    // EAGAIN means the encoder wants more input, and EOF follows the null frame sent by End; both
    // are normal ends of the loop.
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) return "encoding Opus: " + AVErrorText(received);
    return {};
  }

  std::string Send(int iFrames) {
    // The encoder may still hold a reference to the previous samples, so the buffer must be made
    // private before it is overwritten. Callers make sure the FIFO holds iFrames.
    if (const int writable = ff::av_frame_make_writable(Frame); writable < 0) return AVErrorText(writable);
    Frame->nb_samples = iFrames;
    ff::av_audio_fifo_read(Fifo, reinterpret_cast<void**>(Frame->data), iFrames);
    Frame->pts = NextPts;
    NextPts += iFrames;
    if (const int sent = ff::avcodec_send_frame(Codec, Frame); sent < 0) return "encoding Opus: " + AVErrorText(sent);
    // Emptying the encoder after each frame keeps it ready to accept the next one.
    return Drain();
  }

  // Converts samples (nullptr: the resampler's last ones) into the queue of
  // the encoder's frames.
  std::string Convert(const int16_t* iSamples, int iFrames) {
    // An upper bound that includes samples the resampler still holds back. The extra one keeps the
    // output buffer non-empty when the bound is 0.
    const int room = ff::swr_get_out_samples(Resampler, iFrames);
    if (room < 0) return "resampling: " + AVErrorText(room);
    Converted.resize(size_t(room + 1) * Settings.Channels);
    uint8_t* out[] = {reinterpret_cast<uint8_t*>(Converted.data())};
    const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(iSamples)};
    const int made = ff::swr_convert(Resampler, out, room + 1, iSamples ? in : nullptr, iSamples ? iFrames : 0);
    if (made < 0) return "resampling: " + AVErrorText(made);
    if (made > 0 && ff::av_audio_fifo_write(Fifo, reinterpret_cast<void**>(out), made) < made) return "out of memory";
    return {};
  }

  std::string Encode(const int16_t* iSamples, int iFrames) {
    // What does not fill a frame stays in the FIFO for the next piece: with 2000 samples and
    // frames of 960, two are sent and 80 wait.
    std::string error = Convert(iSamples, iFrames);
    while (error.empty() && ff::av_audio_fifo_size(Fifo) >= Codec->frame_size) error = Send(Codec->frame_size);
    return error;
  }

  // The rest of the sound, then the stream's last page.
  std::string End() {
    // The order matters: the resampler's tail goes into the FIFO, the FIFO is emptied with a
    // possibly shorter last frame, a null frame makes the encoder release its delayed packets, and
    // only then can the trailer close the stream.
    std::string error = Convert(nullptr, 0);
    while (error.empty() && ff::av_audio_fifo_size(Fifo) > 0)
      error = Send(std::min(ff::av_audio_fifo_size(Fifo), Codec->frame_size));
    if (!error.empty()) return error;
    if (const int sent = ff::avcodec_send_frame(Codec, nullptr); sent < 0) return "encoding Opus: " + AVErrorText(sent);
    error = Drain();
    if (!error.empty()) return error;
    const int ended = ff::av_write_trailer(Format);
    ff::avio_flush(IO);
    if (ended < 0) return "ending the Ogg stream: " + AVErrorText(ended);
    return {};
  }
};

bool TOggOpusEncoder::Available() {
  return ff::avcodec_find_encoder_by_name("libopus") != nullptr && ff::av_guess_format("ogg", nullptr, nullptr) != nullptr;
}

TOggOpusEncoder::TOggOpusEncoder(const TOpusEncoderSettings& iSettings, TOutput iOutput, TEnded iEnded,
                                 size_t iQueueLimitBytes)
    : fOutput(std::move(iOutput)),
      fEndedProc(std::move(iEnded)),
      fQueue(iQueueLimitBytes),
      fCodec(std::make_unique<TCodec>()) {
  fCodec->Settings = iSettings;
  fCodec->Output = &fOutput;
  // May throw, and does so before the thread exists, so nothing needs joining. From the thread's
  // start on, only that thread uses the codec until it is joined.
  fCodec->Open();
  fThread = std::thread([this] {
    SetCurrentThreadName("EncoderOpus");
    Run();
  });
}

TOggOpusEncoder::~TOggOpusEncoder() { Finish(); }

void TOggOpusEncoder::Write(const void* iData, size_t iLength) { fQueue.Push(iData, iLength); }

// A second caller waits on the lock until the join is done. Must not be called from the output or
// ended callback, as both run on the thread joined here.
void TOggOpusEncoder::Finish() {
  std::lock_guard finish(fFinishLock);
  if (fFinished) return;
  fFinished = true;
  // What is queued is at most the queue's few seconds, encoded many times
  // faster than it plays.
  fQueue.EndInput();
  if (fThread.joinable()) fThread.join();
}

// Empty while the thread runs and after a stream that ended without error.
std::string TOggOpusEncoder::Failure() const {
  std::lock_guard lock(fFailureLock);
  return fFailure;
}

void TOggOpusEncoder::Run() {
  std::string failure = fCodec->Start();
  // Four bytes make one stereo frame, so a piece of 17640 bytes is encoded as 4410 frames.
  std::vector<uint8_t> piece;
  while (failure.empty() && fQueue.Pop(piece))
    failure = fCodec->Encode(reinterpret_cast<const int16_t*>(piece.data()), int(piece.size() / 4));
  if (failure.empty()) failure = fCodec->End();
  fQueue.Abandon();
  {
    // The text is stored before the ended flag and the callback, so an owner told of the end finds
    // the final result. The lock is released by then, which lets the callback call Failure().
    std::lock_guard lock(fFailureLock);
    fFailure = failure;
  }
  fEnded.store(true, std::memory_order_release);
  if (fEndedProc) fEndedProc();
}

}  // namespace tessaron
