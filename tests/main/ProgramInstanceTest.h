// A test on an instance with every service and module of the program,
// initialised as at start-up.
#pragma once

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/InstanceFixture.h"
#include "interfaces/Actions.h"
#include "main/Modules.h"
#include "model/Factory.h"

namespace tessaron::test {

// A new action of the program's class iClassID, on iInstance.
inline TRef<IAction> NewProgramAction(const TRef<IInstanceData>& iInstance, const std::string& iClassID) {
  for (const TRef<IFactoryClass>& c : iInstance->GetFactory()->GetClasses(IAction::IID))
    if (c->GetClassID() == iClassID) return Supports<IAction>(c->CreateInstance(iInstance));
  return {};
}

class TProgramInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    creators.CreateModules = CreateModules;
    fixture.New(creators)->Initialize();
    instance = TRef<IInstanceData>(fixture.Instance());
  }
  void TearDown() override {
    instance = nullptr;
    fixture.Release();
  }
  TInstanceFixture fixture;
  TRef<IInstanceData> instance;
};

}  // namespace tessaron::test
