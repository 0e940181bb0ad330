/*
 * Renders a playlist into one audio file from a modal dialog. The module sorts out the usable
 * items and hands them to the form, which loads its settings on creation and, on Start, runs a
 * TMixdownJob on a worker thread with its own copy of the encoder settings. The GUI thread polls
 * the job from a timer, and the worker reports its end through fPullDone, fPullCanceled and
 * fPullError. A set fJob means that a run is on, so the job has to outlive the thread: Finish
 * joins before it drops the job, and FormDestroy cancels a run before it saves the settings.
 */
#include "toolwindows/MixdownDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "audio/FileEncoder.h"
#include "devices/Mixdown.h"
#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/ConfigForms.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "model/MultiPlaylist.h"

namespace tessaron {
namespace {

// FormCreate reads and FormDestroy writes under this category and section, so a change here makes
// settings already stored go unread.
constexpr const char* kMixdownCategory = "preferences";
constexpr const char* kMixdownSection = "Mixdown";

QString TrMixdown(std::string_view iText) { return QString::fromStdString(Translate(iText)); }

// Negative positions are raised to 0 first, so the label starts at zero even if the job reports a
// time before the beginning.
std::string PositionText(double iSeconds) { return FormatDuration("hh:n!n:ss", true, std::max(iSeconds, 0.0)); }

}  // namespace

TBassMixdownForm::TBassMixdownForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  SetActsAsDialog(true);
  setWindowTitle(TrMixdown("Mixdown"));
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);

  auto* output = new QWidget(tabs);
  auto* outputForm = new QFormLayout(output);
  auto* formatRow = new QHBoxLayout();
  lblFormat = new QLabel(output);
  btnChange = new QPushButton(TrMixdown("Change..."), output);
  // Auto-default is switched off here and on the Select button, because in a dialog a focused
  // auto-default button takes over Enter, which is meant for Start.
  btnChange->setAutoDefault(false);
  formatRow->addWidget(lblFormat, 1);
  formatRow->addWidget(btnChange);
  outputForm->addRow(TrMixdown("Format:"), formatRow);
  auto* fileRow = new QHBoxLayout();
  edFilename = new QLineEdit(output);
  btnSelect = new QPushButton(TrMixdown("Select..."), output);
  btnSelect->setAutoDefault(false);
  fileRow->addWidget(edFilename, 1);
  fileRow->addWidget(btnSelect);
  outputForm->addRow(TrMixdown("Filename:"), fileRow);
  tabs->addTab(output, TrMixdown("Output File"));

  clbRegions = new QListWidget(tabs);
  tabs->addTab(clbRegions, TrMixdown("Regions"));

  auto* cue = new QWidget(tabs);
  auto* cueLayout = new QVBoxLayout(cue);
  cbCueSheet = new QCheckBox(TrMixdown("Create a cue sheet file including the following item types"), cue);
  clbCueSheetItemTypes = new QListWidget(cue);
  cueLayout->addWidget(cbCueSheet);
  cueLayout->addWidget(clbCueSheetItemTypes);
  tabs->addTab(cue, TrMixdown("Cue Sheet"));
  layout->addWidget(tabs, 1);

  auto* progress = new QGroupBox(TrMixdown("Progress"), this);
  auto* progressLayout = new QVBoxLayout(progress);
  lblTitle = new QLabel(progress);
  lblPosition = new QLabel("0:00:00", progress);
  pbProgress = new QProgressBar(progress);
  // The bar counts in ten-thousandths of the duration, the scale that TimerTick computes and that
  // Finish uses for a full bar.
  pbProgress->setRange(0, 10000);
  pbProgress->setValue(0);
  progressLayout->addWidget(lblTitle);
  progressLayout->addWidget(lblPosition);
  progressLayout->addWidget(pbProgress);
  layout->addWidget(progress);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnStart = new QPushButton(TrMixdown("Start"), this);
  btnStart->setDefault(true);
  btnClose = new QPushButton(TrMixdown("Close"), this);
  buttons->addWidget(btnStart);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  tmrProgress = new QTimer(this);
  // The position and title are polled ten times a second. The timer runs between Start and Finish
  // only.
  tmrProgress->setInterval(100);

  QObject::connect(btnChange, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ChangeFormat(); }); });
  QObject::connect(btnSelect, &QPushButton::clicked, this, [this] { RunGUICommand([this] { SelectFile(); }); });
  // One button serves both ways: its caption follows the run, while the choice is made by
  // IsRunning(), that is by fJob.
  QObject::connect(btnStart, &QPushButton::clicked, this, [this] {
    RunGUICommand([this] {
      if (IsRunning())
        Stop();
      else
        Start();
    });
  });
  QObject::connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(tmrProgress, &QTimer::timeout, this, [this] { TimerTick(); });
  // The set is rebuilt from all rows at a change, with the row number as the region index. Rows 0
  // and 2 checked give the set {0, 2}. The limit of 256 matches the one FormCreate uses when it
  // adds the rows.
  QObject::connect(clbRegions, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (fFilling) return;
    fIncludedRegions.reset();
    for (int i = 0; i < clbRegions->count() && i < 256; ++i)
      if (clbRegions->item(i)->checkState() == Qt::Checked) fIncludedRegions.set(size_t(i));
  });
  // The row number is cast straight to the item type, which holds because FormCreate adds one row
  // for each type in enum order. Sorting or filtering the list would break this.
  QObject::connect(clbCueSheetItemTypes, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (fFilling) return;
    fCueSheetItemTypes = {};
    for (int i = 0; i < clbCueSheetItemTypes->count(); ++i)
      if (clbCueSheetItemTypes->item(i)->checkState() == Qt::Checked)
        fCueSheetItemTypes.Include(TPlaylistItemType(i));
  });
}

// The clean-up has to run while this class's members still exist: destroying a std::thread that is
// still joinable ends the process. If FormDestroy already ran, the call does nothing.
TBassMixdownForm::~TBassMixdownForm() { FormDestroy(); }

TBassMixdownForm* TBassMixdownForm::Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                           const TRef<IPlaylist>& iPlaylist) {
  return static_cast<TBassMixdownForm*>(
      FormClassOf<TBassMixdownForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        auto* form = static_cast<TBassMixdownForm*>(iForm);
        // The playlist is wrapped in a multi playlist of its own, which is what the job renders.
        // Its duration is taken once here and later serves as the divisor of the progress bar.
        form->fPlaylist = CreateMultiPlaylist(iInstance);
        form->fPlaylist->AddPlaylist(iPlaylist, 0, false, 0, 0, 0);
        form->fDuration = form->fPlaylist->GetDuration();
      }));
}

void TBassMixdownForm::Execute(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist) {
  // Without an owner widget nothing else deletes the form, so the unique_ptr does it after exec()
  // returns, and its destructor saves the settings.
  std::unique_ptr<TBassMixdownForm> form(Create(nullptr, iInstance, iPlaylist));
  form->exec();
}

void TBassMixdownForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  TRef<IConfiguration> config = fInstance->GetConfig();
  TRef<TBassFileEncoderSettings> settings = CreateObject<TBassFileEncoderSettings>(fInstance);
  // Without a configuration the encoder settings stay as CreateObject made them, and the reads
  // below fall back to their default texts.
  if (config) settings->SetConfig(config->ReadSectionValues(kMixdownCategory, kMixdownSection));
  fEncoderSettings = TRef<IBassFileEncoderSettings>(settings.get());
  TByteSet all;
  all.set();
  fIncludedRegions = ByteSetFromString(config ? config->ReadString(kMixdownCategory, kMixdownSection, "Regions", "0")
                                              : std::string("0"),
                                       all);
  cbCueSheet->setChecked(config && config->ReadOnOff(kMixdownCategory, kMixdownSection, "CueSheet", false));
  fCueSheetItemTypes = TPlaylistItemTypes::FromBits(
      EnumSetFromText(TypeInfoOf<TPlaylistItemTypes>(),
                      config ? config->ReadString(kMixdownCategory, kMixdownSection, "CueSheetItemTypes", "")
                             : std::string(),
                      0));
  // Setting flags and check states fires itemChanged. Without this guard the first row added would
  // rebuild fIncludedRegions from a list that is not filled yet, and the stored choice for the
  // later rows would be lost before they are created.
  fFilling = true;
  if (TRef<IStrings> regions = fInstance->GetRegions())
    for (int32_t i = 0; i < regions->GetCount() && i < 256; ++i) {
      auto* item = new QListWidgetItem(QString::fromStdString(regions->GetItem(i)), clbRegions);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      item->setCheckState(fIncludedRegions.test(size_t(i)) ? Qt::Checked : Qt::Unchecked);
    }
  const auto& captions = TEnumCaptions<TPlaylistItemType>::Captions;
  for (size_t i = 0; i < TEnumTraits<TPlaylistItemType>::Count; ++i) {
    // A type without a caption in the table is shown under its enum name, so the list has a row
    // for each type and the row numbers stay equal to the enum values.
    const std::string caption = std::string(i < captions.size() ? captions[i] : TEnumTraits<TPlaylistItemType>::Names[i]);
    auto* item = new QListWidgetItem(TrMixdown(caption), clbCueSheetItemTypes);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(fCueSheetItemTypes.Contains(TPlaylistItemType(i)) ? Qt::Checked : Qt::Unchecked);
  }
  fFilling = false;
  ShowSummary();
}

void TBassMixdownForm::ShowSummary() { lblFormat->setText(QString::fromStdString(fEncoderSettings->GetSummary())); }

// The adapter's dialog edits fEncoderSettings itself. When it reports no change, the summary and
// filename are left alone.
void TBassMixdownForm::ChangeFormat() {
  TRef<IInterface> object(fEncoderSettings.get());
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance, object);
  if (!adapter || !adapter->ConfigureObject(fInstance, object, nullptr)) return;
  ShowSummary();
  const std::string name = edFilename->text().toStdString();
  // The filename follows the new format: with the extension mp3, "show.wav" becomes "show.mp3",
  // and "show" gets ".mp3" added. Just the part after the last dot is replaced, so "a.b.wav"
  // becomes "a.b.mp3". An empty field stays empty.
  if (!name.empty())
    edFilename->setText(QString::fromStdString(
        std::filesystem::path(name).replace_extension("." + fEncoderSettings->GetExtension()).string()));
}

void TBassMixdownForm::SelectFile() {
  const std::string extension = fEncoderSettings->GetExtension();
  std::string upper = extension;
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values. With the extension "mp3" the untranslated filter reads "MP3 files (*.mp3)|*.mp3".
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Translate("Select Output File");
  request.DefaultExtension = "." + extension;
  request.Filter = FormatMessageText(Translate("%s files (*.%s)|*.%s"), {upper, extension, extension});
  request.FileName = edFilename->text().toStdString();
  const TFileDialogAnswer answer = RunFileDialog(request);
  if (answer.Accepted && !answer.Files.empty()) edFilename->setText(QString::fromStdString(answer.Files.front()));
}

// Checks the input, then sets up everything the worker reads before the thread starts. The widgets
// are switched over last, and TimerTick takes care of the run from there.
void TBassMixdownForm::Start() {
  if (IsRunning()) return;
  const std::string filename = edFilename->text().trimmed().toStdString();
  if (filename.empty()) {
    MessageDlgEx(Translate("Please select an output file first."), mtInformation, "", {Translate("OK")}, 0, 0);
    return;
  }
  TMixdownOptions options;
  // A copy: the settings may be changed while the mixdown runs.
  TRef<TBassFileEncoderSettings> encoder = CreateObject<TBassFileEncoderSettings>(fInstance);
  encoder->SetConfig(fEncoderSettings->GetConfig());
  options.Encoder = TRef<IFileEncoderSettings>(encoder.get());
  options.SampleRate = 44100;
  options.Regions = fIncludedRegions;
  options.CueSheet = cbCueSheet->isChecked();
  options.CueSheetItemTypes = fCueSheetItemTypes;
  // From here IsRunning() is true. The results of the previous run are cleared before the thread
  // exists, so the worker cannot have its own results overwritten.
  fJob = std::make_unique<TMixdownJob>(fInstance, fPlaylist, filename, options);
  fPullDone.store(false);
  fPullError.clear();
  fPullCanceled = false;
  // The thread gets the plain pointer and does not read fJob. It stays valid because Finish resets
  // fJob only after joining.
  TMixdownJob* job = fJob.get();
  // No exception may leave the thread function, since that would end the process; each outcome is
  // turned into a flag or a text. EAbort is caught ahead of the general handlers so that a
  // cancelled run is not reported as an error.
  fPullThread = std::thread([this, job] {
    try {
      job->Execute();
    } catch (const EAbort&) {
      fPullCanceled = true;
    } catch (const std::exception& e) {
      fPullError = e.what();
      // Finish takes an empty error text for success, so an exception without a message gets a
      // general one.
      if (fPullError.empty()) fPullError = Translate("Mixdown failed.");
    } catch (...) {
      fPullError = Translate("Mixdown failed.");
    }
    // Stored last, with release order: whoever sees true through the acquire load in TimerTick
    // also sees fPullCanceled and fPullError as written above.
    fPullDone.store(true, std::memory_order_release);
  });
  pbProgress->setValue(0);
  lblTitle->clear();
  btnStart->setText(TrMixdown("Stop"));
  // The disabled Close button is also the flag that reject() and closeEvent() test, so it must be
  // enabled again when the run ends.
  btnClose->setEnabled(false);
  tmrProgress->start();
}

void TBassMixdownForm::TimerTick() {
  if (!fJob) return;
  // Done first: a finished run then shows its final position.
  const bool done = fPullDone.load(std::memory_order_acquire);
  const double position = fJob->GetPosition();
  // With a duration of 200 and a position of 50 this gives 2500, a quarter of the bar. A position
  // past the end is held at 10000, and a duration of 0 shows an empty bar instead of dividing by
  // zero.
  pbProgress->setValue(fDuration > 0 ? int(std::clamp(std::trunc(10000.0 * position / fDuration), 0.0, 10000.0)) : 0);
  lblPosition->setText(QString::fromStdString(PositionText(position)));
  lblTitle->setText(QString::fromStdString(fJob->GetCurrentTitle()));
  if (done) Finish(true);
}

// Ends a run on the GUI thread, from TimerTick, Stop or FormDestroy. It returns at once without a
// job, so a second call is harmless.
void TBassMixdownForm::Finish(bool iShowResult) {
  if (!fJob) return;
  if (fPullThread.joinable()) fPullThread.join();
  tmrProgress->stop();
  // The results are copied after the join and before the message boxes, which run an event loop of
  // their own. By then the timer is stopped and fJob is empty, so the form is ready for a new
  // Start.
  const bool canceled = fPullCanceled;
  const std::string error = fPullError;
  const bool completed = !canceled && error.empty();
  if (completed) pbProgress->setValue(10000);
  fJob.reset();
  btnStart->setText(TrMixdown("Start"));
  btnClose->setEnabled(true);
  // Enter now closes the dialog rather than starting the same mixdown again.
  btnClose->setDefault(true);
  btnStart->setDefault(false);
  btnClose->setFocus();
  if (!iShowResult) return;
  if (canceled) {
    pbProgress->setValue(0);
    MessageDlgEx(Translate("Mixdown was canceled."), mtInformation, "", {Translate("OK")}, 0, 0);
  } else if (!error.empty()) {
    ShowErrorMessage(error);
  } else {
    MessageDlgEx(Translate("Mixdown completed successfully."), mtInformation, "", {Translate("OK")}, 0, 0);
  }
}

// Blocks the GUI thread until the worker has ended. If the job was already complete when Cancel()
// came, no EAbort was caught and Finish reports success.
void TBassMixdownForm::Stop() {
  if (!fJob) return;
  // The thread sees the cancellation at its next block; nothing of the file
  // stays under its name.
  fJob->Cancel();
  if (fPullThread.joinable()) fPullThread.join();
  Finish(true);
}

// Besides the Close button, the Escape key of a dialog ends here, so disabling the button alone
// would not keep the window open.
void TBassMixdownForm::reject() {
  // No closing while a mixdown runs.
  if (!btnClose->isEnabled()) return;
  TBaseInstanceForm::reject();
}

// The close button of the window frame comes in by this way and needs the same test as reject().
void TBassMixdownForm::closeEvent(QCloseEvent* iEvent) {
  if (!btnClose->isEnabled()) {
    iEvent->ignore();
    return;
  }
  TBaseInstanceForm::closeEvent(iEvent);
}

// The flag is set first, so that the settings are written once although both the form's own life
// cycle and the destructor can call this. A run still going is cancelled and joined without a
// message, as Finish(false) returns before the result is shown.
void TBassMixdownForm::FormDestroy() {
  if (fSettingsWritten) return;
  fSettingsWritten = true;
  if (fJob) {
    fJob->Cancel();
    if (fPullThread.joinable()) fPullThread.join();
    Finish(false);
  }
  if (TRef<IConfiguration> config = fInstance->GetConfig()) {
    config->WriteSectionValues(kMixdownCategory, kMixdownSection, fEncoderSettings->GetConfig());
    config->WriteString(kMixdownCategory, kMixdownSection, "Regions", ByteSetToString(fIncludedRegions));
    config->WriteOnOff(kMixdownCategory, kMixdownSection, "CueSheet", cbCueSheet->isChecked());
    config->WriteString(kMixdownCategory, kMixdownSection, "CueSheetItemTypes",
                        EnumSetToText(TypeInfoOf<TPlaylistItemTypes>(), fCueSheetItemTypes.Bits()));
  }
  TBaseInstanceForm::FormDestroy();
}

// ---- The module --------------------------------------------------------------------

std::string TMixdownModule::GetDescription() { return Translate("Mixdown"); }

void TMixdownModule::Initialize() {
  TBaseModule::Initialize();
  // Scripts create the engine through the factory.
  if (TRef<IFactory> factory = GetInstance()->GetFactory())
    factory->RegisterClass(IMixdownEngine::IID, ClassOf<TMixdownEngine>().CreateAdapter(), 0);
}

// The order of the two checks matters when no item is suitable: the user is first asked about the
// items left out and, after agreeing, is told that the playlist is empty. The dialog opens only
// with at least one item.
void TMixdownModule::MixdownPlaylistInteractive(const TRef<IPlaylist>& iPlaylist) {
  TMixdownChoice choice = ChooseMixdownItems(GetInstance(), iPlaylist);
  if (!choice.LeftOut.empty()) {
    std::string text = Translate("The following items are not suitable for mixdown:") + "\n\n";
    for (const std::string& summary : choice.LeftOut) text += summary + "\n";
    text += "\n" + Translate("Ignore them and continue?");
    if (!ConfirmDlg(text, true)) return;
  }
  if (!choice.Items || choice.Items->GetCount() == 0) {
    MessageDlgEx(Translate("Playlist is empty."), mtInformation, "", {Translate("OK")}, 0, 0);
    return;
  }
  TBassMixdownForm::Execute(GetInstance(), choice.Items);
}

}  // namespace tessaron
