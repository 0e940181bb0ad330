// A script reads and changes the item types and regions of a configured
// play log through the logger's list, and the log interface keeps what the
// script set.
#include <gtest/gtest.h>

#include <string>

#include "app/InstanceFixture.h"
#include "interfaces/LogInterfaces.h"
#include "model/Factory.h"
#include "net/FileLogInterface.h"
#include "scripting/CoreScriptPlugin.h"
#include "scripting/TessaronScript.h"
#include "support/ScriptRun.h"

namespace tessaron::test {
namespace {

// Runs script text against an instance with one configured file log and compares what the script
// sees with what the C++ side sees. SetUp writes the ini text, builds the instance with its own
// factory and then loads the logger's configuration, which creates the log at index 0. Run
// executes a script and returns its "script " lines from the system log followed by the runner's
// output; Filters reads the same log object directly. The instance lives for the whole test, so
// settings and log lines carry over from one Run to the next.
class LogFilterScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to exist before LoadConfig reads it. It names regions 0 and 2 but no item
    // types, so the types the script reads first are the defaults.
    fFixture.WriteConfig("logging", "[LogInterface0]\nType=File\nFilename=" + fFixture.Path("plays.log").string() +
                                        "\nStartFormat=%b\nRegions=0, 2\n");
    TInstanceServiceCreators creators;
    creators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(new TFactory(iInstance.get()));
      // The configured log is made through this registration.
      factory->RegisterClass(ILogInterface::IID, ClassOf<TFileLogInterface>().CreateAdapter(), 0);
      factory->RegisterClass(IScriptPlugin::IID, ClassOf<TCoreScriptPlugin>().CreateAdapter(), 1000);
      return factory;
    };
    fInstance = fFixture.New(std::move(creators));
    fInstance->GetLogger()->LoadConfig();
  }
  void TearDown() override { fFixture.Release(); }
  // The script's system log lines, or its error.
  std::string Run(const std::string& iText) {
    TRef<TTessaronScript> script = TTessaronScript::New(TRef<IInstanceData>(fInstance.get()));
    std::string out = RunScriptText(*script, iText);
    // The list holds the entries of earlier scripts too, so each Run returns their lines again.
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    TReadScope read(*entries);
    std::string lines;
    for (int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetMessage().rfind("script ", 0) == 0) lines += entries->GetItem(i)->GetMessage() + "\n";
    return lines + out;
  }
  // Null when the log doesn't offer the filters, which the test rules out first.
  TRef<ILogInterfaceFilters> Filters() {
    return Supports<ILogInterfaceFilters>(fInstance->GetLogger()->GetLogInterfaces()->GetItem(0));
  }

  TInstanceFixture fFixture;
  TRef<TTessaronInstance> fInstance;
};

TEST_F(LogFilterScriptTest, AScriptReadsAndSetsTheItemTypesAndRegionsOfAPlayLog) {
  ASSERT_TRUE(Filters());
  EXPECT_EQ(Run("var l: ILogInterface; t: TPlaylistItemTypes; r: TSetOfByte;\n"
                "begin\n"
                "  l := Instance.GetLogger.GetLogInterfaces.GetItem(0);\n"
                "  t := l.GetIncludeItemTypes; r := l.GetRegions;\n"
                "  SystemLog('script read ' + BoolToStr((pitMusic in t) and (pitNews in t), True) + ' ' +\n"
                "    BoolToStr((0 in r) and not (1 in r) and (2 in r), True));\n"
                "  l.SetIncludeItemTypes([pitMusic, pitJingle]);\n"
                "  l.SetRegions([1, 3]);\n"
                "  t := l.GetIncludeItemTypes; r := l.GetRegions;\n"
                "  SystemLog('script set ' + BoolToStr((pitJingle in t) and not (pitNews in t), True) + ' ' +\n"
                "    BoolToStr((1 in r) and (3 in r) and not (0 in r), True));\n"
                "end."),
            "script read True True\nscript set True True\n");
  // Read outside the script: the setters must have reached the logger's own object, not just a
  // copy the script holds.
  EXPECT_EQ(Filters()->GetIncludeItemTypes(), TPlaylistItemTypes() + pitMusic + pitJingle);
  TByteSet regions;
  regions.set(1);
  regions.set(3);
  EXPECT_EQ(Filters()->GetRegions(), regions);
  // A nil log interface is the script's error, and the next script runs.
  EXPECT_NE(Run("var l: ILogInterface; begin l.SetRegions([1]); end.").find("Nil interface reference"),
            std::string::npos);
  // The first two lines come from the first script. The failed one in between logged no "script "
  // line and changed nothing for this one.
  EXPECT_EQ(Run("begin SystemLog('script still here'); end."), "script read True True\nscript set True True\n"
                                                                 "script still here\n");
}

}  // namespace
}  // namespace tessaron::test
