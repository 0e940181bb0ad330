// The program's file types on the Linux desktop: a shared-mime-info package
// naming the eight types and a desktop entry that opens desktops and
// desktop templates with the program, both in the user's XDG data folder.
// After writing or removing them the desktop's caches are rebuilt with
// update-mime-database and update-desktop-database when they are
// installed.  Unregistering removes exactly the two files written here.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tessaron {

struct TProgramFileType {
  const char* Extension;  // ".qxd"
  const char* ProgID;     // "Tessaron.Desktop"
  const char* TypeName;   // "Desktop" (translated when shown)
  bool OpenCommand;       // opened by the program ("-o <file>")
};

// The eight types, in registration order.
const std::vector<TProgramFileType>& ProgramFileTypes();
// "application/x-tessaron-desktop" for "Tessaron.Desktop".
std::string ProgramFileMimeType(const TProgramFileType& iType);
// One argument of a desktop entry's Exec line, quoted and escaped so that
// any path reaches the program unchanged.
std::string QuoteDesktopExecArgument(const std::string& iArgument);

class TFileTypeRegistration {
 public:
  // iDataFolder: the XDG data folder written to (DefaultDataFolder()).
  explicit TFileTypeRegistration(std::string iDataFolder);
  // $XDG_DATA_HOME, else $HOME/.local/share.
  static std::string DefaultDataFolder();

  std::string MimePackageFile() const;
  std::string DesktopFile() const;

  // Whether a MIME database of the desktop (the data folder's and those of
  // $XDG_DATA_DIRS) already has a pattern for the extension.
  bool IsExtensionKnown(const std::string& iExtension) const;

  // Registers the types in order.  For an extension another program
  // already claims, iConfirm decides: false ends the registration there and
  // only the types before it are added (StoppedAt() names it).  Types an
  // earlier registration wrote are kept without a question.  iDescription
  // gives a type's description.  True when all eight are registered.
  // Raises EInOutError when a file cannot be written.
  bool Register(const std::string& iProgramPath, const std::function<bool(const std::string&)>& iConfirm,
                const std::function<std::string(const TProgramFileType&)>& iDescription);
  // Removes what Register wrote (missing files are skipped).
  void Unregister();
  // The extension whose No ended the last Register (empty when none did).
  const std::string& StoppedAt() const noexcept { return fStoppedAt; }
  // The extensions the package written before lists, in registration order.
  std::vector<std::string> RegisteredExtensions() const;

 private:
  void RunCacheTools() const;
  std::string fDataFolder;
  std::string fStoppedAt;
};

}  // namespace tessaron
