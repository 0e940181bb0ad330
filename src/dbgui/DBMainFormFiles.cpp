// The database window's new items and the item list's file operations:
// items made by hand for the library, and audio files given to, taken from
// and exchanged under the items of the library.
//
// An audio file is deleted only once nothing refers to it any more: a file
// item becomes a dummy in the database before its file goes, and an
// exchanged file is set aside (renamed in its folder) while the new one
// takes its place, deleted when that succeeded and put back when not.
#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/InstanceHelpers.h"
#include "dbgui/DBBrowserTree.h"
#include "dbgui/DBImportFilesForm.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBMainForm.h"
#include "editors/EditPlaylistItem.h"
#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PlaylistDialogs.h"
#include "browsers/DBTextPlaylistTreeView.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace fs = std::filesystem;

namespace {

QIcon FileIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

// An item without the file interface gives an empty string instead of failing, so that callers can
// test the result with empty() or hand it straight to GetURLKind.
std::string FilenameOf(const TRef<IPlaylistItem>& iItem) {
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem);
  return file ? file->GetFilename() : std::string();
}

// A name beside iFile that no file has: where the file waits while another
// takes its place.  Not an audio file's extension, so that a storage
// synchronisation meanwhile does not take it for a new item.
std::string AsideName(const std::string& iFile) {
  // Tries one suffix after another until a name is free: "song.wav" gives "song.wav.replaced",
  // then "song.wav.replaced1", "song.wav.replaced2" and so on. symlink_status looks at the entry
  // itself, so a link whose target is gone still counts as taken. The name is only found here, not
  // reserved, so the caller renames to it right away.
  std::error_code error;
  for (int i = 0;; ++i) {
    std::string name = iFile + (i == 0 ? std::string(".replaced") : ".replaced" + std::to_string(i));
    if (!fs::exists(fs::symlink_status(name, error))) return name;
  }
}

}  // namespace

// ---- New Item ----

void TDBMainForm::BuildNewItemMenu() {
  acNewRemoteFile = mnuNewItem->addAction(FileIcon("tessaron__16x16__icon__stream"),
                                          QStr(Translate("File on HTTP/FTP server...")), this,
                                          [this] { RunGUICommand([this] { NewRemoteFileItem(); }); });
  acNewRemoteFile->setObjectName("acNewRemoteFile");
  TRef<IFactory> factory = fInstance->GetFactory();
  // Without a factory the menu keeps just the remote file entry, and both class vectors stay
  // empty.
  if (!factory) return;
  const TFactoryClassList classes = factory->GetClasses(IDBAddablePlaylistItem::IID);
  if (!classes.empty()) mnuNewItem->addSeparator();
  for (size_t i = 0; i < classes.size(); ++i) {
    // The menu entry captures the index i, not the class, and NewItemOfClass looks it up in this
    // vector. The vector therefore has to start empty and be filled in the same order as the
    // entries; a second call would append and shift the indices.
    fDBAddableItemClasses.push_back(classes[i]);
    QAction* entry = mnuNewItem->addAction(FileIcon("nuvola__16x16__actions__edit_add"),
                                           QStr(classes[i]->GetClassDescription()), this,
                                           [this, i] { RunGUICommand([this, i] { NewItemOfClass(i); }); });
    entry->setObjectName(QString("acNewItemClass%1").arg(i));
    fNewItemClassActions.push_back(entry);
  }
}

void TDBMainForm::NewRemoteFileItem() {
  bool ok = false;
  const QString url = QInputDialog::getText(this, QStr(Translate("Insert remote file")), QStringLiteral("URL"),
                                            QLineEdit::Normal, QString(), &ok);
  // A blank address counts as Cancel. The address is trimmed again when it is used, because spaces
  // pasted around it would otherwise become part of the name.
  if (!ok || url.trimmed().isEmpty()) return;
  AddNewLibraryItem(CreatePlaylistItemFromFile(fInstance, StdStr(url.trimmed()), AllFileImportTasks));
}

// Makes an empty item of the chosen class and lets EditItemURL run on it before the properties
// dialog. When the class yields no playlist item or EditItemURL answers false, the new item is
// dropped with its reference and the library is not touched.
void TDBMainForm::NewItemOfClass(size_t iIndex) {
  if (iIndex >= fDBAddableItemClasses.size()) return;
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(fDBAddableItemClasses[iIndex]->CreateInstance(fInstance));
  if (item && EditItemURL(item)) AddNewLibraryItem(item);
}

// The common end of the New Item entries: the item lives only in memory until its dialog is
// accepted, so a cancel needs no clean-up. A null item is answered with false, which lets callers
// pass on the result of a creation unchecked. An exception from the save leaves before the list is
// changed.
bool TDBMainForm::AddNewLibraryItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return false;
  std::unique_ptr<TEditPlaylistItemForm> dialog(
      TEditPlaylistItemForm::Create(this, false, false, false, omFirst, {}, iItem, fInstance));
  if (!dialog) return false;
  // Modal here: freed by its owner here, not by its closing.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  if (dialog->exec() != QDialog::Accepted) return false;
  // Read after the dialog closed. If the browser's focus is on something other than a folder, the
  // empty string goes to the save and the item is stored without naming a folder.
  const std::string folder =
      fLibraryBrowserTree->FocusedNodeType() == bntFolder ? fLibraryBrowserTree->FocusedID() : std::string();
  // soAddItem marks a new entry; the saves that replace an existing item pass an empty option set
  // instead. The list prefers the object the database hands back and falls back to iItem when
  // there is none.
  TRef<IPlaylistItem> saved = fDatabase->SavePlaylistItemEx(iItem, {soAddItem}, folder);
  fLibraryItemTreeView->AddItem(saved ? saved : iItem);
  UpdateStatus();
  return true;
}

// ---- the Playlist page's Insert ----

void TDBMainForm::BuildInsertMenu(QToolBar* iBar) {
  mnuInsert = new QMenu(this);
  mnuInsert->setObjectName("mnuInsert");
  btnInsert = new QToolButton(iBar);
  btnInsert->setObjectName("btnInsert");
  btnInsert->setIcon(FileIcon("nuvola__16x16__actions__edit_add"));
  btnInsert->setText(QStr(Translate("Insert")));
  btnInsert->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btnInsert->setPopupMode(QToolButton::InstantPopup);
  btnInsert->setMenu(mnuInsert);
  // addWidget returns the action that stands for the button in the toolbar. It is kept because a
  // widget in a QToolBar is shown and hidden through this action, not through the button itself.
  acInsert = iBar->addWidget(btnInsert);
  TRef<IFactory> factory = fInstance->GetFactory();
  // The button and its action exist by now, so code that uses btnInsert or acInsert works without
  // a factory too; the menu is then just empty.
  if (!factory) return;
  const TFactoryClassList classes = factory->GetClasses(IAddablePlaylistItem::IID);
  for (size_t i = 0; i < classes.size(); ++i) {
    // Same pairing as in the New Item menu: the index captured by the entry has to match the
    // position in fAddableItemClasses.
    fAddableItemClasses.push_back(classes[i]);
    QAction* entry = mnuInsert->addAction(FileIcon("nuvola__16x16__actions__edit_add"),
                                          QStr(classes[i]->GetClassDescription()), this,
                                          [this, i] { RunGUICommand([this, i] { InsertPlaylistItemOfClass(i); }); });
    entry->setObjectName(QString("acInsertItemClass%1").arg(i));
    fInsertClassActions.push_back(entry);
  }
}

void TDBMainForm::InsertPlaylistItemOfClass(size_t iIndex) {
  if (iIndex >= fAddableItemClasses.size()) return;
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(fAddableItemClasses[iIndex]->CreateInstance(fInstance));
  if (item && EditItemURL(item)) InsertPlaylistItem(item);
}

// Puts the item into the playlist in memory; nothing is written to the database here. The range
// check comes before the dialog, so that the user does not fill in an item that has no
// sub-playlist to go to, as when the list of sub-playlists is still empty.
bool TDBMainForm::InsertPlaylistItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem || fSubPlaylist >= int(fPlaylistContent.size())) return false;
  std::unique_ptr<TEditPlaylistItemForm> dialog(
      TEditPlaylistItemForm::Create(this, false, false, false, omFirst, {}, iItem, fInstance));
  if (!dialog) return false;
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  if (dialog->exec() != QDialog::Accepted) return false;
  // The view's place as it is now: the dialog may have been open a while.
  TInsertionPoint point = fPlaylistTreeView->GetCurrentInsertionPoint();
  // The insertion point names its own list, so the item goes where the view says and not
  // necessarily into the sub-playlist's top level. Without a usable point it is appended: with 12
  // entries GetCount() is 12, the index behind the last one.
  if (point.Success && point.List) {
    point.List->Insert(point.Index, TRef<IInterface>(iItem));
  } else {
    const TRef<TDatabasePlaylist>& playlist = fPlaylistContent[size_t(fSubPlaylist)];
    playlist->Insert(playlist->GetCount(), TRef<IInterface>(iItem));
  }
  UpdateStatus();
  return true;
}

// ---- the item list's file operations ----

TRef<IPlaylistItem> TDBMainForm::SelectedLibraryItem() {
  // Needs exactly one selected row; none or several give nullptr, which the Replace methods treat
  // as nothing to do. The item is requested from the connection by the row's database ID, so the
  // methods work on an item and not on the list's row.
  const std::vector<int> rows = fLibraryItemTreeView->SelectedRows();
  if (rows.size() != 1) return nullptr;
  return fDatabase->CreatePlaylistItem(fLibraryItemTreeView->Model().GetDatabaseID(rows.front()));
}

// Checks the kind of the selected item and leaves the work to ReplaceItemByFile. The list is
// reloaded only after a change, so a cancelled file dialog leaves it alone.
bool TDBMainForm::ReplaceDummyByFile() {
  TRef<IPlaylistItem> item = SelectedLibraryItem();
  if (!item || !Supports<IDummyPlaylistItem>(item)) return false;
  if (!ReplaceItemByFile(item)) return false;
  ReloadItems();
  return true;
}

// Works for a file item only. False covers a wrong selection as well as a user who cancelled one
// of the questions; in both cases the list is not reloaded.
bool TDBMainForm::ReplaceFileByDummy() {
  TRef<IPlaylistItem> item = SelectedLibraryItem();
  if (!item || !item->AsFile()) return false;
  if (!ConvertFileIntoDummy(item)) return false;
  ReloadItems();
  return true;
}

// True means that the copy exists. A cancelled dialog and a failed copy both give false, and
// AskBeforeDeletingFile passes that on, so a file whose wanted copy was not made is not deleted.
bool TDBMainForm::SaveCopyOfFile(const TRef<IPlaylistItem>& iItem) {
  const std::string source = FilenameOf(iItem);
  if (source.empty() || GetURLKind(source) != ukLocalFile) {
    ShowErrorMessage(Translate("Operation only supported for local files."));
    return false;
  }
  TRef<IConfiguration> config = fInstance->GetConfig();
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Translate("Save a copy of the file");
  request.Filter = Translate("All files") + "|*.*";
  request.Directory = GetDefaultDirectory(config, ddArchiveDBFiles, "");
  request.FileName = ExtractFileName(source);
  const TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return false;
  const std::string target = answer.Files.front();
  try {
    std::error_code error;
    // equivalent compares the files themselves, so another spelling of the path or a link to the
    // source is recognised too. exists is asked first because a new target has nothing to compare.
    // The exception is caught just below and shown like a failed copy.
    if (fs::exists(target, error) && fs::equivalent(source, target, error))
      throw EMessage(Translate("The copy would be the file itself."));
    CopyFileSafely(source, target);
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error copying file: %s"), {e.what()}));
    return false;
  }
  // Remembered only after the copy succeeded, so a folder that could not be written does not
  // become the next default.
  SetDefaultDirectory(config, ddArchiveDBFiles, fs::path(target).parent_path().string());
  const std::string attribute = fDatabase->GetConfigValue("ArchivedFilenamesAttribute", "");
  if (!attribute.empty())
    if (TRef<IStrings> attributes = iItem->GetAttributes()) {
      // Names collect in one attribute, separated by a carriage return: a first copy stores
      // "a.wav", a second makes it "a.wav\rb.wav". Only iItem in memory changes; it reaches the
      // database when the caller assigns iItem to a dummy and saves that. An empty setting
      // switches the record off.
      const std::string value = attributes->GetValue(attribute);
      attributes->SetValue(attribute, value.empty() ? target : value + "\r" + target);
    }
  return true;
}

// True means go on and delete. The dialog answers with the index of the button: Yes (0) depends on
// the copy being made, No (1) leads to a second question, and anything else stops. In the second
// question Yes is again 0, so only No followed by Yes deletes without a copy.
bool TDBMainForm::AskBeforeDeletingFile(const TRef<IPlaylistItem>& iItem) {
  const int answer = MessageDlgEx(
      Translate("This will delete the original audio file from disk. Do you want to save a copy before doing so?"),
      mtConfirmation, Translate("Confirmation"), {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2);
  if (answer == 0) return SaveCopyOfFile(iItem);
  if (answer != 1) return false;
  return MessageDlgEx(FormatMessageText(Translate("Really delete %s without saving a copy first?"), {FilenameOf(iItem)}),
                      mtWarning, Translate("Confirmation"), {Translate("Yes"), Translate("No")}, 1, 1) == 0;
}

bool TDBMainForm::ConvertFileIntoDummy(const TRef<IPlaylistItem>& iItem) {
  if (!iItem || !iItem->AsFile()) return false;
  // Has to come before Assign below: saving a copy may add the copy's name to the attributes of
  // iItem, and the dummy takes its content from iItem afterwards.
  if (!AskBeforeDeletingFile(iItem)) return false;
  const std::string file = FilenameOf(iItem);
  TRef<IPlaylistItem> dummy = CreatePlaylistItemByClassID(fInstance, "Dummy");
  if (!dummy) throw EMessage(Translate("Operation not supported"));
  dummy->Assign(TRef<ISerializable>(iItem.get()));
  // The dummy carries the database and ID of the file item, so that saving it replaces that entry
  // instead of making a second one.
  dummy->SetDatabase(iItem->GetDatabase());
  dummy->SetDatabaseID(iItem->GetDatabaseID());
  // The dummy is stored first: a failed save leaves item and file as they
  // were, while a file deleted first would be lost with the item still
  // pointing at it.
  fDatabase->SavePlaylistItemEx(dummy, {}, "");
  std::error_code error;
  // A remote file is left where it is, and a local file that is already gone is no error. If the
  // deletion fails, the message is shown but the result stays true, because the item has changed
  // in the database and the caller must reload.
  if (GetURLKind(file) == ukLocalFile && fs::exists(fs::symlink_status(file, error))) {
    try {
      fDatabase->DeleteFile(file);
    } catch (const std::exception& e) {
      ShowErrorMessage(FormatMessageText(Translate("The item is a dummy now, but its file could not be deleted: %s"),
                                         {e.what()}));
    }
  }
  return true;
}

// Builds a new item from the chosen file, refuses a file the library already holds, then gives the
// new item the content and ID of iItem. A file inside a storage is saved in place; one from
// elsewhere goes through the import window. False means that the user cancelled, the file was
// refused or nothing was imported; other failures are thrown.
bool TDBMainForm::ReplaceItemByFile(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return false;
  TRef<IConfiguration> config = fInstance->GetConfig();
  TFileDialogRequest request;
  request.Title = Translate("Choose the audio file");
  request.Filter = GetAudioFileFilter(fInstance);
  const TFileDialogAnswer answer = RunFileDialogInKeptFolder(config, ddInsertFiles, request);
  if (!answer.Accepted) return false;
  const std::string chosen = answer.Files.front();
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(fInstance, chosen, AllFileImportTasks);
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item);
  if (!file) throw EMessage(FormatMessageText(Translate("Cannot make an item of the file %s"), {chosen}));
  // Two ways to find a file that is already in use: the new item may itself carry an ID of this
  // database, otherwise the file name is looked up. An ID that belongs to another database does
  // not count.
  std::string known = item->GetDatabase() == fDatabase->GetUniqueID() ? item->GetDatabaseID() : std::string();
  // Two items on one file would delete it under each other.
  if (known.empty())
    if (TRef<IPlaylistItem> stored = fDatabase->ReverseLookup(file->GetFilename())) known = stored->GetDatabaseID();
  if (!known.empty()) {
    ShowErrorMessage(FormatMessageText(
        Translate("This file cannot be used because it is already contained in the datababase (ID: %s)."), {known}));
    return false;
  }
  // Everything of the old item but the file and what the file decides.
  const double duration = item->GetDuration();
  const std::string filename = file->GetFilename();
  // Assign overwrites file name and duration too, which is why both were read before and are set
  // again after. With an old duration of 180 and a new file of 200, the item ends up with 200 and
  // the old item's other content.
  item->Assign(TRef<ISerializable>(iItem.get()));
  file->SetFilename(filename);
  item->SetDuration(duration);
  item->SetDatabase(iItem->GetDatabase());
  item->SetDatabaseID(iItem->GetDatabaseID());
  bool inStorage = false;
  if (TRef<IStrings> storages = fDatabase->GetStorages())
    for (int32_t i = 0; i < storages->GetCount() && !inStorage; ++i) {
      std::string location;
      try {
        location = fDatabase->GetStorageLocation(storages->GetName(i));
      } catch (const std::exception&) {
        // A storage whose location cannot be determined is passed over, so that it does not stop
        // the search through the others.
        continue;
      }
      // Compares the start of the file name with the location: for "D:\Music\" (9 characters) and
      // "D:\Music\a.wav" (14) the first 9 are compared. The file name must be longer than the
      // location, and an empty location is excluded because it would match every file.
      inStorage = !location.empty() && filename.size() > location.size() &&
                  SameText(filename.substr(0, location.size()), location);
    }
  // The file already lies where the library keeps its files, so saving the item is enough: no
  // upload, and no question about deleting the original, which is now the item's own file.
  if (inStorage) {
    fDatabase->SavePlaylistItemEx(item, {}, "");
    return true;
  }
  TRef<TPlaylist> playlist = CreateObject<TPlaylist>(fInstance);
  // The import window takes a playlist, so the single item is wrapped in one. It already carries
  // the old item's database and ID at this point.
  playlist->Add(item);
  bool added = false;
  {
    TDBImportFilesForm form(this, "Replace", "", true, TRef<IPlaylist>(playlist.get()), fDatabase, fInstance);
    form.exec();
    // Asked while the window object still exists; the block then destroys it before the next
    // question appears. A window closed without importing gives false, which tells
    // ReplaceFileByFile to put the old file back.
    added = form.DidAddSomething();
  }
  if (!added) return false;
  if (MessageDlgEx(FormatMessageText(Translate("File was uploaded sucessfully. Do you want to delete the original "
                                               "file %s now?"),
                                     {chosen}),
                   mtConfirmation, Translate("Confirmation"), {Translate("Yes"), Translate("No")}, 1, 1) == 0) {
    std::error_code error;
    // remove answers false without setting an error when the file does not exist. That case is
    // reported as well, with the system's text for ENOENT, since error has no message of its own
    // then.
    if (!fs::remove(chosen, error) || error)
      throw EMessage(FormatMessageText(Translate("Error deleting %s: %s"),
                                       {chosen, error ? error.message() : std::strerror(ENOENT)}));
  }
  return true;
}

// Runs in a fixed order: ask about a copy, set the old file aside, let ReplaceItemByFile store the
// new one, then delete the old file or rename it back. Up to the rename nothing on disk or in the
// database has been changed, apart from a copy the user asked for.
bool TDBMainForm::ReplaceFileByFile() {
  TRef<IPlaylistItem> item = SelectedLibraryItem();
  if (!item || !item->AsFile()) return false;
  if (!AskBeforeDeletingFile(item)) return false;
  const std::string old = FilenameOf(item);
  // The item as a dummy takes the new file: everything but the file stays.
  TRef<IPlaylistItem> dummy = CreatePlaylistItemByClassID(fInstance, "Dummy");
  if (!dummy) throw EMessage(Translate("Operation not supported"));
  // Taken after the question about a copy, so that a copy's name recorded in the attributes of the
  // item can move on to the dummy and from there to the new item.
  dummy->Assign(TRef<ISerializable>(item.get()));
  dummy->SetDatabase(item->GetDatabase());
  dummy->SetDatabaseID(item->GetDatabaseID());
  // The old file waits beside itself, so that the new one may take its
  // name in the storage; it goes only when the new one is stored.
  std::error_code error;
  std::string aside;
  // For a remote or missing file aside stays empty, and the later steps test that to skip both the
  // renaming back and the deletion.
  if (GetURLKind(old) == ukLocalFile && fs::exists(fs::symlink_status(old, error))) {
    aside = AsideName(old);
    fs::rename(old, aside, error);
    if (error)
      throw EMessage(FormatMessageText(Translate("Cannot set the file %s aside: %s"), {old, error.message()}));
  }
  bool replaced = false;
  try {
    replaced = ReplaceItemByFile(dummy);
  } catch (...) {
    if (!aside.empty()) fs::rename(aside, old, error);
    throw;
  }
  // Reached when the file dialog was cancelled, the chosen file was refused as already known, or
  // the import added nothing. The message that the original is unchanged comes only after the
  // renaming back worked; otherwise the exception names the place where the file is kept.
  if (!replaced) {
    if (!aside.empty()) {
      fs::rename(aside, old, error);
      if (error)
        throw EMessage(FormatMessageText(Translate("The original file could not be put back: it is kept as %s (%s)."),
                                         {aside, error.message()}));
    }
    ShowErrorMessage(Translate("Operation was canceled. The original file is unchanged."));
    return false;
  }
  if (!aside.empty()) {
    try {
      // The new file is stored by now, so a failure here is only shown: the list still reloads and
      // the result stays true. The message leaves the set-aside file on disk under its ".replaced"
      // name.
      fDatabase->DeleteFile(aside);
    } catch (const std::exception& e) {
      ShowErrorMessage(FormatMessageText(Translate("The new file is in place, but the old one could not be deleted: "
                                                   "%s"),
                                         {e.what()}));
    }
  }
  ReloadItems();
  return true;
}

}  // namespace tessaron
