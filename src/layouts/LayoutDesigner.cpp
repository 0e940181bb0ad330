/*
 * Provides the tool window for arranging the widgets of a desktop, and the drag handles around
 * them. AddControl registers a widget under a section name. From then on, changes come either from
 * a handle, which passes its mouse events to its TControlPosition and through callbacks to the
 * form, or from the spin boxes. Both routes set the widget's geometry directly, so the widget
 * holds the current bounds, while the z-order is kept in the position object. Save, discard,
 * export and import move these values to and from the configuration or an INI file, and fChanged
 * tells SaveConfirmation whether to ask.
 */
#include "layouts/LayoutDesigner.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app/MemIniFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/LayoutPanel.h"
#include "playoutwindow/MainForm.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Configuration.h"
#include "interfaces/Product.h"

namespace tessaron {

namespace {

constexpr const char* DesignerLayoutCategory = "layout";
// Limits what can be entered in the spin boxes; dragging and importing are not held to it.
constexpr int MaxDesignerBound = 5000;
constexpr int MaxDesignerZOrder = 1024;

QString DesignerText(const char* iText) { return QString::fromStdString(Translate(iText)); }

// Opposite handles share a cursor, since they resize along the same line: 0 and 4 are the top left
// and bottom right corners, 2 and 6 the other two. Index 8, the centre handle, takes the default
// and shows the move cursor.
Qt::CursorShape NodeCursor(int iIndex) {
  switch (iIndex) {
    case 0:
    case 4: return Qt::SizeFDiagCursor;
    case 2:
    case 6: return Qt::SizeBDiagCursor;
    case 1:
    case 5: return Qt::SizeVerCursor;
    case 3:
    case 7: return Qt::SizeHorCursor;
    default: return Qt::SizeAllCursor;
  }
}

void SetNodeColor(QWidget* iNode, Qt::GlobalColor iColor) {
  QPalette palette = iNode->palette();
  palette.setColor(QPalette::Window, iColor);
  iNode->setPalette(palette);
}

}  // namespace

// ---- handles ----

TResizeNode::TResizeNode(QWidget* iParent, TControlPosition& iOwner, int iIndex)
    : QWidget(iParent), fOwner(iOwner), fIndex(iIndex) {
  setObjectName(QString("ResizeNode%1").arg(iIndex));
  // Without this a plain child widget does not paint its palette's Window colour, and SetNodeColor
  // would have no visible effect.
  setAutoFillBackground(true);
  SetNodeColor(this, Qt::black);
  // The centre handle is larger than the others; the offsets in PositionNodes (2 and 4 pixels)
  // depend on these two sizes.
  const int size = iIndex == 8 ? 8 : 5;
  resize(size, size);
  setCursor(NodeCursor(iIndex));
}

// Positions are passed on in global coordinates, because the handle itself moves during the drag
// and local ones would shift with it.
void TResizeNode::mousePressEvent(QMouseEvent* iEvent) {
  if (iEvent->button() == Qt::LeftButton) fOwner.NodeDown(this, iEvent->globalPosition().toPoint());
}

void TResizeNode::mouseMoveEvent(QMouseEvent* iEvent) { fOwner.NodeMove(this, iEvent->globalPosition().toPoint()); }

void TResizeNode::mouseReleaseEvent(QMouseEvent* iEvent) {
  if (iEvent->button() == Qt::LeftButton) fOwner.NodeUp(this);
}

TControlPosition::TControlPosition(const std::string& iSection, QWidget* iParent, QWidget* iControl)
    : fControl(iControl), fSection(iSection) {
  // Each handle keeps a reference to this object, so a TControlPosition must stay at the same
  // address for as long as its handles exist.
  for (int k = 0; k < NodeCount; ++k) fResizeNodes[size_t(k)] = new TResizeNode(iParent, *this, k);
  PositionNodes();
}

// The handles are also children of the parent widget, which deletes its children when it goes.
// This destructor therefore has to run while that widget still exists.
TControlPosition::~TControlPosition() {
  for (TResizeNode* node : fResizeNodes) delete node;
}

// Has to be called after every change of the control's geometry, since the handles are not its
// children and do not follow it.
void TControlPosition::PositionNodes() {
  const QRect r = fControl->geometry();
  const int l = r.x(), t = r.y(), w = r.width(), h = r.height();
  const int cx = l + w / 2, cy = t + h / 2;
  // The order defines the handle indexes used by NodeMove and NodeCursor: clockwise from the top
  // left corner (0) to the left edge (7), then the centre (8). Subtracting 2 centres a 5-pixel
  // handle on its point, subtracting 4 does so for the 8-pixel one.
  const QPoint corners[NodeCount] = {{l - 2, t - 2},     {cx - 2, t - 2},     {l + w - 2, t - 2},
                                     {l + w - 2, cy - 2}, {l + w - 2, t + h - 2}, {cx - 2, t + h - 2},
                                     {l - 2, t + h - 2},  {l - 2, cy - 2},     {cx - 4, cy - 4}};
  QWidget* from = fControl->parentWidget();
  for (int k = 0; k < NodeCount; ++k) {
    TResizeNode* node = fResizeNodes[size_t(k)];
    QWidget* to = node->parentWidget();
    // The corners are in the coordinates of the control's parent. When the handles live in another
    // widget, the point is converted by way of global coordinates; otherwise it can be used
    // directly.
    const QPoint at = from && to && from != to ? to->mapFromGlobal(from->mapToGlobal(corners[k])) : corners[k];
    node->move(at);
  }
}

void TControlPosition::SetVisible(bool iOn) {
  for (TResizeNode* node : fResizeNodes) node->setVisible(iOn);
}

void TControlPosition::SetActive(bool iOn) {
  for (TResizeNode* node : fResizeNodes) SetNodeColor(node, iOn ? Qt::red : Qt::black);
}

void TControlPosition::NodeDown(TResizeNode* iNode, const QPoint& iGlobal) {
  fNodePositioning = true;
  // The grab keeps the move events coming to this handle when a quick drag takes the pointer off
  // its few pixels.
  iNode->grabMouse();
  oldPos = iGlobal;
  // Comes last, after the drag state is set. The form uses this callback to select the matching
  // list row.
  if (OnSelect) OnSelect();
}

void TControlPosition::NodeMove(TResizeNode* iNode, const QPoint& iGlobal) {
  // Moves without a preceding left press, such as a drag with the right button, are ignored.
  if (!fNodePositioning) return;
  QWidget* parent = fControl->parentWidget();
  // Geometry is relative to the control's parent, so the pointer has to be converted into the same
  // coordinates before it can serve as an edge.
  const QPoint p = parent ? parent->mapFromGlobal(iGlobal) : iGlobal;
  const QRect r = fControl->geometry();
  int left = r.x(), top = r.y(), right = r.x() + r.width(), bottom = r.y() + r.height();
  const int index = iNode->Index();
  // A corner handle moves two edges and an edge handle one: index 0 sets left and top, index 7
  // only left. The other edges stay where they are.
  const bool moveLeft = index == 0 || index == 6 || index == 7;
  const bool moveTop = index == 0 || index == 1 || index == 2;
  const bool moveRight = index == 2 || index == 3 || index == 4;
  const bool moveBottom = index == 4 || index == 5 || index == 6;
  // An edge dragged across the opposite one stops there.
  if (moveLeft) left = std::min(p.x(), right);
  // For a control from x = 100 to 300, dragging the right edge to 60 gives right = 100, so the
  // width becomes 0 and not negative.
  if (moveRight) right = std::max(p.x(), left);
  if (moveTop) top = std::min(p.y(), bottom);
  if (moveBottom) bottom = std::max(p.y(), top);
  if (index == 8) {
    // The centre handle shifts all four edges by the distance since the last event, which leaves
    // the size unchanged.
    const QPoint delta = iGlobal - oldPos;
    left += delta.x();
    right += delta.x();
    top += delta.y();
    bottom += delta.y();
  }
  fControl->setGeometry(left, top, right - left, bottom - top);
  // Needed after each step, because the distance is counted from the previous event. With a fixed
  // start, moving to 10 and then to 15 would shift the control by 25 instead of 15.
  oldPos = iGlobal;
  PositionNodes();
  // Lets the form note the change and show the new bounds in its spin boxes.
  if (OnResize) OnResize();
}

void TControlPosition::NodeUp(TResizeNode* iNode) {
  iNode->setCursor(Qt::ArrowCursor);
  iNode->releaseMouse();
  fNodePositioning = false;
}

// ---- the designer window ----

TLayoutDesignerForm::TLayoutDesignerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, QWidget* iDesktop)
    : QWidget(iOwner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinMaxButtonsHint),
      fInstance(iInstance),
      fDesktop(iDesktop) {
  setObjectName("LayoutDesignerForm");
  setWindowTitle(DesignerText("Layout Designer"));
  auto* layout = new QGridLayout(this);
  auto* gbObjects = new QGroupBox(DesignerText("Objects"), this);
  auto* objectsLayout = new QVBoxLayout(gbObjects);
  lbObjects = new QListWidget(gbObjects);
  lbObjects->setObjectName("lbObjects");
  objectsLayout->addWidget(lbObjects);
  layout->addWidget(gbObjects, 0, 0, 3, 1);

  auto* gbPosition = new QGroupBox(DesignerText("Position and Size"), this);
  auto* positionLayout = new QGridLayout(gbPosition);
  auto spin = [&](const char* iName, const char* iCaption, int iMax, int iRow) {
    auto* box = new QSpinBox(gbPosition);
    box->setObjectName(iName);
    box->setRange(0, iMax);
    // Typed digits take effect when the entry is finished; otherwise typing 150 would apply 1, 15
    // and 150 to the control one after the other.
    box->setKeyboardTracking(false);
    positionLayout->addWidget(new QLabel(DesignerText(iCaption), gbPosition), iRow, 0);
    positionLayout->addWidget(box, iRow, 1);
    return box;
  };
  udLeft = spin("udLeft", "Left:", MaxDesignerBound, 0);
  udTop = spin("udTop", "Top:", MaxDesignerBound, 1);
  udWidth = spin("udWidth", "Width:", MaxDesignerBound, 2);
  udHeight = spin("udHeight", "Height:", MaxDesignerBound, 3);
  udZOrder = spin("udZOrder", "Z-Order:", MaxDesignerZOrder, 4);
  cbMouseResizing = new QCheckBox(DesignerText("Enable mouse resizing"), gbPosition);
  cbMouseResizing->setObjectName("cbMouseResizing");
  positionLayout->addWidget(cbMouseResizing, 5, 0, 1, 2);
  layout->addWidget(gbPosition, 0, 1);

  auto button = [&](const char* iName, const char* iCaption) {
    auto* b = new QPushButton(DesignerText(iCaption), this);
    b->setObjectName(iName);
    return b;
  };
  auto* top = new QVBoxLayout();
  btnSave = button("btnSave", "Save layout");
  btnDiscard = button("btnDiscard", "Discard layout");
  btnAutomatic = button("btnAutomatic", "Automatic layout");
  for (QPushButton* b : {btnSave, btnDiscard, btnAutomatic}) top->addWidget(b);
  layout->addLayout(top, 1, 1);
  auto* bottom = new QVBoxLayout();
  btnExport = button("btnExport", "Export...");
  btnImport = button("btnImport", "Import...");
  bottom->addStretch(1);
  for (QPushButton* b : {btnExport, btnImport}) bottom->addWidget(b);
  layout->addLayout(bottom, 2, 1);

  QObject::connect(lbObjects, &QListWidget::currentRowChanged, this, [this] { ObjectsClick(); });
  // All four boxes share one handler, which reads them together. They also signal when the program
  // sets them, which is why ObjectsClick raises fRefreshing.
  for (QSpinBox* box : {udLeft, udTop, udWidth, udHeight})
    QObject::connect(box, &QSpinBox::valueChanged, this, [this] { BoundsEdited(); });
  QObject::connect(udZOrder, &QSpinBox::valueChanged, this, [this] { ZOrderEdited(); });
  QObject::connect(cbMouseResizing, &QCheckBox::toggled, this, [this](bool iOn) {
    for (auto& position : fPositions) position->SetVisible(iOn);
  });
  QObject::connect(btnSave, &QPushButton::clicked, this, [this] {
    // The answer is the index of the chosen button, so 0 means OK.
    if (MessageDlgEx(Translate("Do you want to save the layout into layout.ini?"), mtConfirmation,
                     Translate("Confirmation"), {Translate("OK"), Translate("Cancel")}, 0, 1) == 0)
      RunGUICommand([this] { SaveLayout(); });
  });
  QObject::connect(btnDiscard, &QPushButton::clicked, this, [this] {
    if (ConfirmDlg(Translate("Do you want discard the layout and load the current layout.ini file?"), false))
      DiscardLayout();
  });
  QObject::connect(btnAutomatic, &QPushButton::clicked, this, [this] {
    if (ConfirmDlg(Translate("Do you want discard the current layout and switch to automatic layout? This will "
                             "delete your layout.ini file."),
                   false))
      AutomaticLayout();
  });
  QObject::connect(btnExport, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(this, DesignerText("Export Layout"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("ini");
    dialog.setNameFilter(DesignerText("Configuration files (*.ini)"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      RunGUICommand([&] { ExportLayout(dialog.selectedFiles().first().toStdString()); });
  });
  QObject::connect(btnImport, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(this, DesignerText("Import Layout"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({DesignerText("Configuration files (*.ini)"), DesignerText("Any file (*)")});
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      RunGUICommand([&] { ImportLayout(dialog.selectedFiles().first().toStdString()); });
  });

  // Without an instance or configuration the handles count as switched on, the same default as for
  // a missing entry. The destructor writes the choice back.
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  cbMouseResizing->setChecked(config ? config->ReadOnOff("preferences", "LayoutDesigner", "MouseResizing", true) : true);
}

TLayoutDesignerForm::~TLayoutDesignerForm() {
  // The check box can still be read here, because the QWidget base destroys the child widgets
  // after this body has run.
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>())
    config->WriteOnOff("preferences", "LayoutDesigner", "MouseResizing", cbMouseResizing->isChecked());
  // Removes the handles from the desktop widget.
  fPositions.clear();
}

// Ignoring the event keeps the window open on a request to close it; the window flags request no
// close button either.
void TLayoutDesignerForm::closeEvent(QCloseEvent* iEvent) {
  // The designer goes with the main window only.
  iEvent->ignore();
}

TControlPosition* TLayoutDesignerForm::PositionOf(const QWidget* iControl) const {
  for (const auto& position : fPositions)
    if (position->Control() == iControl) return position.get();
  return nullptr;
}

// Relies on list row and index in fPositions being the same. Without a current row Qt returns -1,
// which gives nullptr here.
TControlPosition* TLayoutDesignerForm::Selected() const {
  const int row = lbObjects->currentRow();
  return row >= 0 && row < int(fPositions.size()) ? fPositions[size_t(row)].get() : nullptr;
}

void TLayoutDesignerForm::AddControl(const std::string& iSection, QWidget* iControl, int iZOrder) {
  // Held by pointer because inserting into fPositions moves its elements, while the handles and
  // the OnSelect callback refer to the object by address.
  auto position = std::make_unique<TControlPosition>(iSection, fDesktop, iControl);
  TControlPosition* added = position.get();
  added->OnResize = [this] {
    fChanged = true;
    ObjectsClick();
  };
  added->OnSelect = [this, added] {
    // The row is looked up at click time, since controls added later may have shifted it.
    const auto found = std::find_if(fPositions.begin(), fPositions.end(),
                                    [added](const std::unique_ptr<TControlPosition>& p) { return p.get() == added; });
    if (found != fPositions.end()) lbObjects->setCurrentRow(int(found - fPositions.begin()));
    // Needed as well, because setCurrentRow sends no signal when the row is already the current
    // one.
    ObjectsClick();
  };
  added->SetZOrder(iZOrder);
  // Finds the first section not less than the new one, which keeps the entries sorted: with "A"
  // and "C" present, "B" gets index 1.
  const auto at = std::find_if(fPositions.begin(), fPositions.end(),
                               [&](const std::unique_ptr<TControlPosition>& p) { return !(p->Section() < iSection); });
  const int index = int(at - fPositions.begin());
  fPositions.insert(at, std::move(position));
  // Uses the same index as the insertion above, so that list rows and fPositions stay in step.
  lbObjects->insertItem(index, QString::fromStdString(iSection));
  added->SetVisible(true);
}

// Copies the selected control's values into the spin boxes and recolours the handles. Runs after a
// selection and also after each drag step, discard or import, when the bounds have changed.
void TLayoutDesignerForm::ObjectsClick() {
  TControlPosition* selected = Selected();
  if (selected) {
    // setValue signals a change. Without this flag the first call would run BoundsEdited and give
    // the newly selected control the three remaining values of the previous one, and fChanged
    // would be set without any edit.
    fRefreshing = true;
    const QRect r = selected->Control()->geometry();
    udLeft->setValue(r.x());
    udTop->setValue(r.y());
    udWidth->setValue(r.width());
    udHeight->setValue(r.height());
    udZOrder->setValue(selected->ZOrder());
    fRefreshing = false;
  }
  // With nothing selected no position matches, so all handles turn black.
  for (const auto& position : fPositions) position->SetActive(position.get() == selected);
}

void TLayoutDesignerForm::BoundsEdited() {
  TControlPosition* selected = Selected();
  // Ignores the signals that ObjectsClick causes while filling the boxes, and edits made with no
  // row selected.
  if (fRefreshing || !selected) return;
  selected->Control()->setGeometry(udLeft->value(), udTop->value(), udWidth->value(), udHeight->value());
  selected->PositionNodes();
  fChanged = true;
}

void TLayoutDesignerForm::ZOrderEdited() {
  TControlPosition* selected = Selected();
  if (fRefreshing || !selected) return;
  selected->SetZOrder(udZOrder->value());
  // The stored number alone changes nothing on screen; this call applies it to the widgets.
  ZOrderChanged();
  fChanged = true;
}

// Applies the order of all controls together, as the place of one widget depends on the numbers of
// the others.
void TLayoutDesignerForm::ZOrderChanged() {
  TControlAndIntegerArray pairs;
  for (const auto& position : fPositions) {
    pairs.push_back({position->Control(), position->ZOrder()});
    // The handles are listed with the z-order of their control, so that they are ordered along
    // with it.
    for (int k = 0; k < TControlPosition::NodeCount; ++k) pairs.push_back({position->GetResizeNode(k), position->ZOrder()});
  }
  ApplyZOrder(pairs);
  for (const auto& position : fPositions) position->PositionNodes();
}

void TLayoutDesignerForm::SaveLayout() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  // Writes each registered control, not just changed ones. The five key names must match those in
  // ReadPositions and ExportLayout, or a saved value would not be found again.
  for (const auto& position : fPositions) {
    const QRect r = position->Control()->geometry();
    const std::string& section = position->Section();
    config->WriteInteger(DesignerLayoutCategory, section, "Left", r.x());
    config->WriteInteger(DesignerLayoutCategory, section, "Top", r.y());
    config->WriteInteger(DesignerLayoutCategory, section, "Width", r.width());
    config->WriteInteger(DesignerLayoutCategory, section, "Height", r.height());
    config->WriteInteger(DesignerLayoutCategory, section, "ZOrder", position->ZOrder());
  }
  config->Flush();
  // Cleared last: if writing or flushing throws, the layout still counts as unsaved and
  // SaveConfirmation asks again.
  fChanged = false;
}

// Shared by DiscardLayout and ImportLayout, which differ in the source behind iRead. It sets
// bounds and numbers only; the caller then has to run ZOrderChanged and ObjectsClick to bring the
// stacking and the spin boxes up to date.
void TLayoutDesignerForm::ReadPositions(
    const std::function<int(const std::string& iSection, const char* iKey, int iDefault)>& iRead) {
  for (size_t k = 0; k < fPositions.size(); ++k) {
    TControlPosition& position = *fPositions[k];
    const QRect r = position.Control()->geometry();
    const std::string& section = position.Section();
    // The current geometry serves as the default, so a missing key leaves that value as it is.
    // Negative sizes are raised to 0: a stored width of -20 gives 0.
    position.Control()->setGeometry(iRead(section, "Left", r.x()), iRead(section, "Top", r.y()),
                                    std::max(0, iRead(section, "Width", r.width())),
                                    std::max(0, iRead(section, "Height", r.height())));
    // Unlike the bounds, a missing z-order does not keep its present value but falls back to the
    // index in section order: 0 for the first control, 1 for the second.
    position.SetZOrder(iRead(section, "ZOrder", int(k)));
    position.PositionNodes();
  }
}

void TLayoutDesignerForm::DiscardLayout() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  ReadPositions([&](const std::string& iSection, const char* iKey, int iDefault) {
    return config->ReadInteger(DesignerLayoutCategory, iSection, iKey, iDefault);
  });
  // Stays false through the calls below, since ObjectsClick fills the boxes under fRefreshing and
  // the edit handlers return early.
  fChanged = false;
  ZOrderChanged();
  ObjectsClick();
}

void TLayoutDesignerForm::AutomaticLayout() {
  if (TRef<IConfiguration> config = fInstance->GetConfig()) {
    // Removes the stored positions of the whole category. The widgets on screen keep their places
    // until the restart that the message asks for.
    config->EraseCategory(DesignerLayoutCategory);
    config->Flush();
  }
  MessageDlgEx(FormatMessageText(Translate("Layout file has been deleted. Restart %s to enable automatic layout."),
                                 {ProductName}),
               mtInformation, {}, {Translate("OK")}, 0, 0);
  // Keeps SaveConfirmation from offering to save, which would write the erased layout again.
  fChanged = false;
}

void TLayoutDesignerForm::ExportLayout(const std::string& iFilename) {
  TMemIniFile file(iFilename);
  // The present content is loaded before the values are set, so the export updates these keys in
  // it instead of starting from nothing.
  file.LoadFromFile();
  for (const auto& position : fPositions) {
    const QRect r = position->Control()->geometry();
    const std::string& section = position->Section();
    for (const auto& [key, value] : {std::pair<const char*, int>{"Left", r.x()}, {"Top", r.y()}, {"Width", r.width()},
                                     {"Height", r.height()}, {"ZOrder", position->ZOrder()}})
      file.SetValue(section, key, std::to_string(value));
  }
  // The configuration is not touched and fChanged keeps its value: an export does not count as
  // saving.
  file.SaveToFile();
}

void TLayoutDesignerForm::ImportLayout(const std::string& iFilename) {
  TMemIniFile file(iFilename);
  file.LoadFromFile();
  ReadPositions([&](const std::string& iSection, const char* iKey, int iDefault) {
    std::string text;
    // A missing key and a text that LayoutInteger cannot turn into a number both fall back to the
    // default from ReadPositions.
    if (!file.FindValue(iSection, iKey, text)) return iDefault;
    return LayoutInteger(text).value_or(iDefault);
  });
  // The import changes the screen only; the configuration still holds the former layout until
  // SaveLayout runs.
  fChanged = true;
  ZOrderChanged();
  ObjectsClick();
}

// Returns whether closing may go on: true with nothing to save, after a successful save or after
// "No"; false after "Cancel" or a failed save.
bool TLayoutDesignerForm::SaveConfirmation() {
  if (!fChanged) return true;
  const int answer = MessageDlgEx(Translate("Do you want to save the layout into layout.ini?"), mtConfirmation,
                                  Translate("Confirmation"), {Translate("Yes"), Translate("No"), Translate("Cancel")},
                                  0, 2);
  // Answers are button indexes: 0 is Yes, 1 is No and 2 is Cancel. Anything but 0 and 2 is treated
  // as No and leaves fChanged set.
  if (answer == 2) return false;
  if (answer != 0) return true;
  try {
    SaveLayout();
  } catch (const std::exception& e) {
    // Closing would lose the layout: say why the window stays.
    ShowErrorMessage(e.what());
    return false;
  }
  return true;
}

}  // namespace tessaron
