// The streaming encoder's windows: the "Encoder" configuration page (in the
// configuration utility and the control panel), the dialogs of the five
// connection kinds, and the status tool window with its dialog.
#pragma once

#include <string>
#include <vector>

#include "gui/ConfigForms.h"
#include "gui/ToolWindow.h"
#include "streaming/StreamingTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabBar;
class QTabWidget;

namespace tessaron {

// Incomplete types are enough here because the classes below hold only pointers to them; code that
// creates these widgets or calls into them has to include their full definitions.
class TBassDSPPluginsConfigPageForm;
class TPeakmeter;

// The page's own interface: the status window asks the control panel for it.
struct IBassStreamingConfigPage {
  // The struct has no methods to call, only this GUID. TBassStreamingConfigPageForm does not list
  // it as a base, so the page is found by passing the GUID to ImplementsPage and not by a cast to
  // this type.
  static constexpr TGUID IID = TESSARON_GUID("{86889DEB-D38E-4618-B53C-199C8B5EE25C}");
};

// The list handling comes from TConfigObjectListConfigPageForm; this class replaces only the
// building of the tree and the saving. The encoder's page holds one as fConnectionsPage, so it
// works as a part of that page.
class TEncoderConnectionsConfigPageForm : public TConfigObjectListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEncoderConnectionsConfigPageForm, .ID = "EncoderConnectionsConfigPage",
                            .Description = "Connections");
  TEncoderConnectionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // Restarts only the connections that changed (the others keep their
  // listeners).
  void Save() override;

 protected:
  void CreateTreeView() override;
};

// A page made of parts: its own controls, the embedded connections page and one chain page shared
// by the tabs of tsHooks. Saving is overridden in two steps, Save and SavePermanently, so a
// setting added here has to be considered for both.
class TBassStreamingConfigPageForm : public TBaseConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassStreamingConfigPageForm, .ID = "BassStreamingConfigPage", .Description = "Encoder");
  TBassStreamingConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();
  bool ImplementsPage(const TGUID& iIID) const override;
  void Save() override;
  void SavePermanently() override;

  // The control pointers start as null, here and in the other forms of this header, so a method
  // that can run before the controls are built must not dereference them.
  QTabWidget* pcTabs = nullptr;
  TEncoderConnectionsConfigPageForm* fConnectionsPage = nullptr;
  QListWidget* clbOptions = nullptr;
  QLineEdit* edSampleRate = nullptr;
  QSpinBox* udDuckLevel = nullptr;
  QSpinBox* udDuckSpeed = nullptr;
  // "Sound Processing": the four chains over one chain page.
  QTabBar* tsHooks = nullptr;
  // A single instance stands behind all the tabs of tsHooks, so it shows one chain at a time, and
  // ShowHook changes which one that is.
  TBassDSPPluginsConfigPageForm* fDSPPluginsPage = nullptr;

 protected:
  void FormCreate() override;

 private:
  // QTabBar counts from 0, so four chains give the indexes 0 to 3; its currentIndex is -1 while
  // the bar has no tabs.
  void ShowHook(int iIndex);
  TEncoderOptions CheckedOptions() const;
  TRef<IBassStreamingEncoder> fEncoder;
};

// The dialog of a connection; each kind's class adds its controls.
class TBaseEncoderConnectionConfigForm : public TBaseConfigForm {
 public:
  // The classes made by TESSARON_CONNECTION_DIALOG below repeat these attributes with an ID of
  // their own but the same description, so the ID is what tells the dialogs apart.
  TESSARON_CLASS_ATTRIBUTES(TBaseEncoderConnectionConfigForm, .ID = "EncoderConnectionConfig",
                            .Description = "Configure Encoder Connection");
  // Names the form, its base form and the interface it edits. The base dialog is tied to the
  // general IEncoderConnection, and each kind's class repeats the line with its narrower
  // interface.
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseEncoderConnectionConfigForm, TBaseConfigForm, IEncoderConnection)
  TBaseEncoderConnectionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The controls of all kinds are declared in this one class, because the classes generated below
  // add no members. A control that is not built for the kind being edited stays null, so loading
  // and saving have to allow for that before they touch it.
  QTabWidget* pcTabs = nullptr;
  QListWidget* clbRegions = nullptr;
  QLineEdit* edCustomCaption = nullptr;
  // External encoder.
  QLineEdit* edHostname = nullptr;
  QLineEdit* edPort = nullptr;
  QComboBox* cbAudioFormat = nullptr;
  QComboBox* cbBitrate = nullptr;
  QComboBox* cbMode = nullptr;
  QLineEdit* edEncoderOptions = nullptr;
  QLineEdit* edMimeType = nullptr;
  QLabel* lblMimeType = nullptr;
  QCheckBox* cbCountListeners = nullptr;
  // Streaming server.
  QLineEdit* edPassword = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edStreamID = nullptr;
  QLineEdit* edMount = nullptr;
  QSpinBox* udConnectDelay = nullptr;
  QSpinBox* udReconnectDelay = nullptr;
  QSpinBox* udListenerInterval = nullptr;
  QCheckBox* cbNoStreaming = nullptr;
  QLineEdit* edTitle = nullptr;
  QLineEdit* edURL = nullptr;
  QLineEdit* edGenre = nullptr;
  QLineEdit* edDescription = nullptr;
  QLineEdit* edAIM = nullptr;
  QLineEdit* edIRC = nullptr;
  QLineEdit* edICQ = nullptr;
  QCheckBox* cbPublic = nullptr;
  QLineEdit* edLogFormat = nullptr;
  QListWidget* clbItemTypes = nullptr;
  QSpinBox* udTitleDelay = nullptr;
  // Recording.
  QLineEdit* edDirectory = nullptr;
  QPushButton* btnDirectory = nullptr;
  QLineEdit* edFilenameFormat = nullptr;
  QLabel* lblFileFormat = nullptr;
  QPushButton* btnFileFormat = nullptr;
  QSpinBox* udSplitDuration = nullptr;
  // Local audio.
  QComboBox* cbPlaybackDevice = nullptr;
  std::vector<std::string> fDeviceIDs;
  // "Sound Processing": the connection's chain.
  TBassDSPPluginsConfigPageForm* fPluginsPage = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  // Not declared virtual, and the generated classes override nothing, so differences in layout
  // between the kinds have to be decided inside this class.
  void BuildControls();
  QWidget* Tab(const char* iCaption);
  std::vector<TBassStreamingFormat> fAllowedFormats;
  TRef<IInterface> fEncoderSettings;  // the recording's own copy while the dialog is open
  std::vector<std::string> fRegionNames;
};

// Each use defines a complete class that differs from the base in its name, ID and supported
// interface only; the using line inherits the constructor. TIcecastEncoderConnectionConfigForm,
// for example, gets "IcecastConnectionConfig" and IIcecastEncoderConnection, and runs the base's
// FormCreate, DoLoad and DoSave. The macro ends without a semicolon, so the use supplies it.
#define TESSARON_CONNECTION_DIALOG(Name, IDText, Interface)                                              \
  class Name : public TBaseEncoderConnectionConfigForm {                                                  \
   public:                                                                                                \
    TESSARON_CLASS_ATTRIBUTES(Name, .ID = IDText, .Description = "Configure Encoder Connection");        \
    TESSARON_CONFIG_FORM_SUPPORTS(Name, TBaseEncoderConnectionConfigForm, Interface)                      \
    using TBaseEncoderConnectionConfigForm::TBaseEncoderConnectionConfigForm;                             \
  }
TESSARON_CONNECTION_DIALOG(TShoutcastEncoderConnectionConfigForm, "ShoutcastConnectionConfig",
                           IShoutcastEncoderConnection);
TESSARON_CONNECTION_DIALOG(TIcecastEncoderConnectionConfigForm, "IcecastConnectionConfig", IIcecastEncoderConnection);
TESSARON_CONNECTION_DIALOG(TInternalServerEncoderConnectionConfigForm, "InternalServerConnectionConfig",
                           IInternalServerEncoderConnection);
TESSARON_CONNECTION_DIALOG(TAircheckEncoderConnectionConfigForm, "AircheckConnectionConfig",
                           IAircheckEncoderConnection);
TESSARON_CONNECTION_DIALOG(TLocalAudioEncoderConnectionConfigForm, "LocalAudioConnectionConfig",
                           ILocalAudioEncoderConnection);
#undef TESSARON_CONNECTION_DIALOG

TESSARON_ENUM(TStreamingToolWindowOption, "stwo", stwoShowMicButton, stwoShowLineButton, stwoAlwaysShowLevel);
// Captions are matched to the values by position, so both lists must keep the same length and
// order: the third value, stwoAlwaysShowLevel, has the third caption, "Show audio level when
// offline". Inserting a value in one list alone would shift the later captions.
TESSARON_ENUM_CAPTIONS(TStreamingToolWindowOption, "Show MIC button", "Show LINE button",
                       "Show audio level when offline");
using TStreamingToolWindowOptions = TSet<TStreamingToolWindowOption>;

// Messages come in through ProcessMessage, and UpdateDisplay brings the controls in line with the
// encoder held in fEncoder. The window's settings travel as IConfigValues through GetConfig and
// SetConfig, so a new option has to be carried by both to survive a reload.
class TBassStreamingToolWindowForm : public TBaseToolWindowForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassStreamingToolWindowForm, .ID = "BassStreamingStatus",
                            .Description = "Streaming encoder status");
  TBassStreamingToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBassStreamingToolWindowForm() override;

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  int GetPreferredHeight() override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iValues) override;
  TStreamingToolWindowOptions GetOptions() const { return fOptions; }
  void SetOptions(TStreamingToolWindowOptions iValue);
  // Shows the encoder's state now.
  void UpdateDisplay();

  QWidget* pnlButtons = nullptr;
  QPushButton* btnMic = nullptr;
  QPushButton* btnLine = nullptr;
  QWidget* pnlPeakmeter = nullptr;
  TPeakmeter* fPeakmeter = nullptr;
  QWidget* pnlStatus = nullptr;
  QLabel* lblState = nullptr;
  QLabel* imgState = nullptr;
  QPushButton* btnConnect = nullptr;

 protected:
  void FormCreate() override;
  // Qt calls this for objects on which the window was installed as a filter, before they see the
  // event; returning true keeps the event from them, so events that are not handled here must go
  // on.
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void ApplyButtonLook(QPushButton* iButton, bool iActive);
  TRef<IBassStreamingEncoder> fEncoder;
  // A new window starts with both button options set and stwoAlwaysShowLevel clear, until
  // SetOptions or SetConfig brings other values.
  TStreamingToolWindowOptions fOptions{stwoShowMicButton, stwoShowLineButton};
  bool fObserving = false;
};

class TBassStreamingToolWindowConfigForm : public TBaseToolWindowConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassStreamingToolWindowConfigForm, .ID = "BassStreamingToolWindowConfig",
                            .Description = "Configure Screen Object");
  TBassStreamingToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // Static, so it can be asked before a dialog exists. The answer is a number and not a bool, and
  // it comes from comparing the object with the class TBassStreamingToolWindowForm.
  static int32_t SupportsToolWindow(const TRef<IInterface>& iObject) {
    return SupportsObjectClass<TBassStreamingToolWindowForm>(iObject, 2);
  }
  QListWidget* clbOptions = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Registers the windows with the streaming module (called once before the
// modules initialise; the program's module list does it).
void InstallStreamingWindows();

}  // namespace tessaron
