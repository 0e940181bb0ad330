// The attribute editors.  TEditAttributesForm: the name=value attributes of one item or playlist,
// edited against the standard attribute definitions.  Every standard
// attribute gets a control by its kind (edit, combo boxes, memo, check box,
// date and time pickers with a check box); every other attribute lives in
// the "Other Attributes" grid.  An empty value means "no such attribute":
// GetValues leaves it out.  TEditStandardAttributesForm: the list page that
// edits the definitions themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gui/BaseInstanceForm.h"
#include "gui/ConfigForms.h"
#include "gui/PersistentListTreeView.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Strings.h"

class QWidget;
class QLabel;
class QTableWidget;
class QScrollArea;
class QPushButton;
class QGroupBox;

namespace tessaron {

class TEditAttributesForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditAttributesForm, .ID = "EditAttributes", .Description = "Edit Attributes");
  // iStandardAttributes may be nil (no standard attributes).
  TEditAttributesForm(QWidget* iOwner, const TRef<IStandardAttributeList>& iStandardAttributes,
                      const TRef<IInstanceData>& iInstance);

  // A new editor (not yet shown) owned by iOwner.
  static TEditAttributesForm* CreateEditor(QWidget* iOwner, const TRef<IStandardAttributeList>& iStandardAttributes,
                                           const TRef<IInstanceData>& iInstance) {
    return new TEditAttributesForm(iOwner, iStandardAttributes, iInstance);
  }
  // Clear, then every pair into its control or the grid.
  void SetValues(const TRef<IStrings>& iValues);
  // The pairs of every non-empty control, then the grid's rows.
  TRef<IStrings> GetValues();
  // Raises EMessage for a name of the grid holding "=" (names cannot).
  void CheckNames();
  // OK: refused with the message of CheckNames.
  void accept() override;
  void Clear();

  struct TAttributeInfo {
    std::string Name;
    TAttributeKind Kind = akSingleLine;
    QLabel* Label = nullptr;
    QWidget* Edit = nullptr;
    QWidget* Edit2 = nullptr;  // the time part of a date-time
    bool FixedWidth = false;
    int Offset2 = 0;
    // As loaded by SetValues: the stored value (absent: none) and what the
    // control then showed.  A control still showing that gives back the
    // stored value, so a value the control cannot show survives untouched.
    std::optional<std::string> Loaded;
    std::string ShownAtLoad;
    bool WasLoaded = false;
  };
  const std::vector<TAttributeInfo>& Attributes() const noexcept { return fAttributes; }
  QTableWidget* OtherAttributes() const noexcept { return vleOtherAttributes; }
  QWidget* AttributesPanel() const noexcept { return pnlAttributes; }
  // The OK/Cancel bar (the item dialog's page hides it).
  QWidget* ButtonPanel() const noexcept { return pnlButtons; }
  QPushButton* OKButton() const noexcept { return btnOK; }

 protected:
  void resizeEvent(QResizeEvent* iEvent) override;

 private:
  void BuildControls();
  void LayoutControls();
  // The value the control of iInfo gives now ("" for none).
  static std::string ControlValue(const TAttributeInfo& iInfo);

  TRef<IStandardAttributeList> fStandardAttributes;
  std::vector<TAttributeInfo> fAttributes;
  QGroupBox* grpStandard = nullptr;
  QScrollArea* sbxAttributes = nullptr;
  QWidget* pnlAttributes = nullptr;
  QLabel* lblNoAttributes = nullptr;
  QTableWidget* vleOtherAttributes = nullptr;
  QWidget* pnlButtons = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  int fControlLeft = 0;
};

}  // namespace tessaron

namespace tessaron {

// The definition list of standard attributes: "Name" (the spare width) and
// "Kind" (300 pixels, the kind's caption).
class TStandardAttributeListTreeView : public TPersistentListTreeView {
 public:
  TStandardAttributeListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  QString GetNodeText(const TListNode& iNode, int iColumn) override;
};

// The list page that edits a standard attribute list (Add, Remove,
// Configure and "Auto Setup...").
class TEditStandardAttributesForm : public TBaseListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditStandardAttributesForm, .ID = "EditStandardAttributes",
                            .Description = "Standard Attributes");
  using TBaseListConfigPageForm::TBaseListConfigPageForm;
  // Offers the ten common attributes and merges them on Yes.
  void AutoSetup();
  QAction* acAutoSetup = nullptr;
  QToolButton* tbAutoSetup = nullptr;

 protected:
  void FormCreate() override;
};

}  // namespace tessaron
