// The SQL play log (class ID "Database"): a statement run on any database
// the SQL wrapper opens when an item starts, another when it stops.
// Placeholder codes in the statements become bound parameters (":p1",
// ":p2", ... in their places, each bound as a string), so item texts never
// break the SQL; their values are taken when the item plays, with the time of
// the play.
//
// The statements run on the delivery's thread (net/LogDelivery.h), each on a
// connection of its own: a database that cannot be reached (or an SQLite file
// that is locked, read-only or on a full disk) keeps the statements waiting,
// in order; a statement the reachable database refuses is reported and
// dropped.  Passwords of the connection text never reach the system log nor
// the journal of the statements that wait.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "net/BaseLogInterface.h"
#include "net/LogStatement.h"

namespace tessaron {

class TDatabaseLogInterface : public TBaseLogInterface, public virtual IDatabaseLogInterface {
  TESSARON_PERSISTENT_FIELDS(TDatabaseLogInterface, TBaseLogInterface,
                             PersistentField(&TDatabaseLogInterface::fURL, PersistentStringAttribute("URL", "")),
                             PersistentField(&TDatabaseLogInterface::fStartStatement,
                                             PersistentStringAttribute("StartStatement", "")),
                             PersistentField(&TDatabaseLogInterface::fStopStatement,
                                             PersistentStringAttribute("StopStatement", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseLogInterface, .ID = "Database", .Description = "SQL Database");
  using TBaseLogInterface::TBaseLogInterface;

  std::string GetURL() override { return GetLocked(fURL); }
  void SetURL(const std::string& iValue) override;
  std::string GetStartStatement() override { return GetLocked(fStartStatement); }
  void SetStartStatement(const std::string& iValue) override;
  std::string GetStopStatement() override { return GetLocked(fStopStatement); }
  void SetStopStatement(const std::string& iValue) override;

 protected:
  std::string DoGetCaption() override;
  void DoStartLog(const TItems& iItems, uint8_t iRegion, const std::string& iUniqueID) override;
  void DoStopLog(const TItems& iItems, uint8_t iRegion, TTimeValue iDuration, const std::string& iUniqueID) override;
  void DeliverRecord(const TLogRecord& iRecord) override;
  std::string DeliveryTarget() override { return fURL; }
  bool UsesDelivery() override { return true; }
  void PrepareDelivery() override;

 private:
  void ExecuteLogStatement(const std::string& iStatement, const TItems& iItems, TTimeValue iDuration,
                           const std::string& iUniqueID);

  std::string fURL;
  std::string fStartStatement;
  std::string fStopStatement;
  // The connection text the delivery uses, password and all: a record (and
  // so the journal) holds it without its passwords.
  std::mutex fDeliveryURLLock;
  std::string fDeliveryURL;
};

}  // namespace tessaron
