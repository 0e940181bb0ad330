// The two ways the browser host shows its pages: a navigation pane (page
// buttons stacked under the active page, with a header) and tabs.
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "framework/TextHelpers.h"
#include "browsers/BrowserHost.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Configuration.h"

namespace tessaron {

namespace {

// The pane's colours from the skin, in the order they are read.
constexpr const char* PaneColorKeys[] = {
    "ButtonColorFrom",    "ButtonColorTo",           "ButtonHotColorFrom",     "ButtonHotColorTo",
    "ButtonSelectedColorFrom", "ButtonSelectedColorTo", "ButtonSeparatorColor", "SplitterColorFrom",
    "SplitterColorTo",    "DividerColorFrom",        "DividerColorTo",         "HeaderColorFrom",
    "HeaderColorTo",      "FrameColor",              "ToolPanelColorFrom",     "ToolPanelColorTo",
    "ToolPanelHeaderColorFrom", "ToolPanelHeaderColorTo"};
// These values index PaneColorKeys, the colours read from the skin and the defaults in FormCreate
// alike, so all three must keep the same order. pcCount stands last and therefore equals the
// number of colours, 18, which sizes the arrays.
enum TPaneColor {
  pcButtonFrom, pcButtonTo, pcHotFrom, pcHotTo, pcSelectedFrom, pcSelectedTo, pcSeparator, pcSplitterFrom,
  pcSplitterTo, pcDividerFrom, pcDividerTo, pcHeaderFrom, pcHeaderTo, pcFrame, pcToolFrom, pcToolTo,
  pcToolHeaderFrom, pcToolHeaderTo, pcCount
};

// The start and end points differ only in y, so the first colour is at the top and the second at
// the bottom.
QString Gradient(TColor iFrom, TColor iTo) {
  return QString("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)")
      .arg(ToQColor(iFrom).name(), ToQColor(iTo).name());
}

// A caption shows "&" as itself, never as a mnemonic mark.
QString PageText(const std::string& iText) { return QStr(iText).replace("&", "&&"); }

}  // namespace

// ---------------------------------------------------------------------------
// The navigation pane

class TNewBrowserHostForm::TNavigationPane : public QWidget {
 public:
  // The widgets belong to their Qt parents and the struct merely points to them, so it can be
  // copied freely. Destroying a TPage frees none of them; RemovePage does that.
  struct TPage {
    QWidget* Page = nullptr;
    QToolButton* Button = nullptr;  // the page button with caption
    QToolButton* Icon = nullptr;    // the small button of the icon panel
    std::string Caption;
    std::string Hint;
  };

  // Builds, from top to bottom, the header, a splitter with the page stack above the page buttons,
  // and the icon row. SetResizable and ShowActive come last because they use the header, splitter,
  // stack and icon panel, which must exist by then.
  TNavigationPane(QWidget* iParent, QMenu* iHeaderMenu, bool iResizable) : QWidget(iParent) {
    setObjectName("BrowserNavigationPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    fHeader = new QLabel(this);
    fHeader->setObjectName("PaneHeader");
    fHeader->setContentsMargins(4, 2, 4, 2);
    fHeader->setMinimumHeight(22);
    fHeader->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens only while a page is active, since its commands need a browser to act on. The
    // position arrives in the header's own coordinates and has to be mapped to the screen for
    // popup.
    QObject::connect(fHeader, &QWidget::customContextMenuRequested, this,
                     [this, iHeaderMenu](const QPoint& iPos) {
                       if (iHeaderMenu && fActive >= 0) iHeaderMenu->popup(fHeader->mapToGlobal(iPos));
                     });
    layout->addWidget(fHeader);
    fSplitter = new QSplitter(Qt::Vertical, this);
    fSplitter->setChildrenCollapsible(false);
    layout->addWidget(fSplitter, 1);
    fStack = new QStackedWidget(fSplitter);
    // The empty widget goes into the stack first, so page i sits at stack index i + 1. That is why
    // ShowActive selects by widget and not by page index.
    fEmpty = new QWidget(fStack);
    fEmpty->setObjectName("PaneEmpty");
    fEmpty->setAutoFillBackground(true);
    QPalette white = fEmpty->palette();
    white.setColor(QPalette::Window, Qt::white);
    fEmpty->setPalette(white);
    fStack->addWidget(fEmpty);
    fButtons = new QWidget(fSplitter);
    fButtons->setObjectName("PaneButtons");
    fButtonLayout = new QVBoxLayout(fButtons);
    fButtonLayout->setContentsMargins(0, 0, 0, 0);
    fButtonLayout->setSpacing(0);
    fSplitter->addWidget(fStack);
    fSplitter->addWidget(fButtons);
    // Extra height goes to the page stack; the buttons keep theirs.
    fSplitter->setStretchFactor(0, 1);
    fSplitter->setStretchFactor(1, 0);
    fIconPanel = new QWidget(this);
    fIconPanel->setObjectName("PaneIcons");
    fIconLayout = new QHBoxLayout(fIconPanel);
    fIconLayout->setContentsMargins(2, 2, 2, 2);
    // The stretch stays the last item of the row and pushes the icons to the left; AddPage relies
    // on it being there.
    fIconLayout->addStretch(1);
    layout->addWidget(fIconPanel);
    SetResizable(iResizable);
    ShowActive();
  }

  void SetResizable(bool iValue) {
    fResizable = iValue;
    fSplitter->setHandleWidth(iValue ? 5 : 0);
    // Handle 1 is the one between the stack and the buttons. With a width of 0 and disabled it can
    // neither be seen nor dragged.
    if (QSplitterHandle* handle = fSplitter->handle(1)) handle->setEnabled(iValue);
    FitButtons();
  }

  // The page buttons that fit below a page of a usable height: a pane too
  // short for all of them keeps the first ones as buttons and offers the
  // others as small buttons in the icon row, so that it never asks for more
  // height than its place gives it (nine pages made the window taller than
  // a laptop's screen).
  void FitButtons() {
    // The height left for page buttons once everything else has its share. The icon row is
    // subtracted even if it ends up hidden, and the final 4 matches the layout's top and bottom
    // margins of 2 each.
    const int room = height() - fHeader->sizeHint().height() - fIconPanel->sizeHint().height() - MinimumPageHeight -
                     fSplitter->handleWidth() - 4;
    // With 9 pages and a room of 130, 130 / 24 gives 5 buttons and leaves 4 pages to the icon row.
    // A very low pane makes the room negative, which the clamp turns into 0 buttons.
    const int fit = std::clamp(room / PageButtonHeight, 0, Count());
    for (int i = 0; i < Count(); ++i) {
      fPages[size_t(i)].Button->setVisible(i < fit);
      // A resizable pane shows an icon for each page, even for those that also have a button.
      fPages[size_t(i)].Icon->setVisible(fResizable || i >= fit);
    }
    fIconPanel->setVisible(fResizable || fit < Count());
  }

  int Count() const { return int(fPages.size()); }
  int Active() const { return fActive; }
  const TPage& Page(int iIndex) const { return fPages[size_t(iIndex)]; }

  // Appends a page and returns its empty widget, into whose layout the caller puts the content.
  // The page does not become active here; the caller follows with SetActive.
  QWidget* AddPage(const std::string& iCaption, const QIcon& iIcon, const std::string& iHint) {
    TPage page;
    page.Page = new QWidget(fStack);
    auto* layout = new QVBoxLayout(page.Page);
    layout->setContentsMargins(0, 0, 0, 0);
    fStack->addWidget(page.Page);
    page.Button = new QToolButton(fButtons);
    page.Button->setCheckable(true);
    page.Button->setAutoRaise(true);
    page.Button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    page.Button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    page.Button->setFixedHeight(PageButtonHeight);
    page.Button->setIcon(iIcon);
    fButtonLayout->addWidget(page.Button);
    page.Icon = new QToolButton(fIconPanel);
    page.Icon->setAutoRaise(true);
    page.Icon->setIcon(iIcon);
    // Inserts before the trailing stretch: with two icons the row counts 3 items, so the new one
    // goes to position 2, behind them.
    fIconLayout->insertWidget(fIconLayout->count() - 1, page.Icon);
    QWidget* widget = page.Page;
    // The handler remembers the page widget and looks up its index at the click, because removing
    // an earlier page shifts the indices of those behind it.
    auto activate = [this, widget] {
      for (size_t i = 0; i < fPages.size(); ++i)
        if (fPages[i].Page == widget) SetActive(int(i));
    };
    QObject::connect(page.Button, &QToolButton::clicked, this, activate);
    QObject::connect(page.Icon, &QToolButton::clicked, this, activate);
    fPages.push_back(page);
    // Runs after push_back, since SetCaption reaches the page through fPages. FitButtons then
    // decides whether the new page gets a button or an icon.
    SetCaption(Count() - 1, iCaption, iHint);
    FitButtons();
    return page.Page;
  }

  void SetCaption(int iIndex, const std::string& iCaption, const std::string& iHint) {
    TPage& page = fPages[size_t(iIndex)];
    page.Caption = iCaption;
    page.Hint = iHint;
    // The button would take a single "&" as a mnemonic, so it gets the doubled text, whereas the
    // header label has no buddy and shows the caption as it is.
    page.Button->setText(PageText(iCaption));
    page.Button->setToolTip(QStr(iHint));
    page.Icon->setToolTip(QStr(iHint));
    if (iIndex == fActive) fHeader->setText(QStr(iCaption));
  }

  // The page widget leaves the pane (the caller frees it).
  QWidget* RemovePage(int iIndex) {
    // A copy, because the erase below destroys the entry while its widgets are still needed.
    TPage page = fPages[size_t(iIndex)];
    fPages.erase(fPages.begin() + iIndex);
    fStack->removeWidget(page.Page);
    // Taking a widget out of the stack leaves it a child of the stack. Without this the pane would
    // still own the page that the caller is to free.
    page.Page->setParent(nullptr);
    delete page.Button;
    delete page.Icon;
    // The active page keeps its place when another one goes: with page 2 active, removing page 0
    // makes it page 1. Removing the active page itself leaves -1 for the moment.
    if (fActive == iIndex)
      fActive = -1;
    else if (fActive > iIndex)
      --fActive;
    // Page 0 takes over if pages remain. This also applies when no page was active before the
    // removal.
    if (fActive < 0 && !fPages.empty()) fActive = 0;
    ShowActive();
    FitButtons();
    update();
    return page.Page;
  }

  // Accepts -1 for "no page", which shows the white widget; other indices outside the list are
  // ignored and the active page stays.
  void SetActive(int iIndex) {
    if (iIndex < -1 || iIndex >= Count()) return;
    fActive = iIndex;
    ShowActive();
  }

  // The rules find their widgets by the object names set in the constructor, so renaming one there
  // silently loses its colours. The reference to an array of pcCount elements makes the compiler
  // reject an array of another size.
  void ApplyColors(const TColor (&iColors)[pcCount]) {
    QString sheet;
    sheet += QString("#PaneHeader { background: %1; border: 1px solid %2; font-weight: bold; }")
                 .arg(Gradient(iColors[pcHeaderFrom], iColors[pcHeaderTo]), ToQColor(iColors[pcFrame]).name());
    sheet += QString("#PaneButtons QToolButton { background: %1; border: none; border-top: 1px solid %2; "
                     "text-align: left; padding-left: 4px; }")
                 .arg(Gradient(iColors[pcButtonFrom], iColors[pcButtonTo]), ToQColor(iColors[pcSeparator]).name());
    sheet += QString("#PaneButtons QToolButton:hover { background: %1; }")
                 .arg(Gradient(iColors[pcHotFrom], iColors[pcHotTo]));
    sheet += QString("#PaneButtons QToolButton:checked { background: %1; }")
                 .arg(Gradient(iColors[pcSelectedFrom], iColors[pcSelectedTo]));
    sheet += QString("#PaneIcons { background: %1; }").arg(Gradient(iColors[pcToolFrom], iColors[pcToolTo]));
    sheet += QString("QSplitter::handle { background: %1; }")
                 .arg(Gradient(iColors[pcSplitterFrom], iColors[pcSplitterTo]));
    setStyleSheet(sheet);
  }

 protected:
  // A new height changes the room for the buttons, so they are divided anew between buttons and
  // icon row.
  void resizeEvent(QResizeEvent* iEvent) override {
    QWidget::resizeEvent(iEvent);
    FitButtons();
  }

 private:
  static constexpr int PageButtonHeight = 24;
  static constexpr int MinimumPageHeight = 120;

  void ShowActive() {
    // Sets the check mark of every button, not just the new one. A click on the button of the
    // active page has already unchecked it by itself, and this checks it again.
    for (size_t i = 0; i < fPages.size(); ++i) fPages[i].Button->setChecked(int(i) == fActive);
    if (fActive >= 0) {
      fStack->setCurrentWidget(fPages[size_t(fActive)].Page);
      fHeader->setText(QStr(fPages[size_t(fActive)].Caption));
    } else {
      // No active page: the pane is white.
      fStack->setCurrentWidget(fEmpty);
      fHeader->clear();
    }
  }

  QLabel* fHeader = nullptr;
  QSplitter* fSplitter = nullptr;
  QStackedWidget* fStack = nullptr;
  QWidget* fEmpty = nullptr;
  QWidget* fButtons = nullptr;
  QVBoxLayout* fButtonLayout = nullptr;
  QWidget* fIconPanel = nullptr;
  QHBoxLayout* fIconLayout = nullptr;
  // In the same order as the host's browsers: page i shows browser i.
  std::vector<TPage> fPages;
  // Either -1 or a valid index into fPages; RemovePage corrects it whenever the list shrinks.
  int fActive = -1;
  bool fResizable = false;
};

// ---------------------------------------------------------------------------
// TNewBrowserHostForm

TNewBrowserHostForm::TNewBrowserHostForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseBrowserHostForm(iOwner, iInstance) {}

// The browsers go while this is still a TNewBrowserHostForm, because virtual calls made from the
// base destructor would no longer reach the overrides here. The pane must outlive them, as
// DeleteBrowser takes their pages out of it.
TNewBrowserHostForm::~TNewBrowserHostForm() {
  DestroyHost();
  delete fPane;
  fPane = nullptr;
}

void TNewBrowserHostForm::FormCreate() {
  // The base comes first: the pane is built from pnlMain, mnuHeader and fOptions as it leaves
  // them.
  TBaseBrowserHostForm::FormCreate();
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(3, 3, 3, 3);
  fPane = new TNavigationPane(pnlMain, mnuHeader, fOptions.Contains(boResizablePanes));
  layout->addWidget(fPane);
  TColor colors[pcCount];
  // Read before ApplyColors sets the style sheet, so the defaults come from the inherited palette.
  const QPalette p = fPane->palette();
  const TColor button = FromQColor(p.color(QPalette::Button));
  const TColor light = FromQColor(p.color(QPalette::Light));
  const TColor highlight = FromQColor(p.color(QPalette::Highlight));
  const TColor mid = FromQColor(p.color(QPalette::Mid));
  // The pane's own colours where the skin holds none.
  const TColor defaults[pcCount] = {light, button, light, light, highlight, highlight, mid, button, button,
                                    button, button, light, button, mid, light, button, light, button};
  // Without an instance or a configuration the defaults are used for all colours.
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  for (int i = 0; i < pcCount; ++i)
    colors[i] = config ? config->ReadColorEx("skin", {"Browser"}, PaneColorKeys[i], defaults[i]) : defaults[i];
  fPane->ApplyColors(colors);
}

QWidget* TNewBrowserHostForm::GetPane() const { return fPane; }

// The pane is missing before FormCreate and after the destructor has freed it; both count as "no
// active page".
int TNewBrowserHostForm::GetIndex() { return fPane ? fPane->Active() : -1; }

void TNewBrowserHostForm::SetIndex(int iIndex) {
  if (fPane) fPane->SetActive(iIndex);
}

void TNewBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm) {
  if (!iForm) return;
  // The page is made before the base appends the form, so for a moment the pane holds one page
  // more than the host has browsers. Both lists append at the end, which keeps their indices
  // equal.
  QWidget* page = fPane->AddPage(iForm->GetCaption(), BrowserImageIcon(iForm->GetImage()), iForm->GetHintCaption());
  iForm->setParent(page, Qt::Widget);
  page->layout()->addWidget(iForm);
  // Qt hides a widget when its parent changes, so the form has to be shown again.
  iForm->show();
  fPane->SetActive(fPane->Count() - 1);
  TBaseBrowserHostForm::AddBrowser(iForm);
}

void TNewBrowserHostForm::UpdateBrowserCaption(int iIndex) {
  // Checks both lists, since their lengths differ while a browser is being added or deleted.
  if (iIndex < 0 || iIndex >= GetCount() || iIndex >= fPane->Count()) return;
  fPane->SetCaption(iIndex, GetBrowser(iIndex)->GetCaption(), GetBrowser(iIndex)->GetHintCaption());
}

void TNewBrowserHostForm::DeleteBrowser(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return;
  // Detaches the form first. As a child of the page it would be destroyed with it, and the base,
  // which frees the browser afterwards, would then work on a dead pointer.
  GetBrowser(iIndex)->setParent(nullptr);
  if (fPane && iIndex < fPane->Count()) delete fPane->RemovePage(iIndex);
  TBaseBrowserHostForm::DeleteBrowser(iIndex);
}

// The index is not checked here or in GetPageHint: it must be that of an existing page, and the
// pane must have been created.
std::string TNewBrowserHostForm::GetPageCaption(int iIndex) const { return fPane->Page(iIndex).Caption; }
std::string TNewBrowserHostForm::GetPageHint(int iIndex) const { return fPane->Page(iIndex).Hint; }

namespace {

// PREVIOUS and NEXT page round, the same in both variants.
void StepPage(TBaseBrowserHostForm& iHost, TBrowserCommand iCommand) {
  const int count = iHost.GetCount();
  if (count == 0) return;
  const int index = iHost.GetIndex();
  // With 3 pages, PREVIOUS goes from 0 to 2 and NEXT from 2 to 0. With no active page (-1),
  // PREVIOUS takes the last and NEXT the first. Other commands change nothing.
  if (iCommand == bcPrevious)
    iHost.SetIndex(index <= 0 ? count - 1 : index - 1);
  else if (iCommand == bcNext)
    iHost.SetIndex(index < 0 || index >= count - 1 ? 0 : index + 1);
}

}  // namespace

void TNewBrowserHostForm::DoBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {
  StepPage(*this, iCommand);
}

// ---------------------------------------------------------------------------
// TOldBrowserHostForm

TOldBrowserHostForm::TOldBrowserHostForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseBrowserHostForm(iOwner, iInstance) {}

TOldBrowserHostForm::~TOldBrowserHostForm() { DestroyHost(); }

void TOldBrowserHostForm::FormCreate() {
  TBaseBrowserHostForm::FormCreate();
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(3, 3, 3, 3);
  pcMain = new QTabWidget(pnlMain);
  pcMain->setUsesScrollButtons(true);
  pcMain->setDocumentMode(false);
  layout->addWidget(pcMain);
  pcMain->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(pcMain->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& iPos) {
    // A right click first activates the tab under the mouse, because the menu's commands work on
    // the active browser. Beside the tabs tabAt gives -1 and the active tab stays; with no tabs at
    // all no menu opens.
    const int tab = pcMain->tabBar()->tabAt(iPos);
    if (tab >= 0) pcMain->setCurrentIndex(tab);
    if (GetIndex() >= 0) mnuHeader->popup(pcMain->tabBar()->mapToGlobal(iPos));
  });
}

int TOldBrowserHostForm::GetIndex() { return pcMain ? pcMain->currentIndex() : -1; }

void TOldBrowserHostForm::SetIndex(int iIndex) {
  // Unlike the navigation pane, the tabs do not take -1 as "no page"; it is ignored like any index
  // out of range.
  if (pcMain && iIndex >= 0 && iIndex < pcMain->count()) pcMain->setCurrentIndex(iIndex);
}

void TOldBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm) {
  if (!iForm) return;
  auto* sheet = new QWidget();
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  iForm->setParent(sheet, Qt::Widget);
  layout->addWidget(iForm);
  iForm->show();
  // addTab returns the position of the new tab, the last one, which equals the index the browser
  // gets in the base's list just below.
  const int index = pcMain->addTab(sheet, PageText(iForm->GetCaption()));
  pcMain->setTabToolTip(index, QStr(iForm->GetHintCaption()));
  pcMain->setCurrentIndex(index);
  TBaseBrowserHostForm::AddBrowser(iForm);
}

void TOldBrowserHostForm::UpdateBrowserCaption(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount() || iIndex >= pcMain->count()) return;
  pcMain->setTabText(iIndex, PageText(GetBrowser(iIndex)->GetCaption()));
  pcMain->setTabToolTip(iIndex, QStr(GetBrowser(iIndex)->GetHintCaption()));
}

void TOldBrowserHostForm::DeleteBrowser(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return;
  // As in the navigation pane, the form must leave the sheet before the sheet is deleted.
  GetBrowser(iIndex)->setParent(nullptr);
  if (pcMain && iIndex < pcMain->count()) {
    // Fetched before removeTab, after which the index would mean the next tab. removeTab does not
    // free the sheet, hence the delete.
    QWidget* sheet = pcMain->widget(iIndex);
    pcMain->removeTab(iIndex);
    delete sheet;
  }
  TBaseBrowserHostForm::DeleteBrowser(iIndex);
}

void TOldBrowserHostForm::DoBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {
  StepPage(*this, iCommand);
}

// ---------------------------------------------------------------------------

TBaseBrowserHostForm* CreateBrowserHost(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  // The options are read from the instance because no host exists yet to ask. A host keeps its
  // variant for life; a changed option affects only hosts made later.
  if (ReadBrowserOptions(iInstance).Contains(boOldStyle))
    return static_cast<TBaseBrowserHostForm*>(FormClassOf<TOldBrowserHostForm>().Create(iOwner, iInstance));
  return static_cast<TBaseBrowserHostForm*>(FormClassOf<TNewBrowserHostForm>().Create(iOwner, iInstance));
}

}  // namespace tessaron
