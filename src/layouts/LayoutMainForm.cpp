/*
 * Builds a main window whose parts stand wherever the configuration category "layout" puts them.
 * Create makes the desktop widget, the optional designer, the background and the tool windows, and
 * the Place overrides move the parts onto that desktop. The first showEvent then runs
 * PlaceDesktop, which gives most of the parts their geometry. PlaceScreenObject does the reading
 * for each section and appends to fZOrders and fSections together; the first list drives the
 * stacking, the second the warnings about sections nobody used.
 */
#include "layouts/LayoutMainForm.h"

#include <QCloseEvent>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QShowEvent>
#include <QToolBar>
#include <algorithm>
#include <cctype>
#include <set>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "browsers/BrowserHost.h"
#include "playoutwindow/CartWallForm.h"
#include "layouts/LayoutDesigner.h"
#include "gui/MessageDialogEx.h"
#include "playoutwindow/PlayerDeck.h"
#include "playoutwindow/PlaylistWindow.h"
#include "gui/ProgressPanel.h"
#include "gui/ToolWindow.h"
#include "interfaces/Configuration.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

constexpr const char* LayoutCategory = "layout";
constexpr int CascadeStep = 20;
constexpr int DefaultObjectWidth = 200;
constexpr int DefaultObjectHeight = 100;

// The client area: the background picture always covers it whole.
class TLayoutDesktop : public QWidget {
 public:
  using QWidget::QWidget;
  // Null until LoadBackground has a picture, so resizeEvent tests it. The label is a child of this
  // widget, which frees it.
  QWidget* Background = nullptr;

 protected:
  void resizeEvent(QResizeEvent* iEvent) override {
    QWidget::resizeEvent(iEvent);
    if (Background) Background->setGeometry(rect());
  }
};

// Without a logger the text is dropped and placing goes on, so a faulty layout file does not stop
// the window.
void LayoutWarning(const TRef<IInstanceData>& iInstance, const std::string& iText) {
  if (TRef<ILogger> logger = iInstance->GetLogger()) logger->SystemLog(lcWarning, iText);
}

}  // namespace

TLayoutMainForm::TLayoutMainForm(const TRef<IInstanceData>& iInstance, bool iDesigner)
    : TMainForm(iInstance), fShowLayoutDesigner(iDesigner) {
  setObjectName("LayoutMainForm");
}

TLayoutMainForm::~TLayoutMainForm() {
  // The designer's handles point at the objects: it goes first.
  delete fDesigner;
  fDesigner = nullptr;
  // The wrappers own their windows; the desktop must not free them too.
  ReleaseToolWindows();
}

// The desktop has to exist before the base Create and LoadToolWindows, because the Place overrides
// hand fDesktop to setParent. The toolbar can be moved only after the base Create, which provides
// tbMain.
void TLayoutMainForm::Create() {
  auto* desktop = new TLayoutDesktop(this);
  desktop->setObjectName("pnlDesktop");
  fDesktop = desktop;
  setCentralWidget(fDesktop);
  // The designer first, so that it is offered every object placed from now on.
  if (fShowLayoutDesigner) {
    fDesigner = new TLayoutDesignerForm(this, fInstance, fDesktop);
    fDesigner->show();
  }
  TMainForm::Create();
  // The toolbar is an object like the others: no alignment, no automatic size.
  tbMain->setParent(fDesktop);
  LoadBackground();
  LoadToolWindows();
}

// A missing configuration or an empty entry means no picture and no message. An unreadable file is
// reported, but the window is still built; in both cases fBackground stays null, which the later
// code tests.
void TLayoutMainForm::LoadBackground() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  const std::string file = config ? config->ReadString("skin", "MainWindow", "Background", "") : std::string();
  if (file.empty()) return;
  QImageReader reader(QString::fromStdString(file));
  const QImage image = reader.read();
  if (image.isNull()) {
    ShowErrorMessage(FormatMessageText(Translate("Error loading skin: %s"),
                                       {file + ": " + reader.errorString().toStdString()}));
    return;
  }
  fBackground = new QLabel(fDesktop);
  fBackground->setObjectName("imgBackground");
  // The picture is not scaled: it is drawn at its own size from the top-left corner, and a picture
  // larger than the desktop is cut off at the right and bottom.
  fBackground->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  fBackground->setPixmap(QPixmap::fromImage(image));
  fBackground->setGeometry(fDesktop->rect());
  fBackground->lower();
  fBackground->show();
  // The cast holds because Create assigns nothing but a TLayoutDesktop to fDesktop. From here on
  // resizeEvent keeps the label at the desktop's size.
  static_cast<TLayoutDesktop*>(fDesktop)->Background = fBackground;
}


TBaseToolWindowForm* TLayoutMainForm::ToolWindow(int iIndex) const { return PlacedToolWindow(iIndex); }

// Qt hides a widget when its parent changes, so PlaceDesktop shows the playlists and players again
// when it gives them their geometry.
void TLayoutMainForm::PlacePlaylist(int i) { fPlaybackForm[size_t(i)]->setParent(fDesktop); }

void TLayoutMainForm::PlacePlayer(int i, int j) { fPlayer[size_t(i)][size_t(j)]->setParent(fDesktop); }

void TLayoutMainForm::PlaceProgressPanel() {
  fProgressPanel->setParent(fDesktop);
  fProgressPanel->show();
  PlaceScreenObject("ProgressBar", fProgressPanel, true);
}

// An embedded cartwall is an object of the desktop like the others (left on
// the main window it would lie over the toolbar).
void TLayoutMainForm::PlaceCartwall() {
  QWidget* wall = CartWall()->Form();
  wall->setParent(fDesktop);
  wall->show();
  PlaceScreenObject("Cartwall", wall, true);
}

// A browser in a separate window keeps its parent. PlaceDesktop makes the same test before placing
// "Browser", and the two must agree; with a separate window, a [Browser] section is reported as
// naming no window.
void TLayoutMainForm::PlaceBrowser() {
  if (!fBrowserOptions.Contains(boSeparateWindow)) fBrowserForm->setParent(fDesktop);
  fBrowserShowHideControl = fBrowserForm;
}

// Only moves the form onto the desktop. Its position comes later, when PlaceDesktop walks
// fPlacedToolWindows and reads "ScreenObject" plus the index.
void TLayoutMainForm::PlaceToolWindow(TBaseToolWindowForm* iForm) {
  SetControlAlign(iForm, TLayoutAlign::None);
  iForm->setParent(fDesktop);
  iForm->show();
}

void TLayoutMainForm::PlaceScreenObject(const std::string& iSection, QWidget* iControl, bool iOffer) {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // With two objects already placed, an object without a section gets Left 40, Top 40, 200 x 100
  // and z-order 2. fControlCount and fZOrders grow together here, so step and default z-order
  // match.
  const int defaultPosition = CascadeStep * fControlCount;
  struct TKey {
    const char* Name;
    int Default;
    int Value;
  };
  TKey keys[] = {{"Left", defaultPosition, 0},
                 {"Top", defaultPosition, 0},
                 {"Width", DefaultObjectWidth, 0},
                 {"Height", DefaultObjectHeight, 0},
                 {"ZOrder", int(fZOrders.size()), 0}};
  // Each value is checked on its own: a broken line costs only itself.
  std::set<std::string> known;
  auto folded = [](std::string iName) {
    // Names in the file are compared as the store compares them.
    for (char& c : iName) c = char(std::tolower(static_cast<unsigned char>(c)));
    return iName;
  };
  // The default is set first, so an absent or empty key keeps it silently, while Width=abc keeps
  // 200 and logs a warning.
  for (TKey& key : keys) {
    known.insert(folded(key.Name));
    key.Value = key.Default;
    const std::string text = config ? config->ReadString(LayoutCategory, iSection, key.Name, "") : std::string();
    if (text.empty()) continue;
    if (const std::optional<int> value = LayoutInteger(text))
      key.Value = *value;
    else
      LayoutWarning(fInstance, FormatMessageText(Translate("Layout file: %s of [%s] is not a number: \"%s\""),
                                                 {key.Name, iSection, text}));
  }
  // The reads above cannot notice a misspelt key, so the raw lines are checked too: "Widht=300"
  // left Width at its default and is reported here, as is a line without an equals sign.
  if (config)
    if (TRef<IConfigValues> lines = config->ReadSectionValues(LayoutCategory, iSection))
      for (int32_t k = 0; k < lines->GetCount(); ++k) {
        const std::string line = lines->GetItem(k);
        const size_t equals = line.find('=');
        if (equals == std::string::npos || !known.count(folded(line.substr(0, equals))))
          LayoutWarning(fInstance, FormatMessageText(Translate("Layout file: line \"%s\" of [%s] is not understood"),
                                                     {line, iSection}));
      }
  // A negative size becomes 0, but Left and Top may be negative, which puts the object partly or
  // wholly outside the desktop.
  iControl->setGeometry(keys[0].Value, keys[1].Value, std::max(0, keys[2].Value), std::max(0, keys[3].Value));
  ++fControlCount;
  if (iOffer && fDesigner) fDesigner->AddControl(iSection, iControl, keys[4].Value);
  fZOrders.push_back({iControl, keys[4].Value});
  fSections.push_back(iSection);
}

// The order of these calls sets the cascade step and default z-order of each object, so changing
// it moves objects that have no section. The sections are numbered from 0: the second player of
// the first playlist reads "Player0_1".
void TLayoutMainForm::PlaceDesktop() {
  fDesktopPlaced = true;
  if (!fBrowserOptions.Contains(boSeparateWindow)) PlaceScreenObject("Browser", fBrowserForm, true);
  PlaceScreenObject("Toolbar", tbMain, true);
  for (const auto& [index, form] : fPlacedToolWindows)
    PlaceScreenObject("ScreenObject" + std::to_string(index), form, true);
  for (size_t i = 0; i < fPlaybackForm.size(); ++i) {
    fPlaybackForm[i]->show();
    PlaceScreenObject("Playlist" + std::to_string(i), fPlaybackForm[i], true);
    for (size_t j = 0; j < fPlayer[i].size(); ++j) {
      fPlayer[i][j]->show();
      PlaceScreenObject("Player" + std::to_string(i) + "_" + std::to_string(j), fPlayer[i][j], true);
    }
  }
  // Has to come last, since a section counts as unused until its object has been entered in
  // fSections.
  ReportUnusedSections();
}

void TLayoutMainForm::ReportUnusedSections() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  TRef<IStrings> sections = config ? config->GetSections(LayoutCategory) : TRef<IStrings>();
  for (int32_t k = 0; sections && k < sections->GetCount(); ++k) {
    const std::string section = sections->GetItem(k);
    if (std::find(fSections.begin(), fSections.end(), section) == fSections.end())
      LayoutWarning(fInstance, FormatMessageText(Translate("Layout file: section [%s] names no window"), {section}));
  }
}

// Objects are placed on the first show only; later shows just restack them. With a designer open
// its own z-orders count, as they may have been edited, whereas fZOrders keeps the values read at
// placing. The background is lowered last so that restacking cannot leave it above an object.
void TLayoutMainForm::showEvent(QShowEvent* iEvent) {
  if (!fDesktopPlaced) PlaceDesktop();
  TMainForm::showEvent(iEvent);
  if (fDesigner)
    fDesigner->ZOrderChanged();
  else
    ApplyZOrder(fZOrders);
  if (fBackground) fBackground->lower();
}

// If CloseQuery refuses, the designer's question about unsaved changes is not asked. Either
// refusal leaves the event ignored and all windows as they were.
void TLayoutMainForm::closeEvent(QCloseEvent* iEvent) {
  if (!CloseQuery() || (fDesigner && !fDesigner->SaveConfirmation())) {
    iEvent->ignore();
    return;
  }
  // The designer goes with the window; left open it would keep the program running.
  if (fDesigner) fDesigner->hide();
  HideOwnWindows();
  iEvent->accept();
}

}  // namespace tessaron
