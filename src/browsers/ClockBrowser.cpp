/*
 * Provides browser pages that show the time of day or the comment of a dropped playlist item. The
 * plain clock polls with a timer and rewrites its label only when the text changes; the LED clock
 * embeds a registered tool window and falls back to the same kind of label. The comment viewer's
 * text box passes its drag events to the form, whose CanDrop and Drop decide what is accepted.
 */
#include "browsers/ClockBrowser.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <algorithm>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "framework/TimeHelpers.h"
#include "gui/GUIHelpers.h"
#include "gui/PersistentListTreeView.h"
#include "gui/ToolWindow.h"
#include "interfaces/Configuration.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// The clock's large text: as large as 64 pixels where the column has the
// room, smaller where it has not, so the clock never widens the browsers'
// column (and with it the window) for its digits.
class TClockLabel : public QLabel {
 public:
  explicit TClockLabel(QWidget* iParent) : QLabel(iParent) {
    // Ignored makes the layout disregard the width the text would like; together with a minimum
    // width of 0 the column alone sets the width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FitFont();
  }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* iEvent) override {
    QLabel::resizeEvent(iEvent);
    FitFont();
  }

 private:
  // Measures the widest text at the largest size and scales down in proportion. If that text needs
  // 400 pixels and the label has 200, the font gets 64 * 200 / 400 = 32 pixels, and never less
  // than 8.
  void FitFont() {
    QFont font("Arial");
    font.setPixelSize(LargestPixels);
    // The widest a time of the day shows, with a margin on either side.
    const int wide = QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00 PM")) + 8;
    const int pixels = width() > 0 && width() < wide ? std::max(8, LargestPixels * width() / wide) : LargestPixels;
    // Leaves an unchanged font alone: setFont asks for a new layout, which could resize the label
    // and lead back here.
    if (QLabel::font().pixelSize() == pixels && QLabel::font().family() == font.family()) return;
    font.setPixelSize(pixels);
    setFont(font);
  }
  static constexpr int LargestPixels = 64;
};

QLabel* NewClockLabel(QWidget* iParent) {
  auto* label = new TClockLabel(iParent);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The comment box: drops reach the browser's own rules.
class TCommentBox : public QPlainTextEdit {
 public:
  // The form is not owned; the box is created as its child and points back to it.
  TCommentBox(QWidget* iParent, TCommentViewerBrowserForm* iForm) : QPlainTextEdit(iParent), fForm(iForm) {
    setAcceptDrops(true);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* iEvent) override {
    // Asked on entering and again on each move, so the cursor shows throughout whether a drop
    // would be taken.
    if (fForm->CanDrop(iEvent->source()))
      iEvent->acceptProposedAction();
    else
      iEvent->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* iEvent) override {
    if (fForm->CanDrop(iEvent->source()))
      iEvent->acceptProposedAction();
    else
      iEvent->ignore();
  }
  void dropEvent(QDropEvent* iEvent) override {
    // Replaces the editor's own insertion of dropped text. Drop returns false for what it cannot
    // use, and the event is then ignored.
    if (fForm->Drop(iEvent->source()))
      iEvent->acceptProposedAction();
    else
      iEvent->ignore();
  }

 private:
  TCommentViewerBrowserForm* fForm;
};

}  // namespace

// ---------------------------------------------------------------------------
// TClockBrowserForm

TClockBrowserForm::TClockBrowserForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseBrowserForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  lblTime = NewClockLabel(this);
  layout->addWidget(lblTime);
  timTimer = new QTimer(this);
  // Ten checks a second let a new second appear at most about a tenth late. The timer starts only
  // in FormCreate, once the format is set.
  timTimer->setInterval(100);
  QObject::connect(timTimer, &QTimer::timeout, this, [this] { UpdateTime(); });
}

void TClockBrowserForm::FormCreate() {
  TBaseBrowserForm::FormCreate();
  // "tt": the system's long time format.
  fFormatString = "tt";
  // Fills the label at once instead of leaving it blank until the first tick.
  UpdateTime();
  timTimer->start();
}

void TClockBrowserForm::UpdateTime() {
  // The instance's own notion of the time comes first; the system time serves only without an
  // instance.
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  const QString text = QStr(FormatDateTimeEx(fFormatString, now));
  if (lblTime->text() != text) lblTime->setText(text);
}

// ---------------------------------------------------------------------------
// TLEDClockBrowserForm

void TLEDClockBrowserForm::FormCreate() {
  TBaseBrowserForm::FormCreate();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Takes the first tool window class with the ID "LEDClock" and creates it as a child of this
  // page.
  for (auto& adapter : GetFormAdapters(fInstance, IToolWindow::IID)) {
    if (adapter->GetClassID() != "LEDClock") continue;
    fClock = adapter->CreateForm(this, fInstance);
    break;
  }
  // Reached when no such class is registered, and also when creating its form gave null.
  if (!fClock) {
    auto* label = NewClockLabel(this);
    // The timer is a child of the label and the label is the connection's context, so the handler
    // cannot run once the label is gone.
    auto* timer = new QTimer(label);
    auto update = [this, label] {
      const QString text = QStr(FormatDateTimeEx("tt", fInstance ? fInstance->FakeNow() : Now()));
      if (label->text() != text) label->setText(text);
    };
    QObject::connect(timer, &QTimer::timeout, label, update);
    update();
    timer->start(100);
    fClock = label;
  }
  layout->addWidget(fClock);
}

// ---------------------------------------------------------------------------
// TCommentViewerBrowserForm

void TCommentViewerBrowserForm::FormCreate() {
  TBaseBrowserForm::FormCreate();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(3, 3, 3, 3);
  memComment = new TCommentBox(this, this);
  layout->addWidget(memComment);
  QFont font("Tahoma");
  font.setPixelSize(16);
  memComment->setFont(font);
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  // Without a configuration the box keeps Tahoma at 16 pixels and the default colours.
  if (!config) return;
  QPalette palette = memComment->palette();
  if (config->SectionExists("skin", "CommentViewerBrowser")) {
    TFont skinFont;
    skinFont.Name = "Tahoma";
    // TFont starts from a size in points while the font above was set in pixels, so QFontInfo
    // converts it: at 96 dpi, 16 pixels are 12 points.
    skinFont.Size = std::max(1, QFontInfo(font).pointSize());
    config->ReadFont("skin", "CommentViewerBrowser", "", skinFont);
    memComment->setFont(ToQFont(skinFont));
    // A colour of 0 counts as "not set" and leaves the palette's text colour.
    if (skinFont.Color != 0) palette.setColor(QPalette::Text, ToQColor(skinFont.Color));
  }
  // Read even if the skin lacks the section; the present background is then the default.
  palette.setColor(QPalette::Base, ToQColor(config->ReadColor("skin", "CommentViewerBrowser", "BackgroundColor",
                                                              FromQColor(palette.color(QPalette::Base)))));
  memComment->setPalette(palette);
}

bool TCommentViewerBrowserForm::CanDrop(QObject* iSource) {
  // A drag from another application has no source object here. The cast then gives null and the
  // drop is refused.
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  return source && source->HasDragData(IPlaylist::IID);
}

bool TCommentViewerBrowserForm::Drop(QObject* iSource) {
  if (!CanDrop(iSource)) return false;
  TRef<IPlaylist> playlist =
      Supports<IPlaylist>(dynamic_cast<IPersistentListDragSource*>(iSource)->GetDragData(IPlaylist::IID));
  // An empty playlist is refused, so the shown comment stays.
  if (!playlist || playlist->GetCount() == 0) return false;
  // Only the first item counts, however many were dragged.
  if (TRef<IPlaylistItem> item = playlist->GetItem(0)) memComment->setPlainText(QStr(item->GetComment()));
  return true;
}

}  // namespace tessaron
