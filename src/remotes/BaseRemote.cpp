/*
 * Implements what the remotes have in common: turning command tables into string lists and back,
 * observing the application instance, and building the TCP link to a device. Messages of the
 * instance come in through the remote's own queue and end in HandleMessage, while commands go out
 * through ExecuteCommand as notifications. The link's handlers record the device failure that
 * GetFailure later reads, both under fDeviceFailureLock.
 */
#include "remotes/BaseRemote.h"

#include "framework/MessageQueue.h"
#include "framework/StringsAdapter.h"
#include "framework/Translation.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Messages.h"
#include "framework/UpdateScope.h"
#include "remotes/TcpLink.h"

namespace tessaron {

// A null list gives an empty table. Order and duplicate texts are kept, since the entries are
// copied one by one.
TCommandTable CommandTableOf(const TRef<IStrings>& iStrings) {
  TCommandTable table;
  if (!iStrings) return table;
  const int32_t count = iStrings->GetCount();
  table.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) table.emplace_back(iStrings->GetItem(i), iStrings->GetData(i));
  return table;
}

TRef<IStrings> StringsOfCommandTable(const TCommandTable& iTable) {
  TRef<IStrings> strings(new TStringsAdapter());
  for (const auto& [command, value] : iTable) strings->AddObject(command, value);
  return strings;
}

TBaseRemote::TBaseRemote(const TRef<IInstanceData>& iInstance) : TConfigObject(iInstance) {}

std::string TBaseRemote::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("Remote control interface");
}

void TBaseRemote::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TBaseRemote::AfterConstruction() {
  TConfigObject::AfterConstruction();
  // Every message of the instance reaches the remote from now on.
  fObservedInstance = Supports<IObservable>(fInstance);
  if (fObservedInstance && GetMessageQueue()) GetMessageQueue()->BeginObserve(fObservedInstance);
}

void TBaseRemote::BeforeDestruction() {
  // Deactivated (by the base) while the queue still listens: a device
  // thread being stopped may still post.
  TConfigObject::BeforeDestruction();
  if (fObservedInstance && GetMessageQueue()) GetMessageQueue()->EndObserve(fObservedInstance);
  fObservedInstance = nullptr;
}

std::unique_ptr<TTcpLink> TBaseRemote::StartTcpLink(const std::string& iName, const std::string& iDevice,
                                                   std::function<bool(std::string& oHost, uint16_t& oPort)> iWhere,
                                                   TTcpLinkHandlers iHandlers, bool iNoDelay) {
  iHandlers.Wanted = [this, where = std::move(iWhere)](std::string& oHost, uint16_t& oPort) {
    // The lock covers the address and both flags, so they are read together. The host and port may
    // be filled in even when the answer is false.
    TReadScope read(*this);
    return where(oHost, oPort) && fActive && fEnabled;
  };
  iHandlers.Log = [this, iDevice](TLogCategory iCategory, const std::string& iText) {
    Log(iCategory, iDevice + ": " + iText);
  };
  iHandlers.Failed = [this](const std::string& iReason) { SetDeviceFailure(iReason); };
  // The capture moves the caller's Connected out before the assignment replaces it. The old
  // failure is cleared first, then the caller's handler runs if there is one.
  iHandlers.Connected = [this, connected = std::move(iHandlers.Connected)] {
    SetDeviceFailure({});
    if (connected) connected();
  };
  // The handlers hold a plain pointer to this remote, so the link must be destroyed before the
  // remote is.
  auto link = std::make_unique<TTcpLink>(std::move(iHandlers), iName, TcpRemotePassInterval, TcpRemoteRetryDelay);
  link->SetTcpNoDelay(iNoDelay);
  return link;
}

void TBaseRemote::SetDeviceFailure(const std::string& iReason) {
  std::lock_guard lock(fDeviceFailureLock);
  fDeviceFailure = iReason;
}

std::string TBaseRemote::GetFailure() {
  std::string failure = TConfigObject::GetFailure();
  // A failure known to the base comes first. The device's reason is added only while the remote
  // works, so a text left from an earlier run is not shown for a stopped one.
  if (!failure.empty() || !IsWorking()) return failure;
  std::lock_guard lock(fDeviceFailureLock);
  return fDeviceFailure;
}

void TBaseRemote::ExecuteCommand(const std::string& iCommand) {
  if (iCommand.empty()) return;
  NotifyObserversWithData("REMOTE_COMMAND", {TVariant(iCommand)});
}

void TBaseRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TConfigObject::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == "INSTANCE_PFLON")
    SetPFLActive(true);
  else if (type == "INSTANCE_PFLOFF")
    SetPFLActive(false);
}

}  // namespace tessaron
