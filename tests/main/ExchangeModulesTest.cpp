// The modules of the exchange formats: their IDs, descriptions and what they
// register, in order.
#include "main/ExchangeModules.h"

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/InstanceFixture.h"
#include "interfaces/DBStorage.h"
#include "interfaces/Playlist.h"
#include "model/Factory.h"

namespace tessaron {
namespace {

class ExchangeModulesTest : public ::testing::Test {
 protected:
  // GoogleTest calls this even when an ASSERT has ended the test body early, so the instance is
  // released on that path too.
  void TearDown() override { fixture.Release(); }
  test::TInstanceFixture fixture;
};

TEST_F(ExchangeModulesTest, EachModuleRegistersItsClasses) {
  TInstanceServiceCreators creators;
  AddModelServiceCreators(creators);
  AddAppServiceCreators(creators);
  // Assigned after the two Add calls, so this list stands whatever they put in CreateModules. The
  // order of the AddModule calls matters: the expectations below go by position.
  creators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
    iInstance->AddModule(TRef<IModule>(CreateObject<TDigASModule>(iInstance)));
    iInstance->AddModule(TRef<IModule>(CreateObject<TPowergoldModule>(iInstance)));
    iInstance->AddModule(TRef<IModule>(CreateObject<TNorvikModule>(iInstance)));
    iInstance->AddModule(TRef<IModule>(CreateObject<TPlaylistExportModule>(iInstance)));
  };
  auto& instance = fixture.New(creators);
  instance->Initialize();

  TRef<IModuleList> modules = instance->GetModules();
  // An ASSERT, because the loop below reads indexes 0 to 3 and must not run on a shorter list.
  ASSERT_EQ(modules->GetCount(), 4);
  const std::pair<const char*, const char*> expected[] = {{"DigAS", "DigAS Import"},
                                                          {"Powergold", "Powergold Import/Export"},
                                                          {"Norvik", "Norvik Database Import"},
                                                          {"PlaylistExport", "QXPE Playlist Export"}};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(modules->GetItem(i)->GetID(), expected[i].first);
    EXPECT_EQ(modules->GetItem(i)->GetDescription(), expected[i].second);
  }

  TRef<IFactory> factory = instance->GetFactory();
  // Collects the class IDs registered for one interface, in the order the factory returns them.
  // Comparing whole vectors makes a missing, extra, duplicate or reordered class fail the test.
  auto ids = [&](const TGUID& iGUID) {
    std::vector<std::string> result;
    for (auto& c : factory->GetClasses(iGUID)) result.push_back(c->GetClassID());
    return result;
  };
  EXPECT_EQ(ids(IPlaylistImporter::IID), (std::vector<std::string>{"DigASImport", "Powergold", "QPXEImport"}));
  EXPECT_EQ(ids(IPlaylistExporter::IID), (std::vector<std::string>{"QXPEExport"}));
  // The same ID also stands in the playlist importer list above: a class ID identifies a class
  // only together with its interface.
  EXPECT_EQ(ids(IDBExporter::IID), (std::vector<std::string>{"Powergold"}));
  EXPECT_EQ(ids(IDBImporter::IID), (std::vector<std::string>{"Norvikv3"}));
}

}  // namespace
}  // namespace tessaron
