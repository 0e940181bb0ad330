// TBaseLogInterface: the base of every play-log target (text file, SQL
// database, web address, stream title).
//
// - Filters shared by every kind: the item types logged ("IncludeItemTypes",
//   the set-list text: "All", "-" or the type keys) and the regions
//   ("Regions": "0, 2-4"; written only when it is not {0}).
// - StartLog/StopLog run on the logger's thread: an interface that is not
//   working (inactive or disabled), an item of another type or an event of
//   another region logs nothing; otherwise the kind's hook gets the item and
//   the items automation plays after it (the "%+" placeholders name them).
// - Kinds that reach something outside the program render the event in their
//   hook (the texts, with the time of the play) and queue the record with
//   Deliver; their delivery (net/LogDelivery.h) takes it to the target on a
//   thread of its own, in order, keeping it while the target is down.  The
//   logger's thread and the players never wait for a target.
// - Another target (a changed address) gets a delivery of its own at once;
//   the old one ends the record it delivers on a thread of its own
//   ("LogHandOver") and hands the records that wait on to the new one,
//   ahead of the ones that came since.  Records hold their target: they
//   still go where they were meant to go.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ConfigObject.h"
#include "interfaces/LogInterfaces.h"
#include "interfaces/PlaylistItem.h"
#include "net/LogDelivery.h"

namespace tessaron {

class TBaseLogInterface : public TConfigObject, public virtual ILogInterfaceFilters {
  TESSARON_PERSISTENT_FIELDS(TBaseLogInterface, TConfigObject,
                             PersistentField(&TBaseLogInterface::fIncludeItemTypes,
                                             PersistentEnumSetListAttribute("IncludeItemTypes", "All")));
  TESSARON_XML_NODE_NAME("LogInterface");

 public:
  explicit TBaseLogInterface(const TRef<IInstanceData>& iInstance);
  // "Logging interface".
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);

  // ILogInterfaceFilters
  TPlaylistItemTypes GetIncludeItemTypes() override;
  void SetIncludeItemTypes(TPlaylistItemTypes iValue) override;
  TByteSet GetRegions() override;
  void SetRegions(const TByteSet& iValue) override;
  size_t GetPendingCount() override;

  // ILogInterface
  void StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) override;
  void StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
               const std::string& iUniqueID) override;

  // The delivery of this target, once it was activated (tests look at it).
  TLogDelivery* Delivery();

 protected:
  using TItems = std::vector<TRef<IPlaylistItem>>;
  // iItems: the logged item first, then the ones that follow it.
  virtual void DoStartLog(const TItems& iItems, uint8_t iRegion, const std::string& iUniqueID) {}
  virtual void DoStopLog(const TItems& iItems, uint8_t iRegion, TTimeValue iDuration, const std::string& iUniqueID) {}

  // Queues a rendered record for the target.
  void Deliver(TLogRecord iRecord);
  // Takes one record to the target, on the delivery's thread: raises
  // ELogTargetDown to keep it for later, anything else to drop it.  Reads
  // nothing of the object under its lock (the record holds what it needs).
  virtual void DeliverRecord(const TLogRecord& iRecord) {}
  // What names the target (its address); with the class ID it names the
  // journal of the records that wait.  Called under the object's lock.
  virtual std::string DeliveryTarget() { return {}; }
  // Whether the kind delivers through a queue (file, SQL, HTTP kinds).
  virtual bool UsesDelivery() { return false; }
  // Called when the object starts working (under its lock): a kind takes a
  // copy of what its DeliverRecord needs besides the record (credentials).
  virtual void PrepareDelivery() {}
  // Whether only the newest record counts (titles): no journal, and a new
  // record replaces older ones that wait.
  virtual bool DeliversLatestOnly() { return false; }

  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void BeforeDestruction() override;

  TPlaylistItemTypes fIncludeItemTypes;
  TByteSet fRegions;

 private:
  // Whether an event of the item and region is logged (under the read lock).
  bool Passes(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, TPlaylistItemTypes& oTypes);
  TItems CollectItems(const TRef<IPlaylistItem>& iItem, TPlaylistItemTypes iTypes);

  // Moves what waited for the deliveries of earlier targets to iNext and
  // starts it; on the hand-over thread.
  void HandOver(std::thread iEarlier, TLogDelivery* iRetiring, TLogDelivery* iNext);

  // Guards what follows; taken after the object's lock, never before it.
  // Only the pointers are read under it: a record is added after it (its
  // journal is written and synced on the way when the target is down), so
  // neither a change of the settings nor a status query waits for that.
  std::mutex fDeliveryLock;
  std::shared_ptr<TLogDelivery> fDelivery;
  std::string fDeliveryKey;
  // The deliveries of earlier targets while they end the record they
  // deliver and hand what waits on to the current one.
  std::vector<std::shared_ptr<TLogDelivery>> fRetiring;
  // The hand-over of the last change of target (it waits for the ones
  // before it): a target slow to answer keeps neither the object's update
  // nor whoever changed the settings waiting.  Started and joined under the
  // object's lock (activation, destruction).
  std::thread fHandOver;
};

// The region set {0}.
TByteSet DefaultLogRegions();

}  // namespace tessaron
