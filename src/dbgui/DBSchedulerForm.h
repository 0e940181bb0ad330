// "Mini Scheduler": generates the hour playlists of a range of days and a
// set of hours from the hour templates assigned to each weekday and hour,
// and saves them into the database.
//
// The run goes hour by hour: each hour is generated and saved on a thread
// of its own, so the window repaints, shows each generated hour in its
// preview and takes "Cancel" while the generator works; a run that was
// cancelled stops after the hour at hand.  A window that goes during a run
// (the program ends) leaves the hour at hand to its thread, which holds
// the generator and the connection itself.  A message of the generator for the user (no item for a
// template entry it cannot leave out) is logged and shown, and ends the
// run: nothing is saved for that hour.  Other errors end the run the same
// way and are shown.
//
// The window opens at once: the sub-playlists, their template assignments
// and the templates are read on a thread of their own, and "Go!" waits
// for them (a read that failed is named in the log and leaves it off).
//
// Settings: "preferences", section "DBScheduler " + the connection's unique
// ID, key "Hours" (the checked hours as "0-5, 22-23"; default all).
//
// The window itself lives in the GUI thread only.
#pragma once

#include <QDialog>
#include <functional>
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

// A generator that serves hours one after the other, each on a thread of its
// own: made by the thread of the first hour (it reads its settings then),
// used by one hour's thread after the other, never by two at once.
struct TGeneratorRun {
  TRef<IInstanceData> Instance;
  TRef<IDBConnection> Database;
  // The reference slot of the generator's settings.
  TDateTime Start = 0;
  std::unique_ptr<TDBPlaylistGenerator> Generator;
  TGeneratorRun(TRef<IInstanceData> iInstance, TRef<IDBConnection> iDatabase, TDateTime iStart);
  ~TGeneratorRun();
};

// What the generator made of one hour.
struct TGeneratedHour {
  TRef<IPlaylist> Generated;
  // The generator's warnings, then the short hour's.
  std::vector<std::string> Warnings;
  // The generator's message for the user: nothing was generated (or saved).
  std::string Message;
};

// Generates the hour iSlot from the template iTemplateID on a thread of its
// own, filled up to iTarget seconds, and saves it into the sub-playlist
// iSaveInto unless that is negative.  iDone gets the hour in the GUI thread
// unless iReceiver went first; iError: a request or the saving failed.
void GenerateHourInBackground(QObject* iReceiver, const std::shared_ptr<TGeneratorRun>& iRun,
                              const std::string& iTemplateID, TDateTime iSlot, double iTarget, int iSaveInto,
                              std::function<void(TGeneratedHour iHour, const std::string& iError)> iDone);

// The target duration of a sub-playlist in seconds (an hour when unknown).
double SubPlaylistTarget(const TRef<IStrings>& iSubPlaylists, int iIndex);

class TDBSchedulerForm : public QDialog {
 public:
  TDBSchedulerForm(QWidget* iOwner, int iSubPlaylist, const TRef<IDBConnection>& iDatabase,
                   const TRef<IInstanceData>& iInstance);
  ~TDBSchedulerForm() override;

  // "Go!": starts a run, or asks a running one to stop.
  void Go();
  bool IsRunning() const noexcept { return fIsRunning; }
  // Whether the assignments are still on their way (and whether they came).
  bool Loading() const noexcept { return fLoading; }
  bool Loaded() const noexcept { return fLoaded; }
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
  // One pass of the run: the hour at fCurrent, then the next pass.
  void RunHour();
  // Steps to the next hour and schedules its pass (or ends a cancelled run).
  void NextHour();
  void Finish(bool iCanceled);
  std::string TemplateName(const std::string& iID) const;
  struct TAssignmentsRead;
  // Takes what the read of the assignments brought.
  void AssignmentsRead(TAssignmentsRead& iRead, const std::string& iError);

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  int fSubPlaylist = 0;
  std::string fPreferencesSection;
  TRef<IStrings> fSubPlaylists;
  std::vector<TTemplateAssignments> fAssignment;
  std::vector<std::pair<std::string, std::string>> fTemplates;
  TRef<IPlaylist> fPreviewContent;

  bool fLoading = true;
  bool fLoaded = false;
  bool fIsRunning = false;
  bool fCancel = false;
  int fRunSubPlaylist = 0;
  TDateTime fCurrent = 0;
  TDateTime fEnd = 0;
  // The run's generator, shared with the thread of the hour at hand.
  std::shared_ptr<TGeneratorRun> fRun;
};

}  // namespace tessaron
