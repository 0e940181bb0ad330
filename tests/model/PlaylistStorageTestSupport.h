// Fixtures of the M3U, desktop, HTML and custom text storage tests: the
// playlist test instance with every core storage registered and a
// configuration folder, and a description of a playlist that compares what
// the files carry.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/DatabaseList.h"
#include "app/IniFileConfiguration.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/MultiPlaylist.h"
#include "model/CorePlaylistStorages.h"
#include "model/PlaylistTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {

class TStorageTestInstance : public TPlaylistTestInstance {
 public:
  void Setup() {
    TPlaylistTestInstance::Setup();
    RegisterCorePlaylistStorages(GetFactory());
    std::filesystem::create_directories(fConfigDir.Path());
    fConfig = MakeRef<TIniFileConfiguration>(fConfigDir.Path().string());
  }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }

  TTempDir fConfigDir;
  TRef<IConfiguration> fConfig;
  // None unless a test makes the list.
  TRef<IDatabaseList> fDatabases;
};

inline TRef<TStorageTestInstance> NewStorageTestInstance() {
  TRef<TStorageTestInstance> instance(new TStorageTestInstance());
  instance->Setup();
  return instance;
}

// One line per entry (class, title, artist, duration, location; a file item
// by its name), inner
// playlists indented below their container.
inline void DescribePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iIndent, std::string& ioText) {
  for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) {
    TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
    // A file item's title, artist and length come from its file, not from the list.
    if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item)) {
      ioText += iIndent + "File | " + file->GetFilename() + "\n";
      continue;
    }
    ioText += iIndent + item->GetObjectClassID() + " | " + item->GetTitle() + " | " + item->GetArtist() + " | " +
              std::to_string(static_cast<long long>(item->GetDuration()));
    if (TRef<IURLPlaylistItem> url = Supports<IURLPlaylistItem>(item)) ioText += " | " + url->GetURL();
    if (TRef<ICommandPlaylistItem> command = Supports<ICommandPlaylistItem>(item))
      ioText += " | " + command->GetCommand();
    ioText += "\n";
    if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(item)) {
      for (int region = 1; region <= 255; ++region) {
        if (!regions->HasContent(uint8_t(region))) continue;
        ioText += iIndent + "  region " + std::to_string(region) + "\n";
        DescribePlaylist(regions->GetContent(uint8_t(region)), iIndent + "    ", ioText);
      }
    } else if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(item)) {
      DescribePlaylist(container->GetPlaylist(), iIndent + "  ", ioText);
    }
  }
}

inline std::string DescribePlaylist(const TRef<IPlaylist>& iPlaylist) {
  std::string text;
  DescribePlaylist(iPlaylist, "", text);
  return text;
}

// Lines joined with CR LF, each ended by it.
inline std::string CRLFLines(std::initializer_list<std::string> iLines) {
  std::string text;
  for (const std::string& line : iLines) text += line + "\r\n";
  return text;
}

}  // namespace tessaron::test
