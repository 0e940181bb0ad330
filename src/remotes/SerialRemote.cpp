/*
 * Feeds blocks from a shared serial port into a remote and, for the line-based remote, turns them
 * into commands. Activation stores the opened port before the remote's message queue observes it;
 * HandleMessage then filters each message through Received and passes matching bytes to
 * DataReceived. Deactivation takes the port out under its lock and ends the observation. The
 * configured port name and the held port object are separate fields, both called fPort.
 */
#include "remotes/SerialRemote.h"

#include "framework/MessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"

namespace tessaron {

std::string TBaseComPortRemote::GetPort() { return GetLocked(fPort); }

void TBaseComPortRemote::SetPort(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fPort == iValue) return;
  fPort = iValue;
  ConfigValuesChanged();
}

TRef<IConfigValues> TBaseComPortRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteString("Port", fPort);
  return values;
}

void TBaseComPortRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  fPort = iValues->ReadString("Port", fPort);
}

std::string TBaseComPortRemote::DoGetCaption() {
  return FormatMessageText("%s (%s)", {TBaseRemote::DoGetCaption(), fPort});
}

void TRemoteSerialPort::Open(const TRef<IInstanceData>& iInstance, const std::string& iName, TMessageQueue* iQueue) {
  TRef<ISerialPortManager> manager = iInstance ? iInstance->GetSerialPortManager() : TRef<ISerialPortManager>();
  if (!manager) throw EMessage(Translate("No serial ports available"));
  TRef<IComPort> port = manager->GetPort(iName);
  port->Open();
  {
    std::lock_guard lock(fLock);
    fPort = port;
    fID = port->GetObjectID();
  }
  // Observing starts last: a block handled before fID was stored would be refused by Received as
  // another port's.
  if (iQueue) iQueue->BeginObserve(TRef<IObservable>(port));
}

void TRemoteSerialPort::Close(TMessageQueue* iQueue) {
  TRef<IComPort> port;
  {
    std::lock_guard lock(fLock);
    port = std::move(fPort);
    fPort = nullptr;
    fID = 0;
  }
  // The reference moved out above keeps the port alive for this call, which runs after the lock is
  // released.
  if (port && iQueue) iQueue->EndObserve(TRef<IObservable>(port));
}

bool TRemoteSerialPort::Received(const TRef<IBaseMessage>& iMessage, std::string& oBytes) {
  // The count is checked first because the bytes are read from item 1, the second one.
  if (iMessage->GetMessageType() != "COMPORT_DATA" || iMessage->GetDataCount() < 2) return false;
  {
    std::lock_guard lock(fLock);
    if (!fPort || iMessage->GetSender() != fID) return false;
  }
  oBytes = iMessage->GetData(1).AsString();
  return true;
}

TRef<IComPort> TRemoteSerialPort::Port() {
  std::lock_guard lock(fLock);
  return fPort;
}

void TBaseComPortRemote::DoActivate() { fSerial.Open(fInstance, fPort, GetMessageQueue()); }

void TBaseComPortRemote::DoDeactivate() { fSerial.Close(GetMessageQueue()); }

void TBaseComPortRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseRemote::HandleMessage(iMessage);
  std::string bytes;
  if (fSerial.Received(iMessage, bytes)) DataReceived(bytes);
}

void TSerialRemote::DataReceived(const std::string& iBytes) {
  // Blocks need not match lines: "GO 1\rGO" executes "GO 1" and keeps "GO" until a later block
  // brings its carriage return.
  fLines.Add(
      iBytes, [this](const std::string& iLine) { ExecuteCommand(CodePageToUnicode(iLine, 1252)); },
      [this] {
        Log(lcWarning, FormatMessageText(Translate("%s: a line longer than %d bytes was dropped"),
                                         {DoGetCaption(), std::to_string(MaxSerialLineLength)}));
      });
}

}  // namespace tessaron
