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

const QMimeData* Current() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->mimeData() : nullptr;
}

QMimeData& Pending() {
  if (!gPending) gPending = std::make_unique<QMimeData>();
  return *gPending;
}

[[noreturn]] void NoData() {
  throw Exception("Cannot read clipboard data: " + std::to_string(ClipboardNoDataError));
}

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
  if (!data || !data->hasFormat(QString::fromStdString(iFormat))) NoData();
  if (iFormat == CF_UNICODETEXT) return data->text().toStdString();
  return data->data(QString::fromStdString(iFormat)).toStdString();
}

TRef<ISXMLDocument> GetClipboardXML(const TClipboardFormat& iFormat) {
  return CreateXMLDocFromXML(GetClipboardWideText(iFormat));
}

bool ClipboardHasFiles() {
  const QMimeData* data = Current();
  return data && data->hasUrls();
}

void SetClipboardFiles(const std::vector<std::string>& iFiles) {
  if (iFiles.empty()) return;
  QList<QUrl> urls;
  for (const auto& file : iFiles) urls.append(QUrl::fromLocalFile(QString::fromStdString(file)));
  Pending().setUrls(urls);
}

std::vector<std::string> GetClipboardFiles() {
  const QMimeData* data = Current();
  if (!data || !data->hasUrls()) NoData();
  std::vector<std::string> files;
  for (const QUrl& url : data->urls())
    files.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString());
  return files;
}

void CopyListToClipboard(const TRef<IPersistentList>& iList) {
  if (!iList) return;
  const std::string xml = iList->GetXML(true);
  std::vector<std::string> files;
  {
    TReadScope<IPersistentList> read(*iList);
    for (int32_t i = 0; i < iList->GetCount(); ++i)
      if (auto file = Supports<IFilePlaylistItem>(iList->GetListItem(i))) files.push_back(file->GetFilename());
  }
  if (!OpenAppClipboard()) return;
  EmptyAppClipboard();
  SetClipboardWideText(RegisterClipboardFormatName(iList->GetClipboardFormatName()), xml);
  SetClipboardWideText(CF_UNICODETEXT, xml);
  SetClipboardFiles(files);
  CloseAppClipboard();
}

}  // namespace tessaron
