// The system clipboard through QMimeData.  A format is named by text: the
// lists' own formats ("Tessaron " + the list's XML element name) travel
// under that name; Unicode text is "text/plain" and file lists are
// "text/uri-list", which file managers offer and take.  The setting
// routines fill the data the caller opened and emptied
// (OpenAppClipboard, EmptyAppClipboard, ..., CloseAppClipboard), which is
// handed to the clipboard in one piece when it is closed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "interfaces/Lists.h"
#include "interfaces/XML.h"

class QMimeData;

namespace tessaron {

using TClipboardFormat = std::string;

constexpr const char* CF_UNICODETEXT = "text/plain";
// The error number of "Cannot read clipboard data: %d" when a format is missing.
constexpr int ClipboardNoDataError = 61;  // ENODATA

TClipboardFormat RegisterClipboardFormatName(const std::string& iName);
// False when there is no clipboard to write (no GUI application); the
// reason is GetLastClipboardError().
bool OpenAppClipboard();
int GetLastClipboardError();
// Makes every OpenAppClipboard fail with iError until called with 0: how
// tests stand for a clipboard that cannot be written.
void SetClipboardFailure(int iError);
void EmptyAppClipboard();
// Drops what was put since opening; the clipboard keeps what it held.
void DiscardAppClipboard();
void CloseAppClipboard();
// Text is stored as UTF-8 whichever routine puts it.
void SetClipboardAnsiText(const TClipboardFormat& iFormat, const std::string& iText);
void SetClipboardWideText(const TClipboardFormat& iFormat, const std::string& iText);
bool ClipboardHasFormat(const TClipboardFormat& iFormat);
// "Cannot read clipboard data: %d" when the clipboard does not offer the format.
std::string GetClipboardWideText(const TClipboardFormat& iFormat);
TRef<ISXMLDocument> GetClipboardXML(const TClipboardFormat& iFormat);
bool ClipboardHasFiles();
// Nothing for an empty list.
void SetClipboardFiles(const std::vector<std::string>& iFiles);
std::vector<std::string> GetClipboardFiles();

// The one way to write the clipboard: opens it, empties it, lets iFill put
// its formats (the SetClipboard... routines) and closes it.  When iFill
// raises, the clipboard keeps what it held and the error goes on.  False
// when the clipboard cannot be opened (the reason: GetLastClipboardError()).
bool WriteAppClipboard(const std::function<void()>& iFill);

// The file names of the list's file items, in list order.
std::vector<std::string> FileNamesOf(const TRef<IBaseList>& iList);

// How a list travels, on the clipboard and in drags alike: its XML under
// its own format ("Tessaron " + its XML element name) and as Unicode text,
// and the file names of its file items as a file list.
// Puts iList on the clipboard opened and emptied by the caller.
void SetClipboardList(const TRef<IPersistentList>& iList);
// The same formats as drag data (the caller owns it).
QMimeData* CreateListMimeData(const TRef<IPersistentList>& iList);

// A list alone on the clipboard; false when the clipboard cannot be opened.
bool CopyListToClipboard(const TRef<IPersistentList>& iList);

}  // namespace tessaron
