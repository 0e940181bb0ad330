// The instance of the action and event editor tests: the core actions and
// their settings forms registered, two serial ports (COM1, COM3), a short
// command list and a time correction kept like the program's.
#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLineEdit>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "GUITestSupport.h"
#include "framework/StringsAdapter.h"
#include "configutility/ActionSettingsForms.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Clock.h"
#include "interfaces/SerialPorts.h"
#include "model/CoreActions.h"

namespace tessaron::test {

class TTwoSerialPorts : public TInterfacedObject, public virtual ISerialPortManager {
 public:
  TRef<IStrings> GetPortList() override {
    TRef<IStrings> ports(new TStringsAdapter());
    ports->Add("COM1");
    ports->Add("COM3");
    return ports;
  }
  TRef<IComPort> GetPort(const std::string& iName) override { throw Exception("Invalid port: " + iName); }
};

class TActionEditorTestInstance : public TGUITestInstance {
 public:
  TActionEditorTestInstance() : fPorts(new TTwoSerialPorts()) {}
  TRef<ISerialPortManager> GetSerialPortManager() override { return fPorts; }
  TRef<IStrings> GetCommandList() override {
    TRef<IStrings> commands(new TStringsAdapter());
    for (const char* command : {"AUTOMATION ON", "PLAYER1 START", "PLAYER1 STOP"}) commands->Add(command);
    return commands;
  }
  TDateTime GetTimeCorrection() override {
    std::lock_guard g(fLock);
    return fCorrection;
  }
  void SetTimeCorrection(TDateTime iValue) override {
    std::lock_guard g(fLock);
    fCorrection = iValue;
  }
  TDateTime FakeNow() override { return Now() + GetTimeCorrection(); }

 private:
  TRef<ISerialPortManager> fPorts;
  std::mutex fLock;
  TDateTime fCorrection = 0;
};

inline TRef<TActionEditorTestInstance> NewActionEditorTestInstance() {
  TRef<TActionEditorTestInstance> instance(new TActionEditorTestInstance());
  TRef<IFactory> factory = instance->GetFactory();
  RegisterCoreActionClasses(factory);
  RegisterActionConfigForms(factory);
  RegisterStandardAttributeConfigForm(factory);
  return instance;
}

// The file dialog answers with iFile while the guard lives.
class TFileDialogAnswerScope {
 public:
  explicit TFileDialogAnswerScope(const std::string& iFile) {
    SetFileDialogRunner([this, iFile](const TFileDialogRequest& iRequest) {
      Requests.push_back(iRequest);
      return TFileDialogAnswer{true, {iFile}, 1};
    });
  }
  ~TFileDialogAnswerScope() { SetFileDialogRunner(nullptr); }
  std::vector<TFileDialogRequest> Requests;
};

inline std::string ReadWholeFile(const std::filesystem::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entry of an Add menu (or of one of its category menus) for a class.
inline QAction* FindAddEntry(QMenu* iMenu, const QString& iCaption) {
  for (QAction* action : iMenu->actions()) {
    if (action->menu())
      if (QAction* found = FindAddEntry(action->menu(), iCaption)) return found;
    if (action->text() == iCaption) return action;
  }
  return nullptr;
}

// A new action of the registered class iClassID.
inline TRef<IAction> NewAction(const TRef<IInstanceData>& iInstance, const std::string& iClassID) {
  for (const TRef<IFactoryClass>& c : iInstance->GetFactory()->GetClasses(IAction::IID))
    if (c->GetClassID() == iClassID) return Supports<IAction>(c->CreateInstance(iInstance));
  ADD_FAILURE() << "no action class " << iClassID;
  return {};
}

}  // namespace tessaron::test
