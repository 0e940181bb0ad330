// Tool windows (screen objects): the small configurable widgets of the
// playout window (clocks, countdowns, buttons, texts, ...).  All share a
// frame of the border width in the border colour around their content
// (pnlMain), an alignment at the top or bottom, auto-hide and a remote ID:
// every text command that begins with the remote ID and a blank reaches
// DoExecuteCommand with the rest of the command.
//
// Only a placed window acts: one given a parent widget (the desktop or a
// layout it sits in).  Copies made for editing (a configuration page's own
// list, a clone) have no parent and never observe the remote controller,
// so a command runs once however many copies exist.
//
// A tool window is configured and stored through its wrapper
// (TToolWindowWrapper, a configured object whose values are the window's),
// created by class ID through the factory (classes registered under
// IToolWindow) and kept in a TToolWindowList (category "screenobjects",
// sections "ScreenObject" + number).  Its dialog derives from
// TBaseToolWindowConfigForm.
#pragma once

#include <functional>
#include <string>

#include "app/ConfigObject.h"
#include "app/ConfigObjectList.h"
#include "gui/ConfigForms.h"
#include "interfaces/Graphics.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace tessaron {

TESSARON_ENUM(TToolWindowCapability, "twc", twcAutoHide, twcExecuteCommand);
using TToolWindowCapabilities = TSet<TToolWindowCapability>;

class TBaseToolWindowForm;

class IToolWindow : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{044C6005-9F54-4E4A-9B4C-9D1E35CD09AB}");
  virtual TBaseToolWindowForm* GetForm() = 0;
};

class IToolWindowList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{072672A7-7CFC-42E0-98A4-119CA4957F4A}");
};

// In a tool window class: its capabilities (class method and instance view).
#define TESSARON_TOOL_WINDOW_CAPABILITIES(...)                                          \
  static ::tessaron::TToolWindowCapabilities GetCapabilities() {                         \
    return ::tessaron::TToolWindowCapabilities{__VA_ARGS__};                             \
  }                                                                                      \
  ::tessaron::TToolWindowCapabilities ClassCapabilities() const override { return GetCapabilities(); }

enum class TToolWindowAlign { Top, Bottom };

class TBaseToolWindowForm : public TBaseInstanceForm {
 public:
  using TRunControlPanelEvent = std::function<void(TBaseToolWindowForm* iSender, const TGUID& iPage)>;

  TBaseToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseToolWindowForm() override;

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  template <class T>
  static TRef<IFactoryClass> CreateAdapterOf(const TInstanceFormClass& iClass);

  static TToolWindowCapabilities GetCapabilities() { return {}; }
  virtual TToolWindowCapabilities ClassCapabilities() const { return GetCapabilities(); }

  virtual void SetBorderWidth(int iWidth);
  int GetBorderWidth() const noexcept { return fBorderWidth; }
  virtual std::string GetCaption();
  virtual int GetPreferredHeight() { return height(); }
  // A new dialog for this window (the caller owns it).
  virtual TBaseConfigForm* GetConfigForm(QWidget* iOwner);
  virtual TRef<IConfigValues> GetConfig();
  virtual void SetConfig(const TRef<IConfigValues>& iValues);

  TColor GetBorderColor() const;
  void SetBorderColor(TColor iColor);
  TToolWindowAlign GetAlign() const noexcept { return fAlign; }
  void SetAlign(TToolWindowAlign iValue) { fAlign = iValue; }
  bool GetAutoHide() const noexcept { return fAutoHide; }
  void SetAutoHide(bool iValue) { fAutoHide = iValue; }
  const std::string& GetRemoteID() const noexcept { return fRemoteID; }
  void SetRemoteID(const std::string& iValue) { fRemoteID = iValue; }
  // The host's state flag (set when it places and shows the window).
  bool GetActive() const noexcept { return fActive; }
  void SetActive(bool iValue) { fActive = iValue; }
  void SetOnRunControlPanel(TRunControlPanelEvent iEvent) { fOnRunControlPanel = std::move(iEvent); }
  // Asks the host to open the control panel at iPage.
  void RunControlPanel(const TGUID& iPage);
  // Whether the window is placed (has a parent widget) and so acts.
  bool IsPlaced() const noexcept { return fPlaced; }

  QWidget* pnlMain = nullptr;

 protected:
  // OnCreate: no translation; the window's own queue, observing the remote
  // controller (every EXECUTE message).
  void FormCreate() override;
  // A command addressed to this window (the remote ID and the blank cut off).
  virtual void DoExecuteCommand(const std::string& iCommand) {}
  // After the window was placed or taken away: descendants that observe
  // anything else that makes them act start or stop observing it here.
  virtual void PlacedChanged() {}
  bool event(QEvent* iEvent) override;

  bool fActive = false;
  bool fAutoHide = false;
  std::string fRemoteID;
  int fBorderWidth = 0;
  TToolWindowAlign fAlign = TToolWindowAlign::Top;
  TRunControlPanelEvent fOnRunControlPanel;

 private:
  void SetPlaced(bool iPlaced);

  TRef<IRemoteController> fRemoteController;
  bool fPlaced = false;
};

// The configured object of one tool window; owns the window form.
class TToolWindowWrapper : public TConfigObject, public virtual IToolWindow {
 public:
  TESSARON_XML_NODE_NAME("ScreenObject")
  TToolWindowWrapper(const TRef<IInstanceData>& iInstance, const TInstanceFormClass& iFormClass);

  TBaseToolWindowForm* GetForm() override { return fForm; }
  std::string GetObjectClassID() override { return fFormClass.GetClassID(); }
  TRef<ISerializable> Clone() override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  std::string DoGetCaption() override;
  void BeforeDestruction() override;

 private:
  const TInstanceFormClass& fFormClass;
  TBaseToolWindowForm* fForm = nullptr;
};

class TToolWindowAdapter : public TBaseInstanceFormAdapter {
 public:
  using TBaseInstanceFormAdapter::TBaseInstanceFormAdapter;
  // A new wrapper over a new window of the class.
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override;
  // "Not implemented."
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override;
};

template <class T>
TRef<IFactoryClass> TBaseToolWindowForm::CreateAdapterOf(const TInstanceFormClass& iClass) {
  return TRef<IFactoryClass>(new TToolWindowAdapter(iClass));
}

template <class T>
void RegisterToolWindowClass(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IToolWindow::IID, FormClassOf<T>().CreateAdapter(), 0);
}

class TToolWindowList : public TConfigObjectList, public virtual IToolWindowList {
  TESSARON_PERSISTENT_LIST_GUIDS(IToolWindowList, IToolWindow)
  TESSARON_XML_NODE_NAME("ScreenObjects")
 public:
  using TConfigObjectList::TConfigObjectList;
};

// The common dialog of tool windows: position, auto-hide, remote ID, border.
class TBaseToolWindowConfigForm : public TBaseConfigForm {
 public:
  TBaseToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // A dialog of class iClass for iForm.
  static TBaseToolWindowConfigForm* CreateFor(const TInstanceFormClass& iClass, QWidget* iOwner,
                                              TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  // iScore when iObject is an IToolWindow whose form is a TForm, else 0.
  template <class TForm>
  static int32_t SupportsObjectClass(const TRef<IInterface>& iObject, int32_t iScore) {
    auto window = Supports<IToolWindow>(iObject);
    return window && dynamic_cast<TForm*>(window->GetForm()) ? iScore : 0;
  }
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TBaseToolWindowForm>(iObject, 1);
  }
  template <class T>
  static bool ConfigureExistingObjectOf(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                                        void* iData) {
    auto window = Supports<IToolWindow>(iObject);
    if (!window || !window->GetForm()) return false;
    std::unique_ptr<TBaseToolWindowConfigForm> form(CreateFor(FormClassOf<T>(), nullptr, window->GetForm(), iInstance));
    return form->ShowModal() == mrOk;
  }
  template <class T>
  static TRef<IFactoryClass> CreateAdapterOf(const TInstanceFormClass& iClass) {
    return TRef<IFactoryClass>(new TConfigFormAdapter(iClass, &T::SupportsToolWindow, &T::PreConfigureObject,
                                                      &T::template ConfigureExistingObjectOf<T>));
  }

  QTabWidget* pcPages = nullptr;
  QComboBox* cbPosition = nullptr;
  QCheckBox* cbAutoHide = nullptr;
  QGroupBox* gbRemoteControl = nullptr;
  QLineEdit* edRemoteID = nullptr;
  QSpinBox* udBorderWidth = nullptr;
  QWidget* shBorderColor = nullptr;
  QPushButton* btnSelectColor = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
  void SetSwatchColor(TColor iColor);

  TBaseToolWindowForm* fForm = nullptr;
  TColor fSwatchColor = 0;
};

}  // namespace tessaron
