/*
 * Writes a MIME package and a desktop entry into one data folder and has the desktop's caches
 * rebuilt from them. Register first reads back which types the existing package lists, asks about
 * extensions that other programs claim, and then rewrites the package as a whole. The package file
 * is thus also the only record of what was registered, and its exact text matters to the next run.
 * Unregister deletes both files and refreshes the caches in the same way.
 */
#include "configutility/FileTypeRegistration.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/SafeFile.h"
#include "interfaces/Exceptions.h"

extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Must agree with the names ProgramFileMimeType builds; otherwise our own cache entries would
// count as another program's claim.
constexpr const char* OwnMimeTypePrefix = "application/x-tessaron-";

// Works character by character, so the ampersand of an inserted entity is not escaped a second
// time.
std::string XmlEscape(const std::string& iText) {
  std::string result;
  for (char c : iText) {
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      default: result += c;
    }
  }
  return result;
}

std::string Lower(std::string iText) {
  // The cast matters for bytes above 127: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : iText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return iText;
}

// Runs a cache tool and waits for it; a tool that fails leaves the caches
// as they were, which the desktop rebuilds at its next start anyway.
void RunTool(const std::string& iName, const std::string& iFolder) {
  // An empty result means that the tool is not installed, which is no error here.
  const std::string tool = QStandardPaths::findExecutable(QString::fromStdString(iName)).toStdString();
  if (tool.empty() || !fs::is_directory(iFolder)) return;
  // posix_spawn wants writable char pointers, so both strings are local copies that outlive the
  // call. No shell is involved, and a folder with spaces stays one argument.
  std::string arg0 = tool, arg1 = iFolder;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    // A signal can interrupt the wait; it is repeated so that the child is reaped and no zombie is
    // left.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Whether a globs2 ("weight:type:pattern") or globs ("type:pattern") file
// lists the pattern "*<extension>" for another program than this one: our
// own types, rebuilt into the caches from our package, are no other
// program's claim.
bool GlobsFileHasExtension(const fs::path& iFile, const std::string& iExtension) {
  std::ifstream in(iFile);
  // Both sides are lowered, so a listed "*.QXD" matches ".qxd".
  const std::string pattern = "*" + Lower(iExtension);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ':')) fields.push_back(field);
    bool ours = false;
    for (const std::string& f : fields) ours = ours || f.rfind(OwnMimeTypePrefix, 0) == 0;
    if (ours) continue;
    // Starting at 1 serves both formats: in "50:audio/x-foo:*.qxd" the pattern is field 2, in
    // "audio/x-foo:*.qxd" it is field 1. A type name in between never equals a pattern that begins
    // with an asterisk.
    for (size_t i = 1; i < fields.size(); ++i)
      if (Lower(fields[i]) == pattern) return true;
  }
  return false;
}

}  // namespace

const std::vector<TProgramFileType>& ProgramFileTypes() {
  // The order has an effect: a No in Register shuts out the new types that follow, so moving an
  // entry changes what such a user still gets.
  static const std::vector<TProgramFileType> types = {
      {".qxd", "Tessaron.Desktop", "Desktop", true},      {".qxt", "Tessaron.Template", "Desktop Template", true},
      {".qxp", "Tessaron.Playlist", "Playlist", false},   {".qxe", "Tessaron.EventList", "Event List", false},
      {".qxc", "Tessaron.CartSet", "Cart Set", false},    {".qmd", "Tessaron.Metadata", "Metadata", false},
      {".qxs", "Tessaron.Script", "Script", false},       {".qxa", "Tessaron.Actionlist", "Action List", false},
  };
  return types;
}

// Takes the part after the first dot in lower case, so "Tessaron.EventList" gives
// "application/x-tessaron-eventlist". An ID without a dot is used whole.
std::string ProgramFileMimeType(const TProgramFileType& iType) {
  std::string id = iType.ProgID;
  const auto dot = id.find('.');
  return "application/x-tessaron-" + Lower(dot == std::string::npos ? id : id.substr(dot + 1));
}

std::string QuoteDesktopExecArgument(const std::string& iArgument) {
  // Two levels: inside the double quotes of the Exec line, '"', '`', '$'
  // and '\' take a backslash; the value as a whole is a desktop-entry
  // string, in which every backslash is doubled; '%' is "%%" there.
  std::string quoted = "\"";
  for (char c : iArgument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The second pass runs over the result of the first, so the order counts: /opt/50%$x first
  // becomes "/opt/50%\$x" and then "/opt/50%%\\$x". A backslash in the path ends up as four.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

TFileTypeRegistration::TFileTypeRegistration(std::string iDataFolder) : fDataFolder(std::move(iDataFolder)) {}

std::string TFileTypeRegistration::DefaultDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // Only an absolute path is taken; a relative or empty value falls through to the home folder.
  if (data && *data == '/') return data;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share";
}

std::string TFileTypeRegistration::MimePackageFile() const {
  return (fs::path(fDataFolder) / "mime" / "packages" / "tessaron.xml").string();
}

std::string TFileTypeRegistration::DesktopFile() const {
  return (fs::path(fDataFolder) / "applications" / "tessaron.desktop").string();
}

bool TFileTypeRegistration::IsExtensionKnown(const std::string& iExtension) const {
  // The user's own data folder is searched as well as the system's, since other programs may have
  // registered types there.
  std::vector<std::string> folders{fDataFolder};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  std::string folder;
  while (std::getline(list, folder, ':'))
    if (!folder.empty()) folders.push_back(folder);
  for (const std::string& data : folders)
    for (const char* name : {"globs2", "globs"}) {
      // With an error code a missing or unreadable database is passed over instead of raising.
      std::error_code error;
      const fs::path file = fs::path(data) / "mime" / name;
      if (fs::is_regular_file(file, error) && GlobsFileHasExtension(file, iExtension)) return true;
    }
  return false;
}

// Searches the text for the glob element exactly as Register writes it. If the spacing or quoting
// changes there, it must change here too, or earlier registrations are no longer recognised. The
// result is empty when there is no package.
std::vector<std::string> TFileTypeRegistration::RegisteredExtensions() const {
  std::vector<std::string> result;
  std::ifstream in(MimePackageFile());
  if (!in) return result;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string package = text.str();
  for (const TProgramFileType& type : ProgramFileTypes())
    if (package.find("<glob pattern=\"*" + std::string(type.Extension) + "\"/>") != std::string::npos)
      result.push_back(type.Extension);
  return result;
}

bool TFileTypeRegistration::Register(const std::string& iProgramPath,
                                     const std::function<bool(const std::string&)>& iConfirm,
                                     const std::function<std::string(const TProgramFileType&)>& iDescription) {
  fStoppedAt.clear();
  // What an earlier registration gave us stays ours: a No for another
  // extension must not take it away again.
  const std::vector<std::string> registered = RegisteredExtensions();
  auto isRegistered = [&](const std::string& iExtension) {
    return std::find(registered.begin(), registered.end(), iExtension) != registered.end();
  };
  // Example: nothing is registered yet and the user says No to ".qxp". Then ".qxd" and ".qxt" are
  // accepted, fStoppedAt is ".qxp" and the result is false. Had ".qmd" been registered before, it
  // would be accepted as well.
  std::vector<const TProgramFileType*> accepted;
  bool complete = true;
  for (const TProgramFileType& type : ProgramFileTypes()) {
    if (isRegistered(type.Extension)) {
      accepted.push_back(&type);
      continue;
    }
    // After a No the loop goes on only to collect types registered earlier; no further question is
    // asked.
    if (!complete) continue;
    // iConfirm is called only for a claimed extension; an unclaimed one is accepted silently.
    if (IsExtensionKnown(type.Extension) && !iConfirm(type.Extension)) {
      complete = false;
      fStoppedAt = type.Extension;
      continue;
    }
    accepted.push_back(&type);
  }
  // Reached when the first type is refused and nothing was registered before; no file is written
  // and no tool is run.
  if (accepted.empty()) return false;

  std::string package =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  std::string openTypes;
  for (const TProgramFileType* type : accepted) {
    package += "  <mime-type type=\"" + ProgramFileMimeType(*type) + "\">\n";
    package += "    <comment>" + XmlEscape(iDescription(*type)) + "</comment>\n";
    package += "    <glob pattern=\"*" + std::string(type->Extension) + "\"/>\n";
    package += "  </mime-type>\n";
    // The desktop entry's list ends each type with a semicolon, including the last.
    if (type->OpenCommand) openTypes += ProgramFileMimeType(*type) + ";";
  }
  package += "</mime-info>\n";

  // The error is ignored on purpose: if the folder could not be made, the write that follows
  // raises.
  std::error_code error;
  fs::create_directories(fs::path(MimePackageFile()).parent_path(), error);
  WriteFileSafely(MimePackageFile(), package);
  if (!openTypes.empty()) {
    // Only an opener for the desktop types: not shown in the menus.
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Tessaron\nExec=" +
                              QuoteDesktopExecArgument(iProgramPath) + " -o %f\nMimeType=" + openTypes +
                              "\nNoDisplay=true\nTerminal=false\n";
    fs::create_directories(fs::path(DesktopFile()).parent_path(), error);
    WriteFileSafely(DesktopFile(), entry);
  }
  // Runs after both files are in place, because the tools build the caches from what they find in
  // the folders.
  RunCacheTools();
  return complete;
}

void TFileTypeRegistration::Unregister() {
  // The error code keeps a file that does not exist from raising, so this can be called without a
  // registration.
  std::error_code error;
  fs::remove(MimePackageFile(), error);
  fs::remove(DesktopFile(), error);
  RunCacheTools();
}

void TFileTypeRegistration::RunCacheTools() const {
  // Each tool gets the folder it indexes: "mime", the parent of the packages folder, and
  // "applications".
  RunTool("update-mime-database", (fs::path(fDataFolder) / "mime").string());
  RunTool("update-desktop-database", (fs::path(fDataFolder) / "applications").string());
}

}  // namespace tessaron
