#include "app/ComPortAdapter.h"

#include <algorithm>
#include <cctype>

#include "app/TextFormat.h"
#include "framework/BaseMessage.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

constexpr const char* SerialCategory = "serial";

int32_t CheckedBufferSize(int32_t iValue) {
  if (iValue < 0 || iValue > 65535) throw ERangeError("Range check error");
  return iValue;
}

}  // namespace

int32_t ComPortNumber(const std::string& iName) {
  // "^COM(\d+)": upper-case "COM" and at least one digit; what follows is free.
  size_t end = 3;
  while (end < iName.size() && iName[end] >= '0' && iName[end] <= '9') ++end;
  if (iName.compare(0, 3, "COM") != 0 || end == 3) throw EMessage(FormatMessageText("Invalid port: %s", {iName}));
  int64_t number = 0;
  for (size_t i = 3; i < end; ++i) {
    number = number * 10 + (iName[i] - '0');
    if (number > 65535) throw ERangeError("Range check error");
  }
  return int32_t(number);
}

std::string ComPortDevicePath(const TRef<IConfiguration>& iConfig, const std::string& iName, int32_t iNumber) {
  std::string fallback = iNumber >= 1 ? "/dev/ttyS" + std::to_string(iNumber - 1) : std::string();
  if (!iConfig) return fallback;
  return iConfig->ReadString(SerialCategory, iName, "Device", fallback);
}

TComPortConfig ReadComPortConfig(const TRef<IConfiguration>& iConfig, const std::string& iName, int32_t iNumber) {
  TComPortConfig config;
  config.Device = ComPortDevicePath(iConfig, iName, iNumber);
  if (!iConfig) return config;
  config.Settings.BaudRate = iConfig->ReadInteger(SerialCategory, iName, "BaudRate", 9600);
  config.Settings.DataBits = std::clamp(iConfig->ReadInteger(SerialCategory, iName, "ByteSize", 8), 7, 8);
  std::string parity = iConfig->ReadString(SerialCategory, iName, "Parity", "N");
  switch (parity.empty() ? 'N' : parity[0]) {
    case 'E':
      config.Settings.Parity = TSerialParity::Even;
      break;
    case 'O':
      config.Settings.Parity = TSerialParity::Odd;
      break;
    case 'M':
      config.Settings.Parity = TSerialParity::Mark;
      break;
    case 'S':
      config.Settings.Parity = TSerialParity::Space;
      break;
    default:
      config.Settings.Parity = TSerialParity::None;
  }
  std::string stopBits = iConfig->ReadString(SerialCategory, iName, "StopBits", "1");
  config.Settings.StopBits = (stopBits == "2" || stopBits == "1.5") ? 2 : 1;
  config.RxBuffer = CheckedBufferSize(iConfig->ReadInteger(SerialCategory, iName, "RxBuffer", 4096));
  config.TxBuffer = CheckedBufferSize(iConfig->ReadInteger(SerialCategory, iName, "TxBuffer", 4096));
  return config;
}

TComPortAdapter::TComPortAdapter(const TRef<IInstanceData>& iInstance, const std::string& iPort)
    : TUpdateObject(iInstance), fPort(iPort), fComPort(std::make_unique<TSerialDevice>()) {
  fPortNumber = ComPortNumber(iPort);
  TComPortConfig config = ReadComPortConfig(iInstance ? iInstance->GetConfig() : TRef<IConfiguration>(), iPort,
                                            fPortNumber);
  fDevicePath = config.Device;
  fRxBuffer = config.RxBuffer;
  fTxBuffer = config.TxBuffer;
  fComPort->SetSettings(config.Settings);
  fComPort->SetOnDataAvailable([this](const std::string& iBytes) { DataAvailable(iBytes); }, "ComPort " + iPort);
}

TComPortAdapter::~TComPortAdapter() = default;

void TComPortAdapter::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, GetClassName());
}

void TComPortAdapter::BeforeDestruction() {
  // The reader announces through the object: it ends before the object goes.
  fComPort->Close();
  TUpdateObject::BeforeDestruction();
}

void TComPortAdapter::SetParameters(int32_t iBaudRate, uint8_t iByteSize, char iParity, float iStopBits) {
  TSerialSettings settings = fComPort->GetSettings();
  switch (iParity) {
    case 'E':
      settings.Parity = TSerialParity::Even;
      break;
    case 'M':
      settings.Parity = TSerialParity::Mark;
      break;
    case 'O':
      settings.Parity = TSerialParity::Odd;
      break;
    case 'S':
      settings.Parity = TSerialParity::Space;
      break;
    default:
      settings.Parity = TSerialParity::None;
  }
  if (iStopBits == 1.0f)
    settings.StopBits = 1;
  else if (iStopBits == 1.5f || iStopBits == 2.0f)
    settings.StopBits = 2;
  fComPort->SetSettings(settings);
}

void TComPortAdapter::Open() { fComPort->Open(fDevicePath); }

void TComPortAdapter::Close() { fComPort->Close(); }

void TComPortAdapter::SetDTR(bool iValue) {
  TUpdateScope update(*this);
  fComPort->SetDTR(iValue);
}

void TComPortAdapter::SendStr(const std::string& Tx) {
  TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : TRef<IMessageDispatcher>();
  if (!dispatcher || !fMessageQueue) return;
  dispatcher->PostMessage(fMessageQueue->GetHandle(), NewMessage(GetObjectID(), "COMPORT_SENDDATA", {TVariant(Tx)}));
}

void TComPortAdapter::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "COMPORT_SENDDATA" || iMessage->GetDataCount() < 1) return;
  try {
    fComPort->Write(iMessage->GetData(0).AsString());
  } catch (const Exception& e) {
    // The queue writes user messages to the system log.
    throw EMessage(FormatMessageText("Error sending data to %s: %s", {fPort, e.Message()}));
  }
}

void TComPortAdapter::DataAvailable(const std::string& iBytes) {
  TUpdateScope update(*this);
  NotifyObserversWithData("COMPORT_DATA", {TVariant(fPort), TVariant(iBytes)});
}

}  // namespace tessaron
