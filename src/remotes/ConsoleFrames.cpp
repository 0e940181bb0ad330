#include "remotes/ConsoleFrames.h"

#include <string>

#include "framework/TextFormat.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

uint8_t SASChecksum(uint8_t iCommand, const std::string& iPayload) {
  uint8_t sum = iCommand;
  for (char c : iPayload) sum = uint8_t(sum + uint8_t(c));
  return uint8_t(-sum);
}

std::string SASFrame(uint8_t iCommand, const std::string& iPayload) {
  if (iPayload.size() > 254) throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iPayload.size())}));
  std::string frame;
  frame.reserve(iPayload.size() + 4);
  frame.push_back(SAS_STX);
  frame.push_back(char(uint8_t(iPayload.size() + 1)));
  frame.push_back(char(iCommand));
  frame.append(iPayload);
  frame.push_back(char(SASChecksum(iCommand, iPayload)));
  return frame;
}

}  // namespace tessaron
