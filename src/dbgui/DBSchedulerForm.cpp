/*
 * Fills a range of days with generated playlists, one hour after the other, while the window stays
 * usable. On opening, a background thread reads the sub-playlists, their template assignments and
 * the template names, and the start button is released only when these have arrived. A run then
 * circles between RunHour, the background generation and NextHour until the end of the range or a
 * cancel, and Finish puts the window back. Canceling only sets a flag that is looked at between
 * hours, so an hour already in work is completed and may still be saved.
 */
#include "dbgui/DBSchedulerForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "browsers/DBTextPlaylistTreeView.h"
#include "db/DBPlaylistGenerator.h"
#include "dbgui/DBDayRange.h"
#include "dbgui/DBLogin.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/BackgroundCall.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PersistentStorage.h"
#include "model/Playlist.h"

namespace tessaron {

TGeneratorRun::TGeneratorRun(TRef<IInstanceData> iInstance, TRef<IDBConnection> iDatabase, TDateTime iStart)
    : Instance(std::move(iInstance)), Database(std::move(iDatabase)), Start(iStart) {}

// Defined here because the unique_ptr to the generator needs the complete type to delete it.
TGeneratorRun::~TGeneratorRun() = default;

// A missing list or an index outside it falls back to 3600: with two entries, index 2 gets 3600
// just as -1 does.
double SubPlaylistTarget(const TRef<IStrings>& iSubPlaylists, int iIndex) {
  return iSubPlaylists && iIndex >= 0 && iIndex < iSubPlaylists->GetCount() ? double(iSubPlaylists->GetData(iIndex))
                                                                            : 3600.0;
}

// Ends in one of several ways: a playlist with its warnings, a Message when the generator refuses,
// neither of the two when it returns nothing, or iError when something else throws. A negative
// iSaveInto generates without saving. The ID and the numbers are captured as copies, since the
// caller's references may be gone before the thread gets to them.
void GenerateHourInBackground(QObject* iReceiver, const std::shared_ptr<TGeneratorRun>& iRun,
                              const std::string& iTemplateID, TDateTime iSlot, double iTarget, int iSaveInto,
                              std::function<void(TGeneratedHour iHour, const std::string& iError)> iDone) {
  // The thread holds the run (generator and connection), never the window.
  RunInBackground<TGeneratedHour>(
      iReceiver, "GenerateHour",
      [run = iRun, id = iTemplateID, iSlot, iTarget, iSaveInto] {
        TGeneratedHour result;
        TRef<IStrings> warnings;
        // The generator reads its settings when it is made: on this thread too.
        if (!run->Generator)
          run->Generator = std::make_unique<TDBPlaylistGenerator>(run->Instance, run->Database, run->Start);
        // The generator stays in the run and serves its later hours too. Nothing locks it, so two
        // calls for the same run must not overlap; the scheduler starts the next hour only after
        // this one has reported back.
        TDBPlaylistGenerator* generator = run->Generator.get();
        try {
          result.Generated = generator->GenerateSinglePlaylist(id, iSlot, iTarget, warnings);
        } catch (const EMessage& e) {
          // The user must fix the template or the library first: the hour
          // stays as it was.
          result.Message = e.what();
          return result;
        }
        if (!result.Generated) return result;
        // The list starts as null and stays so if the generator sets none, hence the check.
        for (int32_t i = 0; warnings && i < warnings->GetCount(); ++i) result.Warnings.push_back(warnings->GetItem(i));
        if (const std::string shortHour = generator->ShortHourWarning(iTarget); !shortHour.empty())
          result.Warnings.push_back(shortHour);
        // Stands outside the try block: a failed saving leaves as an exception and reaches the
        // caller as iError, not as a Message about the template.
        if (iSaveInto >= 0) run->Database->SavePlaylist(iSlot, iSaveInto, result.Generated);
        return result;
      },
      std::move(iDone));
}

// What the window reads when it opens.
struct TDBSchedulerForm::TAssignmentsRead {
  TRef<IStrings> SubPlaylists;
  // Indexed by the sub-playlist's number; the loader puts in at least one entry.
  std::vector<TTemplateAssignments> Assignment;
  std::vector<std::pair<std::string, std::string>> Templates;
};

// Builds the window and starts the loading, but does not wait for it: until AssignmentsRead runs,
// the start button is disabled and the sub-playlist box hidden.
TDBSchedulerForm::TDBSchedulerForm(QWidget* iOwner, int iSubPlaylist, const TRef<IDBConnection>& iDatabase,
                                   const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance), fDatabase(iDatabase), fSubPlaylist(iSubPlaylist) {
  setObjectName("DBSchedulerForm");
  setWindowTitle(QStr(Translate("Mini Scheduler")));
  resize(900, 680);
  // The ticked hours are remembered separately for each database.
  fPreferencesSection = "DBScheduler " + fDatabase->GetUniqueID();

  auto* layout = new QVBoxLayout(this);
  pnlTop = new QWidget(this);
  pnlTop->setObjectName("pnlTop");
  auto* top = new QHBoxLayout(pnlTop);
  top->setContentsMargins(0, 0, 0, 0);
  // Cuts off the time of day, so the range starts from a whole day: 45000.6 becomes 45000.
  fDays = std::make_unique<TDayRangeControls>(pnlTop, std::floor(Now()));
  auto* days = new QVBoxLayout();
  days->addWidget(fDays->gbFirstDay);
  days->addWidget(fDays->gbLastDay);
  cbCategory = new QComboBox(pnlTop);
  cbCategory->setObjectName("cbCategory");
  days->addWidget(cbCategory);
  days->addStretch();
  top->addLayout(days);
  gbHours = new THoursGroup(pnlTop, 6);
  top->addWidget(gbHours);
  top->addStretch();
  layout->addWidget(pnlTop);

  auto* progress = new QGroupBox(QStr(Translate("Progress")), this);
  auto* progressLayout = new QVBoxLayout(progress);
  pbProgress = new QProgressBar(progress);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setValue(0);
  progressLayout->addWidget(pbProgress);
  memLog = new QPlainTextEdit(progress);
  memLog->setObjectName("memLog");
  memLog->setReadOnly(true);
  progressLayout->addWidget(memLog);
  layout->addWidget(progress, 1);

  auto* preview = new QGroupBox(QStr(Translate("Preview")), this);
  auto* previewLayout = new QVBoxLayout(preview);
  fTreeView = new TDBTextPlaylistTreeView(preview, fDatabase, "SchedulerPlaylist " + fDatabase->GetDatabaseID(),
                                          fInstance);
  fTreeView->setObjectName("SchedulerPreview");
  fTreeView->SetReadOnly(true);
  FitPlaylistViewColumns(fTreeView);
  // The tree keeps this one playlist for the window's lifetime; each generated hour is copied into
  // it, so the list need not be set again.
  fPreviewContent = CreatePlaylist(fInstance);
  fTreeView->SetList(TRef<IBaseList>(fPreviewContent));
  previewLayout->addWidget(fTreeView);
  layout->addWidget(preview, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btnGo = DBToolButton("Go!", "tessaron__16x16__automation__play", this);
  btnGo->setObjectName("btnGo");
  btnClose = DBToolButton("Close", "tessaron__16x16__button__close", this);
  btnClose->setObjectName("btnClose");
  buttons->addWidget(btnGo);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  connect(btnGo, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Go(); }); });
  connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });

  if (TRef<IConfiguration> config = fInstance->GetConfig())
    gbHours->ReadFrom(config->ReadString("preferences", fPreferencesSection, "Hours", "0-23"));
  // "Go!" waits for the assignments, read on a thread of their own: a
  // server that does not answer keeps the window open and going.
  btnGo->setEnabled(false);
  cbCategory->setVisible(false);
  memLog->appendPlainText(QStr(Translate("Loading assignments...")));
  RunInBackground<TAssignmentsRead>(
      this, "MiniSchedulerLoad",
      [database = fDatabase] {
        TAssignmentsRead read;
        read.SubPlaylists = database->GetSubPlaylists();
        const int count = read.SubPlaylists ? read.SubPlaylists->GetCount() : 0;
        // Runs at least once, so sub-playlist 0 is read even when there is no list. Go relies on
        // this: its clamp needs a non-empty fAssignment.
        for (int i = 0; i < std::max(1, count); ++i) {
          read.Assignment.emplace_back();
          TRef<IPersistentStorage> answer =
              database->ProcessRequest("GET", "/hourtemplateassignments/" + std::to_string(i), nullptr, nullptr);
          // The entry was added before the request, so an answer that is no array leaves a default
          // entry and the later numbers stay in place.
          if (answer && answer->GetType() == ptArray) LoadTemplateAssignments(answer->AsArray(), read.Assignment.back());
        }
        TRef<IPersistentStorage> templates = database->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr);
        if (templates && templates->GetType() == ptArray)
          for (int32_t i = 0; i < templates->AsArray()->GetCount(); ++i)
            if (TRef<IPersistentObject> o = templates->AsArray()->GetItem(i)->AsObject())
              read.Templates.emplace_back(o->FindString("_id", ""), o->FindString("Name", ""));
        return read;
      },
      [this](TAssignmentsRead iRead, const std::string& iError) { AssignmentsRead(iRead, iError); });
}

// Called when the loading has ended, well or not. After an error fLoaded stays false and the start
// button disabled, so the window can only be closed.
void TDBSchedulerForm::AssignmentsRead(TAssignmentsRead& iRead, const std::string& iError) {
  fLoading = false;
  memLog->clear();
  if (!iError.empty()) {
    // Without the assignments there is nothing to run.
    Log(FormatMessageText(Translate("Error loading assignments: %s"), {iError}));
    return;
  }
  fSubPlaylists = iRead.SubPlaylists;
  fAssignment = std::move(iRead.Assignment);
  fTemplates = std::move(iRead.Templates);
  const int count = fSubPlaylists ? fSubPlaylists->GetCount() : 0;
  // Filled even when it stays hidden for a single sub-playlist, because Go takes the number from
  // its current index.
  FillSubPlaylistComboBox(fSubPlaylists, cbCategory, fSubPlaylist);
  cbCategory->setVisible(count >= 2);
  fLoaded = true;
  btnGo->setEnabled(true);
}

// Saves the ticked hours however the window was closed. The hours group is still alive here, as Qt
// deletes child widgets only in the base class destructor.
TDBSchedulerForm::~TDBSchedulerForm() {
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    config->WriteString("preferences", fPreferencesSection, "Hours", gbHours->Text());
}

// Reads the lines back from the log view. Empty lines are dropped, and a message with line breaks
// counts as several lines.
std::vector<std::string> TDBSchedulerForm::LogLines() const {
  std::vector<std::string> lines;
  const QStringList list = memLog->toPlainText().split('\n', Qt::SkipEmptyParts);
  for (const QString& line : list) lines.push_back(StdStr(line));
  return lines;
}

void TDBSchedulerForm::Log(const std::string& iLine) {
  memLog->appendPlainText(QStr(iLine));
  memLog->verticalScrollBar()->setValue(memLog->verticalScrollBar()->maximum());
}

// An unknown ID is returned itself, so the log still names something when the template list could
// not be read.
std::string TDBSchedulerForm::TemplateName(const std::string& iID) const {
  for (const auto& [id, name] : fTemplates)
    if (id == iID) return name;
  return iID;
}

// The same button starts and cancels: during a run a click only sets the flag and returns.
void TDBSchedulerForm::Go() {
  if (fIsRunning) {
    fCancel = true;
    return;
  }
  if (!fLoaded) return;
  const TByteSet hours = gbHours->Checked();
  if (hours.none()) {
    ShowErrorMessage(Translate("Please select at least one hour."));
    return;
  }
  // An empty box reports index -1, which becomes 0; the upper bound keeps the index inside
  // fAssignment.
  fRunSubPlaylist = std::clamp(cbCategory->currentIndex(), 0, int(fAssignment.size()) - 1);
  const TDateTime first = fDays->FirstDay();
  // Finds the first ticked hour. The search must end because an empty selection was refused above.
  int firstHour = 0;
  while (!hours.test(size_t(firstHour))) ++firstHour;
  // The generator's start is the first ticked hour, though the loop itself begins at midnight:
  // with 6 as the first hour it is the first day plus 0.25.
  fRun = std::make_shared<TGeneratorRun>(fInstance, fDatabase, first + firstHour / 24.0);
  fIsRunning = true;
  fCancel = false;
  pnlTop->setEnabled(false);
  btnClose->setEnabled(false);
  btnGo->setText(QStr(Translate("Cancel")));
  btnGo->setIcon(DBToolIcon("nuvola__16x16__actions__cancel"));
  memLog->clear();
  fCurrent = first;
  // The end is exclusive, the midnight after the last day.
  fEnd = fDays->LastDay() + 1;
  // Unticked hours count too, because NextHour moves the bar for them as well: two days give 48
  // steps.
  pbProgress->setRange(0, int(std::lround(fEnd - fCurrent)) * 24);
  pbProgress->setValue(0);
  QTimer::singleShot(0, this, [this] { RunHour(); });
}

void TDBSchedulerForm::RunHour() {
  if (!fIsRunning) return;
  // The tolerance, far smaller than an hour, keeps rounding in the added 1/24 steps from letting
  // one hour too many through.
  if (fCurrent >= fEnd - 1e-9) {
    Finish(false);
    return;
  }
  const int hour = SlotHour(fCurrent);
  std::string id;
  if (gbHours->IsChecked(hour)) {
    const std::string label = FormatDateTimeEx("ddddd t", fCurrent);
    // ISO days run from 1 for Monday to 7 for Sunday while the table starts at 0, so Wednesday (3)
    // is read at index 2.
    const int day = ISODayOfWeek(fCurrent);
    id = fAssignment[size_t(fRunSubPlaylist)][size_t(day - 1)][size_t(hour)];
    if (id.empty())
      Log(FormatMessageText(Translate("Skipping %s: no template"), {label}));
    else
      Log(FormatMessageText(Translate("Processing %s with template \"%s\""), {label, TemplateName(id)}));
  }
  // Covers both an unticked hour, passed over silently, and a ticked one without a template, which
  // has been logged.
  if (id.empty()) {
    NextHour();
    return;
  }
  // The generator and the saving run on a thread of their own: the window
  // goes on meanwhile and takes "Cancel"; it owns nothing the thread uses.
  const double target = SubPlaylistTarget(fSubPlaylists, fRunSubPlaylist);
  const TDateTime slot = fCurrent;
  // The same sub-playlist gives the target length and receives the hour, so a generated hour is
  // saved at once without a further question.
  GenerateHourInBackground(
      this, fRun, id, slot, target, fRunSubPlaylist,
      [this, slot](TGeneratedHour iHour, const std::string& iError) {
        if (!iError.empty()) {
          // A request or the saving failed: the window comes back before
          // the error is shown.
          Log(iError);
          Finish(true);
          ShowErrorMessage(iError);
          return;
        }
        if (!iHour.Message.empty()) {
          Log(iHour.Message);
          // A refused template ends the run: NextHour, called below, sees the flag and goes no
          // further.
          fCancel = true;
          ShowErrorMessage(iHour.Message);
        }
        for (const std::string& warning : iHour.Warnings)
          Log(FormatMessageText(Translate("Warning: %s"), {warning}));
        if (iHour.Generated) {
          // The base time is set after the copying, so the preview ends up at this slot whatever
          // the copied content brought along.
          fPreviewContent->Assign(TRef<ISerializable>(iHour.Generated));
          fPreviewContent->SetBaseTime(slot);
        }
        NextHour();
      });
}

void TDBSchedulerForm::NextHour() {
  pbProgress->setValue(pbProgress->value() + 1);
  fCurrent += 1.0 / 24;
  // Whole days stay whole: the sum of 24 hour steps drifts off midnight.
  if (SlotHour(fCurrent) == 0) fCurrent = std::round(fCurrent);
  // Looked at only after the step, so a cancel during the last hour is still reported as canceled.
  if (fCancel) {
    Log(Translate("Canceled."));
    pbProgress->setValue(0);
    Finish(true);
    return;
  }
  // Goes through the event queue instead of calling RunHour directly. Direct calls would nest
  // deeper with every skipped hour, 720 for thirty unticked days, and clicks on "Cancel" would not
  // get through in between.
  QTimer::singleShot(0, this, [this] { RunHour(); });
}

// iCanceled only decides whether "Finished." is logged. Dropping the run releases its generator,
// so the next start makes a new one with its own start time.
void TDBSchedulerForm::Finish(bool iCanceled) {
  if (!iCanceled) Log(Translate("Finished."));
  fIsRunning = false;
  fCancel = false;
  pnlTop->setEnabled(true);
  btnClose->setEnabled(true);
  btnGo->setText(QStr(Translate("Go!")));
  btnGo->setIcon(DBToolIcon("tessaron__16x16__automation__play"));
  fPreviewContent->Clear();
  fRun.reset();
}

void TDBSchedulerForm::reject() {
  // Escape during a run stops it; the window stays until it has.
  if (fIsRunning) {
    fCancel = true;
    return;
  }
  QDialog::reject();
}

// Closing by the window frame follows the same rule as Escape. The ignored event is not repeated
// later: once the run has stopped, the user has to close the window again.
void TDBSchedulerForm::closeEvent(QCloseEvent* iEvent) {
  if (fIsRunning) {
    fCancel = true;
    iEvent->ignore();
    return;
  }
  QDialog::closeEvent(iEvent);
}

}  // namespace tessaron
