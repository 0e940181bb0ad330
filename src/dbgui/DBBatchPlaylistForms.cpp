/*
 * Moves playlists into and out of the database by the hour, with one dialog for each direction. On
 * import, SplitPlaylistsIntoHours cuts the loaded playlists into outputs that carry an hour slot;
 * Generate keeps them for the preview and Save hands them to the database, so OK stays disabled
 * until Generate has produced something. On export, the chosen days and hours become a list of
 * slots and file names, which is checked as a whole before the slots are read from the database
 * and written by the chosen exporter. Both loops run through RunWithProgressDetached on captured
 * values and report back through shared objects. Both dialogs keep their last settings in the
 * configuration.
 */
#include "dbgui/DBBatchPlaylistForms.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/Placeholders.h"
#include "browsers/DBTextPlaylistTreeView.h"
#include "dbgui/DBDayRange.h"
#include "dbgui/DBLogin.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/ProgressDialog.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

QToolButton* BatchArrowButton(Qt::ArrowType iArrow, QWidget* iParent) {
  auto* button = new QToolButton(iParent);
  button->setArrowType(iArrow);
  return button;
}

// A copy of entry iIndex of iSource, with a copy of its metadata, appended
// to iTarget; iAdjust may change the copy before it goes in.
void CopyEntry(const TRef<IPlaylist>& iSource, int32_t iIndex, const TRef<IPlaylist>& iTarget,
               const std::function<void(const TRef<IPlaylistItem>&)>& iAdjust = {}) {
  // Working on a clone leaves the source list as it was: the import changes the timing of the copy
  // while its Input page goes on showing the fixed time. An entry whose clone is no playlist item
  // is left out silently.
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iSource->GetItem(iIndex)->Clone());
  if (!item) return;
  if (iAdjust) iAdjust(item);
  TRef<IInterface> metadata;
  // Metadata that is missing or cannot be serialized has no clone; the item is then added without
  // any rather than sharing the source's object.
  if (TRef<ISerializable> source = Supports<ISerializable>(iSource->GetListItemMetadata(iIndex)))
    metadata = TRef<IInterface>(source->Clone());
  if (metadata)
    iTarget->AddWithMetadata(TRef<IInterface>(item), metadata);
  else
    iTarget->Add(TRef<IInterface>(item));
}

// The import dialog's constructor parses this text again with "HH:mm:ss", so the two formats have
// to stay in step.
std::string TimeOfDayText(double iSeconds) { return FormatDuration("hh:nn:ss", false, iSeconds); }

}  // namespace

// Walks all inputs in order and appends copies of their items to the last output, opening a new
// output where the split type asks for one. The outputs take consecutive hours from iFirstSlot,
// except that a fixed time may skip hours. Opening an output does not depend on input borders,
// other than for stNone: the items of a second input go on filling the output the first one left.
// The input playlists are not changed.
std::vector<TOutputPlaylistInfo> SplitPlaylistsIntoHours(const TRef<IInstanceData>& iInstance,
                                                         const std::vector<TRef<IPlaylist>>& iPlaylists,
                                                         TDateTime iFirstSlot, const TPlaylistSplit& iSplit) {
  std::vector<TOutputPlaylistInfo> output;
  // cur is the slot the next output will get, not that of the one being filled. The first slot is
  // used as given; the later ones are rounded to whole hours.
  TDateTime cur = iFirstSlot;
  const auto newOutput = [&] {
    TOutputPlaylistInfo info;
    info.Slot = cur;
    info.Playlist = CreatePlaylist(iInstance);
    info.Playlist->SetBaseTime(cur);
    output.push_back(info);
    cur += 1.0 / 24;
    // Whole hours stay whole however many were added.
    cur = std::round(cur * 24) / 24;
  };
  const std::string lowerText = LowerCase(iSplit.Text);
  // Seconds of the items in the current output. It is counted for all item-wise split types, but
  // read and reset only by stDuration.
  double outputDuration = 0;
  for (const TRef<IPlaylist>& input : iPlaylists) {
    // A null input takes no slot, so the next playlist gets the hour it would have had.
    if (!input) continue;
    // Without splitting, one input becomes one output in the next hour, however long it plays.
    if (iSplit.Type == stNone) {
      newOutput();
      output.back().Playlist->Assign(TRef<ISerializable>(input));
      // Set again after Assign, so that the slot's time holds whatever base time the input brought
      // along.
      output.back().Playlist->SetBaseTime(output.back().Slot);
      continue;
    }
    for (int32_t i = 0; i < input->GetCount(); ++i) {
      TRef<IPlaylistItem> item = input->GetItem(i);
      if (!item) continue;
      bool fromFixedTime = false;
      // Each case has to open an output when there is none yet, because the copy below goes into
      // output.back().
      switch (iSplit.Type) {
        case stFixedTime: {
          const TTiming timing = item->GetTiming();
          const TDateTime fix = item->GetFixTime();
          // Seconds since midnight, rounded to hide floating point noise. The small addition
          // before floor makes a value just under midnight count as the next day's 0:00 instead of
          // 24:00 of the day before.
          const double seconds = std::round((fix - std::floor(fix + 1e-9)) * 86400);
          // Only a hard or soft time on the full hour splits. 08:00:00 gives 28800, a multiple of
          // 3600, and starts an output; 08:30:00 gives 30600 and the item just joins the current
          // one.
          if ((timing == timHard || timing == timSoft) && std::fmod(seconds, 3600) == 0) {
            // The modulo brings a time rounded up to 86400 seconds, which would be hour 24, back
            // to hour 0.
            const int hour = int(seconds / 3600) % 24;
            // The first hour at or after cur whose hour is the fixed time's.
            while (SlotHour(cur) != hour) cur = std::round((cur + 1.0 / 24) * 24) / 24;
            // With cur at 6:00 and an item fixed at 8:00, cur moves to 7:00 and 8:00, the output
            // gets 8:00 and cur becomes 9:00; 6:00 and 7:00 get no output. An item fixed at 7:00
            // after that lands on 7:00 of the following day, as slots only move forward.
            newOutput();
            fromFixedTime = true;
          } else if (output.empty()) {
            // Items ahead of the first full-hour fixed time need an output too; it takes the first
            // slot.
            newOutput();
          }
          break;
        }
        case stDuration:
          // Tested before the item goes in, so items are never cut and an output may run over.
          // With 3600 seconds and items of 1500, the sums before the items are 0, 1500, 3000 and
          // 4500: the third item still joins, the fourth opens the next output. The tolerance
          // absorbs rounding in the sum.
          if (output.empty() || outputDuration >= iSplit.Duration - 1e-6) {
            newOutput();
            outputDuration = 0;
          }
          break;
        case stTitle:
          // Case is ignored and a part of the title is enough; the matching item becomes the first
          // of the new output. An empty search text would be found in every title, so it is kept
          // from splitting here.
          if (output.empty() || (!lowerText.empty() && LowerCase(item->GetTitle()).find(lowerText) != std::string::npos))
            newOutput();
          break;
        case stExactTitle:
          // The whole title has to match, including case, unlike stTitle.
          if (output.empty() || item->GetTitle() == iSplit.Text) newOutput();
          break;
        default:
          break;
      }
      CopyEntry(input, i, output.back().Playlist, [&](const TRef<IPlaylistItem>& iCopy) {
        // The hour itself now says when the item starts.
        if (fromFixedTime) {
          // Only items that opened an hour by their fixed time lose it. A fixed time within the
          // hour, such as 08:30, stays on the copy.
          iCopy->SetTiming(timNormal);
          iCopy->SetFixTime(0);
        }
      });
      outputDuration += item->GetDuration();
    }
  }
  return output;
}

// ---- Playlist Import ----------------------------------------------------------------

TDBBatchPlaylistImportForm::TDBBatchPlaylistImportForm(QWidget* iOwner, int iSubPlaylist, TDateTime iFirstSlot,
                                                       std::vector<TRef<IPlaylist>> iPlaylists,
                                                       const TRef<IDBConnection>& iDatabase,
                                                       const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner),
      fInstance(iInstance),
      fDatabase(iDatabase),
      fFirstSlot(iFirstSlot),
      fSubPlaylist(iSubPlaylist),
      fPlaylists(std::move(iPlaylists)) {
  // Tests the member because the parameter has already been moved from. Past this point there is
  // at least one input, so the first one can be shown.
  if (fPlaylists.empty()) throw EMessage(Translate("No playlists."));
  setObjectName("DBBatchPlaylistImportForm");
  setWindowTitle(QStr(Translate("Playlist Import")));
  resize(900, 680);
  // Stands in on the Output page whenever no generated playlist is selected, so the view does not
  // keep an outdated list.
  fEmpty = CreatePlaylist(fInstance);
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  layout->addWidget(pcMain, 1);

  // "Input"
  auto* input = new QWidget(pcMain);
  auto* inputLayout = new QVBoxLayout(input);
  lblInputCount = new QLabel(
      QStr(FormatMessageText(Translate("%d playlists have been loaded"), {std::to_string(fPlaylists.size())})), input);
  inputLayout->addWidget(lblInputCount);
  auto* inputChooser = new QHBoxLayout();
  btnInputPrevious = BatchArrowButton(Qt::LeftArrow, input);
  cbInputPlaylist = new QComboBox(input);
  cbInputPlaylist->setObjectName("cbInputPlaylist");
  for (size_t i = 0; i < fPlaylists.size(); ++i)
    cbInputPlaylist->addItem(QStr(FormatMessageText(Translate("Playlist %d"), {std::to_string(i + 1)})));
  btnInputNext = BatchArrowButton(Qt::RightArrow, input);
  inputChooser->addWidget(btnInputPrevious);
  inputChooser->addWidget(cbInputPlaylist, 1);
  inputChooser->addWidget(btnInputNext);
  inputLayout->addLayout(inputChooser);
  fInputTreeView = new TDBTextPlaylistTreeView(input, fDatabase, "DBBatchImportInput", fInstance);
  fInputTreeView->setObjectName("DBBatchImportInput");
  fInputTreeView->SetReadOnly(true);
  FitPlaylistViewColumns(fInputTreeView);
  inputLayout->addWidget(fInputTreeView, 1);
  pcMain->addTab(input, DBToolIcon("nuvola__22x22__actions__down"), QStr(Translate("Input")));

  // "Output"
  auto* output = new QWidget(pcMain);
  auto* outputLayout = new QVBoxLayout(output);
  auto* settings = new QHBoxLayout();
  auto* period = new QGroupBox(QStr(Translate("Period")), output);
  auto* periodLayout = new QFormLayout(period);
  auto* when = new QHBoxLayout();
  dtpOutputDate = new QDateEdit(period);
  dtpOutputDate->setObjectName("dtpOutputDate");
  dtpOutputDate->setCalendarPopup(true);
  cbOutputHour = new QComboBox(period);
  cbOutputHour->setObjectName("cbOutputHour");
  // The position in this list is the hour itself, 0 to 23; FirstSlot and the preselection below
  // depend on that.
  for (int hour = 0; hour < 24; ++hour) cbOutputHour->addItem(QStr(FormatDateTimeEx("t", hour / 24.0)));
  when->addWidget(dtpOutputDate);
  when->addWidget(cbOutputHour);
  periodLayout->addRow(QStr(Translate("First day and hour:")), when);
  settings->addWidget(period);
  auto* splitting = new QGroupBox(QStr(Translate("Splitting")), output);
  auto* splitLayout = new QFormLayout(splitting);
  auto* split = new QHBoxLayout();
  cbSplitType = new QComboBox(splitting);
  cbSplitType->setObjectName("cbSplitType");
  // Filled in the order of the enum's values, as Split and UpdateSplitControls take the position
  // for the TSplitType value.
  for (int t = stNone; t <= stExactTitle; ++t)
    cbSplitType->addItem(QStr(Translate(TEnum<TSplitType>::ToCaption(TSplitType(t)))));
  dtpSplitDuration = new QTimeEdit(splitting);
  dtpSplitDuration->setObjectName("dtpSplitDuration");
  dtpSplitDuration->setDisplayFormat("HH:mm:ss");
  dtpSplitDuration->setTime(QTime(1, 0, 0));
  edSplitText = new QLineEdit(splitting);
  edSplitText->setObjectName("edSplitText");
  split->addWidget(cbSplitType);
  split->addWidget(dtpSplitDuration);
  split->addWidget(edSplitText);
  splitLayout->addRow(QStr(Translate("Split input playlist by:")), split);
  settings->addWidget(splitting, 1);
  outputLayout->addLayout(settings);
  auto* chooser = new QHBoxLayout();
  btnOutputGenerate = DBToolButton("Apply/Generate", "tessaron__16x16__icon__history", output);
  btnOutputGenerate->setObjectName("btnOutputGenerate");
  btnOutputPrevious = BatchArrowButton(Qt::LeftArrow, output);
  cbOutputPlaylist = new QComboBox(output);
  cbOutputPlaylist->setObjectName("cbOutputPlaylist");
  btnOutputNext = BatchArrowButton(Qt::RightArrow, output);
  lblOutputStatus = new QLabel(output);
  lblOutputStatus->setObjectName("lblOutputStatus");
  chooser->addWidget(btnOutputGenerate);
  chooser->addWidget(btnOutputPrevious);
  chooser->addWidget(cbOutputPlaylist, 1);
  chooser->addWidget(btnOutputNext);
  outputLayout->addLayout(chooser);
  outputLayout->addWidget(lblOutputStatus);
  auto* category = new QGroupBox(QStr(Translate("Playlist Category")), output);
  gbCategory = category;
  auto* categoryLayout = new QHBoxLayout(category);
  cbCategory = new QComboBox(category);
  cbCategory->setObjectName("cbCategory");
  categoryLayout->addWidget(cbCategory, 1);
  outputLayout->addWidget(category);
  fOutputTreeView = new TDBTextPlaylistTreeView(output, fDatabase, "DBBatchImportOutput", fInstance);
  fOutputTreeView->setObjectName("DBBatchImportOutput");
  fOutputTreeView->SetReadOnly(true);
  FitPlaylistViewColumns(fOutputTreeView);
  outputLayout->addWidget(fOutputTreeView, 1);
  pcMain->addTab(output, DBToolIcon("tessaron__16x16__dbicon__playlist"), QStr(Translate("Output")));

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btnOk = DBToolButton("OK", "tessaron__16x16__prebuffer__ok", this);
  btnOk->setObjectName("btnOk");
  btnCancel = DBToolButton("Cancel", "nuvola__16x16__actions__cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  // Nothing can be saved before Generate has made at least one output.
  btnOk->setEnabled(false);

  // Connected after the combo was filled, so the selection of its first entry went unnoticed; that
  // is why ShowInput is called explicitly further down.
  connect(cbInputPlaylist, &QComboBox::currentIndexChanged, this, [this](int i) { ShowInput(i); });
  connect(btnInputPrevious, &QToolButton::clicked, this,
          [this] { cbInputPlaylist->setCurrentIndex(std::max(0, cbInputPlaylist->currentIndex() - 1)); });
  connect(btnInputNext, &QToolButton::clicked, this, [this] {
    // Stops at the last entry; the previous button stops at the first in the same way, so the
    // arrows do not wrap around.
    cbInputPlaylist->setCurrentIndex(std::min(cbInputPlaylist->count() - 1, cbInputPlaylist->currentIndex() + 1));
  });
  connect(cbOutputPlaylist, &QComboBox::currentIndexChanged, this, [this](int i) { ShowOutput(i); });
  connect(btnOutputPrevious, &QToolButton::clicked, this,
          [this] { cbOutputPlaylist->setCurrentIndex(std::max(0, cbOutputPlaylist->currentIndex() - 1)); });
  connect(btnOutputNext, &QToolButton::clicked, this, [this] {
    cbOutputPlaylist->setCurrentIndex(std::min(cbOutputPlaylist->count() - 1, cbOutputPlaylist->currentIndex() + 1));
  });
  connect(cbSplitType, &QComboBox::currentIndexChanged, this, [this] { UpdateSplitControls(); });
  connect(btnOutputGenerate, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Generate(); }); });
  connect(btnOk, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Save(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  ShowInput(0);
  dtpOutputDate->setDate(DateOfDateTime(fFirstSlot));
  cbOutputHour->setCurrentIndex(SlotHour(fFirstSlot));
  TRef<IStrings> subPlaylists = fDatabase->GetSubPlaylists();
  FillSubPlaylistComboBox(subPlaylists, cbCategory, fSubPlaylist);
  // With fewer than two sub-playlists there is nothing to choose. The hidden combo is still the
  // one Save reads.
  gbCategory->setVisible(subPlaylists && subPlaylists->GetCount() >= 2);
  if (TRef<IConfiguration> config = fInstance->GetConfig()) {
    cbSplitType->setCurrentIndex(
        int(TEnum<TSplitType>::FromKey(config->ReadString("preferences", "PlaylistImport", "Split", "None"), stNone)));
    edSplitText->setText(QStr(config->ReadString("preferences", "PlaylistImport", "SplitText", "")));
    const QTime duration = QTime::fromString(
        QStr(config->ReadString("preferences", "PlaylistImport", "SplitDuration", "01:00:00")), "HH:mm:ss");
    // A text that is no time keeps the picker's value.
    if (duration.isValid()) dtpSplitDuration->setTime(duration);
  }
  // Needed even though the combo is connected: restoring the type that is already selected sends
  // no change signal, and the fields would keep their initial visibility.
  UpdateSplitControls();
}

// Hiding a field does not clear it: Split still reads both, and Save stores both, so a duration or
// text survives a change of the split type.
void TDBBatchPlaylistImportForm::UpdateSplitControls() {
  const int type = cbSplitType->currentIndex();
  dtpSplitDuration->setVisible(type == stDuration);
  edSplitText->setVisible(type == stTitle || type == stExactTitle);
}

void TDBBatchPlaylistImportForm::ShowInput(int iIndex) {
  // A combo without a selection reports -1; the view then keeps what it shows.
  if (iIndex < 0 || iIndex >= int(fPlaylists.size())) return;
  fInputTreeView->SetList(TRef<IBaseList>(fPlaylists[size_t(iIndex)]));
}

void TDBBatchPlaylistImportForm::ShowOutput(int iIndex) {
  // Also reached by Generate with index 0 when nothing was generated, which clears the view by
  // showing the empty playlist.
  if (iIndex < 0 || iIndex >= int(fOutputPlaylists.size()))
    fOutputTreeView->SetList(TRef<IBaseList>(fEmpty));
  else
    fOutputTreeView->SetList(TRef<IBaseList>(fOutputPlaylists[size_t(iIndex)].Playlist));
}

TPlaylistSplit TDBBatchPlaylistImportForm::Split() const {
  TPlaylistSplit split;
  split.Type = TSplitType(std::max(0, cbSplitType->currentIndex()));
  // The time picker is used as a length: its distance from midnight in seconds, so 01:30:00 gives
  // 5400 and 00:00:00 gives 0, which Generate refuses.
  split.Duration = QTime(0, 0).secsTo(dtpSplitDuration->time());
  split.Text = StdStr(edSplitText->text());
  return split;
}

TDateTime TDBBatchPlaylistImportForm::FirstSlot() const {
  // Days with the hour as a fraction: hour 6 adds 6 / 24 = 0.25. A combo without a selection
  // counts as midnight.
  return DateTimeOfDate(dtpOutputDate->date()) + std::max(0, cbOutputHour->currentIndex()) / 24.0;
}

// Rebuilds all outputs from the untouched inputs, so it can be repeated with other settings. A
// refused setting returns before anything is replaced, and the previous outputs stay. Later edits
// of the period or the splitting reach the outputs only at the next Generate.
void TDBBatchPlaylistImportForm::Generate() {
  const TPlaylistSplit split = Split();
  if ((split.Type == stTitle || split.Type == stExactTitle) && split.Text.empty()) {
    edSplitText->setFocus();
    ShowErrorMessage(Translate("Please enter some text to be used for splitting."));
    return;
  }
  if (split.Type == stDuration && split.Duration <= 0) {
    dtpSplitDuration->setFocus();
    ShowErrorMessage(Translate("Please enter a duration longer than zero to be used for splitting."));
    return;
  }
  fOutputPlaylists = SplitPlaylistsIntoHours(fInstance, fPlaylists, FirstSlot(), split);
  // Clearing and filling would otherwise call ShowOutput in between, for positions of a
  // half-filled combo. The single call after the signals are back shows the final state.
  cbOutputPlaylist->blockSignals(true);
  cbOutputPlaylist->clear();
  for (const TOutputPlaylistInfo& info : fOutputPlaylists)
    cbOutputPlaylist->addItem(QStr(FormatDateTimeEx("dddddd t", info.Slot)));
  cbOutputPlaylist->setCurrentIndex(fOutputPlaylists.empty() ? -1 : 0);
  cbOutputPlaylist->blockSignals(false);
  ShowOutput(0);
  lblOutputStatus->setText(QStr(
      FormatMessageText(Translate("%d playlists have been generated"), {std::to_string(fOutputPlaylists.size())})));
  btnOk->setEnabled(!fOutputPlaylists.empty());
}

void TDBBatchPlaylistImportForm::Save() {
  if (fOutputPlaylists.empty()) return;
  // Written before the run, so the split settings are remembered even when saving is canceled or
  // fails.
  if (TRef<IConfiguration> config = fInstance->GetConfig()) {
    const TPlaylistSplit split = Split();
    config->WriteString("preferences", "PlaylistImport", "Split", TEnum<TSplitType>::ToKey(split.Type));
    config->WriteString("preferences", "PlaylistImport", "SplitText", split.Text);
    config->WriteString("preferences", "PlaylistImport", "SplitDuration", TimeOfDayText(split.Duration));
  }
  // The position in the category combo serves as the sub-playlist number; no selection means 0.
  const int subPlaylist = std::max(0, cbCategory->currentIndex());
  // The worker holds the connection and copies, never this dialog: the
  // program's end leaves it behind while a request waits, and the dialog
  // then goes as it is.
  const auto canceled = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by pointer because the worker may outlive this call. OnHourDone is copied
  // for the same reason, so the worker does not reach back into the dialog.
  if (!RunWithProgressDetached(
          fInstance, Translate("Saving playlists"), int32_t(fOutputPlaylists.size()), true,
          [outputs = fOutputPlaylists, database = fDatabase, subPlaylist, onDone = OnHourDone,
           canceled](const TRef<IProgressIndicator>& iProgress) {
            for (const TOutputPlaylistInfo& info : outputs) {
              // Looked at between hours, so an hour being saved is finished first. Hours already
              // saved are not taken back here.
              if (iProgress->WasCanceled()) {
                canceled->store(true);
                return;
              }
              iProgress->SetCurrentItem(FormatDateTimeEx("dddddd t", info.Slot));
              // Not caught here, unlike in Export: an hour that fails ends the loop and the ones
              // after it are not saved.
              database->SavePlaylist(info.Slot, subPlaylist, info.Playlist);
              iProgress->StepIt();
              if (onDone) onDone(iProgress);
            }
            // Catches a cancel that came during the last hour, which the check at the head of the
            // loop no longer sees.
            if (iProgress->WasCanceled()) canceled->store(true);
          }))
    return;
  // After a cancel the dialog stays open with its outputs, so OK can be pressed again; that run
  // starts from the first output.
  if (!canceled->load()) accept();
}

// ---- Export Playlists ----------------------------------------------------------------

TDBBatchPlaylistExportForm::TDBBatchPlaylistExportForm(QWidget* iOwner, int iSubPlaylist, TDateTime iFirstSlot,
                                                       const TRef<IDBConnection>& iDatabase,
                                                       const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance), fDatabase(iDatabase) {
  setObjectName("DBBatchPlaylistExportForm");
  setWindowTitle(QStr(Translate("Export Playlists")));
  // The section contains the database's ID, so each database keeps its own export folder, name
  // format and hours.
  fPreferencesSection = "DBPlaylistExport " + fDatabase->GetUniqueID();
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  // Only the day of the slot counts. The small addition keeps a midnight that is stored a hair too
  // low from falling to the day before.
  fDays = std::make_unique<TDayRangeControls>(this, std::floor(iFirstSlot + 1e-9));
  auto* days = new QVBoxLayout();
  days->addWidget(fDays->gbFirstDay);
  days->addWidget(fDays->gbLastDay);
  days->addStretch();
  top->addLayout(days);
  gbHours = new THoursGroup(this, 4);
  top->addWidget(gbHours);
  layout->addLayout(top);

  auto* options = new QGroupBox(QStr(Translate("Options")), this);
  auto* form = new QFormLayout(options);
  auto* folder = new QHBoxLayout();
  edOutputFolder = new QLineEdit(options);
  edOutputFolder->setObjectName("edOutputFolder");
  btnSelectOutputFolder = DBToolButton("...", "tessaron__16x16__dbicon__folder", options);
  folder->addWidget(edOutputFolder, 1);
  folder->addWidget(btnSelectOutputFolder);
  form->addRow(QStr(Translate("Output folder: ")), folder);
  edFilenameFormat = new QLineEdit(options);
  edFilenameFormat->setObjectName("edFilenameFormat");
  form->addRow(QStr(Translate("File name format:")), edFilenameFormat);
  cbFileFormat = new QComboBox(options);
  cbFileFormat->setObjectName("cbFileFormat");
  form->addRow(QStr(Translate("File format:")), cbFileFormat);
  layout->addWidget(options);
  auto* sub = new QGroupBox(QStr(Translate("Sub-Playlist")), this);
  gbSubPlaylist = sub;
  auto* subLayout = new QHBoxLayout(sub);
  cbSubPlaylist = new QComboBox(sub);
  cbSubPlaylist->setObjectName("cbSubPlaylist");
  subLayout->addWidget(cbSubPlaylist, 1);
  layout->addWidget(sub);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btnExport = DBToolButton("Export", "nuvola__22x22__actions__up", this);
  btnExport->setObjectName("btnExport");
  btnExport->setDefault(true);
  btnCancel = DBToolButton("Cancel", "nuvola__16x16__actions__cancel", this);
  buttons->addWidget(btnExport);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  // Every filter of every registered exporter is one file format.
  if (TRef<IFactory> factory = fInstance->GetFactory())
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IPlaylistExporter::IID)) {
      TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
      TRef<IStrings> filters = storage ? storage->GetFileFilter() : TRef<IStrings>();
      // A class that is no file storage, or has no filters, adds no entries.
      for (int32_t i = 0; filters && i < filters->GetCount(); ++i) {
        std::string pattern = filters->GetValueFromIndex(i);
        // The first pattern of a filter supplies the extension: "*.m3u;*.m3u8" becomes "*.m3u" and
        // then ".m3u". A pattern without a dot, or with a wildcard after its last dot such as
        // "*.*", gives no extension.
        pattern = pattern.substr(0, pattern.find(';'));
        const size_t dot = pattern.rfind('.');
        cbFileFormat->addItem(QStr(filters->GetName(i)));
        // fExporters, fExtensions and the combo grow together, so one position stands for the same
        // format in all three. An exporter with several filters appears once for each of them.
        fExporters.push_back(c);
        fExtensions.push_back(dot == std::string::npos || pattern.find('*', dot) != std::string::npos
                                  ? std::string()
                                  : pattern.substr(dot));
      }
    }
  TRef<IStrings> subPlaylists = fDatabase->GetSubPlaylists();
  FillSubPlaylistComboBox(subPlaylists, cbSubPlaylist, iSubPlaylist);
  gbSubPlaylist->setVisible(subPlaylists && subPlaylists->GetCount() >= 2);
  if (TRef<IConfiguration> config = fInstance->GetConfig()) {
    gbHours->ReadFrom(config->ReadString("preferences", fPreferencesSection, "Hours", "0-23"));
    edOutputFolder->setText(QStr(config->ReadString("preferences", fPreferencesSection, "OutputFolder", "")));
    edFilenameFormat->setText(
        QStr(config->ReadString("preferences", fPreferencesSection, "FilenameFormat", "%Y-%M-%D-%h")));
    const int format = config->ReadInteger("preferences", fPreferencesSection, "FileFormat", 0);
    cbFileFormat->setCurrentIndex(std::clamp(format, 0, cbFileFormat->count() - 1));
  }
  connect(btnSelectOutputFolder, &QPushButton::clicked, this, [this] {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStr(Translate("Output folder")), edOutputFolder->text());
    // A canceled folder dialog returns an empty string; the folder typed before is kept.
    if (!folder.isEmpty()) edOutputFolder->setText(folder);
  });
  connect(btnExport, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Export(); }); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because destroying the owned day controls needs their complete type, which this
// source file includes.
TDBBatchPlaylistExportForm::~TDBBatchPlaylistExportForm() = default;

// Joins the folder, the expanded name format and the extension of the chosen file format. With the
// folder "/out" and ".m3u" chosen, the result is "/out/", the expanded text and ".m3u". The slot
// is what makes the names differ from hour to hour. It reads the fields, so it belongs in the GUI
// thread.
std::string TDBBatchPlaylistExportForm::FileNameOf(TDateTime iSlot) const {
  std::string folder = StdStr(edOutputFolder->text());
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const int format = cbFileFormat->currentIndex();
  const std::string extension = format >= 0 && format < int(fExtensions.size()) ? fExtensions[size_t(format)] : "";
  return folder + ExpandPlaceholders(StdStr(edFilenameFormat->text()), fInstance, nullptr, "", iSlot, 0) + extension;
}

// The days and the sub-playlist are not stored; they come from the caller each time the dialog is
// opened.
void TDBBatchPlaylistExportForm::SaveSettings() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  config->WriteString("preferences", fPreferencesSection, "Hours", gbHours->Text());
  config->WriteString("preferences", fPreferencesSection, "OutputFolder", StdStr(edOutputFolder->text()));
  config->WriteString("preferences", fPreferencesSection, "FilenameFormat", StdStr(edFilenameFormat->text()));
  config->WriteInteger("preferences", fPreferencesSection, "FileFormat", cbFileFormat->currentIndex());
}

// Goes from checks over the list of names to the run. Until the run starts, a refusal leaves the
// dialog open with nothing written, and the results of an earlier run stay in fWritten and
// fErrors. Input the user can correct gets a message and mostly the focus; missing export filters
// raise an exception instead.
void TDBBatchPlaylistExportForm::Export() {
  if (edOutputFolder->text().trimmed().isEmpty()) {
    edOutputFolder->setFocus();
    ShowErrorMessage(Translate("Please choose an output folder."));
    return;
  }
  if (edFilenameFormat->text().trimmed().isEmpty()) {
    edFilenameFormat->setFocus();
    ShowErrorMessage(Translate("Please enter a filename format."));
    return;
  }
  const TByteSet hours = gbHours->Checked();
  if (hours.none()) {
    ShowErrorMessage(Translate("Please select at least one hour."));
    return;
  }
  const int format = cbFileFormat->currentIndex();
  if (format < 0 || format >= int(fExporters.size()))
    throw EMessage(Translate("There aren't any playlist export filters available."));
  // The folder has to exist already; it is not created here.
  if (!std::filesystem::is_directory(std::filesystem::path(StdStr(edOutputFolder->text())))) {
    edOutputFolder->setFocus();
    ShowErrorMessage(FormatMessageText(Translate("The output folder %s does not exist."),
                                       {StdStr(edOutputFolder->text())}));
    return;
  }
  // One exporter instance serves all files of the run.
  TRef<IPlaylistExporter> exporter = Supports<IPlaylistExporter>(fExporters[size_t(format)]->CreateInstance(fInstance));
  if (!exporter) throw EMessage(Translate("There aren't any playlist export filters available."));
  const int subPlaylist = std::max(0, cbSubPlaylist->currentIndex());
  const TDateTime first = fDays->FirstDay();
  // The end is exclusive, so the last day is exported in full: the same first and last day give 24
  // slots.
  const TDateTime end = fDays->LastDay() + 1;
  // The names are made here: placeholders and the fields are read in the GUI thread.
  std::vector<std::pair<TDateTime, std::string>> files;
  // Each step is rounded to a whole hour so that adding 1/24 does not drift, and the small margin
  // keeps rounding from letting in midnight after the last day. Unchecked hours stay in the list
  // with an empty name: two days with three hours checked give 48 entries, 6 of them named.
  for (TDateTime cur = first; cur < end - 1e-9; cur = std::round((cur + 1.0 / 24) * 24) / 24)
    files.emplace_back(cur, hours.test(size_t(SlotHour(cur))) ? FileNameOf(cur) : std::string());
  // Every file stays in the chosen folder (or a folder below it): a format
  // that climbs out ("..") writes nothing at all.
  const std::filesystem::path folder = std::filesystem::path(StdStr(edOutputFolder->text())).lexically_normal();
  // All names are checked before the first file is written, so one bad name stops the whole
  // export.
  for (const auto& [slot, file] : files) {
    if (file.empty()) continue;
    // With the folder "/out", the name "/out/sub/a" is relative "sub/a" and passes, while
    // "/out/../x" becomes "/x", relative "../x", and is refused. Comparing the text alone would
    // not do: "/output/x" also begins with "/out", but its relative path starts with "..".
    const std::filesystem::path relative = std::filesystem::path(file).lexically_normal().lexically_relative(folder);
    const bool inside = !relative.empty() && relative.is_relative() && *relative.begin() != ".." &&
                        std::filesystem::path(file).lexically_normal().string().rfind(folder.string(), 0) == 0;
    if (!inside) {
      edFilenameFormat->setFocus();
      ShowErrorMessage(FormatMessageText(Translate("The file name format must name files inside the output folder: %s"),
                                         {StdStr(edFilenameFormat->text())}));
      return;
    }
  }
  fWritten.clear();
  fErrors.clear();
  // The worker holds the connection, the exporter and copies, never this
  // dialog: the program's end leaves it behind while a request waits, and
  // the dialog then goes as it is.  Each file is written whole or not at all.
  struct TExported {
    std::vector<std::string> Written, Errors;
  };
  // Filled by the worker and read here only after the run has reported success. Shared ownership
  // keeps it alive for whichever side ends last.
  const auto exported = std::make_shared<TExported>();
  if (!RunWithProgressDetached(
          fInstance, Translate("Export Playlists"), int32_t(files.size()), true,
          [files, subPlaylist, exporter, database = fDatabase, onDone = OnHourDone,
           exported](const TRef<IProgressIndicator>& iProgress) {
            for (const auto& [slot, file] : files) {
              // Canceling ends the loop between files; those already written stay.
              if (iProgress->WasCanceled()) return;
              // Steps for unchecked hours as well, because the total given to the progress is the
              // number of all slots.
              iProgress->StepIt();
              if (file.empty()) continue;
              iProgress->SetCurrentItem(file);
              try {
                TRef<IPlaylist> playlist = database->GetPlaylist(slot, subPlaylist);
                // A missing playlist is thrown into the handler below and so counts as an error of
                // this one file.
                if (!playlist) throw EMessage(Translate("The database has no playlist for this hour."));
                playlist->SetBaseTime(slot);
                exporter->SavePlaylist(playlist, file, iProgress->CreateSubIndicator());
                exported->Written.push_back(file);
                if (onDone) onDone(iProgress);
              } catch (const std::exception& e) {
                // One hour that cannot be written does not stop the others.
                const std::string line = FormatMessageText("%s: %s", {file, e.what()});
                // The line appears in the progress at once and again in the summary shown after
                // the run.
                iProgress->AddMessage(line);
                exported->Errors.push_back(line);
              }
            }
          }))
    return;
  fWritten = exported->Written;
  fErrors = exported->Errors;
  // Reached after a run even if some files failed, but not when the run itself reported failure.
  SaveSettings();
  if (!fErrors.empty()) {
    // The total counts the files that were tried, failed plus written: 2 failures and 22 written
    // files read "2 of 24". Unchecked hours and those skipped by a cancel are not included.
    std::string text = FormatMessageText(Translate("%d of %d files could not be written:"),
                                         {std::to_string(fErrors.size()),
                                          std::to_string(fErrors.size() + fWritten.size())});
    for (const std::string& line : fErrors) text += "\n" + line;
    ShowErrorMessage(text);
  }
  // Closes the dialog even after failures; they have been shown by then and stay in fErrors.
  accept();
}

}  // namespace tessaron
