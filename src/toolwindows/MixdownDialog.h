// The mixdown of a playlist to one audio file, as the automation would play
// it: the module that the playlist windows ask, and its dialog.
//
// TMixdownModule ("Mixdown"): MixdownPlaylistInteractive keeps the cueable
// items (asking first whether to go on without the others) and opens the
// dialog.  The procedures scripts call register with the script engine.
//
// TBassMixdownForm: the output format and file, the regions to include and
// an optional cue sheet; Start renders on a thread of its own while a timer
// shows the progress and the item being mixed; Stop cancels, and a
// cancelled or failed mixdown leaves no file under the chosen name.  The
// settings live in category "preferences" section "Mixdown".
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/BaseModule.h"
#include "gui/BaseInstanceForm.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/Modules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tessaron {

class IBassFileEncoderSettings;
class IMultiPlaylist;
class IPlaylist;
class TMixdownJob;

class TBassMixdownForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassMixdownForm, .ID = "TBassMixdownForm", .Description = "Mixdown");
  TBassMixdownForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBassMixdownForm() override;

  // The dialog for the items of iPlaylist (all cueable), modal until closed.
  static void Execute(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist);
  // Made, not shown: the caller owns it.
  static TBassMixdownForm* Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                  const TRef<IPlaylist>& iPlaylist);

  void Start();
  void Stop();
  // Refused while a mixdown runs.
  void reject() override;
  bool IsRunning() const noexcept { return fJob != nullptr; }
  // "Change...": the encoder settings' dialog.
  void ChangeFormat();
  // "Select...": the save dialog for the output file.
  void SelectFile();
  double GetDuration() const noexcept { return fDuration; }
  const TRef<IBassFileEncoderSettings>& GetEncoderSettings() const noexcept { return fEncoderSettings; }

  QLabel* lblFormat = nullptr;
  QLineEdit* edFilename = nullptr;
  QPushButton* btnChange = nullptr;
  QPushButton* btnSelect = nullptr;
  QListWidget* clbRegions = nullptr;
  QCheckBox* cbCueSheet = nullptr;
  QListWidget* clbCueSheetItemTypes = nullptr;
  QLabel* lblTitle = nullptr;
  QLabel* lblPosition = nullptr;
  QProgressBar* pbProgress = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnClose = nullptr;
  QTimer* tmrProgress = nullptr;

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  void closeEvent(QCloseEvent* iEvent) override;

 private:
  void TimerTick();
  void Finish(bool iShowResult);
  void ShowSummary();

  TRef<IBassFileEncoderSettings> fEncoderSettings;
  TByteSet fIncludedRegions;
  TPlaylistItemTypes fCueSheetItemTypes;
  TRef<IMultiPlaylist> fPlaylist;
  double fDuration = 0;
  // The running mixdown and its pull thread.
  std::unique_ptr<TMixdownJob> fJob;
  std::thread fPullThread;
  std::atomic<bool> fPullDone{false};
  std::string fPullError;  // written by the thread before fPullDone
  bool fPullCanceled = false;
  bool fSettingsWritten = false;
  bool fFilling = false;  // the lists are being filled: no click handling
};

class TMixdownModule : public TBaseModule, public virtual IMixdownModule {
 public:
  using TBaseModule::TBaseModule;
  // "Mixdown".
  std::string GetDescription() override;
  // Registers the mixdown engine scripts create (IMixdownEngine).
  void Initialize() override;
  void MixdownPlaylistInteractive(const TRef<IPlaylist>& iPlaylist) override;
};

}  // namespace tessaron
