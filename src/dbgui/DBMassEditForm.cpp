/*
 * Edits many playlist items at once on cloned working copies. Each Apply button writes one field
 * into all copies, and the re-read buttons refresh the copies from file tags, QMD or the database;
 * both then rebuild the list and enable OK. OK assigns the copies back to the caller's items by
 * index, so the two playlists must stay in the same order, while Cancel leaves the caller's items
 * alone. The exports are different: they write the copies out at once, and a later Cancel does not
 * take that back. The last function makes the dialog available to the playlist windows.
 */
#include "dbgui/DBMassEditForm.h"

#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/ProgressDialog.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/Graphics.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"
#include "playoutwindow/PlaybackTreeView.h"

namespace tessaron {

namespace {

QIcon EditIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

// Buttons in a dialog are auto-default unless told otherwise; without this, Enter in one of the
// line edits could press one of them.
QPushButton* ApplyButton(QWidget* iParent) {
  auto* button = new QPushButton(EditIcon("tessaron__16x16__prebuffer__ok"), QStr(Translate("Apply")), iParent);
  button->setAutoDefault(false);
  return button;
}

// Translates the text itself, so callers pass the untranslated one. Auto-default is off for the
// same reason as in ApplyButton.
QPushButton* Button(const char* iText, const char* iIcon, QWidget* iParent) {
  auto* button = new QPushButton(EditIcon(iIcon), QStr(Translate(iText)), iParent);
  button->setAutoDefault(false);
  return button;
}

// Sorting has to come first, as std::unique removes only neighbouring duplicates: b, a, b becomes
// a, b, b and then a, b. The parameter is a copy, so the caller's list keeps its order.
std::vector<std::string> SortedUnique(std::vector<std::string> iValues) {
  std::sort(iValues.begin(), iValues.end());
  iValues.erase(std::unique(iValues.begin(), iValues.end()), iValues.end());
  return iValues;
}

}  // namespace

// The working copy is made before the widgets because the calls at the end, LoadCommonValues and
// ShowItems, read fPlaylist.
TMassEditItemForm::TMassEditItemForm(QWidget* iOwner, bool iAllowDatabaseImportExport,
                                     const TRef<IPlaylist>& iOriginalPlaylist, const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner),
      fInstance(iInstance),
      fOriginalPlaylist(iOriginalPlaylist),
      fAllowDatabaseImportExport(iAllowDatabaseImportExport) {
  setObjectName("MassEditItemForm");
  setWindowTitle(QStr(Translate("Mass Edit")));
  setWindowIcon(EditIcon("nuvola__16x16__actions__pencil"));
  // The working copy: the caller's items stay as they are until OK.
  TRef<TPlaylist> copy = CreateObject<TPlaylist>(fInstance);
  // Cloned in the caller's order, since accept pairs originals and copies by index.
  for (int32_t i = 0; fOriginalPlaylist && i < fOriginalPlaylist->GetCount(); ++i)
    if (TRef<IPlaylistItem> item = fOriginalPlaylist->GetItem(i))
      copy->Add(Supports<IPlaylistItem>(item->Clone()));
  fPlaylist = TRef<IPlaylist>(copy.get());

  auto* layout = new QHBoxLayout(this);
  fTreeView = new QTreeWidget(this);
  fTreeView->setObjectName("MassEditPlaylist");
  fTreeView->setRootIsDecorated(false);
  fTreeView->setUniformRowHeights(true);
  fTreeView->setHeaderLabels({QStr(Translate("Title")), QStr(Translate("Artist"))});
  fTreeView->header()->resizeSection(0, 220);
  fTreeView->setMinimumWidth(380);
  layout->addWidget(fTreeView, 1);

  auto* right = new QVBoxLayout();
  layout->addLayout(right);
  auto* fields = new QGroupBox(QStr(Translate("Set for all items")), this);
  auto* grid = new QGridLayout(fields);
  int row = 0;
  // Puts caption, editor and button into the next grid row and hands the button back, so that the
  // connect call can be wrapped around it. An extra widget shares the editor's column half and
  // half.
  auto addRow = [&](const char* iCaption, QWidget* iEditor, QPushButton* iApply, QWidget* iExtra = nullptr) {
    grid->addWidget(new QLabel(QStr(Translate(iCaption)), fields), row, 0);
    if (iExtra) {
      auto* both = new QHBoxLayout();
      both->addWidget(iEditor, 1);
      both->addWidget(iExtra, 1);
      grid->addLayout(both, row, 1);
    } else {
      grid->addWidget(iEditor, row, 1);
    }
    grid->addWidget(iApply, row, 2);
    ++row;
    return iApply;
  };
  edTitle = new QLineEdit(fields);
  connect(addRow("Title:", edTitle, ApplyButton(fields)), &QPushButton::clicked, this,
          [this] { RunGUICommand([this] { ApplyTitle(); }); });
  edArtist = new QLineEdit(fields);
  connect(addRow("Artist:", edArtist, ApplyButton(fields)), &QPushButton::clicked, this,
          [this] { RunGUICommand([this] { ApplyArtist(); }); });
  edEndType = new QLineEdit(fields);
  connect(addRow("Ending:", edEndType, ApplyButton(fields)), &QPushButton::clicked, this,
          [this] { RunGUICommand([this] { ApplyEndType(); }); });
  cbItemType = new QComboBox(fields);
  // Entries are added in the order of the enum, so the index in the box is the enum value.
  // LoadCommonValues and ApplyItemType convert between the two directly and rely on that.
  for (size_t t = 0; t < TEnumTraits<TPlaylistItemType>::Count; ++t)
    cbItemType->addItem(QStr(Translate(TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t)))));
  connect(addRow("Type:", cbItemType, ApplyButton(fields)), &QPushButton::clicked, this,
          [this] { RunGUICommand([this] { ApplyItemType(); }); });
  memComment = new QPlainTextEdit(fields);
  memComment->setFixedHeight(60);
  connect(addRow("Comment:", memComment, ApplyButton(fields)), &QPushButton::clicked, this,
          [this] { RunGUICommand([this] { ApplyComment(); }); });
  cbAttributeName = new QComboBox(fields);
  cbAttributeName->setEditable(true);
  cbAttributeValue = new QComboBox(fields);
  cbAttributeValue->setEditable(true);
  // This Apply button is kept in a member because it is enabled only while an attribute name is
  // entered.
  btnApplyAttribute = addRow("Set Attribute:", cbAttributeName, ApplyButton(fields), cbAttributeValue);
  connect(btnApplyAttribute, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ApplyAttribute(); }); });
  // Fires while a name is typed as well as when one is picked, and also when LoadCommonValues
  // changes the box.
  connect(cbAttributeName, &QComboBox::currentTextChanged, this, [this] { AttributeNameChanged(); });
  shColor = new QPushButton(fields);
  shColor->setObjectName("shColor");
  shColor->setAutoDefault(false);
  shColor->setToolTip(QStr(Translate("Choose a colour")));
  connect(shColor, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ChooseColor(); }); });
  btnResetColor = Button("Reset", "nuvola__16x16__actions__cancel", fields);
  // Resetting changes the swatch only; the items follow when Apply is pressed.
  connect(btnResetColor, &QPushButton::clicked, this, [this] { ResetColor(); });
  connect(addRow("Color:", shColor, ApplyButton(fields), btnResetColor), &QPushButton::clicked, this,
          [this] { RunGUICommand([this] { ApplyColor(); }); });
  udAmplification = new QSpinBox(fields);
  // Whole decibels from -100 to 100. The box starts at 0 whatever the items have, so it does not
  // show their present amplification.
  udAmplification->setRange(-100, 100);
  udAmplification->setValue(0);
  connect(addRow("Amplification (dB):", udAmplification, ApplyButton(fields)), &QPushButton::clicked, this,
          [this] { RunGUICommand([this] { ApplyAmplification(); }); });
  right->addWidget(fields);

  auto* metadata = new QGroupBox(QStr(Translate("Metadata")), this);
  auto* metaGrid = new QGridLayout(metadata);
  metaGrid->addWidget(new QLabel(QStr(Translate("Re-read:")), metadata), 0, 0);
  btnRereadTag = Button("File Tag", "nuvola__22x22__actions__down", metadata);
  btnRereadQMD = Button("QMD", "nuvola__22x22__actions__down", metadata);
  btnRereadDatabase = Button("Database", "tessaron__16x16__dbicon__database", metadata);
  metaGrid->addWidget(btnRereadTag, 0, 1);
  metaGrid->addWidget(btnRereadQMD, 0, 2);
  metaGrid->addWidget(btnRereadDatabase, 0, 3);
  metaGrid->addWidget(new QLabel(QStr(Translate("Export:")), metadata), 1, 0);
  btnExportFileTag = Button("File Tag", "nuvola__22x22__actions__up", metadata);
  btnExportQMD = Button("QMD", "nuvola__22x22__actions__up", metadata);
  btnExportDatabase = Button("Database", "tessaron__16x16__dbicon__database", metadata);
  metaGrid->addWidget(btnExportFileTag, 1, 1);
  metaGrid->addWidget(btnExportQMD, 1, 2);
  metaGrid->addWidget(btnExportDatabase, 1, 3);
  right->addWidget(metadata);
  connect(btnRereadTag, &QPushButton::clicked, this, [this] { RunGUICommand([this] { RereadFileTag(); }); });
  connect(btnRereadQMD, &QPushButton::clicked, this, [this] { RunGUICommand([this] { RereadQMD(); }); });
  connect(btnRereadDatabase, &QPushButton::clicked, this, [this] { RunGUICommand([this] { RereadDatabase(); }); });
  connect(btnExportFileTag, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ExportFileTag(); }); });
  connect(btnExportQMD, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ExportQMD(); }); });
  connect(btnExportDatabase, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ExportDatabase(); }); });
  btnRereadDatabase->setEnabled(fAllowDatabaseImportExport);
  btnExportDatabase->setEnabled(fAllowDatabaseImportExport);

  right->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOK = Button("OK", "tessaron__16x16__prebuffer__ok", this);
  btnCancel = Button("Cancel", "nuvola__16x16__actions__cancel", this);
  // Stays disabled until Changed runs, since before that there is nothing to hand back.
  btnOK->setEnabled(false);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  right->addLayout(buttons);
  // Goes to this class's own accept, which copies the edits back before the dialog closes.
  connect(btnOK, &QPushButton::clicked, this, [this] { accept(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  // The colour dialog's custom colours.
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    for (int i = 0; i < QColorDialog::customCount(); ++i) {
      // Slot 0 is stored as ColorA, slot 2 as ColorC. The default of -1 marks a slot that was
      // never stored; 0 has to pass the test below, as it is a valid colour.
      const TColor color = config->ReadColor("preferences", "CustomColors", "Color" + std::string(1, char('A' + i)), -1);
      if (color >= 0) QColorDialog::setCustomColor(i, ToQColor(color));
    }
  // These three come last because they write into widgets created above; LoadCommonValues also
  // sets off AttributeNameChanged, which needs the value box and its Apply button.
  ResetColor();
  LoadCommonValues();
  ShowItems();
  resize(1000, 560);
}

// Stores the custom colours however the dialog was closed, Cancel included, as they belong to the
// colour dialog and not to the items.
TMassEditItemForm::~TMassEditItemForm() {
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    for (int i = 0; i < QColorDialog::customCount(); ++i) {
      const QColor color = QColorDialog::customColor(i);
      // White is what Qt shows in an unused slot, so it is not written.
      if (color.isValid() && color != QColor(Qt::white))
        config->WriteColor("preferences", "CustomColors", "Color" + std::string(1, char('A' + i)), FromQColor(color));
    }
}

// The first item fills the fields and each later one clears those where it differs. Titles A, A, B
// give A, then A unchanged, then an empty field. The comment and the amplification are not looked
// at.
void TMassEditItemForm::LoadCommonValues() {
  // What every item has in common shows; a field that differs stays empty.
  bool first = true;
  std::vector<std::string> names;
  for (int32_t i = 0; i < fPlaylist->GetCount(); ++i) {
    TRef<IPlaylistItem> item = fPlaylist->GetItem(i);
    if (!item) continue;
    if (first) {
      edTitle->setText(QStr(item->GetTitle()));
      edArtist->setText(QStr(item->GetArtist()));
      edEndType->setText(QStr(item->GetEndType()));
      cbItemType->setCurrentIndex(int(item->GetItemType()));
      first = false;
    } else {
      if (StdStr(edTitle->text()) != item->GetTitle()) edTitle->clear();
      if (StdStr(edArtist->text()) != item->GetArtist()) edArtist->clear();
      if (StdStr(edEndType->text()) != item->GetEndType()) edEndType->clear();
      // A box of fixed entries has no blank state to show, so differing types fall back to
      // pitUnknown.
      if (cbItemType->currentIndex() != int(item->GetItemType())) cbItemType->setCurrentIndex(int(pitUnknown));
    }
    // Names used by the items and the standard names go into one list; SortedUnique below removes
    // those that occur in both.
    if (TRef<IStrings> attributes = item->GetAttributes())
      for (int32_t a = 0; a < attributes->GetCount(); ++a) names.push_back(attributes->GetName(a));
  }
  if (TRef<IStandardAttributeList> standard = fInstance->GetStandardAttributes())
    if (TRef<IStrings> standardNames = standard->GetNames())
      for (int32_t a = 0; a < standardNames->GetCount(); ++a) names.push_back(standardNames->GetItem(a));
  cbAttributeName->clear();
  for (const std::string& name : SortedUnique(names))
    if (!name.empty()) cbAttributeName->addItem(QStr(name));
  // A combo box selects its first entry by itself when it is filled. Without these two lines a
  // name nobody chose would stand there, ready to be applied.
  cbAttributeName->setCurrentIndex(-1);
  cbAttributeName->setEditText(QString());
  cbAttributeValue->clear();
  btnApplyAttribute->setEnabled(false);
}

// Builds the list anew from the working copies. Its selection plays no part in the edits: the
// Apply methods change all items, not the highlighted ones.
void TMassEditItemForm::ShowItems() {
  fTreeView->clear();
  for (int32_t i = 0; i < fPlaylist->GetCount(); ++i)
    if (TRef<IPlaylistItem> item = fPlaylist->GetItem(i))
      fTreeView->addTopLevelItem(new QTreeWidgetItem(QStringList{QStr(item->GetTitle()), QStr(item->GetArtist())}));
}

// The common end of every edit. Once enabled, OK stays enabled, even if a later edit restores the
// old values.
void TMassEditItemForm::Changed() {
  fModified = true;
  btnOK->setEnabled(true);
  ShowItems();
}

// Runs the change on each copy within one update scope. Changed is called after that scope has
// closed, so 200 items rebuild the list once, from finished values. It is called even if the
// values were the same before.
template <class F>
void TMassEditItemForm::Apply(F&& iChange) {
  {
    TUpdateScope update(*fPlaylist);
    for (int32_t i = 0; i < fPlaylist->GetCount(); ++i)
      if (TRef<IPlaylistItem> item = fPlaylist->GetItem(i)) iChange(item);
  }
  Changed();
}

// Writes the field as it stands. If differing titles left it empty, pressing Apply gives all items
// an empty title; the artist and the ending behave the same way.
void TMassEditItemForm::ApplyTitle() {
  const std::string value = StdStr(edTitle->text());
  Apply([&](const TRef<IPlaylistItem>& iItem) { iItem->SetTitle(value); });
}

void TMassEditItemForm::ApplyArtist() {
  const std::string value = StdStr(edArtist->text());
  Apply([&](const TRef<IPlaylistItem>& iItem) { iItem->SetArtist(value); });
}

void TMassEditItemForm::ApplyEndType() {
  const std::string value = StdStr(edEndType->text());
  Apply([&](const TRef<IPlaylistItem>& iItem) { iItem->SetEndType(value); });
}

void TMassEditItemForm::ApplyItemType() {
  // A box without a selection has index -1, which is no enum value; it is raised to 0, the first
  // type.
  const TPlaylistItemType value = TPlaylistItemType(std::max(0, cbItemType->currentIndex()));
  Apply([&](const TRef<IPlaylistItem>& iItem) { iItem->SetItemType(value); });
}

// LoadCommonValues does not fill this field, so it starts empty even if all items share a comment,
// and applying it untouched clears their comments.
void TMassEditItemForm::ApplyComment() {
  const std::string value = StdStr(memComment->toPlainText());
  Apply([&](const TRef<IPlaylistItem>& iItem) { iItem->SetComment(value); });
}

// Refills the value box with what the items hold for the name as typed so far, so it runs for each
// keystroke. An empty name leaves the box empty and disables Apply.
void TMassEditItemForm::AttributeNameChanged() {
  const std::string name = StdStr(cbAttributeName->currentText()).c_str();
  cbAttributeValue->clear();
  btnApplyAttribute->setEnabled(!name.empty());
  if (name.empty()) return;
  std::vector<std::string> values;
  for (int32_t i = 0; i < fPlaylist->GetCount(); ++i)
    if (TRef<IPlaylistItem> item = fPlaylist->GetItem(i)) {
      TRef<IStrings> attributes = item->GetAttributes();
      // An item without the attribute offers the empty value.
      values.push_back(attributes ? attributes->GetValue(name) : std::string());
    }
  // A value that all items share is preselected. With Rock, Rock and an item without the
  // attribute, two entries remain, the empty one and Rock, and the edit field stays blank for the
  // user to choose.
  values = SortedUnique(values);
  for (const std::string& value : values) cbAttributeValue->addItem(QStr(value));
  if (values.size() == 1)
    cbAttributeValue->setCurrentIndex(0);
  else {
    cbAttributeValue->setCurrentIndex(-1);
    cbAttributeValue->setEditText(QString());
  }
}

void TMassEditItemForm::ApplyAttribute() {
  const std::string name = StdStr(cbAttributeName->currentText());
  // The button is disabled for an empty name; this also covers a call that does not come from the
  // button.
  if (name.empty()) return;
  // The attributes are a name=value list: such a name would split wrongly.
  if (name.find('=') != std::string::npos || name.find_first_of("\r\n") != std::string::npos)
    throw EMessage(Translate("An attribute name cannot contain \"=\" or a line break."));
  const std::string value = StdStr(cbAttributeValue->currentText());
  // An empty value removes the attribute, as in every name=value list.
  Apply([&](const TRef<IPlaylistItem>& iItem) {
    if (TRef<IStrings> attributes = iItem->GetAttributes()) attributes->SetValue(name, value);
  });
}

// The colour and fHasColor change together here; ApplyColor reads both. The style sheet gets the
// colour in hex form: red 255, green 128, blue 0 gives #ff8000.
void TMassEditItemForm::SetSwatchColor(TColor iColor) {
  fSwatchColor = iColor;
  fHasColor = true;
  shColor->setStyleSheet(QStr("background-color: " + ToQColor(iColor).name().toStdString() + ";"));
  shColor->setText(QString());
  btnResetColor->setEnabled(true);
}

// fSwatchColor keeps its old value, which does not count while fHasColor is false.
void TMassEditItemForm::ResetColor() {
  fHasColor = false;
  shColor->setStyleSheet(QString());
  shColor->setText(QStr(Translate("(no colour)")));
  btnResetColor->setEnabled(false);
}

void TMassEditItemForm::ChooseColor() {
  // Starts from the swatch colour, or from white if there is none. A cancelled colour dialog
  // returns an invalid colour and leaves the swatch as it was.
  const QColor chosen = QColorDialog::getColor(fHasColor ? ToQColor(fSwatchColor) : QColor(Qt::white), this,
                                               QStr(Translate("Color")));
  if (chosen.isValid()) SetSwatchColor(FromQColor(chosen));
}

// With no colour chosen, the items become uncoloured and their stored colour value is left alone.
// Reset followed by Apply is therefore the way to take colours off.
void TMassEditItemForm::ApplyColor() {
  const bool colored = fHasColor;
  const TColor color = fSwatchColor;
  Apply([&](const TRef<IPlaylistItem>& iItem) {
    iItem->SetColored(colored);
    if (colored) iItem->SetColor(color);
  });
}

void TMassEditItemForm::ApplyAmplification() {
  const float value = float(udAmplification->value());
  Apply([&](const TRef<IPlaylistItem>& iItem) {
    // Items that cannot be played are passed over, though the edit as a whole still counts as a
    // change.
    if (iItem->IsPlayable()) iItem->SetAmplification(value);
  });
}

// Replaces the copies' contents with what the database holds now, so edits applied earlier in this
// dialog are lost for those items. OK is enabled only if at least one item was replaced.
void TMassEditItemForm::RereadDatabase() {
  TRef<IDatabaseList> databases = fInstance->GetDatabases();
  bool changed = false;
  {
    TUpdateScope update(*fPlaylist);
    for (int32_t i = 0; i < fPlaylist->GetCount(); ++i) {
      TRef<IPlaylistItem> item = fPlaylist->GetItem(i);
      if (!item || item->GetDatabase().empty() || !databases) continue;
      // Looked up for each item, because the items of one playlist can come from different
      // databases. Items whose database is not found stay as they are.
      TRef<IDatabase> database = databases->FindByUniqueID(item->GetDatabase());
      if (!database) continue;
      TRef<IPlaylistItem> fresh = database->CreatePlaylistItem(item->GetDatabaseID());
      if (!fresh) continue;
      // Assigned into the existing copy, not exchanged for it, so the item keeps its place and the
      // pairing by index in accept still holds.
      item->Assign(TRef<ISerializable>(fresh.get()));
      changed = true;
    }
  }
  if (changed) Changed();
}

// Reloads the sidecar data of file items; other items stay as they are. Only a LoadQMD that
// reports success counts as a change.
void TMassEditItemForm::RereadQMD() {
  bool changed = false;
  {
    TUpdateScope update(*fPlaylist);
    for (int32_t i = 0; i < fPlaylist->GetCount(); ++i) {
      TRef<IPlaylistItem> item = fPlaylist->GetItem(i);
      if (!item) continue;
      // The sidecar never moves an item out of its database.
      const std::string database = item->GetDatabase(), id = item->GetDatabaseID();
      if (TRef<IFilePlaylistItem> file = item->AsFile())
        if (file->LoadQMD()) changed = true;
      // Put back whether or not the load succeeded. A foreign ID left here would reach the
      // caller's item on OK, and a later save would go to the wrong record.
      item->SetDatabase(database);
      item->SetDatabaseID(id);
    }
  }
  if (changed) Changed();
}

// Reads the tags from the files again, with the database and ID kept as in RereadQMD. An item that
// is not a file is skipped, and one unreadable file does not stop the rest.
void TMassEditItemForm::RereadFileTag() {
  {
    TUpdateScope update(*fPlaylist);
    for (int32_t i = 0; i < fPlaylist->GetCount(); ++i) {
      TRef<IPlaylistItem> item = fPlaylist->GetItem(i);
      TRef<IFilePlaylistItem> file = item ? item->AsFile() : TRef<IFilePlaylistItem>();
      if (!file) continue;
      const std::string database = item->GetDatabase(), id = item->GetDatabaseID();
      try {
        TRef<IFileTypeHandler> handler = file->GetFileTypeHandler();
        const TFileTypeHandlerCapabilities caps = handler ? handler->GetCapabilities() : TFileTypeHandlerCapabilities();
        // Native tags are the second choice: they are read if the handler cannot read ordinary
        // tags or ReadTags returns false. If ReadTags succeeds, they are not touched. Without a
        // handler the capabilities are empty, so neither test reaches the null pointer.
        if (!(caps.Contains(fthcReadTags) && handler->ReadTags()) && caps.Contains(fthcReadNativeTags))
          handler->ReadNativeTags();
      } catch (const std::exception&) {
        // A file that cannot be read keeps what the item had.
      }
      item->SetDatabase(database);
      item->SetDatabaseID(id);
    }
  }
  // Unlike the other two re-reads, this one counts as a change even if no file gave any tags.
  Changed();
}

// Writes out the working copies, including edits not yet confirmed with OK. Returns one line for
// each item handled, or an empty list if the user declines. The texts "Database" and "QMD" are
// recognised; any other one means file tags.
std::vector<std::string> TMassEditItemForm::Export(const std::string& iWhat) {
  std::vector<std::string> lines;
  if (!ConfirmDlg(Translate("Export metadata for all selected items?"), false)) return lines;
  TRef<IDatabaseList> databases = fInstance->GetDatabases();
  const int32_t count = fPlaylist->GetCount();
  TRef<IProgressIndicator> progress(new TProgressFormWrapper(fInstance, Translate("Export metadata"), count, false));
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPlaylistItem> item = fPlaylist->GetItem(i);
    if (!item) continue;
    // Stands unless a branch below replaces it with a reason. An exception also becomes the item's
    // result, so one failure does not end the export.
    std::string result = Translate("OK");
    try {
      if (iWhat == "Database") {
        TRef<IDatabase> database =
            databases && !item->GetDatabase().empty() ? databases->FindByUniqueID(item->GetDatabase()) : nullptr;
        // Covers an item without a database, one whose database is not in the list, and a missing
        // list alike.
        if (!database)
          result = Translate("not from a database");
        else
          database->SavePlaylistItem(item);
      } else if (TRef<IFilePlaylistItem> file = item->AsFile()) {
        if (iWhat == "QMD") {
          file->SaveQMD();
        } else {
          progress->SetCurrentItem(item->GetSummary());
          TRef<IFileTypeHandler> handler = file->GetFileTypeHandler();
          if (handler && handler->GetCapabilities().Contains(fthcWriteTags))
            handler->WriteTags();
          else
            result = Translate("not supported for this file type");
        }
      } else {
        result = Translate("not a file");
      }
    } catch (const std::exception& e) {
      result = e.what();
    }
    const std::string line = FormatMessageText("%s: %s", {item->GetSummary(), result});
    lines.push_back(line);
    progress->AddMessage(line);
    progress->StepIt();
    // Looked at only after the item's line was recorded, so the returned list also names the last
    // item written before Cancel. Items already exported stay exported.
    if (progress->WasCanceled()) break;
  }
  progress->StopProgress();
  return lines;
}

std::vector<std::string> TMassEditItemForm::ExportDatabase() { return Export("Database"); }
std::vector<std::string> TMassEditItemForm::ExportQMD() { return Export("QMD"); }
// This text matches neither name that Export tests for and so reaches the branch that writes tags.
std::vector<std::string> TMassEditItemForm::ExportFileTag() { return Export("File Tag"); }

// Assigns each copy into the caller's own item instead of exchanging the objects, so references
// the caller holds to those items see the edits. The base class is called last; exec returns to
// the caller with the values already in place.
void TMassEditItemForm::accept() {
  {
    TUpdateScope update(*fOriginalPlaylist);
    // Bounded by the shorter playlist: with 5 originals and 4 copies, the first 4 pairs are
    // assigned.
    const int32_t count = std::min(fOriginalPlaylist->GetCount(), fPlaylist->GetCount());
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaylistItem> original = fOriginalPlaylist->GetItem(i);
      TRef<IPlaylistItem> edited = fPlaylist->GetItem(i);
      if (original && edited) original->Assign(TRef<ISerializable>(edited.get()));
    }
  }
  QDialog::accept();
}

// Playlist windows open the dialog through this function object, so it must be installed before
// one of them asks for it. The result of exec can be dropped, because accept has by then written
// the edits into iItems, and after Cancel they are unchanged.
void InstallMassEditDialog() {
  PlaylistGridDialogs().MassEdit = [](QWidget* iOwner, bool iAllowDatabase, const TRef<IPlaylist>& iItems,
                                      const TRef<IInstanceData>& iInstance) {
    TMassEditItemForm form(iOwner, iAllowDatabase, iItems, iInstance);
    form.exec();
  };
}

}  // namespace tessaron
