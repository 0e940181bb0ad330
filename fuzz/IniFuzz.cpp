// The ini reader of the configuration store: any bytes load (in whatever
// encoding they seem to be); the written form reads back to the same written
// form, every section and key found reads back through the quoting layer, and
// a value written through it reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/AutoSaveMemIniFile.h"
#include "app/MemIniFile.h"
#include "interfaces/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  TMemIniFile ini;
  ini.SetBytes(bytes);
  std::string text = ini.GetText();
  std::string written = ini.GetBytes();

  TMemIniFile again;
  again.SetBytes(written);
  if (again.GetText() != text) std::abort();

  for (const std::string& section : ini.SectionNames()) {
    ini.SectionHasLines(section);
    for (const std::string& line : ini.SectionLines(section)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value;
      if (!ini.FindValue(section, line.substr(0, eq), value)) std::abort();
      UnquoteIniValue(value);
    }
  }

  // Whatever value the input holds, the quoting layer keeps it intact.
  std::string value = bytes.substr(0, bytes.find_first_of("\r\n"));
  TMemIniFile store;
  store.SetValue("S", "K", QuoteIniValue(value));
  TMemIniFile reread;
  reread.SetText(store.GetText());
  std::string stored;
  if (!reread.FindValue("s", "k", stored) || UnquoteIniValue(stored) != value) std::abort();
  return 0;
}
