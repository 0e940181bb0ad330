/*
 * Implements what all factory-created forms share: class attributes with fallbacks, the switch
 * between dialog and plain widget behaviour, and the life of the message queue. A form is
 * constructed first, then FormCreate translates its texts and connects the queue to
 * ProcessMessage, and FormDestroy or the destructor frees the queue. GetFormAdapters is the way in
 * for hosts, which get adapters from the factory and create forms through them.
 */
#include "gui/BaseInstanceForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>

#include "framework/GUIMessageQueue.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"

namespace tessaron {

// Keeps the pointer to the attribute table, not a copy, so the table has to outlive this object.
// It may be null; the getters then use their fallbacks.
TInstanceFormClass::TInstanceFormClass(const std::type_info& iType, const TClassAttributeTable* iTable)
    : fClassName(ClassNameOf(iType)), fTable(iTable) {}

// A missing table, a null ID and an empty ID all lead to the class name.
std::string TInstanceFormClass::GetClassID() const {
  return fTable && fTable->ID && *fTable->ID ? std::string(fTable->ID) : fClassName;
}

std::string TInstanceFormClass::GetClassDescription() const {
  return fTable && fTable->Description && *fTable->Description ? Translate(fTable->Description) : fClassName;
}

std::string TInstanceFormClass::GetClassCategory() const {
  return fTable && fTable->Category && *fTable->Category ? Translate(fTable->Category) : std::string();
}

int32_t TInstanceFormClass::GetClassPriority() const { return fTable ? fTable->Priority : 0; }

TBaseInstanceForm::TBaseInstanceForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner, Qt::Window), fInstance(iInstance) {}

void TBaseInstanceForm::setVisible(bool iVisible) {
  // QDialog's own showing picks a default button among the push buttons of
  // any window; only a dialog wants that.
  if (fActsAsDialog)
    QDialog::setVisible(iVisible);
  else
    QWidget::setVisible(iVisible);
}

// QWidget leaves these keys unhandled, so in an embedded form Enter and Escape travel on to the
// parent widget.
void TBaseInstanceForm::keyPressEvent(QKeyEvent* iEvent) {
  if (fActsAsDialog)
    QDialog::keyPressEvent(iEvent);
  else
    QWidget::keyPressEvent(iEvent);
}

// QDialog turns the close into a reject, while QWidget just accepts it.
void TBaseInstanceForm::closeEvent(QCloseEvent* iEvent) {
  if (fActsAsDialog)
    QDialog::closeEvent(iEvent);
  else
    QWidget::closeEvent(iEvent);
}

void TBaseInstanceForm::showEvent(QShowEvent* iEvent) {
  if (fActsAsDialog)
    QDialog::showEvent(iEvent);
  else
    QWidget::showEvent(iEvent);
}

// The derived parts are already gone here, so the base version is named explicitly. fDestroyed
// skips it when FormDestroy has run before.
TBaseInstanceForm::~TBaseInstanceForm() {
  if (!fDestroyed) TBaseInstanceForm::FormDestroy();
}

std::string TBaseInstanceForm::GetClassTypeDescription(const TInstanceFormClass& iClass) {
  return "Unknown (" + iClass.ClassName() + ")";
}

TRef<IFactoryClass> TBaseInstanceForm::CreateAdapter(const TInstanceFormClass& iClass) {
  return TRef<IFactoryClass>(new TBaseInstanceFormAdapter(iClass));
}

void TBaseInstanceForm::FormCreate() {
  TranslateWidgetTexts(this);
  // fFormClass is set by the class reference's Create before this runs; a form constructed
  // directly has none and gets the fixed name. The handler below captures this, which holds
  // because the form owns the queue.
  fMessageQueue = std::make_unique<TGUIMessageQueue>(fInstance, fFormClass ? fFormClass->ClassName() : "TBaseInstanceForm");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
}

void TBaseInstanceForm::FormDestroy() {
  fDestroyed = true;
  fMessageQueue.reset();
}

// Replaces texts in place, looking up whatever the widgets show at that moment, so texts set later
// are not covered. findChildren searches all levels below iWidget, but only iWidget's own window
// title is translated.
void TranslateWidgetTexts(QWidget* iWidget) {
  if (!iWidget) return;
  auto tr = [](const QString& iText) {
    return iText.isEmpty() ? iText : QString::fromStdString(Translate(iText.toStdString()));
  };
  iWidget->setWindowTitle(tr(iWidget->windowTitle()));
  for (QLabel* label : iWidget->findChildren<QLabel*>()) label->setText(tr(label->text()));
  for (QAbstractButton* button : iWidget->findChildren<QAbstractButton*>()) button->setText(tr(button->text()));
  for (QGroupBox* box : iWidget->findChildren<QGroupBox*>()) box->setTitle(tr(box->title()));
  for (QAction* action : iWidget->findChildren<QAction*>()) action->setText(tr(action->text()));
}

TRef<IInterface> TBaseInstanceFormAdapter::CreateInstance(const TRef<IInstanceData>&) {
  throw Exception("Use CreateForm.");
}

TRef<IInterface> TBaseInstanceFormAdapter::CreateInstanceWithParameters(const TRef<IInstanceData>&,
                                                                        const TVariantArray&) {
  throw Exception("Use CreateForm.");
}

// Classes under the key that do not support IInstanceFormAdapter are left out, and the rest keep
// their order. Without a factory the list is empty.
std::vector<TRef<IInstanceFormAdapter>> GetFormAdapters(const TRef<IInstanceData>& iInstance, const TGUID& iKey) {
  std::vector<TRef<IInstanceFormAdapter>> result;
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (!factory) return result;
  for (auto& c : factory->GetClasses(iKey))
    if (auto adapter = Supports<IInstanceFormAdapter>(c)) result.push_back(adapter);
  return result;
}

}  // namespace tessaron
