// TTessaronInstance: the application instance created at start.  It adds the
// configuration store on the "config" folder of the root folder, the module
// list, the product name and the run mode named on the command line.
#pragma once

#include <string>

#include "app/InstanceData.h"

namespace tessaron {

class TTessaronInstance : public TInstanceData, public virtual ITessaronInstance {
 public:
  // The instance on iRootFolder for the run mode named iModeName, with its
  // services made in the fixed order.  Initialize creates the modules; call
  // Finalize before dropping the last reference, since the services hold the
  // instance.
  static TRef<TTessaronInstance> New(const std::string& iRootFolder, const std::string& iModeName,
                                     TInstanceServiceCreators iCreators = {});

  // Exact names: "", "playout" and "layout" rmPlayout; "db" rmDatabase;
  // "config" rmConfig; "tag" rmTagging; "dbserver" rmDBServer; else rmUnknown.
  static TRunMode RunModeFromName(const std::string& iModeName);

  std::string GetProductName() override;
  // Then the settings files that could not be read go to the system log.
  void Initialize() override;

 protected:
  TTessaronInstance(const std::string& iRootFolder, TRunMode iRunMode, TInstanceServiceCreators iCreators);

  // TIniFileConfiguration on the root folder's "config" folder.
  void CreateConfiguration() override;
  void CreateModules() override;
};

}  // namespace tessaron
