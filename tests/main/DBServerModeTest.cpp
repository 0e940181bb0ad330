// The built program in the "dbserver" run mode: it serves the configured
// library file on the configured port with the configured accounts until it
// is asked to end, and keeps its settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ProgramSpawn.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "framework/Base64.h"
#include "framework/TextHelpers.h"
#include "support/TestSupport.h"

extern char** environ;

namespace tessaron {
namespace {

uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

// One request; "" when nobody answers.
std::string Ask(uint16_t iPort, const std::string& iRequest) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(iPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    timeval timeout{30, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::send(s, iRequest.data(), iRequest.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
  }
  ::close(s);
  return reply;
}

// Without a display the server runs headless; with one it shows its window.
// Either way SIGTERM (a service manager, a shutdown) ends it cleanly.
class DBServerModeTest : public testing::TestWithParam<const char*> {};

TEST_P(DBServerModeTest, TheProgramServesTheLibraryUntilItIsAskedToEnd) {
  test::TTempDir dir;
  const std::string library = dir / "library.qxdb";
  std::string id;
  {
    TRef<ISQLConnection> file = TDBConnectionLite::CreateConnection(library, "FULL");
    id = CreateDatabaseSchema(*file, TSQLDialect::SQLite);
  }
  const std::string root = dir / "root";
  const uint16_t port = FreePort();
  std::filesystem::create_directories(root + "/config");
  test::WriteFileBytes(root + "/config/database.ini",
                       "[Database0]\nType=TessaronDBLite\nFilename=" + library + "\nDatabaseID=" + id + "\n");
  test::WriteFileBytes(root + "/config/dbserver.ini",
                       "[Database TessaronDB:" + id + "]\nEnabled=on\nPort=" + std::to_string(port) +
                           "\nUser0_Type=DBServerUser\nUser0_Login=studio\nUser0_Password=" + MD5OfText("secret") +
                           "\nUser0_UserLevel=DJ\n");
  // The display is the parameter's alone (a test of the same process may
  // have set QT_QPA_PLATFORM for its own windows).
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
        entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  if (*GetParam()) env.push_back(GetParam());
  const pid_t pid = test::SpawnWithOutput(TESSARON_EXECUTABLE, {"-rootfolder", root, "-mode", "dbserver"},
                                          std::move(env), dir.Path() / "output.txt");
  ASSERT_GT(pid, 0);
  const std::string request = "GET /db/permissions/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
                              EncodeBase64("studio:secret") + "\r\n\r\n";
  // The program comes up (at most a minute, asked every 100 ms).
  std::string reply;
  for (int attempt = 0; attempt < 600 && reply.empty(); ++attempt) {
    reply = Ask(port, request);
    if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(reply.find("200"), std::string::npos) << reply << test::ReadFileBytes(dir.Path() / "output.txt");
  EXPECT_NE(reply.find(R"({"UserLevel":"DJ"})"), std::string::npos) << reply;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::ReadFileBytes(dir.Path() / "output.txt");
  EXPECT_EQ(test::ReadFileBytes(dir.Path() / "output.txt").find("is not available"), std::string::npos);
  // The settings stay as they were, the account's digest with them.
  const std::string settings = test::ReadFileBytes(root + "/config/dbserver.ini");
  EXPECT_NE(settings.find("User0_Password=" + MD5OfText("secret")), std::string::npos) << settings;
  EXPECT_NE(settings.find("Port=" + std::to_string(port)), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(Display, DBServerModeTest, testing::Values("", "QT_QPA_PLATFORM=offscreen"),
                         [](const testing::TestParamInfo<const char*>& iInfo) {
                           return *iInfo.param ? "WithItsWindow" : "Headless";
                         });

}  // namespace
}  // namespace tessaron
