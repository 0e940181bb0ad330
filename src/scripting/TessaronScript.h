// The script object: our script engine with the plug-ins every module
// registers, includes resolved against the root folder or the script's own
// folder, and the program's error texts.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Scripting.h"
#include "scriptengine/ScriptEngine.h"

namespace tessaron {

// A run-time error of a script the script did not handle: where it
// happened in the source and its text.
class EScriptRuntimeError : public Exception {
 public:
  EScriptRuntimeError(int iRow, int iCol, std::string iText);
  int Row;
  int Col;
  std::string Text;
};

class TTessaronScript : public TInterfacedObject, public virtual IScript {
 public:
  // A script with the core plug-ins given, then one plug-in of every class
  // registered under IScriptPlugin (highest priority first), each told
  // OnCreate.
  static TRef<TTessaronScript> New(const TRef<IInstanceData>& iInstance,
                                   std::vector<TRef<IScriptPlugin>> iCorePlugins = {});
  explicit TTessaronScript(const TRef<IInstanceData>& iInstance);
  ~TTessaronScript() override;

  // The main script's file: relative includes are read from its folder.
  void SetScriptFilename(const std::string& iFilename) { fScriptFilename = iFilename; }
  const std::string& GetScriptFilename() const { return fScriptFilename; }
  void SetText(const std::string& iText) { fText = iText; }
  const std::string& GetText() const { return fText; }
  // Reads the file (8-bit text in the Windows code page when it is no UTF-8):
  // a regular file of at most MaxScriptFileSize bytes.
  void LoadFromFile(const std::string& iFilename);

  // IScript
  void AddFunction(const std::string& iDeclaration, std::function<void(scriptengine::HostCall&)> iFunction) override;
  void AddPSPlugin(const TRef<IScriptBinding>& iBinding) override;
  // Raises one exception with every compiler message, each followed by LF
  // and CR (in this order).
  void Compile() override;
  void Execute() override;
  std::function<void()> GetProcMethod(const std::string& iName) override;
  std::function<void(const TVariantArray& iParameters)> GetProcMethodWithParameters(const std::string& iName) override;

  // Called before the plug-ins' functions are declared at every
  // compilation, after the plug-ins' own OnCompile (notification plug-ins).
  void AddCompileHook(std::function<void(const TRef<IScript>&)> iHook) { fCompileHooks.push_back(std::move(iHook)); }
  // Told when a run of the script (its main block or a procedure called
  // from outside) begins (true) and ends (false); nested runs on the same
  // thread are not told again.
  void SetRunObserver(std::function<void(bool iStarting)> iObserver) { fRunObserver = std::move(iObserver); }

  // Whether the compiled script has a routine of that name (any case).
  bool HasRoutine(const std::string& iName);
  // Calls the script's routine of that name with the values and answers its
  // result: program objects as interfaces, sets as their bit masks.
  TVariant CallFunction(const std::string& iName, const TVariantArray& iArguments);

  // Stops a running script and every later run of it (any thread); scripts
  // it started with RunScript stop with it.
  void Abort();
  // Lets the script run again after an abort that was meant for one run.
  void ResetAbort();
  // Every run (the main block, a procedure called from outside) ends at the
  // latest iLimitMs after it began (0: no limit, the default): the run is
  // stopped ("Script aborted") and iOverdue told, on the watchdog's thread;
  // the next run goes ahead.
  void SetTimeLimit(uint32_t iLimitMs, std::function<void()> iOverdue = {});
  // Stops run iRun if it still goes on (the watchdog's call).
  void RunOverdue(uint64_t iRun);
  // How many runs were stopped at the time limit: counted before the run
  // sees itself stopped, so a caller whose run failed and finds the count
  // grown knows that the limit stopped it.
  uint64_t GetOverdueRuns() const { return fOverdueRuns.load(); }
  // Stops the run going on now, if any; the next run goes ahead.
  void StopRun();
  // Whether a run goes on now.
  bool IsRunning() const { return fCurrentRun.load() != 0; }
  // Finalizes the plug-ins (front first) and drops the bindings; the
  // destructor does it when the owner did not.
  void Close();
  // The include hook: the full name and text of an include, or false.
  bool ResolveInclude(const std::string& iName, std::string& oFullName, std::string& oText);

  size_t PluginCount() const { return fScriptPlugins.size(); }
  scriptengine::Script& Engine() { return *fEngine; }

 private:
  void CreatePlugins(std::vector<TRef<IScriptPlugin>> iCorePlugins);
  // Runs iCall as one run of the script: locked to this thread, the running
  // instance known to the bindings, the run observer told.
  template <class F>
  void Run(F&& iCall);
  void CompilePlugins();
  void AbortNested();

  std::string fScriptFilename;
  TRef<IInstanceData> fInstance;
  std::vector<TRef<IScriptPlugin>> fScriptPlugins;
  std::vector<TRef<IScriptBinding>> fBindings;
  // Replaced by each compilation; the lock guards the replacement against
  // an abort request from another thread.
  std::mutex fEngineLock;
  std::unique_ptr<scriptengine::Script> fEngine;
  std::atomic<bool> fAborted{false};
  // The run going on (0: none) and the last one begun; whether the run going
  // on was stopped for itself alone (under fEngineLock).
  std::atomic<uint64_t> fCurrentRun{0};
  uint64_t fLastRun = 0;
  std::atomic<bool> fRunStopped{false};
  uint32_t fTimeLimit = 0;            // under fRunLock
  std::function<void()> fOverdue;     // under fEngineLock
  std::atomic<uint64_t> fOverdueRuns{0};  // grown under fEngineLock
  // The scripts this one runs with RunScript while it runs (they stop with it).
  std::mutex fNestedLock;
  std::vector<TTessaronScript*> fNested;  // under fNestedLock
  TTessaronScript* fOuter = nullptr;  // the script that runs this one, while it runs
  // One thread at a time runs the script (its globals and the engine's
  // frames are not shared between threads); the same thread may enter again
  // (a host function that calls back into the script).
  std::recursive_mutex fRunLock;
  int fRunDepth = 0;  // under fRunLock
  std::function<void(bool)> fRunObserver;
  std::vector<std::function<void(const TRef<IScript>&)>> fCompileHooks;
  std::string fText;
  std::string fPendingOutput;
  bool fClosed = false;
};

// The largest script or include file read.
constexpr uint64_t MaxScriptFileSize = 8 * 1024 * 1024;
// The native stack all the scripts running on one thread (one within the
// other through RunScript) may use together.
constexpr size_t ScriptStackBudget = 1024 * 1024;

// Text of a script or include file: UTF-8 as it is, other bytes as text in
// the Windows code page 1252 (the 8-bit text older scripts are written in).
std::string ScriptFileText(const std::string& iBytes);

}  // namespace tessaron
