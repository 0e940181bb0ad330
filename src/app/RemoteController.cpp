/*
 * Turns text commands into "EXECUTE" notifications and announces when pre-listening starts and
 * ends. A command from a caller or from a remote's message goes through the splitter, and its
 * parts are sent in text order. The single-command path bypasses the splitter. The pre-listen
 * count changes only inside an update, together with its notification.
 */
#include "app/RemoteController.h"

#include "framework/TextHelpers.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Messages.h"

namespace tessaron {

std::vector<std::string> SplitTextCommand(const std::string& iCommand) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= iCommand.size()) {
    size_t semicolon = iCommand.find(';', start);
    if (semicolon == std::string::npos) semicolon = iCommand.size();
    // Each part is trimmed on its own: "ON AIR ;NEXT" runs "ON AIR" and "NEXT".
    std::string part = Trim(iCommand.substr(start, semicolon - start));
    if (!part.empty()) parts.push_back(std::move(part));
    // Also ends the loop: without a further ";" the position is the size, so start becomes size +
    // 1. "A;;B" gives "A" and "B", and an empty command gives no parts.
    start = semicolon + 1;
  }
  return parts;
}

TRef<IRemote> TRemoteList::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IRemote>(ItemAt(iIndex));
  });
}

TRemoteController::TRemoteController(const TRef<IInstanceData>& iInstance) : TRemoteList(iInstance) {}

TRef<IBaseList> TRemoteController::CreateEmpty() {
  // Makes a plain list, not a second controller, so the copy has no pre-listen count and runs no
  // commands.
  return TRef<IBaseList>(CreatePassiveList<TRemoteList>(fInstance));
}

void TRemoteController::BeginPFL() {
  Updating([&] {
    // Two begins and two ends give one "PFL_ON" (0 to 1) and one "PFL_OFF" (1 to 0).
    if (++fPFLCount == 1) NotifyObservers("PFL_ON");
  });
}

void TRemoteController::EndPFL() {
  Updating([&] {
    // An unmatched end keeps the count at 0, so the next start still
    // announces "on".
    if (fPFLCount > 0 && --fPFLCount == 0) NotifyObservers("PFL_OFF");
  });
}

int32_t TRemoteController::GetPFLCount() { return GetLocked(fPFLCount); }

void TRemoteController::ExecuteCommand(const std::string& iCommand) {
  for (const std::string& part : SplitTextCommand(iCommand)) NotifyObserversWithData("EXECUTE", {TVariant(part)});
}

void TRemoteController::ExecuteSingleCommand(const std::string& iCommand) {
  std::string command = Trim(iCommand);
  if (!command.empty()) NotifyObserversWithData("EXECUTE", {TVariant(command)});
}

void TRemoteController::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "REMOTE_COMMAND" || iMessage->GetDataCount() < 1) return;
  ExecuteCommand(iMessage->GetData(0).AsString());
}

}  // namespace tessaron
