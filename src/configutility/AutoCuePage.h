// The auto cue page ("Miscellaneous\Auto Cue"): for Cue In, Fade Out and Cue
// Out whether new items get the position found from their audio, and the
// level threshold in dB; and the longest time allowed from Fade Out to Cue
// Out.  Save hands the values to the auto cue module, so the next import
// uses them; SavePermanently writes them to category "autocue".
#pragma once

#include "gui/ConfigForms.h"
#include "interfaces/AudioTools.h"

class QCheckBox;
class QSpinBox;

namespace tessaron {

class TAutoCueConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutoCueConfigPageForm, .ID = "TAutoCueConfigPageForm", .Description = "Auto Cue");
  TAutoCueConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  // Cue In, Fade Out, Cue Out.
  QCheckBox* cbEnabled[3] = {};
  QSpinBox* edThreshold[3] = {};
  QCheckBox* cbLimitFadeLength = nullptr;
  QSpinBox* edMaxFadeLength = nullptr;

 protected:
  void FormCreate() override;

 private:
  TRef<IAutoCueModule> fModule;
};

}  // namespace tessaron
