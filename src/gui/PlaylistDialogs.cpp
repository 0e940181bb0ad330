/*
 * Lets the user pick playlist files to open or save, loads them into new playlists and writes
 * playlists out through exporters. Opening runs in two stages: a dialog yields file names and
 * perhaps an importer class, then a loader fills a vector of playlists, and the target is touched
 * only once loading is over. The dialogs share a replaceable runner, and the configuration
 * remembers the last folder and filter. The same loader serves dialogs, lists of names given by
 * the caller, and a load in a worker thread whose result is merged in the GUI thread. Smaller
 * helpers build a playlist from files, check one for errors and ask for a stream's URL.
 */
#include "gui/PlaylistDialogs.h"

#include <QObject>
#include <thread>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

#include "app/InstanceHelpers.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/FileHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/Clipboard.h"
#include "gui/GUIHelpers.h"
#include "gui/ProgressDialog.h"
#include "interfaces/Exceptions.h"
#include "interfaces/ItemKinds.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// Takes the place of the Qt dialog while set; RunFileDialog falls back to QtFileDialog when it is
// empty.
TFileDialogRunner gRunner;

constexpr const char* PreferencesCategory = "preferences";

// Qt's form of one filter entry: "Description (*.a *.b)".  Descriptions
// usually end with their masks already ("M3U playlist (*.m3u)"); that
// group is replaced, not repeated, because Qt reads the masks from the
// last parentheses and wants them separated by blanks.  Other words in
// parentheses stay part of the description.
QString QtNameFilter(const TFileFilterEntry& iEntry) {
  QStringList masks;
  for (const std::string& mask : iEntry.Masks) masks << QStr(mask);
  QString description = QStr(iEntry.Description).trimmed();
  const qsizetype open = description.lastIndexOf('(');
  if (description.endsWith(')') && open >= 0) {
    // The text between the last parentheses: for "M3U (*.m3u)" open is 4 and the size 11, so 5
    // characters from position 5 give "*.m3u".
    QStringList shown = description.mid(open + 1, description.size() - open - 2)
                            .split(QRegularExpression("[;, ]+"), Qt::SkipEmptyParts);
    // Sorted copies are compared, so the order of the masks does not matter, while masks itself
    // keeps the entry's order for the result.
    QStringList wanted = masks;
    shown.sort();
    wanted.sort();
    // Only an exact match is cut off; "Playlist (old)" with the mask "*.m3u" stays whole and
    // becomes "Playlist (old) (*.m3u)".
    if (shown == wanted) description = description.left(open).trimmed();
  }
  // Where "*.*" means every file, Qt's "*" does: names without a dot too.
  masks.replaceInStrings(QRegularExpression("^\\*\\.\\*$"), "*");
  // The replacement of "*.*" comes after the comparison, so "All files (*.*)" still loses its own
  // group first and ends up as "All files (*)".
  return description + " (" + masks.join(' ') + ")";
}

// Yields one filter per entry in the same order; QtFileDialog relies on this when it uses a
// position in one list as an index into the other.
QStringList QtNameFilters(const std::vector<TFileFilterEntry>& iEntries) {
  QStringList result;
  for (const TFileFilterEntry& entry : iEntries) result << QtNameFilter(entry);
  return result;
}

// The suffix a typed name without one takes under a filter (no dot; empty
// for masks like "*" that name no type).
QString SuffixOfFilter(const TFileFilterEntry& iEntry) {
  // Only the first mask counts: "*.m3u" gives "m3u", and "*.*" leaves "*" after the dot, which is
  // rejected as a wildcard below.
  if (iEntry.Masks.empty()) return {};
  const std::string& mask = iEntry.Masks.front();
  const size_t dot = mask.rfind('.');
  if (dot == std::string::npos) return {};
  const QString suffix = QStr(mask.substr(dot + 1));
  return suffix.contains('*') || suffix.contains('?') ? QString() : suffix;
}

TFileDialogAnswer QtFileDialog(const TFileDialogRequest& iRequest) {
  QFileDialog dialog(QApplication::activeWindow(), QStr(iRequest.Title), QStr(iRequest.Directory));
  const std::vector<TFileFilterEntry> entries = ParseFileFilter(iRequest.Filter);
  const QStringList filters = QtNameFilters(entries);
  dialog.setNameFilters(filters);
  // FilterIndex counts from 1, so 2 selects filters[1]. An index outside the list, such as one
  // remembered from a longer list, selects nothing here.
  if (iRequest.FilterIndex >= 1 && iRequest.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[iRequest.FilterIndex - 1]);
  if (iRequest.Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // DefaultExtension carries its dot and Qt gets it without: ".m3u" becomes "m3u". The test for
    // empty is needed because substr(1) throws on an empty string.
    if (!iRequest.DefaultExtension.empty()) dialog.setDefaultSuffix(QStr(iRequest.DefaultExtension.substr(1)));
    // A name typed without a suffix takes the one of the filter chosen last,
    // also for the question whether to overwrite.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& iFilter) {
      const qsizetype index = filters.indexOf(iFilter);
      // A filter such as "*" gives an empty suffix here, which also clears the one set for the
      // filter chosen before.
      if (index >= 0) dialog.setDefaultSuffix(SuffixOfFilter(entries[size_t(index)]));
    });
    if (!iRequest.FileName.empty()) dialog.selectFile(QStr(iRequest.FileName));
  } else {
    dialog.setFileMode(iRequest.Multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  TFileDialogAnswer answer;
  if (dialog.exec() != QDialog::Accepted) return answer;
  answer.Accepted = true;
  for (const QString& file : dialog.selectedFiles()) answer.Files.push_back(StdStr(file));
  // Back to counting from 1. A filter text not found in the list gives -1 + 1 = 0, which the next
  // line turns into 1.
  answer.FilterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
  if (answer.FilterIndex < 1) answer.FilterIndex = 1;
  return answer;
}

// The open dialog; the importer class list of its filter entries.
struct TChosenPlaylistFiles {
  // Stays false when the dialog was cancelled. After acceptance a null ImporterClass is a normal
  // value: each playlist then finds out the format itself.
  bool Accepted = false;
  std::vector<std::string> Files;
  TRef<IFactoryClass> ImporterClass;
};

// Asks for the files but loads nothing, so callers can finish with the dialog before they show any
// progress.
TChosenPlaylistFiles ChoosePlaylistFiles(const TRef<IInstanceData>& iInstance, const std::string& iTitle,
                                         bool iMultiple) {
  TRef<IConfiguration> config = iInstance->GetConfig();
  TImportFileFilter filter = GetImportFileFilter(iInstance);
  TFileDialogRequest request;
  request.Title = iTitle;
  request.Filter = filter.Filter;
  request.Multiple = iMultiple;
  request.FilterIndex = config->ReadInteger(PreferencesCategory, "OpenPlaylist", "FilterIndex", 1);
  TFileDialogAnswer answer = RunFileDialogInKeptFolder(config, ddOpenPlaylist, request);
  TChosenPlaylistFiles chosen;
  if (!answer.Accepted) return chosen;
  chosen.Accepted = true;
  chosen.Files = answer.Files;
  // Written only after acceptance, so a cancelled dialog leaves the remembered filter as it was.
  config->WriteInteger(PreferencesCategory, "OpenPlaylist", "FilterIndex", answer.FilterIndex);
  // "All supported files" (1) and "All files" (past the importers) let the
  // playlist recognise each file's format itself.
  const int k = answer.FilterIndex - 2;
  // With two importers, filter 1 gives k = -1 and filter 4 gives k = 2, both outside Classes and
  // so without an importer; filter 3 gives k = 1, the second importer.
  if (k >= 0 && k < int(filter.Classes.size())) chosen.ImporterClass = filter.Classes[size_t(k)];
  return chosen;
}

// Loads the files into new playlists, in order; false when cancelled.
bool LoadPlaylistFiles(const TRef<IInstanceData>& iInstance, const TChosenPlaylistFiles& iChosen,
                       TPlaylistVector& oResult, const TRef<IProgressIndicator>& iProgress,
                       const TRef<IDatabase>& iDatabase, const TRef<IStrings>& iFilenames) {
  // The dummy stands in for a missing indicator, so the code below can call progress without
  // testing it.
  TRef<IProgressIndicator> progress = iProgress ? iProgress : TRef<IProgressIndicator>(new TDummyProgressIndicator());
  TRef<IPlaylistImporter> importer;
  // One importer instance reads all the files. If the class does not provide the interface,
  // importer stays null and the files take the path without an importer.
  if (iChosen.ImporterClass) importer = Supports<IPlaylistImporter>(iChosen.ImporterClass->CreateInstance(iInstance));
  progress->SetMax(int32_t(iChosen.Files.size()));
  progress->StartProgress();
  struct TStop {
    IProgressIndicator* Progress;
    // Ends the progress on each way out, also when reading a file throws. The plain pointer holds
    // because progress is declared earlier and so is destroyed later.
    ~TStop() { Progress->StopProgress(); }
  } stop{progress.get()};
  // A single file's reading moves the bar itself (a long list read entry by
  // entry); of several, each file is one step.
  const bool single = iChosen.Files.size() == 1;
  for (const std::string& file : iChosen.Files) {
    progress->SetCurrentItem(file);
    // Noted before reading, so the list also names a file whose reading then fails, and it keeps
    // its names when a cancel empties oResult.
    if (iFilenames) iFilenames->Add(file);
    TRef<IProgressIndicator> fileProgress = single ? progress : progress->CreateSubIndicator();
    TRef<IPlaylist> playlist;
    if (importer) {
      playlist = importer->LoadPlaylist(file, iDatabase, fileProgress);
    } else {
      playlist = CreatePlaylist(iInstance);
      playlist->LoadFromFileEx(file, iDatabase, fileProgress);
    }
    // An importer may return no playlist; such a file is left out, so positions in oResult need
    // not match those in Files.
    if (playlist) oResult.push_back(playlist);
    progress->StepIt();
    if (progress->WasCanceled()) {
      // Drops everything in oResult, including what the caller had put there before the call. A
      // caller that collects over several calls must pass a fresh vector each time.
      oResult.clear();
      return false;
    }
  }
  return true;
}

// The first playlist replaces the target's content and the later ones are added behind it. An
// empty vector leaves the target as it is.
void MergeInto(const TRef<IPlaylist>& iTarget, const TPlaylistVector& iLoaded) {
  for (size_t i = 0; i < iLoaded.size(); ++i) {
    if (i == 0)
      iTarget->Assign(TRef<ISerializable>(iLoaded[0].get()));
    else
      iTarget->Append(TRef<IBaseList>(iLoaded[i].get()), true);
  }
}

}  // namespace

// Passing an empty function brings the Qt dialog back.
void SetFileDialogRunner(TFileDialogRunner iRunner) { gRunner = std::move(iRunner); }

TFileDialogAnswer RunFileDialog(const TFileDialogRequest& iRequest) {
  return gRunner ? gRunner(iRequest) : QtFileDialog(iRequest);
}

// Replaces any Directory in the request with the folder kept for iKind; iRequest is a copy, so the
// caller's request does not change.
TFileDialogAnswer RunFileDialogInKeptFolder(const TRef<IConfiguration>& iConfig, TDefaultDirectory iKind,
                                            TFileDialogRequest iRequest, const std::string& iFallback) {
  iRequest.Directory = GetDefaultDirectory(iConfig, iKind, iFallback);
  TFileDialogAnswer answer = RunFileDialog(iRequest);
  // An acceptance without files counts as a cancel. Callers may therefore use Files.front() once
  // Accepted is true.
  if (answer.Files.empty()) answer.Accepted = false;
  if (answer.Accepted)
    SetDefaultDirectory(iConfig, iKind, std::filesystem::path(answer.Files.front()).parent_path().string());
  return answer;
}

// False means that either the dialog or the loading was cancelled. A file that cannot be read is
// not caught here: its exception goes on to the caller.
bool LoadPlaylistFilesWithDialog(const TRef<IInstanceData>& iInstance, TPlaylistVector& oResult,
                                 const std::string& iTitle, bool iMultiple,
                                 const TRef<IProgressIndicator>& iProgress, const TRef<IDatabase>& iDatabase,
                                 const TRef<IStrings>& iFilenames) {
  TChosenPlaylistFiles chosen = ChoosePlaylistFiles(iInstance, iTitle, iMultiple);
  if (!chosen.Accepted) return false;
  return LoadPlaylistFiles(iInstance, chosen, oResult, iProgress, iDatabase, iFilenames);
}

bool OpenPlaylistFilesWithProgress(const TRef<IInstanceData>& iInstance, TPlaylistVector& oResult,
                                   const std::string& iTitle, bool iMultiple, const TRef<IDatabase>& iDatabase,
                                   const TRef<IStrings>& iFilenames) {
  TChosenPlaylistFiles chosen = ChoosePlaylistFiles(iInstance, iTitle, iMultiple);
  if (!chosen.Accepted) return false;
  // Set only when LoadPlaylistFiles returns, so it still reads as not loaded if the work ends
  // early.
  bool loaded = false;
  RunWithProgress(iInstance, iTitle, int32_t(chosen.Files.size()), true,
                  [&](const TRef<IProgressIndicator>& iProgress) {
                    loaded = LoadPlaylistFiles(iInstance, chosen, oResult, iProgress, iDatabase, iFilenames);
                  });
  return loaded;
}

namespace {
// Each file alone: one that cannot be read costs only itself (said in the
// system log). False when one could not be read or the load was cancelled.
bool LoadNamedPlaylistFiles(const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iFiles,
                            TPlaylistVector& oLoaded, const TRef<IProgressIndicator>& iProgress) {
  bool all = true;
  for (const std::string& file : iFiles) {
    TChosenPlaylistFiles chosen;
    chosen.Accepted = true;
    // No importer class is set, so the playlist recognises the format of each file itself.
    chosen.Files = {file};
    try {
      // A vector of its own for each file, because LoadPlaylistFiles clears its result on cancel
      // and would otherwise drop the files read before.
      TPlaylistVector one;
      // On cancel the playlists read so far stay in oLoaded; whether to use them is left to the
      // caller.
      if (!LoadPlaylistFiles(iInstance, chosen, one, iProgress, {}, {})) return false;
      oLoaded.insert(oLoaded.end(), one.begin(), one.end());
    } catch (const std::exception& e) {
      all = false;
      if (TRef<ILogger> logger = iInstance->GetLogger()) logger->SystemLog(lcError, file + ": " + e.what());
    }
  }
  return all;
}
}  // namespace

bool OpenNamedPlaylistFiles(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                            const std::vector<std::string>& iFiles) {
  // As Open Playlist does, the first file read replaces the target's
  // entries and the others follow it.
  TPlaylistVector loaded;
  const bool all = LoadNamedPlaylistFiles(iInstance, iFiles, loaded, {});
  // When no file could be read the target keeps its entries. When some could, they are merged
  // although the result is false.
  if (!loaded.empty()) MergeInto(iTarget, loaded);
  return all;
}

bool OpenNamedPlaylistFilesWithProgress(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                                        const std::vector<std::string>& iFiles, const std::string& iTitle) {
  TPlaylistVector loaded;
  bool all = false;
  RunWithProgress(iInstance, iTitle, int32_t(iFiles.size()), true, [&](const TRef<IProgressIndicator>& iProgress) {
    all = LoadNamedPlaylistFiles(iInstance, iFiles, loaded, iProgress);
    // Cancelled: nothing changes.
    if (iProgress && iProgress->WasCanceled()) loaded.clear();
  });
  // Merging waits until the progress run is over, so the target is not changed while files are
  // still being read.
  if (!loaded.empty()) MergeInto(iTarget, loaded);
  return all;
}

bool OpenPlaylistWithDialog(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                            const std::string& iTitle, bool iMultiple, const TRef<IProgressIndicator>& iProgress,
                            const TRef<IDatabase>& iDatabase, const TRef<IStrings>& iFilenames) {
  TPlaylistVector loaded;
  // Returning before the merge keeps the target's entries when the dialog or the loading is
  // cancelled.
  if (!LoadPlaylistFilesWithDialog(iInstance, loaded, iTitle, iMultiple, iProgress, iDatabase, iFilenames))
    return false;
  MergeInto(iTarget, loaded);
  return true;
}

// Differs from OpenPlaylistWithDialog in that the loading runs under a progress dialog of its own
// instead of the caller's indicator.
bool OpenPlaylistWithProgress(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                              const std::string& iTitle, bool iMultiple, const TRef<IDatabase>& iDatabase,
                              const TRef<IStrings>& iFilenames) {
  TPlaylistVector loaded;
  if (!OpenPlaylistFilesWithProgress(iInstance, loaded, iTitle, iMultiple, iDatabase, iFilenames)) return false;
  MergeInto(iTarget, loaded);
  return true;
}

bool SavePlaylistWithDialog(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                            const std::string& iTitle, std::string& ioFilename,
                            const TRef<IProgressIndicator>& iProgress) {
  TRef<IConfiguration> config = iInstance->GetConfig();
  std::string filter;
  // Grows in step with the filter string, one element for each filter line, so filter index i
  // belongs to entries[i - 1]. An exporter with several lines appears several times.
  std::vector<std::pair<TRef<IFactoryClass>, std::string>> entries;  // class, extension
  for (const TRef<IFactoryClass>& c : iInstance->GetFactory()->GetClasses(IPlaylistExporter::IID)) {
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
    TRef<IStrings> lines = storage ? storage->GetFileFilter() : TRef<IStrings>();
    // A class without file storage, or one that returns no filter, leaves lines null and adds no
    // entries.
    for (int32_t i = 0; lines && i < lines->GetCount(); ++i) {
      const std::string mask = lines->GetValueFromIndex(i);
      filter += lines->GetName(i) + "|" + mask + "|";
      // Only the first mask names the extension: "*.m3u;*.m3u8" is cut to "*.m3u" and then to
      // ".m3u", with the dot kept.
      std::string extension = mask.substr(0, mask.find(';'));
      const size_t dot = extension.find('.');
      extension = dot == std::string::npos ? std::string() : extension.substr(dot);
      if (extension.find_first_of("*?") != std::string::npos) extension.clear();  // "*.*" names no type
      entries.emplace_back(c, extension);
    }
  }
  // Without an exporter no dialog is shown. The clamps below also need at least one entry, as
  // their upper bound must not be less than 1.
  if (entries.empty()) return false;
  TFileDialogRequest request;
  request.Save = true;
  request.Title = iTitle;
  request.Filter = filter;
  // The remembered index may come from a time with more formats: 7 with three entries becomes 3.
  // This keeps the access to entries below in range.
  request.FilterIndex = std::clamp(config->ReadInteger(PreferencesCategory, "SavePlaylist", "FilterIndex", 1), 1,
                                   int(entries.size()));
  request.FileName = ioFilename;
  request.DefaultExtension = entries[size_t(request.FilterIndex - 1)].second;
  TFileDialogAnswer answer = RunFileDialogInKeptFolder(config, ddSavePlaylist, request);
  if (!answer.Accepted) return false;
  // Clamped again because a replaced dialog runner may answer with any index.
  const int index = std::clamp(answer.FilterIndex, 1, int(entries.size()));
  config->WriteInteger(PreferencesCategory, "SavePlaylist", "FilterIndex", index);
  TRef<IPlaylistExporter> exporter =
      Supports<IPlaylistExporter>(entries[size_t(index - 1)].first->CreateInstance(iInstance));
  if (!exporter) return false;
  // A dialog that let a name through without a suffix (another platform's,
  // a test's) gets the chosen format's; a typed suffix stays as typed.
  std::string file = answer.Files.front();
  // Anything after the last dot counts as a suffix: "mix" becomes "mix.m3u", but "mix.v2" stays as
  // it is. A format without an extension adds nothing.
  if (std::filesystem::path(file).extension().empty()) file += entries[size_t(index - 1)].second;
  // The caller's indicator is used directly when there is one; otherwise the export runs under its
  // own progress dialog.
  if (iProgress) {
    exporter->SavePlaylist(iPlaylist, file, iProgress);
  } else {
    RunWithProgress(iInstance, iTitle, 0, true, [&](const TRef<IProgressIndicator>& iIndicator) {
      exporter->SavePlaylist(iPlaylist, file, iIndicator);
    });
  }
  // Changed only after the export has returned, so a cancelled dialog or an exception from the
  // exporter leaves the caller's name untouched.
  ioFilename = file;
  return true;
}

void CreatePlaylistFromFiles(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles,
                             TFileImportTasks iTasks, TRef<IPlaylist>& oPlaylist) {
  TRef<IPlaylist> playlist = CreatePlaylist(iInstance);
  RunWithProgress(iInstance, Translate("Inserting files"), iFiles ? iFiles->GetCount() : 0, true,
                  [&](const TRef<IProgressIndicator>& iProgress) {
                    playlist->InsertFilesEx(0, iFiles, iTasks, iProgress);
                  });
  // Handed over last: if inserting throws, the caller's oPlaylist keeps its old value.
  oPlaylist = playlist;
}

void CopyPlaylistToClipboard(const TRef<IPlaylist>& iPlaylist) {
  CopyListToClipboard(TRef<IPersistentList>(iPlaylist.get()));
}

void CheckPlaylistForErrors(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist) {
  RunWithProgress(iInstance, Translate("Check playlist for errors"), iPlaylist->GetCount(), false,
                  [&](const TRef<IProgressIndicator>& iProgress) {
                    int32_t errors = 0;
                    try {
                      errors = iPlaylist->ErrorCheck({}, iProgress);
                    } catch (const EAbort&) {
                      // Leaves only the lambda, so a cancelled check adds no closing message that
                      // would suggest the whole playlist was checked.
                      return;  // cancelled by the user: nothing to sum up
                    }
                    // Zero has a text of its own; otherwise the count replaces %d, so 3 gives
                    // "Error check completed, 3 errors found" before translation.
                    iProgress->AddMessage(errors == 0 ? Translate("Error check completed, no errors found")
                                                      : FormatMessageText(
                                                            Translate("Error check completed, %d errors found"),
                                                            {std::to_string(errors)}));
                  });
}

bool EditItemURL(const TRef<IPlaylistItem>& iItem) {
  TRef<IURLPlaylistItem> stream = Supports<IURLPlaylistItem>(iItem);
  // An item that is not a stream needs no URL, so this counts as success; false is returned only
  // when the user cancels the input.
  if (!stream) return true;
  bool ok = false;
  const QString url = QInputDialog::getText(QApplication::activeWindow(), QStr(Translate("New Stream")),
                                            QStr(Translate("Enter URL")), QLineEdit::Normal, QString(), &ok);
  if (!ok) return false;
  stream->SetURL(StdStr(url));
  return true;
}

// ---- the load that does not wait ----

struct TNamedPlaylistLoad::TState {
  // Set before the worker starts and released in the GUI thread once it has ended; null tells
  // Cancel that nothing is left to stop.
  TRef<IProgressIndicator> Progress;
  // Receives the end of the worker in the GUI thread; goes with the load.
  std::unique_ptr<QObject> Context = std::make_unique<QObject>();
  std::thread Worker;
  // Loaded and All are written by the worker and read by the GUI thread only after joining it,
  // which is why they need no lock.
  TPlaylistVector Loaded;
  bool All = false;
};

TNamedPlaylistLoad::TNamedPlaylistLoad(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iTarget,
                                       std::vector<std::string> iFiles, const std::string& iTitle,
                                       std::function<void(bool)> iDone)
    : fState(std::make_shared<TState>()) {
  // No event is handled before the worker runs: a cancel or a close
  // meanwhile would find no load to end.
  fState->Progress =
      TRef<IProgressIndicator>(new TProgressFormWrapper(iInstance, iTitle, int32_t(iFiles.size()), true, false, false));
  // The context belongs to the thread that constructs the load, and the queued call runs there.
  // The load must therefore be created in the GUI thread.
  QObject* context = fState->Context.get();
  // A plain pointer is enough, as for the captured this: the destructor joins the worker and drops
  // the waiting call before the state goes.
  TState* state = fState.get();
  // The worker takes its own copies of the references, file names and callback, so the caller's
  // arguments may go once the constructor returns. Even a very quick worker finds Worker assigned
  // in its closing call, because that call waits for the event loop.
  fState->Worker = std::thread([state, context, iInstance, iTarget, files = std::move(iFiles), done = std::move(iDone),
                                this] {
    state->All = LoadNamedPlaylistFiles(iInstance, files, state->Loaded, state->Progress);
    // The rest in the GUI thread, unless the load went meanwhile (the
    // context goes with it, and the call with the context).
    QMetaObject::invokeMethod(
        context,
        [state, iTarget, done, this] {
          // The worker has posted this call as its last step, so the join hardly waits. It must
          // come before Loaded and All are read.
          if (state->Worker.joinable()) state->Worker.join();
          fRunning = false;
          // Must be read before the indicator is released on the next line, since both the merge
          // and the result depend on it.
          const bool cancelled = state->Progress && state->Progress->WasCanceled();
          state->Progress = nullptr;  // the dialog closes
          // Files that failed are simply missing from Loaded; the others are still merged, and the
          // callback then gets false.
          if (!cancelled && !state->Loaded.empty()) MergeInto(iTarget, state->Loaded);
          state->Loaded.clear();
          // Comes last, with the state already settled and no member touched afterwards. It
          // reports true only if each file was read and nothing was cancelled.
          if (done) done(state->All && !cancelled);
        },
        Qt::QueuedConnection);
  });
}

TNamedPlaylistLoad::~TNamedPlaylistLoad() {
  // Asks the worker to stop first, so that the join below need not wait for the remaining files;
  // the loader looks for a cancel after each file.
  Cancel();
  // Must come before the context is reset, because the worker still posts to the context at its
  // end. After a finished load the thread is already joined and this is skipped.
  if (fState->Worker.joinable()) fState->Worker.join();
  // The worker's last call, still waiting, goes with its context.
  fState->Context.reset();
  // A load destroyed before its closing call ran merges nothing and does not call the callback.
  fState->Progress = nullptr;
}

// Only requests the stop and returns at once. The closing call still comes later, without a merge
// and with false for the callback. After the load has ended this does nothing.
void TNamedPlaylistLoad::Cancel() {
  if (fState->Progress) fState->Progress->Cancel();
}

}  // namespace tessaron
