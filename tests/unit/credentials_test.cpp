// The credential commands: the names' allowlist, the answers, the fallback to
// memory when the store cannot be reached, and values kept out of the log.

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <gtest/gtest.h>

#include "command_dispatcher.h"
#include "platform/fake/fake_credential_store.h"
#include "services/credentials.h"
#include "support/plugin_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using zembro_lib::platform::fake::FakeCredentialStore;

using test_support::Answer;

class CredentialCommands : public testing::Test {
 protected:
  Answer call(const std::string& command, const nlohmann::json& args) {
    return test_support::call_handler(zembro_lib::command_dispatcher, app_, command, args);
  }

  FakeCredentialStore store_;
  zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::CredentialStore> store_guard_{store_};
  framework::App app_ = framework::App::headless({});
};

TEST_F(CredentialCommands, StoreReadAndDeleteBothTokens) {
  test_support::LogCapture log;
  for (const std::string name : {"access_token", "refresh_token"}) {
    const std::string secret = "secret-" + name + "-8c1f";
    EXPECT_EQ(call("get_credential", {{"name", name}}).value, nullptr) << name;
    const auto set = call("set_credential", {{"name", name}, {"value", secret}});
    EXPECT_TRUE(set.ok) << set.value;
    EXPECT_EQ(set.value, nullptr);
    EXPECT_EQ(store_.values().at(name), secret);
    const auto got = call("get_credential", {{"name", name}});
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.value, secret);
    EXPECT_EQ(call("delete_credential", {{"name", name}}).value, nullptr);
    EXPECT_EQ(call("get_credential", {{"name", name}}).value, nullptr);
    // Deleting a missing one is no failure.
    const auto again = call("delete_credential", {{"name", name}});
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.value, nullptr);
  }
  // An empty text is a value like any other.
  call("set_credential", {{"name", "access_token"}, {"value", ""}});
  EXPECT_EQ(call("get_credential", {{"name", "access_token"}}).value, "");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret-"), std::string::npos) << line;
}

struct Rejection {
  const char* command;
  const char* args;
  const char* error;
};

const Rejection kRejections[] = {
    {"get_credential", R"({"name":"password"})", "unknown credential `password`"},
    {"set_credential", R"({"name":"id_token","value":"x"})", "unknown credential `id_token`"},
    {"delete_credential", R"({"name":"Access_Token"})", "unknown credential `Access_Token`"},
    {"get_credential", R"({"name":""})", "unknown credential ``"},
    {"set_credential", R"({"name":"access_token ","value":"x"})", "unknown credential `access_token `"},
    {"get_credential", R"({})",
     "invalid args `name` for command `get_credential`: command get_credential missing required key name"},
    {"get_credential", R"({"name":5})",
     "invalid args `name` for command `get_credential`: invalid type: integer `5`, expected a string"},
    {"set_credential", R"({"name":"access_token"})",
     "invalid args `value` for command `set_credential`: command set_credential missing required key value"},
    {"set_credential", R"({"name":"refresh_token","value":null})",
     "invalid args `value` for command `set_credential`: invalid type: null, expected a string"},
    {"delete_credential", R"({"name":["access_token"]})",
     "invalid args `name` for command `delete_credential`: invalid type: sequence, expected a string"},
};

TEST_F(CredentialCommands, OnlyTheTwoTokenNamesPass) {
  for (const auto& r : kRejections) {
    const auto answer = call(r.command, nlohmann::json::parse(r.args));
    EXPECT_FALSE(answer.ok) << r.command << " " << r.args;
    EXPECT_EQ(answer.value, r.error) << r.args;
  }
  EXPECT_TRUE(store_.values().empty());
  EXPECT_EQ(store_.calls, 0) << "a refused call reached the store";
}

// Only the main window's pages use the tokens; every other window is refused
// before the store is asked.
TEST_F(CredentialCommands, OnlyTheMainWindowGetsThem) {
  ASSERT_TRUE(store_.set("access_token", "main-only-6a0e"));
  const int asked = store_.calls;
  for (const std::string label : {"qv_target_picker", "qv_recording_panel", "qv_about", "qv_permissions_settings", "x"})
    for (const auto& [command, args] :
         std::vector<std::pair<std::string, nlohmann::json>>{{"get_credential", {{"name", "access_token"}}},
                                                             {"set_credential", {{"name", "access_token"}, {"value", "y"}}},
                                                             {"delete_credential", {{"name", "access_token"}}}}) {
      const auto answer = test_support::call_handler(zembro_lib::command_dispatcher, app_, command, args, label);
      EXPECT_FALSE(answer.ok) << command << " from " << label;
      EXPECT_EQ(answer.value, "Command " + command + " not allowed by ACL") << label;
    }
  EXPECT_EQ(store_.calls, asked);
  EXPECT_EQ(store_.values().at("access_token"), "main-only-6a0e");
  EXPECT_EQ(call("get_credential", {{"name", "access_token"}}).value, "main-only-6a0e");
}

// Tokens an earlier version left in web storage are taken once, at the main
// window's first start; whatever a page plants there later is not taken.
TEST_F(CredentialCommands, TokensAreTakenFromWebStorageOnceAndOnlyFromMain) {
  test_support::TempHome home;
  const auto take = [&](const nlohmann::json& args, const std::string& label = "main") {
    return test_support::call_handler(zembro_lib::command_dispatcher, app_, "take_web_storage_tokens", args, label);
  };
  const auto from_about = take({{"accessToken", "planted"}, {"refreshToken", "planted"}}, "qv_about");
  EXPECT_FALSE(from_about.ok);
  EXPECT_EQ(from_about.value, "Command take_web_storage_tokens not allowed by ACL");
  EXPECT_FALSE(take({{"accessToken", 5}}).ok);  // a bad argument changes nothing
  EXPECT_TRUE(store_.values().empty());

  const auto first = take({{"accessToken", "old-access-31"}, {"refreshToken", "old-refresh-31"}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, true);
  EXPECT_EQ(store_.values().at("access_token"), "old-access-31");
  EXPECT_EQ(store_.values().at("refresh_token"), "old-refresh-31");
  const auto marker = *app_.path().app_data() / ".tokens-taken-from-web-storage";
  EXPECT_EQ(fs::status(marker).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Later calls (a page that planted tokens, the next start) take nothing.
  for (const auto& later : {nlohmann::json{{"accessToken", "planted"}, {"refreshToken", "planted"}},
                            nlohmann::json{{"accessToken", nullptr}}}) {
    const auto answer = take(later);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, false);
  }
  EXPECT_EQ(store_.values().at("access_token"), "old-access-31");
  EXPECT_EQ(store_.values().at("refresh_token"), "old-refresh-31");
}

// A first start with nothing in web storage still ends the move.
TEST_F(CredentialCommands, AFirstStartWithoutTokensEndsTheMoveToo) {
  test_support::TempHome home;
  EXPECT_EQ(call("take_web_storage_tokens", {{"accessToken", nullptr}, {"refreshToken", nullptr}}).value, true);
  EXPECT_TRUE(store_.values().empty());
  EXPECT_EQ(call("take_web_storage_tokens", {{"accessToken", "planted"}}).value, false);
  EXPECT_TRUE(store_.values().empty());
}

// What a fresh keeper does when the store cannot be reached from the start.
TEST(CredentialFallback, KeepsTheTokensInMemoryAndWarnsOnce) {
  test_support::TempHome home;
  FakeCredentialStore store;
  store.reachable = false;
  const zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::CredentialStore> guard(store);
  test_support::LogCapture log;
  zembro_lib::services::credentials::Keeper keeper;

  EXPECT_EQ(keeper.get("access_token"), std::nullopt);
  EXPECT_TRUE(keeper.in_memory());
  keeper.set("access_token", "memory-only-4b2e");
  keeper.set("refresh_token", "memory-only-77aa");
  EXPECT_EQ(keeper.get("access_token"), "memory-only-4b2e");
  keeper.remove("access_token");
  EXPECT_EQ(keeper.get("access_token"), std::nullopt);
  EXPECT_EQ(keeper.get("refresh_token"), "memory-only-77aa");
  EXPECT_THROW(keeper.set("session", "x"), std::invalid_argument);

  // Once in memory, the store is not asked again: a value written there
  // must not hide behind an older one in the store.
  const int asked = store.calls;
  store.reachable = true;
  keeper.set("refresh_token", "memory-only-newer");
  EXPECT_EQ(keeper.get("refresh_token"), "memory-only-newer");
  EXPECT_EQ(store.calls, asked);
  EXPECT_TRUE(store.values().empty());

  const auto lines = log.lines();
  EXPECT_EQ(log.count_starting_with("the credential store cannot be used"), 1u);
  for (const auto& line : lines) EXPECT_EQ(line.find("memory-only"), std::string::npos) << line;
  // Nothing of the values reached a file: not the log, not any other.
  framework::log::flush();
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("memory-only"), std::string::npos) << entry.path();
  }
}

// A store that fails only later (the service went away): the write that
// failed is kept in memory, not lost.
TEST(CredentialFallback, AWriteThatFailsIsKeptInMemory) {
  FakeCredentialStore store;
  const zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::CredentialStore> guard(store);
  zembro_lib::services::credentials::Keeper keeper;
  keeper.set("access_token", "first");
  EXPECT_FALSE(keeper.in_memory());
  store.reachable = false;
  keeper.set("access_token", "second");
  EXPECT_TRUE(keeper.in_memory());
  EXPECT_EQ(keeper.get("access_token"), "second");
}

}  // namespace

// Sign-out after the keeper went to memory: the store is cleared too once it
// answers again, and a store that still fails is named in the log (never
// the values).
TEST(CredentialFallback, SignOutClearsTheStoreAfterAFailure) {
  FakeCredentialStore store;
  const zembro_lib::platform::fake::FakeGuard<zembro_lib::platform::CredentialStore> guard(store);
  test_support::LogCapture log;
  zembro_lib::services::credentials::Keeper keeper;
  keeper.set("access_token", "stored-access-91c0");
  keeper.set("refresh_token", "stored-refresh-3d7e");
  store.reachable = false;
  EXPECT_EQ(keeper.get("access_token"), std::nullopt);
  ASSERT_TRUE(keeper.in_memory());

  keeper.remove("access_token");  // the store still fails
  EXPECT_EQ(log.count_starting_with("the sign-in token `access_token` could not be removed from the credential store"),
            1u);
  store.reachable = true;
  keeper.remove("access_token");
  keeper.remove("refresh_token");
  EXPECT_TRUE(store.values().empty());
  EXPECT_EQ(keeper.get("refresh_token"), std::nullopt);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("stored-"), std::string::npos) << line;
}
