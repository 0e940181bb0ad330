// The cue data of a cueable item: an open list of entries at arbitrary
// positions (track markers from cue sheets or set by hand, and the marker
// kinds other subsystems register under ICueDataItem).
#pragma once

#include <string>

#include "interfaces/CommonEnums.h"
#include "interfaces/Lists.h"
#include "interfaces/Types.h"

namespace tessaron {

// An entry of cue data (element "CueDataItem" with "Class" and the attribute
// "Position").
class ICueDataItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{68780D0C-D7C8-45BA-9C6B-02EE35C7332B}");
  // The class description of the entry's class.
  virtual std::string GetDescription() = 0;
  // Seconds from the start of the audio.
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue iValue) = 0;
  // What the entry says, as one line (a track marker: artist - title).
  virtual std::string GetParameters() = 0;
};

// A track inside a long recording (class ID "Track").
class ITrackCueDataItem : public virtual ICueDataItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B0C4D5A2-7E19-4C3B-A6F8-25D9E1B7C043}");
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetArtist() = 0;
  virtual void SetArtist(const std::string& iValue) = 0;
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& iValue) = 0;
};

// A fixed cue point handed to an audio source as cue data, so that the
// source reports it when playback passes it.
class IMarkerCueDataitem : public virtual ICueDataItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4F0B8E27-95C3-4A61-B7D2-0C6E19A5F384}");
  virtual TCuePositionType GetPositionType() = 0;
};

// The point at which the end of the item is announced ahead.
class IEOFWarningCueDataItem : public virtual ICueDataItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A83D51C6-2E47-4B9F-8D05-7B1F64C2E9A0}");
};

// The role under which the cue data entries a user may add by hand are registered.
class IAddableCueDataItem : public virtual ICueDataItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D297E19B-096C-43EC-86E7-F8011FFA131E}");
};

// The cue data list (element "CueData"); entries are made by the factory from
// the classes registered under ICueDataItem.
class ICueData : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B780B786-D885-44FB-B7A6-FCCDC6CD3967}");
  // Entry iIndex, under the read lock.
  virtual TRef<ICueDataItem> GetItem(int32_t iIndex) = 0;
  // Replaces the entries by the tracks of a cue sheet file.  A file that
  // cannot be read or a sheet that cannot apply to one audio file raises an
  // error before the list is touched.
  virtual void LoadFromCueSheet(const std::string& iFilename) = 0;
};

}  // namespace tessaron
