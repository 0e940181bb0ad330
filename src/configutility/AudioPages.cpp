/*
 * Builds the configuration pages for the audio library's general settings, sound cards, JACK
 * servers and ALSA PCMs. On each page the constructor makes and connects the widgets, FormCreate
 * finds the module and loads the current values, Save hands the edits to the library or the device
 * objects, and SavePermanently writes to the configuration what it reads back from there, so an
 * edit is stored only after Save. The device pages keep a working copy per device, which the
 * change handlers fill while the user moves between devices. The flag fUpdating stops most of
 * those handlers while code fills the controls; the few that ignore it take part in applying
 * values.
 */
#include "configutility/AudioPages.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <climits>

#include "configutility/PageHelpers.h"
#include "app/InstanceHelpers.h"
#include "audio/BassHelpers.h"
#include "audiolib/AudioLib.h"
#include "audiolib/AudioLibASIO.h"
#include "audiolib/BassUtils.h"
#include "devices/BassAudioModule.h"
#include "devices/BassDeviceModules.h"
#include "devices/DeviceSettings.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"

namespace tessaron {
namespace {

// Both parts are translated before they are joined with a backslash, so in an untranslated program
// the first page's path is "Audio Settings\General". The pages here share the first part.
std::string AudioPath(std::string_view iLast) { return Translate("Audio Settings") + "\\" + Translate(iLast); }

// The result is empty when the program is not on the search path. FormCreate hides the Config
// button then, and ShowControlPanel looks again at the time of the click.
std::string JackControlProgram() {
  // A JACK server is set up with JACK's own control program, not by a
  // driver's panel: the one Debian packages, when it is installed.
  return QStandardPaths::findExecutable(QStringLiteral("qjackctl")).toStdString();
}


// An up-down field that takes any whole number typed and limits it to its
// range (a plain spin box refuses to let a too large number be typed).
class TLimitingSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  // The base class calls a number above the range invalid, which would block the keystroke. Such
  // text is parsed again here without the range and accepted, and valueFromText brings it into
  // range afterwards. With a range of 0 to 32767, typing 99999 is accepted and ends as 32767.
  QValidator::State validate(QString& ioText, int& ioPos) const override {
    const QValidator::State state = QSpinBox::validate(ioText, ioPos);
    if (state != QValidator::Invalid) return state;
    bool ok = false;
    QString digits = ioText;
    // The suffix is part of the text the field hands over ("250 ms"), so it has to come off before
    // the rest can be read as a number.
    if (!suffix().isEmpty() && digits.endsWith(suffix())) digits.chop(suffix().size());
    digits.trimmed().toLongLong(&ok);
    // Text that is no number, or that exceeds even 64 bits, stays invalid and cannot be typed.
    return ok ? QValidator::Acceptable : QValidator::Invalid;
  }
  // Must accept the same texts as validate, so it strips the suffix in the same way. The number is
  // read as 64 bits and clamped before it is narrowed to int; the other order could wrap a large
  // entry to a wrong value inside the range. Text that does not parse, such as a special value
  // text, leaves the current value.
  int valueFromText(const QString& iText) const override {
    QString digits = iText;
    if (!suffix().isEmpty() && digits.endsWith(suffix())) digits.chop(suffix().size());
    bool ok = false;
    const long long value = digits.trimmed().toLongLong(&ok);
    return ok ? int(std::clamp<long long>(value, minimum(), maximum())) : this->value();
  }
};

// The suffix is translated and set off by a space; without one the field shows the bare number.
// The parent widget owns the box.
QSpinBox* NewAudioSpin(QWidget* iParent, int iMin, int iMax, int iStep, const char* iSuffix = nullptr) {
  auto* box = new TLimitingSpinBox(iParent);
  box->setRange(iMin, iMax);
  box->setSingleStep(iStep);
  if (iSuffix) box->setSuffix(QString(" ") + PageTr(iSuffix));
  return box;
}

// A whole number, or nothing (no range limit, as the sample-rate fields take it).
bool ParseWholeNumber(const QString& iText, int32_t& oValue) {
  const std::string text = iText.trimmed().toStdString();
  // Empty text is a failure and not zero, so a field being cleared does not count as an entry of
  // 0. On each failure oValue keeps what the caller put there.
  if (text.empty()) return false;
  const char* first = text.data();
  // from_chars does not take a leading plus sign, so it is skipped by hand.
  if (*first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  // The whole text must have been used: "44100" is read, "44100 Hz" stops at the space and fails.
  // A number too large for 32 bits is reported through the error code and fails too.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  oValue = value;
  return true;
}

// The row position is the only link between a caption and its option: row 0 stands for T(0), row 1
// for T(1), and so on. The captions must therefore come in the order of the enumeration, and a new
// option needs its caption at the matching place.
template <class T>
void FillOptionList(QListWidget* ioList, std::initializer_list<const char*> iCaptions) {
  ioList->clear();
  for (const char* caption : iCaptions) {
    auto* item = new QListWidgetItem(PageTr(caption), ioList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
  }
}

// Turns row positions back into options, so the list must have been filled by FillOptionList
// before. Changing a tick emits itemChanged; where a handler listens to the list, the caller sets
// fUpdating first.
template <class T>
void ShowOptionSet(QListWidget* ioList, TSet<T> iValue) {
  for (int i = 0; i < ioList->count(); ++i)
    ioList->item(i)->setCheckState(iValue.Contains(T(i)) ? Qt::Checked : Qt::Unchecked);
}

// The set is built anew from the ticks on screen and not changed by one option, so a caller needs
// no knowledge of which row was clicked. It is the reverse of ShowOptionSet.
template <class T>
TSet<T> TickedOptionSet(QListWidget* iList) {
  TSet<T> result;
  for (int i = 0; i < iList->count(); ++i)
    if (iList->item(i)->checkState() == Qt::Checked) result.Include(T(i));
  return result;
}

// One on/off key per option, also for the options that are off.
template <class T>
void WriteOptionSet(const TRef<IConfiguration>& iConfig, const std::string& iSection, TSet<T> iValue) {
  // Runs over the enumeration and not over a list on the page, so it needs no widgets and writes
  // the state of an option that has no row as well.
  for (size_t i = 0; i < TEnumTraits<T>::Count; ++i)
    iConfig->WriteOnOff("bass", iSection, OptionKey(T(i)), iValue.Contains(T(i)));
}

std::string VersionText(uint32_t iVersion) {
  return std::to_string((iVersion >> 24) & 0xFF) + "." + std::to_string((iVersion >> 16) & 0xFF) + "." +
         std::to_string((iVersion >> 8) & 0xFF) + "." + std::to_string(iVersion & 0xFF);
}

QGroupBox* NewGroup(const char* iCaption, QWidget* iParent) { return new QGroupBox(PageTr(iCaption), iParent); }

}  // namespace

// ---- General -----------------------------------------------------------------------

TBassAudioConfigPageForm::TBassAudioConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  // Widgets get a parent when they are made or when a layout or tab takes them, and Qt deletes
  // them with it, so the page does no cleanup. The fields stay at their defaults until FormCreate
  // loads them.
  auto* layout = new QVBoxLayout(pnlMain);
  pcMain = new QTabWidget(pnlMain);
  auto* settings = new QWidget(pcMain);
  auto* settingsLayout = new QVBoxLayout(settings);
  auto* performance = NewGroup("Performance", settings);
  auto* form = new QFormLayout(performance);
  udBassUpdatePeriod = NewAudioSpin(performance, 5, 100, 1);
  udNetworkBuffer = NewAudioSpin(performance, 0, 32767, 100);
  udPreBufferAmount = NewAudioSpin(performance, 0, 32767, 1);
  udNetworkConnectionTimeout = NewAudioSpin(performance, 0, 32767, 1);
  udNetworkReadTimeout = NewAudioSpin(performance, 0, 32767, 1);
  udAsyncFileBuffer = NewAudioSpin(performance, 0, 16384, 4);
  form->addRow(PageTr("Update period (ms):"), udBassUpdatePeriod);
  form->addRow(PageTr("Network buffer size (ms):"), udNetworkBuffer);
  form->addRow(PageTr("Network pre-buffer amount (%):"), udPreBufferAmount);
  form->addRow(PageTr("Network connection timeout (seconds):"), udNetworkConnectionTimeout);
  form->addRow(PageTr("Network read timeout (seconds):"), udNetworkReadTimeout);
  form->addRow(PageTr("Asynchronous file buffer (kB):"), udAsyncFileBuffer);
  settingsLayout->addWidget(performance);
  auto* options = NewGroup("Options", settings);
  auto* optionsLayout = new QVBoxLayout(options);
  clbOptions = new QListWidget(options);
  optionsLayout->addWidget(clbOptions);
  settingsLayout->addWidget(options);
  pcMain->addTab(settings, PageTr("Settings"));
  lbInfo = new QListWidget(pcMain);
  pcMain->addTab(lbInfo, PageTr("Info"));
  layout->addWidget(pcMain);
}

std::string TBassAudioConfigPageForm::GetPath() { return AudioPath("General"); }

// Shows the values the audio library is using now, which may differ from those in the
// configuration. Save and SavePermanently use fModule without a test, so this has to run before
// them.
void TBassAudioConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  fModule = FindModule<IBassAudioModule>(fInstance, true);
  udBassUpdatePeriod->setValue(int(alib::GetConfig(alib::CONFIG_UPDATEPERIOD)));
  udNetworkBuffer->setValue(int(alib::GetConfig(alib::CONFIG_NET_BUFFER)));
  udPreBufferAmount->setValue(int(alib::GetConfig(alib::CONFIG_NET_PREBUF)));
  // The library counts in milliseconds and the field in seconds: 5000 shows as 5. Save multiplies
  // by 1000 again.
  udNetworkConnectionTimeout->setValue(int(alib::GetConfig(alib::CONFIG_NET_TIMEOUT) / 1000));
  // The library's value can be close to the top of the unsigned range. It is limited while still
  // unsigned, since 4294967295 / 1000 is 4294967, far beyond the field's largest value of 32767.
  udNetworkReadTimeout->setValue(int(std::min<uint32_t>(alib::GetConfig(alib::CONFIG_NET_READTIMEOUT) / 1000, 32767)));
  // Bytes become kB by the shift, so 65536 shows as 64. The limit matches the field's upper end of
  // 16384.
  udAsyncFileBuffer->setValue(int(std::min<uint32_t>(alib::GetConfig(alib::CONFIG_ASYNCFILE_BUFFER) >> 10, 16384)));
  FillOptionList<TBassOption>(clbOptions,
                              {"Pitch and tempo adjustment using SoundTouch",
                               "Exact positions in files of variable bit rate (each file is read through when it opens)",
                               "Cache remote files (faster opening, needs RAM)", "Use asynchronous file reading"});
  // The rows have to exist before they can be ticked, so this follows FillOptionList.
  ShowOptionSet(clbOptions, fModule->GetOptions());

  lbInfo->clear();
  const std::pair<const char*, uint32_t> versions[] = {{"Audio library", alib::GetVersion()},
                                                       {"Mixer", alib::MixerGetVersion()},
                                                       {"Encoder", alib::EncodeGetVersion()},
                                                       {"Effects", alib::FXGetVersion()}};
  for (const auto& [name, version] : versions)
    lbInfo->addItem(QString::fromStdString(std::string(name) + " Version " + VersionText(version)));
  lbInfo->addItem(QString());
  TRef<IStrings> plugins = fModule->GetPlugins();
  if (plugins && plugins->GetCount() > 0) {
    lbInfo->addItem(PageTr("Plugins:"));
    lbInfo->addItem(QString());
    for (int32_t i = 0; i < plugins->GetCount(); ++i) {
      const alib::TPluginInfo* info = alib::PluginGetInfo(alib::Handle(plugins->GetData(i)));
      lbInfo->addItem(QString::fromStdString("* " + plugins->GetItem(i) + ", Version " +
                                             VersionText(info ? info->Version : 0)));
      // The tests for info and its format table are part of the loop condition, so a plugin
      // without either prints no format lines but still gets the blank line after it.
      for (uint32_t f = 0; info && info->Formats && f < info->FormatCount; ++f)
        lbInfo->addItem(QString::fromStdString("  - " + info->Formats[f].Name + " (" + info->Formats[f].Exts + ")"));
      lbInfo->addItem(QString());
    }
  }
}

// Undoes the conversions of FormCreate: seconds times 1000 and kB times 1024, so 5 becomes 5000
// and 64 becomes 65536. The values act on the running library and are not stored in the
// configuration here.
void TBassAudioConfigPageForm::Save() {
  alib::SetConfig(alib::CONFIG_UPDATEPERIOD, uint32_t(udBassUpdatePeriod->value()));
  alib::SetConfig(alib::CONFIG_NET_BUFFER, uint32_t(udNetworkBuffer->value()));
  alib::SetConfig(alib::CONFIG_NET_PREBUF, uint32_t(udPreBufferAmount->value()));
  alib::SetConfig(alib::CONFIG_NET_TIMEOUT, uint32_t(udNetworkConnectionTimeout->value()) * 1000);
  alib::SetConfig(alib::CONFIG_NET_READTIMEOUT, uint32_t(udNetworkReadTimeout->value()) * 1000);
  alib::SetConfig(alib::CONFIG_ASYNCFILE_BUFFER, uint32_t(udAsyncFileBuffer->value()) * 1024);
  fModule->SetOptions(TickedOptionSet<TBassOption>(clbOptions));
}

// Stores the library's own units, not those on the page: a timeout shown as 5 seconds is written
// as 5000 and a buffer of 64 kB as 65536. Values come from the library and the module, so edits
// that Save has not applied are left out.
void TBassAudioConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  const std::pair<const char*, uint32_t> keys[] = {{"UpdatePeriod", alib::CONFIG_UPDATEPERIOD},
                                                   {"NetworkBuffer", alib::CONFIG_NET_BUFFER},
                                                   {"NetworkPreBuffer", alib::CONFIG_NET_PREBUF},
                                                   {"NetworkConnectionTimeout", alib::CONFIG_NET_TIMEOUT},
                                                   {"NetworkReadTimeout", alib::CONFIG_NET_READTIMEOUT},
                                                   {"AsyncFileBuffer", alib::CONFIG_ASYNCFILE_BUFFER}};
  for (const auto& [key, option] : keys) {
    // A value beyond the integer range (the library's "wait for ever") is the largest one.
    const uint32_t value = alib::GetConfig(option);
    config->WriteInteger("bass", "General", key, int32_t(std::min<uint32_t>(value, INT32_MAX)));
  }
  // The options are taken from the module and not from the ticks on the page, for the same reason
  // as the numbers above.
  WriteOptionSet(config, "Options", fModule->GetOptions());
}

// ---- Sound cards -------------------------------------------------------------------

TBassNativeConfigPageForm::TBassNativeConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  pcMain = new QTabWidget(pnlMain);

  auto* playback = new QWidget(pcMain);
  auto* playbackLayout = new QVBoxLayout(playback);
  // The card's own output buffer is one setting for every sound card.
  auto* cardForm = new QFormLayout();
  udDeviceBuffer = NewAudioSpin(playback, 0, 1000, 10, "ms");
  // Qt shows this text in place of the number when the field is at its minimum, which is 0 here.
  udDeviceBuffer->setSpecialValueText(PageTr("The driver's lowest"));
  udDeviceBuffer->setToolTip(
      PageTr("The buffer of every sound card's output, taken when a card opens. A larger buffer keeps the card "
              "from running dry on a busy computer and costs no timing: starts are placed on the card's output "
              "frames. 0: the lowest the driver offers."));
  cardForm->addRow(PageTr("Sound card buffer (all cards):"), udDeviceBuffer);
  playbackLayout->addLayout(cardForm);
  auto* deviceRow = new QHBoxLayout();
  cbPlaybackDevice = new QComboBox(playback);
  btnPlaybackDeviceInfo = new QPushButton(PageTr("Info..."), playback);
  deviceRow->addWidget(cbPlaybackDevice, 1);
  deviceRow->addWidget(btnPlaybackDeviceInfo);
  playbackLayout->addLayout(deviceRow);
  auto* settings = NewGroup("Settings", playback);
  auto* form = new QFormLayout(settings);
  edPlaybackDeviceSampleRate = new QLineEdit(settings);
  // The field lets through more than a device takes (0 to 32767). CheckEntries does the strict
  // test at Save, with a message that names the device.
  udPlaybackDeviceBufferSize = NewAudioSpin(settings, 0, 32767, 100, "ms");
  udPlaybackDeviceMixerBufferSize = NewAudioSpin(settings, 0, 32767, 100, "ms");
  cbMode = new QComboBox(settings);
  form->addRow(PageTr("Sample rate:"), edPlaybackDeviceSampleRate);
  form->addRow(PageTr("Hardware buffer size:"), udPlaybackDeviceBufferSize);
  form->addRow(PageTr("Mixer buffer size:"), udPlaybackDeviceMixerBufferSize);
  form->addRow(PageTr("Mode:"), cbMode);
  playbackLayout->addWidget(settings);
  auto* options = NewGroup("Options", playback);
  auto* optionsLayout = new QVBoxLayout(options);
  clbPlaybackDeviceOptions = new QListWidget(options);
  optionsLayout->addWidget(clbPlaybackDeviceOptions);
  playbackLayout->addWidget(options);
  pcMain->addTab(playback, PageTr("Playback Devices"));

  auto* record = new QWidget(pcMain);
  auto* recordLayout = new QVBoxLayout(record);
  cbRecordDevice = new QComboBox(record);
  recordLayout->addWidget(cbRecordDevice);
  auto* recordSettings = NewGroup("Settings", record);
  auto* recordForm = new QFormLayout(recordSettings);
  edRecordDeviceSampleRate = new QLineEdit(recordSettings);
  recordForm->addRow(PageTr("Sample rate:"), edRecordDeviceSampleRate);
  recordLayout->addWidget(recordSettings);
  auto* recordOptions = NewGroup("Options", record);
  auto* recordOptionsLayout = new QVBoxLayout(recordOptions);
  clbRecordDeviceOptions = new QListWidget(recordOptions);
  recordOptionsLayout->addWidget(clbRecordDeviceOptions);
  recordLayout->addWidget(recordOptions);
  pcMain->addTab(record, PageTr("Record Devices"));
  layout->addWidget(pcMain);

  // The two device lists run their handlers even while fUpdating is set, so FormCreate triggers
  // them as it adds the first entry. The handlers only show values then, and they put the flag
  // back as they found it.
  QObject::connect(cbPlaybackDevice, &QComboBox::currentIndexChanged, this, [this](int) { PlaybackDeviceChanged(); });
  QObject::connect(cbRecordDevice, &QComboBox::currentIndexChanged, this, [this](int) { RecordDeviceChanged(); });
  QObject::connect(btnPlaybackDeviceInfo, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { ShowPlaybackDeviceInfo(); }); });
  // Edits go into the working copy of the selected entry at once.
  QObject::connect(edPlaybackDeviceSampleRate, &QLineEdit::textChanged, this, [this](const QString& iText) {
    // The edit goes to the device number behind the selected row and not to the row itself, as the
    // rows skip outputs that have no device object. 0 means that nothing is selected.
    const int32_t n = SelectedPlaybackDevice();
    int32_t value = 0;
    // What cannot be read is kept as unusable: Save says so instead of
    // saving the value shown before.
    if (!fUpdating && n > 0) fPlaybackDeviceSamplerate[size_t(n)] = ParseWholeNumber(iText, value) ? value : -1;
  });
  QObject::connect(udPlaybackDeviceBufferSize, &QSpinBox::valueChanged, this, [this](int iValue) {
    if (const int32_t n = SelectedPlaybackDevice(); !fUpdating && n > 0) fPlaybackDeviceBufferSize[size_t(n)] = iValue;
  });
  QObject::connect(udPlaybackDeviceMixerBufferSize, &QSpinBox::valueChanged, this, [this](int iValue) {
    if (const int32_t n = SelectedPlaybackDevice(); !fUpdating && n > 0)
      fPlaybackDeviceMixerBufferSize[size_t(n)] = iValue;
  });
  // A combo box reports -1 when it has no current entry, which is no mode. The row position is the
  // mode's place in the enumeration, so FormCreate has to add the captions in that order.
  QObject::connect(cbMode, &QComboBox::currentIndexChanged, this, [this](int iIndex) {
    if (const int32_t n = SelectedPlaybackDevice(); !fUpdating && n > 0 && iIndex >= 0)
      fPlaybackDeviceMode[size_t(n)] = TBassNativePlaybackDeviceMode(iIndex);
  });
  // Showing another device changes the ticks one by one, and each change lands here. Without the
  // test of fUpdating the first one would store a mixture of the old and the new device's ticks as
  // the new device's options.
  QObject::connect(clbPlaybackDeviceOptions, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (const int32_t n = SelectedPlaybackDevice(); !fUpdating && n > 0)
      fPlaybackDeviceOptions[size_t(n)] = TickedOptionSet<TBassNativePlaybackDeviceOption>(clbPlaybackDeviceOptions);
  });
  QObject::connect(edRecordDeviceSampleRate, &QLineEdit::textChanged, this, [this](const QString& iText) {
    // A record entry is found in two steps: the row gives the device number through
    // fRecordDeviceNumber, and that number is the index into fRecordDeviceInfo. As with the
    // playback rate, text that cannot be read is kept as -1 for CheckEntries to refuse.
    const int index = cbRecordDevice->currentIndex();
    int32_t value = 0;
    if (!fUpdating && index >= 0)
      fRecordDeviceInfo[size_t(fRecordDeviceNumber[size_t(index)])].SampleRate =
          ParseWholeNumber(iText, value) ? value : -1;
  });
  QObject::connect(clbRecordDeviceOptions, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    const int index = cbRecordDevice->currentIndex();
    if (!fUpdating && index >= 0)
      fRecordDeviceInfo[size_t(fRecordDeviceNumber[size_t(index)])].Options =
          TickedOptionSet<TBassNativeRecordDeviceOption>(clbRecordDeviceOptions);
  });
}

std::string TBassNativeConfigPageForm::GetPath() { return AudioPath("Sound Cards"); }

// Loads a working copy of every listed device at once, so switching between devices later needs no
// access to them and loses no edits. fUpdating stays set until the lists are complete.
void TBassNativeConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  fModule = FindModule<IBassAudioModule>(fInstance, true);
  fUpdating = true;
  // Limited to the field's upper end while still unsigned, before the conversion to int.
  udDeviceBuffer->setValue(int(std::min<uint32_t>(alib::GetConfig(alib::CONFIG_DEV_BUFFER), 1000)));
  for (const char* caption : {"Straight to the sound card", "Mixed by the program, one mixer per output",
                              "Mixed by the program, one mixer for all outputs"})
    cbMode->addItem(PageTr(caption));
  FillOptionList<TBassNativePlaybackDeviceOption>(
      clbPlaybackDeviceOptions,
      {"Force multichannel output (requires restart)", "Ignore speaker assignment (requires restart)",
       "Never let the sound card mix", "Process audio as floating-point samples (more headroom)",
       "Keep device open"});
  FillOptionList<TBassNativeRecordDeviceOption>(clbRecordDeviceOptions,
                                                {"Process audio as floating-point samples (more headroom)"});
  const int32_t count = fModule->GetPlaybackDeviceCount();
  // Playback devices are numbered from 1, so the arrays get one entry more than there are devices
  // and entry 0 goes unused: three devices need four entries. A negative count is treated as none.
  const size_t numbers = size_t(std::max(count, 0)) + 1;
  fPlaybackDeviceMode.assign(numbers, bndmHardwareMixing);
  fPlaybackDeviceOptions.assign(numbers, {});
  fPlaybackDeviceSamplerate.assign(numbers, 0);
  fPlaybackDeviceBufferSize.assign(numbers, 0);
  fPlaybackDeviceMixerBufferSize.assign(numbers, 0);
  // An ignored or failed output has no device object: it is not listed,
  // and the list keeps which number each entry stands for.
  for (int32_t n = 1; n <= count; ++n) {
    TRef<TBassNativePhysicalPlaybackDevice> device = fModule->GetPlaybackDevice(n);
    if (!device) continue;
    // The number has to be stored before the name is added. The first name added becomes the
    // current entry at once and runs PlaybackDeviceChanged, which looks the number up.
    fPlaybackDeviceNumber.push_back(n);
    cbPlaybackDevice->addItem(QString::fromStdString(device->GetDeviceName()));
    fPlaybackDeviceMode[size_t(n)] = device->GetMode();
    fPlaybackDeviceOptions[size_t(n)] = device->GetOptions();
    fPlaybackDeviceSamplerate[size_t(n)] = device->GetSampleRate();
    fPlaybackDeviceBufferSize[size_t(n)] = device->GetBufferSize();
    fPlaybackDeviceMixerBufferSize[size_t(n)] = device->GetMixerBufferSize();
  }
  const int32_t records = fModule->GetRecordDeviceCount();
  // Record devices are numbered from 0, so here the count is the size. An entry whose device is
  // missing keeps its defaults and is reached by no row.
  fRecordDeviceInfo.assign(size_t(std::max(records, 0)), {});
  for (int32_t j = 0; j < records; ++j) {
    TRef<TBassNativeRecordDevice> device = fModule->GetRecordDevice(j);
    if (!device) continue;
    // Goes before addItem, because the first name added runs RecordDeviceChanged, which reads
    // fRecordDeviceNumber at row 0 without testing its size.
    fRecordDeviceNumber.push_back(j);
    cbRecordDevice->addItem(QString::fromStdString(device->GetDeviceName()));
    fRecordDeviceInfo[size_t(j)] = {device->GetSampleRate(), device->GetOptions()};
  }
  cbPlaybackDevice->setCurrentIndex(cbPlaybackDevice->count() > 0 ? 0 : -1);
  cbRecordDevice->setCurrentIndex(cbRecordDevice->count() > 0 ? 0 : -1);
  fUpdating = false;
  // Both handlers are called directly. The first entry became current while its values were not
  // yet copied, so the controls show the defaults, and setting the index to 0 again emits no
  // signal.
  PlaybackDeviceChanged();
  RecordDeviceChanged();
}

// Translates the selected row into a device number. If output 2 of three has no device object, the
// stored numbers are 1 and 3, and row 1 stands for device 3. As the numbers start at 1, 0 is free
// to mean that nothing is selected.
int32_t TBassNativeConfigPageForm::SelectedPlaybackDevice() const {
  const int index = cbPlaybackDevice->currentIndex();
  return index < 0 || size_t(index) >= fPlaybackDeviceNumber.size() ? 0 : fPlaybackDeviceNumber[size_t(index)];
}

// Shows the working copy of the selected device, or disables the controls when there is none. It
// reads nothing from the device itself, so edits not yet saved reappear when the user comes back
// to it.
void TBassNativeConfigPageForm::PlaybackDeviceChanged() {
  const int32_t n = SelectedPlaybackDevice();
  for (QWidget* control : std::initializer_list<QWidget*>{btnPlaybackDeviceInfo, edPlaybackDeviceSampleRate,
                                                          udPlaybackDeviceBufferSize, udPlaybackDeviceMixerBufferSize,
                                                          cbMode, clbPlaybackDeviceOptions})
    control->setEnabled(n > 0);
  if (n <= 0) return;
  // The former state is kept and restored, not simply cleared: during FormCreate the flag is
  // already set, and clearing it here would let the handlers write while the lists are still being
  // filled.
  const bool updating = fUpdating;
  fUpdating = true;
  edPlaybackDeviceSampleRate->setText(QString::number(fPlaybackDeviceSamplerate[size_t(n)]));
  udPlaybackDeviceBufferSize->setValue(fPlaybackDeviceBufferSize[size_t(n)]);
  udPlaybackDeviceMixerBufferSize->setValue(fPlaybackDeviceMixerBufferSize[size_t(n)]);
  cbMode->setCurrentIndex(int(fPlaybackDeviceMode[size_t(n)]));
  ShowOptionSet(clbPlaybackDeviceOptions, fPlaybackDeviceOptions[size_t(n)]);
  fUpdating = updating;
}

// The counterpart of PlaybackDeviceChanged for record devices. Their rate and options stand
// together in one entry instead of in separate arrays.
void TBassNativeConfigPageForm::RecordDeviceChanged() {
  const int index = cbRecordDevice->currentIndex();
  edRecordDeviceSampleRate->setEnabled(index >= 0);
  clbRecordDeviceOptions->setEnabled(index >= 0);
  if (index < 0) return;
  const TRecordDeviceInfo& info = fRecordDeviceInfo[size_t(fRecordDeviceNumber[size_t(index)])];
  const bool updating = fUpdating;
  fUpdating = true;
  edRecordDeviceSampleRate->setText(QString::number(info.SampleRate));
  ShowOptionSet(clbRecordDeviceOptions, info.Options);
  fUpdating = updating;
}

void TBassNativeConfigPageForm::CheckEntries() {
  // The devices would put an entry they cannot use right silently (a rate
  // out of range becomes 44,100 Hz, 2 ms become 10): what is saved must be
  // what the page shows, so such an entry is refused with a word on why.
  auto refuse = [](const std::string& iText, const std::string& iDevice) {
    // The exception leaves CheckEntries at the first entry that fails, so the user hears of one
    // entry at a time.
    throw EMessage(FormatMessageText(iText, {iDevice}));
  };
  // Usable: what the device keeps as it is (-1 stands for text that is no number).
  auto usableRate = [](int32_t iValue) { return iValue > 0 && WorkingSampleRate(iValue, 0) == iValue; };
  // An entry passes if the helper hands it back unchanged: should 2 come back as 10, the
  // comparison fails and the entry is refused. The test for more than 0 comes first and keeps out
  // 0 and -1 whatever the helper makes of them.
  auto usableBuffer = [](int32_t iValue) { return iValue > 0 && WorkingBufferMs(iValue, 0) == iValue; };
  // Goes through all listed devices and not just the one on screen, as the user may have left a
  // bad entry behind on another. The row gives the name for the message, the number gives the
  // entry.
  for (size_t index = 0; index < fPlaybackDeviceNumber.size(); ++index) {
    const size_t n = size_t(fPlaybackDeviceNumber[index]);
    const std::string name = cbPlaybackDevice->itemText(int(index)).toStdString();
    if (!usableRate(fPlaybackDeviceSamplerate[n]))
      refuse(Translate("The sample rate entered for %s cannot be used: enter a whole number from 8000 to 384000 (Hz)."),
             name);
    if (!usableBuffer(fPlaybackDeviceBufferSize[n]))
      refuse(Translate("The hardware buffer size entered for %s cannot be used: enter 10 to 5000 (ms)."), name);
    if (!usableBuffer(fPlaybackDeviceMixerBufferSize[n]))
      refuse(Translate("The mixer buffer size entered for %s cannot be used: enter 10 to 5000 (ms)."), name);
  }
  for (size_t index = 0; index < fRecordDeviceNumber.size(); ++index) {
    const int32_t rate = fRecordDeviceInfo[size_t(fRecordDeviceNumber[index])].SampleRate;
    if (!usableRate(rate))
      refuse(Translate("The sample rate entered for %s cannot be used: enter a whole number from 8000 to 384000 (Hz)."),
             cbRecordDevice->itemText(int(index)).toStdString());
  }
}

void TBassNativeConfigPageForm::Save() {
  // Has to stay first: it throws on a bad entry, and at this point nothing has been changed.
  // Further down, some devices would already have their new values when the message appears.
  CheckEntries();
  // Cards take it when they open next.
  alib::SetConfig(alib::CONFIG_DEV_BUFFER, uint32_t(udDeviceBuffer->value()));
  for (int32_t n : fPlaybackDeviceNumber) {
    TRef<TBassNativePhysicalPlaybackDevice> device = fModule->GetPlaybackDevice(n);
    // The devices are fetched again by number, and one that the module no longer returns is passed
    // over.
    if (!device) continue;
    device->SetMode(fPlaybackDeviceMode[size_t(n)]);
    device->SetSampleRate(fPlaybackDeviceSamplerate[size_t(n)]);
    device->SetBufferSize(fPlaybackDeviceBufferSize[size_t(n)]);
    device->SetMixerBufferSize(fPlaybackDeviceMixerBufferSize[size_t(n)]);
    device->SetOptions(fPlaybackDeviceOptions[size_t(n)]);
  }
  for (int32_t j : fRecordDeviceNumber) {
    TRef<TBassNativeRecordDevice> device = fModule->GetRecordDevice(j);
    if (!device) continue;
    device->SetSampleRate(fRecordDeviceInfo[size_t(j)].SampleRate);
    device->SetOptions(fRecordDeviceInfo[size_t(j)].Options);
  }
}

void TBassNativeConfigPageForm::SavePermanently() {
  // Every value is read back from the device objects: the file gets what
  // Save applied.
  TRef<IConfiguration> config = fInstance->GetConfig();
  // Where the audio module reads it at start.
  config->WriteInteger("bass", "General", "DeviceBuffer", int32_t(alib::GetConfig(alib::CONFIG_DEV_BUFFER)));
  for (int32_t n : fPlaybackDeviceNumber) {
    TRef<TBassNativePhysicalPlaybackDevice> device = fModule->GetPlaybackDevice(n);
    if (!device) continue;
    // The section carries the module's device number and not the row on the page, so a device left
    // out of the list does not shift the sections of those after it.
    const std::string section = "Device " + std::to_string(n);
    config->WriteString("bass", section, "Mode", OptionKey(device->GetMode()));
    config->WriteInteger("bass", section, "Samplerate", device->GetSampleRate());
    config->WriteInteger("bass", section, "BufferSize", device->GetBufferSize());
    config->WriteInteger("bass", section, "MixerBufferSize", device->GetMixerBufferSize());
    WriteOptionSet(config, section, device->GetOptions());
  }
  for (int32_t j : fRecordDeviceNumber) {
    TRef<TBassNativeRecordDevice> device = fModule->GetRecordDevice(j);
    if (!device) continue;
    const std::string section = "Record Device " + std::to_string(j);
    config->WriteInteger("bass", section, "Samplerate", device->GetSampleRate());
    // The page has no field for the channel count; the device's own value is written along with
    // the rest.
    config->WriteInteger("bass", section, "Channels", device->GetChannels());
    WriteOptionSet(config, section, device->GetOptions());
  }
}

// Asks the library about the selected output and shows the answer as text. The working copy plays
// no part, so edits not yet saved have no influence on it.
void TBassNativeConfigPageForm::ShowPlaybackDeviceInfo() {
  const int32_t n = SelectedPlaybackDevice();
  if (n <= 0) return;
  TRef<TBassNativePhysicalPlaybackDevice> device = fModule->GetPlaybackDevice(n);
  if (!device) return;
  alib::TInfo info;
  {
    // An idle device is initialised just for the query, with the latency measured.
    TRef<IInterface> locker = device->CreateLocker(0x100);
    // The library answers for whichever device is current, so this one is made current before the
    // query. The reference to the locker ends with the block, before the message dialog opens.
    device->MakeCurrent();
    BassCheck("BASS_GetInfo", alib::GetInfo(&info));
  }
  const std::string yes = Translate("yes");
  const std::string no = Translate("no");
  const std::string text =
      FormatArgs(Translate("Emulated: %s"), {(info.Flags & alib::DSCAPS_EMULDRIVER) ? yes : no}) + "\n" +
      FormatArgs(Translate("Supported driver version: %d"), {std::to_string(info.DSVer)}) + "\n" +
      FormatArgs(Translate("Speakers: %d"), {std::to_string(info.Speakers)}) + "\n" +
      FormatArgs(Translate("Minimum sample rate: %d"), {std::to_string(info.MinRate)}) + "\n" +
      FormatArgs(Translate("Maximum sample rate: %d"), {std::to_string(info.MaxRate)}) + "\n" +
      FormatArgs(Translate("Continuous sample rate: %s"), {(info.Flags & alib::DSCAPS_CONTINUOUSRATE) ? yes : no}) +
      "\n" + FormatArgs(Translate("Minimum recommended buffer size: %d ms"), {std::to_string(info.MinBuf)}) + "\n" +
      FormatArgs(Translate("Latency: %d ms"), {std::to_string(info.Latency)});
  MessageDlgEx(text, mtInformation, "", {Translate("OK")}, 0, 0);
}

// ---- JACK servers ------------------------------------------------------------------

TBassASIOConfigPageForm::TBassASIOConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* tabs = new QTabWidget(pnlMain);
  auto* page = new QWidget(tabs);
  auto* pageLayout = new QVBoxLayout(page);
  auto* deviceRow = new QHBoxLayout();
  cbDevice = new QComboBox(page);
  btnInfo = new QPushButton(PageTr("Info..."), page);
  btnConfig = new QPushButton(PageTr("Config..."), page);
  deviceRow->addWidget(cbDevice, 1);
  deviceRow->addWidget(btnInfo);
  deviceRow->addWidget(btnConfig);
  pageLayout->addLayout(deviceRow);
  auto* settings = NewGroup("Settings", page);
  auto* form = new QFormLayout(settings);
  edSampleRate = new QLineEdit(settings);
  udBufferSize = NewAudioSpin(settings, 0, 32767, 32);
  auto* bufferRow = new QHBoxLayout();
  bufferRow->addWidget(udBufferSize);
  bufferRow->addWidget(new QLabel(PageTr("samples (0=default)"), settings));
  form->addRow(PageTr("Sample rate:"), edSampleRate);
  form->addRow(PageTr("Buffer size:"), bufferRow);
  pageLayout->addWidget(settings);
  auto* options = NewGroup("Options", page);
  auto* optionsLayout = new QVBoxLayout(options);
  clbOptions = new QListWidget(options);
  optionsLayout->addWidget(clbOptions);
  pageLayout->addWidget(options);
  tabs->addTab(page, PageTr("Device Options"));
  layout->addWidget(tabs);
  lblVersion = new QLabel(pnlMain);
  layout->addWidget(lblVersion);

  // The test is needed here: DeviceChanged reads the working copies, and FormCreate adds a
  // device's name before its values. Without it the first name added would make DeviceChanged read
  // empty arrays.
  QObject::connect(cbDevice, &QComboBox::currentIndexChanged, this, [this](int) {
    if (!fUpdating) DeviceChanged();
  });
  QObject::connect(btnInfo, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ShowInfo(); }); });
  QObject::connect(btnConfig, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ShowControlPanel(); }); });
  QObject::connect(clbOptions, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    const int index = cbDevice->currentIndex();
    if (fUpdating || index < 0) return;
    // The ticks are stored for the selected device first, as Save takes its values from the
    // working copies and not from the controls. Unlike on the sound card page, a changed option is
    // applied at once.
    fDeviceOptions[size_t(index)] = TickedOptionSet<TBassASIODeviceOption>(clbOptions);
    RunGUICommand([this] { Save(); });
  });
  QObject::connect(edSampleRate, &QLineEdit::textChanged, this, [this](const QString& iText) {
    const int index = cbDevice->currentIndex();
    int32_t value = 0;
    // There is no test of fUpdating, because DeviceChanged relies on this handler to apply the
    // page. Text that is no whole number changes nothing, so the last rate that could be read
    // stays in force.
    if (index < 0 || !ParseWholeNumber(iText, value)) return;
    fDeviceSamplerate[size_t(index)] = value;
    RunGUICommand([this] { Save(); });
  });
  QObject::connect(udBufferSize, &QSpinBox::valueChanged, this, [this](int iValue) {
    const int index = cbDevice->currentIndex();
    // A changed buffer size is only noted here. It reaches the device with the next Save, whether
    // that comes from the page or from a change of the rate, an option or the selected device.
    if (!fUpdating && index >= 0) fDeviceBufferSize[size_t(index)] = iValue;
  });
}

std::string TBassASIOConfigPageForm::GetPath() { return AudioPath("JACK"); }

void TBassASIOConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  lblVersion->setText(QString::fromStdString("JACK driver version " + VersionText(alib::ASIOGetVersion())));
  // Only where there is something to open.
  btnConfig->setVisible(!JackControlProgram().empty());
  btnConfig->setToolTip(PageTr("Opens the JACK control program"));
  FillOptionList<TBassASIODeviceOption>(clbOptions, {"Ignore this device", "Process audio as floating-point samples (more headroom)",
                                                     "Use a separate thread for processing."});
  fModule = FindModule<IBassASIOModule>(fInstance, true);
  fUpdating = true;
  for (int32_t i = 0; i < fModule->GetDeviceCount(); ++i) {
    TRef<TBassASIOPhysicalDevice> device = fModule->GetDevice(i);
    // A missing device still gets a row, with an empty name and default values. Rows, working
    // copies and device numbers therefore run in step, and no table of numbers is needed as on the
    // sound card page.
    cbDevice->addItem(QString::fromStdString(device ? device->GetDeviceName() : std::string()));
    fDeviceSamplerate.push_back(device ? device->GetSampleRate() : 0);
    fDeviceBufferSize.push_back(device ? device->GetBufferSize() : 0);
    fDeviceOptions.push_back(device ? device->GetOptions() : TBassASIODeviceOptions());
  }
  cbDevice->setCurrentIndex(cbDevice->count() > 0 ? 0 : -1);
  fUpdating = false;
  // Called directly, since the handler was held back while the list was filled. This also runs
  // Save, which hands the devices the values just read from them.
  DeviceChanged();
}

// Null in two cases: no row is selected, or the module has no object for that row. The callers
// must test for it.
TRef<TBassASIOPhysicalDevice> TBassASIOConfigPageForm::SelectedDevice() const {
  const int index = cbDevice->currentIndex();
  return index < 0 ? TRef<TBassASIOPhysicalDevice>() : fModule->GetDevice(index);
}

// Shows the selected device and then applies the page. Buffer size and options are set with
// fUpdating on, so that their handlers neither write back nor save half way through.
void TBassASIOConfigPageForm::DeviceChanged() {
  const int index = cbDevice->currentIndex();
  for (QWidget* control :
       std::initializer_list<QWidget*>{btnInfo, btnConfig, edSampleRate, udBufferSize, clbOptions})
    control->setEnabled(index >= 0);
  if (index < 0) return;
  fUpdating = true;
  udBufferSize->setValue(fDeviceBufferSize[size_t(index)]);
  ShowOptionSet(clbOptions, fDeviceOptions[size_t(index)]);
  fUpdating = false;
  // Showing the rate runs its handler, which applies the page.
  const QString rate = QString::number(fDeviceSamplerate[size_t(index)]);
  // A line edit reports a change only when its text really differs. If two servers both run at
  // 48000, switching between them would leave the rate handler silent, so Save is called here
  // instead.
  if (edSampleRate->text() == rate)
    RunGUICommand([this] { Save(); });
  else
    edSampleRate->setText(rate);
}

// Hands over the working copies of all the devices, not just the selected one. It runs from the
// change handlers as well as from outside, so it can be called many times while the page is open.
void TBassASIOConfigPageForm::Save() {
  // The module is not known until FormCreate has found it, and there is nothing to apply before
  // that.
  if (!fModule) return;
  // Limited by both counts: the module's may have changed since FormCreate made the copies, and a
  // device without a copy must not be read from the arrays.
  for (int32_t i = 0; i < fModule->GetDeviceCount() && size_t(i) < fDeviceSamplerate.size(); ++i) {
    TRef<TBassASIOPhysicalDevice> device = fModule->GetDevice(i);
    if (!device) continue;
    device->SetSampleRate(fDeviceSamplerate[size_t(i)]);
    device->SetBufferSize(fDeviceBufferSize[size_t(i)]);
    device->SetOptions(fDeviceOptions[size_t(i)]);
  }
}

void TBassASIOConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (int32_t i = 0; i < fModule->GetDeviceCount(); ++i) {
    TRef<TBassASIOPhysicalDevice> device = fModule->GetDevice(i);
    if (!device) continue;
    // The device numbers start at 0 here, so the first section is "ASIO Device 0".
    const std::string section = "ASIO Device " + std::to_string(i);
    config->WriteInteger("bass", section, "Samplerate", device->GetSampleRate());
    config->WriteInteger("bass", section, "BufferSize", device->GetBufferSize());
    WriteOptionSet(config, section, device->GetOptions());
  }
}

void TBassASIOConfigPageForm::ShowInfo() {
  TRef<TBassASIOPhysicalDevice> device = SelectedDevice();
  if (!device) return;
  alib::TASIOInfo info;
  device->Acquire();
  // The library's query goes to the device selected last, so selecting comes first, and the query
  // is skipped if that fails.
  const bool ok = alib::ASIOSetDevice(uint32_t(device->GetDeviceIndex())) && alib::ASIOGetInfo(&info);
  // Release comes before the result is tested, so Acquire is matched on the failing path too. On
  // failure no dialog is shown.
  device->Release();
  if (!ok) return;
  const std::string text =
      FormatArgs(Translate("Device name: %s"), {info.Name}) + "\n" +
      FormatArgs(Translate("Version: %d"), {std::to_string(info.Version)}) + "\n" +
      FormatArgs(Translate("Outputs: %d"), {std::to_string(info.Outputs)}) + "\n" +
      FormatArgs(Translate("Minimum buffer length: %d samples"), {std::to_string(info.BufMin)}) + "\n" +
      FormatArgs(Translate("Maximum buffer length: %d samples"), {std::to_string(info.BufMax)}) + "\n" +
      FormatArgs(Translate("Default buffer length: %d samples"), {std::to_string(info.BufPref)});
  MessageDlgEx(text, mtInformation, "", {Translate("OK")}, 0, 0);
}

void TBassASIOConfigPageForm::ShowControlPanel() {
  const std::string program = JackControlProgram();
  if (program.empty()) return;
  // The program is started on its own, so it goes on running after this one closes. A false result
  // means that it could not be started, and the message names its path.
  if (!QProcess::startDetached(QString::fromStdString(program), {}))
    MessageDlgEx(FormatArgs(Translate("Error opening control panel: %s"), {program}), mtError, "", {Translate("OK")},
                 0, 0);
}

// ---- ALSA PCMs ---------------------------------------------------------------------

TBassWAPIConfigPageForm::TBassWAPIConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  // The tab bar has no pages of its own: one set of controls below it serves both categories, and
  // CategoryChanged refills them.
  tcCategory = new QTabBar(pnlMain);
  tcCategory->addTab(PageTr("Playback Devices"));
  tcCategory->addTab(PageTr("Record Devices"));
  layout->addWidget(tcCategory);
  cbDevice = new QComboBox(pnlMain);
  layout->addWidget(cbDevice);
  auto* settings = NewGroup("Settings", pnlMain);
  auto* form = new QFormLayout(settings);
  auto* modeRow = new QHBoxLayout();
  rbShared = new QRadioButton(PageTr("shared"), settings);
  rbExclusive = new QRadioButton(PageTr("exclusive"), settings);
  modeRow->addWidget(rbShared);
  modeRow->addWidget(rbExclusive);
  form->addRow(PageTr("Mode:"), modeRow);
  edSampleRate = new QLineEdit(settings);
  form->addRow(PageTr("Sample rate:"), edSampleRate);
  udChannels = NewAudioSpin(settings, 0, 64, 2);
  form->addRow(PageTr("Channel count:"), udChannels);
  udBufferSize = NewAudioSpin(settings, 0, 32767, 100, "ms");
  form->addRow(PageTr("Buffer size:"), udBufferSize);
  udUpdatePeriod = NewAudioSpin(settings, 0, 32767, 100, "ms (0 = default)");
  form->addRow(PageTr("Update period:"), udUpdatePeriod);
  layout->addWidget(settings);
  auto* options = NewGroup("Options", pnlMain);
  auto* optionsLayout = new QVBoxLayout(options);
  clbOptions = new QListWidget(options);
  optionsLayout->addWidget(clbOptions);
  layout->addWidget(options);

  // Connected after the tabs were added. Adding the first tab already emits this signal, and
  // CategoryChanged would then use controls that did not exist yet.
  QObject::connect(tcCategory, &QTabBar::currentChanged, this, [this](int) { CategoryChanged(); });
  QObject::connect(cbDevice, &QComboBox::currentIndexChanged, this, [this](int) {
    if (!fUpdating) DeviceChanged();
  });
  // The signal for a click is used because it does not come when code checks a button.
  // DeviceChanged can so set the mode's button and call ModeChanged itself, once, after the other
  // controls are filled.
  QObject::connect(rbShared, &QRadioButton::clicked, this, [this] { ModeChanged(); });
  QObject::connect(rbExclusive, &QRadioButton::clicked, this, [this] { ModeChanged(); });
  QObject::connect(clbOptions, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (TWASAPIDeviceSettings* entry = Current(); entry && !fUpdating)
      entry->Options = TickedOptionSet<TWASAPIOption>(clbOptions);
  });
  QObject::connect(edSampleRate, &QLineEdit::textChanged, this, [this](const QString& iText) {
    int32_t value = 0;
    // Rate and channel count have no test of fUpdating: what ModeChanged shows is meant to reach
    // the entry. Text that cannot be read leaves the entry's last rate.
    if (TWASAPIDeviceSettings* entry = Current(); entry && ParseWholeNumber(iText, value)) entry->SampleRate = value;
  });
  QObject::connect(udChannels, &QSpinBox::valueChanged, this, [this](int iValue) {
    if (TWASAPIDeviceSettings* entry = Current()) entry->Channels = iValue;
  });
  QObject::connect(udBufferSize, &QSpinBox::valueChanged, this, [this](int iValue) {
    if (TWASAPIDeviceSettings* entry = Current(); entry && !fUpdating) entry->BufferSize = iValue;
  });
  QObject::connect(udUpdatePeriod, &QSpinBox::valueChanged, this, [this](int iValue) {
    if (TWASAPIDeviceSettings* entry = Current(); entry && !fUpdating) entry->UpdatePeriod = iValue;
  });
}

std::string TBassWAPIConfigPageForm::GetPath() { return AudioPath("ALSA"); }

void TBassWAPIConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  fModule = FindModule<IBassWASAPIModule>(fInstance, true);
  FillOptionList<TWASAPIOption>(clbOptions, {"Use event-driven buffering"});
  auto copy = [](const TRef<TBaseBassWASAPIPhysicalDevice>& iDevice) {
    // The members are filled by position, so the order here must match their declaration. The
    // entry also keeps the device itself, which spares Save and SavePermanently any lookup by
    // number.
    return TWASAPIDeviceSettings{iDevice->GetMode(),       iDevice->GetSampleRate(),   iDevice->GetChannels(),
                                 iDevice->GetBufferSize(), iDevice->GetUpdatePeriod(), iDevice->GetOptions(),
                                 iDevice};
  };
  const TWASAPIDevices& devices = fModule->GetDevices();
  // Missing devices get no entry. The list box is filled from these entries, so a row is also the
  // index of its entry.
  for (const auto& device : devices.Playback)
    if (device) fSettings[dcPlayback].push_back(copy(TRef<TBaseBassWASAPIPhysicalDevice>(device.get())));
  for (const auto& device : devices.Record)
    if (device) fSettings[dcRecord].push_back(copy(TRef<TBaseBassWASAPIPhysicalDevice>(device.get())));
  CategoryChanged();
}

// Returns a pointer into the working copy, so writing through it is the edit. It is null without a
// selected device, which each handler has to test. Adding entries can move the array, so the
// pointer should be fetched anew and not kept.
TWASAPIDeviceSettings* TBassWAPIConfigPageForm::Current() {
  TWASAPIDeviceSettingsArray& list = fSettings[fCurrentDeviceCategory];
  return fCurrentIndex >= 0 && size_t(fCurrentIndex) < list.size() ? &list[size_t(fCurrentIndex)] : nullptr;
}

void TBassWAPIConfigPageForm::CategoryChanged() {
  fCurrentDeviceCategory = tcCategory->currentIndex() == 1 ? dcRecord : dcPlayback;
  fUpdating = true;
  // With no current index, Current gives null while the list is emptied and refilled, so nothing
  // can be written into an entry of the category just chosen.
  fCurrentIndex = -1;
  cbDevice->clear();
  for (const TWASAPIDeviceSettings& entry : fSettings[fCurrentDeviceCategory])
    cbDevice->addItem(QString::fromStdString(entry.Device->GetDeviceName()));
  cbDevice->setCurrentIndex(cbDevice->count() > 0 ? 0 : -1);
  fUpdating = false;
  // Called directly, as the list's handler was held back by fUpdating. An empty category comes
  // through here too and gets its controls disabled.
  DeviceChanged();
}

// The first step is to take over the new index, because Current and through it the edit handlers
// depend on it. Rate and channel count are left to ModeChanged, as what they show depends on the
// mode.
void TBassWAPIConfigPageForm::DeviceChanged() {
  fCurrentIndex = cbDevice->currentIndex();
  TWASAPIDeviceSettings* entry = Current();
  for (QWidget* control : std::initializer_list<QWidget*>{rbShared, rbExclusive, edSampleRate, udChannels, udBufferSize,
                                                          udUpdatePeriod, clbOptions})
    control->setEnabled(entry != nullptr);
  if (entry) {
    // Without the flag, showing the first option would make the handler store ticks still left
    // from the device shown before.
    fUpdating = true;
    (entry->Mode == wmExclusive ? rbExclusive : rbShared)->setChecked(true);
    udBufferSize->setValue(entry->BufferSize);
    udUpdatePeriod->setValue(entry->UpdatePeriod);
    ShowOptionSet(clbOptions, entry->Options);
    fUpdating = false;
  }
  // Runs without an entry too. It follows the general enabling above, as it narrows it: rate and
  // channel count can be edited in exclusive mode only.
  ModeChanged();
}

// Takes the mode from the radio buttons into the entry and then settles rate and channel count. In
// shared mode both come from the device's shared format and replace what the entry held.
void TBassWAPIConfigPageForm::ModeChanged() {
  TWASAPIDeviceSettings* entry = Current();
  const bool exclusive = entry && rbExclusive->isChecked();
  edSampleRate->setEnabled(exclusive);
  udChannels->setEnabled(exclusive);
  if (!entry) return;
  // Showing a value runs its handler: in shared mode the entry takes the
  // shared format, which an exclusive choice then starts from.
  int32_t rate = entry->SampleRate;
  int32_t channels = entry->Channels;
  if (exclusive) {
    entry->Mode = wmExclusive;
  } else {
    entry->Mode = wmShared;
    rate = entry->Device->GetSharedSampleRate();
    channels = entry->Device->GetSharedChannels();
  }
  edSampleRate->setText(QString::number(rate));
  udChannels->setValue(channels);
  // Written once more, since an unchanged text runs no handler. If the field already shows 48000
  // from one device and the next entry holds 96000 in shared mode with a shared rate of 48000,
  // only this line brings the entry to 48000.
  entry->SampleRate = rate;
  // Read back from the field, so the entry holds the count as limited to the field's range of 0 to
  // 64.
  entry->Channels = udChannels->value();
}

// Applies both categories, whichever tab is showing. Entries that were not touched hand back what
// FormCreate read, except that a device shown in shared mode has taken on the shared format.
void TBassWAPIConfigPageForm::Save() {
  for (const TWASAPIDeviceSettingsArray& list : fSettings)
    for (const TWASAPIDeviceSettings& entry : list) {
      entry.Device->SetMode(entry.Mode);
      entry.Device->SetSampleRate(entry.SampleRate);
      entry.Device->SetChannels(entry.Channels);
      entry.Device->SetBufferSize(entry.BufferSize);
      entry.Device->SetUpdatePeriod(entry.UpdatePeriod);
      entry.Device->SetOptions(entry.Options);
    }
}

void TBassWAPIConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  for (const TWASAPIDeviceSettingsArray& list : fSettings)
    for (const TWASAPIDeviceSettings& entry : list) {
      const TRef<TBaseBassWASAPIPhysicalDevice>& device = entry.Device;
      const std::string section = device->GetConfigSectionName();
      // The mode is asked of the device and not of the entry, like the other values written here,
      // so the file describes what was applied.
      if (device->GetMode() == wmExclusive) {
        config->WriteString("bass", section, "Mode", "Exclusive");
        config->WriteInteger("bass", section, "SampleRate", device->GetSampleRate());
        config->WriteInteger("bass", section, "Channels", device->GetChannels());
      } else {
        config->WriteString("bass", section, "Mode", "Shared");
        // A shared device follows the shared format, so its rate and channel count are removed.
        // Otherwise values from an earlier exclusive setting would stay in the section.
        config->DeleteKey("bass", section, "SampleRate");
        config->DeleteKey("bass", section, "Channels");
      }
      config->WriteInteger("bass", section, "BufferSize", device->GetBufferSize());
      config->WriteInteger("bass", section, "UpdatePeriod", device->GetUpdatePeriod());
      WriteOptionSet(config, section, device->GetOptions());
    }
}

}  // namespace tessaron
