// The control panel: the configuration window inside the running playout.
//
// It shows only the pages registered for it (IControlPanelPageAdapter),
// made with the runtime flag, in a page tree placed by their paths like the
// configuration utility's.  Apply lets every page apply its values to the
// running system (Save); OK does the same and, with the global option
// "ControlPanelAutoSave", writes every page to the store (SavePermanently)
// and flushes it; "Save Configuration" (shown only without automatic saving)
// writes after a confirmation and stays open.  Cancel asks first and closes
// without saving anything: what Apply applied stays applied.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "interfaces/Interface.h"
#include "interfaces/InstanceData.h"

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessaron {

class TBaseConfigPageForm;

// The default page of a panel opened without one: no page implements it.
inline constexpr TGUID NoControlPanelPage = TESSARON_GUID("{811215E8-8853-4434-A686-08AF62DA605E}");

class TControlPanelForm : public QDialog {
 public:
  TControlPanelForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TControlPanelForm() override;

  // The interface of the page shown first (before the panel is shown).
  void SetDefaultPage(const TGUID& iPage) { fDefaultPage = iPage; }
  const TGUID& GetDefaultPage() const noexcept { return fDefaultPage; }
  bool GetAutoSave() const noexcept { return fAutoSave; }
  // The pages in creation order.
  const std::vector<TBaseConfigPageForm*>& Pages() const noexcept { return fPages; }
  // The page shown now (nil before the user picked one).
  TBaseConfigPageForm* CurrentPage() const;

  // The buttons' handlers.
  void ApplyClicked();
  void OkClicked();
  void CancelClicked();
  void SaveConfigClicked();
  // Escape and the window frame ask like Cancel.
  void reject() override;

  QTreeWidget* tvMenu = nullptr;
  QStackedWidget* pcConfig = nullptr;
  QPushButton* btnSaveConfig = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* iEvent) override;

 private:
  void FormShow();
  void NodeChanged(QTreeWidgetItem* iNode);
  void SaveAll(bool iPermanently);

  TRef<IInstanceData> fInstance;
  std::vector<TBaseConfigPageForm*> fPages;
  TGUID fDefaultPage = NoControlPanelPage;
  bool fFirstShow = true;
  bool fAutoSave = false;
};

// Shows the control panel modally at iPage and frees it.  The playout
// window runs it for its Control Panel command (asking the configuration
// password first while it is locked).
void ShowControlPanel(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TGUID& iPage = NoControlPanelPage);
// Makes ShowControlPanel what the playout window runs for the control panel.
void InstallControlPanel();

}  // namespace tessaron
