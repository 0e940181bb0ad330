// Serial ports: one adapter per name, settings from the configuration, and
// bytes both ways on a pseudo-terminal mapped to a port name.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/ComPortAdapter.h"
#include "app/IniFileConfiguration.h"
#include "app/Logger.h"
#include "app/SerialPortManager.h"
#include "framework/MessageDispatcher.h"
#include "framework/MessageQueue.h"
#include "support/PseudoTerminal.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

class TSerialTestInstance : public TTestInstance {
 public:
  TSerialTestInstance() {
    std::filesystem::create_directories(fRoot.Path() / "config");
    fConfig = MakeRef<TIniFileConfiguration>((fRoot.Path() / "config").string());
  }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<ILogger> GetLogger() override { return fLogger; }

  TTempDir fRoot;
  TRef<IConfiguration> fConfig;
  TRef<ILogger> fLogger;
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Errors of message handlers go to the system log of the queue's instance.
    SetMessageErrorLog([](IInstanceData* iInstance, const std::string& iText) {
      if (TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : TRef<ILogger>()) logger->SystemLog(lcError, iText);
    });
    fInstance = TRef<TSerialTestInstance>(new TSerialTestInstance());
    fInstance->fLogger = TRef<ILogger>(CreateObject<TLogger>(Instance()));
  }
  void TearDown() override {
    fManager = nullptr;
    fInstance->fLogger = nullptr;
    fInstance->fConfig = nullptr;
    fInstance = nullptr;
  }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }
  void Set(const std::string& iPort, const std::string& iKey, const std::string& iValue) {
    fInstance->fConfig->WriteString("serial", iPort, iKey, iValue);
  }
  TSerialPortManager& Manager() {
    std::lock_guard g(fManagerLock);
    if (!fManager) fManager = CreateObject<TSerialPortManager>(Instance());
    return *fManager;
  }
  TComPortAdapter& Adapter(const std::string& iName) {
    return *dynamic_cast<TComPortAdapter*>(Manager().GetPort(iName).get());
  }
  std::string ErrorOf(const std::string& iName) {
    try {
      Manager().GetPort(iName);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }

  TRef<TSerialTestInstance> fInstance;
  std::mutex fManagerLock;
  TRef<TSerialPortManager> fManager;
};

TEST_F(SerialPortTest, OneAdapterPerNameWhateverItsCase) {
  TRef<IComPort> first = Manager().GetPort("COM3");
  TRef<IComPort> second = Manager().GetPort("com3");
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(Adapter("Com3").GetPortName(), "COM3");
  EXPECT_EQ(first->GetPort(), 3);
  EXPECT_EQ(Manager().GetAdapterCount(), 1);
  EXPECT_NE(Manager().GetPort("COM4").get(), first.get());
  EXPECT_EQ(Manager().GetAdapterCount(), 2);
}

TEST_F(SerialPortTest, TwoThreadsAskingAtOnceGetOneAdapter) {
  IComPort* ports[2] = {};
  std::thread first([&] { ports[0] = Manager().GetPort("COM20").get(); });
  std::thread second([&] { ports[1] = Manager().GetPort("COM20").get(); });
  first.join();
  second.join();
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(Manager().GetAdapterCount(), 1);
}

TEST_F(SerialPortTest, InvalidNamesAddNothing) {
  Manager().GetPort("COM1");
  EXPECT_EQ(ErrorOf("LPT1"), "Invalid port: LPT1");
  EXPECT_EQ(ErrorOf("COM"), "Invalid port: COM");
  EXPECT_EQ(ErrorOf("com7"), "Invalid port: com7");
  EXPECT_THROW(Manager().GetPort("COM70000"), ERangeError);
  EXPECT_EQ(Manager().GetAdapterCount(), 1);
  // What follows the number is free.
  EXPECT_EQ(Manager().GetPort("COM12:")->GetPort(), 12);
}

TEST_F(SerialPortTest, SettingsComeFromTheConfiguration) {
  struct TCase {
    const char *Key, *Value;
    int32_t DataBits;
    TSerialParity Parity;
    int32_t StopBits;
  };
  const TCase cases[] = {
      {"ByteSize", "5", 7, TSerialParity::None, 1},   {"ByteSize", "9", 8, TSerialParity::None, 1},
      {"ByteSize", "7", 7, TSerialParity::None, 1},   {"Parity", "even", 8, TSerialParity::None, 1},
      {"Parity", "Even", 8, TSerialParity::Even, 1},  {"Parity", "O", 8, TSerialParity::Odd, 1},
      {"Parity", "Mark", 8, TSerialParity::Mark, 1},  {"Parity", "S", 8, TSerialParity::Space, 1},
      {"Parity", "", 8, TSerialParity::None, 1},      {"StopBits", "1.5", 8, TSerialParity::None, 2},
      {"StopBits", "2", 8, TSerialParity::None, 2},   {"StopBits", "3", 8, TSerialParity::None, 1},
  };
  int number = 1;
  for (const TCase& c : cases) {
    std::string name = "COM" + std::to_string(number++);
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    Set(name, c.Key, c.Value);
    TSerialSettings settings = Adapter(name).GetSettings();
    EXPECT_EQ(settings.DataBits, c.DataBits);
    EXPECT_EQ(settings.Parity, c.Parity);
    EXPECT_EQ(settings.StopBits, c.StopBits);
    EXPECT_EQ(settings.BaudRate, 9600);
  }
  Set("COM40", "BaudRate", "115200");
  EXPECT_EQ(Adapter("COM40").GetSettings().BaudRate, 115200);
  EXPECT_EQ(Adapter("COM40").GetDevicePath(), "/dev/ttyS39");
  Set("COM41", "Device", "/dev/ttyUSB0");
  EXPECT_EQ(Adapter("COM41").GetDevicePath(), "/dev/ttyUSB0");
}

TEST_F(SerialPortTest, BufferSizesOutsideTheirRangeFailUntilMended) {
  Set("COM5", "RxBuffer", "70000");
  EXPECT_THROW(Manager().GetPort("COM5"), ERangeError);
  Set("COM5", "RxBuffer", "100");
  Set("COM5", "TxBuffer", "-1");
  EXPECT_THROW(Manager().GetPort("COM5"), ERangeError);
  EXPECT_EQ(Manager().GetAdapterCount(), 0);
  Set("COM5", "TxBuffer", "200");
  TComPortAdapter& adapter = Adapter("COM5");
  // The buffers keep their configured sizes.
  adapter.SetRxBuffer(1);
  adapter.SetTxBuffer(2);
  EXPECT_EQ(adapter.GetRxBufferSize(), 100);
  EXPECT_EQ(adapter.GetTxBufferSize(), 200);
}

TEST_F(SerialPortTest, ParametersChangeParityAndStopBitsOnly) {
  Set("COM2", "BaudRate", "19200");
  TComPortAdapter& adapter = Adapter("COM2");
  adapter.SetParameters(300, 7, 'E', 2.0f);
  TSerialSettings settings = adapter.GetSettings();
  EXPECT_EQ(settings.BaudRate, 19200);
  EXPECT_EQ(settings.DataBits, 8);
  EXPECT_EQ(settings.Parity, TSerialParity::Even);
  EXPECT_EQ(settings.StopBits, 2);
  adapter.SetParameters(300, 7, 'x', 3.0f);
  EXPECT_EQ(adapter.GetSettings().Parity, TSerialParity::None);
  EXPECT_EQ(adapter.GetSettings().StopBits, 2);
  adapter.SetParameters(300, 7, 'S', 1.0f);
  EXPECT_EQ(adapter.GetSettings().Parity, TSerialParity::Space);
  EXPECT_EQ(adapter.GetSettings().StopBits, 1);
}

TEST_F(SerialPortTest, ThePortListNamesPresentDevices) {
  TPseudoTerminal line;
  Set("COM7", "Device", line.Path());
  Set("COM8", "Device", (fInstance->fRoot.Path() / "missing").string());
  TRef<IStrings> ports = Manager().GetPortList();
  EXPECT_GE(ports->IndexOf("COM7"), 0);
  EXPECT_LT(ports->IndexOf("COM8"), 0);
  // The list is a copy.
  ports->Clear();
  EXPECT_GE(Manager().GetPortList()->IndexOf("COM7"), 0);
}

TEST_F(SerialPortTest, AMissingDeviceCannotBeOpened) {
  std::string missing = (fInstance->fRoot.Path() / "missing").string();
  Set("COM9", "Device", missing);
  TRef<IComPort> port = Manager().GetPort("COM9");
  try {
    port->Open();
    FAIL() << "opened";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find(missing), std::string::npos);
  }
  // A file that is no terminal is refused as well.
  WriteFileBytes(missing, "x");
  EXPECT_THROW(port->Open(), EInOutError);
}

TEST_F(SerialPortTest, BytesGoBothWaysAndEveryUserHearsThem) {
  TPseudoTerminal line;
  Set("COM3", "Device", line.Path());
  Set("COM3", "Parity", "E");
  TRef<IComPort> port = Manager().GetPort("COM3");
  TMessageLog first, second;
  TDefaultMessageQueue firstQueue(Instance(), "TFirstUser"), secondQueue(Instance(), "TSecondUser");
  firstQueue.SetOnMessage([&](const TRef<IBaseMessage>& m) { first.Add(m); });
  secondQueue.SetOnMessage([&](const TRef<IBaseMessage>& m) { second.Add(m); });
  port->AddObserver(firstQueue.GetHandle());
  Manager().GetPort("com3")->AddObserver(secondQueue.GetHandle());
  port->Open();
  port->Open();  // already open: nothing happens

  // Received chunks, assembled by the test (the port announces them as they come).
  auto received = [](TMessageLog& iLog) {
    std::string bytes;
    for (auto& m : iLog.Messages()) {
      EXPECT_EQ(m->GetMessageType(), "COMPORT_DATA");
      EXPECT_EQ(m->GetData(0).AsString(), "COM3");
      bytes += m->GetData(1).AsString();
    }
    return bytes;
  };
  const std::string sent("hello\r\n\0\xFF", 9);
  line.Write(sent);
  for (int i = 0; i < 2000 && (received(first).size() < sent.size() || received(second).size() < sent.size()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(received(first), sent);
  EXPECT_EQ(received(second), sent);

  // Sends from any thread go out in the order of the calls.
  std::thread other([&] { port->SendStr("one,"); });
  other.join();
  port->SendStr("two,");
  port->SendStr(std::string("\r\n\0", 3));
  EXPECT_EQ(line.Read(11), std::string("one,two,\r\n\0", 11));

  port->RemoveObserver(firstQueue.GetHandle());
  port->RemoveObserver(secondQueue.GetHandle());
  port->SetDTR(false);
  port->Close();
  port->Close();  // already closed: nothing happens
}

TEST_F(SerialPortTest, ASendOnAClosedPortIsLogged) {
  TPseudoTerminal line;
  Set("COM3", "Device", line.Path());
  TRef<IComPort> port = Manager().GetPort("COM3");
  port->SendStr("lost");
  TRef<ILogEntryList> entries = fInstance->fLogger->GetEntries();
  for (int i = 0; i < 2000 && entries->GetCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(entries->GetCount(), 1);
  EXPECT_EQ(entries->GetItem(0)->GetMessage(), "Error sending data to COM3: The serial port is not open");
  // Opened later, the port works.
  port->Open();
  port->SendStr("ok");
  EXPECT_EQ(line.Read(2), "ok");
}

}  // namespace
}  // namespace tessaron::test
