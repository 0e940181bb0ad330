// The voice-track recorder: a modal window that plays the end of item A,
// records the microphone into memory while A runs out, lets the operator
// start item B under the voice and ride both volumes, and keeps every
// recording as a numbered take.  Saving a take hands back new versions of A
// and B (cue points and envelopes of the recording) and a voice item whose
// audio is still in memory; writing it into a file is SaveVoiceTrack's job.
//
// Threads: the record device appends captured blocks on its capture thread;
// the blocks go into the take's memory and, as per-column maxima, into the
// microphone display (TVTMicPeaks), whose columns are guarded by a lock of
// their own.  Everything else runs in the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/BaseInstanceForm.h"
#include "gui/ProgressBar.h"
#include "editors/VoiceTrack.h"
#include "interfaces/FileData.h"
#include "interfaces/Playout.h"

class QImage;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;
class QWidget;

namespace tessaron {

class TPeakmeter;
class TWaveformDisplay;
class IEnvelope;

// The scrolling input display: one peak per pixel column over the last ten
// seconds of input.  AddBlock runs on the recording thread, the rest in
// the GUI thread.
class TVTMicPeaks {
 public:
  // Sizes the display to iWidth columns (none for a width of 0 or less) and
  // empties it.
  void Reset(int32_t iWidth, int32_t iSampleRate, int32_t iChannels, TSampleFormat iFormat);
  // Turns a block of samples into new columns: the largest magnitude of
  // every column's samples.
  void AddBlock(const void* iBuffer, uint32_t iBytes);
  // The held columns, oldest first.
  std::vector<float> Columns();
  int32_t Width();
  // Draws the columns into iImage (background, then one line per column);
  // an empty image is left alone.
  void Paint(QImage& iImage, uint32_t iBackground, uint32_t iForeground);

 private:
  std::mutex fLock;  // guards every field
  std::vector<float> fColumns;
  int32_t fCount = 0;
  int32_t fWidth = 0;
  int64_t fSamplesPerColumn = 0;
  TSampleFormat fFormat = sfFloat;
  // The column being gathered.  AddBlock works on copies outside the lock
  // and stores them back only when no Reset came in between (a panel may
  // be resized while a recording runs).
  float fPeak = 0;
  int64_t fSampleCount = 0;
  uint64_t fGeneration = 0;
};

TESSARON_ENUM(TVTSlot, "slot", slotA, slotB);

class TVTRecorderForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TVTRecorderForm, .ID = "VTRecorder", .Description = "Voice Track Recorder");
  TVTRecorderForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TVTRecorderForm() override;

  // A recorder for iItemA and iItemB (either may be nil; only cueable items
  // get a player).
  static TVTRecorderForm* Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                 const TRef<IPlaylistItem>& iItemA, const TRef<IPlaylistItem>& iItemB);

  // After "SAVE": the chosen take's items, the voice item titled from the
  // title edit.
  const TVTResult& GetResult() const noexcept { return fResult; }

  // A text command of the recorder ("VT RECORD START", ...); false when it
  // is none.
  bool ExecuteCommand(const std::string& iCommand);
  void SetPlayerVolume(TVTSlot iSlot, const std::string& iSource, float iDecibel);

  void StartPlayerA();
  void FadeOutPlayerA();
  void StopPlayerA();
  void StartPlayerB();
  void FadeOutPlayerB();
  void StopPlayerB();
  void RecordStart();
  void RecordStop();
  void RecordCancel();
  void Save();
  void CancelForm();
  // Opens the focused take's items in the mix editor (modal); its changes
  // stay in the take.
  void EditTake();

  // A block of recorded samples: into the microphone display.
  void HandleStreamData(const void* iBuffer, uint32_t iBytes);

  // For tests and hosts.
  int32_t TakeCount() const noexcept { return int32_t(fTakes.size()); }
  bool IsRecording() const noexcept { return fIsRecording; }
  bool RecordDeviceAcquired() const noexcept { return fRecordDeviceAcquired; }
  TRef<ISourceControl> PlayerControl(TVTSlot iSlot) const { return fSlots[iSlot].SourceControl; }
  TVTMicPeaks& MicPeaks() noexcept { return *fMicPeaks; }
  QWidget* MicPanel() const noexcept { return pbWaveformMic; }
  QPushButton* RecordStartButton() const noexcept { return btnRecordStart; }
  QPushButton* RecordStopButton() const noexcept { return btnRecordStop; }
  QPushButton* SaveButton() const noexcept { return btnSave; }
  QPushButton* EditButton() const noexcept { return btnEdit; }
  QLineEdit* TitleEdit() const noexcept { return edTitle; }
  QWidget* ProgressBar(TVTSlot iSlot) const { return fSlots[iSlot].ProgressBar; }
  // The display timer's work (time panels, status, repaint).
  void UpdateDisplay();
  // The envelope timer's work: one point per playing player.
  void EnvelopeTick();

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // Escape and the window frame ask as CANCEL does.
  void reject() override;

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  void showEvent(QShowEvent* iEvent) override;

 private:
  struct TSlotData {
    TRef<IPlaylistItem> ClonedItem;
    TRef<IPlaylistItem> OriginalItem;
    TRef<ISourceControl> SourceControl;
    TRef<IAudioSource> Source;
    float Volume = 0;
    TRef<IEnvelope> VolumeEnvelope;
    TWaveformDisplay* Waveform = nullptr;
    TPeakmeter* Peakmeter = nullptr;
    QSlider* VolumeTrackBar = nullptr;
    QLabel* TimePanel = nullptr;
    QWidget* ProgressBar = nullptr;
    QLabel* Title = nullptr;
  };
  struct TTake {
    int32_t TakeNo = 0;
    TRef<IPlaylistItem> ItemA;
    TRef<IPlaylistItem> ItemB;
    TRef<IFilePlaylistItem> ItemMic;
  };

  void OpenPlayer(TVTSlot iSlot, const char* iNode);
  void StartRecording();
  void StopRecording();
  void MakeTake();
  void UpdateControls();
  void ResetMicDisplay();
  void FaderChanged(TVTSlot iSlot);
  bool IsPlaying(TVTSlot iSlot);

  TRef<IVTModule> fModule;
  TRef<IPlaylistItem> fInitialA;
  TRef<IPlaylistItem> fInitialB;
  std::array<TSlotData, 2> fSlots;
  double fPreroll = 10;
  double fItemAStartPos = 0;
  TRef<IRecordDevice> fRecordDevice;
  bool fRecordDeviceAcquired = false;
  TRef<IPlaybackDevice> fMonitorDevice;
  TRef<IAudioSource> fMonitorSource;
  TRef<IWritableFileData> fSampleData;
  std::shared_ptr<TVTMicPeaks> fMicPeaks = std::make_shared<TVTMicPeaks>();
  TRef<IRemoteController> fRemoteController;
  bool fIsRecording = false;
  bool fIsRecordingWithPlayback = false;
  int64_t fRecordStartTime = 0;
  double fRecordStartPos = -1;
  int64_t fFadeOutTime = -1;
  int64_t fStopTime = -1;
  int64_t fPlayerBStartTime = 0;
  bool fNoFeedback = false;
  bool fFirstShow = true;
  TProgressBarOptions fProgressBarOptions;
  TProgressBarColors fProgressBarColors = DefaultProgressBarColors();
  int32_t fTakeCounter = 0;
  std::vector<TTake> fTakes;
  TVTResult fResult;

  QWidget* pbWaveformMic = nullptr;
  TPeakmeter* fPeakmeterMic = nullptr;
  QLabel* lblMicTime = nullptr;
  QPushButton* btnPlayerAStart = nullptr;
  QPushButton* btnPlayerAStop = nullptr;
  QPushButton* btnPlayerAFadeOut = nullptr;
  QPushButton* btnPlayerBStart = nullptr;
  QPushButton* btnPlayerBStop = nullptr;
  QPushButton* btnPlayerBFadeOut = nullptr;
  QPushButton* btnRecordStart = nullptr;
  QPushButton* btnRecordStop = nullptr;
  QPushButton* btnRecordCancel = nullptr;
  QTreeWidget* vstTakes = nullptr;
  QLineEdit* edTitle = nullptr;
  QPushButton* btnEdit = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QLabel* fStatus = nullptr;
  QTimer* timTimer = nullptr;
  QTimer* timEnvelope = nullptr;
};

}  // namespace tessaron
