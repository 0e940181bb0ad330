/*
 * Lets the user pick and connect to a database, and holds the helpers around that: readable error
 * texts, the filling of combo boxes, dropped file names and the first library file.
 * LoginToDatabase filters the configured databases, connects directly when there is nothing to
 * ask, and otherwise runs TDBLoginForm until a connection succeeds or the user cancels. The form
 * only collects a row number and an account; connecting is left to LoginToDatabase. SQL errors
 * pass through DatabaseErrorForUser, which logs the driver's text and returns a plainer one to
 * show. EnsureLocalDatabase works without any dialog and adds a library file to an instance that
 * has no database connection yet.
 */
#include "dbgui/DBLogin.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <regex>

#include "app/InstanceHelpers.h"
#include "browsers/DatabaseTreeView.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "db/ServerConnection.h"
#include "framework/InstanceObject.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/Configuration.h"
#include "interfaces/SQL.h"

namespace tessaron {

namespace {

QIcon LoginButtonIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

}  // namespace

bool TDBLoginForm::TakesLogin(const TRef<IDatabase>& iDatabase) {
  // The server kinds log in with an account of the database server; a
  // library file and the network client use their stored settings.
  return bool(Supports<IDBConnectionPro>(iDatabase));
}

// Builds the dialog in code. The signals are connected before the first row is selected, so that
// selection already fills the account fields.
TDBLoginForm::TDBLoginForm(QWidget* iOwner, std::vector<TRef<IDatabase>> iDatabases, const TRef<IInstanceData>&)
    : QDialog(iOwner), fDatabases(std::move(iDatabases)) {
  setObjectName("DBLoginForm");
  setWindowTitle(QStr("Vantor PELLADO " + Translate("Database Login")));
  setWindowIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("mainicon_02"))));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  auto* picture = new QLabel(this);
  picture->setPixmap(QPixmap::fromImage(PNGStore().GetPNG("tessaron__16x16__dbicon__database", 32)));
  picture->setAlignment(Qt::AlignTop);
  top->addWidget(picture);
  auto* right = new QVBoxLayout();
  right->addWidget(new QLabel(QStr(Translate("Database:")), this));
  lbDatabases = new QListWidget(this);
  // Rows are added in the order of fDatabases, so a row number is also an index into that vector.
  // Sorting or filtering the list widget would break SelectionChanged and LoginToDatabase, which
  // both rely on this.
  for (const TRef<IDatabase>& database : fDatabases) lbDatabases->addItem(QStr(database->GetCaption()));
  right->addWidget(lbDatabases);
  auto* form = new QFormLayout();
  edUser = new QLineEdit(this);
  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  form->addRow(QStr(Translate("User:")), edUser);
  form->addRow(QStr(Translate("Password:")), edPassword);
  right->addLayout(form);
  top->addLayout(right, 1);
  layout->addLayout(top);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStr(Translate("OK")));
  buttons->button(QDialogButtonBox::Ok)->setIcon(LoginButtonIcon("tessaron__16x16__prebuffer__ok"));
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setText(QStr(Translate("Cancel")));
  buttons->button(QDialogButtonBox::Cancel)->setIcon(LoginButtonIcon("nuvola__16x16__actions__cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  connect(lbDatabases, &QListWidget::currentRowChanged, this, [this] { SelectionChanged(); });
  connect(lbDatabases, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  if (!fDatabases.empty()) lbDatabases->setCurrentRow(0);
  // Needed for an empty list as well: no row is selected then, so no signal would come to set the
  // state of the account fields.
  SelectionChanged();
  resize(420, 320);
}

// Answers -1 while no row is selected, so callers check the range before using it as an index.
int TDBLoginForm::SelectedIndex() const { return lbDatabases->currentRow(); }
std::string TDBLoginForm::User() const { return StdStr(edUser->text()); }
std::string TDBLoginForm::Password() const { return StdStr(edPassword->text()); }

// Brings the account fields in line with the selected row. For a database that takes no login they
// are disabled, but keep the text they had.
void TDBLoginForm::SelectionChanged() {
  const int index = SelectedIndex();
  TRef<IDatabase> database = index >= 0 && size_t(index) < fDatabases.size() ? fDatabases[size_t(index)] : nullptr;
  const bool login = TakesLogin(database);
  edUser->setEnabled(login);
  edPassword->setEnabled(login);
  if (!login) return;
  // Used without a null check: a database that passes TakesLogin is expected to support
  // IDBConnection too.
  TRef<IDBConnection> connection = Supports<IDBConnection>(database);
  // With this option the stored account is not offered; the user has to type one. Otherwise the
  // stored user and password are filled in.
  if (connection->GetOptions().Contains(dboManagementLogin)) {
    edUser->clear();
    edPassword->clear();
  } else {
    edUser->setText(QStr(connection->GetUser()));
    edPassword->setText(QStr(connection->GetPassword()));
  }
}

// Answers true with a connected database in oDatabase, or false with oDatabase null. iSupports
// decides which kinds of database qualify, and iLoginOption names the option that forces the
// dialog even when there is only one candidate.
bool LoginToDatabase(const TRef<IInstanceData>& iInstance, bool (*iSupports)(const TRef<IDatabase>&),
                     TDBOption iLoginOption, TRef<IDatabase>& oDatabase) {
  oDatabase = nullptr;
  std::vector<TRef<IDatabase>> candidates;
  if (TRef<IDatabaseList> list = iInstance->GetDatabases())
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      TRef<IDatabase> database = list->GetItem(i);
      // The null and enabled checks come first, so iSupports is called just for enabled entries
      // that exist.
      if (database && database->GetEnabled() && iSupports(database)) candidates.push_back(database);
    }
  if (candidates.empty()) {
    ShowErrorMessage(Translate("No database connections found."));
    return false;
  }
  // A database without IDBConnection gets default options here instead of a call through a null
  // reference.
  const auto options = [](const TRef<IDatabase>& iDatabase) {
    TRef<IDBConnection> connection = Supports<IDBConnection>(iDatabase);
    return connection ? connection->GetOptions() : TDBOptions();
  };
  // One candidate without iLoginOption is connected with its stored settings and no dialog; a
  // failure here ends the login with false, as there is nothing to choose again. Two candidates
  // bring up the dialog whatever their options are.
  if (candidates.size() == 1 && !options(candidates.front()).Contains(iLoginOption)) {
    try {
      candidates.front()->SetActiveSync();
    } catch (const ESQLError& e) {
      ShowErrorMessage(FormatMessageText(Translate("Connection to database failed: %s"),
                                         {DatabaseErrorForUser(iInstance, Translate("Login"), e.what())}));
      return false;
    } catch (const std::exception& e) {
      ShowErrorMessage(FormatMessageText(Translate("Connection to database failed: %s"), {e.what()}));
      return false;
    }
    oDatabase = candidates.front();
    return true;
  }
  // Created once, outside the loop, so the selection and the typed account are still there when
  // the dialog opens again after a failed attempt.
  TDBLoginForm form(nullptr, candidates, iInstance);
  for (;;) {
    if (form.exec() != QDialog::Accepted) return false;
    const int index = form.SelectedIndex();
    // OK without a selected row simply shows the dialog again.
    if (index < 0 || size_t(index) >= candidates.size()) continue;
    TRef<IDatabase> chosen = candidates[size_t(index)];
    try {
      if (TDBLoginForm::TakesLogin(chosen))
        Supports<IDBConnection>(chosen)->ConnectWithLogin(form.User(), form.Password());
      else
        chosen->SetActiveSync();
      // Set after the connection has succeeded, so a failed attempt followed by Cancel still
      // leaves oDatabase null.
      oDatabase = chosen;
      return true;
    } catch (const ESQLError& e) {
      ShowErrorMessage(FormatMessageText(Translate("Connection to database failed: %s"),
                                         {DatabaseErrorForUser(iInstance, Translate("Login"), e.what())}));
    } catch (const std::exception& e) {
      ShowErrorMessage(FormatMessageText(Translate("Connection to database failed: %s"), {e.what()}));
    }
  }
}

namespace {

// Changes single bytes and keeps the length, so a position found in the result is valid in the
// original text too. The unsigned char parameter matters: std::tolower is undefined for negative
// values, which bytes above 127 can be where char is signed.
std::string LowerText(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return iText;
}

// The first name quoted after iAfter in a driver's text ("role "x"",
// "for user 'x'"); empty when there is none.
std::string QuotedName(const std::string& iText, const std::string& iAfter) {
  // The search ignores case, so iAfter must be given in lower case. The name is cut from iText
  // itself and keeps its spelling: 'role "Anna" does not exist' with "role " gives Anna.
  const std::string lower = LowerText(iText);
  const size_t at = lower.find(iAfter);
  if (at == std::string::npos) return {};
  static const std::regex quoted("[\"']([^\"']*)[\"']");
  std::smatch match;
  const std::string rest = iText.substr(at + iAfter.size());
  return std::regex_search(rest, match, quoted) ? match[1].str() : std::string();
}

}  // namespace

std::string DatabaseErrorForUser(const TRef<IInstanceData>& iInstance, const std::string& iWhat,
                                 const std::string& iError) {
  // The driver's own text is logged before anything else, since the returned message leaves it out
  // and points to the log.
  LogTo(iInstance.get(), lcError, iWhat.empty() ? iError : iWhat + ": " + iError);
  const std::string lower = LowerText(iError);
  // Compares with the lowered text, so each part has to be written in lower case.
  const auto has = [&](const char* iPart) { return lower.find(iPart) != std::string::npos; };
  // The first matching branch wins, so the order counts. PostgreSQL can report 'connection to
  // server at "localhost" failed: FATAL: password authentication failed for user "anna"', which
  // also contains "connection to server"; with the unreachable-server test placed earlier, a wrong
  // password would be shown as a network problem.
  std::string text;
  if (has("password authentication failed") || has("login failed for user") ||
      (has("role \"") && has("does not exist")) || has("authentication failed")) {
    // A missing role is named after "role ", a refused password or login after "for user ". When
    // neither gives a name, the message does without one.
    std::string user = QuotedName(iError, "role ");
    if (user.empty()) user = QuotedName(iError, "for user ");
    text = user.empty() ? Translate("The database server refused the login.")
                        : FormatMessageText(Translate("The database server refused the login \"%s\"."), {user});
    text += " " + Translate("Check the user name and the password.");
  } else if ((has("database \"") && has("does not exist")) || has("cannot open database")) {
    std::string name = QuotedName(iError, "database ");
    text = FormatMessageText(Translate("The database \"%s\" does not exist on the server."), {name}) + " " +
           Translate("Check its name, or create it on the server first.");
  } else if ((has("relation \"") && has("does not exist")) || has("no such table") || has("invalid object name")) {
    text = Translate("The database has not been set up: its tables are missing.") + " " +
           Translate("Set it up first (\"Perform Initial Setup\"), then try again.");
  } else if (has("unable to open database file") || has("file is not a database")) {
    text = Translate("The database file cannot be opened.") + " " +
           Translate("Check its name and that its folder can be read and written.");
  } else if (has("could not connect") || has("connection refused") || has("could not translate host name") ||
             has("no answer from the database server") || has("timeout expired") || has("timed out") ||
             has("server closed the connection") || has("connection to server")) {
    text = Translate("The database server cannot be reached.") + " " +
           Translate("Check the host name and the port, and that the server runs.");
  } else {
    text = Translate("The database refused the request.");
  }
  return text + "\n" + Translate("The system log holds the database's own message.");
}

// Runs iCommand and turns an ESQLError into an EMessage with the readable text, logged under
// iWhat. Other exceptions pass through unchanged.
void RunDatabaseCommand(const TRef<IInstanceData>& iInstance, const std::string& iWhat,
                        const std::function<void()>& iCommand) {
  try {
    iCommand();
  } catch (const ESQLError& e) {
    throw EMessage(DatabaseErrorForUser(iInstance, iWhat, e.what()));
  }
}

// Selects the first folder whose ID is iFolderID, or the last entry when none matches. With a null
// or empty list the index is -1, which leaves nothing selected.
void FillFolderComboBox(const TRef<IStrings>& iFolders, QComboBox* iComboBox, const std::string& iFolderID) {
  iComboBox->clear();
  const TPngImageList& icons = DatabaseIcons();
  const QIcon folder = icons.Count() > 0 ? QIcon(QPixmap::fromImage(icons.Image(0))) : QIcon();
  int selected = -1;
  const int32_t count = iFolders ? iFolders->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<IStrings> entry = iFolders;
    const std::string id = entry->GetName(i);
    // The depth is the entry's object value (see IDBConnection::GetFolders).
    const int depth = int(entry->GetData(i));
    // Indents by four spaces for each level, so depth 2 gives eight. The folder ID is kept as item
    // data, because the visible text holds the indentation.
    iComboBox->addItem(folder, QString(depth * 4, QChar(' ')) + QStr(entry->GetValueFromIndex(i)), QStr(id));
    if (id == iFolderID && selected < 0) selected = i;
  }
  if (selected < 0) selected = iComboBox->count() - 1;
  iComboBox->setCurrentIndex(selected);
}

void FillSubPlaylistComboBox(const TRef<IStrings>& iSubPlaylists, QComboBox* iComboBox, int iIndex) {
  iComboBox->clear();
  const int32_t count = iSubPlaylists ? iSubPlaylists->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) iComboBox->addItem(QStr(iSubPlaylists->GetItem(i)));
  // Out-of-range indexes move to the nearest entry: with three entries, 7 becomes 2 and -1 becomes
  // 0. The count is tested first because std::clamp needs a lower bound that is not above the
  // upper one.
  if (count > 0) iComboBox->setCurrentIndex(std::clamp(iIndex, 0, count - 1));
}

// Keeps the order of the drop and skips URLs that are not local files; null data gives an empty
// list.
std::vector<std::string> GetDroppedFileNames(const QMimeData* iData) {
  std::vector<std::string> result;
  if (!iData) return result;
  for (const QUrl& url : iData->urls())
    if (url.isLocalFile()) result.push_back(StdStr(url.toLocalFile()));
  return result;
}

// Answers the new database, or null when nothing was added: there is no list, or it already holds
// an entry with IDBConnection, even a disabled one.
TRef<IDatabase> EnsureLocalDatabase(const TRef<IInstanceData>& iInstance) {
  TRef<IDatabaseList> list = iInstance->GetDatabases();
  if (!list) return nullptr;
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (Supports<IDBConnection>(list->GetItem(i))) return nullptr;
  // The name is appended as it is, so the root folder must end with a path separator.
  const std::string filename = iInstance->GetRootFolder() + "Library.qxdb";
  std::string id;
  {
    TRef<ISQLConnection> connection = TDBConnectionLite::CreateConnection(filename, "");
    TRef<ISQLResultSet> rows;
    try {
      rows = connection->PrepareStatement("SELECT value FROM config WHERE name='dbid'")->ExecuteQueryPrepared();
    } catch (const std::exception&) {
      // No config table: a new file.
    }
    // A file that already has an ID in its config table keeps it and its schema is not created
    // again. Without the table, or without the row, the schema is created and supplies the ID.
    if (rows && rows->Next())
      id = rows->GetString(1);
    else
      id = CreateDatabaseSchema(*connection, TSQLDialect::SQLite);
  }
  TRef<TDBConnectionLite> database = CreateObject<TDBConnectionLite>(iInstance);
  database->SetFilename(filename);
  database->SetDatabaseID(id);
  database->SetEnabled(true);
  list->Add(TRef<IInterface>(static_cast<IDBConnectionLite*>(database.get())));
  if (TRef<IConfiguration> config = iInstance->GetConfig()) {
    // Writes the whole list, so the new entry has to be added before this. Without a configuration
    // the entry is in the list but is not stored here.
    config->WriteMultiSectionValues("database", "Database", list->GetConfig());
    config->Flush();
  }
  LogTo(iInstance, lcInfo, FormatMessageText(Translate("Created the music library %s"), {filename}));
  return TRef<IDatabase>(database);
}

}  // namespace tessaron
