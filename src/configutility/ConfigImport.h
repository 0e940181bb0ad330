// The import of an older installation's configuration into the root folder.
//
// The files taken are those below the source's "config" folder, the
// desktop template "standard.qxt", the numbered "standard<n>.qxp"/".qxe"
// files and the local database files that "config/database.ini" names
// relative to the data folder.  Nothing that lies outside the source folder
// is ever read: a relative path with "..", an absolute path or a symbolic
// link leading out of the source refuses the whole import.  The files are
// first copied into a staging folder beside the configuration (through the
// safe writer).  Only when every file is there do they take the places of
// the current ones, each by a rename, keeping the mode and owner of the
// file it replaces; the replaced files stay reachable until the last is in
// place, so a failure at any file puts them all back.  An import that fails
// or is cancelled at any point leaves the current configuration exactly as
// it was.  Password files keep mode 0600.
// No Qt here: the window drives it with its progress dialog.
#pragma once

#include <string>
#include <vector>

#include "interfaces/Lists.h"

namespace tessaron {

// The relative paths ("/"-separated) to import from iSource, in a stable
// order.  Raises Exception with a message naming the path when a path
// escapes the source folder.
std::vector<std::string> CollectImportFiles(const std::string& iSource);

enum class TImportOutcome { Imported, Cancelled, Aborted };

// Copies iFiles (relative to iSource) into iRoot.  iProgress (may be nil)
// shows the relative path per file and is asked skip, retry or abort when
// a file cannot be read or staged; Cancel or abort leave iRoot untouched.
// Raises Exception, iRoot untouched, when the staged files cannot take the
// places of the current ones.
TImportOutcome ImportConfigFiles(const std::string& iSource, const std::string& iRoot,
                                 const std::vector<std::string>& iFiles, const TRef<IProgressIndicator>& iProgress);

// True for a file whose content holds passwords (written with mode 0600).
bool IsPasswordFile(const std::string& iRelativePath);

}  // namespace tessaron
