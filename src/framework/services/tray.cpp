// Tray icons over AppIndicator (see tray.h).

#include "framework/services/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "framework/assets/png.h"
#include "framework/bridge/base64.h"
#include "framework/bridge/channel.h"
#include "framework/log.h"
#include "framework/runtime/main_thread.h"
#include "framework/services/args.h"
#include "framework/services/menu.h"
#include "framework/services/plugins.h"
#include "utils/shared_library.h"

namespace framework::services::tray {
namespace {

namespace fs = std::filesystem;

// Largest width and height `read_icon` accepts; at that size the decoded RGBA is 1024*1024*4 =
// 4194304 bytes.
constexpr int kMaxIconSide = 1024;

// Throws `std::invalid_argument` shaped as "invalid argument `options.id`: expected a string";
// callers rely on it never returning.
[[noreturn]] void invalid(const std::string& key, const std::string& expected) {
  throw std::invalid_argument("invalid argument `" + key + "`: expected " + expected);
}

struct IconSpec {
  int width;
  int height;
  std::vector<std::uint8_t> rgba;
};

// Width and height must be integers from 1 to `kMaxIconSide`, and rgba must be Base64 text
// decoding to exactly width*height*4 bytes, so a 16x16 icon needs 1024 bytes; every failure throws
// for `options.icon`.
IconSpec read_icon(const nlohmann::json& options) {
  const std::string side = "width and height from 1 to " + std::to_string(kMaxIconSide);
  if (!options.contains("icon") || !options["icon"].is_object()) invalid("options.icon", "an icon {width, height, rgba}");
  const auto& icon = options["icon"];
  // The range is checked on the int64 value, so a huge or negative number is refused before
  // `get<int>` narrows it.
  for (const char* key : {"width", "height"})
    if (!icon.contains(key) || !icon[key].is_number_integer() || icon[key].get<std::int64_t>() < 1 ||
        icon[key].get<std::int64_t>() > kMaxIconSide)
      invalid("options.icon", side);
  IconSpec spec{icon["width"].get<int>(), icon["height"].get<int>(), {}};
  std::optional<std::vector<std::uint8_t>> rgba;
  // A missing rgba, a non-string and text that `base64::decode` rejects all leave `rgba` empty and
  // end in the same error.
  if (icon.contains("rgba") && icon["rgba"].is_string()) rgba = base64::decode(icon["rgba"].get<std::string>());
  if (!rgba) invalid("options.icon", "`rgba` as Base64 text");
  // Both sides are at most `kMaxIconSide`, so the size_t product stays at most 4194304.
  const auto expected = static_cast<std::size_t>(spec.width) * spec.height * 4;
  if (rgba->size() != expected)
    invalid("options.icon", std::to_string(expected) + " bytes of RGBA for " + std::to_string(spec.width) + "x" +
                                std::to_string(spec.height) + ", got " + std::to_string(rgba->size()));
  spec.rgba = std::move(*rgba);
  return spec;
}

// A folder only this user can use: the icon files are looked up by name, so
// nobody else may put files there or swap the folder for a link.
fs::path private_folder(const App& app) {
  // `create_directories` reports into `ec` instead of throwing; whether the folder is usable is
  // decided by the checks below.
  const fs::path folder = app.path().runtime_dir() / app.path().identifier() / "tray";
  std::error_code ec;
  fs::create_directories(folder, ec);
  struct stat info {};
  // `lstat` does not follow a symlink, so a link in place of the folder fails `S_ISDIR`; the owner
  // must be the effective user, and chmod 0700 shuts out everyone else; any failed step throws.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      ::chmod(folder.c_str(), 0700) != 0)
    throw std::runtime_error("the tray icon folder " + folder.string() + " is not a private folder");
  return folder;
}

// Writes folder/stem.png, e.g. "icon-3.png", adding context to the writer's `runtime_error`; the
// returned path is what `icon_file` later reports.
fs::path write_png(const fs::path& folder, const std::string& stem, const IconSpec& icon) {
  const fs::path file = folder / (stem + ".png");
  try {
    framework::write_png(file, icon.width, icon.height, icon.rgba);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("the tray icon could not be written: ") + e.what());
  }
  return file;
}

// The indicator library, opened when the first tray icon is made: with its
// menu and indicator libraries it is five more that every start would load
// before `main` for an icon the page makes after it has loaded.
#define QUORVEL_INDICATOR_FUNCTIONS(F) \
  F(app_indicator_new_with_path) F(app_indicator_set_title) F(app_indicator_set_menu) F(app_indicator_set_status)

// Has a callable member for each name in `QUORVEL_INDICATOR_FUNCTIONS`; `create` calls them as
// `lib.app_indicator_...`.
struct IndicatorApi {
  QUORVEL_LIBRARY_FUNCTIONS(QUORVEL_INDICATOR_FUNCTIONS)
};

const IndicatorApi& indicator_library() {
  namespace utils = zembro_lib::utils;
  // The function-local static runs the load once, on first use; a failed load stays as an empty
  // optional and is not tried again.
  static const std::optional<IndicatorApi> opened = utils::open_table<IndicatorApi>(
      [](utils::LibraryTable& table, IndicatorApi& api) {
        table.open("libayatana-appindicator3.so.1");
        QUORVEL_LIBRARY_FIND(QUORVEL_INDICATOR_FUNCTIONS)
      },
      [](const std::string& why) { log::get("framework::services::tray")->error("the tray cannot be shown: {}", why); });
  // After a failed load every call throws here, so `create` refuses each new tray icon with
  // `runtime_error`.
  if (!opened) throw std::runtime_error("the tray cannot be shown: its indicator library is missing");
  return *opened;
}

// A tray icon as a page-reachable resource: holds the indicator reference, keeps its menu alive
// and sends clicks on the optional channel.
class TrayIcon final : public Resource {
 public:
  TrayIcon(std::string id, AppIndicator* indicator, std::shared_ptr<menu::Menu> menu, std::optional<Channel> handler,
           fs::path icon)
      : id_(std::move(id)),
        indicator_(indicator),
        menu_(std::move(menu)),
        handler_(std::move(handler)),
        icon_(std::move(icon)) {}
  // The unref is posted to the main thread, where the indicator was made, so the last owner may
  // drop the icon on any thread; the pointer is captured by value because this object is gone when
  // it runs.
  ~TrayIcon() override {
    main_thread::post([indicator = indicator_] { g_object_unref(indicator); });
  }
  // A copy would hold the same indicator and unref it a second time.
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const std::string& id() const { return id_; }
  const fs::path& icon() const { return icon_; }
  // Without a handler the click is dropped.
  void clicked() const {
    if (handler_) handler_->send({{"type", "Click"}, {"id", id_}, {"button", "Left"}, {"buttonState", "Up"}});
  }

 private:
  std::string id_;
  AppIndicator* indicator_;
  std::shared_ptr<menu::Menu> menu_;  // the indicator shows it; kept while the icon lives
  std::optional<Channel> handler_;
  fs::path icon_;
};

// The indicator answers the host's SecondaryActivate itself and offers no
// signal for it; watching the session bus for that call is the only way to
// hear of the click without adding an item to the menu.
struct ClickWatch {
  // Compared exactly with the path of each incoming call; built from the indicator id.
  std::string object_path;
  // Weak, so the bus filter does not keep the icon alive; a click after the icon is gone does
  // nothing.
  std::weak_ptr<TrayIcon> icon;
};

// Filter on the session connection: ignores outgoing messages and anything but method calls, then
// matches the object path and the member name. Returning the message unchanged lets it reach the
// indicator as usual.
GDBusMessage* watch_clicks(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  const auto* watch = static_cast<ClickWatch*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  if (!member || !path || watch->object_path != path) return message;
  if (std::string_view(member) != "SecondaryActivate" && std::string_view(member) != "XAyatanaSecondaryActivate")
    return message;
  // `lock` runs on the main thread, so whether the icon still exists is decided when the task
  // runs, not when the call arrived.
  main_thread::post([icon = watch->icon] {
    if (auto i = icon.lock()) i->clicked();
  });
  return message;  // the indicator still answers the call
}

// Adds one filter per icon to the shared session connection; GDBus owns the `ClickWatch` and
// deletes it through the destroy lambda when the filter is removed.
void watch_secondary_activate(const std::string& indicator_id, const std::shared_ptr<TrayIcon>& icon) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // No session bus: the indicator falls back to its own icon, which gives
    // no clicks either.
    if (error) g_error_free(error);
    return;
  }
  // For the second icon the watched path is "/org/ayatana/NotificationItem/quorvel_tray_2".
  g_dbus_connection_add_filter(bus, watch_clicks,
                               new ClickWatch{"/org/ayatana/NotificationItem/" + indicator_id, icon},
                               [](gpointer data) { delete static_cast<ClickWatch*>(data); });
  g_object_unref(bus);  // the shared connection lives on with the filter
}

struct Entry {
  std::shared_ptr<TrayIcon> icon;  // trays live until the program ends
  // The rid last handed to the pages; `live_rid` replaces it once that resource has been closed.
  Resources::Id rid;
};

// The tray icons of one application, by id.
struct Registry {
  // `create` holds it from the duplicate check until the entry is stored, so two calls with the
  // same id cannot both pass.
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  // Counts icons made; it only grows, so the third icon gets "icon-3" and "quorvel_tray_3" and
  // names never collide.
  unsigned made = 0;
};

// An absent or null key gives nullopt; any other value must be a channel of the calling window, or
// the call fails naming the key.
std::optional<Channel> optional_channel(const App& app, const Invocation& call, const char* key) {
  if (!call.args.contains(key) || call.args[key].is_null()) return std::nullopt;
  auto channel = Channel::from_arg(app, call.window_label, call.args[key]);
  if (!channel) invalid(key, "a channel");
  return channel;
}

// The rid under which the pages reach the entry; a fresh one when theirs was closed.
Resources::Id live_rid(const App& app, Entry& entry) {
  // `get` throws `invalid_argument` once the pages closed the rid; the same `TrayIcon` is then
  // added again and the new rid stored, so later lookups return it.
  try {
    app.resources().get<TrayIcon>(entry.rid);
  } catch (const std::invalid_argument&) {
    entry.rid = app.resources().add(entry.icon);
  }
  return entry.rid;
}

// Every option is checked before the lock is taken, so a refused request writes no file and makes
// no indicator; the answer is {rid, id}.
nlohmann::ordered_json create(App& app, Registry& registry, const Invocation& call) {
  if (!call.args.is_object() || !call.args.contains("options") || !call.args["options"].is_object())
    invalid("options", "an object {id, icon, menu?, menuOnLeftClick?, tooltip?}");
  const auto& options = call.args["options"];
  if (!options.contains("id") || !options["id"].is_string()) invalid("options.id", "a string");
  const std::string id = options["id"].get<std::string>();
  const IconSpec icon = read_icon(options);
  std::shared_ptr<menu::Menu> menu;
  if (options.contains("menu") && !options["menu"].is_null()) {
    // The rid must be an unsigned integer that `get` resolves to a `menu::Menu`.
    if (!options["menu"].is_number_unsigned()) invalid("options.menu", "a menu rid");
    try {
      menu = app.resources().get<menu::Menu>(options["menu"].get<Resources::Id>());
    } catch (const std::invalid_argument&) {
      invalid("options.menu", "the rid of a menu");
    }
  }
  std::optional<std::string> tooltip;
  if (options.contains("tooltip") && !options["tooltip"].is_null()) {
    if (!options["tooltip"].is_string()) invalid("options.tooltip", "a string");
    tooltip = options["tooltip"].get<std::string>();
  }
  if (options.contains("menuOnLeftClick") && !options["menuOnLeftClick"].is_null() &&
      !options["menuOnLeftClick"].is_boolean())
    invalid("options.menuOnLeftClick", "a boolean");  // the indicator opens the menu on every click
  auto handler = optional_channel(app, call, "handler");

  std::lock_guard lock(registry.mutex);
  // Nothing in this file removes entries, so an id stays taken until the program ends.
  if (registry.entries.contains(id)) throw std::invalid_argument("a tray icon with the id `" + id + "` exists already");
  // The page's id stays out of file names and bus paths.
  const std::string stem = "icon-" + std::to_string(++registry.made);
  const std::string indicator_id = "quorvel_tray_" + std::to_string(registry.made);
  const fs::path file = write_png(private_folder(app), stem, icon);

  const IndicatorApi& lib = indicator_library();
  std::shared_ptr<TrayIcon> tray;
  // The by-reference captures rely on `run_sync` returning only after the lambda has run on the
  // main thread.
  main_thread::run_sync([&] {
    // The icon name is the stem without ".png" and the path is the private folder, which is how
    // the indicator finds the written file.
    AppIndicator* indicator = lib.app_indicator_new_with_path(indicator_id.c_str(), stem.c_str(),
                                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                              file.parent_path().c_str());
    if (tooltip) lib.app_indicator_set_title(indicator, tooltip->c_str());
    if (menu) lib.app_indicator_set_menu(indicator, menu->widget());
    lib.app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray = std::make_shared<TrayIcon>(id, indicator, menu, std::move(handler), file);
    // The watch gets the icon before any resource rid exists, so no click can name an icon the
    // pages cannot reach yet.
    watch_secondary_activate(indicator_id, tray);
  });
  // The registry keeps the same shared pointer, so the icon outlives the pages closing this rid.
  const Resources::Id rid = app.resources().add(tray);
  registry.entries.emplace(id, Entry{tray, rid});
  nlohmann::ordered_json answer;
  answer["rid"] = rid;
  answer["id"] = id;
  return answer;
}

// Answers the rid for a known id, made fresh by `live_rid` if the old one was closed, or null for
// an unknown id.
nlohmann::ordered_json get_by_id(const App& app, Registry& registry, const Invocation& call) {
  const std::string id = string_arg(call.args, "id");
  std::lock_guard lock(registry.mutex);
  auto it = registry.entries.find(id);
  if (it == registry.entries.end()) return nullptr;
  return live_rid(app, it->second);
}

}  // namespace

// Throws for an rid that is not a live tray icon.
fs::path icon_file(const App& app, Resources::Id rid) { return app.resources().get<TrayIcon>(rid)->icon(); }

}  // namespace framework::services::tray

namespace framework::plugins {

Plugin tray() {
  Plugin p;
  p.name = "tray";
  // One `Registry` per plugin, shared by every call; returning false tells the caller the command
  // is not this plugin's.
  p.command = [registry = std::make_shared<services::tray::Registry>()](App& app, Invocation& call) {
    if (call.command == "new")
      call.responder.resolve(services::tray::create(app, *registry, call));
    else if (call.command == "get_by_id")
      call.responder.resolve(services::tray::get_by_id(app, *registry, call));
    else
      return false;
    return true;
  };
  return p;
}

}  // namespace framework::plugins
