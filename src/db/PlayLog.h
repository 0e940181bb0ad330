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
  explicit TPlayLog(TBaseDBConnection& iConnection);
  ~TPlayLog();
  TPlayLog(const TPlayLog&) = delete;
  TPlayLog& operator=(const TPlayLog&) = delete;

  void Start();
  // Ends the writer; queued entries are dropped.
  void Stop();

  // Queues a start / a stop.
  void AddStart(const std::string& iItemID, TDateTime iTime, const std::string& iStudio,
                const std::string& iStation, const std::string& iPlaybackID);
  void AddStop(const std::string& iItemID, const std::string& iPlaybackID, double iDuration);
  // Wakes the writer (the connection came back).
  void Wake();
  // Entries not written yet.
  size_t Pending();

 private:
  struct TEntry {
    bool Start = true;
    std::string Item, Studio, Station, PlaybackID;
    TDateTime Time = 0;
    double Duration = 0;
  };
  void Add(TEntry iEntry);
  void Run(TThreadControl& iControl);
  // Writes the queue's head entries while the connection takes them.
  void Flush(TThreadControl& iControl);

  TBaseDBConnection& fConnection;
  std::mutex fLock;  // guards fQueue; never held while a request runs
  std::deque<TEntry> fQueue;
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace tessaron
