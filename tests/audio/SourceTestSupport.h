// What the tests of sources and devices share: an instance with a client
// list (the audio module's manager in it) and a logger that records, an
// observer that records a source's messages with the virtual time and the
// mixer's frame at which each arrived, and WAV files the tests write.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/DatabaseList.h"
#include "audio/BassInterfaces.h"
#include "audiolib/AudioLib.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/UpdateObject.h"
#include "framework/VirtualClock.h"
#include "interfaces/Logger.h"
#include "model/SilencePlaylistItem.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// A virtual clock installed for one test; its end puts the real clock back
// (safe while threads of objects that outlive the test still wait on it).
// With iVirtual false the program keeps its real clock (benchmarks on a
// sound card): there is then no virtual clock to drive.
class TTestClock {
 public:
  explicit TTestClock(bool iVirtual = true) {
    if (iVirtual) fScope.emplace();
  }
  bool Virtual() const { return fScope.has_value(); }
  TVirtualClock* operator->() { return &**fScope; }
  TVirtualClock& operator*() { return **fScope; }

 private:
  std::optional<TVirtualClockScope> fScope;
};

// Records what a source tells the logger.
class TRecordingLogger : public TUpdateObject, public virtual ILogger {
 public:
  using TUpdateObject::TUpdateObject;
  struct TEntry {
    std::string Kind;  // "start", "stop", "log"
    std::string ID;
    std::string Text;
    double Duration = 0;
  };
  TRef<ILogInterfaceList> GetLogInterfaces() override { return {}; }
  TRef<ILogEntryList> GetEntries() override { return {}; }
  void LoadConfig() override {}
  void StartLog(const TRef<IPlaylistItem>&, uint8_t, const std::string& iUniqueID) override {
    Add({"start", iUniqueID, {}, 0});
  }
  void StopLog(const TRef<IPlaylistItem>&, uint8_t, double iDuration, const std::string& iUniqueID) override {
    Add({"stop", iUniqueID, {}, iDuration});
  }
  void SystemLog(TLogCategory, const std::string& iMessage) override { Add({"log", {}, iMessage, 0}); }
  std::vector<TEntry> Entries() {
    std::lock_guard g(fEntriesLock);
    return fEntries;
  }
  size_t Count(const std::string& iKind) {
    std::lock_guard g(fEntriesLock);
    return CountLocked(iKind);
  }
  // The count once it reached iCount (a real-time wait, bounded).
  size_t WaitCount(const std::string& iKind, size_t iCount, int iSeconds = 20) {
    std::unique_lock g(fEntriesLock);
    fAdded.wait_for(g, std::chrono::seconds(iSeconds), [&] { return CountLocked(iKind) >= iCount; });
    return CountLocked(iKind);
  }

 private:
  size_t CountLocked(const std::string& iKind) {
    size_t n = 0;
    for (auto& e : fEntries) n += e.Kind == iKind;
    return n;
  }
  void Add(TEntry iEntry) {
    std::lock_guard g(fEntriesLock);
    fEntries.push_back(std::move(iEntry));
    fAdded.notify_all();
  }
  std::condition_variable fAdded;
  std::mutex fEntriesLock;
  std::vector<TEntry> fEntries;
};

class TTestBassManager : public TInterfacedObject, public virtual IBassManager {
 public:
  TBassOptions GetOptions() override { return fOptions; }
  void AcquireRecordDevice(int32_t) override {}
  void ReleaseRecordDevice(int32_t) override {}
  TRef<IBassMixPlaybackDevice> GetNoPlaybackDevice() override { return {}; }
  TBassOptions fOptions;
};

// An instance with the audio module's manager and a recording logger.
class TAudioTestInstance : public TTestInstance {
 public:
  void EndOfTest() override {
    fLogger = nullptr;
    TTestInstance::EndOfTest();
  }
  TAudioTestInstance() {
    fClients = TRef<TClientList>(new TClientList());
    fClients->AddStrong(TRef<IInterface>(fManager.get()));
  }
  void Init() { fLogger = CreateObject<TRecordingLogger>(TRef<IInstanceData>(this)); }
  void Done() { fLogger = nullptr; }
  TRef<IClientList> GetClients() override { return TRef<IClientList>(fClients.get()); }
  TRef<ILogger> GetLogger() override { return TRef<ILogger>(fLogger.get()); }

  TRef<TTestBassManager> fManager{new TTestBassManager()};
  TRef<TClientList> fClients;
  TRef<TRecordingLogger> fLogger;
};

// Observes a source: every message with the virtual tick and a frame count
// read when it arrived (handled directly on the posting thread).
class TSourceWatcher {
 public:
  struct TEvent {
    std::string Type;
    uint64_t Tick = 0;
    uint64_t Frame = 0;
    int64_t Data = -1;
  };
  TSourceWatcher(const TRef<IInstanceData>& iInstance, std::function<uint64_t()> iFrame = {})
      : fFrame(std::move(iFrame)), fQueue(std::make_unique<TDefaultMessageQueue>(iInstance, "TSourceWatcher")) {
    fQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) {
      TEvent e;
      e.Type = m->GetMessageType();
      // The tick at which the message was made, not the one at which it
      // arrived: on a loaded machine the delivery may come after the test's
      // clock has moved on.
      e.Tick = GetTickCount64() - uint64_t(std::max<int64_t>(0, std::llround((Now() - m->GetCreated()) * MSecsPerDay)));
      e.Frame = fFrame ? fFrame() : 0;
      if (m->GetDataCount() > 0) e.Data = m->GetData(0).AsInteger();
      std::lock_guard g(fLock);
      fEvents.push_back(e);
      fChanged.notify_all();
    });
  }
  // The messages of a type once there are at least iCount of them (a
  // real-time wait, bounded: the dispatch thread may be slow to run on a
  // loaded machine even though the clock has moved on).
  std::vector<TEvent> WaitFor(const std::string& iType, size_t iCount, int iSeconds = 20) {
    std::unique_lock g(fLock);
    auto count = [&] {
      size_t n = 0;
      for (auto& e : fEvents) n += e.Type == iType;
      return n;
    };
    fChanged.wait_for(g, std::chrono::seconds(iSeconds), [&] { return count() >= iCount; });
    g.unlock();
    return Events(iType);
  }
  void Watch(const TRef<IObservable>& iObject) { fQueue->BeginObserve(iObject); }
  void Unwatch(const TRef<IObservable>& iObject) { fQueue->EndObserve(iObject); }
  std::vector<TEvent> Events(const std::string& iType = {}) {
    std::lock_guard g(fLock);
    std::vector<TEvent> result;
    for (auto& e : fEvents)
      if (iType.empty() || e.Type == iType) result.push_back(e);
    return result;
  }

 private:
  std::function<uint64_t()> fFrame;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TEvent> fEvents;
  std::unique_ptr<TDefaultMessageQueue> fQueue;
};

// A 32-bit float WAV file of iFrames frames; iGenerator(frame, channel).
inline std::string WriteFloatWav(const std::string& iPath, uint32_t iRate, uint32_t iChans, uint64_t iFrames,
                                 const std::function<float(uint64_t, uint32_t)>& iGenerator) {
  const std::string& path = iPath;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const uint32_t dataBytes = uint32_t(iFrames * iChans * 4);
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(3);
  u16(uint16_t(iChans));
  u32(iRate);
  u32(iRate * iChans * 4);
  u16(uint16_t(iChans * 4));
  u16(32);
  std::fwrite("data", 1, 4, f);
  u32(dataBytes);
  std::vector<float> frame(iChans);
  for (uint64_t i = 0; i < iFrames; ++i) {
    for (uint32_t c = 0; c < iChans; ++c) frame[c] = iGenerator(i, c);
    std::fwrite(frame.data(), 4, iChans, f);
  }
  std::fclose(f);
  return path;
}

inline float Sine(uint64_t iFrame, double iHz, double iAmplitude, uint32_t iRate = 44100) {
  return float(iAmplitude * std::sin(2 * M_PI * iHz * double(iFrame) / iRate));
}

// A cueable item of a given length (a silence item: the tests give its file).
inline TRef<IPlaylistItem> NewCueableItem(const TRef<IInstanceData>& iInstance, TTimeValue iDuration) {
  TRef<TSilencePlaylistItem> item = CreateObject<TSilencePlaylistItem>(iInstance);
  item->SetDuration(iDuration);
  return TRef<IPlaylistItem>(item.get());
}

}  // namespace tessaron::test
