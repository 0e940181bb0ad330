// The Microsoft SQL Server back end cannot meet its server here: the texts
// it sends are checked on a connection that records them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/SQLDBBackend.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

using TTextRows = std::vector<std::vector<std::string>>;

// Serves a fixed table of texts as a result set. The cursor starts at -1, before the first row, so
// a reader gets to row 0 either through First() or through a loop on Next(). The numeric getters
// parse the stored text when asked.
class TRecordedRows : public TInterfacedObject, public ISQLResultSet {
 public:
  explicit TRecordedRows(TTextRows iRows) : fRows(std::move(iRows)) {}
  // The comma expression sets the cursor to row 0 only if there is a row. On an empty table the
  // answer is false and the cursor stays where it was.
  bool First() override { return !fRows.empty() && (fRow = 0, true); }
  bool Next() override { return ++fRow < int(fRows.size()); }
  bool IsNull(int) override { return false; }
  TVariant GetValue(int iColumn) override { return TVariant(GetString(iColumn)); }
  // Columns count from 1: for {{"41"}} column 1 is "41". Both at() calls throw std::out_of_range,
  // so a read before First() or Next(), or past the last column, ends in an exception instead of a
  // stray value.
  std::string GetString(int iColumn) override { return fRows.at(size_t(fRow)).at(size_t(iColumn - 1)); }
  std::string GetMemo(int iColumn) override { return GetString(iColumn); }
  int64_t GetInt(int iColumn) override { return std::stoll(GetString(iColumn)); }
  double GetFloat(int iColumn) override { return std::stod(GetString(iColumn)); }
  TDateTime GetDate(int) override { return 0; }
  TDateTime GetTime(int) override { return 0; }
  TDateTime GetTimestamp(int) override { return 0; }
  std::string GetBinaryStream(int iColumn) override { return GetString(iColumn); }

 private:
  TTextRows fRows;
  int fRow = -1;
};

// Statements answer the rows the test gave their text, or none.
class TRecordingConnection : public TInterfacedObject, public ISQLConnection {
 public:
  class TStatement : public TInterfacedObject, public ISQLPreparedStatement {
   public:
    TStatement(TRecordingConnection& iOwner, std::string iSQL) : fOwner(iOwner), fSQL(std::move(iSQL)) {}
    // Bound values are dropped here and in the setters below. The log therefore holds the SQL with
    // its placeholders, such as :name, and a test can check the text but not the values.
    void SetValue(int, const TVariant&) override {}
    void SetInt(int, int64_t) override {}
    void SetString(int, const std::string&) override {}
    void SetMemo(int, const std::string&) override {}
    void SetDate(int, TDateTime) override {}
    void SetTime(int, TDateTime) override {}
    void SetTimestamp(int, TDateTime) override {}
    void SetFloat(int, double) override {}
    void SetBinaryStream(int, const std::string&) override {}
    void SetValueByName(const std::string&, const TVariant&) override {}
    void SetIntByName(const std::string&, int64_t) override {}
    void SetStringByName(const std::string&, const std::string&) override {}
    void SetMemoByName(const std::string&, const std::string&) override {}
    void SetDateByName(const std::string&, TDateTime) override {}
    void SetTimeByName(const std::string&, TDateTime) override {}
    void SetTimestampByName(const std::string&, TDateTime) override {}
    void SetFloatByName(const std::string&, double) override {}
    void SetBinaryStreamByName(const std::string&, const std::string&) override {}
    void SetNull(int, TFieldType) override {}
    void SetNullByName(const std::string&, TFieldType) override {}
    void SetParamSize(int, int) override {}
    void SetParamSizeByName(const std::string&, int) override {}
    // Logs the text, then looks up its rows at execution time, not when the statement was
    // prepared. A test may thus change an answer between two calls. An unknown text gets an empty
    // result set, since operator[] adds an empty entry for it.
    TRef<ISQLResultSet> ExecuteQueryPrepared() override {
      fOwner.fExecuted.push_back(fSQL);
      return TRef<ISQLResultSet>(new TRecordedRows(fOwner.fAnswers[fSQL]));
    }
    // Logs into the same list as the queries, which lets a test check the order of updates and
    // queries. The result is 1 whatever the text.
    int64_t ExecuteUpdatePrepared() override {
      fOwner.fExecuted.push_back(fSQL);
      return 1;
    }

   private:
    // A plain reference that keeps nothing alive: the connection must outlive its statements. In
    // the tests it is declared before them and so destroyed after them.
    TRecordingConnection& fOwner;
    std::string fSQL;
  };

  TRef<ISQLPreparedStatement> PrepareStatement(const std::string& iSQL) override {
    return TRef<ISQLPreparedStatement>(new TStatement(*this, iSQL));
  }
  bool PingServer() override { return true; }
  void SetIsolationLevel(TSQLIsolationLevel iLevel) override { fIsolation = iLevel; }
  void BeginTransaction() override {}
  void CommitTransaction() override {}
  void RollbackTransaction() override {}

  // Keyed by the exact SQL: a text that differs by one space finds no rows.
  std::map<std::string, TTextRows> fAnswers;
  std::vector<std::string> fExecuted;
  TSQLIsolationLevel fIsolation = ilUnspecified;
};

constexpr const char* kVersionQuery = "SELECT value FROM config WHERE name='schemaversion'";
constexpr const char* kRolesQuery = "SELECT USER_NAME(groupuid) FROM sys.sysmembers WHERE memberuid=USER_ID()";

TEST(MSSQLBackendTexts, SchemaCheckRolesInsertKeysAndTemporaryTables) {
  auto instance = test::NewTestInstance();
  TRef<TRecordingConnection> connection(new TRecordingConnection());
  // This answer must be there before the backend is created, because the version query runs during
  // creation, as the check of fExecuted below shows.
  connection->fAnswers[kVersionQuery] = {{"20"}};
  connection->fAnswers[kRolesQuery] = {{"db_owner"}, {"TESSARON_DJ"}, {"tessaron_studio"}};
  connection->fAnswers["SELECT @@IDENTITY"] = {{"41"}};
  TRef<TMSSQLDBBackend> backend =
      CreateObject<TMSSQLDBBackend>(TRef<IInstanceData>(instance), TRef<ISQLConnection>(connection), TDBBackendOptions{});
  EXPECT_EQ(connection->fIsolation, ilSerializable);
  EXPECT_EQ(connection->fExecuted, std::vector<std::string>{kVersionQuery});

  EXPECT_EQ(backend->GetUserLevel(), ulDJ);
  // Swapping the answer on the same backend shows that the level is asked for again on each of
  // these calls. With db_owner alone it drops to ulReadOnly.
  connection->fAnswers[kRolesQuery] = {{"db_owner"}};
  EXPECT_EQ(backend->GetUserLevel(), ulReadOnly);

  const std::string insert = "INSERT INTO stations (name) VALUES (:name)";
  TRef<ISQLPreparedStatement> statement = backend->PrepareInsertStatement(insert, "idx");
  EXPECT_EQ(backend->GetInsertID(statement), 41);
  // Stops the test before size() - 2 could wrap around in unsigned arithmetic.
  ASSERT_GE(connection->fExecuted.size(), 2u);
  EXPECT_EQ(connection->fExecuted[connection->fExecuted.size() - 2], insert);
  EXPECT_EQ(connection->fExecuted.back(), "SELECT @@IDENTITY");

  const std::string table = backend->CreateTempIDTable();
  // Five characters of "#TEMP" and sixteen hexadecimal digits. The length has to be asserted
  // first: the digit search below starts at position 5 and would also report npos for a name that
  // ends there.
  ASSERT_EQ(table.size(), 5u + 16u);
  EXPECT_EQ(table.rfind("#TEMP", 0), 0u);
  EXPECT_EQ(table.find_first_not_of("0123456789ABCDEF", 5), std::string::npos) << table;
  EXPECT_EQ(connection->fExecuted.back(), "CREATE TABLE " + table + " (idx INT)");
  EXPECT_NE(backend->CreateTempIDTable(), table);
}

// No rows are given for "SELECT @@IDENTITY", so the key query meets an empty result set, which
// must become an exception rather than some default key.
TEST(MSSQLBackendTexts, NoInsertKeyIsAFailure) {
  auto instance = test::NewTestInstance();
  TRef<TRecordingConnection> connection(new TRecordingConnection());
  connection->fAnswers[kVersionQuery] = {{"20"}};
  TRef<TMSSQLDBBackend> backend =
      CreateObject<TMSSQLDBBackend>(TRef<IInstanceData>(instance), TRef<ISQLConnection>(connection), TDBBackendOptions{});
  try {
    backend->GetInsertID(backend->PrepareInsertStatement("INSERT INTO folders (name) VALUES (:name)", "idx"));
    // Records the failure without throwing by default, so the handler below does not swallow it.
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot retrieve insert ID");
  }
}

}  // namespace
}  // namespace tessaron
