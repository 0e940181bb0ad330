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

void TBaseComPortRemote::DoActivate() {
  TRef<ISerialPortManager> manager = fInstance ? fInstance->GetSerialPortManager() : TRef<ISerialPortManager>();
  if (!manager) throw EMessage(Translate("No serial ports available"));
  TRef<IComPort> port = manager->GetPort(fPort);
  port->Open();
  fComPort = port;
  fComPortID = port->GetObjectID();
  if (GetMessageQueue()) GetMessageQueue()->BeginObserve(TRef<IObservable>(port));
}

void TBaseComPortRemote::DoDeactivate() {
  if (!fComPort) return;
  if (GetMessageQueue()) GetMessageQueue()->EndObserve(TRef<IObservable>(fComPort));
  fComPort = nullptr;
  fComPortID = 0;
}

void TBaseComPortRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseRemote::HandleMessage(iMessage);
  if (iMessage->GetMessageType() != "COMPORT_DATA" || iMessage->GetDataCount() < 2) return;
  // A block that was on its way when the remote let go of the port is dropped.
  if (!fComPort || iMessage->GetSender() != fComPortID) return;
  DataReceived(iMessage->GetData(1).AsString());
}

void TSerialRemote::DataReceived(const std::string& iBytes) {
  fLines.Add(
      iBytes, [this](const std::string& iLine) { ExecuteCommand(CodePageToUnicode(iLine, 1252)); },
      [this] {
        Log(lcWarning, FormatMessageText(Translate("%s: a line longer than %d bytes was dropped"),
                                         {DoGetCaption(), std::to_string(MaxSerialLineLength)}));
      });
}

}  // namespace tessaron
