// All rows of a query result, held in memory, read forward with typed getters.
#pragma once

#include <memory>

#include "framework/sql/SQLDriver.h"
#include "interfaces/SQL.h"

namespace tessaron {

class TSQLResultSet : public TInterfacedObject, public ISQLResultSet {
 public:
  explicit TSQLResultSet(std::unique_ptr<sql::TSQLTable> iTable);

  bool First() override;
  bool Next() override;
  bool IsNull(int iColumn) override;
  TVariant GetValue(int iColumn) override;
  std::string GetString(int iColumn) override;
  std::string GetMemo(int iColumn) override;
  int64_t GetInt(int iColumn) override;
  double GetFloat(int iColumn) override;
  TDateTime GetDate(int iColumn) override;
  TDateTime GetTime(int iColumn) override;
  TDateTime GetTimestamp(int iColumn) override;
  std::string GetBinaryStream(int iColumn) override;

  int GetCount() const { return fCount; }
  int GetColumnCount() const { return int(fTable->fColumns.size()); }
  // Column iColumn (from 1) as the database described it.
  const sql::TSQLColumn& GetColumn(int iColumn) const;

  // The conversions the getters use.
  static std::string ValueToString(const TVariant& iValue);
  static int64_t ValueToInt(const TVariant& iValue);
  static double ValueToFloat(const TVariant& iValue);
  static TDateTime ValueToDateTime(const TVariant& iValue);

 private:
  const TVariant& Cell(int iColumn) const;

  std::unique_ptr<sql::TSQLTable> fTable;
  int fCount = 0;
  int fCurrentRow = -1;
};

}  // namespace tessaron
