/*
 * Runs FTP downloads through libcurl's blocking easy interface and supplies helpers for other
 * transfers. DownloadFTPFile stays in curl_easy_perform while libcurl calls back on the same
 * thread: WriteToTarget notes progress and writes the data, AbortWhenCancelled asks for a cancel.
 * Neither callback lets a failure out as an exception; each returns a value that makes libcurl
 * stop, and the result code is turned into an exception afterwards.
 */
#include "app/CurlSupport.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/Stream.h"
#include "framework/GuardedFile.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// 0 means no override, so CurlStallSeconds falls back to the constant.
std::atomic<uint32_t> gCurlStallSeconds{0};

struct TCurlDeleter {
  void operator()(CURL* iCurl) const { curl_easy_cleanup(iCurl); }
};

// Passed to WriteToTarget as its user pointer. It owns neither object, and Progress may be null.
struct TDownloadTarget {
  TStream* Stream;
  TTransferProgress* Progress;
};

// What a cancel of the downloading thread's file calls wakes: nothing waits
// on it, the transfer asks the cancel from its progress callback instead.
struct TCancelSignal {
  std::mutex Lock;
  std::condition_variable Changed;
};

// libcurl calls it at least once a second, also while nothing comes.
int AbortWhenCancelled(void* iCancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const TGuardedCancelWait*>(iCancel)->Cancelled() ? 1 : 0;
}

// libcurl takes any return value other than the number of bytes offered as a failure.
size_t WriteToTarget(char* iData, size_t iSize, size_t iCount, void* iUser) {
  auto* target = static_cast<TDownloadTarget*>(iUser);
  const size_t bytes = iSize * iCount;
  // Counted before the write, since progress measures what the server sent, not what reached the
  // file.
  if (target->Progress) target->Progress->Received(bytes);
  // An exception must not travel through libcurl's C frames, so it is caught here and becomes a
  // short count.
  try {
    target->Stream->WriteBuffer(iData, int32_t(bytes));
  } catch (...) {
    return 0;  // ends the transfer with a write error
  }
  return bytes;
}

}  // namespace

void EnsureCurlInitialized() {
  // Global initialisation has to be complete before other threads use libcurl; call_once makes
  // concurrent first callers wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

long CurlStallSeconds() {
  const uint32_t seconds = gCurlStallSeconds.load(std::memory_order_relaxed);
  // Converts to whole seconds: 60000 ms gives 60, while an override of 2 gives 2.
  return long(seconds != 0 ? seconds : TransferStallTimeoutMs / 1000);
}

void SetCurlStallSeconds(uint32_t iSeconds) { gCurlStallSeconds.store(iSeconds, std::memory_order_relaxed); }

void DownloadFTPFile(const std::string& iURL, const std::string& iFilename, TTransferProgress* ioProgress) {
  EnsureCurlInitialized();
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) throw EMessage("FTP error: cannot start a transfer");
  TFileStream file(iFilename, fomCreate, fsmDenyNone);
  TDownloadTarget target{&file, ioProgress};
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  // The URL carries host, port (21 when it names none), path, user and password.
  curl_easy_setopt(c, CURLOPT_URL, iURL.c_str());
  // URLs of another scheme are refused.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(TransferConnectTimeoutMs));
  // Together with the next option: below 1 byte per second for the whole stall time, the transfer
  // ends with CURLE_OPERATION_TIMEDOUT.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, CurlStallSeconds());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToTarget);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);
  // A cancel of this thread's file calls (its owner is ending) ends the
  // transfer within a second.
  auto signal = std::make_shared<TCancelSignal>();
  const TGuardedCancelWait cancel(signal, signal->Lock, signal->Changed);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortWhenCancelled);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &cancel);
  // libcurl leaves the progress callback uncalled unless this is switched to 0, and a cancel would
  // then go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  CURLcode result = curl_easy_perform(c);
  if (result == CURLE_ABORTED_BY_CALLBACK && cancel.Cancelled())
    throw EMessage("FTP error: the transfer was cancelled");
  if (result != CURLE_OK) {
    // The buffer starts zeroed, so an empty text means libcurl gave no detail and the general text
    // of the code is used.
    std::string reason = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
    // Connect and stall bounds share this code; its own exception type lets callers tell silence
    // from a definite refusal.
    if (result == CURLE_OPERATION_TIMEDOUT) throw ETransferTimeout("FTP error: " + reason);
    throw EMessage("FTP error: " + reason);
  }
}

// A code outside the table, such as 202, gives an empty text.
std::string HTTPStatusText(long iCode) {
  switch (iCode) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

}  // namespace tessaron
