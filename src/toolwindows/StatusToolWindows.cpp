/*
 * Implements small tool windows, among them a comment viewer, an on-air display, buttons, a
 * picture and a PFL player, with the dialogs that edit them. A window keeps its settings in
 * fields, pushes them into its widgets and stores them as named values, so the keys in GetConfig
 * and SetConfig have to match. Text commands reach a window through DoExecuteCommand and the
 * shared matchers near the top. A dialog fills itself from its window in DoLoad and writes back in
 * DoSave, working on copies in between, so the window changes only on saving. The factory learns
 * the classes at the end.
 */
#include "toolwindows/StatusToolWindows.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <functional>
#include <regex>

#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/SXMLDocument.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "app/InstanceHelpers.h"
#include "gui/Clipboard.h"
#include "editors/EditActionList.h"
#include "gui/GUIHelpers.h"
#include "gui/PlaylistDropTarget.h"
#include "interfaces/Actions.h"
#include "interfaces/Objects.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/ActionList.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "playout/SourceControl.h"

namespace tessaron {

namespace {

// Indexed by the alignment number that the windows store: 0, 1 and 2. StatusQtAlignment uses the
// same numbers, so the order here cannot change on its own. These words are also what the
// configuration holds.
const char* const kStatusAlignmentKeys[] = {"Left", "Right", "Center"};

// The comparison is exact, including case. A missing or unknown word gives iDefault, so callers
// that pass their present value keep it.
int ReadAlignment(const TRef<IConfigValues>& iValues, const std::string& iKey, int iDefault) {
  const std::string text = iValues->ReadString(iKey, "");
  for (int i = 0; i < 3; ++i)
    if (text == kStatusAlignmentKeys[i]) return i;
  return iDefault;
}

// Numbers other than 1 and 2 fall back to left.
Qt::Alignment StatusQtAlignment(int iAlignment) {
  switch (iAlignment) {
    case 1: return Qt::AlignRight | Qt::AlignVCenter;
    case 2: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Left, Center, Right in the dialogs; Left, Right, Center in the windows.
int StatusAlignmentToIndex(int iAlignment) { return iAlignment == 1 ? 2 : iAlignment == 2 ? 1 : 0; }
// Swaps 1 and 2, and so is its own inverse: index 2 (Right) becomes alignment 1, which
// StatusAlignmentToIndex turns back into 2. Anything else gives 0, so a box without a selection
// (-1) counts as Left.
int StatusIndexToAlignment(int iIndex) { return iIndex == 1 ? 2 : iIndex == 2 ? 1 : 0; }

QComboBox* AlignmentBox(QWidget* iParent) {
  auto* box = new QComboBox(iParent);
  box->addItems({"Left", "Center", "Right"});
  return box;
}

// The new page goes in front of the last one. With a single page present, count() - 1 is 0 and the
// page really becomes the first; with two it would land at index 1. The callers therefore use this
// before they insert further pages.
QWidget* InsertFirstPage(QTabWidget* iPages, const char* iTitle) {
  auto* page = new QWidget(iPages);
  iPages->insertTab(iPages->count() - 1, page, iTitle);
  iPages->setCurrentIndex(0);
  return page;
}

// Opens a font dialog on ioFont; true when one was chosen.
bool ChooseFont(QWidget* iOwner, TFont& ioFont) {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, ToQFont(ioFont), iOwner);
  // A QFont has no colour, so the colour of the old font is carried over by hand. After a cancel
  // ioFont is left as it was.
  if (ok) ioFont = FontFromQFont(chosen, ioFont.Color);
  return ok;
}

bool ChooseColor(QWidget* iOwner, TColor& ioColor) {
  const QColor chosen = QColorDialog::getColor(ToQColor(ioColor), iOwner);
  // A cancelled colour dialog returns an invalid colour; ioColor then stays untouched and the
  // caller is told that nothing changed.
  if (!chosen.isValid()) return false;
  ioColor = FromQColor(chosen);
  return true;
}

// The look of a text in a dialog: an alignment row, then the buttons that
// choose ioFont and ioBackground; iChanged runs after each change.
QComboBox* AddTextLookRows(QWidget* iOwner, QWidget* iGroup, QFormLayout* iForm, TFont& ioFont, TColor& ioBackground,
                           const std::function<void()>& iChanged) {
  QComboBox* alignment = AlignmentBox(iGroup);
  iForm->addRow("Alignment:", alignment);
  auto* buttons = new QHBoxLayout();
  auto* font = new QPushButton("Change Font...", iGroup);
  auto* color = new QPushButton("Change Background Color...", iGroup);
  buttons->addWidget(font);
  buttons->addWidget(color);
  iForm->addRow(buttons);
  // Connected after AlignmentBox has filled the box. Adding the first entry moves the index from
  // -1 to 0, and with an earlier connection iChanged would run before the caller has stored the
  // returned box that its preview reads.
  QObject::connect(alignment, &QComboBox::currentIndexChanged, iOwner, iChanged);
  // The lambdas here keep references to ioFont and ioBackground, not copies. Both must live as
  // long as the buttons; the callers pass fields of the dialog that owns the rows.
  QObject::connect(font, &QPushButton::clicked, iOwner, [iOwner, &ioFont, iChanged] {
    if (ChooseFont(iOwner, ioFont)) iChanged();
  });
  QObject::connect(color, &QPushButton::clicked, iOwner, [iOwner, &ioBackground, iChanged] {
    if (ChooseColor(iOwner, ioBackground)) iChanged();
  });
  return alignment;
}

// Copies by writing the list as XML text and reading it into a new list. The dialogs edit such a
// copy, so the window's actions stay as they are until DoSave. A null or empty source gives an
// empty list.
TRef<IActionList> CopyOfActionList(const TRef<IInstanceData>& iInstance, const TRef<IActionList>& iList) {
  TRef<IActionList> copy = CreateActionList(iInstance);
  ActionListFromText(copy, ActionListToText(iList));
  return copy;
}

}  // namespace

// Replaces the contents of iList and keeps the object, so others that hold the same list see the
// new actions. Empty text simply leaves it cleared.
void ActionListFromText(const TRef<IActionList>& iList, const std::string& iText) {
  if (!iList) return;
  iList->Clear();
  if (iText.empty()) return;
  try {
    TRef<ISXMLDocument> document = CreateXMLDocFromXML(iText);
    if (TRef<ISXMLNode> root = document->GetDocumentElement()) iList->LoadFromXML(root);
  } catch (const std::exception&) {
    // A failure may come after some actions were already loaded. Clearing again leaves an empty
    // list instead of half of one.
    iList->Clear();
  }
}

// A null list and an empty one both become empty text, which ActionListFromText reads back as an
// empty list.
std::string ActionListToText(const TRef<IActionList>& iList) {
  if (!iList || iList->GetCount() == 0) return {};
  return iList->GetXML(false);
}

// Matches iWord followed by blanks and a text: "TEXT  Hello" with the word "TEXT" gives "Hello",
// as all blanks after the word are skipped. "TEXTHello" and a bare "TEXT" do not match. oText is
// written only on a match.
bool MatchTextCommand(const std::string& iCommand, const std::string& iWord, std::string& oText) {
  static const std::regex blanks("\\s+(.*)");
  if (iCommand.compare(0, iWord.size(), iWord) != 0) return false;
  std::smatch match;
  const std::string rest = iCommand.substr(iWord.size());
  // The whole rest has to fit, and the dot does not match line breaks, so a text of several lines
  // is refused.
  if (!std::regex_match(rest, match, blanks)) return false;
  oText = match[1].str();
  // Two quotation marks stand for an empty text, which lets a command clear a caption visibly.
  if (oText == "\"\"") oText.clear();
  return true;
}

// Changes one property of ioFont for one command and returns true if the command was recognised.
// The callers pass a copy and apply it to the widget only in that case, so other commands leave
// the look alone.
bool ExecuteFontCommand(const std::string& iCommand, TFont& ioFont) {
  static const std::regex name("^FONTNAME\\s+(.*)");
  static const std::regex size("^FONTSIZE\\s+(\\d+)");
  static const std::regex style("^FONTSTYLE\\s+(\\d+)");
  static const std::regex color("^FONTCOLOR\\s+(#[0-9a-fA-F]{6})");
  std::smatch match;
  if (std::regex_search(iCommand, match, name)) {
    ioFont.Name = match[1].str();
    return true;
  }
  if (std::regex_search(iCommand, match, size)) {
    // Six digits at most are converted, which keeps std::stoll from throwing on a very long
    // number, and the result is capped: "FONTSIZE 2500" gives 1000, and "FONTSIZE 12345678" is cut
    // to 123456 and then also gives 1000.
    ioFont.Size = int32_t(std::min<long long>(std::stoll(match[1].str().substr(0, 6)), 1000));
    return true;
  }
  if (std::regex_search(iCommand, match, style)) {
    // The mask keeps the low four bits, so bits outside them cannot get into the set: "FONTSTYLE
    // 19" gives 3, as 19 is 16 + 2 + 1.
    ioFont.Style = TFontStyles::FromBits(uint32_t(std::stoll(match[1].str().substr(0, 6))) & 0xFu);
    return true;
  }
  if (std::regex_search(iCommand, match, color)) {
    // The pattern asks for a # and six hexadecimal digits, so shorter forms do not get here. The
    // present colour is passed along as the fallback.
    ioFont.Color = HTMLToColor(match[1].str(), ioFont.Color);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Comment viewer

TCommentViewerToolWindowForm::TCommentViewerToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance), fBackground(0xFFFFFF) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  memComment = new QTextEdit(pnlMain);
  memComment->setReadOnly(true);
  memComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memComment->setAcceptDrops(true);
  memComment->viewport()->setAcceptDrops(true);
  // In a QTextEdit the mouse and drop events go to the viewport, not to the edit itself. The
  // filter is set there so that eventFilter sees drags before the edit's own drop handling.
  memComment->viewport()->installEventFilter(this);
  layout->addWidget(memComment);
  fFont.Name = "Arial";
  resize(width(), 200);
  ApplyLook();
}

// Pushes fFont, fBackground and fAlignment into the edit. It has to follow each change of these
// fields, since the widget does not read them by itself. The text colour travels in the palette
// because a QFont cannot carry it.
void TCommentViewerToolWindowForm::ApplyLook() {
  memComment->setFont(ToQFont(fFont));
  QPalette p = memComment->palette();
  p.setColor(QPalette::Base, ToQColor(fBackground));
  p.setColor(QPalette::Text, ToQColor(fFont.Color));
  memComment->setPalette(p);
  memComment->setAlignment(StatusQtAlignment(fAlignment));
}

// Reads the dragged XML into a temporary playlist and shows the comment of its first item; further
// items are not looked at. An empty playlist leaves the text shown before.
void TCommentViewerToolWindowForm::ShowCommentOfPlaylistXML(const std::string& iXML) {
  try {
    TRef<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
    TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
    if (TRef<ISXMLNode> root = document->GetDocumentElement()) playlist->LoadFromXML(root);
    if (playlist->GetCount() == 0) return;
    memComment->setPlainText(QStr(playlist->GetItem(0)->GetComment()));
    // Alignment belongs to the paragraphs of the document, and setPlainText replaces them, so it
    // is applied again after new text.
    memComment->setAlignment(StatusQtAlignment(fAlignment));
  } catch (const std::exception&) {
    // A drag that does not read shows nothing new.
  }
}

// Takes over drag events completely: for these types it returns true whether the data fits or not,
// so the edit does not insert dropped text itself. Other events take the inherited way.
bool TCommentViewerToolWindowForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  const QString format = QStr(RegisterClipboardFormatName("Tessaron Playlist"));
  switch (iEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // One cast serves enter, move and drop, because Qt derives the drag enter and move events
      // from QDropEvent.
      auto* event = static_cast<QDropEvent*>(iEvent);
      if (event->mimeData() && event->mimeData()->hasFormat(format))
        event->acceptProposedAction();
      else
        event->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* event = static_cast<QDropEvent*>(iEvent);
      if (!event->mimeData() || !event->mimeData()->hasFormat(format)) return true;
      QByteArray bytes = event->mimeData()->data(format);
      // The data is cut at the first NUL, so that a terminator or padding behind the XML text does
      // not reach the parser. Without a NUL the data is used whole.
      const int nul = bytes.indexOf('\0');
      if (nul >= 0) bytes.truncate(nul);
      ShowCommentOfPlaylistXML(bytes.toStdString());
      event->acceptProposedAction();
      return true;
    }
    default: return TBaseToolWindowForm::eventFilter(iObject, iEvent);
  }
}

TRef<IConfigValues> TCommentViewerToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteFont("", fFont);
  values->WriteColor("BackgroundColor", fBackground);
  // fAlignment is used as an index here and has to stay between 0 and 2. ReadAlignment keeps that
  // rule as long as its default does.
  values->WriteString("Alignment", kStatusAlignmentKeys[fAlignment]);
  return values;
}

// The colour and alignment keep their present values when their keys are missing. DoSave of the
// dialog relies on this method to bring new values in, and ApplyLook at the end makes them
// visible.
void TCommentViewerToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  iValues->ReadFont("", fFont);
  fBackground = iValues->ReadColor("BackgroundColor", fBackground);
  fAlignment = ReadAlignment(iValues, "Alignment", fAlignment);
  ApplyLook();
}

TBaseConfigForm* TCommentViewerToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TCommentViewerToolWindowConfigForm>(), iOwner, this,
                                              fInstance);
}

// ---------------------------------------------------------------------------
// On-air status and switch

TOnAirStatusToolWindowForm::TOnAirStatusToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowForm(iOwner, iInstance), fOffAirBackground(clBtnFace) {
  fConfigPrefix = "OnAir";
  lblText->setText("ON AIR");
  fText = "ON AIR";
  // Colours hold red in the lowest byte, so 0x0000FF is pure red and not blue. With the white text
  // this is the on-air look until a configuration says otherwise.
  fTextBackground = 0x0000FF;  // red
  fTextFont.Color = 0xFFFFFF;
  fTextAlignment = 2;
  ApplyTextLook(lblText, fTextFont, fTextBackground, fTextAlignment);
  // The off-air label sits in the window's layout beside pnlMain, which holds the on-air text.
  // UpdateOnAir shows one of the two and hides the other.
  pnlOffAir = new QLabel("OFF AIR", this);
  pnlOffAir->setAutoFillBackground(true);
  layout()->addWidget(pnlOffAir);
  // Copied after fTextFont has its white colour, then given its own name and colour. From here the
  // two fonts are independent, so a change of one does not reach the other.
  fOffAirFont = fTextFont;
  fOffAirFont.Name = "Arial";
  fOffAirFont.Color = 0x0000FF;
  ApplyTextLook(pnlOffAir, fOffAirFont, fOffAirBackground, fOffAirAlignment);
  pnlOffAir->hide();
}

// Unregisters only if FormCreate got as far as registering. This has to happen here, while the
// queue inherited from the base still exists, so that the instance does not keep the handle of a
// window that is gone.
TOnAirStatusToolWindowForm::~TOnAirStatusToolWindowForm() {
  if (fObserving && fMessageQueue)
    if (auto observable = Supports<IObservable>(fInstance)) observable->RemoveObserver(fMessageQueue->GetHandle());
}

void TOnAirStatusToolWindowForm::FormCreate() {
  TBaseTextToolWindowForm::FormCreate();
  if (auto observable = Supports<IObservable>(fInstance)) {
    // Registered before the first UpdateOnAir: a change in between then arrives as a message and
    // is not lost.
    observable->AddObserver(fMessageQueue->GetHandle());
    fObserving = true;
  }
  UpdateOnAir();
}

void TOnAirStatusToolWindowForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseTextToolWindowForm::ProcessMessage(iMessage);
  // The message serves as a signal only. UpdateOnAir asks the instance for the state, so a late or
  // doubled message still ends in the right display.
  if (iMessage->GetMessageType() == "INSTANCE_ONAIRCHANGE") UpdateOnAir();
}

// A missing instance counts as off air. Exactly one of the two panels is left shown.
void TOnAirStatusToolWindowForm::UpdateOnAir() {
  const bool onAir = fInstance && fInstance->GetOnAir();
  pnlMain->setVisible(onAir);
  pnlOffAir->setVisible(!onAir);
}

// Asks isHidden() rather than isVisible(), because a child of a window that is not on screen is
// not visible even when it is the panel chosen by UpdateOnAir.
bool TOnAirStatusToolWindowForm::ShowsOnAir() const { return !pnlMain->isHidden(); }

void TOnAirStatusToolWindowForm::SetOffAirLook(const TFont& iFont, TColor iBackground, int iAlignment) {
  fOffAirFont = iFont;
  fOffAirBackground = iBackground;
  // A number outside 0 to 2 is ignored and the former alignment stays, since GetConfig uses the
  // field as an index into the key table.
  if (iAlignment >= 0 && iAlignment <= 2) fOffAirAlignment = iAlignment;
  ApplyTextLook(pnlOffAir, fOffAirFont, fOffAirBackground, fOffAirAlignment);
}

std::string TOnAirStatusToolWindowForm::GetOnAirCaption() const { return fText; }
void TOnAirStatusToolWindowForm::SetOnAirCaption(const std::string& iValue) { SetText(iValue); }
// The off-air caption has no field of its own; the label holds it. The on-air caption, by
// contrast, is the fText of the base class.
std::string TOnAirStatusToolWindowForm::GetOffAirCaption() const { return StdStr(pnlOffAir->text()); }
void TOnAirStatusToolWindowForm::SetOffAirCaption(const std::string& iValue) { pnlOffAir->setText(QStr(iValue)); }

TRef<IConfigValues> TOnAirStatusToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseTextToolWindowForm::GetConfig();
  values->WriteString("OnAirCaption", GetOnAirCaption());
  values->WriteString("OffAirCaption", GetOffAirCaption());
  values->WriteFont("OffAir", fOffAirFont);
  values->WriteColor("OffAirBackgroundColor", fOffAirBackground);
  values->WriteString("OffAirAlignment", kStatusAlignmentKeys[fOffAirAlignment]);
  return values;
}

void TOnAirStatusToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseTextToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  SetOnAirCaption(iValues->ReadString("OnAirCaption", GetOnAirCaption()));
  SetOffAirCaption(iValues->ReadString("OffAirCaption", GetOffAirCaption()));
  // The font is read into a copy, and SetOffAirLook then applies font, background and alignment
  // together. For the colour and the alignment the present value is the default, so a missing key
  // changes nothing.
  TFont font = fOffAirFont;
  iValues->ReadFont("OffAir", font);
  SetOffAirLook(font, iValues->ReadColor("OffAirBackgroundColor", fOffAirBackground),
                ReadAlignment(iValues, "OffAirAlignment", fOffAirAlignment));
}

TBaseConfigForm* TOnAirStatusToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TOnAirStatusToolWindowConfigForm>(), iOwner, this,
                                              fInstance);
}

TOnAirSwitchToolWindowForm::TOnAirSwitchToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TOnAirStatusToolWindowForm(iOwner, iInstance) {
  // Both labels are watched, as either can be the one on show. The filter is all this class adds
  // to the status window.
  lblText->installEventFilter(this);
  pnlOffAir->installEventFilter(this);
}

// A press on the on-air text goes off air and a press on the off-air text goes on air, with any
// mouse button. The display is not touched here: it follows when the instance's
// INSTANCE_ONAIRCHANGE message comes back to ProcessMessage. Without an instance the press is
// passed on.
bool TOnAirSwitchToolWindowForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iEvent->type() == QEvent::MouseButtonPress && fInstance) {
    if (iObject == lblText) {
      fInstance->SetOnAir(false);
      return true;
    }
    if (iObject == pnlOffAir) {
      fInstance->SetOnAir(true);
      return true;
    }
  }
  return TOnAirStatusToolWindowForm::eventFilter(iObject, iEvent);
}

// ---------------------------------------------------------------------------
// Simple button

TButtonToolWindowForm::TButtonToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance), fActions(CreateActionList(iInstance)) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  btnButton = new QPushButton("Button", pnlMain);
  btnButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(btnButton);
  fFont = FontFromQFont(btnButton->font(), 0);
  QObject::connect(btnButton, &QPushButton::clicked, this, [this] { Press(); });
}

// Shared by a click and the PRESS command. The command runs the actions even while the button is
// disabled, because a disabled button holds back mouse clicks only.
void TButtonToolWindowForm::Press() {
  if (fActions) fActions->ExecuteAsync(0, 0);
}

// The caption in brackets tells several button windows of the same class apart.
std::string TButtonToolWindowForm::GetCaption() {
  return GetFormClass().GetClassDescription() + " (" + GetButtonCaption() + ")";
}

int TButtonToolWindowForm::GetPreferredHeight() {
  const QMargins margins = layout()->contentsMargins();
  // One text line of the chosen font plus 14 for the button's frame, plus the layout margins. A
  // font height of 16 with margins of 2 above and below gives 34.
  return QFontMetrics(ToQFont(fFont)).height() + 14 + margins.top() + margins.bottom();
}

// Sets the font and the text colour together, and is the way for commands, configuration and
// dialog alike, so that fFont and the widget do not drift apart.
void TButtonToolWindowForm::SetButtonFont(const TFont& iFont) {
  fFont = iFont;
  btnButton->setFont(ToQFont(fFont));
  QPalette p = btnButton->palette();
  p.setColor(QPalette::ButtonText, ToQColor(fFont.Color));
  btnButton->setPalette(p);
}

std::string TButtonToolWindowForm::GetButtonCaption() const { return StdStr(btnButton->text()); }
void TButtonToolWindowForm::SetButtonCaption(const std::string& iValue) { btnButton->setText(QStr(iValue)); }

// Command words are compared exactly, so "press" does nothing. What is no known word and no TEXT
// is tried as a font command on a copy; if that fails too, the command is ignored.
void TButtonToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  std::string text;
  if (iCommand == "PRESS") {
    Press();
  } else if (iCommand == "ENABLE") {
    btnButton->setEnabled(true);
  } else if (iCommand == "DISABLE") {
    btnButton->setEnabled(false);
  } else if (iCommand == "ENABLE/DISABLE") {
    btnButton->setEnabled(!btnButton->isEnabled());
  } else if (MatchTextCommand(iCommand, "TEXT", text)) {
    SetButtonCaption(text);
  } else {
    TFont font = fFont;
    if (ExecuteFontCommand(iCommand, font)) SetButtonFont(font);
  }
}

TRef<IConfigValues> TButtonToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteFont("", fFont);
  values->WriteString("Caption", GetButtonCaption());
  values->WriteString("Actions", ActionListToText(fActions));
  return values;
}

void TButtonToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  TFont font = fFont;
  iValues->ReadFont("", font);
  SetButtonFont(font);
  // Here a missing key keeps the present caption, while for the actions below a missing key means
  // an empty list. A partial set of values therefore clears the actions.
  SetButtonCaption(iValues->ReadString("Caption", GetButtonCaption()));
  ActionListFromText(fActions, iValues->ReadString("Actions", ""));
}

TBaseConfigForm* TButtonToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TButtonToolWindowConfigForm>(), iOwner, this, fInstance);
}

// ---------------------------------------------------------------------------
// Extended button

namespace {
// Gives the prefix of the commands that set the caption of one state: the key of the state in
// capitals, followed by "TEXT".
std::string UpperKey(TButtonState iState) { return UpperCase(TEnum<TButtonState>::ToKey(iState)); }
}  // namespace

TALButtonToolWindowForm::TALButtonToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance),
      fActivateActions(CreateActionList(iInstance)),
      fDeactivateActions(CreateActionList(iInstance)) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  btnButton = new TALGraphicButton(pnlMain);
  btnButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The button asks back just before it paints, so colours, font and caption are worked out from
  // the current state each time. Code that changes the state or the skin therefore only needs to
  // call update().
  btnButton->OnPaint = [this](TALGraphicButton* iButton) { Paint(iButton); };
  layout->addWidget(btnButton);
  QObject::connect(btnButton, &QAbstractButton::clicked, this, [this] { Click(); });
}

void TALButtonToolWindowForm::Paint(TALGraphicButton* iButton) {
  const TButtonState state = fSkin.StateOf(*iButton, fButtonActive);
  const QString caption = QStr(CaptionOf(state));
  // Changing the text asks for another paint. Doing it only when the caption differs keeps
  // painting from calling for itself again and again.
  if (iButton->text() != caption) iButton->setText(caption);
  fSkin.HandleGraphicButton(*iButton, fButtonActive, nullptr, nullptr);
}

// An empty caption for a state means that the default caption applies, so filling in the default
// alone labels all states.
std::string TALButtonToolWindowForm::CaptionOf(TButtonState iState) const {
  const std::string& caption = fStateCaptions[size_t(iState)];
  return caption.empty() ? fDefaultCaption : caption;
}

// A click runs its actions without looking at fExecuteActions, which applies to remote switching
// only.
void TALButtonToolWindowForm::Click() {
  if (fStyle == bsButton) {
    fActivateActions->ExecuteAsync(0, 0);
  } else {
    const bool wasActive = fButtonActive;
    // The state flips before the actions are started, and the list is chosen by the former state:
    // a button that was active runs the deactivate list. Actions that ask for the button therefore
    // find it already switched.
    fButtonActive = !fButtonActive;
    (wasActive ? fDeactivateActions : fActivateActions)->ExecuteAsync(0, 0);
  }
  btnButton->update();
}

std::string TALButtonToolWindowForm::GetCaption() {
  return GetFormClass().GetClassDescription() + " (" + fDefaultCaption + ")";
}

int TALButtonToolWindowForm::GetPreferredHeight() {
  const QMargins margins = layout()->contentsMargins();
  // Uses the tallest font among the states, so the window does not need another height when the
  // state changes.
  return fSkin.GetMaxFontHeight() + 14 + margins.top() + margins.bottom();
}

// Remote commands for switching act on an enabled toggle button only. The caption and font
// commands work in both styles and also on a disabled button.
void TALButtonToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  const bool enabled = btnButton->isEnabled();
  const bool toggle = fStyle == bsToggle;
  if (iCommand == "ENABLE") {
    btnButton->setEnabled(true);
  } else if (iCommand == "DISABLE") {
    btnButton->setEnabled(false);
  } else if (iCommand == "ACTIVATE" || iCommand == "ON") {
    // Switching on a button that is already active does nothing, so a repeated ON does not run the
    // actions twice. OFF follows the same rule the other way round.
    if (toggle && enabled && !fButtonActive) {
      fButtonActive = true;
      if (fExecuteActions) fActivateActions->ExecuteAsync(0, 0);
    }
  } else if (iCommand == "DEACTIVATE" || iCommand == "OFF") {
    if (toggle && enabled && fButtonActive) {
      fButtonActive = false;
      if (fExecuteActions) fDeactivateActions->ExecuteAsync(0, 0);
    }
  } else if (iCommand == "ACTIVATE/DEACTIVATE" || iCommand == "ON/OFF") {
    if (toggle && enabled) {
      // The state is flipped first and the list is chosen by the new state, the reverse of Click,
      // which uses the old one. Both lead to the same list.
      fButtonActive = !fButtonActive;
      if (fExecuteActions) (fButtonActive ? fActivateActions : fDeactivateActions)->ExecuteAsync(0, 0);
    }
  } else if (iCommand == "PRESS" && !toggle) {
    if (enabled) fActivateActions->ExecuteAsync(0, 0);
  } else {
    std::string text;
    bool matched = false;
    if (MatchTextCommand(iCommand, "TEXT", text)) {
      fDefaultCaption = text;
      matched = true;
    }
    // Tries the caption command of each state until one fits. A plain TEXT was tested before and
    // sets the default caption. MatchTextCommand asks for the word at the start, so a state's
    // command is not mistaken for TEXT.
    for (size_t i = 0; !matched && i < fStateCaptions.size(); ++i) {
      if (MatchTextCommand(iCommand, UpperKey(TButtonState(i)) + "TEXT", text)) {
        fStateCaptions[i] = text;
        matched = true;
      }
    }
    if (!matched) {
      TFont font = btnButton->Font;
      if (ExecuteFontCommand(iCommand, font)) btnButton->Font = font;
    }
  }
  // The skin is given the command too, whichever branch above has taken it, and the repaint then
  // shows changes from either side.
  fSkin.ExecuteCommand(iCommand, "");
  btnButton->update();
}

TRef<IConfigValues> TALButtonToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteString("Style", TEnum<TButtonStyle>::ToKey(fStyle));
  values->WriteOnOff("DefaultActive", fDefaultActive);
  values->WriteOnOff("ExecuteActions", fExecuteActions);
  values->WriteString("DefaultCaption", fDefaultCaption);
  for (size_t i = 0; i < fStateCaptions.size(); ++i)
    values->WriteString(TEnum<TButtonState>::ToKey(TButtonState(i)) + "Caption", fStateCaptions[i]);
  values->WriteString("ActivateActions", ActionListToText(fActivateActions));
  values->WriteString("DeactivateActions", ActionListToText(fDeactivateActions));
  TRef<IConfigValues> skin = fSkin.GetConfig();
  // The values of the skin go into the same flat list as the button's own. SetConfig in turn hands
  // the full list to the skin, so the keys of the two must not collide.
  for (int32_t i = 0; skin && i < skin->GetCount(); ++i) values->Add(skin->GetItem(i));
  return values;
}

void TALButtonToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  // An unknown or missing style keeps the present one. The action lists further down are
  // different: without their keys they become empty.
  fStyle = TEnum<TButtonStyle>::FromKey(iValues->ReadString("Style", ""), fStyle);
  fDefaultActive = iValues->ReadOnOff("DefaultActive", fDefaultActive);
  fExecuteActions = iValues->ReadOnOff("ExecuteActions", fExecuteActions);
  fDefaultCaption = iValues->ReadString("DefaultCaption", fDefaultCaption);
  for (size_t i = 0; i < fStateCaptions.size(); ++i)
    fStateCaptions[i] =
        iValues->ReadString(TEnum<TButtonState>::ToKey(TButtonState(i)) + "Caption", fStateCaptions[i]);
  ActionListFromText(fActivateActions, iValues->ReadString("ActivateActions", ""));
  ActionListFromText(fDeactivateActions, iValues->ReadString("DeactivateActions", ""));
  fSkin.SetConfig(iValues);
  // Loading a configuration puts a toggle button into its default state and forgets how it was
  // switched before. The actions are not run for this. A simple click button is inactive after
  // loading, whatever DefaultActive says.
  fButtonActive = fStyle == bsToggle && fDefaultActive;
  btnButton->update();
}

TBaseConfigForm* TALButtonToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TALButtonToolWindowConfigForm>(), iOwner, this, fInstance);
}

// ---------------------------------------------------------------------------
// Static text

TStaticTextToolWindowForm::TStaticTextToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowForm(iOwner, iInstance) {}

std::string TStaticTextToolWindowForm::GetCaption() {
  return GetFormClass().GetClassDescription() + " (" + fText + ")";
}

// Tries text, then background colour, then font. A command that fits none of them changes nothing.
void TStaticTextToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  static const std::regex background("^BACKGROUNDCOLOR\\s+(#[0-9a-fA-F]{6})");
  std::string text;
  std::smatch match;
  if (MatchTextCommand(iCommand, "TEXT", text)) {
    SetText(text);
  } else if (std::regex_search(iCommand, match, background)) {
    SetTextBackgroundColor(HTMLToColor(match[1].str(), fTextBackground));
  } else {
    TFont font = fTextFont;
    if (ExecuteFontCommand(iCommand, font)) SetTextFont(font);
  }
}

// The command is sent through the remote controller, so a click can do what a remote command can.
// The press counts as handled even when no command is set.
void TStaticTextToolWindowForm::mousePressEvent(QMouseEvent* iEvent) {
  iEvent->accept();
  if (fClickCommand.empty() || !fInstance) return;
  if (TRef<IRemoteController> remotes = fInstance->GetRemoteController()) remotes->ExecuteCommand(fClickCommand);
}

TRef<IConfigValues> TStaticTextToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseTextToolWindowForm::GetConfig();
  values->WriteString("Text", fText);
  // The key is written only when there is a command. SetConfig keeps the present command when the
  // key is missing.
  if (!fClickCommand.empty()) values->WriteString("ClickCommand", fClickCommand);
  return values;
}

void TStaticTextToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseTextToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  SetText(iValues->ReadString("Text", fText));
  fClickCommand = iValues->ReadString("ClickCommand", fClickCommand);
}

TBaseConfigForm* TStaticTextToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TStaticTextToolWindowConfigForm>(), iOwner, this,
                                              fInstance);
}

// ---------------------------------------------------------------------------
// Image

namespace {

// Paints its picture centred, scaled down to fit with its aspect kept.
class TPictureView final : public QWidget {
 public:
  using QWidget::QWidget;
  // Filled from outside by SetFilename, which must call update() afterwards, since a plain field
  // does not start a repaint.
  QImage Picture;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (Picture.isNull()) return;
    QPainter painter(this);
    QSize size = Picture.size();
    // Pictures are scaled down but not up. A picture of 400 by 200 in a view of 200 by 200 becomes
    // 200 by 100 and is drawn at (0, 50); one of 100 by 50 keeps its size and is drawn at (50,
    // 75). The local variable hides the method, hence this->size().
    if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, Picture);
  }
};

}  // namespace

TImageToolWindowForm::TImageToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  imgImage = new TPictureView(pnlMain);
  layout->addWidget(imgImage);
}

// The cast holds because the constructor makes imgImage as a TPictureView and nothing here
// replaces it. The class is local to this file, so the casts have to stay here.
const QImage& TImageToolWindowForm::GetPicture() const { return static_cast<TPictureView*>(imgImage)->Picture; }

void TImageToolWindowForm::SetFilename(const std::string& iValue) {
  // The name is stored before the file is read. If reading fails, the former picture stays on
  // show, while GetConfig and the caption already use the new name.
  fFilename = iValue;
  QImageReader reader(QStr(iValue));
  QImage picture = reader.read();
  if (picture.isNull()) return;
  static_cast<TPictureView*>(imgImage)->Picture = std::move(picture);
  imgImage->update();
}

std::string TImageToolWindowForm::GetCaption() {
  return GetFormClass().GetClassDescription() + " (" + StdStr(QFileInfo(QStr(fFilename)).fileName()) + ")";
}

int TImageToolWindowForm::GetPreferredHeight() {
  // Without a picture the present height is the answer, so the window does not collapse. With one
  // it is the unscaled height of the picture.
  return GetPicture().isNull() ? height() : GetPicture().height();
}

TRef<IConfigValues> TImageToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteString("Filename", fFilename);
  return values;
}

void TImageToolWindowForm::SetConfig(const TRef<IConfigValues>& iValues) {
  TBaseToolWindowForm::SetConfig(iValues);
  if (!iValues) return;
  const std::string filename = iValues->ReadString("Filename", fFilename);
  // An empty name is not passed on, which spares a read that cannot succeed and keeps the picture
  // already shown.
  if (!filename.empty()) SetFilename(filename);
}

TBaseConfigForm* TImageToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return TBaseToolWindowConfigForm::CreateFor(FormClassOf<TImageToolWindowConfigForm>(), iOwner, this, fInstance);
}

// ---------------------------------------------------------------------------
// PFL player

namespace {

// The node under which the playback device is looked up. LoadItem uses it to search, to declare
// the node and to fetch the devices, and all three have to agree.
constexpr const char* kPFLDeviceNode = "PFLScreenObject";

std::string PFLTimeText(double iSeconds) {
  // Negative times become zero. This matters for the remaining time, which falls below zero if the
  // position runs past the duration.
  return FormatDateTimeEx("hh:nn:ss", SecondsToDateTime(std::max(0.0, iSeconds)));
}

QToolButton* PFLButton(QWidget* iParent, QStyle::StandardPixmap iIcon, const char* iHint, bool iCheckable) {
  auto* button = new QToolButton(iParent);
  button->setIcon(iParent->style()->standardIcon(iIcon));
  button->setToolTip(iHint);
  button->setCheckable(iCheckable);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

TPFLToolWindowForm::TPFLToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(2, 2, 2, 2);
  tbPFLPosition = new QSlider(Qt::Horizontal, pnlMain);
  // The slider counts in thousandths of the duration. Its range goes one step beyond 1000, and
  // SeekTo cuts that back.
  tbPFLPosition->setRange(0, 1001);
  tbPFLPosition->setPageStep(10);
  tbPFLPosition->setTickInterval(20);
  tbPFLPosition->setTickPosition(QSlider::TicksBelow);
  layout->addWidget(tbPFLPosition);
  auto* row = new QHBoxLayout();
  btnPFLStart = PFLButton(pnlMain, QStyle::SP_MediaPlay, "Start playback", true);
  btnPFLPause = PFLButton(pnlMain, QStyle::SP_MediaPause, "Pause playback", true);
  btnPFLEndMon = PFLButton(pnlMain, QStyle::SP_MediaSkipForward, "Jump to the end of the item", false);
  btnPFLClose = PFLButton(pnlMain, QStyle::SP_DialogCloseButton, "Close item", false);
  pnlPFLTime = new QLabel(pnlMain);
  pnlPFLTime->setAlignment(Qt::AlignCenter);
  for (QWidget* control : {static_cast<QWidget*>(btnPFLStart), static_cast<QWidget*>(btnPFLPause),
                           static_cast<QWidget*>(btnPFLEndMon), static_cast<QWidget*>(btnPFLClose)})
    row->addWidget(control);
  row->addWidget(pnlPFLTime, 1);
  layout->addLayout(row);
  // Start and Pause are checkable, so Qt flips their look at a click by itself. UpdateDisplay
  // afterwards sets them to what the source really does, also when nothing is loaded.
  QObject::connect(btnPFLStart, &QToolButton::clicked, this, [this] {
    if (fPFLSourceControl) fPFLSourceControl->Play();
    UpdateDisplay();
  });
  QObject::connect(btnPFLPause, &QToolButton::clicked, this, [this] {
    if (fPFLSourceControl) fPFLSourceControl->Pause();
    UpdateDisplay();
  });
  QObject::connect(btnPFLEndMon, &QToolButton::clicked, this, [this] {
    // Tells the source how much of the end to play; without an instance 10.0 is used.
    if (fPFLSourceControl) fPFLSourceControl->EndMon(fInstance ? fInstance->GetEndMonDuration() : 10.0);
    UpdateDisplay();
  });
  QObject::connect(btnPFLClose, &QToolButton::clicked, this, [this] { CloseItem(); });
  // valueChanged fires for moves by the user and by the program alike. fDontSeek marks the second
  // kind, so the display update does not seek.
  QObject::connect(tbPFLPosition, &QSlider::valueChanged, this, [this](int iValue) {
    if (!fDontSeek) SeekTo(iValue);
  });
  // The clock tick keeps position and buttons current while the source plays on its own, including
  // the moment it stops.
  timPFL = std::make_unique<TClockTickSubscription>([this] { UpdateDisplay(); });
  UpdateDisplay();
}

TPFLToolWindowForm::~TPFLToolWindowForm() {
  // The tick goes first, so UpdateDisplay cannot be called on a window that is being taken apart.
  // Then the drop target goes, so no new item can be loaded, and last the playing source is
  // stopped.
  timPFL.reset();
  fDropTarget.reset();
  if (fPFLSourceControl) fPFLSourceControl->Stop();
  fPFLSourceControl = nullptr;
}

// The drop handling is set up at the first show only. A second round on a later show would replace
// the drop target and change the order of the filters.
void TPFLToolWindowForm::showEvent(QShowEvent* iEvent) {
  TBaseToolWindowForm::showEvent(iEvent);
  if (!fFirstShow) return;
  fFirstShow = false;
  // Drops from other programs (files) through the drop target; drags of
  // the program's own views through this window's filter, which sees them
  // first (filters installed later run earlier).
  fDropTarget = std::make_unique<TPlaylistDropTarget>(fInstance, this);
  fDropTarget->OnCanDrop = [](TPlaylistDropTarget*, const TRef<IPlaylistItem>&, bool& ioCanDrop) { ioCanDrop = true; };
  fDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylistItem>& iItem) { LoadItem(iItem); };
  installEventFilter(this);
  setAcceptDrops(true);
}

// Returns null for data of another format and for data that does not parse; the filter then leaves
// the event to others. No exception gets out into the event handling.
TRef<IPlaylist> TPFLToolWindowForm::DraggedPlaylist(const QMimeData* iData) {
  const QString format = QStr(RegisterClipboardFormatName("Tessaron Playlist"));
  if (!iData || !iData->hasFormat(format)) return {};
  try {
    QByteArray bytes = iData->data(format);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    TRef<ISXMLDocument> document = CreateXMLDocFromXML(bytes.toStdString());
    TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
    if (TRef<ISXMLNode> root = document->GetDocumentElement()) playlist->LoadFromXML(root);
    return playlist;
  } catch (const std::exception&) {
    return {};
  }
}

// The first item decides: if it is playable, the whole playlist is accepted. A drag that starts in
// this window or in one of its children is refused.
bool TPFLToolWindowForm::CanDropPlaylist(const TRef<IPlaylist>& iPlaylist, QObject* iSource) {
  if (!iPlaylist || iPlaylist->GetCount() == 0) return false;
  auto* widget = qobject_cast<QWidget*>(iSource);
  if (iSource == this || (widget && isAncestorOf(widget))) return false;
  return iPlaylist->GetItem(0)->IsPlayable();
}

// Turns the dragged playlist into the one item that the player can load: a single item is cloned,
// and several become a container that plays them in turn. With iHook, set by the Shift key at the
// drop, a container is built from the hook content even for one item. Null means there is nothing
// to play.
TRef<IPlaylistItem> TPFLToolWindowForm::ItemToPlay(const TRef<IPlaylist>& iPlaylist, bool iHook) {
  if (!iPlaylist || iPlaylist->GetCount() == 0) return {};
  if (iHook) {
    std::vector<TRef<IPlaylistItem>> items;
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) items.push_back(iPlaylist->GetItem(i));
    THookContainerContent content = BuildHookContainerContent(fInstance, items);
    // Created without a playlist, and so empty; the prepared items are added below, along with the
    // title and artist worked out for them.
    TRef<IContainerPlaylistItem> hook = CreateContainerFromPlaylist(fInstance, {}, true);
    if (!hook) return {};
    hook->SetTitle(content.Title);
    hook->SetArtist(content.Artist);
    for (const TRef<IPlaylistItem>& item : content.Items) hook->GetPlaylist()->Add(TRef<IInterface>(item.get()));
    return TRef<IPlaylistItem>(hook.get());
  }
  // A clone is loaded, so the player works on its own item and not on the one in the source
  // playlist.
  if (iPlaylist->GetCount() == 1) return Supports<IPlaylistItem>(iPlaylist->GetItem(0)->Clone());
  return TRef<IPlaylistItem>(CreateContainerFromPlaylist(fInstance, iPlaylist, true).get());
}

bool TPFLToolWindowForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  // The filter is also asked for events of other watched objects; those belong to the base class.
  if (iObject != this) return TBaseToolWindowForm::eventFilter(iObject, iEvent);
  switch (iEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* event = static_cast<QDropEvent*>(iEvent);
      // Only drags of the program's own views; the drop target takes the rest.
      if (!event->source()) return false;
      // The playlist is read anew for each drag event, moves included, as nothing is kept between
      // them.
      TRef<IPlaylist> playlist = DraggedPlaylist(event->mimeData());
      if (!playlist) return false;
      if (!CanDropPlaylist(playlist, event->source())) {
        // Returning true ends the matter here. With false the event would go on to the drop
        // target, whose OnCanDrop accepts what this test has just refused.
        event->ignore();
        return true;
      }
      event->acceptProposedAction();
      // Enter and move events only signal that a drop is possible; loading waits for the drop
      // itself. The Shift key counts as it is at that moment.
      if (iEvent->type() == QEvent::Drop)
        LoadItem(ItemToPlay(playlist, event->modifiers().testFlag(Qt::ShiftModifier)));
      return true;
    }
    default: return false;
  }
}

void TPFLToolWindowForm::LoadItem(const TRef<IPlaylistItem>& iItem) {
  // The former item is stopped first. If the new one cannot be loaded, the player is empty and
  // does not go on with the old one. A null item thus just closes.
  CloseItem();
  if (!iItem || !fInstance) return;
  TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
  if (config) {
    // The GUI module declares the node; without it the window declares it
    // itself on first use, as the item dialog does for its own.
    bool known = false;
    for (int32_t i = 0; i < config->GetNodeCount() && !known; ++i) known = config->GetNode(i).ID == kPFLDeviceNode;
    if (!known) {
      config->AddNode(adtPlayback, kPFLDeviceNode, "Default",
                      Translate("PFL") + "\\" + Translate("PFL Player Screen Object"), IPlaybackDevice::IID, true);
      // A node that was just added has to be taken up by the device configuration before the
      // lookups below can use it.
      config->UpdateDevices();
    }
  }
  // Without a device configuration both stay null and the source is created all the same; what
  // fails then ends in the handler below.
  TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(kPFLDeviceNode) : TRef<IPlaybackDevice>();
  TRef<IPlaybackDeviceList> regions = config ? config->GetRegionDevices(kPFLDeviceNode) : TRef<IPlaybackDeviceList>();
  try {
    TRef<TPFLSourceControl> control = CreateObject<TPFLSourceControl>(fInstance, iItem, device, regions);
    fPFLSourceControl = TRef<ISourceControl>(control.get());
    // Inside the try block on purpose: if playing fails, the source is dropped again and the
    // window shows itself as empty. The error goes to the system log and no message box appears.
    fPFLSourceControl->Play();
  } catch (const std::exception& e) {
    fPFLSourceControl = nullptr;
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->SystemLog(lcError, e.what());
  }
  UpdateDisplay();
}

void TPFLToolWindowForm::CloseItem() {
  if (fPFLSourceControl) {
    // The source is moved out of the field before Stop(). If stopping leads back into this window,
    // the field no longer offers the old source.
    TRef<ISourceControl> control = std::move(fPFLSourceControl);
    control->Stop();
  }
  UpdateDisplay();
}

void TPFLToolWindowForm::SeekTo(int iValue) {
  if (!fPFLSourceControl || !fPFLSourceControl->IsCueable()) return;
  const double duration = fPFLSourceControl->GetDuration();
  // The position is rounded to a whole number: with a duration of 245 the slider value 500 gives
  // 122.5 and so 123. The value 1001 counts as 1000, the very end.
  fPFLSourceControl->SetPosition(std::round(duration * std::min(iValue, 1000) / 1000.0));
  // Seeking also starts playback, so moving the slider on a paused item makes it play on from the
  // new place.
  fPFLSourceControl->Play();
  UpdateDisplay();
}

// Derives all controls from the source, so it can be called at any time and as often as needed;
// the clock tick does so regularly. A source that is not cueable can be started and closed but has
// no slider or times.
void TPFLToolWindowForm::UpdateDisplay() {
  const bool loaded = bool(fPFLSourceControl);
  const bool cueable = loaded && fPFLSourceControl->IsCueable();
  btnPFLStart->setEnabled(loaded);
  btnPFLPause->setEnabled(loaded);
  btnPFLClose->setEnabled(loaded);
  btnPFLEndMon->setEnabled(cueable);
  tbPFLPosition->setEnabled(cueable);
  const bool playing = loaded && fPFLSourceControl->IsPlaying();
  btnPFLStart->setChecked(playing);
  btnPFLPause->setChecked(loaded && !playing);
  std::string text;
  int value = 0;
  if (cueable) {
    const double duration = fPFLSourceControl->GetDuration();
    const double position = fPFLSourceControl->GetPosition();
    // Rounded up, so the slider leaves 0 as soon as playback has begun: 30 of 240 gives 125, and
    // 0.1 of 240 gives 1 instead of 0. A duration of 0 gives 0.
    value = duration > 0 ? int(std::ceil(position / duration * 1000)) : 0;
    text = PFLTimeText(position) + " / " + PFLTimeText(duration - position);
  } else {
    text = loaded ? "---" : Translate("Drag item here");
  }
  // Without this flag each tick would seek to the rounded slider position and call Play(), which
  // would also end a pause.
  fDontSeek = true;
  tbPFLPosition->setValue(value);
  fDontSeek = false;
  // The label is written only when its text differs, which saves a repaint on ticks within the
  // same second.
  if (pnlPFLTime->text() != QStr(text)) pnlPFLTime->setText(QStr(text));
}

// ---------------------------------------------------------------------------
// Dialogs

TCommentViewerToolWindowConfigForm::TCommentViewerToolWindowConfigForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iInstance) {
  QWidget* page = InsertFirstPage(pcPages, "Appearance");
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox("Text Properties", page);
  auto* form = new QFormLayout(group);
  memPreview = new QTextEdit(group);
  memPreview->setPlainText("This is a demo comment.");
  memPreview->setReadOnly(true);
  form->addRow(memPreview);
  // The rows work directly on this dialog's fFont and fBackground. UpdatePreview runs after a
  // change, when cbAlignment has long been set.
  cbAlignment = AddTextLookRows(this, group, form, fFont, fBackground, [this] { UpdatePreview(); });
  layout->addWidget(group);
}

void TCommentViewerToolWindowConfigForm::UpdatePreview() {
  memPreview->setFont(ToQFont(fFont));
  QPalette p = memPreview->palette();
  p.setColor(QPalette::Base, ToQColor(fBackground));
  p.setColor(QPalette::Text, ToQColor(fFont.Color));
  memPreview->setPalette(p);
  // QTextEdit aligns the paragraphs in the selection, so the full text is selected first. Moving
  // the cursor to the start afterwards removes the selection from view.
  memPreview->selectAll();
  memPreview->setAlignment(StatusQtAlignment(StatusIndexToAlignment(cbAlignment->currentIndex())));
  memPreview->moveCursor(QTextCursor::Start);
}

void TCommentViewerToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TCommentViewerToolWindowForm*>(fForm);
  if (!window) return;
  // The dialog holds its own copies from here on. If fForm is no comment viewer, the method has
  // returned above and the fields keep their defaults.
  fFont = window->fFont;
  fBackground = window->fBackground;
  cbAlignment->setCurrentIndex(StatusAlignmentToIndex(window->fAlignment));
  // Called explicitly because setCurrentIndex signals only a real change of index; font and
  // background would otherwise not show in the preview.
  UpdatePreview();
}

void TCommentViewerToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TCommentViewerToolWindowForm*>(fForm);
  if (!window) return;
  // The values go through SetConfig of the window, so reading and ApplyLook happen in one place.
  // The box index is turned into the window's numbering before it picks the key.
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteFont("", fFont);
  values->WriteColor("BackgroundColor", fBackground);
  values->WriteString("Alignment", kStatusAlignmentKeys[StatusIndexToAlignment(cbAlignment->currentIndex())]);
  window->SetConfig(values);
}

TOnAirStatusToolWindowConfigForm::TOnAirStatusToolWindowConfigForm(QWidget* iOwner,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iInstance) {
  static_cast<QGroupBox*>(gbTextProperties)->setTitle("On Air Text Properties");
  edOnAirText = new QLineEdit(gbTextProperties);
  fTextLayout->insertRow(1, "Text:", edOnAirText);
  // The preview follows while typing; the window itself gets the text in DoSave.
  QObject::connect(edOnAirText, &QLineEdit::textChanged, this, [this] { pnlPreview->setText(edOnAirText->text()); });

  auto* group = new QGroupBox("Off Air Text Properties", pgAppearance);
  auto* form = new QFormLayout(group);
  pnlOffAirPreview = new QLabel(group);
  pnlOffAirPreview->setAutoFillBackground(true);
  pnlOffAirPreview->setMinimumHeight(40);
  form->addRow(pnlOffAirPreview);
  edOffAirText = new QLineEdit(group);
  form->addRow("Text:", edOffAirText);
  cbOffAirAlignment =
      AddTextLookRows(this, group, form, fOffAirFont, fOffAirBackground, [this] { UpdateOffAirPreview(); });
  // Index 1 places the off-air group directly after the first entry of the page that the base
  // class has built.
  static_cast<QVBoxLayout*>(pgAppearance->layout())->insertWidget(1, group);
  QObject::connect(edOffAirText, &QLineEdit::textChanged, this,
                   [this] { pnlOffAirPreview->setText(edOffAirText->text()); });
}

// Uses the same routine as the window, so the preview looks the way the window will look.
void TOnAirStatusToolWindowConfigForm::UpdateOffAirPreview() {
  TBaseTextToolWindowForm::ApplyTextLook(pnlOffAirPreview, fOffAirFont, fOffAirBackground,
                                         StatusIndexToAlignment(cbOffAirAlignment->currentIndex()));
}

void TOnAirStatusToolWindowConfigForm::DoLoad() {
  TBaseTextToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TOnAirStatusToolWindowForm*>(fForm);
  if (!window) return;
  edOnAirText->setText(QStr(window->GetOnAirCaption()));
  edOffAirText->setText(QStr(window->GetOffAirCaption()));
  fOffAirFont = window->GetOffAirFont();
  fOffAirBackground = window->GetOffAirBackgroundColor();
  // The index may stay the same and then gives no signal, so the preview is updated by the call
  // below in any case.
  cbOffAirAlignment->setCurrentIndex(StatusAlignmentToIndex(window->GetOffAirAlignment()));
  UpdateOffAirPreview();
}

void TOnAirStatusToolWindowConfigForm::DoSave() {
  TBaseTextToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TOnAirStatusToolWindowForm*>(fForm);
  if (!window) return;
  window->SetOnAirCaption(StdStr(edOnAirText->text()));
  window->SetOffAirCaption(StdStr(edOffAirText->text()));
  // The look is handed over as a whole, and SetOffAirLook applies it to the label at once.
  window->SetOffAirLook(fOffAirFont, fOffAirBackground, StatusIndexToAlignment(cbOffAirAlignment->currentIndex()));
}

TButtonToolWindowConfigForm::TButtonToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iInstance) {
  QWidget* appearance = InsertFirstPage(pcPages, "Appearance");
  auto* layout = new QVBoxLayout(appearance);
  auto* group = new QGroupBox("Button Properties", appearance);
  auto* form = new QFormLayout(group);
  btnPreview = new QPushButton("Button", group);
  form->addRow(btnPreview);
  auto* font = new QPushButton("Change Font...", group);
  form->addRow(font);
  edText = new QLineEdit(group);
  form->addRow("Text:", edText);
  layout->addWidget(group);
  layout->addStretch(1);
  QWidget* actions = new QWidget(pcPages);
  // Index 1 puts the page behind Appearance, which InsertFirstPage has just placed at the front.
  pcPages->insertTab(1, actions, "Actions");
  auto* actionsLayout = new QVBoxLayout(actions);
  // An empty list to begin with, so the field is not null before DoLoad brings the copy of the
  // window's actions.
  fActions = CreateActionList(iInstance);
  fActionEditor = static_cast<TEditActionListForm*>(FormClassOf<TEditActionListForm>().Create(actions, iInstance));
  actionsLayout->addWidget(fActionEditor);
  QObject::connect(edText, &QLineEdit::textChanged, this, [this] { btnPreview->setText(edText->text()); });
  QObject::connect(font, &QPushButton::clicked, this, [this, group] {
    if (!ChooseFont(this, fFont)) return;
    btnPreview->setFont(ToQFont(fFont));
    // The group grows with the font, so that a large preview button does not squeeze the rows
    // below it. A font height of 16 gives 125. DoLoad uses the same sum and has to be changed with
    // it.
    group->setMinimumHeight(QFontMetrics(ToQFont(fFont)).height() + 109);
  });
}

void TButtonToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TButtonToolWindowForm*>(fForm);
  if (!window) return;
  fFont = window->GetButtonFont();
  btnPreview->setFont(ToQFont(fFont));
  btnPreview->parentWidget()->setMinimumHeight(QFontMetrics(ToQFont(fFont)).height() + 109);
  edText->setText(QStr(window->GetButtonCaption()));
  // The editor works on a copy of the list, so leaving the dialog without saving keeps the
  // window's actions.
  fActions = CopyOfActionList(fInstance, window->GetActions());
  fActionEditor->SetActionList(fActions);
}

void TButtonToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TButtonToolWindowForm*>(fForm);
  if (!window) return;
  window->SetButtonFont(fFont);
  window->SetButtonCaption(StdStr(edText->text()));
  // The edited actions are written into the list object that the window already has, so its
  // fActions pointer stays the same.
  ActionListFromText(window->GetActions(), ActionListToText(fActions));
}

TALButtonToolWindowConfigForm::TALButtonToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iInstance),
      fActivateActions(CreateActionList(iInstance)),
      fDeactivateActions(CreateActionList(iInstance)) {
  QWidget* appearance = InsertFirstPage(pcPages, "Appearance");
  auto* layout = new QVBoxLayout(appearance);
  btnPreview = new TALGraphicButton(appearance);
  btnPreview->setMinimumHeight(30);
  // Sets the preview to the state whose tab is open, not to the state of the mouse, so that
  // pressed or disabled looks can be seen as well. The lambda reads fields that are created
  // further down; this works because it runs at painting, not during construction.
  btnPreview->OnPaint = [this](TALGraphicButton*) {
    // The tab order is the enum order. currentIndex() is -1 while there are no tabs, and the
    // maximum turns that into state 0.
    const auto state = TButtonState(std::max(0, tcStates->currentIndex()));
    QString caption = edStateCaption[size_t(state)]->text();
    if (caption.isEmpty()) caption = edDefaultCaption->text();
    if (btnPreview->text() != caption) btnPreview->setText(caption);
    btnPreview->Color = fSkin.GetColor(state);
    btnPreview->BorderColor = fSkin.GetBorderColor(state);
    btnPreview->Font = fSkin.GetFont(state);
  };
  layout->addWidget(btnPreview);
  tcStates = new QTabWidget(appearance);
  // Builds one tab for each state. The button handlers take the state by value, as the loop
  // variable is gone when they run.
  for (size_t i = 0; i < edStateCaption.size(); ++i) {
    const auto state = TButtonState(i);
    auto* tab = new QWidget(tcStates);
    auto* form = new QFormLayout(tab);
    edStateCaption[i] = new QLineEdit(tab);
    form->addRow("Caption:", edStateCaption[i]);
    auto* background = new QPushButton("Background color:", tab);
    auto* border = new QPushButton("Border color:", tab);
    auto* font = new QPushButton("Font:", tab);
    form->addRow(background);
    form->addRow(border);
    form->addRow(font);
    tcStates->addTab(tab, QStr(TEnum<TButtonState>::ToCaption(state)));
    QObject::connect(edStateCaption[i], &QLineEdit::textChanged, this, [this] { UpdatePreview(); });
    QObject::connect(background, &QPushButton::clicked, this, [this, state] {
      TColor color = fSkin.GetColor(state);
      // The colour is read into a local first and written back only after a choice, so a cancel
      // leaves the skin unchanged.
      if (ChooseColor(this, color)) fSkin.SetColor(state, color);
      UpdatePreview();
    });
    QObject::connect(border, &QPushButton::clicked, this, [this, state] {
      TColor color = fSkin.GetBorderColor(state);
      if (ChooseColor(this, color)) fSkin.SetBorderColor(state, color);
      UpdatePreview();
    });
    QObject::connect(font, &QPushButton::clicked, this, [this, state] {
      // The font is edited in place through the reference that GetFont returns, so no setter has
      // to be called as for the colours.
      ChooseFont(this, fSkin.GetFont(state));
      UpdatePreview();
    });
  }
  layout->addWidget(tcStates);
  auto* general = new QGroupBox("General", appearance);
  auto* generalForm = new QFormLayout(general);
  edDefaultCaption = new QLineEdit(general);
  generalForm->addRow("Default caption:", edDefaultCaption);
  cbStyle = new QComboBox(general);
  cbStyle->addItems({"Simple click button", "Toggle button"});
  generalForm->addRow("Button style:", cbStyle);
  cbActiveAtStartup = new QCheckBox("Active at startup", general);
  generalForm->addRow(cbActiveAtStartup);
  cbExecuteActions = new QCheckBox("Execute actions when toggled remotely", general);
  generalForm->addRow(cbExecuteActions);
  layout->addWidget(general);
  QObject::connect(tcStates, &QTabWidget::currentChanged, this, [this] { UpdatePreview(); });
  QObject::connect(edDefaultCaption, &QLineEdit::textChanged, this, [this] { UpdatePreview(); });
  // Being active at startup makes sense for a toggle button only, which is index 1 here, in DoLoad
  // and in DoSave. The check mark is kept while the box is disabled.
  QObject::connect(cbStyle, &QComboBox::currentIndexChanged, this,
                   [this](int iIndex) { cbActiveAtStartup->setEnabled(iIndex == 1); });

  QWidget* actions = new QWidget(pcPages);
  pcPages->insertTab(1, actions, "Actions");
  auto* actionsLayout = new QVBoxLayout(actions);
  auto* activated = new QGroupBox("Actions when activated/clicked", actions);
  auto* activatedLayout = new QVBoxLayout(activated);
  fActivateEditor = static_cast<TEditActionListForm*>(FormClassOf<TEditActionListForm>().Create(activated, iInstance));
  activatedLayout->addWidget(fActivateEditor);
  auto* deactivated = new QGroupBox("Actions when deactivated", actions);
  auto* deactivatedLayout = new QVBoxLayout(deactivated);
  fDeactivateEditor =
      static_cast<TEditActionListForm*>(FormClassOf<TEditActionListForm>().Create(deactivated, iInstance));
  deactivatedLayout->addWidget(fDeactivateEditor);
  actionsLayout->addWidget(activated);
  actionsLayout->addWidget(deactivated);
}

void TALButtonToolWindowConfigForm::UpdatePreview() {
  // Sized for the tallest font of all states, with the same 14 extra as the window's preferred
  // height, so the preview does not jump when another tab is opened.
  btnPreview->setMinimumHeight(fSkin.GetMaxFontHeight() + 14);
  btnPreview->update();
}

void TALButtonToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TALButtonToolWindowForm*>(fForm);
  if (!window) return;
  // The dialog has a skin of its own, and the colour and font buttons change that one. The
  // window's skin is replaced in DoSave.
  fSkin.Assign(window->fSkin);
  fSkin.SetUseGradient(window->fSkin.GetUseGradient());
  for (size_t i = 0; i < edStateCaption.size(); ++i) edStateCaption[i]->setText(QStr(window->fStateCaptions[i]));
  edDefaultCaption->setText(QStr(window->fDefaultCaption));
  cbStyle->setCurrentIndex(window->fStyle == bsToggle ? 1 : 0);
  cbActiveAtStartup->setChecked(window->fDefaultActive);
  // Set by hand because the signal of cbStyle does not come when the index already had the right
  // value.
  cbActiveAtStartup->setEnabled(window->fStyle == bsToggle);
  cbExecuteActions->setChecked(window->fExecuteActions);
  fActivateActions = CopyOfActionList(fInstance, window->fActivateActions);
  fDeactivateActions = CopyOfActionList(fInstance, window->fDeactivateActions);
  fActivateEditor->SetActionList(fActivateActions);
  fDeactivateEditor->SetActionList(fDeactivateActions);
  UpdatePreview();
}

void TALButtonToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TALButtonToolWindowForm*>(fForm);
  if (!window) return;
  window->fSkin.Assign(fSkin);
  for (size_t i = 0; i < edStateCaption.size(); ++i) window->fStateCaptions[i] = StdStr(edStateCaption[i]->text());
  window->fDefaultCaption = StdStr(edDefaultCaption->text());
  window->fStyle = cbStyle->currentIndex() == 1 ? bsToggle : bsButton;
  window->fDefaultActive = cbActiveAtStartup->isChecked();
  window->fExecuteActions = cbExecuteActions->isChecked();
  // A simple click button has no active state, so a leftover one is dropped when the style
  // changes. A toggle button keeps its current state; the new default takes effect when a
  // configuration is loaded.
  if (window->fStyle == bsButton) window->fButtonActive = false;
  ActionListFromText(window->fActivateActions, ActionListToText(fActivateActions));
  ActionListFromText(window->fDeactivateActions, ActionListToText(fDeactivateActions));
  // The fields were written directly, without a setter that repaints, so the button has to be told
  // to paint itself with the new skin and captions.
  window->btnButton->update();
}

TStaticTextToolWindowConfigForm::TStaticTextToolWindowConfigForm(QWidget* iOwner,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseTextToolWindowConfigForm(iOwner, iInstance) {
  edText = new QLineEdit(gbTextProperties);
  fTextLayout->insertRow(1, "Text:", edText);
  QObject::connect(edText, &QLineEdit::textChanged, this, [this] { pnlPreview->setText(edText->text()); });
  auto* group = new QGroupBox("When Clicked, Execute Command", pgAppearance);
  auto* layout = new QVBoxLayout(group);
  cbClickCommand = new QComboBox(group);
  // The list of known commands is an aid; editing allows commands with parameters that are not in
  // it.
  cbClickCommand->setEditable(true);
  // Without an instance or a command list the box stays empty but can still be typed in.
  if (TRef<IStrings> commands = iInstance ? iInstance->GetCommandList() : TRef<IStrings>())
    for (int32_t i = 0; i < commands->GetCount(); ++i) cbClickCommand->addItem(QStr(commands->GetItem(i)));
  layout->addWidget(cbClickCommand);
  static_cast<QVBoxLayout*>(pgAppearance->layout())->insertWidget(1, group);
}

void TStaticTextToolWindowConfigForm::DoLoad() {
  TBaseTextToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TStaticTextToolWindowForm*>(fForm);
  if (!window) return;
  edText->setText(QStr(window->GetText()));
  // Puts the text in the edit line without choosing an entry, so a command that is not in the list
  // is shown as well. DoSave reads the same line back.
  cbClickCommand->setEditText(QStr(window->fClickCommand));
}

void TStaticTextToolWindowConfigForm::DoSave() {
  TBaseTextToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TStaticTextToolWindowForm*>(fForm);
  if (!window) return;
  window->SetText(StdStr(edText->text()));
  window->fClickCommand = StdStr(cbClickCommand->currentText());
}

TImageToolWindowConfigForm::TImageToolWindowConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iInstance) {
  QWidget* page = InsertFirstPage(pcPages, "Image");
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox("Appearance", page);
  auto* groupLayout = new QVBoxLayout(group);
  imgPreview = new QLabel(group);
  imgPreview->setAlignment(Qt::AlignCenter);
  imgPreview->setMinimumSize(160, 120);
  groupLayout->addWidget(imgPreview);
  btnLoad = new QPushButton("Load...", group);
  groupLayout->addWidget(btnLoad);
  layout->addWidget(group);
  QObject::connect(btnLoad, &QPushButton::clicked, this, [this] {
    QStringList patterns;
    // Builds the filter from the formats that the installed Qt plugins can read, for example
    // "*.png *.jpg", so it fits what SetFilename is able to load.
    for (const QByteArray& format : QImageReader::supportedImageFormats()) patterns << "*." + QString(format);
    const QString name =
        QFileDialog::getOpenFileName(this, "Load", QString(), "Pictures (" + patterns.join(' ') + ")");
    if (!name.isEmpty()) ChooseFile(StdStr(name));
  });
}

void TImageToolWindowConfigForm::ChooseFile(const std::string& iFilename) {
  QImage picture(QStr(iFilename));
  // A file that does not load as a picture changes neither the name nor the preview, so DoSave
  // does not hand it to the window.
  if (picture.isNull()) return;
  fFilename = iFilename;
  // The picture is fitted into the preview's minimum of 160 by 120 with its aspect kept: 1000 by
  // 500 becomes 160 by 80. The label itself may be larger and centres it.
  imgPreview->setPixmap(QPixmap::fromImage(
      picture.scaled(imgPreview->minimumSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TImageToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* window = dynamic_cast<TImageToolWindowForm*>(fForm);
  if (!window) return;
  // The name is taken over even if the window has no picture for it. The preview uses the picture
  // the window has already loaded and does not read the file again.
  fFilename = window->GetFilename();
  if (!window->GetPicture().isNull())
    imgPreview->setPixmap(QPixmap::fromImage(
        window->GetPicture().scaled(imgPreview->minimumSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TImageToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* window = dynamic_cast<TImageToolWindowForm*>(fForm);
  // The file is read again only if another name was chosen; saving other settings leaves the
  // loaded picture alone.
  if (window && fFilename != window->GetFilename()) window->SetFilename(fFilename);
}

// ---------------------------------------------------------------------------

void RegisterStatusToolWindowClasses(const TRef<IFactory>& iFactory) {
  RegisterToolWindowClass<TCommentViewerToolWindowForm>(iFactory);
  RegisterToolWindowClass<TOnAirStatusToolWindowForm>(iFactory);
  RegisterToolWindowClass<TOnAirSwitchToolWindowForm>(iFactory);
  RegisterToolWindowClass<TButtonToolWindowForm>(iFactory);
  RegisterToolWindowClass<TALButtonToolWindowForm>(iFactory);
  RegisterToolWindowClass<TStaticTextToolWindowForm>(iFactory);
  RegisterToolWindowClass<TImageToolWindowForm>(iFactory);
  RegisterToolWindowClass<TPFLToolWindowForm>(iFactory);
  // The dialogs are registered under the interface for configuration forms. The on-air switch has
  // none of its own, since it inherits GetConfigForm from the status window and so opens that
  // one's dialog.
  for (const TInstanceFormClass* dialog :
       {&FormClassOf<TCommentViewerToolWindowConfigForm>(), &FormClassOf<TOnAirStatusToolWindowConfigForm>(),
        &FormClassOf<TButtonToolWindowConfigForm>(), &FormClassOf<TALButtonToolWindowConfigForm>(),
        &FormClassOf<TStaticTextToolWindowConfigForm>(), &FormClassOf<TImageToolWindowConfigForm>()})
    iFactory->RegisterClass(IConfigFormAdapter::IID, dialog->CreateAdapter(), 0);
}

}  // namespace tessaron
