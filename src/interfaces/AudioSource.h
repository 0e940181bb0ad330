// What the item model needs of the audio layers: the audio source an item
// builds on a playback device, the random-access file data sources read,
// and the two services that build sources for items.
//
// The audio sources, the file data classes and the file manager come with
// their own subsystems; these declarations carry only the operations the
// items call.  ISilenceDataProvider (offered by the file manager) and
// IPlaybackSourceBuilder (offered by playback devices beside
// IPlaybackDevice) hold operations that belong to those services.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/AudioDevices.h"
#include "interfaces/FileData.h"
#include "interfaces/Objects.h"
#include "interfaces/Types.h"

namespace tessaron {

class IPlaylistItem;

// The playing audio of one item on one device.
class IAudioSource : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0B8D395B-7B1C-4E20-84C5-7A15853D272B}");
  // The item the source plays.
  virtual TRef<IPlaylistItem> GetItem() = 0;
  // The region whose device plays the source (0: the common output).
  virtual uint8_t GetRegion() = 0;
  virtual void SetRegion(uint8_t iValue) = 0;
  // Fades to silence over iDuration seconds, then ends with "AUDIOSOURCE_ENDOFFADE".
  virtual void FadeOut(TTimeValue iDuration) = 0;
  // The playable length in seconds (cueable sources only).
  virtual TTimeValue GetDuration() = 0;
  // The playback position in item time (cueable sources only).
  virtual TTimeValue GetPosition() = 0;
  // Whether the source can be positioned by cue points.
  virtual bool IsCueable() = 0;
};

// The file manager's synthesised silence: a WAV file of the given length.
class ISilenceDataProvider : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6E0B3C52-4A91-4F7D-9C2E-81D5A7F36B04}");
  virtual TRef<IFileData> CreateSilenceData(TTimeValue iDuration) = 0;
};

// The source-building operations of a playback device.  Each raises an
// exception whose message says why the source could not be built.
class IPlaybackSourceBuilder : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D1A7E96B-52C8-4B3F-8E07-3F9A6C21B5D8}");
  // Opens a local file directly.
  virtual TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL) = 0;
  // Plays data of the file manager or of a silence data provider.
  virtual TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) = 0;
  virtual TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                                      TTimeValue iDelay, int32_t iTimeout) = 0;
  virtual TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem,
                                                     const TRef<IRecordDevice>& iDevice, TTimeValue iDelay) = 0;
};

}  // namespace tessaron
