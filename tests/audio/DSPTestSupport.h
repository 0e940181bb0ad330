// What the tests of effects and effect chains share: an instance with a
// factory that offers the built-in effects and the plug-in hosts, the
// library's no-sound device, a dummy stream that runs its effects over the
// data handed to it, and small sample helpers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/DSPPluginClasses.h"
#include "audio/SourceTestSupport.h"
#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "model/Factory.h"

namespace tessaron::test {

// The audio test instance with a factory of its own.
class TDSPTestInstance : public TAudioTestInstance {
 public:
  // After construction: registering calls the instance back.
  void InitFactory() {
    fFactory = MakeRef<TFactory>(this);
    RegisterBuiltInDSPPlugins(TRef<IFactory>(fFactory.get()));
  }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fFactory.get()); }
  TRef<TFactory> fFactory;
};

// The library's no-sound device for one test.
class TDSPLibraryScope {
 public:
  TDSPLibraryScope() { alib::Init(0, 44100, 0); }
  ~TDSPLibraryScope() { alib::Free(); }
};

// The log texts of the instance's logger that contain iPart.
inline std::vector<std::string> LogTexts(TAudioTestInstance& iInstance, const std::string& iPart) {
  std::vector<std::string> result;
  for (const auto& e : iInstance.fLogger->Entries())
    if (e.Kind == "log" && e.Text.find(iPart) != std::string::npos) result.push_back(e.Text);
  return result;
}

class DSPFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance->Init();
    fInstance->InitFactory();
    fStream = alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcDummy(), nullptr);
    ASSERT_NE(fStream, 0u);
  }
  void TearDown() override {
    if (fStream) alib::StreamFree(fStream);
    fInstance->Done();
    fInstance->fFactory = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  // iData (interleaved, iChans channels) through the dummy stream's chain.
  static std::vector<float> Through(alib::Handle iStream, std::vector<float> iData) {
    EXPECT_EQ(alib::ChannelGetData(iStream, iData.data(), uint32_t(iData.size() * 4)), uint32_t(iData.size() * 4));
    return iData;
  }
  std::vector<float> Through(std::vector<float> iData) { return Through(fStream, std::move(iData)); }

  // iFrames stereo frames: a 1 kHz sine at 0.25 left, a 300 Hz sine at 0.1 right.
  static std::vector<float> Stereo(int iFrames) {
    std::vector<float> s(size_t(iFrames) * 2);
    for (int f = 0; f < iFrames; ++f) {
      s[size_t(f) * 2] = 0.25f * float(std::sin(2 * M_PI * 1000.0 * f / 44100.0));
      s[size_t(f) * 2 + 1] = 0.1f * float(std::sin(2 * M_PI * 300.0 * f / 44100.0));
    }
    return s;
  }

  TDSPLibraryScope fLibrary;
  TTempDir fDir;
  TRef<TDSPTestInstance> fInstance{new TDSPTestInstance()};
  alib::Handle fStream = 0;
};

}  // namespace tessaron::test
