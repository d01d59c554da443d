#pragma once
// The single-instance guard. The first launch listens on a Unix-domain socket
// in a folder only its user can write to; a later launch hands its argument
// list and working directory over that socket and then ends.
//
// Wire format, client to listener: a 4-byte big-endian body length (at most
// `kMaxMessage`), then the body: a 4-byte big-endian string count followed by
// that many strings, each a 4-byte big-endian length and its bytes; the first
// string is the working directory, the rest the arguments. Raw bytes rather
// than JSON so that arguments that are not UTF-8 arrive unchanged. The
// listener answers one byte (`kAccepted`) once the launch is taken.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/paths.h"

namespace framework {

// A program of this user runs and holds the guard, but this launch could not
// be handed to it (too long to send, it did not answer, or refused). The
// caller must not run beside it.
struct HandOverError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Launch {
  std::vector<std::string> args;  // the whole argument list, program first
  std::string cwd;

  // This process's own argument list and working directory.
  static Launch current();
  bool operator==(const Launch&) const = default;
};

class SingleInstance {
 public:
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;
  using Executor = std::function<void(std::function<void()>)>;

  static constexpr std::size_t kMaxMessage = 1 << 20;
  static constexpr unsigned char kAccepted = 1;

  // "<runtime dir>/<identifier>/<identifier>.sock"; when the runtime folder is
  // shared with other users (the temporary-folder fallback) the sub-folder is
  // "<identifier>-<uid>" so that no other user can claim the name first.
  static std::filesystem::path default_path(const PathResolver& paths);

  // Becomes the first instance, or hands `self` to the one that runs.
  // Answers the guard when this is the first instance: `on_second` is then
  // called through `executor` once per later launch. Answers nullopt when a
  // running instance of the same user has taken `self`; the caller should
  // end with exit code 0. A socket file left behind by a program that died
  // is removed and taken over. The folder of `socket_path` is created (0700)
  // when missing and must belong to this user and be writable by no one else.
  // Throws HandOverError when a running instance was found but did not take
  // `self`, or `self` could not be handed to it (its message would be over
  // `kMaxMessage`); the caller must then end without starting. Throws
  // std::runtime_error when no guard can be set up and no running instance
  // was found (a folder or path no instance could have used either); the
  // caller may then run unguarded. Later launches are read side by side, so
  // connections that say nothing or send rubbish hold up none of them.
  static std::optional<SingleInstance> acquire(const std::filesystem::path& socket_path, OnSecond on_second,
                                               Executor executor, Launch self = Launch::current());

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();  // stops listening and removes the socket file it made

  const std::filesystem::path& path() const;

 private:
  struct Listener;
  explicit SingleInstance(std::unique_ptr<Listener> listener);
  std::unique_ptr<Listener> listener_;
};

}  // namespace framework
