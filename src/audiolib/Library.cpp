/*
 * Holds what the whole audio library shares: channel handles, running devices, options and effect
 * factories, beside a last error, driver text and chosen device kept per thread. Starting a device
 * enters it in the device map only once it runs, and makes it the calling thread's device. Freeing
 * one first takes its channels out of the handle table and closes them, then stops the device and
 * forgets it. One lock serialises starting and freeing, while a second is held briefly around the
 * maps, so lookups do not wait for a device to start or stop.
 */
#include "audiolib/Library.h"

#include <algorithm>

#include "audiolib/Channel.h"
#include "audiolib/Device.h"
#include "audiolib/Mixer.h"
#include "audiolib/PortAudioDevice.h"
#include "audiolib/PortAudioSystem.h"
#include "audiolib/SyncDispatcher.h"
#include "framework/GuardedFile.h"

namespace tessaron::alib::detail {

namespace {
thread_local int tError = ERROR_OK;
// -1 means that the thread has chosen no device; ThreadDevice then falls back to the one
// initialised last.
thread_local int tDevice = -1;
}  // namespace

void SetError(int iCode) noexcept { tError = iCode; }
int GetError() noexcept { return tError; }

namespace {
thread_local std::string tDriverText;
}  // namespace

void SetDriverText(const std::string& iText) { tDriverText = iText; }
// The reference is to the calling thread's own string, which its next SetDriverText changes.
const std::string& GetDriverText() noexcept { return tDriverText; }

// ---------------------------------------------------------------------------

THandleTable::THandleTable() : fSlots(kSlots) {
  // Slot 0 is never used, so that no channel handle has an all-zero index.
  for (uint32_t i = 1; i < kSlots; ++i) fFree.push_back(i);
}

Handle THandleTable::Add(const std::shared_ptr<TChannel>& iChannel) {
  std::lock_guard g(fLock);
  if (fFree.empty()) return 0;
  uint32_t index = fFree.front();
  fFree.pop_front();
  TSlot& slot = fSlots[index];
  // The generation has 12 bits and skips 0, so it runs from 1 to 4095 and then starts at 1 again.
  // A handle kept from an earlier use of the slot fails the comparison in Find until its number
  // comes round.
  slot.Generation = (slot.Generation + 1) & 0xFFF;
  if (slot.Generation == 0) slot.Generation = 1;
  slot.Channel = iChannel;
  // Kind in bits 28 to 31, generation in 16 to 27, slot in 0 to 15. The first channel added gets
  // slot 1 and generation 1, which makes 0x10010001.
  return HANDLE_CHANNEL | (slot.Generation << 16) | index;
}

std::shared_ptr<TChannel> THandleTable::Find(Handle iHandle) const {
  if ((iHandle & HANDLE_KIND_MASK) != HANDLE_CHANNEL) return nullptr;
  uint32_t index = iHandle & 0xFFFF;
  uint32_t generation = (iHandle >> 16) & 0xFFF;
  std::lock_guard g(fLock);
  // The index needs no range check: 16 bits reach 65535 at most, and the table has 65536 slots.
  const TSlot& slot = fSlots[index];
  if (!slot.Channel || slot.Generation != generation) return nullptr;
  return slot.Channel;
}

// Of several threads removing the same handle, one gets the channel and the others get nullptr, so
// the winner alone goes on to close it. The reference is handed out, so the channel is not
// destroyed under the table's lock.
std::shared_ptr<TChannel> THandleTable::Remove(Handle iHandle) {
  if ((iHandle & HANDLE_KIND_MASK) != HANDLE_CHANNEL) return nullptr;
  uint32_t index = iHandle & 0xFFFF;
  uint32_t generation = (iHandle >> 16) & 0xFFF;
  std::lock_guard g(fLock);
  TSlot& slot = fSlots[index];
  if (!slot.Channel || slot.Generation != generation) return nullptr;
  std::shared_ptr<TChannel> channel = std::move(slot.Channel);
  slot.Channel.reset();
  // Slots are taken from the front and returned to the back, which puts off the reuse of this one
  // for as long as possible.
  fFree.push_back(index);
  return channel;
}

// Returns a copy that holds references, so a caller can call Remove while going through it,
// without the lock being held.
std::vector<std::shared_ptr<TChannel>> THandleTable::All() const {
  std::lock_guard g(fLock);
  std::vector<std::shared_ptr<TChannel>> result;
  for (const TSlot& slot : fSlots)
    if (slot.Channel) result.push_back(slot.Channel);
  return result;
}

// ---------------------------------------------------------------------------

TLibrary& TLibrary::Get() {
  // Never destroyed: threads of the library may outlive static destruction.
  static TLibrary* gLibrary = new TLibrary;
  return *gLibrary;
}

TLibrary::TLibrary() : fSyncs(std::make_unique<TSyncDispatcher>()) {
  // Defaults of the configuration options.
  const std::pair<uint32_t, uint32_t> defaults[] = {
      {CONFIG_BUFFER, 500},       {CONFIG_UPDATEPERIOD, 10},     {CONFIG_FLOATDSP, 1},
      {CONFIG_NET_TIMEOUT, 5000}, {CONFIG_NET_BUFFER, 5000},     {CONFIG_NET_PREBUF, 75},
      {CONFIG_NET_PLAYLIST, 0},   {CONFIG_UPDATETHREADS, 1},     {CONFIG_NET_READTIMEOUT, 0},
      {CONFIG_ASYNCFILE_BUFFER, 65536}, {CONFIG_FILE_TIMEOUT, 15000}, {CONFIG_DEV_BUFFER, 60},
      {CONFIG_JACK, 1}};
  // The options are all created here and none is added or removed later. That is why SetConfig and
  // GetConfig search the map without a lock; the values themselves are atomic.
  for (auto [option, value] : defaults) fConfig[option].store(value);
  fAgent = "Tessaron";
}

Handle TLibrary::NewHandle(uint32_t iKind) {
  for (;;) {
    // Only the low 28 bits count. When the counter reaches 0x10000000 they are 0, and the loop
    // takes the next number; from there on earlier numbers come again.
    uint32_t n = fNextHandle.fetch_add(1) & ~HANDLE_KIND_MASK;
    if (n != 0) return iKind | n;
  }
}

std::shared_ptr<TDevice> TLibrary::FindDevice(int iDevice) const {
  std::lock_guard g(fLock);
  auto it = fDevices.find(iDevice);
  return it == fDevices.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TDevice>> TLibrary::Devices() const {
  std::lock_guard g(fLock);
  std::vector<std::shared_ptr<TDevice>> result;
  for (const auto& [index, device] : fDevices) result.push_back(device);
  return result;
}

void TLibrary::SetThreadDevice(int iDevice) { tDevice = iDevice; }

int TLibrary::ThreadDevice() const {
  // The thread's choice is returned even if that device has since been freed; CurrentDevice then
  // yields nullptr.
  if (tDevice >= 0) return tDevice;
  std::lock_guard g(fLock);
  return fLastInitDevice;
}

std::shared_ptr<TDevice> TLibrary::CurrentDevice(int* oIndex) const {
  // ThreadDevice and FindDevice each take fLock, which is not recursive, so it must not be held
  // here. The index is passed out even when no such device is running.
  int index = ThreadDevice();
  if (oIndex) *oIndex = index;
  return index < 0 ? nullptr : FindDevice(index);
}

int TLibrary::DeviceCount() const { return 1 + TPortAudio::Get().OutputCount(); }

bool TLibrary::InitDevice(int iDevice, uint32_t iFreq, uint32_t iFlags) {
  // Device 0 is accepted before DeviceCount is asked, so the no-sound device does not depend on
  // PortAudio here.
  if (iDevice < 0 || (iDevice > 0 && iDevice >= DeviceCount())) return Fail(ERROR_DEVICE, false);
  // Held to the end, so the check for a running device still holds when the new one is entered
  // below. fLock is released in between, as Start may take a while.
  std::lock_guard init(fInitLock);
  std::shared_ptr<TDevice> device;
  {
    std::lock_guard g(fLock);
    if (fDevices.count(iDevice)) return Fail(ERROR_ALREADY, false);
  }
  if (iDevice == 0) {
    device = std::make_shared<TNoSoundDevice>(iFreq == 0 ? 44100 : iFreq, iFlags);
  } else {
    // Sound-card outputs: PortAudio's output devices from 1 on.
    TPaDevice paDevice;
    // Device numbers are one above PortAudio's output index: device 1 is output 0.
    if (!TPortAudio::Get().Output(iDevice - 1, paDevice)) return Fail(ERROR_DEVICE, false);
    const uint32_t chans = TPortAudioDevice::ChooseChannels(paDevice, iFlags);
    auto output = std::make_shared<TPortAudioDevice>(iDevice, paDevice,
                                                     TPortAudioDevice::ChooseRate(paDevice, iFreq, chans), iFlags);
    output->SetSelf(output);
    device = output;
  }
  int error = ERROR_OK;
  if (!device->Start(error)) {
    // The text is taken now because the device is dropped on return; it was never entered in the
    // map.
    if (auto* output = dynamic_cast<TPortAudioDevice*>(device.get())) SetDriverText(output->LastErrorText());
    return Fail(error, false);
  }
  {
    std::lock_guard g(fLock);
    fDevices[iDevice] = device;
    fLastInitDevice = iDevice;
  }
  // Called for each device started, while Stop comes only when the last one is freed.
  fSyncs->Start();
  tDevice = iDevice;
  return Ok(true);
}

bool TLibrary::FreeDevice(int iDevice) {
  std::lock_guard init(fInitLock);
  std::shared_ptr<TDevice> device = FindDevice(iDevice);
  if (!device) return Fail(ERROR_INIT, false);
  // Free every stream of the device first, then stop its processing.
  for (const std::shared_ptr<TChannel>& channel : Channels.All()) {
    if (channel->DeviceIndex() != iDevice) continue;
    // An empty result means that another thread has removed the channel since the list was made,
    // and its closing is left to that thread.
    if (Channels.Remove(channel->GetHandle())) {
      BeginClosing(channel);
      device->RemoveChannel(channel.get());
      MixerChannelFreed(*channel);  // ---- Mixers: a freed source leaves its mixer
      channel->Close();
      // Comes last, so that Closing finds the channel for as long as Close is running.
      EndClosing(channel->GetHandle());
    }
  }
  device->Stop();
  bool last;
  {
    std::lock_guard g(fLock);
    fDevices.erase(iDevice);
    // The fallback for threads without a choice moves to the lowest device number left. With 0, 2
    // and 3 running, freeing 3 makes it 0 if 3 was started last.
    if (fLastInitDevice == iDevice) fLastInitDevice = fDevices.empty() ? -1 : fDevices.begin()->first;
    last = fDevices.empty();
  }
  if (last)
    fSyncs->Stop();
  else
    fSyncs->DeviceGone();  // its waiting events fire now
  return Ok(true);
}

void TLibrary::BeginClosing(const std::shared_ptr<TChannel>& iChannel) {
  std::lock_guard g(fLock);
  // This reference also keeps the channel alive until EndClosing.
  fClosing[iChannel->GetHandle()] = iChannel;
}

void TLibrary::EndClosing(Handle iHandle) {
  std::lock_guard g(fLock);
  fClosing.erase(iHandle);
}

std::shared_ptr<TChannel> TLibrary::Closing(Handle iHandle) const {
  std::lock_guard g(fLock);
  auto it = fClosing.find(iHandle);
  return it == fClosing.end() ? nullptr : it->second;
}

void TLibrary::SetOwner(Handle iObject, Handle iChannel) {
  std::lock_guard g(fLock);
  fOwners[iObject] = iChannel;
}

Handle TLibrary::Owner(Handle iObject) const {
  std::lock_guard g(fLock);
  auto it = fOwners.find(iObject);
  return it == fOwners.end() ? 0 : it->second;
}

void TLibrary::ClearOwner(Handle iObject) {
  std::lock_guard g(fLock);
  fOwners.erase(iObject);
}

bool TLibrary::SetConfig(uint32_t iOption, uint32_t iValue) {
  auto it = fConfig.find(iOption);
  if (it == fConfig.end()) return false;
  // Out-of-range lengths are capped, not refused.
  if (iOption == CONFIG_UPDATEPERIOD) iValue = std::clamp<uint32_t>(iValue, 5, 100);
  if (iOption == CONFIG_BUFFER) iValue = std::clamp<uint32_t>(iValue, 10, 5000);
  if (iOption == CONFIG_DEV_BUFFER) iValue = std::min<uint32_t>(iValue, 1000);
  if (iOption == CONFIG_JACK) iValue = iValue != 0 ? 1 : 0;
  // The file guard is the program's: the library's reads go through it too.
  if (iOption == CONFIG_FILE_TIMEOUT) {
    // The value lives in the file guard and not in fConfig, whose entry only makes the option
    // known. GetConfig therefore asks the guard as well.
    SetGuardedFileTimeout(iValue);
    return true;
  }
  it->second.store(iValue);
  return true;
}

bool TLibrary::GetConfig(uint32_t iOption, uint32_t& oValue) const {
  auto it = fConfig.find(iOption);
  if (it == fConfig.end()) return false;
  oValue = iOption == CONFIG_FILE_TIMEOUT ? GuardedFileTimeout() : it->second.load();
  return true;
}

uint32_t TLibrary::Config(uint32_t iOption) const {
  uint32_t value = 0;
  // The result is ignored on purpose: an unknown option leaves value at 0.
  GetConfig(iOption, value);
  return value;
}

bool TLibrary::SetConfigText(uint32_t iOption, const std::string& iValue) {
  if (iOption != CONFIG_NET_AGENT) return false;
  std::lock_guard g(fLock);
  fAgent = iValue;
  return true;
}

bool TLibrary::GetConfigText(uint32_t iOption, std::string& oValue) const {
  if (iOption != CONFIG_NET_AGENT) return false;
  std::lock_guard g(fLock);
  oValue = fAgent;
  return true;
}

void TLibrary::RegisterEffect(uint32_t iType, TEffectFactory iFactory) {
  std::lock_guard g(fLock);
  // An empty factory removes the type; any other replaces what was registered for it.
  if (iFactory)
    fEffects[iType] = std::move(iFactory);
  else
    fEffects.erase(iType);
}

TEffectFactory TLibrary::FindEffect(uint32_t iType) const {
  std::lock_guard g(fLock);
  auto it = fEffects.find(iType);
  // Returned by value, so the caller can use the factory after the lock is released, even if the
  // type is unregistered meanwhile.
  return it == fEffects.end() ? nullptr : it->second;
}

TSyncDispatcher& TLibrary::Syncs() { return *fSyncs; }

}  // namespace tessaron::alib::detail

namespace tessaron::alib {

void RegisterEffectType(uint32_t iType, TEffectFactory iFactory) {
  detail::TLibrary::Get().RegisterEffect(iType, std::move(iFactory));
}

bool IsEffectTypeRegistered(uint32_t iType) {
  // Built-in types count as registered although they need no entry in the map.
  return detail::IsBuiltInEffect(iType) || detail::TLibrary::Get().FindEffect(iType) != nullptr;
}

}  // namespace tessaron::alib
