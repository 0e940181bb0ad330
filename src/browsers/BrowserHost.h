// The browser host: the window beside the playlists that holds the browsers
// as pages.  It owns them, builds its "Add" menu from the classes registered
// under IBrowser (in registration order; "DummyObject" entries are
// separators) and from the quick folders ("gui"/"HotDirs", keys "Item0",
// "Item1", ... up to the first empty value; a leading "+" opens a folder
// tree), relays the browsers' insert requests to its owner, obeys the
// "BROWSER <word>" commands of the remote controller and keeps its browsers
// in a desktop as the element "Browsers".
//
// Two variants place the pages: TNewBrowserHostForm in a navigation pane
// (stacked page buttons under a header of the active page) and
// TOldBrowserHostForm as tabs.  CreateBrowserHost picks one by the option
// boOldStyle.  Everything runs in the GUI thread; commands arrive through
// the host's GUI-thread queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browsers/Browser.h"
#include "interfaces/Engine.h"

class QAction;
class QMenu;
class QToolBar;
class QTabWidget;
class QToolButton;

namespace tessaron {

class IRemoteController;

class TBaseBrowserHostForm : public TBaseInstanceForm {
 public:
  TBaseBrowserHostForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseBrowserHostForm() override;

  // ---- pages ----
  int GetCount() const noexcept { return int(fBrowsers.size()); }
  TBaseBrowserForm* GetBrowser(int iIndex) const { return fBrowsers.at(size_t(iIndex)); }
  // The active page, -1 when none.
  virtual int GetIndex() = 0;
  virtual void SetIndex(int iIndex) = 0;
  // Takes the form: relays its inserts to the host's owner, appends it.
  // Variants first put it into a new page, which becomes active.
  virtual void AddBrowser(TBaseBrowserForm* iForm);
  // Removes and frees browser iIndex.
  virtual void DeleteBrowser(int iIndex);
  // Deletes browser 0 until none is left.
  virtual void Clear();
  // Refreshes the caption of page iIndex.
  virtual void UpdateBrowserCaption(int iIndex) {}

  // ---- the Add menu and the buttons ----
  QMenu* GetAddMenu() const noexcept { return mnuAdd; }
  // Class iIndex of the IBrowser classes, created interactively and added.
  void AddBrowserOfClass(int iIndex);
  // The default class ("Add" button itself).
  void AddDefaultBrowser();
  // Quick folder iIndex (of GetHotDirs); raises "No directory browser
  // class found." when no folder browser class is registered.
  void AddHotDirBrowser(int iIndex);
  const std::vector<std::string>& GetHotDirs() const noexcept { return fHotDirs; }
  // "Refresh": Reload of the active browser; "Close": deletes it.
  void RefreshActiveBrowser();
  void CloseActiveBrowser();
  // "Rename": asks for the active browser's custom caption (blank: default).
  void RenameActiveBrowser();
  // The same without asking (what the answer does).
  void SetBrowserCaption(int iIndex, const std::string& iCustomCaption);
  // A recycle bin browser unless one is open.
  void AddRecycleBinBrowser();

  // ---- commands ----
  // One text command; "BROWSER <word> ..." runs DoBrowserCommand and the
  // active browser's ExecuteBrowserCommand for every word that matches.
  void ExecuteCommand(const std::string& iCommand);
  // The host's own reaction to a command (the variants page with
  // PREVIOUS and NEXT).
  virtual void DoBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {}

  // ---- desktop ----
  // "Browsers" with one child per browser and "ActivePage" when a page is active.
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument);
  // Clears, then adds a browser per child whose name is a class ID.
  void LoadFromXML(const TRef<ISXMLNode>& iXML);
  void LoadDesktopContents(const TRef<ISXMLNode>& iXML);
  void SaveDesktopContents(const TRef<ISXMLDocument>& iDocument, const TRef<ISXMLNode>& iParentNode,
                           bool iAsTemplate);
  void ClearDesktopContents();
  // The host as the engine's desktop plug-in (does nothing once the host is gone).
  TRef<IEngineDesktopPlugin> GetDesktopPlugin();

  // ---- recovery copy ----
  // The browsers reach the desktop file only when the operator saves it: a
  // crash would lose those added since.  From StartRecoveryCopy on, a moment
  // after each change of the pages (added, closed, renamed, loaded), the
  // "Browsers" element and the name of the engine's desktop are kept in
  // the configuration ("gui", section "DesktopRecovery", the element in
  // Base64), whose write-behind puts them on the disk through the safe
  // writer; the desktop file itself is never touched.  Only while the
  // browsers are saved with the desktop (boSaveWithDesktop).
  void StartRecoveryCopy();
  // At the start, after the desktop was loaded: a copy that a run which
  // did not end cleanly left for the same desktop ("" unnamed) replaces
  // the loaded browsers, and the log says so.  True when it did.
  bool RestoreRecoveryCopy();
  // A clean end: no more copies, and the copy goes.
  void DropRecoveryCopy();

  TBrowserOptions GetOptions() const noexcept { return fOptions; }
  // The owner's handler of the browsers' items.
  void SetOnInsert(TBrowserInsertEvent iEvent) { fOnInsert = std::move(iEvent); }

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

  QToolBar* tbMain = nullptr;
  QToolButton* tbRefresh = nullptr;
  QToolButton* tbAdd = nullptr;
  QToolButton* tbClose = nullptr;
  QWidget* pnlMain = nullptr;
  QMenu* mnuAdd = nullptr;
  QMenu* mnuHeader = nullptr;
  QAction* miRename = nullptr;

 protected:
  void FormCreate() override;
  // Stops observing the remote controller and deletes every browser; each
  // variant's destructor calls it while the variant is whole.
  void DestroyHost();
  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;
  // The form of a page leaves the host's list (the variant removed the page).
  TBaseBrowserForm* TakeBrowser(int iIndex);

  bool fFirstShow = true;
  TBrowserOptions fOptions = DefaultBrowserOptions;
  std::vector<std::string> fHotDirs;
  bool fToolbarList = false;
  bool fToolbarAutoSize = false;
  bool fToolbarCaptions = true;
  std::vector<TBaseBrowserForm*> fBrowsers;
  TBrowserInsertEvent fOnInsert;
  std::vector<TRef<IBrowserClass>> fBrowserClasses;  // nil: separator
  TRef<IBrowserClass> fDefaultBrowserClass;

 private:
  void BuildAddMenu();
  void LoadLooks();
  // A change of the pages: the recovery copy is written once the change is
  // whole (the GUI thread's next turn).
  void PagesChanged();
  void WriteRecoveryCopy();
  std::string DesktopName();
  bool fKeepRecoveryCopy = false;
  bool fRecoveryCopyDue = false;
  TRef<IRemoteController> fRemoteController;
  TRef<IEngineDesktopPlugin> fDesktopPlugin;
};

// The pages as a navigation pane.
class TNewBrowserHostForm : public TBaseBrowserHostForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TNewBrowserHostForm, .ID = "NewBrowserHost", .Description = "Browser");
  TNewBrowserHostForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TNewBrowserHostForm() override;
  int GetIndex() override;
  void SetIndex(int iIndex) override;
  void AddBrowser(TBaseBrowserForm* iForm) override;
  void DeleteBrowser(int iIndex) override;
  void UpdateBrowserCaption(int iIndex) override;
  void DoBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) override;
  // The pane (pages, headers, buttons), for tests and looks.
  QWidget* GetPane() const;
  // The caption of the page header and the hint of page iIndex's button.
  std::string GetPageCaption(int iIndex) const;
  std::string GetPageHint(int iIndex) const;

 protected:
  void FormCreate() override;

 private:
  class TNavigationPane;
  TNavigationPane* fPane = nullptr;
};

// The pages as tabs.
class TOldBrowserHostForm : public TBaseBrowserHostForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOldBrowserHostForm, .ID = "OldBrowserHost", .Description = "Browser");
  TOldBrowserHostForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TOldBrowserHostForm() override;
  int GetIndex() override;
  void SetIndex(int iIndex) override;
  void AddBrowser(TBaseBrowserForm* iForm) override;
  void DeleteBrowser(int iIndex) override;
  void UpdateBrowserCaption(int iIndex) override;
  void DoBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) override;
  QTabWidget* pcMain = nullptr;

 protected:
  void FormCreate() override;
};

// The host variant the options ask for (boOldStyle: tabs), made and created.
TBaseBrowserHostForm* CreateBrowserHost(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
