/*
 * Gives scripts the encoder's binding units when they are created and the function "Encoder" when
 * they are compiled.
 */
#include "streaming/StreamingScriptPlugin.h"

#include "scripting/BindingSupport.h"
#include "scripting/CoreScriptPlugin.h"
#include "streaming/StreamingModule.h"

namespace tessaron {

void TBassStreamingScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  for (const char* unit : {"BassStreamingTypes", "BassStreamingInterfaces"})
    iScript->AddPSPlugin(CreateUnitBinding(unit));
}

void TBassStreamingScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // Captured by value, so the function doesn't depend on this plugin object; the encoder is looked
  // up at each call.
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function Encoder: IBassStreamingEncoder;", [instance](scriptengine::HostCall& c) {
    c.Result = bindings::WrapInterface(FindStreamingEncoder(instance));
  });
}

}  // namespace tessaron
