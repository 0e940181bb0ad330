/*
 * Edits attributes as name and value texts, and the configured list of standard attributes.
 * BuildControls makes a control per standard attribute, its widget class chosen by kind; SetValues
 * sends each pair to the control of that name or else to a row of the free table, and GetValues
 * collects both. Clear, SetValues and ControlValue cast by kind, so their switches must agree with
 * BuildControls. SetValues also records what each control shows after loading, which lets
 * GetValues keep stored texts the user did not touch. A second form maintains the list itself and
 * can add common attributes.
 */
#include "editors/EditAttributes.h"

#include <QAction>
#include <QCheckBox>
#include <QToolBar>
#include <QToolButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "framework/Translation.h"
#include "app/StandardAttributes.h"
#include "framework/Enum.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"

namespace tessaron {
namespace {

// A date or time picker with its own check box: unchecked means "no value".
class TCheckedPicker : public QWidget {
 public:
  TCheckedPicker(QWidget* iParent, bool iTime) : QWidget(iParent), fTime(iTime) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    fCheck = new QCheckBox(this);
    fPicker = new QDateTimeEdit(this);
    fPicker->setDisplayFormat(iTime ? "HH:mm:ss" : "yyyy-MM-dd");
    layout->addWidget(fCheck);
    layout->addWidget(fPicker, 1);
    QObject::connect(fCheck, &QCheckBox::toggled, fPicker, &QWidget::setEnabled);
    Reset();
  }
  void Reset() {
    fCheck->setChecked(false);
    // Clearing a box that is already clear emits no toggled signal, as happens in the constructor,
    // so the picker has to be disabled explicitly.
    fPicker->setEnabled(false);
    if (fTime)
      fPicker->setTime(QTime(0, 0));
    else
      fPicker->setDateTime(QDateTime::currentDateTime());
  }
  QCheckBox* Check() const { return fCheck; }
  QDateTimeEdit* Picker() const { return fPicker; }

 private:
  bool fTime;
  QCheckBox* fCheck;
  QDateTimeEdit* fPicker;
};

constexpr int AttributeRowHeight = 21;
constexpr int MemoHeight = 100;
constexpr int PickerWidth = 100;
constexpr int TimePartWidth = 80;
// Distance of the time part from the date part's left edge; LayoutControls adds 20 more, so it
// starts 128 pixels in, 8 past the end of the 120 wide date part.
constexpr int TimePartOffset = 108;


// Reads a stored check value: the translated word, plain "yes" whatever the GUI language, or "1".
// The comparison is exact, and other texts count as unchecked.
bool IsAttributeYes(const std::string& iValue) {
  return iValue == Translate("yes") || iValue == "yes" || iValue == "1";
}

}  // namespace

TEditAttributesForm::TEditAttributesForm(QWidget* iOwner, const TRef<IStandardAttributeList>& iStandardAttributes,
                                         const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance), fStandardAttributes(iStandardAttributes) {
  setWindowTitle("Edit Attributes");
  SetActsAsDialog(true);
  auto* layout = new QVBoxLayout(this);
  grpStandard = new QGroupBox("Standard Attributes", this);
  auto* stdLayout = new QVBoxLayout(grpStandard);
  sbxAttributes = new QScrollArea(grpStandard);
  sbxAttributes->setWidgetResizable(true);
  // Created without a parent; setWidget hands it to the scroll area, which then owns it.
  pnlAttributes = new QWidget();
  sbxAttributes->setWidget(pnlAttributes);
  stdLayout->addWidget(sbxAttributes);
  layout->addWidget(grpStandard, 3);

  auto* grpOther = new QGroupBox("Other Attributes", this);
  auto* otherLayout = new QVBoxLayout(grpOther);
  vleOtherAttributes = new QTableWidget(0, 2, grpOther);
  vleOtherAttributes->setHorizontalHeaderLabels({QStr(Translate("Name")), QStr(Translate("Value"))});
  vleOtherAttributes->horizontalHeader()->setStretchLastSection(true);
  vleOtherAttributes->verticalHeader()->hide();
  otherLayout->addWidget(vleOtherAttributes);
  auto* gridButtons = new QHBoxLayout();
  auto* btnAddRow = new QPushButton("Add", grpOther);
  auto* btnDeleteRow = new QPushButton("Delete", grpOther);
  gridButtons->addWidget(btnAddRow);
  gridButtons->addWidget(btnDeleteRow);
  gridButtons->addStretch(1);
  otherLayout->addLayout(gridButtons);
  QObject::connect(btnAddRow, &QPushButton::clicked, this, [this] {
    const int row = vleOtherAttributes->rowCount();
    vleOtherAttributes->insertRow(row);
    vleOtherAttributes->setItem(row, 0, new QTableWidgetItem());
    vleOtherAttributes->setItem(row, 1, new QTableWidgetItem());
    vleOtherAttributes->setCurrentCell(row, 0);
  });
  QObject::connect(btnDeleteRow, &QPushButton::clicked, this, [this] {
    const int row = vleOtherAttributes->currentRow();
    if (row >= 0) vleOtherAttributes->removeRow(row);
  });
  layout->addWidget(grpOther, 2);

  pnlButtons = new QWidget(this);
  auto* buttons = new QHBoxLayout(pnlButtons);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  btnOK = new QPushButton("OK", pnlButtons);
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", pnlButtons);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { accept(); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(pnlButtons);
  resize(480, 420);
  BuildControls();
}

// Fills pnlAttributes either with a notice or with pairs of label and control. With the notice
// fAttributes stays empty, and SetValues then puts every pair into the free table. The pairs get
// no layout object, because LayoutControls places them by hand.
void TEditAttributesForm::BuildControls() {
  const int count = fStandardAttributes ? fStandardAttributes->GetCount() : 0;
  if (count == 0) {
    auto* layout = new QVBoxLayout(pnlAttributes);
    lblNoAttributes = new QLabel("No standard attributes have been defined in the configuration.", pnlAttributes);
    lblNoAttributes->setWordWrap(true);
    lblNoAttributes->setAlignment(Qt::AlignCenter);
    layout->addWidget(lblNoAttributes);
    return;
  }
  int widestLabel = 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(fStandardAttributes->GetListItem(i));
    if (!attribute) continue;
    TAttributeInfo info;
    info.Name = attribute->GetName();
    info.Kind = attribute->GetKind();
    info.Label = new QLabel(QStr(info.Name + ":"), pnlAttributes);
    info.Label->adjustSize();
    widestLabel = std::max(widestLabel, info.Label->sizeHint().width());
    TRef<IStrings> values = attribute->GetValues();
    auto fillCombo = [&](QComboBox* iCombo) {
      if (values)
        for (int32_t v = 0; v < values->GetCount(); ++v) iCombo->addItem(QStr(values->GetItem(v)));
    };
    // A new kind needs a case here that sets info.Edit, since the code after the switch uses it
    // unconditionally, and matching cases in the switches further down.
    switch (info.Kind) {
      case akSingleLine: info.Edit = new QLineEdit(pnlAttributes); break;
      case akDropDown: {
        auto* combo = new QComboBox(pnlAttributes);
        combo->setEditable(true);
        fillCombo(combo);
        // Filling an empty combo box selects its first entry; without this the field would start
        // with that text instead of blank.
        combo->setCurrentIndex(-1);
        info.Edit = combo;
        break;
      }
      case akDropDownList: {
        auto* combo = new QComboBox(pnlAttributes);
        fillCombo(combo);
        info.Edit = combo;
        break;
      }
      case akMultiLine: {
        auto* memo = new QPlainTextEdit(pnlAttributes);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        info.Edit = memo;
        break;
      }
      case akCheck: info.Edit = new QCheckBox(Translate("yes").c_str(), pnlAttributes); break;
      case akDate:
        info.Edit = new TCheckedPicker(pnlAttributes, false);
        info.FixedWidth = true;
        break;
      case akTime:
        info.Edit = new TCheckedPicker(pnlAttributes, true);
        info.FixedWidth = true;
        break;
      case akDateTime:
        info.Edit = new TCheckedPicker(pnlAttributes, false);
        info.Edit2 = new TCheckedPicker(pnlAttributes, true);
        // The hidden box still does work: its toggled signal enables the time picker, so ticking
        // the date's box enables both parts.
        static_cast<TCheckedPicker*>(info.Edit2)->Check()->hide();
        // One check box for both parts: the date's.
        QObject::connect(static_cast<TCheckedPicker*>(info.Edit)->Check(), &QCheckBox::toggled,
                         static_cast<TCheckedPicker*>(info.Edit2)->Check(), &QCheckBox::setChecked);
        info.FixedWidth = true;
        info.Offset2 = TimePartOffset;
        break;
    }
    info.Edit->setObjectName(QStr("attr_" + info.Name));
    fAttributes.push_back(info);
  }
  // The label column is capped: a widest label of 90 puts the controls at 114, one of 200 at 120 +
  // 24 = 144.
  fControlLeft = std::min(widestLabel, 120) + 24;
  LayoutControls();
}

// Places the rows from top to bottom with a gap of 8. The first starts at y = 8; after a
// single-line row of 21 the next one starts at 8 + 21 + 8 = 37, after a multi-line row of 100 at
// 116.
void TEditAttributesForm::LayoutControls() {
  // Without controls there is nothing to place, and the notice is positioned by its own layout.
  if (fAttributes.empty()) return;
  const int panelWidth = std::max(sbxAttributes->viewport()->width(), fControlLeft + 200);
  int y = 8;
  for (TAttributeInfo& info : fAttributes) {
    int height = AttributeRowHeight;
    if (info.Kind == akMultiLine) height = MemoHeight;
    int labelDown = 3;
    int top = y;
    if (info.Kind == akCheck) top += 2;
    info.Label->move(8, y + labelDown);
    if (info.FixedWidth) {
      info.Edit->setGeometry(fControlLeft, top, PickerWidth + 20, height);
      if (info.Edit2) info.Edit2->setGeometry(fControlLeft + info.Offset2 + 20, top, TimePartWidth, height);
    } else {
      info.Edit->setGeometry(fControlLeft, top, panelWidth - 8 - fControlLeft, height);
    }
    y += height + 8;
  }
  // The scroll area fits the panel to its viewport but not below this height, so it scrolls when
  // the rows do not fit.
  pnlAttributes->setMinimumHeight(y);
}

void TEditAttributesForm::resizeEvent(QResizeEvent* iEvent) {
  TBaseInstanceForm::resizeEvent(iEvent);
  LayoutControls();
}

// Blanks the controls and the table but leaves the Loaded and ShownAtLoad records alone; SetValues
// resets those itself. After a plain Clear, GetValues therefore sees a text field that was loaded
// with "Rock" as emptied by the user and drops its attribute.
void TEditAttributesForm::Clear() {
  for (TAttributeInfo& info : fAttributes) {
    switch (info.Kind) {
      case akSingleLine: static_cast<QLineEdit*>(info.Edit)->clear(); break;
      case akDropDown: static_cast<QComboBox*>(info.Edit)->setEditText(QString()); break;
      case akDropDownList: static_cast<QComboBox*>(info.Edit)->setCurrentIndex(0); break;
      case akMultiLine: static_cast<QPlainTextEdit*>(info.Edit)->clear(); break;
      case akCheck: static_cast<QCheckBox*>(info.Edit)->setChecked(false); break;
      case akDate:
      case akTime: static_cast<TCheckedPicker*>(info.Edit)->Reset(); break;
      case akDateTime:
        static_cast<TCheckedPicker*>(info.Edit)->Reset();
        static_cast<TCheckedPicker*>(info.Edit2)->Reset();
        break;
    }
  }
  vleOtherAttributes->setRowCount(0);
}

// Blanks everything, forgets the previous load, then fills. A null list leaves the form blank. If
// a standard name comes twice, the later value replaces the kept one, while names without a
// control get a table row each time.
void TEditAttributesForm::SetValues(const TRef<IStrings>& iValues) {
  Clear();
  for (TAttributeInfo& info : fAttributes) {
    info.Loaded.reset();
    info.WasLoaded = false;
  }
  // The destructor runs on every way out, including the early return for a null list, and after
  // the filling is done. Only then does ControlValue give what the user will see, which GetValues
  // needs for its comparison.
  struct TMark {
    TEditAttributesForm* Form;
    ~TMark() {
      for (TAttributeInfo& info : Form->fAttributes) {
        info.ShownAtLoad = ControlValue(info);
        info.WasLoaded = true;
      }
    }
  } mark{this};
  if (!iValues) return;
  for (int32_t i = 0; i < iValues->GetCount(); ++i) {
    const std::string name = iValues->GetName(i);
    const std::string value = iValues->GetValueFromIndex(i);
    // Names are compared exactly: "year" does not match a standard attribute "Year" and becomes a
    // table row.
    auto found = std::find_if(fAttributes.begin(), fAttributes.end(),
                              [&](const TAttributeInfo& a) { return a.Name == name; });
    if (found == fAttributes.end()) {
      const int row = vleOtherAttributes->rowCount();
      vleOtherAttributes->insertRow(row);
      vleOtherAttributes->setItem(row, 0, new QTableWidgetItem(QStr(name)));
      vleOtherAttributes->setItem(row, 1, new QTableWidgetItem(QStr(value)));
      continue;
    }
    TAttributeInfo& info = *found;
    // The raw text is kept because the control may read back differently: a stored "1" ticks a
    // check box that reads as the translated "yes", yet an unchanged box must still write "1".
    info.Loaded = value;
    auto setPicker = [&](QWidget* iPicker, const QDateTime& iWhen) {
      auto* picker = static_cast<TCheckedPicker*>(iPicker);
      picker->Check()->setChecked(true);
      // A text that does not parse shows the current date and time with the box ticked. The stored
      // text survives in info.Loaded as long as the picker is not changed.
      picker->Picker()->setDateTime(iWhen.isValid() ? iWhen : QDateTime::currentDateTime());
    };
    switch (info.Kind) {
      case akSingleLine: static_cast<QLineEdit*>(info.Edit)->setText(QStr(value)); break;
      case akDropDown: static_cast<QComboBox*>(info.Edit)->setEditText(QStr(value)); break;
      case akDropDownList: {
        auto* combo = static_cast<QComboBox*>(info.Edit);
        // findText gives -1 for a value that is not among the options, which leaves nothing
        // selected. The box then reads as empty, the same as ShownAtLoad, so the stored value is
        // still written.
        combo->setCurrentIndex(combo->findText(QStr(value), Qt::MatchExactly));
        break;
      }
      case akMultiLine: static_cast<QPlainTextEdit*>(info.Edit)->setPlainText(QStr(value)); break;
      case akCheck: static_cast<QCheckBox*>(info.Edit)->setChecked(IsAttributeYes(value)); break;
      case akDate:
        if (!value.empty())
          setPicker(info.Edit, QDateTime(QDate::fromString(QStr(value), "yyyy-MM-dd"), QTime(0, 0)));
        break;
      case akTime:
        if (!value.empty())
          setPicker(info.Edit, QDateTime(QDate::currentDate(), QTime::fromString(QStr(value), "HH:mm:ss")));
        break;
      case akDateTime:
        if (!value.empty()) {
          const QDateTime when = QDateTime::fromString(QStr(value), "yyyy-MM-ddTHH:mm:ss");
          setPicker(info.Edit, when);
          setPicker(info.Edit2, when);
        }
        break;
    }
  }
}

// Gives the control's content as attributes are stored. An empty text means no value, so a clear
// check box and an unticked picker both yield one. The date and time formats must stay those that
// SetValues parses.
std::string TEditAttributesForm::ControlValue(const TAttributeInfo& iInfo) {
  auto picker = [](QWidget* w) { return static_cast<TCheckedPicker*>(w); };
  switch (iInfo.Kind) {
    case akSingleLine: return StdStr(static_cast<QLineEdit*>(iInfo.Edit)->text());
    case akDropDown:
    case akDropDownList: return StdStr(static_cast<QComboBox*>(iInfo.Edit)->currentText());
    case akMultiLine: return StdStr(static_cast<QPlainTextEdit*>(iInfo.Edit)->toPlainText());
    case akCheck: return static_cast<QCheckBox*>(iInfo.Edit)->isChecked() ? Translate("yes") : "";
    case akDate:
      if (picker(iInfo.Edit)->Check()->isChecked())
        return StdStr(picker(iInfo.Edit)->Picker()->date().toString("yyyy-MM-dd"));
      return {};
    case akTime:
      if (picker(iInfo.Edit)->Check()->isChecked())
        return StdStr(picker(iInfo.Edit)->Picker()->time().toString("HH:mm:ss"));
      return {};
    case akDateTime:
      if (picker(iInfo.Edit)->Check()->isChecked())
        return StdStr(picker(iInfo.Edit)->Picker()->date().toString("yyyy-MM-dd") + "T" +
                      picker(iInfo.Edit2)->Picker()->time().toString("HH:mm:ss"));
      return {};
  }
  return {};
}

// Throws on the first offending name, which the message quotes. It looks only at the free table.
// accept calls it before closing; GetValues does not check names.
void TEditAttributesForm::CheckNames() {
  // "name=value" is how attributes are kept: a name with "=" would come back
  // cut at it, its rest taken for the value.
  for (int row = 0; row < vleOtherAttributes->rowCount(); ++row)
    if (QTableWidgetItem* cell = vleOtherAttributes->item(row, 0); cell && cell->text().contains('='))
      throw EMessage(FormatMessageText(Translate("The attribute name \"%s\" contains \"=\", which names cannot hold."),
                                       {StdStr(cell->text())}));
}

// A refused name is reported and the dialog stays open with its entries kept; only QDialog::accept
// closes it.
void TEditAttributesForm::accept() {
  try {
    CheckNames();
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
    return;
  }
  QDialog::accept();
}

// Returns a new list: the standard attributes in their configured order, then the table rows. A
// pair with an empty name or value is left out, so emptying a field removes its attribute.
TRef<IStrings> TEditAttributesForm::GetValues() {
  TRef<IStrings> result(new TStringsAdapter());
  auto add = [&](const std::string& iName, const std::string& iValue) {
    if (!iName.empty() && !iValue.empty()) result->AddValue(iName, iValue);
  };
  for (const TAttributeInfo& info : fAttributes) {
    // A date stored as "1.5.2020" does not parse and shows today. While it is untouched, value
    // equals ShownAtLoad and "1.5.2020" goes out again; once another date is picked, that date is
    // written.
    std::string value = ControlValue(info);
    // A control the user did not change writes nothing new: the stored value
    // (or its absence) stays as it was.
    if (info.WasLoaded && value == info.ShownAtLoad) value = info.Loaded.value_or(std::string());
    add(info.Name, value);
  }
  for (int row = 0; row < vleOtherAttributes->rowCount(); ++row) {
    auto text = [&](int c) {
      QTableWidgetItem* cell = vleOtherAttributes->item(row, c);
      return cell ? StdStr(cell->text()) : std::string();
    };
    add(text(0), text(1));
  }
  return result;
}

}  // namespace tessaron

namespace tessaron {

TStandardAttributeListTreeView::TStandardAttributeListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  SetColumns({QStr(Translate("Name")), QStr(Translate("Kind"))});
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  header()->resizeSection(1, 300);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
}

QString TStandardAttributeListTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(iNode.Item);
  if (!attribute) return {};
  // Indexed by the number of the kind, so the order has to be that of TAttributeKind, and a new
  // kind needs its caption at the same place. A kind beyond the table gives an empty cell.
  static const char* const captions[] = {"Single-line text field", "Text field with drop-down option list",
                                         "Option list", "Multi-line text field", "Checkbox", "Date", "Time",
                                         "Date and time"};
  if (iColumn == 0) return QStr(attribute->GetName());
  const size_t kind = size_t(attribute->GetKind());
  return kind < std::size(captions) ? QStr(Translate(captions[kind])) : QString();
}

void TEditStandardAttributesForm::FormCreate() {
  // The tree and the classes for adding are set before the base FormCreate, which runs last.
  fTreeView = new TStandardAttributeListTreeView(pnlTreeView, fInstance);
  if (fInstance && fInstance->GetFactory()) fAddClasses = fInstance->GetFactory()->GetClasses(IStandardAttribute::IID);
  acAutoSetup = new QAction(QStr(Translate("Auto Setup...")), this);
  tbAutoSetup = new QToolButton(tbToolbar);
  tbAutoSetup->setDefaultAction(acAutoSetup);
  tbToolbar->addWidget(tbAutoSetup);
  QObject::connect(acAutoSetup, &QAction::triggered, this, [this] { RunGUICommand([this] { AutoSetup(); }); });
  TBaseListConfigPageForm::FormCreate();
}

// Builds the common attributes in a separate list and merges them only after the user agrees, so a
// refusal leaves the edited list as it was. Without a list it does nothing.
void TEditStandardAttributesForm::AutoSetup() {
  TRef<IStandardAttributeList> edited = Supports<IStandardAttributeList>(GetList());
  if (!edited) return;
  TRef<TStandardAttributeList> common = CreateObject<TStandardAttributeList>(fInstance);
  const std::pair<const char*, TAttributeKind> attributes[] = {
      {"Year", akSingleLine}, {"Album", akSingleLine},   {"Track", akSingleLine}, {"Genre", akDropDown},
      {"Composer", akSingleLine}, {"Label", akDropDown}, {"Labelcode", akDropDown}, {"ISRC", akSingleLine},
      {"Language", akDropDown}, {"Speed", akDropDown}};
  std::string names;
  for (const auto& [name, kind] : attributes) {
    TRef<TStandardAttribute> attribute = CreateObject<TStandardAttribute>(fInstance);
    attribute->SetName(name);
    attribute->SetKind(kind);
    // The other drop-down attributes get no options here; as akDropDown is editable, their values
    // can still be typed.
    if (std::string(name) == "Speed")
      for (const char* value : {"Slow", "Medium", "Fast"}) attribute->GetValues()->Add(value);
    common->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(attribute.get())));
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  const std::string question = Translate("The following commonly used fields will be added to the attribute list:") +
                               "\r\r" + names + "\r\r" + Translate("You can delete or rearrange the fields at any time.");
  if (!ConfirmDlg(question, true)) return;
  edited->Merge(TRef<IStandardAttributeList>(common.get()));
}

}  // namespace tessaron
