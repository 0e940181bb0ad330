#include "playout/CartWallCommand.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"

namespace tessaron {

namespace {

// Beyond +-999 dB there is nothing (left) to hear.
float ClampWallDecibel(double iValue) {
  if (std::isnan(iValue)) return -999.0f;
  return float(std::clamp(iValue, -999.0, 999.0));
}

// Digits (and one decimal point) as a number; false beyond the range of
// doubles.
bool WallNumber(std::string iText, double& oValue) {
  std::replace(iText.begin(), iText.end(), ',', '.');
  const char* end = iText.data() + iText.size();
  auto [at, error] = std::from_chars(iText.data(), end, oValue);
  return error == std::errc() && at == end && std::isfinite(oValue);
}

}  // namespace

float TCartWallTextCommand::VolumeAfter(float iVolume) const {
  const double linear = DecibelToLinear(iVolume);
  switch (VolumeForm) {
    case vfDecibel:
      return ClampWallDecibel(Value);
    case vfPercent:
      return ClampWallDecibel(LinearToDecibel(float(Value / 100.0)));
    case vfPercentUp:
      return ClampWallDecibel(LinearToDecibel(float(linear + Value / 100.0)));
    case vfPercentDown:
      return ClampWallDecibel(LinearToDecibel(float(std::max(0.0, linear - Value / 100.0))));
  }
  return iVolume;
}

TCartWallTextCommand ParseCartWallTextCommand(const std::string& iText) {
  TCartWallTextCommand command;
  using C = TCartWallTextCommand;
  if (iText == "CARTWALL CLOSE ALL") {
    command.Kind = C::wcCloseAll;
  } else if (iText == "CARTWALL STOP ALL") {
    command.Kind = C::wcStopAll;
  } else if (iText == "CARTWALL PFL ON") {
    command.Kind = C::wcPFLOn;
  } else if (iText == "CARTWALL PFL OFF") {
    command.Kind = C::wcPFLOff;
  } else if (iText == "CARTWALL PFL ON/OFF") {
    command.Kind = C::wcPFLToggle;
  } else if (iText.rfind("CARTWALL VOLUME", 0) == 0) {
    TTessaronRegExpr re;
    if (re.Matches(R"(^CARTWALL VOLUME\s+(\d+)%$)", iText))
      command.VolumeForm = C::vfPercent;
    else if (re.Matches(R"(^CARTWALL VOLUME\s+\+(\d+)%$)", iText))
      command.VolumeForm = C::vfPercentUp;
    else if (re.Matches(R"(^CARTWALL VOLUME\s+\-(\d+)%$)", iText))
      command.VolumeForm = C::vfPercentDown;
    else if (re.Matches(R"(^CARTWALL VOLUME\s+((\-)?\d+([.,]\d+)?)$)", iText))
      command.VolumeForm = C::vfDecibel;
    else
      return command;
    if (WallNumber(re.Match(1), command.Value)) command.Kind = C::wcVolume;
  }
  return command;
}

}  // namespace tessaron
