// The mix editor module ("Mix Editor"): while it is loaded the playlist
// views offer the mix editor.  It registers nothing.
#pragma once

#include <string>

#include "app/BaseModule.h"

namespace tessaron {

class TMixEditorModule : public TBaseModule, public virtual IMixEditorModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
};

}  // namespace tessaron
