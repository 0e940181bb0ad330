// The action that downloads a file by HTTP or FTP, synchronously on the
// thread that runs it.  The URL is used as written (no variables); "User"
// and "Password" take the place of any credentials in the URL.  The local
// file is replaced only by a complete download.
#pragma once

#include <cstdint>
#include <string>

#include "model/BaseAction.h"

namespace tessaron {

class TDownloadFileAction : public TBaseAction, public virtual IDownloadFileAction {
  TESSARON_PERSISTENT_FIELDS(TDownloadFileAction, TBaseAction,
                             PersistentField(&TDownloadFileAction::fURL, PersistentStringAttribute("URL", "")),
                             PersistentField(&TDownloadFileAction::fLocalFilename,
                                             PersistentStringAttribute("LocalFilename", "")),
                             PersistentField(&TDownloadFileAction::fUser, PersistentStringAttribute("User", "")),
                             PersistentField(&TDownloadFileAction::fPassword,
                                             PersistentPasswordAttribute("Password", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TDownloadFileAction, .ID = "DownloadFile", .Description = "Download file",
                            .Category = "Miscellaneous");
  using TBaseAction::TBaseAction;

  // "%s: %s" with the description and the URL.
  std::string GetCaption() override;

  std::string GetURL() override { return GetLocked(fURL); }
  void SetURL(const std::string& iValue) override { WriteLocked(fURL, iValue); }
  std::string GetLocalFilename() override { return GetLocked(fLocalFilename); }
  void SetLocalFilename(const std::string& iValue) override { WriteLocked(fLocalFilename, iValue); }
  std::string GetUser() override { return GetLocked(fUser); }
  void SetUser(const std::string& iValue) override { WriteLocked(fUser, iValue); }
  std::string GetPassword() override { return GetLocked(fPassword); }
  void SetPassword(const std::string& iValue) override { WriteLocked(fPassword, iValue); }

 protected:
  // "No local filename was specified.", "HTTP %d: %s", "FTP error" or
  // "Protocol not supported: %s" when it fails.
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;

 private:
  std::string fURL;
  std::string fLocalFilename;
  std::string fUser;
  std::string fPassword;
};

}  // namespace tessaron
