// Mass edit: fields of many playlist items changed at once (title, artist,
// ending, type, comment, one attribute, colour, amplification), their
// metadata read again from file tags, sidecar files or the database, and
// written back to those three places.  The database window's item list and
// the playout window's playlist grid open it on a selection.
//
// The dialog works on a copy of the items: each "Apply" changes every item
// of the copy; OK assigns the copy's items to the caller's, position by
// position; Cancel leaves the caller's items as they were (what the export
// buttons wrote to tags, sidecars or the database stays written).
//
// The colour dialog's custom colours are kept in "preferences", section
// "CustomColors".
#pragma once

#include <QDialog>
#include <string>

#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace tessaron {

class TMassEditItemForm : public QDialog {
 public:
  TMassEditItemForm(QWidget* iOwner, bool iAllowDatabaseImportExport, const TRef<IPlaylist>& iOriginalPlaylist,
                    const TRef<IInstanceData>& iInstance);
  ~TMassEditItemForm() override;

  // The working copy.
  const TRef<IPlaylist>& Playlist() const noexcept { return fPlaylist; }
  bool Modified() const noexcept { return fModified; }

  // The commands (the buttons'; also for tests).
  void ApplyTitle();
  void ApplyArtist();
  void ApplyEndType();
  void ApplyItemType();
  void ApplyComment();
  void ApplyAttribute();
  void ApplyColor();
  void ApplyAmplification();
  void RereadDatabase();
  void RereadQMD();
  void RereadFileTag();
  // Each asks first; the lines of the progress dialog are answered too.
  std::vector<std::string> ExportDatabase();
  std::vector<std::string> ExportQMD();
  std::vector<std::string> ExportFileTag();
  // The swatch's colour (what a choice in the colour dialog sets) and
  // "Reset" (no colour).
  void SetSwatchColor(TColor iColor);
  void ResetColor();
  void ChooseColor();
  void AttributeNameChanged();

  QLineEdit* edTitle = nullptr;
  QLineEdit* edArtist = nullptr;
  QLineEdit* edEndType = nullptr;
  QComboBox* cbItemType = nullptr;
  QPlainTextEdit* memComment = nullptr;
  QComboBox* cbAttributeName = nullptr;
  QComboBox* cbAttributeValue = nullptr;
  QPushButton* shColor = nullptr;
  QPushButton* btnResetColor = nullptr;
  QSpinBox* udAmplification = nullptr;
  QPushButton* btnApplyAttribute = nullptr;
  QPushButton* btnRereadTag = nullptr;
  QPushButton* btnRereadQMD = nullptr;
  QPushButton* btnRereadDatabase = nullptr;
  QPushButton* btnExportFileTag = nullptr;
  QPushButton* btnExportQMD = nullptr;
  QPushButton* btnExportDatabase = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QTreeWidget* fTreeView = nullptr;

  void accept() override;

 private:
  template <class F>
  void Apply(F&& iChange);
  void LoadCommonValues();
  void ShowItems();
  void Changed();
  std::vector<std::string> Export(const std::string& iWhat);

  TRef<IInstanceData> fInstance;
  TRef<IPlaylist> fOriginalPlaylist;
  TRef<IPlaylist> fPlaylist;
  bool fAllowDatabaseImportExport = false;
  bool fModified = false;
  TColor fSwatchColor = 0;
  bool fHasColor = false;
};

// The playout window's playlist grid opens this dialog (called at start-up
// with the database window's classes).
void InstallMassEditDialog();

}  // namespace tessaron
