// File type handlers: the objects a file item asks for its file's duration,
// tags and cue markers (interface in src/interfaces/FileTypeHandler.h).
//
// - TBassFileTypeHandler (score 1, every file): a decoding stream of the
//   audio library gives the duration and the tag lists (Vorbis comments,
//   MP4, WMA, RIFF INFO with "bext" and "DISP"), all read when the item is
//   bound; the stream is freed again before SetItem returns.
// - TMP3FileTypeHandler (score 2 for ".mp3"): ID3v1 and ID3v2 through
//   TagLib, the program's own item tag (read and written) and the older cue
//   comment.
// - TMP2FileTypeHandler (score 2 for ".mp2", ".mus", ".mpg", ".00"-".03"):
//   the MP3 handler plus the DigAS marker trailer.
// Every handler also reads the ".pfmd" cue sidecar.
//
// Threads: a handler may be called from any thread that makes or edits
// items.  Its own lock guards only its state; the file is read without it
// and the item is set afterwards in one update of the item (TTagImport), so
// the handler never calls its item while it holds its lock.  The handler
// keeps its item without a counted reference (the item keeps the handler).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "app/BaseModule.h"
#include "audio/FileTypeTags.h"
#include "framework/FactoryClassAdapter.h"
#include "interfaces/Factory.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// The factory entry of one handler class: its score for an item.
class TFileTypeHandlerAdapter : public TFactoryClassAdapter, public virtual IFileTypeHandlerClass {
 public:
  using TSupportsItem = int32_t (*)(const TRef<IFilePlaylistItem>&);
  TFileTypeHandlerAdapter(const TInstanceObjectClass& iClass, TSupportsItem iSupports)
      : TFactoryClassAdapter(iClass), fSupports(iSupports) {}
  int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) override { return iItem ? fSupports(iItem) : 0; }

 private:
  TSupportsItem fSupports;
};

// The base of the audio layer's handlers: the bound item, and "Not
// supported" for every operation a handler does not override.
class TAudioFileTypeHandler : public TInstanceObject, public virtual IFileTypeHandler {
 public:
  explicit TAudioFileTypeHandler(const TRef<IInstanceData>& iInstance) : TInstanceObject(iInstance) {}

  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) { return 0; }

  void SetItem(const TRef<IFilePlaylistItem>& iItem) override;
  TFileTypeHandlerCapabilities GetCapabilities() override { return {}; }
  void ReadDuration() override;
  bool ReadTags() override;
  void WriteTags() override;
  void ReadNativeTags() override;
  void ReadNativeTagsEx(bool& oCueMarkersFound) override;
  std::string GetTagData(const std::string& iTag) override;

 protected:
  // The bound item; nil when it has gone.
  TRef<IFilePlaylistItem> Item();
  // The factory's file import options.
  TFileImportOptions ImportOptions();
  // The item's file name with placeholders expanded when it asks for it.
  static std::string ExpandedFilename(const TRef<IFilePlaylistItem>& iItem);

  std::mutex fLock;

 private:
  TWeakRef<IFilePlaylistItem> fItem;
};

class TBassFileTypeHandler : public TAudioFileTypeHandler {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassFileTypeHandler, .ID = "BassFileTypeHandler",
                            .Description = "Audio library file type handler");
  explicit TBassFileTypeHandler(const TRef<IInstanceData>& iInstance) : TAudioFileTypeHandler(iInstance) {}

  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) { return 1; }
  static TRef<IFactoryClass> CreateAdapter(const TInstanceObjectClass& iClass);

  void SetItem(const TRef<IFilePlaylistItem>& iItem) override;
  TFileTypeHandlerCapabilities GetCapabilities() override;
  void ReadDuration() override;
  void ReadNativeTagsEx(bool& oCueMarkersFound) override;
  std::string GetTagData(const std::string& iTag) override;

 private:
  // What binding the item read from its file; the file itself is closed
  // again at once, so that a thousand items hold no descriptor or decoder.
  bool fOpened = false;
  uint32_t fChannelType = 0;
  double fDuration = -1;  // seconds; -1 when the length is not known
  TTagPairs fTagData;
  std::string fBext;  // the fixed part of a "bext" chunk (288 bytes), or empty
  std::string fDisp;  // the text of a "DISP" chunk
  bool fIsWavContainer = false;
};

class TMP3FileTypeHandler : public TAudioFileTypeHandler {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMP3FileTypeHandler, .ID = "MP3FileTypeHandler", .Description = "MP3 file type handler");
  explicit TMP3FileTypeHandler(const TRef<IInstanceData>& iInstance) : TAudioFileTypeHandler(iInstance) {}

  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem);
  static TRef<IFactoryClass> CreateAdapter(const TInstanceObjectClass& iClass);

  TFileTypeHandlerCapabilities GetCapabilities() override;
  void ReadDuration() override;
  bool ReadTags() override;
  void WriteTags() override;
  void ReadNativeTagsEx(bool& oCueMarkersFound) override;
  std::string GetTagData(const std::string& iTag) override;

 protected:
  // The ID3 part of ReadNativeTagsEx into ioImport; iFilename the file.
  void ReadID3(const TRef<IFilePlaylistItem>& iItem, const std::string& iFilename, TTagImport& ioImport);
};

class TMP2FileTypeHandler : public TMP3FileTypeHandler {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMP2FileTypeHandler, .ID = "MP2FileTypeHandler", .Description = "MP2 file type handler");
  explicit TMP2FileTypeHandler(const TRef<IInstanceData>& iInstance) : TMP3FileTypeHandler(iInstance) {}

  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem);
  static TRef<IFactoryClass> CreateAdapter(const TInstanceObjectClass& iClass);

  void ReadNativeTagsEx(bool& oCueMarkersFound) override;
};

// The general handler; the audio module registers it.
void RegisterBassFileTypeHandler(const TRef<IFactory>& iFactory);
// The MP3 and then the MP2 handler.
void RegisterMPEGFileTypeHandlers(const TRef<IFactory>& iFactory);

// The module of the MP3 and MP2 handlers ("Standard audio file type handlers").
class TAudioFileTypesModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
