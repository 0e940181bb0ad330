// A thread that runs one owner's file jobs (reading playlists and audio
// files), one after the other in the order they came.
//
// A file may sit on a hung network share or be a named pipe: a read of it
// can block for ever.  So nobody ever waits for a job.  Stop() takes the
// jobs that have not begun and returns at once: an idle thread is joined
// (it ends at once), one inside a job is left to end by itself once its
// read returns.  A job therefore captures nothing that dies with its owner:
// it works on shared references and hands its result back through the
// owner's message queue (a message to a handle that is gone is dropped).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessaron {

class TFileJobWorker {
 public:
  using TJob = std::function<void()>;
  // iName names the thread (created with the first job).
  explicit TFileJobWorker(std::string iName);
  // Stop().
  ~TFileJobWorker();
  TFileJobWorker(const TFileJobWorker&) = delete;
  TFileJobWorker& operator=(const TFileJobWorker&) = delete;

  // Queues a job behind those queued before (nothing after Stop).
  void Post(TJob iJob);
  // Jobs not yet finished (queued or running).
  size_t Pending() const;
  // Drops the queued jobs; never waits for the running one.
  void Stop();

 private:
  struct TState {
    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::deque<TJob> Jobs;
    bool Stopped = false;
    bool Running = false;
  };
  static void Serve(const std::shared_ptr<TState>& iState, const std::string& iName);

  const std::string fName;
  std::shared_ptr<TState> fState = std::make_shared<TState>();
  std::thread fThread;
};

// Fails (EMessage "%s is not a regular file") when iFilename names something
// that exists and is neither a regular file nor a folder: a named pipe, a
// device or a socket, whose read would wait for a writer that never comes.
// What does not exist (or is a URL) is left to the reader.
void CheckReadableFile(const std::string& iFilename);

}  // namespace tessaron
