// The engine's limits and its host interface: bad input gives clear errors,
// never a crash; host declarations keep their positions; runs can be
// stopped from another thread.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "scriptengine/ScriptHost.h"

namespace tessaron::scriptengine::testing {
namespace {

// Feeds the engine small scripts, many of them wrong on purpose, and compares messages, output and
// host calls. Cases that need nothing but compile errors go through CompileMessages, which returns
// an empty string when the script compiles. The others build a Script themselves in a fixed order:
// declarations and output handler first, then Compile, then Execute. Rejected host declarations do
// not stop a compile; they are listed by the script and read after it.
std::string CompileMessages(const std::string& iSource) {
  Script script;
  std::string out;
  AddTestBindings(script, out);
  if (script.Compile(iSource)) return {};
  return script.MessageText();
}

TEST(ScriptEngine, DeepNestingIsACompileErrorNotACrash) {
  // Deep enough that a parser recursing once per parenthesis without a limit would exhaust the
  // native stack.
  const std::string open(100000, '('), close(100000, ')');
  const std::string text = "var x: Integer; begin x := " + open + "1" + close + "; end.";
  const std::string messages = CompileMessages(text);
  EXPECT_NE(messages.find("Nesting too deep"), std::string::npos) << messages;
  // Statements nest the same way.
  std::string blocks = "begin ";
  // The blocks are never closed, yet the nesting error must be among the messages: the limit is
  // reached long before the missing ends matter.
  for (int i = 0; i < 50000; ++i) blocks += "begin ";
  EXPECT_NE(CompileMessages(blocks).find("Nesting too deep"), std::string::npos);
}

TEST(ScriptEngine, ALongElseIfChainIsNoDeepNesting) {
  // A chain far longer than the nesting limit compiles and picks its branch.
  std::string text = "var n, r: Integer; begin n := 999; r := -1;\n if n = 0 then r := 0\n";
  // Adds the branches 1 to 999. With n = 999 the last of them is taken, so r becomes 1998, and the
  // whole chain has to be walked to get there.
  for (int i = 1; i < 1000; ++i) text += " else if n = " + std::to_string(i) + " then r := " + std::to_string(i * 2) + "\n";
  text += " else r := -2;\n Writeln(r); end.";
  Script script;
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  ASSERT_TRUE(script.Compile(text)) << script.MessageText();
  script.Execute();
  EXPECT_EQ(out, "1998\n");
}

TEST(ScriptEngine, AConstParameterCannotBeChanged) {
  struct Case {
    const char* Body;
    const char* Message;
  };
  // Each body tries another way to write: plain assignment, a record field, a string element, Inc,
  // a var parameter and a loop variable. The last three need a variable, hence their different
  // message.
  const Case cases[] = {
      {"p := 1;", "Left side cannot be assigned to"},
      {"r.x := 1;", "Left side cannot be assigned to"},
      {"s[1] := 'x';", "Left side cannot be assigned to"},
      {"Inc(p);", "Variable expected"},
      {"Twice(p);", "Variable expected for the var parameter"},
      {"for p := 1 to 2 do ;", "Variable expected"},
  };
  for (const Case& c : cases) {
    const std::string text =
        "type TR = record x: Integer; end;\n"
        "procedure Twice(var v: Integer); begin v := v * 2; end;\n"
        "procedure P1(const p: Integer; const r: TR; const s: string);\nbegin\n  " +
        std::string(c.Body) + "\nend;\nbegin end.";
    const std::string messages = CompileMessages(text);
    EXPECT_NE(messages.find(c.Message), std::string::npos) << c.Body << ": " << messages;
    // The body stands on the fifth line of the text: type, Twice, the head of P1, begin, body.
    // This ties the error to the body, whatever its column.
    EXPECT_NE(messages.find("(5:"), std::string::npos) << c.Body << ": " << messages;
  }
  // Read, copied and handed on as values they are fine.
  EXPECT_EQ(CompileMessages("procedure P1(const p: Integer); var q: Integer; begin q := p; Inc(q); Writeln(p + q); end;\n"
                            "begin P1(1); end."),
            "");
}

TEST(ScriptEngine, AHostFunctionReplacesTheStandardOneOfTheSameParameters) {
  Script script;
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  // The standard Exp(1) would be about 2.718, so the 42 in the output can only come from the host.
  script.AddFunction("function Exp(const X: Extended): Extended;", [](HostCall& c) { c.Result = Value::Float(42); });
  script.AddFunction("function ExtractFileName(const FileName: string): string;",
                     [](HostCall& c) { c.Result = Value::Str("host:" + c.Str(0)); });
  // Other parameters make an overload; the standard function stays.
  script.AddFunction("function IntToHex(Value: string): string;", [](HostCall& c) { c.Result = Value::Str("s"); });
  ASSERT_TRUE(script.Compile("begin Writeln(Exp(1)); Writeln(ExtractFileName('a/b')); Writeln(IntToHex(255, 2)); end."))
      << script.MessageText();
  script.Execute();
  EXPECT_EQ(out, "42\nhost:a/b\nFF\n");
}

TEST(ScriptEngine, AllMessagesComeTogetherEachEndedByLineFeedAndCarriageReturn) {
  const std::string messages = CompileMessages("begin\n  a := 1;\n  b := 2;\nend.");
  // The first error does not end the compile: both lines are reported, in source order, with line
  // and column counted from 1.
  EXPECT_EQ(messages,
            "[Error] (2:3): Unknown identifier 'a'\n\r"
            "[Error] (3:3): Unknown identifier 'b'\n\r");
}

TEST(ScriptEngine, UnsupportedFacilitiesAreClearCompileErrors) {
  struct Case {
    const char* Source;
    const char* Expected;
  };
  for (const Case& c : {Case{"procedure Beep; external 'Beep@kernel32.dll';\nbegin end.", "External DLL imports are not available"},
                        Case{"type TForm1 = class(TForm) end;\nbegin end.", "Class and interface declarations in scripts are not supported"},
                        Case{"begin\n  x := TForm.Create(nil);\nend.", "Unknown identifier 'TForm'"},
                        Case{"{$I missing.inc}\nbegin end.", "Unable to find file 'missing.inc'"},
                        Case{"begin\n  Writeln('open string);\nend.", "Unterminated string"},
                        Case{"{ never closed\nbegin end.", "Unterminated comment"}}) {
    const std::string messages = CompileMessages(c.Source);
    EXPECT_NE(messages.find(c.Expected), std::string::npos) << c.Source << "\n" << messages;
  }
}

TEST(ScriptEngine, AnEndlessLoopStopsWhenAborted) {
  for (const char* source : {"begin while True do ; end.", "begin repeat until False; end.",
                             "procedure P; begin P; end; begin while True do P; end.",
                             "var i: Integer; begin for i := 0 to MaxInt do i := 0; end."}) {
    Script script;
    std::promise<void> started;
    auto startedFuture = started.get_future();
    bool signalled = false;
    // A promise can be set just once and throws on a second try, hence the flag.
    script.AddFunction("procedure Started", [&](HostCall&) {
      if (!signalled) started.set_value();
      signalled = true;
    });
    // Raised so that the call depth does not end the recursive script early; the abort or the
    // native stack budget has to.
    script.SetMaxCallDepth(100000000);
    std::string text = source;
    // Puts the call right behind the "begin" of the main block. The search starts at the last
    // "end;", if there is one, to skip the procedure's own "begin"; the 5 is the length of that
    // word.
    text.insert(text.find("begin", text.rfind("end;") == std::string::npos ? 0 : text.rfind("end;")) + 5, " Started;");
    // Must come before the thread starts: a failed ASSERT returns, and destroying a thread that
    // was not joined ends the program.
    ASSERT_TRUE(script.Compile(text)) << text << script.MessageText();
    std::string error;
    // The error is caught inside the thread, because an exception leaving it would terminate the
    // process. If the script simply ended, the text would stay empty and the check below would
    // fail.
    std::thread runner([&] {
      try {
        script.Execute();
      } catch (const RuntimeError& e) {
        error = e.Text;
      }
    });
    // Waits until the script has called the host, so that Abort meets a running script.
    startedFuture.wait();
    script.Abort();
    // The join comes before the error text is read, since the other thread writes it.
    runner.join();
    // The recursive script may run out of stack before the abort reaches it, so either ending is
    // accepted.
    EXPECT_TRUE(error == "Script aborted" || error == "Stack overflow") << source << ": " << error;
  }
}

TEST(ScriptEngine, RecursionBeyondTheStackBudgetIsAStackOverflowError) {
  Script script;
  script.SetMaxCallDepth(1 << 30);  // only the native stack budget limits it
  // The addition after the inner call keeps each call open, so the stack has to grow.
  ASSERT_TRUE(script.Compile("function F(n: Integer): Integer; begin Result := F(n + 1) + 1; end; begin F(0); end."));
  try {
    script.Execute();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.Text, "Stack overflow");
    // Column 40 is where the statement "Result := ..." begins. The full text adds a prefix and
    // this position to the bare message in Text.
    EXPECT_EQ(std::string(e.what()), "Runtime error: (1,40) Stack overflow");
  }
}

// Records which operation position each call reached.
class SlotRecorder : public ScriptObject {
 public:
  std::vector<int> Slots;
  void Invoke(const std::string&, int iSlot, HostCall& ioCall) override {
    Slots.push_back(iSlot);
    // The position is also the result, so the script's output shows it as well as the recorded
    // list.
    ioCall.Result = Value::Int(iSlot);
  }
  // Agrees to every interface, so that the object itself never refuses a call.
  bool Supports(const std::string&, const std::string&) override { return true; }
};

TEST(ScriptEngine, OperationsAreCalledByTheirPositionAlsoAfterARejectedDeclaration) {
  Script script;
  auto recorder = std::make_shared<SlotRecorder>();
  script.AddInterface("IBase", "IUnknown", "{11111111-0000-0000-0000-000000000001}",
                      {"Function First : integer", "Function Second : integer"});
  // Positions go on after those of the base, 0 and 1. GetChannel has an unknown result type and is
  // rejected but keeps position 2, so Fourth is called as 3; closing the gap would send it to the
  // wrong operation.
  script.AddInterface("IDerived", "IBase", "{11111111-0000-0000-0000-000000000002}",
                      {"Function GetChannel : HSTREAM", "Function Fourth( iValue : integer) : integer"});
  script.AddFunction("Function GetObject : IDerived", [recorder](HostCall& c) {
    // Kind and object are set together, as the result has to be marked as an object for the script
    // to use it.
    c.Result.k = VK::Obj;
    c.Result.o = recorder;
  });
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  ASSERT_TRUE(script.Compile("var o: IDerived; begin o := GetObject; Writeln(o.First, o.Second, o.Fourth(1)); end."))
      << script.MessageText();
  script.Execute();
  EXPECT_EQ(out, "013\n");
  EXPECT_EQ(recorder->Slots, (std::vector<int>{0, 1, 3}));
  ASSERT_EQ(script.RejectedDeclarations().size(), 1u);
  // The rejected operation is still known by name, so calling it gives its own message.
  EXPECT_FALSE(script.Compile("var o: IDerived; begin o := GetObject; o.GetChannel; end."));
  EXPECT_NE(script.MessageText().find("cannot be called from scripts"), std::string::npos);
}

TEST(ScriptEngine, ARejectedHostFunctionLeavesTheRestUsable) {
  Script script;
  // The parameter type is unknown, which rejects this declaration alone. Its text is later listed
  // exactly as it was given.
  script.AddFunction("Function Broken( x : TUnknownType) : integer", [](HostCall&) {});
  script.AddFunction("Function Fine : integer", [](HostCall& c) { c.Result = Value::Int(1); });
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  ASSERT_TRUE(script.Compile("begin Writeln(Fine); end.")) << script.MessageText();
  script.Execute();
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(script.RejectedDeclarations(), std::vector<std::string>{"Function Broken( x : TUnknownType) : integer"});
  // Rejection shows up as an error once a script really uses the function.
  EXPECT_FALSE(script.Compile("begin Broken(1); end."));
}

TEST(ScriptEngine, ARoutineOfTheScriptIsCalledByNameWithTheGlobalsOfItsRun) {
  Script script;
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  ASSERT_TRUE(script.Compile(
      "var Count: Integer;\n"
      "procedure OnItemStart(const iTitle: string; var ioSeen: Integer);\n"
      "begin Inc(Count); ioSeen := Count; Writeln(iTitle, ' ', Count); end;\n"
      "function Twice(x: Integer): Integer; begin Result := x * 2; end;\n"
      "begin Count := 10; end."));
  // Routines can be looked up after the compile, before any run, and without regard to case.
  EXPECT_TRUE(script.HasRoutine("ONITEMSTART"));
  EXPECT_FALSE(script.HasRoutine("OnItemStop"));
  // Sets Count to 10. The calls below continue with that value and with each other's, giving 11
  // and 12; fresh globals would print 1 twice.
  script.Execute();
  // The zero fills the place of the var parameter.
  script.Call("OnItemStart", {Value::Str("News"), Value::Int(0)});
  script.Call("onitemstart", {Value::Str("Jingle"), Value::Int(0)});
  EXPECT_EQ(out, "News 11\nJingle 12\n");
  EXPECT_EQ(script.Call("Twice", {Value::Int(21)}).i, 42);
  EXPECT_THROW(script.Call("Missing", {}), RuntimeError);
}

TEST(ScriptEngine, IncludesNestTooDeepOrInACycleAreCompileErrors) {
  Script script;
  // The handler returns a text that includes the same file again, under the same full name, which
  // is what makes it a cycle.
  script.SetIncludeHandler([](const std::string& iName, std::string& oFull, std::string& oText) {
    oFull = iName;
    oText = "{$I " + iName + "}";
    return true;
  });
  EXPECT_FALSE(script.Compile("{$I self.inc} begin end."));
  EXPECT_NE(script.MessageText().find("Recursive include of 'self.inc'"), std::string::npos) << script.MessageText();
  int depth = 0;
  script.SetIncludeHandler([&depth](const std::string&, std::string& oFull, std::string& oText) {
    // Each include gets a new full name, f1, f2 and so on, although the script asks for "next"
    // every time. It therefore does not count as a cycle, and the depth limit has to end it.
    oFull = "f" + std::to_string(++depth);
    oText = "{$I next}";
    return true;
  });
  EXPECT_FALSE(script.Compile("{$I next} begin end."));
  EXPECT_NE(script.MessageText().find("Includes nested too deep"), std::string::npos);
}

TEST(ScriptEngine, ErrorsInIncludesNameTheirFile) {
  Script script;
  script.SetIncludeHandler([](const std::string& iName, std::string& oFull, std::string& oText) {
    // The full name has a directory, but the message shows just the file name. Line and column
    // count within the include's own text: Oops is on its third line, third column.
    oFull = "/scripts/" + iName;
    oText = "procedure P;\nbegin\n  Oops;\nend;";
    return true;
  });
  EXPECT_FALSE(script.Compile("{$I lib.inc}\nbegin P; end."));
  EXPECT_EQ(script.MessageText(), "[Error] lib.inc(3:3): Unknown identifier 'Oops'\n\r");
}

}  // namespace
}  // namespace tessaron::scriptengine::testing

namespace tessaron::scriptengine::testing {
namespace {

// The declaration texts bindings are generated as: a blank after "(" and
// on both sides of ":", forward interfaces, aliases, records with interface
// fields, procedure types.
TEST(ScriptEngineBindings, TheGeneratedDeclarationFormsCompile) {
  Script script;
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  script.AddConstant("PEAKDATA_LENGTH", "LongInt", Value::Int(4096));
  script.AddConstant("cdPIDuration", "LongWord", Value::Int(1));
  script.AddConstant("ccDatabase", "String", Value::Str("database"));
  script.AddClass("EMessage", "TObject");
  script.AddType("TDatabaseTreeNodeType", "byte");
  script.AddType("UTF8String", "AnsiString");
  script.AddType("TTimeValue", "double");
  script.AddType("TCommMode", "( cmSerial, cmTCP )");
  script.AddType("TCommModes", "set of TCommMode");
  script.AddType("TSingleArray", "array of single");
  // Declared without operations first, so that the procedure type below can name it; the second
  // declaration with the same identifier brings the operations.
  script.AddInterface("IBaseMessage", "IUnknown", "{00000000-0000-0000-0000-0000000000A1}");
  script.AddInterface("IDatabase", "IUnknown", "{00000000-0000-0000-0000-0000000000A2}");
  script.AddType("TMessageProc", "Procedure ( iMessage : IBaseMessage)");
  script.AddInterface("IBaseMessage", "IUnknown", "{00000000-0000-0000-0000-0000000000A1}",
                      {"Function GetMessageType : string", "Procedure SetAttribute( iName, iValue : string)",
                       "Procedure GetProductVersion( out oMajor, oMinor, oRelease, oBuild : integer; var oBetaname : string)",
                       "Function GetPlaylist( iSlot : TDateTime; iSubPlaylist : integer) : IDatabase"});
  script.AddType("TDatabaseNodeData",
                 "record Database : IDatabase; NodeType : TDatabaseTreeNodeType; Caption : string; Duration : TTimeValue; "
                 "ExpectChildren : boolean; Data : string; Data2 : string; SubType : integer; end");
  script.AddType("IAudioSourceArray", "array of IDatabase");
  // The script does not call it, so an empty body is enough; what counts is that its declaration
  // is accepted.
  script.AddFunction("Function CreateXMLDocFromXML( iXML : string) : IDatabase", [](HostCall&) {});
  // The condition holds because the record's interface field starts unassigned. The line then
  // shows 200, which fits the byte type, and 4096 + 1 = 4097 from two constants of different
  // integer types.
  ASSERT_TRUE(script.Compile(
      "var n: TDatabaseNodeData; m: TCommModes; p: TMessageProc; u: UTF8String; a: IAudioSourceArray; s: TSingleArray;\n"
      "procedure OnMessage(iMessage: IBaseMessage); begin end;\n"
      "begin\n"
      "  n.NodeType := 200; n.Caption := ccDatabase; n.Duration := 1.5;\n"
      "  m := [cmTCP]; p := OnMessage; u := 'utf8'; SetLength(a, 2); SetLength(s, 1); s[0] := 0.5;\n"
      "  if (cmTCP in m) and not Assigned(n.Database) and Assigned(p) then\n"
      "    Writeln(n.NodeType, ' ', n.Caption, ' ', PEAKDATA_LENGTH + cdPIDuration, ' ', u, ' ', Length(a), ' ', s[0]);\n"
      "end."))
      << script.MessageText();
  // A rejected declaration that the script does not use would leave compile and output unchanged,
  // so the list is checked separately.
  EXPECT_TRUE(script.RejectedDeclarations().empty());
  script.Execute();
  EXPECT_EQ(out, "200 database 4097 utf8 2 0.5\n");
}

// Two units of the program may each declare an enumeration with the same
// values (two consoles' player options): the values are one set of
// constants, good for both types. A script's own second declaration of a
// value, and a program value at another place in its type, stay errors.
TEST(ScriptEngineBindings, TwoProgramEnumerationsWithTheSameValuesShareThem) {
  Script script;
  std::string out;
  script.SetOutput([&](const std::string& s) { out += s; });
  script.AddType("TFirstOption", "( poPFL, poUsePause )");
  script.AddType("TFirstOptions", "set of TFirstOption");
  script.AddType("TSecondOption", "( poPFL, poUsePause )");
  script.AddType("TSecondOptions", "set of TSecondOption");
  // The shared values fill sets of both types. The variable o has the second type, and Ord gives
  // 1, the place of poUsePause in both lists.
  ASSERT_TRUE(script.Compile("var a: TFirstOptions; b: TSecondOptions; o: TSecondOption;\n"
                             "begin a := [poUsePause]; b := [poPFL]; o := poUsePause;\n"
                             "  Writeln(Ord(o), ' ', poUsePause in a, ' ', poPFL in b); end."))
      << script.MessageText();
  EXPECT_TRUE(script.RejectedDeclarations().empty());
  script.Execute();
  EXPECT_EQ(out, "1 True True\n");

  Script moved;
  moved.AddType("TFirstOption", "( poPFL, poUsePause )");
  // The order is reversed, so poPFL would have to be 0 and 1 at once. The check accepts a failed
  // compile or a reported rejection, but not silence.
  moved.AddType("TOtherOption", "( poUsePause, poPFL )");
  EXPECT_FALSE(moved.Compile("begin end.") && moved.RejectedDeclarations().empty());

  Script own;
  // Sharing is for declarations of the program; here the script itself declares the values twice,
  // which must fail.
  EXPECT_FALSE(own.Compile("type TMine = ( poPFL, poUsePause ); TYours = ( poPFL, poUsePause ); begin end."));
}

}  // namespace
}  // namespace tessaron::scriptengine::testing
