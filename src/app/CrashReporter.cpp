/*
 * Writes a bug report to one file along three paths: a fatal signal, a main loop that stopped
 * giving heartbeats, and a direct call. The fatal path works from the prepared gReportPath with
 * plain write calls, because a signal handler may neither lock nor allocate. The other two build a
 * string in BuildBugReport and take file name and sections from Settings() under its lock. The
 * watchdog thread cannot walk another thread's stack, so it writes its part and then signals the
 * frozen thread to append its own backtrace. A fatal signal is reported once InstallCrashReporter
 * has run.
 */
#include "app/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/SafeFile.h"
#include "framework/TimeHelpers.h"
#include "interfaces/Clock.h"

namespace tessaron {

namespace {

constexpr size_t PathBufferSize = 4096;
constexpr int MaxFrames = 128;

// The report file's name as the signal handler reads it: prepared whenever
// the name is set, so the handler only copies nothing and formats nothing.
char gReportPath[PathBufferSize] = "bugreport.txt";

// Name is the key for replacing and removing a section; the report prints Description as the
// heading.
struct TSection {
  std::string Name;
  std::string Description;
  std::function<std::string()> Text;
};

struct TSettings {
  // Guards the fields below. The fatal handler reads gReportPath instead of File, since it can
  // take no mutex.
  std::mutex Lock;
  std::string File = "bugreport.txt";
  bool AutoSave = false;
  bool AutoSaveIfNotSent = false;
  std::vector<TSection> Sections;
};

TSettings& Settings() {
  static TSettings* settings = new TSettings();  // lives to the very end: handlers may still run
  return *settings;
}

// Loops because write may take a part of the text only. An error or a count of 0 gives up
// silently, as a handler has nowhere to report it.
void WriteText(int iFD, const char* iText) {
  size_t left = std::strlen(iText);
  while (left > 0) {
    ssize_t n = ::write(iFD, iText, left);
    if (n <= 0) return;
    iText += n;
    left -= size_t(n);
  }
}

// Formats without printf, which a signal handler may not call. Digits are filled in from the end
// of the buffer: 305 stores '5', '0', '3' backwards before the terminator, and p ends on the first
// digit. A 64-bit long needs at most 20 characters with its sign, so 24 bytes suffice.
void WriteNumber(int iFD, long iValue) {
  char buffer[24];
  char* p = buffer + sizeof(buffer) - 1;
  *p = '\0';
  bool negative = iValue < 0;
  // Negating in unsigned arithmetic also works for the smallest long, whose positive value does
  // not fit into a long.
  unsigned long v = negative ? 0ul - static_cast<unsigned long>(iValue) : static_cast<unsigned long>(iValue);
  // Tests after the first digit, so 0 is written as "0" and not as an empty text.
  do {
    *--p = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  WriteText(iFD, p);
}

// Returns literals, so the handler can use it without allocating.
const char* SignalName(int iSignal) {
  switch (iSignal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "signal";
  }
}

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Only the first entry writes a report. A further fatal signal raised while reporting skips the
// block and goes straight to the default action, so a fault in here cannot recurse.
void FatalSignalHandler(int iSignal, siginfo_t*, void*) {
  static std::atomic<int> entered{0};
  if (entered.fetch_add(1) == 0) {
    int fd = ::open(gReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      WriteText(fd, "Tessaron bug report\nException: fatal signal ");
      WriteNumber(fd, iSignal);
      WriteText(fd, " ");
      WriteText(fd, SignalName(iSignal));
      WriteText(fd, "\nProcess: ");
      WriteNumber(fd, long(::getpid()));
      WriteText(fd, "\n\nBacktrace:\n");
      // A fixed array on the stack, as the heap may be the very thing that is damaged.
      void* frames[MaxFrames];
      int count = ::backtrace(frames, MaxFrames);
      ::backtrace_symbols_fd(frames, count, fd);
      ::close(fd);
    }
    WriteText(STDERR_FILENO, "Fatal signal ");
    WriteNumber(STDERR_FILENO, iSignal);
    WriteText(STDERR_FILENO, "; bug report written to ");
    WriteText(STDERR_FILENO, gReportPath);
    WriteText(STDERR_FILENO, "\n");
  }
  // The default action ends the process as the signal would have.
  ::signal(iSignal, SIG_DFL);
  ::raise(iSignal);
}

// ---- Freeze detection -----------------------------------------------------------

// The frozen thread appends its own backtrace when asked by this signal.
int FreezeSignal() { return SIGRTMIN + 3; }
// Hands the open report file from the watchdog to the frozen thread; -1 means none is waiting.
// Whoever gets the descriptor out by exchange owns it and closes it, so it is closed once even if
// both sides try.
std::atomic<int> gFreezeFD{-1};

void FreezeSignalHandler(int, siginfo_t*, void*) {
  int fd = gFreezeFD.exchange(-1);
  // Without a waiting file the signal has no effect.
  if (fd < 0) return;
  WriteText(fd, "\nBacktrace of the frozen thread:\n");
  void* frames[MaxFrames];
  int count = ::backtrace(frames, MaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  ::close(fd);
}

// One thread sleeps until the last heartbeat plus the time-out and reports if no newer beat came.
// All fields except fThread are read and written under fLock, and fVersion is raised for each
// change that must cut the sleep short.
class TWatchdog {
 public:
  void SetTimeout(int32_t iMilliseconds) {
    std::unique_lock lock(fLock);
    fTimeout = iMilliseconds;
    // The thread starts with the first positive time-out. Setting 0 later does not end it: it then
    // sleeps without a deadline until the next change or Stop.
    if (fTimeout > 0 && !fThread.joinable()) {
      fStop = false;
      fThread = std::thread([this] { Run(); });
    }
    ++fVersion;
    lock.unlock();
    NotifyAllWaiters(fCondition);
  }
  int32_t GetTimeout() {
    std::lock_guard lock(fLock);
    return fTimeout;
  }
  // Cheap enough for each turn of a main loop: normally it stores the tick and returns without
  // waking anyone. The first beat, and the first one after a report, arm the watch and note the
  // calling thread as the one to watch.
  void Heartbeat() {
    std::unique_lock lock(fLock);
    fLastBeat = GetTickCount64();
    if (fArmed && !fReported) return;  // the waiting thread finds the new beat when it wakes
    fArmed = true;
    fReported = false;
    fWatched = pthread_self();
    ++fVersion;
    lock.unlock();
    NotifyAllWaiters(fCondition);
  }
  void Stop() {
    {
      std::lock_guard lock(fLock);
      fStop = true;
      fArmed = false;
      ++fVersion;
    }
    NotifyAllWaiters(fCondition);
    // Joined after the lock is released, because Run needs fLock to see fStop. It must not be
    // called on the watchdog thread, which would wait for itself.
    if (fThread.joinable()) fThread.join();
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "FreezeWatchdog");
    std::unique_lock lock(fLock);
    while (!fStop) {
      // Taken under the lock before waiting, so a change made while Report ran unlocked is already
      // in the values read below and is not lost.
      uint64_t version = fVersion;
      uint64_t deadline = INFINITE_TICK;
      // With a beat at 10000 and a time-out of 5000 the sleep ends at 15000. If another beat came
      // at 12000, the check below finds 15000 < 17000 and the loop sleeps on until 17000.
      if (fArmed && !fReported && fTimeout > 0) deadline = fLastBeat + uint64_t(fTimeout);
      Clock().WaitUntil(lock, fCondition, deadline, [&] { return fStop || fVersion != version; });
      if (fStop) break;
      if (fArmed && !fReported && fTimeout > 0 && GetTickCount64() >= fLastBeat + uint64_t(fTimeout)) {
        // Stays set until the next heartbeat, which limits one freeze to one report.
        fReported = true;
        pthread_t watched = fWatched;
        int32_t timeout = fTimeout;
        // Report runs the section callbacks and writes a file. Holding fLock meanwhile would block
        // heartbeats and setters, hence the copies of thread and time-out.
        lock.unlock();
        Report(watched, timeout);
        lock.lock();
      }
    }
  }

  static void Report(pthread_t iWatched, int32_t iTimeout) {
    // The backtrace in this text is the watchdog's own; that of the frozen thread follows at the
    // end of the file.
    std::string text = BuildBugReport("Freeze: the main loop did not respond for " + std::to_string(iTimeout) +
                                      " ms");
    std::string file = GetBugReportFile();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    WriteText(fd, text.c_str());
    // The frozen thread adds its backtrace and closes the file.
    gFreezeFD.store(fd);
    // If the signal cannot be sent, no handler will take the descriptor, so it is fetched back and
    // closed here.
    if (pthread_kill(iWatched, FreezeSignal()) != 0) {
      int own = gFreezeFD.exchange(-1);
      if (own >= 0) ::close(own);
    }
  }

  std::mutex fLock;
  std::condition_variable fCondition;
  std::thread fThread;
  bool fStop = false;
  bool fArmed = false;
  bool fReported = false;
  int32_t fTimeout = 0;
  uint64_t fLastBeat = 0;
  uint64_t fVersion = 0;
  pthread_t fWatched{};
};

TWatchdog& Watchdog() {
  static TWatchdog* watchdog = new TWatchdog();
  return *watchdog;
}

void InstallHandler(int iSignal, void (*iHandler)(int, siginfo_t*, void*), int iFlags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = iHandler;
  // SA_SIGINFO selects the three-argument handler form stored in sa_sigaction.
  action.sa_flags = SA_SIGINFO | iFlags;
  sigemptyset(&action.sa_mask);
  sigaction(iSignal, &action, nullptr);
}

// The default action of a real-time signal ends the process, so the handler must be in place
// before the watchdog sends one. SA_RESTART lets many interrupted system calls of the frozen
// thread resume instead of failing.
void InstallFreezeHandler() {
  static std::once_flag once;
  std::call_once(once, [] { InstallHandler(FreezeSignal(), FreezeSignalHandler, SA_RESTART); });
}

}  // namespace

void InstallCrashReporter() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The first backtrace loads the unwinder; later ones in a handler must not.
    void* frames[2];
    ::backtrace(frames, 2);
    // Handlers run on their own stack, so a stack overflow still gets its report.
    static std::vector<char> alternateStack(std::max<size_t>(SIGSTKSZ, 65536));
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    sigaltstack(&stack, nullptr);
    // SA_RESETHAND restores the default action on entry, so the same signal is not handled twice.
    for (int s : FatalSignals) InstallHandler(s, FatalSignalHandler, SA_ONSTACK | SA_RESETHAND);
    InstallFreezeHandler();
  });
}

void SetBugReportFile(const std::string& iFilename) {
  TSettings& s = Settings();
  std::lock_guard lock(s.Lock);
  s.File = iFilename;
  // A name too long for the buffer keeps the previous one for the handler.
  if (iFilename.size() < PathBufferSize) {
    std::memcpy(gReportPath, iFilename.c_str(), iFilename.size() + 1);
  }
}

std::string GetBugReportFile() {
  TSettings& s = Settings();
  std::lock_guard lock(s.Lock);
  return s.File;
}

void SetAutoSaveBugReport(bool iValue) {
  TSettings& s = Settings();
  std::lock_guard lock(s.Lock);
  s.AutoSave = iValue;
}

bool GetAutoSaveBugReport() {
  TSettings& s = Settings();
  std::lock_guard lock(s.Lock);
  return s.AutoSave;
}

void SetAutoSaveBugReportIfNotSent(bool iValue) {
  TSettings& s = Settings();
  std::lock_guard lock(s.Lock);
  s.AutoSaveIfNotSent = iValue;
}

bool GetAutoSaveBugReportIfNotSent() {
  TSettings& s = Settings();
  std::lock_guard lock(s.Lock);
  return s.AutoSaveIfNotSent;
}

void RegisterBugReportSection(const std::string& iName, const std::string& iDescription,
                              std::function<std::string()> iText) {
  TSettings& s = Settings();
  std::lock_guard lock(s.Lock);
  // A known name is replaced in place, which keeps the section order and leaves no duplicates.
  for (TSection& section : s.Sections)
    if (section.Name == iName) {
      section.Description = iDescription;
      section.Text = std::move(iText);
      return;
    }
  s.Sections.push_back(TSection{iName, iDescription, std::move(iText)});
}

void UnregisterBugReportSection(const std::string& iName) {
  TSettings& s = Settings();
  std::lock_guard lock(s.Lock);
  std::erase_if(s.Sections, [&](const TSection& section) { return section.Name == iName; });
}

std::string BuildBugReport(const std::string& iReason) {
  // Copied so that the callbacks run without the lock: a section text may itself call the
  // functions here that lock the settings.
  std::vector<TSection> sections;
  {
    TSettings& s = Settings();
    std::lock_guard lock(s.Lock);
    sections = s.Sections;
  }
  std::string report = "Tessaron bug report\nException: " + iReason + "\nTime: " +
                       FormatDateTimeEx("yyyy-mm-dd hh:nn:ss", Now()) + "\nProcess: " + std::to_string(::getpid()) +
                       "\n\nBacktrace:\n";
  void* frames[MaxFrames];
  int count = ::backtrace(frames, MaxFrames);
  if (char** symbols = ::backtrace_symbols(frames, count)) {
    for (int i = 0; i < count; ++i) report += std::string(symbols[i]) + "\n";
    // backtrace_symbols returns one block for the array and its strings, so a single free releases
    // both.
    std::free(symbols);
  }
  for (const TSection& section : sections) {
    report += "\n[" + section.Description + "]\n";
    // A section that throws a std::exception leaves a note in its place, and the sections after it
    // are still written.
    try {
      report += section.Text ? section.Text() : std::string();
    } catch (const std::exception& e) {
      report += std::string("(section failed: ") + e.what() + ")\n";
    }
  }
  return report;
}

bool SaveCurrentBugReport(const std::string& iReason) {
  std::string text = BuildBugReport(iReason);
  try {
    WriteFileSafely(GetBugReportFile(), text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SetFreezeTimeout(int32_t iMilliseconds) {
  // Comes before SetTimeout, which may start the thread that sends the signal.
  InstallFreezeHandler();
  Watchdog().SetTimeout(iMilliseconds);
}

int32_t GetFreezeTimeout() { return Watchdog().GetTimeout(); }

void FreezeWatchdogHeartbeat() { Watchdog().Heartbeat(); }

void StopFreezeWatchdog() { Watchdog().Stop(); }

}  // namespace tessaron
