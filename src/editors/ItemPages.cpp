/*
 * Builds the pages on which one playlist item is edited and moves values between their controls
 * and that item. DoLoadItem fills the controls and, where a control shows less than the item
 * holds, keeps what was shown, so that DoSaveItem can tell a user's change from mere rounding.
 * Title, artist, icon, amplification, tempo, pitch, the action lists and a container's content
 * reach the item while the user works; the other values wait for DoSaveItem, which throws
 * EConvertError on a duration or time frame it cannot read. fLoading is set while code fills the
 * controls, so that their change signals do not write back to the item. DoReleaseItem detaches the
 * embedded editors from the item's lists.
 */
#include "editors/ItemPages.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <regex>

#include "framework/TextHelpers.h"
#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "app/InstanceHelpers.h"
#include "editors/CueEditor.h"
#include "editors/EditActionList.h"
#include "editors/EditAttributes.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/MultiPlaylist.h"

namespace tessaron {
namespace {

// The pattern has no place for fractions of a second, which is why the saving code compares texts
// before it writes a duration.
constexpr const char* DurationPattern = "hh:nn:ss";

std::string FormatItemDuration(double iSeconds) { return FormatDuration(DurationPattern, false, iSeconds); }

// QColor::name() gives the #rrggbb form, which a style sheet reads directly.
QString PanelStyle(TColor iColor) {
  return QStringLiteral("background-color: %1;").arg(ToQColor(iColor).name());
}

}  // namespace

// The pattern decides what counts as a time before ParseDuration sees it: one to three digit
// groups, a fraction only at the end, blanks around it allowed. "1:30" and "5." pass; "", "-5" and
// "1:2:3:4" do not. An exception from ParseDuration for a text that did match also ends as
// nullopt, so callers have a single failure case to handle.
std::optional<double> TryParseDurationText(const std::string& iText) {
  static const std::regex pattern(R"(\s*(\d+(\.\d*)?|\d+:\d+(\.\d*)?|\d+:\d+:\d+(\.\d*)?)\s*)");
  if (!std::regex_match(iText, pattern)) return std::nullopt;
  try {
    return ParseDuration(Trim(iText));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A text of blanks counts as empty and gives 0. "1:30" gives 90 and "90.0" gives 90, since only
// the value has to be whole, while "90.5" is refused.
std::optional<int32_t> TryParseTimeFrameText(const std::string& iText) {
  if (Trim(iText).empty()) return 0;
  const std::optional<double> seconds = TryParseDurationText(iText);
  // The upper limit has to be checked before the cast below, because converting a double outside
  // the range of int32_t is undefined. 2147483647 is still accepted.
  if (!seconds || *seconds != std::floor(*seconds) || *seconds > double(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return int32_t(*seconds);
}

// General page

TGeneralEditPlaylistItemPageForm::TGeneralEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Places a label in column 0 and its control in column 1 across iSpan columns, then moves on.
  // The row counter is captured by reference, so the rows appear in the order of the calls, and
  // its final value serves for the stretch row at the end.
  auto addRow = [&](const char* iLabel, QWidget* iControl, int iSpan = 1) {
    auto* label = new QLabel(iLabel, this);
    label->setBuddy(iControl);
    grid->addWidget(label, row, 0, Qt::AlignTop);
    grid->addWidget(iControl, row, 1, 1, iSpan);
    ++row;
  };
  edTitle = new QLineEdit(this);
  edTitle->setObjectName("edTitle");
  addRow("Title:", edTitle, 3);
  edArtist = new QLineEdit(this);
  edArtist->setObjectName("edArtist");
  addRow("Artist:", edArtist, 3);
  cbType = new QComboBox(this);
  cbType->setMaxVisibleItems(20);
  // The entries are added in enum order, so that a combo index is the enum value. DoLoadItem and
  // DoSaveItem cast between the two; sorting or leaving out entries would assign wrong types.
  for (int t = 0; t < int(TEnumTraits<TPlaylistItemType>::Count); ++t)
    cbType->addItem(QStr(TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t))));
  addRow("Type:", cbType, 3);
  mmComment = new QPlainTextEdit(this);
  mmComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmComment->setMaximumHeight(80);
  addRow("Comment/Description:", mmComment, 3);
  edEnding = new QLineEdit(this);
  addRow("Ending:", edEnding, 3);
  edDuration = new QLineEdit(this);
  edDuration->setObjectName("edDuration");
  edDuration->installEventFilter(this);
  lblDurationError = new QLabel(this);
  lblDurationError->setStyleSheet("color: #c00000;");
  lblDurationError->hide();
  auto* durationBox = new QWidget(this);
  auto* durationLayout = new QHBoxLayout(durationBox);
  durationLayout->setContentsMargins(0, 0, 0, 0);
  durationLayout->addWidget(edDuration);
  durationLayout->addWidget(lblDurationError, 1);
  addRow("Duration:", durationBox, 3);

  auto* colorBox = new QWidget(this);
  auto* colorLayout = new QHBoxLayout(colorBox);
  colorLayout->setContentsMargins(0, 0, 0, 0);
  pnlColor = new QLabel(colorBox);
  pnlColor->setAlignment(Qt::AlignCenter);
  pnlColor->setMinimumSize(120, 22);
  pnlColor->setFrameShape(QFrame::StyledPanel);
  // A QLabel has no clicked signal, so eventFilter turns a press on the colour panel into a click
  // on the select button.
  pnlColor->installEventFilter(this);
  btnColorSelect = new QPushButton("Select...", colorBox);
  btnColorClear = new QPushButton("Clear", colorBox);
  colorLayout->addWidget(pnlColor);
  colorLayout->addWidget(btnColorSelect);
  colorLayout->addWidget(btnColorClear);
  colorLayout->addStretch(1);
  addRow("Color:", colorBox, 3);

  auto* iconBox = new QWidget(this);
  auto* iconLayout = new QHBoxLayout(iconBox);
  iconLayout->setContentsMargins(0, 0, 0, 0);
  imgIcon = new QLabel(iconBox);
  imgIcon->setAlignment(Qt::AlignCenter);
  imgIcon->setFixedSize(64, 64);
  imgIcon->setFrameShape(QFrame::StyledPanel);
  btnIconSelect = new QPushButton("Select...", iconBox);
  // The clicked signal does not tell which keys were held, so eventFilter notes the Shift state at
  // the press, before the click handler runs.
  btnIconSelect->installEventFilter(this);
  btnIconClear = new QPushButton("Clear", iconBox);
  iconLayout->addWidget(imgIcon);
  iconLayout->addWidget(btnIconSelect, 0, Qt::AlignTop);
  iconLayout->addWidget(btnIconClear, 0, Qt::AlignTop);
  iconLayout->addStretch(1);
  addRow("Icon:", iconBox, 3);

  edInternalID = new QLineEdit(this);
  edInternalID->setReadOnly(true);
  addRow("Internal ID:", edInternalID);
  edExternalID = new QLineEdit(this);
  addRow("External ID:", edExternalID);
  grid->setRowStretch(row, 1);

  // Title and artist go into the item with each keystroke, and DoSaveItem does not write them
  // again. Without the fLoading test the setText calls of DoLoadItem would set them on the item
  // just loaded.
  QObject::connect(edTitle, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!fLoading && fItem) fItem->SetTitle(StdStr(t));
  });
  QObject::connect(edArtist, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!fLoading && fItem) fItem->SetArtist(StdStr(t));
  });
  // The signal comes when Return is pressed or the edit loses focus, so the text is not
  // reformatted under the user's hands while typing.
  QObject::connect(edDuration, &QLineEdit::editingFinished, this, [this] { DurationEditDone(); });
  QObject::connect(btnColorSelect, &QPushButton::clicked, this, [this] {
    // A cancelled colour dialog returns an invalid colour, and the present choice then stays.
    const QColor chosen = QColorDialog::getColor(ToQColor(fColor), this);
    if (chosen.isValid()) SetColor(FromQColor(chosen));
  });
  QObject::connect(btnColorClear, &QPushButton::clicked, this, [this] { SetColor(std::nullopt); });
  QObject::connect(btnIconSelect, &QPushButton::clicked, this, [this] {
    QStringList patterns;
    // Builds a filter from whatever formats the installed Qt image plugins can read, such as
    // "*.png *.jpg".
    for (const QByteArray& format : QImageReader::supportedImageFormats()) patterns << "*." + QString(format);
    const QString file = QFileDialog::getOpenFileName(this, QStr(Translate("Select Icon")), QString(),
                                                      QStr(Translate("Pictures")) + " (" + patterns.join(' ') + ")");
    // The file dialog returns an empty name when cancelled. SetIconFile throws if a file to be
    // embedded cannot be opened, hence the call through RunGUICommand.
    if (!file.isEmpty()) RunGUICommand([&] { SetIconFile(StdStr(file), fLastShiftState); });
  });
  QObject::connect(btnIconClear, &QPushButton::clicked, this, [this] { ClearIcon(); });

  // The custom colours of the colour dialog.
  if (TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>())
    for (int i = 0; i < QColorDialog::customCount(); ++i) {
      // The keys run ColorA, ColorB and so on by slot number, and SaveCustomColors has to build
      // them the same way. QColorDialog keeps these colours for the whole application, not for one
      // dialog.
      const std::string value = config->ReadString("preferences", "CustomColors", "Color" + std::string(1, char('A' + i)), "");
      if (!value.empty()) QColorDialog::setCustomColor(i, QColor(QStr(value)));
    }
}

// The base class part still exists while this body runs, so fInstance can be used here to reach
// the configuration.
TGeneralEditPlaylistItemPageForm::~TGeneralEditPlaylistItemPageForm() { SaveCustomColors(); }

void TGeneralEditPlaylistItemPageForm::SaveCustomColors() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return;
  for (int i = 0; i < QColorDialog::customCount(); ++i) {
    const QColor color = QColorDialog::customColor(i);
    // Qt fills unused slots with white, so white slots are skipped and do not put entries into the
    // configuration.
    if (color.isValid() && color != QColor(Qt::white))
      config->WriteString("preferences", "CustomColors", "Color" + std::string(1, char('A' + i)), StdStr(color.name()));
  }
}

// The filter only watches: it passes the event on to the base class, so the button still gets its
// press and emits clicked afterwards.
bool TGeneralEditPlaylistItemPageForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iEvent->type() == QEvent::MouseButtonPress) {
    if (iObject == btnIconSelect)
      fLastShiftState = static_cast<QMouseEvent*>(iEvent)->modifiers().testFlag(Qt::ShiftModifier);
    else if (iObject == pnlColor)
      btnColorSelect->click();
  }
  return TBaseEditPlaylistItemPageForm::eventFilter(iObject, iEvent);
}

void TGeneralEditPlaylistItemPageForm::DoLoadItem() {
  fLoading = true;
  edTitle->setText(QStr(fItem->GetTitle()));
  edArtist->setText(QStr(fItem->GetArtist()));
  cbType->setCurrentIndex(int(fItem->GetItemType()));
  // The text as first shown is kept, because DoSaveItem takes the duration as edited only if the
  // text differs from it.
  fOriginalDurationText = FormatItemDuration(fItem->GetDuration());
  edDuration->setText(QStr(fOriginalDurationText));
  edDuration->setEnabled(fItem->GetCapabilities().Contains(picEditDuration));
  // Removes the marks that a refused text may have left behind from an earlier load.
  edDuration->setStyleSheet(QString());
  lblDurationError->hide();
  edEnding->setText(QStr(fItem->GetEndType()));
  edInternalID->setText(QStr(fItem->GetDatabaseID()));
  edExternalID->setText(QStr(fItem->GetExternalID()));
  mmComment->setPlainText(QStr(fItem->GetComment()));
  // The text is read back from the edit, not taken from the item, since the edit changes the line
  // breaks. Compared with the item's own text, a comment stored with CR LF would look edited
  // without having been touched.
  fShownComment = StdStr(mmComment->toPlainText());
  // This must come before SetColor: for an item without colouring SetColor gets nullopt and leaves
  // fColor alone, so the stored colour would otherwise be replaced by an older one when saving.
  fColor = fItem->GetColor();
  SetColor(fItem->GetColored() ? std::optional<TColor>(fColor) : std::nullopt);
  UpdateIconPreview();
  fLoading = false;
}

// Rewrites an accepted text in the display format, or marks a refused one and leaves it for the
// user to correct. The item itself is not changed here; that is left to DoSaveItem.
void TGeneralEditPlaylistItemPageForm::DurationEditDone() {
  if (!edDuration->isEnabled()) return;
  const std::string text = StdStr(edDuration->text());
  if (std::optional<double> seconds = TryParseDurationText(text)) {
    edDuration->setText(QStr(FormatItemDuration(*seconds)));
    edDuration->setStyleSheet(QString());
    lblDurationError->hide();
  } else {
    edDuration->setStyleSheet("background-color: #ffd0d0;");
    lblDurationError->setText(QStr(FormatMessageText(
        Translate("\"%s\" is not a duration: type seconds, m:ss or h:mm:ss"), {text})));
    lblDurationError->show();
  }
}

void TGeneralEditPlaylistItemPageForm::DoSaveItem() {
  // currentIndex() is -1 when nothing is selected; max turns that into the first enum value.
  fItem->SetItemType(TPlaylistItemType(std::max(0, cbType->currentIndex())));
  const std::string durationText = StdStr(edDuration->text());
  // An untouched text is not written, since it holds whole seconds only: an item of 200.4 seconds
  // would lose its 0.4 by merely being opened and saved.
  if (fItem->GetCapabilities().Contains(picEditDuration) && durationText != fOriginalDurationText) {
    std::optional<double> seconds = TryParseDurationText(durationText);
    if (!seconds) {
      // Saving can come before the edit has reported its end, so the error is shown from here too.
      // The exception then ends the save before the values below are written.
      DurationEditDone();
      edDuration->setFocus();
      throw EConvertError(
          FormatMessageText(Translate("\"%s\" is not a duration: type seconds, m:ss or h:mm:ss"), {durationText}));
    }
    fItem->SetDuration(*seconds);
  }
  fItem->SetEndType(StdStr(edEnding->text()));
  fItem->SetExternalID(StdStr(edExternalID->text()));
  // The edit shows line breaks as plain LF: an untouched comment stays as
  // stored, and an edited one keeps the stored CR LF breaks.
  if (QString comment = mmComment->toPlainText(); StdStr(comment) != fShownComment) {
    // toPlainText() separates lines with LF alone, so this replacement cannot double a CR. A
    // stored "a\r\nb" is shown as "a\nb"; edited to "a\nbc" it is saved as "a\r\nbc".
    if (fItem->GetComment().find("\r\n") != std::string::npos) comment.replace("\n", "\r\n");
    fItem->SetComment(StdStr(comment));
  }
  fItem->SetColored(fColored);
  // The colour is written even when colouring is off, so the item keeps its last colour beside the
  // cleared flag.
  fItem->SetColor(fColor);
}

// Follows duration changes made elsewhere while the page is open, unless the item's options rule
// that out. setText does not emit editingFinished, so DurationEditDone does not run from here.
void TGeneralEditPlaylistItemPageForm::ItemChange(uint32_t iDetails) {
  if (!fItem || !(iDetails & ITEM_CHANGE_DURATION) || fItem->GetOptions().Contains(pioDontUpdateDuration)) return;
  edDuration->setText(QStr(FormatItemDuration(fItem->GetDuration())));
}

// Changes only the page's own state and the panel; DoSaveItem passes both fields to the item. With
// nullopt fColor keeps its value, so the select dialog opens on the previous colour after a clear.
void TGeneralEditPlaylistItemPageForm::SetColor(std::optional<TColor> iColor) {
  fColored = bool(iColor);
  if (iColor) {
    fColor = *iColor;
    pnlColor->setText(QString());
    pnlColor->setStyleSheet(PanelStyle(fColor));
  } else {
    pnlColor->setStyleSheet(QString());
    pnlColor->setText(QStr(Translate("(not set)")));
  }
  btnColorClear->setEnabled(fColored);
}

// Writes to the item at once, not on save. Embedding "/pics/logo.png" stores the bytes as Base64
// and the name "logo.png"; linking stores the whole path and no bytes. The inner block closes the
// update scope before the preview reads the item.
void TGeneralEditPlaylistItemPageForm::SetIconFile(const std::string& iPath, bool iEmbed) {
  if (!fItem) return;
  {
    TUpdateScope update(*fItem);
    if (iEmbed) {
      QFile file(QStr(iPath));
      // The open is tried before the first setter, so a failure leaves the previous icon in place.
      if (!file.open(QIODevice::ReadOnly)) throw Exception(FormatMessageText(Translate("Cannot open file \"%s\""), {iPath}));
      fItem->GetIconData()->SetBase64String(file.readAll().toBase64().toStdString());
      // The name is needed even with embedded bytes: an empty one means no icon to
      // UpdateIconPreview, and its suffix selects the image format.
      fItem->SetIconFilename(StdStr(QFileInfo(QStr(iPath)).fileName()));
    } else {
      // Old embedded bytes have to go, because the preview prefers them to the file named by the
      // path.
      fItem->GetIconData()->Clear();
      fItem->SetIconFilename(iPath);
    }
  }
  UpdateIconPreview();
}

// Data and name are cleared together, as the preview goes by the name alone when it decides
// whether there is an icon.
void TGeneralEditPlaylistItemPageForm::ClearIcon() {
  if (!fItem) return;
  {
    TUpdateScope update(*fItem);
    fItem->GetIconData()->Clear();
    fItem->SetIconFilename("");
  }
  UpdateIconPreview();
}

void TGeneralEditPlaylistItemPageForm::UpdateIconPreview() {
  const std::string name = fItem ? fItem->GetIconFilename() : std::string();
  if (name.empty()) {
    // setPixmap drops the text of a label, so the "(not set)" text has to be set after it.
    imgIcon->setPixmap(QPixmap());
    imgIcon->setText(QStr(Translate("(not set)")));
    btnIconClear->setEnabled(false);
    return;
  }
  btnIconClear->setEnabled(true);
  imgIcon->setText(QString());
  // The format comes from the suffix in lower case, so "Logo.PNG" gives "png", the spelling used
  // in Qt's format list. For a suffix not in that list no picture is loaded.
  const QByteArray format = QFileInfo(QStr(name)).suffix().toLower().toLatin1();
  if (!QImageReader::supportedImageFormats().contains(format)) return;
  QImage picture;
  TRef<IInlineData> data = fItem->GetIconData();
  // Embedded bytes come first; only without them is the name taken as a path and read from disk.
  if (data && data->HasData())
    picture.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(data->GetBase64String())), format.constData());
  else if (!picture.load(QStr(name))) {
    ShowErrorMessage(FormatMessageText(Translate("Cannot load picture \"%s\""), {name}));
    return;
  }
  // The longer side is fitted to the label: a picture of 128 by 64 pixels becomes 64 by 32 in the
  // 64 by 64 field.
  imgIcon->setPixmap(QPixmap::fromImage(picture.scaled(imgIcon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Attributes page

TAttributesEditPlaylistItemPageForm::TAttributesEditPlaylistItemPageForm(QWidget* iOwner,
                                                                         const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  TRef<IStandardAttributeList> standard = iInstance ? GetMergedStandardAttributes(iInstance) : TRef<IStandardAttributeList>();
  fEditAttributesForm = TEditAttributesForm::CreateEditor(this, standard, iInstance);
  // The form is a window of its own by default; as a plain widget it sits inside this page. Its
  // button panel is hidden because the page's load and save take over that part. Changing the
  // window flags hides a widget, so show() has to follow.
  fEditAttributesForm->setWindowFlags(Qt::Widget);
  fEditAttributesForm->ButtonPanel()->hide();
  layout->addWidget(fEditAttributesForm);
  fEditAttributesForm->show();
}

void TAttributesEditPlaylistItemPageForm::DoLoadItem() { fEditAttributesForm->SetValues(fItem->GetAttributes()); }

// The item keeps its own list object and takes the edited values into it, instead of being given
// the form's list.
void TAttributesEditPlaylistItemPageForm::DoSaveItem() { fItem->GetAttributes()->Assign(fEditAttributesForm->GetValues()); }

// Playback page

TPlaybackEditPlaylistItemPageForm::TPlaybackEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* outer = new QVBoxLayout(this);
  auto* layout = new QHBoxLayout();
  outer->addLayout(layout, 1);
  auto* left = new QVBoxLayout();
  auto* grpTiming = new QGroupBox("Timing", this);
  auto* timing = new QFormLayout(grpTiming);
  cbTiming = new QComboBox(grpTiming);
  // As with the item type, the combo index is the enum value, and loading and saving both rely on
  // it.
  for (int t = 0; t < int(TEnumTraits<TTiming>::Count); ++t) cbTiming->addItem(QStr(TEnum<TTiming>::ToCaption(TTiming(t))));
  timing->addRow("Timing:", cbTiming);
  dtpFixTime = new QTimeEdit(grpTiming);
  dtpFixTime->setDisplayFormat("HH:mm:ss");
  cbHourly = new QCheckBox("hourly", grpTiming);
  auto* fixRow = new QHBoxLayout();
  fixRow->addWidget(dtpFixTime);
  fixRow->addWidget(cbHourly);
  timing->addRow("Fixed time:", fixRow);
  edTimeFrame = new QLineEdit(grpTiming);
  auto* frameRow = new QHBoxLayout();
  frameRow->addWidget(edTimeFrame);
  frameRow->addWidget(new QLabel("seconds", grpTiming));
  timing->addRow("Time frame:", frameRow);
  left->addWidget(grpTiming);

  grpSettings = new QGroupBox("Settings", this);
  auto* settings = new QFormLayout(grpSettings);
  // Makes the whole-number fields of the settings group. Their ranges also limit what loading can
  // show, since setValue clamps to them.
  auto spin = [&](int iMin, int iMax, int iStep) {
    auto* box = new QSpinBox(grpSettings);
    box->setRange(iMin, iMax);
    box->setSingleStep(iStep);
    box->setGroupSeparatorShown(false);
    return box;
  };
  udFadeDuration = spin(0, 30000, 100);
  // Amplification keeps its tenths of a decibel.
  udAmplification = new QDoubleSpinBox(grpSettings);
  udAmplification->setRange(-100, 100);
  udAmplification->setDecimals(1);
  udAmplification->setSingleStep(1);
  udAmplification->setGroupSeparatorShown(false);
  udTempo = spin(-99, 100, 1);
  udPitch = spin(-200, 200, 1);
  settings->addRow("Fade duration (ms):", udFadeDuration);
  settings->addRow("Amplification (dB):", udAmplification);
  settings->addRow("Tempo (%):", udTempo);
  settings->addRow("Pitch (%):", udPitch);
  left->addWidget(grpSettings);
  left->addStretch(1);
  layout->addLayout(left);

  auto* grpOptions = new QGroupBox("Options", this);
  auto* options = new QVBoxLayout(grpOptions);
  clbOptions = new QListWidget(grpOptions);
  for (int o = 0; o < int(TEnumTraits<TPlaylistItemOption>::Count); ++o) {
    // The hourly option has its own check box beside the fixed time, and DoSaveItem adds it from
    // there.
    if (TPlaylistItemOption(o) == pioHourlyFixTime) continue;
    auto* entry = new QListWidgetItem(QStr(TEnum<TPlaylistItemOption>::ToCaption(TPlaylistItemOption(o))), clbOptions);
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
    // Because one option is left out, a row number need not equal the option's value. The value is
    // therefore stored with the row, and loading and saving read it from there.
    entry->setData(Qt::UserRole, o);
  }
  options->addWidget(clbOptions);
  layout->addWidget(grpOptions, 1);

  auto* actions = new QHBoxLayout();
  outer->addLayout(actions, 1);
  // Creates an action list editor through its form class and embeds it as a plain widget in a
  // titled group. The cast relies on that class creating a TEditActionListForm.
  auto actionEditor = [&](const char* iCaption) {
    auto* group = new QGroupBox(iCaption, this);
    auto* groupLayout = new QVBoxLayout(group);
    auto* editor = static_cast<TEditActionListForm*>(FormClassOf<TEditActionListForm>().Create(group, iInstance));
    editor->setWindowFlags(Qt::Widget);
    editor->tbToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    editor->tbAdd->setToolButtonStyle(Qt::ToolButtonIconOnly);
    groupLayout->addWidget(editor);
    editor->show();
    actions->addWidget(group, 1);
    return editor;
  };
  fStartActionsForm = actionEditor("Actions on Start");
  fStopActionsForm = actionEditor("Actions on Stop");

  QObject::connect(cbTiming, &QComboBox::currentIndexChanged, this, [this] { ApplyTimingRule(); });
  // Amplification, tempo and pitch reach the clone at once: pre-listening
  // plays them while the user turns them.
  QObject::connect(udAmplification, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    if (!fLoading && fItem && fItem->IsPlayable()) fItem->SetAmplification(float(v));
  });
  QObject::connect(udTempo, &QSpinBox::valueChanged, this, [this](int v) {
    // Tempo and pitch need an item that can be cued, whereas amplification only needs one that can
    // be played; loading and saving make the same distinction.
    if (!fLoading && fItem && fItem->IsCueable()) fItem->SetTempo(float(v));
  });
  QObject::connect(udPitch, &QSpinBox::valueChanged, this, [this](int v) {
    if (!fLoading && fItem && fItem->IsCueable()) fItem->SetPitch(float(v));
  });
}

// Hard and soft timing use the fixed time and its hourly flag; only soft timing uses a time frame.
// Fields that do not apply are disabled but keep their contents, so switching the timing back and
// forth loses nothing typed.
void TPlaybackEditPlaylistItemPageForm::ApplyTimingRule() {
  const TTiming timing = TTiming(std::max(0, cbTiming->currentIndex()));
  const bool fixed = timing == timHard || timing == timSoft;
  dtpFixTime->setEnabled(fixed);
  cbHourly->setEnabled(fixed);
  edTimeFrame->setEnabled(timing == timSoft);
}

void TPlaybackEditPlaylistItemPageForm::DoLoadItem() {
  fLoading = true;
  cbTiming->setCurrentIndex(int(fItem->GetTiming()));
  const double fixSeconds = DateTimeToSeconds(fItem->GetFixTime());
  // Only the time of day is shown: 45000 seconds give 12:30:00, and 90000 seconds wrap to
  // 01:00:00. A value that rounds up to 86400 becomes 00:00:00, as addSecs wraps at midnight.
  dtpFixTime->setTime(QTime(0, 0).addSecs(int(std::lround(std::fmod(fixSeconds, 86400.0)))));
  const TPlaylistItemOptions options = fItem->GetOptions();
  cbHourly->setChecked(options.Contains(pioHourlyFixTime));
  // A time frame below 1 is shown as an empty field, which TryParseTimeFrameText reads back as 0.
  edTimeFrame->setText(fItem->GetFixTimeFrame() >= 1 ? QString::number(fItem->GetFixTimeFrame()) : QString());
  // Both are taken from the controls, not from the item, so that they carry the same rounding as
  // the values DoSaveItem compares them with.
  fShownFixTime = dtpFixTime->time();
  fShownTimeFrame = edTimeFrame->text();
  for (int i = 0; i < clbOptions->count(); ++i) {
    QListWidgetItem* entry = clbOptions->item(i);
    entry->setCheckState(options.Contains(TPlaylistItemOption(entry->data(Qt::UserRole).toInt())) ? Qt::Checked
                                                                                                    : Qt::Unchecked);
  }
  if (fItem->IsPlayable()) {
    grpSettings->setEnabled(true);
    // The item holds seconds and the control milliseconds: 1.5 is shown as 1500.
    udFadeDuration->setValue(int(std::lround(fItem->GetFadeDuration() * 1000)));
    // Read back after clamping: a fade of 40 seconds shows as 30000, and as that is also the
    // remembered value, saving leaves the 40 seconds alone.
    fShownFade = udFadeDuration->value();
    udAmplification->setValue(fItem->GetAmplification());
    const bool cueable = fItem->IsCueable();
    udTempo->setEnabled(cueable);
    udPitch->setEnabled(cueable);
    udTempo->setValue(cueable ? int(std::lround(fItem->GetTempo())) : 0);
    udPitch->setValue(cueable ? int(std::lround(fItem->GetPitch())) : 0);
  } else {
    grpSettings->setEnabled(false);
  }
  // The editors work on the clone's lists in place.
  fStartActionsForm->SetActionList(fItem->GetStartActions());
  fStopActionsForm->SetActionList(fItem->GetStopActions());
  // Called directly because setCurrentIndex emits nothing when the index stays the same, as when
  // two items with equal timing are loaded in turn.
  ApplyTimingRule();
  fLoading = false;
}

// The editors work on the item's own lists, so they are given empty references before the page
// lets go of the item.
void TPlaybackEditPlaylistItemPageForm::DoReleaseItem() {
  fStartActionsForm->SetActionList({});
  fStopActionsForm->SetActionList({});
}

void TPlaybackEditPlaylistItemPageForm::DoSaveItem() {
  // The controls show whole seconds, milliseconds and percents while the
  // item may hold finer values: each is written only when it changed.
  std::optional<int32_t> frame;
  // The time frame is read before the first setter, so a refused text leaves the item unchanged by
  // this page's save.
  if (edTimeFrame->text() != fShownTimeFrame) {
    const std::string text = StdStr(edTimeFrame->text());
    frame = TryParseTimeFrameText(text);
    if (!frame) {
      if (edTimeFrame->isEnabled()) edTimeFrame->setFocus();
      throw EConvertError(FormatMessageText(
          Translate("\"%s\" is not a time frame: type whole seconds, m:ss or h:mm:ss"), {text}));
    }
  }
  fItem->SetTiming(TTiming(std::max(0, cbTiming->currentIndex())));
  // Seconds since midnight are written, 12:30:00 as 45000. If the time was not changed, a finer
  // stored value or one beyond a single day stays as it is.
  if (dtpFixTime->time() != fShownFixTime) fItem->SetFixTime(SecondsToDateTime(QTime(0, 0).secsTo(dtpFixTime->time())));
  if (frame) fItem->SetFixTimeFrame(*frame);
  if (fItem->IsPlayable()) {
    if (udFadeDuration->value() != fShownFade) fItem->SetFadeDuration(udFadeDuration->value() / 1000.0);
    // The control shows one decimal, so half a step is the limit: -3.04 is shown as -3.0 and
    // stays, while a change to -3.1 is written.
    if (std::abs(udAmplification->value() - fItem->GetAmplification()) >= 0.05)
      fItem->SetAmplification(float(udAmplification->value()));
    if (fItem->IsCueable()) {
      // The comparison uses the same rounding as the display: a tempo of 2.4 is shown as 2 and is
      // not overwritten with 2.
      if (udTempo->value() != std::lround(fItem->GetTempo())) fItem->SetTempo(float(udTempo->value()));
      if (udPitch->value() != std::lround(fItem->GetPitch())) fItem->SetPitch(float(udPitch->value()));
    }
  }
  // The set is built anew from the controls, so an option that has neither a row in the list nor a
  // control of its own would be switched off by saving.
  TPlaylistItemOptions options;
  for (int i = 0; i < clbOptions->count(); ++i)
    if (clbOptions->item(i)->checkState() == Qt::Checked)
      options.Include(TPlaylistItemOption(clbOptions->item(i)->data(Qt::UserRole).toInt()));
  if (cbHourly->isChecked()) options.Include(pioHourlyFixTime);
  fItem->SetOptions(options);
}

// Brings the three live values up to date when the item changes. fLoading is set because setValue
// emits valueChanged, whose handlers would otherwise write the rounded values back into the item.
void TPlaybackEditPlaylistItemPageForm::ItemChange(uint32_t) {
  if (!fItem) return;
  fLoading = true;
  if (fItem->IsPlayable()) udAmplification->setValue(fItem->GetAmplification());
  if (fItem->IsCueable()) {
    udTempo->setValue(int(std::lround(fItem->GetTempo())));
    udPitch->setValue(int(std::lround(fItem->GetPitch())));
  }
  fLoading = false;
}

// File page

TFileEditPlaylistItemPageForm::TFileEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("Filename/URL", this);
  auto* inner = new QVBoxLayout(group);
  edFilename = new QLineEdit(group);
  inner->addWidget(edFilename);
  layout->addWidget(group);
  layout->addStretch(1);
}

bool TFileEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>&) {
  return bool(Supports<IFilePlaylistItem>(iItem));
}

// The file interface is looked up once here and kept for DoSaveItem; without it the field is empty
// and nothing is saved.
void TFileEditPlaylistItemPageForm::DoLoadItem() {
  fFileItem = Supports<IFilePlaylistItem>(fItem);
  edFilename->setText(fFileItem ? QStr(fFileItem->GetFilename()) : QString());
}

void TFileEditPlaylistItemPageForm::DoSaveItem() {
  if (fFileItem) fFileItem->SetFilename(StdStr(edFilename->text()));
}

// Stream page

TStreamEditPlaylistItemPageForm::TStreamEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("Stream URL", this);
  auto* inner = new QVBoxLayout(group);
  edURL = new QLineEdit(group);
  inner->addWidget(edURL);
  layout->addWidget(group);
  layout->addStretch(1);
}

// The page is offered only for items with a URL interface. Loading and saving ask for that
// interface again each time and do nothing if it is absent.
bool TStreamEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>&) {
  return bool(Supports<IURLPlaylistItem>(iItem));
}

void TStreamEditPlaylistItemPageForm::DoLoadItem() {
  if (TRef<IURLPlaylistItem> url = Supports<IURLPlaylistItem>(fItem)) edURL->setText(QStr(url->GetURL()));
}

void TStreamEditPlaylistItemPageForm::DoSaveItem() {
  if (TRef<IURLPlaylistItem> url = Supports<IURLPlaylistItem>(fItem)) url->SetURL(StdStr(edURL->text()));
}

// Container page

TContainerEditPlaylistItemPageForm::TContainerEditPlaylistItemPageForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  fContainerContent = new TTextPlaylistTreeView(this, "ContainerContentPlaylist", iInstance);
  fContainerContent->setColumnHidden(TTextPlaylistTreeView::colTime, true);
  fContainerContent->setColumnWidth(TTextPlaylistTreeView::colNumber, 30);
  // The title column takes the width the other columns leave free.
  fContainerContent->header()->setSectionResizeMode(TTextPlaylistTreeView::colTitle, QHeaderView::Stretch);
  layout->addWidget(fContainerContent);
}

bool TContainerEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem,
                                                      const TRef<IPlaylistItemMetadata>&) {
  // Region containers are turned away explicitly, so having a container interface is not enough to
  // get this page.
  return bool(Supports<IContainerPlaylistItem>(iItem)) && !Supports<IRegionContainerPlaylistItem>(iItem);
}

// The view edits the clone's content in place, so there is nothing to save.
void TContainerEditPlaylistItemPageForm::DoLoadItem() {
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(fItem);
  TRef<IPlaylist> playlist = container ? container->GetPlaylist() : TRef<IPlaylist>();
  fContainerContent->SetList(TRef<IBaseList>(playlist.get()));
}

// Takes the item's playlist out of the view, which otherwise would go on showing and editing it
// after the page has let go of the item.
void TContainerEditPlaylistItemPageForm::DoReleaseItem() { fContainerContent->SetList({}); }

// All pages go under the same interface ID, so a new page needs a line of its own here, placed to
// suit the order that the header states.
void RegisterItemPages(const TRef<IFactory>& iFactory) {
  RegisterFormClass<TGeneralEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
  RegisterFormClass<TAttributesEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
  RegisterFormClass<TFileEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
  RegisterFormClass<TPlaybackEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
  RegisterFormClass<TCueEditorEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
  RegisterFormClass<TContainerEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
  RegisterFormClass<TStreamEditPlaylistItemPageForm>(iFactory, IEditPlaylistItemPageAdapter::IID);
}

}  // namespace tessaron
