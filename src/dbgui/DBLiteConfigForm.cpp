/*
 * Configures a local SQLite database kept in one file: choosing or creating the file, compacting
 * it, upgrading its schema and converting an old file to Unicode. The filename field is the shared
 * state of the configuration form; its connections are opened from that field, so it must hold the
 * right name before any of them is made. An upgrade first copies the file beside itself and goes
 * on only when the copy is complete. The conversion runs an external program twice, dump and
 * reload, on a worker thread that reaches the window only through queued log lines and an atomic
 * cancel flag.
 */
#include "dbgui/DBLiteConfigForm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "db/SQLDBBackend.h"
#include "dbgui/DBConfigFormHelpers.h"
#include "framework/FileHelpers.h"
#include "framework/GUIMessageQueue.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/ProgressDialog.h"
#include "interfaces/Factory.h"

extern char** environ;

namespace tessaron {

namespace {

using dbgui::AddButtonRow;
using dbgui::OnClick;

// A picture of the icon theme for a button (the store chooses the theme).

std::string LowerExtension(const std::string& iFilename) { return LowerCase(ExtractFileExtension(iFilename)); }

// A file descriptor closed when the scope ends.
struct TFd {
  // -1 stands for no open file, so a descriptor whose open failed is not closed.
  int fFd = -1;
  ~TFd() {
    if (fFd >= 0) ::close(fFd);
  }
};

// A temporary file of its own (mkstemp), removed when the scope ends,
// whatever happened.
class TTempFile {
 public:
  // mkstemp replaces the six X characters in place and creates the file, so no other process can
  // get the same name. The descriptor is closed at once because the users open the file again by
  // its path. When the constructor throws, no destructor runs and there is no file to remove.
  explicit TTempFile(const std::string& iPrefix) {
    std::string pattern = GetTempDirectory() + iPrefix + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw EInOutError("Cannot create a temporary file: " + std::string(std::strerror(errno)));
    ::close(fd);
    fPath = pattern;
  }
  ~TTempFile() { ::unlink(fPath.c_str()); }
  // Two owners of one path would remove the file twice, the first time while the other still needs
  // it.
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const std::string& Path() const noexcept { return fPath; }

 private:
  std::string fPath;
};

// Joins the arguments from index iFrom with single blanks, for messages only: nothing is quoted.
// With {"tool", "a.db", ".dump"} and iFrom 1 the result is "a.db .dump"; an iFrom at or past the
// end gives an empty text.
std::string JoinArguments(const std::vector<std::string>& iArguments, size_t iFrom) {
  std::string text;
  for (size_t i = iFrom; i < iArguments.size(); ++i) text += (i > iFrom ? " " : "") + iArguments[i];
  return text;
}

}  // namespace

// Runs iArguments[0] with its standard streams tied to files and blocks the calling thread until
// it has ended. An empty file name means /dev/null. A null iCanceled means the run cannot be
// canceled. It returns normally only for exit code 0; a failed start, a cancel and any other exit
// code throw.
void RunProgramAndWait(const std::vector<std::string>& iArguments, const std::string& iInputFile,
                       const std::string& iOutputFile, const std::atomic<bool>* iCanceled) {
  if (iArguments.empty()) throw EInOutError("No program to run");
  TFd input, output;
  // O_CLOEXEC keeps these descriptors out of the new program; it gets only the copies that dup2
  // makes on 0, 1 and 2, which do not carry the flag.
  input.fFd = ::open(iInputFile.empty() ? "/dev/null" : iInputFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (input.fFd < 0) throw EInOutError("Cannot open \"" + iInputFile + "\": " + std::strerror(errno));
  output.fFd =
      ::open(iOutputFile.empty() ? "/dev/null" : iOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output.fFd < 0) throw EInOutError("Cannot open \"" + iOutputFile + "\": " + std::strerror(errno));
  // What the program says on its standard error becomes part of the error.
  TTempFile errors("tessaron-stderr");
  // Declared after the temporary file, so it is closed before that file is removed.
  TFd error;
  error.fFd = ::open(errors.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (error.fFd < 0) throw EInOutError("Cannot open \"" + errors.Path() + "\": " + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.fFd, 0);
  posix_spawn_file_actions_adddup2(&actions, output.fFd, 1);
  posix_spawn_file_actions_adddup2(&actions, error.fFd, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored signals and the signal mask pass on to a started program. SIGPIPE is set back to its
  // default and the mask emptied, so the program starts with normal signal handling whatever this
  // process or thread has set.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // exec wants a list of writable pointers that ends with null. The pointers refer to the strings
  // of iArguments, which outlive the call.
  std::vector<char*> argv;
  for (const std::string& argument : iArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH when the name has no slash. It returns the error number itself, so
  // the message below uses that value and not errno.
  const int started = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0)
    throw EInOutError(FormatMessageText(Translate("Cannot run %s: %s"), {iArguments[0], std::strerror(started)}));
  int status = 0;
  bool killed = false;
  for (;;) {
    // Without a cancel flag the call blocks until the program ends. With one it returns 0 while
    // the program still runs, and the loop looks at the flag again every 20 ms.
    const pid_t ended = ::waitpid(pid, &status, iCanceled ? WNOHANG : 0);
    if (ended == pid) break;
    // A signal that interrupts the wait is no end of the program; the loop simply waits again.
    if (ended < 0 && errno != EINTR) break;
    if (ended == 0) {
      // Canceled: the program ends now, its half output is thrown away.
      if (!killed && iCanceled->load()) {
        ::kill(pid, SIGKILL);
        // The loop goes on after the kill until waitpid has collected the program, so no zombie
        // process stays behind and the files are no longer in use when the caller removes them.
        killed = true;
      }
      ::usleep(20000);
    }
  }
  // Checked before the exit status: a killed run is reported as canceled and not as a program
  // error.
  if (killed) throw EMessage(Translate("Conversion canceled."));
  // A program ended by a signal gets 128 plus the signal's number, as shells do it: signal 11
  // becomes 139.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (code == 0) return;
  std::string message = FormatMessageText(Translate("Error executing %s %s. Exit code %d"),
                                          {iArguments[0], JoinArguments(iArguments, 1), std::to_string(code)});
  std::string said;
  // If the error text cannot be read, the message with the exit code is still raised, just without
  // it.
  try {
    said = Trim(ReadFileOrRaise(errors.Path()));
  } catch (const std::exception&) {
  }
  // A failing reload can print a great many lines; the first 2000 bytes are enough for a message.
  if (said.size() > 2000) said = said.substr(0, 2000) + "...";
  if (!said.empty()) message += ": " + said;
  throw EMessage(message);
}

// ---- TDBLiteUnicodeConverterForm ---------------------------------------------------------

TDBLiteUnicodeConverterForm::TDBLiteUnicodeConverterForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance) {
  setWindowTitle(QStr(Translate("Convert Database File to Unicode")));
  resize(620, 420);
  auto* layout = new QVBoxLayout(this);
  // Adds one labelled read-only field and hands it back through oEdit, so that the member pointer
  // is set in the same call.
  auto row = [&](const char* iLabel, QLineEdit*& oEdit) {
    oEdit = new QLineEdit(this);
    oEdit->setReadOnly(true);
    auto* line = new QHBoxLayout();
    auto* label = new QLabel(QStr(Translate(iLabel)), this);
    label->setMinimumWidth(90);
    line->addWidget(label);
    line->addWidget(oEdit, 1);
    layout->addLayout(line);
  };
  row("Input file:", edInputFile);
  row("Output file:", edOutputFile);
  layout->addWidget(new QLabel(QStr(Translate("Messages:")), this));
  memLog = new QPlainTextEdit(this);
  memLog->setReadOnly(true);
  layout->addWidget(memLog, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnConvert = new QPushButton(ThemeIcon("system-run"), QStr(Translate("Convert")), this);
  btnCancel = new QPushButton(ThemeIcon("dialog-cancel"), QStr(Translate("Cancel")), this);
  btnConvert->setDefault(true);
  buttons->addWidget(btnConvert);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  QObject::connect(btnConvert, &QPushButton::clicked, this, [this] { RunGUICommand([this] { btnConvertClick(); }); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

// Derives the output name from the input: the extension comes without its dot, so one more
// character is cut. "/m/old.db" loses 3 characters and becomes "/m/old.qxdb"; a name without
// extension just gets ".qxdb" added.
void TDBLiteUnicodeConverterForm::SetInputFilename(const std::string& iFilename) {
  edInputFile->setText(QStr(iFilename));
  const std::string extension = ExtractFileExtension(iFilename);
  const std::string stem = extension.empty() ? iFilename : iFilename.substr(0, iFilename.size() - extension.size() - 1);
  edOutputFile->setText(QStr(stem + ".qxdb"));
}

std::string TDBLiteUnicodeConverterForm::GetOutputFilename() const { return StdStr(edOutputFile->text()); }

// Gives the log as separate lines and leaves out empty ones, so the count can be lower than the
// number of lines shown.
std::vector<std::string> TDBLiteUnicodeConverterForm::LogLines() const {
  std::vector<std::string> lines;
  for (const QString& line : memLog->toPlainText().split('\n'))
    if (!line.isEmpty()) lines.push_back(StdStr(line));
  return lines;
}

// Touches the widget directly, so it belongs to the GUI thread; the worker's lines come here
// through the flush function of btnConvertClick.
void TDBLiteUnicodeConverterForm::Log(const std::string& iLine) { memLog->appendPlainText(QStr(iLine)); }

namespace {

// The conversion itself, on the worker: no widget is touched; iLog hands a
// line to the window.
void ConvertOldFile(const std::string& iProgram, const std::string& iInput, const std::string& iOutput,
                    const std::atomic<bool>& iCanceled, const std::function<void(const std::string&)>& iLog) {
  // Used between the program runs and for each dump line; while a program runs, RunProgramAndWait
  // watches the same flag itself.
  const auto checkCanceled = [&] {
    if (iCanceled.load()) throw EMessage(Translate("Conversion canceled."));
  };
  iLog(Translate("Conversion process started"));
  // Both dumps are removed at the end, whatever happens.
  TTempFile dump("tessarondb-dump"), converted("tessarondb-dump-unicode");
  iLog(FormatMessageText(Translate("Creating text dump of %s to %s"), {iInput, dump.Path()}));
  // The shell command .dump writes the whole database as SQL text to standard output, which goes
  // into the first temporary file.
  RunProgramAndWait({iProgram, iInput, ".dump"}, {}, dump.Path(), &iCanceled);

  iLog(FormatMessageText(Translate("Converting dump from  %s to %s"), {dump.Path(), converted.Path()}));
  {
    // Binary mode on both sides, so that the line ends are exactly those handled below.
    std::ifstream in(dump.Path(), std::ios::binary);
    std::ofstream out(converted.Path(), std::ios::binary | std::ios::trunc);
    if (!in || !out) throw EInOutError(Translate("Cannot open the dump files"));
    std::string line;
    int64_t written = 0;
    while (std::getline(in, line)) {
      checkCanceled();
      // Lines ending in CR LF come out with LF alone.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The old view definition: the current schema has its own.
      if (line.rfind("CREATE VIEW v_items", 0) == 0) continue;
      // The old dump is taken as text in code page 1252. The line end is added here because
      // getline removes it.
      out << CodePageToUnicode(line, 1252) << '\n';
      // Counts written lines only, so a skipped view line does not count; a message comes at 500,
      // 1000 and so on.
      if (++written % 500 == 0) iLog(FormatMessageText(Translate("%d lines..."), {std::to_string(written)}));
    }
    // Forces the buffered rest out before the check; otherwise a full disk could show up only when
    // the stream closes, where nobody would see it.
    out.flush();
    if (!out) throw EInOutError(FormatMessageText(Translate("Cannot write file \"%s\""), {converted.Path()}));
  }
  // Catches a cancel that came after the last line was read, before work on the output file
  // starts.
  checkCanceled();

  // The reload runs with -bail, so the shell stops at the first failing statement and the run ends
  // as an error instead of going on with an incomplete database.
  iLog(FormatMessageText(Translate("Creating %s from %s"), {iOutput, converted.Path()}));
  // The new file takes its name only once it is complete.
  WriteFileByName(iOutput, [&](const std::string& iPath) {
    // The reserved file is empty: the program makes its database there.
    RunProgramAndWait({iProgram, "-bail", iPath}, converted.Path(), {}, &iCanceled);
  });
  iLog(Translate("Finished"));
}

}  // namespace

void TDBLiteUnicodeConverterForm::reject() {
  // Escape or the frame while converting stop the conversion; the dialog
  // closes only when nothing runs.
  if (fRunning) {
    btnCancelClick();
    return;
  }
  QDialog::reject();
}

void TDBLiteUnicodeConverterForm::btnCancelClick() {
  // This and reject() call each other, but on opposite values of fRunning, so the calls cannot go
  // round in a circle.
  if (!fRunning) {
    reject();
    return;
  }
  // exchange returns the earlier value, so repeated clicks log the line once. The conversion stops
  // when the worker next looks at the flag, not within this call.
  if (!fCanceled->exchange(true)) Log(Translate("Canceling..."));
}

// Returns true only when the conversion has succeeded and the dialog is accepted. A missing name,
// a refused overwrite, a cancel or an error gives false and leaves the dialog open, the last two
// with their message in the log.
bool TDBLiteUnicodeConverterForm::btnConvertClick() {
  // One conversion at a time: the button is disabled while one runs.
  if (fRunning) return false;
  const std::string input = StdStr(edInputFile->text()), output = GetOutputFilename();
  if (input.empty() || output.empty()) return false;
  std::error_code error;
  if (std::filesystem::exists(output, error) &&
      !ConfirmDlg(FormatMessageText(Translate("%s already exists, overwrite?"), {output}), false))
    return false;
  fRunning = true;
  // A new flag for each run, so the cancel of an earlier run cannot stop this one.
  fCanceled = std::make_shared<std::atomic<bool>>(false);
  btnConvert->setEnabled(false);
  // Resets the running state on every way out, exceptions included; without it the dialog could
  // neither convert again nor be closed.
  struct TRunEnds {
    TDBLiteUnicodeConverterForm* Form;
    ~TRunEnds() {
      Form->fRunning = false;
      Form->btnConvert->setEnabled(true);
    }
  } runEnds{this};

  // The worker's lines wait here until the window takes them.
  struct TLines {
    std::mutex Lock;
    std::vector<std::string> Lines;
  };
  auto lines = std::make_shared<TLines>();
  // A flush posted to the GUI thread may be carried out after the dialog is gone. The guarded
  // pointer then reads as null, and the shared list is still alive.
  QPointer<TDBLiteUnicodeConverterForm> self(this);
  const auto flush = [self, lines] {
    // The lines are swapped out under the lock and shown after it, so the worker never waits for
    // the text widget.
    std::vector<std::string> taken;
    {
      std::lock_guard guard(lines->Lock);
      taken.swap(lines->Lines);
    }
    if (self)
      for (const std::string& line : taken) self->Log(line);
  };
  const auto log = [lines, flush](const std::string& iLine) {
    // Only the line that finds the list empty posts a flush; later ones ride along with it. Three
    // lines logged before the window gets its turn make one post that shows all three in order.
    bool first;
    {
      std::lock_guard guard(lines->Lock);
      first = lines->Lines.empty();
      lines->Lines.push_back(iLine);
    }
    if (first) PostToGUIThread(flush);
  };
  // Written by the worker and read here only after wait(), so it needs no lock. Empty means
  // success, which is why an exception without text gets a replacement.
  std::string failure;
  const std::shared_ptr<std::atomic<bool>> canceled = fCanceled;
  // The work runs on a thread of its own; the window stays live (Cancel
  // works) until it ends.
  QEventLoop loop;
  std::unique_ptr<QThread> worker(QThread::create([&, program = fProgram] {
    try {
      ConvertOldFile(program, input, output, *canceled, log);
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = Translate("Unknown error");
    }
  }));
  // The signal is emitted in the worker thread and the loop lives in this one, so quit arrives as
  // a queued event. It is not lost even if the worker ends before exec starts.
  QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  loop.exec();
  // The worker uses local variables of this function by reference, so it must have ended before
  // they go away.
  worker->wait();
  // Shows the lines whose posted flush has not run yet; that later flush then finds an empty list
  // and does nothing.
  flush();
  if (!failure.empty()) {
    Log(failure);
    return false;
  }
  MessageDlgEx(Translate("Conversion completed successfully."), mtInformation, Translate("Information"),
               {Translate("OK")}, 0, 0);
  // Cleared before the dialog closes, so that it already counts as idle when accept() runs.
  fRunning = false;
  accept();
  return true;
}

// ---- TDBLiteConfigForm -------------------------------------------------------------------

TDBLiteConfigForm::TDBLiteConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseLocalDBConfigForm(iOwner, iInstance) {
  fDBType = "lite";
  setWindowTitle("");

  // The file comes first on the "Connection" page.
  gbDatabaseFile = new QGroupBox("Database File", tsConnection);
  new QVBoxLayout(gbDatabaseFile);
  // The cast relies on the base form giving this page a vertical box layout; the same holds for
  // the Upgrade page below.
  static_cast<QVBoxLayout*>(tsConnection->layout())->insertWidget(0, gbDatabaseFile);
  AddNote(gbDatabaseFile,
          "In local mode, all data is saved in a single file. You can either choose an existing database file or "
          "create a new one.");
  edFilename = new QLineEdit(gbDatabaseFile);
  edFilename->setReadOnly(true);
  AddRow(gbDatabaseFile, "Filename:", edFilename);
  auto* fileButtons = new QHBoxLayout();
  btnSelectFilename = new QPushButton(ThemeIcon("document-open"), "Open existing database...", gbDatabaseFile);
  btnNew = new QPushButton(ThemeIcon("document-new"), "Create new database...", gbDatabaseFile);
  fileButtons->addWidget(btnSelectFilename);
  fileButtons->addWidget(btnNew);
  fileButtons->addStretch(1);
  static_cast<QVBoxLayout*>(gbDatabaseFile->layout())->addLayout(fileButtons);

  gbPerformance = new QGroupBox("Performance", tsConnection);
  new QVBoxLayout(gbPerformance);
  static_cast<QVBoxLayout*>(tsConnection->layout())->insertWidget(1, gbPerformance);
  cbSynchronousMode = new QComboBox(gbPerformance);
  // The entries are in upper case; DoLoad converts the stored mode to match them.
  cbSynchronousMode->addItems({"", "OFF", "NORMAL", "FULL"});
  AddRow(gbPerformance, "Synchronous Mode:", cbSynchronousMode);
  btnVacuum = new QPushButton(ThemeIcon("edit-clear"), "Perform now", gbPerformance);
  auto* vacuum = new QWidget(gbPerformance);
  auto* vacuumRow = new QHBoxLayout(vacuum);
  vacuumRow->setContentsMargins(0, 0, 0, 0);
  vacuumRow->addWidget(btnVacuum);
  vacuumRow->addStretch(1);
  AddRow(gbPerformance, "VACUUM:", vacuum);

  btnUpgradeCheck->setIcon(ThemeIcon("view-refresh"));
  btnUpgradeUpgrade->setIcon(ThemeIcon("go-up"));
  btnTestLogin->setIcon(ThemeIcon("network-connect"));
  btnSelectStation->setIcon(ThemeIcon("view-list-details"));
  btnStorageRetrieve->setIcon(ThemeIcon("download"));

  GroupBox3 = new QGroupBox("Unicode Conversion", tsUpgrade);
  new QVBoxLayout(GroupBox3);
  // Before the stretch that closes the page.
  auto* upgradeLayout = static_cast<QVBoxLayout*>(tsUpgrade->layout());
  // With four entries in the layout the group goes in at index 3, and the stretch moves to index 4
  // and stays last.
  upgradeLayout->insertWidget(upgradeLayout->count() - 1, GroupBox3);
  AddNote(GroupBox3,
          "Database files created with version 4.3 or below (*.db) must be converted to Unicode format (*.qxdb) in "
          "order to be used with this program version.");
  btnConvertToUnicode = AddButtonRow(GroupBox3, "Convert to Unicode (*.qxdb)");
  btnConvertToUnicode->setIcon(ThemeIcon("document-save-as"));
  btnConvertToUnicode->setEnabled(false);

  // Stays disabled until DoLoad finds a stored filename or OpenFile has accepted a file.
  btnOk->setEnabled(false);
  OnClick(btnSelectFilename, this, [this] { btnSelectFilenameClick(); });
  OnClick(btnNew, this, [this] { btnNewClick(); });
  OnClick(btnVacuum, this, [this] { btnVacuumClick(); });
  OnClick(btnConvertToUnicode, this, [this] { btnConvertToUnicodeClick(); });
  QObject::connect(edFilename, &QLineEdit::textChanged, this, [this] { edFilenameChange(); });
  pcMain->setCurrentWidget(tsConnection);
}

void TDBLiteConfigForm::DoLoad() {
  TBaseLocalDBConfigForm::DoLoad();
  TRef<IDBConnectionLite> connection = Supports<IDBConnectionLite>(fObject);
  if (!connection) return;
  edFilename->setText(QStr(connection->GetFilename()));
  // The box is not editable, so a text that matches no entry leaves the selection as it was.
  cbSynchronousMode->setCurrentText(QStr(UpperCase(connection->GetSynchronousMode())));
  btnOk->setEnabled(!edFilename->text().isEmpty());
  // textChanged is not emitted when the text stays the same, for example empty, so the convert
  // button is brought up to date explicitly.
  edFilenameChange();
  CheckFileExtension();
}

void TDBLiteConfigForm::DoSave() {
  TBaseLocalDBConfigForm::DoSave();
  TRef<IDBConnectionLite> connection = Supports<IDBConnectionLite>(fObject);
  if (!connection) return;
  connection->SetFilename(StdStr(edFilename->text()));
  connection->SetSynchronousMode(StdStr(cbSynchronousMode->currentText()));
}

// Opens a new connection on each call, to the file named in the field and not to the one stored in
// the configuration object. The parameter has no effect here, as no login is involved. Mode FULL
// is passed whatever the performance box shows.
TRef<ISQLConnection> TDBLiteConfigForm::CreateFormConnection(bool) {
  const std::string file = StdStr(edFilename->text());
  if (file.empty()) throw EMessage(Translate("Please select a database file first."));
  TRef<ISQLConnection> connection = TDBConnectionLite::CreateConnection(file, "FULL");
  // The setting belongs to this connection, not to the file, and SQLite ignores it inside a
  // transaction, so it comes before any work begins.
  connection->PrepareStatement("PRAGMA foreign_keys=OFF")->ExecuteUpdatePrepared();
  return connection;
}

TRef<IDBBackend> TDBLiteConfigForm::CreateFormBackend(bool iSetupLogin) {
  return TRef<IDBBackend>(CreateSQLDBBackend(fInstance, CreateFormConnection(iSetupLogin), {}).get());
}

void TDBLiteConfigForm::CheckFileExtension() {
  if (LowerExtension(StdStr(edFilename->text())) == "db")
    ShowInformation(
        "Warning: Please perform a Unicode conversion on the Upgrade tab in order to use this database file with "
        "this program version.");
}

void TDBLiteConfigForm::edFilenameChange() {
  const std::string file = StdStr(edFilename->text());
  // Everything but .qxdb can be converted, a name without extension included; case does not
  // matter, so "A.QXDB" leaves the button disabled.
  btnConvertToUnicode->setEnabled(!file.empty() && LowerExtension(file) != "qxdb");
}

void TDBLiteConfigForm::btnNewClick() {
  const QString file = QFileDialog::getSaveFileName(
      this, QStr(Translate("Create New Database Instance")),
      QStr(IncludeTrailingPathDelimiter(fInstance ? fInstance->GetRootFolder() : std::string()) + "database.qxdb"),
      QStr(Translate("Database Files (*.qxdb)")));
  // An empty name means that the file dialog was canceled.
  if (file.isEmpty()) return;
  std::string name = StdStr(file);
  // "music" becomes "music.qxdb"; an extension the user typed is kept.
  if (ExtractFileExtension(name).empty()) name += ".qxdb";
  CreateNewFile(name);
}

// An existing file is deleted first, since SQLite would otherwise open it and the schema would
// meet the old tables. If it cannot be deleted, the form keeps its former filename.
void TDBLiteConfigForm::CreateNewFile(const std::string& iFilename) {
  std::error_code error;
  if (std::filesystem::exists(iFilename, error) && !std::filesystem::remove(iFilename, error))
    throw EInOutError(FormatMessageText(Translate("Cannot delete \"%s\": %s"), {iFilename, error.message()}));
  // Set before the schema is created, because CreateFormConnection takes the file from this field.
  edFilename->setText(QStr(iFilename));
  CreateDatabaseSchema();
}

void TDBLiteConfigForm::btnSelectFilenameClick() {
  const QString file = QFileDialog::getOpenFileName(
      this, QStr(Translate("Select Database File")), edFilename->text(),
      QStr(Translate("All supported files (*.qxdb *.db);;Database Files (*.qxdb);;Database Files (v4.3 and below) "
                     "(*.db);;Any file (*)")));
  if (!file.isEmpty()) OpenFile(StdStr(file));
}

// Takes over a file only after its database ID has been read: when a check throws, both fields
// still show the former database. It connects by the given name and not through
// CreateFormConnection, which would still open the old file.
void TDBLiteConfigForm::OpenFile(const std::string& iFilename) {
  std::error_code error;
  // Opening would make an empty database of a name that is not there.
  if (!std::filesystem::is_regular_file(iFilename, error))
    throw EMessage(FormatMessageText(Translate("File \"%s\" not found."), {iFilename}));
  TRef<ISQLConnection> connection = TDBConnectionLite::CreateConnection(iFilename, "FULL");
  TRef<ISQLResultSet> rows =
      connection->PrepareStatement("SELECT value FROM config WHERE name='dbid'")->ExecuteQueryPrepared();
  if (!rows->Next()) throw EMessage(Translate("Database ID not found in config table."));
  edDatabaseID->setText(QStr(rows->GetString(1)));
  edFilename->setText(QStr(iFilename));
  btnOk->setEnabled(true);
  CheckFileExtension();
}

void TDBLiteConfigForm::btnVacuumClick() {
  if (!ConfirmDlg(Translate("Perform VACUUM? This can take a few minutes."), true)) return;
  // SQLite refuses VACUUM inside a transaction; this fresh connection has none open. It is a
  // temporary and goes away at the end of the statement.
  CreateFormConnection(true)->PrepareStatement("VACUUM")->ExecuteUpdatePrepared();
  ShowInformation("VACUUM completed.");
}

namespace {

// The copy of iFile beside it before an upgrade, read under a read
// transaction of iConnection (a connection to iFile).
std::string CopyBeforeUpgrade(const std::string& iFile, ISQLConnection& iConnection) {
  // A read transaction keeps writers from committing while the bytes are
  // copied, so the copy is the file as of one moment.
  iConnection.BeginTransaction();
  // Covers the ways out by exception; the normal path rolls back itself below. Nothing was
  // changed, so the rollback merely ends the reading.
  TUndoOnError rollback([&iConnection] { iConnection.RollbackTransaction(); });
  // With a plain BEGIN SQLite takes its read lock only at the first read, so this query must stay
  // ahead of the copying even though its result is just part of the name.
  const int32_t version = TBaseLocalDBConfigForm::GetSchemaVersion(iConnection);
  const std::string base = iFile + "." + std::to_string(version);
  // For "music.qxdb" at version 42 the names tried are "music.qxdb.42", "music.qxdb.42.1",
  // "music.qxdb.42.2" and so on, until one is free.
  std::string target = base;
  for (int n = 1;; ++n) {
    // Opened anew for each name, so every attempt copies from the first byte.
    std::ifstream in(iFile, std::ios::binary);
    if (!in) throw EInOutError(FormatMessageText(Translate("Cannot read file \"%s\""), {iFile}));
    const bool written = WriteNewFileSafely(target, [&](TSafeFileSink& iSink) {
      std::vector<char> buffer(1 << 20);
      // Reads blocks of 1 MiB. A file of 2.5 MiB gives two full blocks and one of half the size;
      // that last read ends the loop, and gcount tells how much of the buffer is valid.
      while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0) iSink.Write(std::string_view(buffer.data(), size_t(in.gcount())));
      }
      // Reaching the end also sets the stream's fail state, so only bad() tells a real read error
      // from the normal end.
      if (in.bad()) throw EInOutError(FormatMessageText(Translate("Cannot read file \"%s\""), {iFile}));
    });
    if (written) break;
    // An earlier copy of this version stays as it is.
    target = base + "." + std::to_string(n);
  }
  iConnection.RollbackTransaction();
  return target;
}

}  // namespace

// Makes the same copy as the upgrade button, but on the calling thread and without a progress
// window, and returns the name of the copy.
std::string TDBLiteConfigForm::BackupBeforeUpgrade() {
  const std::string file = StdStr(edFilename->text());
  TRef<ISQLConnection> connection = CreateFormConnection(true);
  return CopyBeforeUpgrade(file, *connection);
}

// Copies first, then upgrades. A failed copy becomes an error that says the upgrade was canceled,
// and a copy that did not run to its end returns silently; in both cases the database is not
// upgraded.
void TDBLiteConfigForm::btnUpgradeUpgradeClick() {
  std::string backup;
  try {
    // A large file takes a while: copied on a worker behind a modal
    // progress window.  The worker holds the connection and copies: the
    // program's end leaves it behind while the file is held, and no
    // upgrade follows then (the copy is written whole or not at all).
    const std::string file = StdStr(edFilename->text());
    // Made here because it reads a widget. The worker's function holds the file name, the
    // connection and the result by value, so it stays valid even if this method has already
    // returned.
    TRef<ISQLConnection> connection = CreateFormConnection(true);
    const auto copied = std::make_shared<std::string>();
    if (!RunWithProgressDetached(
            fInstance, Translate("Copying the database file"), 0, true,
            [file, connection, copied](const TRef<IProgressIndicator>&) {
              *copied = CopyBeforeUpgrade(file, *connection);
            },
            false, nullptr, true))
      return;
    backup = *copied;
  } catch (const std::exception& e) {
    throw EMessage(FormatMessageText(Translate("The database file could not be copied before the upgrade (%s). "
                                               "Upgrade canceled."),
                                     {e.what()}));
  }
  ShowInformation(FormatMessageText(Translate("Database file backup saved to \"%s\"."), {backup}));
  try {
    // The base class does the actual upgrade. Its error is passed on with the name of the copy
    // added, so the user knows which file to go back to.
    TBaseLocalDBConfigForm::btnUpgradeUpgradeClick();
  } catch (const std::exception& e) {
    throw EMessage(std::string(e.what()) + "\n\n" +
                   FormatMessageText(Translate("The copy made before the upgrade is kept in \"%s\"."), {backup}));
  }
}

void TDBLiteConfigForm::btnConvertToUnicodeClick() {
  TDBLiteUnicodeConverterForm converter(this, fInstance);
  converter.SetInputFilename(StdStr(edFilename->text()));
  // Accepted comes only from a completed conversion; in every other case the form keeps the old
  // file.
  if (converter.exec() != QDialog::Accepted) return;
  edFilename->setText(QStr(converter.GetOutputFilename()));
  // The new file carries the old one's ID.
  OpenFile(converter.GetOutputFilename());
}

void RegisterDBLiteConfigForm(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TDBLiteConfigForm>().CreateAdapter(), 0);
}

}  // namespace tessaron
