// The database search: one or all connected databases are searched for a
// text in the ticked fields, and the items found fill the result list while
// the databases' searches run in the background.  Every search has a result
// list of its own: a search that was stopped or replaced can never add to
// the list the user sees now.  Keeps a history of search texts and offers
// the configured search templates.
#pragma once

#include <string>
#include <vector>

#include "browsers/Browser.h"
#include "interfaces/ConfigObjects.h"

class QComboBox;
class QGroupBox;
class QMenu;
class QPushButton;

namespace tessaron {

class TDatabaseSearchBrowserForm : public TBasePlaylistBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseSearchBrowserForm, .ID = "DatabaseSearchBrowser",
                            .Description = "Database Search");
  using TBasePlaylistBrowserForm::TBasePlaylistBrowserForm;
  ~TDatabaseSearchBrowserForm() override;
  TBrowserImage GetImage() override { return BI_DATABASE; }

  // Searches for the request box's text (the message for too short a text).
  void Search();
  // Stops the running searches; their results so far stay.
  void Stop();
  bool IsSearching() const noexcept { return fIsActive; }
  // Oldest first.
  const std::vector<std::string>& GetHistory() const noexcept { return fHistory; }
  // The drop-down list: the templates expanded now, then the history in
  // alphabetical order.
  void FillRequestList();
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

  QGroupBox* gbSearch = nullptr;
  QComboBox* cbRequest = nullptr;
  QPushButton* btnSearch = nullptr;
  QComboBox* cbDatabaseID = nullptr;
  QMenu* mnuSearchFields = nullptr;

 protected:
  std::string GetColumnConfigSection() override { return "DatabaseSearchBrowser"; }
  void FormCreate() override;
  void FormDestroy() override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void UpdateState();
  void ReleaseSearches();
  // The request box's list, kept in step with the history.
  void RefreshRequestItems();

  int32_t fMinChars = 0;
  bool fIsActive = false;
  std::vector<TRef<IDatabaseSearchHandler>> fSearchHandlers;
  // The caption of each search's database, for its error message.
  std::vector<std::string> fSearchCaptions;
  std::vector<std::string> fSearchTerms;
  std::vector<std::string> fExpandedSearchTerms;
  std::vector<std::string> fHistory;
  bool fFillingList = false;
};

}  // namespace tessaron
