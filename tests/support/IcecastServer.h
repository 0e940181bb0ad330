// Debian's icecast2 on a free port of 127.0.0.1 for the streaming tests,
// run as "nobody" when the tests run as root (icecast refuses root), with
// its configuration and logs in a temporary folder; and a small HTTP client
// that reads a mount or an admin page the way a listener does.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/LoopbackServers.h"

namespace tessaron::test {

inline constexpr const char* kIcecastSourcePassword = "s0urce";
inline constexpr const char* kIcecastAdminPassword = "adm1n";

class TIcecastServer {
 public:
  TIcecastServer() = default;
  ~TIcecastServer() {
    Stop();
    std::error_code ec;
    if (!fDir.empty()) std::filesystem::remove_all(fDir, ec);
  }
  TIcecastServer(const TIcecastServer&) = delete;
  TIcecastServer& operator=(const TIcecastServer&) = delete;

  static bool Available() { return access("/usr/bin/icecast2", X_OK) == 0; }

  // Seconds without data after which the server drops a source (set before
  // Start; the tests' short default finds a stalled source quickly).
  int SourceTimeout = 3;

  // Starts on a new free port (or iPort again after a Stop); false when it
  // does not answer within ten seconds.
  // A server that does not answer within its time is started once more (on
  // a busy machine, a start right after a stop now and then does not come up).
  bool Start(int iPort = 0) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (StartOnce(iPort)) return true;
      Stop();
    }
    return false;
  }

 private:
  bool StartOnce(int iPort) {
    if (fDir.empty()) {
      char pattern[] = "/tmp/tessaron-icecast-XXXXXX";
      if (!mkdtemp(pattern)) return false;
      fDir = pattern;
      chmod(fDir.c_str(), 0777);
    }
    fPort = iPort ? iPort : FreeLoopbackPort();
    const std::string config = fDir + "/icecast.xml";
    // The status page names the location: a page from another program that
    // took the port before this server could (tests run side by side) is
    // not taken for this server's.
    const std::string location = std::filesystem::path(fDir).filename().string() + "-" + std::to_string(fPort);
    std::ofstream(config) << "<icecast><location>" << location << "</location><admin>test@localhost</admin>"
                             "<limits><clients>50</clients><sources>8</sources><queue-size>524288</queue-size>"
                             "<client-timeout>30</client-timeout><header-timeout>5</header-timeout>"
                             "<source-timeout>"
                          << SourceTimeout << "</source-timeout><burst-size>16384</burst-size></limits>"
                             "<authentication><source-password>"
                          << kIcecastSourcePassword
                          << "</source-password><admin-user>admin</admin-user><admin-password>"
                          << kIcecastAdminPassword
                          << "</admin-password></authentication><hostname>127.0.0.1</hostname>"
                             "<listen-socket><port>"
                          << fPort
                          << "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                             "<fileserve>1</fileserve><paths><basedir>/usr/share/icecast2</basedir><logdir>"
                          << fDir
                          << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
                             "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                             "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
                             "<loglevel>3</loglevel></logging><security><chroot>0</chroot></security></icecast>";
    chmod(config.c_str(), 0644);
    uid_t uid = 0;
    gid_t gid = 0;
    const bool root = geteuid() == 0;
    if (root) {
      passwd* pw = getpwnam("nobody");
      if (!pw) return false;
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
    fPid = fork();
    if (fPid == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      if (root && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl("/usr/bin/icecast2", "icecast2", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (fPid < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      long code = 0;
      const std::string status = Get("/status-json.xsl", "", "", &code);
      if (code == 200 && status.find("\"location\":\"" + location + "\"") != std::string::npos) return true;
      // A server that could not take the port has ended.
      if (waitpid(fPid, nullptr, WNOHANG) == fPid) {
        fPid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 public:
  void Stop() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      int status = 0;
      waitpid(fPid, &status, 0);
    }
    fPid = -1;
  }
  // Holds the process (SIGSTOP): it accepts connections but answers nothing.
  void Freeze() {
    if (fPid > 0) kill(fPid, SIGSTOP);
  }
  void Thaw() {
    if (fPid > 0) kill(fPid, SIGCONT);
  }

  int Port() const { return fPort; }
  const std::string& Dir() const { return fDir; }
  std::string URL(const std::string& iPath) const { return "http://127.0.0.1:" + std::to_string(fPort) + iPath; }

  // A whole GET of a page (at most five seconds).
  std::string Get(const std::string& iPath, const std::string& iUser, const std::string& iPassword,
                  long* oCode = nullptr) const {
    return Fetch(URL(iPath), iUser, iPassword, 0, 5000, oCode);
  }
  std::string Admin(const std::string& iPath) const { return Get(iPath, "admin", kIcecastAdminPassword); }

  // Reads up to iBytes of a URL (a mount: a listener), for at most iTimeoutMs;
  // iKeepGoing is asked after each piece (false ends the read).
  static std::string Fetch(const std::string& iURL, const std::string& iUser, const std::string& iPassword,
                           size_t iBytes, long iTimeoutMs, long* oCode = nullptr,
                           const std::function<bool()>& iKeepGoing = {}) {
    struct TState {
      std::string Body;
      size_t Limit;
      const std::function<bool()>* KeepGoing;
    } state{std::string(), iBytes, &iKeepGoing};
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, iURL.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, iTimeoutMs);
    if (!iUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, iUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, iPassword.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* iData, size_t iSize, size_t iCount, void* iUser) {
      auto* s = static_cast<TState*>(iUser);
      s->Body.append(iData, iSize * iCount);
      if (s->Limit && s->Body.size() >= s->Limit) return size_t(0);
      if (*s->KeepGoing && !(*s->KeepGoing)()) return size_t(0);
      return iSize * iCount;
    });
    curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    if (oCode) *oCode = code;
    return state.Body;
  }

 private:
  std::string fDir;
  int fPort = 0;
  pid_t fPid = -1;
};

}  // namespace tessaron::test
