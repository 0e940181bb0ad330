// The graphical cueing module as the program loads it: the peak cache of
// the audio layer plus its cue editor, which the item dialog and the decks
// take from the factory under ICueEditor (the better of the registered
// editors wins, so the waveform replaces the text editor).
#pragma once

#include "audio/PeakDataCache.h"
#include "editors/CueEditor.h"
#include "interfaces/Factory.h"

namespace tessaron {

class TGraphicalCueingGUIModule : public TGraphicalCueingModule {
 public:
  using TGraphicalCueingModule::TGraphicalCueingModule;

  void Initialize() override {
    TGraphicalCueingModule::Initialize();
    if (TRef<IFactory> factory = Service<IFactory>())
      RegisterFormClass<TGraphicalCueEditorForm>(factory, ICueEditor::IID);
  }
};

}  // namespace tessaron
