// Effect chains: ordered lists of effects that process one audio-library
// channel, the first member first.
//
// - Stream chains (TBassStreamDSPPluginList) run on a live channel: the
//   owner attaches the chain and detaches it again.  At the end of every
//   outermost update that changed the channel or the members (added,
//   removed, moved), every member is attached again at priority -3 x its
//   index (0, -3, -6, ...: the library applies higher priorities first, so
//   list order; the gaps leave room for a member's own meters at +-1).  A
//   member that cannot be installed is logged ("Error initializing sound
//   processing plugin %s: %s") and the others run.  Installing an effect
//   only swaps the channel's effect snapshot, so a playing channel goes on
//   without a gap.
// - File chains (TBassFileDSPPluginList) process a file offline with
//   ProcessFile, on copies of their enabled members, in passes: a new pass
//   starts at every member that needs the whole file first (normalize).
//   Each pass decodes the previous result as 32-bit float in blocks into a
//   nameless temporary file, so memory stays the same at any length.
//
// A chain shares its lock with its members (each member is given the chain's
// lock when it is inserted, and a lock of its own again when it leaves), so
// the re-attachment pass at the end of the chain's update, which runs with
// that lock held, calls no object under a foreign lock.  Chains are active
// from construction; a passive chain (the working copies of dialogs) neither
// switches nor attaches its members.
#pragma once

#include <cstdint>

#include "app/ConfigObjectList.h"
#include "interfaces/DSPPlugins.h"

namespace tessaron {

// Change bit of a chain whose channel changed.
constexpr uint32_t DSPLIST_CHANGE_CHANNEL = 0x00001000u;

class TBaseBassDSPPluginList : public TConfigObjectList, public virtual IBassDSPPluginList {
  TESSARON_PERSISTENT_LIST_GUIDS(IBassDSPPluginList, IBassDSPPlugin)
  TESSARON_XML_NODE_NAME("DSPPlugins")

 public:
  explicit TBaseBassDSPPluginList(const TRef<IInstanceData>& iInstance);

  // IBassDSPPluginList
  void Attach(uint32_t iChannel) override;
  void Detach() override;
  TRef<ILevelInfo> GetLevelBefore() override;
  TRef<ILevelInfo> GetLevelAfter() override;

  uint32_t GetChannel();

 protected:
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow, bool iClearing,
                    int32_t iIndex) override;
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int32_t iIndex) override;
  void IncUpdateState() override;

  uint32_t fChannel = 0;
};

class TBassStreamDSPPluginList : public TBaseBassDSPPluginList, public virtual IBassStreamDSPPluginList {
  TESSARON_PERSISTENT_LIST_GUIDS(IBassStreamDSPPluginList, IBassStreamDSPPlugin)
  TESSARON_XML_NODE_NAME("StreamDSPPlugins")

 public:
  using TBaseBassDSPPluginList::TBaseBassDSPPluginList;

  // ERangeError outside the list.
  TRef<IBassStreamDSPPlugin> GetItem(int32_t iIndex) override;
};

class TBassFileDSPPluginList : public TBaseBassDSPPluginList, public virtual IBassFileDSPPluginList {
  TESSARON_PERSISTENT_LIST_GUIDS(IBassFileDSPPluginList, IBassFileDSPPlugin)
  TESSARON_XML_NODE_NAME("FileDSPPlugins")

 public:
  using TBaseBassDSPPluginList::TBaseBassDSPPluginList;

  TRef<IBassFileDSPPlugin> GetItem(int32_t iIndex) override;
  // Runs on the caller's thread without the chain's lock (only the copying
  // of the members takes its read lock).  Raises EBassAudio when the file
  // cannot be decoded, EAbort when the indicator was cancelled (no result),
  // and whatever a member's preprocessing raised.
  TRef<IFileData> ProcessFile(const TRef<IFileData>& iFile,
                              const TRef<IProgressIndicator>& iProgressIndicator) override;
};

}  // namespace tessaron
