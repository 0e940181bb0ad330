// What a server sends first when it is asked for an address over plain
// HTTP.  FFmpeg reads the answer's header below where its bytes can be
// counted, so a server that answers with something else than HTTP looks to
// it like one that never answers: an open that timed out without a byte of
// body asks the server once more, itself, to tell the two apart.
#pragma once

#include <cstdint>
#include <string>

namespace tessaron::alib::detail {

enum class THttpAnswer {
  Unknown,  // no answer within the time, or no plain HTTP address
  Http,     // a status line of HTTP (or of an ICY server)
  NotHttp,  // bytes that begin no status line
};

// Connects to the host of iURL (http:// only), asks for its path with
// iAgent and reads the start of the answer, all within iTimeoutMs.
THttpAnswer ProbeHttpAnswer(const std::string& iURL, const std::string& iAgent, uint32_t iTimeoutMs);

// The verdict on the first bytes of an answer (for the probe and its tests).
THttpAnswer JudgeHttpAnswer(const std::string& iStart);

}  // namespace tessaron::alib::detail
