// The serial send action on a real line: a pseudo-terminal that the
// configuration maps to "COM3".
#include <gtest/gtest.h>

#include "model/ActionList.h"
#include "model/ActionTestSupport.h"
#include "support/PseudoTerminal.h"

namespace tessaron::test {
namespace {

using SerialActionTest = TActionTest;

TEST_F(SerialActionTest, HexDataArrivesAsBytesAtTheFarEnd) {
  TPseudoTerminal line;
  // The port's name must be mapped to the pseudo-terminal before StartSerialPorts and GetPort run,
  // so that "COM3" leads to this line.
  fInstance->fConfig->WriteString("serial", "COM3", "Device", line.Path());
  fInstance->StartSerialPorts();
  TRef<IComPort> port = fInstance->fSerialPorts->GetPort("COM3");
  port->Open();

  TRef<IActionList> list = CreateActionList(Instance());
  // "$0D0A" is sent as the bytes 13 and 10, "$$0D" as the text "$0D", a lone "$" as nothing and
  // "ABC" unchanged: 2 + 3 + 0 + 3 gives the 8 bytes read below.
  for (const char* data : {"$0D0A", "$$0D", "$", "ABC"}) {
    TRef<IAction> send = NewAction("ComPortSend");
    Supports<IComPortAction>(send)->SetPort("COM3");
    Supports<IBaseStringAction>(send)->SetData(data);
    list->Add(TRef<IInterface>(send));
  }
  list->Execute(0, 0);
  EXPECT_TRUE(fInstance->LogMessages().empty());
  std::string received = line.Read(8);
  // Guards the two index accesses that follow.
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(int(uint8_t(received[0])), 13);
  EXPECT_EQ(int(uint8_t(received[1])), 10);
  EXPECT_EQ(received, "\r\n$0DABC");
  port->Close();
}

}  // namespace
}  // namespace tessaron::test
