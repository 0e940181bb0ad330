/*
 * Renders a playlist into an audio file by pulling a decoding mixer as fast as it delivers. The
 * script procedures and the engine both put the cueable items on one time line, fill a
 * TMixdownOptions and run a TMixdownJob on the calling thread. Its Execute owns the mixer; Render
 * puts the multiplexer and the encoder on it, so that each pull mixes the next stretch and feeds
 * the encoder. Other threads take part through atomics and short locks: they set the cancel flag,
 * which is read before each pull, or read the position and the title.
 */
#include "devices/Mixdown.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "audiolib/BassUtils.h"
#include "framework/Enum.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "model/MultiPlaylist.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// In stereo float this is 1048576 / 8 = 131072 frames, about 3 s of audio at 44100 Hz, and the
// cancel flag is looked at once per block.
constexpr uint32_t kBlockBytes = 0x100000;  // one pull: few calls, and a cancellation is seen soon

}  // namespace

TByteSet AllMixdownRegions() { return TByteSet().set(); }

TMixdownChoice ChooseMixdownItems(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems) {
  TMixdownChoice choice;
  choice.Items = CreatePlaylist(iInstance);
  if (!iItems) return choice;
  // Gathered under the source list's read lock and added after its release, so the new playlist is
  // changed without that lock held.
  std::vector<TRef<IPlaylistItem>> cueable;
  {
    TReadScope read(*iItems);
    const int32_t count = iItems->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = iItems->GetItem(i);
      if (!item) continue;
      if (item->IsCueable())
        cueable.push_back(item);
      else
        choice.LeftOut.push_back(item->GetSummary());
    }
  }
  for (const TRef<IPlaylistItem>& item : cueable) choice.Items->Add(TRef<IInterface>(item.get()));
  return choice;
}

// ---- TMixdownJob ----

TMixdownJob::TMixdownJob(const TRef<IInstanceData>& iInstance, const TRef<IMultiPlaylist>& iPlaylist,
                         std::string iFilename, TMixdownOptions iOptions)
    : fInstance(iInstance), fPlaylist(iPlaylist), fOptions(std::move(iOptions)) {
  // The encoder must be settled first, because the file extension below comes from it.
  if (!fOptions.Encoder) fOptions.Encoder = TRef<IFileEncoderSettings>(CreateObject<TBassFileEncoderSettings>(fInstance).get());
  fFilename = iFilename;
  // "show" with an encoder extension of "mp3" becomes "show.mp3"; a name that has an extension,
  // such as "show.wav", stays as given whatever the encoder.
  if (!std::filesystem::path(fFilename).filename().has_extension())
    fFilename += "." + fOptions.Encoder->GetExtension();
  // Read once, so a length that changes later is not followed here; the engine's GetProgress asks
  // the time line instead.
  fDuration = fPlaylist ? fPlaylist->GetDuration() : 0;
}

TMixdownJob::~TMixdownJob() = default;

std::string TMixdownJob::GetCurrentTitle() {
  std::lock_guard g(fTitleLock);
  return fCurrentTitle;
}

void TMixdownJob::Execute() {
  TRef<IBassFileEncoderSettings> settings = Supports<IBassFileEncoderSettings>(fOptions.Encoder);
  const bool mono = settings && settings->GetMode() == esmMono;
  // MIXER_END lets the mixer end once its sources have run out, which Render sees as ERROR_ENDED.
  // STREAM_DECODE means that nothing is played and the data comes through pulls.
  const alib::Handle mixer = alib::MixerStreamCreate(
      fOptions.SampleRate, mono ? 1 : 2, alib::SAMPLE_FLOAT | alib::MIXER_END | alib::STREAM_DECODE);
  if (!mixer)
    throw Exception(FormatMessageText(Translate("Error creating BASS mixer channel: %s"),
                                      {BassErrorText(alib::ErrorGetCode())}));
  // Written beside the result and renamed when complete; a failed or
  // cancelled run leaves nothing there.
  std::string cueSheet;
  try {
    // The mixer must outlive what Render puts on it, so it is freed after Render has returned or
    // thrown, on both paths.
    WriteFileByName(fFilename, [&](const std::string& iPartial) { cueSheet = Render(mixer, iPartial); });
  } catch (...) {
    alib::StreamFree(mixer);
    throw;
  }
  alib::StreamFree(mixer);
  // Reached only when the audio file is in place; "show.mp3" gets "show.mp3.cue".
  if (!cueSheet.empty()) WriteFileSafely(fFilename + ".cue", cueSheet);
}

std::string TMixdownJob::Render(alib::Handle iMixer, const std::string& iPartial) {
  TOwned<TBassStreamMultiplexer> multiplexer =
      TBassStreamMultiplexer::Create(fInstance, iMixer, fPlaylist, fOptions.Regions, false, false, nullptr);
  multiplexer->SetOnItemStarted([this](const TRef<IPlaylistItem>& iItem, uint8_t, const std::string&) {
    std::string title = iItem ? iItem->GetTitle() : std::string();
    std::lock_guard g(fTitleLock);
    fCurrentTitle = std::move(title);
  });
  // The rendering may begin later than 0 on the time line: with a start of 10 s, 5 s of mixed
  // audio are reported as 15 s.
  const double startPosition = multiplexer->GetStartPosition();
  // The cue sheet is made now (from the layout), written when the file is.
  std::string cueSheet;
  if (fOptions.CueSheet) {
    const TPlaylistItemTypes types = fOptions.CueSheetItemTypes.IsEmpty()
                                         ? TPlaylistItemTypes::FromBits(0xFFFFFFFFu)
                                         : fOptions.CueSheetItemTypes;
    // The sheet is given the final name, not the temporary one being written.
    if (TRef<IStrings> lines =
            fPlaylist->CreateCueSheet(fFilename, multiplexer->GetMinCueIn(), fOptions.Regions, types))
      cueSheet = lines->GetText();
  }
  TRef<TBassFileEncoder> encoder = CreateObject<TBassFileEncoder>(fInstance);
  std::string target = iPartial;
  // The loop below writes nothing itself: the encoder takes the audio from the mixer, so it has to
  // be there before the first pull.
  const alib::Handle encoderHandle = encoder->SetupEncoder(fOptions.Encoder, iMixer, target, 0);
  bool complete = false;
  bool encoderFailed = false;
  {
    std::vector<char> buffer(kBlockBytes);
    for (;;) {
      if (fCanceled.load(std::memory_order_acquire)) break;
      const uint32_t got = alib::ChannelGetData(iMixer, buffer.data(), kBlockBytes);
      // Read right after the pull, because the position call below replaces the library's last
      // error code.
      const int error = got == alib::NO_DATA ? alib::ErrorGetCode() : alib::ERROR_OK;
      const uint64_t position = alib::ChannelGetPosition(iMixer, alib::POS_BYTE);
      if (position != alib::NO_POSITION)
        fPosition.store(alib::ChannelBytes2Seconds(iMixer, position) + startPosition, std::memory_order_release);
      if (got == alib::NO_DATA) {
        // The end of the data is the end, with or without the end message.
        complete = error == alib::ERROR_ENDED;
        break;
      }
      // Without this check the loop would go on rendering for an encoder that has stopped.
      if (alib::EncodeIsActive(encoderHandle) != alib::ACTIVE_PLAYING) {
        encoderFailed = true;
        break;
      }
      // An empty pull alone is not taken as the end; the multiplexer must have reported its end
      // too.
      if (multiplexer->GetEnded() && got == 0) {
        complete = true;
        break;
      }
    }
  }
  // Finishes the file (or waits for the encoder program to exit).
  alib::EncodeStop(encoderHandle);
  multiplexer.reset();
  // Tested first, so a Cancel that arrives during the last block still gives up the file. Throwing
  // here keeps the partial file from getting the final name.
  if (fCanceled.load(std::memory_order_acquire)) throw EAbort(Translate("Mixdown was canceled."));
  // A pull that failed with a code other than ERROR_ENDED also leaves complete false, so it raises
  // here as well.
  if (encoderFailed || !complete)
    throw EInOutError(FormatMessageText(Translate("Cannot write file \"%s\": %s"),
                                        {fFilename, Translate("the encoder ended early")}));
  return cueSheet;
}

// ---- script procedures ----

// The cueable items of iItems on one time line; the others are written to
// the system log as warnings.
static TRef<IMultiPlaylist> CueableTimeLine(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems) {
  TMixdownChoice choice = ChooseMixdownItems(iInstance, iItems);
  if (!choice.LeftOut.empty())
    if (TRef<ILogger> logger = ServiceOf<ILogger>(iInstance)) {
      logger->SystemLog(lcWarning, Translate("The following items cannot be mixed down and will be ignored:"));
      for (const std::string& summary : choice.LeftOut) logger->SystemLog(lcWarning, summary);
    }
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(iInstance);
  multi->AddPlaylist(choice.Items, 0, false, 0, 0, 0);
  return multi;
}

void MixdownPlaylistToFile(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                           const std::string& iOutputFilename, TEncoderFileFormat iFileFormat, int32_t iBitrate,
                           TEncoderStereoMode iStereoMode, uint32_t iSampleRate, const std::string& iEncoderOptions,
                           const TByteSet& iIncludedRegions) {
  TRef<IMultiPlaylist> multi = CueableTimeLine(iInstance, iItems);
  TRef<TBassFileEncoderSettings> settings = CreateObject<TBassFileEncoderSettings>(iInstance);
  settings->SetAudioFormat(iFileFormat);
  settings->SetBitrate(iBitrate);
  settings->SetMode(iStereoMode);
  settings->SetEncoderOptions(iEncoderOptions);
  // CueSheet keeps its default of false, so the script procedures write no cue sheet.
  TMixdownOptions options;
  options.Encoder = TRef<IFileEncoderSettings>(settings.get());
  options.SampleRate = iSampleRate;
  options.Regions = iIncludedRegions;
  TMixdownJob job(iInstance, multi, iOutputFilename, options);
  job.Execute();
}

void MixdownPlaylist(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                     const std::string& iOutputFilename, TEncoderFileFormat iFileFormat, int32_t iBitrate,
                     TEncoderStereoMode iStereoMode) {
  // The regions are passed explicitly because the default of TMixdownOptions holds region 0 alone.
  MixdownPlaylistToFile(iInstance, iItems, iOutputFilename, iFileFormat, iBitrate, iStereoMode, 44100, "",
                        AllMixdownRegions());
}

void MixdownPlaylistEx(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                       const std::string& iOutputFilename, TEncoderFileFormat iFileFormat, int32_t iBitrate,
                       TEncoderStereoMode iStereoMode, int32_t iSampleRate, const std::string& iEncoderOptions,
                       const TByteSet& iIncludedRegions) {
  // Checked while the value is still signed: -1 would become 4294967295 in the conversion below.
  if (iSampleRate <= 0) throw ERangeError("Invalid sample rate " + std::to_string(iSampleRate));
  MixdownPlaylistToFile(iInstance, iItems, iOutputFilename, iFileFormat, iBitrate, iStereoMode, uint32_t(iSampleRate),
                        iEncoderOptions, iIncludedRegions);
}

}  // namespace tessaron

namespace tessaron {

TMixdownOptions StoredMixdownOptions(const TRef<IInstanceData>& iInstance) {
  constexpr const char* kCategory = "preferences";
  constexpr const char* kSection = "Mixdown";
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  TRef<TBassFileEncoderSettings> settings = CreateObject<TBassFileEncoderSettings>(iInstance);
  if (config) settings->SetConfig(config->ReadSectionValues(kCategory, kSection));
  TMixdownOptions options;
  options.Encoder = TRef<IFileEncoderSettings>(settings.get());
  options.Regions = ByteSetFromString(config ? config->ReadString(kCategory, kSection, "Regions", "0") : "0",
                                      AllMixdownRegions());
  options.CueSheet = config && config->ReadOnOff(kCategory, kSection, "CueSheet", false);
  options.CueSheetItemTypes = TPlaylistItemTypes::FromBits(EnumSetFromText(
      TypeInfoOf<TPlaylistItemTypes>(), config ? config->ReadString(kCategory, kSection, "CueSheetItemTypes", "") : "",
      0));
  return options;
}

void TMixdownEngine::Mixdown(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename) {
  if (!iPlaylist) throw EMessage("Mixdown needs a playlist");
  const TRef<IInstanceData>& instance = GetInstance();
  TRef<IMultiPlaylist> timeLine = CueableTimeLine(instance, iPlaylist);
  // Built before the lock is taken; if the call is refused below, this job is dropped and the
  // running one stays untouched.
  auto job = std::make_shared<TMixdownJob>(instance, timeLine, iFilename, StoredMixdownOptions(instance));
  {
    std::lock_guard lock(fLock);
    if (fRunning) throw EMessage("A mixdown is already running");
    fJob = job;
    fTimeLine = timeLine;
    fRunning = true;
    fCompleted = false;
  }
  bool completed = false;
  // Its destructor runs on return and on an exception, so a failed mixdown does not leave the
  // engine busy. Completed is a reference read at that moment: true only if Execute returned.
  struct TDone {
    TMixdownEngine& Engine;
    const bool& Completed;
    ~TDone() {
      std::lock_guard lock(Engine.fLock);
      Engine.fRunning = false;
      Engine.fCompleted = Completed;
    }
  } done{*this, completed};
  job->Execute();
  completed = true;
}

void TMixdownEngine::Cancel() {
  std::shared_ptr<TMixdownJob> job;
  {
    std::lock_guard lock(fLock);
    // With no mixdown running this does nothing, so an early Cancel does not carry over to the
    // next run. The local shared_ptr keeps the job alive after the lock is released.
    if (fRunning) job = fJob;
  }
  if (job) job->Cancel();
}

int32_t TMixdownEngine::GetProgress() {
  std::shared_ptr<TMixdownJob> job;
  TRef<IMultiPlaylist> timeLine;
  {
    std::lock_guard lock(fLock);
    if (fCompleted) return 100;
    // The job is kept after its run, so a failed or cancelled mixdown goes on reporting how far it
    // got.
    job = fJob;
    timeLine = fTimeLine;
  }
  const double duration = timeLine ? timeLine->GetDuration() : 0;
  if (!job || duration <= 0) return 0;
  // Position 30 s on a 120 s time line gives 25; the fraction is cut off, and positions past the
  // end stay at 100.
  return int32_t(std::clamp(100.0 * job->GetPosition() / duration, 0.0, 100.0));
}

}  // namespace tessaron
