/*
 * Builds the settings dialog of an audio file encoder and moves values between its widgets and the
 * IBassFileEncoderSettings object behind fObject. The constructor creates the widgets and connects
 * their change signals, DoLoad fills them from the settings, and DoSave writes back the values of
 * the checked format. CommandLineText reads the same widgets as DoSave, not the stored settings,
 * so the preview follows edits that are not saved yet. DoLoad raises fUpdating while it sets
 * widgets, because the signal handlers would otherwise take its changes for choices of the user.
 */
#include "configutility/EncoderDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "configutility/PageHelpers.h"
#include "audio/FileEncoder.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"

namespace tessaron {
namespace {

// Shared by the MP3, Ogg Vorbis and Opus lists. The values are shown as plain digits, which
// ShowBitrate searches for and BitrateOf parses back, so adding a unit to the entries would break
// both.
constexpr int kEncoderBitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// Indexed by the row of cbMP3Mode, so the order has to match the captions given to that list in
// the constructor: row 1, "joint stereo", stands for esmStereo, and row 4, "dual mono", for
// esmDualMono.
constexpr TEncoderStereoMode kMP3Modes[] = {esmMono, esmStereo, esmMSStereo, esmLRStereo, esmDualMono};

QComboBox* NewBitrateList(QWidget* iParent) {
  auto* box = new QComboBox(iParent);
  for (int rate : kEncoderBitrates) box->addItem(QString::number(rate));
  return box;
}

// The captions are translated, so callers must tell entries apart by row number, not by text.
QComboBox* NewList(QWidget* iParent, std::initializer_list<const char*> iItems) {
  auto* box = new QComboBox(iParent);
  for (const char* item : iItems) box->addItem(PageTr(item));
  return box;
}

// A bit rate not in the list shows the first entry.
void ShowBitrate(QComboBox* iList, int32_t iBitrate) {
  // findText compares whole texts by default, so 32 does not match "320", and it returns -1 when
  // nothing matches.
  const int index = iList->findText(QString::number(iBitrate));
  iList->setCurrentIndex(index < 0 ? 0 : index);
}

// iCurrent comes back when the shown text is not a number, as with a list that has no current row
// and therefore an empty text.
int32_t BitrateOf(QComboBox* iList, int32_t iCurrent) {
  bool ok = false;
  const int value = iList->currentText().toInt(&ok);
  return ok ? value : iCurrent;
}

}  // namespace

// A name with a slash is tested with access, so a relative path counts from the current directory.
// Other names are left to the search of findExecutable.
bool ProgramInstalled(const std::string& iName) {
  if (iName.empty()) return false;
  if (iName.find('/') != std::string::npos) return access(iName.c_str(), X_OK) == 0;
  return !QStandardPaths::findExecutable(QString::fromStdString(iName)).isEmpty();
}

TBassFileEncoderSettingsConfigForm::TBassFileEncoderSettingsConfigForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle(PageTr("Configure Output File Format"));
  auto* layout = new QVBoxLayout(pnlMain);
  auto* tabs = new QTabWidget(pnlMain);
  auto* general = new QWidget(tabs);
  auto* page = new QVBoxLayout(general);
  auto* group = new QButtonGroup(this);

  // Adds one format's radio button and below it an indented panel, whose form layout the caller
  // fills with rows. oButton refers to the member pointer, so the call itself sets rbMP3 and its
  // siblings. The button group makes the formats exclude each other.
  auto addFormat = [&](QRadioButton*& oButton, const char* iCaption) {
    oButton = new QRadioButton(PageTr(iCaption), general);
    group->addButton(oButton);
    page->addWidget(oButton);
    auto* panel = new QWidget(general);
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(24, 0, 0, 8);
    page->addWidget(panel);
    return form;
  };
  QFormLayout* mp3 = addFormat(rbMP3, "MP3 (requires lame)");
  cbMP3Mode = NewList(general, {"mono", "joint stereo", "MS stereo", "LR stereo", "dual mono"});
  cbMP3Bitrate = NewBitrateList(general);
  edMP3EncoderOptions = new QLineEdit(general);
  mp3->addRow(PageTr("Stereo mode:"), cbMP3Mode);
  mp3->addRow(PageTr("Bit rate:"), cbMP3Bitrate);
  mp3->addRow(PageTr("LAME options:"), edMP3EncoderOptions);
  QFormLayout* ogg = addFormat(rbOggVorbis, "Ogg Vorbis (requires oggenc)");
  cbOggVorbisMode = NewList(general, {"mono", "stereo"});
  cbOggVorbisBitrate = NewBitrateList(general);
  edOggVorbisEncoderOptions = new QLineEdit(general);
  ogg->addRow(PageTr("Stereo mode:"), cbOggVorbisMode);
  ogg->addRow(PageTr("Bit rate:"), cbOggVorbisBitrate);
  ogg->addRow(PageTr("OggEnc options:"), edOggVorbisEncoderOptions);
  QFormLayout* wav = addFormat(rbWAV, "WAV (linear PCM)");
  cbWAVSampleFormat = NewList(general, {"16 bit", "32 bit"});
  wav->addRow(PageTr("Sample format:"), cbWAVSampleFormat);
  QFormLayout* opus = addFormat(rbOpus, "Opus");
  cbOpusMode = NewList(general, {"mono", "stereo"});
  cbOpusBitrate = NewBitrateList(general);
  edOpusEncoderOptions = new QLineEdit(general);
  opus->addRow(PageTr("Stereo mode:"), cbOpusMode);
  opus->addRow(PageTr("Bit rate:"), cbOpusBitrate);
  opus->addRow(PageTr("opusenc options:"), edOpusEncoderOptions);
  auto* command = new QGroupBox(PageTr("Command line"), general);
  auto* commandLayout = new QVBoxLayout(command);
  lblCommandLine = new QLabel(command);
  lblCommandLine->setWordWrap(true);
  lblCommandLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
  commandLayout->addWidget(lblCommandLine);
  page->addWidget(command);
  page->addStretch(1);
  tabs->addTab(general, PageTr("General"));
  layout->addWidget(tabs);

  // A change in a format's panel chooses that format.
  auto choose = [this](QRadioButton* iButton) {
    // iButton is captured by value because the handler outlives the constructor. setChecked emits
    // nothing when the button is already checked, so UpdateCommandLine is called directly; without
    // it, a new bit rate for the format already chosen would leave the old command line on
    // display.
    return [this, iButton] {
      if (fUpdating) return;
      iButton->setChecked(true);
      UpdateCommandLine();
    };
  };
  // Connected only after the lists are filled: the first addItem moves a list's current row from
  // -1 to 0, which would otherwise count as choosing its format.
  for (auto [box, button] : {std::pair{cbMP3Mode, rbMP3}, std::pair{cbMP3Bitrate, rbMP3},
                             std::pair{cbOggVorbisMode, rbOggVorbis}, std::pair{cbOggVorbisBitrate, rbOggVorbis},
                             std::pair{cbWAVSampleFormat, rbWAV}, std::pair{cbOpusMode, rbOpus},
                             std::pair{cbOpusBitrate, rbOpus}})
    QObject::connect(box, &QComboBox::currentIndexChanged, this, [f = choose(button)](int) { f(); });
  // textEdited reports the user's typing but not setText, while currentIndexChanged also fires for
  // changes made in code.
  for (auto [edit, button] : {std::pair{edMP3EncoderOptions, rbMP3}, std::pair{edOggVorbisEncoderOptions, rbOggVorbis},
                              std::pair{edOpusEncoderOptions, rbOpus}})
    QObject::connect(edit, &QLineEdit::textEdited, this, [f = choose(button)](const QString&) { f(); });
  // Switching formats runs this for the button going off as well as for the one going on.
  for (QRadioButton* button : {rbMP3, rbOggVorbis, rbWAV, rbOpus})
    QObject::connect(button, &QRadioButton::toggled, this, [this](bool) { UpdateCommandLine(); });
}

// Each list first gets a default row, then only the panel of the stored format is overwritten from
// the settings. Without an IBassFileEncoderSettings the defaults stay.
void TBassFileEncoderSettingsConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IBassFileEncoderSettings> settings = Supports<IBassFileEncoderSettings>(fObject);
  fUpdating = true;
  cbMP3Mode->setCurrentIndex(1);
  for (QComboBox* list : {cbMP3Bitrate, cbOggVorbisBitrate, cbOpusBitrate}) ShowBitrate(list, 128);
  cbOggVorbisMode->setCurrentIndex(1);
  cbOpusMode->setCurrentIndex(1);
  cbWAVSampleFormat->setCurrentIndex(0);
  if (settings) {
    const TEncoderStereoMode mode = settings->GetMode();
    const int32_t bitrate = settings->GetBitrate();
    const QString options = QString::fromStdString(settings->GetEncoderOptions());
    switch (settings->GetAudioFormat()) {
      case effMP3:
        rbMP3->setChecked(true);
        // The position of the mode in the table is the row to show: esmLRStereo is at position 3
        // and selects "LR stereo". A mode missing from the table leaves the default row 1.
        for (int i = 0; i < int(std::size(kMP3Modes)); ++i)
          if (kMP3Modes[i] == mode) cbMP3Mode->setCurrentIndex(i);
        ShowBitrate(cbMP3Bitrate, bitrate);
        edMP3EncoderOptions->setText(options);
        break;
      case effOggVorbis:
        rbOggVorbis->setChecked(true);
        // The list has two rows, so a mode other than esmMono, for instance esmMSStereo, shows as
        // stereo.
        cbOggVorbisMode->setCurrentIndex(mode == esmMono ? 0 : 1);
        ShowBitrate(cbOggVorbisBitrate, bitrate);
        edOggVorbisEncoderOptions->setText(options);
        break;
      case effOpus:
        rbOpus->setChecked(true);
        cbOpusMode->setCurrentIndex(mode == esmMono ? 0 : 1);
        ShowBitrate(cbOpusBitrate, bitrate);
        edOpusEncoderOptions->setText(options);
        break;
      case effWAV16:
      case effWAV32:
        rbWAV->setChecked(true);
        cbWAVSampleFormat->setCurrentIndex(settings->GetAudioFormat() == effWAV32 ? 1 : 0);
        break;
      // No radio button belongs to this format, so none is checked here, and DoSave takes none of
      // its branches unless the user picks another format.
      case effWMA:
        break;
    }
  }
  // Must be cleared before UpdateCommandLine, which does nothing while the flag is set.
  fUpdating = false;
  UpdateCommandLine();
}

void TBassFileEncoderSettingsConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IBassFileEncoderSettings> settings = Supports<IBassFileEncoderSettings>(fObject);
  if (!settings) return;
  // Read before the setters run, to serve as the fallback of BitrateOf.
  const int32_t current = settings->GetBitrate();
  if (rbMP3->isChecked()) {
    settings->SetAudioFormat(effMP3);
    settings->SetMode(kMP3Modes[std::max(cbMP3Mode->currentIndex(), 0)]);
    settings->SetBitrate(BitrateOf(cbMP3Bitrate, current));
    settings->SetEncoderOptions(edMP3EncoderOptions->text().toStdString());
  } else if (rbOggVorbis->isChecked() || rbOpus->isChecked()) {
    const bool ogg = rbOggVorbis->isChecked();
    settings->SetAudioFormat(ogg ? effOggVorbis : effOpus);
    settings->SetMode((ogg ? cbOggVorbisMode : cbOpusMode)->currentIndex() == 0 ? esmMono : esmStereo);
    settings->SetBitrate(BitrateOf(ogg ? cbOggVorbisBitrate : cbOpusBitrate, current));
    settings->SetEncoderOptions((ogg ? edOggVorbisEncoderOptions : edOpusEncoderOptions)->text().toStdString());
  } else if (rbWAV->isChecked()) {
    settings->SetAudioFormat(cbWAVSampleFormat->currentIndex() == 1 ? effWAV32 : effWAV16);
    // The WAV panel has no controls for these three, so fixed values replace what an earlier
    // format left behind.
    settings->SetEncoderOptions("");
    settings->SetMode(esmStereo);
    settings->SetBitrate(128);
  }
}

// Repeats the branches of DoSave, with 128 as the fallback bit rate. A change in how a format's
// widgets are read belongs in both methods.
QString TBassFileEncoderSettingsConfigForm::CommandLineText() const {
  TEncoderFileFormat format;
  TEncoderStereoMode mode = esmStereo;
  int32_t bitrate = 128;
  std::string options;
  if (rbMP3->isChecked()) {
    format = effMP3;
    mode = kMP3Modes[std::max(cbMP3Mode->currentIndex(), 0)];
    bitrate = BitrateOf(cbMP3Bitrate, 128);
    options = edMP3EncoderOptions->text().toStdString();
  } else if (rbOggVorbis->isChecked() || rbOpus->isChecked()) {
    const bool ogg = rbOggVorbis->isChecked();
    format = ogg ? effOggVorbis : effOpus;
    mode = (ogg ? cbOggVorbisMode : cbOpusMode)->currentIndex() == 0 ? esmMono : esmStereo;
    bitrate = BitrateOf(ogg ? cbOggVorbisBitrate : cbOpusBitrate, 128);
    options = (ogg ? edOggVorbisEncoderOptions : edOpusEncoderOptions)->text().toStdString();
  } else if (rbWAV->isChecked()) {
    return PageTr("No encoder program: the program writes WAV files itself.");
  } else {
    return PageTr("No format chosen.");
  }
  TEncoderCommand command;
  // A failure to build the command becomes the text of the label instead of leaving the signal
  // handler as an exception.
  try {
    command = BuildEncoderCommand(format, bitrate, mode, options, 44100, 2,
                                  "output." + TBassFileEncoderSettings::FormatExtension(format));
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  }
  // Guards the Args.front() calls below, which need at least one element.
  if (command.Args.empty()) return {};
  QString text = QString::fromStdString(command.Text());
  if (!ProgramInstalled(command.Args.front()))
    text += "\n" + QString::fromStdString(FormatMessageText(Translate("The encoder program \"%s\" is not installed."),
                                                            {command.Args.front()}));
  return text;
}

void TBassFileEncoderSettingsConfigForm::UpdateCommandLine() {
  if (!fUpdating) lblCommandLine->setText(CommandLineText());
}

}  // namespace tessaron
