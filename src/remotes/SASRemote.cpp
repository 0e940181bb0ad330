/*
 * Turns fader, prelisten and GPI events of an audio router into player and voice-track commands,
 * and sends player PFL changes and script requests back as frames. Bytes from the serial port or
 * the TCP link enter at ProcessInput, HandleFrame updates the fader tables under fProtocolLock and
 * queues closures, and these run once the lock is free. Settings sit under the object's own read
 * and update scopes, so the two locks are taken one after the other and not nested. A new
 * connection has to go through InitRouter before any source name maps to a fader, because the
 * router's answers fill fSources. Activation binds the players whose PFL messages are followed,
 * and deactivation unbinds them before the router is reset.
 */
#include "remotes/SASRemote.h"

#include <algorithm>
#include <set>

#include "app/InstanceHelpers.h"
#include "editors/VoiceTrack.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Engine.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"
#include "interfaces/Playout.h"

namespace tessaron {

namespace {

// Makes the key for fSources, so fader lookups ignore case while FindPlayer and the voice-track
// comparisons stay exact. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which bytes above 127 can be as plain char.
std::string SASLower(const std::string& iText) {
  std::string s = iText;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Marked noreturn, so the code after a failed range check can count on valid values.
[[noreturn]] void SASRangeError(int64_t iValue) {
  throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iValue)}));
}

// Keeps the low 8 bits, so signed levels travel as two's complement: -10 becomes 0xF6, which
// HandleFrame turns back into -10 with int8_t.
std::string SASByte(int iValue) { return std::string(1, char(uint8_t(iValue))); }

}  // namespace

// ---- TBaseSASRemote -------------------------------------------------------------

TBaseSASRemote::TBaseSASRemote(const TRef<IInstanceData>& iInstance) : TBaseRemote(iInstance) {
  // Stays null where the instance has no voice tracking; each use of fVTModule tests for that.
  fVTModule = FindModule<IVTModule>(iInstance, false);
  ResizePlayerConfig();
}

void TBaseSASRemote::AfterConstruction() {
  TBaseRemote::AfterConstruction();
  if (fVTModule && GetMessageQueue())
    GetMessageQueue()->BeginObserve(TRef<IObservable>(Supports<IObservable>(fVTModule)));
}

void TBaseSASRemote::BeforeDestruction() {
  TBaseRemote::BeforeDestruction();
  // Ends what AfterConstruction began, and needs the module reference for it, so fVTModule is
  // cleared only afterwards. From then on VTStarted returns false.
  if (fVTModule && GetMessageQueue()) GetMessageQueue()->EndObserve(TRef<IObservable>(Supports<IObservable>(fVTModule)));
  fVTModule = nullptr;
}

// Fits the table to the engine's lists and players. Entries that still fit keep their settings,
// new ones start with no source and the default options, and those beyond the new counts are
// dropped. Without engine info the table stays as it is; negative counts become 0.
void TBaseSASRemote::ResizePlayerConfig() {
  TRef<IEngineInfo> info = fInstance ? fInstance->GetEngineInfo() : TRef<IEngineInfo>();
  if (!info) return;
  const int32_t lists = std::max(info->GetPlaybackControlCount(), 0);
  fPlayerConfig.resize(size_t(lists));
  for (int32_t i = 0; i < lists; ++i) fPlayerConfig[size_t(i)].resize(size_t(std::max(info->GetPlayerCount(i), 0)));
}

// Call it inside the scope that then uses the entry, since ResizePlayerConfig can change the sizes
// in between. The playlist is tested first because the second test indexes with it.
void TBaseSASRemote::CheckPlayer(int32_t iPlaylist, int32_t iPlayer) {
  if (iPlaylist < 0 || size_t(iPlaylist) >= fPlayerConfig.size()) SASRangeError(iPlaylist);
  if (iPlayer < 0 || size_t(iPlayer) >= fPlayerConfig[size_t(iPlaylist)].size()) SASRangeError(iPlayer);
}

std::string TBaseSASRemote::GetPlayerSourceName(int32_t iPlaylist, int32_t iPlayer) {
  TReadScope read(*this);
  CheckPlayer(iPlaylist, iPlayer);
  return fPlayerConfig[size_t(iPlaylist)][size_t(iPlayer)].SourceName;
}

void TBaseSASRemote::SetPlayerSourceName(int32_t iPlaylist, int32_t iPlayer, const std::string& iValue) {
  TUpdateScope update(*this);
  CheckPlayer(iPlaylist, iPlayer);
  std::string& name = fPlayerConfig[size_t(iPlaylist)][size_t(iPlayer)].SourceName;
  // An equal value returns early, so writing back an unchanged setting does not mark the object as
  // changed.
  if (name == iValue) return;
  name = iValue;
  fChanged |= 0xFFFFFFFFu;
}

TSASPlayerOptions TBaseSASRemote::GetPlayerOptions(int32_t iPlaylist, int32_t iPlayer) {
  TReadScope read(*this);
  CheckPlayer(iPlaylist, iPlayer);
  return fPlayerConfig[size_t(iPlaylist)][size_t(iPlayer)].Options;
}

void TBaseSASRemote::SetPlayerOptions(int32_t iPlaylist, int32_t iPlayer, TSASPlayerOptions iValue) {
  TUpdateScope update(*this);
  CheckPlayer(iPlaylist, iPlayer);
  fPlayerConfig[size_t(iPlaylist)][size_t(iPlayer)].Options = iValue;
}

std::string TBaseSASRemote::GetGPIOnCommand(int32_t iIndex) {
  // GPI numbers count from 1 and the array from 0: number 64 uses slot 63, while 0 and 65 are
  // range errors. The array has a fixed size, so the test needs no lock.
  if (iIndex < 1 || iIndex > SAS_MAX_GPI) SASRangeError(iIndex);
  return GetLocked(fGPIOnCommand[size_t(iIndex - 1)]);
}

void TBaseSASRemote::SetGPIOnCommand(int32_t iIndex, const std::string& iValue) {
  if (iIndex < 1 || iIndex > SAS_MAX_GPI) SASRangeError(iIndex);
  TUpdateScope update(*this);
  if (fGPIOnCommand[size_t(iIndex - 1)] == iValue) return;
  fGPIOnCommand[size_t(iIndex - 1)] = iValue;
  fChanged |= 0xFFFFFFFFu;
}

std::string TBaseSASRemote::GetGPIOffCommand(int32_t iIndex) {
  if (iIndex < 1 || iIndex > SAS_MAX_GPI) SASRangeError(iIndex);
  return GetLocked(fGPIOffCommand[size_t(iIndex - 1)]);
}

void TBaseSASRemote::SetGPIOffCommand(int32_t iIndex, const std::string& iValue) {
  if (iIndex < 1 || iIndex > SAS_MAX_GPI) SASRangeError(iIndex);
  TUpdateScope update(*this);
  if (fGPIOffCommand[size_t(iIndex - 1)] == iValue) return;
  fGPIOffCommand[size_t(iIndex - 1)] = iValue;
  fChanged |= 0xFFFFFFFFu;
}

TRef<IStrings> TBaseSASRemote::GetOtherSources() {
  // The caller gets a list of its own; changing it has no effect until it is passed to
  // SetOtherSources.
  TRef<IStrings> result(new TStringsAdapter());
  TReadScope read(*this);
  for (const std::string& s : fOtherSources) result->Add(s);
  return result;
}

void TBaseSASRemote::SetOtherSources(const TRef<IStrings>& iValue) {
  TUpdateScope update(*this);
  fOtherSources.clear();
  // A null list is accepted and leaves no other sources.
  if (iValue)
    for (int32_t i = 0; i < iValue->GetCount(); ++i) fOtherSources.push_back(iValue->GetItem(i));
}

// Generates a locked getter and a setter that marks a change only when the text differs, for each
// of the three voice-track sources.
#define TESSARON_SAS_TEXT_SETTING(Name, Field)                         \
  std::string TBaseSASRemote::Get##Name() { return GetLocked(Field); } \
  void TBaseSASRemote::Set##Name(const std::string& iValue) {          \
    TUpdateScope update(*this);                                        \
    if (Field == iValue) return;                                       \
    Field = iValue;                                                    \
    fChanged |= 0xFFFFFFFFu;                                           \
  }
TESSARON_SAS_TEXT_SETTING(VTPlayerASource, fVTPlayerASource)
TESSARON_SAS_TEXT_SETTING(VTPlayerBSource, fVTPlayerBSource)
TESSARON_SAS_TEXT_SETTING(VTMicSource, fVTMicSource)
#undef TESSARON_SAS_TEXT_SETTING

void TBaseSASRemote::SendCommand(uint8_t iCommand, const std::string& iData) { SendFrame(iCommand, iData); }

uint8_t TBaseSASRemote::GetFader(const std::string& iSourceName) {
  // Takes fProtocolLock, a mutex that is not recursive, so neither this nor FaderOf may be called
  // from HandleFrame. The result 0 means that the source has no fader now, which is why fader 0
  // can't be a valid entry.
  std::lock_guard lock(fProtocolLock);
  auto it = fSources.find(SASLower(iSourceName));
  return it == fSources.end() ? 0 : it->second;
}

uint8_t TBaseSASRemote::FaderOf(const std::string& iSourceName) {
  // The name is resolved before the caller builds its frame, so an unknown source ends in an
  // exception with nothing sent.
  const uint8_t fader = GetFader(iSourceName);
  if (fader == 0) throw EMessage(FormatMessageText("SAS: Unknown source: \"%s\"", {iSourceName}));
  return fader;
}

TRef<IStrings> TBaseSASRemote::GetAllSources() {
  // The set removes duplicates and sorts, and InitRouter selects the sources in that order. It
  // compares exactly: "Mic" and "mic" both stay.
  std::set<std::string> names;
  {
    TReadScope read(*this);
    for (const std::string& s : fOtherSources)
      if (!s.empty()) names.insert(s);
    for (const auto& list : fPlayerConfig)
      for (const TSASPlayerConfig& p : list)
        if (!p.SourceName.empty()) names.insert(p.SourceName);
    for (const std::string* s : {&fVTPlayerASource, &fVTPlayerBSource, &fVTMicSource})
      if (!s->empty()) names.insert(*s);
  }
  TRef<IStrings> result(new TStringsAdapter());
  for (const std::string& s : names) result->Add(s);
  return result;
}

void TBaseSASRemote::SetFaderInputGain(const std::string& iSourceName, int8_t iLevel) {
  const uint8_t fader = FaderOf(iSourceName);
  SendFrame(SAS_SET_FADER_INPUT_GAIN, SASByte(fader) + SASByte(iLevel));
  // The set command leaves fFaderInfo alone; the value is asked for again, and the router's report
  // then updates the table through HandleFrame.
  SendFrame(SAS_GET_FADER_INPUT_GAIN, SASByte(fader));
}

void TBaseSASRemote::SetFaderLevel(const std::string& iSourceName, int8_t iLevel, uint16_t iFadeTime) {
  const uint8_t fader = FaderOf(iSourceName);
  // The fade time goes high byte first: 1000 is 0x03E8 and travels as 03 E8.
  SendFrame(SAS_SET_FADER_LEVEL, SASByte(fader) + SASByte(iLevel) + SASByte(iFadeTime >> 8) + SASByte(iFadeTime & 0xFF));
  SendFrame(SAS_GET_FADER_LEVEL, SASByte(fader));
}

void TBaseSASRemote::SetPrelisten1On(const std::string& iSourceName) {
  SendFrame(SAS_SET_PRELISTEN1_ON, SASByte(FaderOf(iSourceName)));
}

void TBaseSASRemote::SetPrelisten1Off(const std::string& iSourceName) {
  SendFrame(SAS_SET_PRELISTEN1_OFF, SASByte(FaderOf(iSourceName)));
}

void TBaseSASRemote::SetGPI(int32_t iNumber, uint8_t iValue) {
  // The range is wider than SAS_MAX_GPI, which limits only the inputs that can have configured
  // commands. On the wire numbers count from 0, so GPI 1 is sent as 0.
  if (iNumber < 1 || iNumber > 256) SASRangeError(iNumber);
  SendFrame(SAS_SET_GPI, SASByte(iNumber - 1) + SASByte(iValue));
}

void TBaseSASRemote::SetFaderStart(const std::string& iSourceName, uint8_t iStatus) {
  SendFrame(SAS_SET_FADER_START, SASByte(FaderOf(iSourceName)) + SASByte(iStatus));
}

void TBaseSASRemote::FetchFaderStatus(const std::string& iSourceName) {
  // Only asks. The answer arrives later through ProcessInput, and GetFaderStatus reads what it
  // stored.
  SendFrame(SAS_GET_FADERSTATUS, SASByte(FaderOf(iSourceName)));
}

uint8_t TBaseSASRemote::GetFaderStatus(const std::string& iSourceName) {
  // Must come before the lock below, as FaderOf takes the same mutex and would block on it. The
  // value returned is the last one reported, and nothing is sent to refresh it.
  const uint8_t fader = FaderOf(iSourceName);
  std::lock_guard lock(fProtocolLock);
  return fFaderInfo[fader].Status;
}

void TBaseSASRemote::FetchFaderLevel(const std::string& iSourceName) {
  SendFrame(SAS_GET_FADER_LEVEL, SASByte(FaderOf(iSourceName)));
}

int8_t TBaseSASRemote::GetFaderLevel(const std::string& iSourceName) {
  const uint8_t fader = FaderOf(iSourceName);
  std::lock_guard lock(fProtocolLock);
  return fFaderInfo[fader].Level;
}

size_t TBaseSASRemote::PendingInput() {
  std::lock_guard lock(fProtocolLock);
  return fReader.Pending();
}

size_t TBaseSASRemote::SourceCount() {
  std::lock_guard lock(fProtocolLock);
  return fSources.size();
}

// ---- receiving -------------------------------------------------------------------

void TBaseSASRemote::ProcessInput(const std::string& iBytes) {
  // Closures collected while the lock is held and run after it is released, because they send,
  // take other locks and call players, and several come back to fProtocolLock through GetFader.
  TEffects effects;
  {
    std::lock_guard lock(fProtocolLock);
    // One call can complete no frame, one or several; the bytes of an incomplete frame wait in
    // fReader for the next call.
    fReader.Add(iBytes, [&](const TSASFrame& iFrame) {
      if (!iFrame.ChecksumOK) {
        // A damaged frame gets its NAK and nothing more: no table changes and no message goes out.
        effects.push_back([this] { SendData(std::string(1, SAS_NAK)); });
        return;
      }
      // Queued before HandleFrame adds anything, so the router sees its ACK before any request
      // this frame causes.
      effects.push_back([this] { SendData(std::string(1, SAS_ACK)); });
      HandleFrame(iFrame, effects);
    });
  }
  // What the frames asked for runs in their order, each on its own: one that
  // fails (a send without connection, a player gone) stops no other.
  for (auto& effect : effects) {
    try {
      effect();
    } catch (const std::exception& e) {
      Log(lcError, FormatMessageText(Translate("SAS Receive: %s"), {e.what()}));
    }
  }
}

// Runs with fProtocolLock held, so it may use fSources and fFaderInfo directly. Whatever a closure
// needs is captured by value, since a later frame in the same input can change the tables before
// the closure runs.
void TBaseSASRemote::HandleFrame(const TSASFrame& iFrame, TEffects& ioEffects) {
  const std::string& p = iFrame.Payload;
  const uint8_t command = iFrame.Command;
  // Queued before the command and length are looked at, so observers also get commands that are
  // unknown here and payloads of unexpected length.
  ioEffects.push_back([this, command, p] {
    NotifyObserversWithData("SAS_COMMAND", {TVariant(int32_t(command)), TVariant(p)});
  });
  // Does not check its index; each case below tests the payload size before using it.
  auto at = [&](size_t i) { return uint8_t(p[i]); };
  switch (command) {
    case SAS_FADERSTATUS: {
      // Fader 0 stands for no fader, and a status of 0xFF is ignored, so neither reaches the
      // table.
      if (p.size() != 2 || at(0) == 0 || at(1) == 0xFF) return;
      TSASFaderInfo& f = fFaderInfo[at(0)];
      const uint8_t old = f.Status;
      f.Status = at(1);
      const std::string name = f.SourceName;
      const uint8_t status = at(1);
      if (!name.empty())
        ioEffects.push_back([this, name, status] {
          NotifyObserversWithData("SAS_FADERSTATUS", {TVariant(name), TVariant(int32_t(status))});
        });
      // Status 2 is open and every other value counts as closed, so only a step into or out of 2
      // acts: 1 to 2 starts, 2 to 0 stops, 0 to 1 does nothing. A repeated report of 2 does not
      // start the player again.
      if ((old == 2) != (status == 2)) ioEffects.push_back([this, name, status] { FaderStart(name, status == 2); });
      return;
    }
    case SAS_SOURCE_SELECTED: {
      // Eight name bytes padded with blanks, then the fader: "MIC" with five blanks and the byte 3
      // gives source "MIC" on fader 3.
      if (p.size() != 9) return;
      const std::string name = Trim(CodePageToUnicode(p.substr(0, 8), 1252));
      const uint8_t fader = at(8);
      // Fader 0 is the router's refusal of the selection; the tables stay as they were.
      if (fader == 0) {
        ioEffects.push_back(
            [this, name] { Log(lcError, FormatMessageText("SAS: Error selecting \"%s\"", {name})); });
        return;
      }
      // A fader carries one source: the name it had before leaves the table,
      // so a router that renames its faders again and again cannot grow it.
      const std::string previous = fFaderInfo[fader].SourceName;
      if (!previous.empty()) {
        auto old = fSources.find(SASLower(previous));
        // The old name may have moved on. If "MIC" went from fader 3 to 5 and fader 3 now gets
        // "CD", the entry for "mic" points to 5 and has to stay.
        if (old != fSources.end() && old->second == fader) fSources.erase(old);
      }
      fSources[SASLower(name)] = fader;
      // The name keeps the router's spelling here, because the exact comparisons with the
      // configured names use it; only the map key is in lower case.
      fFaderInfo[fader].SourceName = name;
      ioEffects.push_back([this, name, fader] {
        // The levels held for this fader may belong to its earlier source, so both are asked for
        // anew.
        SendFrame(SAS_GET_FADER_LEVEL, SASByte(fader));
        SendFrame(SAS_GET_FADER_INPUT_GAIN, SASByte(fader));
        Log(lcDebug, FormatMessageText("SAS: Source \"%s\" assigned to fader %d", {name, std::to_string(fader)}));
      });
      return;
    }
    case SAS_SOURCE_DESELECTED: {
      if (p.size() != 1 || at(0) == 0) return;
      TSASFaderInfo& f = fFaderInfo[at(0)];
      auto it = fSources.find(SASLower(f.SourceName));
      if (!f.SourceName.empty() && it != fSources.end()) fSources.erase(it);
      // Comes last because the lines above still need the old name. The status returns to 0
      // without a stop command, and the next report of 2 counts as an opening.
      f = TSASFaderInfo();
      return;
    }
    case SAS_SET_PRELISTEN1_ON:
    case SAS_SET_PRELISTEN1_OFF: {
      if (p.size() != 1) return;
      const std::string name = fFaderInfo[at(0)].SourceName;
      if (name.empty()) return;
      const bool on = command == SAS_SET_PRELISTEN1_ON;
      // The player switches only if it is bound to this source and has the PFL option, but
      // observers are told in either case.
      ioEffects.push_back([this, name, on] {
        TSASPlayerOptions options;
        if (const TFoundPlayer found = FindPlayer(name, options); found.Player && options.Contains(spoPFL))
          found.Player->SetPFL(on);
        NotifyObserversWithData(on ? "SAS_PRELISTEN1_ON" : "SAS_PRELISTEN1_OFF", {TVariant(name)});
      });
      return;
    }
    case SAS_FADER_LEVEL:
      if (p.size() != 2) return;
      // The level is a signed byte: 0xF6 is stored as -10.
      fFaderInfo[at(0)].Level = int8_t(at(1));
      LevelSum(fFaderInfo[at(0)], ioEffects);
      return;
    case SAS_GPI_EVENT: {
      if (p.size() != 2) return;
      const int32_t number = int32_t(at(0)) + 1;
      // Inputs beyond 64 have no command slot. They are still announced through SAS_COMMAND, which
      // was queued above.
      if (number < 1 || number > SAS_MAX_GPI) return;
      const bool on = at(1) == 1;
      ioEffects.push_back([this, number, on] {
        NotifyObserversWithData(on ? "SAS_GPI_ON" : "SAS_GPI_OFF", {TVariant(number)});
        // The command text is read when the closure runs, so the settings lock is not taken inside
        // fProtocolLock.
        ExecuteCommand(on ? GetGPIOnCommand(number) : GetGPIOffCommand(number));
      });
      return;
    }
    case SAS_FADER_INPUT_GAIN:
      if (p.size() != 2) return;
      // Input gain is only stored; it does not count towards the level sum.
      fFaderInfo[at(0)].InputGain = int8_t(at(1));
      return;
    case SAS_FADER_LEVEL_MANUAL:
      if (p.size() != 2) return;
      fFaderInfo[at(0)].ManualLevel = int8_t(at(1));
      LevelSum(fFaderInfo[at(0)], ioEffects);
      return;
    default:
      return;
  }
}

// Adds the set level and the manual level and passes the result to the voice-track player of this
// source. Called under fProtocolLock after either part changes. With -10 and -5 the command is "VT
// PLAYER A VOLUME -15".
void TBaseSASRemote::LevelSum(TSASFaderInfo& ioFader, TEffects& ioEffects) {
  const int32_t sum = int32_t(ioFader.Level) + int32_t(ioFader.ManualLevel);
  // The poll brings the same levels again and again; only a changed sum issues a command.
  if (sum == ioFader.LevelSum) return;
  ioFader.LevelSum = sum;
  const std::string name = ioFader.SourceName;
  if (name.empty()) return;
  ioEffects.push_back([this, name, sum] {
    std::string a, b;
    {
      TReadScope read(*this);
      a = fVTPlayerASource;
      b = fVTPlayerBSource;
    }
    if (name == a)
      ExecuteDirect(FormatMessageText("VT PLAYER A VOLUME %d", {std::to_string(sum)}));
    else if (name == b)
      ExecuteDirect(FormatMessageText("VT PLAYER B VOLUME %d", {std::to_string(sum)}));
  });
}

void TBaseSASRemote::ExecuteDirect(const std::string& iCommand) {
  // Does nothing when the instance or its remote controller is absent.
  if (TRef<IRemoteController> controller = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>())
    controller->ExecuteCommand(iCommand);
}

bool TBaseSASRemote::VTStarted() { return fVTModule && fVTModule->IsStarted(); }

void TBaseSASRemote::FaderStart(const std::string& iName, bool iOpened) {
  std::string a, b, mic;
  {
    TReadScope read(*this);
    a = fVTPlayerASource;
    b = fVTPlayerBSource;
    mic = fVTMicSource;
  }
  // While voice tracking runs, its sources come before the playlist players. Once it is stopped,
  // the same source name falls through to the player bound to it below.
  if (VTStarted()) {
    if (iName == a) return ExecuteDirect(iOpened ? "VT PLAYER A START" : "VT PLAYER A STOP");
    if (iName == b) return ExecuteDirect(iOpened ? "VT PLAYER B START" : "VT PLAYER B STOP");
    if (iName == mic) return ExecuteDirect(iOpened ? "VT RECORD START" : "VT RECORD STOP");
  }
  if (iName.empty()) return;
  TSASPlayerOptions options;
  const TFoundPlayer found = FindPlayer(iName, options);
  if (!found.Player) return;
  // Opening starts the player. Closing uses pcPauseStop if the player has the pause option and
  // pcStop otherwise.
  found.Player->ExecutePlayerCommand(iOpened ? pcStart : options.Contains(spoUsePause) ? pcPauseStop : pcStop);
}

// Finds the position in the settings first and gives up that lock before asking the engine for the
// player. The result is empty if there is no engine, no match or no such player; oOptions is
// written as soon as a name matches.
TBaseSASRemote::TFoundPlayer TBaseSASRemote::FindPlayer(const std::string& iName, TSASPlayerOptions& oOptions) {
  TRef<IEngine> engine = fInstance ? fInstance->GetEngine() : TRef<IEngine>();
  if (!engine) return {};
  int32_t list = -1, index = -1;
  {
    TReadScope read(*this);
    // The first match in playlist order wins: the inner loop breaks and the test of list ends the
    // outer one.
    for (size_t i = 0; i < fPlayerConfig.size() && list < 0; ++i)
      for (size_t j = 0; j < fPlayerConfig[i].size(); ++j)
        if (fPlayerConfig[i][j].SourceName == iName) {
          list = int32_t(i);
          index = int32_t(j);
          oOptions = fPlayerConfig[i][j].Options;
          break;
        }
  }
  // The table may be larger than what the engine has now, so both indexes are checked against the
  // engine too.
  if (list < 0 || list >= engine->GetPlaybackControlCount()) return {};
  TFoundPlayer found;
  found.Control = engine->GetPlaybackControl(list);
  if (!found.Control || index >= found.Control->GetPlayerCount()) return {};
  found.Player = found.Control->GetPlayer(index);
  return found;
}

// ---- router set-up, players, messages ----------------------------------------------

void TBaseSASRemote::ClearTables() {
  std::lock_guard lock(fProtocolLock);
  fSources.clear();
  fFaderInfo.fill(TSASFaderInfo());
  // Drops a half-received frame as well, so that the first bytes of the next connection are not
  // joined to it.
  fReader.Clear();
}

void TBaseSASRemote::InitRouter() {
  // Sent before the tables are cleared and the sources selected, since a reset sent later would
  // undo the selection. Without a connection this throws, and the tables stay untouched.
  SendFrame(SAS_RESET, {});
  {
    // The tables start anew; received bytes stay (the router may answer at once).
    std::lock_guard lock(fProtocolLock);
    fSources.clear();
    fFaderInfo.fill(TSASFaderInfo());
  }
  {
    TUpdateScope update(*this);
    // The engine may have gained lists or players since construction; they are fitted in before
    // GetAllSources collects the names.
    ResizePlayerConfig();
  }
  TRef<IStrings> sources = GetAllSources();
  for (int32_t i = 0; i < sources->GetCount(); ++i) {
    // Converted first and cut afterwards, so that the 8 counts bytes as the router receives them.
    // "CD 1" is then filled up with four blanks.
    std::string name = UnicodeToCodePage(sources->GetItem(i), 1252).substr(0, 8);
    name.resize(8, ' ');
    SendFrame(SAS_SELECT_SOURCE, name);
  }
}

// Observes each player that has a source name, so that its PFL messages reach HandleMessage. While
// the engine is absent it posts WAIT_FOR_ENGINE to itself, and HandleMessage tries again.
void TBaseSASRemote::BindPlayers() {
  TRef<IEngine> engine = fInstance ? fInstance->GetEngine() : TRef<IEngine>();
  if (!engine) {
    if (TRef<IMessageDispatcher> d = fInstance->GetMessageDispatcher())
      d->PostMessageDelayed(GetMessageHandle(), 100, NewMessage(GetObjectID(), "WAIT_FOR_ENGINE"));
    return;
  }
  // Positions are copied out first, so the remote's own scope is not held while a control's lock
  // is taken below.
  std::vector<std::pair<int32_t, int32_t>> bound;
  {
    TReadScope read(*this);
    for (size_t i = 0; i < fPlayerConfig.size(); ++i)
      for (size_t j = 0; j < fPlayerConfig[i].size(); ++j)
        if (!fPlayerConfig[i][j].SourceName.empty()) bound.emplace_back(int32_t(i), int32_t(j));
  }
  std::vector<TBoundPlayer> players;
  for (const auto& [list, index] : bound) {
    if (list >= engine->GetPlaybackControlCount()) continue;
    TRef<IPlaybackControl> control = engine->GetPlaybackControl(list);
    if (!control) continue;
    // A player leaves its control under the control's lock and is freed
    // only afterwards.
    TReadScope read(*control);
    if (index >= control->GetPlayerCount()) continue;
    if (TRef<IPlayerControl> player = control->GetPlayer(index)) {
      if (GetMessageQueue()) GetMessageQueue()->BeginObserve(TRef<IObservable>(Supports<IObservable>(player)));
      players.push_back({TWeakRef<IPlaybackControl>(control), TWeakRef<IPlayerControl>(player)});
    }
  }
  std::lock_guard lock(fBoundLock);
  // The new list replaces the old one without ending its observations, so UnbindPlayers or the
  // check in WAIT_FOR_ENGINE has to come before a second binding.
  fBoundPlayers = std::move(players);
}

void TBaseSASRemote::UnbindPlayers() {
  std::vector<TBoundPlayer> players;
  {
    std::lock_guard lock(fBoundLock);
    // Taking the list out in one step lets EndObserve run without fBoundLock, and a second call
    // finds nothing left to do.
    players.swap(fBoundPlayers);
  }
  for (const TBoundPlayer& bound : players) {
    // A player whose control has gone went with it.
    TRef<IPlaybackControl> control = bound.Control.Lock();
    if (!control) continue;
    // Held before the weak player reference is resolved, so the player can't be freed while its
    // observation is ended.
    TReadScope read(*control);
    if (TRef<IPlayerControl> player = bound.Player.Lock())
      if (GetMessageQueue()) GetMessageQueue()->EndObserve(TRef<IObservable>(Supports<IObservable>(player)));
  }
}

void TBaseSASRemote::DoActivate() {
  TBaseRemote::DoActivate();
  BindPlayers();
}

void TBaseSASRemote::DoDeactivate() {
  UnbindPlayers();
  TBaseRemote::DoDeactivate();
}

void TBaseSASRemote::PollVTLevels() {
  // A remote that is not working (a configuration window's copy) asks nothing.
  if (!VTStarted() || !IsWorking()) {
    // Ends the chain. Clearing the flag lets the next VT_START begin a new one.
    fPollingVTLevels = false;
    return;
  }
  fPollingVTLevels = true;
  for (const std::string& source : {GetVTPlayerASource(), GetVTPlayerBSource()}) {
    // A source without a fader is passed over in this round and looked up again in the next.
    const uint8_t fader = source.empty() ? 0 : GetFader(source);
    if (fader == 0) continue;
    // A failed send is logged and the round goes on, so polling picks up again by itself after a
    // lost connection.
    try {
      SendFrame(SAS_GET_FADER_LEVEL, SASByte(fader));
      SendFrame(SAS_GET_FADER_LEVEL_MANUAL, SASByte(fader));
    } catch (const std::exception& e) {
      Log(lcError, FormatMessageText("SAS: %s", {e.what()}));
    }
  }
  // Posted at the end of each round, so a round is finished before the next one is scheduled. The
  // answers reach the voice-track volume through LevelSum.
  if (TRef<IMessageDispatcher> d = fInstance->GetMessageDispatcher())
    d->PostMessageDelayed(GetMessageHandle(), 100, NewMessage(GetObjectID(), "SAS_POLL_VT_LEVELS"));
}

void TBaseSASRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseRemote::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYERCONTROL_PFLON" || type == "PLAYERCONTROL_PFLOFF") {
    // Acts only on messages whose first value is 0; the playlist and the player index follow it.
    if (iMessage->GetDataCount() < 3 || iMessage->GetData(0).AsInteger() != 0) return;
    const int32_t list = iMessage->GetData(1).AsInteger();
    const int32_t index = iMessage->GetData(2).AsInteger();
    std::string name;
    TSASPlayerOptions options;
    {
      TReadScope read(*this);
      // Tested here and not with CheckPlayer, because a message about a player outside the table
      // is to be ignored and not to raise an error.
      if (list < 0 || size_t(list) >= fPlayerConfig.size() || index < 0 ||
          size_t(index) >= fPlayerConfig[size_t(list)].size())
        return;
      name = fPlayerConfig[size_t(list)][size_t(index)].SourceName;
      options = fPlayerConfig[size_t(list)][size_t(index)].Options;
    }
    // GetFader is used and not FaderOf: a player without a source or fader is an ordinary case
    // here.
    const uint8_t fader = name.empty() ? 0 : GetFader(name);
    if (fader == 0 || !options.Contains(spoPFL)) return;
    try {
      SendFrame(type == "PLAYERCONTROL_PFLON" ? SAS_SET_PRELISTEN1_ON : SAS_SET_PRELISTEN1_OFF, SASByte(fader));
    } catch (const std::exception& e) {
      Log(lcError, FormatMessageText("SAS: %s", {e.what()}));
    }
  } else if (type == "VT_START") {
    // One chain of polls at a time: a start soon after a stop finds the
    // chain of the earlier start still running.
    if (!fPollingVTLevels) PollVTLevels();
  } else if (type == "SAS_POLL_VT_LEVELS") {
    PollVTLevels();
  } else if (type == "WAIT_FOR_ENGINE") {
    bool unbound;
    {
      // Released before BindPlayers is called, which locks the same mutex itself.
      std::lock_guard lock(fBoundLock);
      unbound = fBoundPlayers.empty();
    }
    // The remote may have been deactivated, or bound by another activation, while the message was
    // waiting; in both cases nothing is left to bind.
    if (IsWorking() && unbound) BindPlayers();
  }
}

TRef<IConfigValues> TBaseSASRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  ResizePlayerConfig();
  for (size_t i = 0; i < fPlayerConfig.size(); ++i)
    for (size_t j = 0; j < fPlayerConfig[i].size(); ++j) {
      // Playlist and player count from 0 in the keys, as in "Player_0_1_SourceName", whereas the
      // GPI keys below count from 1.
      const std::string key = "Player_" + std::to_string(i) + "_" + std::to_string(j) + "_";
      values->WriteString(key + "SourceName", fPlayerConfig[i][j].SourceName);
      values->WriteOnOff(key + "PFL", fPlayerConfig[i][j].Options.Contains(spoPFL));
      values->WriteOnOff(key + "UsePause", fPlayerConfig[i][j].Options.Contains(spoUsePause));
    }
  for (size_t i = 0; i < fOtherSources.size(); ++i) values->WriteString("OtherSource" + std::to_string(i), fOtherSources[i]);
  values->WriteString("VTPlayerASource", fVTPlayerASource);
  values->WriteString("VTPlayerBSource", fVTPlayerBSource);
  values->WriteString("VTMicSource", fVTMicSource);
  for (int32_t i = 0; i < SAS_MAX_GPI; ++i) {
    // Empty commands are left out; loading reads a missing key as empty, so the result is the
    // same.
    if (!fGPIOnCommand[size_t(i)].empty()) values->WriteString("GPI_" + std::to_string(i + 1) + "_On", fGPIOnCommand[size_t(i)]);
    if (!fGPIOffCommand[size_t(i)].empty())
      values->WriteString("GPI_" + std::to_string(i + 1) + "_Off", fGPIOffCommand[size_t(i)]);
  }
  return values;
}

void TBaseSASRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  ResizePlayerConfig();
  fOtherSources.clear();
  for (size_t i = 0; i < fPlayerConfig.size(); ++i)
    for (size_t j = 0; j < fPlayerConfig[i].size(); ++j) {
      const std::string key = "Player_" + std::to_string(i) + "_" + std::to_string(j) + "_";
      TSASPlayerConfig& p = fPlayerConfig[i][j];
      p.SourceName = iValues->ReadString(key + "SourceName", "");
      p.Options = {};
      // A missing key counts as on for both options, which matches DefaultSASPlayerOptions.
      if (iValues->ReadOnOff(key + "PFL", true)) p.Options.Include(spoPFL);
      if (iValues->ReadOnOff(key + "UsePause", true)) p.Options.Include(spoUsePause);
    }
  for (int i = 0;; ++i) {
    const std::string s = iValues->ReadString("OtherSource" + std::to_string(i), "");
    // No count is stored; the first missing or empty entry ends the list.
    if (s.empty()) break;
    fOtherSources.push_back(s);
  }
  fVTPlayerASource = iValues->ReadString("VTPlayerASource", "");
  fVTPlayerBSource = iValues->ReadString("VTPlayerBSource", "");
  fVTMicSource = iValues->ReadString("VTMicSource", "");
  for (int32_t i = 0; i < SAS_MAX_GPI; ++i) {
    // Every slot is assigned, so a command set earlier is cleared if the loaded values do not
    // contain it.
    fGPIOnCommand[size_t(i)] = iValues->ReadString("GPI_" + std::to_string(i + 1) + "_On", "");
    fGPIOffCommand[size_t(i)] = iValues->ReadString("GPI_" + std::to_string(i + 1) + "_Off", "");
  }
}

// ---- serial --------------------------------------------------------------------------

std::string TSerialSASRemote::GetPort() { return GetLocked(fPort); }

void TSerialSASRemote::SetPort(const std::string& iValue) {
  TUpdateScope update(*this);
  fPort = iValue;
}

TRef<IConfigValues> TSerialSASRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseSASRemote::SaveToConfigValues();
  values->WriteString("Port", fPort);
  return values;
}

void TSerialSASRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseSASRemote::LoadFromConfigValues(iValues);
  fPort = iValues->ReadString("Port", "");
}

void TSerialSASRemote::SendData(const std::string& iBytes) {
  // The local reference keeps the port object alive during the send.
  TRef<IComPort> port = fSerial.Port();
  if (!port) throw EMessage("SAS: Not connected");
  port->SendStr(iBytes);
}

void TSerialSASRemote::DoActivate() {
  // The port comes first, because InitRouter at the end sends at once and SendData throws without
  // one.
  fSerial.Open(fInstance, fPort, GetMessageQueue());
  TBaseSASRemote::DoActivate();
  InitRouter();
}

void TSerialSASRemote::DoDeactivate() {
  // The reverse of activation: players are unbound, the router is reset while the port is still
  // open, and only then are the tables cleared and the port closed.
  TBaseSASRemote::DoDeactivate();
  try {
    SendFrame(SAS_RESET, {});
  } catch (const std::exception&) {
    // The port is gone already; nothing to reset.
  }
  ClearTables();
  fSerial.Close(GetMessageQueue());
}

void TSerialSASRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseSASRemote::HandleMessage(iMessage);
  std::string bytes;
  // Received tells whether the message carried serial data and fills bytes; other messages end
  // with the base class.
  if (fSerial.Received(iMessage, bytes)) ProcessInput(bytes);
}

// ---- TCP -------------------------------------------------------------------------------

std::string TIPSASRemote::GetHost() { return GetLocked(fHost); }

void TIPSASRemote::SetHost(const std::string& iValue) {
  TUpdateScope update(*this);
  fHost = iValue;
}

int32_t TIPSASRemote::GetPort() { return GetLocked(fPort); }

void TIPSASRemote::SetPort(int32_t iValue) {
  // Keeps the value within 16 bits, so the conversion to uint16_t for the link loses nothing.
  if (iValue < 0 || iValue > 65535) SASRangeError(iValue);
  TUpdateScope update(*this);
  fPort = iValue;
}

TRef<IConfigValues> TIPSASRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseSASRemote::SaveToConfigValues();
  values->WriteString("Host", fHost);
  values->WriteInteger("Port", fPort);
  return values;
}

void TIPSASRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseSASRemote::LoadFromConfigValues(iValues);
  // A missing host or port keeps the present value, so a new remote stays on SASDefaultTCPPort.
  fHost = iValues->ReadString("Host", fHost);
  const int32_t port = iValues->ReadInteger("Port", fPort);
  if (port < 0 || port > 65535) SASRangeError(port);
  fPort = port;
}

void TIPSASRemote::AfterConstruction() {
  TBaseSASRemote::AfterConstruction();
  TTcpLinkHandlers h;
  // Runs for each connection, since the router's fader assignments have to be requested again
  // every time. The disconnect handler empties the tables, so names do not resolve to faders of a
  // lost connection.
  h.Connected = [this] { InitRouter(); };
  h.Disconnected = [this] { ClearTables(); };
  h.Received = [this](const std::string& iBytes) { ProcessInput(iBytes); };
  h.Pass = [this] { SendFrame(SAS_GET_DEVSTATUS, {}); };
  // Started only after all handlers are set. The link asks for host and port through this
  // callback, so it holds no fixed copy taken at construction.
  fLink = StartTcpLink("TIPSASRemote", "SAS", [this](std::string& oHost, uint16_t& oPort) {
    oHost = fHost;
    oPort = uint16_t(fPort);
    return true;
  }, std::move(h));
}

void TIPSASRemote::BeforeDestruction() {
  TBaseSASRemote::BeforeDestruction();
  // The handlers capture this object, so the link has to go before the object does.
  fLink.reset();
}

void TIPSASRemote::DoActivate() {
  // Unlike the serial remote it does not call InitRouter here, as there may be no connection yet;
  // the Connected handler does it.
  TBaseSASRemote::DoActivate();
  if (fLink) fLink->Wake();
}

void TIPSASRemote::DoDeactivate() {
  TBaseSASRemote::DoDeactivate();
  // The router's sources are released before the link lets the connection go.
  try {
    SendFrame(SAS_RESET, {});
  } catch (const std::exception&) {
    // Not connected: nothing to reset.
  }
  if (fLink) fLink->Wake();
}

void TIPSASRemote::SendData(const std::string& iBytes) {
  try {
    // Thrown inside the try block on purpose: a missing link and a link without connection both
    // become the same EMessage as on the serial side. Other errors of the link pass through
    // unchanged.
    if (!fLink) throw ETcpNotConnected("Not connected");
    fLink->Write(iBytes);
  } catch (const ETcpNotConnected&) {
    throw EMessage("SAS: Not connected");
  }
}

}  // namespace tessaron
