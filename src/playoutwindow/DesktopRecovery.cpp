/*
 * Keeps an XML copy of the engine's desktop up to date and loads it back at the next start.
 * Messages from the observed objects lead to Changed, which starts a timer; its timeout runs
 * Write, which builds the text in the GUI thread and leaves the file to a detached thread. The
 * flag behind fWriting is how that thread reports its end. Restore has to come before Start, whose
 * first write replaces the copy left by the last run.
 */
#include "playoutwindow/DesktopRecovery.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "framework/GUIMessageQueue.h"
#include "framework/SXMLDocument.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/TextHelpers.h"
#include "interfaces/Cartwall.h"
#include "interfaces/Logger.h"
#include "interfaces/Objects.h"
#include "interfaces/XML.h"

namespace tessaron {

namespace {

// How long after a change the copy is written: changes in a row (a deck
// that starts, the entries that move up) make one write.
constexpr int DesktopRecoveryDelayMs = 3000;
// The longest the end waits for a write under way.
constexpr int WriteDeadlineSeconds = 3;

// A free function that takes the instance, so the writing thread can log without touching the
// recovery object. Without an instance or logger the text is dropped.
void LogRecovery(const TRef<IInstanceData>& iInstance, TLogCategory iCategory, const std::string& iText) {
  if (TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : TRef<ILogger>()) logger->SystemLog(iCategory, iText);
}

std::string RecoveryOnOff(bool iValue) { return iValue ? "on" : "off"; }

// The entry on air: the first a deck plays, else the next to play.
int32_t RecoveryOnAirIndex(const TRef<IPlaybackControl>& iControl) {
  // The lowest index wins: if entry 2 fades out while entry 3 already plays, the result is 2.
  const int32_t count = iControl->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TPlaybackState state = pbsNone;
    TTimeValue position = -1;
    int32_t player = -1;
    iControl->GetItemPlaybackState(i, state, position, player);
    if (state == pbsPlaying || state == pbsFading || state == pbsPaused) return i;
  }
  return iControl->GetNextIndex();
}

}  // namespace

TDesktopRecovery::TDesktopRecovery(const TRef<IInstanceData>& iInstance, const TRef<IEngine>& iEngine)
    : fInstance(iInstance), fEngine(iEngine) {
  // Single shot: each start leads to one Write, and the next change has to start the timer again.
  fTimer.setSingleShot(true);
  fTimer.setInterval(DesktopRecoveryDelayMs);
  QObject::connect(&fTimer, &QTimer::timeout, this, [this] { Write(); });
}

// Observing ends first, because the queue's handler uses this object. The writing thread holds
// copies of all it needs, so it may outlive the object if the wait runs out. The file stays; only
// Drop removes it.
TDesktopRecovery::~TDesktopRecovery() {
  Observe(false);
  WaitForWrite();
}

// The folder's text is joined without a separator, so it has to end with one. Without an instance
// the name is empty, which Restore takes as no copy.
std::string TDesktopRecovery::FileName() const {
  return fInstance ? fInstance->GetRootFolder() + "config/DesktopRecovery.qxd" : std::string();
}

void TDesktopRecovery::Observe(bool iObserve) {
  if (!iObserve) {
    // The handle belongs to the queue, so the observers are removed before the queue goes.
    // fObserved keeps exactly the objects asked at the start, whatever the engine lists by now.
    if (fQueue)
      for (const TRef<IInterface>& object : fObserved)
        if (TRef<IObservable> observable = Supports<IObservable>(object)) observable->RemoveObserver(fQueue->GetHandle());
    fObserved.clear();
    fQueue.reset();
    return;
  }
  // The queue also marks that observing is on, so a second call does not register twice.
  if (fQueue || !fEngine) return;
  fQueue = std::make_unique<TGUIMessageQueue>(fInstance, "TDesktopRecovery");
  fQueue->SetOnMessage([this](const TRef<IBaseMessage>&) { Changed(); });
  fObserved.push_back(TRef<IInterface>(fEngine));
  for (int32_t i = 0; i < fEngine->GetPlaybackControlCount(); ++i)
    fObserved.push_back(TRef<IInterface>(fEngine->GetPlaybackControl(i)));
  if (TRef<ICartWallControl> wall = fEngine->GetCartwallControl()) fObserved.push_back(TRef<IInterface>(wall));
  for (const TRef<IInterface>& object : fObserved)
    if (TRef<IObservable> observable = Supports<IObservable>(object)) observable->AddObserver(fQueue->GetHandle());
}

bool TDesktopRecovery::Restore() {
  const std::string file = FileName();
  std::error_code ec;
  if (!fEngine || file.empty() || !std::filesystem::exists(file, ec)) return false;
  TRef<ISXMLNode> root, desktop;
  try {
    root = CreateXMLDocFromFile(file)->GetDocumentElement();
    if (root && root->GetNodeName() == "DesktopRecovery") desktop = root->SelectNode("Tessaron");
  } catch (const std::exception& e) {
    // A damaged copy is no reason not to start.
    LogRecovery(fInstance, lcWarning,
                FormatMessageText(Translate("The desktop's recovery copy cannot be read: %s"), {e.what()}));
    return false;
  }
  // A set desktop implies a set root, so the order of the two tests matters. A copy of another
  // desktop is passed over without a log entry.
  if (!desktop || root->GetAttribute("Desktop") != fEngine->GetDesktopFilename()) return false;
  try {
    fEngine->LoadFromXML(desktop);
  } catch (const std::exception& e) {
    LogRecovery(fInstance, lcWarning,
                FormatMessageText(Translate("The desktop's recovery copy cannot be read: %s"), {e.what()}));
    return false;
  }
  // The desktop file does not hold what was on air.
  fEngine->SetModified(true);
  TRef<ISXMLNodeList> children = root->GetChildNodes();
  for (int32_t c = 0; children && c < children->GetCount(); ++c) {
    TRef<ISXMLNode> air = children->GetItem(c);
    if (!air || air->GetNodeName() != "OnAir") continue;
    // A value that is no number becomes -1 and fails the range check, so that playlist is skipped
    // and the others are still restored.
    const int32_t index = StrToIntOrDefault(air->GetAttribute("Playlist"), -1);
    if (index < 0 || index >= fEngine->GetPlaybackControlCount()) continue;
    TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(index);
    const int32_t entry = StrToIntOrDefault(air->GetAttribute("Entry"), -1);
    if (entry >= 0 && entry < control->GetCount()) {
      // The entry that was on air plays again from its start.
      TRef<IPlaylistItem> item = control->GetItem(entry);
      control->SkipTo(item);
      control->MarkItemUnplayed(item);
    }
    // Running counts only together with automation, which is switched on before it is told to
    // play.
    if (air->GetAttribute("Automation") == "on") {
      control->SetAutomation(true);
      if (air->GetAttribute("Running") == "on") control->AutomationPlay();
    }
  }
  LogRecovery(fInstance, lcInfo,
              Translate("The program did not end cleanly: the desktop on air is restored from its recovery copy."));
  return true;
}

// fKeeping is set before Changed, which would not start the timer otherwise. So a first copy is
// due even if nothing changes.
void TDesktopRecovery::Start() {
  fKeeping = true;
  Observe(true);
  Changed();
}

// A running timer is not restarted: changes at 0, 1 and 2.5 seconds lead to one write at 3
// seconds, and steady changes cannot put it off for ever.
void TDesktopRecovery::Changed() {
  fDue = true;
  if (fKeeping && !fTimer.isActive()) fTimer.start();
}

void TDesktopRecovery::Write() {
  if (!fKeeping || !fEngine || !fDue) return;
  // One write at a time: a change meanwhile waits for the next turn.
  if (fWriting && !fWriting->load(std::memory_order_acquire)) {
    // fDue stays set, so the next timeout tries again.
    fTimer.start();
    return;
  }
  fDue = false;
  TRef<ISXMLDocument> document = CreateXMLDoc();
  TRef<ISXMLNode> root = document->CreateElement("DesktopRecovery");
  root->SetAttribute("Desktop", fEngine->GetDesktopFilename());
  // The engine is read here, in the GUI thread; the writing thread gets only the finished text.
  root->AppendChild(fEngine->SaveAsXML(document, false));
  for (int32_t i = 0; i < fEngine->GetPlaybackControlCount(); ++i) {
    TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
    TRef<ISXMLNode> air = document->CreateElement("OnAir");
    air->SetAttribute("Playlist", std::to_string(i));
    air->SetAttribute("Entry", std::to_string(RecoveryOnAirIndex(control)));
    air->SetAttribute("Automation", RecoveryOnOff(control->GetAutomation()));
    air->SetAttribute("Running", RecoveryOnOff(control->GetAutomationPlaying()));
    root->AppendChild(air);
  }
  document->SetDocumentElement(root);
  std::string text = document->GetXMLUTF8(false);
  // Many messages leave the saved state as it was, and equal text costs no disk access.
  if (text == fLastWritten) return;
  fLastWritten = text;
  // The disk may be slow: the GUI thread does not wait for it.  A write
  // that never returns (a disk that hangs) is left behind at the end.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Shared with the thread, so the flag lives as long as either side needs it.
  fWriting = done;
  // Everything is captured by value, and the file name is worked out before the thread starts, so
  // it never uses this object.
  std::thread([file = FileName(), text = std::move(text), instance = fInstance, done] {
    try {
      WriteFileSafely(file, text);
    } catch (const std::exception& e) {
      LogRecovery(instance, lcWarning,
                  FormatMessageText(Translate("The desktop's recovery copy cannot be written: %s"), {e.what()}));
    }
    // Set after a caught failure too, or later writes would wait for ever. The release pairs with
    // the acquire loads in Write and WaitForWrite.
    done->store(true, std::memory_order_release);
  }).detach();
}

// Returns true at once when nothing was ever written. Otherwise it looks every 5 ms and blocks the
// GUI thread meanwhile.
bool TDesktopRecovery::WaitForWrite() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(WriteDeadlineSeconds);
  while (fWriting && !fWriting->load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TDesktopRecovery::WriteNow() {
  fTimer.stop();
  // Without this wait Write would find the earlier write under way and merely start the timer
  // again.
  WaitForWrite();
  fDue = true;
  Write();
  WaitForWrite();
}

// Keeping, timer and observers stop first, so that no new write can start between the wait and the
// removal.
void TDesktopRecovery::Drop() {
  fKeeping = false;
  fTimer.stop();
  Observe(false);
  // A write still under way would put the copy back.
  if (!WaitForWrite()) return;
  // With the error code a missing file or a failed removal does not throw.
  std::error_code ec;
  std::filesystem::remove(FileName(), ec);
}

}  // namespace tessaron
