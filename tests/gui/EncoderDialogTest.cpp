/*
 * Drives the encoder settings dialog with simulated user input and checks it from two sides: the
 * command line text it shows while open, and the settings object after OK. A fixture makes a
 * private PATH folder, an instance and one settings object, and each dialog is opened over that
 * same object. One test walks through formats that can be edited, starting each from the same
 * known settings. The other covers loading, including a bit rate and a format that the dialog has
 * no entry for.
 */
#include "configutility/EncoderDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <sys/stat.h>

#include "AudioGUITestSupport.h"
#include "audio/FileEncoder.h"

namespace tessaron::test {
namespace {

// The settings dialog over a settings object, with PATH holding only a
// folder of the test's own: "lame" is there, the other programs are not.
class EncoderDialogTest : public ::testing::Test {
 protected:
  // PATH is replaced before any dialog exists, so encoders installed on the machine cannot change
  // the "not installed" results. The stub gets mode 0755 because a lookup for a program may skip a
  // file that is not executable.
  void SetUp() override {
    const std::string lame = (fBin.Path() / "lame").string();
    WriteFileBytes(lame, "#!/bin/sh\nexit 0\n");
    chmod(lame.c_str(), 0755);
    fPath = std::make_unique<TEnvScope>("PATH", fBin.Path().string());
    fInstance = NewGUITestInstance();
    fSettings = CreateObject<TBassFileEncoderSettings>(TRef<IInstanceData>(fInstance.get()));
  }
  void TearDown() override { fPath.reset(); }
  // The static_cast holds because the class handed to CreateConfigForm is that of the same dialog
  // type. The caller owns the form.
  std::unique_ptr<TBassFileEncoderSettingsConfigForm> NewDialog() {
    return std::unique_ptr<TBassFileEncoderSettingsConfigForm>(static_cast<TBassFileEncoderSettingsConfigForm*>(
        TBaseConfigForm::CreateConfigForm(FormClassOf<TBassFileEncoderSettingsConfigForm>(), nullptr, nullptr,
                                          TRef<IInterface>(static_cast<IBassFileEncoderSettings*>(fSettings.get())),
                                          TRef<IInstanceData>(fInstance.get()))));
  }

  TTempDir fBin;
  std::unique_ptr<TEnvScope> fPath;
  TRef<TGUITestInstance> fInstance;
  TRef<TBassFileEncoderSettings> fSettings;
};

TEST_F(EncoderDialogTest, EachFormatIsEditedAndShowsItsCommandLine) {
  struct TCase {
    const char* Name;
    std::function<void(TBassFileEncoderSettingsConfigForm&)> Edit;
    TEncoderFileFormat Format;
    TEncoderStereoMode Mode;
    int32_t Bitrate;
    std::string Options;
    std::string CommandLine;  // the first line shown
    bool Missing;
  };
  // Edits touch just some controls, so the remaining expected values come from the starting
  // settings: the WAV case expects stereo and 128 because it changes neither.
  const std::vector<TCase> cases = {
      {"MP3",
       [](TBassFileEncoderSettingsConfigForm& d) {
         ChooseComboLine(d.cbMP3Mode, 2);  // 'MS stereo' chooses MP3 too
         ChooseComboLine(d.cbMP3Bitrate, 10);
         TypeText(d.edMP3EncoderOptions, "-q 2");
       },
       effMP3, esmMSStereo, 192, "-q 2", "lame -m f -r --bitwidth 16 -s 44.1 -b 192 -q 2 - output.mp3", false},
      {"Ogg Vorbis",
       [](TBassFileEncoderSettingsConfigForm& d) {
         ChooseComboLine(d.cbOggVorbisMode, 0);
         ChooseComboLine(d.cbOggVorbisBitrate, 4);
       },
       effOggVorbis, esmMono, 64, "", "oggenc --downmix -r -C 2 -R 44100 -b 64 -o output.ogg -", true},
      {"Opus",
       [](TBassFileEncoderSettingsConfigForm& d) {
         ChooseComboLine(d.cbOpusBitrate, 6);  // changing the bit rate chooses Opus
         TypeText(d.edOpusEncoderOptions, "--vbr");
       },
       effOpus, esmStereo, 96, "--vbr",
       "opusenc --raw --raw-bits 16 --raw-rate 44100 --raw-chan 2 --bitrate 96 --vbr - output.opus", true},
      {"WAV",
       [](TBassFileEncoderSettingsConfigForm& d) { ChooseComboLine(d.cbWAVSampleFormat, 1); },
       effWAV32, esmStereo, 128, "", "No encoder program: the program writes WAV files itself.", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share fSettings, so each one starts again from MP3, 128, stereo. The leftover
    // "--old" shows whether OK replaces the options: Ogg Vorbis types none and must end with an
    // empty text.
    fSettings->SetAudioFormat(effMP3);
    fSettings->SetBitrate(128);
    fSettings->SetMode(esmStereo);
    fSettings->SetEncoderOptions("--old");
    auto dialog = NewDialog();
    dialog->show();
    c.Edit(*dialog);
    // QStringList::value gives an empty string for an index out of range, so a line that is not
    // there fails a check instead of crashing.
    const QStringList lines = dialog->lblCommandLine->text().split('\n');
    EXPECT_EQ(lines.value(0).toStdString(), c.CommandLine);
    EXPECT_EQ(lines.size() > 1, c.Missing) << dialog->lblCommandLine->text().toStdString();
    if (c.Missing) {
      EXPECT_TRUE(lines.value(1).endsWith("\" is not installed.")) << lines.value(1).toStdString();
    }
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    EXPECT_EQ(fSettings->GetAudioFormat(), c.Format);
    EXPECT_EQ(fSettings->GetMode(), c.Mode);
    EXPECT_EQ(fSettings->GetBitrate(), c.Bitrate);
    EXPECT_EQ(fSettings->GetEncoderOptions(), c.Options);
  }
}

TEST_F(EncoderDialogTest, LoadingShowsTheSettingsAndAnUnlistedBitRateAsTheFirst) {
  fSettings->SetAudioFormat(effMP3);
  // 100 is not in the bit rate list, so the box falls back to its first entry, 32, and OK then
  // stores 32 over the 100.
  fSettings->SetBitrate(100);
  fSettings->SetMode(esmDualMono);
  {
    auto dialog = NewDialog();
    EXPECT_TRUE(dialog->rbMP3->isChecked());
    EXPECT_EQ(dialog->cbMP3Bitrate->currentText(), "32");
    EXPECT_EQ(dialog->cbMP3Mode->currentText(), "dual mono");
    EXPECT_EQ(dialog->windowTitle(), "Configure Output File Format");
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  }
  EXPECT_EQ(fSettings->GetBitrate(), 32);
  // A format the dialog does not offer opens with nothing chosen and is
  // kept unless a format is chosen.
  fSettings->SetAudioFormat(effWMA);
  auto dialog = NewDialog();
  for (QRadioButton* button : {dialog->rbMP3, dialog->rbOggVorbis, dialog->rbWAV, dialog->rbOpus})
    EXPECT_FALSE(button->isChecked());
  QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  EXPECT_EQ(fSettings->GetAudioFormat(), effWMA);
}

}  // namespace
}  // namespace tessaron::test
