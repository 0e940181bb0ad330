// Hardware I/O ports from scripts, through a port device that reads back
// what was written (a file standing in for /dev/port), and without one.
#include <atomic>
#include <thread>

#include "scripting/IOPort.h"
#include "scripting/ScriptProgramSupport.h"

namespace tessaron::test {
namespace {

class IOPortTest : public ScriptProgramFixture {
 protected:
  void BeforeModule() override {
    // The file starts as 1024 zero bytes, which leaves room for the ports used here, $10 and $20,
    // when the port number is the offset, as in /dev/port.
    fDevice = Write("ports", std::string(1024, '\0'));
    fInstance->GetConfig()->WriteString("scripting", "IOPort", "Device", fDevice);
  }
  std::string fDevice;
};

TEST_F(IOPortTest, ReadCombineAndWriteAPortAndTwoObjectsShareIt) {
  // Each step works on what the one before left: $F0 and $3C give $30, or $0F gives $3F, xor $FF
  // gives $C0. The second object, q, writes nothing, so its $C0 can only come from the shared
  // device.
  ASSERT_EQ(Run("ports.qxs",
                "var p, q: IIOPort;\n"
                "begin\n"
                "  p := IOPort($10);\n"
                "  p.Write($F0);\n"
                "  p.WriteAND($3C); SystemLog('and ' + IntToHex(p.Read, 2));\n"
                "  p.WriteOR($0F); SystemLog('or ' + IntToHex(p.Read, 2));\n"
                "  p.WriteXOR($FF); SystemLog('xor ' + IntToHex(p.Read, 2));\n"
                "  q := IOPort($10);\n"
                "  SystemLog('same ' + IntToHex(q.Read, 2));\n"
                "end."),
            "");
  for (const char* line : {"and 30", "or 3F", "xor C0", "same C0"}) EXPECT_TRUE(Logged(line)) << line;
}

TEST_F(IOPortTest, WithoutThePortDeviceIOPortFailsClearlyAndTheRestGoesOn) {
  // Replaces the path set in BeforeModule. The folder itself does not exist, so opening cannot
  // succeed by creating the file.
  fInstance->GetConfig()->WriteString("scripting", "IOPort", "Device", (fDir.Path() / "missing" / "port").string());
  EXPECT_EQ(Run("noports.qxs",
                "begin\n"
                "  try\n"
                "    IOPort(1).Write(1);\n"
                "  except\n"
                "    SystemLog('failed: ' + ExceptionMessage);\n"
                "  end;\n"
                "  SystemLog('goes on');\n"
                "end."),
            "");
  // Only the fixed start of the message is matched, since the path after it depends on the test's
  // folder.
  EXPECT_EQ(LinesWith("failed: Port input and output is not available: cannot open ").size(), 1u);
  EXPECT_TRUE(Logged("goes on"));
}

TEST_F(IOPortTest, ScriptsChangingDifferentBitsOfOnePortLoseNoChange) {
  TRef<IIOPort> a = CreateIOPort(fDevice, 0x20);
  TRef<IIOPort> b = CreateIOPort(fDevice, 0x20);
  a->Write(0);
  // Each thread flips its own bit 20001 times. The count is odd, so from 0 the bits end set, 0x01
  // and 0x02 making 0x03; a single flip lost to the other thread's write would leave a bit clear.
  std::thread first([&] {
    for (int i = 0; i < 20001; ++i) a->WriteXOR(0x01);
  });
  std::thread second([&] {
    for (int i = 0; i < 20001; ++i) b->WriteXOR(0x02);
  });
  first.join();
  second.join();
  EXPECT_EQ(a->Read(), 0x03);
}

}  // namespace
}  // namespace tessaron::test
