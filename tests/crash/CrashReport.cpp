// A test process that crashes says where: the signal and the calling stack
// go to standard error before the process ends as it would have.  A crash
// seen once on a loaded machine can then be read from the test's output.
// The sanitizer builds report crashes themselves and keep their handlers.

#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSARON_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARON_SANITIZED 1
#endif

namespace {

#ifndef TESSARON_SANITIZED

char gExecutable[4096];
uintptr_t gBase = 0;

int FirstObject(dl_phdr_info* iInfo, size_t, void*) {
  gBase = iInfo->dlpi_addr;  // the first object is the program itself
  return 1;
}

void Write(const char* iText) {
  const ssize_t ignored = write(STDERR_FILENO, iText, strlen(iText));
  (void)ignored;
}

void OnCrash(int iSignal) {
  Write("\n*** the test process caught signal ");
  char number[4] = {char('0' + iSignal / 10 % 10), char('0' + iSignal % 10), 0, 0};
  Write(iSignal >= 10 ? number : number + 1);
  Write(" (");
  Write(strsignal(iSignal));
  Write("); its stack:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  // The program's frames with their functions and lines, by addr2line (a
  // new process: nothing of this one's state is needed).
  static char offsets[64][20];
  char* argv[64 + 8] = {const_cast<char*>("addr2line"), const_cast<char*>("-C"), const_cast<char*>("-f"),
                        const_cast<char*>("-p"), const_cast<char*>("-e"), gExecutable};
  int argc = 6;
  for (int i = 0; i < count && gExecutable[0]; ++i) {
    uintptr_t offset = uintptr_t(frames[i]) - gBase;
    char* text = offsets[i];
    int k = 0;
    text[k++] = '0';
    text[k++] = 'x';
    char hex[16];
    int h = 0;
    do {
      hex[h++] = "0123456789abcdef"[offset % 16];
      offset /= 16;
    } while (offset > 0 && h < 16);
    while (h > 0) text[k++] = hex[--h];
    text[k] = 0;
    argv[argc++] = text;
  }
  argv[argc] = nullptr;
  if (argc > 6) {
    Write("in the program:\n");
    const pid_t child = fork();
    if (child == 0) {
      dup2(STDERR_FILENO, STDOUT_FILENO);
      execv("/usr/bin/addr2line", argv);
      _exit(127);
    }
    if (child > 0) waitpid(child, nullptr, 0);
  }
  // The default action ends the process as the signal would have.
  signal(iSignal, SIG_DFL);
  raise(iSignal);
}

struct TInstall {
  TInstall() {
    // backtrace() loads its unwinder at the first call: not in the handler.
    void* warm[1];
    backtrace(warm, 1);
    const ssize_t length = readlink("/proc/self/exe", gExecutable, sizeof gExecutable - 1);
    gExecutable[length > 0 ? length : 0] = 0;
    dl_iterate_phdr(FirstObject, nullptr);
    // A stack of its own, so that an overflow of the main thread's is reported too.
    static char alternate[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = OnCrash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &action, nullptr);
  }
} gInstall;

#endif

}  // namespace
