// Volume envelope files from any bytes: a load either succeeds or raises
// the program's error, the sorted view is sorted, and every level the
// envelope gives is a number the mixer can use.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInputFile.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "model/Envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TRef<IInstanceData> instance = fuzz::FuzzModelInstance(nullptr);
  const std::string file = fuzz::WriteFuzzInput("envelope.xml", bytes);
  TRef<TEnvelope> envelope = CreateObject<TEnvelope>(instance, 0.0f, 0.0f);
  try {
    envelope->LoadFromFile(file);
  } catch (const Exception&) {
    return 0;
  }
  TTimeValueArray positions;
  TSingleArray values;
  envelope->GetSortedPoints(positions, values);
  if (positions.size() != values.size()) std::abort();
  for (size_t i = 1; i < positions.size(); ++i)
    if (!(positions[i - 1] <= positions[i])) std::abort();
  const TTimeValue duration = 600;
  for (size_t i = 0; i <= positions.size(); ++i) {
    const TTimeValue at = i < positions.size() ? positions[i] : duration / 2;
    if (std::isnan(envelope->GetValueAtPosition(at, duration))) std::abort();
  }
  return 0;
}
