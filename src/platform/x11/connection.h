#pragma once
// Shared xcb plumbing: one connection per user, atoms by name.

#include <memory>
#include <string>
#include <string_view>

#include <xcb/xcb.h>

namespace zembro_lib::platform::x11 {

class Connection {
 public:
  // Connects to $DISPLAY; throws std::runtime_error when no X server answers.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  xcb_atom_t atom(std::string_view name) const;  // XCB_ATOM_NONE when it cannot be made

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// A reply that frees itself.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* raw) { return Reply<T>(raw, &std::free); }

}  // namespace zembro_lib::platform::x11
