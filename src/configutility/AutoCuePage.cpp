/*
 * Builds three rows of check box and threshold plus a row for the fade limit, and moves their
 * values between the auto cue module and the configuration. FormCreate looks up the module and
 * fills the controls from it. Save hands the controls' values back to the module, and
 * SavePermanently writes what the module holds rather than what the controls show, so an edit
 * reaches the configuration only after Save has run.
 */
#include "configutility/AutoCuePage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "configutility/PageHelpers.h"
#include "app/InstanceHelpers.h"
#include "framework/Translation.h"
#include "interfaces/AudioTools.h"
#include "interfaces/Configuration.h"

namespace tessaron {
namespace {

// These three arrays and the rows of the page share one index, so an entry must stand at the same
// place in all of them: index 1 is ptFadeOut, stored under key "FadeOut" and shown in the second
// row.
constexpr TCuePositionType kAutoCueTypes[3] = {ptCueIn, ptFadeOut, ptCueOut};
constexpr const char* kAutoCueKeys[3] = {"CueIn", "FadeOut", "CueOut"};
constexpr const char* kAutoCueCaptions[3] = {"Automatically determine Cue In for new items",
                                             "Automatically determine Fade Out for new items",
                                             "Automatically determine Cue Out for new items"};

}  // namespace

TAutoCueConfigPageForm::TAutoCueConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* group = new QGroupBox(PageTr("Auto Cue"), pnlMain);
  auto* grid = new QGridLayout(group);
  for (int i = 0; i < 3; ++i) {
    cbEnabled[i] = new QCheckBox(PageTr(kAutoCueCaptions[i]), group);
    edThreshold[i] = new QSpinBox(group);
    edThreshold[i]->setRange(-255, 0);
    grid->addWidget(cbEnabled[i], i, 0);
    grid->addWidget(edThreshold[i], i, 1);
    grid->addWidget(new QLabel(PageTr("dB"), group), i, 2);
  }
  cbLimitFadeLength = new QCheckBox(PageTr("Limit time between Fade Out and Cue Out"), group);
  edMaxFadeLength = new QSpinBox(group);
  edMaxFadeLength->setRange(0, 32767);
  grid->addWidget(cbLimitFadeLength, 3, 0);
  grid->addWidget(edMaxFadeLength, 3, 1);
  grid->addWidget(new QLabel(PageTr("sec"), group), 3, 2);
  layout->addWidget(group);
  layout->addStretch(1);
}

std::string TAutoCueConfigPageForm::GetPath() { return Translate("Miscellaneous") + "\\" + Translate("Auto Cue"); }

void TAutoCueConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  fModule = FindModule<IAutoCueModule>(fInstance, true);
  for (int i = 0; i < 3; ++i) {
    cbEnabled[i]->setChecked(fModule->GetEnabled(kAutoCueTypes[i]));
    edThreshold[i]->setValue(fModule->GetThreshold(kAutoCueTypes[i]));
  }
  // A limit of 0 or less means no limit and leaves the box unticked. The spin box holds whole
  // seconds, so a limit of 2.6 is shown as 3, and the next Save hands 3 to the module.
  const double limit = fModule->GetMaxFadeLength();
  cbLimitFadeLength->setChecked(limit > 0);
  edMaxFadeLength->setValue(limit > 0 ? int(std::lround(limit)) : 0);
}

void TAutoCueConfigPageForm::Save() {
  for (int i = 0; i < 3; ++i) {
    fModule->SetEnabled(kAutoCueTypes[i], cbEnabled[i]->isChecked());
    fModule->SetThreshold(kAutoCueTypes[i], edThreshold[i]->value());
  }
  // An unticked box is handed over as 0, whatever number the spin box still shows; FormCreate
  // reads that 0 back as no limit.
  fModule->SetMaxFadeLength(cbLimitFadeLength->isChecked() ? edMaxFadeLength->value() : 0);
}

void TAutoCueConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (int i = 0; i < 3; ++i) {
    config->WriteOnOff("autocue", "Enabled", kAutoCueKeys[i], fModule->GetEnabled(kAutoCueTypes[i]));
    config->WriteString("autocue", "Threshold", kAutoCueKeys[i],
                        std::to_string(fModule->GetThreshold(kAutoCueTypes[i])));
  }
  config->WriteInteger("autocue", "Options", "MaxFadeLength", int32_t(std::lround(fModule->GetMaxFadeLength())));
}

}  // namespace tessaron
