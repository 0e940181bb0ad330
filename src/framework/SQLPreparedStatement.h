// A statement of an SQL connection with its typed parameters.  Values stay
// set between executions; the statement is compiled on its first execution.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/SQLConnection.h"
#include "framework/sql/SQLDriver.h"
#include "interfaces/SQL.h"

namespace tessaron {

class TSQLPreparedStatement : public TInterfacedObject, public ISQLPreparedStatement {
 public:
  // The statement keeps its connection alive.
  TSQLPreparedStatement(TRef<TSQLConnection> iConnection, const std::string& iSQL);
  ~TSQLPreparedStatement() override;

  void SetValue(int iIndex, const TVariant& iValue) override;
  void SetInt(int iIndex, int64_t iValue) override;
  void SetString(int iIndex, const std::string& iValue) override;
  void SetMemo(int iIndex, const std::string& iValue) override;
  void SetDate(int iIndex, TDateTime iValue) override;
  void SetTime(int iIndex, TDateTime iValue) override;
  void SetTimestamp(int iIndex, TDateTime iValue) override;
  void SetFloat(int iIndex, double iValue) override;
  void SetBinaryStream(int iIndex, const std::string& iValue) override;
  void SetValueByName(const std::string& iName, const TVariant& iValue) override;
  void SetIntByName(const std::string& iName, int64_t iValue) override;
  void SetStringByName(const std::string& iName, const std::string& iValue) override;
  void SetMemoByName(const std::string& iName, const std::string& iValue) override;
  void SetDateByName(const std::string& iName, TDateTime iValue) override;
  void SetTimeByName(const std::string& iName, TDateTime iValue) override;
  void SetTimestampByName(const std::string& iName, TDateTime iValue) override;
  void SetFloatByName(const std::string& iName, double iValue) override;
  void SetBinaryStreamByName(const std::string& iName, const std::string& iValue) override;
  void SetNull(int iIndex, TFieldType iFieldType) override;
  void SetNullByName(const std::string& iName, TFieldType iFieldType) override;
  void SetParamSize(int iIndex, int iSize) override;
  void SetParamSizeByName(const std::string& iName, int iSize) override;
  TRef<ISQLResultSet> ExecuteQueryPrepared() override;
  int64_t ExecuteUpdatePrepared() override;

  bool IsPrepared() const { return fIsPrepared; }
  // The parameters in order (names empty for "?" markers).
  const std::vector<sql::TSQLParam>& Params() const { return fCommand.fParams; }
  // The text as the driver receives it.
  const std::string& DriverSQL() const { return fCommand.fText.fSQL; }

 private:
  struct TCommand {
    sql::TSQLText fText;
    std::vector<sql::TSQLParam> fParams;
    std::unique_ptr<sql::TSQLDriverCommand> fDriverCommand;
  };

  // Runs iRun (compiling and executing) as a wait the current request
  // may stop (framework/RequestCancel.h).
  template <class F>
  auto Interruptible(F&& iRun);
  sql::TSQLParam& ParamByIndex(int iIndex);
  sql::TSQLParam& ParamByName(const std::string& iName);
  static void Assign(sql::TSQLParam& oParam, TFieldType iType, TVariant iValue);
  void PrepareOnce();

  TRef<TSQLConnection> fConnection;
  TCommand fCommand;
  bool fIsPrepared = false;
};

}  // namespace tessaron
