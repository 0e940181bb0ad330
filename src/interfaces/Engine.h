// What the application instance knows of the playout engine: the counts of
// playback controls and players (IEngineInfo), which the instance answers
// from the configuration until an engine registers itself as a client.
#pragma once

#include <cstdint>

#include "interfaces/Interface.h"

namespace tessaron {

class IEngineInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{CF5E8B82-3A31-4A7A-93DB-0F2258908829}");
  virtual int32_t GetPlaybackControlCount() = 0;
  // iPlaybackControl counts from 0.
  virtual int32_t GetPlayerCount(int32_t iPlaybackControl) = 0;
  virtual int32_t GetCartPlayerCount() = 0;
  virtual void SetCartPlayerCount(int32_t iValue) = 0;
};

// The playout engine; its operations come with the engine itself.
class IEngine : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2CAF4D73-7981-4BFC-ADAA-026A00539379}");
};

}  // namespace tessaron
