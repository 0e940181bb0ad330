/*
 * Checks the image store, image resampling, the clipboard helpers and the functions that fill
 * menus and combo boxes. The image tests work on a store set for the whole process and bound to a
 * temporary folder: they write PNG files there, ask for pictures by name and look at pixels, sizes
 * and addresses. A picture once found is cached, so a file meant to replace one is written before
 * its name is first asked for. The clipboard tests write to the application's clipboard and read
 * it back, so its contents carry over from one to the next. The menu tests fill plain Qt widgets,
 * trigger actions and read the result.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

#include "GUITestSupport.h"
#include "framework/Enum.h"
#include "framework/FactoryClassAdapter.h"
#include "framework/TextHelpers.h"
#include "gui/Clipboard.h"
#include "gui/Menus.h"
#include "gui/PNGStore.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"
#include "model/SilencePlaylistItem.h"

namespace tessaron {
namespace {

// A program folder with an "images" folder.
class PNGStoreTest : public ::testing::Test {
 protected:
  test::TTempDir folder;
  PNGStoreTest() { SetPNGStore(std::make_unique<TPNGStore>(folder.Path().string())); }
  // The destructor body runs before the member folder is destroyed, so the store is gone before
  // its directory. The next test starts with a new store and none of this one's cached pictures.
  ~PNGStoreTest() override { SetPNGStore(nullptr); }
  void WriteImage(const std::string& iRelative, int iWidth, int iHeight, QColor iColor) {
    const QString file = QString::fromStdString((folder.Path() / "images" / iRelative).string());
    // Saving an image does not create folders, so those in iRelative are made first.
    QDir().mkpath(QFileInfo(file).path());
    QImage image(iWidth, iHeight, QImage::Format_ARGB32);
    image.fill(iColor);
    // A failed ASSERT leaves only this helper, not the test that called it: the test goes on with
    // the failure recorded.
    ASSERT_TRUE(image.save(file, "PNG"));
  }
};

TEST_F(PNGStoreTest, FilesInTheImagesFolderOverrideTheBuiltInImages) {
  TPNGStore& store = PNGStore();
  const QImage& builtIn = store.GetPNG("logicon_info");
  ASSERT_FALSE(builtIn.isNull());
  EXPECT_EQ(builtIn.height(), 16);
  EXPECT_EQ(store.GetAlias("logicon_info"), "tessaron__16x16__logicon__info");
  // The stored name's file replaces it, the "__" being folders.
  WriteImage("tessaron/16x16/logicon/warning.png", 32, 32, Qt::red);
  const QImage& replaced = store.GetPNG("logicon_warning");
  EXPECT_EQ(replaced.height(), 32);
  EXPECT_EQ(replaced.pixelColor(5, 5), QColor(Qt::red));
  // A name of its own in the folder wins over the alias.
  WriteImage("logicon_error.png", 8, 8, Qt::blue);
  EXPECT_EQ(store.GetPNG("logicon_error").pixelColor(1, 1), QColor(Qt::blue));
}

TEST_F(PNGStoreTest, VariantsAreScaledGreyedFadedAndCached) {
  WriteImage("wide.png", 64, 32, QColor(200, 40, 40));
  TPNGStore& store = PNGStore();
  // The second argument is the wanted height and the width follows it: 64x32 at height 16 becomes
  // 32x16. With -1 the picture keeps its own height, 32.
  const QImage& half = store.GetPNG("wide", 16);
  EXPECT_EQ(half.size(), QSize(32, 16));
  EXPECT_EQ(store.GetPNG("wide", -1).height(), 32);
  // Addresses are compared, not pixels: the same arguments must give the same cached object, and
  // the greyed variant an object of its own. The reference half must therefore stay valid while
  // more variants are added.
  EXPECT_EQ(&store.GetPNG("wide", 16), &half);
  EXPECT_NE(&store.GetPNG("wide", 16, true), &half);
  const QImage& disabled = store.GetPNG("wide", 16, true, true);
  const QColor c = disabled.pixelColor(8, 8);
  // Equal red, green and blue mean grey. The source is opaque, so fading to half gives an alpha of
  // 255 / 2 = 127, rounded down.
  EXPECT_EQ(c.red(), c.green());
  EXPECT_EQ(c.green(), c.blue());
  EXPECT_EQ(c.alpha(), 127);
  test::KeepReferenceImage(disabled, "png_greyed_faded");
}

TEST_F(PNGStoreTest, AMissingImageIsEmptyAndTriedAgain) {
  TPNGStore& store = PNGStore();
  // If this miss were cached, the second request would still return an empty image although the
  // file exists by then.
  EXPECT_TRUE(store.GetPNG("no_such_icon").isNull());
  WriteImage("no_such_icon.png", 4, 4, Qt::green);
  EXPECT_FALSE(store.GetPNG("no_such_icon").isNull());
}

// Every image name the windows ask for (the alias table lists them all, the
// item types in the case the grid asks them) has a picture; the names the
// theme table maps are drawn by the installed icon theme, not by the
// placeholder glyph built in.
TEST_F(PNGStoreTest, EveryImageNameHasAPictureAndMappedNamesComeFromTheIconTheme) {
  TPNGStore& store = PNGStore();
  QFile aliases(":/pngaliases.txt");
  ASSERT_TRUE(aliases.open(QIODevice::ReadOnly | QIODevice::Text));
  std::vector<std::string> names;
  while (!aliases.atEnd()) {
    const QString line = QString::fromUtf8(aliases.readLine()).trimmed();
    // A line counts only with a name before its '=': "a=b" gives "a", while a line without '='
    // (-1) or starting with it (0) is skipped.
    if (line.indexOf('=') > 0) names.push_back(line.left(line.indexOf('=')).toStdString());
  }
  // An empty or barely read table would let the loop over the names pass with almost nothing
  // checked.
  ASSERT_GT(names.size(), 50u);
  for (int v = 0; v < int(TEnumTraits<TPlaylistItemType>::Count); ++v)
    names.push_back("itemtype_" + TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(v)));
  for (const std::string& name : names) EXPECT_FALSE(store.GetPNG(name, 16).isNull()) << name;
  EXPECT_FALSE(store.GetPNG("itemtype_Music", 16).isNull());
  // What the playout window shows at first sight is a picture of the theme,
  // not a drawn placeholder: the deck bar, the grid's link column and the
  // types of the common items.
  for (const char* name : {"button_start", "button_stop", "button_pause", "button_pfl", "button_loop", "button_hook",
                           "button_close", "button_reset", "button_fadeout", "button_next", "button_previous",
                           "icon_linked", "icon_notlinked", "itemtype_music", "itemtype_silence", "itemtype_stream",
                           "itemtype_news", "itemtype_jingle", "itemtype_container", "itemtype_break"})
    EXPECT_EQ(ThemeIconTable().count(name), 1u) << name;
  EXPECT_EQ(store.GetAlias("ItemType_Music"), store.GetAlias("itemtype_music"));
  // Every item type's row shows a picture of the theme, the type not set too.
  for (int v = 0; v < int(TEnumTraits<TPlaylistItemType>::Count); ++v) {
    // The theme table is asked directly here, so the key is put in lower case first; the store's
    // own lookups above take either case.
    const std::string name = "itemtype_" + LowerCase(TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(v)));
    EXPECT_EQ(ThemeIconTable().count(name), 1u) << name;
  }
  // A window that asks by the stored name gets the theme's picture too.
  for (const char* name : {"button_pfl", "button_jump", "dbicon_database", "button_start"}) {
    ASSERT_FALSE(store.GetAlias(name).empty()) << name;
    // QImage's == compares contents, so the two names need not share one cached object.
    EXPECT_EQ(store.GetPNG(store.GetAlias(name), 16), store.GetPNG(name, 16)) << name;
  }

  // One row with 16 pixels for each table entry: the third picture is drawn at x = 32.
  QImage strip(16 * int(ThemeIconTable().size()), 16, QImage::Format_ARGB32);
  strip.fill(Qt::white);
  QPainter painter(&strip);
  int x = 0;
  for (const auto& [name, themeNames] : ThemeIconTable()) {
    bool themed = false;
    // The theme names of an entry are alternatives: one that the installed theme has is enough.
    for (const std::string& themeName : themeNames) themed |= QIcon::hasThemeIcon(QString::fromStdString(themeName));
    EXPECT_TRUE(themed) << name << " has no picture in the icon theme " << QIcon::themeName().toStdString();
    const QImage& picture = store.GetPNG(name, 16);
    EXPECT_EQ(picture.height(), 16) << name;
    // Read straight from the resources, past the store, to get the placeholder itself. A null
    // image means there is none to compare with.
    QImage builtIn(QString::fromStdString(":/png/" + store.GetAlias(name) + ".png"));
    if (!builtIn.isNull()) {
      // Images of different size or format are unequal whatever they show. Both sides are brought
      // to 16 pixels and ARGB32, so that only a different picture can pass.
      EXPECT_NE(picture.convertToFormat(QImage::Format_ARGB32),
                ResamplePngImage(builtIn, 16, 16).convertToFormat(QImage::Format_ARGB32))
          << name;
    }
    painter.drawImage(x, 0, picture);
    x += 16;
  }
  // Painting must be finished before the image is saved.
  painter.end();
  test::KeepReferenceImage(strip, "theme_icons");
}

TEST(ResamplePngImageTest, BilinearAndOnePixelImages) {
  QImage ramp(3, 1, QImage::Format_ARGB32);
  ramp.setPixel(0, 0, qRgb(0, 0, 0));
  ramp.setPixel(1, 0, qRgb(100, 100, 100));
  ramp.setPixel(2, 0, qRgb(200, 200, 200));
  // One pixel high: Qt's smooth scaling, no division by zero.
  EXPECT_EQ(ResamplePngImage(ramp, 6, 2).size(), QSize(6, 2));
  // The left column is black and the right one white in both rows, so the result depends on x
  // alone. At x = 2 the value is 255 * 0.5 = 127.5, and the expected 128 shows that it is rounded,
  // not cut off.
  QImage square(2, 2, QImage::Format_ARGB32);
  square.fill(qRgb(0, 0, 0));
  square.setPixel(1, 0, qRgb(255, 255, 255));
  square.setPixel(1, 1, qRgb(255, 255, 255));
  const QImage big = ResamplePngImage(square, 4, 4);
  EXPECT_EQ(qRed(big.pixel(0, 0)), 0);
  EXPECT_EQ(qRed(big.pixel(2, 0)), 128);  // x / (4 / 1) = 0.5 between black and white
}

class ClipboardTest : public ::testing::Test {
 protected:
  TRef<test::TGUITestInstance> instance = test::NewGUITestInstance();
  // Built from instance, so it must stay declared after it.
  TRef<IInstanceData> inst{instance.get()};
};

TEST_F(ClipboardTest, FileListsAndTextRoundTrip) {
  ASSERT_TRUE(OpenAppClipboard());
  EmptyAppClipboard();
  SetClipboardFiles({"/music/a song.mp3", "/music/b.flac"});
  // Set in the same open and close as the file list, and must not push it out. The umlauts test
  // the text conversion, and the text is a whole XML element because GetClipboardXML parses it
  // below.
  SetClipboardWideText(RegisterClipboardFormatName("Tessaron Test"), "<Test>äö</Test>");
  CloseAppClipboard();
  ASSERT_TRUE(ClipboardHasFiles());
  EXPECT_EQ(GetClipboardFiles(), (std::vector<std::string>{"/music/a song.mp3", "/music/b.flac"}));
  EXPECT_TRUE(ClipboardHasFormat("Tessaron Test"));
  EXPECT_EQ(GetClipboardWideText("Tessaron Test"), "<Test>äö</Test>");
  EXPECT_EQ(GetClipboardXML("Tessaron Test")->GetDocumentElement()->GetNodeName(), "Test");
  try {
    // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
    GetClipboardWideText("Tessaron Missing");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read clipboard data: 61");
  }
}

TEST_F(ClipboardTest, APlaylistTravelsAsItsFormatAndAsText) {
  auto playlist = CreateObject<TPlaylist>(inst);
  auto item = CreateObject<TSilencePlaylistItem>(inst);
  item->SetTitle("Pause");
  playlist->Add(TRef<IInterface>(item.get()));
  CopyListToClipboard(TRef<IPersistentList>(playlist.get()));
  EXPECT_EQ(playlist->GetClipboardFormatName(), "Tessaron Playlist");
  ASSERT_TRUE(ClipboardHasFormat("Tessaron Playlist"));
  const std::string xml = GetClipboardWideText("Tessaron Playlist");
  EXPECT_NE(xml.find("Pause"), std::string::npos);
  // Plain text carries the same XML, so a program that does not know the playlist format can still
  // paste it.
  EXPECT_EQ(GetClipboardWideText(CF_UNICODETEXT), xml);
  // This also shows that copying a list removes a file list left on the clipboard earlier.
  EXPECT_FALSE(ClipboardHasFiles());  // no file items
}

TEST(MenusTest, ClassMenuGroupsByCategoryAndReportsTheListIndex) {
  struct TClass : public TInterfacedObject, public virtual IFactoryClass {
    TClass(std::string iDescription, std::string iCategory) : fDescription(iDescription), fCategory(iCategory) {}
    std::string GetClassID() override { return fDescription; }
    std::string GetClassDescription() override { return fDescription; }
    std::string GetClassTypeDescription() override { return {}; }
    std::string GetClassCategory() override { return fCategory; }
    int32_t GetClassPriority() override { return 0; }
    void InitializeClass(const TRef<IInstanceData>&) override {}
    TRef<IInterface> CreateInstance(const TRef<IInstanceData>&) override { return {}; }
    TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) override {
      return {};
    }
    std::string fDescription, fCategory;
  };
  // Categories come first, in the order they first appear, then the classes without one: A and C
  // under "Tools", D under "Audio", and B last although it is second in the list.
  TFactoryClassList classes{TRef<IFactoryClass>(new TClass("A", "Tools")), TRef<IFactoryClass>(new TClass("B", "")),
                            TRef<IFactoryClass>(new TClass("C", "Tools")), TRef<IFactoryClass>(new TClass("D", "Audio"))};
  QMenu menu;
  int clicked = -1;
  FillClassMenu(&menu, classes, [&](int i) { clicked = i; });
  const auto top = menu.actions();
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0]->text(), "Tools");
  EXPECT_EQ(top[1]->text(), "Audio");
  EXPECT_EQ(top[2]->text(), "B");
  const auto tools = top[0]->menu()->actions();
  ASSERT_EQ(tools.size(), 2);
  EXPECT_EQ(tools[1]->text(), "C");
  // C is entry 1 of its submenu but index 2 in classes; the handler must get the index in the
  // list.
  tools[1]->trigger();
  EXPECT_EQ(clicked, 2);
}

TEST(MenusTest, SearchFieldsComboBoxesAndWords) {
  QMenu menu;
  FillSearchFieldsMenu(&menu, TDatabaseSearchFields{dbsfArtist});
  // Only Artist is ticked at first. Unticking entry 0 removes it, and triggering entries 1 and 4
  // toggles them on, which leaves Title and ID.
  menu.actions()[0]->setChecked(false);
  menu.actions()[1]->trigger();
  menu.actions()[4]->trigger();
  EXPECT_EQ(GetSearchFieldsFromMenu(&menu), (TDatabaseSearchFields{dbsfTitle, dbsfID}));
  QComboBox types, timings;
  FillItemTypeComboBox(&types);
  FillTimingComboBox(&timings);
  ASSERT_EQ(types.count(), 31);
  EXPECT_EQ(types.itemText(23), "Break");
  EXPECT_FALSE(types.itemIcon(23).isNull());
  EXPECT_EQ(timings.itemText(1), "Hard fixed time");
  std::string word = "unchanged";
  BrowserCommandToString(bcToggleSelect, word);
  EXPECT_EQ(word, "TOGGLE SELECT");
  // No command has the value 40, so the word must keep what the call before put there.
  BrowserCommandToString(TBrowserCommand(40), word);
  EXPECT_EQ(word, "TOGGLE SELECT");
  // The name comes without the "button_" that the image store's names carry, as in
  // "button_fadeout".
  EXPECT_EQ(PlayerButtonImageName(btnFadeOut), "fadeout");
  QStringList formats;
  FillTimeFormatList(formats);
  EXPECT_EQ(formats, (QStringList{"hh:n!n:ss", "hh:n!n:ss.u", "hh:n!n:ss.zzz", "hh:nn:ss", "nn:s!s", "nn:s!s.u"}));
  QGroupBox box("Options");
  EnableGroupBox(&box, false);
  EXPECT_FALSE(box.isEnabled());
  // A disabled widget's palette answers for its disabled colours, so this is the grey the title
  // has in that state.
  EXPECT_EQ(box.palette().color(QPalette::WindowText), QColor(128, 128, 128));
}

}  // namespace
}  // namespace tessaron
