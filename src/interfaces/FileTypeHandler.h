// What the file items need of the file type handlers, the automatic cue
// point detector and the audio source helpers of the audio layer, and the
// file import settings the item creation reads.  The real handlers and
// engines come with the audio subsystem and register themselves with the
// factory under the GUIDs below.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/AudioSource.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Objects.h"
#include "interfaces/Types.h"

namespace tessaron {

class IPlaylistItem;
class IFilePlaylistItem;

TESSARON_ENUM(TFileTypeHandlerCapability, "fthc", fthcReadDuration, fthcReadTags, fthcWriteTags, fthcReadNativeTags,
              fthcGetTagData);
using TFileTypeHandlerCapabilities = TSet<TFileTypeHandlerCapability>;

// Reads and writes the tags of one file item.  SetItem is called once on a
// new handler; a read is called only when its capability is present.
class IFileTypeHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{CF882EA3-2608-46F9-9B0C-BA0FF86F97D2}");
  virtual void SetItem(const TRef<IFilePlaylistItem>& iItem) = 0;
  virtual TFileTypeHandlerCapabilities GetCapabilities() = 0;
  // Reads the file's duration into the item.
  virtual void ReadDuration() = 0;
  // Reads the tags into the item; true when they held the program's own
  // complete item description (no further import steps wanted).
  virtual bool ReadTags() = 0;
  virtual void WriteTags() = 0;
  virtual void ReadNativeTags() = 0;
  // oCueMarkersFound: the file carried cue markers.
  virtual void ReadNativeTagsEx(bool& oCueMarkersFound) = 0;
  virtual std::string GetTagData(const std::string& iTag) = 0;
};

// The class face of a handler: how well it handles a file item (0 or below:
// not at all).
class IFileTypeHandlerClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{27F03197-60FE-4C44-9DEA-FAE500B36BFC}");
  virtual int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) = 0;
};

// The class face of a file item class: whether it takes files of an
// extension (given without the dot).
class IFilePlaylistItemClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D43B4F02-00D2-409D-8A96-C6BA5EA4FD25}");
  virtual bool SupportsExtension(const std::string& iExtension) = 0;
};

// The automatic cue point detector.
class IAutoCueEngine : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{35BC17F8-6AD8-412C-A55C-6D65ECD67647}");
  // PerformAutoCueSelective with cue in, fade out and cue out.
  virtual void PerformAutoCue(const TRef<IPlaylistItem>& iItem) = 0;
  // Searches the positions of iTypes in the item's audio and sets them.
  virtual void PerformAutoCueSelective(const TRef<IPlaylistItem>& iItem, TCuePositionTypes iTypes) = 0;
};

// The file import settings of the program (offered by the instance's
// factory beside IFactory): which import options apply, the item type new
// file items get and the folder of metadata sidecars.  The setters change
// the running program only; the configuration is read at start.
class IFileImportSettings : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5E2A7C41-9B3D-4F06-A1C8-2D7E64B90F35}");
  virtual TFileImportOptions GetFileImportOptions() = 0;
  virtual void SetFileImportOptions(TFileImportOptions iValue) = 0;
  virtual TPlaylistItemType GetDefaultItemType() = 0;
  virtual void SetDefaultItemType(TPlaylistItemType iValue) = 0;
  virtual std::string GetQMDFolder() = 0;
  virtual void SetQMDFolder(const std::string& iValue) = 0;
};

// Makes a source that behaves as a silence of iDuration seconds for iItem
// (timing, end, fade) and drives iSlaves in step with it.  Registered with
// the factory under its IID by the audio layer.
class ISlaveAudioSourceClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8C41D2E7-3F5A-4B96-B0E2-71A9C5D83F14}");
  virtual TRef<IAudioSource> CreateSlaveSource(const TRef<IInstanceData>& iInstance, const TAudioSourceArray& iSlaves,
                                               TTimeValue iDuration, const TRef<IPlaylistItem>& iItem) = 0;
};

}  // namespace tessaron
