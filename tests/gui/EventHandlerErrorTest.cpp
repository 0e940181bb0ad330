// An error that escapes an event handler of a window (a timer's slot, a
// key): the program's application object writes it to the system log of the
// window's instance and the event loop goes on.
#include <QCoreApplication>
#include <QKeyEvent>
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

// A form whose key handler fails.
class TFailingForm : public TBaseInstanceForm {
 public:
  using TBaseInstanceForm::TBaseInstanceForm;
  int Keys = 0;

 protected:
  void keyPressEvent(QKeyEvent* iEvent) override {
    ++Keys;
    if (iEvent->key() == Qt::Key_F5) throw EMessage("the key failed");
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
  auto* child = new QWidget(&form);
  QTimer::singleShot(0, child, [] { throw EMessage("the timer failed"); });
  QTest::keyClick(&form, Qt::Key_F5);
  QTest::keyClick(&form, Qt::Key_F6);
  EXPECT_EQ(form.Keys, 2);
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return Logged(inst->GetLogger(), "Error in the window: the timer failed") &&
           Logged(inst->GetLogger(), "Error in the window: the key failed");
  }));
  const int before = ticks;
  EXPECT_TRUE(ProcessEventsUntil([&] { return ticks > before; }));
}

}  // namespace
}  // namespace tessaron::test
