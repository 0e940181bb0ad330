// The modules of the exchange formats with other systems: each registers its
// importers and exporters with the factory (priority 0) when initialised.
#pragma once

#include <string>

#include "app/BaseModule.h"

namespace tessaron {

// "DigAS Import": the show file importer.
class TDigASModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// "Powergold Import/Export": the automation file importer, then the library exporter.
class TPowergoldModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// "Norvik Database Import": the HRDat.txt library importer.
class TNorvikModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// "QXPE Playlist Export": the self-contained playlist exporter, then its importer.
class TPlaylistExportModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
