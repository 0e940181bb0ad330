// The scripts' SQL connections, compiled and run by the script engine on an
// SQLite database in memory: every operation reached by its position, the
// values bound by index and by name, NULLs, transactions, and SQL errors as
// run-time errors of the script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/SQLScriptPlugin.h"
#include "scriptengine/ScriptEngine.h"
#include "support/TestInstance.h"

namespace tessaron::test {
namespace {

// Keeps the bindings a plug-in adds when the script is made.
class TBindingScript : public TInterfacedObject, public virtual IScript {
 public:
  void AddPSPlugin(const TRef<IScriptBinding>& iBinding) override { fBindings.push_back(iBinding); }
  std::function<void()> GetProcMethod(const std::string&) override { return {}; }
  std::vector<TRef<IScriptBinding>> fBindings;
};

class SQLScriptPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TRef<TSQLDatabasesScriptPlugin> plugin = CreateObject<TSQLDatabasesScriptPlugin>(TRef<IInstanceData>(fInstance));
    TRef<TBindingScript> script(new TBindingScript());
    plugin->OnCreate(TRef<IScript>(script.get()));
    for (const TRef<IScriptBinding>& binding : script->fBindings) binding->CompileImport(fEngine);
    fEngine.SetOutput([this](const std::string& iText) { fOutput += iText; });
  }
  // Compiles and runs; the text written.
  std::string Run(const std::string& iSource) {
    fOutput.clear();
    EXPECT_TRUE(fEngine.Compile(iSource)) << fEngine.MessageText();
    fEngine.Execute();
    return fOutput;
  }

  TRef<TTestInstance> fInstance = NewTestInstance();
  scriptengine::Script fEngine;
  std::string fOutput;
};

TEST_F(SQLScriptPluginTest, AScriptWritesAndReadsADatabase) {
  EXPECT_EQ(fEngine.RejectedDeclarations(), std::vector<std::string>{});
  EXPECT_EQ(Run("var c: ISQLConnection; s: ISQLPreparedStatement; r: ISQLResultSet;\n"
                "begin\n"
                "  c := CreateSQLConnection('DriverID=SQLite;Database=:memory:');\n"
                "  Writeln(c.PingServer);\n"
                "  s := c.PrepareStatement('CREATE TABLE songs (id INTEGER, title VARCHAR, length REAL)');\n"
                "  s.ExecuteUpdatePrepared;\n"
                "  s := c.PrepareStatement('INSERT INTO songs VALUES (:id, :title, :length)');\n"
                "  s.SetIntByName('id', 1); s.SetStringByName('title', 'First'); s.SetFloatByName('length', 2.5);\n"
                "  Writeln(s.ExecuteUpdatePrepared);\n"
                "  s.SetInt(1, 2); s.SetString(2, 'Second'); s.SetNullByName('length', ftFloat);\n"
                "  s.ExecuteUpdatePrepared;\n"
                "  c.SetIsolationLevel(ilSerializable);\n"
                "  c.BeginTransaction;\n"
                "  s.SetValue(1, 3); s.SetValue(2, 'Rolled back'); s.SetValue(3, 1.5); s.ExecuteUpdatePrepared;\n"
                "  c.RollbackTransaction;\n"
                "  c.BeginTransaction;\n"
                "  s.SetValueByName('id', 4); s.SetMemoByName('title', 'Kept'); s.SetNull(3, ftFloat);\n"
                "  s.ExecuteUpdatePrepared;\n"
                "  c.CommitTransaction;\n"
                "  s := c.PrepareStatement('SELECT id, title, length FROM songs ORDER BY id');\n"
                "  r := s.ExecuteQueryPrepared;\n"
                "  while r.Next do\n"
                "    if r.IsNull(3) then Writeln(r.GetInt(1), ' ', r.GetString(2), ' -')\n"
                "    else Writeln(r.GetValue(1), ' ', r.GetMemo(2), ' ', r.GetString(3));\n"
                "  if r.First then Writeln(r.GetString(2));\n"
                "end."),
            "True\n1\n1 First 2.5\n2 Second -\n4 Kept -\nFirst\n");
}

TEST_F(SQLScriptPluginTest, AnSQLErrorIsARunTimeErrorOfTheScript) {
  ASSERT_TRUE(fEngine.Compile("var c: ISQLConnection; s: ISQLPreparedStatement;\n"
                              "begin\n"
                              "  c := CreateSQLConnection('DriverID=SQLite;Database=:memory:');\n"
                              "  s := c.PrepareStatement('SELECT * FROM missing');\n"
                              "  s.ExecuteQueryPrepared;\n"
                              "end."))
      << fEngine.MessageText();
  try {
    fEngine.Execute();
    ADD_FAILURE() << "no error";
  } catch (const scriptengine::RuntimeError& e) {
    EXPECT_NE(e.Text.find("no such table: missing"), std::string::npos) << e.what();
  }
  ASSERT_TRUE(fEngine.Compile("begin CreateSQLConnection('DriverID=Nothing'); end.")) << fEngine.MessageText();
  EXPECT_THROW(fEngine.Execute(), scriptengine::RuntimeError);
}

}  // namespace
}  // namespace tessaron::test
