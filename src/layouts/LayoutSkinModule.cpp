/*
 * Offers the layout window to the program as two run modes by registering two main window classes
 * with the factory. Both come from one template, whose flag selects the class ID and is passed to
 * TLayoutMainForm to open the designer.
 */
#include "layouts/LayoutSkinModule.h"

#include "framework/Translation.h"
#include "layouts/LayoutMainForm.h"
#include "playoutwindow/PlayoutRunMode.h"
#include "interfaces/Factory.h"

namespace tessaron {

namespace {

template <bool Designer>
class TLayoutRunModeClass : public TBasePlayoutMainWindowClass {
 public:
  std::string GetClassID() override { return Designer ? "designer" : "layout"; }

 protected:
  // The parameters are set before Create so that they are there while the window is built. The
  // size is only a starting size; objects keep the geometry from their sections whatever it is.
  std::unique_ptr<TMainForm> DoCreateForm(const TRef<IInstanceData>& iInstance,
                                          const std::vector<std::string>& iParameters) override {
    auto form = std::make_unique<TLayoutMainForm>(iInstance, Designer);
    form->SetParameters(iParameters);
    form->Create();
    form->resize(1280, 800);
    return form;
  }
};

using TLayoutMainWindowClass = TLayoutRunModeClass<false>;
using TDesignerMainWindowClass = TLayoutRunModeClass<true>;

}  // namespace

// Does nothing without a factory.
void RegisterLayoutRunModes(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IMainWindowClass::IID, MakeRef<TLayoutMainWindowClass>(), 0);
  iFactory->RegisterClass(IMainWindowClass::IID, MakeRef<TDesignerMainWindowClass>(), 0);
}

std::string TLayoutSkinModule::GetDescription() { return Translate("Layout and Skin Support"); }

void TLayoutSkinModule::Initialize() {
  TBaseModule::Initialize();
  RegisterLayoutRunModes(Service<IFactory>());
}

}  // namespace tessaron
