#include "framework/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "utils/process_lifetime.h"
#include "utils/private_files.h"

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
// lines in the same order.
class Writers final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void open(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    file_.close();
    file_.clear();
    file_.open(path, std::ios::app | std::ios::binary);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    std::string line = format_line(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()), payload);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (file_.is_open()) file_.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  void flush_() override {
    std::fflush(stdout);
    if (file_.is_open()) file_.flush();
  }

 private:
  std::ofstream file_;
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
    if (forward) (*forward)(std::string(msg.payload.data(), msg.payload.size()), page_level(msg.level));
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
  // Made 0600 before the stream opens it (a log already there keeps its mode).
  if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                            zembro_lib::utils::private_files::kFileMode);
      fd >= 0)
    ::close(fd);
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
