// The messages of a playback control: its decks' changes, the due events of
// its event list and the text commands of the remote controller.
#include "framework/BaseMessage.h"
#include "playout/PlaybackControl.h"

namespace tessaron {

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

bool TPlaybackControl::ExecuteTextCommand(const std::string& iCommand) { return false; }

void TPlaybackControl::HandleEventListEvent(const TRef<IBaseMessage>& iMessage) {}

}  // namespace tessaron
