#include "model/Factory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "app/TessaronInstance.h"
#include "framework/FactoryClassAdapter.h"
#include "framework/InstanceObject.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

// Two different roles let a test show that a list, a lookup or an error concerns one role alone.
constexpr TGUID RoleA = TESSARON_GUID("{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}");
constexpr TGUID RoleB = TESSARON_GUID("{1A2B3C4D-5E6F-4708-9192-A3B4C5D6E7F8}");

// A registered class that only knows its ID and counts its initialisations.
class TNamedClass : public TInterfacedObject, public virtual IFactoryClass {
 public:
  explicit TNamedClass(std::string iClassID) : fClassID(std::move(iClassID)) {}
  std::string GetClassID() override { return fClassID; }
  std::string GetClassDescription() override { return fClassID; }
  std::string GetClassTypeDescription() override { return {}; }
  std::string GetClassCategory() override { return {}; }
  int32_t GetClassPriority() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>& iInstance) override {
    ++fInitialized;
    // Just the address is kept, for comparison. The class does not hold the instance, so the
    // pointer must not be used after the instance is gone.
    fInstance = iInstance.get();
  }
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override {
    fCreatedWith = iInstance.get();
    // The new object is another TNamedClass whose ID has " object" appended. A test can thus read
    // from the object which class made it: "Low" makes "Low object".
    return TRef<IInterface>(new TNamedClass(fClassID + " object"));
  }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray&) override {
    return CreateInstance(iInstance);
  }

  int fInitialized = 0;
  IInstanceData* fInstance = nullptr;
  IInstanceData* fCreatedWith = nullptr;

 private:
  std::string fClassID;
};

std::vector<std::string> IDs(const TFactoryClassList& iClasses) {
  std::vector<std::string> result;
  for (auto& c : iClasses) result.push_back(c->GetClassID());
  return result;
}

class FactoryTest : public ::testing::Test {
 protected:
  // The order of these members matters. The factory is built with a plain pointer to the instance,
  // and members are destroyed in reverse order, so the factory goes before the instance.
  TRef<test::TTestInstance> instance = test::NewTestInstance();
  TRef<TFactory> factory = MakeRef<TFactory>(instance.get());
};

// The steps build on each other, so each expected list includes the classes of the steps before. A
// positive priority goes behind its equals and before the first lower one: D with 5 passes C (10)
// and A (5) and stops before B (0). Zero and negative values are appended without sorting, which
// is why G with 0 comes after E with -1.
TEST_F(FactoryTest, ClassesComeHighestPriorityFirstWithPriorityZeroAppended) {
  struct TStep {
    const char* ID;
    int32_t Priority;
    std::vector<std::string> Expected;
  };
  const std::vector<TStep> steps = {
      {"A", 5, {"A"}},
      {"B", 0, {"A", "B"}},
      {"C", 10, {"C", "A", "B"}},
      {"D", 5, {"C", "A", "D", "B"}},
      {"E", -1, {"C", "A", "D", "B", "E"}},
      {"F", 3, {"C", "A", "D", "F", "B", "E"}},
      {"G", 0, {"C", "A", "D", "F", "B", "E", "G"}},
      {"H", 10, {"C", "H", "A", "D", "F", "B", "E", "G"}},
      {"I", -1, {"C", "H", "A", "D", "F", "B", "E", "G", "I"}},
      {"J", 11, {"J", "C", "H", "A", "D", "F", "B", "E", "G", "I"}},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.ID);
    factory->RegisterClass(RoleA, MakeRef<TNamedClass>(s.ID), s.Priority);
    EXPECT_EQ(IDs(factory->GetClasses(RoleA)), s.Expected);
  }
  // Other roles are separate lists.
  EXPECT_TRUE(factory->GetClasses(RoleB).empty());
}

TEST_F(FactoryTest, PriorityZeroKeepsRegistrationOrder) {
  for (const char* id : {"Break", "Command", "Container", "Dummy", "File"})
    factory->RegisterClass(RoleA, MakeRef<TNamedClass>(id), 0);
  EXPECT_EQ(IDs(factory->GetClasses(RoleA)),
            (std::vector<std::string>{"Break", "Command", "Container", "Dummy", "File"}));
}

TEST_F(FactoryTest, RegistrationInitialisesTheClassWithTheInstance) {
  auto theClass = MakeRef<TNamedClass>("X");
  factory->RegisterClass(RoleA, TRef<IFactoryClass>(theClass), 0);
  // Registering initialises the class exactly once and with the factory's own instance. A null
  // class is refused with an exception before it can get into a list.
  EXPECT_EQ(theClass->fInitialized, 1);
  EXPECT_EQ(theClass->fInstance, static_cast<IInstanceData*>(instance.get()));
  EXPECT_THROW(factory->RegisterClass(RoleA, nullptr, 0), EInvalidPointer);
}

TEST_F(FactoryTest, GetClassesGivesACopy) {
  factory->RegisterClass(RoleA, MakeRef<TNamedClass>("First"), 1);
  // The returned list is a snapshot. A registration afterwards changes the factory's list but not
  // this one, so a caller can walk through it without any lock.
  TFactoryClassList before = factory->GetClasses(RoleA);
  factory->RegisterClass(RoleA, MakeRef<TNamedClass>("Second"), 2);
  EXPECT_EQ(IDs(before), std::vector<std::string>{"First"});
  EXPECT_EQ(IDs(factory->GetClasses(RoleA)), (std::vector<std::string>{"Second", "First"}));
}

TEST_F(FactoryTest, CreateObjectByIndex) {
  auto low = MakeRef<TNamedClass>("Low");
  factory->RegisterClass(RoleA, TRef<IFactoryClass>(low), 1);
  factory->RegisterClass(RoleA, MakeRef<TNamedClass>("High"), 2);
  // The index refers to the list sorted by priority, not to the order of registration: "High" is
  // at 0 and "Low" at 1, although "Low" was registered first. Valid indexes run from 0 to the size
  // less one.
  TRef<IFactoryClass> made = Supports<IFactoryClass>(factory->CreateObject(RoleA, 1));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetClassID(), "Low object");
  EXPECT_EQ(low->fCreatedWith, static_cast<IInstanceData*>(instance.get()));
  EXPECT_THROW(factory->CreateObject(RoleA, 2), ERangeError);
  EXPECT_THROW(factory->CreateObject(RoleA, -1), ERangeError);
  // A role without classes has its own message instead of a range error, even for index 0.
  try {
    factory->CreateObject(RoleB, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Don't have any classes of this kind");
  }
}

// The search runs through the list in priority order, so a later class with a higher priority
// replaces an earlier one of the same ID. IDs are compared with case, and a failed search gives
// null rather than an exception.
TEST_F(FactoryTest, TheFirstClassWithTheIDWins) {
  factory->RegisterClass(RoleA, MakeRef<TNamedClass>("File"), 0);
  factory->RegisterClass(RoleA, MakeRef<TNamedClass>("Stream"), 0);
  auto preferred = MakeRef<TNamedClass>("File");
  factory->RegisterClass(RoleA, TRef<IFactoryClass>(preferred), 5);
  EXPECT_TRUE(SameObject(FindFactoryClass(TRef<IFactory>(factory), RoleA, "File"), TRef<IFactoryClass>(preferred)));
  EXPECT_FALSE(FindFactoryClass(TRef<IFactory>(factory), RoleA, "file"));
  EXPECT_FALSE(FindFactoryClass(TRef<IFactory>(factory), RoleB, "File"));
}

// Instance object classes register through their adapters.
class TRegisteredThing : public TInstanceObject {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRegisteredThing, .ID = "Thing", .Description = "A thing", .Priority = 4);
  using TInstanceObject::TInstanceObject;
};

TEST_F(FactoryTest, InstanceObjectClassesThroughTheirAdapters) {
  // The adapter makes the class known to the factory under the ID from its attributes. The object
  // made through it is the class itself, not a wrapper, as the cast below shows.
  factory->RegisterClass(RoleB, ClassOf<TRegisteredThing>().CreateAdapter(), 0);
  TFactoryClassList classes = factory->GetClasses(RoleB);
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0]->GetClassID(), "Thing");
  TRef<IInterface> object = factory->CreateObject(RoleB, 0);
  EXPECT_NE(dynamic_cast<TRegisteredThing*>(object.get()), nullptr);
}

// The priorities fall from 1000 to 501 while the IDs rise from 0 to 499, so each new class belongs
// at the end and each snapshot must have strictly rising IDs. A list read in the middle of an
// insertion would break that order.
TEST_F(FactoryTest, ReadersMayListWhileModulesRegister) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      TFactoryClassList classes = factory->GetClasses(RoleA);
      // Starting at 1 keeps the comparison with the predecessor valid and makes empty and
      // single-entry lists pass.
      for (size_t i = 1; i < classes.size(); ++i)
        ASSERT_LT(std::stoi(classes[i - 1]->GetClassID()), std::stoi(classes[i]->GetClassID()));
    }
  });
  for (int i = 0; i < 500; ++i) factory->RegisterClass(RoleA, MakeRef<TNamedClass>(std::to_string(i)), 1000 - i);
  stop = true;
  // The reader uses the factory and the flag by reference, so it must have ended before these go
  // out of scope.
  reader.join();
  EXPECT_EQ(factory->GetClasses(RoleA).size(), 500u);
}

// A class whose initialisation and construction call out first.
class TCallingClass : public TNamedClass {
 public:
  // Either function may be empty; it is then skipped and the class behaves like its base.
  TCallingClass(std::string iClassID, std::function<void()> iOnInitialize, std::function<void()> iOnCreate)
      : TNamedClass(std::move(iClassID)), fOnInitialize(std::move(iOnInitialize)), fOnCreate(std::move(iOnCreate)) {}
  void InitializeClass(const TRef<IInstanceData>& iInstance) override {
    if (fOnInitialize) fOnInitialize();
    TNamedClass::InitializeClass(iInstance);
  }
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override {
    if (fOnCreate) fOnCreate();
    return TNamedClass::CreateInstance(iInstance);
  }

 private:
  std::function<void()> fOnInitialize, fOnCreate;
};

// Runs iCall on another thread (joined through ioThreads once the factory's
// call returned) and tells whether it ends while this one waits, at most
// 10 s: a factory holding its lock would keep it waiting till then.
bool EndsMeanwhile(std::vector<std::thread>& ioThreads, std::function<void()> iCall) {
  // The promise is shared with the thread because the wait below can give up first. The thread
  // would then still set the value after this function has returned.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  // The caller has to join these threads before the vector is destroyed, since destroying a
  // joinable std::thread ends the program. Whatever iCall refers to must live until then.
  ioThreads.emplace_back([iCall = std::move(iCall), ended] {
    iCall();
    ended->set_value();
  });
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// The factory calls a class's initialisation and construction without its
// own lock: a constructor that waits for a registration on another thread
// (a module starting there), or an initialisation that waits for another
// thread's new object, is not held up by the factory itself.
TEST_F(FactoryTest, ClassesAreInitialisedAndMadeOutsideTheFactorysLock) {
  // Registered in advance, because the second half lets another thread create the object at index
  // 0 of this role.
  factory->RegisterClass(RoleB, MakeRef<TNamedClass>("plain"), 0);
  std::vector<std::thread> threads;
  bool registered = false;
  factory->RegisterClass(RoleA, MakeRef<TCallingClass>("waits for a registration", nullptr, [&] {
                           registered = EndsMeanwhile(threads, [&] {
                             factory->RegisterClass(RoleB, MakeRef<TNamedClass>("late"), 0);
                           });
                         }),
                         0);
  // Creating the object runs the function above, which waits while another thread registers
  // "late". If the factory held its lock here, that thread could not go on, the wait would end
  // after 10 s and the flag would stay false.
  EXPECT_TRUE(factory->CreateObject(RoleA, 0));
  bool created = false;
  // The same check for initialisation: it runs inside RegisterClass, and meanwhile another thread
  // makes an object of the other role.
  factory->RegisterClass(RoleA, MakeRef<TCallingClass>("waits for an object", [&] {
                           created = EndsMeanwhile(threads, [&] { EXPECT_TRUE(factory->CreateObject(RoleB, 0)); });
                         }, nullptr),
                         0);
  // Joining comes before the lists are compared, so that "late" is certainly registered by then.
  // It ends even if a wait timed out, because the factory's calls have returned.
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(registered);
  EXPECT_TRUE(created);
  EXPECT_EQ(IDs(factory->GetClasses(RoleB)), (std::vector<std::string>{"plain", "late"}));
  EXPECT_EQ(factory->GetClasses(RoleA).size(), 2u);
}

TEST(FactoryInstanceTest, TheInstanceMakesTheFactoryThroughTheModelsCreator) {
  test::TTempDir root;
  std::filesystem::create_directories(root.Path() / "config");
  TInstanceServiceCreators creators;
  // The creators must be filled before the instance is made from them, as they tell it how to make
  // its factory.
  AddModelServiceCreators(creators);
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.Path().string(), "", creators);
  TRef<IFactory> factory = instance->GetFactory();
  ASSERT_TRUE(factory);
  EXPECT_NE(dynamic_cast<TFactory*>(factory.get()), nullptr);
  auto theClass = MakeRef<TNamedClass>("Made");
  factory->RegisterClass(RoleA, TRef<IFactoryClass>(theClass), 0);
  factory->CreateObject(RoleA, 0);
  EXPECT_EQ(theClass->fCreatedWith, static_cast<IInstanceData*>(instance.get()));
  instance->Finalize();
  // Finalizing makes the instance give up its factory and return null from then on. The local
  // reference still keeps the object itself alive until the end of the test.
  EXPECT_FALSE(instance->GetFactory());
}

}  // namespace
}  // namespace tessaron
