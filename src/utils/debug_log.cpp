/*
 * Keeps one process-wide sink under a mutex; every line goes through write, which drops the line
 * while no sink is set.
 */
#include "utils/debug_log.h"

#include <mutex>
#include <string>

namespace zembro_lib::utils::debug_log {
namespace {

std::mutex sink_lock;
Sink& current() {
  static Sink sink;
  return sink;
}

}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_lock);
  current() = std::move(sink);
}

void write(std::string_view target, std::string_view message) {
  // The sink is copied under the lock and called outside it, so a sink may log or replace itself
  // without deadlock.
  Sink sink;
  {
    std::lock_guard lock(sink_lock);
    sink = current();
  }
  if (sink) sink(target, message);
}

void dropped(std::string_view target, std::string_view what, std::string_view reason) {
  write(target, std::string(what) + ": " + std::string(reason));
}

void dropped(std::string_view target, std::string_view what, const std::exception& e) {
  dropped(target, what, std::string_view(e.what()));
}

}  // namespace zembro_lib::utils::debug_log
