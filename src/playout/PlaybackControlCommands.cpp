// The messages of a playback control: its decks' changes, the due events of
// its event list and the text commands of the remote controller.
//
// Every message is handled inside an update of the control, with its lock
// held.  What calls other objects (a due event's actions) runs once that
// update has ended.  What reads files (LOAD, INSERT, APPEND, ADDFILE,
// INSERTFILE, CHECK) runs on the control's file-job worker, one job after
// the other in the order the commands came, without the lock and away from
// the message thread, which carries the decks' reports that start the next
// item: an import that runs auto cue over a ten-hour file, or a named pipe
// that never delivers, holds up only the commands behind it.  The worker
// hands each result back as a message; the entries go in under the update
// of that message, and the command's line goes to the system log after it.
#include <algorithm>

#include "app/InstanceHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Events.h"
#include "interfaces/Logger.h"
#include "model/Playlist.h"
#include "playout/PlaybackControl.h"
#include "playout/FileJobWorker.h"
#include "playout/PlaybackControlCommandParser.h"

namespace tessaron {

namespace {

// Every file-import task: tags, durations, cue points, the sidecars.
constexpr uint32_t kAllFileImportTasks = 127;

using TCommand = TPlaybackControlTextCommand;

// The worker's note that a result waits in the mailbox.
constexpr const char* kFileJobMessage = "PLAYBACKCONTROL_FILEJOB";

// The log lines of a file command: done, failed.
std::pair<const char*, const char*> FileJobTexts(TCommand::TKind iKind) {
  switch (iKind) {
    case TCommand::tcLoad: return {"Loaded %s", "Error loading %s: %s"};
    case TCommand::tcInsert: return {"Inserted %s", "Error inserting %s: %s"};
    case TCommand::tcAppend: return {"Appended %s", "Error appending %s: %s"};
    case TCommand::tcAddFile: return {"Added %s", "Error adding %s: %s"};
    case TCommand::tcInsertFile: return {"Inserted %s", "Error inserting %s: %s"};
    default: return {"", ""};
  }
}

}  // namespace

void TPlaybackControl::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYERCONTROL_CHANGE") {
    // A pre-listen deck's change starts no pass.
    if (iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsInteger() == int32_t(ptPFLPlayer)) return;
    fChanged |= PLAYBACKCONTROL_CHANGE_PLAYERS;
    return;
  }
  if (type == "INSTANCE_TIMECORRECTION") {
    if (fUpdateThread) fUpdateThread->SignalEvent();
    return;
  }
  if (type == "EVENTLIST_EVENT") {
    HandleEventListEvent(iMessage);
    return;
  }
  if (type == kFileJobMessage) {
    ApplyFileJobResults();
    return;
  }
  if (type == "EXECUTE") {
    if (iMessage->GetDataCount() > 0) ExecuteTextCommand(iMessage->GetData(0).AsString());
    return;
  }
  TBasePlaybackControl::HandleMessage(iMessage);
}

bool TPlaybackControl::ExecuteTextCommand(const std::string& iCommand) {
  TUpdateScope update(*this);
  TCommand command;
  try {
    command = ParsePlaybackControlTextCommand(fIndex + 1, iCommand, fOptions);
  } catch (const std::exception& e) {
    // A text the expressions cannot read is no command of ours; it is told.
    LogAfterUpdate(lcError, std::string(e.what()));
    return false;
  }
  if (command.Kind == TCommand::tcNone) return false;
  try {
    switch (command.Kind) {
      case TCommand::tcNone: break;
      case TCommand::tcAutomationOn: SetAutomation(true); break;
      case TCommand::tcAutomationOff: SetAutomation(false); break;
      case TCommand::tcAutomationToggle: SetAutomation(!fAutomation); break;
      case TCommand::tcAutomationPlay: AutomationPlay(); break;
      case TCommand::tcAutomationNext: AutomationNext(); break;
      case TCommand::tcAutomationForceNext: AutomationForceNext(); break;
      case TCommand::tcAutomationStop: AutomationStop(); break;
      case TCommand::tcAutomationBreak: AutomationBreak(); break;
      case TCommand::tcAssistNext: AssistNext(); break;
      case TCommand::tcSwapPlayers: SwapPlayers(command.Player1, command.Player2); break;
      case TCommand::tcOptions: SetOptions(command.Options); break;
      case TCommand::tcCheck:
      case TCommand::tcLoad:
      case TCommand::tcInsert:
      case TCommand::tcAppend:
      case TCommand::tcAddFile:
      case TCommand::tcInsertFile: PostFileJob(command); break;
      case TCommand::tcAllPlayers:
        for (size_t p = 0; p < fPlayer.size(); ++p) fPlayer[p]->ExecutePlayerCommand(command.PlayerCommand);
        break;
    }
  } catch (const std::exception& e) {
    // A verb that fails leaves the control as it was; the text is told.
    LogAfterUpdate(lcError, std::string(e.what()));
  }
  return true;
}

void TPlaybackControl::PostFileJob(const TCommand& iCommand) {
  if (!fFileJobs) fFileJobs = std::make_unique<TFileJobWorker>("FileJobs " + std::to_string(fIndex));
  TFileJobResult job;
  job.Kind = iCommand.Kind;
  job.Filename = iCommand.Filename;
  std::vector<TRef<IPlaylistItem>> items;
  if (iCommand.Kind == TCommand::tcCheck) {
    // The entries as they are now; their items are checked without the lock.
    const int32_t count = EntryCount();
    for (int32_t i = 0; i < count; ++i) {
      items.push_back(DoGetPlaylistItem(i));
      job.CheckedEntries.push_back(DoGetPlaylistItemMetadata(i));
    }
    job.CheckTexts.resize(items.size());
  }
  fFileJobsPending.fetch_add(1, std::memory_order_acq_rel);
  // Only shared things go along: the worker may outlive the control.
  fFileJobs->Post([instance = fInstance, handle = fHandle, mailbox = fFileJobMailbox, job = std::move(job),
                   items = std::move(items)]() mutable {
    try {
      switch (job.Kind) {
        case TCommand::tcCheck:
          for (size_t i = 0; i < items.size() && !mailbox->Closed.load(std::memory_order_acquire); ++i)
            job.CheckTexts[i] = items[i] ? items[i]->ErrorCheck() : std::string();
          break;
        case TCommand::tcLoad:
        case TCommand::tcInsert:
        case TCommand::tcAppend:
          CheckReadableFile(job.Filename);
          job.List = CreatePlaylistFromFile(instance, job.Filename);
          break;
        case TCommand::tcAddFile:
        case TCommand::tcInsertFile:
          CheckReadableFile(job.Filename);
          job.Item =
              CreatePlaylistItemFromFile(instance, job.Filename, TFileImportTasks::FromBits(kAllFileImportTasks));
          break;
        default: break;
      }
    } catch (const std::exception& e) {
      job.Failed = true;
      job.Error = e.what();
    }
    items.clear();
    if (mailbox->Closed.load(std::memory_order_acquire)) return;
    {
      std::lock_guard g(mailbox->Lock);
      mailbox->Results.push_back(std::move(job));
    }
    if (TRef<IMessageDispatcher> dispatcher = instance ? instance->GetMessageDispatcher() : nullptr)
      dispatcher->PostMessage(handle, TRef<IBaseMessage>(new TBaseMessage(0, kFileJobMessage)));
  });
}

void TPlaybackControl::ApplyFileJobResults() {
  std::vector<TFileJobResult> results;
  {
    std::lock_guard g(fFileJobMailbox->Lock);
    results.swap(fFileJobMailbox->Results);
  }
  for (TFileJobResult& result : results) {
    try {
      ApplyFileJobResult(result);
    } catch (const std::exception& e) {
      LogAfterUpdate(lcError, std::string(e.what()));
    }
    fFileJobsPending.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void TPlaybackControl::ApplyFileJobResult(TFileJobResult& ioResult) {
  if (ioResult.Kind == TCommand::tcCheck) {
    int32_t errors = 0;
    for (size_t i = 0; i < ioResult.CheckedEntries.size(); ++i) {
      const std::string& text = ioResult.CheckTexts[i];
      if (!text.empty()) ++errors;
      // An entry deleted meanwhile has a detached metadata that nobody reads.
      if (TRef<IPlaylistItemMetadata> metadata = ioResult.CheckedEntries[i]) {
        TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
        text.empty() ? flags.Exclude(pisfError) : flags.Include(pisfError);
        metadata->SetStatusFlags(flags);
      }
    }
    if (errors > 0)
      LogAfterUpdate(lcError,
                     FormatMessageText(Translate("Error check completed, %d errors found"), {std::to_string(errors)}));
    else
      LogAfterUpdate(lcInfo, Translate("Error check completed, no errors found"));
    return;
  }
  const auto [done, failed] = FileJobTexts(ioResult.Kind);
  if (!ioResult.Failed) {
    try {
      switch (ioResult.Kind) {
        case TCommand::tcLoad:
          // The contents are replaced; entries a busy deck holds stay.
          Clear();
          SetTitle(ioResult.List->GetTitle());
          SetBaseTime(ioResult.List->GetBaseTime());
          SetTag(ioResult.List->GetTag());
          AppendPlaylistEntries(TRef<IPlaylist>(this), ioResult.List);
          break;
        case TCommand::tcInsert:
          InsertList(std::max(GetNextIndex(), 0), TRef<IBaseList>(ioResult.List.get()), true);
          break;
        case TCommand::tcAppend: AppendPlaylistEntries(TRef<IPlaylist>(this), ioResult.List); break;
        case TCommand::tcAddFile: Add(TRef<IInterface>(ioResult.Item.get())); break;
        case TCommand::tcInsertFile: Insert(std::max(GetNextIndex(), 0), TRef<IInterface>(ioResult.Item.get())); break;
        default: break;
      }
    } catch (const std::exception& e) {
      ioResult.Failed = true;
      ioResult.Error = e.what();
    }
  }
  if (ioResult.Failed)
    LogAfterUpdate(lcError, FormatMessageText(Translate(failed), {ioResult.Filename, ioResult.Error}));
  else
    LogAfterUpdate(lcInfo, FormatMessageText(Translate(done), {ioResult.Filename}));
}

void TPlaybackControl::HandleEventListEvent(const TRef<IBaseMessage>& iMessage) {
  if (!fEventList || iMessage->GetDataCount() < 1) return;
  const TObjectID id = TObjectID(iMessage->GetData(0).AsInt64());
  const bool regardless = iMessage->GetDataCount() > 1 && iMessage->GetData(1).AsBoolean();
  // The event list is another object: it is asked once the update has ended.
  CallAfterUpdate([this, id, regardless] {
    TRef<IEventList> events;
    bool automation = false;
    {
      TReadScope read(*this);
      events = fEventList;
      automation = fAutomation;
    }
    if (!events) return;
    TRef<IEventListItem> event = Supports<IEventListItem>(events->FindByID(id));
    // An event no longer in the list is passed over.
    if (!event) return;
    const bool runs = regardless || (event->GetRunInAutomation() && automation) ||
                      (event->GetRunInAssist() && !automation);
    if (!runs) return;
    try {
      LogTo(fInstance, lcInfo, FormatMessageText(Translate("Executing event %s"), {event->GetDescription()}));
      if (TRef<IActionList> actions = event->GetActions()) actions->ExecuteAsync(fIndex, 0);
    } catch (const std::exception& e) {
      LogTo(fInstance, lcError, std::string(e.what()));
      if (fInstance && fInstance->GetOptions().Contains(goDebugMode)) SaveBugReport(fInstance);
    }
  });
}

}  // namespace tessaron
