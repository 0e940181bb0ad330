// A fixture with the no-audio playback device on the virtual clock, and
// small files and items of its tests.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "audio/CueMarkers.h"
#include "audio/SourceTestSupport.h"
#include "devices/NoAudioDevice.h"

namespace tessaron::test {

// Initialises the library's no-sound device for one test.
class TAudioLibInit {
 public:
  TAudioLibInit() { alib::Init(0, 44100, 0); }
  // The no-sound device, also where a test's card became the thread's
  // device meanwhile (the card is its owner's to free).
  ~TAudioLibInit() {
    if (alib::SetDevice(0)) alib::Free();
  }
};

class NoAudioFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance->Init();
    fDevice = CreateObject<TBassNoPlaybackDevice>(Inst());
    // Its mixer runs from the start, as the tests' timings count on.
    fDevice->Mixer();
    fClock->WaitIdle();
  }
  void TearDown() override {
    fDevice = nullptr;
    fClock->WaitIdle();
    fInstance->Done();
  }

  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  uint64_t Frames() { return fDevice->Mixer()->PulledFrames(); }
  std::function<uint64_t()> FrameReader() {
    return [this] { return Frames(); };
  }

  // A stereo sine file of iSeconds at 44.1 kHz.
  std::string SineFile(const std::string& iName, double iSeconds, double iAmplitude = 0.3, double iHz = 440) {
    return WriteFloatWav(fDir / iName, 44100, 2, uint64_t(iSeconds * 44100),
                         [&](uint64_t f, uint32_t) { return Sine(f, iHz, iAmplitude); });
  }
  // Markers of the given kinds, as a source control hands them over.
  TRef<ICueData> Markers(std::initializer_list<std::pair<TCuePositionType, double>> iMarkers) {
    TRef<ICueData> cues = CreateObject<TCueData>(Inst());
    for (const auto& [type, position] : iMarkers)
      cues->Add(TRef<IInterface>(
          static_cast<ICueDataItem*>(CreateObject<TMarkerCueDataItem>(Inst(), type, position).get())));
    return cues;
  }
  TRef<IAudioSource> Build(const std::string& iFile, TTimeValue iDuration) {
    return fDevice->BuildFileSource(NewCueableItem(Inst(), iDuration), iFile);
  }
  static TRef<IObservable> Observable(const TRef<IAudioSource>& iSource) {
    return TRef<IObservable>(static_cast<IObservable*>(iSource.get()));
  }

  TTestClock fClock;
  TAudioLibInit fLibrary;
  TTempDir fDir;
  TRef<TAudioTestInstance> fInstance{new TAudioTestInstance()};
  TRef<TBassNoPlaybackDevice> fDevice;
};

// Holds the dispatch thread in a handler (waiting through the clock, so the
// virtual clock counts it as idle) until released: messages posted
// meanwhile wait behind it.
class TDispatchBlocker {
 public:
  explicit TDispatchBlocker(const TRef<IInstanceData>& iInstance)
      : fInstance(iInstance), fQueue(std::make_unique<TDefaultMessageQueue>(iInstance, "TDispatchBlocker")) {
    fQueue->SetOnMessage([this](const TRef<IBaseMessage>&) {
      std::unique_lock lock(fLock);
      fBlocking = true;
      Clock().WaitUntil(lock, fChanged, INFINITE_TICK, [this] { return fReleased; });
    });
  }
  ~TDispatchBlocker() { Release(); }
  void Block() {
    fInstance->GetMessageDispatcher()->PostMessage(fQueue->GetHandle(),
                                                   TRef<IBaseMessage>(new TBaseMessage(0, "BLOCK")));
  }
  void Release() {
    {
      std::lock_guard g(fLock);
      fReleased = true;
    }
    NotifyAllWaiters(fChanged);
  }
  bool Blocking() {
    std::lock_guard g(fLock);
    return fBlocking;
  }

 private:
  TRef<IInstanceData> fInstance;
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fReleased = false;
  bool fBlocking = false;
  std::unique_ptr<TDefaultMessageQueue> fQueue;
};

}  // namespace tessaron::test
