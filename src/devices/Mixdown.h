// Mixdown: a playlist rendered into one audio file exactly as the
// automation would play it (cue points, fades, overlaps, envelopes), mixed
// by the stream multiplexer into a decoding mixer and encoded by the file
// encoder, as fast as decoding and encoding go.
//
// - ChooseMixdownItems keeps the cueable items of a list, in order, and
//   names the others.
// - TMixdownJob is one run: the mixer, the multiplexer, the encoder, the
//   pulling loop (Execute, on the caller's thread: a script's or a dialog's
//   pull thread), progress readings from any thread, and cancellation
//   (Cancel, from any thread).  The file is written under a temporary name
//   and appears under its own name, with its cue sheet, only when it is
//   complete: a cancelled or failed mixdown raises and leaves nothing under
//   the result's name.  The pull ends at the end of the mixed data whether
//   or not the multiplexer's end message has arrived.
// - MixdownPlaylist and MixdownPlaylistEx are the procedures scripts call;
//   they run to the end before they return.  TMixdownEngine does the same
//   with the settings the mixdown dialog keeps, for scripts that create it
//   through the factory (IMixdownEngine).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/BassMultiAudio.h"
#include "audio/FileEncoder.h"
#include "framework/InstanceObject.h"
#include "interfaces/Modules.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/Playlist.h"

namespace tessaron {

struct TMixdownChoice {
  TRef<IPlaylist> Items;              // the cueable items, in order
  std::vector<std::string> LeftOut;  // the summaries of the others
};
TMixdownChoice ChooseMixdownItems(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems);

// Every region (0 to 255).
TByteSet AllMixdownRegions();

struct TMixdownOptions {
  TRef<IFileEncoderSettings> Encoder;  // nil: MP3 at the settings' defaults
  uint32_t SampleRate = 44100;
  TByteSet Regions = TByteSet().set(0);
  bool CueSheet = false;
  TPlaylistItemTypes CueSheetItemTypes;  // empty: every type
};

class TMixdownJob {
 public:
  // iPlaylist: the items on their time line (a multi playlist of the
  // chosen items); iFilename gains the format's extension when it has none.
  TMixdownJob(const TRef<IInstanceData>& iInstance, const TRef<IMultiPlaylist>& iPlaylist, std::string iFilename,
              TMixdownOptions iOptions);
  ~TMixdownJob();

  // Renders the whole file; raises "Error creating BASS mixer channel: %s",
  // the multiplexer's and the encoder's errors, EAbort "Mixdown was
  // canceled." after Cancel, and EInOutError when the file cannot be put
  // in place.  Runs once.
  void Execute();
  void Cancel() { fCanceled.store(true, std::memory_order_release); }

  // The file's name (with its extension).
  const std::string& GetFilename() const noexcept { return fFilename; }
  // Seconds rendered so far and in all (the time line's length).
  double GetPosition() const noexcept { return fPosition.load(std::memory_order_acquire); }
  double GetDuration() const noexcept { return fDuration; }
  // The title of the item that started last ("" before the first).
  std::string GetCurrentTitle();

 private:
  // Renders into iPartial; the cue sheet to write beside the result, if any.
  std::string Render(alib::Handle iMixer, const std::string& iPartial);

  TRef<IInstanceData> fInstance;
  TRef<IMultiPlaylist> fPlaylist;
  std::string fFilename;
  TMixdownOptions fOptions;
  double fDuration = 0;
  std::atomic<bool> fCanceled{false};
  std::atomic<double> fPosition{0};
  std::mutex fTitleLock;
  std::string fCurrentTitle;
};

// The settings the mixdown dialog keeps (category "preferences", section
// "Mixdown"): the encoder's, "Regions", "CueSheet" and "CueSheetItemTypes";
// the sample rate is 44100.
TMixdownOptions StoredMixdownOptions(const TRef<IInstanceData>& iInstance);

// The mixdown engine scripts create through the factory: one mixdown at a
// time with the stored options, run on the caller's thread; Cancel and
// GetProgress from any thread.
class TMixdownEngine : public TInstanceObject, public virtual IMixdownEngine {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMixdownEngine, .ID = "MixdownEngine", .Description = "Mixdown");
  using TInstanceObject::TInstanceObject;

  void Mixdown(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename) override;
  void Cancel() override;
  int32_t GetProgress() override;

 private:
  std::mutex fLock;                   // guards the fields below
  std::shared_ptr<TMixdownJob> fJob;  // the running or last mixdown
  TRef<IMultiPlaylist> fTimeLine;     // its items (their length is known once they are loaded)
  bool fRunning = false;
  bool fCompleted = false;            // the last mixdown wrote its file
};

// The procedures of scripts: the cueable items of iItems (the others are
// written to the system log as warnings) into iOutputFilename.
// MixdownPlaylist renders every region at 44100 Hz without extra encoder
// options.
void MixdownPlaylistToFile(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                           const std::string& iOutputFilename, TEncoderFileFormat iFileFormat, int32_t iBitrate,
                           TEncoderStereoMode iStereoMode, uint32_t iSampleRate, const std::string& iEncoderOptions,
                           const TByteSet& iIncludedRegions);
void MixdownPlaylist(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                     const std::string& iOutputFilename, TEncoderFileFormat iFileFormat, int32_t iBitrate,
                     TEncoderStereoMode iStereoMode);
void MixdownPlaylistEx(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                       const std::string& iOutputFilename, TEncoderFileFormat iFileFormat, int32_t iBitrate,
                       TEncoderStereoMode iStereoMode, int32_t iSampleRate, const std::string& iEncoderOptions,
                       const TByteSet& iIncludedRegions);

}  // namespace tessaron
