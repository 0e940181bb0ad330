// Serial ports: one adapter per name, settings from the configuration, and
// bytes both ways on a pseudo-terminal mapped to a port name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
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

// An instance reduced to a configuration in a temporary folder and a logger. The members are
// public so the fixture can set and clear them in a chosen order.
class TSerialTestInstance : public TTestInstance {
 public:
  // The config folder has to exist before the configuration is created on it.
  TSerialTestInstance() {
    std::filesystem::create_directories(fRoot.Path() / "config");
    fConfig = MakeRef<TIniFileConfiguration>((fRoot.Path() / "config").string());
  }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<ILogger> GetLogger() override { return fLogger; }

  // Declared first, so the folder outlives the configuration that uses it.
  TTempDir fRoot;
  TRef<IConfiguration> fConfig;
  TRef<ILogger> fLogger;
};

// Creates a fresh instance for each test and the port manager only when it is first needed, so a
// test can write port settings beforehand.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Errors of message handlers go to the system log of the queue's instance.
    SetMessageErrorLog([](IInstanceData* iInstance, const std::string& iText) {
      // An instance without a logger simply loses the text.
      if (TRef<ILogger> logger = ServiceOf<ILogger>(iInstance)) logger->SystemLog(lcError, iText);
    });
    // The logger is created with the instance as its owner, so the instance has to be there first
    // and receives the logger afterwards.
    fInstance = TRef<TSerialTestInstance>(new TSerialTestInstance());
    fInstance->fLogger = TRef<ILogger>(CreateObject<TLogger>(Instance()));
  }
  // The manager goes first, while its ports can still reach the logger and the configuration.
  // Those are then cleared before the instance itself is let go.
  void TearDown() override {
    fManager = nullptr;
    fInstance->fLogger = nullptr;
    fInstance->fConfig = nullptr;
    fInstance = nullptr;
  }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }
  // Writes one key of the port's section in the "serial" configuration. The tests do this before
  // the port's adapter exists, since a later change is not expected to reach it.
  void Set(const std::string& iPort, const std::string& iKey, const std::string& iValue) {
    fInstance->fConfig->WriteString("serial", iPort, iKey, iValue);
  }
  // The lock makes sure that two threads asking at once create one manager. It is released on
  // return, so a race inside GetPort is left for the manager to handle.
  TSerialPortManager& Manager() {
    std::lock_guard g(fManagerLock);
    if (!fManager) fManager = CreateObject<TSerialPortManager>(Instance());
    return *fManager;
  }
  // The temporary reference ends with the statement, so the result stays valid only because the
  // manager holds on to its adapters.
  TComPortAdapter& Adapter(const std::string& iName) {
    return *dynamic_cast<TComPortAdapter*>(Manager().GetPort(iName).get());
  }
  // Returns a fixed text when the call succeeds, so a comparison with an expected message fails
  // readably.
  std::string ErrorOf(const std::string& iName) {
    try {
      Manager().GetPort(iName);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }

  TRef<TSerialTestInstance> fInstance;
  // Guards the creation of fManager, not the use of it.
  std::mutex fManagerLock;
  TRef<TSerialPortManager> fManager;
};

TEST_F(SerialPortTest, OneAdapterPerNameWhateverItsCase) {
  TRef<IComPort> first = Manager().GetPort("COM3");
  TRef<IComPort> second = Manager().GetPort("com3");
  EXPECT_EQ(first.get(), second.get());
  // The adapter keeps the spelling of the first request, whichever spelling finds it later.
  EXPECT_EQ(Adapter("Com3").GetPortName(), "COM3");
  EXPECT_EQ(first->GetPort(), 3);
  EXPECT_EQ(Manager().GetAdapterCount(), 1);
  EXPECT_NE(Manager().GetPort("COM4").get(), first.get());
  EXPECT_EQ(Manager().GetAdapterCount(), 2);
}

// The threads meet both in the fixture's creation of the manager and in GetPort. The addresses and
// the count together show that no second adapter was made.
TEST_F(SerialPortTest, TwoThreadsAskingAtOnceGetOneAdapter) {
  IComPort* ports[2] = {};
  std::thread first([&] { ports[0] = Manager().GetPort("COM20").get(); });
  std::thread second([&] { ports[1] = Manager().GetPort("COM20").get(); });
  first.join();
  second.join();
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(Manager().GetAdapterCount(), 1);
}

// A rejected name must not leave an adapter behind, so the count stays at the one made for COM1.
TEST_F(SerialPortTest, InvalidNamesAddNothing) {
  Manager().GetPort("COM1");
  EXPECT_EQ(ErrorOf("LPT1"), "Invalid port: LPT1");
  EXPECT_EQ(ErrorOf("COM"), "Invalid port: COM");
  // Lower case finds an adapter that exists, as "com3" does above, but it cannot create a new one.
  EXPECT_EQ(ErrorOf("com7"), "Invalid port: com7");
  // The form is right but the number is too large, so this is a range error and not an invalid
  // name.
  EXPECT_THROW(Manager().GetPort("COM70000"), ERangeError);
  EXPECT_EQ(Manager().GetAdapterCount(), 1);
  // What follows the number is free.
  EXPECT_EQ(Manager().GetPort("COM12:")->GetPort(), 12);
}

TEST_F(SerialPortTest, SettingsComeFromTheConfiguration) {
  // Each row sets a single key. The other columns show the defaults: 8 data bits, no parity, 1
  // stop bit.
  struct TCase {
    const char *Key, *Value;
    int32_t DataBits;
    TSerialParity Parity;
    int32_t StopBits;
  };
  // Data bits are brought into the range 7 to 8, so 5 gives 7 and 9 gives 8. Parity goes by an
  // upper-case letter, so "even" counts as none while "Even" and "O" work. A stop bit value of 1.5
  // gives 2, and the unknown 3 falls back to 1.
  const TCase cases[] = {
      {"ByteSize", "5", 7, TSerialParity::None, 1},   {"ByteSize", "9", 8, TSerialParity::None, 1},
      {"ByteSize", "7", 7, TSerialParity::None, 1},   {"Parity", "even", 8, TSerialParity::None, 1},
      {"Parity", "Even", 8, TSerialParity::Even, 1},  {"Parity", "O", 8, TSerialParity::Odd, 1},
      {"Parity", "Mark", 8, TSerialParity::Mark, 1},  {"Parity", "S", 8, TSerialParity::Space, 1},
      {"Parity", "", 8, TSerialParity::None, 1},      {"StopBits", "1.5", 8, TSerialParity::None, 2},
      {"StopBits", "2", 8, TSerialParity::None, 2},   {"StopBits", "3", 8, TSerialParity::None, 1},
  };
  // Each row gets a port of its own, COM1 to COM12, because an adapter made for an earlier row
  // would be returned with its old settings.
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
  // Without a Device key the path comes from the number less one, so COM40 is ttyS39.
  EXPECT_EQ(Adapter("COM40").GetDevicePath(), "/dev/ttyS39");
  Set("COM41", "Device", "/dev/ttyUSB0");
  EXPECT_EQ(Adapter("COM41").GetDevicePath(), "/dev/ttyUSB0");
}

// Settings are checked when the adapter is made. A failure stores nothing, so the next request
// reads the configuration again and can succeed.
TEST_F(SerialPortTest, BufferSizesOutsideTheirRangeFailUntilMended) {
  Set("COM5", "RxBuffer", "70000");
  EXPECT_THROW(Manager().GetPort("COM5"), ERangeError);
  Set("COM5", "RxBuffer", "100");
  // RxBuffer is valid by now, so this failure comes from TxBuffer alone.
  Set("COM5", "TxBuffer", "-1");
  EXPECT_THROW(Manager().GetPort("COM5"), ERangeError);
  EXPECT_EQ(Manager().GetAdapterCount(), 0);
  Set("COM5", "TxBuffer", "200");
  TComPortAdapter& adapter = Adapter("COM5");
  // The buffers keep their configured sizes.
  adapter.SetRxBuffer(1);
  adapter.SetTxBuffer(2);
  // The sizes asked for by the two calls above have no effect.
  EXPECT_EQ(adapter.GetRxBufferSize(), 100);
  EXPECT_EQ(adapter.GetTxBufferSize(), 200);
}

TEST_F(SerialPortTest, ParametersChangeParityAndStopBitsOnly) {
  Set("COM2", "BaudRate", "19200");
  TComPortAdapter& adapter = Adapter("COM2");
  // The baud rate 300 and the 7 data bits are ignored: 19200 and 8 remain.
  adapter.SetParameters(300, 7, 'E', 2.0f);
  TSerialSettings settings = adapter.GetSettings();
  EXPECT_EQ(settings.BaudRate, 19200);
  EXPECT_EQ(settings.DataBits, 8);
  EXPECT_EQ(settings.Parity, TSerialParity::Even);
  EXPECT_EQ(settings.StopBits, 2);
  // An unknown parity letter gives no parity, and 3.0 leaves 2 stop bits, unlike the configured
  // value "3", which gives 1.
  adapter.SetParameters(300, 7, 'x', 3.0f);
  EXPECT_EQ(adapter.GetSettings().Parity, TSerialParity::None);
  EXPECT_EQ(adapter.GetSettings().StopBits, 2);
  adapter.SetParameters(300, 7, 'S', 1.0f);
  EXPECT_EQ(adapter.GetSettings().Parity, TSerialParity::Space);
  EXPECT_EQ(adapter.GetSettings().StopBits, 1);
}

// The list may also hold ports of the machine the test runs on, so it is searched for names and
// not compared as a whole.
TEST_F(SerialPortTest, ThePortListNamesPresentDevices) {
  TPseudoTerminal line;
  Set("COM7", "Device", line.Path());
  Set("COM8", "Device", (fInstance->fRoot.Path() / "missing").string());
  TRef<IStrings> ports = Manager().GetPortList();
  EXPECT_GE(ports->IndexOf("COM7"), 0);
  // A negative index means the name is not in the list.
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
    // Only the path is looked for, since the rest of the message is not fixed here.
    EXPECT_NE(e.Message().find(missing), std::string::npos);
  }
  // A file that is no terminal is refused as well.
  WriteFileBytes(missing, "x");
  // The path now exists as a regular file, so this failure has another cause than the one above.
  EXPECT_THROW(port->Open(), EInOutError);
}

TEST_F(SerialPortTest, BytesGoBothWaysAndEveryUserHearsThem) {
  TPseudoTerminal line;
  Set("COM3", "Device", line.Path());
  Set("COM3", "Parity", "E");
  TRef<IComPort> port = Manager().GetPort("COM3");
  // Declared before the queues, so the logs outlive the handlers that write to them.
  TMessageLog first, second;
  TDefaultMessageQueue firstQueue(Instance(), "TFirstUser"), secondQueue(Instance(), "TSecondUser");
  firstQueue.SetOnMessage([&](const TRef<IBaseMessage>& m) { first.Add(m); });
  secondQueue.SetOnMessage([&](const TRef<IBaseMessage>& m) { second.Add(m); });
  port->AddObserver(firstQueue.GetHandle());
  // The other spelling yields the same adapter, so both observers hang on one port.
  Manager().GetPort("com3")->AddObserver(secondQueue.GetHandle());
  port->Open();
  port->Open();  // already open: nothing happens

  // Received chunks, assembled by the test (the port announces them as they come).
  auto received = [](TMessageLog& iLog) {
    // A chunk may end anywhere, so the tests compare the joined bytes and not the number of
    // messages.
    std::string bytes;
    for (auto& m : iLog.Messages()) {
      EXPECT_EQ(m->GetMessageType(), "COMPORT_DATA");
      EXPECT_EQ(m->GetData(0).AsString(), "COM3");
      bytes += m->GetData(1).AsString();
    }
    return bytes;
  };
  // The length is given because the text contains a zero byte, which would end a plain C string: 5
  // letters, CR, LF, 0 and FF make 9.
  const std::string sent("hello\r\n\0\xFF", 9);
  line.Write(sent);
  // Polls for up to about 10 seconds until both users have the full length.
  for (int i = 0; i < 2000 && (received(first).size() < sent.size() || received(second).size() < sent.size()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(received(first), sent);
  EXPECT_EQ(received(second), sent);

  // Sends from any thread go out in the order of the calls.
  std::thread other([&] { port->SendStr("one,"); });
  // Joining here fixes the order of the calls, so "one," has to come out before "two,".
  other.join();
  port->SendStr("two,");
  port->SendStr(std::string("\r\n\0", 3));
  // 4 + 4 + 3 bytes. The zero byte has to pass through on sending too.
  EXPECT_EQ(line.Read(11), std::string("one,two,\r\n\0", 11));

  // The observers are removed while their queues still exist.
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
  // The call itself does not throw. The error turns up in the log a little later, hence the
  // polling.
  port->SendStr("lost");
  TRef<ILogEntryList> entries = fInstance->fLogger->GetEntries();
  // The list was fetched once and is asked again and again, so it has to show entries added after
  // it was fetched.
  for (int i = 0; i < 2000 && entries->GetCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // This bare instance logs no starting line, so the error is the only entry.
  ASSERT_EQ(entries->GetCount(), 1);
  EXPECT_EQ(entries->GetItem(0)->GetMessage(), "Error sending data to COM3: The serial port is not open");
  // Opened later, the port works.
  port->Open();
  port->SendStr("ok");
  // Reading "ok" first shows that the earlier "lost" was not kept and sent on opening.
  EXPECT_EQ(line.Read(2), "ok");
}

// The machine's lines from a made-up sysfs tree: real lines only, in order.
TEST(SerialPortListTest, MachineLinesComeFromSysfs) {
  TTempDir dir;
  namespace fs = std::filesystem;
  // Builds one entry of the tree. The device folder marks a line with hardware behind it, and a
  // null iType leaves the type file out.
  auto line = [&](const std::string& iName, bool iDevice, const char* iType) {
    fs::create_directories(dir.Path() / "tty" / iName);
    if (iDevice) fs::create_directories(dir.Path() / "tty" / iName / "device");
    if (iType) WriteFileBytes(dir.Path() / "tty" / iName / "type", std::string(iType) + "\n");
  };
  line("ttyS0", true, "4");    // a real UART
  line("ttyS1", true, "0");    // a stub without hardware
  line("ttyS10", true, "4");
  line("ttyS2", true, "4");
  line("ttyUSB10", true, nullptr);
  line("ttyUSB2", true, nullptr);
  line("ttyACM0", true, nullptr);
  line("tty1", false, nullptr);  // a virtual console
  line("ptmx", false, nullptr);
  // Lines without a device folder and those of type 0 are left out. Numbers are sorted by value,
  // so ttyS2 comes before ttyS10 and ttyUSB2 before ttyUSB10.
  EXPECT_EQ(ListMachineSerialPorts((dir.Path() / "tty").string(), "/dev"),
            (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyACM0", "/dev/ttyUSB2",
                                      "/dev/ttyUSB10"}));
  // A missing tree gives an empty list and no exception.
  EXPECT_TRUE(ListMachineSerialPorts((dir.Path() / "none").string(), "/dev").empty());
}

// Names for the lines: configured names keep their devices, ttyS<n> is
// COM<n+1> where that name is free, USB lines take the lowest free numbers.
TEST_F(SerialPortTest, MachineLinesGetComNames) {
  TPseudoTerminal configured;
  Set("COM2", "Device", configured.Path());
  Set("COM3", "Device", "/dev/missing-line");  // configured: the number stays taken
  // The configured terminal is also among the machine's lines, yet it must appear once, under
  // COM2.
  const std::vector<std::string> machine = {"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS4", "/dev/ttyACM0", "/dev/ttyUSB0",
                                            "/dev/ttyUSB1", configured.Path()};
  // ttyS2 would be COM3, which is configured: it takes the lowest free number.
  const std::vector<TComPortName> expected = {{"COM1", "/dev/ttyS0"},   {"COM2", configured.Path()},
                                              {"COM4", "/dev/ttyS2"},   {"COM5", "/dev/ttyS4"},
                                              {"COM6", "/dev/ttyACM0"}, {"COM7", "/dev/ttyUSB0"},
                                              {"COM8", "/dev/ttyUSB1"}};
  // COM3 is absent because its device does not exist, though its number stays reserved. ttyS4
  // keeps COM5, and the ACM and USB lines follow from COM6.
  EXPECT_EQ(MapComPorts(fInstance->fConfig, machine), expected);
  // The adapter of a machine line opens that line.
  EXPECT_EQ(CreateOwnedObject<TComPortAdapter>(Instance(), "COM7", "/dev/ttyUSB0")->GetDevicePath(), "/dev/ttyUSB0");
  // A configured device wins over the machine's.
  EXPECT_EQ(CreateOwnedObject<TComPortAdapter>(Instance(), "COM2", "/dev/ttyUSB0")->GetDevicePath(), configured.Path());
}

// A line that hangs up (an adapter pulled out) is logged and reported closed;
// when the device is back the port opens again by itself.
TEST_F(SerialPortTest, AHungUpLineIsLoggedAndOpenedAgainWhenItIsBack) {
  auto first = std::make_unique<TPseudoTerminal>();
  const std::string link = (fInstance->fRoot.Path() / "adapter").string();
  // The port is configured with a link, so the test can later put another terminal behind the same
  // path.
  std::filesystem::create_symlink(first->Path(), link);
  Set("COM3", "Device", link);
  TComPortAdapter& port = Adapter("COM3");
  TMessageLog received;
  TDefaultMessageQueue queue(Instance(), "TUser");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) { received.Add(m); });
  port.AddObserver(queue.GetHandle());
  port.Open();
  ASSERT_TRUE(port.IsOpen());
  TRef<ILogEntryList> entries = fInstance->fLogger->GetEntries();
  auto waitFor = [](const std::function<bool()>& iDone) {
    // Waits up to about 20 seconds, then asks once more, so the result reflects the last state.
    for (int i = 0; i < 4000 && !iDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return iDone();
  };

  first->HangUp();
  // Waits for both signs, since the port may be closed a moment before the entry is written or the
  // other way round.
  ASSERT_TRUE(waitFor([&] { return !port.IsOpen() && entries->GetCount() >= 1; }));
  EXPECT_EQ(entries->GetItem(0)->GetCategory(), lcWarning);
  // Compares just the beginning, because the cause after the colon comes from the system.
  EXPECT_EQ(entries->GetItem(0)->GetMessage().rfind("Serial port COM3 (" + link + ") closed: ", 0), 0u)
      << entries->GetItem(0)->GetMessage();

  // The adapter comes back (here: the link names a new line).
  TPseudoTerminal second;
  const std::string fresh = link + ".new";
  std::filesystem::create_symlink(second.Path(), fresh);
  // Renaming replaces the old link in one step, so an attempt to open the port finds either the
  // old line or the new one, never a missing link.
  std::filesystem::rename(fresh, link);
  // Nobody calls Open here: the port has to find the device by itself.
  ASSERT_TRUE(waitFor([&] { return port.IsOpen() && entries->GetCount() >= 2; }));
  EXPECT_EQ(entries->GetItem(1)->GetMessage(), "Serial port COM3 (" + link + ") is back and open again");
  second.Write("back");
  ASSERT_TRUE(received.WaitFor(1));
  std::string bytes;
  ASSERT_TRUE(waitFor([&] {
    // Rebuilds the text from all messages on each round, since "back" may arrive in several
    // pieces.
    bytes.clear();
    for (auto& m : received.Messages()) bytes += m->GetData(1).AsString();
    return bytes == "back";
  })) << bytes;
  // Shows that sending uses the new line as well, not only receiving.
  port.SendStr("out");
  EXPECT_EQ(second.Read(3), "out");
  port.RemoveObserver(queue.GetHandle());
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

// Closing the port while its line is away ends the wait for it.
TEST_F(SerialPortTest, ClosingWhileTheLineIsAwayEndsTheWait) {
  TPseudoTerminal line;
  const std::string link = (fInstance->fRoot.Path() / "adapter").string();
  std::filesystem::create_symlink(line.Path(), link);
  Set("COM4", "Device", link);
  TComPortAdapter& port = Adapter("COM4");
  port.Open();
  line.HangUp();
  // The hang-up is noticed on another thread, so the port counts as open for a short while.
  for (int i = 0; i < 4000 && port.IsOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(port.IsOpen());
  // The port is already down, but it is still waiting for its line. Close has to end that wait.
  port.Close();
  // Opened again by the user once the line is there.
  TPseudoTerminal other;
  // The link may be missing for a moment, as nothing is expected to try the path after Close.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(other.Path(), link);
  // After Close the port opens only on request, even though the device is back.
  port.Open();
  EXPECT_TRUE(port.IsOpen());
  port.Close();
}

}  // namespace
}  // namespace tessaron::test
