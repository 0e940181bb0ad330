#include "audio/FileTypeHandlers.h"

#include <taglib/mpegfile.h>

#include <cstdio>
#include <memory>

#include "audio/DecodeStreams.h"
#include "audio/ID3Tags.h"
#include "audiolib/BassUtils.h"
#include "audiolib/AudioLib.h"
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
  const std::string extension = ExtractFileExtension(iItem->GetFilename());
  return extension.empty() ? std::string() : "." + UpperCase(extension);
}

// The fields the own tag leaves out: the file name and the database identity.
constexpr uint32_t kOwnTagFilter = ITEM_FILTER_FILENAME | ITEM_FILTER_DATABASE;

// A TagLib file of a local path; EInOutError when it is none or cannot be read.
std::unique_ptr<TagLib::MPEG::File> OpenMPEGFile(const std::string& iFilename, bool iReadProperties) {
  if (GetURLKind(iFilename) != ukLocalFile)
    throw EInOutError(FormatMessageText(Translate("ID3 tags can only be read from local files: %s"), {iFilename}));
  auto file = std::make_unique<TagLib::MPEG::File>(iFilename.c_str(), iReadProperties);
  if (!file->isOpen())
    throw EInOutError(FormatMessageText(Translate("Cannot open file %s"), {iFilename}));
  return file;
}

}  // namespace

// ---- TAudioFileTypeHandler ----

void TAudioFileTypeHandler::SetItem(const TRef<IFilePlaylistItem>& iItem) {
  std::lock_guard g(fLock);
  fItem = iItem;
}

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

void TAudioFileTypeHandler::ReadNativeTags() {
  bool found = false;
  ReadNativeTagsEx(found);
}

TFileImportOptions TAudioFileTypeHandler::ImportOptions() {
  if (TRef<IFileImportSettings> settings = Supports<IFileImportSettings>(Service<IFactory>()))
    return settings->GetFileImportOptions();
  return {};
}

std::string TAudioFileTypeHandler::ExpandedFilename(const TRef<IFilePlaylistItem>& iItem) {
  if (!iItem) return {};
  if (auto* file = dynamic_cast<TFilePlaylistItem*>(iItem.get())) return file->GetExpandedFilename();
  return iItem->GetFilename();
}

// ---- TBassFileTypeHandler ----

TRef<IFactoryClass> TBassFileTypeHandler::CreateAdapter(const TInstanceObjectClass& iClass) {
  return TRef<IFactoryClass>(new TFileTypeHandlerAdapter(iClass, &TBassFileTypeHandler::SupportsItem));
}

TBassFileTypeHandler::~TBassFileTypeHandler() { FreeChannel(); }

void TBassFileTypeHandler::FreeChannel() {
  if (fChannel) alib::StreamFree(fChannel);
  fChannel = 0;
  fChannelType = 0;
  fStream = {};
  fTagData.clear();
  fTagDataRead = false;
}

void TBassFileTypeHandler::SetItem(const TRef<IFilePlaylistItem>& iItem) {
  TAudioFileTypeHandler::SetItem(iItem);
  // The file is opened without the lock: it may be slow (a download).
  uint32_t channel = 0;
  TRef<IInterface> streamHolder;
  bool isWav = false;
  if (iItem) {
    const std::string name = ExpandedFilename(iItem);
    isWav = LowerCase(ExtractFileExtension(name)) == "wav";
    try {
      channel = OpenItemDecodingStream(iItem, name, 0, streamHolder);
    } catch (const std::exception&) {
      // A file that cannot be opened leaves the handler without capabilities.
      channel = 0;
    }
  }
  alib::TChannelInfo info;
  if (channel && !alib::ChannelGetInfo(channel, &info)) info = {};
  std::lock_guard g(fLock);
  FreeChannel();
  fChannel = channel;
  fChannelType = channel ? info.CType : 0;
  fStream = channel ? streamHolder : TRef<IInterface>();
  fIsWavContainer = isWav;
}

TFileTypeHandlerCapabilities TBassFileTypeHandler::GetCapabilities() {
  std::lock_guard g(fLock);
  TFileTypeHandlerCapabilities caps;
  if (!fChannel) return caps;
  caps.Include(fthcReadDuration);
  if ((fChannelType & 0x50B03) != 0 || fIsWavContainer) {
    caps.Include(fthcReadNativeTags);
    caps.Include(fthcGetTagData);
  }
  return caps;
}

void TBassFileTypeHandler::ReadDuration() {
  double seconds = -1;
  {
    std::lock_guard g(fLock);
    if (!fChannel) throw EBassAudio("ReadDuration: the file is not open");
    const uint64_t length = alib::ChannelGetLength(fChannel, alib::POS_BYTE);
    if (length != alib::NO_POSITION) seconds = alib::ChannelBytes2Seconds(fChannel, length);
  }
  if (seconds < 0) throw EBassAudio("ReadDuration: the length of the file is not known");
  if (TRef<IFilePlaylistItem> item = Item()) item->SetDuration(seconds);
}

void TBassFileTypeHandler::ReadTagListLocked() {
  if (fTagDataRead) return;
  fTagDataRead = true;
  if (!fChannel) return;
  const uint32_t type = fChannelType;
  uint32_t tags = 0;
  if (type == alib::CTYPE_STREAM_VORBIS || type == alib::CTYPE_STREAM_FLAC || type == alib::CTYPE_STREAM_FLAC_OGG ||
      type == alib::CTYPE_STREAM_OPUS)
    tags = alib::TAG_OGG;
  else if (type == alib::CTYPE_STREAM_AAC || type == alib::CTYPE_STREAM_MP4)
    tags = alib::TAG_MP4;
  else if (type == alib::CTYPE_STREAM_WMA)
    tags = alib::TAG_WMA;
  else if ((type & alib::CTYPE_STREAM_WAV) != 0 || fIsWavContainer)
    tags = alib::TAG_RIFF_INFO;
  if (tags) fTagData = SplitTagSeries(alib::ChannelGetTags(fChannel, tags));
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
    ReadTagListLocked();
    tags = fTagData;
    type = fChannelType;
    wav = fIsWavContainer || (fChannel && (type & alib::CTYPE_STREAM_WAV) != 0 && type != alib::CTYPE_STREAM_OTHER);
    if (wav && fChannel) {
      // Description (256 bytes) and originator (32 bytes) of the fixed part.
      if (const char* block = alib::ChannelGetTags(fChannel, alib::TAG_RIFF_BEXT)) bext.assign(block, 288);
      if (const char* text = alib::ChannelGetTags(fChannel, alib::TAG_RIFF_DISP)) disp = text;
    }
  }
  TTagImport import;
  if (type == alib::CTYPE_STREAM_VORBIS || type == alib::CTYPE_STREAM_FLAC || type == alib::CTYPE_STREAM_FLAC_OGG ||
      type == alib::CTYPE_STREAM_OPUS)
    MapVorbisComments(tags, options, import);
  else if (type == alib::CTYPE_STREAM_AAC || type == alib::CTYPE_STREAM_MP4)
    MapMP4Tags(tags, options, import);
  else if (type == alib::CTYPE_STREAM_WMA)
    MapWMATags(tags, import);
  if (wav) MapRiffTags(bext, disp, tags, item->GetDuration(), options, import);
  oCueMarkersFound = ReadCueSidecar(ExpandedFilename(item), import);
  ApplyTagImport(TRef<IPlaylistItem>(item.get()), import);
}

std::string TBassFileTypeHandler::GetTagData(const std::string& iTag) {
  std::lock_guard g(fLock);
  ReadTagListLocked();
  return TagValue(fTagData, iTag);
}

// ---- TMP3FileTypeHandler ----

int32_t TMP3FileTypeHandler::SupportsItem(const TRef<IFilePlaylistItem>& iItem) {
  return UpperExtension(iItem) == ".MP3" ? 2 : 0;
}

TRef<IFactoryClass> TMP3FileTypeHandler::CreateAdapter(const TInstanceObjectClass& iClass) {
  return TRef<IFactoryClass>(new TFileTypeHandlerAdapter(iClass, &TMP3FileTypeHandler::SupportsItem));
}

TFileTypeHandlerCapabilities TMP3FileTypeHandler::GetCapabilities() {
  return TFileTypeHandlerCapabilities() + fthcReadDuration + fthcReadTags + fthcWriteTags + fthcReadNativeTags +
         fthcGetTagData;
}

void TMP3FileTypeHandler::ReadDuration() {
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return;
  TMPEGStreamInfo info;
  {
    std::lock_guard g(fLock);
    auto file = OpenMPEGFile(ExpandedFilename(item), true);
    info = ReadMPEGStreamInfo(*file);
  }
  if (info.LengthMs <= 0) throw EBassAudio("ReadDuration: no MPEG audio found in " + item->GetFilename());
  item->SetDuration(TTimeValue(info.LengthMs) / 1000.0);
}

bool TMP3FileTypeHandler::ReadTags() {
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return false;
  std::vector<std::string> values;
  {
    std::lock_guard g(fLock);
    auto file = OpenMPEGFile(ExpandedFilename(item), false);
    values = ReadOwnTagValues(*file);
  }
  TRef<ISerializable> serializable = Supports<ISerializable>(item);
  if (values.empty() || !serializable) return false;
  bool result = false;
  for (const std::string& value : values) {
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
  const std::string title = item->GetTitle();
  const std::string artist = item->GetArtist();
  const std::string xml = item->GetFilteredXML(kOwnTagFilter);
  std::lock_guard g(fLock);
  auto file = OpenMPEGFile(ExpandedFilename(item), false);
  WriteOwnTag(*file, title, artist, xml);
}

void TMP3FileTypeHandler::ReadID3(const TRef<IFilePlaylistItem>& iItem, const std::string& iFilename,
                                  TTagImport& ioImport) {
  const TFileImportOptions options = ImportOptions();
  const bool cueable = iItem->IsCueable();
  std::lock_guard g(fLock);
  auto file = OpenMPEGFile(iFilename, false);
  ReadID3Import(*file, options, cueable, ioImport);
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

std::string TMP3FileTypeHandler::GetTagData(const std::string& iTag) {
  TRef<IFilePlaylistItem> item = Item();
  if (!item) return {};
  // A file that is not there has no tag values (placeholders ask for them
  // while texts are shown).
  const std::string name = ExpandedFilename(item);
  if (GetURLKind(name) != ukLocalFile) return {};
  std::lock_guard g(fLock);
  TagLib::MPEG::File file(name.c_str(), false);
  if (!file.isOpen()) return {};
  return ReadID3TagData(file, iTag);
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
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
    if (!file) throw EInOutError(FormatMessageText(Translate("Cannot open file %s"), {name}));
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    TDigasResult digas = ReadDigasMarkers(
        [&](uint64_t iOffset, void* oBuffer, uint32_t iLength) -> int64_t {
          if (fseeko(file.get(), off_t(iOffset), SEEK_SET) != 0) return -1;
          return int64_t(std::fread(oBuffer, 1, iLength, file.get()));
        },
        size < 0 ? 0 : uint64_t(size));
    problem = digas.Error;
    if (!digas.Markers.empty()) {
      TagLib::MPEG::File mpeg(name.c_str(), true);
      const TMPEGStreamInfo info = ReadMPEGStreamInfo(mpeg);
      try {
        MapDigasMarkers(digas.Markers, info.FrameBytes, info.BitrateKbps, ImportOptions(), import);
      } catch (const std::exception& e) {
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

void TAudioFileTypesModule::Initialize() {
  TBaseModule::Initialize();
  RegisterMPEGFileTypeHandlers(Service<IFactory>());
}

}  // namespace tessaron
