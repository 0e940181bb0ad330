// The audio configuration pages: the audio library's general settings and
// the module options, the sound cards, the JACK servers and the ALSA PCMs.
//
// Every page edits working copies read from the running objects when it is
// made: Save hands them to the library, the module and the device objects
// (most device settings take effect at the next opening or start), and
// SavePermanently writes what the running objects then hold to category
// "bass".  The JACK page is the exception its users know: choosing a
// server, ticking an option or typing a sample rate applies at once.
#pragma once

#include <string>
#include <vector>

#include "devices/BassAudioModule.h"
#include "devices/BassDeviceModules.h"
#include "gui/ConfigForms.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabBar;
class QTabWidget;

namespace tessaron {

class TBassAudioConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassAudioConfigPageForm, .ID = "TBassAudioConfigPageForm",
                            .Description = "Audio Settings");
  TBassAudioConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // "Audio Settings\General".
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  QTabWidget* pcMain = nullptr;
  QSpinBox* udBassUpdatePeriod = nullptr;
  QSpinBox* udNetworkBuffer = nullptr;
  QSpinBox* udPreBufferAmount = nullptr;
  QSpinBox* udNetworkConnectionTimeout = nullptr;
  QSpinBox* udNetworkReadTimeout = nullptr;
  QSpinBox* udAsyncFileBuffer = nullptr;
  QListWidget* clbOptions = nullptr;
  QListWidget* lbInfo = nullptr;

 protected:
  void FormCreate() override;

 private:
  TRef<IBassAudioModule> fModule;
};

class TBassNativeConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassNativeConfigPageForm, .ID = "TBassNativeConfigPageForm",
                            .Description = "Sound Cards");
  TBassNativeConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // "Audio Settings\DirectSound".
  static std::string GetPath();
  // Applies the entries; an entry the device cannot use as shown (a sample
  // rate outside 8000..384000 Hz or not a number, a buffer outside
  // 10..5000 ms) raises EMessage naming it, and nothing is applied.
  void Save() override;
  void SavePermanently() override;
  // The device information box of the selected output.
  void ShowPlaybackDeviceInfo();
  // The library device number of each entry of the playback list.
  const std::vector<int32_t>& PlaybackDeviceNumbers() const noexcept { return fPlaybackDeviceNumber; }

  QTabWidget* pcMain = nullptr;
  // The output buffer of every sound card (ms; 0: the driver's lowest),
  // key "DeviceBuffer" of section "General".
  QSpinBox* udDeviceBuffer = nullptr;
  QComboBox* cbPlaybackDevice = nullptr;
  QPushButton* btnPlaybackDeviceInfo = nullptr;
  QLineEdit* edPlaybackDeviceSampleRate = nullptr;
  QSpinBox* udPlaybackDeviceBufferSize = nullptr;
  QSpinBox* udPlaybackDeviceMixerBufferSize = nullptr;
  QComboBox* cbMode = nullptr;
  QListWidget* clbPlaybackDeviceOptions = nullptr;
  QComboBox* cbRecordDevice = nullptr;
  QLineEdit* edRecordDeviceSampleRate = nullptr;
  QListWidget* clbRecordDeviceOptions = nullptr;

 protected:
  void FormCreate() override;

 private:
  void CheckEntries();
  struct TRecordDeviceInfo {
    int32_t SampleRate = 0;
    TBassNativeRecordDeviceOptions Options;
  };
  void PlaybackDeviceChanged();
  void RecordDeviceChanged();
  int32_t SelectedPlaybackDevice() const;

  TRef<IBassAudioModule> fModule;
  // Indexed by device number (0 unused); devices without an object (ignored,
  // failed) have no entry in the list.
  std::vector<TBassNativePlaybackDeviceMode> fPlaybackDeviceMode;
  std::vector<TBassNativePlaybackDeviceOptions> fPlaybackDeviceOptions;
  std::vector<int32_t> fPlaybackDeviceSamplerate;
  std::vector<int32_t> fPlaybackDeviceBufferSize;
  std::vector<int32_t> fPlaybackDeviceMixerBufferSize;
  std::vector<TRecordDeviceInfo> fRecordDeviceInfo;
  std::vector<int32_t> fPlaybackDeviceNumber;  // list entry -> device number
  std::vector<int32_t> fRecordDeviceNumber;    // list entry -> record device
  bool fUpdating = false;
};

class TBassASIOConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassASIOConfigPageForm, .ID = "TBassASIOConfigPageForm", .Description = "JACK");
  TBassASIOConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // "Audio Settings\ASIO".
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;
  void ShowInfo();
  // Starts JACK's control program ("Config...", shown only where one is installed).
  void ShowControlPanel();

  QComboBox* cbDevice = nullptr;
  QPushButton* btnInfo = nullptr;
  QPushButton* btnConfig = nullptr;
  QLineEdit* edSampleRate = nullptr;
  QSpinBox* udBufferSize = nullptr;
  QListWidget* clbOptions = nullptr;
  QLabel* lblVersion = nullptr;

 protected:
  void FormCreate() override;

 private:
  void DeviceChanged();
  TRef<TBassASIOPhysicalDevice> SelectedDevice() const;

  TRef<IBassASIOModule> fModule;
  std::vector<TBassASIODeviceOptions> fDeviceOptions;
  std::vector<int32_t> fDeviceSamplerate;
  std::vector<int32_t> fDeviceBufferSize;
  bool fUpdating = false;
};

TESSARON_ENUM(TDeviceCategory, "dc", dcPlayback, dcRecord);

struct TWASAPIDeviceSettings {
  TWASAPIMode Mode = wmShared;
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  int32_t BufferSize = 0;
  int32_t UpdatePeriod = 0;
  TWASAPIOptions Options;
  TRef<TBaseBassWASAPIPhysicalDevice> Device;
};
using TWASAPIDeviceSettingsArray = std::vector<TWASAPIDeviceSettings>;

class TBassWAPIConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassWAPIConfigPageForm, .ID = "TBassWAPIConfigPageForm", .Description = "ALSA");
  TBassWAPIConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // "Audio Settings\WASAPI".
  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;
  const TWASAPIDeviceSettingsArray& Settings(TDeviceCategory iCategory) const { return fSettings[iCategory]; }

  QTabBar* tcCategory = nullptr;
  QComboBox* cbDevice = nullptr;
  QRadioButton* rbShared = nullptr;
  QRadioButton* rbExclusive = nullptr;
  QLineEdit* edSampleRate = nullptr;
  QSpinBox* udChannels = nullptr;
  QSpinBox* udBufferSize = nullptr;
  QSpinBox* udUpdatePeriod = nullptr;
  QListWidget* clbOptions = nullptr;

 protected:
  void FormCreate() override;

 private:
  void CategoryChanged();
  void DeviceChanged();
  void ModeChanged();
  TWASAPIDeviceSettings* Current();

  TRef<IBassWASAPIModule> fModule;
  TWASAPIDeviceSettingsArray fSettings[2];
  TDeviceCategory fCurrentDeviceCategory = dcPlayback;
  int32_t fCurrentIndex = -1;
  bool fUpdating = false;
};

}  // namespace tessaron
