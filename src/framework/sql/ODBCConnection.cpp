#include "framework/sql/SQLDriver.h"

namespace tessaron::sql {

std::unique_ptr<TSQLDriverConnection> OpenODBCConnection(const TSQLConnectionDefinition&) {
  throw ESQLError("ODBC is not available");
}

}  // namespace tessaron::sql
