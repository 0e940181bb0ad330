/*
 * Turns COM names into serial device paths and connects such a device to observers and a message
 * queue. The free functions read a port's settings from the configuration, list the machine's
 * serial lines and give those lines COM names. The adapter resolves its path and settings in the
 * constructor but touches the port only at Open. Received bytes travel from the device's callback
 * to the observers as COMPORT_DATA; bytes to send are posted as COMPORT_SENDDATA and written in
 * HandleMessage. CreateMessageQueue has to run before SendStr has any effect, and
 * BeforeDestruction closes the device because its callbacks use the adapter.
 */
#include "app/ComPortAdapter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "framework/TextFormat.h"
#include "framework/BaseMessage.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

constexpr const char* SerialCategory = "serial";

// Accepts 0 to 65535, both included; other values raise instead of being clamped.
int32_t CheckedBufferSize(int32_t iValue) {
  if (iValue < 0 || iValue > 65535) throw ERangeError("Range check error");
  return iValue;
}

}  // namespace

// "COM12:" gives 12, while "COM", "com1" and "CO" raise EMessage.
int32_t ComPortNumber(const std::string& iName) {
  // "^COM(\d+)": upper-case "COM" and at least one digit; what follows is free.
  size_t end = 3;
  while (end < iName.size() && iName[end] >= '0' && iName[end] <= '9') ++end;
  if (iName.compare(0, 3, "COM") != 0 || end == 3) throw EMessage(FormatMessageText("Invalid port: %s", {iName}));
  int64_t number = 0;
  for (size_t i = 3; i < end; ++i) {
    number = number * 10 + (iName[i] - '0');
    // Checked after each digit, so that a long row of digits raises before the number can
    // overflow.
    if (number > 65535) throw ERangeError("Range check error");
  }
  return int32_t(number);
}

std::string ComPortDevicePath(const TRef<IConfiguration>& iConfig, const std::string& iName, int32_t iNumber) {
  // COM names count from 1 and ttyS lines from 0: COM1 falls back to /dev/ttyS0. COM0 has no
  // counterpart and gets an empty path.
  std::string fallback = iNumber >= 1 ? "/dev/ttyS" + std::to_string(iNumber - 1) : std::string();
  if (!iConfig) return fallback;
  return iConfig->ReadString(SerialCategory, iName, "Device", fallback);
}

TComPortConfig ReadComPortConfig(const TRef<IConfiguration>& iConfig, const std::string& iName, int32_t iNumber) {
  TComPortConfig config;
  config.Device = ComPortDevicePath(iConfig, iName, iNumber);
  // Without a configuration the line settings and buffer sizes keep the defaults of
  // TComPortConfig.
  if (!iConfig) return config;
  config.Settings.BaudRate = iConfig->ReadInteger(SerialCategory, iName, "BaudRate", 9600);
  // Sizes outside 7 and 8 are moved to the nearer one: 5 becomes 7 and 9 becomes 8.
  config.Settings.DataBits = std::clamp(iConfig->ReadInteger(SerialCategory, iName, "ByteSize", 8), 7, 8);
  std::string parity = iConfig->ReadString(SerialCategory, iName, "Parity", "N");
  // Only the first character counts, and only in upper case: "Even" gives even parity, "even"
  // gives none.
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
  // The setting is a whole number, so 1.5 is rounded up to 2; any text other than "2" and "1.5"
  // means 1.
  config.Settings.StopBits = (stopBits == "2" || stopBits == "1.5") ? 2 : 1;
  config.RxBuffer = CheckedBufferSize(iConfig->ReadInteger(SerialCategory, iName, "RxBuffer", 4096));
  config.TxBuffer = CheckedBufferSize(iConfig->ReadInteger(SerialCategory, iName, "TxBuffer", 4096));
  return config;
}

namespace {

// "ttyUSB10" as ("ttyUSB", 10), so that numbers sort as numbers.
std::pair<std::string, long> SplitLineName(const std::string& iName) {
  size_t digits = iName.size();
  while (digits > 0 && iName[digits - 1] >= '0' && iName[digits - 1] <= '9') --digits;
  // A name without trailing digits gets -1, which sorts before 0 and lets MapComPorts tell it from
  // a numbered line.
  long number = digits < iName.size() ? std::strtol(iName.c_str() + digits, nullptr, 10) : -1;
  return {iName.substr(0, digits), number};
}

// stat follows links, so a link to a device counts as the device. An empty path or one that is not
// there gives false.
bool IsCharacterDevice(const std::string& iPath) {
  struct stat info {};
  return !iPath.empty() && ::stat(iPath.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// The same device under two names (a link and its target).
bool SameDevice(const std::string& iA, const std::string& iB) {
  struct stat a {}, b {};
  // Compares the node itself as well as its device number, so two separate nodes for one device
  // count as different. False when either path cannot be examined.
  return ::stat(iA.c_str(), &a) == 0 && ::stat(iB.c_str(), &b) == 0 && a.st_rdev == b.st_rdev && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

// Lists the entries of iClassFolder that have hardware, as paths in iDevFolder; the paths
// themselves are not checked here.
std::vector<std::string> ListMachineSerialPorts(const std::string& iClassFolder, const std::string& iDevFolder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // A class folder that cannot be opened sets ec and gives an empty range, so the result is an
  // empty list and not an exception.
  for (const auto& entry : fs::directory_iterator(iClassFolder, ec)) {
    std::string name = entry.path().filename().string();
    // A line with hardware behind it; virtual consoles and pseudo-terminals
    // have no "device".
    if (!fs::exists(entry.path() / "device", ec)) continue;
    // An entry without a readable "type" is kept; one whose type is 0 or not a number is left out.
    std::ifstream type(entry.path() / "type");
    if (type) {
      int value = 0;
      if (!(type >> value) || value == 0) continue;  // a serial-core port without hardware
    }
    names.push_back(name);
  }
  // The ttyS lines come first, then the others by prefix and number: ttyS0, ttyS4, ttyACM0,
  // ttyUSB2, ttyUSB10.
  std::sort(names.begin(), names.end(), [](const std::string& iA, const std::string& iB) {
    auto a = SplitLineName(iA), b = SplitLineName(iB);
    bool aS = a.first == "ttyS", bS = b.first == "ttyS";
    if (aS != bS) return aS;
    return a < b;
  });
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(iDevFolder + "/" + name);
  return paths;
}

// Gives out the names in three passes: configured devices that are present, then ttyS lines on
// their own numbers, then the remaining lines on the free numbers from the lowest up.
std::vector<TComPortName> MapComPorts(const TRef<IConfiguration>& iConfig,
                                      const std::vector<std::string>& iMachinePorts) {
  constexpr int32_t kMaxNumber = 50;
  // Indexed by COM number; entry 0 stays unused.
  std::vector<std::string> configured(kMaxNumber + 1);
  std::vector<std::string> assigned(kMaxNumber + 1);
  if (iConfig)
    for (int32_t n = 1; n <= kMaxNumber; ++n) {
      configured[n] = iConfig->ReadString(SerialCategory, "COM" + std::to_string(n), "Device", "");
      // A configured device that is absent gets no entry in the result, but its text in configured
      // still reserves the name, so no other line takes it over.
      if (IsCharacterDevice(configured[n])) assigned[n] = configured[n];
    }
  // True for a line that the configuration already names, directly or through a link, so that one
  // device does not appear under two names.
  auto claimed = [&](const std::string& iPath) {
    for (int32_t n = 1; n <= kMaxNumber; ++n)
      if (!configured[n].empty() && (configured[n] == iPath || SameDevice(configured[n], iPath))) return true;
    return false;
  };
  std::vector<std::string> others;
  // The ttyS lines first: each on its own number where that name is free.
  for (const std::string& path : iMachinePorts) {
    if (claimed(path)) continue;
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is taken as the name.
    auto [kind, number] = SplitLineName(path.substr(path.rfind('/') + 1));
    // ttyS0 becomes COM1 and ttyS49 COM50. ttyS50 would need COM51, so it joins the others, as
    // does a line whose number is configured or taken.
    if (kind == "ttyS" && number >= 0 && number + 1 <= kMaxNumber && configured[number + 1].empty() &&
        assigned[number + 1].empty())
      assigned[number + 1] = path;
    else
      others.push_back(path);
  }
  // Moves only upwards, as numbers passed over stay taken. With ttyS0 on COM1 and COM2 configured,
  // the first ttyUSB line becomes COM3.
  int32_t next = 1;
  for (const std::string& path : others) {
    while (next <= kMaxNumber && (!configured[next].empty() || !assigned[next].empty())) ++next;
    // Lines beyond the last number are left out of the result.
    if (next > kMaxNumber) break;
    assigned[next] = path;
  }
  std::vector<TComPortName> result;
  for (int32_t n = 1; n <= kMaxNumber; ++n)
    if (!assigned[n].empty()) result.push_back({"COM" + std::to_string(n), assigned[n]});
  return result;
}

TComPortAdapter::TComPortAdapter(const TRef<IInstanceData>& iInstance, const std::string& iPort)
    : TComPortAdapter(iInstance, iPort, std::string()) {}

TComPortAdapter::TComPortAdapter(const TRef<IInstanceData>& iInstance, const std::string& iPort,
                                 const std::string& iMachineDevice)
    : TUpdateObject(iInstance), fPort(iPort), fComPort(std::make_unique<TSerialDevice>()) {
  // Raises for an invalid name before the configuration is read.
  fPortNumber = ComPortNumber(iPort);
  TRef<IConfiguration> configuration = ServiceOf<IConfiguration>(iInstance);
  TComPortConfig config = ReadComPortConfig(configuration, iPort, fPortNumber);
  fDevicePath = config.Device;
  // The device is read again with an empty default, because config.Device already holds the
  // /dev/ttyS fallback and cannot show whether one was configured. A configured device wins over
  // iMachineDevice.
  if (!iMachineDevice.empty() && (!configuration || configuration->ReadString(SerialCategory, iPort, "Device", "").empty()))
    fDevicePath = iMachineDevice;
  fRxBuffer = config.RxBuffer;
  fTxBuffer = config.TxBuffer;
  fComPort->SetSettings(config.Settings);
  // Both callbacks capture this, so they may run only while the adapter lives.
  fComPort->SetOnDataAvailable([this](const std::string& iBytes) { DataAvailable(iBytes); }, "ComPort " + iPort);
  fComPort->SetOnStateChange([this](bool iOpen, const std::string& iReason) { StateChanged(iOpen, iReason); });
}

// Only writes to the system log; observers are not told, and without a logger the change goes
// unrecorded.
void TComPortAdapter::StateChanged(bool iOpen, const std::string& iReason) {
  TRef<ILogger> logger = Service<ILogger>();
  if (!logger) return;
  if (iOpen)
    logger->SystemLog(lcInfo, FormatMessageText("Serial port %s (%s) is back and open again", {fPort, fDevicePath}));
  else
    logger->SystemLog(lcWarning, FormatMessageText("Serial port %s (%s) closed: %s; it opens again when it is back",
                                                   {fPort, fDevicePath, iReason}));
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
  // Any character other than these four sets no parity; it does not keep the current one.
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
  // These values are exact as floats, so comparing with == works. Any other value leaves the stop
  // bits as they were.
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

// Posts the text instead of writing it, so a failed write does not reach the caller but is raised
// in HandleMessage. Without a dispatcher or a queue the text is dropped silently.
void TComPortAdapter::SendStr(const std::string& Tx) {
  TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>();
  if (!dispatcher || !fMessageQueue) return;
  dispatcher->PostMessage(fMessageQueue->GetHandle(), NewMessage(GetObjectID(), "COMPORT_SENDDATA", {TVariant(Tx)}));
}

void TComPortAdapter::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  // The count is checked before GetData(0) is used; other messages are ignored.
  if (iMessage->GetMessageType() != "COMPORT_SENDDATA" || iMessage->GetDataCount() < 1) return;
  try {
    fComPort->Write(iMessage->GetData(0).AsString());
  } catch (const Exception& e) {
    // The queue writes user messages to the system log.
    throw EMessage(FormatMessageText("Error sending data to %s: %s", {fPort, e.Message()}));
  }
}

// Called by the device for received bytes. The port's name goes along, so an observer of several
// adapters can tell them apart.
void TComPortAdapter::DataAvailable(const std::string& iBytes) {
  TUpdateScope update(*this);
  NotifyObserversWithData("COMPORT_DATA", {TVariant(fPort), TVariant(iBytes)});
}

}  // namespace tessaron
