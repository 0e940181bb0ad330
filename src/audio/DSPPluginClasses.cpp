/*
 * Registers an adapter of each built-in effect class under the interface id of the chain kind that
 * offers it. Eight classes stand in both lists and are registered twice, each time with its own
 * CreateAdapter call; the dynamic amplification goes to stream chains alone and the normalizer to
 * file chains alone.
 */
#include "audio/DSPPluginClasses.h"

#include "audio/BassFXDSPPlugins.h"
#include "audio/DownmixDSPPlugins.h"

namespace tessaron {

void RegisterBuiltInDSPPlugins(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  auto add = [&](const TGUID& iGUID, const TInstanceObjectClass& iClass) {
    iFactory->RegisterClass(iGUID, iClass.CreateAdapter(), 0);
  };
  // Registration follows the order written here, so moving an entry moves the effect on the page.
  for (const TInstanceObjectClass* c :
       {&ClassOf<TAmplificationDSPPlugin>(), &ClassOf<TDynamicAmplificationDSPPlugin>(),
        &ClassOf<TCompressorDSPPlugin>(), &ClassOf<TAdvancedCompressorDSPPlugin>(), &ClassOf<TEchoDelayDSPPlugin>(),
        &ClassOf<TLeftChannelOnlyDSPPlugin>(), &ClassOf<TRightChannelOnlyDSPPlugin>(),
        &ClassOf<TStereoToMonoDSPPlugin>(), &ClassOf<TCustomDownmixDSPPlugin>()})
    add(IBassStreamDSPPlugin::IID, *c);
  // The automatic gain control follows the level over time: no file chains.
  for (const TInstanceObjectClass* c :
       {&ClassOf<TAmplificationDSPPlugin>(), &ClassOf<TCompressorDSPPlugin>(),
        &ClassOf<TAdvancedCompressorDSPPlugin>(), &ClassOf<TEchoDelayDSPPlugin>(),
        &ClassOf<TLeftChannelOnlyDSPPlugin>(), &ClassOf<TRightChannelOnlyDSPPlugin>(),
        &ClassOf<TStereoToMonoDSPPlugin>(), &ClassOf<TCustomDownmixDSPPlugin>(), &ClassOf<TNormalizeDSPPlugin>()})
    add(IBassFileDSPPlugin::IID, *c);
}

}  // namespace tessaron
