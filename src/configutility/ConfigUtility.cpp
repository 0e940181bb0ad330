/*
 * Shows a configuration window with a menu tree beside stacked pages and writes the edits back on
 * Save. Playlist and player settings are read once into records in memory. Selecting a node loads
 * its record into controls shared by all nodes of that kind, and their change signals write back
 * into the record, with fLoading keeping the two directions apart. Changed counts rebuild the tree
 * and the audio device nodes. Pages supplied by adapters join the same tree and are saved together
 * with the records. The upgrade page instead replaces the configuration files and closes the
 * window.
 */
#include "configutility/ConfigUtility.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <regex>

#include "framework/Enum.h"
#include "framework/SystemHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/ConfigForms.h"
#include "configutility/ConfigImport.h"
#include "gui/GUIApplication.h"
#include "gui/GUIEnumSet.h"
#include "gui/GUIExecutor.h"
#include "gui/GUIHelpers.h"
#include "gui/Menus.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PasswordCheck.h"
#include "gui/ProgressDialog.h"
#include "toolwindows/SystemLogViewer.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/Logger.h"
#include "interfaces/Product.h"

namespace tessaron {

// The window's answer to the instance's engine information while it is open.
class TConfigFormEngineInfo : public TInterfacedObject, public virtual IEngineInfo {
 public:
  explicit TConfigFormEngineInfo(TConfigForm* iForm) : fForm(iForm) {}
  // The client list takes a reference to this object, so it can outlive the window. The form's
  // destructor calls this first, after which the getters answer 0 and the setter does nothing
  // instead of reaching a destroyed form.
  void Detach() { fForm = nullptr; }
  int32_t GetPlaybackControlCount() override { return fForm ? fForm->PlaylistCount() : 0; }
  int32_t GetPlayerCount(int32_t iPlaybackControl) override {
    // The index is checked against the size of the record array and not against the current
    // playlist count. A playlist beyond that count therefore still answers with the player count
    // held in its record.
    if (!fForm || iPlaybackControl < 0 || iPlaybackControl >= MaxConfigPlaylists) return 0;
    return fForm->PlaylistConfig(iPlaybackControl).PlayerCount;
  }
  int32_t GetCartPlayerCount() override { return fForm ? fForm->CartPlayerCount() : 0; }
  void SetCartPlayerCount(int32_t iValue) override {
    if (fForm) fForm->SetCartPlayerCount(iValue);
  }

 private:
  // Not owned. It is null once the window has detached, so the methods above test it before they
  // use it.
  TConfigForm* fForm;
};

namespace {

namespace fs = std::filesystem;

// Item data role under which a tree node carries the index of its stacked page. A negative value
// marks a node without a page, which cannot stay selected.
constexpr int kPageIndexRole = ConfigPageIndexRole;
// The filters are masks with bit n for enum member n, so 3 covers members 0 and 1. They go to the
// check lists and to WriteOptionBits alike. Bits outside a mask pass through editing unchanged in
// the record, which is why loading, reading back and saving must use the same mask for a given
// option set.
constexpr uint32_t kPlayerOptionFilter = PlayerOptionFilterBits;
constexpr uint32_t kPlayerButtonFilter = 0x4FF;
constexpr uint32_t kProgressBarFilter = ProgressBarOptionFilterBits;
constexpr uint32_t kWaveformFilter = 0x777F;
constexpr uint32_t kPeakmeterFilter = 3;
// Red, sky blue, yellow, lime as blue-green-red values.
constexpr TColor kPlayerColors[4] = {0x0000FF, 0xF0CAA6, 0x00FFFF, 0x00FF00};

std::string MainCategory() { return MainConfigCategory; }
// Section numbers start at 0 although the tree labels start at 1: the node "Playlist 1" is stored
// under "Playlist0".
std::string PlaylistSection(int i) { return "Playlist" + std::to_string(i); }
// The second player of the first playlist gives "Player0_1". RebuildDeviceNodes uses the same
// string as the ID of the player's playback device, so a change of this format affects the stored
// sections and the device nodes together.
std::string PlayerSection(int i, int j) { return "Player" + std::to_string(i) + "_" + std::to_string(j); }

// Reads an option set as one bit mask, with iDefault supplying the default bits. The mask of all
// members is passed here, in contrast to WriteOptionBits, so the record can also hold bits that
// the window does not edit. Prefix and postfix tell apart option sets that share a section.
template <class T>
uint32_t ReadOptionBits(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                        uint32_t iDefault, const std::string& iPrefix = {}, const std::string& iPostfix = {}) {
  return detail::EnumBitsFromConfig(TypeInfoOf<T>(), iConfig, iCategory, iSection, iDefault, iPrefix, iPostfix,
                                    detail::EnumAllBits(TypeInfoOf<T>()));
}

// Counterpart of ReadOptionBits. Prefix and postfix must be the same as in the matching read, or
// the saved values would not be found again. iFilter restricts which members take part in the
// write.
template <class T>
void WriteOptionBits(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                     uint32_t iValue, uint32_t iFilter, const std::string& iPrefix = {},
                     const std::string& iPostfix = {}) {
  detail::EnumBitsToConfig(TypeInfoOf<T>(), iConfig, iCategory, iSection, iValue, iPrefix, iPostfix, iFilter);
}

// Puts a text of several lines into a single-line value by replacing each line break with a
// backslash and the letter n. A text of "a", a line break and "b" becomes four characters.
// StoredToLines turns it back when the records are read.
std::string LinesToStored(std::string iText) {
  std::string result;
  for (char c : iText) result += c == '\n' ? std::string("\\n") : std::string(1, c);
  return result;
}

std::string StoredToLines(const std::string& iText) {
  std::string result;
  for (size_t i = 0; i < iText.size(); ++i) {
    // The length test comes before the look at the next character, so a backslash at the very end
    // is copied as it is. A backslash followed by something other than n is copied too.
    if (iText[i] == '\\' && i + 1 < iText.size() && iText[i + 1] == 'n') {
      result += '\n';
      ++i;
    } else {
      result += iText[i];
    }
  }
  return result;
}

QComboBox* NewTimeFormatBox(QWidget* iParent) {
  auto* box = new QComboBox(iParent);
  // Being editable, the box can show and accept a format that is missing from the list. Setting
  // the text of a fixed list to an unknown entry would leave the old selection in place.
  box->setEditable(true);
  QStringList formats;
  FillTimeFormatList(formats);
  box->addItems(formats);
  return box;
}

QListWidget* NewCheckList(QWidget* iParent) {
  auto* list = new QListWidget(iParent);
  list->setMinimumHeight(60);
  return list;
}

// The window's own page: a scrolled form.
QWidget* NewOwnPage(QStackedWidget* iPages, QFormLayout*& oForm) {
  auto* scroll = new QScrollArea(iPages);
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget(scroll);
  oForm = new QFormLayout(inner);
  scroll->setWidget(inner);
  // The page's index is its position in the stack, so the order in which the pages are built has
  // to match the ts... constants. The stack becomes the owner of the page, and rows added to oForm
  // later become children of the inner widget.
  iPages->addWidget(scroll);
  return scroll;
}

}  // namespace

// The steps depend on each other. The pages must exist before ReadRecords sets the playlist count
// control, the records must be read before nodes are built from their counts, and the adapters'
// pages come after the built-in ones so that they take the indexes behind them. The engine
// information is registered first, so it can already answer while the pages are being created.
TConfigForm::TConfigForm(const TRef<IInstanceData>& iInstance, QWidget* iParent)
    : QDialog(iParent), fInstance(iInstance), fEngineInfo(new TConfigFormEngineInfo(this)) {
  setObjectName("ConfigForm");
  if (TRef<IClientList> clients = fInstance ? fInstance->GetClients() : nullptr)
    clients->AddStrong(TRef<IInterface>(fEngineInfo));
  setWindowTitle(QStr(std::string(ProductName) + " " + Translate("Configuration")));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  resize(794, 540);
  BuildPages();
  ReadRecords();
  // "Playlists" is the second entry of the table in BuildMenuTree. Moving it there requires a
  // change of this index. Until this line has run the root is null and the node rebuilding methods
  // return at once.
  fPlaylistRootNode = tvMenu->topLevelItem(1);
  RebuildPlaylistNodes();
  RebuildDeviceNodes();
  // The registered pages, in registration order.
  for (const TRef<IConfigPageAdapter>& adapter : GetConfigPageAdapters(fInstance, IConfigPageAdapter::IID)) {
    int index = -1;
    TBaseConfigPageForm* page = AddConfigPageSheet(pcConfig, adapter, fInstance, false, index);
    // An adapter may yield no page. It then gets no place in the tree and is not in fPages, so the
    // save loop needs no null test.
    if (!page) continue;
    fPages.push_back(page);
    PlaceInTree(adapter->GetPath(), index);
  }
  // Nodes with neither page nor children go, in one pass in tree order.
  RemoveEmptyConfigNodes(tvMenu);

  // The start page is set directly as well as through the tree, since the selection made during
  // the rebuilding may have moved. The tree is then folded except for its first node.
  pcConfig->setCurrentIndex(tsWelcome);
  tvMenu->collapseAll();
  if (tvMenu->topLevelItemCount() > 0) {
    tvMenu->topLevelItem(0)->setExpanded(true);
    tvMenu->setCurrentItem(tvMenu->topLevelItem(0));
  }
}

TConfigForm::~TConfigForm() {
  // Detach comes before the removal from the client list, because others may keep their own
  // reference to the object after it has left the list.
  fEngineInfo->Detach();
  if (TRef<IClientList> clients = fInstance ? fInstance->GetClients() : nullptr)
    clients->Remove(TRef<IInterface>(fEngineInfo));
}

// Returns -1 for a null node and for one without stored data, the same answer as for a node that
// was given -1, so callers need a single test for "below 0".
int TConfigForm::PageIndexOf(QTreeWidgetItem* iNode) {
  QVariant value = iNode ? iNode->data(0, kPageIndexRole) : QVariant();
  return value.isValid() ? value.toInt() : -1;
}

void TConfigForm::BuildPages() {
  BuildFrame();
  BuildMenuTree();
  // The stacked pages in the order of their indexes.
  BuildWelcomePage();
  BuildPlaylistsPage();
  BuildPlaylistPage();
  BuildPlayerPage();
  BuildUpgradePage();
}

// The menu tree on the left, the stacked pages beside it, Save and Cancel below.
void TConfigForm::BuildFrame() {
  auto* root = new QVBoxLayout(this);
  auto* main = new QHBoxLayout();
  root->addLayout(main, 1);
  tvMenu = new QTreeWidget(this);
  tvMenu->setObjectName("tvMenu");
  tvMenu->setHeaderHidden(true);
  tvMenu->setFixedWidth(201);
  tvMenu->setEditTriggers(QAbstractItemView::NoEditTriggers);
  main->addWidget(tvMenu);
  pcConfig = new QStackedWidget(this);
  main->addWidget(pcConfig, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnSave = new QPushButton(QStr(Translate("Save")), this);
  // Enter in the window triggers Save, as Qt presses a dialog's default button for it.
  btnSave->setDefault(true);
  btnCancel = new QPushButton(QStr(Translate("Cancel")), this);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  // Save rethrows what goes wrong while writing, so it runs through RunGUICommand. Cancel ends in
  // reject(), which asks its question itself.
  connect(btnSave, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Save(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClicked(); });
}

// Creates the fixed skeleton of the tree. Entries with -1 are places for the adapters' pages,
// which PlaceInTree fills in later; what is still empty after that is removed by the constructor.
// Two positions matter to other code: "Playlists" must be the second top-level entry and "Upgrade"
// the last child of the whole table.
void TConfigForm::BuildMenuTree() {
  struct TNode {
    const char* Text;
    int Page;
    std::vector<const char*> Children;
  };
  const std::vector<TNode> nodes = {
      {"Welcome", tsWelcome, {}},
      {"Playlists", tsPlaylists, {}},
      {"Cartwall", -1, {"General", "Options", "Window", "Favorites"}},
      {"Audio Devices", -1, {}},
      {"Audio Settings", -1, {}},
      {"GUI", -1, {"General", "Browser", "Progress Bar"}},
      {"Remote Control", -1, {}},
      {"Logging", -1, {}},
      {"Databases", -1, {}},
      {"Notification Scripts", -1, {}},
      {"Actions", -1, {}},
      {"Encoder", -1, {}},
      {"Voice Tracking", -1, {}},
      {"Regionalization", -1, {}},
      {"Miscellaneous",
       -1,
       {"File Import", "File Repository", "Attributes", "File Management", "Runtime Features", "Serial Ports",
        "Settings", "Options", "File Extensions"}},
      {"Advanced", -1, {"Data Folders", "Modules", "Upgrade"}},
  };
  for (const TNode& n : nodes) {
    auto* item = new QTreeWidgetItem(tvMenu, QStringList(QStr(Translate(n.Text))));
    item->setData(0, kPageIndexRole, n.Page);
    for (const char* child : n.Children) {
      auto* c = new QTreeWidgetItem(item, QStringList(QStr(Translate(child))));
      c->setData(0, kPageIndexRole, -1);
      // Overwritten with each child, so that after the loops it points to the last one created.
      fUpgradeNode = c;
    }
  }
  // The last node of the tree at this point is "Upgrade".
  fUpgradeNode->setData(0, kPageIndexRole, int(tsUpgrade));
  connect(tvMenu, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iNew, QTreeWidgetItem* iOld) {
    if (!iNew) return;
    // Adapters' pages are placed after this slot is connected, so the index is read from the node
    // at the moment of the selection and not remembered from the build.
    if (PageIndexOf(iNew) < 0) {
      // A node without a page cannot be selected.
      QTimer::singleShot(0, this, [this, iOld] {
        if (iOld) tvMenu->setCurrentItem(iOld);
      });
      return;
    }
    ShowNode(iNew);
  });
}

void TConfigForm::BuildWelcomePage() {
  auto* welcome = new QWidget(pcConfig);
  auto* wl = new QVBoxLayout(welcome);
  auto* picture = new QLabel(welcome);
  picture->setPixmap(QPixmap::fromImage(PNGStore().GetPNG("oem__config")));
  wl->addWidget(picture);
  lblWelcome = new QLabel(
      QStr(FormatMessageText(Translate("Welcome to the %s configuration utility!"), {std::string(ProductName)})),
      welcome);
  QFont bold = lblWelcome->font();
  bold.setBold(true);
  lblWelcome->setFont(bold);
  wl->addWidget(lblWelcome);
  wl->addStretch(1);
  pcConfig->addWidget(welcome);
}

void TConfigForm::BuildPlaylistsPage() {
  QFormLayout* form = nullptr;
  NewOwnPage(pcConfig, form);
  udPlaylistCount = new QSpinBox();
  // Zero playlists is a valid setting: the tree then has no children under "Playlists" and the
  // device list gets no player nodes.
  udPlaylistCount->setRange(0, MaxConfigPlaylists);
  form->addRow(QStr(Translate("Number of playlists:")), udPlaylistCount);
  connect(udPlaylistCount, &QSpinBox::valueChanged, this, [this](int iValue) {
    // The count changes in memory only; the configuration learns of it on Save. Records above the
    // new count are kept, so lowering the count from 3 to 2 and raising it again brings back the
    // third playlist with its edits.
    if (fLoading || iValue == fPlaylistCount) return;
    fPlaylistCount = iValue;
    RebuildPlaylistNodes();
    RebuildDeviceNodes();
  });
}

void TConfigForm::BuildPlaylistPage() {
  QFormLayout* form = nullptr;
  NewOwnPage(pcConfig, form);
  udPlayerCount = new QSpinBox();
  udPlayerCount->setRange(1, MaxConfigPlayers);
  form->addRow(QStr(Translate("Number of players:")), udPlayerCount);
  // Created without a parent; adding the row to the form makes the list a child of the page, which
  // then owns it.
  clbPlaylistControlOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Playback control:")), clbPlaylistControlOptions);
  clbPlaylistGUIOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Display:")), clbPlaylistGUIOptions);
  clbControlBarOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Control bar:")), clbControlBarOptions);
  clbPlaylistProgressBarOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Progress bar:")), clbPlaylistProgressBarOptions);
  udPlaylistMaxHistoryCount = new QSpinBox();
  udPlaylistMaxHistoryCount->setRange(0, 10000);
  form->addRow(QStr(Translate("Maximum history items:")), udPlaylistMaxHistoryCount);
  cbTimeFormatDuration = NewTimeFormatBox(nullptr);
  form->addRow(QStr(Translate("Duration format:")), cbTimeFormatDuration);
  cbTimeFormatRamp = NewTimeFormatBox(nullptr);
  form->addRow(QStr(Translate("Ramp format:")), cbTimeFormatRamp);
  cbTimeFormatRampOverlay = NewTimeFormatBox(nullptr);
  form->addRow(QStr(Translate("Ramp overlay format:")), cbTimeFormatRampOverlay);
  cbTimeFormatEOFWarningOverlay = NewTimeFormatBox(nullptr);
  form->addRow(QStr(Translate("EOF warning overlay format:")), cbTimeFormatEOFWarningOverlay);
  mmAutoCommentFormat = new QPlainTextEdit();
  form->addRow(QStr(Translate("Automatic comment:")), mmAutoCommentFormat);
  connect(udPlayerCount, &QSpinBox::valueChanged, this, [this](int iValue) {
    // Comparing with the record stops a needless rebuild when the value is already there. The
    // pointer is null while a player's record is loaded, since PlayerShow clears it.
    if (fLoading || !fCurrentPlaylistConfig || iValue == fCurrentPlaylistConfig->PlayerCount) return;
    fCurrentPlaylistConfig->PlayerCount = iValue;
    // The playlist's number comes from the distance between its record and the start of the array:
    // a pointer to the third record gives 2, the index of its node below the root.
    RebuildPlayerNodes(int(fCurrentPlaylistConfig - fPlaylistConfig.data()));
    RebuildDeviceNodes();
  });
  // Makes a slot that stores one control's value in one field of the current record. iField is a
  // pointer to the member and iRead fetches the value from the control. The slot accepts whatever
  // arguments the signal brings and ignores them, so the same helper serves spin boxes, lists,
  // combo boxes and the text field. It looks up the current record when it runs, so one connection
  // serves all playlists.
  auto onPlaylist = [this](auto iField, auto iRead) {
    return [this, iField, iRead](auto&&...) {
      if (!fLoading && fCurrentPlaylistConfig) (*fCurrentPlaylistConfig).*iField = iRead();
    };
  };
  connect(udPlaylistMaxHistoryCount, &QSpinBox::valueChanged, this,
          onPlaylist(&TPlaylistConfig::MaxHistoryCount, [this] { return udPlaylistMaxHistoryCount->value(); }));
  connect(clbPlaylistControlOptions, &QListWidget::itemChanged, this,
          onPlaylist(&TPlaylistConfig::ControlOptions, [this] {
            return detail::CheckListToBits(clbPlaylistControlOptions, TypeInfoOf<TPlaybackControlOption>(),
                                           detail::EnumAllBits(TypeInfoOf<TPlaybackControlOption>()));
          }));
  connect(clbPlaylistGUIOptions, &QListWidget::itemChanged, this, onPlaylist(&TPlaylistConfig::GUIOptions, [this] {
            return detail::CheckListToBits(clbPlaylistGUIOptions, TypeInfoOf<TPlaylistGUIOption>(),
                                           detail::EnumAllBits(TypeInfoOf<TPlaylistGUIOption>()));
          }));
  connect(clbControlBarOptions, &QListWidget::itemChanged, this,
          onPlaylist(&TPlaylistConfig::ControlBarOptions, [this] {
            return detail::CheckListToBits(clbControlBarOptions, TypeInfoOf<TControlBarOption>(),
                                           detail::EnumAllBits(TypeInfoOf<TControlBarOption>()));
          }));
  connect(clbPlaylistProgressBarOptions, &QListWidget::itemChanged, this,
          onPlaylist(&TPlaylistConfig::ProgressBarOptions, [this] {
            // Members outside the filter keep their value.
            return (fCurrentPlaylistConfig->ProgressBarOptions & ~kProgressBarFilter) |
                   detail::CheckListToBits(clbPlaylistProgressBarOptions, TypeInfoOf<TProgressBarOption>(),
                                           kProgressBarFilter);
          }));
  // The box is copied into the lambda by its own capture, because the loop variable ends with the
  // pass while the slot lives as long as the connection.
  for (auto [box, field] : {std::pair{cbTimeFormatDuration, &TPlaylistConfig::TimeFormatDuration},
                            std::pair{cbTimeFormatRamp, &TPlaylistConfig::TimeFormatRamp},
                            std::pair{cbTimeFormatRampOverlay, &TPlaylistConfig::TimeFormatRampOverlay},
                            std::pair{cbTimeFormatEOFWarningOverlay, &TPlaylistConfig::TimeFormatEOFWarningOverlay}})
    connect(box, &QComboBox::currentTextChanged, this,
            onPlaylist(field, [combo = box] { return StdStr(combo->currentText()); }));
  connect(mmAutoCommentFormat, &QPlainTextEdit::textChanged, this,
          onPlaylist(&TPlaylistConfig::AutoCommentFormat, [this] { return StdStr(mmAutoCommentFormat->toPlainText()); }));
}

void TConfigForm::BuildPlayerPage() {
  QFormLayout* form = nullptr;
  NewOwnPage(pcConfig, form);
  edPlayerCaption = new QLineEdit();
  form->addRow(QStr(Translate("Caption:")), edPlayerCaption);
  btnPlayerColor = new QPushButton(QStr(Translate("Color...")));
  form->addRow(QStr(Translate("Color:")), btnPlayerColor);
  udEOFWarning = new QSpinBox();
  udEOFWarning->setRange(0, 1000);
  form->addRow(QStr(Translate("EOF warning (seconds):")), udEOFWarning);
  udFadeDuration = new QSpinBox();
  // The range limits what can be entered, not what was read. A stored duration of 25000 appears as
  // 20000, but fLoading blocks the write back, so the record keeps 25000 until the user changes
  // the value.
  udFadeDuration->setRange(0, 20000);
  udFadeDuration->setSingleStep(100);
  form->addRow(QStr(Translate("Fade duration (ms):")), udFadeDuration);
  clbPlayerOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Display:")), clbPlayerOptions);
  clbPlayerControlOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Player control:")), clbPlayerControlOptions);
  clbPlayerButtons = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Buttons:")), clbPlayerButtons);
  clbPlayerProgressBarOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Progress bar:")), clbPlayerProgressBarOptions);
  clbWaveformOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Waveform:")), clbWaveformOptions);
  clbPeakmeterOptions = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Peakmeter:")), clbPeakmeterOptions);
  clbItemTypes = NewCheckList(nullptr);
  form->addRow(QStr(Translate("Auto load item types:")), clbItemTypes);
  cbClickCommand = new QComboBox();
  // The enum value travels as item data, and both the slot below and PlayerShow go by it and not
  // by the position in the list. The loop takes in the last member, pcClose, and relies on the
  // values between the two ends being consecutive.
  for (int c = pcNone; c <= pcClose; ++c)
    cbClickCommand->addItem(QStr(TEnum<TPlayerCommand>::ToCaption(TPlayerCommand(c))), c);
  form->addRow(QStr(Translate("Click command:")), cbClickCommand);
  cbDisplayMode = new QComboBox();
  for (int m = dmElapsed; m <= dmBacktime; ++m)
    cbDisplayMode->addItem(QStr(TEnum<TPlayerDisplayMode>::ToCaption(TPlayerDisplayMode(m))), m);
  form->addRow(QStr(Translate("Display mode:")), cbDisplayMode);
  cbTimeFormatRemain = NewTimeFormatBox(nullptr);
  form->addRow(QStr(Translate("Remaining time format:")), cbTimeFormatRemain);
  cbTimeFormatElapsed = NewTimeFormatBox(nullptr);
  form->addRow(QStr(Translate("Elapsed time format:")), cbTimeFormatElapsed);
  cbPlayerTimeFormatRamp = NewTimeFormatBox(nullptr);
  form->addRow(QStr(Translate("Ramp format:")), cbPlayerTimeFormatRamp);
  // The same helper as onPlaylist, bound to the current player's record. The two record pointers
  // are kept apart so that a late signal from the page that is not loaded finds a null pointer and
  // changes nothing.
  auto onPlayer = [this](auto iField, auto iRead) {
    return [this, iField, iRead](auto&&...) {
      if (!fLoading && fCurrentPlayerConfig) (*fCurrentPlayerConfig).*iField = iRead();
    };
  };
  connect(edPlayerCaption, &QLineEdit::textChanged, this,
          onPlayer(&TPlayerConfig::Name, [this] { return StdStr(edPlayerCaption->text()); }));
  connect(btnPlayerColor, &QPushButton::clicked, this, [this] {
    if (!fCurrentPlayerConfig) return;
    QColor chosen = QColorDialog::getColor(ToQColor(fCurrentPlayerConfig->Color), this);
    // A cancelled dialog returns an invalid colour, and the record stays as it was. Otherwise red
    // goes into the lowest byte, green into the next and blue above it: red 166, green 202 and
    // blue 240 give 0xF0CAA6, the second of the default player colours.
    if (chosen.isValid())
      fCurrentPlayerConfig->Color = TColor(chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16));
  });
  connect(udEOFWarning, &QSpinBox::valueChanged, this,
          onPlayer(&TPlayerConfig::EOFWarning, [this] { return udEOFWarning->value(); }));
  connect(udFadeDuration, &QSpinBox::valueChanged, this,
          onPlayer(&TPlayerConfig::FadeDuration, [this] { return udFadeDuration->value(); }));
  // Connects a check list to a mask field. iType is captured by reference, so the type information
  // has to live as long as the connection; the other values are copied.
  auto filtered = [this](QListWidget* iBox, const TTypeInfo& iType, uint32_t iFilter, uint32_t TPlayerConfig::*iField) {
    connect(iBox, &QListWidget::itemChanged, this, [this, iBox, &iType, iFilter, iField] {
      if (fLoading || !fCurrentPlayerConfig) return;
      uint32_t& bits = (*fCurrentPlayerConfig).*iField;
      // Clears the bits the list is responsible for and puts in those now checked. With bits 5,
      // filter 3 and a list value of 2, 5 & ~3 leaves 4, and the result is 6: bit 2 survives
      // although the list does not cover it.
      bits = (bits & ~iFilter) | detail::CheckListToBits(iBox, iType, iFilter);
    });
  };
  filtered(clbPlayerOptions, TypeInfoOf<TPlayerOption>(), kPlayerOptionFilter, &TPlayerConfig::GUIOptions);
  filtered(clbPlayerControlOptions, TypeInfoOf<TPlayerControlOption>(),
           detail::EnumAllBits(TypeInfoOf<TPlayerControlOption>()), &TPlayerConfig::ControlOptions);
  filtered(clbPlayerButtons, TypeInfoOf<TPlayerButton>(), kPlayerButtonFilter, &TPlayerConfig::Buttons);
  filtered(clbPlayerProgressBarOptions, TypeInfoOf<TProgressBarOption>(), kProgressBarFilter,
           &TPlayerConfig::ProgressBarOptions);
  filtered(clbWaveformOptions, TypeInfoOf<TWaveformOption>(), kWaveformFilter, &TPlayerConfig::WaveformOptions);
  filtered(clbPeakmeterOptions, TypeInfoOf<TPeakmeterOption>(), kPeakmeterFilter, &TPlayerConfig::PeakmeterOptions);
  filtered(clbItemTypes, TypeInfoOf<TPlaylistItemType>(), detail::EnumAllBits(TypeInfoOf<TPlaylistItemType>()),
           &TPlayerConfig::AutoLoadItemTypes);
  connect(cbClickCommand, &QComboBox::currentIndexChanged, this, onPlayer(&TPlayerConfig::ClickCommand, [this] {
            return TPlayerCommand(cbClickCommand->currentData().toInt());
          }));
  connect(cbDisplayMode, &QComboBox::currentIndexChanged, this, onPlayer(&TPlayerConfig::DisplayMode, [this] {
            return TPlayerDisplayMode(cbDisplayMode->currentData().toInt());
          }));
  for (auto [box, field] : {std::pair{cbTimeFormatRemain, &TPlayerConfig::TimeFormatRemain},
                            std::pair{cbTimeFormatElapsed, &TPlayerConfig::TimeFormatElapsed},
                            std::pair{cbPlayerTimeFormatRamp, &TPlayerConfig::TimeFormatRamp}})
    connect(box, &QComboBox::currentTextChanged, this,
            onPlayer(field, [combo = box] { return StdStr(combo->currentText()); }));
}

// Builds the last of the built-in pages. The list, the folder dialog and typing all meet in the
// path field, which is the one source StartUpgrade reads. The list is filled later, when the page
// is first shown.
void TConfigForm::BuildUpgradePage() {
  auto* upgrade = new QWidget(pcConfig);
  auto* ul = new QVBoxLayout(upgrade);
  lvOldVersions = new QTreeWidget(upgrade);
  lvOldVersions->setHeaderLabels({QStr(Translate("Version")), QStr(Translate("Data Folder"))});
  lvOldVersions->setRootIsDecorated(false);
  ul->addWidget(lvOldVersions, 1);
  auto* sourceRow = new QHBoxLayout();
  edUpgradeFolder = new QLineEdit(upgrade);
  btnUpgradeSourceSelect = new QPushButton("...", upgrade);
  sourceRow->addWidget(edUpgradeFolder, 1);
  sourceRow->addWidget(btnUpgradeSourceSelect);
  ul->addLayout(sourceRow);
  btnUpgradeStart = new QPushButton(QStr(Translate("Import configuration")), upgrade);
  btnUpgradeStart->setEnabled(false);
  ul->addWidget(btnUpgradeStart);
  pcConfig->addWidget(upgrade);
  connect(lvOldVersions, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iItem) {
    // Column 1 holds the full path that UpgradeShow put there; column 0 has just the folder's
    // name.
    if (iItem) edUpgradeFolder->setText(iItem->text(1));
  });
  // The start button follows the text itself, so it is enabled the same way whichever of the three
  // inputs filled the field.
  connect(edUpgradeFolder, &QLineEdit::textChanged, this,
          [this](const QString& iText) { btnUpgradeStart->setEnabled(!iText.isEmpty()); });
  connect(btnUpgradeSourceSelect, &QPushButton::clicked, this, [this] {
    QString folder = QFileDialog::getExistingDirectory(this, QStr(Translate("Source folder")));
    if (!folder.isEmpty()) edUpgradeFolder->setText(folder);
  });
  connect(btnUpgradeStart, &QPushButton::clicked, this, [this] { RunGUICommand([this] { StartUpgrade(); }); });
}

// Fills the records for the full array sizes and not just for the configured counts. A playlist or
// player added in the window therefore starts with its stored values, or the defaults, without
// another read.
void TConfigForm::ReadRecords() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  const std::string main = MainCategory();
  // The limits protect the array accesses that use these counts as loop ends: a stored 99 becomes
  // MaxConfigPlaylists and a negative value 0. The player count below has 1 as its lower limit.
  fPlaylistCount = std::clamp(config->ReadInteger(main, "General", "PlaylistCount", 1), 0, MaxConfigPlaylists);
  const uint32_t allItemTypes = detail::EnumAllBits(TypeInfoOf<TPlaylistItemType>());
  for (int i = 0; i < MaxConfigPlaylists; ++i) {
    TPlaylistConfig& p = fPlaylistConfig[size_t(i)];
    const std::string section = PlaylistSection(i);
    p.PlayerCount = std::clamp(config->ReadInteger(main, section, "PlayerCount", 2), 1, MaxConfigPlayers);
    p.ControlOptions = ReadOptionBits<TPlaybackControlOption>(config, main, section, DefaultPlaybackControlOptionBits);
    p.GUIOptions = ReadOptionBits<TPlaylistGUIOption>(config, "gui", section, DefaultPlaylistGUIOptionBits);
    // Keeps the value of this option as it was read, default included, for the comparison made on
    // saving.
    p.ExtendedRead = (p.GUIOptions & (1u << plgoExtended)) != 0;
    // The question mark serves as a default no real value should have, which tells a missing key
    // from a stored one. The option bit alone cannot show this, since a default and a stored value
    // look the same there.
    p.ExtendedConfigured = config->ReadString("gui", section, TEnum<TPlaylistGUIOption>::ToKey(plgoExtended), "?") != "?";
    p.ControlBarOptions = ReadOptionBits<TControlBarOption>(config, "gui", "ControlBar" + std::to_string(i),
                                                            DefaultControlBarOptionBits);
    p.ProgressBarOptions =
        ReadOptionBits<TProgressBarOption>(config, "gui", section, DefaultProgressBarOptionBits, "ProgressBar");
    p.MaxHistoryCount = config->ReadInteger(main, section, "MaxHistoryCount", 0);
    p.TimeFormatDuration = config->ReadString("gui", section, "TimeFormatDuration", "hh:n!n:ss");
    p.TimeFormatRamp = config->ReadString("gui", section, "TimeFormatRamp", "hh:nn:s!s");
    // Without a key of its own the overlay takes over the format read just before, so
    // TimeFormatRamp has to be read first. The EOF warning overlay depends on TimeFormatDuration
    // in the same way.
    p.TimeFormatRampOverlay = config->ReadString("gui", section, "TimeFormatRampOverlay", p.TimeFormatRamp);
    p.TimeFormatEOFWarningOverlay =
        config->ReadString("gui", section, "TimeFormatEOFWarningOverlay", p.TimeFormatDuration);
    p.AutoCommentFormat = StoredToLines(config->ReadString("gui", section, "AutoCommentFormat", ""));
    for (int j = 0; j < MaxConfigPlayers; ++j) {
      TPlayerConfig& r = fPlayerConfig[size_t(i)][size_t(j)];
      const std::string ps = PlayerSection(i, j);
      // The default name is a letter by position: player index 0 is "A", index 2 is "C". The
      // default colours repeat after four players, so index 5 gets the colour at index 1.
      r.Name = config->ReadString(main, ps, "Name", std::string(1, char('A' + j)));
      r.Color = config->ReadColor(main, ps, "Color", kPlayerColors[j % 4]);
      r.EOFWarning = config->ReadInteger(main, ps, "EOFWarning", 10);
      r.FadeDuration = config->ReadInteger(main, ps, "FadeDuration", 0);
      r.GUIOptions = ReadOptionBits<TPlayerOption>(config, "gui", ps, DefaultPlayerOptionBits);
      r.ControlOptions = ReadOptionBits<TPlayerControlOption>(config, main, ps, DefaultPlayerControlOptionBits);
      r.Buttons = ReadOptionBits<TPlayerButton>(config, "gui", ps, DefaultPlayerButtonBits, "Show", "Button");
      r.ProgressBarOptions =
          ReadOptionBits<TProgressBarOption>(config, "gui", ps, DefaultProgressBarOptionBits, "ProgressBar");
      r.WaveformOptions = ReadOptionBits<TWaveformOption>(config, "gui", ps, 0x201D, "Waveform");
      r.PeakmeterOptions = ReadOptionBits<TPeakmeterOption>(config, "gui", ps, 3, "Peakmeter");
      r.ClickCommand = TEnum<TPlayerCommand>::FromKey(config->ReadString("gui", ps, "ClickCommand", ""), pcNone);
      r.DisplayMode = TEnum<TPlayerDisplayMode>::FromKey(config->ReadString("gui", ps, "DisplayMode", ""), dmRemain);
      r.TimeFormatRemain = config->ReadString("gui", ps, "TimeFormatRemain", "hh:n!n:ss");
      r.TimeFormatElapsed = config->ReadString("gui", ps, "TimeFormatElapsed", "hh:n!n:ss");
      r.TimeFormatRamp = config->ReadString("gui", ps, "TimeFormatRamp", "hh:nn:s!s");
      // Stored as a text of set members, unlike the other option sets with their separate keys.
      // Where the key is missing, the default is the set of all item types.
      r.AutoLoadItemTypes =
          TEnumSet<TPlaylistItemTypes>::FromString(config->ReadString(main, ps, "AutoLoadItemTypes", ""),
                                                   TPlaylistItemTypes::FromBits(allItemTypes))
              .Bits();
    }
  }
  // Shows the count without the slot treating it as an edit. The constructor builds the nodes
  // afterwards, once the root node is known.
  fLoading = true;
  udPlaylistCount->setValue(fPlaylistCount);
  fLoading = false;
}

void TConfigForm::RebuildPlaylistNodes() {
  if (!fPlaylistRootNode) return;
  // takeChildren hands the nodes over to the caller, so they have to be deleted here. The players'
  // nodes go with their playlist's node.
  qDeleteAll(fPlaylistRootNode->takeChildren());
  for (int i = 0; i < fPlaylistCount; ++i) {
    auto* node = new QTreeWidgetItem(fPlaylistRootNode, QStringList(QString("Playlist %1").arg(i + 1)));
    node->setData(0, kPageIndexRole, int(tsPlaylist));
    // Called after the playlist's node has joined the root, because RebuildPlayerNodes finds it
    // there by index.
    RebuildPlayerNodes(i);
  }
  tvMenu->expandAll();
}

void TConfigForm::RebuildPlayerNodes(int iPlaylist) {
  QTreeWidgetItem* node = fPlaylistRootNode ? fPlaylistRootNode->child(iPlaylist) : nullptr;
  if (!node) return;
  // If one of the players about to be deleted is selected, the selection first moves up to the
  // playlist. This runs the selection slot while both nodes still exist, so the page and the
  // current record switch to the playlist before the player's node goes.
  const bool keep = tvMenu->currentItem() && tvMenu->currentItem()->parent() == node;
  if (keep) tvMenu->setCurrentItem(node);
  qDeleteAll(node->takeChildren());
  for (int j = 0; j < fPlaylistConfig[size_t(iPlaylist)].PlayerCount; ++j) {
    auto* player = new QTreeWidgetItem(node, QStringList(QString("Player %1").arg(j + 1)));
    player->setData(0, kPageIndexRole, int(tsPlayer));
  }
  node->setExpanded(true);
}

// Brings the playback devices in line with the current playlist and player counts by removing the
// player nodes and adding them afresh. This changes the device configuration object while the
// window is open, so pages that ask it see the edited counts before Save.
void TConfigForm::RebuildDeviceNodes() {
  TRef<IAudioDeviceConfig> devices = fInstance ? fInstance->GetDeviceConfig() : nullptr;
  if (!devices) return;
  // Held until the method returns, so that the removals and additions fall within one update
  // scope.
  TUpdateScope update(*devices);
  // Every node whose ID begins with "Player".
  std::vector<std::string> old;
  // The IDs are collected first and deleted afterwards, because a deletion during the walk would
  // shift the indexes and change the node count. The test on the device type leaves nodes of other
  // kinds alone, even with the same beginning.
  for (int32_t n = 0; n < devices->GetNodeCount(); ++n) {
    TDeviceConfigNodeInfo info = devices->GetNode(n);
    if (info.DeviceType == adtPlayback && info.ID.rfind("Player", 0) == 0) old.push_back(info.ID);
  }
  for (const std::string& id : old) devices->DeleteNodesByPrefix(adtPlayback, id);
  for (int i = 0; i < fPlaylistCount; ++i)
    for (int j = 0; j < fPlaylistConfig[size_t(i)].PlayerCount; ++j) {
      // For i = 0 and j = 1 the ID is "Player0_1" and the path, untranslated, "Playlist 1\Player
      // 2\Playback". The second node is "Player0_1_PFL", and it names the first node where the
      // first one names "Default".
      const std::string id = PlayerSection(i, j);
      const std::string path = FormatMessageText(Translate("Playlist %d"), {std::to_string(i + 1)}) + "\\" +
                               FormatMessageText("Player %d", {std::to_string(j + 1)});
      devices->AddNode(adtPlayback, id, "Default", path + "\\" + Translate("Playback"), IPlaybackDevice::IID, true);
      devices->AddNode(adtPlayback, id + "_PFL", id, path + "\\" + Translate("PFL"), IPlaybackDevice::IID, true);
    }
}

void TConfigForm::SetCartPlayerCount(int32_t iValue) {
  // An unchanged value returns early, which spares the device nodes a removal and rebuild.
  if (iValue == fCartPlayerCount) return;
  fCartPlayerCount = iValue;
  RebuildDeviceNodes();
}

QTreeWidgetItem* TConfigForm::PlaceInTree(const std::string& iPath, int iPageIndex) {
  return PlaceConfigPageInTree(tvMenu, iPath, iPageIndex);
}

// Brings the node's page to the front and loads what it shows. The order matters: PlaylistShow and
// PlayerShow work on the tree's current item, so this must run after the tree has made iNode
// current, as it has when the selection slot calls it.
void TConfigForm::ShowNode(QTreeWidgetItem* iNode) {
  const int index = PageIndexOf(iNode);
  if (index < 0) return;
  const bool same = pcConfig->currentIndex() == index;
  pcConfig->setCurrentIndex(index);
  // Another playlist or player node of the same kind loads its record anew.
  if (index == tsPlaylist) PlaylistShow();
  if (index == tsPlayer) PlayerShow();
  if (index == tsUpgrade && !same) UpgradeShow();
}

void TConfigForm::PlaylistShow() {
  QTreeWidgetItem* node = tvMenu->currentItem();
  // The position among the siblings is the playlist's index, so the playlist nodes must stay in
  // record order and be the root's only children up to that count.
  if (!node || !node->parent()) return;
  const int i = node->parent()->indexOfChild(node);
  // One of the two record pointers is cleared whenever the other is set, so that edits have one
  // possible target.
  fCurrentPlayerConfig = nullptr;
  fCurrentPlaylistConfig = &fPlaylistConfig[size_t(i)];
  const TPlaylistConfig& p = *fCurrentPlaylistConfig;
  // Setting the controls fires their change signals. Without the flag, a list that is only partly
  // filled would be read back into the very record it is being loaded from, and p, a reference to
  // that record, would change during the loading.
  fLoading = true;
  udPlayerCount->setValue(p.PlayerCount);
  detail::CheckListFromBits(clbPlaylistControlOptions, TypeInfoOf<TPlaybackControlOption>(), p.ControlOptions,
                            detail::EnumAllBits(TypeInfoOf<TPlaybackControlOption>()));
  detail::CheckListFromBits(clbPlaylistGUIOptions, TypeInfoOf<TPlaylistGUIOption>(), p.GUIOptions,
                            detail::EnumAllBits(TypeInfoOf<TPlaylistGUIOption>()));
  detail::CheckListFromBits(clbControlBarOptions, TypeInfoOf<TControlBarOption>(), p.ControlBarOptions,
                            detail::EnumAllBits(TypeInfoOf<TControlBarOption>()));
  detail::CheckListFromBits(clbPlaylistProgressBarOptions, TypeInfoOf<TProgressBarOption>(), p.ProgressBarOptions,
                            kProgressBarFilter);
  udPlaylistMaxHistoryCount->setValue(p.MaxHistoryCount);
  cbTimeFormatDuration->setCurrentText(QStr(p.TimeFormatDuration));
  cbTimeFormatRamp->setCurrentText(QStr(p.TimeFormatRamp));
  cbTimeFormatRampOverlay->setCurrentText(QStr(p.TimeFormatRampOverlay));
  cbTimeFormatEOFWarningOverlay->setCurrentText(QStr(p.TimeFormatEOFWarningOverlay));
  mmAutoCommentFormat->setPlainText(QStr(p.AutoCommentFormat));
  fLoading = false;
}

void TConfigForm::PlayerShow() {
  QTreeWidgetItem* node = tvMenu->currentItem();
  // A player sits two levels below the root, so both ancestors are needed: the parent's position
  // gives the playlist and the node's own position the player. "Player 3" under "Playlist 2" loads
  // fPlayerConfig[1][2].
  if (!node || !node->parent() || !node->parent()->parent()) return;
  const int i = node->parent()->parent()->indexOfChild(node->parent());
  const int j = node->parent()->indexOfChild(node);
  fCurrentPlaylistConfig = nullptr;
  fCurrentPlayerConfig = &fPlayerConfig[size_t(i)][size_t(j)];
  const TPlayerConfig& r = *fCurrentPlayerConfig;
  fLoading = true;
  edPlayerCaption->setText(QStr(r.Name));
  udEOFWarning->setValue(r.EOFWarning);
  udFadeDuration->setValue(r.FadeDuration);
  detail::CheckListFromBits(clbPlayerOptions, TypeInfoOf<TPlayerOption>(), r.GUIOptions, kPlayerOptionFilter);
  detail::CheckListFromBits(clbPlayerControlOptions, TypeInfoOf<TPlayerControlOption>(), r.ControlOptions,
                            detail::EnumAllBits(TypeInfoOf<TPlayerControlOption>()));
  detail::CheckListFromBits(clbPlayerButtons, TypeInfoOf<TPlayerButton>(), r.Buttons, kPlayerButtonFilter);
  detail::CheckListFromBits(clbPlayerProgressBarOptions, TypeInfoOf<TProgressBarOption>(), r.ProgressBarOptions,
                            kProgressBarFilter);
  detail::CheckListFromBits(clbWaveformOptions, TypeInfoOf<TWaveformOption>(), r.WaveformOptions, kWaveformFilter);
  detail::CheckListFromBits(clbPeakmeterOptions, TypeInfoOf<TPeakmeterOption>(), r.PeakmeterOptions,
                            kPeakmeterFilter);
  detail::CheckListFromBits(clbItemTypes, TypeInfoOf<TPlaylistItemType>(), r.AutoLoadItemTypes,
                            detail::EnumAllBits(TypeInfoOf<TPlaylistItemType>()));
  // findData gives -1 for a value the box does not contain, which the maximum turns into the first
  // entry. With fLoading set, this stand-by choice is only displayed and the record keeps its
  // value.
  cbClickCommand->setCurrentIndex(std::max(0, cbClickCommand->findData(int(r.ClickCommand))));
  cbDisplayMode->setCurrentIndex(std::max(0, cbDisplayMode->findData(int(r.DisplayMode))));
  cbTimeFormatRemain->setCurrentText(QStr(r.TimeFormatRemain));
  cbTimeFormatElapsed->setCurrentText(QStr(r.TimeFormatElapsed));
  cbPlayerTimeFormatRamp->setCurrentText(QStr(r.TimeFormatRamp));
  fLoading = false;
}

// Returns the sibling folders of other versions as full paths, without the one in use. The error
// code variants are used so that a missing parent folder gives an empty list and no exception.
std::vector<std::string> TConfigForm::OlderVersionFolders() const {
  std::error_code ec;
  const fs::path folder = fs::path(GetCommonAppDataFolder()) / ProductName;
  // Both sides of the comparison are brought to canonical form, so the current folder is also
  // recognized when it is reached through a symbolic link or a path with "..".
  const fs::path current = fs::weakly_canonical(fs::path(fInstance->GetRootFolder()), ec);
  // The name has to begin with two numbers joined by a dot; what follows is free. "5.2" and "5.2.1
  // beta" match, "5" and "v5.2" do not.
  static const std::regex version("^\\d+\\.\\d+");
  std::vector<std::string> found;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->is_directory() && std::regex_search(it->path().filename().string(), version) &&
        fs::weakly_canonical(it->path(), ec) != current)
      found.push_back(it->path().string());
  // A directory walk has no defined order, so sorting keeps the list steady. The order is that of
  // text: a folder "10.0" comes before "9.5".
  std::sort(found.begin(), found.end());
  return found;
}

void TConfigForm::UpgradeShow() {
  // The folders are looked up once per window. Returning to the page must not append the same rows
  // again.
  if (fUpgradePageShown) return;
  fUpgradePageShown = true;
  for (const std::string& p : OlderVersionFolders())
    new QTreeWidgetItem(lvOldVersions, {QStr(fs::path(p).filename().string()), QStr(p)});
}

// Asks, collects the files, imports them and closes the window. Each way out before the import is
// complete leaves the window open with its edits. After a successful import the records in memory
// belong to the old configuration, so the window closes without saving them.
void TConfigForm::StartUpgrade() {
  const std::string source = StdStr(edUpgradeFolder->text());
  if (source.empty()) return;
  if (!ConfirmDlg(FormatMessageText(Translate("Are you sure that you want to import the configuration from %s? "
                                              "This will overwrite the current configuration."),
                                    {source}),
                  false))
    return;
  // Collecting comes before the configuration is touched, so a refused path or an empty result
  // ends the import with nothing released or changed. The exception passes to RunGUICommand, which
  // started this method.
  std::vector<std::string> files = CollectImportFiles(source);  // raises on a path leaving the source
  if (files.empty()) {
    MessageDlgEx(Translate("Did not find any configuration files in the source folder."), mtInformation, "",
                 {Translate("OK")}, 0, 0);
    return;
  }
  TRef<IConfiguration> config = fInstance->GetConfig();
  // The configuration lets go of its files before others are renamed into their places.
  config->ReleaseAllFiles();
  TImportOutcome outcome;
  {
    // The inner block ends the life of this reference before the outcome is examined, so the
    // progress window is not held by it while the final message is shown. The number of files is
    // its maximum.
    TRef<IProgressIndicator> progress(
        new TProgressFormWrapper(fInstance, Translate("Copying files..."), int32_t(files.size()), true));
    outcome = ImportConfigFiles(source, fInstance->GetRootFolder(), files, progress);
  }
  // Cancelled and aborted imports have left the root folder untouched, so the user can go on
  // editing or try again.
  if (outcome != TImportOutcome::Imported) return;
  MessageDlgEx(Translate("Configuration files have been imported successfully. Please restart this application in "
                         "order to review the new configuration."),
               mtInformation, "", {Translate("OK")}, 0, 0);
  // What the instance held of the old configuration must not be written back.
  config->ReleaseAllFiles();
  CloseWithoutAsking();
}

// Writes everything within one pair of BeginChanges and EndChanges. The window closes as the last
// step, so a failure leaves it open with the edits still in the records.
void TConfigForm::Save() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // One save: every file is written, or none is, and after an error the
  // store holds nothing of it, so that "Discard all changes" discards all.
  config->BeginChanges();
  try {
    SaveRecordsAndPages(config);
    // Flush belongs inside the try block: an error that shows up only when the files are written
    // must also lead to CancelChanges.
    config->Flush();
  } catch (...) {
    config->CancelChanges();
    // Passed on after the changes are withdrawn, so that the caller learns of the failure and the
    // closing below is skipped.
    throw;
  }
  config->EndChanges();
  CloseWithoutAsking(QDialog::Accepted);
}

void TConfigForm::SaveRecordsAndPages(const TRef<IConfiguration>& config) {
  const std::string main = MainCategory();
  config->WriteInteger(main, "General", "PlaylistCount", fPlaylistCount);
  // Playlists and players beyond the current counts are not written. Going from three playlists to
  // two leaves what is stored under "Playlist2" alone, and a later increase finds it again.
  for (int i = 0; i < fPlaylistCount; ++i) {
    const TPlaylistConfig& p = fPlaylistConfig[size_t(i)];
    const std::string section = PlaylistSection(i);
    config->WriteInteger(main, section, "PlayerCount", p.PlayerCount);
    WriteOptionBits<TPlaybackControlOption>(config, main, section, p.ControlOptions,
                                            detail::EnumAllBits(TypeInfoOf<TPlaybackControlOption>()));
    config->WriteInteger(main, section, "MaxHistoryCount", p.MaxHistoryCount);
    // A row style nobody chose stays unwritten: the playout window picks it
    // for the screen.
    uint32_t guiFilter = detail::EnumAllBits(TypeInfoOf<TPlaylistGUIOption>());
    // Takes the option out of the filter when its key was missing and its value is still the one
    // read. If the default was on and the user leaves it on, or switches it off and on again, no
    // key is written; a final change to off is written.
    if (!p.ExtendedConfigured && ((p.GUIOptions & (1u << plgoExtended)) != 0) == p.ExtendedRead)
      guiFilter &= ~(1u << plgoExtended);
    WriteOptionBits<TPlaylistGUIOption>(config, "gui", section, p.GUIOptions, guiFilter);
    WriteOptionBits<TControlBarOption>(config, "gui", "ControlBar" + std::to_string(i), p.ControlBarOptions,
                                       detail::EnumAllBits(TypeInfoOf<TControlBarOption>()));
    WriteOptionBits<TProgressBarOption>(config, "gui", section, p.ProgressBarOptions, kProgressBarFilter,
                                        "ProgressBar");
    config->WriteString("gui", section, "TimeFormatDuration", p.TimeFormatDuration);
    config->WriteString("gui", section, "TimeFormatRamp", p.TimeFormatRamp);
    config->WriteString("gui", section, "TimeFormatRampOverlay", p.TimeFormatRampOverlay);
    config->WriteString("gui", section, "TimeFormatEOFWarningOverlay", p.TimeFormatEOFWarningOverlay);
    config->WriteString("gui", section, "AutoCommentFormat", LinesToStored(p.AutoCommentFormat));
    for (int j = 0; j < p.PlayerCount; ++j) {
      const TPlayerConfig& r = fPlayerConfig[size_t(i)][size_t(j)];
      const std::string ps = PlayerSection(i, j);
      config->WriteString(main, ps, "Name", r.Name);
      config->WriteColor(main, ps, "Color", r.Color);
      config->WriteInteger(main, ps, "EOFWarning", r.EOFWarning);
      config->WriteInteger(main, ps, "FadeDuration", r.FadeDuration);
      WriteOptionBits<TPlayerControlOption>(config, main, ps, r.ControlOptions,
                                            detail::EnumAllBits(TypeInfoOf<TPlayerControlOption>()));
      WriteOptionBits<TPlayerOption>(config, "gui", ps, r.GUIOptions, kPlayerOptionFilter);
      WriteOptionBits<TProgressBarOption>(config, "gui", ps, r.ProgressBarOptions, kProgressBarFilter, "ProgressBar");
      WriteOptionBits<TWaveformOption>(config, "gui", ps, r.WaveformOptions, kWaveformFilter, "Waveform");
      WriteOptionBits<TPeakmeterOption>(config, "gui", ps, r.PeakmeterOptions, kPeakmeterFilter, "Peakmeter");
      // "Show" and "Button" surround the member's key here just as they do in ReadRecords.
      WriteOptionBits<TPlayerButton>(config, "gui", ps, r.Buttons, kPlayerButtonFilter, "Show", "Button");
      config->WriteString("gui", ps, "ClickCommand", TEnum<TPlayerCommand>::ToKey(r.ClickCommand));
      config->WriteString("gui", ps, "DisplayMode", TEnum<TPlayerDisplayMode>::ToKey(r.DisplayMode));
      config->WriteString("gui", ps, "TimeFormatRemain", r.TimeFormatRemain);
      config->WriteString("gui", ps, "TimeFormatElapsed", r.TimeFormatElapsed);
      config->WriteString("gui", ps, "TimeFormatRamp", r.TimeFormatRamp);
      config->WriteString(main, ps, "AutoLoadItemTypes",
                          TEnumSet<TPlaylistItemTypes>::ToString(TPlaylistItemTypes::FromBits(r.AutoLoadItemTypes)));
    }
  }
  // The adapters' pages follow the records in registration order, inside the same change set. If
  // one of them raises, the later ones are skipped and Save withdraws what was written so far, the
  // records included.
  for (TBaseConfigPageForm* page : fPages) {
    page->Save();
    page->SavePermanently();
  }
}

void TConfigForm::CancelClicked() { reject(); }

void TConfigForm::reject() {
  // Escape, the frame's close button and Cancel all end here: the edits go
  // only when the user says so.  The window's own ends (a wrong password,
  // an import that replaced the configuration) need no question.
  if (!fCloseWithoutAsking && !ConfirmDlg(Translate("Discard all changes and close?"), false)) return;
  QDialog::reject();
}

void TConfigForm::CloseWithoutAsking(int iResult) {
  // The flag goes up before done(), so that a reject() arriving during the closing passes without
  // the question. It is not reset: a window closed this way is finished.
  fCloseWithoutAsking = true;
  done(iResult);
}

void TConfigForm::showEvent(QShowEvent* iEvent) {
  QDialog::showEvent(iEvent);
  // The check opens dialogs and may close the window, so it waits until the show event is over. By
  // then exec() has its event loop running, which done() needs in order to end it.
  QTimer::singleShot(0, this, [this] { CheckOnShow(); });
}

void TConfigForm::CheckOnShow() {
  // Once per opening: a window shown again (restored from the task bar) keeps
  // its edits without a second question, which could only throw them away.
  if (!fFirstShow) return;
  // Cleared before the password dialog opens, because that dialog runs its own event loop in which
  // another show event could start the check a second time.
  fFirstShow = false;
  TRef<IConfiguration> config = fInstance->GetConfig();
  // Comes before the other steps: after a wrong password neither the start-up errors nor the
  // question about an import appear.
  if (!TPasswordCheckForm::CheckPassword(config->ReadPassword("passwords", "Passwords", "Config", ""))) {
    CloseWithoutAsking();
    return;
  }
  ShowInitializationErrors(this, fInstance);
  // Only where there is an older version to import from: a fresh
  // installation is not asked a question it has no answer to.
  if (!config->ConfigExists(MainCategory()) && !OlderVersionFolders().empty()) {
    const int answer =
        MessageDlgEx(Translate("Do you want to import the configuration from an older program version?"),
                     mtConfirmation, Translate("Upgrade"), {Translate("Yes"), Translate("No")}, 1, 1);
    // The answer is the position in the button list, so 0 is "Yes". Selecting the node goes
    // through the normal selection slot, which shows the page and fills the list of older
    // versions; the import itself still has to be started there.
    if (answer == 0) tvMenu->setCurrentItem(fUpgradeNode);
  }
}

// ---- The run mode ------------------------------------------------------------------

void TConfigMainWindowClass::Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>&) {
  const std::string title = std::string(ProductName) + " " + Translate("Configuration");
  // The form is created inside the callback, because Qt widgets need the application object to
  // exist. The icon is set before it, so the window has it from the start. exec() blocks until the
  // window closes, and its result is not used, as saving has happened by then.
  RunGUIMode(title, [&] {
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("mainicon_01"))));
    TConfigForm form(iInstance);
    form.exec();
  });
}

}  // namespace tessaron
