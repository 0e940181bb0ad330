/*
 * Builds a playlist item from a stored URL and title and inserts it into the chosen playback
 * control. The shared execution step leaves the kind of item and the starting of playback to
 * virtual methods.
 */
#include "model/URLActions.h"

#include "framework/TextFormat.h"
#include "framework/UpdateScope.h"
#include "interfaces/ItemKinds.h"
#include "model/FilePlaylistItem.h"
#include "model/StreamPlaylistItem.h"

namespace tessaron {

void TBaseURLAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  TRef<IPlaybackControl> target = GetPlaybackControl(iPlaylist);
  InsertIntoPlaybackControl(target, CreateURLItem(iTimeOffset), StartsPlayback());
}

TRef<IPlaylistItem> TBaseStreamAction::CreateStreamItem(int32_t iTimeOffset) {
  // The fields are copied together under the read lock, which ends before any object is created or
  // variable expanded.
  TReadScope read(*this);
  double duration = fDuration;
  std::string url = fURL, title = fItemTitle;
  read.End();
  TRef<IStreamPlaylistItem> item;
  // Zero selects the class without an end; any other value is set as the item's duration.
  if (duration != 0) {
    item = TRef<IStreamPlaylistItem>(CreateObject<TStreamPlaylistItem>(fInstance));
    item->SetDuration(duration);
  } else {
    item = TRef<IStreamPlaylistItem>(CreateObject<TInfiniteStreamPlaylistItem>(fInstance));
  }
  item->SetURL(ExpandVariables(url, iTimeOffset));
  item->SetTitle(title);
  return TRef<IPlaylistItem>(item);
}

TRef<IPlaylistItem> TBaseNetworkFileAction::DoGetItem(int32_t iTimeOffset) {
  TReadScope read(*this);
  std::string url = fURL, title = fItemTitle;
  read.End();
  TRef<IFilePlaylistItem> item(CreateObject<TFilePlaylistItem>(fInstance));
  item->SetFilename(ExpandVariables(url, iTimeOffset));
  item->SetTitle(title);
  return TRef<IPlaylistItem>(item);
}

std::string TBaseStreamAction::GetCaption() {
  TReadScope read(*this);
  // Shows the URL as stored, with its variables unexpanded.
  std::string shown = fItemTitle.empty() ? fURL : fItemTitle;
  read.End();
  return FormatMessageText("%s (%s)", {GetObjectClassDescription(), shown});
}

}  // namespace tessaron
