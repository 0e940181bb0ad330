// Playlist items: every entry that a playlist, a container, the cartwall or
// a database playlist can hold, with the types, options, change bits and
// save filters of the item family.
//
// Items are reference counted and keep their own lock (one item may sit in
// several lists at once).  Getters take the item's read lock; setters change
// a value inside BeginUpdate/EndUpdate only when it differs and mark the
// change bits below; the end of the outermost update sends
// "PLAYLISTITEM_CHANGE" with the bits as its one data value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "interfaces/Actions.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/AudioSource.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/CueData.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Envelope.h"
#include "interfaces/Graphics.h"
#include "interfaces/Lists.h"
#include "interfaces/Strings.h"
#include "interfaces/Types.h"

namespace tessaron {

// How the playlist time calculation treats an item.
TESSARON_ENUM(TTiming, "tim", timNormal, timHard, timSoft, timBackTimed, timExcluded);
TESSARON_ENUM_CAPTIONS(TTiming, "Normal", "Hard fixed time", "Soft fixed time", "Backtimed",
                       "Excluded from backtiming");

TESSARON_ENUM(TPlaylistItemOption, "pio", pioNoLogging, pioSkipInAutomation, pioFadeOutAll, pioNoFadeOut,
              pioNoFadeOutAfterStartNext, pioNoOverlap, pioAdjustTime, pioFadeOnStop, pioLinked,
              pioDontMoveToHistory, pioHourlyFixTime, pioNoPrebuffering, pioNoFileManager, pioVBR,
              pioExpandVariables, pioDontUpdateDuration, pioErrorCheckIgnore, pioErrorCheckError);
TESSARON_ENUM_CAPTIONS(TPlaylistItemOption, "Exclude from logging", "Skip in automation mode",
                       "Fade out all other players in automation mode", "Don't fade out in automation",
                       "Don't fade out in automation when after Start Next", "Avoid overlap with previous item",
                       "Set internal clock to fixed time when started", "Always fade out on STOP",
                       "Linked to next item", "Don't move to history", "Hourly fixed time", "Do not prebuffer",
                       "Do not use File Manager", "Extra handling for VBR files", "Expand variables in URL/filename",
                       "Don't automatically update duration field",
                       "Never consider as erroneous during error check",
                       "Always consider as erroneous during error check");
using TPlaylistItemOptions = TSet<TPlaylistItemOption>;

// picEditDuration: the duration is entered by the user rather than measured.
TESSARON_ENUM(TPlaylistItemCapability, "pic", picPlayable, picCueable, picEditDuration, picAutoCue);
using TPlaylistItemCapabilities = TSet<TPlaylistItemCapability>;

// The steps of making a file item from a file (all seven: the value 127).
TESSARON_ENUM(TFileImportTask, "fit", fitQMD, fitTags, fitNativeTags, fitDuration, fitTilde, fitAutoCue,
              fitDatabaseLookup);
using TFileImportTasks = TSet<TFileImportTask>;
constexpr TFileImportTasks AllFileImportTasks = TFileImportTasks::FromBits(127);

// One time value per TCuePositionType, in seconds; 0 or below means not set.
constexpr size_t CUE_POSITION_COUNT = TEnumTraits<TCuePositionType>::Count;
using TCuePositions = std::array<TTimeValue, CUE_POSITION_COUNT>;

// Change bits of "PLAYLISTITEM_CHANGE".
constexpr uint32_t ITEM_CHANGE_DURATION = 0x00000001u;
constexpr uint32_t ITEM_CHANGE_CUEPOSITION = 0x00000002u;
// Title, artist, type, end type, database identity, external ID, options,
// timing, attributes, file name, RAM data, fade duration, amplification, command.
constexpr uint32_t ITEM_CHANGE_PROPERTIES = 0x00000008u;
constexpr uint32_t ITEM_CHANGE_TEMPO = 0x00000080u;
constexpr uint32_t ITEM_CHANGE_PITCH = 0x00000100u;
constexpr uint32_t ITEM_CHANGE_COMMENT = 0x00000400u;
constexpr uint32_t ITEM_CHANGE_COLOR = 0x00001000u;
constexpr uint32_t ITEM_CHANGE_CUEDATA = 0x00004000u;
constexpr uint32_t ITEM_CHANGE_ICON = 0x00010000u;
constexpr uint32_t ITEM_CHANGE_ENVELOPE = 0x00020000u;
constexpr uint32_t ITEM_CHANGE_CUSTOMIZED = 0x00040000u;
// Fixed time and frame, a duration taken over by the error check, loads and copies.
constexpr uint32_t ITEM_CHANGE_ALL = 0xFFFFFFFFu;

// Save filter bits: a save with one of these bits leaves the field out.
constexpr uint32_t ITEM_FILTER_ARTIST = 0x00000001u;
constexpr uint32_t ITEM_FILTER_TITLE = 0x00000002u;
constexpr uint32_t ITEM_FILTER_DURATION = 0x00000004u;
constexpr uint32_t ITEM_FILTER_TYPE = 0x00000008u;
constexpr uint32_t ITEM_FILTER_FILENAME = 0x00000010u;
constexpr uint32_t ITEM_FILTER_ATTRIBUTES = 0x00000020u;
constexpr uint32_t ITEM_FILTER_DATABASE = 0x00000080u;  // database and database ID
constexpr uint32_t ITEM_FILTER_COMMENT = 0x00000100u;
constexpr uint32_t ITEM_FILTER_CUEDATA = 0x00000200u;
constexpr uint32_t ITEM_FILTER_CUEPOSITIONS = 0x00000400u;
constexpr uint32_t ITEM_FILTER_FADEDURATION = 0x00000800u;
constexpr uint32_t ITEM_FILTER_AMPLIFICATION = 0x00001000u;
constexpr uint32_t ITEM_FILTER_ENDTYPE = 0x00002000u;
constexpr uint32_t ITEM_FILTER_COLOR = 0x00004000u;
constexpr uint32_t ITEM_FILTER_ICON = 0x00008000u;  // icon file name and icon data
constexpr uint32_t ITEM_FILTER_EXTERNALID = 0x00040000u;
constexpr uint32_t ITEM_FILTER_TIMING = 0x00080000u;  // timing, fixed time
constexpr uint32_t ITEM_FILTER_CUSTOMIZED = 0x00100000u;
constexpr uint32_t ITEM_FILTER_CONTAINER_PLAYLIST = 0x00200000u;
// The metadata sidecar leaves out the file name and the database identity.
constexpr uint32_t ITEM_FILTER_QMD = ITEM_FILTER_FILENAME | ITEM_FILTER_DATABASE;

class IFilePlaylistItem;

class IPlaylistItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}");

  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetArtist() = 0;
  virtual void SetArtist(const std::string& iValue) = 0;
  virtual std::string GetComment() = 0;
  virtual void SetComment(const std::string& iValue) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType iValue) = 0;
  // Seconds.
  virtual TTimeValue GetDuration() = 0;
  virtual void SetDuration(TTimeValue iValue) = 0;
  // Where the next item starts, measured from cue-in (playlist timing).
  virtual TTimeValue GetEffectivePlaybackDuration() = 0;
  virtual TTimeValue GetEffectivePlaybackEnd() = 0;
  // The end shown in lists (global options decide which markers count).
  virtual TTimeValue GetEffectiveDisplayDuration() = 0;
  virtual TTimeValue GetEffectiveDisplayEnd() = 0;
  // From cue-in to where the audio really stops.
  virtual TTimeValue GetHearableDuration() = 0;
  virtual std::string GetEndType() = 0;
  virtual void SetEndType(const std::string& iValue) = 0;
  // Red in the low byte; applies only when GetColored.
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor iValue) = 0;
  virtual bool GetColored() = 0;
  virtual void SetColored(bool iValue) = 0;
  // The unique ID of the database the item comes from, and its ID there.
  virtual std::string GetDatabase() = 0;
  virtual void SetDatabase(const std::string& iValue) = 0;
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& iValue) = 0;
  virtual std::string GetExternalID() = 0;
  virtual void SetExternalID(const std::string& iValue) = 0;
  // A new name=value adapter on the item's attributes; changes through it
  // change the item.
  virtual TRef<IStrings> GetAttributes() = 0;
  virtual TPlaylistItemCapabilities GetCapabilities() = 0;
  virtual TPlaylistItemOptions GetOptions() = 0;
  virtual void SetOptions(TPlaylistItemOptions iValue) = 0;
  virtual bool GetCustomized() = 0;
  virtual void SetCustomized(bool iValue) = 0;
  virtual TTiming GetTiming() = 0;
  virtual void SetTiming(TTiming iValue) = 0;
  // Time of day of a fixed start (Hard and Soft timing).
  virtual TDateTime GetFixTime() = 0;
  virtual void SetFixTime(TDateTime iValue) = 0;
  // Seconds by which a soft fixed start may move.
  virtual int32_t GetFixTimeFrame() = 0;
  virtual void SetFixTimeFrame(int32_t iValue) = 0;
  // The item's XML without the fields of the filter bits, not indented.
  virtual std::string GetFilteredXML(uint32_t iFilter) = 0;
  // Empty when the item is fine, else the reason it cannot play.  Never raises
  // for a failing source; never holds the item's lock while it opens files.
  virtual std::string ErrorCheck() = 0;
  // Texts describing inconsistent settings (a new list; empty when none).
  virtual TRef<IStrings> ConsistencyCheck() = 0;
  // The owned envelope; edited in place.
  virtual TRef<IEnvelope> GetVolumeEnvelope() = 0;
  virtual std::string GetIconFilename() = 0;
  virtual void SetIconFilename(const std::string& iValue) = 0;
  // The owned icon picture bytes.
  virtual TRef<IInlineData> GetIconData() = 0;
  // The attribute "$TIMEOUT" as a number; 10 when missing or not a number.
  virtual int32_t GetTimeout() = 0;
  // "class description (title)".
  virtual std::string GetSummary() = 0;
  virtual bool IsPlayable() = 0;
  virtual bool IsCueable() = 0;
  virtual bool IsFile() = 0;
  // Nil when the item is no file item.
  virtual TRef<IFilePlaylistItem> AsFile() = 0;
  // The regions the item plays in; iDefault is the region of its player.
  virtual TByteSet GetRegions(uint8_t iDefault) = 0;
  // The owned action lists (nil when no action list class is registered).
  virtual TRef<IActionList> GetStartActions() = 0;
  virtual TRef<IActionList> GetStopActions() = 0;

  // Playable items; others raise Exception "Item is not playable".
  virtual TTimeValue GetFadeDuration() = 0;
  virtual void SetFadeDuration(TTimeValue iValue) = 0;
  virtual float GetAmplification() = 0;
  virtual void SetAmplification(float iValue) = 0;
  virtual TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                         const TRef<IPlaybackDeviceList>& iRegionDevices) = 0;
  // Cueable items; others raise Exception "Item is not cueable".
  virtual TTimeValue GetCuePosition(TCuePositionType iType) = 0;
  virtual void SetCuePosition(TCuePositionType iType, TTimeValue iValue) = 0;
  virtual TRef<ICueData> GetCueData() = 0;
  virtual float GetPitch() = 0;
  virtual void SetPitch(float iValue) = 0;
  virtual float GetTempo() = 0;
  virtual void SetTempo(float iValue) = 0;
  // Raises "Item is not cueable" in every class: the envelope is edited in place.
  virtual void SetVolumeEnvelope(const TRef<IEnvelope>& iValue) = 0;
  virtual TTimeValue GetFadeEnd() = 0;
  // Items with picAutoCue; others raise Exception "Item does not support auto cue".
  virtual void AutoSearchPosition(TCuePositionType iType) = 0;

  // Whether iItem is this item or held inside it (containers look through
  // their content): a list must never take an item into an item it contains.
  virtual bool ContainsItem(const TRef<IPlaylistItem>& iItem) = 0;
};

class IFileTypeHandler;

// An audio file (class ID "File"): a local path or a location with a scheme
// ("http:", "https:", "ftp:", "dbserver:", "ram:").
class IFilePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{25B41388-72A2-41CE-A08C-6D976D3ADF62}");
  virtual std::string GetFilename() = 0;
  // A new name drops the cached file type handler.
  virtual void SetFilename(const std::string& iValue) = 0;
  // The audio of a "ram:" item.
  virtual TRef<IFileData> GetRAMFileData() = 0;
  virtual void SetRAMFileData(const TRef<IFileData>& iValue) = 0;
  // Empty when the handler cannot give tag data.
  virtual std::string GetFileTagData(const std::string& iTag) = 0;
  // Loads the metadata sidecar of a local file; false when there is none or
  // it cannot be read (then a warning goes to the system log).
  virtual bool LoadQMD() = 0;
  virtual void SaveQMD() = 0;
  // Cue positions from a "~seconds" suffix of the file name; the set it placed.
  virtual TCuePositionTypes UpdateTilde() = 0;
  virtual TRef<IFileTypeHandler> GetFileTypeHandler() = 0;
  virtual TRef<IFileData> CreateFileData() = 0;
};

// A stretch of silence of a set length (class ID "Silence").
class ISilencePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7C2F04D9-3B6A-4E58-91C7-A4E85D20F6B3}");
};

// A break (class ID "Break"): automation stops there; the time calculation
// counts sttSinceLastBreak from it.
class IBreakPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{100FEBDC-5A8F-4BA6-9300-2A71CC878A2E}");
};

class IPlaylist;

// A container item holding an inner playlist (class ID "Container").
class IContainerPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{BC717A27-DBCF-4C14-A876-E477EBF0C807}");
  // The inner playlist itself (edits act on the item's content).
  virtual TRef<IPlaylist> GetPlaylist() = 0;
  // Seconds of the fade between inner entries.
  virtual TTimeValue GetInnerFadeDuration() = 0;
  virtual void SetInnerFadeDuration(TTimeValue iValue) = 0;
};

// Roles under which item classes are registered besides IPlaylistItem.
class IAddablePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D74131BA-3E15-4E0E-98DA-53792C55F130}");
};
class IDBAddablePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4FAC831D-72F9-490A-9E6E-EF66CF734198}");
};

}  // namespace tessaron
