/*
 * Gives push buttons without an icon a picture chosen from their caption. An event filter on the
 * application catches each button as it is shown, ButtonPictureName turns the caption into a
 * picture name, and the PNG store supplies the image. The name comes from the whole caption if it
 * is known, else from its first known word, else from a general fallback. InstallButtonPictures
 * needs an existing application object and may be called repeatedly.
 */
#include "gui/ButtonPictures.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <map>
#include <utility>

#include "gui/PNGStore.h"

namespace tessaron {
namespace {

// Brings a caption to the form of the table keys: no accelerator marks, no trailing dots or
// ellipsis, lower case. "&Save As..." becomes "save as". The second trim is for captions such as
// "Open ...", where chopping the dots leaves a space at the end.
QString Normalized(const QString& iCaption) {
  QString text = iCaption;
  text.remove('&');
  text = text.trimmed();
  while (text.endsWith('.') || text.endsWith(QChar(0x2026))) text.chop(1);
  return text.trimmed().toLower();
}

// Whole captions first: the dialog answers and the commands every form has.
const std::map<QString, std::string>& CaptionTable() {
  // These have to win over the word table: "No to All" would otherwise skip "no" and "to", find
  // "all" and get dialog_ok instead of dialog_cancel. Keys must be lower case, as the lookup uses
  // normalized text.
  static const std::map<QString, std::string> table = {
      {"ok", "dialog_ok"},          {"yes", "dialog_ok"},       {"save", "dialog_save"},
      {"cancel", "dialog_cancel"},  {"no", "dialog_cancel"},    {"abort", "dialog_cancel"},
      {"apply", "dialog_apply"},    {"close", "dialog_close"},  {"help", "dialog_help"},
      {"retry", "dialog_refresh"},  {"ignore", "dialog_next"},  {"skip", "dialog_next"},
      {"yes to all", "dialog_ok"},  {"no to all", "dialog_cancel"},
  };
  return table;
}

// Then the first word of the caption that names a known command.
const std::map<QString, std::string>& WordTable() {
  // The order of the entries does not matter, since the caption's words are tried from left to
  // right. "Select All" gets dialog_open from "select" and never reaches "all".
  static const std::map<QString, std::string> table = {
      {"add", "dialog_add"},           {"new", "dialog_add"},            {"insert", "dialog_add"},
      {"create", "dialog_add"},        {"delete", "dialog_delete"},      {"remove", "dialog_delete"},
      {"erase", "dialog_delete"},      {"edit", "dialog_edit"},          {"change", "dialog_edit"},
      {"rename", "dialog_edit"},       {"modify", "dialog_edit"},        {"browse", "dialog_open"},
      {"open", "dialog_open"},         {"load", "dialog_open"},          {"choose", "dialog_open"},
      {"select", "dialog_open"},       {"save", "dialog_save"},          {"store", "dialog_save"},
      {"import", "dialog_import"},     {"export", "dialog_export"},      {"refresh", "dialog_refresh"},
      {"reload", "dialog_refresh"},    {"rescan", "dialog_refresh"},     {"scan", "dialog_refresh"},
      {"synchronize", "dialog_refresh"}, {"update", "dialog_refresh"},   {"reset", "dialog_reset"},
      {"default", "dialog_reset"},     {"defaults", "dialog_reset"},     {"undo", "dialog_reset"},
      {"clear", "dialog_clear"},       {"up", "dialog_up"},              {"down", "dialog_down"},
      {"top", "dialog_up"},            {"bottom", "dialog_down"},        {"copy", "dialog_copy"},
      {"duplicate", "dialog_copy"},    {"paste", "dialog_paste"},        {"find", "dialog_find"},
      {"search", "dialog_find"},       {"connect", "dialog_connect"},    {"disconnect", "dialog_disconnect"},
      {"test", "dialog_test"},         {"check", "dialog_test"},         {"verify", "dialog_test"},
      {"settings", "dialog_configure"}, {"configure", "dialog_configure"}, {"config", "dialog_configure"},
      {"configuration", "dialog_configure"}, {"options", "dialog_configure"}, {"properties", "dialog_configure"},
      {"setup", "dialog_configure"},   {"start", "button_start"},        {"play", "button_start"},
      {"run", "button_start"},         {"stop", "button_stop"},          {"pause", "button_pause"},
      {"record", "dialog_record"},     {"next", "dialog_next"},          {"forward", "dialog_next"},
      {"previous", "dialog_previous"}, {"back", "dialog_previous"},      {"send", "dialog_send"},
      {"mail", "dialog_send"},         {"print", "dialog_print"},        {"info", "dialog_info"},
      {"details", "dialog_info"},      {"about", "dialog_info"},         {"help", "dialog_help"},
      {"close", "dialog_close"},       {"ok", "dialog_ok"},              {"cancel", "dialog_cancel"},
      {"apply", "dialog_apply"},       {"password", "dialog_password"},  {"login", "dialog_password"},
      {"log", "dialog_info"},          {"cue", "dialog_edit"},           {"preview", "button_start"},
      {"listen", "button_pfl"},        {"pfl", "button_pfl"},            {"all", "dialog_ok"},
  };
  return table;
}

// As an application filter it sees the events of all widgets, so the cheap test of the event type
// comes first.
class TButtonPictureFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    if (iEvent->type() == QEvent::Show && iWatched->isWidgetType()) {
      // A button with its own icon keeps it. That also holds for a picture set here: if the
      // caption changes later, the icon stays as it was.
      if (auto* button = qobject_cast<QPushButton*>(iWatched); button && button->icon().isNull()) {
        const std::string name = ButtonPictureName(button->text());
        if (!name.empty()) {
          const QImage& image = PNGStore().GetPNG(name, 16);
          // When the store has no image the button stays without an icon, and the next show tries
          // again.
          if (!image.isNull()) button->setIcon(QIcon(QPixmap::fromImage(image)));
        }
      }
    }
    // The event is passed on, so the button still handles its own showing.
    return QObject::eventFilter(iWatched, iEvent);
  }
};

}  // namespace

// Returns an empty name only when nothing is left of the caption, for example for "..." or no text
// at all; the filter then sets no icon.
std::string ButtonPictureName(const QString& iCaption) {
  const QString text = Normalized(iCaption);
  if (text.isEmpty()) return {};
  if (auto it = CaptionTable().find(text); it != CaptionTable().end()) return it->second;
  // Splits at anything that is not a word character, so "Add/Remove" gives "add" and "remove", and
  // the first one decides: dialog_add.
  const QStringList words = text.split(QRegularExpression(R"([^\w]+)"), Qt::SkipEmptyParts);
  for (const QString& word : words)
    if (auto it = WordTable().find(word); it != WordTable().end()) return it->second;
  // Reached by captions without a known word, including ones made of signs alone such as "<<", and
  // by translated captions whose words are not in the table.
  return "dialog_run";
}

void InstallButtonPictures() {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  // One filter per application object: it is the filter's parent, so a
  // test's next application object gets a new one.
  static QPointer<QObject> installed;
  // The pointer clears itself when the old application deletes its filter, so it cannot dangle. A
  // second call for the same application ends here, which avoids a second filter doing the same
  // work.
  if (installed && installed->parent() == app) return;
  auto* filter = new TButtonPictureFilter(app);
  app->installEventFilter(filter);
  installed = filter;
}

}  // namespace tessaron
