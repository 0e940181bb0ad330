// The messages of a playback control: its decks' changes, the due events of
// its event list and the text commands of the remote controller.
//
// Every message is handled inside an update of the control, with its lock
// held.  What reads files (LOAD, INSERT, APPEND, ADDFILE, INSERTFILE, CHECK)
// and what calls other objects (a due event's actions) runs once that update
// has ended, still on the control's message thread and in the order the
// messages came; the entries it brings are put in under a short update of
// their own.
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
#include "playout/PlaybackControlCommandParser.h"

namespace tessaron {

namespace {

// Every file-import task: tags, durations, cue points, the sidecars.
constexpr uint32_t kAllFileImportTasks = 127;

using TCommand = TPlaybackControlTextCommand;

}  // namespace

void TPlaybackControl::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYERCONTROL_CHANGE") {
    // A pre-listen deck's change starts no pass.
    if (iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsInteger() == int32_t(ptPFLPlayer)) return;
    fChanged |= PLAYBACKCONTROL_CHANGE_PLAYERS;
    return;
  }
  if (type == "EVENTLIST_EVENT") {
    HandleEventListEvent(iMessage);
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
  // A file job: reads outside the lock, logs what came of it.
  auto fileJob = [this, file = command.Filename](const char* iDone, const char* iFailed, auto iJob) {
    CallAfterUpdate([this, file, iDone, iFailed, iJob] {
      try {
        iJob(file);
        LogTo(fInstance, lcInfo, FormatMessageText(Translate(iDone), {file}));
      } catch (const std::exception& e) {
        LogTo(fInstance, lcError, FormatMessageText(Translate(iFailed), {file, std::string(e.what())}));
      }
    });
  };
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
        CallAfterUpdate([this] {
          try {
            const int32_t errors = ErrorCheck(TRef<IStrings>(), TRef<IProgressIndicator>());
            if (errors > 0)
              LogTo(fInstance, lcError,
                    FormatMessageText(Translate("Error check completed, %d errors found"), {std::to_string(errors)}));
            else
              LogTo(fInstance, lcInfo, Translate("Error check completed, no errors found"));
          } catch (const std::exception& e) {
            LogTo(fInstance, lcError, std::string(e.what()));
          }
        });
        break;
      case TCommand::tcLoad:
        fileJob("Loaded %s", "Error loading %s: %s", [this](const std::string& iFile) { LoadFromFile(iFile); });
        break;
      case TCommand::tcInsert:
        fileJob("Inserted %s", "Error inserting %s: %s", [this](const std::string& iFile) {
          TRef<IPlaylist> list = CreatePlaylistFromFile(fInstance, iFile);
          TUpdateScope update(*this);
          InsertList(std::max(GetNextIndex(), 0), TRef<IBaseList>(list.get()), true);
        });
        break;
      case TCommand::tcAppend:
        fileJob("Appended %s", "Error appending %s: %s", [this](const std::string& iFile) {
          TRef<IPlaylist> list = CreatePlaylistFromFile(fInstance, iFile);
          AppendPlaylistEntries(TRef<IPlaylist>(this), list);
        });
        break;
      case TCommand::tcAddFile:
        fileJob("Added %s", "Error adding %s: %s", [this](const std::string& iFile) {
          TRef<IPlaylistItem> item =
              CreatePlaylistItemFromFile(fInstance, iFile, TFileImportTasks::FromBits(kAllFileImportTasks));
          Add(TRef<IInterface>(item.get()));
        });
        break;
      case TCommand::tcInsertFile:
        fileJob("Inserted %s", "Error inserting %s: %s", [this](const std::string& iFile) {
          TRef<IPlaylistItem> item =
              CreatePlaylistItemFromFile(fInstance, iFile, TFileImportTasks::FromBits(kAllFileImportTasks));
          TUpdateScope update(*this);
          Insert(std::max(GetNextIndex(), 0), TRef<IInterface>(item.get()));
        });
        break;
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
