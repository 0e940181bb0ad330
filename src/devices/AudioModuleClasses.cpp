/*
 * Runs the audio module's class registrations against a factory, group by group. A fixed table
 * pairs each group with a built-in function, and a process-wide map, guarded by one mutex, holds
 * the callbacks added from outside. Additions must be in the map before the run reaches their
 * group, because a run does not go back to a group it has passed. Callbacks stay in the map after
 * a run, so a second run calls them again until they are cleared.
 */
#include "devices/AudioModuleClasses.h"

#include <map>
#include <mutex>
#include <vector>

#include "audio/DSPPluginClasses.h"
#include "audio/FileEncoder.h"
#include "audio/FileTypeHandlers.h"
#include "audio/PeakAnalyzer.h"

namespace tessaron {

namespace {

// Each group's own classes, at priority 0 in the order written here.

void RegisterFileTypeHandlerClasses(const TRef<IFactory>& iFactory) {
  // The file type handler of the audio library (through its file-type adapter).
  RegisterBassFileTypeHandler(iFactory);
}

void RegisterPeakAnalyzerClasses(const TRef<IFactory>& iFactory) { RegisterPeakAnalyzer(iFactory); }

void RegisterFileEncoderClasses(const TRef<IFactory>& iFactory) {
  // The file encoder.
  RegisterBassFileEncoder(iFactory);
}

void RegisterFileEncoderSettingsClasses(const TRef<IFactory>& iFactory) {
  // The file encoder's settings.
  RegisterBassFileEncoderSettings(iFactory);
}

void RegisterStreamDSPPluginClasses(const TRef<IFactory>& iFactory) {
  // The built-in effects for stream chains, and right after them those for
  // file chains.
  RegisterBuiltInDSPPlugins(iFactory);
}

void RegisterFileDSPPluginClasses(const TRef<IFactory>&) {
  // Registered with the stream effects above.
}

void RegisterScriptPluginClasses(const TRef<IFactory>&) {}
void RegisterConfigPageClasses(const TRef<IFactory>&) {}
void RegisterControlPanelPageClasses(const TRef<IFactory>&) {}
void RegisterConfigFormClasses(const TRef<IFactory>&) {}

struct TAddedRegistrations {
  std::mutex Lock;
  std::map<TAudioClassGroup, std::vector<TAudioClassRegistration>> Items;
};

// A function-local static is built on first use, so a call during another file's static
// initialisation still finds the map constructed.
TAddedRegistrations& Added() {
  static TAddedRegistrations added;
  return added;
}

}  // namespace

void AddAudioClassRegistration(TAudioClassGroup iGroup, TAudioClassRegistration iRegistration) {
  // An empty std::function is dropped here; calling it later would throw std::bad_function_call.
  if (!iRegistration) return;
  std::lock_guard g(Added().Lock);
  Added().Items[iGroup].push_back(std::move(iRegistration));
}

void ClearAudioClassRegistrations() {
  std::lock_guard g(Added().Lock);
  Added().Items.clear();
}

void RegisterAudioClasses(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  // This table sets the order, not the enum or the map; a group without a row would never have its
  // added callbacks run.
  const std::pair<TAudioClassGroup, void (*)(const TRef<IFactory>&)> groups[] = {
      {TAudioClassGroup::FileTypeHandlers, RegisterFileTypeHandlerClasses},
      {TAudioClassGroup::PeakAnalyzers, RegisterPeakAnalyzerClasses},
      {TAudioClassGroup::FileEncoders, RegisterFileEncoderClasses},
      {TAudioClassGroup::FileEncoderSettings, RegisterFileEncoderSettingsClasses},
      {TAudioClassGroup::StreamDSPPlugins, RegisterStreamDSPPluginClasses},
      {TAudioClassGroup::FileDSPPlugins, RegisterFileDSPPluginClasses},
      {TAudioClassGroup::ScriptPlugins, RegisterScriptPluginClasses},
      {TAudioClassGroup::ConfigPages, RegisterConfigPageClasses},
      {TAudioClassGroup::ControlPanelPages, RegisterControlPanelPageClasses},
      {TAudioClassGroup::ConfigForms, RegisterConfigFormClasses},
  };
  for (const auto& [group, own] : groups) {
    own(iFactory);
    // The callbacks are copied under the lock and run after its release: std::mutex is not
    // recursive, so one that itself adds a registration would otherwise lock it twice. If a
    // ConfigPages callback adds one for ConfigForms, this run still picks it up; one for
    // ConfigPages waits for the next run.
    std::vector<TAudioClassRegistration> added;
    {
      std::lock_guard g(Added().Lock);
      auto it = Added().Items.find(group);
      if (it != Added().Items.end()) added = it->second;
    }
    for (const TAudioClassRegistration& registration : added) registration(iFactory);
  }
}

}  // namespace tessaron
