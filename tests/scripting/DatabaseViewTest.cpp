// The music database as scripts see it: its constants, exception classes
// and connection interfaces.
#include "db/LocalDatabaseFile.h"
#include "scripting/BindingSupport.h"
#include "scripting/ScriptProgramSupport.h"

namespace tessaron::test {
namespace {

using DatabaseViewTest = ScriptProgramFixture;

TEST_F(DatabaseViewTest, TheDatabaseViewGivesItsConstantsAndTheFileOfALocalConnection) {
  TRef<TDBConnectionLite> connection = CreateObject<TDBConnectionLite>(Inst());
  connection->SetFilename("/music/library.qxdb");
  scriptengine::Script script;
  // The units are imported before AddFunction and Compile, because the function's header names
  // IDatabase and the script uses the database constants and connection interfaces.
  for (const char* name :
       {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces", "DBTypes", "DBInterfaces"})
    bindings::FindBindingUnit(name)->CompileImport(script);
  std::string out;
  script.SetOutput([&](const std::string& iText) { out += iText; });
  // Hands the script the very object the test holds, typed only as IDatabase, so the script has to
  // cast it before it can call GetFilename.
  script.AddFunction("function Connection: IDatabase", [&](scriptengine::HostCall& c) {
    c.Result = bindings::WrapInterface(TRef<IDatabase>(connection.get()));
  });
  // The object is a local connection, so the cast to IDBConnectionPro raises; GetHost is never
  // reached and the except branch writes the third line.
  ASSERT_TRUE(script.Compile(
      "var pro: IDBConnectionPro;\n"
      "begin\n"
      "  Writeln(IntToStr(DB_MAX_SUBPLAYLIST) + ' ' + IntToStr(DBSchemaVersion) + ' ' + IntToStr(DefaultDBOptions));\n"
      "  Writeln((Connection as IDBConnectionLite).GetFilename);\n"
      "  try\n"
      "    pro := Connection as IDBConnectionPro;\n"
      "    Writeln(pro.GetHost);\n"
      "  except\n"
      "    Writeln('not a server connection');\n"
      "  end;\n"
      "end."))
      << script.MessageText();
  script.Execute();
  // The whole output is compared, so the order counts too: the three constants joined by spaces,
  // the filename set above, then the except branch's line.
  EXPECT_EQ(out, "64 20 7\n/music/library.qxdb\nnot a server connection\n");
  // A handler may name the database's exception classes.
  EXPECT_TRUE(script.Compile("begin try except on E: EAccessDenied do ; end; end.")) << script.MessageText();
}

}  // namespace
}  // namespace tessaron::test
