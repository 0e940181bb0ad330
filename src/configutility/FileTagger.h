// The file tagger: the main window of the "tag" run mode.  A browser host
// on the left; on the right, embedded, the item properties dialog of the
// file the user picks, where tags, cue points and the other properties of
// audio files are edited without a playout.  The browser host's contents
// are kept in "TessaronTag.qxb" in the root folder and restored at the next
// start.
//
// The browser host comes from the browser framework, which plugs itself in
// with SetTagBrowserHostFactory; until it does, the left side stays empty
// and items reach the window only through OpenItem.
//
// GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "app/BaseModule.h"
#include "interfaces/Playlist.h"

namespace tessaron {

class TEditPlaylistItemForm;

// What the tagger needs of a browser host.
class ITagBrowserHost {
 public:
  virtual ~ITagBrowserHost() = default;
  virtual QWidget* Widget() = 0;
  // The host's contents as an XML document, and back (raises on bad input).
  virtual std::string SaveAsXML() = 0;
  virtual void LoadFromXML(const std::string& iXML) = 0;
  virtual int BrowserCount() = 0;
  // A folder tree browser on the desktop.
  virtual void AddDefaultBrowser() = 0;
  // The host's insert request: items the user picked, as a playlist.
  virtual void SetOnInsert(std::function<void(const TRef<IPlaylist>&)> iHandler) = 0;
};

using TTagBrowserHostFactory = std::function<ITagBrowserHost*(QWidget* iOwner, const TRef<IInstanceData>& iInstance)>;
// Replaces the program's browser host in the tagger (empty: the program's).
void SetTagBrowserHostFactory(TTagBrowserHostFactory iFactory);

class TTagFilesForm : public QWidget {
 public:
  explicit TTagFilesForm(const TRef<IInstanceData>& iInstance, QWidget* iParent = nullptr);
  ~TTagFilesForm() override;

  // Opens the first item of iPlaylist in the embedded properties dialog
  // (closing any open one first).
  void OpenItem(const TRef<IPlaylist>& iPlaylist);
  // The embedded dialog, or nullptr.
  TEditPlaylistItemForm* ItemDialog() const;
  ITagBrowserHost* BrowserHost() const noexcept { return fBrowserHost; }
  // "TessaronTag.qxb" in the root folder.
  std::string BrowserFileName() const;

  QWidget* pnlBrowser = nullptr;
  QWidget* pnlRight = nullptr;

 protected:
  void showEvent(QShowEvent* iEvent) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;

 private:
  TRef<IInstanceData> fInstance;
  ITagBrowserHost* fBrowserHost = nullptr;
  bool fFirstShow = true;
};

// The "tag" run mode: the file tagger as the main window.
class TTagMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "tag"; }
  void Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles) override;
};

}  // namespace tessaron
