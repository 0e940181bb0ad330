// Downloads through the file manager from servers on 127.0.0.1 started by
// the tests: HTTP replies with and without a length, slow and broken ones,
// error statuses, read time-outs on virtual time, requests that wait for
// another open of their name (local, HTTP, FTP), the bounds of those waits
// and the failures they share, and FTP from pyftpdlib or a server the test
// paces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/CachedFileData.h"
#include "app/CachedHTTPFileData.h"
#include "app/FileDataFixture.h"
#include "app/FileDataStream.h"
#include "app/FileManager.h"
#include "app/HTTPReplyHeader.h"
#include "app/Stream.h"
#include "framework/GuardedFile.h"
#include "framework/InstanceObject.h"
#include "framework/VirtualClock.h"
#include "support/HungFiles.h"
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
  bool TimedOut = false;  // the error is an ETransferTimeout or an EFOpenTimeout
  std::atomic<bool> Done{false};
  std::thread Thread;
  TRequest(const TRef<TFileManager>& iManager, const std::string& iURL, const TGuardedCancel* iCancel = nullptr)
      : Thread([this, iManager, iURL, iCancel] {
          std::optional<TGuardedCancelScope> scope;
          if (iCancel) scope.emplace(*iCancel);
          try {
            Data = iManager->CreateStreamDataForFile(iURL);
          } catch (const ETransferTimeout& e) {
            Error = e.what();
            TimedOut = true;
          } catch (const EFOpenTimeout& e) {
            Error = e.what();
            TimedOut = true;
          } catch (const std::exception& e) {
            Error = e.what();
          }
          Done = true;
        }) {}
  ~TRequest() {
    if (Thread.joinable()) Thread.join();
  }
};

// Both requests ended, the second with the first one's data.
void ExpectSharedOpen(TRequest& ioFirst, TRequest& ioSecond) {
  ioFirst.Thread.join();
  ioSecond.Thread.join();
  ASSERT_TRUE(ioFirst.Data) << ioFirst.Error;
  auto* wrapper = dynamic_cast<TFileManagerFileData*>(ioFirst.Data.get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_TRUE(SameObject(ioSecond.Data, wrapper->GetChildFileData())) << ioSecond.Error;
}

// A request of a local file another thread is opening waits for that open
// at most the file time-out, after which it fails with its cause while the
// open (on a share that hangs) goes on by itself.
TEST_F(VirtualTimeDownloadTest, ARequestWaitsForAnotherOpenOfALocalFileAtMostTheFileTimeOut) {
  const uint32_t timeout = GuardedFileTimeout();
  THungFiles hung(timeout);
  TTempDir files;
  const std::string path = hung.Add(files / "hung.wav");
  TRequest first(fManager, path);
  ASSERT_TRUE(Eventually([&] { return PendingOpenBytes(path) == 0; }));
  TRequest second(fManager, path);
  // The first waits for the file system (in real time), the second for the first.
  ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 1; }));
  fClock->Advance(timeout - 1);
  EXPECT_FALSE(second.Done.load());
  fClock->Advance(1);
  second.Thread.join();
  EXPECT_FALSE(second.Data);
  EXPECT_EQ(second.Error, "Cannot open file \"" + path + "\". another open of the same name did not end within " +
                              std::to_string(timeout) + " ms");
  EXPECT_FALSE(first.Done.load());
  ASSERT_TRUE(ReleasePipe(path));
  first.Thread.join();
  EXPECT_NE(first.Error.find("not a regular file"), std::string::npos) << first.Error;
}

// A request of a local file that waited for another thread's open of it,
// which failed because the file system did not answer in time (a share that
// hangs), fails at once with that open's error instead of hanging as long
// again.  A file that took the name's place meanwhile shows whether the
// request opened the name itself: it does when the open waited for failed
// for a definite cause (here the name was no regular file), and so does a
// request made after the failure.  A cancel of the waiting thread's file
// calls still ends its wait at once.  The program's clock stands still; the
// open's bound is the file guard's own, in real time.
TEST_F(VirtualTimeDownloadTest, ARequestThatWaitedForALocalOpenThatTimedOutFailsWithItsError) {
  const uint32_t timeout = 2000;
  THungFiles hung(timeout);
  TTempDir files;
  enum TWhile { wSilent, wAnswered, wCancelled };  // while the second request waits
  enum TSecond { sFirstsError, sTheNewFile, sCancelled };
  struct {
    std::string Name;
    TWhile While;    // the share stays silent, answers the first open, or the second's calls are cancelled
    TSecond Second;  // what the second request gets
  } cases[] = {
      {"silent.wav", wSilent, sFirstsError},
      {"answered.wav", wAnswered, sTheNewFile},
      {"cancelled.wav", wCancelled, sCancelled},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = hung.Add(files / c.Name);
    // The pipe keeps a second name, by which it is let go once a file took its place.
    const std::string pipe = files / (c.Name + ".pipe");
    ASSERT_EQ(::link(path.c_str(), pipe.c_str()), 0);
    const uint64_t tick = fClock->GetTickCount64();
    TRequest first(fManager, path);
    ASSERT_TRUE(Eventually([&] { return PendingOpenBytes(path) == 0; }));
    TGuardedCancel cancel;
    TRequest second(fManager, path, &cancel);
    ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 1; }));
    WriteFileBytes(files / "new.wav", "here");
    std::filesystem::rename(files / "new.wav", path);
    ASSERT_FALSE(first.Done.load()) << "the file system's silence outlasted the set-up";
    if (c.While == wCancelled) {
      cancel.Cancel();
      ASSERT_TRUE(Eventually([&] { return second.Done.load(); }));
      EXPECT_FALSE(first.Done.load());
    }
    if (c.While != wSilent) {
      ASSERT_TRUE(ReleasePipe(pipe));
    }
    first.Thread.join();
    second.Thread.join();
    EXPECT_FALSE(first.Data);
    EXPECT_EQ(first.TimedOut, c.While == wSilent) << first.Error;
    const std::string cause = c.While == wSilent ? TGuardedFile::ErrorText(ETIMEDOUT, timeout) : "not a regular file";
    EXPECT_EQ(first.Error, "Cannot open file \"" + path + "\". " + cause);
    switch (c.Second) {
      case sFirstsError:
        EXPECT_FALSE(second.Data);
        EXPECT_EQ(second.Error, first.Error);
        EXPECT_TRUE(second.TimedOut);
        break;
      case sTheNewFile:
        ASSERT_TRUE(second.Data) << second.Error;
        EXPECT_EQ(ReadRange(second.Data, 0, 4), "here");
        break;
      case sCancelled:
        EXPECT_FALSE(second.Data);
        EXPECT_EQ(second.Error, "Cannot open file \"" + path + "\". the read was cancelled");
        break;
    }
    // The first open still waits on the pipe after its time-out: this lets it go.
    if (c.While == wSilent) {
      EXPECT_TRUE(ReleasePipe(pipe));
    }
    TRequest later(fManager, path);
    later.Thread.join();
    ASSERT_TRUE(later.Data) << later.Error;
    EXPECT_EQ(ReadRange(later.Data, 0, 4), "here");
    EXPECT_EQ(fClock->GetTickCount64(), tick);
    EXPECT_EQ(PendingOpenBytes(path), -1);
  }
}

// A reply whose pieces the server sends one by one, each when the test
// says; what the test did not send goes when the reply ends.
class TPacedReply {
 public:
  TPacedReply(TLoopbackHttpServer& ioServer, const std::string& iPath, std::vector<std::string> iPieces)
      : URL(ioServer.Url(iPath)) {
    for (size_t i = 0; i < iPieces.size(); ++i) fGates.push_back(std::make_shared<TGate>());
    ioServer.Route(iPath, [asked = Asked, gates = fGates, pieces = std::move(iPieces)](THttpConnection& c) {
      asked->Open();
      for (size_t i = 0; i < pieces.size(); ++i)
        if (!gates[i]->Wait() || !c.Send(pieces[i])) return;
    });
  }
  ~TPacedReply() {
    for (auto& gate : fGates) gate->Open();
  }
  void Send(size_t iPiece) { fGates[iPiece]->Open(); }
  size_t Pieces() const { return fGates.size(); }

  const std::shared_ptr<TGate> Asked = std::make_shared<TGate>();
  const std::string URL;

 private:
  std::vector<std::shared_ptr<TGate>> fGates;
};

// A request of a remote name another thread is opening waits as long as
// that open's transfer progresses, however long that is, and fails when the
// transfer would fail on its own: when the server sent nothing for the
// connect and stall bounds (90 s) from the start, or for the stall bound
// (60 s) from its last byte, whichever ends later.  The open itself fails
// then too.  Here the header comes line by line, with the pauses given
// (virtual time) before each line.
TEST_F(VirtualTimeDownloadTest, ARequestWaitsForAnotherDownloadOfItsNameWhileItProgresses) {
  const std::vector<std::string> header = {"HTTP/1.1 200 OK\r\n", "Content-Length: 4\r\n",
                                           "Connection: close\r\n\r\npace"};
  struct {
    std::string Path;
    std::vector<uint32_t> Pauses;  // before each line sent
    uint32_t Stall;                // then nothing more comes for so long; 0: all lines sent
  } cases[] = {
      // 89.999 s to the first line, then 59.999 s to each next: well past
      // the file time-out, and shared.
      {"/progressing.mp3", {89999, 59999, 59999}, 0},
      {"/silent.mp3", {}, 90000},
      {"/early-line.mp3", {10000}, 80000},  // the start's bound still holds
      {"/late-line.mp3", {40000}, 60000},
      {"/second-line.mp3", {40000, 59999}, 60000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TPacedReply reply(fServer, c.Path, header);
    TRequest first(fManager, reply.URL);
    ASSERT_TRUE(reply.Asked->Wait());
    TRequest second(fManager, reply.URL);
    // The first waits for the server, the second for the first.
    ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 2; }));
    for (size_t line = 0; line < c.Pauses.size(); ++line) {
      fClock->Advance(c.Pauses[line]);
      EXPECT_FALSE(second.Done.load());
      const int64_t before = PendingOpenBytes(reply.URL);
      reply.Send(line);
      if (line + 1 < reply.Pieces()) {
        ASSERT_TRUE(Eventually([&] { return PendingOpenBytes(reply.URL) > before; }));
      }
    }
    if (c.Stall == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectSharedOpen(first, second));
      second.Data->WaitForPosition(4);
      EXPECT_EQ(ReadRange(second.Data, 0, 4), "pace");
    } else {
      fClock->Advance(c.Stall - 1);
      EXPECT_FALSE(second.Done.load());
      EXPECT_FALSE(first.Done.load());
      fClock->Advance(1);
      first.Thread.join();
      second.Thread.join();
      EXPECT_FALSE(second.Data);
      EXPECT_EQ(second.Error, "Cannot open file \"" + reply.URL +
                                  "\". another download of the same name received nothing for " +
                                  std::to_string(c.Stall) + " ms");
      EXPECT_FALSE(first.Data);
      EXPECT_EQ(first.Error,
                "Error downloading " + reply.URL + ": the server sent nothing for " + std::to_string(c.Stall) + " ms");
    }
    EXPECT_EQ(fServer.Requests(c.Path), 1);
    EXPECT_EQ(PendingOpenBytes(reply.URL), -1);
  }
}

// An FTP file is fetched whole before its open returns, however long that
// takes: a request of the name meanwhile waits as long as the bytes keep
// coming and fails when they stopped for the transfer's bound.
TEST_F(VirtualTimeDownloadTest, ARequestWaitsForAnotherFTPDownloadOfItsNameWhileItProgresses) {
  const std::vector<std::string> pieces = {"first ", "second ", "third"};
  struct {
    std::vector<uint32_t> Pauses;  // before each piece sent
    uint32_t Stall;                // then nothing more comes for so long; 0: all sent
  } cases[] = {{{20000, 59999, 59999}, 0}, {{40000}, 60000}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Stall);
    auto server = std::make_unique<TPacedFtpServer>("paced.mp3", pieces);
    ASSERT_TRUE(server->Available());
    const std::string url = server->Url();
    TRequest first(fManager, url);
    ASSERT_TRUE(server->Asked().Wait());
    TRequest second(fManager, url);
    // The first waits for the server (in libcurl), the second for the first.
    ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 1; }));
    for (size_t piece = 0; piece < c.Pauses.size(); ++piece) {
      fClock->Advance(c.Pauses[piece]);
      EXPECT_FALSE(second.Done.load());
      const int64_t before = PendingOpenBytes(url);
      server->Send(piece);
      if (piece + 1 < pieces.size()) {
        ASSERT_TRUE(Eventually([&] { return PendingOpenBytes(url) > before; }));
      }
    }
    if (c.Stall == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectSharedOpen(first, second));
      EXPECT_EQ(ReadRange(second.Data, 0, 100), "first second third");
    } else {
      fClock->Advance(c.Stall - 1);
      EXPECT_FALSE(second.Done.load());
      fClock->Advance(1);
      second.Thread.join();
      EXPECT_EQ(second.Error, "Cannot open file \"" + url +
                                  "\". another download of the same name received nothing for " +
                                  std::to_string(c.Stall) + " ms");
      // The server going ends the first download too.
      EXPECT_FALSE(first.Done.load());
      server.reset();
      first.Thread.join();
      EXPECT_EQ(first.Error.rfind("FTP error", 0), 0u) << first.Error;
    }
    EXPECT_EQ(PendingOpenBytes(url), -1);
    if (server) {
      EXPECT_EQ(server->Retrievals(), 1);
    }
  }
}

// An FTP file is fetched on the opening thread: a cancel of its file calls
// (its owner is ending) ends the transfer, in a second at most, and frees
// the name.
TEST_F(DownloadTest, ACancelEndsTheFetchOfAnFTPFile) {
  TPacedFtpServer server("held.mp3", {"never sent"});
  ASSERT_TRUE(server.Available());
  TGuardedCancel cancel;
  TRequest opener(fManager, server.Url(), &cancel);
  ASSERT_TRUE(server.Asked().Wait());
  cancel.Cancel();
  opener.Thread.join();
  EXPECT_FALSE(opener.Data);
  EXPECT_EQ(opener.Error, "FTP error: the transfer was cancelled");
  EXPECT_EQ(PendingOpenBytes(server.Url()), -1);
  EXPECT_TRUE(TempFiles().empty());
}

// The open of a download on its own ends when the server sent nothing for
// the transfer's bound, or at once when the opening thread's file calls are
// cancelled (without time moving).
TEST_F(VirtualTimeDownloadTest, TheOpenOfADownloadEndsAtItsBoundOrWhenCancelled) {
  struct {
    std::string Path;
    bool Cancel;
  } cases[] = {{"/cancelled-open.mp3", true}, {"/silent-open.mp3", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TPacedReply reply(fServer, c.Path, {"HTTP/1.1 200 OK\r\n"});
    TGuardedCancel cancel;
    std::string error;
    std::atomic<bool> done{false};
    std::thread opener([&] {
      TGuardedCancelScope scope(cancel);
      try {
        CreateObject<TCachedHTTPFileData>(TRef<IInstanceData>(), reply.URL, 0);
      } catch (const EMessage& e) {
        error = e.what();
      }
      done = true;
    });
    ASSERT_TRUE(reply.Asked->Wait());
    ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= 1; }));
    const uint64_t start = fClock->GetTickCount64();
    if (c.Cancel) {
      cancel.Cancel();
      opener.join();
      EXPECT_EQ(error, "Download of " + reply.URL + " was cancelled");
      EXPECT_EQ(fClock->GetTickCount64(), start);
    } else {
      fClock->Advance(89999);
      EXPECT_FALSE(done.load());
      fClock->Advance(1);
      opener.join();
      EXPECT_EQ(error, "Error downloading " + reply.URL + ": the server sent nothing for 90000 ms");
    }
    EXPECT_TRUE(TempFiles().empty());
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

// libcurl's own stall bound made short for the scope (see SetCurlStallSeconds).
struct TShortCurlStall {
  explicit TShortCurlStall(uint32_t iSeconds) { SetCurlStallSeconds(iSeconds); }
  ~TShortCurlStall() { SetCurlStallSeconds(0); }
};

// A request of a remote name that waited for another thread's open of it,
// which failed because the server did not answer in time, fails at once with
// that open's error instead of asking the server again: here libcurl's stall
// bound (a second of real time) fires while the program's clock stands still.
// A definite answer (404) is asked for again, and so is a name requested
// after the failure.
TEST_F(VirtualTimeDownloadTest, ARequestThatWaitedForAnOpenThatTimedOutFailsWithItsError) {
  const TShortCurlStall stall(1);
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  struct {
    std::string Path;   // "ftp" for the paced FTP server's file
    std::string Reply;  // sent once the second request waits; empty: the server stays silent
    bool Waiting;       // the second request comes while the first waits (else after it failed)
    int Requests;       // the server saw in all
  } cases[] = {
      {"/silent.mp3", "", true, 1},
      {"/missing.mp3", notFound, true, 2},
      {"/silent-before.mp3", "", false, 2},
      {"ftp", "", true, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Path);
    std::unique_ptr<TPacedReply> reply;
    std::unique_ptr<TPacedFtpServer> ftp;
    std::string url;
    TGate* asked = nullptr;
    if (c.Path == "ftp") {
      ftp = std::make_unique<TPacedFtpServer>("silent.mp3", std::vector<std::string>{"never sent"});
      ASSERT_TRUE(ftp->Available());
      url = ftp->Url();
      asked = &ftp->Asked();
    } else {
      reply = std::make_unique<TPacedReply>(fServer, c.Path, std::vector<std::string>{c.Reply});
      url = reply->URL;
      asked = reply->Asked.get();
    }
    const auto requests = [&] { return ftp ? ftp->Retrievals() : fServer.Requests(c.Path); };
    const uint64_t tick = fClock->GetTickCount64();
    TRequest first(fManager, url);
    ASSERT_TRUE(asked->Wait());
    std::optional<TRequest> second;
    if (c.Waiting) {
      second.emplace(fManager, url);
      // The second waits for the first, which waits for the server (on the
      // clock for HTTP, in libcurl for FTP).
      ASSERT_TRUE(Eventually([&] { return fClock->WaitingThreads() >= (ftp ? 1 : 2); }));
      ASSERT_FALSE(first.Done.load()) << "the server's silence outlasted the set-up";
      if (!c.Reply.empty()) reply->Send(0);
    }
    first.Thread.join();
    if (!second) second.emplace(fManager, url);
    second->Thread.join();
    EXPECT_FALSE(first.Data);
    EXPECT_FALSE(second->Data);
    const std::string prefix = ftp ? "FTP error: " : c.Reply.empty() ? "Error downloading " + url + ": " : "HTTP 404";
    EXPECT_EQ(first.Error.rfind(prefix, 0), 0u) << first.Error;
    EXPECT_EQ(first.TimedOut, c.Reply.empty());
    EXPECT_EQ(second->Error, first.Error);
    EXPECT_EQ(second->TimedOut, first.TimedOut);
    EXPECT_EQ(requests(), c.Requests);
    EXPECT_EQ(fClock->GetTickCount64(), tick);
    EXPECT_EQ(PendingOpenBytes(url), -1);
  }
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
