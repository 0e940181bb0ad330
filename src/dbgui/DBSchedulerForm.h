// "Mini Scheduler": generates the hour playlists of a range of days and a
// set of hours from the hour templates assigned to each weekday and hour,
// and saves them into the database.
//
// The run goes hour by hour through the window's event loop (one hour per
// pass), so the window repaints, shows each generated hour in its preview
// and takes "Cancel" between hours; a run that was cancelled stops after
// the hour at hand.  A message of the generator for the user (no item for a
// template entry it cannot leave out) is logged and shown, and ends the
// run: nothing is saved for that hour.  Other errors end the run the same
// way and are shown.
//
// Settings: "preferences", section "DBScheduler " + the connection's unique
// ID, key "Hours" (the checked hours as "0-5, 22-23"; default all).
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/DBTypes.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"

class QComboBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tessaron {

class TDayRangeControls;
class TDBPlaylistGenerator;
class TDBTextPlaylistTreeView;
class THoursGroup;

class TDBSchedulerForm : public QDialog {
 public:
  TDBSchedulerForm(QWidget* iOwner, int iSubPlaylist, const TRef<IDBConnection>& iDatabase,
                   const TRef<IInstanceData>& iInstance);
  ~TDBSchedulerForm() override;

  // "Go!": starts a run, or asks a running one to stop.
  void Go();
  bool IsRunning() const noexcept { return fIsRunning; }
  std::vector<std::string> LogLines() const;
  int TemplateCount() const noexcept { return int(fTemplates.size()); }

  std::unique_ptr<TDayRangeControls> fDays;
  THoursGroup* gbHours = nullptr;
  QWidget* pnlTop = nullptr;
  QProgressBar* pbProgress = nullptr;
  QPlainTextEdit* memLog = nullptr;
  QComboBox* cbCategory = nullptr;
  QPushButton* btnGo = nullptr;
  QPushButton* btnClose = nullptr;
  TDBTextPlaylistTreeView* fTreeView = nullptr;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* iEvent) override;

 private:
  void Log(const std::string& iLine);
  // One pass of the run: the hour at fCurrent; schedules the next pass.
  void RunHour();
  void Finish(bool iCanceled);
  std::string TemplateName(const std::string& iID) const;

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  int fSubPlaylist = 0;
  std::string fPreferencesSection;
  TRef<IStrings> fSubPlaylists;
  std::vector<TTemplateAssignments> fAssignment;
  std::vector<std::pair<std::string, std::string>> fTemplates;
  TRef<IPlaylist> fPreviewContent;

  bool fIsRunning = false;
  bool fCancel = false;
  int fRunSubPlaylist = 0;
  TDateTime fCurrent = 0;
  TDateTime fEnd = 0;
  std::unique_ptr<TDBPlaylistGenerator> fGenerator;
};

}  // namespace tessaron
