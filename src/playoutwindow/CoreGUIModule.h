// The core GUI module: contributes the program's own windows to the factory
// (tool-window kinds and their dialogs, the item dialog's pages, the text
// cue editor, the "config" and "tag" run modes), declares the GUI's two
// device nodes and lists the text commands the GUI understands.  It owns no
// window; hosts find what it registered by key in registration order, which
// is therefore behaviour: menus, lists and page trees follow it.
//
// Windows that live in other folders or are still being written join
// through the registration hooks below, each called at its fixed place in
// the order (the hook stays empty until its code exists).
#pragma once

#include <functional>
#include <string>

#include "app/BaseModule.h"
#include "interfaces/Factory.h"

namespace tessaron {

class TCoreGUIModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  using TRegistration = std::function<void(const TRef<IFactory>&)>;

  // "Core GUI Module" (translated).
  std::string GetDescription() override;
  // The registrations in their fixed order, then the two device nodes.
  void Initialize() override;
  // The playlist, player and browser commands for the current number of
  // playlists and players (asked of the engine information each time).
  TRef<IStrings> GetCommandList() override;

  // Each replaces the program's own registration at its place in the order
  // (empty: the program's own again).
  // The configuration forms of actions and cue data items (registered first).
  static void SetActionConfigFormRegistration(TRegistration iRegistration);
  // The browser kinds under IBrowser and the browser keys after them.
  static void SetBrowserRegistration(TRegistration iRegistration);
  // The core configuration pages and the control panel's subset of them.
  static void SetConfigPageRegistration(TRegistration iRegistration);
};

// The commands of GetCommandList for iPlaylistPlayers[i] players in each
// playlist i.
TRef<IStrings> CoreGUICommandList(const std::vector<int32_t>& iPlaylistPlayers);

}  // namespace tessaron
