/*
 * Gives actions their shared machinery: locked access to the stored fields, the update around a
 * run, the choice of a target and the ways to put items into it. Execute opens the update and
 * calls the subclass's DoExecute, which can ask GetPlaybackControl for its target; that goes
 * through GetPlaybackControlNumber and GetEngine, which raise when they have no usable answer. The
 * insert helpers note whether a player is active before they insert, and StartAutomationPlayback
 * picks fading or starting from that.
 */
#include "model/BaseAction.h"

#include <algorithm>

#include "app/Placeholders.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

TBaseAction::TBaseAction(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) { fPlaylist = -1; }

std::string TBaseAction::GetClassTypeDescription(const TInstanceObjectClass&) { return Translate("Action"); }

std::string TBaseAction::GetCaption() { return GetObjectClassDescription(); }

void TBaseAction::Execute(int32_t iPlaylist, int32_t iTimeOffset) {
  // The scope's destructor ends the update even when DoExecute raises, so a failing action is not
  // left inside one.
  TUpdateScope update(*this);
  DoExecute(iPlaylist, iTimeOffset);
}

std::string TBaseAction::GetTitle() { return GetLocked(fTitle); }
void TBaseAction::SetTitle(const std::string& iValue) { WriteLocked(fTitle, iValue); }
int32_t TBaseAction::GetTimeOffset() { return GetLocked(fTimeOffset); }
void TBaseAction::SetTimeOffset(int32_t iValue) { WriteLocked(fTimeOffset, iValue); }
bool TBaseAction::GetUseVariables() { return GetLocked(fUseVariables); }
void TBaseAction::SetUseVariables(bool iValue) { WriteLocked(fUseVariables, iValue); }
int32_t TBaseAction::GetPlaylist() { return GetLocked(fPlaylist); }
void TBaseAction::SetPlaylist(int32_t iValue) { WriteLocked(fPlaylist, iValue); }

TRef<IAction> TBaseAction::CloneAsAction() { return Supports<IAction>(Clone()); }

TRef<IEngine> TBaseAction::GetEngine() {
  TRef<IEngine> engine = Service<IEngine>();
  if (!engine) throw Exception(Translate("No engine attached to instance."));
  return engine;
}

int32_t TBaseAction::GetPlaybackControlNumber(int32_t iDefaultPlaylist) {
  TRef<IEngine> engine = GetEngine();
  // The action's own number wins over the default: with fPlaylist 0 and a default of 2 the result
  // is 0, with fPlaylist -1 it is 2. A default of -1 stays -1 and is refused by the last check.
  int32_t number = GetLocked(fPlaylist);
  if (number == -1) number = iDefaultPlaylist;
  // With three controls the numbers 0 to 2 pass and 3 raises.
  if (number >= engine->GetPlaybackControlCount())
    throw Exception(FormatMessageText(Translate("Invalid playlist %d"), {std::to_string(number)}));
  // The engine's own index check refuses other negative numbers; this one is
  // made here too, so that no engine is ever asked for one.
  if (number < 0) throw EListError("List index out of bounds (" + std::to_string(number) + ")");
  return number;
}

TRef<IPlaybackControl> TBaseAction::GetPlaybackControl(int32_t iDefaultPlaylist) {
  int32_t number = GetPlaybackControlNumber(iDefaultPlaylist);
  TRef<IPlaybackControl> control = GetEngine()->GetPlaybackControl(number);
  if (!control)
    throw Exception(FormatMessageText(Translate("Playlist %d cannot be controlled"), {std::to_string(number)}));
  return control;
}

namespace {

// Runs iBody inside one update of iTarget; the update also ends when it raises.
template <class F>
void InTargetUpdate(const TRef<IPlaybackControl>& iTarget, F&& iBody) {
  TUpdateScope update(*iTarget);
  iBody();
}

}  // namespace

void TBaseAction::StartAutomationPlayback(const TRef<IPlaybackControl>& iTarget, bool iWasPlayerActive) {
  if (iWasPlayerActive)
    iTarget->AutomationNext();
  else
    iTarget->AutomationPlay();
}

void TBaseAction::InsertIntoPlaybackControl(const TRef<IPlaybackControl>& iTarget, const TRef<IPlaylistItem>& iItem,
                                            bool iPlay) {
  InTargetUpdate(iTarget, [&] {
    // Must be read before Insert and the start of playback, so that it tells the state the target
    // was in beforehand.
    bool active = iTarget->IsAnyPlayerActive();
    int32_t index = std::max(iTarget->GetNextIndex(), 0);
    iTarget->Insert(index, TRef<IInterface>(iItem));
    if (iPlay) StartAutomationPlayback(iTarget, active);
  });
}

void TBaseAction::InsertListIntoPlaybackControl(const TRef<IPlaybackControl>& iTarget,
                                                const TRef<IPlaylist>& iPlaylist, bool iPlay) {
  InTargetUpdate(iTarget, [&] {
    // Without iPlay the players are not asked at all; active is then false and goes unused.
    bool active = iPlay && iTarget->IsAnyPlayerActive();
    int32_t index = std::max(iTarget->GetNextIndex(), 0);
    iTarget->InsertList(index, TRef<IBaseList>(iPlaylist), true);
    if (iPlay) StartAutomationPlayback(iTarget, active);
  });
}

std::string TBaseAction::ExpandVariables(const std::string& iText, int32_t iTimeOffset) {
  // One lock covers both reads, so flag and offset belong to the same state. It is given up before
  // the expansion, which then works on the copies.
  TReadScope read(*this);
  bool useVariables = fUseVariables;
  int32_t ownOffset = fTimeOffset;
  read.End();
  if (!useVariables) return iText;
  // TDateTime counts days, hence the division: offsets of 3600 and 1800 seconds add 5400 / 86400 =
  // 0.0625. Summing as double keeps two large offsets from overflowing int32_t.
  TDateTime time = fInstance->FakeNow() + (double(iTimeOffset) + double(ownOffset)) / 86400.0;
  return ExpandPlaceholders(iText, fInstance, nullptr, std::string(), time, 0);
}

}  // namespace tessaron
