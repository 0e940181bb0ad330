// The play log of an own database connection: every start and stop of an
// item of that database becomes one request of the play log routes.
//
// Entries are queued in the order they arrive and written by a thread of
// their own, so neither the playout nor the dispatcher ever waits for the
// database.  While the connection is down the entries stay queued; they are
// written in order when it is back (the start route ignores a start whose
// playback ID is already logged, so an entry that was written but whose
// answer was lost is not written twice).  An entry the database refuses (a
// route error) is logged and dropped, and in debug mode a bug report is
// saved.  A start carries the time the item
// started, not the time it is written.
//
// Entries that have to wait (the connection is down, or the store fails on
// every write: a read-only file, a full disk) are not kept in memory alone:
// each goes into the connection's journal file beside the configuration
// ("config/playlog-<database ID>.journal" under the root folder), one JSON
// line per entry, appended and synced, as soon as the writer finds it cannot
// be written.  A lasting store error is reported in the system log once (and
// its end once).  When the database takes entries again the journal's
// entries go first, in order, and the journal shrinks with each delivery and
// is removed when empty.  Entries still waiting when the writer stops are
// journaled too, and the next writer for the same database (after a
// restart) delivers them.  A journal line that cannot be read (the torn last
// line of a crash) is skipped with a warning.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "framework/SimpleThread.h"
#include "interfaces/Types.h"

namespace tessaron {

class IPersistentObject;
class TBaseDBConnection;

// The longest queue; beyond it the oldest entries are dropped (and logged).
constexpr size_t PlayLogQueueLimit = 100000;

class TPlayLog {
 public:
  // One start or stop as it waits.
  struct TEntry {
    bool Start = true;
    std::string Item, Studio, Station, PlaybackID;
    TDateTime Time = 0;
    double Duration = 0;
  };

  explicit TPlayLog(TBaseDBConnection& iConnection);
  ~TPlayLog();
  TPlayLog(const TPlayLog&) = delete;
  TPlayLog& operator=(const TPlayLog&) = delete;

  void Start();
  // Ends the writer; entries still queued go into the journal.
  void Stop();

  // Queues a start / a stop.
  void AddStart(const std::string& iItemID, TDateTime iTime, const std::string& iStudio,
                const std::string& iStation, const std::string& iPlaybackID);
  void AddStop(const std::string& iItemID, const std::string& iPlaybackID, double iDuration);
  // Wakes the writer (the connection came back).
  void Wake();
  // Entries not written yet.
  size_t Pending();
  // Of those, the ones kept in the journal file.
  size_t Journaled();

 private:
  void Add(TEntry iEntry);
  void Run(TThreadControl& iControl);
  // Writes the queue's head entries while the connection takes them.
  void Flush(TThreadControl& iControl);
  // The entries cannot be written now: the ones not yet in the journal go
  // there; iError (when not empty) is reported once.
  void Park(const std::string& iError);
  // The journal's entries go in front of the queue, once, as soon as the
  // journal's name is known (on the writer's thread, or in Stop).
  void LoadJournal();
  // The journal again, holding only the entries still journaled.
  void RewriteJournal();
  std::string JournalFilename();

  TBaseDBConnection& fConnection;
  std::mutex fLock;  // guards fQueue and fJournaledCount; never held while a request runs
  std::deque<TEntry> fQueue;
  // The first fJournaledCount entries of the queue are in the journal, the
  // others are not: new entries come at the back, the journal takes every
  // entry after its own at once, and delivery takes them from the front.
  size_t fJournaledCount = 0;
  // The writer's own (its thread, or Stop after it ended).
  std::string fJournalFile;
  bool fJournalLoaded = false;
  bool fErrorReported = false;
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace tessaron
