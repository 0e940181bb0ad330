// The part that the plug-in hosts of stream chains share: a member that
// hosts a plug-in named by its "Filename" setting and holds the audio
// library's handle of it while it is installed.  TInterface is the host's
// own interface (GetFilename, SetFilename, GetHandle).
#pragma once

#include <cstdint>
#include <string>

#include "audio/DSPPlugin.h"
#include "framework/UpdateScope.h"

namespace tessaron {

template <class TInterface>
class TBassFilePlugin : public TBaseBassDSPPlugin,
                        public virtual TInterface,
                        public virtual IBassStreamDSPPlugin {
 public:
  explicit TBassFilePlugin(const TRef<IInstanceData>& iInstance) : TBaseBassDSPPlugin(iInstance) {}

  std::string GetFilename() override { return GetLocked(fFilename); }
  void SetFilename(const std::string& iValue) override {
    TUpdateScope update(*this);
    if (iValue == fFilename) return;
    fFilename = iValue;
    FilenameChanged();
  }
  uint32_t GetHandle() override { return GetLocked(fHandle); }

 protected:
  // Inside the update of SetFilename, after a new name was stored: marks
  // what the host does with it at the end of the update.
  virtual void FilenameChanged() = 0;

  TRef<IConfigValues> SaveToConfigValues() override {
    TRef<IConfigValues> values = TBaseBassDSPPlugin::SaveToConfigValues();
    values->WriteString("Filename", fFilename);
    return values;
  }
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override {
    TBaseBassDSPPlugin::LoadFromConfigValues(iValues);
    fFilename = iValues->ReadString("Filename", "");
  }

  std::string fFilename;
  uint32_t fHandle = 0;
};

}  // namespace tessaron
