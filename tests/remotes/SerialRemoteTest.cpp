// Serial-line remotes: command lines on a pseudo-terminal, split at carriage
// returns, bounded, and a line that goes away and comes back.
#include <gtest/gtest.h>

#include <filesystem>

#include "remotes/CoreRemoteModule.h"
#include "remotes/SerialRemote.h"
#include "remotes/RemoteTestSupport.h"
#include "support/PseudoTerminal.h"

namespace tessaron::test {
namespace {

// Checks how command text becomes commands, first on the splitter alone with a table of blocks,
// then through a configured remote that reads a pseudo-terminal. In the device tests the
// configuration is written before the instance starts, and the list or the remote is then
// activated. Where commands are expected, the execute log is set up before the first write and the
// test waits for a number of commands. Problems with the line are read from the instance's log,
// since activating the list does not throw them.
struct TSplitCase {
  const char* Name;
  std::vector<std::string> Blocks;
  std::vector<std::string> Lines;
  size_t Overflows = 0;
};

TEST(CommandLineSplitterTest, LinesEndAtCarriageReturnsWhateverTheBlocks) {
  const std::string longLine(40, 'x');
  // The limit below is 32 bytes and does not count the carriage return: 32 y's pass although their
  // block has 33 bytes. 40 x's overflow, and "more" still belongs to the dropped line, so "OK" is
  // the first line to come out. Three such blocks, 120 bytes, are one overflow.
  const TSplitCase cases[] = {
      {"one block, one line", {"PLAYER 1-1 START\r"}, {"PLAYER 1-1 START"}},
      {"a line split over two blocks", {"PLAYER 1-1 ST", "ART\r"}, {"PLAYER 1-1 START"}},
      {"two lines in one block", {"A\rB\r"}, {"A", "B"}},
      {"line feeds stay at the front of the next line", {"A\r\nB\r\n"}, {"A", "\nB"}},
      {"an empty line is a line", {"\r\rX\r"}, {"", "", "X"}},
      {"the rest waits for its carriage return", {"A\rB"}, {"A"}},
      {"a carriage return alone ends the waiting line", {"AB", "\r"}, {"AB"}},
      {"a line beyond the limit is dropped to its end", {longLine, "more\rOK\r"}, {"OK"}, 1},
      {"the limit itself is allowed", {std::string(32, 'y') + "\r"}, {std::string(32, 'y')}},
      {"a flood without end is dropped once", {longLine, longLine, longLine}, {}, 1},
  };
  for (const TSplitCase& c : cases) {
    TCommandLineSplitter splitter(32);
    std::vector<std::string> lines;
    size_t overflows = 0;
    for (const std::string& block : c.Blocks) {
      splitter.Add(block, [&](const std::string& l) { lines.push_back(l); }, [&] { ++overflows; });
      // Checked after each block and not just at the end, because what is held back must stay
      // bounded while a flood is still running.
      EXPECT_LE(splitter.Pending(), 32u) << c.Name;
    }
    EXPECT_EQ(lines, c.Lines) << c.Name;
    EXPECT_EQ(overflows, c.Overflows) << c.Name;
  }
}

class SerialRemoteTest : public ::testing::Test {
 protected:
  // Both files must be there before the instance starts. The remote names its port COM3, and the
  // section of that name leads to the device path.
  void Start(const std::string& iDevice) {
    fRemotes.WriteConfig("serial", "[COM3]\r\nDevice=" + iDevice + "\r\n");
    fRemotes.WriteConfig("remote", "[Remote0]\r\nType=Serial\r\nPort=COM3\r\n");
    fRemotes.Start({ModuleOf<TCoreRemoteModule>()});
  }
  void TearDown() override { fRemotes.Stop(); }
  TRef<TSerialRemote> Remote() { return TRef<TSerialRemote>(dynamic_cast<TSerialRemote*>(fRemotes.Remotes()->GetItem(0).get())); }
  // Waits up to about 20 seconds (4000 times 5 ms). The condition is asked once more for the
  // result, so it must be repeatable without side effects.
  static bool WaitFor(const std::function<bool()>& iDone) {
    for (int i = 0; i < 4000 && !iDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return iDone();
  }
  TRemoteInstance fRemotes;
};

TEST_F(SerialRemoteTest, ConfiguredLinesBecomeCommandsInTheirOrder) {
  TPseudoTerminal line;
  Start(line.Path());
  ASSERT_TRUE(Remote());
  EXPECT_EQ(Remote()->GetCaption(), "Serial port (COM3)");
  EXPECT_EQ(Remote()->GetPort(), "COM3");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(Remote()->GetActive());
  TExecuteLog executed(fRemotes.Data());
  line.Write("A;B\r");
  // Left unfinished on purpose: the wait below must see the two commands of "A;B" and nothing of
  // this line.
  line.Write("PLAYER 1-1 ST");
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"A", "B"}));
  // Ends the waiting line. The line feed in front of ON AIR does not become part of the command,
  // and the last line, a line feed alone, gives no command, which is why five are expected in the
  // end.
  line.Write("ART\r\nON AIR\r\n\r");
  // Windows-1252 text arrives as UTF-8.
  line.Write("SYSTEMLOG Caf\xE9\r");
  EXPECT_EQ(executed.Wait(5), (std::vector<std::string>{"A", "B", "PLAYER 1-1 START", "ON AIR", "SYSTEMLOG Caf\xC3\xA9"}));
}

TEST_F(SerialRemoteTest, ALineThatNeverEndsIsDroppedAndReportedOnce) {
  TPseudoTerminal line;
  Start(line.Path());
  fRemotes.Remotes()->SetActive(true);
  TExecuteLog executed(fRemotes.Data());
  const std::string flood(1000, 'x');
  // With the limit at the 4096 bytes the message names, 13 writes send 13000 bytes, over three
  // times the limit. A remote that began a new line after each drop would report more than once.
  for (size_t sent = 0; sent < 3 * MaxSerialLineLength; sent += flood.size()) line.Write(flood);
  line.Write("\rOK\r");
  // Waiting for OK first makes sure that the flood has been worked through before the reports are
  // counted.
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"OK"}));
  EXPECT_EQ(fRemotes.CountLogged("Serial port (COM3): a line longer than 4096 bytes was dropped"), 1u);
}

TEST_F(SerialRemoteTest, APortThatCannotBeOpenedFailsTheActivationAndIsTriedAgain) {
  const std::string missing = fRemotes.Fixture().Path("no-such-line").string();
  Start(missing);
  fRemotes.Remotes()->SetActive(true);
  EXPECT_FALSE(Remote()->GetActive());
  bool logged = false;
  // Just the start of the message is compared; the reason after it comes from the failed opening.
  for (const std::string& l : fRemotes.Log())
    if (l.rfind("Error (de-)activating object \"Serial port (COM3)\": ", 0) == 0) logged = true;
  EXPECT_TRUE(logged);
  TPseudoTerminal line;
  // The configured path stays the same and now leads to a real line, so a second activation
  // succeeds without a new configuration.
  std::filesystem::create_symlink(line.Path(), missing);
  Remote()->SetActive(true);
  EXPECT_TRUE(Remote()->GetActive());
}

TEST_F(SerialRemoteTest, ALineThatGoesAwayIsReportedOnceAndCommandsComeAgainWhenItIsBack) {
  auto first = std::make_unique<TPseudoTerminal>();
  const std::string link = fRemotes.Fixture().Path("adapter").string();
  std::filesystem::create_symlink(first->Path(), link);
  Start(link);
  fRemotes.Remotes()->SetActive(true);
  TExecuteLog executed(fRemotes.Data());
  first->Write("ONE\r");
  // ONE must have arrived before the line hangs up, or it could be lost with it.
  ASSERT_EQ(executed.Wait(1).size(), 1u);
  first->HangUp();
  auto warnings = [&] {
    size_t n = 0;
    for (const std::string& l : fRemotes.Log())
      if (l.rfind("Serial port COM3 (" + link + ") closed: ", 0) == 0) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return warnings() == 1; }));
  TPseudoTerminal second;
  // The new link is made beside the old one and renamed over it, because a link cannot be created
  // where one exists. The rename replaces it in one step.
  std::filesystem::create_symlink(second.Path(), link + ".new");
  std::filesystem::rename(link + ".new", link);
  ASSERT_TRUE(WaitFor([&] { return fRemotes.CountLogged("Serial port COM3 (" + link + ") is back and open again") == 1; }));
  second.Write("TWO\r");
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"ONE", "TWO"}));
  // Counted again after the return: the attempts to reopen in between must not have added reports.
  EXPECT_EQ(warnings(), 1u);
  EXPECT_TRUE(Remote()->GetActive());
}

}  // namespace
}  // namespace tessaron::test
