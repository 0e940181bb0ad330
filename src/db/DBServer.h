// The database server: one own music database served over HTTP on one port
// to the network clients of other studios (db/DBClient.h), in the protocol
// of db/DBServerProtocol.h.
//
// TDBServerSlot is one served database on one port with its accounts and
// its log.  While active and enabled it listens (THTTPServer: limits per
// client address, short deadlines for slow clients; the login is checked
// before a body is read) and answers each request by itself:
//   1. a version header other than "6": 400 (before anything else);
//   2. Basic credentials that no account accepts: 401;
//   3. a path outside "/db": 404 "404 - not found";
//   4. "/permissions/" (GET only), downloads ("GET" with "/files/<storage>/
//      <path>") and uploads ("POST" "/files/") are the server's own;
//      every other route goes to a back end of its own for the time of the
//      request (IDBConnection::CreateBackend with the served connection's
//      login; kept for a later request when it ended without a store
//      failure, so a request does not open the store anew), at the lower of
//      the account's and the connection's user level.
// E403 answers 403, E404 404, any other failure 500 with its message; every
// request leaves one access-log line.
//
// Safety beyond the plain protocol:
// - an account is chosen only by a login and a password that match; an
//   unknown login never gets a level, a disabled account never logs in;
// - passwords are kept as the MD5 digest of their UTF-8 bytes (the stored
//   form stations keep) and compared in constant time;
// - a file name of a download or upload is resolved inside its storage's
//   folder: "..", absolute paths and links that lead outside are refused
//   ("Invalid filename"), as is a name beginning with ".";
// - an upload needs ulManager of the account AND of the served connection's
//   limit; it is written through the safe writer, so a failed copy leaves no
//   file, and an existing target is never touched.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "app/ConfigObject.h"
#include "app/ConfigObjectList.h"
#include "interfaces/DBBackend.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Modules.h"

namespace tessaron {

class IFactory;
class THTTPServer;
struct THTTPRequest;
struct THTTPResponse;

// The default port of a served database.
constexpr uint16_t DefaultDBServerPort = 8840;
// The most lines a slot's log keeps.
constexpr int32_t DBServerLogLines = 1000;

// One account of a database server.
class IDBServerUser : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5B0E8C3D-7A19-4F62-8D4E-2C6A9F1B3E75}");
  virtual std::string GetLogin() = 0;
  virtual void SetLogin(const std::string& iValue) = 0;
  // The stored digest.
  virtual std::string GetPassword() = 0;
  // Stores the digest of the clear password iValue.
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  virtual TDBUserLevel GetUserLevel() = 0;
  virtual void SetUserLevel(TDBUserLevel iValue) = 0;
  // Login equal (case counts) and the password's digest equal to the stored
  // one, on an enabled account (a disabled one accepts nothing).
  virtual bool Authenticate(const std::string& iUser, const std::string& iPassword) = 0;
};

class IDBServerUserList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A4C71E2B-96D3-4B08-8F5A-1D7E3C9B2F64}");
  virtual TRef<IDBServerUser> GetItem(int32_t iIndex) = 0;
  // The first account that accepts the pair; none for an empty login.
  virtual TRef<IDBServerUser> Authenticate(const std::string& iUser, const std::string& iPassword) = 0;
};

class IDBServerSlot : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{E8D2A6F4-3B51-4C97-A0E6-7F4B2D8C1A93}");
  virtual TRef<IDBConnection> GetDatabase() = 0;
  virtual uint16_t GetPort() = 0;
  virtual void SetPort(uint16_t iValue) = 0;
  virtual TRef<IDBServerUserList> GetUsers() = 0;
  // A copy of the log lines.
  virtual TRef<IStrings> GetLog() = 0;
};

class TDBServerUser : public TConfigObject, public virtual IDBServerUser, public virtual IDBPermissions {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBServerUser, .ID = "DBServerUser", .Description = "Database user");
  explicit TDBServerUser(const TRef<IInstanceData>& iInstance) : TConfigObject(iInstance) {}

  std::string GetLogin() override;
  void SetLogin(const std::string& iValue) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& iValue) override;
  std::string GetDescription() override;
  void SetDescription(const std::string& iValue) override;
  TDBUserLevel GetUserLevel() override;
  void SetUserLevel(TDBUserLevel iValue) override;
  bool Authenticate(const std::string& iUser, const std::string& iPassword) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  std::string DoGetCaption() override;

 private:
  std::string fLogin;
  std::string fPassword;
  std::string fDescription;
  TDBUserLevel fUserLevel = ulAdmin;
};

class TDBServerUserList : public TConfigObjectList, public virtual IDBServerUserList {
  TESSARON_PERSISTENT_LIST_GUIDS(IDBServerUserList, IDBServerUser)
  TESSARON_XML_NODE_NAME("Users")

 public:
  using TConfigObjectList::TConfigObjectList;
  TRef<IDBServerUser> GetItem(int32_t iIndex) override;
  TRef<IDBServerUser> Authenticate(const std::string& iUser, const std::string& iPassword) override;
};

// The requests a server answers at once by default: as many as the
// processors the program may run on (its affinity: a container's or
// taskset's limit counts), at least four.
unsigned DBServerDefaultWorkers();

// Settings a test or a benchmark changes; the program keeps the defaults.
struct TDBServerSlotOptions {
  // "" listens on every local address.
  std::string BindAddress;
  unsigned ConnectionLimit = 2048;
  unsigned PerAddressLimit = 128;
  unsigned ConnectionTimeout = 60;
  // The request head must arrive within HeadTimeout seconds, its body
  // within RequestTimeout.
  unsigned HeadTimeout = 10;
  unsigned RequestTimeout = 600;
  // Requests answered at once at most (each on a back end of its own); the
  // others wait their turn.  More than the processor has cores would only
  // take turns on them, each with a connection and a cache of its own.  A
  // request that hangs gives its turn to a further one after a while
  // (THTTPServerOptions::StallSeconds), so a few cannot hold every worker.
  unsigned MaxWorkers = DBServerDefaultWorkers();
  // An upload's body at most; every other request's body at most
  // DBServerDocumentBodyLimit.
  uint64_t MaxBodySize = uint64_t(1) << 30;
};

// The most bytes of a request body other than an upload (its parameters and
// document).
constexpr uint64_t DBServerDocumentBodyLimit = uint64_t(32) << 20;

class TDBServerSlot : public TConfigObject, public virtual IDBServerSlot {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBServerSlot, .ID = "DBServerSlot", .Description = "Database server");
  TDBServerSlot(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
  ~TDBServerSlot() override;

  TRef<IDBConnection> GetDatabase() override { return fDatabase; }
  uint16_t GetPort() override;
  void SetPort(uint16_t iValue) override;
  TRef<IDBServerUserList> GetUsers() override { return fUsers; }
  TRef<IStrings> GetLog() override;

  void SetServerOptions(const TDBServerSlotOptions& iOptions);
  // The port listened on (0 while not serving; with port 0 configured, the
  // one the system picked).
  uint16_t GetListeningPort();
  // Answers one request (the HTTP server's threads call it).
  void HandleRequest(const THTTPRequest& iRequest, THTTPResponse& oResponse);
  // Sees a request before its body is read: a wrong version, a failed
  // login, a path outside "/db" and an upload the account may not make are
  // answered at once; the body of anything but an upload is limited to
  // DBServerDocumentBodyLimit.
  bool AdmitRequest(const THTTPRequest& iRequest, THTTPResponse& oRefusal, uint64_t& ioMaxBodySize);
  // Gets every log line as it is written, on the thread that writes it (the
  // run mode without a window writes them out); none by default.
  void SetLogSink(std::function<void(const std::string&)> iSink);

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  std::string DoGetCaption() override;
  void BeforeDestruction() override;

 private:
  void AddLogLine(const std::string& iLine);
  void LogAccess(const THTTPRequest& iRequest, int iStatus);
  // The checks before a request is answered: false with oResponse filled
  // when it is refused (version, login or path), else the account.
  bool CheckRequest(const THTTPRequest& iRequest, THTTPResponse& oResponse, TRef<IDBServerUser>& oAccount);
  void Answer(const THTTPRequest& iRequest, THTTPResponse& oResponse, const TRef<IDBServerUser>& iUser,
              const std::string& iRoute);
  void Download(const std::string& iRoute, THTTPResponse& oResponse);
  void Upload(const THTTPRequest& iRequest, THTTPResponse& oResponse, const TRef<IDBServerUser>& iUser);
  std::string StorageLocation(const std::string& iStorage);
  // A back end for one request: an idle one, else a new one on the served
  // connection's login.  Only a request that ended without a store failure
  // gives it back, so a broken connection is never handed out again.
  TRef<IDBBackend> TakeBackend();
  void GiveBackBackend(TRef<IDBBackend> iBackend);
  void DropIdleBackends();

  TRef<IDBConnection> fDatabase;
  TRef<TDBServerUserList> fUsers;
  uint16_t fPort = DefaultDBServerPort;
  std::deque<std::string> fLog;
  std::function<void(const std::string&)> fLogSink;
  std::unique_ptr<THTTPServer> fServer;
  TDBServerSlotOptions fServerOptions;
  // Storage ID to local folder (with a trailing "/"), made at activation.
  std::mutex fLocationsLock;
  std::vector<std::pair<std::string, std::string>> fLocations;
  // Back ends between requests (each serves one request at a time), at
  // most one per worker: readers that keep every worker busy find one
  // each, where making a back end (a connection, its statements) for every
  // other request cost more than the requests themselves.
  std::mutex fIdleLock;
  std::vector<TRef<IDBBackend>> fIdleBackends;
  size_t fMostIdle = 32;
};

// One access-log line: client, user, the local time with its offset from
// UTC, the request line, the status and the user agent.
std::string FormatDBServerAccessLogLine(const std::string& iClient, const std::string& iUser, int iDay, int iMonth,
                                        int iYear, int iHour, int iMinute, int iSecond, int iOffsetMinutes,
                                        const std::string& iRequestLine, int iStatus, const std::string& iUserAgent);

// "PELLADO DB Internet Server": the accounts, the slot and the "dbserver"
// run mode; a hidden module.
class TDBServerModule : public TBaseModule, public virtual IDBServerModule, public virtual IHiddenModule {
 public:
  using TFormRegistration = std::function<void(const TRef<IFactory>&)>;
  // Shows the server's window over the running slot until it closes or the
  // descriptor becomes readable (the program is asked to end).
  using TWindow = std::function<void(const TRef<IInstanceData>&, const TRef<TDBServerSlot>&, int)>;
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;

  // The window and the account form live in the database GUI, a layer
  // above: the GUI installs them (none until then; the run mode then runs
  // without a window).
  static void SetFormRegistration(TFormRegistration iRegistration);
  static void SetWindow(TWindow iWindow);
  static TWindow GetWindow();
};

// Runs the database server on the enabled own database of this computer
// (a library file or a database server reached directly) until the program
// is asked to end (SIGINT, SIGTERM): the "dbserver" run mode without a
// window.  Returns the program's exit code.
int RunDBServer(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
