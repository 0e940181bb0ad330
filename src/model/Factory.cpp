/*
 * Keeps, for each interface GUID, an ordered list of the classes that make model objects, together
 * with the settings for file import. The settings come from the configuration once, at
 * construction; the setters change them in memory only. One read-write lock guards settings,
 * creator and class lists, while the registered classes themselves are called outside it. The free
 * functions look up a class by its ID in a factory's list and hook the factory and the creation of
 * items from files into an instance's services.
 */
#include "model/Factory.h"

#include "app/Logger.h"
#include "framework/Enum.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/Playlist.h"

namespace tessaron {

// Used twice: as the starting value when there is no configuration, and as the fallback handed to
// FromConfig.
const TFileImportOptions TFactory::DefaultFileImportOptions = TFileImportOptions() + fioImportComment +
                                                               fioImportTags + fioTildeAsFadeOut + fioStripWhitespace +
                                                               fioImportReplayGain + fioReplayGainPreventClipping +
                                                               fioArtistTitleFromFilename;

TFactory::TFactory(IInstanceData* iInstance)
    : fMutex(MakeRef<TRWMutex>()), fInstance(iInstance), fFileImportOptions(DefaultFileImportOptions) {
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(fInstance);
  // Without a configuration the import options keep the defaults set above, and the other settings
  // keep their members' initial values.
  if (!config) return;
  fFileImportOptions =
      TEnumSet<TFileImportOptions>::FromConfig(config, MainConfigCategory, "FileImport", DefaultFileImportOptions);
  // An empty or unknown key names no type.
  fDefaultItemType =
      TEnum<TPlaylistItemType>::FromKey(config->ReadString(MainConfigCategory, "FileImport", "DefaultItemType", ""),
                                        pitUnknown);
  fQMDFolder = config->ReadString(MainConfigCategory, "Options", "QMDFolder", "");
}

TFileImportOptions TFactory::GetFileImportOptions() {
  TReadScope read(*fMutex);
  return fFileImportOptions;
}

void TFactory::SetFileImportOptions(TFileImportOptions iValue) {
  TWriteScope write(*fMutex);
  fFileImportOptions = iValue;
}

TPlaylistItemType TFactory::GetDefaultItemType() {
  TReadScope read(*fMutex);
  return fDefaultItemType;
}

void TFactory::SetDefaultItemType(TPlaylistItemType iValue) {
  TWriteScope write(*fMutex);
  fDefaultItemType = iValue;
}

std::string TFactory::GetQMDFolder() {
  TReadScope read(*fMutex);
  return fQMDFolder;
}

void TFactory::SetQMDFolder(const std::string& iValue) {
  TWriteScope write(*fMutex);
  fQMDFolder = iValue;
}

void TFactory::SetItemFromFileCreator(TItemFromFileCreator iCreator) {
  TWriteScope write(*fMutex);
  fItemFromFileCreator = std::move(iCreator);
}

// Hands out a copy, so the caller runs the creator after the lock is released and the creator may
// itself use the factory.
TItemFromFileCreator TFactory::GetItemFromFileCreator() {
  TReadScope read(*fMutex);
  return fItemFromFileCreator;
}

// An unknown GUID gives an empty list here, where CreateObject throws. The result is a snapshot in
// list order; later registrations do not alter it.
TFactoryClassList TFactory::GetClasses(const TGUID& iGUID) {
  TReadScope read(*fMutex);
  TFactoryClassList result;
  // Uses find because operator[] would insert an entry, which the read lock does not permit.
  auto it = fClasses.find(iGUID);
  if (it != fClasses.end()) {
    result.reserve(it->second.size());
    for (const TClassInfo& info : it->second) result.push_back(info.TheClass);
  }
  return result;
}

// iIndex counts in the order GetClasses returns. A class registered later with a higher priority
// shifts the entries behind it, so an index should not be kept across registrations.
TRef<IInterface> TFactory::CreateObject(const TGUID& iGUID, int32_t iIndex) {
  // The class is taken under the lock and makes its object after it: a
  // constructor may use the factory, or wait for a thread that does.
  TRef<IFactoryClass> found;
  {
    TReadScope read(*fMutex);
    auto it = fClasses.find(iGUID);
    if (it == fClasses.end()) throw Exception("Don't have any classes of this kind");
    if (iIndex < 0 || size_t(iIndex) >= it->second.size())
      throw ERangeError("List index out of bounds (" + std::to_string(iIndex) + ")");
    // The counted reference keeps the class alive once the lock is gone.
    found = it->second[size_t(iIndex)].TheClass;
  }
  return found->CreateInstance(TRef<IInstanceData>(fInstance));
}

void TFactory::RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t iPriority) {
  if (!iClass) throw EInvalidPointer("No class to register under " + iGUID.ToString());
  // Initialised before it is filed, without the lock (as objects are made).
  iClass->InitializeClass(TRef<IInstanceData>(fInstance));
  // If InitializeClass throws, this point is not reached and the list stays unchanged.
  TWriteScope write(*fMutex);
  std::vector<TClassInfo>& list = fClasses[iGUID];
  auto position = list.end();
  // Priority 0 goes straight to the end. Adding a 5 to the priorities 10, 5, 0 stops at the 0 and
  // gives 10, 5, 5, 0 with the new entry third; when no entry is lower, the position stays at the
  // end.
  if (iPriority != 0) {
    // Before the first entry of a lower priority: after the equal ones.
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->Priority < iPriority) {
        position = it;
        break;
      }
  }
  list.insert(position, TClassInfo{iClass, iPriority});
}

TRef<IFactoryClass> FindFactoryClass(const TRef<IFactory>& iFactory, const TGUID& iGUID,
                                     const std::string& iClassID) {
  if (!iFactory) return {};
  // The first match wins, so of two classes with the same ID the one placed further forward by its
  // priority is found.
  for (auto& c : iFactory->GetClasses(iGUID))
    if (c && c->GetClassID() == iClassID) return c;
  return {};
}

void AddModelServiceCreators(TInstanceServiceCreators& ioCreators) {
  // Neither lambda captures anything; the instance arrives with each call, so the same creators
  // can serve several instances.
  ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
    return TRef<IFactory>(MakeRef<TFactory>(iInstance.get()));
  };
  ioCreators.ItemFromFile = [](const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                               TFileImportTasks iTasks) { return CreatePlaylistItemFromFile(iInstance, iFilename, iTasks); };
}

}  // namespace tessaron
