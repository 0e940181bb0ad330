// The database window's tools for many hours at once: the mini scheduler,
// the week grid, the batch import and export of playlist files and the
// import of the day playlists an outside scheduler wrote.
#include <QMenu>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "dbgui/DBBatchPlaylistForms.h"
#include "dbgui/DBDayRange.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBPlaylistImportForms.h"
#include "dbgui/DBSchedulerForm.h"
#include "dbgui/DBSelectPlaylistForm.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ProgressDialog.h"
#include "interfaces/PersistentStorage.h"

namespace tessaron {

// Hours the scheduler saved may include the one on show, so the slot is read again afterwards. If
// the user backs out of the question about unsaved changes, nothing is opened and the shown hour
// stays untouched.
void TDBMainForm::OpenMiniScheduler() {
  if (!AskSavePlaylist()) return;
  {
    // The inner block destroys the form before the reload below. Its destructor writes the ticked
    // hours to the configuration.
    TDBSchedulerForm form(this, fSubPlaylist, fDatabase, fInstance);
    form.exec();
  }
  LoadSlot(true, fPlaylistSlot);
}

void TDBMainForm::GoToSlot() {
  TDBSelectPlaylistForm form(this, fPlaylistSlot, fSubPlaylist, fDatabase, fInstance);
  if (form.exec() != QDialog::Accepted) {
    // The grid may have deleted hours: what is shown is read again.
    LoadSlot(true, fPlaylistSlot);
    return;
  }
  // The jump can be refused, so fPlaylistSlot is compared with the wanted slot afterwards. Slots
  // are fractions of a day: one hour is about 0.0417, so a tolerance of 1e-6 absorbs rounding and
  // never confuses two neighbouring hours.
  LoadSlot(false, form.SelectedSlot());
  // Only when the hour was taken (the user may have kept a modified one).
  if (std::fabs(fPlaylistSlot - form.SelectedSlot()) < 1e-6 && form.SubPlaylist() != fSubPlaylist)
    SelectSubPlaylist(form.SubPlaylist());
}

// Clearing first lets this run again whenever the groups have changed, without doubling entries.
void TDBMainForm::FillImportPlaylistMenu() {
  mnuImportPlaylist->clear();
  mnuImportPlaylist->addAction(DBToolIcon("nuvola__22x22__actions__down"), QStr(Translate("Single Playlist...")), this,
                               [this] { RunGUICommand([this] { ImportSinglePlaylist(); }); });
  mnuImportPlaylist->addAction(DBToolIcon("tessaron__16x16__icon__playlist"), QStr(Translate("Multiple Playlists...")),
                               this, [this] { RunGUICommand([this] { ImportMultiplePlaylists(); }); });
  // The empty set means "no restriction": the preview then offers the sub-playlists from 0 upwards
  // instead of a chosen group.
  mnuImportPlaylist->addAction(DBToolIcon("tessaron__16x16__dbicon__playlist"), QStr(Translate("Playlist Contents...")),
                               this, [this] { RunGUICommand([this] { ImportPlaylistContents(TByteSet()); }); });
  // One entry per group of sub-playlists, in the order they first appear
  // (read with the hour).
  std::vector<std::string> groups;
  // Ungrouped sub-playlists are passed over and repeats dropped: "", "A", "B", "A" gives the
  // entries A and B.
  for (const std::string& group : fSubPlaylistGroups)
    if (!group.empty() && std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  if (!groups.empty()) mnuImportPlaylist->addSeparator();
  // The lambda takes its own copy of the group name, because the local list is gone by the time
  // the entry is clicked.
  for (const std::string& group : groups)
    mnuImportPlaylist->addAction(DBToolIcon("tessaron__16x16__dbicon__folder"), QStr(group), this, [this, group] {
      RunGUICommand([&] {
        TByteSet set;
        // The members are looked up at the click, not when the menu was built, so a changed
        // grouping is respected. The position in the array is the sub-playlist's number, and the
        // loop stops at 256 because the set has no bits beyond that.
        TRef<IPersistentArray> current =
            fDatabase->ProcessRequest("GET", "/subplaylists/", nullptr, nullptr)->AsArray();
        for (int32_t i = 0; current && i < current->GetCount() && i < 256; ++i)
          if (TRef<IPersistentObject> o = current->GetItem(i)->AsObject())
            if (o->FindString("Group", "") == group) set.set(size_t(i));
        // A group that has lost its members must stop here: passed on, the empty set would be
        // taken as "no restriction" and offer sub-playlists outside the group.
        if (set.none()) return;
        ImportPlaylistContents(set);
      });
    });
}

void TDBMainForm::ImportMultiplePlaylists() {
  if (!AskSavePlaylist()) return;
  TPlaylistVector playlists;
  if (!OpenPlaylistFilesWithProgress(fInstance, playlists, Translate("Import Playlists"), true,
                                     TRef<IDatabase>(fDatabase), nullptr) ||
      playlists.empty())
    return;
  {
    TDBBatchPlaylistImportForm form(this, fSubPlaylist, fPlaylistSlot, playlists, fDatabase, fInstance);
    form.exec();
  }
  LoadSlot(true, fPlaylistSlot);
}

// Works in stages: choose files and importer, read them on a worker, confirm the warnings, choose
// targets in the preview, save on a second worker, reload. Nothing is written to the database
// before the preview is accepted, so leaving at an earlier stage changes nothing there.
void TDBMainForm::ImportPlaylistContents(const TByteSet& iCategories) {
  if (!AskSavePlaylist()) return;
  TDBPlaylistImportSelectFilesForm select(this, fInstance);
  if (select.exec() != QDialog::Accepted) return;
  const std::vector<std::string> files = select.GetFilenames();
  TRef<IDBPlaylistImporter> importer = select.GetImporter();
  if (files.empty()) return;
  // Each file on its own: a file that cannot be read is named in the
  // warnings and the others are still read.
  // The workers hold the connection, the importer, copies and what they
  // read, never this window: the program's end leaves them behind while a
  // request waits, and nothing more happens here then.
  struct TRead {
    TRef<IStrings> Warnings{new TStringsAdapter()};
    TPlaylistVector Playlists;
    bool Canceled = false;
  };
  // Shared ownership keeps the results alive for a worker that is still running after this
  // function has returned.
  const auto read = std::make_shared<TRead>();
  if (!RunWithProgressDetached(fInstance, Translate("Import Playlist Contents"), int32_t(files.size()), true,
                               [files, importer, database = fDatabase, read](const TRef<IProgressIndicator>& iProgress) {
                                 for (const std::string& file : files) {
                                   if (iProgress->WasCanceled()) {
                                     read->Canceled = true;
                                     return;
                                   }
                                   iProgress->SetCurrentItem(file);
                                   TRef<IStrings> names(new TStringsAdapter());
                                   names->Add(file);
                                   try {
                                     for (TRef<IPlaylist>& p : importer->LoadPlaylists(names, database, read->Warnings,
                                                                                       iProgress->CreateSubIndicator()))
                                       read->Playlists.push_back(std::move(p));
                                   } catch (const std::exception& e) {
                                     read->Warnings->Add(e.what());
                                   }
                                   // Stands outside the try block so that an unreadable file
                                   // counts as well: three files with one failure still take the
                                   // bar to 3.
                                   iProgress->StepIt();
                                 }
                                 // Catches a cancel during the last file, which the check at the
                                 // top of the loop no longer sees.
                                 if (iProgress->WasCanceled()) read->Canceled = true;
                               }))
    return;
  // A canceled reading is dropped whole, including the files already read.
  if (read->Canceled) return;
  const TRef<IStrings> warnings = read->Warnings;
  const TPlaylistVector playlists = read->Playlists;
  if (warnings->GetCount() > 0) {
    std::string text = Translate("There are warnings - continue anyway?") + "\n\n";
    for (int32_t i = 0; i < warnings->GetCount(); ++i) text += warnings->GetItem(i) + "\n";
    if (!ConfirmDlg(text, false)) return;
  }
  // Also reached when every file failed and the user chose to continue past the warnings.
  if (playlists.empty()) throw EMessage(Translate("The files hold no playlists."));
  TDBPlaylistImportPreviewForm preview(this, playlists, fDatabase, fInstance);
  std::vector<int> targets;
  if (iCategories.any()) {
    // A preset group limits the targets and is ticked in advance: a set holding 2 and 5 gives the
    // targets 2 and 5.
    for (int i = 0; i < 256; ++i)
      if (iCategories.test(size_t(i))) targets.push_back(i);
    preview.SetTargets(targets);
    preview.SetSelectedCategories(iCategories);
  } else {
    // Without a list of sub-playlists the count is 1, so target 0 is still offered.
    const int count = std::max(1, fSubPlaylists ? fSubPlaylists->GetCount() : 1);
    for (int i = 0; i < count && i < 256; ++i) targets.push_back(i);
  }
  if (preview.exec() != QDialog::Accepted) return;
  const TByteSet chosen = preview.GetSelectedCategories();
  // Each playlist with the sub-playlist it goes to, as the preview has it.
  std::vector<std::pair<TRef<IPlaylist>, int>> targeted;
  // The targets are settled here because the preview is a window and the saving worker must not
  // touch it.
  for (const TRef<IPlaylist>& playlist : playlists) targeted.emplace_back(playlist, preview.TargetOf(playlist));
  const auto saved = std::make_shared<std::atomic<int>>(0);
  if (!RunWithProgressDetached(fInstance, Translate("Saving playlists"), int32_t(playlists.size()), true,
                               [targeted, chosen, database = fDatabase, saved](const TRef<IProgressIndicator>& iProgress) {
                                 for (const auto& [playlist, target] : targeted) {
                                   // Canceling stops between two playlists. Those saved before
                                   // stay in the database, and the counter holds their number.
                                   if (iProgress->WasCanceled()) return;
                                   // A negative target or an unticked sub-playlist skips the
                                   // saving but not the step: of five playlists with two skipped,
                                   // the bar reaches 5 and the counter 3.
                                   if (target >= 0 && chosen.test(size_t(target))) {
                                     // Each playlist goes to the hour of its own base time, not to
                                     // the hour shown in the window.
                                     database->SavePlaylist(playlist->GetBaseTime(), target, playlist);
                                     ++*saved;
                                   }
                                   iProgress->StepIt();
                                 }
                               }))
    return;
  LoadSlot(true, fPlaylistSlot);
  MessageDlgEx(FormatMessageText(Translate("%d playlists saved."), {std::to_string(saved->load())}), mtInformation,
               Translate("Information"), {Translate("OK")}, 0, 0);
}

void TDBMainForm::ExportMultiplePlaylists() {
  TDBBatchPlaylistExportForm form(this, fSubPlaylist, fPlaylistSlot, fDatabase, fInstance);
  form.exec();
}

}  // namespace tessaron
