/*
 * Shows databases as browser pages, either as a tree of their content or as the playlist of one
 * chosen hour. In the hour page the date, hour, database and step controls all lead to ShowSlot,
 * which adjusts the time, sets the controls, empties the list and asks the database in the
 * background. Answers carry a ticket and are ignored once a newer request has replaced it.
 * LoadEntries must have filled the database box before ShowSlot has anything to ask. The load,
 * append, merge and copy commands work on fPlaylist, whose content ShowSlot replaces.
 */
#include "browsers/DatabaseBrowser.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QHeaderView>
#include <QVBoxLayout>
#include <cmath>

#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "browsers/DatabaseSearchBrowser.h"
#include "browsers/DatabaseTreeView.h"
#include "gui/BackgroundCall.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "browsers/PlaylistComparison.h"
#include "gui/PlaylistDialogs.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/Clock.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Engine.h"
#include "interfaces/Playlist.h"
#include "interfaces/Playout.h"
#include "interfaces/Strings.h"
#include "model/Playlist.h"

namespace tessaron {

// ---------------------------------------------------------------------------
// The database tree browser

TBaseDatabaseBrowserForm::~TBaseDatabaseBrowserForm() {
  // Deleted here because Qt's own child cleanup runs in the QWidget destructor, when this class's
  // part of the object is already gone. Both pointers name the same tree, so both are cleared
  // before the base destructors run.
  delete fTreeView;
  fTreeView = nullptr;
  fVirtualTree = nullptr;
}

void TBaseDatabaseBrowserForm::FormCreate() {
  TBaseVTBrowserForm::FormCreate();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without any library the tree is empty: the page says why and what to do.
  lblNoLibrary = new QLabel(QStr(Translate("There is no music library yet. Start the program once with \"-mode db\" "
                                           "to create one, or add a database in the configuration.")),
                            this);
  lblNoLibrary->setObjectName("lblNoLibrary");
  lblNoLibrary->setWordWrap(true);
  lblNoLibrary->setMargin(6);
  lblNoLibrary->setVisible(false);
  layout->addWidget(lblNoLibrary);
  fTreeView = new TDatabaseTreeView(this, fInstance);
  layout->addWidget(fTreeView);
  fVirtualTree = fTreeView;
  // Key presses in the tree reach this form's eventFilter before the tree handles them.
  fTreeView->installEventFilter(this);
  QObject::connect(fTreeView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& iIndex) {
    // The current node decides what is inserted; the clicked index just confirms that a row was
    // hit. A double click on a node that is no item inserts nothing.
    if (fTreeView->IsItemNode(fTreeView->currentIndex()) && iIndex.isValid())
      InsertSelection();
  });
  LoadSkinSettings();
  // Comes last because loading uses both the hint label and the tree.
  Reload();
}

bool TBaseDatabaseBrowserForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == fTreeView && iEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(iEvent);
    // Key_Enter is the key on the numeric pad. Returning true keeps the press from the tree;
    // without a selection it travels on as usual.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        fTreeView->selectionModel()->hasSelection()) {
      InsertSelection();
      return true;
    }
  }
  return TBaseVTBrowserForm::eventFilter(iWatched, iEvent);
}

void TBaseDatabaseBrowserForm::InsertSelection() {
  if (!fTreeView) return;
  fTreeView->WithSelection([this](const TRef<IPlaylist>& iSelection) {
    // The inner lambda borrows iSelection by reference, so RunGUICommand has to run it before the
    // callback returns.
    if (fOnInsert && iSelection->GetCount() > 0) RunGUICommand([&] { fOnInsert(this, iSelection, ipDefault); });
  });
}

TRef<IPlaylist> TBaseDatabaseBrowserForm::GetSelection() {
  return fTreeView ? fTreeView->GetSelection() : TBaseVTBrowserForm::GetSelection();
}

void TBaseDatabaseBrowserForm::ShowLibraryHint() {
  TRef<IDatabaseList> databases = fInstance ? fInstance->GetDatabases() : TRef<IDatabaseList>();
  // A missing instance or database list counts as no library. A database that is switched off
  // still counts as one, since just the number of entries is asked.
  bool none = true;
  if (databases) {
    TReadScope read(*databases);
    none = databases->GetCount() == 0;
  }
  if (lblNoLibrary) lblNoLibrary->setVisible(none);
}

void TBaseDatabaseBrowserForm::showEvent(QShowEvent* iEvent) {
  // Databases may have come or gone while the page was hidden, so the hint is decided again at
  // each show.
  ShowLibraryHint();
  TBaseVTBrowserForm::showEvent(iEvent);
}

void TDatabaseBrowserForm::Reload() {
  ShowLibraryHint();
  if (fTreeView) fTreeView->ReloadFocusedLevel();
}

// ---------------------------------------------------------------------------
// The hour playlist browser

namespace {

// A slot counts days from this base date, with the time of day as the fraction: 1.75 is 18:00 on
// the day after it. Using floor keeps negative slots on the earlier day, so -0.25 belongs to day
// -1.
QDate DateOfSlot(TDateTime iSlot) { return QDate(1899, 12, 30).addDays(qint64(std::floor(iSlot))); }

TDateTime SlotOfDate(const QDate& iDate) { return TDateTime(QDate(1899, 12, 30).daysTo(iDate)); }

// Whole minutes: an hour stepped back and forth stays on the hour.
TDateTime RoundedSlot(TDateTime iSlot) { return std::round(iSlot * 1440.0) / 1440.0; }

int HourOfSlot(TDateTime iSlot) {
  const double day = std::floor(iSlot);
  // An hour such as 7/24 may come back from the multiplication slightly below 7, and floor alone
  // would make it 6; the small addition prevents that. It can also lift a time just before
  // midnight to 24, which the clamp holds at 23, so the result is a valid row of the hour box.
  return std::clamp(int(std::floor((iSlot - day) * 24.0 + 1e-6)), 0, 23);
}

QToolButton* DatabasePlaylistButton(QWidget* iParent, const char* iName, const char* iImage,
                                    QStyle::StandardPixmap iStandard) {
  auto* button = new QToolButton(iParent);
  button->setObjectName(iName);
  button->setFixedSize(21, 21);
  button->setAutoRaise(true);
  // The style's standard icon where the icon store has none.
  const QImage& image = PNGStore().GetPNG(iImage, 16);
  button->setIcon(image.isNull() ? button->style()->standardIcon(iStandard) : QIcon(QPixmap::fromImage(image)));
  return button;
}

}  // namespace

TDatabasePlaylistBrowserForm::~TDatabasePlaylistBrowserForm() = default;

void TDatabasePlaylistBrowserForm::FormCreate() {
  // ShowSlot later replaces the content of this list, not the object, so whoever holds it sees the
  // new hour.
  fPlaylist = CreateTemporaryPlaylist(fInstance);
  TBasePlaylistBrowserForm::FormCreate();

  // Relies on the base FormCreate having installed a QVBoxLayout; the cast does not check it.
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  cbDatabaseID = new QComboBox(this);
  cbDatabaseID->setObjectName("cbDatabaseID");
  // Shown when the databases answered with more than one entry.
  cbDatabaseID->setVisible(false);
  pnlTopBottom = new QWidget(this);
  pnlTopBottom->setObjectName("pnlTopBottom");
  auto* row = new QHBoxLayout(pnlTopBottom);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  dtpPlaylistDate = new QDateEdit(pnlTopBottom);
  dtpPlaylistDate->setObjectName("dtpPlaylistDate");
  dtpPlaylistDate->setCalendarPopup(true);
  btnPrevious = DatabasePlaylistButton(pnlTopBottom, "btnPrevious", "nuvola__16x16__actions__1leftarrow", QStyle::SP_ArrowLeft);
  cbPlaylistHour = new QComboBox(pnlTopBottom);
  cbPlaylistHour->setObjectName("cbPlaylistHour");
  // As wide as its longest hour ("12:00 PM" on a 12-hour clock).
  cbPlaylistHour->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cbPlaylistHour->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  btnNext = DatabasePlaylistButton(pnlTopBottom, "btnNext", "nuvola__16x16__actions__1rightarrow", QStyle::SP_ArrowRight);
  btnMenu = DatabasePlaylistButton(pnlTopBottom, "btnMenu", "nuvola__16x16__actions__misc", QStyle::SP_ToolBarVerticalExtensionButton);
  row->addWidget(dtpPlaylistDate, 1);
  row->addWidget(btnPrevious);
  row->addWidget(cbPlaylistHour);
  row->addWidget(btnNext);
  row->addWidget(btnMenu);
  lblErrorMessage = new QLabel(this);
  lblErrorMessage->setObjectName("lblErrorMessage");
  lblErrorMessage->setWordWrap(true);
  lblErrorMessage->hide();
  // Positions 0 and 1 put the controls above what the base class laid out, while the error text
  // goes to the end.
  layout->insertWidget(0, cbDatabaseID);
  layout->insertWidget(1, pnlTopBottom);
  layout->addWidget(lblErrorMessage);

  mnuActions = new QMenu(this);
  miLoad = mnuActions->addAction(QStr(Translate("Load into playlist")));
  miInsert = mnuActions->addAction(QStr(Translate("Insert into playlist")));
  miInsert->setVisible(false);
  btnAppend = mnuActions->addAction(QStr(Translate("Append to playlist")));
  mnuActions->addSeparator();
  miMerge = mnuActions->addAction(QStr(Translate("Merge into playlist")));
  miMerge->setVisible(false);
  mnuActions->addSeparator();
  miCopy = mnuActions->addAction(QStr(Translate("Copy to clipboard")));
  QObject::connect(miLoad, &QAction::triggered, this, [this] { RunGUICommand([this] { LoadIntoPlaylist(); }); });
  QObject::connect(miInsert, &QAction::triggered, this, [this] {
    if (fOnInsert) RunGUICommand([this] { fOnInsert(this, fPlaylist, ipDefault); });
  });
  QObject::connect(btnAppend, &QAction::triggered, this, [this] { RunGUICommand([this] { AppendToPlaylist(); }); });
  QObject::connect(miMerge, &QAction::triggered, this, [this] { RunGUICommand([this] { MergeIntoPlaylist(); }); });
  QObject::connect(miCopy, &QAction::triggered, this,
                   [this] { RunGUICommand([this] { CopyPlaylistToClipboard(fPlaylist); }); });
  QObject::connect(btnMenu, &QToolButton::clicked, this,
                   [this] { mnuActions->popup(btnMenu->mapToGlobal(QPoint(0, btnMenu->height()))); });

  // The view: read-only, no Time column, sorted by position.
  fTreeView->setColumnHidden(TTextPlaylistTreeView::colTime, true);
  fTreeView->header()->setSectionResizeMode(TTextPlaylistTreeView::colTitle, QHeaderView::Stretch);
  fTreeView->sortByColumn(TTextPlaylistTreeView::colNumber, Qt::AscendingOrder);

  // The row number in the box is the hour itself, which ShowSlot and ShowChosenSlot depend on.
  // Filling it before the signals are connected keeps the first added row from starting a load.
  for (int h = 0; h < 24; ++h) cbPlaylistHour->addItem(QStr(FormatDateTimeEx("t", h / 24.0)));

  // The date follows by itself across midnight: slot 3.0 minus one hour is about 2.958, which is
  // 23:00 on day 2.
  QObject::connect(btnPrevious, &QToolButton::clicked, this, [this] { ShowSlot(fPlaylistSlot - 1.0 / 24.0); });
  QObject::connect(btnNext, &QToolButton::clicked, this, [this] { ShowSlot(fPlaylistSlot + 1.0 / 24.0); });
  QObject::connect(dtpPlaylistDate, &QDateEdit::dateChanged, this, [this] { ShowChosenSlot(); });
  QObject::connect(cbPlaylistHour, &QComboBox::currentIndexChanged, this, [this] { ShowChosenSlot(); });
  QObject::connect(cbDatabaseID, &QComboBox::currentIndexChanged, this, [this] { ShowSlot(fPlaylistSlot); });

  const TDateTime now = Now();
  // Cuts the time to the start of the hour: 5.6 times 24 is 134.4, and 134 / 24 is 14:00 on day 5.
  // No database is known yet, so this call just sets the controls; the first load follows from
  // ShowEntries.
  ShowSlot(std::floor(now * 24.0) / 24.0);
  LoadEntries();
}

namespace {

// The sub-playlists of the databases the hour playlist browser offers, as
// their databases answered on the loading thread (nil: none, or the
// database raised).
struct TDatabasePlaylistEntries {
  // Holds one element per database asked, in the same order, so that ShowEntries can pair them by
  // index.
  std::vector<TRef<IStrings>> Names;
  std::string Error;
};

}  // namespace

void TDatabasePlaylistBrowserForm::LoadEntries() {
  std::vector<TRef<IDatabase>> enabled;
  int32_t count = 0;
  if (TRef<IDatabaseList> databases = fInstance ? fInstance->GetDatabases() : TRef<IDatabaseList>()) {
    // The lock covers just the collecting of references. The slow calls work on the collected
    // vector, so they do not hold up others who need the list.
    TReadScope read(*databases);
    // Counts disabled databases too; ShowEntries uses the number to decide on the captions.
    count = databases->GetCount();
    for (int32_t i = 0; i < count; ++i)
      if (TRef<IDatabase> database = databases->GetItem(i); database && database->GetEnabled())
        enabled.push_back(database);
  }
  // A database server answers on a thread of its own: the box fills when
  // every database answered, and a server that hangs keeps it empty, never
  // the window.
  const uint64_t ticket = fEntriesRequest.Start();
  RunInBackground<TDatabasePlaylistEntries>(
      this, "DatabasePlaylistEntries",
      [enabled] {
        TDatabasePlaylistEntries result;
        for (const TRef<IDatabase>& database : enabled) {
          TRef<IStrings> names;
          // Caught per database, so one that fails does not cost the others their entries. Its
          // null is still pushed below to keep the indexes in step, and the first error text is
          // the one kept.
          try {
            names = database->GetSubPlaylists();
          } catch (const std::exception& e) {
            if (result.Error.empty()) result.Error = e.what();
          }
          result.Names.push_back(names);
        }
        return result;
      },
      [this, ticket, enabled, count](TDatabasePlaylistEntries iEntries, const std::string& iError) {
        // An answer whose request has been replaced in the meantime must not refill the box.
        if (!fEntriesRequest.Take(ticket)) return;
        // Has to come before the error text is set, because it ends in ShowSlot, which hides the
        // error label.
        ShowEntries(enabled, count, iEntries.Names);
        // An error of the background call as a whole takes precedence over one noted for a single
        // database.
        const std::string error = iError.empty() ? iEntries.Error : iError;
        if (!error.empty()) {
          lblErrorMessage->setText(QStr(FormatMessageText(Translate("Error: %s"), {error})));
          lblErrorMessage->show();
        }
      });
}

void TDatabasePlaylistBrowserForm::ShowEntries(const std::vector<TRef<IDatabase>>& iDatabases, int32_t iCount,
                                               const std::vector<TRef<IStrings>>& iNames) {
  // The entries of the database box: a database with one sub-playlist is
  // one entry, one with several an entry per sub-playlist.
  fDatabases.clear();
  // Both vectors run parallel to the rows of the box: row n stands for sub-playlist
  // fSubPlaylists[n] of fDatabases[n]. Whatever adds a row must add to both.
  fSubPlaylists.clear();
  {
    // Clearing and adding rows changes the current index, and each change would start a load from
    // half-filled vectors. The ShowSlot call at the end does it once instead.
    const QSignalBlocker quiet(cbDatabaseID);
    cbDatabaseID->clear();
    // If the background call failed, iNames is empty and the box ends up without rows.
    for (size_t d = 0; d < iDatabases.size() && d < iNames.size(); ++d) {
      const TRef<IDatabase>& database = iDatabases[d];
      const TRef<IStrings>& names = iNames[d];
      // A database that gave no names adds no row.
      const int32_t subCount = names ? names->GetCount() : 0;
      if (subCount == 1) {
        cbDatabaseID->addItem(QStr(database->GetCaption()));
        fDatabases.push_back(database);
        fSubPlaylists.push_back(0);
        continue;
      }
      for (int32_t j = 0; j < subCount; ++j) {
        const std::string name = names->GetItem(j);
        // With two databases a row reads "Archive - Morning", with one just "Morning". A disabled
        // second database also brings the prefix, as iCount includes it.
        cbDatabaseID->addItem(
            QStr(iCount < 2 ? name : FormatMessageText("%s - %s", {database->GetCaption(), name})));
        fDatabases.push_back(database);
        fSubPlaylists.push_back(j);
      }
    }
    if (cbDatabaseID->count() > 0) cbDatabaseID->setCurrentIndex(0);
  }
  // A single row needs no choice, so the box stays hidden, but its index 0 still tells ShowSlot
  // which database to ask.
  cbDatabaseID->setVisible(cbDatabaseID->count() > 1);
  ShowSlot(fPlaylistSlot);
}

void TDatabasePlaylistBrowserForm::ShowChosenSlot() {
  // ShowSlot sets the date and the hour one after the other, and each signal would otherwise come
  // back here with one new and one old value.
  if (fShowing) return;
  // Day 3 with row 18 gives 3.75. Without a current row the index is -1, which max turns into hour
  // 0.
  ShowSlot(SlotOfDate(dtpPlaylistDate->date()) + std::max(cbPlaylistHour->currentIndex(), 0) / 24.0);
}

void TDatabasePlaylistBrowserForm::ShowSlot(TDateTime iSlot) {
  // The destructor clears the flag on each way out, including the early return below and an
  // exception.
  struct TShowingFlag {
    bool& Flag;
    explicit TShowingFlag(bool& iFlag) : Flag(iFlag) { Flag = true; }
    ~TShowingFlag() { Flag = false; }
  } showing(fShowing);
  TDateTime x = RoundedSlot(iSlot);
  // Within the first hour of a day the minutes are dropped: 3.02, about 00:29, becomes 3.0. Other
  // hours keep their minutes.
  if (HourOfSlot(x) == 0) x = std::round(x);
  fPlaylistSlot = x;
  dtpPlaylistDate->setDate(DateOfSlot(x));
  cbPlaylistHour->setCurrentIndex(HourOfSlot(x));
  // The hour shown before is not this one's: the list waits empty.
  fPlaylist->Clear();
  lblErrorMessage->hide();
  const int entry = cbDatabaseID->currentIndex();
  if (entry < 0 || entry >= int(fDatabases.size())) {
    // With no database to ask, an answer still under way for the former slot must not fill the
    // list.
    fPlaylistRequest.Drop();
    return;
  }
  // The database answers on a thread of its own; only the newest request's
  // answer is shown.
  const uint64_t request = fPlaylistRequest.Start();
  // Copied out of the members, since the box may be refilled while the background thread is still
  // working.
  const TRef<IDatabase> database = fDatabases[size_t(entry)];
  const int32_t subPlaylist = fSubPlaylists[size_t(entry)];
  RunInBackground<TRef<IPlaylist>>(
      this, "DatabasePlaylistLoad", [database, x, subPlaylist] { return database->GetPlaylist(x, subPlaylist); },
      [this, request](TRef<IPlaylist> iPlaylist, const std::string& iError) {
        if (!fPlaylistRequest.Take(request)) return;
        if (!iError.empty()) {
          fPlaylist->Clear();
          lblErrorMessage->setText(QStr(FormatMessageText(Translate("Error: %s"), {iError})));
          lblErrorMessage->show();
        } else if (iPlaylist) {
          // A null playlist without an error needs no branch, as the list was already emptied
          // above.
          fPlaylist->Assign(TRef<ISerializable>(iPlaylist.get()));
        }
      });
}

void TDatabasePlaylistBrowserForm::Reload() { ShowSlot(fPlaylistSlot); }

// The target is the playlist of the first playback control. Without an engine or a control the
// result is null, and the three commands below then do nothing.
TRef<IPlaylist> TDatabasePlaylistBrowserForm::EnginePlaylist() {
  TRef<IEngine> engine = fInstance ? fInstance->GetEngine() : TRef<IEngine>();
  if (!engine || engine->GetPlaybackControlCount() < 1) return {};
  return TRef<IPlaylist>(engine->GetPlaybackControl(0).get());
}

void TDatabasePlaylistBrowserForm::LoadIntoPlaylist() {
  if (TRef<IPlaylist> target = EnginePlaylist())
    target->Copy(TRef<IPersistentList>(fPlaylist.get()), true);
}

void TDatabasePlaylistBrowserForm::AppendToPlaylist() {
  if (TRef<IPlaylist> target = EnginePlaylist()) {
    // The target receives a clone, so the next ShowSlot can empty fPlaylist without touching what
    // was appended.
    TRef<IPersistentList> copy = fPlaylist->Clone(true);
    target->Append(TRef<IBaseList>(copy.get()), true);
  }
}

void TDatabasePlaylistBrowserForm::MergeIntoPlaylist() {
  TRef<IPlaylist> target = EnginePlaylist();
  if (!target) return;
  // The unique_ptr deletes the dialog as soon as exec returns; with the parent alone it would live
  // as long as this page.
  std::unique_ptr<TMergePlaylistForm> form(TMergePlaylistForm::Create(this, fPlaylist, target, fInstance));
  form->setWindowModality(Qt::ApplicationModal);
  form->exec();
}

// ---------------------------------------------------------------------------

void RegisterDatabaseBrowserClasses(const TRef<IFactory>& iFactory) {
  // Each page is registered under the IID of IBrowser; a further page of this group needs its own
  // line here.
  RegisterBrowserClass<TDatabaseBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserClass<TDatabaseSearchBrowserForm>(iFactory, IBrowser::IID);
  RegisterBrowserClass<TDatabasePlaylistBrowserForm>(iFactory, IBrowser::IID);
}

}  // namespace tessaron
