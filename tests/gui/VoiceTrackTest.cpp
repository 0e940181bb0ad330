// Voice tracking on the real engine: the no-audio device plays items A and B
// on the virtual clock, a record device fed by the test delivers a known
// tone, and the take is written through the file encoder.  Also the
// microphone display's columns, the volume commands, the "vt" run mode and a
// failing encoder that leaves the playlist alone.
#include "editors/VoiceTrackRecorder.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QLineEdit>
#include <QtTest/QTest>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "GUITestSupport.h"
#include "ToneRecordDevice.h"
#include "app/BaseModule.h"
#include "app/FileManager.h"
#include "app/ProcessExitCode.h"
#include "audio/DSPPluginClasses.h"
#include "audio/FileEncoder.h"
#include "audio/PeakAnalyzer.h"
#include "devices/RecordDevice.h"
#include "framework/BaseMessage.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "editors/MixEditor.h"
#include "editors/MultiItemEditor.h"
#include "editors/VTConfigPage.h"
#include "editors/VoiceTrack.h"
#include "gui/GUIHelpers.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Configuration.h"
#include "interfaces/Messages.h"
#include "interfaces/Envelope.h"
#include "model/BreakPlaylistItem.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/QXPPlaylistStorage.h"
#include "playout/PlayoutTestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

using test::ToneRate;
using test::TToneRecordDevice;

// Frames of a decoded audio file.
uint64_t DecodedFrames(const std::string& iPath, uint32_t iChannels) {
  const alib::Handle stream = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  if (!stream) return 0;
  uint64_t bytes = 0;
  std::vector<char> buffer(65536);
  for (;;) {
    const uint32_t got = alib::ChannelGetData(stream, buffer.data(), uint32_t(buffer.size()));
    if (got == alib::NO_DATA || got == 0) break;
    bytes += got;
  }
  alib::StreamFree(stream);
  return bytes / (sizeof(float) * iChannels);
}

// The largest sample magnitude of a decoded audio file.
float DecodedPeak(const std::string& iPath) {
  const alib::Handle stream = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  if (!stream) return -1;
  float peak = 0;
  std::vector<float> buffer(16384);
  for (;;) {
    const uint32_t got = alib::ChannelGetData(stream, buffer.data(), uint32_t(buffer.size() * sizeof(float)));
    if (got == alib::NO_DATA || got == 0) break;
    for (size_t i = 0; i < got / sizeof(float); ++i) peak = std::max(peak, std::fabs(buffer[i]));
  }
  alib::StreamFree(stream);
  return peak;
}

// A compiled script as the notification plug-ins see it: it has the
// procedures named in its table, which record their calls.
class TFakeScript : public TInterfacedObject, public virtual IScript {
 public:
  explicit TFakeScript(std::vector<std::string> iProcedures) : fProcedures(std::move(iProcedures)) {}
  std::function<void()> GetProcMethod(const std::string&) override { return {}; }
  std::function<void(const TVariantArray&)> GetProcMethodWithParameters(const std::string& iName) override {
    if (std::find(fProcedures.begin(), fProcedures.end(), iName) == fProcedures.end()) return {};
    return [this, iName](const TVariantArray& iParameters) {
      std::string call = iName + "(";
      for (size_t i = 0; i < iParameters.size(); ++i) call += (i ? ", " : "") + iParameters[i].AsString();
      Calls.push_back(call + ")");
    };
  }
  std::vector<std::string> Calls;

 private:
  std::vector<std::string> fProcedures;
};

class VoiceTrackTest : public test::PlayoutFixture {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    // The mix editor's audition reads the entries through the file manager.
    AddFileManagerServiceCreator(ioCreators);
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterPeakAnalyzer(factory);
      RegisterBassFileEncoder(factory);
      RegisterBassFileEncoderSettings(factory);
      for (const TInstanceObjectClass* c : {&ClassOf<TDummyPlaylistItem>(), &ClassOf<TFilePlaylistItem>()})
        factory->RegisterClass(IPlaylistItem::IID, c->CreateAdapter(), 0);
      RegisterQXPPlaylistStorages(factory);
      // The built-in effects, for the default effects of the takes.
      RegisterBuiltInDSPPlugins(factory);
      return factory;
    };
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
  }
  void AddDevices() override {
    test::PlayoutFixture::AddDevices();
    fMic = CreateObject<TToneRecordDevice>(Inst());
    fInstance->GetRecordDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fMic.get())));
  }
  void ReleaseDevices() override {
    fMic = nullptr;
    test::PlayoutFixture::ReleaseDevices();
  }
  void SetUp() override {
    test::PlayoutFixture::SetUp();
    fModule = CreateObject<TVTModule>(Inst());
    Inst()->AddModule(TRef<IModule>(fModule.get()));
    fInstance->GetDeviceConfig()->UpdateDevices();
    fModule->SetOutputFolder((fDir.Path() / "VoiceTracks").string());
  }
  void TearDown() override {
    if (fModule) fModule->Finalize();
    fModule = nullptr;
    test::PlayoutFixture::TearDown();
  }
  // Runs iCall on the GUI thread while the virtual clock moves on (a seek
  // or a start waits for the file reader).
  template <class F>
  void WithTime(F&& iCall) {
    std::atomic<bool> done{false};
    fClock->SetSettleTimeout(20);
    std::thread ticker([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fClock->Advance(10);
      }
    });
    std::exception_ptr error;
    try {
      iCall();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    ticker.join();
    fClock->SetSettleTimeout(10000);
    if (error) std::rethrow_exception(error);
  }
  TRef<IPlaylist> Songs(TRef<IPlaylistItem>& oA, TRef<IPlaylistItem>& oB) {
    oA = Item("Song A", 30);
    oA->SetArtist("Artist A");
    oB = Item("Song B", 30, {{ptRamp1, 8}});
    TRef<IPlaylist> playlist = CreatePlaylist(Inst());
    playlist->Add(TRef<IInterface>(oA.get()));
    playlist->Add(TRef<IInterface>(oB.get()));
    return playlist;
  }
  // The operator's take: A at -6.5 dB under the voice, 1 s of voice, B
  // started, 1 s more, stop, save.
  void RecordTake(TVTRecorderForm* iForm) {
    iForm->ExecuteCommand("VT PLAYER A VOLUME -6,5");
    WithTime([&] { iForm->ExecuteCommand("VT RECORD START"); });
    fRecordStart = fClock->GetTickCount64();
    fMic->Speak(1.0);
    Advance(1000);
    WithTime([&] { iForm->ExecuteCommand("VT PLAYER B START"); });
    fBStart = fClock->GetTickCount64();
    iForm->ExecuteCommand("VT PLAYER B START");
    fMic->Speak(1.0);
    Advance(1000);
    if (fPicture) test::KeepReferenceImage(iForm->grab().toImage(), "VoiceTrackRecorder_Recording");
    WithTime([&] { iForm->ExecuteCommand("VT RECORD STOP"); });
    iForm->ExecuteCommand("VT SAVE");
  }

  TRef<TToneRecordDevice> fMic;
  TRef<TVTModule> fModule;
  uint64_t fRecordStart = 0;
  uint64_t fBStart = 0;
  bool fPicture = false;
};

TEST_F(VoiceTrackTest, ARecordedToneBecomesATakeBetweenTheSongsWithItsRampsAndDecodesToItsLength) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  fPicture = true;
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
      EXPECT_TRUE(form->RecordDeviceAcquired());
      EXPECT_TRUE(fModule->IsStarted());
      try {
        RecordTake(form);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        form->done(QDialog::Rejected);
      }
    }
  });
  TRef<IPlaylistItem> voice;
  ASSERT_TRUE(RunVoiceTracking(Inst(), playlist, a, voice, b));
  EXPECT_FALSE(fModule->IsStarted());
  ASSERT_TRUE(voice);
  ASSERT_EQ(playlist->GetCount(), 3);
  EXPECT_EQ(playlist->GetItem(0).get(), a.get());
  EXPECT_EQ(playlist->GetItem(1).get(), voice.get());
  EXPECT_EQ(playlist->GetItem(2).get(), b.get());

  // The voice item: a WAV file of the recorded two seconds, B's start as
  // its start-next point.
  TRef<IFilePlaylistItem> file = voice->AsFile();
  ASSERT_TRUE(file);
  const std::string name = file->GetFilename();
  EXPECT_EQ(fs::path(name).parent_path(), fDir.Path() / "VoiceTracks");
  EXPECT_EQ(fs::path(name).extension(), ".wav");
  EXPECT_EQ(fs::path(name).filename().string().rfind("VoiceTrack-{", 0), 0u) << name;
  EXPECT_FALSE(file->GetRAMFileData());
  EXPECT_EQ(voice->GetItemType(), pitVoice);
  EXPECT_EQ(DecodedFrames(name, 2), uint64_t(2 * ToneRate));
  EXPECT_NEAR(voice->GetDuration(), 2.0, 1e-6);
  EXPECT_NEAR(voice->GetCuePosition(ptStartNext), double(fBStart - fRecordStart) / 1000.0, 0.1);

  // A: the voice starts where the recording started (10 s before its end),
  // under a dip to -6.5 dB tagged VT_END that lasts to A's end.
  EXPECT_NEAR(a->GetCuePosition(ptStartNext), 20.0, 0.05);
  EXPECT_EQ(a->GetCuePosition(ptFadeOut), 0.0);
  TRef<IEnvelope> envA = a->GetVolumeEnvelope();
  ASSERT_GE(envA->GetCount(), 3);
  for (int32_t i = 0; i < envA->GetCount(); ++i) EXPECT_EQ(envA->GetItem(i)->GetTag(), VTEndTag);
  EXPECT_NEAR(envA->GetValueAtPosition(19.9, 30), 0.0f, 0.01);
  EXPECT_NEAR(envA->GetValueAtPosition(25.0, 30), -6.5f, 0.01);
  EXPECT_NEAR(envA->GetValueAtPosition(30.0, 30), -6.5f, 0.01);
  // B played at 0 dB: no points of its own, so its envelope is the item's.
  EXPECT_EQ(b->GetVolumeEnvelope()->GetCount(), 0);
  EXPECT_EQ(b->GetCuePosition(ptRamp1), 8.0);
}

TEST_F(VoiceTrackTest, EachPlayerHasAProgressBarThatFollowsItsPlayback) {
  TRef<IPlaylistItem> a, b;
  Songs(a, b);
  std::unique_ptr<TVTRecorderForm> form(TVTRecorderForm::Create(nullptr, Inst(), a, b));
  form->show();
  test::ProcessEvents();
  QWidget* barA = form->findChild<QWidget*>("pbPlayerAProgressBar");
  QWidget* barB = form->findChild<QWidget*>("pbPlayerBProgressBar");
  ASSERT_TRUE(barA);
  ASSERT_TRUE(barB);
  EXPECT_TRUE(barA->isVisible());
  EXPECT_TRUE(barB->isVisible());
  EXPECT_GE(barA->height(), 10);
  const QImage idleB = barB->grab().toImage();
  // A played for three seconds from where the recorder starts it (its last
  // ten seconds): the left part of its bar is the elapsed colour.
  WithTime([&] { QTest::mouseClick(form->findChild<QPushButton*>("btnPlayerAStart"), Qt::LeftButton); });
  Advance(3000);
  form->UpdateDisplay();
  test::ProcessEvents();
  const QImage shotA = barA->grab().toImage();
  const QColor elapsed = ToQColor(DefaultProgressBarColors().Elapsed);
  EXPECT_EQ(QColor(shotA.pixel(shotA.width() / 10, shotA.height() / 2)), elapsed);
  EXPECT_NE(QColor(shotA.pixel(shotA.width() - 4, shotA.height() / 2)), elapsed);
  // B did not play: its bar is as it was.
  EXPECT_EQ(barB->grab().toImage(), idleB);
  test::KeepReferenceImage(form->grab().toImage(), "VoiceTrackRecorder_Players");
  WithTime([&] { form->StopPlayerA(); });
  form->CancelForm();
}

TEST_F(VoiceTrackTest, EveryButtonOfTheRecorderShowsAPicture) {
  TRef<IPlaylistItem> a, b;
  Songs(a, b);
  std::unique_ptr<TVTRecorderForm> form(TVTRecorderForm::Create(nullptr, Inst(), a, b));
  const QList<QPushButton*> buttons = form->findChildren<QPushButton*>();
  ASSERT_GE(buttons.size(), 12);
  for (QPushButton* button : buttons) {
    const QImage picture = button->icon().pixmap(16, 16).toImage();
    EXPECT_FALSE(picture.isNull()) << button->objectName().toStdString();
  }
  form->CancelForm();
}

TEST_F(VoiceTrackTest, BUnderTheVoiceGetsARiseTaggedVTBeginAndARepeatedStartCountsOnce) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
      form->ExecuteCommand("VT PLAYER B VOLUME -12");
      RecordTake(form);
    }
  });
  TRef<IPlaylistItem> voice;
  ASSERT_TRUE(RunVoiceTracking(Inst(), playlist, a, voice, b));
  TRef<IEnvelope> envB = b->GetVolumeEnvelope();
  ASSERT_GE(envB->GetCount(), 2);
  for (int32_t i = 0; i < envB->GetCount(); ++i) EXPECT_EQ(envB->GetItem(i)->GetTag(), VTBeginTag);
  // B starts at -12 dB under the voice and is back at 0 dB where the
  // recording stopped (one second into B).
  EXPECT_NEAR(envB->GetValueAtPosition(0, 30), -12.0f, 0.01);
  EXPECT_NEAR(envB->GetValueAtPosition(5, 30), 0.0f, 0.01);
  EXPECT_NEAR(voice->GetCuePosition(ptStartNext), double(fBStart - fRecordStart) / 1000.0, 0.1);
}

// The take cannot be written: the error is shown, the recorder comes back
// with its takes, and the playlist and its items stay as they were.
TEST_F(VoiceTrackTest, AFailingEncoderSaysWhyAndKeepsTheTakesInTheRecorder) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  // MP3 needs the "lame" program, which the empty PATH does not hold.
  auto settings = Supports<IBassFileEncoderSettings>(fModule->GetFileEncoderSettings());
  ASSERT_TRUE(settings);
  settings->SetAudioFormat(effMP3);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::vector<std::string> messages;
  int shown = 0;
  int takesShownAgain = -1;
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
      if (++shown == 1) {
        RecordTake(form);
        ::setenv("PATH", (fDir.Path() / "nothing").string().c_str(), 1);
      } else {
        takesShownAgain = form->TakeCount();
        QTest::keyClick(form, Qt::Key_Escape);  // gives up
      }
    } else if (!test::MessageOf(iModal).empty()) {
      messages.push_back(test::MessageOf(iModal));
      test::PressMessageButton(iModal, 0);
    }
  });
  TRef<IPlaylistItem> voice;
  bool saveFailed = false;
  const bool saved = RunVoiceTracking(Inst(), playlist, a, voice, b, &saveFailed);
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(saveFailed);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(takesShownAgain, 1);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("lame"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1], "Cancel Voice Tracking? This will discard all recorded takes.");
  EXPECT_FALSE(voice);
  ASSERT_EQ(playlist->GetCount(), 2);
  EXPECT_EQ(playlist->GetItem(0).get(), a.get());
  EXPECT_EQ(playlist->GetItem(1).get(), b.get());
  // A keeps its cue points and envelope: nothing of the take reached it.
  EXPECT_EQ(a->GetCuePosition(ptStartNext), 0.0);
  EXPECT_EQ(a->GetVolumeEnvelope()->GetCount(), 0);
  EXPECT_FALSE(fs::exists(fDir.Path() / "VoiceTracks") && !fs::is_empty(fDir.Path() / "VoiceTracks"));
}

// "-mode vt": a take that cannot be written stays in the open recorder; a
// second save that works ends as any save (exit code 1), giving up ends
// with the failure code.
TEST_F(VoiceTrackTest, TheVtRunModeKeepsTheTakesWhenSavingFailsAndFailsOnlyWhenGivenUp) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  const std::string path = (fDir.Path() / "x.qxp").string();
  playlist->SaveToFile(path);
  auto settings = Supports<IBassFileEncoderSettings>(fModule->GetFileEncoderSettings());
  ASSERT_TRUE(settings);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const bool giveUp : {false, true}) {
    SCOPED_TRACE(giveUp ? "given up" : "saved again");
    settings->SetAudioFormat(effMP3);
    std::vector<std::string> messages;
    int shown = 0;
    test::TModalDriver driver([&](QWidget* iModal) {
      if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
        if (++shown == 1) {
          RecordTake(form);
          ::setenv("PATH", (fDir.Path() / "nothing").string().c_str(), 1);
        } else if (giveUp) {
          QTest::keyClick(form, Qt::Key_Escape);
        } else {
          // The presenter picks a format that needs no other program and saves the same take.
          settings->SetAudioFormat(effWAV16);
          EXPECT_EQ(form->TakeCount(), 1);
          form->ExecuteCommand("VT SAVE");
        }
      } else if (!test::MessageOf(iModal).empty()) {
        messages.push_back(test::MessageOf(iModal));
        test::PressMessageButton(iModal, 0);
      }
    });
    TRef<IStrings> files(new TStringsAdapter());
    files->Add(path);
    SetProcessExitCode(-1);
    TVTMainWindowClass().Run(Inst(), files);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(shown, 2);
    ASSERT_GE(messages.size(), 1u);
    EXPECT_NE(messages[0].find("lame"), std::string::npos) << messages[0];
    EXPECT_EQ(GetProcessExitCode(), giveUp ? VTSaveFailedExitCode : 1);
    EXPECT_EQ(fs::exists(path + "-vt.qxp"), !giveUp);
    if (!giveUp) {
      TRef<IPlaylist> saved = CreatePlaylistFromFile(Inst(), path + "-vt.qxp");
      ASSERT_EQ(saved->GetCount(), 3);
      EXPECT_EQ(saved->GetItem(1)->GetItemType(), pitVoice);
      fs::remove(path + "-vt.qxp");
    }
  }
}

// "-mode vt" when only the playlist's file cannot be written: the error is
// shown and the presenter saves the playlist elsewhere, the take written and
// in its place with the mix; a second place that fails too is said again,
// and cancelling the dialog gives up with the take's file kept.
TEST_F(VoiceTrackTest, TheVtRunModeLetsThePlaylistBeSavedElsewhereWhenItsFileCannotBeWritten) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  const std::string path = (fDir.Path() / "x.qxp").string();
  playlist->SaveToFile(path);
  // A folder where the playlist's file would go: no writer can replace it.
  fs::create_directories(path + "-vt.qxp");
  fs::create_directories(fDir.Path() / "blocked.qxp");
  for (const bool giveUp : {false, true}) {
    SCOPED_TRACE(giveUp ? "given up" : "saved elsewhere");
    std::vector<std::string> messages;
    test::TModalDriver driver([&](QWidget* iModal) {
      if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
        RecordTake(form);
      } else if (!test::MessageOf(iModal).empty()) {
        messages.push_back(test::MessageOf(iModal));
        test::PressMessageButton(iModal, 0);
      }
    });
    std::vector<std::string> proposed;
    SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
      proposed.push_back(iRequest.FileName);
      EXPECT_TRUE(iRequest.Save);
      TFileDialogAnswer answer;
      answer.Accepted = !(giveUp && proposed.size() == 2);
      answer.Files = {proposed.size() == 1 ? (fDir.Path() / "blocked.qxp").string()
                                           : (fDir.Path() / "elsewhere.qxp").string()};
      // The program's own format among the filter's "description|masks" pairs.
      std::stringstream filter(iRequest.Filter);
      std::string description, masks;
      for (int index = 1; std::getline(filter, description, '|') && std::getline(filter, masks, '|'); ++index)
        if (masks == "*.qxp") answer.FilterIndex = index;
      return answer;
    });
    TRef<IStrings> files(new TStringsAdapter());
    files->Add(path);
    SetProcessExitCode(-1);
    TVTMainWindowClass().Run(Inst(), files);
    SetFileDialogRunner(nullptr);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Error saving " + path + "-vt.qxp: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[1].find("blocked.qxp"), std::string::npos) << messages[1];
    ASSERT_EQ(proposed.size(), 2u);
    EXPECT_EQ(proposed[0], path + "-vt.qxp");
    EXPECT_EQ(GetProcessExitCode(), giveUp ? VTSaveFailedExitCode : 1);
    const std::string elsewhere = (fDir.Path() / "elsewhere.qxp").string();
    EXPECT_EQ(fs::exists(elsewhere), !giveUp);
    EXPECT_EQ(fs::directory_iterator(fDir.Path() / "VoiceTracks") != fs::directory_iterator(), true);
    if (!giveUp) {
      TRef<IPlaylist> saved = CreatePlaylistFromFile(Inst(), elsewhere);
      ASSERT_EQ(saved->GetCount(), 3);
      EXPECT_EQ(saved->GetItem(0)->GetTitle(), "Song A");
      TRef<IFilePlaylistItem> voice = saved->GetItem(1)->AsFile();
      ASSERT_TRUE(voice);
      EXPECT_TRUE(fs::exists(voice->GetFilename())) << voice->GetFilename();
      EXPECT_NEAR(saved->GetItem(0)->GetCuePosition(ptStartNext), 20.0, 0.05);
      fs::remove(elsewhere);
    }
  }
}

TEST_F(VoiceTrackTest, SavingOneOfSeveralTakesAsksFirstAndInsertsThatTakeOnly) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  std::vector<std::string> questions;
  TVTRecorderForm* recorder = nullptr;
  bool stayedOpen = false;
  // The question opens a modal loop of its own: the saves are clicked from
  // the event loop, so that the driver acts on the question.
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
      if (recorder) return;
      recorder = form;
      // Take 1: one second of voice; take 2: half a second, B started in it.
      for (double seconds : {1.0, 0.5}) {
        WithTime([&] { form->ExecuteCommand("VT RECORD START"); });
        fMic->Speak(seconds);
        Advance(uint64_t(seconds * 1000));
        if (seconds < 1.0) WithTime([&] { form->ExecuteCommand("VT PLAYER B START"); });
        WithTime([&] { form->ExecuteCommand("VT RECORD STOP"); });
      }
      ASSERT_EQ(form->TakeCount(), 2);
      auto* takes = form->findChild<QTreeWidget*>("vstTakes");
      ASSERT_TRUE(takes);
      // The newest take is focused; the operator goes back to the first.
      EXPECT_EQ(takes->indexOfTopLevelItem(takes->currentItem()), 1);
      takes->setCurrentItem(takes->topLevelItem(0));
      form->TitleEdit()->setText("Link one");
      QTimer::singleShot(0, form, [form] { form->ExecuteCommand("VT SAVE"); });
    } else if (!test::MessageOf(iModal).empty()) {
      questions.push_back(test::MessageOf(iModal));
      if (questions.size() == 1) {
        // Answered No: the window stays with both takes; then SAVE again.
        test::PressMessageButton(iModal, 1);
        QTimer::singleShot(0, recorder, [&] {
          stayedOpen = recorder->isVisible() && recorder->TakeCount() == 2;
          QTest::mouseClick(recorder->SaveButton(), Qt::LeftButton);
        });
      } else {
        test::PressMessageButton(iModal, 0);
      }
    }
  });
  TRef<IPlaylistItem> voice;
  ASSERT_TRUE(RunVoiceTracking(Inst(), playlist, a, voice, b));
  EXPECT_EQ(questions, std::vector<std::string>(2, "Use Take 1 and save? This will discard all other takes."));
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(playlist->GetCount(), 3);
  EXPECT_EQ(playlist->GetItem(1).get(), voice.get());
  EXPECT_EQ(voice->GetTitle(), "Link one");
  // Take 1's audio and timing: one second, no B start, so no start-next.
  EXPECT_EQ(DecodedFrames(voice->AsFile()->GetFilename(), 2), uint64_t(ToneRate));
  EXPECT_EQ(voice->GetCuePosition(ptStartNext), 0.0);
  // Only one file was written.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fDir.Path() / "VoiceTracks")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(VoiceTrackTest, EditOpensTheTakeInTheMixEditorAtTheVoiceAndKeepsItsChanges) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  // The audition's time line counts from A's cue-in.
  a->SetCuePosition(ptCueIn, 2);
  int step = 0;
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* editor = dynamic_cast<TMixEditorForm*>(iModal)) {
      ASSERT_EQ(step, 1);
      step = 2;
      // A, the voice and B on the editor's lanes; the view spans the voice
      // and a second on each side, from a second before A hands over.
      TRef<IPlaylist> take = editor->GetPlaylist();
      ASSERT_EQ(take->GetCount(), 3);
      EXPECT_EQ(take->GetItem(0)->GetTitle(), "Song A");
      EXPECT_EQ(take->GetItem(1)->GetItemType(), pitVoice);
      EXPECT_EQ(take->GetItem(2)->GetTitle(), "Song B");
      TMultiWaveformEditor* lanes = editor->WaveformEditor();
      const double end = take->GetItem(0)->GetEffectivePlaybackEnd();
      const double range = double(take->GetItem(1)->GetDuration()) + 2;
      EXPECT_NEAR(lanes->Resolution(), lanes->width() / range, 1e-6);
      EXPECT_EQ(lanes->Offset(), int32_t(std::trunc(lanes->Resolution() * (end - 1))));
      // The audition plays from where the voice comes in.
      ASSERT_TRUE(editor->SourceControl());
      EXPECT_NE(editor->SourceControl()->GetState(), scsStopped);
      EXPECT_NEAR(editor->SourceControl()->GetPosition(), end - 2, 0.2);
      // The operator moves B in under the voice's end.
      take->GetItem(1)->SetCuePosition(ptStartNext, 1.5);
      editor->Ok();
    } else if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
      if (step == 0) {
        step = 1;
        EXPECT_FALSE(form->EditButton()->isEnabled());
        WithTime([&] { form->ExecuteCommand("VT RECORD START"); });
        fMic->Speak(2.0);
        Advance(2000);
        WithTime([&] { form->ExecuteCommand("VT RECORD STOP"); });
        EXPECT_TRUE(form->EditButton()->isEnabled());
        // The editor opens a modal loop of its own: from the event loop.
        QTimer::singleShot(0, form, [&, form] {
          try {
            WithTime([&] { form->ExecuteCommand("VT EDIT"); });
          } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            form->done(QDialog::Rejected);
          }
        });
      } else if (step == 2) {
        step = 3;
        form->ExecuteCommand("VT SAVE");
      }
    }
  });
  TRef<IPlaylistItem> voice;
  ASSERT_TRUE(RunVoiceTracking(Inst(), playlist, a, voice, b));
  EXPECT_EQ(step, 3);
  EXPECT_DOUBLE_EQ(voice->GetCuePosition(ptStartNext), 1.5);
}

TEST_F(VoiceTrackTest, EveryTakeRunsThroughTheDefaultEffects) {
  TRef<IBassFileDSPPluginList> effects = fModule->GetDefaultEffects();
  ASSERT_TRUE(effects);
  TRef<IFactory> factory = Inst()->GetFactory();
  TRef<IBassFileDSPPlugin> amplification;
  for (const TRef<IFactoryClass>& c : factory->GetClasses(IBassFileDSPPlugin::IID))
    if (c->GetClassID() == "Amplification") amplification = Supports<IBassFileDSPPlugin>(c->CreateInstance(Inst()));
  ASSERT_TRUE(amplification);
  // Half the level: the half-scale tone comes out at a quarter.
  TRef<IConfigValues> values = amplification->GetConfig();
  values->WriteFloat("Volume", -6.0206f);
  amplification->SetConfig(values);
  effects->Add(TRef<IInterface>(amplification.get()));
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) RecordTake(form);
  });
  TRef<IPlaylistItem> voice;
  ASSERT_TRUE(RunVoiceTracking(Inst(), playlist, a, voice, b));
  const std::string name = voice->AsFile()->GetFilename();
  EXPECT_EQ(DecodedFrames(name, 2), uint64_t(2 * ToneRate));
  EXPECT_NEAR(DecodedPeak(name), 0.25f, 0.01f);
}

TEST_F(VoiceTrackTest, TheConfigurationPageEditsCopiesSavesIntoTheModuleAndWritesTheStore) {
  const std::string folder = (fDir.Path() / "VoiceTracks").string();
  TRef<IConfigPageAdapter> adapter;
  for (const TRef<IConfigPageAdapter>& a : GetConfigPageAdapters(Inst(), IConfigPageAdapter::IID))
    if (a->GetPath() == "Voice Tracking") adapter = a;
  ASSERT_TRUE(adapter);
  bool inControlPanel = false;
  for (const TRef<IConfigPageAdapter>& a : GetConfigPageAdapters(Inst(), IControlPanelPageAdapter::IID))
    inControlPanel |= a.get() == adapter.get();
  EXPECT_TRUE(inControlPanel);
  std::unique_ptr<TVTConfigPageForm> page(
      dynamic_cast<TVTConfigPageForm*>(adapter->CreateForm(nullptr, Inst(), false)));
  ASSERT_TRUE(page);
  page->resize(600, 420);
  page->show();
  EXPECT_EQ(page->edFolder->text().toStdString(), folder);
  EXPECT_EQ(page->lblFormat->text().toStdString(), fModule->GetFileEncoderSettings()->GetSummary());
  std::vector<std::string> tabs;
  for (int i = 0; i < page->pcPages->count(); ++i) tabs.push_back(page->pcPages->tabText(i).toStdString());
  EXPECT_EQ(tabs, (std::vector<std::string>{"General", "Options", "Progress Bar", "Effects"}));
  ASSERT_EQ(page->clbOptions->count(), 3);
  EXPECT_EQ(page->clbOptions->item(0)->text().toStdString(), "Show artist and title of item A and B");
  EXPECT_EQ(page->clbOptions->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(page->clbOptions->item(2)->checkState(), Qt::Unchecked);
  ASSERT_EQ(page->clbProgressBar->count(), 4);
  ASSERT_TRUE(page->fEffectsPage);
  page->pcPages->setCurrentIndex(0);
  test::KeepReferenceImage(page->grab().toImage(), "VTConfigPage");

  // Edits: another folder, the auto fade-out on, the nearest ramp on, an
  // effect added to the page's copy of the chain.
  const std::string other = Inst()->GetRootFolder() + "Links";
  page->edFolder->setText(QString::fromStdString(other));
  page->clbOptions->item(2)->setCheckState(Qt::Checked);
  page->clbProgressBar->item(3)->setCheckState(Qt::Checked);
  TRef<IInterface> effect;
  for (const TRef<IFactoryClass>& c : Inst()->GetFactory()->GetClasses(IBassFileDSPPlugin::IID))
    if (c->GetClassID() == "Amplification") effect = c->CreateInstance(Inst());
  ASSERT_TRUE(effect);
  page->fEffectsPage->GetList()->Add(effect);
  // Nothing reaches the module before Save.
  EXPECT_EQ(fModule->GetDefaultEffects()->GetCount(), 0);
  EXPECT_FALSE(fModule->GetOptions().Contains(vtoAutoFadeOutPlayerA));
  page->Save();
  EXPECT_EQ(fModule->GetOutputFolder(), other);
  EXPECT_EQ(fModule->GetOptions(), (TVTOptions{vtoShowTitle, vtoAdjustPlayerVolume, vtoAutoFadeOutPlayerA}));
  EXPECT_EQ(fModule->GetProgressBarOptions(), (TProgressBarOptions{pboEnabled, pboRamp, pboSplit, pboNearestRamp}));
  EXPECT_EQ(fModule->GetDefaultEffects()->GetCount(), 1);
  page->SavePermanently();
  TRef<IConfiguration> config = Inst()->GetConfig();
  EXPECT_EQ(config->ReadString(VTConfigCategory, "Output", "Folder", ""), "$DATAFOLDER\\Links");
  EXPECT_TRUE(config->ReadOnOff(VTConfigCategory, "Options", "AutoFadeOutPlayerA", false));
  EXPECT_TRUE(config->ReadOnOff(VTConfigCategory, "ProgressBar", "NearestRamp", false));
  // Only the four options the page shows are written.
  EXPECT_EQ(config->ReadString(VTConfigCategory, "ProgressBar", "AutoHide", "absent"), "absent");
  EXPECT_EQ(config->ReadString(VTConfigCategory, "DefaultEffect0", "Type", ""), "Amplification");
  // The encoder's keys went to "Output" beside the folder.
  EXPECT_GT(config->ReadSectionValues(VTConfigCategory, "Output")->GetCount(), 1);
  page.reset();

  // A module started on that store reads it all back.
  TRef<TVTModule> again = CreateObject<TVTModule>(Inst());
  again->Initialize();
  EXPECT_EQ(again->GetOutputFolder(), other);
  EXPECT_EQ(again->GetOptions(), (TVTOptions{vtoShowTitle, vtoAdjustPlayerVolume, vtoAutoFadeOutPlayerA}));
  EXPECT_TRUE(again->GetProgressBarOptions().Contains(pboNearestRamp));
  ASSERT_EQ(again->GetDefaultEffects()->GetCount(), 1);
  EXPECT_EQ(again->GetDefaultEffects()->GetItem(0)->GetCaption(), Supports<IConfigObject>(effect)->GetCaption());
  again->Finalize();
}

TEST_F(VoiceTrackTest, NotificationScriptsHearTheVolumeChangesInOnVTVolume) {
  TRef<IFactoryClass> pluginClass;
  for (const TRef<IFactoryClass>& c : Inst()->GetFactory()->GetClasses(INotificationScriptPlugin::IID))
    if (c->GetClassID() == "VTNotificationScriptPlugin") pluginClass = c;
  ASSERT_TRUE(pluginClass);
  TRef<INotificationScriptPlugin> plugin = Supports<INotificationScriptPlugin>(pluginClass->CreateInstance(Inst()));
  ASSERT_TRUE(plugin);
  TRef<TFakeScript> script = MakeRef<TFakeScript>(std::vector<std::string>{"ONVTVOLUME"});
  plugin->OnCompile(TRef<IScript>(script.get()));
  plugin->AfterCompile(TRef<IScript>(script.get()));
  auto message = [](const std::string& iType, TVariantArray iData) {
    return TRef<IBaseMessage>(new TBaseMessage(0, iType, std::move(iData)));
  };
  plugin->ProcessMessage(message("VT_VOLUME", {TVariant(std::string("A")), TVariant(-6.5f), TVariant(std::string("REMOTE"))}));
  plugin->ProcessMessage(message("VT_START", {}));
  plugin->ProcessMessage(message("VT_VOLUME", {TVariant(std::string("B")), TVariant(0.0f), TVariant(std::string("GUI"))}));
  EXPECT_EQ(script->Calls, (std::vector<std::string>{"ONVTVOLUME(A, " + TVariant(-6.5f).AsString() + ", REMOTE)",
                                                     "ONVTVOLUME(B, " + TVariant(0.0f).AsString() + ", GUI)"}));
  // A script without the procedure is not called.
  TRef<TFakeScript> silent = MakeRef<TFakeScript>(std::vector<std::string>{});
  TRef<INotificationScriptPlugin> other = Supports<INotificationScriptPlugin>(pluginClass->CreateInstance(Inst()));
  other->AfterCompile(TRef<IScript>(silent.get()));
  other->ProcessMessage(message("VT_VOLUME", {TVariant(std::string("A")), TVariant(-3.0f), TVariant(std::string("GUI"))}));
  EXPECT_TRUE(silent->Calls.empty());
}

TEST_F(VoiceTrackTest, TheVtRunModeRecordsBetweenTheFirstTwoItemsAndSavesBesideTheFile) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  const std::string path = (fDir.Path() / "x.qxp").string();
  playlist->SaveToFile(path);
  const auto before = fs::last_write_time(path);
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) RecordTake(form);
  });
  TRef<IStrings> files(new TStringsAdapter());
  files->Add(path);
  TVTMainWindowClass mode;
  EXPECT_EQ(mode.GetClassID(), "vt");
  SetProcessExitCode(0);
  mode.Run(Inst(), files);
  EXPECT_EQ(GetProcessExitCode(), 1);
  EXPECT_EQ(fs::last_write_time(path), before);
  ASSERT_TRUE(fs::exists(path + "-vt.qxp"));
  TRef<IPlaylist> saved = CreatePlaylistFromFile(Inst(), path + "-vt.qxp");
  ASSERT_EQ(saved->GetCount(), 3);
  EXPECT_EQ(saved->GetItem(0)->GetTitle(), "Song A");
  EXPECT_EQ(saved->GetItem(2)->GetTitle(), "Song B");
  TRef<IFilePlaylistItem> voice = saved->GetItem(1)->AsFile();
  ASSERT_TRUE(voice);
  EXPECT_TRUE(fs::exists(voice->GetFilename())) << voice->GetFilename();
  EXPECT_EQ(DecodedFrames(voice->GetFilename(), 2), uint64_t(2 * ToneRate));
  EXPECT_NEAR(saved->GetItem(0)->GetCuePosition(ptStartNext), 20.0, 0.05);
}

TEST_F(VoiceTrackTest, TheVtRunModeRecordsAfterALoneItemAndShowsWrongArgumentsAndLoadErrors) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  playlist->Delete(1);
  const std::string path = (fDir.Path() / "one.qxp").string();
  playlist->SaveToFile(path);
  std::vector<std::string> messages;
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
      EXPECT_FALSE(form->PlayerControl(slotB));
      RecordTake(form);
    } else if (!test::MessageOf(iModal).empty()) {
      messages.push_back(test::MessageOf(iModal));
      test::PressMessageButton(iModal, 0);
    }
  });
  TVTMainWindowClass mode;
  auto run = [&](std::initializer_list<std::string> iFiles) {
    TRef<IStrings> files(new TStringsAdapter());
    for (const std::string& f : iFiles) files->Add(f);
    SetProcessExitCode(-1);
    mode.Run(Inst(), files);
    return GetProcessExitCode();
  };
  EXPECT_EQ(run({path}), 1);
  TRef<IPlaylist> saved = CreatePlaylistFromFile(Inst(), path + "-vt.qxp");
  ASSERT_EQ(saved->GetCount(), 2);
  EXPECT_EQ(saved->GetItem(0)->GetTitle(), "Song A");
  EXPECT_EQ(saved->GetItem(1)->GetItemType(), pitVoice);
  // The voice has no start-next point without a B: RecordTake's B start did nothing.
  EXPECT_EQ(saved->GetItem(1)->GetCuePosition(ptStartNext), 0.0);

  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(run({path, path}), 0);
  const std::string missing = (fDir.Path() / "missing.qxp").string();
  EXPECT_EQ(run({missing}), 0);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Usage: -mode vt <playlist filename>");
  EXPECT_EQ(messages[1], "Usage: -mode vt <playlist filename>");
  EXPECT_EQ(messages[2].rfind("Error loading " + missing + ": ", 0), 0u) << messages[2];
  EXPECT_FALSE(fs::exists(missing + "-vt.qxp"));
}

TEST_F(VoiceTrackTest, CancellingSavesNothingAndTheModuleCountsOpenRecorders) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  test::TModalDriver driver([&](QWidget* iModal) {
    // Escape asks as CANCEL does; without takes it closes at once.
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) QTest::keyClick(form, Qt::Key_Escape);
  });
  TRef<IPlaylistItem> voice;
  EXPECT_FALSE(RunVoiceTracking(Inst(), playlist, a, voice, b));
  EXPECT_FALSE(voice);
  EXPECT_EQ(playlist->GetCount(), 2);
  EXPECT_FALSE(fModule->IsStarted());
}

TEST_F(VoiceTrackTest, WithoutItemATheVoiceGoesToTheTopAndRecordsWithoutPlayback) {
  TRef<IPlaylistItem> a, b;
  TRef<IPlaylist> playlist = Songs(a, b);
  playlist->Delete(0);
  test::TModalDriver driver([&](QWidget* iModal) {
    if (auto* form = dynamic_cast<TVTRecorderForm*>(iModal)) {
      EXPECT_FALSE(form->PlayerControl(slotA));
      EXPECT_TRUE(form->PlayerControl(slotB));
      RecordTake(form);
    }
  });
  TRef<IPlaylistItem> voice;
  ASSERT_TRUE(RunVoiceTracking(Inst(), playlist, TRef<IPlaylistItem>(), voice, b));
  ASSERT_EQ(playlist->GetCount(), 2);
  EXPECT_EQ(playlist->GetItem(0).get(), voice.get());
  EXPECT_EQ(playlist->GetItem(1).get(), b.get());
  EXPECT_NEAR(voice->GetCuePosition(ptStartNext), double(fBStart - fRecordStart) / 1000.0, 0.1);
  EXPECT_EQ(DecodedFrames(voice->AsFile()->GetFilename(), 2), uint64_t(2 * ToneRate));
  // A was never part of it.
  EXPECT_EQ(a->GetCuePosition(ptStartNext), 0.0);
}

TEST_F(VoiceTrackTest, NovtCommandsRunOnlyWhileNoRecorderIsOpenAndStartAndStopAreAnnouncedOnce) {
  test::TMessageLog executed;
  TDefaultMessageQueue remoteQueue(Inst(), "RemoteWatch");
  remoteQueue.SetOnMessage([&](const TRef<IBaseMessage>& iMessage) {
    if (iMessage->GetMessageType() == "EXECUTE") executed.Add(iMessage);
  });
  TRef<IRemoteController> remote = Inst()->GetRemoteController();
  remote->AddObserver(remoteQueue.GetHandle());
  test::TMessageLog announced;
  TDefaultMessageQueue moduleQueue(Inst(), "ModuleWatch");
  moduleQueue.SetOnMessage([&](const TRef<IBaseMessage>& iMessage) { announced.Add(iMessage); });
  fModule->AddObserver(moduleQueue.GetHandle());
  auto commands = [&] {
    std::vector<std::string> texts;
    for (const TRef<IBaseMessage>& m : executed.Messages()) texts.push_back(m->GetData(0).AsString());
    return texts;
  };

  remote->ExecuteCommand("NOVT VT PLAYER A START");
  ASSERT_TRUE(executed.WaitFor(2));
  Settle();
  EXPECT_EQ(commands(), (std::vector<std::string>{"NOVT VT PLAYER A START", "VT PLAYER A START"}));
  // The prefix in lower case is no prefix.
  remote->ExecuteCommand("novt VT PLAYER B START");
  Settle();
  EXPECT_EQ(executed.Count(), 3u);

  // Two recorders open: one "VT_START"; while they are open NOVT commands drop.
  fModule->VTStarted();
  fModule->VTStarted();
  remote->ExecuteCommand("NOVT VT PLAYER A STOP");
  Settle();
  EXPECT_EQ(executed.Count(), 4u);
  fModule->VTStopped();
  fModule->VTStopped();
  Settle();
  EXPECT_EQ(announced.Types(), (std::vector<std::string>{"VT_START", "VT_STOP"}));
  remote->RemoveObserver(remoteQueue.GetHandle());
  fModule->RemoveObserver(moduleQueue.GetHandle());
}

// ---- the microphone display and the commands, without the engine --------

TEST(VoiceTrackMicPeaksTest, ColumnsHoldPeakMagnitudesAndAZeroWidthDisplayTakesAndDrawsNothing) {
  TVTMicPeaks peaks;
  // 10 columns over 10 s of 1 Hz mono 16-bit: one sample per column.
  peaks.Reset(10, 1, 1, sf16bit);
  const int16_t block[] = {16384, -32768, -8192, 0};
  peaks.AddBlock(block, sizeof block);
  std::vector<float> columns = peaks.Columns();
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_FLOAT_EQ(columns[0], 0.5f);
  // Negative excursions count by their magnitude.
  EXPECT_FLOAT_EQ(columns[1], 1.0f);
  EXPECT_FLOAT_EQ(columns[2], 0.25f);
  EXPECT_FLOAT_EQ(columns[3], 0.0f);
  // More new columns than the display is wide: the newest fill it.
  std::vector<float> many(25);
  for (size_t i = 0; i < many.size(); ++i) many[i] = -float(i) / 100.0f;
  peaks.Reset(10, 1, 1, sfFloat);
  peaks.AddBlock(many.data(), uint32_t(many.size() * sizeof(float)));
  columns = peaks.Columns();
  ASSERT_EQ(columns.size(), 10u);
  EXPECT_FLOAT_EQ(columns.front(), 0.15f);
  EXPECT_FLOAT_EQ(columns.back(), 0.24f);
  // Columns that do not fit behind the held ones push the oldest out.
  peaks.AddBlock(many.data(), 3 * sizeof(float));
  columns = peaks.Columns();
  ASSERT_EQ(columns.size(), 10u);
  EXPECT_FLOAT_EQ(columns[6], 0.24f);
  EXPECT_FLOAT_EQ(columns[7], 0.0f);
  EXPECT_FLOAT_EQ(columns[9], 0.02f);

  // A display of no width: no samples per column, no columns, no drawing.
  peaks.Reset(0, 44100, 2, sfFloat);
  peaks.AddBlock(many.data(), uint32_t(many.size() * sizeof(float)));
  EXPECT_TRUE(peaks.Columns().empty());
  QImage empty;
  peaks.Paint(empty, 0xFF000000u, 0xFF00FF00u);
  EXPECT_TRUE(empty.isNull());
}

TEST(VoiceTrackMicPeaksTest, PaintDrawsEachColumnAsAVerticalLineAroundTheMiddle) {
  TVTMicPeaks peaks;
  peaks.Reset(40, 4, 1, sfFloat);
  // One sample per column; the last ten columns stay empty.
  std::vector<float> samples(30);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? -1.0f : 0.5f;
  peaks.AddBlock(samples.data(), uint32_t(samples.size() * sizeof(float)));
  QImage image(40, 42, QImage::Format_RGB32);
  peaks.Paint(image, 0xFF000000u, 0xFF00FF00u);
  test::KeepReferenceImage(image, "VoiceTrackMicPeaks");
  // Column 1 holds a full-scale negative peak: top to bottom.
  EXPECT_EQ(QColor(image.pixel(1, 0)), QColor(0, 255, 0));
  EXPECT_EQ(QColor(image.pixel(1, 40)), QColor(0, 255, 0));
  // Column 0 holds 0.5: a quarter of the height away from the middle.
  EXPECT_EQ(QColor(image.pixel(0, 2)), QColor(0, 0, 0));
  EXPECT_EQ(QColor(image.pixel(0, 20)), QColor(0, 255, 0));
  // Beyond the held columns: background.
  EXPECT_EQ(QColor(image.pixel(39, 20)), QColor(0, 0, 0));
}

TEST(VoiceTrackMicPeaksTest, ResetsAndPaintsWhileTheRecordingThreadAppends) {
  TVTMicPeaks peaks;
  peaks.Reset(100, 44100, 2, sf16bit);
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    std::vector<int16_t> block(4410, -20000);
    while (!stop) peaks.AddBlock(block.data(), uint32_t(block.size() * sizeof(int16_t)));
  });
  QImage image(100, 40, QImage::Format_RGB32);
  for (int i = 0; i < 200; ++i) {
    // A resize while recording: the display starts over at its new width.
    peaks.Reset(50 + i % 60, 44100, 2, sf16bit);
    peaks.Paint(image, 0xFF000000u, 0xFF00FF00u);
    const std::vector<float> columns = peaks.Columns();
    EXPECT_LE(int32_t(columns.size()), peaks.Width());
    for (float v : columns) EXPECT_NEAR(v, 20000.0f / 32768.0f, 1e-6);
  }
  stop = true;
  recorder.join();
}

TEST(VoiceTrackCommandTest, VolumeCommandsReadEitherDecimalMarkAndFractions) {
  struct TCase {
    const char* Command;
    bool Valid;
    char Player;
    float Decibel;
  };
  const TCase cases[] = {
      {"VT PLAYER A VOLUME -6.5", true, 'A', -6.5f},
      {"VT PLAYER B VOLUME -6,5", true, 'B', -6.5f},
      {"VT PLAYER A VOLUME   0", true, 'A', 0.0f},
      {"VT PLAYER B VOLUME 1/1", true, 'B', FaderPositionToDecibel(0, 1.0f)},
      {"VT PLAYER A VOLUME 1/2", true, 'A', FaderPositionToDecibel(0, 0.5f)},
      {"VT PLAYER A VOLUME 3/0", false, 0, 0},
      {"vt player a volume -6", false, 0, 0},
      {"VT PLAYER C VOLUME -6", false, 0, 0},
      {"VT PLAYER A VOLUME -6.", false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    char player = 0;
    float decibel = 0;
    EXPECT_EQ(ParseVTVolumeCommand(c.Command, player, decibel), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(player, c.Player);
    EXPECT_FLOAT_EQ(decibel, c.Decibel);
  }
}

}  // namespace
}  // namespace tessaron
