/*
 * Runs a list of effects on one audio channel, live or over a whole file offline. Attach and
 * Detach merely note the channel and set change bits; when the update ends, IncUpdateState reads
 * those bits and installs the members with priorities derived from their places in the list.
 * ProcessFile builds on the same mechanism: it clones the enabled members, groups them into
 * passes, and for each pass attaches a temporary chain to a decoding channel, pulls the audio
 * through it and hands the result on.
 */
#include "devices/DSPPluginList.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/FileDataStream.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "app/VirtualWAVFile.h"
#include "audio/BassFXDSPPlugins.h"
#include "audio/BassHelpers.h"
#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

constexpr int32_t kPriorityStep = -3;
// Stays below the members' priorities in chains of up to 333 members: index 332 gets -996, index
// 333 would get -999 itself.
constexpr int32_t kLevelAfterPriority = -999;
constexpr uint32_t kReadBlock = 131072;

// A pass's result goes to a temporary file that has no name from the start
// (nothing is left behind, whatever ends the program): the file streams
// through in blocks, and memory stays the same at any length.
class TSpoolFileStream : public TFileStream {
 public:
  TSpoolFileStream() : TSpoolFileStream(CreateTempFileName(".tmp")) {}

 private:
  explicit TSpoolFileStream(const std::string& iName) : TFileStream(iName, fomCreate, fsmExclusive) {
    std::error_code error;
    // On POSIX systems an open file outlives its name until the stream closes it. The error_code
    // overload does not throw, so a failed removal does not stop the pass.
    std::filesystem::remove(iName, error);
  }
};

// Frees a decoding channel however a pass ends.
class TChannelGuard {
 public:
  explicit TChannelGuard(alib::Handle iChannel) : fChannel(iChannel) {}
  ~TChannelGuard() { alib::StreamFree(fChannel); }
  TChannelGuard(const TChannelGuard&) = delete;
  TChannelGuard& operator=(const TChannelGuard&) = delete;

 private:
  alib::Handle fChannel;
};

[[noreturn]] void RaiseCancelled() { throw EAbort(Translate("Processing was cancelled.")); }

}  // namespace

// ---- TBaseBassDSPPluginList --------------------------------------------------

TBaseBassDSPPluginList::TBaseBassDSPPluginList(const TRef<IInstanceData>& iInstance) : TConfigObjectList(iInstance) {
  fActive = true;
}

uint32_t TBaseBassDSPPluginList::GetChannel() {
  return Reading([&] { return fChannel; });
}

void TBaseBassDSPPluginList::Attach(uint32_t iChannel) {
  Updating([&] {
    if (iChannel == fChannel) return;
    fChannel = iChannel;
    fChanged |= DSPLIST_CHANGE_CHANNEL;
  });
}

void TBaseBassDSPPluginList::Detach() {
  Updating([&] {
    if (fChannel == 0) return;
    fChannel = 0;
    // All bits include the channel bit, so the end of the update passes channel 0 to the members.
    fChanged = 0xFFFFFFFFu;
  });
}

TRef<ILevelInfo> TBaseBassDSPPluginList::GetLevelBefore() {
  const uint32_t channel = GetChannel();
  if (channel == 0) return {};
  // Priority 1 lies just above the first member's 0, so the meter sees the audio before the
  // effects.
  return TRef<ILevelInfo>(CreateObject<TBassLevelInfo>(fInstance, channel, 1).get());
}

TRef<ILevelInfo> TBaseBassDSPPluginList::GetLevelAfter() {
  const uint32_t channel = GetChannel();
  if (channel == 0) return {};
  return TRef<ILevelInfo>(CreateObject<TBassLevelInfo>(fInstance, channel, kLevelAfterPriority).get());
}

void TBaseBassDSPPluginList::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                          int32_t iIndex) {
  TConfigObjectList::BeforeInsert(iItem, iMetadata, iIndex);
  // Checked before the lock is shared, so a refused item keeps its own lock.
  if (!Supports<IBassDSPPlugin>(iItem)) throw EInvalidCast("An effect chain takes only effects");
  if (TRef<IUpdateObject> member = Supports<IUpdateObject>(iItem)) member->SetSharedLock(GetLock());
}

void TBaseBassDSPPluginList::BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                          bool& ioAllow, bool iClearing, int32_t iIndex) {
  TConfigObjectList::BeforeDelete(iItem, iMetadata, ioAllow, iClearing, iIndex);
  // A passive chain has attached nothing, and a vetoed removal leaves the member in place; both
  // skip the detach.
  if (fPassive || !ioAllow) return;
  if (TRef<IBassDSPPlugin> member = Supports<IBassDSPPlugin>(iItem)) {
    try {
      member->Detach();
    } catch (const std::exception& e) {
      LogError(FormatMessageText(Translate("Error initializing sound processing plugin %s: %s"),
                                 {member->GetCaption(), e.what()}));
    }
  }
}

void TBaseBassDSPPluginList::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                         bool iClearing, int32_t iIndex) {
  TConfigObjectList::AfterDelete(iItem, iMetadata, iClearing, iIndex);
  // A member that left may live on elsewhere: it no longer shares our lock.
  if (TRef<IUpdateObject> member = Supports<IUpdateObject>(iItem)) member->SetSharedLock(nullptr);
}

void TBaseBassDSPPluginList::IncUpdateState() {
  // Copied before the base class runs, so the decision below does not depend on what that call
  // leaves in fChanged.
  const uint32_t changed = fChanged;
  TConfigObjectList::IncUpdateState();
  if (fPassive || (changed & (DSPLIST_CHANGE_CHANNEL | LIST_CHANGE_ENTRIES)) == 0) return;
  const std::vector<TRef<IInterface>> members = ItemList();
  int32_t index = 0;
  for (const TRef<IInterface>& item : members) {
    TRef<IBassDSPPlugin> member = Supports<IBassDSPPlugin>(item);
    // The index advances even for an item that is no effect, so the priority follows the list
    // position: the third item gets -3 * 2 = -6.
    const int32_t priority = kPriorityStep * index++;
    if (!member) continue;
    try {
      member->Attach(fChannel, priority);
    } catch (const std::exception& e) {
      std::string caption;
      // Reading the caption may fail too; the message then has an empty name and the loop goes on
      // to the next member.
      try {
        caption = member->GetCaption();
      } catch (const std::exception&) {
      }
      LogError(FormatMessageText(Translate("Error initializing sound processing plugin %s: %s"), {caption, e.what()}));
    }
  }
}

// ---- Stream and file chains --------------------------------------------------

TRef<IBassStreamDSPPlugin> TBassStreamDSPPluginList::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IBassStreamDSPPlugin>(ItemAt(iIndex));
  });
}

TRef<IBassFileDSPPlugin> TBassFileDSPPluginList::GetItem(int32_t iIndex) {
  return Reading([&] {
    CheckIndex(iIndex, false);
    return Supports<IBassFileDSPPlugin>(ItemAt(iIndex));
  });
}

TRef<IFileData> TBassFileDSPPluginList::ProcessFile(const TRef<IFileData>& iFile,
                                                    const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress =
      iProgressIndicator ? iProgressIndicator : TRef<IProgressIndicator>(new TDummyProgressIndicator());

  // Copies of the enabled members, split into passes: a pass starts at the
  // first member and at every member that needs the whole file first
  // (enabled or not).
  std::vector<std::vector<TRef<IBassFileDSPPlugin>>> passes;
  Reading([&] {
    for (const TRef<IInterface>& item : ItemList()) {
      TRef<IBassFileDSPPlugin> member = Supports<IBassFileDSPPlugin>(item);
      if (!member) continue;
      // For A, N, B, where N needs preprocessing, the passes are {A} and {N, B}; with N disabled
      // they are {A} and {B}.
      if (passes.empty() || member->GetCapabilities().Contains(pcNeedsPreprocessing)) passes.emplace_back();
      if (!member->GetEnabled()) continue;
      // The pass preprocesses and attaches the clone, so the member itself stays on its own
      // channel.
      TRef<IBassFileDSPPlugin> copy = Supports<IBassFileDSPPlugin>(member->Clone());
      if (!copy) throw EInvalidCast("An effect copy is no file effect");
      passes.back().push_back(copy);
    }
  });
  // Disabled members can leave a pass empty, and members.front() below needs at least one entry.
  // With no pass left, the input file itself is returned.
  std::erase_if(passes, [](const auto& iPass) { return iPass.empty(); });

  TRef<IFileData> result = iFile;
  for (const auto& members : passes) {
    if (progress->WasCanceled()) RaiseCancelled();
    TRef<TBassFileDSPPluginList> pass = CreateObject<TBassFileDSPPluginList>(fInstance);
    for (const TRef<IBassFileDSPPlugin>& copy : members) pass->Add(TRef<IInterface>(copy));

    // Declared outside the block that owns the channel, so the stream behind the callbacks
    // outlives the channel that reads it.
    TRef<IStream> input(new TFileDataStream(result));
    alib::SetDevice(0);
    const alib::Handle channel = alib::StreamCreateFileUser(
        alib::STREAMFILE_NOBUFFER, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, &StreamFileProcs, input.get());
    BassCheck("BASS_StreamCreateFileUser", channel != 0);
    TRef<IWritableFileData> output;
    alib::TChannelInfo info;
    {
      TChannelGuard freeChannel(channel);
      BassCheck("BASS_ChannelGetInfo", alib::ChannelGetInfo(channel, &info));
      const uint64_t length = alib::ChannelGetLength(channel, alib::POS_BYTE);
      // A member that needs preprocessing opens its own pass, so it can only be the first one.
      // When it is disabled, the front is a later member and this step is skipped.
      if (members.front()->GetCapabilities().Contains(pcNeedsPreprocessing)) {
        members.front()->Preprocess(channel, progress);
        // Preprocessing may have moved the position; without the rewind the pull below could miss
        // the start of the file.
        alib::ChannelSetPosition(channel, 0, alib::POS_BYTE);
      }
      pass->SetActive(true);
      // Attached after the preprocessing, which therefore gets the audio without this pass's
      // effects. A clone that cannot be installed is logged, and the pass runs without it.
      pass->Attach(channel);
      // Kept instead of leaving at once, so that the chain is detached and the progress stopped
      // while the channel still exists; the rethrow then lets the guard free it.
      std::exception_ptr error;
      StartProcessingProgress(progress);
      try {
        output = TRef<IWritableFileData>(new TStreamFileData(std::make_unique<TSpoolFileStream>()));
        std::vector<uint8_t> buffer(kReadBlock);
        while (!progress->WasCanceled() && alib::ChannelIsActive(channel) != alib::ACTIVE_STOPPED) {
          const uint32_t got = alib::ChannelGetData(channel, buffer.data(), kReadBlock);
          if (got == alib::NO_DATA) {
            if (alib::ErrorGetCode() == alib::ERROR_ENDED) break;
            RaiseBassError("BASS_ChannelGetData");
          }
          if (got == 0) break;  // offline pulls of files wait for data: nothing more comes
          output->Append(buffer.data(), int32_t(got));
          ShowProcessingProgress(progress, alib::ChannelGetPosition(channel, alib::POS_BYTE), length);
        }
      } catch (...) {
        error = std::current_exception();
      }
      pass->Detach();
      progress->StopProgress();
      if (error) std::rethrow_exception(error);
    }
    // A cancelled run leaves nothing behind: a half-processed file must not
    // pass for the processed one.
    if (progress->WasCanceled()) RaiseCancelled();
    // The blocks are bare float samples; the wrapper supplies the format from the channel's rate
    // and channel count, so the next pass can decode them like any other file.
    result = TRef<IFileData>(CreateObject<TVirtualWAVFile>(fInstance, int32_t(info.Freq), int32_t(info.Chans), sfFloat,
                                                           TRef<IFileData>(output.get()))
                                 .get());
  }
  return result;
}

}  // namespace tessaron
