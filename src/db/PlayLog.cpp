#include "db/PlayLog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/InstanceHelpers.h"
#include "db/OwnDatabase.h"
#include "db/SQLDBRouteHelpers.h"
#include "framework/PersistentStorage.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "interfaces/InstanceData.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/SQL.h"

namespace tessaron {

namespace {

// How long the writer waits before it tries a refused write again, and
// between looks at a connection that is down.
constexpr uint32_t PlayLogRetryWait = 5000;

// The request document of an entry; iWithRoute adds which route takes it
// (the journal's form).
TRef<IPersistentObject> EntryDocument(const TPlayLog::TEntry& iEntry, bool iWithRoute) {
  TRef<IPersistentObject> document = DBNewObject();
  if (iWithRoute) document->SetString("Route", iEntry.Start ? "start" : "stop");
  document->SetString("Item", iEntry.Item);
  if (iEntry.Start) {
    document->SetString("Time", FormatISODateTime(false, iEntry.Time));
    document->SetString("Studio", iEntry.Studio);
    document->SetString("Station", iEntry.Station);
    document->SetString("PlaybackID", iEntry.PlaybackID);
  } else {
    document->SetString("PlaybackID", iEntry.PlaybackID);
    document->SetNumber("Duration", iEntry.Duration);
  }
  return document;
}

// One journal line: the JSON of the entry, escaped to ASCII (so no line
// feed inside), and a line feed.
std::string JournalLine(const TPlayLog::TEntry& iEntry) {
  return TRef<IPersistentStorage>(EntryDocument(iEntry, true))->AsJSon(false, true) + "\n";
}

bool ParseJournalLine(const std::string& iLine, TPlayLog::TEntry& oEntry) {
  TRef<IPersistentStorage> node;
  try {
    node = PersistentStorageFromJSON(iLine);
  } catch (const std::exception&) {
    return false;
  }
  TRef<IPersistentObject> o = node && node->GetType() == ptObject ? node->AsObject() : TRef<IPersistentObject>();
  if (!o) return false;
  const std::string route = o->FindString("Route", "");
  if (route != "start" && route != "stop") return false;
  oEntry.Start = route == "start";
  oEntry.Item = o->FindString("Item", "");
  oEntry.PlaybackID = o->FindString("PlaybackID", "");
  if (oEntry.Item.empty()) return false;
  if (oEntry.Start) {
    oEntry.Time = ParseISODateTime(o->FindString("Time", ""), 0);
    oEntry.Studio = o->FindString("Studio", "");
    oEntry.Station = o->FindString("Station", "");
    if (oEntry.Time == 0) return false;
  } else {
    oEntry.Duration = o->FindNumber("Duration", 0);
  }
  return true;
}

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
  // What did not reach the database waits in the journal for the next start.
  Park({});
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
      if (fJournaledCount > 0) --fJournaledCount;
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

size_t TPlayLog::Journaled() {
  std::lock_guard guard(fLock);
  return fJournaledCount;
}

void TPlayLog::Run(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    Flush(iControl);
    iControl.WaitForEvent(PlayLogRetryWait);
  }
}

void TPlayLog::Flush(TThreadControl& iControl) {
  LoadJournal();
  bool delivered = false, deliveredJournaled = false;
  while (!iControl.Terminated()) {
    TEntry entry;
    {
      std::lock_guard guard(fLock);
      if (fQueue.empty()) break;
      entry = fQueue.front();
    }
    if (fConnection.GetState() != dsConnected) {
      Park({});
      break;
    }
    try {
      fConnection.ProcessRequest("POST", entry.Start ? "/playlistlog/start" : "/playlistlog/stop",
                                 TRef<IPersistentStorage>(EntryDocument(entry, false)), nullptr);
    } catch (const ESQLError& e) {
      // The store failed: the entry stays first in line until it takes it.
      Park(e.what());
      break;
    } catch (const std::exception& e) {
      // "Not connected." keeps the entry; anything else is the database
      // refusing this entry, which no retry mends.
      if (fConnection.GetState() != dsConnected) {
        Park({});
        break;
      }
      fConnection.Log(lcError, FormatMessageText(Translate("Error writing log entry into database %s: %s"),
                                                 {fConnection.GetCaption(), std::string(e.what())}));
      // In debug mode the refusal is kept with the error in a bug report.
      SaveBugReport(fConnection.GetInstance());
    }
    delivered = true;
    std::lock_guard guard(fLock);
    if (!fQueue.empty()) {
      fQueue.pop_front();
      if (fJournaledCount > 0) {
        --fJournaledCount;
        deliveredJournaled = true;
      }
    }
  }
  if (deliveredJournaled) RewriteJournal();
  if (delivered && fErrorReported) {
    fErrorReported = false;
    fConnection.Log(lcInfo, FormatMessageText(Translate("The play log is written into database %s again."),
                                              {fConnection.GetCaption()}));
  }
}

void TPlayLog::Park(const std::string& iError) {
  LoadJournal();
  if (!iError.empty() && !fErrorReported) {
    fErrorReported = true;
    fConnection.Log(lcError,
                    FormatMessageText(Translate("Error writing log entry into database %s: %s"),
                                      {fConnection.GetCaption(), iError}) +
                        (fJournalFile.empty() ? std::string()
                                              : " " + FormatMessageText(Translate("The entries wait in %s."),
                                                                        {fJournalFile})));
  }
  if (fJournalFile.empty()) return;
  std::string lines;
  size_t count = 0;
  {
    std::lock_guard guard(fLock);
    for (size_t i = fJournaledCount; i < fQueue.size(); ++i) lines += JournalLine(fQueue[i]);
    count = fQueue.size() - fJournaledCount;
  }
  if (count == 0) return;
  try {
    std::filesystem::create_directories(std::filesystem::path(fJournalFile).parent_path());
    AppendFileSynced(fJournalFile, lines);
  } catch (const std::exception& e) {
    fConnection.Log(lcError, FormatMessageText(Translate("Cannot keep the play log in %s: %s"),
                                               {fJournalFile, std::string(e.what())}));
    return;
  }
  std::lock_guard guard(fLock);
  // Only this thread takes entries from the front, so the ones just
  // written are still the ones after the journaled ones.
  fJournaledCount = std::min(fJournaledCount + count, fQueue.size());
}

std::string TPlayLog::JournalFilename() {
  const TRef<IInstanceData>& instance = fConnection.GetInstance();
  const std::string root = instance ? instance->GetRootFolder() : std::string();
  std::string id;
  // The ID names a file: only its letters, digits and dashes.
  for (char c : fConnection.GetDatabaseID())
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') id += c;
  if (root.empty() || id.empty()) return {};
  return (std::filesystem::path(root) / "config" / ("playlog-" + id + ".journal")).string();
}

void TPlayLog::LoadJournal() {
  if (fJournalLoaded) return;
  fJournalFile = JournalFilename();
  // Not known yet (no database ID): nothing can have been journaled.
  if (fJournalFile.empty()) return;
  fJournalLoaded = true;
  std::deque<TEntry> entries;
  const TJournalRead read = ReadJournalLines(fJournalFile, [&](const std::string& iLine) {
    TEntry entry;
    if (!ParseJournalLine(iLine, entry)) return false;
    entries.push_back(std::move(entry));
    return true;
  });
  if (read.Unreadable > 0)
    fConnection.Log(lcWarning, FormatMessageText(Translate("Skipped %s unreadable lines of the play log journal %s"),
                                                 {std::to_string(read.Unreadable), fJournalFile}));
  {
    std::lock_guard guard(fLock);
    fQueue.insert(fQueue.begin(), entries.begin(), entries.end());
    fJournaledCount += entries.size();
  }
  if (read.NeedsRewrite) RewriteJournal();
}

void TPlayLog::RewriteJournal() {
  if (fJournalFile.empty()) return;
  std::string lines;
  {
    std::lock_guard guard(fLock);
    for (size_t i = 0; i < fJournaledCount && i < fQueue.size(); ++i) lines += JournalLine(fQueue[i]);
  }
  try {
    RewriteJournalFile(fJournalFile, lines);
  } catch (const std::exception& e) {
    // The entries delivered stay in the journal; the start route takes a
    // start it already has as done, so they are not logged twice.
    fConnection.Log(lcError, FormatMessageText(Translate("Cannot keep the play log in %s: %s"),
                                               {fJournalFile, std::string(e.what())}));
  }
}

}  // namespace tessaron
