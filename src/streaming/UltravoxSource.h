// A source connection to a Shoutcast v2 server in its own protocol
// (UltravoxFrames.h): the login, the encoded audio as data frames, titles
// as XML metadata, and the end of the broadcast.  Network time is real
// time: the login has its deadline, and a send the server does not take
// within five seconds counts as a lost connection.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "streaming/UltravoxFrames.h"

namespace tessaron {

class TUltravoxSource {
 public:
  struct TLogin {
    std::string Host;
    int32_t Port = 8000;
    std::string StreamID;
    std::string User;
    std::string Password;
    std::string Name, Genre, URL;
    bool Public = true;
    int32_t Bitrate = 128;  // kbit/s
    uint16_t DataType = uvox::kDataMP3;
  };

  TUltravoxSource() = default;
  ~TUltravoxSource();
  TUltravoxSource(const TUltravoxSource&) = delete;
  TUltravoxSource& operator=(const TUltravoxSource&) = delete;

  // Connects and logs in; raises std::runtime_error with the reason (the
  // server's refusal as it gave it, or the network's).
  void Open(const TLogin& iLogin, int iTimeoutMs);
  // False once the connection is lost.
  bool SendData(const uint8_t* iData, size_t iLength);
  bool SendTitle(const std::string& iTitle);
  // Ends the broadcast and closes; idempotent.
  void Close();

  // The data frame type of a stream's content type.
  static uint16_t DataTypeFor(const std::string& iContentType);

 private:
  bool SendAll(const std::string& iBytes);

  std::mutex fLock;  // one sender at a time; nothing is called under it
  int fSocket = -1;
  uint16_t fDataType = uvox::kDataMP3;
};

}  // namespace tessaron
