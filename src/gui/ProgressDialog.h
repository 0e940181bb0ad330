// Progress dialogs: the window side of IProgressIndicator.  A small modeless
// dialog (message log, current item, bar, Cancel) shows what a long
// operation reports.
//
// Threads: the indicator may be called from any thread.  Called in the GUI
// thread, each call updates the dialog and lets Qt process pending events,
// so the dialog repaints and Cancel works while the operation runs there.
// Called from a worker, a call only records what changed and asks the GUI
// thread once for a refresh (a worker reporting a million steps queues no
// more than one refresh at a time); SkipRetryAbort waits for the user's
// answer, which the GUI thread gives while its event loop runs.
// RunWithProgress runs an operation on a worker and keeps the GUI's event
// loop running until it ends, so the GUI thread never blocks on the work.
//
// Lifetime: when the last reference to a TProgressFormWrapper goes, the
// dialog closes (auto close, or after Cancel) or is abandoned: it stays
// with its messages and a "Close" button.  Sub-indicators share the dialog
// without moving its bar.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gui/BaseInstanceForm.h"
#include "interfaces/Lists.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tessaron {

struct TProgressShared;

class TProgressForm : public TBaseInstanceForm {
 public:
  TProgressForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // Appends a line, shows it, lets pending events run (GUI thread).
  void AddMessage(const std::string& iText);
  // The operation is over but its messages stay: the button reads "Close".
  void Abandon();
  bool GetCanceled() const;
  void SetCanceled();
  bool GetAbandoned() const noexcept { return fAbandoned; }

  QProgressBar* pbProgress = nullptr;
  QWidget* pnlButtons = nullptr;
  QPushButton* btnCancel = nullptr;
  QLabel* pnlItem = nullptr;
  QPlainTextEdit* memMessages = nullptr;

 private:
  friend class TBaseProgressFormWrapper;
  friend class TProgressFormWrapper;
  void CancelClicked();
  std::shared_ptr<TProgressShared> fShared;
  bool fAbandoned = false;
};

// IProgressIndicator over a progress form; safe to call from any thread.
class TBaseProgressFormWrapper : public TInterfacedObject, public virtual IProgressIndicator {
 public:
  void StartProgress() override {}
  void StopProgress() override;
  void SetMax(int32_t iValue) override {}
  void SetPosition(int32_t iValue) override {}
  void StepIt() override {}
  void SetTitle(const std::string& iValue) override {}
  void SetCurrentItem(const std::string& iValue) override;
  void AddMessage(const std::string& iValue) override;
  // "Skip", "Retry" (default), "Abort" (Escape) under the caption "Error".
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override;
  void Cancel() override;
  bool WasCanceled() override;
  TRef<IProgressIndicator> CreateSubIndicator() override;

  // The dialog (GUI thread; nullptr once it went).
  TProgressForm* GetForm() const;

 protected:
  explicit TBaseProgressFormWrapper(std::shared_ptr<TProgressShared> iShared);
  // Records a change and refreshes the dialog (at once in the GUI thread,
  // through one queued refresh from elsewhere).
  void Change(const std::function<void(TProgressShared&)>& iChange);

  std::shared_ptr<TProgressShared> fShared;
};

class TProgressFormWrapper final : public TBaseProgressFormWrapper {
 public:
  // Creates the dialog and shows it at once (GUI thread); iModal: it blocks
  // the other windows while it is shown (its own Cancel stays live).
  // iPaintNow: events are processed once so that it is painted before the
  // caller goes on (without, it paints when the caller's loop runs, and no
  // other event is handled inside the constructor).
  TProgressFormWrapper(const TRef<IInstanceData>& iInstance, bool iAutoClose, bool iModal = false);
  TProgressFormWrapper(const TRef<IInstanceData>& iInstance, const std::string& iTitle, int32_t iMax,
                       bool iAutoClose, bool iModal = false, bool iPaintNow = true);
  // Closes the dialog, or leaves it abandoned (see the header's comment);
  // from another thread the GUI thread does it.
  ~TProgressFormWrapper() override;

  void SetMax(int32_t iValue) override;
  void SetPosition(int32_t iValue) override;
  void StepIt() override;
  void SetTitle(const std::string& iValue) override;

 private:
  // The dialog of a new indicator, shown (GUI thread).
  static void ShowNewForm(const TRef<IInstanceData>& iInstance, const std::shared_ptr<TProgressShared>& iShared,
                          bool iAutoClose, bool iModal, bool iPaintNow);
};

// Shares its parent's dialog: title and bar calls do nothing.
class TSubProgressFormWrapper final : public TBaseProgressFormWrapper {
 public:
  explicit TSubProgressFormWrapper(std::shared_ptr<TProgressShared> iShared)
      : TBaseProgressFormWrapper(std::move(iShared)) {}
};

// Runs iWork on a worker thread with a progress dialog as its indicator and
// processes GUI events until it ends (call in the GUI thread).  No event is
// processed before the worker started: a handler that runs meanwhile (a
// timer, a remote command) and waits for what the work reports sees it come.
// An error of
// the work reaches the caller after the worker ended.  iIndicator, when
// given, receives the indicator before the work starts (tests, callers
// that keep the dialog).  iModal: the dialog blocks the other windows while
// the work runs, so that nothing starts the work a second time meanwhile
// (a modal dialog that started it included).
void RunWithProgress(const TRef<IInstanceData>& iInstance, const std::string& iTitle, int32_t iMax, bool iAutoClose,
                     const std::function<void(const TRef<IProgressIndicator>&)>& iWork,
                     TRef<IProgressIndicator>* iIndicator = nullptr, bool iModal = false);

// RunWithProgress for work the caller need not wait for: iWork runs on a
// thread of its own and holds only what it captured (counted references and
// copies, never the caller's stack or window).  The call returns when the
// work ended (true; an error of the work reaches the caller), or leaves the
// work behind (false) when the program is asked to end meanwhile
// (TerminationRequests.h) or, with iLeaveOnCancel, when the dialog's Cancel
// is pressed: the indicator is cancelled, the dialog goes, and the work ends
// by itself, at the latest at the deadline of the request it waits for,
// reaching nobody.  Asked for while the program ends, nothing starts (false).
// A work that ends has dropped everything it captured before the call
// returns.
bool RunWithProgressDetached(const TRef<IInstanceData>& iInstance, const std::string& iTitle, int32_t iMax,
                             bool iAutoClose, std::function<void(const TRef<IProgressIndicator>&)> iWork,
                             bool iLeaveOnCancel = false, TRef<IProgressIndicator>* iIndicator = nullptr,
                             bool iModal = false);

}  // namespace tessaron
