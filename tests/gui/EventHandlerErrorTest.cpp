// An error that escapes an event handler of a window (a timer's slot, a
// key): the program's application object writes it to the system log of the
// window's instance and the event loop goes on.
#include <QCoreApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "GUITestSupport.h"
#include "gui/BaseInstanceForm.h"
#include "gui/GUIApplicationObject.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron::test {
namespace {

// A form whose paint handler fails.  (Not a key handler: Qt's key
// delivery holds a guarded pointer that an error passing through it would
// leave behind.)
class TFailingForm : public TBaseInstanceForm {
 public:
  using TBaseInstanceForm::TBaseInstanceForm;
  int Paints = 0;
  bool Fail = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++Paints;
    if (Fail) throw EMessage("the paint failed");
  }
};

bool Logged(const TRef<ILogger>& iLogger, const std::string& iLine) {
  const TRef<ILogEntryList> entries = iLogger->GetEntries();
  for (int32_t i = 0; i < entries->GetCount(); ++i)
    if (entries->GetItem(i)->GetMessage() == iLine && entries->GetItem(i)->GetCategory() == lcError) return true;
  return false;
}

TEST(EventHandlerErrorTest, AnErrorOutOfAHandlerIsLoggedAndTheWindowGoesOn) {
  ASSERT_NE(dynamic_cast<TGUIApplication*>(QCoreApplication::instance()), nullptr);
  TRef<TGUIConfigTestInstance> instance = NewGUIConfigTestInstance();
  TRef<IInstanceData> inst(instance.get());
  TFailingForm form(nullptr, inst);
  form.show();
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  // A timer's slot of a control on the form, and a key on the form.
  // (A timer object of the control's own: Qt's single-shot helper would not
  // free itself when its slot throws.)
  auto* child = new QWidget(&form);
  auto* failing = new QTimer(child);
  failing->setSingleShot(true);
  QObject::connect(failing, &QTimer::timeout, child, [] { throw EMessage("the timer failed"); });
  failing->start(0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Logged(inst->GetLogger(), "Error in the window: the timer failed"); }));
  // A paint that fails, then one that works.
  form.Fail = true;
  form.repaint();
  EXPECT_TRUE(Logged(inst->GetLogger(), "Error in the window: the paint failed") ||
              ProcessEventsUntil([&] { return Logged(inst->GetLogger(), "Error in the window: the paint failed"); }));
  form.Fail = false;
  const int paints = form.Paints;
  form.repaint();
  EXPECT_GT(form.Paints, paints);
  const int before = ticks;
  EXPECT_TRUE(ProcessEventsUntil([&] { return ticks > before; }));
}

}  // namespace
}  // namespace tessaron::test
