#include "scripting/TessaronScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "framework/InstanceObject.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/Clock.h"
#include "scripting/BindingSupport.h"
#include "scripting/ScriptWatchdog.h"

namespace tessaron {

namespace {

// Windows paths in scripts ("$rootfolder\lib\common.inc") name the same
// files on Linux with forward slashes.
std::string LinuxPath(std::string iPath) {
  for (char& ch : iPath)
    if (ch == '\\') ch = '/';
  return iPath;
}

// The script that runs on this thread now (the innermost), and where the
// outermost run on this thread began on the native stack.
thread_local TTessaronScript* tRunningScript = nullptr;
thread_local const char* tStackBase = nullptr;
// What a run needs at least of the stack budget to begin.
constexpr size_t kMinimumStack = 64 * 1024;

// A script or include file: false when it cannot be opened; raises for what
// is no regular file (a FIFO would block the thread, a device never ends)
// and for a file over the size limit.
bool ReadScriptFile(const std::string& iFilename, std::string& oBytes) {
  const int fd = ::open(iFilename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } close{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode))
    throw Exception(FormatMessageText(Translate("%s is not a regular file"), {iFilename}));
  const auto tooLarge = [&] {
    return Exception(FormatMessageText(Translate("The script file %s is larger than %d bytes"),
                                       {iFilename, std::to_string(MaxScriptFileSize)}));
  };
  if (uint64_t(info.st_size) > MaxScriptFileSize) throw tooLarge();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, size_t(n));
    // A file that grows while it is read stops at the limit too.
    if (bytes.size() > MaxScriptFileSize) throw tooLarge();
  }
  oBytes = std::move(bytes);
  return true;
}

// Program objects among the values reach the script as its interfaces.
scriptengine::Value FromVariant(const TVariant& iValue) {
  if (iValue.Kind() == vkInterface) {
    // A host object of its own where the value offers one, else the
    // program object through the generated bindings (nil for none).
    if (TRef<IScriptObjectSource> source = Supports<IScriptObjectSource>(iValue.AsInterface()))
      if (std::shared_ptr<scriptengine::Obj> object = source->GetScriptObject()) {
        scriptengine::Value v;
        v.k = scriptengine::VK::Obj;
        v.o = std::move(object);
        return v;
      }
    return bindings::WrapInterface(iValue.AsInterface());
  }
  return bindings::FromVariant(iValue);
}

std::string RuntimeErrorText(int iRow, int iCol, const std::string& iText) {
  return FormatMessageText(Translate("Runtime error: (%d,%d) %s"), {std::to_string(iRow), std::to_string(iCol), iText});
}

}  // namespace

EScriptRuntimeError::EScriptRuntimeError(int iRow, int iCol, std::string iText)
    : Exception(RuntimeErrorText(iRow, iCol, iText)), Row(iRow), Col(iCol), Text(std::move(iText)) {}

std::string ScriptFileText(const std::string& iBytes) {
  if (IsValidUtf8(iBytes)) return iBytes;
  return CodePageToUnicode(iBytes, 1252);
}

TTessaronScript::TTessaronScript(const TRef<IInstanceData>& iInstance)
    : fInstance(iInstance), fEngine(std::make_unique<scriptengine::Script>()) {
  // Files scripts write (TStringList.SaveToFile) go through the safe writer.
  static std::once_flag writer;
  std::call_once(writer, [] {
    scriptengine::SetFileWriter(
        [](const std::string& iFilename, const std::string& iText) { WriteFileSafely(iFilename, iText); });
  });
}

TRef<TTessaronScript> TTessaronScript::New(const TRef<IInstanceData>& iInstance,
                                           std::vector<TRef<IScriptPlugin>> iCorePlugins) {
  TRef<TTessaronScript> script = MakeRef<TTessaronScript>(iInstance);
  script->CreatePlugins(std::move(iCorePlugins));
  return script;
}

TTessaronScript::~TTessaronScript() { Close(); }

void TTessaronScript::CreatePlugins(std::vector<TRef<IScriptPlugin>> iCorePlugins) {
  TRef<IScript> self(this);
  for (TRef<IScriptPlugin>& plugin : iCorePlugins) {
    if (!plugin) continue;
    plugin->OnCreate(self);
    fScriptPlugins.push_back(plugin);
  }
  TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>();
  if (!factory) return;
  for (const TRef<IFactoryClass>& cls : factory->GetClasses(IScriptPlugin::IID)) {
    if (!cls) continue;
    TRef<IScriptPlugin> plugin = Supports<IScriptPlugin>(cls->CreateInstance(fInstance));
    if (!plugin) continue;
    plugin->OnCreate(self);
    fScriptPlugins.push_back(plugin);
  }
}

void TTessaronScript::Close() {
  if (fClosed) return;
  fClosed = true;
  while (!fScriptPlugins.empty()) {
    TRef<IScriptPlugin> plugin = fScriptPlugins.front();
    fScriptPlugins.erase(fScriptPlugins.begin());
    try {
      plugin->Finalize();
    } catch (const std::exception&) {
      // A plug-in failing to finalize must not keep the others alive.
    }
  }
  fBindings.clear();
}

void TTessaronScript::LoadFromFile(const std::string& iFilename) {
  std::string bytes;
  if (!ReadScriptFile(LinuxPath(iFilename), bytes))
    throw Exception(FormatMessageText(Translate("Cannot open file \"%s\""), {iFilename}));
  fText = ScriptFileText(bytes);
}

void TTessaronScript::AddFunction(const std::string& iDeclaration, std::function<void(scriptengine::HostCall&)> iFunction) {
  fEngine->AddFunction(iDeclaration, std::move(iFunction));
}

void TTessaronScript::AddPSPlugin(const TRef<IScriptBinding>& iBinding) {
  if (iBinding) fBindings.push_back(iBinding);
}

bool TTessaronScript::ResolveInclude(const std::string& iName, std::string& oFullName, std::string& oText) {
  static constexpr std::string_view prefix = "$rootfolder\\";
  std::string full;
  if (iName.compare(0, prefix.size(), prefix) == 0) {
    std::string root = fInstance ? fInstance->GetRootFolder() : std::string();
    if (!root.empty() && root.back() != '/') root += '/';
    full = root + LinuxPath(iName.substr(prefix.size()));
  } else {
    // Relative to the main script's folder. The folder is joined to the
    // name instead of being made the process's current folder, which other
    // threads rely on.
    std::filesystem::path folder = std::filesystem::path(LinuxPath(fScriptFilename)).parent_path();
    std::error_code ec;
    if (folder.empty()) folder = std::filesystem::current_path(ec);
    if (ec || (!folder.empty() && !std::filesystem::is_directory(folder, ec)))
      throw Exception(FormatMessageText(Translate("Cannot change to the script folder %s"), {folder.string()}));
    full = (folder / LinuxPath(iName)).lexically_normal().string();
  }
  std::string bytes;
  if (!ReadScriptFile(full, bytes)) return false;
  oFullName = full;
  oText = ScriptFileText(bytes);
  return true;
}

void TTessaronScript::CompilePlugins() {
  TRef<IScript> self(this);
  for (const TRef<IScriptPlugin>& plugin : std::vector<TRef<IScriptPlugin>>(fScriptPlugins)) plugin->OnCompile(self);
}

void TTessaronScript::Compile() {
  std::lock_guard run(fRunLock);
  // Every compilation declares the bindings and functions again, to a
  // fresh engine.
  {
    auto engine = std::make_unique<scriptengine::Script>();
    if (fAborted) engine->Abort();
    std::lock_guard lock(fEngineLock);
    fEngine.swap(engine);
  }
  // Write and Writeln lines go to the system log.
  fEngine->SetOutput([this](const std::string& iText) {
    fPendingOutput += iText;
    size_t eol;
    while ((eol = fPendingOutput.find('\n')) != std::string::npos) {
      LogTo(fInstance, lcInfo, fPendingOutput.substr(0, eol));
      fPendingOutput.erase(0, eol + 1);
    }
  });
  fEngine->SetIncludeHandler(
      [this](const std::string& iName, std::string& oFull, std::string& oText) { return ResolveInclude(iName, oFull, oText); });
  for (const TRef<IScriptBinding>& binding : fBindings) binding->CompileImport(*fEngine);
  CompilePlugins();
  {
    TRef<IScript> self(this);
    for (const auto& hook : std::vector<std::function<void(const TRef<IScript>&)>>(fCompileHooks)) hook(self);
  }
  if (fEngine->Compile(fText)) return;
  throw Exception(fEngine->MessageText());
}

template <class F>
void TTessaronScript::Run(F&& iCall) {
  std::lock_guard run(fRunLock);
  bindings::TRunningInstance running(fInstance.get());
  // The scripts running on one thread share one stack budget: a script run
  // by RunScript gets what its outer scripts left.
  const auto* frame = static_cast<const char*>(__builtin_frame_address(0));
  struct TStackScope {
    bool Own;
    explicit TStackScope(const char* iFrame) : Own(tStackBase == nullptr) {
      if (Own) tStackBase = iFrame;
    }
    ~TStackScope() {
      if (Own) tStackBase = nullptr;
    }
  } stack(frame);
  const size_t used = tStackBase > frame ? size_t(tStackBase - frame) : 0;
  if (used + kMinimumStack > ScriptStackBudget) throw EScriptRuntimeError(0, 0, "Stack overflow");
  fEngine->SetStackBudget(ScriptStackBudget - used);
  struct TDepth {
    TTessaronScript& S;
    TTessaronScript* Previous;
    uint64_t Token = 0;
    explicit TDepth(TTessaronScript& iS) : S(iS), Previous(tRunningScript) {
      if (S.fRunDepth++ == 0) Begin();
      tRunningScript = &S;
    }
    void Begin() {
      // A script started by another one on this thread stops with it.
      if (Previous && Previous != &S) {
        S.fOuter = Previous;
        bool stopped;
        {
          std::lock_guard lock(Previous->fNestedLock);
          Previous->fNested.push_back(&S);
          stopped = Previous->fAborted.load() || Previous->fRunStopped;
        }
        if (stopped) S.Abort();
      }
      uint64_t run;
      {
        std::lock_guard lock(S.fEngineLock);
        run = ++S.fLastRun;
        S.fCurrentRun = run;
      }
      if (S.fTimeLimit > 0)
        Token = TScriptWatchdog::Global().Watch(TRef<TTessaronScript>(&S), run, DeadlineAfter(S.fTimeLimit));
      if (S.fRunObserver) S.fRunObserver(true);
    }
    void End() {
      if (S.fRunObserver) S.fRunObserver(false);
      if (Token) TScriptWatchdog::Global().Release(Token);
      {
        std::lock_guard lock(S.fEngineLock);
        S.fCurrentRun = 0;
        if (S.fRunStopped.exchange(false)) {
          if (!S.fAborted) S.fEngine->ResetAbort();
        }
      }
      if (TTessaronScript* outer = std::exchange(S.fOuter, nullptr)) {
        std::lock_guard lock(outer->fNestedLock);
        std::erase(outer->fNested, &S);
      }
    }
    ~TDepth() {
      tRunningScript = Previous;
      if (--S.fRunDepth == 0) End();
    }
  } depth(*this);
  try {
    iCall();
  } catch (const scriptengine::RuntimeError& e) {
    throw EScriptRuntimeError(e.Row, e.Col, e.Text);
  }
}

void TTessaronScript::Execute() {
  Run([&] { fEngine->Execute(); });
}

std::function<void()> TTessaronScript::GetProcMethod(const std::string& iName) {
  if (!fEngine->HasRoutine(iName)) return {};
  TRef<TTessaronScript> self(this);
  return [self, iName] { self->GetProcMethodWithParameters(iName)({}); };
}

std::function<void(const TVariantArray& iParameters)> TTessaronScript::GetProcMethodWithParameters(const std::string& iName) {
  if (!fEngine->HasRoutine(iName)) return {};
  TRef<TTessaronScript> self(this);
  return [self, iName](const TVariantArray& iParameters) {
    std::vector<scriptengine::Value> values;
    values.reserve(iParameters.size());
    for (const TVariant& v : iParameters) values.push_back(FromVariant(v));
    self->Run([&] { self->fEngine->Call(iName, values); });
  };
}

bool TTessaronScript::HasRoutine(const std::string& iName) {
  std::lock_guard run(fRunLock);
  return fEngine->HasRoutine(iName);
}

TVariant TTessaronScript::CallFunction(const std::string& iName, const TVariantArray& iArguments) {
  std::vector<scriptengine::Value> values;
  values.reserve(iArguments.size());
  for (const TVariant& v : iArguments) values.push_back(FromVariant(v));
  scriptengine::Value result;
  Run([&] { result = fEngine->Call(iName, values); });
  switch (result.k) {
    case scriptengine::VK::Obj:
      if (auto* object = dynamic_cast<bindings::TScriptInterface*>(result.o.get())) return TVariant(object->Object());
      return TVariant();
    case scriptengine::VK::Set: return TVariant(int64_t(bindings::SetBits(result)));
    default: return bindings::ToVariant(result);
  }
}

void TTessaronScript::Abort() {
  fAborted = true;
  {
    std::lock_guard lock(fEngineLock);
    fEngine->Abort();
  }
  AbortNested();
}

void TTessaronScript::ResetAbort() {
  fAborted = false;
  std::lock_guard lock(fEngineLock);
  fEngine->ResetAbort();
}

void TTessaronScript::SetTimeLimit(uint32_t iLimitMs, std::function<void()> iOverdue) {
  std::lock_guard run(fRunLock);
  fTimeLimit = iLimitMs;
  std::lock_guard lock(fEngineLock);
  fOverdue = std::move(iOverdue);
}

void TTessaronScript::RunOverdue(uint64_t iRun) {
  std::function<void()> overdue;
  {
    std::lock_guard lock(fEngineLock);
    if (fCurrentRun.load() != iRun) return;
    fRunStopped = true;
    ++fOverdueRuns;
    fEngine->Abort();
    overdue = fOverdue;
  }
  AbortNested();
  if (overdue) overdue();
}

void TTessaronScript::StopRun() {
  {
    std::lock_guard lock(fEngineLock);
    if (fCurrentRun.load() == 0) return;
    fRunStopped = true;
    fEngine->Abort();
  }
  AbortNested();
}

void TTessaronScript::AbortNested() {
  std::vector<TRef<TTessaronScript>> nested;
  {
    std::lock_guard lock(fNestedLock);
    for (TTessaronScript* script : fNested) nested.emplace_back(script);
  }
  for (const TRef<TTessaronScript>& script : nested) script->Abort();
}

}  // namespace tessaron
