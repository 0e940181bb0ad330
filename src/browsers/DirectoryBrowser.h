// The folder browsers: "Folder" lists the playable files of one folder, with
// a "Duration" column (boFileDuration); "Folder Tree" shows a folder as an
// expandable tree of its sub-folders and playable files.  A file is playable
// when its extension (with the dot) is in the instance's list of supported
// file extensions, by that list's own comparison.
//
// Both follow the folder (boDirectoryAutoUpdate: Qt's file system watcher,
// inotify), allow renaming in place and take dropped files into the folder
// unless boDirectoryReadOnly is set, insert on a double click on a file and
// drag their files out as a file list ("text/uri-list"), which the playlists
// take.
//
// The list reads durations on a worker of its own, never while it paints:
// a row asks for its file when it is first shown (ahead of the others), the
// worker reads it with the file import steps and hands the whole seconds back
// to the GUI thread in batches.  A file that cannot be read (or reads as 0)
// is marked and not read again until it changes on disk or "Refresh" empties
// the cache.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "browsers/Browser.h"

class QAbstractItemModel;
class QTimer;

namespace tessaron {

class TDirectoryListModel;
class TDirectoryTreeFilterModel;

// The adapter of the folder browsers (IDirectoryBrowserClass).
template <class T>
class TDirectoryBrowserAdapter : public TBrowserAdapter<T>, public virtual IDirectoryBrowserClass {
 public:
  using TBrowserAdapter<T>::TBrowserAdapter;
  TBaseBrowserForm* CreateInstanceDirectory(const TRef<IInstanceData>& iInstance,
                                            const std::string& iDirectory) override {
    return T::CreateInstanceDirectory(this->fClass, iInstance, iDirectory);
  }
};

class TBaseDirectoryBrowserForm : public TBaseVTBrowserForm {
 public:
  using TBaseVTBrowserForm::TBaseVTBrowserForm;
  ~TBaseDirectoryBrowserForm() override;

  template <class T>
  static TRef<IFactoryClass> CreateAdapterOf(const TInstanceFormClass& iClass) {
    return TRef<IFactoryClass>(new TDirectoryBrowserAdapter<T>(iClass));
  }
  static TBaseBrowserForm* CreateInstanceDirectory(const TInstanceFormClass& iClass,
                                                   const TRef<IInstanceData>& iInstance, const std::string& iDirectory,
                                                   const std::string& iCustomCaption = {});
  // Asks for the folder ("Add Folder"), starting in the remembered folder of
  // ddAddDirectoryBrowser; nullptr when cancelled.
  static TBaseBrowserForm* CreateInstanceInteractive(const TInstanceFormClass& iClass,
                                                     const TRef<IInstanceData>& iInstance);

  // The custom caption, else the folder.
  std::string GetCaption() override;
  TBrowserImage GetImage() override { return BI_DIRECTORY; }
  // The selected files as a new playlist, read with every import step.
  TRef<IPlaylist> GetSelection() override;
  // Reads the folder again and forgets the durations.
  void Reload() override;
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) override;

  const std::string& GetDirectory() const noexcept { return fDirectory; }
  // Whether iFilename's extension is one the program plays.
  bool IsPlayableFile(const std::string& iFilename);
  // The full paths of the selected entries (files and folders), in view order.
  std::vector<std::string> SelectedPaths();

 protected:
  void ReadXML(const TRef<ISXMLNode>& iXML) override;
  void FormCreate() override;
  // The concrete class makes fVirtualTree and its model.
  virtual void CreateTree() = 0;
  // The path of a row of the view's model.
  virtual std::string PathOfIndex(const QModelIndex& iIndex) = 0;
  virtual bool IsFolderIndex(const QModelIndex& iIndex) = 0;
  virtual void SetRootFolder() = 0;

  QWidget* pnlTree = nullptr;
  std::string fDirectory;

 private:
  TRef<IStrings> fExtensions;
  // The list's verdict per extension, asked once (a folder has few kinds).
  std::unordered_map<std::string, bool> fExtensionVerdicts;
};

class TDirectoryBrowserForm : public TBaseDirectoryBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDirectoryBrowserForm, .ID = "DirectoryBrowser", .Description = "Folder");
  using TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm;
  ~TDirectoryBrowserForm() override;
  void Reload() override;
  TDirectoryListModel* GetModel() const noexcept { return fModel; }

 protected:
  void CreateTree() override;
  std::string PathOfIndex(const QModelIndex& iIndex) override;
  bool IsFolderIndex(const QModelIndex& iIndex) override { return false; }
  void SetRootFolder() override;

 private:
  TDirectoryListModel* fModel = nullptr;
};

class TDirectoryTreeBrowserForm : public TBaseDirectoryBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDirectoryTreeBrowserForm, .ID = "DirectoryTreeBrowser", .Description = "Folder Tree");
  using TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm;
  // "%s (Tree)" with the caption.
  std::string GetHintCaption() override;
  QAbstractItemModel* GetModel() const noexcept;

 protected:
  void CreateTree() override;
  std::string PathOfIndex(const QModelIndex& iIndex) override;
  bool IsFolderIndex(const QModelIndex& iIndex) override;
  void SetRootFolder() override;

 private:
  TDirectoryTreeFilterModel* fModel = nullptr;
};

// The text of a duration in whole seconds: "mm:ss" below an hour, "h:mm:ss"
// from an hour on.
std::string FormatFileDuration(int64_t iSeconds);

}  // namespace tessaron
