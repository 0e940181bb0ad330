#include "gui/PNGStore.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QTextStream>
#include <cmath>
#include <regex>

#include "framework/FileHelpers.h"

namespace tessaron {

namespace {

std::unique_ptr<TPNGStore> gStore;

std::string ReplaceAll(std::string iText, const std::string& iFrom, const std::string& iTo) {
  for (size_t pos = 0; (pos = iText.find(iFrom, pos)) != std::string::npos; pos += iTo.size())
    iText.replace(pos, iFrom.size(), iTo);
  return iText;
}

std::string Lower(std::string iText) {
  for (char& c : iText) c = char(std::tolower(static_cast<unsigned char>(c)));
  return iText;
}

// The themes looked for when no desktop session chose one (a window manager
// under a virtual display, the offscreen tests): the first one installed.
void ChooseIconTheme() {
  static bool chosen = false;
  if (chosen) return;
  chosen = true;
  QStringList paths = QIcon::themeSearchPaths();
  for (const char* folder : {"/usr/share/icons", "/usr/local/share/icons"})
    if (!paths.contains(folder) && QDir(folder).exists()) paths << folder;
  QIcon::setThemeSearchPaths(paths);
  const QString current = QIcon::themeName();
  if (!current.isEmpty() && current != "hicolor" && QIcon::hasThemeIcon("media-playback-start")) return;
  for (const char* theme : {"breeze", "Adwaita"}) {
    for (const QString& path : paths)
      if (QFile::exists(path + "/" + theme + "/index.theme")) {
        QIcon::setThemeName(theme);
        return;
      }
  }
}

// The size a stored name carries ("tessaron__16x16__button__start": 16);
// 0 for a name without one.
int NameSize(const std::string& iName) {
  static const std::regex size(R"(__(\d+)x\d+__)");
  std::smatch match;
  return std::regex_search(iName, match, size) ? std::stoi(match[1].str()) : 0;
}

// The stored size of a built-in image, 16 when its name does not say.
int StoredSize(const std::string& iStored) {
  const int size = NameSize(iStored);
  return size > 0 ? size : 16;
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& ThemeIconTable() {
  // Logical image name -> freedesktop icon names, the first one the theme has
  // wins.  Names missing here keep their drawn built-in glyph.
  static const std::map<std::string, std::vector<std::string>> table = {
      {"button_start", {"media-playback-start"}},
      {"button_pause", {"media-playback-pause"}},
      {"button_stop", {"media-playback-stop"}},
      {"button_close", {"media-eject", "window-close"}},
      {"button_pfl", {"audio-headphones", "audio-speakers"}},
      {"button_jump", {"go-jump", "go-next"}},
      {"button_loop", {"media-playlist-repeat", "view-refresh"}},
      {"button_fadeout", {"audio-volume-low", "audio-volume-medium"}},
      {"button_previous", {"media-skip-backward"}},
      {"button_next", {"media-skip-forward"}},
      {"button_reset", {"edit-undo", "view-refresh"}},
      {"automation_play", {"media-playback-start"}},
      {"automation_stop", {"media-playback-stop"}},
      {"automation_next", {"media-skip-forward"}},
      {"icon_file", {"audio-x-generic"}},
      {"icon_comment", {"text-x-generic"}},
      {"icon_container", {"folder"}},
      {"icon_command", {"utilities-terminal"}},
      {"icon_history", {"document-open-recent"}},
      {"icon_error", {"dialog-error"}},
      {"icon_attention", {"dialog-warning"}},
      {"icon_linked", {"insert-link"}},
      {"dbicon_folder", {"folder"}},
      {"dbicon_folderroot", {"folder"}},
      {"dbicon_item", {"audio-x-generic"}},
      {"dbicon_database", {"drive-harddisk"}},
      {"dbicon_connecting", {"view-refresh"}},
      // The log's category icons stay drawn: they differ in shape, so they
      // read also where colours do not; the theme's dialog badges at 16
      // pixels are filled shapes of much the same outline.
      {"encoder_state_error", {"dialog-error"}},
      {"prebuffer_error", {"dialog-error"}},
      {"itemtype_music", {"audio-x-generic"}},
      {"itemtype_voice", {"audio-input-microphone"}},
      // What every row and deck shows at first sight: the link column, the
      // hook button and the item types of the common items.
      {"button_hook", {"anchor", "bookmark-new"}},
      {"icon_notlinked", {"remove-link"}},
      {"icon_endofchain", {"go-last"}},
      {"icon_silence", {"audio-volume-muted"}},
      {"icon_stream", {"network-wireless", "radio"}},
      {"icon_playlist", {"view-media-playlist"}},
      {"icon_break", {"media-playback-pause"}},
      {"icon_regioncontainer", {"folder-sound", "folder"}},
      {"icon_advertisement", {"view-financial-list"}},
      {"itemtype_silence", {"audio-volume-muted"}},
      {"itemtype_stream", {"network-wireless", "radio"}},
      {"itemtype_container", {"folder"}},
      {"itemtype_break", {"media-playback-pause"}},
      {"itemtype_command", {"utilities-terminal"}},
      {"itemtype_news", {"news-subscribe"}},
      {"itemtype_weather", {"weather-few-clouds"}},
      {"itemtype_traffic", {"car"}},
      {"itemtype_advertising", {"view-financial-list"}},
      {"itemtype_jingle", {"media-album-track"}},
      {"itemtype_sound", {"speaker"}},
      {"itemtype_effect", {"speaker"}},
      {"itemtype_stationid", {"radio"}},
      {"itemtype_show", {"view-calendar-day"}},
      // The rest of the item types, so that no row shows a placeholder: a
      // file whose type is not set is music as far as its picture goes.
      {"itemtype_unknown", {"audio-x-generic"}},
      {"itemtype_package", {"package-x-generic"}},
      {"itemtype_trailer", {"media-playlist-append"}},
      {"itemtype_promo", {"flag"}},
      {"itemtype_sponsorship", {"emblem-favorite"}},
      {"itemtype_sweeper", {"audio-volume-high"}},
      {"itemtype_drop", {"insert-text"}},
      {"itemtype_bed", {"folder-music"}},
      {"itemtype_instrumental", {"applications-multimedia"}},
      {"itemtype_dummy", {"dialog-question"}},
      {"itemtype_other", {"tag"}},
      {"itemtype_custom1", {"tag"}},
      {"itemtype_custom2", {"tag"}},
      {"itemtype_custom3", {"tag"}},
      {"itemtype_custom4", {"tag"}},
      // The timings of entries and template items, and the state of an
      // hour, each a shape of its own: the built-in glyphs are discs that
      // differ by colour alone.
      {"timing_normal", {"go-next"}},
      {"timing_hard", {"object-locked", "changes-prevent"}},
      {"timing_soft", {"chronometer", "appointment-soon"}},
      {"timing_backtimed", {"media-seek-backward", "go-previous"}},
      {"timing_excluded", {"dialog-cancel", "action-unavailable"}},
      {"timing_warning", {"dialog-warning"}},
      {"prebuffer_ok", {"dialog-ok-apply", "emblem-ok"}},
      {"dbicon_empty", {"list-remove"}},
      // Pictures the dialogs and browsers ask for by their stored names.
      {"nuvola__16x16__actions__player_play", {"media-playback-start"}},
      {"nuvola__16x16__actions__player_pause", {"media-playback-pause"}},
      {"nuvola__16x16__actions__player_start", {"media-skip-backward"}},
      {"nuvola__16x16__actions__player_end", {"media-skip-forward"}},
      {"nuvola__16x16__actions__1leftarrow", {"go-previous"}},
      {"nuvola__16x16__actions__1rightarrow", {"go-next"}},
      {"nuvola__16x16__actions__fileclose", {"window-close"}},
      {"nuvola__16x16__actions__misc", {"preferences-other"}},
      {"nuvola__16x16__actions__reload", {"view-refresh"}},
      {"nuvola__16x16__apps__clock", {"preferences-system-time", "appointment-soon"}},
      {"nuvola__16x16__filesystems__folder_yellow", {"folder"}},
      {"nuvola__16x16__filesystems__server", {"network-server"}},
      {"nuvola__16x16__filesystems__trashcan_full", {"user-trash-full"}},
      {"nuvola__16x16__mimetypes__txt", {"text-x-generic"}},
      {"nuvola__16x16__actions__player_record", {"media-record"}},
      {"nuvola__16x16__actions__ok", {"dialog-ok-apply", "dialog-ok"}},
      // The playlist window's "Show/hide Played Items".
      {"playlist_hideplayed", {"view-hidden", "hide_table_row"}},
      // The cartwall's toolbar.
      {"cartwall_loadset", {"document-open"}},
      {"cartwall_saveset", {"document-save"}},
      {"cartwall_closeall", {"edit-clear-all", "window-close"}},
      {"cartwall_pflmode", {"audio-headphones", "audio-speakers"}},
      // The cue editor's waveform buttons.
      {"cueeditor_zoomin", {"zoom-in"}},
      {"cueeditor_zoomout", {"zoom-out"}},
      {"cueeditor_zoomoutfull", {"zoom-fit-width", "zoom-original"}},
      {"cueeditor_reload", {"view-refresh"}},
      // The pictures push buttons get by their captions (ButtonPictures).
      {"dialog_ok", {"dialog-ok-apply", "dialog-ok"}},
      {"dialog_cancel", {"dialog-cancel", "process-stop"}},
      {"dialog_apply", {"checkmark", "dialog-ok-apply"}},
      {"dialog_close", {"window-close"}},
      {"dialog_help", {"help-contents", "help-browser"}},
      {"dialog_save", {"document-save"}},
      {"dialog_add", {"list-add"}},
      {"dialog_delete", {"list-remove", "edit-delete"}},
      {"dialog_edit", {"document-edit"}},
      {"dialog_open", {"document-open"}},
      {"dialog_import", {"document-import"}},
      {"dialog_export", {"document-export"}},
      {"dialog_refresh", {"view-refresh"}},
      {"dialog_reset", {"edit-undo"}},
      {"dialog_clear", {"edit-clear"}},
      {"dialog_up", {"go-up"}},
      {"dialog_down", {"go-down"}},
      {"dialog_copy", {"edit-copy"}},
      {"dialog_paste", {"edit-paste"}},
      {"dialog_find", {"edit-find"}},
      {"dialog_connect", {"network-connect"}},
      {"dialog_disconnect", {"network-disconnect"}},
      {"dialog_test", {"system-run"}},
      {"dialog_configure", {"configure", "preferences-system"}},
      {"dialog_record", {"media-record"}},
      {"dialog_next", {"go-next"}},
      {"dialog_previous", {"go-previous"}},
      {"dialog_send", {"mail-send"}},
      {"dialog_print", {"document-print"}},
      {"dialog_info", {"dialog-information", "help-about"}},
      {"dialog_password", {"object-locked", "dialog-password"}},
      {"dialog_run", {"arrow-right", "go-next"}},
  };
  return table;
}

TPNGStore::TPNGStore(std::string iProgramFolder) : fProgramFolder(std::move(iProgramFolder)) {
  if (!fProgramFolder.empty() && fProgramFolder.back() != '/') fProgramFolder += '/';
  QFile aliases(":/pngaliases.txt");
  if (aliases.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream in(&aliases);
    while (!in.atEnd()) {
      const QString line = in.readLine().trimmed();
      const qsizetype eq = line.indexOf('=');
      if (eq <= 0) continue;
      const std::string logical = Lower(line.left(eq).toStdString()), stored = line.mid(eq + 1).toStdString();
      fAliases[logical] = stored;
      fLogicalNames[Lower(stored)].push_back(logical);
    }
  }
}

std::string TPNGStore::GetAlias(const std::string& iName) const {
  auto it = fAliases.find(Lower(iName));
  return it == fAliases.end() ? std::string() : it->second;
}

QImage TPNGStore::Load(const std::string& iName, int iHeight) const {
  const std::string alias = GetAlias(iName);
  auto fileOf = [&](const std::string& iStored) {
    return QString::fromStdString(fProgramFolder + "images/" + ReplaceAll(iStored, "__", "/") + ".png");
  };
  QImage image;
  const QString file1 = fileOf(iName);
  if (QFile::exists(file1) && image.load(file1, "PNG")) return image;
  if (!alias.empty()) {
    const QString file2 = fileOf(alias);
    if (QFile::exists(file2) && image.load(file2, "PNG")) return image;
  }
  // The icon theme's picture, drawn at the size asked for.
  const auto& table = ThemeIconTable();
  auto it = table.find(Lower(iName));
  if (auto logical = fLogicalNames.find(Lower(iName)); it == table.end() && logical != fLogicalNames.end())
    for (const std::string& name : logical->second)
      if (it = table.find(name); it != table.end()) break;
  if (it != table.end()) {
    ChooseIconTheme();
    for (const std::string& themeName : it->second) {
      const QIcon icon = QIcon::fromTheme(QString::fromStdString(themeName));
      if (icon.isNull()) continue;
      // A stored name says its own size; a logical one takes its alias's.
      const int size = iHeight > 0 ? iHeight : NameSize(iName) > 0 ? NameSize(iName) : StoredSize(alias);
      image = icon.pixmap(QSize(size, size)).toImage();
      if (!image.isNull()) return image;
    }
  }
  // Built-in images are named in lower case.
  const std::string resource = ":/png/" + Lower(alias.empty() ? iName : alias) + ".png";
  image.load(QString::fromStdString(resource), "PNG");
  return image;
}

const QImage& TPNGStore::GetPNG(const std::string& iName, int iHeight, bool iGreyed, bool iFaded) {
  const auto key = std::make_tuple(iName, iHeight, iGreyed, iFaded);
  if (auto it = fCache.find(key); it != fCache.end()) return it->second;
  QImage image = Load(iName, iHeight);
  if (image.isNull()) return fEmpty;
  if (iHeight >= 0 && iHeight != image.height() && image.height() > 0) {
    const int width = int(std::lround(double(image.width()) * iHeight / image.height()));
    image = ResamplePngImage(image, std::max(1, width), std::max(1, iHeight));
  }
  if (iGreyed) image = GreyscalePng(image);
  if (iFaded) image = FadePng(image);
  return fCache.emplace(key, std::move(image)).first->second;
}

QIcon StoreIcon(const std::string& iName, int iHeight) {
  const QImage& image = PNGStore().GetPNG(iName, iHeight);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QIcon ThemeIcon(const char* iThemeName) {
  ChooseIconTheme();
  return QIcon::fromTheme(QString::fromUtf8(iThemeName));
}

TPNGStore& PNGStore() {
  if (!gStore) gStore = std::make_unique<TPNGStore>(GetApplicationDirectory());
  return *gStore;
}

void SetPNGStore(std::unique_ptr<TPNGStore> iStore) { gStore = std::move(iStore); }

QImage ResamplePngImage(const QImage& iImage, int iWidth, int iHeight) {
  if (iImage.isNull() || iWidth <= 0 || iHeight <= 0) return iImage;
  if (iImage.width() < 2 || iImage.height() < 2 || iWidth < 2 || iHeight < 2)
    return iImage.scaled(iWidth, iHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage source = iImage.convertToFormat(QImage::Format_ARGB32);
  QImage target(iWidth, iHeight, QImage::Format_ARGB32);
  // Target pixel (x, y) samples the source at (x / sx, y / sy).
  const double sx = double(iWidth) / (source.width() - 1);
  const double sy = double(iHeight) / (source.height() - 1);
  for (int y = 0; y < iHeight; ++y) {
    const double fy = y / sy;
    const int iy = std::min(int(fy), source.height() - 2);
    const double ry = fy - iy;
    const QRgb* row0 = reinterpret_cast<const QRgb*>(source.constScanLine(iy));
    const QRgb* row1 = reinterpret_cast<const QRgb*>(source.constScanLine(iy + 1));
    QRgb* out = reinterpret_cast<QRgb*>(target.scanLine(y));
    for (int x = 0; x < iWidth; ++x) {
      const double fx = x / sx;
      const int ix = std::min(int(fx), source.width() - 2);
      const double rx = fx - ix;
      const double w00 = (1 - rx) * (1 - ry), w10 = rx * (1 - ry), w01 = (1 - rx) * ry, w11 = rx * ry;
      auto mix = [&](int (*channel)(QRgb)) {
        const double v = channel(row0[ix]) * w00 + channel(row0[ix + 1]) * w10 + channel(row1[ix]) * w01 +
                         channel(row1[ix + 1]) * w11;
        return std::clamp(int(std::lround(v)), 0, 255);
      };
      out[x] = qRgba(mix(qRed), mix(qGreen), mix(qBlue), mix(qAlpha));
    }
  }
  return target;
}

QImage GreyscalePng(const QImage& iImage) {
  QImage image = iImage.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int g = qGray(line[x]);
      line[x] = qRgba(g, g, g, qAlpha(line[x]));
    }
  }
  return image;
}

QImage FadePng(const QImage& iImage) {
  QImage image = iImage.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x]) * 127 / 255);
  }
  return image;
}

void AddPngToImageList(TPngImageList& iList, const QImage& iImage) { iList.Add(iImage); }

std::unique_ptr<TPngImageList> CreatePngImageList(int iSize, const TPngImageList* iBase,
                                                  const std::vector<std::string>& iNames, bool iGreyed, bool iFaded) {
  auto list = std::make_unique<TPngImageList>(iSize);
  if (iBase)
    for (int i = 0; i < iBase->Count(); ++i) list->Add(iBase->Image(i));
  for (const auto& name : iNames) list->Add(PNGStore().GetPNG(name, iSize, iGreyed, iFaded));
  return list;
}

std::pair<std::unique_ptr<TPngImageList>, std::unique_ptr<TPngImageList>> CreatePngImageLists(
    int iSize, const TPngImageList* iBase, const std::vector<std::string>& iNames) {
  return {CreatePngImageList(iSize, iBase, iNames, false, false), CreatePngImageList(iSize, iBase, iNames, true, true)};
}

}  // namespace tessaron
