// The file import settings of the program's own factory: read from the
// configuration at start, with their defaults when nothing is configured,
// and applied when files become items.
#include <gtest/gtest.h>

#include "main/ProgramInstanceTest.h"
#include "interfaces/FileTypeHandler.h"
#include "model/Playlist.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

class FileImportSettingsTest : public test::TProgramInstanceTest {
 protected:
  // Starts the program anew on the configuration written so far.
  void Restart() {
    TearDown();
    SetUp();
  }
  TRef<IFileImportSettings> Settings() { return Supports<IFileImportSettings>(instance->GetFactory()); }
  // An item made from a file of that name (no file needs to exist for the
  // steps that work on the name).
  TRef<IPlaylistItem> ItemFor(const std::string& iName) {
    return CreatePlaylistItemFromFile(instance, fixture.Path(iName).string(), TFileImportTasks());
  }
};

TEST_F(FileImportSettingsTest, TheDefaultsApplyWithoutConfiguration) {
  TRef<IFileImportSettings> settings = Settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->GetFileImportOptions().Bits(), 0x1B83u);
  EXPECT_EQ(settings->GetDefaultItemType(), pitUnknown);
  EXPECT_EQ(settings->GetQMDFolder(), "");
  TRef<IPlaylistItem> item = ItemFor("The Band - The Song.mp3");
  EXPECT_EQ(item->GetArtist(), "The Band");
  EXPECT_EQ(item->GetTitle(), "The Song");
  EXPECT_EQ(item->GetExternalID(), "");
}

TEST_F(FileImportSettingsTest, TheConfigurationIsReadAtStart) {
  const struct {
    const char* Name;
    const char* Config;
    uint32_t Options;
    TPlaylistItemType Type;
    const char* QMDFolder;
    const char* Artist;
    const char* Title;
    const char* ExternalID;
  } cases[] = {
      {"options switched", "[FileImport]\nArtistTitleFromFilename=off\nFilenameAsExternalID=on\nImportArtwork=on\n",
       0x1B83u - 0x1000u + 0x2000u + 0x4u, pitUnknown, "", "", "The Band - The Song", "The Band - The Song"},
      {"item type and sidecar folder", "[FileImport]\nDefaultItemType=Jingle\n[Options]\nQMDFolder=/srv/qmd\n",
       0x1B83u, pitJingle, "/srv/qmd", "The Band", "The Song", ""},
      {"a type that does not exist", "[FileImport]\nDefaultItemType=Polka\n", 0x1B83u, pitUnknown, "", "The Band",
       "The Song", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fixture.WriteConfig("Tessaron", c.Config);
    Restart();
    TRef<IFileImportSettings> settings = Settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetFileImportOptions().Bits(), c.Options);
    EXPECT_EQ(settings->GetDefaultItemType(), c.Type);
    EXPECT_EQ(settings->GetQMDFolder(), c.QMDFolder);
    TRef<IPlaylistItem> item = ItemFor("The Band - The Song.mp3");
    EXPECT_EQ(item->GetArtist(), c.Artist);
    EXPECT_EQ(item->GetTitle(), c.Title);
    EXPECT_EQ(item->GetExternalID(), c.ExternalID);
  }
}

TEST_F(FileImportSettingsTest, SettersChangeTheRunningProgramOnly) {
  fixture.WriteConfig("Tessaron", "[FileImport]\nImportComment=on\n");
  Restart();
  TRef<IFileImportSettings> settings = Settings();
  settings->SetFileImportOptions(TFileImportOptions() + fioFilenameAsExternalID);
  settings->SetDefaultItemType(pitNews);
  settings->SetQMDFolder("/tmp/q");
  EXPECT_EQ(settings->GetFileImportOptions(), TFileImportOptions() + fioFilenameAsExternalID);
  EXPECT_EQ(settings->GetDefaultItemType(), pitNews);
  EXPECT_EQ(settings->GetQMDFolder(), "/tmp/q");
  TRef<IPlaylistItem> item = ItemFor("The Band - The Song.mp3");
  EXPECT_EQ(item->GetArtist(), "");
  EXPECT_EQ(item->GetExternalID(), "The Band - The Song");
  // The configuration was not written: the next start reads it again.
  Restart();
  EXPECT_EQ(Settings()->GetFileImportOptions().Bits(), 0x1B83u);
  EXPECT_EQ(Settings()->GetDefaultItemType(), pitUnknown);
}

}  // namespace
}  // namespace tessaron
