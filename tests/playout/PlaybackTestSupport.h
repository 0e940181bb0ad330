// The playback control tests' world: a playback control of the program's
// own instance on the virtual clock and the no-audio device, items whose
// audio is a constant level (so the mix tells when each one begins), and a
// listener on the device's mixer that notes the frame at which the level
// rises.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/SilenceAudioSource.h"
#include "audiolib/AudioLib.h"
#include "devices/AutoCue.h"
#include "framework/UpdateScope.h"
#include "model/Factory.h"
#include "model/RecycleBinPlaylist.h"
#include "playout/PlaybackControl.h"
#include "playout/PlayoutTestSupport.h"

namespace tessaron::test {

// Notes the mixer frame at which the mix level rises (an item began) and
// by how much, on the pull thread.
class TOnsetListener {
 public:
  struct TOnset {
    uint64_t Frame;
    float Rise;
  };
  explicit TOnsetListener(uint32_t iMixer) : fMixer(iMixer) {
    fDSP = alib::ChannelSetDSP(iMixer, &TOnsetListener::Proc, this, 1000);
  }
  ~TOnsetListener() {
    if (fDSP) alib::ChannelRemoveDSP(fMixer, fDSP);
  }
  std::vector<TOnset> Onsets() {
    std::lock_guard g(fLock);
    return fOnsets;
  }
  uint64_t Frames() const { return fFrames.load(); }

 private:
  static void Proc(alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TOnsetListener*>(iUser);
    const float* samples = static_cast<const float*>(iBuffer);
    const uint32_t frames = iLength / (2 * sizeof(float));
    uint64_t frame = self->fFrames.load();
    for (uint32_t i = 0; i < frames; ++i, ++frame) {
      const float level = samples[2 * i];
      if (level - self->fLast > 0.02f) {
        std::lock_guard g(self->fLock);
        self->fOnsets.push_back({frame, level - self->fLast});
      }
      self->fLast = level;
    }
    self->fFrames.store(frame);
  }

  uint32_t fMixer;
  alib::Handle fDSP = 0;
  std::mutex fLock;
  std::vector<TOnset> fOnsets;
  std::atomic<uint64_t> fFrames{0};
  float fLast = 0;
};

// Cue In, Fade Out and Cue Out of a file as auto cue finds them with its
// default thresholds (new items get them so); all 0 when the file does not
// open.
inline TAutoCueResult AutoCuePositions(const std::string& iPath) {
  TAutoCueSearch search;
  search.WantCueIn = search.WantFadeOut = search.WantCueOut = true;
  const alib::Handle channel =
      alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  if (!channel) return {};
  const TAutoCueResult result = SearchAutoCue(channel, search);
  alib::StreamFree(channel);
  return result;
}

// Sets the positions auto cue found on an item.
inline void SetAutoCuePositions(IPlaylistItem& ioItem, const TAutoCueResult& iCues) {
  ioItem.SetCuePosition(ptCueIn, iCues.CueIn);
  ioItem.SetCuePosition(ptFadeOut, iCues.FadeOut);
  ioItem.SetCuePosition(ptCueOut, iCues.CueOut);
}

class PlaybackFixture : public PlayoutFixture {
 protected:
  explicit PlaybackFixture(bool iRealTime = false) : PlayoutFixture(iRealTime) {}
  void TearDown() override {
    if (fControl) Timed([&] { fControl = nullptr; });
    PlayoutFixture::TearDown();
  }
  // Both decks of playlist 0 report their end warning a second early; the
  // playlist's own settings follow.
  std::string ConfigText() override {
    return "[Player0_0]\nEOFWarning=1\n" + DeckConfig() + "[Player0_1]\nEOFWarning=1\n" + DeckConfig() +
           "[Playlist0]\n" + PlaylistConfig();
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override { AddRecycleBinServiceCreator(ioCreators); }
  // For AddCreators of fixtures whose stream items play for a set time
  // through the slave source class.
  static void UseSlaveSourceFactory(TInstanceServiceCreators& ioCreators) {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterSlaveAudioSourceClass(factory);
      return factory;
    };
  }
  virtual std::string PlaylistConfig() { return "MaxHistoryCount=100\n"; }
  // More keys of both decks.  Automation starts from empty decks: decks
  // that load by themselves in assist mode would still be loading on the
  // control's own thread when a test switches automation on.
  virtual std::string DeckConfig() { return "AutoLoad=off\n"; }

  TPlaybackControl& Control() {
    if (!fControl) Timed([&] { fControl = CreateObject<TPlaybackControl>(Inst(), 0); });
    return *fControl;
  }

  // A file item whose audio is the constant level iLevel for iSeconds.
  TRef<IPlaylistItem> LevelItem(const std::string& iTitle, double iSeconds, float iLevel,
                                std::initializer_list<std::pair<TCuePositionType, double>> iCues = {}) {
    const std::string path = (fDir.Path() / (iTitle + ".wav")).string();
    WriteFloatWav(path, 44100, 2, uint64_t(iSeconds * 44100), [iLevel](uint64_t, uint32_t) { return iLevel; });
    TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
    item->SetFilename(path);
    item->SetTitle(iTitle);
    item->SetDuration(iSeconds);
    for (const auto& [type, position] : iCues) item->SetCuePosition(type, position);
    return TRef<IPlaylistItem>(item.get());
  }

  void Add(const TRef<IPlaylistItem>& iItem) {
    Timed([&] { Control().Add(TRef<IInterface>(iItem.get())); });
  }
  // Waits in real time, the program's clock standing still, until the
  // prebuffer thread has built entry iIndex's source.  A stream fills its
  // buffer from the network in real time: were the clock moved meanwhile
  // (the steps of Timed), an item that starts with it would start as much
  // later on the clock, and what follows it too.  False after 60 s.
  bool WaitPrebuffered(int32_t iIndex) {
    for (int i = 0; i < 60000; ++i) {
      {
        TReadScope read(Control());
        const auto metadata = Supports<IActivePlaylistItemMetadata>(Control().GetMetadata(iIndex));
        if (metadata && metadata->GetSourceControl()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Runs iCall inside one update of the control (the pass follows it), on
  // a thread of its own while time moves on.
  template <class F>
  void InUpdate(F&& iCall) {
    Timed([&] {
      TUpdateScope update(Control());
      iCall();
    });
  }
  // Automation plays from the top, iItem set to start hard iSeconds of wall
  // time from now; the time it is due.
  TDateTime PlayToAHardFixedTime(IPlaylistItem& iItem, double iSeconds) {
    const TDateTime due = fInstance->FakeNow() + iSeconds / 86400.0;
    InUpdate([&] {
      iItem.SetTiming(timHard);
      iItem.SetFixTime(due - std::floor(due));
      Control().SetAutomation(true);
      Control().AutomationPlay();
    });
    return due;
  }
  // Virtual time in steps of iStep ms.
  void Run(uint64_t iMilliseconds, uint64_t iStep = 10) {
    for (uint64_t t = 0; t < iMilliseconds; t += iStep) Advance(iStep);
  }

  std::vector<TPlaylistItemState> States() {
    std::vector<TPlaylistItemState> result;
    TReadScope read(Control());
    for (int32_t i = 0; i < Control().GetCount(); ++i) result.push_back(Control().GetMetadata(i)->GetState());
    return result;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> result;
    TReadScope read(Control());
    for (int32_t i = 0; i < Control().GetCount(); ++i) result.push_back(Control().GetItem(i)->GetTitle());
    return result;
  }

  uint32_t Mixer() { return fDevice->Mixer()->GetChannel(); }

  TRef<TPlaybackControl> fControl;
};

}  // namespace tessaron::test
