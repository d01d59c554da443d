#include "framework/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "utils/process_lifetime.h"
#include "utils/private_files.h"
#include "utils/text.h"

namespace framework::log {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "ERROR";
    default: return "OFF";
  }
}

int page_level(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return 1;
    case spdlog::level::debug: return 2;
    case spdlog::level::info: return 3;
    case spdlog::level::warn: return 4;
    default: return 5;
  }
}

// Standard output and the file share one sink and its lock, so both get the
// lines in the same order. A line the file cannot take (disk full, folder
// gone) is counted, and every later line tries again (opening the file anew
// when it is gone), so the log comes back once there is room: its first line
// then says how many were lost.
class Writers final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void open(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    close_file();
    path_ = path;
    lost_ = 0;
    broken_line_ = false;
    open_file();
  }

  ~Writers() override { close_file(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // One record, one line, whatever text from outside (the service, the
    // network, a page) it quotes: a line end in it would forge a line.
    const std::string payload = zembro_lib::utils::text::one_line(std::string_view(msg.payload.data(), msg.payload.size()));
    std::string line = format_line(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()), payload);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    write_file(msg.time, line);
  }
  void flush_() override { std::fflush(stdout); }

 private:
  void open_file() {
    const auto open = [this] {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, zembro_lib::utils::private_files::kFileMode);
    };
    open();
    if (fd_ < 0 && errno == ENOENT) {
      zembro_lib::utils::private_files::create_directories(path_.parent_path());
      open();
    }
  }
  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The whole text, or false; a line cut off by a failure is ended by the next write.
  bool write_all(std::string_view text) {
    while (!text.empty()) {
      const auto written = ::write(fd_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      broken_line_ = true;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    broken_line_ = false;
    return true;
  }

  void write_file(spdlog::log_clock::time_point time, const std::string& line) {
    if (path_.empty()) return;
    if (fd_ < 0) open_file();
    if (fd_ < 0) {
      ++lost_;
      return;
    }
    if (broken_line_ || lost_ > 0) {
      std::string notice = broken_line_ ? "\n" : "";
      if (lost_ > 0) {
        notice += format_line(time, spdlog::level::info, "framework::log",
                              std::to_string(lost_) + (lost_ == 1 ? " log line was lost" : " log lines were lost"));
        notice += '\n';
      }
      if (!write_all(notice)) {
        ++lost_;
        retry_later();
        return;
      }
      lost_ = 0;
    }
    if (!write_all(line)) {
      ++lost_;
      retry_later();
    }
  }

  // The next line opens the path again, so a file or folder removed meanwhile is made anew.
  void retry_later() { close_file(); }

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t lost_ = 0;
  bool broken_line_ = false;
};

// The pages come last and are called without the writers' lock: forwarding
// may wait for the main thread, which may itself be logging.
class Forwarder final : public spdlog::sinks::sink {
 public:
  using Forward = std::function<void(const std::string&, int)>;
  void set(Forward f) {
    auto shared = f ? std::make_shared<const Forward>(std::move(f)) : nullptr;
    std::lock_guard lock(mutex_);
    forward_ = std::move(shared);
  }
  void log(const spdlog::details::log_msg& msg) override {
    std::shared_ptr<const Forward> forward;
    {
      std::lock_guard lock(mutex_);
      forward = forward_;
    }
    if (forward)
      (*forward)(zembro_lib::utils::text::one_line(std::string_view(msg.payload.data(), msg.payload.size())),
                 page_level(msg.level));
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::mutex mutex_;
  std::shared_ptr<const Forward> forward_;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Writers> writers = std::make_shared<Writers>();
  std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Outlives every static logger user and every thread that logs at exit.
Registry& registry() { return zembro_lib::utils::process_lifetime<Registry>(); }

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), spdlog::sinks_init_list{r.writers, r.forwarder});
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

void open_file(const std::filesystem::path& folder, const std::string& stem, std::uintmax_t size_limit) {
  zembro_lib::utils::private_files::create_directories(folder);
  const auto path = folder / (stem + ".log");
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > size_limit) std::filesystem::remove(path, ec);
  registry().writers->open(path);
}

void forward_to(std::function<void(const std::string& message, int level)> forward) {
  registry().forwarder->set(std::move(forward));
}

std::string format_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                        std::string_view target, std::string_view message) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &utc);
  std::string line = stamp;
  line += '[';
  line += level_name(level);
  line += "][";
  line += target;
  line += "] ";
  line += message;
  return line;
}

void flush() { registry().writers->flush(); }

}  // namespace framework::log
