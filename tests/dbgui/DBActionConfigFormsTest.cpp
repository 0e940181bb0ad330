// The generate-playlists action's dialog, offscreen with real clicks: the
// dialog the factory picks for the action, its "General" page, and what OK
// writes back into the action.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest/QTest>
#include <memory>

#include "configutility/ActionSettingsForms.h"
#include "db/DBGeneratePlaylistsAction.h"
#include "db/DBModules.h"
#include "dbgui/DBActionConfigForms.h"
#include "dbgui/DBGUITestSupport.h"
#include "model/DatabaseActions.h"

namespace tessaron::test {
namespace {

class DBActionConfigFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = NewGUITestInstance();
    RegisterActionConfigForms(fInstance->GetFactory());
    RegisterDBLiteConfigForms(fInstance->GetFactory());
  }
  void TearDown() override {
    fForm.reset();
    fInstance = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }
  static void Click(QCheckBox* iBox) { QTest::mouseClick(iBox, Qt::LeftButton, {}, QPoint(6, iBox->height() / 2)); }
  static void Type(QSpinBox* iBox, const std::string& iText) {
    iBox->selectAll();
    QTest::keyClicks(iBox, QString::fromStdString(iText));
  }

  TRef<TGUITestInstance> fInstance;
  std::unique_ptr<TBaseConfigForm> fForm;
};

TEST_F(DBActionConfigFormsTest, TheGenerateActionGetsItsDialogWhichWritesItsSettingsOnOK) {
  TRef<TDBGeneratePlaylistsAction> action = CreateObject<TDBGeneratePlaylistsAction>(Inst());
  action->SetHours(6);
  action->SetOverwrite(true);
  TRef<IInterface> object(static_cast<IAction*>(action.get()));
  TRef<IInterface> load(static_cast<IAction*>(CreateObject<TDatabaseLoadPlaylistAction>(Inst()).get()));
  EXPECT_EQ(FindConfigFormAdapter(Inst(), object)->GetClassID(), "DBGeneratePlaylistsActionConfigForm");
  EXPECT_NE(FindConfigFormAdapter(Inst(), load)->GetClassID(), "DBGeneratePlaylistsActionConfigForm");

  fForm.reset(TBaseConfigForm::CreateConfigForm(FormClassOf<TDBGeneratePlaylistsActionConfigForm>(), nullptr,
                                                nullptr, object, Inst()));
  auto* form = dynamic_cast<TDBGeneratePlaylistsActionConfigForm*>(fForm.get());
  ASSERT_TRUE(form);
  form->show();
  form->pcPages->setCurrentWidget(form->tsDatabase);
  ProcessEvents();
  EXPECT_EQ(form->pcPages->tabText(form->pcPages->indexOf(form->tsDatabase)).toStdString(), "General");
  EXPECT_EQ(form->gbSchedulingOptions->title().toStdString(), "Options");
  EXPECT_EQ(form->udHours->value(), 6);
  EXPECT_EQ(form->udHours->maximum(), 3600);
  EXPECT_FALSE(form->cbIncludeCurrent->isChecked());
  EXPECT_TRUE(form->cbOverwrite->isChecked());
  EXPECT_EQ(form->udSeed->text().toStdString(), "New for every hour");
  KeepReferenceImage(form->grab().toImage(), "DBGeneratePlaylistsActionConfigForm_General");

  Type(form->udHours, "24");
  Click(form->cbIncludeCurrent);
  Click(form->cbOverwrite);
  Type(form->udSeed, "4711");
  form->udSubPlaylist->setValue(2);
  form->OkClicked();
  EXPECT_EQ(action->GetHours(), 24);
  EXPECT_TRUE(action->GetIncludeCurrent());
  EXPECT_FALSE(action->GetOverwrite());
  EXPECT_EQ(action->GetSeed(), 4711);
  EXPECT_EQ(action->GetSubPlaylist(), 2);
}

TEST_F(DBActionConfigFormsTest, TheLocalModuleRegistersTheDialogOnceInstalled) {
  struct TRemove {
    ~TRemove() { TDBLiteModule::SetFormRegistration({}); }
  } remove;
  InstallDBLiteConfigForms();
  TRef<IFactory> factory = fInstance->GetFactory();
  const auto count = [&] {
    int n = 0;
    for (auto& c : factory->GetClasses(IConfigFormAdapter::IID))
      n += c->GetClassID() == "DBGeneratePlaylistsActionConfigForm";
    return n;
  };
  const int before = count();
  TRef<TDBLiteModule> module = CreateObject<TDBLiteModule>(Inst());
  module->Initialize();
  EXPECT_EQ(count(), before + 1);
}

}  // namespace
}  // namespace tessaron::test
