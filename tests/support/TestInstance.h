// A minimal application instance for tests, benchmarks and fuzz targets: it
// owns a message dispatcher with its threads and keeps registered services;
// a class registry and a client list can be handed to it.  Every other
// operation gives the instance interface's neutral answer.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/MessageDispatcher.h"
#include "framework/ServiceRegistry.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"

namespace tessaron::test {

class TTestInstance;
namespace detail {
// An instance made while a test runs is known to the test program (not held)
// until it is destroyed.  One still alive when the test has ended is let go
// of what holds it back (EndOfTest, by tests/support/release/): objects made
// with an instance (its logger, remotes, services) hold it, and a test that
// leaves that cycle behind would keep the instance's dispatcher threads (and
// its objects' own threads) running, and waiting on every later test's
// clock, for the rest of the test program.  Benchmarks and fuzz targets,
// which run no tests, never mark a test running and keep nothing here.
struct TTestInstanceRegistry {
  std::mutex Lock;
  bool TestRunning = false;
  std::vector<TTestInstance*> MadeDuringTest;
};
inline TTestInstanceRegistry& TestInstanceRegistry() {
  static TTestInstanceRegistry registry;
  return registry;
}
inline void KnowTestInstance(TTestInstance* iInstance) {
  TTestInstanceRegistry& r = TestInstanceRegistry();
  std::lock_guard g(r.Lock);
  if (r.TestRunning) r.MadeDuringTest.push_back(iInstance);
}
inline void ForgetTestInstance(TTestInstance* iInstance) {
  TTestInstanceRegistry& r = TestInstanceRegistry();
  std::lock_guard g(r.Lock);
  std::erase(r.MadeDuringTest, iInstance);
}
}  // namespace detail

class TTestInstance : public TInterfacedObject, public virtual IInstanceData {
 public:
  TTestInstance() : fDispatcher(std::make_unique<TMessageDispatcher>()) { detail::KnowTestInstance(this); }
  ~TTestInstance() override { detail::ForgetTestInstance(this); }
  TRef<IMessageDispatcher> GetMessageDispatcher() override {
    return TRef<IMessageDispatcher>(fDispatcher.get());
  }
  TRef<IFactory> GetFactory() override { return fFactory; }
  TRef<IClientList> GetClients() override { return fClients; }
  TRef<IInterface> GetService(const TGUID& iIID) override { return fServices.Get(iIID); }
  void RegisterService(const TGUID& iIID, const TRef<IInterface>& iService) override {
    fServices.Register(iIID, iService);
  }
  TMessageDispatcher& Dispatcher() { return *fDispatcher; }
  // Stops the dispatcher's threads now (objects may still hold the instance).
  void StopDispatcher() { fDispatcher.reset(); }
  // Drops every registered service, as the program's instance does when it shuts down.
  void ClearServices() { fServices.Clear(); }
  // Called once the test that made the instance has ended: lets go of what
  // holds the instance back (an instance's logger, remotes and the like are
  // made with it and hold it), so that the instance and its threads end.
  virtual void EndOfTest() { ClearServices(); }
  // Set before objects are made (not guarded against use from other threads).
  void SetFactory(const TRef<IFactory>& iFactory) { fFactory = iFactory; }
  void SetClients(const TRef<IClientList>& iClients) { fClients = iClients; }

 private:
  std::unique_ptr<TMessageDispatcher> fDispatcher;
  TServiceRegistry fServices;
  TRef<IFactory> fFactory;
  TRef<IClientList> fClients;
};

inline TRef<TTestInstance> NewTestInstance() { return TRef<TTestInstance>(new TTestInstance()); }

// Collects message types (and the first data value) from any thread and lets
// a test wait for a count.
class TMessageLog {
 public:
  void Add(const TRef<IBaseMessage>& iMessage) {
    // Notified under the lock: a waiter that returns may free the log at once.
    std::lock_guard g(fLock);
    fMessages.push_back(iMessage);
    fChanged.notify_all();
  }
  // Waits (real time, generously) until at least iCount messages arrived.
  bool WaitFor(size_t iCount, int iSeconds = 20) {
    std::unique_lock g(fLock);
    return fChanged.wait_for(g, std::chrono::seconds(iSeconds), [&] { return fMessages.size() >= iCount; });
  }
  std::vector<std::string> Types() {
    std::lock_guard g(fLock);
    std::vector<std::string> types;
    for (auto& m : fMessages) types.push_back(m->GetMessageType());
    return types;
  }
  std::vector<TRef<IBaseMessage>> Messages() {
    std::lock_guard g(fLock);
    return fMessages;
  }
  size_t Count() {
    std::lock_guard g(fLock);
    return fMessages.size();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TRef<IBaseMessage>> fMessages;
};

}  // namespace tessaron::test
