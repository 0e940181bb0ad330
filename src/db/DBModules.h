// The modules that bring the own music database into the system.
//
// TDBLiteModule: the local database file as a database kind, the
// generate-playlists action and its dialog (installed by the database GUI,
// as below), the random and specific hour template items, and the device
// node of the database window's pre-listen.
//
// TDBProModule (network mode): the two database server kinds, ahead of the
// local file in the factory's list of database kinds whatever the order the
// modules start in, the sub-playlist template items, and the server kinds'
// configuration forms.  The forms live in the database GUI, a layer above
// this one: the GUI installs their registration (SetFormRegistration) and
// the module runs it in its place in the order.
#pragma once

#include <functional>
#include <string>

#include "app/BaseModule.h"
#include "interfaces/Modules.h"

namespace tessaron {

class IFactory;

// "PELLADO DB (local mode)".  It offers IDBLiteModule: without a playout
// module the program starts in the database window's "db" run mode.
class TDBLiteModule : public TBaseModule, public virtual IDBLiteModule {
 public:
  using TFormRegistration = std::function<void(const TRef<IFactory>&)>;
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;

  // The registration of the module's dialogs (the generate-playlists
  // action's), which live in the database GUI; none until it installs it.
  static void SetFormRegistration(TFormRegistration iRegistration);
};

// "PELLADO DB (network mode)".
class TDBProModule : public TBaseModule {
 public:
  using TFormRegistration = std::function<void(const TRef<IFactory>&)>;
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;

  // The registration of the server kinds' configuration forms (none until
  // the database GUI installs it; an empty function removes it).
  static void SetFormRegistration(TFormRegistration iRegistration);
};

// "Miscellaneous Database Connections": the folder source ("OnTheFly") and
// the media player's library ("iTunes"), then their configuration dialogs
// (installed by the database GUI, as above).
class TMiscDatabasesModule : public TBaseModule {
 public:
  using TFormRegistration = std::function<void(const TRef<IFactory>&)>;
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  static void SetFormRegistration(TFormRegistration iRegistration);
};

// "SQL Database Connections": outside SQL databases as item sources (the
// SAM Broadcaster 4 song library), and the SQL play log and the sources'
// connection dialog, which live in higher layers: they install their
// registration.
class TSQLDatabasesModule : public TBaseModule {
 public:
  using TRegistration = std::function<void(const TRef<IFactory>&)>;
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  // Adds a registration the module runs after its own classes.
  static void AddRegistration(const std::string& iName, TRegistration iRegistration);
};

}  // namespace tessaron
