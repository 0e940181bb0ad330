// The self-contained playlist export: files travel with the playlist, bare
// names stay unique, stored names never leave the folder, copy failures are
// decided by the progress indicator.
#include "model/QXPEPlaylistStorage.h"

#include <gtest/gtest.h>

#include "app/InstanceHelpers.h"
#include "interfaces/MultiPlaylist.h"
#include "model/ExchangeTestSupport.h"

namespace tessaron {
namespace {

using namespace test;
namespace fs = std::filesystem;

class QXPEPlaylistStorageTest : public ExchangeTest {
 protected:
  // Each file item gets a database binding, with the title as its ID. The export has to drop these
  // bindings, and without them here the later checks for empty values would pass for no reason.
  TRef<IPlaylistItem> File(const std::string& iPath, const std::string& iTitle) {
    TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(Instance(), iPath, {});
    item->SetTitle(iTitle);
    item->SetDatabase("fake-db");
    item->SetDatabaseID(iTitle);
    return TRef<IPlaylistItem>(item.get());
  }
  void Export(const TRef<IPlaylist>& iPlaylist, const std::string& iFile,
              const TRef<IProgressIndicator>& iProgress = nullptr) {
    // Every call creates a new exporter, so no state can pass from one export to the next within a
    // test.
    TRef<IPlaylistExporter> exporter(CreateObject<TQXPEPlaylistExporter>(Instance()).get());
    exporter->SavePlaylist(iPlaylist, iFile, iProgress);
  }
  TRef<IPlaylist> Import(const std::string& iFile) {
    TRef<IPlaylistImporter> importer(CreateObject<TQXPEPlaylistImporter>(Instance()).get());
    return importer->LoadPlaylist(iFile, nullptr, nullptr);
  }
  // Every item in walk order: "title=file name" (file items) or the title.
  static void Describe(const TRef<IPlaylist>& iPlaylist, std::vector<std::string>& oLines) {
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) {
      TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
      // AsFile gives null for items without a file, such as silence or a container, which then
      // appear by title alone. The "=" is what later separates the two kinds of line.
      oLines.push_back(item->AsFile() ? item->GetTitle() + "=" + item->AsFile()->GetFilename() : item->GetTitle());
      if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(item))
        Describe(container->GetPlaylist(), oLines);
      // Region numbers run from 1 to 255. The counter is an int because a uint8_t would wrap from
      // 255 to 0 and the loop would not end. HasContent is asked first, so GetContent is called
      // just for regions that hold something.
      if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(item))
        for (int region = 1; region <= 255; ++region)
          if (regions->HasContent(uint8_t(region))) Describe(regions->GetContent(uint8_t(region)), oLines);
    }
  }
  static std::vector<std::string> Describe(const TRef<IPlaylist>& iPlaylist) {
    std::vector<std::string> lines;
    Describe(iPlaylist, lines);
    return lines;
  }

  // Two source folders: x/one.mp3, y/two.mp3 and y/one.mp3 (the same bare
  // name as x/one.mp3), and a playlist holding them, one in a container and
  // one in a region, beside a silence item.
  TRef<IPlaylist> TwoFolderPlaylist() {
    // The three contents differ, so a copy can be traced to its source by its bytes. That matters
    // most for the two files called one.mp3, where a mix-up would not show in the names.
    fOne = Write("x/one.mp3", "first one");
    fTwo = Write("y/two.mp3", "two");
    fOtherOne = Write("y/one.mp3", "second one");
    TRef<IPlaylist> playlist = CreatePlaylist(Instance());
    playlist->SetTitle("Show");
    playlist->Add(TRef<IInterface>(File(fOne, "One").get()));
    playlist->Add(TRef<IInterface>(NewItem(Instance(), "Silence", 5).get()));
    TRef<IContainerPlaylistItem> container =
        Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(Instance(), "Container"));
    container->SetTitle("Block");
    container->SetDatabaseID("block");
    container->GetPlaylist()->Add(TRef<IInterface>(File(fOtherOne, "Other one").get()));
    container->GetPlaylist()->Add(TRef<IInterface>(File(fTwo, "Two again").get()));
    playlist->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.get())));
    TRef<IRegionContainerPlaylistItem> regions =
        Supports<IRegionContainerPlaylistItem>(CreatePlaylistItemByClassID(Instance(), "RegionContainer"));
    regions->SetTitle("Regions");
    // The same file as in the container above. Two items that share a source must lead to one
    // copy, and both must point to it afterwards.
    regions->GetContent(3)->Add(TRef<IInterface>(File(fTwo, "Two").get()));
    playlist->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(regions.get())));
    playlist->Add(TRef<IInterface>(File("http://example.org/stream.mp3", "Remote").get()));
    return playlist;
  }

  std::string fOne, fTwo, fOtherOne;
};

TEST_F(QXPEPlaylistStorageTest, ExportCopiesEachFileOnceAndImportPointsToTheNewFolder) {
  TRef<IPlaylist> playlist = TwoFolderPlaylist();
  // Recorded before the export, for two uses: to show that the given playlist is left as it was,
  // and to find the source files again when the bytes are compared.
  const std::vector<std::string> before = Describe(playlist);
  TRef<TRecordingProgress> progress = NewProgress();
  const std::string exported = fDir / "export/show.qxpe";
  fs::create_directories(fDir.Path() / "export");
  Export(playlist, exported, progress.get());

  // The given playlist keeps its names and bindings.
  EXPECT_EQ(Describe(playlist), before);
  // Describe does not include the database binding, so this needs a check of its own. The export
  // removes the binding from what it writes, not from the caller's item.
  EXPECT_EQ(playlist->GetItem(0)->GetDatabaseID(), "One");

  // Each file once, in sorted order; the same bare name twice gets a number.
  EXPECT_EQ(progress->fMax, 3);
  // The order is that of the full paths, not of the playlist, where y/one.mp3 and y/two.mp3 come
  // in a container. It also settles the names: x/one.mp3 comes first and keeps one.mp3, and
  // y/one.mp3 becomes "one (2).mp3".
  EXPECT_EQ(progress->fCurrentItems, (std::vector<std::string>{fOne, fOtherOne, fTwo}));
  EXPECT_EQ(progress->fTitles, (std::vector<std::string>{"Copy files..."}));
  EXPECT_EQ(ReadFileBytes(fDir.Path() / "export/one.mp3"), "first one");
  EXPECT_EQ(ReadFileBytes(fDir.Path() / "export/one (2).mp3"), "second one");
  EXPECT_EQ(ReadFileBytes(fDir.Path() / "export/two.mp3"), "two");
  const std::string xml = ReadFileBytes(exported);
  EXPECT_NE(xml.find("<Filename>one (2).mp3</Filename>"), std::string::npos) << xml;
  // A folder path left in the file would still work on this machine, since the sources are there.
  // Searching the text finds it where playing the import would not.
  EXPECT_EQ(xml.find(fDir.Path().string()), std::string::npos) << xml;
  EXPECT_EQ(xml.find("fake-db"), std::string::npos) << xml;

  // Carried to another folder and imported there.
  fs::create_directories(fDir.Path() / "carried");
  // The copy goes to a folder the exporter knew nothing of. The names in the import must follow
  // the place of the playlist file, so a path to the export folder would show up in the comparison
  // below.
  for (const char* name : {"show.qxpe", "one.mp3", "one (2).mp3", "two.mp3"})
    fs::copy_file(fDir.Path() / "export" / name, fDir.Path() / "carried" / name);
  TRef<IPlaylist> imported = Import(fDir / "carried/show.qxpe");
  EXPECT_EQ(imported->GetTitle(), "Show");
  const std::string carried = (fDir.Path() / "carried").string() + "/";
  EXPECT_EQ(Describe(imported),
            (std::vector<std::string>{"One=" + carried + "one.mp3", "Silence", "Block",
                                      "Other one=" + carried + "one (2).mp3", "Two again=" + carried + "two.mp3",
                                      "Regions", "Two=" + carried + "two.mp3", "Remote=http://example.org/stream.mp3"}));
  // Every file item plays the same bytes as before.
  std::vector<std::string> originals, copies;
  // Takes the lines with "=" that hold no web address and reads the file named behind the first
  // "=". This relies on titles without that character, which holds for the ones used here.
  for (const std::string& line : before)
    if (size_t eq = line.find('='); eq != std::string::npos && line.find("http:") == std::string::npos)
      originals.push_back(ReadFileBytes(line.substr(eq + 1)));
  for (const std::string& line : Describe(imported))
    if (size_t eq = line.find('='); eq != std::string::npos && line.find("http:") == std::string::npos)
      copies.push_back(ReadFileBytes(line.substr(eq + 1)));
  // Compared as lists in walk order, so each item must have its own bytes, and two swapped files
  // would be noticed.
  EXPECT_EQ(copies, originals);
  EXPECT_EQ(imported->GetItem(0)->GetDatabase(), "");
  EXPECT_EQ(imported->GetItem(2)->GetDatabaseID(), "");

  // Apart from the file names and the database bindings, the same playlist:
  // fields, entries, their metadata and the content of containers and regions.
  TRef<IPlaylist> expected = Supports<IPlaylist>(playlist->Clone());
  const std::map<std::string, std::string> moved{
      {fOne, carried + "one.mp3"}, {fOtherOne, carried + "one (2).mp3"}, {fTwo, carried + "two.mp3"}};
  // The walk just gathers the items, including those in containers and regions. They are changed
  // afterwards, so nothing is altered while the walk is under way.
  std::vector<TRef<IPlaylistItem>> items;
  ForEachPlaylistItem(
      expected, [&](const TRef<IPlaylistItem>& iItem, const TRef<IStrings>&) { items.push_back(iItem); }, nullptr);
  for (const TRef<IPlaylistItem>& item : items) {
    item->SetDatabase("");
    item->SetDatabaseID("");
    // Asks the map before using at(), which throws for an unknown key. The stream item has a file
    // name that is not in the map, and it has to keep it.
    if (item->AsFile() && moved.count(item->AsFile()->GetFilename()))
      item->AsFile()->SetFilename(moved.at(item->AsFile()->GetFilename()));
  }
  EXPECT_EQ(imported->GetXML(true), expected->GetXML(true));
}

TEST_F(QXPEPlaylistStorageTest, AFileInTheExportFolderStaysAndKeepsItsName) {
  const std::string inside = Write("export/one.mp3", "already here");
  const std::string outside = Write("x/one.mp3", "from outside");
  TRef<IPlaylist> playlist = CreatePlaylist(Instance());
  // The outside file comes first, yet the file already in the folder keeps its name.
  playlist->Add(TRef<IInterface>(File(outside, "Outside").get()));
  playlist->Add(TRef<IInterface>(File(inside, "Inside").get()));
  TRef<TRecordingProgress> progress = NewProgress();
  Export(playlist, fDir / "export/show.qxpe", progress.get());
  // One copy is made, that of the outside file. The inside file needs none, and its name is taken
  // before names are given out, so the outside file gets the number although it is the first
  // entry.
  EXPECT_EQ(progress->fCurrentItems, (std::vector<std::string>{outside}));
  EXPECT_EQ(ReadFileBytes(fDir.Path() / "export/one.mp3"), "already here");
  EXPECT_EQ(ReadFileBytes(fDir.Path() / "export/one (2).mp3"), "from outside");
  TRef<IPlaylist> imported = Import(fDir / "export/show.qxpe");
  const std::string folder = (fDir.Path() / "export").string() + "/";
  // The numbering changes file names but not the order of the entries: Outside still comes first.
  EXPECT_EQ(Describe(imported),
            (std::vector<std::string>{"Outside=" + folder + "one (2).mp3", "Inside=" + folder + "one.mp3"}));
}

TEST_F(QXPEPlaylistStorageTest, StoredNamesStayInsideTheFolder) {
  // A hand-made file whose names point elsewhere.
  TRef<IPlaylist> playlist = CreatePlaylist(Instance());
  for (const char* name : {"../escape.mp3", "/etc/passwd", "..\\..\\windows.mp3", "sub/../..", "plain.mp3", "..", ".",
                           "a/..", "a/", "x\\."})
    playlist->Add(TRef<IInterface>(File(name, name).get()));
  const std::string file = fDir / "target/evil.qxpe";
  fs::create_directories(fDir.Path() / "target");
  // The plain exporter is used to get the names into the file as they stand. The self-contained
  // one would try to copy the files and write bare names, and the importer would have nothing to
  // strip.
  TRef<IPlaylistExporter> plain(
      Supports<IPlaylistExporter>(FindFactoryClass(Instance()->GetFactory(), IPlaylistExporter::IID, "QXPExport")
                                      ->CreateInstance(Instance())));
  plain->SavePlaylist(playlist, file, nullptr);

  const std::string folder = (fDir.Path() / "target").string() + "/";
  std::vector<std::string> names;
  TRef<IPlaylist> imported = Import(file);
  for (int32_t i = 0; i < imported->GetCount(); ++i) names.push_back(imported->GetItem(i)->AsFile()->GetFilename());
  // Names of no file in the folder leave the item without a file, with the
  // reason.
  EXPECT_EQ(names, (std::vector<std::string>{folder + "escape.mp3", folder + "passwd", folder + "windows.mp3", "",
                                             folder + "plain.mp3", "", "", "", "", ""}));
  for (int32_t i = 0; i < imported->GetCount(); ++i) {
    const std::string error = imported->GetItem(i)->GetAttributes()->GetValue("Error Message");
    if (names[size_t(i)].empty()) {
      EXPECT_NE(error.find("No file is named by"), std::string::npos) << i;
      // The message quotes the stored name, and items keep their places in the import, so index i
      // in both playlists is the same entry. The user can thus see which name was turned down.
      EXPECT_NE(error.find(playlist->GetItem(i)->AsFile()->GetFilename()), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "") << names[size_t(i)];
      // rfind with position 0 tests whether the text begins with the folder. The path is
      // normalised first, since one with ".." inside could begin with the folder and still lead
      // out of it.
      EXPECT_EQ(fs::path(names[size_t(i)]).lexically_normal().string().rfind(folder, 0), 0u) << names[size_t(i)];
      EXPECT_NE(names[size_t(i)], folder);
    }
  }
}

TEST_F(QXPEPlaylistStorageTest, CopyFailuresAreDecidedByTheIndicator) {
  // The path is just put together here and no file is written, so the first attempt to copy it has
  // to fail. The retry part creates it later.
  const std::string missing = (fDir.Path() / "x/late.mp3").string();
  const std::string present = Write("x/here.mp3", "here");
  // Builds a new playlist for each of the three exports, so none of them works on items that an
  // earlier run has handled.
  auto playlist = [&] {
    TRef<IPlaylist> p = CreatePlaylist(Instance());
    p->Add(TRef<IInterface>(File(present, "Here").get()));
    p->Add(TRef<IInterface>(File(missing, "Late").get()));
    return p;
  };
  fs::create_directories(fDir.Path() / "out");

  // Skip: the file is left out, the playlist is written.
  TRef<TRecordingProgress> skip = NewProgress();
  // No answer is set on this indicator, so its default decides, and the outcome below is that of
  // skipping.
  Export(playlist(), fDir / "out/skip.qxpe", skip.get());
  ASSERT_EQ(skip->fQuestions.size(), 1u);
  // Compares the beginning up to the colon. The reason that follows comes from the failed copy and
  // may differ between systems.
  EXPECT_EQ(skip->fQuestions[0].rfind("Error copying " + missing + " to " + (fDir / "out/late.mp3") + ": ", 0), 0u)
      << skip->fQuestions[0];
  EXPECT_TRUE(fs::exists(fDir.Path() / "out/skip.qxpe"));
  EXPECT_FALSE(fs::exists(fDir.Path() / "out/late.mp3"));
  // Both files count as steps, the skipped one too, so the progress reaches its maximum even when
  // a file is left out.
  EXPECT_EQ(skip->fSteps, 2);

  // Abort: no playlist file.
  TRef<TRecordingProgress> abort = NewProgress();
  abort->fAnswer = [](const std::string&) { return srtAbort; };
  try {
    Export(playlist(), fDir / "out/abort.qxpe", abort.get());
    // Reached when the export returns normally. Without this line the test would pass if the abort
    // raised no error at all.
    ADD_FAILURE() << "no error";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Process aborted.");
  }
  EXPECT_FALSE(fs::exists(fDir.Path() / "out/abort.qxpe"));
  // The indicator is stopped although the export ends with an exception, so a progress display is
  // not left open after an abort.
  EXPECT_EQ(abort->fStops, 1);

  // Retry: the file turned up in the meantime.
  TRef<TRecordingProgress> retry = NewProgress();
  // The file is written from within the answer, between the failed attempt and the next one. The
  // second attempt then succeeds, which is why one question is expected and not two.
  retry->fAnswer = [&](const std::string&) {
    WriteFileBytes(missing, "late");
    return srtRetry;
  };
  Export(playlist(), fDir / "out/retry.qxpe", retry.get());
  EXPECT_EQ(retry->fQuestions.size(), 1u);
  EXPECT_EQ(ReadFileBytes(fDir.Path() / "out/late.mp3"), "late");
}

TEST_F(QXPEPlaylistStorageTest, StoredFileNames) {
  const struct {
    const char* Stored;
    const char* Name;
  } cases[] = {{"a.mp3", "a.mp3"},       {"../a.mp3", "a.mp3"}, {"..", ""},         {".", ""},
               {"dir\\b.mp3", "b.mp3"}, {"/abs/c.mp3", "c.mp3"}, {"x/..", ""}, {"", ""}};
  // Tests the name rule without a playlist or files. An empty result means that no file is named,
  // so a caller has to check for it before joining it to a folder: "x/.." gives empty, not "x".
  for (const auto& c : cases) EXPECT_EQ(QXPEStoredFileName(c.Stored), c.Name) << c.Stored;
}

TEST_F(QXPEPlaylistStorageTest, RegisteredExporterFirst) {
  RegisterQXPEPlaylistStorages(Instance()->GetFactory());
  TRef<IFileStorageClass> exporter = Supports<IFileStorageClass>(
      FindFactoryClass(Instance()->GetFactory(), IPlaylistExporter::IID, "QXPEExport"));
  TRef<IFileStorageClass> importer = Supports<IFileStorageClass>(
      FindFactoryClass(Instance()->GetFactory(), IPlaylistImporter::IID, "QPXEImport"));
  // Asserted because the checks below use both pointers, and a class that was not found would
  // leave one of them null.
  ASSERT_TRUE(exporter && importer);
  EXPECT_TRUE(importer->SupportsExtension("qxpe"));
  // The two extensions differ by one letter, so this guards against a match by prefix, with which
  // the importer would also take plain playlists.
  EXPECT_FALSE(importer->SupportsExtension("qxp"));
  // The filter is one line in the form text=pattern, with a line end behind it. The exact
  // comparison includes that line end.
  EXPECT_EQ(exporter->GetFileFilter()->GetText(), "Vantor PELLADO exported playlist (*.qxpe)=*.qxpe\r\n");
  EXPECT_EQ(importer->GetClassDescription(), "QXPE Import");
}

}  // namespace
}  // namespace tessaron
