// Audio files for the tests of the file type handlers, the peak analyzer
// and auto cue: encoded by Debian's programs (ffmpeg, lame, flac) started
// without a shell, or written by hand where the tests need exact chunks.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace tessaron::test {

// Runs a program with its arguments (output to /dev/null); its exit code,
// -1 when it could not be started.
inline int RunProgram(const std::vector<std::string>& iArgs) {
  std::vector<char*> argv;
  for (const std::string& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ffmpeg making iPath from a lavfi source ("sine=frequency=440:duration=3")
// with the extra output arguments.
inline bool FFmpegEncode(const std::string& iSource, const std::string& iPath,
                         const std::vector<std::string>& iOutputArgs) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f",     "lavfi",    "-i",           iSource};
  args.insert(args.end(), iOutputArgs.begin(), iOutputArgs.end());
  args.push_back(iPath);
  return RunProgram(args) == 0;
}

// A 16-bit PCM WAV file with extra chunks (id, body) before "data";
// iSample(frame, channel) in -1..1.
template <class F>
bool WritePCMWav(const std::string& iPath, uint32_t iRate, uint16_t iChannels, uint32_t iFrames, F iSample,
                 const std::vector<std::pair<std::string, std::string>>& iChunks = {}) {
  std::string body;
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [](std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
  };
  body += "WAVEfmt ";
  u32(body, 16);
  u16(body, 1);
  u16(body, iChannels);
  u32(body, iRate);
  u32(body, iRate * iChannels * 2);
  u16(body, uint16_t(iChannels * 2));
  u16(body, 16);
  for (const auto& [id, chunk] : iChunks) {
    body += id;
    u32(body, uint32_t(chunk.size()));
    body += chunk;
    if (chunk.size() & 1) body.push_back('\0');
  }
  body += "data";
  u32(body, iFrames * iChannels * 2);
  for (uint32_t f = 0; f < iFrames; ++f)
    for (uint16_t c = 0; c < iChannels; ++c) {
      double v = iSample(f, c);
      v = v > 1 ? 1 : (v < -1 ? -1 : v);
      u16(body, uint16_t(int16_t(v * 32767)));
    }
  std::string file = "RIFF";
  u32(file, uint32_t(body.size()));
  file += body;
  std::ofstream out(iPath, std::ios::binary);
  out.write(file.data(), std::streamsize(file.size()));
  return bool(out);
}

// The 44 bytes a WAV file begins with: format iFormatTag (1: PCM) of 16-bit
// samples, with iDataBytes as the data chunk's size.  Alone they are a
// recording that has just begun: audio whose length is not known yet.
inline std::string WavHeader(uint32_t iRate, uint16_t iChannels, uint16_t iFormatTag, uint32_t iDataBytes) {
  std::string header = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(char((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    header.push_back(char(v & 0xFF));
    header.push_back(char(v >> 8));
  };
  u32(36 + iDataBytes);
  header += "WAVEfmt ";
  u32(16);
  u16(iFormatTag);
  u16(iChannels);
  u32(iRate);
  u32(iRate * iChannels * 2);
  u16(uint16_t(iChannels * 2));
  u16(16);
  header += "data";
  u32(iDataBytes);
  return header;
}

// A RIFF LIST/INFO chunk body of (id, value) items.
inline std::string InfoList(const std::vector<std::pair<std::string, std::string>>& iItems) {
  std::string list = "INFO";
  for (const auto& [id, value] : iItems) {
    std::string v = value;
    v.push_back('\0');
    list += id;
    for (int i = 0; i < 4; ++i) list.push_back(char((v.size() >> (8 * i)) & 0xFF));
    list += v;
    if (v.size() & 1) list.push_back('\0');
  }
  return list;
}

}  // namespace tessaron::test
