// Shared pieces of the file manager's transfers on libcurl (kept out of
// other headers: only .cpp files include curl).
#pragma once

#include <string>

namespace tessaron {

// Initialises libcurl once for the process.
void EnsureCurlInitialized();

// Downloads the "ftp:" URL iURL completely into the file iFilename (created
// or emptied).  Raises EMessage "FTP error: <reason>" on failure.
void DownloadFTPFile(const std::string& iURL, const std::string& iFilename);

// The standard text of an HTTP status code, for replies that carry none
// (HTTP/2); empty when unknown.
std::string HTTPStatusText(long iCode);

}  // namespace tessaron
