// FFmpeg's libraries (libavformat, libavcodec, libavutil, libswresample and
// the eighty-odd libraries they load in turn) are opened when the program
// first decodes, resamples or encodes, not when it starts: loading them is
// about half of the start before main.  Every call to FFmpeg goes through
// ff::<name>(...), which opens them on the first call and then costs an
// atomic load and an indirect call.  The first call comes before any FFmpeg
// object exists (a context, a frame, a resampler is made by a call), so the
// real-time paths that use such objects never open the libraries.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <utility>

// The FFmpeg functions the program calls.
#define TESSARON_FFMPEG_FUNCTIONS(X)                                                                             \
  X(av_add_index_entry) X(av_audio_fifo_alloc) X(av_audio_fifo_free) X(av_audio_fifo_read) X(av_audio_fifo_size) \
  X(av_audio_fifo_write) X(av_channel_layout_compare) X(av_channel_layout_copy) X(av_channel_layout_default)    \
  X(av_channel_layout_uninit) X(av_dict_free) X(av_dict_set) X(av_dict_set_int) X(av_find_best_stream)          \
  X(av_find_input_format) X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable)   \
  X(av_frame_unref) X(av_free) X(av_freep) X(av_get_bytes_per_sample) X(av_guess_format) X(av_log_set_level)    \
  X(av_malloc) X(av_max_alloc) X(av_opt_get) X(av_opt_set_double) X(av_packet_alloc) X(av_packet_free)          \
  X(av_packet_get_side_data) X(av_packet_rescale_ts) X(av_packet_unref) X(av_read_frame) X(av_rescale)          \
  X(av_rescale_q) X(av_rescale_rnd) X(av_seek_frame) X(av_strerror) X(av_write_frame) X(av_write_trailer)       \
  X(avcodec_alloc_context3) X(avcodec_descriptor_get) X(avcodec_find_decoder) X(avcodec_find_encoder_by_name)    \
  X(avcodec_flush_buffers) X(avcodec_free_context) X(avcodec_open2) X(avcodec_parameters_from_context)          \
  X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_receive_packet) X(avcodec_send_frame)     \
  X(avcodec_send_packet) X(avformat_alloc_context) X(avformat_alloc_output_context2) X(avformat_close_input)     \
  X(avformat_find_stream_info) X(avformat_free_context) X(avformat_index_get_entries_count)                     \
  X(avformat_index_get_entry) X(avformat_network_init) X(avformat_new_stream) X(avformat_open_input)            \
  X(avformat_seek_file) X(avformat_write_header) X(avio_alloc_context) X(avio_closep) X(avio_context_free)       \
  X(avio_flush) X(avio_open2) X(avio_read) X(avio_size) X(swr_alloc_set_opts2) X(swr_convert) X(swr_free)       \
  X(swr_get_delay) X(swr_get_out_samples) X(swr_init)

namespace tessaron::ff {

struct TFunctions {
#define TESSARON_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  TESSARON_FFMPEG_FUNCTIONS(TESSARON_FFMPEG_POINTER)
#undef TESSARON_FFMPEG_POINTER
};

namespace detail {
extern std::atomic<const TFunctions*> gFunctions;
// Opens the libraries (once; callers meanwhile wait for it) and returns the
// functions.  Without them the program cannot play: it ends with a message.
const TFunctions& Load();
}  // namespace detail

inline const TFunctions& Functions() {
  if (const TFunctions* functions = detail::gFunctions.load(std::memory_order_acquire)) return *functions;
  return detail::Load();
}

#define TESSARON_FFMPEG_CALL(name)                             \
  template <typename... TArgs>                                 \
  inline decltype(auto) name(TArgs&&... iArgs) {               \
    return Functions().name(std::forward<TArgs>(iArgs)...);    \
  }
TESSARON_FFMPEG_FUNCTIONS(TESSARON_FFMPEG_CALL)
#undef TESSARON_FFMPEG_CALL

}  // namespace tessaron::ff
