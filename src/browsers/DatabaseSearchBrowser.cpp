/*
 * Runs a text search against the connected databases and shows the items found in a playlist tree.
 * A search gives one temporary playlist to the chosen databases and keeps the handler each
 * returns; the handlers' messages come back through the form's message queue and switch the button
 * between Go and Stop. The request box is filled from expanded templates and a history of typed
 * texts, read from the configuration on creation. History and ticked fields are written back on
 * destruction. Handlers and captions are parallel lists, filled and cleared together.
 */
#include "browsers/DatabaseSearchBrowser.h"

#include <QCompleter>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Placeholders.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/Menus.h"
#include "gui/MessageDialogEx.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Playlist.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// The request box: its list is made when it drops down (templates are
// expanded with the time of that moment).
class TSearchRequestBox final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Runs before the popup opens, so the entries it adds are part of the list that is shown.
  std::function<void()> OnDropDown;
  // Set while the user picks an entry in the dropped-down list (the box
  // also reports Enter in its text and its completer as a choice).
  bool ChoosingFromList = false;
  void showPopup() override {
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
  }
};

// The configuration key of a search field: its name without "dbsf".
std::string SearchFieldKey(TDatabaseSearchField iField) { return TEnum<TDatabaseSearchField>::ToKey(iField); }

}  // namespace

// Once a base destructor runs, a virtual call no longer reaches this class, so its own clean-up
// has to run here.
TDatabaseSearchBrowserForm::~TDatabaseSearchBrowserForm() { FormDestroy(); }

void TDatabaseSearchBrowserForm::FormCreate() {
  // An empty list for the tree until the first search replaces it.
  fPlaylist = CreateTemporaryPlaylist(fInstance);
  fIsActive = false;
  TBasePlaylistBrowserForm::FormCreate();
  fTreeView->setColumnHidden(TTextPlaylistTreeView::colNumber, true);
  fTreeView->setColumnHidden(TTextPlaylistTreeView::colTime, true);
  // Title and artist share what the narrow columns leave.
  fTreeView->header()->setSectionResizeMode(TTextPlaylistTreeView::colTitle, QHeaderView::Stretch);
  fTreeView->header()->setSectionResizeMode(TTextPlaylistTreeView::colArtist, QHeaderView::Stretch);
  fTreeView->sortByColumn(TTextPlaylistTreeView::colTitle, Qt::AscendingOrder);

  gbSearch = new QGroupBox(QStr(Translate("Search")), this);
  gbSearch->setObjectName("gbSearch");
  auto* box = new QVBoxLayout(gbSearch);
  box->setContentsMargins(4, 2, 4, 4);
  box->setSpacing(2);
  auto* row = new QHBoxLayout();
  auto* request = new TSearchRequestBox(gbSearch);
  request->OnDropDown = [this] { FillRequestList(); };
  cbRequest = request;
  cbRequest->setObjectName("cbRequest");
  cbRequest->setEditable(true);
  // Qt would otherwise add typed text to the list on Enter; the entries come from
  // RefreshRequestItems alone.
  cbRequest->setInsertPolicy(QComboBox::NoInsert);
  // The combo box has the keyboard focus and passes keys to its line edit
  // without filters: Enter and Escape are caught on both.
  cbRequest->installEventFilter(this);
  cbRequest->lineEdit()->installEventFilter(this);
  // Key presses in the open list arrive at its view, mouse releases at the viewport, so
  // eventFilter has to watch both to notice a pick.
  cbRequest->view()->installEventFilter(this);
  cbRequest->view()->viewport()->installEventFilter(this);
  btnSearch = new QPushButton(QStr(Translate("Go")), gbSearch);
  btnSearch->setObjectName("btnSearch");
  btnSearch->setFixedWidth(57);
  row->addWidget(cbRequest, 1);
  row->addWidget(btnSearch);
  box->addLayout(row);
  cbDatabaseID = new QComboBox(gbSearch);
  cbDatabaseID->setObjectName("cbDatabaseID");
  box->addWidget(cbDatabaseID);
  // Puts the search group above what the base class laid out. The cast is unchecked: the form's
  // layout has to be a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, gbSearch);

  mnuSearchFields = new QMenu(this);
  // The line edit's own context menu gives way to the menu of search fields.
  cbRequest->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(cbRequest->lineEdit(), &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& iPos) { mnuSearchFields->popup(cbRequest->lineEdit()->mapToGlobal(iPos)); });
  QObject::connect(btnSearch, &QPushButton::clicked, this, [this] {
    if (fIsActive)
      Stop();
    else
      RunGUICommand([this] { Search(); });
  });
  // Choosing an entry of the drop-down list searches for it at once.
  QObject::connect(cbRequest, &QComboBox::activated, this, [this, request](int iIndex) {
    // The flag is read and cleared in one go, so one pick counts for one activation. An activation
    // without a pick in the list is ignored here; Enter in the text is handled by eventFilter.
    const bool chosen = request->ChoosingFromList;
    request->ChoosingFromList = false;
    if (!chosen || fFillingList || iIndex < 0) return;
    // Search reads its text from the box, so the chosen entry has to stand there first.
    cbRequest->lineEdit()->setText(cbRequest->itemText(iIndex));
    RunGUICommand([this] { Search(); });
  });

  cbDatabaseID->addItem(QStr(Translate("(All databases)")));
  if (TRef<IDatabaseList> databases = fInstance ? fInstance->GetDatabases() : TRef<IDatabaseList>()) {
    std::vector<std::string> captions;
    {
      TReadScope read(*databases);
      for (int32_t i = 0; i < databases->GetCount(); ++i)
        if (TRef<IDatabase> database = databases->GetItem(i)) captions.push_back(database->GetCaption());
    }
    for (const std::string& caption : captions) cbDatabaseID->addItem(QStr(caption));
  }
  cbDatabaseID->setCurrentIndex(0);
  // "(All databases)" and a single database are the same choice: the box
  // shows only when there are two databases or more.
  cbDatabaseID->setVisible(cbDatabaseID->count() > 2);

  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  TDatabaseSearchFields fields;
  for (size_t f = 0; f < TEnumTraits<TDatabaseSearchField>::Count; ++f) {
    const auto field = TDatabaseSearchField(f);
    // A field without a stored value counts as ticked, and without a configuration all of them
    // are.
    if (!config || config->ReadOnOff("preferences", "DatabaseSearch", SearchFieldKey(field), true))
      fields.Include(field);
  }
  FillSearchFieldsMenu(mnuSearchFields, fields);
  if (config) {
    // With the default of 0 no text is too short.
    fMinChars = config->ReadInteger("gui", "DatabaseSearch", "MinChars", 0);
    // Entries are numbered from 0 without gaps and the first empty one ends the list: Item0, Item1
    // and Item3 give two terms.
    for (int i = 0;; ++i) {
      const std::string term = config->ReadString("gui", "SearchTerms", "Item" + std::to_string(i), "");
      if (term.empty()) break;
      fSearchTerms.push_back(term);
    }
    if (fOptions.Contains(boSearchHistory))
      for (int i = 0;; ++i) {
        const std::string text = config->ReadString("preferences", "SearchHistory", "Item" + std::to_string(i), "");
        if (text.empty()) break;
        fHistory.push_back(text);
      }
  }
  if (fOptions.Contains(boSearchAutoComplete) && fOptions.Contains(boSearchHistory)) {
    // The completer works on the box's own model, so it suggests whatever RefreshRequestItems last
    // put there.
    cbRequest->setCompleter(new QCompleter(cbRequest->model(), cbRequest));
    cbRequest->completer()->setCaseSensitivity(Qt::CaseInsensitive);
  } else {
    // An editable combo box comes with a completer of its own, which has to be taken away.
    cbRequest->setCompleter(nullptr);
  }
  RefreshRequestItems();
  UpdateState();
}

void TDatabaseSearchBrowserForm::FormDestroy() {
  // Comes before the base class's clean-up, because removing the observers needs the message
  // queue's handle.
  ReleaseSearches();
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>()) {
    // Without erasing first, a history that became shorter would leave old entries under the
    // higher numbers, and FormCreate would read on into them.
    config->EraseSection("preferences", "SearchHistory");
    for (size_t i = 0; i < fHistory.size(); ++i)
      config->WriteString("preferences", "SearchHistory", "Item" + std::to_string(i), fHistory[i]);
    // The menu is made in FormCreate; if that did not happen, the stored fields stay as they are.
    if (mnuSearchFields) {
      const TDatabaseSearchFields fields = GetSearchFieldsFromMenu(mnuSearchFields);
      for (size_t f = 0; f < TEnumTraits<TDatabaseSearchField>::Count; ++f)
        config->WriteOnOff("preferences", "DatabaseSearch", SearchFieldKey(TDatabaseSearchField(f)),
                           fields.Contains(TDatabaseSearchField(f)));
    }
  }
  TBasePlaylistBrowserForm::FormDestroy();
}

void TDatabaseSearchBrowserForm::RefreshRequestItems() {
  // Clearing the box also clears the text being typed, so it is kept here and put back at the end.
  // Meanwhile fFillingList makes the activation handler ignore the box.
  const QString text = cbRequest->currentText();
  fFillingList = true;
  cbRequest->clear();
  for (const std::string& term : fExpandedSearchTerms) cbRequest->addItem(QStr(term));
  // A copy is sorted, because fHistory has to stay oldest first: Search drops entries from its
  // front.
  std::vector<std::string> history = fHistory;
  std::stable_sort(history.begin(), history.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  for (const std::string& entry : history) cbRequest->addItem(QStr(entry));
  // Adding to an empty box makes its first entry the current one; this undoes that before the
  // typed text returns.
  cbRequest->setCurrentIndex(-1);
  cbRequest->setEditText(text);
  fFillingList = false;
}

void TDatabaseSearchBrowserForm::FillRequestList() {
  // Search also compares its text with these expanded terms, to keep them out of the history.
  fExpandedSearchTerms.clear();
  for (const std::string& term : fSearchTerms)
    fExpandedSearchTerms.push_back(ExpandPlaceholders(term, fInstance, {}, "", Now(), 0));
  RefreshRequestItems();
}

void TDatabaseSearchBrowserForm::ReleaseSearches() {
  // The observers go first, so a search that ends while it is being released has no queue of this
  // form to report to.
  for (const TRef<IDatabaseSearchHandler>& handler : fSearchHandlers)
    if (fMessageQueue) handler->RemoveObserver(fMessageQueue->GetHandle());
  // Releasing a handler stops its search.
  fSearchHandlers.clear();
  // ProcessMessage finds a caption by its handler's index, so both lists have to be emptied
  // together.
  fSearchCaptions.clear();
}

void TDatabaseSearchBrowserForm::Search() {
  const std::string text = StdStr(cbRequest->currentText());
  // Counted in UTF-16 units, not bytes: with a minimum of 3, two accented letters are too short
  // although they take four bytes in UTF-8. The check comes before any change, so the previous
  // results stay.
  if (QStr(text).size() < fMinChars) {
    ShowErrorMessage(FormatMessageText(Translate("Please enter at least %d characters."), {std::to_string(fMinChars)}));
    return;
  }
  // Only a new text is recorded: neither an expanded template nor one already in the history,
  // which keeps its old place.
  if (fOptions.Contains(boSearchHistory) &&
      std::find(fExpandedSearchTerms.begin(), fExpandedSearchTerms.end(), text) == fExpandedSearchTerms.end() &&
      std::find(fHistory.begin(), fHistory.end(), text) == fHistory.end()) {
    while (fHistory.size() > 20) fHistory.erase(fHistory.begin());
    fHistory.push_back(text);
    RefreshRequestItems();
  }

  // The old searches stop, and the new one fills a list of its own: a
  // search still finishing its last batch can only reach the old list.
  ReleaseSearches();
  fPlaylist = CreateTemporaryPlaylist(fInstance);
  fTreeView->SetList(TRef<IBaseList>(fPlaylist.get()));

  const TDatabaseSearchFields fields = GetSearchFieldsFromMenu(mnuSearchFields);
  std::vector<TRef<IDatabase>> databases;
  if (TRef<IDatabaseList> list = fInstance ? fInstance->GetDatabases() : TRef<IDatabaseList>()) {
    // The references are collected inside the read scope and the searches start after it, so the
    // list is not held while a database works or an error message waits for the user.
    TReadScope read(*list);
    for (int32_t i = 0; i < list->GetCount(); ++i) databases.push_back(list->GetItem(i));
  }
  const int chosen = cbDatabaseID->currentIndex();
  for (size_t i = 0; i < databases.size(); ++i) {
    const TRef<IDatabase>& database = databases[i];
    // Entry 0 means all databases, entry n the list position n - 1: with entry 2 chosen, only i =
    // 1 gets past this line.
    if (chosen > 0 && chosen != int(i) + 1) continue;
    // A database that is not connected is passed over without a message; if none is left, the
    // button ends on Go.
    if (!database || database->GetState() != dsConnected) continue;
    try {
      TRef<IDatabaseSearchHandler> handler = database->SearchItems(text, fields, fPlaylist);
      if (!handler) continue;
      handler->AddObserver(fMessageQueue->GetHandle());
      fSearchHandlers.push_back(handler);
      fSearchCaptions.push_back(database->GetCaption());
    } catch (const std::exception& e) {
      // The failure of one database is reported and the loop goes on with the next.
      ShowErrorMessage(
          FormatMessageText(Translate("Error searching %s: %s"), {database->GetCaption(), std::string(e.what())}));
    }
  }
  cbRequest->lineEdit()->selectAll();
  // Asks the handlers themselves, so a search that has ended by now is noticed without its
  // message.
  UpdateState();
}

void TDatabaseSearchBrowserForm::Stop() {
  // With the handlers gone UpdateState finds nothing active and returns the button to Go;
  // fPlaylist is not touched.
  ReleaseSearches();
  UpdateState();
}

void TDatabaseSearchBrowserForm::UpdateState() {
  // One active handler is enough: with three databases the button stays on Stop until the last
  // search ends.
  const bool active = std::any_of(fSearchHandlers.begin(), fSearchHandlers.end(),
                                  [](const TRef<IDatabaseSearchHandler>& h) { return h->IsActive(); });
  // Without a change nothing is touched, so the end of one search among several does not move the
  // focus.
  if (active == fIsActive) return;
  fIsActive = active;
  btnSearch->setText(QStr(Translate(active ? "Stop" : "Go")));
  cbRequest->setEnabled(!active);
  cbDatabaseID->setEnabled(!active);
  // Disabling the box took the focus from it; it gets it back unless the page is hidden.
  if (!active && cbRequest->isVisible()) cbRequest->setFocus();
}

// The end of a search carries data only when it failed. A sender missing from fSearchHandlers
// belongs to a released search, and its error is not shown.
void TDatabaseSearchBrowserForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() == "SEARCH_DONE") {
    UpdateState();
    // The search runs apart from the window: its failure comes with its end.
    if (iMessage->GetDataCount() > 0)
      for (size_t i = 0; i < fSearchHandlers.size(); ++i)
        if (fSearchHandlers[i]->GetObjectID() == iMessage->GetSender()) {
          ShowErrorMessage(FormatMessageText(Translate("Error searching %s: %s"),
                                             {fSearchCaptions[i], iMessage->GetData(0).AsString()}));
          break;
        }
  }
  TBasePlaylistBrowserForm::ProcessMessage(iMessage);
}

bool TDatabaseSearchBrowserForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (cbRequest && (iWatched == cbRequest->view() || iWatched == cbRequest->view()->viewport())) {
    const bool pick =
        iEvent->type() == QEvent::MouseButtonRelease ||
        (iEvent->type() == QEvent::KeyPress && (static_cast<QKeyEvent*>(iEvent)->key() == Qt::Key_Return ||
                                                static_cast<QKeyEvent*>(iEvent)->key() == Qt::Key_Enter));
    // The event is only noted, not consumed: the box still has to handle it and report the
    // activation that reads this flag.
    if (pick) static_cast<TSearchRequestBox*>(cbRequest)->ChoosingFromList = true;
  }
  if (cbRequest && (iWatched == cbRequest || iWatched == cbRequest->lineEdit()) && iEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(iEvent);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      RunGUICommand([this] { Search(); });
      // Consumed, or the combo box would handle the same Enter as well.
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      Stop();
      return true;
    }
  }
  return TBasePlaylistBrowserForm::eventFilter(iWatched, iEvent);
}

}  // namespace tessaron
