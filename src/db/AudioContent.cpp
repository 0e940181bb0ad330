/*
 * Probes a local file's content and raises an error when no audio is found.
 */
#include "db/AudioContent.h"

#include "audiolib/ContentProbe.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

std::string NoAudioMessage(const std::string& iFilename) {
  return FormatMessageText(Translate("No audio could be read from %s."), {iFilename});
}

void RequireAudioContent(const std::string& iFilename) {
  // An empty name or one containing "://" is no local file, so it is not probed.
  if (iFilename.empty() || iFilename.find("://") != std::string::npos) return;
  if (alib::ProbeFileContent(iFilename) == alib::TFileContent::NoAudio) throw EMessage(NoAudioMessage(iFilename));
}

}  // namespace tessaron
