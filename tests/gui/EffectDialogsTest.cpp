#include "configutility/EffectDialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableWidget>

#include "AudioGUITestSupport.h"
#include "audio/BassFXDSPPlugins.h"
#include "audio/DownmixDSPPlugins.h"
#include "devices/BassVSTModule.h"
#include "devices/DSPPluginList.h"
#include "gui/PersistentListTreeView.h"
#include "gui/PlaylistDialogs.h"

namespace tessaron::test {
namespace {

// A 0.25 sine playing on the no-audio device with a chain on its channel,
// and the chain page bound to that chain.
class EffectDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fEnv.fAudio.Start();
    RegisterPluginHostClasses(fEnv.Inst()->GetFactory());
    const std::string file = WriteFloatWav((fEnv.fFiles.Path() / "sine.wav").string(), 44100, 2, 44100 * 120,
                                           [](uint64_t f, uint32_t) { return Sine(f, 440, 0.25); });
    TRef<IPlaybackDevice> device = fEnv.fAudio.Playback("NOAUDIO");
    ASSERT_TRUE(device);
    fSource = device->BuildFileSource(NewCueableItem(fEnv.Inst(), 120), file);
    ASSERT_TRUE(fSource);
    fSource->Start();
    fChain = CreateObject<TBassStreamDSPPluginList>(fEnv.Inst());
    fChain->Attach(Supports<IBassAudioSource>(fSource)->GetChannel());
    // Meters that live for the test: each one measures from its making on.
    fBefore = fChain->GetLevelBefore();
    fAfter = fChain->GetLevelAfter();
    fPage.reset(static_cast<TBassDSPPluginsConfigPageForm*>(
        FormClassOf<TBassDSPPluginsConfigPageForm>().Create(nullptr, fEnv.Inst())));
    fPage->SetList(TRef<IBaseList>(static_cast<IBassDSPPluginList*>(fChain.get())));
    fPage->show();
  }
  void TearDown() override {
    SetFileDialogRunner(nullptr);
    fPage.reset();
    fBefore = nullptr;
    fAfter = nullptr;
    if (fChain) fChain->Detach();
    fChain = nullptr;
    if (fSource) fSource->Stop();
    fSource = nullptr;
  }

  // The chain's gain from its input to its output, once the rendered
  // blocks show iExpected (real time: the no-audio device renders on the
  // program's clock).
  bool GainBecomes(double iExpected, double iTolerance = 0.03) {
    return ProcessEventsUntil(
        [&] {
          const float in = PeakOf(fBefore);
          const float out = PeakOf(fAfter);
          return in > 0.2f && std::fabs(out / in - iExpected) < iTolerance;
        },
        10000);
  }
  double Gain() {
    const float in = PeakOf(fBefore);
    return in > 0 ? PeakOf(fAfter) / in : 0;
  }
  // The Add menu's entry of a class description.
  QAction* AddEntry(const QString& iText) {
    for (QAction* action : fPage->mnuAdd->findChildren<QAction*>())
      if (action->text() == iText) return action;
    return nullptr;
  }
  TRef<IBassDSPPlugin> Member(int32_t iIndex) {
    return TRef<IBassDSPPlugin>(fChain->GetItem(iIndex).get());
  }

  TAudioGUIEnvironment fEnv;
  TRef<IAudioSource> fSource;
  TRef<TBassStreamDSPPluginList> fChain;
  TRef<ILevelInfo> fBefore;
  TRef<ILevelInfo> fAfter;
  std::unique_ptr<TBassDSPPluginsConfigPageForm> fPage;
};

TEST_F(EffectDialogsTest, TheChainPageAddsEditsReordersAndRemovesOnAPlayingChannel) {
  ASSERT_TRUE(GainBecomes(1.0)) << Gain();

  // Add: the effect joins the chain before its dialog opens, and a typed
  // gain changes the next rendered blocks while the dialog is still open.
  QAction* amplification = AddEntry("Amplification");
  ASSERT_TRUE(amplification);
  bool heardWhileOpen = false;
  {
    TModalDriver driver([&](QWidget* iModal) {
      auto* dialog = dynamic_cast<TBaseParameterizedDSPPluginConfigForm*>(iModal);
      ASSERT_TRUE(dialog);
      EXPECT_EQ(fChain->GetCount(), 1);
      EXPECT_EQ(dialog->windowTitle(), "Sound Processing Configuration - Amplification");
      TReturnKeyEdit* edit = dialog->ParameterControls().at(0).EditBox;
      TypeText(edit, "6,0206");
      QTest::keyClick(edit, Qt::Key_Return);  // applies, keeps the dialog open
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(edit->text(), "6.021");
      heardWhileOpen = GainBecomes(2.0);
      QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    amplification->trigger();
  }
  EXPECT_TRUE(heardWhileOpen) << Gain();
  ASSERT_EQ(fChain->GetCount(), 1);

  // Edit: the bypass box acts at once; Cancel restores the bypass state
  // and the values the effect had when the dialog opened.
  fPage->GetTreeView()->setCurrentIndex(fPage->GetTreeView()->model()->index(0, 0));
  bool bypassHeard = false, sliderHeard = false;
  {
    TModalDriver driver([&](QWidget* iModal) {
      auto* dialog = dynamic_cast<TBaseParameterizedDSPPluginConfigForm*>(iModal);
      ASSERT_TRUE(dialog);
      QTest::mouseClick(dialog->cbEnabled, Qt::LeftButton, {}, QPoint(4, dialog->cbEnabled->height() / 2));
      bypassHeard = GainBecomes(1.0);
      QTest::mouseClick(dialog->cbEnabled, Qt::LeftButton, {}, QPoint(4, dialog->cbEnabled->height() / 2));
      QSlider* slider = dialog->ParameterControls().at(0).TrackBar;
      slider->setFocus();
      QTest::keyClick(slider, Qt::Key_Home);  // -200 dB
      sliderHeard = GainBecomes(0.0, 0.01);
      QTest::keyClick(dialog->cbEnabled, Qt::Key_Space);
      EXPECT_FALSE(Member(0)->GetEnabled());
      QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    fPage->acConfigure->trigger();
  }
  EXPECT_TRUE(bypassHeard);
  EXPECT_TRUE(sliderHeard);
  EXPECT_TRUE(Member(0)->GetEnabled());
  EXPECT_NEAR(Supports<IParameterizedDSPPlugin>(Member(0))->GetParameter(0).AsDouble(), 6.0206, 1e-3);
  EXPECT_TRUE(GainBecomes(2.0)) << Gain();

  // A second effect, cancelled: it leaves the chain again.
  {
    TModalDriver driver([&](QWidget* iModal) {
      EXPECT_EQ(fChain->GetCount(), 2);
      if (auto* dialog = dynamic_cast<TBaseConfigForm*>(iModal)) QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    AddEntry("Amplification")->trigger();
  }
  EXPECT_EQ(fChain->GetCount(), 1);
  // And one kept: a compressor after the amplification.
  {
    TModalDriver driver([&](QWidget* iModal) {
      if (auto* dialog = dynamic_cast<TBaseConfigForm*>(iModal)) QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    AddEntry("Compressor")->trigger();
  }
  ASSERT_EQ(fChain->GetCount(), 2);
  TRef<IBassDSPPlugin> amp = Member(0);
  TRef<IBassDSPPlugin> compressor = Member(1);

  // Reorder: the compressor dragged above the amplification.
  auto* view = dynamic_cast<TPersistentListTreeView*>(fPage->GetTreeView());
  ASSERT_TRUE(view);
  view->setCurrentIndex(view->model()->index(1, 0));
  view->selectionModel()->select(view->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
  std::unique_ptr<QMimeData> drag(view->CreateDragMimeData());
  ASSERT_TRUE(view->CanDrop(drag.get(), view, 0));
  ASSERT_TRUE(view->Drop(drag.get(), view, 0, TDropMode::Above, {}));
  ASSERT_EQ(fChain->GetCount(), 2);
  EXPECT_EQ(Member(0).get(), compressor.get());
  EXPECT_EQ(Member(1).get(), amp.get());
  EXPECT_EQ(dynamic_cast<TBaseBassDSPPlugin*>(amp.get())->GetAttachedPriority(), -3);

  // Remove: the compressor goes, the amplification plays on.  The view
  // follows the chain's change through its queue first.
  ProcessEventsUntil([&] { return view->setCurrentIndex(view->model()->index(0, 0)), view->FocusedListItem().get() ==
                                                          static_cast<IInterface*>(compressor.get()); });
  view->setCurrentIndex(view->model()->index(0, 0));
  view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
  {
    TModalDriver driver([&](QWidget* iModal) { EXPECT_TRUE(PressMessageButton(iModal, 0)); });
    fPage->acRemove->trigger();
  }
  ASSERT_EQ(fChain->GetCount(), 1);
  EXPECT_EQ(Member(0).get(), amp.get());
  EXPECT_EQ(dynamic_cast<TBaseBassDSPPlugin*>(compressor.get())->GetAttachedChannel(), 0u);
  EXPECT_TRUE(GainBecomes(2.0)) << Gain();
}

TEST_F(EffectDialogsTest, SlidersAndFieldsFollowTheFaderScaleAndTheRowsRange) {
  TRef<TAmplificationDSPPlugin> amp = CreateObject<TAmplificationDSPPlugin>(fEnv.Inst());
  TRef<TCompressorDSPPlugin> compressor = CreateObject<TCompressorDSPPlugin>(fEnv.Inst());
  auto open = [&](const TRef<IInterface>& iEffect) {
    return std::unique_ptr<TBaseParameterizedDSPPluginConfigForm>(
        static_cast<TBaseParameterizedDSPPluginConfigForm*>(TBaseConfigForm::CreateConfigForm(
            FormClassOf<TBaseParameterizedDSPPluginConfigForm>(), nullptr, nullptr, iEffect, fEnv.Inst())));
  };
  auto dialog = open(TRef<IInterface>(static_cast<IBassDSPPlugin*>(amp.get())));
  dialog->show();
  const auto& gain = dialog->ParameterControls().at(0);
  EXPECT_EQ(gain.UnitLabel->text(), "dB");
  EXPECT_EQ(gain.TrackBar->value(), 769);  // 0 dB at 76.9 % of the fader
  gain.TrackBar->setFocus();
  QTest::keyClick(gain.TrackBar, Qt::Key_End);  // the fader's end is +12 dB
  EXPECT_NEAR(amp->GetParameter(0).AsDouble(), 12.0, 1e-3);
  TypeText(gain.EditBox, "30");  // beyond the fader, within the range
  QTest::keyClick(gain.EditBox, Qt::Key_Return);
  EXPECT_NEAR(amp->GetParameter(0).AsDouble(), 30.0, 1e-6);
  EXPECT_EQ(gain.TrackBar->value(), 1000);
  TypeText(gain.EditBox, "loud");  // no number: the value stays and is shown again
  QTest::keyClick(gain.EditBox, Qt::Key_Return);
  EXPECT_EQ(gain.EditBox->text(), "30.000");
  // "Load Defaults": No changes nothing, Yes puts back the defaults.
  for (int answer : {1, 0}) {
    TModalDriver driver([&](QWidget* iModal) {
      EXPECT_EQ(MessageOf(iModal), "Load default values?");
      PressMessageButton(iModal, answer);
    });
    QTest::mouseClick(dialog->btnDefaultValues, Qt::LeftButton);
    EXPECT_NEAR(amp->GetParameter(0).AsDouble(), answer ? 30.0 : 0.0, 1e-6);
  }
  dialog.reset();
  // A linear row: the slider's middle is the middle of the range; a typed
  // value beyond the range is limited to it.
  dialog = open(TRef<IInterface>(static_cast<IBassDSPPlugin*>(compressor.get())));
  const TDSPParameterList rows = compressor->GetParameterList();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ParamType != ptLinear) continue;
    const auto& row = dialog->ParameterControls().at(i);
    TypeText(row.EditBox, "1e9");
    QTest::keyClick(row.EditBox, Qt::Key_Return);
    EXPECT_NEAR(compressor->GetParameter(int32_t(i)).AsDouble(), rows[i].MaxValue.AsDouble(), 1e-6) << rows[i].Name;
    EXPECT_EQ(row.TrackBar->value(), 1000);
  }
}

TEST_F(EffectDialogsTest, TheCustomDownmixGridSetsTheMatrixAndCancelPutsItBack) {
  TRef<TCustomDownmixDSPPlugin> downmix = CreateObject<TCustomDownmixDSPPlugin>(fEnv.Inst());
  fChain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(downmix.get())));
  const TDownmixMatrix before = downmix->GetMatrix();
  for (bool ok : {false, true}) {
    TModalDriver driver([&](QWidget* iModal) {
      auto* dialog = dynamic_cast<TCustomDownmixDSPPluginConfigForm*>(iModal);
      ASSERT_TRUE(dialog);
      // Output 1, source 2: output 1 carries sources 1 and 2 at once.
      QTableWidget* grid = dialog->vstMatrix;
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 2)).center());
      EXPECT_TRUE(downmix->GetMatrix()[0][0]);
      EXPECT_TRUE(downmix->GetMatrix()[0][1]);
      EXPECT_TRUE(grid->item(0, 2)->data(Qt::UserRole).toBool());
      QTest::mouseClick(ok ? dialog->btnOk : dialog->btnCancel, Qt::LeftButton);
    });
    EXPECT_TRUE(ConfigureObjectWithForm(fEnv.Inst(), TRef<IInterface>(static_cast<IBassDSPPlugin*>(downmix.get()))) ==
                ok);
    EXPECT_EQ(downmix->GetMatrix()[0][1], ok);
  }
  EXPECT_FALSE(before[0][1]);
  // The fixed downmixes have no dialog.
  TRef<IInterface> fixed = CreateObject<TStereoToMonoDSPPlugin>(fEnv.Inst());
  EXPECT_FALSE(FindConfigFormAdapter(fEnv.Inst(), fixed));
}

TEST_F(EffectDialogsTest, AnLV2PluginGetsASliderPerControlPortThatActsAtOnce) {
  if (!std::filesystem::exists("/usr/lib/lv2/amp-swh.lv2/manifest.ttl"))
    GTEST_SKIP() << "the swh-lv2 plug-ins are not installed";
  // Adding asks for the plug-in's bundle first.
  SetFileDialogRunner([](const TFileDialogRequest&) {
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {"/usr/lib/lv2/amp-swh.lv2/manifest.ttl"};
    return answer;
  });
  double shownDB = 0;
  bool heard = false;
  {
    TModalDriver driver([&](QWidget* iModal) {
      auto* dialog = dynamic_cast<TBassVSTPluginConfigForm*>(iModal);
      ASSERT_TRUE(dialog);
      ASSERT_EQ(dialog->PortControls().size(), 1u);
      const TBassVSTPluginConfigForm::TPortControl& gain = dialog->PortControls()[0];
      EXPECT_EQ(gain.NameLabel->text(), "Amps gain (dB):");
      EXPECT_EQ(gain.ValueLabel->text(), "0.000");
      // Drag the handle to 54 % of the groove: about +6 dB of -70..+70.
      QSlider* slider = gain.Slider;
      QStyleOptionSlider option;
      option.initFrom(slider);
      option.minimum = slider->minimum();
      option.maximum = slider->maximum();
      option.sliderPosition = slider->value();
      option.orientation = Qt::Horizontal;
      const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
      const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
      const int span = groove.width() - handle.width();
      const QPoint from = handle.center();
      const QPoint to(groove.left() + handle.width() / 2 + int(span * 0.543), from.y());
      QTest::mousePress(slider, Qt::LeftButton, {}, from);
      QTest::mouseMove(slider, to);
      QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
      shownDB = gain.ValueLabel->text().toDouble();
      heard = GainBecomes(std::pow(10.0, shownDB / 20.0));
      QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    AddEntry("LV2 Plugin")->trigger();
  }
  EXPECT_GT(shownDB, 3.0);
  EXPECT_LT(shownDB, 9.0);
  EXPECT_TRUE(heard) << Gain() << " for " << shownDB << " dB";
  ASSERT_EQ(fChain->GetCount(), 1);
  EXPECT_EQ(Supports<IBassVSTPlugin>(Member(0))->GetFilename(), "/usr/lib/lv2/amp-swh.lv2");
  // A sample-rate-relative port shows its range scaled by the rate.
  TVSTPortInfo cutoff{"Cutoff Frequency (Hz)", "", 0.0001f * 44100, 0.45f * 44100, false, false, true};
  EXPECT_NEAR(PortValue(cutoff, 1.0f), 19845.0, 0.1);
  EXPECT_NEAR(PortValue(cutoff, 0.0f), 4.41, 0.001);
}

}  // namespace
}  // namespace tessaron::test
