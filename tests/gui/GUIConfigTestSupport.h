// Configured objects for the GUI tests: a remote with a name and a port
// (registered under IRemote), its dialog, and an instance with a logger and
// a remote controller.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "GUITestSupport.h"
#include "app/ConfigObject.h"
#include "app/Logger.h"
#include "app/RemoteController.h"
#include "gui/ConfigForms.h"
#include "model/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron::test {

class TGUIRemote : public TConfigObject, public virtual IRemote {
  TESSARON_PERSISTENT_FIELDS(TGUIRemote, TConfigObject,
                             PersistentField(&TGUIRemote::fName, PersistentStringAttribute("Name", "")),
                             PersistentField(&TGUIRemote::fPort, PersistentIntegerAttribute("Port", 0)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TGUIRemote, .ID = "GUIRemote", .Description = "Test remote");
  using TConfigObject::TConfigObject;
  std::string fName;
  int32_t fPort = 0;

 protected:
  std::string DoGetCaption() override { return fName; }
};

// The dialog of TGUIRemote: name (edit), port (drop-down list of 0..9),
// enabled (check box).
class TGUIRemoteForm : public TBaseConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TGUIRemoteForm, TBaseConfigForm, IRemote, IConfigObject)
  TGUIRemoteForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBaseConfigForm(iOwner, iInstance) {
    edName = new QLineEdit(pnlMain);
    cbPort = new QComboBox(pnlMain);
    for (int i = 0; i < 10; ++i) cbPort->addItem(QString::number(i));
    cbEnabled = new QCheckBox("Enabled", pnlMain);
    auto* layout = new QVBoxLayout(pnlMain);
    for (QWidget* control : {static_cast<QWidget*>(edName), static_cast<QWidget*>(cbPort),
                             static_cast<QWidget*>(cbEnabled)})
      layout->addWidget(control);
    layout->addStretch(1);
    LinkTo(edName, "Name");
    LinkTo(cbPort, "Port");
    LinkTo(cbEnabled, "Enabled");
  }
  QLineEdit* edName;
  QComboBox* cbPort;
  QCheckBox* cbEnabled;
};

class TGUIConfigTestInstance : public TGUITestInstance {
 public:
  void EndOfTest() override {
    fDatabases = nullptr;
    fRemotes = nullptr;
    fLogger = nullptr;
    TGUITestInstance::EndOfTest();
  }
  // After construction: the calls below hold counted references to the instance.
  void Start() {
    GetFactory()->RegisterClass(IRemote::IID, ClassOf<TGUIRemote>().CreateAdapter(), 0);
    RegisterItemModelClasses(GetFactory());
    fLogger = CreateObject<TLogger>(TRef<IInstanceData>(this));
    fRemotes = CreateObject<TRemoteController>(TRef<IInstanceData>(this));
  }
  ~TGUIConfigTestInstance() override {
    fDatabases = nullptr;
    fRemotes = nullptr;
    fLogger = nullptr;
  }
  TRef<ILogger> GetLogger() override { return TRef<ILogger>(fLogger.get()); }
  TRef<IRemoteController> GetRemoteController() override { return TRef<IRemoteController>(fRemotes.get()); }
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }
  std::string GetName() override { return "Studio 1"; }

  // Nil unless a test gives the instance databases.
  TRef<IDatabaseList> fDatabases;

  TRef<TLogger> fLogger;
  TRef<TRemoteController> fRemotes;
};

inline TRef<TGUIConfigTestInstance> NewGUIConfigTestInstance() {
  TRef<TGUIConfigTestInstance> instance(new TGUIConfigTestInstance());
  instance->Start();
  return instance;
}

// A 100-second file item that is nowhere on disk: cue-in 10, start-next
// 50, cue-out 90.
inline TRef<IPlaylistItem> NewCuedFileItem(const TRef<IInstanceData>& iInstance) {
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "File");
  Supports<IFilePlaylistItem>(item)->SetFilename("/music/none.wav");
  item->SetDuration(100);
  item->SetCuePosition(ptCueIn, 10);
  item->SetCuePosition(ptStartNext, 50);
  item->SetCuePosition(ptCueOut, 90);
  return item;
}

inline TRef<TGUIRemote> NewRemote(const TRef<IInstanceData>& iInstance, const std::string& iName, int32_t iPort = 0) {
  TRef<TGUIRemote> remote = CreateObject<TGUIRemote>(iInstance);
  remote->fName = iName;
  remote->fPort = iPort;
  return remote;
}

}  // namespace tessaron::test
