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
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PersistentStorage.h"
#include "model/Playlist.h"

namespace tessaron {

TDBSchedulerForm::TDBSchedulerForm(QWidget* iOwner, int iSubPlaylist, const TRef<IDBConnection>& iDatabase,
                                   const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance), fDatabase(iDatabase), fSubPlaylist(iSubPlaylist) {
  setObjectName("DBSchedulerForm");
  setWindowTitle(QStr(Translate("Mini Scheduler")));
  resize(900, 680);
  fPreferencesSection = "DBScheduler " + fDatabase->GetUniqueID();

  auto* layout = new QVBoxLayout(this);
  pnlTop = new QWidget(this);
  pnlTop->setObjectName("pnlTop");
  auto* top = new QHBoxLayout(pnlTop);
  top->setContentsMargins(0, 0, 0, 0);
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
  fSubPlaylists = fDatabase->GetSubPlaylists();
  const int count = fSubPlaylists ? fSubPlaylists->GetCount() : 0;
  for (int i = 0; i < std::max(1, count); ++i) {
    fAssignment.emplace_back();
    TRef<IPersistentStorage> answer =
        fDatabase->ProcessRequest("GET", "/hourtemplateassignments/" + std::to_string(i), nullptr, nullptr);
    if (answer && answer->GetType() == ptArray) LoadTemplateAssignments(answer->AsArray(), fAssignment.back());
  }
  FillSubPlaylistComboBox(fSubPlaylists, cbCategory, fSubPlaylist);
  cbCategory->setVisible(count >= 2);
  TRef<IPersistentStorage> templates = fDatabase->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr);
  if (templates && templates->GetType() == ptArray)
    for (int32_t i = 0; i < templates->AsArray()->GetCount(); ++i)
      if (TRef<IPersistentObject> o = templates->AsArray()->GetItem(i)->AsObject())
        fTemplates.emplace_back(o->FindString("_id", ""), o->FindString("Name", ""));
}

TDBSchedulerForm::~TDBSchedulerForm() {
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    config->WriteString("preferences", fPreferencesSection, "Hours", gbHours->Text());
}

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

std::string TDBSchedulerForm::TemplateName(const std::string& iID) const {
  for (const auto& [id, name] : fTemplates)
    if (id == iID) return name;
  return iID;
}

void TDBSchedulerForm::Go() {
  if (fIsRunning) {
    fCancel = true;
    return;
  }
  const TByteSet hours = gbHours->Checked();
  if (hours.none()) {
    ShowErrorMessage(Translate("Please select at least one hour."));
    return;
  }
  fRunSubPlaylist = std::clamp(cbCategory->currentIndex(), 0, int(fAssignment.size()) - 1);
  const TDateTime first = fDays->FirstDay();
  int firstHour = 0;
  while (!hours.test(size_t(firstHour))) ++firstHour;
  fGenerator = std::make_unique<TDBPlaylistGenerator>(fInstance, fDatabase, first + firstHour / 24.0);
  fIsRunning = true;
  fCancel = false;
  pnlTop->setEnabled(false);
  btnClose->setEnabled(false);
  btnGo->setText(QStr(Translate("Cancel")));
  btnGo->setIcon(DBToolIcon("nuvola__16x16__actions__cancel"));
  memLog->clear();
  fCurrent = first;
  fEnd = fDays->LastDay() + 1;
  pbProgress->setRange(0, int(std::lround(fEnd - fCurrent)) * 24);
  pbProgress->setValue(0);
  QTimer::singleShot(0, this, [this] { RunHour(); });
}

void TDBSchedulerForm::RunHour() {
  if (!fIsRunning) return;
  if (fCurrent >= fEnd - 1e-9) {
    Finish(false);
    return;
  }
  const int hour = SlotHour(fCurrent);
  try {
    if (gbHours->IsChecked(hour)) {
      const std::string label = FormatDateTimeEx("ddddd t", fCurrent);
      const int day = ISODayOfWeek(fCurrent);
      const std::string id = fAssignment[size_t(fRunSubPlaylist)][size_t(day - 1)][size_t(hour)];
      if (id.empty()) {
        Log(FormatMessageText(Translate("Skipping %s: no template"), {label}));
      } else {
        Log(FormatMessageText(Translate("Processing %s with template \"%s\""), {label, TemplateName(id)}));
        const double target = fSubPlaylists && fRunSubPlaylist < fSubPlaylists->GetCount()
                                  ? double(fSubPlaylists->GetData(fRunSubPlaylist))
                                  : 3600.0;
        TRef<IStrings> warnings;
        TRef<IPlaylist> generated;
        try {
          generated = fGenerator->GenerateSinglePlaylist(id, fCurrent, target, warnings);
        } catch (const EMessage& e) {
          // The user must fix the template or the library first: this hour
          // stays as it was and the run ends here.
          Log(e.what());
          ShowErrorMessage(e.what());
          fCancel = true;
        }
        if (generated) {
          for (int32_t i = 0; warnings && i < warnings->GetCount(); ++i)
            Log(FormatMessageText(Translate("Warning: %s"), {warnings->GetItem(i)}));
          if (const std::string shortHour = fGenerator->ShortHourWarning(target); !shortHour.empty())
            Log(FormatMessageText(Translate("Warning: %s"), {shortHour}));
          fPreviewContent->Assign(TRef<ISerializable>(generated));
          fPreviewContent->SetBaseTime(fCurrent);
          fDatabase->SavePlaylist(fCurrent, fRunSubPlaylist, generated);
        }
      }
    }
  } catch (const std::exception& e) {
    // A request or the saving failed: the window comes back before the
    // error is shown.
    Log(e.what());
    Finish(true);
    ShowErrorMessage(e.what());
    return;
  }
  pbProgress->setValue(pbProgress->value() + 1);
  fCurrent += 1.0 / 24;
  // Whole days stay whole: the sum of 24 hour steps drifts off midnight.
  if (SlotHour(fCurrent) == 0) fCurrent = std::round(fCurrent);
  if (fCancel) {
    Log(Translate("Canceled."));
    pbProgress->setValue(0);
    Finish(true);
    return;
  }
  QTimer::singleShot(0, this, [this] { RunHour(); });
}

void TDBSchedulerForm::Finish(bool iCanceled) {
  if (!iCanceled) Log(Translate("Finished."));
  fIsRunning = false;
  fCancel = false;
  pnlTop->setEnabled(true);
  btnClose->setEnabled(true);
  btnGo->setText(QStr(Translate("Go!")));
  btnGo->setIcon(DBToolIcon("tessaron__16x16__automation__play"));
  fPreviewContent->Clear();
  fGenerator.reset();
}

void TDBSchedulerForm::reject() {
  // Escape during a run stops it; the window stays until it has.
  if (fIsRunning) {
    fCancel = true;
    return;
  }
  QDialog::reject();
}

void TDBSchedulerForm::closeEvent(QCloseEvent* iEvent) {
  if (fIsRunning) {
    fCancel = true;
    iEvent->ignore();
    return;
  }
  QDialog::closeEvent(iEvent);
}

}  // namespace tessaron
