// The classes the audio module registers with the factory, group by group
// in a fixed order (registration order is behaviour: the factory keeps the
// order of equal priorities, and lists show classes in that order).
//
// Each group has one function in AudioModuleClasses.cpp; a subsystem that
// brings classes of a group adds its registration there.  Classes of layers
// above the devices (configuration pages and dialogs, script bindings) are
// added by those layers with AddAudioClassRegistration before the modules
// initialise; they run after the group's own classes.
#pragma once

#include <functional>

#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

enum class TAudioClassGroup {
  FileTypeHandlers,     // IFileTypeHandler
  PeakAnalyzers,        // IPeakAnalyzer
  FileEncoders,         // IFileEncoder
  FileEncoderSettings,  // IFileEncoderSettings
  StreamDSPPlugins,     // IBassStreamDSPPlugin: effects on device streams
  FileDSPPlugins,       // IBassFileDSPPlugin: effects in file processing
  ScriptPlugins,        // IScriptPlugin
  ConfigPages,          // IConfigPageAdapter
  ControlPanelPages,    // IControlPanelPageAdapter
  ConfigForms,          // IConfigFormAdapter
};

using TAudioClassRegistration = std::function<void(const TRef<IFactory>& iFactory)>;

// Adds a registration of a higher layer to a group (process-wide, in call
// order; made once at start before the modules initialise).
void AddAudioClassRegistration(TAudioClassGroup iGroup, TAudioClassRegistration iRegistration);
// Drops every added registration (tests).
void ClearAudioClassRegistrations();

// Registers every group in order: each group's own classes, then what was
// added to it.
void RegisterAudioClasses(const TRef<IFactory>& iFactory);

}  // namespace tessaron
