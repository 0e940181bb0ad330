// The built-in server's encoder program: one that dies is noticed (the
// connection shows the error, its listeners are let go and no longer
// counted, the program is reaped) and started again after a pause,
// reported once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "interfaces/Logger.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingTestSupport.h"

namespace tessaron::test {
namespace {

// Children of this process that ended and were not reaped.
int Zombies() {
  int zombies = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold blanks, the last ")" ends it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z' && parent == ::getpid()) ++zombies;
  }
  ::closedir(proc);
  return zombies;
}

TEST(BuiltInServerEncoderTest, AnEncoderThatDiesIsNoticedItsListenersGoAndItStartsAgain) {
  TStreamingInstance streaming;
  streaming.Start();
  TRef<TInternalServerEncoderConnection> c = CreateObject<TInternalServerEncoderConnection>(streaming.Inst());
  c->SetPort(FreeLoopbackPort());
  c->SetHostname("127.0.0.1");
  // A program that writes a little and then ends with an error.
  c->SetAudioFormat(sfCustom);
  c->SetMimeType("audio/mpeg");
  c->SetEncoderOptions("sh -c \"printf encoded; sleep 2; exit 3\"");
  streaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
  streaming.Encoder()->Connect(false);
  ASSERT_EQ(c->GetState(), ecsConnected);

  // A listener connects while the program runs: it gets the header and
  // what was encoded, and its reading ends when the program does.
  const std::string url = "http://127.0.0.1:" + std::to_string(c->GetListeningPort()) + "/";
  std::atomic<bool> listenerEnded{false};
  std::string heard;
  std::thread listener([&] {
    heard = TIcecastServer::Fetch(url, "", "", 0, 30000);
    listenerEnded = true;
  });
  ASSERT_TRUE(WaitFor([&] { return c->GetListeners() == 1 || c->GetState() == ecsError; }));
  ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsError; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return listenerEnded.load(); }, 5000));
  listener.join();
  EXPECT_EQ(heard, "encoded");
  EXPECT_EQ(c->GetListeners(), 0);
  EXPECT_EQ(c->GetListeningPort(), 0);
  EXPECT_EQ(Zombies(), 0);
  EXPECT_EQ(streaming.LogCount(lcError, "the encoding process \"sh -c printf encoded; sleep 2; exit 3\" ended"), 1);

  // After the pause it starts again, and dying again so soon is not
  // reported again.
  ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsConnected; }, 15000));
  EXPECT_GT(c->GetListeningPort(), 0);
  ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsError; }, 10000));
  EXPECT_EQ(streaming.LogCount(lcError, "the encoding process"), 1);
  streaming.Encoder()->Disconnect();
  EXPECT_EQ(c->GetState(), ecsDisconnected);
  EXPECT_EQ(Zombies(), 0);
}

}  // namespace
}  // namespace tessaron::test
