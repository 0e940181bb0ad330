// Downloads through the file manager from servers on 127.0.0.1 started by
// the tests: HTTP replies with and without a length, slow and broken ones,
// error statuses, read time-outs on virtual time, requests that wait for
// another open of their URL, and FTP from pyftpdlib.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/CachedHTTPFileData.h"
#include "app/FileDataFixture.h"
#include "app/FileDataStream.h"
#include "app/FileManager.h"
#include "app/HTTPReplyHeader.h"
#include "app/Stream.h"
#include "framework/GuardedFile.h"
#include "framework/InstanceObject.h"
#include "framework/VirtualClock.h"
#include "support/LoopbackServers.h"
#include "support/TestInstance.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

std::string DownloadPattern(size_t iSize, int iSeed = 0) {
  std::string s(iSize, '\0');
  for (size_t i = 0; i < iSize; ++i) s[i] = char((i * 13 + size_t(iSeed)) & 0xFF);
  return s;
}

std::string ReadRange(const TRef<IFileData>& iData, int64_t iOffset, int32_t iCount) {
  std::string result(size_t(iCount), '\0');
  int32_t n = iData->Read(iOffset, result.data(), iCount);
  result.resize(size_t(std::max(0, n)));
  return result;
}

TCachedHTTPFileData* DownloadOf(const TRef<IFileData>& iData) {
  auto* shared = dynamic_cast<TFileManagerFileData*>(iData.get());
  return dynamic_cast<TCachedHTTPFileData*>(shared ? shared->GetChildFileData().get() : iData.get());
}

// Waits (real time, bounded) until iCondition holds.
template <class F>
bool Eventually(F iCondition, int iSeconds = 20) {
  for (int i = 0; i < iSeconds * 200; ++i) {
    if (iCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return iCondition();
}

class DownloadTest : public TTempFolderTest {
 protected:
  void SetUp() override {
    TTempFolderTest::SetUp();
    fInstance = NewTestInstance();
    fManager = CreateObject<TFileManager>(fInstance);
  }
  void TearDown() override {
    fManager = nullptr;
    fInstance = nullptr;
    TTempFolderTest::TearDown();
  }

  TLoopbackHttpServer fServer;
  TRef<TTestInstance> fInstance;
  TRef<TFileManager> fManager;
};

// Downloads whose readers wait on virtual time.  The clock is installed
// before any thread starts, and no instance (whose dispatcher threads would
// wait on it too) is made, so the clock's waiting threads are the readers.
class VirtualTimeDownloadTest : public TTempFolderTest {
 protected:
  void SetUp() override {
    TTempFolderTest::SetUp();
    fManager = CreateObject<TFileManager>(TRef<IInstanceData>());
  }
  void TearDown() override {
    fManager = nullptr;
    TTempFolderTest::TearDown();
  }

  TVirtualClockScope fClock;
  TLoopbackHttpServer fServer;
  TRef<TFileManager> fManager;
};

TEST_F(DownloadTest, AFileWithItsLengthIsDownloadedToATemporaryFileRemovedOnRelease) {
  const std::string body = DownloadPattern(700000);
  fServer.Route("/song.mp3", [=](THttpConnection& c) {
    c.SendHeader("200 OK", {"Content-Length: " + std::to_string(body.size()), "Connection: close"});
    c.Send(body);
  });
  {
    TRef<IFileData> data = fManager->CreateStreamDataForFile(fServer.Url("/song.mp3"));
    EXPECT_EQ(data->GetSize(), int64_t(body.size()));
    // A wait past the end returns once the transfer is complete.
    data->WaitForPosition(int64_t(body.size()) + 1);
    EXPECT_EQ(DownloadOf(data)->GetState(), csReady);
    EXPECT_EQ(data->GetDownloadPosition(), int64_t(body.size()));
    EXPECT_EQ(ReadRange(data, 0, int32_t(body.size())), body);
    EXPECT_EQ(ReadRange(data, int64_t(body.size()) - 10, 100), body.substr(body.size() - 10));
    EXPECT_EQ(TempFiles().size(), 1u);  // the memory limit of downloads is 0
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(DownloadTest, SmallDownloadsUnderTheMemoryLimitStayInMemory) {
  fServer.Route("/jingle.wav", [=](THttpConnection& c) {
    c.SendHeader("200 OK", {"Content-Length: 5", "Connection: close"});
    c.Send("hello");
  });
  TRef<TCachedHTTPFileData> data = CreateObject<TCachedHTTPFileData>(fInstance, fServer.Url("/jingle.wav"), 1000);
  data->WaitForPosition(5);
  EXPECT_EQ(ReadRange(TRef<IFileData>(data), 0, 10), "hello");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(DownloadTest, AnErrorStatusIsRaisedFromTheOpenWithCodeAndText) {
  fServer.Route("/gone.mp3", [=](THttpConnection& c) {
    c.SendHeader("410 Gone Away", {"Content-Length: 3", "Connection: close"});
    c.Send("bye");
  });
  struct {
    std::string Path;
    std::string Message;
  } cases[] = {{"/missing.mp3", "HTTP 404: Not Found"}, {"/gone.mp3", "HTTP 410: Gone Away"}};
  for (auto& c : cases) {
    try {
      fManager->CreateStreamDataForFile(fServer.Url(c.Path));
      FAIL() << c.Path;
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(DownloadTest, RedirectsAreFollowed) {
  fServer.Route("/old", [=](THttpConnection& c) {
    c.SendHeader("302 Found", {"Location: /new", "Content-Length: 0", "Connection: close"});
  });
  fServer.Route("/new", [=](THttpConnection& c) {
    c.SendHeader("200 OK", {"Content-Length: 3", "Connection: close"});
    c.Send("new");
  });
  TRef<IFileData> data = fManager->CreateStreamDataForFile(fServer.Url("/old"));
  data->WaitForPosition(3);
  EXPECT_EQ(ReadRange(data, 0, 3), "new");
}

TEST_F(VirtualTimeDownloadTest, ASlowBodyIsReadableInPiecesAndAReadPastTheEndWaitsForTheBytes) {
  const std::string body = DownloadPattern(3 * 20000, 1);
  auto second = std::make_shared<TGate>(), third = std::make_shared<TGate>();
  fServer.Route("/slow.mp3", [=](THttpConnection& c) {
    c.SendHeader("200 OK", {"Content-Length: " + std::to_string(body.size()), "Connection: close"});
    c.Send(body.substr(0, 20000));
    if (!second->Wait()) return;
    c.Send(body.substr(20000, 20000));
    if (!third->Wait()) return;
    c.Send(body.substr(40000));
  });
  TRef<IFileData> data = fManager->CreateStreamDataForFile(fServer.Url("/slow.mp3"));
  EXPECT_EQ(data->GetSize(), int64_t(body.size()));
  data->WaitForPosition(20000);
  EXPECT_EQ(data->GetDownloadPosition(), 20000);  // the server holds the rest back
  EXPECT_EQ(DownloadOf(data)->GetState(), csDownloading);
  EXPECT_EQ(ReadRange(data, 100, 1000), body.substr(100, 1000));

  // A read of bytes that have not come yet waits for them.
  std::string got;
  std::thread reader([&] { got = ReadRange(data, 45000, 10000); });
  ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 1; }));
  EXPECT_TRUE(got.empty());
  second->Open();
  ASSERT_TRUE(Eventually([&] { return data->GetDownloadPosition() >= 40000; }));
  EXPECT_TRUE(got.empty());  // still short of 55000
  third->Open();
  reader.join();
  EXPECT_EQ(got, body.substr(45000, 10000));
}

TEST_F(DownloadTest, AReplyWithoutALengthIsGrowingDataUntilTheTransferEnds) {
  const std::string first = DownloadPattern(30000, 2), rest = DownloadPattern(50000, 9);
  auto more = std::make_shared<TGate>();
  fServer.Route("/live", [=](THttpConnection& c) {
    c.SendHeader("200 OK", {"Content-Type: audio/mpeg", "Connection: close"});
    c.Send(first);
    if (more->Wait()) c.Send(rest);
  });
  // The open returns while the body is still coming.
  TRef<IFileData> data = fManager->CreateStreamDataForFile(fServer.Url("/live"));
  EXPECT_EQ(data->GetSize(), -1);
  EXPECT_EQ(DownloadOf(data)->GetState(), csDownloading);
  data->WaitForPosition(30000);
  EXPECT_EQ(ReadRange(data, 29990, 10), first.substr(29990));
  TRef<IStream> stream(new TFileDataStream(data));
  EXPECT_EQ(stream->GetSize(), -1);
  EXPECT_EQ(stream->Seek(0, soFromEnd), 30000);  // as far as the data goes so far
  more->Open();
  data->WaitForPosition(INT64_MAX);  // returns once the transfer ended
  EXPECT_EQ(DownloadOf(data)->GetState(), csReady);
  EXPECT_EQ(data->GetSize(), 80000);
  EXPECT_EQ(ReadRange(data, 0, 90000), first + rest);
}

TEST_F(DownloadTest, ADroppedConnectionIsAClearError) {
  auto drop = std::make_shared<TGate>();
  fServer.Route("/broken.mp3", [=](THttpConnection& c) {
    c.SendHeader("200 OK", {"Content-Length: 1000", "Connection: close"});
    c.Send(DownloadPattern(500));
    drop->Wait();
  });
  fServer.Route("/nothing.mp3", [=](THttpConnection&) {});  // closed without a reply
  TRef<IFileData> data = fManager->CreateStreamDataForFile(fServer.Url("/broken.mp3"));
  data->WaitForPosition(500);
  EXPECT_EQ(ReadRange(data, 0, 500), DownloadPattern(500));
  drop->Open();
  try {
    data->WaitForPosition(1000);
    FAIL() << "a broken download was taken as complete";
  } catch (const EMessage& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Error downloading " + fServer.Url("/broken.mp3") + ": ", 0), 0u) << text;
  }
  EXPECT_THROW(data->GetSize(), EMessage);
  EXPECT_THROW(ReadRange(data, 0, 10), EMessage);

  try {
    fManager->CreateStreamDataForFile(fServer.Url("/nothing.mp3"));
    FAIL();
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error downloading ", 0), 0u) << e.what();
  }
}

TEST_F(DownloadTest, ARefusedConnectionFailsTheOpen) {
  std::string url;
  {
    TLoopbackHttpServer gone;
    url = gone.Url("/x.mp3");
  }
  EXPECT_THROW(fManager->CreateStreamDataForFile(url), EMessage);
}

TEST_F(VirtualTimeDownloadTest, ReadsOfAStalledDownloadTimeOutOnTheProgramsClock) {
  auto release = std::make_shared<TGate>();
  fServer.Route("/stalled.mp3", [=](THttpConnection& c) {
    c.SendHeader("200 OK", {"Content-Length: 1000", "Connection: close"});
    c.Send(DownloadPattern(100));
    release->Wait();
  });
  TRef<IFileData> data = fManager->CreateStreamDataForFile(fServer.Url("/stalled.mp3"));
  data->WaitForPosition(100);
  TRef<TFileDataStream> stream(new TFileDataStream(data));
  stream->SetReadTimeout(5000);

  // Nothing beyond the 100 bytes: the read gives up after 5 s.
  stream->Seek(100, soFromBeginning);
  std::atomic<int> outcome{0};  // 1 read, 2 timed out
  std::thread reader([&] {
    char buffer[200];
    try {
      stream->Read(buffer, 200);
      outcome = 1;
    } catch (const EReadTimeout&) {
      outcome = 2;
    }
  });
  ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 1; }));
  fClock->Advance(4999);
  EXPECT_EQ(outcome.load(), 0);
  fClock->Advance(1);
  reader.join();
  EXPECT_EQ(outcome.load(), 2);

  // A read partly covered by the data hands out what is there after the time-out.
  stream->Seek(50, soFromBeginning);
  std::string got;
  std::thread partial([&] {
    char buffer[200];
    int32_t n = stream->Read(buffer, 200);
    got.assign(buffer, size_t(n));
  });
  ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 1; }));
  fClock->Advance(5000);
  partial.join();
  EXPECT_EQ(got, DownloadPattern(100).substr(50));
  EXPECT_EQ(stream->GetPosition(), 100);

  // Releasing the data while the server still stalls ends the transfer at once.
  stream = nullptr;
  data = nullptr;
  EXPECT_TRUE(TempFiles().empty());
  release->Open();
}

TEST_F(DownloadTest, OpeningOtherFilesDoesNotWaitForAnOpenOnTheNetwork) {
  auto answer = std::make_shared<TGate>();
  auto asked = std::make_shared<TGate>();
  fServer.Route("/late.mp3", [=](THttpConnection& c) {
    asked->Open();
    if (!answer->Wait()) return;
    c.SendHeader("200 OK", {"Content-Length: 4", "Connection: close"});
    c.Send("late");
  });
  TTempDir files;
  WriteFileBytes(files / "local.mp3", "local");
  const std::string url = fServer.Url("/late.mp3");
  TRef<IFileData> first, second;
  std::thread opener([&] { first = fManager->CreateStreamDataForFile(url); });
  ASSERT_TRUE(asked->Wait());
  // The download waits for its header; a local file opens meanwhile.
  TRef<IFileData> local = fManager->CreateStreamDataForFile(files / "local.mp3");
  EXPECT_EQ(local->GetSize(), 5);
  // A second request of the same URL waits for the first and shares its data.
  std::thread sharer([&] { second = fManager->CreateStreamDataForFile(url); });
  answer->Open();
  opener.join();
  sharer.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(fServer.Requests("/late.mp3"), 1);
  auto* wrapper = dynamic_cast<TFileManagerFileData*>(first.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_TRUE(SameObject(second, wrapper->GetChildFileData()));
  second->WaitForPosition(4);
  EXPECT_EQ(ReadRange(second, 0, 4), "late");
}

// A URL whose server holds its answer until the test lets it go: its open
// stays pending in the file manager meanwhile.
struct THeldURL {
  std::shared_ptr<TGate> Asked = std::make_shared<TGate>();
  std::shared_ptr<TGate> Answer = std::make_shared<TGate>();
  std::string URL;
  THeldURL(TLoopbackHttpServer& ioServer, const std::string& iPath) : URL(ioServer.Url(iPath)) {
    ioServer.Route(iPath, [asked = Asked, answer = Answer](THttpConnection& c) {
      asked->Open();
      if (!answer->Wait()) return;
      c.SendHeader("200 OK", {"Content-Length: 4", "Connection: close"});
      c.Send("held");
    });
  }
};

// What a request of iURL on another thread got: its data or its error.
struct TRequest {
  TRef<IFileData> Data;
  std::string Error;
  std::atomic<bool> Done{false};
  std::thread Thread;
  TRequest(const TRef<TFileManager>& iManager, const std::string& iURL, const TGuardedCancel* iCancel = nullptr)
      : Thread([this, iManager, iURL, iCancel] {
          std::optional<TGuardedCancelScope> scope;
          if (iCancel) scope.emplace(*iCancel);
          try {
            Data = iManager->CreateStreamDataForFile(iURL);
          } catch (const EFOpenError& e) {
            Error = e.what();
          }
          Done = true;
        }) {}
  ~TRequest() {
    if (Thread.joinable()) Thread.join();
  }
};

// A request of a name another thread is opening waits for that open and
// shares its data; the wait lasts at most the file time-out, after which it
// fails with its cause while the open goes on by itself.
TEST_F(VirtualTimeDownloadTest, ARequestWaitsForAnotherOpenOfItsNameAtMostTheFileTimeOut) {
  const uint32_t timeout = GuardedFileTimeout();
  struct {
    uint32_t Waited;
    bool Shares;
  } cases[] = {{timeout - 1, true}, {timeout, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Waited);
    const std::string path = "/held" + std::to_string(c.Waited) + ".mp3";
    THeldURL held(fServer, path);
    TRequest first(fManager, held.URL);
    ASSERT_TRUE(held.Asked->Wait());
    TRequest second(fManager, held.URL);
    // The first waits for the server, the second for the first.
    ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 2; }));
    fClock->Advance(c.Waited);
    EXPECT_EQ(second.Done.load(), !c.Shares);
    held.Answer->Open();
    first.Thread.join();
    second.Thread.join();
    ASSERT_TRUE(first.Data) << first.Error;
    EXPECT_EQ(fServer.Requests(path), 1);
    if (c.Shares) {
      auto* wrapper = dynamic_cast<TFileManagerFileData*>(first.Data.get());
      ASSERT_NE(wrapper, nullptr);
      EXPECT_TRUE(SameObject(second.Data, wrapper->GetChildFileData()));
      EXPECT_EQ(second.Error, "");
    } else {
      EXPECT_FALSE(second.Data);
      EXPECT_EQ(second.Error, "Cannot open file \"" + held.URL + "\". another open of the same name did not end within " +
                                  std::to_string(timeout) + " ms");
    }
  }
}

// A thread whose file calls its owner cancelled does not wait for another
// thread's open of the same name: its wait ends at once, without time
// moving, with the error of a cancelled read, as does every later request
// there.  Other threads still share the open's data.
TEST_F(VirtualTimeDownloadTest, ACancelOfAThreadsFileCallsEndsItsWaitForAnotherOpenAtOnce) {
  THeldURL held(fServer, "/cancelled.mp3");
  TRequest first(fManager, held.URL);
  ASSERT_TRUE(held.Asked->Wait());
  TGuardedCancel cancel;
  TRequest waiting(fManager, held.URL, &cancel);
  ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 2; }));
  const uint64_t tick = fClock->GetTickCount64();
  cancel.Cancel();
  ASSERT_TRUE(Eventually([&] { return waiting.Done.load(); }));
  waiting.Thread.join();
  const std::string cancelled = "Cannot open file \"" + held.URL + "\". the read was cancelled";
  EXPECT_EQ(waiting.Error, cancelled);
  TRequest later(fManager, held.URL, &cancel);
  later.Thread.join();
  EXPECT_EQ(later.Error, cancelled);
  EXPECT_EQ(fClock->GetTickCount64(), tick);

  TRequest sharing(fManager, held.URL);
  ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 2; }));
  held.Answer->Open();
  first.Thread.join();
  sharing.Thread.join();
  ASSERT_TRUE(first.Data) << first.Error;
  auto* wrapper = dynamic_cast<TFileManagerFileData*>(first.Data.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_TRUE(SameObject(sharing.Data, wrapper->GetChildFileData()));
}

// ---- FTP -------------------------------------------------------------------

class FtpDownloadTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    fFtp = std::make_unique<TLoopbackFtpServer>(fFolder.Path().string());
    if (!fFtp->Available())
      GTEST_SKIP() << "No FTP server: install python3-pyftpdlib (listed in scripts/packages.txt)";
  }
  void TearDown() override {
    fFtp.reset();
    DownloadTest::TearDown();
  }

  TTempDir fFolder;
  std::unique_ptr<TLoopbackFtpServer> fFtp;
};

TEST_F(FtpDownloadTest, AFileIsFetchedToATemporaryFileRemovedOnRelease) {
  const std::string body = DownloadPattern(250000, 4);
  WriteFileBytes(fFolder / "show.mp3", body);
  {
    TRef<IFileData> data = fManager->CreateStreamDataForFile(fFtp->Url("/show.mp3"));
    EXPECT_EQ(data->GetSize(), int64_t(body.size()));
    EXPECT_EQ(data->GetDownloadPosition(), int64_t(body.size()));
    EXPECT_EQ(ReadRange(data, 0, int32_t(body.size())), body);
    EXPECT_EQ(TempFiles().size(), 1u);
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(FtpDownloadTest, AMissingFileIsAnFTPErrorAndLeavesNoTemporaryFile) {
  try {
    fManager->CreateStreamDataForFile(fFtp->Url("/missing.mp3"));
    FAIL();
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()).rfind("FTP error", 0), 0u) << e.what();
  }
  EXPECT_TRUE(TempFiles().empty());
}

// The header lines of replies as libcurl hands them over: a redirect's
// header, an interim reply and the final one, each ended by its empty line.
TEST(HTTPReplyHeader, StatusLinesLocationsAndEnds) {
  THTTPReplyHeader header;
  EXPECT_FALSE(header.TakeLine("HTTP/1.1 302 Moved Away \r\n"));
  EXPECT_EQ(header.StatusText, "Moved Away");
  EXPECT_FALSE(header.TakeLine("LOCATION: http://x/\r\n"));
  EXPECT_TRUE(header.LocationSeen);
  EXPECT_TRUE(header.TakeLine("\r\n"));
  EXPECT_FALSE(header.TakeLine("HTTP/2 404\r\n"));
  EXPECT_EQ(header.StatusText, "");
  EXPECT_FALSE(header.LocationSeen);
  EXPECT_FALSE(header.TakeLine(std::string_view("X: \0\r\n", 6)));
  EXPECT_TRUE(header.TakeLine("\n"));
  EXPECT_FALSE(header.TakeLine(""));
}

}  // namespace
