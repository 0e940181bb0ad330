// The dialog of a file encoder's settings (the output format of mixdowns,
// voice tracks and recordings): a radio button per format with its panel
// below it (stereo mode, bit rate, the encoder program's extra options, or
// the WAV sample format).  Changing a panel's control chooses its format.
// Below the panels the dialog shows the command line the chosen encoder
// program will run, and says so when that program is not installed.
#pragma once

#include "audio/FileEncoder.h"
#include "gui/ConfigForms.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace tessaron {

class TBassFileEncoderSettingsConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassFileEncoderSettingsConfigForm, .ID = "TBassFileEncoderSettingsConfigForm",
                            .Description = "Configure Output File Format");
  TESSARON_CONFIG_FORM_SUPPORTS(TBassFileEncoderSettingsConfigForm, TBaseConfigForm, IBassFileEncoderSettings)
  TBassFileEncoderSettingsConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The command line of the chosen format and settings (the output file
  // named "output.<ext>"), or why there is none.
  QString CommandLineText() const;

  QRadioButton* rbMP3 = nullptr;
  QComboBox* cbMP3Mode = nullptr;
  QComboBox* cbMP3Bitrate = nullptr;
  QLineEdit* edMP3EncoderOptions = nullptr;
  QRadioButton* rbOggVorbis = nullptr;
  QComboBox* cbOggVorbisMode = nullptr;
  QComboBox* cbOggVorbisBitrate = nullptr;
  QLineEdit* edOggVorbisEncoderOptions = nullptr;
  QRadioButton* rbWAV = nullptr;
  QComboBox* cbWAVSampleFormat = nullptr;
  QRadioButton* rbOpus = nullptr;
  QComboBox* cbOpusMode = nullptr;
  QComboBox* cbOpusBitrate = nullptr;
  QLineEdit* edOpusEncoderOptions = nullptr;
  QLabel* lblCommandLine = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void UpdateCommandLine();
  bool fUpdating = false;
};

// Whether a program is found in PATH (a name with a "/" is checked as given).
bool ProgramInstalled(const std::string& iName);

}  // namespace tessaron
