#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "GUITestSupport.h"
#include "gui/BackgroundCall.h"
#include "gui/MessageDialogEx.h"
#include "gui/ProgressDialog.h"
#include "interfaces/Exceptions.h"
#include "support/Gate.h"

namespace tessaron {
namespace {

using test::TGate;

// The visible progress dialogs.
std::vector<TProgressForm*> ProgressForms() {
  std::vector<TProgressForm*> forms;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<TProgressForm*>(w); form && form->isVisible()) forms.push_back(form);
  return forms;
}

// The visible message dialog, or nullptr.
TMessageForm* OpenMessageDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = dynamic_cast<TMessageForm*>(w); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

class ProgressDialogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (TProgressForm* form : ProgressForms()) delete form;
    test::ProcessEvents();
  }
  TRef<test::TGUITestInstance> instance = test::NewGUITestInstance();
  TRef<IInstanceData> inst{instance.get()};
};

TEST_F(ProgressDialogTest, AWorkerReportsProgressAndSkipRetryAbortReachItWhileTheGUIRuns) {
  TGate halfway, seen;
  std::vector<TSkipRetryAbort> answers;
  bool canceledSeen = false;
  int timerTicks = 0;
  QTimer ticker;  // proves the event loop runs while the work does
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++timerTicks; });
  ticker.start(1);

  // The GUI side: a timer steps through what the user does; its ticks also
  // run inside the modal loops of the message dialogs.
  int step = 0;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (step == 0) {
      auto forms = ProgressForms();
      if (forms.size() != 1 || forms[0]->pbProgress->value() != 50) return;
      TProgressForm* form = forms[0];
      EXPECT_EQ(form->windowTitle(), "Importing");
      EXPECT_EQ(form->pbProgress->maximum(), 100);
      EXPECT_EQ(form->pnlItem->text(), "file 50");
      EXPECT_TRUE(form->memMessages->toPlainText().startsWith("started"));
      ++step;
      halfway.Open();
    } else if (step <= 4) {
      TMessageForm* dialog = OpenMessageDialog();
      if (!dialog) return;
      const int answer[] = {0, 1, -1, 2};  // Skip, Retry, Escape, Abort
      if (answer[step - 1] < 0)
        QTest::keyClick(dialog, Qt::Key_Escape);
      else
        QTest::mouseClick(dialog->Buttons()[size_t(answer[step - 1])], Qt::LeftButton);
      ++step;
    } else if (step == 5) {
      QTest::mouseClick(ProgressForms().at(0)->btnCancel, Qt::LeftButton);
      ++step;
      seen.Open();
    }
  });
  driver.start(2);

  RunWithProgress(inst, "Importing", 100, false, [&](const TRef<IProgressIndicator>& iProgress) {
    iProgress->StartProgress();
    iProgress->AddMessage("started");
    for (int i = 1; i <= 50; ++i) {
      iProgress->SetCurrentItem("file " + std::to_string(i));
      iProgress->StepIt();
    }
    ASSERT_TRUE(halfway.Wait());
    for (int i = 0; i < 4; ++i) answers.push_back(iProgress->SkipRetryAbort("Cannot read file 51"));
    ASSERT_TRUE(seen.Wait());
    canceledSeen = iProgress->WasCanceled();
    iProgress->StopProgress();
  });
  EXPECT_EQ(answers, (std::vector<TSkipRetryAbort>{srtSkip, srtRetry, srtAbort, srtAbort}));
  EXPECT_TRUE(canceledSeen);
  EXPECT_GT(timerTicks, 0);
  // Cancelled: released, the dialog goes without waiting for "Close".
  test::ProcessEvents();
  EXPECT_TRUE(ProgressForms().empty());
}

TEST_F(ProgressDialogTest, AFinishedOperationLeavesTheDialogWithCloseAndItsMessages) {
  QPointer<TProgressForm> form;
  {
    TRef<IProgressIndicator> progress(new TProgressFormWrapper(inst, "Check", 3, false));
    form = ProgressForms().at(0);
    progress->SetCurrentItem("a.mp3");
    progress->AddMessage("a.mp3: file not found");
    TRef<IProgressIndicator> sub = progress->CreateSubIndicator();
    progress->StepIt();
    sub->SetMax(1000);
    sub->StepIt();
    sub->SetPosition(900);
    sub->SetTitle("sub");
    sub->AddMessage("from the sub-operation");
    EXPECT_EQ(form->pbProgress->maximum(), 3);
    EXPECT_EQ(form->pbProgress->value(), 1);
    EXPECT_EQ(form->windowTitle(), "Check");
    progress->StopProgress();
    EXPECT_EQ(form->pnlItem->text(), "");
  }
  test::ProcessEvents();
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->GetAbandoned());
  EXPECT_EQ(form->btnCancel->text(), "Close");
  EXPECT_EQ(form->memMessages->toPlainText(), "a.mp3: file not found\nfrom the sub-operation");
  QTest::mouseClick(form->btnCancel, Qt::LeftButton);
  // Freed later (deleteLater), by the event loop's deferred deletion.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(ProgressDialogTest, AutoCloseClosesAndAnErrorOfTheWorkReachesTheCaller) {
  EXPECT_THROW(RunWithProgress(inst, "Load", 1, true,
                               [](const TRef<IProgressIndicator>& iProgress) {
                                 iProgress->StepIt();
                                 throw EMessage("broken file");
                               }),
               EMessage);
  test::ProcessEvents();
  EXPECT_TRUE(ProgressForms().empty());
}

// A handler due when the run begins (a timer, a remote command) runs with
// the worker started: waiting there for what the work reports, it sees it.
TEST_F(ProgressDialogTest, AHandlerRunningAtTheStartSeesWhatTheWorkReports) {
  std::string seen;
  bool waited = false;
  QTimer::singleShot(0, [&] {
    waited = test::ProcessEventsUntil(
        [&] {
          const std::vector<TProgressForm*> forms = ProgressForms();
          return !forms.empty() && forms[0]->memMessages->toPlainText().contains("reported");
        },
        20000);
    if (!ProgressForms().empty()) seen = ProgressForms()[0]->memMessages->toPlainText().toStdString();
  });
  RunWithProgress(inst, "Report", 0, false, [](const TRef<IProgressIndicator>& iProgress) {
    iProgress->AddMessage("reported");
  });
  EXPECT_TRUE(waited);
  EXPECT_EQ(seen, "reported");
}

TEST_F(ProgressDialogTest, ManyReportsFromAWorkerQueueFewRefreshes) {
  RunWithProgress(inst, "Steps", 200000, true, [](const TRef<IProgressIndicator>& iProgress) {
    for (int i = 0; i < 200000; ++i) iProgress->StepIt();
    iProgress->SetCurrentItem("last");
  });
  // Nothing left behind in the event loop that refers to the gone dialog.
  test::ProcessEvents();
  EXPECT_TRUE(ProgressForms().empty());
}

// Work the caller need not wait for: what it captured is released before
// the call returns when it ends, its error reaches the caller, and Cancel
// either waits for the work to stop at its next step or, when the caller
// leaves on Cancel, returns at once while the work still waits; the work
// left behind ends by itself.
TEST_F(ProgressDialogTest, DetachedWorkEndsOrIsLeftBehindWithoutTheCallerWaiting) {
  struct TCase {
    std::string Name;
    bool Fails;
    bool Cancel;
    bool LeaveOnCancel;
    bool Returns;  // what the call answers
  };
  const std::vector<TCase> cases = {{"ends", false, false, false, true},
                                    {"fails", true, false, false, true},
                                    {"cancelled, waited for", false, true, false, true},
                                    {"cancelled, left behind", false, true, true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto captured = std::make_shared<int>(0);
    auto gate = std::make_shared<TGate>();
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // Cancel once the work waits at its gate; the gate opens after the
    // call returned, or at once when the caller waits for the work.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
      if (!*reached || ProgressForms().empty()) return;
      cancel.stop();
      ProgressForms()[0]->btnCancel->click();
      if (!c.LeaveOnCancel) gate->Open();
    });
    if (c.Cancel)
      cancel.start(5);
    else
      gate->Open();
    bool answer = !c.Returns;
    bool thrown = false;
    try {
      answer = RunWithProgressDetached(
          inst, "Work", 1, true,
          [captured, gate, reached, stopped, fails = c.Fails](const TRef<IProgressIndicator>& iProgress) {
            *reached = true;
            gate->Wait(30);
            if (fails) throw EMessage("broken file");
            *stopped = iProgress->WasCanceled();
          },
          c.LeaveOnCancel, nullptr, true);
    } catch (const EMessage&) {
      thrown = true;
    }
    EXPECT_EQ(thrown, c.Fails);
    if (!c.Fails) { EXPECT_EQ(answer, c.Returns); }
    test::ProcessEvents();
    EXPECT_TRUE(ProgressForms().empty());
    if (c.Returns) {
      EXPECT_EQ(captured.use_count(), 1);
      EXPECT_EQ(stopped->load(), c.Cancel);
    } else {
      EXPECT_GT(captured.use_count(), 1);  // the work still waits
      // The program's end waits for such a thread, and knows when it did not end.
      EXPECT_FALSE(WaitForDetachedThreads(0));
      gate->Open();
      EXPECT_TRUE(WaitForDetachedThreads(20000));
      EXPECT_EQ(captured.use_count(), 1);  // gone before the thread counted as ended
      EXPECT_TRUE(stopped->load());
    }
  }
}

}  // namespace
}  // namespace tessaron
