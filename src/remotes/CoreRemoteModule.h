// TCoreRemoteModule ("Core Remote Mechanisms"): the remotes every studio
// has at hand (serial lines; hotkeys) and their dialogs.
#pragma once

#include <string>

#include "app/BaseModule.h"

namespace tessaron {

class TCoreRemoteModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
