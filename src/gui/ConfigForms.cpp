/*
 * Builds the configuration pages, object dialogs and list pages, and moves settings between their
 * controls, the running objects and the store. Adapters found in the instance's factory create the
 * forms, and an object's dialog is the one whose adapter scores highest. Forms load their controls
 * during FormCreate, so object, data and runtime flag are set through a callback of the form class
 * rather than on the finished form. When a host saves, Save must precede SavePermanently on a
 * page, because list pages take what they store from the live list that Save has just updated.
 * List pages send added and configured objects through the same adapter lookup, and pages over
 * configured objects pair their copy with the live list by position.
 */
#include "gui/ConfigForms.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "framework/InstanceObject.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/Menus.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PersistentListTreeView.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

QPushButton* AddButton(QHBoxLayout* iLayout, QWidget* iParent, const char* iCaption) {
  auto* button = new QPushButton(iCaption, iParent);
  iLayout->addWidget(button);
  return button;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pages

TBaseConfigPageForm::TBaseConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  // The form is a QDialog underneath, which would otherwise open as a window of its own;
  // Qt::Widget lets it sit inside a tab or a sheet.
  setWindowFlags(Qt::Widget);
  setAutoFillBackground(false);
  resize(571, 481);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Derived pages build their content in pnlMain, which fills the page without margins; the list
  // page lays out its toolbar and tree there.
  pnlMain = new QWidget(this);
  layout->addWidget(pnlMain);
}

TBaseConfigPageForm* TConfigPageFormAdapter::CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                        bool iRuntime) {
  // The flag is set in the callback and not after Create returns, because FormCreate may already
  // need it: CreateTreeView hands fRuntime to the tree view.
  TBaseInstanceForm* form = fClass.Create(iOwner, iInstance, [iRuntime](TBaseInstanceForm* iForm) {
    if (auto* page = dynamic_cast<TBaseConfigPageForm*>(iForm)) page->fRuntime = iRuntime;
  });
  if (auto* page = dynamic_cast<TBaseConfigPageForm*>(form)) return page;
  // No caller will receive a form of the wrong class, so it is freed here before the error is
  // raised.
  delete form;
  throw Exception("Not a configuration page: " + fClass.ClassName());
}

// Registered classes that do not offer IConfigPageAdapter are passed over, so the result can be
// shorter than the factory's list. Without a factory it is empty.
std::vector<TRef<IConfigPageAdapter>> GetConfigPageAdapters(const TRef<IInstanceData>& iInstance, const TGUID& iKey) {
  std::vector<TRef<IConfigPageAdapter>> result;
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (!factory) return result;
  for (auto& c : factory->GetClasses(iKey))
    if (auto adapter = Supports<IConfigPageAdapter>(c)) result.push_back(adapter);
  return result;
}

int ConfigPageIndexOf(QTreeWidgetItem* iNode) {
  // An invalid QVariant converts to 0, which is the index of a real page, so a node without the
  // role has to be told apart and answered with -1.
  QVariant value = iNode ? iNode->data(0, ConfigPageIndexRole) : QVariant();
  return value.isValid() ? value.toInt() : -1;
}

// Example: "Devices\Serial" with index 3 in an empty tree creates Devices (-1) and below it Serial
// (3). The same path with index 4 finds Devices again, but Serial already carries 3, so a second
// Serial with 4 is appended beside it. A path "Devices" with index 5 then puts its page on the
// existing Devices node.
QTreeWidgetItem* PlaceConfigPageInTree(QTreeWidget* iTree, const std::string& iPath, int iPageIndex) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The text after the last separator is stored before the loop ends, so even an empty path gives
  // one (empty) part. The parent used after the second loop is therefore never null.
  for (;;) {
    size_t sep = iPath.find('\\', start);
    parts.push_back(iPath.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  QTreeWidgetItem* parent = nullptr;
  for (size_t p = 0; p < parts.size(); ++p) {
    const QString text = QStr(parts[p]);
    QTreeWidgetItem* found = nullptr;
    if (parent) {
      for (int c = 0; c < parent->childCount() && !found; ++c)
        if (parent->child(c)->text(0) == text) found = parent->child(c);
    } else {
      // A std::function is used because the lambda calls itself. A node is tested before its
      // children, so an outer node wins over a deeper one with the same text.
      std::function<QTreeWidgetItem*(QTreeWidgetItem*)> search = [&](QTreeWidgetItem* iNode) -> QTreeWidgetItem* {
        if (iNode->text(0) == text) return iNode;
        for (int c = 0; c < iNode->childCount(); ++c)
          if (QTreeWidgetItem* hit = search(iNode->child(c))) return hit;
        return nullptr;
      };
      for (int t = 0; t < iTree->topLevelItemCount() && !found; ++t) found = search(iTree->topLevelItem(t));
    }
    const bool last = p + 1 == parts.size();
    // Parts before the last share a node even when it carries a page, while the last part needs a
    // node without one. Only the first node with the text is considered: if that one is taken, a
    // new node is made.
    if (!found || (last && ConfigPageIndexOf(found) >= 0)) {
      found = parent ? new QTreeWidgetItem(parent, QStringList(text)) : new QTreeWidgetItem(iTree, QStringList(text));
      found->setData(0, ConfigPageIndexRole, -1);
    }
    parent = found;
  }
  parent->setData(0, ConfigPageIndexRole, iPageIndex);
  return parent;
}

// Example: if A has the single child B and neither has a page, B is deleted and A stays, because A
// still had a child when it was checked.
void RemoveEmptyConfigNodes(QTreeWidget* iTree) {
  // The nodes are gathered before anything is deleted, since deleting an item shifts the indexes
  // of its siblings and would make the walk skip some.
  std::vector<QTreeWidgetItem*> order;
  std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* iNode) {
    order.push_back(iNode);
    for (int c = 0; c < iNode->childCount(); ++c) collect(iNode->child(c));
  };
  for (int t = 0; t < iTree->topLevelItemCount(); ++t) collect(iTree->topLevelItem(t));
  // One pass: a parent emptied by this pass stays.  A node is checked before
  // its children, so it is deleted only when it had none to begin with.
  std::vector<QTreeWidgetItem*> doomed;
  for (QTreeWidgetItem* node : order)
    if (ConfigPageIndexOf(node) < 0 && node->childCount() == 0) doomed.push_back(node);
  // Deleting a QTreeWidgetItem also takes it out of the tree and deletes its children. The doomed
  // nodes have no children, so none of them can be freed twice.
  for (QTreeWidgetItem* node : doomed) delete node;
}

// oIndex is written only when a page was made; on nullptr it keeps the caller's value.
TBaseConfigPageForm* AddConfigPageSheet(QStackedWidget* iStack, const TRef<IConfigPageAdapter>& iAdapter,
                                        const TRef<IInstanceData>& iInstance, bool iRuntime, int& oIndex) {
  auto* sheet = new QWidget(iStack);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  TBaseConfigPageForm* page = iAdapter->CreateForm(sheet, iInstance, iRuntime);
  if (!page) {
    // The sheet is already a child of the stack widget but not yet one of its pages, so it must be
    // deleted here or it would linger until the stack goes.
    delete sheet;
    return nullptr;
  }
  page->setParent(sheet);
  page->setWindowFlags(Qt::Widget);
  layout->addWidget(page);
  // Changing the parent or the window flags hides a widget explicitly, and it would then stay
  // hidden when its sheet is shown; hence the call to show.
  page->show();
  oIndex = iStack->addWidget(sheet);
  return page;
}

TConfigPageHost::TConfigPageHost(const TRef<IInstanceData>& iInstance, const TGUID& iKey, bool iRuntime)
    : QDialog(nullptr), fInstance(iInstance) {
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  layout->addWidget(tabs, 1);
  for (auto& adapter : GetConfigPageAdapters(iInstance, iKey)) {
    TBaseConfigPageForm* page = adapter->CreateForm(tabs, iInstance, iRuntime);
    // The order of fPages is the order of creation, and Apply and Ok save in it. The pages
    // themselves belong to the tab widget, so the host does not free them.
    fPages.push_back(page);
    tabs->addTab(page, QStr(adapter->GetPath()));
  }
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = AddButton(buttons, this, "OK");
  btnApply = AddButton(buttons, this, "Apply");
  btnCancel = AddButton(buttons, this, "Cancel");
  // Enter anywhere but on another button is OK; Escape and the frame cancel.
  btnOk->setDefault(true);
  layout->addLayout(buttons);
  TranslateWidgetTexts(this);
  QObject::connect(btnOk, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Ok(); }); });
  QObject::connect(btnApply, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Apply(); }); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Applies to the running objects without asking the pages to write to the store. If a page throws,
// the pages before it stay applied and those after it are not saved.
void TConfigPageHost::Apply() {
  for (TBaseConfigPageForm* page : fPages) page->Save();
}

// Each page finishes both steps before the next one starts. On an error the store changes are
// cancelled, but what Save has already applied to running objects is not taken back; accept is not
// reached, so the dialog stays open and the user can try again.
void TConfigPageHost::Ok() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // All files or none; after an error the store holds nothing of this save.
  if (config) config->BeginChanges();
  try {
    for (TBaseConfigPageForm* page : fPages) {
      page->Save();
      page->SavePermanently();
    }
    // Flush stands inside the try block so that a failure while writing also leads to
    // CancelChanges. EndChanges follows only after it has succeeded.
    if (config) config->Flush();
  } catch (...) {
    if (config) config->CancelChanges();
    throw;
  }
  if (config) config->EndChanges();
  accept();
}

void TConfigPageHost::Cancel() { reject(); }

bool TConfigPageHost::ShowModal() { return exec() == QDialog::Accepted; }

// ---------------------------------------------------------------------------
// Configuration forms

TBaseConfigForm::TBaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  SetActsAsDialog(true);
  setWindowFlags(Qt::Dialog);
  resize(469, 551);
  auto* layout = new QVBoxLayout(this);
  pnlMain = new QWidget(this);
  layout->addWidget(pnlMain, 1);
  pnlButtons = new QWidget(this);
  pnlButtons->setFixedHeight(41);
  auto* buttons = new QHBoxLayout(pnlButtons);
  buttons->addStretch(1);
  btnOk = AddButton(buttons, pnlButtons, "OK");
  btnApply = AddButton(buttons, pnlButtons, "Apply");
  btnCancel = AddButton(buttons, pnlButtons, "Cancel");
  // OK is the default button (Enter in an edit field presses it); Escape
  // and the window frame reject, which is Cancel.
  btnOk->setDefault(true);
  layout->addWidget(pnlButtons);
  QObject::connect(btnOk, &QPushButton::clicked, this, [this] { RunGUICommand([this] { OkClicked(); }); });
  QObject::connect(btnApply, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ApplyClicked(); }); });
  // QDialog::reject is virtual, so the button reaches the override below and runs CancelClicked,
  // the same way as Escape.
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TBaseConfigForm::showEvent(QShowEvent* iEvent) {
  // Centred on the screen at its final size, unless the caller placed it.
  if (!fEmbedded && !testAttribute(Qt::WA_Moved)) CentreOnScreen(this);
  TBaseInstanceForm::showEvent(iEvent);
}

void TBaseConfigForm::reject() {
  RunGUICommand([this] { CancelClicked(); });
}

TBaseConfigForm* TBaseConfigForm::CreateConfigForm(const TInstanceFormClass& iClass, QWidget* iOwner, void* iData,
                                                   const TRef<IInterface>& iObject,
                                                   const TRef<IInstanceData>& iInstance) {
  // The object and data are set in the callback because FormCreate calls DoLoad, which reads
  // fObject; set afterwards, the bound controls would have been loaded without an object.
  TBaseInstanceForm* form = iClass.Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
    if (auto* config = dynamic_cast<TBaseConfigForm*>(iForm)) {
      config->fObject = iObject;
      config->fData = iData;
      config->fEmbedded = false;
    }
  });
  if (auto* config = dynamic_cast<TBaseConfigForm*>(form)) return config;
  delete form;
  throw Exception("Not a configuration form: " + iClass.ClassName());
}

// Controls have to be bound with LinkTo before this runs, as DoLoad fills only the links that
// exist at that moment.
void TBaseConfigForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  DoLoad();
}

void TBaseConfigForm::LinkTo(QWidget* iControl, const std::string& iField) {
  // A second binding of the same control is ignored; otherwise DoSave would write its one value
  // into two fields.
  for (const TLink& link : fLinks)
    if (link.Control == iControl) return;
  fLinks.push_back({iControl, iField});
}

// When the object is missing or has no ISerializable, the bound controls are reset: empty text,
// unchecked box, no selected entry.
void TBaseConfigForm::DoLoad() {
  if (fLinks.empty()) return;
  TRef<ISerializable> object = Supports<ISerializable>(fObject);
  for (const TLink& link : fLinks) {
    if (auto* edit = dynamic_cast<QLineEdit*>(link.Control)) {
      edit->setText(QStr(object ? object->GetField(link.Field).AsString() : std::string()));
    } else if (auto* check = dynamic_cast<QCheckBox*>(link.Control)) {
      check->setChecked(object && object->GetField(link.Field).AsBoolean());
    } else if (auto* combo = dynamic_cast<QComboBox*>(link.Control)) {
      // An editable combo box holds the field's text, a fixed one the field's number as entry
      // index: the value 2 selects the third entry. DoSave has to make the same distinction, or
      // the field would be written back as another type.
      if (combo->isEditable())
        combo->setEditText(QStr(object ? object->GetField(link.Field).AsString() : std::string()));
      else
        combo->setCurrentIndex(object ? object->GetField(link.Field).AsInteger() : -1);
    } else {
      // A control of another kind raises the error even without an object, so a wrong LinkTo shows
      // up when the form is created and not first on saving.
      throw Exception(FormatMessageText("Cannot use LinkTo with %s", {link.Control->metaObject()->className()}));
    }
  }
}

// The counterpart of DoLoad. Without a serializable object nothing is written, though the kinds of
// the controls are still checked.
void TBaseConfigForm::DoSave() {
  if (fLinks.empty()) return;
  TRef<ISerializable> object = Supports<ISerializable>(fObject);
  for (const TLink& link : fLinks) {
    if (auto* edit = dynamic_cast<QLineEdit*>(link.Control)) {
      if (object) object->SetField(link.Field, TVariant(StdStr(edit->text())));
    } else if (auto* check = dynamic_cast<QCheckBox*>(link.Control)) {
      if (object) object->SetField(link.Field, TVariant(check->isChecked()));
    } else if (auto* combo = dynamic_cast<QComboBox*>(link.Control)) {
      if (!object) continue;
      if (combo->isEditable())
        object->SetField(link.Field, TVariant(StdStr(combo->currentText())));
      else
        object->SetField(link.Field, TVariant(int32_t(combo->currentIndex())));
    } else {
      throw Exception(FormatMessageText("Cannot use LinkTo with %s", {link.Control->metaObject()->className()}));
    }
  }
}

// The scope lasts for the whole of DoSave, so the field writes of a form fall into one update of
// the object. Objects without IUpdateObject are written directly.
void TBaseConfigForm::Save() {
  if (TRef<IUpdateObject> update = Supports<IUpdateObject>(fObject)) {
    TUpdateScope<IUpdateObject> scope(update.get());
    DoSave();
  } else {
    DoSave();
  }
}

void TBaseConfigForm::SetEmbedded(bool iValue) {
  fEmbedded = iValue;
  pnlButtons->setVisible(!iValue);
  // Embedded, Enter and Escape belong to the host's dialog.
  SetActsAsDialog(!iValue);
  // Changing the window flags hides the widget, so a form that was visible has to be shown again
  // by its host.
  setWindowFlags(iValue ? Qt::Widget : Qt::Dialog);
}

// CanSave may veto before anything is written. Errors other than EAbort pass on to the caller, and
// since accept comes last the dialog stays open then too. An embedded form only records mrOk,
// because closing is up to its host.
void TBaseConfigForm::OkClicked() {
  bool allowed = true;
  CanSave(allowed);
  if (!allowed) return;
  try {
    DoSave();
  } catch (const EAbort&) {
    return;  // the dialog stays open
  }
  fModalResult = mrOk;
  if (!fEmbedded) accept();
}

// Applying neither closes the form nor touches the modal result, so a later Cancel still ends as
// mrCancel, and what was applied remains in the object.
void TBaseConfigForm::ApplyClicked() {
  bool allowed = true;
  CanSave(allowed);
  if (allowed) Save();
}

void TBaseConfigForm::CancelClicked() {
  // The dialog ends as cancelled also when DoCancel fails; its error is
  // shown by the caller.
  struct TEnd {
    TBaseConfigForm* Form;
    ~TEnd() {
      Form->fModalResult = mrCancel;
      // The base method is named explicitly: a plain reject() would call the override, which runs
      // CancelClicked again without end.
      if (!Form->fEmbedded) Form->QDialog::reject();
    }
  } end{this};
  DoCancel();
}

TModalResult TBaseConfigForm::ShowModal() {
  fModalResult = mrNone;
  // The result of exec decides, so any way of closing other than accepting counts as Cancel.
  fModalResult = exec() == QDialog::Accepted ? mrOk : mrCancel;
  return fModalResult;
}

TBaseConfigForm* TConfigFormAdapter::CreateEmbeddedConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                              void* iData, const TRef<IInterface>& iObject) {
  // FormCreate, and with it DoLoad, has already run when the form is switched to embedded; code in
  // there still sees GetEmbedded as false.
  TBaseConfigForm* form = TBaseConfigForm::CreateConfigForm(fClass, iOwner, iData, iObject, iInstance);
  form->SetEmbedded(true);
  return form;
}

TRef<IConfigFormAdapter> FindConfigFormAdapter(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject) {
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (!factory || !iObject) return {};
  TRef<IConfigFormAdapter> best;
  int32_t bestScore = 0;
  for (auto& c : factory->GetClasses(IConfigFormAdapter::IID)) {
    auto adapter = Supports<IConfigFormAdapter>(c);
    if (!adapter) continue;
    const int32_t score = adapter->SupportsObject(iObject);
    // The comparison is strict and starts from 0, so a score of 0 never wins and the earlier of
    // two equal adapters is kept. With the scores 1, 2, 2 the second adapter is chosen: its form
    // class and an ancestor each name an interface of the object.
    if (score > bestScore) {
      bestScore = score;
      best = adapter;
    }
  }
  return best;
}

bool ConfigureObjectWithForm(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject) {
  if (!iObject) return true;
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(iInstance, iObject);
  if (!adapter) return true;
  // No data is passed, so a dialog opened this way that asks TConfigObjectFormData::LiveObjectOf
  // gets the object itself.
  return adapter->ConfigureObject(iInstance, iObject, nullptr);
}

// ---------------------------------------------------------------------------
// List pages

TBaseListConfigPageForm::TBaseListConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  tbToolbar = new QToolBar(pnlMain);
  tbToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  layout->addWidget(tbToolbar);
  pnlTreeView = new QWidget(pnlMain);
  auto* treeLayout = new QVBoxLayout(pnlTreeView);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pnlTreeView, 1);

  auto icon = [](const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); };
  acAdd = new QAction(icon("nuvola__16x16__actions__edit_add"), "Add...", this);
  acRemove = new QAction(icon("nuvola__16x16__actions__editdelete"), "Remove", this);
  acConfigure = new QAction(icon("nuvola__16x16__actions__pencil"), "Configure", this);
  mnuAdd = new QMenu(this);
  tbAdd = new QToolButton(tbToolbar);
  // With a default action, a click on the button triggers acAdd, and the button takes its text,
  // icon and enabled state from that action.
  tbAdd->setDefaultAction(acAdd);
  tbAdd->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tbToolbar->addWidget(tbAdd);
  tbToolbar->addAction(acRemove);
  tbToolbar->addAction(acConfigure);
  QObject::connect(acAdd, &QAction::triggered, this, [this] { RunGUICommand([this] { Add(); }); });
  QObject::connect(acRemove, &QAction::triggered, this, [this] { RunGUICommand([this] { RemoveSelected(); }); });
  QObject::connect(acConfigure, &QAction::triggered, this,
                   [this] { RunGUICommand([this] { ConfigureFocusedItem(); }); });
}

// A derived page creates fTreeView and fills fAddClasses before calling this, since the view is
// placed in the layout and the add menu is built here. Without a view the page still works, with
// its actions disabled.
void TBaseListConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  if (fTreeView) {
    pnlTreeView->layout()->addWidget(fTreeView);
    QObject::connect(fTreeView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& iIndex) {
      RunGUICommand([&] { TreeViewColumnDblClick(iIndex.column()); });
    });
    QObject::connect(fTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
                     [this] { UpdateActions(); });
  }
  BuildAddMenu();
  UpdateActions();
}

TRef<IBaseList> TBaseListConfigPageForm::GetList() const {
  return fTreeView ? fTreeView->GetBoundList() : TRef<IBaseList>();
}

void TBaseListConfigPageForm::SetList(const TRef<IBaseList>& iList) {
  if (fTreeView) fTreeView->SetList(iList);
  UpdateActions();
}

void TBaseListConfigPageForm::SetReadOnly(bool iValue) {
  fReadOnly = iValue;
  if (fTreeView) fTreeView->SetReadOnly(iValue);
  UpdateActions();
}

void TBaseListConfigPageForm::BuildAddMenu() {
  // With one class or none there is nothing to choose, so the button is plain and a click goes to
  // Add. From two classes on it becomes a split button with the menu at its side.
  if (fAddClasses.size() <= 1) {
    tbAdd->setMenu(nullptr);
    tbAdd->setPopupMode(QToolButton::DelayedPopup);
    mnuAdd->clear();
  } else {
    FillClassMenu(mnuAdd, fAddClasses, [this](int iIndex) {
      RunGUICommand([&] {
        // The index is looked up in fAddClasses when the entry is chosen, not when the menu is
        // built. The menu must therefore be rebuilt whenever the classes change, as SetList of the
        // configured object page does.
        TRef<IInterface> object = fAddClasses.at(size_t(iIndex))->CreateInstance(fInstance);
        AddItem(object);
      });
    });
    tbAdd->setMenu(mnuAdd);
    tbAdd->setPopupMode(QToolButton::MenuButtonPopup);
  }
}

void TBaseListConfigPageForm::Add() {
  if (fAddClasses.size() == 1)
    AddItem(fAddClasses[0]->CreateInstance(fInstance));
  else if (!fAddClasses.empty())
    tbAdd->showMenu();
}

// An object without a dialog is added as created. Otherwise PreConfigureObject can refuse it
// before the dialog opens, and then the list is not touched.
void TBaseListConfigPageForm::AddItem(const TRef<IInterface>& iObject) {
  TRef<IBaseList> list = GetList();
  if (!list || !iObject) return;
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance, iObject);
  if (!adapter) {
    list->Add(iObject);
  } else if (adapter->PreConfigureObject(fInstance, iObject, fConfigData)) {
    // With fAddImmediately the object is already a member of the list while its dialog is open,
    // and is removed again on Cancel. Without it the list sees the object only after OK.
    if (fAddImmediately) {
      list->Add(iObject);
      if (!adapter->ConfigureObject(fInstance, iObject, fConfigData)) list->Remove(iObject);
    } else if (adapter->ConfigureObject(fInstance, iObject, fConfigData)) {
      list->Add(iObject);
    }
  }
  UpdateActions();
}

void TBaseListConfigPageForm::ConfigureFocusedItem() {
  if (!fTreeView) return;
  const QModelIndex current = fTreeView->currentIndex();
  // The current index can outlive the selection, for example after a Ctrl+click that deselects the
  // row, so the row must also be selected.
  if (!current.isValid() || !fTreeView->selectionModel()->isRowSelected(current.row(), {})) return;
  TRef<IInterface> item = fTreeView->FocusedListItem();
  // A missing item needs no check of its own, as FindConfigFormAdapter returns nil for it.
  if (TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance, item))
    adapter->ConfigureObject(fInstance, item, fConfigData);
}

void TBaseListConfigPageForm::TreeViewColumnDblClick(int) { ConfigureFocusedItem(); }

void TBaseListConfigPageForm::RemoveSelected() {
  if (!fTreeView || fReadOnly) return;
  if (ConfirmDlg(Translate("Remove selected items?"), false)) fTreeView->DeleteSelected();
  UpdateActions();
}

// Has to be called after each change of list, classes, read-only state or current row, because the
// actions keep no link to these themselves. Add needs a class to create from; the other two need a
// current row.
void TBaseListConfigPageForm::UpdateActions() {
  const bool bound = fTreeView && fTreeView->GetBoundList();
  const bool focused = bound && fTreeView->currentIndex().isValid();
  acAdd->setEnabled(!fReadOnly && bound && !fAddClasses.empty());
  acConfigure->setEnabled(!fReadOnly && focused);
  acRemove->setEnabled(!fReadOnly && focused);
}

// ---------------------------------------------------------------------------
// TConfigObjectListConfigPageForm

void TConfigObjectListConfigPageForm::SetLiveList(const TRef<IConfigObjectList>& iList) {
  fLiveList = iList;
  // A passive copy: its objects are not started, and the live objects are
  // not touched until Save.
  TRef<IConfigObjectList> copy =
      iList ? Supports<IConfigObjectList>(iList->Clone(true)) : TRef<IConfigObjectList>();
  // The text is taken from the copy and not from the live list, because SavePermanently later
  // compares it with the copy.
  fLoadedXML = copy ? copy->GetXML(false) : std::string();
  fLoadedStore = StoredText();
  // Before FormCreate there is no view, so the copy is only kept and FormCreate hands it over.
  // Later, SetList also reloads the add classes and the menu.
  if (fTreeView)
    SetList(TRef<IBaseList>(copy.get()));
  else
    fConfigObjectList = copy;
}

void TConfigObjectListConfigPageForm::SetStore(const std::string& iCategory, const std::string& iPrefix) {
  fStoreCategory = iCategory;
  fStorePrefix = iPrefix;
  // The store text is read again for the new place, so SetStore and SetLiveList may be called in
  // either order.
  fLoadedStore = StoredText();
}

std::string TConfigObjectListConfigPageForm::StoredText() {
  TRef<IConfiguration> config = fInstance && !fStoreCategory.empty() ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return {};
  std::string text;
  if (TRef<IConfigValuesList> stored = config->ReadMultiSectionValues(fStoreCategory, fStorePrefix))
    for (int32_t i = 0; i < stored->GetCount(); ++i) {
      // The marker keeps the borders between sections visible: one section with the values a and b
      // gives "[]", "a", "b", while two sections with one value each give "[]", "a", "[]", "b".
      // Without it both would compare as equal. An empty section still counts through its marker.
      text += "[]\n";
      if (TRef<IConfigValues> entry = Supports<IConfigValues>(stored->Get(i)))
        for (int32_t j = 0; j < entry->GetCount(); ++j) text += entry->GetItem(j) + "\n";
    }
  return text;
}

void TConfigObjectListConfigPageForm::LoadAddClasses() {
  // Cleared first, so that a page without a list or a factory offers no classes and Add stays
  // disabled.
  fAddClasses.clear();
  TRef<IFactory> factory = ServiceOf<IFactory>(fInstance);
  if (fConfigObjectList && factory) fAddClasses = factory->GetClasses(fConfigObjectList->GetItemGUID());
}

// The classes and the view must be ready before the base method, which builds the menu and the
// layout from them. The list goes straight to the view, as the base method brings menu and actions
// up to date afterwards.
void TConfigObjectListConfigPageForm::FormCreate() {
  LoadAddClasses();
  CreateTreeView();
  if (fTreeView) fTreeView->SetList(TRef<IBaseList>(fConfigObjectList.get()));
  TBaseListConfigPageForm::FormCreate();
}

void TConfigObjectListConfigPageForm::CreateTreeView() {
  auto* view = new TConfigObjectListTreeView(pnlTreeView, fInstance, fRuntime);
  // The copied objects are not started and so cannot tell of a failure; the view asks for that of
  // the running object instead.
  view->SetFailureSource([this](const TRef<IInterface>& iItem) { return LiveFailureOf(iItem); });
  fTreeView = view;
}

TRef<IInterface> TConfigObjectListConfigPageForm::LiveObjectOf(const TRef<IInterface>& iItem) {
  // The copy holds the running objects' settings in their order: the entry
  // at the same place, when it is still of the same kind.
  if (!fLiveList || !fConfigObjectList) return {};
  const int32_t index = fConfigObjectList->IndexOf(iItem);
  // Example: the live list holds a P and a Q. An entry added to the copy has index 2 and no
  // counterpart, so the result is nil. If the P is removed from the copy, Q moves to index 0,
  // where the live list has a P, and the differing class gives nil as well.
  if (index < 0 || index >= fLiveList->GetCount()) return {};
  auto copy = Supports<IConfigObject>(iItem);
  TRef<IInterface> item = fLiveList->GetListItem(index);
  auto live = Supports<IConfigObject>(item);
  if (!copy || !live || live->GetObjectClassID() != copy->GetObjectClassID()) return {};
  return item;
}

std::string TConfigObjectListConfigPageForm::LiveFailureOf(const TRef<IInterface>& iItem) {
  auto failure = Supports<IConfigObjectFailure>(LiveObjectOf(iItem));
  return failure ? failure->GetFailure() : std::string();
}

void TConfigObjectListConfigPageForm::ConfigureFocusedItem() {
  if (!fTreeView) return;
  const QModelIndex current = fTreeView->currentIndex();
  if (!current.isValid() || !fTreeView->selectionModel()->isRowSelected(current.row(), {})) return;
  TRef<IInterface> item = fTreeView->FocusedListItem();
  // The data lives on the stack and is valid only while the modal dialog runs, so a form must not
  // keep the pointer. Its reference holds the running object for that time.
  TConfigObjectFormData data{LiveObjectOf(item)};
  if (TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance, item))
    adapter->ConfigureObject(fInstance, item, &data);
}

TRef<IInterface> TConfigObjectFormData::LiveObjectOf(const TBaseConfigForm& iForm) {
  // The cast is unchecked: a form that uses this function may only be opened with a
  // TConfigObjectFormData or with null as its data.
  const auto* data = static_cast<const TConfigObjectFormData*>(iForm.GetData());
  return data && data->Live ? data->Live : iForm.GetObject();
}

void TConfigObjectListConfigPageForm::SetList(const TRef<IBaseList>& iList) {
  // Set before LoadAddClasses, which asks this list for the kind of its items. The menu is rebuilt
  // below because its entries are positions in fAddClasses.
  fConfigObjectList = Supports<IConfigObjectList>(iList);
  LoadAddClasses();
  TBaseListConfigPageForm::SetList(iList);
  BuildAddMenu();
  UpdateActions();
}

void TConfigObjectListConfigPageForm::Save() {
  if (!fLiveList || !fConfigObjectList) return;
  // Unchanged lists leave the running objects alone.
  if (fLiveList->GetXML(false) == fConfigObjectList->GetXML(false)) return;
  fLiveList->Copy(TRef<IPersistentList>(fConfigObjectList.get()), true);
}

void TConfigObjectListConfigPageForm::SavePermanently() {
  if (fStoreCategory.empty()) return;
  TRef<IConfigObjectList> source = fLiveList ? fLiveList : fConfigObjectList;
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!source || !config || !fConfigObjectList) return;
  // A list the user left alone keeps its sections as they are, also those
  // of objects whose class is not loaded in this run (unless the store has
  // changed since: an earlier save of this page, or one that was undone).
  if (fConfigObjectList->GetXML(false) == fLoadedXML && StoredText() == fLoadedStore) return;
  // fLoadedXML is not renewed by Save, so changes that were applied earlier still count as changes
  // here and are written on OK. The values come from the live list when there is one.
  TRef<IConfigValuesList> values = source->GetConfig();
  // An edited list still keeps the objects it could not load, after its own.
  TRef<IFactory> factory = ServiceOf<IFactory>(fInstance);
  const TFactoryClassList classes = factory ? factory->GetClasses(source->GetItemGUID()) : TFactoryClassList();
  // Decides whether a stored section belongs to a loaded class. A section without a type counts as
  // known only when exactly one class exists, as it can then mean no other. With the classes A and
  // B, a stored A is known, while a C and a section without type are not.
  auto known = [&](const std::string& iType) {
    if (iType.empty()) return classes.size() == 1;
    for (const TRef<IFactoryClass>& c : classes)
      if (c && c->GetClassID() == iType) return true;
    return false;
  };
  // Only unknown sections are carried over. A known one is either in the list already or was
  // removed by the user, and copying it would double it or bring it back.
  if (TRef<IConfigValuesList> stored = config->ReadMultiSectionValues(fStoreCategory, fStorePrefix))
    for (int32_t i = 0; i < stored->GetCount(); ++i)
      if (TRef<IConfigValues> entry = Supports<IConfigValues>(stored->Get(i)))
        if (!known(entry->ReadString("Type", ""))) values->Add(stored->Get(i));
  config->WriteMultiSectionValues(fStoreCategory, fStorePrefix, values);
}

}  // namespace tessaron
