/*
 * Gives a playlist item the duration, tags and cue markers of its audio file, through one handler
 * for all files and two that outscore it by file extension. The general handler reads everything
 * once in SetItem and answers later calls from that copy; the MPEG handlers keep only the item and
 * open the file when asked. Native tag import runs the same way in both: values are gathered in a
 * TTagImport, the cue sidecar is added last, and ApplyTagImport then sets the item. Item() takes
 * fLock, which is not recursive, so a method must call it while not holding that lock.
 */
#include "audio/FileTypeHandlers.h"

#include <taglib/mpegfile.h>

#include <cstdio>
#include <memory>

#include "audio/DecodeStreams.h"
#include "audio/ID3Tags.h"
#include "audiolib/BassUtils.h"
#include "audiolib/AudioLib.h"
#include "framework/GuardedFile.h"
#include "framework/FileHelpers.h"
#include "framework/SXMLDocument.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "interfaces/Serializable.h"
#include "model/FilePlaylistItem.h"

namespace tessaron {

namespace {

// The upper-case extension with its dot (".MP3"); "" when there is none.
std::string UpperExtension(const TRef<IFilePlaylistItem>& iItem) {
  // The raw file name decides here, not the expanded one. "song.mp3" gives "mp3" and then ".MP3";
  // without the dot put back, the comparisons in the SupportsItem functions would fail. A name
  // without an extension stays "" and does not become a bare ".".
  const std::string extension = ExtractFileExtension(iItem->GetFilename());
  return extension.empty() ? std::string() : "." + UpperCase(extension);
}

// The fields the own tag leaves out: the file name and the database identity.
constexpr uint32_t kOwnTagFilter = ITEM_FILTER_FILENAME | ITEM_FILTER_DATABASE;

}  // namespace

// ---- TAudioFileTypeHandler ----

void TAudioFileTypeHandler::SetItem(const TRef<IFilePlaylistItem>& iItem) {
  std::lock_guard g(fLock);
  fItem = iItem;
}

// Turns the weak reference into a counted one, so the item stays alive while the caller works on
// it; callers must test for null. It locks fLock itself: calling it with that lock held would
// block the thread on its own mutex.
TRef<IFilePlaylistItem> TAudioFileTypeHandler::Item() {
  std::lock_guard g(fLock);
  return fItem.Lock();
}

void TAudioFileTypeHandler::ReadDuration() { throw Exception("ReadDuration: Not supported"); }
bool TAudioFileTypeHandler::ReadTags() { throw Exception("ReadTags: Not supported"); }
void TAudioFileTypeHandler::WriteTags() { throw Exception("WriteTags: Not supported"); }
void TAudioFileTypeHandler::ReadNativeTagsEx(bool& oCueMarkersFound) {
  throw Exception("ReadNativeTags: Not supported");
}
std::string TAudioFileTypeHandler::GetTagData(const std::string& iTag) {
  throw Exception("GetTagData: Not supported");
}

// Calls the virtual ReadNativeTagsEx, so a subclass overrides only that one and gets this form
// with it. Whether cue markers were found is dropped here.
void TAudioFileTypeHandler::ReadNativeTags() {
  bool found = false;
  ReadNativeTagsEx(found);
}

// Without import settings in the factory the set is empty, so every optional step of the import is
// off. It does not take fLock and may therefore be called with or without it.
TFileImportOptions TAudioFileTypeHandler::ImportOptions() {
  if (TRef<IFileImportSettings> settings = Supports<IFileImportSettings>(Service<IFactory>()))
    return settings->GetFileImportOptions();
  return {};
}

// Only a TFilePlaylistItem can expand its name; other items give the name as it stands, and a null
// item gives "".
std::string TAudioFileTypeHandler::ExpandedFilename(const TRef<IFilePlaylistItem>& iItem) {
  if (!iItem) return {};
  if (auto* file = dynamic_cast<TFilePlaylistItem*>(iItem.get())) return file->GetExpandedFilename();
  return iItem->GetFilename();
}

// ---- TBassFileTypeHandler ----

TRef<IFactoryClass> TBassFileTypeHandler::CreateAdapter(const TInstanceObjectClass& iClass) {
  // SupportsItem is static, so it cannot be overridden: a subclass needs a CreateAdapter of its
  // own that passes its own function, or it would be scored with its base's.
  return TRef<IFactoryClass>(new TFileTypeHandlerAdapter(iClass, &TBassFileTypeHandler::SupportsItem));
}

namespace {

// The tag family a channel type offers, 0 for none.
uint32_t TagFamily(uint32_t iType, bool iIsWavContainer) {
  // The exact types are compared before the WAV bit and the container flag. A ".wav" file
  // therefore gets RIFF INFO only when its channel type has no tag family of its own.
  if (iType == alib::CTYPE_STREAM_VORBIS || iType == alib::CTYPE_STREAM_FLAC || iType == alib::CTYPE_STREAM_FLAC_OGG ||
      iType == alib::CTYPE_STREAM_OPUS)
    return alib::TAG_OGG;
  if (iType == alib::CTYPE_STREAM_AAC || iType == alib::CTYPE_STREAM_MP4) return alib::TAG_MP4;
  if (iType == alib::CTYPE_STREAM_WMA) return alib::TAG_WMA;
  if ((iType & alib::CTYPE_STREAM_WAV) != 0 || iIsWavContainer) return alib::TAG_RIFF_INFO;
  return 0;
}

}  // namespace

void TBassFileTypeHandler::SetItem(const TRef<IFilePlaylistItem>& iItem) {
  TAudioFileTypeHandler::SetItem(iItem);
  // The file is read without the lock: it may be slow (a download).  All a
  // handler ever answers is taken now and the stream freed at once: a
  // handler lives as long as its item, and items are many.
  bool opened = false;
  // These defaults are what gets stored when the item is null or its file cannot be opened, so
  // nothing of a previously bound file survives a new SetItem.
  uint32_t type = 0;
  double duration = -1;
  TTagPairs tagData;
  std::string bext, disp;
  bool isWav = false;
  if (iItem) {
    const std::string name = ExpandedFilename(iItem);
    isWav = LowerCase(ExtractFileExtension(name)) == "wav";
    uint32_t channel = 0;
    TRef<IInterface> streamHolder;
    try {
      // streamHolder is declared outside the try block, so whatever the call puts into it lives on
      // until StreamFree below has run.
      channel = OpenItemDecodingStream(iItem, name, 0, streamHolder);
    } catch (const std::exception&) {
      // A file that cannot be opened leaves the handler without capabilities.
      channel = 0;
    }
    if (channel) {
      alib::TChannelInfo info;
      if (!alib::ChannelGetInfo(channel, &info)) info = {};
      opened = true;
      type = info.CType;
      // An unknown length leaves duration at -1, which ReadDuration later reports as an error
      // instead of storing it in the item.
      const uint64_t length = alib::ChannelGetLength(channel, alib::POS_BYTE);
      if (length != alib::NO_POSITION) duration = alib::ChannelBytes2Seconds(channel, length);
      // SplitTagSeries copies the texts out of the library's memory, as do the two assignments
      // below. That has to happen before StreamFree, since the pointers belong to the channel.
      if (const uint32_t family = TagFamily(type, isWav))
        tagData = SplitTagSeries(alib::ChannelGetTags(channel, family));
      if (isWav || ((type & alib::CTYPE_STREAM_WAV) != 0 && type != alib::CTYPE_STREAM_OTHER)) {
        // Description (256 bytes) and originator (32 bytes) of the fixed part.
        if (const char* block = alib::ChannelGetTags(channel, alib::TAG_RIFF_BEXT)) bext.assign(block, 288);
        if (const char* text = alib::ChannelGetTags(channel, alib::TAG_RIFF_DISP)) disp = text;
      }
      alib::StreamFree(channel);
    }
  }
  // All fields change under one lock, so a reader on another thread sees the values of a single
  // file and not a mix of two.
  std::lock_guard g(fLock);
  fOpened = opened;
  fChannelType = type;
  fDuration = duration;
  fTagData = std::move(tagData);
  fBext = std::move(bext);
  fDisp = std::move(disp);
  fIsWavContainer = isWav;
}

TFileTypeHandlerCapabilities TBassFileTypeHandler::GetCapabilities() {
  std::lock_guard g(fLock);
  TFileTypeHandlerCapabilities caps;
  // A file that could not be opened offers nothing, not even its duration, although ReadDuration
  // exists.
  if (!fOpened) return caps;
  caps.Include(fthcReadDuration);
  if ((fChannelType & 0x50B03) != 0 || fIsWavContainer) {
    caps.Include(fthcReadNativeTags);
    caps.Include(fthcGetTagData);
  }
  return caps;
}

// The length is copied out and the lock released before Item() is called, which takes the same
// lock. Nothing is read from the file here: the value is the one found by SetItem.
void TBassFileTypeHandler::ReadDuration() {
  double seconds = -1;
  {
    std::lock_guard g(fLock);
    if (!fOpened) throw EBassAudio("ReadDuration: the file is not open");
    seconds = fDuration;
  }
  if (seconds < 0) throw EBassAudio("ReadDuration: the length of the file is not known");
  if (TRef<IFilePlaylistItem> item = Item()) item->SetDuration(seconds);
}

void TBassFileTypeHandler::ReadNativeTagsEx(bool& oCueMarkersFound) {
  oCueMarkersFound = false;
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return;
  const TFileImportOptions options = ImportOptions();
  TTagPairs tags;
  uint32_t type;
  bool wav;
  std::string bext, disp;
  {
    std::lock_guard g(fLock);
    tags = fTagData;
    type = fChannelType;
    wav = fIsWavContainer || (fOpened && (type & alib::CTYPE_STREAM_WAV) != 0 && type != alib::CTYPE_STREAM_OTHER);
    bext = fBext;
    disp = fDisp;
  }
  TTagImport import;
  // The type tests must match those of TagFamily: they decide how to interpret a list that was
  // fetched there by the same types.
  if (type == alib::CTYPE_STREAM_VORBIS || type == alib::CTYPE_STREAM_FLAC || type == alib::CTYPE_STREAM_FLAC_OGG ||
      type == alib::CTYPE_STREAM_OPUS)
    MapVorbisComments(tags, options, import);
  else if (type == alib::CTYPE_STREAM_AAC || type == alib::CTYPE_STREAM_MP4)
    MapMP4Tags(tags, options, import);
  else if (type == alib::CTYPE_STREAM_WMA)
    MapWMATags(tags, import);
  // The item's stored duration is passed, not fDuration. The "IMED" position counts back from the
  // end, so it is dropped unless the item already has a duration above 0 at this point.
  if (wav) MapRiffTags(bext, disp, tags, item->GetDuration(), options, import);
  // The sidecar comes after the tags, so its positions are applied later and replace tag positions
  // of the same type.
  oCueMarkersFound = ReadCueSidecar(ExpandedFilename(item), import);
  ApplyTagImport(TRef<IPlaylistItem>(item.get()), import);
}

// Answers from the list read by SetItem; a change of the file since then does not show until the
// item is bound again.
std::string TBassFileTypeHandler::GetTagData(const std::string& iTag) {
  std::lock_guard g(fLock);
  return TagValue(fTagData, iTag);
}

// ---- TMP3FileTypeHandler ----

int32_t TMP3FileTypeHandler::SupportsItem(const TRef<IFilePlaylistItem>& iItem) {
  return UpperExtension(iItem) == ".MP3" ? 2 : 0;
}

TRef<IFactoryClass> TMP3FileTypeHandler::CreateAdapter(const TInstanceObjectClass& iClass) {
  return TRef<IFactoryClass>(new TFileTypeHandlerAdapter(iClass, &TMP3FileTypeHandler::SupportsItem));
}

// The set is fixed and does not look at the file, so a missing or damaged file shows only when an
// operation runs. The MP2 handler inherits this set.
TFileTypeHandlerCapabilities TMP3FileTypeHandler::GetCapabilities() {
  return TFileTypeHandlerCapabilities() + fthcReadDuration + fthcReadTags + fthcWriteTags + fthcReadNativeTags +
         fthcGetTagData;
}

void TMP3FileTypeHandler::ReadDuration() {
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return;
  // The decoder's own length after a scan of every frame: exact to the
  // sample for CBR and VBR files with or without a Xing header and for cut
  // files, and without the encoder's delay and padding, as the file plays.
  // The decoder reads through a descriptor of its own, and opening it asks
  // the item: no handler lock is held (the item's lock comes first).
  double seconds = -1;
  {
    TRef<IInterface> streamHolder;
    const uint32_t channel = OpenItemDecodingStream(item, ExpandedFilename(item), alib::STREAM_PRESCAN, streamHolder);
    if (!channel)
      throw EBassAudio(FormatMessageText(Translate("ReadDuration: no MPEG audio found in %s: %s"),
                                         {item->GetFilename(), BassErrorText(alib::ErrorGetCode())}));
    const uint64_t length = alib::ChannelGetLength(channel, alib::POS_BYTE);
    if (length != alib::NO_POSITION) seconds = alib::ChannelBytes2Seconds(channel, length);
    alib::StreamFree(channel);
  }
  // Thrown only after StreamFree, so an unknown length does not leave the decoder open.
  if (seconds < 0) throw EBassAudio("ReadDuration: the length of the file is not known: " + item->GetFilename());
  item->SetDuration(seconds);
}

// Loads the program's own tag into the item, one stored value after the other. False means that
// there was no such value or that the item cannot load XML. If a value fails, the exception goes
// on to the caller, and what earlier values set stays in the item.
bool TMP3FileTypeHandler::ReadTags() {
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return false;
  std::vector<std::string> values;
  // The item is asked before the handler's lock is taken (its lock comes first).
  const std::string name = ExpandedFilename(item);
  {
    std::lock_guard g(fLock);
    TMPEGTagFile file(name, false);
    values = ReadOwnTagValues(file.File());
  }
  TRef<ISerializable> serializable = Supports<ISerializable>(item);
  if (values.empty() || !serializable) return false;
  bool result = false;
  for (const std::string& value : values) {
    // The loaded XML may set a file name of its own. The present one is kept aside and put back on
    // success and on failure alike, so the item goes on pointing at the file it was read from.
    const std::string own = item->GetFilename();
    try {
      TRef<ISXMLDocument> document = CreateXMLDocFromXML(FilterOwnTagXML(value));
      serializable->LoadFromXML(document->GetDocumentElement());
    } catch (...) {
      item->SetFilename(own);
      throw;
    }
    item->SetFilename(own);
    result = true;
  }
  return result;
}

void TMP3FileTypeHandler::WriteTags() {
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return;
  // Everything needed from the item is fetched before fLock is taken, because the item's lock
  // comes first in the lock order. The filter keeps the file name and database identity out of the
  // XML.
  const std::string title = item->GetTitle();
  const std::string artist = item->GetArtist();
  const std::string xml = item->GetFilteredXML(kOwnTagFilter);
  const std::string name = ExpandedFilename(item);
  std::lock_guard g(fLock);
  TMPEGTagFile file(name, false, true);
  WriteOwnTag(file.File(), title, artist, xml);
}

// Takes fLock itself, so callers must not hold it. The options and the item's answer are fetched
// before that; the file is then read into ioImport and the item is not changed.
void TMP3FileTypeHandler::ReadID3(const TRef<IFilePlaylistItem>& iItem, const std::string& iFilename,
                                  TTagImport& ioImport) {
  const TFileImportOptions options = ImportOptions();
  const bool cueable = iItem->IsCueable();
  std::lock_guard g(fLock);
  TMPEGTagFile file(iFilename, false);
  ReadID3Import(file.File(), options, cueable, ioImport);
}

void TMP3FileTypeHandler::ReadNativeTagsEx(bool& oCueMarkersFound) {
  oCueMarkersFound = false;
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return;
  const std::string name = ExpandedFilename(item);
  TTagImport import;
  ReadID3(item, name, import);
  oCueMarkersFound = ReadCueSidecar(name, import);
  ApplyTagImport(TRef<IPlaylistItem>(item.get()), import);
}

// Opens the file anew on each call. A name that is not a local file, or an EInOutError, gives "";
// other exceptions reach the caller.
std::string TMP3FileTypeHandler::GetTagData(const std::string& iTag) {
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return {};
  // A file that is not there has no tag values (placeholders ask for them
  // while texts are shown).
  const std::string name = ExpandedFilename(item);
  if (GetURLKind(name) != ukLocalFile) return {};
  std::lock_guard g(fLock);
  try {
    TMPEGTagFile file(name, false);
    return ReadID3TagData(file.File(), iTag);
  } catch (const EInOutError&) {
    return {};
  }
}

// ---- TMP2FileTypeHandler ----

int32_t TMP2FileTypeHandler::SupportsItem(const TRef<IFilePlaylistItem>& iItem) {
  const std::string extension = UpperExtension(iItem);
  for (const char* e : {".MP2", ".MUS", ".MPG", ".00", ".01", ".02", ".03"})
    if (extension == e) return 2;
  return 0;
}

TRef<IFactoryClass> TMP2FileTypeHandler::CreateAdapter(const TInstanceObjectClass& iClass) {
  return TRef<IFactoryClass>(new TFileTypeHandlerAdapter(iClass, &TMP2FileTypeHandler::SupportsItem));
}

// Uses ReadID3 and not the base's ReadNativeTagsEx, which would apply its import on its own and so
// update the item twice. Positions are collected from ID3, then DigAS, then the sidecar, and for
// the same cue type the last one wins.
void TMP2FileTypeHandler::ReadNativeTagsEx(bool& oCueMarkersFound) {
  oCueMarkersFound = false;
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return;
  const std::string name = ExpandedFilename(item);
  TTagImport import;
  ReadID3(item, name, import);
  std::string problem;
  {
    std::lock_guard g(fLock);
    // Read through the guard: a share that stopped answering fails the
    // reads after the time-out instead of holding this thread.
    int error = 0;
    std::unique_ptr<TGuardedFile> file = TGuardedFile::Open(name, GuardedFileTimeout(), error);
    // Leaves before ApplyTagImport, so the item stays unchanged; the ID3 values read above are
    // dropped with the import.
    if (!file) throw EInOutError(FormatMessageText(Translate("Cannot open file %s"), {name}));
    TDigasResult digas = ReadDigasMarkers(
        [&](uint64_t iOffset, void* oBuffer, uint32_t iLength) -> int64_t {
          int readError = 0;
          return file->ReadAt(iOffset, oBuffer, iLength, readError);
        },
        file->Size());
    problem = digas.Error;
    // Marker positions count MPEG frames, so the frame length and bit rate are needed to turn them
    // into seconds. The file is opened for that only when there are markers.
    if (!digas.Markers.empty()) {
      TMPEGTagFile mpeg(name, true);
      const TMPEGStreamInfo info = ReadMPEGStreamInfo(mpeg.File());
      try {
        MapDigasMarkers(digas.Markers, info.FrameBytes, info.BitrateKbps, ImportOptions(), import);
      } catch (const std::exception& e) {
        // A stream without a bit rate fails at the first marker that would be mapped, so no wrong
        // position gets into the import. The text is logged at the end and the rest is still
        // applied.
        problem = e.what();
      }
    }
  }
  // DigAS markers never count as cue markers found; only a sidecar does.
  oCueMarkersFound = ReadCueSidecar(name, import);
  ApplyTagImport(TRef<IPlaylistItem>(item.get()), import);
  // A damaged trailer keeps what was read; the rest of the import goes on.
  if (!problem.empty())
    Log(lcWarning, FormatMessageText(Translate("Error reading the DigAS markers of %s: %s"), {name, problem}));
}

// ---- registration ----

void RegisterBassFileTypeHandler(const TRef<IFactory>& iFactory) {
  if (iFactory) iFactory->RegisterClass(IFileTypeHandler::IID, ClassOf<TBassFileTypeHandler>().CreateAdapter(), 0);
}

void RegisterMPEGFileTypeHandlers(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IFileTypeHandler::IID, ClassOf<TMP3FileTypeHandler>().CreateAdapter(), 0);
  iFactory->RegisterClass(IFileTypeHandler::IID, ClassOf<TMP2FileTypeHandler>().CreateAdapter(), 0);
}

std::string TAudioFileTypesModule::GetDescription() { return Translate("Standard audio file type handlers"); }

// The base is initialized first. Only the two MPEG handlers are registered here;
// RegisterBassFileTypeHandler has to be called separately.
void TAudioFileTypesModule::Initialize() {
  TBaseModule::Initialize();
  RegisterMPEGFileTypeHandlers(Service<IFactory>());
}

}  // namespace tessaron
