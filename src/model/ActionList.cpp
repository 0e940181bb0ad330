/*
 * Runs a list's actions one after another, either directly on the calling thread or through a
 * cloned list wrapped in a TActionRunner. Both paths end in TActionList::Execute, which decides
 * which actions run and turns their standard exceptions into log entries. Entries are read inside
 * Reading, so running a clone keeps the original list from staying locked meanwhile. Class names
 * met while loading pass through MapLegacyActionClassID.
 */
#include "model/ActionList.h"

#include <exception>

#include "app/InstanceHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Logger.h"

namespace tessaron {

TRef<IAction> TActionList::GetItem(int32_t iIndex) {
  return Reading([&] { return Supports<IAction>(GetListItem(iIndex)); });
}

void TActionList::Execute(int32_t iPlaylist, int32_t iTimeOffset) {
  Reading([&] {
    bool failed = false;
    const int32_t count = EntryCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IAction> action = Supports<IAction>(ItemAt(i));
      if (!action) continue;
      const bool emergency = bool(Supports<IEmergencyAction>(action));
      // For A, emergency E, B: if A throws, E runs and B is skipped; if A succeeds, E is skipped
      // and B runs. The loop never goes back, so an emergency action placed before the failing one
      // stays skipped.
      if (emergency != failed) continue;
      try {
        action->Execute(iPlaylist, iTimeOffset);
      } catch (const std::exception& e) {
        // Errors of any library count as failed actions; other thrown
        // objects are no errors of an action and pass on.
        std::string caption;
        // If the caption throws as well, it stays empty and the first error is still logged.
        try {
          caption = action->GetCaption();
        } catch (const std::exception&) {
        }
        std::string text = FormatMessageText(Translate("Error executing action %s: %s"), {caption, e.what()});
        Log(lcError, text);
        if (fInstance) SaveBugReport(fInstance);
        failed = true;
      }
    }
  });
}

void TActionList::ExecuteAsync(int32_t iDefaultPlaylist, int32_t iTimeOffset) {
  // The clone is made under the read lock but handed over after its release; null stands for an
  // empty list.
  TRef<IActionList> copy = Reading([&] {
    if (EntryCount() == 0) return TRef<IActionList>();
    return Supports<IActionList>(Clone(true));
  });
  if (!copy || !fInstance) return;
  TRef<TActionRunner> runner = CreateObject<TActionRunner>(fInstance, copy, iDefaultPlaylist, iTimeOffset);
  fInstance->ExecuteAsync(TRef<IRunnable>(runner));
}

std::string TActionList::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) {
  std::string name = iNode->GetNodeName();
  if (name == "Action") name = iNode->GetAttribute("Class");
  return MapLegacyActionClassID(name);
}

TActionRunner::TActionRunner(const TRef<IInstanceData>& iInstance, const TRef<IActionList>& iActionList,
                             int32_t iDefaultPlaylist, int32_t iTimeOffset)
    : TInstanceObject(iInstance),
      fActionList(iActionList),
      fDefaultPlaylist(iDefaultPlaylist),
      fTimeOffset(iTimeOffset) {}

void TActionRunner::Run() {
  if (fActionList) fActionList->Execute(fDefaultPlaylist, fTimeOffset);
}

// Matches whole names, case-sensitively; an empty name comes back empty.
std::string MapLegacyActionClassID(const std::string& iClassID) {
  if (iClassID == "EncoderLiveFeedDisable") return "EncoderMicInputDisable";
  if (iClassID == "EncoderLiveFeedEnable") return "EncoderMicInputEnable";
  return iClassID;
}

TRef<IActionList> CreateActionList(const TRef<IInstanceData>& iInstance) {
  return TRef<IActionList>(CreateObject<TActionList>(iInstance));
}

}  // namespace tessaron
