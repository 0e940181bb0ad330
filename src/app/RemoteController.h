// The remote controls and the text-command language.
//
// TRemoteList: the configured remote controls (category "remote", sections
// "Remote" + number), element "Remotes".
//
// TRemoteController: the instance's one remote controller, the list of its
// remotes and the single entry point of text commands.  ExecuteCommand (from
// any thread) and the "REMOTE_COMMAND" messages of its remotes (served on the
// dispatch thread) split a command at ";" and send every trimmed, non-empty
// part, in order, as an "EXECUTE" message (one data value: the part) to the
// controller's observers and the catch-all queues.  It also counts the open
// pre-listen sources: "PFL_ON" when the first opens, "PFL_OFF" when the last
// one closes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ConfigObjectList.h"
#include "interfaces/ConfigObjects.h"

namespace tessaron {

class TRemoteList : public TConfigObjectList, public virtual IRemoteList {
  TESSARON_PERSISTENT_LIST_GUIDS(IRemoteList, IRemote)
  TESSARON_XML_NODE_NAME("Remotes")

 public:
  using TConfigObjectList::TConfigObjectList;
  TRef<IRemote> GetItem(int32_t iIndex) override;
};

class TRemoteController : public TRemoteList, public virtual IRemoteController {
 public:
  explicit TRemoteController(const TRef<IInstanceData>& iInstance);

  // A new, empty, passive remote list (the configuration pages' working copy).
  TRef<IBaseList> CreateEmpty() override;

  // IRemoteController
  void BeginPFL() override;
  void EndPFL() override;
  int32_t GetPFLCount() override;
  void ExecuteCommand(const std::string& iCommand) override;
  // One command as it is (trimmed), never split: for commands built from a
  // text that may hold ";" (a message to show), which must not become a
  // second command.
  void ExecuteSingleCommand(const std::string& iCommand);

 protected:
  // "REMOTE_COMMAND" runs its first data value; the remotes' change messages
  // are not passed on.
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  int32_t fPFLCount = 0;
};

// The parts of a text command as ExecuteCommand sends them: split at ";",
// each part trimmed of surrounding white space, empty parts left out.
std::vector<std::string> SplitTextCommand(const std::string& iCommand);

}  // namespace tessaron
