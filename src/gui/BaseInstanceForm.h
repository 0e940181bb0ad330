// Factory-created forms: every window a module contributes derives from
// TBaseInstanceForm and is registered with the factory through its adapter
// (IInstanceFormAdapter) under a key GUID.  Hosts list the adapters of a key
// (IFactory::GetClasses, in registration order), read their attributes and
// call CreateForm; they never name form classes.
//
// A form class describes itself with TESSARON_CLASS_ATTRIBUTES (ID,
// description, category, priority), read on the class itself at every call.
// Its class reference (FormClassOf<T>()) holds the three class methods a
// form class may redeclare as static members: GetClassTypeDescription,
// CreateAdapter, and the constructor (owner, instance).
//
// After the constructors, CreateForm runs FormCreate (the form's OnCreate):
// the base translates the form's texts and creates the form's GUI-thread
// message queue, whose messages arrive in ProcessMessage.  The queue goes
// with the form, so a message posted after that reaches nothing.
//
// Every form is a QDialog, so that a form family that is a dialog (the
// configuration forms) gets Qt's own default and escape buttons, result
// codes and exec.  Only a form that switches SetActsAsDialog on behaves as
// one; the others (windows, pages, embedded panels) leave Enter, Escape and
// the frame's close to their host, as plain widgets do.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/InstanceObject.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Messages.h"
#include "interfaces/Objects.h"

namespace tessaron {

class TBaseInstanceForm;
class TGUIMessageQueue;

// The adapter of a form class: an IFactoryClass that creates forms.
class IInstanceFormAdapter : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2EAAB531-1382-4810-9C6B-7286EE00F08F}");
  // A new form of the registered class, owned by iOwner (may be nullptr).
  virtual TBaseInstanceForm* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) = 0;
};

// The class-level face of a form class.
class TInstanceFormClass {
 public:
  virtual ~TInstanceFormClass() = default;
  TInstanceFormClass(const TInstanceFormClass&) = delete;
  TInstanceFormClass& operator=(const TInstanceFormClass&) = delete;

  const std::string& ClassName() const noexcept { return fClassName; }
  // The attribute, or the class name (ID, description); never cached, so a
  // translator installed later is used.
  std::string GetClassID() const;
  std::string GetClassDescription() const;  // translated
  std::string GetClassCategory() const;     // translated; empty when none
  int32_t GetClassPriority() const;

  virtual std::string GetClassTypeDescription() const = 0;
  virtual TRef<IFactoryClass> CreateAdapter() const = 0;
  // The virtual constructor, followed by the form's FormCreate.
  TBaseInstanceForm* Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance) const {
    return Create(iOwner, iInstance, {});
  }
  // The same with iPrepare run between the constructors and FormCreate: how
  // form families with more constructor arguments (the edited object, a
  // runtime flag) hand them over before the form builds itself.
  virtual TBaseInstanceForm* Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                    const std::function<void(TBaseInstanceForm*)>& iPrepare) const = 0;

 protected:
  TInstanceFormClass(const std::type_info& iType, const TClassAttributeTable* iTable);

 private:
  const std::string fClassName;
  const TClassAttributeTable* const fTable;
};

template <class T>
const TInstanceFormClass& FormClassOf();

class TBaseInstanceForm : public QDialog {
 public:
  // Holds the instance before anything else of the form is built.
  TBaseInstanceForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseInstanceForm() override;

  const TRef<IInstanceData>& GetInstance() const noexcept { return fInstance; }
  // The form's GUI-thread queue (after FormCreate): observe objects with it.
  TGUIMessageQueue* GetMessageQueue() const noexcept { return fMessageQueue.get(); }
  const TInstanceFormClass& GetFormClass() const { return *fFormClass; }

  // Every message of the form's queue, in the GUI thread.
  virtual void ProcessMessage(const TRef<IBaseMessage>& iMessage) {}

  // Class methods, redeclared by form families that differ.
  static std::string GetClassTypeDescription(const TInstanceFormClass& iClass);
  static TRef<IFactoryClass> CreateAdapter(const TInstanceFormClass& iClass);

  void setVisible(bool iVisible) override;

 protected:
  // On: Enter presses the default button, Escape and the window frame
  // reject, the form opens centred by Qt unless placed.  Off (the start):
  // the form is a plain widget to its keys and its host.
  void SetActsAsDialog(bool iValue) noexcept { fActsAsDialog = iValue; }
  void keyPressEvent(QKeyEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;
  void showEvent(QShowEvent* iEvent) override;

  // OnCreate: translates the form's texts, then creates the message queue.
  // Overrides call the base first.
  virtual void FormCreate();
  // OnDestroy: frees the queue.  Overrides call the base last.
  virtual void FormDestroy();

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;

 private:
  template <class T>
  friend class TFormClassRef;
  const TInstanceFormClass* fFormClass = nullptr;
  bool fDestroyed = false;
  bool fActsAsDialog = false;
};

// Translates the window title and the texts of labels, buttons, group boxes
// and actions of iWidget and its children.
void TranslateWidgetTexts(QWidget* iWidget);

// The adapter every form class uses unless its family has its own.
class TBaseInstanceFormAdapter : public TInterfacedObject, public virtual IInstanceFormAdapter {
 public:
  explicit TBaseInstanceFormAdapter(const TInstanceFormClass& iClass) : fClass(iClass) {}

  std::string GetClassID() override { return fClass.GetClassID(); }
  std::string GetClassDescription() override { return fClass.GetClassDescription(); }
  std::string GetClassTypeDescription() override { return fClass.GetClassTypeDescription(); }
  std::string GetClassCategory() override { return fClass.GetClassCategory(); }
  int32_t GetClassPriority() override { return fClass.GetClassPriority(); }
  void InitializeClass(const TRef<IInstanceData>& iInstance) override {}
  // Forms are made by CreateForm only: "Use CreateForm.".
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override;
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override;
  TBaseInstanceForm* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) override {
    return fClass.Create(iOwner, iInstance);
  }
  const TInstanceFormClass& GetFormClass() const noexcept { return fClass; }

 protected:
  const TInstanceFormClass& fClass;
};

template <class T>
class TFormClassRef final : public TInstanceFormClass {
 public:
  TFormClassRef() : TInstanceFormClass(typeid(T), detail::OwnAttributeTable<T>()) {}
  std::string GetClassTypeDescription() const override { return T::GetClassTypeDescription(*this); }
  // A family whose adapter needs the concrete class (its class methods)
  // declares a static template CreateAdapterOf<T>.
  TRef<IFactoryClass> CreateAdapter() const override {
    if constexpr (requires { T::template CreateAdapterOf<T>(*this); })
      return T::template CreateAdapterOf<T>(*this);
    else
      return T::CreateAdapter(*this);
  }
  using TInstanceFormClass::Create;
  TBaseInstanceForm* Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                            const std::function<void(TBaseInstanceForm*)>& iPrepare) const override {
    T* form = new T(iOwner, iInstance);
    form->fFormClass = this;
    try {
      if (iPrepare) iPrepare(form);
      static_cast<TBaseInstanceForm*>(form)->FormCreate();  // virtual: the class's own
    } catch (...) {
      delete form;
      throw;
    }
    return form;
  }
};

template <class T>
const TInstanceFormClass& FormClassOf() {
  static_assert(std::is_base_of_v<TBaseInstanceForm, T>, "FormClassOf needs a form class");
  static const TFormClassRef<T> classRef;
  return classRef;
}

// A module's registration of a form class under a key (priority 0: appended).
template <class T>
void RegisterFormClass(const TRef<IFactory>& iFactory, const TGUID& iKey) {
  iFactory->RegisterClass(iKey, FormClassOf<T>().CreateAdapter(), 0);
}

// The form adapters registered under iKey, in registry order.
std::vector<TRef<IInstanceFormAdapter>> GetFormAdapters(const TRef<IInstanceData>& iInstance, const TGUID& iKey);

}  // namespace tessaron
