// Option sets of the audio module that turn into flags of the audio library.
#pragma once

#include "interfaces/EnumTypes.h"

namespace tessaron {

// Module-wide options of the audio module.
TESSARON_ENUM(TBassOption, "bo", boPitching, boStreamPrescan, boCacheRemoteFiles, boAsyncFileReading);
using TBassOptions = TSet<TBassOption>;

// Options of a native playback device.
TESSARON_ENUM(TBassNativePlaybackDeviceOption, "bnpdo", bnpdoForceMultichannel, bnpdoIgnoreSpeakers,
              bnpdoSampleSoftware, bnpdoSampleFloat, bnpdoKeepOpen);
using TBassNativePlaybackDeviceOptions = TSet<TBassNativePlaybackDeviceOption>;

}  // namespace tessaron
