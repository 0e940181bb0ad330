/*
 * Checks how form classes registered under a key are listed, translated and created, and how
 * messages reach the forms. Two small forms, one with class attributes and one without, are
 * registered with the instance's factory and created through their adapters. Messages are posted
 * to a queue's handle, also from another thread, and are delivered while the GUI thread processes
 * its events. A handle may outlive its form, and posting to it then delivers nothing.
 */
#include "gui/BaseInstanceForm.h"

#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "GUITestSupport.h"
#include "app/BaseModule.h"
#include "framework/BaseMessage.h"
#include "framework/GUIMessageQueue.h"
#include "framework/MessageDispatcher.h"
#include "framework/Translation.h"

namespace tessaron {
namespace {

constexpr TGUID FormKey = TESSARON_GUID("{6A1C2E4F-0B7D-4C3A-9E21-5F8D7C6B4A30}");

// Test translations: "German" texts for a few English ones.
std::string TestTranslator(std::string_view iText) {
  if (iText == "Meter window") return "Pegelfenster";
  if (iText == "Tools") return "Werkzeuge";
  if (iText == "Close") return "Schliessen";
  if (iText == "Level") return "Pegel";
  return std::string(iText);
}

// The translator is set for the whole process. Resetting it in the destructor keeps it out of
// later tests, even when an ASSERT leaves the test early.
struct TTranslatorScope {
  TTranslatorScope() { SetTranslator(&TestTranslator); }
  ~TTranslatorScope() { SetTranslator(nullptr); }
};

class TMeterForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMeterForm, .ID = "MeterWindow", .Description = "Meter window", .Category = "Tools",
                            .Priority = 3);
  TMeterForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBaseInstanceForm(iOwner, iInstance) {
    // Copied here to prove that the base constructor has already set the instance when a derived
    // constructor runs.
    fInstanceInConstructor = fInstance.get();
    // Title and button stay English in this constructor. The test finds them in German after
    // CreateForm, so the translation does not depend on the form's own code.
    setWindowTitle("Level");
    fClose = new QPushButton("Close", this);
  }
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    ++sReceived;
    fMessages.push_back(iMessage->GetMessageType());
    fThreads.push_back(std::this_thread::get_id());
  }
  // Static, because the count must still be readable after the form is deleted, when the lists
  // below are gone. Atomic, so that a delivery on a wrong thread would still be counted properly.
  static inline std::atomic<int> sReceived{0};
  IInstanceData* fInstanceInConstructor = nullptr;
  QPushButton* fClose;
  std::vector<std::string> fMessages;
  std::vector<std::thread::id> fThreads;
};

// Has no class attributes, so ID and description fall back to the class name, the category is
// empty and the priority 0.
class TPlainForm : public TBaseInstanceForm {
 public:
  using TBaseInstanceForm::TBaseInstanceForm;
};

class TTestFormsModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  void Initialize() override {
    // Both classes share one key, and the test addresses the adapters by index, so the order of
    // these two calls matters.
    RegisterFormClass<TMeterForm>(fInstance->GetFactory(), FormKey);
    RegisterFormClass<TPlainForm>(fInstance->GetFactory(), FormKey);
  }
};

TEST(BaseInstanceFormTest, HostListsAdaptersInRegistrationOrderAndCreatesTranslatedFormsWithQueues) {
  // Declared first and therefore destroyed last, so the translator is in place as long as the
  // forms exist.
  TTranslatorScope translator;
  auto instance = test::NewGUITestInstance();
  auto module = CreateObject<TTestFormsModule>(TRef<IInstanceData>(instance));
  module->Initialize();

  auto adapters = GetFormAdapters(instance, FormKey);
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0]->GetClassID(), "MeterWindow");
  EXPECT_EQ(adapters[0]->GetClassDescription(), "Pegelfenster");
  EXPECT_EQ(adapters[0]->GetClassCategory(), "Werkzeuge");
  EXPECT_EQ(adapters[0]->GetClassPriority(), 3);
  EXPECT_EQ(adapters[1]->GetClassID(), "TPlainForm");
  EXPECT_EQ(adapters[1]->GetClassDescription(), "TPlainForm");
  EXPECT_EQ(adapters[1]->GetClassCategory(), "");
  EXPECT_EQ(adapters[1]->GetClassPriority(), 0);
  EXPECT_EQ(adapters[1]->GetClassTypeDescription(), "Unknown (TPlainForm)");
  // EXPECT_THROW checks only the type. The inner handler compares the text and throws again so
  // that the outer check still sees the exception.
  EXPECT_THROW(
      {
        try {
          adapters[0]->CreateInstance(instance);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "Use CreateForm.");
          throw;
        }
      },
      Exception);

  // Created without a parent widget, so the unique_ptr is the only owner.
  std::unique_ptr<TBaseInstanceForm> first(adapters[0]->CreateForm(nullptr, instance));
  std::unique_ptr<TBaseInstanceForm> second(adapters[1]->CreateForm(nullptr, instance));
  auto* meter = dynamic_cast<TMeterForm*>(first.get());
  ASSERT_NE(meter, nullptr);
  EXPECT_NE(dynamic_cast<TPlainForm*>(second.get()), nullptr);
  EXPECT_EQ(meter->fInstanceInConstructor, instance.get());
  EXPECT_EQ(meter->GetInstance().get(), instance.get());
  EXPECT_EQ(meter->windowTitle(), "Pegel");
  EXPECT_EQ(meter->fClose->text(), "Schliessen");
  ASSERT_NE(meter->GetMessageQueue(), nullptr);
  ASSERT_NE(second->GetMessageQueue(), nullptr);

  // A message posted from another thread arrives in the GUI thread.
  const TMessageHandle handle = meter->GetMessageQueue()->GetHandle();
  std::thread poster([&] {
    instance->GetMessageDispatcher()->PostMessage(handle, TRef<IBaseMessage>(new TBaseMessage(7, "TEST_PING")));
  });
  // After the join the message has been posted, but it can be handled only once the GUI thread
  // processes events in the next line.
  poster.join();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !meter->fMessages.empty(); }));
  EXPECT_EQ(meter->fMessages, std::vector<std::string>{"TEST_PING"});
  EXPECT_EQ(meter->fThreads[0], std::this_thread::get_id());
}

TEST(BaseInstanceFormTest, MessagePostedAfterTheFormClosedReachesNothing) {
  auto instance = test::NewGUITestInstance();
  RegisterFormClass<TMeterForm>(instance->GetFactory(), FormKey);
  auto adapters = GetFormAdapters(instance, FormKey);
  ASSERT_EQ(adapters.size(), 1u);
  // Held as a raw pointer because the test deletes the form by hand in the middle.
  auto* form = dynamic_cast<TMeterForm*>(adapters[0]->CreateForm(nullptr, instance));
  ASSERT_NE(form, nullptr);
  const TMessageHandle handle = form->GetMessageQueue()->GetHandle();
  // The counter is shared by all forms of the class, so counts from an earlier test have to be
  // cleared.
  TMeterForm::sReceived = 0;
  // Posted while the form lives, delivered only after it went: the wake-up
  // call waits in the event loop while the form is deleted.
  instance->GetMessageDispatcher()->PostMessage(handle, TRef<IBaseMessage>(new TBaseMessage(0, "LATE_BEFORE_CLOSE")));
  delete form;
  std::thread poster([&] {
    instance->GetMessageDispatcher()->PostMessage(handle, TRef<IBaseMessage>(new TBaseMessage(0, "LATE_AFTER_CLOSE")));
  });
  poster.join();
  // Nothing is delivered and nothing crashes while the loop runs its calls.
  test::ProcessEvents();
  EXPECT_EQ(TMeterForm::sReceived, 0);
}

}  // namespace
}  // namespace tessaron
