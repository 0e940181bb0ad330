// What the play-log tests share: the program's own instance on a temporary
// root folder and the virtual clock, items to log, the system log's lines,
// and a bounded wait for what a delivery thread does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/InstanceFixture.h"
#include "audio/SourceTestSupport.h"
#include "model/BreakPlaylistItem.h"
#include "net/BaseLogInterface.h"

namespace tessaron::test {

// Waits (real time, bounded) until iDone answers true.
inline bool WaitUntil(const std::function<bool()>& iDone, int iSeconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
  while (!iDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::vector<std::string> SplitLines(const std::string& iText, const std::string& iEnd = "\r\n") {
  std::vector<std::string> lines;
  for (size_t start = 0; start < iText.size();) {
    size_t end = iText.find(iEnd, start);
    if (end == std::string::npos) {
      lines.push_back(iText.substr(start));
      break;
    }
    lines.push_back(iText.substr(start, end - start));
    start = end + iEnd.size();
  }
  return lines;
}

class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = fFixture.New();
    fSystemLog = std::make_unique<TCollector>(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  }
  void TearDown() override {
    fKeep.clear();
    fSystemLog.reset();
    fFixture.Release();
    fInstance = nullptr;
  }

  // A new instance on the same root folder, with iConfig as the main
  // category's ini text.
  void Restart(const std::string& iConfig) {
    fKeep.clear();
    fSystemLog.reset();
    fFixture.WriteConfig("Tessaron", iConfig);
    fInstance = fFixture.New();
    fSystemLog = std::make_unique<TCollector>(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  std::string Root() const { return fFixture.Root(); }
  std::string Temp(const std::string& iName) const { return fFixture.Path(iName).string(); }

  TRef<IPlaylistItem> Song(const std::string& iTitle, const std::string& iArtist,
                           TPlaylistItemType iType = pitMusic) {
    TRef<TDummyPlaylistItem> item = CreateObject<TDummyPlaylistItem>(Inst());
    item->SetTitle(iTitle);
    item->SetArtist(iArtist);
    item->SetItemType(iType);
    item->SetDuration(180);
    return TRef<IPlaylistItem>(item.get());
  }

  // A log interface of the kind, made and kept for the test.
  template <class T>
  TRef<T> Make() {
    TRef<T> object = CreateObject<T>(Inst());
    fKeep.push_back(TRef<IInterface>(static_cast<ILogInterface*>(object.get())));
    return object;
  }

  // The system log's lines so far (after the dispatcher handed them on).
  std::vector<std::string> SystemLog() {
    std::vector<std::string> lines;
    for (auto& m : fSystemLog->Log().Messages())
      if (m->GetMessageType() == "LOGGER_SYSTEMLOG") lines.push_back(m->GetData(1).AsString());
    return lines;
  }
  // The system log's lines holding iText.
  int SystemLogCount(const std::string& iText) {
    int n = 0;
    for (auto& line : SystemLog())
      if (line.find(iText) != std::string::npos) ++n;
    return n;
  }
  bool WaitForSystemLog(const std::string& iText, int iCount = 1) {
    return WaitUntil([&] { return SystemLogCount(iText) >= iCount; });
  }
  // Lets the delivery threads settle, moves the program's clock on (to the
  // next try of a target that is down) and lets them settle again.
  void Later(uint64_t iMilliseconds) {
    fClock->WaitIdle();
    fClock->Advance(iMilliseconds);
    fClock->WaitIdle();
  }
  // Waits until the interface's delivery has nothing left.
  bool WaitDelivered(TBaseLogInterface& iInterface) {
    return WaitUntil([&] { return iInterface.GetPendingCount() == 0; });
  }

  TTestClock fClock;
  TInstanceFixture fFixture;
  TRef<TTessaronInstance> fInstance;
  std::unique_ptr<TCollector> fSystemLog;
  std::vector<TRef<IInterface>> fKeep;
};

}  // namespace tessaron::test
