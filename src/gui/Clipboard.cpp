/*
 * Puts text, files and playlists on the system clipboard and reads them back through Qt. Writing
 * is staged: OpenAppClipboard starts an empty QMimeData, the Set functions fill it, and
 * CloseAppClipboard hands it over as a whole; WriteAppClipboard runs these steps in order. Reading
 * goes to the live clipboard and does not see data still pending. There is one pending object for
 * the whole process, so one write must end before the next begins.
 */
#include "gui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <memory>

#include "framework/SXMLDocument.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// The data being put together between opening and closing the clipboard.
std::unique_ptr<QMimeData> gPending;

// The clipboard owns the returned data and may replace it, so use it at once and do not keep it.
// It can be null.
const QMimeData* Current() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->mimeData() : nullptr;
}

// A Set call without an open starts the data here; it then waits for CloseAppClipboard, and the
// next open throws it away.
QMimeData& Pending() {
  if (!gPending) gPending = std::make_unique<QMimeData>();
  return *gPending;
}

[[noreturn]] void NoData() {
  throw Exception("Cannot read clipboard data: " + std::to_string(ClipboardNoDataError));
}

// While nonzero, OpenAppClipboard fails with this code; SetClipboardFailure(0) ends that.
int gFailure = 0;
int gLastError = 0;

}  // namespace

TClipboardFormat RegisterClipboardFormatName(const std::string& iName) { return iName; }

int GetLastClipboardError() { return gLastError; }

void SetClipboardFailure(int iError) { gFailure = iError; }

bool OpenAppClipboard() {
  gLastError = 0;
  if (gFailure) {
    gLastError = gFailure;
    return false;
  }
  if (!QGuiApplication::clipboard()) {
    gLastError = ClipboardNoDataError;
    return false;
  }
  gPending = std::make_unique<QMimeData>();
  return true;
}

void DiscardAppClipboard() { gPending.reset(); }

void EmptyAppClipboard() { gPending = std::make_unique<QMimeData>(); }

void CloseAppClipboard() {
  if (!gPending) return;
  // setMimeData takes ownership, hence release(). Without a clipboard the reset below deletes the
  // data instead. Either way nothing stays pending, and a second close does nothing.
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setMimeData(gPending.release());
  gPending.reset();
}

void SetClipboardAnsiText(const TClipboardFormat& iFormat, const std::string& iText) {
  SetClipboardWideText(iFormat, iText);
}

void SetClipboardWideText(const TClipboardFormat& iFormat, const std::string& iText) {
  if (iFormat == CF_UNICODETEXT)
    Pending().setText(QString::fromStdString(iText));
  else
    Pending().setData(QString::fromStdString(iFormat), QByteArray::fromStdString(iText));
}

bool ClipboardHasFormat(const TClipboardFormat& iFormat) {
  const QMimeData* data = Current();
  return data && data->hasFormat(QString::fromStdString(iFormat));
}

std::string GetClipboardWideText(const TClipboardFormat& iFormat) {
  const QMimeData* data = Current();
  // A missing format throws rather than giving an empty text, and GetClipboardXML passes that on.
  // Ask ClipboardHasFormat first where absence is normal.
  if (!data || !data->hasFormat(QString::fromStdString(iFormat))) NoData();
  if (iFormat == CF_UNICODETEXT) return data->text().toStdString();
  return data->data(QString::fromStdString(iFormat)).toStdString();
}

TRef<ISXMLDocument> GetClipboardXML(const TClipboardFormat& iFormat) {
  return CreateXMLDocFromXML(GetClipboardWideText(iFormat));
}

namespace {

// GNOME's file managers copy files as "copy" or "cut" and one URL a line
// under their own type, not always also as "text/uri-list".
constexpr const char* kCopiedFilesFormat = "x-special/gnome-copied-files";

std::vector<std::string> ClipboardCopiedFiles(const QMimeData& iData) {
  std::vector<std::string> files;
  if (!iData.hasFormat(kCopiedFilesFormat)) return files;
  const QList<QByteArray> lines = iData.data(kCopiedFilesFormat).split('\n');
  for (int i = 1; i < lines.size(); ++i) {
    const QUrl url(QString::fromUtf8(lines[i].trimmed()));
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  }
  return files;
}

}  // namespace

bool ClipboardHasFiles() {
  const QMimeData* data = Current();
  return data && (data->hasUrls() || !ClipboardCopiedFiles(*data).empty());
}

void SetClipboardFiles(const std::vector<std::string>& iFiles) {
  if (iFiles.empty()) return;
  QList<QUrl> urls;
  for (const auto& file : iFiles) urls.append(QUrl::fromLocalFile(QString::fromStdString(file)));
  Pending().setUrls(urls);
}

std::vector<std::string> GetClipboardFiles() {
  const QMimeData* data = Current();
  // Ordinary URLs win; the GNOME type is consulted only when there are none.
  if (data && !data->hasUrls()) {
    std::vector<std::string> copied = ClipboardCopiedFiles(*data);
    if (!copied.empty()) return copied;
  }
  if (!data || !data->hasUrls()) NoData();
  std::vector<std::string> files;
  // A URL that is no local file is returned as its full text, so an entry need not be a path.
  for (const QUrl& url : data->urls())
    files.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString());
  return files;
}

// False means that opening failed and iFill did not run. An exception from iFill reaches the
// caller after the pending data is dropped.
bool WriteAppClipboard(const std::function<void()>& iFill) {
  if (!OpenAppClipboard()) return false;
  // Whatever iFill raises, a half-filled clipboard is never handed over.
  struct TDiscardUnlessClosed {
    bool Closed = false;
    ~TDiscardUnlessClosed() {
      if (!Closed) DiscardAppClipboard();
    }
  } guard;
  EmptyAppClipboard();
  iFill();
  CloseAppClipboard();
  guard.Closed = true;
  return true;
}

// Items without a file are skipped, so positions in the result need not match those in the list.
std::vector<std::string> FileNamesOf(const TRef<IBaseList>& iList) {
  std::vector<std::string> files;
  if (!iList) return files;
  TReadScope<IBaseList> read(iList.get());
  for (int32_t i = 0; i < iList->GetCount(); ++i)
    if (auto file = Supports<IFilePlaylistItem>(iList->GetListItem(i))) files.push_back(file->GetFilename());
  return files;
}

namespace {

// Offers the list in up to three forms: XML under its own format name, the same XML as plain text,
// and its files as URLs. Without files no URLs are announced.
void FillListData(QMimeData& oData, const TRef<IPersistentList>& iList) {
  const QByteArray xml = QByteArray::fromStdString(iList->GetXML(true));
  oData.setData(QString::fromStdString(RegisterClipboardFormatName(iList->GetClipboardFormatName())), xml);
  oData.setText(QString::fromUtf8(xml));
  QList<QUrl> urls;
  for (const std::string& file : FileNamesOf(TRef<IBaseList>(iList.get())))
    urls.append(QUrl::fromLocalFile(QString::fromStdString(file)));
  if (!urls.isEmpty()) oData.setUrls(urls);
}

}  // namespace

void SetClipboardList(const TRef<IPersistentList>& iList) {
  if (iList) FillListData(Pending(), iList);
}

// The caller owns the result, which is empty but not null for a null list.
QMimeData* CreateListMimeData(const TRef<IPersistentList>& iList) {
  auto* data = new QMimeData();
  if (iList) FillListData(*data, iList);
  return data;
}

bool CopyListToClipboard(const TRef<IPersistentList>& iList) {
  // Checked before opening, because closing with nothing filled in would replace the clipboard's
  // present content with empty data.
  if (!iList) return false;
  return WriteAppClipboard([&] { SetClipboardList(iList); });
}

}  // namespace tessaron
