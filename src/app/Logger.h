// TLogger: the system log and the hub of play logging.
//
// SystemLog keeps each entry in memory (at most "Limit" entries, the oldest
// dropped first), announces it as "LOGGER_SYSTEMLOG" and, when a log file is
// configured, appends one line "yyyy-mm-dd hh:nn:ss<TAB>category<TAB>message"
// to it.  StartLog/StopLog announce "ITEM_START"/"ITEM_STOP"; the logger's
// own worker thread hands them on to the log interfaces, one at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/LogEntry.h"
#include "app/LogInterfaceList.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/UpdateObject.h"
#include "interfaces/Configuration.h"
#include "interfaces/Logger.h"

namespace tessaron {

// Entries kept in memory unless "SystemLog"/"Limit" says otherwise.
constexpr int32_t DefaultLogEntryLimit = 10000;

// Turns the log file name pattern into the file name for a time (the
// placeholder expansion of the program: date codes give one file per day).
// A service of the instance, registered by interface ID; without one the
// pattern is the name.
class ILogFileNameExpander : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3ECC5EDF-043A-4745-ADCB-E2ED33E71C9F}");
  virtual std::string ExpandLogFileName(const std::string& iPattern, TDateTime iTime) = 0;
};
using TLogFileNameExpander = std::function<std::string(const std::string& iPattern, TDateTime iTime)>;
// An expander service doing iExpander.
TRef<ILogFileNameExpander> MakeLogFileNameExpander(TLogFileNameExpander iExpander);

class TLogger : public TUpdateObject, public virtual ILogger {
 public:
  // Reads "SystemLogFile" and "SystemLog" of the main category.
  explicit TLogger(const TRef<IInstanceData>& iInstance);

  TRef<ILogInterfaceList> GetLogInterfaces() override;
  TRef<ILogEntryList> GetEntries() override;
  void LoadConfig() override;
  void StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) override;
  void StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
               const std::string& iUniqueID) override;
  void SystemLog(TLogCategory iCategory, const std::string& iMessage) override;

  // Whether item starts and stops reach the log interfaces now: on air, or
  // with the option goNoLoggingOffAir off.  Asked for each message as the
  // start/stop thread takes it.
  bool IsPlayLoggingAllowed();

  const std::string& GetLogFile() const { return fLogFile; }
  TLogCategories GetLogFileCategories() const { return fLogFileCategories; }
  int32_t GetLogEntryLimit() const { return fLogEntryLimit; }

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // "CHANGE", then "LOGGER_CHANGE".
  void PostChangeMessage() override;

 private:
  void HandleStartStopMessage(const TRef<IBaseMessage>& iMessage);
  // Appends an entry to the memory and announces it (under the update).
  void AddEntry(TLogCategory iCategory, const std::string& iMessage, TDateTime iStationTime);
  // Appends the line to the log file; the failure's text, or empty.
  std::string WriteLogFile(TLogCategory iCategory, const std::string& iMessage, TDateTime iStationTime);

  TRef<TLogInterfaceList> fLogInterfaces;
  TRef<TLogEntryList> fLogEntries;
  std::string fLogFile;
  TLogCategories fLogFileCategories;
  int32_t fLogEntryLimit = DefaultLogEntryLimit;
  // The last line written to fLogFileCutName was cut short.
  bool fLogFileCut = false;
  std::string fLogFileCutName;
  // The log file's failure is told until a line is written again.
  bool fLogFileFailureReported = false;
  std::unique_ptr<TThreadMessageQueue> fStartStopMessageQueue;
};

}  // namespace tessaron
