/*
 * Runs one private PostgreSQL server for the whole test process. The first Get fills a data folder
 * with initdb, starts postgres as a child process and polls it with real connections until it
 * answers; later calls reuse the outcome. fPid is the child to signal and reap, and falls back to
 * -1 once it is gone. fFrozen holds the processes that Freeze stopped, which must be continued
 * before a shutdown. A GoogleTest environment drops the shared server after the tests, and the
 * destructor then stops it and deletes its folder.
 */
#include "support/SQLTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <memory>
#include <vector>

#include "framework/SQLConnection.h"
#include "interfaces/Clock.h"
#include "support/TestSupport.h"

namespace tessaron::test {

namespace {

std::unique_ptr<TPostgresTestServer> gServer;
std::string gSkipReason;
// Set before the first attempt, so a failed start is not repeated by later tests: Get then returns
// nullptr at once.
bool gTried = false;

// The newest installed server's programs.
std::string FindBinDir() {
  std::string best;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    std::string bin = (entry.path() / "bin").string();
    if (access((bin + "/initdb").c_str(), X_OK) == 0 && access((bin + "/postgres").c_str(), X_OK) == 0 &&
        bin > best)
      best = bin;
  }
  return best;
}

// Binds to port 0 so that the kernel picks a free port, then reads the choice back; 0 means
// failure. The socket is closed before the server binds, so another process can take the port in
// between, which is why Start makes several attempts.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

struct TAccount {
  bool fSwitch = false;  // we are root: run as the postgres account
  uid_t fUid = 0;
  gid_t fGid = 0;
};

// Starts iArgs as the account with output going to iLog; the child dies with
// the test process.  Returns its process ID or -1.
int Spawn(const TAccount& iAccount, const std::vector<std::string>& iArgs, const std::string& iLog) {
  std::vector<char*> argv;
  for (const std::string& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(iLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  if (iAccount.fSwitch) {
    // The user goes last: once setuid has given up root, the process may no longer change its
    // groups.
    if (setgroups(1, &iAccount.fGid) != 0 || setgid(iAccount.fGid) != 0 || setuid(iAccount.fUid) != 0) _exit(126);
  }
  // After the switch of account, which clears the setting.
  prctl(PR_SET_PDEATHSIG, SIGINT);
  // Had the parent died before prctl, no signal would come; being handed to process 1 shows that
  // case.
  if (getppid() == 1) _exit(125);
  execv(argv[0], argv.data());
  _exit(127);
}

// Polls for the child's end. Gives its exit code, or 128 plus the signal that killed it (SIGKILL,
// 9, gives 137), -1 when waitpid fails, and -2 when time runs out, with the child still running
// and not reaped.
int WaitExit(int iPid, uint32_t iTimeoutMs) {
  uint64_t deadline = DeadlineAfter(iTimeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(iPid, &status, WNOHANG);
    if (r == iPid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (GetTickCount64() >= deadline) return -2;
    ClockSleep(20);
  }
}

class TPostgresEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { TPostgresTestServer::StopShared(); }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

}  // namespace

TPostgresTestServer* TPostgresTestServer::Get() {
  if (!gTried) {
    gTried = true;
    // make_unique cannot reach the private constructor. If Start fails, this local pointer
    // destroys the half-made server, its folder included.
    std::unique_ptr<TPostgresTestServer> server(new TPostgresTestServer);
    std::string error;
    if (server->Start(error))
      gServer = std::move(server);
    else
      gSkipReason = error;
  }
  return gServer.get();
}

const std::string& TPostgresTestServer::SkipReason() { return gSkipReason; }

void TPostgresTestServer::StopShared() { gServer.reset(); }

TPostgresTestServer::~TPostgresTestServer() {
  // The server has to be gone before its folder is deleted, or it could still write there. fDir is
  // empty when Start failed before making one.
  Stop();
  if (!fDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(fDir, ec);
  }
}

bool TPostgresTestServer::Start(std::string& oError) {
  fBinDir = FindBinDir();
  if (fBinDir.empty()) {
    oError = "PostgreSQL server programs (initdb, postgres) not found under /usr/lib/postgresql/*/bin";
    return false;
  }
  TAccount account;
  if (geteuid() == 0) {
    // The server refuses to run as root.
    passwd* pw = getpwnam("postgres");
    if (!pw) {
      oError = "running as root and there is no \"postgres\" account to run the server as";
      return false;
    }
    account = TAccount{true, pw->pw_uid, pw->pw_gid};
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaron-pg-XXXXXX").string();
  // mkdtemp writes the real name over the XXXXXX, so pattern is the finished path afterwards; fDir
  // takes it at once so that the destructor removes the folder if a later step fails.
  if (!mkdtemp(pattern.data())) {
    oError = "cannot create a temporary folder for the server";
    return false;
  }
  fDir = pattern;
  chmod(fDir.c_str(), 0700);
  // initdb runs under the other account and must be able to create the data folder inside this
  // one, which root made with mode 0700.
  if (account.fSwitch && chown(fDir.c_str(), account.fUid, account.fGid) != 0) {
    oError = "cannot give the temporary folder to the postgres account";
    return false;
  }
  const std::string log = fDir + "/server.log";
  int pid = Spawn(account,
                  {fBinDir + "/initdb", "-D", fDir + "/data", "-A", "trust", "-U", "postgres", "-E", "UTF8",
                   "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
                  log);
  if (pid < 0 || WaitExit(pid, 120000) != 0) {
    oError = "initdb failed: " + ReadFileBytes(log);
    return false;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    fPort = FreePort();
    fPid = Spawn(account,
                 {fBinDir + "/postgres", "-D", fDir + "/data", "-p", std::to_string(fPort), "-k", fDir, "-c",
                  "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                  "full_page_writes=off", "-c", "max_connections=20", "-c", "shared_buffers=16MB"},
                 log);
    if (fPid < 0) break;
    const std::string definition =
        "DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(fPort) + ";Database=postgres;User_Name=postgres";
    uint64_t deadline = DeadlineAfter(60000);
    for (;;) {
      try {
        if (CreateSQLConnection(definition)->PingServer()) return true;
      } catch (const ESQLError&) {
      }
      int status = 0;
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;  // it ended, likely because the port was taken meanwhile
        break;
      }
      // On a timeout fPid is still set, so the Stop below ends this server before the next attempt
      // uses the same data folder.
      if (GetTickCount64() >= deadline) break;
      ClockSleep(50);
    }
    Stop();
  }
  oError = "the PostgreSQL server did not start: " + ReadFileBytes(log);
  return false;
}

namespace {

bool ServerAccount(TAccount& oAccount, std::string& oError) {
  if (geteuid() != 0) return true;
  // The server refuses to run as root.
  passwd* pw = getpwnam("postgres");
  if (!pw) {
    oError = "running as root and there is no \"postgres\" account to run the server as";
    return false;
  }
  oAccount = TAccount{true, pw->pw_uid, pw->pw_gid};
  return true;
}

}  // namespace

void TPostgresTestServer::StopKeepingData() {
  if (fPid <= 0) return;
  // A stopped process would not act on SIGINT, and the waitpid below, which has no time limit,
  // would then hang.
  Resume();
  kill(fPid, SIGINT);
  int status = 0;
  waitpid(fPid, &status, 0);
  fPid = -1;
}

// Needs StopKeepingData first, since fPid is overwritten here. Port and data folder are the old
// ones, so existing definitions stay valid. If the 60 seconds pass, fPid stays set and the
// destructor still ends the process.
bool TPostgresTestServer::StartAgain(std::string& oError) {
  TAccount account;
  if (!ServerAccount(account, oError)) return false;
  fPid = Spawn(account,
               {fBinDir + "/postgres", "-D", fDir + "/data", "-p", std::to_string(fPort), "-k", fDir, "-c",
                "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                "full_page_writes=off", "-c", "max_connections=20", "-c", "shared_buffers=16MB"},
               fDir + "/server.log");
  if (fPid < 0) {
    oError = "cannot start the server";
    return false;
  }
  const std::string definition =
      "DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(fPort) + ";Database=postgres;User_Name=postgres";
  // Real time, also under a test's virtual clock: the server is real.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    try {
      if (CreateSQLConnection(definition)->PingServer()) return true;
    } catch (const ESQLError&) {
    }
    int status = 0;
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      oError = "the server ended: " + ReadFileBytes(fDir + "/server.log");
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      oError = "the server did not answer again";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TPostgresTestServer::Freeze() {
  if (fPid <= 0 || !fFrozen.empty()) return;
  // The server first, so it starts no new session process meanwhile.
  kill(fPid, SIGSTOP);
  fFrozen.push_back(fPid);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the name may hold blanks, the last ")" ends it.
    const std::string stat = ReadFileBytes(entry.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    // For "4321 (postgres) S 4300 ..." this reads state S and parent 4300, so process 4321 is
    // stopped if fPid is 4300. A process that ended meanwhile gives an empty text and was skipped
    // above.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != fPid) continue;
    const int pid = std::stoi(name);
    if (kill(pid, SIGSTOP) == 0) fFrozen.push_back(pid);
  }
}

void TPostgresTestServer::Resume() {
  for (int pid : fFrozen) kill(pid, SIGCONT);
  fFrozen.clear();
}

bool TPostgresTestServer::HasUnreadRequest() const {
  // /proc/net/tcp: "sl local rem st tx_queue:rx_queue ...", addresses and
  // queues in hex; the server's side of a session has the server's port as
  // its local port.
  const std::string table = ReadFileBytes("/proc/net/tcp");
  // Starting at the first line break skips the heading line; start then stays on the break before
  // the next line.
  size_t start = table.find('\n');
  while (start != std::string::npos && start + 1 < table.size()) {
    const size_t end = table.find('\n', start + 1);
    const std::string line = table.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    unsigned slot = 0, localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0, tx = 0, rx = 0;
    if (std::sscanf(line.c_str(), " %u: %X:%X %X:%X %X %X:%X", &slot, &localAddress, &localPort, &remoteAddress,
                    &remotePort, &state, &tx, &rx) != 8)
      continue;
    // Local port 1538 in hex is 5432, state 01 is an established connection, and a receive queue
    // of 0000001A means 26 unread bytes, which gives true when fPort is 5432.
    if (int(localPort) == fPort && state == 1 && rx > 0) return true;
  }
  return false;
}

void TPostgresTestServer::Stop() {
  // Frozen processes are continued first so that SIGQUIT takes effect. Repeated calls do nothing
  // once fPid is -1, as after StopKeepingData.
  Resume();
  if (fPid > 0) {
    kill(fPid, SIGQUIT);  // immediate shutdown: the data goes anyway
    if (WaitExit(fPid, 30000) == -2) {
      kill(fPid, SIGKILL);
      WaitExit(fPid, 10000);
    }
    fPid = -1;
  }
}

}  // namespace tessaron::test
