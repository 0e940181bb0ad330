/*
 * Supplies the defaults a module inherits, the list of loaded modules and the refusals shared by
 * the run modes. The module ID is worked out from the class name at each GetID call, and
 * GetDescription goes through that virtual method, so a module that overrides GetID changes both.
 */
#include "app/BaseModule.h"

#include "framework/TextFormat.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

std::string ModuleIDFromClassName(const std::string& iClassName) {
  std::vector<std::string> match;
  // Group 1 is the part between "T" and "Module". The pattern has no anchor at its end, so
  // "TCoreModuleEx" would give "Core" as well.
  if (!MatchRegExpr("^T(.*)Module", iClassName, true, match) || match.size() < 2)
    throw Exception(FormatMessageText("Cannot determine module ID: %s", {iClassName}));
  return match[1];
}

TBaseModule::TBaseModule(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}

std::string TBaseModule::GetID() { return ModuleIDFromClassName(GetClassName()); }

std::string TBaseModule::GetDescription() { return GetID(); }

std::string TBaseModule::GetAuthor() { return "Tessaron developers"; }

std::string TBaseModule::GetVersion() { return Translate("built-in"); }

TRef<IStrings> TBaseModule::GetCommandList() { return TRef<IStrings>(new TStringsAdapter()); }

void TBaseModule::Finalize() { fInstance = nullptr; }

void TModuleList::Add(const TRef<IModule>& iModule) {
  std::lock_guard lock(fLock);
  fItems.push_back(iModule);
}

int32_t TModuleList::GetCount() {
  std::lock_guard lock(fLock);
  return int32_t(fItems.size());
}

// Bounds are checked under the same lock as the access. As the class offers no removal, an index
// below an earlier count stays valid.
TRef<IModule> TModuleList::GetItem(int32_t iIndex) {
  std::lock_guard lock(fLock);
  if (iIndex < 0 || size_t(iIndex) >= fItems.size())
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
  return fItems[size_t(iIndex)];
}

std::string TBaseMainWindowClass::GetClassTypeDescription() { return Translate("Main window"); }

TRef<IInterface> TBaseMainWindowClass::CreateInstance(const TRef<IInstanceData>&) {
  throw Exception("Call Run() instead.");
}

TRef<IInterface> TBaseMainWindowClass::CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) {
  throw Exception("Call Run() instead.");
}

}  // namespace tessaron
