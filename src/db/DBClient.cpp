/*
 * Implements the database client: a back end that turns requests into HTTP exchanges through
 * libcurl, and the connection and module built on it. A request borrows a handle from the back
 * end's pool, sets its address, headers and body, and runs through Perform, which checks
 * cancellation, size, status and protocol version before the caller looks at the body. Ordinary
 * replies are collected in memory and parsed as JSON, while downloads are passed on to a file in
 * pieces. The connection supplies the address and login when it creates a back end, and turns
 * database file names into download addresses.
 */
#include "db/DBClient.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "app/Placeholders.h"
#include "db/DBServerProtocol.h"
#include "db/DBTypes.h"
#include "db/DBUploads.h"
#include "db/Storages.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/HTTPServer.h"
#include "framework/PersistentStorage.h"
#include "framework/RequestCancel.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/FileData.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace {

// Lets unique_ptr free a whole header list, including when an exception leaves the request early.
struct TSlistDeleter {
  void operator()(curl_slist* iList) const { curl_slist_free_all(iList); }
};
struct TMimeDeleter {
  void operator()(curl_mime* iMime) const { curl_mime_free(iMime); }
};

// What one exchange brings back.
struct TReply {
  // Stays 0 when the transfer itself fails; Perform then puts libcurl's error text into
  // StatusText.
  long Status = 0;
  std::string StatusText;
  std::string Body;
  std::string Version;
  // Tells a missing version header from an empty one: Perform compares the version just when the
  // header came.
  bool HasVersion = false;
  // The reply went beyond DBClientReplyLimit: it was cut off.
  bool TooLarge = false;
};

// Called by libcurl for each piece of the body. The size is checked before appending, so Body
// never grows beyond the limit.
size_t CollectBody(char* iData, size_t iSize, size_t iCount, void* iReply) {
  auto& reply = *static_cast<TReply*>(iReply);
  const size_t size = iSize * iCount;
  if (reply.Body.size() + size > DBClientReplyLimit) {
    // Returning less than was given ends the transfer.
    reply.TooLarge = true;
    return 0;
  }
  reply.Body.append(iData, size);
  return size;
}

std::string Trimmed(std::string iText) {
  while (!iText.empty() && (iText.back() == '\r' || iText.back() == '\n' || iText.back() == ' ')) iText.pop_back();
  size_t start = 0;
  while (start < iText.size() && iText[start] == ' ') ++start;
  return iText.substr(start);
}

// libcurl calls this once per header line, the status line included. For "HTTP/1.1 404 Not Found"
// the spaces are at 8 and 12, which leaves "Not Found"; a status line without a reason phrase
// leaves an empty text.
size_t CollectHeader(char* iData, size_t iSize, size_t iCount, void* iReply) {
  auto& reply = *static_cast<TReply*>(iReply);
  const std::string line(iData, iSize * iCount);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new status line (after a redirect or "100 Continue"): the reason phrase.
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    reply.StatusText = second == std::string::npos ? std::string() : Trimmed(line.substr(second + 1));
    // Forgets the version of an earlier reply in the same exchange, so the check in Perform
    // concerns the last one.
    reply.HasVersion = false;
    reply.Version.clear();
  } else {
    const std::string name = std::string(DBProtocolVersionHeader) + ":";
    // HTTP header names ignore case, so both sides are lowered before comparing.
    if (line.size() >= name.size() && LowerCase(line.substr(0, name.size())) == LowerCase(name)) {
      reply.HasVersion = true;
      reply.Version = Trimmed(line.substr(name.size()));
    }
  }
  // A different count would make libcurl fail the transfer, so lines of no interest are reported
  // as taken too.
  return iSize * iCount;
}

bool CurlInitialized() {
  // A local static is initialised once even if several threads arrive together; later calls return
  // the first result.
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialized;
}

}  // namespace

// Lets the requests of one back end reuse handles, open connections and name lookups. Requests may
// run on several threads, so libcurl locks the shared data through the callbacks here, while the
// idle list has its own mutex.
struct TDBClientBackend::TConnectionPool {
  TConnectionPool() {
    CurlInitialized();
    Share = curl_share_init();
    // Without a share the pool still works: THandle then leaves the option out, and each handle
    // keeps its connections to itself.
    if (!Share) return;
    curl_share_setopt(Share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(Share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    // libcurl hands this pointer back to Lock and Unlock, so the pool must stay at its address;
    // that is why copying is ruled out below.
    curl_share_setopt(Share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~TConnectionPool() {
    // The handles first: a share still in use is not freed.
    for (CURL* handle : Idle) curl_easy_cleanup(handle);
    if (Share) curl_share_cleanup(Share);
  }
  TConnectionPool(const TConnectionPool&) = delete;
  TConnectionPool& operator=(const TConnectionPool&) = delete;

  static void Lock(CURL*, curl_lock_data iData, curl_lock_access, void* iPool) {
    static_cast<TConnectionPool*>(iPool)->Locks[LockIndex(iData)].lock();
  }
  static void Unlock(CURL*, curl_lock_data iData, void* iPool) {
    static_cast<TConnectionPool*>(iPool)->Locks[LockIndex(iData)].unlock();
  }
  // Picks one mutex per kind of shared data. A kind numbered 8 or higher uses the last one instead
  // of reaching past the array.
  static size_t LockIndex(curl_lock_data iData) { return size_t(iData) < 8 ? size_t(iData) : 7; }

  // An idle handle (its options reset), else a new one.  A handle keeps
  // its own transfer machinery between requests, so a request does not
  // build it anew.
  CURL* Take() {
    {
      // The lock covers just the list; creating a new handle below happens outside it, so other
      // threads do not wait for that.
      std::lock_guard guard(IdleLock);
      if (!Idle.empty()) {
        CURL* handle = Idle.back();
        Idle.pop_back();
        return handle;
      }
    }
    CurlInitialized();
    return curl_easy_init();
  }
  // The reset drops the login and the pointers to the finished request's reply and headers, which
  // are about to vanish. It comes before the handle is listed, since another thread may take it at
  // once.
  void GiveBack(CURL* iHandle) {
    constexpr size_t kMostIdle = 8;
    curl_easy_reset(iHandle);
    {
      std::lock_guard guard(IdleLock);
      // At most eight handles are kept: if ten requests end together, eight go back to the list
      // and two are freed.
      if (Idle.size() < kMostIdle) {
        Idle.push_back(iHandle);
        return;
      }
    }
    curl_easy_cleanup(iHandle);
  }

  CURLSH* Share = nullptr;
  std::mutex Locks[8];
  std::mutex IdleLock;
  std::vector<CURL*> Idle;
};

// A handle of the pool for one request, set up for the login; back to the
// pool when the request is done.
class TDBClientBackend::THandle {
 public:
  THandle(TConnectionPool& iPool, const std::string& iUser, const std::string& iPassword);
  ~THandle() {
    if (fHandle) fPool.GiveBack(fHandle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  CURL* get() const { return fHandle; }

 private:
  // A reference only, so the pool must outlive the handle; the back end's fPool sees to that
  // during a request.
  TConnectionPool& fPool;
  CURL* fHandle;
};

TDBClientBackend::THandle::THandle(TConnectionPool& iPool, const std::string& iUser, const std::string& iPassword)
    : fPool(iPool), fHandle(iPool.Take()) {
  if (!fHandle) throw EMessage("Cannot create an HTTP client");
  CURL* h = fHandle;
  if (iPool.Share) curl_easy_setopt(h, CURLOPT_SHARE, iPool.Share);
  // Keeps libcurl from using signals for its time-outs, which would not suit a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  // A server silent for a minute fails the request.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // This counts silence and not total time: no overall limit is set, so a long transfer may go on
  // while data flows.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Tessaron DB Client");
  // A reply announced larger than any document is refused before it comes
  // (file downloads go to disk and are not limited).
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(DBClientReplyLimit));
  // One filled field is enough to send a login; with both empty the request goes out without
  // credentials.
  if (!iUser.empty() || !iPassword.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    const std::string& user = iUser;
    const std::string& password = iPassword;
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }
}

namespace {

// A transfer that its request's cancellation may stop (RequestCancel.h):
// it runs in a multi handle of its own, whose wait the interrupt wakes from
// the cancelling thread; the transfer is then taken out of it half-way,
// which closes its connection (never used again, so nothing of the stopped
// reply is left to be read); the pool's next request opens another.  The
// server goes on with the stopped request on its own back end and answers
// into the closed connection.
class TStoppableTransfer {
 public:
  explicit TStoppableTransfer(CURL* iHandle) : fHandle(iHandle), fMulti(curl_multi_init()) {}
  ~TStoppableTransfer() {
    if (fMulti) curl_multi_cleanup(fMulti);
  }
  TStoppableTransfer(const TStoppableTransfer&) = delete;
  TStoppableTransfer& operator=(const TStoppableTransfer&) = delete;

  // Any thread.
  void Stop() {
    // The flag is set before the wake-up, so the woken loop sees it. If the loop is just about to
    // wait, the wake-up makes that wait return at once.
    fStopped = true;
    if (fMulti) curl_multi_wakeup(fMulti);
  }
  // The transfer's result; CURLE_ABORTED_BY_CALLBACK when stopped.
  CURLcode Perform() {
    // Without a usable multi handle the transfer runs as a plain blocking call.
    if (!fMulti || curl_multi_add_handle(fMulti, fHandle) != CURLM_OK) return curl_easy_perform(fHandle);
    // The result a stop leaves behind: the loop then ends without setting another. A stop before
    // the first pass means nothing is sent.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (int running = 1; !fStopped;) {
      if (curl_multi_perform(fMulti, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // No running transfer means this one has ended, well or not; its result waits in the message
      // queue.
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(fMulti, &left))
          if (message->msg == CURLMSG_DONE && message->easy_handle == fHandle) result = message->data.result;
        break;
      }
      // The library's own time-outs still hold: it wakes for them.
      curl_multi_poll(fMulti, nullptr, 0, 1000, nullptr);
    }
    // Reached from each way out of the loop. The easy handle has to leave the multi handle before
    // that is cleaned up and before the pool gets it back.
    curl_multi_remove_handle(fMulti, fHandle);
    return result;
  }

 private:
  CURL* fHandle;
  CURLM* fMulti;
  // Atomic because the cancelling thread sets it while the transfer's thread reads it.
  std::atomic<bool> fStopped{false};
};

// Runs the exchange; raises "HTTP %d: %s - %s - %s" unless the status is 200.
void Perform(CURL* iHandle, TReply& oReply, const std::string& iRoute) {
  // Sets just the header callback; the caller must have set the address and the body callback,
  // with the same reply object behind it.
  curl_easy_setopt(iHandle, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(iHandle, CURLOPT_HEADERDATA, &oReply);
  CURLcode code;
  if (CurrentRequestCancel()) {
    TStoppableTransfer transfer(iHandle);
    // Declared after the transfer and so destroyed before it, because the callback holds a
    // reference to the transfer.
    TRequestInterruptHook hook([&transfer] { transfer.Stop(); });
    code = transfer.Perform();
    // Checked before the result code, so a cancelled request is reported as cancelled and not as a
    // failed transfer.
    if (hook.Canceled()) TRequestInterruptHook::Raise();
  } else {
    code = curl_easy_perform(iHandle);
  }
  // Two ways to the same error: CollectBody stopped at the limit, or libcurl refused the announced
  // size.
  if (oReply.TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    // Said in so many words, and without the part that came.
    oReply.Body.clear();
    throw Exception(FormatMessageText(Translate("The server's reply to %s is larger than %d MB"),
                                      {iRoute, std::to_string(DBClientReplyLimit >> 20)}));
  }
  // A failed transfer is reported through the same message as a bad status: it begins with "HTTP
  // 0:" and libcurl's description.
  if (code != CURLE_OK) {
    oReply.Status = 0;
    oReply.StatusText = curl_easy_strerror(code);
  } else {
    curl_easy_getinfo(iHandle, CURLINFO_RESPONSE_CODE, &oReply.Status);
  }
  // Just 200 counts as success, so even a 204 raises an error.
  if (oReply.Status != 200) {
    const std::string text = FormatMessageText(
        "HTTP %d: %s - %s - %s", {std::to_string(oReply.Status), oReply.StatusText, oReply.Body, iRoute});
    // Refused and missing get their own exception types, so a caller can tell them from other
    // failures.
    if (oReply.Status == 403) throw E403(text);
    if (oReply.Status == 404) throw E404(text);
    throw Exception(text);
  }
  // Comes after the status check, so an error reply shows its own text whatever its version. A
  // reply without the header is accepted.
  if (oReply.HasVersion && oReply.Version != std::to_string(DBProtocolVersion))
    throw Exception(FormatMessageText(Translate("Invalid protocol version, need %d, got %s"),
                                      {std::to_string(DBProtocolVersion), oReply.Version}));
}

}  // namespace

// Each back end has its own pool, so handles and connections are not shared between back ends.
TDBClientBackend::TDBClientBackend(const TRef<IInstanceData>& iInstance, TDBBackendOptions iOptions,
                                   const std::string& iURL, const std::string& iUser, const std::string& iPassword)
    : TBaseDBBackend(iInstance, iOptions),
      fURL(iURL),
      fUser(iUser),
      fPassword(iPassword),
      fPool(std::make_shared<TConnectionPool>()) {}

// Sends one request and returns the parsed reply. The user level and permissions have no name here
// because they are neither used nor sent.
TRef<IPersistentStorage> TDBClientBackend::ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                          const std::string& iStation, TDBUserLevel,
                                                          const TRef<IDBPermissions>&,
                                                          const TRef<IPersistentStorage>& iUploadDocument,
                                                          const TRef<IStrings>& iParameters) {
  const std::string parameters = BuildDBParameterString(iStation, iParameters, iUploadDocument);
  std::string address = fURL + iURL;
  THandle handle(*fPool, fUser, fPassword);
  CURL* h = handle.get();
  // libcurl keeps a pointer to this list without copying it, so it has to live until Perform
  // returns.
  std::unique_ptr<curl_slist, TSlistDeleter> headers(
      curl_slist_append(nullptr, (std::string(DBProtocolVersionHeader) + ": " +
                                  std::to_string(DBProtocolVersion)).c_str()));
  // GET and DELETE carry the parameters in the address, the other methods in the body as a form.
  if (iMethod == "GET" || iMethod == "DELETE") {
    address += "?" + parameters;
    if (iMethod == "DELETE") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    // The append call returns the head of the list, so ownership is released to it and taken back
    // from its result.
    headers.reset(curl_slist_append(headers.release(), "Content-Type: application/x-www-form-urlencoded"));
    // No "Expect: 100-continue" round trip for a form.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    // The size must be set before the data: COPYPOSTFIELDS uses it to decide how much to copy.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(parameters.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, parameters.c_str());
    // Setting the form data already selects POST; for another method, such as PUT, just the verb
    // is replaced.
    if (iMethod != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, iMethod.c_str());
  }
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  TReply reply;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  Perform(h, reply, iURL);
  // An empty body is a valid answer and becomes a null value, as does a body that is not JSON.
  // Callers therefore check the type before using the result.
  if (reply.Body.find_first_not_of(" \t\r\n") == std::string::npos) return TRef<IPersistentStorage>(new TPersistentNull());
  try {
    return PersistentStorageFromJSON(reply.Body);
  } catch (const std::exception&) {
    return TRef<IPersistentStorage>(new TPersistentNull());
  }
}

TDBUserLevel TDBClientBackend::GetUserLevel() {
  // The ulAdmin passed here has no effect, since ProcessRequest ignores that parameter; the level
  // comes from the server's reply.
  TRef<IPersistentStorage> result = ProcessRequest("GET", "/permissions/", "", ulAdmin, nullptr, nullptr, nullptr);
  // A reply that names no level grants the least, never more.
  if (!result || result->GetType() != ptObject) return ulReadOnly;
  return TEnum<TDBUserLevel>::FromKey(result->AsObject()->FindString("UserLevel", ""), ulReadOnly);
}

// Sends a multipart form with the item's JSON and the file, and returns the name the server gives
// the stored file.
std::string TDBClientBackend::UploadFile(const std::string& iSource, const std::string& iItemJSON) {
  THandle handle(*fPool, fUser, fPassword);
  CURL* h = handle.get();
  std::unique_ptr<curl_mime, TMimeDeleter> mime(curl_mime_init(h));
  curl_mimepart* item = curl_mime_addpart(mime.get());
  curl_mime_name(item, "item");
  curl_mime_data(item, iItemJSON.data(), iItemJSON.size());
  curl_mime_type(item, "application/json; charset=UTF8");
  curl_mime_encoder(item, "binary");
  curl_mimepart* file = curl_mime_addpart(mime.get());
  curl_mime_name(file, "file");
  // Fails here if the file cannot be read, before anything is sent.
  if (curl_mime_filedata(file, iSource.c_str()) != CURLE_OK)
    throw EInOutError("Cannot open file \"" + iSource + "\"");
  // Has to follow curl_mime_filedata, which sets a remote name of its own.
  curl_mime_filename(file, (ExtractFileName(iSource)).c_str());
  curl_mime_type(file, MimeTypeOfFilename(iSource).c_str());
  std::unique_ptr<curl_slist, TSlistDeleter> headers(
      curl_slist_append(nullptr, (std::string(DBProtocolVersionHeader) + ": " +
                                  std::to_string(DBProtocolVersion)).c_str()));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  const std::string address = fURL + "/files/";
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  TReply reply;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  Perform(h, reply, "/files/");
  TRef<IPersistentStorage> name;
  try {
    name = PersistentStorageFromJSON(reply.Body);
  } catch (const std::exception&) {
    throw Exception(Translate("Invalid upload reply"));
  }
  // Stricter than ProcessRequest: without a name the item could not point to its file, so any
  // reply but a JSON string is an error.
  if (!name || name->GetType() != ptString) throw Exception(Translate("Invalid upload reply"));
  return name->AsString()->GetValue();
}

void TDBClientBackend::DownloadFile(const std::string& iStorage, const std::string& iRelativePath,
                                    const std::string& iTarget) {
  std::string path = iRelativePath;
  // Stored paths may use backslashes, but the address needs slashes: "music\a.mp3" becomes
  // "music/a.mp3".
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::string route = "/files/" + iStorage + "/" + PercentEncode((path));
  THandle handle(*fPool, fUser, fPassword);
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, TSlistDeleter> headers(
      curl_slist_append(nullptr, (std::string(DBProtocolVersionHeader) + ": " +
                                  std::to_string(DBProtocolVersion)).c_str()));
  const std::string address = fURL + route;
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Zero lifts the size limit that THandle sets for documents.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(0));
  WriteFileSafely(iTarget, [&](TSafeFileSink& oSink) {
    // Adds the file sink to an ordinary reply, so Perform and CollectHeader can use the object as
    // a TReply while the body callback reaches the sink.
    struct TSinkReply : TReply {
      TSafeFileSink* Sink = nullptr;
    } reply;
    reply.Sink = &oSink;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    // The plus sign turns the lambda into a plain function pointer, which a variadic call such as
    // curl_easy_setopt needs.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* iData, size_t iSize, size_t iCount, void* iReply) -> size_t {
      auto& r = *static_cast<TSinkReply*>(iReply);
      // An error reply's text is kept for the message, not written.
      r.Body.append(iData, iSize * iCount);
      // Collects at least 65536 bytes before writing, so the file gets few large writes. With
      // pieces of 16384 bytes, every fourth one triggers a write.
      if (r.Body.size() >= (size_t(1) << 16)) {
        r.Sink->Write(r.Body);
        r.Body.clear();
      }
      return iSize * iCount;
    });
    Perform(h, reply, route);
    // Writes what stayed below the threshold. Perform throws on an error, so this line runs just
    // after an accepted reply.
    oSink.Write(reply.Body);
  });
}

// ---- the connection --------------------------------------------------------

TDBClientDatabase::TDBClientDatabase(const TRef<IInstanceData>& iInstance) : TBaseDBConnection(iInstance) {
  fUseDBUrls = true;
}

void TDBClientDatabase::CreateMessageQueue() {
  // The plays it logs wait for network replies on a thread of their own.
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, GetClassName(), tpLower);
}

std::string TDBClientDatabase::GetHost() { return GetLocked(fHost); }

void TDBClientDatabase::SetHost(const std::string& iValue) {
  TUpdateScope update(*this);
  // An equal value leaves before the flag is set, so setting the same host again does not count as
  // a change.
  if (fHost == iValue) return;
  fHost = iValue;
  fChanged |= cdDBConnectionDetails;
}

uint16_t TDBClientDatabase::GetPort() {
  TReadScope read(*this);
  return fPort;
}

void TDBClientDatabase::SetPort(uint16_t iValue) {
  TUpdateScope update(*this);
  if (fPort == iValue) return;
  fPort = iValue;
  fChanged |= cdDBConnectionDetails;
}

// Ends in "/db" without a slash, because the routes added to it, such as "/items/", begin with
// one.
std::string TDBClientDatabase::BaseURL() {
  TReadScope read(*this);
  return "http://" + fHost + ":" + std::to_string(fPort) + "/db";
}

// The inner block ends its read scope before BaseURL opens another.
TRef<IDBBackend> TDBClientDatabase::CreateBackend(const std::string& iUser, const std::string& iPassword) {
  std::string user, password;
  {
    TReadScope read(*this);
    // The stored default login wins over the one given when connecting.
    user = fUser.empty() ? iUser : fUser;
    // Tests the user name and not the password, so name and password come from the same login: a
    // stored name with an empty password is used as it stands.
    password = fUser.empty() ? iPassword : fPassword;
  }
  return TRef<IDBBackend>(
      CreateObject<TDBClientBackend>(fInstance, DefaultDBBackendOptions(), BaseURL(), user, password).get());
}

std::string TDBClientDatabase::GetUniqueID() { return "dbclient:" + GetDatabaseID(); }

std::string TDBClientDatabase::DownloadURL(const std::string& iStorage, const std::string& iRelativePath) {
  std::string path = iRelativePath;
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string user, password, host;
  uint16_t port;
  {
    // Copies all four values in one read scope, so that a change in between cannot mix an old host
    // with a new port.
    TReadScope read(*this);
    user = fUser;
    password = fPassword;
    host = fHost;
    port = fPort;
  }
  // The file manager sends the user information as Basic credentials.
  const std::string userInfo =
      user.empty() ? std::string() : PercentEncode((user)) + ":" + PercentEncode((password)) + "@";
  return "http://" + userInfo + host + ":" + std::to_string(port) + "/db/files/" + iStorage + "/" +
         PercentEncode((path));
}

// Expects "dbserver:", the database id, a storage name and a path, parted by colons. With id X1,
// "dbserver:X1:main:a.mp3" gives storage "main" and path "a.mp3". On false, oURL is left alone.
bool TDBClientDatabase::ResolveDBUrl(const std::string& iURL, std::string& oURL) {
  const std::string prefix = "dbserver:" + GetDatabaseID() + ":";
  if (iURL.compare(0, prefix.size(), prefix) != 0) return false;
  // Only the first colon after the prefix separates, so the path may contain more of them.
  const size_t colon = iURL.find(':', prefix.size());
  if (colon == std::string::npos || colon == prefix.size()) return false;
  const std::string storage = iURL.substr(prefix.size(), colon - prefix.size());
  if (storage.find_first_of(" \t\r\n") != std::string::npos) return false;
  oURL = DownloadURL(storage, iURL.substr(colon + 1));
  return true;
}

TRef<IFileData> TDBClientDatabase::GetFileData(const std::string& iDBUrl) {
  const size_t slash = iDBUrl.find('/');
  // Without white space the search gives npos, the largest value, so the comparison is false. In
  // "main/music/a b.mp3" the slash is at 4 and the space at 12, which is allowed: just the storage
  // name must be free of spaces.
  if (slash == std::string::npos || slash == 0 || iDBUrl.find_first_of(" \t\r\n") < slash)
    throw Exception(FormatMessageText(Translate("Invalid URL format: %s"), {iDBUrl}));
  TRef<IFileManager> files = fInstance ? fInstance->GetFileManager() : nullptr;
  if (!files) throw EMessage("No file manager");
  return files->CreateStreamDataForFile(DownloadURL(iDBUrl.substr(0, slash), iDBUrl.substr(slash + 1)));
}

// Uploads the file first and saves the item second, so the saved item carries the name the server
// chose.
TRef<IFilePlaylistItem> TDBClientDatabase::UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                                      const std::string& iDefaultFolder,
                                                      const std::string& iReplacesID,
                                                      const TRef<IProgressIndicator>&) {
  CheckConnected();
  // Works on a copy, because the file name is changed twice below and the caller's item should
  // keep its own.
  TRef<IFilePlaylistItem> copy = Supports<IFilePlaylistItem>(iItem->Clone());
  const std::string uniqueID = GetUniqueID();
  // An item that already has an id in this database is refused, unless the call names an item to
  // replace.
  if (iReplacesID.empty() && copy->GetDatabase() == uniqueID && !copy->GetDatabaseID().empty())
    throw EMessage(Translate("Item is already registered in this database."));
  // Kept before SetFilename overwrites it; this is the path the upload reads from.
  const std::string source = copy->GetFilename();
  if (GetURLKind(source) != ukLocalFile)
    throw EMessage(FormatMessageText(Translate("Cannot upload %s"), {source}));
  // The item sent along already names the wanted place in the storage; the server's answer
  // replaces this name afterwards.
  copy->SetFilename("storage:///" + iStorage + "/" + DBUploadStoragePath(*this, copy, iStorage, source));
  TRef<TDBClientBackend> backend;
  {
    TReadScope read(*this);
    // The scope covers just fetching the reference, so a long upload does not hold the lock. The
    // cast gives null for another kind of back end, such as the disconnected one.
    backend = TRef<TDBClientBackend>(dynamic_cast<TDBClientBackend*>(fBackend.get()));
  }
  if (!backend) throw EMessage(Translate("Not connected."));
  const std::string stored = backend->UploadFile(source, copy->Save(0)->AsJSon(false, true));
  copy->SetFilename(stored);
  return DBSaveUploadedItem(*this, copy, iReplacesID, iDefaultFolder);
}

void TDBClientDatabase::DoDeleteFile(const std::string&) { throw EMessage(Translate("Not implemented.")); }

TRef<IConfigValues> TDBClientDatabase::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseDBConnection::SaveToConfigValues();
  values->WriteString("Host", fHost);
  values->WriteInteger("Port", fPort);
  return values;
}

void TDBClientDatabase::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseDBConnection::LoadFromConfigValues(iValues);
  // The current value serves as the default, so a missing entry changes nothing.
  fHost = iValues->ReadString("Host", fHost);
  const int32_t port = iValues->ReadInteger("Port", fPort);
  // A port out of range is ignored and the old one kept; cut to 16 bits, 70000 would turn into
  // 4464.
  if (port >= 0 && port <= 65535) fPort = uint16_t(port);
}

std::string TDBClientModule::GetDescription() {
  return FormatMessageText(Translate("%s (Internet Client)"), {"PELLADO DB"});
}

namespace {

// Guards gClientForm, which SetFormRegistration writes and Initialize reads.
std::mutex gClientFormLock;
TDBClientModule::TFormRegistration gClientForm;

}  // namespace

void TDBClientModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // Without a factory neither the database class nor the form is registered.
  if (!factory) return;
  factory->RegisterClass(IDatabase::IID, ClassOf<TDBClientDatabase>().CreateAdapter(), 0);
  TFormRegistration form;
  {
    // Copies the function under the lock and calls it after release, so the callback may itself
    // call SetFormRegistration without a deadlock.
    std::lock_guard guard(gClientFormLock);
    form = gClientForm;
  }
  if (form) form(factory);
}

// Must be called before Initialize to have an effect there, since Initialize reads the function
// just once. An empty function means no form is registered.
void TDBClientModule::SetFormRegistration(TFormRegistration iRegistration) {
  std::lock_guard guard(gClientFormLock);
  gClientForm = std::move(iRegistration);
}

}  // namespace tessaron
