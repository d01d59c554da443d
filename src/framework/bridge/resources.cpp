/*
 * Hands out ids from a counter starting at 1 and keeps them in a mutex-guarded map. find answers
 * null for an unknown id, and close throws for one.
 */
#include "framework/bridge/resources.h"

namespace framework {

Resources::Id Resources::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const Id id = next_++;
  table_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> Resources::find(Id id) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

void Resources::close(Id id) {
  std::lock_guard lock(mutex_);
  if (table_.erase(id) == 0) throw std::invalid_argument("resource id " + std::to_string(id) + " is invalid");
}

}  // namespace framework
