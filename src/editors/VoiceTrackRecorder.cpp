/*
 * Records a spoken link between two playlist items: A plays out, the microphone is recorded into
 * memory, and the operator starts B by hand. The form works on clones of the items. While
 * recording, a timer notes the fader levels as envelope points and the button handlers note clock
 * times. After StopRecording, MakeTake turns these into envelopes and cue points of a take.
 * Buttons and remote commands end in the same methods. Save only picks a take and closes the
 * dialog; writing the file is left to the caller.
 */
#include "editors/VoiceTrackRecorder.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "app/InstanceHelpers.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "app/VirtualWAVFile.h"
#include "framework/BaseMessage.h"
#include "framework/GUIMessageQueue.h"
#include "framework/SystemHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"
#include "gui/MessageDialogEx.h"
#include "editors/MixEditor.h"
#include "editors/MultiItemEditor.h"
#include "gui/Peakmeter.h"
#include "gui/ProgressDialog.h"
#include "gui/ViewSettings.h"
#include "editors/WaveformDisplay.h"
#include "editors/WaveformDrawing.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Clock.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Envelope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/LevelInfo.h"
#include "interfaces/Messages.h"
#include "model/Envelope.h"
#include "model/FilePlaylistItem.h"
#include "model/Playlist.h"
#include "playout/SourceControl.h"

namespace tessaron {

namespace {

constexpr const char* VTTimePattern = "hh:n!n:ss.u";

// The players of the recorder: source controls without behaviour of their own.
class TVTPlayerSourceControl : public TBaseSourceControl {
 public:
  using TBaseSourceControl::TBaseSourceControl;
};

// The take's memory: every block the record device appends is kept and
// handed to the microphone display as well.
class TVTMemoryStreamAdapter : public TStreamFileData {
 public:
  // The peaks are held by shared pointer because this stream and the microphone panel both use
  // them, and neither has to outlive the other.
  explicit TVTMemoryStreamAdapter(std::shared_ptr<TVTMicPeaks> iPeaks)
      : TStreamFileData(std::make_unique<TMemoryStream>()), fPeaks(std::move(iPeaks)) {}
  int32_t Append(const void* iBuffer, int32_t iCount) override {
    // The recording is stored first and the display fed second, so the take does not depend on
    // what the display does with the block.
    const int32_t written = TStreamFileData::Append(iBuffer, iCount);
    if (iCount > 0) fPeaks->AddBlock(iBuffer, uint32_t(iCount));
    return written;
  }

 private:
  std::shared_ptr<TVTMicPeaks> fPeaks;
};

// The scrolling microphone display.
class TVTMicPanel : public QWidget {
 public:
  TVTMicPanel(QWidget* iOwner, std::shared_ptr<TVTMicPeaks> iPeaks, std::function<void()> iResized)
      : QWidget(iOwner), fPeaks(std::move(iPeaks)), fResized(std::move(iResized)) {
    // Qt then skips erasing the background, which avoids flicker but obliges paintEvent to cover
    // the whole widget. It does so because the bitmap has the widget's size and Paint fills it
    // completely.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  TWaveformSkin fSkin;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (width() <= 0 || height() <= 0) return;
    // Painted into a bitmap first, then copied in one go.
    QImage buffer(size(), QImage::Format_RGB32);
    fPeaks->Paint(buffer, ToQColor(fSkin.GetColor(wcBackground)).rgb(), ToQColor(fSkin.GetColor(wcNormal)).rgb());
    QPainter painter(this);
    painter.drawImage(0, 0, buffer);
  }
  void resizeEvent(QResizeEvent*) override {
    // The number of peak columns follows the width, so a new size needs a reset. That clears the
    // picture only; the audio being recorded is kept elsewhere.
    if (fResized) fResized();
  }

 private:
  std::shared_ptr<TVTMicPeaks> fPeaks;
  std::function<void()> fResized;
};

// A player's progress bar: painted by its owner's callback.
class TVTProgressBar : public QWidget {
 public:
  TVTProgressBar(QWidget* iOwner, std::function<void(QPainter&, const QRect&)> iPaint)
      : QWidget(iOwner), fPaint(std::move(iPaint)) {
    setFixedHeight(20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fPaint(painter, rect());
  }

 private:
  std::function<void(QPainter&, const QRect&)> fPaint;
};

// Deletes the points whose value equals both neighbours' (a missing
// neighbour counts as 0 dB), walking in list order.
void ThinVTEnvelope(const TRef<IEnvelope>& iEnvelope) {
  if (!iEnvelope) return;
  TUpdateScope update(*iEnvelope);
  int32_t i = 0;
  // The index moves on only when a point stays, since after a deletion the next point has slid
  // into its place. The values 0, -6, -6, -6, 0 become 0, -6, -6, 0: the corners remain and the
  // curve keeps its shape. An envelope with nothing but 0 dB points ends up empty, so
  // MergeEnvelopeInto leaves the item alone.
  while (i < iEnvelope->GetCount()) {
    const float value = iEnvelope->GetItem(i)->GetValue();
    const float previous = i > 0 ? iEnvelope->GetItem(i - 1)->GetValue() : 0.0f;
    const float next = i + 1 < iEnvelope->GetCount() ? iEnvelope->GetItem(i + 1)->GetValue() : 0.0f;
    if (value == previous && value == next)
      iEnvelope->Delete(i);
    else
      ++i;
  }
}

void ClearEnvelope(const TRef<IEnvelope>& iEnvelope) {
  TUpdateScope update(*iEnvelope);
  // Deletes from the end so that the remaining indices stay valid. The envelope object itself is
  // kept, because the slot holds on to it for the next recording.
  for (int32_t i = iEnvelope->GetCount() - 1; i >= 0; --i) iEnvelope->Delete(i);
}

TRef<IPlaylistItem> CloneItem(const TRef<IPlaylistItem>& iItem) {
  return iItem ? Supports<IPlaylistItem>(iItem->Clone()) : TRef<IPlaylistItem>();
}

// The item's envelope becomes itself merged with the recorded points (an
// item's envelope is changed in place).
void MergeEnvelopeInto(const TRef<IPlaylistItem>& iItem, const TRef<IEnvelope>& iRecorded) {
  TRef<IEnvelope> own = iItem->GetVolumeEnvelope();
  // Nothing recorded means nothing to merge, and the item's envelope is not touched at all.
  if (!own || !iRecorded || iRecorded->GetCount() == 0) return;
  TRef<IEnvelope> merged = own->Merge(iRecorded, iItem->GetDuration());
  own->Copy(TRef<IPersistentList>(merged.get()), true);
}

// Milliseconds. The recorder uses only differences of these values, which it divides by 1000 to
// get seconds.
int64_t VTClock() { return int64_t(GetTickCount64()); }

}  // namespace

// ---------------------------------------------------------------------------

void TVTMicPeaks::Reset(int32_t iWidth, int32_t iSampleRate, int32_t iChannels, TSampleFormat iFormat) {
  // Starts an empty display for a new width or format. Raising the generation tells an AddBlock
  // call that is working without the lock to discard its result.
  std::lock_guard lock(fLock);
  fWidth = std::max(iWidth, 0);
  fColumns.assign(size_t(fWidth), 0.0f);
  fCount = 0;
  fPeak = 0;
  fSampleCount = 0;
  ++fGeneration;
  fFormat = iFormat;
  // A display without columns takes no samples (no division by its width).
  fSamplesPerColumn = fWidth > 0 ? int64_t(iSampleRate) * iChannels * 10 / fWidth : 0;
}

// Copies the state under the lock, scans the samples without it, and takes the lock again to store
// the new columns, so painting is not held up by a long block. Blocks are expected one after
// another, since each continues the unfinished column that the previous one left in fPeak and
// fSampleCount.
void TVTMicPeaks::AddBlock(const void* iBuffer, uint32_t iBytes) {
  int64_t perColumn;
  TSampleFormat format;
  int32_t width;
  float peak;
  int64_t sampleCount;
  uint64_t generation;
  {
    std::lock_guard lock(fLock);
    perColumn = fSamplesPerColumn;
    format = fFormat;
    width = fWidth;
    peak = fPeak;
    sampleCount = fSampleCount;
    generation = fGeneration;
  }
  if (perColumn <= 0 || width <= 0 || !iBuffer) return;
  std::vector<float> fresh;
  const auto take = [&](float iSample) {
    // Negative excursions count as much as positive ones.
    const float magnitude = std::fabs(iSample);
    if (magnitude > peak) peak = magnitude;
    // A column is finished only when it has its full number of samples. The rest of the block
    // stays in peak and sampleCount and is carried over, so block sizes do not affect the picture.
    if (++sampleCount >= perColumn) {
      fresh.push_back(peak);
      peak = 0;
      sampleCount = 0;
    }
  };
  const auto* bytes = static_cast<const uint8_t*>(iBuffer);
  if (format == sfFloat) {
    // The condition looks at the end of the sample, so an incomplete one at the end of the block
    // is not read. Copying with memcpy avoids relying on the buffer's alignment.
    for (uint32_t i = 0; i + sizeof(float) <= iBytes; i += sizeof(float)) {
      float sample;
      std::memcpy(&sample, bytes + i, sizeof sample);
      take(sample);
    }
  } else {
    for (uint32_t i = 0; i + sizeof(int16_t) <= iBytes; i += sizeof(int16_t)) {
      int16_t sample;
      std::memcpy(&sample, bytes + i, sizeof sample);
      // Brings 16-bit samples to the range of the float format: -32768 becomes -1.0 and 16384
      // becomes 0.5.
      take(float(sample) / 32768.0f);
    }
  }
  std::lock_guard lock(fLock);
  // A reset while the block was read: its columns belong to the old display.
  if (generation != fGeneration) return;
  fPeak = peak;
  fSampleCount = sampleCount;
  const int32_t added = int32_t(fresh.size());
  if (added == 0 || fWidth <= 0) return;
  // The block alone fills the display, so only its newest columns are kept and all older ones drop
  // out.
  if (added >= fWidth) {
    std::copy(fresh.end() - fWidth, fresh.end(), fColumns.begin());
    fCount = fWidth;
    return;
  }
  // Number of old columns that must scroll out on the left. With 100 columns, 98 in use and 5 new
  // ones, 3 are dropped: 95 move to the front and the new ones fill positions 95 to 99.
  const int32_t missing = fCount + added - fWidth;
  if (missing > 0) {
    std::copy(fColumns.begin() + missing, fColumns.begin() + fCount, fColumns.begin());
    fCount -= missing;
  }
  std::copy(fresh.begin(), fresh.end(), fColumns.begin() + fCount);
  fCount += added;
}

// Returns a copy of the columns in use, so the caller can read it without the lock while recording
// goes on.
std::vector<float> TVTMicPeaks::Columns() {
  std::lock_guard lock(fLock);
  return std::vector<float>(fColumns.begin(), fColumns.begin() + fCount);
}

int32_t TVTMicPeaks::Width() {
  std::lock_guard lock(fLock);
  return fWidth;
}

// Draws one vertical line per column, mirrored around the middle. The lock is held while drawing,
// so neither AddBlock nor Reset can change the columns halfway through.
void TVTMicPeaks::Paint(QImage& iImage, uint32_t iBackground, uint32_t iForeground) {
  if (iImage.isNull() || iImage.width() <= 0 || iImage.height() <= 0) return;
  iImage.fill(QColor::fromRgb(iBackground));
  QPainter painter(&iImage);
  painter.setPen(QColor::fromRgb(iForeground));
  const int h = iImage.height();
  const double half = (h - 2) / 2.0;
  std::lock_guard lock(fLock);
  for (int32_t i = 0; i < fCount && i < iImage.width(); ++i) {
    const double v = std::clamp(double(fColumns[size_t(i)]), 0.0, 1.0);
    const int top = int(std::lround((1 - v) * half));
    // Silence still shows as a thin line. At a height of 102, half is 50: level 0 runs from 50 to
    // 51, level 0.5 from 25 to 75 and full level from 0 to 100.
    const int bottom = std::max(int(std::lround(half * (1 + v))), int(half) + 1);
    painter.drawLine(i, top, i, bottom);
  }
}

// ---------------------------------------------------------------------------

TVTRecorderForm::TVTRecorderForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

// Ends the recording, players and observers even when the form is deleted without having been
// closed by its buttons.
TVTRecorderForm::~TVTRecorderForm() { FormDestroy(); }

// The items are handed over inside the callback because FormCreate fills the slots from them.
TVTRecorderForm* TVTRecorderForm::Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                         const TRef<IPlaylistItem>& iItemA, const TRef<IPlaylistItem>& iItemB) {
  return static_cast<TVTRecorderForm*>(
      FormClassOf<TVTRecorderForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        auto* form = static_cast<TVTRecorderForm*>(iForm);
        form->fInitialA = iItemA;
        form->fInitialB = iItemB;
      }));
}

// Fills the slots, builds the controls, then opens devices and players, and connects buttons and
// timers last, when what they act on is in place. A device that cannot be opened is reported and
// the form still appears, with the functions that need it switched off.
void TVTRecorderForm::FormCreate() {
  SetActsAsDialog(true);
  setWindowTitle("Voice Track Recorder");
  resize(784, 606);
  // The slots get clones of cueable items, without an earlier voice track's
  // envelope points, so that a new recording replaces them.
  const std::array<TRef<IPlaylistItem>, 2> given = {fInitialA, fInitialB};
  for (int s = 0; s < 2; ++s) {
    // An item that cannot be cued leaves its slot empty, as if none had been given: no player is
    // opened, its controls are disabled and takes contain no version of it.
    if (!given[s] || !given[s]->IsCueable()) continue;
    fSlots[s].OriginalItem = given[s];
    fSlots[s].ClonedItem = CloneItem(given[s]);
    // Each slot drops just its own tag, VT_END for A and VT_BEGIN for B. The item's other envelope
    // points, and the caller's item itself, stay as they are.
    if (TRef<IEnvelope> envelope = fSlots[s].ClonedItem->GetVolumeEnvelope())
      envelope->RemoveByTag(s == slotA ? VTEndTag : VTBeginTag);
  }

  auto* layout = new QVBoxLayout(this);
  // Every button shows its picture beside the caption.
  static const std::map<std::string, const char*> pictures = {
      {"btnPlayerAStart", "button_start"},           {"btnPlayerBStart", "button_start"},
      {"btnPlayerAStop", "button_stop"},             {"btnPlayerBStop", "button_stop"},
      {"btnPlayerAFadeOut", "button_fadeout"},       {"btnPlayerBFadeOut", "button_fadeout"},
      {"btnRecordStart", "nuvola__16x16__actions__player_record"},
      {"btnRecordStop", "button_stop"},              {"btnRecordCancel", "nuvola__16x16__actions__cancel"},
      {"btnEdit", "nuvola__16x16__actions__pencil"}, {"btnSave", "nuvola__16x16__actions__ok"},
      {"btnCancel", "nuvola__16x16__actions__cancel"}};
  auto makeButton = [this](const char* iCaption, const char* iName) {
    auto* button = new QPushButton(QString::fromUtf8(iCaption), this);
    button->setObjectName(iName);
    if (auto it = pictures.find(iName); it != pictures.end())
      button->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG(it->second, 16))));
    return button;
  };
  auto makeRow = [&](const char* iLetter) {
    auto* row = new QHBoxLayout();
    auto* letter = new QLabel(QString::fromUtf8(iLetter), this);
    letter->setFixedWidth(50);
    QFont big = letter->font();
    big.setPixelSize(32);
    big.setBold(true);
    letter->setFont(big);
    letter->setAlignment(Qt::AlignCenter);
    row->addWidget(letter);
    layout->addLayout(row, 1);
    return row;
  };
  auto makeTimePanel = [this] {
    auto* panel = new QLabel("00:00:00", this);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(32);
    panel->setFont(font);
    panel->setMinimumWidth(200);
    return panel;
  };
  const std::array<const char*, 2> letters = {"A", "B"};
  std::array<QPushButton*, 3> buttonsA{};
  std::array<QPushButton*, 3> buttonsB{};
  for (int s = 0; s < 2; ++s) {
    TSlotData& slot = fSlots[s];
    auto* row = makeRow(letters[s]);
    auto* middle = new QVBoxLayout();
    slot.Title = new QLabel(this);
    middle->addWidget(slot.Title);
    slot.Waveform = new TWaveformDisplay(this, fInstance);
    middle->addWidget(slot.Waveform, 1);
    row->addLayout(middle, 1);
    slot.Peakmeter = new TPeakmeter(this, fInstance);
    slot.Peakmeter->SetOrientation(poVertical);
    slot.Peakmeter->setFixedWidth(16);
    row->addWidget(slot.Peakmeter);
    slot.VolumeTrackBar = new QSlider(Qt::Vertical, this);
    slot.VolumeTrackBar->setObjectName(s == slotA ? "tbVolumeA" : "tbVolumeB");
    slot.VolumeTrackBar->setRange(0, 100);
    slot.VolumeTrackBar->setTickInterval(6);
    slot.VolumeTrackBar->setTickPosition(QSlider::TicksBothSides);
    // A vertical slider normally has its maximum at the top; inverted, the top is 0 and the bottom
    // 100. FaderChanged and SetPlayerVolume therefore convert with "1 - position".
    slot.VolumeTrackBar->setInvertedAppearance(true);
    row->addWidget(slot.VolumeTrackBar);
    auto* right = new QVBoxLayout();
    slot.TimePanel = makeTimePanel();
    right->addWidget(slot.TimePanel);
    slot.ProgressBar = new TVTProgressBar(this, [this, s](QPainter& iPainter, const QRect& iRect) {
      // The slot is looked up at each painting, because its source is opened later than this
      // widget is built and becomes null again in FormDestroy.
      const TSlotData& data = fSlots[size_t(s)];
      DrawProgressBar(data.ClonedItem, fInstance, data.Source, iPainter, iRect, fProgressBarColors,
                      fProgressBarOptions, false, true);
    });
    slot.ProgressBar->setObjectName(s == slotA ? "pbPlayerAProgressBar" : "pbPlayerBProgressBar");
    right->addWidget(slot.ProgressBar);
    auto* buttons = new QHBoxLayout();
    auto& trio = s == slotA ? buttonsA : buttonsB;
    trio[0] = makeButton("Start", s == slotA ? "btnPlayerAStart" : "btnPlayerBStart");
    trio[1] = makeButton("Stop", s == slotA ? "btnPlayerAStop" : "btnPlayerBStop");
    trio[2] = makeButton("Fade", s == slotA ? "btnPlayerAFadeOut" : "btnPlayerBFadeOut");
    for (QPushButton* b : trio) buttons->addWidget(b);
    right->addLayout(buttons);
    row->addLayout(right);
    const TVTSlot which = TVTSlot(s);
    QObject::connect(slot.VolumeTrackBar, &QSlider::valueChanged, this, [this, which] { FaderChanged(which); });
  }
  btnPlayerAStart = buttonsA[0];
  btnPlayerAStop = buttonsA[1];
  btnPlayerAFadeOut = buttonsA[2];
  btnPlayerBStart = buttonsB[0];
  btnPlayerBStop = buttonsB[1];
  btnPlayerBFadeOut = buttonsB[2];
  {
    auto* row = makeRow("M");
    pbWaveformMic = new TVTMicPanel(this, fMicPeaks, [this] { ResetMicDisplay(); });
    pbWaveformMic->setObjectName("pbWaveformMic");
    row->addWidget(pbWaveformMic, 1);
    fPeakmeterMic = new TPeakmeter(this, fInstance);
    fPeakmeterMic->SetOrientation(poVertical);
    fPeakmeterMic->setFixedWidth(16);
    row->addWidget(fPeakmeterMic);
    auto* right = new QVBoxLayout();
    lblMicTime = makeTimePanel();
    right->addWidget(lblMicTime);
    auto* buttons = new QHBoxLayout();
    btnRecordStart = makeButton("Record", "btnRecordStart");
    btnRecordStop = makeButton("Stop", "btnRecordStop");
    btnRecordCancel = makeButton("Cancel", "btnRecordCancel");
    for (QPushButton* b : {btnRecordStart, btnRecordStop, btnRecordCancel}) buttons->addWidget(b);
    right->addLayout(buttons);
    row->addLayout(right);
  }
  auto* bottom = new QHBoxLayout();
  vstTakes = new QTreeWidget(this);
  vstTakes->setObjectName("vstTakes");
  vstTakes->setColumnCount(3);
  vstTakes->setHeaderHidden(true);
  vstTakes->setRootIsDecorated(false);
  QFont takeFont = vstTakes->font();
  takeFont.setPixelSize(16);
  vstTakes->setFont(takeFont);
  vstTakes->setMaximumHeight(120);
  bottom->addWidget(vstTakes, 1);
  auto* edits = new QVBoxLayout();
  edits->addWidget(new QLabel("Title:", this));
  edTitle = new QLineEdit(this);
  edTitle->setObjectName("edTitle");
  edits->addWidget(edTitle);
  auto* actions = new QHBoxLayout();
  btnEdit = makeButton("EDIT", "btnEdit");
  btnSave = makeButton("SAVE", "btnSave");
  btnCancel = makeButton("CANCEL", "btnCancel");
  for (QPushButton* b : {btnEdit, btnSave, btnCancel}) actions->addWidget(b);
  edits->addLayout(actions);
  bottom->addLayout(edits);
  layout->addLayout(bottom);
  fStatus = new QLabel(this);
  layout->addWidget(fStatus);
  btnEdit->setEnabled(false);
  btnSave->setEnabled(false);
  // Push buttons in a Qt dialog are auto-default, so Enter in the title field would press one of
  // them, perhaps starting or cancelling something.
  for (QPushButton* b : {btnPlayerAStart, btnPlayerAStop, btnPlayerAFadeOut, btnPlayerBStart, btnPlayerBStop,
                         btnPlayerBFadeOut, btnRecordStart, btnRecordStop, btnRecordCancel, btnEdit, btnSave, btnCancel})
    b->setAutoDefault(false);

  TBaseInstanceForm::FormCreate();

  TRef<IConfiguration> config = fInstance->GetConfig();
  fPreroll = config ? config->ReadInteger(VTConfigCategory, "Recorder", "Preroll", 10) : 10;
  fModule = FindModule<IVTModule>(fInstance, true);
  // Counted again in FormDestroy. While a recorder is counted, the module holds back "NOVT"
  // commands.
  fModule->VTStarted();
  fProgressBarOptions = fModule->GetProgressBarOptions();
  for (TSlotData& slot : fSlots) slot.ProgressBar->setVisible(fProgressBarOptions.Contains(pboEnabled));
  const TVTOptions options = fModule->GetOptions();
  for (TSlotData& slot : fSlots) {
    slot.Title->setVisible(options.Contains(vtoShowTitle));
    // Collects the points of the current recording, apart from the clone's own envelope. MakeTake
    // merges it into a fresh copy, so one take's fader moves do not leak into the next.
    slot.VolumeEnvelope = TRef<IEnvelope>(CreateObject<TEnvelope>(fInstance).get());
  }
  edTitle->setText(QStringLiteral("VoiceTrack-") + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"));
  TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig();
  if (devices) {
    fRecordDevice = devices->GetRecordDevice(VTMicNode);
    fMonitorDevice = devices->GetPlaybackDevice(VTMicNode);
  }
  // Needs fModule and fPreroll, which are read above. The displays and meters below then use what
  // was opened.
  OpenPlayer(slotA, VTPlayerANode);
  OpenPlayer(slotB, VTPlayerBNode);
  for (int s = 0; s < 2; ++s) {
    TSlotData& slot = fSlots[s];
    const TVTSlot which = TVTSlot(s);
    slot.Waveform->SetOnGetPosition([this, which](TWaveformDisplay*) {
      return fSlots[which].SourceControl ? double(fSlots[which].SourceControl->GetPosition()) : -1.0;
    });
    slot.Waveform->SetOnSetPosition([this, which](TWaveformDisplay*, double iValue) {
      // The position is fixed while recording: MakeTake computes A's cue points from the start
      // position plus elapsed clock time, and a jump would make them wrong.
      if (fSlots[which].SourceControl && !fIsRecording) fSlots[which].SourceControl->SetPosition(iValue);
    });
    slot.Waveform->SetItem(slot.ClonedItem);
    slot.Peakmeter->SetLevelInfo(Supports<ILevelInfo>(slot.SourceControl));
  }
  fPeakmeterMic->SetLevelInfo(Supports<ILevelInfo>(fRecordDevice));
  if (fRecordDevice) {
    try {
      fRecordDevice->Acquire();
      // Set only after Acquire has succeeded. It decides whether RecordStart works, whether
      // monitoring is set up and whether FormDestroy has to release the device.
      fRecordDeviceAcquired = true;
    } catch (const std::exception& e) {
      ShowErrorMessage(FormatMessageText(Translate("Error opening record device %s: %s"),
                                         {fRecordDevice->GetID(), e.what()}));
    }
  }
  if (fRecordDeviceAcquired && fMonitorDevice) {
    try {
      // BuildRecordDeviceSource is given a playlist item along with the record device; as the live
      // microphone has none, an item of the class "Dummy" is looked up in the factory for it.
      TRef<IPlaylistItem> dummy;
      if (TRef<IFactory> factory = fInstance->GetFactory())
        for (const TRef<IFactoryClass>& c : factory->GetClasses(IPlaylistItem::IID))
          if (c && c->GetClassID() == "Dummy") dummy = Supports<IPlaylistItem>(c->CreateInstance(fInstance));
      fMonitorSource = fMonitorDevice->BuildRecordDeviceSource(dummy, fRecordDevice, 0);
      if (fMonitorSource) fMonitorSource->Start();
    } catch (const std::exception& e) {
      // Monitoring is optional: after an error the source is null and recording goes on without
      // it.
      fMonitorSource = nullptr;
      ShowErrorMessage(FormatMessageText(Translate("Error setting up monitoring on device %s: %s"),
                                         {fMonitorDevice->GetID(), e.what()}));
    }
  }
  fRemoteController = fInstance->GetRemoteController();
  if (fRemoteController) fRemoteController->AddObserver(fMessageQueue->GetHandle());
  // Sets the starting level of 0 dB, fills the slider's hint and broadcasts the level. The source
  // "GUI" leaves the slider where it is.
  SetPlayerVolume(slotA, "GUI", 0);
  SetPlayerVolume(slotB, "GUI", 0);

  QObject::connect(btnPlayerAStart, &QPushButton::clicked, this, [this] { RunGUICommand([this] { StartPlayerA(); }); });
  QObject::connect(btnPlayerAStop, &QPushButton::clicked, this, [this] { RunGUICommand([this] { StopPlayerA(); }); });
  QObject::connect(btnPlayerAFadeOut, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { FadeOutPlayerA(); }); });
  QObject::connect(btnPlayerBStart, &QPushButton::clicked, this, [this] { RunGUICommand([this] { StartPlayerB(); }); });
  QObject::connect(btnPlayerBStop, &QPushButton::clicked, this, [this] { RunGUICommand([this] { StopPlayerB(); }); });
  QObject::connect(btnPlayerBFadeOut, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { FadeOutPlayerB(); }); });
  QObject::connect(btnRecordStart, &QPushButton::clicked, this, [this] { RunGUICommand([this] { RecordStart(); }); });
  QObject::connect(btnRecordStop, &QPushButton::clicked, this, [this] { RunGUICommand([this] { RecordStop(); }); });
  QObject::connect(btnRecordCancel, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { RecordCancel(); }); });
  QObject::connect(btnSave, &QPushButton::clicked, this, [this] { RunGUICommand([this] { Save(); }); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { RunGUICommand([this] { CancelForm(); }); });
  QObject::connect(btnEdit, &QPushButton::clicked, this, [this] { RunGUICommand([this] { EditTake(); }); });
  QObject::connect(vstTakes, &QTreeWidget::itemDoubleClicked, this, [this] { RunGUICommand([this] { EditTake(); }); });
  QObject::connect(vstTakes, &QTreeWidget::currentItemChanged, this, [this] { UpdateControls(); });
  timTimer = new QTimer(this);
  timTimer->setInterval(100);
  QObject::connect(timTimer, &QTimer::timeout, this, [this] { UpdateDisplay(); });
  timTimer->start();
  timEnvelope = new QTimer(this);
  // Ten envelope points per second and player while recording; the superfluous ones are removed by
  // ThinVTEnvelope.
  timEnvelope->setInterval(100);
  QObject::connect(timEnvelope, &QTimer::timeout, this, [this] { EnvelopeTick(); });
  timEnvelope->start();
  // Only now is the record device known, so an earlier reset could not work out how many samples a
  // column takes.
  ResetMicDisplay();
  UpdateControls();
}

// Opens the player of one slot on the clone and sets its options. An empty slot is skipped. After
// an error both references are null, which the rest of the form treats as a slot without a player,
// while its item still goes into the takes.
void TVTRecorderForm::OpenPlayer(TVTSlot iSlot, const char* iNode) {
  TSlotData& slot = fSlots[iSlot];
  if (!slot.ClonedItem) return;
  try {
    TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig();
    TRef<IPlaybackDevice> device = devices ? devices->GetPlaybackDevice(iNode) : TRef<IPlaybackDevice>();
    TRef<IPlaybackDeviceList> regions = devices ? devices->GetRegionDevices(iNode) : TRef<IPlaybackDeviceList>();
    TRef<TVTPlayerSourceControl> control =
        CreateObject<TVTPlayerSourceControl>(fInstance, slot.ClonedItem, device, regions);
    TSourceControlOptions options{scoAutoCueOut};
    if (iSlot == slotA) {
      // A is cued shortly before its end, where the voice is to begin. With the end at 200 s and a
      // preroll of 10 it starts at 190. With an end at 8 s and the cue-in at 0.5 the difference is
      // -2, so the cue-in is used.
      const double start = std::max(double(slot.ClonedItem->GetEffectivePlaybackEnd()) - fPreroll,
                                    double(slot.ClonedItem->GetCuePosition(ptCueIn)));
      control->SetPosition(start);
      if (fModule->GetOptions().Contains(vtoAutoFadeOutPlayerA)) options.Include(scoAutoFadeOut);
    }
    control->SetOptions(options);
    slot.SourceControl = TRef<ISourceControl>(control.get());
    slot.Source = control->GetSource();
    slot.SourceControl->AddObserver(fMessageQueue->GetHandle());
    slot.Title->setText(
        QString::fromStdString(GetArtistTitle(slot.ClonedItem->GetArtist(), slot.ClonedItem->GetTitle())));
  } catch (const std::exception& e) {
    slot.SourceControl = nullptr;
    slot.Source = nullptr;
    ShowErrorMessage(FormatMessageText(Translate("Error opening %s: %s"), {slot.ClonedItem->GetSummary(), e.what()}));
  }
}

// Takes everything down in an order that leaves no user without its object: first the timers,
// which ask the players for positions, then the recording, then the monitor that listens to the
// record device, and only then the device itself. Meters are detached before the players they read
// from are stopped and dropped.
void TVTRecorderForm::FormDestroy() {
  // Nothing to undo without the message queue, whose handle is needed below to remove the
  // observers.
  if (!fMessageQueue) return;
  if (timTimer) timTimer->stop();
  if (timEnvelope) timEnvelope->stop();
  SaveFormPosition(fInstance, "VTRecorder", this);
  if (fModule) fModule->VTStopped();
  if (fRemoteController) fRemoteController->RemoveObserver(fMessageQueue->GetHandle());
  if (fRecordDevice && fSampleData) fRecordDevice->StopRecordingToStreamData(fSampleData);
  if (fMonitorSource) fMonitorSource->Stop();
  fMonitorSource = nullptr;
  fMonitorDevice = nullptr;
  if (fRecordDevice && fRecordDeviceAcquired) fRecordDevice->Release();
  fRecordDeviceAcquired = false;
  for (TSlotData& slot : fSlots) {
    if (slot.Peakmeter) slot.Peakmeter->SetLevelInfo(nullptr);
    if (slot.SourceControl) {
      slot.SourceControl->RemoveObserver(fMessageQueue->GetHandle());
      slot.SourceControl->Stop();
    }
    slot.SourceControl = nullptr;
    slot.Source = nullptr;
  }
  if (fPeakmeterMic) fPeakmeterMic->SetLevelInfo(nullptr);
  TBaseInstanceForm::FormDestroy();
}

void TVTRecorderForm::showEvent(QShowEvent* iEvent) {
  // The caller shows the same form again after a failed save. Loading the position only once
  // leaves the window where the operator put it.
  if (fFirstShow) {
    fFirstShow = false;
    LoadFormPosition(fInstance, "VTRecorder", this, false);
  }
  TBaseInstanceForm::showEvent(iEvent);
}

// Escape and the window's close button arrive here in Qt. Passing them to CancelForm gives them
// the same question about losing takes as the Cancel button.
void TVTRecorderForm::reject() {
  RunGUICommand([this] { CancelForm(); });
}

// A fading player does not count as playing, so EnvelopeTick adds no points during a fade and the
// fade button is disabled.
bool TVTRecorderForm::IsPlaying(TVTSlot iSlot) {
  const TRef<ISourceControl>& control = fSlots[iSlot].SourceControl;
  return control && control->GetState() == scsPlaying;
}

// Runs a remote command through the methods the buttons use, so both follow the same conditions.
// Fixed commands must match exactly; what remains is tried as a volume command. Returns false for
// a text that is neither.
bool TVTRecorderForm::ExecuteCommand(const std::string& iCommand) {
  static const std::vector<std::pair<std::string, void (TVTRecorderForm::*)()>> commands = {
      {"VT PLAYER A START", &TVTRecorderForm::StartPlayerA}, {"VT PLAYER A FADEOUT", &TVTRecorderForm::FadeOutPlayerA},
      {"VT PLAYER A STOP", &TVTRecorderForm::StopPlayerA},   {"VT PLAYER B START", &TVTRecorderForm::StartPlayerB},
      {"VT PLAYER B FADEOUT", &TVTRecorderForm::FadeOutPlayerB}, {"VT PLAYER B STOP", &TVTRecorderForm::StopPlayerB},
      {"VT RECORD START", &TVTRecorderForm::RecordStart},    {"VT RECORD STOP", &TVTRecorderForm::RecordStop},
      {"VT RECORD CANCEL", &TVTRecorderForm::RecordCancel},  {"VT SAVE", &TVTRecorderForm::Save},
      {"VT CANCEL", &TVTRecorderForm::CancelForm}};
  for (const auto& [text, action] : commands)
    if (iCommand == text) {
      (this->*action)();
      return true;
    }
  if (iCommand == "VT EDIT") {
    EditTake();
    return true;
  }
  char player = 0;
  float decibel = 0;
  if (ParseVTVolumeCommand(iCommand, player, decibel)) {
    SetPlayerVolume(player == 'A' ? slotA : slotB, "REMOTE", decibel);
    return true;
  }
  return false;
}

void TVTRecorderForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string type = iMessage->GetMessageType();
  // The first value is the command text. The change messages handled below only refresh the
  // controls, since a player can stop or fade without a button being pressed.
  if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
    const std::string command = iMessage->GetData(0).AsString();
    RunGUICommand([&] { ExecuteCommand(command); });
  } else if ((type == "PLAYLISTITEM_CHANGE" || type == "SOURCECONTROL_CHANGE") && iMessage->GetDataCount() > 0 &&
             iMessage->GetData(0).AsString() == "1") {
    UpdateControls();
  }
}

// Common path for slider and remote volume: stores the level, passes it to the player, moves the
// slider if needed and tells the scripts. The level is stored even when the option keeps the
// player's volume unchanged, because the envelope of the recording is made from it.
void TVTRecorderForm::SetPlayerVolume(TVTSlot iSlot, const std::string& iSource, float iDecibel) {
  if (fNoFeedback) return;
  TSlotData& slot = fSlots[iSlot];
  slot.Volume = iDecibel;
  if (slot.SourceControl && fModule && fModule->GetOptions().Contains(vtoAdjustPlayerVolume))
    slot.SourceControl->SetVolume(iDecibel);
  if (iSource != "GUI" && slot.VolumeTrackBar) {
    // Moving the slider fires valueChanged and so FaderChanged. Without the flag that would call
    // back here with a value rounded to the slider's 100 steps and replace the exact decibel
    // value, reported as "GUI".
    fNoFeedback = true;
    const int max = slot.VolumeTrackBar->maximum();
    // A fader position of 0.75 becomes (1 - 0.75) * 100 = 25, a quarter of the way down from the
    // top.
    const int position = int(std::lround((1 - DecibelToFaderPosition(0, iDecibel)) * max));
    slot.VolumeTrackBar->setValue(std::clamp(position, slot.VolumeTrackBar->minimum(), max));
    fNoFeedback = false;
  }
  char hint[32];
  std::snprintf(hint, sizeof hint, "%.1f dB", double(iDecibel));
  if (slot.VolumeTrackBar) slot.VolumeTrackBar->setToolTip(QString::fromUtf8(hint));
  if (TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher())
    dispatcher->BroadcastMessage(TRef<IBaseMessage>(new TBaseMessage(
        0, "VT_VOLUME", TVariantArray{TVariant(std::string(1, iSlot == slotA ? 'A' : 'B')), TVariant(iDecibel),
                                      TVariant(iSource)})));
}

void TVTRecorderForm::FaderChanged(TVTSlot iSlot) {
  if (fNoFeedback) return;
  QSlider* fader = fSlots[iSlot].VolumeTrackBar;
  // The reverse of the conversion in SetPlayerVolume: slider value 25 of 100 gives position 0.75.
  // The max guards against dividing by a maximum of 0.
  const float position = 1.0f - float(fader->value()) / float(std::max(fader->maximum(), 1));
  SetPlayerVolume(iSlot, "GUI", FaderPositionToDecibel(0, position));
}

void TVTRecorderForm::StartPlayerA() {
  if (TRef<ISourceControl> control = fSlots[slotA].SourceControl) {
    fItemAStartPos = control->GetPosition();
    // RecordStart has already started A for the recording, so it is not started a second time.
    if (!fIsRecording) control->Play();
  }
  UpdateControls();
}

void TVTRecorderForm::FadeOutPlayerA() {
  if (IsPlaying(slotA)) {
    fSlots[slotA].SourceControl->FadeOut();
    // MakeTake turns this moment into the fade-out cue point of the take's A.
    if (fIsRecording) fFadeOutTime = VTClock();
  }
  UpdateControls();
}

void TVTRecorderForm::StopPlayerA() {
  TRef<ISourceControl> control = fSlots[slotA].SourceControl;
  // A fading player can be stopped as well, so a fade followed by a stop gives the take both a
  // fade-out and a cue-out point.
  if (control && (control->GetState() == scsPlaying || control->GetState() == scsFading)) {
    control->Stop();
    control->SetPosition(fItemAStartPos);
    if (fIsRecording) fStopTime = VTClock();
  }
  UpdateControls();
}

void TVTRecorderForm::StartPlayerB() {
  if (TRef<ISourceControl> control = fSlots[slotB].SourceControl) {
    if (fIsRecording) {
      // Only the first start of a recording counts.
      if (fPlayerBStartTime == 0) {
        // Becomes the voice item's start-next point in MakeTake. 0 stands for "not started";
        // StartRecording sets it back for each recording.
        fPlayerBStartTime = VTClock();
        control->Play();
      }
    } else {
      control->Play();
    }
  }
  UpdateControls();
}

// Ignored while recording, as is StopPlayerB: once B runs under the voice it keeps running until
// the recording ends.
void TVTRecorderForm::FadeOutPlayerB() {
  if (fSlots[slotB].SourceControl && !fIsRecording) fSlots[slotB].SourceControl->FadeOut();
  UpdateControls();
}

void TVTRecorderForm::StopPlayerB() {
  if (fSlots[slotB].SourceControl && !fIsRecording) fSlots[slotB].SourceControl->Stop();
  UpdateControls();
}

void TVTRecorderForm::RecordStart() {
  if (fIsRecording || !fRecordDeviceAcquired) return;
  if (TRef<ISourceControl> control = fSlots[slotA].SourceControl) {
    fIsRecordingWithPlayback = true;
    // A runs before StartRecording is called, which reads A's position as the point where the
    // voice begins.
    control->Play();
  } else {
    fIsRecordingWithPlayback = false;
  }
  StartRecording();
  UpdateControls();
}

void TVTRecorderForm::RecordStop() {
  if (!fIsRecording) return;
  StopRecording();
  MakeTake();
  UpdateControls();
}

void TVTRecorderForm::RecordCancel() {
  if (!fIsRecording) return;
  StopRecording();
  UpdateControls();
}

// Prepares a recording: clears the display and both envelopes, stops B, sets the first envelope
// points and starts the device with a new memory stream. The time marks left by the previous
// recording are reset here.
void TVTRecorderForm::StartRecording() {
  ResetMicDisplay();
  TSlotData& a = fSlots[slotA];
  TSlotData& b = fSlots[slotB];
  ClearEnvelope(b.VolumeEnvelope);
  if (b.SourceControl) {
    b.SourceControl->Stop();
    // B enters at the fader's level rather than at 0 dB. At 0 dB no point is needed.
    if (b.Volume != 0) b.VolumeEnvelope->AddPoint(0, b.Volume, VTBeginTag);
  }
  ClearEnvelope(a.VolumeEnvelope);
  if (a.SourceControl) {
    fRecordStartPos = a.SourceControl->GetPosition();
    if (a.Volume != 0) {
      // Two points 10 ms apart make a step. With A at 190 s and the fader at -6 dB they are 0 dB
      // at 190 and -6 dB at 190.01, so what comes before the voice keeps its level.
      a.VolumeEnvelope->AddPoint(fRecordStartPos, 0, VTEndTag);
      a.VolumeEnvelope->AddPoint(fRecordStartPos + 0.01, a.Volume, VTEndTag);
    }
  } else {
    fRecordStartPos = -1;
  }
  // A new stream for each recording, since earlier takes still read their audio from theirs.
  fSampleData = TRef<IWritableFileData>(new TVTMemoryStreamAdapter(fMicPeaks));
  fRecordDevice->StartRecordingToStreamData(fSampleData);
  // Taken right after the device has started, so that the offsets measured from it fit the
  // recorded audio. Fade, stop and B's start are all counted from this moment.
  fRecordStartTime = VTClock();
  fPlayerBStartTime = 0;
  fFadeOutTime = -1;
  fStopTime = -1;
  // Set last: if the device raises an error, the form does not believe that it is recording.
  fIsRecording = true;
}

// Ends the recording without making a take, so RecordStop and RecordCancel can share it. The
// samples, envelopes and time marks stay for MakeTake, which must run before the next
// StartRecording replaces them.
void TVTRecorderForm::StopRecording() {
  TSlotData& a = fSlots[slotA];
  TSlotData& b = fSlots[slotB];
  if (a.SourceControl) {
    a.SourceControl->Stop();
    // Holds the lowered level up to the end of A; the start position is restored below so that the
    // next attempt begins at the same place.
    if (a.Volume != 0) a.VolumeEnvelope->AddPoint(a.SourceControl->GetDuration(), a.Volume, VTEndTag);
    if (fRecordStartPos >= 0) a.SourceControl->SetPosition(fRecordStartPos);
  }
  if (b.SourceControl) {
    // Returns B to 0 dB at the position it has reached. The position has to be read before B is
    // stopped.
    if (b.Volume != 0) b.VolumeEnvelope->AddPoint(b.SourceControl->GetPosition(), 0, VTBeginTag);
    b.SourceControl->Stop();
  }
  if (fRecordDevice && fSampleData) fRecordDevice->StopRecordingToStreamData(fSampleData);
  fIsRecording = false;
}

// Builds a take from the recording just stopped: wraps the samples as a WAV file, runs the
// effects, creates the voice item and puts envelopes and cue points into new clones of A and B.
// The slots' own clones stay unchanged, so each take starts from the same state.
void TVTRecorderForm::MakeTake() {
  TSlotData& a = fSlots[slotA];
  TSlotData& b = fSlots[slotB];
  ThinVTEnvelope(a.VolumeEnvelope);
  ThinVTEnvelope(b.VolumeEnvelope);
  const int32_t rate = fRecordDevice->GetSamplerate();
  const int32_t channels = fRecordDevice->GetChannelCount();
  const TSampleFormat format = fRecordDevice->GetSampleFormat();
  TRef<IFileData> audio(
      CreateObject<TVirtualWAVFile>(fInstance, rate, channels, format, TRef<IFileData>(fSampleData.get())).get());
  // The module's default effects; whatever goes wrong there, the take
  // keeps the audio as recorded.
  TRef<IBassFileDSPPluginList> effects = fModule->GetDefaultEffects();
  if (effects && effects->GetCount() > 0) {
    try {
      // Kept apart from audio until ProcessFile has returned, so that an aborted or failed run
      // leaves the recorded sound in use. An abort is the operator's own choice and shows no
      // message.
      TRef<IFileData> processed;
      RunWithProgress(fInstance, Translate("Voice Track"), 0, true,
                      [&](const TRef<IProgressIndicator>& iProgress) { processed = effects->ProcessFile(audio, iProgress); });
      if (processed) audio = processed;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
      ShowErrorMessage(e.what());
    }
  }
  TRef<TFilePlaylistItem> voice = CreateObject<TFilePlaylistItem>(fInstance);
  {
    TUpdateScope update(*voice);
    voice->SetTitle(Translate("Voice Track"));
    voice->SetItemType(pitVoice);
    voice->SetRAMFileData(audio);
    // SaveVoiceTrack insists on the "ram:" prefix and makes the file's name from the rest; the
    // GUID keeps takes from overwriting each other's files.
    voice->SetFilename("ram:VoiceTrack-" + CreateGUIDString() + ".wav");
    // The length of what was recorded, whatever the file type can tell.
    const int64_t frameBytes = int64_t(channels) * (format == sfFloat ? 4 : 2);
    const int64_t bytes = fSampleData->GetSize();
    if (rate > 0 && frameBytes > 0) voice->SetDuration(double(bytes / frameBytes) / rate);
    // If B was started 4500 ms into the recording, the voice hands over at 4.5 s. Without a start
    // of B the point is not set.
    if (fPlayerBStartTime > 0)
      voice->SetCuePosition(ptStartNext, double(fPlayerBStartTime - fRecordStartTime) / 1000.0);
  }
  TTake take;
  // Counts up for the whole life of the form, so a number is not given twice.
  take.TakeNo = ++fTakeCounter;
  if (a.ClonedItem) {
    take.ItemA = CloneItem(a.ClonedItem);
    // The start position is -1 when A has no player. Then nothing was heard of A, and its clone
    // goes into the take without new points.
    if (fRecordStartPos >= 0) {
      TUpdateScope update(*take.ItemA);
      MergeEnvelopeInto(take.ItemA, a.VolumeEnvelope);
      // The next item, the voice, starts where A stood when recording began. The lower limit keeps
      // the point above 0 even at A's very beginning.
      take.ItemA->SetCuePosition(ptStartNext, std::max(fRecordStartPos, 0.001));
      // Clock time is turned into a position in A: recording from 190 s and fading 4000 ms later
      // gives 194. Without a fade the point is set to 0, unless A fades automatically, in which
      // case the item's own fade-out point stays.
      if (fFadeOutTime >= 0)
        take.ItemA->SetCuePosition(ptFadeOut, double(fFadeOutTime - fRecordStartTime) / 1000.0 + fRecordStartPos);
      else if (!fModule->GetOptions().Contains(vtoAutoFadeOutPlayerA))
        take.ItemA->SetCuePosition(ptFadeOut, 0);
      if (fStopTime >= 0)
        take.ItemA->SetCuePosition(ptCueOut, double(fStopTime - fRecordStartTime) / 1000.0 + fRecordStartPos);
    }
  }
  take.ItemMic = TRef<IFilePlaylistItem>(voice.get());
  if (b.ClonedItem) {
    take.ItemB = CloneItem(b.ClonedItem);
    TUpdateScope update(*take.ItemB);
    MergeEnvelopeInto(take.ItemB, b.VolumeEnvelope);
  }
  // Takes and list rows are added together and in the same order. Save and EditTake rely on this
  // when they use the row number as an index into fTakes.
  fTakes.push_back(take);
  auto* row = new QTreeWidgetItem(vstTakes);
  row->setText(0, QString::fromStdString(FormatMessageText(Translate("Take %d"), {std::to_string(take.TakeNo)})));
  row->setText(1, QString::fromStdString(FormatDuration("hh:n!nn:ss", true, voice->GetDuration())));
  // Selecting the new row makes the latest take the one that Save and Edit work on.
  vstTakes->setCurrentItem(row);
  vstTakes->scrollToItem(row);
}

// Chooses the selected take as the result and closes the dialog as accepted; no file is written
// here. The takes are not cleared, so they are still there if the caller cannot write the file and
// shows the form again.
void TVTRecorderForm::Save() {
  QTreeWidgetItem* current = vstTakes->currentItem();
  if (!current || fIsRecording) return;
  const int index = vstTakes->indexOfTopLevelItem(current);
  if (index < 0 || index >= int(fTakes.size())) return;
  const TTake& take = fTakes[size_t(index)];
  // With a single take there is nothing else to discard, so no question is asked.
  if (fTakes.size() > 1 &&
      !ConfirmDlg(FormatMessageText(Translate("Use Take %d and save? This will discard all other takes."),
                                    {std::to_string(take.TakeNo)}),
                  true))
    return;
  fResult.ItemA = take.ItemA;
  fResult.ItemB = take.ItemB;
  fResult.ItemMic = take.ItemMic;
  fResult.ItemMic->SetTitle(edTitle->text().toStdString());
  done(QDialog::Accepted);
}

// Opens the selected take in the mix editor as a short playlist of A, voice and B, with missing
// items left out. Not available while recording.
void TVTRecorderForm::EditTake() {
  QTreeWidgetItem* current = vstTakes->currentItem();
  if (!current || fIsRecording) return;
  const int index = vstTakes->indexOfTopLevelItem(current);
  if (index < 0 || index >= int(fTakes.size())) return;
  const TTake& take = fTakes[size_t(index)];
  // The take's own items: what the editor changes stays in the take.
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  for (const TRef<IPlaylistItem>& item :
       {take.ItemA, TRef<IPlaylistItem>(take.ItemMic.get()), take.ItemB})
    if (item) playlist->Add(TRef<IInterface>(item.get()));
  TMixEditorForm editor(this, fInstance);
  editor.SetPlaylist(playlist);
  // Shown first, so that the zoom is made on the editor's own width.
  editor.setModal(true);
  editor.show();
  const double voiceLength = take.ItemMic ? double(take.ItemMic->GetDuration()) : 0.0;
  if (take.ItemA) {
    const double end = take.ItemA->GetEffectivePlaybackEnd();
    // Shows the whole voice with one second of margin on either side.
    if (voiceLength > 0) editor.WaveformEditor()->ZoomTo(end - 1, voiceLength + 2);
    // The audition's time line counts from A's cue-in: this is where the
    // voice comes in.
    editor.PlayFrom(end - double(take.ItemA->GetCuePosition(ptCueIn)));
  } else {
    if (voiceLength > 0 && take.ItemB) editor.WaveformEditor()->ZoomTo(0, voiceLength + 1);
    editor.PlayFrom(0);
  }
  editor.exec();
  UpdateControls();
}

// Asks only if there is something to lose, a take or a running recording. Refusing leaves
// everything as it was, including a recording in progress.
void TVTRecorderForm::CancelForm() {
  if ((!fTakes.empty() || fIsRecording) &&
      !ConfirmDlg(Translate("Cancel Voice Tracking? This will discard all recorded takes."), false))
    return;
  if (fIsRecording) StopRecording();
  fTakes.clear();
  // Closes with done, not with reject, which would lead straight back into this method.
  QDialog::done(QDialog::Rejected);
}

void TVTRecorderForm::HandleStreamData(const void* iBuffer, uint32_t iBytes) { fMicPeaks->AddBlock(iBuffer, iBytes); }

void TVTRecorderForm::ResetMicDisplay() {
  int32_t rate = 0;
  int32_t channels = 0;
  TSampleFormat format = sfFloat;
  if (fRecordDevice) {
    rate = fRecordDevice->GetSamplerate();
    channels = fRecordDevice->GetChannelCount();
    format = fRecordDevice->GetSampleFormat();
  }
  // Called whenever the panel is resized and before each recording. Without a panel the width is
  // 0, and without a device the rate is 0; either way the display takes no samples until the next
  // reset.
  fMicPeaks->Reset(pbWaveformMic ? pbWaveformMic->width() : 0, rate, channels, format);
}

// Points are placed at the player's own position, not at clock time, because an envelope belongs
// to its item. A slot whose player is not playing gets none.
void TVTRecorderForm::EnvelopeTick() {
  if (!fIsRecording) return;
  for (int s = 0; s < 2; ++s) {
    TSlotData& slot = fSlots[s];
    if (IsPlaying(TVTSlot(s)))
      slot.VolumeEnvelope->AddPoint(slot.SourceControl->GetPosition(), slot.Volume, s == slotA ? VTEndTag : VTBeginTag);
  }
}

void TVTRecorderForm::UpdateDisplay() {
  TSlotData& a = fSlots[slotA];
  TSlotData& b = fSlots[slotB];
  if (a.ClonedItem) {
    const double position = a.SourceControl ? double(a.SourceControl->GetPosition()) : 0.0;
    // Time left until A's end, not below zero if the player runs past that point.
    const double left = std::max(0.0, double(a.ClonedItem->GetEffectiveDisplayEnd()) - position);
    a.TimePanel->setText(QString::fromStdString("- " + FormatDuration(VTTimePattern, true, left)));
  } else {
    a.TimePanel->clear();
  }
  if (b.ClonedItem) {
    // Shows B's ramp time with an "R" when there is text for it, otherwise the time B has played
    // with a "+".
    std::string text = FormatRampDurations(b.OriginalItem, b.Source, VTTimePattern, "/", false, true, false);
    if (!text.empty())
      text = "R " + text;
    else
      text = "+ " + FormatDuration(VTTimePattern, true, b.SourceControl ? double(b.SourceControl->GetPosition()) : 0.0);
    b.TimePanel->setText(QString::fromStdString(text));
  } else {
    b.TimePanel->clear();
  }
  lblMicTime->setText(fIsRecording ? QString::fromStdString(FormatDuration(
                                         VTTimePattern, true, double(VTClock() - fRecordStartTime) / 1000.0))
                                   : QStringLiteral("--"));
  fStatus->setText(QString::fromStdString(FormatMessageText(
      Translate("RAM: %d MB"), {std::to_string(GetAvailablePhysicalMemory() / (1024 * 1024))})));
  pbWaveformMic->update();
  for (TSlotData& slot : fSlots) slot.ProgressBar->update();
}

// Derives the state of all controls from players, device, recording and selection, so it can be
// called after any change. The methods check their own conditions as well, since remote commands
// do not pass through the buttons.
void TVTRecorderForm::UpdateControls() {
  const bool hasA = bool(fSlots[slotA].SourceControl);
  const bool hasB = bool(fSlots[slotB].SourceControl);
  fSlots[slotA].VolumeTrackBar->setEnabled(hasA);
  btnPlayerAStop->setEnabled(IsPlaying(slotA));
  btnPlayerAFadeOut->setEnabled(IsPlaying(slotA));
  // While recording, A can be faded or stopped, which sets cue points of the take, but not
  // started.
  btnPlayerAStart->setEnabled(hasA && !fIsRecording);
  for (QWidget* w : std::initializer_list<QWidget*>{fSlots[slotB].VolumeTrackBar, btnPlayerBStop, btnPlayerBFadeOut,
                                                     btnPlayerBStart})
    w->setEnabled(hasB);
  btnRecordStart->setEnabled(fRecordDeviceAcquired && !fIsRecording);
  btnRecordStop->setEnabled(fIsRecording);
  btnRecordCancel->setEnabled(fIsRecording);
  // The record button lights up red while A plays under the recording.
  btnRecordStart->setStyleSheet(fIsRecording && fIsRecordingWithPlayback ? "background-color: rgb(255, 0, 0);" : "");
  const bool focused = vstTakes->currentItem() != nullptr;
  btnEdit->setEnabled(!fIsRecording && focused);
  btnSave->setEnabled(!fIsRecording && focused);
  // A running recording has to be stopped or cancelled first. Escape and the remote command still
  // reach CancelForm, which stops the recording itself after asking.
  btnCancel->setEnabled(!fIsRecording);
  UpdateDisplay();
}

}  // namespace tessaron
