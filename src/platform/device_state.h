#pragma once
// The state of keyboard and mouse, asked for on demand, and the changes of
// the left and right mouse buttons as they happened.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zembro_lib::platform {

// The keys the input poller knows, in the order it reports them.
#define QUORVEL_KEYS(KEY)                                                                               \
  KEY(Key0) KEY(Key1) KEY(Key2) KEY(Key3) KEY(Key4) KEY(Key5) KEY(Key6) KEY(Key7) KEY(Key8) KEY(Key9)   \
  KEY(A) KEY(B) KEY(C) KEY(D) KEY(E) KEY(F) KEY(G) KEY(H) KEY(I) KEY(J) KEY(K) KEY(L) KEY(M)            \
  KEY(N) KEY(O) KEY(P) KEY(Q) KEY(R) KEY(S) KEY(T) KEY(U) KEY(V) KEY(W) KEY(X) KEY(Y) KEY(Z)            \
  KEY(F1) KEY(F2) KEY(F3) KEY(F4) KEY(F5) KEY(F6) KEY(F7) KEY(F8) KEY(F9) KEY(F10)                      \
  KEY(F11) KEY(F12) KEY(F13) KEY(F14) KEY(F15) KEY(F16) KEY(F17) KEY(F18) KEY(F19) KEY(F20)             \
  KEY(Numpad0) KEY(Numpad1) KEY(Numpad2) KEY(Numpad3) KEY(Numpad4) KEY(Numpad5)                         \
  KEY(Numpad6) KEY(Numpad7) KEY(Numpad8) KEY(Numpad9) KEY(NumpadAdd) KEY(NumpadSubtract)                \
  KEY(NumpadDivide) KEY(NumpadMultiply) KEY(NumpadEquals) KEY(NumpadEnter) KEY(NumpadDecimal)           \
  KEY(Escape) KEY(Space) KEY(LControl) KEY(RControl) KEY(LShift) KEY(RShift)                            \
  KEY(LOption) KEY(ROption) KEY(Command) KEY(Enter) KEY(Up) KEY(Down) KEY(Left) KEY(Right)              \
  KEY(Backspace) KEY(CapsLock) KEY(Tab) KEY(Home) KEY(End) KEY(PageUp) KEY(PageDown)                    \
  KEY(Insert) KEY(Delete) KEY(Grave) KEY(Minus) KEY(Equal) KEY(LeftBracket) KEY(RightBracket)           \
  KEY(BackSlash) KEY(Semicolon) KEY(Apostrophe) KEY(Comma) KEY(Dot) KEY(Slash)

enum class Key : std::uint8_t {
#define QUORVEL_KEY_ENUM(name) name,
  QUORVEL_KEYS(QUORVEL_KEY_ENUM)
#undef QUORVEL_KEY_ENUM
};

inline constexpr std::array key_names{
#define QUORVEL_KEY_NAME(name) std::string_view(#name),
    QUORVEL_KEYS(QUORVEL_KEY_NAME)
#undef QUORVEL_KEY_NAME
};
inline constexpr std::size_t key_count = key_names.size();
static_assert(key_count == 107);

constexpr std::string_view key_name(Key key) { return key_names[static_cast<std::size_t>(key)]; }

struct PointerState {
  std::int32_t x = 0;  // global display coordinates, points
  std::int32_t y = 0;
  bool left = false;
  bool right = false;
  bool middle = false;
};

enum class MouseButton : std::uint8_t { Left, Right };

// One press of a button that was up or release of one that was down, with
// where the pointer was when it was seen and the top-level window under it
// then (0: none, the desktop; absent: not known).
struct ButtonChange {
  MouseButton button = MouseButton::Left;
  bool down = false;
  std::int32_t x = 0;  // global display coordinates, points
  std::int32_t y = 0;
  std::optional<std::uint32_t> top_level;
};

// The changes since the previous take, oldest first, and the two buttons'
// state after the last of them.
struct ButtonChanges {
  std::vector<ButtonChange> changes;
  bool left = false;
  bool right = false;
};

class DeviceState {
 public:
  virtual ~DeviceState() = default;
  virtual std::vector<Key> keys_down() = 0;  // in the order of QUORVEL_KEYS
  virtual PointerState pointer() = 0;
  // Every press and release of the left and right buttons since the previous
  // call, however short; absent while no such stream can be had, when only
  // `pointer` tells the buttons.
  virtual std::optional<ButtonChanges> take_button_changes() { return std::nullopt; }
  // Returns once every change the window server had reported before the call
  // is in what the next `take_button_changes` gives, or after `limit` at most
  // (false then). True at once without a change stream: nothing waits.
  virtual bool settle(std::chrono::milliseconds limit) {
    (void)limit;
    return true;
  }
};

// The X11 query; it connects on first use and answers "nothing down" at
// (0, 0) while no display can be reached. Its button changes come from the
// XInput2 raw button events, watched from the first take on.
std::shared_ptr<DeviceState> make_device_state();

}  // namespace zembro_lib::platform
