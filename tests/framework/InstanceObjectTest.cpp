/*
 * Checks how framework objects describe their class, how long they live and how messages reach
 * them. TSample carries a full attribute table and adds to gDestroyed when it dies, so a test can
 * set that counter to 0 and then see at which release the object went. The classes derived from
 * TSample vary one thing at a time: no table, a partial table with a second constructor, or no
 * reference counting. TListening stands apart: it passes what its own queue delivers to a log that
 * the test owns. Objects are made on a fresh test instance, either directly or through a class
 * adapter.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "framework/BaseMessage.h"
#include "framework/FactoryClassAdapter.h"
#include "framework/InstanceObject.h"
#include "framework/MessageQueue.h"
#include "framework/MutexInstanceObject.h"
#include "support/TestInstance.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

class ISample : public virtual IInterface {
 public:
  virtual int32_t GetValue() = 0;
};

// Counts across tests, since each destroyed TSample or derived object adds one; a test that reads
// it sets it to 0 first.
std::atomic<int> gDestroyed{0};

class TSample : public TInstanceObject, public virtual ISample {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSample, .ID = "Sample", .Description = "A sample", .Category = "Samples",
                            .Priority = 7);
  explicit TSample(const TRef<IInstanceData>& iInstance) : TInstanceObject(iInstance) {
    // A reference taken and dropped in the constructor must not free the object.
    TRef<ISample> self(this);
    // The count rises and falls again while the constructor still runs. If this were taken for the
    // last release, the next line would write into a freed object.
    self.reset();
    fValue = 1;
  }
  ~TSample() override { gDestroyed++; }
  int32_t GetValue() override { return fValue; }

 protected:
  int32_t fValue = 0;
};

// Inherits the table of TSample but declares none: its attributes are empty.
class TDerivedSample : public TSample {
 public:
  using TSample::TSample;
};

// Has a constructor with parameters of its own.
class TParameterSample : public TSample {
 public:
  TESSARON_CLASS_ATTRIBUTES(TParameterSample, .ID = "ParameterSample");
  explicit TParameterSample(const TRef<IInstanceData>& iInstance) : TSample(iInstance) {}
  TParameterSample(const TRef<IInstanceData>& iInstance, const TVariantArray& iParameters) : TSample(iInstance) {
    // The base constructor has already set 1, so the value tells which way the object was made: 1
    // for the plain constructor, -1 for an empty array, otherwise the first parameter.
    fValue = iParameters.empty() ? -1 : iParameters[0].AsInteger();
  }
};

// Owned by its owner: interface references do not count.
class TOwnedSample : public TSample {
 public:
  static constexpr bool IsRefCounted() { return false; }
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass) { return "Owned sample"; }
  using TSample::TSample;
};

// Handles the messages of its own default queue.
class TListening : public TMutexInstanceObject {
 public:
  explicit TListening(const TRef<IInstanceData>& iInstance, TMessageLog* iLog)
      : TMutexInstanceObject(iInstance), fLog(iLog) {}

 protected:
  // The queue gives the object a message handle. TSample has no such override, and its
  // GetMessageHandle throws.
  void CreateMessageQueue() override {
    fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
  }
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override { fLog->Add(iMessage); }

 private:
  // Not owned: the log must live as long as messages can arrive. It may be null if none is ever
  // posted, as in SharedLockIsTheGivenOne.
  TMessageLog* fLog;
};

}  // namespace

TEST(ClassAttributes, DeclaredTableIsReadAndNotInherited) {
  const TInstanceObjectClass& sample = ClassOf<TSample>();
  EXPECT_EQ(sample.ClassName(), "TSample");
  EXPECT_EQ(sample.GetClassID(), "Sample");
  EXPECT_EQ(sample.GetClassDescription(), "A sample");
  EXPECT_EQ(sample.GetClassCategory(), "Samples");
  EXPECT_EQ(sample.GetClassPriority(), 7);

  const TInstanceObjectClass& derived = ClassOf<TDerivedSample>();
  // The parent's ID is "Sample", yet ID and description fall back to the derived class's own name,
  // and category and priority to empty and 0.
  EXPECT_EQ(derived.GetClassID(), "TDerivedSample");
  EXPECT_EQ(derived.GetClassDescription(), "TDerivedSample");
  EXPECT_EQ(derived.GetClassCategory(), "");
  EXPECT_EQ(derived.GetClassPriority(), 0);
  EXPECT_EQ(derived.GetClassTypeDescription(), "Unknown (TDerivedSample)");

  // A partial table leaves the rest empty, with the class name as description.
  EXPECT_EQ(ClassOf<TParameterSample>().GetClassID(), "ParameterSample");
  EXPECT_EQ(ClassOf<TParameterSample>().GetClassDescription(), "TParameterSample");
  // Class methods are inherited like the original's virtual class methods.
  EXPECT_EQ(ClassOf<TOwnedSample>().GetClassTypeDescription(), "Owned sample");
  // Unlike the attribute table, this does follow C++ inheritance: TOwnedSample's own function
  // answers false, while TDerivedSample keeps the counted default.
  EXPECT_FALSE(ClassOf<TOwnedSample>().IsRefCounted());
  EXPECT_TRUE(ClassOf<TDerivedSample>().IsRefCounted());
}

TEST(InstanceObject, LastReleaseDestroysTheObject) {
  auto instance = NewTestInstance();
  gDestroyed = 0;
  TRef<ISample> sample = CreateObject<TSample>(instance);
  EXPECT_EQ(sample->GetValue(), 1);  // survived the reference taken in its constructor
  // Two references exist from here on, so the first reset must leave gDestroyed at 0 and the
  // second must bring it to 1.
  TRef<ISample> second = sample;
  sample.reset();
  EXPECT_EQ(gDestroyed.load(), 0);
  // The bare pointer adds no reference. It is valid only while second holds the object, so it is
  // not used after the reset below.
  auto* object = dynamic_cast<TInstanceObject*>(second.get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetObjectInfo(), "TSample");
  EXPECT_EQ(object->GetObjectClassID(), "Sample");
  EXPECT_EQ(object->GetObjectClassDescription(), "A sample");
  second.reset();
  EXPECT_EQ(gDestroyed.load(), 1);
}

TEST(InstanceObject, FreeingAReferencedObjectIsRefused) {
  auto instance = NewTestInstance();
  gDestroyed = 0;
  TRef<TSample> sample = CreateObject<TSample>(instance);
  try {
    // Free has to throw before it destroys anything, because sample still points to the object and
    // is read again after the catch.
    sample->Free();
    FAIL() << "no error";
  } catch (const EInvalidPointer& e) {
    EXPECT_STREQ(e.what(), "Invalid pointer operation.");
  }
  EXPECT_EQ(gDestroyed.load(), 0);
  EXPECT_EQ(sample->GetValue(), 1);
}

TEST(InstanceObject, ObjectThatDoesNotCountSurvivesItsReferences) {
  auto instance = NewTestInstance();
  gDestroyed = 0;
  TOwned<TOwnedSample> owned = CreateOwnedObject<TOwnedSample>(instance);
  TWeakRef<ISample> weak;
  {
    TRef<ISample> a(owned.get());
    TRef<ISample> b = a;
    // Taken inside the block so that it outlives both strong references. Lock still succeeds
    // afterwards because the owner keeps the object, not the references.
    weak = a;
    EXPECT_EQ(a->_AddRef(), 0);
    EXPECT_EQ(a->_Release(), 0);
  }
  EXPECT_EQ(gDestroyed.load(), 0);
  ASSERT_TRUE(weak.Lock());
  EXPECT_EQ(weak.Lock()->GetValue(), 1);
  owned.reset();  // the owner frees it
  EXPECT_EQ(gDestroyed.load(), 1);
  EXPECT_FALSE(weak.Lock());  // nil, not dangling
}

TEST(InstanceObject, WeakReferenceToCountedObjectTurnsNil) {
  auto instance = NewTestInstance();
  TRef<ISample> sample = CreateObject<TSample>(instance);
  TWeakRef<ISample> weak(sample);
  {
    // Lock gives a strong reference, so it must leave this block before sample is reset; otherwise
    // the object would still live and the last check would fail.
    TRef<ISample> locked = weak.Lock();
    ASSERT_TRUE(locked);
    EXPECT_TRUE(SameObject(locked, sample));
  }
  sample.reset();
  EXPECT_FALSE(weak.Lock());
}

TEST(FactoryClassAdapter, CreatesThroughTheVirtualConstructors) {
  auto instance = NewTestInstance();
  TRef<IFactoryClass> adapter = ClassOf<TSample>().CreateAdapter();
  EXPECT_EQ(adapter->GetClassID(), "Sample");
  EXPECT_EQ(adapter->GetClassDescription(), "A sample");
  EXPECT_EQ(adapter->GetClassCategory(), "Samples");
  EXPECT_EQ(adapter->GetClassPriority(), 7);
  EXPECT_EQ(adapter->GetClassTypeDescription(), "Unknown (TSample)");

  // Without a constructor of its own for parameters, the same object as CreateInstance.
  TRef<IInterface> plain = adapter->CreateInstance(instance);
  // TSample declares no constructor for parameters, so the 5 is dropped and the value stays 1.
  // TParameterSample below takes it and gives 5.
  TRef<IInterface> withParameters = adapter->CreateInstanceWithParameters(instance, {int32_t(5)});
  ASSERT_TRUE(Supports<ISample>(plain));
  ASSERT_TRUE(Supports<ISample>(withParameters));
  EXPECT_EQ(Supports<ISample>(plain)->GetValue(), 1);
  EXPECT_EQ(Supports<ISample>(withParameters)->GetValue(), 1);
  EXPECT_EQ(dynamic_cast<TInstanceObject*>(withParameters.get())->GetClassName(), "TSample");

  TRef<IFactoryClass> parameters = ClassOf<TParameterSample>().CreateAdapter();
  EXPECT_EQ(Supports<ISample>(parameters->CreateInstanceWithParameters(instance, {int32_t(5)}))->GetValue(), 5);
  EXPECT_EQ(Supports<ISample>(parameters->CreateInstance(instance))->GetValue(), 1);
}

TEST(InstanceObject, MessageHandleNeedsAQueue) {
  auto instance = NewTestInstance();
  TRef<TSample> sample = CreateObject<TSample>(instance);
  EXPECT_THROW(sample->GetMessageHandle(), Exception);
}

TEST(InstanceObject, OwnQueueEndsInHandleMessage) {
  auto instance = NewTestInstance();
  // Declared before the object so that it is destroyed after it, since the object keeps a bare
  // pointer to the log.
  TMessageLog log;
  TRef<TListening> object = CreateObject<TListening>(instance, &log);
  instance->GetMessageDispatcher()->PostMessage(object->GetMessageHandle(), NewMessage(1, "HELLO"));
  // The post may return before the message is handled, so the log is read only after this wait.
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Types(), std::vector<std::string>{"HELLO"});
}

TEST(InstanceObject, SharedLockIsTheGivenOne) {
  auto instance = NewTestInstance();
  TRef<IMutex> shared(new TMutex());
  TRef<TListening> a = CreateObjectWithSharedLock<TListening>(shared, instance, nullptr);
  // An empty shared lock does not leave the object without one: it gets a lock of its own.
  TRef<TListening> b = CreateObjectWithSharedLock<TListening>(TRef<IMutex>(), instance, nullptr);
  EXPECT_EQ(a->GetLock().get(), shared.get());
  ASSERT_TRUE(b->GetLock());
  EXPECT_NE(b->GetLock().get(), shared.get());
}
