// A player deck's XML layout: a skin's file that places the deck's own
// controls in containers of its own instead of the built-in arrangement.
// The whole file is read before any control moves, so a file that cannot be
// read, parsed or that holds a negative margin leaves the deck as it was.
#include <QLabel>
#include <QSlider>
#include <algorithm>
#include <filesystem>

#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/ButtonSkin.h"
#include "gui/LayoutPanel.h"
#include "playoutwindow/PlayerDeck.h"
#include "interfaces/Logger.h"

namespace tessaron {

std::string TBasePlayerForm::ResolveXMLLayoutFile(const std::string& iName) const {
  const std::filesystem::path name(iName);
  if (name.is_absolute() || !fInstance) return iName;
  // Against the folder itself: the program's working directory stays as it is.
  return (std::filesystem::path(fInstance->GetRootFolder()) / "config" / name).lexically_normal().string();
}

void TBasePlayerForm::LoadXMLLayout(const std::string& iFilename) {
  TDeckLayout layout;
  try {
    layout = ReadDeckLayoutFile(iFilename);
  } catch (const std::exception& e) {
    if (fInstance)
      if (TRef<ILogger> logger = fInstance->GetLogger())
        logger->SystemLog(lcWarning, FormatMessageText(Translate("Error loading XML layout for %s: %s"),
                                                       {fConfigSection, e.what()}));
    return;
  }
  TNamedControls names{{"Title", lblTitle},        {"Artist", lblArtist},          {"Name", lblName},
                       {"State", lblState},        {"Time", lblTime},              {"Status", pbStatus},
                       {"ProgressBar", pbProgressBar}, {"Peakmeter", pnlPeakmeter}, {"VolumeSlider", tbVolume}};
  if (fWaveformDisplay) names["Waveform"] = pnlWaveform;
  for (int b = 0; b < 11; ++b)
    if (TALGraphicButton* button = fButtons[size_t(b)])
      names[TEnum<TPlayerButton>::ToKey(TPlayerButton(b)) + "Button"] = button;
  // Every nameable control starts detached and hidden: what the layout does
  // not place stays out of sight.
  for (const auto& [name, control] : names) {
    SetControlAlign(control, TLayoutAlign::None);
    SetControlMargins(control, {});
    control->setParent(pnlMain);
    control->hide();
  }
  pnlInner->hide();
  pnlButtons->hide();
  fLayoutContainers.clear();
  BuildLayoutPanels(pnlMain, names, layout.Elements, &fLayoutContainers);
  for (QWidget* container : fLayoutContainers) {
    // The deck's colour shows through, and a press on a container is a
    // press on the deck; drops go on to the deck's main panel.
    container->setAutoFillBackground(false);
    container->installEventFilter(this);
  }
  fXMLPlaced.clear();
  for (const auto& [name, control] : names)
    if (!control->isHidden()) fXMLPlaced.push_back(control);
  fXMLLayoutHeight = layout.Height.value_or(height());
  fHasXMLLayout = true;
  DoLayout();
}

void TBasePlayerForm::ShowDeckPart(QWidget* iPart, bool iShow) {
  if (fHasXMLLayout && std::find(fXMLPlaced.begin(), fXMLPlaced.end(), iPart) == fXMLPlaced.end()) iShow = false;
  iPart->setVisible(iShow);
}

void TBasePlayerForm::FitAutoSizeLabels() {
  if (!fHasXMLLayout) return;
  for (QLabel* label : {lblTitle, lblArtist, lblName, lblState, lblTime})
    // An aligned label takes the size its alignment gives it.
    if (IsAutoSizeLabel(label) && GetControlAlign(label) == TLayoutAlign::None && label->size() != label->sizeHint())
      label->adjustSize();
}

}  // namespace tessaron
