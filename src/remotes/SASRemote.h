// SAS audio routers: TSerialSASRemote ("SerialSAS") on a shared serial port
// and TIPSASRemote ("IPSAS") over TCP.  TBaseSASRemote holds the protocol
// and all behaviour; the two classes add the transport.
//
// - Frames both ways: STX, LEN (1 + payload length), CMD, payload, CHK (the
//   two's complement of the 8-bit sum of CMD and payload).  Every frame
//   received is answered with ACK (checksum right, then acted on) or NAK.
// - The remote selects the sources it cares about (players', voice-track
//   and other sources) after a reset; the router answers with the fader of
//   each.  A fader opened or closed starts or stops the bound player (or the
//   voice-track player), prelisten follows player PFL both ways, GPI inputs
//   issue configured commands.  Everything received is announced as
//   messages ("SAS_COMMAND", "SAS_FADERSTATUS", ...) for scripts.
// - Protocol state (receive buffer, source and fader tables) has a lock of
//   its own; the handling of a frame only decides what to do, and the
//   remote acts (answers, player commands, messages) after letting go of it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editors/VoiceTrack.h"
#include "framework/InstanceObject.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Playout.h"
#include "interfaces/SerialPorts.h"
#include "remotes/SerialRemote.h"
#include "interfaces/Strings.h"
#include "remotes/BaseRemote.h"
#include "remotes/ConsoleFrames.h"
#include "remotes/TcpLink.h"

namespace tessaron {



TESSARON_ENUM(TSASPlayerOption, "spo", spoPFL, spoUsePause);
TESSARON_ENUM_CAPTIONS(TSASPlayerOption, "Automatic PFL switch", "Use PAUSE/STOP");
using TSASPlayerOptions = TSet<TSASPlayerOption>;
inline constexpr TSASPlayerOptions DefaultSASPlayerOptions{spoPFL, spoUsePause};

constexpr int32_t SAS_MAX_GPI = 64;
constexpr uint16_t SASDefaultTCPPort = 18512;

// Command numbers of the protocol (those the remote sends or acts on).
enum TSASCommand : uint8_t {
  SAS_GET_DEVSTATUS = 1,
  SAS_GET_FADERSTATUS = 3,
  SAS_FADERSTATUS = 4,
  SAS_SELECT_SOURCE = 7,
  SAS_SOURCE_SELECTED = 8,
  SAS_SOURCE_DESELECTED = 10,
  SAS_SET_FADER_INPUT_GAIN = 11,
  SAS_SET_FADER_LEVEL = 14,
  SAS_SET_PRELISTEN1_ON = 22,
  SAS_SET_PRELISTEN1_OFF = 23,
  SAS_GET_FADER_LEVEL = 30,
  SAS_FADER_LEVEL = 31,
  SAS_SET_GPI = 33,
  SAS_GPI_EVENT = 34,
  SAS_GET_FADER_INPUT_GAIN = 43,
  SAS_FADER_INPUT_GAIN = 44,
  SAS_SET_FADER_START = 45,
  SAS_GET_FADER_LEVEL_MANUAL = 49,
  SAS_FADER_LEVEL_MANUAL = 50,
  SAS_RESET = 114,
};

class ISASRemote : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7E0B6F0C-34A1-4C55-9B2E-5D1B3F0A9C11}");
  virtual std::string GetPlayerSourceName(int32_t iPlaylist, int32_t iPlayer) = 0;
  virtual void SetPlayerSourceName(int32_t iPlaylist, int32_t iPlayer, const std::string& iValue) = 0;
  virtual TSASPlayerOptions GetPlayerOptions(int32_t iPlaylist, int32_t iPlayer) = 0;
  virtual void SetPlayerOptions(int32_t iPlaylist, int32_t iPlayer, TSASPlayerOptions iValue) = 0;
  virtual std::string GetGPIOnCommand(int32_t iIndex) = 0;
  virtual void SetGPIOnCommand(int32_t iIndex, const std::string& iValue) = 0;
  virtual std::string GetGPIOffCommand(int32_t iIndex) = 0;
  virtual void SetGPIOffCommand(int32_t iIndex, const std::string& iValue) = 0;
  virtual TRef<IStrings> GetOtherSources() = 0;
  virtual void SetOtherSources(const TRef<IStrings>& iValue) = 0;
  virtual std::string GetVTPlayerASource() = 0;
  virtual void SetVTPlayerASource(const std::string& iValue) = 0;
  virtual std::string GetVTPlayerBSource() = 0;
  virtual void SetVTPlayerBSource(const std::string& iValue) = 0;
  virtual std::string GetVTMicSource() = 0;
  virtual void SetVTMicSource(const std::string& iValue) = 0;
  virtual void SendCommand(uint8_t iCommand, const std::string& iData) = 0;
  virtual uint8_t GetFader(const std::string& iSourceName) = 0;
  virtual TRef<IStrings> GetAllSources() = 0;
  virtual void SetFaderInputGain(const std::string& iSourceName, int8_t iLevel) = 0;
  virtual void SetFaderLevel(const std::string& iSourceName, int8_t iLevel, uint16_t iFadeTime) = 0;
  virtual void SetPrelisten1On(const std::string& iSourceName) = 0;
  virtual void SetPrelisten1Off(const std::string& iSourceName) = 0;
  virtual void SetGPI(int32_t iNumber, uint8_t iValue) = 0;
  virtual void SetFaderStart(const std::string& iSourceName, uint8_t iStatus) = 0;
  virtual void FetchFaderStatus(const std::string& iSourceName) = 0;
  virtual uint8_t GetFaderStatus(const std::string& iSourceName) = 0;
  virtual void FetchFaderLevel(const std::string& iSourceName) = 0;
  virtual int8_t GetFaderLevel(const std::string& iSourceName) = 0;
};

class ISerialSASRemote : public virtual ISASRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2B7C4D8E-61F0-4A3B-8C5D-9E0F1A2B3C41}");
  virtual std::string GetPort() = 0;
  virtual void SetPort(const std::string& iValue) = 0;
};

class IIPSASRemote : public virtual ISASRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4D9E6F10-83A2-4C5D-9E7F-1A2B3C4D5E62}");
  virtual std::string GetHost() = 0;
  virtual void SetHost(const std::string& iValue) = 0;
  virtual int32_t GetPort() = 0;
  virtual void SetPort(int32_t iValue) = 0;
};

struct TSASPlayerConfig {
  std::string SourceName;
  TSASPlayerOptions Options = DefaultSASPlayerOptions;
};

struct TSASFaderInfo {
  std::string SourceName;
  uint8_t Status = 0;
  int8_t Level = 0;
  int8_t ManualLevel = 0;
  int32_t LevelSum = 0;
  int8_t InputGain = 0;
};

class TBaseSASRemote : public TBaseRemote, public virtual ISASRemote {
 public:
  explicit TBaseSASRemote(const TRef<IInstanceData>& iInstance);

  std::string GetPlayerSourceName(int32_t iPlaylist, int32_t iPlayer) override;
  void SetPlayerSourceName(int32_t iPlaylist, int32_t iPlayer, const std::string& iValue) override;
  TSASPlayerOptions GetPlayerOptions(int32_t iPlaylist, int32_t iPlayer) override;
  void SetPlayerOptions(int32_t iPlaylist, int32_t iPlayer, TSASPlayerOptions iValue) override;
  std::string GetGPIOnCommand(int32_t iIndex) override;
  void SetGPIOnCommand(int32_t iIndex, const std::string& iValue) override;
  std::string GetGPIOffCommand(int32_t iIndex) override;
  void SetGPIOffCommand(int32_t iIndex, const std::string& iValue) override;
  TRef<IStrings> GetOtherSources() override;
  void SetOtherSources(const TRef<IStrings>& iValue) override;
  std::string GetVTPlayerASource() override;
  void SetVTPlayerASource(const std::string& iValue) override;
  std::string GetVTPlayerBSource() override;
  void SetVTPlayerBSource(const std::string& iValue) override;
  std::string GetVTMicSource() override;
  void SetVTMicSource(const std::string& iValue) override;
  void SendCommand(uint8_t iCommand, const std::string& iData) override;
  uint8_t GetFader(const std::string& iSourceName) override;
  TRef<IStrings> GetAllSources() override;
  void SetFaderInputGain(const std::string& iSourceName, int8_t iLevel) override;
  void SetFaderLevel(const std::string& iSourceName, int8_t iLevel, uint16_t iFadeTime) override;
  void SetPrelisten1On(const std::string& iSourceName) override;
  void SetPrelisten1Off(const std::string& iSourceName) override;
  // GPI numbers count from 1; 0 (which would travel as the byte $FF, a GPI
  // the router does not have) and numbers beyond 256 are range errors.
  void SetGPI(int32_t iNumber, uint8_t iValue) override;
  void SetFaderStart(const std::string& iSourceName, uint8_t iStatus) override;
  void FetchFaderStatus(const std::string& iSourceName) override;
  uint8_t GetFaderStatus(const std::string& iSourceName) override;
  void FetchFaderLevel(const std::string& iSourceName) override;
  int8_t GetFaderLevel(const std::string& iSourceName) override;

  // Received bytes (the transport's thread; tests feed it directly).
  void ProcessInput(const std::string& iBytes);
  size_t PendingInput();
  // Sources with a fader now (at most one per fader).
  size_t SourceCount();

 protected:
  // Writes raw bytes to the transport; "SAS: Not connected" without one.
  virtual void SendData(const std::string& iBytes) = 0;
  void SendFrame(uint8_t iCommand, const std::string& iPayload) { SendData(SASFrame(iCommand, iPayload)); }
  // Reset, clear the tables, size the player table, select every source.
  void InitRouter();
  void ClearTables();
  void BindPlayers();
  void UnbindPlayers();

  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // The remote's queue observes the voice-tracking module ("VT_START").
  void AfterConstruction() override;
  void BeforeDestruction() override;

 private:
  using TEffects = std::vector<std::function<void()>>;
  void HandleFrame(const TSASFrame& iFrame, TEffects& ioEffects);
  void LevelSum(TSASFaderInfo& ioFader, TEffects& ioEffects);
  void FaderStart(const std::string& iName, bool iOpened);
  // A player with the playback control it belongs to: a reference to a
  // player does not keep it, its control does.
  struct TFoundPlayer {
    TRef<IPlaybackControl> Control;
    TRef<IPlayerControl> Player;
  };
  // The bound player of a source name (exact), with its options.
  TFoundPlayer FindPlayer(const std::string& iName, TSASPlayerOptions& oOptions);
  uint8_t FaderOf(const std::string& iSourceName);
  void ResizePlayerConfig();
  void CheckPlayer(int32_t iPlaylist, int32_t iPlayer);
  void ExecuteDirect(const std::string& iCommand);
  bool VTStarted();
  void PollVTLevels();

  // Settings (the object's lock).
  std::vector<std::vector<TSASPlayerConfig>> fPlayerConfig;
  std::vector<std::string> fOtherSources;
  std::string fVTPlayerASource, fVTPlayerBSource, fVTMicSource;
  std::array<std::string, SAS_MAX_GPI> fGPIOnCommand, fGPIOffCommand;
  // Players observed while active (bound on activation or on the remote's
  // queue once the engine is there), held weakly with their controls: a
  // player goes with its control.
  struct TBoundPlayer {
    TWeakRef<IPlaybackControl> Control;
    TWeakRef<IPlayerControl> Player;
  };
  std::mutex fBoundLock;
  std::vector<TBoundPlayer> fBoundPlayers;
  TRef<IVTModule> fVTModule;
  // A chain of delayed level polls runs (the remote's queue thread only).
  bool fPollingVTLevels = false;

  // Protocol state (fProtocolLock).
  std::mutex fProtocolLock;
  TSASFrameReader fReader;
  std::map<std::string, uint8_t> fSources;  // lower-case name -> fader
  std::array<TSASFaderInfo, 256> fFaderInfo;
};

class TSerialSASRemote : public TBaseSASRemote, public virtual ISerialSASRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSerialSASRemote, .ID = "SerialSAS", .Description = "SAS", .Category = "SAS");
  using TBaseSASRemote::TBaseSASRemote;
  std::string GetPort() override;
  void SetPort(const std::string& iValue) override;

 protected:
  void SendData(const std::string& iBytes) override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  std::string fPort;
  TRemoteSerialPort fSerial;
};

class TIPSASRemote : public TBaseSASRemote, public virtual IIPSASRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TIPSASRemote, .ID = "IPSAS", .Description = "SAS over IP", .Category = "SAS");
  using TBaseSASRemote::TBaseSASRemote;
  std::string GetHost() override;
  void SetHost(const std::string& iValue) override;
  int32_t GetPort() override;
  void SetPort(int32_t iValue) override;
  bool IsConnected() const { return fLink && fLink->IsConnected(); }
  TTcpLink* Link() { return fLink.get(); }

 protected:
  void SendData(const std::string& iBytes) override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void DoActivate() override;
  void DoDeactivate() override;

 private:
  std::string fHost;
  int32_t fPort = SASDefaultTCPPort;
  std::unique_ptr<TTcpLink> fLink;
};

}  // namespace tessaron
