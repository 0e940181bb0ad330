// Opening and saving playlist files through the registered importers and
// exporters, making a playlist of files, putting a playlist on the
// clipboard, the error check, a stream item's address, and the dialog that
// fits an object (FindConfigFormAdapter, ConfigureObjectWithForm in
// ConfigForms.h).
//
// The file dialogs remember their filter ("preferences", sections
// "OpenPlaylist" and "SavePlaylist", key "FilterIndex", counted from 1) and
// start in the remembered folders of ddOpenPlaylist and ddSavePlaylist.
// The variants "WithProgress", CreatePlaylistFromFiles and
// CheckPlaylistForErrors run the work on a worker under a progress dialog,
// so the GUI keeps running; the others report to the caller's indicator in
// the caller's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// What a file dialog is asked, in the program's filter form ("description|
// masks|..."), and what it answers (FilterIndex from 1).
struct TFileDialogRequest {
  bool Save = false;
  std::string Title;
  std::string Filter;
  int FilterIndex = 1;
  std::string Directory;
  std::string FileName;
  std::string DefaultExtension;  // with its dot
  bool Multiple = false;
};
struct TFileDialogAnswer {
  bool Accepted = false;
  std::vector<std::string> Files;
  int FilterIndex = 1;
};
using TFileDialogRunner = std::function<TFileDialogAnswer(const TFileDialogRequest&)>;
// Replaces the file dialog (tests; nullptr: Qt's dialog again).
void SetFileDialogRunner(TFileDialogRunner iRunner);
TFileDialogAnswer RunFileDialog(const TFileDialogRequest& iRequest);
// RunFileDialog opened in the folder kept for iKind (iFallback while none is
// kept).  An answer with a file keeps that file's folder for the next time;
// one without is not accepted.
TFileDialogAnswer RunFileDialogInKeptFolder(const TRef<IConfiguration>& iConfig, TDefaultDirectory iKind,
                                            TFileDialogRequest iRequest, const std::string& iFallback = {});

using TPlaylistVector = std::vector<TRef<IPlaylist>>;

// The user chooses playlist files; each is loaded into a new playlist added
// to oResult.  False when the dialog or the load was cancelled (oResult
// then empty).  A load error reaches the caller.
bool LoadPlaylistFilesWithDialog(const TRef<IInstanceData>& iInstance, TPlaylistVector& oResult,
                                 const std::string& iTitle, bool iMultiple,
                                 const TRef<IProgressIndicator>& iProgress, const TRef<IDatabase>& iDatabase,
                                 const TRef<IStrings>& iFilenames);
bool OpenPlaylistFilesWithProgress(const TRef<IInstanceData>& iInstance, TPlaylistVector& oResult,
                                   const std::string& iTitle, bool iMultiple, const TRef<IDatabase>& iDatabase,
                                   const TRef<IStrings>& iFilenames);
// The chosen files' contents replace iTarget's (the first) and are appended
// (the others); iTarget is unchanged when cancelled.
bool OpenPlaylistWithDialog(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                            const std::string& iTitle, bool iMultiple, const TRef<IProgressIndicator>& iProgress,
                            const TRef<IDatabase>& iDatabase, const TRef<IStrings>& iFilenames);
// Loads the named files (playlists of any known format) into iTarget, in
// order (the first replaces its entries, as Open Playlist does), in this
// thread and without a dialog, as a desktop loads at the
// start; a file that cannot be read is said in the system log and the others
// still load. False when one could not be read.
bool OpenNamedPlaylistFiles(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                            const std::vector<std::string>& iFiles);
// The same on a worker behind a progress dialog titled iTitle, as Open
// Playlist loads: the GUI stays live, Cancel leaves iTarget as it was
// (call in the GUI thread).
bool OpenNamedPlaylistFilesWithProgress(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                                        const std::vector<std::string>& iFiles, const std::string& iTitle);

// The same without waiting: the files load on a worker behind a progress
// dialog while the caller's event loop goes on; when the load ended, in the
// GUI thread, what was read goes into the target as Open Playlist puts it
// (nothing after Cancel) and the done call learns whether every file read.
// The end of the object cancels a load still running and waits for its
// worker (a file read ends within the guarded files' time-out).  Make and
// end it in the GUI thread.
class TNamedPlaylistLoad {
 public:
  TNamedPlaylistLoad(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                     std::vector<std::string> iFiles, const std::string& iTitle, std::function<void(bool)> iDone);
  ~TNamedPlaylistLoad();
  TNamedPlaylistLoad(const TNamedPlaylistLoad&) = delete;
  TNamedPlaylistLoad& operator=(const TNamedPlaylistLoad&) = delete;

  void Cancel();
  bool IsRunning() const noexcept { return fRunning; }

 private:
  struct TState;
  std::shared_ptr<TState> fState;
  bool fRunning = true;
};
bool OpenPlaylistWithProgress(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                              const std::string& iTitle, bool iMultiple, const TRef<IDatabase>& iDatabase,
                              const TRef<IStrings>& iFilenames);
// Saves with the exporter of the chosen filter; ioFilename in: proposed,
// out: chosen.
bool SavePlaylistWithDialog(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                            const std::string& iTitle, std::string& ioFilename,
                            const TRef<IProgressIndicator>& iProgress);
// A new playlist with the files inserted at 0.
void CreatePlaylistFromFiles(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles,
                             TFileImportTasks iTasks, TRef<IPlaylist>& oPlaylist);
void CopyPlaylistToClipboard(const TRef<IPlaylist>& iPlaylist);
// The error check under a dialog that stays open with the result.
void CheckPlaylistForErrors(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist);
// Asks a stream item for its address; other items: true at once.
bool EditItemURL(const TRef<IPlaylistItem>& iItem);

}  // namespace tessaron
