/*
 * The encoder's windows: the configuration page, the dialog for a connection and the status tool
 * window. The page edits a copy of the connection list and hands it over in Save, while its
 * sound-processing tab works on the live chains. The connection dialog builds its controls from
 * the interfaces the edited object supports, and DoLoad and DoSave repeat those tests, so the
 * three must change together. The tool window shows the encoder's state, refreshed by its messages
 * and by a timer. InstallStreamingWindows queues the registration of these forms and has to run
 * before the streaming module initialises.
 */
#include "streaming/StreamingWindows.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include <QTabBar>

#include "audio/BassHelpers.h"
#include "audio/FileEncoder.h"
#include "configutility/EffectDialogs.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"
#include "gui/Peakmeter.h"
#include "gui/PersistentListTreeView.h"
#include "interfaces/Configuration.h"
#include "interfaces/LevelInfo.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingModule.h"

namespace tessaron {

namespace {

QString Tr(std::string_view iText) { return QString::fromStdString(Translate(iText)); }

// The dialog matches and reads back the rate by its text in the combo box, so a rate added here is
// offered, loaded and saved without further changes.
constexpr int kBitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

QSpinBox* NewSpin(QWidget* iParent, int iMin, int iMax, int iStep = 1) {
  auto* spin = new QSpinBox(iParent);
  spin->setRange(iMin, iMax);
  spin->setSingleStep(iStep);
  return spin;
}

QPushButton* NewButton(const QString& iCaption, QStyle::StandardPixmap iIcon, QWidget* iParent) {
  auto* button = new QPushButton(iParent->style()->standardIcon(iIcon), iCaption, iParent);
  return button;
}

std::string StateText(TEncoderConnectionState iState) {
  switch (iState) {
    case ecsConnected: return Translate("Connected");
    case ecsConnecting: return Translate("Connecting...");
    case ecsDisconnected: return Translate("Disconnected");
    case ecsError: return Translate("Error");
  }
  // Reached only with a value outside the enumeration; the switch has no default.
  return {};
}

// The list view of the connections: with the running program's status and
// listeners as further columns in the control panel.
class TEncoderConnectionListTreeView : public TConfigObjectListTreeView {
 public:
  // The configuration dialog has the "Server" column alone. At run time columns 1 and 2 get fixed
  // starting widths, and column 0 takes what is left, which is why stretching the last section is
  // switched off.
  TEncoderConnectionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, bool iRuntime)
      : TConfigObjectListTreeView(iOwner, iInstance, iRuntime) {
    if (iRuntime) {
      SetColumns({Tr("Server"), Tr("Status"), Tr("Listeners")});
      header()->resizeSection(1, 100);
      header()->resizeSection(2, 80);
    } else {
      SetColumns({Tr("Server")});
    }
    header()->setVisible(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    if (iRuntime) {
      // The states move while the page is open.
      auto* timer = new QTimer(this);
      // Repainting makes the view ask for its texts again, which reads the live states anew; the
      // nodes themselves are not rebuilt. The timer is a child of the view and ends with it.
      QObject::connect(timer, &QTimer::timeout, this, [this] { viewport()->update(); });
      timer->start(1000);
    }
  }
  // Column 0 comes from the edited copy, the others from the running connection that belongs to
  // it. An entry without a running counterpart leaves them empty, and listeners are shown only
  // while it is connected, so an empty cell differs from a count of 0.
  QString GetNodeText(const TListNode& iNode, int iColumn) override {
    if (iColumn == 0) return TConfigObjectListTreeView::GetNodeText(iNode, 0);
    auto connection = Live(Supports<IEncoderConnection>(iNode.Item));
    if (!connection) return {};
    if (iColumn == 1) return QStr(StateText(connection->GetState()));
    if (iColumn == 2 && connection->GetState() == ecsConnected) return QString::number(connection->GetListeners());
    return {};
  }
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override {
    if (iRole == Qt::TextAlignmentRole && iColumn == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
    return TConfigObjectListTreeView::GetNodeData(iNode, iColumn, iRole);
  }

 private:
  // The page edits a copy: the running connection is the live list's entry
  // of the same caption and kind.
  TRef<IEncoderConnection> Live(const TRef<IEncoderConnection>& iCopy) {
    // Caption and class together stand for the identity, as the copy has no link to its original.
    // Of two live entries with the same caption and class the first is taken. An entry added or
    // renamed on the page finds no match until Save has brought the live list up to date.
    if (!iCopy) return {};
    TRef<IBassStreamingEncoder> encoder;
    // FindStreamingEncoder raises without the module; here that just means there is no status to
    // show, and the exception must not leave through the view's request for a text.
    try {
      encoder = FindStreamingEncoder(fInstance);
    } catch (const std::exception&) {
      return {};
    }
    TRef<IEncoderConnectionList> live = encoder->GetConnections();
    for (int32_t i = 0; i < live->GetCount(); ++i) {
      TRef<IEncoderConnection> c = live->GetItem(i);
      if (c && c->GetCaption() == iCopy->GetCaption() && c->GetObjectClassID() == iCopy->GetObjectClassID())
        return c;
    }
    return {};
  }
};

}  // namespace

// ---- The "Encoder" page ----------------------------------------------------------------------

TEncoderConnectionsConfigPageForm::TEncoderConnectionsConfigPageForm(QWidget* iOwner,
                                                                     const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iInstance) {
  // Raises without the streaming module, so the page can't be made without an encoder.
  TRef<IBassStreamingEncoder> encoder = FindStreamingEncoder(iInstance);
  SetLiveList(TRef<IConfigObjectList>(encoder->GetConnections().get()));
  SetStore("encoder", "Connection");
}

// The XML of both lists is compared first, so saving a page on which no connection was changed
// does not reach ApplyEncoderConnections and the running connections are left alone.
void TEncoderConnectionsConfigPageForm::Save() {
  if (!fLiveList || !fConfigObjectList) return;
  if (fLiveList->GetXML(false) == fConfigObjectList->GetXML(false)) return;
  ApplyEncoderConnections(fLiveList, fConfigObjectList);
}

// Replaces the base page's view with the one that knows the status columns; fRuntime decides
// whether they appear.
void TEncoderConnectionsConfigPageForm::CreateTreeView() {
  fTreeView = new TEncoderConnectionListTreeView(pnlTreeView, fInstance, fRuntime);
}

TBassStreamingConfigPageForm::TBassStreamingConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance), fEncoder(FindStreamingEncoder(iInstance)) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcTabs = new QTabWidget(pnlMain);
  layout->addWidget(pcTabs);
}

std::string TBassStreamingConfigPageForm::GetPath() { return Translate("Encoder"); }

bool TBassStreamingConfigPageForm::ImplementsPage(const TGUID& iIID) const {
  return iIID == IBassStreamingConfigPage::IID || TBaseConfigPageForm::ImplementsPage(iIID);
}

// Builds the three tabs in order: connections, options, sound processing. Options and settings are
// read from the encoder once, here; Save writes them back. The chains need no such step, since
// their page is bound to them directly.
void TBassStreamingConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  // The connection list is a page of its own inside ours, made with our
  // run-time flag (the control panel adds status and listeners).
  TRef<IConfigPageAdapter> adapter =
      Supports<IConfigPageAdapter>(FormClassOf<TEncoderConnectionsConfigPageForm>().CreateAdapter());
  // The cast rests on the adapter having been made from this very form class two statements
  // earlier; the two must name the same class.
  fConnectionsPage = static_cast<TEncoderConnectionsConfigPageForm*>(adapter->CreateForm(pcTabs, fInstance, fRuntime));
  pcTabs->addTab(fConnectionsPage, Tr("Connections"));

  auto* options = new QWidget(pcTabs);
  auto* optionsLayout = new QVBoxLayout(options);
  auto* optionGroup = new QGroupBox(Tr("Options"), options);
  auto* optionGroupLayout = new QVBoxLayout(optionGroup);
  clbOptions = new QListWidget(optionGroup);
  const TEncoderOptions current = fEncoder->GetOptions();
  // Row i stands for enumerator i. CheckedOptions counts on this order, so the list must be
  // neither sorted nor filtered.
  for (size_t i = 0; i < TEnumTraits<TEncoderOption>::Count; ++i) {
    auto* item = new QListWidgetItem(QStr(TEnum<TEncoderOption>::ToCaption(TEncoderOption(i))), clbOptions);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(current.Contains(TEncoderOption(i)) ? Qt::Checked : Qt::Unchecked);
  }
  optionGroupLayout->addWidget(clbOptions);
  optionsLayout->addWidget(optionGroup);
  auto* settings = new QGroupBox(Tr("Settings"), options);
  auto* form = new QFormLayout(settings);
  edSampleRate = new QLineEdit(QString::number(fEncoder->GetSamplerate()), settings);
  udDuckLevel = NewSpin(settings, -200, 0);
  // The encoder's value is brought into the range of the box before it is shown: a level of -250
  // appears as -200. The speed is treated alike with 0 to 2000.
  udDuckLevel->setValue(std::clamp(fEncoder->GetDuckLevel(), -200, 0));
  udDuckSpeed = NewSpin(settings, 0, 2000, 50);
  udDuckSpeed->setValue(std::clamp(fEncoder->GetDuckSpeed(), 0, 2000));
  form->addRow(Tr("Sample rate:"), edSampleRate);
  form->addRow(Tr("Ducking level (dB):"), udDuckLevel);
  form->addRow(Tr("Ducking speed (ms):"), udDuckSpeed);
  optionsLayout->addWidget(settings);
  optionsLayout->addStretch(1);
  pcTabs->addTab(options, Tr("Options"));

  // One chain page under a strip of the four chains, bound to the chosen
  // one (the chains themselves: what the page does is heard at once).
  auto* processing = new QWidget(pcTabs);
  auto* processingLayout = new QVBoxLayout(processing);
  tsHooks = new QTabBar(processing);
  for (size_t h = 0; h < TEnumTraits<TEncoderDSPHook>::Count; ++h)
    tsHooks->addTab(QStr(TEnum<TEncoderDSPHook>::ToCaption(TEncoderDSPHook(h))));
  fDSPPluginsPage = static_cast<TBassDSPPluginsConfigPageForm*>(
      FormClassOf<TBassDSPPluginsConfigPageForm>().Create(processing, fInstance));
  processingLayout->addWidget(tsHooks);
  processingLayout->addWidget(fDSPPluginsPage, 1);
  pcTabs->addTab(processing, Tr("Sound Processing"));
  QObject::connect(tsHooks, &QTabBar::currentChanged, this, [this](int iIndex) { ShowHook(iIndex); });
  // The tabs were added before the signal was connected, so the first one becoming current bound
  // nothing. This call gives the page its first chain.
  ShowHook(0);
}

void TBassStreamingConfigPageForm::ShowHook(int iIndex) {
  // The tab bar reports -1 when no tab is current, and the index is about to be cast to an
  // enumerator.
  if (iIndex < 0 || size_t(iIndex) >= TEnumTraits<TEncoderDSPHook>::Count) return;
  fDSPPluginsPage->SetList(TRef<IBaseList>(fEncoder->GetDSPPlugins(TEncoderDSPHook(iIndex)).get()));
}

// Turns the check marks into the set's bits, row i giving bit i: with rows 0 and 2 checked the
// result is 1 | 4 = 5.
TEncoderOptions TBassStreamingConfigPageForm::CheckedOptions() const {
  uint32_t bits = 0;
  for (int i = 0; i < clbOptions->count(); ++i)
    if (clbOptions->item(i)->checkState() == Qt::Checked) bits |= 1u << i;
  return TEncoderOptions::FromBits(bits);
}

// Hands the page's values to the running encoder; storing them is left to SavePermanently. The
// connections go first. A sample rate that is no whole number, such as an empty text, leaves the
// encoder's rate as it is.
void TBassStreamingConfigPageForm::Save() {
  if (fConnectionsPage) fConnectionsPage->Save();
  bool ok = false;
  const int rate = edSampleRate->text().trimmed().toInt(&ok);
  fEncoder->SetOptions(CheckedOptions());
  if (ok) fEncoder->SetSamplerate(rate);  // used from the next start
  fEncoder->SetDuckLevel(udDuckLevel->value());
  fEncoder->SetDuckSpeed(udDuckSpeed->value());
}

// Writes what the encoder holds, not what the controls show, so Save has to come first for the
// page's changes to be stored. Without a configuration only the connections page gets its turn.
void TBassStreamingConfigPageForm::SavePermanently() {
  if (fConnectionsPage) fConnectionsPage->SavePermanently();
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  config->WriteInteger("encoder", "General", "Samplerate", fEncoder->GetSamplerate());
  config->WriteInteger("encoder", "General", "DuckLevel", fEncoder->GetDuckLevel());
  config->WriteInteger("encoder", "General", "DuckSpeed", fEncoder->GetDuckSpeed());
  // Each chain is stored under a section name of its own, made of the hook's key and "DSPPlugin",
  // which keeps the four from overwriting one another.
  for (size_t h = 0; h < TEnumTraits<TEncoderDSPHook>::Count; ++h)
    config->WriteMultiSectionValues("encoder", TEnum<TEncoderDSPHook>::ToKey(TEncoderDSPHook(h)) + "DSPPlugin",
                                    fEncoder->GetDSPPlugins(TEncoderDSPHook(h))->GetConfig());
  const TEncoderOptions options = fEncoder->GetOptions();
  // The key is the enumerator's name without its two-letter prefix: eoPreDSPPlayback is written as
  // "PreDSPPlayback". Renaming an enumerator therefore changes the stored key.
  for (size_t i = 0; i < TEnumTraits<TEncoderOption>::Count; ++i)
    config->WriteOnOff("encoder", "Options", std::string(TEnumTraits<TEncoderOption>::Names[i]).substr(2),
                       options.Contains(TEncoderOption(i)));
}

// ---- Connection dialogs ----------------------------------------------------------------------

TBaseEncoderConnectionConfigForm::TBaseEncoderConnectionConfigForm(QWidget* iOwner,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle(Tr("Configure Encoder Connection"));
  auto* layout = new QVBoxLayout(pnlMain);
  pcTabs = new QTabWidget(pnlMain);
  layout->addWidget(pcTabs);
}

// Returns the tab with this caption, or makes it. The blocks of BuildControls can thus ask for
// "Server" independently and share one page. A new page starts with a stretch at its end, which
// Group relies on. The search is by translated text, so two captions with the same translation
// would share a tab.
QWidget* TBaseEncoderConnectionConfigForm::Tab(const char* iCaption) {
  for (int i = 0; i < pcTabs->count(); ++i)
    if (pcTabs->tabText(i) == Tr(iCaption)) return pcTabs->widget(i);
  auto* page = new QWidget(pcTabs);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  pcTabs->addTab(page, Tr(iCaption));
  return page;
}

namespace {

// A group on a tab (before the tab's closing stretch) with a form layout.
QFormLayout* Group(QWidget* iTab, const char* iCaption) {
  // The cast needs a page made by Tab, which gives it a QVBoxLayout.
  auto* layout = static_cast<QVBoxLayout*>(iTab->layout());
  // A group with this title is reused, so "Settings" can collect rows from several blocks. The
  // stretch has no widget, and qobject_cast passes that null on, so it is skipped.
  for (int i = 0; i < layout->count(); ++i)
    if (auto* box = qobject_cast<QGroupBox*>(layout->itemAt(i)->widget()); box && box->title() == Tr(iCaption))
      return static_cast<QFormLayout*>(box->layout());
  auto* box = new QGroupBox(Tr(iCaption), iTab);
  auto* form = new QFormLayout(box);
  // Inserted just before the closing stretch: on a new page the count is 1 and the box goes to
  // index 0, the next one to index 1. Groups stay at the top in the order they were first asked
  // for.
  layout->insertWidget(layout->count() - 1, box);
  return form;
}

}  // namespace

// Builds controls for the interfaces the object supports; one object can match several blocks,
// which then add to the same tabs and groups. Controls of a block that doesn't match are not
// created, so code elsewhere may touch them only behind the same test, as DoLoad and DoSave do.
void TBaseEncoderConnectionConfigForm::BuildControls() {
  IInterface* object = fObject.get();
  auto* enc = dynamic_cast<IBassEncEncoderConnection*>(object);
  auto* cast = dynamic_cast<IBaseShoutcastEncoderConnection*>(object);
  auto* aircheck = dynamic_cast<IAircheckEncoderConnection*>(object);
  auto* local = dynamic_cast<ILocalAudioEncoderConnection*>(object);
  if (enc) {
    QWidget* server = Tab("Server");
    QFormLayout* params = Group(server, "Connection Parameters");
    edHostname = new QLineEdit(server);
    edPort = new QLineEdit("8000", server);
    if (dynamic_cast<IInternalServerEncoderConnection*>(object)) {
      QFormLayout* local = Group(server, "Server Parameters");
      auto* row = new QHBoxLayout();
      row->addWidget(edHostname);
      row->addWidget(new QLabel(Tr("(empty = all interfaces)"), server));
      local->addRow(Tr("Local IP:"), row);
      local->addRow(Tr("Port:"), edPort);
      // The internal server has its own group, so the one just made for a remote host is removed
      // with its form layout. The two line edits are children of the tab, not of that group, and
      // survive. The variable params must not be used after this.
      delete params->parentWidget();
    } else {
      params->addRow(Tr("Host name or IP:"), edHostname);
      params->addRow(Tr("Port:"), edPort);
    }
    QFormLayout* format = Group(server, "Stream Format");
    cbAudioFormat = new QComboBox(server);
    // Kept parallel to the combo box: entry i is the format shown in row i. A row number is not
    // the enumerator's value, since formats the connection does not allow are left out. With
    // formats 0 and 3 allowed, row 1 means format 3.
    fAllowedFormats.clear();
    const TBassStreamingFormats allowed = enc->GetAllowedAudioFormats();
    for (size_t i = 0; i < TEnumTraits<TBassStreamingFormat>::Count; ++i)
      if (allowed.Contains(TBassStreamingFormat(i))) {
        fAllowedFormats.push_back(TBassStreamingFormat(i));
        cbAudioFormat->addItem(QStr(TEnum<TBassStreamingFormat>::ToCaption(TBassStreamingFormat(i))));
      }
    cbBitrate = new QComboBox(server);
    for (int rate : kBitrates) cbBitrate->addItem(QString::number(rate));
    cbMode = new QComboBox(server);
    cbMode->addItems({Tr("mono"), Tr("stereo"), Tr("joint stereo")});
    edEncoderOptions = new QLineEdit(server);
    edMimeType = new QLineEdit(server);
    format->addRow(Tr("Audio Format:"), cbAudioFormat);
    format->addRow(Tr("Bit rate:"), cbBitrate);
    format->addRow(Tr("Mode:"), cbMode);
    format->addRow(Tr("Encoder options:"), edEncoderOptions);
    lblMimeType = new QLabel(Tr("MIME type:"), server);
    format->addRow(lblMimeType, edMimeType);
    // The MIME type is asked only for a custom encoder.
    QObject::connect(cbAudioFormat, &QComboBox::currentIndexChanged, this, [this](int iIndex) {
      // The index is checked first because the combo box reports -1 when nothing is selected. The
      // label is hidden together with the field, or it would stay alone in its row.
      const bool custom = iIndex >= 0 && size_t(iIndex) < fAllowedFormats.size() && fAllowedFormats[size_t(iIndex)] == sfCustom;
      edMimeType->setVisible(custom);
      lblMimeType->setVisible(custom);
    });
    cbCountListeners = new QCheckBox(Tr("Retrieve listener count"), server);
    Group(server, "Settings")->addRow(cbCountListeners);
  }
  if (cast) {
    // For a connection that also passed the block above, this returns the tab and group already
    // made, so the password and user rows follow the host and port.
    QWidget* server = Tab("Server");
    QFormLayout* params = Group(server, "Connection Parameters");
    edPassword = new QLineEdit(server);
    edPassword->setEchoMode(QLineEdit::Password);
    edUser = new QLineEdit(server);
    params->addRow(Tr("Password:"), edPassword);
    params->addRow(Tr("User (optional):"), edUser);
    if (dynamic_cast<IShoutcastEncoderConnection*>(object)) {
      edStreamID = new QLineEdit(server);
      params->addRow(Tr("Stream ID (SC v2):"), edStreamID);
    }
    if (dynamic_cast<IIcecastEncoderConnection*>(object)) {
      edMount = new QLineEdit(server);
      params->addRow(Tr("Mount point:"), edMount);
    }
    QFormLayout* settings = Group(server, "Settings");
    // The boxes limit what can be entered, and a loaded value outside a range is shown as the
    // nearest limit: an interval of 2 seconds would appear as 5.
    udConnectDelay = NewSpin(server, 1, 60);
    udReconnectDelay = NewSpin(server, 0, 240);
    udListenerInterval = NewSpin(server, 5, 600, 5);
    cbNoStreaming = new QCheckBox(Tr("Do not stream, only count listeners"), server);
    settings->addRow(Tr("Seconds between connect attempts and checks:"), udConnectDelay);
    settings->addRow(Tr("Seconds before trying to re-establish a lost connection:"), udReconnectDelay);
    settings->addRow(Tr("Seconds between listener count queries:"), udListenerInterval);
    settings->addRow(cbNoStreaming);
    QWidget* metadata = Tab("Metadata");
    QFormLayout* stream = Group(metadata, "Stream Metadata");
    edTitle = new QLineEdit(metadata);
    edURL = new QLineEdit(metadata);
    edGenre = new QLineEdit(metadata);
    edDescription = new QLineEdit(metadata);
    edAIM = new QLineEdit(metadata);
    edIRC = new QLineEdit(metadata);
    edICQ = new QLineEdit(metadata);
    stream->addRow(Tr("Title:"), edTitle);
    stream->addRow(Tr("URL:"), edURL);
    stream->addRow(Tr("Genre:"), edGenre);
    stream->addRow(Tr("Description:"), edDescription);
    stream->addRow(Tr("AIM:"), edAIM);
    stream->addRow(Tr("IRC:"), edIRC);
    stream->addRow(Tr("ICQ:"), edICQ);
    cbPublic = new QCheckBox(Tr("Stream is public (list in directories)"), metadata);
    stream->addRow(cbPublic);
    QFormLayout* title = Group(metadata, "Title Update");
    edLogFormat = new QLineEdit(metadata);
    udTitleDelay = NewSpin(metadata, 0, 3600);
    clbItemTypes = new QListWidget(metadata);
    // Again row i is enumerator i, the order in which DoLoad sets the marks and DoSave collects
    // the bits.
    for (size_t i = 0; i < TEnumTraits<TPlaylistItemType>::Count; ++i) {
      auto* item = new QListWidgetItem(QStr(TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(i))), clbItemTypes);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
    clbItemTypes->setMaximumHeight(110);
    title->addRow(Tr("Log Format:"), edLogFormat);
    title->addRow(Tr("Item Type Filter:"), clbItemTypes);
    title->addRow(Tr("Delay (seconds):"), udTitleDelay);
  }
  if (aircheck) {
    QWidget* general = Tab("General");
    QFormLayout* name = Group(general, "Filename");
    edDirectory = new QLineEdit(general);
    btnDirectory = NewButton("...", QStyle::SP_DirOpenIcon, general);
    auto* row = new QHBoxLayout();
    row->addWidget(edDirectory);
    row->addWidget(btnDirectory);
    name->addRow(Tr("Output folder:"), row);
    edFilenameFormat = new QLineEdit(general);
    name->addRow(Tr("Filename format:"), edFilenameFormat);
    name->addRow(new QLabel(Tr("(extension will be added automatically)"), general));
    QObject::connect(btnDirectory, &QPushButton::clicked, this, [this] {
      // The folder is made first, so the chooser can start there.
      std::error_code error;
      // The overload with an error code doesn't throw for a folder that can't be made, for
      // instance on a missing drive. The result is not looked at, and the chooser opens in either
      // case.
      std::filesystem::create_directories(StdStr(edDirectory->text()), error);
      const QString chosen = QFileDialog::getExistingDirectory(this, Tr("Select directory"), edDirectory->text());
      // A cancelled chooser returns an empty string, which must not wipe the folder entered
      // before.
      if (!chosen.isEmpty()) edDirectory->setText(chosen);
    });
    QFormLayout* file = Group(general, "File Format");
    lblFileFormat = new QLabel(general);
    btnFileFormat = NewButton(Tr("Change..."), QStyle::SP_FileDialogDetailedView, general);
    auto* formatRow = new QHBoxLayout();
    formatRow->addWidget(lblFileFormat, 1);
    formatRow->addWidget(btnFileFormat);
    file->addRow(formatRow);
    QObject::connect(btnFileFormat, &QPushButton::clicked, this, [this] {
      // Edits the object in fEncoderSettings, which DoLoad filled with a copy, and then refreshes
      // the summary. The connection's own settings change only in DoSave.
      ConfigureObjectWithForm(fInstance, fEncoderSettings);
      if (auto settings = Supports<IFileEncoderSettings>(fEncoderSettings)) lblFileFormat->setText(QStr(settings->GetSummary()));
    });
    udSplitDuration = NewSpin(general, 0, 3600);
    Group(general, "Settings")->addRow(Tr("Number of minutes after which a new file is started (0=disable):"),
                                       udSplitDuration);
    setWindowTitle(Tr("Configure Aircheck"));
  }
  if (local) {
    QWidget* general = Tab("General");
    cbPlaybackDevice = new QComboBox(general);
    // Holds the IDs in the order of the combo box rows, as the box shows just the display names.
    // Devices skipped in the loop enter neither, so the two stay in step.
    fDeviceIDs.clear();
    TRef<IPlaybackDeviceList> devices = fInstance->GetPlaybackDevices();
    for (int32_t i = 0; devices && i < devices->GetCount(); ++i) {
      TRef<IAudioDevice> device = devices->GetAudioDevice(i);
      // The encoder and its own devices are no output of themselves.
      if (!Supports<IBassMixPlaybackDevice>(TRef<IInterface>(device.get())) ||
          Supports<IBassEncoderPlaybackDevice>(TRef<IInterface>(device.get())))
        continue;
      fDeviceIDs.push_back(device->GetID());
      cbPlaybackDevice->addItem(QStr(device->GetDisplayName()));
    }
    Group(general, "Playback Device")->addRow(cbPlaybackDevice);
  }
  // Every kind: the regions (with more than one), the caption.
  TRef<IStrings> regions = fInstance->GetRegions();
  fRegionNames.clear();
  for (int32_t i = 0; regions && i < regions->GetCount(); ++i) fRegionNames.push_back(regions->GetItem(i));
  // With a single region there is nothing to choose and clbRegions is not created; DoLoad and
  // DoSave test the pointer for this reason.
  if (fRegionNames.size() > 1) {
    QWidget* tab = Tab("Regions");
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());
    // Index 0 puts the label above the stretch, and the list follows at index 1.
    layout->insertWidget(0, new QLabel(Tr("Include the broadcast signal for the following regions:"), tab));
    clbRegions = new QListWidget(tab);
    for (const std::string& name : fRegionNames) {
      auto* item = new QListWidgetItem(QStr(name), clbRegions);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
    layout->insertWidget(1, clbRegions);
  }
  // The connection's own sound processing, on the chain itself (a new
  // connection's chain until the dialog's end, or the live one's).
  {
    auto* tab = new QWidget(pcTabs);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    fPluginsPage = static_cast<TBassDSPPluginsConfigPageForm*>(
        FormClassOf<TBassDSPPluginsConfigPageForm>().Create(tab, fInstance));
    layout->addWidget(fPluginsPage);
    pcTabs->addTab(tab, Tr("Sound Processing"));
  }
  QWidget* advanced = Tab("Advanced");
  edCustomCaption = new QLineEdit(advanced);
  Group(advanced, "Custom Caption")->addRow(edCustomCaption);
}

void TBaseEncoderConnectionConfigForm::FormCreate() {
  // The controls have to exist before the base class goes on with the creation of the form, and
  // they can be built only now, because which ones are needed depends on fObject.
  BuildControls();
  TBaseConfigForm::FormCreate();
}

// Copies the object's values into the controls, testing for the same kinds as BuildControls. A
// control that was created but is not filled here would make DoSave overwrite the object's value
// with the control's default.
void TBaseEncoderConnectionConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  IInterface* object = fObject.get();
  auto* connection = dynamic_cast<IEncoderConnection*>(object);
  if (!connection) return;
  edCustomCaption->setText(QStr(connection->GetCustomCaption()));
  if (fPluginsPage) fPluginsPage->SetList(TRef<IBaseList>(connection->GetDSPPlugins().get()));
  if (clbRegions) {
    // List row i is bit i of the set, so row 0 shows whether region 0 is included.
    const TByteSet regions = connection->GetRegions();
    for (int i = 0; i < clbRegions->count(); ++i)
      clbRegions->item(i)->setCheckState(regions.test(size_t(i)) ? Qt::Checked : Qt::Unchecked);
  }
  if (auto* enc = dynamic_cast<IBassEncEncoderConnection*>(object)) {
    edHostname->setText(QStr(enc->GetHostname()));
    edPort->setText(QString::number(enc->GetPort()));
    // A format that is not among the allowed ones leaves the index at 0, the first row.
    int formatIndex = 0;
    for (size_t i = 0; i < fAllowedFormats.size(); ++i)
      if (fAllowedFormats[i] == enc->GetAudioFormat()) formatIndex = int(i);
    cbAudioFormat->setCurrentIndex(formatIndex);
    // setCurrentIndex sends no signal when the row is already current, and the first row became
    // current while the box was filled. Sending it by hand makes sure that the MIME type is shown
    // or hidden to suit the loaded format.
    emit cbAudioFormat->currentIndexChanged(formatIndex);
    const int bitrate = cbBitrate->findText(QString::number(enc->GetBitrate()));
    cbBitrate->setCurrentIndex(bitrate < 0 ? 0 : bitrate);
    // The rows mono, stereo and joint stereo follow the values 0, 1 and 2 of TAudioMode; DoSave
    // casts the row back.
    cbMode->setCurrentIndex(int(enc->GetMode()));
    edEncoderOptions->setText(QStr(enc->GetEncoderOptions()));
    edMimeType->setText(QStr(enc->GetMimeType()));
    cbCountListeners->setChecked(enc->GetCountListeners());
  }
  if (auto* cast = dynamic_cast<IBaseShoutcastEncoderConnection*>(object)) {
    edPassword->setText(QStr(cast->GetPassword()));
    edUser->setText(QStr(cast->GetUser()));
    udConnectDelay->setValue(cast->GetConnectDelay());
    udReconnectDelay->setValue(cast->GetReconnectDelay());
    udListenerInterval->setValue(cast->GetFetchListenersInterval());
    cbNoStreaming->setChecked(cast->GetNoStreaming());
    edTitle->setText(QStr(cast->GetTitle()));
    edURL->setText(QStr(cast->GetURL()));
    edGenre->setText(QStr(cast->GetGenre()));
    edDescription->setText(QStr(cast->GetDescription()));
    edAIM->setText(QStr(cast->GetAIM()));
    edIRC->setText(QStr(cast->GetIRC()));
    edICQ->setText(QStr(cast->GetICQ()));
    const TPlaylistItemTypes types = cast->GetIncludeItemTypes();
    for (int i = 0; i < clbItemTypes->count(); ++i)
      clbItemTypes->item(i)->setCheckState(types.Contains(TPlaylistItemType(i)) ? Qt::Checked : Qt::Unchecked);
    cbPublic->setChecked(cast->GetPublic());
    edLogFormat->setText(QStr(cast->GetLogFormat()));
    udTitleDelay->setValue(cast->GetTitleUpdateDelay());
  }
  if (auto* sc = dynamic_cast<IShoutcastEncoderConnection*>(object)) edStreamID->setText(QStr(sc->GetStreamID()));
  if (auto* ice = dynamic_cast<IIcecastEncoderConnection*>(object)) edMount->setText(QStr(ice->GetMount()));
  if (auto* air = dynamic_cast<TAircheckEncoderConnection*>(object)) {
    edDirectory->setText(QStr(air->GetDirectory()));
    edFilenameFormat->setText(QStr(air->GetFilenameFormat()));
    udSplitDuration->setValue(air->GetSplitDuration());
    // The dialog works on a copy of the file encoder's settings.
    TRef<TBassFileEncoderSettings> copy = CreateObject<TBassFileEncoderSettings>(fInstance);
    // The values cross over as configuration, here and back in DoSave. The "Change..." button can
    // therefore alter the copy freely, and leaving the dialog without saving drops it.
    copy->SetConfig(air->GetEncoderSettings()->GetConfig());
    fEncoderSettings = TRef<IInterface>(static_cast<IFileEncoderSettings*>(copy.get()));
    lblFileFormat->setText(QStr(copy->GetSummary()));
  }
  if (auto* local = dynamic_cast<ILocalAudioEncoderConnection*>(object)) {
    // When the stored device is not in the list, the first row is selected. With no device at all
    // the box stays without a selection, and DoSave then keeps the stored ID.
    int index = 0;
    for (size_t i = 0; i < fDeviceIDs.size(); ++i)
      if (fDeviceIDs[i] == local->GetPlaybackDevice()) index = int(i);
    cbPlaybackDevice->setCurrentIndex(index);
  }
}

// Writes the controls back to the object, the mirror of DoLoad. Numbers entered as text are set
// only if they can be read, so an unreadable one leaves the object's value.
void TBaseEncoderConnectionConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  IInterface* object = fObject.get();
  auto* connection = dynamic_cast<IEncoderConnection*>(object);
  if (!connection) return;
  connection->SetCustomCaption(StdStr(edCustomCaption->text()));
  if (clbRegions) {
    // Built from nothing, so an unchecked region is dropped from the connection: with rows 0 and 2
    // checked the set holds just 0 and 2.
    TByteSet regions;
    for (int i = 0; i < clbRegions->count(); ++i)
      if (clbRegions->item(i)->checkState() == Qt::Checked) regions.set(size_t(i));
    connection->SetRegions(regions);
  } else {
    // One region: only whether the programme is carried stays.
    connection->SetRegions(connection->GetRegions().test(0) ? TByteSet{1} : TByteSet{});
  }
  if (auto* enc = dynamic_cast<IBassEncEncoderConnection*>(object)) {
    enc->SetHostname(StdStr(edHostname->text()));
    // This flag is used again for the bit rate below; toInt sets it anew at each call, so a bad
    // port doesn't keep the bit rate from being saved.
    bool ok = false;
    const int port = edPort->text().trimmed().toInt(&ok);
    if (ok) enc->SetPort(port);
    const int format = cbAudioFormat->currentIndex();
    if (format >= 0 && size_t(format) < fAllowedFormats.size()) enc->SetAudioFormat(fAllowedFormats[size_t(format)]);
    const int bitrate = cbBitrate->currentText().toInt(&ok);
    if (ok) enc->SetBitrate(bitrate);
    // The clamp turns the -1 of a box without a selection into mono before the cast to the
    // enumeration.
    enc->SetMode(TAudioMode(std::clamp(cbMode->currentIndex(), 0, 2)));
    enc->SetEncoderOptions(StdStr(edEncoderOptions->text()));
    enc->SetMimeType(StdStr(edMimeType->text()));
    enc->SetCountListeners(cbCountListeners->isChecked());
  }
  if (auto* cast = dynamic_cast<IBaseShoutcastEncoderConnection*>(object)) {
    cast->SetPassword(StdStr(edPassword->text()));
    cast->SetUser(StdStr(edUser->text()));
    cast->SetConnectDelay(udConnectDelay->value());
    cast->SetReconnectDelay(udReconnectDelay->value());
    cast->SetFetchListenersInterval(udListenerInterval->value());
    cast->SetNoStreaming(cbNoStreaming->isChecked());
    cast->SetTitle(StdStr(edTitle->text()));
    cast->SetURL(StdStr(edURL->text()));
    cast->SetGenre(StdStr(edGenre->text()));
    cast->SetDescription(StdStr(edDescription->text()));
    cast->SetAIM(StdStr(edAIM->text()));
    cast->SetIRC(StdStr(edIRC->text()));
    cast->SetICQ(StdStr(edICQ->text()));
    // The same mapping as for the encoder's options: a check in row i sets bit i. The mask has 32
    // bits, so the item types must stay within that number.
    uint32_t types = 0;
    for (int i = 0; i < clbItemTypes->count(); ++i)
      if (clbItemTypes->item(i)->checkState() == Qt::Checked) types |= 1u << i;
    cast->SetIncludeItemTypes(TPlaylistItemTypes::FromBits(types));
    cast->SetPublic(cbPublic->isChecked());
    cast->SetLogFormat(StdStr(edLogFormat->text()));
    cast->SetTitleUpdateDelay(udTitleDelay->value());
  }
  if (auto* sc = dynamic_cast<IShoutcastEncoderConnection*>(object)) sc->SetStreamID(StdStr(edStreamID->text()));
  if (auto* ice = dynamic_cast<IIcecastEncoderConnection*>(object)) ice->SetMount(StdStr(edMount->text()));
  if (auto* air = dynamic_cast<TAircheckEncoderConnection*>(object)) {
    air->SetDirectory(StdStr(edDirectory->text()));
    air->SetFilenameFormat(StdStr(edFilenameFormat->text()));
    air->SetSplitDuration(udSplitDuration->value());
    // Without a settings object, which is the case until DoLoad has made the copy, the
    // connection's file format stays untouched.
    if (auto settings = Supports<IConfigObject>(fEncoderSettings)) air->GetEncoderSettings()->SetConfig(settings->GetConfig());
  }
  if (auto* local = dynamic_cast<ILocalAudioEncoderConnection*>(object)) {
    const int index = cbPlaybackDevice->currentIndex();
    // The row is -1 when there was no device to offer; the stored device ID is then kept.
    if (index >= 0 && size_t(index) < fDeviceIDs.size()) local->SetPlaybackDevice(fDeviceIDs[size_t(index)]);
  }
}

// ---- Status tool window -----------------------------------------------------------------------

TBassStreamingToolWindowForm::TBassStreamingToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance), fEncoder(FindStreamingEncoder(iInstance)) {
  // Stacks the input buttons, the meter and the state line. The buttons panel has the stretch and
  // takes spare height, while the meter's panel is fixed and the state line keeps to what it
  // needs. GetPreferredHeight adds up these same parts.
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  pnlButtons = new QWidget(pnlMain);
  auto* buttons = new QHBoxLayout(pnlButtons);
  buttons->setContentsMargins(0, 0, 0, 0);
  btnMic = NewButton("MIC", QStyle::SP_MediaVolume, pnlButtons);
  btnLine = NewButton("LINE", QStyle::SP_MediaVolume, pnlButtons);
  for (QPushButton* b : {btnMic, btnLine}) {
    b->setMinimumHeight(40);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  buttons->addWidget(btnMic, 1);
  buttons->addWidget(btnLine, 0);
  layout->addWidget(pnlButtons, 1);
  pnlPeakmeter = new QWidget(pnlMain);
  auto* meterLayout = new QVBoxLayout(pnlPeakmeter);
  meterLayout->setContentsMargins(2, 2, 2, 2);
  fPeakmeter = new TPeakmeter(pnlPeakmeter, iInstance);
  meterLayout->addWidget(fPeakmeter);
  // The levels are an interface beside the encoder's own, so it has to be asked for. Two channels
  // are assumed if it is missing, and there is at least one, since the count also sets the height
  // of the panel.
  const int channels = std::max(1, dynamic_cast<ILevelInfo*>(fEncoder.get())
                                       ? dynamic_cast<ILevelInfo*>(fEncoder.get())->GetLevelChannelCount()
                                       : 2);
  fPeakmeter->SetChannelCount(channels);
  fPeakmeter->SetLevelInfo(TRef<ILevelInfo>(dynamic_cast<ILevelInfo*>(fEncoder.get())));
  // The meter keeps to its panel: it never grows over the state line.
  fPeakmeter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  // 12 pixels for each channel and 2 more: a stereo meter gets 26. GetPreferredHeight reads it
  // back as the panel's minimum height, which setFixedHeight sets as well.
  pnlPeakmeter->setFixedHeight(12 * channels + 2);
  layout->addWidget(pnlPeakmeter);
  // The state line has the window's width to itself (wrapped when narrower
  // than its text), the Connect button a line below it.
  pnlStatus = new QWidget(pnlMain);
  auto* status = new QGridLayout(pnlStatus);
  status->setContentsMargins(2, 0, 2, 0);
  status->setSpacing(2);
  imgState = new QLabel(pnlStatus);
  lblState = new QLabel(Tr("Disconnected"), pnlStatus);
  // A label has no double-click signal, so its events are routed through eventFilter.
  lblState->installEventFilter(this);
  lblState->setWordWrap(true);
  lblState->setMinimumWidth(60);
  btnConnect = NewButton(Tr("Connect"), QStyle::SP_DriveNetIcon, pnlStatus);
  status->addWidget(imgState, 0, 0, Qt::AlignTop);
  status->addWidget(lblState, 0, 1);
  status->addWidget(btnConnect, 1, 0, 1, 2);
  status->setColumnStretch(1, 1);
  layout->addWidget(pnlStatus);
  QObject::connect(btnConnect, &QPushButton::clicked, this, [this] {
    // Any state but esDisconnected makes the button disconnect, as UpdateDisplay labels it by
    // esConnected. The display is refreshed at once instead of waiting for the encoder's message
    // or the timer.
    if (fEncoder->GetState() == esDisconnected) fEncoder->Connect(false);
    else fEncoder->Disconnect();
    UpdateDisplay();
  });
  QObject::connect(btnMic, &QPushButton::clicked, this, [this] {
    // The button keeps no state of its own: it inverts what the encoder reports, so a change made
    // by an action or a command is taken into account.
    fEncoder->SetMicInputEnabled(!fEncoder->GetMicInputEnabled());
    UpdateDisplay();
  });
  QObject::connect(btnLine, &QPushButton::clicked, this, [this] {
    fEncoder->SetLineInputEnabled(!fEncoder->GetLineInputEnabled());
    UpdateDisplay();
  });
  // Listener counts and connection states also change without a message
  // of the encoder's own; a second's refresh keeps the line true.
  auto* timer = new QTimer(this);
  QObject::connect(timer, &QTimer::timeout, this, [this] { UpdateDisplay(); });
  timer->start(1000);
}

TBassStreamingToolWindowForm::~TBassStreamingToolWindowForm() {
  // Undoes the registration of FormCreate, using the same queue handle. fObserving makes sure that
  // nothing is removed that was not added; without the removal the encoder would keep the handle
  // of a window that is gone.
  if (fObserving && GetMessageQueue())
    if (auto observable = Supports<IObservable>(TRef<IInterface>(fEncoder.get())))
      observable->RemoveObserver(GetMessageQueue()->GetHandle());
}

void TBassStreamingToolWindowForm::FormCreate() {
  TBaseToolWindowForm::FormCreate();
  // Observing needs both an observable encoder and a message queue for the window. Lacking either,
  // the window still works, with the timer's refresh alone.
  if (auto observable = Supports<IObservable>(TRef<IInterface>(fEncoder.get())); observable && GetMessageQueue()) {
    observable->AddObserver(GetMessageQueue()->GetHandle());
    fObserving = true;
  }
  // Brings the buttons into line with the options held so far, also when SetConfig is never
  // called.
  SetOptions(fOptions);
  UpdateDisplay();
}

void TBassStreamingToolWindowForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseToolWindowForm::ProcessMessage(iMessage);
  // The message serves as a signal only: its content is not read, and UpdateDisplay asks the
  // encoder for the current values.
  if (iMessage->GetMessageType() == "ENCODER_CHANGE") UpdateDisplay();
}

// Adds margins, the heights of the parts that are not hidden and the gaps between them. It has to
// work before the layout has run, so it measures with size hints and font metrics instead of the
// widgets' actual sizes.
int TBassStreamingToolWindowForm::GetPreferredHeight() {
  // What the parts need at the window's width (the state line may wrap),
  // asked of the layouts themselves; the buttons panel counts unless it was
  // hidden, also before the window is shown.
  QLayout* inner = pnlMain->layout();
  const QMargins outer = layout() ? layout()->contentsMargins() : QMargins();
  const QMargins margins = inner->contentsMargins();
  // Placed before the layout ran, the window may not know its width yet:
  // its column's, and at least a narrow one.
  const int known = std::max(width(), parentWidget() ? parentWidget()->width() : 0);
  // The lower limit of 160 applies before the inner margins are taken off. With no outer margins
  // and inner ones of 2 on each side, a width of 300 gives 296, and one of 100 gives 160 - 4 =
  // 156.
  const int available = std::max(160, known - outer.left() - outer.right()) - margins.left() - margins.right();
  int height = margins.top() + margins.bottom() + outer.top() + outer.bottom();
  int parts = 0;
  // Counts the parts it accepts, as the gaps depend on their number. isHidden is true just for a
  // widget hidden explicitly, while isVisible would be false for everything in a window not shown
  // yet.
  auto add = [&](QWidget* iPart, int iHeight) {
    if (iPart->isHidden()) return;
    height += iHeight;
    ++parts;
  };
  // The largest of several hints, because the panel's own hint may not yet cover the minimum
  // height of 40 set on the button.
  add(pnlButtons, std::max({pnlButtons->minimumSizeHint().height(), btnMic->minimumHeight(),
                            btnMic->sizeHint().height(), btnLine->sizeHint().height()}));
  add(pnlPeakmeter, pnlPeakmeter->minimumHeight());
  // The state line as long as it gets (the window's height is fixed where
  // it is placed, the text changes later).
  auto* status = static_cast<QGridLayout*>(pnlStatus->layout());
  const QMargins statusMargins = status->contentsMargins();
  // What remains for the text beside the state picture. With 296 available, margins of 2 and 2, a
  // picture 16 wide and a gap of 2 this is 274. The minimum of 40 keeps the wrapping calculation
  // sensible in a very narrow window.
  const int textWidth = std::max(40, available - statusMargins.left() - statusMargins.right() -
                                         imgState->sizeHint().width() - status->horizontalSpacing());
  // Stands in for the widest text expected, with two-digit connection counts and five-digit
  // listeners. It goes through the translation, so its length fits the language in use. The
  // current text is measured too, in case it is taller.
  const QString longest =
      QStr(FormatArgs(Translate("Connecting... (%d/%d) - Listeners: %d"), {"99", "99", "99999"}));
  const int textHeight =
      std::max(lblState->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, longest).height(),
               lblState->heightForWidth(textWidth));
  // The two grid rows of the status panel: the taller of text and picture, the gap, then the
  // button, all between the panel's top and bottom margins.
  add(pnlStatus, statusMargins.top() + std::max(textHeight, imgState->sizeHint().height()) +
                     status->verticalSpacing() + btnConnect->sizeHint().height() + statusMargins.bottom());
  // Gaps lie between parts, so there is one less than there are parts: three parts at a spacing of
  // 2 add 4 pixels. The max covers the case of no part at all.
  if (auto* box = dynamic_cast<QBoxLayout*>(inner)) height += std::max(0, parts - 1) * box->spacing();
  return height;
}

TBaseConfigForm* TBassStreamingToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TBassStreamingToolWindowConfigForm>(), iOwner, this,
                                              fInstance);
}

TRef<IConfigValues> TBassStreamingToolWindowForm::GetConfig() {
  // The base class makes the value set, and the window's own switches are added to it under the
  // names SetConfig reads.
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteOnOff("ShowMicButton", fOptions.Contains(stwoShowMicButton));
  values->WriteOnOff("ShowLineButton", fOptions.Contains(stwoShowLineButton));
  values->WriteOnOff("AlwaysShowLevel", fOptions.Contains(stwoAlwaysShowLevel));
  return values;
}

void TBassStreamingToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseToolWindowForm::SetConfig(iValues);
  // Without values the present options stay. With values the set is built from nothing, so a
  // missing key switches its option off.
  if (!iValues) return;
  TStreamingToolWindowOptions options;
  if (iValues->ReadOnOff("ShowMicButton", false)) options.Include(stwoShowMicButton);
  if (iValues->ReadOnOff("ShowLineButton", false)) options.Include(stwoShowLineButton);
  if (iValues->ReadOnOff("AlwaysShowLevel", false)) options.Include(stwoAlwaysShowLevel);
  SetOptions(options);
}

// Stores the options and applies them at once; FormCreate, SetConfig and the configuration dialog
// come through here. UpdateDisplay follows because the "always show level" option decides whether
// the meter is muted.
void TBassStreamingToolWindowForm::SetOptions(TStreamingToolWindowOptions iValue) {
  fOptions = iValue;
  const bool mic = fOptions.Contains(stwoShowMicButton);
  const bool line = fOptions.Contains(stwoShowLineButton);
  btnMic->setVisible(mic);
  btnLine->setVisible(line);
  auto* buttons = static_cast<QHBoxLayout*>(pnlButtons->layout());
  // Both: MIC fills and LINE sits at the right; one alone fills.
  buttons->setStretchFactor(btnMic, 1);
  // The stretch factor and the size policy change together: with the MIC button shown, LINE has
  // factor 0 and its preferred width; alone it has factor 1 and expands. With neither, the panel
  // is hidden and GetPreferredHeight leaves it out.
  buttons->setStretchFactor(btnLine, mic ? 0 : 1);
  btnLine->setSizePolicy(mic ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Expanding);
  pnlButtons->setVisible(mic || line);
  UpdateDisplay();
}

void TBassStreamingToolWindowForm::ApplyButtonLook(QPushButton* iButton, bool iActive) {
  // Active: red with white text; inactive: red text.
  iButton->setStyleSheet(iActive ? "QPushButton { background-color: #FF0000; color: #FFFFFF; font-weight: bold; }"
                                 : "QPushButton { color: #FF0000; font-weight: bold; }");
}

// Draws the whole state anew from the encoder, so it can be called at any time and in any order
// with the messages, the timer and the buttons. It keeps no earlier values to compare with.
void TBassStreamingToolWindowForm::UpdateDisplay() {
  if (!fEncoder || !lblState) return;
  const TEncoderState state = fEncoder->GetState();
  TRef<IEncoderConnectionList> list = fEncoder->GetConnections();
  // Disabled connections appear in the tooltip but count in none of the three totals, otherwise
  // the line could never reach "Online" while one is switched off.
  int enabled = 0, connected = 0, listeners = 0;
  QStringList hint;
  for (int32_t i = 0; list && i < list->GetCount(); ++i) {
    TRef<IEncoderConnection> c = list->GetItem(i);
    if (!c) continue;
    std::string line = c->GetCaption() + " - ";
    if (!c->GetEnabled()) {
      line += Translate("disabled");
    } else {
      ++enabled;
      const TEncoderConnectionState s = c->GetState();
      if (s == ecsConnected) ++connected;
      listeners += c->GetListeners();
      switch (s) {
        case ecsConnected:
          line += FormatArgs(Translate("connected - %d listeners"), {std::to_string(c->GetListeners())});
          break;
        case ecsConnecting: line += Translate("connecting..."); break;
        case ecsDisconnected: line += Translate("disconnected"); break;
        case ecsError: line += Translate("Error"); break;
      }
    }
    hint << QStr(line);
  }
  // The encoder's state only says that it was started; the counts tell how far the connections
  // are. With 2 of 3 enabled connections up the line reads "Connecting... (2/3)", with the third
  // it becomes "Online (3/3)". None enabled has a text of its own, as 0 of 0 would count as
  // online.
  if (state == esConnected) {
    if (enabled == 0)
      lblState->setText(Tr("No connections"));
    else
      lblState->setText(QStr(FormatArgs(Translate(connected < enabled ? "Connecting... (%d/%d) - Listeners: %d"
                                                                     : "Online (%d/%d) - Listeners: %d"),
                                        {std::to_string(connected), std::to_string(enabled),
                                         std::to_string(listeners)})));
    btnConnect->setText(Tr("Disconnect"));
  } else {
    lblState->setText(Tr("Offline"));
    btnConnect->setText(Tr("Connect"));
  }
  pnlStatus->setToolTip(hint.join("\r"));
  imgState->setPixmap(QPixmap::fromImage(
      PNGStore().GetPNG(state == esConnected ? "encoder_state_connected" : "encoder_state_disconnected")));
  // The meter rests while the encoder is disconnected unless the option asks for the level at all
  // times, for example to check the mix before connecting.
  fPeakmeter->SetMuted(state == esDisconnected && !fOptions.Contains(stwoAlwaysShowLevel));
  ApplyButtonLook(btnMic, fEncoder->GetMicInputEnabled());
  ApplyButtonLook(btnLine, fEncoder->GetLineInputEnabled());
}

bool TBassStreamingToolWindowForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  // A double click on the state opens the control panel at the encoder's page.
  if (iObject == lblState && iEvent->type() == QEvent::MouseButtonDblClick) {
    RunControlPanel(IBassStreamingConfigPage::IID);
    // The event ends here; other events, and those of other objects, go on to the base class.
    return true;
  }
  return TBaseToolWindowForm::eventFilter(iObject, iEvent);
}

TBassStreamingToolWindowConfigForm::TBassStreamingToolWindowConfigForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iInstance) {
  auto* page = new QWidget(pcPages);
  auto* layout = new QVBoxLayout(page);
  clbOptions = new QListWidget(page);
  // The rows follow the enumeration, and DoLoad and DoSave cast the row number straight back to an
  // option. The marks are set in DoLoad, since the window is not consulted here.
  for (size_t i = 0; i < TEnumTraits<TStreamingToolWindowOption>::Count; ++i) {
    auto* item = new QListWidgetItem(QStr(TEnum<TStreamingToolWindowOption>::ToCaption(TStreamingToolWindowOption(i))),
                                     clbOptions);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  layout->addWidget(clbOptions);
  // Inserted as the first page and made current, before the pages the base form has put there.
  pcPages->insertTab(0, page, Tr("Options"));
  pcPages->setCurrentIndex(0);
}

void TBassStreamingToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  // The form works on a tool window of this class; for another kind, or none, the marks stay
  // unchecked and nothing is written in DoSave.
  auto* window = dynamic_cast<TBassStreamingToolWindowForm*>(fForm);
  if (!window) return;
  for (int i = 0; i < clbOptions->count(); ++i)
    clbOptions->item(i)->setCheckState(window->GetOptions().Contains(TStreamingToolWindowOption(i)) ? Qt::Checked
                                                                                                  : Qt::Unchecked);
}

void TBassStreamingToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TBassStreamingToolWindowForm*>(fForm);
  if (!window) return;
  // Starts empty, so an unchecked row removes its option. SetOptions applies the result to the
  // open window immediately.
  TStreamingToolWindowOptions options;
  for (int i = 0; i < clbOptions->count(); ++i)
    if (clbOptions->item(i)->checkState() == Qt::Checked) options.Include(TStreamingToolWindowOption(i));
  window->SetOptions(options);
}

// ---- Registration -----------------------------------------------------------------------------

void InstallStreamingWindows() {
  static std::once_flag once;
  // Repeated calls add the registration once; a second one would register each form class twice
  // whenever the module initialises.
  std::call_once(once, [] {
    // Nothing is registered yet at this point: the callback is queued and runs in the module's
    // Initialize, which supplies the factory. A call after Initialize would have no effect until
    // the module is initialised again.
    TBassStreamingModule::AddRegistration([](const TRef<IFactory>& iFactory) {
      RegisterConfigPage<TBassStreamingConfigPageForm>(iFactory, true);
      RegisterToolWindowClass<TBassStreamingToolWindowForm>(iFactory);
      // The configuration dialogs share one interface ID in the factory. A new connection kind
      // with a dialog of its own has to be added here, besides its class in the module's
      // Initialize.
      for (const TInstanceFormClass* c :
           {&FormClassOf<TBassStreamingToolWindowConfigForm>(), &FormClassOf<TShoutcastEncoderConnectionConfigForm>(),
            &FormClassOf<TIcecastEncoderConnectionConfigForm>(),
            &FormClassOf<TInternalServerEncoderConnectionConfigForm>(),
            &FormClassOf<TAircheckEncoderConnectionConfigForm>(),
            &FormClassOf<TLocalAudioEncoderConnectionConfigForm>()})
        iFactory->RegisterClass(IConfigFormAdapter::IID, c->CreateAdapter(), 0);
    });
  });
}

}  // namespace tessaron
