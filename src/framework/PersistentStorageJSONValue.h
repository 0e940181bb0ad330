// Conversion between the key/value storage tree and RapidJSON values, for
// code that works with the JSON library directly.  Include only where
// RapidJSON is wanted; the tree itself does not need it.
#pragma once

#include <rapidjson/document.h>

#include "interfaces/PersistentStorage.h"

namespace tessaron {

// null, Boolean, number (always a 64-bit float), string, array, object;
// nesting deeper than kMaxJSONDepth raises "Not a valid JSON object".
TRef<IPersistentStorage> PersistentStorageFromJSONValue(const rapidjson::Value& iValue);
// The tree as a RapidJSON value; members in member order.
rapidjson::Value PersistentStorageToJSONValue(const TRef<IPersistentStorage>& iNode,
                                              rapidjson::MemoryPoolAllocator<>& iAllocator);

}  // namespace tessaron
