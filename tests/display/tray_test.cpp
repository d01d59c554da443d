// Menus and tray icons made by a page through the bridge, as the main
// window's tray service makes them.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/services/plugins.h"
#include "framework/services/tray.h"
#include "support/page_driver.h"
#include "support/secret_service.h"
#include "support/temp_home.h"

// The asset table the pages load from; run_app points every context at it.
const framework::AssetTable& quorvel_test_assets();

namespace {
namespace fs = std::filesystem;
using test_support::PageDriver;

// Builds the program context with one 320 × 200 window labelled "main", which the scripts address
// by that label. It then runs the body through run_pages and returns its exit code, which each
// test requires to be 0.
int run_app(const test_support::PageBody& body) {
  framework::WindowConfig main;
  main.label = "main";
  main.title = "Tray probe";
  main.width = 320;
  main.height = 200;
  auto context = zembro_lib::context::build();
  context.config.windows = {main};
  context.assets = &quorvel_test_assets();
  framework::Builder builder;
  return test_support::run_pages(builder, std::move(context), body);
}

// The tray service's three entries, the channel collecting picks in window.picked.
constexpr const char* kMakeMenu = R"JS(
  window.picked = [];
  const menu = await __QUORVEL__.invoke("plugin:menu|new", {
    items: [{id: "about", text: "About Quorvel"}, {id: "update", text: "Check for update"}, {id: "quit", text: "Quit"}],
    handler: __QUORVEL__.channel((m) => window.picked.push(m))});
)JS";

TEST(Tray, MenuAndTrayAnswerAndPicksReachTheChannel) {
  test_support::TempHome home;
  nlohmann::json made, picked, reopened;
  fs::path icon;
  ASSERT_EQ(run_app([&](framework::App& app, PageDriver& page) {
              // The script looks up the id "main" before and after creating the tray, then tries
              // to create a second tray with the same id, catching the error as text.
              made = page.run(app, "main", std::string(kMakeMenu) + R"JS(
                const q = window.__QUORVEL__;
                const before = await q.invoke("plugin:tray|get_by_id", {id: "main"});
                const icon = await q.invoke("plugin:app|default_window_icon", {});
                const tray = await q.invoke("plugin:tray|new", {
                  options: {id: "main", icon, menu: menu.rid, menuOnLeftClick: false, tooltip: "Quorvel"},
                  handler: q.channel(() => {})});
                const after = await q.invoke("plugin:tray|get_by_id", {id: "main"});
                let second;
                try { await q.invoke("plugin:tray|new", {options: {id: "main", icon, menu: menu.rid}}); second = "made"; }
                catch (e) { second = String(e); }
                return {before, menu, tray, after, second};)JS");
              const auto menu = made["menu"]["rid"].get<framework::Resources::Id>();
              framework::services::tray::activate_menu_item(app, menu, "update");
              framework::services::tray::activate_menu_item(app, menu, "quit");
              // An unknown item id throws and sends nothing to the channel. That is why exactly
              // two picks are expected.
              EXPECT_THROW(framework::services::tray::activate_menu_item(app, menu, "settings"), std::invalid_argument);
              // Polls at most 100 × 50 ms = 5 s, and stops as soon as both picks have arrived.
              picked = page.run(app, "main", R"JS(
                for (let i = 0; i < 100 && window.picked.length < 2; ++i) await new Promise((r) => setTimeout(r, 50));
                return window.picked;)JS");
              icon = framework::services::tray::icon_file(app, made["tray"]["rid"].get<framework::Resources::Id>());
              // A closed handle: the icon lives on and get_by_id hands out a new one.
              reopened = page.run(app, "main", R"JS(
                await __QUORVEL__.invoke("plugin:resources|close", {rid: )JS" + made["tray"]["rid"].dump() + R"JS(});
                return await __QUORVEL__.invoke("plugin:tray|get_by_id", {id: "main"});)JS");
              // The new handle from get_by_id resolves to the same icon file, so closing the
              // handle did not remove or rebuild the tray.
              EXPECT_EQ(framework::services::tray::icon_file(app, reopened.get<framework::Resources::Id>()), icon);
            }),
            0);
  EXPECT_EQ(made["before"], nullptr);
  ASSERT_TRUE(made["menu"]["rid"].is_number_unsigned()) << made;
  EXPECT_TRUE(made["menu"]["id"].is_string());
  ASSERT_TRUE(made["tray"]["rid"].is_number_unsigned()) << made;
  EXPECT_EQ(made["tray"]["id"], "main");
  // While the first handle is open, get_by_id returns that same rid.
  EXPECT_EQ(made["after"], made["tray"]["rid"]);
  EXPECT_EQ(made["second"], "a tray icon with the id `main` exists already");
  EXPECT_EQ(picked, nlohmann::json::parse(R"([{"id":"update"},{"id":"quit"}])"));
  ASSERT_TRUE(reopened.is_number_unsigned()) << reopened;
  // After the handle is closed, get_by_id hands out a different rid for the same tray.
  EXPECT_NE(reopened, made["tray"]["rid"]);

  // A 32x32 PNG in a folder only this user may use.
  EXPECT_EQ(icon.parent_path(), home.root() / "XDG_RUNTIME_DIR" / "quorvel" / "tray");
  struct stat info {};
  ASSERT_EQ(::stat(icon.parent_path().c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits; 0700 means that only the owner can read,
  // write or enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::ifstream in(icon, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), {});
  // More than 24 bytes keeps substr(16, 8) in range.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // In the PNG layout, the 8-byte signature and the chunk's length and type put width and height
  // at bytes 16..23, big-endian; 0x20 = 32. The explicit length 8 is needed because the text has
  // NUL bytes, where the constructor would otherwise stop.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));  // IHDR width, height
}

// One refused call: the command after "plugin:", its arguments as JS source spliced into the
// script, and the exact text String(e) must give.
struct BadCall {
  const char* command;
  const char* args;  // JS object text; `ch` is a channel, `icon` the default icon
  const char* error;
};

// Results are matched to this table by index, so order matters. Sizes follow width × height × 4:
// 32 × 32 × 4 = 4096, so btoa('abcd') decoding to 4 bytes is refused. A 16 × 16 icon needs 1024
// bytes, but the default icon's rgba holds 4096.
const BadCall kBadCalls[] = {
    {"menu|new", "{handler: ch}", "invalid argument `items`: expected an array of items {id, text}"},
    {"menu|new", "{items: 'about', handler: ch}", "invalid argument `items`: expected an array of items {id, text}"},
    {"menu|new", "{items: [{id: 'about', text: 'About'}, {id: 'quit'}], handler: ch}",
     "invalid argument `items[1]`: expected an item {id: string, text: string}"},
    {"menu|new", "{items: [{id: 'about', text: 'About'}]}", "invalid argument `handler`: expected a channel"},
    {"tray|new", "{}", "invalid argument `options`: expected an object {id, icon, menu?, menuOnLeftClick?, tooltip?}"},
    {"tray|new", "{options: {icon}}", "invalid argument `options.id`: expected a string"},
    {"tray|new", "{options: {id: 'bad'}}", "invalid argument `options.icon`: expected an icon {width, height, rgba}"},
    {"tray|new", "{options: {id: 'bad', icon: {width: 32, height: 32, rgba: btoa('abcd')}}}",
     "invalid argument `options.icon`: expected 4096 bytes of RGBA for 32x32, got 4"},
    {"tray|new", "{options: {id: 'bad', icon: {width: 16, height: 16, rgba: icon.rgba}}}",
     "invalid argument `options.icon`: expected 1024 bytes of RGBA for 16x16, got 4096"},
    {"tray|new", "{options: {id: 'bad', icon: {width: 0, height: 32, rgba: ''}}}",
     "invalid argument `options.icon`: expected width and height from 1 to 1024"},
    {"tray|new", "{options: {id: 'bad', icon: {width: 32, height: 32, rgba: '%%%'}}}",
     "invalid argument `options.icon`: expected `rgba` as Base64 text"},
    {"tray|new", "{options: {id: 'bad', icon, menu: 4000000}}",
     "invalid argument `options.menu`: expected the rid of a menu"},
    {"tray|new", "{options: {id: 'bad', icon, tooltip: 5}}", "invalid argument `options.tooltip`: expected a string"},
    {"tray|get_by_id", "{}", "invalid argument `id`: expected a string"},
};

TEST(Tray, BadArgumentsAreRefusedAndMakeNothing) {
  test_support::TempHome home;
  // The icon folder swapped for a link elsewhere: no icon is written there.
  const fs::path elsewhere = home.root() / "elsewhere";
  // The icon folder's path is replaced by a symlink to `elsewhere`. create_directories on the
  // parent is needed because create_directory_symlink makes no parent folders.
  const fs::path folder = home.root() / "XDG_RUNTIME_DIR" / "quorvel" / "tray";
  fs::create_directories(elsewhere);
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(elsewhere, folder);
  nlohmann::json errors;
  ASSERT_EQ(run_app([&](framework::App& app, PageDriver& page) {
              // Each call sits in its own try/catch, pushing 'accepted' or the error text, so one
              // failure does not stop the rest. After the table come the 'linked' tray and a
              // lookup of 'bad'.
              std::string calls = "const ch = __QUORVEL__.channel(() => {});"
                                  "const icon = await __QUORVEL__.invoke('plugin:app|default_window_icon', {});"
                                  "const out = [];";
              for (const auto& c : kBadCalls)
                calls += std::string("try { await __QUORVEL__.invoke('plugin:") + c.command + "', " + c.args +
                         "); out.push('accepted'); } catch (e) { out.push(String(e)); }";
              calls += "try { await __QUORVEL__.invoke('plugin:tray|new', {options: {id: 'linked', icon}}); "
                       "out.push('accepted'); } catch (e) { out.push(String(e)); }";
              calls += "out.push(await __QUORVEL__.invoke('plugin:tray|get_by_id', {id: 'bad'})); return out;";
              errors = page.run(app, "main", calls);
            }),
            0);
  // Two results follow the table: the refused 'linked' tray and the lookup of 'bad'.
  ASSERT_EQ(errors.size(), std::size(kBadCalls) + 2) << errors;
  for (std::size_t i = 0; i < std::size(kBadCalls); ++i)
    EXPECT_EQ(errors[i], kBadCalls[i].error) << kBadCalls[i].command << " " << kBadCalls[i].args;
  EXPECT_EQ(errors[std::size(kBadCalls)], "the tray icon folder " + folder.string() + " is not a private folder");
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // None of the attempts with id 'bad' registered a tray, so the lookup gives null.
  EXPECT_EQ(errors.back(), nullptr) << "a refused tray was registered";
}

// The unique names on the bus that belong to this process.
std::vector<std::string> own_bus_names(const test_support::PrivateSessionBus& bus) {
  // Unique names are the quoted ":" names in the reply, such as ":1.42". Each is asked for its
  // process id, and only names whose reply holds "uint32 <this pid>" are kept.
  const std::string names = bus.send("--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames");
  std::vector<std::string> own;
  const std::regex unique("\"(:[0-9.]+)\"");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), unique); it != std::sregex_iterator(); ++it) {
    const auto pid = bus.send("--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.GetConnectionUnixProcessID string:" + (*it)[1].str());
    if (pid.find("uint32 " + std::to_string(::getpid())) != std::string::npos) own.push_back((*it)[1]);
  }
  return own;
}

// The host's secondary activation (a middle click on the icon) is the
// "Left" click of the pages' handler; the menu opens on the other clicks.
TEST(Tray, SecondaryActivationIsALeftClick) {
  test_support::TempHome home;
  test_support::PrivateSessionBus bus(home.root());
  // Set before the app starts, with overwrite on, so the tray's indicator connects to the private
  // bus and not the user's.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  nlohmann::json clicks, picked;
  ASSERT_EQ(run_app([&](framework::App& app, PageDriver& page) {
              page.run(app, "main", std::string(kMakeMenu) + R"JS(
                window.clicks = [];
                const icon = await __QUORVEL__.invoke("plugin:app|default_window_icon", {});
                await __QUORVEL__.invoke("plugin:tray|new", {
                  options: {id: "main", icon, menu: menu.rid, menuOnLeftClick: false},
                  handler: __QUORVEL__.channel((m) => window.clicks.push(m))});)JS");
              // The indicator registers its object once it has the bus.
              for (int attempt = 0; attempt < 40 && clicks.empty(); ++attempt) {
                // The activation goes to every one of the process's names, since the test does not
                // pick the one holding the tray object. Each round then waits up to 10 × 50 ms.
                for (const auto& name : own_bus_names(bus))
                  bus.send("--dest=" + name + " /org/ayatana/NotificationItem/quorvel_tray_1 "
                           "org.kde.StatusNotifierItem.SecondaryActivate int32:0 int32:0");
                clicks = page.run(app, "main", R"JS(
                  for (let i = 0; i < 10 && !window.clicks.length; ++i) await new Promise((r) => setTimeout(r, 50));
                  return window.clicks;)JS");
              }
              // Read after the click, to show that the click did not also pick a menu item.
              picked = page.run(app, "main", "return window.picked;");
            }),
            0);
  ASSERT_FALSE(clicks.empty()) << "no click reached the handler";
  // The host's secondary activation is expected to arrive as a left-button Up click for the tray
  // with id "main".
  EXPECT_EQ(clicks[0], nlohmann::json::parse(R"({"type":"Click","id":"main","button":"Left","buttonState":"Up"})"));
  EXPECT_EQ(picked, nlohmann::json::array()) << "the click picked a menu item";
}

}  // namespace
