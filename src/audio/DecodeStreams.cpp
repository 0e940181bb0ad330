/*
 * Opens decoding channels by file name or through callbacks on the item's data, once the no-sound
 * device is current for the calling thread.
 */
#include "audio/DecodeStreams.h"

#include "app/FileDataStream.h"
#include "audiolib/AudioLib.h"
#include "audiolib/BassUtils.h"
#include "framework/FileHelpers.h"

namespace tessaron {

void UseDecodingDevice() {
  if (alib::SetDevice(0)) return;
  alib::Init(0, 44100, 0);
  // Selected again whatever Init returned: when another thread initialised the device in between,
  // Init fails but the device can be used.
  alib::SetDevice(0);
}

uint32_t OpenItemDecodingStream(const TRef<IFilePlaylistItem>& iItem, const std::string& iFilename,
                                uint32_t iFlags, TRef<IInterface>& oStreamHolder) {
  oStreamHolder = {};
  if (!iItem) return 0;
  UseDecodingDevice();
  // The item's own name picks the route, but the file opened is iFilename.
  if (GetURLKind(iItem->GetFilename()) == ukLocalFile)
    return alib::StreamCreateFile(false, iFilename.c_str(), 0, 0, iFlags | alib::STREAM_DECODE | alib::UNICODE);
  TRef<IFileData> data = iItem->CreateFileData();
  if (!data) return 0;
  TRef<IStream> stream(new TFileDataStream(data));
  const uint32_t channel = alib::StreamCreateFileUser(alib::STREAMFILE_NOBUFFER, iFlags | alib::STREAM_DECODE,
                                                      &StreamFileProcs, stream.get());
  // The library keeps a bare pointer to the stream for its callbacks, so the stream must outlive
  // the channel.
  if (channel) oStreamHolder = TRef<IInterface>(stream.get());
  return channel;
}

}  // namespace tessaron
