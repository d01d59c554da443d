/*
 * Turns accelerator text into key grabs on X11 and reports the grabbed keys. `parse` and
 * `keysym_of` agree on the code names KeyX, DigitN and FN. `start` opens its own xcb connection,
 * looks up one key code per shortcut, grabs it on the root window in four variants with and
 * without NumLock and CapsLock, then hands the connection to a detached thread running `listen`.
 * `listen` waits for key events, drops auto-repeat through `RepeatFilter`, strips the lock
 * modifiers and posts each matching press or release to the handler on the main thread.
 */
#include "framework/session/global_shortcut.h"

#include <cctype>
#include <map>
#include <memory>
#include <thread>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "framework/log.h"
#include "framework/runtime/main_thread.h"

namespace framework::global_shortcut {
namespace {

constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::uint16_t kCapsLock = XCB_MOD_MASK_LOCK;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The X keysym of a key code name.
std::optional<xcb_keysym_t> keysym_of(const std::string& code) {
  // "KeyI" gives the keysym `'i'`; only an uppercase letter after "Key" is accepted.
  if (code.size() == 4 && code.starts_with("Key") && std::isupper(static_cast<unsigned char>(code[3])))
    return static_cast<xcb_keysym_t>(std::tolower(static_cast<unsigned char>(code[3])));  // Latin-1 keysyms are the letters
  // "Digit7" gives the keysym `'7'`.
  if (code.size() == 6 && code.starts_with("Digit") && std::isdigit(static_cast<unsigned char>(code[5])))
    return static_cast<xcb_keysym_t>(code[5]);
  if (code.size() >= 2 && code[0] == 'F') {
    // `atoi` reads the number after 'F'; "F5" gives 5 and so 0xffbe + 4 = 0xffc2, while "FOO"
    // gives 0 and fails the range.
    const int n = std::atoi(code.c_str() + 1);
    if (n >= 1 && n <= 24) return static_cast<xcb_keysym_t>(0xffbe + n - 1);
  }
  return std::nullopt;
}

// Maps alt to Mod1 and super to Mod4, the same bits `listen` keeps when it compares.
std::uint16_t modifiers(const Shortcut& s) {
  std::uint16_t m = 0;
  if (s.shift) m |= XCB_MOD_MASK_SHIFT;
  if (s.control) m |= XCB_MOD_MASK_CONTROL;
  if (s.alt) m |= XCB_MOD_MASK_1;
  if (s.super) m |= XCB_MOD_MASK_4;
  return m;
}

struct Grab {
  Shortcut shortcut;
  xcb_keycode_t keycode;
  std::uint16_t mods;
};

// Key auto-repeat, told from real presses. The server repeats a held key
// either as presses alone (detectable auto-repeat) or as a release and a
// press with the same time stamp; both are dropped, so a held shortcut acts
// once, until its key is let go.
class RepeatFilter {
 public:
  // False for a repeated press.
  bool press(xcb_keycode_t key, xcb_timestamp_t time) {
    Key& k = keys_[key];
    // A press while already held, or one with the same time stamp as this key's last release,
    // counts as a repeat.
    const bool repeat = k.held || (k.released && k.released_at == time);
    k.held = true;
    return !repeat;
  }
  // The key is let go, whatever the modifiers are by now.
  void release(xcb_keycode_t key, xcb_timestamp_t time) { keys_[key] = Key{false, true, time}; }

 private:
  struct Key {
    bool held = false;
    bool released = false;
    xcb_timestamp_t released_at = 0;
  };
  std::map<xcb_keycode_t, Key> keys_;
};

void listen(xcb_connection_t* c, std::vector<Grab> grabs, Handler handler) {
  RepeatFilter repeats;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    // Masking with 0x7f clears the flag X sets on events sent by other clients, so those match as
    // key events too.
    const auto type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      const bool pressed = type == XCB_KEY_PRESS;
      bool fresh = true;
      // Releases are always fresh; only presses can be dropped as repeats.
      if (pressed) fresh = repeats.press(key->detail, key->time);
      else repeats.release(key->detail, key->time);
      // The lock modifiers and every other bit are stripped, so NumLock or CapsLock being on does
      // not stop a match against `mods`.
      const std::uint16_t state = key->state & ~(kNumLock | kCapsLock) &
                                  (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
      for (const auto& g : grabs) {
        if (!fresh || g.keycode != key->detail || g.mods != state) continue;
        // Each matching grab posts its own task with a copy of the handler; pressed is true for a
        // press and false for a release.
        main_thread::post([handler, shortcut = g.shortcut, pressed] { handler(shortcut, pressed); });
      }
    }
    std::free(event);
  }
  // Reached when `xcb_wait_for_event` returns null because the connection failed; the thread owns
  // the connection and closes it.
  xcb_disconnect(c);
}

}  // namespace

std::string Shortcut::text() const {
  std::string t;
  if (shift) t += "shift+";
  if (control) t += "control+";
  if (alt) t += "alt+";
  if (super) t += "super+";
  return t + code;
}

std::optional<Shortcut> parse(const std::string& accelerator) {
  Shortcut s;
  std::size_t start = 0;
  while (true) {
    const auto plus = accelerator.find('+', start);
    // Tokens are uppercased, so "ctrl+i" and "CTRL+I" parse alike; an empty token fails.
    const std::string token = upper(accelerator.substr(start, plus - start));
    if (plus == std::string::npos) {
      // The last token is the key: one letter becomes "KeyX", one digit "DigitN", and F1 to F24
      // are kept as they are.
      if (token.size() == 1 && std::isalpha(static_cast<unsigned char>(token[0]))) s.code = "Key" + token;
      else if (token.size() == 1 && std::isdigit(static_cast<unsigned char>(token[0]))) s.code = "Digit" + token;
      else if (token.size() >= 2 && token[0] == 'F' && keysym_of(token)) s.code = token;
      else return std::nullopt;
      return s;
    }
    if (token == "SHIFT") s.shift = true;
    else if (token == "CTRL" || token == "CONTROL" || token == "CMDORCTRL" || token == "COMMANDORCONTROL") s.control = true;
    else if (token == "ALT" || token == "OPTION") s.alt = true;
    else if (token == "SUPER" || token == "CMD" || token == "COMMAND" || token == "META") s.super = true;
    else return std::nullopt;
    start = plus + 1;
  }
}

bool start(std::vector<Shortcut> shortcuts, Handler handler) {
  static const auto logger = log::get("framework::global_shortcut");
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    logger->info("global shortcuts are off: no X server");
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
  std::vector<Grab> grabs;
  for (const auto& s : shortcuts) {
    // `xcb_key_symbols_get_keycode` returns a malloc'd list ended by `XCB_NO_SYMBOL`, freed by the
    // unique_ptr; only the first key code is grabbed.
    const auto sym = keysym_of(s.code);
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(sym ? xcb_key_symbols_get_keycode(symbols, *sym) : nullptr,
                                                                &std::free);
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
      logger->info("no key for the shortcut {}", s.text());
      continue;
    }
    const Grab grab{s, codes.get()[0], modifiers(s)};
    // Grabbing also with NumLock, CapsLock and both makes the shortcut fire whatever lock state is
    // on.
    for (std::uint16_t extra : {std::uint16_t{0}, kNumLock, kCapsLock, static_cast<std::uint16_t>(kNumLock | kCapsLock)}) {
      auto cookie = xcb_grab_key_checked(c, 0, screen->root, grab.mods | extra, grab.keycode, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        // Logged only for the plain variant, so each taken shortcut is reported once.
        if (extra == 0) logger->info("the shortcut {} is taken by another program", s.text());
        std::free(error);
      }
    }
    grabs.push_back(grab);
  }
  xcb_key_symbols_free(symbols);
  xcb_flush(c);
  // The detached thread takes over the connection and the grabs; `start` keeps nothing.
  std::thread(listen, c, std::move(grabs), std::move(handler)).detach();
  return true;
}

}  // namespace framework::global_shortcut
