// The playout tests' world: the program's own instance on a temporary root
// folder (configuration, logger, remote controller, device assignment) on
// the virtual clock, with the no-audio device as its only playback device,
// file items of sine WAV files, and an owner that answers a deck's commands
// the plain way.  The benchmarks on a sound card run the same world on the
// real clock with devices of their own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/InstanceFixture.h"
#include "app/RemoteController.h"
#include "audio/SourceTestSupport.h"
#include "devices/DeviceTestSupport.h"
#include "devices/NoAudioDevice.h"
#include "framework/Enum.h"
#include "interfaces/ConfigObjects.h"
#include "model/FilePlaylistItem.h"
#include "playout/OrdinaryPlayerControl.h"

namespace tessaron::test {

class PlayoutFixture : public ::testing::Test {
 protected:
  // iRealTime: the program's real clock (time passes by itself; Advance
  // sleeps), for benchmarks that play through a sound card.
  explicit PlayoutFixture(bool iRealTime = false) : fClock(!iRealTime) {}

  void SetUp() override {
    fixture.WriteConfig("Tessaron", ConfigText());
    if (const std::string bass = BassConfigText(); !bass.empty()) fixture.WriteConfig("bass", bass);
    TInstanceServiceCreators creators;
    creators.RemoteController = [](const TRef<IInstanceData>& i) {
      return TRef<IRemoteController>(CreateObject<TRemoteController>(i));
    };
    creators.ClientList = [](const TRef<IInstanceData>&) { return TRef<IClientList>(new TClientList()); };
    AddCreators(creators);
    fInstance = fixture.New(std::move(creators));
    fInstance->GetClients()->AddStrong(TRef<IInterface>(fManager.get()));
    AddDevices();
    fInstance->GetDeviceConfig()->UpdateDevices();
    WaitIdle();
  }
  void TearDown() override {
    Timed([&] { fDecks.clear(); });
    WaitIdle();
    ReleaseDevices();
    fixture.Release();
    fInstance = nullptr;
  }
  // The main category's ini text written before the instance is made.
  virtual std::string ConfigText() { return "[Player0_0]\nEOFWarning=1\n"; }
  // The audio category's ini text (the no-audio device's pull, ...).
  virtual std::string BassConfigText() { return {}; }
  virtual bool WithDevice() { return true; }
  // The instance's playback devices (the first real one is every node's
  // default), and what holds them let go before the instance goes.
  virtual void AddDevices() {
    if (!WithDevice()) return;
    fDevice = CreateObject<TBassNoPlaybackDevice>(Inst());
    // Its mixer runs from the start, as the tests' timings count on.
    fDevice->Mixer();
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fDevice.get())));
  }
  virtual void ReleaseDevices() { fDevice = nullptr; }
  // Further services of the instance (a factory, ...).
  virtual void AddCreators(TInstanceServiceCreators& ioCreators) {}

  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  // A file item of a stereo sine of iSeconds; cue positions as given.
  TRef<IPlaylistItem> Item(const std::string& iTitle, double iSeconds,
                           std::initializer_list<std::pair<TCuePositionType, double>> iCues = {}) {
    const std::string path = (fDir.Path() / (iTitle + ".wav")).string();
    WriteFloatWav(path, 44100, 2, uint64_t(iSeconds * 44100),
                  [](uint64_t f, uint32_t) { return Sine(f, 440, 0.3); });
    TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
    item->SetFilename(path);
    item->SetTitle(iTitle);
    item->SetDuration(iSeconds);
    for (const auto& [type, position] : iCues) item->SetCuePosition(type, position);
    return TRef<IPlaylistItem>(item.get());
  }

  // A deck of playlist 0 whose owner answers every command with the plain
  // operation.
  TOrdinaryPlayerControl& Deck(int32_t iIndex = 0) {
    fDecks.push_back(CreateOwnedObject<TOrdinaryPlayerControl>(Inst(), 0, iIndex, TRef<IMutex>()));
    TOrdinaryPlayerControl* deck = fDecks.back().get();
    deck->SetOnPlayerCommand([deck, this](IPlayerControl*, TPlayerCommand iCommand) {
      fCommands.push_back(iCommand);
      switch (iCommand) {
        case pcStart: deck->DoStart(); break;
        case pcPause: deck->DoPause(); break;
        case pcStop: deck->DoStop(); break;
        case pcFadeOut: deck->DoFadeOut(); break;
        case pcReset: deck->DoReset(); break;
        case pcClose: deck->DoClose(); break;
        case pcPFLOn: deck->DoSetPFL(true); break;
        case pcPFLOff: deck->DoSetPFL(false); break;
        default: break;
      }
    });
    return *deck;
  }

  // Runs iCall, which may wait on the program's clock (a seek waits for the
  // file reader), on a thread of its own while time moves on in 10 ms steps
  // whenever it has not returned within a few real milliseconds.
  template <class F>
  void Timed(F&& iCall) {
    if (!fClock.Virtual()) {
      iCall();
      return;
    }
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        iCall();
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    // The dispatch thread may be held by a lock the call keeps while it
    // waits: time moves on without waiting long for it to settle.
    fClock->SetSettleTimeout(20);
    for (int i = 0; !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!done && i % 20 == 19) fClock->Advance(10);
    }
    fClock->SetSettleTimeout(10000);
    worker.join();
    if (error) std::rethrow_exception(error);
  }

  // Virtual milliseconds, then the dispatch thread has handled what they caused.
  // On the real clock: sleeps that long.
  void Advance(uint64_t iMilliseconds) {
    if (fClock.Virtual())
      fClock->Advance(iMilliseconds);
    else
      ClockSleep(uint32_t(iMilliseconds));
    Settle();
  }
  // Waits until every message posted so far has been handled: a marker sent
  // through the dispatch thread comes back after them.
  void Settle() {
    for (int round = 0; round < 3; ++round) {
      TMessageLog log;
      TDefaultMessageQueue queue(Inst(), "Settle");
      queue.SetOnMessage([&](const TRef<IBaseMessage>& m) { log.Add(m); });
      Inst()->GetMessageDispatcher()->PostMessage(queue.GetHandle(),
                                                  TRef<IBaseMessage>(new TBaseMessage(0, "SETTLE")));
      log.WaitFor(1);
      WaitIdle();
    }
  }
  void WaitIdle() {
    if (fClock.Virtual()) fClock->WaitIdle();
  }

  TTestClock fClock;
  TAudioLibInit fLibrary;
  TTempDir fDir;
  TInstanceFixture fixture;
  TRef<TTessaronInstance> fInstance;
  TRef<TTestBassManager> fManager{new TTestBassManager()};
  TRef<TBassNoPlaybackDevice> fDevice;
  std::vector<TPlayerCommand> fCommands;
  std::vector<TOwned<TOrdinaryPlayerControl>> fDecks;
};

// A point where a build thread waits until the test lets it go.
class TBuildGate {
 public:
  // On the build thread: says it has come, then waits (bounded) for Go.
  void Pass() {
    std::unique_lock lock(fLock);
    fEntered = true;
    fChanged.notify_all();
    fChanged.wait_for(lock, std::chrono::seconds(20), [&] { return fGo; });
  }
  void WaitEntered() {
    std::unique_lock lock(fLock);
    fChanged.wait_for(lock, std::chrono::seconds(20), [&] { return fEntered; });
  }
  void Go() {
    std::lock_guard g(fLock);
    fGo = true;
    fChanged.notify_all();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fEntered = false;
  bool fGo = false;
};

// An item whose source takes until the test lets it go: the build thread
// waits inside BuildSource.
class TSlowItem : public TFilePlaylistItem {
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override {
    fGate.Pass();
    TRef<IAudioSource> source = TFilePlaylistItem::BuildSource(iDevice, iRegionDevices);
    std::lock_guard g(fLock);
    fBuilt = TWeakRef<IAudioSource>(source);
    return source;
  }
  void WaitEntered() { fGate.WaitEntered(); }
  void Go() { fGate.Go(); }
  bool SourceAlive() {
    std::lock_guard g(fLock);
    return !fBuilt.Expired();
  }

 private:
  TBuildGate fGate;
  std::mutex fLock;
  TWeakRef<IAudioSource> fBuilt;
};

// The deck messages of a collector as "TYPE" or "STATECHANGE old>new".
inline std::vector<std::string> DeckEvents(TCollector& iCollector) {
  std::vector<std::string> result;
  for (auto& m : iCollector.Log().Messages()) {
    const std::string& type = m->GetMessageType();
    if (type == "PLAYERCONTROL_STATECHANGE") {
      result.push_back("STATECHANGE " +
                       EnumValueToKey(TypeInfoOf<TPlayerState>(), m->GetData(3).AsInteger()) + ">" +
                       EnumValueToKey(TypeInfoOf<TPlayerState>(), m->GetData(4).AsInteger()));
    } else if (type.rfind("PLAYERCONTROL_", 0) == 0 && type != "PLAYERCONTROL_CHANGE") {
      result.push_back(type.substr(14));
    }
  }
  return result;
}

// The system log lines a collector on the logger received.
inline std::vector<std::string> LogLines(TCollector& iCollector) {
  std::vector<std::string> result;
  for (auto& m : iCollector.Log().Messages())
    if (m->GetMessageType() == "LOGGER_SYSTEMLOG") result.push_back(m->GetData(1).AsString());
  return result;
}

// Threads of this process now.
inline size_t ThreadCount() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator()));
}

}  // namespace tessaron::test
