#include "capture/events.h"

#include <memory>
#include <mutex>

namespace zembro_lib::events {
namespace {

std::mutex mutex;
std::shared_ptr<const Emitter> current;

}  // namespace

void set_emitter(Emitter emitter) {
  auto next = emitter ? std::make_shared<const Emitter>(std::move(emitter)) : nullptr;
  std::lock_guard lock(mutex);
  current = std::move(next);
}

void emit(const std::string& event, const nlohmann::json& payload) {
  std::shared_ptr<const Emitter> e;
  {
    std::lock_guard lock(mutex);
    e = current;
  }
  if (e) (*e)(event, payload);
}

}  // namespace zembro_lib::events
