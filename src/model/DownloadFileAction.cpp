/*
 * Downloads one file over HTTP or FTP with libcurl's easy interface. DoExecute checks the
 * settings, opens a TPartFile and runs the transfer, during which curl hands the body to
 * TPartFile::Write and, for HTTP, the header lines to HeaderLine. Commit comes last and moves the
 * part file over the target; if anything throws earlier, the destructors release the curl handles
 * and delete the part file.
 */
#include "model/DownloadFileAction.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

// libcurl's global setup must come before its other calls; call_once makes actions that start at
// the same time wait until it is done.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns an easy handle for one scope, so that it is released on an exception too. Handle is null
// when curl could not create it, which the user of the struct must check.
struct TCurlHandle {
  CURL* Handle = curl_easy_init();
  ~TCurlHandle() {
    if (Handle) curl_easy_cleanup(Handle);
  }
};

struct TCurlURL {
  CURLU* Handle = curl_url();
  ~TCurlURL() {
    if (Handle) curl_url_cleanup(Handle);
  }
};

// The body goes to a file beside the target, which replaces the target only
// when the whole download succeeded.
class TPartFile {
 public:
  // For "news.mp3" the data goes to "news.mp3.part" in the same directory, so the later rename
  // needs no copy between file systems. "wb" empties a part file left from before.
  explicit TPartFile(const std::string& iTarget) : fTarget(iTarget), fPart(iTarget + ".part") {
    fFile = std::fopen(fPart.c_str(), "wb");
    if (!fFile) throw EInOutError("Cannot create file " + fPart);
  }
  ~TPartFile() {
    if (fFile) std::fclose(fFile);
    if (!fDone) {
      // The error_code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ignored;
      std::filesystem::remove(fPart, ignored);
    }
  }
  // Has the signature of curl's write callback. Returning fewer bytes than were offered, as on a
  // full disk, makes curl stop the transfer with an error.
  static size_t Write(char* iData, size_t iSize, size_t iCount, void* iSelf) {
    auto* self = static_cast<TPartFile*>(iSelf);
    return std::fwrite(iData, 1, iSize * iCount, self->fFile);
  }
  void Commit() {
    // fclose writes out what is still buffered, so its result must be checked before the target is
    // replaced.
    bool closed = std::fclose(fFile) == 0;
    // Cleared before any throw, or the destructor would close the file a second time.
    fFile = nullptr;
    if (!closed) throw EInOutError("Cannot write file " + fTarget);
    std::error_code error;
    std::filesystem::rename(fPart, fTarget, error);
    if (error) throw EInOutError("Cannot write file " + fTarget + ": " + error.message());
    // Set last: after a failed close or rename the destructor still removes the part file.
    fDone = true;
  }

 private:
  std::string fTarget;
  std::string fPart;
  FILE* fFile = nullptr;
  bool fDone = false;
};

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
size_t HeaderLine(char* iData, size_t iSize, size_t iCount, void* iStatusText) {
  // curl's header data has no terminating zero, so the length must be given.
  std::string line(iData, iSize * iCount);
  if (line.compare(0, 5, "HTTP/") == 0) {
    auto* text = static_cast<std::string*>(iStatusText);
    // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 enclose the code and the text after the
    // second is kept. Without a second space the text becomes empty. A later status line
    // overwrites an earlier one.
    size_t code = line.find(' ');
    size_t reason = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
    *text = reason == std::string::npos ? std::string() : line.substr(reason + 1);
    while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) text->pop_back();
  }
  // Any other count would make curl abort the transfer.
  return iSize * iCount;
}

// The URL without any credentials of its own.
std::string URLWithoutCredentials(const std::string& iURL) {
  TCurlURL url;
  if (!url.Handle) throw EMessage("Out of memory");
  if (curl_url_set(url.Handle, CURLUPART_URL, iURL.c_str(), 0) != CURLUE_OK)
    throw EMessage(FormatMessageText(Translate("Invalid URL: %s"), {iURL}));
  // Setting a part to null removes it from the parsed URL and leaves the other parts in place.
  curl_url_set(url.Handle, CURLUPART_USER, nullptr, 0);
  curl_url_set(url.Handle, CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(url.Handle, CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
    throw EMessage(FormatMessageText(Translate("Invalid URL: %s"), {iURL}));
  std::string result = text;
  // The string belongs to curl's allocator and is released with curl_free once it is copied.
  curl_free(text);
  return result;
}

// curl copies the strings but keeps the pointers to iFile and iErrorBuffer, so both must live
// until the transfer has ended.
void SetCommonOptions(CURL* iHandle, const std::string& iURL, const std::string& iUser, const std::string& iPassword,
                      TPartFile& iFile, char* iErrorBuffer) {
  curl_easy_setopt(iHandle, CURLOPT_URL, iURL.c_str());
  // Keeps libcurl from using signals for its timeouts, which do not go well with several threads.
  curl_easy_setopt(iHandle, CURLOPT_NOSIGNAL, 1L);
  // Limits the connection phase to 30 seconds, not the transfer as a whole.
  curl_easy_setopt(iHandle, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(iHandle, CURLOPT_WRITEFUNCTION, &TPartFile::Write);
  curl_easy_setopt(iHandle, CURLOPT_WRITEDATA, &iFile);
  curl_easy_setopt(iHandle, CURLOPT_ERRORBUFFER, iErrorBuffer);
  if (!iUser.empty() || !iPassword.empty()) {
    curl_easy_setopt(iHandle, CURLOPT_USERNAME, iUser.c_str());
    curl_easy_setopt(iHandle, CURLOPT_PASSWORD, iPassword.c_str());
  }
}

}  // namespace

std::string TDownloadFileAction::GetCaption() {
  return FormatMessageText("%s: %s", {GetObjectClassDescription(), GetURL()});
}

void TDownloadFileAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  if (fLocalFilename.empty()) throw Exception(Translate("No local filename was specified."));
  size_t schemeEnd = fURL.find("://");
  // A URL without "://" gives an empty protocol and is refused below. The comparison ignores case,
  // while the message shows the spelling of the URL.
  std::string protocol = schemeEnd == std::string::npos ? std::string() : fURL.substr(0, schemeEnd);
  std::string lowerProtocol = LowerCase(protocol);
  if (lowerProtocol != "http" && lowerProtocol != "ftp")
    throw Exception(FormatMessageText(Translate("Protocol not supported: %s"), {protocol}));

  InitCurl();
  TRef<ILogger> logger = Service<ILogger>();
  // Comes before TPartFile, so an invalid URL throws before a file is created.
  std::string url = URLWithoutCredentials(fURL);
  TCurlHandle curl;
  if (!curl.Handle) throw EMessage("Out of memory");
  char errorBuffer[CURL_ERROR_SIZE] = {};
  if (logger)
    logger->SystemLog(lcInfo, FormatMessageText(Translate("Downloading %s to %s"), {fURL, fLocalFilename}));
  TPartFile file(fLocalFilename);
  SetCommonOptions(curl.Handle, url, fUser, fPassword, file, errorBuffer);

  if (lowerProtocol == "http") {
    std::string statusText;
    curl_easy_setopt(curl.Handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl.Handle, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(curl.Handle, CURLOPT_HEADERFUNCTION, &HeaderLine);
    curl_easy_setopt(curl.Handle, CURLOPT_HEADERDATA, &statusText);
    CURLcode result = curl_easy_perform(curl.Handle);
    long status = 0;
    curl_easy_getinfo(curl.Handle, CURLINFO_RESPONSE_CODE, &status);
    // Only 200 is a success. Redirects are not followed, so a 302 ends here as an error as well.
    if (result != CURLE_OK || status != 200) {
      // Status 0 means that no response arrived, as when the connection is refused; curl's own
      // error text then takes the place of the reason phrase.
      if (result != CURLE_OK && status == 0) statusText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
      throw Exception(FormatMessageText(Translate("HTTP %d: %s"), {std::to_string(status), statusText}));
    }
  } else {
    // The URL's port, else 21 (curl's own default for "ftp").
    if (curl_easy_perform(curl.Handle) != CURLE_OK) throw Exception(Translate("FTP error"));
  }
  // Both branches throw on failure, so this is reached only after a successful transfer.
  file.Commit();
  if (logger) logger->SystemLog(lcInfo, FormatMessageText(Translate("Download of %s finished"), {fURL}));
}

}  // namespace tessaron
