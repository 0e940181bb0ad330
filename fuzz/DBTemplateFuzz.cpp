// Any bytes as an hour template's XML: reading either gives a template or
// raises, never crashes; a template read once writes XML that reads back to
// the same XML.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzModelInstance.h"
#include "db/DBTemplate.h"

using namespace tessaron;

namespace {

// Every template item class, the regions module's included.
void RegisterEveryTemplateClass(const TRef<IFactory>& iFactory) {
  RegisterDBTemplateClasses(iFactory);
  RegisterRegionDBTemplateClass(iFactory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TRef<IInstanceData> instance = fuzz::FuzzModelInstance(&RegisterEveryTemplateClass);
  const std::string text(reinterpret_cast<const char*>(data), size);
  TRef<IDBTemplate> first;
  try {
    first = LoadDBTemplateFromXML(instance, text);
  } catch (const std::exception&) {
    return 0;
  }
  const std::string xml = GetDBTemplateXML(first);
  TRef<IDBTemplate> second = LoadDBTemplateFromXML(instance, xml);
  const std::string again = GetDBTemplateXML(second);
  if (again != xml) {
    std::fprintf(stderr, "first writing:\n%s\nsecond writing:\n%s\n", xml.c_str(), again.c_str());
    std::abort();
  }
  if (second->GetCount() != first->GetCount()) std::abort();
  return 0;
}
