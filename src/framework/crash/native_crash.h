#pragma once
// Native crashes. A crash-reporter process beside the program (a minidump
// writer) would need a second role of the executable and a minidump library;
// instead a signal handler writes a short text record of the crash into the
// crash folder and lets the crash take its course. The next start with
// reporting on turns each record into a fatal event.
//
// The handler only uses async-signal-safe calls (open, write, close,
// sigaction, raise) on buffers filled at installation, with one exception:
// the frames come from backtrace()/backtrace_symbols_fd(), which are not
// strictly async-signal-safe but allocate nothing once warmed up at
// installation. It runs on an alternate signal stack so that a stack overflow
// of the installing thread (the main thread) is caught too; other threads get
// no such stack, so an overflow there dies unrecorded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework::sentry {

// Handles SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: writes a record into
// `folder` (created when missing), then hands the signal to the disposition
// found at installation (normally the default one, so the process dies with
// that signal). The record names `run`, whose breadcrumbs are kept in the
// same folder (crash/breadcrumb_file.h). Calling it again only changes the
// folder, release and run. Answers false when the handlers cannot be
// installed.
bool install_crash_handler(const std::filesystem::path& folder, const std::string& release,
                           const std::string& run = {});

struct CrashRecord {
  int signal = 0;
  int code = 0;              // si_code
  std::string address;       // si_addr, "0x..."
  std::int64_t time = 0;     // seconds since the epoch
  std::string release;
  std::string run;           // whose breadcrumbs lead up to the crash; may be empty
  std::vector<std::string> frames;  // innermost first, as backtrace_symbols_fd wrote them
};

// The records waiting in `folder`, oldest name first.
std::vector<std::filesystem::path> pending_crash_files(const std::filesystem::path& folder);
// Nothing when the file cannot be read or names no signal.
std::optional<CrashRecord> read_crash_record(const std::filesystem::path& file);
// The fatal event of a record: message "native crash: signal N".
nlohmann::json crash_event(const CrashRecord& record);

}  // namespace framework::sentry
