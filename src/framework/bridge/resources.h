#pragma once
// Handles the pages hold on core objects (open files, stores): small integer
// ids, shared by every service and closed with "plugin:resources|close".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace framework {

struct Resource {
  virtual ~Resource() = default;
};

class Resources {
 public:
  using Id = std::uint32_t;

  Id add(std::shared_ptr<Resource> resource);
  // Throws std::invalid_argument when the id is unknown or of another kind.
  template <typename T>
  std::shared_ptr<T> get(Id id) const {
    auto typed = std::dynamic_pointer_cast<T>(find(id));
    if (!typed) throw std::invalid_argument("resource id " + std::to_string(id) + " is invalid");
    return typed;
  }
  // Forgets the id; the object lives on while someone still uses it.
  void close(Id id);

 private:
  std::shared_ptr<Resource> find(Id id) const;
  mutable std::mutex mutex_;
  std::map<Id, std::shared_ptr<Resource>> table_;
  Id next_ = 1;
};

}  // namespace framework
