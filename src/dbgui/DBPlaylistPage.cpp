// The database window's Playlist page: the hour playlists of one slot, one
// per sub-playlist, edited, generated from hour templates, exported and
// saved back.
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "browsers/DBTextPlaylistTreeView.h"
#include "db/DBPlaylistGenerator.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBSchedulerForm.h"
#include "editors/EditAttributes.h"
#include "framework/GUIMessageQueue.h"
#include "framework/InstanceObject.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ProgressDialog.h"
#include "interfaces/InstanceServices.h"

namespace tessaron {

namespace {

QIcon PlaylistPageIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

// TDateTime counts days from 30 December 1899.
const qint64 kSlotEpoch = QDate(1899, 12, 30).toJulianDay();

// A playlist as the database holds it, to tell whether it changed there;
// the entries' object IDs are new at every reading and left out.
std::string StoredPlaylistHash(const TRef<IPlaylist>& iPlaylist) {
  // No playlist gives the empty string, which differs from the MD5 of a stored one. A playlist
  // that appears in or vanishes from the database thus shows up as a change.
  if (!iPlaylist) return {};
  std::string text = iPlaylist->Save(0)->AsJSon(false, true);
  static const std::string kID = "\"ID\":\"{";
  // The search goes on from the same position after an erase, because the rest of the text has
  // moved up to it.
  for (size_t at = text.find(kID); at != std::string::npos; at = text.find(kID, at)) {
    const size_t end = text.find("}\"", at + kID.size());
    // An ID without its closing brace and quote ends the loop; the remaining text is hashed as it
    // is.
    if (end == std::string::npos) break;
    // The + 2 takes the closing brace and quote too: "ID":"{A1}","Title" becomes ,"Title". The
    // comma left behind does no harm, since the text is hashed and not parsed again.
    text.erase(at, end + 2 - at);
  }
  return UpperCase(MD5OfText(text));
}


}  // namespace

// ---- the page's playlists ---------------------------------------------------------

TBacktimingOptions TDatabasePlaylist::GetBacktimingOptions() { return GetLocked(fBacktimingOptions); }

// The comparison and the change happen within one update scope. An equal value returns before
// fChanged is touched.
void TDatabasePlaylist::SetBacktimingOptions(TBacktimingOptions iValue) {
  TUpdateScope update(*this);
  if (fBacktimingOptions == iValue) return;
  fBacktimingOptions = iValue;
  fChanged |= 2;
}

// A list made from this one is again a TDatabasePlaylist with the same fDatabase, not a plain
// playlist.
TRef<IBaseList> TDatabasePlaylist::CreateEmpty() {
  return TRef<IBaseList>(CreateObject<TDatabasePlaylist>(fInstance, fDatabase).get());
}

// ---- building ---------------------------------------------------------------------

void TDBMainForm::BuildPlaylistPage() {
  // Creates the widgets and actions of the page but loads no hour. The playlists behind the view
  // and the tabs come from ApplySubPlaylists, the hour from LoadSlot.
  tsPlaylist = new QWidget(pcMain);
  tsPlaylist->setObjectName("tsPlaylist");
  fPlaylistStandardAttributes = fDatabase->GetPlaylistStandardAttributes();
  // The page keeps a clone of the list, so it does not share the object the connection returned; a
  // null list stays null.
  if (fPlaylistStandardAttributes)
    fPlaylistStandardAttributes = Supports<IStandardAttributeList>(fPlaylistStandardAttributes->Clone());
  auto* layout = new QVBoxLayout(tsPlaylist);
  layout->setContentsMargins(2, 2, 2, 2);
  tbPlaylist = new QToolBar(tsPlaylist);
  tbPlaylist->setObjectName("tbPlaylist");
  tbPlaylist->setIconSize(QSize(16, 16));
  tbPlaylist->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  layout->addWidget(tbPlaylist);
  acPrevious = tbPlaylist->addAction(PlaylistPageIcon("tessaron__16x16__button__previous"), QStr(Translate("Previous")),
                                     this, [this] { RunGUICommand([this] { PreviousSlot(); }); });
  dtSlotDate = new QDateEdit(tbPlaylist);
  dtSlotDate->setObjectName("dtSlotDate");
  dtSlotDate->setCalendarPopup(true);
  tbPlaylist->addWidget(dtSlotDate);
  cbSlotHour = new QComboBox(tbPlaylist);
  cbSlotHour->setObjectName("cbSlotHour");
  // The combo index is the hour itself, which the slot arithmetic below and in ShowSlot relies on.
  // Just the text follows the clock format.
  for (int hour = 0; hour < 24; ++hour) cbSlotHour->addItem(QStr(FormatDateTimeEx("t", hour / 24.0)));
  tbPlaylist->addWidget(cbSlotHour);
  acNext = tbPlaylist->addAction(PlaylistPageIcon("tessaron__16x16__button__next"), QStr(Translate("Next")), this,
                                 [this] { RunGUICommand([this] { NextSlot(); }); });
  acGoTo = tbPlaylist->addAction(PlaylistPageIcon("tessaron__16x16__dbicon__playlist"), QStr(Translate("Go To...")),
                                 this, [this] { RunGUICommand([this] { GoToSlot(); }); });
  // Serves the date field and the hour box alike. A slot is days since the epoch plus hour / 24:
  // day 2 with hour 6 gives 2.25.
  const auto chosen = [this] {
    // ShowSlot sets both widgets from code. Without this check its first change would ask for an
    // hour made of the new date and the old hour.
    if (fShowingSlot) return;
    const TDateTime day = double(dtSlotDate->date().toJulianDay() - kSlotEpoch);
    RunGUICommand([&] {
      // LoadSlot returns false when the user kept the edited hour or the slot is the present one.
      // The widgets already show the new choice then, so ShowSlot puts them back.
      if (!LoadSlot(false, day + cbSlotHour->currentIndex() / 24.0)) ShowSlot();
    });
  };
  connect(dtSlotDate, &QDateEdit::dateChanged, this, chosen);
  connect(cbSlotHour, &QComboBox::currentIndexChanged, this, chosen);
  tbPlaylist->addSeparator();
  acSave = tbPlaylist->addAction(PlaylistPageIcon("tessaron__16x16__prebuffer__ok"), QStr(Translate("Save")), this,
                                 [this] { RunGUICommand([this] { SavePlaylists(); }); });
  acSave->setShortcut(QKeySequence::Save);
  btnGenerate = new QToolButton(tbPlaylist);
  btnGenerate->setObjectName("btnGenerate");
  btnGenerate->setText(QStr(Translate("Generate")));
  btnGenerate->setIcon(PlaylistPageIcon("tessaron__16x16__icon__history"));
  btnGenerate->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The button itself runs the mini scheduler; its arrow lists the templates.
  btnGenerate->setPopupMode(QToolButton::MenuButtonPopup);
  mnuGenerate = new QMenu(btnGenerate);
  btnGenerate->setMenu(mnuGenerate);
  connect(btnGenerate, &QToolButton::clicked, this, [this] { RunGUICommand([this] { OpenMiniScheduler(); }); });
  // Filled again at each opening, because the assigned template depends on the weekday, hour and
  // sub-playlist shown at that moment.
  connect(mnuGenerate, &QMenu::aboutToShow, this, [this] { RunGUICommand([this] { FillGenerateMenu(); }); });
  tbPlaylist->addWidget(btnGenerate);
  BuildInsertMenu(tbPlaylist);
  acClear = tbPlaylist->addAction(PlaylistPageIcon("nuvola__16x16__actions__editdelete"), QStr(Translate("Clear")), this,
                                  [this] { RunGUICommand([this] { ClearPlaylist(); }); });
  acImportPlaylist = tbPlaylist->addAction(PlaylistPageIcon("nuvola__22x22__actions__down"), QStr(Translate("Import")),
                                           this, [this] { RunGUICommand([this] { ImportSinglePlaylist(); }); });
  acExportPlaylist = tbPlaylist->addAction(PlaylistPageIcon("nuvola__22x22__actions__up"), QStr(Translate("Export")),
                                           this, [this] { RunGUICommand([this] { ExportPlaylist(); }); });
  mnuImportPlaylist = new QMenu(this);
  mnuImportPlaylist->setObjectName("mnuImportPlaylist");
  acImportPlaylist->setMenu(mnuImportPlaylist);
  connect(mnuImportPlaylist, &QMenu::aboutToShow, this, [this] { RunGUICommand([this] { FillImportPlaylistMenu(); }); });
  // Filled here, at each opening, and again by SlotRead when the group names of the sub-playlists
  // have been read.
  FillImportPlaylistMenu();
  mnuExportPlaylist = new QMenu(this);
  mnuExportPlaylist->setObjectName("mnuExportPlaylist");
  mnuExportPlaylist->addAction(PlaylistPageIcon("nuvola__22x22__actions__up"), QStr(Translate("This Playlist...")), this,
                               [this] { RunGUICommand([this] { ExportPlaylist(); }); });
  mnuExportPlaylist->addAction(PlaylistPageIcon("tessaron__16x16__icon__playlist"),
                               QStr(Translate("Multiple Playlists...")), this,
                               [this] { RunGUICommand([this] { ExportMultiplePlaylists(); }); });
  acExportPlaylist->setMenu(mnuExportPlaylist);
  acEditAttributes = tbPlaylist->addAction(PlaylistPageIcon("nuvola__16x16__actions__pencil"),
                                           QStr(Translate("Edit Attributes...")), this,
                                           [this] { RunGUICommand([this] { EditPlaylistAttributes(); }); });
  // The view first: the mix editor's entries of its menu lead here.
  fPlaylistTreeView =
      new TDBMainTextPlaylistTreeView(tsPlaylist, fDatabase, "DBMainPlaylist " + fDatabase->GetDatabaseID(), fInstance);
  fPlaylistTreeView->setObjectName("DBMainPlaylistView");
  BuildEditorActions(tbPlaylist);
  acWaitHard = new QAction(QStr(Translate("Wait for hard fixed time items")), this);
  acWaitSoft = new QAction(QStr(Translate("Wait for soft fixed time items")), this);
  for (QAction* action : {acWaitHard, acWaitSoft}) action->setCheckable(true);
  // QAction emits triggered for the user's choice and not for setChecked, so setting the check
  // mark from code does not come back here.
  connect(acWaitHard, &QAction::triggered, this, [this](bool iOn) {
    // Starts from the options in force, so switching one wait option keeps the other.
    TBacktimingOptions options = fBacktimingOptions;
    iOn ? options.Include(btoWaitHard) : options.Exclude(btoWaitHard);
    SetBacktimingOptions(options);
  });
  connect(acWaitSoft, &QAction::triggered, this, [this](bool iOn) {
    TBacktimingOptions options = fBacktimingOptions;
    iOn ? options.Include(btoWaitSoft) : options.Exclude(btoWaitSoft);
    SetBacktimingOptions(options);
  });

  tcSubPlaylists = new QTabBar(tsPlaylist);
  tcSubPlaylists->setObjectName("tcSubPlaylists");
  layout->addWidget(tcSubPlaylists);
  connect(tcSubPlaylists, &QTabBar::currentChanged, this, [this](int iIndex) {
    // ApplySubPlaylists and SelectSubPlaylist change the tabs themselves under fShowingSlot; a
    // selection from here would then run in the middle of their work.
    if (!fShowingSlot) SelectSubPlaylist(iIndex);
  });
  layout->addWidget(fPlaylistTreeView, 1);
  // Times and lengths must fit their columns whatever the locale's clock.
  {
    const QFontMetrics metrics(fPlaylistTreeView->font());
    QHeaderView* header = fPlaylistTreeView->header();
    // The sample time is 23:59:24, two digits in each place, in the long clock format. The columns
    // are widened where too narrow and not made smaller.
    const int time = metrics.horizontalAdvance(QStr(FormatDateTimeEx("tt", 23.99 / 24))) + 40;
    if (header->sectionSize(TTextPlaylistTreeView::colTime) < time) header->resizeSection(TTextPlaylistTreeView::colTime, time);
    const int duration = metrics.horizontalAdvance(QStr(Translate("Duration"))) + 24;
    if (header->sectionSize(TTextPlaylistTreeView::colDuration) < duration)
      header->resizeSection(TTextPlaylistTreeView::colDuration, duration);
  }
  lbAttributes = new QLabel(tsPlaylist);
  lbAttributes->setObjectName("lbAttributes");
  lbAttributes->setWordWrap(true);
  layout->addWidget(lbAttributes);
}

// Brings the page's playlists, their hashes and the tabs to the number of sub-playlists, with at
// least one even if the database names none. SlotRead calls it before filling in the hour it read.
void TDBMainForm::ApplySubPlaylists() {
  const int count = std::max(1, fSubPlaylists ? fSubPlaylists->GetCount() : 1);
  const size_t old = fPlaylistContent.size();
  // These four vectors share one index, the sub-playlist, and must keep the same length. Shrinking
  // drops the playlists at the end.
  fPlaylistContent.resize(size_t(count));
  fPlaylistContentHash.resize(size_t(count));
  fPlaylistStoredHash.resize(size_t(count));
  fPlaylistContentHashDiffers.resize(size_t(count), false);
  // Playlists that exist already keep their objects, backtiming options and observers. Starting at
  // the old size also avoids adding an observer to them twice.
  for (size_t i = old; i < size_t(count); ++i) {
    fPlaylistContent[i] = CreateObject<TDatabasePlaylist>(fInstance, fDatabase->GetUniqueID());
    fPlaylistContent[i]->SetBacktimingOptions(fBacktimingOptions);
    if (fMessageQueue) fPlaylistContent[i]->AddObserver(fMessageQueue->GetHandle());
  }
  // Clearing and refilling the bar moves its current tab. The flag keeps those signals from
  // selecting sub-playlists while the tabs are incomplete.
  fShowingSlot = true;
  while (tcSubPlaylists->count() > 0) tcSubPlaylists->removeTab(0);
  // One sub-playlist needs no tabs.
  if (count >= 2)
    for (int i = 0; i < count; ++i) tcSubPlaylists->addTab(QStr(fSubPlaylists->GetItem(i)));
  tcSubPlaylists->setVisible(count >= 2);
  fShowingSlot = false;
  // A selection beyond the new count falls back to the last one: index 4 with three sub-playlists
  // becomes 2.
  SelectSubPlaylist(std::min(fSubPlaylist, count - 1));
}

void TDBMainForm::SelectSubPlaylist(int iIndex) {
  // QTabBar reports -1 when it has no tabs, which becomes 0 here. The inner max keeps the upper
  // bound from falling below the lower one, which std::clamp requires.
  fSubPlaylist = std::clamp(iIndex, 0, std::max(0, int(fPlaylistContent.size()) - 1));
  if (fSubPlaylist < int(fPlaylistContent.size()))
    fPlaylistTreeView->SetList(TRef<IBaseList>(fPlaylistContent[size_t(fSubPlaylist)].get()));
  if (tcSubPlaylists->count() > fSubPlaylist && tcSubPlaylists->currentIndex() != fSubPlaylist) {
    // The bar follows when the selection came from code; the flag stops its signal from calling
    // this method again.
    fShowingSlot = true;
    tcSubPlaylists->setCurrentIndex(fSubPlaylist);
    fShowingSlot = false;
  }
  UpdateStatus();
}

// ---- slots ------------------------------------------------------------------------

std::string TDBMainForm::PlaylistHash(int iIndex) {
  // Unlike StoredPlaylistHash, this keeps the object IDs. The value is fit for comparing a page
  // playlist with its own earlier state, not with a fresh reading from the database.
  return UpperCase(MD5OfText(fPlaylistContent[size_t(iIndex)]->Save(0)->AsJSon(false, true)));
}

// The playlists of one hour as the database holds them, read on a thread of
// their own.
struct TDBMainForm::TSlotContent {
  // Tells "not asked for" from "asked and none there": SubPlaylists is null in both cases, but the
  // latter still has to go through ApplySubPlaylists.
  bool HasSubPlaylists = false;
  TRef<IStrings> SubPlaylists;
  std::vector<std::string> Groups;
  std::vector<TRef<IPlaylist>> Playlists;
  // In step with Playlists: one hash per sub-playlist, empty where the database has no playlist.
  std::vector<std::string> StoredHashes;
  TRef<IStrings> Attributes;
};

// Starts reading an hour and returns before it has come; SlotRead finishes the work. True means
// the request is under way, false that nothing changed, because the hour is already the page's or
// the user did not let go of the edits. iForce skips both checks.
bool TDBMainForm::LoadSlot(bool iForce, TDateTime iSlot) {
  // Snaps to the full hour: 10:20 is 10.33 hours into the day and becomes 10:00.
  TDateTime slot = std::round(iSlot * 24) / 24;
  // Midnight exactly, whatever the rounding of the hours before it.
  if (int(std::lround((slot - std::floor(slot + 1e-9)) * 24)) % 24 == 0) slot = std::round(slot);
  // The slot comparison comes first, so choosing the present hour again asks no save question. The
  // tolerance of 1e-9 days is under a tenth of a millisecond.
  if (!iForce && (std::fabs(slot - fPlaylistSlot) < 1e-9 || !AskSavePlaylist())) return false;
  // The old hour's entries leave the editors; what the page shows is the
  // old hour until the new one came, and nothing can change it meanwhile.
  ReleaseMixEditorEntries();
  fPlaylistSlot = slot;
  // From here until SlotRead succeeds, saving, clearing, generating, importing and exporting
  // refuse to run, since the playlists still hold the old hour while fPlaylistSlot names the new
  // one.
  fSlotLoaded = false;
  fSlotError.clear();
  const uint64_t ticket = fSlotRequest.Start();
  // The sub-playlists are asked for until one reading has succeeded, as SlotRead sets the flag
  // just then. Later hours use the number of playlists the page already has.
  const bool readSubPlaylists = !fSubPlaylistsRead;
  const int count = int(fPlaylistContent.size());
  RunInBackground<TSlotContent>(
      this, "DBPlaylistLoad",
      [database = fDatabase, station = fDatabase->GetStation(), slot, count, readSubPlaylists] {
        TSlotContent content;
        int playlists = count;
        if (readSubPlaylists) {
          content.HasSubPlaylists = true;
          content.SubPlaylists = database->GetSubPlaylists();
          // The count must agree with ApplySubPlaylists, including its minimum of one, so that
          // every playlist of the page gets its reading.
          playlists = std::max(1, content.SubPlaylists ? content.SubPlaylists->GetCount() : 1);
        }
        for (int i = 0; i < playlists; ++i) {
          TRef<IPlaylist> stored = database->GetPlaylistEx(slot, station, int32_t(i));
          content.StoredHashes.push_back(StoredPlaylistHash(stored));
          content.Playlists.push_back(stored);
        }
        content.Attributes = database->GetPlaylistAttributes(slot);
        TRef<IPersistentStorage> groups = database->ProcessRequest("GET", "/subplaylists/", nullptr, nullptr);
        TRef<IPersistentArray> list = groups && groups->GetType() == ptArray ? groups->AsArray() : nullptr;
        for (int32_t i = 0; list && i < list->GetCount(); ++i) {
          TRef<IPersistentObject> o = list->GetItem(i)->AsObject();
          // An entry that is no object still adds an empty name, which keeps the position in
          // Groups equal to the position in the list.
          content.Groups.push_back(o ? o->FindString("Group", "") : std::string());
        }
        return content;
      },
      [this, ticket](TSlotContent iContent, const std::string& iError) { SlotRead(ticket, iContent, iError); });
  // Shows the new date and hour with the loading state at once; the grid is disabled and keeps the
  // old entries until the answer comes.
  ShowSlot();
  UpdateActions();
  UpdateStatus();
  return true;
}

// Takes over what the worker read, or its error. Both cases replace the playlists, hashes and
// attributes, so nothing of the previous hour stays under the new slot.
void TDBMainForm::SlotRead(uint64_t iTicket, TSlotContent& iContent, const std::string& iError) {
  // A newer hour was asked for meanwhile: this one is not shown.
  if (!fSlotRequest.Take(iTicket)) return;
  // The loop below replaces the entries, so the mix editors must let go of them first, including
  // those taken up since LoadSlot.
  ReleaseMixEditorEntries();
  if (iContent.HasSubPlaylists && iError.empty()) {
    fSubPlaylists = iContent.SubPlaylists;
    fSubPlaylistsRead = true;
    // Must run before the loop, which goes over fPlaylistContent and would miss sub-playlists not
    // created yet.
    ApplySubPlaylists();
  }
  for (size_t i = 0; i < fPlaylistContent.size(); ++i) {
    const TRef<IPlaylist> stored = i < iContent.Playlists.size() ? iContent.Playlists[i] : TRef<IPlaylist>();
    // An hour that could not be read shows nothing of the hour before.
    if (stored)
      fPlaylistContent[i]->Assign(TRef<ISerializable>(stored));
    else
      fPlaylistContent[i]->Clear();
    // Two marks with different uses: the stored hash lets SavePlaylists see a change made in the
    // database, the content hash lets IsPlaylistModified see an edit made here. The latter is
    // taken after Assign, from the page's own copy.
    fPlaylistStoredHash[i] = i < iContent.StoredHashes.size() ? iContent.StoredHashes[i] : std::string();
    fPlaylistContentHash[i] = PlaylistHash(int(i));
    fPlaylistContentHashDiffers[i] = false;
  }
  if (iError.empty()) {
    // After an error the group names read earlier stay, and with them the import menu.
    fSubPlaylistGroups = std::move(iContent.Groups);
    FillImportPlaylistMenu();
  }
  fPlaylistAttributes = iContent.Attributes;
  // A null list, as after a failed reading, becomes an empty one for the attribute editor and the
  // save to work on.
  if (!fPlaylistAttributes) fPlaylistAttributes = TRef<IStrings>(new TStringsAdapter());
  fPlaylistAttributeChanged = false;
  if (iError.empty()) {
    // Set on success alone. After an error the page stays locked, so the emptied playlists cannot
    // be saved over the hour in the database.
    fSlotLoaded = true;
  } else {
    fSlotError = FormatMessageText(Translate("Error loading playlist: %s"), {iError});
    LogTo(fInstance, lcError, fSlotError);
  }
  ShowSlot();
  UpdateActions();
  UpdateStatus();
}

// Sets the date and hour widgets from fPlaylistSlot, the reverse of the sum made when the user
// picks them: 2.25 gives day 2 and 0.25 * 24 = hour 6. The small addition before floor keeps a
// midnight just below the whole number on its own day.
void TDBMainForm::ShowSlot() {
  fShowingSlot = true;
  dtSlotDate->setDate(QDate::fromJulianDay(kSlotEpoch + qint64(std::floor(fPlaylistSlot + 1e-9))));
  cbSlotHour->setCurrentIndex(int(std::lround((fPlaylistSlot - std::floor(fPlaylistSlot + 1e-9)) * 24)) % 24);
  fShowingSlot = false;
  ShowSlotState();
}

// Shows one of three states: loading, failed or loaded. The label under the grid carries the
// loading text, the error or the attributes accordingly.
void TDBMainForm::ShowSlotState() {
  const bool loading = SlotLoading();
  fPlaylistTreeView->setEnabled(fSlotLoaded);
  if (loading)
    fPlaylistTreeView->viewport()->setCursor(Qt::BusyCursor);
  else
    fPlaylistTreeView->viewport()->unsetCursor();
  QPalette palette = lbAttributes->palette();
  // The normal colour comes from the page and not from the label, whose own palette may still hold
  // the red of an earlier error.
  palette.setColor(QPalette::WindowText, !loading && !fSlotError.empty()
                                             ? QColor(Qt::red)
                                             : tsPlaylist->palette().color(QPalette::WindowText));
  lbAttributes->setPalette(palette);
  lbAttributes->setText(QStr(loading                ? Translate("Loading playlists...")
                             : !fSlotError.empty() ? fSlotError
                                                   : AttributeLine()));
}

// Joins the attributes as "name: value, name: value". A value with a standard attribute of that
// name is formatted by its kind, others appear as stored.
std::string TDBMainForm::AttributeLine() const {
  std::string line;
  for (int32_t i = 0; fPlaylistAttributes && i < fPlaylistAttributes->GetCount(); ++i) {
    const std::string name = fPlaylistAttributes->GetName(i);
    std::string value = fPlaylistAttributes->GetValueFromIndex(i);
    if (fPlaylistStandardAttributes)
      if (TRef<IStandardAttribute> standard = fPlaylistStandardAttributes->FindByName(name))
        value = FormatDateByType(int(standard->GetKind()), value);
    if (!line.empty()) line += ", ";
    line += name + ": " + value;
  }
  return line;
}

// Hashes the playlists now and compares them with the marks of the last load or save. It stops at
// the first difference, so a false flag for a later playlist does not mean that one is unchanged.
bool TDBMainForm::IsPlaylistModified() {
  // An hour on its way, or one that could not be read, has nothing to save.
  if (!fSlotLoaded) return false;
  // The attributes have no hash; this flag is the one sign of their change.
  if (fPlaylistAttributeChanged) return true;
  for (size_t i = 0; i < fPlaylistContent.size(); ++i) {
    // Once a change was seen it stays a change, even edited back.
    if (fPlaylistContentHashDiffers[i]) return true;
    if (PlaylistHash(int(i)) != fPlaylistContentHash[i]) {
      fPlaylistContentHashDiffers[i] = true;
      return true;
    }
  }
  return false;
}

// True means the caller may replace the hour: nothing was changed, the user chose No, or the save
// succeeded. No discards nothing by itself; the edits go when the caller replaces them.
bool TDBMainForm::AskSavePlaylist() {
  if (!IsPlaylistModified()) return true;
  const int answer = MessageDlgEx(Translate("Playlist has been modified. Save it?"), mtConfirmation,
                                  Translate("Confirmation"), {Translate("Yes"), Translate("No"), Translate("Cancel")},
                                  0, 2);
  // A negative answer, from a dialog left without a button, counts as Cancel.
  if (answer == 2 || answer < 0) return false;
  // A save that was refused or stopped returns false and so holds the caller back too; an error
  // leaves as an exception.
  if (answer == 0) return SavePlaylists();
  return true;
}

// Saves in three steps: read the stored playlists again, ask if they changed since loading, then
// write. Returns false when the save was not done and throws when the database reports an error.
bool TDBMainForm::SavePlaylists() {
  // Events are handled during the save, so a second call can arrive before the first has ended;
  // the flag turns it away.
  if (!fSlotLoaded || fSavingPlaylists) return false;
  // The database is asked and written on a worker behind a modal progress
  // window: the events go on, and nothing edits or saves the hour again
  // meanwhile.
  fSavingPlaylists = true;
  // The destructor clears the flag on each way out, early returns and exceptions included.
  // Otherwise one failed save would block later ones.
  struct TSaving {
    TDBMainForm* Form;
    ~TSaving() {
      Form->fSavingPlaylists = false;
      Form->UpdateActions();
    }
  } saving{this};
  UpdateActions();
  const TRef<IDBConnection> database = fDatabase;
  const std::string station = fDatabase->GetStation();
  const TDateTime slot = fPlaylistSlot;
  const size_t count = fPlaylistContent.size();
  // Builds the exception without throwing it; both steps that reach the database use it for the
  // same message.
  const auto failed = [](const std::exception& iError) {
    return EMessage(FormatMessageText(
        Translate("Error saving playlist: %s\n\nThe playlists stay as edited: save them again."), {iError.what()}));
  };
  // Saving writes the window's playlists over the database's: one changed
  // there since it was loaded here would lose that change unasked.
  // The workers hold the connection, copies and what they found, never
  // this window: the program's end leaves them behind while a request
  // waits, and the page is then left as it is (not saved).
  const auto storedNowShared = std::make_shared<std::vector<std::string>>(count);
  try {
    // Nothing has been written at this point, so stopping here leaves both the database and the
    // page as they were.
    if (!RunWithProgressDetached(
            fInstance, Translate("Saving playlists..."), 0, true,
            [database, station, slot, count, storedNow = storedNowShared](const TRef<IProgressIndicator>&) {
              for (size_t i = 0; i < count; ++i)
                (*storedNow)[i] = StoredPlaylistHash(database->GetPlaylistEx(slot, station, int32_t(i)));
            },
            false, nullptr, true))
      return false;
  } catch (const std::exception& e) {
    throw failed(e);
  }
  const std::vector<std::string>& storedNow = *storedNowShared;
  std::string changed;
  // Both hashes leave out the object IDs, so reading an unchanged playlist twice does not look
  // like a change.
  for (size_t i = 0; i < count; ++i)
    if (storedNow[i] != fPlaylistStoredHash[i]) {
      // Without a name, the message counts the sub-playlists from 1: index 0 appears as "1".
      const std::string name =
          fSubPlaylists && int32_t(i) < fSubPlaylists->GetCount() ? fSubPlaylists->GetItem(int32_t(i)) : "";
      changed += "\n" + (name.empty() ? std::to_string(i + 1) : name);
    }
  // Just the answer 0, Overwrite, goes on. Cancel or a closed dialog returns false and the edits
  // stay on the page, still unsaved.
  if (!changed.empty() &&
      MessageDlgEx(FormatMessageText(Translate("These playlists of the hour were changed in the database since they "
                                               "were loaded (by another studio or window):%s\n\nOverwrite those "
                                               "changes?"),
                                     {changed}),
                   mtWarning, Translate("Confirmation"), {Translate("Overwrite"), Translate("Cancel")}, 1, 1) != 0)
    return false;
  // The page's playlists go to the worker (the progress window keeps the
  // user from editing them meanwhile); what they hold now becomes the
  // page's unchanged state once saved.
  std::vector<TRef<IPlaylist>> playlists;
  // Taken before the worker starts and made the new marks after the write, so they describe the
  // content handed over for saving.
  std::vector<std::string> contentHashes;
  for (size_t i = 0; i < count; ++i) {
    playlists.push_back(TRef<IPlaylist>(fPlaylistContent[i].get()));
    contentHashes.push_back(PlaylistHash(int(i)));
  }
  const TRef<IStrings> attributes = fPlaylistAttributes;
  // The playlists saved before an error count as saved.
  struct TSaved {
    std::vector<std::string> StoredAfter;
    // Counts finished playlists from index 0 without gaps: if writing the third one fails, it is 2
    // and the first two are marked as saved.
    size_t Count = 0;
    bool Attributes = false;
  };
  const auto savedShared = std::make_shared<TSaved>();
  savedShared->StoredAfter.resize(count);
  std::exception_ptr error;
  try {
    if (!RunWithProgressDetached(
            fInstance, Translate("Saving playlists..."), 0, true,
            [database, station, slot, count, playlists, attributes,
             result = savedShared](const TRef<IProgressIndicator>&) {
              for (size_t i = 0; i < count; ++i) {
                database->SavePlaylist(slot, int32_t(i), playlists[i]);
                // Reads the playlist back, so the new mark is the form the database returns and
                // not the one sent. A difference between the two would otherwise look like a
                // foreign change at the next save.
                result->StoredAfter[i] = StoredPlaylistHash(database->GetPlaylistEx(slot, station, int32_t(i)));
                result->Count = i + 1;
              }
              // Written last: an error in one of the playlists leaves the attributes unsaved and
              // their change flag set.
              database->SavePlaylistAttributes(slot, attributes);
              result->Attributes = true;
            },
            false, nullptr, true))
      return false;
  } catch (...) {
    // Kept for later, because the marks of the playlists already written must be updated before
    // the error leaves this method.
    error = std::current_exception();
  }
  const std::vector<std::string>& storedAfter = savedShared->StoredAfter;
  const size_t saved = savedShared->Count;
  const bool attributesSaved = savedShared->Attributes;
  // Playlists beyond the saved count keep their old marks, so they still count as modified and the
  // next save treats them as such.
  for (size_t i = 0; i < saved && i < fPlaylistContent.size(); ++i) {
    fPlaylistContentHash[i] = contentHashes[i];
    fPlaylistContentHashDiffers[i] = false;
    fPlaylistStoredHash[i] = storedAfter[i];
  }
  // The flag is cleared just when the page still holds the list that was saved; a list put in its
  // place meanwhile is still unsaved.
  if (attributesSaved && fPlaylistAttributes == attributes) fPlaylistAttributeChanged = false;
  if (error) {
    try {
      // Rethrown to reach its text for the message. An exception not derived from std::exception
      // passes through unchanged.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      throw failed(e);
    }
  }
  return true;
}

// Empties the shown sub-playlist on the page alone; the others and the database keep their content
// until a save. The mix editors must release the entries before they go.
void TDBMainForm::ClearPlaylist() {
  if (!fSlotLoaded || fSubPlaylist >= int(fPlaylistContent.size())) return;
  ReleaseMixEditorEntries();
  fPlaylistContent[size_t(fSubPlaylist)]->Clear();
  UpdateStatus();
}

// The form keeps the options as well, because ApplySubPlaylists gives them to playlists created
// later.
void TDBMainForm::SetBacktimingOptions(TBacktimingOptions iValue) {
  fBacktimingOptions = iValue;
  for (const TRef<TDatabasePlaylist>& playlist : fPlaylistContent) playlist->SetBacktimingOptions(iValue);
}

// ---- generating -------------------------------------------------------------------

namespace {

// The hour templates (ID, name) and the one assigned to an hour.
struct TGenerateMenuContent {
  std::vector<std::pair<std::string, std::string>> Templates;
  std::string Assigned;
};

}  // namespace

// Shows the fixed entries at once and adds the templates when the worker returns them, so opening
// the menu does not wait for the database.
void TDBMainForm::FillGenerateMenu() {
  mnuGenerate->clear();
  QAction* scheduler = mnuGenerate->addAction(PlaylistPageIcon("tessaron__16x16__icon__history"),
                                              QStr(Translate("Mini Scheduler")));
  connect(scheduler, &QAction::triggered, this, [this] { RunGUICommand([this] { OpenMiniScheduler(); }); });
  mnuGenerate->addSeparator();
  // The templates come on a thread of their own; the menu shows them when
  // they came (the newest request wins).
  QAction* loading = mnuGenerate->addAction(QStr(Translate("Loading...")));
  loading->setEnabled(false);
  const uint64_t ticket = fGenerateMenuRequest.Start();
  // The request takes the ISO weekday, 1 for Monday to 7 for Sunday, and the hour from 0 to 23,
  // both as text.
  const std::string day = std::to_string(ISODayOfWeek(fPlaylistSlot));
  const std::string hour =
      std::to_string(int(std::lround((fPlaylistSlot - std::floor(fPlaylistSlot + 1e-9)) * 24)) % 24);
  RunInBackground<TGenerateMenuContent>(
      this, "DBGenerateMenu",
      [database = fDatabase, day, hour, subPlaylist = fSubPlaylist] {
        TGenerateMenuContent content;
        TRef<IPersistentArray> templates =
            database->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr)->AsArray();
        for (int32_t i = 0; templates && i < templates->GetCount(); ++i)
          if (TRef<IPersistentObject> t = templates->GetItem(i)->AsObject())
            content.Templates.emplace_back(t->FindString("_id", ""), t->FindString("Name", ""));
        TRef<IStrings> parameters(new TStringsAdapter());
        parameters->SetValue("day", day);
        parameters->SetValue("hour", hour);
        TRef<IPersistentArray> assignment =
            database->ProcessRequest("GET", "/hourtemplateassignments/" + std::to_string(subPlaylist), nullptr, parameters)
                ->AsArray();
        // The first assignment decides; with none, Assigned stays empty.
        if (assignment && assignment->GetCount() > 0)
          content.Assigned = assignment->GetItem(0)->AsObject()->FindString("Template", "");
        return content;
      },
      [this, ticket, loading = QPointer<QAction>(loading)](TGenerateMenuContent iContent, const std::string& iError) {
        // A later opening makes this answer stale, and clear() may have deleted the "Loading..."
        // entry, which the QPointer then reports as null. Either way the menu no longer belongs to
        // this request.
        if (!fGenerateMenuRequest.Take(ticket) || !loading) return;
        if (!iError.empty()) {
          // The error takes the place of "Loading..." in the disabled entry; the mini scheduler
          // above it stays usable.
          loading->setText(QStr(FormatMessageText(Translate("Error: %s"), {iError})));
          return;
        }
        mnuGenerate->removeAction(loading);
        loading->deleteLater();
        if (iContent.Templates.empty()) {
          mnuGenerate->addAction(QStr(Translate("No templates available")))->setEnabled(false);
          return;
        }
        for (const auto& entryTemplate : iContent.Templates) {
          // Copied for the handler of the entry, which runs long after iContent is gone.
          const std::string id = entryTemplate.first;
          const std::string& name = entryTemplate.second;
          QAction* entry = mnuGenerate->addAction(PlaylistPageIcon("tessaron__16x16__icon__container"), QStr(name), this,
                                                  [this, id] { RunGUICommand([&] { GenerateFromTemplate(id); }); });
          // The template assigned to this hour is marked in bold and as the default entry;
          // choosing another one works the same way.
          if (id == iContent.Assigned) {
            QFont font = entry->font();
            font.setBold(true);
            entry->setFont(font);
            mnuGenerate->setDefaultAction(entry);
          }
        }
      });
}

// Generates the shown sub-playlist in the background and puts the result on the page without
// saving it. Unsaved edits are asked about first, because the result replaces them.
void TDBMainForm::GenerateFromTemplate(const std::string& iTemplateID) {
  if (!fSlotLoaded || Generating() || !AskSavePlaylist()) return;
  // Sub-playlist and slot are fixed here, so the result goes to the one it was made for even if
  // another tab is selected when it arrives.
  const int subPlaylist = fSubPlaylist;
  const TDateTime slot = fPlaylistSlot;
  const double target = SubPlaylistTarget(fSubPlaylists, subPlaylist);
  const uint64_t ticket = fGenerateRequest.Start();
  // The window stays usable but takes no edit of the hour meanwhile; Cancel
  // (or Escape) leaves the hour as it was and the generator's thread ends
  // on its own, having written nothing.
  auto* progress = new TProgressFormWrapper(fInstance, Translate("Generate"), 0, true, true);
  fGenerateProgress = TRef<IProgressIndicator>(progress);
  fGenerateProgress->SetCurrentItem(FormatDateTimeEx("ddddd t", slot));
  if (TProgressForm* form = progress->GetForm()) {
    // Cancel can arrive through the button and through rejected for the same click. The second
    // call finds no progress window any more and does no harm.
    connect(form->btnCancel, &QPushButton::clicked, this, [this] { GenerateCanceled(); });
    connect(form, &QDialog::rejected, this, [this] { GenerateCanceled(); });
  }
  UpdateActions();
  GenerateHourInBackground(
      this, std::make_shared<TGeneratorRun>(fInstance, fDatabase, slot), iTemplateID, slot, target, -1,
      [this, ticket, subPlaylist, slot](TGeneratedHour iHour, const std::string& iError) {
        // GenerateCanceled drops the request, so a result that arrives after it ends here and the
        // hour stays as it was.
        if (!fGenerateRequest.Take(ticket)) return;
        // The progress is let go before a message is shown, so the error does not appear with the
        // progress still held.
        fGenerateProgress = nullptr;
        UpdateActions();
        // Failure comes in two forms, an error from the run or a message from the generator; the
        // error goes first if both are set.
        if (!iError.empty() || !iHour.Message.empty()) {
          ShowErrorMessage(iError.empty() ? iHour.Message : iError);
          return;
        }
        // The page went on to another hour meanwhile: this one is not its.
        if (!iHour.Generated || !fSlotLoaded || std::fabs(slot - fPlaylistSlot) > 1e-9 ||
            subPlaylist >= int(fPlaylistContent.size()))
          return;
        TRef<TDatabasePlaylist> playlist = fPlaylistContent[size_t(subPlaylist)];
        ReleaseMixEditorEntries();
        playlist->Assign(TRef<ISerializable>(iHour.Generated));
        // Set after Assign, so the page's slot counts whatever base time came with the generated
        // playlist. The content hash is left alone, which makes the new content count as modified
        // until it is saved.
        playlist->SetBaseTime(slot);
        UpdateStatus();
        // An hour the template or the library could not fill leaves air to
        // fill by hand: said with the items that could not be generated.
        std::string report;
        for (const std::string& warning : iHour.Warnings) report += (report.empty() ? "" : "\n") + warning;
        if (!report.empty()) ShowErrorMessage(report);
      });
}

// Null when no generation is running or its progress has no form.
QWidget* TDBMainForm::GenerateProgressWindow() const {
  auto* progress = dynamic_cast<TProgressFormWrapper*>(fGenerateProgress.get());
  return progress ? progress->GetForm() : nullptr;
}

// The request is dropped first, so a result already on its way is refused. With no progress left,
// the cast gives null and Cancel is skipped, which makes a second call harmless.
void TDBMainForm::GenerateCanceled() {
  fGenerateRequest.Drop();
  if (auto* progress = dynamic_cast<TProgressFormWrapper*>(fGenerateProgress.get())) progress->Cancel();
  fGenerateProgress = nullptr;
  UpdateActions();
}

// ---- attributes and export ----------------------------------------------------------

void TDBMainForm::EditPlaylistAttributes() {
  // Edits the attributes of the whole hour, not of one sub-playlist; they reach the database with
  // the next save.
  if (!fSlotLoaded) return;
  QDialog dialog(this);
  dialog.setObjectName("PlaylistAttributesDialog");
  dialog.setWindowTitle(QStr(Translate("Edit Attributes")));
  auto* layout = new QVBoxLayout(&dialog);
  TEditAttributesForm* editor = TEditAttributesForm::CreateEditor(&dialog, fPlaylistStandardAttributes, fInstance);
  // Makes the editor a child widget inside this dialog instead of a window. Qt hides a widget
  // whose window flags change, hence the show() below.
  editor->setWindowFlags(Qt::Widget);
  editor->SetValues(fPlaylistAttributes);
  // The dialog's own buttons serve: the editor's bar is not shown.
  editor->ButtonPanel()->hide();
  layout->addWidget(editor);
  editor->show();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setIcon(PlaylistPageIcon("tessaron__16x16__prebuffer__ok"));
  buttons->button(QDialogButtonBox::Cancel)->setIcon(PlaylistPageIcon("nuvola__16x16__actions__cancel"));
  // Names that CheckNames rejects are reported and the dialog stays open, so the input is not
  // lost.
  connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, editor] {
    try {
      editor->CheckNames();
    } catch (const std::exception& e) {
      ShowErrorMessage(e.what());
      return;
    }
    dialog.accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return;
  fPlaylistAttributes = editor->GetValues();
  // Set on OK even if the values are the same, since attributes are not compared.
  fPlaylistAttributeChanged = true;
  lbAttributes->setText(QStr(AttributeLine()));
}

// Loads a playlist file into the shown sub-playlist, after asking about unsaved edits. A cancelled
// dialog skips the steps that follow a load.
void TDBMainForm::ImportSinglePlaylist() {
  if (!fSlotLoaded || !AskSavePlaylist()) return;
  TRef<IPlaylist> target(fPlaylistContent[size_t(fSubPlaylist)].get());
  if (OpenPlaylistWithDialog(fInstance, target, Translate("Import Playlist"), false, nullptr,
                             TRef<IDatabase>(fDatabase), nullptr)) {
    ReleaseMixEditorEntries();
    // The playlist belongs to the page's hour now, so the slot replaces the base time it came
    // with.
    target->SetBaseTime(fPlaylistSlot);
  }
  UpdateStatus();
}

void TDBMainForm::ExportPlaylist() {
  if (!fSlotLoaded) return;
  // Suggests a file name from date and hour, so names sort by time; an hour at 2 pm ends in -14.
  // The sub-playlist is not part of it.
  std::string file = FormatDateTimeEx("yyyy-mm-dd-hh", fPlaylistSlot);
  // Exports the playlist as it stands on the page, unsaved edits included.
  SavePlaylistWithDialog(fInstance, TRef<IPlaylist>(fPlaylistContent[size_t(fSubPlaylist)].get()),
                         Translate("Save playlist"), file, nullptr);
}

}  // namespace tessaron
