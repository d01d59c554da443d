// Key-value stores: the file round trip, the changes each operation reports,
// and the page commands over a headless application.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "framework/services/plugins.h"
#include "framework/services/store.h"
#include "support/file_text.h"
#include "support/log_capture.h"
#include "support/plugin_call.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using framework::services::store::Store;
using nlohmann::ordered_json;

// The store file sits two folders below a root where neither folder exists yet. The reload by
// "again" finds all three keys, which shows that save created the folders. The temporary name
// checked after save is the file's path plus ".tmp-" and this process id, and it must be gone once
// save returns.
TEST(Store, SavesAndReloadsItsFile) {
  test_support::TempHome home;
  const fs::path file = home.root() / "deep" / "folder" / "s.dat";
  Store store(file, {{"theme", "light"}}, true);
  EXPECT_TRUE(store.reload().empty());  // no file: the defaults
  EXPECT_EQ(store.get("theme"), ordered_json("light"));
  store.set("screenCaptureRequested", true);
  store.set("count", 3);
  store.save();
  EXPECT_FALSE(fs::exists(file.string() + ".tmp-" + std::to_string(getpid())));

  // A second store with no defaults can only get theme from the file, so save wrote the defaults
  // along with the keys that were set. keys() lists them in the order they were first stored, not
  // sorted.
  Store again(file, ordered_json::object(), true);
  again.reload();
  EXPECT_EQ(again.keys(), ordered_json({"theme", "screenCaptureRequested", "count"}));
  const auto pair = [](const char* key, ordered_json value) { return ordered_json::array({key, value}); };
  EXPECT_EQ(again.entries(), ordered_json::array({pair("theme", "light"), pair("screenCaptureRequested", true),
                                                  pair("count", 3)}));
  EXPECT_EQ(again.length(), 3u);
}

// Each write returns one change per key it altered, carrying the key, whether the key exists
// afterwards and its new value. A write that alters nothing returns an empty list.
TEST(Store, ReportsEveryChangedKey) {
  test_support::TempHome home;
  Store store(home.root() / "s.dat", {{"a", 1}}, false);
  store.reload();
  auto changes = store.set("b", 2);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].key, "b");
  EXPECT_TRUE(changes[0].exists);
  EXPECT_TRUE(store.set("b", 2).empty());  // unchanged
  EXPECT_TRUE(store.remove("missing").empty());

  // The key a already holds 1, so only the added b is reported, as gone with a null value.
  changes = store.reset();  // back to {"a": 1}
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].key, "b");
  EXPECT_FALSE(changes[0].exists);
  EXPECT_TRUE(changes[0].value.is_null());

  // clear() drops the default too, so a is now the one change.
  changes = store.clear();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].key, "a");
  EXPECT_EQ(store.length(), 0u);
}

// The cases are a truncated object, an array and an empty file. The constructor does not read the
// file, which is why set succeeds before reload. Reload then throws, and neither the values in
// memory nor the bytes on disk change.
TEST(Store, AFileThatIsNotAnObjectFailsAndIsKept) {
  test_support::TempHome home;
  const fs::path file = home.root() / "s.dat";
  for (const char* text : {"{\"a\": ", "[1, 2]", ""}) {
    std::ofstream(file) << text;
    Store store(file, ordered_json::object(), true);
    store.set("kept", true);
    EXPECT_THROW(store.reload(), std::runtime_error) << text;
    EXPECT_EQ(store.get("kept"), ordered_json(true));  // the store keeps what it had
    EXPECT_EQ(test_support::file_text(file), text);                        // and the file is left alone
  }
}

// Runs the store plugin's commands on a headless app whose identifier, quorvel, names the folder
// the stores live in. The member file is where .settings-1.dat lands inside that folder, below the
// temporary home.
class StoreCommands : public ::testing::Test {
 protected:
  framework::ApplicationContext context() {
    framework::ApplicationContext c;
    c.config.identifier = "quorvel";
    c.authority = zembro_lib::context::authority();
    return c;
  }
  test_support::Answer call(const std::string& command, nlohmann::json args) {
    return test_support::call_plugin(plugin, app, command, std::move(args));
  }
  // Members are built in declaration order, so the temporary home exists before the app and plugin
  // are made, and it outlives them.
  test_support::TempHome home;
  framework::App app = framework::App::headless(context());
  framework::Plugin plugin = framework::plugins::store();
  fs::path file = home.root() / "XDG_CONFIG_HOME" / "quorvel" / ".settings-1.dat";
};

// The first load creates the store and returns its resource id. Loading the same path again, or
// asking get_store for it, returns that id instead of making a second store.
TEST_F(StoreCommands, EveryChangeReachesTheFileAtOnce) {
  const auto loaded = call("load", {{"path", ".settings-1.dat"}, {"options", {{"autoSave", 100}}}});
  ASSERT_TRUE(loaded.ok) << loaded.value;
  const auto rid = loaded.value;
  EXPECT_EQ(call("load", {{"path", ".settings-1.dat"}}).value, rid);  // the same store
  EXPECT_EQ(call("get_store", {{"path", ".settings-1.dat"}}).value, rid);

  ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "accessibilityRequested"}, {"value", true}}).ok);
  EXPECT_EQ(nlohmann::json::parse(test_support::file_text(file)), nlohmann::json({{"accessibilityRequested", true}}));
  // get answers a [value, exists] pair, so a missing key gives [null, false] rather than an error.
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "accessibilityRequested"}}).value, ordered_json({true, true}));
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "screenCaptureRequested"}}).value, ordered_json({nullptr, false}));
  EXPECT_EQ(call("has", {{"rid", rid}, {"key", "accessibilityRequested"}}).value, true);
  EXPECT_EQ(call("length", {{"rid", rid}}).value, 1);
  EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "accessibilityRequested"}}).value, true);
  EXPECT_EQ(nlohmann::json::parse(test_support::file_text(file)), nlohmann::json::object());

  ASSERT_TRUE(framework::plugins::resources().command);
  // Closing the id through the resources plugin releases the store. get_store then no longer finds
  // the path, and the old id is refused with its number in the message.
  EXPECT_TRUE(test_support::call_plugin(framework::plugins::resources(), app, "close", {{"rid", rid}}).ok);
  EXPECT_TRUE(call("get_store", {{"path", ".settings-1.dat"}}).value.is_null());
  EXPECT_EQ(call("keys", {{"rid", rid}}).error(), "resource id " + rid.dump() + " is invalid");
}

// With autoSave false, set changes only memory, and the file appears on the first save. The name
// manual.json resolves into the same folder as .settings-1.dat.
TEST_F(StoreCommands, WithoutAutoSaveOnlySaveWrites) {
  const auto rid = call("load", {{"path", "manual.json"}, {"options", {{"autoSave", false}}}}).value;
  const fs::path manual = file.parent_path() / "manual.json";
  call("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
  EXPECT_FALSE(fs::exists(manual));
  ASSERT_TRUE(call("save", {{"rid", rid}}).ok);
  EXPECT_EQ(nlohmann::json::parse(test_support::file_text(manual)), nlohmann::json({{"k", "v"}}));
}

// Each refused path leaves the configuration folder: a parent step, an absolute path, and one that
// descends one level and then climbs two. A path into a subfolder that stays inside loads.
TEST_F(StoreCommands, StoresStayInTheConfigurationFolder) {
  for (const char* path : {"../escape.dat", "/tmp/escape.dat", "a/../../escape.dat"}) {
    const auto answer = call("load", {{"path", path}});
    EXPECT_FALSE(answer.ok) << path;
    EXPECT_EQ(answer.error(), std::string("forbidden path: ") + path);
  }
  EXPECT_TRUE(call("load", {{"path", "sub/inner.dat"}}).ok);
}

// A file that does not parse fails every load with the parse message, and it is never overwritten.
// The single log line ends with the same error text the first load returned.
TEST_F(StoreCommands, AMalformedFileFailsTheLoadAndIsKept) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{broken";
  test_support::LogCapture logs;
  const auto answer = call("load", {{"path", ".settings-1.dat"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("is not a JSON object"), std::string::npos) << answer.error();
  EXPECT_EQ(test_support::file_text(file), "{broken");
  // Every window loads it; the log says it once, in words, with the file.
  EXPECT_FALSE(call("load", {{"path", ".settings-1.dat"}}).ok);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"settings not read, the file is kept as it is and nothing is saved to it: " +
                                                    answer.error()}));
}

}  // namespace
