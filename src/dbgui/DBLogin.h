// The start-up login of the database window and small routines several
// database windows share: the folder and sub-playlist combo boxes and the
// files a drop from a file manager carries.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/InstanceData.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QMimeData;

namespace tessaron {

// Chooses and connects a connection of the instance's database list that
// supports an interface: none gives "No database connections found."; a
// single one without iLoginOption connects at once; otherwise the login
// dialog asks until a connection works or the user cancels.  A failure is
// shown ("Connection to database failed: %s"), never raised.  True and
// oDatabase when a connection is ready.
// iSupports tells the connections of the interface asked for.
bool LoginToDatabase(const TRef<IInstanceData>& iInstance, bool (*iSupports)(const TRef<IDatabase>&),
                     TDBOption iLoginOption, TRef<IDatabase>& oDatabase);
template <class T>
bool LoginToDatabase(const TRef<IInstanceData>& iInstance, TDBOption iLoginOption, TRef<T>& oDatabase) {
  TRef<IDatabase> database;
  const bool result = LoginToDatabase(
      iInstance, [](const TRef<IDatabase>& iDatabase) { return bool(Supports<T>(iDatabase)); }, iLoginOption,
      database);
  oDatabase = Supports<T>(database);
  return result && oDatabase;
}

// The login dialog: the connections, and user and password for the kinds
// that log in to a database server.
class TDBLoginForm : public QDialog {
 public:
  TDBLoginForm(QWidget* iOwner, std::vector<TRef<IDatabase>> iDatabases, const TRef<IInstanceData>& iInstance);

  int SelectedIndex() const;
  std::string User() const;
  std::string Password() const;
  // Whether the chosen connection takes user and password.
  static bool TakesLogin(const TRef<IDatabase>& iDatabase);

  QListWidget* lbDatabases = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;

 private:
  void SelectionChanged();

  std::vector<TRef<IDatabase>> fDatabases;
};

// The folders (IDBConnection::GetFolders: ID = caption, depth as object
// value) as indented entries with the folder icon; the entry of iFolderID
// is selected, else the last one.  Each entry's data is its folder ID.
void FillFolderComboBox(const TRef<IStrings>& iFolders, QComboBox* iComboBox, const std::string& iFolderID);
// The sub-playlist names; iIndex (clamped to the list) is selected.
void FillSubPlaylistComboBox(const TRef<IStrings>& iSubPlaylists, QComboBox* iComboBox, int iIndex);
// The local files of a drop, in order.
std::vector<std::string> GetDroppedFileNames(const QMimeData* iData);

// A database's error as the person at the window reads it: what failed and
// what to do (a login the server refused, a server or file out of reach, a
// database that is missing or has no tables yet).  The database's own text
// goes to the system log (category error) with iWhat, what was tried.
std::string DatabaseErrorForUser(const TRef<IInstanceData>& iInstance, const std::string& iWhat,
                                 const std::string& iError);
// Runs iCommand; an error of the database (ESQLError) is raised again as a
// message of DatabaseErrorForUser, other errors as they are.
void RunDatabaseCommand(const TRef<IInstanceData>& iInstance, const std::string& iWhat,
                        const std::function<void()>& iCommand);

// The "db" run mode on a root folder without any own database: a library
// file "Library.qxdb" in the root folder, configured and enabled (an
// existing file is opened, not replaced).  Answers the connection, or nil
// when the instance already has one; raises when the file cannot be made.
TRef<IDatabase> EnsureLocalDatabase(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
