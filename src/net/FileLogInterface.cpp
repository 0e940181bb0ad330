#include "net/FileLogInterface.h"

#include "app/Placeholders.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"

namespace tessaron {

namespace {

// The record of a line: file, line (ended), "1" to replace the file.
enum : size_t { frFile, frLine, frOverwrite, frCount };

}  // namespace

void TBaseFileLogInterface::SetFilename(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fFilename == iValue) return;
  fFilename = iValue;
  ConfigValuesChanged();
}

void TBaseFileLogInterface::SetOverwrite(bool iValue) {
  TUpdateScope update(*this);
  if (fOverwrite == iValue) return;
  fOverwrite = iValue;
  ConfigValuesChanged();
}

void TBaseFileLogInterface::WriteLogLine(const TItems& iItems, const std::string& iFormat, TTimeValue iDuration,
                                         const std::string& iUniqueID) {
  std::string pattern;
  bool overwrite;
  {
    TReadScope read(*this);
    pattern = fFilename;
    overwrite = fOverwrite;
  }
  // One time for the file name and the line.
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  const std::string file = ExpandPlaceholdersEx(pattern, fInstance, iItems, iUniqueID, now, iDuration);
  if (file.empty()) throw EMessage(Translate("No log file name is set."));
  std::string line = ExpandPlaceholdersEx(iFormat, fInstance, iItems, iUniqueID, now, iDuration) + "\r\n";
  Deliver(TLogRecord{file, std::move(line), overwrite ? "1" : "0"});
}

void TBaseFileLogInterface::DeliverRecord(const TLogRecord& iRecord) {
  if (iRecord.size() < frCount) throw EMessage("Not a log line");
  try {
    if (iRecord[frOverwrite] == "1")
      WriteFileSafely(iRecord[frFile], iRecord[frLine]);
    else
      AppendFileSynced(iRecord[frFile], iRecord[frLine]);
  } catch (const EInOutError& e) {
    // A full disk, a folder that is gone or a permission: the line waits
    // until the file can take it.
    throw ELogTargetDown(e.what());
  }
}

void TFileLogInterface::SetStartFormat(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fStartFormat == iValue) return;
  fStartFormat = iValue;
  ConfigValuesChanged();
}

void TFileLogInterface::SetStopFormat(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fStopFormat == iValue) return;
  fStopFormat = iValue;
  ConfigValuesChanged();
}

std::string TFileLogInterface::DoGetCaption() {
  return FormatMessageText(Translate("Log file (%s)"), {fFilename});
}

void TFileLogInterface::DoStartLog(const TItems& iItems, uint8_t, const std::string& iUniqueID) {
  const std::string format = GetStartFormat();
  if (!format.empty()) WriteLogLine(iItems, format, 0, iUniqueID);
}

void TFileLogInterface::DoStopLog(const TItems& iItems, uint8_t, TTimeValue iDuration, const std::string& iUniqueID) {
  const std::string format = GetStopFormat();
  if (!format.empty()) WriteLogLine(iItems, format, iDuration, iUniqueID);
}

}  // namespace tessaron
