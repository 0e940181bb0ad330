#include "GUITestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "gui/ButtonPictures.h"
#include "gui/GUIApplicationObject.h"
#include "gui/GUIExecutor.h"
#include "gui/MessageDialogEx.h"
#include "support/TestFonts.h"

namespace tessaron::test {

namespace {

// How long a modal window may keep a loop waiting before the test fails:
// a test answers its messages and dialogs within milliseconds, and a
// progress window stays only while a request waits on something the test
// lets go soon.
constexpr int kUnansweredModalMs = 30000;

// What a failure report says about iWindow: its class and title, the
// message of a message dialog, and whether it takes no input.
std::string DescribeWindow(QWidget* iWindow) {
  std::string text;
  if (auto* form = dynamic_cast<TMessageForm*>(iWindow))
    text = "message \"" + form->MessageLabel()->text().toStdString() + "\" (" + iWindow->windowTitle().toStdString();
  else
    text = std::string(iWindow->metaObject()->className()) + " (\"" + iWindow->windowTitle().toStdString() + "\"";
  return text + (iWindow->isEnabled() ? ")" : ", disabled)");
}

// Ends the modal loop of iWindow as if it were dismissed, whatever the
// window's own rejection would do (a dialog may refuse while it works).
void DismissModal(QWidget* iWindow) {
  if (auto* dialog = qobject_cast<QDialog*>(iWindow))
    dialog->QDialog::done(QDialog::Rejected);
  else
    iWindow->hide();
}

// Fails the running test, instead of letting it wait for ever, when the same
// modal window keeps a modal loop waiting longer than kUnansweredModalMs
// (no driver answers it, or its answer cannot be given); the window is
// dismissed so that the waiting code returns and the test program goes on.
// A window-modal dialog that only stays open while no loop waits on it (the
// test works it directly) is not timed.
class TModalWatchdog {
 public:
  TModalWatchdog() {
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Tick(); });
    fTimer.start(100);
  }

 private:
  void Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || QThread::currentThread()->loopLevel() == 0) {
      fWatched = nullptr;
      return;
    }
    if (modal != fWatched) {
      fWatched = modal;
      fSince.start();
      return;
    }
    if (fSince.elapsed() < kUnansweredModalMs) return;
    fWatched = nullptr;
    ADD_FAILURE() << "The modal " << DescribeWindow(modal) << " kept its loop waiting for "
                  << kUnansweredModalMs / 1000 << " s without an answer; it is dismissed";
    DismissModal(modal);
  }

  QTimer fTimer;
  QPointer<QWidget> fWatched;
  QElapsedTimer fSince;
};

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UseTestFonts();
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    // The program's own application object: what a handler's error does is
    // what it does in the program.
    fApp = std::make_unique<TGUIApplication>(argc, argv);
    QApplication::setApplicationDisplayName("Tessaron");
    QApplication::setFont(QFont("DejaVu Sans", 9));
    InstallGUIExecutor();
    InstallButtonPictures();
    fWatchdog = std::make_unique<TModalWatchdog>();
  }
  void TearDown() override {
    fWatchdog.reset();
    UninstallGUIExecutor();
    fApp.reset();
  }

 private:
  std::unique_ptr<QApplication> fApp;
  std::unique_ptr<TModalWatchdog> fWatchdog;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

void ProcessEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool EventLoopKeepsTurning() {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  return ProcessEventsUntil([&] { return ticks >= 10; }, 5000);
}

namespace {
// The live drivers, oldest first, with how many acts of each run now (GUI
// thread only).
std::vector<std::pair<const TModalDriver*, int>> gModalDrivers;

int& ActsOf(const TModalDriver* iDriver) {
  for (auto& entry : gModalDrivers)
    if (entry.first == iDriver) return entry.second;
  static int none = 0;
  return none;
}

// Whether iDriver's running act should look after a window the act opened:
// a driver whose timer is free ticks for itself; among drivers that all run
// an act, the newest looks after it.
bool LooksAfterNestedWindows(const TModalDriver* iDriver) {
  for (auto& entry : gModalDrivers)
    if (entry.second == 0) return false;
  return !gModalDrivers.empty() && gModalDrivers.back().first == iDriver;
}
}  // namespace

TModalDriver::TModalDriver(std::function<void(QWidget*)> iAct) : fTimer(std::make_unique<QTimer>()), fAct(std::move(iAct)) {
  gModalDrivers.emplace_back(this, 0);
  // One tick, shared by the driver's timer and the timers of its running acts.
  auto tick = std::make_shared<std::function<void(bool)>>();
  *tick = [this, weakTick = std::weak_ptr<std::function<void(bool)>>(tick)](bool iNested) {
    if (iNested && !LooksAfterNestedWindows(this)) return;
    QWidget* modal = QApplication::activeModalWidget();
    // An act may open a modal loop of its own (a message about what it
    // did): the new window is acted on, the one being acted on is not.
    if (!modal || !modal->isVisible() || fActingOn.contains(modal)) return;
    fActingOn.append(modal);
    ++fCount;
    // Qt does not deliver a timer's next tick while its handler runs: while
    // the act runs, a timer of its own looks for the windows it opens.
    QTimer nested;
    QObject::connect(&nested, &QTimer::timeout, [weakTick] {
      if (auto next = weakTick.lock()) (*next)(true);
    });
    nested.start(5);
    ++ActsOf(this);
    fAct(modal);
    --ActsOf(this);
    fActingOn.removeAll(modal);
  };
  QObject::connect(fTimer.get(), &QTimer::timeout, [tick] { (*tick)(false); });
  fTimer->start(5);
}

TModalDriver::~TModalDriver() {
  fTimer->stop();
  std::erase_if(gModalDrivers, [this](const auto& iEntry) { return iEntry.first == this; });
}

std::string MessageOf(QWidget* iWindow) {
  auto* form = dynamic_cast<TMessageForm*>(iWindow);
  return form ? form->MessageLabel()->text().toStdString() : std::string();
}

bool PressMessageButton(QWidget* iWindow, int iIndex) {
  auto* form = dynamic_cast<TMessageForm*>(iWindow);
  if (!form || iIndex < 0 || iIndex >= int(form->Buttons().size())) return false;
  QPushButton* button = form->Buttons()[size_t(iIndex)];
  // A click on a disabled button does nothing: the message would wait for
  // ever, as it would for a user.
  if (!button->isEnabled()) {
    ADD_FAILURE() << "The button \"" << button->text().toStdString() << "\" of the " << DescribeWindow(form)
                  << " cannot be pressed; the message is dismissed";
    DismissModal(form);
    return false;
  }
  QTest::mouseClick(button, Qt::LeftButton);
  return true;
}

bool AnswerFileDialog(QWidget* iWindow, const std::string& iPath) {
  auto* dialog = qobject_cast<QFileDialog*>(iWindow);
  if (!dialog) return false;
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!name) return false;
  dialog->setDirectory(QFileInfo(QString::fromStdString(iPath)).absolutePath());
  name->setText(QString::fromStdString(iPath));
  static_cast<QDialog*>(dialog)->accept();  // the file dialog checks the answer
  return true;
}

std::vector<std::string> CutOffTexts(QTreeView* iView, const std::vector<int>& iColumns) {
  std::vector<std::string> cut;
  QHeaderView* header = iView->header();
  QAbstractItemModel* model = iView->model();
  const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  const int cellMargin = iView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, iView) + 1;
  auto note = [&](int iColumn, int iRow, const QString& iText, int iNeed, int iWidth) {
    cut.push_back("column " + std::to_string(iColumn) + (iRow < 0 ? " title" : " row " + std::to_string(iRow)) +
                  ": " + iText.toStdString() + " (" + std::to_string(iNeed) + " > " + std::to_string(iWidth) + ")");
  };
  for (int column = 0; column < header->count(); ++column) {
    if (header->isSectionHidden(column)) continue;
    if (!iColumns.empty() && std::find(iColumns.begin(), iColumns.end(), column) == iColumns.end()) continue;
    const int width = header->sectionSize(column);
    const QString title = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    const int titleNeed = header->fontMetrics().horizontalAdvance(title) + 2 * headerMargin;
    if (titleNeed > width) note(column, -1, title, titleNeed, width);
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex index = model->index(row, column);
      const QString text = index.data(Qt::DisplayRole).toString();
      if (text.isEmpty()) continue;
      const QVariant font = index.data(Qt::FontRole);
      const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : iView->font());
      int need = metrics.horizontalAdvance(text) + 2 * cellMargin;
      if (!index.data(Qt::DecorationRole).isNull()) need += iView->iconSize().isValid() ? iView->iconSize().width() + 4 : 20;
      if (index.data(Qt::CheckStateRole).isValid())
        need += iView->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, iView) +
                2 * iView->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, iView);
      if (column == 0 && iView->rootIsDecorated()) need += iView->indentation();
      if (need > width) note(column, row, text, need, width);
    }
  }
  return cut;
}

std::vector<std::string> CutOffTexts(QComboBox* iBox) {
  std::vector<std::string> cut;
  QStyleOptionComboBox option;
  option.initFrom(iBox);
  option.editable = iBox->isEditable();
  option.frame = iBox->hasFrame();
  const QRect field = iBox->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, iBox);
  for (int i = 0; i < iBox->count(); ++i) {
    const int need = iBox->fontMetrics().horizontalAdvance(iBox->itemText(i));
    if (need > field.width())
      cut.push_back(iBox->itemText(i).toStdString() + " (" + std::to_string(need) + " > " +
                    std::to_string(field.width()) + ")");
  }
  return cut;
}

void KeepReferenceImage(const QImage& iImage, const std::string& iName) {
  const QString folder = QStringLiteral(TESSARON_GUI_TEST_OUTPUT);
  QDir().mkpath(folder);
  iImage.save(folder + "/" + QString::fromStdString(iName) + ".png");
}

}  // namespace tessaron::test
