// TBaseRemote: the base of every remote control.
//
// - A configured object (TConfigObject) in the instance's remote list,
//   created by class ID from a numbered section of the "remote" category;
//   it opens its device in DoActivate and closes it in DoDeactivate.
// - Its own queue (the dispatch thread) observes the application instance,
//   so it hears "INSTANCE_PFLON" and "INSTANCE_PFLOFF" and keeps the
//   pre-listen state for the hotkey remotes (SetPFLActive).
// - ExecuteCommand is the one way a remote issues a command: a
//   "REMOTE_COMMAND" message (data: the text) to its observers, among them
//   the remote list, which runs it.  It only posts, so device threads call
//   it without any lock of the remote.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/ConfigObject.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Strings.h"

namespace tessaron {

class TTcpLink;
struct TTcpLinkHandlers;

// A table of commands keyed by a number (a shortcut, a packed MIDI event):
// the entry's text and its value, in table order.
using TCommandTable = std::vector<std::pair<std::string, uint32_t>>;
TCommandTable CommandTableOf(const TRef<IStrings>& iStrings);
TRef<IStrings> StringsOfCommandTable(const TCommandTable& iTable);

class TBaseRemote : public TConfigObject, public virtual IRemote {
  TESSARON_XML_NODE_NAME("Remote");

 public:
  explicit TBaseRemote(const TRef<IInstanceData>& iInstance);

  // "Remote control interface" (translated).
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);

  // Issues one command text (nothing for an empty text).  Any thread.
  void ExecuteCommand(const std::string& iCommand);
  // The instance's pre-listen state as last reported to this remote.
  bool GetPFLActive() const noexcept { return fPFLActive.load(std::memory_order_acquire); }
  // Why the remote failed to start, or, while it works, why its device is
  // not there now (a TCP connection refused or dropped, a port that did not
  // open); empty when nothing failed.
  std::string GetFailure() override;

 protected:
  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // "INSTANCE_PFLON" / "INSTANCE_PFLOFF" call SetPFLActive.  Overrides call
  // the base first.
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  virtual void SetPFLActive(bool iValue) { fPFLActive.store(iValue, std::memory_order_release); }
  // The link of a remote that talks to its device over TCP (iName names its
  // threads), whose threads start at the remote's first activation (its
  // Wake).  It connects while the remote is active and enabled and iWhere,
  // asked under the remote's read lock, answers true and gives the host and
  // port; its log lines begin with iDevice ("SAS: ...").  A failed attempt or
  // a dropped connection is the remote's device failure until the next
  // connection.  The handlers' Wanted, Log and Failed are these; the others
  // are the remote's.
  // The device of the working remote failed (iReason), or works (empty).
  void SetDeviceFailure(const std::string& iReason);
  std::unique_ptr<TTcpLink> StartTcpLink(const std::string& iName, const std::string& iDevice,
                                         std::function<bool(std::string& oHost, uint16_t& oPort)> iWhere,
                                         TTcpLinkHandlers iHandlers, bool iNoDelay = false);

 private:
  std::atomic<bool> fPFLActive{false};
  TRef<IObservable> fObservedInstance;
  std::mutex fDeviceFailureLock;
  std::string fDeviceFailure;
};

}  // namespace tessaron
