/*
 * Builds the dialogs that edit a sound effect while it runs, and the page that shows a chain of
 * such effects. A dialog's load step reads the state out of the effect, keeps a copy of what
 * Cancel has to restore and fills the controls. From then on a control's signal changes the
 * working copy, or for an LV2 plug-in the plug-in itself, and the new value goes to the effect at
 * once. Derived load, cancel and destroy steps call the base version too, since the frame handles
 * the bypass state and the level meters. A flag marks the times when code, not the user, moves a
 * control, so that displayed values are not sent back as input.
 */
#include "configutility/EffectDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "configutility/PageHelpers.h"
#include "audiolib/AudioLibPlugins.h"
#include "framework/InstanceObject.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "gui/MessageDialogEx.h"
#include "gui/Peakmeter.h"
#include "gui/PersistentListTreeView.h"
#include "gui/PlaylistDialogs.h"

namespace tessaron {
namespace {

// A level meter in a bottom panel with its caption ("In", "Out") on the left.
QWidget* NewLevelPanel(QWidget* iParent, const char* iCaption, TPeakmeter*& oMeter,
                       const TRef<IInstanceData>& iInstance) {
  // The panel is the Qt parent of the caption and the meter, so deleting it deletes both; oMeter
  // only gives the caller a pointer to use.
  auto* panel = new QWidget(iParent);
  panel->setFixedHeight(32);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(PageTr(iCaption), panel);
  caption->setFixedWidth(46);
  caption->setAlignment(Qt::AlignCenter);
  row->addWidget(caption);
  oMeter = new TPeakmeter(panel, iInstance);
  oMeter->SetOrientation(poHorizontal);
  row->addWidget(oMeter, 1);
  row->setContentsMargins(0, 2, 4, 2);
  return panel;
}

// QString::number ignores the user's locale, so the decimal separator is a point here: 0.5 becomes
// "0.500".
QString ValueText(double iValue) { return QString::number(iValue, 'f', 3); }

// The check mark of the downmix grid, drawn once.
const QIcon& CheckMarkIcon() {
  // Built on the first call and not at program start, because a QPixmap needs the running GUI
  // application.
  static const QIcon icon = [] {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 128, 0), 2.5));
    painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    return QIcon(pixmap);
  }();
  return icon;
}

// The values are listed in the order of the fields of TVSTPortInfo. Reordering that struct means
// reordering this list, as swapped floats or bools would still compile.
TVSTPortInfo PortInfoOf(const alib::TVSTParamInfo& iInfo) {
  return {iInfo.Name, iInfo.Unit, iInfo.Min, iInfo.Max, iInfo.Integer, iInfo.Toggled, iInfo.Logarithmic};
}

}  // namespace

// ---- TReturnKeyEdit ----------------------------------------------------------------

void TReturnKeyEdit::keyPressEvent(QKeyEvent* iEvent) {
  // Key_Enter is the key on the number pad. The base class does not see either key, so QLineEdit
  // emits no editingFinished for them; a user of this class has to set OnReturn to learn of them.
  // Accepting the event keeps it from travelling on to the dialog.
  if (iEvent->key() == Qt::Key_Return || iEvent->key() == Qt::Key_Enter) {
    if (OnReturn) OnReturn();
    iEvent->accept();
    return;
  }
  QLineEdit::keyPressEvent(iEvent);
}

// ---- The frame ---------------------------------------------------------------------

bool TBaseBassDSPPluginConfigForm::OwnSupportsObject_(IInterface* iObject) {
  // One of the three interfaces is enough; each belongs to one of the derived dialogs below.
  return detail::SupportsAnyOf<IParameterizedDSPPlugin, ICustomDownmixDSPPlugin, IBassVSTPlugin>(iObject);
}

TBaseBassDSPPluginConfigForm::TBaseBassDSPPluginConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle(PageTr("Sound Processing Configuration"));
  auto* layout = new QVBoxLayout(pnlMain);
  pcMain = new QTabWidget(pnlMain);
  tsSettings = new QWidget(pcMain);
  // Derived forms add their widgets to this layout and cast it back to QVBoxLayout to add a
  // stretch, so its type has to stay the same.
  auto* settings = new QVBoxLayout(tsSettings);
  cbEnabled = new QCheckBox(PageTr("Enable (uncheck to bypass)"), tsSettings);
  settings->addWidget(cbEnabled);
  pcMain->addTab(tsSettings, PageTr("Settings"));
  layout->addWidget(pcMain, 1);
  // Also fills fPeakmeterIn, which DoLoad and FormDestroy use without a null check, so both meters
  // have to be made in the constructor.
  pnlLevelIn = NewLevelPanel(pnlMain, "In", fPeakmeterIn, iInstance);
  pnlLevelOut = NewLevelPanel(pnlMain, "Out", fPeakmeterOut, iInstance);
  layout->addWidget(pnlLevelIn);
  layout->addWidget(pnlLevelOut);
  // Bypass on and off while listening.
  QObject::connect(cbEnabled, &QCheckBox::clicked, this, [this](bool iChecked) {
    // The signal is clicked, not toggled: it comes only from the user, so the setChecked call in
    // DoLoad does not switch the effect.
    RunGUICommand([&] {
      if (TRef<IBassDSPPlugin> effect = Effect()) effect->SetEnabled(iChecked);
    });
  });
}

// A virtual call in a destructor stops at the class being destroyed, so this runs the frame's own
// FormDestroy. A derived class with more to release needs the same call in its own destructor.
TBaseBassDSPPluginConfigForm::~TBaseBassDSPPluginConfigForm() { FormDestroy(); }

// Nil when the form holds no object or one that is not an effect, so callers test the result
// before use.
TRef<IBassDSPPlugin> TBaseBassDSPPluginConfigForm::Effect() const { return Supports<IBassDSPPlugin>(fObject); }

// Derived forms call this first and then read their own values. The bypass state found here is the
// one DoCancel puts back.
void TBaseBassDSPPluginConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IBassDSPPlugin> effect = Effect();
  if (!effect) return;
  fWasEnabled = effect->GetEnabled();
  cbEnabled->setChecked(fWasEnabled);
  // No meters while the effect is not attached.
  fPeakmeterIn->SetLevelInfo(effect->GetLevelBefore());
  fPeakmeterOut->SetLevelInfo(effect->GetLevelAfter());
  // The description comes from the object's class; an object of another kind leaves it empty.
  auto* object = dynamic_cast<TInstanceObject*>(fObject.get());
  const std::string description = object ? object->GetObjectClassDescription() : std::string();
  setWindowTitle(PageTr("Sound Processing Configuration") + " - " + QString::fromStdString(description));
}

// Restores only the bypass state. Forms that change further values extend this and put those back
// after calling it.
void TBaseBassDSPPluginConfigForm::DoCancel() {
  TBaseConfigForm::DoCancel();
  if (TRef<IBassDSPPlugin> effect = Effect()) effect->SetEnabled(fWasEnabled);
}

// Takes the level sources away from the meters before the base class tears the form down.
void TBaseBassDSPPluginConfigForm::FormDestroy() {
  fPeakmeterIn->SetLevelInfo(nullptr);
  fPeakmeterOut->SetLevelInfo(nullptr);
  TBaseConfigForm::FormDestroy();
}

// ---- Parameter tables --------------------------------------------------------------

TBaseParameterizedDSPPluginConfigForm::TBaseParameterizedDSPPluginConfigForm(QWidget* iOwner,
                                                                             const TRef<IInstanceData>& iInstance)
    : TBaseBassDSPPluginConfigForm(iOwner, iInstance) {
  // The rows inside this panel are placed by hand, not by a layout, which is why BuildControls has
  // to set its height.
  pnlParameters = new QWidget(tsSettings);
  pnlParameters->setMinimumSize(440, 40);
  tsSettings->layout()->addWidget(pnlParameters);
  static_cast<QVBoxLayout*>(tsSettings->layout())->addStretch(1);
  pnlPresets = new QWidget(tsSettings);
  pnlPresets->setFixedHeight(33);
  auto* presets = new QHBoxLayout(pnlPresets);
  presets->setContentsMargins(0, 0, 0, 0);
  presets->addStretch(1);
  btnDefaultValues = new QPushButton(PageTr("Load Defaults"), pnlPresets);
  btnDefaultValues->setFixedWidth(152);
  // Without this the button could become the dialog's default button and react to Return.
  btnDefaultValues->setAutoDefault(false);
  presets->addWidget(btnDefaultValues);
  tsSettings->layout()->addWidget(pnlPresets);
  QObject::connect(btnDefaultValues, &QPushButton::clicked, this, [this] { RunGUICommand([this] { LoadDefaults(); }); });
}

// The order matters: BuildControls makes one set of controls per row of fParameterList, and
// ShowValue then needs the list, the values and the controls under the same index. An object
// without a parameter table leaves the panel empty.
void TBaseParameterizedDSPPluginConfigForm::DoLoad() {
  TBaseBassDSPPluginConfigForm::DoLoad();
  TRef<IParameterizedDSPPlugin> effect = Supports<IParameterizedDSPPlugin>(fObject);
  if (!effect) return;
  fParameterList = effect->GetParameterList();
  fCurrentParameters = effect->GetAllParameters();
  fOriginalParameters = fCurrentParameters;
  BuildControls();
  for (size_t i = 0; i < fParameterControls.size(); ++i) ShowValue(i);
}

// Can run again after a reload: the old widgets are children of pnlParameters and would stay
// visible there if they were not deleted first. UnitLabel may be null, which delete accepts.
void TBaseParameterizedDSPPluginConfigForm::BuildControls() {
  for (TParameterControlSet& set : fParameterControls) {
    delete set.NameLabel;
    delete set.TrackBar;
    delete set.EditBox;
    delete set.UnitLabel;
  }
  fParameterControls.clear();
  for (size_t i = 0; i < fParameterList.size(); ++i) {
    const TDSPParameter& row = fParameterList[i];
    // Rows are 33 pixels apart below a margin of 16, so the third row (i = 2) starts at 82.
    const int y = 16 + 33 * int(i);
    TParameterControlSet set;
    set.NameLabel = new QLabel(QString::fromStdString(row.Description) + ":", pnlParameters);
    set.NameLabel->move(8, y + 6);
    set.TrackBar = new QSlider(Qt::Horizontal, pnlParameters);
    set.TrackBar->setGeometry(116, y, 250, 25);
    // The slider has the same 0..1000 scale for every parameter; ShowValue and TrackBarChanged
    // convert between it and the parameter's own range.
    set.TrackBar->setRange(0, 1000);
    set.EditBox = new TReturnKeyEdit(pnlParameters);
    set.EditBox->setGeometry(366, y + 3, 50, 25);
    if (row.ParamType == ptDB || row.ParamType == ptDBAsLinear) {
      set.UnitLabel = new QLabel(PageTr("dB"), pnlParameters);
      set.UnitLabel->move(424, y + 6);
    }
    QObject::connect(set.TrackBar, &QSlider::valueChanged, this,
                     [this, i](int iPosition) { RunGUICommand([&] { TrackBarChanged(i, iPosition); }); });
    // Covers leaving the field; Return arrives through OnReturn because TReturnKeyEdit keeps that
    // key from QLineEdit. The index is captured by value, as i is gone when the signal comes.
    QObject::connect(set.EditBox, &QLineEdit::editingFinished, this, [this, i] { RunGUICommand([&] { EditDone(i); }); });
    set.EditBox->OnReturn = [this, i] { RunGUICommand([&] { EditDone(i); }); };
    fParameterControls.push_back(set);
  }
  // Three rows give 16 + 99 + 8 = 123 pixels. Without it the layout around the panel would not
  // know how much room the rows need.
  pnlParameters->setMinimumHeight(16 + 33 * int(fParameterList.size()) + 8);
  // Children added to a parent that is already visible stay hidden until they are shown.
  for (TParameterControlSet& set : fParameterControls) {
    set.NameLabel->show();
    set.TrackBar->show();
    set.EditBox->show();
    if (set.UnitLabel) set.UnitLabel->show();
  }
}

// Shows the stored value in both the slider and the field without changing it.
void TBaseParameterizedDSPPluginConfigForm::ShowValue(size_t iIndex) {
  const TDSPParameter& row = fParameterList[iIndex];
  const double value = fCurrentParameters[iIndex].AsDouble();
  int position = 0;
  if (row.ParamType == ptLinear) {
    const double min = row.MinValue.AsDouble(), max = row.MaxValue.AsDouble();
    // A value of 5 in a range of -10..10 gives 1000 * 15 / 20 = 750. A range without width would
    // divide by zero, so it gives position 0.
    const double p = max > min ? 1000.0 * (value - min) / (max - min) : 0.0;
    position = std::clamp(int(std::trunc(p)), 0, 1000);
  } else {
    // Other types follow the fader curve. The 12 has to match the one in TrackBarChanged, or a
    // slider would jump after being moved.
    position = std::clamp(int(std::nearbyint(1000.0 * DecibelToFaderPosition(12, float(value)))), 0, 1000);
  }
  // setValue emits valueChanged, which would come back through TrackBarChanged and replace the
  // value by the coarser slider step: 0.1234 in a range of 0..1 stands at 123 and would return as
  // 0.123. The old flag is restored, not cleared, so an outer update stays marked.
  const bool updating = fUpdating;
  fUpdating = true;
  fParameterControls[iIndex].TrackBar->setValue(position);
  fParameterControls[iIndex].EditBox->setText(ValueText(value));
  fUpdating = updating;
}

// Slider and field both end here. The value is limited to the row's range, stored, given to the
// effect and shown again, so 99 typed into a row of 0..10 turns into 10.000 in the field.
// std::clamp requires that the row's minimum is not above its maximum.
void TBaseParameterizedDSPPluginConfigForm::SetValue(size_t iIndex, double iValue) {
  const TDSPParameter& row = fParameterList[iIndex];
  const double value = std::clamp(iValue, row.MinValue.AsDouble(), row.MaxValue.AsDouble());
  fCurrentParameters[iIndex] = TVariant(value);
  // The running effect takes it at the end of that update.
  if (TRef<IParameterizedDSPPlugin> effect = Supports<IParameterizedDSPPlugin>(fObject))
    effect->SetParameter(int32_t(iIndex), TVariant(value));
  ShowValue(iIndex);
}

// The reverse of ShowValue: position 750 in a linear range of -10..10 is 0.75 of the way, which
// gives 5.
void TBaseParameterizedDSPPluginConfigForm::TrackBarChanged(size_t iIndex, int iPosition) {
  if (fUpdating || iIndex >= fParameterList.size()) return;
  const TDSPParameter& row = fParameterList[iIndex];
  const double p = iPosition / 1000.0;
  const double value = row.ParamType == ptLinear
                           ? row.MinValue.AsDouble() + p * (row.MaxValue.AsDouble() - row.MinValue.AsDouble())
                           : double(FaderPositionToDecibel(12, float(p)));
  SetValue(iIndex, value);
}

void TBaseParameterizedDSPPluginConfigForm::EditDone(size_t iIndex) {
  if (fUpdating || iIndex >= fParameterList.size()) return;
  // Either decimal separator; text that is no number puts the value back.
  const double current = fCurrentParameters[iIndex].AsDouble();
  // Unreadable text yields the current value, and the ShowValue call inside SetValue then
  // overwrites that text.
  SetValue(iIndex, StrToFloatAnySepDef(fParameterControls[iIndex].EditBox->text().toStdString(), current));
}

// Replaces the whole table in one call instead of row by row. fOriginalParameters is left alone,
// so Cancel still returns to the values from before the defaults.
void TBaseParameterizedDSPPluginConfigForm::LoadDefaults() {
  if (!ConfirmDlg(Translate("Load default values?"), false)) return;
  for (size_t i = 0; i < fParameterList.size(); ++i) fCurrentParameters[i] = fParameterList[i].DefaultValue;
  if (TRef<IParameterizedDSPPlugin> effect = Supports<IParameterizedDSPPlugin>(fObject))
    effect->SetAllParameters(fCurrentParameters);
  for (size_t i = 0; i < fParameterControls.size(); ++i) ShowValue(i);
}

// Sends back the full table read in DoLoad, whichever rows were changed.
void TBaseParameterizedDSPPluginConfigForm::DoCancel() {
  TBaseBassDSPPluginConfigForm::DoCancel();
  if (TRef<IParameterizedDSPPlugin> effect = Supports<IParameterizedDSPPlugin>(fObject))
    effect->SetAllParameters(fOriginalParameters);
}

// ---- Custom downmix ----------------------------------------------------------------

TCustomDownmixDSPPluginConfigForm::TCustomDownmixDSPPluginConfigForm(QWidget* iOwner,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseBassDSPPluginConfigForm(iOwner, iInstance) {
  // The extra column holds the row numbers, so grid column c stands for matrix column c - 1.
  // CellClicked and ShowCell both rely on this shift.
  vstMatrix = new QTableWidget(kDownmixChannels, kDownmixChannels + 1, tsSettings);
  vstMatrix->verticalHeader()->hide();
  vstMatrix->verticalHeader()->setDefaultSectionSize(17);
  vstMatrix->setShowGrid(true);
  vstMatrix->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstMatrix->setSelectionMode(QAbstractItemView::SingleSelection);
  vstMatrix->setIconSize(QSize(16, 16));
  QStringList captions{QString()};
  for (int n = 1; n <= kDownmixChannels; ++n) captions << QString::number(n);
  vstMatrix->setHorizontalHeaderLabels(captions);
  vstMatrix->setColumnWidth(0, 32);
  for (int c = 1; c <= kDownmixChannels; ++c) vstMatrix->setColumnWidth(c, 24);
  for (int r = 0; r < kDownmixChannels; ++r) {
    auto* label = new QTableWidgetItem(QString::number(r + 1));
    label->setTextAlignment(Qt::AlignCenter);
    label->setFlags(Qt::ItemIsEnabled);
    vstMatrix->setItem(r, 0, label);
    for (int c = 1; c <= kDownmixChannels; ++c) {
      // ShowCell uses the result of item() directly, so every cell needs its item before the first
      // load.
      auto* cell = new QTableWidgetItem();
      cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      vstMatrix->setItem(r, c, cell);
    }
  }
  tsSettings->layout()->addWidget(vstMatrix);
  QObject::connect(vstMatrix, &QTableWidget::cellClicked, this,
                   [this](int iRow, int iColumn) { RunGUICommand([&] { CellClicked(iRow, iColumn); }); });
}

// The copy in fOriginalMatrix is taken before any click can change the working matrix.
void TCustomDownmixDSPPluginConfigForm::DoLoad() {
  TBaseBassDSPPluginConfigForm::DoLoad();
  TRef<ICustomDownmixDSPPlugin> effect = Supports<ICustomDownmixDSPPlugin>(fObject);
  if (!effect) return;
  fCurrentMatrix = effect->GetMatrix();
  fOriginalMatrix = fCurrentMatrix;
  for (int r = 0; r < kDownmixChannels; ++r)
    for (int c = 1; c <= kDownmixChannels; ++c) ShowCell(r, c);
}

void TCustomDownmixDSPPluginConfigForm::ShowCell(int iRow, int iColumn) {
  // Grid row 0, column 3 shows fCurrentMatrix[0][2].
  const bool on = fCurrentMatrix[size_t(iRow)][size_t(iColumn - 1)];
  vstMatrix->item(iRow, iColumn)->setIcon(on ? CheckMarkIcon() : QIcon());
  // Keeps the state as data beside the icon, so it can be read from the item without looking at
  // the picture.
  vstMatrix->item(iRow, iColumn)->setData(Qt::UserRole, on);
}

void TCustomDownmixDSPPluginConfigForm::CellClicked(int iRow, int iColumn) {
  // Clicks on the row numbers in column 0 arrive here too and would give a matrix column of -1.
  if (iRow < 0 || iColumn < 1) return;
  // Needs a matrix type whose elements are real bools; a packed type such as std::vector<bool>
  // cannot be bound to this reference.
  bool& cell = fCurrentMatrix[size_t(iRow)][size_t(iColumn - 1)];
  cell = !cell;
  if (TRef<ICustomDownmixDSPPlugin> effect = Supports<ICustomDownmixDSPPlugin>(fObject))
    effect->SetMatrix(fCurrentMatrix);
  ShowCell(iRow, iColumn);
}

// Undoes all clicks at once by sending the matrix read in DoLoad.
void TCustomDownmixDSPPluginConfigForm::DoCancel() {
  TBaseBassDSPPluginConfigForm::DoCancel();
  if (TRef<ICustomDownmixDSPPlugin> effect = Supports<ICustomDownmixDSPPlugin>(fObject))
    effect->SetMatrix(fOriginalMatrix);
}

// ---- LV2 plug-ins ------------------------------------------------------------------

double PortValue(const TVSTPortInfo& iInfo, float iNormalized) {
  // A position outside 0..1 counts as the nearer end.
  const double p = std::clamp(double(iNormalized), 0.0, 1.0);
  // A switch is 1 from the middle upwards and 0 below it, whatever range the port declares.
  if (iInfo.Toggled) return p >= 0.5 ? 1.0 : 0.0;
  // The linear value, which also stays in force when the logarithmic form cannot be used:
  // 20..20000 at 0.5 gives 10010.
  double value = iInfo.Min + p * (iInfo.Max - iInfo.Min);
  // A logarithmic port moves by equal ratios: 20..20000 at 0.5 gives 20 * sqrt(1000), about
  // 632.46. The ratio needs a minimum above zero.
  if (iInfo.Logarithmic && iInfo.Min > 0 && iInfo.Max > iInfo.Min)
    value = iInfo.Min * std::pow(double(iInfo.Max) / iInfo.Min, p);
  // Rounding comes after scaling. With the default rounding mode halves go to the even number, so
  // 0..5 at 0.5 is 2.5 and becomes 2.
  if (iInfo.Integer) value = std::nearbyint(value);
  return value;
}

QString TBassVSTPluginConfigForm::PortValueText(const TVSTPortInfo& iInfo, float iNormalized) {
  const double value = PortValue(iInfo, iNormalized);
  // The cast cuts off decimals, which is right only because PortValue has already rounded integer
  // ports. Others get three decimals, such as "632.456 Hz".
  std::string text = iInfo.Integer ? std::to_string(int64_t(value)) : QString::number(value, 'f', 3).toStdString();
  if (!iInfo.Unit.empty()) text += " " + iInfo.Unit;
  return QString::fromStdString(text);
}

TBassVSTPluginConfigForm::TBassVSTPluginConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseBassDSPPluginConfigForm(iOwner, iInstance) {
  setWindowTitle(PageTr("LV2 Plugin Configuration"));
  setSizeGripEnabled(true);
  setMinimumSize(475, 577);
  resize(475, 577);
  pnlVST = new QWidget(tsSettings);
  auto* layout = new QVBoxLayout(pnlVST);
  lblMessage = new QLabel(pnlVST);
  // Stays hidden unless BuildEditor finds nothing to edit.
  lblMessage->hide();
  layout->addWidget(lblMessage);
  tsSettings->layout()->addWidget(pnlVST);
  static_cast<QVBoxLayout*>(tsSettings->layout())->addStretch(1);
}

// The frame's destructor reaches only its own FormDestroy, so the editor has to be released from
// here.
TBassVSTPluginConfigForm::~TBassVSTPluginConfigForm() { FormDestroy(); }

bool TBassVSTPluginConfigForm::PreConfigureObject(const TRef<IInstanceData>&, const TRef<IInterface>& iObject,
                                                  void*) {
  TFileDialogRequest request;
  request.Title = Translate("Select LV2 plug-in");
  request.Filter = Translate("LV2 plug-ins (manifest.ttl)") + "|manifest.ttl";
  const TFileDialogAnswer answer = RunFileDialog(request);
  // Returning false leaves the object without a file name.
  if (!answer.Accepted || answer.Files.empty()) return false;
  // A plug-in is named by its bundle folder.
  const std::filesystem::path chosen(answer.Files.front());
  // Choosing foo.lv2/manifest.ttl gives foo.lv2; a path with another last part is used as it is.
  const std::string bundle = chosen.filename() == "manifest.ttl" ? chosen.parent_path().string() : chosen.string();
  if (TRef<IBassVSTPlugin> plugin = Supports<IBassVSTPlugin>(iObject)) plugin->SetFilename(bundle);
  return true;
}

void TBassVSTPluginConfigForm::DoLoad() {
  TBaseBassDSPPluginConfigForm::DoLoad();
  // The frame's DoLoad has just set its own caption, so this one has to come after it.
  setWindowTitle(PageTr("LV2 Plugin Configuration"));
  TRef<IBassVSTPlugin> plugin = Supports<IBassVSTPlugin>(fObject);
  // Zero stands for "no plug-in to edit" in the rest of this class.
  fVSTHandle = plugin ? plugin->GetHandle() : 0;
  BuildEditor();
}

void TBassVSTPluginConfigForm::BuildEditor() {
  fPortControls.clear();
  if (fVSTHandle == 0) {
    // Not installed: the chain is not attached, or the plug-in did not load.
    lblMessage->setText(PageTr("Error loading LV2 plugin."));
    lblMessage->show();
    return;
  }
  const int count = alib::VSTGetParamCount(fVSTHandle);
  if (count <= 0) {
    lblMessage->setText(PageTr("The plugin cannot be edited."));
    lblMessage->show();
    // No editor was embedded on this path; clearing the handle keeps FormDestroy from releasing
    // one.
    fVSTHandle = 0;
    return;
  }
  // Paired with the call in FormDestroy that passes nullptr.
  alib::VSTEmbedEditor(fVSTHandle, pnlVST);
  auto* grid = new QGridLayout();
  static_cast<QVBoxLayout*>(pnlVST->layout())->addLayout(grid);
  fUpdating = true;
  for (int i = 0; i < count; ++i) {
    alib::TVSTParamInfo raw;
    if (!alib::VSTGetParamInfo(fVSTHandle, i, &raw)) continue;
    const TVSTPortInfo info = PortInfoOf(raw);
    const float value = alib::VSTGetParam(fVSTHandle, i);
    TPortControl control;
    control.NameLabel = new QLabel(QString::fromStdString(info.Name) + ":", pnlVST);
    grid->addWidget(control.NameLabel, i, 0);
    if (info.Toggled) {
      control.Switch = new QCheckBox(pnlVST);
      // The same threshold as in PortValue, so box and value text agree.
      control.Switch->setChecked(value >= 0.5f);
      grid->addWidget(control.Switch, i, 1);
      // Connected after the state is set, so showing the port's value does not send it to the
      // plug-in; the slider below follows the same order.
      QObject::connect(control.Switch, &QCheckBox::toggled, this,
                       [this, i](bool iOn) { ParameterMoved(size_t(i), iOn ? 1.0f : 0.0f); });
    } else {
      control.Slider = new QSlider(Qt::Horizontal, pnlVST);
      // An integer port moves in whole steps of its range.
      const int steps = info.Integer && info.Max > info.Min && info.Max - info.Min <= 1000
                            ? int(std::lround(info.Max - info.Min))
                            : 1000;
      // A linear integer port of 0..4 gets 4 steps, and position 1 sends 0.25, which PortValue
      // turns into 1. An empty range falls back to 1000 steps, so the division in the handler
      // below never has a zero divisor.
      control.Slider->setRange(0, steps);
      control.Slider->setValue(int(std::lround(std::clamp(value, 0.0f, 1.0f) * float(steps))));
      grid->addWidget(control.Slider, i, 1);
      QObject::connect(control.Slider, &QSlider::valueChanged, this,
                       [this, i, steps](int iPosition) { ParameterMoved(size_t(i), float(iPosition) / float(steps)); });
    }
    // Uses the plug-in's own value, not the slider's rounded position.
    control.ValueLabel = new QLabel(PortValueText(info, value), pnlVST);
    control.ValueLabel->setMinimumWidth(90);
    grid->addWidget(control.ValueLabel, i, 2);
    fPortControls.push_back(control);
  }
  fUpdating = false;
}

void TBassVSTPluginConfigForm::ParameterMoved(size_t iIndex, float iNormalized) {
  if (fUpdating || fVSTHandle == 0 || iIndex >= fPortControls.size()) return;
  // The plug-in's own value: the member keeps it from there at its next
  // removal or save, and Cancel leaves it (as a plug-in's own editor would).
  alib::VSTSetParam(fVSTHandle, int(iIndex), iNormalized);
  alib::TVSTParamInfo raw;
  // The text is worked out from the position just sent, not read back from the plug-in. If the
  // port's data cannot be read, the old text stays.
  if (alib::VSTGetParamInfo(fVSTHandle, int(iIndex), &raw))
    fPortControls[iIndex].ValueLabel->setText(PortValueText(PortInfoOf(raw), iNormalized));
}

// Releases the editor before the base class takes the form down. The cleared handle makes a second
// call skip this step and makes ParameterMoved ignore late signals.
void TBassVSTPluginConfigForm::FormDestroy() {
  if (fVSTHandle != 0) alib::VSTEmbedEditor(fVSTHandle, nullptr);
  fVSTHandle = 0;
  TBaseBassDSPPluginConfigForm::FormDestroy();
}

// ---- The chain page ----------------------------------------------------------------

TBassDSPPluginsConfigPageForm::TBassDSPPluginsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TConfigObjectListConfigPageForm(iOwner, iInstance) {
  pnlLevelIn = NewLevelPanel(pnlMain, "In", fPeakmeterIn, iInstance);
  pnlLevelOut = NewLevelPanel(pnlMain, "Out", fPeakmeterOut, iInstance);
  // Relies on the base constructor having given pnlMain a layout; the meters go in after whatever
  // it already holds.
  pnlMain->layout()->addWidget(pnlLevelIn);
  pnlMain->layout()->addWidget(pnlLevelOut);
}

TBassDSPPluginsConfigPageForm::~TBassDSPPluginsConfigPageForm() { FormDestroy(); }

void TBassDSPPluginsConfigPageForm::FormCreate() {
  TConfigObjectListConfigPageForm::FormCreate();
  // A new effect runs while it is being configured.
  fAddImmediately = true;
}

void TBassDSPPluginsConfigPageForm::SetList(const TRef<IBaseList>& iValue) {
  TConfigObjectListConfigPageForm::SetList(iValue);
  // A chain that is not attached gives no meters.
  TRef<IBassDSPPluginList> chain = Supports<IBassDSPPluginList>(iValue);
  // Both meters are set on every call, so changing to nil or to a list of another kind also clears
  // the sources of the previous chain.
  fPeakmeterIn->SetLevelInfo(chain ? chain->GetLevelBefore() : TRef<ILevelInfo>());
  fPeakmeterOut->SetLevelInfo(chain ? chain->GetLevelAfter() : TRef<ILevelInfo>());
}

// Also reached from the destructor, so the meters drop the chain's level sources even if nobody
// unbound the list.
void TBassDSPPluginsConfigPageForm::FormDestroy() {
  fPeakmeterIn->SetLevelInfo(nullptr);
  fPeakmeterOut->SetLevelInfo(nullptr);
  TConfigObjectListConfigPageForm::FormDestroy();
}

// ---- Registration ------------------------------------------------------------------

void RegisterEffectConfigForms(const TRef<IFactory>& iFactory) {
  // A new effect dialog has to be added to this list to be registered as a configuration form. The
  // shared frame and the chain page are not in it.
  for (const TRef<IFactoryClass>& adapter :
       {FormClassOf<TBaseParameterizedDSPPluginConfigForm>().CreateAdapter(),
        FormClassOf<TCustomDownmixDSPPluginConfigForm>().CreateAdapter(),
        FormClassOf<TBassVSTPluginConfigForm>().CreateAdapter()})
    iFactory->RegisterClass(IConfigFormAdapter::IID, adapter, 0);
}

}  // namespace tessaron
