// LV2 plug-ins on channels through lilv, and the Winamp DSP calls that
// answer "not available".  See AudioLibPlugins.h.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audiolib/AudioEffect.h"
#include "audiolib/AudioLibPlugins.h"
#include "audiolib/Channel.h"
#include "audiolib/Library.h"
#include "audiolib/SyncDispatcher.h"

namespace tessaron::alib {

using namespace detail;

namespace {

// Runs LV2 plug-ins as effects on audio channels and lets callers read and change their parameters
// by effect handle. VSTChannelSetDSP looks the plug-in up in one process-wide lilv world, builds
// an effect with its ports wired to buffers, and adds that effect to the channel. The channel's
// audio then passes through ProcessBlock, while the other calls find the effect again through its
// handle. The two sides share parameter values through atomics, so the audio path takes no lock
// for them. An output that fails the level check turns the effect into a pass-through, and the
// host's callback is told through the sync dispatcher.
thread_local std::string tVSTError;

// Fails with a code and the detail text of VSTGetErrorText.
Handle FailVST(int iCode, const std::string& iText) {
  tVSTError = iText;
  return Fail<Handle>(iCode, 0);
}

// ---------------------------------------------------------------------------
// The LV2 world: loaded once, on the API side, and kept for the process
// (plug-in instances refer to its data).  All lilv calls on the world are
// made under its lock.

class TLv2World {
 public:
  static TLv2World& Get() {
    static TLv2World* gWorld = new TLv2World;  // never freed: instances may outlive static destruction
    return *gWorld;
  }
  std::mutex& Lock() { return fLock; }
  LilvWorld* World() { return fWorld; }

  // The plug-in named by a URI or a bundle path; nullptr with the error.
  const LilvPlugin* Find(const std::string& iName, int& oError, std::string& oText) {
    if (iName.empty()) {
      oError = ERROR_FILEOPEN;
      oText = "no LV2 plug-in named";
      return nullptr;
    }
    // Decides between path and URI by prefix alone: "./amp.lv2" and "/opt/amp.lv2" are paths,
    // while a bare "amp.lv2" is looked up as a URI.
    const bool isPath = iName.front() == '/' || iName.rfind("file:", 0) == 0 || iName.rfind("./", 0) == 0;
    if (isPath) return FindBundle(iName, oError, oText);
    // A URI says nothing about where its bundle lies, so all installed bundles must be loaded
    // before the lookup. A path skips this scan.
    LoadAll();
    LilvNode* uri = lilv_new_uri(fWorld, iName.c_str());
    const LilvPlugin* plugin = uri ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(fWorld), uri) : nullptr;
    if (uri) lilv_node_free(uri);
    if (!plugin) {
      oError = ERROR_FILEOPEN;
      oText = "no LV2 plug-in with the URI \"" + iName + "\" is installed";
    }
    return plugin;
  }

  // Nodes used for port classes and properties.
  LilvNode* AudioPort = nullptr;
  LilvNode* ControlPort = nullptr;
  LilvNode* CVPort = nullptr;
  LilvNode* InputPort = nullptr;
  LilvNode* OutputPort = nullptr;
  LilvNode* ConnectionOptional = nullptr;
  LilvNode* Integer = nullptr;
  LilvNode* Toggled = nullptr;
  LilvNode* Logarithmic = nullptr;
  LilvNode* Unit = nullptr;
  LilvNode* UnitSymbol = nullptr;
  LilvNode* InstrumentPlugin = nullptr;
  LilvNode* MinorVersion = nullptr;
  LilvNode* MicroVersion = nullptr;
  LilvNode* SampleRate = nullptr;
  LilvNode* IsSideChain = nullptr;

  // The URID map feature: URIs to numbers, for plug-ins that need it.
  LV2_URID Map(const char* iUri) {
    // Plug-ins may call this from inside lilv_plugin_instantiate, while Create still holds fLock.
    // The map therefore has a mutex of its own; taking fLock here would deadlock.
    std::lock_guard g(fUridLock);
    auto it = fUrids.find(iUri);
    if (it != fUrids.end()) return it->second;
    // Numbers start at 1 because LV2 reserves 0 for "no URID". The first URI gets 1 and sits in
    // fUris[0], which is why Unmap subtracts one. Entries are never removed, so a number keeps its
    // meaning for the whole process.
    const LV2_URID id = LV2_URID(fUris.size() + 1);
    fUris.emplace_back(iUri);
    fUrids.emplace(iUri, id);
    return id;
  }
  const char* Unmap(LV2_URID iId) {
    std::lock_guard g(fUridLock);
    return iId >= 1 && iId <= fUris.size() ? fUris[iId - 1].c_str() : nullptr;
  }
  const LV2_Feature* MapFeature() const { return &fMapFeature; }
  const LV2_Feature* UnmapFeature() const { return &fUnmapFeature; }

 private:
  TLv2World() : fWorld(lilv_world_new()) {
    AudioPort = lilv_new_uri(fWorld, LV2_CORE__AudioPort);
    ControlPort = lilv_new_uri(fWorld, LV2_CORE__ControlPort);
    CVPort = lilv_new_uri(fWorld, LV2_CORE__CVPort);
    InputPort = lilv_new_uri(fWorld, LV2_CORE__InputPort);
    OutputPort = lilv_new_uri(fWorld, LV2_CORE__OutputPort);
    ConnectionOptional = lilv_new_uri(fWorld, LV2_CORE__connectionOptional);
    Integer = lilv_new_uri(fWorld, LV2_CORE__integer);
    Toggled = lilv_new_uri(fWorld, LV2_CORE__toggled);
    Logarithmic = lilv_new_uri(fWorld, "http://lv2plug.in/ns/ext/port-props#logarithmic");
    Unit = lilv_new_uri(fWorld, "http://lv2plug.in/ns/extensions/units#unit");
    UnitSymbol = lilv_new_uri(fWorld, "http://lv2plug.in/ns/extensions/units#symbol");
    InstrumentPlugin = lilv_new_uri(fWorld, LV2_CORE__InstrumentPlugin);
    MinorVersion = lilv_new_uri(fWorld, LV2_CORE__minorVersion);
    MicroVersion = lilv_new_uri(fWorld, LV2_CORE__microVersion);
    SampleRate = lilv_new_uri(fWorld, LV2_CORE__sampleRate);
    IsSideChain = lilv_new_uri(fWorld, LV2_CORE_PREFIX "isSideChain");
    // The feature structs handed to plug-ins point at members of this object, and the handles
    // point at the object itself, so it has to stay at one address. Lambdas without captures
    // convert to the plain C function pointers LV2 expects.
    fMap.handle = this;
    fMap.map = [](LV2_URID_Map_Handle iHandle, const char* iUri) { return static_cast<TLv2World*>(iHandle)->Map(iUri); };
    fUnmap.handle = this;
    fUnmap.unmap = [](LV2_URID_Unmap_Handle iHandle, LV2_URID iId) {
      return static_cast<TLv2World*>(iHandle)->Unmap(iId);
    };
    fMapFeature = {LV2_URID__map, &fMap};
    fUnmapFeature = {LV2_URID__unmap, &fUnmap};
  }
  void LoadAll() {
    // The scan runs once per process. A plug-in installed afterwards is not found by its URI
    // unless its bundle has been loaded by path.
    if (fLoadedAll) return;
    lilv_world_load_all(fWorld);
    fLoadedAll = true;
  }
  const LilvPlugin* FindBundle(const std::string& iPath, int& oError, std::string& oText) {
    std::string path = iPath.rfind("file://", 0) == 0 ? iPath.substr(7) : iPath;
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      oError = ERROR_FILEOPEN;
      oText = "the LV2 bundle \"" + path + "\" does not exist";
      return nullptr;
    }
    // Different spellings of one folder must give the same string, since it is the key in fBundles
    // and the source of the URI compared in inBundle. The closing slash belongs to that: LV2
    // bundle URIs end in one, and the node comparison is exact.
    path = std::filesystem::weakly_canonical(path, ec).string();
    if (path.empty() || path.back() != '/') path += '/';
    LilvNode* bundle = lilv_new_file_uri(fWorld, nullptr, path.c_str());
    if (!bundle) {
      oError = ERROR_FILEOPEN;
      oText = "the LV2 bundle \"" + path + "\" cannot be named";
      return nullptr;
    }
    // Gives the first plug-in lilv lists for this bundle, so a bundle with several plug-ins yields
    // one of them here; the others have to be named by URI.
    auto inBundle = [&]() -> const LilvPlugin* {
      const LilvPlugins* plugins = lilv_world_get_all_plugins(fWorld);
      LILV_FOREACH(plugins, it, plugins) {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, it);
        if (lilv_node_equals(lilv_plugin_get_bundle_uri(plugin), bundle)) return plugin;
      }
      return nullptr;
    };
    // A bundle is loaded once (lilv complains about plug-ins loaded twice),
    // and only when it has the manifest every bundle starts with.
    const LilvPlugin* found = inBundle();
    // The search comes first because the bundle may already be in the world from LoadAll or an
    // earlier call. emplace(...).second is true for a path's first attempt only, so a bundle that
    // turned out to hold no plug-in is not loaded again.
    if (!found && std::filesystem::is_regular_file(path + "manifest.ttl", ec) && fBundles.emplace(path).second) {
      lilv_world_load_bundle(fWorld, bundle);
      found = inBundle();
    }
    lilv_node_free(bundle);
    if (!found) {
      oError = ERROR_FILEFORM;
      oText = "the folder \"" + path + "\" holds no LV2 plug-in";
    }
    return found;
  }

  // Held by Create from the lookup to the end of Build. fUridLock guards just the two URID
  // containers and may be taken while this one is held.
  std::mutex fLock;
  LilvWorld* fWorld;
  bool fLoadedAll = false;
  std::set<std::string> fBundles;
  std::mutex fUridLock;
  std::map<std::string, LV2_URID> fUrids;
  std::vector<std::string> fUris;
  LV2_URID_Map fMap{};
  LV2_URID_Unmap fUnmap{};
  LV2_Feature fMapFeature{};
  LV2_Feature fUnmapFeature{};
};

// The features this host offers a plug-in: the URID map, the options
// (sample rate and block lengths) and the promise that no run is longer
// than the block length.
bool OfferedFeature(const char* iUri) {
  // Keep this list in step with fFeatures in Build: a URI named here but not passed there would
  // let a plug-in through that then misses a feature it requires.
  for (const char* offered : {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength})
    if (std::strcmp(iUri, offered) == 0) return true;
  return false;
}

// Above this (+24 dBFS), or not a number at all, a plug-in's output is a
// fault of the plug-in, never audio to put on the air.
constexpr float kGuardLimit = 15.848932f;

bool OutputIsSane(const float* iSamples, int iCount) noexcept {
  bool sane = true;
  // The comparison is written so that NaN fails it; testing for "greater than the limit" would let
  // NaN pass. Infinity fails as well. An empty block counts as sane.
  for (int i = 0; i < iCount; ++i) sane &= std::fabs(iSamples[i]) <= kGuardLimit;  // false for NaN too
  return sane;
}

// One control input port: a parameter.
struct TParam {
  // The LV2 port index, which is also the index into each instance's control array. It differs
  // from the parameter index used by the API, which counts control inputs alone.
  uint32_t Port = 0;
  std::string Name;
  std::string Symbol;
  std::string Unit;
  float Min = 0, Max = 1, Default = 0;
  bool Integer = false, Toggled = false, Logarithmic = false;

  // Turns the API's 0..1 into the port's own units. A logarithmic port from 20 to 20000 gives 20 *
  // 1000^0.5, about 632, for 0.5; a linear one would give 10010. The logarithmic form needs a
  // positive Min, otherwise the linear one is used. An integer port from 0 to 10 turns 0.26 into
  // 2.6 and then 3.
  float ToValue(float iNormal) const {
    const float v = std::clamp(iNormal, 0.0f, 1.0f);
    if (Toggled) return v >= 0.5f ? Max : Min;
    float value = Logarithmic && Min > 0 && Max > Min ? Min * std::pow(Max / Min, v) : Min + v * (Max - Min);
    if (Integer) value = std::round(value);
    // std::clamp needs its bounds in order, and a port may declare Min above Max, hence the min
    // and max around them.
    return std::clamp(value, std::min(Min, Max), std::max(Min, Max));
  }
  // The inverse of ToValue, except for what rounding and toggling discard: 0.26 on an integer port
  // from 0 to 10 is stored as 3 and comes back as 0.3. Equal bounds return 0, which avoids
  // dividing by zero. Reversed bounds work too: with Min 10 and Max 0, a value of 2.5 gives 0.75.
  float ToNormal(float iValue) const {
    if (Max == Min) return 0;
    if (Logarithmic && Min > 0 && Max > Min && iValue > 0)
      return std::clamp(std::log(iValue / Min) / std::log(Max / Min), 0.0f, 1.0f);
    return std::clamp((iValue - Min) / (Max - Min), 0.0f, 1.0f);
  }
};

// ---------------------------------------------------------------------------
// A plug-in on a channel: one or more lilv instances, their port buffers,
// and the parameter values shared with the processing side.

class TLv2Effect : public IAudioEffect {
 public:
  static constexpr int kBlock = 1024;  // frames per run of the plug-in

  // The instances hold pointers into the port buffers, control arrays and options. This body runs
  // before the members are destroyed, so the instances are gone before the memory they point to.
  ~TLv2Effect() override {
    for (LilvInstance* instance : fInstances) {
      lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
  }

  // Made on the API side; nullptr with the error.
  static std::shared_ptr<TLv2Effect> Create(const std::string& iName, uint32_t iRate, uint32_t iChans, int& oError,
                                            std::string& oText) {
    TLv2World& world = TLv2World::Get();
    // One lock covers lookup, build and instantiation, because the plug-in pointer refers to data
    // in the world. If Build fails, the effect is destroyed before this guard, so instances
    // already made are released while the lock is still held.
    std::lock_guard g(world.Lock());
    const LilvPlugin* plugin = world.Find(iName, oError, oText);
    if (!plugin) return nullptr;
    auto effect = std::shared_ptr<TLv2Effect>(new TLv2Effect);
    if (!effect->Build(world, plugin, iRate, iChans, oError, oText)) return nullptr;
    return effect;
  }

  // ---- processing side
  void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock&) override {
    // A plug-in that once gave no audio stays out of the way: its input
    // passes unchanged.
    if (fBypassed.load(std::memory_order_relaxed)) return;
    // Parameters set since the last block.
    for (size_t p = 0; p < fParams.size(); ++p) {
      // Each value is loaded once and written to every instance, so all channels of a per-channel
      // plug-in run with the same setting. A change that arrives during the block waits for the
      // next one.
      const float value = fValues[p].load(std::memory_order_relaxed);
      for (auto& controls : fControls) controls[fParams[p].Port] = value;
    }
    const int chans = int(fChans);
    for (int done = 0; done < iFrames;) {
      // Port buffers hold kBlock frames and the plug-in was promised no longer run, so a block is
      // cut up: 2500 frames become runs of 1024, 1024 and 452.
      const int n = std::min(kBlock, iFrames - done);
      float* frames = ioSamples + size_t(done) * size_t(chans);
      // Every output is looked at before any reaches the block.
      bool sane = true;
      // A mono plug-in has one instance per channel, each with a single input and output, so the
      // channel number indexes fInstances, fAudioIn and fAudioOut alike. In the other branch one
      // instance sees the whole frame, and the buffer index is the position among its audio ports.
      if (fPerChannel) {
        for (int c = 0; c < chans; ++c) {
          float* in = fAudioIn[size_t(c)].get();
          for (int f = 0; f < n; ++f) in[f] = frames[f * chans + c];
          lilv_instance_run(fInstances[size_t(c)], uint32_t(n));
          sane &= OutputIsSane(fAudioOut[size_t(c)].get(), n);
        }
      } else {
        for (size_t i = 0; i < fAudioIn.size(); ++i) {
          // Inputs beyond the channel's count are filled with silence on each run: a stereo
          // plug-in on a mono channel hears the signal on its first input and zeros on its second.
          float* in = fAudioIn[i].get();
          if (int(i) < chans)
            for (int f = 0; f < n; ++f) in[f] = frames[f * chans + int(i)];
          else
            std::fill(in, in + n, 0.0f);
        }
        lilv_instance_run(fInstances[0], uint32_t(n));
        // Looks at just those outputs that are copied back below. Surplus outputs of the plug-in
        // never reach the channel.
        for (size_t o = 0; o < fAudioOut.size() && int(o) < chans; ++o) sane &= OutputIsSane(fAudioOut[o].get(), n);
      }
      // The input was copied to separate buffers, so this part of the block still holds the dry
      // signal. If the second of three runs fails, the first 1024 frames stay processed and the
      // rest go out unchanged.
      if (!sane) {
        Bypass();
        return;
      }
      if (fPerChannel) {
        for (int c = 0; c < chans; ++c) {
          const float* out = fAudioOut[size_t(c)].get();
          for (int f = 0; f < n; ++f) frames[f * chans + c] = out[f];
        }
      } else {
        // Channels without a matching output keep their input: on a stereo channel, a plug-in with
        // two inputs and one output replaces the first channel alone.
        for (size_t o = 0; o < fAudioOut.size() && int(o) < chans; ++o) {
          const float* out = fAudioOut[o].get();
          for (int f = 0; f < n; ++f) frames[f * chans + int(o)] = out[f];
        }
      }
      done += n;
    }
  }
  // The sync thread, after Bypass: the host hears of it.
  void Notice(uint32_t iAction) override {
    // Callback, user pointer and handle are copied under the lock and used after it is released.
    // The callback can then call functions such as VSTGetInfo or VSTSetCallback, which take the
    // same non-recursive mutex.
    TVSTCallback callback = nullptr;
    void* user = nullptr;
    Handle handle = 0;
    {
      std::lock_guard g(fInfoLock);
      callback = fCallback;
      user = fCallbackUser;
      handle = fInfo.DspHandle;
    }
    if (callback) callback(handle, iAction, 0, 0, user);
  }
  bool Bypassed() const { return fBypassed.load(std::memory_order_relaxed); }
  // Parameters are reached one by one through GetParam and SetParam; the block-wise access of the
  // effect interface is refused.
  bool SetParameters(const void*) override { return false; }
  bool GetParameters(void*) const override { return false; }

  // ---- API side
  int ParamCount() const { return int(fParams.size()); }
  bool GetParam(int iIndex, float& oValue) const {
    if (iIndex < 0 || iIndex >= ParamCount()) return false;
    oValue = fParams[size_t(iIndex)].ToNormal(fValues[size_t(iIndex)].load(std::memory_order_relaxed));
    return true;
  }
  // Converts to port units here, on the API side, so that ProcessBlock merely copies floats.
  // Non-finite numbers are refused because clamping does not remove a NaN. Relaxed order is
  // enough, as each value stands alone and no other data depends on it.
  bool SetParam(int iIndex, float iValue) {
    if (iIndex < 0 || iIndex >= ParamCount() || !std::isfinite(iValue)) return false;
    fValues[size_t(iIndex)].store(fParams[size_t(iIndex)].ToValue(iValue), std::memory_order_relaxed);
    return true;
  }
  bool GetParamInfo(int iIndex, TVSTParamInfo& oInfo) const {
    if (iIndex < 0 || iIndex >= ParamCount()) return false;
    const TParam& p = fParams[size_t(iIndex)];
    oInfo.Name = p.Name;
    oInfo.Symbol = p.Symbol;
    oInfo.Unit = p.Unit;
    // The default is given on the same 0..1 scale as GetParam and SetParam, whereas Min, Max and
    // the display text are in port units.
    oInfo.DefaultValue = p.ToNormal(p.Default);
    oInfo.Min = p.Min;
    oInfo.Max = p.Max;
    oInfo.Integer = p.Integer;
    oInfo.Toggled = p.Toggled;
    oInfo.Logarithmic = p.Logarithmic;
    const float value = fValues[size_t(iIndex)].load(std::memory_order_relaxed);
    char text[64];
    if (p.Toggled)
      std::snprintf(text, sizeof text, "%s", value > p.Min ? "on" : "off");
    else if (p.Integer)
      std::snprintf(text, sizeof text, "%d", int(value));
    else
      std::snprintf(text, sizeof text, "%.2f", double(value));
    oInfo.Display = text;
    if (!p.Unit.empty()) oInfo.Display += " " + p.Unit;
    return true;
  }
  TVSTInfo Info() const {
    std::lock_guard g(fInfoLock);
    return fInfo;
  }
  // Called once the channel has given out the effect's handle. The handles are kept twice: in
  // fInfo for callers that can lock, and in atomics for Bypass, which runs on the processing side
  // and must not wait for fInfoLock.
  void SetHandles(Handle iChannel, Handle iVST) {
    std::lock_guard g(fInfoLock);
    fInfo.ChannelHandle = iChannel;
    fInfo.DspHandle = iVST;
    fChannelHandle.store(iChannel, std::memory_order_release);
    fHandle.store(iVST, std::memory_order_release);
  }
  void SetEditorParent(void* iParent) {
    std::lock_guard g(fInfoLock);
    fEditorParent = iParent;
  }
  void SetCallback(TVSTCallback iProc, void* iUser) {
    std::lock_guard g(fInfoLock);
    fCallback = iProc;
    fCallbackUser = iUser;
  }

 private:
  TLv2Effect() = default;

  // Processing side: from now on the input passes unchanged; the sync
  // thread tells the host (posting neither blocks nor allocates).
  void Bypass() noexcept {
    // The exchange lets the first caller through and turns later ones away, so the host gets one
    // notice per effect. Nothing sets the flag back; recovering means adding the plug-in anew.
    if (fBypassed.exchange(true, std::memory_order_acq_rel)) return;
    TSyncEvent event;
    event.Channel = fChannelHandle.load(std::memory_order_acquire);
    // The event's Sync field carries the effect's handle here.
    event.Sync = fHandle.load(std::memory_order_acquire);
    event.Data = VST_BYPASSED;
    event.Kind = TSyncEvent::kEffectNotice;
    TLibrary::Get().Syncs().Post(event, false);
  }

  // Takes ownership of the node and frees it. Use it just for lilv getters that return a new node,
  // such as the port and plug-in names; the port symbol belongs to the plug-in and is read
  // directly. A null node gives an empty text.
  static std::string NodeText(LilvNode* iNode) {
    std::string text = iNode ? lilv_node_as_string(iNode) : "";
    if (iNode) lilv_node_free(iNode);
    return text;
  }

  bool Build(TLv2World& iWorld, const LilvPlugin* iPlugin, uint32_t iRate, uint32_t iChans, int& oError,
             std::string& oText) {
    const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(iPlugin));
    fChans = iChans;
    // Features the plug-in cannot do without.
    if (LilvNodes* required = lilv_plugin_get_required_features(iPlugin)) {
      // All missing features are gathered before failing, so that the error text names them
      // together.
      std::string missing;
      LILV_FOREACH(nodes, it, required) {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, it));
        if (!OfferedFeature(feature)) missing += std::string(missing.empty() ? "" : ", ") + feature;
      }
      lilv_nodes_free(required);
      if (!missing.empty()) {
        oError = ERROR_CREATE;
        oText = "the LV2 plug-in \"" + uri + "\" needs features this host does not offer: " + missing;
        return false;
      }
    }
    // Ports: audio in and out, parameters, and whatever else.
    struct TPortUse {
      enum { kAudioIn, kSideChainIn, kAudioOut, kControlIn, kControlOut, kCV, kNone } Kind = kNone;
    };
    const uint32_t portCount = lilv_plugin_get_num_ports(iPlugin);
    std::vector<TPortUse> uses(portCount);
    std::vector<float> mins(portCount), maxs(portCount), defs(portCount);
    // lilv writes NaN where a port declares no minimum, maximum or default; the isnan checks below
    // depend on that.
    lilv_plugin_get_port_ranges_float(iPlugin, mins.data(), maxs.data(), defs.data());
    std::vector<uint32_t> audioIns, audioOuts;
    for (uint32_t i = 0; i < portCount; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(iPlugin, i);
      const bool input = lilv_port_is_a(iPlugin, port, iWorld.InputPort);
      // A port of this kind gives its range and default as fractions of
      // the sample rate (a filter's cutoff).
      if (lilv_port_has_property(iPlugin, port, iWorld.SampleRate)) {
        // With a maximum of 0.5 at 48000 Hz the range ends at 24000. This comes before the
        // parameters are read, so they are already in Hz.
        for (float* value : {&mins[i], &maxs[i], &defs[i]})
          if (!std::isnan(*value)) *value *= float(iRate);
      }
      if (lilv_port_is_a(iPlugin, port, iWorld.AudioPort)) {
        if (input && lilv_port_has_property(iPlugin, port, iWorld.IsSideChain)) {
          // A key input (a compressor's side chain): silence, the plug-in
          // then keys on its main input.
          uses[i].Kind = TPortUse::kSideChainIn;
          // Being left out of audioIns, a key input does not count as a channel: a compressor with
          // one main input, one key input and one output still gets an instance per channel.
          continue;
        }
        uses[i].Kind = input ? TPortUse::kAudioIn : TPortUse::kAudioOut;
        (input ? audioIns : audioOuts).push_back(i);
      } else if (lilv_port_is_a(iPlugin, port, iWorld.ControlPort)) {
        uses[i].Kind = input ? TPortUse::kControlIn : TPortUse::kControlOut;
        if (input) {
          TParam p;
          p.Port = i;
          p.Name = NodeText(lilv_port_get_name(iPlugin, port));
          p.Symbol = lilv_node_as_string(lilv_port_get_symbol(iPlugin, port));
          p.Integer = lilv_port_has_property(iPlugin, port, iWorld.Integer);
          p.Toggled = lilv_port_has_property(iPlugin, port, iWorld.Toggled);
          p.Logarithmic = lilv_port_has_property(iPlugin, port, iWorld.Logarithmic);
          p.Min = std::isnan(mins[i]) ? 0.0f : mins[i];
          // Without a declared maximum a toggle gets 1 and any other port Min + 1, so the range is
          // not empty and ToNormal can divide by it.
          p.Max = std::isnan(maxs[i]) ? (p.Toggled ? 1.0f : p.Min + 1.0f) : maxs[i];
          p.Default = std::isnan(defs[i]) ? p.Min : std::clamp(defs[i], std::min(p.Min, p.Max), std::max(p.Min, p.Max));
          // The port refers to a unit node, and the printable symbol is a property of that node,
          // so two lookups are needed. If either finds nothing, Unit stays empty and the display
          // text shows the bare number.
          if (LilvNodes* units = lilv_port_get_value(iPlugin, port, iWorld.Unit)) {
            if (lilv_nodes_size(units) > 0) {
              const LilvNode* unit = lilv_nodes_get_first(units);
              if (LilvNodes* symbols = lilv_world_find_nodes(iWorld.World(), unit, iWorld.UnitSymbol, nullptr)) {
                if (lilv_nodes_size(symbols) > 0) p.Unit = lilv_node_as_string(lilv_nodes_get_first(symbols));
                lilv_nodes_free(symbols);
              }
            }
            lilv_nodes_free(units);
          }
          fParams.push_back(p);
        }
      } else if (lilv_port_is_a(iPlugin, port, iWorld.CVPort)) {
        uses[i].Kind = TPortUse::kCV;
      } else if (!lilv_port_has_property(iPlugin, port, iWorld.ConnectionOptional)) {
        // A port of unknown type is tolerated if the plug-in marks its connection as optional; it
        // then keeps kNone and is connected to null below. Otherwise running the plug-in with it
        // unconnected would be invalid.
        oError = ERROR_FORMAT;
        oText = "the LV2 plug-in \"" + uri + "\" has a port of a kind this host cannot connect (" +
                lilv_node_as_string(lilv_port_get_symbol(iPlugin, port)) + ")";
        return false;
      }
    }
    // A one-in, one-out plug-in on a stereo channel gets two instances, so each side keeps its own
    // filter state. On a mono channel, or with any other port layout, a single instance is used.
    fPerChannel = audioIns.size() == 1 && audioOuts.size() == 1 && iChans > 1;
    const size_t instances = fPerChannel ? iChans : 1;
    // An array and not a vector, because atomics can be neither copied nor moved.
    fValues = std::make_unique<std::atomic<float>[]>(fParams.size());
    for (size_t p = 0; p < fParams.size(); ++p) fValues[p].store(fParams[p].Default);
    auto block = [] { return std::make_unique<float[]>(kBlock); };
    fSideChain = block();
    std::fill(fSideChain.get(), fSideChain.get() + kBlock, 0.0f);
    // The options: the rate and the block lengths the host runs with.
    fRate = float(iRate);
    // The longest run is what ProcessBlock cuts blocks to; the shortest is 1 because the last run
    // takes whatever remains. The options hold pointers to these members, so they must live as
    // long as the instances.
    fMaxBlock = kBlock;
    fMinBlock = 1;
    const LV2_URID intType = iWorld.Map(LV2_ATOM__Int);
    const LV2_URID floatType = iWorld.Map(LV2_ATOM__Float);
    fOptions[0] = {LV2_OPTIONS_INSTANCE, 0, iWorld.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
                   &fMaxBlock};
    fOptions[1] = {LV2_OPTIONS_INSTANCE, 0, iWorld.Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType,
                   &fMinBlock};
    fOptions[2] = {LV2_OPTIONS_INSTANCE, 0, iWorld.Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
                   &fMaxBlock};
    fOptions[3] = {LV2_OPTIONS_INSTANCE, 0, iWorld.Map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &fRate};
    // An option with key and value zero ends the list, as the null pointer in fFeatures[4] ends
    // the features.
    fOptions[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    fOptionsFeature = {LV2_OPTIONS__options, fOptions};
    fBoundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    fFeatures[0] = iWorld.MapFeature();
    fFeatures[1] = iWorld.UnmapFeature();
    fFeatures[2] = &fOptionsFeature;
    fFeatures[3] = &fBoundedFeature;
    fFeatures[4] = nullptr;
    fControls.reserve(instances);
    for (size_t k = 0; k < instances; ++k) {
      LilvInstance* instance = lilv_plugin_instantiate(iPlugin, double(iRate), fFeatures);
      if (!instance) {
        oError = ERROR_CREATE;
        oText = "the LV2 plug-in \"" + uri + "\" would not start";
        return false;
      }
      // From here the destructor is responsible for the instance, so when a later channel's
      // instance fails to start, the earlier ones are released with the effect.
      fInstances.push_back(instance);
      fControls.emplace_back(portCount, 0.0f);
      std::vector<float>& controls = fControls.back();
      // Ports are connected to elements of this array, so it must never be resized after this
      // point. Control outputs get their declared default or 0 as a starting value.
      for (uint32_t i = 0; i < portCount; ++i) controls[i] = std::isnan(defs[i]) ? 0.0f : defs[i];
      // Replaces the raw defaults of the inputs with the checked ones: a port with minimum 1 and
      // no default got 0 above and gets 1 here.
      for (const TParam& p : fParams) controls[p.Port] = p.Default;
      for (uint32_t i = 0; i < portCount; ++i) {
        switch (uses[i].Kind) {
          case TPortUse::kAudioIn:
            fAudioIn.push_back(block());
            lilv_instance_connect_port(instance, i, fAudioIn.back().get());
            break;
          case TPortUse::kAudioOut:
            fAudioOut.push_back(block());
            lilv_instance_connect_port(instance, i, fAudioOut.back().get());
            break;
          case TPortUse::kSideChainIn:
            // All instances share this one buffer of zeros, as it is input for them and nothing
            // here writes to it after Build.
            lilv_instance_connect_port(instance, i, fSideChain.get());
            break;
          case TPortUse::kControlIn:
          case TPortUse::kControlOut:
            lilv_instance_connect_port(instance, i, &controls[i]);
            break;
          case TPortUse::kCV:
            // The buffer starts zeroed and is not filled later, so a CV input reads a constant 0,
            // while a CV output has memory of full run length to write to.
            fCV.push_back(block());
            lilv_instance_connect_port(instance, i, fCV.back().get());
            break;
          case TPortUse::kNone:
            lilv_instance_connect_port(instance, i, nullptr);
            break;
        }
      }
      lilv_instance_activate(instance);
    }
    // The description.
    fInfo.URI = uri;
    if (const char* bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(iPlugin))) {
      // lilv allocates the path, so it has to be released with lilv_free.
      char* path = lilv_file_uri_parse(bundle, nullptr);
      if (path) {
        fInfo.BundlePath = path;
        lilv_free(path);
      }
    }
    fInfo.EffectName = NodeText(lilv_plugin_get_name(iPlugin));
    fInfo.ProductName = fInfo.EffectName;
    fInfo.VendorName = NodeText(lilv_plugin_get_author_name(iPlugin));
    if (fInfo.VendorName.empty()) fInfo.VendorName = NodeText(lilv_plugin_get_project(iPlugin));
    uint32_t hash = 2166136261u;  // FNV-1a of the URI
    // The ID depends on the URI alone and is therefore the same in every run and on every channel.
    // Being 32 bits wide, it can in principle be equal for two URIs.
    for (unsigned char ch : uri) hash = (hash ^ ch) * 16777619u;
    fInfo.UniqueID = hash;
    // Takes the first value of the property; a missing, non-integer or negative one counts as 0.
    auto versionPart = [&](LilvNode* iPredicate) -> uint32_t {
      uint32_t result = 0;
      if (LilvNodes* values = lilv_plugin_get_value(iPlugin, iPredicate)) {
        if (lilv_nodes_size(values) > 0 && lilv_node_is_int(lilv_nodes_get_first(values)))
          result = uint32_t(std::max(0, lilv_node_as_int(lilv_nodes_get_first(values))));
        lilv_nodes_free(values);
      }
      return result;
    };
    // Minor version in the upper half, micro in the lower: 4 and 2 give 0x00040002, or 262146.
    fInfo.EffectVersion = (versionPart(iWorld.MinorVersion) << 16) | versionPart(iWorld.MicroVersion);
    fInfo.ChansIn = uint32_t(audioIns.size());
    fInfo.ChansOut = uint32_t(audioOuts.size());
    fInfo.IsInstrument = lilv_plugin_get_class(iPlugin) &&
                         lilv_node_equals(lilv_plugin_class_get_uri(lilv_plugin_get_class(iPlugin)),
                                          iWorld.InstrumentPlugin);
    fInfo.HasEditor = !fParams.empty();
    // The generic editor: a row per parameter.
    fInfo.EditorWidth = fInfo.HasEditor ? 400 : 0;
    // Three parameters give 12 + 28 * 3 = 96. Without parameters there is no editor and both sizes
    // are 0.
    fInfo.EditorHeight = fInfo.HasEditor ? uint32_t(12 + 28 * fParams.size()) : 0;
    return true;
  }

  uint32_t fChans = 0;
  bool fPerChannel = false;
  std::atomic<bool> fBypassed{false};
  std::atomic<Handle> fChannelHandle{0};
  std::atomic<Handle> fHandle{0};
  // What the plug-in instances are given and may keep pointers into.
  float fRate = 0;
  int32_t fMaxBlock = 0, fMinBlock = 0;
  LV2_Options_Option fOptions[5]{};
  LV2_Feature fOptionsFeature{};
  LV2_Feature fBoundedFeature{};
  const LV2_Feature* fFeatures[5]{};
  std::unique_ptr<float[]> fSideChain;
  std::vector<LilvInstance*> fInstances;
  std::vector<std::vector<float>> fControls;  // per instance, by port index
  std::vector<std::unique_ptr<float[]>> fAudioIn;   // in instance order, then port order
  std::vector<std::unique_ptr<float[]>> fAudioOut;
  std::vector<std::unique_ptr<float[]>> fCV;
  // Filled by Build and constant from then on, so both sides read it without a lock; the changing
  // values are in fValues under the same index.
  std::vector<TParam> fParams;
  std::unique_ptr<std::atomic<float>[]> fValues;  // the ports' values, set by the API side
  // Guards fInfo, fEditorParent, fCallback and fCallbackUser. Build fills fInfo without it, since
  // nobody else can reach the effect yet.
  mutable std::mutex fInfoLock;
  TVSTInfo fInfo;
  void* fEditorParent = nullptr;
  TVSTCallback fCallback = nullptr;
  void* fCallbackUser = nullptr;
};

std::shared_ptr<TLv2Effect> FindVST(Handle iVST) {
  // Handles of other kinds are turned away before any lookup. An effect handle may also belong to
  // an effect that is no LV2 plug-in, which the cast at the end turns into nullptr. The returned
  // shared pointer keeps the effect alive for the caller even if it is removed from its channel
  // meanwhile.
  if ((iVST & HANDLE_KIND_MASK) != HANDLE_FX) return nullptr;
  std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Find(TLibrary::Get().Owner(iVST));
  if (!channel) return nullptr;
  return std::dynamic_pointer_cast<TLv2Effect>(channel->FindEffect(iVST));
}

}  // namespace

// ---------------------------------------------------------------------------

Handle VSTChannelSetDSP(Handle iChannel, const std::string& iPlugin, uint32_t, int iPriority) {
  // The text is kept per thread and changed by this function alone. After a success it is empty,
  // and a failure in one of the other calls sets an error code but leaves the text as it was.
  tVSTError.clear();
  std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Find(iChannel);
  if (!channel) return FailVST(ERROR_HANDLE, "no such channel");
  int error = ERROR_OK;
  std::string text;
  std::shared_ptr<TLv2Effect> effect;
  try {
    // The instances are built for the rate and channel count the channel has now; both are fixed
    // in the effect from here on.
    effect = TLv2Effect::Create(iPlugin, channel->Rate(), channel->Chans(), error, text);
  } catch (const std::bad_alloc&) {
    return FailVST(ERROR_MEM, "out of memory");
  }
  if (!effect) return FailVST(error, text);
  Handle handle = 0;
  error = channel->AddEffect(effect, iPriority, handle);
  if (error != ERROR_OK) return FailVST(error, "the channel took no effect");
  effect->SetHandles(iChannel, handle);
  return Ok(handle);
}

bool VSTChannelRemoveDSP(Handle iChannel, Handle iVST) {
  std::shared_ptr<TChannel> channel = TLibrary::Get().Channels.Find(iChannel);
  if (!channel) return Fail(ERROR_HANDLE, false);
  // Makes sure the handle names an LV2 effect, so that other effects on the channel cannot be
  // removed through this call.
  if (!FindVST(iVST)) return Fail(ERROR_HANDLE, false);
  const int error = channel->RemoveDSP(iVST);
  return error == ERROR_OK ? Ok(true) : Fail(error, false);
}

std::string VSTGetErrorText() { return tVSTError; }

bool VSTGetInfo(Handle iVST, TVSTInfo* oInfo) {
  if (!oInfo) return Fail(ERROR_ILLPARAM, false);
  std::shared_ptr<TLv2Effect> effect = FindVST(iVST);
  if (!effect) return Fail(ERROR_HANDLE, false);
  *oInfo = effect->Info();
  return Ok(true);
}

int VSTGetParamCount(Handle iVST) {
  std::shared_ptr<TLv2Effect> effect = FindVST(iVST);
  if (!effect) return Fail(ERROR_HANDLE, -1);
  return Ok(effect->ParamCount());
}

float VSTGetParam(Handle iVST, int iIndex) {
  std::shared_ptr<TLv2Effect> effect = FindVST(iVST);
  // -1 cannot be mistaken for a value, since parameters are reported between 0 and 1.
  if (!effect) return Fail(ERROR_HANDLE, -1.0f);
  float value = 0;
  if (!effect->GetParam(iIndex, value)) return Fail(ERROR_ILLPARAM, -1.0f);
  return Ok(value);
}

bool VSTSetParam(Handle iVST, int iIndex, float iValue) {
  std::shared_ptr<TLv2Effect> effect = FindVST(iVST);
  if (!effect) return Fail(ERROR_HANDLE, false);
  if (!effect->SetParam(iIndex, iValue)) return Fail(ERROR_ILLPARAM, false);
  return Ok(true);
}

bool VSTGetParamInfo(Handle iVST, int iIndex, TVSTParamInfo* oInfo) {
  if (!oInfo) return Fail(ERROR_ILLPARAM, false);
  std::shared_ptr<TLv2Effect> effect = FindVST(iVST);
  if (!effect) return Fail(ERROR_HANDLE, false);
  if (!effect->GetParamInfo(iIndex, *oInfo)) return Fail(ERROR_ILLPARAM, false);
  return Ok(true);
}

bool VSTEmbedEditor(Handle iVST, void* iParentWindow) {
  std::shared_ptr<TLv2Effect> effect = FindVST(iVST);
  if (!effect) return Fail(ERROR_HANDLE, false);
  effect->SetEditorParent(iParentWindow);
  return Ok(true);
}

bool VSTSetCallback(Handle iVST, TVSTCallback iProc, void* iUser) {
  std::shared_ptr<TLv2Effect> effect = FindVST(iVST);
  if (!effect) return Fail(ERROR_HANDLE, false);
  // Procedure and user pointer are replaced together under the lock, so Notice never pairs one
  // with the other's predecessor. A null procedure turns notices off.
  effect->SetCallback(iProc, iUser);
  return Ok(true);
}

// ---------------------------------------------------------------------------
// Winamp DSP plug-ins are Windows libraries: none can run here.

bool WADSPInit(void*) { return Fail(ERROR_WADSP_NOTAVAIL, false); }
// The type is spelled out because the literal 0 would otherwise be deduced as int. Since no handle
// is ever given out, the calls below that take one ignore it and fail alike.
Handle WADSPLoad(const std::string&, int, int, int, int, void*) { return Fail<Handle>(ERROR_WADSP_NOTAVAIL, 0); }
bool WADSPStart(Handle, uint32_t, Handle) { return Fail(ERROR_WADSP_NOTAVAIL, false); }
Handle WADSPChannelSetDSP(Handle, Handle, int) { return Fail<Handle>(ERROR_WADSP_NOTAVAIL, 0); }
bool WADSPConfig(Handle) { return Fail(ERROR_WADSP_NOTAVAIL, false); }
bool WADSPFreeDSP(Handle) { return Fail(ERROR_WADSP_NOTAVAIL, false); }
bool WADSPFree() { return Fail(ERROR_WADSP_NOTAVAIL, false); }

}  // namespace tessaron::alib
