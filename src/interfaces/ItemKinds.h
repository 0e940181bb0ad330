// The item kinds that play streams or live inputs, or play nothing at all:
// stream, infinite stream, command, dummy, infinite silence and live feeds
// (the break item's interface is in PlaylistItem.h).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/PlaylistItem.h"

namespace tessaron {

class IURLPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{BFB5D018-66D4-4349-8638-C76ECCA907FE}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
};

// Both stream items; the time-out is handed to the device's network stream.
class IStreamPlaylistItem : public virtual IURLPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9BAA87CB-EE1C-49FB-8007-4C458E5F5D6F}");
  virtual int32_t GetStreamTimeout() = 0;
  virtual void SetStreamTimeout(int32_t iValue) = 0;
};

// Sends a text command to the remote controller when automation reaches it.
class ICommandPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9407BADF-A30E-43DC-A438-3EC7A3C1573F}");
  virtual std::string GetCommand() = 0;
  virtual void SetCommand(const std::string& iValue) = 0;
};

class IDummyPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9EEAA260-FBB4-46C4-9078-89CE1C5A119C}");
};

class IInfiniteSilencePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{44FDF9CB-E8AD-422F-8A9B-E2624D57C1DE}");
};

// The input of a record device (by its device ID), delayed by a time in seconds.
class ILiveFeedPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F60108C3-8935-49CF-B406-F71A5DD7C970}");
  virtual std::string GetRecordDevice() = 0;
  virtual void SetRecordDevice(const std::string& iValue) = 0;
  virtual TTimeValue GetDelay() = 0;
  virtual void SetDelay(TTimeValue iValue) = 0;
};

class IFiniteLiveFeedPlaylistItem : public virtual ILiveFeedPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C5E89B38-42FD-477D-9ADD-07872F9155C8}");
};

class IInfiniteLiveFeedPlaylistItem : public virtual ILiveFeedPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F5C1F595-11FD-4281-A6F1-260561AB025D}");
};

}  // namespace tessaron
