/*
 * Installs a handler for fatal signals that writes a crash record file without allocating, then
 * reads such files at the next start as Sentry events. install_crash_handler fills fixed global
 * buffers with the folder, release and run, ensures a signal stack, warms the unwinder and saves
 * the previous actions. on_crash writes one record and passes the signal on. pending_crash_files,
 * read_crash_record and crash_event read the "key=value" lines and frame lines back.
 */
#include "framework/crash/native_crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/crash/envelope.h"
#include "utils/private_files.h"

namespace framework::sentry {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr const char* kExtension = ".crash";
constexpr std::size_t kAltStackSize = 128 * 1024;
constexpr int kMaxFrames = 48;

// Filled at installation, read by the handler.
char g_folder[PATH_MAX];
char g_release[256];
char g_run[160];
// Indexed in the order of kSignals; slot_of maps a signal to its entry.
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
std::atomic<bool> g_entered{false};
std::mutex g_install_mutex;

// A fixed-size text being built without allocation.
struct Line {
  char text[PATH_MAX + 128];
  std::size_t size = 0;
  // Copies until the buffer is full, always keeping a byte for the terminating null, so long input
  // is cut rather than overflowing.
  void add(const char* s) {
    while (*s && size + 1 < sizeof text) text[size++] = *s++;
    text[size] = '\0';
  }
  void add_number(std::uint64_t value, unsigned base = 10) {
    char digits[24];
    int n = 0;
    // Digits come out least significant first and are written reversed. 24 slots hold any 64-bit
    // value in base 10 (20 digits). Example: 255 in base 16 gives "ff".
    do {
      const unsigned d = static_cast<unsigned>(value % base);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      value /= base;
    } while (value && n < 24);
    while (n && size + 1 < sizeof text) text[size++] = digits[--n];
    text[size] = '\0';
  }
  void add_signed(std::int64_t value) {
    if (value < 0) {
      add("-");
      // Negating value + 1 avoids overflow on the smallest int64. The final + 1 is done unsigned.
      add_number(static_cast<std::uint64_t>(-(value + 1)) + 1);
    } else {
      add_number(static_cast<std::uint64_t>(value));
    }
  }
};

void write_all(int fd, const char* data, std::size_t size) {
  while (size) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The program counter of the interrupted code, read from the signal context on x86-64 and AArch64
// only; elsewhere null.
void* interrupted_pc(void* context) {
  if (!context) return nullptr;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

void write_record(int signal, const siginfo_t* info, void* context) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);

  Line path;
  path.add(g_folder);
  path.add("/crash-");
  path.add_signed(now.tv_sec);
  path.add("-");
  path.add_number(static_cast<std::uint64_t>(getpid()));
  path.add(kExtension);
  // O_EXCL makes the open fail rather than overwrite a record of the same second and process. Then
  // no record is written.
  const int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;

  Line head;
  head.add("signal=");
  head.add_number(static_cast<std::uint64_t>(signal));
  head.add("\ncode=");
  head.add_signed(info ? info->si_code : 0);
  head.add("\naddress=0x");
  head.add_number(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
  head.add("\ntime=");
  head.add_signed(now.tv_sec);
  head.add("\nrelease=");
  head.add(g_release);
  head.add("\nrun=");
  head.add(g_run);
  head.add("\nframes:\n");
  write_all(fd, head.text, head.size);

  // Frames from the interrupted code on; the handler's own come before it.
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  int first = 0;
  // Finding the interrupted pc skips the handler's own frames. When it is not found, first stays 0
  // and every frame is written.
  if (void* pc = interrupted_pc(context)) {
    for (int i = 0; i < count; ++i)
      if (frames[i] == pc) {
        first = i;
        break;
      }
  }
  // Writes one line per frame to the file; these are the lines read back after "frames:".
  if (count > first) backtrace_symbols_fd(frames + first, count - first, fd);
  ::close(fd);
}

// Only signals in kSignals are installed for on_crash, so the fallback 0 is not reached from the
// handler.
std::size_t slot_of(int signal) {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == signal) return i;
  return 0;
}

void on_crash(int signal, siginfo_t* info, void* context) {
  // exchange sets the flag and reports whether it was already set, so only the first entry in the
  // process writes a record.
  if (!g_entered.exchange(true)) write_record(signal, info, context);

  // Hand the signal on to what was there before us; an ignored fault would
  // only repeat, so it gets the default action.
  struct sigaction next = g_previous[slot_of(signal)];
  if (!(next.sa_flags & SA_SIGINFO) && next.sa_handler == SIG_IGN) {
    next.sa_handler = SIG_DFL;
    next.sa_flags = 0;
  }
  // With the previous action restored, the repeated fault or re-raised signal goes to it instead
  // of back here.
  sigaction(signal, &next, nullptr);
  // A fault raised by the hardware happens again when the handler returns;
  // a sent signal (raise, abort, kill) has to be sent again. It stays blocked
  // until the handler returns.
  if (!info || info->si_code <= 0) raise(signal);
}

bool ensure_alt_stack() {
  stack_t current{};
  // An enabled alternate stack of at least kAltStackSize is left as it is.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize)
    return true;
  // Kept for the life of the process (the thread's signal stack), and held
  // here so that leak checkers see it in use.
  static std::mutex kept_mutex;
  static auto* kept = new std::vector<std::unique_ptr<char[]>>;
  stack_t stack{};
  {
    std::lock_guard lock(kept_mutex);
    // Each thread that needs a new stack gets its own buffer, added to the list and never freed.
    stack.ss_sp = kept->emplace_back(new char[kAltStackSize]).get();
  }
  stack.ss_size = kAltStackSize;
  return sigaltstack(&stack, nullptr) == 0;
}

bool copy_text(char* into, std::size_t capacity, const std::string& text) {
  // A text that fills the capacity is refused, since the terminating null needs one more byte.
  if (text.size() >= capacity) return false;
  std::memcpy(into, text.c_str(), text.size() + 1);
  return true;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal " + std::to_string(signal);
  }
}

// "/usr/lib/libfoo.so(name+0x1a) [0x7f00]" into a Sentry frame.
nlohmann::json frame_of(const std::string& line) {
  nlohmann::json frame = nlohmann::json::object();
  const auto open = line.find('(');
  const auto close = line.find(')', open == std::string::npos ? 0 : open);
  const auto bracket = line.rfind('[');
  // Traced on the example: instruction_addr "0x7f00", package "/usr/lib/libfoo.so", function
  // "name". A symbol like "(+0x1a)" leaves function unset.
  if (bracket != std::string::npos) {
    const auto end = line.find(']', bracket);
    frame["instruction_addr"] = line.substr(bracket + 1, end == std::string::npos ? std::string::npos : end - bracket - 1);
  }
  if (open != std::string::npos && close != std::string::npos) {
    frame["package"] = line.substr(0, open);
    const std::string symbol = line.substr(open + 1, close - open - 1);
    const std::string name = symbol.substr(0, symbol.find('+'));
    if (!name.empty()) frame["function"] = name;
  } else {
    // Without parentheses the package is the text before the bracket, with trailing spaces
    // trimmed. Example: "./app [0x1]" gives "./app".
    std::string package = line.substr(0, bracket);
    while (!package.empty() && package.back() == ' ') package.pop_back();
    frame["package"] = package;
  }
  return frame;
}

}  // namespace

bool install_crash_handler(const std::filesystem::path& folder, const std::string& release, const std::string& run) {
  std::lock_guard lock(g_install_mutex);
  std::error_code ec = zembro_lib::utils::private_files::create_directories(folder);
  // The folder counts as made when it is a directory afterwards, whatever create_directories
  // reported.
  if (!std::filesystem::is_directory(folder, ec)) return false;
  // Room for the file name that the handler appends.
  if (!copy_text(g_folder, sizeof g_folder - 64, folder.string())) return false;
  // A release too long for its buffer is cut to 255 characters; a run too long becomes empty.
  if (!copy_text(g_release, sizeof g_release, release)) copy_text(g_release, sizeof g_release, release.substr(0, sizeof g_release - 1));
  if (!copy_text(g_run, sizeof g_run, run)) g_run[0] = '\0';
  // Runs before the installed check, so a later call refreshes the globals and gives the calling
  // thread its own stack.
  if (!ensure_alt_stack()) return false;
  if (g_installed) return true;

  // The first call loads the unwinder, which allocates; never in the handler.
  void* warm[2];
  backtrace(warm, 2);

  struct sigaction action {};
  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // All signals stay blocked while the handler runs, so nothing interrupts the record being
  // written.
  sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) return false;
  g_installed = true;
  return true;
}

std::vector<std::filesystem::path> pending_crash_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == kExtension) files.push_back(it->path());
  // Sorted by path, so the files come in a stable order.
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<CrashRecord> read_crash_record(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  CrashRecord record;
  bool have_signal = false;
  bool in_frames = false;
  std::string line;
  while (std::getline(in, line)) {
    if (in_frames) {
      // After "frames:" every nonempty line is a frame, even one holding "=".
      if (!line.empty()) record.frames.push_back(line);
      continue;
    }
    if (line == "frames:") {
      in_frames = true;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    try {
      if (key == "signal") {
        record.signal = std::stoi(value);
        // Only a positive signal makes the record valid. A file cut off before its signal line, or
        // with an unreadable one, is not returned.
        have_signal = record.signal > 0;
      } else if (key == "code") {
        record.code = std::stoi(value);
      } else if (key == "address") {
        record.address = value;
      } else if (key == "time") {
        record.time = std::stoll(value);
      } else if (key == "release") {
        record.release = value;
      } else if (key == "run") {
        record.run = value;
      }
    } catch (const std::exception&) {
      // a damaged value: the field keeps its default
    }
  }
  if (!have_signal) return std::nullopt;
  return record;
}

nlohmann::json crash_event(const CrashRecord& record) {
  const std::string text = "native crash: signal " + std::to_string(record.signal);
  nlohmann::json frames = nlohmann::json::array();
  // Sentry lists the outermost frame first.
  for (auto it = record.frames.rbegin(); it != record.frames.rend(); ++it) frames.push_back(frame_of(*it));

  nlohmann::json exception = {
      {"type", signal_name(record.signal)},
      {"value", text},
      {"mechanism",
       {{"type", "signalhandler"},
        {"handled", false},
        {"synthetic", true},
        {"meta", {{"signal", {{"number", record.signal}, {"code", record.code}, {"name", signal_name(record.signal)}}}}}}}};
  if (!frames.empty()) exception["stacktrace"] = {{"frames", frames}};

  nlohmann::json event = {
      {"level", "fatal"},
      {"message", {{"formatted", text}}},
      {"timestamp", rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(record.time)))},
      {"exception", {{"values", nlohmann::json::array({exception})}}},
  };
  if (!record.release.empty()) event["release"] = record.release;
  if (!record.address.empty()) event["extra"] = {{"crash_address", record.address}};
  return event;
}

}  // namespace framework::sentry
