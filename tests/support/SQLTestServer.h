// A throw-away PostgreSQL server for the SQL tests: initialised in a
// temporary folder and listening on 127.0.0.1 at a free port.  Started on
// first use in a test process and stopped when the tests end (a GoogleTest
// environment), or with the test process should it die.
#pragma once

#include <string>
#include <vector>

namespace tessaron::test {

class TPostgresTestServer {
 public:
  // The running server, started on first call; nullptr when PostgreSQL is not
  // installed or would not start (SkipReason says why).
  static TPostgresTestServer* Get();
  static const std::string& SkipReason();
  static void StopShared();

  int Port() const { return fPort; }
  // libpq-style settings of our definitions: server, port, database, user.
  std::string Host() const { return "127.0.0.1"; }
  std::string Database() const { return "postgres"; }
  std::string User() const { return "postgres"; }
  // A connection definition of ours for a database of this server, as the
  // superuser. A loaded test machine can take longer than the program's
  // default login time to start a session, so the tests give it two minutes.
  std::string Definition(const std::string& iDatabase = "postgres") const {
    return AdminDefinitionPrefix() + iDatabase;
  }
  // The same without the database name, which goes last.
  std::string AdminDefinitionPrefix() const {
    return "DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(fPort) +
           ";LoginTimeout=120;User_Name=postgres;Database=";
  }

  // Stops the server the way an administrator does (fast shutdown: the
  // sessions are ended, the data stays) and starts it again on the same
  // port; StartAgain waits until it answers.
  void StopKeepingData();
  bool StartAgain(std::string& oError);

  // Hangs the server without closing anything, as a machine that stops
  // answering does: the server and every session process are stopped
  // (SIGSTOP), so connections stay open and requests get no answer.
  // Resume continues them all.
  void Freeze();
  void Resume();
  // Whether a request waits unanswered in a session's socket (the bytes
  // sent to the server's port that its process has not read).
  bool HasUnreadRequest() const;

  ~TPostgresTestServer();

 private:
  TPostgresTestServer() = default;
  bool Start(std::string& oError);
  void Stop();

  std::string fBinDir;
  std::string fDir;
  int fPort = 0;
  int fPid = -1;
  std::vector<int> fFrozen;
};

}  // namespace tessaron::test
