// The mix editor window ("Mix Editor"): consecutive items of a playlist on
// the multi-item waveform editor, thirteen cue buttons, transport, zoom,
// undo and redo, OK and Cancel.  The editor changes the host's playlist
// directly; a copy taken at hand-over lets Cancel put everything back, and a
// snapshot after every finished edit gives undo and redo.  Audition plays
// the whole playlist as one multi-item source on the device of the node
// "MixEditor".  GUI thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/ButtonSkin.h"
#include "editors/WaveformDisplay.h"
#include "interfaces/Playlist.h"

class QTimer;
class QGridLayout;

namespace tessaron {

class TGUIMessageQueue;
class TMultiWaveformEditor;
class ISourceControl;
class IMultiAudioSource;

// A cue button that can be dragged onto the editor to set its type there.
class TALGraphicCueButton : public TALGraphicButton, public ICueMarkerDragSource {
 public:
  TALGraphicCueButton(QWidget* iParent, TCuePositionType iType) : TALGraphicButton(iParent), fType(iType) {}
  TCuePositionType Type() const noexcept { return fType; }
  bool GetSelectedPositionType(TCuePositionType& oType) const override {
    oType = fType;
    return true;
  }
  // Whether pressing and moving starts a drag (an unset position).
  bool AutoDrag = false;

 protected:
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseMoveEvent(QMouseEvent* iEvent) override;

 private:
  TCuePositionType fType;
  QPoint fPressAt;
};

class TMixEditorForm : public QDialog {
 public:
  TMixEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TMixEditorForm() override;

  const TRef<IPlaylist>& GetPlaylist() const noexcept { return fPlaylist; }
  void SetPlaylist(const TRef<IPlaylist>& iPlaylist);
  TMultiWaveformEditor* WaveformEditor() const noexcept { return fWaveformEditor; }
  bool GetSetCustomizedFlag() const noexcept { return fSetCustomizedFlag; }
  void SetSetCustomizedFlag(bool iValue) { fSetCustomizedFlag = iValue; }
  // Plays from iPosition seconds of the audition's time line (from the first
  // item's cue-in).
  void PlayFrom(double iPosition);
  void ZoomToFirstMixPoint();

  // The buttons' operations (the toolbar and the text commands call them).
  void Play();
  void Pause();
  void JumpPrevious();
  void JumpNext();
  void Undo();
  void Redo();
  void Ok();
  void Cancel();
  // One of the "MIXEDITOR ..." commands; false for another text.
  bool ExecuteCommand(const std::string& iCommand);

  // For tests and hosts that look on.
  int UndoCount() const noexcept { return int(fUndoList.size()); }
  int RedoCount() const noexcept { return int(fRedoList.size()); }
  const TRef<ISourceControl>& SourceControl() const noexcept { return fSourceControl; }
  TALGraphicButton* Button(const std::string& iName) const;
  TALGraphicCueButton* CueButton(TCuePositionType iType) const { return fCueButton[size_t(iType)]; }
  // Asked before Cancel puts everything back (a Yes/No question by default).
  std::function<bool(const std::string& iQuestion)> OnConfirm;

 protected:
  void showEvent(QShowEvent* iEvent) override;
  void hideEvent(QHideEvent* iEvent) override;

 private:
  TRef<ISourceControl> GetSourceControl();
  void DropSourceControl();
  void ReloadSource();
  void RecordEdit(int32_t iIndex);
  void Restore(const TRef<IPlaylist>& iSnapshot);
  TRef<IPlaylist> Copy() const;
  void UpdateButtons();
  void RefreshCueButtons();
  void PaintCueButton(TALGraphicCueButton* iButton);
  void CueButtonClicked(TCuePositionType iType);
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  void UpdateElapsed();

  TRef<IInstanceData> fInstance;
  TRef<IPlaylist> fPlaylist;
  TRef<IPlaylist> fOriginalPlaylist;
  TRef<IPlaylist> fLastState;
  std::vector<TRef<IPlaylist>> fUndoList;
  std::vector<TRef<IPlaylist>> fRedoList;
  TMultiWaveformEditor* fWaveformEditor = nullptr;
  TRef<ISourceControl> fSourceControl;
  TRef<IMultiAudioSource> fSource;
  TALButtonSkin fButtonSkin;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  TRef<IObservable> fObservedRemotes;
  double fJumpBefore = 3.0;
  std::array<TALGraphicCueButton*, CUE_POSITION_COUNT> fCueButton{};
  std::array<TALButtonSkin, CUE_POSITION_COUNT> fCueButtonSkin;
  struct TGlyphs;
  std::unique_ptr<TGlyphs> fGlyphs;
  std::vector<std::pair<std::string, TALGraphicButton*>> fButtons;
  TALGraphicButton* fElapsed = nullptr;
  QTimer* fTimer = nullptr;
  bool fSetCustomizedFlag = false;
  bool fFirstShow = true;
};

}  // namespace tessaron
