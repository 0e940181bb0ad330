/*
 * Saves and restores window bounds and header layouts through IConfiguration, keeps windows within
 * the available screens, and reads and applies list colours. Each save function has a loading
 * counterpart that uses the same keys and the same formats. FitColumnToTexts leaves its widths in
 * a property of the header, where LoadColumnSettings finds them through RestorableColumnWidth, so
 * fitting has to come before loading if it is to limit the stored widths. A form's position is
 * written either directly or by a keeper object that lives as long as the form.
 */
#include "gui/ViewSettings.h"

#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <algorithm>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <QWindow>

#include "framework/InstanceObject.h"
#include "framework/TextHelpers.h"
#include "gui/GUIHelpers.h"

namespace tessaron {

namespace {

const std::string kPosition = "position";
// The header's property with the least widths FitColumnToTexts gave its columns.
constexpr const char* kFittedWidths = "tessaronFittedColumnWidths";

// Empty parts are kept so that each part's index still matches its column: "80,,120" gives "80",
// "" and "120". An empty text gives no parts at all.
std::vector<std::string> SplitCommas(const std::string& iText) {
  std::vector<std::string> parts;
  if (iText.empty()) return parts;
  size_t pos = 0;
  for (;;) {
    size_t end = iText.find(',', pos);
    parts.push_back(iText.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return parts;
}

// INT32_MIN serves as the mark for unreadable text, so that number itself is refused too. On
// failure oValue stays as it was, which LoadColumnSettings uses to keep a column's current width.
bool ParseInt(const std::string& iText, int32_t& oValue) {
  constexpr int32_t kMissing = INT32_MIN;
  int32_t v = StrToIntOrDefault(iText, kMissing);
  if (v == kMissing) return false;
  oValue = v;
  return true;
}

}  // namespace

// Picks the screen that shares the largest area with the rectangle, or the primary one if none
// does, then shrinks and moves the rectangle into its available area. On an area of 1920 x 1040 at
// 0,0, a rectangle 400 wide at x = 1800 ends at 2199, so its right edge moves to 1919 and its left
// edge to 1520.
QRect KeepOnScreen(const QRect& iRect) {
  QScreen* best = nullptr;
  int bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect common = screen->availableGeometry().intersected(iRect);
    int area = common.isValid() ? common.width() * common.height() : 0;
    if (area > bestArea) {
      bestArea = area;
      best = screen;
    }
  }
  if (!best) best = QGuiApplication::primaryScreen();
  if (!best) return iRect;
  const QRect area = best->availableGeometry();
  QRect r = iRect;
  // The size is cut first; once the rectangle is no larger than the area, moving one edge inside
  // cannot push the opposite one out.
  r.setWidth(std::min(r.width(), area.width()));
  r.setHeight(std::min(r.height(), area.height()));
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

void KeepFrameOnScreen(QWidget* iWindow) {
  if (!iWindow || (iWindow->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
    return;
  const QRect frame = iWindow->frameGeometry(), client = iWindow->geometry();
  // The check covers the whole frame, so that the title bar stays reachable as well, but
  // setGeometry takes the client area. The frame's thickness is therefore taken off again: with a
  // client 8 right of and 30 below the frame's corner, a frame kept at 0,0 puts the client at
  // 8,30.
  const QRect kept = KeepOnScreen(frame);
  if (kept == frame) return;
  // The client area keeps its place inside the frame (no frame: the same).
  const QRect inner = frame.contains(client) ? kept.adjusted(client.left() - frame.left(), client.top() - frame.top(),
                                                             client.right() - frame.right(), client.bottom() - frame.bottom())
                                             : kept;
  iWindow->setGeometry(inner);
}

void BringWindowBack(QWidget* iWindow) {
  if (!iWindow) return;
  // Only the minimised state goes: showNormal would also drop a maximised
  // one and leave the window at its normal place, which the next start
  // would take over.
  iWindow->setWindowState(iWindow->windowState() & ~Qt::WindowMinimized);
  // This must follow the clearing of the minimised state and precede the screen check:
  // KeepFrameOnScreen skips minimised windows, and the frame's size is known only once the window
  // is shown.
  iWindow->show();
  KeepFrameOnScreen(iWindow);
  iWindow->raise();
  iWindow->activateWindow();
}

// Settings count monitors from 1. Zero, a negative number or an absence of screens gives null,
// while a number that is too high means the last screen: 5 with two screens gives the second.
QScreen* ScreenOfMonitorSetting(int iMonitor) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  iMonitor = std::min(iMonitor, int(screens.size()));
  return iMonitor >= 1 ? screens[iMonitor - 1] : nullptr;
}

// Needs a non-null iScreen, so a null from ScreenOfMonitorSetting has to be sorted out by the
// caller. The maximised state is dropped first because the window must be moved to the target
// screen in its normal state; maximising then fills the screen it stands on.
void MaximizeOnScreen(QWidget* iWindow, QScreen* iScreen) {
  const QRect area = iScreen->availableGeometry();
  iWindow->setWindowState(iWindow->windowState() & ~Qt::WindowMaximized);
  QRect inner = area;
  const QRect frame = iWindow->frameGeometry(), client = iWindow->geometry();
  if (frame.isValid() && client.isValid() && frame.contains(client))
    inner = area.adjusted(client.left() - frame.left(), client.top() - frame.top(), client.right() - frame.right(),
                          client.bottom() - frame.bottom());
  iWindow->setGeometry(inner);
  // A native window exists only once the widget has been created on the platform; before that the
  // geometry alone picks the screen.
  if (QWindow* handle = iWindow->windowHandle()) handle->setScreen(iScreen);
  iWindow->setWindowState(iWindow->windowState() | Qt::WindowMaximized);
}

void SaveFormPosition(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm) {
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  if (!config || !iForm || !iForm->isWindow()) return;
  // The bounds the window returns to when it is no longer maximised, so a maximised window does
  // not store the full screen as its normal size. They exclude the frame, as does the setGeometry
  // in LoadFormPosition; mixing the two would shift the window by its frame at every start.
  QRect normal = iForm->normalGeometry();
  if (!normal.isValid()) normal = iForm->geometry();
  config->WriteInteger(kPosition, iName, "Left", normal.x());
  config->WriteInteger(kPosition, iName, "Top", normal.y());
  config->WriteInteger(kPosition, iName, "Width", normal.width());
  config->WriteInteger(kPosition, iName, "Height", normal.height());
  config->WriteOnOff(kPosition, iName, "Maximized", iForm->isMaximized() || (iForm->windowState() & Qt::WindowMaximized));
}

namespace {

// Watches one window and saves its bounds once it has stood still a second.
class TFormPositionKeeper : public QObject {
 public:
  // Being a child of the form, the keeper is deleted along with it, and so is a timer that is
  // still running.
  TFormPositionKeeper(const TRef<IInstanceData>& iInstance, std::string iName, QWidget* iForm)
      : QObject(iForm), fInstance(iInstance), fName(std::move(iName)), fForm(iForm) {
    fTimer.setSingleShot(true);
    fTimer.setInterval(1000);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] { SaveFormPosition(fInstance, fName, fForm); });
    iForm->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    // Starting a running timer restarts it, so a drag ends in one save: moves at 0, 300 and 700 ms
    // are written at 1700 ms. Changes made while the form is hidden, such as restoring its
    // position before it is shown, start nothing.
    if (iWatched == fForm && fForm->isVisible() &&
        (iEvent->type() == QEvent::Move || iEvent->type() == QEvent::Resize ||
         iEvent->type() == QEvent::WindowStateChange))
      fTimer.start();
    // The filter only watches; the form still gets the event.
    return false;
  }

 private:
  TRef<IInstanceData> fInstance;
  std::string fName;
  QWidget* fForm;
  QTimer fTimer;
};

}  // namespace

// Call this once per form, since each call adds another keeper that writes the same values.
void KeepFormPositionSaved(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm) {
  if (iForm) new TFormPositionKeeper(iInstance, iName, iForm);
}

void LoadFormPosition(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm,
                      bool iMaximizedDefault) {
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  if (!config || !iForm) return;
  // Without a stored section the form keeps the geometry it has. Within one, each missing value
  // falls back to the current one.
  if (config->SectionExists(kPosition, iName)) {
    QRect r = iForm->geometry();
    r.moveLeft(config->ReadInteger(kPosition, iName, "Left", r.x()));
    r.moveTop(config->ReadInteger(kPosition, iName, "Top", r.y()));
    r.setWidth(std::max(1, int(config->ReadInteger(kPosition, iName, "Width", r.width()))));
    r.setHeight(std::max(1, int(config->ReadInteger(kPosition, iName, "Height", r.height()))));
    // The screens may have changed since the bounds were saved, for example when a monitor was
    // unplugged.
    iForm->setGeometry(KeepOnScreen(r));
  }
  // Read even without a stored section, so that iMaximizedDefault takes effect at the first start.
  // Setting the state after the geometry leaves the stored bounds as the normal ones.
  if (config->ReadOnOff(kPosition, iName, "Maximized", iMaximizedDefault))
    iForm->setWindowState(iForm->windowState() | Qt::WindowMaximized);
}

// Widths are listed by logical column, with 0 for a hidden one, and the order by visual position.
// Columns of 80, hidden and 120, with the last one shown first, give "80,0,120" and "2,0,1".
void SaveColumnSettings(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                        const std::string& iSection, const std::string& iPrefix, QHeaderView* iHeader) {
  if (!iConfig || !iHeader) return;
  const int count = iHeader->count();
  std::string widths, order;
  for (int i = 0; i < count; ++i) {
    if (i) widths += ',';
    widths += std::to_string(iHeader->isSectionHidden(i) ? 0 : iHeader->sectionSize(i));
  }
  for (int v = 0; v < count; ++v) {
    if (v) order += ',';
    order += std::to_string(iHeader->logicalIndex(v));
  }
  iConfig->WriteString(iCategory, iSection, iPrefix + "ColumnWidths", widths);
  iConfig->WriteString(iCategory, iSection, iPrefix + "ColumnOrder", order);
  if (iHeader->isSortIndicatorShown()) {
    int column = iHeader->sortIndicatorSection();
    // A sort section beyond the existing columns is stored as -1, meaning no column.
    if (column >= count) column = -1;
    iConfig->WriteInteger(iCategory, iSection, iPrefix + "SortColumn", column);
    iConfig->WriteString(iCategory, iSection, iPrefix + "SortDirection",
                         iHeader->sortIndicatorOrder() == Qt::AscendingOrder ? "Ascending" : "Descending");
  }
}

// The largest of 1, the title with its margins, and the fitted width. A title of 50 pixels with
// margins of 4 needs 58; if the column was fitted to 90, the result is 90.
int RestorableColumnWidth(QHeaderView* iHeader, int iColumn) {
  // A column squeezed below its title once (and saved that way) would stay
  // unreadable at every start: its title and the header's margins are the
  // least a kept width brings back.
  const QString title =
      iHeader->model() ? iHeader->model()->headerData(iColumn, iHeader->orientation(), Qt::DisplayRole).toString()
                       : QString();
  const int margin = iHeader->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, iHeader);
  const int text = title.isEmpty() ? 0 : iHeader->fontMetrics().horizontalAdvance(title) + 2 * margin;
  // What a view said its column's texts need.
  const QVariantList fitted = iHeader->property(kFittedWidths).toList();
  // A column that was never fitted lies beyond the list or holds 0, and so sets no limit.
  const int least = iColumn < fitted.size() ? fitted[iColumn].toInt() : 0;
  return std::max({1, text, least});
}

// Sets the column to the widest of its title and the given texts, and records that width as the
// least one to restore. iBeside is extra room in pixels that each cell needs next to its text.
// Without a header or with a negative column nothing changes and the result is 0.
int FitColumnToTexts(QHeaderView* iHeader, int iColumn, const QStringList& iWidest, const QFont& iCellFont,
                     int iBeside) {
  if (!iHeader || iColumn < 0) return 0;
  const QString title =
      iHeader->model() ? iHeader->model()->headerData(iColumn, iHeader->orientation(), Qt::DisplayRole).toString()
                       : QString();
  const int headerMargin = iHeader->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, iHeader);
  // A cell's text stands inside the focus frame's margins on both sides.
  const int cellMargin = iHeader->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, iHeader) + 1;
  // Room for the sort indicator is added only to a title that is not empty. A title of 60 with
  // margins of 4 and the indicator shown needs 60 + 8 + 16 = 84. With a cell margin of 3 and
  // iBeside of 20, a text of 100 needs 100 + 6 + 4 + 20 = 130, which wins.
  int width = title.isEmpty() ? 0 : iHeader->fontMetrics().horizontalAdvance(title) + 2 * headerMargin +
                                        (iHeader->isSortIndicatorShown() ? 16 : 0);
  const QFontMetrics cells(iCellFont);
  for (const QString& text : iWidest)
    width = std::max(width, cells.horizontalAdvance(text) + 2 * cellMargin + 4 + iBeside);
  iHeader->resizeSection(iColumn, width);
  // The list is indexed by logical column, so it is padded with zeros up to this one; the entries
  // of other columns stay.
  QVariantList fitted = iHeader->property(kFittedWidths).toList();
  while (fitted.size() <= iColumn) fitted.append(0);
  fitted[iColumn] = width;
  iHeader->setProperty(kFittedWidths, fitted);
  return width;
}

void LoadColumnSettings(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                        const std::string& iSection, const std::string& iPrefix, QHeaderView* iHeader) {
  if (!iConfig || !iHeader) return;
  const int count = iHeader->count();
  auto widths = SplitCommas(iConfig->ReadString(iCategory, iSection, iPrefix + "ColumnWidths", ""));
  for (int i = 0; i < count && i < int(widths.size()); ++i) {
    // Starts from the current width, because ParseInt leaves it alone when the text is unreadable.
    // A width of 0 hides the column. One below the restorable least is ignored rather than raised:
    // with a least of 58, a stored 40 leaves the column at the width it has.
    int32_t width = iHeader->sectionSize(i);
    ParseInt(widths[size_t(i)], width);
    if (width == 0)
      iHeader->hideSection(i);
    else if (width >= RestorableColumnWidth(iHeader, i))
      iHeader->resizeSection(i, width);
  }
  auto order = SplitCommas(iConfig->ReadString(iCategory, iSection, iPrefix + "ColumnOrder", ""));
  for (int i = 0; i < count && i < int(order.size()); ++i) {
    int32_t column;
    // Positions are filled from the left, so a later move does not disturb those already set as
    // long as no column is repeated. "2,0,1" first brings column 2 to the front, after which 0 and
    // 1 already stand in place. Unreadable or out-of-range entries are skipped, which allows for a
    // changed number of columns.
    if (!ParseInt(order[size_t(i)], column) || column < 0 || column >= count) continue;
    iHeader->moveSection(iHeader->visualIndex(column), i);
  }
  if (iHeader->isSortIndicatorShown()) {
    int column = iConfig->ReadInteger(iCategory, iSection, iPrefix + "SortColumn", iHeader->sortIndicatorSection());
    Qt::SortOrder direction = iHeader->sortIndicatorOrder();
    // A missing direction reads as descending, whereas an unknown word keeps the direction the
    // header already has.
    std::string text = iConfig->ReadString(iCategory, iSection, iPrefix + "SortDirection", "Descending");
    if (text == "Ascending")
      direction = Qt::AscendingOrder;
    else if (text == "Descending")
      direction = Qt::DescendingOrder;
    iHeader->setSortIndicator(column, direction);
  }
}

// Each colour's present value is passed as its default, so the caller fills ioColors with the
// standard colours beforehand. A new colour needs only another entry in the table.
void ReadVTColors(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                  const std::vector<std::string>& iSections, TTreeColors& ioColors) {
  if (!iConfig) return;
  struct TEntry {
    const char* Key;
    TColor TTreeColors::*Field;
  };
  static const TEntry kEntries[] = {
      {"BorderColor", &TTreeColors::BorderColor},
      {"DisabledColor", &TTreeColors::DisabledColor},
      {"DropMarkColor", &TTreeColors::DropMarkColor},
      {"DropTargetBorderColor", &TTreeColors::DropTargetBorderColor},
      {"DropTargetColor", &TTreeColors::DropTargetColor},
      {"FocusedSelectionBorderColor", &TTreeColors::FocusedSelectionBorderColor},
      {"FocusedSelectionColor", &TTreeColors::FocusedSelectionColor},
      {"GridLineColor", &TTreeColors::GridLineColor},
      {"HeaderHotColor", &TTreeColors::HeaderHotColor},
      {"HotColor", &TTreeColors::HotColor},
      {"SelectionRectangleBlendColor", &TTreeColors::SelectionRectangleBlendColor},
      {"SelectionRectangleBorderColor", &TTreeColors::SelectionRectangleBorderColor},
      {"TreeLineColor", &TTreeColors::TreeLineColor},
      {"UnfocusedSelectionBorderColor", &TTreeColors::UnfocusedSelectionBorderColor},
      {"UnfocusedSelectionColor", &TTreeColors::UnfocusedSelectionColor},
  };
  for (const TEntry& e : kEntries) ioColors.*e.Field = iConfig->ReadColorEx(iCategory, iSections, e.Key, ioColors.*e.Field);
}

namespace {

// The text on a selection: dark on a light selection colour, white on a
// dark one, whichever reads better (by relative luminance).
QColor TextOnSelection(const QColor& iSelection) {
  // Turns an sRGB channel from 0 to 1 into linear light, which the weights in the luminance sum
  // require. A medium grey of 128 per channel gives l of about 0.216; white then contrasts at
  // about 3.9 and black at 5.3, so the text is black. The choice changes at l of about 0.18.
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const double l = 0.2126 * channel(iSelection.redF()) + 0.7152 * channel(iSelection.greenF()) +
                   0.0722 * channel(iSelection.blueF());
  // Contrast against white (1.0) and black (0.0): (1.05) / (l + 0.05) against (l + 0.05) / 0.05.
  return 1.05 / (l + 0.05) >= (l + 0.05) / 0.05 ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace

// Uses only the two selection colours and the disabled colour of iColors. The highlights must be
// set before the loop, which reads them back from the palette to choose each group's text colour.
// The view gets the finished palette in a single call.
void ApplyTreeColors(QTreeView* iView, const TTreeColors& iColors) {
  if (!iView) return;
  QPalette palette = iView->palette();
  palette.setColor(QPalette::Active, QPalette::Highlight, ToQColor(iColors.FocusedSelectionColor));
  palette.setColor(QPalette::Inactive, QPalette::Highlight, ToQColor(iColors.UnfocusedSelectionColor));
  // A list that loses the focus keeps its selected rows readable (white on
  // the light grey of an unfocused selection was not).
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::HighlightedText, TextOnSelection(palette.color(group, QPalette::Highlight)));
  palette.setColor(QPalette::Disabled, QPalette::Base, ToQColor(iColors.DisabledColor));
  iView->setPalette(palette);
}

}  // namespace tessaron
