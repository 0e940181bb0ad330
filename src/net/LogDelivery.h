// The road of a play-log event from the logger's thread to its target (a
// file, a database, a web address), built so that no play is lost while the
// target is down and no player ever waits for it.
//
// A log interface renders each event into a record at once (the texts with
// the time of the play, the statement's values, the query) and queues it
// here.  A thread of the delivery hands the records to the target one at a
// time, in the order they came:
// - a target that is down (the deliverer raises ELogTargetDown: no file
//   system room, database or server unreachable, HTTP 5xx) keeps the record
//   first in line; the delivery waits (5 s, doubling up to a minute, on the
//   program's clock) and tries again.  The outage is reported once in the
//   system log ("Logging error (%s): %s") and its end once;
// - a record the target refuses for good (any other error: an SQL statement
//   the database rejects, HTTP 4xx) is reported with its error and dropped,
//   since no retry mends it;
// - records that have to wait go into a journal file beside the
//   configuration ("config/playlog-<kind>-<target>.journal"), appended and
//   synced, so that a restart (or a crash) while the target is down loses
//   nothing: the next delivery for the same target delivers them first.
//   Each journaled record that reaches its target is marked delivered in
//   the journal (a line appended and synced) before the next one goes, so a
//   crash in the middle of a backlog delivers none of them twice;
// - at most LogDeliveryQueueLimit records wait; beyond that the oldest is
//   dropped (reported once per outage).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/SimpleThread.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/LogCategory.h"

namespace tessaron {

// The target cannot take records now; they wait and are tried again.
TESSARON_DECLARE_EXCEPTION(ELogTargetDown, Exception);

// The most records that wait for one target.
constexpr size_t LogDeliveryQueueLimit = 10000;
// The first wait after a failure, and the longest (milliseconds).
constexpr uint32_t LogDeliveryFirstRetryWait = 5000;
constexpr uint32_t LogDeliveryLongestRetryWait = 60000;

// One event as its target takes it: texts whose meaning the kind defines.
using TLogRecord = std::vector<std::string>;

class TLogDelivery {
 public:
  // Delivers one record; raises ELogTargetDown to keep it, anything else to
  // drop it.  Runs on the delivery's thread; it must not take the lock of
  // the log interface that owns the delivery (that object may be stopping
  // the delivery under its lock).
  using TDeliver = std::function<void(const TLogRecord& iRecord)>;

  // iCaption names the target in the system log; iJournalKey (any text that
  // names the target: the kind and its address) names the journal file; an
  // empty key keeps no journal.
  TLogDelivery(const TRef<IInstanceData>& iInstance, std::string iCaption, std::string iJournalKey,
               TDeliver iDeliver);
  ~TLogDelivery();
  TLogDelivery(const TLogDelivery&) = delete;
  TLogDelivery& operator=(const TLogDelivery&) = delete;

  // Only the newest record counts (a title on air): a new record replaces
  // the ones waiting behind the one being delivered.  Set before Start.
  void SetLatestOnly(bool iValue) { fLatestOnly = iValue; }

  // Starts the thread (nothing when it runs).
  void Start();
  // Ends the thread after the record it delivers; the records still waiting
  // go into the journal.
  void Stop();

  // Queues a record.
  void Add(TLogRecord iRecord) { TryAdd(iRecord); }
  // Queues the record (moved from ioRecord) unless the delivery was closed:
  // false then, with ioRecord as it was, for the delivery that took over.
  bool TryAdd(TLogRecord& ioRecord);
  // Takes no more records (TryAdd answers false from now on): a delivery
  // another one takes over from, before its Stop and TakeAll.
  void Close();
  // After Stop: every record that waits, journaled ones too; the journal
  // goes (the records move to another delivery).
  std::deque<TLogRecord> TakeAll();
  // Before Start: records that waited for another delivery, in front of the
  // new ones; journaled at once.
  void Adopt(std::deque<TLogRecord> iRecords);
  // Records not delivered yet (journaled ones included).
  size_t Pending();
  // Of those, the ones kept in the journal file.
  size_t Journaled();
  // The journal's file name (empty until the thread ran, or without a root folder).
  std::string JournalFile();
  // Whether the target is down now (the last try failed).
  bool TargetDown();

  // The journal's name for a key under iRootFolder.
  static std::string JournalFilename(const std::string& iRootFolder, const std::string& iKey);

 private:
  void Run(TThreadControl& iControl);
  // Delivers the head records while the target takes them; false when it is down.
  bool Flush(TThreadControl& iControl);
  // What the journal's work has to tell, told once its lock is released.
  using TReports = std::vector<std::pair<TLogCategory, std::string>>;
  // Runs iWork under the journal's lock.
  void WithJournal(const std::function<void(TReports& oReports)>& iWork);
  // The records not in the journal yet go there (under the journal's lock).
  void ParkLocked(TReports& oReports);
  // Appends lines to the journal, synced (under the journal's lock); false
  // when it cannot be written (reported once).
  bool AppendJournalLocked(const std::string& iLines, TReports& oReports);
  // The journal's records go in front of the queue, once.
  void LoadJournalLocked(TReports& oReports);
  // The journal again, holding only the journaled records still waiting.
  void RewriteJournalLocked(TReports& oReports);
  void Report(TLogCategory iCategory, const std::string& iText);

  const TRef<IInstanceData> fInstance;
  const std::string fCaption;
  const std::string fJournalKey;
  const TDeliver fDeliver;
  bool fLatestOnly = false;

  std::mutex fLock;  // guards the fields below; never held while a record is delivered
  std::deque<TLogRecord> fQueue;
  // The first fJournaledCount records of the queue are in the journal.
  size_t fJournaledCount = 0;
  bool fDown = false;
  bool fClosed = false;
  std::string fJournalFile;

  // Guards the journal file and fJournalLoaded; taken before fLock, never after it.
  std::mutex fJournalLock;
  bool fJournalLoaded = false;
  bool fJournalErrorReported = false;
  std::atomic<bool> fDropReported{false};
  uint32_t fRetryWait = LogDeliveryFirstRetryWait;
  std::unique_ptr<TSimpleThread> fThread;  // set and taken under fLock
};

// The journal line of a record (a JSON array of its texts, escaped to ASCII,
// and a line feed) and back; false for a line that is no record.
std::string LogRecordToJournalLine(const TLogRecord& iRecord);
bool LogRecordFromJournalLine(const std::string& iLine, TLogRecord& oRecord);

}  // namespace tessaron
