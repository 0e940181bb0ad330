// The crash reporter: bug reports on fatal signals and frozen main loops.
//
// - On a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) the handler
//   writes the bug report file: a header with the signal and a backtrace of
//   the failing thread (backtrace_symbols_fd).  The file name is prepared
//   beforehand, so the handler neither allocates nor formats; it then lets
//   the signal end the process as it would have.
// - Named report sections ("audio": the device report) are texts made on
//   demand; they go into the reports built outside a signal handler (the
//   freeze report and the report of SaveBugReport).
// - Freeze detection: a watchdog thread waits on the program's clock; once a
//   main loop has given its first heartbeat, a gap longer than the freeze
//   time-out writes a freeze report (once per freeze) with the backtrace of
//   the frozen thread.
//
// There is no dialog: a report is always written to the file.  The
// automatic-saving settings are kept as configured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tessaron {

// Installs the fatal-signal handlers (once).
void InstallCrashReporter();

void SetBugReportFile(const std::string& iFilename);
std::string GetBugReportFile();
void SetAutoSaveBugReport(bool iValue);
bool GetAutoSaveBugReport();
void SetAutoSaveBugReportIfNotSent(bool iValue);
bool GetAutoSaveBugReportIfNotSent();

// A named section of the reports; iText is called when a report is built.
void RegisterBugReportSection(const std::string& iName, const std::string& iDescription,
                              std::function<std::string()> iText);
void UnregisterBugReportSection(const std::string& iName);

// A report of the current state: iReason, the calling thread's backtrace and
// every section.
std::string BuildBugReport(const std::string& iReason);
// Writes BuildBugReport(iReason) to the bug report file; false when it
// could not be written.
bool SaveCurrentBugReport(const std::string& iReason);

// Freeze detection.  A time-out of 0 or below switches it off.  The thread
// that gives heartbeats is the one watched.
void SetFreezeTimeout(int32_t iMilliseconds);
int32_t GetFreezeTimeout();
void FreezeWatchdogHeartbeat();
// Ends the watchdog thread (program end).
void StopFreezeWatchdog();

}  // namespace tessaron
