// The library's global state: the calling thread's error code, the handle
// table, devices, configuration, and the registry of effect types.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "audiolib/AudioEffect.h"
#include "audiolib/AudioLib.h"

namespace tessaron::alib::detail {

class TChannel;
class TDevice;
class TSyncDispatcher;

// The calling thread's last error.
void SetError(int iCode) noexcept;
int GetError() noexcept;
// The driver's text of the calling thread's last failed device start.
void SetDriverText(const std::string& iText);
const std::string& GetDriverText() noexcept;

// Handle kinds, kept in the top four bits so that a handle of one kind is
// never taken for another.
constexpr uint32_t HANDLE_KIND_MASK = 0xF0000000u;
constexpr uint32_t HANDLE_CHANNEL = 0x10000000u;
constexpr uint32_t HANDLE_SYNC = 0x20000000u;
constexpr uint32_t HANDLE_DSP = 0x30000000u;
constexpr uint32_t HANDLE_FX = 0x40000000u;
constexpr uint32_t HANDLE_PLUGIN = 0x50000000u;

// Channels by handle.  A handle carries a slot index and the slot's
// generation; freed slots are reused last-freed-last, so a stale handle stays
// invalid for a very long time.  Lookups take a short lock and are never made
// by the processing threads, which hold their channels directly.
class THandleTable {
 public:
  THandleTable();
  // 0 when the table is full.
  Handle Add(const std::shared_ptr<TChannel>& iChannel);
  std::shared_ptr<TChannel> Find(Handle iHandle) const;
  std::shared_ptr<TChannel> Remove(Handle iHandle);
  std::vector<std::shared_ptr<TChannel>> All() const;

 private:
  struct TSlot {
    uint32_t Generation = 0;
    std::shared_ptr<TChannel> Channel;
  };
  static constexpr uint32_t kSlots = 65536;
  mutable std::mutex fLock;
  std::vector<TSlot> fSlots;
  std::deque<uint32_t> fFree;
};

class TLibrary {
 public:
  static TLibrary& Get();

  THandleTable Channels;

  // A new handle of the given kind for syncs, DSPs, effects and plug-ins.
  Handle NewHandle(uint32_t iKind);

  // Devices.
  std::shared_ptr<TDevice> FindDevice(int iDevice) const;
  // The initialised devices.
  std::vector<std::shared_ptr<TDevice>> Devices() const;
  // The device of the calling thread (nullptr when it is not initialised).
  std::shared_ptr<TDevice> CurrentDevice(int* oIndex = nullptr) const;
  bool InitDevice(int iDevice, uint32_t iFreq, uint32_t iFlags);
  bool FreeDevice(int iDevice);
  int DeviceCount() const;  // highest device number + 1: the no-sound device and the sound-card outputs
  void SetThreadDevice(int iDevice);
  int ThreadDevice() const;

  // Channels a device's free has taken out of the table and is closing:
  // a StreamFree of such a handle waits until the close is done, so that
  // no procedure of the channel runs after it returns.
  void BeginClosing(const std::shared_ptr<TChannel>& iChannel);
  void EndClosing(Handle iHandle);
  std::shared_ptr<TChannel> Closing(Handle iHandle) const;
  // Owner channels of DSP and effect handles.
  void SetOwner(Handle iObject, Handle iChannel);
  Handle Owner(Handle iObject) const;
  void ClearOwner(Handle iObject);

  // Configuration.
  bool SetConfig(uint32_t iOption, uint32_t iValue);
  bool GetConfig(uint32_t iOption, uint32_t& oValue) const;
  uint32_t Config(uint32_t iOption) const;  // the value; 0 for an unknown option
  bool SetConfigText(uint32_t iOption, const std::string& iValue);
  bool GetConfigText(uint32_t iOption, std::string& oValue) const;
  // What the program's log is to hear (not on a real-time thread).
  void SetNoticeProc(TNoticeProc iProc) noexcept { fNotice.store(iProc, std::memory_order_release); }
  void Notice(const std::string& iText, bool iWarning) const {
    if (TNoticeProc proc = fNotice.load(std::memory_order_acquire)) proc(iText, iWarning);
  }

  // Effect types.
  void RegisterEffect(uint32_t iType, TEffectFactory iFactory);
  TEffectFactory FindEffect(uint32_t iType) const;

  TSyncDispatcher& Syncs();

 private:
  std::atomic<TNoticeProc> fNotice{nullptr};
  TLibrary();
  std::mutex fInitLock;      // serialises Init and Free
  mutable std::mutex fLock;  // devices, owners, text configuration, effects
  std::map<int, std::shared_ptr<TDevice>> fDevices;
  int fLastInitDevice = -1;
  std::unordered_map<Handle, Handle> fOwners;
  std::unordered_map<Handle, std::shared_ptr<TChannel>> fClosing;
  std::map<uint32_t, std::atomic<uint32_t>> fConfig;
  std::string fAgent;
  std::map<uint32_t, TEffectFactory> fEffects;
  std::atomic<uint32_t> fNextHandle{1};
  std::unique_ptr<TSyncDispatcher> fSyncs;
};

// Calls that fail set the error and return a value; these keep the API short.
template <class T>
inline T Fail(int iCode, T iResult) noexcept {
  SetError(iCode);
  return iResult;
}
template <class T>
inline T Ok(T iResult) noexcept {
  SetError(ERROR_OK);
  return iResult;
}
// True on ERROR_OK; any other code is set as the error.
inline bool Result(int iError) noexcept { return iError == ERROR_OK ? Ok(true) : Fail(iError, false); }

}  // namespace tessaron::alib::detail
