/*
 * Drives the audio configuration pages with simulated keys and clicks against a running audio
 * module, then checks the module's devices, the library's settings and the text of bass.ini. The
 * fixture keeps one JACK server for the whole suite, while StartAudio builds a new environment and
 * module instance from the ini text a test gives it. An edit goes from the page's controls through
 * Save to the running objects, and from there through SavePermanently and a config flush to the
 * file, which IniSection reads back. Pages are destroyed before the audio stops, and the audio
 * stops before its environment goes.
 */
#include "configutility/AudioPages.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QComboBox>
#include <QTabBar>
#include <QtTest/QTest>
#include <QElapsedTimer>
#include <QPushButton>

#include <filesystem>
#include <functional>

#include "AudioGUITestSupport.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"

namespace tessaron::test {
namespace {

// StartAudio picks the JACK devices out of the playback and record lists by this driver name, so
// it has to match the reported text exactly.
constexpr const char* kPagesJackDriver = "JACK Audio Connection Kit";

// One section of an ini file, "[Name]" line and keys.
std::string IniSection(const std::filesystem::path& iFile, const std::string& iName) {
  // A missing file and a missing section both give an empty string, so a comparison with expected
  // text fails instead of throwing.
  if (!std::filesystem::exists(iFile)) return {};
  std::string text = ReadFileBytes(iFile);
  // Expected texts use bare line feeds, so carriage returns are dropped before searching and
  // comparing.
  std::erase(text, '\r');
  // The closing bracket and line end belong to the search text, so "Device 1" cannot match
  // "[Device 10]".
  const std::string head = "[" + iName + "]\n";
  // The leading line feed ties the match to the start of a line. A section at the very top of the
  // file has none before it, which is why the next test looks at position 0 separately.
  size_t start = text.rfind("\n" + head, text.size());
  if (text.compare(0, head.size(), head) == 0) start = 0;
  else if (start == std::string::npos) return {};
  else ++start;
  // The search starts on the section's own bracket, past the line feed before it, so the first hit
  // is the next section. Adding 1 keeps the line feed that ends the last line. For
  // "[A]\nx=1\n\n[B]\n" the hit is at 8, the cut at 9, and the loop below trims the result to
  // "[A]\nx=1\n".
  size_t end = text.find("\n[", start);
  end = end == std::string::npos ? text.size() : end + 1;
  std::string section = text.substr(start, end - start);
  while (section.size() > 1 && section.ends_with("\n\n")) section.pop_back();
  return section;
}

// Fixture for the page tests. The static server outlives the single tests, while the environment,
// the audio instance and the device numbers belong to one test and are set anew by each StartAudio
// call.
class AudioPagesTest : public ::testing::Test {
 public:  // the table's cases reach in
  static void SetUpTestSuite() {
    // Without jackd the server pointer stays null, and StartAudio then runs with an empty server
    // name.
    if (!HaveProgram("jackd")) return;
    gServer = new TJackServer(2);
    gReady = gServer->WaitReady();
  }
  static void TearDownTestSuite() {
    {
      // The library lets go of the server's devices while it still runs.
      TEnvScope server("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
      alib::TDeviceInfo info;
      alib::GetDeviceInfo(0, &info);
    }
    // The pointer is null when jackd was not found, and delete does nothing then.
    delete gServer;
    gServer = nullptr;
  }
  // Runs after a failed ASSERT too, so a test that returns early still stops the audio before the
  // environment it runs in is destroyed. Tests that already did both steps pass through here a
  // second time.
  void TearDown() override {
    fAudio.Stop();
    fEnvironment.reset();
  }

  // Starts the audio modules with a JACK server (when jackd is there) and
  // the test card PCM of ALSA.
  bool StartAudio(const std::string& iBassIni) {
    // Both are needed: a server object that never became ready counts as no JACK.
    const bool jack = gServer && gReady;
    fEnvironment = std::make_unique<TAudioModuleEnvironment>(jack ? gServer->Name() : "", kTestCardAsoundrc);
    // The pages as the configuration utility shows them: with every card.
    fAudio.Mode = "config";
    // 0 and -1 stand for "not found yet". Without JACK they stay and are what the placeholders
    // turn into.
    fOutput = 0;
    fInput = -1;
    // The JACK devices may show up late, so both lists are read again up to 40 times with 250 ms
    // between, about 10 seconds at most. The loop ends early once a playback and a record device
    // are known.
    for (int attempt = 0; jack && attempt < 40 && (fOutput == 0 || fInput < 0); ++attempt) {
      alib::TDeviceInfo info;
      for (uint32_t i = 0; alib::GetDeviceInfo(i, &info); ++i)
        if (info.Driver == kPagesJackDriver) fOutput = int32_t(i);
      for (uint32_t i = 0; alib::RecordGetDeviceInfo(i, &info); ++i)
        if (info.Driver == kPagesJackDriver) fInput = int32_t(i);
      if (fOutput == 0 || fInput < 0) ClockSleep(250);
    }
    // Device numbers are known only at run time, so the cases write %OUT% and %IN%. With fOutput
    // 3, "[Device %OUT%]" becomes "[Device 3]". Each search starts from the beginning again, which
    // ends because the inserted numbers never contain a placeholder.
    std::string ini = iBassIni;
    for (auto [from, to] : {std::pair<std::string, std::string>{"%OUT%", std::to_string(fOutput)},
                            {"%IN%", std::to_string(fInput)}})
      for (size_t at; (at = ini.find(from)) != std::string::npos;) ini.replace(at, from.size(), to);
    // The module can start before it sees the JACK devices, so it is stopped and started again up
    // to 8 times, 250 ms apart. The ini is written anew before each start because the module takes
    // its settings from it then. Without JACK the first start is enough.
    for (int attempt = 0; attempt < 8; ++attempt) {
      fAudio.WriteConfig("bass", ini);
      fAudio.Start();
      if (!jack || (fAudio.Module()->GetPlaybackDevice(fOutput) && fAudio.ASIOModule()->GetDeviceCount() > 0))
        return true;
      fAudio.Stop();
      ClockSleep(250);
    }
    // The instance is stopped at this point, but the environment remains until TearDown or the
    // next StartAudio.
    return false;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fAudio.Instance().get()); }
  std::filesystem::path BassIni() { return fAudio.Root().Path("config/bass.ini"); }
  // Puts the device numbers found by StartAudio into section names and expected texts, so it gives
  // useful results only after that call. It works on its own copy, which leaves the table's
  // strings with their placeholders.
  std::string Fill(std::string iText) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"%OUT%", std::to_string(fOutput)},
                            {"%IN%", std::to_string(fInput)}})
      for (size_t at; (at = iText.find(from)) != std::string::npos;) iText.replace(at, from.size(), to);
    return iText;
  }

  // Created once in SetUpTestSuite and shared by the tests of the suite; the fixture objects only
  // read it.
  static inline TJackServer* gServer = nullptr;
  static inline bool gReady = false;
  // Declared before the environment and the audio instance, so it is destroyed after both of them.
  TLibraryOptionsScope fOptions;
  std::unique_ptr<TAudioModuleEnvironment> fEnvironment;
  TAudioModuleInstance fAudio;
  int32_t fOutput = 0;
  int32_t fInput = -1;
};

// Creates a page through its registered form class and shows it, since the tests check visibility
// and send keys to its controls. The static_cast is unchecked: T has to be the type its form class
// really creates. The page has no parent, so the returned pointer is its only owner and must be
// gone before the audio stops.
template <class T>
std::unique_ptr<T> NewAudioPage(const TRef<IInstanceData>& iInstance) {
  std::unique_ptr<T> page(static_cast<T*>(FormClassOf<T>().Create(nullptr, iInstance)));
  page->show();
  return page;
}

// Finds the ALSA test card in the module's own playback list, so checks made with it see the
// running device and not the values the page is holding. The result is empty when the card is not
// listed.
TRef<TBaseBassWASAPIPhysicalDevice> TestCardEndpoint(TAudioModuleInstance& iAudio) {
  for (const auto& device : iAudio.WASAPIModule()->GetDevices().Playback)
    if (device->GetDeviceID() == "tessaron_card") return TRef<TBaseBassWASAPIPhysicalDevice>(device.get());
  return {};
}

// Each page: the configuration it starts from, what it shows, what the
// user changes, what Save hands to the running objects and the sections
// SavePermanently writes.
struct TAudioPageCase {
  // Appears in the trace of a failure and in the property recorded for a skipped case.
  const char* Name;
  bool NeedsJack;
  // Text of bass.ini before the start; it may hold %OUT% and %IN%.
  std::string Config;
  // Creates the page, checks what it shows, edits it; returns the page.
  std::function<std::unique_ptr<TBaseConfigPageForm>(AudioPagesTest&, TAudioModuleInstance&)> ShowAndEdit;
  // Called after Save and before SavePermanently, so it sees what Save alone has changed.
  std::function<void(TAudioModuleInstance&, int32_t iOutput, int32_t iInput)> CheckApplied;
  // Whole sections are compared, so key order counts as well: keys already in Config keep their
  // place and new ones follow. Both strings go through Fill first.
  std::vector<std::pair<std::string, std::string>> Sections;  // name, expected text
};

// Takes each case through the same steps: start with its ini, show and edit the page, Save, check
// the running objects, write, compare the sections. Every case gets a fresh start, so no case sees
// the edits of another.
TEST_F(AudioPagesTest, EachPageLoadsAppliesAndWritesItsKeys) {
  const std::vector<TAudioPageCase> cases = {
      {"general", false, "[General]\nNetworkConnectionTimeout=5000\nUpdatePeriod=20\n[Options]\nPitching=on\n",
       [](AudioPagesTest& t, TAudioModuleInstance& audio) {
         auto page = NewAudioPage<TBassAudioConfigPageForm>(t.Inst());
         // The ini holds milliseconds and the page shows seconds: 5000 is shown as 5, and the 7
         // typed below comes back as 7000.
         EXPECT_EQ(page->udNetworkConnectionTimeout->value(), 5);
         EXPECT_EQ(page->udBassUpdatePeriod->value(), 20);
         EXPECT_EQ(page->clbOptions->item(0)->checkState(), Qt::Checked);
         // The key for this line is missing from the ini, and the option then shows as off.
         EXPECT_EQ(page->clbOptions->item(3)->checkState(), Qt::Unchecked);
         EXPECT_TRUE(page->lbInfo->item(0)->text().startsWith("Audio library Version "));
         TypeText(page->udBassUpdatePeriod, "15");
         TypeText(page->udNetworkBuffer, "3000");
         TypeText(page->udPreBufferAmount, "50");
         TypeText(page->udNetworkConnectionTimeout, "7");
         TypeText(page->udNetworkReadTimeout, "9");
         // Typed in kilobytes but kept in bytes: 64 * 1024 gives the 65536 expected in the library
         // and in the file.
         TypeText(page->udAsyncFileBuffer, "64");
         ToggleCheckLine(page->clbOptions, 0);
         ToggleCheckLine(page->clbOptions, 3);
         // Nothing reaches the library before Save.
         EXPECT_EQ(alib::GetConfig(alib::CONFIG_NET_TIMEOUT), 5000u);
         return page;
       },
       [](TAudioModuleInstance& audio, int32_t, int32_t) {
         EXPECT_EQ(alib::GetConfig(alib::CONFIG_UPDATEPERIOD), 15u);
         EXPECT_EQ(alib::GetConfig(alib::CONFIG_NET_TIMEOUT), 7000u);
         EXPECT_EQ(alib::GetConfig(alib::CONFIG_NET_READTIMEOUT), 9000u);
         EXPECT_EQ(alib::GetConfig(alib::CONFIG_ASYNCFILE_BUFFER), 65536u);
         EXPECT_EQ(audio.Module()->GetOptions(), TBassOptions({boAsyncFileReading}));
       },
       {{"General",
         "[General]\nNetworkConnectionTimeout=7000\nUpdatePeriod=15\nNetworkBuffer=3000\nNetworkPreBuffer=50\n"
         "NetworkReadTimeout=9000\nAsyncFileBuffer=65536\n"},
        {"Options", "[Options]\nPitching=off\nStreamPrescan=off\nCacheRemoteFiles=off\nAsyncFileReading=on\n"}}},
      {"sound card", true, "[General]\nDeviceBuffer=80\n[Device %OUT%]\nSamplerate=48000\n",
       [](AudioPagesTest& t, TAudioModuleInstance& audio) {
         auto page = NewAudioPage<TBassNativeConfigPageForm>(t.Inst());
         KeepReferenceImage(page->grab().toImage(), "audio_sound_cards");
         // The cards' own buffer, as the audio module read it at start.
         EXPECT_EQ(page->udDeviceBuffer->value(), 80);
         TypeText(page->udDeviceBuffer, "120");
         // The library still has the 80 from the ini, as typing alone does not change it.
         EXPECT_EQ(alib::GetConfig(alib::CONFIG_DEV_BUFFER), 80u);
         const auto& numbers = page->PlaybackDeviceNumbers();
         // A line of the drop-down list is not a device number. PlaybackDeviceNumbers holds the
         // number behind each line, so the position of fOutput in it is the line to choose.
         const auto entry = std::find(numbers.begin(), numbers.end(), t.fOutput);
         EXPECT_NE(entry, numbers.end());
         ChooseComboLine(page->cbPlaybackDevice, int(entry - numbers.begin()));
         EXPECT_EQ(page->edPlaybackDeviceSampleRate->text(), "48000");
         // The ini sets no BufferSize for this device, so this is the value the page shows by
         // default.
         EXPECT_EQ(page->udPlaybackDeviceBufferSize->value(), 500);
         EXPECT_EQ(page->cbMode->currentIndex(), 0);
         TypeText(page->edPlaybackDeviceSampleRate, "x");  // not a number: the rate stays
         TypeText(page->edPlaybackDeviceSampleRate, "44100");
         TypeText(page->udPlaybackDeviceBufferSize, "600");
         TypeText(page->udPlaybackDeviceMixerBufferSize, "200");
         ChooseComboLine(page->cbMode, 1);
         ToggleCheckLine(page->clbPlaybackDeviceOptions, 4);
         // The record tab: the JACK input.
         for (int i = 0; i < page->cbRecordDevice->count(); ++i)
           if (audio.Module()->GetRecordDevice(t.fInput)->GetDeviceName() ==
               page->cbRecordDevice->itemText(i).toStdString())
             ChooseComboLine(page->cbRecordDevice, i);
         TypeText(page->edRecordDeviceSampleRate, "32000");
         // The toggle turns SampleFloat off, which shows that it is on when the ini says nothing.
         ToggleCheckLine(page->clbRecordDeviceOptions, 0);
         // Neither the typed rate nor the other edits have reached the module's device before
         // Save.
         EXPECT_EQ(audio.Module()->GetPlaybackDevice(t.fOutput)->GetSampleRate(), 48000);
         return page;
       },
       [](TAudioModuleInstance& audio, int32_t iOutput, int32_t iInput) {
         TRef<TBassNativePhysicalPlaybackDevice> device = audio.Module()->GetPlaybackDevice(iOutput);
         EXPECT_EQ(alib::GetConfig(alib::CONFIG_DEV_BUFFER), 120u);
         EXPECT_EQ(device->GetSampleRate(), 44100);
         EXPECT_EQ(device->GetBufferSize(), 600);
         EXPECT_EQ(device->GetMixerBufferSize(), 200);
         EXPECT_EQ(device->GetMode(), bndmSoftwareMixing);
         EXPECT_TRUE(device->GetOptions().Contains(bnpdoKeepOpen));
         EXPECT_EQ(audio.Module()->GetRecordDevice(iInput)->GetSampleRate(), 32000);
       },
       {{"General", "[General]\nDeviceBuffer=120\n"},
        {"Device %OUT%",
         "[Device %OUT%]\nSamplerate=44100\nMode=SoftwareMixing\nBufferSize=600\nMixerBufferSize=200\n"
         "ForceMultichannel=off\nIgnoreSpeakers=off\nSampleSoftware=off\nSampleFloat=on\nKeepOpen=on\n"},
        {"Record Device %IN%", "[Record Device %IN%]\nSamplerate=32000\nChannels=2\nSampleFloat=off\n"}}},
      {"JACK", true, "[ASIO Device 0]\nBufferSize=64\n",
       [](AudioPagesTest& t, TAudioModuleInstance& audio) {
         auto page = NewAudioPage<TBassASIOConfigPageForm>(t.Inst());
         EXPECT_EQ(page->cbDevice->currentIndex(), 0);
         EXPECT_EQ(page->udBufferSize->value(), 64);
         EXPECT_TRUE(page->lblVersion->text().startsWith("JACK driver version "));
         // A typed rate and a ticked option apply at once; the buffer waits for Save.
         TypeText(page->edSampleRate, "48000");
         EXPECT_EQ(audio.ASIOModule()->GetDevice(0)->GetSampleRate(), 48000);
         ToggleCheckLine(page->clbOptions, 2);
         EXPECT_TRUE(audio.ASIOModule()->GetDevice(0)->GetOptions().Contains(badoSeparateThread));
         TypeText(page->udBufferSize, "256");
         EXPECT_EQ(audio.ASIOModule()->GetDevice(0)->GetBufferSize(), 64);
         return page;
       },
       [](TAudioModuleInstance& audio, int32_t, int32_t) {
         EXPECT_EQ(audio.ASIOModule()->GetDevice(0)->GetBufferSize(), 256);
       },
       {{"ASIO Device 0",
         "[ASIO Device 0]\nBufferSize=256\nSamplerate=48000\nIgnoreDevice=off\nSampleFloat=on\n"
         "SeparateThread=on\n"}}},
      {"ALSA", false,
       "[WASAPI Playback Device tessaron_card]\nMode=Exclusive\nSampleRate=96000\nChannels=4\nBufferSize=100\n",
       [](AudioPagesTest& t, TAudioModuleInstance& audio) {
         auto page = NewAudioPage<TBassWAPIConfigPageForm>(t.Inst());
         int entry = -1;
         // Settings(dcPlayback) runs parallel to the lines of the drop-down list, so the index of
         // the card's entry there is also the line to choose.
         for (int i = 0; i < page->cbDevice->count(); ++i)
           if (page->Settings(dcPlayback)[size_t(i)].Device->GetDeviceID() == "tessaron_card") entry = i;
         EXPECT_GE(entry, 0);
         ChooseComboLine(page->cbDevice, entry);
         EXPECT_TRUE(page->rbExclusive->isChecked());
         EXPECT_EQ(page->edSampleRate->text(), "96000");
         EXPECT_EQ(page->udChannels->value(), 4);
         EXPECT_EQ(page->udBufferSize->value(), 100);
         TypeText(page->udChannels, "80");  // at most 64
         EXPECT_EQ(page->udChannels->value(), 64);
         // Shared shows the endpoint's own format and locks it.
         QTest::mouseClick(page->rbShared, Qt::LeftButton, {}, QPoint(4, page->rbShared->height() / 2));
         EXPECT_FALSE(page->edSampleRate->isEnabled());
         TRef<TBaseBassWASAPIPhysicalDevice> device = TestCardEndpoint(audio);
         // The expected rate is read from the device itself, so the check does not depend on the
         // format the test card happens to have.
         EXPECT_EQ(page->edSampleRate->text(), QString::number(device->GetSharedSampleRate()));
         TypeText(page->udBufferSize, "200");
         TypeText(page->udUpdatePeriod, "10");
         ToggleCheckLine(page->clbOptions, 0);
         // The click on Shared has changed only the page; the running device keeps the ini's mode
         // until Save.
         EXPECT_EQ(device->GetMode(), wmExclusive);
         return page;
       },
       [](TAudioModuleInstance& audio, int32_t, int32_t) {
         TRef<TBaseBassWASAPIPhysicalDevice> device = TestCardEndpoint(audio);
         // In shared mode the format is the endpoint's own, and the expected section accordingly
         // loses the SampleRate and Channels keys the ini started with.
         EXPECT_EQ(device->GetMode(), wmShared);
         EXPECT_EQ(device->GetBufferSize(), 200);
         EXPECT_EQ(device->GetUpdatePeriod(), 10);
         EXPECT_TRUE(device->GetOptions().Contains(woEventDrivenBuffering));
       },
       {{"WASAPI Playback Device tessaron_card",
         "[WASAPI Playback Device tessaron_card]\nMode=Shared\nBufferSize=200\nUpdatePeriod=10\n"
         "EventDrivenBuffering=on\n"}}},
  };
  for (const TAudioPageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.NeedsJack && !(gServer && gReady)) {
      // As the device tests: without jackd (package jackd2) the JACK pages are not tried.
      RecordProperty(std::string("skipped ") + c.Name, "no JACK server");
      continue;
    }
    // An ASSERT, because the page checks below would use devices that are not there. It ends the
    // whole test, including the cases still to come.
    ASSERT_TRUE(StartAudio(c.Config)) << "the JACK devices did not come";
    std::unique_ptr<TBaseConfigPageForm> page = c.ShowAndEdit(*this, fAudio);
    ASSERT_TRUE(page);
    page->Save();
    c.CheckApplied(fAudio, fOutput, fInput);
    page->SavePermanently();
    // The file is read directly from disk next, so the changed configuration has to be written out
    // first.
    fAudio.Instance()->GetConfig()->Flush();
    for (const auto& [name, expected] : c.Sections) EXPECT_EQ(IniSection(BassIni(), Fill(name)), Fill(expected));
    // The page was made on this instance, so it goes first, then the instance, then the
    // environment the instance runs in.
    page.reset();
    fAudio.Stop();
    fEnvironment.reset();
  }
}

// What the sound card page shows is what it saves: an entry the device
// cannot use as shown is refused with a message, and nothing is applied or
// written.
TEST_F(AudioPagesTest, TheSoundCardPageRefusesEntriesItCannotSaveAsShown) {
  // Both the playback and the record device used here are JACK's, so there is nothing to edit
  // without the server.
  if (!(gServer && gReady)) GTEST_SKIP() << "no JACK server (package jackd2)";
  ASSERT_TRUE(StartAudio("[Device %OUT%]\nSamplerate=48000\n"));
  // Flushed before the file is read, so that a later flush can change the bytes only if a refused
  // Save left something behind.
  fAudio.Instance()->GetConfig()->Flush();
  const std::string before = test::ReadFileBytes(BassIni());
  auto page = NewAudioPage<TBassNativeConfigPageForm>(Inst());
  const auto& numbers = page->PlaybackDeviceNumbers();
  const auto entry = std::find(numbers.begin(), numbers.end(), fOutput);
  ASSERT_NE(entry, numbers.end());
  ChooseComboLine(page->cbPlaybackDevice, int(entry - numbers.begin()));
  // The record list is matched by the device's name, and -1 marks that no line had it.
  int recordLine = -1;
  for (int i = 0; i < page->cbRecordDevice->count(); ++i)
    if (fAudio.Module()->GetRecordDevice(fInput)->GetDeviceName() == page->cbRecordDevice->itemText(i).toStdString())
      recordLine = i;
  ASSERT_GE(recordLine, 0);
  ChooseComboLine(page->cbRecordDevice, recordLine);
  // Each entry is tried alone. For the first, 4800 is typed as the rate, Save has to throw a
  // message containing "sample rate", the file has to keep its bytes and the device its 48000, and
  // then 48000 is typed back.
  struct TCase {
    QWidget* Control;
    const char* Typed;
    const char* Named;  // in the message
  } cases[] = {
      {page->edPlaybackDeviceSampleRate, "4800", "sample rate"},
      {page->edPlaybackDeviceSampleRate, "fast", "sample rate"},
      {page->udPlaybackDeviceBufferSize, "2", "hardware buffer size"},
      {page->udPlaybackDeviceBufferSize, "0", "hardware buffer size"},
      {page->udPlaybackDeviceMixerBufferSize, "6000", "mixer buffer size"},
      {page->edRecordDeviceSampleRate, "-5", "sample rate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    // A usable value for the control under test, typed back at the end of the round. Without it
    // the next Save could be refused because of the previous entry, and the message would name the
    // wrong field.
    const QString good = c.Control == page->edPlaybackDeviceSampleRate   ? "48000"
                         : c.Control == page->edRecordDeviceSampleRate   ? "44100"
                         : c.Control == page->udPlaybackDeviceBufferSize ? "500"
                                                                        : "100";
    TypeText(c.Control, c.Typed);
    try {
      page->Save();
      // Reached only when Save did not throw. The failure is not fatal, so the checks below still
      // show whether anything was applied or written.
      ADD_FAILURE() << "saved";
    } catch (const EMessage& e) {
      EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
    }
    fAudio.Instance()->GetConfig()->Flush();
    EXPECT_EQ(test::ReadFileBytes(BassIni()), before);
    EXPECT_EQ(fAudio.Module()->GetPlaybackDevice(fOutput)->GetSampleRate(), 48000);
    EXPECT_EQ(fAudio.Module()->GetPlaybackDevice(fOutput)->GetBufferSize(), 500);
    TypeText(c.Control, good.toStdString());
  }
  // Outside any try block, so a refusal here fails the test. It shows that the refusals came from
  // the typed entries and not from the page's other values.
  page->Save();  // every entry usable again
  page.reset();
  fAudio.Stop();
  fEnvironment.reset();
}

// "Config..." of a JACK server starts JACK's control program; where none
// is installed it is not offered.
TEST_F(AudioPagesTest, TheJackConfigButtonStartsJacksControlProgramOrIsHidden) {
  // Needs no JACK server, since only the page's button and the program search are tested.
  ASSERT_TRUE(StartAudio(""));
  TTempDir bin;
  const std::filesystem::path marker = bin.Path() / "started";
  std::filesystem::create_directories(bin.Path() / "empty");
  WriteFileBytes(bin.Path() / "qjackctl", "#!/bin/sh\n/usr/bin/touch '" + marker.string() + "'\n");
  // The file needs its execute permission to be started as a program.
  std::filesystem::permissions(bin.Path() / "qjackctl", std::filesystem::perms::owner_all);
  // The round without the program comes first and ends before the click, so only the second round
  // can create the marker.
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed);
    // Set before the page is created. As the page is declared later, it is also destroyed before
    // this scope ends in each round.
    TEnvScope path("PATH", (installed ? bin.Path() : bin.Path() / "empty").string());
    auto page = NewAudioPage<TBassASIOConfigPageForm>(Inst());
    EXPECT_EQ(page->btnConfig->isVisible(), installed);
    if (!installed) continue;
    QTest::mouseClick(page->btnConfig, Qt::LeftButton);
    // The program runs as a process of its own, so the marker can appear some time after the
    // click. The loop looks every 20 ms for up to 20 seconds and keeps Qt's events running
    // meanwhile.
    QElapsedTimer waited;
    waited.start();
    while (!std::filesystem::exists(marker) && waited.elapsed() < 20000) QTest::qWait(20);
    EXPECT_TRUE(std::filesystem::exists(marker));
  }
}

// The pages say what an option does in an operator's words, never by the
// names of the audio library's flags.
TEST_F(AudioPagesTest, ThePagesTextsNameNoFlagsOfTheAudioLibrary) {
  AddAudioGUIClassRegistrations();
  ASSERT_TRUE(StartAudio(""));
  // Counts the texts looked at, so the test cannot pass by finding none.
  int texts = 0;
  // Goes through the registered adapters instead of a fixed list, so a page added later is checked
  // too.
  for (const TRef<IConfigPageAdapter>& adapter : GetConfigPageAdapters(Inst(), IControlPanelPageAdapter::IID)) {
    std::unique_ptr<TBaseConfigPageForm> page(adapter->CreateForm(nullptr, Inst(), false));
    ASSERT_NE(page, nullptr) << adapter->GetPath();
    std::vector<QString> shown;
    // Collects texts from the whole widget tree of the page, hidden tabs included. The list lbInfo
    // is left out because it shows facts about the library, such as its version, and no options.
    for (QListWidget* list : page->findChildren<QListWidget*>())
      if (list->objectName() != "lbInfo")
        for (int i = 0; i < list->count(); ++i) shown.push_back(list->item(i)->text());
    for (QComboBox* box : page->findChildren<QComboBox*>())
      for (int i = 0; i < box->count(); ++i) shown.push_back(box->itemText(i));
    for (QLabel* label : page->findChildren<QLabel*>()) shown.push_back(label->text());
    // QAbstractButton covers push buttons, radio buttons and check boxes alike.
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) shown.push_back(button->text());
    for (const QString& text : shown) {
      ++texts;
      EXPECT_FALSE(text.contains("BASS_")) << adapter->GetPath() << ": " << StdStr(text);
      EXPECT_FALSE(text.contains("hardware mixing", Qt::CaseInsensitive)) << adapter->GetPath() << ": " << StdStr(text);
    }
  }
  // Far fewer texts than the pages hold would mean that the search missed their controls.
  EXPECT_GT(texts, 20);
}

TEST_F(AudioPagesTest, TheAudioModuleRegistersThePagesForBothHosts) {
  // What the core GUI module does before the audio module starts.
  AddAudioGUIClassRegistrations();
  ASSERT_TRUE(StartAudio(""));
  std::vector<std::string> paths;
  for (const TRef<IConfigPageAdapter>& adapter : GetConfigPageAdapters(Inst(), IControlPanelPageAdapter::IID))
    paths.push_back(adapter->GetPath());
  // Comparing the vectors checks the order as well as the names, so a missing, additional or moved
  // page fails. The doubled backslash is a single one in the path, between the group and the page.
  EXPECT_EQ(paths, (std::vector<std::string>{"Audio Settings\\General", "Audio Settings\\Sound Cards",
                                             "Audio Settings\\JACK", "Audio Settings\\ALSA"}));
}

}  // namespace
}  // namespace tessaron::test
