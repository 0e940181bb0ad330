// GUI tests: one QApplication for the test program (offscreen platform,
// DejaVu Sans for stable text metrics, the Qt event loop as GUI executor),
// an instance with a configuration store on a temporary folder and a
// factory, and helpers that pump the event loop and keep images.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <string>

#include "app/IniFileConfiguration.h"
#include "model/Factory.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::test {

class TGUITestInstance : public TTestInstance {
 public:
  TGUITestInstance() : fConfig(new TIniFileConfiguration(fFolder.Path().string())), fFactory(new TFactory(this)) {}
  ~TGUITestInstance() override { fFactory = nullptr; }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IFactory> GetFactory() override { return fFactory; }
  TGlobalOptions GetOptions() override { return fOptions; }
  const std::filesystem::path& Folder() const { return fFolder.Path(); }

  TGlobalOptions fOptions = DefaultGlobalOptions;

 private:
  TTempDir fFolder;
  TRef<IConfiguration> fConfig;
  TRef<IFactory> fFactory;
};

inline TRef<TGUITestInstance> NewGUITestInstance() { return TRef<TGUITestInstance>(new TGUITestInstance()); }

// Runs the Qt event loop until iDone answers true (real time, generously).
bool ProcessEventsUntil(const std::function<bool()>& iDone, int iTimeoutMs = 20000);
// Runs what is queued in the Qt event loop now.
void ProcessEvents();
// Writes iImage as <name>.png into the test output folder (for a reviewer).
void KeepReferenceImage(const QImage& iImage, const std::string& iName);

}  // namespace tessaron::test
