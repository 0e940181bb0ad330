// TFactory: the class registry of the program.
//
// Modules register class adapters under the interface GUID of the role they
// play, each with a priority.  The classes of a role come back highest
// priority first; equal priorities keep their registration order; priority 0
// is appended at the end whatever stands there, so a later class with a
// higher priority still goes before it.
//
// The instance owns the factory for the program's run time; the factory
// keeps a plain pointer to it, so the two do not hold each other.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/InstanceData.h"
#include "framework/RWMutex.h"
#include "interfaces/Factory.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// How a file that is no playlist file becomes an item (the file items
// install theirs with the factory of their instance).
using TItemFromFileCreator =
    std::function<TRef<IPlaylistItem>(const TRef<IInstanceData>&, const std::string&, TFileImportTasks)>;

// The file import settings are read once, from the instance's configuration
// (category "Tessaron": section "FileImport" with one on/off key per option
// and "DefaultItemType", section "Options" key "QMDFolder"), when the factory
// is made; without a configuration the defaults hold.
class TFactory : public TInterfacedObject, public virtual IFactory, public virtual IFileImportSettings {
 public:
  explicit TFactory(IInstanceData* iInstance);

  TFactoryClassList GetClasses(const TGUID& iGUID) override;
  TRef<IInterface> CreateObject(const TGUID& iGUID, int32_t iIndex) override;
  void RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t iPriority) override;

  // IFileImportSettings
  TFileImportOptions GetFileImportOptions() override;
  void SetFileImportOptions(TFileImportOptions iValue) override;
  TPlaylistItemType GetDefaultItemType() override;
  void SetDefaultItemType(TPlaylistItemType iValue) override;
  std::string GetQMDFolder() override;
  void SetQMDFolder(const std::string& iValue) override;

  // Import comments and tags, the tilde as fade-out, stripped blanks,
  // ReplayGain without clipping, artist and title from the file name.
  static const TFileImportOptions DefaultFileImportOptions;

  // The instance's way of making items of files; nullptr restores the default.
  void SetItemFromFileCreator(TItemFromFileCreator iCreator);
  TItemFromFileCreator GetItemFromFileCreator();

 private:
  struct TClassInfo {
    TRef<IFactoryClass> TheClass;
    int32_t Priority;
  };

  TRef<TRWMutex> fMutex;
  std::map<TGUID, std::vector<TClassInfo>> fClasses;
  TItemFromFileCreator fItemFromFileCreator;
  IInstanceData* const fInstance;
  TFileImportOptions fFileImportOptions;
  TPlaylistItemType fDefaultItemType = pitUnknown;
  std::string fQMDFolder;
};

// The first class of iGUID whose class ID equals iClassID exactly (in
// registry order); none when there is none.
TRef<IFactoryClass> FindFactoryClass(const TRef<IFactory>& iFactory, const TGUID& iGUID, const std::string& iClassID);

// Adds the creators of the item model's services (the factory) to iCreators.
void AddModelServiceCreators(TInstanceServiceCreators& ioCreators);

}  // namespace tessaron
