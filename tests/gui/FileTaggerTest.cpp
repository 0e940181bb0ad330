// The file tagger window: its browser host's contents kept in
// "TessaronTag.qxb" and restored at the next start, the default browser
// when there is nothing (or something damaged) to restore.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "GUIConfigTestSupport.h"
#include "configutility/FileTagger.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// A browser host whose contents are a list of folder names.
class TTaggerTestHost : public ITagBrowserHost {
 public:
  // The widget becomes a child of iOwner, so Qt deletes it with the form; tests must not touch it
  // after the form's scope ends.
  explicit TTaggerTestHost(QWidget* iOwner) : fWidget(new QWidget(iOwner)) {}
  QWidget* Widget() override { return fWidget; }
  std::string SaveAsXML() override {
    std::string xml = "<Browsers>";
    for (const std::string& b : fBrowsers) xml += "<Browser Folder=\"" + b + "\"/>";
    return xml + "</Browsers>";
  }
  // Text that does not begin with "<Browsers>" throws before a folder is added. Folders are
  // appended without clearing, so the list equals the file only on a new host.
  void LoadFromXML(const std::string& iXML) override {
    if (iXML.rfind("<Browsers>", 0) != 0) throw Exception("Invalid XML");
    // Folder=" has 8 characters, so the value starts at at + 8. For Folder="Desktop" the closing
    // quote is at at + 15, which gives 15 - 8 = 7 characters.
    for (size_t at = iXML.find("Folder=\""); at != std::string::npos; at = iXML.find("Folder=\"", at + 1))
      fBrowsers.push_back(iXML.substr(at + 8, iXML.find('"', at + 8) - at - 8));
  }
  int BrowserCount() override { return int(fBrowsers.size()); }
  void AddDefaultBrowser() override { fBrowsers.push_back("Desktop"); }
  void SetOnInsert(std::function<void(const TRef<IPlaylist>&)> iHandler) override { fOnInsert = std::move(iHandler); }

  QWidget* fWidget;
  std::vector<std::string> fBrowsers;
  std::function<void(const TRef<IPlaylist>&)> fOnInsert;
};

// The tagger keeps its file in the root folder: the test's own folder.
class TTaggerTestInstance : public test::TGUIConfigTestInstance {
 public:
  // Folder() is this instance's own temporary folder, so a test starts with no kept file.
  std::string GetRootFolder() override { return Folder().string() + "/"; }
};

class FileTaggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TTaggerTestInstance>(new TTaggerTestInstance());
    fInstance->Start();
    // A new form brings a new host, and fHost then points to the latest one; use it only while
    // that form lives.
    SetTagBrowserHostFactory([this](QWidget* iOwner, const TRef<IInstanceData>&) {
      fHost = new TTaggerTestHost(iOwner);
      return fHost;
    });
  }
  // The factory outlives the fixture and its lambda holds this, so it must be cleared here.
  void TearDown() override { SetTagBrowserHostFactory({}); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  TRef<TTaggerTestInstance> fInstance;
  TTaggerTestHost* fHost = nullptr;
};

TEST_F(FileTaggerTest, TheBrowsersAreKeptAndRestoredAtTheNextStart) {
  std::string file;
  {
    TTagFilesForm form(Inst());
    file = form.BrowserFileName();
    ASSERT_EQ(fHost->fBrowsers, (std::vector<std::string>{"Desktop"}));
    EXPECT_EQ(fHost->Widget()->parentWidget(), form.pnlBrowser);
    EXPECT_FALSE(fs::exists(file));
    // Added after the start, so it can reach the file only if the contents are collected when the
    // form closes.
    fHost->fBrowsers.push_back("/music");
  }
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::path(file).filename(), "TessaronTag.qxb");
  {
    // The new host starts empty: both entries must come from the file, and no second "Desktop" may
    // be added.
    TTagFilesForm form(Inst());
    EXPECT_EQ(fHost->fBrowsers, (std::vector<std::string>{"Desktop", "/music"}));
  }
  // A damaged file is ignored: the default browser again.
  test::WriteFileBytes(file, "<damaged");
  {
    TTagFilesForm form(Inst());
    EXPECT_EQ(fHost->fBrowsers, (std::vector<std::string>{"Desktop"}));
  }
}

TEST_F(FileTaggerTest, TheProgramsBrowserHostIsKeptInTheFile) {
  SetTagBrowserHostFactory({});
  std::string file;
  {
    TTagFilesForm form(Inst());
    file = form.BrowserFileName();
    ASSERT_NE(form.BrowserHost(), nullptr);
    EXPECT_EQ(form.BrowserHost()->Widget()->parentWidget(), form.pnlBrowser);
    EXPECT_EQ(form.ItemDialog(), nullptr);
    form.OpenItem(nullptr);
    EXPECT_EQ(form.ItemDialog(), nullptr);
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The tag is left open in the search text, so the root element may carry attributes.
  EXPECT_NE(text.str().find("<Browsers"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace tessaron
