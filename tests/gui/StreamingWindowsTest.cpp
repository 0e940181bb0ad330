// The streaming encoder's windows offscreen against the real encoder (audio
// and streaming modules, no-audio device): the "Encoder" page, the
// connection dialogs and the status window.
#include "streaming/StreamingWindows.h"

#include "gui/ListTreeView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest/QTest>

#include <QTabBar>

#include "AudioGUITestSupport.h"
#include "audio/BassFXDSPPlugins.h"
#include "configutility/EffectDialogs.h"
#include "interfaces/Configuration.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingModule.h"

namespace tessaron::test {
namespace {

// A connection whose state and listeners the test sets.
class TProbeConnection : public TBaseEncoderConnection {
 public:
  // ID and description are both "Probe", the word with which the status test expects each
  // connection's line in the tool tip to begin.
  TESSARON_CLASS_ATTRIBUTES(TProbeConnection, .ID = "Probe", .Description = "Probe");
  using TBaseEncoderConnection::TBaseEncoderConnection;
  // The protected-style setters of the base class do the work, so no server is needed. The status
  // tests call UpdateDisplay() after Set() to have the window read the new values.
  void Set(TEncoderConnectionState iState, int32_t iListeners) {
    SetState(iState);
    SetListeners(iListeners);
  }
};

// Each test calls Start() first: until then fEncoder is null and there is no encoder to add
// connections to. The tests then act on the windows and read the result back from the same encoder
// object.
class StreamingWindowsTest : public ::testing::Test {
 protected:
  // The order matters: windows, class registrations, the module hook and the configuration are in
  // place before the environment starts, and the encoder can be looked up only after that.
  void Start(const std::string& iRegions = "") {
    InstallStreamingWindows();
    AddAudioGUIClassRegistrations();
    // The hook is set ahead of fAudio.Start() so that the streaming module is part of the instance
    // when FindStreamingEncoder() looks for its encoder.
    fEnv.fAudio.MoreModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(TRef<IModule>(CreateObject<TBassStreamingModule>(iInstance)));
    };
    // With no regions given the section is not written at all, which is the case where the
    // connection dialogs have no regions list.
    if (!iRegions.empty()) fEnv.fAudio.WriteConfig("Tessaron", "[Regions]\n" + iRegions);
    fEnv.fAudio.Start(false);
    fEncoder = FindStreamingEncoder(Inst());
  }
  TRef<IInstanceData> Inst() { return fEnv.Inst(); }
  // Adds a new connection to the encoder's list and returns it by its own class. List and test
  // share the one object, so a later change through the returned reference is seen by the windows.
  // The order of the calls is the order of the rows.
  template <class T>
  TRef<T> AddConnection() {
    TRef<T> c = CreateObject<T>(Inst());
    fEncoder->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
    return c;
  }
  // The dialog the framework chooses for an object, made for it.
  std::unique_ptr<TBaseEncoderConnectionConfigForm> DialogFor(const TRef<IInterface>& iObject,
                                                              std::string& oClassID) {
    // Null comes back when no adapter is found, with oClassID left as it was, and also when the
    // form made is not a connection dialog.
    TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(Inst(), iObject);
    if (!adapter) return {};
    oClassID = adapter->GetClassID();
    return std::unique_ptr<TBaseEncoderConnectionConfigForm>(dynamic_cast<TBaseEncoderConnectionConfigForm*>(
        adapter->CreateEmbeddedConfigForm(nullptr, Inst(), nullptr, iObject)));
  }

  // Members are destroyed in reverse order, so fEncoder lets go of the encoder before the
  // environment goes down. Keep fEnv declared first.
  TAudioGUIEnvironment fEnv;
  TRef<IBassStreamingEncoder> fEncoder;
};

// Follows one set of edits through two stages: Save() has to bring them to the running encoder,
// SavePermanently() to the configuration store.
TEST_F(StreamingWindowsTest, TheEncoderPageEditsOptionsAndKeepsThemInTheStore) {
  Start();
  // The Icecast connection becomes row 0 and the recording row 1; the removal and the stored
  // "Connection0" below depend on this order.
  TRef<TIcecastEncoderConnection> ice = AddConnection<TIcecastEncoderConnection>();
  ice->SetHostname("radio.example");
  ice->SetMount("live");
  AddConnection<TAircheckEncoderConnection>();
  std::vector<std::string> paths;
  TRef<IConfigPageAdapter> ours;
  for (const TRef<IConfigPageAdapter>& adapter : GetConfigPageAdapters(Inst(), IControlPanelPageAdapter::IID))
    if (adapter->GetPath() == "Encoder") ours = adapter;
  ASSERT_TRUE(ours);
  // The last argument selects the control panel's form of the page. The same adapter called with
  // false at the end of the test gives the page with one column.
  std::unique_ptr<TBassStreamingConfigPageForm> page(
      static_cast<TBassStreamingConfigPageForm*>(ours->CreateForm(nullptr, Inst(), true)));
  EXPECT_TRUE(page->ImplementsPage(IBassStreamingConfigPage::IID));
  page->resize(760, 480);
  page->show();
  ProcessEvents();
  // The control panel shows status and listeners beside each server.
  ASSERT_EQ(page->pcTabs->count(), 3);
  auto* tree = page->fConnectionsPage->GetTreeView();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->model()->columnCount(), 3);
  // The test set neither port nor slash: 8000 is the port a new connection starts with, and the
  // slash is put before the mount "live" for display.
  EXPECT_EQ(tree->model()->index(0, 0).data().toString(), "Icecast - radio.example:8000/live");
  EXPECT_EQ(tree->model()->index(0, 1).data().toString(), "Disconnected");
  KeepReferenceImage(page->grab().toImage(), "streaming_encoder_page_connections");

  page->pcTabs->setCurrentIndex(1);
  ProcessEvents();
  ToggleCheckLine(page->clbOptions, 2);  // duck the players
  TypeText(page->udDuckLevel, "-20");
  TypeText(page->udDuckSpeed, "500");
  TypeText(page->edSampleRate, "48000");
  KeepReferenceImage(page->grab().toImage(), "streaming_encoder_page_options");
  // The sound processing: the strip chooses which chain the page shows.
  TRef<TAmplificationDSPPlugin> amplifier = CreateObject<TAmplificationDSPPlugin>(Inst());
  // The plugin goes straight into the encoder's player chain while the page is already open. The
  // page has to show it when its strip is chosen, and Save() must not lose it: it is looked up in
  // the store below.
  fEncoder->GetDSPPlugins(dspPlayer)->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amplifier.get())));
  page->pcTabs->setCurrentIndex(2);
  ProcessEvents();
  ASSERT_EQ(page->tsHooks->count(), 4);
  EXPECT_EQ(page->tsHooks->tabText(1), "Player Input");
  auto* chainTree = page->fDSPPluginsPage->GetTreeView();
  EXPECT_EQ(chainTree->model()->rowCount(), 0);  // the master's chain
  // Tab 1 stands for the player's chain, so the same tree view goes from no rows to the one
  // amplifier. The model is asked for anew after the change instead of being kept from before.
  page->tsHooks->setCurrentIndex(1);
  ProcessEvents();
  EXPECT_EQ(chainTree->model()->rowCount(), 1);
  KeepReferenceImage(page->grab().toImage(), "streaming_encoder_page_sound_processing");
  // The recording goes from the list.
  tree->selectionModel()->setCurrentIndex(tree->model()->index(1, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The row was selected by code, so the page's actions are brought in line with the selection by
  // hand before the removal.
  page->fConnectionsPage->UpdateActions();
  {
    // RemoveSelected() asks in a modal dialog and does not return until it is answered, so the
    // driver has to exist before the call. Button 0 confirms; the braces end the driver once the
    // question is over.
    TModalDriver driver([](QWidget* w) { PressMessageButton(w, 0); });
    page->fConnectionsPage->RemoveSelected();
  }
  page->Save();
  EXPECT_EQ(fEncoder->GetConnections()->GetCount(), 1);
  // The connection left as it was is the running one itself, not a new copy.
  EXPECT_TRUE(SameObject(fEncoder->GetConnections()->GetItem(0), TRef<IEncoderConnection>(ice.get())));
  // The whole set is compared, so this also fails if the page switched on an option nobody ticked.
  EXPECT_EQ(fEncoder->GetOptions(), TEncoderOptions{eoDuckPlayerVolumeMic});
  EXPECT_EQ(fEncoder->GetDuckLevel(), -20);
  EXPECT_EQ(fEncoder->GetDuckSpeed(), 500);
  EXPECT_EQ(fEncoder->GetSamplerate(), 48000);
  page->SavePermanently();
  TRef<IConfiguration> config = Inst()->GetConfig();
  // The defaults passed here and below differ from the expected values, so a key that was never
  // written fails the test: a missing DuckLevel would read 0, a missing LinkOnAir true.
  EXPECT_EQ(config->ReadInteger("encoder", "General", "DuckLevel", 0), -20);
  EXPECT_TRUE(config->ReadOnOff("encoder", "Options", "DuckPlayerVolumeMic", false));
  EXPECT_FALSE(config->ReadOnOff("encoder", "Options", "LinkOnAir", true));
  EXPECT_EQ(config->ReadString("encoder", "Connection0", "Type", ""), "Icecast");
  // The mount is stored as it was set, without the slash the tree shows.
  EXPECT_EQ(config->ReadString("encoder", "Connection0", "Mount", ""), "live");
  // An empty type means there is no second connection in the store: the removed recording left no
  // entry behind.
  EXPECT_EQ(config->ReadString("encoder", "Connection1", "Type", ""), "");
  EXPECT_EQ(config->ReadString("encoder", "PlayerDSPPlugin0", "Type", ""), "Amplification");
  EXPECT_EQ(config->ReadString("encoder", "MasterDSPPlugin0", "Type", ""), "");

  // The configuration utility's page has the server column only.
  std::unique_ptr<TBassStreamingConfigPageForm> utility(
      static_cast<TBassStreamingConfigPageForm*>(ours->CreateForm(nullptr, Inst(), false)));
  EXPECT_EQ(utility->fConnectionsPage->GetTreeView()->model()->columnCount(), 1);
}

// First checks for five kinds of connection that the framework picks the matching dialog, then
// edits the fields of four of them. The later dialogs are new ones made for the same connection
// objects.
TEST_F(StreamingWindowsTest, EachConnectionGetsItsDialogWithItsFields) {
  Start();
  TRef<TShoutcastEncoderConnection> sc = AddConnection<TShoutcastEncoderConnection>();
  TRef<TIcecastEncoderConnection> ice = AddConnection<TIcecastEncoderConnection>();
  TRef<TInternalServerEncoderConnection> internal = AddConnection<TInternalServerEncoderConnection>();
  TRef<TAircheckEncoderConnection> air = AddConnection<TAircheckEncoderConnection>();
  TRef<TLocalAudioEncoderConnection> local = AddConnection<TLocalAudioEncoderConnection>();
  // The connections have different classes, so the table holds them by their common interface
  // together with the expected adapter and the image name.
  struct TCase {
    TRef<IInterface> Object;
    std::string ClassID;
    std::string Picture;
  } cases[] = {
      {TRef<IInterface>(static_cast<IEncoderConnection*>(sc.get())), "ShoutcastConnectionConfig", "shoutcast"},
      {TRef<IInterface>(static_cast<IEncoderConnection*>(ice.get())), "IcecastConnectionConfig", "icecast"},
      {TRef<IInterface>(static_cast<IEncoderConnection*>(internal.get())), "InternalServerConnectionConfig",
       "internal_server"},
      {TRef<IInterface>(static_cast<IEncoderConnection*>(air.get())), "AircheckConnectionConfig", "aircheck"},
      {TRef<IInterface>(static_cast<IEncoderConnection*>(local.get())), "LocalAudioConnectionConfig",
       "local_audio"},
  };
  for (const TCase& c : cases) {
    std::string classID;
    auto dialog = DialogFor(c.Object, classID);
    ASSERT_TRUE(dialog) << c.ClassID;
    EXPECT_EQ(classID, c.ClassID);
    dialog->resize(560, 520);
    dialog->show();
    ProcessEvents();
    // One region: no regions tab.
    EXPECT_EQ(dialog->clbRegions, nullptr);
    KeepReferenceImage(dialog->grab().toImage(), "streaming_dialog_" + c.Picture);
  }

  // Shoutcast offers MP3 and Custom; Custom asks for the MIME type.
  {
    std::string id;
    auto dialog = DialogFor(TRef<IInterface>(static_cast<IEncoderConnection*>(sc.get())), id);
    // The dialog has to be shown before the visibility checks: in Qt a widget in a hidden window
    // is not visible, so the MIME field would look hidden whatever the format.
    dialog->show();
    ProcessEvents();
    ASSERT_EQ(dialog->cbAudioFormat->count(), 2);
    EXPECT_EQ(dialog->cbAudioFormat->itemText(0), "MP3");
    EXPECT_EQ(dialog->cbAudioFormat->itemText(1), "Custom");
    EXPECT_FALSE(dialog->edMimeType->isVisible());
    ChooseComboLine(dialog->cbAudioFormat, 1);
    EXPECT_TRUE(dialog->edMimeType->isVisible());
    TypeText(dialog->edHostname, "sc.example");
    TypeText(dialog->edPort, "8010");
    TypeText(dialog->edPassword, "secret");
    TypeText(dialog->edStreamID, "2");
    TypeText(dialog->edMimeType, "audio/aac");
    TypeText(dialog->edEncoderOptions, "faac -o - -");
    TypeText(dialog->udReconnectDelay, "30");
    ChooseComboLine(dialog->cbBitrate, 4);
    dialog->Save();
    // Three fields end up in one string: host "sc.example", port "8010" and stream ID "2" give
    // "sc.example:8010,2".
    EXPECT_EQ(sc->GetServer(), "sc.example:8010,2");
    EXPECT_EQ(sc->GetPassword(), "secret");
    EXPECT_EQ(sc->GetAudioFormat(), sfCustom);
    EXPECT_EQ(sc->GetMimeType(), "audio/aac");
    EXPECT_EQ(sc->GetBitrate(), 64);
    EXPECT_EQ(sc->GetReconnectDelay(), 30);
  }
  // The Icecast mount and the metadata.
  {
    std::string id;
    auto dialog = DialogFor(TRef<IInterface>(static_cast<IEncoderConnection*>(ice.get())), id);
    dialog->show();
    ProcessEvents();
    EXPECT_EQ(dialog->cbAudioFormat->count(), 4);
    TypeText(dialog->edMount, "stream.mp3");
    TypeText(dialog->edTitle, "Station");
    TypeText(dialog->edLogFormat, "%b by %a");
    TypeText(dialog->edIRC, "#station");
    // Every type updates the title until one is left out.
    ASSERT_EQ(dialog->clbItemTypes->count(), int(TEnumTraits<TPlaylistItemType>::Count));
    EXPECT_EQ(dialog->clbItemTypes->item(pitMusic)->checkState(), Qt::Checked);
    // The line starts ticked, so toggling it takes news out of the set while music stays in.
    ToggleCheckLine(dialog->clbItemTypes, pitNews);
    dialog->pcTabs->setCurrentIndex(1);
    ProcessEvents();
    KeepReferenceImage(dialog->grab().toImage(), "streaming_dialog_icecast_metadata");
    // The connection's own chain.
    ASSERT_NE(dialog->fPluginsPage, nullptr);
    TRef<TAmplificationDSPPlugin> amplifier = CreateObject<TAmplificationDSPPlugin>(Inst());
    ice->GetDSPPlugins()->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amplifier.get())));
    // The tab is found by its caption, because its position depends on which other tabs the dialog
    // has.
    for (int i = 0; i < dialog->pcTabs->count(); ++i)
      if (dialog->pcTabs->tabText(i) == "Sound Processing") dialog->pcTabs->setCurrentIndex(i);
    ProcessEvents();
    EXPECT_EQ(dialog->fPluginsPage->GetTreeView()->model()->rowCount(), 1);
    KeepReferenceImage(dialog->grab().toImage(), "streaming_dialog_icecast_sound_processing");
    dialog->Save();
    // The mount was typed as "stream.mp3"; the normalized form puts the slash in front.
    EXPECT_EQ(ice->GetNormalizedMount(), "/stream.mp3");
    EXPECT_EQ(ice->GetTitle(), "Station");
    EXPECT_EQ(ice->GetLogFormat(), "%b by %a");
    EXPECT_EQ(ice->GetIRC(), "#station");
    EXPECT_FALSE(ice->GetIncludeItemTypes().Contains(pitNews));
    EXPECT_TRUE(ice->GetIncludeItemTypes().Contains(pitMusic));
  }
  // The recording's split and folder; the local output's device list
  // leaves the encoder out.
  {
    std::string id;
    auto dialog = DialogFor(TRef<IInterface>(static_cast<IEncoderConnection*>(air.get())), id);
    dialog->show();
    ProcessEvents();
    TypeText(dialog->udSplitDuration, "60");
    TypeText(dialog->edDirectory, "/tmp/air");
    dialog->Save();
    EXPECT_EQ(air->GetSplitDuration(), 60);
    EXPECT_EQ(air->GetDirectory(), "/tmp/air");
    // This dialog is never shown: its device list has to be filled when the form is created.
    auto localDialog = DialogFor(TRef<IInterface>(static_cast<IEncoderConnection*>(local.get())), id);
    std::vector<std::string> names;
    for (int i = 0; i < localDialog->cbPlaybackDevice->count(); ++i)
      names.push_back(localDialog->cbPlaybackDevice->itemText(i).toStdString());
    // Equal to end() means not found. The next check needs a name that is present, so an empty
    // list cannot pass for one without the encoder.
    EXPECT_EQ(std::find(names.begin(), names.end(), "Encoder"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "No audio output"), names.end());
  }
}

TEST_F(StreamingWindowsTest, WithRegionsTheDialogChoosesThem) {
  Start("Item1=North\nItem2=South\n");
  TRef<TIcecastEncoderConnection> ice = AddConnection<TIcecastEncoderConnection>();
  std::string id;
  auto dialog = DialogFor(TRef<IInterface>(static_cast<IEncoderConnection*>(ice.get())), id);
  dialog->show();
  ProcessEvents();
  ASSERT_NE(dialog->clbRegions, nullptr);
  ASSERT_EQ(dialog->clbRegions->count(), 3);
  EXPECT_EQ(dialog->clbRegions->item(0)->checkState(), Qt::Checked);
  ToggleCheckLine(dialog->clbRegions, 0);
  ToggleCheckLine(dialog->clbRegions, 2);
  dialog->Save();
  EXPECT_EQ(ice->GetRegions(), TByteSet{4});
}

TEST_F(StreamingWindowsTest, TheStatusWindowShowsStateListenersAndDrivesTheInputs) {
  Start();
  TRef<TProbeConnection> a = AddConnection<TProbeConnection>();
  TRef<TProbeConnection> b = AddConnection<TProbeConnection>();
  TRef<TProbeConnection> c = AddConnection<TProbeConnection>();
  TRef<TProbeConnection> off = AddConnection<TProbeConnection>();
  // A disabled connection is left out of the "2/3" and "3/3" counts below but still has its line
  // in the tool tip.
  off->SetEnabled(false);
  std::unique_ptr<TBassStreamingToolWindowForm> window(static_cast<TBassStreamingToolWindowForm*>(
      FormClassOf<TBassStreamingToolWindowForm>().Create(nullptr, Inst())));
  window->resize(320, window->GetPreferredHeight() + 40);
  window->show();
  ProcessEvents();
  EXPECT_EQ(window->lblState->text(), "Offline");
  EXPECT_EQ(window->btnConnect->text(), "Connect");
  KeepReferenceImage(window->grab().toImage(), "streaming_status_offline");

  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  // The encoder itself already counts as connected here, while the label below still says
  // "Connecting...": the label goes by the states of the connections.
  EXPECT_EQ(fEncoder->GetState(), esConnected);
  a->Set(ecsConnected, 12);
  b->Set(ecsConnected, 30);
  c->Set(ecsConnecting, 0);
  window->UpdateDisplay();
  // Two of the three enabled connections are connected, and the listeners are summed: 12 + 30 + 0
  // = 42.
  EXPECT_EQ(window->lblState->text(), "Connecting... (2/3) - Listeners: 42");
  EXPECT_EQ(window->btnConnect->text(), "Disconnect");
  const QString hint = window->pnlStatus->toolTip();
  EXPECT_TRUE(hint.contains("Probe - connected - 12 listeners")) << hint.toStdString();
  EXPECT_TRUE(hint.contains("Probe - disabled")) << hint.toStdString();
  c->Set(ecsConnected, 0);
  window->UpdateDisplay();
  EXPECT_EQ(window->lblState->text(), "Online (3/3) - Listeners: 42");
  QTest::mouseClick(window->btnMic, Qt::LeftButton);
  EXPECT_TRUE(fEncoder->GetMicInputEnabled());
  ProcessEvents();
  KeepReferenceImage(window->grab().toImage(), "streaming_status_online");
  QTest::mouseClick(window->btnLine, Qt::LeftButton);
  EXPECT_TRUE(fEncoder->GetLineInputEnabled());

  // No enabled connection.
  for (auto& p : {a, b, c}) p->SetEnabled(false);
  window->UpdateDisplay();
  EXPECT_EQ(window->lblState->text(), "No connections");
  // Neither button wanted: status and meter only.
  const int full = window->GetPreferredHeight();
  window->SetOptions(TStreamingToolWindowOptions{});
  EXPECT_FALSE(window->pnlButtons->isVisible());
  EXPECT_LT(window->GetPreferredHeight(), full);
  window->SetOptions(TStreamingToolWindowOptions{stwoShowLineButton});
  EXPECT_FALSE(window->btnMic->isVisible());
  EXPECT_TRUE(window->btnLine->isVisible());
  // The options travel with the window's configuration.
  TRef<IConfigValues> values = window->GetConfig();
  // Each default is the opposite of the expected value, so an option missing from the
  // configuration fails the test.
  EXPECT_FALSE(values->ReadOnOff("ShowMicButton", true));
  EXPECT_TRUE(values->ReadOnOff("ShowLineButton", false));
  // Disconnecting has to work even though no connection is enabled any more and the microphone
  // button is hidden.
  QTest::mouseClick(window->btnConnect, Qt::LeftButton);
  EXPECT_EQ(fEncoder->GetState(), esDisconnected);

  // The window's dialog edits the three options.
  std::unique_ptr<TBaseConfigForm> dialog(window->GetConfigForm(nullptr));
  auto* config = dynamic_cast<TBassStreamingToolWindowConfigForm*>(dialog.get());
  ASSERT_NE(config, nullptr);
  config->show();
  ProcessEvents();
  ASSERT_EQ(config->clbOptions->count(), 3);
  EXPECT_EQ(config->clbOptions->item(1)->checkState(), Qt::Checked);
  ToggleCheckLine(config->clbOptions, 2);
  KeepReferenceImage(config->grab().toImage(), "streaming_status_dialog");
  config->Save();
  // The extra parentheses are needed: the comma inside the braces would otherwise split the
  // macro's argument.
  EXPECT_EQ(window->GetOptions(), (TStreamingToolWindowOptions{stwoShowLineButton, stwoAlwaysShowLevel}));
}

// Goes through six layouts, three widths with and without the buttons, and measures where the
// parts really lie instead of comparing images.
TEST_F(StreamingWindowsTest, TheStatusWindowPlacedAtItsPreferredHeightShowsEveryPartWhole) {
  Start();
  TRef<TProbeConnection> a = AddConnection<TProbeConnection>();
  TRef<TProbeConnection> b = AddConnection<TProbeConnection>();
  for (int width : {170, 220, 320}) {
    for (bool buttons : {true, false}) {
      // Placed as the playout window places it: the height fixed to the
      // preferred one before it is shown.
      QWidget column;
      column.resize(width, 600);
      // The column is the parent and deletes the window at the end of each pass, so no smart
      // pointer may own it here.
      auto* window = static_cast<TBassStreamingToolWindowForm*>(
          FormClassOf<TBassStreamingToolWindowForm>().Create(&column, Inst()));
      // The options come before the height is asked for, since the preferred height is smaller
      // without the buttons.
      if (!buttons) window->SetOptions(TStreamingToolWindowOptions{});
      window->setFixedHeight(window->GetPreferredHeight());
      window->setFixedWidth(width);
      column.show();
      ProcessEvents();
      // The longest state line: connecting, with listeners.
      fEncoder->Connect(false);
      a->Set(ecsConnected, 12345);
      b->Set(ecsConnecting, 0);
      window->UpdateDisplay();
      ProcessEvents();
      const std::string at = std::to_string(width) + (buttons ? " with buttons" : "");
      // The parts may sit in different panels, so their positions are mapped to the window's
      // coordinates before they are compared.
      auto rect = [&](QWidget* iWidget) { return QRect(iWidget->mapTo(window, QPoint(0, 0)), iWidget->size()); };
      const QRect inside = window->rect();
      for (QWidget* part : {static_cast<QWidget*>(window->lblState), static_cast<QWidget*>(window->btnConnect),
                            static_cast<QWidget*>(window->pnlPeakmeter)})
        EXPECT_TRUE(inside.contains(rect(part))) << at;
      // The meter, the state line and the button do not cover each other.
      EXPECT_LE(rect(window->pnlPeakmeter).bottom(), rect(window->lblState).top()) << at;
      EXPECT_LE(rect(window->lblState).bottom(), rect(window->btnConnect).top()) << at;
      // QRect::bottom() is the last row inside the rectangle: with top 10 and height 20 it is 29.
      // A button starting at 29 would pass the line above while sharing that row, which this check
      // rules out.
      EXPECT_FALSE(rect(window->lblState).intersects(rect(window->btnConnect))) << at;
      // The whole state line, listener count included, is there.
      EXPECT_EQ(window->lblState->text(), "Connecting... (1/2) - Listeners: 12345") << at;
      // heightForWidth() tells how high the wrapped text is at the label's width. If it were more
      // than the label's height, the last line would be cut off although text() is complete.
      EXPECT_LE(window->lblState->heightForWidth(window->lblState->width()), window->lblState->height()) << at;
      if (buttons) {
        EXPECT_TRUE(inside.contains(rect(window->btnMic))) << at;
        EXPECT_GE(window->btnMic->height(), window->btnMic->sizeHint().height()) << at;
        // With the checks above this fixes the order from top to bottom: microphone button, meter,
        // state line, connect button.
        EXPECT_LE(rect(window->btnMic).bottom(), rect(window->pnlPeakmeter).top()) << at;
      }
      if (width == 220 && buttons) KeepReferenceImage(window->grab().toImage(), "streaming_status_placed");
      // The encoder outlives the window of this pass, so it is disconnected to let the next pass
      // begin offline again.
      fEncoder->Disconnect();
    }
  }
}

}  // namespace
}  // namespace tessaron::test
