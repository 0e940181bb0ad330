// Program-wide scalar types.
#pragma once

#include <cstdint>

namespace tessaron {

// A time position or duration in seconds.
using TTimeValue = double;
// Days since 30 December 1899, the time of day as the fraction.
using TDateTime = double;
// Random 64-bit identity of an update object.
using TObjectID = int64_t;
// Handle of a message queue at the dispatcher.
using TMessageHandle = uint32_t;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;

}  // namespace tessaron
