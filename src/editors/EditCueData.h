// The cue data of an item in the cue editor's "Other" tab: the entries
// (track markers and the other kinds a user may add) sorted by time, with
// Add, Remove, Edit, copy, cut, paste, and the import of a cue sheet.  The
// page edits the item's cue data in place.
#pragma once

#include <string>

#include "gui/ConfigForms.h"
#include "gui/PersistentListTreeView.h"

namespace tessaron {

class ICueData;

// Time ("hh:nn:ss.zzz"), Type and Parameter of each entry, kept sorted by time.
class TCueDataTreeView : public TPersistentListTreeView {
 public:
  TCueDataTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  int CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) override;
};

class TEditCueDataForm : public TBaseListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditCueDataForm, .ID = "EditCueData", .Description = "Cue Data");
  TEditCueDataForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The list edited in place; nil: none.
  void SetCueData(const TRef<ICueData>& iCueData);
  TRef<ICueData> GetCueData() const;
  // Appends the tracks of a cue sheet.  When the cue data already holds
  // track markers, "Replace existing track markers?" asks: Yes deletes them
  // first, No keeps them, Cancel imports nothing.
  void ImportCueSheet(const std::string& iFilename);
  // "Import..." and its "Cue Sheet..." entry: the file dialog, then the import.
  void miCueDataImportCueSheetClick();

  QToolButton* tbImport = nullptr;
  QAction* miCueDataImportCueSheet = nullptr;

 protected:
  void FormCreate() override;
};

}  // namespace tessaron
