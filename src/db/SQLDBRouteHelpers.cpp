/*
 * Wraps plain values as storage nodes, unpacks upload arrays into vectors and moves single values
 * to and from SQL. The functions share no state; the ID reader builds on the text reader, and the
 * config writer runs statements prepared by the caller's request.
 */
#include "db/SQLDBRouteHelpers.h"

#include "db/DBDocuments.h"
#include "db/SQLDBBackend.h"
#include "framework/PersistentStorage.h"

namespace tessaron {

TRef<IPersistentStorage> DBTextNode(const std::string& iText) {
  return TRef<IPersistentStorage>(new TPersistentString(iText));
}

TRef<IPersistentStorage> DBNumberNode(double iValue) { return TRef<IPersistentStorage>(new TPersistentNumber(iValue)); }

TRef<IPersistentArray> DBNewArray() { return TRef<IPersistentArray>(new TPersistentArray()); }

TRef<IPersistentObject> DBNewObject() { return TRef<IPersistentObject>(new TPersistentObject()); }

std::vector<std::string> DBArrayTexts(const TRef<IPersistentArray>& iArray) {
  std::vector<std::string> texts;
  const int32_t count = iArray->GetCount();
  texts.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) texts.push_back(iArray->GetItem(i)->AsString()->GetValue());
  return texts;
}

// All texts are extracted before the first conversion, so for "x" followed by a non-text element
// the cast error comes first, not the conversion error.
std::vector<int32_t> DBArrayIDs(const TRef<IPersistentArray>& iArray) {
  std::vector<int32_t> ids;
  for (const std::string& text : DBArrayTexts(iArray)) ids.push_back(DocStrToInt(text));
  return ids;
}

std::string DBDateTimeText(ISQLResultSet& iRow, int iColumn) {
  // NULL is tested first, so the timestamp is read only from a column that has one.
  return iRow.IsNull(iColumn) ? std::string() : DocFormatDateTime(iRow.GetTimestamp(iColumn));
}

void DBWriteConfigValue(const TDBRequest& iRequest, const std::string& iName, const std::string& iValue) {
  TRef<ISQLPreparedStatement> update = iRequest.Prepare("UPDATE config SET value=:value WHERE name=:name");
  update->SetStringByName("value", iValue);
  update->SetStringByName("name", iName);
  // The update count doubles as the existence test: zero rows leads on to the INSERT.
  if (update->ExecuteUpdatePrepared() != 0) return;
  TRef<ISQLPreparedStatement> insert = iRequest.Prepare("INSERT INTO config (name, value) VALUES (:name, :value)");
  insert->SetStringByName("name", iName);
  insert->SetStringByName("value", iValue);
  insert->ExecuteUpdatePrepared();
}

}  // namespace tessaron
