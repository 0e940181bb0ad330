// The configuration utility: the main window of the "config" run mode.  A
// page tree on the left, the selected page on the right: its own pages for
// the playlists and their players, every page a module registered under
// IConfigPageAdapter (placed in the tree by its path), and the import of an
// older installation.  Nothing is written before Save, which writes the
// playlist and player records and then lets every page save, in creation
// order; Cancel discards.  While it is open the window answers the
// instance's engine information, so pages see the counts being edited.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/Configuration.h"
#include "interfaces/Graphics.h"
#include "interfaces/GUITypes.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QComboBox;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessaron {

class TBaseConfigPageForm;
class TConfigFormEngineInfo;

constexpr int MaxConfigPlaylists = 10;
constexpr int MaxConfigPlayers = 10;

struct TPlaylistConfig {
  int32_t PlayerCount = 2;
  uint32_t ControlOptions = 0x3CD;
  uint32_t GUIOptions = DefaultPlaylistGUIOptionBits;
  // The row style (two-line rows) as read, and whether the station set it:
  // one it never set follows the screen in the playout window, so it is
  // only written once changed here.
  bool ExtendedRead = true;
  bool ExtendedConfigured = false;
  uint32_t ControlBarOptions = DefaultControlBarOptionBits;
  uint32_t ProgressBarOptions = DefaultProgressBarOptionBits;
  int32_t MaxHistoryCount = 0;
  std::string TimeFormatDuration, TimeFormatRamp, TimeFormatRampOverlay, TimeFormatEOFWarningOverlay;
  std::string AutoCommentFormat;  // line breaks as '\n'
};

struct TPlayerConfig {
  std::string Name;
  TColor Color = 0;
  int32_t EOFWarning = 10;
  int32_t FadeDuration = 0;
  uint32_t GUIOptions = DefaultPlayerOptionBits;
  uint32_t ControlOptions = DefaultPlayerControlOptionBits;
  uint32_t Buttons = DefaultPlayerButtonBits;
  uint32_t ProgressBarOptions = DefaultProgressBarOptionBits;
  uint32_t WaveformOptions = 0x201D;
  uint32_t PeakmeterOptions = 3;
  TPlayerCommand ClickCommand = pcNone;
  TPlayerDisplayMode DisplayMode = dmRemain;
  std::string TimeFormatRemain, TimeFormatElapsed, TimeFormatRamp;
  uint32_t AutoLoadItemTypes = 0;
};

class TConfigForm : public QDialog {
 public:
  // The page indices of the window's own pages.
  enum { tsWelcome = 0, tsPlaylists = 1, tsPlaylist = 2, tsPlayer = 3, tsUpgrade = 4 };

  explicit TConfigForm(const TRef<IInstanceData>& iInstance, QWidget* iParent = nullptr);
  ~TConfigForm() override;

  // Writes everything (records, then every page) and closes; all files or
  // none: after an error nothing is written and the window stays open.
  void Save();
  // Asks "Discard all changes and close?"; Yes closes without writing.
  void CancelClicked();
  // Cancel, Escape and the frame's close button: asks as CancelClicked.
  void reject() override;
  // Starts the import from the folder in edUpgradeFolder.
  void StartUpgrade();

  // The tree node's page index (-1 for none).
  static int PageIndexOf(QTreeWidgetItem* iNode);
  // The registered pages in creation order.
  const std::vector<TBaseConfigPageForm*>& Pages() const noexcept { return fPages; }
  int32_t PlaylistCount() const noexcept { return fPlaylistCount; }
  TPlaylistConfig& PlaylistConfig(int i) { return fPlaylistConfig[size_t(i)]; }
  TPlayerConfig& PlayerConfig(int i, int j) { return fPlayerConfig[size_t(i)][size_t(j)]; }
  int32_t CartPlayerCount() const noexcept { return fCartPlayerCount; }
  void SetCartPlayerCount(int32_t iValue);

  QTreeWidget* tvMenu = nullptr;
  QStackedWidget* pcConfig = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QLabel* lblWelcome = nullptr;
  // Playlists page.
  QSpinBox* udPlaylistCount = nullptr;
  // Playlist page.
  QSpinBox* udPlayerCount = nullptr;
  QSpinBox* udPlaylistMaxHistoryCount = nullptr;
  QListWidget* clbPlaylistControlOptions = nullptr;
  QListWidget* clbPlaylistGUIOptions = nullptr;
  QListWidget* clbControlBarOptions = nullptr;
  QListWidget* clbPlaylistProgressBarOptions = nullptr;
  QComboBox* cbTimeFormatDuration = nullptr;
  QComboBox* cbTimeFormatRamp = nullptr;
  QComboBox* cbTimeFormatRampOverlay = nullptr;
  QComboBox* cbTimeFormatEOFWarningOverlay = nullptr;
  QPlainTextEdit* mmAutoCommentFormat = nullptr;
  // Player page.
  QLineEdit* edPlayerCaption = nullptr;
  QPushButton* btnPlayerColor = nullptr;
  QSpinBox* udEOFWarning = nullptr;
  QSpinBox* udFadeDuration = nullptr;
  QListWidget* clbPlayerOptions = nullptr;
  QListWidget* clbPlayerControlOptions = nullptr;
  QListWidget* clbPlayerButtons = nullptr;
  QListWidget* clbPlayerProgressBarOptions = nullptr;
  QListWidget* clbWaveformOptions = nullptr;
  QListWidget* clbPeakmeterOptions = nullptr;
  QListWidget* clbItemTypes = nullptr;
  QComboBox* cbClickCommand = nullptr;
  QComboBox* cbDisplayMode = nullptr;
  QComboBox* cbTimeFormatRemain = nullptr;
  QComboBox* cbTimeFormatElapsed = nullptr;
  QComboBox* cbPlayerTimeFormatRamp = nullptr;
  // Upgrade page.
  QTreeWidget* lvOldVersions = nullptr;
  QLineEdit* edUpgradeFolder = nullptr;
  QPushButton* btnUpgradeSourceSelect = nullptr;
  QPushButton* btnUpgradeStart = nullptr;

 protected:
  void showEvent(QShowEvent* iEvent) override;

 private:
  void BuildPages();
  void BuildFrame();
  void BuildMenuTree();
  void BuildWelcomePage();
  void BuildPlaylistsPage();
  void BuildPlaylistPage();
  void BuildPlayerPage();
  void BuildUpgradePage();
  void ReadRecords();
  void RebuildPlaylistNodes();
  void RebuildPlayerNodes(int iPlaylist);
  void RebuildDeviceNodes();
  QTreeWidgetItem* PlaceInTree(const std::string& iPath, int iPageIndex);
  void ShowNode(QTreeWidgetItem* iNode);
  void PlaylistShow();
  void PlayerShow();
  void UpgradeShow();
  // The data folders of older program versions beside this one, sorted.
  std::vector<std::string> OlderVersionFolders() const;
  void CheckOnShow();
  // Closes without asking (saved, a refused password, an import done).
  void CloseWithoutAsking(int iResult = QDialog::Rejected);
  void SaveRecordsAndPages(const TRef<IConfiguration>& iConfig);

  TRef<IInstanceData> fInstance;
  TRef<TConfigFormEngineInfo> fEngineInfo;
  std::array<TPlaylistConfig, MaxConfigPlaylists> fPlaylistConfig;
  std::array<std::array<TPlayerConfig, MaxConfigPlayers>, MaxConfigPlaylists> fPlayerConfig;
  TPlaylistConfig* fCurrentPlaylistConfig = nullptr;
  TPlayerConfig* fCurrentPlayerConfig = nullptr;
  int32_t fPlaylistCount = 1;
  int32_t fCartPlayerCount = 0;
  QTreeWidgetItem* fPlaylistRootNode = nullptr;
  QTreeWidgetItem* fUpgradeNode = nullptr;
  std::vector<TBaseConfigPageForm*> fPages;
  bool fUpgradePageShown = false;
  bool fFirstShow = true;
  bool fCloseWithoutAsking = false;
  bool fLoading = false;
};

// The "config" run mode: the configuration utility as the main window.
class TConfigMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "config"; }
  void Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles) override;
};


}  // namespace tessaron
