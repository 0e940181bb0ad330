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

#include "browsers/DBTextPlaylistTreeView.h"
#include "db/DBPlaylistGenerator.h"
#include "dbgui/DBMainForm.h"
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
#include "interfaces/InstanceServices.h"

namespace tessaron {

namespace {

QIcon PlaylistPageIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

// TDateTime counts days from 30 December 1899.
const qint64 kSlotEpoch = QDate(1899, 12, 30).toJulianDay();

}  // namespace

// ---- the page's playlists ---------------------------------------------------------

TBacktimingOptions TDatabasePlaylist::GetBacktimingOptions() { return GetLocked(fBacktimingOptions); }

void TDatabasePlaylist::SetBacktimingOptions(TBacktimingOptions iValue) {
  TUpdateScope update(*this);
  if (fBacktimingOptions == iValue) return;
  fBacktimingOptions = iValue;
  fChanged |= 2;
}

TRef<IBaseList> TDatabasePlaylist::CreateEmpty() {
  return TRef<IBaseList>(CreateObject<TDatabasePlaylist>(fInstance, fDatabase).get());
}

// ---- building ---------------------------------------------------------------------

void TDBMainForm::BuildPlaylistPage() {
  tsPlaylist = new QWidget(pcMain);
  tsPlaylist->setObjectName("tsPlaylist");
  fPlaylistStandardAttributes = fDatabase->GetPlaylistStandardAttributes();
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
  for (int hour = 0; hour < 24; ++hour) cbSlotHour->addItem(QStr(FormatDateTimeEx("t", hour / 24.0)));
  tbPlaylist->addWidget(cbSlotHour);
  acNext = tbPlaylist->addAction(PlaylistPageIcon("tessaron__16x16__button__next"), QStr(Translate("Next")), this,
                                 [this] { RunGUICommand([this] { NextSlot(); }); });
  acGoTo = tbPlaylist->addAction(PlaylistPageIcon("tessaron__16x16__dbicon__playlist"), QStr(Translate("Go To...")),
                                 this, [this] { RunGUICommand([this] { GoToSlot(); }); });
  const auto chosen = [this] {
    if (fShowingSlot) return;
    const TDateTime day = double(dtSlotDate->date().toJulianDay() - kSlotEpoch);
    RunGUICommand([&] {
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
  connect(acWaitHard, &QAction::triggered, this, [this](bool iOn) {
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
    if (!fShowingSlot) SelectSubPlaylist(iIndex);
  });
  layout->addWidget(fPlaylistTreeView, 1);
  // Times and lengths must fit their columns whatever the locale's clock.
  {
    const QFontMetrics metrics(fPlaylistTreeView->font());
    QHeaderView* header = fPlaylistTreeView->header();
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

void TDBMainForm::LoadSubPlaylists() {
  fSubPlaylists = fDatabase->GetSubPlaylists();
  const int count = std::max(1, fSubPlaylists ? fSubPlaylists->GetCount() : 1);
  const size_t old = fPlaylistContent.size();
  fPlaylistContent.resize(size_t(count));
  fPlaylistContentHash.resize(size_t(count));
  fPlaylistStoredHash.resize(size_t(count));
  fPlaylistContentHashDiffers.resize(size_t(count), false);
  for (size_t i = old; i < size_t(count); ++i) {
    fPlaylistContent[i] = CreateObject<TDatabasePlaylist>(fInstance, fDatabase->GetUniqueID());
    fPlaylistContent[i]->SetBacktimingOptions(fBacktimingOptions);
    if (fMessageQueue) fPlaylistContent[i]->AddObserver(fMessageQueue->GetHandle());
  }
  fShowingSlot = true;
  while (tcSubPlaylists->count() > 0) tcSubPlaylists->removeTab(0);
  // One sub-playlist needs no tabs.
  if (count >= 2)
    for (int i = 0; i < count; ++i) tcSubPlaylists->addTab(QStr(fSubPlaylists->GetItem(i)));
  tcSubPlaylists->setVisible(count >= 2);
  fShowingSlot = false;
  SelectSubPlaylist(std::min(fSubPlaylist, count - 1));
}

void TDBMainForm::SelectSubPlaylist(int iIndex) {
  fSubPlaylist = std::clamp(iIndex, 0, std::max(0, int(fPlaylistContent.size()) - 1));
  if (fSubPlaylist < int(fPlaylistContent.size()))
    fPlaylistTreeView->SetList(TRef<IBaseList>(fPlaylistContent[size_t(fSubPlaylist)].get()));
  if (tcSubPlaylists->count() > fSubPlaylist && tcSubPlaylists->currentIndex() != fSubPlaylist) {
    fShowingSlot = true;
    tcSubPlaylists->setCurrentIndex(fSubPlaylist);
    fShowingSlot = false;
  }
  UpdateStatus();
}

// ---- slots ------------------------------------------------------------------------

namespace {

// A playlist as the database holds it, to tell whether it changed there;
// the entries' object IDs are new at every reading and left out.
std::string StoredPlaylistHash(const TRef<IPlaylist>& iPlaylist) {
  if (!iPlaylist) return {};
  std::string text = iPlaylist->Save(0)->AsJSon(false, true);
  static const std::string kID = "\"ID\":\"{";
  for (size_t at = text.find(kID); at != std::string::npos; at = text.find(kID, at)) {
    const size_t end = text.find("}\"", at + kID.size());
    if (end == std::string::npos) break;
    text.erase(at, end + 2 - at);
  }
  return UpperCase(MD5OfText(text));
}

}  // namespace

std::string TDBMainForm::PlaylistHash(int iIndex) {
  return UpperCase(MD5OfText(fPlaylistContent[size_t(iIndex)]->Save(0)->AsJSon(false, true)));
}

bool TDBMainForm::LoadSlot(bool iForce, TDateTime iSlot) {
  TDateTime slot = std::round(iSlot * 24) / 24;
  // Midnight exactly, whatever the rounding of the hours before it.
  if (int(std::lround((slot - std::floor(slot + 1e-9)) * 24)) % 24 == 0) slot = std::round(slot);
  if (!iForce && (std::fabs(slot - fPlaylistSlot) < 1e-9 || !AskSavePlaylist())) return false;
  ReleaseMixEditorEntries();
  fPlaylistSlot = slot;
  const std::string station = fDatabase->GetStation();
  for (size_t i = 0; i < fPlaylistContent.size(); ++i) {
    TRef<IPlaylist> stored = fDatabase->GetPlaylistEx(slot, station, int32_t(i));
    fPlaylistStoredHash[i] = StoredPlaylistHash(stored);
    fPlaylistContent[i]->Assign(TRef<ISerializable>(stored));
    fPlaylistContentHash[i] = PlaylistHash(int(i));
    fPlaylistContentHashDiffers[i] = false;
  }
  fPlaylistAttributes = fDatabase->GetPlaylistAttributes(slot);
  if (!fPlaylistAttributes) fPlaylistAttributes = TRef<IStrings>(new TStringsAdapter());
  fPlaylistAttributeChanged = false;
  ShowSlot();
  UpdateStatus();
  return true;
}

void TDBMainForm::ShowSlot() {
  fShowingSlot = true;
  dtSlotDate->setDate(QDate::fromJulianDay(kSlotEpoch + qint64(std::floor(fPlaylistSlot + 1e-9))));
  cbSlotHour->setCurrentIndex(int(std::lround((fPlaylistSlot - std::floor(fPlaylistSlot + 1e-9)) * 24)) % 24);
  fShowingSlot = false;
  lbAttributes->setText(QStr(AttributeLine()));
}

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

bool TDBMainForm::IsPlaylistModified() {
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

bool TDBMainForm::AskSavePlaylist() {
  if (!IsPlaylistModified()) return true;
  const int answer = MessageDlgEx(Translate("Playlist has been modified. Save it?"), mtConfirmation,
                                  Translate("Confirmation"), {Translate("Yes"), Translate("No"), Translate("Cancel")},
                                  0, 2);
  if (answer == 2 || answer < 0) return false;
  if (answer == 0) return SavePlaylists();
  return true;
}

bool TDBMainForm::SavePlaylists() {
  // Saving writes the window's playlists over the database's: one changed
  // there since it was loaded here would lose that change unasked.
  const std::string station = fDatabase->GetStation();
  std::string changed;
  for (size_t i = 0; i < fPlaylistContent.size(); ++i)
    if (StoredPlaylistHash(fDatabase->GetPlaylistEx(fPlaylistSlot, station, int32_t(i))) != fPlaylistStoredHash[i]) {
      const std::string name =
          fSubPlaylists && int32_t(i) < fSubPlaylists->GetCount() ? fSubPlaylists->GetItem(int32_t(i)) : "";
      changed += "\n" + (name.empty() ? std::to_string(i + 1) : name);
    }
  if (!changed.empty() &&
      MessageDlgEx(FormatMessageText(Translate("These playlists of the hour were changed in the database since they "
                                               "were loaded (by another studio or window):%s\n\nOverwrite those "
                                               "changes?"),
                                     {changed}),
                   mtWarning, Translate("Confirmation"), {Translate("Overwrite"), Translate("Cancel")}, 1, 1) != 0)
    return false;
  for (size_t i = 0; i < fPlaylistContent.size(); ++i) {
    fDatabase->SavePlaylist(fPlaylistSlot, int32_t(i), TRef<IPlaylist>(fPlaylistContent[i].get()));
    fPlaylistContentHash[i] = PlaylistHash(int(i));
    fPlaylistContentHashDiffers[i] = false;
    fPlaylistStoredHash[i] = StoredPlaylistHash(fDatabase->GetPlaylistEx(fPlaylistSlot, station, int32_t(i)));
  }
  fDatabase->SavePlaylistAttributes(fPlaylistSlot, fPlaylistAttributes);
  fPlaylistAttributeChanged = false;
  return true;
}

void TDBMainForm::ClearPlaylist() {
  if (fSubPlaylist >= int(fPlaylistContent.size())) return;
  ReleaseMixEditorEntries();
  fPlaylistContent[size_t(fSubPlaylist)]->Clear();
  UpdateStatus();
}

void TDBMainForm::SetBacktimingOptions(TBacktimingOptions iValue) {
  fBacktimingOptions = iValue;
  for (const TRef<TDatabasePlaylist>& playlist : fPlaylistContent) playlist->SetBacktimingOptions(iValue);
}

// ---- generating -------------------------------------------------------------------

void TDBMainForm::FillGenerateMenu() {
  mnuGenerate->clear();
  QAction* scheduler = mnuGenerate->addAction(PlaylistPageIcon("tessaron__16x16__icon__history"),
                                              QStr(Translate("Mini Scheduler")));
  connect(scheduler, &QAction::triggered, this, [this] { RunGUICommand([this] { OpenMiniScheduler(); }); });
  mnuGenerate->addSeparator();
  TRef<IPersistentArray> templates = fDatabase->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr)->AsArray();
  std::string assigned;
  {
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->SetValue("day", std::to_string(ISODayOfWeek(fPlaylistSlot)));
    parameters->SetValue("hour", std::to_string(int(std::lround((fPlaylistSlot - std::floor(fPlaylistSlot + 1e-9)) * 24)) % 24));
    TRef<IPersistentArray> assignment =
        fDatabase->ProcessRequest("GET", "/hourtemplateassignments/" + std::to_string(fSubPlaylist), nullptr, parameters)
            ->AsArray();
    if (assignment && assignment->GetCount() > 0)
      assigned = assignment->GetItem(0)->AsObject()->FindString("Template", "");
  }
  if (!templates || templates->GetCount() == 0) {
    mnuGenerate->addAction(QStr(Translate("No templates available")))->setEnabled(false);
    return;
  }
  for (int32_t i = 0; i < templates->GetCount(); ++i) {
    TRef<IPersistentObject> t = templates->GetItem(i)->AsObject();
    const std::string id = t->FindString("_id", "");
    QAction* entry = mnuGenerate->addAction(PlaylistPageIcon("tessaron__16x16__icon__container"),
                                            QStr(t->FindString("Name", "")), this,
                                            [this, id] { RunGUICommand([&] { GenerateFromTemplate(id); }); });
    if (id == assigned) {
      QFont font = entry->font();
      font.setBold(true);
      entry->setFont(font);
      mnuGenerate->setDefaultAction(entry);
    }
  }
}

void TDBMainForm::GenerateFromTemplate(const std::string& iTemplateID) {
  if (!AskSavePlaylist()) return;
  const double target = fSubPlaylists && fSubPlaylist < fSubPlaylists->GetCount()
                            ? double(fSubPlaylists->GetData(fSubPlaylist))
                            : 3600.0;
  TDBPlaylistGenerator generator(fInstance, fDatabase, fPlaylistSlot);
  TRef<IStrings> warnings;
  TRef<IPlaylist> generated = generator.GenerateSinglePlaylist(iTemplateID, fPlaylistSlot, target, warnings);
  TRef<TDatabasePlaylist> playlist = fPlaylistContent[size_t(fSubPlaylist)];
  ReleaseMixEditorEntries();
  playlist->Assign(TRef<ISerializable>(generated));
  playlist->SetBaseTime(fPlaylistSlot);
  UpdateStatus();
  if (warnings && warnings->GetCount() > 0) ShowErrorMessage(warnings->GetText());
}

// ---- attributes and export ----------------------------------------------------------

void TDBMainForm::EditPlaylistAttributes() {
  QDialog dialog(this);
  dialog.setObjectName("PlaylistAttributesDialog");
  dialog.setWindowTitle(QStr(Translate("Edit Attributes")));
  auto* layout = new QVBoxLayout(&dialog);
  TEditAttributesForm* editor = TEditAttributesForm::CreateEditor(&dialog, fPlaylistStandardAttributes, fInstance);
  editor->setWindowFlags(Qt::Widget);
  editor->SetValues(fPlaylistAttributes);
  // The dialog's own buttons serve: the editor's bar is not shown.
  editor->ButtonPanel()->hide();
  layout->addWidget(editor);
  editor->show();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setIcon(PlaylistPageIcon("tessaron__16x16__prebuffer__ok"));
  buttons->button(QDialogButtonBox::Cancel)->setIcon(PlaylistPageIcon("nuvola__16x16__actions__cancel"));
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
  fPlaylistAttributeChanged = true;
  lbAttributes->setText(QStr(AttributeLine()));
}

void TDBMainForm::ImportSinglePlaylist() {
  if (!AskSavePlaylist()) return;
  TRef<IPlaylist> target(fPlaylistContent[size_t(fSubPlaylist)].get());
  if (OpenPlaylistWithDialog(fInstance, target, Translate("Import Playlist"), false, nullptr,
                             TRef<IDatabase>(fDatabase), nullptr)) {
    ReleaseMixEditorEntries();
    target->SetBaseTime(fPlaylistSlot);
  }
  UpdateStatus();
}

void TDBMainForm::ExportPlaylist() {
  std::string file = FormatDateTimeEx("yyyy-mm-dd-hh", fPlaylistSlot);
  SavePlaylistWithDialog(fInstance, TRef<IPlaylist>(fPlaylistContent[size_t(fSubPlaylist)].get()),
                         Translate("Save playlist"), file, nullptr);
}

}  // namespace tessaron
