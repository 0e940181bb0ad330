// The bases of the playlist storages: the classes that read playlist files
// into new playlists (importers) and write playlists to files (exporters).
//
// Storages are registered with the factory under IPlaylistImporter or
// IPlaylistExporter.  Their adapter (IFileStorageClass) answers, for the
// class, which file extensions it serves and the filter lines of the file
// dialogs, from the class operations SupportsExtension and GetFileFilter.
// A storage class declares its adapter with TESSARON_FILE_STORAGE_ADAPTER.
// Storages are made per use and keep no state between calls.
#pragma once

#include <string>

#include "framework/FactoryClassAdapter.h"
#include "framework/InstanceObject.h"
#include "interfaces/Playlist.h"

namespace tessaron {

class TBaseFileStorageAdapter : public TFactoryClassAdapter, public virtual IFileStorageClass {
 public:
  using TSupportsExtension = bool (*)(const std::string& iExtension);
  using TGetFileFilter = TRef<IStrings> (*)();
  TBaseFileStorageAdapter(const TInstanceObjectClass& iClass, TSupportsExtension iSupportsExtension,
                          TGetFileFilter iGetFileFilter)
      : TFactoryClassAdapter(iClass), fSupportsExtension(iSupportsExtension), fGetFileFilter(iGetFileFilter) {}

  bool SupportsExtension(const std::string& iExtension) override { return fSupportsExtension(iExtension); }
  TRef<IStrings> GetFileFilter() override { return fGetFileFilter(); }

 private:
  TSupportsExtension fSupportsExtension;
  TGetFileFilter fGetFileFilter;
};

// The adapter of the storage class Class, answering from Class's own class operations.
#define TESSARON_FILE_STORAGE_ADAPTER(Class)                                                          \
  static ::tessaron::TRef<::tessaron::IFactoryClass> CreateAdapter(                                   \
      const ::tessaron::TInstanceObjectClass& iClass) {                                               \
    return ::tessaron::TRef<::tessaron::IFactoryClass>(                                               \
        new ::tessaron::TBaseFileStorageAdapter(iClass, &Class::SupportsExtension, &Class::GetFileFilter)); \
  }

class TBaseFileStorage : public TInstanceObject {
 public:
  using TInstanceObject::TInstanceObject;

  // iExtension without the leading point; storages compare in upper case.
  static bool SupportsExtension(const std::string& iExtension) { return false; }
  // Name = the label shown in the dialog, value = the pattern; here none.
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TBaseFileStorage)
};

class TBasePlaylistImporter : public TBaseFileStorage, public virtual IPlaylistImporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  // "Playlist import filter".
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);
};

class TBasePlaylistExporter : public TBaseFileStorage, public virtual IPlaylistExporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  // "Playlist export filter".
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);
};

// The product edition's name and a blank, which begins the labels of the
// program's own file kinds.
std::string EditionFilterPrefix();

}  // namespace tessaron
