/*
 * Maps the decoder's own probe result onto the library's TFileContent.
 */
#include "audiolib/ContentProbe.h"

#include "audiolib/Decoder.h"

namespace tessaron::alib {

TFileContent ProbeFileContent(const std::string& iPath) {
  switch (detail::TDecoder::ProbeFile(iPath)) {
    case detail::TDecoder::TContent::Audio: return TFileContent::Audio;
    case detail::TDecoder::TContent::NoAudio: return TFileContent::NoAudio;
    // Shares the final return, so a value without a case also gives Unreadable.
    case detail::TDecoder::TContent::Unreadable: break;
  }
  return TFileContent::Unreadable;
}

}  // namespace tessaron::alib
