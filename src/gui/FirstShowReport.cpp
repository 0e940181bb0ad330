#include "gui/FirstShowReport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "framework/TextHelpers.h"

namespace tessaron {

namespace {

// The descriptor named by the variable, taken once: the variable goes, so
// that the programs this one starts do not write to it too.
int TakeShownDescriptor() {
  const char* value = std::getenv(ShownDescriptorVariable);
  if (!value) return -1;
  const int descriptor = StrToIntOrDefault(value, -1);
  ::unsetenv(ShownDescriptorVariable);
  if (descriptor <= 2 || ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return descriptor;
}

void WriteShown(int iDescriptor) {
  static const char text[] = "shown\n";
  ssize_t written;
  do written = ::write(iDescriptor, text, sizeof(text) - 1);
  while (written < 0 && errno == EINTR);
  ::close(iDescriptor);
}

// Filters the native window's events until its first exposure; the word goes
// out once that exposure is painted (Qt paints the window while it delivers
// the exposure), ahead of the work the window queued for after it.
class TFirstExposeWatch : public QObject {
 public:
  static inline const QEvent::Type ShownEvent = QEvent::Type(QEvent::registerEventType());

  TFirstExposeWatch(QWidget* iWindow, int iDescriptor) : QObject(iWindow), fDescriptor(iDescriptor) {
    iWindow->installEventFilter(this);
  }
  ~TFirstExposeWatch() override {
    if (fDescriptor >= 0) ::close(fDescriptor);
  }

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    auto* widget = qobject_cast<QWidget*>(parent());
    if (iWatched == widget && iEvent->type() == QEvent::WinIdChange && widget->windowHandle())
      widget->windowHandle()->installEventFilter(this);
    if (iEvent->type() == QEvent::Expose && widget && iWatched == widget->windowHandle() &&
        widget->windowHandle()->isExposed() && !fExposed) {
      fExposed = true;
      QCoreApplication::postEvent(this, new QEvent(ShownEvent), Qt::HighEventPriority);
    }
    return false;
  }

  bool event(QEvent* iEvent) override {
    if (iEvent->type() != ShownEvent) return QObject::event(iEvent);
    WriteShown(fDescriptor);
    fDescriptor = -1;
    deleteLater();
    return true;
  }

 private:
  int fDescriptor;
  bool fExposed = false;
};

}  // namespace

void ReportFirstShow(QWidget* iWindow) {
  if (!iWindow) return;
  const int descriptor = TakeShownDescriptor();
  if (descriptor < 0) return;
  auto* watch = new TFirstExposeWatch(iWindow, descriptor);
  // The native window exists once the widget was shown or its id asked for.
  if (QWindow* window = iWindow->windowHandle()) window->installEventFilter(watch);
}

}  // namespace tessaron
