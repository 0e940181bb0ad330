#include "model/URLActions.h"

#include "app/TextFormat.h"

namespace tessaron {

void TBaseURLAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) { RaiseNoPlaybackControl(iPlaylist); }

std::string TBaseStreamAction::GetCaption() {
  BeginRead();
  std::string shown = fItemTitle.empty() ? fURL : fItemTitle;
  EndRead();
  return FormatMessageText("%s (%s)", {GetObjectClassDescription(), shown});
}

}  // namespace tessaron
