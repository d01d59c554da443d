#pragma once
// A value with a lock of its own that several threads hold handles to; the
// value lives as long as any handle does.

#include <memory>
#include <mutex>
#include <utility>

namespace zembro_lib::utils {

template <typename T>
class Cell {
 public:
  explicit Cell(T value = T{}) : value_(std::move(value)) {}

  // Access for as long as the guard lives (or until `unlock`).
  class Guard {
   public:
    explicit Guard(Cell& cell) : lock_(cell.mutex_), value_(&cell.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void unlock() { lock_.unlock(); }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guard lock() { return Guard(*this); }

  // Short accesses that take the lock only for the copy or the store.
  T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_;
};

template <typename T>
using SharedCell = std::shared_ptr<Cell<T>>;

template <typename T>
SharedCell<T> make_cell(T value = T{}) {
  return std::make_shared<Cell<T>>(std::move(value));
}

}  // namespace zembro_lib::utils
