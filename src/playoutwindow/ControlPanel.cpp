/*
 * Builds the configuration dialog out of page adapters and ties together a tree, a stack of sheets
 * and the page forms. The sheet index is the link: a tree node carries it, pcConfig shows the
 * sheet at it, and a page is found by being the child of that sheet. Apply, OK and Save
 * Configuration all end in SaveAll, which differs only in whether the pages also write to the
 * store. The default page has to be set before the dialog is shown, because the first show event
 * looks it up once.
 */
#include "playoutwindow/ControlPanel.h"

#include "playoutwindow/MainForm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "framework/Translation.h"
#include "gui/ConfigForms.h"
#include "gui/GUIHelpers.h"
#include "playoutwindow/MainForm.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Configuration.h"
#include "interfaces/Product.h"

namespace tessaron {

namespace {

QPushButton* NewControlPanelButton(QHBoxLayout* iRow, QWidget* iParent, const char* iName, const char* iCaption) {
  auto* button = new QPushButton(QStr(Translate(iCaption)), iParent);
  button->setObjectName(iName);
  // Push buttons in a QDialog are auto-default, so without this a focused button would take Enter
  // away from btnOk.
  button->setAutoDefault(false);
  iRow->addWidget(button);
  return button;
}

}  // namespace

TControlPanelForm::TControlPanelForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance) {
  // Read once and tolerant of a nil instance; the flag fixes both the visibility of btnSaveConfig
  // and what OK does for this dialog's lifetime.
  fAutoSave = fInstance && fInstance->GetOptions().Contains(goControlPanelAutoSave);
  setObjectName("ControlPanelForm");
  setWindowTitle(QStr(std::string(ProductName) + " " + Translate("Control Panel")));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(794, 540);

  auto* root = new QVBoxLayout(this);
  auto* main = new QHBoxLayout();
  root->addLayout(main, 1);
  tvMenu = new QTreeWidget(this);
  tvMenu->setObjectName("tvMenu");
  tvMenu->setHeaderHidden(true);
  tvMenu->setFixedWidth(201);
  tvMenu->setIndentation(19);
  tvMenu->setEditTriggers(QAbstractItemView::NoEditTriggers);
  main->addWidget(tvMenu);
  pcConfig = new QStackedWidget(this);
  pcConfig->setObjectName("pcConfig");
  // Sheet 0 is empty: shown until a page is picked.
  pcConfig->addWidget(new QWidget(pcConfig));
  main->addWidget(pcConfig, 1);

  auto* buttons = new QHBoxLayout();
  btnSaveConfig = NewControlPanelButton(buttons, this, "btnSaveConfig", "Save Configuration");
  buttons->addStretch(1);
  btnOk = NewControlPanelButton(buttons, this, "btnOk", "OK");
  btnApply = NewControlPanelButton(buttons, this, "btnApply", "Apply");
  btnCancel = NewControlPanelButton(buttons, this, "btnCancel", "Cancel");
  btnOk->setDefault(true);
  root->addLayout(buttons);
  btnSaveConfig->setVisible(!fAutoSave);

  for (const TRef<IConfigPageAdapter>& adapter : GetConfigPageAdapters(fInstance, IControlPanelPageAdapter::IID)) {
    int index = -1;
    TBaseConfigPageForm* page = AddConfigPageSheet(pcConfig, adapter, fInstance, true, index);
    // An adapter that yields no page gets neither an fPages entry nor a tree node.
    if (!page) continue;
    fPages.push_back(page);
    PlaceConfigPageInTree(tvMenu, adapter->GetPath(), index);
  }
  RemoveEmptyConfigNodes(tvMenu);
  tvMenu->collapseAll();
  tvMenu->setCurrentItem(nullptr);

  // Connected only after the tree is filled, collapsed and cleared, so that none of this runs
  // NodeChanged.
  connect(tvMenu, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* iNew, QTreeWidgetItem*) { NodeChanged(iNew); });
  connect(btnApply, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ApplyClicked(); }); });
  connect(btnOk, &QPushButton::clicked, this, [this] { RunGUICommand([this] { OkClicked(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { RunGUICommand([this] { CancelClicked(); }); });
  connect(btnSaveConfig, &QPushButton::clicked, this, [this] { RunGUICommand([this] { SaveConfigClicked(); }); });
}

// The pages are children of their sheets and go with the window.
TControlPanelForm::~TControlPanelForm() = default;

// Gives nil on sheet 0, since its plain widget is the parent of no page.
TBaseConfigPageForm* TControlPanelForm::CurrentPage() const {
  const int index = pcConfig->currentIndex();
  for (TBaseConfigPageForm* page : fPages)
    if (page->parentWidget() == pcConfig->widget(index)) return page;
  return nullptr;
}

void TControlPanelForm::showEvent(QShowEvent* iEvent) {
  QDialog::showEvent(iEvent);
  if (!fFirstShow) return;
  fFirstShow = false;
  // WA_Moved is set once a position was given explicitly; such a position is kept.
  if (!testAttribute(Qt::WA_Moved)) CentreOnScreen(this);
  FormShow();
}

void TControlPanelForm::FormShow() {
  // Depth first, a node before its children; a std::function because the lambda calls itself.
  // Nodes with a negative index are mere groups, hence the test before comparing pages.
  std::function<QTreeWidgetItem*(QTreeWidgetItem*)> find = [&](QTreeWidgetItem* iNode) -> QTreeWidgetItem* {
    const int index = ConfigPageIndexOf(iNode);
    if (index > 0)
      for (TBaseConfigPageForm* page : fPages)
        if (page->parentWidget() == pcConfig->widget(index) && page->ImplementsPage(fDefaultPage)) return iNode;
    for (int c = 0; c < iNode->childCount(); ++c)
      if (QTreeWidgetItem* hit = find(iNode->child(c))) return hit;
    return nullptr;
  };
  QTreeWidgetItem* found = nullptr;
  for (int t = 0; t < tvMenu->topLevelItemCount() && !found; ++t) found = find(tvMenu->topLevelItem(t));
  if (!found) return;
  for (QTreeWidgetItem* up = found->parent(); up; up = up->parent()) up->setExpanded(true);
  tvMenu->scrollToItem(found);
  tvMenu->setFocus();
  tvMenu->setCurrentItem(found);
  // Qt sends no signal if the node was already current, so the sheet is set directly too. Running
  // twice is harmless: found has an index above 0 and never reaches the expand toggle.
  NodeChanged(found);
}

void TControlPanelForm::NodeChanged(QTreeWidgetItem* iNode) {
  if (!iNode) return;
  const int index = ConfigPageIndexOf(iNode);
  // A group node has no sheet: it folds or unfolds, and the sheet shown before stays.
  if (index < 0) {
    iNode->setExpanded(!iNode->isExpanded());
    return;
  }
  pcConfig->setCurrentIndex(index);
}

// With three pages and the second throwing, the first has already run Save, the third is never
// reached, and the error goes on to the caller.
void TControlPanelForm::SaveAll(bool iPermanently) {
  TRef<IConfiguration> config = iPermanently ? fInstance->GetConfig() : TRef<IConfiguration>();
  // All files or none; after an error the store holds nothing of this save.
  if (config) config->BeginChanges();
  try {
    for (TBaseConfigPageForm* page : fPages) {
      page->Save();
      if (iPermanently) page->SavePermanently();
    }
    // Inside the try, so that a failing flush also cancels the changes.
    if (config) config->Flush();
  } catch (...) {
    if (config) config->CancelChanges();
    throw;
  }
  if (config) config->EndChanges();
}

void TControlPanelForm::ApplyClicked() { SaveAll(false); }

void TControlPanelForm::OkClicked() {
  SaveAll(fAutoSave);
  // Reached only if SaveAll did not throw; after an error the dialog stays open.
  accept();
}

void TControlPanelForm::SaveConfigClicked() {
  const int answer = MessageDlgEx(Translate("Permanently save the current configuration?"), mtConfirmation,
                                  Translate("Confirmation"), {Translate("OK"), Translate("Cancel")}, 1, 1);
  // The answer is the position of the caption, so 0 is OK.
  if (answer == 0) SaveAll(true);
}

void TControlPanelForm::CancelClicked() {
  // Calls the base class explicitly, as the override below would lead back here and ask again.
  if (ConfirmDlg(Translate("Discard all changes and close?"), false)) QDialog::reject();
}

void TControlPanelForm::reject() {
  RunGUICommand([this] { CancelClicked(); });
}

void ShowControlPanel(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TGUID& iPage) {
  TControlPanelForm panel(iOwner, iInstance);
  panel.SetDefaultPage(iPage);
  panel.exec();
}

// A runner set before (a test's) stays.
void InstallControlPanel() {
  if (!GetControlPanelRunner()) SetControlPanelRunner(&ShowControlPanel);
}

}  // namespace tessaron
