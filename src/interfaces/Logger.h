// The system log: one-line entries with a category, kept in memory (the most
// recent ones, up to a limit), announced as "LOGGER_SYSTEMLOG" and copied to
// a text file; and the hub of play logging, which hands item starts and stops
// to the configured log interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/ConfigObjects.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Lists.h"
#include "interfaces/LogCategory.h"
#include "interfaces/Objects.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Types.h"

namespace tessaron {


// One entry; never changed after it was made.
class ILogEntry : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5C5EFDBC-F00B-4C21-B990-C81B7EB37DB5}");
  // 1 for the first entry of the run, then one more for each entry.
  virtual uint32_t GetSerial() = 0;
  // The station's time (system time plus the instance's time correction).
  virtual TDateTime GetTime() = 0;
  virtual TLogCategory GetCategory() = 0;
  virtual std::string GetSender() = 0;
  virtual std::string GetMessage() = 0;
};

// The entries in memory, oldest first.  Sends "LIST_CHANGE" when entries come
// or go.
class ILogEntryList : public virtual IBaseList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{EC18B524-F786-436D-AC97-B371C4A0F4A1}");
  // The list-index error outside 0 .. count - 1.
  virtual TRef<ILogEntry> GetItem(int32_t iIndex) = 0;
  // Entries of the category, as counted at the end of the last changing update.
  virtual int32_t GetEntryCount(TLogCategory iCategory) = 0;
};

// One configured play-log target (text file, database, web address, ...).
// Either operation may raise; the list reports it and goes on.
class ILogInterface : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{423A6BDA-D7FD-44D7-9995-07F7277E5892}");
  virtual void StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) = 0;
  virtual void StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
                       const std::string& iUniqueID) = 0;
};

class ILogInterfaceList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5DB9E9FD-9B53-4F62-AEAC-A0786C5E6878}");
  virtual TRef<ILogInterface> GetItem(int32_t iIndex) = 0;
  // Every log interface in list order; one that raises is reported in the
  // system log ("Logging error (%s): %s") and the others still run.
  virtual void StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) = 0;
  virtual void StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
                       const std::string& iUniqueID) = 0;
};

class ILogger : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{956E9049-2245-4B47-98C8-4A96AC280CC1}");
  virtual TRef<ILogInterfaceList> GetLogInterfaces() = 0;
  virtual TRef<ILogEntryList> GetEntries() = 0;
  // Creates the log interfaces from the sections "LogInterface" + number of
  // the category "logging".
  virtual void LoadConfig() = 0;
  // Announce "ITEM_START" (item, region, unique ID, the station time it
  // started) / "ITEM_STOP" (item, region, unique ID, duration in seconds) to
  // the observers.
  virtual void StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) = 0;
  virtual void StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
                       const std::string& iUniqueID) = 0;
  virtual void SystemLog(TLogCategory iCategory, const std::string& iMessage) = 0;
};

}  // namespace tessaron
