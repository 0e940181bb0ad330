// The remote modules' generated binding units against the operation counts
// their interfaces have for scripts, and their names reaching a script only
// through the module's script plug-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remotes/RemoteScriptSupport.h"
#include "scriptengine/ScriptEngine.h"
#include "scripting/BindingSupport.h"

namespace tessaron {
namespace {

struct TCount {
  const char* Name;
  int Count;
};

struct TUnitCase {
  const char* Unit;
  std::vector<TCount> Interfaces;
};

std::vector<TUnitCase> UnitCases() {
  return {
      {"IOWarriorInterface", {{"IIOWarriorRemote", 6}}},
      {"SASInterface",
       {{"ISASRemote", 29}, {"ISerialSASRemote", 2}, {"IIPSASRemote", 4}, {"ISASAction", 0}, {"ISASSourceAction", 2},
        {"ISASSourceLevelAction", 2}, {"ISASSetFaderLevelAction", 2}, {"ISASSetFaderInputGainAction", 0},
        {"ISASSetPFLOnAction", 0}, {"ISASSetPFLOffAction", 0}, {"ISASSetFaderStartOnAction", 0},
        {"ISASSetFaderStartOffAction", 0}, {"ISASSetGPIAction", 2}, {"ISASSetGPIOnAction", 0},
        {"ISASSetGPIOffAction", 0}}},
      {"SASTypes", {}},
      {"WMClientInterface", {{"IWMClientRemote", 10}}},
      {"DMAXInterfaces", {{"IDMAXRemote", 6}}},
      {"DMAXTypes", {}},
      {"DHDInterfaces",
       {{"IRM4200DRemote", 25}, {"IRM4200DAction", 0}, {"IRM4200DChannelValueAction", 4}, {"IRM4200DSetPFLAction", 2},
        {"IRM4200DSetFaderOnAction", 0}, {"IRM4200DSetAllPFLOffAction", 0}, {"IRM4200DSetLogicAction", 4}}},
      {"DHDTypes", {}},
      {"VellemanInterfaces", {{"IK8055Remote", 9}}},
      {"LorvaneInterfaces", {{"ILorvaneRemote", 26}}},
      {"LorvaneTypes", {}},
      {"CorvelaInterfaces", {{"ICorvelaRemote", 26}}},
      {"CorvelaTypes", {}},
  };
}

TEST(RemoteBindingTablesTest, EveryInterfaceHasItsOperationCountInRegistrationOrder) {
  // The first binding a plug-in asks for makes the remote units known.
  ASSERT_TRUE(RemoteUnitBinding("SASInterface"));
  for (const TUnitCase& unitCase : UnitCases()) {
    SCOPED_TRACE(unitCase.Unit);
    const bindings::TBindingUnit* unit = bindings::FindBindingUnit(unitCase.Unit);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->InterfaceCount, int(unitCase.Interfaces.size()));
    for (int i = 0; i < unit->InterfaceCount; ++i) {
      const bindings::TBoundInterface& bound = unit->Interfaces[i];
      EXPECT_EQ(std::string(bound.Name), unitCase.Interfaces[size_t(i)].Name) << "position " << i;
      EXPECT_EQ(bound.OwnCount, unitCase.Interfaces[size_t(i)].Count) << bound.Name;
    }
  }
}

// The program-wide units, then a module's: its interfaces continue their
// parents' slots; without the module's units its names do not compile.
TEST(RemoteBindingTablesTest, AModulesNamesCompileOnlyWithItsUnits) {
  const char* const program = "var r: ISASRemote; d: IRM4200DRemote; o: TSASPlayerOptions;\n"
                              "begin\n"
                              "  o := [spoPFL];\n"
                              "  if (r <> nil) and (d <> nil) then begin r.GetFader('CD1'); d.SetAllPFLOff; d.GetCaption; end;\n"
                              "  if SAS_RESET <> 114 then RaiseException(erCustomError, 'code');\n"
                              "  if DefaultSASPlayerOptions <> 1 then RaiseException(erCustomError, 'options');\n"
                              "  if Ord(cmTCP) <> 1 then RaiseException(erCustomError, 'mode');\n"
                              "end.";
  scriptengine::Script without;
  for (const char* name : {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces"})
    bindings::FindBindingUnit(name)->CompileImport(without);
  EXPECT_FALSE(without.Compile(program));

  ASSERT_TRUE(RemoteUnitBinding("SASInterface"));
  scriptengine::Script with;
  for (const char* name : {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces", "SASTypes",
                           "SASInterface", "DHDTypes", "DHDInterfaces"})
    bindings::FindBindingUnit(name)->CompileImport(with);
  ASSERT_TRUE(with.Compile(program)) << with.MessageText();
  with.Execute();
  // None of the module's declarations is rejected (the program-wide units
  // have a few the engine cannot take, which are not the module's).
  std::string rejected;
  for (const std::string& r : with.RejectedDeclarations())
    if (r.find("SAS") != std::string::npos || r.find("RM4200D") != std::string::npos) rejected += r + "\n";
  EXPECT_EQ(rejected, "");
}

}  // namespace
}  // namespace tessaron
