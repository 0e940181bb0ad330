// The network client: an own music database that another studio's database
// server (db/DBServer.h) serves, reached over HTTP as if it were local.
//
// TDBClientBackend sends each request as one complete HTTP exchange (a
// libcurl handle of its own per call, taken from a pool of idle ones, so
// requests of several threads run at once and none builds a handle anew):
// the parameter string of db/DBServerProtocol.h in the address ("GET",
// "DELETE") or as a form body, the version header, and the login as Basic
// credentials in the Authorization header.  A failed transfer or a status
// other than 200 raises "HTTP %d: %s - %s - %s" (status, status text, the
// server's text, the route): E403 for 403, E404 for 404.  A reply naming
// another protocol version is refused; an empty or unreadable body is a
// null document.
//
// TDBClientDatabase (class ID "DBClient"): the connection base on such a
// back end.  Its storages are "dbserver:<database ID>:<storage ID>:"
// locations, which the file manager resolves to download addresses through
// ResolveDBUrl; uploads go to the server's upload route.  The login sent is
// the stored default login when one is configured, else the one given when
// connecting; it never travels inside the base address, so logins holding
// "@", ":" or "/" work (download addresses for the file manager carry it
// percent-encoded).  The user level of a login whose reply names none is
// ulReadOnly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/BaseModule.h"
#include "db/DBBackend.h"
#include "db/OwnDatabase.h"
#include "interfaces/Modules.h"
#include "interfaces/InstanceServices.h"

namespace tessaron {

class IFactory;

// The most bytes of a reply document the client takes (a download of a file
// goes to disk and is not limited): a larger one fails with "The server's
// reply to %s is larger than %d MB".
constexpr size_t DBClientReplyLimit = size_t(128) << 20;

class TDBClientBackend : public TBaseDBBackend {
 public:
  // iURL: "http://<host>:<port>/db".
  TDBClientBackend(const TRef<IInstanceData>& iInstance, TDBBackendOptions iOptions, const std::string& iURL,
                   const std::string& iUser, const std::string& iPassword);

  TDBUserLevel GetUserLevel() override;
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters) override;

  const std::string& GetURL() const { return fURL; }
  const std::string& GetUser() const { return fUser; }

  // Uploads iSource as the "file" part with the item document as "item" to
  // "/files/"; answers the stored file name the server replies.
  std::string UploadFile(const std::string& iSource, const std::string& iItemJSON);
  // Downloads a storage file ("/files/<storage>/<path>") into iTarget.
  void DownloadFile(const std::string& iStorage, const std::string& iRelativePath, const std::string& iTarget);

 private:
  const std::string fURL;
  const std::string fUser;
  const std::string fPassword;
  // The open connections to the server, shared by the requests of every
  // thread, so a request does not pay for a new TCP connection.
  struct TConnectionPool;
  class THandle;
  std::shared_ptr<TConnectionPool> fPool;
};

class TDBClientDatabase : public TBaseDBConnection,
                          public virtual IDBClientDatabase,
                          public virtual IDBPermissions {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBClientDatabase, .ID = "DBClient", .Description = "PELLADO DB (Internet Client)");
  explicit TDBClientDatabase(const TRef<IInstanceData>& iInstance);

  std::string GetHost();
  void SetHost(const std::string& iValue);
  uint16_t GetPort();
  void SetPort(uint16_t iValue);

  // IDBClientDatabase
  bool ResolveDBUrl(const std::string& iURL, std::string& oURL) override;

  TDBCapabilities GetDBCapabilities() override { return {dbcLoginCredentials, dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override;
  std::string GetUniqueID() override;
  TRef<IFileData> GetFileData(const std::string& iDBUrl) override;
  TRef<IFilePlaylistItem> UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                     const std::string& iDefaultFolder, const std::string& iReplacesID,
                                     const TRef<IProgressIndicator>& iProgressIndicator) override;

  // "http://<host>:<port>/db".
  std::string BaseURL();

 protected:
  void CreateMessageQueue() override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoDeleteFile(const std::string& iFilename) override;

 private:
  // The download address of a storage file, with the login as user
  // information (percent-encoded).
  std::string DownloadURL(const std::string& iStorage, const std::string& iRelativePath);

  std::string fHost;
  uint16_t fPort = 8840;
};

// "PELLADO DB (Internet Client)": the network client connection; a hidden
// module.
class TDBClientModule : public TBaseModule, public virtual IHiddenModule {
 public:
  using TFormRegistration = std::function<void(const TRef<IFactory>&)>;
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  // The connection's dialog lives in the database GUI, a layer above: the
  // GUI installs its registration.
  static void SetFormRegistration(TFormRegistration iRegistration);
};

}  // namespace tessaron
