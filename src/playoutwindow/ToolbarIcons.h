// The images of the playout window's toolbar, painted as simple line
// drawings at the size asked for (16 or 22 pixels), so they stay sharp in
// both sets and need no picture files.
#pragma once

#include <QIcon>

namespace tessaron {

// In the order of the toolbar's image set.
enum class TToolbarImage {
  New,
  Open,
  Save,
  Delete,
  Insert,
  Edit,
  Events,
  Cartwall,
  Actions,
  About,
  Database,
  MixEditor,
  VoiceTracking,
  Browser
};
inline constexpr int ToolbarImageCount = 14;

// iSize: the edge in pixels.
QIcon ToolbarIcon(TToolbarImage iImage, int iSize);

}  // namespace tessaron
