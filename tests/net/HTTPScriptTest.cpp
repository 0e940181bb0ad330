// The scripts' HTTP functions, called as a compiled script calls them,
// against a web server on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/HTTPClient.h"
#include "net/HTTPScriptPlugin.h"
#include "net/HTTPTestSupport.h"
#include "scriptengine/ScriptEngine.h"
#include "support/LoopbackServers.h"

namespace tessaron::test {
namespace {

// Keeps the functions a plug-in adds, by name.
class TFunctionScript : public TInterfacedObject, public virtual IScript {
 public:
  // The key is the text between the first blank and the "(": in "function HTTPGet(iURL: string):
  // string;" the blank is at 8 and the "(" at 16, so the seven characters from 9 on give
  // "HTTPGet". A name added twice keeps its last function, while both declarations stay in the
  // list.
  void AddFunction(const std::string& iDeclaration, std::function<void(scriptengine::HostCall&)> iFunction) override {
    const size_t start = iDeclaration.find(' ') + 1;
    fFunctions[iDeclaration.substr(start, iDeclaration.find('(') - start)] = std::move(iFunction);
    fDeclarations.push_back(iDeclaration);
  }
  std::function<void()> GetProcMethod(const std::string&) override { return {}; }
  // Calls a function with text arguments; its text result.
  std::string Call(const std::string& iName, const std::vector<std::string>& iArguments) {
    std::vector<scriptengine::Value> values;
    for (const std::string& a : iArguments) values.push_back(scriptengine::Value::Str(a));
    // Pointers are taken once all values are in place; a later push_back could move the values and
    // leave the pointers dangling.
    std::vector<scriptengine::Value*> pointers;
    for (auto& v : values) pointers.push_back(&v);
    scriptengine::HostCall call;
    call.fArgs = pointers.data();
    call.fCount = int(pointers.size());
    // An unknown name throws std::out_of_range here, and what the function itself throws passes
    // through to the test, which is how a script error is seen.
    fFunctions.at(iName)(call);
    return scriptengine::ValueToString(call.Result);
  }
  std::vector<std::string> fDeclarations;

 private:
  std::map<std::string, std::function<void(scriptengine::HostCall&)>> fFunctions;
};

class HTTPScriptTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    fPlugin = CreateObject<THTTPScriptPlugin>(Inst());
    fScript = TRef<TFunctionScript>(new TFunctionScript());
    // Compiling is the step in which the plug-in adds its functions, so Call finds nothing before
    // it.
    fPlugin->OnCompile(TRef<IScript>(fScript.get()));
  }
  void TearDown() override {
    // Requests started by the asynchronous functions can outlive the test's body. They are waited
    // for before the plug-in and the instance go away.
    WaitForHTTPRequestThreads(20000);
    fPlugin = nullptr;
    LogFixture::TearDown();
  }
  TFakeWebServer fWeb;
  TRef<THTTPScriptPlugin> fPlugin;
  TRef<TFunctionScript> fScript;
};

// The vectors are compared whole, so the order of the declarations counts as well as their text.
TEST_F(HTTPScriptTest, TheSixFunctionsAreDeclaredAsScriptsKnowThem) {
  EXPECT_EQ(fScript->fDeclarations,
            (std::vector<std::string>{"function HTTPGet(iURL: string): string;", "procedure HTTPGetAsync(iURL: string);",
                                      "function HTTPPost(iURL: string; iData: string): string;",
                                      "procedure HTTPPostAsync(iURL: string; iData: string);",
                                      "function HTTPPostRaw(iURL: string; iContentType: string; iData: string): string;",
                                      "procedure HTTPPostRawAsync(iURL: string; iContentType: string; iData: string)"}));
}

TEST_F(HTTPScriptTest, GetAndPostWaitForTheReplyAndSendWhatTheScriptWrote) {
  fWeb.Answer(200, "the reply");
  EXPECT_EQ(fScript->Call("HTTPGet", {fWeb.URL("/now playing?title=A B")}), "the reply");
  // The server notes a request before it answers, so after a waiting call the last entry is that
  // call's.
  EXPECT_EQ(fWeb.Requests().back().Path, "/now playing");
  // The blank of the query is sent encoded (as "+", the query's form of it).
  EXPECT_EQ(fWeb.Requests().back().Query, "title=A+B");
  EXPECT_EQ(fScript->Call("HTTPPost", {fWeb.URL("/form"), "a=1 2\nb=x&y"}), "the reply");
  // Each line of the data is one name=value pair: the line break becomes "&", while the "&" inside
  // the second value is encoded as %26 and so doesn't start a third pair.
  EXPECT_EQ(fWeb.Requests().back().Body, "a=1%202&b=x%26y");
  EXPECT_EQ(fWeb.Requests().back().ContentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(fScript->Call("HTTPPostRaw", {fWeb.URL("/raw"), "application/json", "{\"a\": \"é\"}"}), "the reply");
  EXPECT_EQ(fWeb.Requests().back().Body, "{\"a\": \"é\"}");
  EXPECT_EQ(fWeb.Requests().back().ContentType, "application/json");
}

TEST_F(HTTPScriptTest, FailuresReachTheScriptOrTheSystemLog) {
  // Nothing listens on this port, so no HTTP status ever arrives and the error carries 0 in its
  // place.
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x";
  try {
    fScript->Call("HTTPPostRaw", {refused, "text/plain", "x"});
    ADD_FAILURE() << "no server answered";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("HTTP Error 0: ", 0), 0u) << e.what();
  }
  fWeb.Answer(404);
  EXPECT_THROW(fScript->Call("HTTPGet", {fWeb.URL("/missing")}), EHTTPError);
  // The asynchronous ones return at once; their failure is told in the log.
  fScript->Call("HTTPPostRawAsync", {refused, "text/plain", "x"});
  fScript->Call("HTTPGetAsync", {fWeb.URL("/missing")});
  // The expected text stops after "0: " because the rest describes the failed connection; the 404
  // below has a fixed text.
  ASSERT_TRUE(WaitForSystemLog("HTTP POST call to " + refused + " failed: HTTP Error 0: "));
  ASSERT_TRUE(WaitForSystemLog("HTTP GET call to " + fWeb.URL("/missing") + " failed: HTTP Error 404: Not Found"));
}

}  // namespace
}  // namespace tessaron::test
