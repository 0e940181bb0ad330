// TPlaybackEngine: the engine of the playout.  It makes and owns the
// playback controls and the cartwall, keeps the players on air (the most
// recently started first), tracks whether the desktop changed since it was
// last loaded, saved or cleared, and loads, saves and clears desktops
// together with the desktop plug-ins of the windows.
//
// - Configuration, main category: "General"/"PlaylistCount" (1) playback
//   controls, each reading its own "Playlist<i>" section; "Cartwall"/
//   "Enabled" (on); the option set of section "Engine".
// - Initialize makes them, observes them (and their players) and joins the
//   instance's clients, so that GetEngine and GetEngineInfo of the instance
//   answer with it from then on.  Finalize leaves the clients, saves the
//   event lists that ask for it and lets every playback control and the
//   cartwall go; with nobody else holding them, their players stop and
//   their threads end there.  Its messages end there too: a handler still
//   running is waited for first, so that none holds a control or the wall
//   beyond Finalize.  An engine let go without Finalize leaves the clients
//   when it is taken apart.
// - Messages ("ENGINE_CHANGE" is its own) are handled on the dispatch
//   thread without the engine's lock: a player is looked up first, then
//   the engine's fields change in a short update.
// - Desktop operations run on the caller's thread.  They never hold the
//   engine's lock while the playback controls, the wall or the plug-ins
//   work; a lock of their own (taken by nothing those call) keeps two of
//   them from running at once.  A desktop is read whole (ReadDesktop)
//   before any part of the engine changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/UpdateObject.h"
#include "interfaces/Cartwall.h"
#include "interfaces/Engine.h"
#include "model/Playlist.h"
#include "playout/DesktopFile.h"

namespace tessaron {

// Change bits of the engine.
constexpr uint32_t ENGINE_CHANGE_MODIFIED = 0x01u;
constexpr uint32_t ENGINE_CHANGE_DESKTOP = 0x02u;
constexpr uint32_t ENGINE_CHANGE_ACTIVEPLAYERS = 0x04u;
constexpr uint32_t ENGINE_CHANGE_CONTROLS = 0x08u;

// At most this many playback controls, whatever the configuration says.
constexpr int32_t MaxPlaybackControlCount = 32;

// A desktop file read whole (TPlaybackEngine::ReadStagedDesktop, on any
// thread) and then taken over a piece at a time (TakeOverDesktopPiece), so
// that a long day reaches the playlists, and the windows that show them, in
// short steps, each piece one update of one playback control.  The first
// piece of a playlist replaces its entries and the later ones follow at its
// end; the cartwall and the plug-ins take their parts after the last
// piece, and then the desktop is named and unmodified, as after
// LoadDesktop.
class TStagedDesktop {
 public:
  bool Done() const noexcept { return fDone; }
  const std::string& Filename() const noexcept { return fFilename; }

 private:
  friend class TPlaybackEngine;
  std::string fFilename;
  TRef<ISXMLDocument> fDocument;
  TDesktopContent fContent;
  std::vector<TPlaylist::TPieces> fPieces;
  size_t fControl = 0;
  bool fDone = false;
};

class TPlaybackEngine : public TUpdateObject, public virtual IEngine, public virtual IEngineInfo {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlaybackEngine, .ID = "PlaybackEngine", .Description = "Playback engine");
  explicit TPlaybackEngine(const TRef<IInstanceData>& iInstance, bool iCartwallOnly = false);
  ~TPlaybackEngine() override;

  // IEngine / IEngineInfo
  int32_t GetPlaybackControlCount() override;
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override;
  TRef<ICartWallControl> GetCartwallControl() override;
  std::vector<TRef<IPlayerControl>> GetActivePlayers() override;
  std::string GetDesktopFilename() override;
  bool GetModified() override;
  void SetModified(bool iValue) override;
  void LoadDesktop(const std::string& iFilename) override;
  void SaveDesktop() override;
  void SaveDesktopAs(const std::string& iFilename) override;
  void NewDesktop() override;
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument, bool iAsTemplate) override;
  void LoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void Initialize() override;
  void Finalize() override;
  void AddDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) override;
  void RemoveDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) override;
  int32_t GetPlayerCount(int32_t iPlaybackControl) override;
  int32_t GetCartPlayerCount() override;
  void SetCartPlayerCount(int32_t iValue) override;

  TEngineOptions GetOptions();

  // The desktop file read for TakeOverDesktopPiece, its playlists in pieces
  // of iPieceEntries entries; nothing of the engine changes.  Raises as
  // LoadDesktop does.
  std::unique_ptr<TStagedDesktop> ReadStagedDesktop(const std::string& iFilename, size_t iPieceEntries);
  // Takes the next piece of ioDesktop; true when it is loaded.  Raises as
  // LoadDesktop does; what was taken over before stays.
  bool TakeOverDesktopPiece(TStagedDesktop& ioDesktop);

 protected:
  void CreateMessageQueue() override;
  // An engine let go without Finalize still leaves the instance's clients
  // (which hold it without a reference) and stops observing.
  void BeforeDestruction() override;
  // Messages are handled without the engine's update (see above).
  void BeginMessage() override {}
  void EndMessage() override {}
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  struct TParts {
    std::vector<TRef<IPlaybackControl>> Controls;
    TRef<ICartWallControl> Wall;
    std::vector<TRef<IEngineDesktopPlugin>> Plugins;
  };
  // The playback controls, the wall and the plug-ins, taken under the read lock.
  TParts Parts();
  static TDesktopShape ShapeOf(const TParts& iParts);
  // The wall's and the plug-ins' parts of a desktop read.
  static void LoadDesktopRest(const TParts& iParts, const TDesktopContent& iContent, const TRef<ISXMLNode>& iXML);
  // A desktop loaded from iFilename: named (unless a template) and unmodified.
  void DesktopLoaded(const std::string& iFilename);
  // The player a player message came from.  Players belong to their
  // playback control or the wall, and a reference to one does not keep it:
  // the look-up holds the owner while it reads the player and gives back
  // only what stays safe once the owner is let go (which may free it).
  struct TMessagePlayer {
    // Compared with other players, never followed (nil: none).
    const IPlayerControl* Identity = nullptr;
    // Made while the owner still had the player; nil once it went.
    TWeakRef<IPlayerControl> Player;
  };
  // Nothing when the player has gone or another took its place; raises
  // "Invalid sender" for a player of another kind.
  TMessagePlayer ResolvePlayer(const TRef<IBaseMessage>& iMessage);
  void SetModifiedFlag(bool iValue);
  // Calls iCall with each deck of the control, under the control's lock.
  static void ForEachDeck(const TRef<IPlaybackControl>& iControl,
                          const std::function<void(IPlayerControl&)>& iCall);
  // Observes the control's players (again: new players after a change of
  // the player count).
  void ObservePlayers(const TRef<IPlaybackControl>& iControl);
  void RegisterInterfaces(const TParts& iParts);
  void UnregisterInterfaces(const TParts& iParts);
  // Posts "ENGINE_DESKTOPNOTCHANGED" to the engine's own queue, behind the
  // change messages that loading or clearing caused.
  void PostDesktopNotChanged();
  // Writes the desktop to iFilename and names the desktop after it.
  void DoSaveDesktopAs(const std::string& iFilename);

  const bool fCartwallOnly;
  TEngineOptions fOptions;
  bool fModified = false;
  std::vector<TRef<IPlaybackControl>> fPlaybackControls;
  TRef<ICartWallControl> fCartWallControl;
  // Players are owned by their controls and the wall: held weakly.
  std::vector<TWeakRef<IPlayerControl>> fActivePlayers;
  std::string fDesktopFilename;
  std::vector<TRef<IEngineDesktopPlugin>> fDesktopPlugins;
  bool fInitialized = false;
  bool fFinalized = false;
  TMessageHandle fHandle = 0;
  // Serialises the desktop operations (load, save, new, initialise, finalise).
  std::recursive_mutex fDesktopLock;
};

}  // namespace tessaron
