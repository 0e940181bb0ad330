#include "app/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

namespace {

class TLogFileNameExpanderService : public TInterfacedObject, public virtual ILogFileNameExpander {
 public:
  explicit TLogFileNameExpanderService(TLogFileNameExpander iExpander) : fExpander(std::move(iExpander)) {}
  std::string ExpandLogFileName(const std::string& iPattern, TDateTime iTime) override {
    return fExpander ? fExpander(iPattern, iTime) : iPattern;
  }

 private:
  const TLogFileNameExpander fExpander;
};

}  // namespace

TRef<ILogFileNameExpander> MakeLogFileNameExpander(TLogFileNameExpander iExpander) {
  return TRef<ILogFileNameExpander>(new TLogFileNameExpanderService(std::move(iExpander)));
}

TLogger::TLogger(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fLogInterfaces = CreateObject<TLogInterfaceList>(iInstance);
  fLogEntries = CreateObject<TLogEntryList>(iInstance);
  fLogFileCategories = TEnumSet<TLogCategories>::AllValues();
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  if (config) {
    fLogFile = config->ReadString(MainConfigCategory, "SystemLogFile", "Filename", "");
    fLogFileCategories =
        TEnumSet<TLogCategories>::FromConfig(config, MainConfigCategory, "SystemLogFile", fLogFileCategories);
    fLogEntryLimit = config->ReadInteger(MainConfigCategory, "SystemLog", "Limit", DefaultLogEntryLimit);
    // A negative limit has no meaning; it would leave nothing to trim from.
    if (fLogEntryLimit < 0) fLogEntryLimit = DefaultLogEntryLimit;
  }
}

void TLogger::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  fStartStopMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, GetClassName(), tpLower);
  fStartStopMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) { HandleStartStopMessage(m); });
  AddObserver(fStartStopMessageQueue->GetHandle());
}

void TLogger::BeforeDestruction() {
  // Ends the start/stop thread before the fields it uses go.
  if (fStartStopMessageQueue) RemoveObserver(fStartStopMessageQueue->GetHandle());
  fStartStopMessageQueue.reset();
  TUpdateObject::BeforeDestruction();
}

TRef<ILogInterfaceList> TLogger::GetLogInterfaces() {
  TReadScope read(*this);
  TRef<ILogInterfaceList> result(fLogInterfaces.get());
  read.End();
  return result;
}

TRef<ILogEntryList> TLogger::GetEntries() {
  TReadScope read(*this);
  TRef<ILogEntryList> result(fLogEntries.get());
  read.End();
  return result;
}

void TLogger::LoadConfig() {
  TRef<IConfiguration> config = Service<IConfiguration>();
  if (!config) return;
  fLogInterfaces->SetConfig(config->ReadMultiSectionValues("logging", "LogInterface"));
}

void TLogger::StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) {
  TUpdateScope update(*this);
  // The station time of the start travels with it: receivers that log it
  // later (a database that was away) still write when the item started.
  const TDateTime started = fInstance ? fInstance->FakeNow() : Now();
  NotifyObserversWithData("ITEM_START", {TVariant(iItem), TVariant(int32_t(iRegion)), TVariant(iUniqueID),
                                         TVariant::FromDateTime(started)});
}

void TLogger::StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
                      const std::string& iUniqueID) {
  TUpdateScope update(*this);
  NotifyObserversWithData("ITEM_STOP", {TVariant(iItem), TVariant(int32_t(iRegion)), TVariant(iUniqueID),
                                        TVariant(iDuration)});
}

void TLogger::SystemLog(TLogCategory iCategory, const std::string& iMessage) {
  // The whole call holds the logger's update, so serial numbers, list
  // positions and file lines come in the same order.
  TUpdateScope update(*this);
  TDateTime stationTime = fInstance ? fInstance->FakeNow() : Now();
  AddEntry(iCategory, iMessage, stationTime);
  if (fLogFile.empty() || !fLogFileCategories.Contains(iCategory)) return;
  const std::string failure = WriteLogFile(iCategory, iMessage, stationTime);
  // A file that cannot be written is told once, in memory only (writing it
  // to the file would fail again), until a line reaches the file again.
  if (failure.empty()) {
    fLogFileFailureReported = false;
  } else if (!fLogFileFailureReported) {
    fLogFileFailureReported = true;
    AddEntry(lcError, failure, stationTime);
  }
}

void TLogger::AddEntry(TLogCategory iCategory, const std::string& iMessage, TDateTime iStationTime) {
  {
    TUpdateScope entriesUpdate(*fLogEntries);
    fLogEntries->Append(MakeRef<TLogEntry>(NextLogSerial(), iStationTime, iCategory, std::string(), iMessage));
    fLogEntries->TrimTo(fLogEntryLimit);
  }
  NotifyObserversWithData("LOGGER_SYSTEMLOG", {TVariant(int32_t(iCategory)), TVariant(iMessage)});
  fChanged = 0xFFFFFFFFu;
}

std::string TLogger::WriteLogFile(TLogCategory iCategory, const std::string& iMessage, TDateTime iStationTime) {
  // Opened and closed for every line, so other programs may read or move the
  // file at any time.  Each line is one write on an append descriptor: lines
  // of several writers never mix.  A write cut short (a full disk) leaves a
  // partial line; the next line then starts on a line of its own.
  std::string filename;
  try {
    TRef<ILogFileNameExpander> expander = Service<ILogFileNameExpander>();
    filename = expander ? expander->ExpandLogFileName(fLogFile, iStationTime) : fLogFile;
    if (filename.empty()) return {};
    std::string line = FormatDateTimeEx("yyyy-mm-dd hh:nn:ss", Now(), TFormatSettings::Invariant()) + "\t" +
                       TEnum<TLogCategory>::ToCaption(iCategory) + "\t" + iMessage + "\r\n";
    if (fLogFileCut && fLogFileCutName == filename) line.insert(0, "\r\n");
    const int fd = ::open(filename.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    const int error = written < 0 ? errno : ENOSPC;
    ::close(fd);
    if (written > 0 && size_t(written) < line.size()) {
      fLogFileCut = true;
      fLogFileCutName = filename;
    } else if (size_t(written) == line.size()) {
      fLogFileCut = false;
      return {};
    }
    throw std::system_error(error, std::generic_category());
  } catch (const std::exception& e) {
    return FormatMessageText(Translate("The system log file \"%s\" cannot be written: %s"), {filename, e.what()});
  }
}

void TLogger::PostChangeMessage() {
  bool changed = fChanged != 0;
  TUpdateObject::PostChangeMessage();
  if (changed) NotifyObservers("LOGGER_CHANGE");
}

bool TLogger::IsPlayLoggingAllowed() {
  if (!fInstance) return true;
  return fInstance->GetOnAir() || !fInstance->GetOptions().Contains(goNoLoggingOffAir);
}

void TLogger::HandleStartStopMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "ITEM_START") {
    if (!IsPlayLoggingAllowed()) return;
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface());
    fLogInterfaces->StartLog(item, uint8_t(iMessage->GetData(1).AsInteger()), iMessage->GetData(2).AsString());
  } else if (type == "ITEM_STOP") {
    if (!IsPlayLoggingAllowed()) return;
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface());
    fLogInterfaces->StopLog(item, uint8_t(iMessage->GetData(1).AsInteger()), iMessage->GetData(3).AsDouble(),
                            iMessage->GetData(2).AsString());
  }
}

}  // namespace tessaron
