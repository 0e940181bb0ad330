// Configuration screens: pages and object dialogs.
//
// A configuration page (TBaseConfigPageForm) is one page of the page tree of
// the configuration utility and the control panel.  It reads its settings
// when created and writes them in two steps when its host asks: Save applies
// them to the running objects, SavePermanently writes them to the
// configuration store.  Hosts call Save and then SavePermanently, page by
// page in creation order (TConfigPageHost is the plain host).
//
// A configuration form (TBaseConfigForm) is the dialog, or embedded panel,
// that edits one configured object.  The dialog for an object is found by
// scoring: a form class lists the interfaces it edits
// (TESSARON_CONFIG_FORM_SUPPORTS); each class of its ancestry whose own list
// names an interface of the object adds 1, and the best score wins.
// Controls are bound to the object's persistent fields with LinkTo; OK saves
// without, Apply with the object's update bracket.
//
// List pages (TBaseListConfigPageForm) edit a list with Add (a menu of the
// add classes by category), Configure and Remove.  A page over a list of
// configured objects (TConfigObjectListConfigPageForm) edits a passive copy
// of the live list: Save hands the copy's objects to the live list, and
// nothing reaches the running objects or the store before the host saves,
// so Cancel leaves everything as it was.
#pragma once

#include <QDialog>
#include <string>
#include <type_traits>
#include <vector>

#include "gui/BaseInstanceForm.h"
#include "interfaces/ConfigObjects.h"

class QAction;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessaron {

class TBaseListTreeView;
class TBaseConfigPageForm;
class TBaseConfigForm;

// ---- Pages ----------------------------------------------------------------------

class IConfigPage {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7CD77EC5-869D-425E-8D5F-A995B5EDCD16}");
  virtual ~IConfigPage() = default;
  virtual void Save() = 0;
  virtual void SavePermanently() = 0;
};

class IConfigPageAdapter : public virtual IInstanceFormAdapter {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{71FD2D00-FE00-4AAD-BE2D-C061AB61F5F8}");
  using IInstanceFormAdapter::CreateForm;
  // A page; iRuntime: made by the control panel of the running program.
  virtual TBaseConfigPageForm* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, bool iRuntime) = 0;
  // The page's place in the tree, parts separated by "\" (translated).
  virtual std::string GetPath() = 0;
};

// The key under which the control panel's pages are registered (the same
// IConfigPageAdapter objects).
struct IControlPanelPageAdapter {
  static constexpr TGUID IID = TESSARON_GUID("{68B41B3E-5643-45AB-B19F-68E96FC8EABF}");
};

class TBaseConfigPageForm : public TBaseInstanceForm, public IConfigPage {
 public:
  TBaseConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  bool GetRuntime() const noexcept { return fRuntime; }
  // Class method: empty in the base.
  static std::string GetPath() { return {}; }
  void Save() override {}
  void SavePermanently() override {}
  // Whether the page implements the interface iIID: a host opened at a page
  // (the control panel asked by a tool window) shows the first that does.
  // Every page implements IConfigPage; a page with an interface of its own
  // answers for it too.
  virtual bool ImplementsPage(const TGUID& iIID) const { return iIID == IConfigPage::IID; }

  template <class T>
  static TRef<IFactoryClass> CreateAdapterOf(const TInstanceFormClass& iClass);

  QWidget* pnlMain = nullptr;

 protected:
  friend class TConfigPageFormAdapter;
  bool fRuntime = false;
};

class TConfigPageFormAdapter : public TBaseInstanceFormAdapter, public virtual IConfigPageAdapter {
 public:
  using TPathFunction = std::string (*)();
  TConfigPageFormAdapter(const TInstanceFormClass& iClass, TPathFunction iPath)
      : TBaseInstanceFormAdapter(iClass), fPath(iPath) {}
  using TBaseInstanceFormAdapter::CreateForm;
  TBaseConfigPageForm* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, bool iRuntime) override;
  std::string GetPath() override { return fPath ? fPath() : std::string(); }

 private:
  TPathFunction fPath;
};

template <class T>
TRef<IFactoryClass> TBaseConfigPageForm::CreateAdapterOf(const TInstanceFormClass& iClass) {
  return TRef<IFactoryClass>(new TConfigPageFormAdapter(iClass, &T::GetPath));
}

// Registers a page for the configuration utility and, with
// iInControlPanel, for the control panel too.
template <class T>
void RegisterConfigPage(const TRef<IFactory>& iFactory, bool iInControlPanel) {
  TRef<IFactoryClass> adapter = FormClassOf<T>().CreateAdapter();
  iFactory->RegisterClass(IConfigPageAdapter::IID, adapter, 0);
  if (iInControlPanel) iFactory->RegisterClass(IControlPanelPageAdapter::IID, adapter, 0);
}

// The page adapters registered under iKey (IConfigPageAdapter or
// IControlPanelPageAdapter), in registration order.
std::vector<TRef<IConfigPageAdapter>> GetConfigPageAdapters(const TRef<IInstanceData>& iInstance, const TGUID& iKey);

// The page tree of the configuration utility and the control panel.  Each
// node carries the index of its page (-1: none) in the data role below.
constexpr int ConfigPageIndexRole = 0x0100 + 1;  // Qt::UserRole + 1
int ConfigPageIndexOf(QTreeWidgetItem* iNode);
// Places a page by its path (parts separated by "\"): the first part is
// looked for in the whole tree, depth first, each further part among the
// children of the node found before; a part not found, or a last part whose
// node already carries a page, gets a new node appended.  The last node
// carries iPageIndex.
QTreeWidgetItem* PlaceConfigPageInTree(QTreeWidget* iTree, const std::string& iPath, int iPageIndex);
// Deletes every node with neither page nor children (one pass in tree order).
void RemoveEmptyConfigNodes(QTreeWidget* iTree);
// Makes the form of a page adapter in a sheet of its own at the end of
// iStack and gives the sheet's index there; nullptr (and no sheet) where the
// adapter makes no form.
TBaseConfigPageForm* AddConfigPageSheet(QStackedWidget* iStack, const TRef<IConfigPageAdapter>& iAdapter,
                                        const TRef<IInstanceData>& iInstance, bool iRuntime, int& oIndex);

// The plain page host: the pages of a key in tabs (by path), with OK (Save
// and SavePermanently of every page, in creation order, then the store
// written), Apply (Save of every page) and Cancel (nothing).
class TConfigPageHost : public QDialog {
 public:
  TConfigPageHost(const TRef<IInstanceData>& iInstance, const TGUID& iKey, bool iRuntime);

  const std::vector<TBaseConfigPageForm*>& Pages() const noexcept { return fPages; }
  void Apply();
  // Saves every page and accepts the dialog (stays open when a page fails).
  void Ok();
  // Rejects the dialog: nothing is saved.
  void Cancel();
  // Shows the host modally (exec); true when it ended with OK.
  bool ShowModal();

  QPushButton* btnOk = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TRef<IInstanceData> fInstance;
  std::vector<TBaseConfigPageForm*> fPages;
};

// ---- Configuration forms ------------------------------------------------------------

class IConfigForm {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{AADEF5EE-DD1D-4BAD-B1D4-ECD6A4B18960}");
  virtual ~IConfigForm() = default;
  virtual bool GetEmbedded() = 0;
  virtual void SetEmbedded(bool iValue) = 0;
  virtual void Save() = 0;
};

class IConfigFormAdapter : public virtual IInstanceFormAdapter {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{13D2D4D6-1681-4179-BFF6-A5AE1C0BAEF7}");
  // 0: unsuitable; higher: better.
  virtual int32_t SupportsObject(const TRef<IInterface>& iObject) = 0;
  virtual bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                                  void* iData) = 0;
  // Shows the dialog modally; true when it ended with OK.
  virtual bool ConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                               void* iData) = 0;
  virtual TBaseConfigForm* CreateEmbeddedConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                    void* iData, const TRef<IInterface>& iObject) = 0;
};

namespace detail {
template <class... I>
bool SupportsAnyOf(IInterface* iObject) {
  return iObject && (... || (dynamic_cast<I*>(iObject) != nullptr));
}
}  // namespace detail

// In a configuration form class: the class's parent and the interfaces it
// edits (its own; the ancestors' lists count separately).
#define TESSARON_CONFIG_FORM_SUPPORTS(Class, Parent, ...)                 \
  using TConfigFormOwner_ = Class;                                        \
  using TConfigFormParent_ = Parent;                                      \
  static bool OwnSupportsObject_(::tessaron::IInterface* iObject) {       \
    return ::tessaron::detail::SupportsAnyOf<__VA_ARGS__>(iObject);       \
  }

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TBaseConfigForm : public TBaseInstanceForm, public IConfigForm {
 public:
  using TConfigFormOwner_ = TBaseConfigForm;
  using TConfigFormParent_ = TBaseConfigForm;
  static bool OwnSupportsObject_(IInterface*) { return false; }

  TBaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  const TRef<IInterface>& GetObject() const noexcept { return fObject; }
  void* GetData() const noexcept { return fData; }

  // IConfigForm: Save applies inside the object's update bracket.
  bool GetEmbedded() override { return fEmbedded; }
  void SetEmbedded(bool iValue) override;
  void Save() override;

  // The buttons.  OK accepts the dialog, Cancel rejects it; Escape and the
  // window frame reject too (reject runs Cancel).
  void OkClicked();
  void ApplyClicked();
  void CancelClicked();
  void reject() override;
  // Shows the form modally (exec) until OK or Cancel; the modal result.
  TModalResult ShowModal();
  TModalResult GetModalResult() const noexcept { return fModalResult; }

  // Class methods.  SupportsObject is the score of the class iClass.
  static bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData) {
    return true;
  }
  template <class T>
  static int32_t SupportsObjectOf(const TRef<IInterface>& iObject);
  // Creates a T for the object, shows it modally, frees it; true on OK.
  template <class T>
  static bool ConfigureExistingObjectOf(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                                        void* iData);
  template <class T>
  static TRef<IFactoryClass> CreateAdapterOf(const TInstanceFormClass& iClass);
  // The virtual constructor (owner, data, object, instance), FormCreate included.
  static TBaseConfigForm* CreateConfigForm(const TInstanceFormClass& iClass, QWidget* iOwner, void* iData,
                                           const TRef<IInterface>& iObject, const TRef<IInstanceData>& iInstance);

  QWidget* pnlMain = nullptr;
  QWidget* pnlButtons = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  // OnCreate: the common form set-up, then DoLoad.
  void FormCreate() override;
  // Binds iControl (edit box, check box or combo box) to the object's field
  // iField; the first binding of a control counts.
  void LinkTo(QWidget* iControl, const std::string& iField);
  // Object to bound controls, and back.  Overrides call the base first.
  virtual void DoLoad();
  virtual void DoSave();
  virtual void DoCancel() {}
  // Clear ioAllowed to keep the dialog open (after showing why).
  virtual void CanSave(bool& ioAllowed) {}
  void showEvent(QShowEvent* iEvent) override;

  TRef<IInterface> fObject;
  void* fData = nullptr;
  bool fEmbedded = false;

 private:
  struct TLink {
    QWidget* Control;
    std::string Field;
  };
  std::vector<TLink> fLinks;
  TModalResult fModalResult = mrNone;
};

template <class T>
int32_t TBaseConfigForm::SupportsObjectOf(const TRef<IInterface>& iObject) {
  using Owner = typename T::TConfigFormOwner_;
  if constexpr (std::is_same_v<Owner, TBaseConfigForm>) {
    return 0;
  } else {
    const int32_t own = Owner::OwnSupportsObject_(iObject.get()) ? 1 : 0;
    return own + SupportsObjectOf<typename Owner::TConfigFormParent_>(iObject);
  }
}

class TConfigFormAdapter : public TBaseInstanceFormAdapter, public virtual IConfigFormAdapter {
 public:
  using TScore = int32_t (*)(const TRef<IInterface>&);
  using TConfigure = bool (*)(const TRef<IInstanceData>&, const TRef<IInterface>&, void*);
  TConfigFormAdapter(const TInstanceFormClass& iClass, TScore iScore, TConfigure iPreConfigure, TConfigure iConfigure)
      : TBaseInstanceFormAdapter(iClass), fScore(iScore), fPreConfigure(iPreConfigure), fConfigure(iConfigure) {}

  int32_t SupportsObject(const TRef<IInterface>& iObject) override { return fScore(iObject); }
  bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                          void* iData) override {
    return fPreConfigure(iInstance, iObject, iData);
  }
  bool ConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData) override {
    return fConfigure(iInstance, iObject, iData);
  }
  TBaseConfigForm* CreateEmbeddedConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, void* iData,
                                            const TRef<IInterface>& iObject) override;

 private:
  TScore fScore;
  TConfigure fPreConfigure;
  TConfigure fConfigure;
};

template <class T>
bool TBaseConfigForm::ConfigureExistingObjectOf(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                                                void* iData) {
  std::unique_ptr<TBaseConfigForm> form(CreateConfigForm(FormClassOf<T>(), nullptr, iData, iObject, iInstance));
  return form->ShowModal() == mrOk;
}

template <class T>
TRef<IFactoryClass> TBaseConfigForm::CreateAdapterOf(const TInstanceFormClass& iClass) {
  return TRef<IFactoryClass>(new TConfigFormAdapter(iClass, &TBaseConfigForm::SupportsObjectOf<T>,
                                                    &T::PreConfigureObject, &T::template ConfigureExistingObjectOf<T>));
}

// The adapter with the highest score for the object (the first registered of
// equal ones); nil when no score is above 0.
TRef<IConfigFormAdapter> FindConfigFormAdapter(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject);
// True without an object or a fitting dialog; otherwise whether the user
// confirmed the dialog.
bool ConfigureObjectWithForm(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject);

// ---- List pages -----------------------------------------------------------------------

class TBaseListConfigPageForm : public TBaseConfigPageForm {
 public:
  TBaseListConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  TRef<IBaseList> GetList() const;
  virtual void SetList(const TRef<IBaseList>& iList);
  TBaseListTreeView* GetTreeView() const noexcept { return fTreeView; }
  const TFactoryClassList& GetAddClasses() const noexcept { return fAddClasses; }
  virtual void SetReadOnly(bool iValue);

  // The actions (also for hosts and tests).
  void Add();
  virtual void AddItem(const TRef<IInterface>& iObject);
  virtual void ConfigureFocusedItem();
  void RemoveSelected();
  // Enables the actions for the page's state now.
  void UpdateActions();

  QToolBar* tbToolbar = nullptr;
  QToolButton* tbAdd = nullptr;
  QMenu* mnuAdd = nullptr;
  QAction* acAdd = nullptr;
  QAction* acRemove = nullptr;
  QAction* acConfigure = nullptr;
  QWidget* pnlTreeView = nullptr;

 protected:
  void FormCreate() override;
  void BuildAddMenu();
  virtual void TreeViewColumnDblClick(int iColumn);

  TBaseListTreeView* fTreeView = nullptr;
  TFactoryClassList fAddClasses;
  bool fAddImmediately = false;
  void* fConfigData = nullptr;
  bool fReadOnly = false;
};

// The data a page over configured objects gives the dialog of one of its
// entries (ConfigureObject's iData, TBaseConfigForm::GetData): the entry is a
// passive copy, and Live is the running object it stands for (nil when the
// running list has none).  A dialog that shows what its object receives
// watches LiveObjectOf instead of its object.
struct TConfigObjectFormData {
  TRef<IInterface> Live;
  // iForm's running object: Live when a page gave it, else the form's object.
  static TRef<IInterface> LiveObjectOf(const TBaseConfigForm& iForm);
};

class TConfigObjectListConfigPageForm : public TBaseListConfigPageForm {
 public:
  using TBaseListConfigPageForm::TBaseListConfigPageForm;

  // The live list the page edits a copy of (before FormCreate, or later).
  void SetLiveList(const TRef<IConfigObjectList>& iList);
  const TRef<IConfigObjectList>& GetLiveList() const noexcept { return fLiveList; }
  // The copy being edited.
  const TRef<IConfigObjectList>& GetConfigObjectList() const noexcept { return fConfigObjectList; }
  // Where SavePermanently writes the live list (category, section prefix);
  // without a category it writes nothing.  Only a list the user changed is
  // written, and sections of objects whose class is not loaded stay.
  void SetStore(const std::string& iCategory, const std::string& iPrefix);
  void SetList(const TRef<IBaseList>& iList) override;
  // The dialog of the focused entry, told the running object it stands for.
  void ConfigureFocusedItem() override;
  // The running object that iItem of the copy stands for: the live list's
  // entry at the same place, when it is of the same class; nil otherwise.
  TRef<IInterface> LiveObjectOf(const TRef<IInterface>& iItem);

  // The edited copy replaces the live list's objects when it differs.
  void Save() override;
  void SavePermanently() override;

 protected:
  void FormCreate() override;
  virtual void CreateTreeView();
  void LoadAddClasses();

  TRef<IConfigObjectList> fLiveList;
  TRef<IConfigObjectList> fConfigObjectList;
  std::string fStoreCategory;
  std::string fStorePrefix;
  // The copy and the store's sections as loaded: SavePermanently writes
  // only a changed list.
  std::string fLoadedXML;
  std::string fLoadedStore;
  // The list's sections in the store as text.
  std::string StoredText();
  // Why the running object that iItem of the copy stands for failed to start.
  std::string LiveFailureOf(const TRef<IInterface>& iItem);
};

}  // namespace tessaron
