/*
 * Hands out the lock objects that keep a device open, turning a failed opening into a logged
 * warning, and refuses multi-region sources by default.
 */
#include "devices/BaseAudioDevice.h"

#include "audio/BassHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

TRef<IInterface> TBaseAudioDevice::DoCreateLocker() { return TRef<IInterface>(new TEmptyLocker()); }

TRef<IInterface> TBaseAudioDevice::GetLocker() {
  // Declared outside the try so the text outlives the read scope, which ends before the handler
  // runs; exceptions not derived from std::exception pass through.
  std::string error;
  try {
    TReadScope<TBaseAudioDevice> read(*this);
    return DoCreateLocker();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Logged after the lock is given back.
  Log(lcWarning, FormatArgs(Translate("Error opening audio device %s: %s"), {GetDisplayName(), error}));
  return TRef<IInterface>(new TEmptyLocker());
}

TRef<IMultiAudioSource> TBasePlaybackDevice::BuildMultiRegionSource(const TRef<IPlaylistItem>&,
                                                                    const TRef<IMultiPlaylist>&, bool) {
  throw Exception("Not supported.");
}

}  // namespace tessaron
