/*
 * Installs an LV2 plug-in on the channel of its chain and carries the parameter values across
 * removals. DoAttach loads the plug-in and writes fParams into it; DoDetach reads the values back
 * before removing it. A new file name only sets a mark, and IncUpdateState then swaps the plug-in.
 * HostCallback turns events of the library into messages for the member's queue, where
 * HandleMessage logs a bypass.
 */
#include "devices/BassVSTPlugin.h"

#include <algorithm>

#include "audiolib/BassUtils.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// The current values of an installed plug-in.
std::vector<float> ReadParameters(alib::Handle iHandle) {
  std::vector<float> values;
  const int count = alib::VSTGetParamCount(iHandle);
  for (int i = 0; i < count; ++i) values.push_back(alib::VSTGetParam(iHandle, i));
  return values;
}

}  // namespace

TBassVSTPlugin::TBassVSTPlugin(const TRef<IInstanceData>& iInstance) : TBassFilePlugin(iInstance) {}

void TBassVSTPlugin::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TBassVSTPlugin::AfterConstruction() {
  TBaseBassDSPPlugin::AfterConstruction();
  // HostCallback sees only this structure, not the member. It is filled here, before a plug-in can
  // be attached, and the callback does nothing while the handle is 0.
  fCallbackInfo.Instance = fInstance.get();
  fCallbackInfo.MessageHandle = GetMessageHandle();
}

void TBassVSTPlugin::BeforeDestruction() {
  MarkDeleting();
  {
    // The plug-in is removed under the write lock and before the base class shuts down, while
    // fCallbackInfo, which the library holds a pointer to, still exists.
    TWriteScope lock(*Lock());
    if (fHandle != 0) {
      StoreParameters();
      alib::VSTChannelRemoveDSP(fAttachedChannel, fHandle);
      fHandle = 0;
    }
  }
  TBaseBassDSPPlugin::BeforeDestruction();
}

void TBassVSTPlugin::FilenameChanged() {
  fFilenameChanged = true;
  fChanged |= VST_CHANGE_FILENAME;
}

std::vector<float> TBassVSTPlugin::GetStoredParameters() {
  return LockedRead(*this, [&] { return fParams; });
}

void TBassVSTPlugin::IncUpdateState() {
  TBaseBassDSPPlugin::IncUpdateState();
  if (!fFilenameChanged) return;
  fFilenameChanged = false;
  // Cleared before DoAttach, which would otherwise write the old values into the new plug-in.
  fParams.clear();
  // With no plug-in installed there is nothing to swap; the next DoAttach uses the new name.
  if (fHandle == 0) return;
  // The old plug-in's values mean nothing to the new one.
  alib::VSTChannelRemoveDSP(fAttachedChannel, fHandle);
  // From here DoGetCaption gives the configured name, so an error below names the new plug-in
  // although fVSTInfo still describes the old one.
  fHandle = 0;
  // A failure is logged and not passed on, so the update completes. The member then stays in the
  // chain with handle 0.
  try {
    DoAttach();
  } catch (const std::exception& e) {
    Log(lcError, FormatMessageText(Translate("Error initializing sound processing plugin %s: %s"),
                                   {DoGetCaption(), e.what()}));
  }
}

void TBassVSTPlugin::DoAttach() {
  fHandle = alib::VSTChannelSetDSP(fAttachedChannel, fFilename, 0, fAttachedPriority);
  if (fHandle == 0) {
    std::string text = "BASS_VST_ChannelSetDSP: " + BassErrorText(alib::ErrorGetCode());
    const std::string detail = alib::VSTGetErrorText();
    if (!detail.empty()) text += " - " + detail;
    throw EBassAudio(text);
  }
  alib::VSTGetInfo(fHandle, &fVSTInfo);
  alib::VSTSetCallback(fHandle, &TBassVSTPlugin::HostCallback, &fCallbackInfo);
  // The smaller count wins: with 5 stored values and 3 parameters only 0 to 2 are set, and with 2
  // stored values parameter 2 is left alone. A negative count must become 0 first, as the cast to
  // size_t would make it huge.
  const size_t count = std::min<size_t>(fParams.size(), size_t(std::max(0, alib::VSTGetParamCount(fHandle))));
  for (size_t i = 0; i < count; ++i) alib::VSTSetParam(fHandle, int(i), fParams[i]);
}

void TBassVSTPlugin::DoDetach() {
  // A plug-in that failed to load has nothing to give back or remove.
  if (fHandle == 0) return;
  StoreParameters();
  alib::VSTChannelRemoveDSP(fAttachedChannel, fHandle);
  fHandle = 0;
}

void TBassVSTPlugin::StoreParameters() {
  if (fHandle != 0) fParams = ReadParameters(fHandle);
}

std::string TBassVSTPlugin::DoGetCaption() {
  if (fHandle != 0 && !fVSTInfo.ProductName.empty()) return fVSTInfo.ProductName;
  return fFilename;
}

TRef<IConfigValues> TBassVSTPlugin::SaveToConfigValues() {
  TRef<IConfigValues> values = TBassFilePlugin::SaveToConfigValues();
  // An installed plug-in saves what its editor has set now.
  const std::vector<float> params = fHandle != 0 ? ReadParameters(fHandle) : fParams;
  for (size_t i = 0; i < params.size(); ++i)
    values->WriteString("Param" + std::to_string(i), FloatToStrInvariant(params[i], 9));
  return values;
}

void TBassVSTPlugin::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBassFilePlugin::LoadFromConfigValues(iValues);
  fParams.clear();
  for (size_t i = 0;; ++i) {
    const std::string text = iValues->ReadString("Param" + std::to_string(i), "");
    // The first missing or empty entry ends the list, so with Param0 and Param2 but no Param1 only
    // Param0 is loaded.
    if (text.empty()) break;
    fParams.push_back(float(StrToFloatAnySepDef(text, 0.0)));
  }
}

void TBassVSTPlugin::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBassFilePlugin::HandleMessage(iMessage);
  if (iMessage->GetMessageType() != "BASS_VST_BYPASSED" || iMessage->GetDataCount() < 1) return;
  // Only the plug-in installed now: one that was removed meanwhile said
  // nothing about this one.
  if (fHandle == 0 || iMessage->GetData(0).AsInteger() != int64_t(fHandle)) return;
  Log(lcError, FormatMessageText(Translate("Sound processing plugin %s put out invalid audio and is bypassed"),
                                 {DoGetCaption()}));
}

// Runs on a thread of the library, so it touches no field of the member and takes no lock. The
// plug-in's handle travels with the message so that HandleMessage can tell a late event of a
// removed plug-in from one of the present plug-in.
uint32_t TBassVSTPlugin::HostCallback(alib::Handle iVST, uint32_t iAction, uint32_t, uint32_t, void* iUser) {
  auto* info = static_cast<TBassCallbackInfo*>(iUser);
  if (!info || !info->Instance || info->MessageHandle == 0) return 0;
  const char* type = iAction == alib::VST_EDITOR_RESIZED ? "BASS_VST_EDITOR_RESIZED"
                     : iAction == alib::VST_BYPASSED     ? "BASS_VST_BYPASSED"
                                                         : nullptr;
  // Actions other than these two are ignored.
  if (!type) return 0;
  try {
    if (TRef<IMessageDispatcher> dispatcher = info->Instance->GetMessageDispatcher())
      dispatcher->PostMessage(info->MessageHandle, NewMessage(0, type, {TVariant(uint32_t(iVST))}));
  } catch (...) {
    // Nothing may leave a library callback.
  }
  return 0;
}

}  // namespace tessaron
