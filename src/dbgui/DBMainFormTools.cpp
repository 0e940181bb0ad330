// The database window's library tools: storage synchronisation, file
// import into a storage and mass edit, each in its own window.
#include <QAction>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <QCursor>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "db/LocalDBConnection.h"
#include "app/InstanceHelpers.h"
#include "dbgui/DBBrowserTree.h"
#include "dbgui/DBImportFilesForm.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBMassEditForm.h"
#include "gui/ProgressDialog.h"
#include "interfaces/PersistentStorage.h"
#include "dbgui/DBMainForm.h"

#include "db/OwnDatabase.h"
#include "dbgui/DBSyncForm.h"
#include "framework/FileHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "framework/StringsAdapter.h"
#include "interfaces/Configuration.h"
#include "model/PlaylistItemFactory.h"
#include "model/Playlist.h"
#include "gui/PNGStore.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

QIcon ToolIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

}  // namespace

// Needs fDatabase and fLibraryItemTreeView in place already: the storage check reads the one, and
// the popup and drop handlers go into the other. What a user may start is not decided here but in
// UpdateToolActions, apart from the drop, which checks the level itself.
void TDBMainForm::BuildToolActions(QToolBar* iBar) {
  iBar->addSeparator();
  mnuNewItem = new QMenu(this);
  acImportFiles = mnuNewItem->addAction(ToolIcon("nuvola__22x22__actions__down"), QStr(Translate("Import Files...")),
                                        this, [this] { RunGUICommand([this] { ImportFilesWithDialog(); }); });
  BuildNewItemMenu();
  btnNewItem = new QToolButton(iBar);
  btnNewItem->setObjectName("btnNewItem");
  btnNewItem->setIcon(ToolIcon("nuvola__16x16__actions__edit_add"));
  btnNewItem->setText(QStr(Translate("New Item")));
  btnNewItem->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // A click opens the menu at once; the button has no action of its own to run.
  btnNewItem->setPopupMode(QToolButton::InstantPopup);
  btnNewItem->setMenu(mnuNewItem);
  // A tool bar shows or hides an embedded widget through the action addWidget returns, not through
  // the widget's own visibility, so that action is kept.
  acNewItem = iBar->addWidget(btnNewItem);
  QMenu* popup = fLibraryItemTreeView->PopupMenu();
  acMassEdit = new QAction(ToolIcon("nuvola__16x16__actions__pencil"), QStr(Translate("Mass Edit")), popup);
  // Inserted relative to the tree's own edit action, so Mass Edit stands directly above it in the
  // popup.
  popup->insertAction(fLibraryItemTreeView->EditAction(), acMassEdit);
  connect(acMassEdit, &QAction::triggered, this, [this] { RunGUICommand([this] { MassEditSelection(); }); });
  // Decided anew each time the popup opens, as the selection changes in between: one selected row
  // hides the entry, two show it.
  connect(popup, &QMenu::aboutToShow, this,
          [this] { acMassEdit->setVisible(fLibraryItemTreeView->SelectedRows().size() > 1); });
  fLibraryItemTreeView->OnReplaceDummyByFile = [this] { RunGUICommand([this] { ReplaceDummyByFile(); }); };
  fLibraryItemTreeView->OnReplaceFileByDummy = [this] { RunGUICommand([this] { ReplaceFileByDummy(); }); };
  fLibraryItemTreeView->OnReplaceFileByFile = [this] { RunGUICommand([this] { ReplaceFileByFile(); }); };
  // Files dropped from outside the program are imported the same way.
  fLibraryItemTreeView->OnDropFiles = [this](const std::vector<std::string>& iFiles) {
    // A drop does not pass through btnNewItem, whose enabled state guards the menu, so the level
    // is tested here at the moment of the drop. Below ulManager nothing happens; otherwise the
    // files arrive without a default folder.
    if (fDatabase->GetUserLevel() >= ulManager) ImportFiles(iFiles, "");
  };
  acSynchronize = iBar->addAction(ToolIcon("nuvola__22x22__actions__reload"), QStr(Translate("Synchronize")), this,
                                  [this] { RunGUICommand([this] { Synchronize(); }); });
  acSynchronize->setObjectName("acSynchronize");
  // Only a connection that reaches its storages' folders can compare them.
  acSynchronize->setVisible(bool(Supports<ILocalDBConnection>(fDatabase)));
}

// The result depends on the connection, the user level and the focused tree node. Nothing here
// listens for changes, so this has to run again when one of them changes. Synchronizing asks for
// ulAdmin, a new item only for ulManager but also for a node that can take one.
void TDBMainForm::UpdateToolActions(bool iConnected, TDBUserLevel iLevel) {
  acSynchronize->setEnabled(iConnected && iLevel >= ulAdmin);
  const int focus = fLibraryBrowserTree->FocusedNodeType();
  btnNewItem->setEnabled(iConnected && iLevel >= ulManager && (focus == bntUnsorted || focus == bntFolder));
}

// Deletes the windows directly instead of closing them. OnRelease is cleared first, because it
// would call back into this window to erase the list entry and reload the items while the tools
// are being torn down.
void TDBMainForm::CloseToolWindows() {
  // The loop runs over a copy, so a change to the member list during a delete cannot invalidate
  // the iteration. Entries whose window is already gone are null and are skipped.
  for (const QPointer<TDBSyncForm>& form : std::vector<QPointer<TDBSyncForm>>(fDBSyncForms))
    if (form) {
      form->OnRelease = nullptr;
      delete form.data();
    }
  fDBSyncForms.clear();
  for (const QPointer<TDBImportFilesForm>& form : std::vector<QPointer<TDBImportFilesForm>>(fImportFilesForms))
    if (form) {
      form->OnRelease = nullptr;
      delete form.data();
    }
  fImportFilesForms.clear();
}

namespace {

// An item as stored, to tell whether someone changed it meanwhile.
std::string StoredForm(const TRef<IPlaylistItem>& iItem) {
  // A missing item gives an empty text, which differs from the text of an item that was read; that
  // is how a deleted item later counts as changed.
  return iItem ? iItem->Save(0)->AsJSon(false, true) : std::string();
}

}  // namespace

// Runs in steps: read the selected items, edit them in the dialog, read them again and compare,
// ask about foreign changes, save, reload the list. The vectors used after the dialog share one
// index per item, so none of them may be filtered or reordered on its own.
void TDBMainForm::MassEditSelection() {
  if (fMassEditing) return;
  std::vector<std::string> ids;
  // A row without a database ID has nothing to load and is left out.
  for (int row : fLibraryItemTreeView->SelectedRows())
    if (std::string id = fLibraryItemTreeView->Model().GetDatabaseID(row); !id.empty()) ids.push_back(std::move(id));
  if (ids.empty()) return;
  // Every request runs on a worker behind a modal progress window while the
  // events go on; Mass Edit is not started again meanwhile.
  fMassEditing = true;
  // Lifts the block on each way out of the method, by return or by exception; a missed path would
  // leave Mass Edit disabled for good.
  struct TEditing {
    TDBMainForm* Form;
    ~TEditing() {
      Form->fMassEditing = false;
      Form->acMassEdit->setEnabled(true);
    }
  } editing{this};
  acMassEdit->setEnabled(false);
  // Loading, comparing and saving all use this one reference, so they address the same connection
  // even if the member is given another one in between.
  const TRef<IDBConnection> database = fDatabase;
  // The workers hold the connection, copies and what they read, never
  // this window: the program's end leaves them behind while a request
  // waits, and nothing more happens here then.
  // The selected items from the database (Cancel keeps those read so far).
  const auto read = std::make_shared<std::vector<TRef<IPlaylistItem>>>(ids.size());
  try {
    if (!RunWithProgressDetached(
            fInstance, Translate("Loading items..."), int32_t(ids.size()), true,
            [database, ids, read](const TRef<IProgressIndicator>& iProgress) {
              // Slot i belongs to ids[i]. Cancel is looked at before each item, so the slots after
              // the last one read stay null.
              for (size_t i = 0; i < ids.size() && !iProgress->WasCanceled(); ++i) {
                (*read)[i] = database->CreatePlaylistItem(ids[i]);
                iProgress->StepIt();
                if ((*read)[i]) iProgress->SetCurrentItem((*read)[i]->GetTitle());
              }
            },
            false, nullptr, true))
      return;
  } catch (const std::exception& e) {
    throw EMessage(FormatMessageText(Translate("Error loading item: %s"), {e.what()}));
  }
  TRef<IPlaylist> selection = CreateTemporaryPlaylist(fInstance);
  // Null slots drop out here: with 5 IDs and Cancel after 3 reads, the dialog gets 3 items. If
  // none is left, the method ends without a dialog.
  for (const TRef<IPlaylistItem>& item : *read)
    if (item) selection->Add(item);
  if (selection->GetCount() == 0) return;
  // Taken before the dialog opens, because its OK assigns the edits into these same items.
  // Afterwards the text as first read could no longer be had from them.
  std::vector<std::string> asRead;
  std::vector<TRef<IPlaylistItem>> items;
  for (int32_t i = 0; i < selection->GetCount(); ++i) {
    asRead.push_back(StoredForm(selection->GetItem(i)));
    items.push_back(selection->GetItem(i));
  }
  {
    // The inner block destroys the dialog before the second read starts. Its true argument enables
    // the dialog's database buttons, as these items come from a database.
    TMassEditItemForm form(this, true, selection, fInstance);
    if (form.exec() != QDialog::Accepted) return;
  }
  // Another studio may have changed some of the items while the dialog was
  // open: saving would throw its changes away unasked.
  struct TNow {
    std::vector<std::string> Form, Summary;
    std::vector<bool> Gone;
  };
  const auto now = std::make_shared<TNow>();
  // All three are sized before the worker starts, as it writes by index and appends nothing.
  now->Form.resize(items.size());
  now->Summary.resize(items.size());
  now->Gone.assign(items.size(), false);
  std::vector<std::string> itemIDs;
  for (const TRef<IPlaylistItem>& item : items) itemIDs.push_back(item->GetDatabaseID());
  try {
    if (!RunWithProgressDetached(
            fInstance, Translate("Loading items..."), int32_t(items.size()), true,
            [database, itemIDs, now](const TRef<IProgressIndicator>& iProgress) {
              // Cancel is not looked at in this loop: an item left unread would keep an empty Form
              // and be taken for one changed in the database.
              for (size_t i = 0; i < itemIDs.size(); ++i) {
                TRef<IPlaylistItem> stored;
                try {
                  stored = database->CreatePlaylistItem(itemIDs[i]);
                } catch (const std::exception&) {
                  // Deleted meanwhile: saving it would bring it back.
                }
                // A null result and an exception end the same way, with Gone set and an empty
                // Form.
                now->Gone[i] = !stored;
                now->Form[i] = StoredForm(stored);
                if (stored) now->Summary[i] = stored->GetSummary();
                iProgress->StepIt();
              }
            },
            false, nullptr, true))
      return;
  } catch (const std::exception& e) {
    throw EMessage(FormatMessageText(Translate("Error loading item: %s"), {e.what()}));
  }
  const std::vector<std::string>& nowForm = now->Form;
  const std::vector<std::string>& nowSummary = now->Summary;
  const std::vector<bool>& gone = now->Gone;
  std::vector<bool> save(items.size(), true);
  std::vector<std::string> changed;
  std::vector<size_t> changedIndexes;
  for (size_t i = 0; i < items.size(); ++i) {
    // Both sides are database states, the first read against the second. The user's own edits are
    // in neither text and so never count as a foreign change.
    if (nowForm[i] != asRead[i]) {
      // A deleted item has no summary in the database any more, so the one of the edited item is
      // shown; the others appear as the database has them now.
      changed.push_back(gone[i] ? items[i]->GetSummary() + " " + Translate("(deleted)") : nowSummary[i]);
      changedIndexes.push_back(i);
    }
  }
  if (!changed.empty()) {
    std::string list;
    // The list stops at ten names: with 12 changed items it shows ten and a line of dots, while
    // the message still gives the number 12.
    for (size_t i = 0; i < changed.size() && i < 10; ++i) list += "\n" + changed[i];
    if (changed.size() > 10) list += "\n...";
    const int answer = MessageDlgEx(
        FormatMessageText(Translate("%d of the edited items were changed in the database since they were read "
                                    "(by another studio or window):%s\n\nOverwrite those changes?"),
                          {std::to_string(changed.size()), list}),
        mtWarning, Translate("Confirmation"),
        {Translate("Overwrite"), Translate("Skip changed items"), Translate("Cancel")}, 1, 2);
    // The answer is the index of the button: 0 overwrites, 1 skips. Anything else ends here with
    // nothing saved and the edits dropped.
    if (answer != 0 && answer != 1) return;
    // With three items of which the second was changed, save becomes true, false, true. The
    // skipped item still counts as a progress step.
    if (answer == 1)
      for (size_t index : changedIndexes) save[index] = false;
  }
  // Held back so that the list is reloaded before the message appears; thrown at once, it would
  // leave the items saved so far showing their old values.
  std::exception_ptr error;
  try {
    if (!RunWithProgressDetached(
            fInstance, Translate("Saving items..."), int32_t(items.size()), true,
            [database, items, save](const TRef<IProgressIndicator>& iProgress) {
              // Cancel takes effect before the next item; what was saved up to then stays saved.
              for (size_t i = 0; i < items.size() && !iProgress->WasCanceled(); ++i) {
                iProgress->SetCurrentItem(items[i]->GetTitle());
                if (save[i]) database->SavePlaylistItemEx(items[i], {}, "");
                iProgress->StepIt();
              }
            },
            false, nullptr, true))
      return;
  } catch (...) {
    error = std::current_exception();
  }
  // The list as the database has it, also after a failure part way.
  ReloadItems();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      throw EMessage(FormatMessageText(Translate("Error saving item: %s"), {e.what()}));
    }
  }
}

// The focused folder becomes the default folder of the import. With another kind of node in focus
// an empty folder is passed.
void TDBMainForm::ImportFilesWithDialog() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  TFileDialogRequest request;
  request.Title = Translate("Insert Files");
  request.Filter = GetAudioFileFilter(fInstance);
  request.Multiple = true;
  const TFileDialogAnswer answer = RunFileDialogInKeptFolder(config, ddInsertFiles, request);
  if (!answer.Accepted) return;
  const int focus = fLibraryBrowserTree->FocusedNodeType();
  ImportFiles(answer.Files, focus == bntFolder ? fLibraryBrowserTree->FocusedID() : std::string());
}

// Returns a window that is already shown and deletes itself when closed, so a caller that keeps
// the pointer needs a guarded one.
TDBImportFilesForm* TDBMainForm::ImportFiles(const std::vector<std::string>& iFiles,
                                             const std::string& iDefaultFolder) {
  // The items carry their names only; the import window's worker reads the
  // files (tags, duration, auto cue), so that many files never hold up the
  // window.
  TRef<TPlaylist> playlist = CreateObject<TPlaylist>(fInstance);
  for (const std::string& file : iFiles) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(fInstance, "File");
    // A file for which the factory gives no file item is left out without a message.
    if (!item || !item->AsFile()) continue;
    item->SetTitle(ExtractFileNameWithoutExt(file));
    item->AsFile()->SetFilename(file);
    playlist->Add(item);
  }
  return OpenImportFilesForm("", iDefaultFolder, TRef<IPlaylist>(playlist.get()), AllFileImportTasks);
}

// Several import windows may be open side by side; each is tracked through a QPointer, which turns
// null when the window deletes itself.
TDBImportFilesForm* TDBMainForm::OpenImportFilesForm(const std::string& iConfigSuffix,
                                                     const std::string& iDefaultFolder,
                                                     const TRef<IPlaylist>& iPlaylist, TFileImportTasks iTasks) {
  auto* form =
      new TDBImportFilesForm(this, iConfigSuffix, iDefaultFolder, false, iPlaylist, fDatabase, fInstance, iTasks);
  form->setAttribute(Qt::WA_DeleteOnClose, true);
  QPointer<TDBImportFilesForm> guard(form);
  // Drops the entries of windows that are gone, so the list does not grow with each import.
  fImportFilesForms.erase(std::remove(fImportFilesForms.begin(), fImportFilesForms.end(), nullptr),
                          fImportFilesForms.end());
  fImportFilesForms.push_back(guard);
  // Captures the guarded pointer, not the raw one. Should the window be gone by then, the guard is
  // null and the erase merely removes empty entries.
  form->OnRelease = [this, guard](bool iDidAddSomething) {
    fImportFilesForms.erase(std::remove(fImportFilesForms.begin(), fImportFilesForms.end(), guard),
                            fImportFilesForms.end());
    // Whichever page is shown: a voice track is imported from the Playlist page.
    if (iDidAddSomething) RunGUICommand([this] { fLibraryItemTreeView->Reload(); });
  };
  form->show();
  return form;
}

// A single storage is opened straight away; otherwise a menu at the mouse pointer offers the
// choice.
void TDBMainForm::Synchronize() {
  TRef<ILocalDBConnection> local = Supports<ILocalDBConnection>(fDatabase);
  if (!local) return;
  // A storage added in Administration since the connection connected.
  if (auto* connection = dynamic_cast<TBaseDBConnection*>(fDatabase.get())) connection->ReloadStorages();
  TRef<IStrings> storages = local->GetStorages();
  // A missing list counts as no storages and leads to the disabled menu entry below.
  const int count = storages ? storages->GetCount() : 0;
  if (count == 1) {
    SynchronizeStorage(storages->GetName(0));
    return;
  }
  QMenu menu(this);
  if (count == 0) menu.addAction(QStr(Translate("No storages")))->setEnabled(false);
  for (int i = 0; i < count; ++i) {
    const std::string id = storages->GetName(i);
    const std::string name = storages->GetValueFromIndex(i);
    std::string location;
    // A storage whose location cannot be found out keeps an empty one. It is still listed, but
    // disabled, and does not stop the menu from opening for the others.
    try {
      location = local->GetStorageLocation(id);
    } catch (const std::exception&) {
    }
    // A storage "Music" in the local folder "/srv/music" reads "Music (/srv/music)" and can be
    // chosen; one that is not a local folder shows its name only and is disabled.
    const bool folder = !location.empty() && GetURLKind(location) == ukLocalFile;
    QAction* entry = menu.addAction(ToolIcon("nuvola__16x16__filesystems__folder_yellow"),
                                    QStr(folder ? FormatMessageText("%s (%s)", {name, location}) : name));
    entry->setEnabled(folder);
    // The ID is captured by value because the handler runs from exec below, when this turn of the
    // loop is over.
    connect(entry, &QAction::triggered, this, [this, id] { RunGUICommand([&] { SynchronizeStorage(id); }); });
  }
  menu.exec(QCursor::pos());
}

// Keeps to one window per storage: a second call brings the open one to the front. Returns null if
// the connection is not a local one and throws if the storage is not a local folder.
TDBSyncForm* TDBMainForm::SynchronizeStorage(const std::string& iStorageID) {
  TRef<ILocalDBConnection> local = Supports<ILocalDBConnection>(fDatabase);
  if (!local) return nullptr;
  for (const QPointer<TDBSyncForm>& form : fDBSyncForms)
    if (form && form->StorageID() == iStorageID) {
      // Also brings a minimized window back, which raise alone would not do.
      form->showNormal();
      form->raise();
      form->activateWindow();
      return form;
    }
  const std::string location = local->GetStorageLocation(iStorageID);
  // Tested here as well as in the menu, since the single-storage shortcut comes without that test.
  if (GetURLKind(location) != ukLocalFile) {
    TRef<IStrings> storages = local->GetStorages();
    throw EMessage(FormatMessageText(Translate("The storage %s is not a directory and cannot be synchronized."),
                                     {storages ? storages->GetValue(iStorageID) : iStorageID}));
  }
  auto* form = new TDBSyncForm(this, iStorageID, local, fInstance);
  QPointer<TDBSyncForm> guard(form);
  fDBSyncForms.erase(std::remove(fDBSyncForms.begin(), fDBSyncForms.end(), nullptr), fDBSyncForms.end());
  fDBSyncForms.push_back(guard);
  // Forgets the window first, then reloads the list. Unlike the import window's callback, this one
  // is not told whether anything changed, so it reloads each time.
  form->OnRelease = [this, guard] {
    fDBSyncForms.erase(std::remove(fDBSyncForms.begin(), fDBSyncForms.end(), guard), fDBSyncForms.end());
    RunGUICommand([this] { ReloadItems(); });
  };
  form->show();
  return form;
}

}  // namespace tessaron
