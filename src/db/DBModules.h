// The module that brings the local music database file into the system:
// it registers the file connection as a database kind, the hour template
// items, and the device node of the database window's pre-listen.
#pragma once

#include <string>

#include "app/BaseModule.h"

namespace tessaron {

// "PELLADO DB (local mode)".
class TDBLiteModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
