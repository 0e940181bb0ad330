/*
 * Provides the base form of the tool windows, the object that wraps such a form for configuration,
 * and the dialog that edits its common settings. A form listens to the remote controller only
 * while it has a parent, and runs the commands that start with its remote ID. The wrapper creates
 * the form from its class, owns it, and passes configuration values on to its GetConfig and
 * SetConfig. The dialog copies the form's settings into its controls on loading and back on
 * saving. Class capabilities decide whether auto-hide and the remote ID are stored and offered.
 */
#include "gui/ToolWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "framework/ConfigStringList.h"
#include "framework/GUIMessageQueue.h"
#include "framework/InstanceObject.h"
#include "framework/TextHelpers.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// ---------------------------------------------------------------------------
// TBaseToolWindowForm

TBaseToolWindowForm::TBaseToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  // With an owner the form is a plain child widget inside it, without one a frameless window of
  // its own.
  setWindowFlags(iOwner ? Qt::Widget : Qt::FramelessWindowHint);
  setAutoFillBackground(true);
  // The border is nothing but this layout's margin: the form's own background shows there, and
  // pnlMain covers the rest. Both setters below need the layout and the panel to exist.
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  pnlMain = new QWidget(this);
  pnlMain->setAutoFillBackground(true);
  layout->addWidget(pnlMain);
  SetBorderColor(clBlack);
  SetBorderWidth(0);
}

TBaseToolWindowForm::~TBaseToolWindowForm() {
  // Only a placed form is registered. SetPlaced(false) is not used here, because it would also
  // call PlacedChanged on a form being destroyed.
  if (fPlaced && fRemoteController && fMessageQueue) fRemoteController->RemoveObserver(fMessageQueue->GetHandle());
}

void TBaseToolWindowForm::FormCreate() {
  fRemoteID.clear();
  fActive = false;
  fAlign = TToolWindowAlign::Top;
  // Queue and controller come before SetPlaced, which registers the one with the other. A parent
  // given to the constructor is taken into account here, as event ignores parent changes until the
  // queue exists.
  fMessageQueue = std::make_unique<TGUIMessageQueue>(fInstance, GetFormClass().ClassName());
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  fRemoteController = ServiceOf<IRemoteController>(fInstance);
  SetPlaced(parentWidget() != nullptr);
}

bool TBaseToolWindowForm::event(QEvent* iEvent) {
  const bool result = TBaseInstanceForm::event(iEvent);
  // Qt sends ParentChange after the parent has changed, so parentWidget() is already the new one.
  if (iEvent->type() == QEvent::ParentChange && fMessageQueue) SetPlaced(parentWidget() != nullptr);
  return result;
}

void TBaseToolWindowForm::SetPlaced(bool iPlaced) {
  // Moving from one parent to another leaves the form placed, so the observer is not added twice
  // and PlacedChanged does not run.
  if (iPlaced == fPlaced) return;
  fPlaced = iPlaced;
  if (fRemoteController) {
    if (fPlaced)
      fRemoteController->AddObserver(fMessageQueue->GetHandle());
    else
      fRemoteController->RemoveObserver(fMessageQueue->GetHandle());
  }
  PlacedChanged();
}

// With the remote ID "Clock", the command "clock  start" has a blank at index 5 and the same first
// five letters, so "start" is executed. "Clock2 start" has a "2" at that index and is ignored.
// "Clock " alone passes too and executes an empty command.
void TBaseToolWindowForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseInstanceForm::ProcessMessage(iMessage);
  // Without a remote ID the form takes no commands at all; an empty ID would otherwise match every
  // command that begins with a blank.
  if (!ClassCapabilities().Contains(twcExecuteCommand) || fRemoteID.empty()) return;
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  const std::string command = iMessage->GetData(0).AsString();
  const size_t length = fRemoteID.size();
  // The remote ID and one blank, letter case ignored; the rest is ours.
  if (command.size() < length + 1 || command[length] != ' ') return;
  if (!SameText(command.substr(0, length), fRemoteID)) return;
  DoExecuteCommand(Trim(command.substr(length + 1)));
}

void TBaseToolWindowForm::SetBorderWidth(int iWidth) {
  // Negative widths count as 0.
  fBorderWidth = std::max(0, iWidth);
  layout()->setContentsMargins(fBorderWidth, fBorderWidth, fBorderWidth, fBorderWidth);
}

std::string TBaseToolWindowForm::GetCaption() { return GetFormClass().GetClassDescription(); }

TBaseConfigForm* TBaseToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TBaseToolWindowConfigForm>(), iOwner, this, fInstance);
}

// The palette is the only place where the border colour is kept; there is no field for it. Code
// that changes the form's Window role changes the stored setting as well.
TColor TBaseToolWindowForm::GetBorderColor() const { return FromQColor(palette().color(QPalette::Window)); }

void TBaseToolWindowForm::SetBorderColor(TColor iColor) {
  QPalette p = palette();
  p.setColor(QPalette::Window, ToQColor(iColor));
  setPalette(p);
  // The content keeps the normal background: the role is set explicitly,
  // as a palette equal to the application's would be inherited from the
  // form, frame colour and all.
  QPalette content = QApplication::palette(pnlMain);
  content.setColor(QPalette::Window, content.color(QPalette::Window));
  pnlMain->setPalette(content);
}

TRef<IConfigValues> TBaseToolWindowForm::GetConfig() {
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteString("Align", fAlign == TToolWindowAlign::Bottom ? "Bottom" : "Top");
  values->WriteInteger("BorderWidth", fBorderWidth);
  values->WriteColor("BorderColor", GetBorderColor());
  // AutoHide and RemoteID are written only for classes that have the capability, and SetConfig
  // reads them under the same conditions.
  const TToolWindowCapabilities capabilities = ClassCapabilities();
  if (capabilities.Contains(twcAutoHide)) values->WriteOnOff("AutoHide", fAutoHide);
  if (capabilities.Contains(twcExecuteCommand)) values->WriteString("RemoteID", fRemoteID);
  return values;
}

void TBaseToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  if (!iValues) return;
  // Any text other than the two known ones, an absent value included, leaves the alignment as it
  // is.
  const std::string align = iValues->ReadString("Align", "");
  if (align == "Bottom")
    fAlign = TToolWindowAlign::Bottom;
  else if (align == "Top")
    fAlign = TToolWindowAlign::Top;
  // Each current value serves as the default, so a setting missing from iValues keeps what the
  // form has now. A partial list changes only what it names.
  SetBorderWidth(iValues->ReadInteger("BorderWidth", fBorderWidth));
  SetBorderColor(iValues->ReadColor("BorderColor", GetBorderColor()));
  const TToolWindowCapabilities capabilities = ClassCapabilities();
  if (capabilities.Contains(twcAutoHide)) fAutoHide = iValues->ReadOnOff("AutoHide", fAutoHide);
  if (capabilities.Contains(twcExecuteCommand)) fRemoteID = iValues->ReadString("RemoteID", fRemoteID);
}

void TBaseToolWindowForm::RunControlPanel(const TGUID& iPage) {
  if (fOnRunControlPanel) fOnRunControlPanel(this, iPage);
}

// ---------------------------------------------------------------------------
// TToolWindowWrapper

TToolWindowWrapper::TToolWindowWrapper(const TRef<IInstanceData>& iInstance, const TInstanceFormClass& iFormClass)
    : TConfigObject(iInstance), fFormClass(iFormClass) {
  // Created without an owner, so the form is not placed and does not observe the remote controller
  // until it is given a parent.
  TBaseInstanceForm* form = iFormClass.Create(nullptr, iInstance);
  fForm = dynamic_cast<TBaseToolWindowForm*>(form);
  if (!fForm) {
    // Nothing owns a form of the wrong type, so it is deleted here before the exception leaves the
    // constructor.
    delete form;
    throw Exception("Not a tool window: " + iFormClass.ClassName());
  }
}

void TToolWindowWrapper::BeforeDestruction() {
  TConfigObject::BeforeDestruction();
  delete fForm;
  // Cleared so that methods called from here on take their branch without a form instead of using
  // the deleted one.
  fForm = nullptr;
}

TRef<ISerializable> TToolWindowWrapper::Clone() {
  // The copy's constructor creates a form of its own from the same class; the two wrappers never
  // share a widget.
  TRef<TToolWindowWrapper> copy = CreateObject<TToolWindowWrapper>(fInstance, fFormClass);
  copy->AssignCopy(TRef<ISerializable>(this));
  return TRef<ISerializable>(copy.get());
}

TRef<IConfigValues> TToolWindowWrapper::SaveToConfigValues() {
  TRef<IConfigValues> values = TConfigObject::SaveToConfigValues();
  if (fForm) {
    TRef<IConfigValues> own = fForm->GetConfig();
    // The form's values join the base's in one flat list, so their names must differ from those
    // the base writes. A nil list from the form ends the loop at once.
    for (int32_t i = 0; own && i < own->GetCount(); ++i) values->Add(own->GetItem(i));
  }
  return values;
}

void TToolWindowWrapper::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TConfigObject::LoadFromConfigValues(iValues);
  // The form receives the whole list, the base's values included, and picks its own by name.
  if (fForm) fForm->SetConfig(iValues);
}

std::string TToolWindowWrapper::DoGetCaption() { return fForm ? fForm->GetCaption() : TConfigObject::DoGetCaption(); }

TRef<IInterface> TToolWindowAdapter::CreateInstance(const TRef<IInstanceData>& iInstance) {
  TRef<TToolWindowWrapper> wrapper = CreateObject<TToolWindowWrapper>(iInstance, fClass);
  // The cast goes through IToolWindow, so that the IInterface handed out is the one belonging to
  // that interface.
  return TRef<IInterface>(static_cast<IToolWindow*>(wrapper.get()));
}

TRef<IInterface> TToolWindowAdapter::CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) {
  throw Exception("Not implemented.");
}

// ---------------------------------------------------------------------------
// TBaseToolWindowConfigForm

TBaseToolWindowConfigForm::TBaseToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle("Configure Screen Object");
  auto* layout = new QVBoxLayout(pnlMain);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);
  auto* advanced = new QWidget(pcPages);
  auto* pageLayout = new QVBoxLayout(advanced);
  pcPages->addTab(advanced, "Advanced");

  auto* position = new QGroupBox("Position", advanced);
  auto* positionLayout = new QFormLayout(position);
  cbPosition = new QComboBox(position);
  // The order matters: DoLoad and DoSave use the index, 0 for Top and 1 for Bottom.
  cbPosition->addItems({"Top", "Bottom"});
  positionLayout->addRow("Position:", cbPosition);
  cbAutoHide = new QCheckBox("Automatically hide or minimize", position);
  positionLayout->addRow(cbAutoHide);
  pageLayout->addWidget(position);

  gbRemoteControl = new QGroupBox("Remote Control", advanced);
  auto* remoteLayout = new QFormLayout(gbRemoteControl);
  edRemoteID = new QLineEdit(gbRemoteControl);
  remoteLayout->addRow("Remote ID:", edRemoteID);
  pageLayout->addWidget(gbRemoteControl);

  auto* border = new QGroupBox("Border", advanced);
  auto* borderLayout = new QFormLayout(border);
  udBorderWidth = new QSpinBox(border);
  // The spin box clamps what it is given: a border of 150 is shown as 100 and, on saving, becomes
  // 100.
  udBorderWidth->setRange(0, 100);
  borderLayout->addRow("Border width:", udBorderWidth);
  auto* colorRow = new QHBoxLayout();
  shBorderColor = new QWidget(border);
  shBorderColor->setFixedSize(40, 20);
  shBorderColor->setAutoFillBackground(true);
  btnSelectColor = new QPushButton("Select...", border);
  colorRow->addWidget(shBorderColor);
  colorRow->addWidget(btnSelectColor);
  colorRow->addStretch(1);
  borderLayout->addRow("Border color:", colorRow);
  pageLayout->addWidget(border);
  pageLayout->addStretch(1);
  QObject::connect(btnSelectColor, &QPushButton::clicked, this, [this] {
    const QColor chosen = QColorDialog::getColor(ToQColor(fSwatchColor), this);
    // A cancelled colour dialog returns an invalid colour, and the swatch keeps the one it had. A
    // chosen colour reaches the form only in DoSave.
    if (chosen.isValid()) SetSwatchColor(FromQColor(chosen));
  });
}

TBaseToolWindowConfigForm* TBaseToolWindowConfigForm::CreateFor(const TInstanceFormClass& iClass, QWidget* iOwner,
                                                                TBaseToolWindowForm* iForm,
                                                                const TRef<IInstanceData>& iInstance) {
  // The callback hands over the tool window while the dialog is being created, as FormCreate
  // already needs it for the title. It checks the type itself, because the check on the result
  // comes only after Create has returned.
  TBaseInstanceForm* form = iClass.Create(iOwner, iInstance, [iForm](TBaseInstanceForm* iNew) {
    if (auto* dialog = dynamic_cast<TBaseToolWindowConfigForm*>(iNew)) dialog->fForm = iForm;
  });
  if (auto* dialog = dynamic_cast<TBaseToolWindowConfigForm*>(form)) return dialog;
  delete form;
  throw Exception("Not a tool window dialog: " + iClass.ClassName());
}

void TBaseToolWindowConfigForm::FormCreate() {
  TBaseConfigForm::FormCreate();
  // Replaces the general title from the constructor, where the tool window was not known yet.
  if (fForm) setWindowTitle(QStr(fForm->GetFormClass().GetClassDescription()));
}

void TBaseToolWindowConfigForm::SetSwatchColor(TColor iColor) {
  // This field is what gets saved; the palette below only shows it.
  fSwatchColor = iColor;
  QPalette p = shBorderColor->palette();
  p.setColor(QPalette::Window, ToQColor(iColor));
  shBorderColor->setPalette(p);
}

void TBaseToolWindowConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  if (!fForm) return;
  const TToolWindowCapabilities capabilities = fForm->ClassCapabilities();
  cbPosition->setCurrentIndex(fForm->GetAlign() == TToolWindowAlign::Bottom ? 1 : 0);
  cbAutoHide->setEnabled(capabilities.Contains(twcAutoHide));
  // Without the capability the box is disabled and left alone, and DoSave skips it under the same
  // condition.
  if (capabilities.Contains(twcAutoHide)) cbAutoHide->setChecked(fForm->GetAutoHide());
  // Filled even when the group is hidden, because DoSave writes the ID back unconditionally: a
  // class without remote commands thus keeps its ID unchanged.
  edRemoteID->setText(QStr(fForm->GetRemoteID()));
  gbRemoteControl->setVisible(capabilities.Contains(twcExecuteCommand));
  udBorderWidth->setValue(fForm->GetBorderWidth());
  SetSwatchColor(fForm->GetBorderColor());
}

void TBaseToolWindowConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  if (!fForm) return;
  fForm->SetAlign(cbPosition->currentIndex() == 1 ? TToolWindowAlign::Bottom : TToolWindowAlign::Top);
  if (fForm->ClassCapabilities().Contains(twcAutoHide)) fForm->SetAutoHide(cbAutoHide->isChecked());
  fForm->SetBorderWidth(udBorderWidth->value());
  fForm->SetBorderColor(fSwatchColor);
  fForm->SetRemoteID(StdStr(edRemoteID->text()));
}

}  // namespace tessaron
