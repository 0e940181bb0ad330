#include "configutility/AudioGUIClasses.h"

#include <mutex>

#include "devices/AudioModuleClasses.h"
#include "configutility/AudioPages.h"
#include "configutility/AutoCuePage.h"
#include "configutility/EffectDialogs.h"
#include "configutility/EncoderDialog.h"

namespace tessaron {

void AddAudioGUIClassRegistrations() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The control panel shows the audio pages too; both keys get them in
    // one pass, which keeps each key's order.  The auto cue page is the
    // utility's only.
    AddAudioClassRegistration(TAudioClassGroup::ConfigPages, [](const TRef<IFactory>& iFactory) {
      RegisterConfigPage<TBassAudioConfigPageForm>(iFactory, true);
      RegisterConfigPage<TBassNativeConfigPageForm>(iFactory, true);
      RegisterConfigPage<TBassASIOConfigPageForm>(iFactory, true);
      RegisterConfigPage<TBassWAPIConfigPageForm>(iFactory, true);
      RegisterConfigPage<TAutoCueConfigPageForm>(iFactory, false);
    });
    AddAudioClassRegistration(TAudioClassGroup::ConfigForms, [](const TRef<IFactory>& iFactory) {
      iFactory->RegisterClass(IConfigFormAdapter::IID,
                              FormClassOf<TBassFileEncoderSettingsConfigForm>().CreateAdapter(), 0);
      RegisterEffectConfigForms(iFactory);
    });
  });
}

}  // namespace tessaron
