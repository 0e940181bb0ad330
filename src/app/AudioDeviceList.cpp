/*
 * Finds, fetches and compares devices on top of the generic interface list, turning stored items
 * back into audio devices with Supports. The typed GetItem methods narrow the result of
 * GetAudioDevice, so the index check happens there.
 */
#include "app/AudioDeviceList.h"

namespace tessaron {

// Returns the first match, or -1. Items that are not audio devices are passed over but still count
// in the index.
int32_t TAudioDeviceList::IndexOfID(const std::string& iID) {
  return Reading([&] {
    std::vector<TRef<IInterface>> items = ItemList();
    for (size_t i = 0; i < items.size(); ++i)
      if (TRef<IAudioDevice> device = Supports<IAudioDevice>(items[i]); device && device->GetID() == iID)
        return int32_t(i);
    return int32_t(-1);
  });
}

TRef<IAudioDevice> TAudioDeviceList::GetAudioDevice(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IAudioDevice>(ItemAt(iIndex));
  });
}

// Compares the objects themselves in order, not their IDs: the same devices in another sequence
// are unequal.
bool TAudioDeviceList::Equals(const TRef<IAudioDeviceList>& iValue) {
  if (!iValue) return false;
  return Reading([&] {
    std::vector<TRef<IInterface>> items = ItemList();
    TReadScope read(*iValue);
    bool result = false;
    if (iValue->GetCount() == int32_t(items.size())) {
      result = true;
      for (size_t i = 0; i < items.size() && result; ++i)
        result = SameObject(iValue->GetListItem(int32_t(i)), items[i]);
    }
    return result;
  });
}

TRef<IPlaybackDevice> TPlaybackDeviceList::GetItem(int32_t iIndex) {
  return Supports<IPlaybackDevice>(GetAudioDevice(iIndex));
}

TRef<IRecordDevice> TRecordDeviceList::GetItem(int32_t iIndex) {
  return Supports<IRecordDevice>(GetAudioDevice(iIndex));
}

}  // namespace tessaron
