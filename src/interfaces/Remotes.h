// The remote kinds and actions that scripts and dialogs reach without the
// remotes' own classes: a remote on a serial port and an action aimed at one
// configured remote.  The other remote interfaces are in
// remotes/RemoteInterfaces.h.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Actions.h"
#include "interfaces/ConfigObjects.h"

namespace tessaron {

// A remote that reads command lines (or a console protocol) from a serial port.
class IBaseComPortRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D688A1AF-1F6C-4E32-A5C5-2F5DF92AFF8B}");
  // The port name as the serial port manager lists it ("COM3").
  virtual std::string GetPort() = 0;
  virtual void SetPort(const std::string& iValue) = 0;
};

// An action aimed at one configured remote: RemoteID counts, from 0, the
// remotes of the action's kind in the order of the remote list.
class IRemoteAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E4747962-8E93-4FDE-B939-9C306A1FBAD7}");
  virtual int32_t GetRemoteID() = 0;
  virtual void SetRemoteID(int32_t iValue) = 0;
};

}  // namespace tessaron
