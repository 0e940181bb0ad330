// Entries of the system log and the in-memory list that keeps them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "framework/BaseList.h"
#include "interfaces/Logger.h"

namespace tessaron {

// The next serial number of the program (1 for the first entry of the run);
// one counter for every logger.
uint32_t NextLogSerial();

class TLogEntry : public TInterfacedObject, public virtual ILogEntry {
 public:
  TLogEntry(uint32_t iSerial, TDateTime iTime, TLogCategory iCategory, std::string iSender, std::string iMessage)
      : fSerial(iSerial), fTime(iTime), fCategory(iCategory), fSender(std::move(iSender)),
        fMessage(std::move(iMessage)) {}

  uint32_t GetSerial() override { return fSerial; }
  TDateTime GetTime() override { return fTime; }
  TLogCategory GetCategory() override { return fCategory; }
  std::string GetSender() override { return fSender; }
  std::string GetMessage() override { return fMessage; }

 private:
  const uint32_t fSerial;
  const TDateTime fTime;
  const TLogCategory fCategory;
  const std::string fSender;
  const std::string fMessage;
};

// The entries, oldest first, with a count per category.  The counts follow
// each insertion and deletion (inside the list's update, so readers see them
// as of the end of the last changing update) instead of a pass over all
// entries per update.
class TLogEntryList : public TBaseList, public virtual ILogEntryList {
 public:
  explicit TLogEntryList(const TRef<IInstanceData>& iInstance);

  TRef<ILogEntry> GetItem(int32_t iIndex) override;
  int32_t GetEntryCount(TLogCategory iCategory) override;

  // The list's own Append (another list's entries) stays callable beside this one.
  using TBaseList::Append;
  // Inside one update of the list.
  void Append(const TRef<ILogEntry>& iEntry);
  // Removes the oldest entries until at most iLimit are left (inside one update).
  void TrimTo(int32_t iLimit);

 protected:
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int32_t iIndex) override;

 private:
  void Count(const TRef<IInterface>& iItem, int32_t iStep);

  std::array<int32_t, TEnumTraits<TLogCategory>::Count> fEntryCount{};
};

}  // namespace tessaron
