/*
 * Shows the progress of long work in a small dialog, whichever thread the work runs in. The
 * indicator wrappers record changes in one shared state under its lock; in the GUI thread they are
 * applied at once, while other threads post a refresh that shows everything gathered so far.
 * Cancelling only sets a flag, which the work has to query itself. RunWithProgress waits until its
 * worker has ended, whereas RunWithProgressDetached can leave a cancelled one behind. Wrappers,
 * dialog and posted calls hold the state jointly, so it outlives whichever of them goes first.
 */
#include "gui/ProgressDialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/GUIMessageQueue.h"
#include "framework/Translation.h"
#include "gui/BackgroundCall.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/TerminationRequests.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// What the wrappers of one dialog share: the dialog (GUI thread only), the
// cancel flag (any thread) and the changes reported since the last refresh.
struct TProgressShared {
  // Turns null by itself when the dialog is deleted, so a late refresh finds no form instead of a
  // dangling one.
  QPointer<TProgressForm> Form;
  std::atomic<bool> Canceled{false};
  bool AutoClose = false;

  // Guards the fields below it; Canceled is atomic and needs no lock.
  std::mutex Lock;
  std::optional<int32_t> Max, Position;
  int32_t Steps = 0;
  std::optional<std::string> Title, Item;
  std::vector<std::string> Messages;
  // True while a refresh is on its way to the GUI thread; further changes travel with that one.
  bool RefreshPosted = false;
};

namespace {

bool InGUIThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Takes the recorded changes and shows them (GUI thread).
void ApplyPending(TProgressShared& iShared) {
  std::optional<int32_t> max, position;
  int32_t steps = 0;
  std::optional<std::string> title, item;
  std::vector<std::string> messages;
  {
    // The changes are taken out under the lock and shown after it is released, so a reporting
    // worker never waits for widgets. RefreshPosted falls in the same step, so a change recorded
    // afterwards posts a new refresh.
    std::lock_guard g(iShared.Lock);
    max.swap(iShared.Max);
    position.swap(iShared.Position);
    steps = std::exchange(iShared.Steps, 0);
    title.swap(iShared.Title);
    item.swap(iShared.Item);
    messages.swap(iShared.Messages);
    iShared.RefreshPosted = false;
  }
  TProgressForm* form = iShared.Form;
  if (!form) return;
  if (title) form->setWindowTitle(QStr(*title));
  // The maximum goes first because the position is clamped to the new range.
  if (max) form->pbProgress->setMaximum(std::max<int32_t>(0, *max));
  if (position) form->pbProgress->setValue(std::clamp(*position, form->pbProgress->minimum(), form->pbProgress->maximum()));
  // Steps count on from the position just set. A QProgressBar that was reset, as when its maximum
  // drops below its value, reports -1, so counting starts from at least 0.
  if (steps)
    form->pbProgress->setValue(std::min(form->pbProgress->maximum(), std::max(0, form->pbProgress->value()) + steps));
  if (item) form->pnlItem->setText(QStr(*item));
  for (const std::string& message : messages) {
    form->memMessages->appendPlainText(QStr(message));
  }
  if (!messages.empty()) form->memMessages->verticalScrollBar()->setValue(form->memMessages->verticalScrollBar()->maximum());
}

// Closes and frees the dialog, or leaves it abandoned (GUI thread).
void ReleaseForm(const std::shared_ptr<TProgressShared>& iShared) {
  // Shows the last recorded changes before the dialog's fate is decided. It goes when it closes
  // automatically or was cancelled; otherwise it stays open with its messages until the user
  // closes it.
  ApplyPending(*iShared);
  TProgressForm* form = iShared->Form;
  if (!form) return;
  if (iShared->AutoClose || iShared->Canceled.load()) {
    form->hide();
    form->deleteLater();
  } else {
    form->pnlItem->clear();
    form->Abandon();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TProgressForm

TProgressForm::TProgressForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setMinimumSize(400, 200);
  resize(461, 215);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  memMessages = new QPlainTextEdit(this);
  memMessages->setReadOnly(true);
  layout->addWidget(memMessages, 1);
  pnlItem = new QLabel(this);
  pnlItem->setTextFormat(Qt::PlainText);
  layout->addWidget(pnlItem);
  pbProgress = new QProgressBar(this);
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);
  layout->addWidget(pbProgress);
  pnlButtons = new QWidget(this);
  auto* buttons = new QHBoxLayout(pnlButtons);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  btnCancel = new QPushButton("Cancel", pnlButtons);
  buttons->addWidget(btnCancel);
  layout->addWidget(pnlButtons);
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClicked(); });
  CentreOnScreen(this);
}

// Touches the widgets directly, so it belongs in the GUI thread. Handling events lets the text
// appear, but other handlers may run before it returns.
void TProgressForm::AddMessage(const std::string& iText) {
  memMessages->appendPlainText(QStr(iText));
  memMessages->verticalScrollBar()->setValue(memMessages->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
}

// From here on no work stands behind the dialog: the button no longer cancels but makes the form
// hide and delete itself.
void TProgressForm::Abandon() {
  fAbandoned = true;
  btnCancel->setText(QStr(Translate("Close")));
}

bool TProgressForm::GetCanceled() const { return fShared && fShared->Canceled.load(); }

void TProgressForm::SetCanceled() {
  if (fShared) fShared->Canceled.store(true);
}

void TProgressForm::CancelClicked() {
  if (fAbandoned) {
    hide();
    deleteLater();
  } else {
    SetCanceled();
  }
}

// ---------------------------------------------------------------------------
// Wrappers

TBaseProgressFormWrapper::TBaseProgressFormWrapper(std::shared_ptr<TProgressShared> iShared)
    : fShared(std::move(iShared)) {}

TProgressForm* TBaseProgressFormWrapper::GetForm() const { return fShared->Form; }

// iChange runs with the lock held, so it must only record and must not call Change again, as the
// mutex is not recursive.
void TBaseProgressFormWrapper::Change(const std::function<void(TProgressShared&)>& iChange) {
  bool post = false;
  {
    std::lock_guard g(fShared->Lock);
    iChange(*fShared);
    if (!fShared->RefreshPosted) post = fShared->RefreshPosted = true;
  }
  if (InGUIThread()) {
    ApplyPending(*fShared);
    // Work running in the GUI thread gets its repaint and its Cancel click only through this call.
    QCoreApplication::processEvents();
  } else if (post && !PostToGUIThread([shared = fShared] { ApplyPending(*shared); })) {
    std::lock_guard g(fShared->Lock);  // nothing serves the GUI thread: ask again next time
    fShared->RefreshPosted = false;
  }
}

void TBaseProgressFormWrapper::StopProgress() { SetCurrentItem(""); }

void TBaseProgressFormWrapper::SetCurrentItem(const std::string& iValue) {
  Change([&](TProgressShared& s) { s.Item = iValue; });
}

void TBaseProgressFormWrapper::AddMessage(const std::string& iValue) {
  Change([&](TProgressShared& s) { s.Messages.push_back(iValue); });
}

TSkipRetryAbort TBaseProgressFormWrapper::SkipRetryAbort(const std::string& iMessage) {
  auto ask = [iMessage] {
    return MessageDlgEx(iMessage, mtConfirmation, Translate("Error"),
                        {Translate("Skip"), Translate("Retry"), Translate("Abort")}, 1, 2);
  };
  auto toAnswer = [](int iButton) {
    // Every result other than the first two buttons counts as abort.
    return iButton == 0 ? srtSkip : iButton == 1 ? srtRetry : srtAbort;
  };
  if (InGUIThread()) return toAnswer(ask());
  if (!QCoreApplication::instance()) return srtAbort;
  // The answer comes from the GUI thread; a request the event loop drops
  // (the application went) breaks the promise, which counts as abort.
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  PostToGUIThread([answer, shared = fShared, ask]() mutable {
    // Messages reported before the question are shown before it.
    ApplyPending(*shared);
    answer->set_value(ask());
  });
  // Leaves the posted call as the only holder of the promise. If this thread kept its reference, a
  // dropped call would not break the promise and get() would wait forever.
  answer.reset();
  try {
    return toAnswer(result.get());
  } catch (const std::future_error&) {
    return srtAbort;
  }
}

void TBaseProgressFormWrapper::Cancel() { fShared->Canceled.store(true); }

bool TBaseProgressFormWrapper::WasCanceled() { return fShared->Canceled.load(); }

TRef<IProgressIndicator> TBaseProgressFormWrapper::CreateSubIndicator() {
  return TRef<IProgressIndicator>(new TSubProgressFormWrapper(fShared));
}

void TProgressFormWrapper::ShowNewForm(const TRef<IInstanceData>& iInstance,
                                       const std::shared_ptr<TProgressShared>& iShared, bool iAutoClose, bool iModal,
                                       bool iPaintNow) {
  iShared->AutoClose = iAutoClose;
  auto* form = static_cast<TProgressForm*>(FormClassOf<TProgressForm>().Create(nullptr, iInstance));
  // Lets the Cancel button reach the flag. The state points back with a QPointer, which does not
  // own, so the two do not keep each other alive.
  form->fShared = iShared;
  iShared->Form = form;
  if (iModal) form->setWindowModality(Qt::ApplicationModal);
  form->show();
  if (iPaintNow) QCoreApplication::processEvents();
}

TProgressFormWrapper::TProgressFormWrapper(const TRef<IInstanceData>& iInstance, bool iAutoClose, bool iModal)
    : TBaseProgressFormWrapper(std::make_shared<TProgressShared>()) {
  ShowNewForm(iInstance, fShared, iAutoClose, iModal, true);
}

TProgressFormWrapper::TProgressFormWrapper(const TRef<IInstanceData>& iInstance, const std::string& iTitle,
                                           int32_t iMax, bool iAutoClose, bool iModal, bool iPaintNow)
    : TBaseProgressFormWrapper(std::make_shared<TProgressShared>()) {
  ShowNewForm(iInstance, fShared, iAutoClose, iModal, iPaintNow);
  fShared->Form->setWindowTitle(QStr(iTitle));
  // A negative maximum becomes 0, which Qt shows as a busy bar without a measure.
  fShared->Form->pbProgress->setMaximum(std::max<int32_t>(0, iMax));
}

// The last reference may go in a worker, but widgets may only be touched in the GUI thread. The
// posted call holds the state itself, since this object is gone by the time it runs.
TProgressFormWrapper::~TProgressFormWrapper() {
  if (InGUIThread())
    ReleaseForm(fShared);
  else
    PostToGUIThread([shared = fShared] { ReleaseForm(shared); });
}

void TProgressFormWrapper::SetMax(int32_t iValue) {
  Change([&](TProgressShared& s) { s.Max = iValue; });
}

void TProgressFormWrapper::SetPosition(int32_t iValue) {
  Change([&](TProgressShared& s) {
    s.Position = iValue;
    // An absolute position replaces steps not yet shown: two steps, then SetPosition(10), then one
    // step show 11.
    s.Steps = 0;
  });
}

void TProgressFormWrapper::StepIt() {
  Change([](TProgressShared& s) { ++s.Steps; });
}

void TProgressFormWrapper::SetTitle(const std::string& iValue) {
  Change([&](TProgressShared& s) { s.Title = iValue; });
}

// ---------------------------------------------------------------------------

void RunWithProgress(const TRef<IInstanceData>& iInstance, const std::string& iTitle, int32_t iMax, bool iAutoClose,
                     const std::function<void(const TRef<IProgressIndicator>&)>& iWork,
                     TRef<IProgressIndicator>* iIndicator, bool iModal) {
  // The dialog paints once the loop below runs, with the worker started:
  // events processed before would run handlers that wait for it in vain.
  TRef<IProgressIndicator> indicator(
      new TProgressFormWrapper(iInstance, iTitle, iMax, iAutoClose, iModal, false));
  if (iIndicator) *iIndicator = indicator;
  std::exception_ptr error;
  QEventLoop loop;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    try {
      iWork(indicator);
    } catch (...) {
      // An exception must not leave the thread's function; it is carried over and thrown again in
      // the caller's thread.
      error = std::current_exception();
    }
  }));
  // The worker's end reaches the loop as a queued signal, so it ends the
  // loop even when the work was over before the loop was entered.
  QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  loop.exec();
  // The finished signal comes shortly before the thread has really ended, and the worker uses
  // locals of this function. The wait therefore has to come before either is destroyed, also when
  // the loop ended early.
  worker->wait();
  indicator = nullptr;  // the dialog closes or stays abandoned, in this thread
  if (error) std::rethrow_exception(error);
}

bool RunWithProgressDetached(const TRef<IInstanceData>& iInstance, const std::string& iTitle, int32_t iMax,
                             bool iAutoClose, std::function<void(const TRef<IProgressIndicator>&)> iWork,
                             bool iLeaveOnCancel, TRef<IProgressIndicator>* iIndicator, bool iModal) {
  // Nothing starts once the program ends: no loop would wait for it.
  if (TerminationRequested()) return false;
  // Kept under its own type beside the indicator because only the wrapper gives access to the
  // form.
  TRef<TProgressFormWrapper> wrapper(new TProgressFormWrapper(iInstance, iTitle, iMax, iAutoClose, iModal, false));
  TRef<IProgressIndicator> indicator(wrapper);
  if (iIndicator) *iIndicator = indicator;
  // What the worker and the caller share; the worker writes Error before
  // it sets Ended.
  struct TRun {
    std::atomic<bool> Ended{false};
    std::exception_ptr Error;
  };
  // Held jointly because a worker left behind still writes to it after this function has returned.
  auto run = std::make_shared<TRun>();
  QEventLoop loop;
  // Turns null when the loop is destroyed, so a worker that ends later has no stale pointer to it.
  const QPointer<QObject> waiting(&loop);
  const bool started = StartDetachedThread(
      "ProgressWork", [run, waiting, work = std::move(iWork), held = indicator]() mutable {
        try {
          work(held);
        } catch (...) {
          run->Error = std::current_exception();
        }
        // Whatever the work captured goes before the caller hears of the
        // end: the dialog closes in its thread.
        work = nullptr;
        held = nullptr;
        // Set before the post, so the caller woken by it finds the work ended and can read Error.
        run->Ended.store(true);
        PostToReceiver(waiting, [waiting] { static_cast<QEventLoop*>(waiting.data())->quit(); });
      });
  if (!started) {
    indicator->Cancel();  // the dialog closes with the last reference
    throw EMessage(Translate("No thread could be started for the request."));
  }
  // Without iLeaveOnCancel the button only sets the flag, and the loop goes on until the work
  // notices it and ends. The queued connection quits the loop after the click has been handled.
  if (iLeaveOnCancel)
    if (TProgressForm* form = wrapper->GetForm())
      QObject::connect(form->btnCancel, &QPushButton::clicked, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  // A termination request leaves this loop as every other; a loop entered
  // after it returns at once.
  if (!run->Ended.load()) loop.exec();
  // Tested again because the loop also ends through Cancel or a termination request. Work that
  // finished in the meantime still counts as done.
  if (!run->Ended.load()) {
    // Left behind: it stops at its next step, and its dialog goes now.
    indicator->Cancel();
    // The worker still holds an indicator, so the wrapper's destructor cannot close the dialog yet
    // and it is removed here directly.
    if (TProgressForm* form = wrapper->GetForm()) {
      form->hide();
      form->deleteLater();
    }
    // An error the abandoned work throws later stays in its run state and reaches nobody.
    return false;
  }
  // Both references go before the error is thrown on, so they do not hold the dialog open while
  // the caller handles it.
  indicator = nullptr;
  wrapper = nullptr;
  if (run->Error) std::rethrow_exception(run->Error);
  return true;
}

}  // namespace tessaron
