// The file formats the library plays: those of FFmpeg's audio demuxers that
// this build has, with the extensions the program knows them by.
extern "C" {
#include <libavformat/avformat.h>
}

#include <mutex>
#include <string>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/FFmpegLibrary.h"
#include "audiolib/Library.h"

namespace tessaron::alib {

namespace {

struct TKnownFormat {
  const char* Demuxer;  // FFmpeg's short name
  uint32_t CType;
  const char* Name;
  const char* Exts;
};

// Many audio demuxers declare no extensions (they are found by probing),
// and others declare video ones, so the extensions are ours.
constexpr TKnownFormat kFormats[] = {
    {"mp3", CTYPE_STREAM_MP3, "MPEG audio", "*.mp3;*.mp2;*.mp1;*.mpa;*.m2a"},
    {"ogg", CTYPE_STREAM_VORBIS, "Ogg Vorbis, Opus, FLAC", "*.ogg;*.oga;*.opus;*.spx"},
    {"flac", CTYPE_STREAM_FLAC, "FLAC", "*.flac;*.fla"},
    {"wav", CTYPE_STREAM_WAV, "WAVE, RF64, Broadcast Wave", "*.wav;*.bwf"},
    {"w64", CTYPE_STREAM_WAV, "Sony Wave64", "*.w64"},
    {"aiff", CTYPE_STREAM_AIFF, "AIFF", "*.aif;*.aiff;*.aifc"},
    {"mp4", CTYPE_STREAM_MP4, "MPEG-4 audio", "*.m4a;*.m4b;*.mp4;*.3gp;*.3g2"},
    {"aac", CTYPE_STREAM_AAC, "AAC (ADTS)", "*.aac;*.adts"},
    {"asf", CTYPE_STREAM_WMA, "Windows Media Audio", "*.wma;*.asf"},
    {"ac3", CTYPE_STREAM_OTHER, "AC-3", "*.ac3"},
    {"eac3", CTYPE_STREAM_OTHER, "E-AC-3", "*.eac3;*.ec3"},
    {"dts", CTYPE_STREAM_OTHER, "DTS", "*.dts"},
    {"wv", CTYPE_STREAM_OTHER, "WavPack", "*.wv"},
    {"ape", CTYPE_STREAM_OTHER, "Monkey's Audio", "*.ape;*.apl;*.mac"},
    {"mpc", CTYPE_STREAM_OTHER, "Musepack", "*.mpc;*.mp+;*.mpp"},
    {"tta", CTYPE_STREAM_OTHER, "True Audio", "*.tta"},
    {"tak", CTYPE_STREAM_OTHER, "TAK", "*.tak"},
    {"matroska", CTYPE_STREAM_OTHER, "Matroska audio, WebM", "*.mka;*.webm"},
    {"caf", CTYPE_STREAM_OTHER, "Core Audio Format", "*.caf"},
    {"au", CTYPE_STREAM_OTHER, "Sun AU", "*.au;*.snd"},
    {"amr", CTYPE_STREAM_OTHER, "AMR", "*.amr"},
    {"dsf", CTYPE_STREAM_OTHER, "DSD stream file", "*.dsf"},
    {"voc", CTYPE_STREAM_OTHER, "Creative Voice", "*.voc"},
    {"shn", CTYPE_STREAM_OTHER, "Shorten", "*.shn"},
    {"gsm", CTYPE_STREAM_OTHER, "GSM", "*.gsm"},
};

}  // namespace

const TPluginInfo* LibraryGetFormats() {
  // One list for the process's life, held by a static object (not a loose
  // heap block), so that leak checkers see it as reachable.
  struct TFormatList {
    std::vector<TPluginForm> Forms;
    TPluginInfo Info;
  };
  static const TFormatList gList = [] {
    TFormatList list;
    for (const TKnownFormat& f : kFormats)
      if (ff::av_find_input_format(f.Demuxer)) list.Forms.push_back(TPluginForm{f.CType, f.Name, f.Exts});
    list.Info.Version = VERSION;
    list.Info.FormatCount = uint32_t(list.Forms.size());
    return list;
  }();
  static const TPluginInfo gInfo = [] {
    TPluginInfo info = gList.Info;
    info.Formats = gList.Forms.data();
    return info;
  }();
  return detail::Ok<const TPluginInfo*>(&gInfo);
}

}  // namespace tessaron::alib
