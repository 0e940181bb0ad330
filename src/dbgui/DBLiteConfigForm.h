// The configuration dialog of the library file (the own music database in
// one SQLite file on this computer) and the conversion of an old file.
//
// TDBLiteConfigForm: the "Connection" page chooses an existing file or
// creates a new one from the schema scripts, sets the synchronous mode and
// runs VACUUM; the "Upgrade" page checks and upgrades the schema and
// converts a file of the old 8-bit format (".db") into the current one
// (".qxdb").  OK stays disabled until a file is chosen.
//
// Upgrading a file always copies it first, beside it, to its name with the
// version it had (".15" for a file at version 15; a later copy of the same
// version gets ".15.1" and so on, an earlier copy is never replaced); the
// copy is taken under a read transaction, so no writer changes the file
// while its bytes are read.  Each step of the upgrade is one transaction: a
// failing step leaves the file at the version before it, and the message
// names the step and where the copy is.
//
// TDBLiteUnicodeConverterForm: dumps the old file with the "sqlite3"
// program, turns the dump's Windows-1252 text into UTF-8 line by line
// (leaving out the old view "v_items", which the current schema defines
// differently) and loads it into the new file with "sqlite3" again.  The
// program runs from an argument vector (posix_spawnp, no shell) with its
// standard input or output on the dump files; the dumps are temporary files
// of their own (mkstemp) removed whatever happens; the new file appears
// only complete (it is written under a temporary name and renamed).  The
// conversion runs on a thread of its own while the dialog stays live: its
// lines appear as they come, "Convert" is disabled until it ends, and Cancel
// (or Escape) stops it, killing the running "sqlite3".
//
// GUI thread only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "db/LocalDatabaseFile.h"
#include "dbgui/DBConfigForms.h"

class QComboBox;
class QPlainTextEdit;

namespace tessaron {

// Runs iArguments[0] (searched in PATH) with the other arguments and waits
// for it to end: its standard input from iInputFile when given, its standard
// output into iOutputFile when given (created or emptied), else both on
// /dev/null; standard error is kept and becomes part of the error.  Raises
// EMessage "Error executing %s %s. Exit code %d" for an exit code other than
// 0 (or a signal), and EInOutError when the program cannot be started.
// When *iCanceled turns true the program is killed and "Conversion
// canceled." is raised.
void RunProgramAndWait(const std::vector<std::string>& iArguments, const std::string& iInputFile,
                       const std::string& iOutputFile, const std::atomic<bool>* iCanceled = nullptr);

class TDBLiteUnicodeConverterForm : public QDialog {
 public:
  TDBLiteUnicodeConverterForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The input, and as output the same name with the extension ".qxdb".
  void SetInputFilename(const std::string& iFilename);
  std::string GetOutputFilename() const;
  // The conversion; errors are written into the log and the dialog stays
  // open.  Answers true when the new file was made; false at once while a
  // conversion runs.
  bool btnConvertClick();
  // Stops a running conversion (the dialog stays); closes it otherwise.
  void btnCancelClick();
  bool IsConverting() const noexcept { return fRunning; }
  void reject() override;
  // The log lines written so far.
  std::vector<std::string> LogLines() const;

  // The program that reads and writes the files ("sqlite3"; tests may name
  // another).
  std::string fProgram = "sqlite3";

  QLineEdit* edInputFile = nullptr;
  QLineEdit* edOutputFile = nullptr;
  QPlainTextEdit* memLog = nullptr;
  QPushButton* btnConvert = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void Log(const std::string& iLine);
  TRef<IInstanceData> fInstance;
  bool fRunning = false;
  std::shared_ptr<std::atomic<bool>> fCanceled;
};

class TDBLiteConfigForm : public TBaseLocalDBConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBLiteConfigForm, .ID = "DBLiteConfigForm",
                            .Description = "PELLADO DB (local mode)");
  TESSARON_CONFIG_FORM_SUPPORTS(TDBLiteConfigForm, TBaseLocalDBConfigForm, IDBConnectionLite)
  TDBLiteConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The button handlers (the file dialogs ask, then the work below runs).
  void btnNewClick();
  void btnSelectFilenameClick();
  void btnVacuumClick();
  void btnUpgradeUpgradeClick() override;
  void btnConvertToUnicodeClick();
  // Creates a new database file iFilename (an existing file of that name is
  // removed first) and shows its ID.
  void CreateNewFile(const std::string& iFilename);
  // Takes an existing database file: reads its ID ("Database ID not found
  // in config table." without one; nothing changes then).
  void OpenFile(const std::string& iFilename);
  // Copies the file before an upgrade; answers the copy's name.
  std::string BackupBeforeUpgrade();

  QGroupBox* gbDatabaseFile = nullptr;
  QLineEdit* edFilename = nullptr;
  QPushButton* btnSelectFilename = nullptr;
  QPushButton* btnNew = nullptr;
  QGroupBox* gbPerformance = nullptr;
  QComboBox* cbSynchronousMode = nullptr;
  QPushButton* btnVacuum = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QPushButton* btnConvertToUnicode = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  TRef<IDBBackend> CreateFormBackend(bool iSetupLogin) override;
  TRef<ISQLConnection> CreateFormConnection(bool iSetupLogin) override;

 private:
  void CheckFileExtension();
  void edFilenameChange();
};

// Registers the dialog as the configuration form of library files.
void RegisterDBLiteConfigForm(const TRef<IFactory>& iFactory);

}  // namespace tessaron
