// The credential store against a real Secret Service (GNOME Keyring on a
// private session bus), and the memory fallback when none can be reached.
// Each test runs in a process of its own, so the bus address set here is the
// one GLib connects to.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "command_dispatcher.h"
#include "platform/credential_store.h"
#include "services/credentials.h"
#include "support/plugin_call.h"
#include "support/log_capture.h"
#include "support/secret_service.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file under `root` that holds `needle`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && file_text(entry.path()).find(needle) != std::string::npos) found.push_back(entry.path());
  return found;
}

// A program command's answer; a refusal comes back as {"rejected": text}.
nlohmann::ordered_json invoke(framework::App& app, const std::string& command, const nlohmann::json& args) {
  const auto answer = test_support::call_handler(zembro_lib::command_dispatcher, app, command, args, "main",
                                                 std::chrono::seconds(60));
  EXPECT_NE(answer.value, "no answer") << command;
  return answer.ok ? answer.value : nlohmann::ordered_json{{"rejected", answer.value}};
}

class RealSecretService : public testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<test_support::PrivateSessionBus>(home_.root());
    setenv("HOME", home_.root().c_str(), 1);
    bus_->start_keyring();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }

  // The object paths of the keyring's items under our schema with name=<name>.
  std::size_t items_named(const std::string& name) const {
    const auto reply = bus_->send(
        "--dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.SearchItems "
        "dict:string:string:xdg:schema,app.quorvel.desktop,name," + name);
    std::size_t n = 0;
    for (auto at = reply.find("object path"); at != std::string::npos; at = reply.find("object path", at + 1)) ++n;
    return n;
  }

  test_support::TempHome home_;
  std::unique_ptr<test_support::PrivateSessionBus> bus_;
};

TEST_F(RealSecretService, KeepsOneEncryptedItemPerName) {
  auto& store = zembro_lib::platform::credential_store();
  const auto get = [&](const std::string& name) {
    auto found = store.get(name);
    EXPECT_TRUE(found) << found.error();
    return found ? found.value() : std::nullopt;
  };
  const auto done = [](const zembro_lib::utils::Result<void>& r) {
    return r ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << r.error();
  };
  EXPECT_EQ(get("access_token"), std::nullopt);
  EXPECT_TRUE(done(store.set("access_token", "eyJ-access-5f1c-ü")));
  EXPECT_TRUE(done(store.set("refresh_token", "refresh-0d93")));
  EXPECT_TRUE(done(store.set("access_token", "eyJ-access-second-77e0")));  // replaces, no second item
  EXPECT_EQ(get("access_token"), "eyJ-access-second-77e0");
  EXPECT_EQ(get("refresh_token"), "refresh-0d93");
  EXPECT_EQ(items_named("access_token"), 1u);
  EXPECT_EQ(items_named("refresh_token"), 1u);

  EXPECT_TRUE(done(store.remove("access_token")));
  EXPECT_TRUE(done(store.remove("access_token")));  // missing: no failure
  EXPECT_EQ(get("access_token"), std::nullopt);
  EXPECT_EQ(items_named("access_token"), 0u);
  EXPECT_EQ(get("refresh_token"), "refresh-0d93");

  // The keyring is on disk, its contents are not in the clear.
  EXPECT_TRUE(fs::exists(home_.root() / "XDG_DATA_HOME" / "keyrings" / "login.keyring"));
  EXPECT_TRUE(files_holding(home_.root(), "refresh-0d93").empty());
}

TEST_F(RealSecretService, CommandsUseTheStoreAndTheNextRunReadsIt) {
  test_support::LogCapture log;
  auto app = framework::App::headless({});
  EXPECT_EQ(invoke(app, "set_credential", {{"name", "refresh_token"}, {"value", "persisted-31a8"}}), nullptr);
  EXPECT_EQ(invoke(app, "get_credential", {{"name", "refresh_token"}}), "persisted-31a8");
  EXPECT_EQ(invoke(app, "get_credential", {{"name", "session"}}),
            nlohmann::ordered_json({{"rejected", "unknown credential `session`"}}));
  EXPECT_FALSE(zembro_lib::services::credentials::keeper().in_memory());
  // A fresh keeper stands for the next start of the program.
  zembro_lib::services::credentials::Keeper next_run;
  EXPECT_EQ(next_run.get("refresh_token"), "persisted-31a8");
  EXPECT_EQ(invoke(app, "delete_credential", {{"name", "refresh_token"}}), nullptr);
  EXPECT_EQ(next_run.get("refresh_token"), std::nullopt);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("persisted-31a8"), std::string::npos) << line;
}

// Sign-out after the Secret Service failed once in this run: the tokens it
// still holds from before are removed as soon as it answers again, so the
// next start is signed out; while it does not, the log says so, without values.
TEST_F(RealSecretService, SignOutAfterAFailureLeavesNoTokenInTheStore) {
  test_support::LogCapture log;
  auto app = framework::App::headless({});
  EXPECT_EQ(invoke(app, "set_credential", {{"name", "access_token"}, {"value", "signed-in-access-5e21"}}), nullptr);
  EXPECT_EQ(invoke(app, "set_credential", {{"name", "refresh_token"}, {"value", "signed-in-refresh-0b7c"}}), nullptr);
  ASSERT_EQ(items_named("access_token"), 1u);

  bus_->stop_keyring();
  EXPECT_EQ(invoke(app, "get_credential", {{"name", "access_token"}}), nullptr);
  EXPECT_TRUE(zembro_lib::services::credentials::keeper().in_memory());
  EXPECT_EQ(invoke(app, "delete_credential", {{"name", "access_token"}}), nullptr);
  EXPECT_EQ(log.count_starting_with("the sign-in token `access_token` could not be removed from the credential store"),
            1u);

  bus_->start_keyring();
  EXPECT_EQ(invoke(app, "delete_credential", {{"name", "access_token"}}), nullptr);
  EXPECT_EQ(invoke(app, "delete_credential", {{"name", "refresh_token"}}), nullptr);
  EXPECT_EQ(items_named("access_token"), 0u);
  EXPECT_EQ(items_named("refresh_token"), 0u);
  zembro_lib::services::credentials::Keeper next_run;
  EXPECT_EQ(next_run.get("access_token"), std::nullopt);
  EXPECT_EQ(next_run.get("refresh_token"), std::nullopt);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("signed-in-"), std::string::npos) << line;
}

// No Secret Service: no bus at all, and a bus with nobody owning the name
// (in that order: GLib keeps the first bus it reaches).
TEST(NoSecretService, TheStoreFailsAndTheTokensStayInMemory) {
  test_support::TempHome home;
  std::unique_ptr<test_support::PrivateSessionBus> empty_bus;
  struct Case {
    const char* what;
    bool bus;
  };
  for (const Case c : {Case{"no bus", false}, Case{"nobody on the bus", true}}) {
    if (c.bus) {
      empty_bus = std::make_unique<test_support::PrivateSessionBus>(home.root());
      setenv("DBUS_SESSION_BUS_ADDRESS", empty_bus->address().c_str(), 1);
    } else {
      setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-bus").string()).c_str(), 1);
    }
    EXPECT_FALSE(zembro_lib::platform::credential_store().get("access_token")) << c.what;
    EXPECT_FALSE(zembro_lib::platform::credential_store().set("access_token", "x")) << c.what;

    test_support::LogCapture log;
    zembro_lib::services::credentials::Keeper keeper;
    keeper.set("access_token", "fallback-9e4d");
    EXPECT_TRUE(keeper.in_memory()) << c.what;
    EXPECT_EQ(keeper.get("access_token"), "fallback-9e4d") << c.what;
    keeper.remove("access_token");
    EXPECT_EQ(keeper.get("access_token"), std::nullopt) << c.what;
    EXPECT_EQ(log.count_starting_with("the credential store cannot be used"), 1u) << c.what;
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("fallback-9e4d"), std::string::npos) << line;
    framework::log::flush();
    EXPECT_TRUE(files_holding(home.root(), "fallback-9e4d").empty()) << c.what;
  }
}

}  // namespace
