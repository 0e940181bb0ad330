// The cartwall's own text commands from any bytes: reading never raises,
// and a volume command gives every cart a volume within -999..999 dB.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "playout/CartWallCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TCartWallTextCommand command = ParseCartWallTextCommand(text);
  if (command.Kind != TCartWallTextCommand::wcVolume) return 0;
  for (float before : {-999.0f, -60.0f, -6.0f, 0.0f, 6.0f, 999.0f}) {
    const float after = command.Volume.Apply(before);
    if (!std::isfinite(after) || after < -999.0f || after > 999.0f) std::abort();
  }
  return 0;
}
