#include "db/PlayLog.h"

#include "app/InstanceHelpers.h"
#include "db/OwnDatabase.h"
#include "db/SQLDBRouteHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/SQL.h"

namespace tessaron {

namespace {

// How long the writer waits before it tries a refused write again, and
// between looks at a connection that is down.
constexpr uint32_t PlayLogRetryWait = 5000;

}  // namespace

TPlayLog::TPlayLog(TBaseDBConnection& iConnection) : fConnection(iConnection) {}

TPlayLog::~TPlayLog() { Stop(); }

void TPlayLog::Start() {
  if (fThread) return;
  fThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { Run(iControl); }, "PlayLogThread", tpLower);
  fThread->Start();
}

void TPlayLog::Stop() {
  if (!fThread) return;
  fThread->Terminate();
  fThread->WaitFor();
  fThread.reset();
}

void TPlayLog::AddStart(const std::string& iItemID, TDateTime iTime, const std::string& iStudio,
                        const std::string& iStation, const std::string& iPlaybackID) {
  TEntry entry;
  entry.Start = true;
  entry.Item = iItemID;
  entry.Time = iTime;
  entry.Studio = iStudio;
  entry.Station = iStation;
  entry.PlaybackID = iPlaybackID;
  Add(std::move(entry));
}

void TPlayLog::AddStop(const std::string& iItemID, const std::string& iPlaybackID, double iDuration) {
  TEntry entry;
  entry.Start = false;
  entry.Item = iItemID;
  entry.PlaybackID = iPlaybackID;
  entry.Duration = iDuration;
  Add(std::move(entry));
}

void TPlayLog::Add(TEntry iEntry) {
  bool dropped = false;
  {
    std::lock_guard guard(fLock);
    if (fQueue.size() >= PlayLogQueueLimit) {
      fQueue.pop_front();
      dropped = true;
    }
    fQueue.push_back(std::move(iEntry));
  }
  if (dropped) fConnection.Log(lcError, "Play log queue full: the oldest entry was dropped");
  Wake();
}

void TPlayLog::Wake() {
  if (fThread) fThread->SignalEvent();
}

size_t TPlayLog::Pending() {
  std::lock_guard guard(fLock);
  return fQueue.size();
}

void TPlayLog::Run(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    Flush(iControl);
    iControl.WaitForEvent(PlayLogRetryWait);
  }
}

void TPlayLog::Flush(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    TEntry entry;
    {
      std::lock_guard guard(fLock);
      if (fQueue.empty()) return;
      entry = fQueue.front();
    }
    if (fConnection.GetState() != dsConnected) return;
    TRef<IPersistentObject> document = DBNewObject();
    document->SetString("Item", entry.Item);
    if (entry.Start) {
      document->SetString("Time", FormatISODateTime(false, entry.Time));
      document->SetString("Studio", entry.Studio);
      document->SetString("Station", entry.Station);
      document->SetString("PlaybackID", entry.PlaybackID);
    } else {
      document->SetString("PlaybackID", entry.PlaybackID);
      document->SetNumber("Duration", entry.Duration);
    }
    try {
      fConnection.ProcessRequest("POST", entry.Start ? "/playlistlog/start" : "/playlistlog/stop",
                                 TRef<IPersistentStorage>(document), nullptr);
    } catch (const ESQLError&) {
      // The store failed: the entry stays first in line until it is back.
      return;
    } catch (const std::exception& e) {
      // "Not connected." keeps the entry; anything else is the database
      // refusing this entry, which no retry mends.
      if (fConnection.GetState() != dsConnected) return;
      fConnection.Log(lcError, FormatMessageText(Translate("Error writing log entry into database %s: %s"),
                                                 {fConnection.GetCaption(), std::string(e.what())}));
      // In debug mode the refusal is kept with the error in a bug report.
      SaveBugReport(fConnection.GetInstance());
    }
    std::lock_guard guard(fLock);
    if (!fQueue.empty()) fQueue.pop_front();
  }
}

}  // namespace tessaron
