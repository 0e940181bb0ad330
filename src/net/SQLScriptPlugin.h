// The scripts' direct SQL connections: the types TSQLIsolationLevel and
// TFieldType, the interfaces ISQLResultSet, ISQLPreparedStatement and
// ISQLConnection with the SQL layer's operations in their order (the engine
// calls them by position), and CreateSQLConnection, which opens any
// database the SQL layer reaches from a connection definition.  SQL errors
// are run-time errors of the script.
#pragma once

#include "scripting/ScriptingModule.h"

namespace tessaron {

class TSQLDatabasesScriptPlugin : public TBaseScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSQLDatabasesScriptPlugin, .ID = "SQLDatabases", .Description = "SQL Databases");
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override {}
  void Finalize() override {}
};

}  // namespace tessaron
