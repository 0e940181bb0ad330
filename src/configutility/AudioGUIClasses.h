// The audio module's windows: its configuration and control-panel pages,
// the effect, encoder and auto cue dialogs.  The audio module starts after
// the core GUI module and registers them in its own class groups; this adds
// them there, once per process.
#pragma once

namespace tessaron {

void AddAudioGUIClassRegistrations();

}  // namespace tessaron
