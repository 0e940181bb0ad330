// Two browsers that show a playlist read-only, from which the operator drags
// or double-clicks items into the playout playlists: "Playlist" shows the
// contents of one playlist file, "Recycle Bin" the instance's recycle bin
// (the playlist itself, so the view follows it without a refresh).
#pragma once

#include <string>

#include "browsers/Browser.h"

namespace tessaron {

class TPlaylistFileBrowserForm : public TBasePlaylistBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlaylistFileBrowserForm, .ID = "PlaylistFileBrowser", .Description = "Playlist");
  using TBasePlaylistBrowserForm::TBasePlaylistBrowserForm;

  static TBaseBrowserForm* CreateInstanceFile(const TInstanceFormClass& iClass, const TRef<IInstanceData>& iInstance,
                                              const std::string& iFilename, const std::string& iCustomCaption = {});
  // Asks for a playlist file (every registered playlist type), starting in
  // the remembered folder of ddAddPlaylistBrowser; nullptr when cancelled.
  static TBaseBrowserForm* CreateInstanceInteractive(const TInstanceFormClass& iClass,
                                                     const TRef<IInstanceData>& iInstance);

  TBrowserImage GetImage() override { return BI_FILE; }
  // Loads the file again; a file that cannot be read raises and the shown
  // contents stay.
  void Reload() override;
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) override;
  const std::string& GetFilename() const noexcept { return fFilename; }

 protected:
  std::string GetColumnConfigSection() override { return "PlaylstFileBrowser"; }
  void ReadXML(const TRef<ISXMLNode>& iXML) override;
  // A file that cannot be read leaves the browser empty, reported in the
  // system log.
  void FormCreate() override;

  std::string fFilename;
};

class TRecycleBinBrowserForm : public TBasePlaylistBrowserForm, public IRecycleBinBrowser {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRecycleBinBrowserForm, .ID = "RecycleBinBrowser", .Description = "Recycle Bin");
  using TBasePlaylistBrowserForm::TBasePlaylistBrowserForm;
  TBrowserImage GetImage() override { return BI_REPOSITORY; }

 protected:
  std::string GetColumnConfigSection() override { return "RecycleBinBrowser"; }
  void FormCreate() override;
  // When the row's item started playing (seconds of the day), -2 when unknown.
  double TimeOfItem(const TRef<IPlaylistItem>& iItem);
};

}  // namespace tessaron
