// Helper routines for every part that works with the audio library: error
// texts and exceptions, option sets turned into library flags, speaker
// pairs, and the file and stream procedures through which the library reads
// data that the program supplies.
#pragma once

#include <cstdint>
#include <string>

#include "audiolib/AudioLib.h"
#include "audiolib/BassTypes.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// The error of every audio-library failure; its message is meant for the user.
TESSARON_DECLARE_EXCEPTION(EBassAudio, EMessage);

// The text of a library error code, ending with the code in parentheses.
std::string BassErrorText(int64_t iCode);
// Raises EBassAudio "<context>: <text of the calling thread's error>".
[[noreturn]] void RaiseBassError(const std::string& iContext);
// RaiseBassError(iContext) when iSuccess is false.
void BassCheck(const std::string& iContext, bool iSuccess);

uint32_t BassOptionsToStreamFlags(TBassOptions iOptions);
uint32_t PlaybackDeviceOptionsToBassFlags(TBassNativePlaybackDeviceOptions iOptions);
// "default", "front (1/2)", "rear (3/4)", "sub/center (5/6)", then "7/8", ...
std::string SpeakerPairName(int iIndex);
// The speaker assignment flag of a pair (0: the whole device); ERangeError from 128 on.
uint32_t SpeakerIndexToBassFlags(int iIndex);
// The channel bit of an effect's channel selection, for a 1-based channel number.
uint32_t BassFXChannelFlag(int iChannel);

// File procedures over a stream object of the program (IStream; the user
// value is the stream, which its owner keeps alive while the channel lives),
// the table handed to StreamCreateFileUser.
void StreamFileClose(void* iUser);                                     // nothing: the owner releases the stream
uint64_t StreamFileLength(void* iUser);                                // GetSize (0 while unknown)
uint32_t StreamFileRead(void* iBuffer, uint32_t iLength, void* iUser);  // Read; 0 at the end or on failure
bool StreamFileSeek(uint64_t iOffset, void* iUser);                    // true when the stream is now there
extern const alib::TFileProcs StreamFileProcs;

// The stream procedure of channels that play a stream-data buffer: the user
// value is an object with GetData(buffer, count) that never blocks.
template <class TStreamData>
uint32_t StreamDataProc(alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
  return static_cast<TStreamData*>(iUser)->GetData(iBuffer, iLength);
}

}  // namespace tessaron
