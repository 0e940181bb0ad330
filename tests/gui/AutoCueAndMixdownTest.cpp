/*
 * Drives two GUI features end to end on generated audio: the cue points an import finds with
 * thresholds edited on a settings page, and the mixdown of a playlist through its modal dialog.
 * The tests write sine waves to a temporary folder, work the widgets with simulated keys and
 * clicks, then check files, stored settings and message boxes. A modal window blocks the call that
 * opens it, so the handlers are installed before that call and run while it waits. The mixdown
 * tests share one environment, playlist and module through a fixture.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <sys/stat.h>

#include "AudioGUITestSupport.h"
#include "audio/FileEncoder.h"
#include "devices/AutoCue.h"
#include "configutility/AutoCuePage.h"
#include "configutility/EncoderDialog.h"
#include "interfaces/Factory.h"
#include "interfaces/Modules.h"
#include "toolwindows/MixdownDialog.h"
#include "model/BreakPlaylistItem.h"
#include "model/FilePlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

// A missing file gives an empty string, so the comparison fails with readable text instead of a
// read error. Carriage returns are dropped so that the expected text can use plain newlines
// whichever line ends were written.
std::string AutoCueIniSection(const std::filesystem::path& iFile) {
  if (!std::filesystem::exists(iFile)) return {};
  std::string text = ReadFileBytes(iFile);
  std::erase(text, '\r');
  return text;
}

// 2 s at -40 dB, then 3 s at -6 dB.
float QuietStart(uint64_t iFrame, uint32_t) {
  // The level steps at frame 88200. Amplitude 0.01 is 20 * log10(0.01) = -40 dB and 0.5 is about
  // -6 dB, so a -20 dB threshold is first passed at 2 s, a -200 dB one at the very start.
  return iFrame < 2 * 44100 ? Sine(iFrame, 440, 0.01) : Sine(iFrame, 440, 0.5);
}

TEST(AutoCuePageTest, SavedThresholdsChangeWhatTheNextImportFinds) {
  TAudioGUIEnvironment env;
  env.fAudio.MoreModules = [](const TRef<IInstanceData>& iInstance) {
    iInstance->AddModule(TRef<IModule>(CreateObject<TAutoCueModule>(iInstance)));
  };
  // Written before Start, so the value is in place when the modules come up. At -200 even the
  // quiet lead-in counts as signal, which puts the cue-in at 0.
  env.fAudio.WriteConfig("autocue", "[Threshold]\nCueIn=-200\n");
  env.fAudio.Start();
  const std::string file =
      WriteFloatWav((env.fFiles.Path() / "quiet start.wav").string(), 44100, 2, 5 * 44100, &QuietStart);
  // Each call builds a new item from the same file, so the result shows the thresholds in force at
  // that moment and not those of an earlier import.
  auto import = [&] {
    TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(env.Inst(), file, {fitDuration, fitAutoCue});
    return item->GetCuePosition(ptCueIn);
  };
  EXPECT_NEAR(import(), 0.0, 1e-3);

  std::unique_ptr<TAutoCueConfigPageForm> page(
      static_cast<TAutoCueConfigPageForm*>(FormClassOf<TAutoCueConfigPageForm>().Create(nullptr, env.Inst())));
  page->show();
  EXPECT_EQ(TAutoCueConfigPageForm::GetPath(), "Miscellaneous\\Auto Cue");
  EXPECT_EQ(page->edThreshold[0]->value(), -200);
  // Only CueIn was written to the file; this -30 and the checked third box are what the page shows
  // for settings without a stored entry.
  EXPECT_EQ(page->edThreshold[1]->value(), -30);
  EXPECT_TRUE(page->cbEnabled[2]->isChecked());
  EXPECT_FALSE(page->cbLimitFadeLength->isChecked());
  TypeText(page->edThreshold[0], "-20");
  // Clicked at x = 4 and half height to hit the indicator: the centre of a wide check box can lie
  // beyond both indicator and label, where a click does nothing.
  QTest::mouseClick(page->cbEnabled[1], Qt::LeftButton, {}, QPoint(4, page->cbEnabled[1]->height() / 2));
  QTest::mouseClick(page->cbLimitFadeLength, Qt::LeftButton, {}, QPoint(4, page->cbLimitFadeLength->height() / 2));
  TypeText(page->edMaxFadeLength, "12");
  // Nothing changes before Save.
  EXPECT_NEAR(import(), 0.0, 1e-3);
  page->Save();
  EXPECT_NEAR(import(), 2.0, 0.01);
  // Save alone has already changed what the import finds. The file comparison below needs
  // SavePermanently and then Flush.
  page->SavePermanently();
  env.Inst()->GetConfig()->Flush();
  // The whole text is compared, so the order of sections and keys counts too. FadeOut=off comes
  // from the click on the second box, while CueOut=-200 was never touched on the page.
  EXPECT_EQ(AutoCueIniSection(env.fAudio.Root().Path("config/autocue.ini")),
            "[Threshold]\nCueIn=-20\nFadeOut=-30\nCueOut=-200\n\n"
            "[Enabled]\nCueIn=on\nFadeOut=off\nCueOut=on\n\n"
            "[Options]\nMaxFadeLength=12\n\n");
  page.reset();

  // The next start reads them.
  env.fAudio.Stop();
  env.fAudio.Start();
  EXPECT_NEAR(import(), 2.0, 0.01);
}

// The mixdown of three files through the module's dialog.
class MixdownDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before Start, and the playlist is created from the started instance.
    fEnv.fAudio.WithFileManager = true;
    fEnv.fAudio.Start();
    fItems = CreatePlaylist(fEnv.Inst());
  }
  // iCount files of iSeconds each, with different tones.
  void AddFiles(int iCount, double iSeconds) {
    // Item i sounds at 220 * (i + 1) Hz, so three files give 220, 440 and 660 Hz. At 2.0 seconds
    // each has 88200 frames.
    for (int i = 0; i < iCount; ++i) {
      const std::string file =
          WriteFloatWav((fEnv.fFiles.Path() / ("item" + std::to_string(i) + ".wav")).string(), 44100, 2,
                        uint64_t(iSeconds * 44100), [i](uint64_t f, uint32_t) { return Sine(f, 220.0 * (i + 1), 0.3); });
      TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(fEnv.Inst(), file, {fitDuration});
      fItems->Add(TRef<IInterface>(item.get()));
    }
  }
  // Created on first use and kept in the fixture, so later calls return the same module. The field
  // holds the concrete class because one test calls Initialize on it.
  TRef<IMixdownModule> Module() {
    if (!fModule) fModule = CreateObject<TMixdownModule>(fEnv.Inst());
    return TRef<IMixdownModule>(fModule.get());
  }
  std::vector<std::string> OutputFolder() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fOut.Path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; without sorting, the comparison with a fixed list
    // could fail at random.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the module and the playlist go before the
  // environment whose instance they were created with.
  TAudioGUIEnvironment fEnv;
  TTempDir fOut;
  TRef<IPlaylist> fItems;
  TRef<TMixdownModule> fModule;
};

TEST_F(MixdownDialogTest, ThreeItemsAreMixedToAFileWithProgress) {
  AddFiles(3, 2.0);
  // The audio module registered the encoder settings' dialog.
  TRef<TBassFileEncoderSettings> settings = CreateObject<TBassFileEncoderSettings>(fEnv.Inst());
  ASSERT_TRUE(FindConfigFormAdapter(fEnv.Inst(), TRef<IInterface>(static_cast<IBassFileEncoderSettings*>(settings.get()))));
  const std::string target = (fOut.Path() / "show.wav").string();
  std::vector<std::string> messages;
  // Starts at -1, a value the test never expects, so a handler that did not run is noticed.
  int progressSeen = -1;
  // The windows the dialog opens come while the first driver acts on it:
  // a second one answers them.
  TModalDriver inner([&](QWidget* iModal) {
    // Without this return the mixdown dialog itself would be recorded as a message and have a
    // button pressed.
    if (dynamic_cast<TBassMixdownForm*>(iModal)) return;
    if (auto* encoder = dynamic_cast<TBassFileEncoderSettingsConfigForm*>(iModal)) {
      QTest::mouseClick(encoder->rbWAV, Qt::LeftButton, {}, QPoint(4, encoder->rbWAV->height() / 2));
      QTest::mouseClick(encoder->btnOk, Qt::LeftButton);
      return;
    }
    messages.push_back(MessageOf(iModal));
    PressMessageButton(iModal, 0);
  });
  TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TBassMixdownForm*>(iModal)) {
      EXPECT_NEAR(form->GetDuration(), 6.0, 0.01);
      EXPECT_EQ(form->lblPosition->text(), "0:00:00");
      // Typed with the wrong extension on purpose: choosing WAV must turn it into show.wav, the
      // name held in target.
      TypeText(form->edFilename, (fOut.Path() / "show.mp3").string());
      // A key, not the mouse: the encoder dialog is clicked in while this runs.
      QTest::keyClick(form->btnChange, Qt::Key_Space);  // WAV: the name follows
      EXPECT_EQ(form->edFilename->text().toStdString(), target);
      EXPECT_EQ(form->lblFormat->text(), "WAV (linear PCM, 16 bit)");
      QTest::mouseClick(form->cbCueSheet, Qt::LeftButton, {}, QPoint(4, form->cbCueSheet->height() / 2));
      QTest::mouseClick(form->btnStart, Qt::LeftButton);
      // The click only starts the run. Events have to be processed until it stops before the
      // progress and position are read.
      ProcessEventsUntil([&] { return !form->IsRunning(); });
      progressSeen = form->pbProgress->value();
      EXPECT_EQ(form->lblPosition->text(), "0:06");
      EXPECT_TRUE(form->btnClose->isEnabled());
      QTest::mouseClick(form->btnClose, Qt::LeftButton);
    }
  });
  Module()->MixdownPlaylistInteractive(fItems);
  EXPECT_EQ(messages, std::vector<std::string>{"Mixdown completed successfully."});
  EXPECT_EQ(progressSeen, 10000);
  ASSERT_TRUE(std::filesystem::exists(target));
  // 6 s of 16-bit stereo after the header.
  const auto size = std::filesystem::file_size(target);
  // The data takes 44100 frames * 2 channels * 2 bytes = 176400 bytes per second, so 6 s are
  // 1058400 bytes. The tolerance of 0.05 s allows 8820 bytes either way.
  EXPECT_NEAR(double(size - 44) / (44100.0 * 4), 6.0, 0.05);
  // The exact list also proves that no show.mp3 was left behind.
  EXPECT_EQ(OutputFolder(), (std::vector<std::string>{"show.wav", "show.wav.cue"}));
  const std::string sheet = ReadFileBytes(fOut.Path() / "show.wav.cue");
  EXPECT_NE(sheet.find("TRACK 03"), std::string::npos) << sheet;
  // The dialog keeps its settings.
  fEnv.Inst()->GetConfig()->Flush();
  const std::string prefs = ReadFileBytes(fEnv.fAudio.Root().Path("config/preferences.ini"));
  EXPECT_NE(prefs.find("[Mixdown]"), std::string::npos);
  EXPECT_NE(prefs.find("Format=wav16"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("Regions=0"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("CueSheet=on"), std::string::npos) << prefs;
}

TEST_F(MixdownDialogTest, ACancelledMixdownLeavesNoFile) {
  // An encoder that takes its time: the test cancels while it runs.
  TSlowEncoderOnPath slowEncoder;
  AddFiles(3, 30.0);
  std::vector<std::string> messages;
  bool sawProgress = false;
  TModalDriver inner([&](QWidget* iModal) {
    if (dynamic_cast<TBassMixdownForm*>(iModal)) return;
    messages.push_back(MessageOf(iModal));
    PressMessageButton(iModal, 0);
  });
  TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TBassMixdownForm*>(iModal)) {
      EXPECT_EQ(form->lblFormat->text(), "MP3, 128 kbps, joint stereo");
      TypeText(form->edFilename, (fOut.Path() / "show").string());
      QTest::mouseClick(form->btnStart, Qt::LeftButton);
      EXPECT_EQ(form->btnStart->text(), "Stop");
      EXPECT_FALSE(form->btnClose->isEnabled());
      // Closing is refused while it runs.
      form->reject();
      EXPECT_TRUE(form->isVisible());
      // Waits for the first progress, so that the cancel hits a mixdown that is really under way.
      sawProgress = ProcessEventsUntil([&] { return form->pbProgress->value() > 0; }, 60000);
      // The same button now reads Stop. No events are pumped before the checks that follow, so the
      // run has to be over when the click returns.
      QTest::mouseClick(form->btnStart, Qt::LeftButton);
      EXPECT_FALSE(form->IsRunning());
      EXPECT_EQ(form->pbProgress->value(), 0);
      EXPECT_EQ(form->btnStart->text(), "Start");
      EXPECT_TRUE(form->btnClose->isEnabled());
      QTest::mouseClick(form->btnClose, Qt::LeftButton);
    }
  });
  Module()->MixdownPlaylistInteractive(fItems);
  EXPECT_TRUE(sawProgress);
  EXPECT_EQ(messages, std::vector<std::string>{"Mixdown was canceled."});
  EXPECT_EQ(OutputFolder(), std::vector<std::string>{});
}

// Scripts make the mixdown engine through the factory once the module
// has started.
TEST_F(MixdownDialogTest, TheModuleGivesScriptsTheMixdownEngine) {
  TRef<IFactory> factory = fEnv.Inst()->GetFactory();
  ASSERT_TRUE(factory);
  // The fixture creates its module lazily, so at this point nothing has registered an engine.
  EXPECT_TRUE(factory->GetClasses(IMixdownEngine::IID).empty());
  // Called for its side effect: it fills fModule, which the next line uses.
  Module();
  fModule->Initialize();
  ASSERT_EQ(factory->GetClasses(IMixdownEngine::IID).size(), 1u);
  TRef<IMixdownEngine> engine = Supports<IMixdownEngine>(factory->CreateObject(IMixdownEngine::IID, 0));
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->GetProgress(), 0);
}

TEST_F(MixdownDialogTest, ItemsThatCannotBeMixedAreNamedFirst) {
  // The command is the only item, so nothing is left to mix once it is set aside, and the second
  // message follows.
  TRef<TCommandPlaylistItem> command = CreateObject<TCommandPlaylistItem>(fEnv.Inst());
  fItems->Add(TRef<IInterface>(command.get()));
  std::vector<std::string> messages;
  TModalDriver driver([&](QWidget* iModal) {
    messages.push_back(MessageOf(iModal));
    PressMessageButton(iModal, 0);  // "Yes", then "OK"
  });
  Module()->MixdownPlaylistInteractive(fItems);
  ASSERT_EQ(messages.size(), 2u);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the item
  // names that follow are left open.
  EXPECT_EQ(messages[0].rfind("The following items are not suitable for mixdown:\n\n", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], "Playlist is empty.");
}

}  // namespace
}  // namespace tessaron::test
