// A sound card's mixer as scripts reach it (the mixer module's
// Mixer(iIndex)), declared with the program-wide interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Interface.h"

namespace tessaron {

// One sound card's mixer as scripts reach it (Mixer(iIndex)): a line is a
// destination and a connection (-1: the destination line itself); lines
// that do not exist answer 0 and false and change nothing.
class IMixer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3DC5BDD9-59CF-4583-BB91-39B8C556B129}");
  virtual std::string GetProductName() = 0;
  virtual int32_t GetDestinationCount() = 0;
  virtual void Mute(int32_t iDestination, int32_t iConnection) = 0;
  virtual void Unmute(int32_t iDestination, int32_t iConnection) = 0;
  virtual bool IsMuted(int32_t iDestination, int32_t iConnection) = 0;
  // Volumes from 0 to 65535; the mute state stays as it is.
  virtual void GetVolume(int32_t iDestination, int32_t iConnection, int32_t& oLeft, int32_t& oRight) = 0;
  virtual void SetVolume(int32_t iDestination, int32_t iConnection, int32_t iLeft, int32_t iRight) = 0;
};

}  // namespace tessaron
