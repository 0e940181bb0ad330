// A mixer device for tests whose mixer the test pulls itself, so that every
// frame a source gives can be checked.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "audio/BassSource.h"
#include "devices/BassMixPlaybackDevice.h"
#include "model/FilePlaylistItem.h"

namespace tessaron::test {

// A mixer device whose decoding mixer (44.1 kHz stereo, never ending) the
// test pulls with ChannelGetData.
class TPulledDevice : public TBaseBassMixPlaybackDevice {
 public:
  TPulledDevice(const TRef<IInstanceData>& iInstance, std::string iID)
      : TBaseBassMixPlaybackDevice(iInstance), fID(std::move(iID)) {
    fChannel = alib::MixerStreamCreate(44100, 2, alib::SAMPLE_FLOAT | alib::STREAM_DECODE | alib::MIXER_NONSTOP);
    fMixer = TRef<IBassMixer>(CreateObject<TBaseBassMixer>(iInstance, fChannel).get());
  }
  ~TPulledDevice() override { alib::StreamFree(fChannel); }
  std::string GetID() override { return fID; }
  std::string GetDisplayName() override { return fID; }
  // iSeconds of stereo frames.
  std::vector<float> Pull(double iSeconds) {
    std::vector<float> data(size_t(std::llround(iSeconds * 44100)) * 2);
    const uint32_t got = alib::ChannelGetData(fChannel, data.data(), uint32_t(data.size() * 4));
    data.resize(got == alib::NO_DATA ? 0 : got / 4);
    return data;
  }

 protected:
  TRef<IBassMixer> DoGetMixer() override { return fMixer; }

 private:
  std::string fID;
  alib::Handle fChannel = 0;
  TRef<IBassMixer> fMixer;
};

// A file item over the audio file iPath (a "ram:" item, so no file manager
// is needed), with its title and its duration set.
inline TRef<IPlaylistItem> FileItem(const TRef<IInstanceData>& iInstance, const std::string& iPath,
                                    const std::string& iTitle, double iSeconds) {
  TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(iInstance);
  item->SetFilename("ram:" + iTitle);
  item->SetRAMFileData(TRef<IFileData>(new TStreamFileData(std::make_unique<TFileStream>(iPath, fomOpenRead))));
  item->SetTitle(iTitle);
  item->SetDuration(iSeconds);
  return TRef<IPlaylistItem>(item.get());
}

}  // namespace tessaron::test
