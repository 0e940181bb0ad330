#include "scripting/TessaronScript.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/InstanceObject.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "scripting/BindingSupport.h"

namespace tessaron {

namespace {

// Windows paths in scripts ("$rootfolder\lib\common.inc") name the same
// files on Linux with forward slashes.
std::string LinuxPath(std::string iPath) {
  for (char& ch : iPath)
    if (ch == '\\') ch = '/';
  return iPath;
}

bool ReadFileBytes(const std::string& iFilename, std::string& oBytes) {
  std::ifstream in(iFilename, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  oBytes = s.str();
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
    : fInstance(iInstance), fEngine(std::make_unique<scriptengine::Script>()) {}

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
  if (!ReadFileBytes(LinuxPath(iFilename), bytes))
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
  static const std::string prefix = "$rootfolder\\";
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
  if (!ReadFileBytes(full, bytes)) return false;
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
  struct TDepth {
    TTessaronScript& S;
    explicit TDepth(TTessaronScript& iS) : S(iS) {
      if (S.fRunDepth++ == 0 && S.fRunObserver) S.fRunObserver(true);
    }
    ~TDepth() {
      if (--S.fRunDepth == 0 && S.fRunObserver) S.fRunObserver(false);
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
  std::lock_guard lock(fEngineLock);
  fEngine->Abort();
}

void TTessaronScript::ResetAbort() {
  fAborted = false;
  std::lock_guard lock(fEngineLock);
  fEngine->ResetAbort();
}

}  // namespace tessaron
