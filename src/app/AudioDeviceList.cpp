#include "app/AudioDeviceList.h"

#include "interfaces/Exceptions.h"

namespace tessaron {

TAudioDeviceList::TAudioDeviceList(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fChangeMessage = "LIST_CHANGE";
}

int32_t TAudioDeviceList::GetCount() {
  BeginRead();
  int32_t result = int32_t(fItems.size());
  EndRead();
  return result;
}

int32_t TAudioDeviceList::Add(const TRef<IAudioDevice>& iDevice) {
  BeginUpdate();
  fItems.push_back(iDevice);
  int32_t index = int32_t(fItems.size()) - 1;
  fChanged |= 1;
  EndUpdate();
  return index;
}

bool TAudioDeviceList::Delete(int32_t iIndex) {
  BeginUpdate();
  bool result = iIndex >= 0 && size_t(iIndex) < fItems.size();
  if (result) {
    fItems.erase(fItems.begin() + iIndex);
    fChanged |= 1;
  }
  EndUpdate();
  return result;
}

void TAudioDeviceList::Clear() {
  BeginUpdate();
  if (!fItems.empty()) {
    fItems.clear();
    fChanged |= 1;
  }
  EndUpdate();
}

int32_t TAudioDeviceList::IndexOfID(const std::string& iID) {
  BeginRead();
  int32_t result = -1;
  try {
    for (size_t i = 0; i < fItems.size(); ++i)
      if (fItems[i] && fItems[i]->GetID() == iID) {
        result = int32_t(i);
        break;
      }
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
  return result;
}

TRef<IAudioDevice> TAudioDeviceList::GetAudioDevice(int32_t iIndex) {
  BeginRead();
  if (iIndex < 0 || size_t(iIndex) >= fItems.size()) {
    EndRead();
    throw ERangeError("List index out of bounds (" + std::to_string(iIndex) + ")");
  }
  TRef<IAudioDevice> result = fItems[size_t(iIndex)];
  EndRead();
  return result;
}

bool TAudioDeviceList::Equals(const TRef<IAudioDeviceList>& iValue) {
  if (!iValue) return false;
  if (SameObject(iValue, TRef<IAudioDeviceList>(this))) return true;
  BeginRead();
  iValue->BeginRead();
  bool result = false;
  try {
    if (iValue->GetCount() == int32_t(fItems.size())) {
      result = true;
      for (size_t i = 0; i < fItems.size() && result; ++i)
        result = SameObject(iValue->GetAudioDevice(int32_t(i)), fItems[i]);
    }
  } catch (...) {
    iValue->EndRead();
    EndRead();
    throw;
  }
  iValue->EndRead();
  EndRead();
  return result;
}

TRef<IPlaybackDevice> TPlaybackDeviceList::GetItem(int32_t iIndex) {
  return Supports<IPlaybackDevice>(GetAudioDevice(iIndex));
}

TRef<IRecordDevice> TRecordDeviceList::GetItem(int32_t iIndex) {
  return Supports<IRecordDevice>(GetAudioDevice(iIndex));
}

}  // namespace tessaron
