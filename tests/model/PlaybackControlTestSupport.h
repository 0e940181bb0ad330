// Fakes of the playout engine and of a database for the actions that work a
// playback control: playback controls that are real playlists and record
// the engine calls made on them, an engine holding them, a database that
// answers a prepared hour playlist, and small WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/FakeDatabase.h"
#include "app/ConfigObject.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Engine.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Events.h"
#include "interfaces/Playout.h"
#include "interfaces/XML.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "support/EngineStub.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// A playlist with the engine's playback operations, which it records in
// order.  A call made while the control's update is held (on the calling
// thread) is recorded with a trailing "+".
class TFakePlaybackControl : public TPlaylist, public virtual IPlaybackControl {
 public:
  using TPlaylist::TPlaylist;

  int32_t GetNextIndex() override {
    Record("GetNextIndex");
    BeginRead();
    int32_t index = fNextIndex;
    EndRead();
    return index;
  }
  bool IsAnyPlayerActive() override {
    Record("IsAnyPlayerActive");
    return fPlayerActive;
  }
  void SetAutomation(bool iValue) override { Record(iValue ? "SetAutomation(true)" : "SetAutomation(false)"); }
  void AutomationPlay() override { Record("AutomationPlay"); }
  void AutomationNext() override { Record("AutomationNext"); }
  void AutomationStop() override { Record("AutomationStop"); }

  // The rest of the playback operations; the actions under test use none of them.
  void GetItemPlaybackState(int32_t, TPlaybackState& oState, TTimeValue& oPosition, int32_t& oPlayer) override {
    oState = pbsNone;
    oPosition = -1;
    oPlayer = -1;
  }
  bool GetAutomation() override { return false; }
  bool GetAutomationPlaying() override { return false; }
  void AutomationForceNext() override { Record("AutomationForceNext"); }
  TRef<ISourceControl> GetSourceControl(int32_t) override { return {}; }
  TRef<IActivePlaylistItemMetadata> GetActivePlaylistItemMetadata(int32_t) override { return {}; }
  int32_t GetIndex() override { return 0; }
  int32_t GetPlayerCount() override { return 0; }
  void SetPlayerCount(int32_t) override {}
  TRef<IPlayerControl> GetPlayer(int32_t) override { throw ERangeError("Range check error"); }
  int32_t GetPlayerOfItem(const TRef<IPlaylistItem>&) override { return -1; }
  bool PlayerAutoLoad(int32_t, bool) override { return false; }
  void AssistNext() override { Record("AssistNext"); }
  void AutomationJump(const TRef<IPlaylistItem>&) override { Record("AutomationJump"); }
  void AutomationJumpSoft(const TRef<IPlaylistItem>&) override { Record("AutomationJumpSoft"); }
  void AutomationBreak() override { Record("AutomationBreak"); }
  void SwapPlayers(int32_t, int32_t) override {}
  void PlayItemDetached(const TRef<IPlaylistItem>&, const TRef<IPlaybackDevice>&) override {}
  void ReleaseBackgroundSources() override {}
  TRef<IEventList> GetEventList() override { return {}; }
  int32_t GetMaxHistoryCount() override { return 0; }
  void SetMaxHistoryCount(int32_t) override {}
  TTimeValue GetRemainingDuration() override { return TPlaylist::GetRemainingDuration(); }
  TPlaybackControlOptions GetOptions() override { return {}; }
  void SetOptions(TPlaybackControlOptions) override {}
  void MarkItemPlayed(const TRef<IPlaylistItem>&) override {}
  void MarkItemUnplayed(const TRef<IPlaylistItem>&) override {}
  void SkipTo(const TRef<IPlaylistItem>&) override {}
  void LoadFromXMLEx(const TRef<ISXMLNode>&) override {}
  TRef<ISXMLNode> SaveAsXMLEx(const TRef<ISXMLDocument>&) override { return {}; }

  std::vector<std::string> Calls() {
    std::lock_guard g(fCallLock);
    return fCalls;
  }
  void ClearCalls() {
    std::lock_guard g(fCallLock);
    fCalls.clear();
  }
  // The titles of the entries, in order.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (int32_t i = 0; i < GetCount(); ++i) titles.push_back(GetItem(i)->GetTitle());
    return titles;
  }

  // Set by the test before the action runs.
  int32_t fNextIndex = 0;
  bool fPlayerActive = false;

 private:
  void Record(std::string iCall) {
    // Only the thread that holds the update changes the count.
    if (fUpdateCount > 0) iCall += "+";
    std::lock_guard g(fCallLock);
    fCalls.push_back(std::move(iCall));
  }

  std::mutex fCallLock;
  std::vector<std::string> fCalls;
};

// An engine with a fixed set of playback controls.
class TFakeControlEngine : public TEngineStub {
 public:
  TFakeControlEngine(const TRef<IInstanceData>& iInstance, int32_t iCount) {
    for (int32_t i = 0; i < iCount; ++i) fControls.push_back(CreateObject<TFakePlaybackControl>(iInstance));
  }
  int32_t GetPlaybackControlCount() override { return int32_t(fControls.size()); }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override {
    if (iIndex < 0 || iIndex >= GetPlaybackControlCount()) throw ERangeError("Range check error");
    return TRef<IPlaybackControl>(fControls[size_t(iIndex)]);
  }
  int32_t GetPlayerCount(int32_t) override { return 2; }
  int32_t GetCartPlayerCount() override { return 0; }
  void SetCartPlayerCount(int32_t) override {}

  std::vector<TRef<TFakePlaybackControl>> fControls;
};

// A database whose every hour holds silence items with the titles given; it
// notes the hours and sub-playlists it was asked for.  Each request gets a
// new playlist with new items, as a database reads them anew.
class TFakeHourDatabase : public TFakeDatabaseBase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TFakeHourDatabase, .ID = "TestHourDatabase");
  using TFakeDatabaseBase::TFakeDatabaseBase;

  TDatabaseCapabilities GetCapabilities() override { return {}; }
  TRef<IPlaylistItem> ReverseLookup(const std::string&) override { return {}; }
  TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override {
    {
      std::lock_guard g(fRequestLock);
      fRequests.push_back({iSlot, iSubPlaylist});
    }
    if (fAnswerNothing) return {};
    TRef<IPlaylist> hour = CreatePlaylist(fInstance);
    for (const std::string& title : fTitles) {
      TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(fInstance, "Silence");
      song->SetTitle(title);
      hour->Add(TRef<IInterface>(song));
    }
    return hour;
  }
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override { throw EMessage("No item " + iID); }
  void SavePlaylistItem(const TRef<IPlaylistItem>&) override {}
  void SetActiveSync() override { SetActive(true); }
  std::string GetUniqueID() override { return fID; }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return {}; }

  struct TRequest {
    TDateTime Slot;
    int32_t SubPlaylist;
  };
  std::vector<TRequest> Requests() {
    std::lock_guard g(fRequestLock);
    return fRequests;
  }

  std::string fID = "hours";
  std::vector<std::string> fTitles = {"Song 1", "Song 2"};
  // The database answers no playlist at all.
  bool fAnswerNothing = false;

 private:
  std::mutex fRequestLock;
  std::vector<TRequest> fRequests;
};

// A mono 16-bit PCM WAV file of iMilliseconds of silence at 8000 Hz.
inline void WriteSilentWAV(const std::filesystem::path& iPath, uint32_t iMilliseconds) {
  const uint32_t rate = 8000, samples = rate * iMilliseconds / 1000, dataBytes = samples * 2;
  std::string bytes;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += char((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](uint16_t v) {
    bytes += char(v & 0xFF);
    bytes += char(v >> 8);
  };
  bytes += "RIFF";
  put32(36 + dataBytes);
  bytes += "WAVEfmt ";
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  bytes += "data";
  put32(dataBytes);
  bytes.append(dataBytes, '\0');
  WriteFileBytes(iPath, bytes);
}

}  // namespace tessaron::test
