// The icon store: every icon of the windows is a PNG fetched by a logical
// name.  A file in the "images" folder beside the program replaces the
// built-in image (Qt resources ":/png/<name>.png"), so an installation can
// restyle its icons without rebuilding.  The alias table (":/pngaliases.txt",
// name=stored name) maps logical names to stored names; stored names use
// "__" where the images folder has a folder separator.  Every variant
// (height, greyed, faded) is made once and cached; the store lives in the
// GUI thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace tessaron {

// Images of one size, in order (the glyphs of buttons and lists).
class TPngImageList {
 public:
  explicit TPngImageList(int iSize) : fSize(iSize) {}
  int Size() const noexcept { return fSize; }
  int Count() const noexcept { return int(fImages.size()); }
  const QImage& Image(int iIndex) const { return fImages[size_t(iIndex)]; }
  void Add(const QImage& iImage) { fImages.push_back(iImage); }

 private:
  int fSize;
  std::vector<QImage> fImages;
};

class TPNGStore {
 public:
  // iProgramFolder holds the "images" folder (the folder of the program file).
  explicit TPNGStore(std::string iProgramFolder);

  // The image (owned by the store; empty when there is none anywhere, and
  // then not cached, so a later call tries again).  iHeight -1: stored size.
  const QImage& GetPNG(const std::string& iName, int iHeight = -1, bool iGreyed = false, bool iFaded = false);
  // The alias of a logical name, empty when it has none.
  std::string GetAlias(const std::string& iName) const;

 private:
  QImage Load(const std::string& iName, int iHeight) const;

  std::string fProgramFolder;
  std::map<std::string, std::string> fAliases;
  // Stored name -> the logical names that stand for it (the alias table
  // read backwards), so that a window asking by the stored name gets the
  // theme's picture as one asking by the logical name does.
  std::map<std::string, std::vector<std::string>> fLogicalNames;
  std::map<std::tuple<std::string, int, bool, bool>, QImage> fCache;
  QImage fEmpty;
};

// Logical image names (lower case) -> freedesktop icon theme names tried in
// order; a logical name not listed, or none of whose names the installed
// theme has, keeps its built-in glyph.  Names are looked up in any case.
const std::map<std::string, std::vector<std::string>>& ThemeIconTable();
// A picture of the icon theme by the theme's own name, for windows that name
// theme pictures directly; the theme is chosen as for the store's pictures.
QIcon ThemeIcon(const char* iThemeName);

// The store's picture iName at iHeight pixels as an icon; a null icon when
// the store has none.
QIcon StoreIcon(const std::string& iName, int iHeight);

// The program's store (created at the first call, on the program's folder).
TPNGStore& PNGStore();
// Replaces the program's store (tests; nullptr: made again on the next call).
void SetPNGStore(std::unique_ptr<TPNGStore> iStore);

// Bilinear resize of an RGB or RGB+alpha image; a one-pixel wide or high
// image is scaled by Qt's smooth transformation instead.
QImage ResamplePngImage(const QImage& iImage, int iWidth, int iHeight);
// Grey scale at full strength, alpha kept.
QImage GreyscalePng(const QImage& iImage);
// Half transparent.
QImage FadePng(const QImage& iImage);

void AddPngToImageList(TPngImageList& iList, const QImage& iImage);
// A copy of iBase's images (when given), then each name at iSize.
std::unique_ptr<TPngImageList> CreatePngImageList(int iSize, const TPngImageList* iBase,
                                                  const std::vector<std::string>& iNames, bool iGreyed, bool iFaded);
// The normal list and the disabled list (greyed and faded).
std::pair<std::unique_ptr<TPngImageList>, std::unique_ptr<TPngImageList>> CreatePngImageLists(
    int iSize, const TPngImageList* iBase, const std::vector<std::string>& iNames);

}  // namespace tessaron
