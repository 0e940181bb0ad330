// The ODBC driver without a database server: connection strings for SQL
// Server (FreeTDS), MySQL and plain ODBC, and the errors of sources that are
// missing or unreachable.  Statements through ODBC run in the shared cases
// (SQLConnectionTest) on the SQLite and PostgreSQL ODBC drivers.
#include <gtest/gtest.h>

#include <string>

#include "framework/SQLConnection.h"
#include "framework/sql/SQLDriver.h"

namespace tessaron {
namespace {

std::string ConnectionString(const std::string& iDefinition) {
  return sql::BuildODBCConnectionString(sql::TSQLConnectionDefinition::Parse(iDefinition));
}

TEST(SQLODBCTest, ConnectionStrings) {
  struct TCase {
    const char* fDefinition;
    const char* fExpected;
  };
  for (const TCase& c : {
           TCase{"DriverID=MSSQL;Server=\"db.example\";Database=\"music\";User_name=\"sa\";Password=\"p;w{d}\"",
                 "DRIVER=FreeTDS;SERVER=db.example;DATABASE=music;UID=sa;PWD={p;w{d}}};ClientCharset=UTF-8;"
                 "TDS_Version=7.4;"},
           TCase{"DriverID=MSSQL;Server=\"db\\SQLEXPRESS,1500\";Database=\"music\";OSAuthent=True",
                 "DRIVER=FreeTDS;SERVER=db\\SQLEXPRESS;PORT=1500;DATABASE=music;Trusted_Connection=Yes;"
                 "ClientCharset=UTF-8;TDS_Version=7.4;"},
           TCase{"DriverID=MSSQL;Server=db;ODBCAdvanced=\"TDS_Version=7.3;Encrypt=yes\"",
                 "DRIVER=FreeTDS;SERVER=db;ClientCharset=UTF-8;TDS_Version=7.3;Encrypt=yes;"},
           TCase{"DriverID=MySQL;Server=db;Port=3307;Database=log;User_Name=u;Password=",
                 "DRIVER=MariaDB Unicode;SERVER=db;PORT=3307;DATABASE=log;UID=u;"},
           TCase{"DriverID=ODBC;DataSource=Station Log;User_Name=u", "DSN=Station Log;UID=u;"},
           TCase{"DriverID=ODBC;ODBCDriver=PostgreSQL Unicode;Server=h;Database=d",
                 "DRIVER=PostgreSQL Unicode;SERVER=h;DATABASE=d;"},
       }) {
    SCOPED_TRACE(c.fDefinition);
    EXPECT_EQ(c.fExpected, ConnectionString(c.fDefinition));
  }
  EXPECT_THROW(ConnectionString("DriverID=ODBC;Database=x"), ESQLError);
}

// The error text of a definition that cannot be opened.
std::string OpenError(const std::string& iDefinition) {
  try {
    CreateSQLConnection(iDefinition);
  } catch (const ESQLError& e) {
    return e.what();
  }
  return "(opened)";
}

TEST(SQLODBCTest, MissingDataSourceIsReportedClearly) {
  std::string message = OpenError("DriverID=ODBC;DataSource=NoSuchStationDSN");
  EXPECT_NE(std::string::npos, message.find("Data source name not found")) << message;
}

TEST(SQLODBCTest, MissingDriverIsReportedClearly) {
  std::string message = OpenError("DriverID=ODBC;ODBCDriver=No Such Driver;Database=x");
  EXPECT_NE(std::string::npos, message.find("No Such Driver")) << message;
}

TEST(SQLODBCTest, NeitherSourceNorDriverIsReportedClearly) {
  EXPECT_EQ("The connection definition names neither an ODBC data source (DataSource) nor a driver (ODBCDriver)",
            OpenError("DriverID=ODBC;Server=x"));
}

TEST(SQLODBCTest, UnreachableSQLServerRaisesTheDriverText) {
  // Port 1 on this machine: nothing listens, the refusal comes at once.
  std::string message =
      OpenError("DriverID=MSSQL;Server=\"127.0.0.1,1\";Database=\"music\";User_name=\"sa\";Password=\"x\";"
                "LoginTimeout=5");
  EXPECT_NE("(opened)", message);
  EXPECT_FALSE(message.empty());
}

}  // namespace
}  // namespace tessaron
