#include "net/LogDelivery.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "framework/InstanceObject.h"
#include "framework/PersistentStorage.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Clock.h"
#include "interfaces/PersistentStorage.h"

namespace tessaron {

namespace {

// Journal names taken by a delivery of this process: two targets with the
// same key (two identical log interfaces) each get a journal of their own.
std::mutex gJournalNamesLock;
std::set<std::string> gJournalNames;

std::string ClaimJournalName(const std::string& iBase) {
  std::lock_guard guard(gJournalNamesLock);
  std::string name = iBase + ".journal";
  for (int n = 2; gJournalNames.count(name) > 0; ++n) name = iBase + "-" + std::to_string(n) + ".journal";
  gJournalNames.insert(name);
  return name;
}

void ReleaseJournalName(const std::string& iName) {
  std::lock_guard guard(gJournalNamesLock);
  gJournalNames.erase(iName);
}

// The journal's line for "the first record still in the journal was
// delivered": appended as each journaled record reaches its target, so a
// crash in the middle of a backlog repeats none of those delivered before.
const std::string kDeliveredLine = "{\"delivered\":1}";

}  // namespace

std::string LogRecordToJournalLine(const TLogRecord& iRecord) {
  TRef<IPersistentArray> array(new TPersistentArray());
  for (const std::string& text : iRecord) array->AddString(text);
  return TRef<IPersistentStorage>(array)->AsJSon(false, true) + "\n";
}

bool LogRecordFromJournalLine(const std::string& iLine, TLogRecord& oRecord) {
  TRef<IPersistentStorage> node;
  try {
    node = PersistentStorageFromJSON(iLine);
  } catch (const std::exception&) {
    return false;
  }
  TRef<IPersistentArray> array = node && node->GetType() == ptArray ? node->AsArray() : TRef<IPersistentArray>();
  if (!array || array->GetCount() == 0) return false;
  TLogRecord record;
  for (int32_t i = 0; i < array->GetCount(); ++i) {
    TRef<IPersistentStorage> item = array->GetItem(i);
    if (!item || item->GetType() != ptString) return false;
    record.push_back(item->AsString()->GetValue());
  }
  oRecord = std::move(record);
  return true;
}

TLogDelivery::TLogDelivery(const TRef<IInstanceData>& iInstance, std::string iCaption, std::string iJournalKey,
                           TDeliver iDeliver)
    : fInstance(iInstance),
      fCaption(std::move(iCaption)),
      fJournalKey(std::move(iJournalKey)),
      fDeliver(std::move(iDeliver)) {}

TLogDelivery::~TLogDelivery() {
  Stop();
  std::lock_guard guard(fLock);
  if (!fJournalFile.empty()) ReleaseJournalName(fJournalFile);
}

std::string TLogDelivery::JournalFilename(const std::string& iRootFolder, const std::string& iKey) {
  if (iRootFolder.empty() || iKey.empty()) return {};
  // The key names a target, and may hold anything: its digest names the file.
  return (std::filesystem::path(iRootFolder) / "config" / ("playlog-" + MD5OfText(iKey).substr(0, 16))).string();
}

// The thread is set and taken under fLock: TryAdd wakes it there, from
// the thread of the event while another thread starts or stops it.
void TLogDelivery::Start() {
  {
    std::lock_guard guard(fLock);
    if (fThread) return;
  }
  auto thread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { Run(iControl); }, "LogDelivery " + fCaption, tpLower);
  // Its first pass (the journal, what came before) is due now: a test's
  // virtual clock does not move on before it.
  thread->StartCounted();
  std::lock_guard guard(fLock);
  fThread = std::move(thread);
  // A record that came before the thread was set found none to wake.
  fThread->SignalEvent();
}

void TLogDelivery::Stop() {
  std::unique_ptr<TSimpleThread> thread;
  {
    std::lock_guard guard(fLock);
    thread = std::move(fThread);
  }
  if (thread) {
    thread->Terminate();
    thread->WaitFor();
  }
  // What did not reach the target waits in the journal for the next start.
  WithJournal([&](TReports& oReports) { ParkLocked(oReports); });
}

void TLogDelivery::Close() {
  std::lock_guard guard(fLock);
  fClosed = true;
}

bool TLogDelivery::TryAdd(TLogRecord& ioRecord) {
  bool dropped = false, wake = false;
  {
    std::lock_guard guard(fLock);
    if (fClosed) return false;
    if (fQueue.size() >= LogDeliveryQueueLimit) {
      fQueue.pop_front();
      if (fJournaledCount > 0) --fJournaledCount;
      dropped = true;
    }
    if (fLatestOnly)
      while (fQueue.size() > 1) fQueue.pop_back();
    fQueue.push_back(std::move(ioRecord));
    // While the target is down the next try comes at its time: a burst of
    // plays does not hammer a server that is struggling.
    wake = !fDown;
    if (wake && fThread) fThread->SignalEvent();
  }
  // A record that must wait is kept in the journal at once, not only at
  // the next try: a crash in between loses nothing.
  if (!wake) WithJournal([&](TReports& oReports) { ParkLocked(oReports); });
  if (dropped && !fDropReported.exchange(true)) {
    Report(lcError, FormatMessageText(Translate("Logging error (%s): %s"),
                                      {fCaption, FormatMessageText(Translate("more than %s entries wait; the oldest "
                                                                             "are dropped"),
                                                                   {std::to_string(LogDeliveryQueueLimit)})}));
  }
  return true;
}

std::deque<TLogRecord> TLogDelivery::TakeAll() {
  std::deque<TLogRecord> records;
  WithJournal([&](TReports& oReports) {
    LoadJournalLocked(oReports);
    bool journaled;
    {
      std::lock_guard guard(fLock);
      records.swap(fQueue);
      journaled = fJournaledCount > 0;
      fJournaledCount = 0;
    }
    if (journaled) RewriteJournalLocked(oReports);
  });
  return records;
}

void TLogDelivery::Adopt(std::deque<TLogRecord> iRecords) {
  if (iRecords.empty()) return;
  WithJournal([&](TReports& oReports) {
    LoadJournalLocked(oReports);
    {
      std::lock_guard guard(fLock);
      // After the journal's records (older), before anything new.
      fQueue.insert(fQueue.begin() + std::ptrdiff_t(std::min(fJournaledCount, fQueue.size())),
                    std::make_move_iterator(iRecords.begin()), std::make_move_iterator(iRecords.end()));
    }
    ParkLocked(oReports);
  });
}

size_t TLogDelivery::Pending() {
  std::lock_guard guard(fLock);
  return fQueue.size();
}

size_t TLogDelivery::Journaled() {
  std::lock_guard guard(fLock);
  return fJournaledCount;
}

std::string TLogDelivery::JournalFile() {
  std::lock_guard guard(fLock);
  return fJournalFile;
}

bool TLogDelivery::TargetDown() {
  std::lock_guard guard(fLock);
  return fDown;
}

void TLogDelivery::Report(TLogCategory iCategory, const std::string& iText) { LogTo(fInstance, iCategory, iText); }

void TLogDelivery::WithJournal(const std::function<void(TReports& oReports)>& iWork) {
  TReports reports;
  {
    std::lock_guard guard(fJournalLock);
    iWork(reports);
  }
  // Told after the lock: the system log is another object.
  for (const auto& report : reports) Report(report.first, report.second);
}

void TLogDelivery::Run(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    if (Flush(iControl)) {
      fRetryWait = LogDeliveryFirstRetryWait;
      iControl.WaitForEvent(INFINITE);
    } else {
      // The whole wait: records that come meanwhile wait for the next try.
      const uint64_t deadline = GetTickCount64() + fRetryWait;
      for (uint64_t now = GetTickCount64(); now < deadline && !iControl.Terminated(); now = GetTickCount64())
        iControl.WaitForEvent(uint32_t(deadline - now));
      fRetryWait = std::min(fRetryWait * 2, LogDeliveryLongestRetryWait);
    }
  }
}

bool TLogDelivery::Flush(TThreadControl& iControl) {
  WithJournal([&](TReports& oReports) { LoadJournalLocked(oReports); });
  bool delivered = false, deliveredJournaled = false;
  while (!iControl.Terminated()) {
    TLogRecord record;
    {
      std::lock_guard guard(fLock);
      if (fQueue.empty()) break;
      record = fQueue.front();
    }
    try {
      fDeliver(record);
    } catch (const ELogTargetDown& e) {
      bool report;
      {
        std::lock_guard guard(fLock);
        report = !fDown;
        fDown = true;
      }
      if (report)
        Report(lcError, FormatMessageText(Translate("Logging error (%s): %s"), {fCaption, std::string(e.what())}) +
                            " " + Translate("The entries wait and are delivered in order when it is back."));
      // The journal holds only what still waits, then what came since.
      WithJournal([&](TReports& oReports) {
        if (deliveredJournaled) RewriteJournalLocked(oReports);
        ParkLocked(oReports);
      });
      return false;
    } catch (const std::exception& e) {
      // Refused for good: no retry mends it, and it must not hold up the
      // entries behind it.
      Report(lcError, FormatMessageText(Translate("Logging error (%s): %s"), {fCaption, std::string(e.what())}));
    }
    delivered = true;
    WithJournal([&](TReports& oReports) {
      bool journaled = false;
      {
        std::lock_guard guard(fLock);
        if (fQueue.empty()) return;
        fQueue.pop_front();
        if (fJournaledCount > 0) {
          --fJournaledCount;
          journaled = deliveredJournaled = true;
        }
      }
      // The journal says so before the next record goes.
      if (journaled) AppendJournalLocked(kDeliveredLine + "\n", oReports);
    });
  }
  if (deliveredJournaled) WithJournal([&](TReports& oReports) { RewriteJournalLocked(oReports); });
  bool wasDown;
  {
    std::lock_guard guard(fLock);
    wasDown = fDown && delivered;
    if (delivered) fDown = false;
  }
  if (wasDown) {
    fDropReported = false;
    Report(lcInfo, FormatMessageText(Translate("Logging (%s) delivers again."), {fCaption}));
  }
  return true;
}

void TLogDelivery::ParkLocked(TReports& oReports) {
  {
    std::lock_guard guard(fLock);
    if (fQueue.size() <= fJournaledCount) return;
  }
  LoadJournalLocked(oReports);
  std::string file, lines;
  size_t count = 0;
  {
    std::lock_guard guard(fLock);
    file = fJournalFile;
    for (size_t i = fJournaledCount; i < fQueue.size(); ++i) lines += LogRecordToJournalLine(fQueue[i]);
    count = fQueue.size() - std::min(fJournaledCount, fQueue.size());
  }
  if (count == 0 || file.empty()) return;
  if (!AppendJournalLocked(lines, oReports)) return;
  std::lock_guard guard(fLock);
  // Only the delivery takes records from the front, so the ones just
  // written are still the ones after the journaled ones.
  fJournaledCount = std::min(fJournaledCount + count, fQueue.size());
}

bool TLogDelivery::AppendJournalLocked(const std::string& iLines, TReports& oReports) {
  std::string file;
  {
    std::lock_guard guard(fLock);
    file = fJournalFile;
  }
  if (file.empty()) return false;
  try {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    AppendFileSynced(file, iLines);
    fJournalErrorReported = false;
    return true;
  } catch (const std::exception& e) {
    // Said once until the journal can be written again.
    if (!std::exchange(fJournalErrorReported, true))
      oReports.emplace_back(lcError, FormatMessageText(Translate("Cannot keep the play log in %s: %s"),
                                                       {file, std::string(e.what())}));
    return false;
  }
}

void TLogDelivery::LoadJournalLocked(TReports& oReports) {
  if (fJournalLoaded) return;
  fJournalLoaded = true;
  const std::string base = JournalFilename(fInstance ? fInstance->GetRootFolder() : std::string(), fJournalKey);
  if (base.empty()) return;
  const std::string file = ClaimJournalName(base);
  {
    std::lock_guard guard(fLock);
    fJournalFile = file;
  }
  std::deque<TLogRecord> records;
  size_t delivered = 0;
  const TJournalRead read = ReadJournalLines(file, [&](const std::string& iLine) {
    if (iLine == kDeliveredLine) {
      // Records leave the journal from its front, in order.
      if (!records.empty()) records.pop_front();
      ++delivered;
      return true;
    }
    TLogRecord record;
    if (!LogRecordFromJournalLine(iLine, record)) return false;
    records.push_back(std::move(record));
    return true;
  });
  if (read.Unreadable > 0)
    oReports.emplace_back(lcWarning, FormatMessageText(Translate("Skipped %s unreadable lines of the play log journal %s"),
                                        {std::to_string(read.Unreadable), file}));
  {
    std::lock_guard guard(fLock);
    fQueue.insert(fQueue.begin(), records.begin(), records.end());
    fJournaledCount += records.size();
  }
  if (read.NeedsRewrite || delivered > 0) RewriteJournalLocked(oReports);
}

void TLogDelivery::RewriteJournalLocked(TReports& oReports) {
  std::string file, lines;
  {
    std::lock_guard guard(fLock);
    file = fJournalFile;
    for (size_t i = 0; i < fJournaledCount && i < fQueue.size(); ++i) lines += LogRecordToJournalLine(fQueue[i]);
  }
  if (file.empty()) return;
  try {
    RewriteJournalFile(file, lines);
    fJournalErrorReported = false;
  } catch (const std::exception& e) {
    // Said once until the journal can be written again.
    if (!std::exchange(fJournalErrorReported, true))
      oReports.emplace_back(lcError, FormatMessageText(Translate("Cannot keep the play log in %s: %s"),
                                                       {file, std::string(e.what())}));
  }
}

}  // namespace tessaron
