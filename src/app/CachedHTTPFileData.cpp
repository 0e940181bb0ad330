/*
 * Downloads a URL on a thread of its own through a libcurl multi handle and lets other threads
 * read the bytes while they arrive. The constructor starts the thread and blocks until the state
 * leaves csInitializing; the header callback then chooses the store, the write callback appends to
 * it and counts, and Finish ends in csReady or csError. State, sizes, error text and the store's
 * reference are shared under fStateLock, and a change to them is followed by Changed(), which
 * wakes the waiters. StopDownload has to run before the object goes, because the thread works on
 * its members.
 */
#include "app/CachedHTTPFileData.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "app/CurlSupport.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "framework/GuardedFile.h"

namespace tessaron {

namespace {

// "HTTP/1.1 404 Not Found\r\n" gives "Not Found".
std::string StatusTextOf(std::string_view iLine) {
  // The text begins after the second space, so a line without one, such as "HTTP/2 200", gives an
  // empty text; HeaderReceived then falls back to HTTPStatusText.
  const size_t first = iLine.find(' ');
  if (first == std::string_view::npos) return {};
  const size_t second = iLine.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  std::string text(iLine.substr(second + 1));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Takes one header line at a time and returns true only for the blank line that ends a reply's
// header.
bool THTTPReplyHeader::TakeLine(std::string_view iLine) {
  if (iLine.substr(0, 5) == "HTTP/") {
    StatusText = StatusTextOf(iLine);
    // With redirects several headers pass through here; without this reset a Location from an
    // earlier reply would count for a later one.
    LocationSeen = false;
    return false;
  }
  // Header names are case-insensitive. The prefix is copied because strncasecmp needs a C string
  // and a string_view need not end in a null.
  if (iLine.size() > 9 && strncasecmp(std::string(iLine.substr(0, 9)).c_str(), "location:", 9) == 0)
    LocationSeen = true;
  return iLine == "\r\n" || iLine == "\n";
}

TCachedHTTPFileData::TCachedHTTPFileData(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                                         int64_t iMemoryLimit, std::shared_ptr<TTransferProgress> iProgress)
    : TMutexInstanceObject(iInstance),
      fURL(iURL),
      fMemoryLimit(iMemoryLimit),
      fProgress(iProgress ? std::move(iProgress) : std::make_shared<TTransferProgress>()) {
  // The thread captures this, so it must have ended before any member it uses is destroyed.
  fDownloadThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { Download(iControl); }, "DownloadThread " + iURL);
  fDownloadThread->Start();
  // Bounded by the transfer's own progress: each byte of the header moves
  // the deadline on, a server that sends nothing for the bound fails it.
  std::string error;
  bool timedOut = false;
  {
    // Declared before the lock, so on leaving the block the lock is released first and the cancel
    // registration ends after it.
    const TGuardedCancelWait cancel(fSync, fStateLock, fStateChanged);
    std::unique_lock lock(fStateLock);
    for (;;) {
      // Tested before the cancel and the deadline: a reply or an error that is already there wins
      // over both.
      if (fState != csInitializing) {
        if (fState == csError) {
          error = fErrorMessage;
          timedOut = fTimedOut;
        }
        break;
      }
      if (cancel.Cancelled()) {
        error = "Download of " + fURL + " was cancelled";
        break;
      }
      // Read anew in each round, because received bytes move it on. A wait that ran to the old
      // deadline comes back here and goes on if the deadline has moved.
      const uint64_t deadline = fProgress->Deadline();
      if (GetTickCount64() >= deadline) {
        error = "Error downloading " + fURL + ": the server sent nothing for " + std::to_string(fProgress->Bound()) +
                " ms";
        timedOut = true;
        break;
      }
      Clock().WaitUntil(lock, fStateChanged, deadline,
                        [&] { return fState != csInitializing || cancel.Cancelled(); });
    }
  }
  // The destructor does not run for an object whose constructor throws, so the thread has to be
  // stopped here, before either exception leaves.
  if (!error.empty()) {
    StopDownload();
    if (timedOut) throw ETransferTimeout(error);
    throw EMessage(error);
  }
}

// The thread ends first, since its callbacks still append to fData.
TCachedHTTPFileData::~TCachedHTTPFileData() {
  StopDownload();
  fData = nullptr;  // a temporary file goes with its stream
}

// The flag is set before the wake-up, so that the download loop finds it as soon as its poll
// returns. If fMulti is not set yet, the loop sees the flag at its first test.
void TCachedHTTPFileData::StopDownload() {
  fDestroying.store(true, std::memory_order_release);
  {
    // The lock keeps the handle alive during the wake-up, as the download thread clears fMulti
    // under it before the cleanup. It is released before the thread is waited for, because that
    // thread takes it too.
    std::lock_guard g(fMultiLock);
    if (fMulti) curl_multi_wakeup(static_cast<CURLM*>(fMulti));
  }
  fDownloadThread.reset();
}

void TCachedHTTPFileData::Changed() { NotifyAllWaiters(fStateChanged); }

// ---- The download thread ---------------------------------------------------

void TCachedHTTPFileData::Download(TThreadControl& iControl) {
  // libcurl writes into this buffer, so it must live as long as the easy handle uses it.
  char errorText[CURL_ERROR_SIZE] = {};
  // Stays the result when a handle could not be created or the loop ended before the transfer
  // reported its own.
  CURLcode result = CURLE_FAILED_INIT;
  CURL* curl = nullptr;
  CURLM* multi = nullptr;
  try {
    EnsureCurlInitialized();
    curl = curl_easy_init();
    multi = curl_multi_init();
    if (curl && multi) {
      fCurl = curl;
      curl_easy_setopt(curl, CURLOPT_URL, fURL.c_str());
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      // Redirect targets are limited as well, so a reply cannot lead the transfer to another
      // scheme such as file:.
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
      // Keeps libcurl from using signals for its time-outs, which do not go with several threads.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(TransferConnectTimeoutMs));
      // A server that sends no byte for this long fails the download, so
      // nobody waits for a stalled transfer for good.
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // A transfer ended by this bound gives CURLE_OPERATION_TIMEDOUT, which Finish records in
      // fTimedOut.
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, CurlStallSeconds());
      curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tessaron");
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TCachedHTTPFileData::HeaderCallback);
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TCachedHTTPFileData::WriteCallback);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
      curl_multi_add_handle(multi, curl);
      {
        std::lock_guard g(fMultiLock);
        fMulti = multi;
      }
      int running = 1;
      // curl_multi_perform runs the callbacks on this thread; the poll then sleeps until there is
      // traffic, a wake-up from StopDownload, or one second has passed.
      while (!fDestroying.load(std::memory_order_acquire) && !iControl.Terminated()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running == 0) break;
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
      {
        // Cleared before the handle is cleaned up below, so StopDownload cannot wake a handle that
        // is gone.
        std::lock_guard g(fMultiLock);
        fMulti = nullptr;
      }
      curl_multi_remove_handle(multi, curl);
    }
    std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
    Finish(result, text);
  } catch (const std::exception& e) {
    // Finish has to run on this path too, or the constructor would wait on until its deadline.
    Finish(CURLE_ABORTED_BY_CALLBACK, e.what());
  }
  if (curl) curl_easy_cleanup(curl);
  if (multi) curl_multi_cleanup(multi);
  fCurl = nullptr;
}

// With a limit of 1000 bytes, an announced 1000 goes to memory, while 1001 or an unknown size (-1)
// goes to a temporary file. The store is made before the lock is taken, so a failure to create it
// leaves the state untouched.
void TCachedHTTPFileData::BeginData(int64_t iSize) {
  std::unique_ptr<TStream> store;
  if (iSize >= 0 && iSize <= fMemoryLimit)
    store = std::make_unique<TMemoryStream>();
  else
    store = std::make_unique<TTempFileStream>(CreateTempFileName(".tmp"), fomCreate, fsmDenyNone);
  TRef<IWritableFileData> data(new TStreamFileData(std::move(store)));
  {
    std::lock_guard g(fStateLock);
    fData = data;
    fSize = iSize;
    fState = csDownloading;
  }
  Changed();
}

void TCachedHTTPFileData::Finish(int iResult, const std::string& iErrorText) {
  {
    std::lock_guard g(fStateLock);
    if (iResult == CURLE_OK && !fDestroying.load(std::memory_order_acquire)) {
      // A transfer that succeeded without any header or data has no store yet; a ready download
      // gets an empty one.
      if (!fData) fData = TRef<IWritableFileData>(new TStreamFileData(std::make_unique<TMemoryStream>()));
      // The count of received bytes replaces the announced size, which may have been -1.
      fSize = fDownloadedSize;
      fState = csReady;
    } else {
      // A callback that refuses data makes libcurl report a mere write error, so the cause the
      // callback noted takes precedence.
      if (!fHTTPError.empty())
        fErrorMessage = fHTTPError;
      else if (fDestroying.load(std::memory_order_acquire))
        fErrorMessage = "Download of " + fURL + " aborted";
      else
        fErrorMessage = "Error downloading " + fURL + ": " + iErrorText;
      fTimedOut = fHTTPError.empty() && !fDestroying.load(std::memory_order_acquire) &&
                  iResult == CURLE_OPERATION_TIMEDOUT;
      fState = csError;
    }
  }
  Changed();
}

size_t TCachedHTTPFileData::HeaderCallback(char* iData, size_t iSize, size_t iCount, void* iUser) {
  return static_cast<TCachedHTTPFileData*>(iUser)->HeaderReceived(iData, iSize * iCount);
}

size_t TCachedHTTPFileData::WriteCallback(char* iData, size_t iSize, size_t iCount, void* iUser) {
  return static_cast<TCachedHTTPFileData*>(iUser)->DataReceived(iData, iSize * iCount);
}

size_t TCachedHTTPFileData::HeaderReceived(const char* iData, size_t iSize) {
  // A return value other than iSize makes libcurl end the transfer.
  if (fDestroying.load(std::memory_order_acquire)) return 0;
  fProgress->Received(iSize);
  if (!fReplyHeader.TakeLine(std::string_view(iData, iSize))) return iSize;
  // The end of one reply's header.
  CURL* curl = static_cast<CURL*>(fCurl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return iSize;  // an interim reply
  // The header of the redirect's target comes next. A 3xx reply without a Location, such as 304,
  // falls through and fails below.
  if (code >= 300 && code < 400 && fReplyHeader.LocationSeen) return iSize;  // followed
  if (code != 200) {
    std::string text = fReplyHeader.StatusText.empty() ? HTTPStatusText(code) : fReplyHeader.StatusText;
    fHTTPError = "HTTP " + std::to_string(code) + ": " + text;
    return 0;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  try {
    BeginData(length >= 0 ? int64_t(length) : -1);
  } catch (const std::exception& e) {
    fHTTPError = "Error downloading " + fURL + ": " + e.what();
    return 0;
  }
  return iSize;
}

size_t TCachedHTTPFileData::DataReceived(const char* iData, size_t iSize) {
  if (fDestroying.load(std::memory_order_acquire)) return 0;
  fProgress->Received(iSize);
  try {
    if (!fData) BeginData(-1);  // a reply without a header (HTTP/0.9)
    // libcurl passes at most CURL_MAX_WRITE_SIZE bytes in one call, so the cast keeps the value.
    if (iSize > 0 && fData->Append(iData, int32_t(iSize)) != int32_t(iSize))
      throw EInOutError("Cannot store the downloaded data");
  } catch (const std::exception& e) {
    fHTTPError = "Error downloading " + fURL + ": " + e.what();
    return 0;
  }
  {
    // The count goes up only after the bytes are stored, so a reader that sees the new count finds
    // them there.
    std::lock_guard g(fStateLock);
    fDownloadedSize += int64_t(iSize);
  }
  Changed();
  return iSize;
}

// ---- Readers ---------------------------------------------------------------

bool TCachedHTTPFileData::WaitLocked(std::unique_lock<std::mutex>& iLock, int64_t iPosition, uint32_t iTimeoutMs) {
  // Also true once the download has ended: waiting for byte 5000 of a 3000-byte file returns at
  // csReady. A failure counts as ready too, which is why the callers go on to RaiseIfFailed.
  auto ready = [&] { return fState != csDownloading || fDownloadedSize >= iPosition; };
  if (ready()) return true;
  return Clock().WaitUntil(iLock, fStateChanged, DeadlineAfter(iTimeoutMs), ready);
}

void TCachedHTTPFileData::RaiseIfFailed() {
  if (fState == csError) throw EMessage(fErrorMessage);
}

int64_t TCachedHTTPFileData::GetSize() {
  std::lock_guard g(fStateLock);
  RaiseIfFailed();
  return fState == csReady ? fDownloadedSize : fSize;
}

int64_t TCachedHTTPFileData::GetDownloadPosition() {
  std::lock_guard g(fStateLock);
  // A failed download reports 0, even if bytes had arrived.
  return fState == csDownloading || fState == csReady ? fDownloadedSize : 0;
}

void TCachedHTTPFileData::WaitForPosition(int64_t iPosition) {
  std::unique_lock lock(fStateLock);
  WaitLocked(lock, iPosition, INFINITE);
  RaiseIfFailed();
}

bool TCachedHTTPFileData::WaitForPositionTimeout(int64_t iPosition, uint32_t iTimeoutMs) {
  std::unique_lock lock(fStateLock);
  bool got = WaitLocked(lock, iPosition, iTimeoutMs);
  RaiseIfFailed();
  return got;
}

int32_t TCachedHTTPFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  if (iOffset < 0 || iCount < 0) throw ERangeError("Range check error");
  if (iCount == 0) return 0;
  // A sum past the int64_t range would overflow; the wait then asks only for iOffset itself.
  const int64_t end = iOffset > std::numeric_limits<int64_t>::max() - iCount ? iOffset : iOffset + iCount;
  TRef<IWritableFileData> data;
  {
    std::unique_lock lock(fStateLock);
    bool got = WaitLocked(lock, end, fReadTimeout);
    RaiseIfFailed();
    // With iOffset 1000 and iCount 500, a time-out at 1200 bytes gives a short read, while one at
    // 1000 raises.
    if (!got && fDownloadedSize <= iOffset)
      throw EReadTimeout("Timed out waiting for data of " + fURL);
    // Only the reference is taken under the lock; reading after it lets the download go on
    // counting meanwhile.
    data = fData;
  }
  return data ? data->Read(iOffset, iBuffer, iCount) : 0;
}

TCacheState TCachedHTTPFileData::GetState() {
  std::lock_guard g(fStateLock);
  return fState;
}

uint32_t TCachedHTTPFileData::GetReadTimeout() {
  std::lock_guard g(fStateLock);
  return fReadTimeout;
}

// Applies from the next Read; one that is already waiting keeps the deadline it started with.
void TCachedHTTPFileData::SetReadTimeout(uint32_t iTimeoutMs) {
  std::lock_guard g(fStateLock);
  fReadTimeout = iTimeoutMs;
}

}  // namespace tessaron
