// The outputs of the encoder that need no streaming server:
//
// TInternalServerEncoderConnection ("Internal Server"): the program's own
// small HTTP server.  A new listener gets the reply header, the burst (the
// latest encoded bytes; of an Ogg stream its header pages and then whole
// pages, StreamBurst.h) and then the stream; a listener that falls more
// than the buffer behind is dropped.  It binds to the host name when one
// is set, else to every interface.  One thread accepts, another reads the
// requests of all new connections at once (a connection has two seconds to
// send its request), so a client that trickles holds up no one; at most
// kPerAddressLimit connections come from one address.
// An encoder program that ends stops the
// server: its listeners are let go, the program is reaped, the connection
// shows the error (reported once) and starts again after five seconds.
//
// TAircheckEncoderConnection ("Aircheck"): the programme recorded into
// files named by the time each starts, a new file every "SplitDuration"
// minutes of audio (0: one file until disconnect).  Each file is written
// through the safe writer and appears under its name when it is complete.
// An encoder that ends by itself is reported once; the connection shows the
// error and tries again after a pause.
//
// TLocalAudioEncoderConnection ("LocalAudio"): the connection's regions on
// another playback device.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/FileEncoder.h"
#include "streaming/EncoderConnection.h"

namespace tessaron {

class TInternalServerEncoderConnection : public TBaseBassEncEncoderConnection,
                                         public virtual IInternalServerEncoderConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TInternalServerEncoderConnection, .ID = "Internal Server",
                            .Description = "Integrated Streaming Server");
  explicit TInternalServerEncoderConnection(const TRef<IInstanceData>& iInstance);

  int32_t GetListeningPort() override;
  // The listeners connected now.
  int32_t GetListeners() override;
  // What a new listener gets first, and how far one may fall behind.
  static constexpr size_t kBurstBytes = 4000;
  static constexpr size_t kBufferBytes = 40000;
  // Connections at most, in all and from one address, and the time a new
  // one has to send its request.
  static constexpr size_t kConnectionLimit = 1024;
  static constexpr int kPerAddressLimit = 16;
  static constexpr std::chrono::milliseconds kRequestDeadline{2000};

 protected:
  std::string GetDefaultCaption() override;
  void DoConnect() override;
  void DoDisconnect() override;
  void BeforeDestruction() override;
  void PcmArrived(const int16_t* iSamples, size_t iFrames) override;
  void CreateMessageQueue() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  struct TServer;
  // The encoder program of the server iGeneration ended (the message of its
  // output thread, on the dispatcher).
  void EncoderEnded(int64_t iGeneration);

  std::mutex fServerLock;  // guards fServer only
  std::shared_ptr<TServer> fServer;
  // Counts the servers started, so that a report of an old one is known.
  int64_t fGeneration = 0;
  uint64_t fStartTick = 0;
  bool fDeathReported = false;
};

class TAircheckEncoderConnection : public TBaseEncoderConnection, public virtual IAircheckEncoderConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAircheckEncoderConnection, .ID = "Aircheck", .Description = "File (Aircheck)");
  explicit TAircheckEncoderConnection(const TRef<IInstanceData>& iInstance);

  std::string GetDirectory() override;
  void SetDirectory(const std::string& iValue) override;
  std::string GetFilenameFormat() override;
  void SetFilenameFormat(const std::string& iValue) override;
  int32_t GetSplitDuration() override;
  void SetSplitDuration(int32_t iValue) override;
  TBassStreamingFormat GetAudioFormat() override;
  void SetAudioFormat(TBassStreamingFormat iValue) override;
  int32_t GetBitrate() override;
  void SetBitrate(int32_t iValue) override;
  std::string GetCurrentFile() override;
  // The settings of the file encoder (format, bit rate, mode, options).
  TRef<IBassFileEncoderSettings> GetEncoderSettings() { return TRef<IBassFileEncoderSettings>(fEncoderSettings.get()); }
  // Frames per file for a split duration in minutes at a rate (0: no split).
  static uint64_t SplitFrames(int32_t iMinutes, uint32_t iRate);
  // The files finished so far (full paths, in order).
  std::vector<std::string> FinishedFiles();

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoConnect() override;
  void DoDisconnect() override;
  void BeforeDestruction() override;
  void PcmArrived(const int16_t* iSamples, size_t iFrames) override;
  void CreateMessageQueue() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  struct TFile;
  void RecordThread(TThreadControl& iControl);
  void RecordOneFile(TThreadControl& iControl, bool& oDiedEarly);
  void Deliver(const int16_t* iSamples, size_t iFrames);

  std::string fDirectory;
  std::string fFilenameFormat = "Aircheck-%Y-%M-%D-%h-%m-%s";
  int32_t fSplitDuration = 0;
  TRef<TBassFileEncoderSettings> fEncoderSettings;
  std::unique_ptr<TSimpleThread> fThread;

  // The file being written, fed from the feed's thread.
  std::mutex fFileLock;  // guards what follows; nothing is called under it but the file's queue
  std::shared_ptr<TFile> fFile;
  std::vector<int16_t> fCarry;  // audio waiting for the next file
  uint64_t fSplitLimit = 0;
  std::string fRecordDirectory;  // the settings the running recording uses
  std::string fRecordFormat;
  uint32_t fRecordRate = 44100;
  std::string fCurrentFile;
  std::vector<std::string> fFinished;
  std::string fLastError;
};

class TLocalAudioEncoderConnection : public TBaseEncoderConnection, public virtual ILocalAudioEncoderConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLocalAudioEncoderConnection, .ID = "LocalAudio",
                            .Description = "Additional local audio output");
  explicit TLocalAudioEncoderConnection(const TRef<IInstanceData>& iInstance);

  std::string GetPlaybackDevice() override;
  void SetPlaybackDevice(const std::string& iValue) override;
  // Bytes handed to the device so far.
  uint64_t DeliveredBytes() const { return fDelivered.load(); }

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoConnect() override;
  void DoDisconnect() override;
  void PcmArrived(const int16_t* iSamples, size_t iFrames) override;

 private:
  std::string fPlaybackDevice;
  TRef<IBassMixer> fMixer;
  std::atomic<uint32_t> fStream{0};
  std::atomic<uint64_t> fDelivered{0};
};

}  // namespace tessaron
