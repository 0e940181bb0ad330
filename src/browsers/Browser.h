// Browsers: the small docked windows beside the playlists from which the
// operator drags or inserts material (folders, playlist files, databases,
// searches, the recycle bin, clocks, a comment viewer).
//
// Every browser is a form class derived from TBaseBrowserForm, registered
// with the factory under the key IBrowser (and the special keys below)
// through its browser adapter (IBrowserClass), and shown as one page of the
// browser host (BrowserHost.h).  A browser class describes itself with
// TESSARON_CLASS_ATTRIBUTES (class ID = its element name in the desktop,
// description = its menu caption and default page caption).
//
// Class methods a browser class may redeclare as static members (the
// adapter calls the most derived one):
//   static TBaseBrowserForm* CreateInstanceInteractive(const TInstanceFormClass&, const TRef<IInstanceData>&);
// Construction always goes through the adapter: the constructors (owner,
// instance), then the custom caption or the desktop element (ReadXML, a
// virtual the subclasses extend), then FormCreate.
//
// Browsers hand their selection over as clones in a temporary playlist
// (GetSelection), so that inserting never shares items with the browser.
#pragma once

#include <functional>
#include <string>

#include "gui/BaseInstanceForm.h"
#include "interfaces/GUITypes.h"

class QTreeView;
class QIcon;

namespace tessaron {

class IPlaylist;
class IPlaylistItem;
class ISXMLDocument;
class ISXMLNode;
class TTextPlaylistTreeView;

// The browser options, category "gui", section "Browser", one on/off key per
// member (its name without "bo").
TESSARON_ENUM(TBrowserOption, "bo", boSeparateWindow, boVisibleAtStartup, boAlwaysOnTop, boToolbarButton,
              boSaveWithDesktop, boSaveWithTemplate, boKeepOpen, boAlwaysShowRecycleBin, boOldStyle,
              boResizablePanes, boFileDuration, boDirectoryAutoUpdate, boDirectoryReadOnly, boSearchHistory,
              boSearchAutoComplete);
TESSARON_ENUM_CAPTIONS(TBrowserOption, "Use a separate window for the browser", "Visible at startup",
                       "Separate browser window is always on top", "Show Browser button in toolbar",
                       "Save within desktop files (.qxd)", "Save within desktop templates (.qxt)",
                       "Keep open when starting a new desktop", "Always show Recycle Bin", "Show panes as tabs",
                       "Allow stack of panes to be minimized", "Show file durations (may be slow)",
                       "Auto update folder contents", "Folder browsers are read only", "Keep search history",
                       "Enable autocompletion for search history");
using TBrowserOptions = TSet<TBrowserOption>;
constexpr uint32_t DefaultBrowserOptionBits = 0x7CF2;
constexpr TBrowserOptions DefaultBrowserOptions = TBrowserOptions::FromBits(DefaultBrowserOptionBits);

// The browser options of the instance's configuration.
TBrowserOptions ReadBrowserOptions(const TRef<IInstanceData>& iInstance);

// Where a browser's items go in the playlist of the window that owns the host.
TESSARON_ENUM(TInsertPosition, "ip", ipTop, ipCurrent, ipBottom, ipDefault);

// The page images, in the order of the host's page image list.
enum TBrowserImage : int { BI_REPOSITORY = 0, BI_DIRECTORY = 1, BI_FILE = 2, BI_CLOCK = 3, BI_DATABASE = 4 };
// The 16-pixel icon of a page image (the icon store's image, or the style's
// standard icon where the store has none).
QIcon BrowserImageIcon(TBrowserImage iImage);

class TBaseBrowserForm;

// How a browser hands its items to its host, and the host to its owner.
using TBrowserInsertEvent =
    std::function<void(QObject* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition)>;

// Factory keys of the browser classes (no interfaces of their own).
struct IBrowser {
  // Every browser class the user can add, and separators (class ID "DummyObject").
  static constexpr TGUID IID = TESSARON_GUID("{2E157EF2-D98D-4C5A-8C10-FD463B21C249}");
};
struct IDirectoryBrowser {
  static constexpr TGUID IID = TESSARON_GUID("{C48BF3EC-7D3E-49E0-87E9-C0B58435AC9D}");
};
struct IDirectoryTreeBrowser {
  static constexpr TGUID IID = TESSARON_GUID("{C349A942-09D4-4EC1-A030-9593EEF94BB3}");
};
// Also the mark of the recycle bin browser's form (the host looks for it).
class IRecycleBinBrowser {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{1D4C9130-6BC7-44AE-88FB-612B06817EF1}");
  virtual ~IRecycleBinBrowser() = default;
};

// The class ID of the separators among the IBrowser classes.
inline constexpr const char* BrowserSeparatorClassID = "DummyObject";

// The adapter of a browser class.  Each call returns a new form without
// owner (the caller places it), or nullptr.
class IBrowserClass : public virtual IInstanceFormAdapter {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0CE5D15F-2F71-4A1A-A660-0F3219C5004F}");
  virtual TBaseBrowserForm* CreateInstanceDefault(const TRef<IInstanceData>& iInstance) = 0;
  // May ask the user first (a folder, a file); nullptr when cancelled.
  virtual TBaseBrowserForm* CreateInstanceInteractive(const TRef<IInstanceData>& iInstance) = 0;
  // From the browser's element of a desktop.
  virtual TBaseBrowserForm* CreateInstanceXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iXML) = 0;
};

// The adapter of a folder browser class: also made for a given folder.
class IDirectoryBrowserClass : public virtual IBrowserClass {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A8B6059D-C55E-4B8F-9B69-5D26CF705CE6}");
  virtual TBaseBrowserForm* CreateInstanceDirectory(const TRef<IInstanceData>& iInstance,
                                                    const std::string& iDirectory) = 0;
};

class TBaseBrowserForm : public TBaseInstanceForm {
 public:
  TBaseBrowserForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseBrowserForm() override;

  // ---- class methods (static; subclasses redeclare them) ----
  template <class T>
  static TRef<IFactoryClass> CreateAdapterOf(const TInstanceFormClass& iClass);
  // A new browser with the custom caption iCustomCaption.
  static TBaseBrowserForm* CreateInstanceDefault(const TInstanceFormClass& iClass,
                                                 const TRef<IInstanceData>& iInstance,
                                                 const std::string& iCustomCaption = {});
  // By default CreateInstanceDefault; browsers that need a folder or file
  // ask for it first.
  static TBaseBrowserForm* CreateInstanceInteractive(const TInstanceFormClass& iClass,
                                                     const TRef<IInstanceData>& iInstance);
  static TBaseBrowserForm* CreateInstanceXML(const TInstanceFormClass& iClass, const TRef<IInstanceData>& iInstance,
                                             const TRef<ISXMLNode>& iXML);

  // ---- the browser ----
  // The custom caption when not empty, else the class description.
  virtual std::string GetCaption();
  // By default GetCaption.
  virtual std::string GetHintCaption();
  virtual TBrowserImage GetImage() = 0;
  // What the user selected, as clones in a new playlist (never nil; the
  // base: an empty playlist).
  virtual TRef<IPlaylist> GetSelection();
  // Refreshes the contents (the host's "Refresh").
  virtual void Reload() {}
  // A "BROWSER ..." command while this browser is the active page;
  // iParameters is the text after the word.
  virtual void ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {}
  // A new element named after the class ID; "Caption" only when a custom
  // caption is set.  Subclasses add their attributes.
  virtual TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument);

  const std::string& GetCustomCaption() const noexcept { return fCustomCaption; }
  void SetCustomCaption(const std::string& iValue) { fCustomCaption = iValue; }
  TBrowserOptions GetOptions() const noexcept { return fOptions; }
  void SetOnInsert(TBrowserInsertEvent iEvent) { fOnInsert = std::move(iEvent); }
  // Hands the selection to the owner (when it is not empty); every browser
  // inserts with ipDefault.
  void DoInsert(TInsertPosition iPosition);

 protected:
  // From the browser's desktop element, between the constructors and
  // FormCreate: subclasses read their own attributes, then call the base
  // (which reads "Caption").
  virtual void ReadXML(const TRef<ISXMLNode>& iXML);
  // The base step, then the browser options.
  void FormCreate() override;

  std::string fCustomCaption;
  TBrowserOptions fOptions = DefaultBrowserOptions;
  TBrowserInsertEvent fOnInsert;
};

// The adapter of every browser class (the directory browsers add theirs).
template <class T>
class TBrowserAdapter : public TBaseInstanceFormAdapter, public virtual IBrowserClass {
 public:
  using TBaseInstanceFormAdapter::TBaseInstanceFormAdapter;
  TBaseBrowserForm* CreateInstanceDefault(const TRef<IInstanceData>& iInstance) override {
    return T::CreateInstanceDefault(fClass, iInstance);
  }
  TBaseBrowserForm* CreateInstanceInteractive(const TRef<IInstanceData>& iInstance) override {
    return T::CreateInstanceInteractive(fClass, iInstance);
  }
  TBaseBrowserForm* CreateInstanceXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iXML) override {
    return T::CreateInstanceXML(fClass, iInstance, iXML);
  }
};

template <class T>
TRef<IFactoryClass> TBaseBrowserForm::CreateAdapterOf(const TInstanceFormClass& iClass) {
  return TRef<IFactoryClass>(new TBrowserAdapter<T>(iClass));
}

// A browser class's registration under iKey (IBrowser or a special key).
template <class T>
void RegisterBrowserClass(const TRef<IFactory>& iFactory, const TGUID& iKey) {
  iFactory->RegisterClass(iKey, FormClassOf<T>().CreateAdapter(), 0);
}
// A separator of the host's "Add" menu, under IBrowser.
void RegisterBrowserSeparator(const TRef<IFactory>& iFactory);

// The browser classes under IBrowser, in registration order (separators
// included, as nil entries of the result when iWithSeparators).
std::vector<TRef<IBrowserClass>> GetBrowserClasses(const TRef<IInstanceData>& iInstance, const TGUID& iKey,
                                                   bool iWithSeparators = false);

// A browser on a tree view: the skin and the cursor commands.
class TBaseVTBrowserForm : public TBaseBrowserForm {
 public:
  using TBaseBrowserForm::TBaseBrowserForm;
  QTreeView* GetVirtualTree() const noexcept { return fVirtualTree; }
  // bcFocus focuses the tree, the cursor words send it the arrow key,
  // bcToggleSelect toggles the selection of the focused row.
  void ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) override;

 protected:
  // Category "skin", section "Browser": background, tree colours, font and
  // row height ("NodeHeight", default the font height + 7).  Called by the
  // concrete browser once its tree exists.
  void LoadSkinSettings();

  QTreeView* fVirtualTree = nullptr;
};

// A browser that shows a playlist in a text playlist view.
class TBasePlaylistBrowserForm : public TBaseVTBrowserForm {
 public:
  using TBaseVTBrowserForm::TBaseVTBrowserForm;
  ~TBasePlaylistBrowserForm() override;
  // Clones of the selected rows' items with copies of their metadata.
  TRef<IPlaylist> GetSelection() override;
  TTextPlaylistTreeView* GetTreeView() const noexcept { return fTreeView; }
  const TRef<IPlaylist>& GetPlaylist() const noexcept { return fPlaylist; }

 protected:
  // Where the view keeps its column layout (category "preferences").
  virtual std::string GetColumnConfigSection() { return {}; }
  // The concrete browser assigns fPlaylist, then calls the base: the view
  // (drag source, sorting), a double click inserts, the skin.
  void FormCreate() override;

  QWidget* pnlTreeView = nullptr;
  TTextPlaylistTreeView* fTreeView = nullptr;
  TRef<IPlaylist> fPlaylist;
};

// Registers the program's own browser classes in the order of the host's
// "Add" menu: folder, folder tree, playlist file; separator;
// iDatabaseBrowsers registers the database browsers here (when given);
// separator; clock, LED clock, comment viewer; separator; recycle bin.  The
// special keys get their classes too.
void RegisterBrowserClasses(const TRef<IFactory>& iFactory,
                            const std::function<void(const TRef<IFactory>&)>& iDatabaseBrowsers = {});

}  // namespace tessaron
