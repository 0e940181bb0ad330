// The audio windows' tests: the audio modules on a real instance (no sound
// card: the no-audio device; the ALSA test card PCM), real files made at run
// time, and keyboard helpers for the controls.
#pragma once

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QListWidget>
#include <QtTest/QTest>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GUITestSupport.h"
#include "audio/SourceTestSupport.h"
#include "devices/AudioModuleSupport.h"
#include "configutility/AudioGUIClasses.h"

namespace tessaron::test {


// Replaces the text of a spin box or an edit the way a user does: select
// all, type; a spin box takes the typed number at once.
inline void TypeText(QWidget* iControl, const std::string& iText) {
  iControl->setFocus();
  QTest::keyClick(iControl, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(iControl, QString::fromStdString(iText));
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(iControl)) spin->interpretText();
}

// Toggles the tick of a check list's line with the keyboard.
inline void ToggleCheckLine(QListWidget* iList, int iRow) {
  iList->setFocus();
  iList->setCurrentRow(iRow);
  QTest::keyClick(iList->viewport(), Qt::Key_Space);
}

// Chooses line iIndex of a drop-down list with the keyboard.
inline void ChooseComboLine(QComboBox* iBox, int iIndex) {
  iBox->setFocus();
  while (iBox->currentIndex() < iIndex) QTest::keyClick(iBox, Qt::Key_Down);
  while (iBox->currentIndex() > iIndex) QTest::keyClick(iBox, Qt::Key_Up);
}

// The audio modules without JACK: the no-audio devices and the ALSA test card.
class TAudioGUIEnvironment {
 public:
  TAudioGUIEnvironment() {
    AddAudioGUIClassRegistrations();
    fEnvironment = std::make_unique<TAudioModuleEnvironment>("", kTestCardAsoundrc);
  }
  ~TAudioGUIEnvironment() {
    fAudio.Stop();
    fEnvironment.reset();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fAudio.Instance().get()); }

  TLibraryOptionsScope fOptions;
  std::unique_ptr<TAudioModuleEnvironment> fEnvironment;
  TAudioModuleInstance fAudio;
  TTempDir fFiles;
};

// The largest level of a level source's channels now (0 without one).
inline float PeakOf(const TRef<ILevelInfo>& iLevels) {
  if (!iLevels) return 0;
  std::vector<float> levels;
  if (!iLevels->GetLevels(levels)) return 0;
  float peak = 0;
  for (int32_t c = 0; c < iLevels->GetLevelChannelCount() && c < int32_t(levels.size()); ++c)
    peak = std::max(peak, levels[size_t(c)]);
  return peak;
}

}  // namespace tessaron::test
