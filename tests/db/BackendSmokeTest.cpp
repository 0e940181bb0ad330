/*
 * Creates a disconnected back end and checks that it reports the read-only user level and a dead
 * connection. ProcessRequest must throw the same message for known, lower-case and empty methods
 * alike, even when the caller has ulAdmin.
 */
#include <gtest/gtest.h>

#include "db/DBBackend.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

TEST(DisconnectedBackend, AnswersEveryRequestWithNotConnected) {
  auto instance = test::NewTestInstance();
  TRef<IDBBackend> backend = CreateObject<TDisconnectedDBBackend>(TRef<IInstanceData>(instance), TDBBackendOptions{});
  EXPECT_EQ(backend->GetUserLevel(), ulReadOnly);
  EXPECT_FALSE(backend->IsConnectionAlive());
  for (const char* method : {"GET", "PUT", "get", ""}) {
    try {
      backend->ProcessRequest(method, "/items/", "1", ulAdmin, nullptr, nullptr, nullptr);
      ADD_FAILURE() << "no error for " << method;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Not connected.");
    }
  }
}

}  // namespace
}  // namespace tessaron
