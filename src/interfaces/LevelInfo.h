// The signal levels of a source, a record device or a player: what level
// meters show.  The source announces a change of what stands behind it
// (another channel count) with "LEVELINFO_CHANGE".
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/Objects.h"

namespace tessaron {

class ILevelInfo : public virtual IObservable {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{DC19434C-BAA8-4DFE-9433-82B89BE6BDE1}");
  virtual int32_t GetLevelChannelCount() = 0;
  // One linear level per channel; false when none are available.
  virtual bool GetLevels(std::vector<float>& oLevels) = 0;
};

}  // namespace tessaron
