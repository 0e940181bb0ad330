/*
 * Turns the start and the stop of a played item into SQL statements that run later on another
 * thread. On the logger's thread a hook picks its statement and ExecuteLogStatement renders it
 * into a record for the queue; on the delivery's thread DeliverRecord opens a connection, binds
 * the values and sorts a failure into wait or drop. The two sides meet in the record and in
 * fDeliveryURL, which PrepareDelivery must fill before a record is delivered.
 */
#include "net/DatabaseLogInterface.h"

#include <cctype>

#include "app/Placeholders.h"
#include "framework/SQLConnection.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/SQL.h"

namespace tessaron {

namespace {

std::string LowerCaseOf(std::string_view iText) {
  std::string result(iText);
  for (char& c : result) c = char(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// SQLite reports a file it cannot take now (another writer, a read-only
// medium, a full disk) with these words; such statements wait.
bool IsPassingFileCondition(const std::string& iText) {
  const std::string text = LowerCaseOf(iText);
  // Matched as substrings of the lowered text, so a new word must be in lower case; each one makes
  // a failing statement wait, and with it those queued behind it.
  for (const char* word : {"locked", "busy", "full", "readonly", "read-only", "unable to open", "i/o error"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

void TDatabaseLogInterface::SetURL(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fURL == iValue) return;
  fURL = iValue;
  ConfigValuesChanged();
}

void TDatabaseLogInterface::SetStartStatement(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fStartStatement == iValue) return;
  fStartStatement = iValue;
  ConfigValuesChanged();
}

void TDatabaseLogInterface::SetStopStatement(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fStopStatement == iValue) return;
  fStopStatement = iValue;
  ConfigValuesChanged();
}

std::string TDatabaseLogInterface::DoGetCaption() { return Translate("SQL Database"); }

void TDatabaseLogInterface::DoStartLog(const TItems& iItems, uint8_t, const std::string& iUniqueID) {
  const std::string statement = GetStartStatement();
  if (!statement.empty()) ExecuteLogStatement(statement, iItems, 0, iUniqueID);
}

void TDatabaseLogInterface::DoStopLog(const TItems& iItems, uint8_t, TTimeValue iDuration,
                                      const std::string& iUniqueID) {
  const std::string statement = GetStopStatement();
  if (!statement.empty()) ExecuteLogStatement(statement, iItems, iDuration, iUniqueID);
}

void TDatabaseLogInterface::PrepareDelivery() {
  // fURL can be read directly because the caller holds the object's lock; DeliverRecord takes only
  // this inner lock.
  std::lock_guard guard(fDeliveryURLLock);
  fDeliveryURL = fURL;
}

// The record: connection text (without its passwords: the delivery has its
// own copy), the statement with its parameters, then the value of each
// parameter in order.
void TDatabaseLogInterface::ExecuteLogStatement(const std::string& iStatement, const TItems& iItems,
                                                TTimeValue iDuration, const std::string& iUniqueID) {
  std::vector<TLogPlaceholder> codes;
  // Fills codes in parameter order: codes[k] ends up in record[k + 2] and is bound as p(k + 1).
  TLogRecord record{MaskConnectionPasswords(GetURL()), ParameterizeLogStatement(iStatement, codes)};
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  for (const TLogPlaceholder& code : codes) {
    // With two items, Plus 1 names the second and Plus 2 gets an empty reference; a value is still
    // pushed, so later parameters keep their places.
    const TRef<IPlaylistItem> item = size_t(code.Plus) < iItems.size() ? iItems[size_t(code.Plus)] : TRef<IPlaylistItem>();
    record.push_back(ExpandPlaceholderCode(item, fInstance, code.Code, code.Parameter, iUniqueID, now, iDuration));
  }
  Deliver(std::move(record));
}

void TDatabaseLogInterface::DeliverRecord(const TLogRecord& iRecord) {
  if (iRecord.size() < 2) throw EMessage("Not a log statement");
  std::string url;
  {
    std::lock_guard guard(fDeliveryURLLock);
    url = fDeliveryURL;
  }
  if (fInstance && fInstance->GetOptions().Contains(goDebugMode))
    LogTo(fInstance, lcInfo, FormatMessageText("Database log: url=%s", {MaskConnectionPasswords(url)}));
  TRef<ISQLConnection> connection;
  // Failing to connect says nothing against the statement, so the record waits.
  try {
    connection = CreateSQLConnection(url);
  } catch (const std::exception& e) {
    throw ELogTargetDown(MaskConnectionPasswords(e.what()));
  }
  try {
    TRef<ISQLPreparedStatement> statement = connection->PrepareStatement(iRecord[1]);
    for (size_t i = 2; i < iRecord.size(); ++i)
      statement->SetStringByName("p" + std::to_string(i - 1), iRecord[i]);
    statement->ExecuteUpdatePrepared();
  } catch (const std::exception& e) {
    const std::string text = MaskConnectionPasswords(e.what());
    // A ping tells a lost server from a refused statement; one that throws leaves this false, and
    // the record is kept.
    bool reachable = false;
    try {
      reachable = connection->PingServer();
    } catch (const std::exception&) {
    }
    if (!reachable || IsPassingFileCondition(text)) throw ELogTargetDown(text);
    throw ESQLError(text);
  }
}

}  // namespace tessaron
