// TPlaybackControl: one playlist of the playout with its player decks, its
// automation, its event list and its source liquidator.
//
// After every change (entries, their metadata, the decks, settings, the
// clock) the end of the outermost update runs the update pass: in
// automation it finishes ended decks, starts the next item at the Start
// Next point of the playing one, honours fixed start times, breaks and
// command items, preloads the automation decks and trims the history into
// the recycle bin; in assist mode it keeps the decks in order around the
// operator (housekeeping, links, auto-load, leading non-playables).
//
// Configuration: section "Playlist<index>" of the main category: one on/off
// key per option ("CleanUpHistory", ...), "MaxHistoryCount", "GracePeriod"
// (seconds), "PrebufferCount", "PlayerCount", "DefaultEventList".
//
// Threads and locks:
// - The list, its entries' metadata and its decks share one lock; every
//   pass runs with that write lock held, on the thread that ended the
//   update: the control's own message thread ("MessageThread
//   TPlaybackControl": deck changes, text commands, due events), the update
//   thread, the prebuffer thread (after it stored a source control) or an
//   operator's thread.
// - The update thread ("TPlaybackControl UpdateThread <index>") wakes every
//   100 ms, and exactly when a fixed time or an armed fixed-time wake is
//   due, for fixed-time jumps, clock corrections and live backtiming.
// - The pass never sleeps and does no blocking I/O under the lock: a fixed
//   time less than half a second ahead arms a timed wake of the update
//   thread on the program's clock; one further ahead is filled with an
//   infinite silence until the update thread jumps to it.  An item the pass
//   must open that has no prebuffered source control is opened by the
//   thread that ended the update once the lock is let go; the result
//   becomes the entry's prebuffered control and the next pass takes it (or,
//   when the open failed, skips the entry as erroneous).
// - Whether automation runs is an atomic flag: AutomationBreak sets it
//   without the lock, and the next pass sees it.
// - The file commands (LOAD, INSERT, APPEND, ADDFILE, INSERTFILE, CHECK)
//   read on a worker thread of their own ("FileJobs <index>"), one after
//   the other; what they bring is put in by the message thread under a
//   short update.  Neither the message thread (which carries the decks'
//   reports that start the next item) nor the lock ever waits for a file,
//   and a read that never returns does not hold up the end of the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/Events.h"
#include "interfaces/Modules.h"
#include "playout/BasePlaybackControl.h"
#include "playout/OrdinaryPlayerControl.h"
#include "playout/PlaybackControlCommandParser.h"
#include "playout/SourceLiquidator.h"

namespace tessaron {

class TFileJobWorker;

// Change bits of a playback control beside the playlist's.
constexpr uint32_t PLAYBACKCONTROL_CHANGE_AUTOMATION = 0x01u;
constexpr uint32_t PLAYBACKCONTROL_CHANGE_PLAYING = 0x02u;
constexpr uint32_t PLAYBACKCONTROL_CHANGE_PLAYERS = 0x20u;
constexpr uint32_t PLAYBACKCONTROL_CHANGE_SETTINGS = 0x40u;

// {plcoAllowAutomation, plcoCleanUpHistory, plcoCleanUpHistoryTop,
// plcoAutoSaveEvents, plcoUseRecycleBin, plcoHandleFixedTime, plcoFixedTimeWaitHard}.
constexpr TPlaybackControlOptions DefaultPlaybackControlOptions = TPlaybackControlOptions::FromBits(973);

// Which entries FindNextItem accepts.  Entries with pisfError and entries a
// deck holds never qualify.
struct TNextItemFilter {
  bool IncludeHistory = false;
  // Empty: any.
  TPlaylistItemCapabilities Capabilities;
  // Only with RestrictItemTypes: the item's type must be a member.
  bool RestrictItemTypes = false;
  TPlaylistItemTypes ItemTypes;
  TPlaylistItemOptions OptionsExcluded;
  TPlaylistItemOptions OptionsRequired;
  TPlaylistItemFlags FlagsExcluded;
  TPlaylistItemFlags FlagsRequired;
  TPlaylistItemStatusFlags StatusExcluded;
  TPlaylistItemStatusFlags StatusRequired;
  // Every check must accept the item (InterfaceCheck<T>: it supports T).
  std::vector<bool (*)(IPlaylistItem*)> Interfaces;
  // The nearest playable entry above that is not history must not be linked.
  bool NotAfterLink = false;
};

// A filter check: the item supports the interface T.
template <class T>
bool InterfaceCheck(IPlaylistItem* iItem) {
  return Supports<T>(iItem) != nullptr;
}

class TPlaybackControl : public TBasePlaybackControl, public virtual IPlaybackControl {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlaybackControl, .ID = "PlaybackControl", .Description = "Playback control");
  TPlaybackControl(const TRef<IInstanceData>& iInstance, int32_t iIndex);
  ~TPlaybackControl() override;

  // IActivePlaylist
  void GetItemPlaybackState(int32_t iIndex, TPlaybackState& oState, TTimeValue& oPosition,
                            int32_t& oPlayerIndex) override;
  bool GetAutomation() override;
  void SetAutomation(bool iValue) override;
  bool GetAutomationPlaying() override;
  void AutomationPlay() override;
  void AutomationStop() override;
  void AutomationNext() override;
  void AutomationForceNext() override;

  // IPlaybackControl
  int32_t GetIndex() override { return fIndex; }
  int32_t GetPlayerCount() override;
  void SetPlayerCount(int32_t iValue) override;
  TRef<IPlayerControl> GetPlayer(int32_t iIndex) override;
  int32_t GetPlayerOfItem(const TRef<IPlaylistItem>& iItem) override;
  bool IsAnyPlayerActive() override;
  bool PlayerAutoLoad(int32_t iPlayer, bool iAsync) override;
  void AssistNext() override;
  void AutomationJump(const TRef<IPlaylistItem>& iItem) override;
  void AutomationJumpSoft(const TRef<IPlaylistItem>& iItem) override;
  void AutomationBreak() override;
  void SwapPlayers(int32_t iPlayer1, int32_t iPlayer2) override;
  void PlayItemDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice) override;
  void ReleaseBackgroundSources() override;
  TRef<IEventList> GetEventList() override;
  int32_t GetMaxHistoryCount() override;
  void SetMaxHistoryCount(int32_t iValue) override;
  TTimeValue GetRemainingDuration() override;
  TPlaybackControlOptions GetOptions() override;
  void SetOptions(TPlaybackControlOptions iValue) override;
  int32_t GetNextIndex() override;
  void MarkItemPlayed(const TRef<IPlaylistItem>& iItem) override;
  void MarkItemUnplayed(const TRef<IPlaylistItem>& iItem) override;
  void SkipTo(const TRef<IPlaylistItem>& iItem) override;
  void LoadFromXMLEx(const TRef<ISXMLNode>& iNode) override;
  // LoadFromXMLEx of a desktop's element whose last "Playlist" child has
  // been read into iPlaylist already (nil: the element has none): its
  // entries move over as they are instead of being read a second time.
  void LoadDesktopElement(const TRef<ISXMLNode>& iNode, const TRef<IPlaylist>& iPlaylist);
  // The same a piece of the read playlist at a time (TPlaylist::TPieces),
  // each piece one update: the first also takes the element's event list.
  // True when the last piece was taken.
  bool LoadDesktopPiece(const TRef<ISXMLNode>& iNode, TPlaylist::TPieces& ioPieces);
  TRef<ISXMLNode> SaveAsXMLEx(const TRef<ISXMLDocument>& iDocument) override;

  // Seconds; a deck stopped earlier than this after its start is reset
  // instead (0: off).
  TTimeValue GetGracePeriod();
  void SetGracePeriod(TTimeValue iValue);
  // The deck of single-player automation (-1: none chosen).
  int32_t GetAutomationPlayer();
  // The deck object itself (nil out of range), for the owner's tests and views.
  TOrdinaryPlayerControl* PlayerAt(int32_t iIndex);
  TSourceLiquidator& Liquidator() { return *fLiquidator; }
  // The outermost end runs the calls the update collected, after the lock.
  void EndUpdate() override;
  // The first entry from the top that passes the filter (-1: none).  Under the lock.
  int32_t FindNextItem(const TNextItemFilter& iFilter);
  // The tick of the program's clock at which a fixed-time wait wakes the
  // update thread (0: none armed).
  uint64_t GetFixedTimeWakeTick() const noexcept { return fFixedTimeWakeTick.load(std::memory_order_acquire); }
  // File commands not yet done: queued, reading, or read and not yet put in.
  int32_t PendingFileJobs() const noexcept { return fFileJobsPending.load(std::memory_order_acquire); }

 protected:
  // The element's event list and, with iPlaylistToo, its playlist.
  void LoadDesktopChildren(const TRef<ISXMLNode>& iNode, bool iPlaylistToo);
  // iTake moves a desktop's entries in: they keep their state.
  void TakingDesktopEntries(const std::function<void()>& iTake);
  // A queue served by a thread of its own.
  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Deck changes, due events and text commands (PlaybackControlCommands.cpp).
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // The update pass.
  void IncUpdateState() override;
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override;
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow, bool iClearing,
                    int32_t iIndex) override;
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int32_t iIndex) override;
  // Entries read from a document keep their history state.
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void BeforeMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t oldIndex,
                  int32_t newIndex) override;
  void GetItemPlaybackInfo(int32_t iIndex, bool& oActive, TTimeValue& oPosition, TTimeValue& oStartPosition,
                           TDateTime& oStartTime) override;
  TBacktimingOptions GetBacktimingOptions() override;
  TDateTime GetCalculationBaseTime() override;
  void CreatePrebufferSourceControl(const TRef<IPlaylistItem>& iItem,
                                    const TRef<IActivePlaylistItemMetadata>& iMetadata,
                                    TRef<ISourceControl>& oSourceControl) override;
  void PrebufferBuildEnded(const TRef<IPlaylistItem>& iItem) override;

  // ---- automation steps of the pass (true: something changed) ----
  bool FinishEndedPlayers();
  bool StartNextStep();
  // The parts of StartNextStep, each deciding one thing about the entry
  // automation would start next.
  struct TAutomationDecks {
    bool Any = false;      // a deck takes part in automation
    bool Active = false;   // a deck plays an item before its Start Next point
    bool Overlap = false;  // a deck plays past its Start Next point or fades
  };
  TAutomationDecks LookAtAutomationDecks();
  // The first unplayed entry that no deck plays (a deck may hold it loaded
  // or paused); -1 when none is left.
  int32_t NextUnplayedEntry();
  // Once per running empty: the warning, the message and the empty-playlist actions.
  void ReportPlaylistEmpty();
  // An entry skipped in automation or no longer fitting in its place goes
  // to the history (true).
  bool PassOverEntry(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata);
  // An entry that plays nothing: its actions run, a command item's command
  // goes to the remote controller, a break stops automation (true).
  bool RunNonPlayableEntry(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata);
  // A fixed-time entry that must wait: a wake of the update thread when it
  // is due within half a second (true: the pass waits), else the wait
  // filler put in before it, which ioItem and ioMetadata then name.
  bool WaitForFixedTime(int32_t iIndex, TRef<IPlaylistItem>& ioItem, TRef<IPlaylistItemMetadata>& ioMetadata);
  // The deck automation plays the item in.
  int32_t ChooseAutomationDeck(const TRef<IPlaylistItem>& iItem);
  enum class TEntryStart { Waiting, Started, Skipped };
  // Opens the entry in the deck (once its source is at hand) and starts it.
  TEntryStart StartEntry(int32_t iIndex, const TRef<IPlaylistItem>& iItem,
                         const TRef<IPlaylistItemMetadata>& iMetadata);
  void RefillAutomationPlayers();
  void LoadAutomationPlayers();
  bool CleanUpHistory();
  void UpdateLinkChainFlags();
  void MarkNextPlayer();
  // Whether the fixed entry a cut by the clock would start has its source
  // still being opened (asked for here when it is not yet), or a deck
  // loads.  Until it can start, what plays goes on: never silence in place
  // of the fixed item, and its late start is written to the log.
  bool FixedEntryStillOpening(int32_t iIndex, const TRef<IPlaylistItem>& iItem);
  // A hard cut by the clock placed on one frame: the fixed item's start is
  // placed where the fade of the item on air begins (the two on one time
  // line), so that the output's blocks decide neither a gap nor an
  // overlap.  What is on air at that frame is what is cut: when the item on
  // air hands over to a start placed at its end before it can be cut, the
  // fixed item takes that start's frame, and the placed item is taken
  // back; when that start sounds already (or lies too close for the output
  // to prepare the fixed item there), the cut waits until its deck plays it
  // (iMayWait) and then cuts it.  NotPlaced, nothing done, when they are
  // not on one time line or no point is found: the cut is then made at once.
  enum class TFixedCut { Placed, NotPlaced, Wait };
  TFixedCut PlaceFixedCut(const TRef<IPlaylistItem>& iItem, bool iMayWait);
  // After the pass that follows a placed cut: a fixed item it did not start
  // has its placement taken back.
  void SettlePlacedCut();
  void MarkItemPlaying(int32_t iIndex);
  void FadeOutOthersFor(const TRef<IPlaylistItem>& iItem);
  // Places the next item's start on the output's time line at the frame
  // where the playing item reaches its Start Next point (or its end), so
  // that it begins on that frame whatever thread reacts to the point; the
  // start that follows only confirms it.  A placement that no longer fits
  // the plan (the list, the decks or the playing item changed) is taken
  // back.  Under the lock, at the end of a pass in automation.
  void PlaceNextStart();
  void PlacePlannedStart();
  struct TPlacedStart {
    TRef<IPlaylistItem> Item;  // the next item, loaded in a deck (its source is the deck's)
    uint64_t Frame = 0;        // on its output's time line
    bool AtEnd = false;        // the playing item ends on that frame (no Start Next point)
  };
  // What PlaceNextStart would place now (no Item: nothing); oRetry when
  // the point is not known yet but may be soon.
  TPlacedStart PlannedStart(bool& oRetry);
  // The entry behind the placed one, placed where that one hands over when
  // it is so short that it would end before the pass that sees it on air
  // could place what follows it (a 50 ms item): what PlaceNextStart would
  // place behind fPlacedStart now, and the step that keeps it in line.
  TPlacedStart PlannedChainedStart();
  void PlaceChainedStart();
  void TakeBackChainedStart();
  // Whether automation may place a start of the entry (it is playable, not
  // held for a fixed time, not skipped, no overlap refused).
  bool MayPlaceEntry(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata);
  // The stopped source of an entry automation may start next: that of the
  // deck that holds it loaded, else its prebuffered one (none otherwise).
  TRef<IAudioSource> NextSourceOf(const TRef<IPlaylistItem>& iItem);
  TRef<IPlacedStartSource> PlacedSourceOf(const TRef<IPlaylistItem>& iItem);
  // Seconds left of the deck's item (0 for items that are not cueable).
  TTimeValue GetPlayerRemaining(int32_t iPlayer);

  // ---- assist steps of the pass (PlaybackControlAssist.cpp) ----
  void PlayerHousekeeping();
  enum class TLinkResult { None, Waiting, Followed };
  // None: no link to follow (or a deck busy with the successor); Waiting:
  // the successor's source is being opened, the deck keeps what it holds.
  TLinkResult FollowLink(int32_t iPlayer);
  // The entry takes part in links: not history, playable and not known to
  // fail (an entry that cannot be opened is passed over, so the rest of its
  // group still plays and loads).
  bool TakesPartInLinks(int32_t iIndex);
  // The first entry below iIndex that takes part in links (-1: none).
  int32_t NextLinkMemberBelow(int32_t iIndex);
  bool UpdateLinkedItems();
  bool AutoLoadPlayers();
  bool CleanUpNonPlayables();

  // ---- commands and events (PlaybackControlCommands.cpp) ----
  // One text command of the remote controller; true when this control acted on it.
  bool ExecuteTextCommand(const std::string& iCommand);
  void HandleEventListEvent(const TRef<IBaseMessage>& iMessage);
  // What a file command read, handed from the file-job worker to the
  // message thread.  Shared with the worker, which may outlive the control.
  struct TFileJobResult {
    TPlaybackControlTextCommand::TKind Kind = TPlaybackControlTextCommand::tcNone;
    std::string Filename;
    TRef<IPlaylistItem> Item;
    TRef<IPlaylist> List;
    // CHECK: the entries as they were, and each one's error text.
    std::vector<TRef<IPlaylistItemMetadata>> CheckedEntries;
    std::vector<std::string> CheckTexts;
    bool Failed = false;
    std::string Error;
  };
  struct TFileJobMailbox {
    std::mutex Lock;
    std::vector<TFileJobResult> Results;
    // The control is going: a long check ends between two entries.
    std::atomic<bool> Closed{false};
  };
  // Queues the read of a file command (under the lock, on the message thread).
  void PostFileJob(const TPlaybackControlTextCommand& iCommand);
  // Puts in what the worker read, in the order it was read (inside the update).
  void ApplyFileJobResults();
  void ApplyFileJobResult(TFileJobResult& ioResult);

  // ---- the decks' side ----
  void PlayerPlayerCommand(IPlayerControl* iSender, TPlayerCommand iCommand);
  void PlayerCanOpen(IPlayerControl* iSender, const TRef<IPlaylistItem>& iItem, bool& oAccept);
  void PlayerOpen(IPlayerControl* iSender, const TRef<IPlaylistItem>& iItem,
                  const TRef<ISourceControl>& iSourceControl);
  void CloseLoadedPlayersFrom(int32_t iIndex);
  // The operator's start or pre-listen on an empty deck that loads on
  // demand: the deck's next item is opened without a file read under the
  // lock (a prebuffered control is taken over, else the deck's build thread
  // opens it).  True while that open runs: the command follows once the
  // deck has loaded (FinishLoadsOnDemand, in the assist pass).
  bool LoadOnDemand(int32_t iPlayer, TPlayerCommand iThen);
  void FinishLoadsOnDemand();
  // iByTheClock: a fixed time's jump, which tells of each unplayed entry it
  // passes over (the operator's own jumps need no telling).
  void DoAutomationJump(const TRef<IPlaylistItem>& iItem, bool iSoft, bool iByTheClock = false);
  // Offers the entry to the before-delete check (which closes idle decks
  // holding it and refuses while one is busy with it) and, when allowed,
  // marks it played.
  void MarkPlayedIfAllowed(int32_t iIndex, const TRef<IPlaylistItemMetadata>& iMetadata);
  // The same for every entry above iTarget; history entries too when asked;
  // with iWarn, each unplayed entry that goes is named in a warning.
  void MarkPlayedAbove(int32_t iTarget, bool iIncludeHistory, bool iWarn = false);
  // "Passing over ...": an unplayed entry goes to the history without a sound.
  void WarnPassedOver(const TRef<IPlaylistItem>& iItem);
  // The deck's index in fPlayer (-1: not one of them).
  int32_t PlayerIndexOf(IPlayerControl* iPlayer) const;
  // The entry index of the deck's item (-1: none or not in the list).
  int32_t ItemIndexOfPlayer(int32_t iPlayer);
  // The prebuffered source control of the entry (nil when none).
  TRef<ISourceControl> PrebufferedOf(int32_t iIndex);
  // Closes the deck and makes its item history.
  void UnloadPlayer(int32_t iPlayer);
  // Opens the entry's item in the deck synchronously with its prebuffered control.
  void OpenInPlayer(int32_t iPlayer, int32_t iIndex, bool iAsync);
  // The same with the source control at hand (nil: the deck opens the item).
  void OpenInPlayer(int32_t iPlayer, int32_t iIndex, bool iAsync, const TRef<ISourceControl>& iReady);
  void SetItemState(int32_t iIndex, TPlaylistItemState iState);
  // The entry failed to open: pisfError on it (auto-load and links pass it
  // over from now on) and, the first time, the warning in the system log.
  void MarkEntryInError(int32_t iIndex, const std::string& iError);

  // ---- sources opened outside the lock (PlaybackControlSources.cpp) ----
  enum class TSourceReadiness { Ready, Waiting, Failed };
  // Whether the entry can be opened in the deck without touching its file
  // under the lock: Ready with its prebuffered control in oControl; Waiting
  // while its source is opened after the update (asked for here when it is
  // not yet); Failed once with the error of that open in oError.
  // iAhead: asked for a deck loaded ahead of the entry's start.
  TSourceReadiness SourceFor(int32_t iIndex, int32_t iPlayer, TRef<ISourceControl>& oControl, std::string& oError,
                             bool iAhead = false);
  // Whether the prebuffer thread is building the item's source now.
  bool PrebufferBuilding(const IPlaylistItem* iItem);
  // Whether an internet stream that is due now is still connecting although
  // its connection was begun before (prebuffering, a deck loaded ahead) or
  // has failed there: automation moves on instead of waiting for it.
  bool StreamNotConnectedAtStart(int32_t iIndex);
  // On a thread of its own (a connection may take its whole time-out, which
  // must hold up neither the control's message thread nor its update
  // thread): opens the requested source without the lock and hands it to
  // the entry when the entry still waits for it.
  void OpenRequestedSource(uint64_t iSerial);
  void StartSourceOpener(uint64_t iSerial);
  // Waits for the openers still running (the control is going).
  void StopSourceOpeners();
  // A new on-air source control for the item on the devices of a deck node.
  TRef<ISourceControl> BuildSourceControl(const TRef<IPlaylistItem>& iItem, const std::string& iDeviceNode);
  void SetItemStatusFlag(int32_t iIndex, TPlaylistItemStatusFlag iFlag, bool iOn);
  // Runs iCall once the outermost update has ended (logger, recycle bin:
  // other objects are never called from the pass itself when it can wait).
  void CallAfterUpdate(std::function<void()> iCall);
  void LogAfterUpdate(TLogCategory iCategory, std::string iText);
  // The warning for an item whose deck failed, wherever automation skips
  // it: the item named by its title, as the playlist shows it.
  void LogSkippedItem(const TRef<IPlaylistItem>& iItem, const std::string& iError);
  int32_t IndexOfItem(const TRef<IPlaylistItem>& iItem);
  // The update thread's body.
  void UpdateThreadExecute(TThreadControl& iControl);
  // Milliseconds the update thread may wait before its next cycle.
  uint32_t UpdateThreadTimeout();
  // Whether a cycle of the update thread has something to do (no lock).
  bool UpdateThreadHasWork();
  void ReadConfiguration();
  void CreateEventList();

  const int32_t fIndex;
  TRef<IPlaylist> fToRecycleBin;
  TRef<IPlaylist> fLinkedItems;
  TRef<IModule> fEventsModule;
  TRef<IEventList> fEventList;
  std::vector<TOwned<TOrdinaryPlayerControl>> fPlayer;
  std::unique_ptr<TSourceLiquidator> fLiquidator;
  bool fAutomation = false;
  std::atomic<bool> fAutomationPlaying{false};
  // Under the lock: automation has started an item since it was set
  // playing, so the next one it starts follows another on air.
  bool fAutomationFollowing = false;
  TPlaybackControlOptions fOptions = DefaultPlaybackControlOptions;
  bool fPlaylistEmptySent = false;
  int32_t fMaxHistoryCount = 0;
  TTimeValue fGracePeriod = 0;
  TDateTime fFixedTimeLastCheck = 0;
  bool fForceNext = false;
  // The silence automation put in to fill the wait for a fixed time, and the
  // fixed entry it waits for: put in once per fixed time, never passed over
  // while its source is still being opened, and not kept in the recycle bin.
  TRef<IPlaylistItem> fFixedTimeWait;
  TRef<IPlaylistItem> fFixedTimeWaitFor;
  // The next item's start placed ahead (PlaceNextStart).
  TPlacedStart fPlacedStart;
  // The start placed behind it (PlaceChainedStart).
  TPlacedStart fChainedStart;
  // The fixed item whose cut waits for its source (warned once).
  TRef<IPlaylistItem> fFixedCutHeld;
  // The fixed item placed by a cut, until the pass that starts it.
  TRef<IPlaylistItem> fPlacedCut;
  // The fixed item whose cut waits for the placed item that sounds to be
  // started by its deck, and the tick the wait began (bounded).
  TRef<IPlaylistItem> fFixedCutWaits;
  uint64_t fFixedCutWaitSince = 0;
  std::unique_ptr<TSimpleThread> fUpdateThread;
  int32_t fAutomationPlayer = -1;
  // The armed fixed-time wake (tick of the program's clock; 0: none).
  std::atomic<uint64_t> fFixedTimeWakeTick{0};
  // The fixed time the update thread waits for (days; -1: none), copied at
  // the end of every pass for the thread to read without the lock.
  std::atomic<double> fNextFixedTime{-1};
  std::atomic<TDateTime> fTimeCorrection{0};
  std::atomic<bool> fLiveBacktiming{false};
  int32_t fLiveCycle = 0;
  TMessageHandle fHandle = 0;
  // Under the write lock: a document is being read into the list.
  bool fLoadingXML = false;
  std::mutex fAfterUpdateLock;
  std::vector<std::function<void()>> fAfterUpdate;
  // Opens the pass asked for (under the lock).  A request stays until its
  // result has landed: a control the entry takes, or an error that the pass
  // following the landing reads (or forgets when it did not ask).
  struct TSourceRequest {
    uint64_t Serial = 0;
    TRef<IPlaylistItem> Item;
    std::string DeviceNode;
    bool Running = true;
    bool Ahead = false;  // asked for a deck loaded ahead of the start
    uint64_t Asked = 0;  // tick of the request
    std::string Error;
    // The entry's prebuffered control the deck could not take (none: the
    // entry had none); compared only, never held, so that no control ends
    // with a request under the lock.
    const ISourceControl* Replaces = nullptr;
  };
  struct TSourceOpener {
    std::unique_ptr<TSimpleThread> Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::mutex fOpenersLock;  // guards fOpeners and fPrebufferStarts only
  std::vector<TSourceOpener> fOpeners;
  // The items the prebuffer thread is building, with the tick it began;
  // an item goes under the update that hands its build to the entry.
  std::vector<std::pair<const IPlaylistItem*, uint64_t>> fPrebufferStarts;
  std::vector<TSourceRequest> fSourceRequests;
  uint64_t fNextSourceRequest = 1;
  // Decks loading for the operator's command (LoadOnDemand).
  struct TLoadOnDemand {
    int32_t Player = -1;
    TRef<IPlaylistItem> Item;
    TPlayerCommand Then = pcNone;
  };
  std::vector<TLoadOnDemand> fLoadsOnDemand;
  std::unique_ptr<TFileJobWorker> fFileJobs;
  std::shared_ptr<TFileJobMailbox> fFileJobMailbox = std::make_shared<TFileJobMailbox>();
  std::atomic<int32_t> fFileJobsPending{0};
};

}  // namespace tessaron
