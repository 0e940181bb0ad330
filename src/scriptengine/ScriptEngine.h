// Our Pascal Script compiler and runtime. A script is compiled once into a
// tree of nodes whose names are resolved to frame slots, routine pointers
// and method positions (no name is looked up while it runs), then executed.
//
// One Script belongs to one thread; only Abort may be called from another.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scriptengine/Value.h"

namespace tessaron::scriptengine {

struct CompileMessage {
  std::string File;  // empty for the main text, else the include's name
  int Row = 0;
  int Col = 0;
  std::string Text;
  // "[Error] (12:5): Unknown identifier 'x'" or "[Error] inc.pas(3:1): ...".
  std::string ToString() const;
};

// A run-time error that the script did not handle.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int iRow, int iCol, std::string iText);
  int Row;
  int Col;
  std::string Text;  // the error text alone; what() is the full form
};

// Arguments of a call of a host function or a host object's operation. Var
// and out arguments are the caller's own storage: assigning to them changes
// the caller's variable.
class HostCall {
 public:
  int Count() const { return fCount; }
  Value& Arg(int iIndex);
  int64_t Int(int iIndex);
  double Float(int iIndex);
  bool Bool(int iIndex);
  std::string Str(int iIndex);
  // The result of a function; leave it for a procedure.
  Value Result;
  // Whether the script is asked to stop (long host work may end early).
  bool Aborted() const { return fAbort && fAbort->load(std::memory_order_relaxed); }

  Value** fArgs = nullptr;
  int fCount = 0;
  const std::atomic<bool>* fAbort = nullptr;
};
using HostFunction = std::function<void(HostCall&)>;

// Raised by host code to raise a script exception of a declared class.
class ScriptException : public std::runtime_error {
 public:
  ScriptException(std::string iClassName, const std::string& iMessage)
      : std::runtime_error(iMessage), ClassName(std::move(iClassName)) {}
  std::string ClassName;
};

// How scripts write whole files (TStringList.SaveToFile): the host's file
// writer, for the process; without one, writing raises.
using FileWriter = std::function<void(const std::string& iFilename, const std::string& iText)>;
void SetFileWriter(FileWriter iWriter);

// Text form of a value as Writeln and the Variant conversions give it.
std::string ValueToString(const Value& iValue);

class Script {
 public:
  Script();
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Declarations for the script, applied in this order when a compilation
  // starts. A declaration the compiler rejects is left out of the script's
  // reach (see RejectedDeclarations); the rest goes on.
  //   AddFunction("Function GetCount : integer", fn)
  void AddFunction(const std::string& iDeclaration, HostFunction iFunction);
  //   AddConstant("MAX_REGION", "LongInt", Value::Int(255))
  void AddConstant(const std::string& iName, const std::string& iBaseType, Value iValue);
  //   AddType("TPlayerState", "( psEmpty, psLoading )"), AddType("TTimeValue", "double"), ...
  void AddType(const std::string& iName, const std::string& iTypeText);
  // An exception class descending from iParent ("Exception" or "TObject" or
  // one declared before).
  void AddClass(const std::string& iName, const std::string& iParent);
  // An interface with its parent ("IUnknown" for a root) and its own
  // operations in slot order. Registering a name again completes a forward
  // registration.
  void AddInterface(const std::string& iName, const std::string& iParent, const std::string& iGUID,
                    std::vector<std::string> iOperations = {});
  // A symbol for {$IFDEF}.
  void Define(const std::string& iName);
  // Include files: given the name written in {$I name}, answers the file's
  // full name and text, or false when there is none.
  using IncludeHandler = std::function<bool(const std::string& iName, std::string& oFullName, std::string& oText)>;
  void SetIncludeHandler(IncludeHandler iHandler);
  // Where Write and Writeln go (nowhere when not set).
  void SetOutput(std::function<void(const std::string&)> iOutput);
  // Limits of a run: calls nested deeper, or native stack used beyond the
  // budget, end the run with "Stack overflow".
  void SetMaxCallDepth(int iDepth);
  void SetStackBudget(size_t iBytes);

  // Compiles the text; false with every message in Messages() on errors.
  bool Compile(const std::string& iSource);
  const std::vector<CompileMessage>& Messages() const;
  // All messages, each followed by LF and CR.
  std::string MessageText() const;
  std::vector<std::string> RejectedDeclarations() const;

  // Runs the main block (throws RuntimeError).
  void Execute();
  // Whether the compiled script has a global routine of that name, and
  // calling it with values (throws RuntimeError).
  bool HasRoutine(const std::string& iName) const;
  Value Call(const std::string& iName, const std::vector<Value>& iArguments);

  // Stops a running script at its next statement, loop turn or call; the
  // run ends with the run-time error "Script aborted". Any thread.
  void Abort();
  // Clears the abort request before a new run.
  void ResetAbort();

  struct Impl;

 private:
  std::unique_ptr<Impl> fImpl;
};

}  // namespace tessaron::scriptengine
